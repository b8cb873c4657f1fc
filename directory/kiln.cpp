/*
 * The directory client object, its thread, its state machine and the
 * connect sequence; see kiln.h. The identity steps are in
 * kiln_identity.cpp, the configuration and files in kiln_util.cpp.
 */
#include "directory/kiln_private.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "core/app.h"
#include "directory/cert_data.h"
#include "directory/kiln_http_client.h"
#include "directory/kiln_ops.h"
#include "directory/kiln_session.h"
#include "directory/oauth_client.h"
#include "core/settings.h"
#include "core/settings_accessors.h"
#include "rpc/rpc_bind.h"
#include "rpc/rpc_context.h"
#include "rpc/rpc_error.h"
#include "rpc/rpc_iface.h"
#include "rpc/rpc_listen.h"
#include "rpc/rpc_peer.h"
#include "rtc/user_agent.h"
#include "rtc/web_pki.h"
#include "utils/env.h"
#include "utils/event.h"
#include "utils/log_macros.h"
#include "utils/thread_loop.h"

#define TAG "OruKiln"

namespace
{

constexpr int32_t kIdleTimerId = 1;
constexpr int32_t kConnectTimerId = 2;
constexpr int32_t kMsgWait = 1;
constexpr int32_t kMsgSessionAdded = 2;
constexpr int32_t kMsgSessionRemoved = 3;
constexpr uint32_t kLoopCeilingMs = 250;

const OruCallback kCallbackTemplate[] = {
    {"KilnClientOnStateChange", nullptr, nullptr},
    {"VerifyX509Certificate", nullptr, nullptr},
    {nullptr, nullptr, nullptr},
};

/* The process-wide instances: the default one and those of explicit URLs. */
std::mutex gInstancesLock;
OruKiln* gDefault = nullptr;
std::vector<OruKiln*>* gInstances = nullptr;

std::atomic<const OruKilnOps*> gOps{nullptr};

/* What the thread's loop waits on besides its stop event and queue. */
struct KilnLoop
{
    OruThreadLoop loop;
    HANDLE handles[2];
};

/* The loop of the running thread; only that thread touches it. */
thread_local KilnLoop* tLoop = nullptr;

uint32_t EnvDelay(const char* name, uint32_t fallback)
{
    const int value = OruEnv_GetIntValue(name, static_cast<int>(fallback));
    return value >= 0 ? static_cast<uint32_t>(value) : fallback;
}

void FreeInstance(OruKiln* kiln);

/* Joins the adopted hand-over threads. Each has ended its session and only
 * returns, so the joins are short. The one exception is `self`: a
 * hand-over thread whose session held the client's last reference ends the
 * client on its own way out and cannot join itself; it is past every use
 * of the client and is let go. */
void JoinEndedThreads(OruKiln* kiln, std::thread::id self)
{
    std::vector<std::thread> ended;
    {
        std::lock_guard<std::mutex> guard(kiln->endedThreadsLock);
        ended.swap(kiln->endedThreads);
    }
    for (std::thread& thread : ended)
    {
        if (thread.get_id() == self)
            thread.detach();
        else
            thread.join();
    }
}

OruKiln* CreateInstance(const char* url)
{
    OruKiln* kiln = new (std::nothrow) OruKiln;
    if (!kiln)
        return nullptr;
    OruCallback_Init(kiln->callbacks, kCallbackTemplate);
    kiln->version = OruKiln_ReadEnvVersion();
    OruKiln_UpdateMachineName(kiln);
    kiln->idleDelay = EnvDelay(ORU_KILN_IDLE_DELAY_ENV, ORU_KILN_IDLE_DELAY);
    kiln->connectTimeout = EnvDelay(ORU_KILN_CONNECT_TIMEOUT_ENV, ORU_KILN_CONNECT_TIMEOUT);
    kiln->reconnectDelay = EnvDelay(ORU_KILN_RECONNECT_DELAY_ENV, ORU_KILN_RECONNECT_DELAY);
    kiln->timers = OruTimerQueue_Create(nullptr, TRUE);
    kiln->stopEvent = oru_event_create(TRUE, FALSE);
    kiln->refreshEvent = oru_event_create(TRUE, FALSE);
    kiln->connectedEvent = oru_event_create(TRUE, FALSE);
    kiln->endedEvent = oru_event_create(TRUE, FALSE);
    kiln->sessions = OruArrayList_New(TRUE);
    kiln->dispatch = OruDispatchQueue_New("OruKiln", 0);
    kiln->stubs = KilnServer_GetClientStubs();
    kiln->clientPeerCert = OruCertData_New();
    kiln->serverPeerCert = OruCertData_New();
    kiln->idCert = OruCertData_New();
    kiln->oauth = OruKilnOAuthData_New();
    if (!kiln->timers || !kiln->stopEvent || !kiln->refreshEvent || !kiln->connectedEvent ||
        !kiln->endedEvent || !kiln->sessions || !kiln->dispatch || !kiln->stubs ||
        !kiln->clientPeerCert || !kiln->serverPeerCert || !kiln->idCert || !kiln->oauth)
    {
        FreeInstance(kiln);
        return nullptr;
    }
    if (OruUserAgent_Get(kiln->userAgent, sizeof(kiln->userAgent)) < 0)
        kiln->userAgent[0] = '\0';
    (void)OruKiln_CopyText(kiln->url, ORU_KILN_URL_SIZE, url);
    OruApp* app = OruApp_Get();
    if (app)
    {
        const OruUniqueId* user = OruApp_GetUniqueId(app);
        const OruUniqueId* server = OruApp_GetServerUniqueId(app);
        const OruUniqueId* machine = nullptr;
        if (user)
            (void)OruKiln_CopyText(kiln->clientUniqueId, ORU_KILN_UNIQUE_ID_SIZE - 1, user->text);
        if (server)
            (void)OruKiln_CopyText(kiln->serverUniqueId, ORU_KILN_UNIQUE_ID_SIZE - 1, server->text);
        if (OruApp_GetUniqueIdEx(app, ORU_APP_SYSTEM, &machine) == 1 && machine)
            (void)OruKiln_CopyText(kiln->machineUniqueId, ORU_KILN_UNIQUE_ID_SIZE - 1,
                                   machine->text);
    }
    OruApp_Release();
    return kiln;
}

void FreeInstance(OruKiln* kiln)
{
    if (!kiln)
        return;
    (void)OruKiln_Stop(kiln);
    CrakeRpc_Free(kiln->rpc);
    for (HANDLE event :
         {kiln->stopEvent, kiln->refreshEvent, kiln->connectedEvent, kiln->endedEvent})
    {
        if (event)
            oru_event_close(event);
    }
    OruArrayList_Free(kiln->sessions);
    OruDispatchQueue_Free(kiln->dispatch);
    OruTimerQueue_Delete(kiln->timers);
    OruCertData_Free(kiln->clientPeerCert);
    OruCertData_Free(kiln->serverPeerCert);
    OruCertData_Free(kiln->idCert);
    OruKilnOAuthData_Free(kiln->oauth);
    OruKilnHttpClient_Free(kiln->httpClient);
    free(kiln->publicKey);
    delete kiln;
}

void RefreshLoopHandles(OruKiln* kiln)
{
    if (!tLoop)
        return;
    tLoop->handles[0] = kiln->refreshEvent;
    tLoop->loop.handleCount = 1;
    HANDLE stopped = kiln->peer ? CrakeRpcPeer_GetStoppedEvent(kiln->peer) : nullptr;
    if (stopped)
    {
        tLoop->handles[1] = stopped;
        tLoop->loop.handleCount = 2;
    }
}

/* Schedules the connect timer: a non-zero delay leaves a queued timer. */
void ScheduleConnect(OruKiln* kiln, uint32_t delay)
{
    if (delay != 0 && OruTimer_IsQueued(&kiln->connectTimer))
        return;
    if (OruTimer_IsQueued(&kiln->connectTimer))
        (void)OruTimerQueue_Remove(kiln->timers, &kiln->connectTimer);
    OruTimer_SetDelay(&kiln->connectTimer, static_cast<int32_t>(delay));
    (void)OruTimer_Start(&kiln->connectTimer, 0);
    if (!OruTimerQueue_Insert(kiln->timers, &kiln->connectTimer))
        ORU_WLOG_WARN(TAG, "failed to queue the connect timer");
}

/* In state 5, enabled, after an attempt: a reconnect after the delay. */
void CheckReconnect(OruKiln* kiln)
{
    if (kiln->state == ORU_KILN_STATE_RECONNECT && kiln->enabled && kiln->connectAttempts > 0)
        ScheduleConnect(kiln, kiln->reconnectDelay);
}

void RestartIdleTimer(OruKiln* kiln)
{
    if (OruTimer_IsQueued(&kiln->idleTimer))
        (void)OruTimerQueue_Remove(kiln->timers, &kiln->idleTimer);
    OruTimer_SetDelay(&kiln->idleTimer, static_cast<int32_t>(kiln->idleDelay));
    (void)OruTimer_Start(&kiln->idleTimer, 0);
    if (!OruTimerQueue_Insert(kiln->timers, &kiln->idleTimer))
        ORU_WLOG_WARN(TAG, "failed to queue the idle timer");
}

BOOL OnIdleTimer(OruTimer*, void* param, int32_t, BOOL fired)
{
    OruKiln* kiln = static_cast<OruKiln*>(param);
    if (fired && kiln->onDemand)
    {
        kiln->connectWanted = false;
        oru_event_set(kiln->refreshEvent);
    }
    return FALSE;
}

BOOL OnConnectTimer(OruTimer*, void* param, int32_t, BOOL fired)
{
    OruKiln* kiln = static_cast<OruKiln*>(param);
    /* A connect that a Wait already made leaves nothing to do. */
    if (!fired || kiln->state == ORU_KILN_STATE_CONNECTED)
        return FALSE;
    if (kiln->state != ORU_KILN_STATE_CONNECTING)
        OruKiln_SetState(kiln, ORU_KILN_STATE_CONNECTING);
    const int result = OruKiln_Connect(kiln, kiln->connectTimeout, kiln->stopEvent);
    if ((result <= 0 || oru_event_is_set(kiln->stopEvent)) &&
        kiln->state != ORU_KILN_STATE_RECONNECT)
        OruKiln_SetState(kiln, ORU_KILN_STATE_RECONNECT);
    CheckReconnect(kiln);
    return FALSE;
}

void DropLink(OruKiln* kiln)
{
    OruKiln_Disconnect(kiln);
    OruKiln_SetState(kiln, ORU_KILN_STATE_INITIAL);
    kiln->connectAttempts = 0;
}

BOOL OnLoopHandle(void* context, uint32_t index)
{
    OruKiln* kiln = static_cast<OruKiln*>(context);
    if (index == 0)
    {
        DropLink(kiln);
        if (kiln->enabled && kiln->connectWanted)
            ScheduleConnect(kiln, 0);
        oru_event_reset(kiln->refreshEvent);
    }
    else
        OruKiln_Disconnect(kiln);
    CheckReconnect(kiln);
    return TRUE;
}

BOOL OnLoopTimeout(void* context)
{
    CheckReconnect(static_cast<OruKiln*>(context));
    return TRUE;
}

void KilnThread(OruKiln* kiln)
{
    OruSetThreadName("OruKiln");
    OruTimerQueue_SetOwner(kiln->timers, 0);
    (void)OruTimer_Create(&kiln->idleTimer, 0, kIdleTimerId);
    OruTimer_SetCallback(&kiln->idleTimer, OnIdleTimer, kiln);
    (void)OruTimer_Create(&kiln->connectTimer, 0, kConnectTimerId);
    OruTimer_SetCallback(&kiln->connectTimer, OnConnectTimer, kiln);
    KilnLoop kl{};
    kl.loop.stopEvent = kiln->stopEvent;
    kl.loop.dispatch = kiln->dispatch;
    kl.loop.timers = kiln->timers;
    kl.loop.handles = kl.handles;
    kl.loop.onHandle = OnLoopHandle;
    kl.loop.timeoutMs = kLoopCeilingMs;
    kl.loop.onTimeout = OnLoopTimeout;
    kl.loop.context = kiln;
    tLoop = &kl;
    RefreshLoopHandles(kiln);
    if (kiln->enabled && !kiln->onDemand)
        ScheduleConnect(kiln, 0);
    if (OruThreadLoop_Run(&kl.loop) < 0)
        ORU_WLOG_WARN(TAG, "the directory client's loop failed");
    (void)OruTimerQueue_Remove(kiln->timers, &kiln->idleTimer);
    (void)OruTimerQueue_Remove(kiln->timers, &kiln->connectTimer);
    /* The link belongs to this thread: drop it before the thread ends. */
    OruKiln_Disconnect(kiln);
    tLoop = nullptr;
    oru_event_set(kiln->endedEvent);
}

struct WaitCall
{
    OruKiln* kiln;
    uint32_t timeoutMs;
    HANDLE cancel;
    int result;
};

void RunWait(int32_t, void* param1, void*)
{
    WaitCall* call = static_cast<WaitCall*>(param1);
    OruKiln* kiln = call->kiln;
    const uint32_t state = kiln->state;
    if (state == ORU_KILN_STATE_CONNECTING || state == ORU_KILN_STATE_CONNECTING_ALT)
    {
        HANDLE handles[2] = {call->cancel, kiln->connectedEvent};
        const uint32_t first = call->cancel ? 0 : 1;
        const uint32_t status = oru_wait_multi(2 - first, handles + first, FALSE, call->timeoutMs);
        if (call->cancel && status == 0)
            call->result = 0;
        else
            call->result = oru_event_is_set(kiln->connectedEvent) ? 1 : -1;
        return;
    }
    if (state == ORU_KILN_STATE_CONNECTED)
    {
        call->result = 1;
        return;
    }
    DropLink(kiln);
    if (!kiln->enabled || !kiln->connectWanted)
    {
        call->result = -1;
        return;
    }
    OruKiln_SetState(kiln, ORU_KILN_STATE_CONNECTING);
    call->result = OruKiln_Connect(kiln, call->timeoutMs, call->cancel);
    /* A connect that ended because the caller cancelled is reported as
     * cancelled, as Resolve reports the cancelled RPC error. */
    if (call->result <= 0 && call->cancel && oru_event_is_set(call->cancel))
        call->result = 0;
    CheckReconnect(kiln);
}

/* The list's count under its lock: sessions come and go on other threads. */
int32_t SessionCount(OruKiln* kiln)
{
    OruArrayList_Lock(kiln->sessions);
    const int32_t count = OruArrayList_Count(kiln->sessions);
    OruArrayList_Unlock(kiln->sessions);
    return count;
}

void RunSessionChange(int32_t id, void* param1, void*)
{
    OruKiln* kiln = static_cast<OruKiln*>(param1);
    if (id == kMsgSessionAdded)
        (void)OruTimerQueue_Remove(kiln->timers, &kiln->idleTimer);
    else if (SessionCount(kiln) == 0)
        RestartIdleTimer(kiln);
}

const char* ErrorName(int code) { return CrakeRpc_GetErrorName(code); }

/* Ends a failed connect: state 7 first when asked, then the disconnect. */
int FailConnect(OruKiln* kiln, bool failureState)
{
    if (failureState)
        OruKiln_SetState(kiln, ORU_KILN_STATE_FAILURE);
    OruKiln_Disconnect(kiln);
    return -1;
}

} // namespace

