/*
 * The RPC context, the client connect, the run-to-state loop, the wait
 * helper and the receive loop that cuts a peer's byte stream into messages
 * and dispatches them by type.
 */
#include "rpc/rpc_context.h"

#include "rpc/rpc_bind.h"
#include "rpc/rpc_http.h"
#include "rpc/rpc_listen.h"
#include "rpc/rpc_private.h"
#include "rtc/url.h"
#include "utils/env.h"
#include "utils/event.h"
#include "utils/log_macros.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#define TAG "CrakeRpc"

namespace
{

std::atomic<bool> gHttpTrace{false};

const OruCallback kCallbacks[] = {{"OnBind", nullptr, nullptr},
                                  {"OnUnbind", nullptr, nullptr},
                                  {"VerifyX509Certificate", nullptr, nullptr},
                                  {nullptr, nullptr, nullptr}};
constexpr size_t kSlotVerify = 2;

using Clock = std::chrono::steady_clock;

uint32_t MsLeft(Clock::time_point deadline)
{
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<uint32_t>(left) : 0;
}

void FreeWaitList(OruArrayList* list, void (*release)(void*))
{
    if (!list)
        return;
    if (release)
        OruArrayList_Object(list)->objectFree = release;
    OruArrayList_Free(list);
}

void FreeCallWaitItem(void* item)
{
    CrakeRpcCallWait* wait = static_cast<CrakeRpcCallWait*>(item);
    free(wait->answer);
    oru_event_close(wait->doneEvent);
    free(wait);
}

void FreeResolveWaitItem(void* item)
{
    CrakeRpcResolveWait* wait = static_cast<CrakeRpcResolveWait*>(item);
    free(wait->name);
    oru_event_close(wait->doneEvent);
    free(wait);
}

void FreeIface(void* item) { CrakeRpcIface_Free(static_cast<CrakeRpcIface*>(item)); }

bool StoreAddress(CrakeRpc* context, const char* scheme, const char* host, int port,
                  const char* path)
{
    OruUrl parts{};
    parts.scheme = const_cast<char*>(scheme);
    parts.host = const_cast<char*>(host);
    parts.port = port;
    parts.path = const_cast<char*>(path);
    char* url = nullptr;
    char* schemeCopy = scheme ? strdup(scheme) : nullptr;
    char* hostCopy = host ? strdup(host) : nullptr;
    if (!schemeCopy || !hostCopy || OruUrl_Make(&parts, &url) <= 0)
    {
        free(schemeCopy);
        free(hostCopy);
        return false;
    }
    free(context->scheme);
    free(context->remoteHost);
    free(context->url);
    context->scheme = schemeCopy;
    context->remoteHost = hostCopy;
    context->remotePort = port;
    context->url = url;
    return true;
}

/* Gathers the wait set of a receive loop: cancel (when given), the stop
 * event (when watched), then the transport's handles, leaving the receive
 * buffer's event out while the peer is starved. The count, or -1 when the
 * set would exceed 64 handles. */
int GatherHandles(CrakeRpcPeer* peer, HANDLE cancel, bool watchStop, HANDLE* handles,
                  int* stopIndex)
{
    int count = 0;
    if (cancel)
        handles[count++] = cancel;
    *stopIndex = -1;
    if (watchStop)
    {
        *stopIndex = count;
        handles[count++] = peer->stopEvent;
    }
    HANDLE link[CRAKE_TRANSPORT_MAX_HANDLES];
    int bufferIndex = -1;
    const int n = CrakeTransport_GetEventHandles(peer->transport, link, &bufferIndex);
    for (int i = 0; i < n; i++)
    {
        if (i == bufferIndex && peer->starved)
            continue;
        if (count >= CRAKE_RPC_MAX_WAIT_HANDLES)
            return -1;
        handles[count++] = link[i];
    }
    return count;
}

} // namespace

uint64_t CrakeRpc_TickMs(void)
{
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now().time_since_epoch())
            .count());
}

