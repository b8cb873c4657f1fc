/*
 * RPC procedure calls and results: the call record, the synchronous call
 * of the calling side over a Bound bind context, and the serving side that
 * decodes a Call, runs the procedure's thunk on the owner's thread (or the
 * peer thread) and answers with a Result. Parameter bodies are written and
 * read by rpc/rpc_data.h.
 *
 * Threads: CallSync runs on the caller's thread (never the peer thread);
 * Calls and Results are received on the peer thread, which completes a
 * waiting call under the interface's call-list lock; a caller that gives
 * up removes its call through the peer thread, so a late Result finds
 * nothing.
 *
 * Results: 0 or a negative RPC error code (rpc/rpc_error.h).
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "rpc/rpc_alloc_list.h"
#include "rpc/rpc_iface.h"
#include "rpc/rpc_message.h"
#include "utils/attributes.h"

struct CrakeRpcPeer;
struct CrakeRpcBindContext;

struct CrakeRpcCall
{
    uint32_t callId;
    uint8_t flags; /* bit 0: the call owns paramStruct */
    const void* handler;
    void* paramStruct;
    CrakeRpcPeer* peer;
    CrakeRpcIface* iface;
    CrakeRpcProc* proc;
    HANDLE doneEvent;
    HANDLE cancelEvent;
    uint32_t callerId;
    CrakeRpcAllocList allocations;
    int32_t result;
    uint64_t startTick;
    uint8_t done;
    bool entered; /* listed in the interface's calls */
};

/* A call of proc with the interface's next id, listed in its calls, when
 * callId is -1; else with callId, not listed. NULL on failure. */
ORU_MUST_CHECK CrakeRpcCall* CrakeRpcCall_New(CrakeRpcPeer* peer, CrakeRpcProc* proc,
                                              int64_t callId);
void CrakeRpcCall_Free(CrakeRpcCall* call);

/* 0 and a call owning a zeroed structure of the procedure's size. */
ORU_MUST_CHECK int CrakeRpcIface_CreateCall(CrakeRpcBindContext* bind, int procIndex,
                                            CrakeRpcCall** call);
ORU_MUST_CHECK int CrakeRpcCall_Send(CrakeRpcCall* call, uint32_t dstId);
/* Negative time-out: 30000 ms; 0: no limit. */
ORU_MUST_CHECK int CrakeRpcCall_Wait(CrakeRpcCall* call, int timeoutMs);

/* The procedure's RPC result (its own return value is in crake_return).
 * A negative time-out means the bind context's rule. The caller keeps
 * params. */
ORU_MUST_CHECK int CrakeRpc_CallSync(CrakeRpcBindContext* bind, int procIndex, void* params,
                                     int timeoutMs);

/* Serving side: sends the Result of call with params to dstId. */
ORU_MUST_CHECK int CrakeRpc_Return(CrakeRpcPeer* peer, uint32_t dstId, CrakeRpcCall* call,
                                   void* params);

int CrakeRpc_RecvCallMsg(CrakeRpcPeer* peer, const CrakeRpcMsg* msg);
int CrakeRpc_RecvResultMsg(CrakeRpcPeer* peer, const CrakeRpcMsg* msg);
