/*
 * Tests of the WebM writer: pacing of frames against the frame rate, the
 * repeat of the pending frame, removal of empty recordings, refusal of an
 * existing file or link at the target path, and a short recording that
 * ffprobe reads as VP8 in WebM with the expected frame count and duration.
 * Time is the tests' own clock; files go to temporary folders.
 */
#include "codec/webm.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>
#include <vpx/vpx_codec.h>
#include <winpr/wlog.h>

#include "codec/codec_test_support.h"
#include "tests/support/temp_folder.h"
#include "utils/log_capture_test.h"

namespace webm_test
{

namespace
{

using quor::codec_test::DesktopFrame;
using quor::codec_test::FakeClock;

constexpr uint32_t kW = 160, kH = 96;

struct WriterDeleter
{
    void operator()(OruWebM* writer) const { OruWebM_Free(writer); }
};
using Writer = std::unique_ptr<OruWebM, WriterDeleter>;

Writer Open(const std::string& path, uint32_t frameRate)
{
    Writer writer(OruWebM_New());
    if (!OruWebM_Init(writer.get(), kW, kH, frameRate, 256, path.c_str()))
        writer.reset();
    return writer;
}

/* A frame that differs from its neighbours, so that every frame codes. */
std::vector<BYTE> Frame(int index)
{
    std::vector<BYTE> frame = DesktopFrame(kW, kH);
    for (uint32_t y = 0; y < 16; y++)
        for (uint32_t x = 0; x < 16; x++)
            frame[(y * kW + x + static_cast<uint32_t>(index) * 4 % (kW - 16)) * 4] = 0;
    return frame;
}

std::string Probe(const std::string& arguments, const std::string& path)
{
    int status = -1;
    const std::string output = quor::codec_test::Run(
        std::string(ORU_FFPROBE) + " -v error " + arguments + " '" + path + "'", &status);
    return status == 0 ? output : "failed: " + output;
}

} // namespace

/* With frame rate 10 and frames every 40 ms, a frame is written only when
 * 100 ms have passed since the last write: about one in three. */
TEST(OruWebM, PacingKeepsTheFrameRate)
{
    FakeClock clock;
    quor::test::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    Writer writer = Open(folder.Path("paced.webm"), 10);
    ASSERT_TRUE(writer);
    for (int i = 0; i < 30; i++)
    {
        const std::vector<BYTE> frame = Frame(i);
        EXPECT_EQ(OruWebM_Encode(writer.get(), frame.data(), kW, kH), 1);
        clock.Advance(40);
    }
    /* Writes at frames 1, 4, 7, ..., 28: the first one because nothing was
     * written before, then each 120 ms. */
    EXPECT_EQ(OruWebM_FrameCount(writer.get()), 10u);
    EXPECT_EQ(OruWebM_Duration(writer.get()), 28u * 40);
}

/* Without new frames, each call without a frame writes the pending image
 * again, whatever the frame rate. */
TEST(OruWebM, CallsWithoutFrameRepeatThePendingImage)
{
    FakeClock clock;
    quor::test::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    Writer writer = Open(folder.Path("still.webm"), 30);
    ASSERT_TRUE(writer);
    EXPECT_EQ(OruWebM_Encode(writer.get(), nullptr, kW, kH), 0);
    EXPECT_EQ(OruWebM_FrameCount(writer.get()), 0u);
    const std::vector<BYTE> frame = Frame(0);
    EXPECT_EQ(OruWebM_Encode(writer.get(), frame.data(), kW, kH), 1);
    for (int i = 0; i < 5; i++)
    {
        clock.Advance(200);
        EXPECT_EQ(OruWebM_Encode(writer.get(), nullptr, kW, kH), 0);
    }
    EXPECT_EQ(OruWebM_FrameCount(writer.get()), 5u);
    EXPECT_EQ(OruWebM_Duration(writer.get()), 1000u);
}

/* Frames of another size and writers that are not initialised are refused. */
TEST(OruWebM, RefusesWhatItCannotTake)
{
    FakeClock clock;
    quor::test::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::vector<BYTE> frame = Frame(0);
    Writer idle(OruWebM_New());
    EXPECT_EQ(OruWebM_Encode(idle.get(), frame.data(), kW, kH), -1);
    EXPECT_EQ(OruWebM_Encode(nullptr, frame.data(), kW, kH), -1);
    EXPECT_EQ(OruWebM_FrameCount(nullptr), 0u);
    EXPECT_EQ(OruWebM_Duration(nullptr), 0u);
    OruWebM_Finalize(idle.get());
    OruWebM_Uninit(nullptr);

    Writer writer = Open(folder.Path("sized.webm"), 10);
    ASSERT_TRUE(writer);
    EXPECT_EQ(OruWebM_Encode(writer.get(), frame.data(), kW - 2, kH), -1);

    const struct
    {
        uint32_t w, h;
    } sizes[] = {{0, 10}, {10, 0}, {16384, 16}};
    for (const auto& s : sizes)
    {
        Writer bad(OruWebM_New());
        EXPECT_EQ(OruWebM_Init(bad.get(), s.w, s.h, 10, 100, folder.Path("bad.webm").c_str()), 0);
    }
    EXPECT_FALSE(std::filesystem::exists(folder.Path("bad.webm")));
}

/* A recording in which nothing was written is removed when it closes, also
 * after a finalisation that flushed the encoder. */
TEST(OruWebM, EmptyRecordingIsRemoved)
{
    FakeClock clock;
    quor::test::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    for (bool finalize : {false, true})
    {
        const std::string path = folder.Path("empty.webm");
        Writer writer = Open(path, 10);
        ASSERT_TRUE(writer);
        EXPECT_TRUE(std::filesystem::exists(path));
        if (finalize)
            OruWebM_Finalize(writer.get());
        writer.reset();
        EXPECT_FALSE(std::filesystem::exists(path)) << finalize;
    }
}

/* An existing file or a link at the path is never opened: Init fails with
 * the log line and the file or the link's target keeps its content. */
TEST(OruWebM, ExistingFileOrLinkIsNotOverwritten)
{
    quor::test::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    OruLogCapture log;
    const std::string existing = folder.Path("existing.webm");
    const std::string target = folder.Path("target.txt");
    const std::string link = folder.Path("link.webm");
    quor::test::WriteText(existing, "keep");
    quor::test::WriteText(target, "keep too");
    std::filesystem::create_symlink(target, link);
    EXPECT_FALSE(Open(existing, 10));
    EXPECT_FALSE(Open(link, 10));
    EXPECT_EQ(quor::test::ReadText(existing), "keep");
    EXPECT_EQ(quor::test::ReadText(target), "keep too");
    const auto texts = log.Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "failed to create recording file " + existing),
              texts.end());
}

