/*
 * The shared parts of the channel interface: the names of request kinds
 * and channel states, and the header of the frames between a channel proxy
 * and a channel host. Pure functions, callable from any thread.
 */
#include "channel/channel.h"

const char* OruChannel_GetIrpName(uint32_t kind)
{
    /* The kinds 1 to 13 are the I/O request types and share their names. */
    if (kind < ORU_CHANNEL_IRP_SEND || kind > ORU_CHANNEL_IRP_ACCESS)
        return "Unknown";
    return OruIoRequest_GetTypeName(kind);
}

const char* OruChannel_GetStateName(int64_t state)
{
    static const char* const names[] = {"Initial", "Open",   "Started", "Suspended",
                                        "Stopped", "Closed", "Final",   "InvalidChannel"};
    if (state < 0 || state >= static_cast<int64_t>(sizeof(names) / sizeof(names[0])))
        return "Unknown";
    return names[state];
}

int OruChannelMsg_Prologue(OruStream* stream, uint32_t kind, uint32_t id)
{
    if (!stream || !OruStream_CheckSafeWrite(stream, ORU_CHANNEL_MSG_HEADER_SIZE))
        return -1;
    OruStream_WriteU32(stream, 0);
    OruStream_WriteU32(stream, kind);
    OruStream_WriteU32(stream, id);
    return 1;
}

int OruChannelMsg_Epilogue(OruStream* stream)
{
    if (!stream)
        return -1;
    const size_t total = OruStream_GetPosition(stream);
    if (total < ORU_CHANNEL_MSG_HEADER_SIZE || total > UINT32_MAX)
        return -1;
    OruStream_SetPosition(stream, 0);
    OruStream_WriteU32(stream, static_cast<uint32_t>(total));
    OruStream_SetPosition(stream, total);
    OruStream_SetLength(stream, total);
    return 1;
}

int OruChannelMsg_ReadHeader(const uint8_t* data, size_t size, ORU_CHANNEL_MSG_HEADER* header)
{
    if (!data || !header)
        return -1;
    if (size < ORU_CHANNEL_MSG_HEADER_SIZE)
        return 0;
    const auto u32 = [data](size_t offset)
    {
        return static_cast<uint32_t>(data[offset]) | static_cast<uint32_t>(data[offset + 1]) << 8 |
               static_cast<uint32_t>(data[offset + 2]) << 16 |
               static_cast<uint32_t>(data[offset + 3]) << 24;
    };
    const uint32_t length = u32(0);
    if (length < ORU_CHANNEL_MSG_HEADER_SIZE || length > size)
        return -1;
    header->length = length;
    header->kind = u32(4);
    header->id = u32(8);
    return 1;
}
