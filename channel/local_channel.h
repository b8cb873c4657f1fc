/*
 * The local channel "OruLocal": the one channel of a sharing session that
 * never talks to the peer. It carries requests between the sharing side's
 * user interface and the place where the channels run: show the
 * file-transfer window, the send-file dialog or the chat window, and ask
 * the local user whether a remote access request is granted. It lives in
 * the channel manager's local table, is opened and started by the sharing
 * side itself at load, and is reached with OruChannelManager_LocalSendIrp
 * and OruChannelManager_GetLocalHandle. The log tag is "OruLocal".
 *
 * Two variants: the server variant (flags 0xF0000) has a worker thread
 * "OruLocal" (the shared worker loop of utils/thread_loop.h) that takes
 * requests from a queue and calls the user interface's hooks; the client
 * variant (0xE0000) is a passive copy without worker, used in the
 * application's process when the channels run in a channel-host process, so
 * that access answers reach the application's access-control object.
 *
 * Threads: EVENT_IRP arrives on the sender's thread and only queues a copy
 * (the queue has its own lock). The hooks run on the worker, one request at
 * a time in queue order, and must move their work to the user interface's
 * own thread. OruLocalChannel_LocalEvent runs on the thread that called
 * Call. The user interface sets the hooks and user context when the channel
 * opens, before it sends requests; the access-control object may be stored
 * before each request from any thread.
 *
 * Results: OruLocalChannel_CheckEventHandle gives 0 when it took the stop
 * request and 1 otherwise; OruLocalChannel_SendAccessResponse the
 * interface's Call result; the others 1 or -1.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "channel/channel.h"
#include "core/access_control.h"
#include "core/io_request.h"

typedef struct oru_local_channel OruLocalChannel;

typedef int (*OruLocalChannelOpFn)(OruLocalChannel* channel);
typedef HANDLE (*OruLocalChannelGetEventFn)(OruLocalChannel* channel);
typedef void (*OruLocalChannelStateFn)(OruLocalChannel* channel, int event);
typedef int (*OruLocalChannelSendAccessFn)(OruLocalChannel* channel, uint16_t accessId,
                                           uint16_t value);
typedef void (*OruLocalChannelAccessRequestFn)(OruLocalChannel* channel, uint16_t accessId,
                                               uint16_t timeout);
typedef void (*OruLocalChannelShowFn)(OruLocalChannel* channel);

struct oru_local_channel
{
    void* userContext; /* the user interface's; the channel passes it to nothing */
    OruLocalChannelOpFn Start;
    OruLocalChannelOpFn Stop;
    OruLocalChannelGetEventFn GetEventHandle;
    OruLocalChannelOpFn CheckEventHandle;
    OruLocalChannelStateFn OnStateChange; /* optional: EVENT_START, _STOP, _SUSPEND, _RESUME */
    OruLocalChannelSendAccessFn SendAccessResponse;
    OruLocalChannelAccessRequestFn OnAccessRequest; /* optional: skipped when unset */
    OruLocalChannelShowFn ShowFileTransfers;        /* optional */
    OruLocalChannelShowFn ShowSendFile;             /* optional */
    OruLocalChannelShowFn ShowChatWindow;           /* optional */
    std::atomic<OruAccessControl*> accessControl;
    OruChannelInitHandle initHandle;
    OruChannelOpenHandle openHandle;
    ORU_CHANNEL_MANAGER* channelInterface;
    uint8_t server;
    std::thread worker;
    OruIoQueue* queue;
    HANDLE stopEvent; /* manual reset; ends the worker at once (stop request not queued) */
};

/* Request kinds of the local channel (see channel.h). */
#define ORU_LOCAL_STOP_REQUEST 0 /* the worker's stop request (flags 4) */

/* The entry functions: Init of the interface with no context, no output,
 * "OruLocal", 0xE0000 / 0xF0000 and the variant's init event function;
 * Init's result. */
ORU_MUST_CHECK int OruLocalClient_ChannelEntry(ORU_CHANNEL_MANAGER* channelInterface);
ORU_MUST_CHECK int OruLocalServer_ChannelEntry(ORU_CHANNEL_MANAGER* channelInterface);

