/*
 * Tests of the YCoCg-R conversions through the public entry points (the
 * process-wide table) and the variants: known values, losslessness of
 * the 16-bit form over every BGRA value, the 4:2:0 form's known values and
 * error bound, and the sizes that write nothing or only whole blocks.
 */
#include "primitives/test_images.h"

#include <array>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

struct Bgr
{
    uint8_t b, g, r;
};

struct Samples16
{
    int16_t y, co, cg;
};

/* One pixel through a 16-bit forward conversion. */
Samples16 Forward16(LumoRgbToPlanar16Fn fn, Bgr c)
{
    const uint8_t px[4] = {c.b, c.g, c.r, 77};
    int16_t y = 0, co = 0, cg = 0;
    int16_t* planes[3] = {&y, &co, &cg};
    const int32_t steps[3] = {2, 2, 2};
    EXPECT_EQ(fn(px, 4, planes, steps, 1, 1), LUMO_SUCCESS);
    return {y, co, cg};
}

// Known 16-bit values of white, black and the primaries, in every variant.
TEST(YCoCgR16Test, KnownValues)
{
    struct Case
    {
        Bgr in;
        Samples16 out;
    };
    const std::vector<Case> cases = {
        {{255, 255, 255}, {127, 0, 0}},   {{0, 0, 0}, {-128, 0, 0}},
        {{255, 0, 0}, {-65, -255, -127}}, {{0, 0, 255}, {-65, 255, -127}},
        {{0, 255, 0}, {-1, 0, 255}},
    };
    std::vector<quor::lumo_test::Variant<LumoRgbToPlanar16Fn>> variants =
        quor::lumo_test::RgbToYCoCgRVariants();
    variants.push_back({"table", Lumo_RGBToYCoCgR_16s_P3AC4R});
    for (const auto& v : variants)
    {
        for (const Case& c : cases)
        {
            const Samples16 s = Forward16(v.fn, c.in);
            EXPECT_EQ(s.y, c.out.y) << v.name;
            EXPECT_EQ(s.co, c.out.co) << v.name;
            EXPECT_EQ(s.cg, c.out.cg) << v.name;
        }
    }
}

/* Converts all 2^24 BGRA values, 65536 at a time (blue along x, green along
 * y, one red value per image), forward and back; checks the ranges and
 * that every value comes back with alpha 255. */
void CheckLossless(LumoRgbToPlanar16Fn forward, LumoPlanar16ToRgbFn inverse, const char* name)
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
            src[4 * i + 3] = static_cast<uint8_t>(i * 7);
        }
        ASSERT_EQ(forward(src.data(), 1024, out, steps, 256, 256), LUMO_SUCCESS) << name;
        for (uint32_t i = 0; i < 256 * 256; i++)
        {
            ASSERT_TRUE(planes[0][i] >= -128 && planes[0][i] <= 127) << name;
            ASSERT_TRUE(planes[1][i] >= -255 && planes[1][i] <= 255) << name;
            ASSERT_TRUE(planes[2][i] >= -255 && planes[2][i] <= 255) << name;
        }
        ASSERT_EQ(inverse(in, steps, back.data(), 1024, 256, 256), LUMO_SUCCESS) << name;
        for (uint32_t i = 0; i < 256 * 256; i++)
        {
            ASSERT_EQ(back[4 * i], src[4 * i]) << name << " red " << r << " pixel " << i;
            ASSERT_EQ(back[4 * i + 1], src[4 * i + 1]) << name << " red " << r << " pixel " << i;
            ASSERT_EQ(back[4 * i + 2], src[4 * i + 2]) << name << " red " << r << " pixel " << i;
            ASSERT_EQ(back[4 * i + 3], 255) << name;
        }
    }
}

// Every BGRA value survives the 16-bit forward and inverse conversion, in
// each variant and through the table.
TEST(YCoCgR16Test, LosslessForEveryValue)
{
    const auto forward = quor::lumo_test::RgbToYCoCgRVariants();
    const auto inverse = quor::lumo_test::YCoCgRToRgbVariants();
    ASSERT_EQ(forward.size(), inverse.size());
    for (size_t v = 0; v < forward.size(); v++)
    {
        ASSERT_EQ(forward[v].name, inverse[v].name);
        CheckLossless(forward[v].fn, inverse[v].fn, forward[v].name.c_str());
    }
    CheckLossless(Lumo_RGBToYCoCgR_16s_P3AC4R, Lumo_YCoCgRToRGB_16s_P3AC4R, "table");
}

