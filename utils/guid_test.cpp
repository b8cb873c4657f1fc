/*
 * Unit tests of the GUID functions in utils/guid.h.
 */
#include "utils/guid.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

/* A GUID from its 16 bytes as they lie in memory. */
GUID FromBytes(const std::vector<uint8_t>& bytes)
{
    GUID guid;
    memcpy(&guid, bytes.data(), sizeof(guid));
    return guid;
}

std::vector<uint8_t> ToBytes(const GUID& guid)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&guid);
    return std::vector<uint8_t>(p, p + sizeof(guid));
}

const std::vector<uint8_t> kVectorBytes = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                           0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
const char kVectorText[] = "33221100-5544-7766-8899-aabbccddeeff";

} // namespace

// The text form prints Data1-Data3 as numbers and Data4 byte by byte, in either case.
TEST(GuidText, BinToStrKnownVector)
{
    const GUID guid = FromBytes(kVectorBytes);
    char text[ORU_GUID_STRING_SIZE];
    ASSERT_TRUE(OruGuid_BinToStr(&guid, text, 0));
    EXPECT_STREQ(text, kVectorText);
    ASSERT_TRUE(OruGuid_BinToStr(&guid, text, ORU_GUID_UPPER));
    EXPECT_STREQ(text, "33221100-5544-7766-8899-AABBCCDDEEFF");
}

// BinToStr refuses NULL arguments.
TEST(GuidText, BinToStrRefusesNull)
{
    const GUID guid = {};
    char text[ORU_GUID_STRING_SIZE];
    EXPECT_FALSE(OruGuid_BinToStr(nullptr, text, 0));
    EXPECT_FALSE(OruGuid_BinToStr(&guid, nullptr, 0));
}

// StrToBin reads the text form of either case back into the same memory bytes.
TEST(GuidText, StrToBinKnownVector)
{
    for (const char* text : {kVectorText, "33221100-5544-7766-8899-AABBCCDDEEFF",
                             "33221100-5544-7766-8899-AaBbCcDdEeFf"})
    {
        GUID guid;
        ASSERT_TRUE(OruGuid_StrToBin(text, &guid)) << text;
        EXPECT_EQ(ToBytes(guid), kVectorBytes) << text;
    }
}

// StrToBin refuses every text that is not exactly the 36-character form, leaving the GUID alone.
TEST(GuidText, StrToBinRefusesMalformedText)
{
    const std::vector<std::string> cases = {
        "{33221100-5544-7766-8899-aabbccddeeff}", /* braces */
        "3322110005544-7766-8899-aabbccddeeff",   /* hyphen replaced by a digit */
        "33221100-55447766-8899-aabbccddeeff",    /* hyphen missing: 35 characters */
        "33221100-5544-7766-8899-aabbccddeeff0",  /* a 37th character */
        "33221100-5544-7766-8899-aabbccddeefg",   /* non-hex character */
        "3322110-05544-7766-8899-aabbccddeeff",   /* hyphen in the wrong place */
        "33221100 5544 7766 8899 aabbccddeeff",   /* spaces for hyphens */
        "33221100-5544-7766-8899-aabbccddeef ",   /* trailing space within 36 */
        "",
    };
    for (const auto& text : cases)
    {
        GUID guid = FromBytes(kVectorBytes);
        EXPECT_FALSE(OruGuid_StrToBin(text.c_str(), &guid)) << text;
        EXPECT_EQ(ToBytes(guid), kVectorBytes) << text;
    }
}

// StrToBin refuses NULL arguments.
TEST(GuidText, StrToBinRefusesNull)
{
    GUID guid;
    EXPECT_FALSE(OruGuid_StrToBin(nullptr, &guid));
    EXPECT_FALSE(OruGuid_StrToBin(kVectorText, nullptr));
}

