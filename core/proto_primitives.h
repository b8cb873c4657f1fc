/*
 * Field encodings of the session protocol: variable-length integers,
 * length-prefixed strings and buffers, fixed-capacity strings and the
 * network address record. The message codecs of the session engine and of
 * the channels (clipboard, file transfer, remote execution) and the
 * authentication messages read and write their fields with these functions.
 * A stream belongs to one thread at a time; nothing here locks or logs.
 *
 * Every reader checks the bytes it needs against the stream's length before
 * it touches or allocates anything, so no length from a peer can make it
 * read past the body it was given or allocate more than that body holds
 * (the frame limit, ORU_PROTO_MAX_BODY_LENGTH, bounds every body). A reader
 * that fails leaves the stream position where the item started and nothing
 * allocated in the record. Every writer asks for room first
 * (OruStream_CheckSafeWrite grows the stream); a writer that fails has
 * written nothing.
 *
 * Results: the integer, VarStr, LrgStr, VarBuf and LrgBuf functions return
 * TRUE or FALSE; String, Buffer, the fixed strings and the address 1 or -1.
 *
 * Variable-length integers are big-endian inside their form: the top bits
 * of the first byte count the n bytes that follow, then (signed forms) a
 * sign bit, then the high bits of the magnitude. Sign and magnitude, not
 * two's complement. The writers cover a narrower range than the readers:
 *
 *   form    n bits  reader accepts          writer n (by magnitude)          writer fails above
 *   VarU16  1       0..0x7FFF               0 <= 0x7F, 1                     0x7FFF
 *   VarI16  1       |v| <= 0x3FFF           0 <= 0x3F, 1                     0x1FFF
 *   VarU32  2       0..0x3FFFFFFF           0 <= 0x3F, 1 <= 0x3FFF, 2        0x3FFFFF
 *   VarI32  2       |v| <= 0x1FFFFFFF       0 <= 0x1F, 1 <= 0x1FFF, 2        0x1FFFFF
 *   VarU64  3       0..2^61-1               0,1,2, then 4,5,6,7 (never 3)    2^53-1
 *   VarI64  3       |v| <= 2^60-1           0,1,2, then 4,5,6,7 (never 3)    2^52-1
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "utils/stream.h"

/* ---- Variable-length integers. ---- */

ORU_MUST_CHECK BOOL OruProto_ReadVarU16(OruStream* stream, uint16_t* value);
ORU_MUST_CHECK BOOL OruProto_WriteVarU16(OruStream* stream, uint16_t value);
ORU_MUST_CHECK BOOL OruProto_ReadVarI16(OruStream* stream, int16_t* value);
ORU_MUST_CHECK BOOL OruProto_WriteVarI16(OruStream* stream, int16_t value);
ORU_MUST_CHECK BOOL OruProto_ReadVarU32(OruStream* stream, uint32_t* value);
ORU_MUST_CHECK BOOL OruProto_WriteVarU32(OruStream* stream, uint32_t value);
ORU_MUST_CHECK BOOL OruProto_ReadVarI32(OruStream* stream, int32_t* value);
ORU_MUST_CHECK BOOL OruProto_WriteVarI32(OruStream* stream, int32_t value);
ORU_MUST_CHECK BOOL OruProto_ReadVarU64(OruStream* stream, uint64_t* value);
ORU_MUST_CHECK BOOL OruProto_WriteVarU64(OruStream* stream, uint64_t value);
ORU_MUST_CHECK BOOL OruProto_ReadVarI64(OruStream* stream, int64_t* value);
ORU_MUST_CHECK BOOL OruProto_WriteVarI64(OruStream* stream, int64_t value);

/* ---- Length-prefixed strings and buffers. ----
 *
 * Records own their memory (malloc); release it with the Free function.
 * A string record's text holds length bytes and a terminating byte; its
 * writer sends that byte as it lies (the NUL of a well-formed record) and a
 * NULL text as length 0 and one 0 byte. Readers overwrite the record
 * without freeing what it held, allocate length + 1 bytes (strings, NUL
 * written by the reader) or size bytes (buffers; NULL for size 0).
 *
 *   String  [u16 length][text][terminator]    Buffer  [u16 size][data]
 *   VarStr  [VarU32 length][text][terminator] VarBuf  [VarU32 size][data]
 *   LrgStr  [u32 length][text][terminator]    LrgBuf  [u32 size][data]
 *
 * Copy functions free the destination first. A source with a NULL pointer
 * gives length 0 and NULL; otherwise the destination gets the source's
 * length and its own copy: strings copy up to their first NUL (at most
 * length bytes) into length + 1 zero-filled bytes, buffers copy size bytes.
 * Free releases the memory and zeroes length and pointer; NULL does
 * nothing. */
