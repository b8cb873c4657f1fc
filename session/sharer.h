/*
 * The sharing side of one session (`OruSharer`): the side whose screens are
 * shown and whose keyboard and mouse the viewer drives. The server (or the
 * directory client) creates one per accepted connection and gives it its
 * transport; until the session is Active the server's thread drives the
 * connection sequence with OruSharer_CheckEventHandles (sharer.cpp). On
 * ACTIVATE the owner's "Activated" callback calls OruSharer_Start, and the
 * session's own receive and send threads run it from then on
 * (sharer_threads.cpp): the receive thread handles the viewer's frames and
 * hands its input to the system host; the send thread asks the system host
 * for one encoded graphics update about every 33 ms and writes it as it
 * comes.
 *
 * The system host (the component that owns the screens and injects input)
 * is reached through its client, which lives in the service layer above this
 * library: the application installs a table of the client's functions once
 * (OruSharer_SetSystemHostOps). Without a table a session cannot attach, and
 * everything that needs the system host refuses instead of calling it.
 *
 * Threads: before Active only the server's thread calls
 * OruSharer_CheckEventHandles; threads started from inside the ACTIVATE
 * handler ("Activated") begin only once that frame has been consumed, and
 * from then on only the receive thread reads the transport. The owner calls
 * the head slot, OruSharer_Close, the pause functions and the accessors from
 * its own threads; every frame is written under the session's write lock.
 * The graphics-update lock guards only the pause flag and its condition
 * variable and is never held across a call, so it is never held with the
 * write lock (the order graphics-update lock, then write lock, holds
 * trivially). Stop and free from another thread only, after "Terminated"
 * returned: both join the receive thread, so from a callback of the
 * session's own threads (even "Terminated") they are refused with an
 * error.
 *
 * Results: 1 (or positive) success, 0 nothing yet, negative failure;
 * OruSharer_Accept also -1015; OruSharer_EnumSurfaces gives the number of
 * surfaces and OruSharer_GetCaptureSurfaceId a surface id (or -1).
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "auth/auth.h"
#include "channel/channel_info.h"
#include "channel/channel_manager.h"
#include "channel/nng_message.h"
#include "core/capabilities.h"
#include "core/proto_connection.h"
#include "core/proto_control.h"
#include "core/proto_graphics.h"
#include "core/proto_system.h"
#include "session/shared.h"
#include "core/settings.h"
#include "rtc/acceptor.h"
#include "rtc/transport.h"
#include "utils/attributes.h"
#include "utils/callback.h"

typedef struct oru_sharer OruSharer;

/* The public head: the first 64 pointer-sized words of a session. */
#define ORU_SHARER_HEAD_WORDS 64
struct OruSharerHead
{
    void* context;                   /* the owner's value */
    void (*freeHook)(void* context); /* called first by OruSharer_Free when set */
    /* ASSOCIATE response (subtype 3) with the status; the two pointers are
     * ignored. The send result. */
    int (*sendAssociateResponse)(OruSharer* session, void* unused1, void* unused2, int32_t status);
    void* reserved[ORU_SHARER_HEAD_WORDS - 3];
};
static_assert(sizeof(OruSharerHead) == ORU_SHARER_HEAD_WORDS * sizeof(void*),
              "the public head is 64 words");

OruSharerHead* OruSharer_GetHead(OruSharer* session);

/* Accept result when the accepted chain cannot be taken over. */
#define ORU_SHARER_ACCEPT_FAILED (-1015)
/* Frames per second of the graphics updates. */
#define ORU_SHARER_UPDATE_RATE 30u
/* Stop (and the receive thread's end) wait this long for a thread. */
#define ORU_SHARER_STOP_WAIT 1000u
/* Pause before a transport is disconnected at the end. */
#define ORU_SHARER_DISCONNECT_DELAY 250u
/* The send thread's scheduling priority (first-in-first-out). */
#define ORU_SHARER_SEND_PRIORITY 63

