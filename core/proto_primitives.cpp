/*
 * Field encodings of the session protocol (see proto_primitives.h). Called
 * by every message codec on the thread that owns the stream. Every item is
 * checked whole before it is written, and every read is checked against the
 * stream's length before it touches memory, so a failure leaves neither a
 * half-written item nor a moved read position behind.
 */
#include "core/proto_primitives.h"

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <type_traits>

#include "core/proto_stream_guard.h"

namespace
{

/* One variable-length form: the width of its count field, whether it has a
 * sign bit, and the writer's table of (largest magnitude, count) pairs in
 * increasing order. */
struct VarForm
{
    int countBits;
    bool isSigned;
    struct Step
    {
        uint64_t maximum;
        unsigned count;
    };
    const Step* steps;
    size_t stepCount;
};

constexpr VarForm::Step kU16Steps[] = {{0x7F, 0}, {0x7FFF, 1}};
constexpr VarForm::Step kI16Steps[] = {{0x3F, 0}, {0x1FFF, 1}};
constexpr VarForm::Step kU32Steps[] = {{0x3F, 0}, {0x3FFF, 1}, {0x3FFFFF, 2}};
constexpr VarForm::Step kI32Steps[] = {{0x1F, 0}, {0x1FFF, 1}, {0x1FFFFF, 2}};
// The 64-bit writers never use three extra bytes: each count from 4 on covers
// what the count below it could hold.
constexpr VarForm::Step kU64Steps[] = {
    {0x1F, 0},
    {0x1FFF, 1},
    {0x1FFFFF, 2},
    {0x1FFFFFFF, 4},
    {(1ull << 37) - 1, 5},
    {(1ull << 45) - 1, 6},
    {(1ull << 53) - 1, 7},
};
constexpr VarForm::Step kI64Steps[] = {
    {0xF, 0},
    {0xFFF, 1},
    {0xFFFFF, 2},
    {0xFFFFFFF, 4},
    {0xFFFFFFFFFull, 5},
    {0xFFFFFFFFFFFull, 6},
    {0xFFFFFFFFFFFFFull, 7},
};

constexpr VarForm kVarU16{1, false, kU16Steps, std::size(kU16Steps)};
constexpr VarForm kVarI16{1, true, kI16Steps, std::size(kI16Steps)};
constexpr VarForm kVarU32{2, false, kU32Steps, std::size(kU32Steps)};
constexpr VarForm kVarI32{2, true, kI32Steps, std::size(kI32Steps)};
constexpr VarForm kVarU64{3, false, kU64Steps, std::size(kU64Steps)};
constexpr VarForm kVarI64{3, true, kI64Steps, std::size(kI64Steps)};

int MagnitudeBits(const VarForm& form) { return 8 - form.countBits - (form.isSigned ? 1 : 0); }

bool ReadVar(OruStream* stream, const VarForm& form, uint64_t* magnitude, bool* negative)
{
    if (!stream || !OruStream_CheckSafeRead(stream, 1))
        return false;
    const uint8_t first = OruStream_PeekU8(stream);
    const unsigned count = first >> (8 - form.countBits);
    if (!OruStream_CheckSafeRead(stream, 1 + count))
        return false;
    OruStream_Seek(stream, 1);
    const int bits = MagnitudeBits(form);
    uint64_t value = first & ((1u << bits) - 1);
    for (unsigned i = 0; i < count; i++)
        value = (value << 8) | OruStream_ReadU8(stream);
    *magnitude = value;
    *negative = form.isSigned && ((first >> bits) & 1);
    return true;
}

/* The count of extra bytes the writer uses for a magnitude, or -1 when the
 * magnitude is beyond the writer's range. */
int VarCount(const VarForm& form, uint64_t magnitude)
{
    for (size_t i = 0; i < form.stepCount; i++)
    {
        if (magnitude <= form.steps[i].maximum)
            return static_cast<int>(form.steps[i].count);
    }
    return -1;
}

bool WriteVar(OruStream* stream, const VarForm& form, uint64_t magnitude, bool negative)
{
    const int count = VarCount(form, magnitude);
    if (!stream || count < 0 || !OruStream_CheckSafeWrite(stream, 1 + count))
        return false;
    const int bits = MagnitudeBits(form);
    uint8_t first = static_cast<uint8_t>(count << (8 - form.countBits));
    if (negative)
        first |= static_cast<uint8_t>(1u << bits);
    first |= static_cast<uint8_t>(magnitude >> (8 * count));
    OruStream_WriteU8(stream, first);
    for (int i = count - 1; i >= 0; i--)
        OruStream_WriteU8(stream, static_cast<uint8_t>(magnitude >> (8 * i)));
    return true;
}

/* Magnitude and sign of a two's-complement value, without overflow for the
 * most negative one. */
uint64_t Magnitude(int64_t value)
{
    return value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
}

/* A variable-length integer of form as T. The reader's magnitude has at
 * most 61 bits, so it fits an int64_t with either sign; the forms of the
 * unsigned types have no sign bit. */
template <typename T> BOOL ReadVarAs(OruStream* stream, const VarForm& form, T* value)
{
    uint64_t magnitude = 0;
    bool negative = false;
    if (!value || !ReadVar(stream, form, &magnitude, &negative))
        return FALSE;
    const int64_t v = static_cast<int64_t>(magnitude);
    *value = static_cast<T>(negative ? -v : v);
    return TRUE;
}

template <typename T> BOOL WriteVarAs(OruStream* stream, const VarForm& form, T value)
{
    bool written = false;
    if constexpr (std::is_signed_v<T>)
        written = WriteVar(stream, form, Magnitude(value), value < 0);
    else
        written = WriteVar(stream, form, value, false);
    return written ? TRUE : FALSE;
}

/* Reads length bytes of text and the terminator into a new NUL-terminated
 * copy; the caller has read the length. */
char* ReadText(OruStream* stream, uint64_t length)
{
    if (length >= SIZE_MAX || !OruStream_CheckSafeRead(stream, static_cast<size_t>(length) + 1))
        return nullptr;
    char* text = static_cast<char*>(malloc(static_cast<size_t>(length) + 1));
    if (!text)
        return nullptr;
    OruStream_Read(stream, text, static_cast<size_t>(length));
    text[length] = '\0';
    OruStream_Seek(stream, 1);
    return text;
}

/* Writes length bytes of text and the byte after them, or a lone 0 for a
 * NULL text. The caller has checked the room. */
void WriteText(OruStream* stream, const char* text, size_t length)
{
    if (text)
        OruStream_Write(stream, text, length + 1);
    else
        OruStream_WriteU8(stream, 0);
}

/* Reads size bytes into a new buffer (NULL for 0); FALSE when they are not
 * there or cannot be allocated. */
bool ReadData(OruStream* stream, uint64_t size, uint8_t** data)
{
    *data = nullptr;
    if (size > SIZE_MAX || !OruStream_CheckSafeRead(stream, static_cast<size_t>(size)))
        return false;
    if (size == 0)
        return true;
    uint8_t* copy = static_cast<uint8_t*>(malloc(static_cast<size_t>(size)));
    if (!copy)
        return false;
    OruStream_Read(stream, copy, static_cast<size_t>(size));
    *data = copy;
    return true;
}

/* A new copy of length + 1 bytes holding the text up to its first NUL (at
 * most length bytes) and zeros after it, so that the copy always holds as
 * many bytes as its length promises. */
char* CopyText(const char* text, size_t length)
{
    char* copy = static_cast<char*>(calloc(length + 1, 1));
    if (copy)
        memcpy(copy, text, strnlen(text, length));
    return copy;
}

template <typename Record> bool CopyStringRecord(Record* dst, const Record* src)
{
    if (!dst || !src)
        return false;
    char* copy = nullptr;
    if (src->text)
    {
        copy = CopyText(src->text, src->length);
        if (!copy)
            return false;
    }
    free(dst->text);
    dst->length = copy ? src->length : 0;
    dst->text = copy;
    return true;
}

template <typename Record> bool CopyBufferRecord(Record* dst, const Record* src)
{
    if (!dst || !src)
        return false;
    uint8_t* copy = nullptr;
    if (src->data && src->size > 0)
    {
        copy = static_cast<uint8_t*>(malloc(src->size));
        if (!copy)
            return false;
        memcpy(copy, src->data, src->size);
    }
    free(dst->data);
    dst->size = src->data ? src->size : 0;
    dst->data = copy;
    return true;
}

template <typename Record> void FreeStringRecord(Record* string)
{
    if (!string)
        return;
    free(string->text);
    string->text = nullptr;
    string->length = 0;
}

template <typename Record> void FreeBufferRecord(Record* buffer)
{
    if (!buffer)
        return;
    free(buffer->data);
    buffer->data = nullptr;
    buffer->size = 0;
}

/* Encoded size of a VarU32 length, or 0 when the writer refuses it. */
size_t VarU32Size(uint32_t value)
{
    const int count = VarCount(kVarU32, value);
    return count < 0 ? 0 : static_cast<size_t>(count) + 1;
}

/* The length prefixes of the string and buffer records: u16 (String,
 * Buffer), VarU32 (VarStr, VarBuf) and u32 (LrgStr, LrgBuf). */
enum LengthPrefix
{
    kPrefixU16,
    kPrefixVarU32,
    kPrefixU32,
};

bool ReadPrefix(OruStream* stream, LengthPrefix prefix, uint32_t* length)
{
    if (prefix == kPrefixVarU32)
        return OruProto_ReadVarU32(stream, length) == TRUE;
    const size_t size = prefix == kPrefixU16 ? 2 : 4;
    if (!OruStream_CheckSafeRead(stream, size))
        return false;
    *length = size == 2 ? OruStream_ReadU16(stream) : OruStream_ReadU32(stream);
    return true;
}

/* Bytes the prefix of length takes, or 0 when the writer refuses it. */
size_t PrefixSize(LengthPrefix prefix, uint32_t length)
{
    return prefix == kPrefixU16 ? 2 : prefix == kPrefixU32 ? 4 : VarU32Size(length);
}

/* Writes the prefix; the caller has checked the room for PrefixSize. */
void WritePrefix(OruStream* stream, LengthPrefix prefix, uint32_t length)
{
    if (prefix == kPrefixU16)
        OruStream_WriteU16(stream, static_cast<uint16_t>(length));
    else if (prefix == kPrefixU32)
        OruStream_WriteU32(stream, length);
    else
        /* Cannot fail: the caller checked the room. */
        (void)OruProto_WriteVarU32(stream, length);
}

/* A string record (length, text) behind its prefix: the text, its
 * terminator read past, in a new copy. Nothing is consumed on failure. */
template <typename Record>
bool ReadTextRecord(OruStream* stream, LengthPrefix prefix, Record* string)
{
    if (!stream || !string)
        return false;
    OruProtoStreamGuard guard(stream);
    uint32_t length = 0;
    // The text and its terminator must be countable in 32 bits.
    if (!ReadPrefix(stream, prefix, &length) || length == UINT32_MAX)
        return false;
    char* text = ReadText(stream, length);
    if (!text)
        return false;
    string->length = static_cast<decltype(string->length)>(length);
    string->text = text;
    guard.Commit();
    return true;
}

/* The prefix, the text and the byte after it (a lone 0 for a NULL text). */
template <typename Record>
bool WriteTextRecord(OruStream* stream, LengthPrefix prefix, const Record* string)
{
    if (!stream || !string)
        return false;
    const uint32_t length = string->text ? string->length : 0;
    const size_t prefixSize = PrefixSize(prefix, length);
    if (prefixSize == 0 || !OruStream_CheckSafeWrite(stream, prefixSize + length + 1))
        return false;
    WritePrefix(stream, prefix, length);
    WriteText(stream, string->text, length);
    return true;
}

/* A buffer record (size, data) behind its prefix, in a new copy (NULL for
 * 0 bytes). Nothing is consumed on failure. */
template <typename Record>
bool ReadDataRecord(OruStream* stream, LengthPrefix prefix, Record* buffer)
{
    if (!stream || !buffer)
        return false;
    OruProtoStreamGuard guard(stream);
    uint32_t size = 0;
    uint8_t* data = nullptr;
    if (!ReadPrefix(stream, prefix, &size) || !ReadData(stream, size, &data))
        return false;
    buffer->size = static_cast<decltype(buffer->size)>(size);
    buffer->data = data;
    guard.Commit();
    return true;
}

template <typename Record>
bool WriteDataRecord(OruStream* stream, LengthPrefix prefix, const Record* buffer)
{
    if (!stream || !buffer || (!buffer->data && buffer->size > 0))
        return false;
    const uint32_t size = buffer->size;
    const size_t prefixSize = PrefixSize(prefix, size);
    if (prefixSize == 0 || !OruStream_CheckSafeWrite(stream, prefixSize + size))
        return false;
    WritePrefix(stream, prefix, size);
    OruStream_Write(stream, buffer->data, size);
    return true;
}

template <size_t N, typename Record> int ReadFixed(OruStream* stream, Record* string)
{
    static_assert(sizeof(string->text) == N, "capacity matches the record");
    if (!stream || !string || !OruStream_CheckSafeRead(stream, 1))
        return -1;
    const size_t length = OruStream_PeekU8(stream);
    if (length >= N || !OruStream_CheckSafeRead(stream, 1 + length + 1))
        return -1;
    OruStream_Seek(stream, 1);
    string->length = static_cast<uint8_t>(length);
    OruStream_Read(stream, string->text, length + 1);
    string->text[length] = '\0';
    return 1;
}

template <size_t N, typename Record> int WriteFixed(OruStream* stream, Record* string)
{
    static_assert(sizeof(string->text) == N, "capacity matches the record");
    if (!stream || !string || !OruStream_CheckSafeWrite(stream, string->length + 2u))
        return -1;
    if (string->length >= N)
        string->length = static_cast<uint8_t>(N - 1);
    OruStream_WriteU8(stream, string->length);
    OruStream_Write(stream, string->text, string->length + 1u);
    return 1;
}

} // namespace

