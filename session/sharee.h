/*
 * The viewing side of one session (`OruSharee`): it connects to a sharer
 * (sharee_connect.cpp), runs the connection sequence from HANDSHAKE to
 * Active (sharee.cpp), and then runs its own receive and send threads,
 * which turn the sharer's messages into calls to its owner and send the
 * owner's keyboard and mouse input in batches (sharee_threads.cpp).
 *
 * The owner (the session window of the front end, or the service layer)
 * creates the session from a copy of the settings, registers callbacks by
 * name, calls OruSharee_ConnectUrl on its connection thread, drives the
 * sequence with OruSharee_CheckEventHandles until the state is Active or
 * Final, then calls OruSharee_Start. It frees the session only after
 * "Terminated" (or after OruSharee_Stop).
 *
 * Threads: until OruSharee_Start only the owner's connection thread reads
 * and handles frames; afterwards only the receive thread does. The event
 * senders, OruSharee_Close, the getters and the head slots may be called
 * from any thread; every frame is written under the session's write lock.
 * Callbacks run on the thread that handles the message; an empty slot is
 * skipped. Register callbacks before the session's threads start.
 *
 * Results: 1 (or positive) success, 0 nothing yet / timed out / cancelled,
 * negative failure; the connect calls add the codes of rtc/tcp.h
 * (-1001, -1002), -1005 (refused as loopback), -16 and -18 (directory).
 * OruSharee_GetConnectionInfo gives the length written.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "auth/auth.h"
#include "core/capabilities.h"
#include "core/proto_connection.h"
#include "core/proto_graphics.h"
#include "core/proto_system.h"
#include "session/shared.h"
#include "core/settings.h"
#include "rtc/transport.h"
#include "utils/attributes.h"
#include "utils/callback.h"
#include "utils/cert.h"

typedef struct oru_sharee OruSharee;

/* The public head: the first 64 pointer-sized words of a session. The
 * owner reads and writes only this part (OruSharee_GetHead). */
#define ORU_SESSION_HEAD_WORDS 64
struct OruShareeHead
{
    void* context;                   /* the owner's value */
    void (*freeHook)(void* context); /* called by OruSharee_Free when set */
    int (*sendRefreshRequest)(OruSharee* session, _ORU_UPDATE_MSG* update);
    int (*sendSuppressRequest)(OruSharee* session, _ORU_UPDATE_MSG* update);
    int (*sendSystemInfoRequest)(OruSharee* session, uint16_t kind);
    void* reserved[ORU_SESSION_HEAD_WORDS - 5];
};
static_assert(sizeof(OruShareeHead) == ORU_SESSION_HEAD_WORDS * sizeof(void*),
              "the public head is 64 words");

/* The session's public head; NULL for NULL. */
OruShareeHead* OruSharee_GetHead(OruSharee* session);

/* Default port of a direct connection. */
#define ORU_SHAREE_DEFAULT_PORT 4489
/* Connect result when "IsConnectionLoopback" refuses the target. */
#define ORU_SHAREE_LOOPBACK_REFUSED (-1005)
/* Directory results the connection reports with a status. */
#define ORU_SHAREE_DIRECTORY_UNAUTHORIZED (-16)
#define ORU_SHAREE_DIRECTORY_LOOPBACK (-18)
/* The sharer refused the brokered session at its start, as it would have
 * refused its password: the viewer waits after failed passwords
 * (NSTATUS_AUTH_FAILURE), or it is a stranger while wrong passwords are
 * refused unchecked (NSTATUS_AUTH_INVALID_LOGON_HOURS). */
#define ORU_SHAREE_DIRECTORY_REFUSED_WAITING (-20)
#define ORU_SHAREE_DIRECTORY_REFUSED_LOGON_HOURS (-21)
/* The environment value that selects a WebSocket transport. */
#define ORU_SHAREE_WEBSOCKET_ENV "ORU_WEBSOCKET_TRANSPORT"
/* Capacity of the connect URL, NUL included. */
#define ORU_SHAREE_CONNECT_URL_SIZE 256
/* The least time between input batches. */
#define ORU_SHAREE_INPUT_INTERVAL 10u
/* Stop waits this long for the receive thread before disconnecting. */
#define ORU_SHAREE_STOP_WAIT 1000u
/* Fixed TLS handshake time over a brokered transport. */
#define ORU_SHAREE_BROKERED_TLS_TIMEOUT 10000u

