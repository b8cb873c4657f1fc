/*
 * Two instances brokered end to end: quor-headless-sharer with its
 * directory client started from its settings and its server attached, and
 * our viewer in this process, which reaches it by its directory id through
 * the test directory (tests/peers/directory_server.py) and the test relay
 * (tests/peers/relay_server.py), on loopback; and again with the viewer in
 * a network namespace of its own, joined to the sharer's by a veth pair.
 */
#include <arpa/inet.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <algorithm>
#include <sstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "directory/invitation.h"
#include "directory/kiln.h"
#include "directory/kiln_session.h"
#include "session/sharee.h"
#include "core/settings_accessors.h"
#include "core/status.h"
#include "rtc/name_resolver.h"
#include "rtc/net_test_support.h"
#include "rtc/web_pki.h"
#include "tests/headless_sharer/e2e_support.h"
#include "platform/linux/app/kiln_service_ops.h"
#include "tests/support/net_namespace.h"
#include "tests/support/temp_folder.h"
#include "utils/env.h"
#include "utils/event.h"
#include "utils/mpack_test_support.h"

namespace
{

using quor::test::Clock;
using quor::test::SharerProcess;
using quor::test::Viewer;
using quor::test::WaitUntil;

/* Occurrences of needle in text. */
int Count(const std::string& text, const std::string& needle)
{
    int count = 0;
    for (size_t at = 0; (at = text.find(needle, at)) != std::string::npos; at += needle.size())
        count++;
    return count;
}

/* A relay with its ports. */
struct Relay
{
    explicit Relay(const std::string& folder, std::vector<std::string> extra = {})
    {
        std::vector<std::string> command = {
            ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/relay_server.py", folder};
        command.insert(command.end(), extra.begin(), extra.end());
        process = std::make_unique<OruTestProcess>(command);
        ready = process->WaitFor("READY\n");
        const std::string& out = process->Output();
        const size_t at = out.find("HTTP ");
        http = at == std::string::npos ? 0 : atoi(out.c_str() + at + 5);
        const size_t tcpAt = out.find("TCP ");
        tcp = tcpAt == std::string::npos ? 0 : atoi(out.c_str() + tcpAt + 4);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(http); }
    std::unique_ptr<OruTestProcess> process;
    bool ready = false;
    int http = 0;
    int tcp = 0;
};

class BrokeredE2eTest : public OruTestNetworkSuite
{
protected:
    static void SetUpTestSuite() { SetUpWorld({}, {}); }

