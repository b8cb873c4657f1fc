/*
 * Vector variants of the two full-range YCbCr 4:2:0 conversions: SSE2 (16
 * pixels per step) and AVX2 (16 or 32 pixels per step, in functions compiled
 * for that instruction set alone, called only when the processor has it).
 * The arithmetic is the plain variants' in 16-bit lanes, rearranged so that
 * every intermediate fits them exactly: a product of 256 * Y is never formed,
 * as floor((256 * Y + k) / 256) is Y + floor(k / 256), and 475 and 403 are
 * split into 256 + 219 and 256 + 147. Blocks and pixels that do not fill a
 * step, and the partial blocks of an odd edge, go through the plain per-block
 * and per-pixel code, so the bytes equal the plain variants'. Any thread; no
 * state.
 */
#include "primitives/primitives_internal.h"
#include "primitives/simd_helpers.h"

namespace
{

using namespace quor::lumo::vec;

/* Y of 8 pixels: (54 R + 183 G + 18 B) >> 8 stays below 65536, so unsigned
 * 16-bit lanes hold it. */
inline __m128i Luma8(const Channels16& c)
{
    const __m128i sum = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(c.r, _mm_set1_epi16(54)),
                                                    _mm_mullo_epi16(c.g, _mm_set1_epi16(183))),
                                      _mm_mullo_epi16(c.b, _mm_set1_epi16(18)));
    return _mm_srli_epi16(sum, 8);
}

/* Cb and Cr bytes of 8 blocks from the quarter sums b, g, r (16-bit lanes):
 * 128 b - 29 r - 99 g and 128 r - 116 g - 12 b lie within +-32640. */
inline void Chroma8(__m128i b, __m128i g, __m128i r, uint8_t* cb, uint8_t* cr)
{
    const __m128i offset = _mm_set1_epi16(128);
    const __m128i u =
        _mm_sub_epi16(_mm_sub_epi16(_mm_slli_epi16(b, 7), _mm_mullo_epi16(r, _mm_set1_epi16(29))),
                      _mm_mullo_epi16(g, _mm_set1_epi16(99)));
    const __m128i v =
        _mm_sub_epi16(_mm_sub_epi16(_mm_slli_epi16(r, 7), _mm_mullo_epi16(g, _mm_set1_epi16(116))),
                      _mm_mullo_epi16(b, _mm_set1_epi16(12)));
    const __m128i u8 = _mm_add_epi16(_mm_srai_epi16(u, 8), offset);
    const __m128i v8 = _mm_add_epi16(_mm_srai_epi16(v, 8), offset);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cb), _mm_packus_epi16(u8, u8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(cr), _mm_packus_epi16(v8, v8));
}

/* Quarter sums of 4 blocks from the 16-bit channel of 8 pixels of each row,
 * as 32-bit lanes. */
inline __m128i BlockSum4(__m128i row0, __m128i row1)
{
    return _mm_srli_epi32(_mm_madd_epi16(_mm_add_epi16(row0, row1), _mm_set1_epi16(1)), 2);
}

/* Offsets of blue, green and red for 16 pixels from 8 chroma bytes each:
 * B = Y + c + (219 c >> 8), G = Y + ((-48 c - 120 d) >> 8),
 * R = Y + d + (147 d >> 8), with c = Cb - 128 and d = Cr - 128. */
inline void Offsets16(const uint8_t* cb, const uint8_t* cr, __m128i off[3][2])
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i half = _mm_set1_epi16(128);
    const __m128i cb8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cb));
    const __m128i cr8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cr));
    const __m128i cbPx = _mm_unpacklo_epi8(cb8, cb8), crPx = _mm_unpacklo_epi8(cr8, cr8);
    const __m128i c[2] = {_mm_sub_epi16(_mm_unpacklo_epi8(cbPx, zero), half),
                          _mm_sub_epi16(_mm_unpackhi_epi8(cbPx, zero), half)};
    const __m128i d[2] = {_mm_sub_epi16(_mm_unpacklo_epi8(crPx, zero), half),
                          _mm_sub_epi16(_mm_unpackhi_epi8(crPx, zero), half)};
    for (int h = 0; h < 2; h++)
    {
        off[0][h] =
            _mm_add_epi16(c[h], _mm_srai_epi16(_mm_mullo_epi16(c[h], _mm_set1_epi16(219)), 8));
        off[1][h] = _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(c[h], _mm_set1_epi16(-48)),
                                                 _mm_mullo_epi16(d[h], _mm_set1_epi16(-120))),
                                   8);
        off[2][h] =
            _mm_add_epi16(d[h], _mm_srai_epi16(_mm_mullo_epi16(d[h], _mm_set1_epi16(147)), 8));
    }
}

/* AVX2 forms of the same steps. */