/* Callback signatures, by name (OruSharee_RegisterCallback; handlers are
 * cast back to these):
 *   "GraphicsUpdate"      void (void* ctx, _ORU_UPDATE_MSG* update): UPDATE
 *                         subtype 1 in Active; the data points into the
 *                         receive buffer and is valid during the call
 *   "Close"               void (void* ctx, uint32_t status): the session
 *                         ended by the peer or an error
 *   "ChannelOpen", "ChannelStart", "ChannelClose"
 *                         int (void* ctx, const char* name, int32_t id,
 *                         void* openContext); 1 when not registered
 *   "Authenticate"        goes to the auth object as "Credentials"
 *   "VerifyCertificate"   int (void* ctx, OruCert* cert, uint32_t flags, int 0,
 *                         uint32_t* flagsPointer, int last): 1 or more
 *                         accepts; not registered: the certificate is refused
 *   "IsConnectionLoopback" BOOL (void* ctx, const char* host, int port)
 *   "OnSurfaceListReq", "OnSurfaceListRsp"
 *                         go to the surface manager as "OnListReq", "OnListRsp"
 *   "OnAssociateInfo"     int (void* ctx, OruSharee*, _ORU_ASSOCIATE_MSG*);
 *                         not registered: the session sends its request
 *   "OnAssociateResponse" int (void* ctx, OruSharee*, _ORU_ASSOCIATE_MSG*)
 *   "OnSystemInfoRsp"     void (void* ctx, OruSharee*, _ORU_SYSTEM_MSG*)
 *   "Activated"           int (void* ctx, OruSharee*)
 *   "Terminated"          void (void* ctx, OruSharee*): the receive
 *                         thread's last act; the owner may free the
 *                         session from then on (not from inside the call) */
typedef void OruShareeGraphicsUpdateFn(void* context, _ORU_UPDATE_MSG* update);
typedef void OruShareeCloseFn(void* context, uint32_t status);
typedef int OruShareeChannelFn(void* context, const char* name, int32_t channelId,
                               void* openContext);
typedef int OruShareeVerifyCertificateFn(void* context, OruCert* cert, uint32_t flags, int zero,
                                         uint32_t* flagsPointer, int last);
typedef BOOL OruShareeIsConnectionLoopbackFn(void* context, const char* host, int port);
typedef int OruShareeAssociateFn(void* context, OruSharee* session, _ORU_ASSOCIATE_MSG* msg);
typedef void OruShareeSystemInfoFn(void* context, OruSharee* session, _ORU_SYSTEM_MSG* msg);
typedef int OruShareeActivatedFn(void* context, OruSharee* session);
typedef void OruShareeTerminatedFn(void* context, OruSharee* session);

/* ---- Neighbours filled in by the libraries above (function tables) ----
 *
 * The sharee manager (service layer) registers each session and gives it
 * its id; without a table the session keeps the nil id. The directory
 * client (directory) resolves machine ids and brokers connections;
 * without a table no id resolves and a target that is not an address is
 * tried directly as a host name at port 4489. Install each table once, at
 * start-up, before any session connects; the table must outlive every
 * session (one atomic pointer). */
struct OruShareeManagerOps
{
    void (*Register)(OruSharee* session); /* calls OruSharee_SetSessionId */
    void (*Unregister)(const GUID* sessionId);
};
void OruSharee_SetManagerOps(const OruShareeManagerOps* ops);

