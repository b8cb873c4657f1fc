/*
 * The clipboard channel "OruClipboard": keeps the clipboards of the two
 * machines of a session in step. It encodes, decodes and traces its twelve
 * messages, runs the capability and control handshake, queues received
 * requests and hands each decoded message to a handler slot of its record.
 * The platform object that owns the system clipboard fills the handler
 * slots of the format messages and keeps a virtual clipboard
 * (channel/virtual_clipboard.h) for format names and conversions. The
 * client entry runs on the viewing side, the server entry on the sharing
 * side (in the channel host when sharing runs out of process). The log tag
 * is "OruClipboard".
 *
 * Threads: EVENT_IRP arrives on the session's receive thread (or the
 * channel host's connection thread) and only queues a copy; requests are
 * processed one at a time on one thread, either the channel's own worker
 * (Start) or the platform's pump (GetEventHandle, CheckEventHandle), so the
 * handlers never run concurrently. Sends may happen on any thread. The
 * record's fields are written before the channel starts or by the
 * processing thread only, except enabled, which EVENT_ACCESS sets.
 *
 * Results: send slots and handler slots give more than 0 for success and
 * -1 for failure (a send gives the interface's Call result); CheckEventHandle
 * gives 0 when it took the stop request and 1 otherwise; the codec functions
 * 1 or -1.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include <winpr/wtypes.h>

#include "channel/channel.h"
#include "core/io_request.h"
#include "core/proto_primitives.h"
#include "utils/attributes.h"
#include "utils/stream.h"

/* Message types. */
#define ORU_CLIPBOARD_CAPABILITIES_REQ 1
#define ORU_CLIPBOARD_CAPABILITIES_RSP 2
#define ORU_CLIPBOARD_CONTROL_REQ 3
#define ORU_CLIPBOARD_CONTROL_RSP 4
#define ORU_CLIPBOARD_SUSPEND_REQ 5
#define ORU_CLIPBOARD_SUSPEND_RSP 6
#define ORU_CLIPBOARD_RESUME_REQ 7
#define ORU_CLIPBOARD_RESUME_RSP 8
#define ORU_CLIPBOARD_FORMAT_LIST_REQ 9
#define ORU_CLIPBOARD_FORMAT_LIST_RSP 10
#define ORU_CLIPBOARD_FORMAT_DATA_REQ 11
#define ORU_CLIPBOARD_FORMAT_DATA_RSP 12

/* ClipboardFormatDataRsp: the requested format is not available. */
#define ORU_CLIPBOARD_FLAG_NOT_AVAILABLE 0x80

/* Room of a decoded format list and of a mapping list; a list holds at most
 * 255 entries on the wire. */
#define ORU_CLIPBOARD_MAX_FORMATS 256
#define ORU_CLIPBOARD_MAX_WIRE_FORMATS 255

/* The access-control feature of the clipboard. */
#define ORU_CLIPBOARD_FEATURE_ID 3

/* Request kind of the worker's stop request. */
#define ORU_CLIPBOARD_STOP_REQUEST 0

typedef struct _ORU_CLIPBOARD_FORMAT
{
    uint32_t formatId;
    ORU_STRING256 formatName;
} ORU_CLIPBOARD_FORMAT;

/* The decoded form of a message. value is the capabilities, controlState or
 * sequenceId of the type. On receipt formatData belongs to the dispatcher,
 * which frees it after the handler returns unless the handler took it over
 * by clearing formatData and formatSize. */
typedef struct _ORU_CLIPBOARD_MSG
{
    uint8_t type;
    uint8_t flags;
    uint16_t value;
    uint16_t formatCount; /* type 9 */
    ORU_CLIPBOARD_FORMAT formats[ORU_CLIPBOARD_MAX_FORMATS];
    uint32_t formatId;   /* types 11 and 12 */
    uint32_t formatSize; /* type 12 */
    uint8_t* formatData; /* type 12 */
} ORU_CLIPBOARD_MSG;

typedef struct _ORU_CLIPBOARD_FORMAT_MAPPING
{
    uint32_t localId;
    uint32_t remoteId;
    ORU_STRING256 name;
} ORU_CLIPBOARD_FORMAT_MAPPING;

typedef struct _ORU_CLIPBOARD_FORMAT_MAPPINGS
{
    uint16_t count;
    ORU_CLIPBOARD_FORMAT_MAPPING mappings[ORU_CLIPBOARD_MAX_FORMATS];
} ORU_CLIPBOARD_FORMAT_MAPPINGS;

typedef struct oru_clipboard_channel OruClipboardChannel;

