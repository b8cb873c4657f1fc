/*
 * Tests of TCP over loopback: connect outcomes (refused, no IPv4 address,
 * cancelled resolution, time-out against a listener whose backlog is full,
 * cancel during the connect), the options of a connected socket, receive
 * and peek helpers, the free-port probe, and the TCP bio: attach, events,
 * reads, large writes to a slow reader, writes after the peer left, and a
 * close from another thread while the reader waits.
 */
#include "rtc/tcp.h"

#include "rtc/name_resolver.h"
#include "rtc/net_test_support.h"
#include "tests/support/net_namespace.h"
#include "utils/event.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <winpr/winsock.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>

namespace tcp_test
{

namespace
{

/* A loopback port that nothing listens on (bound, not listening). */
class ClosedPort
{
public:
    ClosedPort()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~ClosedPort() { close(fd_); }
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

int IntOption(SOCKET s, int level, int name)
{
    int value = -1;
    socklen_t length = sizeof(value);
    getsockopt(static_cast<int>(s), level, name, &value, &length);
    return value;
}

/* Connected sockets: client from OruTcp_ConnectResolve, server accepted. */
struct Pair
{
    Pair()
    {
        if (OruTcp_ConnectResolve(&client, "127.0.0.1", listener.Port(), 5000, nullptr) == 1)
            server = OruTcp_Accept(static_cast<SOCKET>(listener.Fd()), nullptr, nullptr);
    }
    ~Pair()
    {
        if (client != INVALID_SOCKET)
            closesocket(client);
        if (server != INVALID_SOCKET)
            closesocket(server);
    }
    bool Ok() const { return client != INVALID_SOCKET && server != INVALID_SOCKET; }
    OruTestLoopback listener;
    SOCKET client = INVALID_SOCKET;
    SOCKET server = INVALID_SOCKET;
};

class Tcp : public OruTestNetworkSuite
{
};

/* A TCP bio that owns its layer, over one end of a pair. */
struct TcpBio
{
    explicit TcpBio(SOCKET socket)
    {
        bio = OruTcp_NewBio(ORU_BIO_FLAG_OWNER);
        OruBio_Call(bio, ORU_BIO_CTRL_ATTACH_SOCKET, &socket, 0);
    }
    ~TcpBio() { OruBio_ChainFree(bio); }
    OruBio* bio = nullptr;
};

} // namespace

/* Connecting to a closed loopback port fails with "connection refused". */
TEST_F(Tcp, ConnectToClosedPortIsRefused)
{
    ClosedPort closed;
    SOCKET s = 0;
    EXPECT_EQ(OruTcp_ConnectResolve(&s, "127.0.0.1", closed.Port(), 5000, nullptr), -1);
    EXPECT_EQ(OruSocket_GetLastError(), WSAECONNREFUSED);
    EXPECT_EQ(s, INVALID_SOCKET);
}

/* A host with only IPv6 entries has no IPv4 address to connect to. */
TEST_F(Tcp, ConnectResolveWithoutIPv4Entry)
{
    SOCKET s = 0;
    EXPECT_EQ(OruTcp_ConnectResolve(&s, "::1", 4489, 5000, nullptr), ORU_TCP_NO_ADDRESS);
    EXPECT_EQ(s, INVALID_SOCKET);
}

/* A resolution cancelled before it starts returns 0. */
TEST_F(Tcp, ConnectResolveCancelledResolution)
{
    HANDLE cancel = oru_event_create(TRUE, TRUE);
    SOCKET s = 0;
    EXPECT_EQ(OruTcp_ConnectResolve(&s, "localhost", 4489, 5000, cancel), 0);
    EXPECT_EQ(s, INVALID_SOCKET);
    oru_event_close(cancel);
}

/* A connected socket is blocking and carries the options. */
TEST_F(Tcp, ConnectedSocketHasOptions)
{
    Pair pair;
    ASSERT_TRUE(pair.Ok());
    EXPECT_EQ(fcntl(static_cast<int>(pair.client), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(IntOption(pair.client, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(IntOption(pair.client, IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(IntOption(pair.client, IPPROTO_TCP, TCP_KEEPIDLE), 5);
    EXPECT_EQ(IntOption(pair.client, SOL_TCP, TCP_KEEPCNT), 3);
    EXPECT_EQ(IntOption(pair.client, SOL_TCP, TCP_KEEPINTVL), 2);
    EXPECT_GE(IntOption(pair.client, SOL_SOCKET, SO_SNDBUF), 0x7FFFF);
}

/* With the listener's backlog full the connect never completes: -1 after
 * the time-out, and a cancel event set meanwhile gives 0 instead. */
TEST_F(Tcp, ConnectTimesOutOrIsCancelled)
{
    OruTestLoopback full(0);
    /* The first connection fills the accept queue of a backlog of 0. */
    SOCKET filler = _socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(full.Port()));
    ASSERT_EQ(OruTcp_Connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address), 5000,
                             nullptr),
              1);

    SOCKET waiting = _socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(OruTcp_Connect(waiting, reinterpret_cast<sockaddr*>(&address), sizeof(address), 200,
                             nullptr),
              -1);
    closesocket(waiting);

    HANDLE cancel = oru_event_create(TRUE, FALSE);
    std::thread canceller(
        [cancel]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            oru_event_set(cancel);
        });
    waiting = _socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(OruTcp_Connect(waiting, reinterpret_cast<sockaddr*>(&address), sizeof(address), 60000,
                             cancel),
              0);
    canceller.join();
    closesocket(waiting);
    closesocket(filler);
    oru_event_close(cancel);
}

/* Receives: bytes, nothing yet (0), and a closed peer (-1, never "no
 * data"). RecvAll gathers pieces or runs out of time. */
TEST_F(Tcp, ReceiveResults)
{
    Pair pair;
    ASSERT_TRUE(pair.Ok());
    HANDLE event = oru_event_create(TRUE, FALSE);
    ASSERT_EQ(OruSocket_WSAEventSelect(pair.server, event, FD_READ | FD_CLOSE), 0);
    char buffer[16] = {};
    EXPECT_EQ(OruTcp_Recv(pair.server, event, buffer, sizeof(buffer)), 0);
    EXPECT_EQ(OruTcp_RecvAll(pair.server, event, buffer, 4, 50), 0);

    std::thread writer(
        [&]
        {
            EXPECT_GT(OruTcp_SendAll(pair.client, nullptr, "ab", 2), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_GT(OruTcp_SendAll(pair.client, nullptr, "cdef", 4), 0);
        });
    EXPECT_EQ(OruTcp_RecvAll(pair.server, event, buffer, 5, 5000), 5);
    writer.join();
    EXPECT_EQ(std::string(buffer, 5), "abcde");
    EXPECT_EQ(OruTcp_Recv(pair.server, event, buffer, sizeof(buffer)), 1);

    _shutdown(pair.client, SD_SEND);
    ASSERT_EQ(oru_wait_single(event, 5000), 0u);
    EXPECT_EQ(OruTcp_Recv(pair.server, event, buffer, sizeof(buffer)), -1);
    EXPECT_EQ(OruSocket_WSAEventSelect(pair.server, event, 0), 0);
    oru_event_close(event);
}

/* Peeking 4 bytes of which 2 come first returns all 4 from the head of the
 * stream once the rest arrives; 0 when it never does; -1 when the peer
 * leaves first. */
TEST_F(Tcp, PeekAllWaitsForTheWholeLength)
{
    Pair pair;
    ASSERT_TRUE(pair.Ok());
    char buffer[4] = {};
    std::thread writer(
        [&]
        {
            EXPECT_GT(OruTcp_SendAll(pair.client, nullptr, "PR", 2), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            EXPECT_GT(OruTcp_SendAll(pair.client, nullptr, "I ", 2), 0);
        });
    EXPECT_EQ(OruTcp_PeekAll(pair.server, nullptr, buffer, 4, 5000), 4);
    writer.join();
    EXPECT_EQ(std::string(buffer, 4), "PRI ");
    EXPECT_EQ(OruTcp_RecvAll(pair.server, nullptr, buffer, 4, 1000), 4);

    EXPECT_GT(OruTcp_SendAll(pair.client, nullptr, "GE", 2), 0);
    EXPECT_EQ(OruTcp_PeekAll(pair.server, nullptr, buffer, 4, 50), 0);
    _shutdown(pair.client, SD_SEND);
    EXPECT_EQ(OruTcp_PeekAll(pair.server, nullptr, buffer, 4, 5000), -1);
}

/* The free-port probe finds a port, and gives the default when no socket
 * can be made. The probe binds to the any-address, so the test runs itself
 * again in a new user and network namespace (started with posix_spawn, as a
 * fresh process: a forked copy of this one cannot enter a user namespace
 * under ThreadSanitizer, whose runtime starts a thread in the child). */
TEST_F(Tcp, GetFreePort)
{
    constexpr const char* kInNamespace = "ORU_TEST_TCP_IN_NAMESPACE";
    if (!quor::test::InNetNamespace(kInNamespace))
    {
        if (!quor::test::NetNamespacesAvailable())
            GTEST_SKIP() << "unprivileged user and network namespaces are not available";
        const int status = quor::test::RunInNetNamespace(kInNamespace, "Tcp.GetFreePort");
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the namespace run failed; its output is above";
        return;
    }
    const int port = OruTcp_GetFreePort(4489);
    EXPECT_GT(port, 0);
    EXPECT_LE(port, 65535);
    /* No descriptor can be opened while the soft limit is 0. */
    struct rlimit limit = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    struct rlimit none = limit;
    none.rlim_cur = 0;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    const int fallback = OruTcp_GetFreePort(4489);
    setrlimit(RLIMIT_NOFILE, &limit);
    EXPECT_EQ(fallback, 4489);
}

/* The bio's events, reads, writes and socket: a reactor over flags 5 holds
 * the read event, flag 2 adds the second event, and bytes written by one
 * bio are read by the other. */
TEST_F(Tcp, BioReadWriteAndEvents)
{
    Pair pair;
    ASSERT_TRUE(pair.Ok());
    TcpBio client(pair.client);
    TcpBio server(pair.server);
    pair.client = pair.server = INVALID_SOCKET; /* the bios own them now */
    ASSERT_NE(client.bio, nullptr);
    EXPECT_EQ(OruTcp_GetBio(static_cast<OruTcp*>(OruBio_GetContext(client.bio))), client.bio);
    EXPECT_TRUE(OruBio_IsOwner(client.bio));

    OruBioReactor reactor;
    OruBioReactor_Init(&reactor);
    OruBio_Event(server.bio, &reactor, ORU_BIO_EVENT_DEFAULT);
    EXPECT_EQ(reactor.count, 1u);
    OruBio_Event(server.bio, &reactor, ORU_BIO_EVENT_SECOND);
    EXPECT_EQ(reactor.count, 2u);

    SOCKET attached = INVALID_SOCKET;
    OruBio_Call(server.bio, ORU_BIO_CTRL_GET_SOCKET, &attached, 0);
    EXPECT_NE(attached, INVALID_SOCKET);

    char buffer[8] = {};
    EXPECT_EQ(OruBio_Read(server.bio, buffer, sizeof(buffer), 0), 0);
    EXPECT_EQ(OruBio_Wait(server.bio, 0, ORU_BIO_EVENT_DEFAULT), ORU_BIO_WAIT_TIMEOUT);
    EXPECT_EQ(OruBio_Write(client.bio, "", 0, 0), 0);
    EXPECT_EQ(OruBio_Write(client.bio, "hello", 5, 0), 5);
    EXPECT_EQ(OruBio_Wait(server.bio, 5000, ORU_BIO_EVENT_DEFAULT), 0);
    EXPECT_EQ(OruBio_Peek(server.bio, buffer, 5, 1000), 5);
    EXPECT_EQ(OruBio_Read(server.bio, buffer, sizeof(buffer), 0), 5);
    EXPECT_EQ(std::string(buffer, 5), "hello");

    /* No receive buffer: the buffered operations fail. */
    EXPECT_EQ(OruBio_FillData(server.bio, 0), -1);
    EXPECT_EQ(OruBio_ViewData(server.bio, 1), nullptr);
    EXPECT_EQ(OruBio_SeekData(server.bio, 1), 0);
}

/* A write far larger than the socket buffers completes while a slow reader
 * drains the other end. */
TEST_F(Tcp, BioLargeWriteToSlowReader)
{
    Pair pair;
    ASSERT_TRUE(pair.Ok());
    TcpBio client(pair.client);
    pair.client = INVALID_SOCKET;
    std::vector<uint8_t> data(16 * 1024 * 1024);
    for (size_t i = 0; i < data.size(); i++)
        data[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> received;
    std::thread reader(
        [&]
        {
            std::vector<uint8_t> chunk(256 * 1024);
            for (int i = 0; i < 100000 && received.size() < data.size(); i++)
            {
                const int n =
                    OruTcp_RecvAll(pair.server, nullptr, chunk.data(),
                                   std::min(chunk.size(), data.size() - received.size()), 10000);
                if (n <= 0)
                    break;
                received.insert(received.end(), chunk.begin(), chunk.begin() + n);
                if (i < 8)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        });
    EXPECT_EQ(OruBio_Write(client.bio, data.data(), data.size(), 0), static_cast<int>(data.size()));
    reader.join();
    EXPECT_TRUE(received == data);
}

/* Writing after the peer has gone fails with -1 and raises no SIGPIPE. */
TEST_F(Tcp, BioWriteAfterPeerLeftFails)
{
    Pair pair;
    ASSERT_TRUE(pair.Ok());
    TcpBio client(pair.client);
    pair.client = INVALID_SOCKET;
    closesocket(pair.server);
    pair.server = INVALID_SOCKET;
    std::vector<uint8_t> data(64 * 1024, 'x');
    int result = 0;
    for (int i = 0; i < 100 && result >= 0; i++)
        result = OruBio_Write(client.bio, data.data(), data.size(), 0);
    EXPECT_EQ(result, -1);
}

/* Closing from another thread wakes the reader waiting on the chain; its
 * Read then fails, the socket reads as invalid, and the chain is freed
 * after the reader has let go. */
TEST_F(Tcp, BioCloseFromAnotherThreadWakesReader)
{
    Pair pair;
    ASSERT_TRUE(pair.Ok());
    TcpBio server(pair.server);
    pair.server = INVALID_SOCKET;
    std::atomic<int> waitResult{-2};
    std::atomic<int> readResult{-2};
    std::thread reader(
        [&]
        {
            waitResult = OruBio_Wait(server.bio, 60000, ORU_BIO_EVENT_DEFAULT);
            char byte;
            readResult = OruBio_Read(server.bio, &byte, 1, 0);
        });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(OruBio_Close(server.bio, 0), 1);
    reader.join();
    EXPECT_EQ(waitResult, 0);
    EXPECT_EQ(readResult, -1);
    SOCKET attached = 0;
    OruBio_Call(server.bio, ORU_BIO_CTRL_GET_SOCKET, &attached, 0);
    EXPECT_EQ(attached, INVALID_SOCKET);
    EXPECT_EQ(OruBio_Write(server.bio, "x", 1, 0), -1);
}

} // namespace tcp_test
