/*
 * Graphics and input messages of the session protocol: UPDATE (encoded
 * screen regions from the sharer; refresh and suppress requests from the
 * viewer), INPUT (batches of the viewer's keyboard and mouse events) with
 * the 14-byte event record that the viewer's input queue holds, and MOUSE
 * (pointer position, cursor shape and pointer state from the sharer; the
 * viewer's control mode). The session loops call these on the thread that
 * owns the stream; nothing here locks.
 *
 * Readers take a stream over one body; writers a stream after
 * OruProto_Prologue. Both return 1 or -1. A reader that fails leaves the
 * stream where the body started; a writer that fails leaves the stream
 * where it was before the call. Records are packed, start with
 * ORU_MSG_COMMON_HEAD (left to the caller) and hold the body fields in wire
 * order.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "core/proto.h"
#include "utils/stream.h"

/* ---- UPDATE (type 66) ----
 * [u8 subtype][u8 flags], then by subtype:
 *   1  [u16 codecId][u16 reserved1][u16 frameNumber][u32 reserved2]
 *      [ORU_SIZE_RECT rect][u32 dataLength][dataLength bytes]
 *   2, 3  [u8 reserved][u8 regionCount <= 16], then regionCount regions
 *      [u16 value][u8 reserved][u8 rectCount <= 16][rectCount x 4 x u16]
 * Other subtypes carry nothing after the flags. */
#define ORU_UPDATE_GRAPHICS 1
#define ORU_UPDATE_REFRESH 2
#define ORU_UPDATE_SUPPRESS 3

/* Refresh and suppress flag: the whole surface, no regions travel. */
#define ORU_UPDATE_FLAG_WHOLE_SURFACE 0x01

#define ORU_UPDATE_MAX_REGIONS 16
#define ORU_UPDATE_MAX_RECTS 16
#define ORU_UPDATE_GRAPHICS_FIELDS_SIZE 24 /* the fields in front of the data */
#define ORU_UPDATE_REGIONS_HEAD_SIZE 4
#define ORU_UPDATE_REGION_HEAD_SIZE 4
#define ORU_UPDATE_RECT_SIZE 8

/* Written into the graphics fields the viewer does not interpret. */
#define ORU_UPDATE_GRAPHICS_RESERVED2 3

#pragma pack(push, 1)
/* A rectangle of a refresh or suppress region: four 16-bit values carried
 * as they are. */
typedef struct _ORU_UPDATE_RECT
{
    uint16_t left;
    uint16_t top;
    uint16_t right;
    uint16_t bottom;
} ORU_UPDATE_RECT;

typedef struct _ORU_UPDATE_REGION
{
    uint16_t value;
    uint8_t reserved;
    uint8_t rectCount;
    ORU_UPDATE_RECT rects[ORU_UPDATE_MAX_RECTS];
} ORU_UPDATE_REGION;

#define ORU_UPDATE_MSG_HEAD                                                                        \
    ORU_MSG_COMMON_HEAD;                                                                           \
    uint8_t subtype;                                                                               \
    uint8_t flags

typedef struct _ORU_UPDATE_HEAD_MSG
{
    ORU_UPDATE_MSG_HEAD;
} ORU_UPDATE_HEAD_MSG;

/* Subtype 1. data points into the body the record was read from (not a
 * copy); it stays valid only as long as that memory does. */
typedef struct _ORU_UPDATE_GRAPHICS_MSG
{
    ORU_UPDATE_MSG_HEAD;
    uint16_t codecId;     /* 2 JPEG, 3 GFWX */
    uint16_t reserved1;   /* sent as 0 */
    uint16_t frameNumber; /* the sharer's update count, wrapping at 65,536 */
    uint32_t reserved2;   /* sent as 3 */
    ORU_SIZE_RECT rect;   /* even width and height */
    uint32_t dataLength;
    uint8_t* data;
} ORU_UPDATE_GRAPHICS_MSG;

