/*
 * The listening server end to end: quor-headless-sharer runs as a process
 * of its own on loopback, and our viewer (session/sharee.h) connects to
 * it over plain TCP, TLS, WebSocket and WebSocket inside TLS, authenticates
 * with SRP, prompt for permission or SRD (PAM through pam_wrapper), reaches
 * Active, receives updates, sends input and ends the session from either
 * side. Hostile clients (silent, garbage, an oversized frame, handshakes
 * stopped half way, 64 at once, python peers churning sessions at full
 * speed) neither stop the server from serving a viewer nor leave a
 * descriptor behind in the sharer process.
 */
#include <algorithm>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <latch>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/status.h"
#include "session/server.h"
#include "tests/headless_sharer/e2e_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"
#include "utils/tsan_annotations.h"

namespace
{

using quor::test::WaitUntil;

using quor::test::Active;
using quor::test::Clock;
using quor::test::CountDescriptors;
using quor::test::HoldPeer;
using quor::test::PendingSessions;
using quor::test::PythonViewer;
using quor::test::SharerProcess;
using quor::test::Viewer;

constexpr char kPamService[] = "quor-oru-e2e";
constexpr char kPassdb[] = "alice:right-horse:quor-oru-e2e\n";

/* A loopback TCP connection, or -1. */
int Dial(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
    {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::vector<uint8_t>& bytes)
{
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

/* A short session frame holding a HANDSHAKE body of 64 bytes. */
std::vector<uint8_t> HandshakeFrame()
{
    std::vector<uint8_t> frame = {64, 0, 1, 0x80, 20, 1, 7, 0};
    frame.resize(4 + 64, 0);
    return frame;
}

/* One login of our viewer: whether it reached Active, how long it took, and
 * a note of its end state and time for a failure message. */
struct Login
{
    bool active = false;
    std::chrono::milliseconds took{0};
    std::string note;
};

Login TimedLogin(Viewer& viewer, int port, bool encrypted)
{
    const auto start = Clock::now();
    const int32_t state = viewer.Connect(port, encrypted, Viewer::Auth::Srp);
    Login login;
    login.active = state == ORU_SHARED_STATE_ACTIVE;
    login.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    login.note = " state " + std::to_string(state) + " after " +
                 std::to_string(login.took.count()) + " ms (closed with " +
                 std::to_string(viewer.closeStatus.load()) + ");";
    return login;
}

class ServerE2E : public OruTestNetworkSuite
{
protected:
    static void SetUpTestSuite()
    {
        OruTestNetworkSuite::SetUpTestSuite();
        /* One data folder for the suite: the sharer's certificate is made
         * once. */
        data_ = new quor::test::TempFolder();
        setenv("QUOR_IPC_DIR", data_->Path().c_str(), 1);
        unsetenv(ORU_SHAREE_WEBSOCKET_ENV);
    }
    static void TearDownTestSuite()
    {
        delete data_;
        data_ = nullptr;
        OruTestNetworkSuite::TearDownTestSuite();
    }
    void TearDown() override { unsetenv(ORU_SHAREE_WEBSOCKET_ENV); }

    static std::string Data() { return data_->Path(); }

    /* A whole session: Active, updates (again after the screen changes),
     * input arrives, the viewer ends it and the sharer sees the end. */
    static void RunSession(SharerProcess& sharer, bool encrypted, Viewer::Auth how)
    {
        const int terminatedBefore = sharer.Count("TERMINATED");
        const int inputsBefore = sharer.Inputs();
        auto viewer = std::make_unique<Viewer>();
        ASSERT_EQ(viewer->Connect(sharer.Port(), encrypted, how), ORU_SHARED_STATE_ACTIVE)
            << sharer.Process().Output();
        ASSERT_TRUE(WaitUntil([&] { return viewer->updates.load() > 0; }));
        const int seen = viewer->updates.load();
        ASSERT_TRUE(sharer.Process().Send("pattern 7\n"));
        ASSERT_TRUE(WaitUntil([&] { return viewer->updates.load() > seen; }));
        ASSERT_EQ(OruSharee_SendKeyboardEvent(viewer->session, 0, 30), 1);
        ASSERT_EQ(OruSharee_SendMouseEvent(viewer->session, 0, 12, 34), 1);
        ASSERT_TRUE(WaitUntil([&] { return sharer.Inputs() >= inputsBefore + 2; }));
        viewer.reset();
        ASSERT_TRUE(WaitUntil([&] { return sharer.Count("TERMINATED") > terminatedBefore; }))
            << sharer.Process().Output();
    }

    static quor::test::TempFolder* data_;
};

quor::test::TempFolder* ServerE2E::data_ = nullptr;

// With encryption off one sharer serves SRP sessions over TCP, TLS,
// WebSocket and WebSocket inside TLS, one after the other; its log names the
// way each came in and how each ended.
TEST_F(ServerE2E, EveryTransportReachesActive)
{
    SharerProcess sharer(Data(), {"-disable-encryption"}, {"env", "WLOG_FILTER=OruSharer:INFO"});
    ASSERT_GT(sharer.Port(), 0) << sharer.Process().Output();
    struct Case
    {
        const char* name;
        bool encrypted;
        bool websocket;
        const char* way;
    };
    int ended = 0;
    for (const Case& c :
         {Case{"tcp", false, false, "TCP"}, Case{"tls", true, false, "TLS"},
          Case{"ws", false, true, "WebSocket"}, Case{"wss", true, true, "WebSocket and TLS"}})
    {
        SCOPED_TRACE(c.name);
        if (c.websocket)
            setenv(ORU_SHAREE_WEBSOCKET_ENV, "1", 1);
        else
            unsetenv(ORU_SHAREE_WEBSOCKET_ENV);
        RunSession(sharer, c.encrypted, Viewer::Auth::Srp);
        ended++;
        EXPECT_EQ(
            sharer.Count(std::string("a viewer connects from 127.0.0.1 over ") + c.way + "\n"), 1)
            << sharer.Process().Output();
        EXPECT_EQ(sharer.Count("the viewer from 127.0.0.1 is authenticated: its session starts\n"),
                  ended);
        EXPECT_EQ(sharer.Count(" s: the viewer ended it"), ended) << sharer.Process().Output();
    }
    /* The sharer ends cleanly: no sanitizer report, leaks at exit included. */
    sharer.Finish();
}

// With encryption on, a plain session is refused before any session exists
// while TLS is served; the certificate is in the data folder, key owner-only.
TEST_F(ServerE2E, EncryptionRefusesPlainConnections)
{
    SharerProcess sharer(Data(), {"-enable-encryption"});
    ASSERT_GT(sharer.Port(), 0) << sharer.Process().Output();
    {
        Viewer plain;
        EXPECT_NE(plain.Connect(sharer.Port(), false, Viewer::Auth::Srp), ORU_SHARED_STATE_ACTIVE);
    }
    EXPECT_EQ(sharer.Count("ATTACH"), 0);
    RunSession(sharer, true, Viewer::Auth::Srp);
    struct stat info
    {
    };
    ASSERT_EQ(stat((Data() + "/QuorOru.key").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(access((Data() + "/QuorOru.crt").c_str(), R_OK), 0);
    /* The sharer ends cleanly: no sanitizer report, leaks at exit included. */
    sharer.Finish();
}

// Prompt for permission with the sharer's granting handler; the sharer ends
// the session and the viewer learns it.
TEST_F(ServerE2E, PromptForPermissionAndSharerEnds)
{
    SharerProcess sharer(Data(), {"-disable-encryption", "--grant-prompts"});
    ASSERT_GT(sharer.Port(), 0) << sharer.Process().Output();
    Viewer viewer;
    ASSERT_EQ(viewer.Connect(sharer.Port(), false, Viewer::Auth::Pfp), ORU_SHARED_STATE_ACTIVE)
        << sharer.Process().Output();
    ASSERT_TRUE(WaitUntil([&] { return viewer.updates.load() > 0; }));
    ASSERT_TRUE(sharer.Process().Send("quit\n"));
    EXPECT_EQ(oru_wait_single(viewer.terminated, 20000), 0u) << sharer.Process().Output();
    EXPECT_EQ(viewer.closes.load(), 1);
    /* The sharer ends cleanly: no sanitizer report, leaks at exit included. */
    sharer.Finish();
}

// A second viewer takes the machine over: the first is disconnected with
// NSTATUS_DISCONNECT_BY_OTHER_CONNECTION, as the sharer's log says.
TEST_F(ServerE2E, SecondViewerTakesOver)
{
    SharerProcess sharer(Data(), {"-disable-encryption"}, {"env", "WLOG_FILTER=OruSharer:INFO"});
    ASSERT_GT(sharer.Port(), 0) << sharer.Process().Output();
    Viewer first;
    ASSERT_EQ(first.Connect(sharer.Port(), false, Viewer::Auth::Srp), ORU_SHARED_STATE_ACTIVE);
    Viewer second;
    ASSERT_EQ(second.Connect(sharer.Port(), false, Viewer::Auth::Srp), ORU_SHARED_STATE_ACTIVE);
    EXPECT_EQ(oru_wait_single(first.terminated, 20000), 0u);
    EXPECT_EQ(first.closeStatus.load(), NSTATUS_DISCONNECT_BY_OTHER_CONNECTION);
    ASSERT_TRUE(WaitUntil([&] { return second.updates.load() > 0; }));
    EXPECT_TRUE(
        sharer.Process().WaitFor(" s: this side closed it (disconnect by other connection)\n"))
        << sharer.Process().Output();
    /* The sharer ends cleanly: no sanitizer report, leaks at exit included. */
    sharer.Finish();
}

// Two viewers that ask for the machine at the same moment are taken one
// after the other: each reaches Active (none is ended before it got there),
// and the one that came first is then ended as any viewer a newcomer
// replaces. Neither waits on the system host the other holds, so no
// attempt fails on it and the sharer logs no error. Python viewers first,
// then our viewer from two threads released together.
TEST_F(ServerE2E, ViewersArrivingTogetherEndAsOneTakingOver)
{
    SharerProcess sharer(Data(), {"-disable-encryption"}, {"env", "WLOG_FILTER=OruSharer:INFO"});
    ASSERT_GT(sharer.Port(), 0) << sharer.Process().Output();
    for (int round = 0; round < 8; round++)
    {
        SCOPED_TRACE(round);
        std::string outputs[2];
        std::thread other([&] { outputs[1] = PythonViewer(sharer.Port(), "127.0.0.2"); });
        outputs[0] = PythonViewer(sharer.Port(), "127.0.0.1");
        other.join();
        const std::string seen = outputs[0] + "\n--\n" + outputs[1];
        for (const std::string& output : outputs)
            EXPECT_TRUE(Active(output)) << seen;
    }
    for (int round = 0; round < 10; round++)
    {
        SCOPED_TRACE(round);
        const int terminatedBefore = sharer.Count("TERMINATED");
        Viewer viewers[2];
        int32_t states[2] = {};
        std::latch start(2);
        auto connect = [&](int i)
        {
            start.arrive_and_wait();
            states[i] = viewers[i].Connect(sharer.Port(), false, Viewer::Auth::Srp);
        };
        std::thread other(connect, 1);
        connect(0);
        other.join();
        ASSERT_EQ(states[0], ORU_SHARED_STATE_ACTIVE) << sharer.Process().Output();
        ASSERT_EQ(states[1], ORU_SHARED_STATE_ACTIVE) << sharer.Process().Output();
        /* One of them is replaced, the other stays. */
        ASSERT_TRUE(WaitUntil(
            [&]
            {
                return oru_wait_single(viewers[0].terminated, 0) == 0 ||
                       oru_wait_single(viewers[1].terminated, 0) == 0;
            }))
            << sharer.Process().Output();
        const int replaced = oru_wait_single(viewers[0].terminated, 0) == 0 ? 0 : 1;
        EXPECT_EQ(viewers[replaced].closeStatus.load(), NSTATUS_DISCONNECT_BY_OTHER_CONNECTION);
        ASSERT_TRUE(WaitUntil([&] { return sharer.Count("TERMINATED") > terminatedBefore; }))
            << sharer.Process().Output();
        const int stays = 1 - replaced;
        ASSERT_TRUE(WaitUntil([&] { return viewers[stays].updates.load() > 0; }))
            << sharer.Process().Output();
        EXPECT_NE(oru_wait_single(viewers[stays].terminated, 0), 0u);
    }
    EXPECT_EQ(sharer.Count("Failed to connect to system host channel"), 0)
        << sharer.Process().Output();
    EXPECT_EQ(sharer.Count("[ERROR]"), 0) << sharer.Process().Output();
    sharer.Finish();
}

// Viewers that ask for the machine one after the other while the one before
// them stalls after its ASSOCIATE answer (STATUS frames every 2 s, never
// Active): the stalled one is ended within the pending idle limit, whatever
// it sends, and the first viewer that asked after it is Active within 12 s
// of arriving; the others follow in the order they asked, each replacing
// the one before it, and the last stays. One that closed its connection
// while it waited ends nobody. The sharer logs no error.
TEST_F(ServerE2E, ViewersAskingBehindAStalledOneGoInTheirOrder)
{
    struct Case
    {
        const char* name;
        std::vector<bool> leaves; /* in the order they ask: whether it leaves while it waits */
    };
    const Case cases[] = {{"one leaves, the next stays", {true, false}},
                          {"two in turn", {false, false}},
                          {"three in turn", {false, false, false}}};
    SharerProcess sharer(Data(), {"-disable-encryption"}, {"env", "WLOG_FILTER=OruSharer:INFO"});
    ASSERT_GT(sharer.Port(), 0) << sharer.Process().Output();
    char replacedLine[32];
    snprintf(replacedLine, sizeof(replacedLine), "TERMINATE_MSG 0x%08X",
             NSTATUS_DISCONNECT_BY_OTHER_CONNECTION);
    const int patience = quor::test::Scaled(30000);
    int pattern = 1;
    int address = 2;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        /* Each viewer from an address of its own. */
        auto next = [&address] { return "127.0.0." + std::to_string(address++); };
        const int replacedBefore = sharer.Count("(disconnect by other connection)");
        std::unique_ptr<OruTestProcess> stalled =
            quor::test::StartPythonViewer(sharer.Port(), next().c_str(), {"--stall"});
        ASSERT_TRUE(stalled->WaitFor("ASSOCIATED", patience))
            << stalled->Output() << sharer.Process().Output();
        std::vector<std::unique_ptr<OruTestProcess>> staying;
        Clock::time_point firstArrived;
        for (const bool leaves : c.leaves)
        {
            const auto arrived = Clock::now();
            std::unique_ptr<OruTestProcess> viewer = quor::test::StartPythonViewer(
                sharer.Port(), next().c_str(),
                leaves ? std::vector<std::string>{"--leave", "0.5"} : std::vector<std::string>{});
            ASSERT_TRUE(viewer->WaitFor(leaves ? "LEFT" : "ASSOCIATING", patience))
                << viewer->Output() << sharer.Process().Output();
            if (leaves)
                continue;
            if (staying.empty())
                firstArrived = arrived;
            staying.push_back(std::move(viewer));
        }
        /* The first one that stays is Active within 12 s of arriving. */
        const auto firstLeft = std::chrono::duration_cast<std::chrono::milliseconds>(
            firstArrived + quor::test::Scaled(std::chrono::seconds(12)) - Clock::now());
        EXPECT_TRUE(staying[0]->WaitFor("ACTIVE",
                                        static_cast<int>(std::max<int64_t>(firstLeft.count(), 0))))
            << staying[0]->Output() << sharer.Process().Output();
        EXPECT_TRUE(stalled->WaitFor("CLOSED", patience))
            << stalled->Output() << sharer.Process().Output();
        EXPECT_EQ(stalled->Output().find("ACTIVE"), std::string::npos);
        /* In the order they asked: each one Active, then replaced by the
         * next; the last one stays, and sees the screen change after all
         * that. */
        for (size_t i = 0; i < staying.size(); i++)
        {
            SCOPED_TRACE(i);
            ASSERT_TRUE(staying[i]->WaitFor("ACTIVE", patience))
                << staying[i]->Output() << sharer.Process().Output();
            if (i + 1 < staying.size())
            {
                EXPECT_TRUE(staying[i]->WaitFor(replacedLine, patience))
                    << staying[i]->Output() << sharer.Process().Output();
            }
        }
        OruTestProcess& last = *staying.back();
        ASSERT_TRUE(last.WaitFor("UPDATE", patience)) << last.Output() << sharer.Process().Output();
        const std::string seen = last.Output();
        ASSERT_TRUE(sharer.Process().Send("pattern " + std::to_string(pattern++) + "\n"));
        ASSERT_TRUE(WaitUntil(
            [&]
            {
                last.Drain();
                return last.Output().size() > seen.size() &&
                       last.Output().find("UPDATE", seen.size()) != std::string::npos;
            }))
            << last.Output() << sharer.Process().Output();
        EXPECT_EQ(last.Output().find("TERMINATE"), std::string::npos) << last.Output();
        EXPECT_EQ(sharer.Count("(disconnect by other connection)") - replacedBefore,
                  static_cast<int>(staying.size()) - 1)
            << sharer.Process().Output();
        /* The next case starts with nobody attached. */
        const int terminated = sharer.Count("TERMINATED");
        last.Terminate();
        ASSERT_TRUE(WaitUntil([&] { return sharer.Count("TERMINATED") > terminated; }))
            << sharer.Process().Output();
    }
    EXPECT_EQ(sharer.Count("Failed to connect to system host channel"), 0)
        << sharer.Process().Output();
    EXPECT_EQ(sharer.Count("[ERROR]"), 0) << sharer.Process().Output();
    sharer.Finish();
}

// An Active viewer that stops inside a frame, after part of its header or
// after a whole header without the body, is ended at the frame limit with
// one warning: the rest is waited for once, on the connection, and not
// again when the frames that had arrived are read after the end. (That the
// wait costs no CPU is the hostile benchmark's figure.)
TEST_F(ServerE2E, ActiveViewerStalledInAFrameEndsWithOneWarning)
{
    struct Case
    {
        const char* sent;
        const char* warning;
    };
    const Case cases[] = {{"08", "incomplete frame header of 4 bytes"},
                          {"0800", "incomplete frame header of 4 bytes"},
                          {"08000080", "incomplete frame of 12 bytes"}};
    SharerProcess sharer(Data(), {"-disable-encryption"}, {"env", "WLOG_FILTER=OruSharer:INFO"});
    ASSERT_GT(sharer.Port(), 0) << sharer.Process().Output();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.sent);
        const int endsBefore = sharer.Count(" s: the connection was lost");
        const int warningsBefore = sharer.Count(c.warning);
        const int warnsBefore = sharer.Count("[WARN]");
        OruTestProcess viewer({ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/viewer_peer.py", "--port",
                               std::to_string(sharer.Port()), "--user", quor::test::kSharerUser,
                               "--password", quor::test::kSharerPassword});
        ASSERT_TRUE(viewer.WaitFor("ACTIVE", static_cast<int>(quor::test::Scaled(20000))))
            << viewer.Output();
        ASSERT_TRUE(viewer.Send(std::string("raw ") + c.sent + "\n"));
        /* The frame limit (10 s) and the end, with room for a loaded
         * machine. */
        ASSERT_TRUE(WaitUntil(
            [&] { return sharer.Count(" s: the connection was lost") > endsBefore; }, 30000))
            << sharer.Process().Output();
        EXPECT_EQ(sharer.Count(c.warning), warningsBefore + 1) << sharer.Process().Output();
        EXPECT_EQ(sharer.Count("[WARN]"), warnsBefore + 1) << sharer.Process().Output();
        EXPECT_TRUE(viewer.WaitFor("CLOSED")) << viewer.Output();
    }
    sharer.Finish();
}

// While the sharer's screen changes all the time, its writes fail as a
// viewer's connection goes: the end line still gives each session the
// viewer ended to the viewer, in all of them; a session the sharer ends is
// this side's.
TEST_F(ServerE2E, EndLinesNameWhoEndedTheSession)
{
    SharerProcess sharer(Data(), {"-disable-encryption"}, {"env", "WLOG_FILTER=OruSharer:INFO"});
    ASSERT_GT(sharer.Port(), 0) << sharer.Process().Output();
    ASSERT_TRUE(sharer.Process().Send("motion on\n"));
    ASSERT_TRUE(sharer.Process().WaitFor("MOTION on\n")) << sharer.Process().Output();
    constexpr int kSessions = 10;
    for (int i = 0; i < kSessions; i++)
    {
        SCOPED_TRACE(i);
        const int terminatedBefore = sharer.Count("TERMINATED");
        {
            Viewer viewer;
            ASSERT_EQ(viewer.Connect(sharer.Port(), false, Viewer::Auth::Srp),
                      ORU_SHARED_STATE_ACTIVE)
                << sharer.Process().Output();
            ASSERT_TRUE(WaitUntil([&] { return viewer.updates.load() > 3; }));
        }
        ASSERT_TRUE(WaitUntil([&] { return sharer.Count("TERMINATED") > terminatedBefore; }))
            << sharer.Process().Output();
    }
    EXPECT_EQ(sharer.Count(" s: the viewer ended it"), kSessions) << sharer.Process().Output();
    EXPECT_EQ(sharer.Count(" s: this side closed it"), 0) << sharer.Process().Output();

    Viewer last;
    ASSERT_EQ(last.Connect(sharer.Port(), false, Viewer::Auth::Srp), ORU_SHARED_STATE_ACTIVE);
    ASSERT_TRUE(WaitUntil([&] { return last.updates.load() > 3; }));
    ASSERT_TRUE(sharer.Process().Send("quit\n"));
    EXPECT_EQ(oru_wait_single(last.terminated, quor::test::Scaled(20000)), 0u)
        << sharer.Process().Output();
    EXPECT_TRUE(sharer.Process().WaitFor(" s: this side closed it (disconnect by remote system)\n"))
        << sharer.Process().Output();
    EXPECT_EQ(sharer.Count(" s: the viewer ended it"), kSessions);
    sharer.Finish();
}

// SRD: the sharer checks the delegated system credentials with PAM, here a
// pam_matrix stack under pam_wrapper in the sharer process.
TEST_F(ServerE2E, DelegatedSystemCredentials)
{
    quor::test::TempFolder pam;
    const std::string services = pam.Path() + "/services";
    const std::string passdb = pam.Path() + "/passdb";
    ASSERT_EQ(mkdir(services.c_str(), 0700), 0);
    std::ofstream(passdb) << kPassdb;
    {
        std::ofstream stack(services + "/" + kPamService);
        for (const char* kind : {"auth", "account", "password", "session"})
            stack << kind << " required " << ORU_PAM_MATRIX_MODULE << " passdb=" << passdb << "\n";
    }
    /* The sharer reads its PAM service from its settings file. */
    quor::test::TempFolder data;
    std::ofstream(data.Path() + "/QuorOru.cfg")
        << "{\"PamService\": \"" << kPamService << "\", \"AllowPersonalPassword\": false}\n";
    const char* asan = getenv("ASAN_OPTIONS");
    SharerProcess sharer(data.Path(), {"-disable-encryption"},
                         {"env", std::string("LD_PRELOAD=") + ORU_PAM_WRAPPER_LIBRARY,
                          "PAM_WRAPPER=1", "PAM_WRAPPER_DISABLE_DEEPBIND=1",
                          "UID_WRAPPER_DISABLE_DEEPBIND=1", "PAM_WRAPPER_SERVICE_DIR=" + services,
                          std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                              "verify_asan_link_order=0"});
    ASSERT_GT(sharer.Port(), 0) << sharer.Process().Output();
    {
        Viewer wrong;
        wrong.password = "wrong-horse";
        EXPECT_NE(wrong.Connect(sharer.Port(), false, Viewer::Auth::Srd), ORU_SHARED_STATE_ACTIVE);
    }
    RunSession(sharer, false, Viewer::Auth::Srd);
    /* The sharer ends cleanly: no sanitizer report, leaks at exit included. */
    sharer.Finish();
}

// Hostile clients: silent, garbage first bytes, an oversized frame after a
// handshake, a session handshake and a TLS handshake stopped half way, and
// 64 clients at once. A viewer stays served throughout, a new one still
// connects, and the sharer process ends with the descriptors it had.
TEST_F(ServerE2E, HostileClientsLeaveNoTrace)
{
    SharerProcess sharer(Data(), {"-disable-encryption"});
    ASSERT_GT(sharer.Port(), 0) << sharer.Process().Output();
    ASSERT_GT(sharer.Pid(), 0);
    Viewer viewer;
    ASSERT_EQ(viewer.Connect(sharer.Port(), false, Viewer::Auth::Srp), ORU_SHARED_STATE_ACTIVE);
    ASSERT_TRUE(WaitUntil([&] { return viewer.updates.load() > 0; }));
    /* The descriptors with one viewer attached and its threads running. */
    ASSERT_EQ(sharer.Ask("sessions", "SESSIONS"), "0 1");
    const int baseline = CountDescriptors(sharer.Pid());
    ASSERT_GT(baseline, 0);

    std::vector<int> hostile;
    auto open = [&](const std::vector<uint8_t>& bytes)
    {
        const int fd = Dial(sharer.Port());
        ASSERT_GE(fd, 0);
        if (!bytes.empty())
        {
            EXPECT_TRUE(SendAll(fd, bytes));
        }
        hostile.push_back(fd);
    };
    open({});                            /* silent */
    open({'x', 'y', 'z', 'w', 1, 2, 3}); /* garbage first bytes */
    std::vector<uint8_t> oversized = HandshakeFrame();
    for (uint8_t b : {0xFF, 0xFF, 0xFF, 0x7F, 0x00, 0x03})
        oversized.push_back(b); /* a long header beyond the largest body */
    open(oversized);
    open(HandshakeFrame());                     /* then nothing more */
    open({0x16, 0x03, 0x01, 0x02, 0x00, 0x01}); /* a TLS record cut short */
    for (int i = 0; i < 64; i++)
        open(i % 2 ? HandshakeFrame() : std::vector<uint8_t>{});

    /* The attached viewer keeps receiving while they hang on. */
    const int seen = viewer.updates.load();
    ASSERT_TRUE(sharer.Process().Send("pattern 9\n"));
    ASSERT_TRUE(WaitUntil([&] { return viewer.updates.load() > seen; }));

    for (int fd : hostile)
        close(fd);
    /* Once they are gone a new viewer is served as before: the first tries
     * may meet a full classification queue until the server has seen every
     * hostile connection go. */
    {
        std::unique_ptr<Viewer> next;
        ASSERT_TRUE(WaitUntil(
            [&]
            {
                next = std::make_unique<Viewer>();
                return next->Connect(sharer.Port(), false, Viewer::Auth::Srp) ==
                       ORU_SHARED_STATE_ACTIVE;
            }))
            << sharer.Process().Output();
        EXPECT_EQ(oru_wait_single(viewer.terminated, 20000), 0u);
        ASSERT_TRUE(WaitUntil([&] { return next->updates.load() > 0; }));
    }
    /* Both viewers gone: the count returns to the baseline less the first
     * viewer's session. Reconnect one viewer to compare like with like. */
    Viewer last;
    ASSERT_EQ(last.Connect(sharer.Port(), false, Viewer::Auth::Srp), ORU_SHARED_STATE_ACTIVE)
        << sharer.Process().Output();
    ASSERT_TRUE(WaitUntil([&] { return last.updates.load() > 0; }));
    EXPECT_TRUE(WaitUntil([&] { return sharer.Ask("sessions", "SESSIONS") == "0 1"; }))
        << sharer.Process().Output();
    EXPECT_TRUE(WaitUntil([&] { return CountDescriptors(sharer.Pid()) == baseline; }, 30000))
        << CountDescriptors(sharer.Pid()) << " open, " << baseline << " before";
    /* The sharer ends cleanly: no sanitizer report, leaks at exit included. */
    sharer.Finish();
}

/* Runs tests/peers/churn_peer.py to its end: its "SESSIONS ..." line, or
 * its whole output when it did not get there. */
std::string RunChurnPeer(int port, const std::vector<std::string>& args)
{
    std::vector<std::string> command = {ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/churn_peer.py",
                                        "--port", std::to_string(port)};
    command.insert(command.end(), args.begin(), args.end());
    OruTestProcess peer(command);
    if (!peer.WaitFor("DONE", quor::test::Scaled(120000)))
        return peer.Output();
    const size_t at = peer.Output().find_last_of('\n', peer.Output().find("DONE"));
    const size_t begin = peer.Output().rfind('\n', at - 1);
    return peer.Output().substr(begin == std::string::npos ? 0 : begin + 1,
                                at - (begin == std::string::npos ? 0 : begin + 1));
}

// Churn without a password: TLS clients opening sessions up to NEGOTIATE and
// clients failing SRP, at full speed for 15 s against a sharer held to 256
// descriptors, each from an address of its own. The listener keeps serving:
// a correct login from a third address is Active within 2 s once they stop,
// and the descriptors return to their count before.
TEST_F(ServerE2E, ChurnNeverStopsTheListener)
{
    SharerProcess sharer(Data(), {"-enable-encryption"}, {"prlimit", "--nofile=256:256"});
    ASSERT_GT(sharer.Port(), 0) << sharer.Process().Output();
    RunSession(sharer, true, Viewer::Auth::Srp);
    const int baseline = CountDescriptors(sharer.Pid());
    ASSERT_GT(baseline, 0);

    std::string negotiated;
    std::thread other(
        [&]
        {
            negotiated = RunChurnPeer(sharer.Port(),
                                      {"--transport", "tls", "--mode", "negotiate", "--clients",
                                       "8", "--seconds", "15", "--source", "127.0.0.4"});
        });
    /* The wrong passwords come from an address of their own, which the
     * sharer slows down; the correct login below comes from 127.0.0.1. An
     * address holds a few pending sessions at most, so a login from a
     * churning address itself may be turned away until its churn stops
     * (ParallelGuessersAreHeldBack and StalledPeersLockNobodyOut keep the
     * users apart the same way). */
    const std::string wrong =
        RunChurnPeer(sharer.Port(), {"--transport", "tls", "--mode", "wrong", "--clients", "2",
                                     "--seconds", "15", "--source", "127.0.0.2"});
    other.join();
    /* Both peers got sessions through, all the time: at least 50 in the 15 s
     * on a quiet machine, where the negotiating address's share of pending
     * sessions turns half of its connections away. */
    int opened = 0, reached = 0;
    ASSERT_EQ(sscanf(negotiated.c_str(), "SESSIONS %d %d", &opened, &reached), 2) << negotiated;
    EXPECT_GT(reached, static_cast<int>(50 / quor::test::Slowdown())) << negotiated;
    ASSERT_EQ(sscanf(wrong.c_str(), "SESSIONS %d %d", &opened, &reached), 2) << wrong;
    EXPECT_GT(reached, 0) << wrong;

    /* Until the last churned sessions are gone the sharer may still be out
     * of descriptors and turn a connection away: a login within 2 s (on a quiet
     * machine). */
    const auto kLoginBound = quor::test::Scaled(std::chrono::seconds(2));
    const auto start = Clock::now();
    {
        std::unique_ptr<Viewer> viewer;
        std::string tries;
        for (bool active = false; !active && Clock::now() - start < kLoginBound;)
        {
            viewer = std::make_unique<Viewer>();
            const Login login = TimedLogin(*viewer, sharer.Port(), true);
            active = login.active;
            tries += login.note;
        }
        ASSERT_EQ(OruSharee_GetState(viewer->session), ORU_SHARED_STATE_ACTIVE)
            << tries << sharer.Process().Output();
        EXPECT_LT(Clock::now() - start, kLoginBound) << tries;
        ASSERT_TRUE(WaitUntil([&] { return viewer->updates.load() > 0; }));
    }
    EXPECT_TRUE(WaitUntil([&] { return CountDescriptors(sharer.Pid()) == baseline; }, 10000))
        << CountDescriptors(sharer.Pid()) << " open, " << baseline << " before";
    /* The sharer ends cleanly: no sanitizer report, leaks at exit included. */
    sharer.Finish();
}

// At INFO the sharer writes three lines for each session that authenticated
// and none for connections that never did (wrong passwords, sessions left
// after NEGOTIATE, connections reset right after a frame header, frames
// announced too long before Active) nor for TLS handshakes reset half way:
// anyone can make those as fast as they like, so they are only counted, and
// summed up once a minute.
TEST_F(ServerE2E, OnlyAuthenticatedSessionsGetLinesOfTheirOwn)
{
    SharerProcess sharer(Data(), {"-disable-encryption"}, {"env", "WLOG_LEVEL=INFO"});
    ASSERT_GT(sharer.Port(), 0) << sharer.Process().Output();
    struct Attack
    {
        std::vector<std::string> args;
        const char* counts; /* the peer's last line, with the connections it opened */
    };
    const std::vector<Attack> attacks = {
        {{"--mode", "wrong", "--clients", "2", "--seconds", "3", "--source", "127.0.0.4"},
         "SESSIONS %d"},
        {{"--mode", "negotiate", "--clients", "2", "--seconds", "3", "--source", "127.0.0.5"},
         "SESSIONS %d"},
        {{"--mode", "tls-reset", "--clients", "2", "--seconds", "3", "--source", "127.0.0.6"},
         "SESSIONS %d"},
        {{"--mode", "hold", "--stall", "negotiate-head", "--reset", "--pause", "0", "--clients",
          "2", "--seconds", "3", "--source", "127.0.0.7"},
         "HELD negotiate-head %d"},
        {{"--mode", "hold", "--stall", "big-head", "--pause", "0", "--clients", "2", "--seconds",
          "3", "--source", "127.0.0.8"},
         "HELD big-head %d"},
    };
    for (const Attack& attack : attacks)
    {
        const std::string done = RunChurnPeer(sharer.Port(), attack.args);
        int opened = 0;
        EXPECT_EQ(sscanf(done.c_str(), attack.counts, &opened), 1) << done;
        EXPECT_GT(opened, 0) << done;
    }
    {
        Viewer viewer;
        ASSERT_EQ(viewer.Connect(sharer.Port(), false, Viewer::Auth::Srp), ORU_SHARED_STATE_ACTIVE);
    }
    EXPECT_TRUE(WaitUntil([&] { return sharer.Count("the session with the viewer from") > 0; }))
        << sharer.Process().Output();
    EXPECT_EQ(sharer.Count("a viewer connects from"), 1) << sharer.Process().Output();
    EXPECT_EQ(sharer.Count("is authenticated: its session starts"), 1) << sharer.Process().Output();
    /* The guesser's address is named by the warnings of its waits, which
     * its failures start, only. */
    for (const char* never :
         {"127.0.0.5", "127.0.0.6", "127.0.0.7", "127.0.0.8", "failed to authenticate",
          "ended before its session started", "mbedtls_ssl_handshake", "incomplete frame",
          "refused before the session is active", "frame header refused"})
        EXPECT_EQ(sharer.Count(never), 0) << never << "\n" << sharer.Process().Output();
    sharer.Finish();
}

// Sessions that fail before Active go at once: the last refused password
// closes the connection within a second, and a frame announced longer than
// anything a viewer sends before Active is refused from its header.
TEST_F(ServerE2E, FailedSessionsCloseAtOnce)
{
    SharerProcess sharer(Data(), {"-disable-encryption"});
    ASSERT_GT(sharer.Port(), 0) << sharer.Process().Output();
    struct Case
    {
        const char* transport;
        const char* source; /* one each: the failures of one address add up */
    };
    for (const Case& c : {Case{"tcp", "127.0.0.3"}, Case{"tls", "127.0.0.4"}})
    {
        SCOPED_TRACE(c.transport);
        const std::string closed = RunChurnPeer(
            sharer.Port(), {"--transport", c.transport, "--mode", "refused", "--source", c.source});
        int ms = -1;
        ASSERT_EQ(sscanf(closed.c_str(), "CLOSED %d", &ms), 1) << closed;
        EXPECT_LT(ms, quor::test::Scaled(1000));
    }

    /* HANDSHAKE, then a long header announcing 1 MiB of NEGOTIATE and
     * nothing more: the sharer closes at once instead of waiting for the
     * body. */
    const int fd = Dial(sharer.Port());
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, HandshakeFrame()));
    const uint32_t announced = 1u << 20;
    ASSERT_TRUE(SendAll(fd, {static_cast<uint8_t>(announced), static_cast<uint8_t>(announced >> 8),
                             static_cast<uint8_t>(announced >> 16),
                             static_cast<uint8_t>(announced >> 24), 2, 0}));
    timeval limit{5, 0};
    ASSERT_EQ(setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit)), 0);
    const auto start = Clock::now();
    uint8_t buffer[4096];
    ssize_t got = 1;
    while (got > 0 && Clock::now() - start < std::chrono::seconds(5))
        got = recv(fd, buffer, sizeof(buffer), 0);
    EXPECT_LE(got, 0);
    /* Sooner than the 10 s a frame's body may take, however slow the run. */
    EXPECT_LT(Clock::now() - start,
              std::min<std::chrono::milliseconds>(quor::test::Scaled(std::chrono::seconds(3)),
                                                  std::chrono::seconds(9)));
    close(fd);
    /* The sharer still serves. */
    RunSession(sharer, false, Viewer::Auth::Srp);
    /* The sharer ends cleanly: no sanitizer report, leaks at exit included. */
    sharer.Finish();
}

