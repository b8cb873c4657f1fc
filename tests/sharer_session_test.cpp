/*
 * The sharing session end to end: our viewer (session/sharee.h)
 * against our sharer (session/sharer.h), whose system host is the
 * in-process system-host server over the headless back end
 * (tests/headless), on loopback TCP and TLS. Active is reached, graphics
 * updates decode back to the back end's pattern, the viewer's input arrives
 * at the back end, pausing holds updates back, a suspended sharing ignores
 * input, both sides end the session, a failing back end ends it with
 * NSTATUS_DISCONNECT_BY_REMOTE_SYSTEM, and a stuck back end ends it cleanly
 * (writes disabled, the send thread joined, no final STATUS). The driver of
 * the connection sequence hears of Activeness before "Activated" runs.
 */
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "codec/codec.h"
#include "core/log.h"
#include "core/platform.h"
#include "session/sharee.h"
#include "session/sharer.h"
#include "core/settings_accessors.h"
#include "core/sharing.h"
#include "core/status.h"
#include "rtc/net_test_support.h"
#include "service/logging.h"
#include "service/system_host/server.h"
#include "tests/headless/system_headless.h"
#include "tests/sharer_host_ops.h"
#include "tests/support/temp_folder.h"
#include "tests/support/threads.h"
#include "utils/event.h"
#include "tests/support/wait.h"
#include "utils/log_capture_test.h"

namespace
{

using quor::test::WaitUntil;

using Clock = std::chrono::steady_clock;

double MeanError(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b)
{
    double sum = 0;
    size_t count = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
    {
        if (i % 4 == 3)
            continue;
        sum += std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
        count++;
    }
    return count ? sum / static_cast<double>(count) : 255.0;
}

/* The viewer's owner. */
struct Viewer
{
    OruSharee* session = nullptr;
    std::mutex lock;
    std::vector<uint8_t> canvas;
    uint32_t width = 0;
    uint32_t height = 0;
    std::atomic<int> updates{0};
    std::atomic<int> decodeFailures{0};
    std::atomic<int> closes{0};
    std::atomic<uint32_t> closeStatus{0};
    std::atomic<int> surfaceLists{0};
    std::atomic<int> surfaceCount{0};
    HANDLE terminated = oru_event_create(TRUE, FALSE);
    ~Viewer() { oru_event_close(terminated); }

    static int Credentials(void*, ORU_AUTH_CREDENTIALS* credentials)
    {
        credentials->kind = ORU_AUTH_CRED_TYPE_PASSWORD;
        snprintf(credentials->username, sizeof(credentials->username), "quor");
        snprintf(credentials->password, sizeof(credentials->password), "sharer-pw");
        return 1;
    }
    static int AcceptAll(void*, OruCert*, uint32_t, int, uint32_t*, int) { return 1; }
    static void GraphicsUpdate(void* context, _ORU_UPDATE_MSG* update)
    {
        auto* self = static_cast<Viewer*>(context);
        const ORU_SIZE_RECT& r = update->graphics.rect;
        std::lock_guard<std::mutex> guard(self->lock);
        if (self->canvas.empty() || static_cast<uint32_t>(r.x) + r.width > self->width ||
            static_cast<uint32_t>(r.y) + r.height > self->height ||
            OruCodec_Decode(OruSharee_GetCodec(self->session), self->canvas.data(), self->width * 4,
                            r.x, r.y, r.width, r.height, update->graphics.data,
                            update->graphics.dataLength, update->graphics.codecId) <= 0)
            self->decodeFailures++;
        self->updates++;
    }
    static void Close(void* context, uint32_t status)
    {
        auto* self = static_cast<Viewer*>(context);
        self->closeStatus = status;
        self->closes++;
    }
    static void Terminated(void* context, OruSharee*)
    {
        oru_event_set(static_cast<Viewer*>(context)->terminated);
    }
    static int SurfaceList(void* context, _ORU_SURFACE_MSG* msg)
    {
        auto* self = static_cast<Viewer*>(context);
        self->surfaceCount = msg->list.surfaceCount;
        self->surfaceLists++;
        return 1;
    }
    std::vector<uint8_t> Canvas()
    {
        std::lock_guard<std::mutex> guard(lock);
        return canvas;
    }
};

/* The sharer's owner: what the listening server and the front end do. */
struct Owner
{
    OruSharer* session = nullptr;
    std::atomic<int> activated{0};
    std::atomic<int> closes{0};
    std::atomic<uint32_t> closeStatus{0};
    HANDLE terminated = oru_event_create(TRUE, FALSE);
    /* "Terminated" tries to stop and free the session from inside. */
    std::atomic<bool> endInside{false};
    /* The driver's step watch told of Activeness ("active") and "Activated"
     * ran ("activated"), in order; Serve's thread until it is joined. */
    std::vector<std::string> activation;
    ~Owner() { oru_event_close(terminated); }

