/*
 * Fuzz target: MessagePack as the RPC layer receives it, read through the
 * stream reader (utils/stream_mpack.h) and written back through the stream
 * writer. Two walks over each input: one that skips element after element,
 * one that reads each element with the read that matches its type (the
 * string, array, bin and typed-integer reads) and writes what it read into
 * a small stream that must grow.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "utils/mpack.h"
#include "utils/stream.h"
#include "utils/stream_mpack.h"

namespace
{

void SkipAll(OruStream* stream)
{
    OruMpackReader reader;
    oru_stream_mpack_reader_init(&reader, stream);
    while (reader.error == ORU_MPACK_OK && reader.position < reader.size)
        OruMpackReader_Discard(&reader);
    (void)OruMpackReader_Destroy(&reader);
}

/* Reads one element with the matching read and writes it again. */
void Echo(OruMpackReader* reader, OruMpackWriter* writer, size_t round)
{
    const OruMpackTag tag = OruMpackReader_PeekTag(reader);
    switch (tag.type)
    {
    case ORU_MPACK_TYPE_STR:
        if (round % 2)
        {
            char* text = oru_mpack_read_string_alloc(reader, round % 3 ? 0 : 8);
            oru_mpack_write_string(writer, text);
            free(text);
        }
        else
        {
            char buffer[64];
            const size_t length = oru_mpack_read_string(reader, buffer, sizeof(buffer));
            OruMpackWriter_WriteStr(writer, buffer, length);
        }
        break;
    case ORU_MPACK_TYPE_ARRAY:
    {
        uint32_t count = 0;
        (void)oru_mpack_read_array(reader, static_cast<uint32_t>(round % 4), &count);
        OruMpackWriter_StartArray(writer, count);
        break;
    }
    case ORU_MPACK_TYPE_BIN:
    {
        uint8_t buffer[32];
        const size_t length = OruMpackReader_ExpectBinBuf(reader, buffer, sizeof(buffer));
        OruMpackWriter_WriteBin(writer, buffer, length);
        break;
    }
    case ORU_MPACK_TYPE_UINT:
        OruMpackWriter_WriteUInt(writer, round % 2 ? OruMpackReader_ExpectU16(reader)
                                                   : OruMpackReader_ExpectU64(reader));
        break;
    case ORU_MPACK_TYPE_INT:
        OruMpackWriter_WriteInt(writer, round % 2 ? OruMpackReader_ExpectI8(reader)
                                                  : OruMpackReader_ExpectI64(reader));
        break;
    case ORU_MPACK_TYPE_FLOAT:
    case ORU_MPACK_TYPE_DOUBLE:
        OruMpackWriter_WriteDouble(writer, OruMpackReader_ExpectDouble(reader));
        break;
    case ORU_MPACK_TYPE_BOOL:
        OruMpackWriter_WriteBool(writer, OruMpackReader_ExpectBool(reader));
        break;
    default:
        OruMpackReader_Discard(reader);
        OruMpackWriter_WriteNil(writer);
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    std::vector<uint8_t> bytes(data, data + size);
    OruStreamPtr in(OruStream_New(bytes.data(), bytes.size(), FALSE));
    OruStreamPtr out(OruStream_New(nullptr, 32, TRUE));
    if (!in || !out)
        return 0;

    SkipAll(in.get());

    OruMpackReader reader;
    OruMpackWriter writer;
    oru_stream_mpack_reader_init(&reader, in.get());
    oru_stream_mpack_writer_init(&writer, out.get());
    /* Every read consumes a byte or fails, so size + 1 rounds are enough. */
    for (size_t round = 0; round <= size && reader.error == ORU_MPACK_OK; round++)
    {
        if (reader.position == reader.size)
            break;
        Echo(&reader, &writer, round);
    }
    (void)OruMpackReader_Destroy(&reader);
    (void)OruMpackWriter_Destroy(&writer);
    return 0;
}
