/*
 * Tests of the listeners and the accept queue: the sharing side's set on
 * 127.0.0.1 and on every interface address inside a network namespace the
 * test makes, listening errors named by address and reason, resolution by
 * name and URL, IPv6 addresses ("::" taking IPv4 clients too, which count
 * as their IPv4 address); accepting while a silent client waits
 * for its 5000 ms, classification results, the pending limit, an accept
 * error that leaves the listener usable, and Free with pending connections.
 */
#include "rtc/accept_queue.h"
#include "rtc/listener.h"

#include "rtc/name_resolver.h"
#include "rtc/net_test_support.h"
#include "rtc/tcp.h"
#include "tests/support/net_namespace.h"
#include "utils/event.h"
#include "tests/support/wait.h"
#include "utils/log_capture_test.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <winpr/winsock.h>
#include <sys/resource.h>

#include <gtest/gtest.h>

namespace
{

bool Logged(const OruLogCapture& capture, const std::string& text)
{
    const std::vector<std::string> texts = capture.Texts();
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

/* The one listener on 127.0.0.1 at a port of the system's choice. */
OruListener* OpenLoopback(uint32_t flags = 0)
{
    OruListener* listeners[ORU_LISTENER_MAX] = {};
    EXPECT_EQ(OruListener_OpenAll("127.0.0.1", 0, flags, listeners, ORU_LISTENER_MAX, nullptr), 1);
    return listeners[0];
}

/* Pops one classified acceptor, waiting on the queue's event while
 * accepting from the listener; false when none came in time. */
bool PopOne(OruAcceptQueue* queue, OruListener* listener, OruAcceptor** acceptor, int* result)
{
    for (int round = 0; round < 300; round++)
    {
        EXPECT_GE(OruAcceptQueue_Accept(queue, listener), 0);
        if (OruAcceptQueue_Pop(queue, acceptor, result) == 1)
            return true;
        HANDLE handles[2] = {OruAcceptQueue_GetEvent(queue), OruListener_GetEvent(listener)};
        oru_wait_multi(2, handles, FALSE, 100);
    }
    return false;
}

/* Accepts until pending reaches count or 15 s (grown by the slowdown) are
 * over. */
void AcceptUntilPending(OruAcceptQueue* queue, OruListener* listener, size_t count)
{
    const bool reached = quor::test::WaitUntil(
        [&]
        {
            if (OruAcceptQueue_GetPendingCount(queue) < count)
            {
                EXPECT_GE(OruAcceptQueue_Accept(queue, listener), 0);
                oru_wait_single(OruListener_GetEvent(listener), 50);
            }
            return OruAcceptQueue_GetPendingCount(queue) >= count;
        },
        15000);
    EXPECT_TRUE(reached) << "accepting until " << count
                         << " were pending: " << OruAcceptQueue_GetPendingCount(queue);
}

/* Accepts from listener until classifications start (their number) or
 * stop holds (0; stop is asked after each try that started none); -1 when
 * neither came within 5 s (grown by the slowdown). */
template <typename Stop> int AcceptUntil(OruAcceptQueue* queue, OruListener* listener, Stop stop)
{
    int started = -1;
    (void)quor::test::WaitUntil(
        [&]
        {
            const int accepted = OruAcceptQueue_Accept(queue, listener);
            if (accepted > 0)
                started = accepted;
            else if (stop())
                started = 0;
            else
                oru_wait_single(OruListener_GetEvent(listener), 50);
            return started >= 0;
        },
        5000);
    return started;
}

/* Refuses ZIB (-1), hands TLS over as 0 and everything else as 1. */
int ClassifyByHint(void* context, OruAcceptor* acceptor, HANDLE cancel)
{
    static_cast<std::atomic<int>*>(context)->fetch_add(1);
    EXPECT_NE(cancel, nullptr);
    switch (OruAcceptor_GetHint(acceptor))
    {
    case ORU_PROTO_HINT_ZIB:
        return -1;
    case ORU_PROTO_HINT_TLS:
        return 0;
    default:
        return 1;
    }
}

/* Classifies nothing: holds the connection until the queue is freed. */
int HoldUntilCancel(void*, OruAcceptor*, HANDLE cancel)
{
    (void)oru_wait_single(cancel, ORU_WAIT_INFINITE);
    return -1;
}

/* A connection to port (from source, see OruTestConnect) that sends the
 * first bytes of an HTTP request at once: with HoldUntilCancel it holds its
 * pending place until the queue is freed, however long the test takes to
 * open the others, instead of giving it up when its protocol hint times
 * out. */
int ConnectWithHint(int port, uint32_t source = 0)
{
    const int client = OruTestConnect(port, source);
    EXPECT_TRUE(client >= 0 && OruTestWrite(client, "GET ")) << "a connection from " << source;
    return client;
}

class OruListenerTest : public OruTestNetworkSuite
{
};

} // namespace

/* On 127.0.0.1: one listener with its id, address, bound port and flags;
 * its event is set once a connection waits. */
TEST_F(OruListenerTest, OpenAllOnLoopback)
{
    OruListener* listener = OpenLoopback(1);
    ASSERT_NE(listener, nullptr);
    EXPECT_EQ(strlen(OruListener_GetId(listener)), 36u);
    EXPECT_STREQ(OruListener_GetAddress(listener), "127.0.0.1");
    EXPECT_GT(OruListener_GetPort(listener), 0);
    EXPECT_EQ(OruListener_GetFlags(listener), 1u);
    EXPECT_NE(OruListener_GetSocket(listener), INVALID_SOCKET);
    EXPECT_EQ(oru_wait_single(OruListener_GetEvent(listener), 0), ORU_WAIT_TIMEOUT);
    const int client = OruTestConnect(OruListener_GetPort(listener));
    ASSERT_GE(client, 0);
    EXPECT_EQ(oru_wait_single(OruListener_GetEvent(listener), kOruTestPatience), 0u);
    const SOCKET accepted = OruTcp_Accept(OruListener_GetSocket(listener), nullptr, nullptr);
    EXPECT_NE(accepted, INVALID_SOCKET);
    close(static_cast<int>(accepted));
    close(client);
    OruListener_Free(listener);
}

/* Names resolve to their IPv4 addresses; an IPv6 address (where the
 * machine has IPv6 loopback) is listened on as it is; a name that does
 * not resolve gets the warning with the address and port. */
TEST_F(OruListenerTest, OpenAllAddressTable)
{
    const bool ipv6 = OruTestHasIpv6Loopback();
    const struct
    {
        const char* host;
        int count;
        const char* address; /* of the listener, when there is one */
        const char* logged;  /* how the info line names it, before the port */
        bool needsIpv6;
    } cases[] = {{"::1", 1, "::1", "[::1]", true},
                 {"localhost", 1, "localhost", "localhost", false},
                 {"127.0.0.1", 1, "127.0.0.1", "127.0.0.1", false},
                 {"no-such-host.invalid", 0, nullptr, nullptr, false}};
    for (const auto& c : cases)
    {
        if (c.needsIpv6 && !ipv6)
            continue;
        OruLogCapture capture;
        const int port = OruTcp_GetFreePort(0);
        OruListener* listeners[4] = {};
        OruListenFailure failure;
        EXPECT_EQ(OruListener_OpenAll(c.host, port, 0, listeners, 4, &failure), c.count) << c.host;
        if (c.count == 0)
        {
            const std::string joined = std::string(c.host) + ":" + std::to_string(port);
            EXPECT_TRUE(Logged(capture, "getaddrinfo(" + joined + ") failure")) << c.host;
            EXPECT_EQ(failure.address, joined);
            EXPECT_STREQ(failure.reason, "the address does not resolve");
        }
        else
        {
            EXPECT_STREQ(OruListener_GetAddress(listeners[0]), c.address);
            EXPECT_EQ(OruListener_GetPort(listeners[0]), port);
            EXPECT_STREQ(failure.address, "") << c.host;
            /* Where it listens, at the level a log set to INFO shows. */
            const std::string line =
                std::string("Listening on ") + c.logged + ":" + std::to_string(port) + "/TCP";
            const std::vector<std::string> info = capture.TextsAtLeast(WLOG_INFO);
            EXPECT_NE(std::find(info.begin(), info.end(), line), info.end()) << line;
        }
        for (OruListener* listener : listeners)
            OruListener_Free(listener);
    }
}

/* An address that cannot be listened on is named with its port (IPv6 in
 * brackets) and the system's reason, in the log and in the failure. */
TEST_F(OruListenerTest, ListenFailureNamesAddressAndReason)
{
    const bool ipv6 = OruTestHasIpv6Loopback();
    OruListener* taken[2] = {};
    ASSERT_EQ(OruListener_OpenAll("127.0.0.1", 0, 0, taken, 1, nullptr), 1);
    if (ipv6)
    {
        ASSERT_EQ(OruListener_OpenAll("::1", 0, 0, taken + 1, 1, nullptr), 1);
    }
    const int port4 = OruListener_GetPort(taken[0]);
    const int port6 = OruListener_GetPort(taken[1]);
    const struct
    {
        const char* host;
        int port;
        std::string address;
        const char* reason;
        bool needsIpv6;
    } cases[] = {
        {"127.0.0.1", port4, "127.0.0.1:" + std::to_string(port4), "Address already in use", false},
        {"::1", port6, "[::1]:" + std::to_string(port6), "Address already in use", true},
        /* A documentation address: not this machine's. */
        {"192.0.2.1", port4, "192.0.2.1:" + std::to_string(port4),
         "Cannot assign requested address", false},
        {"2001:db8::1", port4, "[2001:db8::1]:" + std::to_string(port4),
         "Cannot assign requested address", true},
    };
    for (const auto& c : cases)
    {
        if (c.needsIpv6 && !ipv6)
            continue;
        OruLogCapture capture;
        OruListener* listeners[1] = {};
        OruListenFailure failure;
        EXPECT_EQ(OruListener_OpenAll(c.host, c.port, 0, listeners, 1, &failure), 0) << c.host;
        EXPECT_EQ(failure.address, c.address);
        EXPECT_STREQ(failure.reason, c.reason) << c.host;
        EXPECT_TRUE(Logged(capture, "cannot listen on " + c.address + ": " + c.reason)) << c.host;
    }
    OruListener_Free(taken[0]);
    OruListener_Free(taken[1]);
}

/* A port that stays taken while the opening is tried again and again: the
 * warning once, then a summary at most once a period with the tries
 * counted, and one line when the port is free; a new failure afterwards is
 * written in full again. */
TEST_F(OruListenerTest, RepeatedFailureIsSummedUp)
{
    constexpr uint32_t kPeriod = 1000;
    OruListener_SetRepeatPeriod(kPeriod);
    OruListener* taken = OpenLoopback();
    ASSERT_NE(taken, nullptr);
    const int port = OruListener_GetPort(taken);
    const std::string address = "127.0.0.1:" + std::to_string(port);
    const std::string reason = strerror(EADDRINUSE);
    const auto count = [](const std::vector<std::string>& texts, const std::string& start)
    {
        return std::count_if(texts.begin(), texts.end(),
                             [&](const std::string& text) { return text.rfind(start, 0) == 0; });
    };
    const std::string first = "cannot listen on " + address + ": " + reason;
    const std::string still = "still cannot listen on " + address + ": " + reason + " (";
    const std::string cleared = address + " can be listened on again, after ";
    uint64_t tries = 0;
    const auto tryOpen = [&]
    {
        OruListener* listeners[1] = {};
        tries++;
        return OruListener_OpenAll("127.0.0.1", port, 0, listeners, 1, nullptr);
    };
    {
        OruLogCapture capture;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(tryOpen(), 0);
        EXPECT_EQ(count(capture.Texts(), first), 1);
        if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(kPeriod))
        {
            EXPECT_EQ(count(capture.Texts(), still), 0);
        }
        /* Tried on until the period has passed: one summary. */
        uint64_t triesAtSummary = 0;
        EXPECT_TRUE(quor::test::WaitUntil(
            [&]
            {
                EXPECT_EQ(tryOpen(), 0);
                if (count(capture.Texts(), still) == 0)
                    return false;
                triesAtSummary = tries;
                return true;
            },
            10 * kPeriod));
        const std::vector<std::string> texts = capture.Texts();
        EXPECT_EQ(count(texts, first), 1);
        ASSERT_EQ(count(texts, still), 1);
        const std::string summary =
            *std::find_if(texts.begin(), texts.end(),
                          [&](const std::string& text) { return text.rfind(still, 0) == 0; });
        EXPECT_EQ(summary.substr(still.size(), summary.find(' ', still.size()) - still.size()),
                  std::to_string(triesAtSummary))
            << summary;
    }
    OruListener_Free(taken);
    {
        OruLogCapture capture;
        OruListener* listeners[1] = {};
        ASSERT_EQ(OruListener_OpenAll("127.0.0.1", port, 0, listeners, 1, nullptr), 1);
        const std::vector<std::string> texts = capture.Texts();
        ASSERT_EQ(count(texts, cleared), 1);
        EXPECT_EQ(count(texts, cleared + std::to_string(tries) + " failed tries in "), 1);
        EXPECT_EQ(count(texts, "Listening on " + address + "/TCP"), 1);
        EXPECT_EQ(count(texts, "cannot listen"), 0);
        taken = listeners[0];
    }
    {
        OruLogCapture capture;
        EXPECT_EQ(tryOpen(), 0);
        EXPECT_EQ(count(capture.Texts(), first), 1);
    }
    OruListener_Free(taken);
    OruListener_SetRepeatPeriod(0);
}