    static int Credentials(void*, ORU_AUTH_CREDENTIALS* credentials)
    {
        credentials->kind = ORU_AUTH_CRED_TYPE_PASSWORD;
        snprintf(credentials->username, sizeof(credentials->username), "quor");
        snprintf(credentials->password, sizeof(credentials->password), "sharer-pw");
        return 1;
    }
    /* A prompt handler that would grant at once (the prompt is the front
     * end's). */
    static int PromptBegin(void* context)
    {
        auto* auth = static_cast<OruAuth*>(context);
        if (!OruAuth_SetUsername(auth, "quor") || !OruAuth_SetPassword(auth, "sharer-pw"))
            return -1;
        return OruAuth_Init(auth) == 1 ? 1 : -1;
    }
    static int EnumSurfaces(void* context, ORU_SURFACE_DEF* surfaces, uint32_t capacity)
    {
        return OruSharer_EnumSurfaces(static_cast<OruSharer*>(context), surfaces, capacity);
    }
    static int GetSystemInfo(OruSharer* session, ORU_SYSTEM_INFO* info, int)
    {
        return OruSharer_GetSystemInfo(session, info);
    }
    /* "OnAssociateRequest": attach to the system host, then answer. */
    static int AssociateRequest(void*, OruSharer* session, _ORU_ASSOCIATE_MSG*)
    {
        if (OruSharer_Attach(session) != 1)
            return -1;
        return OruSharer_GetHead(session)->sendAssociateResponse(session, nullptr, nullptr, 0);
    }
    static int Activated(void* context, OruSharer* session)
    {
        static_cast<Owner*>(context)->activated++;
        static_cast<Owner*>(context)->activation.push_back("activated");
        return OruSharer_Start(session);
    }
    /* The step watch of Serve, the driver of the connection sequence. */
    static bool Step(void* context, OruSharerStep step)
    {
        if (step == ORU_SHARER_STEP_ACTIVE)
            static_cast<Owner*>(context)->activation.push_back("active");
        return true;
    }
    static void OnClose(void* context, OruSharer*, uint32_t status)
    {
        auto* self = static_cast<Owner*>(context);
        self->closeStatus = status;
        self->closes++;
    }
    static void Terminated(void* context, OruSharer* session)
    {
        auto* self = static_cast<Owner*>(context);
        if (self->endInside.load())
        {
            /* Both join this thread: refused, the session stays whole. */
            OruSharer_Stop(session, FALSE);
            OruSharer_Free(session);
        }
        oru_event_set(self->terminated);
    }
};

class SharerSession : public OruTestNetworkSuite
{
protected:
    static void SetUpTestSuite()
    {
        OruTestNetworkSuite::SetUpTestSuite();
        data_ = new quor::test::TempFolder();
        setenv("QUOR_DATA_DIR", data_->Path().c_str(), 1);
        /* An unattended session dials the service's ipc endpoints: never the
         * real folder. */
        setenv("QUOR_IPC_DIR", data_->Path().c_str(), 1);
        tls_ = new OruTestTlsFiles();
    }
    static void TearDownTestSuite()
    {
        delete tls_;
        delete data_;
        OruTestNetworkSuite::TearDownTestSuite();
    }

    void SetUp() override
    {
        (void)Logging_Init(ORU_LOG_INFO);
        ASSERT_EQ(
            OruPlatform_SetEntry(nullptr, ORU_PLATFORM_SYSTEM, OruPlatform_Proc(OruHeadless_New)),
            1);
        OruSharer_SetSystemHostOps(&OruTestSharerHostOps());
        host_ = OruSystemHostServer_New(TRUE);
        ASSERT_NE(host_, nullptr);
        ASSERT_EQ(OruSystemHostServer_Listen(host_), 1);
        OruHeadless_SetPattern(System(), 11);

        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        ASSERT_GE(listener_, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        ASSERT_EQ(listen(listener_, 4), 0);
        socklen_t length = sizeof(address);
        ASSERT_EQ(getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length), 0);
        port_ = ntohs(address.sin_port);

        settings_ = OruSettings_New(0, nullptr);
        ASSERT_NE(settings_, nullptr);
        ASSERT_GE(OruSettings_SetAllowPersonalPassword(settings_, TRUE), 0);
    }

    void TearDown() override
    {
        if (serve_.joinable())
            serve_.join();
        if (viewer_.session)
        {
            OruSharee_Stop(viewer_.session, TRUE);
            OruSharee_Free(viewer_.session);
        }
        OruSharer_Free(owner_.session);
        OruSettings_Free(settings_);
        if (listener_ >= 0)
            close(listener_);
        OruSystemHostServer_Free(host_);
        OruSharer_SetSystemHostOps(nullptr);
        ASSERT_EQ(OruPlatform_SetEntry(nullptr, ORU_PLATFORM_SYSTEM, nullptr), 1);
    }

