/*
 * Procedure calls and results on both sides. The calling side's waiting
 * calls are listed in their interface's synchronised call list; the peer
 * thread completes them under that list's lock.
 */
#include "rpc/rpc_call.h"

#include "rpc/rpc_bind.h"
#include "rpc/rpc_private.h"
#include "utils/event.h"
#include "utils/log_macros.h"
#include "utils/stream_mpack.h"

#include <cinttypes>
#include <cstring>

#define TAG "CrakeRpc"

namespace
{

void RemoveCall(int32_t, void* list, void* call)
{
    (void)OruArrayList_Remove(static_cast<OruArrayList*>(list), call, FALSE);
    static_cast<CrakeRpcCall*>(call)->entered = false;
}

/* The parameters of direction into a new stream; NULL with *error set. */
OruStream* WriteBody(CrakeRpcCall* call, void* params, size_t capacity, bool result, int* error)
{
    OruStream* body = OruStream_New(nullptr, capacity, TRUE);
    if (!body)
    {
        *error = CRAKE_RPC_ERROR_MEMORY;
        return nullptr;
    }
    OruMpackWriter writer;
    oru_stream_mpack_writer_init(&writer, body);
    CrakeRpcDataContext data{&call->iface->handles, nullptr, &writer};
    if (result)
        Crake_WriteResultParams(&data, params, call->proc->params, &call->allocations);
    else
        Crake_WriteCallParams(&data, params, call->proc->params);
    if (OruMpackWriter_Destroy(&writer) != ORU_MPACK_OK)
    {
        *error = result ? CRAKE_RPC_ERROR_INTERNAL : CRAKE_RPC_ERROR_PAYLOAD;
        OruStream_Free(body);
        return nullptr;
    }
    return body;
}

int SendCallMsg(CrakeRpcPeer* peer, uint8_t type, uint16_t flags, uint32_t src, uint32_t dst,
                const CrakeRpcCall* call, OruStream* body)
{
    const size_t length = OruStream_GetPosition(body);
    return CrakeRpc_EncodeAndSend(
        peer, CRAKE_RPC_CALL_HEADER_SIZE + length,
        [&](OruStream* s)
        {
            if (length > CRAKE_RPC_MAX_MSG_SIZE ||
                !CrakeRpc_BeginMsg(s, type, CRAKE_RPC_CALL_HEADER_SIZE, flags, src, dst) ||
                !OruStream_CheckSafeWrite(s, length))
                return FALSE;
            OruStream_SetPosition(s, CRAKE_RPC_HEADER_SIZE);
            OruStream_WriteU32(s, call->callId);
            OruStream_WriteU16(s, call->iface->remoteId);
            OruStream_WriteU16(s, call->proc->remoteId);
            OruStream_Write(s, OruStream_Buffer(body), length);
            return CrakeRpc_EndMsg(s);
        });
}

/* Size, header size, interface and procedure of a Call or Result. */
int CheckCallMsg(CrakeRpcPeer* peer, const CrakeRpcMsg* msg, CrakeRpcCallHeader* header,
                 CrakeRpcIface** iface, CrakeRpcProc** proc)
{
    if (msg->size <= 23)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_PAYLOAD);
    const uint32_t headerSize = msg->size - msg->bodyLength;
    if ((headerSize != 16 && headerSize != 24) || !CrakeRpc_DecodeCallHeader(msg, header))
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_PROTO);
    CrakeRpc* context = peer->context;
    const int32_t localId =
        CrakeRpcIdRegistry_Translate(context->ifaceIds, CRAKE_RPC_TABLE_REMOTE, header->ifaceId);
    *iface = localId < 0 ? nullptr : CrakeRpc_FindIface(context, nullptr, localId);
    if (!*iface)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_IFACE_ID);
    const int32_t procId =
        CrakeRpcIdRegistry_Translate((*iface)->procIds, CRAKE_RPC_TABLE_REMOTE, header->procId);
    *proc = nullptr;
    for (int32_t i = 0; procId >= 0 && i < (*iface)->procCount && !*proc; i++)
        if ((*iface)->procs[i].id == procId)
            *proc = &(*iface)->procs[i];
    if (!*proc)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_PROC_ID);
    return 0;
}

