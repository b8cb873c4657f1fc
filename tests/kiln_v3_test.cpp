/*
 * The directory module of protocol version 3 (service/kiln/kiln_v3.h)
 * against the test directory over HTTPS (tests/peers/directory_server.py,
 * which checks every peer signature with python3-cryptography): a client
 * connected with KILN_VERSION=3 through the application's entry table, then
 * each entry called on it with the directory's answers forced where a case
 * needs them. Log lines of the module are recorded from the service
 * layer's logging facade.
 */
#include <sys/stat.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "directory/cert_data.h"
#include "directory/directory_server_test_support.h"
#include "directory/kiln.h"
#include "directory/kiln_session.h"
#include "platform/linux/app/kiln_service_ops.h"
#include "service/kiln/kiln_types.h"
#include "service/kiln/kiln_v3.h"
#include "service/kiln/kiln_view.h"
#include "service/logging.h"
#include "utils/event.h"

namespace
{

/* Every record of the facade, as "LEVEL text". */
class Recorder final : public quor::logging::Log
{
public:
    bool enabled(const quor::logging::Metadata&) const override { return true; }
    void log(const quor::logging::Record& record) const override
    {
        std::lock_guard<std::mutex> guard(lock_);
        lines_.push_back(std::to_string(static_cast<int>(record.metadata.level)) + " " +
                         std::string(record.message));
    }
    void flush() const override {}
    std::vector<std::string> Take() const
    {
        std::lock_guard<std::mutex> guard(lock_);
        return std::exchange(lines_, {});
    }

private:
    mutable std::mutex lock_;
    mutable std::vector<std::string> lines_;
};

Recorder gRecorder;
double gNow = 0;
double FixedClock() { return gNow; }

bool Has(const std::vector<std::string>& lines, const std::string& text)
{
    for (const std::string& line : lines)
        if (line.find(text) != std::string::npos)
            return true;
    return false;
}

std::string Hex(const std::string& text)
{
    std::string out;
    char byte[3];
    for (unsigned char c : text)
    {
        snprintf(byte, sizeof(byte), "%02x", c);
        out += byte;
    }
    return out.empty() ? "-" : out;
}

struct KilnReleaser
{
    void operator()(OruKiln* kiln) const
    {
        (void)OruKiln_Stop(kiln);
        OruKiln_Release(kiln);
    }
};
using KilnPtr = std::unique_ptr<OruKiln, KilnReleaser>;

} // namespace

class KilnV3Test : public OruDirectoryServerTest
{
protected:
    static void SetUpTestSuite()
    {
        OruDirectoryServerTest::SetUpTestSuite();
        (void)quor::logging::set_logger(&gRecorder);
        quor::logging::set_max_level(quor::logging::LevelFilter::Debug);
        OruKiln_SetOps(&quor::app::KilnServiceOps());
        ASSERT_TRUE(OruEnv_Set(ORU_KILN_VERSION_ENV, "3"));
    }
    static void TearDownTestSuite()
    {
        unsetenv(ORU_KILN_VERSION_ENV);
        OruKiln_SetOps(nullptr);
        OruDirectoryServerTest::TearDownTestSuite();
    }
    void SetUp() override
    {
        OruDirectoryServerTest::SetUp();
        for (const char* line : {"v3_version 3", "v3_time_offset 0", "v3_timestamp now",
                                 "v3_force_route none", "v3_sign_newline 0"})
            Set(line);
        quor::kiln::set_wall_clock(nullptr);
        kiln_.reset(OruKiln_Get(Url().c_str()));
        ASSERT_NE(kiln_, nullptr);
        OruKiln_SetEnabled(kiln_.get(), TRUE);
        ASSERT_EQ(OruKiln_Start(kiln_.get()), 1);
        ASSERT_EQ(OruKiln_Wait(kiln_.get(), 3 * kOruTestPatience, nullptr), 1) << server_->Output();
        ASSERT_EQ(OruKiln_GetVersion(kiln_.get()), 3u);
        OruCertData* peer = OruKiln_GetClientPeerCertData(kiln_.get());
        key_ = OruCertData_GetKeyFilePath(peer);
        cert_ = OruCertData_GetCertPath(peer);
        (void)gRecorder.Take();
        mark_ = server_->Output().size();
    }
    void TearDown() override
    {
        quor::kiln::set_wall_clock(nullptr);
        kiln_.reset();
    }

