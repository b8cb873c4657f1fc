/*
 * Connection and identity messages: Handshake, Register, Identify, Verify,
 * Resolve and Terminate, their senders and handlers, and the synchronous
 * Resolve, Verify and Identify with their waiting records. Handlers run on
 * the receiving thread; the synchronous operations on their callers'.
 */
#include "rpc/rpc_context.h"

#include "rpc/rpc_private.h"
#include "utils/event.h"
#include "utils/log_macros.h"

#include <cinttypes>
#include <cstdlib>
#include <cstring>

#define TAG "CrakeRpc"

namespace
{

CrakeRpcMsgHeader HeaderOf(const CrakeRpcMsg* msg)
{
    CrakeRpcMsgHeader header;
    CrakeRpc_ReadMsgHeader(msg->header, &header);
    return header;
}

int ErrorOf(uint32_t flags)
{
    return (flags & CRAKE_RPC_FLAG_ERROR) ? -static_cast<int>(flags & 0xFF) : 0;
}

void RemoveItem(int32_t, void* list, void* item)
{
    (void)OruArrayList_Remove(static_cast<OruArrayList*>(list), item, FALSE);
}

int SendRegister(CrakeRpcPeer* peer, uint16_t flags, uint32_t src, uint32_t dst,
                 const CrakeRpcIfaceList* list)
{
    return CrakeRpc_EncodeAndSend(peer, 1024,
                                  [&](OruStream* s)
                                  { return CrakeRpc_EncodeRegister(s, flags, src, dst, list); });
}

} // namespace

void CrakeRpcPeer_UnlistWith(CrakeRpcPeer* peer, OruArrayList* list, void* item,
                             OruDispatchHandler remove)
{
    /* Through the peer thread when it serves its queue; otherwise no one
     * else receives, and the list's lock suffices. */
    if (peer->threadRunning.load() && !OruDispatchQueue_IsOwner(peer->peerQueue) &&
        OruDispatch_Call(peer->peerQueue, 0, list, item, remove, TRUE) == 1)
        return;
    OruArrayList_Lock(list);
    remove(0, list, item);
    OruArrayList_Unlock(list);
}

void CrakeRpcPeer_Unlist(CrakeRpcPeer* peer, OruArrayList* list, void* item)
{
    CrakeRpcPeer_UnlistWith(peer, list, item, RemoveItem);
}

CrakeRpcCallWait* CrakeRpcCallWait_New(CrakeRpcPeer* peer, OruArrayList* list, HANDLE cancel)
{
    CrakeRpcCallWait* wait = static_cast<CrakeRpcCallWait*>(calloc(1, sizeof(CrakeRpcCallWait)));
    if (!wait)
        return nullptr;
    wait->peer = peer;
    wait->cancelEvent = cancel;
    wait->doneEvent = oru_event_create(TRUE, FALSE);
    wait->callId = CrakeRpcPeer_NextCallId(peer);
    if (!wait->doneEvent || OruArrayList_Add(list, wait) < 0)
    {
        if (wait->doneEvent)
            oru_event_close(wait->doneEvent);
        free(wait);
        return nullptr;
    }
    return wait;
}

void CrakeRpcCallWait_Free(CrakeRpcCallWait* wait)
{
    if (!wait)
        return;
    free(wait->answer);
    oru_event_close(wait->doneEvent);
    free(wait);
}

void CrakeRpcCallWait_Complete(OruArrayList* list, uint32_t callId, uint32_t flags,
                               const uint8_t* body, size_t length)
{
    OruArrayList_Lock(list);
    const int32_t count = OruArrayList_Count(list);
    for (int32_t i = 0; i < count; i++)
    {
        CrakeRpcCallWait* wait = static_cast<CrakeRpcCallWait*>(OruArrayList_GetItem(list, i));
        if (wait->callId != callId || wait->answered)
            continue;
        wait->answered = true;
        wait->result = ErrorOf(flags);
        if (wait->result == 0 && length > 0)
        {
            wait->answer = static_cast<uint8_t*>(malloc(length));
            if (wait->answer)
            {
                memcpy(wait->answer, body, length);
                wait->answerLength = static_cast<uint32_t>(length);
            }
            else
                wait->result = CRAKE_RPC_ERROR_MEMORY;
        }
        oru_event_set(wait->doneEvent);
        break;
    }
    OruArrayList_Unlock(list);
}