void Execute(CrakeRpcCall* call)
{
    if (call->handler && call->proc->serverThunk)
        call->proc->serverThunk(call->handler, call->paramStruct);
    (void)CrakeRpc_Return(call->peer, call->callerId, call, call->paramStruct);
    CrakeRpcCall_Free(call);
}

/* On the owner's thread; a call whose peer was freed while it waited is
 * dropped. */
void ExecuteMessage(int32_t, void* param1, void* param2)
{
    auto* link = static_cast<CrakeRpcOwnerLink*>(param1);
    auto* call = static_cast<CrakeRpcCall*>(param2);
    {
        std::lock_guard<std::mutex> guard(link->lock);
        if (link->peer)
            Execute(call);
        else
        {
            ORU_WLOG_DBG(TAG, "a call outlived its link: dropped");
            CrakeRpcCall_Free(call);
        }
    }
    CrakeRpcOwnerLink_Release(link);
}

} // namespace

CrakeRpcCall* CrakeRpcCall_New(CrakeRpcPeer* peer, CrakeRpcProc* proc, int64_t callId)
{
    if (!peer || !proc || !proc->iface)
        return nullptr;
    CrakeRpcCall* call = static_cast<CrakeRpcCall*>(CrakeRpc_Calloc(1, sizeof(CrakeRpcCall)));
    if (!call)
        return nullptr;
    call->peer = peer;
    call->proc = proc;
    call->iface = proc->iface;
    CrakeRpcAllocList_Init(&call->allocations);
    call->doneEvent = oru_event_create(TRUE, FALSE);
    call->startTick = CrakeRpc_TickMs();
    if (!call->doneEvent)
    {
        CrakeRpc_MemFree(call);
        return nullptr;
    }
    if (callId >= 0)
    {
        call->callId = static_cast<uint32_t>(callId);
        return call;
    }
    OruArrayList* calls = call->iface->calls;
    OruArrayList_Lock(calls);
    call->callId = static_cast<uint32_t>(call->iface->nextCallId++);
    call->entered = OruArrayList_Add(calls, call) >= 0;
    OruArrayList_Unlock(calls);
    if (!call->entered)
    {
        CrakeRpcCall_Free(call);
        return nullptr;
    }
    return call;
}

void CrakeRpcCall_Free(CrakeRpcCall* call)
{
    if (!call)
        return;
    if (call->entered)
        (void)OruArrayList_Remove(call->iface->calls, call, FALSE);
    if (call->flags & 1)
        CrakeRpc_MemFree(call->paramStruct);
    oru_event_close(call->doneEvent);
    CrakeRpcAllocList_Release(&call->allocations);
    CrakeRpc_MemFree(call);
}

int CrakeRpcIface_CreateCall(CrakeRpcBindContext* bind, int procIndex, CrakeRpcCall** out)
{
    if (!out)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    *out = nullptr;
    CrakeRpcIface* iface = CrakeRpcBindContext_GetIface(bind);
    if (!iface || !iface->context)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_IFACE_ID);
    if (procIndex < 0 || procIndex >= iface->procCount)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_PROC_ID);
    CrakeRpcCall* call =
        CrakeRpcCall_New(CrakeRpcBindContext_GetPeer(bind), &iface->procs[procIndex], -1);
    if (!call)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_CALL_ID);
    call->paramStruct = CrakeRpc_Calloc(1, iface->procs[procIndex].paramSize);
    if (!call->paramStruct)
    {
        CrakeRpcCall_Free(call);
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_MEMORY);
    }
    call->flags |= 1;
    *out = call;
    return 0;
}

int CrakeRpcCall_Send(CrakeRpcCall* call, uint32_t dstId)
{
    if (!call || !call->proc || !call->iface || !call->iface->context)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    int error = 0;
    OruStreamPtr body(WriteBody(call, call->paramStruct, 512, false, &error));
    if (!body)
        return CrakeRpc_LogError(error);
    const bool role1 = call->iface->context->role == 1;
    return SendCallMsg(call->peer, CRAKE_RPC_MSG_CALL, 0, role1 ? 0 : call->peer->ownId,
                       role1 ? 0 : dstId, call, body.get());
}