// Out-of-range samples from a lossy decoder are clamped to 0..255, with
// 32-bit intermediates (no wrap-around at the ends of the 16-bit range), in
// each variant and through the table.
TEST(YCoCgR16Test, InverseClamps)
{
    struct Case
    {
        Samples16 in;
        Bgr out;
    };
    const std::vector<Case> cases = {
        {{300, 0, 0}, {255, 255, 255}},
        {{-400, 0, 0}, {0, 0, 0}},
        {{32767, 32767, 32767}, {129, 255, 255}},
        {{-32768, -32768, -32768}, {128, 0, 0}},
        {{0, 600, -600}, {128, 0, 255}},
        /* At and just past the edges of the range that the vector variants
         * compute in 16-bit lanes. */
        {{8191, -8192, 8191}, {255, 255, 128}},
        {{-8192, 8191, -8192}, {0, 0, 128}},
        {{8192, -8192, 8191}, {255, 255, 129}},
        {{16383, -16384, -16384}, {255, 255, 255}},
    };
    std::vector<quor::lumo_test::Variant<LumoPlanar16ToRgbFn>> variants =
        quor::lumo_test::YCoCgRToRgbVariants();
    variants.push_back({"table", Lumo_YCoCgRToRGB_16s_P3AC4R});
    /* A row wide enough for the widest vector step, and one pixel more. */
    constexpr uint32_t kWidth = 33;
    for (const auto& v : variants)
    {
        for (const Case& c : cases)
        {
            const std::vector<int16_t> y(kWidth, c.in.y), co(kWidth, c.in.co), cg(kWidth, c.in.cg);
            const int16_t* planes[3] = {y.data(), co.data(), cg.data()};
            const int32_t steps[3] = {2 * kWidth, 2 * kWidth, 2 * kWidth};
            std::vector<uint8_t> px(4 * kWidth);
            ASSERT_EQ(v.fn(planes, steps, px.data(), 4 * kWidth, kWidth, 1), LUMO_SUCCESS);
            for (uint32_t x = 0; x < kWidth; x++)
            {
                const std::string where = v.name + " pixel " + std::to_string(x) + " of " +
                                          std::to_string(c.in.y) + "," + std::to_string(c.in.co) +
                                          "," + std::to_string(c.in.cg);
                EXPECT_EQ(px[4 * x], c.out.b) << where;
                EXPECT_EQ(px[4 * x + 1], c.out.g) << where;
                EXPECT_EQ(px[4 * x + 2], c.out.r) << where;
                EXPECT_EQ(px[4 * x + 3], 255) << where;
            }
        }
    }
}

/* A uniform 2 x 2 block through the 4:2:0 forward conversion of the table. */
struct Block420
{
    std::array<uint8_t, 4> y;
    uint8_t co, cg;
};

Block420 Forward420(Bgr c)
{
    uint8_t src[16];
    for (int i = 0; i < 4; i++)
    {
        src[4 * i] = c.b;
        src[4 * i + 1] = c.g;
        src[4 * i + 2] = c.r;
        src[4 * i + 3] = 0;
    }
    Block420 out{};
    uint8_t* planes[3] = {out.y.data(), &out.co, &out.cg};
    const int32_t steps[3] = {2, 1, 1};
    EXPECT_EQ(Lumo_RGBToYCoCgR420_8u_P3AC4R(src, 8, planes, steps, 2, 2), LUMO_SUCCESS);
    return out;
}

std::array<uint8_t, 16> Inverse420(const Block420& block)
{
    std::array<uint8_t, 16> out{};
    const uint8_t* planes[3] = {block.y.data(), &block.co, &block.cg};
    const int32_t steps[3] = {2, 1, 1};
    EXPECT_EQ(Lumo_YCoCgR420ToRGB_8u_P3AC4R(planes, steps, out.data(), 8, 2, 2), LUMO_SUCCESS);
    return out;
}

// Known 4:2:0 values of uniform blocks and what they decode to, alpha 255.
TEST(YCoCgR420Test, KnownValues)
{
    struct Case
    {
        Bgr in;
        uint8_t y, co, cg;
        Bgr decoded;
    };
    const std::vector<Case> cases = {
        {{255, 0, 0}, 63, 0, 64, {255, 0, 0}},
        {{0, 0, 0}, 0, 128, 128, {0, 1, 1}},
        {{128, 128, 128}, 128, 128, 128, {128, 129, 129}},
    };
    for (const Case& c : cases)
    {
        const Block420 block = Forward420(c.in);
        for (uint8_t y : block.y)
            EXPECT_EQ(y, c.y);
        EXPECT_EQ(block.co, c.co);
        EXPECT_EQ(block.cg, c.cg);
        const auto px = Inverse420(block);
        for (int i = 0; i < 4; i++)
        {
            EXPECT_EQ(px[4 * i], c.decoded.b);
            EXPECT_EQ(px[4 * i + 1], c.decoded.g);
            EXPECT_EQ(px[4 * i + 2], c.decoded.r);
            EXPECT_EQ(px[4 * i + 3], 255);
        }
    }
}

