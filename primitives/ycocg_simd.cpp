/*
 * Vector variants of the YCoCg-R conversions, SSE2 and AVX2 (the AVX2 ones
 * in functions compiled for that instruction set alone, installed only when
 * the processor has it):
 * - 16-bit planes: 8 (SSE2) or 16 (AVX2) pixels per step forward, 16 or 32
 *   back. The forward arithmetic fits 16-bit lanes. So does the inverse's
 *   when a step's samples lie in -8192..8191, as a lossless frame's do;
 *   other steps (a lossy decoder's samples may lie anywhere in the 16-bit
 *   range) are done in 32-bit lanes, then saturating packs clamp to 0..255
 *   as the plain code does.
 * - 4:2:0 with 8-bit planes: 16 (SSE2) or 32 (AVX2) pixels of two rows per
 *   step, in 16-bit lanes, which hold every intermediate exactly.
 * Pixels or blocks that do not fill a step are done by the plain per-pixel
 * or per-block code, so the bytes equal the plain variants'. Any thread; no
 * state.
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

inline __m128i LoadSamples(const int16_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void StoreSamples(int16_t* p, __m128i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

/* Blue, green and red from Y, Co and Cg in 32-bit lanes, unclamped:
 * t = Y + 128 - (Cg >> 1), G = t + Cg, B = t - (Co >> 1), R = B + Co. */
inline void Inverse4(__m128i y, __m128i co, __m128i cg, __m128i* b, __m128i* g, __m128i* r)
{
    const __m128i t = _mm_sub_epi32(_mm_add_epi32(y, _mm_set1_epi32(128)), _mm_srai_epi32(cg, 1));
    *g = _mm_add_epi32(t, cg);
    *b = _mm_sub_epi32(t, _mm_srai_epi32(co, 1));
    *r = _mm_add_epi32(*b, co);
}

/* The 16-bit lanes of v sign-extended: the low four and the high four. */
inline void Widen8(__m128i v, __m128i w[2])
{
    w[0] = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
    w[1] = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
}

/* Blue, green and red of 8 pixels as 16-bit lanes, saturated: a value
 * outside 0..255 stays outside, for the byte pack to clamp. */
inline Channels16 Inverse8(__m128i y, __m128i co, __m128i cg)
{
    __m128i yw[2], cow[2], cgw[2], ch[3][2];
    Widen8(y, yw);
    Widen8(co, cow);
    Widen8(cg, cgw);
    for (int h = 0; h < 2; h++)
        Inverse4(yw[h], cow[h], cgw[h], &ch[0][h], &ch[1][h], &ch[2][h]);
    Channels16 c;
    c.b = _mm_packs_epi32(ch[0][0], ch[0][1]);
    c.g = _mm_packs_epi32(ch[1][0], ch[1][1]);
    c.r = _mm_packs_epi32(ch[2][0], ch[2][1]);
    return c;
}

/* The inverse of 8 pixels whose samples all lie in -8192..8191 (see
 * InNarrowRange), in 16-bit lanes. */
inline Channels16 Inverse8Narrow(__m128i y, __m128i co, __m128i cg)
{
    const __m128i t = _mm_sub_epi16(_mm_add_epi16(y, _mm_set1_epi16(128)), _mm_srai_epi16(cg, 1));
    Channels16 c;
    c.g = _mm_add_epi16(t, cg);
    c.b = _mm_sub_epi16(t, _mm_srai_epi16(co, 1));
    c.r = _mm_add_epi16(c.b, co);
    return c;
}

/* Whether every 16-bit lane of the n registers lies in -8192..8191, the
 * usual case (a lossless frame's samples lie in -255..255). Then every
 * intermediate of the inverse fits 16 bits: |t| <= 12416 and the channels
 * stay within -24446..24702 before the clamp. Adding 8192 maps the range to
 * the values whose top two bits are clear. */
template <int n> inline bool InNarrowRange(const __m128i (&v)[n])
{
    const __m128i bias = _mm_set1_epi16(0x2000);
    __m128i any = _mm_setzero_si128();
    for (int k = 0; k < n; k++)
        any = _mm_or_si128(any, _mm_add_epi16(v[k], bias));
    const __m128i top = _mm_and_si128(any, _mm_set1_epi16(static_cast<short>(0xC000)));
    return _mm_movemask_epi8(_mm_cmpeq_epi16(top, _mm_setzero_si128())) == 0xFFFF;
}

