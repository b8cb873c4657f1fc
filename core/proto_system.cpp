/*
 * Network and system-information messages of the session protocol (see
 * proto_system.h): the system-information record, SYSTEM and NETWORK
 * bodies. Called on the thread that owns the stream.
 */
#include "core/proto_system.h"

#include <algorithm>

#include "core/proto_stream_guard.h"

namespace
{

/* Bytes a fixed string of capacity n takes once its writer has clamped it. */
size_t FixedSize(uint8_t length, size_t n) { return std::min<size_t>(length, n - 1) + 2; }

bool HasPlatformExtras(const ORU_SYSTEM_INFO& info)
{
    return info.platform == ORU_SYSTEM_PLATFORM_EXTENDED;
}

size_t SystemInfoSize(const ORU_SYSTEM_INFO& info)
{
    size_t size = sizeof(ORU_SYSTEM_INFO_HDR);
    if (info.hdr.typ != ORU_SYSTEM_INFO_GENERAL)
        return size;
    size += 8 + FixedSize(info.edition.length, 16) + FixedSize(info.displayVersion.length, 64);
    if (info.hdr.flags & ORU_SYSTEM_INFO_FLAG_KERNEL)
        size += FixedSize(info.kernelName.length, 16) + FixedSize(info.machine.length, 16) +
                FixedSize(info.release.length, 32) + FixedSize(info.kernelVersion.length, 128);
    if (info.hdr.flags & ORU_SYSTEM_INFO_FLAG_PLATFORM)
    {
        size += 2;
        if (HasPlatformExtras(info))
            size += 14 + FixedSize(info.platformText1.length, 32) +
                    FixedSize(info.platformText2.length, 64);
    }
    return size;
}

int ReadGeneralInfo(OruStream* stream, ORU_SYSTEM_INFO* info)
{
    if (!OruStream_CheckSafeRead(stream, 8))
        return -1;
    info->platform = OruStream_ReadU8(stream);
    info->platformDetail = OruStream_ReadU8(stream);
    info->versionMajor = OruStream_ReadU16(stream);
    info->versionMinor = OruStream_ReadU16(stream);
    info->versionPatch = OruStream_ReadU16(stream);
    if (OruProto_ReadString16(stream, &info->edition) < 1 ||
        OruProto_ReadString64(stream, &info->displayVersion) < 1)
        return -1;
    if (info->hdr.flags & ORU_SYSTEM_INFO_FLAG_KERNEL)
    {
        if (OruProto_ReadString16(stream, &info->kernelName) < 1 ||
            OruProto_ReadString16(stream, &info->machine) < 1 ||
            OruProto_ReadString32(stream, &info->release) < 1 ||
            OruProto_ReadString128(stream, &info->kernelVersion) < 1)
            return -1;
    }
    if (info->hdr.flags & ORU_SYSTEM_INFO_FLAG_PLATFORM)
    {
        if (!OruStream_CheckSafeRead(stream, 2))
            return -1;
        info->platformValue = OruStream_ReadU16(stream);
        if (HasPlatformExtras(*info))
        {
            if (!OruStream_CheckSafeRead(stream, 14))
                return -1;
            info->platformField1 = OruStream_ReadU16(stream);
            info->platformField2 = OruStream_ReadU32(stream);
            info->platformField3 = OruStream_ReadU32(stream);
            info->platformField4 = OruStream_ReadU16(stream);
            info->platformField5 = OruStream_ReadU16(stream);
            if (OruProto_ReadString32(stream, &info->platformText1) < 1 ||
                OruProto_ReadString64(stream, &info->platformText2) < 1)
                return -1;
        }
    }
    return 1;
}

bool SystemHasNotice(uint8_t subtype) { return subtype == ORU_SYSTEM_NOTICE; }

} // namespace

/* ---- System-information record ---- */

