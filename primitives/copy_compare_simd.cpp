/*
 * Vector variants of compare, copy and move: SSE2 (every x86-64 processor)
 * and, for the compares, AVX2 in functions compiled for that instruction set
 * alone, which the table installs only when the processor has it. Results
 * equal the plain variants' in copy_compare_generic.cpp. Any thread; no
 * state. Loads never reach past the last byte of a row: the tails of rows
 * are handled with scalar code.
 */
#include "primitives/primitives_internal.h"

#include <algorithm>
#include <cstring>

#include <immintrin.h>

#define LUMO_AVX2 __attribute__((target("avx2")))

namespace
{

inline __m128i Load16(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

/* Whether bytes bytes of a and b differ, 16 at a time. */
inline bool RowDiffersSse2(const uint8_t* a, const uint8_t* b, size_t bytes)
{
    __m128i acc = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 <= bytes; i += 16)
        acc = _mm_or_si128(acc, _mm_xor_si128(Load16(a + i), Load16(b + i)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(acc, _mm_setzero_si128())) != 0xFFFF)
        return true;
    return i < bytes && memcmp(a + i, b + i, bytes - i) != 0;
}

LUMO_AVX2 inline bool RowDiffersAvx2(const uint8_t* a, const uint8_t* b, size_t bytes)
{
    __m256i acc = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 32 <= bytes; i += 32)
    {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        acc = _mm256_or_si256(acc, _mm256_xor_si256(va, vb));
    }
    if (!_mm256_testz_si256(acc, acc))
        return true;
    return i < bytes && RowDiffersSse2(a + i, b + i, bytes - i);
}

/* The tile walk shared by both instruction sets. Rows are read front to
 * back, as they lie in memory: a row equal over its whole width (the common
 * case) is settled with one pass, and only a row with a difference is
 * looked at tile by tile. A tile inside the known column range of a tile
 * row already found changed cannot move any edge of the rectangle, so it is
 * skipped. */
template <bool (*RowDiffers)(const uint8_t*, const uint8_t*, size_t)>
inline int Compare32Tiles(const uint8_t* image1, int32_t step1, const uint8_t* image2,
                          int32_t step2, uint32_t width, uint32_t height, LUMO_RECT* rect)
{
    bool proceed = false;
    const int checked =
        quor::lumo::CompareCheck(image1, image2, width, height, 65535, rect, &proceed);
    if (!proceed)
        return checked;

    const uint32_t tile = quor::lumo::kCompareTile;
    const uint32_t cols = (width + tile - 1) / tile;
    const size_t rowBytes = 4 * static_cast<size_t>(width);
    uint32_t minCol = UINT32_MAX, maxCol = 0, minRow = UINT32_MAX, maxRow = 0;
    for (uint32_t y = 0; y < height; y++)
    {
        const uint32_t row = y / tile;
        const uint8_t* a = image1 + quor::lumo::RowOffset(step1, y);
        const uint8_t* b = image2 + quor::lumo::RowOffset(step2, y);
        if (!RowDiffers(a, b, rowBytes))
            continue;
        const bool rowChanged = minRow != UINT32_MAX && maxRow == row;
        for (uint32_t col = 0; col < cols; col++)
        {
            if (rowChanged && col >= minCol && col <= maxCol)
                continue;
            const size_t x0 = 4 * static_cast<size_t>(col) * tile;
            const size_t bytes = std::min<size_t>(rowBytes - x0, 4 * tile);
            if (RowDiffers(a + x0, b + x0, bytes))
            {
                minCol = std::min(minCol, col);
                maxCol = std::max(maxCol, col);
                minRow = std::min(minRow, row);
                maxRow = row;
            }
        }
    }
    if (minCol == UINT32_MAX)
        return 0;
    quor::lumo::Compare32Rect(width, height, minCol, maxCol, minRow, maxRow, rect);
    return 1;
}

/* First and last differing byte of a row, 16 bytes at a time; false when
 * the row is equal. */
inline bool RowRangeSse2(const uint8_t* a, const uint8_t* b, uint32_t width, uint32_t* first,
                         uint32_t* last)
{
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16)
    {
        const unsigned eq =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(Load16(a + x), Load16(b + x))));
        if (eq != 0xFFFF)
            break;
    }
    if (x + 16 <= width)
    {
        const unsigned ne = ~static_cast<unsigned>(
                                _mm_movemask_epi8(_mm_cmpeq_epi8(Load16(a + x), Load16(b + x)))) &
                            0xFFFF;
        *first = x + static_cast<uint32_t>(__builtin_ctz(ne));
    }
    else
    {
        while (x < width && a[x] == b[x])
            x++;
        if (x == width)
            return false;
        *first = x;
    }

    /* From the right: the bytes after the last whole chunk, then chunks. */
    uint32_t end = width;
    while (end % 16 != 0 && end > *first)
    {
        if (a[end - 1] != b[end - 1])
        {
            *last = end - 1;
            return true;
        }
        end--;
    }
    while (end >= 16 + *first)
    {
        const unsigned ne = ~static_cast<unsigned>(_mm_movemask_epi8(
                                _mm_cmpeq_epi8(Load16(a + end - 16), Load16(b + end - 16)))) &
                            0xFFFF;
        if (ne != 0)
        {
            *last = end - 16 + static_cast<uint32_t>(31 - __builtin_clz(ne));
            return true;
        }
        end -= 16;
    }
    while (a[end - 1] == b[end - 1])
        end--;
    *last = end - 1;
    return true;
}

