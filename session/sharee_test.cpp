/*
 * The viewing session against the scripted Python sharer of
 * tests/peers/sharer_peer.py on loopback: the connection sequence to Active
 * over TCP, TLS and WebSocket, a refused HANDSHAKE, failed authentication
 * with and without retry, a refused association, cancels, the batching and
 * spacing of input, and the two ways a session ends.
 */
#include "session/sharee_private.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/settings_accessors.h"
#include "core/status.h"
#include "rtc/net_test_support.h"
#include "rtc/tcp.h"
#include "tests/support/temp_folder.h"
#include "tests/support/threads.h"
#include "tests/support/wait.h"
#include "utils/event.h"
#include "session/session_test_support.h"

namespace
{

constexpr uint32_t kBudget = 10000;

/* What the owner's callbacks saw. */
struct Owner
{
    std::string password = "secret-pw";
    uint32_t kind = ORU_AUTH_CRED_TYPE_PASSWORD;
    std::atomic<int> credentials{0};
    std::atomic<int> activated{0};
    std::atomic<int> updates{0};
    std::atomic<int> closes{0};
    std::atomic<uint32_t> closeStatus{0};
    std::atomic<int> verified{0};
    int associateInfoResult = -100; /* -100: not registered */
    HANDLE terminated = oru_event_create(TRUE, FALSE);
    HANDLE updated = oru_event_create(TRUE, FALSE);
    ~Owner()
    {
        oru_event_close(terminated);
        oru_event_close(updated);
    }

    static int Credentials(void* context, ORU_AUTH_CREDENTIALS* credentials)
    {
        auto* self = static_cast<Owner*>(context);
        self->credentials++;
        credentials->kind = self->kind;
        snprintf(credentials->username, sizeof(credentials->username), "quor");
        snprintf(credentials->password, sizeof(credentials->password), "%s",
                 self->password.c_str());
        return 1;
    }
    static int Activated(void* context, OruSharee*)
    {
        static_cast<Owner*>(context)->activated++;
        return 1;
    }
    static void GraphicsUpdate(void* context, _ORU_UPDATE_MSG* update)
    {
        auto* self = static_cast<Owner*>(context);
        if (update->head.subtype == ORU_UPDATE_GRAPHICS && update->graphics.dataLength == 32)
            self->updates++;
        oru_event_set(self->updated);
    }
    static void Close(void* context, uint32_t status)
    {
        auto* self = static_cast<Owner*>(context);
        self->closeStatus = status;
        self->closes++;
    }
    static void Terminated(void* context, OruSharee*)
    {
        oru_event_set(static_cast<Owner*>(context)->terminated);
    }
    static int AcceptAll(void* context, OruCert* cert, uint32_t, int, uint32_t*, int)
    {
        if (cert)
            static_cast<Owner*>(context)->verified++;
        return 1;
    }
    /* The front end's prompt round start: PFP with a friendly name. */
    static int PromptBegin(void* context)
    {
        auto* auth = static_cast<OruAuth*>(context);
        if (!OruAuth_SetType(auth, ORU_AUTH_TYPE_PFP) || OruAuth_Init(auth) != 1)
            return -1;
        return OruPfp_SetFriendlyName(OruAuth_GetPfp(auth), "Viewer") == 1 &&
                       OruPfp_SetFriendlyText(OruAuth_GetPfp(auth), "May I?") == 1
                   ? 1
                   : -1;
    }
    static int AssociateInfo(void* context, OruSharee*, _ORU_ASSOCIATE_MSG*)
    {
        return static_cast<Owner*>(context)->associateInfoResult;
    }
};

class ShareeTest : public OruSessionSuite
{
protected:
    void SetUp() override { unsetenv(ORU_SHAREE_WEBSOCKET_ENV); }

    /* Starts the peer and waits for its port. */
    bool StartPeer(std::vector<std::string> args)
    {
        args.insert(args.begin(), std::string(ORU_PEERS_DIR) + "/sharer_peer.py");
        args.insert(args.begin(), ORU_PYTHON);
        peer_ = std::make_unique<OruTestProcess>(args);
        port_ = peer_->Port();
        return port_ > 0;
    }
    std::vector<std::string> TlsArgs(const char* transport)
    {
        return {"--transport", transport, "--cert", Tls().Cert(), "--key", Tls().Key()};
    }

