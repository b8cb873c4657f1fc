/*
 * Control messages of the session protocol (see proto_control.h): CHANNEL,
 * ACTIVATE, TERMINATE, ACCESS, SURFACE, SHARING, DESKTOP and SESSION
 * bodies, and the CHANNEL traces under "OruProto". Called on the thread
 * that owns the stream. Writers compute the whole body's size first, so
 * that a stream that cannot grow leaves no half-written message behind.
 */
#include "core/proto_control.h"

#include <algorithm>
#include <cstring>

#include "core/proto_stream_guard.h"
#include "utils/log_macros.h"

#define TAG "OruProto"

namespace
{

const char* Direction(BOOL received) { return received ? "<<" : ">>"; }

bool IsChannelListSubtype(uint8_t subtype)
{
    return subtype >= ORU_CHANNEL_LIST_REQ && subtype <= ORU_CHANNEL_STOP_RSP;
}

const char* ChannelSubtypeName(uint8_t subtype)
{
    static const char* const names[] = {
        nullptr,           "ChannelListReq",  "ChannelListRsp",  "ChannelOpenReq",
        "ChannelOpenRsp",  "ChannelCloseReq", "ChannelCloseRsp", "ChannelStartReq",
        "ChannelStartRsp", "ChannelStopReq",  "ChannelStopRsp",
    };
    return IsChannelListSubtype(subtype) ? names[subtype] : nullptr;
}

/* Bytes a fixed string of capacity n takes on the wire once its writer has
 * clamped the length. */
size_t FixedStringWireSize(uint8_t length, size_t n) { return std::min<size_t>(length, n - 1) + 2; }

bool IsSurfaceList(uint8_t subtype)
{
    return subtype == ORU_SURFACE_LIST_REQ || subtype == ORU_SURFACE_SHORT_LIST_REQ;
}

bool IsSurfaceValue(uint8_t subtype)
{
    return subtype == ORU_SURFACE_LIST_RSP || subtype == ORU_SURFACE_SHORT_LIST_RSP;
}

bool IsSurfaceSelect(uint8_t subtype)
{
    return subtype == ORU_SURFACE_SELECT_REQ || subtype == ORU_SURFACE_SELECT_RSP;
}

/* Reads one surface definition: its size, then the 14 known bytes after it
 * when size covers them, then skips to the definition's start + size. */
bool ReadSurfaceDef(OruStream* stream, ORU_SURFACE_SHORT_DEF* def)
{
    if (!OruStream_CheckSafeRead(stream, 2))
        return false;
    const size_t start = OruStream_GetPosition(stream);
    const uint16_t size = OruStream_PeekU16(stream);
    if (size < 2 || !OruStream_CheckSafeRead(stream, size))
        return false;
    *def = ORU_SURFACE_SHORT_DEF{};
    def->size = OruStream_ReadU16(stream);
    if (size >= ORU_SURFACE_DEF_WIRE_SIZE)
    {
        def->flags = OruStream_ReadU16(stream);
        def->surface_id = OruStream_ReadU16(stream);
        def->orientation = OruStream_ReadU16(stream);
        if (OruProto_ReadEdgeRect(stream, &def->rect) < 1)
            return false;
    }
    OruStream_SetPosition(stream, start + size);
    return true;
}

void WriteSurfaceDef(OruStream* stream, uint16_t flags, uint16_t surfaceId, uint16_t orientation,
                     const ORU_EDGE_RECT& rect)
{
    OruStream_WriteU16(stream, ORU_SURFACE_DEF_WIRE_SIZE);
    OruStream_WriteU16(stream, flags);
    OruStream_WriteU16(stream, surfaceId);
    OruStream_WriteU16(stream, orientation);
    /* The caller made room for the whole definition. */
    (void)OruProto_WriteEdgeRect(stream, &rect);
}

int ReadSurfaceList(OruStream* stream, _ORU_SURFACE_MSG* msg, uint8_t subtype)
{
    if (!OruStream_CheckSafeRead(stream, 5))
        return -1;
    const uint16_t desktopWidth = OruStream_ReadU16(stream);
    const uint16_t desktopHeight = OruStream_ReadU16(stream);
    const uint8_t count = OruStream_ReadU8(stream);
    if (count > ORU_SURFACE_MAX_COUNT)
        return -1;
    // Both list forms share their first fields; only the definitions differ.
    msg->list.desktopWidth = desktopWidth;
    msg->list.desktopHeight = desktopHeight;
    for (uint8_t i = 0; i < count; i++)
    {
        ORU_SURFACE_SHORT_DEF def;
        if (!ReadSurfaceDef(stream, &def))
            return -1;
        if (subtype == ORU_SURFACE_LIST_REQ)
        {
            ORU_SURFACE_DEF& full = msg->list.surfaces[i];
            full = ORU_SURFACE_DEF{};
            full.size = def.size;
            full.flags = def.flags;
            full.surface_id = def.surface_id;
            full.orientation = def.orientation;
            full.rect = def.rect;
        }
        else
            msg->shortList.surfaces[i] = def;
    }
    msg->list.surfaceCount = count;
    return 1;
}

} // namespace

