/*
 * RPC message framing and body codecs. Every read is preceded by a bounds
 * check of the whole item; counts are checked against the bytes present
 * before anything is allocated for them. Any thread.
 */
#include "rpc/rpc_message.h"

#include "rpc/rpc_error.h"
#include "utils/log_macros.h"

#include <cstdlib>
#include <cstring>

#define PROTO_TAG "CrakeRpcProto"

namespace
{

/* The smallest encodings: a procedure definition without a name, an
 * interface definition with neither name nor procedure list. */
constexpr size_t kMinProcDef = 4;
constexpr size_t kMinIfaceDef = 4;

/* A stream over a message's body, for reading only. */
void BodyStream(const CrakeRpcMsg* msg, uint32_t offset, OruStream* s)
{
    s->buffer = const_cast<uint8_t*>(msg->header);
    s->pointer = s->buffer + offset;
    s->length = msg->size;
    s->capacity = msg->size;
    s->owner = false;
}

uint32_t HeaderSizeOf(const CrakeRpcMsg* msg) { return msg->size - msg->bodyLength; }

} // namespace

void CrakeRpc_ReadMsgHeader(const uint8_t* data, CrakeRpcMsgHeader* header)
{
    OruStream s = {const_cast<uint8_t*>(data), const_cast<uint8_t*>(data), CRAKE_RPC_HEADER_SIZE,
                   CRAKE_RPC_HEADER_SIZE, false};
    header->size = OruStream_ReadU32(&s);
    header->type = OruStream_ReadU8(&s);
    header->headerSize = OruStream_ReadU8(&s);
    header->flags = OruStream_ReadU16(&s);
    header->srcId = OruStream_ReadU32(&s);
    header->dstId = OruStream_ReadU32(&s);
}

uint32_t CrakeRpc_MinHeaderSize(uint32_t type)
{
    switch (type)
    {
    case CRAKE_RPC_MSG_VERIFY:
    case CRAKE_RPC_MSG_HTTP:
        return CRAKE_RPC_CALLID_HEADER_SIZE;
    case CRAKE_RPC_MSG_IDENTIFY:
    case CRAKE_RPC_MSG_RESOLVE:
    case CRAKE_RPC_MSG_BIND:
    case CRAKE_RPC_MSG_UNBIND:
    case CRAKE_RPC_MSG_CALL:
    case CRAKE_RPC_MSG_RESULT:
        return CRAKE_RPC_HEADER_SIZE;
    case CRAKE_RPC_MSG_REGISTER:
        return 8;
    default:
        return 0;
    }
}

int CrakeRpc_CheckMsgStart(const uint8_t* first8, uint32_t* size)
{
    const uint32_t length =
        static_cast<uint32_t>(first8[0]) | (static_cast<uint32_t>(first8[1]) << 8) |
        (static_cast<uint32_t>(first8[2]) << 16) | (static_cast<uint32_t>(first8[3]) << 24);
    const uint32_t type = first8[4];
    const uint32_t headerSize = first8[5];
    if (size)
        *size = length;
    if (length < CRAKE_RPC_HEADER_SIZE)
        return CRAKE_RPC_ERROR_PAYLOAD;
    if (length > CRAKE_RPC_MAX_MSG_SIZE || length < headerSize ||
        headerSize < CrakeRpc_MinHeaderSize(type))
        return CRAKE_RPC_ERROR_PROTO;
    return 0;
}

void CrakeRpc_ViewMsg(const uint8_t* data, uint32_t length, CrakeRpcMsg* msg)
{
    CrakeRpcMsgHeader header;
    CrakeRpc_ReadMsgHeader(data, &header);
    msg->type = header.type;
    msg->flags = header.flags;
    msg->size = length;
    msg->bodyLength = length - header.headerSize;
    msg->header = data;
    msg->body = data + header.headerSize;
}

BOOL CrakeRpc_ReadShortString(OruStream* s, char* name, uint8_t* length)
{
    if (!OruStream_CheckSafeRead(s, 1))
        return FALSE;
    const uint8_t n = OruStream_PeekU8(s);
    if ((n & 0x80) || !OruStream_CheckSafeRead(s, 1u + n + 1u))
        return FALSE;
    OruStream_Seek(s, 1);
    OruStream_Read(s, name, n);
    name[n] = '\0';
    OruStream_Seek(s, 1); /* the NUL */
    if (length)
        *length = n;
    return TRUE;
}

