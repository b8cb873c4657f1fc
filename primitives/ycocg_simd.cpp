/*
 * Vector variants of the two YCoCg-R 4:2:0 conversions: SSE2 (16 pixels of
 * two rows per step) and AVX2 (32 pixels of two rows per step, in functions
 * compiled for that instruction set alone, installed only when the processor
 * has it). Both compute in 16-bit lanes, which hold every intermediate of
 * these conversions exactly, and finish the blocks that do not fill a step
 * with the plain per-block code, so their bytes equal the plain variants'.
 * Any thread; no state.
 */
#include "primitives/primitives_internal.h"

#include "primitives/simd_helpers.h"

namespace
{

using namespace quor::lumo::vec;

/* Forward transform of 8 pixels: Y8 in y, and Co, Cg (16-bit lanes). */
inline void Forward8(const uint8_t* px, __m128i* y, __m128i* co, __m128i* cg)
{
    const Channels16 c = Split8(px);
    *co = _mm_sub_epi16(c.r, c.b);
    const __m128i t = _mm_add_epi16(c.b, _mm_srai_epi16(*co, 1));
    *cg = _mm_sub_epi16(c.g, t);
    *y = _mm_add_epi16(t, _mm_srai_epi16(*cg, 1));
}

/* Chroma byte of 4 blocks from the per-pixel values of their two rows:
 * (sum + 1024) >> 3 in 32-bit lanes. */
inline __m128i BlockChroma4(__m128i row0, __m128i row1)
{
    const __m128i sums = _mm_madd_epi16(_mm_add_epi16(row0, row1), _mm_set1_epi16(1));
    return _mm_srai_epi32(_mm_add_epi32(sums, _mm_set1_epi32(1024)), 3);
}

/* Offsets of blue, green and red for 16 pixels from 8 chroma bytes each:
 * B = Y + 256 - Cg - Co, G = Y + Cg - 127, R = Y + Co - Cg + 1. */
inline void Offsets16(const uint8_t* co, const uint8_t* cg, __m128i off[3][2])
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i co8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(co));
    const __m128i cg8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cg));
    const __m128i coPx = _mm_unpacklo_epi8(co8, co8), cgPx = _mm_unpacklo_epi8(cg8, cg8);
    const __m128i coW[2] = {_mm_unpacklo_epi8(coPx, zero), _mm_unpackhi_epi8(coPx, zero)};
    const __m128i cgW[2] = {_mm_unpacklo_epi8(cgPx, zero), _mm_unpackhi_epi8(cgPx, zero)};
    for (int h = 0; h < 2; h++)
    {
        off[0][h] = _mm_sub_epi16(_mm_sub_epi16(_mm_set1_epi16(256), cgW[h]), coW[h]);
        off[1][h] = _mm_sub_epi16(cgW[h], _mm_set1_epi16(127));
        off[2][h] = _mm_add_epi16(_mm_sub_epi16(coW[h], cgW[h]), _mm_set1_epi16(1));
    }
}

/* Rows of a 4:2:0 call: pointers of block row j. */
struct BlockRow
{
    const uint8_t* rgb0;
    const uint8_t* rgb1;
    uint8_t* y0;
    uint8_t* y1;
    uint8_t* co;
    uint8_t* cg;
};

inline BlockRow EncodeRow(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                          const int32_t steps[3], uint32_t j)
{
    BlockRow r;
    r.rgb0 = src + quor::lumo::RowOffset(srcStep, 2 * j);
    r.rgb1 = r.rgb0 + srcStep;
    r.y0 = planes[0] + quor::lumo::RowOffset(steps[0], 2 * j);
    r.y1 = r.y0 + steps[0];
    r.co = planes[1] + quor::lumo::RowOffset(steps[1], j);
    r.cg = planes[2] + quor::lumo::RowOffset(steps[2], j);
    return r;
}

/* The blocks from block column i on, in plain code. */
inline void EncodeTail(const BlockRow& r, uint32_t i, uint32_t blocksX)
{
    for (; i < blocksX; i++)
    {
        const size_t x = 2 * static_cast<size_t>(i);
        quor::lumo::Rgb420Block(r.rgb0 + 4 * x, r.rgb1 + 4 * x, r.y0 + x, r.y1 + x, r.co + i,
                                r.cg + i);
    }
}

struct DecodeRows
{
    const uint8_t* y0;
    const uint8_t* y1;
    const uint8_t* co;
    const uint8_t* cg;
    uint8_t* out0;
    uint8_t* out1;
};

