/*
 * Tests of the screen codec object: creation defaults and setters, codec
 * definitions and colour formats, initialisation per codec id, JPEG round
 * trips in every quality mode and both plane formats, rectangles inside a
 * larger frame, and the refusal of hostile payloads and rectangles without
 * touching the surface or calling the recorder.
 */
#include "codec/codec_private.h"

#include <sched.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "codec/codec_test_support.h"
#include "codec/recorder.h"
#include "primitives/primitives.h"
#include "tests/support/temp_folder.h"
#include "tests/support/threads.h"
#include "tests/support/wait.h"
#include "utils/log_capture_test.h"

namespace
{

using quor::codec_test::DesktopFrame;
using quor::codec_test::Psnr;

struct CodecDeleter
{
    void operator()(OruCodec* codec) const { OruCodec_Free(codec); }
};
using Codec = std::unique_ptr<OruCodec, CodecDeleter>;

struct RecorderDeleter
{
    void operator()(OruRecorder* recorder) const { OruRecorder_Free(recorder); }
};
using Recorder = std::unique_ptr<OruRecorder, RecorderDeleter>;

Codec MakeCodec(BYTE side, uint32_t width, uint32_t height, uint32_t mode = 2, bool ycocgr = true)
{
    Codec codec(OruCodec_New(side));
    OruCodec_SetSize(codec.get(), width, height);
    OruCodec_SetQualityMode(codec.get(), mode);
    const ORU_CODEC_DEF def{0, ORU_CODEC_JPEG, ycocgr ? 1u : 0u};
    EXPECT_EQ(OruCodec_SetCodecDef(codec.get(), &def), 1);
    return codec;
}

/* Encodes a rectangle of frame (row step 4 x frameWidth) into a payload. */
std::vector<BYTE> Encode(OruCodec* codec, const std::vector<BYTE>& frame, uint32_t frameWidth,
                         uint32_t x, uint32_t y, uint32_t w, uint32_t h)
{
    std::vector<BYTE> out(OruJpeg_BufferSize(w, h));
    const int length = OruCodec_Encode(codec, out.data(), static_cast<uint32_t>(out.size()), x, y,
                                       w, h, frame.data(), 4 * frameWidth, ORU_CODEC_JPEG);
    out.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return out;
}

size_t FilesIn(const std::string& folder)
{
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        count += entry.is_regular_file() ? 1 : 0;
    return count;
}

/* A JPEG made by the library directly from a BGRX picture. */
std::vector<BYTE> LibraryJpeg(int width, int height, int subsampling)
{
    const std::vector<BYTE> pixels =
        DesktopFrame(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    std::vector<BYTE> out;
    if (tjCompress2(handle, pixels.data(), width, 0, height, TJPF_BGRX, &jpeg, &size, subsampling,
                    80, 0) == 0)
        out.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    return out;
}

} // namespace

/* A new codec has codec id 2, quality mode 2, YCBCR planes and no buffers;
 * NULL codecs are ignored. */
TEST(OruCodec, NewDefaults)
{
    Codec codec(OruCodec_New(1));
    ASSERT_TRUE(codec);
    EXPECT_EQ(codec->side, 1);
    EXPECT_EQ(codec->codecId, ORU_CODEC_JPEG);
    EXPECT_EQ(codec->qualityMode, 2u);
    EXPECT_EQ(codec->initialised, 0);
    EXPECT_EQ(codec->ycocgr, 0);
    EXPECT_EQ(codec->planeBuffer, nullptr);
    OruCodec_Free(nullptr);
    OruCodec_Reset(nullptr);
    OruCodec_SetRecorder(nullptr, nullptr);
}

/* Quality modes 1..4 are stored, others ignored; a stored mode reaches the
 * JPEG parameters only at the next initialisation. */
TEST(OruCodec, QualityModeTakesEffectAtInit)
{
    Codec codec = MakeCodec(1, 64, 32);
    const struct
    {
        uint32_t mode, stored;
    } cases[] = {{0, 2}, {5, 2}, {1, 1}, {4, 4}, {3, 3}, {0xFFFFFFFF, 3}};
    for (const auto& c : cases)
    {
        OruCodec_SetQualityMode(codec.get(), c.mode);
        EXPECT_EQ(codec->qualityMode, c.stored) << c.mode;
    }
    OruCodec_SetQualityMode(codec.get(), 2);
    ASSERT_EQ(OruCodec_Init(codec.get(), ORU_CODEC_JPEG), 1);
    EXPECT_EQ(codec->jpegParams.quality, 85u);
    OruCodec_SetQualityMode(codec.get(), 1);
    ASSERT_EQ(OruCodec_Init(codec.get(), ORU_CODEC_JPEG), 1);
    EXPECT_EQ(codec->jpegParams.quality, 85u);
    OruCodec_Reset(codec.get());
    EXPECT_EQ(codec->initialised, 0);
    ASSERT_EQ(OruCodec_Init(codec.get(), ORU_CODEC_JPEG), 1);
    EXPECT_EQ(codec->jpegParams.quality, 70u);
    EXPECT_EQ(codec->jpegParams.flags, 0xD00u);
}

/* Only ids 2 and 3 are supported, stored, and accepted in definitions. */
TEST(OruCodec, CodecIdsAndDefinitions)
{
    Codec codec(OruCodec_New(0));
    const struct
    {
        uint16_t id;
        int supported;
    } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 0}, {0x8002, 0}, {0xFFFF, 0}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(OruCodec_IsSupported(nullptr, c.id), c.supported) << c.id;
        const uint16_t before = codec->codecId;
        EXPECT_EQ(OruCodec_SetCodecId(codec.get(), c.id), c.supported) << c.id;
        EXPECT_EQ(codec->codecId, c.supported ? c.id : before) << c.id;
        const ORU_CODEC_DEF def{7, c.id, 0};
        EXPECT_EQ(OruCodec_SetCodecDef(codec.get(), &def), c.supported) << c.id;
    }
    EXPECT_EQ(OruCodec_SetCodecDef(codec.get(), nullptr), 0);
}