BOOL CrakeRpc_WriteShortString(OruStream* s, const char* name)
{
    size_t n = name ? strlen(name) : 0;
    if (n > CRAKE_RPC_NAME_MAX)
        n = CRAKE_RPC_NAME_MAX;
    if (!OruStream_CheckSafeWrite(s, n + 2))
        return FALSE;
    OruStream_WriteU8(s, static_cast<uint8_t>(n));
    if (n)
        OruStream_Write(s, name, n);
    OruStream_WriteU8(s, 0);
    return TRUE;
}

BOOL CrakeRpc_ReadProcDef(OruStream* s, CrakeRpcProcDef* def)
{
    memset(def, 0, sizeof(*def));
    if (!OruStream_CheckSafeRead(s, kMinProcDef))
        return FALSE;
    def->id = OruStream_ReadU16(s);
    def->flags = OruStream_ReadU16(s);
    if (def->flags & CRAKE_RPC_DEF_NAMED)
        return CrakeRpc_ReadShortString(s, def->name, &def->length);
    return TRUE;
}

BOOL CrakeRpc_WriteProcDef(OruStream* s, const CrakeRpcProcDef* def)
{
    if (!OruStream_CheckSafeWrite(s, kMinProcDef))
        return FALSE;
    OruStream_WriteU16(s, def->id);
    OruStream_WriteU16(s, def->flags);
    if (def->flags & CRAKE_RPC_DEF_NAMED)
        return CrakeRpc_WriteShortString(s, def->name);
    return TRUE;
}

BOOL CrakeRpc_ReadIfaceDef(OruStream* s, CrakeRpcIfaceDef* def)
{
    memset(def, 0, sizeof(*def));
    if (!OruStream_CheckSafeRead(s, kMinIfaceDef))
        return FALSE;
    def->id = OruStream_ReadU16(s);
    def->flags = OruStream_ReadU16(s);
    if ((def->flags & CRAKE_RPC_DEF_NAMED) && !CrakeRpc_ReadShortString(s, def->name, &def->length))
        return FALSE;
    if (def->flags & CRAKE_RPC_DEF_NO_PROCS)
        return TRUE;
    if (!OruStream_CheckSafeRead(s, 2))
        return FALSE;
    const uint16_t count = OruStream_ReadU16(s);
    if (count == 0)
        return TRUE;
    if (!OruStream_CheckSafeRead(s, static_cast<size_t>(count) * kMinProcDef))
        return FALSE;
    def->procs = static_cast<CrakeRpcProcDef*>(calloc(count, sizeof(CrakeRpcProcDef)));
    if (!def->procs)
        return FALSE;
    def->procCount = count;
    for (uint16_t i = 0; i < count; i++)
    {
        if (!CrakeRpc_ReadProcDef(s, &def->procs[i]))
        {
            CrakeRpcIfaceDef_Uninit(def);
            return FALSE;
        }
    }
    return TRUE;
}

BOOL CrakeRpc_WriteIfaceDef(OruStream* s, const CrakeRpcIfaceDef* def)
{
    if (!OruStream_CheckSafeWrite(s, kMinIfaceDef))
        return FALSE;
    OruStream_WriteU16(s, def->id);
    OruStream_WriteU16(s, def->flags);
    if ((def->flags & CRAKE_RPC_DEF_NAMED) && !CrakeRpc_WriteShortString(s, def->name))
        return FALSE;
    if (def->flags & CRAKE_RPC_DEF_NO_PROCS)
        return TRUE;
    if (!OruStream_CheckSafeWrite(s, 2))
        return FALSE;
    OruStream_WriteU16(s, def->procCount);
    for (uint16_t i = 0; i < def->procCount; i++)
        if (!CrakeRpc_WriteProcDef(s, &def->procs[i]))
            return FALSE;
    return TRUE;
}

