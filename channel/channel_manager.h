/*
 * The channel manager: the channel side of one session. Each viewing and
 * each sharing session owns one. It implements the channel interface
 * (channel/channel.h) for the channels of that session, negotiates with the
 * peer which channels exist and which id each carries (CHANNEL messages),
 * routes incoming channel data to the channel whose id is the frame's type
 * byte, reports every channel state change, passes access-control changes
 * to the channels and lets the user interface send requests to the local
 * channel. The log tag is "OruChannel".
 *
 * Threads: the manager takes no lock. Creation, loading, negotiation,
 * activation, the start of kept-stopped channels, access-control events and
 * teardown run on one thread at a time (the session's set-up thread, then
 * its receive thread); a caller on another thread (an access grant made on
 * the user interface's thread) posts that work to the session's thread
 * rather than calling in. Channel-data routing runs on the receive thread;
 * channels call Write and Call from their own threads, from EVENT_START
 * until they have joined those threads, which they do before they call
 * Close; a channel that closes first is still safe: Close waits for the
 * calls in flight and refuses later ones with -1. The "Write" callback
 * serialises frames on the session's write lock. OruChannelManager_LocalSendIrp runs on the user
 * interface's thread, which stops calling in before the session terminates the manager. Channel
 * states are atomic, so OruChannelManager_GetChannelState may be asked from any thread. The rule of
 * each unlocked field is written beside it in channel_manager_private.h.
 *
 * Named callbacks (OruChannelManager_RegisterCallback), in table order;
 * each is called with its registered context first, outside any lock, and
 * must not free the manager:
 *   "Write"                OruWriteCallbackFn: one finished frame; > 0 sent
 *   "Open"                 OruChannelManagerChannelFn: a channel got its id
 *                          (both sides), or the local channel opened
 *   "Close"                OruChannelManagerChannelFn: Close of a channel
 *   "Start"                OruChannelManagerChannelFn: Start of a channel
 *   "Stop"                 OruChannelManagerChannelFn: a started channel is
 *                          stopped at teardown
 *   "StartChannelHost"     OruChannelManagerHostStartFn: an out-of-process
 *                          sharer starts its host; < 0 failure
 *   "StopChannelHost"      OruChannelManagerHostStopFn
 *   "OnChannelStateChange" OruChannelManagerStateFn: every state change of
 *                          an opened channel
 *
 * Negotiation state (OruChannelManager_GetState): 0 initial; 1 list
 * requested (viewer) or loaded and waiting for the list (sharer); 2 lists
 * exchanged; 3 channels opened, final: the session may activate.
 *
 * Results: 1 success, -1 failure, unless a function says otherwise.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "channel/channel.h"
#include "core/proto.h"
#include "core/shared_hooks.h"
#include "utils/callback.h"

typedef struct oru_channel_manager OruChannelManager;

/* Callback names. */
#define ORU_CHANNEL_MANAGER_CB_WRITE "Write"
#define ORU_CHANNEL_MANAGER_CB_OPEN "Open"
#define ORU_CHANNEL_MANAGER_CB_CLOSE "Close"
#define ORU_CHANNEL_MANAGER_CB_START "Start"
#define ORU_CHANNEL_MANAGER_CB_STOP "Stop"
#define ORU_CHANNEL_MANAGER_CB_START_CHANNEL_HOST "StartChannelHost"
#define ORU_CHANNEL_MANAGER_CB_STOP_CHANNEL_HOST "StopChannelHost"
#define ORU_CHANNEL_MANAGER_CB_ON_CHANNEL_STATE_CHANGE "OnChannelStateChange"

/* Callback signatures. The channel id is -1 for a channel without one;
 * results of the channel and state callbacks are ignored. */
typedef int OruChannelManagerChannelFn(void* context, const char* name, int32_t channelId,
                                       void* openContext);
typedef int OruChannelManagerHostStartFn(void* context);
typedef void OruChannelManagerHostStopFn(void* context);
typedef int OruChannelManagerStateFn(void* context, const char* name, uint32_t state);

