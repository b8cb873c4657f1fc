/*
 * Bind contexts, bind and unbind on both sides. The calling side's waiting
 * records live in the context's bind and unbind lists; the serving side
 * answers each entry of a request with a response of its own.
 */
#include "rpc/rpc_bind.h"

#include "rpc/rpc_peer.h"
#include "rpc/rpc_private.h"
#include "utils/event.h"
#include "utils/log_macros.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#define TAG "CrakeRpcBind"

struct CrakeRpcBindContext
{
    CrakeRpcPeer* clientPeer = nullptr;
    uint32_t clientId = 0;
    CrakeRpcPeer* serverPeer = nullptr;
    uint32_t serverId = 0;
    CrakeRpcIface* iface = nullptr;
    int32_t state = CRAKE_RPC_BIND_INITIAL;
    void* userContext = nullptr;
    int32_t timeout = -1;
    HANDLE cancelEvent = nullptr;
    std::mutex lock;
};

namespace
{

struct BindWait
{
    uint32_t requester;
    CrakeRpcBindContext* bind;
    CrakeRpcPeer* peer;
    int32_t result;
    HANDLE doneEvent;
    bool answered;
};

struct UnbindWait
{
    bool matchable;
    uint32_t requester;
    CrakeRpcBindContext* bind;
    CrakeRpcPeer* peer;
    int32_t result;
    HANDLE doneEvent;
    bool answered;
};

constexpr size_t kSlotOnBind = 0;
constexpr size_t kSlotOnUnbind = 1;

using BindCallback = void (*)(void* userContext, CrakeRpcBindContext* bind);

CrakeRpcMsgHeader HeaderOf(const CrakeRpcMsg* msg)
{
    CrakeRpcMsgHeader header;
    CrakeRpc_ReadMsgHeader(msg->header, &header);
    return header;
}

/* The negated low byte of the entry's flags, else of the header's, when
 * they carry the error bit; else 0. */
int32_t EntryResult(uint16_t entryFlags, uint32_t headerFlags)
{
    if (entryFlags & CRAKE_RPC_DEF_ERROR)
        return -static_cast<int32_t>(entryFlags & 0xFF);
    if (headerFlags & CRAKE_RPC_FLAG_ERROR)
        return -static_cast<int32_t>(headerFlags & 0xFF);
    return 0;
}

int StateOf(CrakeRpcBindContext* bind)
{
    std::lock_guard<std::mutex> guard(bind->lock);
    return bind->state;
}

CrakeRpcPeer* OwnPeer(CrakeRpcBindContext* bind)
{
    return bind->clientPeer ? bind->clientPeer : bind->serverPeer;
}

void CallBindCallback(CrakeRpc* context, size_t slot, CrakeRpcBindContext* bind)
{
    const OruCallback* entry = OruCallback_GetSlot(context->callbacks, slot);
    if (entry)
        reinterpret_cast<BindCallback>(entry->function)(entry->context, bind);
}

template <typename Wait> Wait* NewWait(OruArrayList* list)
{
    Wait* wait = static_cast<Wait*>(CrakeRpc_Calloc(1, sizeof(Wait)));
    if (!wait)
        return nullptr;
    wait->doneEvent = oru_event_create(TRUE, FALSE);
    if (!wait->doneEvent || (list && OruArrayList_Add(list, wait) < 0))
    {
        if (wait->doneEvent)
            oru_event_close(wait->doneEvent);
        CrakeRpc_MemFree(wait);
        return nullptr;
    }
    return wait;
}

template <typename Wait> void FreeWait(Wait* wait)
{
    if (!wait)
        return;
    oru_event_close(wait->doneEvent);
    CrakeRpc_MemFree(wait);
}

/* One response entry {ifaceId, entryFlags} of type to dstId. */
int SendEntry(CrakeRpcPeer* peer, uint8_t type, uint32_t dstId, uint16_t flags, uint16_t ifaceId,
              uint16_t entryFlags)
{
    CrakeRpcIfaceDef def{};
    def.id = ifaceId;
    def.flags = entryFlags;
    CrakeRpcIfaceList list{1, &def};
    return CrakeRpc_EncodeAndSend(
        peer, 256,
        [&](OruStream* s)
        {
            return CrakeRpc_BeginMsg(s, type, CRAKE_RPC_HEADER_SIZE, flags, peer->ownId, dstId) &&
                   CrakeRpc_WriteIfaceList(s, &list) && CrakeRpc_EndMsg(s);
        });
}

/* The wait of a failed or finished synchronous operation: answered (also
 * meanwhile) gives its result, else the wait's code. */
template <typename Wait>
int SettleWait(Wait* wait, OruArrayList* list, HANDLE cancel, int timeoutMs)
{
    const int waited = CrakeRpc_Wait(cancel, wait->doneEvent, timeoutMs);
    CrakeRpcPeer_Unlist(wait->peer, list, wait);
    return wait->answered ? wait->result : (waited < 0 ? waited : CRAKE_RPC_ERROR_INTERNAL);
}

void ProcessBindRequest(BindWait* wait)
{
    CrakeRpcBindContext* bind = wait->bind;
    CrakeRpcPeer* peer = wait->peer;
    uint16_t code = 0;
    if (CrakeRpcBindContext_TransitionToState(bind, CRAKE_RPC_BIND_BOUND) &&
        OruArrayList_Add(peer->binds, bind) >= 0)
        code = 0;
    else
        code = static_cast<uint16_t>(CRAKE_RPC_DEF_ERROR | -CRAKE_RPC_ERROR_STATE);
    const uint16_t flags =
        static_cast<uint16_t>(CRAKE_RPC_FLAG_RESPONSE | (code ? CRAKE_RPC_FLAG_ERROR : 0));
    /* A failed send is logged where it failed. */
    (void)CrakeRpc_SendBindRsp(peer, wait->requester, flags, bind->iface->remoteId, code);
    CallBindCallback(peer->context, kSlotOnBind, bind);
    if (code != 0)
        CrakeRpcBindContext_Free(bind);
    FreeWait(wait);
}

void ProcessBindMessage(int32_t, void* wait, void*)
{
    ProcessBindRequest(static_cast<BindWait*>(wait));
}

void ProcessUnbindRequest(UnbindWait* wait)
{
    CrakeRpcBindContext* bind = wait->bind;
    CrakeRpcPeer* peer = wait->peer;
    const bool fromClient = wait->matchable;
    uint16_t code = 0;
    if (!CrakeRpcBindContext_TransitionToState(bind, CRAKE_RPC_BIND_UNBINDING) ||
        !CrakeRpcBindContext_TransitionToState(bind, CRAKE_RPC_BIND_UNBOUND))
        code = static_cast<uint16_t>(CRAKE_RPC_DEF_ERROR | -CRAKE_RPC_ERROR_STATE);
    const uint16_t flags =
        static_cast<uint16_t>(CRAKE_RPC_FLAG_RESPONSE | (code ? CRAKE_RPC_FLAG_ERROR : 0) |
                              (fromClient ? 0 : CRAKE_RPC_FLAG_SERVER));
    (void)CrakeRpc_SendUnbindRsp(peer, wait->requester, flags, bind->iface->remoteId, code);
    CallBindCallback(peer->context, kSlotOnUnbind, bind);
    if (fromClient)
        CrakeRpc_ReleaseBindContext(bind);
    FreeWait(wait);
}

void ProcessUnbindMessage(int32_t, void* wait, void*)
{
    ProcessUnbindRequest(static_cast<UnbindWait*>(wait));
}

/* The peer's context for (clientId, local or remote interface id); the
 * caller holds the bind list's lock. */
CrakeRpcBindContext* FindBind(CrakeRpcPeer* peer, bool byClient, uint32_t id, bool remote,
                              uint16_t ifaceId)
{
    const int32_t count = OruArrayList_Count(peer->binds);
    for (int32_t i = 0; i < count; i++)
    {
        CrakeRpcBindContext* bind =
            static_cast<CrakeRpcBindContext*>(OruArrayList_GetItem(peer->binds, i));
        /* By client id: the contexts this peer serves; by server id: the
         * ones it is the client of. */
        const bool serving = bind->serverPeer != nullptr;
        const uint32_t side = byClient ? bind->clientId : bind->serverId;
        const uint16_t iid = remote ? bind->iface->remoteId : bind->iface->localId;
        if (serving == byClient && side == id && iid == ifaceId)
            return bind;
    }
    return nullptr;
}

int RecvBindReq(CrakeRpcPeer* peer, const CrakeRpcMsgHeader& header, const CrakeRpcIfaceList& list)
{
    CrakeRpc* context = peer->context;
    const uint16_t errorRsp = CRAKE_RPC_FLAG_RESPONSE | CRAKE_RPC_FLAG_ERROR;
    /* Without an owner queue the requests are processed after the locks
     * are released, so "OnBind" runs outside them; a later entry for the
     * same interface finds its context among these. */
    std::vector<BindWait*> inline_;
    OruArrayList_Lock(context->ifaces);
    OruArrayList_Lock(peer->binds);
    for (uint16_t i = 0; i < list.count; i++)
    {
        const uint16_t entryId = list.ifaces[i].id;
        bool known = false;
        const int32_t count = OruArrayList_Count(context->ifaces);
        for (int32_t j = 0; j < count && !known; j++)
            known =
                static_cast<CrakeRpcIface*>(OruArrayList_GetItem(context->ifaces, j))->remoteId ==
                entryId;
        if (!known)
        {
            (void)SendEntry(peer, CRAKE_RPC_MSG_BIND, header.srcId, errorRsp, entryId,
                            CRAKE_RPC_DEF_ERROR | static_cast<uint16_t>(-CRAKE_RPC_ERROR_IFACE_ID));
            continue;
        }
        CrakeRpcBindContext* existing = FindBind(peer, true, header.srcId, true, entryId);
        for (BindWait* pending : inline_)
            if (!existing && pending->bind->iface->remoteId == entryId)
                existing = pending->bind;
        if (existing)
        {
            const int state = StateOf(existing);
            int code = CRAKE_RPC_ERROR_STATE;
            if (state == CRAKE_RPC_BIND_BOUND)
            {
                code = CRAKE_RPC_ERROR_ALREADY_BOUND;
                ORU_WLOG_WARN(TAG, "Interface already bound (cId=%d - ifaceId=%d)",
                              static_cast<int>(header.srcId), static_cast<int>(entryId));
            }
            else
                ORU_WLOG_WARN(TAG, "Bind context is existing (state=%s - cId=%d - ifaceId=%d)",
                              CrakeRpcBindContext_GetStateName(state),
                              static_cast<int>(header.srcId), static_cast<int>(entryId));
            (void)SendEntry(peer, CRAKE_RPC_MSG_BIND, header.srcId, errorRsp, entryId,
                            static_cast<uint16_t>(CRAKE_RPC_DEF_ERROR | -code));
            continue;
        }
        const int32_t localId =
            CrakeRpcIdRegistry_Translate(context->ifaceIds, CRAKE_RPC_TABLE_REMOTE, entryId);
        CrakeRpcIface* iface =
            localId < 0 ? nullptr : CrakeRpc_FindIface(context, nullptr, localId);
        if (!iface)
        {
            ORU_WLOG_WARN(TAG, "Bind request with invalid iface (ifaceId=%d)",
                          static_cast<int>(entryId));
            (void)SendEntry(peer, CRAKE_RPC_MSG_BIND, header.srcId, errorRsp, entryId,
                            CRAKE_RPC_DEF_ERROR | static_cast<uint16_t>(-CRAKE_RPC_ERROR_IFACE_ID));
            break;
        }
        CrakeRpcBindContext* bind =
            CrakeRpcBindContext_New(nullptr, header.srcId, peer, peer->ownId, iface);
        BindWait* wait = bind ? NewWait<BindWait>(nullptr) : nullptr;
        if (!wait)
        {
            CrakeRpcBindContext_Free(bind);
            (void)SendEntry(peer, CRAKE_RPC_MSG_BIND, header.srcId, errorRsp, entryId,
                            CRAKE_RPC_DEF_ERROR | static_cast<uint16_t>(-CRAKE_RPC_ERROR_MEMORY));
            break;
        }
        wait->requester = header.srcId;
        wait->bind = bind;
        wait->peer = peer;
        (void)CrakeRpcBindContext_TransitionToState(bind, CRAKE_RPC_BIND_BINDING);
        if (!peer->ownerQueue || OruDispatch_Call(peer->ownerQueue, CRAKE_RPC_OWNER_MSG_BIND, wait,
                                                  nullptr, ProcessBindMessage, FALSE) != 0)
        {
            try
            {
                inline_.push_back(wait);
            }
            catch (const std::bad_alloc&)
            {
                ProcessBindRequest(wait);
            }
        }
    }
    OruArrayList_Unlock(peer->binds);
    OruArrayList_Unlock(context->ifaces);
    for (BindWait* wait : inline_)
        ProcessBindRequest(wait);
    return 0;
}

void RecvBindRsp(CrakeRpcPeer* peer, const CrakeRpcMsgHeader& header, const CrakeRpcIfaceList& list)
{
    OruArrayList* binds = peer->context->binds;
    for (uint16_t i = 0; i < list.count; i++)
    {
        bool found = false;
        OruArrayList_Lock(binds);
        const int32_t count = OruArrayList_Count(binds);
        for (int32_t j = 0; j < count && !found; j++)
        {
            BindWait* wait = static_cast<BindWait*>(OruArrayList_GetItem(binds, j));
            CrakeRpcBindContext* bind = wait->bind;
            if (wait->peer != peer || wait->answered || bind->serverId != header.srcId ||
                bind->iface->remoteId != list.ifaces[i].id ||
                StateOf(bind) != CRAKE_RPC_BIND_BINDING)
                continue;
            found = true;
            wait->result = EntryResult(list.ifaces[i].flags, header.flags);
            wait->answered = true;
            oru_event_set(wait->doneEvent);
        }
        OruArrayList_Unlock(binds);
        if (!found)
        {
            (void)CrakeRpc_LogError(CRAKE_RPC_ERROR_NOT_FOUND);
            return;
        }
    }
}

int RecvUnbindReq(CrakeRpcPeer* peer, const CrakeRpcMsgHeader& header,
                  const CrakeRpcIfaceList& list)
{
    if (list.count == 0)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_PROTO);
    const bool fromClient = (header.flags & CRAKE_RPC_FLAG_SERVER) == 0;
    for (uint16_t i = 0; i < list.count; i++)
    {
        const uint16_t entryId = list.ifaces[i].id;
        OruArrayList_Lock(peer->binds);
        CrakeRpcBindContext* bind = FindBind(peer, fromClient, header.srcId, true, entryId);
        if (bind && StateOf(bind) != CRAKE_RPC_BIND_BOUND)
            bind = nullptr;
        UnbindWait* wait = bind ? NewWait<UnbindWait>(nullptr) : nullptr;
        OruArrayList_Unlock(peer->binds);
        if (!wait)
        {
            ORU_WLOG_ERR(TAG, "Unbind request received on an interface not bound");
            const uint16_t flags =
                static_cast<uint16_t>(CRAKE_RPC_FLAG_RESPONSE | CRAKE_RPC_FLAG_ERROR |
                                      (header.flags & CRAKE_RPC_FLAG_SERVER));
            (void)CrakeRpc_SendUnbindRsp(peer, header.srcId, flags, entryId,
                                         CRAKE_RPC_DEF_ERROR |
                                             static_cast<uint16_t>(-CRAKE_RPC_ERROR_NOT_BOUND));
            continue;
        }
        wait->requester = header.srcId;
        wait->matchable = fromClient;
        wait->bind = bind;
        wait->peer = peer;
        if (!peer->ownerQueue || OruDispatch_Call(peer->ownerQueue, CRAKE_RPC_OWNER_MSG_UNBIND,
                                                  wait, nullptr, ProcessUnbindMessage, FALSE) != 0)
            ProcessUnbindRequest(wait);
    }
    return 0;
}

