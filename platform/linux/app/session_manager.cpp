#include "platform/linux/app/session_manager.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "auth/auth.h"
#include "auth/cred_store.h"
#include "auth/pfp.h"
#include "core/app.h"
#include "core/auth_type.h"
#include "core/cert_store.h"
#include "core/settings_accessors.h"
#include "core/status.h"
#include "platform/linux/app/password_manager.h"
#include "platform/linux/app/viewer_journal.h"
#include "rtc/url.h"
#include "utils/event.h"
#include "utils/guid.h"
#include "utils/i18n.h"
#include "utils/log_macros.h"
#include "utils/secret.h"
#include "utils/thread_loop.h"

#define TAG "quor.app.session_manager"

namespace quor::app
{

namespace
{

/* Message box types. */
constexpr uint32_t kBoxOkCancel = 1;
constexpr uint32_t kBoxWarning = 48;
/* The statuses of an account that no new password can fix: no retry. */
constexpr uint32_t kNoRetryFirst = 0x80170003u;
constexpr uint32_t kNoRetryLast = 0x80170009u;

OruSessionPrompts* Prompts(SessionConnectionContext* context)
{
    return static_cast<OruSessionPrompts*>(context->prompts);
}

/* The certificate's signed part, the part known_hosts identifies it by. */
std::vector<uint8_t> SignedPart(OruCert* cert)
{
    const uint8_t* bytes = nullptr;
    const size_t length = OruCert_GetSignData(cert, &bytes);
    return bytes ? std::vector<uint8_t>(bytes, bytes + length) : std::vector<uint8_t>();
}

/* Overwrites the password of answer and forgets the login. */
void WipeLogin(OruCredentialsAnswer* answer)
{
    OruSecret_Wipe(answer->password.data(), answer->password.size());
    *answer = OruCredentialsAnswer();
}

} // namespace

/* "VerifyCertificate": the store's verdict, then the certificate the user
 * trusted earlier in this attempt, else the user's when prompts are
 * allowed. */
int SessionConnection_VerifyCertificate(void* ctx, OruCert* cert, uint32_t, int, uint32_t*, int)
{
    auto* context = static_cast<SessionConnectionContext*>(ctx);
    OruCertStore* store = OruCertStore_Get();
    if (!store)
        return 0;
    const char* target = OruSettings_GetTargetId(context->settings);
    const OruCertVerdict verdict = OruCertStore_CheckCert(store, cert, target);
    OruCertStore_Release();
    if (verdict == ORU_CERT_VERDICT_TRUSTED)
        return 1;
    const std::vector<uint8_t> signedPart = SignedPart(cert);
    if (!signedPart.empty() && signedPart == context->trustedCertificate)
        return 1;
    /* Without prompts an untrusted certificate fails the attempt, and the
     * failure is reported. A certificate the user declined fails the
     * handshake as well, but as a cancel: the user chose to stop, so the
     * attempt ends without an error box. */
    if (!context->interactive)
        return -1;
    if (Prompts(context)->AskCertificate(context, cert, target,
                                         verdict == ORU_CERT_VERDICT_CHANGED) != 1)
    {
        ORU_WLOG_INFO(TAG, "the user declined the sharer's certificate: the attempt ends");
        context->cancelled = true;
        oru_event_set(context->cancelEvent);
        return -1;
    }
    context->trustedCertificate = signedPart;
    context->unanswered = OruPromptAnswer::Certificate;
    return 1;
}

/* "OnAssociateInfo": with a viewer attached, taking over is asked once per
 * attempt; a connect made again takes over as the user agreed. */
int SessionConnection_OnAssociateInfo(void* ctx, OruSharee* session, _ORU_ASSOCIATE_MSG* msg)
{
    auto* context = static_cast<SessionConnectionContext*>(ctx);
    if (msg && (msg->value & 0x1) != 0 && !context->takeOverAgreed)
    {
        /* Without prompts nobody can agree to take the session over. */
        if (!context->interactive ||
            Prompts(context)->AskMessage("wndConnection.lblAssociationReq", kBoxOkCancel) != 1)
            return 0;
        context->takeOverAgreed = true;
        context->unanswered = OruPromptAnswer::TakeOver;
    }
    return OruSharee_SendAssociateRequest(session);
}

/* "OnAssociateResponse": the sharer answered the association (also when it
 * refused). */
int SessionConnection_OnAssociateResponse(void* ctx, OruSharee*, _ORU_ASSOCIATE_MSG*)
{
    if (auto* context = static_cast<SessionConnectionContext*>(ctx))
        context->unanswered = OruPromptAnswer::None;
    return 1;
}

namespace
{

/* Sets the login of an accepted answer on the authentication object for the
 * round that starts: its type and, for a permission request, the texts the
 * sharer's user sees, else the user name and password. */
void UseLogin(SessionConnectionContext* context, const OruCredentialsAnswer& answer)
{
    OruAuth* auth = context->auth;
    if (!OruAuth_SetType(auth, context->authType))
        ORU_WLOG_WARN(TAG, "authentication type %u refused", context->authType);
    if (context->authType == ORU_AUTH_TYPE_PFP)
    {
        if (OruAuth_Init(auth) < 1)
            ORU_WLOG_WARN(TAG, "the authentication round could not start");
        const char* name = answer.friendlyName.c_str();
        if (!*name)
            name = OruSettings_GetFriendlyName(context->settings);
        if (!name || !*name)
        {
            name = OruT("unknown");
            if (!name || !*name)
                name = "Unknown";
        }
        OruPfp* pfp = OruAuth_GetPfp(auth);
        if (OruPfp_SetFriendlyName(pfp, name) < 1 ||
            OruPfp_SetFriendlyText(pfp, answer.friendlyText.c_str()) < 1)
            ORU_WLOG_WARN(TAG, "the permission request texts were refused");
    }
    else if (context->authType == ORU_AUTH_TYPE_SRP || context->authType == ORU_AUTH_TYPE_SRD)
    {
        if (!OruAuth_SetUsername(auth, answer.username.c_str()) ||
            !OruAuth_SetPassword(auth, answer.password.c_str()))
            ORU_WLOG_WARN(TAG, "the typed login was refused");
        if (OruAuth_Init(auth) < 1)
            ORU_WLOG_WARN(TAG, "the authentication round could not start");
        OruAuth_SetRememberPassword(auth, answer.rememberPassword ? TRUE : FALSE);
        OruAuth_SetAutomaticLogin(auth, answer.automaticLogin ? TRUE : FALSE);
    }
}

/* The credentials prompt: 1 to go on, 0 when the user cancelled. An
 * accepted login is kept for a connect made again, should the sharer end
 * this one before its verdict. */
int RunCredentialsPrompt(SessionConnectionContext* context)
{
    OruCredentialsAnswer answer = Prompts(context)->AskCredentials(context);
    context->authType = answer.authType;
    if (!answer.accepted)
    {
        WipeLogin(&answer);
        return 0;
    }
    UseLogin(context, answer);
    WipeLogin(&context->typedLogin);
    context->typedLogin = answer;
    WipeLogin(&answer);
    context->unanswered = OruPromptAnswer::Login;
    return 1;
}

} // namespace

/* "OnClientBegin": the login of each authentication round. */
int SessionConnection_OnClientBegin(void* ctx)
{
    auto* context = static_cast<SessionConnectionContext*>(ctx);
    OruAuth* auth = context->auth;
    if (context->authFailures > 0)
    {
        const char* username = OruAuth_GetUsername(auth);
        if (username && strncmp(username, "inv+", 4) == 0)
        {
            if (context->interactive)
                (void)Prompts(context)->AskMessage("wndMain.msgExpiredUrl", kBoxWarning);
            return 0;
        }
        return context->interactive ? RunCredentialsPrompt(context) : -1;
    }
    if (SessionConnectionContext_ListAuthTypes(context) == 0)
        return -1;
    /* A connect made again after the sharer ended the one a login was typed
     * for: the same login, without asking. */
    if (context->loginAgain && context->typedLogin.accepted)
    {
        context->loginAgain = false;
        context->authType = context->typedLogin.authType;
        UseLogin(context, context->typedLogin);
        return 1;
    }
    if (context->authType == 0)
        context->authType = context->authTypes[0];
    if (OruSharee_GetPassword(context->sharee))
    {
        if (!context->interactive && !OruAuth_SetType(auth, context->authType))
            return -1;
        return OruAuth_Init(auth);
    }
    if (SessionConnectionContext_UseStoredLogin(context))
        return OruAuth_Init(auth);
    const int init = OruAuth_Init(auth);
    return context->interactive ? RunCredentialsPrompt(context) : init;
}

int SessionConnection_OnSuccess(void* ctx, _ORU_AUTHENTICATE_MSG*)
{
    auto* context = static_cast<SessionConnectionContext*>(ctx);
    context->unanswered = OruPromptAnswer::None;
    OruAuth* auth = context->auth;
    if (OruAuth_GetRememberPassword(auth))
    {
        const bool saved = OruPasswordManager::sharedInstance().savePasswordForHost(
            OruSettings_GetTargetId(context->settings), OruAuth_GetUsername(auth),
            OruAuth_GetPassword(auth),
            OruCredStore_OruAuthTypeToCredStoreType(OruAuth_GetType(auth)),
            OruAuth_GetAutomaticLogin(auth) != FALSE);
        if (!saved)
            ORU_WLOG_WARN(TAG, "the login could not be stored");
    }
    return 1;
}

int SessionConnection_OnFailure(void* ctx, _ORU_AUTHENTICATE_MSG* msg)
{
    auto* context = static_cast<SessionConnectionContext*>(ctx);
    context->unanswered = OruPromptAnswer::None;
    if (msg && msg->status >= kNoRetryFirst && msg->status <= kNoRetryLast)
        return -1;
    if (context->authFailures < UINT8_MAX)
        context->authFailures++;
    /* The prompt of the next attempt says why this one failed. */
    context->authFailureStatus = msg ? msg->status : 0;
    return 1;
}

SessionConnectionContext* SessionConnectionContext_New(OruSharee* session)
{
    if (!session)
        return nullptr;
    auto* context = new (std::nothrow) SessionConnectionContext();
    if (!context)
        return nullptr;
    context->sharee = session;
    context->settings = OruSharee_GetSettings(session);
    context->auth = OruSharee_GetAuth(session);
    context->app = OruApp_Get();
    context->cancelEvent = oru_event_create(TRUE, FALSE);
    if (!context->cancelEvent)
    {
        SessionConnectionContext_Free(context);
        return nullptr;
    }
    return context;
}

void SessionConnectionContext_Free(SessionConnectionContext* context)
{
    if (!context)
        return;
    WipeLogin(&context->typedLogin);
    if (context->cancelEvent)
        oru_event_close(context->cancelEvent);
    if (context->app)
        OruApp_Release();
    delete context;
}

uint64_t SessionConnectionContext_ListAuthTypes(SessionConnectionContext* context)
{
    context->authTypeCount = 0;
    for (uint8_t type : {ORU_AUTH_TYPE_SRP, ORU_AUTH_TYPE_SRD, ORU_AUTH_TYPE_PFP})
        if (OruAuth_IsSupported(context->auth, type))
            context->authTypes[context->authTypeCount++] = type;
    return context->authTypeCount;
}

bool SessionConnectionContext_UseStoredLogin(SessionConnectionContext* context)
{
    OruPasswordManager& manager = OruPasswordManager::sharedInstance();
    uint8_t type = 0;
    char* username = nullptr;
    char* password = nullptr;
    GUID bookmark = {};
    bool found = OruSettings_GetBookmark(context->settings, &bookmark) == 1 &&
                 manager.getLoginForId(&bookmark, &type, &username, &password);
    if (!found)
        found = manager.getLoginForHost(OruSettings_GetTargetId(context->settings), &type,
                                        &username, &password);
    if (!found)
        return false;
    context->authType = OruCredStore_OruCredStoreTypeToOruAuthType(type);
    const bool set = OruAuth_SetType(context->auth, context->authType) &&
                     OruAuth_SetUsername(context->auth, username ? username : "") &&
                     OruAuth_SetPassword(context->auth, password ? password : "");
    free(username);
    if (password)
    {
        memset(password, 0, strlen(password));
        free(password);
    }
    if (!set)
        ORU_WLOG_WARN(TAG, "the stored login could not be used");
    return set;
}

/* ---- The manager ---- */

OruSessionManager::OruSessionManager(OruSessionPrompts* prompts) : prompts_(prompts)
{
    workEvent_ = oru_event_create(TRUE, FALSE);
    stopEvent_ = oru_event_create(TRUE, FALSE);
    if (!workEvent_ || !stopEvent_)
    {
        ORU_WLOG_ERR(TAG, "the connection queue could not be made");
        return;
    }
    thread_ = std::thread(
        [this]
        {
            /* "connection_queue": one job at a time, in request order. */
            if (OruThreadLoop_RunWork(stopEvent_, workEvent_, &OnWork, this) < 0)
                ORU_WLOG_ERR(TAG, "the connection queue ended on a failed wait");
        });
}

OruSessionManager::~OruSessionManager()
{
    std::vector<std::shared_ptr<OruSessionEntry>> open;
    {
        std::lock_guard<std::mutex> lock(windowsLock_);
        open.swap(windows_);
    }
    for (const auto& entry : open)
        if (entry->window)
            prompts_->ReleaseSessionWindow(entry->window);
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        ending_ = true;
        if (current_ && current_->cancelEvent)
            oru_event_set(current_->cancelEvent);
        /* Sessions are stopped and freed on the queue, never here (this may
         * be the GUI thread). */
        for (const auto& entry : open)
            jobs_.push_back(Job{[this, entry] { FreeEntry(entry); }, nullptr, false});
        jobs_.push_back(Job{nullptr, nullptr, true});
        if (workEvent_)
            oru_event_set(workEvent_);
    }
    if (thread_.joinable())
        thread_.join();
    /* Without a queue thread (it could not start) what is left runs here. */
    std::deque<Job> left;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        left.swap(jobs_);
    }
    for (Job& job : left)
    {
        if (job.drop)
            job.drop();
        else if (job.run)
            job.run();
    }
    if (workEvent_)
        oru_event_close(workEvent_);
    if (stopEvent_)
        oru_event_close(stopEvent_);
}

