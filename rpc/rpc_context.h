/*
 * The RPC context (`CrakeRpc`) and its client connection: the remote URL,
 * the role, the default time-out, the registered interfaces, the lists of
 * requests waiting for an answer and the callback table; the client
 * connect that yields a peer through handshake and registration; the
 * receive loop that cuts a peer's byte stream into messages and hands each
 * to its handler; and the synchronous identity operations Resolve, Verify
 * and Identify.
 *
 * Threads: a context is set up on one thread before any peer exists. The
 * connect runs its receive loop on the calling thread; afterwards only the
 * peer thread (rpc/rpc_peer.h) receives. The synchronous operations run on
 * the caller's thread, never on the peer thread; the peer thread fills and
 * signals their records under the lock of the list they are in, and a
 * caller that gives up removes its record through the peer thread.
 *
 * Results: 0 success or a negative RPC error code (rpc/rpc_error.h);
 * failures are logged as "CRAKE_RPC_ERROR_%s" under "CrakeRpc".
 * CrakeRpc_ReadMsg gives 1 for a whole message, 0 when fewer than 8 bytes
 * are buffered. The URL setters give 1 or -1, RegisterCallback TRUE/FALSE.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "rpc/rpc_error.h"
#include "rpc/rpc_message.h"
#include "utils/attributes.h"
#include "utils/callback.h"

struct CrakeRpc;
struct CrakeRpcPeer;

/* Connection states of a peer. */
#define CRAKE_RPC_STATE_HANDSHAKE 1
#define CRAKE_RPC_STATE_REGISTERING 2
#define CRAKE_RPC_STATE_READY 3
#define CRAKE_RPC_STATE_TERMINATING 4
#define CRAKE_RPC_STATE_TERMINATED 5

/* The default time-out of synchronous operations. */
#define CRAKE_RPC_DEFAULT_TIMEOUT 30000
/* How long the body of a message may take after its first 8 bytes. */
#define CRAKE_RPC_BODY_TIMEOUT 10000u
/* The most handles one wait takes. */
#define CRAKE_RPC_MAX_WAIT_HANDLES 64
/* The trace switch of tunnelled HTTP. */
#define CRAKE_HTTP_TRACE_ENV "CRAKE_HTTP_TRACE"

/* Identity kinds. */
#define CRAKE_RPC_IDENTITY_NAME 1

/* ---- Context ---- */

/* A context of role 0 (adopts the ids the far end assigns; answers no
 * Register or Identify request) or 1 (keeps every id at 0; answers them).
 * Reads CRAKE_HTTP_TRACE. NULL on failure, nothing left allocated. */
ORU_MUST_CHECK CrakeRpc* CrakeRpc_New(void* reserved, int role);

/* Frees the texts, the identity table, the interfaces, the registry and
 * the pending lists with the records left in them. Peers made from the
 * context are freed first. NULL does nothing. */
void CrakeRpc_Free(CrakeRpc* context);

/* A negative value stores 30000. */
void CrakeRpc_SetTimeout(CrakeRpc* context, int timeoutMs);
ORU_MUST_CHECK int CrakeRpc_GetTimeout(CrakeRpc* context);
ORU_MUST_CHECK int CrakeRpc_GetRole(CrakeRpc* context);

/* Splits url: "https" (any case) becomes "wss", "http" "ws"; stores scheme,
 * host and port and rebuilds the URL as "%s://%s:%d%s" (no port when 0).
 * 1, or -1 when the URL does not split. */
ORU_MUST_CHECK int CrakeRpc_SetRemoteUrl(CrakeRpc* context, const char* url);
/* The same parts given separately. */
ORU_MUST_CHECK int CrakeRpc_SetRemoteAddress(CrakeRpc* context, const char* scheme,
                                             const char* host, int port, const char* path);
/* The stored URL, scheme, host and port. */
const char* CrakeRpc_GetUrl(CrakeRpc* context);
const char* CrakeRpc_GetScheme(CrakeRpc* context);
const char* CrakeRpc_GetRemoteHost(CrakeRpc* context);
ORU_MUST_CHECK int CrakeRpc_GetRemotePort(CrakeRpc* context);

/* "OnBind", "OnUnbind" (called as (user context, bind context)) and
 * "VerifyX509Certificate" (handed to the transport at connect, with the
 * signature OruTlsVerifyX509Certificate): TRUE when the name is one of
 * them. Register before connecting. */