/* ---- Variable-length integers. ---- */

BOOL OruProto_ReadVarU16(OruStream* stream, uint16_t* value)
{
    return ReadVarAs(stream, kVarU16, value);
}

BOOL OruProto_WriteVarU16(OruStream* stream, uint16_t value)
{
    return WriteVarAs(stream, kVarU16, value);
}

BOOL OruProto_ReadVarI16(OruStream* stream, int16_t* value)
{
    return ReadVarAs(stream, kVarI16, value);
}

BOOL OruProto_WriteVarI16(OruStream* stream, int16_t value)
{
    return WriteVarAs(stream, kVarI16, value);
}

BOOL OruProto_ReadVarU32(OruStream* stream, uint32_t* value)
{
    return ReadVarAs(stream, kVarU32, value);
}

BOOL OruProto_WriteVarU32(OruStream* stream, uint32_t value)
{
    return WriteVarAs(stream, kVarU32, value);
}

BOOL OruProto_ReadVarI32(OruStream* stream, int32_t* value)
{
    return ReadVarAs(stream, kVarI32, value);
}

BOOL OruProto_WriteVarI32(OruStream* stream, int32_t value)
{
    return WriteVarAs(stream, kVarI32, value);
}

BOOL OruProto_ReadVarU64(OruStream* stream, uint64_t* value)
{
    return ReadVarAs(stream, kVarU64, value);
}

