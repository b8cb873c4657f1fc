/*
 * The RPC peer and its thread. The thread runs the worker loop of
 * utils/thread_loop.h over the stop event, the peer's own queue, the bind
 * reaper's event and the transport's handles; each wake-up processes at
 * most one message, and the end of the loop shuts the link down (Terminate
 * sent and answered within 1000 ms unless the far end ended it first).
 */
#include "rpc/rpc_peer.h"

#include "rpc/rpc_bind.h"
#include "rpc/rpc_private.h"
#include "utils/event.h"
#include "utils/log_macros.h"
#include "utils/thread_loop.h"

#include <system_error>

#define TAG "CrakeRpcPeer"

namespace
{

/* What the loop waits on besides the stop event and the own queue. */
struct PeerLoop
{
    CrakeRpcPeer* peer;
    HANDLE handles[ORU_THREAD_LOOP_MAX_HANDLES];
    bool overflow;
};

/* Index 0 is the bind reaper; the transport's handles follow, without the
 * receive buffer's event while fewer than 8 bytes wait in it. */
uint32_t GatherHandles(PeerLoop* loop)
{
    CrakeRpcPeer* peer = loop->peer;
    uint32_t count = 0;
    loop->handles[count++] = OruEventCounter_GetEvent(peer->bindReaper);
    HANDLE link[CRAKE_TRANSPORT_MAX_HANDLES];
    int bufferIndex = -1;
    const int n = CrakeTransport_GetEventHandles(peer->transport, link, &bufferIndex);
    loop->overflow = false;
    for (int i = 0; i < n; i++)
    {
        if (i == bufferIndex && peer->starved)
            continue;
        /* Two places go to the stop event and the own queue. */
        if (count >= ORU_THREAD_LOOP_MAX_HANDLES - 2)
        {
            loop->overflow = true;
            break;
        }
        loop->handles[count++] = link[i];
    }
    return count;
}

void ReleaseBind(int32_t, void* bind, void* ops)
{
    static_cast<const CrakeRpcBindOps*>(ops)->release(bind);
}

void ReapBinds(CrakeRpcPeer* peer)
{
    (void)OruEventCounter_Decrement(peer->bindReaper);
    const CrakeRpcBindOps* ops = peer->bindOps;
    if (!ops)
        return;
    OruArrayList_Lock(peer->binds);
    for (int32_t i = OruArrayList_Count(peer->binds) - 1; i >= 0; i--)
    {
        void* bind = OruArrayList_GetItem(peer->binds, i);
        if (!ops->isFinal(bind))
            continue;
        (void)OruArrayList_RemoveAt(peer->binds, i, FALSE);
        if (!peer->ownerQueue ||
            OruDispatch_Call(peer->ownerQueue, CRAKE_RPC_OWNER_MSG_RELEASE_BIND, bind,
                             const_cast<CrakeRpcBindOps*>(ops), ReleaseBind, FALSE) != 0)
            ops->release(bind);
    }
    OruArrayList_Unlock(peer->binds);
}

struct LoopContext
{
    OruThreadLoop loop;
    PeerLoop peerLoop;
};

BOOL OnPeerHandle(void* context, uint32_t index)
{
    LoopContext* lc = static_cast<LoopContext*>(context);
    CrakeRpcPeer* peer = lc->peerLoop.peer;
    if (index == 0)
        ReapBinds(peer);
    if (CrakeRpc_CheckEventHandles(peer) < 0)
        return FALSE;
    lc->loop.handleCount = GatherHandles(&lc->peerLoop);
    if (lc->peerLoop.overflow)
    {
        ORU_WLOG_ERR(TAG, "Attempting to write more events than MAXIMUM_WAIT_OBJECTS, exiting.");
        return FALSE;
    }
    return TRUE;
}

void Shutdown(CrakeRpcPeer* peer)
{
    oru_event_reset(CrakeTransport_GetConnectedEvent(peer->transport));
    oru_event_set(CrakeTransport_GetClosedEvent(peer->transport));
    const int state = peer->state.load();
    if (state != CRAKE_RPC_STATE_TERMINATING && state != CRAKE_RPC_STATE_TERMINATED)
    {
        CrakeRpcPeer_UnbindAll(peer);
        (void)CrakeRpc_SendTerminateReq(peer);
        peer->state = CRAKE_RPC_STATE_TERMINATING;
        (void)CrakeRpcPeer_RunShutdown(peer, CRAKE_RPC_TERMINATE_WAIT);
    }
    CrakeTransport* transport = nullptr;
    {
        std::lock_guard<std::mutex> guard(peer->sendLock);
        transport = peer->transport;
        peer->transport = nullptr;
    }
    if (!peer->transportBorrowed)
        CrakeTransport_Free(transport);
    oru_event_set(peer->stoppedEvent);
}

void PeerThread(CrakeRpcPeer* peer)
{
    OruSetThreadName("CrakeRpc");
    LoopContext lc{};
    lc.peerLoop.peer = peer;
    lc.loop.stopEvent = peer->stopEvent;
    lc.loop.dispatch = peer->peerQueue;
    lc.loop.handles = lc.peerLoop.handles;
    lc.loop.handleCount = GatherHandles(&lc.peerLoop);
    lc.loop.onHandle = OnPeerHandle;
    lc.loop.context = &lc;
    if (lc.peerLoop.overflow)
        ORU_WLOG_ERR(TAG, "Attempting to write more events than MAXIMUM_WAIT_OBJECTS, exiting.");
    else if (OruThreadLoop_Run(&lc.loop) < 0)
        ORU_WLOG_WARN(TAG, "failed to wait on event");
    Shutdown(peer);
}

} // namespace