    OruSystem* System() { return host_->system(); }

    /* The listening server's part: accept, classify, hand the connection to
     * a new sharer session and drive its sequence until Active. */
    void Serve()
    {
        pollfd waiting = {listener_, POLLIN, 0};
        if (poll(&waiting, 1, quor::test::Scaled(10000)) != 1)
            return;
        const int fd = accept(listener_, nullptr, nullptr);
        if (fd < 0)
            return;
        OruAcceptor* acceptor = OruAcceptor_New(0);
        OruAcceptor_SetSocket(acceptor, fd);
        OruAcceptor_SetCert(acceptor,
                            OruCert_Load(tls_->Cert().c_str(), tls_->Key().c_str(), nullptr));
        bool ok = OruAcceptor_TcpInit(acceptor) && OruAcceptor_Detect(acceptor);
        if (ok && OruAcceptor_GetHint(acceptor) == ORU_PROTO_HINT_TLS)
            ok = OruAcceptor_TlsInit(acceptor) && OruAcceptor_TlsAccept(acceptor, 0, nullptr) == 1;
        OruSharer* session = owner_.session;
        if (!ok)
        {
            OruCert_Free(OruAcceptor_GetCert(acceptor));
            OruAcceptor_Free(acceptor);
            return;
        }
        if (OruSharer_Accept(session, acceptor) != 1)
            return;
        OruSharer_SetStepWatch(session, &Owner::Step, &owner_, nullptr);
        const auto deadline = Clock::now() + quor::test::Scaled(std::chrono::seconds(15));
        while (Clock::now() < deadline && !OruSharer_IsActive(session))
        {
            HANDLE handles[ORU_TRANSPORT_MAX_HANDLES];
            const int count = OruSharer_GetEventHandles(session, handles);
            if (count > 0)
                oru_wait_multi(static_cast<uint32_t>(count), handles, FALSE, 250);
            serveResult_ = OruSharer_CheckEventHandles(session);
            if (serveResult_ < 0)
                return;
        }
    }

    OruSharer* NewSharer()
    {
        OruSharer* session = OruSharer_New(settings_);
        EXPECT_NE(session, nullptr);
        if (!session)
            return nullptr;
        auto reg = [session](const char* name, OruCallbackProc function, void* context)
        { EXPECT_TRUE(OruSharer_RegisterCallback(session, name, function, context)) << name; };
        reg("Authenticate", OruCallback_Proc(&Owner::Credentials), &owner_);
        reg("EnumSurfaces", OruCallback_Proc(&Owner::EnumSurfaces), session);
        reg("GetSystemInfo", OruCallback_Proc(&Owner::GetSystemInfo), &owner_);
        reg("OnAssociateRequest", OruCallback_Proc(&Owner::AssociateRequest), &owner_);
        reg("Activated", OruCallback_Proc(&Owner::Activated), &owner_);
        reg("OnClose", OruCallback_Proc(&Owner::OnClose), &owner_);
        reg("Terminated", OruCallback_Proc(&Owner::Terminated), &owner_);
        return session;
    }

    OruSharee* NewViewer(bool encrypted)
    {
        OruSettings* settings = OruSettings_New(0, nullptr);
        EXPECT_NE(settings, nullptr);
        EXPECT_GE(OruSettings_SetEncryptionEnabled(settings, encrypted ? TRUE : FALSE), 0);
        OruSharee* session = OruSharee_New(settings);
        EXPECT_NE(session, nullptr);
        if (!session)
            return nullptr;
        auto reg = [session, this](const char* name, OruCallbackProc function)
        { EXPECT_TRUE(OruSharee_RegisterCallback(session, name, function, &viewer_)) << name; };
        reg("Authenticate", OruCallback_Proc(&Viewer::Credentials));
        reg("VerifyCertificate", OruCallback_Proc(&Viewer::AcceptAll));
        reg("GraphicsUpdate", OruCallback_Proc(&Viewer::GraphicsUpdate));
        reg("Close", OruCallback_Proc(&Viewer::Close));
        reg("Terminated", OruCallback_Proc(&Viewer::Terminated));
        reg("OnSurfaceListReq", OruCallback_Proc(&Viewer::SurfaceList));
        return session;
    }

