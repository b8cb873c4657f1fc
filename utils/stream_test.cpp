/*
 * Tests of the byte stream: construction, growth, bounds checks, integer
 * accessors, formatted writes and search.
 */
#include "utils/stream.h"

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

// A new stream counts its whole memory as readable and starts at position 0.
TEST(Stream, NewOwnsFreshMemoryWithLengthEqualToCapacity)
{
    OruStreamPtr s(OruStream_New(nullptr, 64, FALSE));
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->owner);
    EXPECT_EQ(OruStream_GetPosition(s.get()), 0u);
    EXPECT_EQ(OruStream_GetLength(s.get()), 64u);
    EXPECT_EQ(OruStream_GetCapacity(s.get()), 64u);
}

// Growth asks for capacity + n and doubles until it fits, in these cases.
TEST(Stream, CheckSafeWriteGrowthTable)
{
    struct Case
    {
        size_t capacity, position, n;
        BOOL expected;
        size_t capacityAfter;
    };
    const std::vector<Case> cases = {
        {100, 90, 10, TRUE, 100}, // fits exactly
        {100, 90, 20, TRUE, 200}, // 120 asked for, doubled once
        {100, 0, 250, TRUE, 400}, // 350 asked for, doubled twice
        {1, 1, 1, TRUE, 2},       // full one-byte stream
        {16, 16, 0, TRUE, 16},    // zero bytes always fit at the end
        {100, 100, 1, TRUE, 200}, // full stream
        {8, 4, 4000, TRUE, 4096}, // 4008 asked for, doubled nine times
    };
    for (const Case& c : cases)
    {
        OruStreamPtr s(OruStream_New(nullptr, c.capacity, FALSE));
        ASSERT_TRUE(s);
        OruStream_SetPosition(s.get(), c.position);
        EXPECT_EQ(OruStream_CheckSafeWrite(s.get(), c.n), c.expected)
            << c.capacity << "/" << c.position << "/" << c.n;
        EXPECT_EQ(OruStream_GetCapacity(s.get()), c.capacityAfter);
        EXPECT_EQ(OruStream_GetLength(s.get()), c.capacityAfter);
        EXPECT_EQ(OruStream_GetPosition(s.get()), c.position);
        EXPECT_GE(OruStream_GetRemainingCapacity(s.get()), c.n);
    }
}

// A stream over a zero-size caller buffer never grows.
TEST(Stream, ZeroCapacityNeverGrows)
{
    uint8_t dummy = 0;
    OruStreamPtr s(OruStream_New(&dummy, 0, FALSE));
    ASSERT_TRUE(s);
    EXPECT_FALSE(OruStream_EnsureCapacity(s.get(), 1));
    EXPECT_FALSE(OruStream_CheckSafeWrite(s.get(), 1));
    EXPECT_TRUE(OruStream_CheckSafeWrite(s.get(), 0));
    EXPECT_EQ(OruStream_Format(s.get(), "x"), -1);
    EXPECT_EQ(OruStream_GetCapacity(s.get()), 0u);
}

// Growing over a caller's buffer copies it, leaves the original untouched,
// takes ownership of the copy and zero-fills the new tail.
TEST(Stream, GrowthOverForeignBufferCopiesAndZeroFills)
{
    uint8_t foreign[4] = {1, 2, 3, 4};
    OruStreamPtr s(OruStream_New(foreign, sizeof(foreign), FALSE));
    ASSERT_TRUE(s);
    OruStream_SetPosition(s.get(), 4);
    ASSERT_TRUE(OruStream_CheckSafeWrite(s.get(), 2));
    OruStream_WriteU8(s.get(), 9);

    EXPECT_TRUE(s->owner);
    EXPECT_NE(s->buffer, foreign);
    EXPECT_EQ(OruStream_GetCapacity(s.get()), 8u);
    const uint8_t expected[8] = {1, 2, 3, 4, 9, 0, 0, 0};
    EXPECT_EQ(0, memcmp(s->buffer, expected, sizeof(expected)));
    const uint8_t original[4] = {1, 2, 3, 4};
    EXPECT_EQ(0, memcmp(foreign, original, sizeof(original)));
}