CrakeRpcPeer* CrakeRpcPeer_New(CrakeRpc* context)
{
    if (!context)
        return nullptr;
    CrakeRpcPeer* peer = new (std::nothrow) CrakeRpcPeer;
    if (!peer)
        return nullptr;
    peer->context = context;
    peer->identifyWaits = OruArrayList_New(TRUE);
    peer->binds = OruArrayList_New(TRUE);
    peer->peerQueue = OruDispatchQueue_New("CrakeRpcPeer", 0);
    peer->stopEvent = oru_event_create(TRUE, FALSE);
    peer->stoppedEvent = oru_event_create(TRUE, FALSE);
    peer->bindReaper = OruEventCounter_New();
    peer->bindOps = CrakeRpcBind_GetOps();
    peer->ownerLink = new (std::nothrow) CrakeRpcOwnerLink;
    if (peer->ownerLink)
        peer->ownerLink->peer = peer;
    if (!peer->identifyWaits || !peer->binds || !peer->peerQueue || !peer->stopEvent ||
        !peer->stoppedEvent || !peer->bindReaper || !peer->ownerLink)
    {
        CrakeRpcPeer_Free(peer);
        return nullptr;
    }
    return peer;
}

void CrakeRpcPeer_Free(CrakeRpcPeer* peer)
{
    if (!peer)
        return;
    (void)CrakeRpcPeer_StopThread(peer);
    if (CrakeRpcOwnerLink* link = peer->ownerLink)
    {
        /* Waits for a message of the owner's queue that is running with
         * the peer on another thread; one still queued runs without it. */
        {
            std::lock_guard<std::mutex> guard(link->lock);
            link->peer = nullptr;
        }
        CrakeRpcOwnerLink_Release(link);
        peer->ownerLink = nullptr;
    }
    if (!peer->transportBorrowed)
        CrakeTransport_Free(peer->transport);
    if (peer->stopEvent)
        oru_event_close(peer->stopEvent);
    if (peer->stoppedEvent)
        oru_event_close(peer->stoppedEvent);
    OruDispatchQueue_Free(peer->peerQueue);
    OruEventCounter_Free(peer->bindReaper);
    OruArrayList_Free(peer->identifyWaits);
    if (peer->binds && peer->bindOps)
    {
        for (int32_t i = OruArrayList_Count(peer->binds) - 1; i >= 0; i--)
            peer->bindOps->release(OruArrayList_GetItem(peer->binds, i));
    }
    OruArrayList_Free(peer->binds);
    delete peer;
}

