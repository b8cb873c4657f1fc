/*
 * Tests of the cursor images: the mask-row size, the conversion of small
 * 1-, 24- and 32-bit cursors into 32-bit images and back, the refusal of
 * oversized or truncated cursors, squaring and scaling of image cursors,
 * and the row copies.
 */
#include "core/mouse.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

namespace
{

using Bytes = std::vector<uint8_t>;

const uint32_t kBlack = 0xFF000000u;
const uint32_t kWhite = 0xFFFFFFFFu;

std::vector<uint32_t> Pixels(const uint8_t* image, size_t count)
{
    std::vector<uint32_t> pixels(count);
    for (size_t i = 0; i < count; i++)
        pixels[i] = image[4 * i] | (uint32_t{image[4 * i + 1]} << 8) |
                    (uint32_t{image[4 * i + 2]} << 16) | (uint32_t{image[4 * i + 3]} << 24);
    return pixels;
}

Bytes PixelBytes(const std::vector<uint32_t>& pixels)
{
    Bytes bytes;
    for (uint32_t p : pixels)
        for (int i = 0; i < 4; i++)
            bytes.push_back(static_cast<uint8_t>(p >> (8 * i)));
    return bytes;
}

/* Converts and returns the pixels, or an empty vector when refused. */
std::vector<uint32_t> Convert(uint32_t width, uint32_t height, BOOL premultiply,
                              const Bytes& colour, const Bytes* mask, uint32_t bpp)
{
    uint8_t* image = nullptr;
    const int result = OruMouse_MakeAlphaFromCursor(
        &image, width, height, premultiply, colour.data(), static_cast<uint32_t>(colour.size()),
        mask ? mask->data() : nullptr, mask ? static_cast<uint32_t>(mask->size()) : 0, bpp);
    if (result != 1)
    {
        EXPECT_EQ(result, -1);
        EXPECT_EQ(image, nullptr);
        return {};
    }
    std::vector<uint32_t> pixels = Pixels(image, size_t{width} * height);
    free(image);
    return pixels;
}

/* An image cursor definition owning a malloc'd image of the given pixels. */
ORU_MOUSE_CURSOR_DEF ImageCursor(uint16_t width, uint16_t height, uint32_t fill)
{
    ORU_MOUSE_CURSOR_DEF cursor{};
    cursor.kind = ORU_MOUSE_CURSOR_KIND_ALPHA;
    cursor.width = width;
    cursor.height = height;
    cursor.imageLength = 4u * width * height;
    cursor.image = static_cast<uint8_t*>(malloc(cursor.imageLength));
    for (uint32_t i = 0; i < uint32_t{width} * height; i++)
    {
        const uint32_t value = fill + i;
        memcpy(cursor.image + 4 * i, &value, 4);
    }
    return cursor;
}

} // namespace

// Monochrome rows are (width + 7) / 8 bytes rounded up to an even number.
TEST(MouseCursor, MaskRowSize)
{
    const uint32_t cases[][2] = {{1, 2}, {8, 2}, {9, 2}, {16, 2}, {17, 4}, {32, 4}, {33, 6}};
    for (const auto& c : cases)
        EXPECT_EQ(OruMouse_GetMaskRowSize(c[0]), c[1]) << c[0];
}

// A 2 x 2 monochrome cursor: the four AND/XOR combinations.
TEST(MouseCursor, MonochromeTruthTable)
{
    const Bytes mask = {0x00, 0x00, 0xC0, 0x00};    /* row 0: A=0 0, row 1: A=1 1 */
    const Bytes xorBits = {0x40, 0x00, 0x40, 0x00}; /* each row: X=0 1 */
    EXPECT_EQ(Convert(2, 2, FALSE, xorBits, &mask, 1),
              (std::vector<uint32_t>{kBlack, kWhite, 0, kBlack}));
}