    /* Forces the directory's answer to one route. */
    void Force(const std::string& route, int code, const std::string& body,
               const std::string& headers = "")
    {
        Set("v3_force_code " + std::to_string(code));
        Set("v3_force_hex " + Hex(body));
        Set("v3_force_headers " + Hex(headers));
        Set("v3_force_route " + route);
    }

    /* The server's lines since the mark, after reading all it has written
     * (its lines are long: one look may take in only part of them). */
    std::vector<std::string> Lines(const std::string& prefix)
    {
        for (int round = 0; round < 1000; round++)
        {
            const size_t before = server_->Output().size();
            (void)server_->WaitFor("\x01", 0);
            if (server_->Output().size() == before)
                break;
        }
        return OruDirectoryServerTest::Lines(prefix);
    }

    /* The "V3 ..." lines of requests to path since the last mark. */
    std::vector<std::string> Requests(const std::string& method, const std::string& path)
    {
        return Lines("V3 " + method + " " + path + " ");
    }
    /* The header object (names lower-cased) and body text of such a line. */
    static nlohmann::json HeadersOf(const std::string& line)
    {
        const size_t start = line.find('{');
        const size_t end = line.find("} \"");
        if (start == std::string::npos || end == std::string::npos)
            return nlohmann::json::object();
        return nlohmann::json::parse(line.substr(start, end - start + 1));
    }
    static std::string BodyOf(const std::string& line)
    {
        const size_t at = line.find("} \"");
        return at == std::string::npos
                   ? ""
                   : nlohmann::json::parse(line.substr(at + 2)).get<std::string>();
    }
    static std::string Header(const nlohmann::json& headers, const char* name)
    {
        return headers.contains(name) ? headers[name].get<std::string>() : std::string("<none>");
    }

    int Capabilities() { return OruKiln_CapabilitiesV3(kiln_.get(), kOruTestPatience, nullptr); }

    KilnPtr kiln_;
    std::string key_;
    std::string cert_;
};

/* The connect of a viewer: capabilities, a first peer id (its request
 * checked by openssl for the client peer's common name), the client peer's
 * registration, all signed where they should be and without a token. */
TEST_F(KilnV3Test, ViewerConnects)
{
    mark_ = 0;
    const std::string peer = OruKiln_GetClientUniqueId(kiln_.get());
    ASSERT_EQ(Requests("POST", "/quor/capabilities").size(), 1u);
    EXPECT_EQ(BodyOf(Requests("POST", "/quor/capabilities")[0]), "{\"kiln_version\":3}");
    ASSERT_EQ(Requests("POST", "/quor/peer/" + peer + "/request").size(), 1u);
    EXPECT_FALSE(HeadersOf(Requests("POST", "/quor/peer/" + peer + "/request")[0])
                     .contains("authorization"));
    ASSERT_EQ(Requests("POST", "/sigil/sign").size(), 1u);
    const nlohmann::json sign = HeadersOf(Requests("POST", "/sigil/sign")[0]);
    EXPECT_EQ(Header(sign, "authorization").rfind("Bearer ", 0), 0u);
    EXPECT_EQ(Header(sign, "content-type"), "application/pkcs10");
    EXPECT_EQ(Header(sign, "accept"), "application/pkix-cert-base64");

    const std::string csr = folder_->Path("last.csr");
    const std::string command =
        "openssl req -in '" + csr + "' -verify -noout -subject -nameopt RFC2253 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char chunk[256];
    while (fgets(chunk, sizeof(chunk), pipe))
        out += chunk;
    EXPECT_EQ(pclose(pipe), 0) << out;
    EXPECT_NE(out.find("subject=CN=" + peer), std::string::npos) << out;

    const auto registers = Requests("PUT", "/quor/peer/" + peer + "/register");
    ASSERT_EQ(registers.size(), 1u);
    const nlohmann::json headers = HeadersOf(registers[0]);
    EXPECT_FALSE(headers.contains("http-authorization"));
    EXPECT_FALSE(headers.contains("content-type"));
    EXPECT_EQ(Header(headers, "kiln-version"), "3");
    EXPECT_EQ(BodyOf(registers[0]), std::string("{\"machine_name\":\"") +
                                        OruKiln_GetMachineName(kiln_.get()) +
                                        "\",\"client_type\":\"DESKTOP\"}");
    EXPECT_EQ(Lines("V3SIG /quor/peer/" + peer + "/register ok").size(), 1u);
}

