/*
 * Cursor images (see mouse.h). Sizes are checked against
 * ORU_MOUSE_IMAGE_MAX_SIDE first, so every product computed below stays far
 * inside 32 bits (1024 x 1024 x 4 = 4 MiB).
 */
#include "core/mouse.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "primitives/primitives.h"

namespace
{

const uint32_t kOpaqueBlack = 0xFF000000u;
const uint32_t kOpaqueWhite = 0xFFFFFFFFu;
const uint32_t kTransparent = 0x00000000u;

/* The bilinear filter of the pixel primitives' scaler. */
const uint32_t kScaleFilterBilinear = 2;

bool SideAllowed(uint32_t side) { return side > 0 && side <= ORU_MOUSE_IMAGE_MAX_SIDE; }

bool SizeAllowed(uint32_t width, uint32_t height)
{
    return SideAllowed(width) && SideAllowed(height);
}

uint32_t ImageBytes(uint32_t width, uint32_t height) { return 4u * width * height; }

uint32_t LoadPixel(const uint8_t* p)
{
    return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void StorePixel(uint8_t* p, uint32_t value)
{
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 16);
    p[3] = static_cast<uint8_t>(value >> 24);
}

bool Bit(const uint8_t* bits, uint32_t rowSize, uint32_t x, uint32_t y)
{
    return (bits[y * rowSize + x / 8] >> (7 - x % 8)) & 1;
}

uint32_t MonochromePixel(bool a, bool x)
{
    if (!a)
        return x ? kOpaqueWhite : kOpaqueBlack;
    // An inverting pixel cannot be drawn as such: it is shown black.
    return x ? kOpaqueBlack : kTransparent;
}

uint32_t ColourPixel24(const uint8_t* bgr, bool a)
{
    const uint32_t pixel =
        0xFF000000u | bgr[0] | (uint32_t{bgr[1]} << 8) | (uint32_t{bgr[2]} << 16);
    if (a && pixel == kOpaqueWhite)
        return kOpaqueBlack;
    if (a && pixel == kOpaqueBlack)
        return kTransparent;
    return pixel;
}

uint32_t ColourPixel32(uint32_t pixel, bool a)
{
    if ((pixel >> 24) == 0 && a && (pixel & 0x00FFFFFFu) == 0x00FFFFFFu)
        return kOpaqueBlack;
    return pixel;
}

/* Replaces the image block of a cursor definition. */
void ReplaceImage(ORU_MOUSE_CURSOR_DEF* cursor, uint8_t* image, uint32_t width, uint32_t height)
{
    free(cursor->image);
    cursor->image = image;
    cursor->imageLength = ImageBytes(width, height);
    cursor->width = static_cast<uint16_t>(width);
    cursor->height = static_cast<uint16_t>(height);
}

/* A kind-2 definition whose image block holds its whole image. */
bool IsImageCursor(const ORU_MOUSE_CURSOR_DEF* cursor)
{
    return cursor && cursor->kind == ORU_MOUSE_CURSOR_KIND_ALPHA && cursor->image &&
           SizeAllowed(cursor->width, cursor->height) &&
           cursor->imageLength >= ImageBytes(cursor->width, cursor->height);
}

} // namespace

uint32_t OruMouse_GetMaskRowSize(uint32_t width)
{
    const uint32_t bytes = width / 8 + (width % 8 ? 1 : 0);
    return bytes + (bytes & 1);
}

int OruMouse_MakeAlphaFromCursor(uint8_t** image, uint32_t width, uint32_t height, BOOL premultiply,
                                 const uint8_t* colorData, uint32_t colorLength,
                                 const uint8_t* mask, uint32_t maskLength, uint32_t bitsPerPixel)
{
    if (!image || !colorData || colorLength == 0 || !SizeAllowed(width, height))
        return -1;
    const uint32_t rowSize = OruMouse_GetMaskRowSize(width);
    const uint32_t maskBytes = rowSize * height;
    if (mask && maskLength < maskBytes)
        return -1;
    switch (bitsPerPixel)
    {
    case 1:
        if (!mask || colorLength < maskBytes)
            return -1;
        break;
    case 24:
        if (colorLength < 3u * width * height)
            return -1;
        break;
    case 32:
        if (colorLength < ImageBytes(width, height))
            return -1;
        break;
    default:
        return -1;
    }

    auto* out = static_cast<uint8_t*>(malloc(ImageBytes(width, height)));
    if (!out)
        return -1;
    for (uint32_t y = 0; y < height; y++)
    {
        for (uint32_t x = 0; x < width; x++)
        {
            const bool a = mask && Bit(mask, rowSize, x, y);
            uint32_t pixel = 0;
            if (bitsPerPixel == 1)
                pixel = MonochromePixel(a, Bit(colorData, rowSize, x, y));
            else if (bitsPerPixel == 24)
                pixel = ColourPixel24(colorData + 3u * (y * width + x), a);
            else
                pixel = ColourPixel32(LoadPixel(colorData + 4u * (y * width + x)), a);
            StorePixel(out + 4u * (y * width + x), pixel);
        }
    }
    if (premultiply)
    {
        const int32_t step = static_cast<int32_t>(4u * width);
        if (Lumo_MultiplyAlpha(out, step, out, step, width, height) != LUMO_SUCCESS)
        {
            free(out);
            return -1;
        }
    }
    *image = out;
    return 1;
}