/* "::" is every address of both families: one listener that IPv6 and IPv4
 * clients reach, the IPv4 ones named by their IPv4 address. */
TEST_F(OruListenerTest, AnyIpv6AddressTakesBothFamilies)
{
    if (!OruTestHasIpv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    OruListener* listeners[2] = {};
    ASSERT_EQ(OruListener_OpenAll("::", 0, 0, listeners, 2, nullptr), 1);
    const int port = OruListener_GetPort(listeners[0]);
    EXPECT_STREQ(OruListener_GetAddress(listeners[0]), "::");
    const struct
    {
        int client;
        const char* peer;
    } cases[] = {{OruTestConnect6("::1", port), "::1"},
                 {OruTestConnect(port), "127.0.0.1"},
                 {OruTestConnect6("::ffff:127.0.0.1", port), "127.0.0.1"}};
    for (const auto& c : cases)
    {
        ASSERT_GE(c.client, 0) << c.peer;
        SOCKET accepted = INVALID_SOCKET;
        for (int round = 0; round < 200 && accepted == INVALID_SOCKET; round++)
        {
            accepted = OruTcp_Accept(OruListener_GetSocket(listeners[0]), nullptr, nullptr);
            if (accepted == INVALID_SOCKET)
                oru_wait_single(OruListener_GetEvent(listeners[0]), 50);
        }
        ASSERT_NE(accepted, INVALID_SOCKET) << c.peer;
        char text[INET6_ADDRSTRLEN] = {};
        EXPECT_TRUE(OruSocket_PeerText(accepted, text, sizeof(text)));
        EXPECT_STREQ(text, c.peer);
        close(static_cast<int>(accepted));
        close(c.client);
    }
    OruListener_Free(listeners[0]);
}

/* A port held by another listener cannot be bound: Listen fails and
 * leaves no socket or event; a NULL address fails too. */
TEST_F(OruListenerTest, ListenFailure)
{
    OruListener* first = OpenLoopback();
    ASSERT_NE(first, nullptr);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(OruListener_GetPort(first)));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    OruListener* second = OruListener_New(0);
    EXPECT_NE(OruListener_Listen(second, reinterpret_cast<sockaddr*>(&address), sizeof(address)),
              0);
    EXPECT_EQ(OruListener_GetSocket(second), INVALID_SOCKET);
    EXPECT_EQ(OruListener_GetEvent(second), nullptr);
    EXPECT_EQ(OruListener_Listen(second, nullptr, 0), -1);
    OruListener_Free(second);
    OruListener_Free(first);
}

