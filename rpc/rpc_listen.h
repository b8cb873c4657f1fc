/*
 * The listening side of the RPC layer: a context opens TCP listeners on a
 * local address, waits for a client, accepts it on a transport of the
 * URL's kind (tcp, tls, ws, wss) and drives the new peer through handshake
 * and registration as the answering side. Both ends of such a direct link
 * use role 1. The directory client never listens; this side is the
 * protocol peer of CrakeRpc_ClientConnect and serves the layer's own
 * loopback tests. Runs on the thread that set the context up.
 *
 * Results: SetLocalAddress, SetLocalUrl, StartListening and OpenListeners 1
 * or -1; CloseListeners 1; CheckListeners, RunToClient and ServerConnect 0
 * or a negative RPC error code (rpc/rpc_error.h).
 */
#pragma once

#include <winpr/wtypes.h>

#include "utils/attributes.h"

struct CrakeRpc;
struct CrakeRpcPeer;

/* Stores scheme, host and port and sets the URL to "%s://%s:%d" (no port
 * when 0). */
ORU_MUST_CHECK int CrakeRpc_SetLocalAddress(CrakeRpc* context, const char* scheme, const char* host,
                                            int port);
ORU_MUST_CHECK int CrakeRpc_SetLocalUrl(CrakeRpc* context, const char* url);
/* -1 without a local host; otherwise listening and OpenListeners. */
ORU_MUST_CHECK int CrakeRpc_StartListening(CrakeRpc* context);
ORU_MUST_CHECK int CrakeRpc_OpenListeners(CrakeRpc* context);
int CrakeRpc_CloseListeners(CrakeRpc* context);
/* The port the first listener is bound to (a port of the system's choice
 * when the local port is 0); -1 when none. */
ORU_MUST_CHECK int CrakeRpc_GetListeningPort(CrakeRpc* context);
/* Accepts at most one waiting client without blocking: 0 with *peer set
 * or NULL. */
ORU_MUST_CHECK int CrakeRpc_CheckListeners(CrakeRpc* context, CrakeRpcPeer** peer);
ORU_MUST_CHECK int CrakeRpc_RunToClient(CrakeRpc* context, CrakeRpcPeer** peer, uint32_t timeoutMs,
                                        HANDLE cancel);
/* A client accepted and driven to state 3 within the time-out. */
ORU_MUST_CHECK int CrakeRpc_ServerConnect(CrakeRpc* context, CrakeRpcPeer** peer,
                                          uint32_t timeoutMs, HANDLE cancel);
