/*
 * Tests of the TurboJPEG layer: parameters per quality mode, the worst-case
 * buffer size, the refusal of short output buffers, and the header checks
 * that refuse images of another size, sampling or colour space before any
 * plane byte is written.
 */
#include "codec/jpeg.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <turbojpeg.h>

namespace
{

/* Planes of a width x height 4:2:0 image, steps = plane widths. */
struct Planes
{
    Planes(uint32_t w, uint32_t h, uint8_t fill)
        : width(w), height(h), y(static_cast<size_t>(w) * h, fill),
          u(static_cast<size_t>((w + 1) / 2) * ((h + 1) / 2), fill), v(u)
    {
    }
    BYTE* const* Mutable()
    {
        ptrs = {y.data(), u.data(), v.data()};
        return ptrs.data();
    }
    const BYTE* const* Const()
    {
        cptrs = {y.data(), u.data(), v.data()};
        return cptrs.data();
    }
    const uint32_t* Steps()
    {
        steps = {width, (width + 1) / 2, (width + 1) / 2};
        return steps.data();
    }
    uint32_t width, height;
    std::vector<BYTE> y, u, v;
    std::array<BYTE*, 3> ptrs{};
    std::array<const BYTE*, 3> cptrs{};
    std::array<uint32_t, 3> steps{};
};

/* A JPEG image of a grey BGRX picture made by the library directly. */
std::vector<BYTE> LibraryGreyJpeg(int width, int height, int subsampling, int flags = 0)
{
    std::vector<BYTE> pixels(static_cast<size_t>(width) * height * 4);
    for (size_t i = 0; i < pixels.size(); i++)
        pixels[i] = static_cast<BYTE>(i * 7);
    tjhandle handle = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    const int result = tjCompress2(handle, pixels.data(), width, 0, height, TJPF_BGRX, &jpeg, &size,
                                   subsampling, 90, flags);
    std::vector<BYTE> out;
    if (result == 0)
        out.assign(jpeg, jpeg + size);
    tjFree(jpeg);
    tjDestroy(handle);
    return out;
}

} // namespace

/* Each quality mode maps to its quality and flag bits; unknown modes to
 * quality 0 with only the no-reallocation flag. */
TEST(OruJpeg, ParamsPerMode)
{
    const struct
    {
        uint32_t mode, quality, flags;
    } cases[] = {{1, 70, 0xD00}, {2, 85, 0xC00}, {3, 100, 0x1C00},      {4, 100, 0x1C00},
                 {0, 0, 0x400},  {5, 0, 0x400},  {0xFFFFFFFF, 0, 0x400}};
    for (const auto& c : cases)
    {
        ORU_JPEG_PARAMS params{1, 1};
        ASSERT_TRUE(OruJpeg_GetParams(c.mode, &params));
        EXPECT_EQ(params.quality, c.quality) << c.mode;
        EXPECT_EQ(params.flags, c.flags) << c.mode;
    }
    EXPECT_FALSE(OruJpeg_GetParams(2, nullptr));
}

/* The worst-case size matches the library's own for 4:2:0 and is 0 for
 * sizes outside the accepted range. */
TEST(OruJpeg, BufferSizeMatchesLibrary)
{
    const uint32_t sizes[][2] = {{1, 1}, {16, 16}, {17, 33}, {64, 32}, {1920, 1080}, {16384, 2}};
    for (const auto& s : sizes)
    {
        EXPECT_EQ(OruJpeg_BufferSize(s[0], s[1]),
                  tjBufSize(static_cast<int>(s[0]), static_cast<int>(s[1]), TJSAMP_420));
        EXPECT_EQ(OruJpeg_BufferSize(s[0], s[1]),
                  ((s[0] + 15) / 16 * 16) * ((s[1] + 15) / 16 * 16) * 3 + 2048);
    }
    EXPECT_EQ(OruJpeg_BufferSize(0, 10), 0u);
    EXPECT_EQ(OruJpeg_BufferSize(16385, 10), 0u);
}

/* An output buffer below the worst case is refused before compression, and
 * not one byte of it is written. */
TEST(OruJpeg, ShortOutputBufferRefused)
{
    void* compressor = OruJpeg_InitCompress();
    ASSERT_NE(compressor, nullptr);
    Planes planes(64, 32, 128);
    ORU_JPEG_PARAMS params;
    OruJpeg_GetParams(2, &params);
    const size_t need = OruJpeg_BufferSize(64, 32);
    std::vector<BYTE> out(need, 0xA5);
    EXPECT_EQ(OruJpeg_CompressYUV(compressor, planes.Const(), 64, planes.Steps(), 32, out.data(),
                                  need - 1, &params),
              ORU_JPEG_E_BUFFER);
    EXPECT_EQ(std::count(out.begin(), out.end(), 0xA5), static_cast<long>(need));
    /* With the full size a small image fits. */
    const int length = OruJpeg_CompressYUV(compressor, planes.Const(), 64, planes.Steps(), 32,
                                           out.data(), need, &params);
    EXPECT_GT(length, 0);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[1], 0xD8);
    OruJpeg_Free(compressor);
}