    /* A session with encryption as asked and the owner's callbacks. */
    OruSharee* NewSession(bool encrypted)
    {
        OruSettings* settings = OruSettings_New(0, nullptr);
        EXPECT_NE(settings, nullptr);
        EXPECT_GE(OruSettings_SetEncryptionEnabled(settings, encrypted ? TRUE : FALSE), 0);
        OruSharee* session = OruSharee_New(settings);
        EXPECT_NE(session, nullptr);
        if (!session)
            return nullptr;
        Register(session, "Authenticate", OruCallback_Proc(&Owner::Credentials));
        Register(session, "Activated", OruCallback_Proc(&Owner::Activated));
        Register(session, "GraphicsUpdate", OruCallback_Proc(&Owner::GraphicsUpdate));
        Register(session, "Close", OruCallback_Proc(&Owner::Close));
        Register(session, "Terminated", OruCallback_Proc(&Owner::Terminated));
        if (owner_.associateInfoResult != -100)
            Register(session, "OnAssociateInfo", OruCallback_Proc(&Owner::AssociateInfo));
        return session;
    }
    void Register(OruSharee* session, const char* name, OruCallbackProc function)
    {
        EXPECT_TRUE(OruSharee_RegisterCallback(session, name, function, &owner_)) << name;
    }
    std::string Target() const { return "127.0.0.1:" + std::to_string(port_); }

    /* The owner's connection step: waits on the transport in 1000 ms steps
     * and handles frames until Active, Final or a result of 0 or below. */
    int Drive(OruSharee* session)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline)
        {
            const int32_t state = OruSharee_GetState(session);
            if (state == ORU_SHARED_STATE_ACTIVE)
                return 1;
            if (state == ORU_SHARED_STATE_FINAL)
                return -1;
            HANDLE handles[ORU_TRANSPORT_MAX_HANDLES];
            const int count = OruSharee_GetEventHandles(session, handles);
            if (count > 0)
                oru_wait_multi(static_cast<uint32_t>(count), handles, FALSE, 1000);
            const int result = OruSharee_CheckEventHandles(session);
            if (result <= 0)
                return result;
        }
        return -2;
    }

    /* Connects, drives to Active and starts the threads. */
    OruSharee* Active(bool encrypted)
    {
        OruSharee* session = NewSession(encrypted);
        EXPECT_EQ(OruSharee_ConnectUrl(session, Target().c_str(), kBudget, nullptr), 1);
        EXPECT_EQ(Drive(session), 1);
        EXPECT_EQ(OruSharee_Start(session), 1);
        return session;
    }

    /* The INPUT lines of the peer's output so far: (count, ms). */
    std::vector<std::pair<int, double>> Inputs()
    {
        std::vector<std::pair<int, double>> inputs;
        std::istringstream lines(peer_->Output());
        std::string line;
        while (std::getline(lines, line))
        {
            if (line.rfind("INPUT ", 0) != 0)
                continue;
            int count = 0;
            double ms = 0;
            if (sscanf(line.c_str(), "INPUT %d %lf #", &count, &ms) == 2)
                inputs.emplace_back(count, ms);
        }
        return inputs;
    }

    /* The sharer's certificate and key, made by openssl on first use. */
    const OruTestTlsFiles& Tls()
    {
        if (!tls_)
            tls_ = std::make_unique<OruTestTlsFiles>();
        return *tls_;
    }

    std::unique_ptr<OruTestTlsFiles> tls_;
    Owner owner_;
    std::unique_ptr<OruTestProcess> peer_;
    int port_ = 0;
};

/* A plain TCP connection runs HANDSHAKE to ACTIVATE with SRP and reaches
 * Active with the sharer's surface and association taken. */
TEST_F(ShareeTest, TcpSequenceReachesActive)
{
    ASSERT_TRUE(StartPeer({"--transport", "tcp"}));
    OruSharee* session = NewSession(false);
    ASSERT_EQ(OruSharee_ConnectUrl(session, Target().c_str(), kBudget, nullptr), 1);
    EXPECT_EQ(OruSharee_GetState(session), ORU_SHARED_STATE_HANDSHAKE);
    EXPECT_EQ(Drive(session), 1);
    EXPECT_EQ(owner_.activated.load(), 1);
    EXPECT_EQ(owner_.credentials.load(), 1);
    EXPECT_TRUE(OruSharee_IsAssociated(session));
    EXPECT_EQ(OruSharee_GetSurfaceWidth(session), 1920u);
    EXPECT_EQ(OruSharee_GetSurfaceHeight(session), 1080u);
    EXPECT_TRUE(peer_->WaitFor("RECV ORU_ACTIVATE_MSG"));
    EXPECT_TRUE(peer_->WaitFor("AUTH OK"));
    EXPECT_TRUE(peer_->WaitFor("CODEC 3"));
    char info[256];
    EXPECT_GT(OruSharee_GetConnectionInfo(session, info, sizeof(info)), 0);
    EXPECT_EQ(std::string(info).rfind(Target() + " (2020.1.7) | Kiln v0 Zib v0 | ", 0), 0u) << info;
    OruSharee_Free(session);
    EXPECT_TRUE(peer_->WaitFor("ORU_TERMINATE_MSG 0x00000000"));
}

