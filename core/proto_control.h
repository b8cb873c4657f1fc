/*
 * Control messages of the session protocol: CHANNEL (channel negotiation),
 * ACTIVATE and TERMINATE (opening and closing the Active state), ACCESS
 * (access-control requests and answers), SURFACE (the sharer's screens and
 * their selection), SHARING (suspend and resume), and DESKTOP and SESSION,
 * which no side sends but the codec reads and writes. The channel manager,
 * the surface manager, access control, the sharing object and the session
 * loops call these on the thread that owns the stream. Nothing here locks;
 * the CHANNEL traces log under "OruProto".
 *
 * Readers take a stream over one body; writers a stream after
 * OruProto_Prologue. Both return 1 or -1. A reader that fails leaves the
 * stream where the body started (record fields it had stored may stay); a
 * writer asks for the room of the whole body first and writes nothing when
 * it fails. Records are packed, start with
 * ORU_MSG_COMMON_HEAD (left to the caller) and hold the body fields in wire
 * order. Subtypes without a defined part are read and written as their
 * first two bytes.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "core/proto.h"
#include "core/proto_primitives.h"
#include "utils/stream.h"

/* ---- CHANNEL (type 6) ----
 * [u8 subtype][u8 flags], and for subtypes 1-10 [u8 count] and count
 * records [u32 channel flags][name as ORU_STRING64]. */
#define ORU_CHANNEL_LIST_REQ 1
#define ORU_CHANNEL_LIST_RSP 2
#define ORU_CHANNEL_OPEN_REQ 3
#define ORU_CHANNEL_OPEN_RSP 4
#define ORU_CHANNEL_CLOSE_REQ 5
#define ORU_CHANNEL_CLOSE_RSP 6
#define ORU_CHANNEL_START_REQ 7
#define ORU_CHANNEL_START_RSP 8
#define ORU_CHANNEL_STOP_REQ 9
#define ORU_CHANNEL_STOP_RSP 10

/* Room of a record, and the most records one message carries. */
#define ORU_CHANNEL_MAX_RECORDS 256
#define ORU_CHANNEL_MAX_WRITTEN 255

#pragma pack(push, 1)
typedef struct _ORU_CHANNEL_DEF
{
    uint32_t flags;
    ORU_STRING64 name;
} ORU_CHANNEL_DEF;

struct _ORU_CHANNEL_MSG
{
    ORU_MSG_COMMON_HEAD;
    uint8_t subtype;
    uint8_t flags;
    uint16_t count;
    ORU_CHANNEL_DEF channels[ORU_CHANNEL_MAX_RECORDS];
};
#pragma pack(pop)
static_assert(sizeof(ORU_CHANNEL_DEF) == 69, "packed channel record");
static_assert(sizeof(_ORU_CHANNEL_MSG) == 6 + 4 + 256 * 69, "packed CHANNEL record");

/* The reader refuses a name length of 64 or more. The writer writes at most
 * 255 records, storing the clamped count back into the record, and clamps
 * each name to 63 bytes in the record (see OruProto_WriteString64). */
ORU_MUST_CHECK int OruProto_ReadChannelMsg(OruStream* stream, _ORU_CHANNEL_MSG* msg);
ORU_MUST_CHECK int OruProto_WriteChannelMsg(OruStream* stream, _ORU_CHANNEL_MSG* msg);

/* Logs at debug level "<< ChannelListReq: flags: 0x00 count: 2" (">>" for
 * a sent message, the subtype's name), then the list through
 * OruProto_TraceChannelList. Subtypes outside 1-10 are not logged. */
void OruProto_TraceChannelMsg(const _ORU_CHANNEL_MSG* msg, BOOL received);

/* Logs "{", one "\t[%03d] 0x%08X %s" line per record (index, channel flags,
 * name; at most the room of the record) and "}". */
void OruProto_TraceChannelList(const _ORU_CHANNEL_MSG* msg);

/* ---- ACTIVATE (type 7), 4 bytes; TERMINATE (type 8), 8 bytes ---- */
#pragma pack(push, 1)
struct _ORU_ACTIVATE_MSG
{
    ORU_MSG_COMMON_HEAD;
    uint32_t reserved; /* sent as 0 */
};

struct _ORU_TERMINATE_MSG
{
    ORU_MSG_COMMON_HEAD;
    uint32_t reserved; /* sent as 0 */
    uint32_t status;
};
#pragma pack(pop)
static_assert(sizeof(_ORU_ACTIVATE_MSG) == 6 + 4, "packed ACTIVATE record");
static_assert(sizeof(_ORU_TERMINATE_MSG) == 6 + 8, "packed TERMINATE record");

ORU_MUST_CHECK int OruProto_ReadActivateMsg(OruStream* stream, _ORU_ACTIVATE_MSG* msg);
ORU_MUST_CHECK int OruProto_WriteActivateMsg(OruStream* stream, _ORU_ACTIVATE_MSG* msg);
ORU_MUST_CHECK int OruProto_ReadTerminateMsg(OruStream* stream, _ORU_TERMINATE_MSG* msg);
ORU_MUST_CHECK int OruProto_WriteTerminateMsg(OruStream* stream, _ORU_TERMINATE_MSG* msg);