/* Callback signatures, by name (OruSharer_RegisterCallback):
 *   "OnClose"          void (void* ctx, OruSharer*, uint32_t status)
 *   "ChannelOpen", "ChannelClose"  kept, never called by the session
 *   "Authenticate"     goes to the auth object as "Credentials"
 *   "OnServerBegin"    goes to the auth object under its own name; the
 *                      prompt handler: without it prompt for permission is
 *                      not offered
 *   "EnumSurfaces"     int (void* ctx, ORU_SURFACE_DEF* array, uint32_t 16)
 *   "Terminate"        void (void* ctx, OruSharer*, _ORU_TERMINATE_MSG*)
 *   "GetAssociateInfo" void (void* ctx, OruSharer*, _ORU_ASSOCIATE_MSG*)
 *   "OnAssociateRequest" int (void* ctx, OruSharer*, _ORU_ASSOCIATE_MSG*)
 *   "OnUpdateRefresh", "OnUpdateSuppress"
 *                      void (void* ctx, OruSharer*, _ORU_UPDATE_MSG*)
 *   "Activated"        int (void* ctx, OruSharer*)
 *   "Terminated"       void (void* ctx, OruSharer*): last act of the
 *                      receive thread; the owner may free the session
 *                      once it returned (not from inside the call)
 *   "GetSystemInfo"    int (OruSharer* session, ORU_SYSTEM_INFO*, int 0)
 *   "StartSystemHost"  int (void* ctx, const char* owner or NULL)
 *   "StopSystemHost"   int (void* ctx)
 *   "ChannelManagerStartChannelHost", "ChannelManagerStopChannelHost",
 *   "ChannelManagerOnChannelStateChange": handed to the channel manager as
 *                      "StartChannelHost", "StopChannelHost",
 *                      "OnChannelStateChange" (channel/channel_manager.h);
 *                      an unattended session without its own host
 *                      callbacks hands over the default channel-host
 *                      process (channel/channel_hosting.h)
 *   "OnNegotiate"      void (void* ctx, _ORU_NEGOTIATE_MSG*): fills the flags
 *                      and the type list */
typedef void OruSharerOnCloseFn(void* context, OruSharer* session, uint32_t status);
typedef int OruSharerEnumSurfacesFn(void* context, ORU_SURFACE_DEF* surfaces, uint32_t capacity);
typedef void OruSharerTerminateFn(void* context, OruSharer* session, _ORU_TERMINATE_MSG* msg);
typedef void OruSharerAssociateInfoFn(void* context, OruSharer* session, _ORU_ASSOCIATE_MSG* msg);
typedef int OruSharerAssociateRequestFn(void* context, OruSharer* session, _ORU_ASSOCIATE_MSG* msg);
typedef void OruSharerUpdateFn(void* context, OruSharer* session, _ORU_UPDATE_MSG* msg);
typedef int OruSharerActivatedFn(void* context, OruSharer* session);
typedef void OruSharerTerminatedFn(void* context, OruSharer* session);
typedef int OruSharerGetSystemInfoFn(OruSharer* session, ORU_SYSTEM_INFO* info, int zero);
typedef int OruSharerStartSystemHostFn(void* context, const char* owner);
typedef int OruSharerStopSystemHostFn(void* context);
typedef void OruSharerOnNegotiateFn(void* context, _ORU_NEGOTIATE_MSG* msg);

/* ---- The system host's client, filled in by the layer above ----
 *
 * The functions of service/system_host/client.h, with the client as an
 * opaque pointer. Install once at start-up, before a session attaches; the
 * table must outlive every session. Cancel may be NULL: when set, it wakes a
 * request in flight so that a stopping send thread returns at once (without
 * it a request ends at the client's own time limit). */
