/*
 * Graphics and input messages of the session protocol (see
 * proto_graphics.h): UPDATE, INPUT and MOUSE bodies and the queued input
 * event record. Called on the thread that owns the stream. Writers compute
 * the whole body's size first, so that a stream that cannot grow leaves no
 * half-written message behind.
 */
#include "core/proto_graphics.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/proto_stream_guard.h"

namespace
{

bool IsRegionsSubtype(uint8_t subtype)
{
    return subtype == ORU_UPDATE_REFRESH || subtype == ORU_UPDATE_SUPPRESS;
}

bool WholeSurface(uint8_t flags) { return (flags & ORU_UPDATE_FLAG_WHOLE_SURFACE) != 0; }

int ReadGraphics(OruStream* stream, ORU_UPDATE_GRAPHICS_MSG* msg)
{
    if (!OruStream_CheckSafeRead(stream, ORU_UPDATE_GRAPHICS_FIELDS_SIZE - 2))
        return -1;
    msg->codecId = OruStream_ReadU16(stream);
    msg->reserved1 = OruStream_ReadU16(stream);
    msg->frameNumber = OruStream_ReadU16(stream);
    msg->reserved2 = OruStream_ReadU32(stream);
    if (OruProto_ReadSizeRect(stream, &msg->rect) < 1)
        return -1;
    const uint32_t length = OruStream_ReadU32(stream);
    // The data must lie inside this body; the frame limit bounds the body.
    if (!OruStream_CheckSafeRead(stream, length))
        return -1;
    msg->dataLength = length;
    msg->data = OruStream_Pointer(stream);
    OruStream_Seek(stream, length);
    return 1;
}

int ReadRegions(OruStream* stream, ORU_UPDATE_REGIONS_MSG* msg)
{
    if (!OruStream_CheckSafeRead(stream, 2))
        return -1;
    const uint8_t reserved = OruStream_ReadU8(stream);
    const uint8_t regionCount = OruStream_ReadU8(stream);
    if (regionCount > ORU_UPDATE_MAX_REGIONS)
        return -1;
    for (uint8_t i = 0; i < regionCount; i++)
    {
        ORU_UPDATE_REGION& region = msg->regions[i];
        if (!OruStream_CheckSafeRead(stream, ORU_UPDATE_REGION_HEAD_SIZE))
            return -1;
        const uint16_t value = OruStream_ReadU16(stream);
        const uint8_t regionReserved = OruStream_ReadU8(stream);
        const uint8_t rectCount = OruStream_ReadU8(stream);
        if (rectCount > ORU_UPDATE_MAX_RECTS ||
            !OruStream_CheckSafeRead(stream, size_t{rectCount} * ORU_UPDATE_RECT_SIZE))
            return -1;
        region.value = value;
        region.reserved = regionReserved;
        region.rectCount = rectCount;
        for (uint8_t r = 0; r < rectCount; r++)
        {
            region.rects[r].left = OruStream_ReadU16(stream);
            region.rects[r].top = OruStream_ReadU16(stream);
            region.rects[r].right = OruStream_ReadU16(stream);
            region.rects[r].bottom = OruStream_ReadU16(stream);
        }
    }
    msg->reserved = reserved;
    msg->regionCount = regionCount;
    return 1;
}

size_t InputPayloadSize(uint8_t subtype, uint8_t flags)
{
    switch (subtype)
    {
    case ORU_INPUT_MOUSE:
    case ORU_INPUT_SCROLL:
        return 4;
    case ORU_INPUT_KEYBOARD:
    case ORU_INPUT_TOGGLE:
    case ORU_INPUT_ACTION:
        return 2;
    case ORU_INPUT_UNICODE:
        return OruInputEvent_GetUnicodeLength(flags);
    default:
        return 0;
    }
}

bool IsKnownInput(uint8_t subtype)
{
    return subtype >= ORU_INPUT_MOUSE && subtype <= ORU_INPUT_ACTION;
}

void InitHead(ORU_INPUT_EVENT* event, uint8_t subtype, uint8_t flags)
{
    memset(event, 0, sizeof(*event));
    event->msg_size = ORU_INPUT_EVENT_SIZE;
    event->msg_flags = 0;
    event->msg_type = ORU_INPUT_MSG;
    event->subtype = subtype;
    event->flags = flags;
}

bool LongLengths(const ORU_MOUSE_CURSOR_DEF& cursor)
{
    return (cursor.cursorFlags & ORU_MOUSE_CURSOR_FLAG_LONG_LENGTHS) != 0;
}

bool CursorSidesAllowed(uint16_t width, uint16_t height)
{
    return width <= ORU_MOUSE_CURSOR_MAX_SIDE && height <= ORU_MOUSE_CURSOR_MAX_SIDE;
}

/* Reads one block of a cursor: a copy in *block, NULL for length 0. */
bool ReadCursorBlock(OruStream* stream, uint32_t length, uint8_t** block)
{
    *block = nullptr;
    if (length > ORU_MOUSE_CURSOR_MAX_BLOCK || !OruStream_CheckSafeRead(stream, length))
        return false;
    if (length == 0)
        return true;
    *block = static_cast<uint8_t*>(malloc(length));
    if (!*block)
        return false;
    OruStream_Read(stream, *block, length);
    return true;
}

int ReadCursor(OruStream* stream, ORU_MOUSE_CURSOR_DEF* out)
{
    if (!OruStream_CheckSafeRead(stream, ORU_MOUSE_CURSOR_FIXED_SIZE))
        return -1;
    ORU_MOUSE_CURSOR_DEF cursor{};
    cursor.kind = OruStream_ReadU8(stream);
    cursor.cursorFlags = OruStream_ReadU8(stream);
    cursor.reserved = OruStream_ReadU16(stream);
    cursor.xHot = OruStream_ReadU16(stream);
    cursor.yHot = OruStream_ReadU16(stream);
    cursor.width = OruStream_ReadU16(stream);
    cursor.height = OruStream_ReadU16(stream);
    // Whoever turns the masks into an image multiplies these; a bounded
    // side keeps width x height x 4 far inside 32 bits.
    if (!CursorSidesAllowed(cursor.width, cursor.height))
        return -1;
    if (LongLengths(cursor))
    {
        if (!OruStream_CheckSafeRead(stream, 12))
            return -1;
        cursor.andMaskLength = OruStream_ReadU32(stream);
        cursor.colorLength = OruStream_ReadU32(stream);
        cursor.imageLength = OruStream_ReadU32(stream);
    }
    else
    {
        if (!OruStream_CheckSafeRead(stream, 6))
            return -1;
        cursor.andMaskLength = OruStream_ReadU16(stream);
        cursor.colorLength = OruStream_ReadU16(stream);
        cursor.imageLength = OruStream_ReadU16(stream);
    }
    if (!ReadCursorBlock(stream, cursor.andMaskLength, &cursor.andMask) ||
        !ReadCursorBlock(stream, cursor.colorLength, &cursor.colorData) ||
        !ReadCursorBlock(stream, cursor.imageLength, &cursor.image))
    {
        OruProto_FreeMouseCursorDef(&cursor);
        return -1;
    }
    *out = cursor;
    return 1;
}

bool HasPosition(uint8_t subtype) { return subtype == ORU_MOUSE_POSITION; }

bool HasValue(uint8_t subtype) { return subtype == ORU_MOUSE_MODE || subtype == ORU_MOUSE_STATE; }

} // namespace