/* ---- CHANNEL ---- */

int OruProto_ReadChannelMsg(OruStream* stream, _ORU_CHANNEL_MSG* msg)
{
    if (!stream || !msg || !OruStream_CheckSafeRead(stream, 2))
        return -1;
    OruProtoStreamGuard guard(stream);
    const uint8_t subtype = OruStream_ReadU8(stream);
    const uint8_t flags = OruStream_ReadU8(stream);
    uint16_t count = 0;
    if (IsChannelListSubtype(subtype))
    {
        if (!OruStream_CheckSafeRead(stream, 1))
            return -1;
        count = OruStream_ReadU8(stream);
        for (uint16_t i = 0; i < count; i++)
        {
            if (!OruStream_CheckSafeRead(stream, 4))
                return -1;
            msg->channels[i].flags = OruStream_ReadU32(stream);
            if (OruProto_ReadString64(stream, &msg->channels[i].name) < 1)
                return -1;
        }
    }
    msg->subtype = subtype;
    msg->flags = flags;
    msg->count = count;
    guard.Commit();
    return 1;
}

int OruProto_WriteChannelMsg(OruStream* stream, _ORU_CHANNEL_MSG* msg)
{
    if (!stream || !msg)
        return -1;
    const bool list = IsChannelListSubtype(msg->subtype);
    size_t size = 2;
    if (list)
    {
        if (msg->count > ORU_CHANNEL_MAX_WRITTEN)
            msg->count = ORU_CHANNEL_MAX_WRITTEN;
        size += 1;
        for (uint16_t i = 0; i < msg->count; i++)
            size += 4 + FixedStringWireSize(msg->channels[i].name.length, 64);
    }
    if (!OruStream_CheckSafeWrite(stream, size))
        return -1;

    OruStream_WriteU8(stream, msg->subtype);
    OruStream_WriteU8(stream, msg->flags);
    if (list)
    {
        OruStream_WriteU8(stream, static_cast<uint8_t>(msg->count));
        for (uint16_t i = 0; i < msg->count; i++)
        {
            OruStream_WriteU32(stream, msg->channels[i].flags);
            if (OruProto_WriteString64(stream, &msg->channels[i].name) < 1)
                return -1;
        }
    }
    return 1;
}

void OruProto_TraceChannelMsg(const _ORU_CHANNEL_MSG* msg, BOOL received)
{
    if (!msg)
        return;
    const char* name = ChannelSubtypeName(msg->subtype);
    if (!name)
        return;
    ORU_WLOG_DBG(TAG, "%s %s: flags: 0x%02X count: %d", Direction(received), name, msg->flags,
                 msg->count);
    OruProto_TraceChannelList(msg);
}