/* The clock difference from a fixed local clock: stored as measured, and
 * the connect takes 10800 s but refuses 10801. */
TEST_F(KilnV3Test, CapabilitiesClockDifference)
{
    gNow = 1700000000.25;
    quor::kiln::set_wall_clock(FixedClock);
    const struct
    {
        int64_t offset;
        bool connectTakes;
    } cases[] = {{0, true}, {10800, true}, {-7200, true}, {10801, false}, {-10801, false}};
    for (const auto& c : cases)
    {
        Set("v3_timestamp " + std::to_string(1700000000 + c.offset));
        EXPECT_EQ(Capabilities(), 1) << c.offset;
        EXPECT_EQ(OruKiln_GetClockDiff(kiln_.get()), c.offset);
        EXPECT_TRUE(Has(gRecorder.Take(), "Estimated clock difference with server: " +
                                              std::to_string(c.offset) + "s (+/- 0.00s)"))
            << c.offset;
        EXPECT_EQ(OruKiln_Capabilities(kiln_.get(), kOruTestPatience, nullptr) > 0, c.connectTakes)
            << c.offset;
    }
}

/* Replies: another version is not stored; malformed bodies are Payload and
 * store nothing; a status other than 200 is named. */
TEST_F(KilnV3Test, CapabilitiesReplies)
{
    Set("v3_version 4");
    EXPECT_EQ(Capabilities(), 1);
    EXPECT_EQ(OruKiln_GetVersion(kiln_.get()), 3u);
    Set("v3_version 3");
    OruKiln_SetClockDiff(kiln_.get(), 42);
    const std::string good = "{\"kiln_version\":2,\"login_required\":true,\"unix_timestamp\":1}";
    const struct
    {
        int code;
        std::string body;
        const char* line;
    } cases[] = {
        {200,
         "{\"kiln_version\":2,\"kiln_version\":2,\"login_required\":true,\"unix_timestamp\":1}",
         "Error on Kiln::capabilities_v3: Payload error"},
        {200, "", "Error on Kiln::capabilities_v3: Payload error"},
        {200, good + " x", "Error on Kiln::capabilities_v3: Payload error"},
        {200, "[2,true,1]", "Error on Kiln::capabilities_v3: Payload error"},
        {401, good, "Error on Kiln::capabilities_v3: HTTP Response error 401"},
    };
    for (const auto& c : cases)
    {
        Force("caps", c.code, c.body);
        EXPECT_EQ(Capabilities(), -1) << c.body;
        EXPECT_TRUE(Has(gRecorder.Take(), c.line)) << c.body;
        EXPECT_EQ(OruKiln_GetClockDiff(kiln_.get()), 42);
        EXPECT_EQ(OruKiln_GetVersion(kiln_.get()), 3u);
    }
    /* Branding: logged only when both keys come as strings. */
    Force("caps", 200,
          "{\"kiln_version\":3,\"login_required\":false,\"unix_timestamp\":1,\"branding_url\":"
          "\"u\",\"branding_hash\":\"h\"}");
    EXPECT_EQ(Capabilities(), 1);
    EXPECT_TRUE(Has(gRecorder.Take(),
                    "Server has branding: BrandingInfo { branding_url: \"u\", branding_hash: "
                    "\"h\" }"));
    Force("caps", 200,
          "{\"kiln_version\":3,\"login_required\":false,\"unix_timestamp\":1,\"branding_url\":"
          "\"u\"}");
    EXPECT_EQ(Capabilities(), 1);
    EXPECT_FALSE(Has(gRecorder.Take(), "Server has branding"));
}

