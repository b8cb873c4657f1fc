/*
 * The session manager: the process-wide owner of the viewer's sessions on
 * the front-end side. It takes a freshly made viewer session, runs its whole
 * connection phase (connect, certificate check, association,
 * authentication, channels, up to Active) as one job on its
 * "connection_queue" worker, one connection at a time in request order,
 * with every window and prompt of that phase shown through a prompts object
 * that the worker waits for. On success it opens the session window,
 * starts the session's threads and keeps the session in its list; on
 * failure it reports the session's status (interactive attempts only) and
 * frees the session.
 *
 * The logic here has no widgets: OruSessionPrompts is what the windows
 * provide (session_manager_prompts.h builds it from the application's
 * windows through OruGui_Ask; tests give their own).
 *
 * Threads: OpenConnection, OnConnectionCancelled, CloseConnection,
 * GetSessionWithId and SessionsActive may be called from any thread; the
 * list of sessions has its own lock, never held across a prompt. Every
 * session and authentication callback of the connection phase runs on the
 * connection queue. A session is never freed on the GUI thread: closing
 * one queues its stop and free on the connection queue.
 *
 * Results: the completion handler gets 1 connected, 0 cancelled, below 0
 * failed; ConnectLoop the same.
 */
#pragma once

#include <cstdint>
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <winpr/wtypes.h>

#include "session/server.h"
#include "session/sharee.h"
#include "platform/linux/app/session_connection_context.h"
#include "platform/linux/app/session_manager_interface.h"
#include "platform/linux/app/sharee_ex.h"
#include "utils/attributes.h"
#include "utils/cert.h"

namespace quor::app
{

/* The connect budget of one attempt, and the step of the connect loop. */
inline constexpr uint32_t kSessionConnectTimeoutMs = 20000;
inline constexpr uint32_t kSessionConnectStepMs = 1000;

/* One open session: what the list of the manager holds. window is the
 * session window's own value (opaque here). */
struct OruSessionEntry
{
    OruSharee* sharee = nullptr;
    OruShareeEx* extension = nullptr;
    SessionConnectionContext* context = nullptr;
    void* window = nullptr;
};

class OruSessionManager;

/* The windows of a connection attempt. Each call is made on the connection
 * queue and returns when the window has answered (or, for the Post calls,
 * at once). */
class OruSessionPrompts
{
public:
    virtual ~OruSessionPrompts() = default;
    /* Shows the progress window of the attempt; its cancel action calls
     * manager->OnConnectionCancelled(context). */
    virtual void ShowProgress(OruSessionManager* manager, SessionConnectionContext* context) = 0;
    virtual void CloseProgress(SessionConnectionContext* context) = 0;
    /* The untrusted-certificate prompt: 1 trusted, 0 otherwise. changed
     * when host had another certificate trusted before (known_hosts). */
    virtual int AskCertificate(SessionConnectionContext* context, OruCert* cert, const char* host,
                               bool changed) = 0;
    /* A message box of the language text key with type (message_window.h
     * flags); its answer (1 OK). */
    virtual int AskMessage(const char* key, uint32_t type) = 0;
    /* The credentials prompt of the attempt. */
    virtual OruCredentialsAnswer AskCredentials(SessionConnectionContext* context) = 0;
    /* The error box of a failed attempt, shown without waiting: statusText
     * or, when NULL, the text "wndMain.msgConnectionFailed". */
    virtual void PostError(const char* statusText) = 0;
    /* Opens the session window of entry (on the GUI thread, waited for);
     * its value, or NULL when no window could be made. */
    virtual void* OpenSessionWindow(OruSessionEntry* entry) = 0;
    /* Lets the window of entry go (GUI thread, not waited for). */
    virtual void ReleaseSessionWindow(void* window) = 0;
};

/* The record's four operations. */
ORU_MUST_CHECK SessionConnectionContext* SessionConnectionContext_New(OruSharee* session);
void SessionConnectionContext_Free(SessionConnectionContext* context);
/* Fills authTypes with SRP, SRD, PFP in that order, each when the
 * negotiated list supports it; the count. */
uint64_t SessionConnectionContext_ListAuthTypes(SessionConnectionContext* context);
/* The stored login of the attempt (the bookmark's, else the target's
 * automatic login) set on the authentication object: true when one was
 * found. */
bool SessionConnectionContext_UseStoredLogin(SessionConnectionContext* context);

/* The callbacks that a connection registers, with its context as
 * context: on the session "VerifyCertificate" (1 accepts: trusted by the
 * store, or by the user at the prompt, which says when the host's trusted
 * certificate changed; -1 refuses), "OnAssociateInfo" (asks whether to
 * take over from a viewer attached, once per attempt) and
 * "OnAssociateResponse", on its authentication object "OnClientBegin"
 * (below 0 fails the round, 0 cancels it, above 0 goes on), "OnSuccess"
 * (stores a login to remember) and "OnFailure" (-1 ends without a retry
 * for an account the user cannot fix by typing again; otherwise counts the
 * failure and gives 1). Each records what the user answered and whether
 * the sharer has answered it (ConnectLoop). */
int SessionConnection_VerifyCertificate(void* context, OruCert* cert, uint32_t flags, int zero,
                                        uint32_t* flagsPointer, int last);
int SessionConnection_OnAssociateInfo(void* context, OruSharee* session, _ORU_ASSOCIATE_MSG* msg);
int SessionConnection_OnAssociateResponse(void* context, OruSharee* session,
                                          _ORU_ASSOCIATE_MSG* msg);
int SessionConnection_OnClientBegin(void* context);
int SessionConnection_OnSuccess(void* context, _ORU_AUTHENTICATE_MSG* msg);
int SessionConnection_OnFailure(void* context, _ORU_AUTHENTICATE_MSG* msg);

class OruSessionManager : public OruSessionManagerInterface
{
public:
    using CompletionHandler = std::function<void(int32_t result)>;

