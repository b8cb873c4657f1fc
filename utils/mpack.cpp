/*
 * The MessagePack writer and reader over msgpack-c. msgpack-c packs each
 * element in its smallest form and hands the bytes to PackerWrite, which
 * buffers them and calls the writer's flush as the buffer fills. Reading
 * goes element by element: msgpack-c decodes every scalar, str, bin and ext;
 * array and map headers are decoded here, because msgpack-c only unpacks a
 * container together with its whole contents (allocating room for the
 * announced count first). Callers: utils/stream_mpack.cpp and the RPC
 * parameter codec, on the thread that owns the writer or reader.
 */
#include "utils/mpack.h"

#include <msgpack.h>

#include <cstring>
#include <limits>

namespace
{

/* msgpack-c's write callback: 0 when the bytes were taken. */
int PackerWrite(void* data, const char* bytes, size_t count)
{
    auto* writer = static_cast<OruMpackWriter*>(data);
    if (writer->error != ORU_MPACK_OK)
        return -1;

    if (count <= writer->size - writer->used)
    {
        if (count)
            memcpy(writer->buffer + writer->used, bytes, count);
        writer->used += count;
        return 0;
    }
    if (!writer->flush)
    {
        OruMpackWriter_FlagError(writer, ORU_MPACK_ERROR_TOO_BIG);
        return -1;
    }

    /* Hand over what is buffered, then the new bytes: into the (possibly
     * grown) buffer when they fit there now, else straight to the flush. */
    if (writer->used > 0)
    {
        const size_t buffered = writer->used;
        writer->used = 0;
        writer->flush(writer, writer->buffer, buffered);
        if (writer->error != ORU_MPACK_OK)
            return -1;
    }
    if (count <= writer->size - writer->used)
    {
        if (count)
            memcpy(writer->buffer + writer->used, bytes, count);
        writer->used += count;
    }
    else
        writer->flush(writer, bytes, count);
    return writer->error == ORU_MPACK_OK ? 0 : -1;
}

/* A packer over the writer (msgpack-c keeps no other state); FALSE when the
 * writer is in error, so that nothing is packed at all. */
bool MakePacker(OruMpackWriter* writer, msgpack_packer* packer)
{
    if (writer->error != ORU_MPACK_OK)
        return false;
    msgpack_packer_init(packer, writer, PackerWrite);
    return true;
}

/* The first error of a writer or reader, told to its callback once. */
template <typename Object> void SetFirstError(Object* object, int error)
{
    if (object->error != ORU_MPACK_OK || error == ORU_MPACK_OK)
        return;
    object->error = error;
    if (object->errorFn)
        object->errorFn(object, error);
}

uint32_t ReadBigEndian(const uint8_t* bytes, size_t count)
{
    uint32_t value = 0;
    for (size_t i = 0; i < count; i++)
        value = (value << 8) | bytes[i];
    return value;
}

OruMpackTag NilTag()
{
    OruMpackTag tag = {};
    tag.type = ORU_MPACK_TYPE_NIL;
    return tag;
}

/* An array or map header at the reader's position: TRUE with the tag and
 * its size in *headerSize; FALSE (nothing set) for any other first byte. */
bool ParseContainerHeader(const uint8_t* bytes, OruMpackTag* tag, size_t* headerSize)
{
    const uint8_t first = bytes[0];
    if (first >= 0x80 && first <= 0x9F)
    {
        tag->type = first < 0x90 ? ORU_MPACK_TYPE_MAP : ORU_MPACK_TYPE_ARRAY;
        tag->length = first & 0x0F;
        *headerSize = 1;
        return true;
    }
    if (first >= 0xDC && first <= 0xDF)
    {
        tag->type = first <= 0xDD ? ORU_MPACK_TYPE_ARRAY : ORU_MPACK_TYPE_MAP;
        *headerSize = (first & 1) ? 5 : 3; /* 32-bit or 16-bit count */
        return true;
    }
    return false;
}

/* Converts what msgpack-c unpacked; FALSE for a type this reader does not
 * take from msgpack_unpack_next. */
bool TagFromObject(const msgpack_object& object, OruMpackTag* tag)
{
    switch (object.type)
    {
    case MSGPACK_OBJECT_NIL:
        tag->type = ORU_MPACK_TYPE_NIL;
        return true;
    case MSGPACK_OBJECT_BOOLEAN:
        tag->type = ORU_MPACK_TYPE_BOOL;
        tag->boolean = object.via.boolean;
        return true;
    case MSGPACK_OBJECT_POSITIVE_INTEGER:
        tag->type = ORU_MPACK_TYPE_UINT;
        tag->u = object.via.u64;
        return true;
    case MSGPACK_OBJECT_NEGATIVE_INTEGER:
        tag->type = ORU_MPACK_TYPE_INT;
        tag->i = object.via.i64;
        return true;
    case MSGPACK_OBJECT_FLOAT32:
        tag->type = ORU_MPACK_TYPE_FLOAT;
        tag->real = object.via.f64;
        return true;
    case MSGPACK_OBJECT_FLOAT64:
        tag->type = ORU_MPACK_TYPE_DOUBLE;
        tag->real = object.via.f64;
        return true;
    case MSGPACK_OBJECT_STR:
        tag->type = ORU_MPACK_TYPE_STR;
        tag->length = object.via.str.size;
        tag->data = reinterpret_cast<const uint8_t*>(object.via.str.ptr);
        return true;
    case MSGPACK_OBJECT_BIN:
        tag->type = ORU_MPACK_TYPE_BIN;
        tag->length = object.via.bin.size;
        tag->data = reinterpret_cast<const uint8_t*>(object.via.bin.ptr);
        return true;
    case MSGPACK_OBJECT_EXT:
        tag->type = ORU_MPACK_TYPE_EXT;
        tag->extType = object.via.ext.type;
        tag->length = object.via.ext.size;
        tag->data = reinterpret_cast<const uint8_t*>(object.via.ext.ptr);
        return true;
    default:
        return false;
    }
}

/* The element at the reader's position and the position after it. Sets
 * the reader's error (and gives a nil tag) when the bytes end early or are
 * not MessagePack. */
bool ParseTag(OruMpackReader* reader, OruMpackTag* tag, size_t* next)
{
    *tag = NilTag();
    if (reader->error != ORU_MPACK_OK)
        return false;
    if (reader->position >= reader->size)
    {
        OruMpackReader_FlagError(reader, ORU_MPACK_ERROR_INVALID);
        return false;
    }

    const uint8_t* bytes = reader->data + reader->position;
    const size_t left = reader->size - reader->position;
    size_t headerSize = 0;
    OruMpackTag header = {};
    if (ParseContainerHeader(bytes, &header, &headerSize))
    {
        if (left < headerSize)
        {
            OruMpackReader_FlagError(reader, ORU_MPACK_ERROR_INVALID);
            return false;
        }
        if (headerSize > 1)
            header.length = ReadBigEndian(bytes + 1, headerSize - 1);
        *tag = header;
        *next = reader->position + headerSize;
        return true;
    }

    msgpack_unpacked unpacked;
    msgpack_unpacked_init(&unpacked);
    size_t offset = reader->position;
    const msgpack_unpack_return result = msgpack_unpack_next(
        &unpacked, reinterpret_cast<const char*>(reader->data), reader->size, &offset);
    bool ok = false;
    if (result == MSGPACK_UNPACK_SUCCESS || result == MSGPACK_UNPACK_EXTRA_BYTES)
        ok = TagFromObject(unpacked.data, tag) && offset > reader->position;
    msgpack_unpacked_destroy(&unpacked);

    if (!ok)
    {
        *tag = NilTag();
        OruMpackReader_FlagError(reader, result == MSGPACK_UNPACK_NOMEM_ERROR
                                             ? ORU_MPACK_ERROR_MEMORY
                                             : ORU_MPACK_ERROR_INVALID);
        return false;
    }
    *next = offset;
    return true;
}

uint64_t ExpectUnsigned(OruMpackReader* reader, uint64_t maximum)
{
    const OruMpackTag tag = OruMpackReader_ReadTag(reader);
    if (reader->error != ORU_MPACK_OK)
        return 0;
    if (tag.type == ORU_MPACK_TYPE_UINT && tag.u <= maximum)
        return tag.u;
    OruMpackReader_FlagError(reader, ORU_MPACK_ERROR_TYPE);
    return 0;
}

int64_t ExpectSigned(OruMpackReader* reader, int64_t minimum, int64_t maximum)
{
    const OruMpackTag tag = OruMpackReader_ReadTag(reader);
    if (reader->error != ORU_MPACK_OK)
        return 0;
    if (tag.type == ORU_MPACK_TYPE_UINT && tag.u <= static_cast<uint64_t>(maximum))
        return static_cast<int64_t>(tag.u);
    if (tag.type == ORU_MPACK_TYPE_INT && tag.i >= minimum)
        return tag.i; /* INT holds negative values only, so below any maximum here */
    OruMpackReader_FlagError(reader, ORU_MPACK_ERROR_TYPE);
    return 0;
}

double ExpectReal(OruMpackReader* reader)
{
    const OruMpackTag tag = OruMpackReader_ReadTag(reader);
    if (reader->error != ORU_MPACK_OK)
        return 0;
    switch (tag.type)
    {
    case ORU_MPACK_TYPE_UINT:
        return static_cast<double>(tag.u);
    case ORU_MPACK_TYPE_INT:
        return static_cast<double>(tag.i);
    case ORU_MPACK_TYPE_FLOAT:
    case ORU_MPACK_TYPE_DOUBLE:
        return tag.real;
    default:
        OruMpackReader_FlagError(reader, ORU_MPACK_ERROR_TYPE);
        return 0;
    }
}

} // namespace