BOOL OruSessionManager::OnWork(void* self, uint32_t)
{
    auto* manager = static_cast<OruSessionManager*>(self);
    Job job;
    bool ending = false;
    {
        std::lock_guard<std::mutex> lock(manager->queueLock_);
        if (manager->jobs_.empty())
        {
            oru_event_reset(manager->workEvent_);
            return TRUE;
        }
        job = std::move(manager->jobs_.front());
        manager->jobs_.pop_front();
        if (manager->jobs_.empty())
            oru_event_reset(manager->workEvent_);
        ending = manager->ending_;
    }
    if (job.end)
        return FALSE;
    if (ending && job.drop)
        job.drop();
    else if (job.run)
        job.run();
    return TRUE;
}

void OruSessionManager::Post(std::function<void()> fn)
{
    std::lock_guard<std::mutex> lock(queueLock_);
    jobs_.push_back(Job{std::move(fn), nullptr, false});
    oru_event_set(workEvent_);
}

void OruSessionManager::OpenConnection(OruSharee* session, OruServer* server, bool interactive,
                                       CompletionHandler handler)
{
    if (!session)
    {
        if (handler)
            handler(-1);
        return;
    }
    /* The job owns the session: when the queue ends before it runs, the
     * session is freed and the caller still learns the outcome. */
    auto run = [this, session, server, interactive, handler]
    { Connect(session, server, interactive, handler); };
    auto drop = [session, handler]
    {
        OruSharee_Free(session);
        if (handler)
            handler(-1);
    };
    Job job{std::move(run), std::move(drop), false};
    OruSharee_GetSessionId(session, &job.sessionId);
    std::lock_guard<std::mutex> lock(queueLock_);
    jobs_.push_back(std::move(job));
    oru_event_set(workEvent_);
}

