/*
 * Connection-sequence messages of the session protocol (see
 * proto_connection.h): STATUS, HANDSHAKE, NEGOTIATE, AUTHENTICATE and
 * ASSOCIATE bodies and their traces. Called on the thread that owns the
 * stream; the traces log under "OruProto".
 */
#include "core/proto_connection.h"

#include <cstdlib>

#include "core/auth_type.h"
#include "core/proto_stream_guard.h"
#include "utils/log_macros.h"

#define TAG "OruProto"

namespace
{

const char* Direction(BOOL received) { return received ? "<<" : ">>"; }

constexpr size_t kHandshakeSize = 40;
constexpr size_t kAuthenticateSuccessSize = 22;
constexpr size_t kAssociateSize = 8;

} // namespace

/* ---- STATUS ---- */

int OruProto_ReadStatusMsg(OruStream* stream, _ORU_STATUS_MSG* msg)
{
    if (!stream || !msg || !OruStream_CheckSafeRead(stream, 4))
        return -1;
    msg->status = OruStream_ReadU32(stream);
    return 1;
}

int OruProto_WriteStatusMsg(OruStream* stream, _ORU_STATUS_MSG* msg)
{
    if (!stream || !msg || !OruStream_CheckSafeWrite(stream, 4))
        return -1;
    OruStream_WriteU32(stream, msg->status);
    return 1;
}

/* ---- HANDSHAKE ---- */

int OruProto_ReadHandshakeMsg(OruStream* stream, _ORU_HANDSHAKE_MSG* msg)
{
    if (!stream || !msg || !OruStream_CheckSafeRead(stream, kHandshakeSize))
        return -1;
    msg->versionMajor = OruStream_ReadU8(stream);
    msg->versionMinor = OruStream_ReadU8(stream);
    msg->versionPatch = OruStream_ReadU8(stream);
    msg->versionBuild = OruStream_ReadU8(stream);
    msg->flags = OruStream_ReadU32(stream);
    msg->status = OruStream_ReadU32(stream);
    msg->reserved1 = OruStream_ReadU16(stream);
    msg->reserved2 = OruStream_ReadU16(stream);
    OruStream_Read(stream, msg->reserved3, sizeof(msg->reserved3));
    msg->reserved4 = OruStream_ReadU32(stream);
    msg->reserved5 = OruStream_ReadU32(stream);
    return 1;
}

int OruProto_WriteHandshakeMsg(OruStream* stream, _ORU_HANDSHAKE_MSG* msg)
{
    if (!stream || !msg || !OruStream_CheckSafeWrite(stream, kHandshakeSize))
        return -1;
    OruStream_WriteU8(stream, msg->versionMajor);
    OruStream_WriteU8(stream, msg->versionMinor);
    OruStream_WriteU8(stream, msg->versionPatch);
    OruStream_WriteU8(stream, msg->versionBuild);
    OruStream_WriteU32(stream, msg->flags);
    OruStream_WriteU32(stream, msg->status);
    OruStream_WriteU16(stream, msg->reserved1);
    OruStream_WriteU16(stream, msg->reserved2);
    OruStream_Write(stream, msg->reserved3, sizeof(msg->reserved3));
    OruStream_WriteU32(stream, msg->reserved4);
    OruStream_WriteU32(stream, msg->reserved5);
    return 1;
}

void OruProto_TraceHandshakeMsg(const _ORU_HANDSHAKE_MSG* msg, BOOL received)
{
    if (!msg)
        return;
    ORU_WLOG_DBG(TAG, "%s Handshake: version: %d.%d.%d flags: 0x%08X", Direction(received),
                 msg->versionMajor, msg->versionMinor, msg->versionPatch,
                 static_cast<unsigned>(msg->flags));
}

/* ---- NEGOTIATE ---- */

int OruProto_ReadNegotiateMsg(OruStream* stream, _ORU_NEGOTIATE_MSG* msg)
{
    if (!stream || !msg || !OruStream_CheckSafeRead(stream, 5))
        return -1;
    OruProtoStreamGuard guard(stream);
    const uint32_t flags = OruStream_ReadU32(stream);
    const uint8_t count = OruStream_ReadU8(stream);
    if (!OruStream_CheckSafeRead(stream, count))
        return -1;
    msg->flags = flags;
    msg->count = count;
    OruStream_Read(stream, msg->types, count);
    guard.Commit();
    return 1;
}

int OruProto_WriteNegotiateMsg(OruStream* stream, _ORU_NEGOTIATE_MSG* msg)
{
    if (!stream || !msg || !OruStream_CheckSafeWrite(stream, 5u + msg->count))
        return -1;
    OruStream_WriteU32(stream, msg->flags);
    OruStream_WriteU8(stream, msg->count);
    OruStream_Write(stream, msg->types, msg->count);
    return 1;
}

void OruProto_TraceNegotiateMsg(const _ORU_NEGOTIATE_MSG* msg, BOOL received)
{
    if (!msg)
        return;
    ORU_WLOG_DBG(TAG, "%s Negotiate: flags: 0x%04X count: %d", Direction(received),
                 static_cast<unsigned>(msg->flags), msg->count);
    ORU_WLOG_DBG(TAG, "{");
    for (int i = 0; i < msg->count; i++)
        ORU_WLOG_DBG(TAG, "\t[%03d]: %s", msg->types[i], OruAuth_GetTypeName(msg->types[i]));
    ORU_WLOG_DBG(TAG, "}");
}

