/*
 * The sharing side's listener (`OruServer`): it makes sure the sharer's
 * self-signed TLS certificate exists, starts the in-process system host when
 * the machine is shared attended, listens on TCP on every IPv4 interface
 * address (or on `SourceHost`) at `SourcePort`, classifies each connection
 * by its first bytes and turns session-protocol connections (plain, inside
 * TLS, or inside a WebSocket over either) into sharing sessions
 * (session/sharer.h). Relay connect requests for the sharer's host
 * candidates go to the relay host server (rtc/zib_host_server.h). In
 * attended mode the server keeps at most one attached session, the one whose
 * viewer sees and controls the machine.
 *
 * Threads: the "OruServer" thread accepts connections and settles the
 * pending sessions. Each accepted connection is classified (protocol hint,
 * TLS and WebSocket handshakes) on a thread of its own (rtc/accept_queue.h),
 * and each pending session runs its connection sequence up to Active on a
 * worker of its own, so a slow or silent client, a prompt waiting for the
 * user or a slow credential check never delays another client. Sessions
 * that fail before Active are freed on the server's reaper thread, outside
 * every lock and without holding up the server thread. The owner calls the
 * other functions from its own threads; the client list, the listener list
 * and the attachment carry their own locks, taken alone and never across a
 * callback.
 *
 * Callbacks (OruServer_RegisterCallback), called as (context, session):
 *   "OnAccept"        void: a new session for an accepted connection, before
 *                     it joins the client list; register its callbacks here
 *   "OnReturn"        kept, never called by the server
 *   "OnSharerAttach"  void: OruServer_Attach, with the new attached session
 *   "OnSharerDetach"  int: a session is detached (OruServer_Detach,
 *                     OruServer_DetachSpecific, or a pending session that
 *                     failed)
 *
 * Results: 1 success, negative failure; OruServer_Accept's classification
 * codes are listed with it. Log texts under "OruServer".
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "session/admission.h"
#include "session/sharer.h"
#include "core/settings.h"
#include "rtc/acceptor.h"
#include "rtc/listener.h"
#include "utils/attributes.h"
#include "utils/callback.h"
#include "utils/cert.h"

typedef struct oru_server OruServer;

/* The rules of pending places and password guessing (ORU_SERVER_MAX_PENDING,
 * ORU_SERVER_PENDING_*, ORU_SERVER_GUESS_*) are in session/admission.h. */

/* The wait of each pass of the server thread and of each pending
 * session's worker, in ms. */
#define ORU_SERVER_WAIT 250u
/* The most handles one wait of the server thread takes. */
#define ORU_SERVER_MAX_HANDLES 64
/* Sessions on the pending list at most, those that have ended or gave
 * their place up and wait to be taken off included: the server thread takes
 * every ended one off at each pass, and this bound keeps a burst of endings
 * between two passes from holding descriptors without end. */
#define ORU_SERVER_MAX_LISTED (4 * ORU_SERVER_MAX_PENDING)
/* Failed sessions waiting out their disconnect pause at once, at most:
 * past that a failed session is freed as soon as its TERMINATE is out, so
 * that failures from many addresses cannot pile up descriptors. */
#define ORU_SERVER_MAX_CLOSING 128
/* The frame memory all pending sessions hold together at most: each
 * buffers one frame of at most ORU_SHARED_PRE_ACTIVE_MAX_BODY (about 8 MiB in
 * all, instead of 64 MiB a session). */
#define ORU_SERVER_PENDING_FRAME_BUDGET                                                            \
    (ORU_SERVER_MAX_PENDING * (ORU_SHARED_PRE_ACTIVE_MAX_BODY + ORU_FRAME_MAX_HEADER_SIZE))
/* A pending session that has not reached Active after this long is
 * dropped, so a client that stops half way cannot hold its slot. */
#define ORU_SERVER_PENDING_TIMEOUT 120000u
/* A pending session whose peer has sent no whole frame for this long is
 * dropped: a peer goes on from one message to the next at once, and a frame
 * started (even by one byte) must be complete within it. The same in every
 * step, also where the viewer's user is answering (a password being typed
 * after NEGOTIATE or a refused attempt, whether to take over from a viewer
 * attached): the viewer connects again with that answer when the session
 * was dropped meanwhile, so no pending session waits on a person. Time the
 * sharer spends on its own side (a prompt for its user, a system login)
 * does not count: the wait starts again when the handler returns. It is
 * also all the time a session has from its ASSOCIATE answer to Active,
 * whatever its peer sends meanwhile (status frames included): it holds
 * the system host then, which the next viewer waits for
 * (session/arrivals.h). */