/* ---- ACCESS (type 70) ----
 * [u8 subtype][u8 flags], and for subtypes 1-3 [u16 featureId][u16 value]:
 * a request's time-out in seconds, a response's reason code, 1 in a
 * notification. */
#define ORU_ACCESS_REQUEST 1
#define ORU_ACCESS_RESPONSE 2
#define ORU_ACCESS_NOTIFICATION 3
#define ORU_ACCESS_FLAG_REFUSED 0x80 /* in a response */

#pragma pack(push, 1)
struct _ORU_ACCESS_MSG
{
    ORU_MSG_COMMON_HEAD;
    uint8_t subtype;
    uint8_t flags;
    uint16_t featureId;
    uint16_t value;
};
#pragma pack(pop)
static_assert(sizeof(_ORU_ACCESS_MSG) == 6 + 6, "packed ACCESS record");

ORU_MUST_CHECK int OruProto_ReadAccessMsg(OruStream* stream, _ORU_ACCESS_MSG* msg);
ORU_MUST_CHECK int OruProto_WriteAccessMsg(OruStream* stream, _ORU_ACCESS_MSG* msg);

/* ---- SURFACE (type 65) ----
 * [u8 subtype][u8 flags][u16 sequenceId], then by subtype:
 *   1, 3  [u16 desktopWidth][u16 desktopHeight][u8 surfaceCount <= 16] and
 *         surfaceCount definitions [u16 size][u16 flags][u16 surface_id]
 *         [u16 orientation][ORU_EDGE_RECT rect]; a reader skips what lies
 *         beyond the 16 known bytes of a larger definition and keeps only
 *         size of a smaller one
 *   2, 4  [u32 value]
 *   5, 6  [u16 reserved][u16 surface_id]
 * Subtype 1 keeps the definitions as ORU_SURFACE_DEF, subtype 3 only their
 * travelling part. */
#define ORU_SURFACE_LIST_REQ 1
#define ORU_SURFACE_LIST_RSP 2
#define ORU_SURFACE_SHORT_LIST_REQ 3
#define ORU_SURFACE_SHORT_LIST_RSP 4
#define ORU_SURFACE_SELECT_REQ 5
#define ORU_SURFACE_SELECT_RSP 6

#define ORU_SURFACE_MAX_COUNT 16
#define ORU_SURFACE_DEF_WIRE_SIZE 16

/* Definition flags. */
#define ORU_SURFACE_FLAG_MAIN 0x01    /* the machine's main display */
#define ORU_SURFACE_FLAG_SHARED 0x08  /* the surface being shared */
#define ORU_SURFACE_FLAG_DEFAULT 0x10 /* the default surface */

#define ORU_SURFACE_MSG_HEAD                                                                       \
    ORU_MSG_COMMON_HEAD;                                                                           \
    uint8_t subtype;                                                                               \
    uint8_t flags;                                                                                 \
    uint16_t sequenceId

#pragma pack(push, 1)
/* The in-memory definition; its first five fields travel. */
typedef struct _ORU_SURFACE_DEF
{
    uint16_t size;
    uint16_t flags;
    uint16_t surface_id;
    uint16_t orientation;
    ORU_EDGE_RECT rect;
    uint16_t dpiX;
    uint16_t dpiY;
    uint16_t pct_scale_x;
    uint16_t pct_scale_y;
    ORU_EDGE_RECT native_rect;
} ORU_SURFACE_DEF;

/* The travelling part of a definition, as the short list keeps it. */
typedef struct _ORU_SURFACE_SHORT_DEF
{
    uint16_t size;
    uint16_t flags;
    uint16_t surface_id;
    uint16_t orientation;
    ORU_EDGE_RECT rect;
} ORU_SURFACE_SHORT_DEF;

typedef struct _ORU_SURFACE_HEAD_MSG
{
    ORU_SURFACE_MSG_HEAD;
} ORU_SURFACE_HEAD_MSG;

typedef struct _ORU_SURFACE_LIST_REQ_MSG
{
    ORU_SURFACE_MSG_HEAD;
    uint16_t desktopWidth;
    uint16_t desktopHeight;
    uint8_t surfaceCount;
    ORU_SURFACE_DEF surfaces[ORU_SURFACE_MAX_COUNT];
} ORU_SURFACE_LIST_REQ_MSG;

typedef struct _ORU_SURFACE_SHORT_LIST_REQ_MSG
{
    ORU_SURFACE_MSG_HEAD;
    uint16_t desktopWidth;
    uint16_t desktopHeight;
    uint8_t surfaceCount;
    ORU_SURFACE_SHORT_DEF surfaces[ORU_SURFACE_MAX_COUNT];
} ORU_SURFACE_SHORT_LIST_REQ_MSG;