    /* The directory, a relay started with relayArgs, the sharer (extra
     * options sharerArgs) connected to the directory, and this process's
     * directory client. */
    static void SetUpWorld(const std::vector<std::string>& relayArgs,
                           const std::vector<std::string>& sharerArgs)
    {
        OruTestNetworkSuite::SetUpTestSuite();
        folder_ = new quor::test::TempFolder();
        ASSERT_TRUE(folder_->Ok());
        for (const char* part : {"directory", "relay", "relay-wss", "sharer", "sharer-2", "viewer",
                                 "link", "sharer-inv", "sharer-guess"})
            ASSERT_EQ(mkdir(folder_->Path(part).c_str(), 0700), 0) << part;
        ASSERT_TRUE(OruEnv_Set(ORU_KILN_RECONNECT_DELAY_ENV, "300"));
        directory_ =
            new OruTestProcess({ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/directory_server.py",
                                folder_->Path("directory"), "--router", "tcp"});
        port_ = directory_->Port();
        ASSERT_GT(port_, 0) << directory_->Output();
        relay_ = new Relay(folder_->Path("relay"), relayArgs);
        ASSERT_TRUE(relay_->ready) << relay_->process->Output();
        link_ = new OruTestProcess(
            {ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/link_service.py", folder_->Path("link")});
        linkPort_ = link_->Port();
        ASSERT_GT(linkPort_, 0) << link_->Output();
        /* One file trusts the test CAs, here and in the sharer. */
        std::ofstream both(folder_->Path("cas.pem"));
        for (const char* part : {"directory/ca.pem", "relay/ca.pem", "link/ca.pem"})
        {
            std::ifstream in(folder_->Path(part));
            both << in.rdbuf();
        }
        both.close();
        setenv(ORU_WEBPKI_EXTRA_CA_ENV, folder_->Path("cas.pem").c_str(), 1);
        OruKiln_SetOps(&quor::app::KilnServiceOps());
        OruKilnSession_InstallShareeOps();

        sharer_ = StartSharer("sharer", sharerArgs, &sharerId_);
        ASSERT_FALSE(sharerId_.empty()) << sharer_->Process().Output();

        ASSERT_NE(OruWebPki_Get(), nullptr);
        kiln_ = OruKiln_Get(nullptr);
        ASSERT_NE(kiln_, nullptr);
        OruKiln_SetUrl(kiln_, DirectoryUrl().c_str());
        OruKiln_SetEnabled(kiln_, TRUE);
        ASSERT_EQ(OruKiln_Start(kiln_), 1);
        ASSERT_EQ(OruKiln_Wait(kiln_, quor::test::Scaled(20000), nullptr), 1);
    }

    static std::string DirectoryUrl() { return "https://localhost:" + std::to_string(port_); }
    static std::string LinkUrl() { return "https://127.0.0.1:" + std::to_string(linkPort_); }

    /* A sharer with its data in the folder part, connected to the
     * directory; its directory id goes to id ("" when it never came). The
     * viewer's data folder is set again afterwards. */
    static SharerProcess* StartSharer(const char* part, const std::vector<std::string>& extra,
                                      std::string* id)
    {
        std::vector<std::string> args = {"-kiln-url", DirectoryUrl()};
        args.insert(args.end(), extra.begin(), extra.end());
        /* The sessions' own log lines, which tell who came and how it went,
         * and the server's, down to the waits refusals set. */
        auto* sharer = new SharerProcess(folder_->Path(part), args,
                                         {"env", "WLOG_FILTER=OruSharer:INFO,OruServer:DEBUG"});
        id->clear();
        if (sharer->Process().WaitFor("KILN machine-") &&
            sharer->Process().WaitFor("\n", quor::test::Scaled(5000)))
        {
            const std::string& out = sharer->Process().Output();
            const size_t at = out.find("KILN ") + 5;
            *id = out.substr(at, out.find('\n', at) - at);
        }
        (void)OruEnv_Set("QUOR_DATA_DIR", folder_->Path("viewer").c_str());
        return sharer;
    }

    static void TearDownTestSuite()
    {
        if (kiln_)
        {
            (void)OruKiln_Stop(kiln_);
            OruKiln_Release(kiln_);
            kiln_ = nullptr;
        }
        OruSharee_SetDirectoryOps(nullptr);
        OruKiln_SetOps(nullptr);
        /* The sharer ends cleanly: no sanitizer report at its exit. */
        delete sharer_;
        sharer_ = nullptr;
        (void)OruWebPki_Release();
        unsetenv(ORU_WEBPKI_EXTRA_CA_ENV);
        delete relay_;
        relay_ = nullptr;
        delete link_;
        link_ = nullptr;
        delete directory_;
        directory_ = nullptr;
        delete folder_;
        folder_ = nullptr;
        OruTestNetworkSuite::TearDownTestSuite();
    }

    static void Set(const std::string& keyValue)
    {
        ASSERT_TRUE(directory_->Send("set " + keyValue + "\n"));
        ASSERT_TRUE(directory_->WaitFor("OK set " + keyValue + "\n")) << keyValue;
    }

    /* The viewer goes Active by id, sees an update, then closes; the
     * sharer's session ends too. */
    static void ExpectActive(Viewer* viewer)
    {
        ASSERT_EQ(viewer->ConnectTarget(sharerId_, true, Viewer::Auth::Srp),
                  ORU_SHARED_STATE_ACTIVE)
            << viewer->connectResult;
        EXPECT_EQ(OruSharee_GetKilnVersion(viewer->session), 2u);
        EXPECT_TRUE(WaitUntil([viewer] { return viewer->updates.load() > 0; }));
    }

    /* Occurrences of needle in what the directory said so far. */
    static int DirectorySaid(const std::string& needle)
    {
        directory_->Drain();
        return Count(directory_->Output(), needle);
    }

    /* A session brokered through the relay that the sharer refuses at its
     * start, before it asks the directory for relays (relays: what the
     * directory says of such a request, of either version by default):
     * true when so. */
    static bool RefusedAtStart(const std::string& id, Viewer* viewer,
                               const std::string& relays = "relays")
    {
        const int before = DirectorySaid(relays);
        return viewer->ConnectTarget(id, true, Viewer::Auth::Srp) != ORU_SHARED_STATE_ACTIVE &&
               DirectorySaid(relays) == before;
    }

    /* The sharer takes a session token only for the session and the machine
     * its claims name: with the directory issuing tokens for another
     * machine, for another session, or replaying the first token it issued
     * (one a known viewer used before), each session is refused at its
     * start, before the sharer asks for relays; bound tokens are taken
     * again after. */
    static void ExpectOnlyBoundTokensTaken()
    {
        Set("relay_url " + relay_->Url());
        const auto getsIn = []
        {
            Viewer viewer;
            EXPECT_EQ(viewer.ConnectTarget(sharerId_, true, Viewer::Auth::Srp),
                      ORU_SHARED_STATE_ACTIVE)
                << viewer.connectResult;
        };
        getsIn();
        for (const char* mode : {"other_target", "other_session", "replay"})
        {
            SCOPED_TRACE(mode);
            Set(std::string("session_mode ") + mode);
            Viewer viewer;
            EXPECT_TRUE(RefusedAtStart(sharerId_, &viewer)) << directory_->Output();
        }
        Set("session_mode normal");
        /* Refused on either road, the viewer's sessions are unlisted. */
        EXPECT_EQ(OruKiln_GetSessionCount(kiln_), 0);
        getsIn();
    }

    /* Wrong passwords through the relay count for the viewer the directory
     * vouches for (viewer, or for version 3 the peer id the sharer's log
     * names when viewer is empty), never for the relay's address: past the
     * free tries that viewer waits, and the relay's address never does.
     * While guessers on many direct addresses have spent the budget of
     * wrong passwords, that viewer, which logged in before, still gets in
     * through the relay, as does a direct viewer from an address that
     * logged in before; a new address is refused. A sharer of its own keeps
     * the counts from the other tests. */
    static void ExpectGuessesCountedByViewer(std::string viewer)
    {
        const bool version2 = !viewer.empty();
        /* The sharer's relays request of that version (a refused version 3
         * falls back to version 2, another viewer id). */
        const std::string relays = version2 ? "SESSION relays " : "/relays ok";
        Set("relay_url " + relay_->Url());
        std::string id;
        std::unique_ptr<SharerProcess> sharer(StartSharer("sharer-guess", {}, &id));
        ASSERT_FALSE(id.empty()) << sharer->Process().Output();
        OruTestProcess& log = sharer->Process();
        /* The same viewer through the relay, and directly from 127.0.0.1. */
        const auto bothGetIn = [&]
        {
            Viewer known;
            EXPECT_EQ(known.ConnectTarget(id, true, Viewer::Auth::Srp), ORU_SHARED_STATE_ACTIVE)
                << known.connectResult;
            Viewer direct;
            EXPECT_EQ(direct.Connect(sharer->Port(), true, Viewer::Auth::Srp),
                      ORU_SHARED_STATE_ACTIVE)
                << direct.connectResult;
        };
        bothGetIn();
        if (viewer.empty())
        {
            const std::string named = "from the relay at 127.0.0.1 (viewer ";
            ASSERT_TRUE(log.WaitFor(named)) << log.Output();
            const size_t at = log.Output().find(named) + named.size();
            viewer = log.Output().substr(at, log.Output().find(')', at) - at);
        }
        /* 12 direct addresses, 4 wrong passwords each, spend the budget. */
        std::vector<std::unique_ptr<OruTestProcess>> guessers;
        for (int i = 0; i < 12; i++)
        {
            guessers.push_back(std::make_unique<OruTestProcess>(std::vector<std::string>{
                ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/churn_peer.py", "--port",
                std::to_string(sharer->Port()), "--transport", "tls", "--mode", "refused",
                "--source", "127.0.1." + std::to_string(10 + i)}));
        }
        /* Each ends its tries on the sharer's word: its last refusal, its
         * TERMINATE or the connection's end. */
        for (auto& guesser : guessers)
        {
            EXPECT_TRUE(guesser->WaitFor("DONE", quor::test::Scaled(120000))) << guesser->Output();
            EXPECT_NE(guesser->Output().find("CLOSED"), std::string::npos) << guesser->Output();
        }
        ASSERT_TRUE(log.WaitFor("password guessing is under way")) << log.Output();
        /* The budget grows back one every few seconds however slow this
         * machine is: a guesser on a new address every try takes each one
         * as it grows, so that it stays spent while the viewers try. */
        OruTestProcess keeper({ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/churn_peer.py", "--port",
                               std::to_string(sharer->Port()), "--transport", "tls", "--mode",
                               "wrong", "--clients", "2", "--rotate", "--seconds",
                               std::to_string(quor::test::Scaled(300000) / 1000), "--source",
                               "127.0.2.1"});
        bothGetIn();
        /* A stranger may still catch a password as it grows, before the
         * guesser does: of three strangers, on addresses of their own, one
         * at least is refused. */
        int refused = 0;
        std::string strangers;
        for (int i = 0; i < 3 && refused == 0; i++)
        {
            OruTestProcess stranger({ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/viewer_peer.py",
                                     "--port", std::to_string(sharer->Port()), "--transport", "tls",
                                     "--source", "127.0.0." + std::to_string(4 + i), "--user",
                                     quor::test::kSharerUser, "--password",
                                     quor::test::kSharerPassword});
            const auto deadline =
                std::chrono::steady_clock::now() + std::chrono::milliseconds(3 * kOruTestPatience);
            while (std::chrono::steady_clock::now() < deadline && !stranger.WaitFor("FAIL", 200) &&
                   stranger.Output().find("\nACTIVE") == std::string::npos)
            {
            }
            refused += stranger.Output().find("FAIL authentication refused 0x80170006") !=
                               std::string::npos
                           ? 1
                           : 0;
            strangers += stranger.Output();
        }
        EXPECT_EQ(refused, 1) << strangers;
        /* Through the relay, a viewer that never logged in (the directory
         * vouches for a new id in version 2) is refused at its session's
         * start while the budget is spent: of three tries, one at least. */
        if (version2)
        {
            const std::string newId = "stranger-through-the-relay";
            Set("session_source " +
                quor::test::ToHex(reinterpret_cast<const uint8_t*>(newId.data()), newId.size()));
            int refusedAtStart = 0;
            for (int i = 0; i < 3 && refusedAtStart == 0; i++)
            {
                Viewer stranger;
                if (RefusedAtStart(id, &stranger, relays))
                {
                    refusedAtStart++;
                    /* Its user is told why, as a direct stranger is. */
                    EXPECT_EQ(OruSharee_GetStatus(stranger.session),
                              NSTATUS_AUTH_INVALID_LOGON_HOURS);
                }
            }
            EXPECT_EQ(refusedAtStart, 1);
            Set("session_source -");
        }
        keeper.Terminate();
        /* The viewer's own wrong passwords, a few tries a session. */
        const std::string waits = "failed authentications from viewer " + viewer + ": it waits";
        for (int i = 0; i < 6 && !log.WaitFor(waits, 0); i++)
        {
            Viewer guesser;
            guesser.srpPassword = "not-the-password";
            EXPECT_NE(guesser.ConnectTarget(id, true, Viewer::Auth::Srp), ORU_SHARED_STATE_ACTIVE);
        }
        EXPECT_TRUE(log.WaitFor(waits, 0)) << log.Output();
        /* In its wait, which each further wrong password doubles, the
         * viewer is refused at its session's start, before the sharer asks
         * for relays, whatever password it has. */
        bool refusedAtStart = false;
        for (int i = 0; i < 8 && !refusedAtStart; i++)
        {
            Viewer waiting;
            waiting.srpPassword = "not-the-password";
            refusedAtStart = RefusedAtStart(id, &waiting, relays);
            /* Its user is told its password is refused. */
            if (refusedAtStart)
            {
                EXPECT_EQ(OruSharee_GetStatus(waiting.session), NSTATUS_AUTH_FAILURE);
            }
        }
        EXPECT_TRUE(refusedAtStart) << log.Output();
        const std::string& output = sharer->Finish();
        EXPECT_EQ(output.find("failed authentications from 127.0.0.1"), std::string::npos)
            << output;
        EXPECT_EQ(output.find("failed authentications from viewer unnamed"), std::string::npos)
            << output;
    }

    static quor::test::TempFolder* folder_;
    static OruTestProcess* directory_;
    static Relay* relay_;
    static OruTestProcess* link_;
    static int linkPort_;
    static SharerProcess* sharer_;
    static OruKiln* kiln_;
    static int port_;
    static std::string sharerId_;
};

quor::test::TempFolder* BrokeredE2eTest::folder_ = nullptr;
OruTestProcess* BrokeredE2eTest::directory_ = nullptr;
Relay* BrokeredE2eTest::relay_ = nullptr;
OruTestProcess* BrokeredE2eTest::link_ = nullptr;
int BrokeredE2eTest::linkPort_ = 0;
SharerProcess* BrokeredE2eTest::sharer_ = nullptr;
OruKiln* BrokeredE2eTest::kiln_ = nullptr;
int BrokeredE2eTest::port_ = 0;
std::string BrokeredE2eTest::sharerId_;

/* A viewer that opens an invitation link made by the sharer reaches it
 * through the directory with the invitation's password and user name; the
 * same password under another invitation's user name is refused. */
TEST_F(BrokeredE2eTest, InvitationLinkReachesActive)
{
    Set("relay_url " + relay_->Url());
    std::string id;
    std::unique_ptr<SharerProcess> sharer(
        StartSharer("sharer-inv", {"--link-service", LinkUrl()}, &id));
    ASSERT_FALSE(id.empty()) << sharer->Process().Output();
    const std::string link = sharer->Ask("invite", "INVITE");
    ASSERT_EQ(link.rfind(LinkUrl() + "/", 0), 0u) << link << sharer->Process().Output();

    std::unique_ptr<OruSettings, decltype(&OruSettings_Free)> settings(OruSettings_New(0, nullptr),
                                                                       OruSettings_Free);
    ASSERT_TRUE(settings);
    ASSERT_EQ(OruInvitation_LoadInvitation(link.c_str(), settings.get()), 1);
    EXPECT_EQ(std::string(OruSettings_GetTargetId(settings.get())), id);
    EXPECT_EQ(std::string(OruSettings_GetKilnUrl(settings.get())), DirectoryUrl());
    EXPECT_EQ(OruSettings_GetAuthenticationType(settings.get()), 2);
    const std::string user = OruSettings_GetTargetUsername(settings.get());
    const std::string password = OruSettings_GetTargetPassword(settings.get());
    ASSERT_EQ(user.size(), 40u) << user;

    Viewer viewer;
    viewer.srpUser = user.c_str();
    viewer.srpPassword = password.c_str();
    ASSERT_EQ(viewer.ConnectTarget(id, true, Viewer::Auth::Srp), ORU_SHARED_STATE_ACTIVE)
        << viewer.connectResult;
    EXPECT_TRUE(WaitUntil([&viewer] { return viewer.updates.load() > 0; }));

    Viewer stranger;
    const std::string otherUser = "inv+00000000-0000-4000-8000-000000000000";
    stranger.srpUser = otherUser.c_str();
    stranger.srpPassword = password.c_str();
    EXPECT_NE(stranger.ConnectTarget(id, true, Viewer::Auth::Srp), ORU_SHARED_STATE_ACTIVE);
    /* A session that never authenticated gets no line of its own at INFO:
     * such sessions are counted and summed up once a minute. */
    EXPECT_EQ(sharer->Process().Output().find("failed to authenticate"), std::string::npos)
        << sharer->Process().Output();
}

constexpr const char* kInNamespaceEnv = "ORU_TEST_BROKERED_IN_NAMESPACE";
/* The first sharer's port in the namespace run, which has no other user. */
constexpr int kSharerPort = 47001;

/* The remote ends ("a.b.c.d:port") of the established TCP connections of
 * the calling thread's network namespace. */
std::vector<std::string> EstablishedRemotes()
{
    std::vector<std::string> remotes;
    std::ifstream table("/proc/thread-self/net/tcp");
    std::string line;
    std::getline(table, line); /* the heading */
    while (std::getline(table, line))
    {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (!(fields >> slot >> local >> remote >> state) || state != "01")
            continue;
        const size_t colon = remote.find(':');
        if (colon == std::string::npos)
            continue;
        /* The address is printed as the 32-bit word in memory order. */
        in_addr address{};
        address.s_addr =
            static_cast<uint32_t>(strtoul(remote.substr(0, colon).c_str(), nullptr, 16));
        char text[INET_ADDRSTRLEN] = {};
        if (!inet_ntop(AF_INET, &address, text, sizeof(text)))
            continue;
        remotes.push_back(std::string(text) + ":" +
                          std::to_string(strtoul(remote.c_str() + colon + 1, nullptr, 16)));
    }
    return remotes;
}

std::string Joined(const std::vector<std::string>& items)
{
    std::string text;
    for (const std::string& item : items)
        text += item + " ";
    return text;
}

/* The sharer's side in this namespace, the viewer on a thread in a second
 * one, joined by a veth pair (10.77.0.1 here, 10.77.0.2 there). The relay
 * listens on every address and names 10.77.0.1 in its candidates, so both
 * sides reach it; the sharer listens on every address of this namespace. */
class BrokeredInNamespace : public BrokeredE2eTest
{
protected:
    static void SetUpTestSuite()
    {
        if (!quor::test::InNetNamespace(kInNamespaceEnv))
            return;
        other_ = new quor::test::NetNamespaceHolder();
        ASSERT_TRUE(other_->ok);
        ASSERT_TRUE(other_->JoinByVeth("10.77.0.1/24", "10.77.0.2/24"));
        /* An address of this namespace that the other one has no route to. */
        ASSERT_EQ(system("PATH=\"$PATH:/usr/sbin:/sbin\"; ip addr add 10.88.0.1/32 dev lo"), 0);
        SetUpWorld({"--bind", "0.0.0.0", "--advertise", "10.77.0.1"},
                   {"-source-host", "", "-source-port", std::to_string(kSharerPort)});
    }
    static void TearDownTestSuite()
    {
        if (!quor::test::InNetNamespace(kInNamespaceEnv))
            return;
        BrokeredE2eTest::TearDownTestSuite();
        delete other_;
        other_ = nullptr;
    }
    void SetUp() override
    {
        if (!quor::test::InNetNamespace(kInNamespaceEnv))
            GTEST_SKIP() << "runs inside the namespace of BrokeredNamespace.AcrossVeth";
    }

    struct Outcome
    {
        bool entered = false;
        int32_t state = -1;
        int result = 0;
        int updates = 0;
        std::vector<std::string> remotes; /* while Active */
    };

    /* Our viewer, on a thread moved into the other namespace, reaches id;
     * once Active and updated, the connections of that namespace are
     * read. */
    static Outcome ViewFromTheOtherNamespace(const std::string& id)
    {
        Outcome outcome;
        std::thread thread(
            [&outcome, &id]
            {
                if (!other_->Enter())
                    return;
                outcome.entered = true;
                Viewer viewer;
                outcome.state = viewer.ConnectTarget(id, true, Viewer::Auth::Srp);
                outcome.result = viewer.connectResult;
                if (outcome.state != ORU_SHARED_STATE_ACTIVE)
                    return;
                (void)WaitUntil([&viewer] { return viewer.updates.load() > 0; });
                outcome.updates = viewer.updates.load();
                outcome.remotes = EstablishedRemotes();
            });
        thread.join();
        return outcome;
    }

    static quor::test::NetNamespaceHolder* other_;
};

quor::test::NetNamespaceHolder* BrokeredInNamespace::other_ = nullptr;

} // namespace

/* Both directory clients at protocol version 3 against the directory's
 * HTTPS side, which relays the viewer's signed messages to the sharer. */
class BrokeredV3E2eTest : public BrokeredE2eTest
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(OruEnv_Set(ORU_KILN_VERSION_ENV, "3"));
        SetUpWorld({}, {});
    }
    static void TearDownTestSuite()
    {
        BrokeredE2eTest::TearDownTestSuite();
        unsetenv(ORU_KILN_VERSION_ENV);
    }
};

/* By id through the directory and the tcp relay (the loopback host
 * candidates are pruned), up to Active with updates; the directory learns
 * of the completion and, once the viewer leaves, of the end. */
TEST_F(BrokeredE2eTest, ActiveThroughTheRelay)
{
    Set("relay_url " + relay_->Url());
    const int descriptors = quor::test::CountDescriptors(sharer_->Pid());
    ASSERT_GT(descriptors, 0);
    {
        Viewer viewer;
        ExpectActive(&viewer);
        EXPECT_TRUE(relay_->process->WaitFor("CONNECT tcp ")) << relay_->process->Output();
        EXPECT_TRUE(directory_->WaitFor("SESSION complete "));
    }
    EXPECT_TRUE(directory_->WaitFor("SESSION terminate ")) << directory_->Output();
    /* No descriptor of the session is left in the sharer. */
    EXPECT_TRUE(WaitUntil([descriptors]
                          { return quor::test::CountDescriptors(sharer_->Pid()) <= descriptors; }))
        << quor::test::CountDescriptors(sharer_->Pid()) << " > " << descriptors;
}

/* The sharer's log names who connected, that it authenticated, and when
 * and how its session ended, for a direct session and a brokered one alike
 * (by id, through the tcp relay), each line once and in that order. */
TEST_F(BrokeredE2eTest, SharerLogTellsEveryWayIn)
{
    Set("relay_url " + relay_->Url());
    struct Case
    {
        const char* name;
        bool brokered;
        const char* who;
    };
    const Case cases[] = {
        {"direct", false, "127.0.0.1"},
        {"brokered", true, "the relay at 127.0.0.1"},
    };
    OruTestProcess& log = sharer_->Process();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.Drain();
        const size_t mark = log.Output().size();
        {
            Viewer viewer;
            ASSERT_EQ(c.brokered ? viewer.ConnectTarget(sharerId_, true, Viewer::Auth::Srp)
                                 : viewer.Connect(sharer_->Port(), true, Viewer::Auth::Srp),
                      ORU_SHARED_STATE_ACTIVE)
                << viewer.connectResult;
            if (c.brokered)
            {
                EXPECT_EQ(OruSharee_GetKilnVersion(viewer.session), 2u);
            }
            EXPECT_TRUE(WaitUntil([&viewer] { return viewer.updates.load() > 0; }));
        }
        /* The viewer's end sends TERMINATE. */
        const std::string who = c.who;
        const std::string lines[] = {
            "a viewer connects from " + who + " over TLS\n",
            "the viewer from " + who + " is authenticated: its session starts\n",
            "the session with the viewer from " + who + " ended after ",
            " s: the viewer ended it",
        };
        EXPECT_TRUE(WaitUntil(
            [&]
            {
                log.Drain();
                return log.Output().find(lines[3], mark) != std::string::npos;
            }))
            << log.Output().substr(mark);
        const std::string written = log.Output().substr(mark);
        size_t at = 0;
        for (const std::string& line : lines)
        {
            EXPECT_EQ(Count(written, line), 1) << line << "\n" << written;
            at = written.find(line, at);
            ASSERT_NE(at, std::string::npos) << "out of order: " << line << "\n" << written;
        }
        EXPECT_EQ(Count(written, "ended before its session started"), 0) << written;
    }
}