#define ORU_SERVER_PENDING_IDLE 10000u
/* Waiting for a network interface at start, and the poll step, in ms. */
#define ORU_SERVER_NETWORK_WAIT 15000u
#define ORU_SERVER_NETWORK_POLL 100u
/* The back-off of the server thread when accepting runs out of
 * descriptors, in ms. */
#define ORU_SERVER_ACCEPT_BACKOFF 100u
/* While nothing listens because opening failed (the port is taken, the
 * address is gone), the server thread tries again this often, in ms. */
#define ORU_SERVER_LISTEN_RETRY 3000u

/* The certificate and key files in the data folder. */
#define ORU_SERVER_CERT_FILE "QuorOru.crt"
#define ORU_SERVER_KEY_FILE "QuorOru.key"

/* Classification results of OruServer_Accept. */
#define ORU_SERVER_ACCEPT_NO_ACCEPTOR (-1001)
#define ORU_SERVER_ACCEPT_NO_TCP (-1002)
#define ORU_SERVER_ACCEPT_NO_HINT (-1003)
#define ORU_SERVER_ACCEPT_PLAIN_SESSION (-1005)
#define ORU_SERVER_ACCEPT_PLAIN_HTTP (-1006)
#define ORU_SERVER_ACCEPT_PLAIN_OTHER (-1007)
#define ORU_SERVER_ACCEPT_NO_CERT (-1008)
#define ORU_SERVER_ACCEPT_NO_TLS (-1009)
#define ORU_SERVER_ACCEPT_TLS_HANDSHAKE (-1010)
#define ORU_SERVER_ACCEPT_TLS_HINT (-1011)
#define ORU_SERVER_ACCEPT_NO_WEBSOCKET (-1012)
#define ORU_SERVER_ACCEPT_WS_HANDSHAKE (-1013)

typedef void OruServerOnAcceptFn(void* context, OruSharer* session);
typedef void OruServerOnAttachFn(void* context, OruSharer* session);
typedef int OruServerOnDetachFn(void* context, OruSharer* session);

/* A server over the borrowed settings (never freed by it), not started;
 * NULL on failure. */
ORU_MUST_CHECK OruServer* OruServer_New(OruSettings* settings);

/* Stop, then frees the system-host server (platform entry
 * "OruSystemHostServerFree"), the certificate and the rest. NULL does
 * nothing. Not from a callback of the server. */
void OruServer_Free(OruServer* server);

/* TRUE, or FALSE for an unknown name. Register before Start. */
ORU_MUST_CHECK BOOL OruServer_RegisterCallback(OruServer* server, const char* name,
                                               OruCallbackProc function, void* context);

/* Certificate, system host (attended), listeners, thread: 1, or -1 when the
 * system host cannot listen or the thread cannot start. */
ORU_MUST_CHECK int OruServer_Start(OruServer* server);

/* Stops and joins the threads, frees every listener and every pending
 * session (closed first with the close status after OruServer_Close): 1. */
int OruServer_Stop(OruServer* server);

/* The next Stop closes the remaining pending sessions with status. */
void OruServer_Close(OruServer* server, uint32_t status);

BOOL OruServer_IsUnattendedMode(OruServer* server);
void OruServer_SetUnattendedMode(OruServer* server, BOOL unattended);
OruSettings* OruServer_GetSettings(OruServer* server);
/* The server's certificate with its key, or NULL; owned by the server. */
OruCert* OruServer_GetCert(OruServer* server);
/* Pending sessions on the client list. */
size_t OruServer_GetClientCount(OruServer* server);
/* The pending places held (at most ORU_SERVER_MAX_PENDING): the sessions on
 * the client list neither Active nor ended nor given up. */
size_t OruServer_GetPlaceCount(OruServer* server);

/* Makes sure the certificate pair exists in the data folder and holds it:
 * 1, or -1 (no machine name, the pair cannot be made or written). Start
 * calls it; exposed for tests. */
ORU_MUST_CHECK int OruServer_TlsInit(OruServer* server);

/* Prepares a session made elsewhere (a brokered connection) as accepted
 * ones are prepared, then calls "OnAccept": 1. It does not join the list. */
ORU_MUST_CHECK int OruServer_AcceptClient(OruServer* server, OruSharer* session);
/* Adds a session to the client list and starts the worker that runs its
 * connection sequence: 1, or -1 when the list is full. A session whose
 * threads have ended ("Terminated") counts as failed there: the server
 * detaches and frees it. Its failed passwords are counted for no one but
 * the global budget: brokered sessions come through
 * OruServer_AttachBrokered. */
ORU_MUST_CHECK int OruServer_AttachClient(OruServer* server, OruSharer* session);
/* OruServer_AttachClient for a brokered session whose viewer the directory
 * vouches for as viewer (its peer id, or the source its session token
 * names, in a form safe to print that keeps every id apart; NULL or empty
 * when it names none, and all such viewers are then counted as one): its
 * failed and refused passwords count for that viewer
 * as an address's count for the address, and a viewer that logged in
 * before is known as an address is. */