int CrakeRpcCallWait_Wait(CrakeRpcCallWait* wait, OruArrayList* list, int timeoutMs)
{
    const int result = CrakeRpc_Wait(wait->cancelEvent, wait->doneEvent, timeoutMs);
    CrakeRpcPeer_Unlist(wait->peer, list, wait);
    /* Unlisted, the record is ours alone: an answer that came between the
     * end of the wait and the removal counts. */
    return wait->answered ? 0 : result;
}

int CrakeRpcCallWait_Take(CrakeRpcCallWait* wait, OruArrayList* list, int sent, int timeoutMs,
                          uint8_t** copy, size_t* length)
{
    int result = sent;
    if (result == 0)
        result = CrakeRpcCallWait_Wait(wait, list, timeoutMs);
    else
        CrakeRpcPeer_Unlist(wait->peer, list, wait);
    if (result == 0)
        result = wait->result;
    if (result != 0)
        return result;
    *copy = static_cast<uint8_t*>(CrakeRpc_Malloc(wait->answerLength + 1u));
    if (!*copy)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_MEMORY);
    if (wait->answerLength)
        memcpy(*copy, wait->answer, wait->answerLength);
    (*copy)[wait->answerLength] = 0;
    *length = wait->answerLength;
    return 0;
}

int CrakeRpc_SendHandshakeReq(CrakeRpcPeer* peer)
{
    const uint16_t flags = peer->context->role == 1 ? CRAKE_RPC_FLAG_ROLE : 0;
    return CrakeRpc_EncodeAndSend(peer, 1024,
                                  [&](OruStream* s) { return CrakeRpc_EncodeHandshake(s, flags); });
}

int CrakeRpc_SendRegisterReq(CrakeRpcPeer* peer)
{
    CrakeRpcIfaceList list;
    if (!CrakeRpc_BuildIfaceList(peer->context, &list))
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_INTERNAL);
    const int result = SendRegister(peer, 0, peer->ownId, peer->remoteId, &list);
    CrakeRpcIfaceList_Uninit(&list);
    return result;
}

int CrakeRpc_SendTerminateReq(CrakeRpcPeer* peer)
{
    return CrakeRpc_EncodeAndSend(peer, 1024,
                                  [&](OruStream* s) {
                                      return CrakeRpc_EncodeEmpty(s, CRAKE_RPC_MSG_TERMINATE, 0,
                                                                  peer->ownId, peer->remoteId);
                                  });
}

int CrakeRpc_RecvHandshakeMsg(CrakeRpcPeer* peer, const CrakeRpcMsg* msg)
{
    if (peer->state.load() != CRAKE_RPC_STATE_HANDSHAKE)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_STATE);
    const CrakeRpcMsgHeader header = HeaderOf(msg);
    const int role = peer->context->role;
    if (msg->flags & CRAKE_RPC_FLAG_RESPONSE)
    {
        if (role == 0)
        {
            peer->ownId = header.dstId;
            peer->remoteId = header.srcId;
        }
        const int sent = CrakeRpc_SendRegisterReq(peer);
        if (sent < 0)
            return sent;
        peer->state = CRAKE_RPC_STATE_REGISTERING;
        return 0;
    }
    const bool flagged = (msg->flags & CRAKE_RPC_FLAG_ROLE) != 0;
    if (flagged != (role == 1))
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_PROTO);
    const int sent = CrakeRpc_EncodeAndSend(
        peer, 1024,
        [](OruStream* s) { return CrakeRpc_EncodeHandshake(s, CRAKE_RPC_FLAG_RESPONSE); });
    if (sent < 0)
        return sent;
    peer->state = CRAKE_RPC_STATE_REGISTERING;
    return 0;
}