/* The tcp endpoint refusing: the wss relay, which forwards TLS records
 * only (the first bytes each side sent are a TLS handshake record). */
TEST_F(BrokeredE2eTest, WssRelayCarriesOnlyTls)
{
    Relay refusing(folder_->Path("relay-wss"),
                   {"--refuse", "tcp", "--record", "2", "--pki", folder_->Path("relay")});
    ASSERT_TRUE(refusing.ready) << refusing.process->Output();
    Set("relay_url " + refusing.Url());
    {
        Viewer viewer;
        ExpectActive(&viewer);
        EXPECT_TRUE(refusing.process->WaitFor("CONNECT wss ")) << refusing.process->Output();
        EXPECT_TRUE(refusing.process->WaitFor(" connect 1603")) << refusing.process->Output();
        EXPECT_TRUE(refusing.process->WaitFor(" accept 1603")) << refusing.process->Output();
    }
    Set("relay_url " + relay_->Url());
}

/* An id the directory does not know is tried as a host name and fails
 * without a session. */
TEST_F(BrokeredE2eTest, UnknownIdFailsCleanly)
{
    Viewer viewer;
    EXPECT_NE(viewer.ConnectTarget("no-such-machine.invalid", true, Viewer::Auth::Srp),
              ORU_SHARED_STATE_ACTIVE);
    EXPECT_LT(viewer.connectResult, 1);
    EXPECT_EQ(OruKiln_GetSessionCount(kiln_), 0);
}