CrakeRpc* CrakeRpc_New(void*, int role)
{
    gHttpTrace = OruEnv_GetBoolValue(CRAKE_HTTP_TRACE_ENV, FALSE) != FALSE;
    CrakeRpc* context = new (std::nothrow) CrakeRpc;
    if (!context)
        return nullptr;
    context->role = role == 1 ? 1 : 0;
    OruCallback_Init(context->callbacks, kCallbacks);
    context->ifaceIds = CrakeRpcIdRegistry_New(TRUE);
    context->ifaces = OruArrayList_New(TRUE);
    context->identities = OruHashTable_New(TRUE, ORU_HASHTABLE_NULL_KEYS);
    context->resolves = OruArrayList_New(TRUE);
    context->binds = OruArrayList_New(TRUE);
    context->unbinds = OruArrayList_New(TRUE);
    context->verifies = OruArrayList_New(TRUE);
    context->https = OruArrayList_New(TRUE);
    context->listeners = OruArrayList_New(TRUE);
    if (!context->listeners || !context->ifaceIds || !context->ifaces || !context->identities ||
        !context->resolves || !context->binds || !context->unbinds || !context->verifies ||
        !context->https)
    {
        CrakeRpc_Free(context);
        return nullptr;
    }
    OruArrayList_Object(context->ifaces)->objectFree = FreeIface;
    OruHashTable_SetValueCloneFunction(context->identities, OruHashTable_StringClone);
    OruHashTable_SetValueFreeFunction(context->identities, OruHashTable_StringFree);
    OruHashTable_SetValueCompareFunction(context->identities, OruHashTable_StringCompare);
    return context;
}

void CrakeRpc_Free(CrakeRpc* context)
{
    if (!context)
        return;
    free(context->scheme);
    free(context->url);
    free(context->remoteHost);
    free(context->localHost);
    if (context->listeners)
    {
        context->listening = 1;
        (void)CrakeRpc_CloseListeners(context);
        OruArrayList_Free(context->listeners);
    }
    OruHashTable_Free(context->identities);
    OruArrayList_Free(context->ifaces);
    CrakeRpcIdRegistry_Free(context->ifaceIds);
    FreeWaitList(context->resolves, FreeResolveWaitItem);
    /* Bind and unbind waits belong to their callers until the bind layer
     * lists any. */
    FreeWaitList(context->binds, nullptr);
    FreeWaitList(context->unbinds, nullptr);
    FreeWaitList(context->verifies, FreeCallWaitItem);
    FreeWaitList(context->https, FreeCallWaitItem);
    delete context;
}

void CrakeRpc_SetTimeout(CrakeRpc* context, int timeoutMs)
{
    if (context)
        context->timeout = timeoutMs < 0 ? CRAKE_RPC_DEFAULT_TIMEOUT : timeoutMs;
}

int CrakeRpc_GetTimeout(CrakeRpc* context) { return context ? context->timeout : -1; }
int CrakeRpc_GetRole(CrakeRpc* context) { return context ? context->role : -1; }

int CrakeRpc_SetRemoteUrl(CrakeRpc* context, const char* url)
{
    if (!context || !url)
        return -1;
    OruUrl parts{};
    if (OruUrl_Split(url, &parts, 0) <= 0 || !parts.scheme)
    {
        OruUrl_Free(&parts);
        return -1;
    }
    const char* scheme = parts.scheme;
    if (strcasecmp(scheme, "https") == 0)
        scheme = "wss";
    else if (strcasecmp(scheme, "http") == 0)
        scheme = "ws";
    const bool ok = StoreAddress(context, scheme, parts.host, parts.port, parts.path);
    OruUrl_Free(&parts);
    return ok ? 1 : -1;
}

int CrakeRpc_SetRemoteAddress(CrakeRpc* context, const char* scheme, const char* host, int port,
                              const char* path)
{
    if (!context || !scheme || !host)
        return -1;
    return StoreAddress(context, scheme, host, port, path) ? 1 : -1;
}

const char* CrakeRpc_GetUrl(CrakeRpc* context) { return context ? context->url : nullptr; }
const char* CrakeRpc_GetScheme(CrakeRpc* context) { return context ? context->scheme : nullptr; }
const char* CrakeRpc_GetRemoteHost(CrakeRpc* context)
{
    return context ? context->remoteHost : nullptr;
}
int CrakeRpc_GetRemotePort(CrakeRpc* context) { return context ? context->remotePort : -1; }

BOOL CrakeRpc_RegisterCallback(CrakeRpc* context, const char* name, OruCallbackProc function,
                               void* userContext)
{
    if (!context || !name)
        return FALSE;
    return OruCallback_Register(context->callbacks, name, function, userContext);
}

BOOL CrakeRpc_IsHttpTraceEnabled(void) { return gHttpTrace.load() ? TRUE : FALSE; }

int CrakeRpc_Wait(HANDLE cancel, HANDLE completion, int timeoutMs)
{
    const uint32_t timeout = timeoutMs < 0    ? static_cast<uint32_t>(CRAKE_RPC_DEFAULT_TIMEOUT)
                             : timeoutMs == 0 ? ORU_WAIT_INFINITE
                                              : static_cast<uint32_t>(timeoutMs);
    HANDLE handles[2] = {completion, cancel};
    const uint32_t result = oru_wait_multi(cancel ? 2 : 1, handles, FALSE, timeout);
    if (result == 0)
        return 0;
    if (result == 1)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_CANCELLED);
    if (result == ORU_WAIT_TIMEOUT)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_TIMEOUT);
    return CrakeRpc_LogError(CRAKE_RPC_ERROR_INTERNAL);
}