/* Prompt for permission reaches Active without a password; the head slots
 * then send a refresh request and a system-information request, and a
 * unicode event goes out as one INPUT. */
TEST_F(ShareeTest, PromptForPermissionAndHeadSlots)
{
    ASSERT_TRUE(StartPeer({}));
    OruSharee* session = NewSession(false);
    OruAuth* auth = OruSharee_GetAuth(session);
    ASSERT_TRUE(OruAuth_RegisterCallback(auth, "OnClientBegin",
                                         OruCallback_Proc(&Owner::PromptBegin), auth));
    ASSERT_EQ(OruSharee_ConnectUrl(session, Target().c_str(), kBudget, nullptr), 1);
    ASSERT_EQ(Drive(session), 1);
    EXPECT_EQ(owner_.credentials.load(), 0);
    ASSERT_EQ(OruSharee_Start(session), 1);
    OruShareeHead* head = OruSharee_GetHead(session);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(static_cast<void*>(head), static_cast<void*>(session));
    _ORU_UPDATE_MSG update{};
    update.head.flags = ORU_UPDATE_FLAG_WHOLE_SURFACE;
    update.regions.regionCount = 3;
    EXPECT_GT(head->sendRefreshRequest(session, &update), 0);
    EXPECT_EQ(update.regions.regionCount, 0);
    EXPECT_GT(head->sendSystemInfoRequest(session, ORU_SYSTEM_INFO_GENERAL), 0);
    EXPECT_EQ(OruSharee_SendUnicodeEvent(session, 0, "\xC3\xA9t\xC3\xA9"), 1);
    EXPECT_EQ(OruSharee_SendUnicodeEvent(session, 0, "\xC3"), -1);
    EXPECT_TRUE(peer_->WaitFor("RECV ORU_UPDATE_MSG"));
    EXPECT_TRUE(peer_->WaitFor("RECV ORU_SYSTEM_MSG"));
    EXPECT_TRUE(peer_->WaitFor("INPUT 1 "));
    EXPECT_EQ(OruSharee_Close(session, 0), 1);
    EXPECT_EQ(oru_wait_single(owner_.terminated, kBudget), 0u);
    OruSharee_Stop(session, TRUE);
    OruSharee_Free(session);
}

/* Over TLS the sharer's certificate goes to "VerifyCertificate", and the
 * session reaches Active; graphics updates then reach "GraphicsUpdate". */
TEST_F(ShareeTest, TlsSequenceReachesActiveAndReceivesUpdates)
{
    ASSERT_TRUE(Tls().Ok());
    ASSERT_TRUE(StartPeer(TlsArgs("tls")));
    OruSharee* session = NewSession(true);
    Register(session, "VerifyCertificate", OruCallback_Proc(&Owner::AcceptAll));
    ASSERT_EQ(OruSharee_ConnectUrl(session, Target().c_str(), kBudget, nullptr), 1);
    ASSERT_EQ(Drive(session), 1);
    EXPECT_EQ(owner_.verified.load(), 1);
    OruCert* cert = OruSharee_GetPeerCertificate(session);
    EXPECT_NE(cert, nullptr);
    OruCert_Free(cert);
    ASSERT_EQ(OruSharee_Start(session), 1);
    /* Recording switched from the owner's thread while the receive thread
     * owns the recorder. */
    EXPECT_TRUE(OruSharee_StartRecording(session));
    EXPECT_TRUE(OruSharee_IsRecording(session));
    ASSERT_TRUE(peer_->Send("update\n"));
    EXPECT_EQ(oru_wait_single(owner_.updated, kBudget), 0u);
    EXPECT_EQ(owner_.updates.load(), 1);
    OruSharee_StopRecording(session);
    EXPECT_FALSE(OruSharee_IsRecording(session));
    EXPECT_EQ(OruSharee_Close(session, NSTATUS_DISCONNECT_BY_REMOTE_USER), 1);
    EXPECT_EQ(oru_wait_single(owner_.terminated, kBudget), 0u);
    OruSharee_Stop(session, TRUE);
    OruSharee_Free(session);
}