void CrakeRpcIfaceDef_Uninit(CrakeRpcIfaceDef* def)
{
    if (!def)
        return;
    free(def->procs);
    def->procs = nullptr;
    def->procCount = 0;
}

BOOL CrakeRpc_ReadIfaceList(OruStream* s, CrakeRpcIfaceList* list)
{
    memset(list, 0, sizeof(*list));
    if (!OruStream_CheckSafeRead(s, 2))
        return FALSE;
    const uint16_t count = OruStream_ReadU16(s);
    if (count == 0)
        return TRUE;
    if (!OruStream_CheckSafeRead(s, static_cast<size_t>(count) * kMinIfaceDef))
        return FALSE;
    list->ifaces = static_cast<CrakeRpcIfaceDef*>(calloc(count, sizeof(CrakeRpcIfaceDef)));
    if (!list->ifaces)
        return FALSE;
    list->count = count;
    for (uint16_t i = 0; i < count; i++)
    {
        if (!CrakeRpc_ReadIfaceDef(s, &list->ifaces[i]))
        {
            CrakeRpcIfaceList_Uninit(list);
            return FALSE;
        }
    }
    return TRUE;
}

BOOL CrakeRpc_WriteIfaceList(OruStream* s, const CrakeRpcIfaceList* list)
{
    if (!OruStream_CheckSafeWrite(s, 2))
        return FALSE;
    OruStream_WriteU16(s, list->count);
    for (uint16_t i = 0; i < list->count; i++)
        if (!CrakeRpc_WriteIfaceDef(s, &list->ifaces[i]))
            return FALSE;
    return TRUE;
}

void CrakeRpcIfaceList_Uninit(CrakeRpcIfaceList* list)
{
    if (!list)
        return;
    for (uint16_t i = 0; list->ifaces && i < list->count; i++)
        CrakeRpcIfaceDef_Uninit(&list->ifaces[i]);
    free(list->ifaces);
    list->ifaces = nullptr;
    list->count = 0;
}

BOOL CrakeRpc_ReadIdentity(OruStream* s, CrakeRpcIdentity* identity)
{
    memset(identity, 0, sizeof(*identity));
    if (!OruStream_CheckSafeRead(s, 4))
        return FALSE;
    identity->kind = OruStream_ReadU8(s);
    identity->nameLength = OruStream_ReadU8(s);
    identity->reserved = OruStream_ReadU16(s);
    if (identity->nameLength > CRAKE_RPC_NAME_MAX ||
        !OruStream_CheckSafeRead(s, identity->nameLength + 1u))
        return FALSE;
    OruStream_Read(s, identity->name, identity->nameLength);
    identity->name[identity->nameLength] = '\0';
    OruStream_Seek(s, 1);
    return TRUE;
}

BOOL CrakeRpc_WriteIdentity(OruStream* s, const CrakeRpcIdentity* identity)
{
    const uint8_t n =
        identity->nameLength > CRAKE_RPC_NAME_MAX ? CRAKE_RPC_NAME_MAX : identity->nameLength;
    if (!OruStream_CheckSafeWrite(s, 4u + n + 1u))
        return FALSE;
    OruStream_WriteU8(s, identity->kind);
    OruStream_WriteU8(s, n);
    OruStream_WriteU16(s, identity->reserved);
    OruStream_Write(s, identity->name, n);
    OruStream_WriteU8(s, 0);
    return TRUE;
}

void CrakeRpcIdentity_Set(CrakeRpcIdentity* identity, uint8_t kind, const char* name)
{
    memset(identity, 0, sizeof(*identity));
    identity->kind = kind;
    size_t n = name ? strlen(name) : 0;
    if (n > CRAKE_RPC_NAME_MAX)
        n = CRAKE_RPC_NAME_MAX;
    identity->nameLength = static_cast<uint8_t>(n);
    if (n)
        memcpy(identity->name, name, n);
}

