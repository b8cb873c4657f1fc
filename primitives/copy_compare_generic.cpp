/*
 * Plain variants of compare, copy and move, and the rectangle rules that all
 * compare variants share. The capture path compares frames to find changed
 * regions and copies them; any thread, no state.
 */
#include "primitives/primitives_internal.h"

#include <algorithm>
#include <cstring>

namespace quor::lumo
{

int CompareCheck(const uint8_t* image1, const uint8_t* image2, uint32_t width, uint32_t height,
                 uint32_t maxSize, LUMO_RECT* rect, bool* proceed)
{
    *proceed = false;
    if (!rect)
        return LUMO_ERROR_INVALID;
    *rect = LUMO_RECT{};
    if (IsEmpty(width, height))
        return 0;
    if (!image1 || !image2 || width > maxSize || height > maxSize)
        return LUMO_ERROR_INVALID;
    *proceed = true;
    return 0;
}

void Compare32Rect(uint32_t width, uint32_t height, uint32_t minCol, uint32_t maxCol,
                   uint32_t minRow, uint32_t maxRow, LUMO_RECT* rect)
{
    /* width and height are at most 65535, checked by CompareCheck. */
    rect->left = static_cast<uint16_t>(kCompareTile * minCol);
    rect->top = static_cast<uint16_t>(kCompareTile * minRow);
    rect->right = static_cast<uint16_t>(std::min(width, kCompareTile * (maxCol + 1)));
    rect->bottom = static_cast<uint16_t>(std::min(height, kCompareTile * (maxRow + 1)));
}

void Compare8Rect(uint32_t minX, uint32_t maxX, uint32_t minY, uint32_t maxY, LUMO_RECT* rect)
{
    /* maxX and maxY are at most 65531, so the rounded edges fit 16 bits. */
    rect->left = static_cast<uint16_t>(minX & ~3u);
    rect->top = static_cast<uint16_t>(minY & ~3u);
    rect->right = static_cast<uint16_t>((maxX + 4) & ~3u);
    rect->bottom = static_cast<uint16_t>((maxY + 4) & ~3u);
}

} // namespace quor::lumo

int Lumo_Compare32_generic(const uint8_t* image1, int32_t step1, const uint8_t* image2,
                           int32_t step2, uint32_t width, uint32_t height, LUMO_RECT* rect)
{
    bool proceed = false;
    const int checked =
        quor::lumo::CompareCheck(image1, image2, width, height, 65535, rect, &proceed);
    if (!proceed)
        return checked;

    const uint32_t tile = quor::lumo::kCompareTile;
    const uint32_t cols = (width + tile - 1) / tile, rows = (height + tile - 1) / tile;
    uint32_t minCol = UINT32_MAX, maxCol = 0, minRow = UINT32_MAX, maxRow = 0;
    for (uint32_t row = 0; row < rows; row++)
    {
        const uint32_t y0 = row * tile, y1 = std::min(height, y0 + tile);
        for (uint32_t col = 0; col < cols; col++)
        {
            const uint32_t x0 = col * tile;
            const size_t bytes = 4 * static_cast<size_t>(std::min(width - x0, tile));
            for (uint32_t y = y0; y < y1; y++)
            {
                const uint8_t* a =
                    image1 + quor::lumo::RowOffset(step1, y) + 4 * static_cast<size_t>(x0);
                const uint8_t* b =
                    image2 + quor::lumo::RowOffset(step2, y) + 4 * static_cast<size_t>(x0);
                if (memcmp(a, b, bytes) != 0)
                {
                    minCol = std::min(minCol, col);
                    maxCol = std::max(maxCol, col);
                    minRow = std::min(minRow, row);
                    maxRow = row;
                    break;
                }
            }
        }
    }
    if (minCol == UINT32_MAX)
        return 0;
    quor::lumo::Compare32Rect(width, height, minCol, maxCol, minRow, maxRow, rect);
    return 1;
}

int Lumo_Compare8_generic(const uint8_t* image1, int32_t step1, const uint8_t* image2,
                          int32_t step2, uint32_t width, uint32_t height, LUMO_RECT* rect)
{
    bool proceed = false;
    const int checked =
        quor::lumo::CompareCheck(image1, image2, width, height, 65532, rect, &proceed);
    if (!proceed)
        return checked;

    uint32_t minX = UINT32_MAX, maxX = 0, minY = UINT32_MAX, maxY = 0;
    for (uint32_t y = 0; y < height; y++)
    {
        const uint8_t* a = image1 + quor::lumo::RowOffset(step1, y);
        const uint8_t* b = image2 + quor::lumo::RowOffset(step2, y);
        uint32_t first = 0;
        while (first < width && a[first] == b[first])
            first++;
        if (first == width)
            continue;
        uint32_t last = width - 1;
        while (a[last] == b[last])
            last--;
        minX = std::min(minX, first);
        maxX = std::max(maxX, last);
        minY = std::min(minY, y);
        maxY = y;
    }
    if (minX == UINT32_MAX)
        return 0;
    quor::lumo::Compare8Rect(minX, maxX, minY, maxY, rect);
    return 1;
}

int Lumo_Copy_generic(uint8_t* dst, int32_t dstStep, uint32_t dstX, uint32_t dstY, uint32_t width,
                      uint32_t height, const uint8_t* src, int32_t srcStep, uint32_t srcX,
                      uint32_t srcY)
{
    if (quor::lumo::IsEmpty(width, height))
        return LUMO_SUCCESS;
    if (!dst || !src)
        return LUMO_ERROR_INVALID;

    const ptrdiff_t ds = quor::lumo::PackedStep(dstStep, width),
                    ss = quor::lumo::PackedStep(srcStep, width);
    const size_t rowBytes = 4 * static_cast<size_t>(width);
    uint8_t* d = dst + ds * dstY + 4 * static_cast<ptrdiff_t>(dstX);
    const uint8_t* s = src + ss * srcY + 4 * static_cast<ptrdiff_t>(srcX);
    for (uint32_t y = 0; y < height; y++)
        memcpy(d + ds * y, s + ss * y, rowBytes);
    return LUMO_SUCCESS;
}

int Lumo_Move_generic(uint8_t* image, int32_t step, uint32_t dstX, uint32_t dstY, uint32_t width,
                      uint32_t height, uint32_t srcX, uint32_t srcY)
{
    if (quor::lumo::IsEmpty(width, height))
        return LUMO_SUCCESS;
    if (!image)
        return LUMO_ERROR_INVALID;

    const ptrdiff_t st = quor::lumo::PackedStep(step, width);
    const size_t rowBytes = 4 * static_cast<size_t>(width);
    uint8_t* d = image + st * dstY + 4 * static_cast<ptrdiff_t>(dstX);
    const uint8_t* s = image + st * srcY + 4 * static_cast<ptrdiff_t>(srcX);
    /* A destination before the source (both last rows compared, which is
     * the same as comparing the first) is filled from the top down, else
     * from the bottom up, so every source row is read before it is
     * overwritten. */
    const ptrdiff_t last = static_cast<ptrdiff_t>(height) - 1;
    if (d < s)
    {
        for (ptrdiff_t y = 0; y <= last; y++)
            memmove(d + st * y, s + st * y, rowBytes);
    }
    else
    {
        for (ptrdiff_t y = last; y >= 0; y--)
            memmove(d + st * y, s + st * y, rowBytes);
    }
    return LUMO_SUCCESS;
}
