/*
 * Network and system-information messages of the session protocol: SYSTEM
 * (the viewer's request for system information and the sharer's answer),
 * the system-information record that also travels in the system capability
 * set, and NETWORK (two lists of network addresses, carried only inside the
 * network capability set). The session loops and the capability code call
 * these on the thread that owns the stream; nothing here locks.
 *
 * Readers take a stream over one body; writers a stream after
 * OruProto_Prologue (or inside a capability set). Both return 1 or -1. A
 * reader that fails leaves the stream where the body started (what it had
 * stored in the record stays); a writer asks for the room of the whole body
 * first and writes nothing when it fails. Records are packed.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "core/proto.h"
#include "core/proto_primitives.h"
#include "utils/stream.h"

/* ---- System-information record ----
 * [u16 typ][u16 flags]; for typ 1 then [u8 platform][u8 platformDetail]
 * [u16 major][u16 minor][u16 patch][edition as ORU_STRING16][displayVersion
 * as ORU_STRING64]; with flags bit 1 the kernel block [kernelName 16]
 * [machine 16][release 32][kernelVersion 128]; with flags bit 0 the
 * platform block [u16 platformValue] and, when platform is 1, [u16][u32]
 * [u32][u16][u16][text 32][text 64]. A record of another typ ends after its
 * header. */
#define ORU_SYSTEM_INFO_GENERAL 1

#define ORU_SYSTEM_INFO_FLAG_PLATFORM 0x0001 /* the platform block is present */
#define ORU_SYSTEM_INFO_FLAG_KERNEL 0x0002   /* the kernel block is present */

/* Platform values of the record: 1 selects the platform block's extra
 * fields; this program reports ORU_SYSTEM_PLATFORM_LINUX. */
#define ORU_SYSTEM_PLATFORM_EXTENDED 1
#define ORU_SYSTEM_PLATFORM_MAC 2
#define ORU_SYSTEM_PLATFORM_LINUX 3

#define ORU_SYSTEM_INFO_SIZE 404

#pragma pack(push, 1)
typedef struct _ORU_SYSTEM_INFO_HDR
{
    uint16_t typ;
    uint16_t flags;
} ORU_SYSTEM_INFO_HDR;

/* The record in memory; its layout crosses the system host's IPC channel
 * (404 bytes), so it is declared here only. */
typedef struct _ORU_SYSTEM_INFO
{
    ORU_SYSTEM_INFO_HDR hdr;
    uint8_t platform;
    uint8_t platformDetail;
    uint16_t versionMajor;
    uint16_t versionMinor;
    uint16_t versionPatch;
    ORU_STRING16 edition;
    ORU_STRING64 displayVersion; /* "%s %i.%i.%i": name, major, minor, patch */
    ORU_STRING16 kernelName;     /* kernel block */
    ORU_STRING16 machine;        /* kernel block */
    ORU_STRING32 release;        /* kernel block */
    ORU_STRING128 kernelVersion; /* kernel block */
    uint16_t platformValue;      /* platform block */
    uint16_t platformField1;     /* platform block, platform 1 only */
    uint32_t platformField2;
    uint32_t platformField3;
    uint16_t platformField4;
    uint16_t platformField5;
    ORU_STRING32 platformText1;
    ORU_STRING64 platformText2;
} ORU_SYSTEM_INFO;
#pragma pack(pop)
static_assert(sizeof(ORU_SYSTEM_INFO_HDR) == 4, "packed system-information header");
static_assert(sizeof(ORU_SYSTEM_INFO) == ORU_SYSTEM_INFO_SIZE, "the record is 404 bytes");

/* Reads a record. expectedTyp 0 accepts any typ; another typ than a
 * non-zero expectedTyp is refused. A text whose length reaches its fixed
 * string's capacity fails the whole record. */
ORU_MUST_CHECK int OruProto_ReadSystemInfo(OruStream* stream, ORU_SYSTEM_INFO* info,
                                           uint16_t expectedTyp);

/* Writes a record; a non-zero typ is stored into the record first. Texts at
 * or above their capacity are clamped in the record (OruProto_WriteString*). */
ORU_MUST_CHECK int OruProto_WriteSystemInfo(OruStream* stream, ORU_SYSTEM_INFO* info, uint16_t typ);

/* ---- SYSTEM (type 72) ----
 * [u8 subtype][u8 flags], then by subtype:
 *   1 request   [u16 infoType]
 *   2 response  a system-information record (flags bit 7: not gathered)
 *   3           [u16 code][u32 value1][u32 value2][text as ORU_STRING256]
 * Other subtypes carry nothing after the flags. */
#define ORU_SYSTEM_REQUEST 1
#define ORU_SYSTEM_RESPONSE 2
#define ORU_SYSTEM_NOTICE 3

#define ORU_SYSTEM_FLAG_FAILED 0x80 /* in a response */

#pragma pack(push, 1)
struct _ORU_SYSTEM_MSG
{
    ORU_MSG_COMMON_HEAD;
    uint8_t subtype;
    uint8_t flags;
    uint16_t infoType;    /* request */
    ORU_SYSTEM_INFO info; /* response */
    uint16_t code;        /* subtype 3 */
    uint32_t value1;      /* subtype 3 */
    uint32_t value2;      /* subtype 3 */
    ORU_STRING256 text;   /* subtype 3 */
};
#pragma pack(pop)
static_assert(sizeof(_ORU_SYSTEM_MSG) == 6 + 4 + 404 + 10 + 257, "packed SYSTEM record");

ORU_MUST_CHECK int OruProto_ReadSystemMsg(OruStream* stream, _ORU_SYSTEM_MSG* msg);
ORU_MUST_CHECK int OruProto_WriteSystemMsg(OruStream* stream, _ORU_SYSTEM_MSG* msg);

/* ---- NETWORK (type 69) ----
 * [u8 subtype][u8 flags], and for subtype 1 [u8 firstCount <= 16]
 * [u8 secondCount <= 4], then the first list and the second list of
 * ORU_ADDRESS records. */
#define ORU_NETWORK_ADDRESSES 1
#define ORU_NETWORK_MAX_FIRST 16
#define ORU_NETWORK_MAX_SECOND 4

#pragma pack(push, 1)
struct _ORU_NETWORK_MSG
{
    ORU_MSG_COMMON_HEAD;
    uint8_t subtype;
    uint8_t flags;
    uint8_t firstCount;
    uint8_t secondCount;
    ORU_ADDRESS first[ORU_NETWORK_MAX_FIRST];
    ORU_ADDRESS second[ORU_NETWORK_MAX_SECOND];
};
#pragma pack(pop)
static_assert(sizeof(_ORU_NETWORK_MSG) == 6 + 4 + 20 * 301, "packed NETWORK record");

/* The caller puts the subtype it expects into msg->subtype (0 accepts any);
 * another subtype on the wire is refused. Counts above the limits are
 * refused, by the reader and by the writer. The writer stores each
 * address's computed size and flags into the record (OruProto_WriteAddress). */
ORU_MUST_CHECK int OruProto_ReadNetworkMsg(OruStream* stream, _ORU_NETWORK_MSG* msg);
ORU_MUST_CHECK int OruProto_WriteNetworkMsg(OruStream* stream, _ORU_NETWORK_MSG* msg);