int OruProto_ReadSystemInfo(OruStream* stream, ORU_SYSTEM_INFO* info, uint16_t expectedTyp)
{
    if (!stream || !info || !OruStream_CheckSafeRead(stream, 4))
        return -1;
    const uint16_t typ = OruStream_PeekU16(stream);
    if (expectedTyp != 0 && typ != expectedTyp)
        return -1;
    OruProtoStreamGuard guard(stream);
    info->hdr.typ = OruStream_ReadU16(stream);
    info->hdr.flags = OruStream_ReadU16(stream);
    if (typ == ORU_SYSTEM_INFO_GENERAL && ReadGeneralInfo(stream, info) < 1)
        return -1;
    guard.Commit();
    return 1;
}

int OruProto_WriteSystemInfo(OruStream* stream, ORU_SYSTEM_INFO* info, uint16_t typ)
{
    if (!stream || !info)
        return -1;
    if (typ != 0)
        info->hdr.typ = typ;
    if (!OruStream_CheckSafeWrite(stream, SystemInfoSize(*info)))
        return -1;
    OruStream_WriteU16(stream, info->hdr.typ);
    OruStream_WriteU16(stream, info->hdr.flags);
    if (info->hdr.typ != ORU_SYSTEM_INFO_GENERAL)
        return 1;
    OruStream_WriteU8(stream, info->platform);
    OruStream_WriteU8(stream, info->platformDetail);
    OruStream_WriteU16(stream, info->versionMajor);
    OruStream_WriteU16(stream, info->versionMinor);
    OruStream_WriteU16(stream, info->versionPatch);
    if (OruProto_WriteString16(stream, &info->edition) < 1)
        return -1;
    if (OruProto_WriteString64(stream, &info->displayVersion) < 1)
        return -1;
    if (info->hdr.flags & ORU_SYSTEM_INFO_FLAG_KERNEL)
    {
        if (OruProto_WriteString16(stream, &info->kernelName) < 1)
            return -1;
        if (OruProto_WriteString16(stream, &info->machine) < 1)
            return -1;
        if (OruProto_WriteString32(stream, &info->release) < 1)
            return -1;
        if (OruProto_WriteString128(stream, &info->kernelVersion) < 1)
            return -1;
    }
    if (info->hdr.flags & ORU_SYSTEM_INFO_FLAG_PLATFORM)
    {
        OruStream_WriteU16(stream, info->platformValue);
        if (HasPlatformExtras(*info))
        {
            OruStream_WriteU16(stream, info->platformField1);
            OruStream_WriteU32(stream, info->platformField2);
            OruStream_WriteU32(stream, info->platformField3);
            OruStream_WriteU16(stream, info->platformField4);
            OruStream_WriteU16(stream, info->platformField5);
            if (OruProto_WriteString32(stream, &info->platformText1) < 1)
                return -1;
            if (OruProto_WriteString64(stream, &info->platformText2) < 1)
                return -1;
        }
    }
    return 1;
}

/* ---- SYSTEM ---- */

int OruProto_ReadSystemMsg(OruStream* stream, _ORU_SYSTEM_MSG* msg)
{
    if (!stream || !msg || !OruStream_CheckSafeRead(stream, 2))
        return -1;
    OruProtoStreamGuard guard(stream);
    const uint8_t subtype = OruStream_ReadU8(stream);
    const uint8_t flags = OruStream_ReadU8(stream);
    if (subtype == ORU_SYSTEM_REQUEST)
    {
        if (!OruStream_CheckSafeRead(stream, 2))
            return -1;
        msg->infoType = OruStream_ReadU16(stream);
    }
    else if (subtype == ORU_SYSTEM_RESPONSE)
    {
        if (OruProto_ReadSystemInfo(stream, &msg->info, 0) < 1)
            return -1;
    }
    else if (SystemHasNotice(subtype))
    {
        if (!OruStream_CheckSafeRead(stream, 10))
            return -1;
        const uint16_t code = OruStream_ReadU16(stream);
        const uint32_t value1 = OruStream_ReadU32(stream);
        const uint32_t value2 = OruStream_ReadU32(stream);
        if (OruProto_ReadString256(stream, &msg->text) < 1)
            return -1;
        msg->code = code;
        msg->value1 = value1;
        msg->value2 = value2;
    }
    msg->subtype = subtype;
    msg->flags = flags;
    guard.Commit();
    return 1;
}