int RecvUnbindRsp(CrakeRpcPeer* peer, const CrakeRpcMsgHeader& header,
                  const CrakeRpcIfaceList& list)
{
    if (list.count == 0)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_PROTO);
    if (header.flags & CRAKE_RPC_FLAG_SERVER)
        return 0;
    OruArrayList* unbinds = peer->context->unbinds;
    for (uint16_t i = 0; i < list.count; i++)
    {
        bool found = false;
        OruArrayList_Lock(unbinds);
        const int32_t count = OruArrayList_Count(unbinds);
        for (int32_t j = 0; j < count && !found; j++)
        {
            UnbindWait* wait = static_cast<UnbindWait*>(OruArrayList_GetItem(unbinds, j));
            CrakeRpcBindContext* bind = wait->bind;
            if (!wait->matchable || wait->peer != peer || wait->answered ||
                bind->serverId != header.srcId || bind->iface->remoteId != list.ifaces[i].id ||
                StateOf(bind) != CRAKE_RPC_BIND_UNBINDING)
                continue;
            found = true;
            wait->result = EntryResult(list.ifaces[i].flags, header.flags);
            wait->answered = true;
            oru_event_set(wait->doneEvent);
        }
        OruArrayList_Unlock(unbinds);
        if (!found)
            ORU_WLOG_WARN(
                TAG, "iFace can't be unbound. No bind context found (ifaceName=%s - ifaceId=%d)",
                list.ifaces[i].name, static_cast<int>(list.ifaces[i].id));
    }
    return 0;
}