BOOL OruProto_WriteVarU64(OruStream* stream, uint64_t value)
{
    return WriteVarAs(stream, kVarU64, value);
}

BOOL OruProto_ReadVarI64(OruStream* stream, int64_t* value)
{
    return ReadVarAs(stream, kVarI64, value);
}

BOOL OruProto_WriteVarI64(OruStream* stream, int64_t value)
{
    return WriteVarAs(stream, kVarI64, value);
}

/* ---- String, VarStr, LrgStr; Buffer, VarBuf, LrgBuf. ---- */

int OruProto_ReadString(OruStream* stream, ORU_STRING* string)
{
    return ReadTextRecord(stream, kPrefixU16, string) ? 1 : -1;
}

int OruProto_WriteString(OruStream* stream, const ORU_STRING* string)
{
    return WriteTextRecord(stream, kPrefixU16, string) ? 1 : -1;
}

int OruProto_CopyString(ORU_STRING* dst, const ORU_STRING* src)
{
    return CopyStringRecord(dst, src) ? 1 : -1;
}

void OruProto_FreeString(ORU_STRING* string) { FreeStringRecord(string); }

BOOL OruProto_ReadVarStr(OruStream* stream, ORU_VARSTR* string)
{
    return ReadTextRecord(stream, kPrefixVarU32, string) ? TRUE : FALSE;
}

