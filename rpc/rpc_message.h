/*
 * RPC message framing and codecs: the 16-byte common header, the message
 * view over a received message, the short-string, procedure, interface and
 * identity encodings, and one encoder and decoder per message body kind.
 * The receive loop (rpc/rpc_context.h) cuts the byte stream into messages
 * with these and the message handlers decode bodies with them; the fuzz
 * target drives the decoders directly. Nothing here keeps state or locks:
 * any thread, one stream at a time.
 *
 * All integers are little-endian. A message is `size` bytes: the common
 * header, a type-specific extension up to `headerSize`, then the body up to
 * `size`. Every decoder checks the bytes present before each read and
 * allocates only after checking that the announced counts fit the bytes
 * that are there.
 *
 * Results: the decoders and encoders give TRUE, or FALSE when the data is
 * short, a length byte is invalid, the header size is not accepted, or
 * memory runs out. CrakeRpc_CheckMsgStart gives 0 or a negative RPC error
 * code (rpc/rpc_error.h).
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "utils/stream.h"

/* Message types. */
enum CrakeRpcMsgType : uint32_t
{
    CRAKE_RPC_MSG_ERROR = 0,
    CRAKE_RPC_MSG_HANDSHAKE = 1,
    CRAKE_RPC_MSG_TERMINATE = 9,
    CRAKE_RPC_MSG_REGISTER = 11,
    CRAKE_RPC_MSG_IDENTIFY = 13,
    CRAKE_RPC_MSG_VERIFY = 14,
    CRAKE_RPC_MSG_RESOLVE = 15,
    CRAKE_RPC_MSG_BIND = 16,
    CRAKE_RPC_MSG_UNBIND = 17,
    CRAKE_RPC_MSG_CALL = 21,
    CRAKE_RPC_MSG_RESULT = 22,
    CRAKE_RPC_MSG_HTTP = 23,
};

/* Header flags. */
#define CRAKE_RPC_FLAG_ERROR 0x8000u    /* the low byte holds a positive error code */
#define CRAKE_RPC_FLAG_RESPONSE 0x4000u /* without it the message is a request */
#define CRAKE_RPC_FLAG_SERVER 0x1000u   /* Unbind started by the bind's server side */
#define CRAKE_RPC_FLAG_ROUTED 0x0200u   /* Verify requests, HTTP requests and responses */
#define CRAKE_RPC_FLAG_ROLE 0x0100u     /* Handshake of a role-1 context; second Identify name */

/* Definition flags. */
#define CRAKE_RPC_DEF_NAMED 0x1000u    /* a short-string name follows */
#define CRAKE_RPC_DEF_NO_PROCS 0x2000u /* no procedure list follows */
#define CRAKE_RPC_DEF_ERROR 0x8000u    /* in responses: an error code in the low byte */

/* Sizes. */
#define CRAKE_RPC_HEADER_SIZE 16u
#define CRAKE_RPC_HANDSHAKE_SIZE 28u
#define CRAKE_RPC_CALLID_HEADER_SIZE 20u /* Verify and HTTP */
#define CRAKE_RPC_CALL_HEADER_SIZE 24u   /* Call and Result */
/* The largest message either transport kind accepts (the receive buffer of
 * the core transport). */
#define CRAKE_RPC_MAX_MSG_SIZE 0x7FFFFFu
/* The longest name a short string carries. */
#define CRAKE_RPC_NAME_MAX 127u

/* The common header. */
struct CrakeRpcMsgHeader
{
    uint32_t size;
    uint8_t type;
    uint8_t headerSize;
    uint16_t flags;
    uint32_t srcId;
    uint32_t dstId;
};

/* A whole received message, described in place: both pointers lead into
 * the receive buffer and stay valid until the message is consumed. */
struct CrakeRpcMsg
{
    uint32_t type;
    uint32_t flags;
    uint32_t size;
    uint32_t bodyLength; /* size - headerSize */
    const uint8_t* header;
    const uint8_t* body;
};

/* Decoded definitions: fixed records with the name NUL-terminated. */
struct CrakeRpcProcDef
{
    uint16_t id;
    uint16_t flags;
    uint8_t length;
    char name[CRAKE_RPC_NAME_MAX + 2];
};