int CrakeRpcPeer_Send(CrakeRpcPeer* peer, const void* data, size_t length)
{
    if (!peer)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    int sent = -1;
    {
        std::lock_guard<std::mutex> guard(peer->sendLock);
        if (peer->transport)
            sent = CrakeTransport_Send(peer->transport, data, length);
    }
    if (sent < 0 || static_cast<size_t>(sent) != length)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_TRANSPORT);
    return 0;
}

int CrakeRpcPeer_StartThread(CrakeRpcPeer* peer)
{
    if (!peer || peer->thread.joinable())
        return -1;
    oru_event_reset(peer->stopEvent);
    oru_event_reset(peer->stoppedEvent);
    peer->threadRunning = true;
    try
    {
        peer->thread = std::thread(PeerThread, peer);
    }
    catch (const std::system_error&)
    {
        peer->threadRunning = false;
        return -1;
    }
    return 0;
}

int CrakeRpcPeer_StopThread(CrakeRpcPeer* peer)
{
    if (!peer || !peer->thread.joinable())
        return 0;
    oru_event_set(peer->stopEvent);
    peer->thread.join();
    peer->threadRunning = false;
    return 0;
}

void CrakeRpcPeer_SetOwnerQueue(CrakeRpcPeer* peer, OruDispatchQueue* queue)
{
    if (peer)
        peer->ownerQueue = queue;
}

void CrakeRpcPeer_SetHttpHandler(CrakeRpcPeer* peer, CrakeRpcHttpHandler handler, void* userContext)
{
    if (!peer)
        return;
    peer->httpHandler = handler;
    peer->httpContext = userContext;
}

void CrakeRpcPeer_SetBindOps(CrakeRpcPeer* peer, const CrakeRpcBindOps* ops)
{
    if (peer)
        peer->bindOps = ops;
}

uint32_t CrakeRpcPeer_GetId(CrakeRpcPeer* peer) { return peer ? peer->ownId : 0; }
uint32_t CrakeRpcPeer_GetRemoteId(CrakeRpcPeer* peer) { return peer ? peer->remoteId : 0; }
int CrakeRpcPeer_GetState(CrakeRpcPeer* peer) { return peer ? peer->state.load() : -1; }
HANDLE CrakeRpcPeer_GetStoppedEvent(CrakeRpcPeer* peer)
{
    return peer ? peer->stoppedEvent : nullptr;
}
CrakeTransport* CrakeRpcPeer_GetTransport(CrakeRpcPeer* peer)
{
    return peer ? peer->transport : nullptr;
}
CrakeRpc* CrakeRpcPeer_GetContext(CrakeRpcPeer* peer) { return peer ? peer->context : nullptr; }
OruDispatchQueue* CrakeRpcPeer_GetQueue(CrakeRpcPeer* peer)
{
    return peer ? peer->peerQueue : nullptr;
}

CrakeRpcOwnerLink* CrakeRpcPeer_AcquireOwnerLink(CrakeRpcPeer* peer)
{
    if (!peer || !peer->ownerLink)
        return nullptr;
    peer->ownerLink->refs.fetch_add(1);
    return peer->ownerLink;
}

void CrakeRpcOwnerLink_Release(CrakeRpcOwnerLink* link)
{
    if (link && link->refs.fetch_sub(1) == 1)
        delete link;
}

BOOL CrakeRpcPeer_RunOwnerMessage(CrakeRpcPeer* peer)
{
    if (!peer || !peer->ownerQueue)
        return FALSE;
    OruDispatchMessage message{};
    if (!OruDispatch_Dequeue(peer->ownerQueue, &message))
        return FALSE;
    (void)OruDispatch_Exec(peer->ownerQueue, &message);
    return TRUE;
}

uint32_t CrakeRpcPeer_NextCallId(CrakeRpcPeer* peer) { return peer ? peer->nextCallId++ : 0; }