    /* Both sides Active and running their threads. */
    void Connect(bool encrypted)
    {
        owner_.session = NewSharer();
        ASSERT_NE(owner_.session, nullptr);
        serve_ = std::thread([this] { Serve(); });
        viewer_.session = NewViewer(encrypted);
        ASSERT_NE(viewer_.session, nullptr);
        const std::string target = "127.0.0.1:" + std::to_string(port_);
        ASSERT_EQ(OruSharee_ConnectUrl(viewer_.session, target.c_str(), 10000, nullptr), 1);
        const auto deadline = Clock::now() + quor::test::Scaled(std::chrono::seconds(15));
        while (Clock::now() < deadline &&
               OruSharee_GetState(viewer_.session) != ORU_SHARED_STATE_ACTIVE &&
               OruSharee_GetState(viewer_.session) != ORU_SHARED_STATE_FINAL)
        {
            HANDLE handles[ORU_TRANSPORT_MAX_HANDLES];
            const int count = OruSharee_GetEventHandles(viewer_.session, handles);
            if (count > 0)
                oru_wait_multi(static_cast<uint32_t>(count), handles, FALSE, 1000);
            ASSERT_GT(OruSharee_CheckEventHandles(viewer_.session), 0);
        }
        ASSERT_EQ(OruSharee_GetState(viewer_.session), ORU_SHARED_STATE_ACTIVE);
        {
            std::lock_guard<std::mutex> guard(viewer_.lock);
            viewer_.width = OruSharee_GetSurfaceWidth(viewer_.session);
            viewer_.height = OruSharee_GetSurfaceHeight(viewer_.session);
            viewer_.canvas.assign(static_cast<size_t>(viewer_.width) * viewer_.height * 4, 0);
            OruCodec_SetSize(OruSharee_GetCodec(viewer_.session), viewer_.width, viewer_.height);
        }
        ASSERT_EQ(OruSharee_Start(viewer_.session), 1);
        serve_.join();
        ASSERT_TRUE(WaitUntil([this] { return OruSharer_IsActive(owner_.session) == TRUE; }));
        EXPECT_EQ(owner_.activated.load(), 1);
        /* The driver of the sequence learns that the session is Active
         * before its owner's "Activated" runs (a server frees the pending
         * place then). */
        EXPECT_EQ(owner_.activation, (std::vector<std::string>{"active", "activated"}));
        EXPECT_TRUE(OruSharer_IsAttached(owner_.session));
    }

    /* The Python viewer against a new sharer session. */
    void RunPeer(bool tls)
    {
        OruLogCapture capture;
        owner_.session = NewSharer();
        ASSERT_NE(owner_.session, nullptr);
        serve_ = std::thread([this] { Serve(); });
        OruTestProcess peer({ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/viewer_peer.py", "--port",
                             std::to_string(port_), "--transport", tls ? "tls" : "tcp"});
        ASSERT_TRUE(peer.WaitFor("ACTIVE")) << peer.Output();
        serve_.join();
        EXPECT_NE(peer.Output().find("NEGOTIATE 2\n"), std::string::npos) << peer.Output();
        EXPECT_NE(peer.Output().find("SURFACE 96 64\n"), std::string::npos) << peer.Output();
        ASSERT_TRUE(peer.WaitFor("UPDATE 2 0 0 96 64 ")) << peer.Output();
        EXPECT_EQ(peer.Output().find("FAIL"), std::string::npos) << peer.Output();
        const size_t at = peer.Output().find("UPDATE 2 0 0 96 64 ");
        EXPECT_EQ(peer.Output().substr(peer.Output().find('\n', at) - 1, 1), "1");
        ASSERT_TRUE(WaitUntil([this] { return OruSharer_IsActive(owner_.session) == TRUE; }));
        ASSERT_TRUE(peer.Send("key 30\nmouse 12 34\n"));
        ASSERT_TRUE(WaitUntil([this] { return OruHeadless_GetInputs(System()).size() == 2; }));
        const std::vector<quor::headless::Input> inputs = OruHeadless_GetInputs(System());
        EXPECT_EQ(inputs[0].type, 5u);
        EXPECT_EQ(inputs[0].x, 30);
        EXPECT_EQ(inputs[1].type, 3u);
        EXPECT_EQ(inputs[1].x, 12);
        EXPECT_EQ(inputs[1].y, 34);
        ASSERT_TRUE(peer.Send("terminate 0x00010001\n"));
        ASSERT_EQ(oru_wait_single(owner_.terminated, 10000), 0u);
        EXPECT_EQ(OruSharer_GetState(owner_.session), ORU_SHARED_STATE_FINAL);
        EXPECT_EQ(owner_.closes.load(), 1);
        OruSharer_Free(owner_.session);
        owner_.session = nullptr;
        EXPECT_TRUE(peer.WaitFor("CLOSED")) << peer.Output();
        /* The viewer's normal close (its window closed), in words. */
        EXPECT_EQ(EndLines(capture, " s: the viewer ended it (its user closed the session)"), 1);
    }

    /* How many lines the capture holds that end a session's journal and end
     * with tail. */
    static int EndLines(const OruLogCapture& capture, const std::string& tail)
    {
        int count = 0;
        for (const std::string& text : capture.Texts())
        {
            if (text.find("the session with the viewer from ") == 0 &&
                text.find(" ended after ") != std::string::npos && text.size() >= tail.size() &&
                text.compare(text.size() - tail.size(), tail.size(), tail) == 0)
                count++;
        }
        return count;
    }

