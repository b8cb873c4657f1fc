/*
 * Tests of the product version: the two forms agree with each other,
 * packing and splitting, and the peer-version check.
 */
#include "core/version.h"

#include <string>

#include <gtest/gtest.h>

// The short form is the long form with the year cut to two digits, packed the same way.
TEST(Version, FormsAgree)
{
    uint8_t major = 0, minor = 0, patch = 0;
    uint16_t longMajor = 0, longMinor = 0, longPatch = 0;
    const uint32_t packed = OruVersion_Get(&major, &minor, &patch);
    const uint64_t packed64 = OruVersion_Get64(&longMajor, &longMinor, &longPatch);
    EXPECT_EQ(major, OruVersion_GetMajor());
    EXPECT_EQ(minor, OruVersion_GetMinor());
    EXPECT_EQ(patch, OruVersion_GetPatch());
    EXPECT_EQ(major, longMajor % 100);
    EXPECT_EQ(minor, longMinor);
    EXPECT_EQ(patch, longPatch);
    EXPECT_EQ(packed, OruVersion_Make(major, minor, patch));
    EXPECT_EQ(packed64, OruVersion_Make64(longMajor, longMinor, longPatch));
    EXPECT_EQ(std::string(OruVersion_GetString()), std::to_string(longMajor) + "." +
                                                       std::to_string(longMinor) + "." +
                                                       std::to_string(longPatch));
    EXPECT_EQ(OruVersion_LongMajor(major), longMajor);
    EXPECT_EQ(OruVersion_LongMajor(21), longMajor - major + 21);
    EXPECT_EQ(OruVersion_Get(nullptr, nullptr, nullptr), packed);
    EXPECT_EQ(OruVersion_Get64(nullptr, nullptr, nullptr), packed64);
}

// Packing and splitting: the split cuts each part to a byte.
TEST(Version, MakeAndSplit)
{
    EXPECT_EQ(OruVersion_Make(20, 1, 7), 200107u);
    EXPECT_EQ(OruVersion_Make64(2020, 1, 7), 20200107u);
    struct Case
    {
        uint32_t number;
        uint8_t major, minor, patch;
    };
    const Case cases[] = {
        {200107, 20, 1, 7},
        {20200107, 228, 1, 7},
        {0, 0, 0, 0},
        {20299, 2, 2, 99},
    };
    for (const Case& c : cases)
    {
        uint8_t major = 0xff, minor = 0xff, patch = 0xff;
        OruVersion_Split(c.number, &major, &minor, &patch);
        EXPECT_EQ(major, c.major) << c.number;
        EXPECT_EQ(minor, c.minor) << c.number;
        EXPECT_EQ(patch, c.patch) << c.number;
    }
    OruVersion_Split(200107, nullptr, nullptr, nullptr);
}

// Unattended sharing accepts only peers above 20299; attended sharing accepts any.
TEST(Version, Compatibility)
{
    struct Case
    {
        uint32_t peer;
        BOOL unattended;
        BOOL expected;
    };
    const Case cases[] = {
        {20299, TRUE, FALSE}, {20300, TRUE, TRUE},      {0, FALSE, TRUE},
        {0, TRUE, FALSE},     {0xffffffff, TRUE, TRUE}, {200107, TRUE, TRUE},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(OruVersion_CheckCompatibility(c.peer, 200107, c.unattended), c.expected)
            << c.peer << " " << c.unattended;
        EXPECT_EQ(OruVersion_CheckCompatibility(c.peer, 0, c.unattended), c.expected);
    }
}