struct OruShareeDirectoryOps
{
    /* OruKiln_Resolve on the process-default client: above 0 when known. */
    int (*Resolve)(const char* id, uint32_t timeoutMs, HANDLE cancel);
    /* OruKilnSession_New(NULL) and OruKilnSession_GetKiln. */
    void* (*SessionNew)(void);
    void* (*SessionGetKiln)(void* session);
    /* OruKiln_Wait: above 0 once connected. */
    int (*KilnWait)(void* kiln, uint32_t timeoutMs, HANDLE cancel);
    uint32_t (*KilnGetVersion)(void* kiln);
    /* OruKilnSession_Initiate: above 0 established; -16, -18, -20, -21 as
     * above. */
    int (*SessionInitiate)(void* session, const char* id, uint32_t timeoutMs, HANDLE cancel);
    /* The established transport (before TLS), which the viewer takes. */
    OruTransport* (*SessionGetTransport)(void* session);
    uint32_t (*SessionGetVersion)(void* session);
    uint32_t (*SessionGetZibVersion)(void* session);
    void (*SessionRelease)(void* session);
    void (*SessionFree)(void* session);
};
void OruSharee_SetDirectoryOps(const OruShareeDirectoryOps* ops);

/* ---- Creation and release ---- */

/* A new session that owns settings from then on (also on failure: NULL and
 * the settings freed). */
ORU_MUST_CHECK OruSharee* OruSharee_New(OruSettings* settings);

/* Joins the receive thread, unregisters, frees the channel manager, sends
 * TERMINATE with the status, disconnects and frees the transport, calls the
 * free hook, frees the rest. From the receive thread itself (inside
 * "Terminated" or another callback) it is refused with an error and frees
 * nothing. NULL does nothing. */
void OruSharee_Free(OruSharee* session);

/* TRUE, or FALSE (with the table's warning) for an unknown name. */
ORU_MUST_CHECK BOOL OruSharee_RegisterCallback(OruSharee* session, const char* name,
                                               OruCallbackProc function, void* context);

/* ---- Connecting and the sequence ---- */

/* Target text (URL, host[:port], dotted IPv4, or machine id) to a transport
 * with HANDSHAKE sent and the state Handshake: 1; 0 timed out or
 * cancelled; negative failure with the status set where it applies. */
ORU_MUST_CHECK int OruSharee_ConnectUrl(OruSharee* session, const char* target, uint32_t timeoutMs,
                                        HANDLE cancel);

/* The direct connection alone; -1005 when "IsConnectionLoopback" refuses. */
ORU_MUST_CHECK int OruSharee_Connect(OruSharee* session, const char* host, int port,
                                     uint32_t timeoutMs, HANDLE cancel);

/* Writes the transport's wait handles into handles (room for
 * ORU_TRANSPORT_MAX_HANDLES); their number. */
ORU_MUST_CHECK int OruSharee_GetEventHandles(OruSharee* session, HANDLE* handles);

/* Handles one buffered frame: 1 when none is whole yet; the negative read
 * result; otherwise the handler's (positive go on, 0 cancelled, negative
 * failed). The frame is consumed either way. */
ORU_MUST_CHECK int OruSharee_CheckEventHandles(OruSharee* session);

/* ASSOCIATE request (subtype 2) with the preferred login session type. */
ORU_MUST_CHECK int OruSharee_SendAssociateRequest(OruSharee* session);

/* closing = 1, status, stop event set; the receive thread sends STATUS
 * with it and ends. The result of setting the event. */
int OruSharee_Close(OruSharee* session, uint32_t status);

/* Sends TERMINATE with the status; with a transport, disconnects and frees
 * it and returns 0; otherwise the send result. Owner only, threads ended. */
int OruSharee_Disconnect(OruSharee* session);

/* ---- Threads (sharee_threads.cpp) ---- */

/* Resets the stop event, makes the channel manager when there is none and
 * starts the receive thread, which starts the send thread. 1, or -1. */
ORU_MUST_CHECK int OruSharee_Start(OruSharee* session);

/* Sets the stop event; with wait, waits up to 1000 ms for the receive
 * thread, then disconnects the transport and waits for it to end. Frees the
 * channel manager and channel info. Not from inside a callback. */
void OruSharee_Stop(OruSharee* session, BOOL wait);

/* Input event senders: any thread, any time; 1, or -1 when the queue cannot
 * grow. Unicode takes 1 to 4 bytes of UTF-8 from text (its first sequence);
 * -1 when text holds none. */
