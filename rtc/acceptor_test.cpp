/*
 * Tests of the protocol hints and the acceptor: the classification table of
 * the first four bytes and the names, detection on real connections (every
 * hint, a peer that closes early, a silent peer), the acceptor's TLS server
 * side against "openssl s_client" with a second detection inside TLS, its
 * WebSocket server side against python3-websockets, and what Free releases
 * with and without Clear.
 */
#include "rtc/acceptor.h"

#include "rtc/name_resolver.h"
#include "rtc/net_test_support.h"
#include "rtc/tcp.h"
#include "rtc/websocket.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

std::string Bytes(std::initializer_list<int> values)
{
    std::string bytes;
    for (int v : values)
        bytes += static_cast<char>(v);
    return bytes;
}

/* A connected pair: the test's raw end and the accepted socket. */
struct Connection
{
    Connection()
    {
        peer = OruTestConnect(loopback.Port());
        accepted = static_cast<SOCKET>(loopback.Accept());
    }
    ~Connection()
    {
        if (peer >= 0)
            close(peer);
    }
    OruTestLoopback loopback;
    int peer = -1;
    SOCKET accepted = INVALID_SOCKET;
};

const struct
{
    std::string bytes;
    OruProtoHint hint;
} kHintCases[] = {
    {"GET / HTTP/1.1", ORU_PROTO_HINT_HTTP},
    {"PUT ", ORU_PROTO_HINT_HTTP},
    {"CONNECT", ORU_PROTO_HINT_HTTP},
    {"DELETE", ORU_PROTO_HINT_HTTP},
    {"HEAD", ORU_PROTO_HINT_HTTP},
    {"OPTIONS", ORU_PROTO_HINT_HTTP},
    {"PATCH", ORU_PROTO_HINT_HTTP},
    {"POST", ORU_PROTO_HINT_HTTP},
    {"TRACE", ORU_PROTO_HINT_HTTP},
    {"GETX", ORU_PROTO_HINT_NONE},
    {"PUTS", ORU_PROTO_HINT_NONE},
    {"get ", ORU_PROTO_HINT_NONE},
    {Bytes({'Z', 'I', 'B', 0}), ORU_PROTO_HINT_ZIB},
    {Bytes({'Z', 'I', 'B', 1}), ORU_PROTO_HINT_NONE},
    {Bytes({0x16, 0x03, 0x01, 0x00}), ORU_PROTO_HINT_TLS},
    {Bytes({0x16, 0x03, 0x03, 0x02}), ORU_PROTO_HINT_TLS},
    {Bytes({0x16, 0x03, 0x04, 0x00}), ORU_PROTO_HINT_NONE},
    {Bytes({0x17, 0x03, 0x01, 0x00}), ORU_PROTO_HINT_NONE},
    {Bytes({40, 0, 1, 0x80}), ORU_PROTO_HINT_ORU},
    {Bytes({0, 1, 1, 0xF0}), ORU_PROTO_HINT_ORU},
    {Bytes({39, 0, 1, 0x80}), ORU_PROTO_HINT_NONE},
    {Bytes({40, 0, 1, 0x81}), ORU_PROTO_HINT_NONE},
    {Bytes({40, 0, 2, 0x80}), ORU_PROTO_HINT_NONE},
    {Bytes({40, 0, 1, 0x00}), ORU_PROTO_HINT_NONE},
    {Bytes({0, 0, 0, 0}), ORU_PROTO_HINT_NONE},
};

class OruAcceptorTest : public OruTestNetworkSuite
{
};

} // namespace

/* Each hint from its first four bytes, in the table's order of tests. */
TEST(OruProtoHintTest, DetectTable)
{
    for (const auto& c : kHintCases)
        EXPECT_EQ(OruProtoHint_Detect(reinterpret_cast<const uint8_t*>(c.bytes.data())), c.hint)
            << c.bytes;
    EXPECT_EQ(OruProtoHint_Detect(nullptr), ORU_PROTO_HINT_NONE);
}

/* Names of 1 to 5; "None" for anything else. */
TEST(OruProtoHintTest, Names)
{
    const char* names[] = {"None", "TCP", "TLS", "ORU", "ZIB", "HTTP", "None"};
    for (int hint = 0; hint <= 6; hint++)
        EXPECT_STREQ(OruProtoHint_GetName(hint), names[hint]);
    EXPECT_STREQ(OruProtoHint_GetName(-1), "None");
}

/* On a socket, each hint comes from the peer's first four bytes, which
 * stay unread for the protocol. */