/* Subtypes 2 and 3. */
typedef struct _ORU_UPDATE_REGIONS_MSG
{
    ORU_UPDATE_MSG_HEAD;
    uint8_t reserved; /* sent as 0 */
    uint8_t regionCount;
    ORU_UPDATE_REGION regions[ORU_UPDATE_MAX_REGIONS];
} ORU_UPDATE_REGIONS_MSG;

/* An UPDATE record: head.subtype names the member in use. */
union _ORU_UPDATE_MSG
{
    ORU_UPDATE_HEAD_MSG head;
    ORU_UPDATE_GRAPHICS_MSG graphics;
    ORU_UPDATE_REGIONS_MSG regions;
};
#pragma pack(pop)
static_assert(sizeof(ORU_UPDATE_RECT) == 8, "packed update rectangle");
static_assert(sizeof(ORU_UPDATE_REGION) == 4 + 16 * 8, "packed update region");
static_assert(sizeof(ORU_UPDATE_HEAD_MSG) == 6 + 2, "packed UPDATE head");
static_assert(sizeof(ORU_UPDATE_GRAPHICS_MSG) == 6 + 24 + sizeof(uint8_t*), "packed graphics");
static_assert(sizeof(ORU_UPDATE_REGIONS_MSG) == 6 + 4 + 16 * 132, "packed UPDATE regions");

/* Reads an UPDATE body. Subtype 1 keeps a pointer to the data and moves
 * past it; a data length running past the body is refused. Subtypes 2 and
 * 3 refuse a region or rectangle count above 16. The region count of a
 * whole-surface request is read as it stands. */
ORU_MUST_CHECK int OruProto_ReadUpdateMsg(OruStream* stream, _ORU_UPDATE_MSG* msg);

/* Writes an UPDATE body. Subtype 1 writes the 24 fields only, as the
 * record holds them (a sharer sets reserved1 to 0 and reserved2 to
 * ORU_UPDATE_GRAPHICS_RESERVED2); the caller places the data after them.
 * Subtypes 2 and 3 write the reserved byte as 0 and, when the flags ask for
 * the whole surface, store a region count of 0 into the record; a region
 * or rectangle count above 16 fails. Others write subtype and flags. */
ORU_MUST_CHECK int OruProto_WriteUpdateMsg(OruStream* stream, _ORU_UPDATE_MSG* msg);

/* The body size the writer produces for the record: 24 + dataLength for
 * subtype 1; for subtypes 2 and 3, 4 plus 4 + 8 x rectCount per region
 * (counts above 16 are taken as 16); 2 otherwise. */
size_t OruProto_SizeUpdateMsg(const _ORU_UPDATE_MSG* msg);

/* ---- INPUT (type 67) ----
 * [u16 eventCount], then eventCount events [u8 subtype][u8 flags][payload]:
 *   1 mouse, 2 scroll     [i16 x][i16 y]
 *   3 keyboard            [u16 key code]
 *   4 unicode             (flags >> 6) + 1 bytes of UTF-8
 *   5 toggle, 6 action    [u16 value]
 * Other subtypes carry nothing after the flags. */
#define ORU_INPUT_MOUSE 1
#define ORU_INPUT_SCROLL 2
#define ORU_INPUT_KEYBOARD 3
#define ORU_INPUT_UNICODE 4
#define ORU_INPUT_TOGGLE 5
#define ORU_INPUT_ACTION 6

/* The viewer's send thread takes at most this many events per message. */
#define ORU_INPUT_MAX_EVENTS_PER_MSG 16

/* Bits 6-7 of a unicode event's flags: the UTF-8 byte count minus one. */
#define ORU_INPUT_UNICODE_LENGTH_SHIFT 6
#define ORU_INPUT_EVENT_SIZE 14
#define ORU_INPUT_PAYLOAD_SIZE 6