// A 1-bit cursor of width 17 reads 4-byte rows; its blocks must hold every row.
TEST(MouseCursor, MonochromeRowsAndLengths)
{
    Bytes mask(4 * 2, 0xFF), xorBits(4 * 2, 0x00);
    mask[2] = 0x7F; /* pixel 16 of row 0: A=0 X=0 */
    const std::vector<uint32_t> pixels = Convert(17, 2, FALSE, xorBits, &mask, 1);
    ASSERT_EQ(pixels.size(), 34u);
    EXPECT_EQ(pixels[0], 0u);
    EXPECT_EQ(pixels[16], kBlack);
    EXPECT_EQ(pixels[17], 0u);

    Bytes shortMask(mask.begin(), mask.end() - 1);
    Bytes shortXor(xorBits.begin(), xorBits.end() - 1);
    EXPECT_TRUE(Convert(17, 2, FALSE, xorBits, &shortMask, 1).empty());
    EXPECT_TRUE(Convert(17, 2, FALSE, shortXor, &mask, 1).empty());
    EXPECT_TRUE(Convert(17, 2, FALSE, xorBits, nullptr, 1).empty());
}

// 24-bit pixels take alpha 0xFF; under the mask white turns black and black transparent.
TEST(MouseCursor, Colour24)
{
    const Bytes colour = {0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF};
    const Bytes mask = {0xE0, 0x00}; /* the first three pixels under the mask */
    EXPECT_EQ(Convert(4, 1, FALSE, colour, &mask, 24),
              (std::vector<uint32_t>{kBlack, 0, 0xFFFF0000u, kWhite}));
    EXPECT_EQ(Convert(4, 1, FALSE, colour, nullptr, 24),
              (std::vector<uint32_t>{kWhite, kBlack, 0xFFFF0000u, kWhite}));
    EXPECT_TRUE(Convert(4, 1, FALSE, Bytes(colour.begin(), colour.end() - 1), &mask, 24).empty());
}

// 32-bit pixels keep their value unless fully transparent under the mask.
TEST(MouseCursor, Colour32)
{
    const std::vector<uint32_t> in = {0x00FFFFFFu, 0x80FFFFFFu, 0x00000000u, 0x00123456u,
                                      0x00FFFFFFu};
    const Bytes mask = {0xF0, 0x00}; /* the last pixel is not under the mask */
    EXPECT_EQ(Convert(5, 1, FALSE, PixelBytes(in), &mask, 32),
              (std::vector<uint32_t>{kBlack, 0x80FFFFFFu, 0, 0x00123456u, 0x00FFFFFFu}));
}

// Premultiplying scales each colour channel by alpha / 255, rounded down.
TEST(MouseCursor, Premultiply)
{
    const std::vector<uint32_t> in = {0x80C86432u}; /* a=128 r=200 g=100 b=50 */
    EXPECT_EQ(Convert(1, 1, TRUE, PixelBytes(in), nullptr, 32),
              (std::vector<uint32_t>{0x80643219u}));
}

// Cursors that are empty, too large, of another depth or truncated are refused.
TEST(MouseCursor, RefusedCursors)
{
    const Bytes colour(4 * 4, 0xFF);
    const Bytes mask(2 * 2, 0x00);
    const struct
    {
        const char* what;
        uint32_t width, height, bpp;
        size_t colourLength;
    } cases[] = {
        {"width 0", 0, 2, 32, 16},       {"height 0", 2, 0, 32, 16},
        {"width 1025", 1025, 1, 32, 16}, {"height 70000", 1, 70000, 32, 16},
        {"8 bits", 2, 2, 8, 16},         {"32-bit short", 2, 2, 32, 15},
        {"empty colour", 2, 2, 32, 0},   {"huge sides", 0xFFFFFFFF, 0xFFFFFFFF, 32, 16},
    };
    for (const auto& c : cases)
    {
        uint8_t* image = nullptr;
        EXPECT_EQ(OruMouse_MakeAlphaFromCursor(&image, c.width, c.height, FALSE, colour.data(),
                                               static_cast<uint32_t>(c.colourLength), mask.data(),
                                               static_cast<uint32_t>(mask.size()), c.bpp),
                  -1)
            << c.what;
        EXPECT_EQ(image, nullptr) << c.what;
    }
    uint8_t* image = nullptr;
    EXPECT_EQ(OruMouse_MakeAlphaFromCursor(&image, 2, 2, FALSE, nullptr, 16, nullptr, 0, 32), -1);
    EXPECT_EQ(OruMouse_MakeAlphaFromCursor(nullptr, 2, 2, FALSE, colour.data(), 16, nullptr, 0, 32),
              -1);
    /* A mask given for a colour cursor must hold its rows too. */
    EXPECT_EQ(
        OruMouse_MakeAlphaFromCursor(&image, 2, 2, FALSE, colour.data(), 16, mask.data(), 3, 32),
        -1);
}