BOOL OruProto_WriteVarStr(OruStream* stream, const ORU_VARSTR* string)
{
    return WriteTextRecord(stream, kPrefixVarU32, string) ? TRUE : FALSE;
}

BOOL OruProto_CopyVarStr(ORU_VARSTR* dst, const ORU_VARSTR* src)
{
    return CopyStringRecord(dst, src) ? TRUE : FALSE;
}

void OruProto_FreeVarStr(ORU_VARSTR* string) { FreeStringRecord(string); }

BOOL OruProto_ReadLrgStr(OruStream* stream, ORU_LRGSTR* string)
{
    return ReadTextRecord(stream, kPrefixU32, string) ? TRUE : FALSE;
}

BOOL OruProto_WriteLrgStr(OruStream* stream, const ORU_LRGSTR* string)
{
    return WriteTextRecord(stream, kPrefixU32, string) ? TRUE : FALSE;
}

BOOL OruProto_CopyLrgStr(ORU_LRGSTR* dst, const ORU_LRGSTR* src)
{
    return CopyStringRecord(dst, src) ? TRUE : FALSE;
}

void OruProto_FreeLrgStr(ORU_LRGSTR* string) { FreeStringRecord(string); }

int OruProto_ReadBuffer(OruStream* stream, ORU_BUFFER* buffer)
{
    return ReadDataRecord(stream, kPrefixU16, buffer) ? 1 : -1;
}