int CrakeRpc_RecvRegisterMsg(CrakeRpcPeer* peer, const CrakeRpcMsg* msg)
{
    if (peer->state.load() != CRAKE_RPC_STATE_REGISTERING)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_STATE);
    CrakeRpcIfaceList list;
    if (!CrakeRpc_DecodeRegister(msg, &list))
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_PROTO);
    int result = 0;
    if (msg->flags & CRAKE_RPC_FLAG_RESPONSE)
    {
        for (uint16_t i = 0; i < list.count; i++)
        {
            CrakeRpc_TraceIfaceDef(&list.ifaces[i]);
            (void)CrakeRpc_RegisterIfaceDef(peer->context, &list.ifaces[i],
                                            CRAKE_RPC_REGISTER_TAKE);
        }
        peer->state = CRAKE_RPC_STATE_READY;
    }
    else if (peer->context->role == 0)
        result = CrakeRpc_LogError(CRAKE_RPC_ERROR_PROTO);
    else
    {
        for (uint16_t i = 0; i < list.count; i++)
            (void)CrakeRpc_RegisterIfaceDef(peer->context, &list.ifaces[i],
                                            CRAKE_RPC_REGISTER_ASSIGN);
        result =
            SendRegister(peer, CRAKE_RPC_FLAG_RESPONSE, peer->remoteId, HeaderOf(msg).srcId, &list);
        if (result == 0)
            peer->state = CRAKE_RPC_STATE_READY;
    }
    CrakeRpcIfaceList_Uninit(&list);
    return result;
}

int CrakeRpc_RecvTerminateMsg(CrakeRpcPeer* peer, const CrakeRpcMsg* msg)
{
    int result = 0;
    if (!(msg->flags & CRAKE_RPC_FLAG_RESPONSE))
    {
        const uint32_t dst = HeaderOf(msg).srcId;
        result = CrakeRpc_EncodeAndSend(peer, 1024,
                                        [&](OruStream* s)
                                        {
                                            return CrakeRpc_EncodeEmpty(s, CRAKE_RPC_MSG_TERMINATE,
                                                                        CRAKE_RPC_FLAG_RESPONSE,
                                                                        peer->remoteId, dst);
                                        });
    }
    peer->state = CRAKE_RPC_STATE_TERMINATED;
    return result;
}

/* ---- Identify ---- */

static int RecvIdentifyReq(CrakeRpcPeer* peer, const char* name)
{
    OruHashTable* table = peer->context->identities;
    const void* key = reinterpret_cast<const void*>(static_cast<uintptr_t>(peer->ownId));
    OruHashTable_Lock(table);
    int result = 0;
    if (OruHashTable_ContainsKey(table, key))
        result = CRAKE_RPC_ERROR_PROTO;
    else if (OruHashTable_ContainsValue(table, name))
    {
        ORU_WLOG_WARN(TAG, "name %s is already registered.", name);
        result = CRAKE_RPC_ERROR_UNAVAILABLE;
    }
    else if (OruHashTable_Add(table, key, name) != 0)
        result = CRAKE_RPC_ERROR_MEMORY;
    OruHashTable_Unlock(table);
    return result;
}

int CrakeRpc_RecvIdentifyMsg(CrakeRpcPeer* peer, const CrakeRpcMsg* msg)
{
    CrakeRpcIdentity identity;
    char second[CRAKE_RPC_NAME_MAX + 1] = {};
    if (!CrakeRpc_DecodeIdentify(msg, &identity, second))
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_PROTO);
    if (msg->flags & CRAKE_RPC_FLAG_RESPONSE)
    {
        OruArrayList* list = peer->identifyWaits;
        OruArrayList_Lock(list);
        const int32_t count = OruArrayList_Count(list);
        for (int32_t i = 0; i < count; i++)
        {
            CrakeRpcIdentifyWait* wait =
                static_cast<CrakeRpcIdentifyWait*>(OruArrayList_GetItem(list, i));
            if (wait->type != msg->type || strcmp(wait->name, identity.name) != 0)
                continue;
            (void)OruArrayList_RemoveAt(list, i, FALSE);
            wait->listed = false;
            wait->response = static_cast<CrakeRpcIdentity*>(malloc(sizeof(CrakeRpcIdentity)));
            if (wait->response)
                *wait->response = identity;
            memcpy(wait->second, second, sizeof(second));
            wait->result = ErrorOf(msg->flags);
            oru_event_set(wait->doneEvent);
            break;
        }
        OruArrayList_Unlock(list);
        return 0;
    }
    if (peer->context->role == 0)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_PROTO);
    const int result = RecvIdentifyReq(peer, identity.name);
    if (result != 0 && result != CRAKE_RPC_ERROR_UNAVAILABLE)
        return CrakeRpc_LogError(result);
    const uint16_t flags = static_cast<uint16_t>(
        result == 0 ? CRAKE_RPC_FLAG_RESPONSE
                    : CRAKE_RPC_FLAG_ERROR | CRAKE_RPC_FLAG_RESPONSE | (-result & 0xFF));
    const uint32_t dst = HeaderOf(msg).srcId;
    return CrakeRpc_EncodeAndSend(
        peer, 1024,
        [&](OruStream* s)
        { return CrakeRpc_EncodeIdentify(s, flags, peer->remoteId, dst, &identity, nullptr); });
}