/* The JPEG definition's bit 0 selects YCoCg-R planes and with them the
 * capture and encode colour formats; GFWX definitions change nothing. */
TEST(OruCodec, ColourFormatsFollowTheJpegDefinition)
{
    Codec codec(OruCodec_New(1));
    EXPECT_EQ(OruCodec_GetCaptureColorFormat(codec.get()), 0u);
    EXPECT_EQ(OruCodec_GetEncodeColorFormat(codec.get()), 1u);

    const ORU_CODEC_DEF jpeg{0, ORU_CODEC_JPEG, 3};
    ASSERT_EQ(OruCodec_SetCodecDef(codec.get(), &jpeg), 1);
    EXPECT_EQ(codec->ycocgr, 1);
    EXPECT_EQ(OruCodec_GetCaptureColorFormat(codec.get()), 3u);
    EXPECT_EQ(OruCodec_GetEncodeColorFormat(codec.get()), 3u);

    const ORU_CODEC_DEF gfwx{0, ORU_CODEC_GFWX, 1};
    ASSERT_EQ(OruCodec_SetCodecDef(codec.get(), &gfwx), 1);
    EXPECT_EQ(codec->ycocgr, 1);
    ASSERT_EQ(OruCodec_SetCodecId(codec.get(), ORU_CODEC_GFWX), 1);
    EXPECT_EQ(OruCodec_GetCaptureColorFormat(codec.get()), 0u);

    const ORU_CODEC_DEF standard{0, ORU_CODEC_JPEG, 2};
    EXPECT_EQ(OruCodec_SetCodecDef(codec.get(), &standard), 1);
    EXPECT_EQ(codec->ycocgr, 0);
    EXPECT_EQ(OruCodec_GetEncodeColorFormat(codec.get()), 1u);
}

/* Unsupported ids give 0 from every coding call and write nothing. */
TEST(OruCodec, UnsupportedIdsWriteNothing)
{
    Codec codec = MakeCodec(1, 64, 32);
    const std::vector<BYTE> frame = DesktopFrame(64, 32);
    for (uint16_t id : {0, 1, 4, 0xFFFF})
    {
        std::vector<BYTE> out(OruJpeg_BufferSize(64, 32), 0xA5);
        std::vector<BYTE> surface(64 * 32 * 4, 0x11);
        EXPECT_EQ(OruCodec_Encode(codec.get(), out.data(), static_cast<uint32_t>(out.size()), 0, 0,
                                  64, 32, frame.data(), 256, id),
                  0);
        EXPECT_EQ(OruCodec_Decode(codec.get(), surface.data(), 256, 0, 0, 64, 32, out.data(),
                                  static_cast<uint32_t>(out.size()), id),
                  0);
        EXPECT_EQ(std::count(out.begin(), out.end(), 0xA5), static_cast<long>(out.size()));
        EXPECT_EQ(std::count(surface.begin(), surface.end(), 0x11),
                  static_cast<long>(surface.size()));
        EXPECT_EQ(codec->codecId, ORU_CODEC_JPEG);
    }
}