BOOL IsFinal(void* bind)
{
    return StateOf(static_cast<CrakeRpcBindContext*>(bind)) == CRAKE_RPC_BIND_FINAL;
}

void Release(void* bind) { CrakeRpcBindContext_Free(static_cast<CrakeRpcBindContext*>(bind)); }

const CrakeRpcBindOps kOps = {IsFinal, Release};

} // namespace

const char* CrakeRpcBindContext_GetStateName(int state)
{
    static const char* const kNames[] = {"Initial", "Binding", "Bound", "Unbinding",
                                         "Unbound", "Failure", "Final"};
    return state >= 0 && state <= CRAKE_RPC_BIND_FINAL ? kNames[state] : "Unknown";
}

CrakeRpcBindContext* CrakeRpcBindContext_New(CrakeRpcPeer* clientPeer, uint32_t clientId,
                                             CrakeRpcPeer* serverPeer, uint32_t serverId,
                                             CrakeRpcIface* iface)
{
    if (!iface)
        return nullptr;
    void* memory = CrakeRpc_Malloc(sizeof(CrakeRpcBindContext));
    if (!memory)
        return nullptr;
    CrakeRpcBindContext* bind = new (memory) CrakeRpcBindContext;
    bind->clientPeer = clientPeer;
    bind->clientId = clientId;
    bind->serverPeer = serverPeer;
    bind->serverId = serverId;
    bind->iface = iface;
    return bind;
}