/* ---- Shared helpers ---- */

BOOL OruKiln_CopyText(char* field, size_t max, const char* text)
{
    const char* value = text ? text : "";
    char copy[ORU_KILN_PATH_SIZE];
    snprintf(copy, sizeof(copy), "%.*s", static_cast<int>(max), value);
    if (strcmp(copy, field) == 0)
        return FALSE;
    memcpy(field, copy, strlen(copy) + 1);
    return TRUE;
}

uint32_t OruKiln_ReadEnvVersion(void)
{
    const int version = OruEnv_GetIntValue(ORU_KILN_VERSION_ENV, 2);
    return version == 3 ? 3u : 2u;
}

void OruKiln_SetOps(const OruKilnOps* ops) { gOps = ops; }

const OruKilnOps* OruKiln_GetOps(void) { return gOps.load(); }

void OruKiln_SetState(OruKiln* kiln, uint32_t state)
{
    if (!kiln || kiln->state == state)
        return;
    kiln->state = state;
    if (state == ORU_KILN_STATE_CONNECTED)
        oru_event_set(kiln->connectedEvent);
    else
        oru_event_reset(kiln->connectedEvent);
    ORU_WLOG_DBG(TAG, "state %" PRIu32, state);
    const OruCallback* entry = OruCallback_GetSlot(kiln->callbacks, 0);
    if (entry && entry->function)
        OruCallback_Function<void(void*, uint32_t)>(entry)(entry->context, state);
}