/* Without a "VerifyCertificate" callback the sharer's certificate is
 * refused: the connection fails (-1, no status: the TLS layer reports the
 * refusal as its verdict, not as a handshake code) and sends nothing. */
TEST_F(ShareeTest, TlsWithoutVerifyCallbackIsRefused)
{
    ASSERT_TRUE(Tls().Ok());
    ASSERT_TRUE(StartPeer(TlsArgs("tls")));
    OruSharee* session = NewSession(true);
    EXPECT_EQ(OruSharee_ConnectUrl(session, Target().c_str(), kBudget, nullptr), -1);
    EXPECT_EQ(OruSharee_GetStatus(session), 0u);
    EXPECT_EQ(OruSharee_GetState(session), ORU_SHARED_STATE_INITIAL);
    EXPECT_EQ(peer_->Output().find("RECV"), std::string::npos);
    OruSharee_Free(session);
}

/* With ORU_WEBSOCKET_TRANSPORT the session speaks over ws:// (encryption
 * off) and wss:// (encryption on) and reaches Active. */
TEST_F(ShareeTest, WebSocketSequencesReachActive)
{
    ASSERT_TRUE(Tls().Ok());
    setenv(ORU_SHAREE_WEBSOCKET_ENV, "1", 1);
    for (const bool secure : {false, true})
    {
        SCOPED_TRACE(secure ? "wss" : "ws");
        ASSERT_TRUE(
            StartPeer(secure ? TlsArgs("wss") : std::vector<std::string>{"--transport", "ws"}));
        OruSharee* session = NewSession(secure);
        Register(session, "VerifyCertificate", OruCallback_Proc(&Owner::AcceptAll));
        ASSERT_EQ(OruSharee_ConnectUrl(session, Target().c_str(), kBudget, nullptr), 1);
        EXPECT_EQ(Drive(session), 1);
        EXPECT_TRUE(peer_->WaitFor("RECV ORU_ACTIVATE_MSG"));
        OruSharee_Free(session);
        EXPECT_TRUE(peer_->WaitFor("ORU_TERMINATE_MSG"));
    }
    EXPECT_EQ(owner_.verified.load(), 1);
}

/* A HANDSHAKE refused as incompatible ends the sequence in Final with the
 * sharer's status. */
TEST_F(ShareeTest, RefusedHandshakeEndsInFinal)
{
    ASSERT_TRUE(StartPeer({"--refuse-handshake", "0x00150001"}));
    OruSharee* session = NewSession(false);
    ASSERT_EQ(OruSharee_ConnectUrl(session, Target().c_str(), kBudget, nullptr), 1);
    EXPECT_LT(Drive(session), 0);
    EXPECT_EQ(OruSharee_GetState(session), ORU_SHARED_STATE_FINAL);
    EXPECT_EQ(OruSharee_GetStatus(session), NSTATUS_HANDSHAKE_INCOMPATIBLE);
    EXPECT_EQ(owner_.credentials.load(), 0);
    OruSharee_Free(session);
}

/* A failed round that may be retried asks for credentials again and then
 * succeeds; one that may not ends in Final with the sharer's status. */
TEST_F(ShareeTest, AuthenticationFailureWithAndWithoutRetry)
{
    {
        ASSERT_TRUE(StartPeer({"--fail-rounds", "1", "--retry", "1"}));
        OruSharee* session = NewSession(false);
        ASSERT_EQ(OruSharee_ConnectUrl(session, Target().c_str(), kBudget, nullptr), 1);
        EXPECT_EQ(Drive(session), 1);
        EXPECT_EQ(owner_.credentials.load(), 2);
        OruSharee_Free(session);
    }
    owner_.credentials = 0;
    {
        ASSERT_TRUE(StartPeer({"--fail-rounds", "1", "--retry", "0"}));
        OruSharee* session = NewSession(false);
        ASSERT_EQ(OruSharee_ConnectUrl(session, Target().c_str(), kBudget, nullptr), 1);
        EXPECT_LT(Drive(session), 1);
        EXPECT_EQ(OruSharee_GetState(session), ORU_SHARED_STATE_FINAL);
        EXPECT_EQ(OruSharee_GetStatus(session), 0x80170001u);
        EXPECT_EQ(owner_.credentials.load(), 1);
        OruSharee_Free(session);
    }
}

