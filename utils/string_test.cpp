/*
 * Unit tests of the text helpers in utils/string.h.
 */
#include "utils/string.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

/* Owns a text returned by the functions under test. */
struct StringFreeDeleter
{
    void operator()(void* p) const { free(p); }
};
using Text = std::unique_ptr<char, StringFreeDeleter>;

/* The same text in a heap block of exactly its size, so that ASan reports
 * any read past its NUL. */
Text HeapCopy(const std::string& text)
{
    auto* copy = static_cast<char*>(malloc(text.size() + 1));
    memcpy(copy, text.c_str(), text.size() + 1);
    return Text(copy);
}

} // namespace

// Strndup copies at most the given number of bytes and always terminates.
TEST(StringStrndup, CopiesAtMostMaximum)
{
    struct Case
    {
        const char* text;
        size_t maximum;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"hello", 3, "hel"}, {"hi", 10, "hi"}, {"abc", 0, ""}, {"", 5, ""}, {"abc", 3, "abc"}};
    for (const auto& c : cases)
    {
        Text copy(OruString_Strndup(c.text, c.maximum));
        ASSERT_NE(copy, nullptr) << c.text;
        EXPECT_STREQ(copy.get(), c.expected) << c.text << " / " << c.maximum;
    }
}

// Lead bytes map to sequence lengths at every range boundary.
TEST(StringUtf8, SequenceLengthOfLeadByte)
{
    struct Case
    {
        uint8_t lead;
        int expected;
    };
    const std::vector<Case> cases = {{0x00, 1}, {0x41, 1}, {0x7F, 1}, {0x80, 0}, {0xBF, 0},
                                     {0xC0, 0}, {0xC1, 0}, {0xC2, 2}, {0xDF, 2}, {0xE0, 3},
                                     {0xEF, 3}, {0xF0, 4}, {0xF4, 4}, {0xF5, 0}, {0xFF, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(OruString_GetUtf8SeqLen(c.lead), c.expected) << std::hex << int(c.lead);
}

// Stepping through a mixed text copies each sequence and advances past it.
TEST(StringUtf8, StepsThroughSequences)
{
    const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    const std::vector<std::string> expected = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
    const char* cursor = text.c_str();
    for (const auto& sequence : expected)
    {
        char buffer[5] = {};
        const size_t remaining = text.size() - static_cast<size_t>(cursor - text.c_str());
        ASSERT_EQ(OruString_GetUtf8Sequence(&cursor, remaining, buffer, sizeof(buffer)),
                  static_cast<int>(sequence.size()));
        EXPECT_EQ(std::string(buffer), sequence);
    }
    EXPECT_EQ(cursor, text.c_str() + text.size());
}

// Short input, NUL, invalid lead bytes and missing or small buffers leave the cursor alone.
TEST(StringUtf8, CursorStaysUnlessSequenceIsCopied)
{
    struct Case
    {
        std::string bytes;
        size_t remaining;
        size_t bufferSize; /* 0: no buffer */
        int expected;
    };
    const std::vector<Case> cases = {
        {"\xE2\x82", 2, 8, -1},          /* truncated three-byte sequence */
        {"a", 0, 8, -1},                 /* nothing left to read */
        {std::string(1, '\0'), 1, 8, 0}, /* the end of the text */
        {"\x80", 1, 8, 0},               /* continuation byte as lead */
        {"\xF8", 1, 8, 0},               /* lead byte out of range */
        {"\xE2\x82\xAC", 3, 0, 3},       /* no buffer: length only */
        {"\xE2\x82\xAC", 3, 2, 3},       /* buffer too small */
    };
    for (const auto& c : cases)
    {
        const char* start = c.bytes.data();
        const char* cursor = start;
        char buffer[8] = {};
        EXPECT_EQ(OruString_GetUtf8Sequence(&cursor, c.remaining, c.bufferSize ? buffer : nullptr,
                                            c.bufferSize),
                  c.expected)
            << c.remaining << "/" << c.bufferSize;
        EXPECT_EQ(cursor, start);
    }
}

// A NULL cursor, or a cursor pointing at NULL, is refused.
TEST(StringUtf8, NullCursorIsRefused)
{
    char buffer[8];
    const char* cursor = nullptr;
    EXPECT_EQ(OruString_GetUtf8Sequence(nullptr, 4, buffer, sizeof(buffer)), -1);
    EXPECT_EQ(OruString_GetUtf8Sequence(&cursor, 4, buffer, sizeof(buffer)), -1);
}

// Hex digits of either case convert; non-hex characters and the missing tail count as 0.
TEST(StringHex, HexToBinConverts)
{
    struct Case
    {
        const char* hex;
        std::vector<uint8_t> expected;
    };
    const std::vector<Case> cases = {
        {"zz", {0x00}}, {"Ab", {0xAB}},        {"00ff7F10", {0x00, 0xFF, 0x7F, 0x10}},
        {"g1", {0x01}}, {"abc", {0xAB, 0xC0}}, {"", {0x00, 0x00}},
    };
    for (const auto& c : cases)
    {
        Text hex = HeapCopy(c.hex);
        std::vector<uint8_t> out(c.expected.size(), 0xEE);
        EXPECT_EQ(OruString_HexToBin(hex.get(), out.data(), static_cast<int>(out.size())),
                  out.data());
        EXPECT_EQ(out, c.expected) << c.hex;
    }
}

// Without a buffer HexToBin allocates n bytes.
TEST(StringHex, HexToBinAllocates)
{
    std::unique_ptr<uint8_t, StringFreeDeleter> bytes(OruString_HexToBin("c0ffee", nullptr, 3));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes.get()[0], 0xC0);
    EXPECT_EQ(bytes.get()[1], 0xFF);
    EXPECT_EQ(bytes.get()[2], 0xEE);
}

// A count of zero or less returns the buffer unfilled.
TEST(StringHex, HexToBinNonPositiveCountLeavesBuffer)
{
    uint8_t buffer[2] = {0x55, 0x55};
    EXPECT_EQ(OruString_HexToBin("ffff", buffer, 0), buffer);
    EXPECT_EQ(OruString_HexToBin("ffff", buffer, -1), buffer);
    EXPECT_EQ(buffer[0], 0x55);
    EXPECT_EQ(buffer[1], 0x55);
    EXPECT_EQ(OruString_HexToBin("ffff", nullptr, 0), nullptr);
}

// BinToHex writes high nibble first, in the case the flags ask for, with a NUL.
TEST(StringHex, BinToHexWritesDigits)
{
    const uint8_t data[] = {0x00, 0x0F, 0xA5, 0xFF};
    struct Case
    {
        uint32_t flags;
        const char* expected;
    };
    const std::vector<Case> cases = {{0, "000fa5ff"}, {ORU_HEX_UPPER, "000FA5FF"}};
    for (const auto& c : cases)
    {
        char buffer[9];
        memset(buffer, 'x', sizeof(buffer));
        EXPECT_EQ(OruString_BinToHex(data, buffer, sizeof(data), c.flags), buffer);
        EXPECT_STREQ(buffer, c.expected);
    }
}

// Flags 3 write upper-case digits and no NUL into a buffer of exactly 2n bytes.
TEST(StringHex, BinToHexWithoutNulFitsExactBuffer)
{
    const uint8_t data[] = {0xDE, 0xAD, 0xbe};
    std::unique_ptr<char, StringFreeDeleter> buffer(static_cast<char*>(malloc(2 * sizeof(data))));
    ASSERT_EQ(OruString_BinToHex(data, buffer.get(), sizeof(data), ORU_HEX_UPPER | ORU_HEX_NO_NUL),
              buffer.get());
    EXPECT_EQ(std::string(buffer.get(), 2 * sizeof(data)), "DEADBE");
}

// Without a buffer BinToHex allocates a terminated text, also for no bytes.
TEST(StringHex, BinToHexAllocates)
{
    const uint8_t data[] = {0x12, 0xAB};
    Text hex(OruString_BinToHex(data, nullptr, sizeof(data), ORU_HEX_NO_NUL));
    ASSERT_NE(hex, nullptr);
    EXPECT_STREQ(hex.get(), "12ab");
    Text empty(OruString_BinToHex(nullptr, nullptr, 0, 0));
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty.get(), "");
}