TEST_F(OruAcceptorTest, SocketDetectTable)
{
    for (const auto& c : kHintCases)
    {
        Connection connection;
        ASSERT_TRUE(OruTestWrite(connection.peer, c.bytes));
        EXPECT_EQ(OruProtoHint_SocketDetect(connection.accepted), c.hint) << c.bytes;
        char first[4] = {};
        EXPECT_EQ(OruTcp_RecvAll(connection.accepted, nullptr, first, 4, kOruTestPatience), 4);
        EXPECT_EQ(std::string(first, 4), c.bytes.substr(0, 4));
        close(static_cast<int>(connection.accepted));
    }
}

/* Through the acceptor's TCP layer: the hint per table; a peer that closes
 * after two bytes gives none. */
TEST_F(OruAcceptorTest, AcceptorDetectTable)
{
    for (const auto& c : kHintCases)
    {
        Connection connection;
        OruAcceptor* acceptor = OruAcceptor_New(7);
        OruAcceptor_SetSocket(acceptor, connection.accepted);
        ASSERT_TRUE(OruAcceptor_TcpInit(acceptor));
        EXPECT_FALSE(OruAcceptor_TcpInit(acceptor));
        ASSERT_TRUE(OruTestWrite(connection.peer, c.bytes));
        EXPECT_TRUE(OruAcceptor_Detect(acceptor));
        EXPECT_EQ(OruAcceptor_GetHint(acceptor), c.hint) << c.bytes;
        OruAcceptor_Free(acceptor);
    }
    Connection early;
    OruAcceptor* acceptor = OruAcceptor_New(0);
    OruAcceptor_SetSocket(acceptor, early.accepted);
    ASSERT_TRUE(OruAcceptor_TcpInit(acceptor));
    ASSERT_TRUE(OruTestWrite(early.peer, "GE"));
    shutdown(early.peer, SHUT_WR);
    EXPECT_FALSE(OruAcceptor_Detect(acceptor));
    EXPECT_EQ(OruAcceptor_GetHint(acceptor), ORU_PROTO_HINT_NONE);
    OruAcceptor_Free(acceptor);
}

/* A peer that sends nothing gives no hint once the 5000 ms are over, both
 * on the socket and through the acceptor. */
TEST_F(OruAcceptorTest, SilentPeerGivesNoHint)
{
    Connection onSocket;
    EXPECT_EQ(OruProtoHint_SocketDetect(onSocket.accepted), ORU_PROTO_HINT_NONE);
    close(static_cast<int>(onSocket.accepted));
    Connection throughAcceptor;
    OruAcceptor* acceptor = OruAcceptor_New(0);
    OruAcceptor_SetSocket(acceptor, throughAcceptor.accepted);
    ASSERT_TRUE(OruAcceptor_TcpInit(acceptor));
    EXPECT_FALSE(OruAcceptor_Detect(acceptor));
    OruAcceptor_Free(acceptor);
}

/* Free of an acceptor that still holds its chain, or only its socket,
 * closes the connection; after Clear it frees the record only. */
TEST_F(OruAcceptorTest, FreeReleasesWhatItHolds)
{
    Connection withChain;
    OruAcceptor* acceptor = OruAcceptor_New(0);
    OruAcceptor_SetSocket(acceptor, withChain.accepted);
    ASSERT_TRUE(OruAcceptor_TcpInit(acceptor));
    OruAcceptor_Free(acceptor);
    EXPECT_TRUE(OruTestSeesClose(withChain.peer));

    Connection socketOnly;
    acceptor = OruAcceptor_New(0);
    OruAcceptor_SetSocket(acceptor, socketOnly.accepted);
    OruAcceptor_Free(acceptor);
    EXPECT_TRUE(OruTestSeesClose(socketOnly.peer));

    Connection taken;
    acceptor = OruAcceptor_New(0);
    OruAcceptor_SetSocket(acceptor, taken.accepted);
    ASSERT_TRUE(OruAcceptor_TcpInit(acceptor));
    OruBio* chain = OruAcceptor_GetBio(acceptor);
    OruAcceptor_Clear(acceptor);
    EXPECT_EQ(OruAcceptor_GetBio(acceptor), nullptr);
    OruAcceptor_Free(acceptor);
    ASSERT_EQ(OruBio_Write(chain, "still", 5, 0), 5);
    EXPECT_EQ(OruTestRead(taken.peer, 5), "still");
    OruBio_ChainFree(chain);
}

/* TLS from "openssl s_client": the hint, the server handshake with our
 * certificate, then a second hint inside TLS from the first decrypted
 * bytes, and a reply the client prints. */