// Viewers connect one after the other over TLS, each leaving as soon as it is
// Active, so that a session often ends while the next joins the system host
// or while its own start is still being settled: every connect reaches
// Active, every session is detached and ends once (its owner frees it; the
// server never takes back a session that went Active, which freed it a
// second time and brought the sharer down) and the sharer ends cleanly.
TEST_F(ServerE2E, BackToBackConnectsAllReachActive)
{
    SharerProcess sharer(Data(), {"-enable-encryption"});
    ASSERT_GT(sharer.Port(), 0) << sharer.Process().Output();
    constexpr int kConnects = 150;
    std::vector<int> failed;
    for (int i = 0; i < kConnects && failed.size() < 3; i++)
    {
        Viewer viewer;
        if (viewer.Connect(sharer.Port(), true, Viewer::Auth::Srp) != ORU_SHARED_STATE_ACTIVE)
            failed.push_back(i);
    }
    ASSERT_TRUE(failed.empty()) << failed.size() << " connects failed, the first was number "
                                << failed.front() << "; the sharer said:\n"
                                << sharer.Process().Output();
    const int attached = sharer.Count("ATTACH");
    EXPECT_EQ(attached, kConnects);
    EXPECT_TRUE(WaitUntil([&] { return sharer.Count("TERMINATED") >= attached; }))
        << sharer.Process().Output();
    EXPECT_EQ(sharer.Count("TERMINATED"), attached);
    EXPECT_EQ(sharer.Count("DETACH"), attached);
    /* The sharer ends cleanly: no sanitizer report, leaks at exit included. */
    sharer.Finish();
}