void CrakeRpcBindContext_Free(CrakeRpcBindContext* bind)
{
    if (!bind)
        return;
    bind->~CrakeRpcBindContext();
    CrakeRpc_MemFree(bind);
}

CrakeRpcBindContext* CrakeRpc_GetBindContext(CrakeRpcPeer* peer, uint32_t serverId,
                                             CrakeRpcIface* iface)
{
    if (!peer)
        return nullptr;
    CrakeRpcBindContext* bind =
        CrakeRpcBindContext_New(peer, peer->ownId, nullptr, serverId, iface);
    if (bind && OruArrayList_Add(peer->binds, bind) < 0)
    {
        CrakeRpcBindContext_Free(bind);
        return nullptr;
    }
    return bind;
}

void CrakeRpc_ReleaseBindContext(CrakeRpcBindContext* bind)
{
    if (!bind)
        return;
    CrakeRpcPeer* peer = OwnPeer(bind);
    (void)CrakeRpcBindContext_TransitionToState(bind, CRAKE_RPC_BIND_FINAL);
    if (peer)
        (void)OruEventCounter_Increment(peer->bindReaper);
}

BOOL CrakeRpcBindContext_TransitionToState(CrakeRpcBindContext* bind, int target)
{
    if (!bind)
        return FALSE;
    static const struct
    {
        int target;
        int from; /* -1: any */
        const char* verb;
    } kTable[] = {
        {CRAKE_RPC_BIND_BINDING, CRAKE_RPC_BIND_INITIAL, "Binding"},
        {CRAKE_RPC_BIND_BOUND, CRAKE_RPC_BIND_BINDING, "Bound"},
        {CRAKE_RPC_BIND_UNBINDING, CRAKE_RPC_BIND_BOUND, "Unbinding"},
        {CRAKE_RPC_BIND_UNBOUND, CRAKE_RPC_BIND_UNBINDING, "Unbound"},
        {CRAKE_RPC_BIND_FAILURE, -1, "Failed"},
        {CRAKE_RPC_BIND_INITIAL, -1, nullptr},
        {CRAKE_RPC_BIND_FINAL, -1, nullptr},
    };
    const char* name = bind->iface->name;
    const int ifaceId = bind->iface->remoteId;
    std::lock_guard<std::mutex> guard(bind->lock);
    for (const auto& row : kTable)
    {
        if (row.target != target)
            continue;
        if (row.from >= 0 && row.from != bind->state)
            break;
        bind->state = target;
        if (row.verb)
            ORU_WLOG_DBG(TAG, "%s %s interface (ifaceId=%d, clientId=0x%04X, serverId=0x%04X)",
                         row.verb, name, ifaceId, bind->clientId, bind->serverId);
        return TRUE;
    }
    ORU_WLOG_DBG(TAG,
                 "BindContext %s transition failed: %s -> %s (ifaceId=%d, clientId=0x%04X, "
                 "serverId=0x%04X)",
                 name, CrakeRpcBindContext_GetStateName(bind->state),
                 CrakeRpcBindContext_GetStateName(target), ifaceId, bind->clientId, bind->serverId);
    return FALSE;
}