ORU_MUST_CHECK int OruSharee_SendMouseEvent(OruSharee* session, uint8_t flags, int16_t x,
                                            int16_t y);
ORU_MUST_CHECK int OruSharee_SendScrollEvent(OruSharee* session, uint8_t flags, int16_t dx,
                                             int16_t dy);
ORU_MUST_CHECK int OruSharee_SendKeyboardEvent(OruSharee* session, uint8_t flags, uint16_t keyCode);
ORU_MUST_CHECK int OruSharee_SendUnicodeEvent(OruSharee* session, uint8_t flags, const char* text);
ORU_MUST_CHECK int OruSharee_SendToggleEvent(OruSharee* session, uint8_t flags, uint16_t state);
ORU_MUST_CHECK int OruSharee_SendActionEvent(OruSharee* session, uint8_t flags, uint16_t actionId);

/* Recording, from any thread. Start gives the recorder the settings'
 * rates, quality and folder and enables it: TRUE, FALSE without a recorder.
 * While the session's threads run the recorder is the receive thread's: it
 * applies a start or stop at its next wake-up (a frame, or the recorder's
 * own tick); IsRecording tells what was last asked. The recorder's file name
 * comes from the TargetId setting, reduced to a safe base name inside the
 * folder (codec/recorder.h). */
ORU_MUST_CHECK BOOL OruSharee_IsRecording(OruSharee* session);
/* The folder recordings of the session go to, for telling the user: the
 * RecordingPath setting, else the temporary folder the recorder starts
 * with. FALSE (buffer empty) for NULL arguments or when it does not fit. */
ORU_MUST_CHECK BOOL OruSharee_GetRecordingFolder(OruSharee* session, char* buffer, size_t size);
ORU_MUST_CHECK BOOL OruSharee_StartRecording(OruSharee* session);
void OruSharee_StopRecording(OruSharee* session);

/* ---- Getters and setters ---- */
int32_t OruSharee_GetState(OruSharee* session); /* Final for NULL */
uint32_t OruSharee_GetStatus(OruSharee* session);
int32_t OruSharee_Closing(OruSharee* session);
OruShared* OruSharee_GetShared(OruSharee* session);
OruSettings* OruSharee_GetSettings(OruSharee* session);
OruCapabilities* OruSharee_GetCapabilities(OruSharee* session);
OruAuth* OruSharee_GetAuth(OruSharee* session);
OruCodec* OruSharee_GetCodec(OruSharee* session);
uint32_t OruSharee_GetSurfaceWidth(OruSharee* session);
uint32_t OruSharee_GetSurfaceHeight(OruSharee* session);
/* The sharer's certificate, which the caller frees; NULL without one. */
ORU_MUST_CHECK OruCert* OruSharee_GetPeerCertificate(OruSharee* session);
const char* OruSharee_GetUsername(OruSharee* session);
ORU_MUST_CHECK BOOL OruSharee_SetUsername(OruSharee* session, const char* username);
const char* OruSharee_GetPassword(OruSharee* session);
ORU_MUST_CHECK BOOL OruSharee_SetPassword(OruSharee* session, const char* password);
uint32_t OruSharee_GetChannelState(OruSharee* session, const char* name);
const char* OruSharee_GetConnectUrl(OruSharee* session);
uint64_t OruSharee_GetStartTime(OruSharee* session);
uint32_t OruSharee_GetKilnServerVersion(OruSharee* session);
uint32_t OruSharee_GetKilnVersion(OruSharee* session);
uint32_t OruSharee_GetZibVersion(OruSharee* session);
uint32_t OruSharee_GetConnectDuration(OruSharee* session);
BOOL OruSharee_IsAssociated(OruSharee* session);
void OruSharee_GetSessionId(OruSharee* session, GUID* sessionId);
void OruSharee_SetSessionId(OruSharee* session, const GUID* sessionId);

/* "%s (%d.%d.%d) | Kiln v%d Zib v%d | %.2fs" into buffer: the length
 * written (snprintf's, cut to the buffer), -1 for NULL arguments. */
int OruSharee_GetConnectionInfo(OruSharee* session, char* buffer, size_t size);
