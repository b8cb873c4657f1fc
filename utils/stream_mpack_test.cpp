/*
 * Tests of MessagePack over byte streams: how the writer grows a stream and
 * leaves its length, the smallest-capacity rule, the string and array
 * helpers of the parameter codec, and the logged errors.
 */
#include "utils/stream_mpack.h"

#include "utils/log_capture_test.h"
#include "utils/mpack_test_support.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace
{

using quor::test::Bytes;
using quor::test::FromHex;
using quor::test::Pack;
using quor::test::ToHex;

struct FreeText
{
    void operator()(char* text) const { free(text); }
};
using TextPtr = std::unique_ptr<char, FreeText>;

/* A reader over a stream made of hex; the stream lives as long as it. */
struct HexReader
{
    explicit HexReader(const std::string& hex) : bytes(FromHex(hex))
    {
        stream.reset(OruStream_New(bytes.data(), bytes.size(), FALSE));
        oru_stream_mpack_reader_init(&reader, stream.get());
    }
    Bytes bytes;
    OruStreamPtr stream;
    OruMpackReader reader;
};

/* 600 bytes packed into a stream over a foreign 512-byte buffer grow it
 * once, into 1024 owned bytes, and leave exactly the 600 bytes. */
TEST(StreamMpack, GrowsAForeignBufferOnceAndKeepsTheWrittenLength)
{
    uint8_t foreign[512];
    memset(foreign, 0xEE, sizeof(foreign));
    OruStreamPtr stream(OruStream_New(foreign, sizeof(foreign), FALSE));
    ASSERT_TRUE(stream);

    OruMpackWriter writer;
    oru_stream_mpack_writer_init(&writer, stream.get());
    for (int i = 0; i < 300; i++)
        OruMpackWriter_WriteUInt(&writer, 200); /* cc c8 */
    ASSERT_EQ(ORU_MPACK_OK, OruMpackWriter_Destroy(&writer));

    EXPECT_TRUE(stream->owner);
    EXPECT_NE(foreign, OruStream_Buffer(stream.get()));
    EXPECT_EQ(1024u, OruStream_GetCapacity(stream.get()));
    EXPECT_EQ(600u, OruStream_GetLength(stream.get()));
    EXPECT_EQ(600u, OruStream_GetPosition(stream.get()));
    for (size_t i = 0; i < 600; i += 2)
    {
        ASSERT_EQ(0xCC, OruStream_Buffer(stream.get())[i]) << i;
        ASSERT_EQ(0xC8, OruStream_Buffer(stream.get())[i + 1]) << i;
    }
}

/* An item larger than the whole buffer goes through the extra-data flush
 * and lands after the bytes already packed. */
TEST(StreamMpack, LargeItemsLandAfterTheBufferedBytes)
{
    const std::string text(1000, 'q');
    const Bytes bytes = Pack(
        [&text](OruMpackWriter* writer)
        {
            OruMpackWriter_WriteUInt(writer, 5);
            OruMpackWriter_WriteStr(writer, text.data(), text.size());
            OruMpackWriter_WriteUInt(writer, 6);
        });
    ASSERT_EQ(1u + 3 + 1000 + 1, bytes.size());
    EXPECT_EQ("05da03e8", ToHex(Bytes(bytes.begin(), bytes.begin() + 4)));
    EXPECT_EQ(std::string(bytes.begin() + 4, bytes.end() - 1), text);
    EXPECT_EQ(6, bytes.back());
}

/* A stream of less than 32 bytes leaves the writer in the bug error from
 * the start; the stream is never touched and the error is logged. */
TEST(StreamMpack, SmallStreamIsABugFromTheStart)
{
    OruLogCapture log;
    uint8_t foreign[31] = {};
    OruStreamPtr stream(OruStream_New(foreign, sizeof(foreign), FALSE));
    OruStream_SetPosition(stream.get(), 3);
    OruMpackWriter writer;
    oru_stream_mpack_writer_init(&writer, stream.get());
    OruMpackWriter_WriteUInt(&writer, 1);
    EXPECT_EQ(ORU_MPACK_ERROR_BUG, OruMpackWriter_Destroy(&writer));
    EXPECT_EQ(31u, OruStream_GetLength(stream.get()));
    EXPECT_EQ(3u, OruStream_GetPosition(stream.get()));
    EXPECT_EQ(0, foreign[0]);
    EXPECT_THAT(log.Texts(), ::testing::Contains("writer error: mpack_error_bug (7)"));
}

/* Nothing written leaves a zero length, not the stream's old one. */
TEST(StreamMpack, EmptyWriteLeavesZeroLength)
{
    OruStreamPtr stream(OruStream_New(nullptr, 64, TRUE));
    OruMpackWriter writer;
    oru_stream_mpack_writer_init(&writer, stream.get());
    EXPECT_EQ(ORU_MPACK_OK, OruMpackWriter_Destroy(&writer));
    EXPECT_EQ(0u, OruStream_GetLength(stream.get()));
}

/* Strings: NULL is nil, text is a str, bad UTF-8 is the invalid error with
 * nothing written, and the error is logged. */
TEST(StreamMpack, WriteString)
{
    struct Case
    {
        const char* text;
        const char* hex;
        int error;
    };
    const Case cases[] = {
        {nullptr, "c0", ORU_MPACK_OK},         {"", "a0", ORU_MPACK_OK},
        {"abc", "a3616263", ORU_MPACK_OK},     {"\xC3\xA9t\xC3\xA9", "a5c3a974c3a9", ORU_MPACK_OK},
        {"\xC3", "", ORU_MPACK_ERROR_INVALID}, {"ab\xED\xA0\x80", "", ORU_MPACK_ERROR_INVALID},
    };
    for (const Case& c : cases)
    {
        OruLogCapture log;
        int error = -1;
        const Bytes bytes =
            Pack([&c](OruMpackWriter* writer) { oru_mpack_write_string(writer, c.text); }, &error);
        EXPECT_EQ(c.error, error) << c.hex;
        if (c.error == ORU_MPACK_OK)
            EXPECT_EQ(c.hex, ToHex(bytes));
        else
            EXPECT_THAT(log.Texts(), ::testing::Contains("writer error: mpack_error_invalid (3)"));
    }
}

/* The allocating read: nil gives NULL without an error and the next
 * element follows; the maximum counts the NUL; NUL bytes, bad UTF-8 and
 * other types are type errors. */
TEST(StreamMpack, ReadStringAlloc)
{
    struct Case
    {
        const char* hex;
        size_t maximum;
        const char* text; /* NULL: no text */
        int error;
    };
    const Case cases[] = {
        {"c0", 4, nullptr, ORU_MPACK_OK},
        {"a0", 4, "", ORU_MPACK_OK},
        {"a3616263", 4, "abc", ORU_MPACK_OK},
        {"a461626364", 4, nullptr, ORU_MPACK_ERROR_TOO_BIG},
        {"a461626364", 0, "abcd", ORU_MPACK_OK},
        {"d903616263", 4, "abc", ORU_MPACK_OK},
        {"a3610062", 0, nullptr, ORU_MPACK_ERROR_TYPE},
        {"a2c328", 0, nullptr, ORU_MPACK_ERROR_TYPE},
        {"c403616263", 0, nullptr, ORU_MPACK_ERROR_TYPE},
        {"05", 0, nullptr, ORU_MPACK_ERROR_TYPE},
        {"a5616263", 0, nullptr, ORU_MPACK_ERROR_INVALID},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.hex);
        HexReader in(c.hex);
        TextPtr text(oru_mpack_read_string_alloc(&in.reader, c.maximum));
        EXPECT_EQ(c.error, OruMpackReader_Destroy(&in.reader));
        EXPECT_EQ(quor::test::Text(c.text), quor::test::Text(text.get()));
    }
}