    /* The Python viewer with extra arguments against a new sharer session
     * (unattended as asked, the prompt handler when asked) until its output
     * holds needle; the server's part has ended when this returns. */
    std::string PeerUntil(std::vector<std::string> args, const std::string& needle,
                          bool unattended = false, bool promptHandler = false)
    {
        owner_.session = NewSharer();
        if (!owner_.session)
            return "";
        OruSharer_SetUnattendedMode(owner_.session, unattended ? TRUE : FALSE);
        if (promptHandler)
        {
            EXPECT_TRUE(OruSharer_RegisterCallback(owner_.session, "OnServerBegin",
                                                   OruCallback_Proc(&Owner::PromptBegin),
                                                   OruSharer_GetAuth(owner_.session)));
        }
        serve_ = std::thread([this] { Serve(); });
        args.insert(args.begin(), {ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/viewer_peer.py",
                                   "--port", std::to_string(port_)});
        OruTestProcess peer(args);
        EXPECT_TRUE(peer.WaitFor(needle)) << peer.Output();
        peer.Terminate();
        serve_.join();
        return peer.Output();
    }

    /* The viewer's canvas matches the back end's frame. */
    bool CanvasMatches()
    {
        uint32_t width = 0, height = 0;
        const std::vector<uint8_t> frame = OruHeadless_GetFrame(System(), &width, &height);
        if (width != viewer_.width || height != viewer_.height)
            return false;
        return MeanError(viewer_.Canvas(), frame) < 8.0;
    }