LUMO_AVX2 inline __m256i LoadSamplesAvx2(const int16_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
LUMO_AVX2 inline void StoreSamplesAvx2(int16_t* p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

LUMO_AVX2 inline void Inverse8Avx2(__m256i y, __m256i co, __m256i cg, __m256i* b, __m256i* g,
                                   __m256i* r)
{
    const __m256i t =
        _mm256_sub_epi32(_mm256_add_epi32(y, _mm256_set1_epi32(128)), _mm256_srai_epi32(cg, 1));
    *g = _mm256_add_epi32(t, cg);
    *b = _mm256_sub_epi32(t, _mm256_srai_epi32(co, 1));
    *r = _mm256_add_epi32(*b, co);
}

/* The 16-bit lanes of v sign-extended within each 128-bit lane: pixels
 * 0-3|8-11 and 4-7|12-15, which the in-lane pack below puts back in order. */
LUMO_AVX2 inline void Widen16Avx2(__m256i v, __m256i w[2])
{
    w[0] = _mm256_srai_epi32(_mm256_unpacklo_epi16(v, v), 16);
    w[1] = _mm256_srai_epi32(_mm256_unpackhi_epi16(v, v), 16);
}

/* Blue, green and red of 16 pixels as saturated 16-bit lanes in pixel
 * order. */
LUMO_AVX2 inline void Inverse16Avx2(__m256i y, __m256i co, __m256i cg, __m256i out[3])
{
    __m256i yw[2], cow[2], cgw[2], ch[3][2];
    Widen16Avx2(y, yw);
    Widen16Avx2(co, cow);
    Widen16Avx2(cg, cgw);
    for (int h = 0; h < 2; h++)
        Inverse8Avx2(yw[h], cow[h], cgw[h], &ch[0][h], &ch[1][h], &ch[2][h]);
    for (int k = 0; k < 3; k++)
        out[k] = _mm256_packs_epi32(ch[k][0], ch[k][1]);
}

LUMO_AVX2 inline void Inverse16NarrowAvx2(__m256i y, __m256i co, __m256i cg, __m256i out[3])
{
    const __m256i t =
        _mm256_sub_epi16(_mm256_add_epi16(y, _mm256_set1_epi16(128)), _mm256_srai_epi16(cg, 1));
    out[1] = _mm256_add_epi16(t, cg);
    out[0] = _mm256_sub_epi16(t, _mm256_srai_epi16(co, 1));
    out[2] = _mm256_add_epi16(out[0], co);
}

template <int n> LUMO_AVX2 inline bool InNarrowRangeAvx2(const __m256i (&v)[n])
{
    const __m256i bias = _mm256_set1_epi16(0x2000);
    __m256i any = _mm256_setzero_si256();
    for (int k = 0; k < n; k++)
        any = _mm256_or_si256(any, _mm256_add_epi16(v[k], bias));
    return _mm256_testz_si256(any, _mm256_set1_epi16(static_cast<short>(0xC000))) != 0;
}

/* One row of each 16-bit conversion; the pixels that do not fill a vector
 * step go through the plain code. The shared row loop calls the AVX2 ones
 * rather than inlining them, as they are compiled for that instruction set
 * alone. */
void ForwardRow16(const quor::lumo::ForwardRows16& r, uint32_t width)
{
    const __m128i bias = _mm_set1_epi16(128);
    uint32_t x = 0;
    for (; x + 8 <= width; x += 8)
    {
        __m128i y, co, cg;
        Forward8(r.bgra + 4 * static_cast<size_t>(x), &y, &co, &cg);
        StoreSamples(r.y + x, _mm_sub_epi16(y, bias));
        StoreSamples(r.co + x, co);
        StoreSamples(r.cg + x, cg);
    }
    quor::lumo::RgbToYCoCgR16(r, x, width);
}

LUMO_AVX2 void ForwardRow16Avx2(const quor::lumo::ForwardRows16& r, uint32_t width)
{
    const __m256i bias = _mm256_set1_epi16(128);
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16)
    {
        __m256i y, co, cg;
        Forward16Avx2(r.bgra + 4 * static_cast<size_t>(x), &y, &co, &cg);
        StoreSamplesAvx2(r.y + x, _mm256_sub_epi16(y, bias));
        StoreSamplesAvx2(r.co + x, co);
        StoreSamplesAvx2(r.cg + x, cg);
    }
    quor::lumo::RgbToYCoCgR16(r, x, width);
}

void InverseRow16(const quor::lumo::InverseRows16& r, uint32_t width)
{
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16)
    {
        const __m128i in[6] = {LoadSamples(r.y + x),      LoadSamples(r.co + x),
                               LoadSamples(r.cg + x),     LoadSamples(r.y + x + 8),
                               LoadSamples(r.co + x + 8), LoadSamples(r.cg + x + 8)};
        const bool narrow = InNarrowRange(in);
        const Channels16 a =
            narrow ? Inverse8Narrow(in[0], in[1], in[2]) : Inverse8(in[0], in[1], in[2]);
        const Channels16 b =
            narrow ? Inverse8Narrow(in[3], in[4], in[5]) : Inverse8(in[3], in[4], in[5]);
        StoreBgra16(r.bgra + 4 * static_cast<size_t>(x), _mm_packus_epi16(a.b, b.b),
                    _mm_packus_epi16(a.g, b.g), _mm_packus_epi16(a.r, b.r));
    }
    quor::lumo::YCoCgR16ToBgra(r, x, width);
}