ORU_MUST_CHECK BOOL CrakeRpc_RegisterCallback(CrakeRpc* context, const char* name,
                                              OruCallbackProc function, void* userContext);

/* The process-wide trace flag of tunnelled HTTP, as the last context
 * creation read it. */
ORU_MUST_CHECK BOOL CrakeRpc_IsHttpTraceEnabled(void);

/* ---- Connection ---- */

/* Connects a new peer to the context's URL within the time-out, ended
 * early by cancel (or an event of its own), and runs it through handshake
 * and registration on the calling thread. 0 and the ready peer, or a
 * negative code with no peer left behind: UNREACHABLE when the link could
 * not be made (also a refused certificate), CANCELLED when cancel was set,
 * TIMEOUT, or the code that ended the exchange. */
ORU_MUST_CHECK int CrakeRpc_ClientConnect(CrakeRpc* context, CrakeRpcPeer** peer,
                                          uint32_t timeoutMs, HANDLE cancel);

/* Receives and processes messages on the calling thread until the peer's
 * state is target: 0, TIMEOUT, CANCELLED, INTERNAL (more than 64 wait
 * handles, logged) or the negative result of processing a message. */
ORU_MUST_CHECK int CrakeRpc_RunToState(CrakeRpcPeer* peer, int target, uint32_t timeoutMs,
                                       HANDLE cancel);

/* Waits for the completion event (first handle) or cancel (second): 0,
 * TIMEOUT, CANCELLED or INTERNAL (wait failure). A negative time-out means
 * 30000 ms, 0 no limit. Failures are logged. */
ORU_MUST_CHECK int CrakeRpc_Wait(HANDLE cancel, HANDLE completion, int timeoutMs);

/* ---- Receive loop ---- */

/* Looks at the next message without consuming it: 1 with the view filled,
 * 0 when fewer than 8 bytes are buffered (or no transport), TRANSPORT on a
 * link failure or a body that did not come within 10000 ms, PAYLOAD for an
 * announced size below 16, PROTO for a size above 0x7FFFFF or below the
 * header size or a header size below the type's, ARGUMENT for NULL. */
ORU_MUST_CHECK int CrakeRpc_ReadMsg(CrakeRpcPeer* peer, CrakeRpcMsg* msg);

/* Reads one message and processes it: CrakeRpc_ProcessMsg's result, 0 when
 * none was ready; a role-1 context refuses a nonzero source id (SRC_ID). */
ORU_MUST_CHECK int CrakeRpc_RecvMsg(CrakeRpcPeer* peer);

/* Dispatches a whole message to the handler of its type, consumes it and
 * maps the result (SRC_ID and CALL_ID become 0). Unknown types give
 * BAD_REQUEST without consuming; type 0 is consumed and ignored. */
ORU_MUST_CHECK int CrakeRpc_ProcessMsg(CrakeRpcPeer* peer, const CrakeRpcMsg* msg);

/* CrakeRpc_RecvMsg when the peer has a transport, else 0; ARGUMENT for
 * NULL. The one entry meaning "something may have arrived". */
ORU_MUST_CHECK int CrakeRpc_CheckEventHandles(CrakeRpcPeer* peer);

/* ---- Synchronous operations on a ready peer (not on its thread) ---- */

/* A negative time-out means the context's. */
ORU_MUST_CHECK int CrakeRpc_ResolveSync(CrakeRpcPeer* peer, const char* name, uint32_t* peerId,
                                        int timeoutMs, HANDLE cancel);
/* 0 with a new buffer holding exactly the answer (released with
 * CrakeRpc_MemFree) and its length. */
ORU_MUST_CHECK int CrakeRpc_VerifySync(CrakeRpcPeer* peer, const void* data, size_t length,
                                       uint8_t** answer, size_t* answerLength, int timeoutMs,
                                       HANDLE cancel);
/* The code the response carries (0 when none) or the wait's code; a
 * negative time-out means 30000 ms. */
ORU_MUST_CHECK int CrakeRpc_Identify(CrakeRpcPeer* peer, const char* name, uint8_t kind,
                                     int timeoutMs, HANDLE cancel);

/* ---- Senders ---- */

ORU_MUST_CHECK int CrakeRpc_SendHandshakeReq(CrakeRpcPeer* peer);
ORU_MUST_CHECK int CrakeRpc_SendRegisterReq(CrakeRpcPeer* peer);
ORU_MUST_CHECK int CrakeRpc_SendTerminateReq(CrakeRpcPeer* peer);