/* The GFWX parameters of each quality mode; unknown modes are lossless. */
TEST(OruCodec, GfwxParamsPerMode)
{
    const struct
    {
        uint32_t mode;
        uint16_t quality;
        BYTE chroma, boost;
    } cases[] = {{1, 48, 8, 8},   {2, 64, 4, 8},   {3, 96, 2, 8},
                 {4, 1024, 1, 1}, {0, 1024, 1, 1}, {9, 1024, 1, 1}};
    for (const auto& c : cases)
    {
        ORU_GFWX_PARAMS params{};
        ASSERT_EQ(OruGfwx_GetParams(c.mode, &params), 1);
        EXPECT_EQ(params.quality_level, c.quality) << c.mode;
        EXPECT_EQ(params.chroma_scale, c.chroma) << c.mode;
        EXPECT_EQ(params.boost, c.boost) << c.mode;
        EXPECT_EQ(params.block_size, 7) << c.mode;
        EXPECT_EQ(params.filter, 0) << c.mode;
        EXPECT_EQ(params.quantization, 0) << c.mode;
        EXPECT_EQ(params.encoder, 1) << c.mode;
        EXPECT_EQ(memcmp(&params.transform, "A711", 4), 0) << c.mode;
    }
    EXPECT_EQ(OruGfwx_GetParams(1, nullptr), 0);
}

/* A GFWX frame on a new codec logs the id mismatch and prepares the GFWX
 * buffers; a frame with no stream after its header is refused without
 * touching the surface. */
TEST(OruCodec, GfwxRequestPreparesBuffersAndRefusesAnEmptyFrame)
{
    OruLogCapture log;
    Codec codec = MakeCodec(0, 64, 32, 3);
    std::vector<BYTE> surface(64 * 32 * 4, 0x11);
    const BYTE payload[40] = {'G', 'F', 'W', 'X', 2,  36, 0, 0, 96, 0, 2, 7, 0,   0,   1,   8,
                              64,  0,   0,   0,   32, 0,  0, 0, 1,  0, 3, 0, 'A', '7', '1', '1'};
    EXPECT_EQ(OruCodec_Decode(codec.get(), surface.data(), 256, 0, 0, 64, 32, payload,
                              sizeof(payload), ORU_CODEC_GFWX),
              -1);
    const auto texts = log.Texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "codec id mismatch: expected: 2, actual: 3"),
              texts.end());
    EXPECT_EQ(codec->codecId, ORU_CODEC_GFWX);
    EXPECT_EQ(codec->initialised, 1);
    ASSERT_NE(codec->gfwxWork, nullptr);
    EXPECT_EQ(codec->gfwxSampleCount, 3u * 64 * 32);
    EXPECT_EQ(codec->gfwxParams.quality_level, 96);
    EXPECT_EQ(codec->gfwxParams.chroma_scale, 2);
    EXPECT_EQ(codec->gfwxParams.transform, ORU_GFWX_TRANSFORM_A711);
    EXPECT_EQ(std::count(surface.begin(), surface.end(), 0x11), static_cast<long>(surface.size()));
    /* Back to JPEG: the GFWX buffer goes, the plane buffer comes. */
    EXPECT_EQ(OruCodec_Init(codec.get(), ORU_CODEC_JPEG), 1);
    EXPECT_EQ(codec->gfwxWork, nullptr);
    EXPECT_NE(codec->planeBuffer, nullptr);
}

/* Encode and decode round trips stay within each mode's error bound, in
 * both plane formats, and better modes never lose more. */