int OruProto_WriteSystemMsg(OruStream* stream, _ORU_SYSTEM_MSG* msg)
{
    if (!stream || !msg)
        return -1;
    const uint8_t subtype = msg->subtype;
    size_t size = 2;
    if (subtype == ORU_SYSTEM_REQUEST)
        size += 2;
    else if (subtype == ORU_SYSTEM_RESPONSE)
        size += SystemInfoSize(msg->info);
    else if (SystemHasNotice(subtype))
        size += 10 + FixedSize(msg->text.length, 256);
    if (!OruStream_CheckSafeWrite(stream, size))
        return -1;
    OruStream_WriteU8(stream, subtype);
    OruStream_WriteU8(stream, msg->flags);
    if (subtype == ORU_SYSTEM_REQUEST)
        OruStream_WriteU16(stream, msg->infoType);
    else if (subtype == ORU_SYSTEM_RESPONSE)
    {
        if (OruProto_WriteSystemInfo(stream, &msg->info, 0) < 1)
            return -1;
    }
    else if (SystemHasNotice(subtype))
    {
        OruStream_WriteU16(stream, msg->code);
        OruStream_WriteU32(stream, msg->value1);
        OruStream_WriteU32(stream, msg->value2);
        if (OruProto_WriteString256(stream, &msg->text) < 1)
            return -1;
    }
    return 1;
}

/* ---- NETWORK ---- */

int OruProto_ReadNetworkMsg(OruStream* stream, _ORU_NETWORK_MSG* msg)
{
    if (!stream || !msg || !OruStream_CheckSafeRead(stream, 2))
        return -1;
    const uint8_t subtype = OruStream_PeekU8(stream);
    if (msg->subtype != 0 && subtype != msg->subtype)
        return -1;
    OruProtoStreamGuard guard(stream);
    OruStream_Seek(stream, 1);
    const uint8_t flags = OruStream_ReadU8(stream);
    if (subtype == ORU_NETWORK_ADDRESSES)
    {
        if (!OruStream_CheckSafeRead(stream, 2))
            return -1;
        const uint8_t firstCount = OruStream_ReadU8(stream);
        const uint8_t secondCount = OruStream_ReadU8(stream);
        if (firstCount > ORU_NETWORK_MAX_FIRST || secondCount > ORU_NETWORK_MAX_SECOND)
            return -1;
        for (uint8_t i = 0; i < firstCount; i++)
        {
            if (OruProto_ReadAddress(stream, &msg->first[i]) < 1)
                return -1;
        }
        for (uint8_t i = 0; i < secondCount; i++)
        {
            if (OruProto_ReadAddress(stream, &msg->second[i]) < 1)
                return -1;
        }
        msg->firstCount = firstCount;
        msg->secondCount = secondCount;
    }
    msg->subtype = subtype;
    msg->flags = flags;
    guard.Commit();
    return 1;
}

int OruProto_WriteNetworkMsg(OruStream* stream, _ORU_NETWORK_MSG* msg)
{
    if (!stream || !msg)
        return -1;
    const bool lists = msg->subtype == ORU_NETWORK_ADDRESSES;
    if (lists &&
        (msg->firstCount > ORU_NETWORK_MAX_FIRST || msg->secondCount > ORU_NETWORK_MAX_SECOND))
        return -1;
    if (!OruStream_CheckSafeWrite(stream, lists ? 4 : 2))
        return -1;
    // Addresses size themselves as they are written; a failure part-way
    // puts the position back so that nothing counts as written.
    const size_t start = OruStream_GetPosition(stream);
    OruStream_WriteU8(stream, msg->subtype);
    OruStream_WriteU8(stream, msg->flags);
    if (!lists)
        return 1;
    OruStream_WriteU8(stream, msg->firstCount);
    OruStream_WriteU8(stream, msg->secondCount);
    for (uint8_t i = 0; i < msg->firstCount; i++)
    {
        if (OruProto_WriteAddress(stream, &msg->first[i]) < 1)
        {
            OruStream_SetPosition(stream, start);
            return -1;
        }
    }
    for (uint8_t i = 0; i < msg->secondCount; i++)
    {
        if (OruProto_WriteAddress(stream, &msg->second[i]) < 1)
        {
            OruStream_SetPosition(stream, start);
            return -1;
        }
    }
    return 1;
}
