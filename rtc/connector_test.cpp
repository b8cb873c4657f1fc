/*
 * Tests of the connector: URL and port handling (seen in the Host line of
 * the upgrade request), adopting bios, the full tcp, tls, ws and wss
 * sequences against independent peers (a raw loopback echo, "openssl
 * s_server", python3-websockets), the proxy fallback rules against the
 * proxy peer, and what Free releases with and without Clear.
 */
#include "rtc/connector.h"

#include "rtc/name_resolver.h"
#include "rtc/net_test_support.h"
#include "rtc/proxy.h"
#include "rtc/tcp.h"
#include "rtc/tls.h"
#include "rtc/transport.h"
#include "rtc/websocket.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace
{

int AcceptAll(void*, OruCert*, const char*, const char*, uint32_t*, int) { return 1; }

/* The connector connected over TCP to the loopback's port. */
OruConnector* ConnectTcp(int port)
{
    OruConnector* connector = OruConnector_New(0);
    EXPECT_TRUE(
        OruConnector_SetUrl(connector, ("tcp://127.0.0.1:" + std::to_string(port)).c_str()));
    EXPECT_TRUE(OruConnector_TcpInit(connector));
    EXPECT_EQ(OruConnector_TcpConnect(connector, kOruTestPatience, nullptr), 1);
    return connector;
}

/* Takes the connector's chain into a transport and frees the connector. */
OruTransport* TakeChain(OruConnector* connector)
{
    OruTransport* transport = OruTransport_New(ORU_TRANSPORT_BIO);
    EXPECT_EQ(OruTransport_BioAccept(transport, OruConnector_GetBio(connector)), 1);
    OruConnector_Clear(connector);
    OruConnector_Free(connector);
    return transport;
}

/* Sends text and waits for size bytes back. */
std::string RoundTrip(OruTransport* transport, const std::string& text, size_t size)
{
    EXPECT_EQ(OruTransport_Send(transport, text.data(), text.size()),
              static_cast<int>(text.size()));
    if (OruTransport_WaitData(transport, size, kOruTestPatience) != 1)
        return "";
    return std::string(reinterpret_cast<const char*>(OruTransport_ViewData(transport, size)), size);
}

class OruConnectorTest : public OruTestNetworkSuite
{
};

} // namespace

/* The WebSocket URL the connector forms from scheme and host: no port for
 * 0, 80 and 443, the port otherwise; the path is the connector's own (a
 * URL's path is not kept). */
TEST_F(OruConnectorTest, UpgradeRequestTarget)
{
    const struct
    {
        const char* url;
        const char* path;
        const char* requestLine;
        const char* hostLine;
    } cases[] = {
        {"wss://example.test:443/ignored", "", "GET / HTTP/1.1", "Host: example.test\r"},
        {"ws://example.test:8080", "/zib/connect/a/b", "GET /zib/connect/a/b HTTP/1.1",
         "Host: example.test:8080\r"},
        {"ws://example.test", nullptr, "GET / HTTP/1.1", "Host: example.test\r"},
    };
    for (const auto& c : cases)
    {
        OruTestLoopback loopback;
        OruConnector* connector = ConnectTcp(loopback.Port());
        const int peer = loopback.Accept();
        ASSERT_TRUE(OruConnector_SetUrl(connector, c.url)) << c.url;
        if (c.path)
            OruConnector_SetPath(connector, c.path);
        ASSERT_TRUE(OruConnector_WsInit(connector));
        int result = 0;
        std::thread client([&] { result = OruConnector_WsConnect(connector, 0, nullptr); });
        const std::string request = OruTestReadUntil(peer, "\r\n\r\n");
        close(peer);
        client.join();
        EXPECT_EQ(result, -1) << c.url; /* the peer closed without answering */
        EXPECT_EQ(request.rfind(c.requestLine, 0), 0u) << request;
        EXPECT_NE(request.find(c.hostLine), std::string::npos) << c.url << "\n" << request;
        OruConnector_Free(connector);
    }
    /* URLs that do not split are refused. */
    OruConnector* connector = OruConnector_New(0);
    EXPECT_FALSE(OruConnector_SetUrl(connector, "ws://host:99999"));
    EXPECT_FALSE(OruConnector_SetUrl(connector, nullptr));
    OruConnector_Free(connector);
}