// Trim removes leading and trailing spaces only; a text of spaces gives the empty text.
TEST(StringTrim, TrimRemovesSpaces)
{
    struct Case
    {
        const char* text;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"   ", ""}, {" a b ", "a b"}, {"\tx ", "\tx"}, {"", ""}, {"abc", "abc"}};
    for (const auto& c : cases)
    {
        Text trimmed(OruString_Trim(c.text));
        ASSERT_NE(trimmed, nullptr) << '"' << c.text << '"';
        EXPECT_STREQ(trimmed.get(), c.expected);
    }
    EXPECT_EQ(OruString_Trim(nullptr), nullptr);
}

// TrimAll removes leading and trailing members of the set and keeps the middle.
TEST(StringTrim, TrimAllRemovesSetMembers)
{
    struct Case
    {
        const char* text;
        const char* set;
        const char* expected;
    };
    const std::vector<Case> cases = {{"\r\n\r\n", " \r\n", ""}, {" x ", " ", "x"},
                                     {"xx--xx", "x", "--"},     {"", " ", ""},
                                     {"a b", " ", "a b"},       {"\r\nline\r\n", "\r\n", "line"},
                                     {"abc", "", "abc"},        {"aXbXa", "ab", "XbX"}};
    for (const auto& c : cases)
    {
        Text trimmed(OruString_TrimAll(c.text, c.set, strlen(c.set)));
        ASSERT_NE(trimmed, nullptr) << c.text;
        EXPECT_STREQ(trimmed.get(), c.expected) << c.text;
    }
}