/* Images that are not exactly the expected size, 4:2:0 and YCbCr are refused
 * with the mismatch code and the planes stay as they were. */
TEST(OruJpeg, HeaderMismatchRefusedBeforeWriting)
{
    void* decompressor = OruJpeg_InitDecompress();
    ASSERT_NE(decompressor, nullptr);
    const struct
    {
        const char* name;
        std::vector<BYTE> jpeg;
        int expected;
    } cases[] = {
        {"4:2:0 of the right size", LibraryGreyJpeg(64, 32, TJSAMP_420), 1},
        {"4:4:4", LibraryGreyJpeg(64, 32, TJSAMP_444), ORU_JPEG_E_MISMATCH},
        {"4:2:2", LibraryGreyJpeg(64, 32, TJSAMP_422), ORU_JPEG_E_MISMATCH},
        {"greyscale", LibraryGreyJpeg(64, 32, TJSAMP_GRAY), ORU_JPEG_E_MISMATCH},
        {"wider", LibraryGreyJpeg(66, 32, TJSAMP_420), ORU_JPEG_E_MISMATCH},
        {"taller", LibraryGreyJpeg(64, 34, TJSAMP_420), ORU_JPEG_E_MISMATCH},
        {"smaller", LibraryGreyJpeg(32, 16, TJSAMP_420), ORU_JPEG_E_MISMATCH},
        {"larger than the planes", LibraryGreyJpeg(640, 320, TJSAMP_420), ORU_JPEG_E_MISMATCH},
        {"not a JPEG", std::vector<BYTE>(100, 0x41), ORU_JPEG_E_HEADER},
    };
    for (const auto& c : cases)
    {
        ASSERT_FALSE(c.jpeg.empty()) << c.name;
        Planes planes(64, 32, 0x5A);
        const int result = OruJpeg_DecompressYUV(decompressor, c.jpeg.data(), c.jpeg.size(),
                                                 planes.Mutable(), 64, planes.Steps(), 32, 0);
        EXPECT_EQ(result, c.expected) << c.name;
        if (c.expected != 1)
        {
            EXPECT_EQ(std::count(planes.y.begin(), planes.y.end(), 0x5A),
                      static_cast<long>(planes.y.size()))
                << c.name;
        }
    }
    OruJpeg_Free(decompressor);
}

/* Arguments outside the contract are refused with the invalid code. */
TEST(OruJpeg, InvalidArgumentsRefused)
{
    void* decompressor = OruJpeg_InitDecompress();
    Planes planes(64, 32, 0);
    const std::vector<BYTE> jpeg = LibraryGreyJpeg(64, 32, TJSAMP_420);
    const uint32_t shortSteps[3] = {63, 32, 32};
    EXPECT_EQ(OruJpeg_DecompressYUV(nullptr, jpeg.data(), jpeg.size(), planes.Mutable(), 64,
                                    planes.Steps(), 32, 0),
              ORU_JPEG_E_INVALID);
    EXPECT_EQ(OruJpeg_DecompressYUV(decompressor, jpeg.data(), 0, planes.Mutable(), 64,
                                    planes.Steps(), 32, 0),
              ORU_JPEG_E_INVALID);
    EXPECT_EQ(OruJpeg_DecompressYUV(decompressor, jpeg.data(), jpeg.size(), planes.Mutable(), 64,
                                    shortSteps, 32, 0),
              ORU_JPEG_E_INVALID);
    EXPECT_EQ(OruJpeg_DecompressYUV(decompressor, jpeg.data(), jpeg.size(), planes.Mutable(), 0,
                                    planes.Steps(), 32, 0),
              ORU_JPEG_E_INVALID);
    OruJpeg_Free(decompressor);
    OruJpeg_Free(nullptr);
}

/* After any failure, the next good image decodes: a header read that
 * stopped half-way does not leak into the next call. */
TEST(OruJpeg, HandleUsableAfterEachFailure)
{
    void* decompressor = OruJpeg_InitDecompress();
    const std::vector<BYTE> good = LibraryGreyJpeg(64, 32, TJSAMP_420);
    const std::vector<BYTE> failures[] = {
        std::vector<BYTE>(good.begin(), good.begin() + 20),
        std::vector<BYTE>(good.begin(), good.begin() + static_cast<long>(good.size() / 2)),
        std::vector<BYTE>(good.begin(), good.end() - 40),
        std::vector<BYTE>(50, 0x41),
        LibraryGreyJpeg(64, 32, TJSAMP_444),
        {0xFF, 0xD8, 0xFF, 0xD9},
    };
    for (const auto& bad : failures)
    {
        Planes planes(64, 32, 0);
        EXPECT_LT(OruJpeg_DecompressYUV(decompressor, bad.data(), bad.size(), planes.Mutable(), 64,
                                        planes.Steps(), 32, 0),
                  0);
        EXPECT_EQ(OruJpeg_DecompressYUV(decompressor, good.data(), good.size(), planes.Mutable(),
                                        64, planes.Steps(), 32, 0),
                  1)
            << bad.size();
    }
    OruJpeg_Free(decompressor);
}