/* Peer ids: the first request and the renewal give a PEM certificate; a
 * renewal carries the signature headers and nothing of its own; bad
 * replies of either step fail with the buffer untouched. */
TEST_F(KilnV3Test, PeerIds)
{
    const std::string peer = OruKiln_GetClientUniqueId(kiln_.get());
    std::vector<char> buffer(4096, 'X');
    ASSERT_EQ(OruKiln_RenewPeerIdV3(kiln_.get(), peer.c_str(), key_.c_str(), cert_.c_str(),
                                    buffer.data(), buffer.size(), kOruTestPatience, nullptr),
              1);
    EXPECT_EQ(std::string(buffer.data()).rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
    const auto renewals = Requests("POST", "/quor/peer/" + peer + "/renew");
    ASSERT_EQ(renewals.size(), 1u);
    std::vector<std::string> names;
    const nlohmann::json renewal = HeadersOf(renewals[0]);
    for (const auto& item : renewal.items())
        names.push_back(item.key());
    for (const char* transport : {"host", "user-agent", "accept", "content-length"})
        std::erase(names, std::string(transport));
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names,
              (std::vector<std::string>{"authorization", "kiln-peer-certificate", "kiln-peer-id"}));
    EXPECT_EQ(BodyOf(renewals[0]), "");
    EXPECT_EQ(Lines("V3SIG /quor/peer/" + peer + "/renew ok").size(), 1u);

    const struct
    {
        const char* route;
        int code;
        std::string body;
        const char* line;
        bool newline;
    } cases[] = {
        {"request", 200, "{\"provider_token\":5}",
         "Error with Kiln::request_peer_id_v3: Payload error", false},
        {"request", 200, "not json", "Error with Kiln::request_peer_id_v3: Payload error", false},
        {"none", 0, "", "Error on Kiln::request_cert_to_sigil_v3: Payload error", true},
        {"sign", 403, "no", "Error on Kiln::request_cert_to_sigil_v3: HTTP Response error 403",
         false},
        {"sign", 200, "bm90IGEgY2VydA==", "Error on Kiln::request_cert_to_sigil_v3: Payload error",
         false},
    };
    for (const auto& c : cases)
    {
        if (strcmp(c.route, "none") != 0)
            Force(c.route, c.code, c.body);
        Set(std::string("v3_sign_newline ") + (c.newline ? "1" : "0"));
        std::vector<char> untouched(4096, 'Y');
        EXPECT_EQ(OruKiln_RequestPeerIdV3(kiln_.get(), peer.c_str(), key_.c_str(), untouched.data(),
                                          untouched.size(), kOruTestPatience, nullptr),
                  -1)
            << c.line;
        EXPECT_TRUE(Has(gRecorder.Take(), c.line)) << c.line;
        EXPECT_EQ(untouched, std::vector<char>(4096, 'Y'));
        Set("v3_force_route none");
    }
    /* Not UTF-8: refused before any request. */
    const size_t before = Lines("V3 ").size();
    EXPECT_EQ(OruKiln_RequestPeerIdV3(kiln_.get(), "\xff", key_.c_str(), buffer.data(),
                                      buffer.size(), kOruTestPatience, nullptr),
              -1);
    EXPECT_TRUE(Has(gRecorder.Take(), "requested_id isn't a valid utf8 string"));
    EXPECT_EQ(Lines("V3 ").size(), before);
}

/* The server peer's registration stores the directory id and pop token
 * from the reply's headers only. */