/* Negotiation states. */
#define ORU_CHANNEL_MANAGER_STATE_INITIAL 0
#define ORU_CHANNEL_MANAGER_STATE_LISTING 1
#define ORU_CHANNEL_MANAGER_STATE_LISTED 2
#define ORU_CHANNEL_MANAGER_STATE_OPENED 3

/* Each table holds this many registrations and this many openings over the
 * manager's life; further ones are refused. */
#define ORU_CHANNEL_MANAGER_TABLE_SIZE 256

/* The largest channel id a frame's type byte can carry. */
#define ORU_CHANNEL_MANAGER_MAX_CHANNEL_ID 255

/* id-or-flags of a refused ChannelOpenRsp record, and the keep-stopped bit
 * of a ChannelListRsp record. */
#define ORU_CHANNEL_OPEN_REFUSED 0x80000001u
#define ORU_CHANNEL_LIST_KEEP_STOPPED 0x00000004u

/* ---- Creation and control ---- */

/* A new manager: NULL without an access-control object (which it borrows;
 * it must outlive the manager) or memory. owner (copied; NULL for none)
 * names the scope of an out-of-process sharer's local endpoints. */
ORU_MUST_CHECK OruChannelManager* OruChannelManager_NewForOwner(BOOL sharer, BOOL outOfProcess,
                                                                OruAccessControl* accessControl,
                                                                const char* owner);

/* OruChannelManager_NewForOwner without owner. */
ORU_MUST_CHECK OruChannelManager* OruChannelManager_New(BOOL sharer, BOOL outOfProcess,
                                                        OruAccessControl* accessControl);

/* Terminates the manager, then frees the proxies, the host name reference,
 * the owner name and the record. NULL does nothing. The session's threads
 * and the channels' workers must have stopped calling in. */
void OruChannelManager_Free(OruChannelManager* manager);

/* Stops and closes every channel of both tables, drops every registration
 * and releases the hosts. 1; a second call finds nothing to do; -1 for
 * NULL. */
int OruChannelManager_Terminate(OruChannelManager* manager);

/* The manager's interface table (the same pointer as the manager), which
 * the entry functions are given; NULL for NULL. */
ORU_CHANNEL_MANAGER* OruChannelManager_GetInterface(OruChannelManager* manager);

/* Sets one named callback; -1 for an unknown name or NULL manager. */
ORU_MUST_CHECK int OruChannelManager_RegisterCallback(OruChannelManager* manager, const char* name,
                                                      OruCallbackProc function, void* context);

/* 1 keeps the sharing side's channels stopped at activation (set before
 * OruChannelManager_Load). */
ORU_MUST_CHECK int OruChannelManager_SetChannelsStateOnOpen(OruChannelManager* manager,
                                                            uint32_t value);

/* Loads the channels and starts the manager: the viewer loads the client
 * entries; a sharer loads the server entries (through its channel host when
 * one is installed, see channel_manager_host.h), moves to state 1, and opens
 * and starts its local channel. -1 when the start step failed (channels
 * registered so far stay). */
ORU_MUST_CHECK int OruChannelManager_Load(OruChannelManager* manager);

/* Viewer: sends ChannelListReq naming every registered channel; the
 * "Write" result, and state 1 when it was above 0. A sharer answers 1. */
ORU_MUST_CHECK int OruChannelManager_Begin(OruChannelManager* manager);

/* Handles one received frame: channel data (kind 1) is routed by id,
 * CHANNEL messages drive the negotiation, anything else is ignored. -1
 * when a CHANNEL message cannot be read or the frame record's lengths do
 * not agree; the "Write" result for a ChannelOpenReq; 1 otherwise. */
ORU_MUST_CHECK int OruChannelManager_RecvMsg(OruChannelManager* manager,
                                             const ORU_MSG_FRAME* frame);

/* Starts (or, when kept stopped, marks Stopped) every opened channel that
 * has an id. -1 before state 3. */
ORU_MUST_CHECK int OruChannelManager_Activate(OruChannelManager* manager);