// A growth whose size cannot be represented fails and leaves the stream as it was.
TEST(Stream, GrowthOverflowFailsWithoutChange)
{
    OruStreamPtr s(OruStream_New(nullptr, 16, FALSE));
    ASSERT_TRUE(s);
    uint8_t* buffer = s->buffer;
    OruStream_SetPosition(s.get(), 8);
    EXPECT_FALSE(OruStream_CheckSafeWrite(s.get(), std::numeric_limits<size_t>::max() - 4));
    EXPECT_FALSE(OruStream_EnsureCapacity(s.get(), std::numeric_limits<size_t>::max()));
    EXPECT_EQ(s->buffer, buffer);
    EXPECT_EQ(OruStream_GetCapacity(s.get()), 16u);
    EXPECT_EQ(OruStream_GetLength(s.get()), 16u);
    EXPECT_EQ(OruStream_GetPosition(s.get()), 8u);
}

// CheckSafeRead bounds reads by the length, not the capacity, in these cases.
TEST(Stream, CheckSafeReadTable)
{
    struct Case
    {
        size_t length, position, n;
        BOOL expected;
    };
    const std::vector<Case> cases = {
        {10, 0, 10, TRUE}, {10, 0, 11, FALSE}, {10, 10, 0, TRUE},
        {10, 9, 1, TRUE},  {10, 9, 2, FALSE},  {10, 12, 0, FALSE}, // position past the length
        {0, 0, 0, TRUE},   {0, 0, 1, FALSE},   {10, 5, std::numeric_limits<size_t>::max(), FALSE},
    };
    for (const Case& c : cases)
    {
        OruStreamPtr s(OruStream_New(nullptr, 16, FALSE));
        ASSERT_TRUE(s);
        OruStream_SetLength(s.get(), c.length);
        OruStream_SetPosition(s.get(), c.position);
        EXPECT_EQ(OruStream_CheckSafeRead(s.get(), c.n), c.expected)
            << c.length << "/" << c.position << "/" << c.n;
    }
}

// Integers are little-endian (or big-endian where asked) at any alignment.
TEST(Stream, IntegerAccessorsKnownBytes)
{
    OruStreamPtr s(OruStream_New(nullptr, 1, FALSE));
    ASSERT_TRUE(s);
    ASSERT_TRUE(OruStream_CheckSafeWrite(s.get(), 1 + 2 + 4 + 8 + 2 + 4 + 4 + 2));
    OruStream_WriteU8(s.get(), 0xA5);
    OruStream_WriteU16(s.get(), 0x1234);
    OruStream_WriteU32(s.get(), 0x89ABCDEF);
    OruStream_WriteU64(s.get(), 0x0102030405060708ull);
    OruStream_WriteU16BE(s.get(), 0x1234);
    OruStream_WriteU32BE(s.get(), 0x89ABCDEF);
    OruStream_WriteI32(s.get(), -2);
    OruStream_WriteI16(s.get(), -32768);
    OruStream_SealLength(s.get());
    OruStream_ResetPosition(s.get());

    const uint8_t expected[] = {0xA5, 0x34, 0x12, 0xEF, 0xCD, 0xAB, 0x89, 0x08, 0x07,
                                0x06, 0x05, 0x04, 0x03, 0x02, 0x01, 0x12, 0x34, 0x89,
                                0xAB, 0xCD, 0xEF, 0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x80};
    ASSERT_EQ(OruStream_GetLength(s.get()), sizeof(expected));
    EXPECT_EQ(0, memcmp(s->buffer, expected, sizeof(expected)));

    EXPECT_EQ(OruStream_ReadU8(s.get()), 0xA5);
    EXPECT_EQ(OruStream_PeekU16(s.get()), 0x1234);
    EXPECT_EQ(OruStream_ReadU16(s.get()), 0x1234);
    EXPECT_EQ(OruStream_ReadU32(s.get()), 0x89ABCDEFu);
    EXPECT_EQ(OruStream_ReadU64(s.get()), 0x0102030405060708ull);
    EXPECT_EQ(OruStream_ReadU16BE(s.get()), 0x1234);
    EXPECT_EQ(OruStream_ReadU32BE(s.get()), 0x89ABCDEFu);
    EXPECT_EQ(OruStream_ReadI32(s.get()), -2);
    EXPECT_EQ(OruStream_ReadI16(s.get()), -32768);
    EXPECT_EQ(OruStream_GetRemainingLength(s.get()), 0u);
}