const char* OruMpack_ErrorName(int error)
{
    switch (error)
    {
    case ORU_MPACK_OK:
        return "mpack_ok";
    case ORU_MPACK_ERROR_IO:
        return "mpack_error_io";
    case ORU_MPACK_ERROR_INVALID:
        return "mpack_error_invalid";
    case ORU_MPACK_ERROR_TYPE:
        return "mpack_error_type";
    case ORU_MPACK_ERROR_TOO_BIG:
        return "mpack_error_too_big";
    case ORU_MPACK_ERROR_MEMORY:
        return "mpack_error_memory";
    case ORU_MPACK_ERROR_BUG:
        return "mpack_error_bug";
    case ORU_MPACK_ERROR_DATA:
        return "mpack_error_data";
    default:
        return "mpack_error_unknown";
    }
}

/* ---- Writer ---- */

void OruMpackWriter_Init(OruMpackWriter* writer, char* buffer, size_t size)
{
    *writer = {};
    writer->buffer = buffer;
    writer->size = buffer ? size : 0;
}

void OruMpackWriter_SetFlush(OruMpackWriter* writer, OruMpackWriterFlush flush)
{
    writer->flush = flush;
}

void OruMpackWriter_SetErrorHandler(OruMpackWriter* writer, OruMpackWriterErrorFn errorFn)
{
    writer->errorFn = errorFn;
}