int OruProto_WriteBuffer(OruStream* stream, const ORU_BUFFER* buffer)
{
    return WriteDataRecord(stream, kPrefixU16, buffer) ? 1 : -1;
}

int OruProto_CopyBuffer(ORU_BUFFER* dst, const ORU_BUFFER* src)
{
    return CopyBufferRecord(dst, src) ? 1 : -1;
}

void OruProto_FreeBuffer(ORU_BUFFER* buffer) { FreeBufferRecord(buffer); }

BOOL OruProto_ReadVarBuf(OruStream* stream, ORU_VARBUF* buffer)
{
    return ReadDataRecord(stream, kPrefixVarU32, buffer) ? TRUE : FALSE;
}

BOOL OruProto_WriteVarBuf(OruStream* stream, const ORU_VARBUF* buffer)
{
    return WriteDataRecord(stream, kPrefixVarU32, buffer) ? TRUE : FALSE;
}

BOOL OruProto_CopyVarBuf(ORU_VARBUF* dst, const ORU_VARBUF* src)
{
    return CopyBufferRecord(dst, src) ? TRUE : FALSE;
}

void OruProto_FreeVarBuf(ORU_VARBUF* buffer) { FreeBufferRecord(buffer); }

BOOL OruProto_ReadLrgBuf(OruStream* stream, ORU_LRGBUF* buffer)
{
    return ReadDataRecord(stream, kPrefixU32, buffer) ? TRUE : FALSE;
}

BOOL OruProto_WriteLrgBuf(OruStream* stream, const ORU_LRGBUF* buffer)
{
    return WriteDataRecord(stream, kPrefixU32, buffer) ? TRUE : FALSE;
}

BOOL OruProto_CopyLrgBuf(ORU_LRGBUF* dst, const ORU_LRGBUF* src)
{
    return CopyBufferRecord(dst, src) ? TRUE : FALSE;
}

void OruProto_FreeLrgBuf(ORU_LRGBUF* buffer) { FreeBufferRecord(buffer); }

/* ---- Fixed-capacity strings. ---- */

int OruProto_ReadString16(OruStream* stream, ORU_STRING16* string)
{
    return ReadFixed<16>(stream, string);
}
int OruProto_WriteString16(OruStream* stream, ORU_STRING16* string)
{
    return WriteFixed<16>(stream, string);
}
int OruProto_ReadString32(OruStream* stream, ORU_STRING32* string)
{
    return ReadFixed<32>(stream, string);
}
int OruProto_WriteString32(OruStream* stream, ORU_STRING32* string)
{
    return WriteFixed<32>(stream, string);
}
int OruProto_ReadString64(OruStream* stream, ORU_STRING64* string)
{
    return ReadFixed<64>(stream, string);
}
int OruProto_WriteString64(OruStream* stream, ORU_STRING64* string)
{
    return WriteFixed<64>(stream, string);
}
int OruProto_ReadString128(OruStream* stream, ORU_STRING128* string)
{
    return ReadFixed<128>(stream, string);
}
int OruProto_WriteString128(OruStream* stream, ORU_STRING128* string)
{
    return WriteFixed<128>(stream, string);
}
int OruProto_ReadString256(OruStream* stream, ORU_STRING256* string)
{
    return ReadFixed<256>(stream, string);
}
int OruProto_WriteString256(OruStream* stream, ORU_STRING256* string)
{
    return WriteFixed<256>(stream, string);
}