/* A wrong SRP password fails the sharer's proof check; without retry the
 * session ends in Final. */
TEST_F(ShareeTest, WrongPasswordWithoutRetryEndsInFinal)
{
    ASSERT_TRUE(StartPeer({"--retry", "0"}));
    owner_.password = "wrong-pw";
    OruSharee* session = NewSession(false);
    ASSERT_EQ(OruSharee_ConnectUrl(session, Target().c_str(), kBudget, nullptr), 1);
    EXPECT_LT(Drive(session), 1);
    EXPECT_EQ(OruSharee_GetState(session), ORU_SHARED_STATE_FINAL);
    EXPECT_TRUE(peer_->WaitFor("AUTH FAILED"));
    OruSharee_Free(session);
}

/* A refused association ends the session even though the viewer moved on
 * to Capabilities when it sent its request. */
TEST_F(ShareeTest, RefusedAssociationEndsTheSession)
{
    ASSERT_TRUE(StartPeer({"--refuse-associate", "0x00010009"}));
    OruSharee* session = NewSession(false);
    ASSERT_EQ(OruSharee_ConnectUrl(session, Target().c_str(), kBudget, nullptr), 1);
    EXPECT_LT(Drive(session), 0);
    EXPECT_EQ(OruSharee_GetState(session), ORU_SHARED_STATE_FINAL);
    EXPECT_EQ(OruSharee_GetStatus(session), NSTATUS_DISCONNECT_BY_OTHER_CONNECTION);
    EXPECT_FALSE(OruSharee_IsAssociated(session));
    OruSharee_Free(session);
}

/* An "OnAssociateInfo" answer of 0 cancels: closing 1, the cancelled
 * status, the stop event set, result 0. */
TEST_F(ShareeTest, AssociationCancelledByTheOwner)
{
    ASSERT_TRUE(StartPeer({}));
    owner_.associateInfoResult = 0;
    OruSharee* session = NewSession(false);
    ASSERT_EQ(OruSharee_ConnectUrl(session, Target().c_str(), kBudget, nullptr), 1);
    EXPECT_EQ(Drive(session), 0);
    EXPECT_EQ(OruSharee_Closing(session), ORU_SHARED_CLOSING_LOCAL);
    EXPECT_EQ(OruSharee_GetStatus(session), NSTATUS_AUTH_CANCELLED);
    EXPECT_TRUE(oru_event_is_set(OruSharee_GetShared(session)->stopEvent));
    OruSharee_Free(session);
}

/* A cancel event signalled during the TLS handshake makes the connection
 * return 0 with no status. */
TEST_F(ShareeTest, CancelDuringConnectReturnsZero)
{
    OruTestLoopback silent(4); /* accepts at the TCP level, never answers */
    OruSharee* session = NewSession(true);
    HANDLE cancel = oru_event_create(TRUE, FALSE);
    std::thread canceller(
        [cancel]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            oru_event_set(cancel);
        });
    const std::string target = "127.0.0.1:" + std::to_string(silent.Port());
    EXPECT_EQ(OruSharee_ConnectUrl(session, target.c_str(), kBudget, cancel), 0);
    canceller.join();
    EXPECT_EQ(OruSharee_GetStatus(session), 0u);
    EXPECT_LT(OruSharee_GetConnectDuration(session), kBudget);
    oru_event_close(cancel);
    OruSharee_Free(session);
}

/* "IsConnectionLoopback" refusing the target stops the connection before
 * any socket, without a status; an unused port is unreachable. */
TEST_F(ShareeTest, LoopbackRefusalAndUnreachableTarget)
{
    OruSharee* session = NewSession(false);
    auto refuse = [](void*, const char*, int) -> BOOL { return TRUE; };
    BOOL (*refuseFn)(void*, const char*, int) = refuse;
    ASSERT_TRUE(OruSharee_RegisterCallback(session, "IsConnectionLoopback",
                                           OruCallback_Proc(refuseFn), nullptr));
    EXPECT_EQ(OruSharee_ConnectUrl(session, "127.0.0.1:5000", kBudget, nullptr),
              ORU_SHAREE_LOOPBACK_REFUSED);
    EXPECT_EQ(OruSharee_GetStatus(session), 0u);
    ASSERT_TRUE(OruSharee_RegisterCallback(session, "IsConnectionLoopback", nullptr, nullptr));
    int unused = 0;
    {
        OruTestLoopback closed(1);
        unused = closed.Port();
    }
    const std::string target = "127.0.0.1:" + std::to_string(unused);
    EXPECT_LT(OruSharee_ConnectUrl(session, target.c_str(), kBudget, nullptr), 0);
    EXPECT_EQ(OruSharee_GetStatus(session), NSTATUS_CONNECT_UNREACHABLE);
    EXPECT_FALSE(OruSharee_RegisterCallback(session, "NoSuchCallback", nullptr, nullptr));
    OruSharee_Free(session);
}