#pragma pack(push, 1)
typedef struct _ORU_STRING
{
    uint16_t length;
    char* text;
} ORU_STRING;
typedef struct _ORU_VARSTR
{
    uint32_t length;
    char* text;
} ORU_VARSTR;
typedef struct _ORU_LRGSTR
{
    uint32_t length;
    char* text;
} ORU_LRGSTR;
typedef struct _ORU_BUFFER
{
    uint16_t size;
    uint8_t* data;
} ORU_BUFFER;
typedef struct _ORU_VARBUF
{
    uint32_t size;
    uint8_t* data;
} ORU_VARBUF;
typedef struct _ORU_LRGBUF
{
    uint32_t size;
    uint8_t* data;
} ORU_LRGBUF;
#pragma pack(pop)
static_assert(sizeof(ORU_STRING) == 2 + sizeof(char*), "packed string record");
static_assert(sizeof(ORU_VARSTR) == 4 + sizeof(char*), "packed string record");
static_assert(sizeof(ORU_LRGSTR) == 4 + sizeof(char*), "packed string record");
static_assert(sizeof(ORU_BUFFER) == 2 + sizeof(uint8_t*), "packed buffer record");
static_assert(sizeof(ORU_VARBUF) == 4 + sizeof(uint8_t*), "packed buffer record");
static_assert(sizeof(ORU_LRGBUF) == 4 + sizeof(uint8_t*), "packed buffer record");

/* String: the writer needs length + 3 bytes of room. */
ORU_MUST_CHECK int OruProto_ReadString(OruStream* stream, ORU_STRING* string);
ORU_MUST_CHECK int OruProto_WriteString(OruStream* stream, const ORU_STRING* string);
ORU_MUST_CHECK int OruProto_CopyString(ORU_STRING* dst, const ORU_STRING* src);
void OruProto_FreeString(ORU_STRING* string);

/* VarStr: the writer fails for a length its VarU32 cannot write. */
ORU_MUST_CHECK BOOL OruProto_ReadVarStr(OruStream* stream, ORU_VARSTR* string);
ORU_MUST_CHECK BOOL OruProto_WriteVarStr(OruStream* stream, const ORU_VARSTR* string);
ORU_MUST_CHECK BOOL OruProto_CopyVarStr(ORU_VARSTR* dst, const ORU_VARSTR* src);
void OruProto_FreeVarStr(ORU_VARSTR* string);

/* LrgStr: the reader refuses a length whose text and terminator would
 * overflow 32 bits or the bytes present. */
ORU_MUST_CHECK BOOL OruProto_ReadLrgStr(OruStream* stream, ORU_LRGSTR* string);
ORU_MUST_CHECK BOOL OruProto_WriteLrgStr(OruStream* stream, const ORU_LRGSTR* string);
ORU_MUST_CHECK BOOL OruProto_CopyLrgStr(ORU_LRGSTR* dst, const ORU_LRGSTR* src);
void OruProto_FreeLrgStr(ORU_LRGSTR* string);

/* Buffers: a writer fails for a NULL data pointer with a size above 0. */
ORU_MUST_CHECK int OruProto_ReadBuffer(OruStream* stream, ORU_BUFFER* buffer);
ORU_MUST_CHECK int OruProto_WriteBuffer(OruStream* stream, const ORU_BUFFER* buffer);
ORU_MUST_CHECK int OruProto_CopyBuffer(ORU_BUFFER* dst, const ORU_BUFFER* src);
void OruProto_FreeBuffer(ORU_BUFFER* buffer);

ORU_MUST_CHECK BOOL OruProto_ReadVarBuf(OruStream* stream, ORU_VARBUF* buffer);
ORU_MUST_CHECK BOOL OruProto_WriteVarBuf(OruStream* stream, const ORU_VARBUF* buffer);
ORU_MUST_CHECK BOOL OruProto_CopyVarBuf(ORU_VARBUF* dst, const ORU_VARBUF* src);
void OruProto_FreeVarBuf(ORU_VARBUF* buffer);

ORU_MUST_CHECK BOOL OruProto_ReadLrgBuf(OruStream* stream, ORU_LRGBUF* buffer);
ORU_MUST_CHECK BOOL OruProto_WriteLrgBuf(OruStream* stream, const ORU_LRGBUF* buffer);
ORU_MUST_CHECK BOOL OruProto_CopyLrgBuf(ORU_LRGBUF* dst, const ORU_LRGBUF* src);
void OruProto_FreeLrgBuf(ORU_LRGBUF* buffer);

/* ---- Fixed-capacity strings. ----
 *
 * A length byte below N and N characters holding the text and its NUL. On
 * the wire: [u8 length][length bytes][terminator], length + 2 bytes. The
 * reader refuses a length of N or more (every length fits N = 256), copies
 * the text and terminator and writes the NUL at text[length] itself. The
 * writer needs length + 2 bytes of room, stores N - 1 into the caller's
 * record when its length is N or more, and sends the length byte, the text
 * and the byte after it as the record holds them. */
