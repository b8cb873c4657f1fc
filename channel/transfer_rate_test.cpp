/*
 * Transfer rate ring and the size and duration texts, against a language of
 * the test's own.
 */
#include "channel/transfer_rate.h"

#include <gtest/gtest.h>

#include <string>

#include "utils/i18n.h"

namespace
{

const char* const kTexts = R"({
    "size": { "byte": "byte", "byte_plural": "bytes", "KB": "KB", "MB": "MB", "GB": "GB",
              "TB": "TB" },
    "time": { "second": "second", "second_plural": "seconds", "minute": "minute",
              "minute_plural": "minutes", "hour": "hour", "hour_plural": "hours",
              "day": "day", "day_plural": "days" }
})";

class TransferTexts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OruI18n* i18n = OruI18n_Get(FALSE);
        ASSERT_NE(i18n, nullptr);
        ASSERT_GT(OruI18n_InsertLanguage(i18n, "en", kTexts), 0);
    }
    void TearDown() override { OruI18n_Release(); }
};

// The ring's running mean: whole, truncated, the oldest dropped when full, and after Reset.
TEST(TransferRate, RingMeans)
{
    EXPECT_EQ(OruTransferRate_New(0), nullptr);
    OruTransferRate* ring = OruTransferRate_New(3);
    ASSERT_NE(ring, nullptr);
    const struct
    {
        int32_t sample;
        uint64_t mean;
    } steps[] = {{10, 10}, {20, 15}, {30, 20}, {40, 30}};
    for (const auto& step : steps)
        EXPECT_EQ(OruTransferRate_Add(ring, step.sample), step.mean) << step.sample;
    EXPECT_EQ(OruTransferRate_Reset(ring), 1);
    EXPECT_EQ(OruTransferRate_Add(ring, 7), 7u);
    OruTransferRate_Reset(ring);
    EXPECT_EQ(OruTransferRate_Add(ring, 1), 1u);
    EXPECT_EQ(OruTransferRate_Add(ring, 2), 1u);
    OruTransferRate_Free(ring);
    OruTransferRate_Free(nullptr);
}

// Byte counts: the boundaries of each unit.
TEST_F(TransferTexts, SizeTable)
{
    const struct
    {
        uint64_t bytes;
        const char* text;
    } cases[] = {{0, "0 bytes"},
                 {1, "1 byte"},
                 {1024, "1024 bytes"},
                 {1025, "1.0 KB"},
                 {1048576, "1024.0 KB"},
                 {1048577, "1.0 MB"},
                 {1073741824ull, "1024.0 MB"},
                 {1073741825ull, "1.0 GB"},
                 {1099511627777ull, "1.0 TB"},
                 {UINT64_MAX, "16777216.0 TB"}};
    for (const auto& c : cases)
    {
        char buffer[ORU_TRANSFER_SIZE_STRING_SIZE];
        EXPECT_EQ(OruFileTransfer_GetSizeString(c.bytes, buffer), 1);
        EXPECT_EQ(std::string(buffer), std::string(c.text).substr(0, 15)) << c.bytes;
    }
}

// Durations with one and two units, the second unit even at 0, seconds alone below a minute.
TEST_F(TransferTexts, TimeTable)
{
    const uint64_t day = 86400000, hour = 3600000, minute = 60000, second = 1000;
    const struct
    {
        uint64_t ms;
        int32_t parts;
        const char* text;
    } cases[] = {{0, 1, "0 seconds"},
                 {999, 2, "0 seconds"},
                 {59999, 1, "59 seconds"},
                 {60000, 2, "1 minute, 0 seconds"},
                 {60000, 1, "1 minute"},
                 {hour, 1, "1 hour"},
                 {2 * hour + 5 * minute, 2, "2 hours, 5 minutes"},
                 {day + hour + minute + second, 2, "1 day, 1 hour"},
                 {3 * day, 2, "3 days, 0 hours"},
                 {1500, 2, "1 second"}};
    for (const auto& c : cases)
    {
        char buffer[ORU_TRANSFER_TIME_STRING_SIZE];
        EXPECT_EQ(OruFileTransfer_GetTimeString(c.ms, buffer, c.parts), 1);
        EXPECT_STREQ(buffer, c.text) << c.ms;
    }
    EXPECT_EQ(OruFileTransfer_GetTimeString(0, nullptr, 1), -1);
}

} // namespace