/* Subtypes 2 and 4. */
typedef struct _ORU_SURFACE_LIST_RSP_MSG
{
    ORU_SURFACE_MSG_HEAD;
    uint32_t value;
} ORU_SURFACE_LIST_RSP_MSG;

/* Subtypes 5 and 6. */
typedef struct _ORU_SURFACE_SELECT_MSG
{
    ORU_SURFACE_MSG_HEAD;
    uint16_t reserved;
    uint16_t surface_id;
} ORU_SURFACE_SELECT_MSG;

/* A SURFACE record: every member starts with the same head, so head.subtype
 * names the member in use. */
union _ORU_SURFACE_MSG
{
    ORU_SURFACE_HEAD_MSG head;
    ORU_SURFACE_LIST_REQ_MSG list;
    ORU_SURFACE_SHORT_LIST_REQ_MSG shortList;
    ORU_SURFACE_LIST_RSP_MSG rsp;
    ORU_SURFACE_SELECT_MSG select;
};
#pragma pack(pop)
static_assert(sizeof(ORU_SURFACE_DEF) == 32, "packed surface definition");
static_assert(sizeof(ORU_SURFACE_SHORT_DEF) == 16, "packed surface definition");
static_assert(sizeof(ORU_SURFACE_HEAD_MSG) == 6 + 4, "packed SURFACE head");
static_assert(sizeof(ORU_SURFACE_LIST_REQ_MSG) == 6 + 9 + 16 * 32, "packed SURFACE list");
static_assert(sizeof(ORU_SURFACE_SHORT_LIST_REQ_MSG) == 6 + 9 + 16 * 16, "packed SURFACE list");
static_assert(sizeof(ORU_SURFACE_LIST_RSP_MSG) == 6 + 8, "packed SURFACE response");
static_assert(sizeof(ORU_SURFACE_SELECT_MSG) == 6 + 8, "packed SURFACE selection");

/* The caller puts the subtype it expects into msg->head.subtype (0 accepts
 * any); another subtype on the wire is refused. A surfaceCount above 16 is
 * refused after the head and the list's first fields are stored. Read
 * definitions are zeroed before their travelling part is stored. The writer
 * writes each definition with size 16 and fails for a surfaceCount above
 * 16. */
ORU_MUST_CHECK int OruProto_ReadSurfaceMsg(OruStream* stream, _ORU_SURFACE_MSG* msg);
ORU_MUST_CHECK int OruProto_WriteSurfaceMsg(OruStream* stream, _ORU_SURFACE_MSG* msg);

/* ---- SHARING (type 80) ----
 * [u8 subtype][u8 flags], and for subtypes 1 and 2 [u16 reserved]; a
 * suspend (1) adds its message as [u8 length][text][NUL] (an empty
 * message is the length 0 and the NUL). */
#define ORU_SHARING_SUSPEND 1
#define ORU_SHARING_RESUME 2

#pragma pack(push, 1)
struct _ORU_SHARING_MSG
{
    ORU_MSG_COMMON_HEAD;
    uint8_t subtype;
    uint8_t flags;
    uint16_t reserved; /* sent as 0 */
    ORU_STRING256 message;
};
#pragma pack(pop)
static_assert(sizeof(_ORU_SHARING_MSG) == 6 + 4 + 257, "packed SHARING record");

ORU_MUST_CHECK int OruProto_ReadSharingMsg(OruStream* stream, _ORU_SHARING_MSG* msg);
ORU_MUST_CHECK int OruProto_WriteSharingMsg(OruStream* stream, _ORU_SHARING_MSG* msg);

/* ---- DESKTOP (type 71), SESSION (type 73): no side sends them. ----
 * DESKTOP: [u8 subtype][u8 flags], subtype 1 adds [u8][u8][ORU_STRING64].
 * SESSION: [u8 subtype][u8 flags], subtypes 1 and 2 add [u16]. */
#pragma pack(push, 1)
struct _ORU_DESKTOP_MSG
{
    ORU_MSG_COMMON_HEAD;
    uint8_t subtype;
    uint8_t flags;
    uint8_t value1;
    uint8_t value2;
    ORU_STRING64 text;
};

struct _ORU_SESSION_MSG
{
    ORU_MSG_COMMON_HEAD;
    uint8_t subtype;
    uint8_t flags;
    uint16_t value;
};
#pragma pack(pop)
static_assert(sizeof(_ORU_DESKTOP_MSG) == 6 + 4 + 65, "packed DESKTOP record");
static_assert(sizeof(_ORU_SESSION_MSG) == 6 + 4, "packed SESSION record");

ORU_MUST_CHECK int OruProto_ReadDesktopMsg(OruStream* stream, _ORU_DESKTOP_MSG* msg);
ORU_MUST_CHECK int OruProto_WriteDesktopMsg(OruStream* stream, _ORU_DESKTOP_MSG* msg);
ORU_MUST_CHECK int OruProto_ReadSessionMsg(OruStream* stream, _ORU_SESSION_MSG* msg);
ORU_MUST_CHECK int OruProto_WriteSessionMsg(OruStream* stream, _ORU_SESSION_MSG* msg);