/* ListenTo, ListenUrl and TcpCreate: resolution, IPv4 first, records. */
TEST_F(OruListenerTest, ListenByNameUrlAndEntry)
{
    OruListener* listener = OruListener_New(0);
    EXPECT_EQ(OruListener_ListenTo(listener, "127.0.0.1", 0), 0);
    EXPECT_STREQ(OruListener_GetAddress(listener), "127.0.0.1");
    EXPECT_EQ(OruListener_ListenTo(listener, "no-such-host.invalid", 1), ORU_TCP_NO_ADDRESS);
    const std::string url = "tcp://127.0.0.1:" + std::to_string(OruTcp_GetFreePort(0));
    EXPECT_EQ(OruListener_ListenUrl(listener, url.c_str()), 0);
    EXPECT_EQ(OruListener_ListenUrl(listener, "127.0.0.1:0"), -1); /* no port 0 in URLs */
    EXPECT_EQ(OruListener_ListenUrl(listener, nullptr), -1);
    OruListener_Free(listener);

    /* A host with only an IPv6 address is listened on over IPv6, where the
     * machine has IPv6 loopback. */
    if (OruTestHasIpv6Loopback())
    {
        listener = OruListener_New(0);
        EXPECT_EQ(OruListener_ListenTo(listener, "::1", 0), 0);
        OruListener_Free(listener);
    }

    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* list = nullptr;
    ASSERT_EQ(getaddrinfo("127.0.0.1", "0", &hints, &list), 0);
    listener = OruListener_TcpCreate(list);
    EXPECT_NE(listener, nullptr);
    EXPECT_EQ(OruListener_GetAddress(listener), nullptr);
    EXPECT_EQ(OruListener_GetPort(listener), 0);
    OruListener_Free(listener);
    freeaddrinfo(list);

    listener = OruListener_New(0);
    OruListener_Set(listener, "10.0.0.1", 4489);
    EXPECT_STREQ(OruListener_GetAddress(listener), "10.0.0.1");
    OruListener_Set(listener, nullptr, 4490);
    EXPECT_STREQ(OruListener_GetAddress(listener), "10.0.0.1");
    EXPECT_EQ(OruListener_GetPort(listener), 4490);
    OruListener_Free(listener);
}