/* The default maximum: 65534 bytes pass, 65535 are too big. */
TEST(StreamMpack, ReadStringAllocDefaultLimit)
{
    for (size_t length : {size_t(65534), size_t(65535)})
    {
        const std::string text(length, 'z');
        const Bytes bytes =
            Pack([&text](OruMpackWriter* writer) { oru_mpack_write_string(writer, text.c_str()); });
        Bytes copy = bytes;
        OruStreamPtr stream(OruStream_New(copy.data(), copy.size(), FALSE));
        OruMpackReader reader;
        oru_stream_mpack_reader_init(&reader, stream.get());
        TextPtr read(oru_mpack_read_string_alloc(&reader, 0));
        const int error = OruMpackReader_Destroy(&reader);
        if (length == 65534)
        {
            EXPECT_EQ(ORU_MPACK_OK, error);
            ASSERT_TRUE(read);
            EXPECT_EQ(text, read.get());
        }
        else
        {
            EXPECT_EQ(ORU_MPACK_ERROR_TOO_BIG, error);
            EXPECT_FALSE(read);
        }
    }
}

/* A nil read by the helpers is consumed like any element. */
TEST(StreamMpack, NilIsConsumed)
{
    HexReader in("c0c005");
    EXPECT_EQ(nullptr, oru_mpack_read_string_alloc(&in.reader, 0));
    char buffer[4] = {'k', 'k', 'k', 'k'};
    EXPECT_EQ(0u, oru_mpack_read_string(&in.reader, buffer, sizeof(buffer)));
    EXPECT_EQ('k', buffer[0]);
    EXPECT_EQ(5, OruMpackReader_ExpectU8(&in.reader));
    EXPECT_EQ(ORU_MPACK_OK, OruMpackReader_Destroy(&in.reader));
}