/* ---- AUTHENTICATE ---- */

int OruProto_ReadAuthenticateMsg(OruStream* stream, _ORU_AUTHENTICATE_MSG* msg)
{
    if (!stream || !msg)
        return -1;
    msg->token = nullptr;
    if (!OruStream_CheckSafeRead(stream, 2))
        return -1;
    OruProtoStreamGuard guard(stream);
    const uint8_t subtype = OruStream_ReadU8(stream);
    const uint8_t flags = OruStream_ReadU8(stream);
    switch (subtype)
    {
    case ORU_AUTHENTICATE_TOKEN:
    {
        if (!OruStream_CheckSafeRead(stream, 4))
            return -1;
        const uint8_t authType = OruStream_ReadU8(stream);
        const uint8_t reserved = OruStream_ReadU8(stream);
        const uint16_t length = OruStream_ReadU16(stream);
        if (!OruStream_CheckSafeRead(stream, length))
            return -1;
        uint8_t* token = nullptr;
        if (length > 0)
        {
            token = static_cast<uint8_t*>(malloc(length));
            if (!token)
                return -1;
            OruStream_Read(stream, token, length);
        }
        msg->authType = authType;
        msg->reserved = reserved;
        msg->length = length;
        msg->token = token;
        break;
    }
    case ORU_AUTHENTICATE_SUCCESS:
        if (!OruStream_CheckSafeRead(stream, kAuthenticateSuccessSize))
            return -1;
        OruStream_Seek(stream, kAuthenticateSuccessSize);
        break;
    case ORU_AUTHENTICATE_FAILURE:
        if (!OruStream_CheckSafeRead(stream, 6))
            return -1;
        OruStream_Seek(stream, 2);
        msg->status = OruStream_ReadU32(stream);
        break;
    default:
        break;
    }
    msg->subtype = subtype;
    msg->flags = flags;
    guard.Commit();
    return 1;
}

int OruProto_WriteAuthenticateMsg(OruStream* stream, _ORU_AUTHENTICATE_MSG* msg)
{
    if (!stream || !msg)
        return -1;
    size_t size = 2;
    if (msg->subtype == ORU_AUTHENTICATE_TOKEN)
    {
        if (!msg->token && msg->length > 0)
            return -1;
        size += 4u + msg->length;
    }
    else if (msg->subtype == ORU_AUTHENTICATE_SUCCESS)
        size += kAuthenticateSuccessSize;
    else if (msg->subtype == ORU_AUTHENTICATE_FAILURE)
        size += 6;
    if (!OruStream_CheckSafeWrite(stream, size))
        return -1;

    OruStream_WriteU8(stream, msg->subtype);
    OruStream_WriteU8(stream, msg->flags);
    switch (msg->subtype)
    {
    case ORU_AUTHENTICATE_TOKEN:
        OruStream_WriteU8(stream, msg->authType);
        OruStream_WriteU8(stream, msg->reserved);
        OruStream_WriteU16(stream, msg->length);
        OruStream_Write(stream, msg->token, msg->length);
        break;
    case ORU_AUTHENTICATE_SUCCESS:
        OruStream_Zero(stream, kAuthenticateSuccessSize);
        break;
    case ORU_AUTHENTICATE_FAILURE:
        OruStream_WriteU16(stream, 0);
        OruStream_WriteU32(stream, msg->status);
        break;
    default:
        break;
    }
    return 1;
}

/* ---- ASSOCIATE ---- */

int OruProto_ReadAssociateMsg(OruStream* stream, _ORU_ASSOCIATE_MSG* msg)
{
    if (!stream || !msg || !OruStream_CheckSafeRead(stream, kAssociateSize))
        return -1;
    const uint8_t subtype = OruStream_PeekU8(stream);
    if (subtype == ORU_ASSOCIATE_RESPONSE && !OruStream_CheckSafeRead(stream, kAssociateSize + 4))
        return -1;
    msg->subtype = OruStream_ReadU8(stream);
    msg->flags = OruStream_ReadU8(stream);
    msg->value = OruStream_ReadU16(stream);
    msg->reserved = OruStream_ReadU32(stream);
    if (subtype == ORU_ASSOCIATE_RESPONSE)
        msg->status = OruStream_ReadI32(stream);
    return 1;
}

int OruProto_WriteAssociateMsg(OruStream* stream, _ORU_ASSOCIATE_MSG* msg)
{
    if (!stream || !msg)
        return -1;
    const bool response = msg->subtype == ORU_ASSOCIATE_RESPONSE;
    if (!OruStream_CheckSafeWrite(stream, kAssociateSize + (response ? 4 : 0)))
        return -1;
    OruStream_WriteU8(stream, msg->subtype);
    OruStream_WriteU8(stream, msg->flags);
    OruStream_WriteU16(stream, msg->value);
    OruStream_WriteU32(stream, msg->reserved);
    if (response)
        OruStream_WriteI32(stream, msg->status);
    return 1;
}