/* ---- Network address record. ---- */

namespace
{

bool HasExtra(uint16_t flags) { return (flags & ORU_ADDRESS_FLAG_EXTRA) == ORU_ADDRESS_FLAG_EXTRA; }

size_t AddressBytes(uint16_t type)
{
    if (type == ORU_ADDRESS_TYPE_IPV6)
        return 16;
    if (type == ORU_ADDRESS_TYPE_IPV4)
        return 4;
    return 0;
}

} // namespace

int OruProto_ReadAddress(OruStream* stream, ORU_ADDRESS* address)
{
    if (!stream || !address || !OruStream_CheckSafeRead(stream, 8))
        return -1;
    const size_t start = OruStream_GetPosition(stream);
    OruProtoStreamGuard guard(stream);
    // Parts are read into a copy so that a refused address leaves the record as it was.
    ORU_ADDRESS read = *address;
    read.size = OruStream_ReadU16(stream);
    read.type = OruStream_ReadU16(stream);
    read.flags = OruStream_ReadU16(stream);
    read.value = OruStream_ReadU16(stream);
    if (read.size < 8 || !OruStream_CheckSafeRead(stream, read.size - 8u))
        return -1;
    // Every part is read inside the declared size: the stream behind it holds
    // the next item and is not this record's to read.
    OruStream inner = *stream;
    OruStream_SetLength(&inner, start + read.size);

    if (read.type == ORU_ADDRESS_TYPE_NAME && !(read.flags & ORU_ADDRESS_FLAG_NAME))
        return -1;
    if (read.flags & ORU_ADDRESS_FLAG_NAME)
    {
        if (!OruStream_CheckSafeRead(&inner, 1))
            return -1;
        const uint8_t length = OruStream_PeekU8(&inner);
        if (!OruStream_CheckSafeRead(&inner, 1 + length + 1u))
            return -1;
        OruStream_Seek(&inner, 1);
        read.name_length = length;
        OruStream_Read(&inner, read.name, length + 1u);
        read.name[length] = '\0';
    }
    if (read.type == ORU_ADDRESS_TYPE_IPV6 || read.type == ORU_ADDRESS_TYPE_IPV4)
    {
        uint8_t* target = read.type == ORU_ADDRESS_TYPE_IPV6 ? read.ipv6 : read.ipv4;
        const size_t n = AddressBytes(read.type);
        if (!OruStream_CheckSafeRead(&inner, n))
            return -1;
        OruStream_Read(&inner, target, n);
    }
    if (HasExtra(read.flags))
    {
        if (!OruStream_CheckSafeRead(&inner, sizeof(read.extra)))
            return -1;
        OruStream_Read(&inner, read.extra, sizeof(read.extra));
    }
    *address = read;
    OruStream_SetPosition(stream, start + read.size);
    guard.Commit();
    return 1;
}

int OruProto_WriteAddress(OruStream* stream, ORU_ADDRESS* address)
{
    if (!stream || !address)
        return -1;
    if (address->type == ORU_ADDRESS_TYPE_NAME)
        address->flags |= ORU_ADDRESS_FLAG_NAME;
    size_t size = 8;
    if (address->flags & ORU_ADDRESS_FLAG_NAME)
        size = 10 + address->name_length;
    size += AddressBytes(address->type);
    if (HasExtra(address->flags))
        size += sizeof(address->extra);
    address->size = static_cast<uint16_t>(size);
    if (!OruStream_CheckSafeWrite(stream, size))
        return -1;

    OruStream_WriteU16(stream, address->size);
    OruStream_WriteU16(stream, address->type);
    OruStream_WriteU16(stream, address->flags);
    OruStream_WriteU16(stream, address->value);
    if (address->flags & ORU_ADDRESS_FLAG_NAME)
    {
        OruStream_WriteU8(stream, address->name_length);
        OruStream_Write(stream, address->name, address->name_length);
        OruStream_WriteU8(stream, 0);
    }
    if (address->type == ORU_ADDRESS_TYPE_IPV6)
        OruStream_Write(stream, address->ipv6, sizeof(address->ipv6));
    else if (address->type == ORU_ADDRESS_TYPE_IPV4)
        OruStream_Write(stream, address->ipv4, sizeof(address->ipv4));
    if (HasExtra(address->flags))
        OruStream_Write(stream, address->extra, sizeof(address->extra));
    return 1;
}