TEST_F(KilnV3Test, HostRegistration)
{
    OruCertData* peer = OruKiln_GetClientPeerCertData(kiln_.get());
    if (!OruKiln_GetServerUniqueId(kiln_.get()))
        GTEST_SKIP() << "no server unique id";
    /* The client peer's files stand in: the forced answers check nothing. */
    const struct
    {
        std::string headers;
        std::string body;
        const char* line;
        const char* id;
    } cases[] = {
        {"", "{\"Kiln-Id\":\"x\"}", "Error on Kiln::register_host_v3: Header error", ""},
        {"[[\"Kiln-Id\",\"machine-77\"]]", "", "Error on Kiln::register_host_v3: Header error",
         "machine-77"},
        {"[[\"Kiln-Id\",\"machine-78\"],[\"Pop-Token\",\"p\"]]", "", nullptr, "machine-78"},
    };
    for (const auto& c : cases)
    {
        OruKiln_SetId(kiln_.get(), "");
        Force("register", 200, c.body, c.headers);
        const int result =
            OruKiln_RegisterHostV3(kiln_.get(), OruCertData_GetKeyFilePath(peer),
                                   OruCertData_GetCertPath(peer), kOruTestPatience, nullptr);
        EXPECT_EQ(result, c.line ? -1 : 1) << c.headers;
        if (c.line)
        {
            EXPECT_TRUE(Has(gRecorder.Take(), c.line)) << c.headers;
        }
        EXPECT_STREQ(OruKiln_GetId(kiln_.get()), c.id);
    }
    EXPECT_STREQ(OruKiln_GetPopToken(kiln_.get()), "p");
    const auto registers = Lines("V3 PUT /quor/peer/");
    ASSERT_FALSE(registers.empty());
    EXPECT_NE(BodyOf(registers.back()).find("\"server_type\":\""), std::string::npos);
    EXPECT_NE(BodyOf(registers.back()).find("\"crake_id\":"), std::string::npos);
}

/* The peer types read from any case and written upper-case; the states. */
TEST(KilnV3Types, PeerTypesAndStates)
{
    using namespace quor::kiln;
    for (const char* text : {"DESKTOP", "Desktop", "desktop", "des\xE2\x84\xAAtop"})
    {
        auto type = parse_client_type(text);
        ASSERT_TRUE(type) << text;
        EXPECT_EQ(type.value(), ClientType::Desktop);
        EXPECT_STREQ(json_form(type.value()), "DESKTOP");
    }
    for (const char* text : {"desk top", "", "desktops", "d\xC3\xA9sktop"})
    {
        auto type = parse_client_type(text);
        ASSERT_FALSE(type) << text;
        EXPECT_EQ(type.error().to_string(), "bad client type");
    }
    EXPECT_EQ(parse_server_type("Standalone").value(), ServerType::Standalone);
    EXPECT_STREQ(json_form(ServerType::None), "NONE");
    EXPECT_FALSE(parse_server_type("desktop"));
    EXPECT_STREQ(to_text(kiln_state_from_number(8).value()), "Final");
    EXPECT_EQ(kiln_state_from_number(9).error(), 9u);
}

/* The copy into a caller's buffer: text and NUL fit or nothing is written. */
TEST(KilnV3Types, CopyIntoBuffer)
{
    for (size_t length : {4095u, 4096u})
    {
        const std::string text(length, 'c');
        std::vector<char> buffer(4096, 'X');
        auto copied = quor::kiln::write_cert_pem_to_pointer(text, buffer.data(), buffer.size());
        EXPECT_EQ(static_cast<bool>(copied), length == 4095u);
        if (copied)
            EXPECT_EQ(std::string(buffer.data()), text);
        else
        {
            EXPECT_EQ(copied.error(), "C-provided array isn't big enough to store certificate");
            EXPECT_EQ(buffer, std::vector<char>(4096, 'X'));
        }
    }
    std::vector<char> buffer(16, 'X');
    EXPECT_FALSE(quor::kiln::write_cert_pem_to_pointer(std::string("a\0b", 3), buffer.data(),
                                                       buffer.size()));
}

