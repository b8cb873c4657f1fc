/*
 * The records of the RPC layer shared by its implementation files (and
 * looked into by its tests): the context, the peer and the waiting records
 * of synchronous operations, with the helpers that list, complete and give
 * up on those records. Not for users of the layer.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include <winpr/wtypes.h>

#include "rpc/crake_transport.h"
#include "rpc/rpc_context.h"
#include "rpc/rpc_iface.h"
#include "rpc/rpc_peer.h"
#include "utils/array_list.h"
#include "utils/callback.h"
#include "utils/dispatch_queue.h"
#include "utils/event_counter.h"
#include "utils/hash_table.h"
#include "utils/stream.h"

struct CrakeRpc
{
    int32_t connected = 0;
    int32_t listening = 0;
    int32_t role = 0;
    int32_t timeout = CRAKE_RPC_DEFAULT_TIMEOUT;
    char* scheme = nullptr;
    char* url = nullptr;
    char* remoteHost = nullptr;
    int32_t remotePort = 0;
    char* localHost = nullptr;
    int32_t localPort = 0;
    CrakeRpcIdRegistry* ifaceIds = nullptr;
    OruArrayList* ifaces = nullptr;
    OruHashTable* identities = nullptr;
    OruArrayList* resolves = nullptr;
    OruArrayList* binds = nullptr;
    OruArrayList* unbinds = nullptr;
    OruArrayList* verifies = nullptr;
    OruArrayList* https = nullptr;
    OruArrayList* listeners = nullptr; /* rtc/listener.h records */
    OruCallback callbacks[4] = {};
};

/* The peer as a message on its owner's queue sees it. Such a message may
 * still wait in the queue when the peer is freed (the owner drops the link
 * while running something else): the free clears the pointer under the
 * lock, and the message then runs without the peer. Counted: the peer holds
 * one reference, each message posted with it another. */
struct CrakeRpcOwnerLink
{
    std::mutex lock;
    CrakeRpcPeer* peer = nullptr;
    std::atomic<int> refs{1};
};

/* A reference for a message about to be posted; NULL for a NULL peer. */
CrakeRpcOwnerLink* CrakeRpcPeer_AcquireOwnerLink(CrakeRpcPeer* peer);
/* Drops a reference; the last one frees the link. */
void CrakeRpcOwnerLink_Release(CrakeRpcOwnerLink* link);

struct CrakeRpcPeer
{
    CrakeRpc* context = nullptr;
    uint32_t ownId = 0;
    uint32_t remoteId = 0;
    std::atomic<int32_t> state{CRAKE_RPC_STATE_HANDSHAKE};
    int32_t transportBorrowed = 0;
    CrakeTransport* transport = nullptr;
    OruArrayList* identifyWaits = nullptr;
    OruArrayList* binds = nullptr;
    std::atomic<uint32_t> nextCallId{0};
    OruDispatchQueue* ownerQueue = nullptr;
    CrakeRpcOwnerLink* ownerLink = nullptr;
    OruDispatchQueue* peerQueue = nullptr;
    HANDLE stopEvent = nullptr;
    HANDLE stoppedEvent = nullptr;
    OruEventCounter* bindReaper = nullptr;
    CrakeRpcHttpHandler httpHandler = nullptr;
    void* httpContext = nullptr;
    const CrakeRpcBindOps* bindOps = nullptr;
    std::thread thread;
    std::atomic<bool> threadRunning{false};
    std::mutex sendLock;
    /* The last receive found fewer than 8 bytes and nothing more to read:
     * the next wait leaves the receive buffer's event out. Peer thread. */
    bool starved = false;
};

/* The waiting record of Verify and tunnelled HTTP. */
struct CrakeRpcCallWait
{
    CrakeRpcPeer* peer;
    int32_t result;
    HANDLE doneEvent;
    HANDLE cancelEvent;
    uint32_t callId;
    uint8_t* answer;
    uint32_t answerLength;
    bool answered;
};

struct CrakeRpcResolveWait
{
    CrakeRpcPeer* peer;
    char* name;
    int32_t result;
    uint32_t peerId;
    HANDLE doneEvent;
    HANDLE cancelEvent;
    bool answered;
};

