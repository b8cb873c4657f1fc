/*
 * Tests of the name resolver. On the host: the time-out budget, system
 * lookups of "localhost" and of a dotted address, the resolver's reference
 * count, a cancelled call and the no-multicast switch. The multicast DNS and
 * LLMNR paths and a parked system lookup run only inside a user, network
 * and mount namespace that the test makes with unshare -rnm: the
 * NameResolverInNamespace tests are skipped unless
 * ORU_TEST_IN_NETNS is set, and NameResolverNamespace.MulticastPaths runs
 * this executable again with that filter inside a fresh namespace, against
 * the responder of tests/peers/multicast_responder.py.
 */
#include "rtc/name_resolver.h"

#include "utils/env.h"
#include "utils/event.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern char** environ;

namespace
{

constexpr char kInNamespaceEnv[] = "ORU_TEST_IN_NETNS";

/* Dotted IPv4 address and host-order port of every IPv4 entry. */
std::vector<std::pair<std::string, int>> IPv4Entries(const struct addrinfo* list)
{
    std::vector<std::pair<std::string, int>> entries;
    for (; list; list = list->ai_next)
    {
        if (list->ai_family != AF_INET || !list->ai_addr)
            continue;
        const auto* address = reinterpret_cast<const sockaddr_in*>(list->ai_addr);
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &address->sin_addr, text, sizeof(text));
        entries.emplace_back(text, ntohs(address->sin_port));
    }
    return entries;
}

/* Sets or removes an environment variable for one scope. */
class ScopedEnv
{
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        char* old = OruEnv_GetString(name);
        had_ = old != nullptr;
        if (old)
            old_ = old;
        free(old);
        EXPECT_TRUE(OruEnv_Set(name, value));
    }
    ~ScopedEnv() { EXPECT_TRUE(OruEnv_Set(name_, had_ ? old_.c_str() : nullptr)); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    bool had_ = false;
    std::string old_;
};

/* Holds a resolver reference for each test, as network start-up does. */
class NameResolverTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(nullptr, OruNameResolver_Get()); }
    void TearDown() override { OruNameResolver_Release(); }
};

/* 0 gives the default budget; anything above the maximum, negative values
 * taken as unsigned included, gives the maximum. */
TEST(NameResolverBudget, Table)
{
    const struct
    {
        int32_t timeout;
        uint32_t budget;
    } cases[] = {
        {0, 10000},     {1, 1},         {5000, 5000}, {30000, 30000},
        {30001, 30000}, {45000, 30000}, {-1, 30000},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.budget, OruNameResolver_Timeout(c.timeout)) << c.timeout;
}

/* The system resolver finds localhost, with the service's port. */
TEST_F(NameResolverTest, SystemResolvesLocalhost)
{
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    struct addrinfo* list = reinterpret_cast<struct addrinfo*>(1);
    ASSERT_EQ(1, OruGetAddrInfo("localhost", "4489", &hints, &list, 5000, nullptr));
    const auto entries = IPv4Entries(list);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ("127.0.0.1", entries[0].first);
    EXPECT_EQ(4489, entries[0].second);
    EXPECT_EQ(SOCK_STREAM, list->ai_socktype);
    OruFreeAddrInfo(list);
}

/* A dotted address is resolved at once, without the resolver and whatever
 * methods are asked for. */
TEST(NameResolverAddress, DottedAddressNeedsNoThreads)
{
    struct addrinfo* list = nullptr;
    ASSERT_EQ(1, OruGetAddrInfoEx("127.0.0.1", "80", nullptr, &list, 0, nullptr,
                                  ORU_RESOLVER_MDNS | ORU_RESOLVER_LLMNR));
    const auto entries = IPv4Entries(list);
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ("127.0.0.1", entries[0].first);
    EXPECT_EQ(80, entries[0].second);
    OruFreeAddrInfo(list);

    /* A name, by contrast, needs the resolver. */
    list = reinterpret_cast<struct addrinfo*>(1);
    EXPECT_EQ(-1, OruGetAddrInfo("localhost", nullptr, nullptr, &list, 0, nullptr));
    EXPECT_EQ(nullptr, list);
}