namespace
{

struct SessionFree
{
    void operator()(OruKilnSession* session) const
    {
        OruKilnSession_Release(session);
        OruKilnSession_Free(session);
    }
};
using SessionPtr = std::unique_ptr<OruKilnSession, SessionFree>;

constexpr char kTargetPeer[] = "5d4c3b2a-1908-4776-a554-433221100fed";

} // namespace

class KilnV3SessionTest : public KilnV3Test
{
protected:
    void SetUp() override
    {
        KilnV3Test::SetUp();
        session_.reset(OruKilnSession_New(kiln_.get()));
        ASSERT_NE(session_, nullptr);
    }
    void TearDown() override
    {
        session_.reset();
        KilnV3Test::TearDown();
    }
    void AddPeer(const std::string& peer, uint32_t crake)
    {
        ASSERT_TRUE(server_->Send("v3peer " + peer + " " + std::to_string(crake) + "\n"));
        ASSERT_TRUE(server_->WaitFor("OK v3peer " + peer + "\n"));
    }
    /* The C client's initiate: version 3 first, version 2 after a failure. */
    int Initiate(const std::string& target)
    {
        return OruKilnSession_Initiate(session_.get(), target.c_str(), kOruTestPatience, nullptr);
    }
    int InitiateV3(const std::string& target, HANDLE cancel)
    {
        return OruKilnSession_InitiateV3_c(session_.get(), target.c_str(), key_.c_str(),
                                           cert_.c_str(), kOruTestPatience, cancel);
    }
    SessionPtr session_;
};

/* The resolve body of each form of target, and the fall-back to version 2
 * when the directory knows none of them. */
TEST_F(KilnV3SessionTest, ResolveBodies)
{
    const std::string lower = "5d4c3b2a-1908-4776-a554-433221100fed";
    const struct
    {
        std::string target;
        std::string body;
    } cases[] = {
        {lower, "{\"peer_id\":\"" + lower + "\"}"},
        {"5D4C3B2A-1908-4776-A554-433221100FED", "{\"peer_id\":\"" + lower + "\"}"},
        {"5d4c3b2a19084776a554433221100fed", "{\"peer_id\":\"" + lower + "\"}"},
        {"urn:uuid:" + lower, "{\"peer_id\":\"" + lower + "\"}"},
        {"office-pc", "{\"alias\":\"office-pc\"}"},
        {"{" + lower + "}", "{\"alias\":\"{" + lower + "}\"}"},
    };
    for (const auto& c : cases)
    {
        const size_t before = Requests("POST", "/quor/resolve").size();
        EXPECT_EQ(Initiate(c.target), -1) << c.target;
        const auto resolves = Requests("POST", "/quor/resolve");
        ASSERT_EQ(resolves.size(), before + 1) << c.target;
        EXPECT_EQ(BodyOf(resolves.back()), c.body);
        EXPECT_EQ(Header(HeadersOf(resolves.back()), "content-type"), "application/json");
        EXPECT_TRUE(
            Has(gRecorder.Take(), "Error on Kiln::resolve_crake_id_v3: HTTP Response error 404"));
        EXPECT_EQ(OruKilnSession_GetVersion(session_.get()), 2u) << "fell back";
    }
    EXPECT_EQ(Lines("V3SIG /quor/resolve ok").size(), std::size(cases));
    EXPECT_TRUE(Requests("POST", "/session").empty());
}

