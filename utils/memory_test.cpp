/*
 * Tests of the byte-buffer helpers: alignment, value checks across the
 * 256-byte chunk boundaries, and marker search.
 */
#include "utils/memory.h"

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

// AlignSize rounds up to any alignment and reports overflow as 0.
TEST(OruMemoryTest, AlignSizeTable)
{
    struct Case
    {
        size_t size;
        size_t alignment;
        size_t expected;
    };
    const size_t max = std::numeric_limits<size_t>::max();
    const std::vector<Case> cases = {
        {13, 8, 16}, {16, 8, 16},     {0, 8, 0},     {1, 1, 1},          {10, 3, 12},
        {5, 0, 5},   {max - 3, 8, 0}, {max, 1, max}, {4097, 4096, 8192},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OruMemory_AlignSize(c.size, c.alignment), c.expected)
            << c.size << " aligned to " << c.alignment;
}

// SetValue fills exactly the given length and nothing after it.
TEST(OruMemoryTest, SetValueStopsAtLength)
{
    std::vector<uint8_t> buffer(300, 0x11);
    OruMemory_SetValue(buffer.data(), 0xAB, 299);
    for (size_t i = 0; i < 299; i++)
        ASSERT_EQ(buffer[i], 0xAB) << "byte " << i;
    EXPECT_EQ(buffer[299], 0x11);
}

// EqualsValue and IsZero find a differing byte in any chunk, first, middle or
// last, including a partial last chunk.
TEST(OruMemoryTest, ValueChecksAcrossChunkBoundaries)
{
    struct Case
    {
        size_t length;
        long differing; // index of the one differing byte, -1 for none
    };
    const std::vector<Case> cases = {
        {0, -1},   {1, -1},    {1, 0},      {255, 254}, {256, -1},  {256, 255},
        {257, -1}, {257, 256}, {300, 299},  {300, 0},   {511, 300}, {512, 511},
        {513, -1}, {513, 512}, {1000, 767}, {1000, -1},
    };
    for (const uint8_t value : {uint8_t{0x00}, uint8_t{0x5A}, uint8_t{0xFF}})
    {
        for (const Case& c : cases)
        {
            std::vector<uint8_t> buffer(c.length + 1, value);
            if (c.differing >= 0)
                buffer[static_cast<size_t>(c.differing)] = static_cast<uint8_t>(value ^ 1);
            /* The byte past length differs too and must not be looked at. */
            buffer[c.length] = static_cast<uint8_t>(value ^ 0x80);

            const BOOL expected = c.differing < 0 ? TRUE : FALSE;
            EXPECT_EQ(OruMemory_EqualsValue(buffer.data(), value, c.length), expected)
                << "value " << int(value) << " length " << c.length << " differing " << c.differing;
            if (value == 0)
            {
                EXPECT_EQ(OruMemory_IsZero(buffer.data(), c.length), expected)
                    << "length " << c.length << " differing " << c.differing;
            }
        }
    }
}

// A NULL buffer is equal only when there is nothing to compare.
TEST(OruMemoryTest, ValueChecksOfNullBuffer)
{
    EXPECT_TRUE(OruMemory_IsZero(nullptr, 0));
    EXPECT_FALSE(OruMemory_IsZero(nullptr, 1));
    EXPECT_FALSE(OruMemory_EqualsValue(nullptr, 7, 300));
}

// FindMarker finds the first occurrence anywhere, including at the very end,
// and refuses empty, oversized and NULL arguments.
TEST(OruMemoryTest, FindMarkerTable)
{
    struct Case
    {
        const char* name;
        const char* buffer; // NULL for a NULL buffer
        int32_t length;     // kTextLength: strlen(buffer)
        const char* marker; // NULL for a NULL marker
        int32_t markerLength;
        int32_t expected;
    };
    constexpr int32_t kTextLength = std::numeric_limits<int32_t>::min();
    const std::vector<Case> cases = {
        {"at start", "--END--data", kTextLength, "--END--", 7, 0},
        {"in middle", "abc\r\n\r\ndef", kTextLength, "\r\n\r\n", 4, 3},
        {"at very end", "payload--END--", kTextLength, "--END--", 7, 7},
        {"first of two", "xyABxyAB", kTextLength, "AB", 2, 2},
        {"overlapping repeats", "aaab", kTextLength, "aab", 3, 1},
        {"whole buffer", "marker", kTextLength, "marker", 6, 0},
        {"cut off at end", "payload--EN", kTextLength, "--END--", 7, -1},
        {"absent", "abcdef", kTextLength, "xyz", 3, -1},
        {"buffer shorter than marker", "--E", kTextLength, "--END--", 7, -1},
        {"empty marker", "abc", kTextLength, "", 0, -1},
        {"negative marker length", "abc", kTextLength, "a", -1, -1},
        {"zero length", "abc", 0, "a", 1, -1},
        {"negative length", "abc", -5, "a", 1, -1},
        {"length bounds search", "abcdef", 3, "de", 2, -1},
        {"NULL buffer", nullptr, 4, "a", 1, -1},
        {"NULL marker", "abc", kTextLength, nullptr, 1, -1},
    };
    for (const Case& c : cases)
    {
        const int32_t length =
            c.length != kTextLength ? c.length : static_cast<int32_t>(strlen(c.buffer));
        EXPECT_EQ(OruMemory_FindMarker(c.buffer, length, c.marker, c.markerLength), c.expected)
            << c.name;
    }
}

// FindMarker compares bytes, not texts: NULs inside the buffer and marker count.
TEST(OruMemoryTest, FindMarkerMatchesBinaryBytes)
{
    const uint8_t buffer[] = {0x00, 0x01, 0x00, 0x00, 0xFF, 0x00, 0x02};
    const uint8_t marker[] = {0x00, 0xFF, 0x00};
    EXPECT_EQ(OruMemory_FindMarker(buffer, sizeof(buffer), marker, sizeof(marker)), 3);
}

} // namespace