void CrakeRpcBindContext_SetTimeout(CrakeRpcBindContext* bind, int timeoutMs)
{
    if (!bind)
        return;
    CrakeRpcPeer* peer = OwnPeer(bind);
    bind->timeout =
        timeoutMs >= 0 ? timeoutMs : CrakeRpc_GetTimeout(peer ? peer->context : nullptr);
}

int CrakeRpcBindContext_GetTimeout(CrakeRpcBindContext* bind)
{
    if (!bind)
        return -1;
    if (bind->timeout >= 0)
        return bind->timeout;
    CrakeRpcPeer* peer = OwnPeer(bind);
    return CrakeRpc_GetTimeout(peer ? peer->context : nullptr);
}

void CrakeRpcBindContext_SetCancelEvent(CrakeRpcBindContext* bind, HANDLE cancel)
{
    if (bind)
        bind->cancelEvent = cancel;
}
HANDLE CrakeRpcBindContext_GetCancelEvent(CrakeRpcBindContext* bind)
{
    return bind ? bind->cancelEvent : nullptr;
}
void CrakeRpcBindContext_SetUserContext(CrakeRpcBindContext* bind, void* userContext)
{
    if (bind)
        bind->userContext = userContext;
}
void* CrakeRpcBindContext_GetUserContext(CrakeRpcBindContext* bind)
{
    return bind ? bind->userContext : nullptr;
}
int CrakeRpcBindContext_GetState(CrakeRpcBindContext* bind)
{
    return bind ? StateOf(bind) : CRAKE_RPC_BIND_FAILURE;
}
BOOL CrakeRpcBindContext_IsBound(CrakeRpcBindContext* bind)
{
    return CrakeRpcBindContext_GetState(bind) == CRAKE_RPC_BIND_BOUND;
}
CrakeRpcIface* CrakeRpcBindContext_GetIface(CrakeRpcBindContext* bind)
{
    return bind ? bind->iface : nullptr;
}
CrakeRpcPeer* CrakeRpcBindContext_GetPeer(CrakeRpcBindContext* bind)
{
    return bind ? OwnPeer(bind) : nullptr;
}
uint32_t CrakeRpcBindContext_GetClientId(CrakeRpcBindContext* bind)
{
    return bind ? bind->clientId : 0;
}
uint32_t CrakeRpcBindContext_GetServerId(CrakeRpcBindContext* bind)
{
    return bind ? bind->serverId : 0;
}

