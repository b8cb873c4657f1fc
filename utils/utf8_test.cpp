/*
 * Tests of the strict UTF-8 check: the boundaries of each sequence length,
 * and the ill-formed sequences every caller relies on it to refuse.
 */
#include "utils/utf8.h"

#include <string>

#include <gtest/gtest.h>

namespace
{

struct Case
{
    std::string bytes;
    bool valid;
    uint32_t first; /* code point of the first character when valid and not empty */
};

const Case kCases[] = {
    /* Well-formed: the ends of each length's range. */
    {"", true, 0},
    {"plain", true, 'p'},
    {std::string("\0", 1), true, 0},
    {std::string("a\0b", 3), true, 'a'},
    {"\x7F", true, 0x7F},
    {"\xC2\x80", true, 0x80},
    {"\xC3\xA9", true, 0xE9},
    {"\xDF\xBF", true, 0x7FF},
    {"\xE0\xA0\x80", true, 0x800},
    {"\xE2\x82\xAC", true, 0x20AC},
    {"\xED\x9F\xBF", true, 0xD7FF},
    {"\xEE\x80\x80", true, 0xE000},
    {"\xEF\xBF\xBF", true, 0xFFFF},
    {"\xF0\x90\x80\x80", true, 0x10000},
    {"\xF0\x9F\x98\x80", true, 0x1F600},
    {"\xF4\x8F\xBF\xBF", true, 0x10FFFF},
    {"\xC3\xA9t\xC3\xA9", true, 0xE9},
    /* Overlong forms. */
    {"\xC0\xAF", false, 0},
    {"\xC0\x80", false, 0},
    {"\xC1\xBF", false, 0},
    {"\xE0\x80\xAF", false, 0},
    {"\xE0\x9F\xBF", false, 0},
    {"\xF0\x80\x80\xAF", false, 0},
    {"\xF0\x8F\xBF\xBF", false, 0},
    /* Surrogates, alone and paired. */
    {"\xED\xA0\x80", false, 0},
    {"\xED\xBF\xBF", false, 0},
    {"\xED\xA0\xBD\xED\xB8\x80", false, 0},
    /* Past U+10FFFF, and the old five- and six-byte forms. */
    {"\xF4\x90\x80\x80", false, 0},
    {"\xF5\x80\x80\x80", false, 0},
    {"\xF8\x88\x80\x80\x80", false, 0},
    {"\xFC\x84\x80\x80\x80\x80", false, 0},
    {"\xFE", false, 0},
    {"\xFF", false, 0},
    /* Cut sequences, at the end and before another character. */
    {"\xC3", false, 0},
    {"\xE2\x82", false, 0},
    {"\xF0\x9F\x98", false, 0},
    {"a\xC3", false, 0},
    {"\xE2\x82"
     "a",
     false, 0},
    /* Stray and misplaced continuation bytes. */
    {"\x80", false, 0},
    {"\xBF", false, 0},
    {"a\x80", false, 0},
    {"\xC3\xA9\xA9", false, 0},
    {"\xE2\x28\xA1", false, 0},
    {"\xF0\x9F\x28\x80", false, 0},
};

} // namespace

// The whole-text check accepts exactly the well-formed texts of the table.
TEST(Utf8, ValidationTable)
{
    for (const Case& c : kCases)
    {
        EXPECT_EQ(OruUtf8_IsValid(c.bytes.data(), c.bytes.size()), c.valid ? TRUE : FALSE)
            << testing::PrintToString(c.bytes);
    }
}

// Decoding gives the first character's code point and length; a text whose
// first character is ill-formed gives 0 and leaves the code point alone.
TEST(Utf8, DecodesFirstCharacter)
{
    for (const Case& c : kCases)
    {
        const auto* bytes = reinterpret_cast<const uint8_t*>(c.bytes.data());
        uint32_t code = 0xFFFFFFFF;
        const int count = OruUtf8_Decode(bytes, c.bytes.size(), &code);
        if (c.bytes.empty() || !c.valid)
        {
            /* An invalid text may still start with a good character. */
            if (count == 0)
            {
                EXPECT_EQ(code, 0xFFFFFFFFu) << testing::PrintToString(c.bytes);
            }
            continue;
        }
        ASSERT_GT(count, 0) << testing::PrintToString(c.bytes);
        EXPECT_EQ(code, c.first) << testing::PrintToString(c.bytes);
        /* The length is the one of the first character's encoding. */
        EXPECT_EQ(count, c.first < 0x80 ? 1 : c.first < 0x800 ? 2 : c.first < 0x10000 ? 3 : 4);
    }
}

// A length shorter than the buffer cuts the sequence; NULL and empty input decode nothing.
TEST(Utf8, LengthBoundsTheRead)
{
    const char euro[] = "\xE2\x82\xAC";
    const auto* bytes = reinterpret_cast<const uint8_t*>(euro);
    EXPECT_EQ(OruUtf8_Decode(bytes, 2, nullptr), 0);
    EXPECT_EQ(OruUtf8_Decode(bytes, 3, nullptr), 3);
    EXPECT_EQ(OruUtf8_Decode(bytes, 0, nullptr), 0);
    EXPECT_EQ(OruUtf8_Decode(nullptr, 3, nullptr), 0);
    EXPECT_FALSE(OruUtf8_IsValid(euro, 2));
    EXPECT_TRUE(OruUtf8_IsValid(euro, 3));
    EXPECT_TRUE(OruUtf8_IsValid(nullptr, 0));
    EXPECT_FALSE(OruUtf8_IsValid(nullptr, 1));
}

/* Each byte that starts no well-formed sequence becomes U+FFFD; valid text
 * is kept as it is. */
TEST(Utf8, SanitizeReplacesBadBytes)
{
    const struct
    {
        std::string in;
        std::string out;
    } cases[] = {
        {"http://proxy:3128/", "http://proxy:3128/"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"a\xff"
         "b",
         "a\xef\xbf\xbd"
         "b"},
        {"\xc3\x28", "\xef\xbf\xbd("},
        {"\xe2\x82", "\xef\xbf\xbd\xef\xbf\xbd"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OruUtf8_Sanitize(c.in.data(), c.in.size()), c.out) << c.in;
    EXPECT_EQ(OruUtf8_Sanitize(nullptr, 3), "");
}