inline DecodeRows DecodeRow(const uint8_t* const planes[3], const int32_t steps[3], uint8_t* dst,
                            int32_t dstStep, uint32_t j)
{
    DecodeRows r;
    r.y0 = planes[0] + quor::lumo::RowOffset(steps[0], 2 * j);
    r.y1 = r.y0 + steps[0];
    r.co = planes[1] + quor::lumo::RowOffset(steps[1], j);
    r.cg = planes[2] + quor::lumo::RowOffset(steps[2], j);
    r.out0 = dst + quor::lumo::RowOffset(dstStep, 2 * j);
    r.out1 = r.out0 + dstStep;
    return r;
}

inline void DecodeTail(const DecodeRows& r, uint32_t i, uint32_t blocksX)
{
    for (; i < blocksX; i++)
    {
        const size_t x = 2 * static_cast<size_t>(i);
        quor::lumo::Rgb420BlockToBgra(r.y0 + x, r.y1 + x, r.co[i], r.cg[i], r.out0 + 4 * x,
                                      r.out1 + 4 * x);
    }
}

LUMO_AVX2 inline void Forward16Avx2(const uint8_t* px, __m256i* y, __m256i* co, __m256i* cg)
{
    __m256i b, g, r;
    Split16Avx2(px, &b, &g, &r);
    *co = _mm256_sub_epi16(r, b);
    const __m256i t = _mm256_add_epi16(b, _mm256_srai_epi16(*co, 1));
    *cg = _mm256_sub_epi16(g, t);
    *y = _mm256_add_epi16(t, _mm256_srai_epi16(*cg, 1));
}

/* 8 chroma bytes of 8 blocks (16 pixels of two rows). */
LUMO_AVX2 inline __m128i BlockChroma8Avx2(__m256i row0, __m256i row1)
{
    const __m256i sums = _mm256_madd_epi16(_mm256_add_epi16(row0, row1), _mm256_set1_epi16(1));
    const __m256i v = _mm256_srai_epi32(_mm256_add_epi32(sums, _mm256_set1_epi32(1024)), 3);
    const __m128i words =
        _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return _mm_packus_epi16(words, words);
}

LUMO_AVX2 inline void Offsets32Avx2(const uint8_t* co, const uint8_t* cg, __m256i off[3][2])
{
    const __m128i co8 = Load16(co), cg8 = Load16(cg);
    const __m256i coW[2] = {_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(co8, co8)),
                            _mm256_cvtepu8_epi16(_mm_unpackhi_epi8(co8, co8))};
    const __m256i cgW[2] = {_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(cg8, cg8)),
                            _mm256_cvtepu8_epi16(_mm_unpackhi_epi8(cg8, cg8))};
    for (int h = 0; h < 2; h++)
    {
        off[0][h] = _mm256_sub_epi16(_mm256_sub_epi16(_mm256_set1_epi16(256), cgW[h]), coW[h]);
        off[1][h] = _mm256_sub_epi16(cgW[h], _mm256_set1_epi16(127));
        off[2][h] = _mm256_add_epi16(_mm256_sub_epi16(coW[h], cgW[h]), _mm256_set1_epi16(1));
    }
}

} // namespace

int Lumo_RGBToYCoCgR420_8u_P3AC4R_simd(const uint8_t* src, int32_t srcStep,
                                       uint8_t* const dstPlanes[3], const int32_t dstSteps[3],
                                       uint32_t width, uint32_t height)
{
    if (quor::lumo::IsEmpty(width, height))
        return LUMO_SUCCESS;
    if (!src || !quor::lumo::Planes8Valid(dstPlanes, dstSteps))
        return LUMO_ERROR_INVALID;

    const uint32_t blocksX = width / 2, blocksY = height / 2;
    for (uint32_t j = 0; j < blocksY; j++)
    {
        const BlockRow r = EncodeRow(src, srcStep, dstPlanes, dstSteps, j);
        uint32_t i = 0;
        for (; i + 8 <= blocksX; i += 8)
        {
            const size_t x = 2 * static_cast<size_t>(i);
            __m128i y[2][2], co[2][2], cg[2][2];
            for (int row = 0; row < 2; row++)
            {
                const uint8_t* px = (row == 0 ? r.rgb0 : r.rgb1) + 4 * x;
                Forward8(px, &y[row][0], &co[row][0], &cg[row][0]);
                Forward8(px + 32, &y[row][1], &co[row][1], &cg[row][1]);
            }
            Store16(r.y0 + x, _mm_packus_epi16(y[0][0], y[0][1]));
            Store16(r.y1 + x, _mm_packus_epi16(y[1][0], y[1][1]));
            const __m128i coW =
                _mm_packs_epi32(BlockChroma4(co[0][0], co[1][0]), BlockChroma4(co[0][1], co[1][1]));
            const __m128i cgW =
                _mm_packs_epi32(BlockChroma4(cg[0][0], cg[1][0]), BlockChroma4(cg[0][1], cg[1][1]));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(r.co + i), _mm_packus_epi16(coW, coW));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(r.cg + i), _mm_packus_epi16(cgW, cgW));
        }
        EncodeTail(r, i, blocksX);
    }
    return LUMO_SUCCESS;
}