struct CrakeRpcIfaceDef
{
    uint16_t id;
    uint16_t flags;
    uint8_t length;
    char name[CRAKE_RPC_NAME_MAX + 2];
    uint16_t procCount;
    CrakeRpcProcDef* procs; /* procCount records, NULL for none */
};

struct CrakeRpcIfaceList
{
    uint16_t count;
    CrakeRpcIfaceDef* ifaces; /* count records, NULL for none */
};

/* The identity record of Identify and Resolve bodies. */
struct CrakeRpcIdentity
{
    uint8_t kind;
    uint8_t nameLength; /* below 128 */
    uint16_t reserved;
    char name[CRAKE_RPC_NAME_MAX + 1];
};

/* The extension of Call and Result. */
struct CrakeRpcCallHeader
{
    uint32_t callId;
    uint16_t ifaceId;
    uint16_t procId;
};

/* ---- Framing ---- */

/* Reads the common header from the first 16 bytes of data. */
void CrakeRpc_ReadMsgHeader(const uint8_t* data, CrakeRpcMsgHeader* header);

/* The smallest header size a message of this type may announce: 20 for
 * Verify and HTTP, 16 for Identify, Resolve, Bind, Unbind, Call and Result,
 * 8 for Register, 0 for the others. */
ORU_MUST_CHECK uint32_t CrakeRpc_MinHeaderSize(uint32_t type);

/* Judges the first 8 bytes of a message (size, type, headerSize) before any
 * more is waited for: 0 when size is at least 16, at least headerSize and
 * at most CRAKE_RPC_MAX_MSG_SIZE and headerSize is at least the type's;
 * CRAKE_RPC_ERROR_PAYLOAD for a size below 16; CRAKE_RPC_ERROR_PROTO
 * otherwise. The size through size (may be NULL). */
ORU_MUST_CHECK int CrakeRpc_CheckMsgStart(const uint8_t* first8, uint32_t* size);

/* Fills the view of a whole message of length bytes that passed
 * CrakeRpc_CheckMsgStart (length equals its size). */
void CrakeRpc_ViewMsg(const uint8_t* data, uint32_t length, CrakeRpcMsg* msg);

/* ---- Body encodings ---- */

/* Short string: length byte (top bit clear), the text and a NUL. Read:
 * FALSE when short or the top bit is set; the name is NUL-terminated in
 * name (room for 128 bytes) and its length in *length (may be NULL). Write:
 * the length clamped to 127. */
ORU_MUST_CHECK BOOL CrakeRpc_ReadShortString(OruStream* s, char* name, uint8_t* length);
ORU_MUST_CHECK BOOL CrakeRpc_WriteShortString(OruStream* s, const char* name);

ORU_MUST_CHECK BOOL CrakeRpc_ReadProcDef(OruStream* s, CrakeRpcProcDef* def);
ORU_MUST_CHECK BOOL CrakeRpc_WriteProcDef(OruStream* s, const CrakeRpcProcDef* def);

/* The procedures are allocated here; CrakeRpcIfaceDef_Uninit frees them. */
ORU_MUST_CHECK BOOL CrakeRpc_ReadIfaceDef(OruStream* s, CrakeRpcIfaceDef* def);
ORU_MUST_CHECK BOOL CrakeRpc_WriteIfaceDef(OruStream* s, const CrakeRpcIfaceDef* def);
void CrakeRpcIfaceDef_Uninit(CrakeRpcIfaceDef* def);

/* On failure nothing stays allocated. CrakeRpcIfaceList_Uninit frees the
 * records and their procedures and zeroes the list. */
ORU_MUST_CHECK BOOL CrakeRpc_ReadIfaceList(OruStream* s, CrakeRpcIfaceList* list);
ORU_MUST_CHECK BOOL CrakeRpc_WriteIfaceList(OruStream* s, const CrakeRpcIfaceList* list);
void CrakeRpcIfaceList_Uninit(CrakeRpcIfaceList* list);

