/*
 * Every variant of every table slot writes the same bytes, and returns the
 * same result, as the plain variant on the same input: odd and even sizes,
 * padded steps, 1 x 1, rectangles at the bottom-right edge of their image
 * and bottom-up images. Whole buffers are compared, so bytes that a variant
 * must leave alone are checked too.
 */
#include "primitives/test_images.h"

#include <array>

#include <gtest/gtest.h>

namespace
{

using namespace quor::lumo_test;

std::string CaseName(const std::string& variant, const Size& size, const Layout& layout)
{
    return variant + " " + std::to_string(size.width) + "x" + std::to_string(size.height) + " " +
           layout.name;
}

/* Three planes of elementSize-byte samples: the Y plane full size, the
 * others chromaWidth x chromaHeight. */
struct Planes
{
    std::array<Image, 3> images;
    std::array<int32_t, 3> steps{};

    template <typename T> std::array<T*, 3> Pointers() const
    {
        return {images[0].As<T>(), images[1].As<T>(), images[2].As<T>()};
    }
    bool operator==(const Planes& o) const
    {
        for (int i = 0; i < 3; i++)
        {
            if (images[i].storage != o.images[i].storage)
                return false;
        }
        return true;
    }
};

Planes MakePlanes(const Size& luma, const Size& chroma, uint32_t elementSize, const Layout& layout)
{
    Planes p;
    for (int i = 0; i < 3; i++)
    {
        const Size s = i == 0 ? luma : chroma;
        p.images[i] = MakeImage(s.width, s.height, elementSize, layout);
        p.steps[i] = p.images[i].step;
    }
    return p;
}

class VariantsTest : public ::testing::Test
{
protected:
    std::mt19937 rng{20200107};
};

// BGRA to 16-bit YCoCg-R: every variant equals the plain one.
TEST_F(VariantsTest, RgbToYCoCgR16)
{
    const auto variants = RgbToYCoCgRVariants();
    for (const Size& size : Sizes())
    {
        for (const Layout& layout : Layouts())
        {
            Image src = MakeImage(size.width, size.height, 4, layout);
            FillRandom(src, rng);
            Planes expected = MakePlanes(size, size, 2, layout);
            for (Image& image : expected.images)
                FillPattern(image, 0xA5);
            const Planes initial = expected;
            const int expectedResult =
                variants[0].fn(src.rect, src.step, expected.Pointers<int16_t>().data(),
                               expected.steps.data(), size.width, size.height);
            ASSERT_EQ(expectedResult, LUMO_SUCCESS);
            for (size_t v = 1; v < variants.size(); v++)
            {
                Planes out = initial;
                EXPECT_EQ(variants[v].fn(src.rect, src.step, out.Pointers<int16_t>().data(),
                                         out.steps.data(), size.width, size.height),
                          expectedResult)
                    << CaseName(variants[v].name, size, layout);
                EXPECT_TRUE(out == expected) << CaseName(variants[v].name, size, layout);
            }
        }
    }
}

// 16-bit YCoCg-R to BGRA, on samples over the whole 16-bit range: every
// variant equals the plain one (no wrap-around in the pipeline).
TEST_F(VariantsTest, YCoCgR16ToRgb)
{
    const auto variants = YCoCgRToRgbVariants();
    for (const Size& size : Sizes())
    {
        for (const Layout& layout : Layouts())
        {
            Planes src = MakePlanes(size, size, 2, layout);
            for (Image& image : src.images)
                FillRandom(image, rng);
            Image expected = MakeImage(size.width, size.height, 4, layout);
            FillPattern(expected, 0x5A);
            const Image initial = expected;
            const auto planes = src.Pointers<const int16_t>();
            const int expectedResult =
                variants[0].fn(planes.data(), src.steps.data(), expected.rect, expected.step,
                               size.width, size.height);
            ASSERT_EQ(expectedResult, LUMO_SUCCESS);
            for (size_t v = 1; v < variants.size(); v++)
            {
                Image out = initial;
                EXPECT_EQ(variants[v].fn(planes.data(), src.steps.data(), out.rect, out.step,
                                         size.width, size.height),
                          expectedResult)
                    << CaseName(variants[v].name, size, layout);
                EXPECT_EQ(out.storage, expected.storage)
                    << CaseName(variants[v].name, size, layout);
            }
        }
    }
}

// BGRA to 4:2:0 YCoCg-R: every variant writes exactly the whole blocks, as
// the plain one does, at odd sizes too.
TEST_F(VariantsTest, RgbToYCoCgR420)
{
    const auto variants = RgbToYCoCgR420Variants();
    for (const Size& size : Sizes())
    {
        const Size chroma{size.width / 2, size.height / 2};
        for (const Layout& layout : Layouts())
        {
            Image src = MakeImage(size.width, size.height, 4, layout);
            FillRandom(src, rng);
            Planes expected = MakePlanes(size, chroma, 1, layout);
            for (Image& image : expected.images)
                FillPattern(image, 0xA5);
            const Planes initial = expected;
            const int expectedResult =
                variants[0].fn(src.rect, src.step, expected.Pointers<uint8_t>().data(),
                               expected.steps.data(), size.width, size.height);
            ASSERT_EQ(expectedResult, LUMO_SUCCESS);
            for (size_t v = 1; v < variants.size(); v++)
            {
                Planes out = initial;
                EXPECT_EQ(variants[v].fn(src.rect, src.step, out.Pointers<uint8_t>().data(),
                                         out.steps.data(), size.width, size.height),
                          expectedResult)
                    << CaseName(variants[v].name, size, layout);
                EXPECT_TRUE(out == expected) << CaseName(variants[v].name, size, layout);
            }
        }
    }
}

// 4:2:0 YCoCg-R to BGRA: every variant converts the whole blocks and leaves
// an odd last column or row as it was, like the plain one.
TEST_F(VariantsTest, YCoCgR420ToRgb)
{
    const auto variants = YCoCgR420ToRgbVariants();
    for (const Size& size : Sizes())
    {
        const Size chroma{size.width / 2, size.height / 2};
        for (const Layout& layout : Layouts())
        {
            Planes src = MakePlanes(size, chroma, 1, layout);
            for (Image& image : src.images)
                FillRandom(image, rng);
            Image expected = MakeImage(size.width, size.height, 4, layout);
            FillPattern(expected, 0x5A);
            const Image initial = expected;
            const auto planes = src.Pointers<const uint8_t>();
            const int expectedResult =
                variants[0].fn(planes.data(), src.steps.data(), expected.rect, expected.step,
                               size.width, size.height);
            ASSERT_EQ(expectedResult, LUMO_SUCCESS);
            for (size_t v = 1; v < variants.size(); v++)
            {
                Image out = initial;
                EXPECT_EQ(variants[v].fn(planes.data(), src.steps.data(), out.rect, out.step,
                                         size.width, size.height),
                          expectedResult)
                    << CaseName(variants[v].name, size, layout);
                EXPECT_EQ(out.storage, expected.storage)
                    << CaseName(variants[v].name, size, layout);
            }
        }
    }
}

// BGRA to full-range YCbCr 4:2:0: every variant writes the plain one's bytes,
// including the partial blocks of an odd last column or row.
TEST_F(VariantsTest, RgbToYCbCr420)
{
    const auto variants = RgbToYCbCr420Variants();
    for (const Size& size : Sizes())
    {
        const Size chroma{(size.width + 1) / 2, (size.height + 1) / 2};
        for (const Layout& layout : Layouts())
        {
            Image src = MakeImage(size.width, size.height, 4, layout);
            FillRandom(src, rng);
            Planes expected = MakePlanes(size, chroma, 1, layout);
            for (Image& image : expected.images)
                FillPattern(image, 0xA5);
            const Planes initial = expected;
            const int expectedResult =
                variants[0].fn(src.rect, src.step, expected.Pointers<uint8_t>().data(),
                               expected.steps.data(), size.width, size.height);
            ASSERT_EQ(expectedResult, LUMO_SUCCESS);
            for (size_t v = 1; v < variants.size(); v++)
            {
                Planes out = initial;
                EXPECT_EQ(variants[v].fn(src.rect, src.step, out.Pointers<uint8_t>().data(),
                                         out.steps.data(), size.width, size.height),
                          expectedResult)
                    << CaseName(variants[v].name, size, layout);
                EXPECT_TRUE(out == expected) << CaseName(variants[v].name, size, layout);
            }
        }
    }
}

// Full-range YCbCr 4:2:0 to BGRA over every sample value: every variant
// writes the plain one's bytes, clamping alike, odd sizes included.
TEST_F(VariantsTest, YCbCr420ToRgb)
{
    const auto variants = YCbCr420ToRgbVariants();
    for (const Size& size : Sizes())
    {
        const Size chroma{(size.width + 1) / 2, (size.height + 1) / 2};
        for (const Layout& layout : Layouts())
        {
            Planes src = MakePlanes(size, chroma, 1, layout);
            for (Image& image : src.images)
                FillRandom(image, rng);
            Image expected = MakeImage(size.width, size.height, 4, layout);
            FillPattern(expected, 0x5A);
            const Image initial = expected;
            const auto planes = src.Pointers<const uint8_t>();
            const int expectedResult =
                variants[0].fn(planes.data(), src.steps.data(), expected.rect, expected.step,
                               size.width, size.height);
            ASSERT_EQ(expectedResult, LUMO_SUCCESS);
            for (size_t v = 1; v < variants.size(); v++)
            {
                Image out = initial;
                EXPECT_EQ(variants[v].fn(planes.data(), src.steps.data(), out.rect, out.step,
                                         size.width, size.height),
                          expectedResult)
                    << CaseName(variants[v].name, size, layout);
                EXPECT_EQ(out.storage, expected.storage)
                    << CaseName(variants[v].name, size, layout);
            }
        }
    }
}

// Every pair of chroma values and the extreme luma values convert alike in
// every variant: the rearranged arithmetic is exact over the whole range.
TEST_F(VariantsTest, YCbCr420ToRgbEveryChromaPair)
{
    constexpr uint32_t kWidth = 512, kHeight = 512; /* one block per chroma pair */
    std::vector<uint8_t> luma(kWidth * kHeight), cb(kWidth / 2 * kHeight / 2),
        cr(kWidth / 2 * kHeight / 2);
    for (uint32_t y = 0; y < kHeight; y++)
    {
        for (uint32_t x = 0; x < kWidth; x++)
            luma[y * kWidth + x] = static_cast<uint8_t>((x + y) % 3 == 0 ? 0 : (x % 2 ? 255 : x));
    }
    for (uint32_t j = 0; j < kHeight / 2; j++)
    {
        for (uint32_t i = 0; i < kWidth / 2; i++)
        {
            cb[j * kWidth / 2 + i] = static_cast<uint8_t>(i);
            cr[j * kWidth / 2 + i] = static_cast<uint8_t>(j);
        }
    }
    const uint8_t* planes[3] = {luma.data(), cb.data(), cr.data()};
    const int32_t steps[3] = {kWidth, kWidth / 2, kWidth / 2};
    const auto variants = YCbCr420ToRgbVariants();
    std::vector<uint8_t> expected(kWidth * kHeight * 4);
    ASSERT_EQ(variants[0].fn(planes, steps, expected.data(), kWidth * 4, kWidth, kHeight),
              LUMO_SUCCESS);
    for (size_t v = 1; v < variants.size(); v++)
    {
        std::vector<uint8_t> out(expected.size());
        ASSERT_EQ(variants[v].fn(planes, steps, out.data(), kWidth * 4, kWidth, kHeight),
                  LUMO_SUCCESS);
        EXPECT_EQ(out, expected) << variants[v].name;
    }
}

/* Differences to plant in the second image of a compare: none, the first
 * element, the last element, and a few random ones. */
std::vector<std::vector<size_t>> DifferenceSets(size_t width, size_t height, std::mt19937& rng)
{
    const size_t count = width * height;
    std::vector<std::vector<size_t>> sets = {{}, {0}, {count - 1}};
    std::vector<size_t> random;
    for (int i = 0; i < 3; i++)
        random.push_back(rng() % count);
    sets.push_back(random);
    return sets;
}

template <typename Variants>
void CheckCompare(const Variants& variants, uint32_t elementSize, std::mt19937& rng)
{
    for (const Size& size : Sizes())
    {
        for (const Layout& layout : Layouts())
        {
            Image a = MakeImage(size.width, size.height, elementSize, layout);
            FillRandom(a, rng);
            for (const auto& set : DifferenceSets(size.width, size.height, rng))
            {
                Image b = a;
                for (size_t index : set)
                {
                    const size_t x = index % size.width, y = index / size.width;
                    uint8_t* element = b.rect +
                                       quor::lumo::RowOffset(b.step, static_cast<uint32_t>(y)) +
                                       x * elementSize;
                    element[rng() % elementSize] ^= static_cast<uint8_t>(1 + rng() % 255);
                }
                LUMO_RECT expected{};
                const int expectedResult = variants[0].fn(a.rect, a.step, b.rect, b.step,
                                                          size.width, size.height, &expected);
                ASSERT_EQ(expectedResult, set.empty() ? 0 : 1);
                for (size_t v = 1; v < variants.size(); v++)
                {
                    LUMO_RECT rect{1, 2, 3, 4};
                    const std::string name = CaseName(variants[v].name, size, layout) + " with " +
                                             std::to_string(set.size()) + " differences";
                    EXPECT_EQ(variants[v].fn(a.rect, a.step, b.rect, b.step, size.width,
                                             size.height, &rect),
                              expectedResult)
                        << name;
                    EXPECT_EQ(memcmp(&rect, &expected, sizeof(rect)), 0) << name;
                }
            }
        }
    }
}

// Compare32: every variant finds the same rectangle as the plain one.
TEST_F(VariantsTest, Compare32) { CheckCompare(Compare32Variants(), 4, rng); }

// Compare8: every variant finds the same rectangle as the plain one.
TEST_F(VariantsTest, Compare8) { CheckCompare(Compare8Variants(), 1, rng); }

// Copy: every variant copies the same bytes, from and to rectangles at the
// edges, with padded, packed (negative) and non-pixel-multiple steps.
TEST_F(VariantsTest, Copy)
{
    const auto variants = CopyVariants();
    struct Steps
    {
        const char* name;
        uint32_t srcPad, dstPad, srcX, srcY, dstX, dstY;
        bool packed; /* negative steps */
    };
    const std::vector<Steps> steps = {
        {"tight", 0, 0, 0, 0, 0, 0, false}, {"padded", 12, 20, 0, 0, 0, 0, false},
        {"edges", 8, 4, 3, 2, 1, 4, false}, {"byte steps", 2, 6, 1, 1, 2, 0, false},
        {"packed", 0, 0, 0, 0, 0, 0, true},
    };
    for (const Size& size : Sizes())
    {
        for (const Steps& s : steps)
        {
            const Layout srcLayout{"src", s.srcPad, s.srcX, s.srcY, false};
            const Layout dstLayout{"dst", s.dstPad, s.dstX, s.dstY, false};
            Image src = MakeImage(size.width, size.height, 4, srcLayout);
            FillRandom(src, rng);
            Image expected = MakeImage(size.width, size.height, 4, dstLayout);
            FillPattern(expected, 0x33);
            const Image initial = expected;
            const int32_t srcStep = s.packed ? -1 : src.step;
            const int32_t dstStep = s.packed ? -1 : expected.step;
            ASSERT_EQ(variants[0].fn(expected.storage.data(), dstStep, s.dstX, s.dstY, size.width,
                                     size.height, src.storage.data(), srcStep, s.srcX, s.srcY),
                      LUMO_SUCCESS);
            for (size_t v = 1; v < variants.size(); v++)
            {
                Image out = initial;
                EXPECT_EQ(variants[v].fn(out.storage.data(), dstStep, s.dstX, s.dstY, size.width,
                                         size.height, src.storage.data(), srcStep, s.srcX, s.srcY),
                          LUMO_SUCCESS)
                    << variants[v].name << " " << s.name;
                EXPECT_EQ(out.storage, expected.storage)
                    << variants[v].name << " " << size.width << "x" << size.height << " " << s.name;
            }
        }
    }
}

// Move: every variant moves the same bytes as the plain one, for
// rectangles that overlap in every direction and for disjoint ones.
TEST_F(VariantsTest, Move)
{
    const auto variants = MoveVariants();
    struct Shift
    {
        int32_t dx, dy;
    };
    const std::vector<Shift> shifts = {{0, 0},  {1, 0},  {-1, 0},  {0, 1},  {0, -1}, {5, 3},
                                       {-7, 2}, {3, -4}, {-2, -1}, {40, 0}, {0, 20}, {-17, 0}};
    for (const Size& size : Sizes())
    {
        for (const Shift& shift : shifts)
        {
            for (const int32_t padPixels : {0, 3})
            {
                /* An image holding both rectangles, source at (sx, sy). */
                const uint32_t sx = shift.dx < 0 ? static_cast<uint32_t>(-shift.dx) : 0;
                const uint32_t sy = shift.dy < 0 ? static_cast<uint32_t>(-shift.dy) : 0;
                const uint32_t dx = sx + shift.dx, dy = sy + shift.dy;
                const uint32_t w = size.width + static_cast<uint32_t>(std::abs(shift.dx));
                const uint32_t h = size.height + static_cast<uint32_t>(std::abs(shift.dy));
                const Layout layout{"move", static_cast<uint32_t>(padPixels) * 4, 0, 0, false};
                Image expected = MakeImage(w, h, 4, layout);
                FillRandom(expected, rng);
                const Image initial = expected;
                ASSERT_EQ(variants[0].fn(expected.rect, expected.step, dx, dy, size.width,
                                         size.height, sx, sy),
                          LUMO_SUCCESS);
                for (size_t v = 1; v < variants.size(); v++)
                {
                    Image out = initial;
                    EXPECT_EQ(
                        variants[v].fn(out.rect, out.step, dx, dy, size.width, size.height, sx, sy),
                        LUMO_SUCCESS);
                    EXPECT_EQ(out.storage, expected.storage)
                        << variants[v].name << " " << size.width << "x" << size.height << " shift "
                        << shift.dx << "," << shift.dy << " pad " << padPixels;
                }
            }
        }
    }
}

// The table's slots hold one of the variants tested above.
TEST(VariantsTableTest, ProcessTableUsesTestedVariants)
{
    const LumoPrimitives* t = LumoPrimitives_Get();
    auto inList = [](auto fn, const auto& variants)
    {
        for (const auto& v : variants)
        {
            if (v.fn == fn)
                return true;
        }
        return false;
    };
    EXPECT_TRUE(inList(t->Compare32, Compare32Variants()));
    EXPECT_TRUE(inList(t->Compare8, Compare8Variants()));
    EXPECT_TRUE(inList(t->Copy, CopyVariants()));
    EXPECT_TRUE(inList(t->Move, MoveVariants()));
    EXPECT_TRUE(inList(t->YCoCgRToRGB_16s_P3AC4R, YCoCgRToRgbVariants()));
    EXPECT_TRUE(inList(t->RGBToYCoCgR_16s_P3AC4R, RgbToYCoCgRVariants()));
    EXPECT_TRUE(inList(t->YCoCgR420ToRGB_8u_P3AC4R, YCoCgR420ToRgbVariants()));
    EXPECT_TRUE(inList(t->RGBToYCoCgR420_8u_P3AC4R, RgbToYCoCgR420Variants()));
}

} // namespace