    /* prompts: borrowed, outlives the manager. Starts the connection
     * queue. */
    explicit OruSessionManager(OruSessionPrompts* prompts);
    /* Cancels the running attempt; queued attempts then free their
     * sessions and report -1, the listed sessions are stopped and freed on
     * the connection queue, and the queue ends. */
    ~OruSessionManager() override;

    OruSessionManager(const OruSessionManager&) = delete;
    OruSessionManager& operator=(const OruSessionManager&) = delete;

    /* Queues the connection of session and returns at once; the job owns
     * session from then on. handler (optional) is called on the connection
     * queue with the result. */
    void OpenConnection(OruSharee* session, OruServer* server, bool interactive,
                        CompletionHandler handler);
    void openConnection(OruSharee* session, OruServer* server, bool interactive) override
    {
        OpenConnection(session, server, interactive, nullptr);
    }

    void openConnectionWithHandler(OruSharee* session, OruServer* server, bool interactive,
                                   std::function<void(int32_t result)> handler) override
    {
        OpenConnection(session, server, interactive, std::move(handler));
    }

    /* The cancel action: once per context; NULL does nothing. */
    void OnConnectionCancelled(SessionConnectionContext* context);
    /* Cancels the attempt of the session whose id is sessionId: the running
     * one through its cancel event, a queued one by dropping its job (its
     * session freed, its handler told -1). False when no attempt has that
     * id. */
    bool CancelConnection(const GUID* sessionId);
    bool cancelConnection(const GUID* sessionId) override { return CancelConnection(sessionId); }

    /* The window of the first listed session whose id is sessionId, or
     * NULL. */
    void* GetSessionWithId(const GUID* sessionId);
    void* getSessionWithId(const GUID* sessionId) override { return GetSessionWithId(sessionId); }
    /* Takes the session of window off the list and queues its stop and
     * free on the connection queue. */
    void CloseConnection(void* window);
    /* True while at least one session is listed. */
    bool SessionsActive();

    /* Queues fn on the connection queue (also for tests: a marker after
     * queued jobs). */
    void Post(std::function<void()> fn);

    /* The connect loop of one attempt (connection queue). The sharer drops
     * a connection that stays silent for a few seconds, and the viewer says
     * nothing while its user answers a prompt: when the user trusted the
     * certificate, gave a login at the credentials prompt or agreed to take
     * over from a viewer attached, and the sharer then ended the connection
     * before answering that (its HANDSHAKE, its verdict on the login, its
     * answer to the association), the attempt connects once more and gives
     * the same answers without asking: the certificate is trusted, the
     * first round uses the typed login, taking over is agreed. Not after a
     * cancel. A connect made again asks nothing, so it is made again itself
     * only when the user answered a further prompt in it; the typed
     * password is wiped when the loop ends. */
    static int32_t ConnectLoop(SessionConnectionContext* context);

    /* Whether the target ("host", "host:port", "[v6]:port" or a bare IPv6
     * address) names an IPv6 address, which the viewer cannot dial: its
     * failure then says so instead of the general message. */
    static bool IsIpv6Target(const char* target);

private:
    /* One connect and the wait for Active (ConnectLoop's results). */
    static int32_t ConnectOnce(SessionConnectionContext* context);
    void Connect(OruSharee* session, OruServer* server, bool interactive,
                 const CompletionHandler& handler);
    static BOOL OnWork(void* self, uint32_t index);
    void FreeEntry(const std::shared_ptr<OruSessionEntry>& entry);

    OruSessionPrompts* prompts_;
    std::mutex queueLock_;
    struct Job
    {
        std::function<void()> run;
        std::function<void()> drop; /* instead of run once the manager ends */
        bool end = false;           /* the last job: the queue ends */
        GUID sessionId = {};        /* the attempt's session, for CancelConnection */
    };
    bool ending_ = false; /* under queueLock_ */
    std::deque<Job> jobs_;
    /* The attempt running now, cancelled when the manager ends. */
    SessionConnectionContext* current_ = nullptr;
    HANDLE workEvent_ = nullptr;
    HANDLE stopEvent_ = nullptr;
    std::thread thread_;

    std::mutex windowsLock_;
    std::vector<std::shared_ptr<OruSessionEntry>> windows_;
};

} // namespace quor::app