// A uniform block of any colour comes back within 1 per channel: the only
// loss is the chroma's lowest bit.
TEST(YCoCgR420Test, UniformBlocksRoundTripWithinOne)
{
    for (int b = 0; b < 256; b += 5)
    {
        for (int g = 0; g < 256; g += 5)
        {
            for (int r = 0; r < 256; r += 5)
            {
                const Bgr c{static_cast<uint8_t>(b), static_cast<uint8_t>(g),
                            static_cast<uint8_t>(r)};
                const auto px = Inverse420(Forward420(c));
                ASSERT_LE(std::abs(px[0] - b), 1) << b << "," << g << "," << r;
                ASSERT_LE(std::abs(px[1] - g), 1) << b << "," << g << "," << r;
                ASSERT_LE(std::abs(px[2] - r), 1) << b << "," << g << "," << r;
            }
        }
    }
}

// Width or height 0 writes nothing and succeeds, in all four conversions.
TEST(YCoCgRTest, EmptyRectanglesWriteNothing)
{
    std::vector<uint8_t> bgra(64, 0xEE), bytes(64, 0xEE);
    std::vector<int16_t> samples(32, 0x1234);
    int16_t* p16[3] = {samples.data(), samples.data() + 8, samples.data() + 16};
    uint8_t* p8[3] = {bytes.data(), bytes.data() + 16, bytes.data() + 32};
    const int32_t steps16[3] = {8, 8, 8}, steps8[3] = {4, 2, 2};
    for (const auto& [w, h] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 2}, {2, 0}, {0, 0}})
    {
        EXPECT_EQ(Lumo_RGBToYCoCgR_16s_P3AC4R(bgra.data(), 16, p16, steps16, w, h), 0);
        EXPECT_EQ(Lumo_YCoCgRToRGB_16s_P3AC4R(p16, steps16, bgra.data(), 16, w, h), 0);
        EXPECT_EQ(Lumo_RGBToYCoCgR420_8u_P3AC4R(bgra.data(), 16, p8, steps8, w, h), 0);
        EXPECT_EQ(Lumo_YCoCgR420ToRGB_8u_P3AC4R(p8, steps8, bgra.data(), 16, w, h), 0);
    }
    EXPECT_EQ(bgra, std::vector<uint8_t>(64, 0xEE));
    EXPECT_EQ(bytes, std::vector<uint8_t>(64, 0xEE));
    EXPECT_EQ(samples, std::vector<int16_t>(32, 0x1234));
}

// Through the table, a 3 x 2 rectangle converts its one whole block both
// ways and leaves the odd column alone.
TEST(YCoCgR420Test, OddWidthConvertsWholeBlocksOnly)
{
    std::vector<uint8_t> bgra(3 * 2 * 4);
    for (size_t i = 0; i < bgra.size(); i++)
        bgra[i] = static_cast<uint8_t>(40 + 3 * i);
    std::vector<uint8_t> y(6, 0xEE), co(1, 0xEE), cg(1, 0xEE);
    uint8_t* planes[3] = {y.data(), co.data(), cg.data()};
    const int32_t steps[3] = {3, 1, 1};
    ASSERT_EQ(Lumo_RGBToYCoCgR420_8u_P3AC4R(bgra.data(), 12, planes, steps, 3, 2), 0);
    EXPECT_NE(y[0], 0xEE);
    EXPECT_NE(y[4], 0xEE);
    EXPECT_EQ(y[2], 0xEE);
    EXPECT_EQ(y[5], 0xEE);
    EXPECT_NE(co[0], 0xEE);

    std::vector<uint8_t> out(3 * 2 * 4, 0xEE);
    const uint8_t* in[3] = {y.data(), co.data(), cg.data()};
    ASSERT_EQ(Lumo_YCoCgR420ToRGB_8u_P3AC4R(in, steps, out.data(), 12, 3, 2), 0);
    for (int row = 0; row < 2; row++)
    {
        EXPECT_EQ(out[row * 12 + 3], 255) << "alpha of pixel 0, row " << row;
        EXPECT_EQ(out[row * 12 + 7], 255) << "alpha of pixel 1, row " << row;
        for (int k = 8; k < 12; k++)
            EXPECT_EQ(out[row * 12 + k], 0xEE) << "odd column, row " << row;
    }
}

} // namespace
