/*
 * The WebSocket layer against an independent peer, python3-websockets
 * (tests/peers/ws_peer.py): its client against our server over our own
 * chain (ws and wss), our client against its server (ws and wss), and its
 * reader pinging while our writer thread sends, which checks that our pongs
 * never cut into a data frame.
 */
#include "rtc/websocket.h"

#include "rtc/name_resolver.h"
#include "rtc/net_test_support.h"
#include "utils/event.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace
{

std::string Pattern(size_t size, size_t start = 0)
{
    std::string data(size, '\0');
    for (size_t i = 0; i < size; i++)
        data[i] = static_cast<char>((start + i) % 251);
    return data;
}

/* Reads one whole message; false when the connection failed or closed. */
bool RecvMessage(OruWebSocket* ws, std::string* message)
{
    message->clear();
    std::vector<char> buffer(256 * 1024);
    for (int round = 0; round < 20000; round++)
    {
        uint32_t flags = 0;
        const int n = OruWebSocket_Recv(ws, buffer.data(), buffer.size(), &flags);
        if (n < 0)
            return false;
        if (n == 0)
        {
            if (OruWebSocket_GetReadyState(ws) == ORU_WEBSOCKET_CLOSED)
                return false;
            EXPECT_GE(OruBio_Wait(OruWebSocket_GetBio(ws), 100, ORU_BIO_EVENT_DEFAULT), 0);
            continue;
        }
        message->append(buffer.data(), static_cast<size_t>(n));
        if (flags & ORU_WEBSOCKET_FLAG_FIN)
            return true;
    }
    return false;
}

/* Echoes messages until the peer closes. */
void Echo(OruWebSocket* ws)
{
    std::string message;
    for (int i = 0; i < 1000 && RecvMessage(ws, &message); i++)
        EXPECT_GT(OruWebSocket_Send(ws, message.data(), message.size(), 3), 0);
}

int AcceptAll(void* context, OruCert*, const char*, const char*, uint32_t*, int)
{
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
    return 1;
}

class OruWebSocketPeer : public OruTestNetworkSuite
{
protected:
    /* The peer's client against our server over our own chain. */
    void ServeClient(bool secure)
    {
        OruTestTlsFiles files;
        ASSERT_TRUE(files.Ok());
        OruTestLoopback loopback;
        const std::string url = std::string(secure ? "wss" : "ws") +
                                "://127.0.0.1:" + std::to_string(loopback.Port()) + "/echo";
        OruTestProcess client(OruTestWsPeer({"client", url, "--pings", "20"}));
        const int fd = loopback.Accept();
        ASSERT_GE(fd, 0) << client.Output();
        OruWebSocket* ws = OruWebSocket_New();
        if (secure)
        {
            EXPECT_EQ(OruWebSocket_SetCert(
                          ws, OruCert_Load(files.Cert().c_str(), files.Key().c_str(), nullptr)),
                      1);
        }
        ASSERT_EQ(OruWebSocket_Accept(ws, static_cast<SOCKET>(fd), url.c_str()), 1);
        Echo(ws);
        /* The close handshake is done; the server ends the connection. */
        OruWebSocket_Free(ws);
        EXPECT_TRUE(client.WaitFor("CLOSED 1000")) << client.Output();
        EXPECT_NE(client.Output().find("OK"), std::string::npos) << client.Output();
    }

    /* Our client against the peer's echo server. */
    void ConnectServer(bool secure)
    {
        OruTestTlsFiles files;
        ASSERT_TRUE(files.Ok());
        std::vector<std::string> args = {"server"};
        if (secure)
            args.insert(args.end(), {"--cert", files.Cert(), "--key", files.Key()});
        OruTestProcess server(OruTestWsPeer(args));
        const int port = server.Port();
        ASSERT_GT(port, 0) << server.Output();
        OruWebSocket* ws = OruWebSocket_New();
        std::atomic<int> verified{0};
        EXPECT_EQ(OruWebSocket_BioCall(ws, ORU_BIO_CTRL_SET_VERIFY_CALLBACK,
                                       reinterpret_cast<void*>(&AcceptAll),
                                       reinterpret_cast<intptr_t>(&verified)),
                  1);
        const std::string url =
            std::string(secure ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(port) + "/";
        ASSERT_EQ(OruWebSocket_Open(ws, url.c_str(), 0, 0, kOruTestPatience, nullptr), 1);
        EXPECT_EQ(verified.load(), secure ? 1 : 0);
        for (size_t size : {1u, 125u, 126u, 65535u, 65536u, 1u << 20})
        {
            const std::string data = Pattern(size);
            ASSERT_EQ(OruWebSocket_Send(ws, data.data(), data.size(), 3), static_cast<int>(size));
            std::string echo;
            ASSERT_TRUE(RecvMessage(ws, &echo)) << size;
            EXPECT_TRUE(echo == data) << size;
        }
        EXPECT_EQ(OruWebSocket_Disconnect(ws), 1);
        EXPECT_TRUE(server.WaitFor("CLOSED 1000")) << server.Output();
        OruWebSocket_Free(ws);
    }
};

} // namespace

/* The peer's client exchanges every length form and 1 MiB with our plain
 * server, pinging meanwhile, and closes with 1000. */
TEST_F(OruWebSocketPeer, PeerClientOurServer) { ServeClient(false); }

/* The same over wss, our server holding the certificate. */
TEST_F(OruWebSocketPeer, PeerClientOurServerSecure) { ServeClient(true); }

/* Our client exchanges every length form and 1 MiB with the peer's server;
 * Disconnect closes with 1000. */
TEST_F(OruWebSocketPeer, OurClientPeerServer) { ConnectServer(false); }

/* The same over wss; the verify callback is asked once. */
TEST_F(OruWebSocketPeer, OurClientPeerServerSecure) { ConnectServer(true); }

/* While our writer thread sends 256 KiB frames (ws and wss), our reader
 * thread answers the peer's pings; every frame arrives intact, and closing
 * the bio from the writer's thread ends the reader and sends 1000. */
TEST_F(OruWebSocketPeer, PongsNeverCutIntoFrames)
{
    constexpr int kCount = 40;
    constexpr size_t kSize = 256 * 1024;
    for (bool secure : {false, true})
    {
        OruTestTlsFiles files;
        ASSERT_TRUE(files.Ok());
        OruTestLoopback loopback;
        const std::string url = std::string(secure ? "wss" : "ws") +
                                "://127.0.0.1:" + std::to_string(loopback.Port()) + "/";
        OruTestProcess reader(OruTestWsPeer({"reader", url, "--count", std::to_string(kCount),
                                             "--size", std::to_string(kSize), "--pings", "500"}));
        const int fd = loopback.Accept();
        ASSERT_GE(fd, 0) << reader.Output();
        OruWebSocket* ws = OruWebSocket_New();
        if (secure)
        {
            EXPECT_EQ(OruWebSocket_SetCert(
                          ws, OruCert_Load(files.Cert().c_str(), files.Key().c_str(), nullptr)),
                      1);
        }
        ASSERT_EQ(OruWebSocket_Accept(ws, static_cast<SOCKET>(fd), url.c_str()), 1);
        std::thread receiver(
            [ws]
            {
                std::string message;
                for (int i = 0; i < 100000 && RecvMessage(ws, &message); i++)
                {
                }
            });
        for (int k = 0; k < kCount; k++)
        {
            const std::string data = Pattern(kSize, static_cast<size_t>(k));
            EXPECT_EQ(OruWebSocket_Send(ws, data.data(), data.size(), 3), static_cast<int>(kSize));
        }
        EXPECT_TRUE(reader.WaitFor("OK")) << reader.Output();
        OruBio_Close(OruWebSocket_GetBio(ws), 0);
        receiver.join();
        EXPECT_TRUE(reader.WaitFor("CLOSED 1000")) << reader.Output();
        OruWebSocket_Free(ws);
    }
}