bool OruSessionManager::CancelConnection(const GUID* sessionId)
{
    if (!sessionId || OruGuid_IsNil(sessionId))
        return false;
    std::function<void()> drop;
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        if (current_ && current_->sharee)
        {
            GUID id = {};
            OruSharee_GetSessionId(current_->sharee, &id);
            if (OruGuid_Compare(&id, sessionId) == 0)
            {
                OnConnectionCancelled(current_);
                return true;
            }
        }
        for (auto it = jobs_.begin(); it != jobs_.end(); ++it)
        {
            if (it->drop && OruGuid_Compare(&it->sessionId, sessionId) == 0)
            {
                drop = std::move(it->drop);
                jobs_.erase(it);
                break;
            }
        }
    }
    /* Outside the lock: the handler may queue more work. */
    if (!drop)
        return false;
    drop();
    return true;
}

void OruSessionManager::OnConnectionCancelled(SessionConnectionContext* context)
{
    if (!context || context->cancelled.exchange(true))
        return;
    oru_event_set(context->cancelEvent);
}

namespace
{

/* What the user answered at a prompt of the connect that failed, when the
 * sharer ended the connection without answering it; NULL otherwise: after a
 * cancel, once the sharer answered (its HANDSHAKE after a certificate
 * trusted, its verdict on a login, its answer to taking over), or when the
 * user answered nothing in that connect. */
const char* LostAnswer(SessionConnectionContext* context)
{
    OruSharee* session = context->sharee;
    if (oru_event_is_set(context->cancelEvent) ||
        OruSharee_Closing(session) == ORU_SHARED_CLOSING_LOCAL)
        return nullptr;
    switch (context->unanswered)
    {
    case OruPromptAnswer::Certificate:
        if (OruSharee_GetState(session) > ORU_SHARED_STATE_HANDSHAKE)
            return nullptr;
        return "its certificate was being trusted";
    case OruPromptAnswer::Login:
        return "the login was being typed";
    case OruPromptAnswer::TakeOver:
        return "taking over was being decided";
    case OruPromptAnswer::None:
        break;
    }
    return nullptr;
}

} // namespace