/* The failed password checks the sharer counted for source, from its
 * warnings ("<n> failed authentications from <source>: it waits ..."): the
 * guesses that got an answer. Answers to refused rounds, whose passwords
 * were not checked, are not among them. */
int ChecksFailed(const std::string& output, const std::string& source)
{
    const std::string tail = " failed authentications from " + source + ":";
    int most = 0;
    for (size_t at = output.find(tail); at != std::string::npos; at = output.find(tail, at + 1))
    {
        size_t begin = at;
        while (begin > 0 && isdigit(static_cast<unsigned char>(output[begin - 1])))
            begin--;
        most = std::max(most, atoi(output.c_str() + begin));
    }
    return most;
}

// Password guessing from one address slows down: past the free failures each
// connection from there waits longer, while a viewer from another address
// logs in at once; a success clears the count, so the next few failures are
// free again.
TEST_F(ServerE2E, GuessingSlowsDownPerAddress)
{
    SharerProcess sharer(Data(), {"-disable-encryption"}, {"env", "WLOG_LEVEL=WARN"});
    ASSERT_GT(sharer.Port(), 0) << sharer.Process().Output();
    std::string wrong;
    std::thread guessers(
        [&] {
            wrong = RunChurnPeer(sharer.Port(),
                                 {"--mode", "wrong", "--clients", "2", "--seconds", "12"});
        });
    /* 127.0.0.1 waits (here 8 s from its eighth failure on), 127.0.0.2 does
     * not. */
    const bool waiting = WaitUntil(
        [&] { return sharer.Process().WaitFor("127.0.0.1: it waits 8000 ms", 0); }, 30000);
    EXPECT_TRUE(waiting) << sharer.Process().Output();
    {
        Viewer refused;
        EXPECT_NE(refused.Connect(sharer.Port(), false, Viewer::Auth::Srp),
                  ORU_SHARED_STATE_ACTIVE);
    }
    guessers.join();
    int opened = 0, reached = 0, refused = 0;
    ASSERT_EQ(sscanf(wrong.c_str(), "SESSIONS %d %d %d", &opened, &reached, &refused), 3) << wrong;
    /* 4 free failures, then waits of 1, 2, 4 and 8 s: a handful of guesses
     * in 12 s where the sharer otherwise answers one after the other. The
     * rounds answered during a wait were refused unchecked. */
    const int checked = ChecksFailed(sharer.Process().Output(), "127.0.0.1");
    EXPECT_LE(checked, 10) << wrong << sharer.Process().Output();
    EXPECT_GE(refused, checked) << wrong;
    const std::string other = PythonViewer(sharer.Port(), "127.0.0.2");
    EXPECT_TRUE(Active(other)) << other;
    /* Once its wait is over the right password gets in and clears the
     * count: a connection's worth of failures then costs nothing. */
    std::string first;
    ASSERT_TRUE(
        WaitUntil([&] { return Active(first = PythonViewer(sharer.Port(), "127.0.0.1")); }, 60000))
        << first;
    const std::string again = RunChurnPeer(sharer.Port(), {"--mode", "refused"});
    EXPECT_EQ(again.rfind("CLOSED", 0), 0u) << again;
    const std::string after = PythonViewer(sharer.Port(), "127.0.0.1");
    EXPECT_TRUE(Active(after)) << after;

    const std::string& output = sharer.Finish();
    EXPECT_NE(output.find("failed authentications from 127.0.0.1"), std::string::npos) << output;
    EXPECT_EQ(output.find("failed authentications from 127.0.0.2"), std::string::npos) << output;
}