CrakeRpcPeer* OruKiln_AcquirePeer(OruKiln* kiln)
{
    std::lock_guard<std::mutex> guard(kiln->peerLock);
    if (!kiln->peer)
        return nullptr;
    kiln->peerUsers++;
    return kiln->peer;
}

void OruKiln_ReleasePeer(OruKiln* kiln)
{
    std::lock_guard<std::mutex> guard(kiln->peerLock);
    if (kiln->peerUsers > 0 && --kiln->peerUsers == 0)
        kiln->peerIdle.notify_all();
}

/* ---- Life cycle ---- */

OruKiln* OruKiln_Get(const char* url)
{
    std::lock_guard<std::mutex> guard(gInstancesLock);
    OruKiln* kiln = nullptr;
    if (!url)
    {
        if (!gDefault)
            gDefault = CreateInstance(nullptr);
        kiln = gDefault;
    }
    else
    {
        if (gInstances)
        {
            for (OruKiln* item : *gInstances)
            {
                if (strcmp(item->url, url) == 0)
                {
                    kiln = item;
                    break;
                }
            }
        }
        if (!kiln)
        {
            if (!gInstances)
                gInstances = new (std::nothrow) std::vector<OruKiln*>();
            kiln = gInstances ? CreateInstance(url) : nullptr;
            if (kiln)
                gInstances->push_back(kiln);
        }
    }
    if (kiln)
        kiln->useCount++;
    return kiln;
}