int32_t OruSessionManager::ConnectLoop(SessionConnectionContext* context)
{
    context->loginAgain = false;
    context->unanswered = OruPromptAnswer::None;
    int32_t result = ConnectOnce(context);
    /* Once per answered prompt: a connect made again gives the answers
     * without asking, so it is made again itself only when the user
     * answered a further prompt in it (a login after a refused one). */
    const char* lost = nullptr;
    while (result < 0 && (lost = LostAnswer(context)) != nullptr)
    {
        ORU_WLOG_INFO(TAG, "the sharer ended the connection while %s: connecting again", lost);
        context->unanswered = OruPromptAnswer::None;
        context->loginAgain = true;
        /* A new connection: its failed logins count from none. */
        context->authFailures = 0;
        context->authFailureStatus = 0;
        result = ConnectOnce(context);
    }
    /* The typed password goes with the connection phase. */
    context->loginAgain = false;
    WipeLogin(&context->typedLogin);
    /* An attempt the user or the manager cancelled ends as a cancel, also
     * when the cancel made the handshake fail. */
    if (result < 0 && oru_event_is_set(context->cancelEvent))
        return 0;
    return result;
}

int32_t OruSessionManager::ConnectOnce(SessionConnectionContext* context)
{
    OruSharee* session = context->sharee;
    int r = OruSharee_ConnectUrl(session, OruSettings_GetTargetId(context->settings),
                                 kSessionConnectTimeoutMs, context->cancelEvent);
    while (r > 0)
    {
        HANDLE handles[ORU_THREAD_LOOP_MAX_HANDLES];
        handles[0] = context->cancelEvent;
        HANDLE transport[ORU_TRANSPORT_MAX_HANDLES];
        int count = OruSharee_GetEventHandles(session, transport);
        if (count < 0)
            count = 0;
        uint32_t total = 1;
        for (int i = 0; i < count && total < ORU_THREAD_LOOP_MAX_HANDLES; i++)
            handles[total++] = transport[i];
        const uint32_t wait = oru_wait_multi(total, handles, FALSE, kSessionConnectStepMs);
        if (wait == ORU_WAIT_FAILED)
            return -1;
        if (wait == 0)
            return 0;
        r = OruSharee_CheckEventHandles(session);
        if (r <= 0)
            return r;
        const int32_t state = OruSharee_GetState(session);
        if (state == ORU_SHARED_STATE_ACTIVE)
            return 1;
        if (state == ORU_SHARED_STATE_FINAL)
            return oru_event_is_set(context->cancelEvent) ? 0 : -1;
    }
    return r;
}