void OruMpackWriter_SetContext(OruMpackWriter* writer, void* context) { writer->context = context; }

void OruMpackWriter_FlagError(OruMpackWriter* writer, int error) { SetFirstError(writer, error); }

int OruMpackWriter_Error(const OruMpackWriter* writer) { return writer->error; }

int OruMpackWriter_Destroy(OruMpackWriter* writer)
{
    if (writer->error == ORU_MPACK_OK && writer->flush)
        writer->flush(writer, writer->buffer, writer->used);
    return writer->error;
}

void OruMpackWriter_WriteNil(OruMpackWriter* writer)
{
    msgpack_packer packer;
    if (MakePacker(writer, &packer))
        msgpack_pack_nil(&packer);
}

void OruMpackWriter_WriteBool(OruMpackWriter* writer, bool value)
{
    msgpack_packer packer;
    if (!MakePacker(writer, &packer))
        return;
    if (value)
        msgpack_pack_true(&packer);
    else
        msgpack_pack_false(&packer);
}

void OruMpackWriter_WriteUInt(OruMpackWriter* writer, uint64_t value)
{
    msgpack_packer packer;
    if (MakePacker(writer, &packer))
        msgpack_pack_uint64(&packer, value);
}

void OruMpackWriter_WriteInt(OruMpackWriter* writer, int64_t value)
{
    msgpack_packer packer;
    if (MakePacker(writer, &packer))
        msgpack_pack_int64(&packer, value);
}