void OruKiln_Release(OruKiln* kiln)
{
    {
        std::lock_guard<std::mutex> guard(gInstancesLock);
        if (!kiln)
            kiln = gDefault;
        if (!kiln)
            return;
        int32_t count = kiln->useCount.load();
        const int32_t old = count;
        if (count > 0)
            count--;
        kiln->useCount = count;
        if (old > 1)
            return;
        if (kiln == gDefault)
            gDefault = nullptr;
        else if (gInstances)
        {
            std::erase(*gInstances, kiln);
            if (gInstances->empty())
            {
                delete gInstances;
                gInstances = nullptr;
            }
        }
    }
    FreeInstance(kiln);
}

int OruKiln_AddRef(OruKiln* kiln) { return kiln ? ++kiln->useCount : 0; }

int OruKiln_GetRef(OruKiln* kiln) { return kiln ? kiln->useCount.load() : 0; }

int OruKiln_Start(OruKiln* kiln)
{
    if (!kiln)
        return -1;
    if (kiln->thread.joinable())
        return 1;
    /* A queue that an earlier thread quit refuses calls: start anew. */
    if (kiln->threadRunning.exchange(true) == false && OruDispatchQueue_GetOwner(kiln->dispatch))
    {
        OruDispatchQueue* fresh = OruDispatchQueue_New("OruKiln", 0);
        if (!fresh)
        {
            kiln->threadRunning = false;
            return -1;
        }
        OruDispatchQueue_Free(kiln->dispatch);
        kiln->dispatch = fresh;
    }
    oru_event_reset(kiln->stopEvent);
    oru_event_reset(kiln->endedEvent);
    try
    {
        kiln->thread = std::thread(KilnThread, kiln);
    }
    catch (const std::system_error&)
    {
        kiln->threadRunning = false;
        return -1;
    }
    return 1;
}