void OruProto_TraceChannelList(const _ORU_CHANNEL_MSG* msg)
{
    if (!msg)
        return;
    ORU_WLOG_DBG(TAG, "{");
    const int count = std::min<int>(msg->count, ORU_CHANNEL_MAX_RECORDS);
    for (int i = 0; i < count; i++)
    {
        // A record filled by a caller need not be terminated: print a bounded copy.
        const ORU_STRING64& source = msg->channels[i].name;
        char name[sizeof(source.text)] = {};
        const size_t length = std::min<size_t>(source.length, sizeof(source.text) - 1);
        memcpy(name, source.text, strnlen(source.text, length));
        ORU_WLOG_DBG(TAG, "\t[%03d] 0x%08X %s", i, static_cast<unsigned>(msg->channels[i].flags),
                     name);
    }
    ORU_WLOG_DBG(TAG, "}");
}

/* ---- ACTIVATE, TERMINATE ---- */

int OruProto_ReadActivateMsg(OruStream* stream, _ORU_ACTIVATE_MSG* msg)
{
    if (!stream || !msg || !OruStream_CheckSafeRead(stream, 4))
        return -1;
    msg->reserved = OruStream_ReadU32(stream);
    return 1;
}

int OruProto_WriteActivateMsg(OruStream* stream, _ORU_ACTIVATE_MSG* msg)
{
    if (!stream || !msg || !OruStream_CheckSafeWrite(stream, 4))
        return -1;
    OruStream_WriteU32(stream, msg->reserved);
    return 1;
}

int OruProto_ReadTerminateMsg(OruStream* stream, _ORU_TERMINATE_MSG* msg)
{
    if (!stream || !msg || !OruStream_CheckSafeRead(stream, 8))
        return -1;
    msg->reserved = OruStream_ReadU32(stream);
    msg->status = OruStream_ReadU32(stream);
    return 1;
}

int OruProto_WriteTerminateMsg(OruStream* stream, _ORU_TERMINATE_MSG* msg)
{
    if (!stream || !msg || !OruStream_CheckSafeWrite(stream, 8))
        return -1;
    OruStream_WriteU32(stream, msg->reserved);
    OruStream_WriteU32(stream, msg->status);
    return 1;
}

/* ---- ACCESS ---- */

namespace
{
bool AccessHasBody(uint8_t subtype)
{
    return subtype >= ORU_ACCESS_REQUEST && subtype <= ORU_ACCESS_NOTIFICATION;
}
} // namespace

int OruProto_ReadAccessMsg(OruStream* stream, _ORU_ACCESS_MSG* msg)
{
    if (!stream || !msg || !OruStream_CheckSafeRead(stream, 2))
        return -1;
    const uint8_t subtype = OruStream_PeekU8(stream);
    if (AccessHasBody(subtype) && !OruStream_CheckSafeRead(stream, 6))
        return -1;
    msg->subtype = OruStream_ReadU8(stream);
    msg->flags = OruStream_ReadU8(stream);
    if (AccessHasBody(subtype))
    {
        msg->featureId = OruStream_ReadU16(stream);
        msg->value = OruStream_ReadU16(stream);
    }
    return 1;
}

int OruProto_WriteAccessMsg(OruStream* stream, _ORU_ACCESS_MSG* msg)
{
    if (!stream || !msg)
        return -1;
    const bool body = AccessHasBody(msg->subtype);
    if (!OruStream_CheckSafeWrite(stream, body ? 6 : 2))
        return -1;
    OruStream_WriteU8(stream, msg->subtype);
    OruStream_WriteU8(stream, msg->flags);
    if (body)
    {
        OruStream_WriteU16(stream, msg->featureId);
        OruStream_WriteU16(stream, msg->value);
    }
    return 1;
}

/* ---- SURFACE ---- */