int OruMouse_MakeCursorFromAlpha(const uint8_t* image, uint32_t imageLength, uint32_t width,
                                 uint32_t height, BOOL premultiplied, uint8_t** colorData,
                                 uint32_t* colorLength, uint8_t** mask, uint32_t* maskLength)
{
    if (!image || !colorData || !colorLength || !mask || !maskLength ||
        !SizeAllowed(width, height) || imageLength < ImageBytes(width, height))
        return -1;
    const uint32_t rowSize = OruMouse_GetMaskRowSize(width);
    const uint32_t colourBytes = ImageBytes(width, height);
    const uint32_t maskBytes = rowSize * height;
    auto* colour = static_cast<uint8_t*>(calloc(colourBytes, 1));
    auto* bits = static_cast<uint8_t*>(calloc(maskBytes, 1));
    if (!colour || !bits)
    {
        free(colour);
        free(bits);
        return -1;
    }
    for (uint32_t y = 0; y < height; y++)
    {
        for (uint32_t x = 0; x < width; x++)
        {
            const uint8_t* in = image + 4u * (y * width + x);
            uint8_t* out = colour + 4u * (y * width + x);
            const uint32_t alpha = in[3];
            if (alpha == 0)
            {
                bits[y * rowSize + x / 8] |= static_cast<uint8_t>(0x80u >> (x % 8));
                continue;
            }
            for (int c = 0; c < 3; c++)
                out[c] = premultiplied ? static_cast<uint8_t>(in[c] * 255u / alpha) : in[c];
            out[3] = in[3];
        }
    }
    *colorData = colour;
    *colorLength = colourBytes;
    *mask = bits;
    *maskLength = maskBytes;
    return 1;
}

int OruMouse_MakeScaledCursor(ORU_MOUSE_CURSOR_DEF* cursor, uint32_t width, uint32_t height)
{
    if (!IsImageCursor(cursor) || !SizeAllowed(width, height))
        return -1;
    if (cursor->width == width && cursor->height == height)
        return 1;
    auto* scaled = static_cast<uint8_t*>(malloc(ImageBytes(width, height)));
    if (!scaled)
        return -1;
    const int result = Lumo_Scale_8u_C4R(
        cursor->image, static_cast<int32_t>(4u * cursor->width), cursor->width, cursor->height,
        scaled, static_cast<int32_t>(4u * width), width, height, kScaleFilterBilinear);
    if (result != LUMO_SUCCESS)
    {
        free(scaled);
        return -1;
    }
    ReplaceImage(cursor, scaled, width, height);
    return 1;
}

uint32_t OruMouse_GetSquareSide(uint32_t width, uint32_t height)
{
    const uint32_t side = std::max(width, height);
    if (side <= 32)
        return 32;
    if (side <= 64)
        return 64;
    return (side + 15) / 16 * 16;
}

int OruMouse_MakeSquareCursor(ORU_MOUSE_CURSOR_DEF* cursor)
{
    if (!IsImageCursor(cursor))
        return -1;
    const uint32_t side = OruMouse_GetSquareSide(cursor->width, cursor->height);
    if (cursor->width == side && cursor->height == side)
        return 1;
    auto* square = static_cast<uint8_t*>(calloc(ImageBytes(side, side), 1));
    if (!square)
        return -1;
    OruMouse_Copy(square, 4u * side, 0, cursor->height, cursor->image, 4u * cursor->width);
    ReplaceImage(cursor, square, side, side);
    return 1;
}

int OruMouse_Copy(uint8_t* destination, size_t destinationRowSize, size_t /*unused*/, size_t rows,
                  const uint8_t* source, size_t sourceRowSize)
{
    if (rows == 0)
        return 1;
    if (!destination || !source)
        return -1;
    if (sourceRowSize == destinationRowSize)
    {
        size_t total = 0;
        if (__builtin_mul_overflow(rows, sourceRowSize, &total))
            return -1;
        memcpy(destination, source, total);
        return 1;
    }
    const size_t copied = std::min(sourceRowSize, destinationRowSize);
    for (size_t row = 0; row < rows; row++)
    {
        uint8_t* out = destination + row * destinationRowSize;
        memcpy(out, source + row * sourceRowSize, copied);
        if (copied < destinationRowSize)
            memset(out + copied, 0, destinationRowSize - copied);
    }
    return 1;
}

int OruMouse_CopySwapRGB(uint8_t* destination, int32_t destinationStride, int32_t width,
                         int32_t height, const uint8_t* source, int32_t sourceStride)
{
    if (width <= 0 || height <= 0)
        return 1;
    if (!destination || !source)
        return -1;
    for (int32_t y = 0; y < height; y++)
    {
        uint8_t* out = destination + static_cast<ptrdiff_t>(y) * destinationStride;
        const uint8_t* in = source + static_cast<ptrdiff_t>(y) * sourceStride;
        for (int32_t x = 0; x < width; x++)
        {
            // Read the whole pixel first: the copy may be made in place.
            const uint8_t b0 = in[4 * x], b1 = in[4 * x + 1], b2 = in[4 * x + 2],
                          b3 = in[4 * x + 3];
            out[4 * x + 0] = b2;
            out[4 * x + 1] = b1;
            out[4 * x + 2] = b0;
            out[4 * x + 3] = b3;
        }
    }
    return 1;
}
