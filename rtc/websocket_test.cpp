/*
 * Wire tests of the WebSocket layer over an external TCP chain, with the
 * test's own end of the connection speaking bytes by hand: the server
 * handshake's known-answer vector and a request without a key, the client's
 * verdicts on responses, the three length forms with and without masking,
 * reads in pieces, ping, close and disconnect, masked frames at a client,
 * oversized and unknown frames, and an HTTP response inside the stream.
 */
#include "rtc/websocket.h"

#include "rtc/net_test_support.h"
#include "rtc/tcp.h"
#include "utils/event.h"

#include <mbedtls/base64.h>
#include <mbedtls/sha1.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace
{

/* The sample handshake of RFC 6455, section 1.3. */
constexpr char kSampleKey[] = "dGhlIHNhbXBsZSBub25jZQ==";
constexpr char kSampleAccept[] = "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=";

std::string Request(const std::string& key)
{
    std::string request = "GET /chat HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nSec-WebSocket-Version: 13\r\n";
    if (!key.empty())
        request += "Sec-WebSocket-Key: " + key + "\r\n";
    return request + "\r\n";
}

/* The accept value of a key, computed here with the library directly. */
std::string AcceptOf(const std::string& key)
{
    const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    unsigned char digest[20];
    mbedtls_sha1_ret(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
    unsigned char out[64];
    size_t length = 0;
    mbedtls_base64_encode(out, sizeof(out), &length, digest, sizeof(digest));
    return std::string(reinterpret_cast<char*>(out), length);
}

/* A frame as a peer writes it; a 4-byte key masks it when given. */
std::string Frame(int opcode, const std::string& payload, bool fin = true,
                  const std::string& key = "", int lengthForm = 0)
{
    std::string frame;
    frame += static_cast<char>((fin ? 0x80 : 0) | opcode);
    const char mask = key.empty() ? 0 : static_cast<char>(0x80);
    const size_t n = payload.size();
    if (lengthForm == 0 && n <= 125)
        frame += static_cast<char>(mask | static_cast<char>(n));
    else if (lengthForm != 127 && n <= 0xFFFF)
    {
        frame += static_cast<char>(mask | 126);
        frame += static_cast<char>(n >> 8);
        frame += static_cast<char>(n);
    }
    else
    {
        frame += static_cast<char>(mask | 127);
        for (int shift = 56; shift >= 0; shift -= 8)
            frame += static_cast<char>(static_cast<uint64_t>(n) >> shift);
    }
    frame += key;
    for (size_t i = 0; i < n; i++)
        frame += key.empty() ? payload[i] : static_cast<char>(payload[i] ^ key[i & 3]);
    return frame;
}

/* A frame header announcing length bytes (64-bit form), unmasked. */
std::string LongHeader(int opcode, uint64_t length, const std::string& key = "")
{
    std::string frame;
    frame += static_cast<char>(0x80 | opcode);
    frame += static_cast<char>((key.empty() ? 0 : 0x80) | 127);
    for (int shift = 56; shift >= 0; shift -= 8)
        frame += static_cast<char>(length >> shift);
    return frame + key;
}

struct ReadFrameResult
{
    bool ok = false;
    bool fin = false;
    int opcode = -1;
    bool masked = false;
    int lengthCode = -1;
    std::string payload; /* unmasked */
};

/* Reads one frame from the test's end. */
ReadFrameResult ReadFrame(int fd)
{
    ReadFrameResult r;
    const std::string head = OruTestRead(fd, 2);
    if (head.size() != 2)
        return r;
    r.fin = (head[0] & 0x80) != 0;
    r.opcode = head[0] & 0x0F;
    r.masked = (head[1] & 0x80) != 0;
    r.lengthCode = head[1] & 0x7F;
    uint64_t length = static_cast<uint64_t>(r.lengthCode);
    if (r.lengthCode >= 126)
    {
        const std::string extended = OruTestRead(fd, r.lengthCode == 126 ? 2 : 8);
        length = 0;
        for (unsigned char c : extended)
            length = (length << 8) | c;
    }
    const std::string key = r.masked ? OruTestRead(fd, 4) : "";
    r.payload = OruTestRead(fd, static_cast<size_t>(length));
    if (r.payload.size() != length)
        return r;
    for (size_t i = 0; r.masked && i < r.payload.size(); i++)
        r.payload[i] = static_cast<char>(r.payload[i] ^ key[i & 3]);
    r.ok = true;
    return r;
}

std::string CloseCode(uint16_t code)
{
    return std::string{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

/* Our WebSocket over an external TCP chain on one end of a loopback
 * connection; the test holds the other end (peer). */
class WsPair
{
public:
    WsPair()
    {
        OruTestClearProxyEnvironment();
        peer = OruTestConnect(loopback_.Port());
        SOCKET ours = static_cast<SOCKET>(loopback_.Accept());
        tcpBio = OruTcp_NewBio(ORU_BIO_FLAG_OWNER);
        OruBio_Call(tcpBio, ORU_BIO_CTRL_ATTACH_SOCKET, &ours, 0);
        ws = OruWebSocket_New();
    }
    ~WsPair()
    {
        OruWebSocket_Free(ws);
        OruBio_Free(tcpBio);
        if (peer >= 0)
            close(peer);
    }

    /* Our side as server, after the peer's request; its result. */
    int AcceptWith(const std::string& key)
    {
        EXPECT_TRUE(OruTestWrite(peer, Request(key)));
        return OruWebSocket_BioAccept(ws, tcpBio);
    }

    /* Our side as server, handshaken. */
    void OpenServer()
    {
        ASSERT_EQ(AcceptWith(kSampleKey), 1);
        const std::string response = OruTestReadUntil(peer, "\r\n\r\n");
        ASSERT_NE(response.find(kSampleAccept), std::string::npos) << response;
    }

    /* Our side as client; the peer answers with response (in which
     * "{ACCEPT}" stands for the right accept value). The handshake's
     * result; the request the peer got in *request. */
    int ConnectWith(const std::string& response, std::string* request = nullptr)
    {
        int result = 0;
        std::thread client([&] { result = OruWebSocket_BioConnect(ws, tcpBio, 0, nullptr); });
        const std::string got = OruTestReadUntil(peer, "\r\n\r\n");
        const size_t at = got.find("Sec-WebSocket-Key: ");
        const std::string key =
            at == std::string::npos ? "" : got.substr(at + 19, got.find("\r\n", at) - at - 19);
        std::string answer = response;
        const size_t slot = answer.find("{ACCEPT}");
        if (slot != std::string::npos)
            answer.replace(slot, 8, AcceptOf(key));
        EXPECT_TRUE(OruTestWrite(peer, answer));
        client.join();
        if (request)
            *request = got;
        return result;
    }

    void OpenClient()
    {
        ASSERT_EQ(ConnectWith("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                              "Connection: Upgrade\r\nSec-WebSocket-Accept: {ACCEPT}\r\n\r\n"),
                  1);
    }

    /* Recv until a non-zero result or the patience runs out. */
    int RecvSome(void* buffer, size_t size, uint32_t* flags)
    {
        /* A deadline, not a count of rounds: while part of a frame waits
         * in the buffer the wait below returns at once. */
        int n = 0;
        (void)quor::test::WaitUntil(
            [&]
            {
                n = OruWebSocket_Recv(ws, buffer, size, flags);
                if (n != 0)
                    return true;
                EXPECT_GE(OruBio_Wait(OruWebSocket_GetBio(ws), 50, ORU_BIO_EVENT_DEFAULT), 0);
                return false;
            },
            10000);
        return n;
    }

    /* Recv once the first byte of a frame is here; 0 handles control
     * frames. */
    int RecvControl()
    {
        char buffer[16];
        uint32_t flags = 0;
        int n = 0;
        for (int round = 0; round < 200; round++)
        {
            if (OruBio_Wait(OruWebSocket_GetBio(ws), 50, ORU_BIO_EVENT_DEFAULT) == 258)
                continue;
            n = OruWebSocket_Recv(ws, buffer, sizeof(buffer), &flags);
            break;
        }
        return n;
    }

    OruTestLoopback loopback_;
    int peer = -1;
    OruBio* tcpBio = nullptr;
    OruWebSocket* ws = nullptr;
};

} // namespace

/* The server answers the RFC's sample key with its sample accept value. */
TEST(OruWebSocketWire, ServerHandshakeKnownAnswer)
{
    WsPair pair;
    pair.OpenServer();
    EXPECT_EQ(OruWebSocket_GetReadyState(pair.ws), ORU_WEBSOCKET_OPEN);
}

/* A request without Sec-WebSocket-Key gets no response and -1. */
TEST(OruWebSocketWire, ServerRefusesRequestWithoutKey)
{
    WsPair pair;
    EXPECT_EQ(pair.AcceptWith(""), -1);
    OruWebSocket_Free(pair.ws);
    pair.ws = nullptr;
    OruBio_Close(pair.tcpBio, 0);
    EXPECT_EQ(OruTestRead(pair.peer, 1), "");
}

/* A request head is read only up to its size limit: one that fits (a long
 * cookie) is accepted, a longer one and one that never ends are answered
 * 431 and refused once the limit is buffered, without waiting for more. */
TEST(OruWebSocketWire, ServerRefusesOverlongRequestHead)
{
    struct Case
    {
        const char* name;
        size_t pad; /* bytes of padding header lines */
        bool ended; /* the head's blank line is sent */
        int result;
    };
    const Case cases[] = {
        {"fits", ORU_WEBSOCKET_MAX_REQUEST_HEAD - 1024, true, 1},
        {"too long", ORU_WEBSOCKET_MAX_REQUEST_HEAD + 1024, true, -1},
        {"endless", 4 * ORU_WEBSOCKET_MAX_REQUEST_HEAD, false, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        WsPair pair;
        std::string head = Request(kSampleKey);
        head.resize(head.size() - 2); /* the blank line goes after the padding */
        std::string padding;
        while (padding.size() < c.pad)
            padding += "X-Pad: " + std::string(90, 'p') + "\r\n";
        head += padding.substr(0, c.pad - c.pad % 99) + (c.ended ? "\r\n" : "");
        std::thread writer([&] { (void)OruTestWrite(pair.peer, head); });
        EXPECT_EQ(OruWebSocket_BioAccept(pair.ws, pair.tcpBio), c.result);
        const std::string response = OruTestReadUntil(pair.peer, "\r\n\r\n");
        EXPECT_EQ(response.rfind(c.result == 1 ? "HTTP/1.1 101" : "HTTP/1.1 431", 0), 0u)
            << response;
        shutdown(pair.peer, SHUT_RD);
        writer.join();
    }
}

/* The client's request carries the upgrade fields and a 24-character key;
 * the response decides the result and the state. */
TEST(OruWebSocketWire, ClientHandshakeVerdicts)
{
    struct Case
    {
        const char* response;
        int result;
        int state;
    };
    const Case cases[] = {
        {"HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: {ACCEPT}\r\n\r\n", 1,
         ORU_WEBSOCKET_OPEN},
        {"HTTP/1.1 200 OK\r\nSec-WebSocket-Accept: {ACCEPT}\r\n\r\n", -1, ORU_WEBSOCKET_CLOSED},
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n", -1,
         ORU_WEBSOCKET_CLOSED},
        {"HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: AAAA\r\n\r\n", -1,
         ORU_WEBSOCKET_CLOSED},
        {"HTTQ/1.1 101 Switching Protocols\r\n\r\n", -1, ORU_WEBSOCKET_CLOSED},
    };
    for (const Case& c : cases)
    {
        WsPair pair;
        ASSERT_EQ(OruWebSocket_ParseUrl(pair.ws, "ws://example.test:8080/a/b"), 1);
        std::string request;
        EXPECT_EQ(pair.ConnectWith(c.response, &request), c.result) << c.response;
        EXPECT_EQ(OruWebSocket_GetReadyState(pair.ws), c.state) << c.response;
        EXPECT_EQ(request.rfind("GET /a/b HTTP/1.1\r\n", 0), 0u) << request;
        EXPECT_NE(request.find("\r\nHost: example.test:8080\r\n"), std::string::npos);
        EXPECT_NE(request.find("\r\nUpgrade: websocket\r\n"), std::string::npos);
        EXPECT_NE(request.find("\r\nConnection: Upgrade\r\n"), std::string::npos);
        EXPECT_NE(request.find("\r\nSec-WebSocket-Version: 13\r\n"), std::string::npos);
        const size_t at = request.find("Sec-WebSocket-Key: ");
        ASSERT_NE(at, std::string::npos);
        EXPECT_EQ(request.find("\r\n", at) - at - 19, 24u);
    }
}

/* Sent frames use the 7-bit, 16-bit and 64-bit length forms by size; a
 * server sends unmasked, a client masks. */
TEST(OruWebSocketWire, SendLengthForms)
{
    const struct
    {
        size_t size;
        int lengthCode;
    } cases[] = {{0, 0}, {125, 125}, {126, 126}, {65535, 126}, {65536, 127}};
    for (bool server : {true, false})
    {
        WsPair pair;
        if (server)
            pair.OpenServer();
        else
            pair.OpenClient();
        for (const auto& c : cases)
        {
            std::string data(c.size, '\0');
            for (size_t i = 0; i < c.size; i++)
                data[i] = static_cast<char>(i * 7);
            EXPECT_EQ(OruWebSocket_Send(pair.ws, data.data(), data.size(), 3),
                      static_cast<int>(c.size));
            const ReadFrameResult frame = ReadFrame(pair.peer);
            ASSERT_TRUE(frame.ok) << c.size;
            EXPECT_TRUE(frame.fin);
            EXPECT_EQ(frame.opcode, ORU_WEBSOCKET_OP_BINARY);
            EXPECT_EQ(frame.masked, !server);
            EXPECT_EQ(frame.lengthCode, c.lengthCode) << c.size;
            EXPECT_EQ(frame.payload, data);
        }
        /* Flags choose text and FIN. */
        EXPECT_EQ(OruWebSocket_Send(pair.ws, "x", 1, 0), 1);
        const ReadFrameResult text = ReadFrame(pair.peer);
        EXPECT_EQ(text.opcode, ORU_WEBSOCKET_OP_TEXT);
        EXPECT_FALSE(text.fin);
    }
}

/* A 10-byte frame read with a 4-byte buffer gives 4, 4 and 2; FIN shows
 * only with the last part. */
TEST(OruWebSocketWire, RecvInPieces)
{
    WsPair pair;
    pair.OpenServer();
    ASSERT_TRUE(OruTestWrite(pair.peer, Frame(2, "0123456789", true, "abcd")));
    char buffer[4];
    uint32_t flags = 99;
    EXPECT_EQ(pair.RecvSome(buffer, 4, &flags), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(OruWebSocket_Recv(pair.ws, buffer, 4, &flags), 4);
    EXPECT_EQ(std::string(buffer, 4), "4567");
    EXPECT_EQ(flags, 0u);
    EXPECT_EQ(OruWebSocket_Recv(pair.ws, buffer, 4, &flags), 2);
    EXPECT_EQ(std::string(buffer, 2), "89");
    EXPECT_EQ(flags, ORU_WEBSOCKET_FLAG_FIN);
}

/* A server takes masked and unmasked frames alike, in every length form. */
TEST(OruWebSocketWire, ServerAcceptsMaskedAndUnmasked)
{
    const struct
    {
        const char* key;
        size_t size;
        int form;
    } cases[] = {
        {"", 5, 0}, {"wxyz", 5, 0}, {"", 300, 126}, {"k3y!", 300, 127}, {"k3y!", 70000, 0}};
    WsPair pair;
    pair.OpenServer();
    for (const auto& c : cases)
    {
        const std::string data(c.size, 'q');
        ASSERT_TRUE(OruTestWrite(pair.peer, Frame(2, data, true, c.key, c.form)));
        std::string got;
        uint32_t flags = 0;
        for (int round = 0; round < 100 && !(flags & ORU_WEBSOCKET_FLAG_FIN); round++)
        {
            char buffer[8192];
            const int n = pair.RecvSome(buffer, sizeof(buffer), &flags);
            ASSERT_GT(n, 0);
            got.append(buffer, static_cast<size_t>(n));
        }
        EXPECT_EQ(got, data) << c.key << " " << c.size;
    }
}

/* A ping carrying abc is answered by a pong carrying abc; Recv gives 0;
 * a pong is dropped. */
TEST(OruWebSocketWire, PingAnsweredWithPong)
{
    WsPair pair;
    pair.OpenServer();
    ASSERT_TRUE(OruTestWrite(pair.peer, Frame(9, "abc", true, "1234")));
    EXPECT_EQ(pair.RecvControl(), 0);
    const ReadFrameResult pong = ReadFrame(pair.peer);
    ASSERT_TRUE(pong.ok);
    EXPECT_EQ(pong.opcode, ORU_WEBSOCKET_OP_PONG);
    EXPECT_EQ(pong.payload, "abc");
    ASSERT_TRUE(
        OruTestWrite(pair.peer, Frame(10, "zz", true, "1234") + Frame(2, "d", true, "1234")));
    EXPECT_EQ(pair.RecvControl(), 0);
    char c = 0;
    uint32_t flags = 0;
    EXPECT_EQ(pair.RecvSome(&c, 1, &flags), 1);
    EXPECT_EQ(c, 'd');
}

/* A close received while open is echoed with its code and leaves state 3;
 * one without a code is echoed without one. */
TEST(OruWebSocketWire, CloseEchoed)
{
    const struct
    {
        std::string payload;
        std::string echoed;
    } cases[] = {
        {CloseCode(1001), CloseCode(1001)}, {CloseCode(4000) + "bye", CloseCode(4000)}, {"", ""}};
    for (const auto& c : cases)
    {
        WsPair pair;
        pair.OpenServer();
        ASSERT_TRUE(OruTestWrite(pair.peer, Frame(8, c.payload, true, "mask")));
        EXPECT_EQ(pair.RecvControl(), 0);
        EXPECT_EQ(OruWebSocket_GetReadyState(pair.ws), ORU_WEBSOCKET_CLOSED);
        const ReadFrameResult echo = ReadFrame(pair.peer);
        ASSERT_TRUE(echo.ok);
        EXPECT_EQ(echo.opcode, ORU_WEBSOCKET_OP_CLOSE);
        EXPECT_EQ(echo.payload, c.echoed);
    }
}

/* Our close first: the peer's answer completes it (state 3), and nothing
 * more is sent. */
TEST(OruWebSocketWire, CloseAnswered)
{
    WsPair pair;
    pair.OpenServer();
    EXPECT_EQ(OruWebSocket_Close(pair.ws, 1000, "done"), 7);
    EXPECT_EQ(OruWebSocket_GetReadyState(pair.ws), ORU_WEBSOCKET_CLOSING);
    const ReadFrameResult close = ReadFrame(pair.peer);
    EXPECT_EQ(close.payload, CloseCode(1000) + std::string("done", 5));
    ASSERT_TRUE(OruTestWrite(pair.peer, Frame(8, CloseCode(1000), true, "mask")));
    EXPECT_EQ(pair.RecvControl(), 0);
    EXPECT_EQ(OruWebSocket_GetReadyState(pair.ws), ORU_WEBSOCKET_CLOSED);
    /* A reason that would not fit a control frame is refused. */
    EXPECT_EQ(OruWebSocket_Close(pair.ws, 1000, std::string(200, 'r').c_str()), -1);
}

/* Disconnect of an open WebSocket sends a close carrying 1000 and closes
 * the chain below. */
TEST(OruWebSocketWire, DisconnectSendsClose1000)
{
    WsPair pair;
    pair.OpenServer();
    EXPECT_EQ(OruWebSocket_Disconnect(pair.ws), 1);
    EXPECT_EQ(OruWebSocket_GetReadyState(pair.ws), ORU_WEBSOCKET_CLOSED);
    const ReadFrameResult close = ReadFrame(pair.peer);
    ASSERT_TRUE(close.ok);
    EXPECT_EQ(close.opcode, ORU_WEBSOCKET_OP_CLOSE);
    EXPECT_EQ(close.payload, CloseCode(1000));
    EXPECT_TRUE(OruTestSeesClose(pair.peer));
}

/* Frames the reader refuses, with the close code sent: a masked frame at a
 * client, announced lengths with bit 63 set or above the maximum or a
 * lowered limit (refused before anything is buffered for them), and an
 * unknown opcode. */
TEST(OruWebSocketWire, RefusedFrames)
{
    const struct
    {
        bool server;
        std::string bytes;
        uint16_t code;
        uint64_t limit = 0; /* the owner's limit on received payloads, when set */
    } cases[] = {
        {false, Frame(2, "abc", true, "mask"), 1002},
        {true, LongHeader(2, 0x8000000000000000ull, "mask"), 1002},
        {true, LongHeader(2, 0xFFFFFFFFFFFFFFFFull, "mask"), 1002},
        {true, LongHeader(2, 1ull << 40, "mask"), 1009},
        {false, LongHeader(2, ORU_WEBSOCKET_MAX_PAYLOAD + 1), 1009},
        {true, LongHeader(2, 64 * 1024 * 1024, "mask"), 1009, 65536},
        {true, LongHeader(2, 65537, "mask"), 1009, 65536},
        {true, Frame(3, "x", true, "mask"), 1002},
        {false, Frame(11, "", true), 1002},
    };
    for (const auto& c : cases)
    {
        WsPair pair;
        if (c.server)
            pair.OpenServer();
        else
            pair.OpenClient();
        if (c.limit)
            OruWebSocket_SetMaxPayload(pair.ws, c.limit);
        ASSERT_TRUE(OruTestWrite(pair.peer, c.bytes));
        char buffer[64];
        uint32_t flags = 0;
        EXPECT_EQ(pair.RecvSome(buffer, sizeof(buffer), &flags), -1) << c.code;
        const ReadFrameResult close = ReadFrame(pair.peer);
        ASSERT_TRUE(close.ok);
        EXPECT_EQ(close.opcode, ORU_WEBSOCKET_OP_CLOSE);
        EXPECT_EQ(close.payload, CloseCode(c.code));
        EXPECT_EQ(OruWebSocket_GetReadyState(pair.ws), ORU_WEBSOCKET_CLOSING);
    }
}

/* An HTTP response inside the frame stream fails the read. */
TEST(OruWebSocketWire, UnexpectedHttpResponse)
{
    WsPair pair;
    pair.OpenClient();
    ASSERT_TRUE(OruTestWrite(pair.peer, "HTTP/1.1 503 Service Unavailable\r\nX: y\r\n\r\n"));
    char buffer[16];
    uint32_t flags = 0;
    EXPECT_EQ(pair.RecvSome(buffer, sizeof(buffer), &flags), -1);
}

/* A frame that stops half way fails the read once the layer's time-out
 * has run out, instead of waiting for ever. */
TEST(OruWebSocketWire, StalledFrameFails)
{
    WsPair pair;
    pair.OpenServer();
    ASSERT_TRUE(OruTestWrite(pair.peer, Frame(2, "0123456789", true, "abcd").substr(0, 9)));
    char buffer[16];
    uint32_t flags = 0;
    EXPECT_EQ(pair.RecvSome(buffer, sizeof(buffer), &flags), -1);
}

/* A frame larger than the receive buffer's first size comes whole. */
TEST(OruWebSocketWire, FrameLargerThanBuffer)
{
    WsPair pair;
    pair.OpenServer();
    std::string data(ORU_WEBSOCKET_BUFFER_SIZE + 4096, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<char>(i % 251);
    std::thread writer([&] { EXPECT_TRUE(OruTestWrite(pair.peer, Frame(2, data, true, "mask"))); });
    std::string got;
    std::vector<char> buffer(1 << 20);
    uint32_t flags = 0;
    for (int round = 0; round < 100 && !(flags & ORU_WEBSOCKET_FLAG_FIN); round++)
    {
        const int n = pair.RecvSome(buffer.data(), buffer.size(), &flags);
        ASSERT_GT(n, 0);
        got.append(buffer.data(), static_cast<size_t>(n));
    }
    writer.join();
    EXPECT_TRUE(got == data);
}

/* URLs: ws and wss only; host and path must not carry spaces or control
 * characters. */
TEST(OruWebSocketWire, ParseUrlTable)
{
    const struct
    {
        const char* url;
        int result;
    } cases[] = {{"ws://host/p", 1},       {"wss://host:8443", 1}, {"http://host/", -1},
                 {"tcp://host:1", -1},     {"ws://ho st/", -1},    {"ws://host/a\r\nX: y", -1},
                 {"ws://host:70000/", -1}, {nullptr, -1}};
    OruWebSocket* ws = OruWebSocket_New();
    for (const auto& c : cases)
        EXPECT_EQ(OruWebSocket_ParseUrl(ws, c.url), c.result) << (c.url ? c.url : "NULL");
    EXPECT_EQ(OruWebSocket_SetPath(ws, "/ok"), 1);
    EXPECT_EQ(OruWebSocket_SetPath(ws, "/bad path"), -1);
    EXPECT_EQ(OruWebSocket_SetPath(ws, nullptr), 1);
    EXPECT_EQ(OruWebSocket_GetReadyState(ws), ORU_WEBSOCKET_CLOSED);
    OruWebSocket_Free(ws);
}