// A sharer told to listen on an IPv6 address serves viewers there: on ::1
// the independent viewer reaches Active over IPv6; on "::" viewers over
// both families do, and one that comes as ::ffff:127.0.0.1 is the sharer's
// 127.0.0.1, the address its shares and waits are counted for.
TEST_F(ServerE2E, ListensOnIpv6Addresses)
{
    if (!OruTestHasIpv6Loopback())
        GTEST_SKIP() << "no IPv6 loopback on this machine";
    {
        SharerProcess sharer(Data(),
                             {"-disable-encryption", "-source-host", "::1", "-source-port", "0"});
        ASSERT_GT(sharer.Port(), 0) << sharer.Process().Output();
        const std::string viewer = PythonViewer(sharer.Port(), nullptr, "::1");
        EXPECT_TRUE(Active(viewer)) << viewer << sharer.Process().Output();
        sharer.Finish();
    }
    SharerProcess sharer(Data(), {"-disable-encryption", "-source-host", "::", "-source-port", "0"},
                         {"env", "WLOG_LEVEL=DEBUG"});
    ASSERT_GT(sharer.Port(), 0) << sharer.Process().Output();
    for (const char* host : {"::1", "::ffff:127.0.0.1", "127.0.0.1"})
    {
        const std::string viewer = PythonViewer(sharer.Port(), nullptr, host);
        EXPECT_TRUE(Active(viewer)) << host << ": " << viewer << sharer.Process().Output();
    }
    const std::string& output = sharer.Finish();
    EXPECT_NE(output.find("Client connected from ::1/TCP"), std::string::npos) << output;
    EXPECT_NE(output.find("Client connected from 127.0.0.1/TCP"), std::string::npos) << output;
    EXPECT_EQ(output.find("::ffff:"), std::string::npos) << output;
}