// TrimAll refuses a NULL text or set.
TEST(StringTrim, TrimAllRefusesNull)
{
    EXPECT_EQ(OruString_TrimAll(nullptr, " ", 1), nullptr);
    EXPECT_EQ(OruString_TrimAll("a", nullptr, 0), nullptr);
}

// RemoveChar drops every occurrence of one character.
TEST(StringEdit, RemoveCharDropsOccurrences)
{
    struct Case
    {
        const char* text;
        char c;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"a-b-c", '-', "abc"}, {"---", '-', ""}, {"abc", 'x', "abc"}, {"", 'a', ""}};
    for (const auto& c : cases)
    {
        Text result(OruString_RemoveChar(c.text, c.c));
        ASSERT_NE(result, nullptr);
        EXPECT_STREQ(result.get(), c.expected);
    }
}

// RemoveWhitespace drops all six white-space characters and nothing else.
TEST(StringEdit, RemoveWhitespaceDropsAllSix)
{
    Text result(OruString_RemoveWhitespace(" a\tb\nc\vd\fe\rf_"));
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result.get(), "abcdef_");
}

// ReplaceChar substitutes the whole replacement text, which may be empty or longer.
TEST(StringEdit, ReplaceCharSubstitutes)
{
    struct Case
    {
        const char* text;
        char c;
        const char* replacement;
        const char* expected;
    };
    const std::vector<Case> cases = {{"a.b.c", '.', "::", "a::b::c"},
                                     {"a.b", '.', "", "ab"},
                                     {"abc", 'x', "yy", "abc"},
                                     {"..", '.', "\\.", "\\.\\."},
                                     {"", '.', "x", ""}};
    for (const auto& c : cases)
    {
        Text result(OruString_ReplaceChar(c.text, c.c, c.replacement));
        ASSERT_NE(result, nullptr);
        EXPECT_STREQ(result.get(), c.expected);
    }
    EXPECT_EQ(OruString_ReplaceChar(nullptr, '.', "x"), nullptr);
    EXPECT_EQ(OruString_ReplaceChar("a.b", '.', nullptr), nullptr);
}

// StringToUpper changes ASCII letters only and returns the length.
TEST(StringEdit, StringToUpperChangesAsciiOnly)
{
    char text[] = "abc-XYZ-\xC3\xA9";
    EXPECT_EQ(OruString_StringToUpper(text), strlen(text));
    EXPECT_STREQ(text, "ABC-XYZ-\xC3\xA9");
    char empty[] = "";
    EXPECT_EQ(OruString_StringToUpper(empty), 0u);
}

// IsEmpty is TRUE for nothing but white space.
TEST(StringPredicate, IsEmpty)
{
    struct Case
    {
        const char* text;
        BOOL expected;
    };
    const std::vector<Case> cases = {
        {"", TRUE}, {" \t\r\n\v\f", TRUE}, {" x ", FALSE}, {"0", FALSE}};
    for (const auto& c : cases)
        EXPECT_EQ(OruString_IsEmpty(c.text), c.expected) << '"' << c.text << '"';
}

// IsAllDigits accepts only '0'-'9' (and the empty text), never NULL.
TEST(StringPredicate, IsAllDigits)
{
    struct Case
    {
        const char* text;
        BOOL expected;
    };
    const std::vector<Case> cases = {{"0123456789", TRUE}, {"", TRUE},    {"-1", FALSE},
                                     {" 1", FALSE},        {"1a", FALSE}, {"\xD9\xA3", FALSE}};
    for (const auto& c : cases)
        EXPECT_EQ(OruString_IsAllDigits(c.text), c.expected) << c.text;
    EXPECT_EQ(OruString_IsAllDigits(nullptr), FALSE);
}