int CrakeRpcCall_Wait(CrakeRpcCall* call, int timeoutMs)
{
    if (!call)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    return CrakeRpc_Wait(call->cancelEvent, call->doneEvent, timeoutMs);
}

int CrakeRpc_CallSync(CrakeRpcBindContext* bind, int procIndex, void* params, int timeoutMs)
{
    if (!bind || !params)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    if (!CrakeRpcBindContext_IsBound(bind))
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_NOT_BOUND);
    const int timeout = timeoutMs < 0 ? CrakeRpcBindContext_GetTimeout(bind) : timeoutMs;
    CrakeRpcCall* call = nullptr;
    int result = CrakeRpcIface_CreateCall(bind, procIndex, &call);
    if (result < 0)
        return result;
    call->cancelEvent = CrakeRpcBindContext_GetCancelEvent(bind);
    CrakeRpc_MemFree(call->paramStruct);
    call->paramStruct = params;
    call->flags &= static_cast<uint8_t>(~1u);
    const char* ifaceName = call->iface->name;
    const char* procName = call->proc->name;
    ORU_WLOG_DBG(TAG, "Calling %s::%s (callId=%d)", ifaceName, procName,
                 static_cast<int>(call->callId));
    result = CrakeRpcCall_Send(call, CrakeRpcBindContext_GetServerId(bind));
    if (result == 0)
        result = CrakeRpcCall_Wait(call, timeout);
    if (result < 0 && call->entered)
        CrakeRpcPeer_UnlistWith(call->peer, call->iface->calls, call, RemoveCall);
    const uint64_t ms = CrakeRpc_TickMs() - call->startTick;
    /* The peer thread wrote done, result and the structure under the call
     * list's lock; taking it orders those writes before the reads here. */
    OruArrayList_Lock(call->iface->calls);
    const bool done = call->done != 0;
    const int32_t answer = call->result;
    OruArrayList_Unlock(call->iface->calls);
    if (done)
    {
        ORU_WLOG_DBG(TAG, "Result %s::%s (callId=%d, %" PRIu64 " ms)", ifaceName, procName,
                     static_cast<int>(call->callId), ms);
        result = answer;
    }
    else
        ORU_WLOG_DBG(TAG, "Result timeout %s::%s (callId=%d, %" PRIu64 " ms)", ifaceName, procName,
                     static_cast<int>(call->callId), ms);
    CrakeRpcCall_Free(call);
    return result;
}

int CrakeRpc_Return(CrakeRpcPeer* peer, uint32_t dstId, CrakeRpcCall* call, void* params)
{
    if (!peer || !call)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    int error = 0;
    OruStreamPtr body(WriteBody(call, params, 256, true, &error));
    if (!body)
        return CrakeRpc_LogError(error);
    ORU_WLOG_DBG(TAG, "Sending result to %s (%" PRIu64 " ms to process call)", call->iface->name,
                 CrakeRpc_TickMs() - call->startTick);
    return SendCallMsg(peer, CRAKE_RPC_MSG_RESULT, CRAKE_RPC_FLAG_RESPONSE, peer->ownId, dstId,
                       call, body.get());
}

