/*
 * Session protocol framing, message names, session ids and rectangles (see
 * proto.h). Frames are built in the sender's own stream and cut from the
 * receiver's buffer in place; only the send helper allocates (the stream
 * of its one frame). Nothing here locks or logs.
 */
#include "core/proto.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <ctime>

#include "core/shared_hooks.h"

namespace
{

/* Values of a counter modulo 1000 in 0..999, also for negative inputs. */
uint32_t Mod1000(int64_t value) { return static_cast<uint32_t>(((value % 1000) + 1000) % 1000); }

struct UtcNow
{
    int year, month, day, hour, minute, millisecond;
};

UtcNow GetUtcNow()
{
    const auto now = std::chrono::system_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const time_t seconds = static_cast<time_t>(ms / 1000);
    struct tm parts = {};
    gmtime_r(&seconds, &parts);
    return UtcNow{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                  parts.tm_hour,        parts.tm_min,     static_cast<int>(ms % 1000)};
}

/* Counts calls of OruProto_GenerateId so that the first one is told apart. */
std::atomic<uint32_t> g_idCalls{0};

} // namespace

int OruProto_Prologue(OruStream* stream)
{
    if (!stream || OruStream_GetPosition(stream) != 0)
        return -1;
    if (!OruStream_CheckSafeWrite(stream, ORU_FRAME_MAX_HEADER_SIZE))
        return -1;
    OruStream_Zero(stream, ORU_FRAME_MAX_HEADER_SIZE);
    return 1;
}

int OruProto_Epilogue(OruStream* stream, ORU_MSG_FRAME* frame, uint8_t type, uint8_t flags)
{
    if (!stream || !frame)
        return -1;
    *frame = ORU_MSG_FRAME{};
    const size_t position = OruStream_GetPosition(stream);
    if (position < ORU_FRAME_MAX_HEADER_SIZE)
        return -1;
    const size_t length = position - ORU_FRAME_MAX_HEADER_SIZE;
    if (length > ORU_PROTO_MAX_BODY_LENGTH)
        return -1;

    uint8_t* buffer = OruStream_Buffer(stream);
    OruStream_SealLength(stream);
    frame->msg_type = type;
    frame->body_length = static_cast<uint32_t>(length);
    frame->body = buffer + ORU_FRAME_MAX_HEADER_SIZE;

    // The header goes into the room the prologue left, so the body never moves.
    if (length < ORU_FRAME_SHORT_LIMIT)
    {
        frame->msg_flags = static_cast<uint8_t>(flags | ORU_FRAME_SHORT_MARKER);
        frame->header_size = ORU_FRAME_SHORT_HEADER_SIZE;
        frame->frame = buffer + 2;
        buffer[2] = static_cast<uint8_t>(length & 0xFF);
        buffer[3] = static_cast<uint8_t>(length >> 8);
        buffer[4] = type;
        buffer[5] = frame->msg_flags;
    }
    else
    {
        frame->msg_flags = flags;
        frame->header_size = ORU_FRAME_LONG_HEADER_SIZE;
        frame->frame = buffer;
        for (int i = 0; i < 4; i++)
            buffer[i] = static_cast<uint8_t>(length >> (8 * i));
        buffer[4] = flags;
        buffer[5] = type;
    }
    frame->frame_length = frame->header_size + frame->body_length;
    OruStream_SetPosition(stream, ORU_FRAME_MAX_HEADER_SIZE);
    return 1;
}

int OruProto_WriteMsg(OruStream* stream, ORU_MSG_FRAME* frame, uint8_t type, uint8_t flags,
                      OruProtoWriteFn writer, void* record)
{
    if (!writer || OruProto_Prologue(stream) < 1)
        return -1;
    const int status = writer(stream, record);
    if (OruProto_Epilogue(stream, frame, type, flags) < 1)
        return -1;
    return status;
}

int OruProto_SendMsg(const OruCallback* write, uint8_t type, uint8_t flags, OruProtoWriteFn writer,
                     void* record, size_t initialSize)
{
    if (!write)
        return -1;
    OruStreamPtr stream(OruStream_New(nullptr, initialSize, TRUE));
    if (!stream)
        return -1;
    ORU_MSG_FRAME frame{};
    if (OruProto_WriteMsg(stream.get(), &frame, type, flags, writer, record) != 1)
        return -1;
    return OruCallback_Function<OruWriteCallbackFn>(write)(write->context, frame.frame,
                                                           frame.frame_length);
}