/* A URL without a port keeps the port set before (TcpConnect reaches it);
 * without a scheme no WebSocket URL can be formed. */
TEST_F(OruConnectorTest, PortSurvivesUrlWithoutOne)
{
    OruTestLoopback loopback;
    OruConnector* connector = OruConnector_New(0);
    ASSERT_TRUE(OruConnector_SetUrl(
        connector, ("tcp://localhost:" + std::to_string(loopback.Port())).c_str()));
    ASSERT_TRUE(OruConnector_SetUrl(connector, "127.0.0.1"));
    ASSERT_TRUE(OruConnector_TcpInit(connector));
    EXPECT_FALSE(OruConnector_TcpInit(connector));
    ASSERT_EQ(OruConnector_TcpConnect(connector, kOruTestPatience, nullptr), 1);
    const int peer = loopback.Accept();
    EXPECT_GE(peer, 0);
    ASSERT_TRUE(OruConnector_WsInit(connector));
    EXPECT_EQ(OruConnector_WsConnect(connector, 0, nullptr), -1);
    OruConnector_Free(connector);
    close(peer);
}

/* Only a TCP bio can be taken as TCP and only a WebSocket bio as
 * WebSocket; a refused bio leaves the connector unchanged. */
TEST_F(OruConnectorTest, TakeBios)
{
    OruConnector* connector = OruConnector_New(0);
    OruBio* tls = OruTls_NewBio(ORU_BIO_FLAG_OWNER);
    EXPECT_FALSE(OruConnector_TcpTake(connector, tls));
    EXPECT_FALSE(OruConnector_WsTake(connector, tls));
    EXPECT_EQ(OruConnector_GetBio(connector), nullptr);
    EXPECT_EQ(OruConnector_TcpConnect(connector, 0, nullptr), -1);
    EXPECT_EQ(OruConnector_TlsConnect(connector, 0, nullptr), -1);
    EXPECT_EQ(OruConnector_WsConnect(connector, 0, nullptr), -1);
    OruBio* tcp = OruTcp_NewBio(ORU_BIO_FLAG_OWNER);
    EXPECT_TRUE(OruConnector_TcpTake(connector, tcp));
    EXPECT_EQ(OruConnector_GetBio(connector), tcp);
    OruWebSocket* ws = OruWebSocket_New();
    EXPECT_EQ(OruBio_Init(OruWebSocket_GetBio(ws), ORU_BIO_FLAG_OWNER), 1);
    OruBio_SetNext(OruWebSocket_GetBio(ws), tcp);
    EXPECT_TRUE(OruConnector_WsTake(connector, OruWebSocket_GetBio(ws)));
    EXPECT_EQ(OruConnector_GetBio(connector), OruWebSocket_GetBio(ws));
    OruConnector_Free(connector); /* frees both taken bios */
    OruBio_ChainFree(tls);
}

/* tcp: the chain reaches a raw echo; Free of an uncleared connector closes
 * the connection. */
TEST_F(OruConnectorTest, TcpSequence)
{
    OruTestLoopback loopback;
    OruConnector* connector = ConnectTcp(loopback.Port());
    const int peer = loopback.Accept();
    ASSERT_EQ(OruBio_Write(OruConnector_GetBio(connector), "ping", 4, 0), 4);
    EXPECT_EQ(OruTestRead(peer, 4), "ping");
    OruConnector_Free(connector);
    EXPECT_TRUE(OruTestSeesClose(peer));
    close(peer);
}

/* tls: TlsInit and TlsConnect against "openssl s_server", which reverses
 * lines. */
TEST_F(OruConnectorTest, TlsSequence)
{
    OruTestTlsFiles files;
    ASSERT_TRUE(files.Ok());
    OruTestProcess server({"openssl", "s_server", "-accept", "127.0.0.1:0", "-cert", files.Cert(),
                           "-key", files.Key(), "-rev", "-naccept", "1"});
    ASSERT_TRUE(server.WaitFor("ACCEPT 127.0.0.1:")) << server.Output();
    ASSERT_TRUE(server.WaitFor("\n"));
    const int port = atoi(server.Output().c_str() + server.Output().find("ACCEPT 127.0.0.1:") + 17);
    OruConnector* connector = ConnectTcp(port);
    ASSERT_TRUE(OruConnector_TlsInit(connector));
    EXPECT_FALSE(OruConnector_TlsInit(connector));
    ASSERT_EQ(OruBio_Call(OruConnector_GetBio(connector), ORU_BIO_CTRL_SET_VERIFY_CALLBACK,
                          reinterpret_cast<void*>(&AcceptAll), 0),
              1);
    ASSERT_EQ(OruConnector_TlsConnect(connector, 0, nullptr), 1);
    OruTransport* transport = TakeChain(connector);
    EXPECT_EQ(RoundTrip(transport, "hello\n", 6), "olleh\n");
    OruTransport_Free(transport);
}