struct OruSharerSystemHostOps
{
    void* (*New)(OruSharer* session, int inProcess);
    int (*Connect)(void* client);
    int (*ConnectWithOwner)(void* client, const char* owner);
    void (*Free)(void* client);
    void (*Cancel)(void* client);
    int (*GetGraphicsUpdate)(void* client, OruNngMessage** out);
    int (*EnumSurfaces)(void* client, ORU_SURFACE_DEF* surfaces, uint32_t capacity);
    int (*IsCodecSupported)(void* client, uint32_t codecId);
    int (*GetCaptureSurfaceId)(void* client);
    int (*SetCodecDef)(void* client, const ORU_CODEC_DEF* definition);
    int (*SetSurfaceDimensions)(void* client, uint32_t height, uint32_t width);
    int (*GetSystemInfo)(void* client, ORU_SYSTEM_INFO* info);
    int (*SetCaptureSurfaceId)(void* client, uint32_t surfaceId);
    int (*SetSurfaceId)(void* client, uint32_t surfaceId);
    int (*SetCodecQualityMode)(void* client, uint32_t mode);
    int (*SetCodecId)(void* client, uint32_t codecId);
    int (*SetPerformanceFlags)(void* client, uint32_t flags);
    int (*ReadyForSurfaceUpdate)(void* client);
    void (*MouseEvent)(void* client, uint32_t flags, int32_t x, int32_t y);
    void (*ScrollEvent)(void* client, uint32_t flags, int32_t dx, int32_t dy);
    void (*KeyboardEvent)(void* client, uint32_t flags, uint32_t code);
    void (*UnicodeEvent)(void* client, uint32_t flags, const uint8_t* bytes);
    void (*ToggleEvent)(void* client, uint32_t flags, uint32_t state);
    void (*ActionEvent)(void* client, uint32_t flags, uint32_t action);
};
void OruSharer_SetSystemHostOps(const OruSharerSystemHostOps* ops);

/* ---- Creation and release (sharer.cpp) ---- */

/* A new session over the borrowed settings (never freed by it); NULL on
 * failure. */
ORU_MUST_CHECK OruSharer* OruSharer_New(OruSettings* settings);

/* Free hook, stop and join the threads (which frees the system-host
 * client), channel manager, TERMINATE with the status (not while write
 * disabled), 250 ms, transport, the rest. NULL does nothing. */
void OruSharer_Free(OruSharer* session);

void OruSharer_SetFreeCallback(OruSharer* session, void (*function)(void* context), void* context);

/* TRUE, or FALSE for an unknown name. Register before the threads start. */
ORU_MUST_CHECK BOOL OruSharer_RegisterCallback(OruSharer* session, const char* name,
                                               OruCallbackProc function, void* context);

/* Takes over the acceptor's chain and certificate: 1 and the state
 * Handshake; -1 when no transport can be made; -1015 when the chain cannot
 * be taken. The acceptor is freed in every case. */
ORU_MUST_CHECK int OruSharer_Accept(OruSharer* session, OruAcceptor* acceptor);

/* Frees a transport the session has, takes this one, enters Handshake: 1
 * (-1 for NULL arguments). */
ORU_MUST_CHECK int OruSharer_SetTransport(OruSharer* session, OruTransport* transport);

/* Names the viewer in the sharer's log ("the relay at 192.0.2.1"), for a
 * connection whose peer address alone would not say who it is. Without it
 * the log names the transport's peer address. Before the transport is
 * taken (OruSharer_Accept, OruSharer_SetTransport); ignored afterwards and
 * for NULL. The text is copied; it must hold nothing secret. */
void OruSharer_SetPeer(OruSharer* session, const char* peer);

ORU_MUST_CHECK int OruSharer_GetEventHandles(OruSharer* session, HANDLE* handles);

/* Reads and handles one frame: 1 when none is whole yet or the frame was
 * handled (0 from the read is passed on), the negative read result, or the
 * handler's failure. -1 at once once terminated. 0 without reading when
 * called by another thread than the receive thread while the session's
 * threads run.
 * ORU_SHARER_ACTIVATED when the frame made the session Active: the caller
 * driving the sequence touches the session no more, since the threads
 * started from "Activated" may already have ended it and its owner freed
 * it. */
#define ORU_SHARER_ACTIVATED 2
ORU_MUST_CHECK int OruSharer_CheckEventHandles(OruSharer* session);

/* How the owner that drives the connection sequence learns when the
 * sharer's own side works on a step: handling(context,
 * ORU_SHARER_STEP_BEGIN) is asked as a whole frame of the peer is about to
 * be handled (a prompt for the sharer's user, a system login or a password
 * check may follow): true lets it be handled, false ends
 * OruSharer_CheckEventHandles with -1, the frame unhandled;
 * handling(context, ORU_SHARER_STEP_END) follows once it was handled.
 * handling(context, ORU_SHARER_STEP_ACTIVE) tells, inside the frame's
 * handling, that the session has turned Active (its viewer's ACTIVATE),
 * before anything of the activation runs: the session is the owner's from
 * then on (its result is ignored). Waiting
 * for the peer's bytes, between frames or inside one, is not handling:
 * while the session waits for the rest of a frame, cancel (a manual-reset
 * event; NULL for none), once set, ends the wait and the call with -1
 * at once. NULLs clear both. Set and cleared on the
 * thread that calls OruSharer_CheckEventHandles, which keeps context and
 * cancel valid meanwhile; the session clears both itself as it activates
 * (OruSharer_Activate), before its own threads run. */
