/*
 * Byte stream: a cursor over a byte buffer that every wire codec of the core
 * reads from and writes into. The out-of-line functions allocate, grow and
 * check bounds; the inline accessors below move the cursor and read or write
 * integers in place without checks of their own, so a reader calls
 * OruStream_CheckSafeRead and a writer OruStream_CheckSafeWrite for the whole
 * item first. A stream belongs to one thread at a time and takes no lock.
 *
 * Results: TRUE/FALSE for the checks, a character count or -1 for
 * OruStream_Format, NULL for a failed construction. Nothing here logs.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

struct OruStream
{
    uint8_t* buffer;   /* start of the memory */
    uint8_t* pointer;  /* the cursor; position = pointer - buffer */
    uint64_t length;   /* meaningful bytes; reads are bounded by it */
    uint64_t capacity; /* size of the memory; writes are bounded by it */
    bool owner;        /* the stream frees (and may reallocate) the memory */
};

/* A new stream over buffer (wrapped, owner as given) or over size fresh bytes
 * (owner TRUE). Position 0, length = capacity = size. NULL on allocation
 * failure, with nothing left allocated. Free it with OruStream_Free. */
ORU_MUST_CHECK OruStream* OruStream_New(uint8_t* buffer, size_t size, BOOL owner);

/* The same on caller storage; returns stream, or NULL for a NULL stream or a
 * failed allocation. Release it with OruStream_Uninit. */
ORU_MUST_CHECK OruStream* OruStream_Init(OruStream* stream, uint8_t* buffer, size_t size,
                                         BOOL owner);

/* Frees the memory when owned, then the stream object. NULL does nothing. */
void OruStream_Free(OruStream* stream);

/* Scope ownership of a stream made by OruStream_New: the pointer frees it
 * with OruStream_Free. */
struct OruStreamDeleter
{
    void operator()(OruStream* stream) const { OruStream_Free(stream); }
};
using OruStreamPtr = std::unique_ptr<OruStream, OruStreamDeleter>;

/* Frees the memory when owned and clears every field; the record stays with
 * the caller. NULL does nothing. */
void OruStream_Uninit(OruStream* stream);

/* TRUE when at least n bytes lie between the position and the length (and
 * the position is inside [buffer, length]). Never changes the stream. */
ORU_MUST_CHECK BOOL OruStream_CheckSafeRead(const OruStream* stream, size_t n);

/* TRUE when n more bytes fit at the position; otherwise grows the stream to
 * capacity + n (at least doubling it) and returns the result of the growth. */
ORU_MUST_CHECK BOOL OruStream_CheckSafeWrite(OruStream* stream, size_t n);

/* Same rule and result as OruStream_CheckSafeWrite. */
ORU_MUST_CHECK BOOL OruStream_EnsureRemainingCapacity(OruStream* stream, size_t n);

/* TRUE when the capacity is at least n; otherwise doubles the capacity until
 * it is, zero-fills the new tail and sets length to the new capacity. FALSE
 * for a zero-capacity stream, on overflow or on allocation failure, with the
 * stream unchanged. A stream over a foreign buffer gets an owned copy. */
ORU_MUST_CHECK BOOL OruStream_EnsureCapacity(OruStream* stream, size_t n);

/* Writes the formatted text at the position, growing as needed, and advances
 * by the characters written; a NUL follows them but is not counted. Returns
 * that count or -1. */