/* The finalisation logs frames, time and rate; under one second the actual
 * rate is 0. */
TEST(OruWebM, FinalizeLogsTheRate)
{
    quor::test::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    const struct
    {
        int frames;
        const char* text;
    } cases[] = {
        {5, "encoded 6 frames in 500ms 0/10 fps (actual/limit)"},
        {10, "encoded 11 frames in 1000ms 11/10 fps (actual/limit)"},
        {25, "encoded 26 frames in 2500ms 13/10 fps (actual/limit)"},
    };
    WLog_SetLogLevel(WLog_Get("OruWebm"), WLOG_DEBUG);
    for (const auto& c : cases)
    {
        FakeClock clock;
        OruLogCapture log;
        Writer writer = Open(folder.Path(std::to_string(c.frames) + ".webm"), 10);
        ASSERT_TRUE(writer);
        for (int i = 0; i < c.frames; i++)
        {
            const std::vector<BYTE> frame = Frame(i);
            EXPECT_EQ(OruWebM_Encode(writer.get(), frame.data(), kW, kH), 1);
            clock.Advance(100);
        }
        OruWebM_Finalize(writer.get());
        const auto texts = log.Texts();
        EXPECT_NE(std::find(texts.begin(), texts.end(), c.text), texts.end()) << c.text;
    }
    WLog_SetLogLevel(WLog_Get("OruWebm"), WLOG_LEVEL_INHERIT);
}

/* A short recording: an owner-only file with cues that ffprobe reads as
 * VP8 in WebM with ten frames over one second, a key frame first, rising
 * time stamps, a date and our writing application. */
TEST(OruWebM, ShortRecordingReadsBackWithFfprobe)
{
    FakeClock clock;
    quor::test::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string path = folder.Path("short.webm");
    {
        Writer writer = Open(path, 10);
        ASSERT_TRUE(writer);
        for (int i = 0; i < 10; i++)
        {
            const std::vector<BYTE> frame = Frame(i);
            EXPECT_EQ(OruWebM_Encode(writer.get(), frame.data(), kW, kH), 1);
            clock.Advance(100);
        }
        OruWebM_Finalize(writer.get());
        EXPECT_EQ(OruWebM_FrameCount(writer.get()), 11u); /* ten frames and one flush */
        EXPECT_EQ(OruWebM_Duration(writer.get()), 1000u);
    }

    struct stat info = {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string file = quor::test::ReadText(path);
    EXPECT_NE(file.find(std::string("vpxenc ") + vpx_codec_version_str()), std::string::npos);
    EXPECT_NE(file.find("V_VP8"), std::string::npos);
    EXPECT_NE(file.find("\x1C\x53\xBB\x6B"), std::string::npos); /* the Cues element */

    if (std::string(ORU_FFPROBE).empty())
        GTEST_SKIP() << "no ffprobe";
    EXPECT_EQ(Probe("-show_entries format=format_name -of default=nw=1:nk=1", path),
              "matroska,webm\n");
    const std::string date =
        Probe("-show_entries format_tags=creation_time -of default=nw=1:nk=1", path);
    EXPECT_EQ(date.size(), std::string("2020-03-05T14:03:07.000000Z\n").size()) << date;
    EXPECT_EQ(Probe("-select_streams v -count_packets -count_frames -show_entries "
                    "stream=codec_name,width,height,nb_read_packets,nb_read_frames "
                    "-of default=nw=1",
                    path),
              "codec_name=vp8\nwidth=160\nheight=96\nnb_read_frames=10\nnb_read_packets=10\n");
    const std::string duration = Probe("-show_entries format=duration -of default=nw=1:nk=1", path);
    EXPECT_NEAR(std::stod(duration), 1.0, 0.01) << duration;
    const std::string flags =
        Probe("-select_streams v -show_entries packet=flags -of csv=p=0", path);
    EXPECT_EQ(flags.rfind("K", 0), 0u) << flags;
    const std::string times =
        Probe("-select_streams v -show_entries packet=pts_time -of csv=p=0", path);
    EXPECT_EQ(times, "0.001000\n0.100000\n0.200000\n0.300000\n0.400000\n0.500000\n0.600000\n"
                     "0.700000\n0.800000\n0.900000\n");
}

} // namespace webm_test
