/*
 * Tests of the session recorder: option clamping, the bit-rate formula, file
 * names (kept inside the folder whatever the prefix holds), when files open
 * and close, and the minimum-frame-rate time-out. Time is the tests' own
 * clock; recordings go to temporary folders.
 */
#include "codec/recorder_private.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <winpr/wlog.h>

#include "codec/codec_test_support.h"
#include "codec/webm.h"
#include "tests/support/temp_folder.h"
#include "utils/log_capture_test.h"

namespace recorder_test
{

namespace
{

using quor::codec_test::DesktopFrame;
using quor::codec_test::FakeClock;

struct RecorderDeleter
{
    void operator()(OruRecorder* recorder) const { OruRecorder_Free(recorder); }
};
using Recorder = std::unique_ptr<OruRecorder, RecorderDeleter>;

std::set<std::string> Names(const std::string& folder)
{
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

Recorder InFolder(const quor::test::TempFolder& folder)
{
    Recorder recorder(OruRecorder_New());
    const std::string path = folder.Path("");
    OruRecorder_SetDirectory(recorder.get(), path.c_str());
    return recorder;
}

/* Local time is UTC while an instance lives, so file names are known. */
class UtcZone
{
public:
    UtcZone()
    {
        const char* tz = getenv("TZ");
        had_ = tz != nullptr;
        if (tz)
            saved_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    ~UtcZone()
    {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }

private:
    bool had_ = false;
    std::string saved_;
};

} // namespace

/* A new recorder is disabled, in the temporary folder, with its default
 * rates and file number 1. */
TEST(OruRecorder, NewDefaults)
{
    Recorder recorder(OruRecorder_New());
    ASSERT_TRUE(recorder);
    EXPECT_FALSE(OruRecorder_IsEnabled(recorder.get()));
    EXPECT_FALSE(OruRecorder_IsEnabled(nullptr));
    EXPECT_EQ(recorder->frameRate, 24u);
    EXPECT_EQ(recorder->minFrameRate, 5u);
    EXPECT_EQ(recorder->fileNumber, 1u);
    EXPECT_EQ(recorder->videoQuality, 0u);
    EXPECT_STRNE(recorder->folder, "");
    EXPECT_EQ(OruRecorder_GetTimeout(recorder.get()), -1);
    EXPECT_EQ(OruRecorder_GetTimeout(nullptr), -1);
    OruRecorder_Free(nullptr);
}

/* Rates are clamped to 1..30 and the quality to 1..10. */
TEST(OruRecorder, OptionsAreClamped)
{
    Recorder recorder(OruRecorder_New());
    const struct
    {
        int32_t value;
        uint32_t rate, quality;
    } cases[] = {{0, 1, 1},    {-7, 1, 1},   {1, 1, 1},    {10, 10, 10},
                 {11, 11, 10}, {30, 30, 10}, {31, 30, 10}, {INT32_MAX, 30, 10}};
    for (const auto& c : cases)
    {
        OruRecorder_SetFrameRate(recorder.get(), c.value);
        OruRecorder_SetMinimumFrameRate(recorder.get(), c.value);
        OruRecorder_SetVideoQuality(recorder.get(), c.value);
        EXPECT_EQ(recorder->frameRate, c.rate) << c.value;
        EXPECT_EQ(recorder->minFrameRate, c.rate) << c.value;
        EXPECT_EQ(recorder->videoQuality, c.quality) << c.value;
    }
}

/* Known bit rates, with the floor of 32 and the ceiling of 2048 kbit/s. */
TEST(OruRecorder, BitRate)
{
    const struct
    {
        uint32_t width, height, rate, quality, expected;
    } cases[] = {
        {64, 64, 1, 1, 32},         {1920, 1080, 15, 5, 810}, {1920, 1080, 24, 5, 1296},
        {1920, 1080, 30, 10, 2048}, {1920, 1080, 15, 0, 162}, {1920, 1080, 0, 1, 32},
        {1920, 1080, 99, 99, 2048}, {0, 0, 0, 0, 32},         {1280, 720, 10, 3, 144},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OruRecorder_CalculateBitRate(c.width, c.height, c.rate, c.quality), c.expected)
            << c.width << "x" << c.height << " " << c.rate << " " << c.quality;
}

/* File names: prefix, local time and number, with separators and other
 * unsafe characters replaced, always one name inside the folder. */
TEST(OruRecorder, FileNamesStayInTheFolder)
{
    UtcZone utc;
    const int64_t when = 1583416987; /* 2020-03-05T14:03:07Z */
    const std::string longPrefix(600, 'x');
    const struct
    {
        const char* prefix;
        uint32_t number;
        std::string name;
    } cases[] = {
        {"123456789", 1, "123456789-2020-03-05T14_03_07-1.webm"},
        {"", 2, "2020-03-05T14_03_07-2.webm"},
        {nullptr, 3, "2020-03-05T14_03_07-3.webm"},
        {"host:4489/a", 1, "host_4489_a-2020-03-05T14_03_07-1.webm"},
        {"../../etc/passwd", 1, ".._.._etc_passwd-2020-03-05T14_03_07-1.webm"},
        {"..", 1, "..-2020-03-05T14_03_07-1.webm"},
        {"a\\b|c?d*e\"f<g>h%s%n", 1, "a_b_c_d_e_f_g_h_s_n-2020-03-05T14_03_07-1.webm"},
        {"line\nbreak\x7f", 1, "line_break_-2020-03-05T14_03_07-1.webm"},
        {longPrefix.c_str(), 4294967295u,
         std::string(255 - 36, 'x') + "-2020-03-05T14_03_07-4294967295.webm"},
    };
    for (const auto& c : cases)
    {
        char path[512];
        ASSERT_TRUE(
            OruRecorder_BuildPath("/rec/folder", c.prefix, when, c.number, path, sizeof(path)))
            << c.name;
        EXPECT_EQ(std::string(path), "/rec/folder/" + c.name);
        EXPECT_LE(c.name.size(), 255u);
    }
    char path[512];
    EXPECT_FALSE(OruRecorder_BuildPath("", "x", when, 1, path, sizeof(path)));
    EXPECT_FALSE(OruRecorder_BuildPath(nullptr, "x", when, 1, path, sizeof(path)));
    EXPECT_FALSE(
        OruRecorder_BuildPath(std::string(500, 'f').c_str(), "x", when, 1, path, sizeof(path)));
}

/* The prefix keeps at most 511 bytes, cut between characters; a folder that
 * would have to be cut is not taken at all. */
TEST(OruRecorder, PrefixAndFolderLimits)
{
    Recorder recorder(OruRecorder_New());
    std::string prefix(510, 'p');
    prefix += "\xC3\xA9"; /* a two-byte character across the limit */
    OruRecorder_SetFilename(recorder.get(), prefix.c_str());
    EXPECT_EQ(std::string(recorder->prefix), std::string(510, 'p'));
    OruRecorder_SetFilename(recorder.get(), nullptr);
    EXPECT_STREQ(recorder->prefix, "");

    OruRecorder_SetDirectory(recorder.get(), "/some/folder");
    EXPECT_STREQ(recorder->folder, "/some/folder");
    OruRecorder_SetDirectory(recorder.get(), std::string(512, 'f').c_str());
    OruRecorder_SetDirectory(recorder.get(), nullptr);
    OruRecorder_SetDirectory(nullptr, "/x");
    EXPECT_STREQ(recorder->folder, "/some/folder");
}

/* Enabling and disabling without a frame in between makes no file; a frame
 * while enabled opens one; disabling closes it at the next frame. */
TEST(OruRecorder, FilesOpenAndCloseWithFrames)
{
    FakeClock clock;
    quor::test::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    Recorder recorder = InFolder(folder);
    OruRecorder_SetFilename(recorder.get(), "peer:1");
    OruRecorder_SetEnabled(recorder.get(), TRUE);
    OruRecorder_SetEnabled(recorder.get(), FALSE);
    const std::vector<BYTE> frame = DesktopFrame(64, 48);
    EXPECT_EQ(OruRecorder_Update(recorder.get(), frame.data(), 64, 48), 1);
    EXPECT_TRUE(Names(folder.Path("")).empty());

    OruRecorder_SetEnabled(recorder.get(), TRUE);
    EXPECT_EQ(OruRecorder_Update(recorder.get(), frame.data(), 64, 48), 1);
    EXPECT_TRUE(recorder->open);
    clock.Advance(100);
    EXPECT_EQ(OruRecorder_Update(recorder.get(), frame.data(), 64, 48), 1);
    OruRecorder_SetEnabled(recorder.get(), FALSE);
    clock.Advance(100);
    EXPECT_EQ(OruRecorder_Update(recorder.get(), frame.data(), 64, 48), 1);
    EXPECT_FALSE(recorder->open);
    EXPECT_EQ(recorder->fileNumber, 2u);
    const auto names = Names(folder.Path(""));
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names.begin()->rfind("peer_1-", 0), 0u);
    EXPECT_NE(names.begin()->find("-1.webm"), std::string::npos);
    EXPECT_EQ(OruRecorder_Update(nullptr, frame.data(), 64, 48), -1);
}

/* A change of surface size closes the file and opens the next number. */
TEST(OruRecorder, SizeChangeStartsNextFile)
{
    FakeClock clock;
    quor::test::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    Recorder recorder = InFolder(folder);
    OruRecorder_SetEnabled(recorder.get(), TRUE);
    const std::vector<BYTE> small = DesktopFrame(64, 48);
    const std::vector<BYTE> large = DesktopFrame(96, 64);
    EXPECT_EQ(OruRecorder_Update(recorder.get(), small.data(), 64, 48), 1);
    clock.Advance(50);
    EXPECT_EQ(OruRecorder_Update(recorder.get(), large.data(), 96, 64), 1);
    EXPECT_EQ(recorder->width, 96u);
    EXPECT_EQ(recorder->fileNumber, 2u);
    recorder.reset();
    const auto names = Names(folder.Path(""));
    ASSERT_EQ(names.size(), 2u);
    EXPECT_NE(names.begin()->find("-1.webm"), std::string::npos);
    EXPECT_NE(names.rbegin()->find("-2.webm"), std::string::npos);
}

/* The time-out counts down to the next frame due at the minimum rate, and
 * a time-out writes the pending frame again and restarts the count. */
TEST(OruRecorder, TimeoutFollowsMinimumFrameRate)
{
    FakeClock clock;
    quor::test::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    Recorder recorder = InFolder(folder);
    OruRecorder_SetMinimumFrameRate(recorder.get(), 5);
    OruRecorder_Timeout(recorder.get()); /* disabled: nothing */
    OruRecorder_SetEnabled(recorder.get(), TRUE);
    EXPECT_EQ(OruRecorder_GetTimeout(recorder.get()), -1);
    const std::vector<BYTE> frame = DesktopFrame(64, 48);
    ASSERT_EQ(OruRecorder_Update(recorder.get(), frame.data(), 64, 48), 1);
    EXPECT_EQ(OruRecorder_GetTimeout(recorder.get()), 200);
    clock.Advance(150);
    EXPECT_EQ(OruRecorder_GetTimeout(recorder.get()), 50);
    clock.Advance(100);
    EXPECT_EQ(OruRecorder_GetTimeout(recorder.get()), 0);
    for (int i = 0; i < 3; i++)
    {
        OruRecorder_Timeout(recorder.get());
        EXPECT_EQ(OruRecorder_GetTimeout(recorder.get()), 200);
        clock.Advance(200);
    }
    EXPECT_EQ(OruWebM_FrameCount(recorder->writer), 3u);
    OruRecorder_SetEnabled(recorder.get(), FALSE);
    EXPECT_EQ(OruRecorder_GetTimeout(recorder.get()), -1);
}

/* A folder that cannot hold the file makes Update fail and log, and the
 * next frame tries again. */
TEST(OruRecorder, UnwritableFolderFailsEachFrame)
{
    FakeClock clock;
    quor::test::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    OruLogCapture log;
    Recorder recorder(OruRecorder_New());
    const std::string missing = folder.Path("missing");
    OruRecorder_SetDirectory(recorder.get(), missing.c_str());
    OruRecorder_SetEnabled(recorder.get(), TRUE);
    const std::vector<BYTE> frame = DesktopFrame(64, 48);
    EXPECT_EQ(OruRecorder_Update(recorder.get(), frame.data(), 64, 48), -1);
    EXPECT_EQ(OruRecorder_Update(recorder.get(), frame.data(), 64, 48), -1);
    EXPECT_FALSE(recorder->open);
    size_t failures = 0;
    for (const std::string& text : log.Texts())
        failures += text.rfind("failed to create recording file " + missing + "/", 0) == 0;
    EXPECT_EQ(failures, 2u);
    std::filesystem::create_directory(missing);
    EXPECT_EQ(OruRecorder_Update(recorder.get(), frame.data(), 64, 48), 1);
    EXPECT_TRUE(recorder->open);
}

} // namespace recorder_test