enum OruSharerStep
{
    ORU_SHARER_STEP_BEGIN,
    ORU_SHARER_STEP_END,
    ORU_SHARER_STEP_ACTIVE
};
typedef bool (*OruSharerHandlingFn)(void* context, OruSharerStep step);
void OruSharer_SetStepWatch(OruSharer* session, OruSharerHandlingFn handling, void* context,
                            HANDLE cancel);

/* The activation step without the state change: capture surface, channels,
 * "Activated", active. "Activated"'s result (1 without it). */
ORU_MUST_CHECK int OruSharer_Activate(OruSharer* session);

/* closing 1, the status, stop event set: 1. */
int OruSharer_Close(OruSharer* session, uint32_t status);

/* TERMINATE with the status; without a transport the send result, with one
 * 250 ms, disconnect and free, 0. Not while the threads run. */
int OruSharer_Disconnect(OruSharer* session);

/* Sends the final TERMINATE with the session's status now and writes
 * nothing after it: the send's result (-1 when writing was already over).
 * OruSharer_Free then releases the transport without a pause of its own, so
 * whoever frees many sessions can let their pauses run side by side. Not
 * while the threads run. */
int OruSharer_Terminate(OruSharer* session);

void OruSharer_SetStatus(OruSharer* session, uint32_t status);

/* ---- Accessors ---- */
int32_t OruSharer_GetState(OruSharer* session);
uint32_t OruSharer_GetStatus(OruSharer* session);
int32_t OruSharer_Closing(OruSharer* session);
BOOL OruSharer_IsActive(OruSharer* session);
BOOL OruSharer_IsTerminated(OruSharer* session);
/* Whether the session's own threads were started (it is Active and a close
 * or stop now ends them) or have ended; any thread. */
BOOL OruSharer_IsRunning(OruSharer* session);
BOOL OruSharer_IsAttached(OruSharer* session);
BOOL OruSharer_IsAssociated(OruSharer* session);
BOOL OruSharer_IsWriteDisabled(OruSharer* session);
/* Whether the viewer has closed its side of the connection, even with
 * frames of it still unread (a viewer that left while its session waited
 * on this side); FALSE without a connection. Not once the transport may
 * be freed (after OruSharer_Disconnect or Free). */
BOOL OruSharer_IsPeerGone(OruSharer* session);
/* Who ended a session, as its end line tells it: this side (its owner or
 * an error here closed it), the viewer (its TERMINATE, or its status
 * ending the sequence) or nobody (the connection was lost). *status gets
 * the status that goes with it (0: none). Final once "Terminated" was
 * called; any thread. NULL: lost, with no status. */
typedef enum
{
    ORU_SHARER_ENDED_HERE,
    ORU_SHARER_ENDED_BY_VIEWER,
    ORU_SHARER_ENDED_LOST
} OruSharerEndedBy;
OruSharerEndedBy OruSharer_EndedBy(OruSharer* session, uint32_t* status);
/* Whole frames of the peer handled so far (0 for NULL); any thread. */
uint64_t OruSharer_GetFramesHandled(OruSharer* session);
/* Writes the INFO line that sums up the connections that ended before
 * they authenticated, once a minute has passed since the first of them it
 * counted; nothing otherwise. Sessions call it as they end; an owner that
 * runs a loop calls it on each pass, so the last of them are told too. Any
 * thread. */
void OruSharer_JournalSummary(void);
/* A connection from peer (NULL or empty: an address not known) refused or
 * failed before a session took it over, so before it could authenticate:
 * counted in that summary, and the summary written when due. Any thread. */