int CrakeRpc_SendBindReq(CrakeRpcBindContext* bind)
{
    if (!bind || !bind->clientPeer)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    CrakeRpcIface* iface = bind->iface;
    if (!iface)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_INTERNAL);
    CrakeRpcProcDef* procs = static_cast<CrakeRpcProcDef*>(
        CrakeRpc_Calloc(static_cast<size_t>(iface->procCount), sizeof(*procs)));
    if (!procs)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_MEMORY);
    for (int32_t i = 0; i < iface->procCount; i++)
        procs[i].id = iface->procs[i].id;
    CrakeRpcIfaceDef def{};
    def.id = iface->remoteId;
    def.procCount = static_cast<uint16_t>(iface->procCount);
    def.procs = procs;
    CrakeRpcIfaceList list{1, &def};
    CrakeRpcPeer* peer = bind->clientPeer;
    const int result = CrakeRpc_EncodeAndSend(
        peer, 512,
        [&](OruStream* s)
        {
            return CrakeRpc_BeginMsg(s, CRAKE_RPC_MSG_BIND, CRAKE_RPC_HEADER_SIZE, 0, peer->ownId,
                                     bind->serverId) &&
                   CrakeRpc_WriteIfaceList(s, &list) && CrakeRpc_EndMsg(s);
        });
    CrakeRpc_MemFree(procs);
    return result;
}

int CrakeRpc_SendBindRsp(CrakeRpcPeer* peer, uint32_t dstId, uint16_t flags, uint16_t ifaceId,
                         uint16_t entryFlags)
{
    return SendEntry(peer, CRAKE_RPC_MSG_BIND, dstId, flags, ifaceId, entryFlags);
}

