/*
 * The RPC peer (`CrakeRpcPeer`): one connection of a context, with its
 * peer ids and state, its transport, its binds, the owner's dispatch queue
 * and its own, and its thread ("CrakeRpc"), which receives and processes
 * every message after the connect and shuts the link down when it ends.
 *
 * Threads: the connect path creates the peer and drives it to state 3 on
 * its own thread; the owner then sets the owner queue and HTTP handler and
 * starts the thread. Any thread may send (one send lock per peer keeps
 * messages whole on the wire). Requests that run user code (tunnelled HTTP
 * requests) are posted to the owner queue; synchronous operations of other
 * threads post their clean-up to the peer's own queue. Stop and Free belong
 * to the owner.
 *
 * Results: 0 success or a negative RPC error code; StartThread -1 when the
 * thread cannot start.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "rpc/rpc_context.h"
#include "utils/attributes.h"
#include "utils/dispatch_queue.h"

struct CrakeTransport;
struct CrakeHttpCall;

/* The owner-queue message ids. */
#define CRAKE_RPC_OWNER_MSG_CALL 21
#define CRAKE_RPC_OWNER_MSG_HTTP 23
/* The release of finished binds: an id of its own, so an owner loop that
 * ends at the dispatch queue's quit id (-1) still runs it. */
#define CRAKE_RPC_OWNER_MSG_RELEASE_BIND 0x7F00

/* How long the shutdown waits for the far end's Terminate answer. */
#define CRAKE_RPC_TERMINATE_WAIT 1000u

/* The tunnelled-HTTP handler: (peer, user context, record) on the owner's
 * thread; it fills the record's response with CrakeHttpCall_SetRsp. Its
 * result is not used. */
typedef int (*CrakeRpcHttpHandler)(CrakeRpcPeer* peer, void* userContext, CrakeHttpCall* call);

/* The seam through which finished binds are released: the bind layer
 * tells whether a listed bind is final and frees it. */
struct CrakeRpcBindOps
{
    BOOL (*isFinal)(void* bind);
    void (*release)(void* bind);
};

/* A peer in state 1 with its events, counter, own queue and lists; NULL on
 * failure (what was built is freed). */
ORU_MUST_CHECK CrakeRpcPeer* CrakeRpcPeer_New(CrakeRpc* context);

/* Frees the transport unless borrowed, the events, the own queue, the
 * counter and the lists. The thread must be stopped. NULL does nothing. */
void CrakeRpcPeer_Free(CrakeRpcPeer* peer);

/* Sends one whole message under the peer's send lock: 0, or TRANSPORT
 * (logged). */
ORU_MUST_CHECK int CrakeRpcPeer_Send(CrakeRpcPeer* peer, const void* data, size_t length);

/* Starts the peer thread: 0, or -1. */
ORU_MUST_CHECK int CrakeRpcPeer_StartThread(CrakeRpcPeer* peer);

/* When a thread runs: sets the stop event and joins it (the thread's
 * shutdown sends Terminate and waits at most 1000 ms for the answer). 0. */
int CrakeRpcPeer_StopThread(CrakeRpcPeer* peer);

void CrakeRpcPeer_SetOwnerQueue(CrakeRpcPeer* peer, OruDispatchQueue* queue);
void CrakeRpcPeer_SetHttpHandler(CrakeRpcPeer* peer, CrakeRpcHttpHandler handler,
                                 void* userContext);
void CrakeRpcPeer_SetBindOps(CrakeRpcPeer* peer, const CrakeRpcBindOps* ops);
ORU_MUST_CHECK uint32_t CrakeRpcPeer_GetId(CrakeRpcPeer* peer);
ORU_MUST_CHECK uint32_t CrakeRpcPeer_GetRemoteId(CrakeRpcPeer* peer);
ORU_MUST_CHECK int CrakeRpcPeer_GetState(CrakeRpcPeer* peer);
HANDLE CrakeRpcPeer_GetStoppedEvent(CrakeRpcPeer* peer);
CrakeTransport* CrakeRpcPeer_GetTransport(CrakeRpcPeer* peer);
CrakeRpc* CrakeRpcPeer_GetContext(CrakeRpcPeer* peer);
/* The peer's own queue, served by its thread. */
OruDispatchQueue* CrakeRpcPeer_GetQueue(CrakeRpcPeer* peer);

/* For an owner that polls: takes and runs one waiting owner-queue message;
 * TRUE when one ran. */
BOOL CrakeRpcPeer_RunOwnerMessage(CrakeRpcPeer* peer);

/* The next Verify or HTTP call id (counting from 0). */
ORU_MUST_CHECK uint32_t CrakeRpcPeer_NextCallId(CrakeRpcPeer* peer);
