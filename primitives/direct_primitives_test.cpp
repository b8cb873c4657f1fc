/*
 * Tests of the primitives called without the table: alpha, A710, YCbCr
 * 4:2:0 (known values and agreement with the BT.709 formulas within the
 * rounding of 1/256 weights), sample scaling and BGRA image scaling.
 */
#include "primitives/primitives.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

using Pixel = std::array<uint8_t, 4>; /* B, G, R, A */

Pixel Apply(int (*fn)(const uint8_t*, int32_t, uint8_t*, int32_t, uint32_t, uint32_t), Pixel in)
{
    Pixel out{};
    EXPECT_EQ(fn(in.data(), 4, out.data(), 4, 1, 1), 0);
    return out;
}

// Premultiplication and its inverse on single pixels, including the
// choices for alpha 0 and for channels above their alpha.
TEST(AlphaTest, KnownPixels)
{
    struct Case
    {
        Pixel in, multiplied, unmultiplied;
    };
    const std::vector<Case> cases = {
        {{255, 128, 1, 128}, {128, 64, 0, 128}, {255, 255, 1, 128}},
        {{10, 20, 30, 255}, {10, 20, 30, 255}, {10, 20, 30, 255}},
        {{10, 20, 30, 0}, {0, 0, 0, 0}, {10, 20, 30, 0}},
        {{64, 32, 0, 128}, {32, 16, 0, 128}, {127, 63, 0, 128}},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(Apply(Lumo_MultiplyAlpha, c.in), c.multiplied);
        EXPECT_EQ(Apply(Lumo_UnmultiplyAlpha, c.in), c.unmultiplied);
    }
}

// Width 0 writes nothing; NULL images are refused.
TEST(AlphaTest, EmptyAndNull)
{
    Pixel px{1, 2, 3, 4}, out{9, 9, 9, 9};
    EXPECT_EQ(Lumo_MultiplyAlpha(px.data(), 4, out.data(), 4, 0, 1), 0);
    EXPECT_EQ(Lumo_UnmultiplyAlpha(px.data(), 4, out.data(), 4, 1, 0), 0);
    EXPECT_EQ(out, (Pixel{9, 9, 9, 9}));
    EXPECT_EQ(Lumo_MultiplyAlpha(nullptr, 4, out.data(), 4, 1, 1), LUMO_ERROR_INVALID);
}