#pragma pack(push, 1)
typedef struct _ORU_STRING16
{
    uint8_t length;
    char text[16];
} ORU_STRING16;
typedef struct _ORU_STRING32
{
    uint8_t length;
    char text[32];
} ORU_STRING32;
typedef struct _ORU_STRING64
{
    uint8_t length;
    char text[64];
} ORU_STRING64;
typedef struct _ORU_STRING128
{
    uint8_t length;
    char text[128];
} ORU_STRING128;
typedef struct _ORU_STRING256
{
    uint8_t length;
    char text[256];
} ORU_STRING256;
#pragma pack(pop)
static_assert(sizeof(ORU_STRING16) == 17, "fixed string records are 1 + N bytes");
static_assert(sizeof(ORU_STRING32) == 33, "fixed string records are 1 + N bytes");
static_assert(sizeof(ORU_STRING64) == 65, "fixed string records are 1 + N bytes");
static_assert(sizeof(ORU_STRING128) == 129, "fixed string records are 1 + N bytes");
static_assert(sizeof(ORU_STRING256) == 257, "fixed string records are 1 + N bytes");

ORU_MUST_CHECK int OruProto_ReadString16(OruStream* stream, ORU_STRING16* string);
ORU_MUST_CHECK int OruProto_WriteString16(OruStream* stream, ORU_STRING16* string);
ORU_MUST_CHECK int OruProto_ReadString32(OruStream* stream, ORU_STRING32* string);
ORU_MUST_CHECK int OruProto_WriteString32(OruStream* stream, ORU_STRING32* string);
ORU_MUST_CHECK int OruProto_ReadString64(OruStream* stream, ORU_STRING64* string);
ORU_MUST_CHECK int OruProto_WriteString64(OruStream* stream, ORU_STRING64* string);
ORU_MUST_CHECK int OruProto_ReadString128(OruStream* stream, ORU_STRING128* string);
ORU_MUST_CHECK int OruProto_WriteString128(OruStream* stream, ORU_STRING128* string);
ORU_MUST_CHECK int OruProto_ReadString256(OruStream* stream, ORU_STRING256* string);
ORU_MUST_CHECK int OruProto_WriteString256(OruStream* stream, ORU_STRING256* string);

/* ---- Network address record. ---- */

/* Address types and flags. A name travels when ORU_ADDRESS_FLAG_NAME is
 * set (always for ORU_ADDRESS_TYPE_NAME); the extra 16-byte value when both
 * ORU_ADDRESS_FLAG_EXTRA bits are set. */
#define ORU_ADDRESS_TYPE_NAME 1
#define ORU_ADDRESS_TYPE_IPV4 2
#define ORU_ADDRESS_TYPE_IPV6 4
#define ORU_ADDRESS_FLAG_NAME 0x0001
#define ORU_ADDRESS_FLAG_EXTRA 0x0104

/* Wire layout: [u16 size][u16 type][u16 flags][u16 value], then with a name
 * [u8 length][name][NUL], then 4 IPv4 bytes (type 2) or 16 IPv6 bytes
 * (type 4), then 16 extra bytes. size counts all of it, header included. */
#pragma pack(push, 1)
typedef struct _ORU_ADDRESS
{
    uint16_t size;       /* encoded size; computed by the writer */
    uint16_t type;       /* ORU_ADDRESS_TYPE_* */
    uint16_t flags;      /* ORU_ADDRESS_FLAG_* */
    uint16_t value;      /* carried as is */
    uint8_t name_length; /* bytes of name, without the NUL */
    char name[256];      /* NUL-terminated */
    uint8_t ipv4[4];     /* network order */
    uint8_t ipv6[16];
    uint8_t extra[16];
} ORU_ADDRESS;
#pragma pack(pop)
static_assert(sizeof(ORU_ADDRESS) == 301, "ORU_ADDRESS is packed");

/* Reads one address. Fails (-1, stream position unchanged) when fewer than
 * size bytes are there, when size is below 8, for a name type without the
 * name flag, and when the parts that the type and flags announce do not fit
 * inside size. Otherwise fills the parts present (the others are left as
 * they were) and moves to the record's start + size, so that an address
 * carrying more than this reader knows is skipped whole. */
ORU_MUST_CHECK int OruProto_ReadAddress(OruStream* stream, ORU_ADDRESS* address);

/* Writes one address. Sets the name flag for the name type and stores the
 * computed size in the caller's record before writing. 1, or -1 when the
 * stream cannot grow. */
ORU_MUST_CHECK int OruProto_WriteAddress(OruStream* stream, ORU_ADDRESS* address);