typedef int (*OruClipboardOpFn)(OruClipboardChannel* channel);
typedef HANDLE (*OruClipboardGetEventFn)(OruClipboardChannel* channel);
typedef void (*OruClipboardChannelEventFn)(OruClipboardChannel* channel, int event);
typedef int (*OruClipboardMsgFn)(OruClipboardChannel* channel, ORU_CLIPBOARD_MSG* msg);
typedef uint32_t (*OruClipboardGetControlStateFn)(OruClipboardChannel* channel);
typedef int (*OruClipboardSetControlStateFn)(OruClipboardChannel* channel, uint32_t state);
typedef void (*OruClipboardAccessEnabledFn)(OruClipboardChannel* channel);

struct oru_clipboard_channel
{
    void* context; /* the platform's object; NULL until it sets it */
    BOOL server;
    OruClipboardOpFn Start;
    OruClipboardOpFn Stop;
    OruClipboardGetEventFn GetEventHandle;
    OruClipboardOpFn CheckEventHandle;
    /* Optional: EVENT_START, EVENT_STOP, EVENT_SUSPEND, EVENT_RESUME. */
    OruClipboardChannelEventFn OnChannelEvent;
    OruClipboardMsgFn SendCapabilitiesReq;
    OruClipboardMsgFn OnCapabilitiesReq;
    OruClipboardMsgFn SendCapabilitiesRsp;
    OruClipboardMsgFn OnCapabilitiesRsp;
    OruClipboardMsgFn SendControlReq;
    OruClipboardMsgFn OnControlReq;
    OruClipboardMsgFn SendControlRsp;
    OruClipboardMsgFn OnControlRsp;
    OruClipboardMsgFn SendSuspendReq;
    OruClipboardMsgFn OnSuspendReq;
    OruClipboardMsgFn SendSuspendRsp;
    OruClipboardMsgFn OnSuspendRsp;
    OruClipboardMsgFn SendResumeReq;
    OruClipboardMsgFn OnResumeReq;
    OruClipboardMsgFn SendResumeRsp;
    OruClipboardMsgFn OnResumeRsp;
    OruClipboardMsgFn SendFormatListReq;
    OruClipboardMsgFn OnFormatListReq;
    OruClipboardMsgFn SendFormatListRsp;
    OruClipboardMsgFn OnFormatListRsp;
    OruClipboardMsgFn SendFormatDataReq;
    OruClipboardMsgFn OnFormatDataReq;
    OruClipboardMsgFn SendFormatDataRsp;
    OruClipboardMsgFn OnFormatDataRsp;
    OruClipboardGetControlStateFn GetControlState;
    OruClipboardSetControlStateFn SetControlState;
    OruClipboardAccessEnabledFn OnAccessEnabled; /* optional */
    OruChannelInitHandle initHandle;
    OruChannelOpenHandle openHandle;
    ORU_CHANNEL_MANAGER* channelInterface;
    uint8_t isServer; /* decides the roles of the default handlers */
    std::atomic<uint8_t> enabled;
    std::thread worker;
    OruIoQueue* queue;
    HANDLE stopEvent; /* manual reset; ends the worker when the stop cannot be queued */
    uint32_t controlState;
};

/* ---- Entry and event functions ---- */

/* Init with "OruClipboard", flags 0x60000 (client) or 0x70000 (server) and
 * the side's init event function; Init's result. */
ORU_MUST_CHECK int OruClipboardClient_ChannelEntry(ORU_CHANNEL_MANAGER* channelInterface);
ORU_MUST_CHECK int OruClipboardServer_ChannelEntry(ORU_CHANNEL_MANAGER* channelInterface);

ORU_MUST_CHECK int OruClipboardClient_InitEvent(ORU_CHANNEL_MANAGER* channelInterface,
                                                void* context, OruChannelInitHandle initHandle,
                                                int event, void* arg1, void* arg2);
ORU_MUST_CHECK int OruClipboardServer_InitEvent(ORU_CHANNEL_MANAGER* channelInterface,
                                                void* context, OruChannelInitHandle initHandle,
                                                int event, void* arg1, void* arg2);
ORU_MUST_CHECK int OruClipboardChannel_OpenEvent(void* context, OruChannelOpenHandle openHandle,
                                                 int event, void* arg1, void* arg2);

/* ---- The record ---- */

/* A zeroed record with every operation, send and default handler slot
 * filled, an empty request queue and controlState 1; NULL on failure. */
ORU_MUST_CHECK OruClipboardChannel* OruClipboardChannel_New(void);

/* Stops a running worker, frees the queue (with what it still holds) and
 * the record. NULL does nothing. */
void OruClipboardChannel_Free(OruClipboardChannel* channel);

/* Starts the channel's own worker "OruClipboard"; 1, also when the thread
 * cannot be created (logged). */
int OruClipboardChannel_Start(OruClipboardChannel* channel);