/* The shutdown runs this without the stop event, which is set by then. */
static int RunToStateWith(CrakeRpcPeer* peer, int target, uint32_t timeoutMs, HANDLE cancel,
                          bool watchStop)
{
    if (!peer)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (peer->state.load() == target)
        return 0;
    for (;;)
    {
        HANDLE handles[CRAKE_RPC_MAX_WAIT_HANDLES];
        int stopIndex = -1;
        const int count = GatherHandles(peer, cancel, watchStop, handles, &stopIndex);
        if (count < 0)
        {
            ORU_WLOG_ERR(TAG,
                         "Attempting to write more events than MAXIMUM_WAIT_OBJECTS, exiting.");
            return CrakeRpc_LogError(CRAKE_RPC_ERROR_INTERNAL);
        }
        const uint32_t left = MsLeft(deadline);
        if (left == 0)
            return CrakeRpc_LogError(CRAKE_RPC_ERROR_TIMEOUT);
        const uint32_t result =
            count > 0 ? oru_wait_multi(static_cast<uint32_t>(count), handles, FALSE, left)
                      : ORU_WAIT_FAILED;
        if (result == ORU_WAIT_TIMEOUT)
            return CrakeRpc_LogError(CRAKE_RPC_ERROR_TIMEOUT);
        if (result == ORU_WAIT_FAILED)
            return CrakeRpc_LogError(CRAKE_RPC_ERROR_INTERNAL);
        if (cancel && result == 0)
            return CrakeRpc_LogError(CRAKE_RPC_ERROR_CANCELLED);
        /* Stopping the peer ends the run rather than spinning on a set
         * event. */
        if (static_cast<int>(result) == stopIndex)
            return CrakeRpc_LogError(CRAKE_RPC_ERROR_CANCELLED);
        const int processed = CrakeRpc_CheckEventHandles(peer);
        if (processed < 0)
            return processed;
        if (peer->state.load() == target)
            return processed;
    }
}

int CrakeRpc_RunToState(CrakeRpcPeer* peer, int target, uint32_t timeoutMs, HANDLE cancel)
{
    return RunToStateWith(peer, target, timeoutMs, cancel, true);
}

int CrakeRpcPeer_RunShutdown(CrakeRpcPeer* peer, uint32_t timeoutMs)
{
    return RunToStateWith(peer, CRAKE_RPC_STATE_TERMINATED, timeoutMs, nullptr, false);
}

int CrakeRpc_ClientConnect(CrakeRpc* context, CrakeRpcPeer** out, uint32_t timeoutMs, HANDLE cancel)
{
    if (!context || !out)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    *out = nullptr;
    HANDLE ownCancel = nullptr;
    if (!cancel)
    {
        ownCancel = oru_event_create(TRUE, FALSE);
        if (!ownCancel)
            return CrakeRpc_LogError(CRAKE_RPC_ERROR_INTERNAL);
        cancel = ownCancel;
    }
    int result = 0;
    CrakeRpcPeer* peer = CrakeRpcPeer_New(context);
    if (peer)
    {
        oru_event_reset(peer->stopEvent);
        peer->transport = CrakeTransport_New();
    }
    if (!peer || !peer->transport)
        result = CrakeRpc_LogError(CRAKE_RPC_ERROR_MEMORY);
    if (result == 0)
    {
        ORU_WLOG_DBG(TAG, "Connecting to %s", context->url ? context->url : "");
        const OruCallback* verify = OruCallback_GetSlot(context->callbacks, kSlotVerify);
        if (verify)
            (void)CrakeTransport_SetVerifyCallback(
                peer->transport, ORU_BIO_CTRL_SET_VERIFY_CALLBACK,
                reinterpret_cast<void*>(verify->function), verify->context);
        const int connected =
            CrakeTransport_Connect(peer->transport, context->url, timeoutMs, cancel);
        /* A link refused without the cancel event (a certificate the check
         * refused, a time-out) is unreachable, not cancelled. */
        if (connected == 0 && oru_event_is_set(cancel))
            result = CrakeRpc_LogError(CRAKE_RPC_ERROR_CANCELLED);
        else if (connected <= 0)
            result = CrakeRpc_LogError(CRAKE_RPC_ERROR_UNREACHABLE);
    }
    if (result == 0)
    {
        result = CrakeRpc_SendHandshakeReq(peer);
        if (result == 0)
        {
            context->connected = 1;
            result = CrakeRpc_RunToState(peer, CRAKE_RPC_STATE_READY, timeoutMs, cancel);
        }
    }
    if (ownCancel)
        oru_event_close(ownCancel);
    if (result < 0)
    {
        CrakeRpcPeer_Free(peer);
        return result;
    }
    oru_event_set(CrakeTransport_GetConnectedEvent(peer->transport));
    oru_event_reset(CrakeTransport_GetClosedEvent(peer->transport));
    *out = peer;
    return 0;
}