LUMO_AVX2 inline __m256i Luma16Avx2(__m256i b, __m256i g, __m256i r)
{
    const __m256i sum =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(r, _mm256_set1_epi16(54)),
                                          _mm256_mullo_epi16(g, _mm256_set1_epi16(183))),
                         _mm256_mullo_epi16(b, _mm256_set1_epi16(18)));
    return _mm256_srli_epi16(sum, 8);
}

/* Quarter sums of 8 blocks (16 pixels of each row) as 16-bit lanes. */
LUMO_AVX2 inline __m128i BlockSum8Avx2(__m256i row0, __m256i row1)
{
    const __m256i sums =
        _mm256_srli_epi32(_mm256_madd_epi16(_mm256_add_epi16(row0, row1), _mm256_set1_epi16(1)), 2);
    return _mm_packs_epi32(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
}

LUMO_AVX2 inline void Offsets32Avx2(const uint8_t* cb, const uint8_t* cr, __m256i off[3][2])
{
    const __m256i half = _mm256_set1_epi16(128);
    const __m128i cb8 = Load16(cb), cr8 = Load16(cr);
    const __m256i c[2] = {
        _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(cb8, cb8)), half),
        _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpackhi_epi8(cb8, cb8)), half)};
    const __m256i d[2] = {
        _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpacklo_epi8(cr8, cr8)), half),
        _mm256_sub_epi16(_mm256_cvtepu8_epi16(_mm_unpackhi_epi8(cr8, cr8)), half)};
    for (int h = 0; h < 2; h++)
    {
        off[0][h] = _mm256_add_epi16(
            c[h], _mm256_srai_epi16(_mm256_mullo_epi16(c[h], _mm256_set1_epi16(219)), 8));
        off[1][h] =
            _mm256_srai_epi16(_mm256_add_epi16(_mm256_mullo_epi16(c[h], _mm256_set1_epi16(-48)),
                                               _mm256_mullo_epi16(d[h], _mm256_set1_epi16(-120))),
                              8);
        off[2][h] = _mm256_add_epi16(
            d[h], _mm256_srai_epi16(_mm256_mullo_epi16(d[h], _mm256_set1_epi16(147)), 8));
    }
}

/* Pointers of one row of a decode call. */
struct DecodeLine
{
    const uint8_t* y;
    const uint8_t* cb;
    const uint8_t* cr;
    uint8_t* out;
};

inline DecodeLine LineOf(const uint8_t* const planes[3], const int32_t steps[3], uint8_t* dst,
                         int32_t dstStep, uint32_t y)
{
    return DecodeLine{planes[0] + quor::lumo::RowOffset(steps[0], y),
                      planes[1] + quor::lumo::RowOffset(steps[1], y / 2),
                      planes[2] + quor::lumo::RowOffset(steps[2], y / 2),
                      dst + quor::lumo::RowOffset(dstStep, y)};
}

/* Pointers of block row j of an encode call. */
struct EncodeLine
{
    const uint8_t* rgb0;
    const uint8_t* rgb1;
    uint8_t* y0;
    uint8_t* y1;
    uint8_t* cb;
    uint8_t* cr;
};

inline EncodeLine BlockLineOf(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3],
                              const int32_t steps[3], uint32_t j)
{
    EncodeLine l;
    l.rgb0 = src + quor::lumo::RowOffset(srcStep, 2 * j);
    l.rgb1 = l.rgb0 + srcStep;
    l.y0 = planes[0] + quor::lumo::RowOffset(steps[0], 2 * j);
    l.y1 = l.y0 + steps[0];
    l.cb = planes[1] + quor::lumo::RowOffset(steps[1], j);
    l.cr = planes[2] + quor::lumo::RowOffset(steps[2], j);
    return l;
}

/* The encode loop: step(line, first block) converts 8 whole blocks; the
 * plain code does the rest of each block row and a partial last row. */
template <typename Step>
int Encode(const uint8_t* src, int32_t srcStep, uint8_t* const planes[3], const int32_t steps[3],
           uint32_t width, uint32_t height, Step step)
{
    if (quor::lumo::IsEmpty(width, height))
        return LUMO_SUCCESS;
    if (!src || !quor::lumo::Planes8Valid(planes, steps))
        return LUMO_ERROR_INVALID;
    const uint32_t wholeX = width / 2, wholeY = height / 2;
    const uint32_t blocksX = (width + 1) / 2, blocksY = (height + 1) / 2;
    for (uint32_t j = 0; j < blocksY; j++)
    {
        uint32_t i = 0;
        if (j < wholeY)
        {
            const EncodeLine line = BlockLineOf(src, srcStep, planes, steps, j);
            for (; i + 8 <= wholeX; i += 8)
                step(line, i);
        }
        for (; i < blocksX; i++)
            quor::lumo::RgbToYCbCr420Block(src, srcStep, planes, steps, width, height, i, j);
    }
    return LUMO_SUCCESS;
}

/* The decode loop: step(line, first pixel) converts `pixels` pixels; the
 * plain code does the rest of each row. */
