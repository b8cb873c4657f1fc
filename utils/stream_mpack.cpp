/*
 * The MessagePack writer and reader bound to byte streams, and the string
 * and array helpers of the RPC parameter codec. The writer's buffer is the
 * stream's own memory, so its flush never copies the packed bytes: it only
 * records them as written and grows the stream. Runs on the caller's thread.
 */
#include "utils/stream_mpack.h"

#include "utils/log_macros.h"
#include "utils/utf8.h"

#include <cstdlib>
#include <cstring>

#define TAG "mpack"

namespace
{

/* Below this the writer cannot hold its largest header and number forms. */
constexpr size_t kMinimumCapacity = 32;

void LogWriterError(OruMpackWriter*, int error)
{
    ORU_WLOG_WARN(TAG, "writer error: %s (%d)", OruMpack_ErrorName(error), error);
}

void LogReaderError(OruMpackReader*, int error)
{
    ORU_WLOG_WARN(TAG, "reader error: %s (%d)", OruMpack_ErrorName(error), error);
}

/* The three calls a flush gets (utils/mpack.h): the buffer at teardown
 * (count = used), the full buffer while packing (used was reset to 0), or
 * extra bytes that did not fit after the buffered ones. */
void StreamFlush(OruMpackWriter* writer, const char* data, size_t count)
{
    auto* stream = static_cast<OruStream*>(writer->context);

    if (data == writer->buffer)
    {
        if (count == writer->used)
        {
            /* Teardown: the stream holds exactly the packed bytes. */
            OruStream_SetPosition(stream, count);
            OruStream_SetLength(stream, count);
            return;
        }
        /* A full buffer: its bytes already lie in the stream's memory, so
         * they only count as written before the stream grows. */
        writer->used = count;
        OruStream_SetPosition(stream, count);
        count = 0;
    }

    if (!OruStream_EnsureRemainingCapacity(stream, count + kMinimumCapacity))
    {
        OruMpackWriter_FlagError(writer, ORU_MPACK_ERROR_MEMORY);
        return;
    }
    writer->buffer = reinterpret_cast<char*>(OruStream_Buffer(stream));
    writer->size = OruStream_GetCapacity(stream);
    if (count)
    {
        memcpy(writer->buffer + writer->used, data, count);
        writer->used += count;
        OruStream_Seek(stream, count);
    }
}

} // namespace

void oru_stream_mpack_writer_init(OruMpackWriter* writer, OruStream* stream)
{
    if (!stream || OruStream_GetCapacity(stream) < kMinimumCapacity)
    {
        OruMpackWriter_Init(writer, nullptr, 0);
        OruMpackWriter_SetErrorHandler(writer, LogWriterError);
        OruMpackWriter_FlagError(writer, ORU_MPACK_ERROR_BUG);
        return;
    }
    OruStream_ResetPosition(stream);
    OruMpackWriter_Init(writer, reinterpret_cast<char*>(OruStream_Buffer(stream)),
                        OruStream_GetCapacity(stream));
    OruMpackWriter_SetContext(writer, stream);
    OruMpackWriter_SetFlush(writer, StreamFlush);
    OruMpackWriter_SetErrorHandler(writer, LogWriterError);
}

void oru_stream_mpack_reader_init(OruMpackReader* reader, OruStream* stream)
{
    if (stream)
        OruMpackReader_Init(reader, OruStream_Buffer(stream), OruStream_GetLength(stream));
    else
        OruMpackReader_Init(reader, nullptr, 0);
    OruMpackReader_SetContext(reader, stream);
    OruMpackReader_SetErrorHandler(reader, LogReaderError);
}

void oru_mpack_write_string(OruMpackWriter* writer, const char* text)
{
    if (!text)
    {
        OruMpackWriter_WriteNil(writer);
        return;
    }
    const size_t length = strlen(text);
    if (!OruUtf8_IsValid(text, length))
    {
        OruMpackWriter_FlagError(writer, ORU_MPACK_ERROR_INVALID);
        return;
    }
    OruMpackWriter_WriteStr(writer, text, length);
}

char* oru_mpack_read_string_alloc(OruMpackReader* reader, size_t maximum)
{
    if (maximum == 0)
        maximum = ORU_MPACK_STRING_ALLOC_MAX;
    const OruMpackTag tag = OruMpackReader_ReadTag(reader);
    if (OruMpackReader_Error(reader) != ORU_MPACK_OK || tag.type == ORU_MPACK_TYPE_NIL)
        return nullptr;
    if (tag.type != ORU_MPACK_TYPE_STR)
    {
        OruMpackReader_FlagError(reader, ORU_MPACK_ERROR_TYPE);
        return nullptr;
    }
    if (tag.length >= maximum)
    {
        OruMpackReader_FlagError(reader, ORU_MPACK_ERROR_TOO_BIG);
        return nullptr;
    }
    const char* bytes = reinterpret_cast<const char*>(tag.data);
    if (!OruUtf8_IsValid(bytes, tag.length) || (tag.length && memchr(bytes, 0, tag.length)))
    {
        OruMpackReader_FlagError(reader, ORU_MPACK_ERROR_TYPE);
        return nullptr;
    }
    auto* text = static_cast<char*>(malloc(static_cast<size_t>(tag.length) + 1));
    if (!text)
    {
        OruMpackReader_FlagError(reader, ORU_MPACK_ERROR_MEMORY);
        return nullptr;
    }
    if (tag.length)
        memcpy(text, bytes, tag.length);
    text[tag.length] = '\0';
    return text;
}

size_t oru_mpack_read_string(OruMpackReader* reader, char* buffer, size_t size)
{
    const OruMpackTag tag = OruMpackReader_ReadTag(reader);
    if (OruMpackReader_Error(reader) != ORU_MPACK_OK || tag.type == ORU_MPACK_TYPE_NIL)
        return 0;
    if (tag.type != ORU_MPACK_TYPE_STR)
    {
        OruMpackReader_FlagError(reader, ORU_MPACK_ERROR_TYPE);
        return 0;
    }
    if (tag.length > size)
    {
        OruMpackReader_FlagError(reader, ORU_MPACK_ERROR_TOO_BIG);
        return 0;
    }
    const char* bytes = reinterpret_cast<const char*>(tag.data);
    if (!OruUtf8_IsValid(bytes, tag.length))
    {
        OruMpackReader_FlagError(reader, ORU_MPACK_ERROR_TYPE);
        return 0;
    }
    if (tag.length)
        memcpy(buffer, bytes, tag.length);
    return tag.length;
}

BOOL oru_mpack_read_array(OruMpackReader* reader, uint32_t minimum, uint32_t* count)
{
    const OruMpackTag tag = OruMpackReader_ReadTag(reader);
    *count = 0;
    if (OruMpackReader_Error(reader) != ORU_MPACK_OK)
        return FALSE;
    if (tag.type != ORU_MPACK_TYPE_ARRAY)
    {
        OruMpackReader_FlagError(reader, ORU_MPACK_ERROR_TYPE);
        return FALSE;
    }
    *count = tag.length;
    if (tag.length < minimum)
    {
        OruMpackReader_FlagError(reader, ORU_MPACK_ERROR_TYPE);
        return FALSE;
    }
    return TRUE;
}