int OruProto_ReadSurfaceMsg(OruStream* stream, _ORU_SURFACE_MSG* msg)
{
    if (!stream || !msg || !OruStream_CheckSafeRead(stream, 4))
        return -1;
    const uint8_t expected = msg->head.subtype;
    const uint8_t subtype = OruStream_PeekU8(stream);
    if (expected != 0 && subtype != expected)
        return -1;
    OruProtoStreamGuard guard(stream);
    msg->head.subtype = OruStream_ReadU8(stream);
    msg->head.flags = OruStream_ReadU8(stream);
    msg->head.sequenceId = OruStream_ReadU16(stream);

    if (IsSurfaceList(subtype))
    {
        if (ReadSurfaceList(stream, msg, subtype) < 1)
            return -1;
    }
    else if (IsSurfaceValue(subtype))
    {
        if (!OruStream_CheckSafeRead(stream, 4))
            return -1;
        msg->rsp.value = OruStream_ReadU32(stream);
    }
    else if (IsSurfaceSelect(subtype))
    {
        if (!OruStream_CheckSafeRead(stream, 4))
            return -1;
        msg->select.reserved = OruStream_ReadU16(stream);
        msg->select.surface_id = OruStream_ReadU16(stream);
    }
    guard.Commit();
    return 1;
}

int OruProto_WriteSurfaceMsg(OruStream* stream, _ORU_SURFACE_MSG* msg)
{
    if (!stream || !msg)
        return -1;
    const uint8_t subtype = msg->head.subtype;
    size_t size = 4;
    if (IsSurfaceList(subtype))
    {
        if (msg->list.surfaceCount > ORU_SURFACE_MAX_COUNT)
            return -1;
        size += 5 + ORU_SURFACE_DEF_WIRE_SIZE * msg->list.surfaceCount;
    }
    else if (IsSurfaceValue(subtype) || IsSurfaceSelect(subtype))
        size += 4;
    if (!OruStream_CheckSafeWrite(stream, size))
        return -1;

    OruStream_WriteU8(stream, subtype);
    OruStream_WriteU8(stream, msg->head.flags);
    OruStream_WriteU16(stream, msg->head.sequenceId);
    if (IsSurfaceList(subtype))
    {
        OruStream_WriteU16(stream, msg->list.desktopWidth);
        OruStream_WriteU16(stream, msg->list.desktopHeight);
        OruStream_WriteU8(stream, msg->list.surfaceCount);
        for (uint8_t i = 0; i < msg->list.surfaceCount; i++)
        {
            if (subtype == ORU_SURFACE_LIST_REQ)
            {
                const ORU_SURFACE_DEF& d = msg->list.surfaces[i];
                WriteSurfaceDef(stream, d.flags, d.surface_id, d.orientation, d.rect);
            }
            else
            {
                const ORU_SURFACE_SHORT_DEF& d = msg->shortList.surfaces[i];
                WriteSurfaceDef(stream, d.flags, d.surface_id, d.orientation, d.rect);
            }
        }
    }
    else if (IsSurfaceValue(subtype))
        OruStream_WriteU32(stream, msg->rsp.value);
    else if (IsSurfaceSelect(subtype))
    {
        OruStream_WriteU16(stream, msg->select.reserved);
        OruStream_WriteU16(stream, msg->select.surface_id);
    }
    return 1;
}

/* ---- SHARING ---- */

int OruProto_ReadSharingMsg(OruStream* stream, _ORU_SHARING_MSG* msg)
{
    if (!stream || !msg || !OruStream_CheckSafeRead(stream, 2))
        return -1;
    OruProtoStreamGuard guard(stream);
    const uint8_t subtype = OruStream_ReadU8(stream);
    const uint8_t flags = OruStream_ReadU8(stream);
    if (subtype == ORU_SHARING_SUSPEND || subtype == ORU_SHARING_RESUME)
    {
        if (!OruStream_CheckSafeRead(stream, 2))
            return -1;
        const uint16_t reserved = OruStream_ReadU16(stream);
        if (subtype == ORU_SHARING_SUSPEND && OruProto_ReadString256(stream, &msg->message) < 1)
            return -1;
        msg->reserved = reserved;
    }
    msg->subtype = subtype;
    msg->flags = flags;
    guard.Commit();
    return 1;
}