/* Get counts references to one resolver; Release never counts below 0. */
TEST(NameResolverLifetime, ReferenceCount)
{
    OruNameResolver* first = OruNameResolver_Get();
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, OruNameResolver_Get());
    OruNameResolver_Release();
    struct addrinfo* list = nullptr;
    EXPECT_EQ(1, OruGetAddrInfo("localhost", nullptr, nullptr, &list, 0, nullptr));
    OruFreeAddrInfo(list);
    OruNameResolver_Release();
    OruNameResolver_Release();
    EXPECT_EQ(-1, OruGetAddrInfo("localhost", nullptr, nullptr, &list, 0, nullptr));
}

/* A cancel event set before the call ends it with 0 and no entries; a
 * system lookup still running is parked and waited for at release. */
TEST_F(NameResolverTest, CancelledCallReturnsZero)
{
    HANDLE cancel = oru_event_create(TRUE, TRUE);
    ASSERT_NE(nullptr, cancel);
    ScopedEnv noMulticast(ORU_RESOLVER_NO_MULTICAST_ENV, "1");
    struct addrinfo* list = reinterpret_cast<struct addrinfo*>(1);
    EXPECT_EQ(0, OruGetAddrInfoDns("localhost", nullptr, nullptr, &list, 0, cancel));
    EXPECT_EQ(nullptr, list);
    oru_event_close(cancel);
}

/* With the switch set, a call that asks only the multicast methods has
 * nothing to ask and fails at once. */
TEST_F(NameResolverTest, NoMulticastSwitchLeavesThemOut)
{
    ScopedEnv noMulticast(ORU_RESOLVER_NO_MULTICAST_ENV, "1");
    struct addrinfo* list = nullptr;
    EXPECT_EQ(-1, OruGetAddrInfoEx("printer", nullptr, nullptr, &list, 30000, nullptr,
                                   ORU_RESOLVER_MDNS | ORU_RESOLVER_LLMNR));
    EXPECT_EQ(nullptr, list);
}

/* A NULL list argument fails. */
TEST_F(NameResolverTest, NullResultFails)
{
    EXPECT_EQ(-1, OruGetAddrInfo("localhost", nullptr, nullptr, nullptr, 0, nullptr));
}

/* ---- Inside a network namespace ---- */

/* The responder peer, started with arguments; its output lines are
 * collected when it is stopped. */
class Responder
{
public:
    ~Responder() { Stop(); }

    bool Start(const std::vector<std::string>& arguments)
    {
        int input[2], output[2];
        if (pipe2(input, O_CLOEXEC) != 0)
            return false;
        if (pipe2(output, O_CLOEXEC) != 0)
        {
            close(input[0]);
            close(input[1]);
            return false;
        }
        std::vector<std::string> words = {ORU_PYTHON,
                                          std::string(ORU_PEERS_DIR) + "/multicast_responder.py"};
        words.insert(words.end(), arguments.begin(), arguments.end());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        const int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(input[0]);
        close(output[1]);
        toChild_ = input[1];
        fromChild_ = output[0];
        if (spawned != 0)
        {
            pid_ = -1;
            return false;
        }
        /* The responder prints "ready" once it listens, or exits (and its
         * output ends) when it cannot. */
        std::string line;
        return ReadLine(&line) && line == "ready";
    }

    /* Ends the responder and returns the lines it printed after "ready". */
    std::vector<std::string> Stop()
    {
        if (toChild_ >= 0)
            close(toChild_);
        toChild_ = -1;
        std::string line;
        while (fromChild_ >= 0 && ReadLine(&line))
            lines_.push_back(line);
        if (fromChild_ >= 0)
            close(fromChild_);
        fromChild_ = -1;
        if (pid_ > 0)
            waitpid(pid_, nullptr, 0);
        pid_ = -1;
        return lines_;
    }

private:
    bool ReadLine(std::string* line)
    {
        line->clear();
        char c;
        while (read(fromChild_, &c, 1) == 1)
        {
            if (c == '\n')
                return true;
            line->push_back(c);
        }
        return !line->empty();
    }

    pid_t pid_ = -1;
    int toChild_ = -1;
    int fromChild_ = -1;
    std::vector<std::string> lines_;
};

