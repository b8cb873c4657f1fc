/*
 * Tests of the relay wire: the relay error texts and enumerations, the mask
 * reader, the HTTP line parsers, URLs, relay messages (masked with every
 * kind of byte and checked by the independent Python encoder in
 * tests/peers/zib_message.py), connection requests of both versions as
 * tables, receiving over a real connection, and the host server.
 */
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "rtc/acceptor.h"
#include "rtc/http_line.h"
#include "rtc/net_test_support.h"
#include "rtc/web_url.h"
#include "rtc/zib_error.h"
#include "rtc/zib_host_server.h"
#include "rtc/zib_request.h"
#include "rtc/zib_transport.h"
#include "tests/support/temp_folder.h"
#include "utils/event.h"

namespace
{

using namespace quor;
using namespace quor::zib;

const Uuid kAssociation = *Uuid::parse("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
const Uuid kCandidate = *Uuid::parse("11111111-2222-3333-4444-555555555555");

std::string Hex(const std::vector<uint8_t>& bytes)
{
    static const char* digits = "0123456789abcdef";
    std::string text;
    for (uint8_t b : bytes)
    {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

std::vector<uint8_t> Bytes(std::string_view text) { return {text.begin(), text.end()}; }

/* Runs the Python peer over the jobs and returns its results. */
nlohmann::json RunPeer(const nlohmann::json& jobs)
{
    quor::test::TempFolder folder;
    const std::string input = folder.Path("jobs.json");
    quor::test::WriteText(input, jobs.dump());
    const std::string command =
        std::string(ORU_PYTHON) + " " + ORU_PEERS_DIR + "/zib_message.py < " + input;
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    char buffer[4096];
    size_t count = 0;
    while (pipe && (count = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, count);
    if (pipe)
        pclose(pipe);
    return nlohmann::json::parse(output, nullptr, false);
}

/* A connected pair over loopback: the test's raw end and a TCP chain. */
struct Link
{
    Link()
    {
        peer = OruTestConnect(loopback.Port());
        acceptor = OruAcceptor_New(0);
        OruAcceptor_SetSocket(acceptor, static_cast<SOCKET>(loopback.Accept()));
        ok = OruAcceptor_TcpInit(acceptor);
    }
    ~Link()
    {
        OruAcceptor_Free(acceptor);
        if (peer >= 0)
            close(peer);
    }
    /* The chain, which the caller owns from then on. */
    OruBio* Take()
    {
        OruBio* bio = OruAcceptor_GetBio(acceptor);
        OruAcceptor_Clear(acceptor);
        return bio;
    }
    OruTestLoopback loopback;
    int peer = -1;
    OruAcceptor* acceptor = nullptr;
    bool ok = false;
};

std::string Message(uint8_t mask, std::string_view payload)
{
    std::string message = {'Z',
                           'I',
                           'B',
                           0,
                           static_cast<char>((payload.size() + 8) >> 8),
                           static_cast<char>((payload.size() + 8) & 0xFF),
                           0,
                           static_cast<char>(mask)};
    for (char c : payload)
        message += static_cast<char>(c ^ static_cast<char>(mask));
    return message;
}

} // namespace

/* Every kind's number, name, display and debug form. */
TEST(ZibErrorTest, TextsAndForms)
{
    EXPECT_EQ(Error(ErrorKind::Internal).to_string(), "Internal error");
    EXPECT_EQ(Error(ErrorKind::NotImplemented).to_string(), "NotImplemented error");
    EXPECT_EQ(Error::response(404).to_string(), "HTTP Response error 404");
    EXPECT_EQ(Error::response(404).debug_string(), "Response(404)");
    EXPECT_EQ(Error::transfer("boom").to_string(), "Transfer error boom");
    EXPECT_EQ(Error::transfer("boom").debug_string(), "Transfer(boom)");
    EXPECT_EQ(Error::io(IoError{IoErrorKind::InvalidData, 0, "bad"}).to_string(), "bad");
    const IoError converted = Error(ErrorKind::Timeout).to_io_error();
    EXPECT_EQ(converted.kind, IoErrorKind::Other);
    EXPECT_EQ(converted.message, "Timeout error");
    EXPECT_EQ(static_cast<int>(ErrorKind::Transfer), 23);
    EXPECT_STREQ(error_kind_name(ErrorKind::Cancelled), "Cancelled");
}

/* The enumeration readers and writers; letter case ignored, blanks not. */
TEST(ZibErrorTest, Enumerations)
{
    for (const char* text : {"Relay", "RELAY", "relay"})
        EXPECT_EQ(parse_role(text).value(), Role::Relay) << text;
    EXPECT_EQ(parse_role(" relay").error().kind(), ErrorKind::Value);
    EXPECT_EQ(role_from_number(3).error().kind(), ErrorKind::Value);
    EXPECT_EQ(role_from_number(1).value(), Role::Server);
    const TransportType wss = parse_transport_type("WSS").value();
    EXPECT_EQ(wss, TransportType::Wss);
    EXPECT_EQ(default_port(wss), 443);
    EXPECT_TRUE(explicit_tls(wss) && is_websocket(wss));
    EXPECT_EQ(default_port(TransportType::Tcp), std::nullopt);
    EXPECT_STREQ(to_text(Role::Client), "Client");
    EXPECT_STREQ(to_text(TransportType::Tls), "tls");
    EXPECT_EQ(parse_zib_method("CONNECT").value(), ZibMethod::Connect);
    EXPECT_EQ(parse_transport_policy("all").value(), TransportPolicy::All);
}

/* The values of ZIB_MSG_MASK that give a mask and those that leave the
 * default. */
TEST(ZibErrorTest, MaskValues)
{
    const struct
    {
        const char* value;
        std::optional<uint8_t> mask;
    } cases[] = {
        {"1f", 0x1F},          {"1F", 0x1F},           {"0x1f", 0x1F},
        {"0x0x1F", 0x1F},      {"00ff", 0xFF},         {"0", 0},
        {"1ff", std::nullopt}, {"0X1f", std::nullopt}, {"", std::nullopt},
        {"0x", std::nullopt},  {"g1", std::nullopt},   {" 1f", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_mask_value(c.value), c.mask) << c.value;
}

/* Status lines, request lines, header lines, fields and queries. */
TEST(HttpLineTest, Parsers)
{
    EXPECT_TRUE(http::method_from_text("GET"));
    EXPECT_EQ(http::method_from_text("get").error().message, "Invalid HTTP method");
    EXPECT_EQ(http::parse_status_line("HTTP/1.0 101 Switching Protocols").value().status, 101);
    const char* badStatus[] = {"HTTP/2.0 200 OK", "HTTP/1.1 200 ",   "HTTP/1.1 20",
                               "HTTP/1.1 2x0 OK", "HTTQ/1.1 200 OK", "HTTP/1.1 200-OK"};
    for (const char* line : badStatus)
        EXPECT_EQ(http::parse_status_line(line).error().message, "Invalid HTTP response line")
            << line;
    const auto ok = http::parse_status_line("HTTP/1.1 200 OK").value();
    EXPECT_EQ(ok.reason, "OK");
    EXPECT_EQ(http::parse_status_line("HTTP/1.1 +20 xy").value().status, 20);
    const auto request = http::parse_request_line("GET /zib/connect/a/b  HTTP/1.1").value();
    EXPECT_EQ(request.target, "/zib/connect/a/b");
    EXPECT_EQ(request.version, "HTTP/1.1");
    EXPECT_EQ(http::parse_request_line("GET / HTTP/1.1 x").error().message,
              "Invalid HTTP request line");
    EXPECT_EQ(http::parse_request_line("get / HTTP/1.1").error().message, "Invalid HTTP method");
    EXPECT_TRUE(http::parse_request_line("GET\xC2\xA0/\tHTTP/1.1"));
    EXPECT_FALSE(http::parse_header_line("Host:example"));
    EXPECT_EQ(http::parse_header_line("Zib-Version: 2")->value, "2");
    const std::vector<std::string_view> lines = {"HTTP/1.1 200 OK", "Zib-Version: 2"};
    EXPECT_EQ(http::get_field_value(lines, "Zib-Version"), "2");
    EXPECT_FALSE(http::get_field_value(lines, "zib-version"));
    const auto pairs = http::parse_query_pairs("a=1&b=&c&a=3");
    EXPECT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs.at("a"), "3");
    EXPECT_EQ(pairs.at("b"), "");
    EXPECT_STREQ(http::get_reason_phrase(416), "Requested range not satisfiable");
    EXPECT_STREQ(http::get_reason_phrase(299), "Unexpected reason");
}

/* URLs parsed and written back as the WHATWG URL Standard does. */
TEST(WebUrlTest, ParseTable)
{
    const struct
    {
        const char* in;
        const char* out; /* nullptr: refused */
    } cases[] = {
        {"HTTPS://Example.COM:443/a/./b/../c?q=1#f", "https://example.com/a/c?q=1#f"},
        {"http://127.1:8080", "http://127.0.0.1:8080/"},
        {"http://0x7f.0.0.1/", "http://127.0.0.1/"},
        {"wss://relay.example:444/zib", "wss://relay.example:444/zib"},
        {"tcp://Host.Example:4489", "tcp://Host.Example:4489"},
        {"tcp://10.0.0.1:4489?ctype=host", "tcp://10.0.0.1:4489?ctype=host"},
        {"http:\\\\example.com\\x y", "http://example.com/x%20y"},
        {"  ws://a\tb.example/  ", "ws://ab.example/"},
        {"http://u:p@h/", "http://u:p@h/"},
        {"http://h:65536/", nullptr},
        {"http://256.0.0.1/", nullptr},
        {"http:///", nullptr},
        {"http://exa mple/", nullptr},
        {"1http://h/", nullptr},
        {"no-scheme", nullptr},
        {"file:///etc/passwd", nullptr},
    };
    for (const auto& c : cases)
    {
        const auto url = WebUrl::parse(c.in);
        if (!c.out)
            EXPECT_FALSE(url) << c.in;
        else
        {
            ASSERT_TRUE(url) << c.in;
            EXPECT_EQ(url->serialize(), c.out) << c.in;
        }
    }
    const auto url = WebUrl::parse("ws://h.example/p?x").value();
    EXPECT_EQ(url.port_or_default(), 80);
    EXPECT_EQ(url.path(), "/p");
    EXPECT_EQ(url.query(), "x");
}

/* Messages with every kind of mask byte agree with the Python encoder both
 * ways, and a payload byte equal to the mask goes out as zero. */
TEST(ZibMessageTest, AgreesWithPythonEncoder)
{
    const std::string payload("GET / \x5A\x00\xFF", 9);
    std::vector<uint8_t> ours;
    std::vector<uint8_t> masked = Bytes(payload);
    ASSERT_TRUE(write_msg(masked, ours));
    const uint8_t mask = get_mask_value();
    EXPECT_EQ(ours[8 + payload.find('\x5A')], mask ^ 0x5A);
    nlohmann::json jobs = nlohmann::json::array();
    jobs.push_back({{"op", "decode"}, {"message", Hex(ours)}});
    for (int m : {0, 0x5A, 0xFF})
        jobs.push_back({{"op", "encode"}, {"mask", m}, {"payload", Hex(Bytes(payload))}});
    const nlohmann::json results = RunPeer(jobs);
    ASSERT_TRUE(results.is_array() && results.size() == jobs.size()) << results.dump();
    EXPECT_EQ(results[0]["payload"], Hex(Bytes(payload)));
    EXPECT_EQ(results[0]["mask"], mask);

    /* The Python messages come back unmasked over a real connection, with
     * the bytes after each left unread. */
    for (size_t i = 1; i < results.size(); i++)
    {
        Link link;
        ASSERT_TRUE(link.ok);
        std::string wire;
        const std::string hex = results[i]["message"];
        for (size_t k = 0; k < hex.size(); k += 2)
            wire += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
        ASSERT_TRUE(OruTestWrite(link.peer, wire + "tail"));
        Transport transport = Transport::from_bio_handle(link.Take());
        auto got = transport.recv_msg(2000, nullptr);
        ASSERT_TRUE(got) << got.error().debug_string();
        EXPECT_EQ(got.value(), Bytes(payload));
        uint8_t tail[4] = {};
        EXPECT_EQ(OruBio_Read(transport.bio(), tail, sizeof(tail), 1000), 4);
    }
    std::vector<uint8_t> huge(kMaxPayload + 1);
    std::vector<uint8_t> out;
    EXPECT_EQ(write_msg(huge, out).error().kind(), ErrorKind::Size);
    EXPECT_TRUE(out.empty());
}

/* Malformed headers and short streams, received over a connection. */
TEST(ZibMessageTest, ReceiveFailures)
{
    const struct
    {
        std::string wire;
        ErrorKind kind;
    } cases[] = {
        {Message(0x33, ""), ErrorKind::Transport},
        {std::string("ZIC\0\0\x10\0\0", 8) + "12345678", ErrorKind::Header},
        {std::string("ZIB\0\0\x07\0\0", 8), ErrorKind::Size},
        {Message(1, "abc").substr(0, 9), ErrorKind::Transport},
        {"ZIB", ErrorKind::Transport},
    };
    for (const auto& c : cases)
    {
        Link link;
        ASSERT_TRUE(link.ok);
        ASSERT_TRUE(OruTestWrite(link.peer, c.wire));
        shutdown(link.peer, SHUT_WR);
        Transport transport = Transport::from_bio_handle(link.Take());
        auto got = transport.recv_msg(1000, nullptr);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind(), c.kind) << got.error().debug_string();
    }
    /* A silent peer with the cancel event set: Cancelled. */
    Link link;
    HANDLE cancel = oru_event_create(TRUE, TRUE);
    Transport transport = Transport::from_bio_handle(link.Take());
    EXPECT_EQ(transport.recv_msg(200, cancel).error().kind(), ErrorKind::Cancelled);
    (void)oru_event_close(cancel);
    EXPECT_EQ(Transport::from_bio_handle(nullptr).connect(100, nullptr).error().kind(),
              ErrorKind::Argument);
    EXPECT_EQ(Transport::from_url("udp://h:1").value().connect(100, nullptr).error().kind(),
              ErrorKind::Value);
}

/* The four request texts against the Python writer, and what the writers
 * refuse. */
TEST(ZibRequestTest, TextsAgreeWithPython)
{
    nlohmann::json jobs = nlohmann::json::array();
    std::vector<std::string> ours;
    for (uint32_t version : {1u, 2u})
    {
        ZibConnectReq connect{version, "relay.example", kAssociation, kCandidate};
        ZibAcceptReq accept{version, "relay.example", kAssociation, kCandidate};
        ours.push_back(connect.text());
        ours.push_back(accept.text());
        for (const char* op : {"connect", "accept"})
            jobs.push_back({{"op", op},
                            {"version", version},
                            {"host", "relay.example"},
                            {"association", kAssociation.to_string()},
                            {"candidate", kCandidate.to_string()}});
    }
    const nlohmann::json results = RunPeer(jobs);
    ASSERT_EQ(results.size(), ours.size()) << results.dump();
    for (size_t i = 0; i < ours.size(); i++)
        EXPECT_EQ(results[i]["text"], ours[i]) << i;
    EXPECT_EQ(std::count(ours[0].begin(), ours[0].end(), '\n'), 7);
    EXPECT_EQ(std::count(ours[2].begin(), ours[2].end(), '\n'), 5);
    EXPECT_EQ(ours[1].find("Zib-Association"), std::string::npos);

    std::vector<uint8_t> out;
    EXPECT_EQ((ZibConnectRsp{200, 1}.write(out).error().kind()), ErrorKind::NotImplemented);
    EXPECT_EQ((ZibConnectReq{2, "a\r\nX: y", kAssociation, kCandidate}.write(out).error().kind()),
              ErrorKind::Argument);
    EXPECT_TRUE(out.empty());
    ASSERT_TRUE((ZibConnectRsp{404, 2}.write(out)));
    std::vector<uint8_t> payload(out.begin() + 8, out.end());
    apply_mask(out[7], payload);
    EXPECT_EQ(std::string(payload.begin(), payload.end()),
              "HTTP/1.1 404 Not Found\r\nZib-Version: 2\r\n\r\n");
}

/* The connect request reader: a table of texts and their outcomes. */
TEST(ZibRequestTest, ConnectRequestTable)
{
    const std::string a = kAssociation.to_string();
    const std::string c = kCandidate.to_string();
    const std::string tail = " HTTP/1.1\r\nHost: h\r\nZib-Version: 2\r\n\r\n";
    const struct
    {
        std::string text;
        uint32_t expected;
        std::optional<ErrorKind> error;
    } cases[] = {
        {"GET /zib/connect/" + a + "/" + c + tail, 2, std::nullopt},
        {"GET /zib/connect/" + a + "/" + c + "///" + tail, 2, std::nullopt},
        {"GET /zib/connect/" + a + "/" + tail, 2, ErrorKind::Payload},
        {"GET /zib/accept/" + a + "/" + c + tail, 2, ErrorKind::Payload},
        {"GET /zib/connect/" + a + "/x" + tail, 2, ErrorKind::Payload},
        {"POST /zib/connect/" + a + "/" + c + tail, 2, ErrorKind::Payload},
        {"GET /zib/connect/" + a + "/" + c + " HTTP/1.0\r\nZib-Version: 2\r\n", 2,
         ErrorKind::Payload},
        {"GET /zib/connect/" + a + "/" + c + " HTTP/1.1\r\nZib-Version: 2\r\n", 2,
         ErrorKind::Payload},
        {"GET /zib/connect/" + a + "/" + c + " HTTP/1.1\r\nHost: h\r\nZib-Version:2\r\n", 2,
         ErrorKind::Version},
        {"GET /zib/connect/" + a + "/" + c + " HTTP/1.1\r\nHost: h\r\nzib-version: 2\r\n", 2,
         ErrorKind::Version},
        {"GET /zib/connect/" + a + "/" + c + " HTTP/1.1\r\nZib-Version: two\r\n", 2,
         ErrorKind::Value},
        {"GET / HTTP/1.1\r\nHost: h\r\nZib-Method: Connect\r\nZib-Version: 1\r\n", 2,
         ErrorKind::Version},
        {"GET / HTTP/1.1\r\nHost: h\r\nZib-Method: Connect\r\nZib-Version: 1\r\n", 1,
         ErrorKind::NotImplemented},
        {"", 2, ErrorKind::Payload},
        {"GET \xFF HTTP/1.1\r\n", 2, ErrorKind::Io},
    };
    for (const auto& k : cases)
    {
        const auto read = ZibConnectReq::read(Bytes(k.text), k.expected);
        if (!k.error)
        {
            ASSERT_TRUE(read) << k.text << read.error().debug_string();
            EXPECT_EQ(read.value().host, "h");
            EXPECT_EQ(read.value().association, kAssociation);
            EXPECT_EQ(read.value().candidate, kCandidate);
        }
        else
        {
            ASSERT_FALSE(read) << k.text;
            EXPECT_EQ(read.error().kind(), *k.error) << k.text;
        }
    }
}

/* The reply readers of both versions. */
TEST(ZibRequestTest, ReplyTable)
{
    const std::string a = kAssociation.to_string();
    const auto rsp =
        ZibConnectRsp::read(Bytes("HTTP/1.1 404 Not Found\r\nZib-Version: 2\r\n\r\n"), 2);
    ASSERT_TRUE(rsp);
    EXPECT_EQ(rsp.value().status_code, 404);
    EXPECT_EQ(ZibConnectRsp::read(Bytes("HTTP/1.1 200 OK\r\nZib-Version: 1\r\n"), 2).error().kind(),
              ErrorKind::Version);
    EXPECT_EQ(ZibConnectRsp::read(Bytes("HTTP/1.1 OK\r\nZib-Version: 2\r\n"), 2).error().kind(),
              ErrorKind::Io);
    const std::string v1 =
        "HTTP/1.1 200 OK\r\nZib-Version: 1\r\nZib-Association: " + a + "\r\nZib-Instance: r7\r\n";
    const auto accept = ZibAcceptRsp::read(Bytes(v1), 1);
    ASSERT_TRUE(accept);
    EXPECT_EQ(accept.value().association, kAssociation);
    EXPECT_EQ(accept.value().instance, "r7");
    EXPECT_EQ(
        ZibAcceptRsp::read(Bytes("HTTP/1.1 200 OK\r\nZib-Version: 1\r\nZib-Instance: r\r\n"), 1)
            .error()
            .kind(),
        ErrorKind::Value);
    const std::string v2 =
        "HTTP/1.1 200 OK\r\nZib-Version: 2\r\nZib-Association: " + a + "\r\nZib-Instance: r7\r\n";
    const auto accept2 = ZibAcceptRsp::read(Bytes(v2), 2);
    ASSERT_TRUE(accept2);
    EXPECT_FALSE(accept2.value().association);
    EXPECT_FALSE(accept2.value().instance);
}

namespace
{

/* A client of the host server: its raw end and the accept running on its
 * own thread, as the listener's classifier threads run it. */
struct HostClient
{
    HostClient()
    {
        peer = OruTestConnect(loopback.Port());
        OruAcceptor* acceptor = OruAcceptor_New(0);
        OruAcceptor_SetSocket(acceptor, static_cast<SOCKET>(loopback.Accept()));
        if (!OruAcceptor_TcpInit(acceptor))
            return;
        worker = std::thread([this, acceptor] { stored = ZibHostServer_Accept(acceptor); });
    }
    ~HostClient()
    {
        if (worker.joinable())
            worker.join();
        if (peer >= 0)
            close(peer);
    }
    std::string SendRequest(const Uuid& association, const Uuid& candidate)
    {
        std::vector<uint8_t> out;
        if (!ZibConnectReq{2, "127.0.0.1", association, candidate}.write(out))
            return {};
        (void)OruTestWrite(peer, std::string(out.begin(), out.end()));
        std::string reply = OruTestRead(peer, 8);
        if (reply.size() < 8)
            return {};
        const size_t size = (static_cast<uint8_t>(reply[4]) << 8) | static_cast<uint8_t>(reply[5]);
        std::string payload = OruTestRead(peer, size - 8);
        for (char& ch : payload)
            ch = static_cast<char>(ch ^ reply[7]);
        return payload;
    }
    void Join()
    {
        if (worker.joinable())
            worker.join();
    }
    OruTestLoopback loopback;
    int peer = -1;
    std::thread worker;
    BOOL stored = FALSE;
};

} // namespace

/* A registered association gets 200 and the connection parked (a second one
 * for the same candidate replaces it); an unknown one 404; a silent client
 * is dropped after one wait without holding up a well-behaved one. */
TEST(ZibHostServerTest, MatchesRequestsAndIgnoresStalledClients)
{
    HostServer::Register(kAssociation);
    HostClient silent;
    HostClient first;
    EXPECT_EQ(first.SendRequest(kAssociation, kCandidate),
              "HTTP/1.1 200 OK\r\nZib-Version: 2\r\n\r\n");
    first.Join();
    EXPECT_TRUE(first.stored);
    HostClient second;
    EXPECT_EQ(second.SendRequest(kAssociation, kCandidate).substr(0, 15), "HTTP/1.1 200 OK");
    second.Join();
    EXPECT_TRUE(second.stored);
    EXPECT_TRUE(OruTestSeesClose(first.peer)); /* replaced and closed */

    HostClient unknown;
    EXPECT_EQ(unknown.SendRequest(kCandidate, kCandidate),
              "HTTP/1.1 404 Not Found\r\nZib-Version: 2\r\n\r\n");
    unknown.Join();
    EXPECT_FALSE(unknown.stored);
    EXPECT_TRUE(OruTestSeesClose(unknown.peer));

    auto sink = HostServer::Unregister(kAssociation);
    ASSERT_TRUE(sink);
    ASSERT_EQ(sink->transports.size(), 1u);
    EXPECT_EQ(sink->transports[0].first, kCandidate);
    EXPECT_FALSE(HostServer::Unregister(kAssociation));
    silent.Join();
    EXPECT_FALSE(silent.stored);
    EXPECT_TRUE(OruTestSeesClose(silent.peer));

    /* Registering twice drops what the first registration parked. */
    HostServer::Register(kAssociation);
    HostClient parked;
    EXPECT_EQ(parked.SendRequest(kAssociation, kCandidate).substr(0, 15), "HTTP/1.1 200 OK");
    parked.Join();
    HostServer::Register(kAssociation);
    EXPECT_TRUE(OruTestSeesClose(parked.peer));
    EXPECT_TRUE(HostServer::Unregister(kAssociation)->transports.empty());
}