// Equals compares exactly, IEquals folds ASCII case only.
TEST(StringPredicate, EqualsAndIEquals)
{
    struct Case
    {
        const char* a;
        const char* b;
        BOOL equals;
        BOOL iequals;
    };
    const std::vector<Case> cases = {{"abc", "abc", TRUE, TRUE},
                                     {"abc", "ABC", FALSE, TRUE},
                                     {"abc", "abcd", FALSE, FALSE},
                                     {"", "", TRUE, TRUE},
                                     {"\xC3\xA9", "\xC3\x89", FALSE, FALSE},
                                     {"a[", "A{", FALSE, FALSE}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(OruString_Equals(c.a, c.b), c.equals) << c.a << " / " << c.b;
        EXPECT_EQ(OruString_IEquals(c.a, c.b), c.iequals) << c.a << " / " << c.b;
    }
}

// Contains finds a pattern anywhere; the empty pattern is always found.
TEST(StringPredicate, Contains)
{
    struct Case
    {
        const char* text;
        const char* pattern;
        BOOL expected;
    };
    const std::vector<Case> cases = {{"hello world", "o w", TRUE},
                                     {"hello", "hello!", FALSE},
                                     {"hello", "", TRUE},
                                     {"Hello", "hello", FALSE}};
    for (const auto& c : cases)
        EXPECT_EQ(OruString_Contains(c.text, c.pattern), c.expected)
            << c.text << " / " << c.pattern;
}

// Prefix and suffix tests refuse empty edges and edges longer than the text.
TEST(StringPredicate, StartsAndEndsWith)
{
    struct Case
    {
        const char* text;
        const char* edge;
        BOOL starts;
        BOOL istarts;
        BOOL ends;
        BOOL iends;
    };
    const std::vector<Case> cases = {
        {"abc", "", FALSE, FALSE, FALSE, FALSE},  {"abc", "abc", TRUE, TRUE, TRUE, TRUE},
        {"", "", FALSE, FALSE, FALSE, FALSE},     {"ab", "abc", FALSE, FALSE, FALSE, FALSE},
        {"ABC", "ab", FALSE, TRUE, FALSE, FALSE}, {"xABC", "bc", FALSE, FALSE, FALSE, TRUE},
        {"abcab", "ab", TRUE, TRUE, TRUE, TRUE},  {"", "a", FALSE, FALSE, FALSE, FALSE},
    };
    for (const auto& c : cases)
    {
        Text text = HeapCopy(c.text);
        Text edge = HeapCopy(c.edge);
        EXPECT_EQ(OruString_StartsWith(text.get(), edge.get()), c.starts)
            << c.text << "/" << c.edge;
        EXPECT_EQ(OruString_IStartsWith(text.get(), edge.get()), c.istarts)
            << c.text << "/" << c.edge;
        EXPECT_EQ(OruString_EndsWith(text.get(), edge.get()), c.ends) << c.text << "/" << c.edge;
        EXPECT_EQ(OruString_IEndsWith(text.get(), edge.get()), c.iends) << c.text << "/" << c.edge;
    }
}

// Prefix and suffix tests are FALSE for NULL arguments.
TEST(StringPredicate, StartsAndEndsWithRefuseNull)
{
    EXPECT_EQ(OruString_StartsWith(nullptr, "a"), FALSE);
    EXPECT_EQ(OruString_IStartsWith("a", nullptr), FALSE);
    EXPECT_EQ(OruString_EndsWith(nullptr, "a"), FALSE);
    EXPECT_EQ(OruString_IEndsWith("a", nullptr), FALSE);
}

// GroupDigits inserts separators from the right and copies non-digit texts unchanged.
TEST(StringDigits, GroupDigits)
{
    struct Case
    {
        const char* digits;
        int groupSize;
        char separator;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {"1234567", 3, ',', "1,234,567"}, {"123", 3, ',', "123"}, {"1234", 3, ',', "1,234"},
        {"123456", 2, ' ', "12 34 56"},   {"12", 1, '.', "1.2"},  {"5", 1, '.', "5"},
        {"12a4", 3, ',', "12a4"},         {"", 3, ',', ""},       {"12", 5, ',', "12"},
    };
    for (const auto& c : cases)
    {
        Text grouped(OruString_GroupDigits(c.digits, c.groupSize, c.separator));
        ASSERT_NE(grouped, nullptr) << c.digits;
        EXPECT_STREQ(grouped.get(), c.expected) << c.digits << " / " << c.groupSize;
    }
}