/* Cancel while the candidates race (the relay holds the tcp connect and
 * refuses wss): the connect returns at once as cancelled and the relay sees
 * the viewer's connection closed; no session stays listed and, after a
 * first round that makes what is made once, no descriptor is left. */
TEST_F(BrokeredE2eTest, CancelDuringTheRace)
{
    Relay holding(folder_->Path("relay-wss"),
                  {"--hold", "tcp", "--refuse", "wss", "--pki", folder_->Path("relay")});
    ASSERT_TRUE(holding.ready) << holding.process->Output();
    Set("relay_url " + holding.Url());
    int descriptors = 0;
    std::vector<std::string> before;
    for (int round = 0; round < 2; round++)
    {
        const std::string held = "HOLD tcp ";
        const std::string released = "RELEASED tcp ";
        HANDLE cancel = oru_event_create(TRUE, FALSE);
        ASSERT_NE(cancel, nullptr);
        bool sawHold = false;
        Clock::time_point setAt{};
        std::thread canceller(
            [&]
            {
                /* Bounded: the connect's own time ends it otherwise. */
                for (int i = 0; i < 600 && !sawHold; i++)
                {
                    (void)holding.process->WaitFor("\x01", 100); /* takes in what came */
                    sawHold = Count(holding.process->Output(), held) > round;
                }
                setAt = Clock::now();
                oru_event_set(cancel);
            });
        {
            Viewer viewer;
            EXPECT_NE(viewer.ConnectTarget(sharerId_, true, Viewer::Auth::Srp, cancel, 60000),
                      ORU_SHARED_STATE_ACTIVE);
            const auto returned = Clock::now();
            canceller.join();
            EXPECT_TRUE(sawHold) << holding.process->Output();
            EXPECT_EQ(viewer.connectResult, 0);
            /* Well inside the connect's time: the cancel ended it. */
            EXPECT_LT(
                std::chrono::duration_cast<std::chrono::milliseconds>(returned - setAt).count(),
                20000);
        }
        (void)oru_event_close(cancel);
        EXPECT_TRUE(WaitUntil(
            [&]
            {
                (void)holding.process->WaitFor("\x01", 0); /* takes in what came */
                return Count(holding.process->Output(), released) > round;
            },
            30000))
            << holding.process->Output();
        EXPECT_EQ(OruKiln_GetSessionCount(kiln_), 0);
        if (round == 0)
        {
            descriptors = quor::test::CountDescriptors(getpid());
            before = quor::test::OpenDescriptors(getpid());
        }
    }
    /* A name lookup that the cancel cut short (the wss candidate's) is
     * parked with its thread until a later lookup releases it. */
    EXPECT_TRUE(WaitUntil(
        [descriptors]
        {
            struct addrinfo* found = nullptr;
            if (OruGetAddrInfo("localhost", nullptr, nullptr, &found, 5000, nullptr) == 1)
                OruFreeAddrInfo(found);
            return quor::test::CountDescriptors(getpid()) <= descriptors;
        }))
        << Joined(quor::test::OpenDescriptors(getpid()))
        << "\nafter the first round: " << Joined(before);
    Set("relay_url " + relay_->Url());
}