class NameResolverInNamespace : public NameResolverTest
{
protected:
    void SetUp() override
    {
        if (!OruEnv_GetBoolValue(kInNamespaceEnv, FALSE))
            GTEST_SKIP() << "runs inside the namespace of NameResolverNamespace.MulticastPaths";
        NameResolverTest::SetUp();
    }
    void TearDown() override
    {
        if (OruEnv_GetBoolValue(kInNamespaceEnv, FALSE))
            NameResolverTest::TearDown();
    }
};

/* Each multicast method asks its name (".local" added for multicast DNS
 * only, never twice) and takes the responder's address with the service's
 * port. */
TEST_F(NameResolverInNamespace, MethodsAskTheirNames)
{
    const struct
    {
        const char* host;
        uint32_t method;
        const char* asked;
    } cases[] = {
        {"printer", ORU_RESOLVER_MDNS, "query mdns printer.local 1"},
        {"box.local", ORU_RESOLVER_MDNS, "query mdns box.local 1"},
        {"scanner", ORU_RESOLVER_LLMNR, "query llmnr scanner 1"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.host);
        Responder responder;
        ASSERT_TRUE(responder.Start({"--answer", "printer.local=10.1.2.3", "--answer",
                                     "box.local=10.1.2.4", "--answer", "scanner=10.1.2.5"}));
        struct addrinfo* list = nullptr;
        ASSERT_EQ(1, OruGetAddrInfoEx(c.host, "4489", nullptr, &list, 20000, nullptr, c.method));
        const auto entries = IPv4Entries(list);
        ASSERT_EQ(1u, entries.size());
        EXPECT_EQ(4489, entries[0].second);
        EXPECT_EQ(SOCK_STREAM, list->ai_socktype);
        EXPECT_EQ(IPPROTO_TCP, list->ai_protocol);
        OruFreeAddrInfo(list);
        const std::vector<std::string> lines = responder.Stop();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(c.asked, lines[0]);
    }
}

/* Replies with another id, for another name, of another type or without the
 * response flag are ignored; the thread goes on listening for the answer. */
TEST_F(NameResolverInNamespace, OnlyTheAnswerAskedForCounts)
{
    Responder responder;
    ASSERT_TRUE(responder.Start({"--noise", "--answer", "printer.local=10.1.2.3"}));
    struct addrinfo hints = {};
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    struct addrinfo* list = nullptr;
    ASSERT_EQ(
        1, OruGetAddrInfoEx("printer", nullptr, &hints, &list, 20000, nullptr, ORU_RESOLVER_MDNS));
    const auto entries = IPv4Entries(list);
    ASSERT_EQ(1u, entries.size());
    EXPECT_EQ("10.1.2.3", entries[0].first);
    EXPECT_EQ(0, entries[0].second);
    EXPECT_EQ(SOCK_DGRAM, list->ai_socktype);
    OruFreeAddrInfo(list);
}

/* Without any answer the call times out with -2, whether or not the system
 * lookup has failed by then. */
TEST_F(NameResolverInNamespace, SilenceTimesOut)
{
    Responder responder;
    ASSERT_TRUE(responder.Start({}));
    struct addrinfo* list = reinterpret_cast<struct addrinfo*>(1);
    EXPECT_EQ(-2, OruGetAddrInfoDns("nobody-answers", nullptr, nullptr, &list, 1500, nullptr));
    EXPECT_EQ(nullptr, list);
}

/* A cancel event set before the call returns 0; the multicast threads end. */
TEST_F(NameResolverInNamespace, CancelStopsMulticastThreads)
{
    Responder responder;
    ASSERT_TRUE(responder.Start({}));
    HANDLE cancel = oru_event_create(TRUE, TRUE);
    ASSERT_NE(nullptr, cancel);
    struct addrinfo* list = nullptr;
    EXPECT_EQ(0, OruGetAddrInfoDns("printer", nullptr, nullptr, &list, 30000, cancel));
    EXPECT_EQ(nullptr, list);
    oru_event_close(cancel);
}

/* The switch, the hints' family and a NULL host leave the multicast methods
 * out: nothing reaches the responder. */