/* What each failing step stores and logs. */
TEST_F(KilnV3SessionTest, InitiateSteps)
{
    /* A crake id in hexadecimal; the creation of an unknown peer fails. */
    Force("resolve", 200, "[\"" + std::string(kTargetPeer) + "\",255]");
    EXPECT_EQ(InitiateV3(kTargetPeer, nullptr), -1);
    auto lines = gRecorder.Take();
    EXPECT_TRUE(Has(lines, "Resolved (\"" + std::string(kTargetPeer) + "\", 0xff)"));
    EXPECT_TRUE(Has(lines, "Error on KilnSession::create_v3: HTTP Response error 404"));
    EXPECT_EQ(OruKilnSession_GetPeerId(session_.get()), 255u);
    const auto creates = Requests("POST", "/session");
    ASSERT_EQ(creates.size(), 1u);
    EXPECT_EQ(BodyOf(creates[0]), "{\"target_peer_id\":\"" + std::string(kTargetPeer) + "\"}");
    EXPECT_FALSE(HeadersOf(creates[0]).contains("http-authorization")) << "no access token";
    EXPECT_EQ(Header(HeadersOf(creates[0]), "kiln-version"), "3");
    EXPECT_EQ(Lines("V3SIG /session ok").size(), 1u);

    /* A creation reply without a token stores nothing. */
    AddPeer(kTargetPeer, 4660);
    Force("session", 200, "{\"session_id\":\"0f0e0d0c-0b0a-4908-8706-050403020100\"}");
    EXPECT_EQ(InitiateV3(kTargetPeer, nullptr), -1);
    EXPECT_TRUE(Has(gRecorder.Take(), "Error on KilnSession::create_v3: Payload error"));
    EXPECT_STREQ(OruKilnSession_GetUuid(session_.get()), "");
    EXPECT_EQ(OruKilnSession_GetPeerId(session_.get()), 4660u);

    /* The initiate message goes to a peer without a link: no answer. */
    Set("v3_force_route none");
    EXPECT_EQ(InitiateV3(kTargetPeer, nullptr), -1);
    lines = gRecorder.Take();
    EXPECT_TRUE(Has(lines, "Session created successfully. Session id is \""));
    EXPECT_TRUE(Has(lines, "Error on KilnSession::initiate_v3: HTTP Response error 504"));
    const std::string session = OruKilnSession_GetUuid(session_.get());
    EXPECT_EQ(session.size(), 36u);
    EXPECT_NE(OruKilnSession_GetToken(session_.get()), nullptr);
    const auto initiates = Requests("POST", "/quor/message");
    ASSERT_EQ(initiates.size(), 1u);
    const nlohmann::json headers = HeadersOf(initiates[0]);
    EXPECT_EQ(Header(headers, "request-target"), "POST /quor/oru/peer/initiate");
    EXPECT_EQ(Header(headers, "crake-dst-id"), "4660");
    EXPECT_EQ(Header(headers, "kiln-session-id"), session);
    EXPECT_EQ(Header(headers, "zib-version"),
              std::to_string(OruKilnSession_GetZibVersion(session_.get())));
    EXPECT_FALSE(headers.contains("content-type"));
    EXPECT_EQ(Lines("V3SIG /quor/message ok").size(), 1u);

    /* No cancel event: -1 after the initiate, logged. */
    Force("message:initiate", 200, "");
    EXPECT_EQ(InitiateV3(kTargetPeer, nullptr), -1);
    EXPECT_TRUE(Has(gRecorder.Take(), "no cancel event for the connect"));

    /* An exchange answered 200 without a body fails the connect. */
    HANDLE cancel = oru_event_create(TRUE, FALSE);
    ASSERT_NE(cancel, nullptr);
    Force("message:initiate,message:exchange", 200, "");
    EXPECT_EQ(InitiateV3(kTargetPeer, cancel), -1);
    lines = gRecorder.Take();
    EXPECT_TRUE(Has(lines, "Error on KilnSession::exchange_v3: Internal error"));
    EXPECT_TRUE(Has(lines, "Error on KilnSession::connect_v3: Internal error"));
    const auto exchanges = Lines("V3 POST /quor/message ");
    ASSERT_FALSE(exchanges.empty());
    const nlohmann::json exchange = HeadersOf(exchanges.back());
    EXPECT_EQ(Header(exchange, "request-target"), "POST /quor/oru/peer/exchange");
    EXPECT_EQ(Header(exchange, "content-type"), "application/json");
    EXPECT_FALSE(exchange.contains("kiln-session-token"));
    EXPECT_EQ(OruKilnSession_GetTransport(session_.get()), nullptr);
    (void)oru_event_close(cancel);
}