/* The target's exchange answered 500 (the directory answers in its name):
 * no description is read from it and the connect fails without a
 * session. */
TEST_F(BrokeredE2eTest, ExchangeAnswered500Fails)
{
    Set("relay_url " + relay_->Url());
    Set("fail_exchange 500");
    {
        Viewer viewer;
        EXPECT_NE(viewer.ConnectTarget(sharerId_, true, Viewer::Auth::Srp),
                  ORU_SHARED_STATE_ACTIVE);
        EXPECT_LT(viewer.connectResult, 1);
        EXPECT_TRUE(directory_->WaitFor(" /quor/oru/peer/exchange 500\n")) << directory_->Output();
        EXPECT_EQ(OruKiln_GetSessionCount(kiln_), 0);
    }
    Set("fail_exchange 0");
}

/* The viewer the directory vouches for in version 2 is the source its
 * session token names: this process's directory id. */
TEST_F(BrokeredE2eTest, RelayGuessesCountForTheViewer)
{
    ExpectGuessesCountedByViewer(OruKiln_GetId(kiln_));
}

/* Version-2 tokens bound elsewhere are refused. */
TEST_F(BrokeredE2eTest, OnlyTokensBoundHereAreTaken) { ExpectOnlyBoundTokensTaken(); }

/* The sharer's directory client stopping mid-session leaves the session
 * up: updates keep coming. (Last: the sharer is no longer reachable by id
 * after it.) */