// Compare orders by Data1, Data2, Data3 then Data4, unsigned, with NULL as the nil GUID.
TEST(GuidCompare, OrdersFieldsUnsigned)
{
    GUID nil = {};
    GUID one = {};
    one.Data1 = 1;
    GUID top = {};
    top.Data1 = 0x80000000u;
    GUID data2 = one;
    data2.Data2 = 0x8000;
    GUID data3 = one;
    data3.Data3 = 1;
    GUID lastByte = one;
    lastByte.Data4[7] = 0xFF;
    GUID firstByte = one;
    firstByte.Data4[0] = 1;

    struct Case
    {
        const GUID* a;
        const GUID* b;
        int expected;
    };
    const std::vector<Case> cases = {
        {nullptr, &nil, 0}, {&nil, nullptr, 0},   {nullptr, nullptr, 0},      {&top, &one, 1},
        {&one, &top, -1},   {&one, &one, 0},      {&data2, &one, 1},          {&data2, &data3, 1},
        {&data3, &one, 1},  {&lastByte, &one, 1}, {&firstByte, &lastByte, 1}, {&one, nullptr, 1},
    };
    for (size_t i = 0; i < cases.size(); i++)
        EXPECT_EQ(OruGuid_Compare(cases[i].a, cases[i].b), cases[i].expected) << "case " << i;
}

// IsNil is TRUE for zero bytes and for NULL, FALSE once any byte is set.
TEST(GuidCompare, IsNil)
{
    GUID guid = {};
    EXPECT_TRUE(OruGuid_IsNil(&guid));
    EXPECT_TRUE(OruGuid_IsNil(nullptr));
    guid.Data4[7] = 1;
    EXPECT_FALSE(OruGuid_IsNil(&guid));
}

// IsEqual compares all 16 bytes, with NULL as the nil GUID.
TEST(GuidCompare, IsEqual)
{
    const GUID a = FromBytes(kVectorBytes);
    GUID b = a;
    const GUID nil = {};
    EXPECT_TRUE(OruGuid_IsEqual(&a, &b));
    EXPECT_TRUE(OruGuid_IsEqual(nullptr, &nil));
    b.Data4[7] ^= 1;
    EXPECT_FALSE(OruGuid_IsEqual(&a, &b));
    EXPECT_FALSE(OruGuid_IsEqual(&a, nullptr));
}

// Copy duplicates the bytes and SetNil clears them; both refuse NULL.
TEST(GuidValue, CopyAndSetNil)
{
    const GUID source = FromBytes(kVectorBytes);
    GUID copy = {};
    ASSERT_TRUE(OruGuid_Copy(&copy, &source));
    EXPECT_EQ(ToBytes(copy), kVectorBytes);
    ASSERT_TRUE(OruGuid_SetNil(&copy));
    EXPECT_TRUE(OruGuid_IsNil(&copy));

    EXPECT_FALSE(OruGuid_Copy(nullptr, &source));
    EXPECT_FALSE(OruGuid_Copy(&copy, nullptr));
    EXPECT_FALSE(OruGuid_SetNil(nullptr));
}

// Generate fills fresh random bytes each time and refuses NULL.
TEST(GuidValue, GenerateGivesDistinctGuids)
{
    GUID a = {};
    GUID b = {};
    ASSERT_TRUE(OruGuid_Generate(&a));
    ASSERT_TRUE(OruGuid_Generate(&b));
    /* A collision or an all-zero result has a chance of 2^-128. */
    EXPECT_FALSE(OruGuid_IsNil(&a));
    EXPECT_FALSE(OruGuid_IsEqual(&a, &b));
    EXPECT_FALSE(OruGuid_Generate(nullptr));
}

// A generated GUID survives the round trip through its text form.
TEST(GuidValue, GeneratedGuidRoundTrips)
{
    GUID guid;
    ASSERT_TRUE(OruGuid_Generate(&guid));
    char text[ORU_GUID_STRING_SIZE];
    ASSERT_TRUE(OruGuid_BinToStr(&guid, text, ORU_GUID_UPPER));
    GUID back;
    ASSERT_TRUE(OruGuid_StrToBin(text, &back));
    EXPECT_EQ(ToBytes(back), ToBytes(guid));
}