/* The read into a buffer adds no NUL, allows NUL bytes, and refuses longer
 * strs and bad UTF-8. */
TEST(StreamMpack, ReadStringIntoBuffer)
{
    struct Case
    {
        const char* hex;
        size_t length;
        const char* bytes;
        int error;
    };
    const Case cases[] = {
        {"a3616263", 3, "abc", ORU_MPACK_OK},     {"a4610062ff", 0, "", ORU_MPACK_ERROR_TYPE},
        {"a461006263", 4, "a\0bc", ORU_MPACK_OK}, {"a56162636465", 0, "", ORU_MPACK_ERROR_TOO_BIG},
        {"a2c328", 0, "", ORU_MPACK_ERROR_TYPE},  {"9103", 0, "", ORU_MPACK_ERROR_TYPE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.hex);
        HexReader in(c.hex);
        char buffer[5];
        memset(buffer, 'x', sizeof(buffer));
        const size_t length = oru_mpack_read_string(&in.reader, buffer, 4);
        EXPECT_EQ(c.error, OruMpackReader_Destroy(&in.reader));
        EXPECT_EQ(c.length, length);
        EXPECT_EQ(0, memcmp(buffer, c.bytes, c.length));
        EXPECT_EQ('x', buffer[c.length]);
    }
}

/* The array helper: a count of at least the minimum passes; a shorter array
 * reports its count with the type error; no array reports 0. */
TEST(StreamMpack, ReadArrayWithMinimum)
{
    struct Case
    {
        const char* hex;
        uint32_t minimum;
        BOOL ok;
        uint32_t count;
        int error;
    };
    const Case cases[] = {
        {"93010203", 3, TRUE, 3, ORU_MPACK_OK},        {"94", 3, TRUE, 4, ORU_MPACK_OK},
        {"920102", 3, FALSE, 2, ORU_MPACK_ERROR_TYPE}, {"dc0000", 0, TRUE, 0, ORU_MPACK_OK},
        {"8101", 0, FALSE, 0, ORU_MPACK_ERROR_TYPE},   {"05", 0, FALSE, 0, ORU_MPACK_ERROR_TYPE},
        {"", 0, FALSE, 0, ORU_MPACK_ERROR_INVALID},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.hex);
        HexReader in(c.hex);
        uint32_t count = 99;
        EXPECT_EQ(c.ok, oru_mpack_read_array(&in.reader, c.minimum, &count));
        EXPECT_EQ(c.count, count);
        EXPECT_EQ(c.error, OruMpackReader_Destroy(&in.reader));
    }
}

/* A reader over an empty stream fails its first read and logs it. */
TEST(StreamMpack, EmptyStreamLogsReaderError)
{
    OruLogCapture log;
    OruStreamPtr stream(OruStream_New(nullptr, 16, TRUE));
    OruStream_SetLength(stream.get(), 0);
    OruMpackReader reader;
    oru_stream_mpack_reader_init(&reader, stream.get());
    EXPECT_EQ(nullptr, oru_mpack_read_string_alloc(&reader, 0));
    EXPECT_EQ(ORU_MPACK_ERROR_INVALID, OruMpackReader_Destroy(&reader));
    EXPECT_THAT(log.Texts(), ::testing::Contains("reader error: mpack_error_invalid (3)"));
}

/* The reader stops at the stream's length, not at its capacity. */
TEST(StreamMpack, ReaderStopsAtTheLength)
{
    OruStreamPtr stream(OruStream_New(nullptr, 16, TRUE));
    memset(OruStream_Buffer(stream.get()), 0x05, 16);
    OruStream_SetLength(stream.get(), 1);
    OruMpackReader reader;
    oru_stream_mpack_reader_init(&reader, stream.get());
    EXPECT_EQ(5, OruMpackReader_ExpectU8(&reader));
    EXPECT_EQ(0, OruMpackReader_ExpectU8(&reader));
    EXPECT_EQ(ORU_MPACK_ERROR_INVALID, OruMpackReader_Destroy(&reader));
}

} // namespace