TEST_F(BrokeredE2eTest, DirectoryStoppingLeavesTheSessionUp)
{
    Set("relay_url " + relay_->Url());
    Viewer viewer;
    ExpectActive(&viewer);
    ASSERT_TRUE(sharer_->Process().Send("kiln-stop\n"));
    ASSERT_TRUE(sharer_->Process().WaitFor("KILN stopped\n"));
    const int before = viewer.updates.load();
    ASSERT_TRUE(sharer_->Process().Send("motion on\n"));
    EXPECT_TRUE(WaitUntil([&viewer, before] { return viewer.updates.load() > before + 2; }));
    EXPECT_EQ(viewer.closes.load(), 0);
    ASSERT_TRUE(sharer_->Process().Send("motion off\n"));
}

/* Runs the BrokeredInNamespace tests in a new user and network namespace,
 * where they make a second one for the viewer. */
TEST(BrokeredNamespace, AcrossVeth)
{
    if (quor::test::InNetNamespace(kInNamespaceEnv))
        GTEST_SKIP() << "already inside the namespace";
    if (!quor::test::NetNamespacesAvailable())
        GTEST_SKIP() << "unprivileged user and network namespaces are not available";
    const int status = quor::test::RunInNetNamespace(kInNamespaceEnv, "BrokeredInNamespace.*");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << "the namespace run failed; its output is above";
}