int OruProto_WriteSharingMsg(OruStream* stream, _ORU_SHARING_MSG* msg)
{
    if (!stream || !msg)
        return -1;
    size_t size = 2;
    if (msg->subtype == ORU_SHARING_SUSPEND)
        size += 2 + FixedStringWireSize(msg->message.length, 256);
    else if (msg->subtype == ORU_SHARING_RESUME)
        size += 2;
    if (!OruStream_CheckSafeWrite(stream, size))
        return -1;
    OruStream_WriteU8(stream, msg->subtype);
    OruStream_WriteU8(stream, msg->flags);
    if (msg->subtype == ORU_SHARING_SUSPEND || msg->subtype == ORU_SHARING_RESUME)
        OruStream_WriteU16(stream, msg->reserved);
    if (msg->subtype == ORU_SHARING_SUSPEND)
        if (OruProto_WriteString256(stream, &msg->message) < 1)
            return -1;
    return 1;
}

/* ---- DESKTOP, SESSION ---- */

int OruProto_ReadDesktopMsg(OruStream* stream, _ORU_DESKTOP_MSG* msg)
{
    if (!stream || !msg || !OruStream_CheckSafeRead(stream, 2))
        return -1;
    OruProtoStreamGuard guard(stream);
    const uint8_t subtype = OruStream_ReadU8(stream);
    const uint8_t flags = OruStream_ReadU8(stream);
    if (subtype == 1)
    {
        if (!OruStream_CheckSafeRead(stream, 2))
            return -1;
        const uint8_t value1 = OruStream_ReadU8(stream);
        const uint8_t value2 = OruStream_ReadU8(stream);
        if (OruProto_ReadString64(stream, &msg->text) < 1)
            return -1;
        msg->value1 = value1;
        msg->value2 = value2;
    }
    msg->subtype = subtype;
    msg->flags = flags;
    guard.Commit();
    return 1;
}

int OruProto_WriteDesktopMsg(OruStream* stream, _ORU_DESKTOP_MSG* msg)
{
    if (!stream || !msg)
        return -1;
    const bool body = msg->subtype == 1;
    const size_t size = 2 + (body ? 2 + FixedStringWireSize(msg->text.length, 64) : 0);
    if (!OruStream_CheckSafeWrite(stream, size))
        return -1;
    OruStream_WriteU8(stream, msg->subtype);
    OruStream_WriteU8(stream, msg->flags);
    if (body)
    {
        OruStream_WriteU8(stream, msg->value1);
        OruStream_WriteU8(stream, msg->value2);
        if (OruProto_WriteString64(stream, &msg->text) < 1)
            return -1;
    }
    return 1;
}

namespace
{
bool SessionHasValue(uint8_t subtype) { return subtype == 1 || subtype == 2; }
} // namespace

int OruProto_ReadSessionMsg(OruStream* stream, _ORU_SESSION_MSG* msg)
{
    if (!stream || !msg || !OruStream_CheckSafeRead(stream, 2))
        return -1;
    const uint8_t subtype = OruStream_PeekU8(stream);
    if (SessionHasValue(subtype) && !OruStream_CheckSafeRead(stream, 4))
        return -1;
    msg->subtype = OruStream_ReadU8(stream);
    msg->flags = OruStream_ReadU8(stream);
    if (SessionHasValue(subtype))
        msg->value = OruStream_ReadU16(stream);
    return 1;
}

int OruProto_WriteSessionMsg(OruStream* stream, _ORU_SESSION_MSG* msg)
{
    if (!stream || !msg)
        return -1;
    const bool body = SessionHasValue(msg->subtype);
    if (!OruStream_CheckSafeWrite(stream, body ? 4 : 2))
        return -1;
    OruStream_WriteU8(stream, msg->subtype);
    OruStream_WriteU8(stream, msg->flags);
    if (body)
        OruStream_WriteU16(stream, msg->value);
    return 1;
}