/* The worker "OruClipboard": processes queued requests as they come until
 * it takes the stop request or the stop event is set. */
void OruClipboardChannel_ThreadProc(OruClipboardChannel* channel);

/* Queues the stop request and, when a worker runs, waits for it without
 * limit and forgets it; 1. Not from the worker itself. */
int OruClipboardChannel_Stop(OruClipboardChannel* channel);

/* The queue's has-data event; NULL without queue. */
HANDLE OruClipboardChannel_GetEventHandle(OruClipboardChannel* channel);

/* Processes at most one queued request: a received message is decoded and
 * dispatched, and the request completed with 1 when the handler gave more
 * than 0, else -1. 0 for the stop request, 1 otherwise (also when empty). */
ORU_MUST_CHECK int OruClipboardChannel_CheckEventHandle(OruClipboardChannel* channel);

uint32_t OruClipboardChannel_GetControlState(OruClipboardChannel* channel);
int OruClipboardChannel_SetControlState(OruClipboardChannel* channel, uint32_t state);

/* Decodes one received payload and hands it to the handler slot of its
 * type (the gate of the access feature first); the handler's result, 1
 * for an unknown type, -1 when it cannot be decoded or is refused. */
ORU_MUST_CHECK int OruClipboardChannel_RecvMsg(OruClipboardChannel* channel, const uint8_t* data,
                                               size_t size);

/* Encodes the message and sends it through the interface's Call with the
 * open handle and timeout -1; Call's result, -1 when it cannot be encoded
 * or the channel is not open. */
ORU_MUST_CHECK int OruClipboardChannel_SendMsg(OruClipboardChannel* channel,
                                               ORU_CLIPBOARD_MSG* msg);

/* The send slots of the format messages: trace, then SendMsg. */
ORU_MUST_CHECK int OruClipboardChannel_SendFormatListReq(OruClipboardChannel* channel,
                                                         ORU_CLIPBOARD_MSG* msg);
ORU_MUST_CHECK int OruClipboardChannel_SendFormatListRsp(OruClipboardChannel* channel,
                                                         ORU_CLIPBOARD_MSG* msg);
ORU_MUST_CHECK int OruClipboardChannel_SendFormatDataReq(OruClipboardChannel* channel,
                                                         ORU_CLIPBOARD_MSG* msg);
ORU_MUST_CHECK int OruClipboardChannel_SendFormatDataRsp(OruClipboardChannel* channel,
                                                         ORU_CLIPBOARD_MSG* msg);

/* ---- Codec and trace ---- */

/* Writes the message at the stream's position, growing the stream. A format
 * list of 256 or more entries is written as its first 255, and the
 * message's count becomes 255. 1, or -1 when the stream cannot grow. */
ORU_MUST_CHECK int OruProto_WriteClipboardMsg(OruStream* stream, ORU_CLIPBOARD_MSG* msg);

/* Reads one message; format data goes into a new buffer that the caller
 * frees (free()). A type of 0 or above 12 reads nothing more and gives 1.
 * -1 on any shortfall or failed allocation (nothing left allocated). */
ORU_MUST_CHECK int OruProto_ReadClipboardMsg(OruStream* stream, ORU_CLIPBOARD_MSG* msg);

/* Logs the message at DEBUG under "OruClipboard", ">>" for a sent and "<<"
 * for a received one; format data is dumped at TRACE. 1. */
int OruProto_TraceClipboardMsg(const ORU_CLIPBOARD_MSG* msg, BOOL received);

/* ---- Format names and mappings ---- */

/* "CF_RAW" .. "CF_DIBV5" for 0..17; NULL above. */
const char* OruClipboard_GetStandardFormatName(uint32_t id);

/* 1 when name is exactly one of the 18 standard names, else 0. */
int OruClipboard_IsStandardFormatName(const char* name);

/* The first of the list's entries whose local id, remote id or name
 * (exact) matches; NULL when none does. */
ORU_CLIPBOARD_FORMAT_MAPPING*
OruClipboard_GetFormatMappingByLocalId(ORU_CLIPBOARD_FORMAT_MAPPINGS* mappings, uint32_t id);
ORU_CLIPBOARD_FORMAT_MAPPING*
OruClipboard_GetFormatMappingByRemoteId(ORU_CLIPBOARD_FORMAT_MAPPINGS* mappings, uint32_t id);
ORU_CLIPBOARD_FORMAT_MAPPING*
OruClipboard_GetFormatMappingByName(ORU_CLIPBOARD_FORMAT_MAPPINGS* mappings, const char* name);

/* Copies text (at most 255 bytes, NUL-terminated) into a string record;
 * FALSE when text is NULL or longer than 255 bytes. */
ORU_MUST_CHECK BOOL OruClipboard_SetString256(ORU_STRING256* string, const char* text);
