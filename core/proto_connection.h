/*
 * Connection-sequence messages of the session protocol: STATUS, HANDSHAKE,
 * NEGOTIATE, AUTHENTICATE and ASSOCIATE, with their in-memory records,
 * body readers and writers and the traces of HANDSHAKE and NEGOTIATE. The
 * viewing and sharing sessions read and write them on their receiving
 * thread (answers) or on the owner's thread; the authentication object
 * builds and reads AUTHENTICATE bodies. Nothing here locks.
 *
 * Readers take a stream over one body; writers a stream after
 * OruProto_Prologue. Both return 1 or -1. A reader checks each fixed part
 * before it reads it; a reader that fails leaves the stream where the body
 * started and nothing allocated. A writer that fails has written nothing.
 * Records are packed, start with ORU_MSG_COMMON_HEAD (left to the caller)
 * and hold the body fields in wire order.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "core/proto.h"
#include "utils/stream.h"

/* HANDSHAKE flags: bit 0, the sharer refuses the viewer's version. */
#define ORU_HANDSHAKE_FLAG_REFUSED 0x00000001

/* NEGOTIATE: the most type ids a record keeps. */
#define ORU_NEGOTIATE_MAX_TYPES 255

/* AUTHENTICATE subtypes, and the failure flag that allows another round. */
#define ORU_AUTHENTICATE_TOKEN 1
#define ORU_AUTHENTICATE_SUCCESS 2
#define ORU_AUTHENTICATE_FAILURE 3
#define ORU_AUTHENTICATE_FLAG_RETRY 0x01

/* ASSOCIATE subtypes and the meanings of the 16-bit value. */
#define ORU_ASSOCIATE_INFO 1
#define ORU_ASSOCIATE_REQUEST 2
#define ORU_ASSOCIATE_RESPONSE 3
#define ORU_ASSOCIATE_INFO_ATTACHED 0x0001 /* info: another viewer is attached */
#define ORU_ASSOCIATE_LOGIN_AUTOMATIC 0    /* request: login session type */
#define ORU_ASSOCIATE_LOGIN_PHYSICAL 2
#define ORU_ASSOCIATE_LOGIN_VIRTUAL 4
#define ORU_ASSOCIATE_RESPONSE_REFUSED 0x8000 /* response: the request is refused */

#pragma pack(push, 1)

/* STATUS (type 0), 4 bytes: [u32 status]. */
struct _ORU_STATUS_MSG
{
    ORU_MSG_COMMON_HEAD;
    uint32_t status;
};

/* HANDSHAKE (type 1), 40 bytes: the sender's short version (build sent as
 * 0), flags, the status of a refusal and reserved fields sent as 0. */
struct _ORU_HANDSHAKE_MSG
{
    ORU_MSG_COMMON_HEAD;
    uint8_t versionMajor;
    uint8_t versionMinor;
    uint8_t versionPatch;
    uint8_t versionBuild;
    uint32_t flags;
    uint32_t status;
    uint16_t reserved1;
    uint16_t reserved2;
    uint8_t reserved3[16];
    uint32_t reserved4;
    uint32_t reserved5;
};

/* NEGOTIATE (type 2), 5 + count bytes: flags, then the offered
 * authentication type ids in order of preference. */
struct _ORU_NEGOTIATE_MSG
{
    ORU_MSG_COMMON_HEAD;
    uint32_t flags;
    uint8_t count;
    uint8_t types[ORU_NEGOTIATE_MAX_TYPES];
};

/* AUTHENTICATE (type 3): [u8 subtype][u8 flags], then by subtype:
 *   1 token:   [u8 authType][u8 reserved][u16 length][length bytes]
 *   2 success: 22 zero bytes
 *   3 failure: [u16 0][u32 status]; flags bit 0 allows another round
 *   others:    nothing
 * The token is the reader's allocation (NULL for length 0), freed by the
 * receiver with free(). */
struct _ORU_AUTHENTICATE_MSG
{
    ORU_MSG_COMMON_HEAD;
    uint8_t subtype;
    uint8_t flags;
    uint8_t authType;
    uint8_t reserved;
    uint16_t length;
    uint8_t* token;
    uint32_t status;
};

/* ASSOCIATE (type 4), 8 bytes, 12 for subtype 3: [u8 subtype][u8 flags]
 * [u16 value][u32 reserved], then for the response [i32 status]. value is
 * the info bits (subtype 1), the login session type (2) or the response
 * bits (3). */
struct _ORU_ASSOCIATE_MSG
{
    ORU_MSG_COMMON_HEAD;
    uint8_t subtype;
    uint8_t flags;
    uint16_t value;
    uint32_t reserved;
    int32_t status;
};

#pragma pack(pop)

static_assert(sizeof(_ORU_STATUS_MSG) == 6 + 4, "packed STATUS record");
static_assert(sizeof(_ORU_HANDSHAKE_MSG) == 6 + 40, "packed HANDSHAKE record");
static_assert(sizeof(_ORU_NEGOTIATE_MSG) == 6 + 5 + 255, "packed NEGOTIATE record");
static_assert(sizeof(_ORU_AUTHENTICATE_MSG) == 6 + 6 + sizeof(uint8_t*) + 4,
              "packed AUTHENTICATE record");
static_assert(sizeof(_ORU_ASSOCIATE_MSG) == 6 + 12, "packed ASSOCIATE record");

ORU_MUST_CHECK int OruProto_ReadStatusMsg(OruStream* stream, _ORU_STATUS_MSG* msg);
ORU_MUST_CHECK int OruProto_WriteStatusMsg(OruStream* stream, _ORU_STATUS_MSG* msg);

ORU_MUST_CHECK int OruProto_ReadHandshakeMsg(OruStream* stream, _ORU_HANDSHAKE_MSG* msg);
ORU_MUST_CHECK int OruProto_WriteHandshakeMsg(OruStream* stream, _ORU_HANDSHAKE_MSG* msg);

/* Logs at debug level under "OruProto": "<< Handshake: version: 20.1.7
 * flags: 0x00000000" for a received message (received TRUE), ">>" for a
 * sent one. */
void OruProto_TraceHandshakeMsg(const _ORU_HANDSHAKE_MSG* msg, BOOL received);

ORU_MUST_CHECK int OruProto_ReadNegotiateMsg(OruStream* stream, _ORU_NEGOTIATE_MSG* msg);
ORU_MUST_CHECK int OruProto_WriteNegotiateMsg(OruStream* stream, _ORU_NEGOTIATE_MSG* msg);

/* Logs at debug level under "OruProto": "%s Negotiate: flags: 0x%04X count:
 * %d", "{", one "\t[%03d]: %s" line per offered type id with its name, and
 * "}". */
void OruProto_TraceNegotiateMsg(const _ORU_NEGOTIATE_MSG* msg, BOOL received);

/* The reader sets token to NULL before it reads, so a failed read leaves no
 * token to free; on success the caller owns the token. The writer fails for
 * a NULL token with a length above 0. */
ORU_MUST_CHECK int OruProto_ReadAuthenticateMsg(OruStream* stream, _ORU_AUTHENTICATE_MSG* msg);
ORU_MUST_CHECK int OruProto_WriteAuthenticateMsg(OruStream* stream, _ORU_AUTHENTICATE_MSG* msg);

ORU_MUST_CHECK int OruProto_ReadAssociateMsg(OruStream* stream, _ORU_ASSOCIATE_MSG* msg);
ORU_MUST_CHECK int OruProto_WriteAssociateMsg(OruStream* stream, _ORU_ASSOCIATE_MSG* msg);