// One address holding many stalled connections of every kind (plain TCP, a
// cut TLS record, TLS then nothing, a session that stops after HANDSHAKE,
// NEGOTIATE or SRP message 2, a frame header cut after 3 bytes), each
// opened again as soon as the sharer closes it, takes only its own share of
// the sharer's places: logins from another address keep reaching Active,
// each within 2 s (on a quiet machine). A session stopped mid-step (one
// each from a third address, also after NEGOTIATE, where a viewer's user
// would be typing the password) is closed once its peer has been silent
// for the idle limit, not at the whole run's.
TEST_F(ServerE2E, StalledPeersLockNobodyOut)
{
    SharerProcess sharer(Data(), {"-disable-encryption"}, {"env", "WLOG_LEVEL=WARN"});
    ASSERT_GT(sharer.Port(), 0) << sharer.Process().Output();
    /* The attack outlasts the wait for its share and the logins, however
     * slow the machine. */
    const int seconds = quor::test::Scaled(25000) / 1000;
    auto peer =
        HoldPeer(sharer.Port(), "tcp,tls-record,tls,handshake,negotiate,srp2,header", 25, seconds);
    /* One session of each kind stopped mid-step, from a third address. */
    const std::vector<std::string> midStep = {"handshake", "negotiate", "srp2", "header"};
    std::string midStepKinds;
    for (const std::string& kind : midStep)
        midStepKinds += (midStepKinds.empty() ? "" : ",") + kind;
    auto single = HoldPeer(sharer.Port(), midStepKinds, 1, seconds, "127.0.0.5");
    /* The first address holds its share of pending sessions, besides the
     * third address's. */
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            return PendingSessions(sharer) >=
                   int{ORU_SERVER_PENDING_PER_SOURCE} + static_cast<int>(midStep.size());
        }))
        << peer->Output();
    const auto kLoginBound = quor::test::Scaled(std::chrono::seconds(2));
    int active = 0;
    const int logins = 6;
    std::string tries;
    for (int i = 0; i < logins; i++)
    {
        Viewer viewer;
        const Login login = TimedLogin(viewer, sharer.Port(), false);
        active += login.active && login.took < kLoginBound ? 1 : 0;
        tries += login.note;
    }
    EXPECT_GE(active, logins - 1) << tries << sharer.Process().Output();
    peer->End(quor::test::Scaled(60000));
    single->End(quor::test::Scaled(60000));
    for (const std::string& kind : midStep)
    {
        SCOPED_TRACE(kind);
        const size_t at = single->Output().find("HELD " + kind + " ");
        ASSERT_NE(at, std::string::npos) << single->Output();
        int opened = 0, closed = 0, longest = 0;
        ASSERT_EQ(sscanf(single->Output().c_str() + at + 6 + kind.size(), "%d %d %d", &opened,
                         &closed, &longest),
                  3)
            << single->Output();
        /* Held through the idle limit, then closed before the run ended. */
        EXPECT_GT(closed, 0) << single->Output();
        EXPECT_GE(longest, int{ORU_SERVER_PENDING_IDLE} - 1000) << single->Output();
    }
    sharer.Finish();
}

/* The sharer's resident memory while 8 connections of a hostile WebSocket
 * kind run (HoldPeer, for a run long enough to close them all), over what
 * it held before, in kB; the number the sharer closed in *closed. */
