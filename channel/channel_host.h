/*
 * The channel host: it runs the sharing side's channel implementations
 * (local channel, clipboard, file transfer, remote execution, chat) for a
 * session's channel manager, in one of two modes chosen at creation.
 *
 * In process (a manager is given): the channels register straight with the
 * manager, whose interface the host hands to the entry functions, and the
 * host relays the manager's Open, Start and Close of a channel and lookups by
 * name to the user interface through four named callbacks ("Open", "Start",
 * "Close", "GetByName"). The user interface's object is made through the
 * platform entry "OruChannelHost" (core/platform.h), which registers those
 * callbacks and loads the server entries; without it the host loads them
 * itself (OruChannelHost_LoadServerEntries). The host is never started.
 *
 * Out of process (no manager; the channel-host process): the host implements
 * the channel interface itself, dials the manager's host control channel,
 * registers each channel there, dials the data connection of a channel's
 * proxy when the channel opens, forwards I/O requests as frames both ways and
 * carries out the control requests the proxies send (channel_host_msg.h).
 *
 * Threads: create, start, load, stop and free on one thread. Out of process
 * the control channel's worker runs every control request (and with it the
 * channels' open, close, start, stop, suspend, resume and access handling);
 * each data channel's worker runs its connection's frames; channels call
 * Call, IsEnabled and CanEnable from their own threads. Log tag
 * "OruChannelHost".
 *
 * Results: 1 success, -1 failure, unless a declaration says otherwise.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "channel/channel.h"
#include "channel/channel_manager.h"
#include "channel/nng_message.h"
#include "utils/attributes.h"
#include "utils/callback.h"

/* Callback names, in table order. */
#define ORU_CHANNEL_HOST_CB_OPEN "Open"
#define ORU_CHANNEL_HOST_CB_START "Start"
#define ORU_CHANNEL_HOST_CB_CLOSE "Close"
#define ORU_CHANNEL_HOST_CB_GET_BY_NAME "GetByName"

/* "Open" (context, channel name, 0, open context, open-handle output);
 * "Start" and "Close" (context, channel name, 0, open context); results are
 * ignored. "GetByName" (context, channel name): the user interface's object
 * of that channel, or NULL. */
typedef int OruChannelHostOpenFn(void* context, const char* name, uint32_t value, void* openContext,
                                 OruChannelOpenHandle* openHandle);
typedef int OruChannelHostChannelFn(void* context, const char* name, uint32_t value,
                                    void* openContext);
typedef void* OruChannelHostGetByNameFn(void* context, const char* name);

/* The most channel records and connection records over a host's life. */
#define ORU_CHANNEL_HOST_MAX_RECORDS 128

/* How long an access query (IsEnabled, CanEnable) waits for the proxy. */
#define ORU_CHANNEL_HOST_ACCESS_TIMEOUT_MS 5000u

/* In process with a manager, out of process (dialing controlUrl) without
 * one. NULL on failure, or without either argument. */
ORU_MUST_CHECK OruChannelHost* OruChannelHost_New(OruChannelManager* manager,
                                                  const char* controlUrl);

/* Stop, then releases everything. NULL does nothing. */
void OruChannelHost_Free(OruChannelHost* host);

/* Out of process: starts the dispatch thread, dials the control URL and
 * waits for the connection. -1 after "Failed to open control channel" or
 * "Failed to start control channel" (the host is then stopped). In process:
 * 1, nothing to start. */
ORU_MUST_CHECK int OruChannelHost_Start(OruChannelHost* host);

/* Sets the stop event, ends the dispatch thread, stops and frees the control
 * channel and every data channel. No callback of the host runs afterwards.
 * Not from a callback of the host. */
void OruChannelHost_Stop(OruChannelHost* host);

/* Out of process sends InitBegin with count first and returns its status
 * when negative; calls each entry function with the entry interface in
 * array order; out of process then sends InitFinish. 0, or InitBegin's
 * negative status. */
