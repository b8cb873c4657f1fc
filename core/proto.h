/*
 * Session protocol framing: the frame header in its two forms, the message
 * type table and its names, the frame descriptor, the in-place writing of a
 * frame around a body, the cutting of a frame out of received bytes, the
 * numeric session ids and the two rectangle forms that several messages
 * carry. The viewing and the sharing session, the authentication object and
 * the channel manager build their frames here; the receiving thread of a
 * session cuts frames with OruProto_PeekFrameHeader / OruProto_ReadFrame.
 *
 * Any thread may build a frame in its own stream; nothing here locks. Only
 * the id counter of OruProto_GenerateId is process-wide (atomic).
 *
 * A frame is a header followed by the body, little-endian:
 *   short form, 4 bytes: [u16 body length][u8 type][u8 flags | 0x80]
 *   long form,  6 bytes: [u32 body length, bit 31 clear][u8 flags][u8 type]
 * Writers use the short form below 65,536 body bytes and the long form
 * otherwise; readers accept either form for any length. Bit 7 of the
 * fourth byte tells them apart. The low four bits of the flags are the
 * frame kind: 0 a protocol message (type = message type), 1 channel data
 * (type = channel id).
 *
 * Results: 1 success, 0 not enough bytes yet, -1 failure.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "utils/callback.h"
#include "utils/stream.h"

/* Message types: the type byte of a protocol frame. */
enum OruMsgType : uint8_t
{
    ORU_STATUS_MSG = 0,
    ORU_HANDSHAKE_MSG = 1,
    ORU_NEGOTIATE_MSG = 2,
    ORU_AUTHENTICATE_MSG = 3,
    ORU_ASSOCIATE_MSG = 4,
    ORU_CAPABILITIES_MSG = 5,
    ORU_CHANNEL_MSG = 6,
    ORU_ACTIVATE_MSG = 7,
    ORU_TERMINATE_MSG = 8,
    ORU_CONTROL_MSG = 64, /* a name only; no body is defined */
    ORU_SURFACE_MSG = 65,
    ORU_UPDATE_MSG = 66,
    ORU_INPUT_MSG = 67,
    ORU_MOUSE_MSG = 68,
    ORU_NETWORK_MSG = 69, /* travels only inside a capability set */
    ORU_ACCESS_MSG = 70,
    ORU_DESKTOP_MSG = 71,
    ORU_SYSTEM_MSG = 72,
    ORU_SESSION_MSG = 73,
    ORU_SHARING_MSG = 80,
};

/* Frame kinds (flags & ORU_FRAME_KIND_MASK) and the short-form marker. Bits
 * 4-6 are written as 0. */
#define ORU_FRAME_KIND_MASK 0x0F
#define ORU_FRAME_KIND_MESSAGE 0x00
#define ORU_FRAME_KIND_CHANNEL 0x01
#define ORU_FRAME_SHORT_MARKER 0x80

/* Header sizes; bodies below ORU_FRAME_SHORT_LIMIT get the short form. The
 * prologue reserves ORU_FRAME_MAX_HEADER_SIZE bytes. */
#define ORU_FRAME_SHORT_HEADER_SIZE 4
#define ORU_FRAME_LONG_HEADER_SIZE 6
#define ORU_FRAME_MAX_HEADER_SIZE 6
#define ORU_FRAME_SHORT_LIMIT 65536u

/* The largest body this process writes or accepts: 64 MiB, twice an
 * uncompressed 4K BGRA screen. The long header could announce up to 2 GiB,
 * even from a peer that has not authenticated yet; a larger announcement is
 * refused from its header, before anything is buffered for it. */
#define ORU_PROTO_MAX_BODY_LENGTH (64u * 1024u * 1024u)

/* The descriptor of one frame: filled by OruProto_Epilogue for a frame to
 * send and by OruProto_ReadFrame for a received one. body and frame point
 * into the stream or receive buffer; they stay valid only as long as that
 * memory does. */
struct ORU_MSG_FRAME
{
    uint8_t msg_flags;     /* the flags byte; a short header keeps bit 7 set */
    uint8_t msg_type;      /* message type, or channel id for channel data */
    uint16_t header_size;  /* 4 or 6 */
    uint32_t body_length;  /* bytes of body */
    uint8_t* body;         /* first body byte */
    uint8_t* frame;        /* first header byte */
    uint32_t frame_length; /* header_size + body_length */
};