// A formatted text longer than the free space grows the stream, formats a
// second time and leaves the position on the text's NUL.
TEST(Stream, FormatGrowsAndCountsWithoutNul)
{
    OruStreamPtr s(OruStream_New(nullptr, 4, FALSE));
    ASSERT_TRUE(s);
    const std::string text(37, 'q');
    EXPECT_EQ(OruStream_Format(s.get(), "%s-%d", text.c_str(), 42), 40);
    EXPECT_EQ(OruStream_GetPosition(s.get()), 40u);
    EXPECT_GE(OruStream_GetCapacity(s.get()), 41u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s->buffer)), text + "-42");
    EXPECT_EQ(*OruStream_Pointer(s.get()), 0);

    // A second write appends after the first.
    EXPECT_EQ(OruStream_Format(s.get(), "%c", '!'), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(s->buffer)), text + "-42!");
}

// A text that fits exactly with its NUL does not grow the stream.
TEST(Stream, FormatFitsWithoutGrowth)
{
    OruStreamPtr s(OruStream_New(nullptr, 4, FALSE));
    ASSERT_TRUE(s);
    EXPECT_EQ(OruStream_Format(s.get(), "abc"), 3);
    EXPECT_EQ(OruStream_GetCapacity(s.get()), 4u);
}

// Find reports the offset from the position in these cases and never moves it.
TEST(Stream, FindTable)
{
    const char data[] = "xxGET / HTTP/1.1\r\n\r\nbody";
    struct Case
    {
        size_t position;
        const char* pattern;
        BOOL expected;
        size_t offset;
    };
    const std::vector<Case> cases = {
        {0, "GET", TRUE, 2},
        {2, "GET", TRUE, 0}, // at the very position
        {0, "\r\n\r\n", TRUE, 16},
        {0, "body", TRUE, 20},  // at the very end
        {21, "body", FALSE, 0}, // fewer bytes than the pattern
        {0, "nope", FALSE, 0},  // no match
        {0, "GET / HTTP/1.1\r\n\r\nbodyx", FALSE, 0},
    };
    for (const Case& c : cases)
    {
        OruStreamPtr s(OruStream_New(reinterpret_cast<uint8_t*>(const_cast<char*>(data)),
                                     sizeof(data) - 1, FALSE));
        ASSERT_TRUE(s);
        OruStream_SetPosition(s.get(), c.position);
        size_t offset = 999;
        EXPECT_EQ(OruStream_Find(s.get(), reinterpret_cast<const uint8_t*>(c.pattern),
                                 strlen(c.pattern), &offset),
                  c.expected)
            << c.pattern;
        if (c.expected)
        {
            EXPECT_EQ(offset, c.offset) << c.pattern;
        }
        EXPECT_EQ(OruStream_GetPosition(s.get()), c.position);
    }
}

// Init and Uninit work on caller storage, and the NULL forms do nothing.
TEST(Stream, InitUninitAndNullForms)
{
    OruStream record{};
    ASSERT_EQ(OruStream_Init(&record, nullptr, 8, FALSE), &record);
    EXPECT_TRUE(record.owner);
    OruStream_Uninit(&record);
    EXPECT_EQ(record.buffer, nullptr);
    EXPECT_EQ(record.pointer, nullptr);
    EXPECT_EQ(record.capacity, 0u);
    EXPECT_FALSE(record.owner);

    EXPECT_EQ(OruStream_Init(nullptr, nullptr, 8, FALSE), nullptr);
    OruStream_Free(nullptr);
    OruStream_Uninit(nullptr);
}

// A stream told to own a caller's malloc'd buffer frees it (checked by ASan).
TEST(Stream, OwnedCallerBufferIsFreed)
{
    auto* memory = static_cast<uint8_t*>(malloc(16));
    ASSERT_TRUE(memory);
    OruStreamPtr s(OruStream_New(memory, 16, TRUE));
    ASSERT_TRUE(s);
    ASSERT_TRUE(OruStream_CheckSafeWrite(s.get(), 100));
    EXPECT_EQ(OruStream_GetCapacity(s.get()), 128u);
}

} // namespace
