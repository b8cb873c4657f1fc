/*
 * The options window's mappings as tables: access and codec popups (values
 * outside the popups show the first item and are stored back as the
 * default), the size hint's two forms, the frame-rate labels, the
 * recording-folder rule and the URL field's cleaning.
 */
#include "platform/linux/app/options_window_model.h"

#include <string>

#include <gtest/gtest.h>

#include "core/settings.h"

namespace
{

using namespace quor::app;

TEST(OptionsWindowModel, PopupMappings)
{
    const std::pair<int32_t, int> access[] = {{1, 0}, {2, 1}, {3, 0}, {4, 2}, {0, 0}, {9, 0}};
    for (const auto& [value, item] : access)
        EXPECT_EQ(OruOptions_AccessItemForValue(value), item) << value;
    const std::pair<int, int32_t> accessBack[] = {{0, 1}, {1, 2}, {2, 4}, {-1, 1}, {3, 1}};
    for (const auto& [item, value] : accessBack)
        EXPECT_EQ(OruOptions_AccessValueForItem(item), value) << item;
    /* Access 3 shows item 0 and is stored as 1. */
    EXPECT_EQ(OruOptions_AccessValueForItem(OruOptions_AccessItemForValue(3)), 1);

    const std::pair<int32_t, int> codec[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {7, 0}};
    for (const auto& [value, item] : codec)
        EXPECT_EQ(OruOptions_CodecItemForValue(value), item) << value;
    EXPECT_EQ(OruOptions_CodecValueForItem(OruOptions_CodecItemForValue(1)), 0);
    EXPECT_EQ(OruOptions_CodecValueForItem(1), 2);
    EXPECT_EQ(OruOptions_CodecValueForItem(2), 3);

    EXPECT_EQ(OruOptions_PasswordLengthItem(6), 3);
    EXPECT_EQ(OruOptions_PasswordLengthForItem(3), 6);
}

TEST(OptionsWindowModel, RecordingHints)
{
    /* kbit/s of 1000 bits, 60 s, 8 bits a byte. */
    struct Case
    {
        uint32_t rate;
        uint64_t bytes;
    };
    for (const Case& test : {Case{32, 240000}, Case{809, 6067500}, Case{2048, 15360000}})
        EXPECT_EQ(OruOptions_BytesPerMinute(test.rate), test.bytes) << test.rate;
    /* The extremes of the sliders reach the rate limits. */
    EXPECT_EQ(OruOptions_RecordingBytesPerMinute(30, 10), 15360000u);
    EXPECT_EQ(OruOptions_RecordingBytesPerMinute(1, 1), 240000u);

    int32_t minimum = 0, maximum = 0;
    ASSERT_EQ(OruSettings_GetOptionMinMaxValues("RecordingFrameRate", &minimum, &maximum), 1);
    EXPECT_EQ(OruOptions_FpsLabelValues(minimum, maximum), (std::array<int32_t, 3>{1, 15, 30}));
}

TEST(OptionsWindowModel, RecordingPathRule)
{
    struct Case
    {
        const char* path;
        const char* temp;
        bool isDefault;
    };
    const Case cases[] = {
        {"/tmp", "/tmp", true},      {"/tmp/", "/tmp", true},     {"/tmp", "/tmp/", true},
        {"/", "/tmp", false},        {"/t", "/tmp", false},       {"/TMP", "/tmp", false},
        {"/tmp/rec", "/tmp", false}, {"/var/tmp", "/tmp", false}, {"", "/tmp", false},
    };
    for (const Case& test : cases)
        EXPECT_EQ(OruOptions_IsDefaultRecordingPath(test.path, test.temp), test.isDefault)
            << test.path << " vs " << test.temp;
    EXPECT_FALSE(OruOptions_ShouldStoreFolder("/tmp", "/tmp", false));
    EXPECT_TRUE(OruOptions_ShouldStoreFolder("/tmp", "/tmp", true));
    EXPECT_TRUE(OruOptions_ShouldStoreFolder("/", "/tmp", false));
}

TEST(OptionsWindowModel, UrlLosesWhiteSpace)
{
    EXPECT_EQ(OruOptions_CleanUrl(" https://kiln.example/ a\t\n"), "https://kiln.example/a");
    EXPECT_EQ(OruOptions_CleanUrl("   "), "");
}

} // namespace