/* ---- UPDATE ---- */

int OruProto_ReadUpdateMsg(OruStream* stream, _ORU_UPDATE_MSG* msg)
{
    if (!stream || !msg || !OruStream_CheckSafeRead(stream, 2))
        return -1;
    OruProtoStreamGuard guard(stream);
    const uint8_t subtype = OruStream_ReadU8(stream);
    const uint8_t flags = OruStream_ReadU8(stream);
    if (subtype == ORU_UPDATE_GRAPHICS)
    {
        if (ReadGraphics(stream, &msg->graphics) < 1)
            return -1;
    }
    else if (IsRegionsSubtype(subtype))
    {
        if (ReadRegions(stream, &msg->regions) < 1)
            return -1;
    }
    msg->head.subtype = subtype;
    msg->head.flags = flags;
    guard.Commit();
    return 1;
}

size_t OruProto_SizeUpdateMsg(const _ORU_UPDATE_MSG* msg)
{
    if (!msg)
        return 0;
    const uint8_t subtype = msg->head.subtype;
    if (subtype == ORU_UPDATE_GRAPHICS)
        return ORU_UPDATE_GRAPHICS_FIELDS_SIZE + size_t{msg->graphics.dataLength};
    if (!IsRegionsSubtype(subtype))
        return 2;
    size_t size = ORU_UPDATE_REGIONS_HEAD_SIZE;
    if (WholeSurface(msg->head.flags))
        return size;
    const uint8_t regions = std::min<uint8_t>(msg->regions.regionCount, ORU_UPDATE_MAX_REGIONS);
    for (uint8_t i = 0; i < regions; i++)
    {
        const uint8_t rects =
            std::min<uint8_t>(msg->regions.regions[i].rectCount, ORU_UPDATE_MAX_RECTS);
        size += ORU_UPDATE_REGION_HEAD_SIZE + size_t{rects} * ORU_UPDATE_RECT_SIZE;
    }
    return size;
}