int OruKiln_Stop(OruKiln* kiln)
{
    if (!kiln)
        return -1;
    if (kiln->thread.joinable())
    {
        oru_event_set(kiln->stopEvent);
        if (oru_wait_single(kiln->endedEvent, ORU_KILN_STOP_WAIT) != 0)
            ORU_WLOG_WARN(TAG, "OruKiln_Stop timeout");
        kiln->thread.join();
        kiln->threadRunning = false;
    }
    OruKiln_Disconnect(kiln);
    JoinEndedThreads(kiln, std::this_thread::get_id());
    return 1;
}

void OruKiln_AdoptEndedThread(OruKiln* kiln, std::thread thread)
{
    if (!kiln || !thread.joinable())
        return;
    std::lock_guard<std::mutex> guard(kiln->endedThreadsLock);
    kiln->endedThreads.push_back(std::move(thread));
}

void OruKiln_SetSettings(OruKiln* kiln, OruSettings* settings)
{
    if (!kiln)
        return;
    kiln->settings = settings;
    if (settings)
        OruKiln_ImportSettings(kiln, settings);
}

OruSettings* OruKiln_GetSettings(OruKiln* kiln) { return kiln ? kiln->settings.load() : nullptr; }

void OruKiln_ImportSettings(OruKiln* kiln, OruSettings* settings)
{
    if (!kiln || !settings)
        return;
    const char* url = OruSettings_GetKilnUrl(settings);
    OruKiln_SetUrl(kiln, url ? url : "");
    OruKiln_SetEnabled(kiln, OruSettings_GetKilnEnabled(settings));
    OruKiln_SetOnDemand(kiln, OruSettings_GetKilnOnDemand(settings));
    OruKilnUtil_SetApiHosts(OruSettings_GetStringOption(settings, "KilnApiHosts"));
}

void OruKiln_ExportSettings(OruKiln* kiln, OruSettings* settings)
{
    if (!kiln || !settings)
        return;
    if (OruSettings_SetKilnUrl(settings, kiln->url) < 0 ||
        OruSettings_SetKilnEnabled(settings, kiln->enabled ? TRUE : FALSE) < 0 ||
        OruSettings_SetKilnOnDemand(settings, kiln->onDemand ? TRUE : FALSE) < 0)
        ORU_WLOG_WARN(TAG, "failed to export the directory settings");
}

void OruKiln_SetServer(OruKiln* kiln, OruServer* server)
{
    if (kiln)
        kiln->server = server;
}

OruServer* OruKiln_GetServer(OruKiln* kiln) { return kiln ? kiln->server.load() : nullptr; }

void OruKiln_SetServiceProcess(OruKiln* kiln, BOOL serviceProcess)
{
    if (kiln)
        kiln->serviceProcess = serviceProcess != FALSE;
}

BOOL OruKiln_IsServiceProcess(OruKiln* kiln) { return kiln && kiln->serviceProcess ? TRUE : FALSE; }

void OruKiln_EditEnter(OruKiln* kiln)
{
    if (!kiln)
        return;
    kiln->editLock.lock();
    kiln->changed = false;
}

BOOL OruKiln_EditLeave(OruKiln* kiln)
{
    if (!kiln)
        return FALSE;
    const bool changed = kiln->changed.exchange(false);
    kiln->editLock.unlock();
    return changed ? TRUE : FALSE;
}

void OruKiln_SetUrl(OruKiln* kiln, const char* url)
{
    if (!kiln)
        return;
    /* The client's thread copies the URL under the same lock. */
    std::lock_guard<std::recursive_mutex> guard(kiln->editLock);
    if (OruKiln_CopyText(kiln->url, ORU_KILN_URL_SIZE, url))
        kiln->changed = true;
}

const char* OruKiln_GetUrl(OruKiln* kiln) { return kiln ? kiln->url : ""; }

std::string OruKiln_CopyUrl(OruKiln* kiln)
{
    if (!kiln)
        return std::string();
    std::lock_guard<std::recursive_mutex> guard(kiln->editLock);
    return std::string(kiln->url);
}

void OruKiln_SetEnabled(OruKiln* kiln, BOOL enabled)
{
    if (kiln && kiln->enabled.exchange(enabled != FALSE) != (enabled != FALSE))
        kiln->changed = true;
}