TEST(OruCodec, RoundTripErrorBoundedPerMode)
{
    constexpr uint32_t kW = 320, kH = 240;
    const std::vector<BYTE> frame = DesktopFrame(kW, kH);
    /* Minimum PSNR (dB) per mode 1..4. */
    const double bounds[] = {30.0, 34.0, 42.0, 42.0};
    for (bool ycocgr : {false, true})
    {
        double previous = 0;
        for (uint32_t mode = 1; mode <= 4; mode++)
        {
            Codec encoder = MakeCodec(1, kW, kH, mode, ycocgr);
            Codec decoder = MakeCodec(0, kW, kH, mode, ycocgr);
            const std::vector<BYTE> payload = Encode(encoder.get(), frame, kW, 0, 0, kW, kH);
            ASSERT_FALSE(payload.empty());
            std::vector<BYTE> surface(frame.size(), 0);
            ASSERT_EQ(OruCodec_Decode(decoder.get(), surface.data(), 4 * kW, 0, 0, kW, kH,
                                      payload.data(), static_cast<uint32_t>(payload.size()),
                                      ORU_CODEC_JPEG),
                      1);
            const double psnr = Psnr(frame.data(), 4 * kW, surface.data(), 4 * kW, kW, kH);
            EXPECT_GE(psnr, bounds[mode - 1]) << "mode " << mode << " ycocgr " << ycocgr;
            EXPECT_GE(psnr + 0.01, previous) << "mode " << mode << " ycocgr " << ycocgr;
            previous = psnr;
            for (size_t i = 3; i < surface.size(); i += 4)
                ASSERT_EQ(surface[i], 255);
        }
    }
}

/* A rectangle inside a larger frame becomes a JPEG of the rectangle's size,
 * and decoding it writes that rectangle of the surface only. */
TEST(OruCodec, RectangleOfLargerFrame)
{
    constexpr uint32_t kW = 256, kH = 128;
    const std::vector<BYTE> frame = DesktopFrame(kW, kH);
    Codec encoder = MakeCodec(1, kW, kH, 3);
    Codec decoder = MakeCodec(0, kW, kH, 3);
    const std::vector<BYTE> payload = Encode(encoder.get(), frame, kW, 100, 40, 64, 32);
    ASSERT_FALSE(payload.empty());

    tjhandle handle = tjInitDecompress();
    int w = 0, h = 0, sampling = -1, colorspace = -1;
    ASSERT_EQ(
        tjDecompressHeader3(handle, payload.data(), payload.size(), &w, &h, &sampling, &colorspace),
        0);
    tjDestroy(handle);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 32);
    EXPECT_EQ(sampling, TJSAMP_420);
    EXPECT_EQ(colorspace, TJCS_YCbCr);

    std::vector<BYTE> surface(frame.size(), 0x33);
    ASSERT_EQ(OruCodec_Decode(decoder.get(), surface.data(), 4 * kW, 100, 40, 64, 32,
                              payload.data(), static_cast<uint32_t>(payload.size()),
                              ORU_CODEC_JPEG),
              1);
    for (uint32_t y = 0; y < kH; y++)
    {
        for (uint32_t x = 0; x < kW; x++)
        {
            const bool inside = x >= 100 && x < 164 && y >= 40 && y < 72;
            if (!inside)
            {
                ASSERT_EQ(surface[(y * kW + x) * 4], 0x33) << x << "," << y;
            }
        }
    }
    EXPECT_GE(Psnr(frame.data() + (40 * kW + 100) * 4, 4 * kW, surface.data() + (40 * kW + 100) * 4,
                   4 * kW, 64, 32),
              30.0);
}

/* Planes that capture converted already give the same payload as the
 * codec's own conversion with the YCoCg-R flag. */
TEST(OruCodec, EncodeOfPlanesMatchesEncodeOfPixels)
{
    constexpr uint32_t kW = 128, kH = 64;
    const std::vector<BYTE> frame = DesktopFrame(kW, kH);
    std::vector<BYTE> y(kW * kH), co(kW * kH / 4), cg(kW * kH / 4);
    BYTE* planes[3] = {y.data(), co.data(), cg.data()};
    const int32_t steps[3] = {kW, kW / 2, kW / 2};
    ASSERT_EQ(Lumo_RGBToYCoCgR420_8u_P3AC4R(frame.data(), 4 * kW, planes, steps, kW, kH),
              LUMO_SUCCESS);

    Codec a = MakeCodec(1, kW, kH);
    Codec b = MakeCodec(1, kW, kH);
    const std::vector<BYTE> expected = Encode(a.get(), frame, kW, 32, 16, 64, 32);
    std::vector<BYTE> out(OruJpeg_BufferSize(64, 32));
    const BYTE* const source[3] = {y.data(), co.data(), cg.data()};
    const uint32_t usteps[3] = {kW, kW / 2, kW / 2};
    const int length =
        OruCodec_EncodeYCoCgR420(b.get(), out.data(), static_cast<uint32_t>(out.size()), 32, 16, 64,
                                 32, source, usteps, ORU_CODEC_JPEG);
    ASSERT_GT(length, 0);
    out.resize(static_cast<size_t>(length));
    EXPECT_EQ(out, expected);
    EXPECT_EQ(OruCodec_EncodeYCoCgR420(b.get(), out.data(), static_cast<uint32_t>(out.size()), 0, 0,
                                       64, 32, source, usteps, ORU_CODEC_GFWX),
              0);
}