int CrakeRpc_Identify(CrakeRpcPeer* peer, const char* name, uint8_t kind, int timeoutMs,
                      HANDLE cancel)
{
    if (!peer || !name)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    CrakeRpcIdentity identity;
    CrakeRpcIdentity_Set(&identity, kind, name);
    CrakeRpcIdentifyWait* wait =
        static_cast<CrakeRpcIdentifyWait*>(calloc(1, sizeof(CrakeRpcIdentifyWait)));
    if (wait)
    {
        wait->type = CRAKE_RPC_MSG_IDENTIFY;
        wait->peer = peer;
        wait->cancelEvent = cancel;
        memcpy(wait->name, identity.name, sizeof(wait->name));
        wait->doneEvent = oru_event_create(TRUE, FALSE);
        wait->listed = true;
    }
    if (!wait || !wait->doneEvent || OruArrayList_Add(peer->identifyWaits, wait) < 0)
    {
        if (wait && wait->doneEvent)
            oru_event_close(wait->doneEvent);
        free(wait);
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_MEMORY);
    }
    const uint64_t start = CrakeRpc_TickMs();
    int result = CrakeRpc_EncodeAndSend(
        peer, 1024,
        [&](OruStream* s)
        { return CrakeRpc_EncodeIdentify(s, 0, peer->ownId, peer->remoteId, &identity, nullptr); });
    if (result == 0)
        result = CrakeRpc_Wait(cancel, wait->doneEvent, timeoutMs);
    if (result == 0)
    {
        result = wait->response ? wait->result : 0;
        ORU_WLOG_DBG(TAG, "Identify: %s (%" PRIu64 " ms)", identity.name,
                     CrakeRpc_TickMs() - start);
    }
    OruArrayList_Lock(peer->identifyWaits);
    const bool listed = wait->listed;
    if (listed)
        (void)OruArrayList_Remove(peer->identifyWaits, wait, FALSE);
    OruArrayList_Unlock(peer->identifyWaits);
    /* Taken out by the receiver, the record is completed under the list's
     * lock before it is released, so the event is set by now. */
    if (!listed)
        (void)oru_wait_single(wait->doneEvent, ORU_WAIT_INFINITE);
    free(wait->response);
    oru_event_close(wait->doneEvent);
    free(wait);
    return result;
}

/* ---- Verify ---- */

int CrakeRpc_RecvVerifyMsg(CrakeRpcPeer* peer, const CrakeRpcMsg* msg)
{
    uint32_t callId = 0;
    const uint8_t* body = nullptr;
    size_t length = 0;
    if (!CrakeRpc_DecodeCallIdMsg(msg, &callId, &body, &length) ||
        !(msg->flags & CRAKE_RPC_FLAG_RESPONSE))
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_PROTO);
    CrakeRpcCallWait_Complete(peer->context->verifies, callId, msg->flags, body, length);
    return 0;
}

int CrakeRpc_VerifySync(CrakeRpcPeer* peer, const void* data, size_t length, uint8_t** answer,
                        size_t* answerLength, int timeoutMs, HANDLE cancel)
{
    if (!peer || !data || !answer || !answerLength)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    *answer = nullptr;
    *answerLength = 0;
    if (timeoutMs < 0)
        timeoutMs = peer->context->timeout;
    OruArrayList* list = peer->context->verifies;
    CrakeRpcCallWait* wait = CrakeRpcCallWait_New(peer, list, cancel);
    if (!wait)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_MEMORY);
    const uint64_t start = CrakeRpc_TickMs();
    ORU_WLOG_DBG(TAG, "Verify msg... (callId=%d).", static_cast<int>(wait->callId));
    int result =
        CrakeRpc_EncodeAndSend(peer, 1024 + length,
                               [&](OruStream* s)
                               {
                                   return CrakeRpc_EncodeCallIdMsg(
                                       s, CRAKE_RPC_MSG_VERIFY, CRAKE_RPC_FLAG_ROUTED, peer->ownId,
                                       peer->remoteId, wait->callId, data, length);
                               });
    result = CrakeRpcCallWait_Take(wait, list, result, timeoutMs, answer, answerLength);
    if (result == 0)
        ORU_WLOG_DBG(TAG, "Verify message (callId=%d) succeeded in %" PRIu64 " ms",
                     static_cast<int>(wait->callId), CrakeRpc_TickMs() - start);
    else
        ORU_WLOG_DBG(TAG, "Verify message (callId=%d) failed after %" PRIu64 " ms with status %s",
                     static_cast<int>(wait->callId), CrakeRpc_TickMs() - start,
                     CrakeRpc_GetErrorName(result));
    CrakeRpcCallWait_Free(wait);
    return result;
}