ORU_MUST_CHECK BOOL CrakeRpc_ReadIdentity(OruStream* s, CrakeRpcIdentity* identity);
ORU_MUST_CHECK BOOL CrakeRpc_WriteIdentity(OruStream* s, const CrakeRpcIdentity* identity);
/* An identity record of kind with name cut to 127 characters. */
void CrakeRpcIdentity_Set(CrakeRpcIdentity* identity, uint8_t kind, const char* name);

/* ---- Messages ---- */

/* Starts a message at the stream's position (which must be 0): the common
 * header with size 0 and headerSize zero bytes reserved. */
ORU_MUST_CHECK BOOL CrakeRpc_BeginMsg(OruStream* s, uint8_t type, uint8_t headerSize,
                                      uint16_t flags, uint32_t srcId, uint32_t dstId);
/* Writes the total length into the first four bytes and seals the length;
 * FALSE when the message outgrew CRAKE_RPC_MAX_MSG_SIZE. */
ORU_MUST_CHECK BOOL CrakeRpc_EndMsg(OruStream* s);

/* Whole messages into an empty growable stream. */
ORU_MUST_CHECK BOOL CrakeRpc_EncodeHandshake(OruStream* s, uint16_t flags);
ORU_MUST_CHECK BOOL CrakeRpc_EncodeEmpty(OruStream* s, uint8_t type, uint16_t flags, uint32_t srcId,
                                         uint32_t dstId);
ORU_MUST_CHECK BOOL CrakeRpc_EncodeRegister(OruStream* s, uint16_t flags, uint32_t srcId,
                                            uint32_t dstId, const CrakeRpcIfaceList* list);
/* second: the Identify response's second name (written with
 * CRAKE_RPC_FLAG_ROLE in flags), or NULL. */
ORU_MUST_CHECK BOOL CrakeRpc_EncodeIdentify(OruStream* s, uint16_t flags, uint32_t srcId,
                                            uint32_t dstId, const CrakeRpcIdentity* identity,
                                            const char* second);
ORU_MUST_CHECK BOOL CrakeRpc_EncodeResolve(OruStream* s, uint16_t flags, uint32_t srcId,
                                           uint32_t dstId, uint32_t peerId,
                                           const CrakeRpcIdentity* identity);
/* Verify or HTTP: the 20-byte header with callId and the body. */
ORU_MUST_CHECK BOOL CrakeRpc_EncodeCallIdMsg(OruStream* s, uint8_t type, uint16_t flags,
                                             uint32_t srcId, uint32_t dstId, uint32_t callId,
                                             const void* body, size_t length);

/* Body decoders of a message view. Register: header size 8 or 16 and the
 * list. Identify: header size 16, the identity record and, when the flags
 * carry both RESPONSE and ROLE, the second name into second (128 bytes, may
 * be NULL). Resolve: header size 16, the peer id and the identity record.
 * Verify and HTTP: header size 20 and the body in place. Call and Result:
 * more than 23 bytes and a header size whose OR with 8 is 24; the fields at
 * 16 to 23 are read in either case. */
ORU_MUST_CHECK BOOL CrakeRpc_DecodeRegister(const CrakeRpcMsg* msg, CrakeRpcIfaceList* list);
ORU_MUST_CHECK BOOL CrakeRpc_DecodeIdentify(const CrakeRpcMsg* msg, CrakeRpcIdentity* identity,
                                            char* second);
ORU_MUST_CHECK BOOL CrakeRpc_DecodeResolve(const CrakeRpcMsg* msg, uint32_t* peerId,
                                           CrakeRpcIdentity* identity);
ORU_MUST_CHECK BOOL CrakeRpc_DecodeCallIdMsg(const CrakeRpcMsg* msg, uint32_t* callId,
                                             const uint8_t** body, size_t* length);
ORU_MUST_CHECK BOOL CrakeRpc_DecodeCallHeader(const CrakeRpcMsg* msg, CrakeRpcCallHeader* call);

/* Log a received definition at INFO under "CrakeRpcProto":
 * "Iface \"%s\" id: %d flags: 0x%04X", "{", one "\tProc \"%s\" id: %d
 * flags: 0x%04X" per procedure, "}". */
void CrakeRpc_TraceIfaceDef(const CrakeRpcIfaceDef* def);
void CrakeRpc_TraceProcDef(const CrakeRpcProcDef* def);