/* A test double of the directory client's table: resolves one id and
 * brokers it over a TLS transport whose TCP connection it makes itself. */
struct FakeDirectory
{
    static FakeDirectory* current;
    std::string known;
    int port = 0;
    int initiateResult = 1;
    int released = 0;
    int freed = 0;
    OruTransport* transport = nullptr;

    static int Resolve(const char* id, uint32_t, HANDLE) { return current->known == id ? 1 : 0; }
    static void* SessionNew() { return current; }
    static void* GetKiln(void* session) { return session; }
    static int Wait(void*, uint32_t, HANDLE) { return 1; }
    static uint32_t KilnVersion(void*) { return 3; }
    static int Initiate(void* session, const char*, uint32_t timeoutMs, HANDLE cancel)
    {
        auto* self = static_cast<FakeDirectory*>(session);
        if (self->initiateResult <= 0)
            return self->initiateResult;
        SOCKET socket = INVALID_SOCKET;
        if (OruTcp_ConnectResolve(&socket, "127.0.0.1", self->port, timeoutMs, cancel) != 1)
            return -1;
        self->transport = OruTransport_New(ORU_TRANSPORT_TLS);
        OruBio_Call(OruTransport_GetBio(self->transport, ORU_BIO_TYPE_TCP),
                    ORU_BIO_CTRL_ATTACH_SOCKET, &socket, 0);
        return 1;
    }
    static OruTransport* Transport(void* session)
    {
        return static_cast<FakeDirectory*>(session)->transport;
    }
    static uint32_t Version(void*) { return 2; }
    static uint32_t ZibVersion(void*) { return 1; }
    static void Release(void* session) { static_cast<FakeDirectory*>(session)->released++; }
    static void Free(void* session) { static_cast<FakeDirectory*>(session)->freed++; }
};
FakeDirectory* FakeDirectory::current = nullptr;

const OruShareeDirectoryOps kFakeDirectoryOps = {
    FakeDirectory::Resolve,   FakeDirectory::SessionNew,  FakeDirectory::GetKiln,
    FakeDirectory::Wait,      FakeDirectory::KilnVersion, FakeDirectory::Initiate,
    FakeDirectory::Transport, FakeDirectory::Version,     FakeDirectory::ZibVersion,
    FakeDirectory::Release,   FakeDirectory::Free};

/* Records where a direct connection would go, and refuses it. */
struct DirectTarget
{
    std::string host;
    int port = 0;
    static BOOL Refuse(void* context, const char* host, int port)
    {
        auto* self = static_cast<DirectTarget*>(context);
        self->host = host ? host : "";
        self->port = port;
        return TRUE;
    }
};

/* A machine id the directory knows is brokered: the viewer takes the
 * directory session's transport, runs its TLS handshake and reaches Active;
 * the versions show in the connection information. */
TEST_F(ShareeTest, ResolvedIdConnectsThroughTheDirectory)
{
    ASSERT_TRUE(Tls().Ok());
    ASSERT_TRUE(StartPeer(TlsArgs("tls")));
    FakeDirectory directory;
    directory.known = "123456789";
    directory.port = port_;
    FakeDirectory::current = &directory;
    OruSharee_SetDirectoryOps(&kFakeDirectoryOps);
    OruSharee* session = NewSession(true);
    Register(session, "VerifyCertificate", OruCallback_Proc(&Owner::AcceptAll));
    EXPECT_EQ(OruSharee_ConnectUrl(session, "123456789", kBudget, nullptr), 1);
    EXPECT_EQ(Drive(session), 1);
    EXPECT_EQ(directory.released + directory.freed, 0);
    EXPECT_EQ(OruSharee_GetKilnServerVersion(session), 3u);
    char info[256];
    EXPECT_GT(OruSharee_GetConnectionInfo(session, info, sizeof(info)), 0);
    EXPECT_NE(std::string(info).find("| Kiln v2 Zib v1 |"), std::string::npos) << info;
    OruSharee_Free(session);
    OruSharee_SetDirectoryOps(nullptr);
}