BOOL CrakeRpc_BeginMsg(OruStream* s, uint8_t type, uint8_t headerSize, uint16_t flags,
                       uint32_t srcId, uint32_t dstId)
{
    if (OruStream_GetPosition(s) != 0 || headerSize < CRAKE_RPC_HEADER_SIZE ||
        !OruStream_CheckSafeWrite(s, headerSize))
        return FALSE;
    OruStream_WriteU32(s, 0);
    OruStream_WriteU8(s, type);
    OruStream_WriteU8(s, headerSize);
    OruStream_WriteU16(s, flags);
    OruStream_WriteU32(s, srcId);
    OruStream_WriteU32(s, dstId);
    OruStream_Zero(s, headerSize - CRAKE_RPC_HEADER_SIZE);
    return TRUE;
}

BOOL CrakeRpc_EndMsg(OruStream* s)
{
    const size_t size = OruStream_GetPosition(s);
    if (size > CRAKE_RPC_MAX_MSG_SIZE)
        return FALSE;
    OruStream_SealLength(s);
    OruStream_SetPosition(s, 0);
    OruStream_WriteU32(s, static_cast<uint32_t>(size));
    OruStream_SetPosition(s, size);
    return TRUE;
}

BOOL CrakeRpc_EncodeHandshake(OruStream* s, uint16_t flags)
{
    static const uint8_t kExtension[12] = {1, 0, 1, 0};
    if (!CrakeRpc_BeginMsg(s, CRAKE_RPC_MSG_HANDSHAKE, CRAKE_RPC_HANDSHAKE_SIZE, flags, 0, 0))
        return FALSE;
    OruStream_SetPosition(s, CRAKE_RPC_HEADER_SIZE);
    OruStream_Write(s, kExtension, sizeof(kExtension));
    return CrakeRpc_EndMsg(s);
}

BOOL CrakeRpc_EncodeEmpty(OruStream* s, uint8_t type, uint16_t flags, uint32_t srcId,
                          uint32_t dstId)
{
    return CrakeRpc_BeginMsg(s, type, CRAKE_RPC_HEADER_SIZE, flags, srcId, dstId) &&
           CrakeRpc_EndMsg(s);
}

BOOL CrakeRpc_EncodeRegister(OruStream* s, uint16_t flags, uint32_t srcId, uint32_t dstId,
                             const CrakeRpcIfaceList* list)
{
    return CrakeRpc_BeginMsg(s, CRAKE_RPC_MSG_REGISTER, CRAKE_RPC_HEADER_SIZE, flags, srcId,
                             dstId) &&
           CrakeRpc_WriteIfaceList(s, list) && CrakeRpc_EndMsg(s);
}

BOOL CrakeRpc_EncodeIdentify(OruStream* s, uint16_t flags, uint32_t srcId, uint32_t dstId,
                             const CrakeRpcIdentity* identity, const char* second)
{
    if (second)
        flags |= CRAKE_RPC_FLAG_ROLE;
    return CrakeRpc_BeginMsg(s, CRAKE_RPC_MSG_IDENTIFY, CRAKE_RPC_HEADER_SIZE, flags, srcId,
                             dstId) &&
           CrakeRpc_WriteIdentity(s, identity) &&
           (!second || CrakeRpc_WriteShortString(s, second)) && CrakeRpc_EndMsg(s);
}

BOOL CrakeRpc_EncodeResolve(OruStream* s, uint16_t flags, uint32_t srcId, uint32_t dstId,
                            uint32_t peerId, const CrakeRpcIdentity* identity)
{
    if (!CrakeRpc_BeginMsg(s, CRAKE_RPC_MSG_RESOLVE, CRAKE_RPC_HEADER_SIZE, flags, srcId, dstId) ||
        !OruStream_CheckSafeWrite(s, 4))
        return FALSE;
    OruStream_WriteU32(s, peerId);
    return CrakeRpc_WriteIdentity(s, identity) && CrakeRpc_EndMsg(s);
}

BOOL CrakeRpc_EncodeCallIdMsg(OruStream* s, uint8_t type, uint16_t flags, uint32_t srcId,
                              uint32_t dstId, uint32_t callId, const void* body, size_t length)
{
    if (length > CRAKE_RPC_MAX_MSG_SIZE || (length && !body) ||
        !CrakeRpc_BeginMsg(s, type, CRAKE_RPC_CALLID_HEADER_SIZE, flags, srcId, dstId) ||
        !OruStream_CheckSafeWrite(s, length))
        return FALSE;
    OruStream_SetPosition(s, CRAKE_RPC_HEADER_SIZE);
    OruStream_WriteU32(s, callId);
    if (length)
        OruStream_Write(s, body, length);
    return CrakeRpc_EndMsg(s);
}