int OruProto_WriteUpdateMsg(OruStream* stream, _ORU_UPDATE_MSG* msg)
{
    if (!stream || !msg)
        return -1;
    const uint8_t subtype = msg->head.subtype;
    size_t size = 2;
    if (subtype == ORU_UPDATE_GRAPHICS)
        size = ORU_UPDATE_GRAPHICS_FIELDS_SIZE;
    else if (IsRegionsSubtype(subtype))
    {
        ORU_UPDATE_REGIONS_MSG& regions = msg->regions;
        if (WholeSurface(regions.flags))
            regions.regionCount = 0;
        if (regions.regionCount > ORU_UPDATE_MAX_REGIONS)
            return -1;
        for (uint8_t i = 0; i < regions.regionCount; i++)
        {
            if (regions.regions[i].rectCount > ORU_UPDATE_MAX_RECTS)
                return -1;
        }
        size = OruProto_SizeUpdateMsg(msg);
    }
    if (!OruStream_CheckSafeWrite(stream, size))
        return -1;

    OruStream_WriteU8(stream, subtype);
    OruStream_WriteU8(stream, msg->head.flags);
    if (subtype == ORU_UPDATE_GRAPHICS)
    {
        const ORU_UPDATE_GRAPHICS_MSG& g = msg->graphics;
        OruStream_WriteU16(stream, g.codecId);
        OruStream_WriteU16(stream, g.reserved1);
        OruStream_WriteU16(stream, g.frameNumber);
        OruStream_WriteU32(stream, g.reserved2);
        if (OruProto_WriteSizeRect(stream, &g.rect) < 1)
            return -1;
        OruStream_WriteU32(stream, g.dataLength);
    }
    else if (IsRegionsSubtype(subtype))
    {
        const ORU_UPDATE_REGIONS_MSG& regions = msg->regions;
        OruStream_WriteU8(stream, 0);
        OruStream_WriteU8(stream, regions.regionCount);
        for (uint8_t i = 0; i < regions.regionCount; i++)
        {
            const ORU_UPDATE_REGION& region = regions.regions[i];
            OruStream_WriteU16(stream, region.value);
            OruStream_WriteU8(stream, region.reserved);
            OruStream_WriteU8(stream, region.rectCount);
            for (uint8_t r = 0; r < region.rectCount; r++)
            {
                OruStream_WriteU16(stream, region.rects[r].left);
                OruStream_WriteU16(stream, region.rects[r].top);
                OruStream_WriteU16(stream, region.rects[r].right);
                OruStream_WriteU16(stream, region.rects[r].bottom);
            }
        }
    }
    return 1;
}

/* ---- INPUT ---- */

void OruInputEvent_InitMouse(ORU_INPUT_EVENT* event, uint8_t subtype, uint8_t flags, int16_t x,
                             int16_t y)
{
    if (!event)
        return;
    InitHead(event, subtype, flags);
    event->payload.fields.x = x;
    event->payload.fields.y = y;
}

void OruInputEvent_InitValue(ORU_INPUT_EVENT* event, uint8_t subtype, uint8_t flags, uint16_t value)
{
    if (!event)
        return;
    InitHead(event, subtype, flags);
    event->payload.fields.value = value;
}