/* An id the directory does not know is tried as a host name at port 4489;
 * a refusal as unauthorised sets its status and frees the directory
 * session. */
TEST_F(ShareeTest, UnknownIdFallsBackAndRefusalsSetStatus)
{
    FakeDirectory directory;
    directory.known = "123456789";
    directory.initiateResult = ORU_SHAREE_DIRECTORY_UNAUTHORIZED;
    FakeDirectory::current = &directory;
    OruSharee_SetDirectoryOps(&kFakeDirectoryOps);
    OruSharee* session = NewSession(false);
    DirectTarget target;
    ASSERT_TRUE(OruSharee_RegisterCallback(session, "IsConnectionLoopback",
                                           OruCallback_Proc(&DirectTarget::Refuse), &target));
    EXPECT_EQ(OruSharee_ConnectUrl(session, "987654321", kBudget, nullptr),
              ORU_SHAREE_LOOPBACK_REFUSED);
    EXPECT_EQ(target.host, "987654321");
    EXPECT_EQ(target.port, ORU_SHAREE_DEFAULT_PORT);
    EXPECT_EQ(OruSharee_ConnectUrl(session, "10.1.2.3", kBudget, nullptr),
              ORU_SHAREE_LOOPBACK_REFUSED);
    EXPECT_EQ(target.port, ORU_SHAREE_DEFAULT_PORT);
    EXPECT_EQ(OruSharee_ConnectUrl(session, "123456789", kBudget, nullptr),
              ORU_SHAREE_DIRECTORY_UNAUTHORIZED);
    EXPECT_EQ(OruSharee_GetStatus(session), NSTATUS_CONNECT_UNAUTHORIZED);
    EXPECT_EQ(directory.released, 1);
    EXPECT_EQ(directory.freed, 1);
    OruSharee_Free(session);
    OruSharee_SetDirectoryOps(nullptr);
}

/* 40 events queued at once go out as 16, 16 and 8; a key press after a
 * pause goes out alone and its release follows only after the interval. */
