/*
 * The channel interface: the one table of functions through which every
 * channel implementation (clipboard, file transfer, remote execution, chat,
 * the local channel and the test channel) registers, opens, starts, sends
 * and closes, and the two event functions through which it is told what to
 * do. Three components implement the table: the session's channel manager,
 * the channel host that runs channels in a separate process, and the channel
 * proxy that stands in for such a channel inside the session. This header
 * fixes what they share: the table slot by slot, the registration flags, the
 * channel events, the request kinds, the channel states and their names, the
 * entry-function convention and the header of the frames exchanged between a
 * channel proxy and a channel host.
 *
 * Threads: the slots take no lock of their own. Registration, opening and
 * state changes happen on the threads that raise the events (the session's
 * receive thread, the thread that loads or frees the manager); Write and
 * Call run on any channel thread, and the implementer serialises frames.
 * The naming and frame functions below are pure and may run anywhere.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "core/io_request.h"
#include "utils/stream.h"

typedef struct _ORU_CHANNEL_MANAGER ORU_CHANNEL_MANAGER;

/* The in-process channel host (defined by the channel host's module). */
typedef struct oru_channel_host OruChannelHost;

/* Handles handed out by the table's implementer. Each implementer keeps its
 * own records behind them; a channel only stores and passes them back. They
 * stay valid until the registration is dropped. */
typedef struct oru_channel_init_handle* OruChannelInitHandle;
typedef struct oru_channel_open_handle* OruChannelOpenHandle;

/* Channel names are at most this many characters (plus a NUL). */
#define ORU_CHANNEL_NAME_MAX 63
#define ORU_CHANNEL_NAME_SIZE 64

/* Channel names of the system. */
#define ORU_CHANNEL_NAME_CLIPBOARD "OruClipboard"
#define ORU_CHANNEL_NAME_FILE_TRANSFER "OruFileTransfer"
#define ORU_CHANNEL_NAME_EXEC "OruExec"
#define ORU_CHANNEL_NAME_CHAT "OruChat"
#define ORU_CHANNEL_NAME_LOCAL "OruLocal"
#define ORU_CHANNEL_NAME_DUMMY "OruDummy"

/* Registration flags given to Init. */
#define ORU_CHANNEL_FLAG_PEER_MAY_CLOSE 0x00000001u /* a CloseReq naming it closes it */
#define ORU_CHANNEL_FLAG_CARRIED 0x00010000u        /* kept with the registration only */
#define ORU_CHANNEL_FLAG_READABLE 0x00020000u       /* Read answers 1 */
#define ORU_CHANNEL_FLAG_IRP 0x00040000u            /* data arrives as EVENT_IRP Recv requests */
#define ORU_CHANNEL_FLAG_LOCAL 0x00080000u          /* local table, never listed to the peer */
#define ORU_CHANNEL_FLAG_PROXY 0x00100000u          /* registered by a channel proxy */

/* Flags of the system's entry functions. */
#define ORU_CHANNEL_FLAGS_CLIENT_STANDARD 0x00060000u /* clipboard, file transfer, exec */
#define ORU_CHANNEL_FLAGS_SERVER_STANDARD 0x00070000u
#define ORU_CHANNEL_FLAGS_LOCAL_CLIENT 0x000E0000u
#define ORU_CHANNEL_FLAGS_LOCAL_SERVER 0x000F0000u

/* Channel events: the event argument of both event functions. */
enum OruChannelEvent : int
{
    EVENT_IRP = 0,        /* open fn: arg1 the ORU_IO_REQUEST* (copy what you keep) */
    EVENT_REGISTER = 1,   /* init fn: end of Init */
    EVENT_UNREGISTER = 2, /* init fn: the registration is dropped at teardown */
    EVENT_OPEN = 3,       /* init fn: open yourself now */
    EVENT_CLOSE = 4,      /* init fn: arg1 open context, arg2 open handle; close and free */
    EVENT_START = 5,      /* open fn */
    EVENT_STOP = 6,       /* open fn */
    EVENT_DATA = 8,       /* open fn: arg1 the bytes, arg2 their length (value) */
    EVENT_SUSPEND = 9,    /* open fn (init fn when not started) */
    EVENT_RESUME = 10,    /* open fn (init fn when not started) */
    EVENT_ACCESS = 11,    /* open fn when started, else init fn: arg1 feature id (value) */
    EVENT_LOCAL = 12,     /* open fn: arg1 the ORU_IO_REQUEST* handed to Call */
};

/* The init event function: (table, channel context, init handle, event,
 * argument 1, argument 2). The open event function: (open context, open
 * handle, event, argument 1, argument 2). For EVENT_IRP a channel answers
 * -1 when it could not take the request, 0 or 1 when it took it; other
 * events return 1 by convention. Arguments that carry numbers hold them as
 * pointer-sized values (OruChannelEvent_Value, OruChannelEvent_Arg). */