BOOL CrakeRpc_DecodeRegister(const CrakeRpcMsg* msg, CrakeRpcIfaceList* list)
{
    memset(list, 0, sizeof(*list));
    const uint32_t headerSize = HeaderSizeOf(msg);
    if (headerSize != 8 && headerSize != CRAKE_RPC_HEADER_SIZE)
        return FALSE;
    OruStream s;
    BodyStream(msg, headerSize, &s);
    return CrakeRpc_ReadIfaceList(&s, list);
}

BOOL CrakeRpc_DecodeIdentify(const CrakeRpcMsg* msg, CrakeRpcIdentity* identity, char* second)
{
    if (HeaderSizeOf(msg) != CRAKE_RPC_HEADER_SIZE)
        return FALSE;
    OruStream s;
    BodyStream(msg, CRAKE_RPC_HEADER_SIZE, &s);
    if (!CrakeRpc_ReadIdentity(&s, identity))
        return FALSE;
    const uint32_t both = CRAKE_RPC_FLAG_RESPONSE | CRAKE_RPC_FLAG_ROLE;
    if ((msg->flags & both) != both)
        return TRUE;
    char scratch[CRAKE_RPC_NAME_MAX + 1];
    return CrakeRpc_ReadShortString(&s, second ? second : scratch, nullptr);
}

BOOL CrakeRpc_DecodeResolve(const CrakeRpcMsg* msg, uint32_t* peerId, CrakeRpcIdentity* identity)
{
    if (HeaderSizeOf(msg) != CRAKE_RPC_HEADER_SIZE)
        return FALSE;
    OruStream s;
    BodyStream(msg, CRAKE_RPC_HEADER_SIZE, &s);
    if (!OruStream_CheckSafeRead(&s, 4))
        return FALSE;
    *peerId = OruStream_ReadU32(&s);
    return CrakeRpc_ReadIdentity(&s, identity);
}

BOOL CrakeRpc_DecodeCallIdMsg(const CrakeRpcMsg* msg, uint32_t* callId, const uint8_t** body,
                              size_t* length)
{
    if (HeaderSizeOf(msg) != CRAKE_RPC_CALLID_HEADER_SIZE)
        return FALSE;
    OruStream s;
    BodyStream(msg, CRAKE_RPC_HEADER_SIZE, &s);
    *callId = OruStream_ReadU32(&s);
    *body = msg->body;
    *length = msg->bodyLength;
    return TRUE;
}

BOOL CrakeRpc_DecodeCallHeader(const CrakeRpcMsg* msg, CrakeRpcCallHeader* call)
{
    if (msg->size < CRAKE_RPC_CALL_HEADER_SIZE ||
        (HeaderSizeOf(msg) | 0x08u) != CRAKE_RPC_CALL_HEADER_SIZE)
        return FALSE;
    OruStream s;
    BodyStream(msg, CRAKE_RPC_HEADER_SIZE, &s);
    call->callId = OruStream_ReadU32(&s);
    call->ifaceId = OruStream_ReadU16(&s);
    call->procId = OruStream_ReadU16(&s);
    return TRUE;
}

void CrakeRpc_TraceProcDef(const CrakeRpcProcDef* def)
{
    ORU_WLOG_DBG(PROTO_TAG, "\tProc \"%s\" id: %d flags: 0x%04X", def->name, def->id, def->flags);
}

void CrakeRpc_TraceIfaceDef(const CrakeRpcIfaceDef* def)
{
    ORU_WLOG_DBG(PROTO_TAG, "Iface \"%s\" id: %d flags: 0x%04X", def->name, def->id, def->flags);
    ORU_WLOG_DBG(PROTO_TAG, "{");
    for (uint16_t i = 0; i < def->procCount; i++)
        CrakeRpc_TraceProcDef(&def->procs[i]);
    ORU_WLOG_DBG(PROTO_TAG, "}");
}