uint64_t HeldMemory(SharerProcess& sharer, const std::string& kind, int* closed, std::string* note)
{
    const uint64_t before = quor::test::StatusValue(sharer.Pid(), "VmRSS:");
    auto peer = HoldPeer(sharer.Port(), kind, 8, quor::test::Scaled(6000) / 1000);
    uint64_t peak = before;
    for (int i = 0; i < 400 && !peer->WaitFor("DONE", 0); i++)
    {
        peak = std::max(peak, quor::test::StatusValue(sharer.Pid(), "VmRSS:"));
        usleep(50 * 1000);
    }
    peer->End(quor::test::Scaled(60000));
    const std::string held = "HELD " + kind + " ";
    const size_t at = peer->Output().find(held);
    EXPECT_NE(at, std::string::npos) << peer->Output();
    int opened = 0, longest = 0;
    *closed = 0;
    if (at != std::string::npos)
    {
        EXPECT_EQ(sscanf(peer->Output().c_str() + at + held.size(), "%d %d %d", &opened, closed,
                         &longest),
                  3)
            << peer->Output();
    }
    *note = std::to_string(peak) + " kB at most, " + std::to_string(before) + " kB before; " +
            peer->Output();
    return peak - before;
}

/* kB of the sharer's resident size that ThreadSanitizer's own memory adds
 * for each connection the sharer holds before a session: each has threads
 * of its own (the classifying one, then the pending session's), and the
 * sanitizer gives every thread state of its own and shadows the memory the
 * thread touches. Under it the 8 held connections of the test below took
 * 10 to 31 MB, where the release build's sharer holds about 0.1 MB for
 * them; AddressSanitizer's quarantine is kept small instead
 * (UnquarantinedEnvironment). */
#ifdef ORU_TSAN_BUILD
constexpr uint64_t kSanitizerKbPerHeldConnection = 4 * 1024;
#else
constexpr uint64_t kSanitizerKbPerHeldConnection = 0;
#endif

/* A sharer whose freed memory goes back at once rather than into the
 * sanitizer's quarantine, so that the resident size shows what is held. */
std::vector<std::string> UnquarantinedEnvironment()
{
    const char* asan = getenv("ASAN_OPTIONS");
    return {"env", "WLOG_LEVEL=WARN",
            std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                "quarantine_size_mb=1"};
}

// Before Active nothing a WebSocket peer streams is buffered beyond what a
// valid peer sends: 8 connections each streaming a frame of 64 MiB after the
// upgrade are refused from the frame's header, and 8 each streaming 8 MiB of
// upgrade request header lines once the head passes the longest a client
// sends. All are closed, the sharer does not take their bytes in, and a
// viewer over WebSocket still gets its whole session.
TEST_F(ServerE2E, WebSocketStreamsRefusedBeforeTheyAreBuffered)
{
    struct Case
    {
        const char* kind;
        uint64_t most; /* kB the sharer may hold for the 8 at most */
        const char* logged;
    };
    /* Below one frame's payload: none of the peers' frames was buffered
     * (bench/server_hostile_bench.py gives the figure). A head is read up
     * to its limit and a read-ahead chunk: a few MiB of threads and
     * buffers in all, where each head took 8 MiB (64 MiB for the 8).
     * ThreadSanitizer's own memory for the 8 connections comes on top of
     * each bound (kSanitizerKbPerHeldConnection, 32 MiB): buffered, the 8
     * heads or one frame would take 64 MiB and, under it, twice that
     * again for its shadow of them. */
    const Case cases[] = {{"ws-big", 64 * 1024, "payload too large"},
                          {"ws-head", 16 * 1024, nullptr}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.kind);
        SharerProcess sharer(Data(), {"-disable-encryption"}, UnquarantinedEnvironment());
        ASSERT_GT(sharer.Port(), 0) << sharer.Process().Output();
        unsetenv(ORU_SHAREE_WEBSOCKET_ENV);
        RunSession(sharer, false, Viewer::Auth::Srp);
        int closed = 0;
        std::string note;
        const uint64_t held = HeldMemory(sharer, c.kind, &closed, &note);
        EXPECT_GE(closed, 8) << note;
        EXPECT_LT(held, c.most + 8 * kSanitizerKbPerHeldConnection) << note;
        if (c.logged)
        {
            EXPECT_GE(sharer.Count(c.logged), 8) << sharer.Process().Output();
        }
        setenv(ORU_SHAREE_WEBSOCKET_ENV, "1", 1);
        RunSession(sharer, false, Viewer::Auth::Srp);
        sharer.Finish();
    }
}

// Guessing in parallel is no faster than one connection at a time: 32
// guessers from one address get a few answers once their free tries are
// spent (failures count as they happen, and while the address waits its
// open connections get no answer either), and a viewer from another
// address logs in meanwhile.
TEST_F(ServerE2E, ParallelGuessersAreHeldBack)
{
    SharerProcess sharer(Data(), {"-disable-encryption"}, {"env", "WLOG_LEVEL=WARN"});
    ASSERT_GT(sharer.Port(), 0) << sharer.Process().Output();
    std::string wrong;
    std::thread guessers(
        [&]
        {
            wrong = RunChurnPeer(sharer.Port(), {"--mode", "wrong", "--clients", "32", "--seconds",
                                                 "20", "--source", "127.0.0.2"});
        });
    /* Once the address waits, a viewer from elsewhere gets in. */
    const bool waiting = WaitUntil(
        [&] { return sharer.Process().WaitFor("failed authentications from 127.0.0.2", 0); },
        30000);
    EXPECT_TRUE(waiting) << sharer.Process().Output();
    {
        Viewer viewer;
        EXPECT_EQ(viewer.Connect(sharer.Port(), false, Viewer::Auth::Srp), ORU_SHARED_STATE_ACTIVE);
    }
    guessers.join();
    int opened = 0, reached = 0, refused = 0;
    ASSERT_EQ(sscanf(wrong.c_str(), "SESSIONS %d %d %d", &opened, &reached, &refused), 3) << wrong;
    /* 4 free failures, then waits of 1, 2, 4 and 8 s, each letting at most
     * the address's share of pending sessions through: one connection at
     * a time gets about as many checked in 20 s. The others are answered
     * at once, unchecked, and closed. */
    const int checked = ChecksFailed(sharer.Process().Output(), "127.0.0.2");
    EXPECT_LE(checked, 4 + 4 * int{ORU_SERVER_PENDING_PER_SOURCE})
        << wrong << sharer.Process().Output();
    EXPECT_GT(checked, 0) << wrong;
    EXPECT_GT(refused, checked) << wrong;
    sharer.Finish();
}

// Guessing from many addresses: wrong passwords checked from any addresses
// spend a budget of 30, and once it is spent strangers' passwords are no
// longer checked; the sharer says how many were checked and from how many
// addresses. A new address with the right password is refused, with the
// reason that it may not log on at this time; an address that logged in
// before still gets in.
/* A viewer from 127.0.0.3 logs in; then 12 addresses at once try wrong
 * passwords, 4 each: 48 tries, past the budget of 30 (it grows back by one
 * every 6 s, far slower than they try). */
/* The sharer's warning for each wrong password it checked. */
constexpr char kWrongPasswordChecked[] = "SRP MAC mismatch";

void LogInThenGuessFromManyAddresses(SharerProcess& sharer)
{
    const std::string before = PythonViewer(sharer.Port(), "127.0.0.3");
    ASSERT_TRUE(Active(before)) << before;
    std::vector<std::string> closed(12);
    std::vector<std::thread> guessers;
    for (size_t i = 0; i < closed.size(); i++)
    {
        guessers.emplace_back(
            [&, i]
            {
                closed[i] = RunChurnPeer(sharer.Port(), {"--mode", "refused", "--source",
                                                         "127.0.1." + std::to_string(10 + i)});
            });
    }
    for (std::thread& guesser : guessers)
        guesser.join();
    for (const std::string& text : closed)
        EXPECT_EQ(text.rfind("CLOSED", 0), 0u) << text;
}

/* The wrong passwords and addresses of the sharer's first warning that the
 * budget is spent; false when it gave none. */
bool SpentWarning(const std::string& output, int* checked, int* addresses)
{
    const std::string head = "password guessing is under way: ";
    const size_t at = output.find(head);
    return at != std::string::npos &&
           sscanf(output.c_str() + at + head.size(),
                  "%d wrong passwords checked from %d addresses and viewers", checked,
                  addresses) == 2;
}

/* Whether strangers with the right password are refused while the budget
 * of wrong passwords is spent. It grows back one every few seconds however
 * slow this machine is, so a guesser on a new address every try takes each
 * one as it grows; a stranger may still catch one before it does: of three
 * strangers, on addresses of their own, one at least must be refused. */
::testing::AssertionResult StrangerRefusedWhileSpent(SharerProcess& sharer)
{
    OruTestProcess keeper(
        {ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/churn_peer.py", "--port",
         std::to_string(sharer.Port()), "--mode", "wrong", "--clients", "2", "--rotate",
         "--seconds", std::to_string(quor::test::Scaled(300000) / 1000), "--source", "127.0.10.1"});
    std::string tries;
    bool refused = false;
    for (int i = 0; i < 3 && !refused; i++)
    {
        const std::string source = "127.0.0." + std::to_string(4 + i);
        const std::string stranger = PythonViewer(sharer.Port(), source.c_str());
        refused = stranger.find("FAIL authentication refused 0x80170006") != std::string::npos;
        tries += stranger;
    }
    keeper.Terminate();
    if (refused)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "no stranger was refused:\n" << tries;
}