/* The init event handling of both variants; server chooses the variant of
 * a record made at EVENT_OPEN and its open event function. The variants'
 * init event functions below call it. */
ORU_MUST_CHECK int OruLocalChannel_InitEvent(BOOL server, ORU_CHANNEL_MANAGER* channelInterface,
                                             void* context, OruChannelInitHandle initHandle,
                                             int event, void* arg1, void* arg2);
ORU_MUST_CHECK int OruLocalServer_InitEvent(ORU_CHANNEL_MANAGER* channelInterface, void* context,
                                            OruChannelInitHandle initHandle, int event, void* arg1,
                                            void* arg2);
ORU_MUST_CHECK int OruLocalClient_InitEvent(ORU_CHANNEL_MANAGER* channelInterface, void* context,
                                            OruChannelInitHandle initHandle, int event, void* arg1,
                                            void* arg2);
ORU_MUST_CHECK int OruLocalServer_OpenEvent(void* context, OruChannelOpenHandle openHandle,
                                            int event, void* arg1, void* arg2);
ORU_MUST_CHECK int OruLocalClient_OpenEvent(void* context, OruChannelOpenHandle openHandle,
                                            int event, void* arg1, void* arg2);

/* A record with its operations, an empty request queue and the worker's
 * stop event; NULL when one cannot be allocated. */
ORU_MUST_CHECK OruLocalChannel* OruLocalChannel_New(void);

/* Stops a running worker, then frees the queue (and requests still in it)
 * and the record. NULL does nothing. */
void OruLocalChannel_Free(OruLocalChannel* channel);

/* Starts the worker thread (once; a running worker is kept). 1, or -1 when
 * the thread cannot be started or the channel has no queue. */
ORU_MUST_CHECK int OruLocalChannel_Start(OruLocalChannel* channel);

/* Queues the stop request behind the pending ones (or, when it cannot be
 * queued, sets the stop event), waits for the worker without limit and
 * forgets it; 1 (also when no worker runs). Not from the worker itself. */
int OruLocalChannel_Stop(OruLocalChannel* channel);

/* The queue's has-data event; NULL without queue. */
HANDLE OruLocalChannel_GetEventHandle(OruLocalChannel* channel);

/* Handles at most one queued request (OnAccessRequest or a Show hook) and
 * completes it with 1 (an AccessRequestReq shorter than 4 bytes with -1).
 * 0 when it was the stop request, else 1. */
ORU_MUST_CHECK int OruLocalChannel_CheckEventHandle(OruLocalChannel* channel);

/* Sends an AccessRequestRsp {id, value} through the interface's Call with
 * the channel's open handle and call value -1; Call's result (-1 when the
 * channel is not open). */
ORU_MUST_CHECK int OruLocalChannel_SendAccessResponse(OruLocalChannel* channel, uint16_t accessId,
                                                      uint16_t value);

/* Handles a request passed with EVENT_LOCAL: an AccessRequestRsp of 4
 * bytes gives OruAccessControl_SendResponse(access control, id, value);
 * any other type logs debug "Unhandled local irp type: %d". 1. */
int OruLocalChannel_LocalEvent(OruLocalChannel* channel, ORU_IO_REQUEST* irp);

/* The user interface's object of the named channel, looked up through the
 * interface's channel host; NULL when there is none. */
void* OruLocalChannel_GetChannelByName(OruLocalChannel* channel, const char* name);

OruAccessControl* OruLocalChannel_GetAccessControl(OruLocalChannel* channel);
void OruLocalChannel_SetAccessControl(OruLocalChannel* channel, OruAccessControl* accessControl);

/* The service layer's handle of a local channel (borrowed, never freed). */
namespace quor::local
{

class LocalChannel
{
public:
    explicit LocalChannel(OruLocalChannel* channel) : channel_(channel) {}
    OruLocalChannel* get() const { return channel_; }
    /* The access-control object, or none (NULL). */
    OruAccessControl* get_access_control() const
    {
        return OruLocalChannel_GetAccessControl(channel_);
    }
    void set_access_control(OruAccessControl* accessControl)
    {
        OruLocalChannel_SetAccessControl(channel_, accessControl);
    }

private:
    OruLocalChannel* channel_;
};

} // namespace quor::local