/* The sharer offers its loopback and veth addresses: the viewer prunes the
 * loopback one (its own machine's) and the host candidate across the veth
 * pair carries the session, although the tcp relay answers too. */
TEST_F(BrokeredInNamespace, HostCandidateChosen)
{
    Set("relay_url " + relay_->Url());
    const Outcome outcome = ViewFromTheOtherNamespace(sharerId_);
    ASSERT_TRUE(outcome.entered);
    ASSERT_EQ(outcome.state, ORU_SHARED_STATE_ACTIVE) << outcome.result;
    EXPECT_GT(outcome.updates, 0);
    const std::string host = "10.77.0.1:" + std::to_string(kSharerPort);
    EXPECT_NE(std::find(outcome.remotes.begin(), outcome.remotes.end(), host),
              outcome.remotes.end())
        << Joined(outcome.remotes);
    EXPECT_TRUE(directory_->WaitFor("SESSION complete "));
}

/* A sharer listening only on 10.88.0.1, which the viewer's namespace has
 * no route to: the tcp relay carries the session. */
TEST_F(BrokeredInNamespace, UnroutableHostUsesTheTcpRelay)
{
    Set("relay_url " + relay_->Url());
    std::string id;
    std::unique_ptr<SharerProcess> sharer(
        StartSharer("sharer-2", {"-source-host", "10.88.0.1"}, &id));
    ASSERT_FALSE(id.empty()) << sharer->Process().Output();
    const Outcome outcome = ViewFromTheOtherNamespace(id);
    ASSERT_TRUE(outcome.entered);
    ASSERT_EQ(outcome.state, ORU_SHARED_STATE_ACTIVE) << outcome.result;
    EXPECT_GT(outcome.updates, 0);
    const std::string relayEnd = "10.77.0.1:" + std::to_string(relay_->tcp);
    EXPECT_NE(std::find(outcome.remotes.begin(), outcome.remotes.end(), relayEnd),
              outcome.remotes.end())
        << Joined(outcome.remotes);
    sharer->Finish(); /* no sanitizer report at its exit */
}

/* Version 3 end to end: the viewer's resolve, session and messages go
 * through the directory's HTTPS side to the sharer, which checks their
 * signatures and the session token; up to Active; the directory's own
 * signed terminate ends the session, which the sharer reports back. */
TEST_F(BrokeredV3E2eTest, ActiveThroughDirectoryMessages)
{
    Set("relay_url " + relay_->Url());
    OruTestProcess& log = sharer_->Process();
    log.Drain();
    const size_t mark = log.Output().size();
    Viewer viewer;
    ASSERT_EQ(viewer.ConnectTarget(sharerId_, true, Viewer::Auth::Srp), ORU_SHARED_STATE_ACTIVE)
        << viewer.connectResult << directory_->Output();
    EXPECT_EQ(OruSharee_GetKilnVersion(viewer.session), 3u);
    EXPECT_TRUE(WaitUntil([&viewer] { return viewer.updates.load() > 0; }));
    /* The sharer's log names the viewer by the peer id its token vouched
     * for. */
    const std::string named = "a viewer connects from the relay at 127.0.0.1 (viewer ";
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            log.Drain();
            return log.Output().find(named, mark) != std::string::npos;
        }))
        << log.Output().substr(mark);
    const size_t namedAt = log.Output().find(named, mark);
    if (namedAt != std::string::npos)
    {
        const std::string rest = log.Output().substr(namedAt + named.size(), 36 + 11);
        EXPECT_EQ(rest.find_first_not_of("0123456789abcdef-"), 36u) << rest;
        EXPECT_EQ(rest.substr(36), ") over TLS\n") << rest;
    }
    ASSERT_TRUE(directory_->WaitFor("SESSION complete "));
    const std::string& out = directory_->Output();
    const size_t at = out.find("SESSION created ") + strlen("SESSION created ");
    const std::string id = out.substr(at, out.find(' ', at) - at);
    ASSERT_EQ(id.size(), 36u) << out;
    /* Three messages and the sharer's relays and complete, all signed. */
    EXPECT_EQ(Count(out, "V3SIG /quor/message ok"), 3) << out;
    EXPECT_EQ(Count(out, "V3SIG /session/" + id + "/relays ok"), 1);
    EXPECT_EQ(Count(out, "V3SIG /session/" + id + "/complete ok"), 1);
    /* Every signed request the directory saw checked. */
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);)
    {
        if (line.rfind("V3SIG ", 0) == 0)
        {
            EXPECT_EQ(line.substr(line.size() - 3), " ok") << line;
        }
    }

    ASSERT_TRUE(directory_->Send("v3terminate " + id + "\n"));
    EXPECT_TRUE(directory_->WaitFor("V3TERMINATED " + id + " 200")) << directory_->Output();
    EXPECT_TRUE(WaitUntil([&viewer] { return viewer.closes.load() > 0; }));
    EXPECT_TRUE(directory_->WaitFor("V3SIG /session/" + id + "/terminate ok"))
        << directory_->Output();
}