struct CrakeRpcIdentifyWait
{
    uint32_t type;
    CrakeRpcPeer* peer;
    int32_t result;
    HANDLE cancelEvent;
    HANDLE doneEvent;
    char name[CRAKE_RPC_NAME_MAX + 1]; /* the name asked for */
    CrakeRpcIdentity* response;        /* the attached response, or NULL */
    char second[CRAKE_RPC_NAME_MAX + 1];
    bool listed;
};

/* Encodes into a growable stream of initial capacity and sends it with
 * CrakeRpcPeer_Send: 0, MEMORY when encode fails, or the send's code. */
template <typename Encode>
int CrakeRpc_EncodeAndSend(CrakeRpcPeer* peer, size_t capacity, Encode encode)
{
    OruStreamPtr stream(OruStream_New(nullptr, capacity, TRUE));
    if (!stream || !encode(stream.get()))
        return CrakeRpc_LogError(CRAKE_RPC_ERROR_MEMORY);
    return CrakeRpcPeer_Send(peer, OruStream_Buffer(stream.get()),
                             OruStream_GetLength(stream.get()));
}

/* Removes item from list on the peer thread, through the peer's own queue
 * (directly when no thread serves it), so that no answer can be applied
 * to it afterwards. */
void CrakeRpcPeer_Unlist(CrakeRpcPeer* peer, OruArrayList* list, void* item);
/* The same with a remover of the caller's, run as remove(0, list, item). */
void CrakeRpcPeer_UnlistWith(CrakeRpcPeer* peer, OruArrayList* list, void* item,
                             OruDispatchHandler remove);

/* The Verify and HTTP record: New lists it in list with the peer's next
 * call id; Free unlists it (through the peer thread when still listed) and
 * frees its answer. */
CrakeRpcCallWait* CrakeRpcCallWait_New(CrakeRpcPeer* peer, OruArrayList* list, HANDLE cancel);
void CrakeRpcCallWait_Free(CrakeRpcCallWait* wait);
/* Applies a Verify or HTTP response to the record of its call id under the
 * list's lock; a response without a record is dropped. */
void CrakeRpcCallWait_Complete(OruArrayList* list, uint32_t callId, uint32_t flags,
                               const uint8_t* body, size_t length);
/* Waits for the record and settles a failed wait: 0 when answered (also
 * after a failed wait whose answer came meanwhile), else the wait's code. */
ORU_MUST_CHECK int CrakeRpcCallWait_Wait(CrakeRpcCallWait* wait, OruArrayList* list, int timeoutMs);
/* Settles a call whose request was sent with result `sent`: waits for the
 * answer (or unlists the record when the send failed) and gives a copy of
 * the answer with a NUL after its bytes, which the caller frees. 0 with the
 * copy, else the error code and nothing. */
ORU_MUST_CHECK int CrakeRpcCallWait_Take(CrakeRpcCallWait* wait, OruArrayList* list, int sent,
                                         int timeoutMs, uint8_t** copy, size_t* length);

/* Milliseconds since a start tick. */
uint64_t CrakeRpc_TickMs(void);

/* Message handlers of the types this layer knows. */
int CrakeRpc_RecvHandshakeMsg(CrakeRpcPeer* peer, const CrakeRpcMsg* msg);
int CrakeRpc_RecvRegisterMsg(CrakeRpcPeer* peer, const CrakeRpcMsg* msg);
int CrakeRpc_RecvIdentifyMsg(CrakeRpcPeer* peer, const CrakeRpcMsg* msg);
int CrakeRpc_RecvVerifyMsg(CrakeRpcPeer* peer, const CrakeRpcMsg* msg);
int CrakeRpc_RecvResolveMsg(CrakeRpcPeer* peer, const CrakeRpcMsg* msg);
int CrakeRpc_RecvTerminateMsg(CrakeRpcPeer* peer, const CrakeRpcMsg* msg);
int CrakeRpc_RecvCallMsg(CrakeRpcPeer* peer, const CrakeRpcMsg* msg);
int CrakeRpc_RecvResultMsg(CrakeRpcPeer* peer, const CrakeRpcMsg* msg);

/* The shutdown's wait for the far end's Terminate answer: RunToState to
 * state 5 without watching the stop event (which is set by then). */
int CrakeRpcPeer_RunShutdown(CrakeRpcPeer* peer, uint32_t timeoutMs);