/* ws and wss: the WebSocket over TCP, or over TLS, against the python
 * peer's echo server. */
TEST_F(OruConnectorTest, WebSocketSequences)
{
    OruTestTlsFiles files;
    ASSERT_TRUE(files.Ok());
    for (bool secure : {false, true})
    {
        std::vector<std::string> args = {"server"};
        if (secure)
            args.insert(args.end(), {"--cert", files.Cert(), "--key", files.Key()});
        OruTestProcess server(OruTestWsPeer(args));
        const int port = server.Port();
        ASSERT_GT(port, 0) << server.Output();
        OruConnector* connector = OruConnector_New(0);
        const std::string url =
            std::string(secure ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port) + "/x";
        ASSERT_TRUE(OruConnector_SetUrl(connector, url.c_str()));
        ASSERT_TRUE(OruConnector_TcpInit(connector));
        ASSERT_EQ(OruConnector_TcpConnect(connector, kOruTestPatience, nullptr), 1);
        if (secure)
        {
            ASSERT_TRUE(OruConnector_TlsInit(connector));
            OruBio_Call(OruConnector_GetBio(connector), ORU_BIO_CTRL_SET_VERIFY_CALLBACK,
                        reinterpret_cast<void*>(&AcceptAll), 0);
            ASSERT_EQ(OruConnector_TlsConnect(connector, kOruTestPatience, nullptr), 1);
        }
        ASSERT_TRUE(OruConnector_WsInit(connector));
        EXPECT_FALSE(OruConnector_WsInit(connector));
        ASSERT_EQ(OruConnector_WsConnect(connector, 0, nullptr), 1);
        OruTransport* transport = TakeChain(connector);
        EXPECT_EQ(RoundTrip(transport, "through the chain", 17), "through the chain");
        OruTransport_Free(transport);
        EXPECT_TRUE(server.WaitFor("CLOSED 1000")) << server.Output();
    }
}

/* A proxy that fails is followed by a direct connection; one that runs out
 * of time (0) is not. */
TEST_F(OruConnectorTest, ProxyFallback)
{
    OruTestProcess proxyPeer(
        {ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/proxy_peer.py", "--no-socks4"});
    const int proxyPort = proxyPeer.Port();
    ASSERT_GT(proxyPort, 0) << proxyPeer.Output();
    const struct
    {
        const char* scheme;
        bool realTarget; /* the loopback's port, else the peer's silent one */
        int result;
    } cases[] = {{"socks4", true, 1}, {"socks5", false, 0}};
    for (const auto& c : cases)
    {
        OruTestClearProxyEnvironment();
        setenv("all_proxy",
               (std::string(c.scheme) + "://127.0.0.1:" + std::to_string(proxyPort)).c_str(), 1);
        EXPECT_NE(OruProxy_Get(), nullptr);
        OruTestLoopback loopback;
        const int target = c.realTarget ? loopback.Port() : 1003;
        OruConnector* connector = OruConnector_New(0);
        ASSERT_TRUE(
            OruConnector_SetUrl(connector, ("tcp://127.0.0.1:" + std::to_string(target)).c_str()));
        ASSERT_TRUE(OruConnector_TcpInit(connector));
        EXPECT_EQ(OruConnector_TcpConnect(connector, 1000, nullptr), c.result) << c.scheme;
        if (c.realTarget)
        {
            const int peer = loopback.Accept();
            ASSERT_EQ(OruBio_Write(OruConnector_GetBio(connector), "direct", 6, 0), 6);
            EXPECT_EQ(OruTestRead(peer, 6), "direct");
            close(peer);
        }
        OruConnector_Free(connector);
        OruProxy_Release();
        OruTestClearProxyEnvironment();
    }
}