/* An output buffer below the worst case, or rectangles that leave the frame
 * or split 2 x 2 blocks, fail without a byte written past the buffer. */
TEST(OruCodec, EncodeRefusesWhatDoesNotFit)
{
    constexpr uint32_t kW = 128, kH = 64;
    const std::vector<BYTE> frame = DesktopFrame(kW, kH);
    Codec codec = MakeCodec(1, kW, kH);
    const struct
    {
        const char* name;
        uint32_t x, y, w, h;
        size_t outSize;
    } cases[] = {
        {"buffer one byte short", 0, 0, 64, 32, OruJpeg_BufferSize(64, 32) - 1},
        {"buffer of a tiny frame", 0, 0, 16, 16, 16 * 16 * 4},
        {"right edge outside", 96, 0, 64, 32, OruJpeg_BufferSize(64, 32)},
        {"bottom edge outside", 0, 48, 64, 32, OruJpeg_BufferSize(64, 32)},
        {"huge x", 0xFFFFFFFE, 0, 64, 32, OruJpeg_BufferSize(64, 32)},
        {"odd width", 0, 0, 63, 32, OruJpeg_BufferSize(64, 32)},
        {"odd y", 0, 1, 64, 32, OruJpeg_BufferSize(64, 32)},
        {"empty", 0, 0, 0, 32, OruJpeg_BufferSize(64, 32)},
    };
    for (const auto& c : cases)
    {
        std::vector<BYTE> out(c.outSize + 64, 0xA5);
        EXPECT_EQ(OruCodec_Encode(codec.get(), out.data(), static_cast<uint32_t>(c.outSize), c.x,
                                  c.y, c.w, c.h, frame.data(), 4 * kW, ORU_CODEC_JPEG),
                  -1)
            << c.name;
        EXPECT_EQ(std::count(out.begin() + static_cast<long>(c.outSize), out.end(), 0xA5), 64)
            << c.name;
    }
    /* A row step shorter than the rectangle's rows is refused too. */
    std::vector<BYTE> out(OruJpeg_BufferSize(64, 32));
    EXPECT_EQ(OruCodec_Encode(codec.get(), out.data(), static_cast<uint32_t>(out.size()), 64, 0, 64,
                              32, frame.data(), 4 * 100, ORU_CODEC_JPEG),
              -1);
}

/* Hostile payloads and rectangles are refused: the surface keeps every byte
 * and the recorder sees nothing. */