LUMO_AVX2 void InverseRow16Avx2(const quor::lumo::InverseRows16& r, uint32_t width)
{
    uint32_t x = 0;
    for (; x + 32 <= width; x += 32)
    {
        const __m256i in[6] = {LoadSamplesAvx2(r.y + x),       LoadSamplesAvx2(r.co + x),
                               LoadSamplesAvx2(r.cg + x),      LoadSamplesAvx2(r.y + x + 16),
                               LoadSamplesAvx2(r.co + x + 16), LoadSamplesAvx2(r.cg + x + 16)};
        __m256i a[3], b[3];
        if (InNarrowRangeAvx2(in))
        {
            Inverse16NarrowAvx2(in[0], in[1], in[2], a);
            Inverse16NarrowAvx2(in[3], in[4], in[5], b);
        }
        else
        {
            Inverse16Avx2(in[0], in[1], in[2], a);
            Inverse16Avx2(in[3], in[4], in[5], b);
        }
        StoreBgra32Avx2(r.bgra + 4 * static_cast<size_t>(x), PackBytes32Avx2(a[0], b[0]),
                        PackBytes32Avx2(a[1], b[1]), PackBytes32Avx2(a[2], b[2]));
    }
    quor::lumo::YCoCgR16ToBgra(r, x, width);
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

int Lumo_RGBToYCoCgR_16s_P3AC4R_simd(const uint8_t* src, int32_t srcStep,
                                     int16_t* const dstPlanes[3], const int32_t dstSteps[3],
                                     uint32_t width, uint32_t height)
{
    return quor::lumo::ForEachRow16(src, srcStep, dstPlanes, dstSteps, width, height, ForwardRow16);
}

int Lumo_RGBToYCoCgR_16s_P3AC4R_avx2(const uint8_t* src, int32_t srcStep,
                                     int16_t* const dstPlanes[3], const int32_t dstSteps[3],
                                     uint32_t width, uint32_t height)
{
    return quor::lumo::ForEachRow16(src, srcStep, dstPlanes, dstSteps, width, height,
                                    ForwardRow16Avx2);
}

int Lumo_YCoCgRToRGB_16s_P3AC4R_simd(const int16_t* const srcPlanes[3], const int32_t srcSteps[3],
                                     uint8_t* dst, int32_t dstStep, uint32_t width, uint32_t height)
{
    return quor::lumo::ForEachRow16(srcPlanes, srcSteps, dst, dstStep, width, height, InverseRow16);
}

int Lumo_YCoCgRToRGB_16s_P3AC4R_avx2(const int16_t* const srcPlanes[3], const int32_t srcSteps[3],
                                     uint8_t* dst, int32_t dstStep, uint32_t width, uint32_t height)
{
    return quor::lumo::ForEachRow16(srcPlanes, srcSteps, dst, dstStep, width, height,
                                    InverseRow16Avx2);
}