ORU_MUST_CHECK int OruServer_AttachBrokered(OruServer* server, OruSharer* session,
                                            const char* viewer);
/* Whether a brokered session of viewer (as OruServer_AttachBrokered takes
 * it) would only be refused its password round now: the viewer waits for
 * its failed passwords, or it never logged in and the budget of wrong
 * passwords is spent. The directory client refuses such a session at its
 * start, before any relay or handshake is set up for it, and tells the
 * viewer the status. Asks only: nothing is counted or taken. The status
 * its password would be refused with (OruAdmission_RefusalNow), 0 when it
 * is not refused. */
ORU_MUST_CHECK uint32_t OruServer_RefusesBrokered(OruServer* server, const char* viewer);
/* Takes a session off the client list (its worker, when it still runs, is
 * joined later by the server thread, which leaves the session alone): 1, or
 * -1 when it is not on it. */
ORU_MUST_CHECK int OruServer_DetachClient(OruServer* server, OruSharer* session);

/* Attended mode: the attached session (NULL when none). Unattended: NULL
 * with an error log. */
OruSharer* OruServer_GetAttachment(OruServer* server);
/* Attended: detaches the attached session, then (for a session) attaches
 * this one and calls "OnSharerAttach". Unattended: only "OnSharerAttach". */
void OruServer_Attach(OruServer* server, OruSharer* session);
/* Attended: "OnSharerDetach" for the attached session, which is cleared. */
void OruServer_Detach(OruServer* server);
/* Attended: OruServer_Detach when session is the attached one, nothing
 * otherwise (a viewer attached since stays), decided under one lock: for an
 * owner that frees an ended session itself. */
void OruServer_DetachIfAttached(OruServer* server, OruSharer* session);
/* OruSharer_Detach(session), then "OnSharerDetach": its result (0 when not
 * registered). */
int OruServer_DetachSpecific(OruServer* server, OruSharer* session);

/* Host candidates as compact JSON ({"id":..., "candidates":[{"id", "url"}]})
 * in a new text the caller frees with free(): 1, or -1. */
ORU_MUST_CHECK int OruServer_GatherHosts(OruServer* server, const char* id, char** text);

/* TRUE when a listener has exactly this address text and port. */
BOOL OruServer_IsConnectionLoopback(OruServer* server, const char* address, int port);

/* Classifies one accepted connection whose acceptor has its TCP layer and
 * protocol hint (rtc/accept_queue.h): 1 with the acceptor ready for a
 * session (TLS and WebSocket done), or a negative code above. A relay
 * request is handed to the relay host server, which takes the chain; the
 * result is then 0 and the caller frees only the acceptor record. The
 * acceptor's flags are the listener's EncryptionEnabled. Runs on the
 * connection's own thread. */
ORU_MUST_CHECK int OruServer_Accept(OruServer* server, OruAcceptor* acceptor, HANDLE cancel);

/* The steps of the server thread: its wait handles (at most capacity: the
 * stop event, the listeners, the accept queue, the workers' end), one pass
 * over the pending sessions whose workers ended (those that went Active
 * leave the list, one failed session is detached and freed), one over the
 * listeners, and both after a wait (0 when the stop event is set, -1 when
 * the listeners failed). */
ORU_MUST_CHECK int OruServer_GetEventHandles(OruServer* server, HANDLE* handles, size_t capacity);
ORU_MUST_CHECK int OruServer_CheckClients(OruServer* server);
ORU_MUST_CHECK int OruServer_CheckListeners(OruServer* server);
ORU_MUST_CHECK int OruServer_CheckEventHandles(OruServer* server);

/* Opens the listeners (waiting up to 15000 ms for a network interface): 1,
 * or -1 with an error log when the server then has no listener at all (the
 * port is taken, no address). An address that cannot be listened on is
 * logged with its reason. Start goes on without listeners; after such a
 * failure the server thread opens them again every ORU_SERVER_LISTEN_RETRY
 * ms until one listens (logged at info level "listening at port %d").
 * CloseListeners frees every listener and ends those tries: 1. */
ORU_MUST_CHECK int OruServer_OpenListeners(OruServer* server);
int OruServer_CloseListeners(OruServer* server);

/* The port of the first listener (useful with SourcePort 0), or -1. */
int OruServer_GetListenerPort(OruServer* server);

/* The first address the last opening of the listeners could not listen on,
 * and why (rtc/listener.h), into *failure: TRUE, or FALSE (empty texts)
 * when every address was listened on or the server is NULL. Any thread. */
ORU_MUST_CHECK BOOL OruServer_GetListenFailure(OruServer* server, OruListenFailure* failure);