int CrakeRpc_RecvCallMsg(CrakeRpcPeer* peer, const CrakeRpcMsg* msg)
{
    CrakeRpcCallHeader header{};
    CrakeRpcIface* iface = nullptr;
    CrakeRpcProc* proc = nullptr;
    CrakeRpc* context = peer->context;
    CrakeRpcIdRegistry_Lock(context->ifaceIds);
    int checked = CheckCallMsg(peer, msg, &header, &iface, &proc);
    CrakeRpcMsgHeader common;
    CrakeRpc_ReadMsgHeader(msg->header, &common);
    CrakeRpcBindContext* bind = nullptr;
    if (checked == 0)
    {
        bind = CrakeRpcPeer_FindServingBind(peer, common.srcId, iface->localId);
        if (!bind)
            checked = CrakeRpc_LogError(CRAKE_RPC_ERROR_NOT_BOUND);
    }
    CrakeRpcIdRegistry_Unlock(context->ifaceIds);
    if (checked < 0)
        return checked;
    CrakeRpcCall* call = CrakeRpcCall_New(peer, proc, header.callId);
    if (call)
        call->paramStruct = CrakeRpc_Calloc(
            1, proc->paramSize < 2 * sizeof(void*) ? 2 * sizeof(void*) : proc->paramSize);
    if (!call || !call->paramStruct)
    {
        CrakeRpcCall_Free(call);
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_MEMORY);
    }
    call->flags |= 1;
    void** words = static_cast<void**>(call->paramStruct);
    words[0] = bind;
    words[1] = CrakeRpcBindContext_GetUserContext(bind);
    call->handler = iface->handlers
                        ? static_cast<const void* const*>(iface->handlers)[proc - iface->procs]
                        : nullptr;
    OruMpackReader reader;
    OruMpackReader_Init(&reader, msg->body, msg->bodyLength);
    CrakeRpcDataContext data{&iface->handles, &reader, nullptr};
    Crake_ReadCallParams(&data, call->paramStruct, proc->params, &call->allocations);
    if (OruMpackReader_Destroy(&reader) != ORU_MPACK_OK)
    {
        CrakeRpcCall_Free(call);
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_PAYLOAD);
    }
    ORU_WLOG_DBG(TAG, "Received call to %s::%s", iface->name, proc->name);
    call->callerId = common.srcId;
    if (peer->ownerQueue)
    {
        CrakeRpcOwnerLink* link = CrakeRpcPeer_AcquireOwnerLink(peer);
        if (link && OruDispatch_Call(peer->ownerQueue, CRAKE_RPC_OWNER_MSG_CALL, link, call,
                                     ExecuteMessage, FALSE) == 0)
            return 0;
        CrakeRpcOwnerLink_Release(link);
    }
    Execute(call);
    return 0;
}

int CrakeRpc_RecvResultMsg(CrakeRpcPeer* peer, const CrakeRpcMsg* msg)
{
    CrakeRpcCallHeader header{};
    CrakeRpcIface* iface = nullptr;
    CrakeRpcProc* proc = nullptr;
    const int checked = CheckCallMsg(peer, msg, &header, &iface, &proc);
    if (checked < 0)
        return checked;
    OruArrayList* calls = iface->calls;
    OruArrayList_Lock(calls);
    CrakeRpcCall* call = nullptr;
    const int32_t count = OruArrayList_Count(calls);
    for (int32_t i = 0; i < count && !call; i++)
    {
        CrakeRpcCall* item = static_cast<CrakeRpcCall*>(OruArrayList_GetItem(calls, i));
        if (item->callId == header.callId && item->peer == peer && !item->done)
            call = item;
    }
    if (!call)
    {
        OruArrayList_Unlock(calls);
        ORU_WLOG_WARN(TAG, "CrakeRpc_RecvResultMsg: callId %d could not be found",
                      static_cast<int>(header.callId));
        return CRAKE_RPC_ERROR_CALL_ID;
    }
    const bool error = (msg->flags & CRAKE_RPC_FLAG_ERROR) != 0;
    if (msg->bodyLength == 0)
        call->result = error ? -static_cast<int32_t>(msg->flags & 0xFF) : CRAKE_RPC_ERROR_PROTO;
    else if (error)
        call->result = CRAKE_RPC_ERROR_PROTO;
    else
    {
        OruMpackReader reader;
        OruMpackReader_Init(&reader, msg->body, msg->bodyLength);
        CrakeRpcDataContext data{&iface->handles, &reader, nullptr};
        Crake_ReadResultParams(&data, call->paramStruct, call->proc->params);
        call->result =
            OruMpackReader_Destroy(&reader) == ORU_MPACK_OK ? 0 : CRAKE_RPC_ERROR_PAYLOAD;
    }
    call->done = 1;
    oru_event_set(call->doneEvent);
    OruArrayList_Unlock(calls);
    return 0;
}