TEST_F(OruAcceptorTest, TlsThenDetectInside)
{
    OruTestTlsFiles files;
    ASSERT_TRUE(files.Ok());
    OruCert* cert = OruCert_Load(files.Cert().c_str(), files.Key().c_str(), nullptr);
    ASSERT_NE(cert, nullptr);
    OruTestLoopback loopback;
    OruTestProcess client({"openssl", "s_client", "-connect",
                           "127.0.0.1:" + std::to_string(loopback.Port()), "-quiet"});
    const SOCKET accepted = static_cast<SOCKET>(loopback.Accept());
    OruAcceptor* acceptor = OruAcceptor_New(0);
    OruAcceptor_SetSocket(acceptor, accepted);
    OruAcceptor_SetCert(acceptor, cert);
    EXPECT_EQ(OruAcceptor_GetCert(acceptor), cert);
    ASSERT_TRUE(OruAcceptor_TcpInit(acceptor));
    ASSERT_TRUE(OruAcceptor_Detect(acceptor));
    EXPECT_EQ(OruAcceptor_GetHint(acceptor), ORU_PROTO_HINT_TLS);
    ASSERT_TRUE(OruAcceptor_TlsInit(acceptor));
    EXPECT_FALSE(OruAcceptor_TlsInit(acceptor));
    ASSERT_EQ(OruAcceptor_TlsAccept(acceptor, 0, nullptr), 1) << client.Output();
    EXPECT_EQ(OruBio_GetType(OruAcceptor_GetBio(acceptor)), ORU_BIO_TYPE_TLS);
    ASSERT_TRUE(client.Send("POST /x HTTP/1.1\n"));
    ASSERT_TRUE(OruAcceptor_Detect(acceptor));
    EXPECT_EQ(OruAcceptor_GetHint(acceptor), ORU_PROTO_HINT_HTTP);
    ASSERT_EQ(OruBio_Write(OruAcceptor_GetBio(acceptor), "reply\n", 6, 0), 6);
    EXPECT_TRUE(client.WaitFor("reply")) << client.Output();
    OruAcceptor_Free(acceptor);
    OruCert_Free(cert);
}

/* An HTTP upgrade from python3-websockets: hint HTTP, then our WebSocket
 * server side over the acceptor's TCP bio echoes the peer's messages. */
TEST_F(OruAcceptorTest, WebSocketFromPeer)
{
    OruTestLoopback loopback;
    const std::string url = "ws://127.0.0.1:" + std::to_string(loopback.Port()) + "/";
    OruTestProcess client(OruTestWsPeer({"client", url, "--sizes", "5,70000"}));
    OruAcceptor* acceptor = OruAcceptor_New(0);
    OruAcceptor_SetSocket(acceptor, static_cast<SOCKET>(loopback.Accept()));
    ASSERT_TRUE(OruAcceptor_TcpInit(acceptor));
    ASSERT_TRUE(OruAcceptor_Detect(acceptor));
    ASSERT_EQ(OruAcceptor_GetHint(acceptor), ORU_PROTO_HINT_HTTP);
    EXPECT_EQ(OruAcceptor_WsAccept(acceptor), -1); /* no WebSocket layer yet */
    ASSERT_TRUE(OruAcceptor_WsInit(acceptor));
    ASSERT_EQ(OruAcceptor_WsAccept(acceptor), 1);
    OruWebSocket* ws = static_cast<OruWebSocket*>(OruBio_GetContext(OruAcceptor_GetBio(acceptor)));
    std::string message;
    std::vector<char> buffer(1 << 16);
    int echoed = 0;
    for (int round = 0; round < 2000 && echoed < 2; round++)
    {
        uint32_t flags = 0;
        const int n = OruWebSocket_Recv(ws, buffer.data(), buffer.size(), &flags);
        ASSERT_GE(n, 0);
        if (n == 0)
        {
            EXPECT_GE(OruBio_Wait(OruAcceptor_GetBio(acceptor), 100, ORU_BIO_EVENT_DEFAULT), 0);
            continue;
        }
        message.append(buffer.data(), static_cast<size_t>(n));
        if (flags & ORU_WEBSOCKET_FLAG_FIN)
        {
            EXPECT_GT(OruWebSocket_Send(ws, message.data(), message.size(), 3), 0);
            message.clear();
            echoed++;
        }
    }
    EXPECT_TRUE(client.WaitFor("OK")) << client.Output();
    OruAcceptor_Free(acceptor);
}