void OruSharer_JournalRefused(const char* peer);
OruShared* OruSharer_GetShared(OruSharer* session);
OruSettings* OruSharer_GetSettings(OruSharer* session);
OruCapabilities* OruSharer_GetCapabilities(OruSharer* session);
OruAuth* OruSharer_GetAuth(OruSharer* session);
ORU_MUST_CHECK BOOL OruSharer_SetUsername(OruSharer* session, const char* username);
ORU_MUST_CHECK BOOL OruSharer_SetPassword(OruSharer* session, const char* password);
void OruSharer_SetUnattendedMode(OruSharer* session, BOOL unattended);
void OruSharer_SetChannelsStateOnOpen(OruSharer* session, int32_t state);
OruChannelInfo* OruSharer_GetChannelInfo(OruSharer* session);
uint32_t OruSharer_GetChannelState(OruSharer* session, const char* name);
OruChannelManager* OruSharer_GetChannelManager(OruSharer* session);
ORU_MUST_CHECK BOOL OruSharer_SetCertificateFile(OruSharer* session, const char* path);
ORU_MUST_CHECK BOOL OruSharer_SetPrivateKeyFile(OruSharer* session, const char* path);
uint16_t OruSharer_GetSelectedSurfaceId(OruSharer* session);

/* ---- Threads (sharer_threads.cpp) ---- */

/* Resets the stop event and starts the receive thread, which starts the
 * send thread: 1, or -1. Called from inside the ACTIVATE handler the start
 * is carried out as soon as that frame has been consumed. -1 without a
 * system-host client or channel manager. */
ORU_MUST_CHECK int OruSharer_Start(OruSharer* session);

/* Sets the stop event; with wait, waits up to 1000 ms for the receive
 * thread, then disconnects the transport and joins it; frees the
 * system-host client. Not from the session's own threads. */
void OruSharer_Stop(OruSharer* session, BOOL wait);

/* For a process about to end at once (its display went away): writes the
 * end line of every Active session of the process that has not written
 * its own, with why in place of who ended it ("the session with the
 * viewer from <who> ended after <n> s: <why>"); those sessions write no
 * second one. The number of lines written. Any thread. */
int OruSharer_JournalEndAll(const char* why);

/* Pausing stops the send thread before its next request until resumed.
 * Neither holds a lock when it returns. */
void OruSharer_PauseGraphicUpdates(OruSharer* session);
void OruSharer_ResumeGraphicUpdates(OruSharer* session);

/* ---- System host ---- */
ORU_MUST_CHECK int OruSharer_Attach(OruSharer* session);
ORU_MUST_CHECK int OruSharer_AttachToOwner(OruSharer* session, const char* owner);
/* Channel info and manager freed, "StopSystemHost" called: 1, or -1 when it
 * fails. The system-host client stays until OruSharer_Stop or Free. */
ORU_MUST_CHECK int OruSharer_Detach(OruSharer* session);
/* OruSharer_Detach of a session that never ran and will not (one that
 * failed on its way to Active), and its system-host client closed now
 * rather than when it is freed: the system host serves one client at a
 * time, so the next viewer attaches at once. 1, or -1 when the detach
 * fails. Not while another thread uses the session. */
ORU_MUST_CHECK int OruSharer_Release(OruSharer* session);

/* Forwarders to the system-host client; -1 (or 0 surfaces) without one. */
int OruSharer_EnumSurfaces(OruSharer* session, ORU_SURFACE_DEF* surfaces, uint32_t capacity);
int OruSharer_GetSystemInfo(OruSharer* session, ORU_SYSTEM_INFO* info);
int OruSharer_ReadyForSurfaceUpdate(OruSharer* session);
int OruSharer_GetCaptureSurfaceId(OruSharer* session);
int OruSharer_SetCaptureSurfaceId(OruSharer* session, uint16_t surfaceId);

/* ---- Surfaces and mouse, from the system host or the owner ---- */
int OruSharer_SetSurfaceId(OruSharer* session, uint16_t surfaceId);
int OruSharer_OnSurfaceChange(OruSharer* session, _ORU_SURFACE_MSG* surface);
int OruSharer_OnMousePosition(OruSharer* session, uint8_t flags, int16_t x, int16_t y);
int OruSharer_OnMouseCursor(OruSharer* session, ORU_MOUSE_CURSOR_DEF* cursor);
int OruSharer_OnMouseState(OruSharer* session, uint8_t state);