BOOL OruInputEvent_InitUnicode(ORU_INPUT_EVENT* event, uint8_t flags, const uint8_t* bytes,
                               size_t length)
{
    if (!event || !bytes || length < 1 || length > 4)
        return FALSE;
    const uint8_t lengthBits = static_cast<uint8_t>((length - 1) << ORU_INPUT_UNICODE_LENGTH_SHIFT);
    InitHead(event, ORU_INPUT_UNICODE, static_cast<uint8_t>((flags & 0x3F) | lengthBits));
    memcpy(event->payload.bytes, bytes, length);
    return TRUE;
}

size_t OruProto_SizeInputEvent(const ORU_INPUT_EVENT* event)
{
    return event ? 2 + InputPayloadSize(event->subtype, event->flags) : 0;
}

int OruProto_WriteInputMsg(OruStream* stream, const ORU_INPUT_EVENT* events, size_t count)
{
    if (!stream || count > 0xFFFF || (count > 0 && !events))
        return -1;
    size_t size = 2;
    for (size_t i = 0; i < count; i++)
        size += OruProto_SizeInputEvent(&events[i]);
    if (!OruStream_CheckSafeWrite(stream, size))
        return -1;

    OruStream_WriteU16(stream, static_cast<uint16_t>(count));
    for (size_t i = 0; i < count; i++)
    {
        const ORU_INPUT_EVENT& e = events[i];
        OruStream_WriteU8(stream, e.subtype);
        OruStream_WriteU8(stream, e.flags);
        switch (e.subtype)
        {
        case ORU_INPUT_MOUSE:
        case ORU_INPUT_SCROLL:
            OruStream_WriteI16(stream, e.payload.fields.x);
            OruStream_WriteI16(stream, e.payload.fields.y);
            break;
        case ORU_INPUT_KEYBOARD:
        case ORU_INPUT_TOGGLE:
        case ORU_INPUT_ACTION:
            OruStream_WriteU16(stream, e.payload.fields.value);
            break;
        case ORU_INPUT_UNICODE:
            OruStream_Write(stream, e.payload.bytes, OruInputEvent_GetUnicodeLength(e.flags));
            break;
        default:
            break;
        }
    }
    return 1;
}

int OruProto_ReadInputMsg(OruStream* stream, OruInputEventHandler handler, void* context)
{
    if (!stream || !OruStream_CheckSafeRead(stream, 2))
        return -1;
    OruProtoStreamGuard guard(stream);
    const uint16_t count = OruStream_ReadU16(stream);
    for (uint16_t i = 0; i < count; i++)
    {
        if (!OruStream_CheckSafeRead(stream, 2))
            return -1;
        ORU_INPUT_EVENT event;
        const uint8_t subtype = OruStream_ReadU8(stream);
        const uint8_t flags = OruStream_ReadU8(stream);
        InitHead(&event, subtype, flags);
        const size_t payload = InputPayloadSize(subtype, flags);
        if (!OruStream_CheckSafeRead(stream, payload))
            return -1;
        switch (subtype)
        {
        case ORU_INPUT_MOUSE:
        case ORU_INPUT_SCROLL:
            event.payload.fields.x = OruStream_ReadI16(stream);
            event.payload.fields.y = OruStream_ReadI16(stream);
            break;
        case ORU_INPUT_KEYBOARD:
        case ORU_INPUT_TOGGLE:
        case ORU_INPUT_ACTION:
            event.payload.fields.value = OruStream_ReadU16(stream);
            break;
        case ORU_INPUT_UNICODE:
            OruStream_Read(stream, event.payload.bytes, payload);
            break;
        default:
            break;
        }
        if (handler && IsKnownInput(subtype))
            handler(context, &event);
    }
    guard.Commit();
    return 1;
}

/* ---- MOUSE ---- */

int OruProto_ReadMouseMsg(OruStream* stream, _ORU_MOUSE_MSG* msg)
{
    if (!stream || !msg || !OruStream_CheckSafeRead(stream, 2))
        return -1;
    OruProtoStreamGuard guard(stream);
    const uint8_t subtype = OruStream_ReadU8(stream);
    const uint8_t flags = OruStream_ReadU8(stream);
    if (HasPosition(subtype))
    {
        if (!OruStream_CheckSafeRead(stream, 4))
            return -1;
        msg->x = OruStream_ReadI16(stream);
        msg->y = OruStream_ReadI16(stream);
    }
    else if (HasValue(subtype))
    {
        if (!OruStream_CheckSafeRead(stream, 1))
            return -1;
        msg->value = OruStream_ReadU8(stream);
    }
    else if (subtype == ORU_MOUSE_CURSOR)
    {
        if (ReadCursor(stream, &msg->cursor) < 1)
            return -1;
    }
    msg->subtype = subtype;
    msg->flags = flags;
    guard.Commit();
    return 1;
}