// Back from an image: transparent pixels set their mask bit; premultiplied ones are divided back.
TEST(MouseCursor, CursorFromAlpha)
{
    const std::vector<uint32_t> in = {0x50282828u, 0x00FFFFFFu, 0x80102030u};
    const Bytes image = PixelBytes(in);
    const struct
    {
        BOOL premultiplied;
        std::vector<uint32_t> colour;
    } cases[] = {
        {TRUE, {0x507F7F7Fu, 0, 0x801F3F5Fu}},
        {FALSE, {0x50282828u, 0, 0x80102030u}},
    };
    for (const auto& c : cases)
    {
        uint8_t *colour = nullptr, *mask = nullptr;
        uint32_t colourLength = 0, maskLength = 0;
        ASSERT_EQ(OruMouse_MakeCursorFromAlpha(image.data(), static_cast<uint32_t>(image.size()), 3,
                                               1, c.premultiplied, &colour, &colourLength, &mask,
                                               &maskLength),
                  1);
        EXPECT_EQ(colourLength, 12u);
        EXPECT_EQ(maskLength, 2u);
        EXPECT_EQ(Pixels(colour, 3), c.colour);
        EXPECT_EQ(mask[0], 0x40);
        EXPECT_EQ(mask[1], 0x00);
        free(colour);
        free(mask);
    }
}

// The reverse conversion refuses NULL outputs, short images and sides out of range.
TEST(MouseCursor, CursorFromAlphaRefused)
{
    const Bytes image(16, 0xFF);
    uint8_t *colour = nullptr, *mask = nullptr;
    uint32_t colourLength = 0, maskLength = 0;
    EXPECT_EQ(OruMouse_MakeCursorFromAlpha(image.data(), 15, 2, 2, FALSE, &colour, &colourLength,
                                           &mask, &maskLength),
              -1);
    EXPECT_EQ(OruMouse_MakeCursorFromAlpha(image.data(), 16, 2, 2, FALSE, nullptr, &colourLength,
                                           &mask, &maskLength),
              -1);
    EXPECT_EQ(OruMouse_MakeCursorFromAlpha(image.data(), 16, 2000, 1, FALSE, &colour, &colourLength,
                                           &mask, &maskLength),
              -1);
    EXPECT_EQ(OruMouse_MakeCursorFromAlpha(nullptr, 16, 2, 2, FALSE, &colour, &colourLength, &mask,
                                           &maskLength),
              -1);
    EXPECT_EQ(colour, nullptr);
    EXPECT_EQ(mask, nullptr);
}

// Squaring picks 32, 64 or a multiple of 16 and keeps the old rows at the top left.
TEST(MouseCursor, Square)
{
    const struct
    {
        uint16_t width, height;
        uint32_t side;
    } cases[] = {{20, 40, 64}, {70, 10, 80}, {32, 32, 32}, {1, 1, 32},
                 {33, 2, 64},  {64, 64, 64}, {65, 1, 80},  {1024, 3, 1024}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(OruMouse_GetSquareSide(c.width, c.height), c.side);
        ORU_MOUSE_CURSOR_DEF cursor = ImageCursor(c.width, c.height, 0x01000000u);
        const uint8_t* before = cursor.image;
        ASSERT_EQ(OruMouse_MakeSquareCursor(&cursor), 1);
        EXPECT_EQ(uint32_t{cursor.width}, c.side);
        EXPECT_EQ(uint32_t{cursor.height}, c.side);
        EXPECT_EQ(+cursor.imageLength, 4 * c.side * c.side);
        if (c.width == c.side && c.height == c.side)
        {
            EXPECT_EQ(static_cast<const uint8_t*>(cursor.image), before);
        }
        const std::vector<uint32_t> pixels = Pixels(cursor.image, size_t{c.side} * c.side);
        EXPECT_EQ(pixels[0], 0x01000000u);
        EXPECT_EQ(pixels[(size_t{c.height} - 1) * c.side + c.width - 1],
                  0x01000000u + uint32_t{c.width} * c.height - 1);
        if (c.width < c.side)
        {
            EXPECT_EQ(pixels[c.width], 0u);
        }
        if (c.height < c.side)
        {
            EXPECT_EQ(pixels[size_t{c.height} * c.side], 0u);
        }
        free(cursor.image);
    }
}