TEST_F(ServerE2E, GuessingFromManyAddressesLocksStrangersOut)
{
    SharerProcess sharer(Data(), {"-disable-encryption"}, {"env", "WLOG_LEVEL=WARN"});
    ASSERT_GT(sharer.Port(), 0) << sharer.Process().Output();
    LogInThenGuessFromManyAddresses(sharer);
    int checked = 0, addresses = 0;
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            sharer.Process().Drain();
            return SpentWarning(sharer.Process().Output(), &checked, &addresses);
        }))
        << sharer.Process().Output();
    /* The budget, each address's 4 tries at most. */
    EXPECT_GE(checked, int{ORU_SERVER_GUESS_BUDGET}) << sharer.Process().Output();
    EXPECT_GE(addresses, (checked + 3) / 4);
    EXPECT_LE(addresses, 12);
    EXPECT_TRUE(StrangerRefusedWhileSpent(sharer));
    const std::string known = PythonViewer(sharer.Port(), "127.0.0.3");
    EXPECT_TRUE(Active(known)) << known;
    sharer.Finish();
}

// Only checked wrong passwords spend the budget, and it grows back whatever
// goes on: while it is spent, one address opening sessions with wrong
// passwords (each refused unchecked) only makes its own wait grow, as each
// refusal is a failure of its address, and spends nothing; a guesser on a
// new address every try gets no more checked than the budget grows by; and
// a stranger with the right password gets in once it has grown, while an
// address that logged in before gets in throughout.
TEST_F(ServerE2E, RefusedRoundsNeitherSpendNorHoldTheBudget)
{
    /* The waits refusals set are written at debug level. */
    SharerProcess sharer(Data(), {"-disable-encryption"},
                         {"env", "WLOG_LEVEL=WARN", "WLOG_FILTER=OruServer:DEBUG"});
    ASSERT_GT(sharer.Port(), 0) << sharer.Process().Output();
    LogInThenGuessFromManyAddresses(sharer);
    ASSERT_TRUE(sharer.Process().WaitFor("password guessing is under way", 0))
        << sharer.Process().Output();
    /* Each wrong password the sharer checks is a warning of its own; a
     * refused proof is answered unchecked, so the guessers cannot tell the
     * two apart. */
    const int checkedBefore = sharer.Count(kWrongPasswordChecked);
    const auto start = Clock::now();
    const int seconds = 15;
    std::string one, rotating;
    std::thread oneAddress(
        [&]
        {
            one = RunChurnPeer(sharer.Port(), {"--mode", "wrong", "--clients", "1", "--seconds",
                                               std::to_string(seconds), "--source", "127.0.6.1"});
        });
    std::thread newAddresses(
        [&]
        {
            rotating = RunChurnPeer(sharer.Port(),
                                    {"--mode", "wrong", "--clients", "1", "--rotate", "--seconds",
                                     std::to_string(seconds), "--source", "127.0.7.1"});
        });
    const std::string known = PythonViewer(sharer.Port(), "127.0.0.3");
    EXPECT_TRUE(Active(known)) << known;
    oneAddress.join();
    newAddresses.join();
    const double ran = std::chrono::duration<double>(Clock::now() - start).count() + 1.0;
    ASSERT_EQ(one.rfind("SESSIONS ", 0), 0u) << one;
    ASSERT_EQ(rotating.rfind("SESSIONS ", 0), 0u) << rotating;
    /* Between them, no more checked than the budget grew by meanwhile
     * (and what was already under way as it ran out). */
    const int checked = sharer.Count(kWrongPasswordChecked) - checkedBefore;
    const int grown = static_cast<int>(ran * 1000 / ORU_SERVER_GUESS_REFILL) + 1;
    EXPECT_LE(checked, grown + 2) << one << "\n" << rotating;
    /* The one address's refused rounds made it wait: past its 4 free
     * failures it waited 1 s, then 2 s. */
    EXPECT_TRUE(sharer.Process().WaitFor("failed authentications from 127.0.6.1: it waits 2000 ms"))
        << one << sharer.Process().Output();
    /* Refusals alone never make it wait longer than 4 s, so a stranger
     * that kept trying is not held back long once the budget grows. A
     * refusal's wait is a debug line; once the budget has grown back, one
     * of its wrong passwords may be checked instead (a warning), and that
     * doubles the wait as any checked failure does. */
    int refusedLonger = 0;
    std::istringstream lines(sharer.Process().Output());
    for (std::string line; std::getline(lines, line);)
        refusedLonger += line.find("[DEBUG]") != std::string::npos &&
                         line.find("from 127.0.6.1: it waits 8000 ms") != std::string::npos;
    EXPECT_EQ(refusedLonger, 0) << sharer.Process().Output();
    /* Strangers on new addresses try one after another: one gets in once
     * the budget has grown back. */
    std::string stranger;
    int tries = 0;
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            const std::string source = "127.0.8." + std::to_string(1 + tries++ % 250);
            return Active(stranger = PythonViewer(sharer.Port(), source.c_str()));
        },
        60000))
        << stranger;
    sharer.Finish();
}

// A connection whose peer's address cannot be read once it is classified
// (its peer reset it as soon as its WebSocket upgrade was answered) is
// closed, never taken for a session without an address, which no rule of
// an address would hold; the listener goes on serving.
TEST_F(ServerE2E, UnreadablePeerAddressIsClosed)
{
    SharerProcess sharer(Data(), {"-disable-encryption"},
                         {"env", "WLOG_LEVEL=WARN", "WLOG_FILTER=OruServer:DEBUG,OruSharer:INFO"});
    ASSERT_GT(sharer.Port(), 0) << sharer.Process().Output();
    const std::string closed = "connection refused: its peer address cannot be read";
    /* Whether the reset comes before the address is read is a race: reset
     * connections come until one does. */
    bool seen = false;
    std::string resets;
    for (int round = 0; round < 20 && !seen; round++)
    {
        resets = RunChurnPeer(sharer.Port(), {"--mode", "reset", "--clients", "4", "--seconds", "2",
                                              "--source", "127.0.0.2"});
        seen = sharer.Process().WaitFor(closed, 0);
    }
    EXPECT_TRUE(seen) << resets;
    const std::string viewer = PythonViewer(sharer.Port(), "127.0.0.3");
    EXPECT_TRUE(Active(viewer)) << viewer;
    const std::string& output = sharer.Finish();
    EXPECT_EQ(output.find("a viewer connects from an unknown address"), std::string::npos);
}

// Many addresses each holding their share of sessions stopped after
// NEGOTIATE fill the sharer's pending places; a viewer from another address
// still gets in, taking the longest-idle place of an address that holds
// the most, while one address churns sessions that fail at once (their
// disconnect pauses count against that address alone).
TEST_F(ServerE2E, FullPendingPlacesMakeRoomForOtherAddresses)
{
    /* The holders must be able to open every place before the first of
     * their sessions is dropped as idle: on a slow machine opening 128
     * sessions takes longer than the 10-s idle limit, so it grows with the
     * run's slowdown (newcomers take places by the stale rule, not this). */
    SharerProcess sharer(
        Data(), {"-disable-encryption"},
        {"env", "WLOG_LEVEL=WARN",
         "ORU_TEST_PENDING_IDLE_MS=" +
             std::to_string(quor::test::Scaled(static_cast<int>(ORU_SERVER_PENDING_IDLE)))});
    ASSERT_GT(sharer.Port(), 0) << sharer.Process().Output();
    const int seconds = quor::test::Scaled(25000) / 1000;
    constexpr int kShare = int{ORU_SERVER_PENDING_PER_SOURCE};
    auto holders = HoldPeer(sharer.Port(), "negotiate", kShare, seconds, "127.0.2.10",
                            int{ORU_SERVER_MAX_PENDING} / kShare + 2);
    ASSERT_TRUE(WaitUntil([&] { return PendingSessions(sharer) >= int{ORU_SERVER_MAX_PENDING}; }))
        << PendingSessions(sharer);
    std::string churned;
    std::thread churn(
        [&]
        {
            churned = RunChurnPeer(sharer.Port(), {"--mode", "negotiate", "--clients", "16",
                                                   "--seconds", "10", "--source", "127.0.0.5"});
        });
    const auto kLoginBound = quor::test::Scaled(std::chrono::seconds(2));
    int active = 0;
    const int logins = 6;
    std::string tries;
    for (int i = 0; i < logins; i++)
    {
        Viewer viewer;
        const Login login = TimedLogin(viewer, sharer.Port(), false);
        active += login.active && login.took < kLoginBound ? 1 : 0;
        tries += login.note;
    }
    churn.join();
    holders->End(quor::test::Scaled(60000));
    const std::string& output = sharer.Finish();
    EXPECT_GE(active, logins - 1) << tries << output;
}

/* A sharer with encryption off whose viewer from 127.0.0.3 logged in, and
 * more addresses than pending places (from 127.0.4.1) each holding one
 * session of kind, reopened when it ends, that fill its places. The holders
 * go on until the test ends them, however long the machine takes to fill
 * the places and the test's logins take after. */
struct FullOfOnePlaceEach
{
    SharerProcess sharer;
    std::unique_ptr<OruTestProcess> holders;

    FullOfOnePlaceEach(const std::string& data, const std::string& kind, const char* level)
        : sharer(data, {"-disable-encryption"}, {"env", std::string("WLOG_LEVEL=") + level})
    {
        EXPECT_GT(sharer.Port(), 0) << sharer.Process().Output();
        const std::string before = PythonViewer(sharer.Port(), "127.0.0.3");
        EXPECT_TRUE(Active(before)) << before;
        holders = HoldPeer(sharer.Port(), kind, 1, quor::test::Scaled(300000) / 1000, "127.0.4.1",
                           int{ORU_SERVER_MAX_PENDING} + 8);
        const bool full = WaitUntil(
            [&] { return PendingSessions(sharer) >= int{ORU_SERVER_MAX_PENDING}; }, 60000);
        EXPECT_TRUE(full) << "pending places never filled: " << PendingSessions(sharer);
    }
    ~FullOfOnePlaceEach() { holders->Terminate(); }