/* Without SourceHost every IPv4 interface address that is up and not local
 * gets a listener: none (with the warning) while only loopback is up, one
 * once a virtual Ethernet interface has an address. The test runs itself
 * again in a new user and network namespace (started with posix_spawn, as a
 * fresh process: a forked copy of this one cannot enter a user namespace
 * under ThreadSanitizer, whose runtime starts a thread in the child). */
TEST_F(OruListenerTest, OpenAllOnEveryInterface)
{
    constexpr const char* kInNamespace = "ORU_TEST_LISTENER_IN_NAMESPACE";
    if (!quor::test::InNetNamespace(kInNamespace))
    {
        if (!quor::test::NetNamespacesAvailable())
            GTEST_SKIP() << "unprivileged user and network namespaces are not available";
        const int status =
            quor::test::RunInNetNamespace(kInNamespace, "OruListenerTest.OpenAllOnEveryInterface");
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the namespace run failed; its output is above";
        return;
    }
    OruListener* listeners[ORU_LISTENER_MAX] = {};
    {
        OruLogCapture capture;
        EXPECT_EQ(OruListener_OpenAll(nullptr, 0, 0, listeners, ORU_LISTENER_MAX, nullptr), 0);
        EXPECT_TRUE(Logged(capture, "failed to create TCP listeners"));
    }
    ASSERT_EQ(system("PATH=\"$PATH:/usr/sbin:/sbin\"; ip link add v0 type veth peer name v1 && "
                     "ip addr add 10.211.0.1/24 dev v0 && ip link set v1 up && ip link set v0 up"),
              0);
    ASSERT_EQ(OruListener_OpenAll(nullptr, 0, 0, listeners, ORU_LISTENER_MAX, nullptr), 1);
    EXPECT_STREQ(OruListener_GetAddress(listeners[0]), "10.211.0.1");
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(OruListener_GetPort(listeners[0])));
    inet_pton(AF_INET, "10.211.0.1", &address.sin_addr);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    close(fd);
    OruListener_Free(listeners[0]);
}

