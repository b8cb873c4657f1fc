/*
 * HTTP tunnelled over the RPC link: a peer sends a whole HTTP request text
 * as an HTTP message to another peer id and waits for the response text;
 * requests that arrive are copied by the peer thread and handled on the
 * owner's thread by the peer's HTTP handler, whose response is sent back.
 * With CRAKE_HTTP_TRACE on, requests and responses of HttpCallSync are
 * logged at DEBUG with the values of credential headers masked.
 *
 * Threads: the sync calls run on the caller's thread (never the peer
 * thread); handlers run on the owner's thread.
 *
 * Results: 0 or a negative RPC error code.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "rpc/rpc_context.h"
#include "utils/attributes.h"

struct CrakeHttpCall
{
    uint32_t callId;
    uint32_t srcId;
    char* request;
    uint32_t requestLength;
    char* response;
    uint32_t responseLength;
};

/* A zero-filled record; NULL on failure. Init zeroes a caller's record;
 * Free releases request, response and the record (NULL does nothing). */
ORU_MUST_CHECK CrakeHttpCall* CrakeHttpCall_New(void);
void CrakeHttpCall_Init(CrakeHttpCall* call);
void CrakeHttpCall_Free(CrakeHttpCall* call);

/* Store a new NUL-terminated copy of length bytes, freeing the text they
 * replace: 0, or MEMORY (logged) with the old text kept. */
ORU_MUST_CHECK int CrakeHttpCall_SetReq(CrakeHttpCall* call, const void* data, size_t length);
ORU_MUST_CHECK int CrakeHttpCall_SetRsp(CrakeHttpCall* call, const void* data, size_t length);

/* Sends the request to targetId and waits: 0 with a new NUL-terminated
 * copy of the response (released with CrakeRpc_MemFree) and its length
 * without the NUL; otherwise the outputs stay NULL and 0. A negative
 * time-out means the context's. */
ORU_MUST_CHECK int CrakeRpc_HttpSync(CrakeRpcPeer* peer, uint32_t targetId, const void* request,
                                     size_t length, char** response, size_t* responseLength,
                                     int timeoutMs, HANDLE cancel);

/* CrakeRpc_HttpSync on the record's request, filling its response; traced
 * when the trace flag is on. */
ORU_MUST_CHECK int CrakeRpc_HttpCallSync(CrakeRpcPeer* peer, uint32_t targetId, CrakeHttpCall* call,
                                         int timeoutMs, HANDLE cancel);

ORU_MUST_CHECK int CrakeRpc_SendHttpReq(CrakeRpcPeer* peer, uint32_t targetId, const void* data,
                                        size_t length, uint32_t callId);
ORU_MUST_CHECK int CrakeRpc_SendHttpRsp(CrakeRpcPeer* peer, uint32_t dstId, const void* data,
                                        size_t length, uint32_t callId);

/* The handler of received HTTP messages (peer thread). */
ORU_MUST_CHECK int CrakeRpc_RecvHttpMsg(CrakeRpcPeer* peer, const CrakeRpcMsg* msg);

/* The text of an HTTP message for the trace: carriage returns of the head
 * removed and the values of Authorization, Http-Authorization and every
 * header whose name ends in "Token" replaced by "***". A new text (free())
 * or NULL. */
ORU_MUST_CHECK char* CrakeRpc_FormatHttpTrace(const char* text, size_t length);