BOOL OruKiln_GetEnabled(OruKiln* kiln) { return kiln && kiln->enabled ? TRUE : FALSE; }

void OruKiln_SetOnDemand(OruKiln* kiln, BOOL onDemand)
{
    const bool value = onDemand != FALSE;
    if (!kiln || kiln->onDemand.exchange(value) == value)
        return;
    if (value)
        kiln->connectWanted = false;
    kiln->changed = true;
}

BOOL OruKiln_GetOnDemand(OruKiln* kiln) { return kiln && kiln->onDemand ? TRUE : FALSE; }

BOOL OruKiln_RegisterCallback(OruKiln* kiln, const char* name, OruCallbackProc function,
                              void* context)
{
    return kiln ? OruCallback_Register(kiln->callbacks, name, function, context) : FALSE;
}

int OruKiln_Refresh(OruKiln* kiln)
{
    if (!kiln)
        return -1;
    oru_event_set(kiln->refreshEvent);
    return 1;
}

int OruKiln_Wait(OruKiln* kiln, uint32_t timeoutMs, HANDLE cancel)
{
    if (!kiln || !kiln->enabled || !kiln->threadRunning)
        return -1;
    kiln->connectWanted = true;
    WaitCall call{kiln, timeoutMs, cancel, -1};
    if (OruDispatch_Call(kiln->dispatch, kMsgWait, &call, nullptr, RunWait, TRUE) != 1)
        return -1;
    return call.result;
}

namespace
{

int ResolveWith(OruKiln* kiln, const char* name, uint32_t* peerId, uint32_t timeoutMs,
                HANDLE cancel)
{
    if (!kiln->enabled)
        return -1;
    OruTimer budget{};
    (void)OruTimer_Create(&budget, static_cast<int32_t>(timeoutMs), 0);
    (void)OruTimer_Start(&budget, 0);
    const int waited = OruKiln_Wait(kiln, OruTimer_GetTimeout(&budget, 0), cancel);
    if (waited <= 0)
        return waited;
    CrakeRpcPeer* peer = OruKiln_AcquirePeer(kiln);
    if (!peer)
        return -1;
    uint32_t id = 0;
    const int result = CrakeRpc_ResolveSync(
        peer, name, &id, static_cast<int>(OruTimer_GetTimeout(&budget, 0)), cancel);
    OruKiln_ReleasePeer(kiln);
    if (result == 0)
    {
        if (peerId)
            *peerId = id;
        return 1;
    }
    return result == CRAKE_RPC_ERROR_CANCELLED ? 0 : -1;
}

} // namespace

int OruKiln_Resolve(OruKiln* kiln, const char* name, uint32_t* peerId, uint32_t timeoutMs,
                    HANDLE cancel)
{
    if (!name || !name[0])
        return -1;
    if (kiln)
        return ResolveWith(kiln, name, peerId, timeoutMs, cancel);
    OruKiln* held = OruKiln_Get(nullptr);
    if (!held)
        return -1;
    const int result = ResolveWith(held, name, peerId, timeoutMs, cancel);
    OruKiln_Release(held);
    return result;
}

uint32_t OruKiln_GetState(OruKiln* kiln)
{
    return kiln ? kiln->state.load() : ORU_KILN_STATE_FAILURE;
}

int OruKiln_AddSession(OruKiln* kiln, void* session)
{
    if (!kiln || !session)
        return -1;
    /* A session is listed once whatever adds it again (a viewer's version-3
     * create lists it before a version-2 fallback creates it anew): one
     * remove must unlist it before it is freed. The lock is recursive. */
    OruArrayList_Lock(kiln->sessions);
    int32_t index = OruArrayList_IndexOf(kiln->sessions, session, 0, -1);
    const bool added = index < 0;
    if (added)
        index = OruArrayList_Add(kiln->sessions, session);
    OruArrayList_Unlock(kiln->sessions);
    if (added && index >= 0 &&
        OruDispatch_Call(kiln->dispatch, kMsgSessionAdded, kiln, session, RunSessionChange,
                         FALSE) != 0)
        ORU_WLOG_WARN(TAG, "failed to post a session change");
    return index;
}

BOOL OruKiln_RemoveSession(OruKiln* kiln, void* session)
{
    if (!kiln || !OruArrayList_Remove(kiln->sessions, session, FALSE))
        return FALSE;
    if (OruDispatch_Call(kiln->dispatch, kMsgSessionRemoved, kiln, session, RunSessionChange,
                         FALSE) != 0)
        ORU_WLOG_WARN(TAG, "failed to post a session change");
    return TRUE;
}

int OruKiln_GetSessionCount(OruKiln* kiln) { return kiln ? SessionCount(kiln) : 0; }

/* ---- Connect and disconnect ---- */

