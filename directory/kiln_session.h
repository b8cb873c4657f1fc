/*
 * Brokered sessions (`OruKilnSession`): one session carried through the
 * directory, from its creation at the directory to the transport that the
 * relay association yields. The viewer side (OruKilnSession_Initiate) runs
 * on the session engine's connection thread; the sharer side answers the
 * HTTP requests that the directory tunnels to this machine
 * (OruKiln_HttpHandler, on the directory client's thread) and hands each
 * relayed connection to the local server on a short "OruKilnSession"
 * thread. A session lives in its client's list while it lasts and is ended
 * by its transport's "OnClose" (or, on the sharer side, by a terminate from
 * the directory): whichever comes first acts, once.
 *
 * Sessions are looked up by their whole id and their side; the 32-bit key
 * (the id's first part) only narrows the search, so a viewer and a sharer
 * session in one process never shadow each other.
 *
 * Results: 1 (or above 0) success, 0 or less failure; Initiate 1 with the
 * transport set, 0 cancelled or timed out, negative otherwise (-1 also when
 * the association connected but no transport could be made).
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

struct OruKiln;
struct OruKilnSession;
struct OruTransport;
struct OruConnector;
struct OruBio;
struct CrakeRpcPeer;
struct CrakeHttpCall;

/* Sizes and delays. */
#define ORU_KILN_SESSION_ID_SIZE 37
#define ORU_KILN_SESSION_STOP_WAIT 5000u
#define ORU_KILN_SESSION_STEP_TIMEOUT 10000u
#define ORU_KILN_SESSION_REQUEST_SIZE 2048u
/* The most relay-server text a version-3 gather may give. */
#define ORU_KILN_SESSION_RELAYS_SIZE 2048u
/* The environment value that lets the sharer offer its host candidates. */
#define ORU_KILN_ZIB_GATHER_HOSTS_ENV "ZIB_GATHER_HOSTS"

/* A new session bound to the client (NULL: the default client, created
 * when missing), holding one use of it; NULL on failure. */
ORU_MUST_CHECK OruKilnSession* OruKilnSession_New(OruKiln* kiln);
/* Stop, unlists the session if still listed, removes the transport's
 * "OnClose", releases the client, frees the token, the association and the
 * session (not the transport). NULL does nothing. */
void OruKilnSession_Free(OruKilnSession* session);
/* Waits up to 5000 ms for the directory-session thread ("OruKilnSession_Stop
 * timeout", then it is left to end on its own); 1. */
int OruKilnSession_Stop(OruKilnSession* session);

/* Lists the session under key (or the key of a GUID text: 0 when the text
 * is no GUID); a listed session only takes the new key. The client's idle
 * timer stops while its list is not empty.
 * FALSE without session or client. */
ORU_MUST_CHECK BOOL OruKilnSession_Insert(OruKilnSession* session, uint32_t key);
ORU_MUST_CHECK BOOL OruKilnSession_InsertByUuid(OruKilnSession* session, const char* uuid);
/* Unlists the session; the idle timer restarts when the list empties. */
void OruKilnSession_Release(OruKilnSession* session);

/* Notes the answer (HTTP status, body) to the viewer's initiate request:
 * a 403 whose JSON body names the status of a refused password
 * ({"status": NSTATUS_AUTH_FAILURE or NSTATUS_AUTH_INVALID_LOGON_HOURS})
 * makes a failed Initiate return ORU_SHAREE_DIRECTORY_REFUSED_WAITING or
 * ORU_SHAREE_DIRECTORY_REFUSED_LOGON_HOURS (session/sharee.h); any other
 * answer is no refusal. */
void OruKilnSession_NoteInitiateAnswer(OruKilnSession* session, uint32_t httpStatus,
                                       const char* body, size_t length);

/* Brokers the viewer's session to the target id: version 3 through the
 * entry table when the client is at 3 (falling back to 2 unless the sharer
 * refused the viewer, see OruKilnSession_NoteInitiateAnswer), else version
 * 2 over the RPC link. */
ORU_MUST_CHECK int OruKilnSession_Initiate(OruKilnSession* session, const char* target,
                                           uint32_t timeoutMs, HANDLE cancel);
/* Tells the directory the session ended, for sessions created by the sharer
 * side; 1, or -1 for a version below 2. */
int OruKilnSession_Terminate(OruKilnSession* session);
/* The transport's "OnClose": the first call (or terminate) ends the
 * session: terminate, release, free. 1. */
int OruKilnSession_OnClose(void* context);

/* The connection of a relay candidate (a TCP or WebSocket bio chain) in a
 * new connector; NULL, with the chain freed, for another kind or a failed
 * take. */
ORU_MUST_CHECK OruConnector* OruKilnSession_TakeConnection(OruBio* chain);
/* The connector's chain as the session's transport under a TLS layer,
 * whatever the candidate's kind (the relay sees records only), with the
 * session's "OnClose" handler: 1, the connector then empty; -1 with the
 * chain left in the connector. */
ORU_MUST_CHECK int OruKilnSession_AdoptConnection(OruKilnSession* session, OruConnector* connector);

/* Accessors (NULL session: NULL, 0 or nothing). */
OruTransport* OruKilnSession_GetTransport(OruKilnSession* session);
void OruKilnSession_SetTransport(OruKilnSession* session, OruTransport* transport);
uint32_t OruKilnSession_GetVersion(OruKilnSession* session);
uint32_t OruKilnSession_GetZibVersion(OruKilnSession* session);
uint32_t OruKilnSession_GetPeerId(OruKilnSession* session);
void OruKilnSession_SetPeerId(OruKilnSession* session, uint32_t peerId);
const char* OruKilnSession_GetUuid(OruKilnSession* session);
void OruKilnSession_SetUuid(OruKilnSession* session, const char* uuid);
const char* OruKilnSession_GetToken(OruKilnSession* session);
void OruKilnSession_SetToken(OruKilnSession* session, const char* token);
OruKiln* OruKilnSession_GetKiln(OruKilnSession* session);
const char* OruKilnSession_GetKilnUrl(OruKilnSession* session);
const char* OruKilnSession_GetSourceId(OruKilnSession* session);
/* Version 3: the viewer's peer id from "Kiln-Peer-Id" (sharer side). */
const char* OruKilnSession_GetPeerIdText(OruKilnSession* session);

/* The first listed session with that key / with that whole id (either
 * side); NULL when none. NULL client: the default one when it exists. */
OruKilnSession* OruKiln_FindSession(OruKiln* kiln, uint32_t key);
OruKilnSession* OruKiln_FindSessionByUuid(OruKiln* kiln, const char* uuid);

/* The RPC peer's tunnelled-HTTP handler (sharer side; the client's
 * thread). Always leaves a response in the record; the step's result, -1
 * when no step ran. */
int OruKiln_HttpHandler(CrakeRpcPeer* peer, void* kiln, CrakeHttpCall* call);

/* Installs the session engine's directory table (session/sharee.h)
 * over the default client; the application and the headless programs call
 * it once at start-up. */
void OruKilnSession_InstallShareeOps(void);