TEST_F(NameResolverInNamespace, MulticastLeftOutSendsNothing)
{
    Responder responder;
    ASSERT_TRUE(responder.Start({"--answer", "printer.local=10.1.2.3"}));
    struct addrinfo* list = nullptr;
    {
        ScopedEnv noMulticast(ORU_RESOLVER_NO_MULTICAST_ENV, "1");
        EXPECT_EQ(-1, OruGetAddrInfoEx("printer", nullptr, nullptr, &list, 20000, nullptr,
                                       ORU_RESOLVER_MDNS | ORU_RESOLVER_LLMNR));
    }
    struct addrinfo hints = {};
    hints.ai_family = AF_INET6;
    EXPECT_EQ(
        -1, OruGetAddrInfoEx("printer", nullptr, &hints, &list, 20000, nullptr, ORU_RESOLVER_MDNS));
    EXPECT_EQ(-1,
              OruGetAddrInfoEx(nullptr, "80", nullptr, &list, 20000, nullptr, ORU_RESOLVER_MDNS));
    EXPECT_TRUE(responder.Stop().empty());
}

/* A system lookup that outlives its call is parked: the call times out with
 * -2, a later call still resolves, and the release at the end of the test
 * waits for the parked lookup (the address checker reports any request
 * freed under its running thread, or left behind). */
TEST_F(NameResolverInNamespace, SystemLookupOutlivingItsCallIsParked)
{
    if (!OruEnv_GetBoolValue("ORU_TEST_DNS_SINK", FALSE))
        GTEST_SKIP() << "no private resolver configuration in this namespace";
    Responder responder;
    ASSERT_TRUE(responder.Start({"--dns-sink"}));
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    struct addrinfo* list = nullptr;
    EXPECT_EQ(-2, OruGetAddrInfo("slow.example", nullptr, &hints, &list, 200, nullptr));
    EXPECT_EQ(nullptr, list);
    ASSERT_EQ(1, OruGetAddrInfo("localhost", nullptr, &hints, &list, 0, nullptr));
    OruFreeAddrInfo(list);
    const std::vector<std::string> lines = responder.Stop();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("query dns slow.example 1", lines[0]);
}

/* Runs the NameResolverInNamespace tests in a new user and network
 * namespace whose loopback carries multicast, with the switch unset. */
TEST(NameResolverNamespace, MulticastPaths)
{
    if (OruEnv_GetBoolValue(kInNamespaceEnv, FALSE))
        GTEST_SKIP() << "already inside the namespace";
    if (system("unshare -rnm true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "unprivileged user and network namespaces are not available";

    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(n, 0);
    self[n] = '\0';

    /* The namespace's resolver configuration points the system resolver at
     * the responder's silent DNS port when a private mount of it can be
     * made; the lookup then waits out its own (shortened) time-out. The
     * mount records nothing (-n): its table of mounts and that table's lock
     * folder (/run/mount) lie on the real file system, shared with the
     * namespace, and the namespace's root may be the machine's. */
    const std::string script =
        "PATH=\"$PATH:/usr/sbin:/sbin\"; "
        "ip link set lo up && ip link set lo multicast on && "
        "ip route add 224.0.0.0/4 dev lo || exit 1; "
        "conf=$(mktemp) && echo 'nameserver 127.0.0.1' > \"$conf\" && "
        "mount -n --bind \"$conf\" /etc/resolv.conf 2>/dev/null && export ORU_TEST_DNS_SINK=1; "
        "rm -f \"$conf\"; "
        "exec \"$0\" --gtest_filter='NameResolverInNamespace.*'";
    std::vector<std::string> words = {"unshare", "-rnm", "/bin/sh", "-c", script, self};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    std::vector<std::string> variables;
    for (char** variable = environ; *variable; variable++)
    {
        const std::string text = *variable;
        if (text.rfind(std::string(ORU_RESOLVER_NO_MULTICAST_ENV) + "=", 0) != 0 &&
            text.rfind(std::string(kInNamespaceEnv) + "=", 0) != 0 &&
            text.rfind("RES_OPTIONS=", 0) != 0 && text.rfind("ORU_TEST_DNS_SINK=", 0) != 0)
            variables.push_back(text);
    }
    variables.push_back(std::string(kInNamespaceEnv) + "=1");
    variables.push_back("RES_OPTIONS=timeout:2 attempts:1");
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    pid_t pid = -1;
    ASSERT_EQ(0, posix_spawnp(&pid, "unshare", nullptr, nullptr, argv.data(), envp.data()));
    int status = 0;
    ASSERT_EQ(pid, waitpid(pid, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the namespace run failed; its output is above";
}

} // namespace