/* A client that sends nothing does not hold up the others: an HTTP client
 * that comes after it is classified and handed over, and the silent one is
 * dropped once its 5000 ms are over; its thread counts until it is joined. */
TEST_F(OruListenerTest, SilentClientDoesNotBlockOthers)
{
    OruListener* listener = OpenLoopback(5);
    OruAcceptQueue* queue = OruAcceptQueue_New(nullptr, nullptr);
    ASSERT_NE(queue, nullptr);
    const int silent = OruTestConnect(OruListener_GetPort(listener));
    AcceptUntilPending(queue, listener, 1);
    ASSERT_EQ(OruAcceptQueue_GetPendingCount(queue), 1u);
    EXPECT_EQ(OruAcceptQueue_GetThreadCount(queue), 1u);
    const int talker = OruTestConnect(OruListener_GetPort(listener));
    ASSERT_TRUE(OruTestWrite(talker, "GET / HTTP/1.1\r\n"));
    OruAcceptor* acceptor = nullptr;
    int result = 0;
    ASSERT_TRUE(PopOne(queue, listener, &acceptor, &result));
    EXPECT_EQ(result, 1);
    EXPECT_EQ(OruAcceptor_GetHint(acceptor), ORU_PROTO_HINT_HTTP);
    OruAcceptor_Free(acceptor);
    EXPECT_TRUE(OruTestSeesClose(silent));
    EXPECT_EQ(OruAcceptQueue_Pop(queue, &acceptor, &result), 0);
    EXPECT_EQ(OruAcceptQueue_GetPendingCount(queue), 0u);
    EXPECT_EQ(OruAcceptQueue_GetThreadCount(queue), 0u);
    close(silent);
    close(talker);
    OruAcceptQueue_Free(queue);
    OruListener_Free(listener);
}