    /* logins rounds, each a login of the viewer from 127.0.0.3 and one of a
     * stranger from strangers.N (trying again for 30 s): each must reach
     * Active (one login from 127.0.0.3 may fail). */
    void ExpectNewcomersGetIn(const std::string& strangersFrom, int logins)
    {
        int known = 0, strangers = 0;
        std::string tries;
        for (int i = 0; i < logins; i++)
        {
            const std::string again = PythonViewer(sharer.Port(), "127.0.0.3");
            known += Active(again) ? 1 : 0;
            const std::string source = strangersFrom + std::to_string(10 + i);
            std::string stranger;
            strangers +=
                WaitUntil(
                    [&] { return Active(stranger = PythonViewer(sharer.Port(), source.c_str())); },
                    30000)
                    ? 1
                    : 0;
            tries += again + stranger;
        }
        EXPECT_GE(known, logins - 1) << tries << sharer.Process().Output();
        EXPECT_EQ(strangers, logins) << tries << sharer.Process().Output();
    }
};

// More addresses than pending places, each holding one session that never
// goes on (silent after NEGOTIATE, or sending a STATUS every second): no
// address holds more than another, so fairness frees no place, yet an
// address that logged in before gets in at once, taking the longest-idle
// place of an address that never did, and a stranger gets in within the
// idle limits, taking a place whose session has not stepped forward for the
// short idle limit (refused until one has, it connects again).
TEST_F(ServerE2E, NewcomersGetInWhenManyAddressesHoldOneEach)
{
    for (const char* kind : {"negotiate", "keepalive"})
    {
        SCOPED_TRACE(kind);
        FullOfOnePlaceEach full(Data(), kind, "WARN");
        full.ExpectNewcomersGetIn("127.0.7.", 4);
    }
}

// The same with sessions stopped inside a frame (HANDSHAKE answered, then
// only the 4-byte header of NEGOTIATE): waiting for the rest of a frame is
// idle like any other wait on the peer, so an address that logged in before
// and strangers get in as above, each taking the place of a session whose
// worker is inside that wait. (Such a session was once never taken, so
// sessions reopened as dropped kept newcomers out for as long as they
// went on.)
TEST_F(ServerE2E, StalledFramesGiveTheirPlacesToNewcomers)
{
    FullOfOnePlaceEach full(Data(), "negotiate-head", "WARN");
    full.ExpectNewcomersGetIn("127.0.8.", 3);
}

// An address that logged in before takes a stranger's place only while it
// holds no other: of two keep-alive sessions it opens beside addresses that
// fill every place with one each, one gets a place and the other is
// refused each time it opens again, until the first has lost its place. (It once took a place for
// each, so one known address reopening sessions ended strangers' logins at will.)
TEST_F(ServerE2E, KnownAddressTakesOnePlaceAtATime)
{
    FullOfOnePlaceEach full(Data(), "keepalive", "DEBUG");
    auto known =
        HoldPeer(full.sharer.Port(), "keepalive", 2, quor::test::Scaled(6000) / 1000, "127.0.0.3");
    known->End(quor::test::Scaled(60000));
    const size_t at = known->Output().find("HELD keepalive ");
    ASSERT_NE(at, std::string::npos) << known->Output();
    int opened = 0, closed = 0, longest = 0;
    ASSERT_EQ(sscanf(known->Output().c_str() + at + 15, "%d %d %d", &opened, &closed, &longest), 3)
        << known->Output();
    /* Opened again after each refusal. */
    EXPECT_GE(opened, 3) << known->Output();
    /* It takes a place again only after it lost the one it held (to a
     * newcomer, once that session had not stepped forward for a while). */
    const std::string& output = full.sharer.Process().Output();
    const int taken = full.sharer.Count("gives its place to 127.0.0.3\n");
    const int lost = full.sharer.Count("one from 127.0.0.3 gives its place to ");
    EXPECT_GE(taken, 1) << output;
    EXPECT_LE(taken, lost + 1) << output;
}

// Guessers on many addresses keep failing at once (their addresses in
// their wait, or locked out as strangers): every session that ends leaves
// the pending list at the server's next pass, so the list, and the
// descriptors its sessions hold, stay bounded and an address that logged
// in before gets in throughout. (The server once took one ended session off
// per pass while letting new ones in beside the rest: the list grew by
// thousands a second until the sharer ran out of descriptors.)
TEST_F(ServerE2E, KnownAddressGetsInWhileManyAddressesGuess)
{
    SharerProcess sharer(Data(), {"-disable-encryption"}, {"env", "WLOG_LEVEL=WARN"});
    ASSERT_GT(sharer.Port(), 0) << sharer.Process().Output();
    const std::string before = PythonViewer(sharer.Port(), "127.0.0.3");
    ASSERT_TRUE(Active(before)) << before;
    const int baseline = CountDescriptors(sharer.Pid());
    const int seconds = quor::test::Scaled(20000) / 1000;
    std::vector<std::thread> guessers;
    std::vector<std::string> guessed(16);
    for (int i = 0; i < 16; i++)
    {
        guessers.emplace_back(
            [&, i]
            {
                guessed[i] =
                    RunChurnPeer(sharer.Port(), {"--mode", "wrong", "--clients", "1", "--seconds",
                                                 std::to_string(seconds), "--source",
                                                 "127.0.5." + std::to_string(10 + i)});
            });
    }
    const bool lockedDown =
        sharer.Process().WaitFor("password guessing is under way", quor::test::Scaled(15000));
    int active = 0, listed = 0, descriptors = baseline;
    const int logins = 6;
    std::string tries;
    for (int i = 0; i < logins; i++)
    {
        const std::string known = PythonViewer(sharer.Port(), "127.0.0.3");
        active += Active(known) ? 1 : 0;
        tries += known;
        listed = std::max(listed, PendingSessions(sharer));
        descriptors = std::max(descriptors, CountDescriptors(sharer.Pid()));
    }
    for (std::thread& guesser : guessers)
        guesser.join();
    const std::string& output = sharer.Finish();
    const std::string seen = "at most " + std::to_string(listed) + " sessions listed, " +
                             std::to_string(descriptors) + " descriptors (" +
                             std::to_string(baseline) + " before)\n";
    EXPECT_TRUE(lockedDown) << output;
    EXPECT_LE(listed, int{ORU_SERVER_MAX_LISTED}) << seen;
    EXPECT_GE(active, logins - 1) << seen << tries << output;
}

/* tests/peers/proof_stall_peer.py holding sessions stopped just before
 * their password could be checked, reopened as the sharer drops them, from
 * addresses counting up from source: started, and "HOLDING" seen. It runs
 * until ended. */
std::unique_ptr<OruTestProcess> ProofStallPeer(int port, const char* source, int addresses,
                                               int sessions, bool first)
{
    std::vector<std::string> command = {
        ORU_PYTHON,    std::string(ORU_PEERS_DIR) + "/proof_stall_peer.py",
        "--port",      std::to_string(port),
        "--source",    source,
        "--addresses", std::to_string(addresses),
        "--sessions",  std::to_string(sessions),
        "--seconds",   std::to_string(quor::test::Scaled(300000) / 1000)};
    if (first)
        command.push_back("--first");
    auto peer = std::make_unique<OruTestProcess>(command);
    EXPECT_TRUE(peer->WaitFor("HOLDING")) << peer->Output();
    return peer;
}

// Sessions that stop after the header of their proof hold none of the
// budget of wrong passwords: 64 sessions from 16 addresses stalled after
// the frame header of SRP message 3, and 16 more whose first
// authentication frame is a bare header, each reopened as the sharer drops
// it, while strangers with the right password, each on an address never
// seen before, log in one after another: every one gets in within 15 s,
// and the sharer checks no wrong password.
TEST_F(ServerE2E, StalledProofsHoldNoBudget)
{
    SharerProcess sharer(Data(), {"-disable-encryption"}, {"env", "WLOG_LEVEL=WARN"});
    ASSERT_GT(sharer.Port(), 0) << sharer.Process().Output();
    auto proofs = ProofStallPeer(sharer.Port(), "127.0.11.1", 16, 64, false);
    auto bare = ProofStallPeer(sharer.Port(), "127.0.12.1", 4, 16, true);
    /* The stalled sessions are in their places, more of them than the
     * budget holds. */
    ASSERT_TRUE(WaitUntil(
        [&] { return PendingSessions(sharer) >= 2 * static_cast<int>(ORU_SERVER_GUESS_BUDGET); },
        60000))
        << proofs->Output() << bare->Output();
    const int strangers = 10;
    int active = 0;
    std::string tries;
    for (int i = 0; i < strangers; i++)
    {
        /* A refused stranger tries again, as its user would. */
        const std::string source = "127.0.13." + std::to_string(1 + i);
        std::string login;
        const bool in = WaitUntil(
            [&] { return Active(login = PythonViewer(sharer.Port(), source.c_str())); }, 15000);
        active += in ? 1 : 0;
        tries += source + ": " + login;
    }
    const int pending = PendingSessions(sharer);
    proofs->Terminate();
    bare->Terminate();
    EXPECT_EQ(active, strangers) << tries << "\n"
                                 << pending << " sessions pending\n"
                                 << sharer.Process().Output();
    /* The refusal's status as the viewer peer shows it. */
    EXPECT_EQ(tries.find("0x80170006"), std::string::npos) << tries;
    const std::string& output = sharer.Finish();
    EXPECT_EQ(output.find("mismatch"), std::string::npos) << output;
    EXPECT_EQ(output.find("password guessing is under way"), std::string::npos) << output;
}

} // namespace