/* The viewer the directory vouches for in version 3 is its peer id,
 * which the sharer's log names. */
TEST_F(BrokeredV3E2eTest, RelayGuessesCountForTheViewer) { ExpectGuessesCountedByViewer(""); }

/* Version-3 tokens bound elsewhere are refused, and so are the version-2
 * ones the viewer falls back to. */
TEST_F(BrokeredV3E2eTest, OnlyTokensBoundHereAreTaken) { ExpectOnlyBoundTokensTaken(); }

/* Version 3 over the wss relay, which forwards TLS records only. */
TEST_F(BrokeredV3E2eTest, WssRelayCarriesOnlyTls)
{
    Relay refusing(folder_->Path("relay-wss"),
                   {"--refuse", "tcp", "--record", "2", "--pki", folder_->Path("relay")});
    ASSERT_TRUE(refusing.ready) << refusing.process->Output();
    Set("relay_url " + refusing.Url());
    {
        Viewer viewer;
        ASSERT_EQ(viewer.ConnectTarget(sharerId_, true, Viewer::Auth::Srp),
                  ORU_SHARED_STATE_ACTIVE);
        EXPECT_EQ(OruSharee_GetKilnVersion(viewer.session), 3u);
        EXPECT_TRUE(refusing.process->WaitFor("CONNECT wss ")) << refusing.process->Output();
        EXPECT_TRUE(refusing.process->WaitFor(" connect 1603")) << refusing.process->Output();
        EXPECT_TRUE(refusing.process->WaitFor(" accept 1603")) << refusing.process->Output();
    }
    Set("relay_url " + relay_->Url());
}

/* A complete message the directory refuses: the relayed connection is
 * closed and the viewer falls back to version 2, which still reaches the
 * sharer. */
TEST_F(BrokeredV3E2eTest, RefusedCompleteFallsBackToVersion2)
{
    Set("relay_url " + relay_->Url());
    const size_t mark = relay_->process->Output().size();
    Set("v3_force_code 500");
    Set("v3_force_hex -");
    Set("v3_force_headers -");
    Set("v3_force_route message:complete");
    {
        Viewer viewer;
        ASSERT_EQ(viewer.ConnectTarget(sharerId_, true, Viewer::Auth::Srp), ORU_SHARED_STATE_ACTIVE)
            << viewer.connectResult << "\n"
            << (sharer_->Process().WaitFor("session token", 3000), sharer_->Process().Output());
        EXPECT_EQ(OruSharee_GetKilnVersion(viewer.session), 2u);
        /* The first relayed connection was closed by the viewer. */
        EXPECT_TRUE(WaitUntil(
            [&]
            {
                (void)relay_->process->WaitFor("\x01", 0);
                return relay_->process->Output().find("CLOSED", mark) != std::string::npos;
            }));
    }
    Set("v3_force_route none");
}

/* Version-3 initiates the sharer refuses (tokens bound to another machine),
 * each falling back to version 2 and refused again, leave none of this
 * process's brokered sessions listed. The sessions of both roles share the
 * one list: a request the directory tunnels to this process then walks it
 * (a freed session left there would be read), and a brokered session still
 * reaches Active. */
TEST_F(BrokeredV3E2eTest, RefusedInitiatesLeaveNoSessionListed)
{
    Set("relay_url " + relay_->Url());
    Set("session_mode other_target");
    const int refusedBefore = DirectorySaid("SESSION created ");
    constexpr int kRefused = 20;
    for (int i = 0; i < kRefused; i++)
    {
        Viewer viewer;
        ASSERT_TRUE(RefusedAtStart(sharerId_, &viewer)) << i << "\n" << directory_->Output();
    }
    Set("session_mode normal");
    /* Each created a session of each version at the directory. */
    EXPECT_EQ(DirectorySaid("SESSION created ") - refusedBefore, 2 * kRefused)
        << directory_->Output();
    EXPECT_EQ(OruKiln_GetSessionCount(kiln_), 0);
    const std::string request = "GET /quor/oru/sessions/0badcafe-0000-4000-8000-000000000001 "
                                "HTTP/1.1\r\nKiln-Version: 3\r\n\r\n";
    const std::string cid = std::to_string(OruKiln_GetCrakePeerId(kiln_));
    const int answered = DirectorySaid("HTTPRSP ");
    ASSERT_TRUE(directory_->Send(
        "http " + cid + " " +
        quor::test::ToHex(reinterpret_cast<const uint8_t*>(request.data()), request.size()) +
        "\n"));
    ASSERT_TRUE(WaitUntil([&] { return DirectorySaid("HTTPRSP ") > answered; }))
        << directory_->Output();
    /* Not listed: 404. */
    const std::string& out = directory_->Output();
    const size_t at = out.rfind("HTTPRSP ");
    const size_t hexAt = out.find(' ', at + strlen("HTTPRSP ")) + 1;
    const quor::test::Bytes answer =
        quor::test::FromHex(out.substr(hexAt, out.find('\n', hexAt) - hexAt));
    EXPECT_EQ(std::string(answer.begin(), answer.end()).substr(0, 12), "HTTP/1.1 404") << out;
    Viewer viewer;
    ASSERT_EQ(viewer.ConnectTarget(sharerId_, true, Viewer::Auth::Srp), ORU_SHARED_STATE_ACTIVE)
        << viewer.connectResult;
    EXPECT_EQ(OruSharee_GetKilnVersion(viewer.session), 3u);
}