    static quor::test::TempFolder* data_;
    static OruTestTlsFiles* tls_;
    OruSystemHostServer* host_ = nullptr;
    int listener_ = -1;
    int port_ = 0;
    OruSettings* settings_ = nullptr;
    std::thread serve_;
    std::atomic<int> serveResult_{0};
    Owner owner_;
    Viewer viewer_;
};

quor::test::TempFolder* SharerSession::data_ = nullptr;
OruTestTlsFiles* SharerSession::tls_ = nullptr;

TEST_F(SharerSession, ActiveOverTcpWithUpdatesAndInput)
{
    ASSERT_NO_FATAL_FAILURE(Connect(false));
    EXPECT_EQ(viewer_.width, quor::headless::kMainWidth);
    EXPECT_EQ(viewer_.height, quor::headless::kMainHeight);
    ASSERT_TRUE(WaitUntil([this] { return viewer_.updates.load() > 0 && CanvasMatches(); }));
    EXPECT_EQ(viewer_.decodeFailures.load(), 0);

    /* A change reaches the viewer. */
    OruHeadless_FillRect(System(), 10, 10, 20, 20, 0xFF2040F0);
    ASSERT_TRUE(WaitUntil([this] { return CanvasMatches(); }));

    /* Input arrives at the back end, in order. */
    ASSERT_EQ(OruSharee_SendMouseEvent(viewer_.session, 1, 40, 30), 1);
    ASSERT_EQ(OruSharee_SendKeyboardEvent(viewer_.session, 0, 30), 1);
    ASSERT_EQ(OruSharee_SendUnicodeEvent(viewer_.session, 0, "\xC3\xA9"), 1);
    ASSERT_EQ(OruSharee_SendScrollEvent(viewer_.session, 0, 0, -2), 1);
    ASSERT_TRUE(WaitUntil([this] { return OruHeadless_GetInputs(System()).size() >= 4; }));
    const std::vector<quor::headless::Input> inputs = OruHeadless_GetInputs(System());
    ASSERT_EQ(inputs.size(), 4u);
    EXPECT_EQ(inputs[0].type, 3u);
    EXPECT_EQ(inputs[0].x, 40);
    EXPECT_EQ(inputs[0].y, 30);
    EXPECT_EQ(inputs[1].type, 5u);
    EXPECT_EQ(inputs[1].x, 30);
    EXPECT_EQ(inputs[2].type, 6u);
    EXPECT_EQ(inputs[2].bytes[0], 0xC3);
    EXPECT_EQ(inputs[2].bytes[1], 0xA9);
    EXPECT_EQ(inputs[3].type, 4u);

    /* The viewer leaves: the sharer reports the close and ends, and its
     * owner, not "Terminated", stops it: no thread is left. */
    owner_.endInside = true;
    OruSharee_Stop(viewer_.session, TRUE);
    OruSharee_Free(viewer_.session);
    viewer_.session = nullptr;
    ASSERT_EQ(oru_wait_single(owner_.terminated, 10000), 0u);
    EXPECT_EQ(owner_.closes.load(), 1);
    EXPECT_TRUE(OruSharer_IsTerminated(owner_.session));
    EXPECT_EQ(OruSharer_CheckEventHandles(owner_.session), -1);
    EXPECT_FALSE(OruSharer_IsWriteDisabled(owner_.session));
    OruSharer_Stop(owner_.session, TRUE);
    EXPECT_TRUE(WaitUntil(
        []
        {
            return quor::test::ThreadsNamed("OruSharer Recv") == 0 &&
                   quor::test::ThreadsNamed("OruSharer Send") == 0;
        },
        1000));
}

/* A process that must end at once (its display went away) writes the end
 * line of its Active session for it, and the session writes no second one
 * when it ends after all. */
TEST_F(SharerSession, EndLineWrittenForAProcessEndingAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(Connect(false));
    OruLogCapture capture;
    EXPECT_EQ(OruSharer_JournalEndAll("the display of this machine was lost"), 1);
    EXPECT_EQ(EndLines(capture, " s: the display of this machine was lost"), 1);
    EXPECT_EQ(OruSharer_JournalEndAll("again"), 0);
    OruSharee_Stop(viewer_.session, TRUE);
    OruSharee_Free(viewer_.session);
    viewer_.session = nullptr;
    ASSERT_EQ(oru_wait_single(owner_.terminated, 10000), 0u);
    OruSharer_Stop(owner_.session, TRUE);
    OruSharer_Free(owner_.session);
    owner_.session = nullptr;
    EXPECT_EQ(EndLines(capture, ""), 1);
}

TEST_F(SharerSession, ActiveOverTls)
{
    ASSERT_NO_FATAL_FAILURE(Connect(true));
    ASSERT_TRUE(WaitUntil([this] { return viewer_.updates.load() > 0 && CanvasMatches(); }));
    ASSERT_EQ(OruSharee_SendKeyboardEvent(viewer_.session, 1, 44), 1);
    ASSERT_TRUE(WaitUntil([this] { return OruHeadless_GetInputs(System()).size() == 1; }));
    EXPECT_EQ(OruHeadless_GetInputs(System())[0].flags, 1);
}

/* The system host's surface change reaches the viewer as a SURFACE list. */
TEST_F(SharerSession, SurfaceChangeReachesTheViewer)
{
    ASSERT_NO_FATAL_FAILURE(Connect(false));
    OruHeadless_SetSurfaceCount(System(), 3);
    OruHeadless_FireSurfaceChange(System());
    ASSERT_TRUE(WaitUntil([this] { return viewer_.surfaceLists.load() == 1; }));
    EXPECT_EQ(viewer_.surfaceCount.load(), 3);
    /* Before Active the hooks send nothing. */
    OruSettings* settings = OruSettings_New(0, nullptr);
    OruSharer* idle = OruSharer_New(settings);
    EXPECT_EQ(OruSharer_OnMousePosition(idle, 0, 1, 2), -1);
    EXPECT_EQ(OruSharer_OnMouseState(idle, 1), -1);
    OruSharer_Free(idle);
    OruSettings_Free(settings);
}

/* The send thread's schedule: one request every 1000 / 30 ms. */
constexpr auto kTick = std::chrono::microseconds(1000000 / 30);

/* The most requests the schedule lets the back end count between two reads
 * of its count that lie within `span`: the ticks in it, one cut by each end,
 * and the request in flight when it began (skipped ticks are never caught
 * up). Measured, not slept, time: a loaded machine stretches a sleep. */
int MostTicks(Clock::duration span) { return static_cast<int>(span / kTick) + 2; }

/* One request every 1000 / 30 ms, on the schedule of the thread's start:
 * eight come well within the 500 ms a quiet machine gives them (about
 * 270 ms on schedule), and no more than the schedule allows in the time
 * measured. */
TEST_F(SharerSession, SendThreadTicksThirtyTimesASecond)
{
    ASSERT_NO_FATAL_FAILURE(Connect(false));
    const auto start = Clock::now();
    const int before = OruHeadless_GetStats(System()).graphics_updates;
    EXPECT_TRUE(WaitUntil(
        [&] { return OruHeadless_GetStats(System()).graphics_updates - before >= 8; }, 500));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int ticks = OruHeadless_GetStats(System()).graphics_updates - before;
    EXPECT_LE(ticks, MostTicks(Clock::now() - start));
}

/* Ticks missed while the back end was slow are skipped, not caught up: after
 * a stall of about 1 s the requests keep their rate (catching up would add
 * some 25 at once, beyond the schedule's count for the time measured). */
TEST_F(SharerSession, LateTicksAreSkipped)
{
    ASSERT_NO_FATAL_FAILURE(Connect(false));
    OruHeadless_SetStallUpdates(System(), 300);
    std::this_thread::sleep_for(std::chrono::milliseconds(900));
    const auto start = Clock::now();
    const int before = OruHeadless_GetStats(System()).graphics_updates;
    OruHeadless_SetStallUpdates(System(), 0);
    EXPECT_TRUE(WaitUntil(
        [&] { return OruHeadless_GetStats(System()).graphics_updates - before >= 4; }, 500));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const int ticks = OruHeadless_GetStats(System()).graphics_updates - before;
    EXPECT_LE(ticks, MostTicks(Clock::now() - start));
}

TEST_F(SharerSession, PauseHoldsUpdatesBack)
{
    ASSERT_NO_FATAL_FAILURE(Connect(false));
    ASSERT_TRUE(WaitUntil([this] { return CanvasMatches(); }));
    OruSharer_PauseGraphicUpdates(owner_.session);
    /* An update in flight may still land. */
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const int before = viewer_.updates.load();
    OruHeadless_SetPattern(System(), 99);
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    EXPECT_EQ(viewer_.updates.load(), before);
    EXPECT_FALSE(CanvasMatches());
    OruSharer_ResumeGraphicUpdates(owner_.session);
    ASSERT_TRUE(WaitUntil([this] { return CanvasMatches(); }));
    EXPECT_GT(viewer_.updates.load(), before);
}

TEST_F(SharerSession, SuspendedSharingIgnoresInput)
{
    ASSERT_NO_FATAL_FAILURE(Connect(false));
    OruShared* shared = OruSharer_GetShared(owner_.session);
    ASSERT_EQ(OruSharing_Suspend(OruShared_GetSharing(shared), "away"), 1);
    ASSERT_TRUE(WaitUntil([shared] { return OruInput_IsSuspended(OruShared_GetInput(shared)); }));
    ASSERT_EQ(OruSharee_SendKeyboardEvent(viewer_.session, 0, 17), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(OruHeadless_GetInputs(System()).empty());
    ASSERT_EQ(OruSharing_Resume(OruShared_GetSharing(shared)), 1);
    ASSERT_EQ(OruSharee_SendKeyboardEvent(viewer_.session, 0, 18), 1);
    ASSERT_TRUE(WaitUntil([this] { return OruHeadless_GetInputs(System()).size() == 1; }));
    EXPECT_EQ(OruHeadless_GetInputs(System())[0].x, 18);
}

TEST_F(SharerSession, LocalCloseSendsStatus)
{
    ASSERT_NO_FATAL_FAILURE(Connect(false));
    EXPECT_EQ(OruSharer_Close(owner_.session, NSTATUS_DISCONNECT_BY_OTHER_CONNECTION), 1);
    ASSERT_EQ(oru_wait_single(owner_.terminated, 10000), 0u);
    EXPECT_EQ(owner_.closes.load(), 0);
    EXPECT_EQ(OruSharer_GetState(owner_.session), ORU_SHARED_STATE_FINAL);
    /* Detached: no channel manager; the system host stays until Free. */
    EXPECT_EQ(OruSharer_Detach(owner_.session), 1);
    EXPECT_EQ(OruSharer_GetChannelManager(owner_.session), nullptr);
    /* The STATUS told the viewer; the owner's Free sends TERMINATE with it
     * and closes the connection. */
    ASSERT_TRUE(WaitUntil([this] { return OruSharee_GetStatus(viewer_.session) != 0; }));
    EXPECT_EQ(OruSharee_GetStatus(viewer_.session), NSTATUS_DISCONNECT_BY_OTHER_CONNECTION);
    OruSharer_Free(owner_.session);
    owner_.session = nullptr;
    ASSERT_TRUE(WaitUntil([this] { return viewer_.closes.load() == 1; }));
    EXPECT_EQ(viewer_.closeStatus.load(), NSTATUS_DISCONNECT_BY_OTHER_CONNECTION);
}

TEST_F(SharerSession, FailingBackEndEndsTheSession)
{
    ASSERT_NO_FATAL_FAILURE(Connect(false));
    OruHeadless_SetFailUpdates(System(), true);
    ASSERT_EQ(oru_wait_single(owner_.terminated, 10000), 0u);
    EXPECT_EQ(OruSharer_GetStatus(owner_.session), NSTATUS_DISCONNECT_BY_REMOTE_SYSTEM);
    ASSERT_TRUE(WaitUntil([this] { return OruSharee_GetStatus(viewer_.session) != 0; }));
    EXPECT_EQ(OruSharee_GetStatus(viewer_.session), NSTATUS_DISCONNECT_BY_REMOTE_SYSTEM);
    OruSharer_Free(owner_.session);
    owner_.session = nullptr;
    ASSERT_TRUE(WaitUntil([this] { return viewer_.closes.load() == 1; }));
    EXPECT_EQ(viewer_.closeStatus.load(), NSTATUS_DISCONNECT_BY_REMOTE_SYSTEM);
}

TEST_F(SharerSession, StuckBackEndEndsCleanly)
{
    ASSERT_NO_FATAL_FAILURE(Connect(false));
    ASSERT_TRUE(WaitUntil([this] { return viewer_.updates.load() > 0; }));
    OruHeadless_SetStallUpdates(System(), 1600);
    /* Let the send thread enter a stalled request. */
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(OruSharer_Close(owner_.session, NSTATUS_DISCONNECT_BY_OTHER_CONNECTION), 1);
    ASSERT_EQ(oru_wait_single(owner_.terminated, 10000), 0u);
    EXPECT_TRUE(OruSharer_IsWriteDisabled(owner_.session));
    /* No STATUS: the viewer sees the connection close instead. */
    ASSERT_TRUE(WaitUntil([this] { return viewer_.closes.load() == 1; }));
    EXPECT_NE(viewer_.closeStatus.load(), NSTATUS_DISCONNECT_BY_OTHER_CONNECTION);
    OruHeadless_SetStallUpdates(System(), 0);
}

/* The independent Python viewer (tests/peers/viewer_peer.py) against the
 * sharer: SRP, the sequence to Active, JPEG updates of the main surface,
 * input at the back end, and its TERMINATE ending the session. */
TEST_F(SharerSession, PythonViewerOverTcp) { RunPeer(false); }

TEST_F(SharerSession, PythonViewerOverTls) { RunPeer(true); }

TEST_F(SharerSession, UnattendedRefusesOldViewers)
{
    const std::string refused = PeerUntil({"--version", "2.2.99"}, "REFUSED", /*unattended=*/true);
    EXPECT_NE(refused.find("REFUSED 0x00150001"), std::string::npos) << refused;
    EXPECT_EQ(OruSharer_GetState(owner_.session), ORU_SHARED_STATE_FINAL);
    EXPECT_EQ(serveResult_.load(), -1);
}

TEST_F(SharerSession, UnattendedAcceptsNewerViewers)
{
    /* Unattended, the system host would be the service's: the sequence is
     * followed only up to the association here. */
    const std::string accepted = PeerUntil({"--version", "2.3.0"}, "ASSOCIATING", true);
    EXPECT_NE(accepted.find("ACCEPTED 20.1.7"), std::string::npos) << accepted;
}

TEST_F(SharerSession, AttendedAcceptsOldViewers)
{
    const std::string accepted = PeerUntil({"--version", "2.2.99"}, "ACTIVE");
    EXPECT_NE(accepted.find("ACCEPTED"), std::string::npos) << accepted;
}

TEST_F(SharerSession, NegotiateWithoutPasswordsOffersNothing)
{
    ASSERT_GE(OruSettings_SetAllowPersonalPassword(settings_, FALSE), 0);
    ASSERT_GE(OruSettings_SetAllowNoPassword(settings_, FALSE), 0);
    const std::string output = PeerUntil({}, "FAIL");
    EXPECT_NE(output.find("NEGOTIATE \n"), std::string::npos) << output;
}

TEST_F(SharerSession, PromptOfferedOnlyWithPromptHandler)
{
    ASSERT_GE(OruSettings_SetAllowNoPassword(settings_, TRUE), 0);
    const std::string without = PeerUntil({}, "ACTIVE");
    EXPECT_NE(without.find("NEGOTIATE 2\n"), std::string::npos) << without;
    OruSharer_Free(owner_.session);
    owner_.session = nullptr;
    const std::string with = PeerUntil({}, "ACTIVE", false, /*promptHandler=*/true);
    EXPECT_NE(with.find("NEGOTIATE 2,1\n"), std::string::npos) << with;
}

TEST_F(SharerSession, AssociateWithBothLoginBitsIsRefused)
{
    const std::string output = PeerUntil({"--login", "6"}, "ASSOCIATING 6");
    EXPECT_EQ(serveResult_.load(), -1) << output;
    EXPECT_EQ(OruSharer_GetState(owner_.session), ORU_SHARED_STATE_ASSOCIATE);
    EXPECT_FALSE(OruSharer_IsAssociated(owner_.session));
    EXPECT_EQ(output.find("SURFACE"), std::string::npos) << output;
}

TEST(SharerAlone, RefusesWithoutSystemHost)
{
    OruSettings* settings = OruSettings_New(0, nullptr);
    ASSERT_NE(settings, nullptr);
    OruSharer_SetSystemHostOps(nullptr);
    OruSharer* session = OruSharer_New(settings);
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(OruSharer_Attach(session), -1);
    EXPECT_FALSE(OruSharer_IsAttached(session));
    EXPECT_EQ(OruSharer_Start(session), -1);
    EXPECT_EQ(OruSharer_EnumSurfaces(session, nullptr, 0), 0);
    EXPECT_EQ(OruSharer_OnMousePosition(session, 0, 1, 1), -1);
    EXPECT_EQ(OruSharer_GetCaptureSurfaceId(session), -1);
    OruSharer_Free(session);
    OruSettings_Free(settings);
}

} // namespace