TEST_F(ShareeTest, InputIsBatchedAndSpaced)
{
    ASSERT_TRUE(StartPeer({}));
    OruSharee* session = NewSession(false);
    ASSERT_EQ(OruSharee_ConnectUrl(session, Target().c_str(), kBudget, nullptr), 1);
    ASSERT_EQ(Drive(session), 1);
    for (int i = 0; i < 40; i++)
        ASSERT_EQ(OruSharee_SendKeyboardEvent(session, 0, static_cast<uint16_t>(i)), 1);
    ASSERT_EQ(OruSharee_Start(session), 1);
    ASSERT_TRUE(peer_->WaitFor("#3\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const auto pressed = std::chrono::steady_clock::now();
    ASSERT_EQ(OruSharee_SendKeyboardEvent(session, 0, 30), 1);
    ASSERT_TRUE(peer_->WaitFor("#4\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(OruSharee_SendKeyboardEvent(session, 0x80, 30), 1);
    ASSERT_TRUE(peer_->WaitFor("#5\n"));
    const auto released = std::chrono::steady_clock::now();
    const auto inputs = Inputs();
    ASSERT_EQ(inputs.size(), 5u) << peer_->Output();
    EXPECT_EQ(inputs[0].first, 16);
    EXPECT_EQ(inputs[1].first, 16);
    EXPECT_EQ(inputs[2].first, 8);
    EXPECT_EQ(inputs[3].first, 1);
    EXPECT_EQ(inputs[4].first, 1);
    /* The press went out no earlier than `pressed` and the release at least
     * the interval after it, so the release cannot have arrived sooner than
     * the interval after `pressed`. Gaps measured at the peer shrink when
     * the peer is scheduled late, so the bound is taken here. */
    EXPECT_GE(released - pressed, std::chrono::milliseconds(ORU_SHAREE_INPUT_INTERVAL));
    EXPECT_EQ(OruSharee_Close(session, 0), 1);
    EXPECT_EQ(oru_wait_single(owner_.terminated, kBudget), 0u);
    OruSharee_Stop(session, TRUE);
    OruSharee_Free(session);
}

/* A TERMINATE from the sharer calls "Close" with its status and then
 * "Terminated"; a local close sends STATUS and calls only "Terminated". */
TEST_F(ShareeTest, PeerTerminateAgainstLocalClose)
{
    ASSERT_TRUE(StartPeer({}));
    OruSharee* session = Active(false);
    ASSERT_TRUE(peer_->Send("terminate 0x00010004\n"));
    EXPECT_EQ(oru_wait_single(owner_.terminated, kBudget), 0u);
    EXPECT_EQ(owner_.closes.load(), 1);
    EXPECT_EQ(owner_.closeStatus.load(), NSTATUS_DISCONNECT_BY_REMOTE_SYSTEM);
    EXPECT_EQ(OruSharee_Closing(session), ORU_SHARED_CLOSING_REMOTE);
    EXPECT_EQ(OruSharee_GetState(session), ORU_SHARED_STATE_FINAL);
    OruSharee_Stop(session, TRUE);
    OruSharee_Free(session);

    oru_event_reset(owner_.terminated);
    owner_.closes = 0;
    ASSERT_TRUE(StartPeer({}));
    session = Active(false);
    EXPECT_EQ(OruSharee_Close(session, NSTATUS_DISCONNECT_BY_REMOTE_USER), 1);
    EXPECT_EQ(oru_wait_single(owner_.terminated, kBudget), 0u);
    EXPECT_TRUE(peer_->WaitFor("ORU_STATUS_MSG 0x00010002"));
    EXPECT_EQ(owner_.closes.load(), 0);
    EXPECT_EQ(OruSharee_GetState(session), ORU_SHARED_STATE_FINAL);
    OruSharee_Stop(session, TRUE);
    OruSharee_Free(session);
}

/* The peer dropping the connection ends the receive thread with "Close". */
TEST_F(ShareeTest, PeerDisconnectReportsClose)
{
    ASSERT_TRUE(StartPeer({}));
    OruSharee* session = Active(false);
    ASSERT_TRUE(peer_->Send("close\n"));
    EXPECT_EQ(oru_wait_single(owner_.terminated, kBudget), 0u);
    EXPECT_EQ(owner_.closes.load(), 1);
    OruSharee_Stop(session, TRUE);
    OruSharee_Free(session);
}

/* The receive thread cannot end its own session: freeing or stopping it
 * from inside "Terminated" is refused (the session stays whole), and the
 * owner's stop afterwards joins both threads, leaving none. */
TEST_F(ShareeTest, EndedByItsOwnerNotFromTerminated)
{
    ASSERT_TRUE(StartPeer({}));
    OruSharee* session = NewSession(false);
    auto endInside = [](void* context, OruSharee* ending)
    {
        OruSharee_Free(ending);
        OruSharee_Stop(ending, FALSE);
        Owner::Terminated(context, ending);
    };
    void (*endInsideFn)(void*, OruSharee*) = endInside;
    Register(session, "Terminated", OruCallback_Proc(endInsideFn));
    ASSERT_EQ(OruSharee_ConnectUrl(session, Target().c_str(), kBudget, nullptr), 1);
    ASSERT_EQ(Drive(session), 1);
    ASSERT_EQ(OruSharee_Start(session), 1);
    ASSERT_TRUE(peer_->Send("close\n"));
    EXPECT_EQ(oru_wait_single(owner_.terminated, kBudget), 0u);
    EXPECT_EQ(OruSharee_Closing(session), ORU_SHARED_CLOSING_REMOTE);
    OruSharee_Stop(session, TRUE);
    EXPECT_TRUE(quor::test::WaitUntil(
        []
        {
            return quor::test::ThreadsNamed("OruSharee Recv") == 0 &&
                   quor::test::ThreadsNamed("OruSharee Send") == 0;
        },
        1000));
    OruSharee_Free(session);
}

/* Recording: start takes the settings and enables the recorder; stop
 * disables it. */
TEST_F(ShareeTest, RecordingSwitches)
{
    OruSharee* session = NewSession(false);
    EXPECT_FALSE(OruSharee_IsRecording(session));
    EXPECT_TRUE(OruSharee_StartRecording(session));
    EXPECT_TRUE(OruSharee_IsRecording(session));
    OruSharee_StopRecording(session);
    EXPECT_FALSE(OruSharee_IsRecording(session));
    EXPECT_FALSE(OruSharee_StartRecording(nullptr));
    OruSharee_Free(session);
}

} // namespace