void OruMpackWriter_WriteFloat(OruMpackWriter* writer, float value)
{
    msgpack_packer packer;
    if (MakePacker(writer, &packer))
        msgpack_pack_float(&packer, value);
}

void OruMpackWriter_WriteDouble(OruMpackWriter* writer, double value)
{
    msgpack_packer packer;
    if (MakePacker(writer, &packer))
        msgpack_pack_double(&packer, value);
}

void OruMpackWriter_WriteStr(OruMpackWriter* writer, const char* data, size_t length)
{
    msgpack_packer packer;
    if (!MakePacker(writer, &packer))
        return;
    if (length > std::numeric_limits<uint32_t>::max())
    {
        OruMpackWriter_FlagError(writer, ORU_MPACK_ERROR_TOO_BIG);
        return;
    }
    if (msgpack_pack_str(&packer, length) == 0 && length)
        msgpack_pack_str_body(&packer, data, length);
}

void OruMpackWriter_WriteBin(OruMpackWriter* writer, const void* data, size_t length)
{
    msgpack_packer packer;
    if (!MakePacker(writer, &packer))
        return;
    if (length > std::numeric_limits<uint32_t>::max())
    {
        OruMpackWriter_FlagError(writer, ORU_MPACK_ERROR_TOO_BIG);
        return;
    }
    if (msgpack_pack_bin(&packer, length) == 0 && length)
        msgpack_pack_bin_body(&packer, data, length);
}

void OruMpackWriter_StartArray(OruMpackWriter* writer, uint32_t count)
{
    msgpack_packer packer;
    if (MakePacker(writer, &packer))
        msgpack_pack_array(&packer, count);
}

/* ---- Reader ---- */

void OruMpackReader_Init(OruMpackReader* reader, const uint8_t* data, size_t size)
{
    *reader = {};
    reader->data = data;
    reader->size = data ? size : 0;
}

void OruMpackReader_SetErrorHandler(OruMpackReader* reader, OruMpackReaderErrorFn errorFn)
{
    reader->errorFn = errorFn;
}

void OruMpackReader_SetContext(OruMpackReader* reader, void* context) { reader->context = context; }

void OruMpackReader_FlagError(OruMpackReader* reader, int error) { SetFirstError(reader, error); }

int OruMpackReader_Error(const OruMpackReader* reader) { return reader->error; }

int OruMpackReader_Destroy(OruMpackReader* reader) { return reader->error; }

OruMpackTag OruMpackReader_ReadTag(OruMpackReader* reader)
{
    OruMpackTag tag;
    size_t next = 0;
    if (ParseTag(reader, &tag, &next))
        reader->position = next;
    return tag;
}

OruMpackTag OruMpackReader_PeekTag(OruMpackReader* reader)
{
    OruMpackTag tag;
    size_t next = 0;
    (void)ParseTag(reader, &tag, &next); /* the tag is nil after a failure */
    return tag;
}

void OruMpackReader_Discard(OruMpackReader* reader)
{
    /* Every element consumes at least one byte, so this ends by the end of
     * the data whatever counts the headers announce. */
    uint64_t pending = 1;
    while (pending > 0 && reader->error == ORU_MPACK_OK)
    {
        const OruMpackTag tag = OruMpackReader_ReadTag(reader);
        pending--;
        if (tag.type == ORU_MPACK_TYPE_ARRAY)
            pending += tag.length;
        else if (tag.type == ORU_MPACK_TYPE_MAP)
            pending += 2 * static_cast<uint64_t>(tag.length);
    }
}

uint8_t OruMpackReader_ExpectU8(OruMpackReader* reader)
{
    return static_cast<uint8_t>(ExpectUnsigned(reader, std::numeric_limits<uint8_t>::max()));
}