void OruSessionManager::Connect(OruSharee* session, OruServer* server, bool interactive,
                                const CompletionHandler& handler)
{
    SessionConnectionContext* context = SessionConnectionContext_New(session);
    OruShareeEx* extension = context ? OruShareeEx_New(session) : nullptr;
    if (!context || !extension)
    {
        ORU_WLOG_ERR(TAG, "the connection attempt could not be set up");
        SessionConnectionContext_Free(context);
        OruSharee_Free(session);
        if (handler)
            handler(-1);
        return;
    }
    context->interactive = interactive;
    context->prompts = prompts_;
    OruAuth* auth = context->auth;
    const bool registered =
        OruSharee_RegisterCallback(session, "VerifyCertificate",
                                   OruCallback_Proc(&SessionConnection_VerifyCertificate),
                                   context) &&
        OruSharee_RegisterCallback(session, "OnAssociateInfo",
                                   OruCallback_Proc(&SessionConnection_OnAssociateInfo), context) &&
        OruSharee_RegisterCallback(session, "OnAssociateResponse",
                                   OruCallback_Proc(&SessionConnection_OnAssociateResponse),
                                   context) &&
        OruAuth_RegisterCallback(auth, "OnClientBegin",
                                 OruCallback_Proc(&SessionConnection_OnClientBegin), context) &&
        OruAuth_RegisterCallback(auth, "OnSuccess", OruCallback_Proc(&SessionConnection_OnSuccess),
                                 context) &&
        OruAuth_RegisterCallback(auth, "OnFailure", OruCallback_Proc(&SessionConnection_OnFailure),
                                 context);
    extension->server = server;
    if (!registered || !OruShareeEx_RegisterCallbacks(extension))
        ORU_WLOG_WARN(TAG, "a callback of the connection could not be registered");
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        current_ = context;
    }

    const char* targetId = OruSettings_GetTargetId(context->settings);
    const std::string target = targetId ? targetId : "";
    OruViewerJournal_Connecting(target.c_str());
    prompts_->ShowProgress(this, context);
    const char* password = OruSettings_GetTargetPassword(context->settings);
    if (password && *password && !OruSharee_SetPassword(session, password))
        ORU_WLOG_WARN(TAG, "the target password could not be set");
    const char* username = OruSettings_GetTargetUsername(context->settings);
    if (username && *username)
    {
        if (!OruSharee_SetUsername(session, username))
            ORU_WLOG_WARN(TAG, "the target user name could not be set");
        context->authType = ORU_AUTH_TYPE_SRD;
    }

    int32_t result = ConnectLoop(context);
    prompts_->CloseProgress(context);
    {
        std::lock_guard<std::mutex> lock(queueLock_);
        current_ = nullptr;
    }

    if (result > 0)
    {
        auto entry = std::make_shared<OruSessionEntry>();
        entry->sharee = session;
        entry->extension = extension;
        entry->context = context;
        entry->window = prompts_->OpenSessionWindow(entry.get());
        if (!entry->window)
        {
            ORU_WLOG_ERR(TAG, "the session window could not be opened");
            result = -1;
        }
        else
        {
            {
                std::lock_guard<std::mutex> lock(windowsLock_);
                windows_.push_back(entry);
            }
            /* Listed before its threads run, which may end it at once. */
            OruViewerJournal_Started(session, target.c_str());
            if (OruSharee_Start(session) == 1)
            {
                if (handler)
                    handler(result);
                return;
            }
            /* The window goes again: no session to show. */
            ORU_WLOG_ERR(TAG, "the session's threads could not start");
            OruViewerJournal_Ended(session, ORU_SHARED_CLOSING_LOCAL, 0);
            {
                std::lock_guard<std::mutex> lock(windowsLock_);
                std::erase(windows_, entry);
            }
            prompts_->ReleaseSessionWindow(entry->window);
            result = -1;
        }
    }

    const int32_t closing = OruSharee_Closing(session);
    const uint32_t status = OruSharee_GetStatus(session);
    /* An IPv6 address is what the user is told about, whatever the status:
     * the log says the same. */
    const bool ipv6 = result < 0 && IsIpv6Target(OruSettings_GetTargetId(context->settings));
    OruViewerJournal_NotStarted(target.c_str(), result, status,
                                ipv6 ? "this version cannot connect to an IPv6 address" : nullptr);
    if (result < 0 && closing != 1 && interactive)
    {
        const char* text = ipv6 ? OruT("wndMain.msgIpv6Target") : OruStatus_GetText(status);
        prompts_->PostError(text && *text ? text : nullptr);
    }
    OruSharee_Free(session);
    SessionConnectionContext_Free(context);
    if (handler)
        handler(result);
}