int OruProto_PeekFrameHeader(const uint8_t* data, size_t available, ORU_MSG_FRAME* frame)
{
    if (!data || !frame || available < ORU_FRAME_SHORT_HEADER_SIZE)
        return 0;
    *frame = ORU_MSG_FRAME{};
    const uint32_t v = static_cast<uint32_t>(data[0]) | (static_cast<uint32_t>(data[1]) << 8) |
                       (static_cast<uint32_t>(data[2]) << 16) |
                       (static_cast<uint32_t>(data[3]) << 24);
    if (v & 0x80000000u)
    {
        frame->msg_type = data[2];
        frame->msg_flags = data[3];
        frame->body_length = v & 0xFFFF;
        frame->header_size = ORU_FRAME_SHORT_HEADER_SIZE;
    }
    else
    {
        if (v > ORU_PROTO_MAX_BODY_LENGTH)
            return -1;
        frame->body_length = v;
        frame->header_size = ORU_FRAME_LONG_HEADER_SIZE;
    }
    frame->frame_length = frame->header_size + frame->body_length;
    return 1;
}

int OruProto_ReadFrame(uint8_t* data, size_t available, ORU_MSG_FRAME* frame)
{
    const int status = OruProto_PeekFrameHeader(data, available, frame);
    if (status < 1)
        return status;
    if (available < frame->frame_length)
        return 0;
    if (frame->header_size == ORU_FRAME_LONG_HEADER_SIZE)
    {
        frame->msg_flags = data[4];
        frame->msg_type = data[5];
    }
    frame->frame = data;
    frame->body = data + frame->header_size;
    return 1;
}

const char* OruProto_GetMsgName(uint8_t type)
{
    switch (type)
    {
    case ORU_STATUS_MSG:
        return "ORU_STATUS_MSG";
    case ORU_HANDSHAKE_MSG:
        return "ORU_HANDSHAKE_MSG";
    case ORU_NEGOTIATE_MSG:
        return "ORU_NEGOTIATE_MSG";
    case ORU_AUTHENTICATE_MSG:
        return "ORU_AUTHENTICATE_MSG";
    case ORU_ASSOCIATE_MSG:
        return "ORU_ASSOCIATE_MSG";
    case ORU_CAPABILITIES_MSG:
        return "ORU_CAPABILITIES_MSG";
    case ORU_CHANNEL_MSG:
        return "ORU_CHANNEL_MSG";
    case ORU_ACTIVATE_MSG:
        return "ORU_ACTIVATE_MSG";
    case ORU_TERMINATE_MSG:
        return "ORU_TERMINATE_MSG";
    case ORU_CONTROL_MSG:
        return "ORU_CONTROL_MSG";
    case ORU_SURFACE_MSG:
        return "ORU_SURFACE_MSG";
    case ORU_UPDATE_MSG:
        return "ORU_UPDATE_MSG";
    case ORU_INPUT_MSG:
        return "ORU_INPUT_MSG";
    case ORU_MOUSE_MSG:
        return "ORU_MOUSE_MSG";
    case ORU_NETWORK_MSG:
        return "ORU_NETWORK_MSG";
    case ORU_ACCESS_MSG:
        return "ORU_ACCESS_MSG";
    case ORU_DESKTOP_MSG:
        return "ORU_DESKTOP_MSG";
    case ORU_SYSTEM_MSG:
        return "ORU_SYSTEM_MSG";
    case ORU_SESSION_MSG:
        return "ORU_SESSION_MSG";
    case ORU_SHARING_MSG:
        return "ORU_SHARING_MSG";
    default:
        return "ORU_UNKNOWN";
    }
}

uint32_t OruProto_MakeLocalId(int hour, int minute, int millisecond)
{
    return Mod1000(static_cast<int64_t>(hour) * 30 + minute) * 1000 + Mod1000(millisecond);
}