// Scaling replaces the image and its size; a matching size or a bad definition changes nothing.
TEST(MouseCursor, Scale)
{
    ORU_MOUSE_CURSOR_DEF cursor = ImageCursor(2, 2, 0xFF808080u);
    ASSERT_EQ(OruMouse_MakeScaledCursor(&cursor, 4, 6), 1);
    EXPECT_EQ(+cursor.width, 4);
    EXPECT_EQ(+cursor.height, 6);
    EXPECT_EQ(+cursor.imageLength, 96u);
    const uint8_t* image = cursor.image;
    EXPECT_EQ(OruMouse_MakeScaledCursor(&cursor, 4, 6), 1);
    EXPECT_EQ(static_cast<const uint8_t*>(cursor.image), image);

    const struct
    {
        const char* what;
        uint8_t kind;
        uint32_t imageLength;
        uint32_t width, height;
    } refused[] = {
        {"monochrome kind", ORU_MOUSE_CURSOR_KIND_MONOCHROME, 96, 8, 8},
        {"short image", ORU_MOUSE_CURSOR_KIND_ALPHA, 95, 8, 8},
        {"target too large", ORU_MOUSE_CURSOR_KIND_ALPHA, 96, 2048, 8},
        {"target empty", ORU_MOUSE_CURSOR_KIND_ALPHA, 96, 0, 8},
    };
    for (const auto& r : refused)
    {
        ORU_MOUSE_CURSOR_DEF copy = cursor;
        copy.kind = r.kind;
        copy.imageLength = r.imageLength;
        EXPECT_EQ(OruMouse_MakeScaledCursor(&copy, r.width, r.height), -1) << r.what;
        EXPECT_EQ(static_cast<const uint8_t*>(copy.image), image) << r.what;
        EXPECT_EQ(+copy.width, 4) << r.what;
        if (r.kind != ORU_MOUSE_CURSOR_KIND_ALPHA || r.imageLength < 96)
        {
            EXPECT_EQ(OruMouse_MakeSquareCursor(&copy), -1) << r.what;
        }
    }
    free(cursor.image);
    EXPECT_EQ(OruMouse_MakeScaledCursor(nullptr, 4, 4), -1);
}

// Row copies zero-fill longer destination rows, cut shorter ones, and copy equal ones whole.
TEST(MouseCursor, RowCopy)
{
    const Bytes source = {1, 2, 3, 4, 5, 6};
    const struct
    {
        size_t sourceRow, destinationRow, rows;
        Bytes expected;
    } cases[] = {
        {3, 4, 2, {1, 2, 3, 0, 4, 5, 6, 0}},
        {3, 2, 2, {1, 2, 4, 5}},
        {3, 3, 2, {1, 2, 3, 4, 5, 6}},
        {2, 2, 0, {}},
    };
    for (const auto& c : cases)
    {
        Bytes destination(c.expected.size() + 1, 0xEE);
        EXPECT_EQ(OruMouse_Copy(destination.data(), c.destinationRow, 12345, c.rows, source.data(),
                                c.sourceRow),
                  1);
        EXPECT_EQ(Bytes(destination.begin(), destination.end() - 1), c.expected);
        EXPECT_EQ(destination.back(), 0xEE);
    }
}

// The swap copy exchanges red and blue per pixel, by strides, also in place.
TEST(MouseCursor, SwapCopy)
{
    const Bytes source = {1, 2, 3, 4, 9, 9, 5, 6, 7, 8, 9, 9};
    Bytes destination(16, 0);
    EXPECT_EQ(OruMouse_CopySwapRGB(destination.data(), 8, 1, 2, source.data(), 6), 1);
    EXPECT_EQ(destination, (Bytes{3, 2, 1, 4, 0, 0, 0, 0, 7, 6, 5, 8, 0, 0, 0, 0}));

    Bytes inPlace = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(OruMouse_CopySwapRGB(inPlace.data(), 8, 2, 1, inPlace.data(), 8), 1);
    EXPECT_EQ(inPlace, (Bytes{3, 2, 1, 4, 7, 6, 5, 8}));

    Bytes untouched(8, 0xAA);
    EXPECT_EQ(OruMouse_CopySwapRGB(untouched.data(), 8, 0, 1, source.data(), 8), 1);
    EXPECT_EQ(OruMouse_CopySwapRGB(untouched.data(), 8, -3, 1, source.data(), 8), 1);
    EXPECT_EQ(untouched, Bytes(8, 0xAA));
}