uint16_t OruMpackReader_ExpectU16(OruMpackReader* reader)
{
    return static_cast<uint16_t>(ExpectUnsigned(reader, std::numeric_limits<uint16_t>::max()));
}

uint32_t OruMpackReader_ExpectU32(OruMpackReader* reader)
{
    return static_cast<uint32_t>(ExpectUnsigned(reader, std::numeric_limits<uint32_t>::max()));
}

uint64_t OruMpackReader_ExpectU64(OruMpackReader* reader)
{
    return ExpectUnsigned(reader, std::numeric_limits<uint64_t>::max());
}

int8_t OruMpackReader_ExpectI8(OruMpackReader* reader)
{
    return static_cast<int8_t>(ExpectSigned(reader, std::numeric_limits<int8_t>::min(),
                                            std::numeric_limits<int8_t>::max()));
}

int16_t OruMpackReader_ExpectI16(OruMpackReader* reader)
{
    return static_cast<int16_t>(ExpectSigned(reader, std::numeric_limits<int16_t>::min(),
                                             std::numeric_limits<int16_t>::max()));
}

int32_t OruMpackReader_ExpectI32(OruMpackReader* reader)
{
    return static_cast<int32_t>(ExpectSigned(reader, std::numeric_limits<int32_t>::min(),
                                             std::numeric_limits<int32_t>::max()));
}

int64_t OruMpackReader_ExpectI64(OruMpackReader* reader)
{
    return ExpectSigned(reader, std::numeric_limits<int64_t>::min(),
                        std::numeric_limits<int64_t>::max());
}

bool OruMpackReader_ExpectBool(OruMpackReader* reader)
{
    const OruMpackTag tag = OruMpackReader_ReadTag(reader);
    if (reader->error != ORU_MPACK_OK)
        return false;
    if (tag.type == ORU_MPACK_TYPE_BOOL)
        return tag.boolean;
    OruMpackReader_FlagError(reader, ORU_MPACK_ERROR_TYPE);
    return false;
}

float OruMpackReader_ExpectFloat(OruMpackReader* reader)
{
    return static_cast<float>(ExpectReal(reader));
}

double OruMpackReader_ExpectDouble(OruMpackReader* reader) { return ExpectReal(reader); }

void OruMpackReader_ExpectNil(OruMpackReader* reader)
{
    const OruMpackTag tag = OruMpackReader_ReadTag(reader);
    if (reader->error == ORU_MPACK_OK && tag.type != ORU_MPACK_TYPE_NIL)
        OruMpackReader_FlagError(reader, ORU_MPACK_ERROR_TYPE);
}

uint32_t OruMpackReader_ExpectArray(OruMpackReader* reader)
{
    const OruMpackTag tag = OruMpackReader_ReadTag(reader);
    if (reader->error != ORU_MPACK_OK)
        return 0;
    if (tag.type == ORU_MPACK_TYPE_ARRAY)
        return tag.length;
    OruMpackReader_FlagError(reader, ORU_MPACK_ERROR_TYPE);
    return 0;
}

void OruMpackReader_ExpectArrayMatch(OruMpackReader* reader, uint32_t count)
{
    const OruMpackTag tag = OruMpackReader_ReadTag(reader);
    if (reader->error != ORU_MPACK_OK)
        return;
    if (tag.type != ORU_MPACK_TYPE_ARRAY || tag.length != count)
        OruMpackReader_FlagError(reader, ORU_MPACK_ERROR_TYPE);
}

size_t OruMpackReader_ExpectBinBuf(OruMpackReader* reader, void* buffer, size_t size)
{
    const OruMpackTag tag = OruMpackReader_ReadTag(reader);
    if (reader->error != ORU_MPACK_OK)
        return 0;
    if (tag.type != ORU_MPACK_TYPE_BIN)
    {
        OruMpackReader_FlagError(reader, ORU_MPACK_ERROR_TYPE);
        return 0;
    }
    if (tag.length > size)
    {
        OruMpackReader_FlagError(reader, ORU_MPACK_ERROR_TOO_BIG);
        return 0;
    }
    if (buffer && tag.length)
        memcpy(buffer, tag.data, tag.length);
    return tag.length;
}