int OruKiln_VerifyX509Certificate(void*, OruCert* cert, const char* serverName,
                                  const char* hostName, uint32_t* flags, int reserved)
{
    OruWebPki* pki = OruWebPki_Get();
    if (!pki)
        return -1;
    const int valid =
        OruWebPki_VerifyX509Certificate(pki, cert, serverName, hostName, flags, reserved);
    OruWebPki_Release();
    if (valid != 1)
    {
        ORU_WLOG_ERR(TAG, "OruKiln_VerifyX509Certificate failure");
        return -1;
    }
    return 1;
}

int OruKiln_CheckError(const char* name, int32_t stubResult, int rpcResult)
{
    if (rpcResult < 0)
    {
        ORU_WLOG_ERR(TAG, "%s received error code from CrakeRpc: %s", name, ErrorName(rpcResult));
        return 1;
    }
    if (stubResult != 0)
    {
        ORU_WLOG_ERR(TAG, "%s received error code from stub call: %s (%d)", name,
                     KilnServer_GetReturnName(stubResult), stubResult);
        return 1;
    }
    return 0;
}

int OruKiln_Connect(OruKiln* kiln, uint32_t timeoutMs, HANDLE cancel)
{
    if (!kiln)
        return -1;
    const uint64_t start = OruTime_Get();
    kiln->connectAttempts++;
    char url[ORU_KILN_URL_SIZE + 1];
    {
        std::lock_guard<std::recursive_mutex> guard(kiln->editLock);
        memcpy(url, kiln->url, sizeof(url));
    }
    if (!url[0])
    {
        ORU_WLOG_WARN(TAG, "No Quor Kiln URL specified");
        OruKiln_Disconnect(kiln);
        return -1;
    }
    if (OruKilnUtil_GetKilnHttpUrl(kiln->httpUrl, sizeof(kiln->httpUrl), url) < 0)
    {
        ORU_WLOG_WARN(TAG, "Invalid Quor Kiln URL: %s", url);
        return FailConnect(kiln, false);
    }
    if (OruKiln_UpdateConfiguration(kiln) < 0)
    {
        ORU_WLOG_WARN(TAG, "Kiln configuration can't be fetched from %s", kiln->httpUrl);
        return FailConnect(kiln, false);
    }
    if (OruKilnUtil_WriteLastRealmUsed(nullptr, kiln->config.realm) < 0)
        ORU_WLOG_WARN(TAG, "OruKilnUtil_WriteLastRealmUsed failed");
    (void)OruKiln_SetKilnPath(kiln);
    (void)OruKiln_SetServerKilnPath(kiln);
    const int key = OruKiln_FetchPublicKey(kiln);
    if (key < 0)
    {
        ORU_WLOG_WARN(TAG, "OruKiln_FetchPublicKey failure: %d", key);
        return FailConnect(kiln, true);
    }

    kiln->rpc = CrakeRpc_New(nullptr, 0);
    if (!kiln->rpc)
        return FailConnect(kiln, false);
    if (CrakeRpc_SetRemoteUrl(kiln->rpc, kiln->config.routerUri) < 0)
    {
        ORU_WLOG_WARN(TAG, "CrakeRpc_SetRemoteUrl(%s) failure", kiln->config.routerUri);
        return FailConnect(kiln, false);
    }
    CrakeRpc_SetTimeout(kiln->rpc, ORU_KILN_CONNECT_TIMEOUT);
    kiln->iface = CrakeRpc_RegisterIface(kiln->rpc, KilnServer_GetIfaceDef(), nullptr);
    if (!kiln->iface)
        return FailConnect(kiln, false);
    if (!CrakeRpc_RegisterCallback(kiln->rpc, "VerifyX509Certificate",
                                   OruCallback_Proc(OruKiln_VerifyX509Certificate), kiln))
        return FailConnect(kiln, false);

    CrakeRpcPeer* peer = nullptr;
    int rpcResult = CrakeRpc_ClientConnect(kiln->rpc, &peer, timeoutMs, cancel);
    if (rpcResult != 0 || !peer)
    {
        ORU_WLOG_WARN(TAG, "CrakeRpc_ClientConnect failure: %s", ErrorName(rpcResult));
        return FailConnect(kiln, false);
    }
    CrakeRpcPeer_SetOwnerQueue(peer, kiln->dispatch);
    /* The directory tunnels the viewers' requests of brokered sessions. */
    CrakeRpcPeer_SetHttpHandler(peer, OruKiln_HttpHandler, kiln);
    {
        std::lock_guard<std::mutex> guard(kiln->peerLock);
        kiln->peer = peer;
    }
    if (CrakeRpcPeer_StartThread(peer) != 0)
        return FailConnect(kiln, false);
    RefreshLoopHandles(kiln);
    ORU_WLOG_INFO(TAG, "Connected to the directory at %s", kiln->config.routerUri);

    rpcResult = CrakeRpc_ResolveSync(peer, "kiln", &kiln->kilnPeerId, -1, cancel);
    if (rpcResult != 0)
    {
        ORU_WLOG_WARN(TAG, "CrakeRpc_ResolveSync failure: %s", ErrorName(rpcResult));
        return FailConnect(kiln, false);
    }
    kiln->bind = CrakeRpc_GetBindContext(peer, kiln->kilnPeerId, kiln->iface);
    if (!kiln->bind)
    {
        ORU_WLOG_WARN(TAG, "CrakeRpc_GetBindContext failure");
        return FailConnect(kiln, false);
    }
    rpcResult = CrakeRpc_BindSync(kiln->bind, -1);
    if (rpcResult != 0)
    {
        ORU_WLOG_WARN(TAG, "CrakeRpc_Bind failure: %s", ErrorName(rpcResult));
        return FailConnect(kiln, true);
    }

    int result = OruKiln_Capabilities(kiln, timeoutMs, cancel);
    if (result <= 0)
    {
        ORU_WLOG_WARN(TAG, "OruKiln_Capabilities failure: %d", result);
        return FailConnect(kiln, true);
    }
    if (kiln->version == 3 && !kiln->serviceProcess)
    {
        ORU_WLOG_DBG(TAG, "Check client peer certificate");
        result =
            OruCertData_InitPaths(kiln->clientPeerCert, kiln->dataRealmPath, kiln->clientUniqueId)
                ? OruKiln_PeerCertificateInit(kiln, kiln->clientPeerCert, kiln->clientUniqueId,
                                              timeoutMs, cancel)
                : -1;
        if (result < 0)
        {
            ORU_WLOG_WARN(TAG, "OruKiln_PeerCertificateInit (client) failure: %d", result);
            return FailConnect(kiln, true);
        }
        ORU_WLOG_DBG(TAG, "Client peer certificate successfully init");
    }
    if (kiln->version == 3 && OruKiln_ServerIdentityNeeded(kiln))
    {
        ORU_WLOG_DBG(TAG, "Check server peer certificate");
        result =
            OruCertData_InitPaths(kiln->serverPeerCert, kiln->serverRealmPath, kiln->serverUniqueId)
                ? OruKiln_PeerCertificateInit(kiln, kiln->serverPeerCert, kiln->serverUniqueId,
                                              timeoutMs, cancel)
                : -1;
        if (result < 0)
        {
            ORU_WLOG_WARN(TAG, "OruKiln_PeerCertificateInit (server) failure: %d", result);
            return FailConnect(kiln, true);
        }
        ORU_WLOG_DBG(TAG, "Server peer certificate successfully init");
    }
    result = OruKiln_Identify(kiln, timeoutMs, cancel);
    if (result <= 0)
    {
        ORU_WLOG_WARN(TAG, "OruKiln_Identify failure: %d", result);
        return FailConnect(kiln, true);
    }
    if (kiln->version == 2)
        (void)OruKiln_KilnIdCertificateInit(kiln, timeoutMs, cancel);

    kiln->connectionTime = OruTime_Get() - start;
    char when[64] = "";
    const time_t now = time(nullptr);
    struct tm local
    {
    };
    if (localtime_r(&now, &local))
        strftime(when, sizeof(when), "%F %T", &local);
    snprintf(kiln->connectionInfo, sizeof(kiln->connectionInfo), "%s | v%d | %s (%.2fs)", url,
             static_cast<int>(kiln->version.load()), when,
             static_cast<double>(kiln->connectionTime) / 1000.0);
    /* A reconnect queued by an earlier failure is no longer due. */
    if (OruTimer_IsQueued(&kiln->connectTimer))
        (void)OruTimerQueue_Remove(kiln->timers, &kiln->connectTimer);
    OruKiln_SetState(kiln, ORU_KILN_STATE_CONNECTED);
    return 1;
}