LUMO_AVX2 int Lumo_RGBToYCoCgR420_8u_P3AC4R_avx2(const uint8_t* src, int32_t srcStep,
                                                 uint8_t* const dstPlanes[3],
                                                 const int32_t dstSteps[3], uint32_t width,
                                                 uint32_t height)
{
    if (quor::lumo::IsEmpty(width, height))
        return LUMO_SUCCESS;
    if (!src || !quor::lumo::Planes8Valid(dstPlanes, dstSteps))
        return LUMO_ERROR_INVALID;

    const uint32_t blocksX = width / 2, blocksY = height / 2;
    for (uint32_t j = 0; j < blocksY; j++)
    {
        const BlockRow r = EncodeRow(src, srcStep, dstPlanes, dstSteps, j);
        uint32_t i = 0;
        for (; i + 8 <= blocksX; i += 8)
        {
            const size_t x = 2 * static_cast<size_t>(i);
            __m256i y0, co0, cg0, y1, co1, cg1;
            Forward16Avx2(r.rgb0 + 4 * x, &y0, &co0, &cg0);
            Forward16Avx2(r.rgb1 + 4 * x, &y1, &co1, &cg1);
            Store16(r.y0 + x, PackBytesAvx2(y0));
            Store16(r.y1 + x, PackBytesAvx2(y1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(r.co + i), BlockChroma8Avx2(co0, co1));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(r.cg + i), BlockChroma8Avx2(cg0, cg1));
        }
        EncodeTail(r, i, blocksX);
    }
    return LUMO_SUCCESS;
}

int Lumo_YCoCgR420ToRGB_8u_P3AC4R_simd(const uint8_t* const srcPlanes[3], const int32_t srcSteps[3],
                                       uint8_t* dst, int32_t dstStep, uint32_t width,
                                       uint32_t height)
{
    if (quor::lumo::IsEmpty(width, height))
        return LUMO_SUCCESS;
    if (!dst || !quor::lumo::Planes8Valid(srcPlanes, srcSteps))
        return LUMO_ERROR_INVALID;

    const uint32_t blocksX = width / 2, blocksY = height / 2;
    for (uint32_t j = 0; j < blocksY; j++)
    {
        const DecodeRows r = DecodeRow(srcPlanes, srcSteps, dst, dstStep, j);
        uint32_t i = 0;
        for (; i + 8 <= blocksX; i += 8)
        {
            const size_t x = 2 * static_cast<size_t>(i);
            __m128i off[3][2];
            Offsets16(r.co + i, r.cg + i, off);
            Row420ToBgra16(r.y0 + x, off, r.out0 + 4 * x);
            Row420ToBgra16(r.y1 + x, off, r.out1 + 4 * x);
        }
        DecodeTail(r, i, blocksX);
    }
    return LUMO_SUCCESS;
}

LUMO_AVX2 int Lumo_YCoCgR420ToRGB_8u_P3AC4R_avx2(const uint8_t* const srcPlanes[3],
                                                 const int32_t srcSteps[3], uint8_t* dst,
                                                 int32_t dstStep, uint32_t width, uint32_t height)
{
    if (quor::lumo::IsEmpty(width, height))
        return LUMO_SUCCESS;
    if (!dst || !quor::lumo::Planes8Valid(srcPlanes, srcSteps))
        return LUMO_ERROR_INVALID;

    const uint32_t blocksX = width / 2, blocksY = height / 2;
    for (uint32_t j = 0; j < blocksY; j++)
    {
        const DecodeRows r = DecodeRow(srcPlanes, srcSteps, dst, dstStep, j);
        uint32_t i = 0;
        for (; i + 16 <= blocksX; i += 16)
        {
            const size_t x = 2 * static_cast<size_t>(i);
            __m256i off[3][2];
            Offsets32Avx2(r.co + i, r.cg + i, off);
            Row420ToBgra32Avx2(r.y0 + x, off, r.out0 + 4 * x);
            Row420ToBgra32Avx2(r.y1 + x, off, r.out1 + 4 * x);
        }
        DecodeTail(r, i, blocksX);
    }
    return LUMO_SUCCESS;
}