template <uint32_t pixels, typename Step>
int Decode(const uint8_t* const planes[3], const int32_t steps[3], uint8_t* dst, int32_t dstStep,
           uint32_t width, uint32_t height, Step step)
{
    if (quor::lumo::IsEmpty(width, height))
        return LUMO_SUCCESS;
    if (!dst || !quor::lumo::Planes8Valid(planes, steps))
        return LUMO_ERROR_INVALID;
    for (uint32_t y = 0; y < height; y++)
    {
        const DecodeLine line = LineOf(planes, steps, dst, dstStep, y);
        uint32_t x = 0;
        for (; x + pixels <= width; x += pixels)
            step(line, x);
        quor::lumo::YCbCr420ToBgra(line.y, line.cb, line.cr, line.out, x, width);
    }
    return LUMO_SUCCESS;
}

} // namespace

int Lumo_RGBToYCbCr420_8u_P3AC4R_simd(const uint8_t* src, int32_t srcStep,
                                      uint8_t* const dstPlanes[3], const int32_t dstSteps[3],
                                      uint32_t width, uint32_t height)
{
    return Encode(src, srcStep, dstPlanes, dstSteps, width, height,
                  [](const EncodeLine& l, uint32_t i)
                  {
                      const size_t x = 2 * static_cast<size_t>(i);
                      Channels16 c[2][2];
                      for (int h = 0; h < 2; h++)
                      {
                          c[0][h] = Split8(l.rgb0 + 4 * x + 32 * h);
                          c[1][h] = Split8(l.rgb1 + 4 * x + 32 * h);
                      }
                      Store16(l.y0 + x, _mm_packus_epi16(Luma8(c[0][0]), Luma8(c[0][1])));
                      Store16(l.y1 + x, _mm_packus_epi16(Luma8(c[1][0]), Luma8(c[1][1])));
                      const __m128i b = _mm_packs_epi32(BlockSum4(c[0][0].b, c[1][0].b),
                                                        BlockSum4(c[0][1].b, c[1][1].b));
                      const __m128i g = _mm_packs_epi32(BlockSum4(c[0][0].g, c[1][0].g),
                                                        BlockSum4(c[0][1].g, c[1][1].g));
                      const __m128i r = _mm_packs_epi32(BlockSum4(c[0][0].r, c[1][0].r),
                                                        BlockSum4(c[0][1].r, c[1][1].r));
                      Chroma8(b, g, r, l.cb + i, l.cr + i);
                  });
}

LUMO_AVX2 int Lumo_RGBToYCbCr420_8u_P3AC4R_avx2(const uint8_t* src, int32_t srcStep,
                                                uint8_t* const dstPlanes[3],
                                                const int32_t dstSteps[3], uint32_t width,
                                                uint32_t height)
{
    return Encode(src, srcStep, dstPlanes, dstSteps, width, height,
                  [](const EncodeLine& l, uint32_t i) LUMO_AVX2
                  {
                      const size_t x = 2 * static_cast<size_t>(i);
                      __m256i b0, g0, r0, b1, g1, r1;
                      Split16Avx2(l.rgb0 + 4 * x, &b0, &g0, &r0);
                      Split16Avx2(l.rgb1 + 4 * x, &b1, &g1, &r1);
                      Store16(l.y0 + x, PackBytesAvx2(Luma16Avx2(b0, g0, r0)));
                      Store16(l.y1 + x, PackBytesAvx2(Luma16Avx2(b1, g1, r1)));
                      Chroma8(BlockSum8Avx2(b0, b1), BlockSum8Avx2(g0, g1), BlockSum8Avx2(r0, r1),
                              l.cb + i, l.cr + i);
                  });
}

int Lumo_YCbCr420ToRGB_8u_P3AC4R_simd(const uint8_t* const srcPlanes[3], const int32_t srcSteps[3],
                                      uint8_t* dst, int32_t dstStep, uint32_t width,
                                      uint32_t height)
{
    return Decode<16>(srcPlanes, srcSteps, dst, dstStep, width, height,
                      [](const DecodeLine& l, uint32_t x)
                      {
                          __m128i off[3][2];
                          Offsets16(l.cb + x / 2, l.cr + x / 2, off);
                          Row420ToBgra16(l.y + x, off, l.out + 4 * static_cast<size_t>(x));
                      });
}

LUMO_AVX2 int Lumo_YCbCr420ToRGB_8u_P3AC4R_avx2(const uint8_t* const srcPlanes[3],
                                                const int32_t srcSteps[3], uint8_t* dst,
                                                int32_t dstStep, uint32_t width, uint32_t height)
{
    return Decode<32>(srcPlanes, srcSteps, dst, dstStep, width, height,
                      [](const DecodeLine& l, uint32_t x) LUMO_AVX2
                      {
                          __m256i off[3][2];
                          Offsets32Avx2(l.cb + x / 2, l.cr + x / 2, off);
                          Row420ToBgra32Avx2(l.y + x, off, l.out + 4 * static_cast<size_t>(x));
                      });
}