int OruProto_WriteMouseMsg(OruStream* stream, _ORU_MOUSE_MSG* msg)
{
    if (!stream || !msg)
        return -1;
    const uint8_t subtype = msg->subtype;
    ORU_MOUSE_CURSOR_DEF& cursor = msg->cursor;
    size_t size = 2;
    if (HasPosition(subtype))
        size += 4;
    else if (HasValue(subtype))
        size += 1;
    else if (subtype == ORU_MOUSE_CURSOR)
    {
        if (!CursorSidesAllowed(cursor.width, cursor.height) ||
            cursor.andMaskLength > ORU_MOUSE_CURSOR_MAX_BLOCK ||
            cursor.colorLength > ORU_MOUSE_CURSOR_MAX_BLOCK ||
            cursor.imageLength > ORU_MOUSE_CURSOR_MAX_BLOCK ||
            (cursor.andMaskLength && !cursor.andMask) ||
            (cursor.colorLength && !cursor.colorData) || (cursor.imageLength && !cursor.image))
            return -1;
        if (cursor.width > ORU_MOUSE_CURSOR_SHORT_MAX_SIDE ||
            cursor.height > ORU_MOUSE_CURSOR_SHORT_MAX_SIDE)
            cursor.cursorFlags |= ORU_MOUSE_CURSOR_FLAG_LONG_LENGTHS;
        const bool longLengths = LongLengths(cursor);
        // Short lengths cannot hold a block of 65,536 bytes or more.
        if (!longLengths && (cursor.andMaskLength > 0xFFFF || cursor.colorLength > 0xFFFF ||
                             cursor.imageLength > 0xFFFF))
            return -1;
        size += ORU_MOUSE_CURSOR_FIXED_SIZE + (longLengths ? 12 : 6) +
                size_t{cursor.andMaskLength} + cursor.colorLength + cursor.imageLength;
    }
    if (!OruStream_CheckSafeWrite(stream, size))
        return -1;

    OruStream_WriteU8(stream, subtype);
    OruStream_WriteU8(stream, msg->flags);
    if (HasPosition(subtype))
    {
        OruStream_WriteI16(stream, msg->x);
        OruStream_WriteI16(stream, msg->y);
    }
    else if (HasValue(subtype))
        OruStream_WriteU8(stream, msg->value);
    else if (subtype == ORU_MOUSE_CURSOR)
    {
        OruStream_WriteU8(stream, cursor.kind);
        OruStream_WriteU8(stream, cursor.cursorFlags);
        OruStream_WriteU16(stream, cursor.reserved);
        OruStream_WriteU16(stream, cursor.xHot);
        OruStream_WriteU16(stream, cursor.yHot);
        OruStream_WriteU16(stream, cursor.width);
        OruStream_WriteU16(stream, cursor.height);
        if (LongLengths(cursor))
        {
            OruStream_WriteU32(stream, cursor.andMaskLength);
            OruStream_WriteU32(stream, cursor.colorLength);
            OruStream_WriteU32(stream, cursor.imageLength);
        }
        else
        {
            OruStream_WriteU16(stream, static_cast<uint16_t>(cursor.andMaskLength));
            OruStream_WriteU16(stream, static_cast<uint16_t>(cursor.colorLength));
            OruStream_WriteU16(stream, static_cast<uint16_t>(cursor.imageLength));
        }
        if (cursor.andMaskLength)
            OruStream_Write(stream, cursor.andMask, cursor.andMaskLength);
        if (cursor.colorLength)
            OruStream_Write(stream, cursor.colorData, cursor.colorLength);
        if (cursor.imageLength)
            OruStream_Write(stream, cursor.image, cursor.imageLength);
    }
    return 1;
}

void OruProto_FreeMouseCursorDef(ORU_MOUSE_CURSOR_DEF* cursor)
{
    if (!cursor)
        return;
    free(cursor->andMask);
    free(cursor->colorData);
    free(cursor->image);
    cursor->andMask = nullptr;
    cursor->colorData = nullptr;
    cursor->image = nullptr;
}
