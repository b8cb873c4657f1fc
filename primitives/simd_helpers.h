/*
 * Vector building blocks shared by the SSE2 and AVX2 variants of the colour
 * conversions (primitives/ycocg_simd.cpp, primitives/ycbcr_simd.cpp): loads
 * and stores, splitting BGRA pixels into 16-bit channel lanes and
 * interleaving bytes back into BGRA rows. Only those two files include it;
 * the AVX2 functions may run only when quor::lumo::cpu_has_avx2() is true.
 */
#pragma once

#include <cstdint>

#include <immintrin.h>

#define LUMO_AVX2 __attribute__((target("avx2")))

namespace quor::lumo::vec
{

inline __m128i Load16(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store16(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

/* Blue, green and red of 8 BGRA pixels as 16-bit lanes. */
struct Channels16
{
    __m128i b, g, r;
};

inline Channels16 Split8(const uint8_t* px)
{
    const __m128i p0 = Load16(px), p1 = Load16(px + 16);
    const __m128i mask = _mm_set1_epi32(0xFF);
    Channels16 c;
    c.b = _mm_packs_epi32(_mm_and_si128(p0, mask), _mm_and_si128(p1, mask));
    c.g = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 8), mask),
                          _mm_and_si128(_mm_srli_epi32(p1, 8), mask));
    c.r = _mm_packs_epi32(_mm_and_si128(_mm_srli_epi32(p0, 16), mask),
                          _mm_and_si128(_mm_srli_epi32(p1, 16), mask));
    return c;
}

/* Interleaves 16 blue, green and red bytes with alpha 255 into 64 bytes. */
inline void StoreBgra16(uint8_t* out, __m128i b, __m128i g, __m128i r)
{
    const __m128i a = _mm_set1_epi8(static_cast<char>(0xFF));
    const __m128i bgLo = _mm_unpacklo_epi8(b, g), bgHi = _mm_unpackhi_epi8(b, g);
    const __m128i raLo = _mm_unpacklo_epi8(r, a), raHi = _mm_unpackhi_epi8(r, a);
    Store16(out, _mm_unpacklo_epi16(bgLo, raLo));
    Store16(out + 16, _mm_unpackhi_epi16(bgLo, raLo));
    Store16(out + 32, _mm_unpacklo_epi16(bgHi, raHi));
    Store16(out + 48, _mm_unpackhi_epi16(bgHi, raHi));
}

/* One row of 16 pixels from their Y bytes and the per-pixel offsets (16-bit
 * lanes, low and high 8 pixels); packus clamps to 0..255. */
inline void Row420ToBgra16(const uint8_t* yRow, const __m128i off[3][2], uint8_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i luma = Load16(yRow);
    const __m128i lo = _mm_unpacklo_epi8(luma, zero), hi = _mm_unpackhi_epi8(luma, zero);
    __m128i ch[3];
    for (int k = 0; k < 3; k++)
        ch[k] = _mm_packus_epi16(_mm_add_epi16(lo, off[k][0]), _mm_add_epi16(hi, off[k][1]));
    StoreBgra16(out, ch[0], ch[1], ch[2]);
}

/* AVX2: the same steps on 16 pixels per register. */

/* Channel (shifted down by shift bits) of 16 BGRA pixels as 16-bit lanes in
 * pixel order; packs works within 128-bit lanes, the permute restores the
 * order. */
LUMO_AVX2 inline __m256i Channel16Avx2(__m256i p0, __m256i p1, int shift)
{
    const __m256i mask = _mm256_set1_epi32(0xFF);
    const __m256i a = _mm256_and_si256(_mm256_srl_epi32(p0, _mm_cvtsi32_si128(shift)), mask);
    const __m256i c = _mm256_and_si256(_mm256_srl_epi32(p1, _mm_cvtsi32_si128(shift)), mask);
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, c), 0xD8);
}

/* Blue, green and red of 16 BGRA pixels as 16-bit lanes in pixel order. */
LUMO_AVX2 inline void Split16Avx2(const uint8_t* px, __m256i* b, __m256i* g, __m256i* r)
{
    const __m256i p0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px));
    const __m256i p1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + 32));
    *b = Channel16Avx2(p0, p1, 0);
    *g = Channel16Avx2(p0, p1, 8);
    *r = Channel16Avx2(p0, p1, 16);
}

/* 32 bytes in pixel order from two registers of 16 pixels' 16-bit lanes;
 * packus clamps to 0..255 and works within 128-bit lanes, the permute
 * restores the order. */
LUMO_AVX2 inline __m256i PackBytes32Avx2(__m256i lo, __m256i hi)
{
    return _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
}

/* 16 Y bytes of 16 pixels from 16-bit lanes. */
LUMO_AVX2 inline __m128i PackBytesAvx2(__m256i v)
{
    return _mm256_castsi256_si128(PackBytes32Avx2(v, v));
}

LUMO_AVX2 inline void Store32Avx2(uint8_t* p, __m256i v)
{
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
}

/* Interleaves 32 blue, green and red bytes (pixel order) with alpha 255
 * into 128 bytes. */
LUMO_AVX2 inline void StoreBgra32Avx2(uint8_t* out, __m256i b, __m256i g, __m256i r)
{
    /* unpack works within 128-bit lanes: the four results hold pixels
     * 0-3|16-19, 4-7|20-23, 8-11|24-27, 12-15|28-31, regrouped on store. */
    const __m256i a = _mm256_set1_epi8(static_cast<char>(0xFF));
    const __m256i bgLo = _mm256_unpacklo_epi8(b, g), bgHi = _mm256_unpackhi_epi8(b, g);
    const __m256i raLo = _mm256_unpacklo_epi8(r, a), raHi = _mm256_unpackhi_epi8(r, a);
    const __m256i q0 = _mm256_unpacklo_epi16(bgLo, raLo), q1 = _mm256_unpackhi_epi16(bgLo, raLo);
    const __m256i q2 = _mm256_unpacklo_epi16(bgHi, raHi), q3 = _mm256_unpackhi_epi16(bgHi, raHi);
    Store32Avx2(out, _mm256_permute2x128_si256(q0, q1, 0x20));
    Store32Avx2(out + 32, _mm256_permute2x128_si256(q2, q3, 0x20));
    Store32Avx2(out + 64, _mm256_permute2x128_si256(q0, q1, 0x31));
    Store32Avx2(out + 96, _mm256_permute2x128_si256(q2, q3, 0x31));
}

/* 32 pixels of one row from their Y bytes and per-pixel offsets. */
LUMO_AVX2 inline void Row420ToBgra32Avx2(const uint8_t* yRow, const __m256i off[3][2], uint8_t* out)
{
    const __m256i lo = _mm256_cvtepu8_epi16(Load16(yRow));
    const __m256i hi = _mm256_cvtepu8_epi16(Load16(yRow + 16));
    __m256i ch[3];
    for (int k = 0; k < 3; k++)
        ch[k] = PackBytes32Avx2(_mm256_add_epi16(lo, off[k][0]), _mm256_add_epi16(hi, off[k][1]));
    StoreBgra32Avx2(out, ch[0], ch[1], ch[2]);
}

} // namespace quor::lumo::vec
