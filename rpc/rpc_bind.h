/*
 * RPC bind contexts (`CrakeRpcBindContext`): the state machine of one
 * interface bound between a client peer and a server peer, the
 * synchronous bind and unbind of the calling side, the Bind and Unbind
 * messages of both sides, and the release of finished contexts through
 * the peer's bind reaper.
 *
 * Threads: BindSync and UnbindSync run on the caller's thread (never the
 * peer thread); messages are handled on the peer thread, and the serving
 * side's processing (and the "OnBind"/"OnUnbind" callbacks) on the owner's
 * thread when the peer has an owner queue. Transitions take the context's
 * own lock; waiting records are completed under their list's lock.
 *
 * Results: 0 or a negative RPC error code (rpc/rpc_error.h);
 * TransitionToState TRUE/FALSE.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "rpc/rpc_iface.h"
#include "rpc/rpc_message.h"
#include "utils/attributes.h"

struct CrakeRpcPeer;
struct CrakeRpcBindContext;

/* States of a bind context. */
#define CRAKE_RPC_BIND_INITIAL 0
#define CRAKE_RPC_BIND_BINDING 1
#define CRAKE_RPC_BIND_BOUND 2
#define CRAKE_RPC_BIND_UNBINDING 3
#define CRAKE_RPC_BIND_UNBOUND 4
#define CRAKE_RPC_BIND_FAILURE 5
#define CRAKE_RPC_BIND_FINAL 6

/* Owner-queue message ids of the serving side. */
#define CRAKE_RPC_OWNER_MSG_BIND 16
#define CRAKE_RPC_OWNER_MSG_UNBIND 17

/* "Initial" ... "Final"; "Unknown" for any other value. */
const char* CrakeRpcBindContext_GetStateName(int state);

/* A context in Initial (timeout -1, no user context or cancel event); NULL
 * on failure. Not listed anywhere. */
ORU_MUST_CHECK CrakeRpcBindContext*
CrakeRpcBindContext_New(CrakeRpcPeer* clientPeer, uint32_t clientId, CrakeRpcPeer* serverPeer,
                        uint32_t serverId, CrakeRpcIface* iface);
void CrakeRpcBindContext_Free(CrakeRpcBindContext* bind);

/* The calling side's context towards serverId, listed in the peer's bind
 * list (the peer frees it); NULL on failure. */
ORU_MUST_CHECK CrakeRpcBindContext* CrakeRpc_GetBindContext(CrakeRpcPeer* peer, uint32_t serverId,
                                                            CrakeRpcIface* iface);
/* Final, then the peer thread unlists and frees it. */
void CrakeRpc_ReleaseBindContext(CrakeRpcBindContext* bind);

/* Under the context's lock: TRUE and the transition logged, or FALSE and
 * the refusal logged (state unchanged). */
BOOL CrakeRpcBindContext_TransitionToState(CrakeRpcBindContext* bind, int state);

void CrakeRpcBindContext_SetTimeout(CrakeRpcBindContext* bind, int timeoutMs);
/* Its own when not negative, else the RPC context's; -1 for NULL. */
ORU_MUST_CHECK int CrakeRpcBindContext_GetTimeout(CrakeRpcBindContext* bind);
void CrakeRpcBindContext_SetCancelEvent(CrakeRpcBindContext* bind, HANDLE cancel);
HANDLE CrakeRpcBindContext_GetCancelEvent(CrakeRpcBindContext* bind);
void CrakeRpcBindContext_SetUserContext(CrakeRpcBindContext* bind, void* userContext);
void* CrakeRpcBindContext_GetUserContext(CrakeRpcBindContext* bind);
/* 5 (Failure) for NULL. */
ORU_MUST_CHECK int CrakeRpcBindContext_GetState(CrakeRpcBindContext* bind);
ORU_MUST_CHECK BOOL CrakeRpcBindContext_IsBound(CrakeRpcBindContext* bind);
CrakeRpcIface* CrakeRpcBindContext_GetIface(CrakeRpcBindContext* bind);
CrakeRpcPeer* CrakeRpcBindContext_GetPeer(CrakeRpcBindContext* bind);
ORU_MUST_CHECK uint32_t CrakeRpcBindContext_GetClientId(CrakeRpcBindContext* bind);
ORU_MUST_CHECK uint32_t CrakeRpcBindContext_GetServerId(CrakeRpcBindContext* bind);

/* Calling side. A negative time-out means the context's rule above. */
ORU_MUST_CHECK int CrakeRpc_BindSync(CrakeRpcBindContext* bind, int timeoutMs);
ORU_MUST_CHECK int CrakeRpc_UnbindSync(CrakeRpcBindContext* bind, int timeoutMs);
ORU_MUST_CHECK int CrakeRpc_UnbindAsync(CrakeRpcBindContext* bind);
ORU_MUST_CHECK int CrakeRpc_UnbindInternal(CrakeRpcBindContext* bind);

/* Messages. */
ORU_MUST_CHECK int CrakeRpc_SendBindReq(CrakeRpcBindContext* bind);
ORU_MUST_CHECK int CrakeRpc_SendBindRsp(CrakeRpcPeer* peer, uint32_t dstId, uint16_t flags,
                                        uint16_t ifaceId, uint16_t entryFlags);
ORU_MUST_CHECK int CrakeRpc_SendUnbindReq(CrakeRpcBindContext* bind);
ORU_MUST_CHECK int CrakeRpc_SendUnbindRsp(CrakeRpcPeer* peer, uint32_t dstId, uint16_t flags,
                                          uint16_t ifaceId, uint16_t entryFlags);
/* Bind or Unbind body: header size 16 and an interface list; FALSE
 * otherwise (nothing left allocated). */
ORU_MUST_CHECK BOOL CrakeRpc_DecodeBindMsg(const CrakeRpcMsg* msg, CrakeRpcIfaceList* list);
int CrakeRpc_RecvBindMsg(CrakeRpcPeer* peer, const CrakeRpcMsg* msg);
int CrakeRpc_RecvUnbindMsg(CrakeRpcPeer* peer, const CrakeRpcMsg* msg);

/* The bind seam of the peer (rpc/rpc_peer.h). */
const struct CrakeRpcBindOps* CrakeRpcBind_GetOps(void);
/* The Bound context of the peer's list serving clientId for the local
 * interface id, or NULL; under the bind list's lock. */
CrakeRpcBindContext* CrakeRpcPeer_FindServingBind(CrakeRpcPeer* peer, uint32_t clientId,
                                                  uint16_t localIfaceId);
/* Unbinds every Bound context of the peer asynchronously (its shutdown). */
void CrakeRpcPeer_UnbindAll(CrakeRpcPeer* peer);