bool OruSessionManager::IsIpv6Target(const char* target)
{
    char* host = nullptr;
    if (!target || OruUrl_SplitHostPort(target, &host, nullptr, 0) != 1)
        return false;
    const bool ipv6 = OruUrl_IsIpv6Literal(host) == TRUE;
    free(host);
    return ipv6;
}

void* OruSessionManager::GetSessionWithId(const GUID* sessionId)
{
    if (!sessionId)
        return nullptr;
    std::lock_guard<std::mutex> lock(windowsLock_);
    for (const auto& entry : windows_)
    {
        if (!entry->sharee)
            continue;
        GUID id = {};
        OruSharee_GetSessionId(entry->sharee, &id);
        if (OruGuid_Compare(&id, sessionId) == 0)
            return entry->window;
    }
    return nullptr;
}

void OruSessionManager::CloseConnection(void* window)
{
    std::shared_ptr<OruSessionEntry> found;
    {
        std::lock_guard<std::mutex> lock(windowsLock_);
        for (auto it = windows_.begin(); it != windows_.end(); ++it)
        {
            if ((*it)->window == window)
            {
                found = *it;
                windows_.erase(it);
                break;
            }
        }
    }
    if (!found)
        return;
    /* Never on the GUI thread: stopping joins the session's threads. */
    Post([this, found] { FreeEntry(found); });
}

bool OruSessionManager::SessionsActive()
{
    std::lock_guard<std::mutex> lock(windowsLock_);
    return !windows_.empty();
}

void OruSessionManager::FreeEntry(const std::shared_ptr<OruSessionEntry>& entry)
{
    if (entry->sharee)
    {
        OruSharee_Stop(entry->sharee, TRUE);
        OruSharee_Free(entry->sharee);
        entry->sharee = nullptr;
        entry->extension = nullptr;
    }
    SessionConnectionContext_Free(entry->context);
    entry->context = nullptr;
}

} // namespace quor::app