LUMO_AVX2 inline bool RowRangeAvx2(const uint8_t* a, const uint8_t* b, uint32_t width,
                                   uint32_t* first, uint32_t* last)
{
    /* Equal rows, the common case, are settled 32 bytes at a time; a row
     * with a difference is located by the SSE2 scan. */
    uint32_t x = 0;
    for (; x + 32 <= width; x += 32)
    {
        const __m256i va = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x));
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x));
        if (static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(va, vb))) != 0xFFFFFFFFu)
            break;
    }
    if (x + 32 > width && !RowDiffersSse2(a + x, b + x, width - x))
        return false;
    return RowRangeSse2(a, b, width, first, last);
}

template <bool (*RowRange)(const uint8_t*, const uint8_t*, uint32_t, uint32_t*, uint32_t*)>
inline int Compare8Rows(const uint8_t* image1, int32_t step1, const uint8_t* image2, int32_t step2,
                        uint32_t width, uint32_t height, LUMO_RECT* rect)
{
    bool proceed = false;
    const int checked =
        quor::lumo::CompareCheck(image1, image2, width, height, 65532, rect, &proceed);
    if (!proceed)
        return checked;

    uint32_t minX = UINT32_MAX, maxX = 0, minY = UINT32_MAX, maxY = 0;
    for (uint32_t y = 0; y < height; y++)
    {
        uint32_t first = 0, last = 0;
        if (!RowRange(image1 + quor::lumo::RowOffset(step1, y),
                      image2 + quor::lumo::RowOffset(step2, y), width, &first, &last))
            continue;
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

/* Copies a row front to back, 64 bytes per step with every load of a step
 * made before its stores: safe also when dst lies before src in one row. */
inline void RowForward(uint8_t* d, const uint8_t* s, size_t bytes)
{
    size_t i = 0;
    for (; i + 64 <= bytes; i += 64)
    {
        const __m128i v0 = Load16(s + i), v1 = Load16(s + i + 16);
        const __m128i v2 = Load16(s + i + 32), v3 = Load16(s + i + 48);
        Store16(d + i, v0);
        Store16(d + i + 16, v1);
        Store16(d + i + 32, v2);
        Store16(d + i + 48, v3);
    }
    for (; i + 16 <= bytes; i += 16)
        Store16(d + i, Load16(s + i));
    if (i < bytes)
        memmove(d + i, s + i, bytes - i);
}

/* Copies a row back to front: safe when dst lies after src in one row. */
inline void RowBackward(uint8_t* d, const uint8_t* s, size_t bytes)
{
    size_t end = bytes;
    for (; end >= 64; end -= 64)
    {
        const __m128i v3 = Load16(s + end - 16), v2 = Load16(s + end - 32);
        const __m128i v1 = Load16(s + end - 48), v0 = Load16(s + end - 64);
        Store16(d + end - 16, v3);
        Store16(d + end - 32, v2);
        Store16(d + end - 48, v1);
        Store16(d + end - 64, v0);
    }
    for (; end >= 16; end -= 16)
        Store16(d + end - 16, Load16(s + end - 16));
    if (end > 0)
        memmove(d, s, end);
}

} // namespace

int Lumo_Compare32_simd(const uint8_t* image1, int32_t step1, const uint8_t* image2, int32_t step2,
                        uint32_t width, uint32_t height, LUMO_RECT* rect)
{
    return Compare32Tiles<RowDiffersSse2>(image1, step1, image2, step2, width, height, rect);
}

LUMO_AVX2 int Lumo_Compare32_avx2(const uint8_t* image1, int32_t step1, const uint8_t* image2,
                                  int32_t step2, uint32_t width, uint32_t height, LUMO_RECT* rect)
{
    return Compare32Tiles<RowDiffersAvx2>(image1, step1, image2, step2, width, height, rect);
}

int Lumo_Compare8_simd(const uint8_t* image1, int32_t step1, const uint8_t* image2, int32_t step2,
                       uint32_t width, uint32_t height, LUMO_RECT* rect)
{
    return Compare8Rows<RowRangeSse2>(image1, step1, image2, step2, width, height, rect);
}

LUMO_AVX2 int Lumo_Compare8_avx2(const uint8_t* image1, int32_t step1, const uint8_t* image2,
                                 int32_t step2, uint32_t width, uint32_t height, LUMO_RECT* rect)
{
    return Compare8Rows<RowRangeAvx2>(image1, step1, image2, step2, width, height, rect);
}

int Lumo_Copy_simd(uint8_t* dst, int32_t dstStep, uint32_t dstX, uint32_t dstY, uint32_t width,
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
        RowForward(d + ds * y, s + ss * y, rowBytes);
    return LUMO_SUCCESS;
}

int Lumo_Move_simd(uint8_t* image, int32_t step, uint32_t dstX, uint32_t dstY, uint32_t width,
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
    /* Row order as in the plain variant; within a row the direction that
     * reads overlapping bytes before they are overwritten. */
    const ptrdiff_t last = static_cast<ptrdiff_t>(height) - 1;
    if (d < s)
    {
        for (ptrdiff_t y = 0; y <= last; y++)
            RowForward(d + st * y, s + st * y, rowBytes);
    }
    else
    {
        for (ptrdiff_t y = last; y >= 0; y--)
            RowBackward(d + st * y, s + st * y, rowBytes);
    }
    return LUMO_SUCCESS;
}