typedef int (*OruChannelInitEventFn)(ORU_CHANNEL_MANAGER* table, void* context,
                                     OruChannelInitHandle initHandle, int event, void* arg1,
                                     void* arg2);
typedef int (*OruChannelOpenEventFn)(void* context, OruChannelOpenHandle openHandle, int event,
                                     void* arg1, void* arg2);

inline void* OruChannelEvent_Arg(uintptr_t value) { return reinterpret_cast<void*>(value); }

inline uintptr_t OruChannelEvent_Value(void* arg) { return reinterpret_cast<uintptr_t>(arg); }

/* The interface table. It is the first member of the object that
 * implements it, so the table pointer is also that object's handle. Every
 * slot answers -1 for a missing handle or table instead of acting.
 *   Init      (table, context, init-handle output or NULL, name, flags,
 *             init event fn): registers a channel; 1, or -1 for a missing
 *             name or function or a name over 63 characters (the event
 *             function is then not called). Raises EVENT_REGISTER.
 *   Uninit    (init handle): drops the registration; 1 (also when dropped
 *             already). A dropped registration is never reused.
 *   Open      (init handle, context, open-handle output, open event fn):
 *             opens a registered channel; 1.
 *   Start     (open handle): marks the channel Started; 1.
 *   Close     (open handle): marks it Final and clears the opening, after
 *             which no data is routed to it; 1. Calls that the channel's
 *             own threads are making on the handle (Write, Call, Read,
 *             IsEnabled, CanEnable) finish first; once Close has begun,
 *             such calls answer -1 and do nothing. So Close must not be
 *             called from inside one of them on the same handle.
 *   Read      (open handle): 1 when registered with ORU_CHANNEL_FLAG_READABLE,
 *             else -1; no data moves.
 *   Write     (open handle, bytes, length): sends one frame of channel data;
 *             0 for length 0, else the transport's result (above 0 sent).
 *   Call      (open handle, request, call value): hands a request to the
 *             channel: a Send request is sent and completed (1 sent, -1 not),
 *             other kinds are completed with 1; on a local channel the
 *             request is handed back to the channel as EVENT_LOCAL. 1, or -1
 *             when the request could not be framed (it is then not
 *             completed and the caller keeps it). The call value is
 *             forwarded by the channel host and otherwise ignored.
 *   IsEnabled, CanEnable (open handle, access-control feature id): 0 or 1.
 *   GetChannelHost (table): the in-process channel host, or NULL. */
struct _ORU_CHANNEL_MANAGER
{
    uint32_t cbSize; /* ORU_CHANNEL_MANAGER_CB_SIZE */
    int (*Init)(ORU_CHANNEL_MANAGER* table, void* context, OruChannelInitHandle* initHandle,
                const char* name, uint32_t flags, OruChannelInitEventFn initEvent);
    int (*Uninit)(OruChannelInitHandle initHandle);
    int (*Open)(OruChannelInitHandle initHandle, void* context, OruChannelOpenHandle* openHandle,
                OruChannelOpenEventFn openEvent);
    int (*Start)(OruChannelOpenHandle openHandle);
    int (*Close)(OruChannelOpenHandle openHandle);
    int (*Read)(OruChannelOpenHandle openHandle);
    int (*Write)(OruChannelOpenHandle openHandle, const void* data, int32_t length);
    int (*Call)(OruChannelOpenHandle openHandle, ORU_IO_REQUEST* irp, int32_t value);
    int (*IsEnabled)(OruChannelOpenHandle openHandle, uint16_t featureId);
    int (*CanEnable)(OruChannelOpenHandle openHandle, uint16_t featureId);
    OruChannelHost* (*GetChannelHost)(ORU_CHANNEL_MANAGER* table);
};

#define ORU_CHANNEL_MANAGER_CB_SIZE 96u
static_assert(sizeof(void*) != 8 || sizeof(ORU_CHANNEL_MANAGER) == ORU_CHANNEL_MANAGER_CB_SIZE,
              "the interface table is 96 bytes on 64-bit systems");

/* Every channel exports a client and a server entry function of this type,
 * named after the channel ("OruLocalClient_ChannelEntry"); each calls the
 * table's Init with (table, NULL, NULL, its name, its flags, its init event
 * function) and returns Init's result. */
typedef int (*OruChannelEntryFn)(ORU_CHANNEL_MANAGER* table);

/* ---- Request kinds (the type of an ORU_IO_REQUEST) ---- */