// GroupDigits refuses a NULL text and a group size of zero or less.
TEST(StringDigits, GroupDigitsRefusesBadArguments)
{
    EXPECT_EQ(OruString_GroupDigits(nullptr, 3, ','), nullptr);
    EXPECT_EQ(OruString_GroupDigits("123", 0, ','), nullptr);
    EXPECT_EQ(OruString_GroupDigits("123", -3, ','), nullptr);
}

// ConvertToLong accepts only a fully consumed decimal number that fits in a long.
TEST(StringDigits, ConvertToLong)
{
    struct Case
    {
        const char* text;
        BOOL ok;
        long value;
    };
    const std::vector<Case> cases = {
        {"42", TRUE, 42},
        {"-17", TRUE, -17},
        {"+8", TRUE, 8},
        {"", TRUE, 0},
        {" 5", TRUE, 5}, /* leading white space is part of the decimal syntax */
        {"5 ", FALSE, 0},
        {"12a", FALSE, 0},
        {"0x10", FALSE, 0},
        {"9223372036854775807", TRUE, LONG_MAX},
        {"-9223372036854775808", TRUE, LONG_MIN},
        {"9223372036854775808", FALSE, 0},
        {"-9223372036854775809", FALSE, 0},
        {"99999999999999999999999", FALSE, 0},
    };
    for (const auto& c : cases)
    {
        long value = -12345;
        EXPECT_EQ(OruString_ConvertToLong(c.text, &value), c.ok) << '"' << c.text << '"';
        EXPECT_EQ(value, c.ok ? c.value : -12345) << '"' << c.text << '"';
    }
}

// ConvertToLong refuses a NULL text or out value.
TEST(StringDigits, ConvertToLongRefusesNull)
{
    long value = 0;
    EXPECT_EQ(OruString_ConvertToLong("1", nullptr), FALSE);
    EXPECT_EQ(OruString_ConvertToLong(nullptr, &value), FALSE);
}

// SplitByChar never splits at the last character and cuts one trailing separator.
TEST(StringSplit, SplitByChar)
{
    struct Case
    {
        const char* text;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"a,,b", {"a", "", "b"}}, {"a,b,", {"a", "b"}}, {",", {","}},        {"", {""}},
        {"abc", {"abc"}},         {",a", {"", "a"}},    {"a,b", {"a", "b"}}, {"a,,", {"a", ","}},
        {"ab,", {"ab"}},
    };
    for (const auto& c : cases)
    {
        Text text = HeapCopy(c.text);
        char** pieces = nullptr;
        const int count = OruString_SplitByChar(text.get(), ',', &pieces);
        std::unique_ptr<char*, StringFreeDeleter> owner(pieces);
        ASSERT_EQ(count, static_cast<int>(c.expected.size())) << c.text;
        for (int i = 0; i < count; i++)
            EXPECT_EQ(std::string(pieces[i]), c.expected[static_cast<size_t>(i)]) << c.text;
        EXPECT_EQ(pieces[count], nullptr) << c.text;
    }
}

// SplitByChar refuses NULL arguments and leaves the out array alone.
TEST(StringSplit, SplitByCharRefusesNull)
{
    char** pieces = nullptr;
    EXPECT_EQ(OruString_SplitByChar(nullptr, ',', &pieces), -1);
    EXPECT_EQ(pieces, nullptr);
    EXPECT_EQ(OruString_SplitByChar("a,b", ',', nullptr), -1);
}

// Join puts the separator between the non-NULL items only.
TEST(StringSplit, Join)
{
    struct Case
    {
        std::vector<const char*> items;
        char separator;
        const char* expected;
    };
    const std::vector<Case> cases = {
        {{"a", "b", "c"}, ',', "a,b,c"}, {{"a", nullptr, "c"}, ',', "a,c"},
        {{"only"}, ',', "only"},         {{"", ""}, ';', ";"},
        {{"a", nullptr}, ',', "a"},      {{"x", "y"}, '\0', "xy"},
    };
    for (const auto& c : cases)
    {
        Text joined(OruString_Join(c.items.data(), c.items.size(), c.separator));
        ASSERT_NE(joined, nullptr) << c.expected;
        EXPECT_STREQ(joined.get(), c.expected);
    }
}

// Join refuses a NULL array, a count of zero and a NULL first item.
TEST(StringSplit, JoinRefusesBadArguments)
{
    const char* items[] = {nullptr, "b"};
    EXPECT_EQ(OruString_Join(nullptr, 2, ','), nullptr);
    EXPECT_EQ(OruString_Join(items + 1, 0, ','), nullptr);
    EXPECT_EQ(OruString_Join(items, 2, ','), nullptr);
}