/* Starts the kept-stopped channels and tells the peer in one
 * ChannelStartReq; 0 when no channel was waiting, else the "Write" result. */
ORU_MUST_CHECK int OruChannelManager_StartStoppedChannels(OruChannelManager* manager);

/* Raises EVENT_ACCESS with the feature id on every opened channel of the
 * channel table that has an id. */
void OruChannelManager_OnAccessControlEnable(OruChannelManager* manager, uint16_t featureId);

/* Stored values; 0, FALSE or NULL for a NULL manager. */
uint32_t OruChannelManager_GetState(OruChannelManager* manager);
ORU_MUST_CHECK BOOL OruChannelManager_IsOutOfProcess(OruChannelManager* manager);
ORU_MUST_CHECK BOOL OruChannelManager_IsSharer(OruChannelManager* manager);
OruAccessControl* OruChannelManager_GetAccessControl(OruChannelManager* manager);
OruChannelHost* OruChannelManager_GetChannelHost(OruChannelManager* manager);

/* The state of the named channel of the channel table (values above 7 read
 * as 7); 7 when the manager is NULL, the name is not registered or the
 * channel was never opened. Any thread. */
uint32_t OruChannelManager_GetChannelState(OruChannelManager* manager, const char* name);

/* The open context of the named channel of the local table (the local
 * channel object), or for a proxy registration the local handle its proxy
 * holds; NULL when unknown or not open. */
void* OruChannelManager_GetLocalHandle(OruChannelManager* manager, const char* name);

/* Out-of-process sharer: restarts the channel-host process and tells it
 * the states the manager holds (through the installed host table, see
 * channel_manager_host.h). Other managers have no host process to restart:
 * nothing happens. */
void OruChannelManager_RestartChannelHost(OruChannelManager* manager);

/* The registration index of an init handle of a manager; -1 for NULL. */
ORU_MUST_CHECK int32_t OruChannelInitHandle_GetId(OruChannelInitHandle initHandle);

/* ---- Requests to the local channel ---- */

/* Prepares a request for OruChannelManager_LocalSendIrp: initialised,
 * flags 0, type kind, input = size bytes at data (borrowed), complete =
 * release. Add ORU_CHANNEL_IRP_FLAG_WAIT to flags to wait for it. */
void OruChannelManager_IrpInit(ORU_IO_REQUEST* irp, uint32_t kind, void* data, uint32_t size);

/* Hands a request to the named channel of the local table as EVENT_IRP:
 * the channel's answer (0 or 1 taken, -1 not taken); -1 when the manager or
 * request is NULL or the channel is unknown or not open. A request whose
 * flags carry ORU_CHANNEL_IRP_FLAG_WAIT gets a wait record (in its caller
 * field) through which OruChannelManager_LocalReturn learns the completion;
 * when the channel does not take it, the request is restored and
 * LocalReturn answers -1 at once. */
ORU_MUST_CHECK int OruChannelManager_LocalSendIrp(OruChannelManager* manager, const char* name,
                                                  ORU_IO_REQUEST* irp);

/* Waits up to timeoutMs (ORU_WAIT_INFINITE for no limit) for a request
 * sent with ORU_CHANNEL_IRP_FLAG_WAIT. On completion the channel's results
 * (status, output) are moved into the request, its own complete function
 * comes back, the wait record is released, and the result is 1 for a status
 * of 0 or more, -1 otherwise. When the wait ends without completion the
 * result is -1 and the request keeps its wait record: wait again, or give
 * it up with OruChannelManager_LocalRelease. */
ORU_MUST_CHECK int OruChannelManager_LocalReturn(OruChannelManager* manager, ORU_IO_REQUEST* irp,
                                                 uint32_t timeoutMs);

/* Gives up waiting for a request: releases the sender's share of its wait
 * record (the channel's completion releases the rest) and restores the
 * request's complete function. Nothing for a request without one. */
void OruChannelManager_LocalRelease(ORU_IO_REQUEST* irp);