int CrakeRpc_SendUnbindReq(CrakeRpcBindContext* bind)
{
    if (!bind)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    if (!bind->iface)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_INTERNAL);
    const bool client = bind->serverPeer == nullptr;
    CrakeRpcPeer* peer = OwnPeer(bind);
    if (!peer)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    CrakeRpcIfaceDef def{};
    def.id = bind->iface->remoteId;
    def.flags = CRAKE_RPC_DEF_NO_PROCS;
    CrakeRpcIfaceList list{1, &def};
    const uint16_t flags = client ? 0 : CRAKE_RPC_FLAG_SERVER;
    const uint32_t src = client ? bind->clientId : bind->serverId;
    const uint32_t dst = client ? bind->serverId : bind->clientId;
    return CrakeRpc_EncodeAndSend(peer, 256,
                                  [&](OruStream* s)
                                  {
                                      return CrakeRpc_BeginMsg(s, CRAKE_RPC_MSG_UNBIND,
                                                               CRAKE_RPC_HEADER_SIZE, flags, src,
                                                               dst) &&
                                             CrakeRpc_WriteIfaceList(s, &list) &&
                                             CrakeRpc_EndMsg(s);
                                  });
}

int CrakeRpc_SendUnbindRsp(CrakeRpcPeer* peer, uint32_t dstId, uint16_t flags, uint16_t ifaceId,
                           uint16_t entryFlags)
{
    return SendEntry(peer, CRAKE_RPC_MSG_UNBIND, dstId, flags, ifaceId, entryFlags);
}

namespace
{

/* Sends the request of a listed wait, waits for its answer and moves the
 * context to done, or to Failure on any error; frees the wait. */
template <typename Wait>
int SendAndSettle(CrakeRpcBindContext* bind, CrakeRpcPeer* peer, OruArrayList* list, Wait* wait,
                  int (*send)(CrakeRpcBindContext*), int done, int timeoutMs)
{
    int result = send(bind);
    if (result < 0)
    {
        CrakeRpcPeer_Unlist(peer, list, wait);
        FreeWait(wait);
        (void)CrakeRpcBindContext_TransitionToState(bind, CRAKE_RPC_BIND_FAILURE);
        return result;
    }
    result = SettleWait(wait, list, bind->cancelEvent,
                        timeoutMs < 0 ? CrakeRpcBindContext_GetTimeout(bind) : timeoutMs);
    FreeWait(wait);
    if (result != 0)
    {
        (void)CrakeRpcBindContext_TransitionToState(bind, CRAKE_RPC_BIND_FAILURE);
        return result;
    }
    if (!CrakeRpcBindContext_TransitionToState(bind, done))
    {
        (void)CrakeRpcBindContext_TransitionToState(bind, CRAKE_RPC_BIND_FAILURE);
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_STATE);
    }
    return 0;
}

} // namespace

int CrakeRpc_BindSync(CrakeRpcBindContext* bind, int timeoutMs)
{
    if (!bind || !bind->clientPeer)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    if (!CrakeRpcBindContext_TransitionToState(bind, CRAKE_RPC_BIND_BINDING))
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_STATE);
    CrakeRpcPeer* peer = bind->clientPeer;
    OruArrayList* list = peer->context->binds;
    BindWait* wait = NewWait<BindWait>(list);
    if (!wait)
    {
        (void)CrakeRpcBindContext_TransitionToState(bind, CRAKE_RPC_BIND_FAILURE);
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_MEMORY);
    }
    wait->requester = peer->ownId;
    wait->bind = bind;
    wait->peer = peer;
    return SendAndSettle(bind, peer, list, wait, CrakeRpc_SendBindReq, CRAKE_RPC_BIND_BOUND,
                         timeoutMs);
}

int CrakeRpc_UnbindInternal(CrakeRpcBindContext* bind)
{
    if (!bind)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    if (!CrakeRpcBindContext_TransitionToState(bind, CRAKE_RPC_BIND_UNBINDING))
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_NOT_BOUND);
    const int sent = CrakeRpc_SendUnbindReq(bind);
    if (sent < 0)
        (void)CrakeRpcBindContext_TransitionToState(bind, CRAKE_RPC_BIND_FAILURE);
    return sent;
}

int CrakeRpc_UnbindSync(CrakeRpcBindContext* bind, int timeoutMs)
{
    if (!bind || !bind->clientPeer)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    CrakeRpcPeer* peer = bind->clientPeer;
    OruArrayList* list = peer->context->unbinds;
    UnbindWait* wait = NewWait<UnbindWait>(list);
    if (!wait)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_MEMORY);
    wait->matchable = true;
    wait->requester = bind->clientId;
    wait->bind = bind;
    wait->peer = peer;
    return SendAndSettle(bind, peer, list, wait, CrakeRpc_UnbindInternal, CRAKE_RPC_BIND_UNBOUND,
                         timeoutMs);
}