int CrakeRpc_ReadMsg(CrakeRpcPeer* peer, CrakeRpcMsg* msg)
{
    if (!peer || !msg)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    CrakeTransport* transport = peer->transport;
    if (!transport)
        return 0;
    const int ready = CrakeTransport_WaitData(transport, 8, 0);
    if (ready < 0)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_TRANSPORT);
    peer->starved = ready == 0;
    if (ready == 0)
        return 0;
    const uint8_t* first = CrakeTransport_ViewData(transport, 8);
    if (!first)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_TRANSPORT);
    uint32_t size = 0;
    const int check = CrakeRpc_CheckMsgStart(first, &size);
    if (check < 0)
        return CrakeRpc_LogError(check);
    if (CrakeTransport_WaitData(transport, size, CRAKE_RPC_BODY_TIMEOUT) <= 0)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_TRANSPORT);
    const uint8_t* data = CrakeTransport_ViewData(transport, size);
    if (!data)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_TRANSPORT);
    CrakeRpc_ViewMsg(data, size, msg);
    return 1;
}

int CrakeRpc_RecvMsg(CrakeRpcPeer* peer)
{
    CrakeRpcMsg msg{};
    const int read = CrakeRpc_ReadMsg(peer, &msg);
    if (read <= 0)
        return read;
    CrakeRpcMsgHeader header;
    CrakeRpc_ReadMsgHeader(msg.header, &header);
    if (peer->context->role == 1 && header.srcId != 0)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_SRC_ID);
    return CrakeRpc_ProcessMsg(peer, &msg);
}

int CrakeRpc_ProcessMsg(CrakeRpcPeer* peer, const CrakeRpcMsg* msg)
{
    if (!peer || !msg)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    if (!peer->transport)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_TRANSPORT);
    using Handler = int (*)(CrakeRpcPeer*, const CrakeRpcMsg*);
    static const struct
    {
        uint32_t type;
        Handler handler;
    } kHandlers[] = {
        {CRAKE_RPC_MSG_HANDSHAKE, CrakeRpc_RecvHandshakeMsg},
        {CRAKE_RPC_MSG_TERMINATE, CrakeRpc_RecvTerminateMsg},
        {CRAKE_RPC_MSG_REGISTER, CrakeRpc_RecvRegisterMsg},
        {CRAKE_RPC_MSG_IDENTIFY, CrakeRpc_RecvIdentifyMsg},
        {CRAKE_RPC_MSG_VERIFY, CrakeRpc_RecvVerifyMsg},
        {CRAKE_RPC_MSG_RESOLVE, CrakeRpc_RecvResolveMsg},
        {CRAKE_RPC_MSG_BIND, CrakeRpc_RecvBindMsg},
        {CRAKE_RPC_MSG_UNBIND, CrakeRpc_RecvUnbindMsg},
        {CRAKE_RPC_MSG_CALL, CrakeRpc_RecvCallMsg},
        {CRAKE_RPC_MSG_RESULT, CrakeRpc_RecvResultMsg},
        {CRAKE_RPC_MSG_HTTP, CrakeRpc_RecvHttpMsg},
    };
    ORU_WLOG_DBG(TAG, "<< %s %s", CrakeRpc_GetMsgTypeName(msg->type),
                 (msg->flags & CRAKE_RPC_FLAG_RESPONSE) ? "Response" : "Request");
    int result = 0;
    if (msg->type != CRAKE_RPC_MSG_ERROR)
    {
        Handler handler = nullptr;
        for (const auto& entry : kHandlers)
            if (entry.type == msg->type)
                handler = entry.handler;
        if (!handler)
        {
            ORU_WLOG_WARN(TAG, "CrakeRpc_RecvMsg: unknown msg type %d",
                          static_cast<int>(msg->type));
            return CrakeRpc_LogError(CRAKE_RPC_ERROR_BAD_REQUEST);
        }
        result = handler(peer, msg);
    }
    CrakeTransport_SeekData(peer->transport, msg->size);
    if (result == CRAKE_RPC_ERROR_SRC_ID || result == CRAKE_RPC_ERROR_CALL_ID)
        return 0;
    return result;
}

int CrakeRpc_CheckEventHandles(CrakeRpcPeer* peer)
{
    if (!peer)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    return peer->transport ? CrakeRpc_RecvMsg(peer) : 0;
}