void OruKiln_Disconnect(OruKiln* kiln)
{
    if (!kiln)
        return;
    if (kiln->state == ORU_KILN_STATE_CONNECTED)
        OruKiln_SetState(kiln, ORU_KILN_STATE_DISCONNECTED);
    if (kiln->bind)
    {
        (void)CrakeRpc_UnbindSync(kiln->bind, -1);
        CrakeRpc_ReleaseBindContext(kiln->bind);
        kiln->bind = nullptr;
    }
    CrakeRpcPeer* peer = nullptr;
    {
        /* New users are refused from here; those in flight finish first. */
        std::unique_lock<std::mutex> guard(kiln->peerLock);
        peer = kiln->peer;
        kiln->peer = nullptr;
        kiln->peerIdle.wait(guard, [kiln] { return kiln->peerUsers == 0; });
    }
    RefreshLoopHandles(kiln);
    if (peer)
    {
        (void)CrakeRpcPeer_StopThread(peer);
        CrakeRpcPeer_Free(peer);
    }
    if (kiln->rpc)
    {
        CrakeRpc_CloseListeners(kiln->rpc);
        CrakeRpc_Free(kiln->rpc);
        kiln->rpc = nullptr;
        kiln->iface = nullptr;
    }
    if (kiln->state != ORU_KILN_STATE_RECONNECT)
        OruKiln_SetState(kiln, ORU_KILN_STATE_RECONNECT);
}
