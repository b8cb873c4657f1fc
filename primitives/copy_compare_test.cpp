/*
 * Tests of compare, copy and move against known answers, in every variant
 * and through the table: the tile and byte rectangles, the size limits of
 * the 16-bit result, packed steps, and overlapping moves.
 */
#include "primitives/test_images.h"

#include <vector>

#include <gtest/gtest.h>

namespace
{

using quor::lumo_test::Variant;

template <typename Fn> std::vector<Variant<Fn>> WithTable(std::vector<Variant<Fn>> list, Fn table)
{
    list.push_back({"table", table});
    return list;
}

struct RectCase
{
    uint32_t width, height;
    std::vector<std::pair<uint32_t, uint32_t>> differences; /* (x, y) */
    int result;
    LUMO_RECT rect;
};

template <typename Fn>
void CheckRects(const std::vector<Variant<Fn>>& variants, uint32_t elementSize,
                const std::vector<RectCase>& cases)
{
    for (const RectCase& c : cases)
    {
        const int32_t step = static_cast<int32_t>(c.width * elementSize);
        std::vector<uint8_t> a(c.width * c.height * elementSize, 0x10);
        std::vector<uint8_t> b = a;
        for (const auto& [x, y] : c.differences)
            b[(y * c.width + x) * elementSize + elementSize - 1] ^= 0x80;
        for (const auto& v : variants)
        {
            LUMO_RECT rect{9, 9, 9, 9};
            EXPECT_EQ(v.fn(a.data(), step, b.data(), step, c.width, c.height, &rect), c.result)
                << v.name << " " << c.width << "x" << c.height;
            EXPECT_EQ(rect.left, c.rect.left) << v.name;
            EXPECT_EQ(rect.top, c.rect.top) << v.name;
            EXPECT_EQ(rect.right, c.rect.right) << v.name;
            EXPECT_EQ(rect.bottom, c.rect.bottom) << v.name;
        }
    }
}

// Compare32 finds the 16 x 16 tiles around the differences, limited to the
// image at the right and bottom edges.
TEST(CompareTest, Compare32Rectangles)
{
    const std::vector<RectCase> cases = {
        {100, 40, {{37, 20}}, 1, {32, 16, 48, 32}},
        {100, 40, {{99, 39}}, 1, {96, 32, 100, 40}},
        {100, 40, {}, 0, {0, 0, 0, 0}},
        {100, 40, {{0, 0}, {99, 39}}, 1, {0, 0, 100, 40}},
        {100, 40, {{20, 5}, {70, 33}}, 1, {16, 0, 80, 40}},
        {1, 1, {{0, 0}}, 1, {0, 0, 1, 1}},
        {17, 17, {{16, 16}}, 1, {16, 16, 17, 17}},
    };
    CheckRects(WithTable(quor::lumo_test::Compare32Variants(), Lumo_Compare32), 4, cases);
}

// Compare8 rounds to multiples of 4, right and bottom past the image when
// the difference is near its edge.
TEST(CompareTest, Compare8Rectangles)
{
    const std::vector<RectCase> cases = {
        {6, 3, {{5, 2}}, 1, {4, 0, 8, 4}},
        {6, 3, {}, 0, {0, 0, 0, 0}},
        {40, 9, {{0, 0}}, 1, {0, 0, 4, 4}},
        {40, 9, {{17, 3}, {38, 8}}, 1, {16, 0, 40, 12}},
        {40, 9, {{21, 5}, {22, 5}}, 1, {20, 4, 24, 8}},
    };
    CheckRects(WithTable(quor::lumo_test::Compare8Variants(), Lumo_Compare8), 1, cases);
}

// Sizes whose rectangle would not fit 16 bits and NULL pointers are refused
// with a zero rectangle; a zero size gives 0 and a zero rectangle.
TEST(CompareTest, RefusedArguments)
{
    std::vector<uint8_t> image(16, 1);
    struct Case
    {
        LumoCompareFn fn;
        const uint8_t* a;
        uint32_t width, height;
        int result;
    };
    const std::vector<Case> cases = {
        {Lumo_Compare32, image.data(), 65536, 1, LUMO_ERROR_INVALID},
        {Lumo_Compare32, image.data(), 1, 65536, LUMO_ERROR_INVALID},
        {Lumo_Compare32, nullptr, 1, 1, LUMO_ERROR_INVALID},
        {Lumo_Compare32, image.data(), 0, 5, 0},
        {Lumo_Compare8, image.data(), 65533, 1, LUMO_ERROR_INVALID},
        {Lumo_Compare8, image.data(), 1, 65533, LUMO_ERROR_INVALID},
        {Lumo_Compare8, nullptr, 1, 1, LUMO_ERROR_INVALID},
        {Lumo_Compare8, image.data(), 5, 0, 0},
    };
    for (const Case& c : cases)
    {
        LUMO_RECT rect{1, 1, 1, 1};
        EXPECT_EQ(c.fn(c.a, 4, image.data(), 4, c.width, c.height, &rect), c.result)
            << c.width << "x" << c.height;
        EXPECT_EQ(rect.left + rect.top + rect.right + rect.bottom, 0);
    }
    EXPECT_EQ(Lumo_Compare32(image.data(), 4, image.data(), 4, 1, 1, nullptr), LUMO_ERROR_INVALID);
}

// A move one row down inside the same image reproduces the source rows
// exactly (rows go bottom up), in every variant.
TEST(MoveTest, OneRowDown)
{
    const uint32_t w = 9, h = 6;
    std::vector<uint8_t> original(w * h * 4);
    for (size_t i = 0; i < original.size(); i++)
        original[i] = static_cast<uint8_t>(i);
    for (const auto& v : WithTable(quor::lumo_test::MoveVariants(), Lumo_Move))
    {
        std::vector<uint8_t> image = original;
        ASSERT_EQ(v.fn(image.data(), w * 4, 0, 1, w, h - 1, 0, 0), 0);
        EXPECT_TRUE(std::equal(image.begin(), image.begin() + w * 4, original.begin())) << v.name;
        EXPECT_TRUE(std::equal(image.begin() + w * 4, image.end(), original.begin())) << v.name;
    }
}

// A move one pixel left inside a tightly packed image (negative step) is
// a shift of every row, in every variant.
TEST(MoveTest, OnePixelLeftPacked)
{
    const uint32_t w = 7, h = 3;
    std::vector<uint8_t> original(w * h * 4);
    for (size_t i = 0; i < original.size(); i++)
        original[i] = static_cast<uint8_t>(i * 5);
    for (const auto& v : WithTable(quor::lumo_test::MoveVariants(), Lumo_Move))
    {
        std::vector<uint8_t> image = original;
        ASSERT_EQ(v.fn(image.data(), -1, 0, 0, w - 1, h, 1, 0), 0);
        /* A negative step stands for (w - 1) x 4 bytes, the moved width. */
        const size_t step = (w - 1) * 4;
        std::vector<uint8_t> expected = original;
        for (uint32_t y = 0; y < h; y++)
            memmove(expected.data() + y * step, original.data() + y * step + 4, step);
        EXPECT_EQ(image, expected) << v.name;
    }
}

// Copy of a packed source (negative step) into a padded destination at an
// offset, in every variant and through the table.
TEST(CopyTest, PackedSourceIntoPaddedDestination)
{
    const uint32_t w = 5, h = 3, dstStep = 40;
    std::vector<uint8_t> src(w * h * 4);
    for (size_t i = 0; i < src.size(); i++)
        src[i] = static_cast<uint8_t>(i + 1);
    for (const auto& v : WithTable(quor::lumo_test::CopyVariants(), Lumo_Copy))
    {
        std::vector<uint8_t> dst(dstStep * (h + 1), 0);
        ASSERT_EQ(v.fn(dst.data(), dstStep, 2, 1, w, h, src.data(), -1, 0, 0), 0);
        for (uint32_t y = 0; y < h + 1; y++)
        {
            for (uint32_t x = 0; x < dstStep / 4; x++)
            {
                const bool inside = y >= 1 && x >= 2 && x < 2 + w;
                for (uint32_t k = 0; k < 4; k++)
                {
                    const uint8_t expected =
                        inside ? src[((y - 1) * w + (x - 2)) * 4 + k] : static_cast<uint8_t>(0);
                    ASSERT_EQ(dst[y * dstStep + x * 4 + k], expected)
                        << v.name << " at " << x << "," << y;
                }
            }
        }
    }
}

} // namespace