TEST(OruCodec, HostilePayloadsRefused)
{
    constexpr uint32_t kW = 128, kH = 64;
    quor::test::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string recordings = folder.Path("");
    Recorder recorder(OruRecorder_New());
    OruRecorder_SetDirectory(recorder.get(), recordings.c_str());
    OruRecorder_SetEnabled(recorder.get(), TRUE);
    Codec codec = MakeCodec(0, kW, kH, 2, false);
    OruCodec_SetRecorder(codec.get(), recorder.get());

    const std::vector<BYTE> good = LibraryJpeg(64, 32, TJSAMP_420);
    std::vector<BYTE> truncated(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    std::vector<BYTE> noise(2000);
    std::mt19937 rng(3);
    for (BYTE& b : noise)
        b = static_cast<BYTE>(rng());
    noise[0] = 0xFF;
    noise[1] = 0xD8;
    const struct
    {
        const char* name;
        std::vector<BYTE> payload;
        uint32_t x, y, w, h;
    } cases[] = {
        {"empty payload", {}, 0, 0, 64, 32},
        {"truncated image", truncated, 0, 0, 64, 32},
        {"noise after a start marker", noise, 0, 0, 64, 32},
        {"4:4:4 where 4:2:0 is expected", LibraryJpeg(64, 32, TJSAMP_444), 0, 0, 64, 32},
        {"4:2:2", LibraryJpeg(64, 32, TJSAMP_422), 0, 0, 64, 32},
        {"greyscale", LibraryJpeg(64, 32, TJSAMP_GRAY), 0, 0, 64, 32},
        {"image larger than the rectangle", LibraryJpeg(128, 64, TJSAMP_420), 0, 0, 64, 32},
        {"image smaller than the rectangle", LibraryJpeg(32, 16, TJSAMP_420), 0, 0, 64, 32},
        {"image larger than the surface", LibraryJpeg(256, 128, TJSAMP_420), 0, 0, 256, 128},
        {"rectangle past the right edge", good, 96, 0, 64, 32},
        {"rectangle past the bottom edge", good, 0, 40, 64, 32},
        {"rectangle at a wrapping offset", good, 0xFFFFFFC0, 0, 64, 32},
        {"odd rectangle", LibraryJpeg(63, 31, TJSAMP_420), 0, 0, 63, 31},
    };
    for (const auto& c : cases)
    {
        std::vector<BYTE> surface(kW * kH * 4, 0x11);
        EXPECT_EQ(OruCodec_Decode(codec.get(), surface.data(), 4 * kW, c.x, c.y, c.w, c.h,
                                  c.payload.empty() ? good.data() : c.payload.data(),
                                  static_cast<uint32_t>(c.payload.size()), ORU_CODEC_JPEG),
                  -1)
            << c.name;
        EXPECT_EQ(std::count(surface.begin(), surface.end(), 0x11),
                  static_cast<long>(surface.size()))
            << c.name;
    }
    EXPECT_EQ(FilesIn(recordings), 0u);

    /* The same decoder still decodes a good image, which reaches the
     * recorder. */
    std::vector<BYTE> surface(kW * kH * 4, 0x11);
    EXPECT_EQ(OruCodec_Decode(codec.get(), surface.data(), 4 * kW, 64, 32, 64, 32, good.data(),
                              static_cast<uint32_t>(good.size()), ORU_CODEC_JPEG),
              1);
    EXPECT_EQ(FilesIn(recordings), 1u);
}

/* Randomly damaged images never make the decoder read or write out of
 * bounds (checked by the sanitizers); each is decoded or refused. */
TEST(OruCodec, DamagedImagesDecodeOrFailSafely)
{
    constexpr uint32_t kW = 64, kH = 32;
    Codec codec = MakeCodec(0, kW, kH, 1, true);
    const std::vector<BYTE> good = LibraryJpeg(kW, kH, TJSAMP_420);
    std::mt19937 rng(11);
    for (int round = 0; round < 300; round++)
    {
        std::vector<BYTE> damaged = good;
        const int flips = 1 + static_cast<int>(rng() % 8);
        for (int i = 0; i < flips; i++)
            damaged[rng() % damaged.size()] = static_cast<BYTE>(rng());
        if (round % 3 == 0)
            damaged.resize(rng() % damaged.size() + 1);
        std::vector<BYTE> surface(kW * kH * 4, 0x11);
        const int result =
            OruCodec_Decode(codec.get(), surface.data(), 4 * kW, 0, 0, kW, kH, damaged.data(),
                            static_cast<uint32_t>(damaged.size()), ORU_CODEC_JPEG);
        ASSERT_TRUE(result == 1 || result == -1) << round;
        if (result == -1)
        {
            ASSERT_EQ(std::count(surface.begin(), surface.end(), 0x11),
                      static_cast<long>(surface.size()))
                << round;
        }
    }
}

/* The rectangles are checked against the frame the buffers were made for:
 * a larger size set without a reset does not widen it, and a frame above
 * the size limit fails initialisation until a reset with a sane size. */
TEST(OruCodec, BuffersBoundRectanglesUntilReset)
{
    const std::vector<BYTE> frame = DesktopFrame(128, 64);
    Codec codec = MakeCodec(1, 64, 32);
    EXPECT_FALSE(Encode(codec.get(), frame, 128, 0, 0, 64, 32).empty());
    OruCodec_SetSize(codec.get(), 128, 64);
    EXPECT_TRUE(Encode(codec.get(), frame, 128, 64, 32, 64, 32).empty());
    OruCodec_Reset(codec.get());
    EXPECT_FALSE(Encode(codec.get(), frame, 128, 64, 32, 64, 32).empty());

    OruCodec_Reset(codec.get());
    OruCodec_SetSize(codec.get(), ORU_CODEC_MAX_DIMENSION + 2, 2);
    EXPECT_EQ(OruCodec_Init(codec.get(), ORU_CODEC_JPEG), 0);
    EXPECT_EQ(codec->initialised, 0);
    std::vector<BYTE> out(OruJpeg_BufferSize(64, 32));
    EXPECT_EQ(OruCodec_Encode(codec.get(), out.data(), static_cast<uint32_t>(out.size()), 0, 0, 64,
                              32, frame.data(), 512, ORU_CODEC_JPEG),
              -1);
}

/* A large GFWX frame is coded with the codec's workers, which are joined
 * when its buffers go (reset or free) and come back with the next frame. */
TEST(OruCodec, GfwxWorkersGoWithTheBuffers)
{
    constexpr uint32_t kW = 1920, kH = 1080;
    const std::vector<BYTE> frame = DesktopFrame(kW, kH);
    Codec codec = MakeCodec(1, kW, kH);
    ASSERT_EQ(OruCodec_SetCodecId(codec.get(), ORU_CODEC_GFWX), 1);
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const bool several = sched_getaffinity(0, sizeof(cores), &cores) == 0 && CPU_COUNT(&cores) > 1;
    std::vector<BYTE> out(frame.size());
    auto encode = [&]
    {
        return OruCodec_Encode(codec.get(), out.data(), static_cast<uint32_t>(out.size()), 0, 0, kW,
                               kH, frame.data(), 4 * kW, ORU_CODEC_GFWX);
    };
    /* A joined thread leaves the process's task list a moment later. */
    auto gone = []
    {
        return quor::test::WaitUntil([] { return quor::test::ThreadsNamed("OruGfwxWorker") == 0; },
                                     5000);
    };
    /* A part of the screen under a megapixel is coded on the caller's
     * thread: waking workers for it costs more CPU than it saves time. */
    ASSERT_GT(OruCodec_Encode(codec.get(), out.data(), static_cast<uint32_t>(out.size()), 0, 0, 800,
                              kH, frame.data(), 4 * kW, ORU_CODEC_GFWX),
              0);
    EXPECT_EQ(quor::test::ThreadsNamed("OruGfwxWorker"), 0);
    for (int round = 0; round < 2; round++)
    {
        ASSERT_GT(encode(), 0);
        if (several)
        {
            EXPECT_GT(quor::test::ThreadsNamed("OruGfwxWorker"), 0) << "round " << round;
        }
        OruCodec_Reset(codec.get());
        EXPECT_TRUE(gone()) << "round " << round;
    }
    ASSERT_GT(encode(), 0);
    codec.reset();
    EXPECT_TRUE(gone());
}

/* A decoded surface reaches the recorder only when its rows are exactly
 * 4 x the frame width, so that the recorder reads it as it is laid out. */
TEST(OruCodec, RecorderGetsTightSurfacesOnly)
{
    constexpr uint32_t kW = 64, kH = 32;
    quor::test::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string recordings = folder.Path("");
    Recorder recorder(OruRecorder_New());
    OruRecorder_SetDirectory(recorder.get(), recordings.c_str());
    OruRecorder_SetEnabled(recorder.get(), TRUE);
    Codec codec = MakeCodec(0, kW, kH);
    OruCodec_SetRecorder(codec.get(), recorder.get());
    Codec encoder = MakeCodec(1, kW, kH);
    const std::vector<BYTE> frame = DesktopFrame(kW, kH);
    const std::vector<BYTE> payload = Encode(encoder.get(), frame, kW, 0, 0, kW, kH);

    std::vector<BYTE> padded(kH * (4 * kW + 32));
    EXPECT_EQ(OruCodec_Decode(codec.get(), padded.data(), 4 * kW + 32, 0, 0, kW, kH, payload.data(),
                              static_cast<uint32_t>(payload.size()), ORU_CODEC_JPEG),
              1);
    EXPECT_EQ(FilesIn(recordings), 0u);
    std::vector<BYTE> tight(kH * 4 * kW);
    EXPECT_EQ(OruCodec_Decode(codec.get(), tight.data(), 4 * kW, 0, 0, kW, kH, payload.data(),
                              static_cast<uint32_t>(payload.size()), ORU_CODEC_JPEG),
              1);
    EXPECT_EQ(FilesIn(recordings), 1u);
}