ORU_MUST_CHECK int OruStream_Format(OruStream* stream, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

/* Looks for the first occurrence of pattern (n bytes) between the position
 * and the length; TRUE with *offset counted from the position. FALSE when
 * fewer than n bytes remain, when n is 0 or there is no match. The position
 * does not move. */
ORU_MUST_CHECK BOOL OruStream_Find(const OruStream* stream, const uint8_t* pattern, size_t n,
                                   size_t* offset);

/* ---- Inline accessors: no checks of their own. ---- */

/* Position. */
inline size_t OruStream_GetPosition(const OruStream* s)
{
    return static_cast<size_t>(s->pointer - s->buffer);
}
inline void OruStream_SetPosition(OruStream* s, size_t n) { s->pointer = s->buffer + n; }
inline void OruStream_Seek(OruStream* s, size_t n) { s->pointer += n; }
inline void OruStream_Rewind(OruStream* s, size_t n) { s->pointer -= n; }
inline void OruStream_ResetPosition(OruStream* s) { s->pointer = s->buffer; }

/* Length. */
inline size_t OruStream_GetLength(const OruStream* s) { return static_cast<size_t>(s->length); }
inline void OruStream_SetLength(OruStream* s, size_t n) { s->length = n; }
inline void OruStream_SealLength(OruStream* s) { s->length = OruStream_GetPosition(s); }
inline size_t OruStream_GetRemainingLength(const OruStream* s)
{
    return static_cast<size_t>(s->length) - OruStream_GetPosition(s);
}

/* Capacity. */
inline size_t OruStream_GetCapacity(const OruStream* s) { return static_cast<size_t>(s->capacity); }
inline size_t OruStream_GetRemainingCapacity(const OruStream* s)
{
    return static_cast<size_t>(s->capacity) - OruStream_GetPosition(s);
}

/* Pointers. */
inline uint8_t* OruStream_Buffer(const OruStream* s) { return s->buffer; }
inline uint8_t* OruStream_Pointer(const OruStream* s) { return s->pointer; }

/* Little-endian integers at any alignment. Peek reads without moving. */
inline uint8_t OruStream_PeekU8(const OruStream* s) { return s->pointer[0]; }
inline uint16_t OruStream_PeekU16(const OruStream* s)
{
    const uint8_t* p = s->pointer;
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t OruStream_PeekU32(const OruStream* s)
{
    const uint8_t* p = s->pointer;
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t OruStream_PeekU64(const OruStream* s)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--)
        v = (v << 8) | s->pointer[i];
    return v;
}
inline uint16_t OruStream_PeekU16BE(const OruStream* s)
{
    const uint8_t* p = s->pointer;
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
inline uint32_t OruStream_PeekU32BE(const OruStream* s)
{
    const uint8_t* p = s->pointer;
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}
inline int8_t OruStream_PeekI8(const OruStream* s)
{
    return static_cast<int8_t>(OruStream_PeekU8(s));
}
inline int16_t OruStream_PeekI16(const OruStream* s)
{
    return static_cast<int16_t>(OruStream_PeekU16(s));
}
inline int32_t OruStream_PeekI32(const OruStream* s)
{
    return static_cast<int32_t>(OruStream_PeekU32(s));
}
inline int64_t OruStream_PeekI64(const OruStream* s)
{
    return static_cast<int64_t>(OruStream_PeekU64(s));
}

/* Read: peek, then advance by the item's size. */
inline uint8_t OruStream_ReadU8(OruStream* s)
{
    uint8_t v = OruStream_PeekU8(s);
    s->pointer += 1;
    return v;
}
inline uint16_t OruStream_ReadU16(OruStream* s)
{
    uint16_t v = OruStream_PeekU16(s);
    s->pointer += 2;
    return v;
}
inline uint32_t OruStream_ReadU32(OruStream* s)
{
    uint32_t v = OruStream_PeekU32(s);
    s->pointer += 4;
    return v;
}
inline uint64_t OruStream_ReadU64(OruStream* s)
{
    uint64_t v = OruStream_PeekU64(s);
    s->pointer += 8;
    return v;
}
inline uint16_t OruStream_ReadU16BE(OruStream* s)
{
    uint16_t v = OruStream_PeekU16BE(s);
    s->pointer += 2;
    return v;
}
inline uint32_t OruStream_ReadU32BE(OruStream* s)
{
    uint32_t v = OruStream_PeekU32BE(s);
    s->pointer += 4;
    return v;
}
inline int8_t OruStream_ReadI8(OruStream* s) { return static_cast<int8_t>(OruStream_ReadU8(s)); }
inline int16_t OruStream_ReadI16(OruStream* s)
{
    return static_cast<int16_t>(OruStream_ReadU16(s));
}
inline int32_t OruStream_ReadI32(OruStream* s)
{
    return static_cast<int32_t>(OruStream_ReadU32(s));
}
inline int64_t OruStream_ReadI64(OruStream* s)
{
    return static_cast<int64_t>(OruStream_ReadU64(s));
}

/* Write and advance. */
inline void OruStream_WriteU8(OruStream* s, uint8_t v) { *s->pointer++ = v; }
inline void OruStream_WriteU16(OruStream* s, uint16_t v)
{
    s->pointer[0] = static_cast<uint8_t>(v);
    s->pointer[1] = static_cast<uint8_t>(v >> 8);
    s->pointer += 2;
}
inline void OruStream_WriteU32(OruStream* s, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s->pointer[i] = static_cast<uint8_t>(v >> (8 * i));
    s->pointer += 4;
}
inline void OruStream_WriteU64(OruStream* s, uint64_t v)
{
    for (int i = 0; i < 8; i++)
        s->pointer[i] = static_cast<uint8_t>(v >> (8 * i));
    s->pointer += 8;
}
inline void OruStream_WriteU16BE(OruStream* s, uint16_t v)
{
    s->pointer[0] = static_cast<uint8_t>(v >> 8);
    s->pointer[1] = static_cast<uint8_t>(v);
    s->pointer += 2;
}
inline void OruStream_WriteU32BE(OruStream* s, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        s->pointer[i] = static_cast<uint8_t>(v >> (8 * (3 - i)));
    s->pointer += 4;
}
inline void OruStream_WriteI8(OruStream* s, int8_t v)
{
    OruStream_WriteU8(s, static_cast<uint8_t>(v));
}
inline void OruStream_WriteI16(OruStream* s, int16_t v)
{
    OruStream_WriteU16(s, static_cast<uint16_t>(v));
}
inline void OruStream_WriteI32(OruStream* s, int32_t v)
{
    OruStream_WriteU32(s, static_cast<uint32_t>(v));
}
inline void OruStream_WriteI64(OruStream* s, int64_t v)
{
    OruStream_WriteU64(s, static_cast<uint64_t>(v));
}

/* Runs of bytes: copy and advance. */
inline void OruStream_Read(OruStream* s, void* dst, size_t n)
{
    if (n)
        memcpy(dst, s->pointer, n);
    s->pointer += n;
}
inline void OruStream_Write(OruStream* s, const void* src, size_t n)
{
    if (n)
        memcpy(s->pointer, src, n);
    s->pointer += n;
}
inline void OruStream_Zero(OruStream* s, size_t n)
{
    if (n)
        memset(s->pointer, 0, n);
    s->pointer += n;
}
inline void OruStream_Fill(OruStream* s, uint8_t value, size_t n)
{
    if (n)
        memset(s->pointer, value, n);
    s->pointer += n;
}