/* The classification's result decides: a negative one drops the
 * connection, 0 and above hand the acceptor over with the result. */
TEST_F(OruListenerTest, ClassificationResults)
{
    const struct
    {
        std::string bytes;
        int result; /* -1: dropped */
        OruProtoHint hint;
    } cases[] = {
        {std::string("ZIB\0", 4), -1, ORU_PROTO_HINT_ZIB},
        {std::string("\x16\x03\x01\x00", 4), 0, ORU_PROTO_HINT_TLS},
        {"POST /", 1, ORU_PROTO_HINT_HTTP},
    };
    std::atomic<int> calls{0};
    OruListener* listener = OpenLoopback(3);
    OruAcceptQueue* queue = OruAcceptQueue_New(&ClassifyByHint, &calls);
    for (const auto& c : cases)
    {
        const int client = OruTestConnect(OruListener_GetPort(listener));
        ASSERT_TRUE(OruTestWrite(client, c.bytes));
        if (c.result < 0)
        {
            int started = 0;
            for (int round = 0; round < 200 && started == 0; round++)
            {
                started = OruAcceptQueue_Accept(queue, listener);
                oru_wait_single(OruListener_GetEvent(listener), 50);
            }
            EXPECT_EQ(started, 1);
            EXPECT_TRUE(OruTestSeesClose(client));
        }
        else
        {
            OruAcceptor* acceptor = nullptr;
            int result = -5;
            ASSERT_TRUE(PopOne(queue, listener, &acceptor, &result));
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(OruAcceptor_GetHint(acceptor), c.hint);
            ASSERT_EQ(OruBio_Write(OruAcceptor_GetBio(acceptor), "ok", 2, 0), 2);
            EXPECT_EQ(OruTestRead(client, 2), "ok");
            OruAcceptor_Free(acceptor);
        }
        close(client);
    }
    EXPECT_EQ(calls.load(), 3);
    OruAcceptQueue_Free(queue);
    OruListener_Free(listener);
}

/* One peer is one address over either family: connections from
 * ::ffff:127.0.0.1 to a "::" listener and from 127.0.0.1 to an IPv4
 * listener share 127.0.0.1's pending places, so the next from either is
 * closed at once, while 127.0.0.2 still gets a place. The places are held
 * until Free (HoldUntilCancel). */