#pragma pack(push, 1)
/* One queued input event, 14 bytes: {msg_size 14, msg_flags 0, msg_type
 * 67, subtype, flags, 6 payload bytes}. The keyboard, toggle and action
 * value lies at payload offset 0, the unicode bytes at payload offsets 0-3,
 * the mouse and scroll x and y at payload offsets 2 and 4. The record's
 * layout crosses the viewer's input queue and its recorder; it is declared
 * here only. */
typedef struct _ORU_INPUT_EVENT
{
    ORU_MSG_COMMON_HEAD;
    uint8_t subtype;
    uint8_t flags;
    union
    {
        uint8_t bytes[ORU_INPUT_PAYLOAD_SIZE]; /* unicode: bytes 0-3 */
        struct
        {
            uint16_t value; /* keyboard, toggle, action */
            int16_t x;      /* mouse, scroll */
            int16_t y;
        } fields;
    } payload;
} ORU_INPUT_EVENT;
#pragma pack(pop)
static_assert(sizeof(ORU_INPUT_EVENT) == ORU_INPUT_EVENT_SIZE, "the input event is 14 bytes");
static_assert(offsetof(ORU_INPUT_EVENT, payload) == 8, "payload follows the subtype and flags");

/* The number of UTF-8 bytes a unicode event with these flags carries, 1-4. */
inline uint8_t OruInputEvent_GetUnicodeLength(uint8_t flags)
{
    return static_cast<uint8_t>((flags >> ORU_INPUT_UNICODE_LENGTH_SHIFT) + 1);
}

/* Fill an event record (every byte, the head set to {14, 0, 67}). */
void OruInputEvent_InitMouse(ORU_INPUT_EVENT* event, uint8_t subtype, uint8_t flags, int16_t x,
                             int16_t y);
void OruInputEvent_InitValue(ORU_INPUT_EVENT* event, uint8_t subtype, uint8_t flags,
                             uint16_t value);
/* length 1-4 UTF-8 bytes; the flags' bits 6-7 are set from length. FALSE
 * (record untouched) for another length or NULL bytes. */
ORU_MUST_CHECK BOOL OruInputEvent_InitUnicode(ORU_INPUT_EVENT* event, uint8_t flags,
                                              const uint8_t* bytes, size_t length);

/* The wire size of one event: 2 + its payload (4, 2, (flags >> 6) + 1 or
 * 0 by subtype). */
size_t OruProto_SizeInputEvent(const ORU_INPUT_EVENT* event);

/* Writes an INPUT body: the count, then each event. A count above 65,535
 * or NULL events with a count fail; -1 also when the stream cannot take
 * the bytes. A failed writer has written nothing. */
ORU_MUST_CHECK int OruProto_WriteInputMsg(OruStream* stream, const ORU_INPUT_EVENT* events,
                                          size_t count);

/* Called once per event read, in order, with a complete record (the head
 * {14, 0, 67}, unused payload bytes 0). The handler decides whether input
 * is still enabled; the record is valid only during the call. */
typedef void (*OruInputEventHandler)(void* context, const ORU_INPUT_EVENT* event);

/* Reads an INPUT body and hands each event to handler (NULL: only parse).
 * An unknown subtype consumes its two bytes and the loop goes on. An event
 * cut short ends the message with -1; the events before it have already
 * been handed on. The count is bounded by the body: each event takes at
 * least two bytes. */
ORU_MUST_CHECK int OruProto_ReadInputMsg(OruStream* stream, OruInputEventHandler handler,
                                         void* context);

/* ---- MOUSE (type 68) ----
 * [u8 subtype][u8 flags], then by subtype:
 *   1 position  [i16 x][i16 y]   (flags: the sharer's position flags)
 *   2 cursor    a cursor definition
 *   3 mode      [u8 mode]        (1 control, 3 view only)
 *   4 state     [u8 state]
 * Other subtypes carry nothing after the flags.
 *
 * Cursor definition: [u8 kind][u8 cursorFlags][u16 reserved][u16 xHot]
 * [u16 yHot][u16 width][u16 height], three lengths (u32 with cursorFlags
 * bit 0, else u16), then the AND mask, the colour data and the image. */