/* A directory URL of a scheme the HTTP client does not serve: the
 * creation fails as a transfer and the C client falls back. */
TEST_F(KilnV3SessionTest, WebSocketDirectoryUrlFallsBack)
{
    AddPeer(kTargetPeer, 4661);
    OruKiln_SetUrl(kiln_.get(), ("wss://localhost:" + std::to_string(port_)).c_str());
    EXPECT_EQ(InitiateV3(kTargetPeer, nullptr), -1);
    const auto lines = gRecorder.Take();
    EXPECT_TRUE(Has(lines, "Error on KilnSession::create_v3: Transfer error ")) << lines.size();
    EXPECT_EQ(Requests("POST", "/quor/resolve").size(), 1u);
    EXPECT_TRUE(Requests("POST", "/session").empty());
}

/* The sharing side's requests: relay lists up to the buffer, the
 * terminate of an unknown session, no body and no type, UTF-8 checks. */
TEST_F(KilnV3SessionTest, SharingSideRequests)
{
    const std::string id = "0f0e0d0c-0b0a-4908-8706-050403020100";
    OruKilnSession_SetUuid(session_.get(), id.c_str());
    const std::string peer = OruKiln_GetClientUniqueId(kiln_.get());
    for (size_t length : {2047u, 2048u})
    {
        const std::string list = "[" + std::string(length - 2, ' ') + "]";
        Force("relays", 200, list);
        std::vector<char> buffer(2048, 'X');
        const int result =
            OruKilnSession_GatherRelaysV3(session_.get(), key_.c_str(), cert_.c_str(), peer.c_str(),
                                          buffer.data(), buffer.size(), kOruTestPatience);
        EXPECT_EQ(result, length == 2047u ? 1 : -1);
        if (result == 1)
            EXPECT_EQ(std::string(buffer.data()), list);
        else
        {
            EXPECT_EQ(buffer, std::vector<char>(2048, 'X'));
            EXPECT_TRUE(Has(gRecorder.Take(), "Error on OruKilnSession_GatherRelaysV3: C-provided "
                                              "array isn't big enough to store certificate"));
        }
    }
    Set("v3_force_route none");
    EXPECT_EQ(OruKilnSession_TerminateV3(session_.get(), key_.c_str(), cert_.c_str(), peer.c_str(),
                                         kOruTestPatience),
              -1);
    EXPECT_TRUE(
        Has(gRecorder.Take(), "Error on KilnSession::terminate_v3: HTTP Response error 404"));
    const auto terminates = Requests("POST", "/session/" + id + "/terminate");
    ASSERT_EQ(terminates.size(), 1u);
    const nlohmann::json headers = HeadersOf(terminates[0]);
    EXPECT_FALSE(headers.contains("content-type"));
    EXPECT_FALSE(headers.contains("http-authorization"));
    EXPECT_TRUE(headers.contains("kiln-peer-certificate"));
    EXPECT_EQ(Header(headers, "kiln-version"), "3");
    EXPECT_EQ(BodyOf(terminates[0]), "");

    Force("complete", 200, "");
    EXPECT_EQ(OruKilnSession_CompleteV3(session_.get(), key_.c_str(), cert_.c_str(), peer.c_str(),
                                        kOruTestPatience),
              1);
    EXPECT_TRUE(Has(gRecorder.Take(), "Exited KilnSession::kiln_complete_v3 successfully"));

    const size_t before = Lines("V3 ").size();
    EXPECT_EQ(OruKilnSession_CompleteV3(session_.get(), "\xc3\x28", cert_.c_str(), peer.c_str(),
                                        kOruTestPatience),
              -1);
    EXPECT_TRUE(Has(gRecorder.Take(), "private_key_filepath isn't a valid utf8 string"));
    EXPECT_EQ(Lines("V3 ").size(), before);
}