// Every BGRA value survives A710 forward and inverse; white is Y 127, U 0,
// V 0; the samples stay in their ranges.
TEST(A710Test, LosslessForEveryValue)
{
    std::vector<uint8_t> src(256 * 256 * 4), back(256 * 256 * 4);
    std::array<std::vector<int16_t>, 3> planes;
    for (auto& p : planes)
        p.resize(256 * 256);
    int16_t* out[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    const int16_t* in[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
    const int32_t steps[3] = {512, 512, 512};
    for (uint32_t r = 0; r < 256; r++)
    {
        for (uint32_t i = 0; i < 256 * 256; i++)
        {
            src[4 * i] = static_cast<uint8_t>(i & 0xFF);
            src[4 * i + 1] = static_cast<uint8_t>(i >> 8);
            src[4 * i + 2] = static_cast<uint8_t>(r);
            src[4 * i + 3] = 0;
        }
        ASSERT_EQ(Lumo_RGBToA710_16s_P3AC4R(src.data(), 1024, out, steps, 256, 256), 0);
        ASSERT_EQ(Lumo_A710ToRGB_16s_P3AC4R(in, steps, back.data(), 1024, 256, 256), 0);
        for (uint32_t i = 0; i < 256 * 256; i++)
        {
            ASSERT_TRUE(planes[0][i] >= -128 && planes[0][i] <= 127);
            ASSERT_TRUE(planes[1][i] >= -255 && planes[1][i] <= 255);
            ASSERT_TRUE(planes[2][i] >= -255 && planes[2][i] <= 255);
            for (int k = 0; k < 3; k++)
                ASSERT_EQ(back[4 * i + k], src[4 * i + k]) << "red " << r << " pixel " << i;
            ASSERT_EQ(back[4 * i + 3], 255);
        }
        if (r == 255)
        {
            const size_t white = 256 * 256 - 1;
            EXPECT_EQ(planes[0][white], 127);
            EXPECT_EQ(planes[1][white], 0);
            EXPECT_EQ(planes[2][white], 0);
        }
    }
}

/* A w x h image of one colour through the YCbCr forward conversion. */
struct YCbCr
{
    std::vector<uint8_t> y, cb, cr;
};

YCbCr ForwardYCbCr(const std::vector<uint8_t>& bgra, uint32_t w, uint32_t h)
{
    const uint32_t cw = (w + 1) / 2, ch = (h + 1) / 2;
    YCbCr out{std::vector<uint8_t>(w * h), std::vector<uint8_t>(cw * ch),
              std::vector<uint8_t>(cw * ch)};
    uint8_t* planes[3] = {out.y.data(), out.cb.data(), out.cr.data()};
    const int32_t steps[3] = {static_cast<int32_t>(w), static_cast<int32_t>(cw),
                              static_cast<int32_t>(cw)};
    EXPECT_EQ(
        Lumo_RGBToYCbCr420_8u_P3AC4R(bgra.data(), static_cast<int32_t>(4 * w), planes, steps, w, h),
        0);
    return out;
}

std::vector<uint8_t> InverseYCbCr(const YCbCr& in, uint32_t w, uint32_t h)
{
    const uint32_t cw = (w + 1) / 2;
    std::vector<uint8_t> bgra(4 * w * h, 0xEE);
    const uint8_t* planes[3] = {in.y.data(), in.cb.data(), in.cr.data()};
    const int32_t steps[3] = {static_cast<int32_t>(w), static_cast<int32_t>(cw),
                              static_cast<int32_t>(cw)};
    EXPECT_EQ(
        Lumo_YCbCr420ToRGB_8u_P3AC4R(planes, steps, bgra.data(), static_cast<int32_t>(4 * w), w, h),
        0);
    return bgra;
}

std::vector<uint8_t> Uniform(uint32_t w, uint32_t h, uint8_t b, uint8_t g, uint8_t r)
{
    std::vector<uint8_t> bgra(4 * w * h);
    for (size_t i = 0; i < w * h; i++)
    {
        bgra[4 * i] = b;
        bgra[4 * i + 1] = g;
        bgra[4 * i + 2] = r;
        bgra[4 * i + 3] = 0;
    }
    return bgra;
}

// Known YCbCr values: white, a blue block and a single blue pixel (a
// quarter of a block), and what they decode to.
TEST(YCbCr420Test, KnownValues)
{
    const YCbCr white = ForwardYCbCr(Uniform(2, 2, 255, 255, 255), 2, 2);
    EXPECT_EQ(white.y, std::vector<uint8_t>(4, 254));
    EXPECT_EQ(white.cb[0], 128);
    EXPECT_EQ(white.cr[0], 128);
    const auto whiteBack = InverseYCbCr(white, 2, 2);
    for (int i = 0; i < 4; i++)
    {
        EXPECT_EQ(whiteBack[4 * i], 254);
        EXPECT_EQ(whiteBack[4 * i + 1], 254);
        EXPECT_EQ(whiteBack[4 * i + 2], 254);
        EXPECT_EQ(whiteBack[4 * i + 3], 255);
    }

    const YCbCr blue = ForwardYCbCr(Uniform(2, 2, 255, 0, 0), 2, 2);
    EXPECT_EQ(blue.y, std::vector<uint8_t>(4, 17));
    EXPECT_EQ(blue.cb[0], 255);
    EXPECT_EQ(blue.cr[0], 116);
    const auto decoded = InverseYCbCr(blue, 2, 2);
    for (int i = 0; i < 4; i++)
    {
        EXPECT_EQ(decoded[4 * i], 252);
        EXPECT_EQ(decoded[4 * i + 1], 0);
        EXPECT_EQ(decoded[4 * i + 2], 0);
        EXPECT_EQ(decoded[4 * i + 3], 255);
    }

    const YCbCr single = ForwardYCbCr(Uniform(1, 1, 255, 0, 0), 1, 1);
    EXPECT_EQ(single.cb[0], 159);
    EXPECT_EQ(single.cr[0], 125);
}

/* Full-range BT.709 in real numbers. */
struct Real
{
    double y, cb, cr;
};

Real Bt709(double b, double g, double r)
{
    const double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    return {y, (b - y) / 1.8556 + 128.0, (r - y) / 1.5748 + 128.0};
}

// For uniform blocks over a grid of colours, Y, Cb and Cr lie within 2 of
// the real-valued BT.709 formulas (weights in 1/256 steps, results rounded
// down).
TEST(YCbCr420Test, ForwardAgreesWithBt709)
{
    for (int b = 0; b < 256; b += 15)
    {
        for (int g = 0; g < 256; g += 15)
        {
            for (int r = 0; r < 256; r += 15)
            {
                const auto bgra = Uniform(2, 2, static_cast<uint8_t>(b), static_cast<uint8_t>(g),
                                          static_cast<uint8_t>(r));
                const YCbCr out = ForwardYCbCr(bgra, 2, 2);
                const Real ref = Bt709(b, g, r);
                const std::string at =
                    std::to_string(b) + "," + std::to_string(g) + "," + std::to_string(r);
                ASSERT_LE(std::fabs(out.y[0] - ref.y), 2.0) << at;
                ASSERT_LE(std::fabs(out.cb[0] - ref.cb), 2.0) << at;
                ASSERT_LE(std::fabs(out.cr[0] - ref.cr), 2.0) << at;
            }
        }
    }
}

// Over a grid of Y, Cb and Cr, the decoded colour lies within 1.5 of the
// real-valued BT.709 inverse (both limited to 0..255).
TEST(YCbCr420Test, InverseAgreesWithBt709)
{
    auto clamp = [](double v) { return std::min(255.0, std::max(0.0, v)); };
    for (int y = 0; y < 256; y += 5)
    {
        for (int cb = 0; cb < 256; cb += 5)
        {
            for (int cr = 0; cr < 256; cr += 5)
            {
                YCbCr in{std::vector<uint8_t>(4, static_cast<uint8_t>(y)),
                         {static_cast<uint8_t>(cb)},
                         {static_cast<uint8_t>(cr)}};
                const auto px = InverseYCbCr(in, 2, 2);
                const double c = cb - 128.0, d = cr - 128.0;
                const double b = clamp(y + 1.8556 * c);
                const double r = clamp(y + 1.5748 * d);
                const double g = clamp(y - (0.2126 * 1.5748 * d + 0.0722 * 1.8556 * c) / 0.7152);
                const std::string at =
                    std::to_string(y) + "," + std::to_string(cb) + "," + std::to_string(cr);
                ASSERT_LE(std::fabs(px[0] - b), 1.5) << at;
                ASSERT_LE(std::fabs(px[1] - g), 1.5) << at;
                ASSERT_LE(std::fabs(px[2] - r), 1.5) << at;
            }
        }
    }
}

// At odd sizes the forward conversion writes every Y and the partial
// blocks' chroma; the inverse writes every pixel of the rectangle.
TEST(YCbCr420Test, OddSizes)
{
    const uint32_t w = 3, h = 3;
    const YCbCr out = ForwardYCbCr(Uniform(w, h, 255, 0, 0), w, h);
    EXPECT_EQ(out.y, std::vector<uint8_t>(9, 17));
    /* Blocks of 4, 2, 2 and 1 pixels: a quarter of their blue sums. */
    EXPECT_EQ(out.cb, (std::vector<uint8_t>{255, 191, 191, 159}));
    const auto back = InverseYCbCr(out, w, h);
    for (size_t i = 0; i < w * h; i++)
        EXPECT_EQ(back[4 * i + 3], 255) << "pixel " << i;
}

// MulC keeps the low 16 bits; DivC truncates towards zero and refuses 0.
TEST(SampleScaleTest, MulAndDiv)
{
    std::vector<int16_t> s = {-9, 9, -16, 0, 7, 32767, -32768};
    ASSERT_EQ(Lumo_DivC_16s_I(8, s.data(), static_cast<uint32_t>(s.size())), 0);
    EXPECT_EQ(s, (std::vector<int16_t>{-1, 1, -2, 0, 0, 4095, -4096}));

    std::vector<int16_t> m = {-255, 255, 4096, -3};
    ASSERT_EQ(Lumo_MulC_16s_I(8, m.data(), static_cast<uint32_t>(m.size())), 0);
    EXPECT_EQ(m, (std::vector<int16_t>{-2040, 2040, -32768, -24}));

    std::vector<int16_t> keep = {5, 6};
    EXPECT_EQ(Lumo_DivC_16s_I(0, keep.data(), 2), LUMO_ERROR_INVALID);
    EXPECT_EQ(Lumo_MulC_16s_I(3, keep.data(), 0), 0);
    EXPECT_EQ(keep, (std::vector<int16_t>{5, 6}));
}

std::vector<uint8_t> Scaled(const std::vector<uint8_t>& src, uint32_t sw, uint32_t sh, uint32_t dw,
                            uint32_t dh, uint32_t filter, int* result)
{
    std::vector<uint8_t> dst(4 * dw * dh, 0);
    *result = Lumo_Scale_8u_C4R(src.data(), static_cast<int32_t>(4 * sw), sw, sh, dst.data(),
                                static_cast<int32_t>(4 * dw), dw, dh, filter);
    return dst;
}

// Filters outside 0..3 scale bilinearly; nearest-pixel doubling repeats
// each pixel; refused sizes give LUMO_ERROR_INVALID.
TEST(ImageScaleTest, Filters)
{
    std::vector<uint8_t> src(4 * 4 * 4);
    for (size_t i = 0; i < src.size(); i++)
        src[i] = static_cast<uint8_t>(i * 13);
    int r7 = 1, r2 = 1, r0 = 1;
    EXPECT_EQ(Scaled(src, 4, 4, 7, 5, 7, &r7), Scaled(src, 4, 4, 7, 5, 2, &r2));
    EXPECT_EQ(r7, 0);
    EXPECT_EQ(r2, 0);

    const auto doubled = Scaled(src, 4, 4, 8, 8, 0, &r0);
    EXPECT_EQ(r0, 0);
    for (uint32_t y = 0; y < 8; y++)
    {
        for (uint32_t x = 0; x < 8; x++)
        {
            for (int k = 0; k < 4; k++)
                ASSERT_EQ(doubled[(y * 8 + x) * 4 + k], src[((y / 2) * 4 + x / 2) * 4 + k]);
        }
    }

    int refused = 0;
    Scaled(src, 4, 4, 0, 4, 2, &refused);
    EXPECT_EQ(refused, LUMO_ERROR_INVALID);
    EXPECT_EQ(Lumo_Scale_8u_C4R(nullptr, 16, 4, 4, src.data(), 16, 4, 4, 2), LUMO_ERROR_INVALID);
}

} // namespace