uint32_t OruProto_MakeId(int year, int month, int day, int hour, int minute, int millisecond)
{
    const int64_t date = static_cast<int64_t>(month) * 31 + year + day - 2000;
    return Mod1000(date) * 1000000 + OruProto_MakeLocalId(hour, minute, millisecond);
}

uint32_t OruProto_GenerateId(void)
{
    if (g_idCalls.fetch_add(1) == 0)
        return 123456789;
    const UtcNow now = GetUtcNow();
    return OruProto_MakeId(now.year, now.month, now.day, now.hour, now.minute, now.millisecond);
}

uint32_t OruProto_GenerateLocalId(void)
{
    const UtcNow now = GetUtcNow();
    return OruProto_MakeLocalId(now.hour, now.minute, now.millisecond);
}

uint32_t OruProto_ParseId(const char* text)
{
    if (!text)
        return 0;
    const size_t length = strlen(text);
    if (length != 9 && length != 6)
        return 0;
    uint32_t value = 0;
    for (size_t i = 0; i < length; i++)
    {
        if (text[i] < '0' || text[i] > '9')
            return 0;
        value = value * 10 + static_cast<uint32_t>(text[i] - '0');
    }
    return value;
}

int OruProto_ReadEdgeRect(OruStream* stream, ORU_EDGE_RECT* rect)
{
    if (!OruStream_CheckSafeRead(stream, 8))
        return -1;
    rect->left = OruStream_ReadI16(stream);
    rect->top = OruStream_ReadI16(stream);
    rect->right = OruStream_ReadI16(stream);
    rect->bottom = OruStream_ReadI16(stream);
    return 1;
}

int OruProto_WriteEdgeRect(OruStream* stream, const ORU_EDGE_RECT* rect)
{
    if (!OruStream_CheckSafeWrite(stream, 8))
        return -1;
    OruStream_WriteI16(stream, rect->left);
    OruStream_WriteI16(stream, rect->top);
    OruStream_WriteI16(stream, rect->right);
    OruStream_WriteI16(stream, rect->bottom);
    return 1;
}

int OruProto_ReadSizeRect(OruStream* stream, ORU_SIZE_RECT* rect)
{
    if (!OruStream_CheckSafeRead(stream, 8))
        return -1;
    rect->x = OruStream_ReadI16(stream);
    rect->y = OruStream_ReadI16(stream);
    rect->width = OruStream_ReadU16(stream);
    rect->height = OruStream_ReadU16(stream);
    return 1;
}

int OruProto_WriteSizeRect(OruStream* stream, const ORU_SIZE_RECT* rect)
{
    if (!OruStream_CheckSafeWrite(stream, 8))
        return -1;
    OruStream_WriteI16(stream, rect->x);
    OruStream_WriteI16(stream, rect->y);
    OruStream_WriteU16(stream, rect->width);
    OruStream_WriteU16(stream, rect->height);
    return 1;
}

int OruEdgeRect_GetX(const ORU_EDGE_RECT* rect) { return rect->left; }
int OruEdgeRect_GetY(const ORU_EDGE_RECT* rect) { return rect->top; }
int OruEdgeRect_GetWidth(const ORU_EDGE_RECT* rect) { return rect->right - rect->left; }
int OruEdgeRect_GetHeight(const ORU_EDGE_RECT* rect) { return rect->bottom - rect->top; }

BOOL OruEdgeRect_IsEmpty(const ORU_EDGE_RECT* rect)
{
    return (rect->left == rect->right || rect->top == rect->bottom) ? TRUE : FALSE;
}

void OruEdgeRectFromSizeRect(ORU_EDGE_RECT* edge, const ORU_SIZE_RECT* size)
{
    edge->left = size->x;
    edge->top = size->y;
    edge->right = static_cast<int16_t>(size->x + size->width);
    edge->bottom = static_cast<int16_t>(size->y + size->height);
}

void OruSizeRectFromEdgeRect(ORU_SIZE_RECT* size, const ORU_EDGE_RECT* edge)
{
    size->x = edge->left;
    size->y = edge->top;
    size->width = static_cast<uint16_t>(edge->right - edge->left);
    size->height = static_cast<uint16_t>(edge->bottom - edge->top);
}