/* Every in-memory message record starts with this head, which mirrors the
 * frame header and is not part of the body. The body readers and writers
 * neither read nor fill it; the session code does. */
#define ORU_MSG_COMMON_HEAD                                                                        \
    uint32_t msg_size;                                                                             \
    uint8_t msg_flags;                                                                             \
    uint8_t msg_type

/* Rectangles of several messages, 8 bytes on the wire in field order. */
#pragma pack(push, 1)
typedef struct _ORU_EDGE_RECT
{
    int16_t left;
    int16_t top;
    int16_t right;
    int16_t bottom;
} ORU_EDGE_RECT;
typedef struct _ORU_SIZE_RECT
{
    int16_t x;
    int16_t y;
    uint16_t width;
    uint16_t height;
} ORU_SIZE_RECT;
#pragma pack(pop)
static_assert(sizeof(ORU_EDGE_RECT) == 8, "ORU_EDGE_RECT travels as 8 bytes");
static_assert(sizeof(ORU_SIZE_RECT) == 8, "ORU_SIZE_RECT travels as 8 bytes");

/* ---- Writing a frame in place. ---- */

/* Reserves the room of the longest header (6 bytes, zeroed) at the start of
 * the stream, so that the body follows and never moves. The stream must be
 * at position 0; it grows as needed. 1, or -1 when the stream is not at its
 * start or cannot grow. */
ORU_MUST_CHECK int OruProto_Prologue(OruStream* stream);

/* Closes the message written since OruProto_Prologue: the body is the bytes
 * between offset 6 and the position. Writes the short header into bytes 2-5
 * (bytes 0 and 1 are not sent) or the long header into bytes 0-5, seals the
 * stream's length at the position, leaves the position at the first body
 * byte and fills frame: the caller sends frame->frame for frame->frame_length
 * bytes. 1, or -1 (frame zeroed) when the position is below 6 or the body is
 * longer than ORU_PROTO_MAX_BODY_LENGTH. flags is written as given; the short
 * form adds the marker bit. */
ORU_MUST_CHECK int OruProto_Epilogue(OruStream* stream, ORU_MSG_FRAME* frame, uint8_t type,
                                     uint8_t flags);

/* A body writer: (stream after the prologue, body record) -> 1 or -1. Some
 * writers clamp fields of the record they are given. */
typedef int (*OruProtoWriteFn)(OruStream* stream, void* record);

/* The OruProtoWriteFn of a typed body writer: OruProto_Body<_ORU_X_MSG,
 * OruProto_WriteXMsg> passes its record on as that message type. */
template <typename Msg, int (*Write)(OruStream*, Msg*)>
int OruProto_Body(OruStream* stream, void* record)
{
    return Write(stream, static_cast<Msg*>(record));
}

/* Prologue, writer(stream, record), epilogue in one call. Returns the
 * writer's result, or -1 when the prologue or the epilogue fails (the writer
 * is not called after a failed prologue). */
ORU_MUST_CHECK int OruProto_WriteMsg(OruStream* stream, ORU_MSG_FRAME* frame, uint8_t type,
                                     uint8_t flags, OruProtoWriteFn writer, void* record);

/* Frames one message in a new stream of initialSize bytes (it grows as
 * needed) and hands the whole frame to write, a callback entry of the type
 * OruWriteCallbackFn (core/shared_hooks.h): how every sub-object sends.
 * Returns the write's result; -1, without calling it, when write is NULL,
 * the stream cannot be made or OruProto_WriteMsg does not give 1. */
ORU_MUST_CHECK int OruProto_SendMsg(const OruCallback* write, uint8_t type, uint8_t flags,
                                    OruProtoWriteFn writer, void* record, size_t initialSize);

/* ---- Cutting a frame out of received bytes. ---- */

/* Looks at the first bytes of data (available of them) without consuming
 * anything. 0 when fewer than 4 bytes are there. -1 when the header
 * announces a body longer than ORU_PROTO_MAX_BODY_LENGTH: the stream cannot
 * be resynchronised and the session must end. Otherwise 1 with header_size,
 * body_length and frame_length filled (and, for the short form, msg_type
 * and msg_flags), so that the caller knows how many bytes to wait for. */
