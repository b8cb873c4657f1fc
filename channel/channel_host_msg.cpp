/*
 * The channel-host link formats (see channel_host_msg.h). Bytes are read
 * with explicit little-endian loads after a length check of the whole item.
 */
#include "channel/channel_host_msg.h"

#include <algorithm>
#include <cstring>

namespace
{

uint32_t LoadU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

/* The message body that each control type carries after its type word. */
size_t ControlBodySize(uint32_t type)
{
    switch (type)
    {
    case ORU_CHANNEL_IRP_REGISTER:
        return ORU_CHANNEL_CONTROL_NAME_SIZE;
    case ORU_CHANNEL_IRP_ACCESS:
        return 8;
    case ORU_CHANNEL_IRP_INIT_BEGIN:
    case ORU_CHANNEL_IRP_INIT_FINISH:
    case ORU_CHANNEL_IRP_UNREGISTER:
    case ORU_CHANNEL_IRP_OPEN:
    case ORU_CHANNEL_IRP_CLOSE:
    case ORU_CHANNEL_IRP_START:
    case ORU_CHANNEL_IRP_STOP:
    case ORU_CHANNEL_IRP_SUSPEND:
    case ORU_CHANNEL_IRP_RESUME:
        return 4;
    default:
        return 0;
    }
}

} // namespace

int OruChannelControl_WriteRequest(OruStream* stream, uint32_t type, uint32_t value)
{
    if (!stream || !OruStream_CheckSafeWrite(stream, 8))
        return -1;
    OruStream_WriteU32(stream, type);
    OruStream_WriteU32(stream, value);
    return 1;
}

int OruChannelControl_WriteRegister(OruStream* stream, const char* name)
{
    if (!stream || !name)
        return -1;
    const size_t length = strnlen(name, ORU_CHANNEL_CONTROL_NAME_SIZE);
    if (length >= ORU_CHANNEL_CONTROL_NAME_SIZE)
        return -1;
    if (!OruStream_CheckSafeWrite(stream, 4 + ORU_CHANNEL_CONTROL_NAME_SIZE))
        return -1;
    OruStream_WriteU32(stream, ORU_CHANNEL_IRP_REGISTER);
    OruStream_Write(stream, name, length);
    OruStream_Zero(stream, ORU_CHANNEL_CONTROL_NAME_SIZE - length);
    return 1;
}

int OruChannelControl_WriteAccess(OruStream* stream, uint32_t channelId, uint16_t featureId)
{
    if (!stream || !OruStream_CheckSafeWrite(stream, 12))
        return -1;
    OruStream_WriteU32(stream, ORU_CHANNEL_IRP_ACCESS);
    OruStream_WriteU32(stream, channelId);
    OruStream_WriteU16(stream, featureId);
    OruStream_WriteU16(stream, 0);
    return 1;
}

int OruChannelControl_ReadRequest(const uint8_t* data, size_t size,
                                  ORU_CHANNEL_CONTROL_REQUEST* request)
{
    if (!data || !request || size < 4)
        return -1;
    ORU_CHANNEL_CONTROL_REQUEST parsed = {};
    parsed.type = LoadU32(data);
    const size_t body = ControlBodySize(parsed.type);
    if (size - 4 < body)
        return -1;
    if (parsed.type == ORU_CHANNEL_IRP_REGISTER)
    {
        const char* name = reinterpret_cast<const char*>(data + 4);
        const size_t length = strnlen(name, ORU_CHANNEL_CONTROL_NAME_SIZE - 1);
        memcpy(parsed.name, name, length);
        parsed.name[length] = '\0';
    }
    else if (body >= 4)
    {
        parsed.value = LoadU32(data + 4);
        if (parsed.type == ORU_CHANNEL_IRP_ACCESS)
            parsed.featureId = LoadU16(data + 8);
    }
    *request = parsed;
    return 1;
}

int OruChannelControl_WriteStatus(OruStream* stream, int32_t status)
{
    if (!stream || !OruStream_CheckSafeWrite(stream, 4))
        return -1;
    OruStream_WriteI32(stream, status);
    return 1;
}

int OruChannelControl_ReadStatus(const uint8_t* data, size_t size, int32_t* status)
{
    if (!data || !status || size < 4)
        return -1;
    *status = static_cast<int32_t>(LoadU32(data));
    return 1;
}

void OruChannelControl_SetRegisterReply(ORU_CHANNEL_REGISTER_REPLY* reply, int32_t status,
                                        uint32_t channelId, const uint8_t* guid, const char* url)
{
    if (!reply)
        return;
    memset(reply, 0, sizeof(*reply));
    reply->status = status;
    reply->channelId = channelId;
    if (guid)
        memcpy(reply->guid, guid, sizeof(reply->guid));
    if (url)
    {
        const size_t length = strnlen(url, ORU_CHANNEL_CONTROL_URL_SIZE);
        memcpy(reply->url, url, length);
        reply->urlLength = static_cast<uint8_t>(length);
    }
}