int OruChannelHost_LoadChannels(OruChannelHost* host, const OruChannelEntryFn* entries,
                                size_t count);

/* Loads the server entries (channel_entry.h) in the order local channel,
 * clipboard, file transfer, remote execution, chat; missing ones are left
 * out. */
int OruChannelHost_LoadServerEntries(OruChannelHost* host);

/* Sets one callback ("Open", "Start", "Close", "GetByName"); -1 for another
 * name. Before the first channel opens. */
ORU_MUST_CHECK int OruChannelHost_RegisterCallback(OruChannelHost* host, const char* name,
                                                   OruCallbackProc function, void* context);

/* The relays of the manager (in process) and of the control requests (out of
 * process): call the callback when registered; 1 otherwise. */
int OruChannelHost_OpenChannel(OruChannelHost* host, const char* name, void* openContext,
                               uint32_t value, OruChannelOpenHandle* openHandle);
int OruChannelHost_StartChannel(OruChannelHost* host, const char* name, void* openContext);
int OruChannelHost_CloseChannel(OruChannelHost* host, const char* name, void* openContext);

/* "GetByName": the user interface's object of the channel, NULL when no
 * callback is registered or it has none. */
void* OruChannelHost_GetChannelByName(OruChannelHost* host, const char* name);

/* The interface handed to entry functions: the manager's in process, the
 * host's own out of process. */
ORU_CHANNEL_MANAGER* OruChannelHost_GetInterface(OruChannelHost* host);

/* TRUE out of process. */
BOOL OruChannelHost_IsOutOfProcess(OruChannelHost* host);

/* Out of process: TRUE while the control channel has its peer. A host
 * process ends when it loses it. */
BOOL OruChannelHost_IsControlConnected(OruChannelHost* host);

/* The control channel's manual-reset event set when the host loses its
 * control connection (out of process), NULL otherwise. Owned by the host. */
HANDLE OruChannelHost_GetDisconnectEvent(OruChannelHost* host);

/* Control requests from the manager (the control channel's
 * "NngChannelOnRequest"); the reply message. Public for tests. */
OruNngMessage* OruChannelHost_HandleControlRequest(OruNngMessage* request, void* context);

/* The user interface's object made by the platform entry "OruChannelHost"
 * starts with this head: a word it keeps for itself, then the function that
 * frees the object. */
struct OruChannelHostPlatformHead
{
    void* reserved;
    void (*Free)(void* object);
};

/* Frees such an object through its own free function; NULL does nothing. */
void OruChannelHost_FreePlatformObject(void* object);

/* ---- The channel-host proxy table ----
 * What a process that shows the session's channel windows offers the
 * channel-host control server (service layer): terminate, show the file
 * transfers, send a file, show the chat window. The two leading slots are
 * reserved for the owner and never called from here. Its functions are
 * called from the control server's worker thread. */
typedef struct oru_channel_host_proxy OruChannelHostProxy;
struct oru_channel_host_proxy
{
    void (*Reserved1)(OruChannelHostProxy* proxy);
    void (*Reserved2)(OruChannelHostProxy* proxy);
    void (*Terminate)(OruChannelHostProxy* proxy);
    void (*ShowFileTransfers)(OruChannelHostProxy* proxy);
    void (*SendFile)(OruChannelHostProxy* proxy);
    void (*ShowChatWindow)(OruChannelHostProxy* proxy);
    void* context; /* the owner's */
};

/* Call the third to sixth function of the table when set; nothing for a NULL
 * table or slot. */
void OruChannelHostProxy_Terminate(OruChannelHostProxy* proxy);
void OruChannelHostProxy_ShowFileTransfers(OruChannelHostProxy* proxy);
void OruChannelHostProxy_SendFile(OruChannelHostProxy* proxy);
void OruChannelHostProxy_ShowChatWindow(OruChannelHostProxy* proxy);