TEST_F(OruListenerTest, MappedAddressSharesItsIpv4Places)
{
    if (!OruTestHasIpv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    OruListener* v4 = OpenLoopback();
    OruListener* any[1] = {};
    ASSERT_EQ(OruListener_OpenAll("::", 0, 0, any, 1, nullptr), 1);
    OruListener* v6 = any[0];
    OruAcceptQueue* queue = OruAcceptQueue_New(HoldUntilCancel, nullptr);
    constexpr size_t kShare = ORU_ACCEPT_QUEUE_MAX_PER_SOURCE;
    std::vector<int> clients;
    for (size_t i = 0; i < kShare; i++)
    {
        clients.push_back(i % 2 ? OruTestConnect(OruListener_GetPort(v4))
                                : OruTestConnect6("::ffff:127.0.0.1", OruListener_GetPort(v6)));
        EXPECT_TRUE(OruTestWrite(clients.back(), "GET ")) << i;
    }
    for (int round = 0; round < 300 && OruAcceptQueue_GetPendingCount(queue) < kShare; round++)
    {
        EXPECT_GE(OruAcceptQueue_Accept(queue, v4), 0);
        EXPECT_GE(OruAcceptQueue_Accept(queue, v6), 0);
        HANDLE handles[2] = {OruListener_GetEvent(v4), OruListener_GetEvent(v6)};
        oru_wait_multi(2, handles, FALSE, 50);
    }
    ASSERT_EQ(OruAcceptQueue_GetPendingCount(queue), kShare);
    /* One at a time: Accept takes every connection waiting on a listener. */
    const struct
    {
        const char* from;
        OruListener* listener;
        uint32_t source; /* of an IPv4 connection; 0: over IPv6 */
        bool refused;
    } cases[] = {
        {"::ffff:127.0.0.1", v6, 0, true},
        {"127.0.0.1", v4, 0x7F000001u, true},
        {"127.0.0.2", v4, 0x7F000002u, false},
    };
    for (const auto& c : cases)
    {
        const int port = OruListener_GetPort(c.listener);
        const int client =
            c.source ? OruTestConnect(port, c.source) : OruTestConnect6("::ffff:127.0.0.1", port);
        ASSERT_GE(client, 0) << c.from;
        clients.push_back(client);
        if (!c.refused)
        {
            EXPECT_TRUE(OruTestWrite(client, "GET ")) << c.from;
        }
        const int started =
            AcceptUntil(queue, c.listener, [&] { return c.refused && OruTestSeesClose(client); });
        EXPECT_EQ(started, c.refused ? 0 : 1) << c.from;
        if (c.refused)
        {
            EXPECT_TRUE(OruTestSeesClose(client)) << c.from;
        }
    }
    EXPECT_EQ(OruAcceptQueue_GetPendingCount(queue), kShare + 1);
    OruAcceptQueue_Free(queue);
    for (int client : clients)
        close(client);
    OruListener_Free(v6);
    OruListener_Free(v4);
}

/* Beyond its share of pending classifications, a source address's new
 * connection is closed at once. When the queue is full, an address that
 * holds fewer takes the oldest place of an address that holds the most
 * (that connection is shut down), until it would hold as many; its next is
 * closed, with a warning. Free stops the pending classifications and
 * returns. The classifications hold their places until then
 * (HoldUntilCancel): the queue stays full however long the machine takes
 * to start them all. */
TEST_F(OruListenerTest, PendingLimitFairPlacesAndFree)
{
    OruLogCapture capture;
    OruListener* listener = OpenLoopback();
    OruAcceptQueue* queue = OruAcceptQueue_New(HoldUntilCancel, nullptr);
    constexpr int kShare = ORU_ACCEPT_QUEUE_MAX_PER_SOURCE;
    std::vector<int> clients;
    /* Each address takes its share: 127.0.0.2, 127.0.0.3 ... (accepted as
     * they come: more than the listener's backlog). */
    for (int i = 0; i < ORU_ACCEPT_QUEUE_MAX_PENDING; i++)
    {
        clients.push_back(ConnectWithHint(OruListener_GetPort(listener), 0x7F000002u + i / kShare));
        EXPECT_GE(OruAcceptQueue_Accept(queue, listener), 0);
    }
    AcceptUntilPending(queue, listener, ORU_ACCEPT_QUEUE_MAX_PENDING);
    ASSERT_EQ(OruAcceptQueue_GetPendingCount(queue), size_t{ORU_ACCEPT_QUEUE_MAX_PENDING});
    const int over = OruTestConnect(OruListener_GetPort(listener), 0x7F000002u);
    EXPECT_EQ(AcceptUntil(queue, listener, [&] { return OruTestSeesClose(over); }), 0);
    close(over);
    /* 127.0.0.1 takes one place from each of the addresses holding the
     * most, oldest first, until it holds one less than the last of them. */
    std::vector<int> taking;
    for (int i = 0; i < kShare - 1; i++)
    {
        SCOPED_TRACE(i);
        taking.push_back(ConnectWithHint(OruListener_GetPort(listener)));
        EXPECT_EQ(AcceptUntil(queue, listener, [] { return false; }), 1);
        EXPECT_TRUE(OruTestSeesClose(clients[static_cast<size_t>(i * kShare)]));
        EXPECT_EQ(OruAcceptQueue_GetPendingCount(queue), size_t{ORU_ACCEPT_QUEUE_MAX_PENDING});
    }
    const int extra = OruTestConnect(OruListener_GetPort(listener));
    const std::string warning = "too many pending connections, dropping 127.0.0.1 (";
    auto warned = [&]
    {
        for (const std::string& text : capture.Texts())
        {
            if (text.rfind(warning, 0) == 0)
                return true;
        }
        return false;
    };
    EXPECT_EQ(AcceptUntil(queue, listener, warned), 0);
    EXPECT_TRUE(OruTestSeesClose(extra));
    EXPECT_TRUE(warned());
    OruAcceptQueue_Free(queue);
    for (int client : clients)
    {
        EXPECT_TRUE(OruTestSeesClose(client));
        close(client);
    }
    for (int client : taking)
    {
        EXPECT_TRUE(OruTestSeesClose(client));
        close(client);
    }
    close(extra);
    OruListener_Free(listener);
}

/* Every address holds one place of a full queue, so fairness frees none: a
 * further connection from an address that holds one is closed, while one
 * from an address that holds none takes the oldest place (its connection
 * is shut down) once that has been classified for the stale limit. The
 * classifications here never end by themselves. */
TEST_F(OruListenerTest, NewAddressTakesTheOldestStalePlace)
{
    OruListener* listener = OpenLoopback();
    const int port = OruListener_GetPort(listener);
    OruAcceptQueue* queue = OruAcceptQueue_New(HoldUntilCancel, nullptr);
    std::vector<int> clients;
    for (int i = 0; i < ORU_ACCEPT_QUEUE_MAX_PENDING; i++)
    {
        /* 127.0.1.0 on, one each, each sending a hint at once. */
        clients.push_back(ConnectWithHint(port, 0x7F000100u + static_cast<uint32_t>(i)));
        EXPECT_GE(OruAcceptQueue_Accept(queue, listener), 0);
    }
    AcceptUntilPending(queue, listener, ORU_ACCEPT_QUEUE_MAX_PENDING);
    ASSERT_EQ(OruAcceptQueue_GetPendingCount(queue), size_t{ORU_ACCEPT_QUEUE_MAX_PENDING});
    /* Accepts one connection waiting: 1 once it got a place, 0 once the
     * queue closed it. */
    auto admit = [&](int client)
    {
        for (int round = 0; round < 400; round++)
        {
            if (OruAcceptQueue_Accept(queue, listener) == 1)
                return 1;
            struct pollfd p = {client, POLLIN, 0};
            if (poll(&p, 1, 0) == 1 && OruTestSeesClose(client))
                return 0;
            oru_wait_single(OruListener_GetEvent(listener), 50);
        }
        return -1;
    };
    const int second = OruTestConnect(port, 0x7F000101u);
    EXPECT_EQ(admit(second), 0);
    /* Closed while the places are fresh: connecting again until one is
     * stale. */
    int newcomer = -1;
    int admitted = 0;
    for (int tries = 0; tries < 200 && admitted != 1; tries++)
    {
        if (newcomer >= 0)
            close(newcomer);
        newcomer = OruTestConnect(port);
        admitted = admit(newcomer);
        if (admitted == 0)
            usleep(100 * 1000);
    }
    EXPECT_EQ(admitted, 1);
    EXPECT_TRUE(OruTestSeesClose(clients[0]));
    EXPECT_EQ(OruAcceptQueue_GetPendingCount(queue), size_t{ORU_ACCEPT_QUEUE_MAX_PENDING});
    OruAcceptQueue_Free(queue);
    for (int client : clients)
        close(client);
    close(second);
    close(newcomer);
    OruListener_Free(listener);
}

/* An accept that fails (no descriptor left) is logged and ends the call;
 * the listener then accepts as before. */
TEST_F(OruListenerTest, AcceptErrorLeavesListenerUsable)
{
    OruLogCapture capture;
    OruListener* listener = OpenLoopback();
    OruAcceptQueue* queue = OruAcceptQueue_New(nullptr, nullptr);
    const int client = OruTestConnect(OruListener_GetPort(listener));
    ASSERT_TRUE(OruTestWrite(client, "GET / HTTP/1.1\r\n"));
    ASSERT_EQ(oru_wait_single(OruListener_GetEvent(listener), kOruTestPatience), 0u);
    struct rlimit saved = {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    /* Fill every descriptor below a low limit. */
    std::vector<int> fillers;
    struct rlimit low = saved;
    low.rlim_cur = 0;
    for (int fd = dup(0); fd >= 0 && fillers.size() < 4096; fd = dup(0))
    {
        fillers.push_back(fd);
        if (low.rlim_cur == 0 && fillers.size() == 8)
        {
            low.rlim_cur = static_cast<rlim_t>(fd + 1);
            ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
        }
    }
    EXPECT_EQ(OruAcceptQueue_Accept(queue, listener), 0);
    for (int fd : fillers)
        close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_TRUE(Logged(capture, "accept failure: " + std::to_string(WSAEMFILE)));
    OruAcceptor* acceptor = nullptr;
    int result = 0;
    ASSERT_TRUE(PopOne(queue, listener, &acceptor, &result));
    EXPECT_EQ(OruAcceptor_GetHint(acceptor), ORU_PROTO_HINT_HTTP);
    OruAcceptor_Free(acceptor);
    close(client);
    OruAcceptQueue_Free(queue);
    OruListener_Free(listener);
}