int OruChannelControl_WriteRegisterReply(OruStream* stream, const ORU_CHANNEL_REGISTER_REPLY* reply)
{
    if (!stream || !reply ||
        !OruStream_CheckSafeWrite(stream, ORU_CHANNEL_CONTROL_REGISTER_REPLY_SIZE))
        return -1;
    const size_t length = std::min<size_t>(reply->urlLength, ORU_CHANNEL_CONTROL_URL_SIZE);
    OruStream_WriteI32(stream, reply->status);
    OruStream_WriteU32(stream, reply->channelId);
    OruStream_Write(stream, reply->guid, sizeof(reply->guid));
    OruStream_WriteU8(stream, static_cast<uint8_t>(length));
    OruStream_Write(stream, reply->url, length);
    OruStream_Zero(stream, ORU_CHANNEL_CONTROL_URL_SIZE - length + sizeof(reply->reserved));
    return 1;
}

int OruChannelControl_ReadRegisterReply(const uint8_t* data, size_t size,
                                        ORU_CHANNEL_REGISTER_REPLY* reply)
{
    if (!data || !reply || size < ORU_CHANNEL_CONTROL_REGISTER_REPLY_SIZE)
        return -1;
    const uint8_t length = data[24];
    if (length > ORU_CHANNEL_CONTROL_URL_SIZE)
        return -1;
    ORU_CHANNEL_REGISTER_REPLY parsed = {};
    parsed.status = static_cast<int32_t>(LoadU32(data));
    parsed.channelId = LoadU32(data + 4);
    memcpy(parsed.guid, data + 8, sizeof(parsed.guid));
    parsed.urlLength = length;
    /* Only length bytes are copied into the zeroed record, so a NUL follows
     * the URL: inside url, or reserved[0] for a URL of 127 characters. */
    memcpy(parsed.url, data + 25, length);
    *reply = parsed;
    return 1;
}

int OruChannelFrame_WriteRequest(OruStream* stream, uint32_t id, uint32_t type, int32_t callValue,
                                 const uint8_t* data, uint32_t size)
{
    if (!stream || (!data && size > 0) || size > UINT32_MAX - ORU_CHANNEL_FRAME_REQUEST_HEADER_SIZE)
        return -1;
    const size_t start = OruStream_GetPosition(stream);
    if (start != 0 ||
        !OruStream_CheckSafeWrite(stream, ORU_CHANNEL_FRAME_REQUEST_HEADER_SIZE + size))
        return -1;
    if (OruChannelMsg_Prologue(stream, ORU_CHANNEL_MSG_REQUEST, id) < 0)
        return -1;
    OruStream_WriteU32(stream, type);
    OruStream_WriteU32(stream, 0);
    OruStream_WriteI32(stream, callValue);
    if (size > 0)
        OruStream_Write(stream, data, size);
    return OruChannelMsg_Epilogue(stream);
}

int OruChannelFrame_WriteCompletion(OruStream* stream, uint32_t id, int32_t status,
                                    const uint8_t* data, uint32_t size)
{
    if (!stream || (!data && size > 0) ||
        size > UINT32_MAX - ORU_CHANNEL_FRAME_COMPLETION_HEADER_SIZE)
        return -1;
    const size_t start = OruStream_GetPosition(stream);
    if (start != 0 ||
        !OruStream_CheckSafeWrite(stream, ORU_CHANNEL_FRAME_COMPLETION_HEADER_SIZE + size))
        return -1;
    if (OruChannelMsg_Prologue(stream, ORU_CHANNEL_MSG_COMPLETION, id) < 0)
        return -1;
    OruStream_WriteI32(stream, status);
    if (size > 0)
        OruStream_Write(stream, data, size);
    return OruChannelMsg_Epilogue(stream);
}

int OruChannelFrame_Read(const uint8_t* data, size_t size, ORU_CHANNEL_FRAME* frame)
{
    if (!data || !frame)
        return -1;
    ORU_CHANNEL_FRAME parsed = {};
    if (OruChannelMsg_ReadHeader(data, size, &parsed.header) != 1 || parsed.header.length != size)
        return -1;
    if (parsed.header.kind == ORU_CHANNEL_MSG_REQUEST)
    {
        if (size < ORU_CHANNEL_FRAME_REQUEST_HEADER_SIZE)
            return -1;
        parsed.type = LoadU32(data + 12);
        parsed.callValue = static_cast<int32_t>(LoadU32(data + 20));
        parsed.data = data + ORU_CHANNEL_FRAME_REQUEST_HEADER_SIZE;
        parsed.size = static_cast<uint32_t>(size - ORU_CHANNEL_FRAME_REQUEST_HEADER_SIZE);
    }
    else if (parsed.header.kind == ORU_CHANNEL_MSG_COMPLETION)
    {
        if (size < ORU_CHANNEL_FRAME_COMPLETION_HEADER_SIZE)
            return -1;
        parsed.status = static_cast<int32_t>(LoadU32(data + 12));
        parsed.data = data + ORU_CHANNEL_FRAME_COMPLETION_HEADER_SIZE;
        parsed.size = static_cast<uint32_t>(size - ORU_CHANNEL_FRAME_COMPLETION_HEADER_SIZE);
    }
    else
        return -1;
    *frame = parsed;
    return 1;
}