int CrakeRpc_UnbindAsync(CrakeRpcBindContext* bind)
{
    if (!bind || !OwnPeer(bind))
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    CrakeRpcPeer* peer = OwnPeer(bind);
    OruArrayList* list = peer->context->unbinds;
    UnbindWait* wait = NewWait<UnbindWait>(list);
    if (!wait)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_MEMORY);
    wait->matchable = true;
    wait->requester = peer->ownId;
    wait->bind = bind;
    wait->peer = peer;
    const int result = CrakeRpc_UnbindInternal(bind);
    /* Nobody waits for the answer: the record goes at once (the response,
     * when it comes, finds no wait and is logged). */
    (void)OruArrayList_Remove(list, wait, FALSE);
    FreeWait(wait);
    return result;
}

BOOL CrakeRpc_DecodeBindMsg(const CrakeRpcMsg* msg, CrakeRpcIfaceList* list)
{
    memset(list, 0, sizeof(*list));
    if (msg->size - msg->bodyLength != CRAKE_RPC_HEADER_SIZE)
        return FALSE;
    return CrakeRpc_DecodeRegister(msg, list);
}

static int RecvBindOrUnbind(CrakeRpcPeer* peer, const CrakeRpcMsg* msg, bool unbind)
{
    if (msg->size < CRAKE_RPC_HEADER_SIZE)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_PAYLOAD);
    if (msg->size - msg->bodyLength != CRAKE_RPC_HEADER_SIZE)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_PROTO);
    CrakeRpcIfaceList list;
    if (!CrakeRpc_DecodeBindMsg(msg, &list))
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_PAYLOAD);
    const CrakeRpcMsgHeader header = HeaderOf(msg);
    int result = 0;
    if (!unbind && (header.flags & CRAKE_RPC_FLAG_RESPONSE))
        RecvBindRsp(peer, header, list);
    else if (!unbind)
        (void)RecvBindReq(peer, header, list);
    else if (header.flags & CRAKE_RPC_FLAG_RESPONSE)
        result = RecvUnbindRsp(peer, header, list);
    else
        result = RecvUnbindReq(peer, header, list);
    CrakeRpcIfaceList_Uninit(&list);
    return result;
}

int CrakeRpc_RecvBindMsg(CrakeRpcPeer* peer, const CrakeRpcMsg* msg)
{
    return RecvBindOrUnbind(peer, msg, false);
}

int CrakeRpc_RecvUnbindMsg(CrakeRpcPeer* peer, const CrakeRpcMsg* msg)
{
    return RecvBindOrUnbind(peer, msg, true);
}

const CrakeRpcBindOps* CrakeRpcBind_GetOps(void) { return &kOps; }

CrakeRpcBindContext* CrakeRpcPeer_FindServingBind(CrakeRpcPeer* peer, uint32_t clientId,
                                                  uint16_t localIfaceId)
{
    CrakeRpcBindContext* found = nullptr;
    OruArrayList_Lock(peer->binds);
    const int32_t count = OruArrayList_Count(peer->binds);
    for (int32_t i = 0; i < count && !found; i++)
    {
        CrakeRpcBindContext* bind =
            static_cast<CrakeRpcBindContext*>(OruArrayList_GetItem(peer->binds, i));
        if (bind->serverPeer == peer && bind->clientId == clientId &&
            bind->iface->localId == localIfaceId && StateOf(bind) == CRAKE_RPC_BIND_BOUND)
            found = bind;
    }
    OruArrayList_Unlock(peer->binds);
    return found;
}

void CrakeRpcPeer_UnbindAll(CrakeRpcPeer* peer)
{
    OruArrayList_Lock(peer->binds);
    const int32_t count = OruArrayList_Count(peer->binds);
    for (int32_t i = 0; i < count; i++)
    {
        CrakeRpcBindContext* bind =
            static_cast<CrakeRpcBindContext*>(OruArrayList_GetItem(peer->binds, i));
        if (StateOf(bind) == CRAKE_RPC_BIND_BOUND)
            (void)CrakeRpc_UnbindAsync(bind);
    }
    OruArrayList_Unlock(peer->binds);
}