#define ORU_CHANNEL_IRP_SEND ORU_IO_REQUEST_SEND
#define ORU_CHANNEL_IRP_RECV ORU_IO_REQUEST_RECV
#define ORU_CHANNEL_IRP_INIT_BEGIN ORU_IO_REQUEST_INIT_BEGIN
#define ORU_CHANNEL_IRP_INIT_FINISH ORU_IO_REQUEST_INIT_FINISH
#define ORU_CHANNEL_IRP_REGISTER ORU_IO_REQUEST_REGISTER
#define ORU_CHANNEL_IRP_UNREGISTER ORU_IO_REQUEST_UNREGISTER
#define ORU_CHANNEL_IRP_OPEN ORU_IO_REQUEST_OPEN
#define ORU_CHANNEL_IRP_CLOSE ORU_IO_REQUEST_CLOSE
#define ORU_CHANNEL_IRP_START ORU_IO_REQUEST_START
#define ORU_CHANNEL_IRP_STOP ORU_IO_REQUEST_STOP
#define ORU_CHANNEL_IRP_SUSPEND ORU_IO_REQUEST_SUSPEND
#define ORU_CHANNEL_IRP_RESUME ORU_IO_REQUEST_RESUME
#define ORU_CHANNEL_IRP_ACCESS ORU_IO_REQUEST_ACCESS
/* Access queries between a channel proxy and a channel host: a u16 feature
 * id in, one byte (1 or 0) out. */
#define ORU_CHANNEL_IRP_IS_ENABLED 20
#define ORU_CHANNEL_IRP_CAN_ENABLE 21
/* Local kinds, carried only by the local channel. */
#define ORU_CHANNEL_IRP_ACCESS_REQUEST_REQ 0x10001 /* {u16 id, u16 timeout} */
#define ORU_CHANNEL_IRP_ACCESS_REQUEST_RSP 0x10002 /* {u16 id, u16 value} */
#define ORU_CHANNEL_IRP_SHOW_FILE_TRANSFERS 0x10003
#define ORU_CHANNEL_IRP_SHOW_SEND_FILE 0x10004
#define ORU_CHANNEL_IRP_SHOW_CHAT_WINDOW 0x10005

/* Request flags of the channel layer (see ORU_IO_REQUEST_FLAG_CHANNEL_MASK). */
#define ORU_CHANNEL_IRP_FLAG_STOP 0x00000004u /* the local channel's stop request */
#define ORU_CHANNEL_IRP_FLAG_WAIT 0x00000008u /* the sender waits for the completion */

/* ---- Channel states ---- */

enum OruChannelState : uint32_t
{
    ORU_CHANNEL_STATE_INITIAL = 0,
    ORU_CHANNEL_STATE_OPEN = 1,
    ORU_CHANNEL_STATE_STARTED = 2,
    ORU_CHANNEL_STATE_SUSPENDED = 3,
    ORU_CHANNEL_STATE_STOPPED = 4,
    ORU_CHANNEL_STATE_CLOSED = 5,
    ORU_CHANNEL_STATE_FINAL = 6,
    ORU_CHANNEL_STATE_INVALID = 7,
};

/* "Send", "Recv", ... "Access" for kinds 1 to 13; "Unknown" otherwise.
 * Static text. */
const char* OruChannel_GetIrpName(uint32_t kind);

/* "Initial", "Open", "Started", "Suspended", "Stopped", "Closed", "Final",
 * "InvalidChannel" for 0 to 7; "Unknown" otherwise (negative included).
 * Static text. */
const char* OruChannel_GetStateName(int64_t state);

/* ---- Frames between a channel proxy and a channel host ----
 * [u32 total length, header included][u32 kind][u32 request id][body]. */

#define ORU_CHANNEL_MSG_REQUEST 1    /* a forwarded request */
#define ORU_CHANNEL_MSG_COMPLETION 2 /* its completion */

#pragma pack(push, 1)
typedef struct _ORU_CHANNEL_MSG_HEADER
{
    uint32_t length;
    uint32_t kind;
    uint32_t id;
} ORU_CHANNEL_MSG_HEADER;
#pragma pack(pop)
static_assert(sizeof(ORU_CHANNEL_MSG_HEADER) == 12, "the channel frame header is 12 bytes");

#define ORU_CHANNEL_MSG_HEADER_SIZE 12u

/* Writes 12 bytes at the stream's position: a length placeholder of 0, the
 * kind and the id. The caller then writes the body. 1, or -1 when the
 * stream is NULL or cannot grow. */
ORU_MUST_CHECK int OruChannelMsg_Prologue(OruStream* stream, uint32_t kind, uint32_t id);

/* Writes the total length (the position, i.e. the bytes from the stream's
 * start) into the first four bytes, sets the stream's length to it and
 * leaves the position at the end of the frame. 1, or -1 when the stream is
 * NULL or holds fewer than 12 bytes. */
ORU_MUST_CHECK int OruChannelMsg_Epilogue(OruStream* stream);

/* Reads a frame header from the start of data: 1 with header filled when
 * at least 12 bytes are there and the length word lies between 12 and
 * size; 0 when fewer than 12 bytes are there; -1 when the length word is
 * out of that range. */
ORU_MUST_CHECK int OruChannelMsg_ReadHeader(const uint8_t* data, size_t size,
                                            ORU_CHANNEL_MSG_HEADER* header);