ORU_MUST_CHECK int OruProto_PeekFrameHeader(const uint8_t* data, size_t available,
                                            ORU_MSG_FRAME* frame);

/* Like OruProto_PeekFrameHeader, but 1 only when the whole frame is within
 * the available bytes, with every field filled (body = data + header_size);
 * 0 when it is not yet; -1 as above. The caller consumes frame_length bytes
 * after handling the frame, whatever the body reader used. */
ORU_MUST_CHECK int OruProto_ReadFrame(uint8_t* data, size_t available, ORU_MSG_FRAME* frame);

/* The frame kind: msg_flags & ORU_FRAME_KIND_MASK. */
inline uint8_t OruProto_GetFrameKind(const ORU_MSG_FRAME* frame)
{
    return static_cast<uint8_t>(frame->msg_flags & ORU_FRAME_KIND_MASK);
}

/* ---- Names and ids. ---- */

/* The name of a message type from the table ("ORU_STATUS_MSG" ...), or
 * "ORU_UNKNOWN" for any other value. Never NULL; static text. */
const char* OruProto_GetMsgName(uint8_t type);

/* A 9-digit session id. The first call in the process returns 123456789;
 * every later call returns OruProto_MakeId of the current UTC date and
 * time. Any thread: the call counter is atomic. */
uint32_t OruProto_GenerateId(void);

/* OruProto_MakeLocalId of the current UTC time: at most 6 digits. */
uint32_t OruProto_GenerateLocalId(void);

/* The id of a UTC date and time (full year, month 1-12, day 1-31, hour,
 * minute, millisecond): ((month * 31 + year + day - 2000) mod 1000) *
 * 1,000,000 + OruProto_MakeLocalId(hour, minute, millisecond). The modulo
 * is taken into 0..999 also for years before 2000. */
uint32_t OruProto_MakeId(int year, int month, int day, int hour, int minute, int millisecond);

/* ((hour * 30 + minute) mod 1000) * 1000 + (millisecond mod 1000), each
 * modulo taken into 0..999. */
uint32_t OruProto_MakeLocalId(int hour, int minute, int millisecond);

/* The decimal value of a 9- or 6-character text of digits '0'-'9' (leading
 * zeros allowed). 0 for NULL, another length or any other character. */
uint32_t OruProto_ParseId(const char* text);

/* ---- Rectangles. ---- */

/* Read or write the 8 bytes of a rectangle in field order: 1, or -1 (the
 * stream unchanged) when the stream holds fewer bytes or cannot grow. */
ORU_MUST_CHECK int OruProto_ReadEdgeRect(OruStream* stream, ORU_EDGE_RECT* rect);
ORU_MUST_CHECK int OruProto_WriteEdgeRect(OruStream* stream, const ORU_EDGE_RECT* rect);
ORU_MUST_CHECK int OruProto_ReadSizeRect(OruStream* stream, ORU_SIZE_RECT* rect);
ORU_MUST_CHECK int OruProto_WriteSizeRect(OruStream* stream, const ORU_SIZE_RECT* rect);

/* X = left, Y = top, width = right - left, height = bottom - top, computed
 * in int (no 16-bit wrap). IsEmpty: TRUE when left = right or top =
 * bottom. */
ORU_MUST_CHECK int OruEdgeRect_GetX(const ORU_EDGE_RECT* rect);
ORU_MUST_CHECK int OruEdgeRect_GetY(const ORU_EDGE_RECT* rect);
ORU_MUST_CHECK int OruEdgeRect_GetWidth(const ORU_EDGE_RECT* rect);
ORU_MUST_CHECK int OruEdgeRect_GetHeight(const ORU_EDGE_RECT* rect);
ORU_MUST_CHECK BOOL OruEdgeRect_IsEmpty(const ORU_EDGE_RECT* rect);

/* Conversions in 16-bit arithmetic (sums and differences wrap modulo
 * 65,536): edge = {x, y, x + width, y + height}; size = {left, top, right -
 * left, bottom - top}. */
void OruEdgeRectFromSizeRect(ORU_EDGE_RECT* edge, const ORU_SIZE_RECT* size);
void OruSizeRectFromEdgeRect(ORU_SIZE_RECT* size, const ORU_EDGE_RECT* edge);