#define ORU_MOUSE_POSITION 1
#define ORU_MOUSE_CURSOR 2
#define ORU_MOUSE_MODE 3
#define ORU_MOUSE_STATE 4

#define ORU_MOUSE_MODE_CONTROL 1
#define ORU_MOUSE_MODE_VIEW_ONLY 3

#define ORU_MOUSE_CURSOR_KIND_MONOCHROME 0 /* 1-bit AND and XOR masks */
#define ORU_MOUSE_CURSOR_KIND_COLOR 1      /* 1-bit AND mask, 32-bit colour */
#define ORU_MOUSE_CURSOR_KIND_ALPHA 2      /* a ready 32-bit image with alpha */

/* Cursor flags bit 0: the three lengths travel as u32. */
#define ORU_MOUSE_CURSOR_FLAG_LONG_LENGTHS 0x01
/* A side above this many pixels needs the long lengths. */
#define ORU_MOUSE_CURSOR_SHORT_MAX_SIDE 96
/* The largest cursor side this codec reads or writes; it keeps
 * width x height x 4 far inside 32 bits. */
#define ORU_MOUSE_CURSOR_MAX_SIDE 1024
/* The longest block of a cursor: the 32-bit image of the largest one. */
#define ORU_MOUSE_CURSOR_MAX_BLOCK (ORU_MOUSE_CURSOR_MAX_SIDE * ORU_MOUSE_CURSOR_MAX_SIDE * 4)
#define ORU_MOUSE_CURSOR_FIXED_SIZE 12

#pragma pack(push, 1)
typedef struct _ORU_MOUSE_CURSOR_DEF
{
    uint8_t kind;
    uint8_t cursorFlags;
    uint16_t reserved; /* sent as 0 */
    uint16_t xHot;
    uint16_t yHot;
    uint16_t width;
    uint16_t height;
    uint32_t andMaskLength;
    uint32_t colorLength; /* the XOR mask (kind 0) or the colour data (kind 1) */
    uint32_t imageLength;
    uint8_t* andMask;
    uint8_t* colorData;
    uint8_t* image;
} ORU_MOUSE_CURSOR_DEF;

struct _ORU_MOUSE_MSG
{
    ORU_MSG_COMMON_HEAD;
    uint8_t subtype;
    uint8_t flags;
    int16_t x;     /* position */
    int16_t y;     /* position */
    uint8_t value; /* mode or state */
    ORU_MOUSE_CURSOR_DEF cursor;
};
#pragma pack(pop)
static_assert(sizeof(ORU_MOUSE_CURSOR_DEF) == 12 + 12 + 3 * sizeof(uint8_t*), "packed cursor");

/* Reads a MOUSE body. For a cursor the blocks with a non-zero length are
 * allocated and copied (the caller frees them with
 * OruProto_FreeMouseCursorDef); the record's block pointers are overwritten
 * without being freed. A width or height above ORU_MOUSE_CURSOR_MAX_SIDE, a
 * block above ORU_MOUSE_CURSOR_MAX_BLOCK or longer than the rest of the
 * body fails with nothing left allocated. */
ORU_MUST_CHECK int OruProto_ReadMouseMsg(OruStream* stream, _ORU_MOUSE_MSG* msg);

/* Writes a MOUSE body. For a cursor a width or height above 96 sets the
 * long-lengths bit in the caller's record; a width or height above
 * ORU_MOUSE_CURSOR_MAX_SIDE, a block above ORU_MOUSE_CURSOR_MAX_BLOCK, a
 * NULL block with a non-zero length, or a block of 65,536 bytes or more
 * with 16-bit lengths fails with nothing written. */
ORU_MUST_CHECK int OruProto_WriteMouseMsg(OruStream* stream, _ORU_MOUSE_MSG* msg);

/* Frees the three blocks and sets their pointers to NULL (the lengths are
 * left as they are). NULL does nothing. */
void OruProto_FreeMouseCursorDef(ORU_MOUSE_CURSOR_DEF* cursor);