/* ---- Resolve ---- */

int CrakeRpc_RecvResolveMsg(CrakeRpcPeer* peer, const CrakeRpcMsg* msg)
{
    uint32_t peerId = 0;
    CrakeRpcIdentity identity;
    if (!CrakeRpc_DecodeResolve(msg, &peerId, &identity) ||
        !(msg->flags & CRAKE_RPC_FLAG_RESPONSE) || peer->context->role != 0)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_PROTO);
    OruArrayList* list = peer->context->resolves;
    OruArrayList_Lock(list);
    const int32_t count = OruArrayList_Count(list);
    for (int32_t i = 0; i < count; i++)
    {
        CrakeRpcResolveWait* wait =
            static_cast<CrakeRpcResolveWait*>(OruArrayList_GetItem(list, i));
        if (wait->answered || strcmp(wait->name, identity.name) != 0)
            continue;
        wait->result = ErrorOf(msg->flags);
        if (wait->result == 0)
            wait->peerId = peerId;
        wait->answered = true;
        oru_event_set(wait->doneEvent);
        break;
    }
    OruArrayList_Unlock(list);
    return 0;
}

int CrakeRpc_ResolveSync(CrakeRpcPeer* peer, const char* name, uint32_t* peerId, int timeoutMs,
                         HANDLE cancel)
{
    if (!peer || !name || !peerId)
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_ARGUMENT);
    *peerId = 0;
    if (timeoutMs < 0)
        timeoutMs = peer->context->timeout;
    CrakeRpcIdentity identity;
    CrakeRpcIdentity_Set(&identity, CRAKE_RPC_IDENTITY_NAME, name);
    OruArrayList* list = peer->context->resolves;
    CrakeRpcResolveWait* wait =
        static_cast<CrakeRpcResolveWait*>(calloc(1, sizeof(CrakeRpcResolveWait)));
    if (wait)
    {
        wait->peer = peer;
        wait->cancelEvent = cancel;
        wait->name = strdup(identity.name);
        wait->doneEvent = oru_event_create(TRUE, FALSE);
    }
    if (!wait || !wait->name || !wait->doneEvent || OruArrayList_Add(list, wait) < 0)
    {
        if (wait)
        {
            free(wait->name);
            if (wait->doneEvent)
                oru_event_close(wait->doneEvent);
        }
        free(wait);
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_MEMORY);
    }
    const uint64_t start = CrakeRpc_TickMs();
    ORU_WLOG_DBG(TAG, "Resolving \"%s\"", identity.name);
    int result = CrakeRpc_EncodeAndSend(
        peer, 1024,
        [&](OruStream* s)
        { return CrakeRpc_EncodeResolve(s, 0, peer->ownId, peer->remoteId, 0, &identity); });
    if (result == 0)
        result = CrakeRpc_Wait(cancel, wait->doneEvent, timeoutMs);
    CrakeRpcPeer_Unlist(peer, list, wait);
    if (wait->answered)
        result = wait->result;
    if (result == 0)
    {
        *peerId = wait->peerId;
        ORU_WLOG_DBG(TAG, "Resolved \"%s\" -> (0x%04X) in %" PRIu64 " ms", identity.name,
                     wait->peerId, CrakeRpc_TickMs() - start);
    }
    else
        ORU_WLOG_DBG(TAG, "Could not resolve \"%s\" after %" PRIu64 " ms with status %s",
                     identity.name, CrakeRpc_TickMs() - start, CrakeRpc_GetErrorName(result));
    free(wait->name);
    oru_event_close(wait->doneEvent);
    free(wait);
    return result;
}
