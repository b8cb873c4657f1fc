/*
 * The wavelet transform and quantiser of the GFWX coder (codec/gfwx_coder.h),
 * in place on one 16-bit plane. Level s works on the samples whose x and y
 * are multiples of s: a horizontal pass on those rows, then a vertical pass
 * on those columns; each 1-D pass predicts the odd samples from the even
 * ones and then updates the even ones (all but the first) from the
 * predicted odd ones. Neighbour reads are clamped to the nearest sample of
 * the same kind. Expressions are computed in 32 bits and stored truncated
 * to 16. The vertical pass works on whole rows at a time, so that its
 * inner loops run along memory. Any thread; no state.
 */
#include "codec/gfwx_coder.h"
#include "codec/gfwx_quantiser.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <vector>

#include <immintrin.h>

#include "primitives/cpu_features.h"
#include "primitives/primitives.h"

namespace
{

/* Round half away from zero of n / 16. */
inline int32_t Round16(int32_t n) { return n >= 0 ? (n + 8) / 16 : (n - 8) / 16; }

inline int32_t Median(int32_t a, int32_t b, int32_t c)
{
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

/* Four-tap interpolation between b and c, kept inside [b, c]. */
inline int32_t Cubic(int32_t a, int32_t b, int32_t c, int32_t d)
{
    return Median(Round16(-a + 9 * b + 9 * c - d), b, c);
}

/* Predict and update of the two filters, from the samples at -3, -1, +1
 * and +3 steps. The linear filter uses the inner two only. */
struct LinearFilter
{
    static constexpr bool kWide = false;
    static int32_t Predict(int32_t, int32_t b, int32_t c, int32_t) { return (b + c) / 2; }
    static int32_t Update(int32_t, int32_t b, int32_t c, int32_t) { return (b + c) / 4; }
};

struct CubicFilter
{
    static constexpr bool kWide = true;
    static int32_t Predict(int32_t a, int32_t b, int32_t c, int32_t d) { return Cubic(a, b, c, d); }
    static int32_t Update(int32_t a, int32_t b, int32_t c, int32_t d)
    {
        return Cubic(a, b, c, d) / 2;
    }
};

/* Indices of one line of m samples (m >= 2): the even ones 0..lastEven,
 * the odd ones 1..lastOdd; reads are clamped into those ranges. */
struct LineShape
{
    explicit LineShape(int m) : lastEven((m - 1) & ~1), lastOdd((m - 1) & 1 ? m - 1 : m - 2) {}
    int Even(int i) const { return std::clamp(i, 0, lastEven); }
    int Odd(int i) const { return std::clamp(i, 1, lastOdd); }
    int lastEven;
    int lastOdd;
};

/* Operations on one sample or on a whole row of samples: dst[k] += sign x
 * f(a[k], b[k], c[k], d[k]) for count samples stride apart. */
template <typename F, bool kPredict, int kSign>
void ApplyRow(int16_t* dst, const int16_t* a, const int16_t* b, const int16_t* c, const int16_t* d,
              size_t count, ptrdiff_t stride)
{
    for (size_t k = 0; k < count; k++)
    {
        const ptrdiff_t at = static_cast<ptrdiff_t>(k) * stride;
        const int32_t f = kPredict ? F::Predict(a[at], b[at], c[at], d[at])
                                   : F::Update(a[at], b[at], c[at], d[at]);
        dst[at] = static_cast<int16_t>(dst[at] + kSign * f);
    }
}

/* One 1-D pass over m lines: line i starts at base + i x lineStride.
 * Forward: predict, then update; inverse: undo the update, then undo the
 * predict. row(predict, dst, a, b, c, d) applies one step to line dst
 * from the lines at -3, -1, +1 and +3 (clamped); predict is
 * std::true_type or std::false_type. */
template <bool kForward, typename Row>
void LiftLinesWith(int16_t* base, ptrdiff_t lineStride, int m, Row row)
{
    const LineShape shape(m);
    auto line = [&](int i) { return base + static_cast<ptrdiff_t>(i) * lineStride; };
    auto predict = [&](int i)
    {
        row(std::true_type{}, line(i), line(shape.Even(i - 3)), line(shape.Even(i - 1)),
            line(shape.Even(i + 1)), line(shape.Even(i + 3)));
    };
    auto update = [&](int i)
    {
        row(std::false_type{}, line(i), line(shape.Odd(i - 3)), line(shape.Odd(i - 1)),
            line(shape.Odd(i + 1)), line(shape.Odd(i + 3)));
    };
    if (kForward)
    {
        for (int i = 1; i < m; i += 2)
            predict(i);
        for (int i = 2; i < m; i += 2)
            update(i);
    }
    else
    {
        for (int i = 2; i < m; i += 2)
            update(i);
        for (int i = 1; i < m; i += 2)
            predict(i);
    }
}

/* The pass over lines of count samples sampleStride apart. With count 1
 * this is a pass along one row (lines are single samples); with a whole
 * row per line it is a vertical pass. */
template <typename F, bool kForward>
void LiftLines(int16_t* base, ptrdiff_t lineStride, int m, size_t count, ptrdiff_t sampleStride)
{
    LiftLinesWith<kForward>(base, lineStride, m,
                            [&](auto predict, int16_t* dst, const int16_t* a, const int16_t* b,
                                const int16_t* c, const int16_t* d)
                            {
                                constexpr bool kPredict = decltype(predict)::value;
                                constexpr int kSign = kPredict == kForward ? -1 : 1;
                                ApplyRow<F, kPredict, kSign>(dst, a, b, c, d, count, sampleStride);
                            });
}

/* The same pass along a single row of m samples stride apart. The clamped
 * border samples are handled apart, so that the interior runs along
 * pointers without index clamps. */
template <typename F, bool kForward> void LiftRow(int16_t* v, ptrdiff_t stride, int m)
{
    const LineShape shape(m);
    auto at = [&](int i) -> int16_t& { return v[static_cast<ptrdiff_t>(i) * stride]; };
    constexpr int kReach = F::kWide ? 3 : 1;
    const ptrdiff_t far = kReach * stride;
    auto predict = [&](int i)
    {
        const int32_t p = F::Predict(at(shape.Even(i - 3)), at(shape.Even(i - 1)),
                                     at(shape.Even(i + 1)), at(shape.Even(i + 3)));
        at(i) = static_cast<int16_t>(kForward ? at(i) - p : at(i) + p);
    };
    auto update = [&](int i)
    {
        const int32_t u = F::Update(at(shape.Odd(i - 3)), at(shape.Odd(i - 1)),
                                    at(shape.Odd(i + 1)), at(shape.Odd(i + 3)));
        at(i) = static_cast<int16_t>(kForward ? at(i) + u : at(i) - u);
    };
    /* Odd samples 1, 3 ...: interior while i - reach >= 0 and i + reach
     * stays within the even samples. */
    auto predictAll = [&]()
    {
        int i = 1;
        for (; i < m && i < kReach; i += 2)
            predict(i);
        int16_t* p = v + static_cast<ptrdiff_t>(i) * stride;
        for (; i + kReach <= shape.lastEven; i += 2, p += 2 * stride)
        {
            const int32_t d = F::Predict(p[-far], p[-stride], p[stride], p[far]);
            *p = static_cast<int16_t>(kForward ? *p - d : *p + d);
        }
        for (; i < m; i += 2)
            predict(i);
    };
    /* Even samples 2, 4 ...: interior while i - reach >= 1 and i + reach
     * stays within the odd samples. */
    auto updateAll = [&]()
    {
        int i = 2;
        for (; i < m && i < kReach + 1; i += 2)
            update(i);
        int16_t* p = v + static_cast<ptrdiff_t>(i) * stride;
        for (; i + kReach <= shape.lastOdd; i += 2, p += 2 * stride)
        {
            const int32_t d = F::Update(p[-far], p[-stride], p[stride], p[far]);
            *p = static_cast<int16_t>(kForward ? *p + d : *p - d);
        }
        for (; i < m; i += 2)
            update(i);
    };
    if (kForward)
    {
        predictAll();
        updateAll();
    }
    else
    {
        updateAll();
        predictAll();
    }
}

/* Runs the passes of every level in order: forward, for s = 1, 2, 4 ...
 * while s is below either dimension, horizontal(s) then vertical(s) (each
 * only while s is below its own dimension); the inverse from the top level
 * down, vertical before horizontal. */
template <typename Horizontal, typename Vertical>
void ForEachLevel(uint32_t width, uint32_t height, bool forward, Horizontal horizontal,
                  Vertical vertical)
{
    if (width <= 1 && height <= 1)
        return;
    uint32_t top = 1;
    while (top * 2 < width || top * 2 < height)
        top *= 2;
    if (forward)
    {
        for (uint32_t s = 1; s <= top; s *= 2)
        {
            if (s < width)
                horizontal(s);
            if (s < height)
                vertical(s);
        }
    }
    else
    {
        for (uint32_t s = top; s >= 1; s /= 2)
        {
            if (s < height)
                vertical(s);
            if (s < width)
                horizontal(s);
        }
    }
}

template <typename F> void LiftPlane(int16_t* plane, uint32_t width, uint32_t height, bool forward)
{
    const ptrdiff_t w = width;
    auto horizontal = [&](uint32_t s)
    {
        const int m = static_cast<int>((width + s - 1) / s);
        for (uint32_t y = 0; y < height; y += s)
        {
            int16_t* row = plane + static_cast<ptrdiff_t>(y) * w;
            if (forward)
                LiftRow<F, true>(row, s, m);
            else
                LiftRow<F, false>(row, s, m);
        }
    };
    auto vertical = [&](uint32_t s)
    {
        const int m = static_cast<int>((height + s - 1) / s);
        const size_t count = (width + s - 1) / s;
        if (forward)
            LiftLines<F, true>(plane, static_cast<ptrdiff_t>(s) * w, m, count, s);
        else
            LiftLines<F, false>(plane, static_cast<ptrdiff_t>(s) * w, m, count, s);
    };
    ForEachLevel(width, height, forward, horizontal, vertical);
}

void Lift(int16_t* plane, uint32_t width, uint32_t height, int filter, bool forward)
{
    if (filter == ORU_GFWX_FILTER_CUBIC)
        LiftPlane<CubicFilter>(plane, width, height, forward);
    else
        LiftPlane<LinearFilter>(plane, width, height, forward);
}

/* ---- Vector form ----
 * The same arithmetic, arranged so that every step is one loop over
 * contiguous samples that the compiler turns into vector code: a
 * horizontal pass first splits the line's even and odd samples into two
 * arrays (with the clamped neighbours copied past their ends), lifts those
 * and puts them back; the vertical pass at the finest level works on whole
 * rows. Coarser vertical levels (a third of the work) stay strided. The
 * loops are built twice, for SSE2 and for AVX2, and the AVX2 build runs
 * when the processor has it and the primitives' vector switch is on. */

/* dst[k] += sign x f(a[k], b[k], c[k], d[k]) for the k < count that are
 * multiples of kMask + 1, leaving the others as they are; dst is apart from
 * the other four. kMask 0 serves finest-level rows, 1 and 3 the rows of
 * levels 2 and 4, worked on contiguously (the samples between are those of
 * other levels). */
template <typename F, bool kPredict, int kSign, size_t kMask>
[[gnu::always_inline]] inline void
ApplyContiguous(int16_t* __restrict dst, const int16_t* __restrict a, const int16_t* __restrict b,
                const int16_t* __restrict c, const int16_t* __restrict d, size_t count)
{
    for (size_t k = 0; k < count; k++)
    {
        const int32_t f =
            kPredict ? F::Predict(a[k], b[k], c[k], d[k]) : F::Update(a[k], b[k], c[k], d[k]);
        const int16_t lifted = static_cast<int16_t>(dst[k] + kSign * f);
        dst[k] = (k & kMask) ? dst[k] : lifted;
    }
}

using RowKernel = void (*)(int16_t*, const int16_t*, const int16_t*, const int16_t*, const int16_t*,
                           size_t);

template <typename F, bool kPredict, int kSign, size_t kMask>
void ApplySse2(int16_t* dst, const int16_t* a, const int16_t* b, const int16_t* c, const int16_t* d,
               size_t count)
{
    ApplyContiguous<F, kPredict, kSign, kMask>(dst, a, b, c, d, count);
}

template <typename F, bool kPredict, int kSign, size_t kMask>
__attribute__((target("avx2"))) void ApplyAvx2(int16_t* dst, const int16_t* a, const int16_t* b,
                                               const int16_t* c, const int16_t* d, size_t count)
{
    ApplyContiguous<F, kPredict, kSign, kMask>(dst, a, b, c, d, count);
}

/* The linear filter's predict and update on 16-bit lanes, sixteen samples
 * at a time (twice as many as in 32-bit lanes): (b + c) / 2 and
 * (b + c) / 4 of each lane's b and c. The halved sum's floor,
 * (b & c) + ((b ^ c) >> 1), cannot overflow, and is negative when the sum
 * is; (b + c) / 2 truncates it towards zero by adding the dropped bit
 * (that of b ^ c) when it is negative, and (b + c) / 4 halves it again and
 * adds 1 when it is negative and the sum's two low bits (those of the
 * wrapping 16-bit sum) are not both zero. The same values as the 32-bit
 * forms. */
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i FloorHalfAvx2(__m256i b,
                                                                                    __m256i c)
{
    return _mm256_add_epi16(_mm256_and_si256(b, c), _mm256_srai_epi16(_mm256_xor_si256(b, c), 1));
}

[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i LinearPredictAvx2(__m256i b,
                                                                                        __m256i c)
{
    const __m256i half = FloorHalfAvx2(b, c);
    const __m256i negative = _mm256_srli_epi16(half, 15);
    return _mm256_add_epi16(half, _mm256_and_si256(negative, _mm256_xor_si256(b, c)));
}

[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i LinearUpdateAvx2(__m256i b,
                                                                                       __m256i c)
{
    const __m256i quarter = _mm256_srai_epi16(FloorHalfAvx2(b, c), 1);
    const __m256i lowBits = _mm256_and_si256(_mm256_add_epi16(b, c), _mm256_set1_epi16(3));
    return _mm256_add_epi16(quarter, _mm256_min_epu16(lowBits, _mm256_srli_epi16(quarter, 15)));
}

/* The linear filter's step on whole rows, sixteen samples at a time; the
 * 32-bit form does the samples left over. */
template <bool kPredict, int kSign, size_t kMask>
__attribute__((target("avx2"))) void ApplyLinearAvx2(int16_t* dst, const int16_t* a,
                                                     const int16_t* b, const int16_t* c,
                                                     const int16_t* d, size_t count)
{
    /* The lanes written: k a multiple of kMask + 1. */
    alignas(32) int16_t written[16];
    for (size_t k = 0; k < 16; k++)
        written[k] = (k & kMask) ? 0 : -1;
    const __m256i write = _mm256_load_si256(reinterpret_cast<const __m256i*>(written));
    size_t k = 0;
    for (; k + 16 <= count; k += 16)
    {
        const __m256i vb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + k));
        const __m256i vc = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + k));
        const __m256i f = kPredict ? LinearPredictAvx2(vb, vc) : LinearUpdateAvx2(vb, vc);
        const __m256i old = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(dst + k));
        __m256i lifted = kSign > 0 ? _mm256_add_epi16(old, f) : _mm256_sub_epi16(old, f);
        if (kMask)
            lifted = _mm256_blendv_epi8(old, lifted, write);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + k), lifted);
    }
    ApplyContiguous<LinearFilter, kPredict, kSign, kMask>(dst + k, a + k, b + k, c + k, d + k,
                                                          count - k);
}

/* The AVX2 step of filter F: the 16-bit lanes for the linear filter. */
template <typename F, bool kPredict, int kSign, size_t kMask>
void ApplyAvx2For(int16_t* dst, const int16_t* a, const int16_t* b, const int16_t* c,
                  const int16_t* d, size_t count)
{
    if constexpr (std::is_same_v<F, LinearFilter>)
        ApplyLinearAvx2<kPredict, kSign, kMask>(dst, a, b, c, d, count);
    else
        ApplyAvx2<F, kPredict, kSign, kMask>(dst, a, b, c, d, count);
}

/* v / 8 truncating towards zero (see OruGfwx_Unboost), sixteen, eight or
 * one at a time. */
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i Unboost16(__m256i v)
{
    const __m256i bias = _mm256_set1_epi16((1 << ORU_GFWX_BOOST_SHIFT) - 1);
    return _mm256_srai_epi16(_mm256_add_epi16(v, _mm256_and_si256(_mm256_srai_epi16(v, 15), bias)),
                             ORU_GFWX_BOOST_SHIFT);
}

inline __m128i Unboost8(__m128i v)
{
    const __m128i bias = _mm_set1_epi16((1 << ORU_GFWX_BOOST_SHIFT) - 1);
    return _mm_srai_epi16(_mm_add_epi16(v, _mm_and_si128(_mm_srai_epi16(v, 15), bias)),
                          ORU_GFWX_BOOST_SHIFT);
}

inline int16_t Unboost1(int16_t v)
{
    return static_cast<int16_t>((v + ((v >> 15) & ((1 << ORU_GFWX_BOOST_SHIFT) - 1))) >>
                                ORU_GFWX_BOOST_SHIFT);
}

/* ---- The linear filter's rows in one sweep ----
 * A finest-level row lifted in place left to right in registers, without
 * even and odd arrays. Blocks of 32 samples are split into a vector of
 * their 16 even samples and one of their 16 odd ones, lifted and put back
 * together; the rest of the row goes in blocks of 16 samples kept
 * interleaved, where 32-bit lane k of the vector at sample j holds the
 * pair (v[j + 2 k], v[j + 2 k + 1]), the even sample in its low half, and
 * a step computes its 16-bit value in one half of every lane and a 32-bit
 * shift or mask moves it onto the samples it changes. The neighbours a
 * block needs from the block before come from the previous vector held in
 * a register; those from the block after from the next vector (the
 * inverse, which thus stores each block once a later one is loaded, and
 * the forward pass's 32-sample blocks) or from memory not yet written (the
 * forward pass's 16-sample blocks). The 32-sample loops keep two blocks in
 * flight, so that the steps of one block do not wait for those of the
 * block loaded with it. The last samples take the 32-bit form with clamped
 * neighbours. */

/* The vector of 16-bit elements prev[15], cur[0] ... cur[14]. */
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i ShiftInPrevious(__m256i prev,
                                                                                      __m256i cur)
{
    return _mm256_alignr_epi8(cur, _mm256_permute2x128_si256(prev, cur, 0x21), 14);
}

/* The vector of 16-bit elements cur[1] ... cur[15], next[0]. */
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i ShiftInNext(__m256i cur,
                                                                                  __m256i next)
{
    return _mm256_alignr_epi8(_mm256_permute2x128_si256(cur, next, 0x21), cur, 2);
}

/* The even and the odd samples of a 32-sample block, each in order. */
struct BlockHalves
{
    __m256i even, odd;
};

[[gnu::always_inline]] __attribute__((target("avx2"))) inline BlockHalves
SplitBlockAvx2(const int16_t* v)
{
    /* Each 128-bit half to its four even samples, then its four odd ones. */
    const __m256i order = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15, 0,
                                           1, 4, 5, 8, 9, 12, 13, 2, 3, 6, 7, 10, 11, 14, 15);
    const __m256i p0 =
        _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v)), order);
    const __m256i p1 =
        _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + 16)), order);
    /* Samples 0-7, 16-23 | 8-15, 24-31, reordered by 64-bit quarters. */
    return {_mm256_permute4x64_epi64(_mm256_unpacklo_epi64(p0, p1), 0xD8),
            _mm256_permute4x64_epi64(_mm256_unpackhi_epi64(p0, p1), 0xD8)};
}

[[gnu::always_inline]] __attribute__((target("avx2"))) inline void
StoreBlockAvx2(int16_t* v, __m256i even, __m256i odd)
{
    /* Samples 0-7, 16-23 | 8-15, 24-31. */
    const __m256i lo = _mm256_unpacklo_epi16(even, odd);
    const __m256i hi = _mm256_unpackhi_epi16(even, odd);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v), _mm256_permute2x128_si256(lo, hi, 0x20));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + 16),
                        _mm256_permute2x128_si256(lo, hi, 0x31));
}

/* Rows this long or longer take the sweep: a forward 16-sample block needs
 * 18 samples, an inverse one 17. */
constexpr size_t kSweptRowMin = 18;

/* The forward pass's last samples, from j (even, 16 or more) on: the odd
 * ones predicted from the unlifted even ones, then the even ones updated
 * from the final odd ones, v[j - 1] included; multiplied by 2^shift as
 * they are read. */
inline void LiftRowEnd(int16_t* v, size_t j, size_t m, int shift)
{
    const LineShape shape(static_cast<int>(m));
    auto read = [&](size_t at) { return static_cast<int16_t>(v[at] * (1 << shift)); };
    for (size_t i = j + 1; i < m; i += 2)
        v[i] = static_cast<int16_t>(
            read(i) -
            LinearFilter::Predict(0, read(i - 1), read(shape.Even(static_cast<int>(i) + 1)), 0));
    for (size_t i = j; i < m; i += 2)
        v[i] = static_cast<int16_t>(
            read(i) + LinearFilter::Update(0, v[i - 1], v[shape.Odd(static_cast<int>(i) + 1)], 0));
}

/* x multiplied by the boost when kBoost is set, wrapping to 16 bits. */
template <bool kBoost>
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i BoostedAvx2(__m256i x)
{
    return kBoost ? _mm256_slli_epi16(x, ORU_GFWX_BOOST_SHIFT) : x;
}

/* The 32-sample block at v multiplied by the boost if kBoost: whole, or
 * only v[0] in every element of even (the even sample the block before
 * reads after its own). */
template <bool kBoost>
[[gnu::always_inline]] __attribute__((target("avx2"))) inline BlockHalves
LoadBlockAvx2(const int16_t* v, bool whole)
{
    if (!whole)
        return {_mm256_set1_epi16(
                    static_cast<int16_t>(v[0] * (kBoost ? 1 << ORU_GFWX_BOOST_SHIFT : 1))),
                _mm256_setzero_si256()};
    const BlockHalves block = SplitBlockAvx2(v);
    return {BoostedAvx2<kBoost>(block.even), BoostedAvx2<kBoost>(block.odd)};
}

/* The forward pass along v[0 .. m - 1] (m >= kSweptRowMin), multiplying
 * the samples by the boost as it reads them when kBoost is set. A block
 * predicts its odd samples from its even ones and the next even one, then
 * updates its even samples from its predicted odd ones and the previous
 * block's last; even sample 0 is left as it is. */
template <bool kBoost> __attribute__((target("avx2"))) void LiftRowLinearAvx2(int16_t* v, size_t m)
{
    constexpr int kShift = kBoost ? ORU_GFWX_BOOST_SHIFT : 0;
    const __m256i ones = _mm256_set1_epi16(-1);
    __m256i prev = _mm256_setzero_si256(); /* element 15: the last odd sample lifted */
    size_t j = 0;
    /* 32-sample blocks while a sample follows the block or the block
     * ends the row: the next block comes whole when it is one of them too,
     * else just the even sample after the block, clamped to the last. */
    auto following = [&](size_t at) { return at < m ? at : m - 2; };
    if (m >= 32)
    {
        /* Two blocks in flight: the one at j predicted, to be updated and
         * stored; the one at j + 32 loaded, to be predicted. */
        BlockHalves here = LoadBlockAvx2<kBoost>(v, true);
        bool more = m >= 64;
        BlockHalves next = LoadBlockAvx2<kBoost>(v + following(32), more);
        here.odd = _mm256_sub_epi16(
            here.odd, LinearPredictAvx2(here.even, ShiftInNext(here.even, next.even)));
        __m256i written =
            _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
        for (;; j += 32)
        {
            const bool further = more && j + 96 <= m;
            BlockHalves after{};
            if (more)
            {
                after = LoadBlockAvx2<kBoost>(v + following(j + 64), further);
                next.odd = _mm256_sub_epi16(
                    next.odd, LinearPredictAvx2(next.even, ShiftInNext(next.even, after.even)));
            }
            const __m256i update = LinearUpdateAvx2(ShiftInPrevious(prev, here.odd), here.odd);
            StoreBlockAvx2(v + j, _mm256_add_epi16(here.even, _mm256_and_si256(update, written)),
                           here.odd);
            prev = here.odd;
            written = ones;
            if (!more)
            {
                j += 32;
                break;
            }
            here = next;
            next = after;
            more = further;
        }
    }
    /* 16-sample blocks: the next even samples from memory at j + 2. */
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    __m256i written =
        j == 0 ? _mm256_setr_epi32(0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF) : low;
    for (; j + 18 <= m; j += 16)
    {
        __m256i here =
            BoostedAvx2<kBoost>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + j)));
        __m256i after =
            BoostedAvx2<kBoost>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + j + 2)));
        const __m256i predicted =
            _mm256_sub_epi16(here, _mm256_slli_epi32(LinearPredictAvx2(here, after), 16));
        const __m256i update =
            LinearUpdateAvx2(ShiftInPrevious(prev, predicted), _mm256_srli_epi32(predicted, 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(v + j),
                            _mm256_add_epi16(predicted, _mm256_and_si256(update, written)));
        prev = predicted;
        written = low;
    }
    LiftRowEnd(v, j, m, kShift);
}

/* The inverse pass's last samples, from j (even, 16 or more) on, in two
 * steps around the store of the block held before them: the even ones
 * restored from the odd ones still in memory (v[j - 1] included); then the
 * odd ones from the restored even ones, and the division by the boost. */
inline void UnliftRowEndEven(int16_t* v, size_t j, size_t m)
{
    const LineShape shape(static_cast<int>(m));
    for (size_t i = j; i < m; i += 2)
        v[i] = static_cast<int16_t>(
            v[i] - LinearFilter::Update(0, v[i - 1], v[shape.Odd(static_cast<int>(i) + 1)], 0));
}

inline void UnliftRowEndOdd(int16_t* v, size_t j, size_t m, bool boost)
{
    const LineShape shape(static_cast<int>(m));
    for (size_t i = j + 1; i < m; i += 2)
        v[i] = static_cast<int16_t>(
            v[i] + LinearFilter::Predict(0, v[i - 1], v[shape.Even(static_cast<int>(i) + 1)], 0));
    if (boost)
    {
        for (size_t i = j; i < m; i++)
            v[i] = Unboost1(v[i]);
    }
}

/* A 32-sample block of the inverse pass with its even samples restored
 * stored at dst with its odd ones restored too, given the next restored
 * even sample in next[0]; divided by the boost if kBoost. */
template <bool kBoost>
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void
StoreUnliftedBlockAvx2(int16_t* dst, BlockHalves restored, __m256i next)
{
    __m256i even = restored.even;
    __m256i odd = _mm256_add_epi16(restored.odd, LinearPredictAvx2(even, ShiftInNext(even, next)));
    if (kBoost)
    {
        even = Unboost16(even);
        odd = Unboost16(odd);
    }
    StoreBlockAvx2(dst, even, odd);
}

/* The 32-sample block at v with the update of its even samples undone,
 * from its odd samples and prev[15], the odd sample before, which then
 * becomes the block's odd samples; written masks the samples changed. */
[[gnu::always_inline]] __attribute__((target("avx2"))) inline BlockHalves
UndoBlockUpdateAvx2(const int16_t* v, __m256i& prev, __m256i written)
{
    const BlockHalves block = SplitBlockAvx2(v);
    const __m256i update = LinearUpdateAvx2(ShiftInPrevious(prev, block.odd), block.odd);
    prev = block.odd;
    return {_mm256_sub_epi16(block.even, _mm256_and_si256(update, written)), block.odd};
}

/* A 16-sample block of the inverse pass (interleaved) with the update of
 * its even samples undone, from its odd samples and prev[15], the odd
 * sample before; written masks the lanes changed. */
[[gnu::always_inline]] __attribute__((target("avx2"))) inline __m256i
UndoUpdateAvx2(__m256i prev, __m256i here, __m256i written)
{
    const __m256i update =
        LinearUpdateAvx2(ShiftInPrevious(prev, here), _mm256_srli_epi32(here, 16));
    return _mm256_sub_epi16(here, _mm256_and_si256(update, written));
}

/* Stores at dst the 16-sample block restored by UndoUpdateAvx2 with the
 * predict of its odd samples undone too, given the next restored even
 * sample in next[0], and divided by the boost if kBoost. */
template <bool kBoost>
[[gnu::always_inline]] __attribute__((target("avx2"))) inline void
StoreUndonePredictAvx2(int16_t* dst, __m256i restored, __m256i next)
{
    const __m256i after = _mm256_srli_epi32(ShiftInNext(restored, next), 16);
    __m256i out =
        _mm256_add_epi16(restored, _mm256_slli_epi32(LinearPredictAvx2(restored, after), 16));
    if (kBoost)
        out = Unboost16(out);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst), out);
}

/* The inverse pass along v[0 .. m - 1] (m >= kSweptRowMin), dividing the
 * samples by the boost as it writes them when kBoost is set. Each block
 * undoes the update of its even samples (even sample 0 stays); the undo of
 * the predict of its odd samples waits for the next block's first
 * restored even sample, so a block is stored when the next one is
 * loaded, or by the end of the row. */
template <bool kBoost>
__attribute__((target("avx2"))) void UnliftRowLinearAvx2(int16_t* v, size_t m)
{
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    __m256i prev = _mm256_setzero_si256(); /* element 15: the odd sample before j, unrestored */
    size_t j = 0;                          /* the first sample not loaded */
    /* 32-sample blocks while a sample follows the block or the block ends
     * the row. */
    bool held = false;
    BlockHalves restored{};
    if (m >= 32)
    {
        restored = UndoBlockUpdateAvx2(
            v, prev,
            _mm256_setr_epi16(0, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1));
        held = true;
        j = 32;
        if (j + 32 <= m)
        {
            /* Two blocks restored in flight: the one at j - 64 stored
             * with the first sample of the one at j - 32. */
            const __m256i ones = _mm256_set1_epi16(-1);
            BlockHalves next = UndoBlockUpdateAvx2(v + j, prev, ones);
            for (j += 32; j + 32 <= m; j += 32)
            {
                const BlockHalves after = UndoBlockUpdateAvx2(v + j, prev, ones);
                StoreUnliftedBlockAvx2<kBoost>(v + j - 64, restored, next.even);
                restored = next;
                next = after;
            }
            StoreUnliftedBlockAvx2<kBoost>(v + j - 64, restored, next.even);
            restored = next;
        }
    }
    /* 16-sample blocks while a sample follows the block; the first one
     * stores the held 32-sample block. */
    if (j + 17 <= m)
    {
        __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + j));
        __m256i restored16 = UndoUpdateAvx2(
            prev, here,
            held ? low
                 : _mm256_setr_epi32(0, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF));
        if (held)
            StoreUnliftedBlockAvx2<kBoost>(v + j - 32, restored, restored16);
        for (j += 16; j + 17 <= m; j += 16)
        {
            const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v + j));
            const __m256i nextRestored = UndoUpdateAvx2(here, next, low);
            StoreUndonePredictAvx2<kBoost>(v + j - 16, restored16, nextRestored);
            here = next;
            restored16 = nextRestored;
        }
        UnliftRowEndEven(v, j, m);
        StoreUndonePredictAvx2<kBoost>(v + j - 16, restored16, _mm256_set1_epi16(v[j]));
    }
    else
    {
        /* The even sample after the held block; its own last when it ends
         * the row. */
        UnliftRowEndEven(v, j, m);
        const int16_t after =
            j < m ? v[j] : static_cast<int16_t>(_mm256_extract_epi16(restored.even, 15));
        StoreUnliftedBlockAvx2<kBoost>(v + j - 32, restored, _mm256_set1_epi16(after));
    }
    UnliftRowEndOdd(v, j, m, kBoost);
}

/* The swept row of one direction, boost as in LiftRowSplit. */
using SweptRow = void (*)(int16_t* v, size_t m, bool boost);

template <bool kForward> void SweepRowLinearAvx2(int16_t* v, size_t m, bool boost)
{
    if (kForward)
        boost ? LiftRowLinearAvx2<true>(v, m) : LiftRowLinearAvx2<false>(v, m);
    else
        boost ? UnliftRowLinearAvx2<true>(v, m) : UnliftRowLinearAvx2<false>(v, m);
}

/* Levels whose vertical pass works on contiguous rows: 1, 2 and 4. */
constexpr int kContiguousLevels = 3;

/* The row steps of one filter and direction, per contiguous level:
 * forward predicts subtract and updates add, the inverse the other way
 * round. */
struct RowKernels
{
    RowKernel predict[kContiguousLevels];
    RowKernel update[kContiguousLevels];
    SweptRow row; /* the sweep for rows of kSweptRowMin samples or more, if any */
};

template <typename F, bool kForward> RowKernels KernelsFor()
{
    constexpr int kP = kForward ? -1 : 1; /* the predict's sign */
    if (quor::lumo::cpu_has_avx2())
        return {{ApplyAvx2For<F, true, kP, 0>, ApplyAvx2For<F, true, kP, 1>,
                 ApplyAvx2For<F, true, kP, 3>},
                {ApplyAvx2For<F, false, -kP, 0>, ApplyAvx2For<F, false, -kP, 1>,
                 ApplyAvx2For<F, false, -kP, 3>},
                std::is_same_v<F, LinearFilter> ? SweepRowLinearAvx2<kForward> : nullptr};
    return {{ApplySse2<F, true, kP, 0>, ApplySse2<F, true, kP, 1>, ApplySse2<F, true, kP, 3>},
            {ApplySse2<F, false, -kP, 0>, ApplySse2<F, false, -kP, 1>, ApplySse2<F, false, -kP, 3>},
            nullptr};
}

/* A line split into its even and odd samples, each array with two copies
 * of its clamped neighbours before and after it. */
struct SplitLine
{
    explicit SplitLine(size_t maxLength)
        : evenStore(maxLength / 2 + 6), oddStore(maxLength / 2 + 6), packed(maxLength / 2 + 1)
    {
    }
    int16_t* Even() { return evenStore.data() + 2; }
    int16_t* Odd() { return oddStore.data() + 2; }
    static void Pad(int16_t* v, size_t n)
    {
        v[-2] = v[-1] = v[0];
        v[n] = v[n + 1] = v[n - 1];
    }
    std::vector<int16_t> evenStore, oddStore;
    std::vector<int16_t> packed; /* a level-2 row's samples, side by side */
};

/* t[j] = v[2 j] for j < m, eight at a time (reading no further than
 * v[2 m - 2]). */
void PackEveryOther(const int16_t* v, size_t m, int16_t* t)
{
    size_t j = 0;
    for (; 2 * j + 16 <= 2 * m - 1; j += 8)
    {
        const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 2 * j));
        const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 2 * j + 8));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(t + j),
                         _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(p0, 16), 16),
                                         _mm_srai_epi32(_mm_slli_epi32(p1, 16), 16)));
    }
    for (; j < m; j++)
        t[j] = v[2 * j];
}

/* v[2 j] = t[j] for j < m, keeping the samples between them. */
void UnpackEveryOther(const int16_t* t, size_t m, int16_t* v)
{
    const __m128i keepOdd = _mm_set1_epi32(static_cast<int>(0xFFFF0000u));
    const __m128i zero = _mm_setzero_si128();
    size_t j = 0;
    for (; 2 * j + 16 <= 2 * m - 1; j += 8)
    {
        __m128i* at = reinterpret_cast<__m128i*>(v + 2 * j);
        const __m128i packed = _mm_loadu_si128(reinterpret_cast<const __m128i*>(t + j));
        _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(at), keepOdd),
                                          _mm_unpacklo_epi16(packed, zero)));
        _mm_storeu_si128(at + 1, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(at + 1), keepOdd),
                                              _mm_unpackhi_epi16(packed, zero)));
    }
    for (; j < m; j++)
        v[2 * j] = t[j];
}

/* One horizontal pass along m >= 2 samples stride apart. Odd sample k sits
 * between even samples k and k + 1; even sample k between odd k - 1 and
 * k. boost: at the finest level (stride 1) the forward pass also multiplies
 * what it reads by the boost, the inverse divides what it writes back.
 * Rows of the linear filter take its sweep when the processor has AVX2,
 * level-2 rows once packed. */
template <bool kForward>
void LiftRowSplit(int16_t* v, size_t stride, size_t m, SplitLine& line, const RowKernels& k,
                  bool boost = false)
{
    if (stride == 2)
    {
        /* A level-2 row: its samples side by side, lifted as a finest
         * row. */
        int16_t* packed = line.packed.data();
        PackEveryOther(v, m, packed);
        LiftRowSplit<kForward>(packed, 1, m, line, k);
        UnpackEveryOther(packed, m, v);
        return;
    }
    if (stride == 1 && k.row && m >= kSweptRowMin)
    {
        k.row(v, m, boost);
        return;
    }
    const size_t evens = (m + 1) / 2, odds = m / 2;
    int16_t* e = line.Even();
    int16_t* o = line.Odd();
    if (stride == 1)
    {
        /* The boost's multiplication as a shift, by 0 when there is none. */
        const int shift = kForward && boost ? ORU_GFWX_BOOST_SHIFT : 0;
        const __m128i shiftCount = _mm_cvtsi32_si128(shift);
        auto read = [&](size_t at) { return static_cast<int16_t>(v[at] * (1 << shift)); };
        size_t i = 0;
        for (; i + 8 <= odds; i += 8)
        {
            /* Eight pairs: the even samples sign-extended from the low
             * halves of 32-bit lanes, the odd ones from the high halves. */
            const __m128i p0 = _mm_sll_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 2 * i)), shiftCount);
            const __m128i p1 = _mm_sll_epi16(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + 2 * i + 8)), shiftCount);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(e + i),
                             _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(p0, 16), 16),
                                             _mm_srai_epi32(_mm_slli_epi32(p1, 16), 16)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i),
                             _mm_packs_epi32(_mm_srai_epi32(p0, 16), _mm_srai_epi32(p1, 16)));
        }
        for (; i < odds; i++)
        {
            e[i] = read(2 * i);
            o[i] = read(2 * i + 1);
        }
        if (evens > odds)
            e[odds] = read(2 * odds);
    }
    else
    {
        for (size_t i = 0; i < evens; i++)
            e[i] = v[2 * i * stride];
        for (size_t i = 0; i < odds; i++)
            o[i] = v[(2 * i + 1) * stride];
    }
    auto predict = [&]()
    {
        SplitLine::Pad(e, evens);
        k.predict[0](o, e - 1, e, e + 1, e + 2, odds);
    };
    /* Even sample 0 is never updated. */
    auto update = [&]()
    {
        SplitLine::Pad(o, odds);
        k.update[0](e + 1, o - 1, o, o + 1, o + 2, evens - 1);
    };
    if (kForward)
    {
        predict();
        update();
    }
    else
    {
        update();
        predict();
    }
    if (stride == 1 && !kForward && boost)
    {
        size_t i = 0;
        for (; i + 8 <= odds; i += 8)
        {
            const __m128i ev = Unboost8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(e + i)));
            const __m128i od = Unboost8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(o + i)));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(v + 2 * i), _mm_unpacklo_epi16(ev, od));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(v + 2 * i + 8), _mm_unpackhi_epi16(ev, od));
        }
        for (; i < odds; i++)
        {
            v[2 * i] = Unboost1(e[i]);
            v[2 * i + 1] = Unboost1(o[i]);
        }
        if (evens > odds)
            v[2 * odds] = Unboost1(e[odds]);
    }
    else if (stride == 1)
    {
        size_t i = 0;
        for (; i + 8 <= odds; i += 8)
        {
            const __m128i ev = _mm_loadu_si128(reinterpret_cast<const __m128i*>(e + i));
            const __m128i od = _mm_loadu_si128(reinterpret_cast<const __m128i*>(o + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(v + 2 * i), _mm_unpacklo_epi16(ev, od));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(v + 2 * i + 8), _mm_unpackhi_epi16(ev, od));
        }
        for (; i < odds; i++)
        {
            v[2 * i] = e[i];
            v[2 * i + 1] = o[i];
        }
        if (evens > odds)
            v[2 * odds] = e[odds];
    }
    else
    {
        for (size_t i = 0; i < evens; i++)
            v[2 * i * stride] = e[i];
        for (size_t i = 0; i < odds; i++)
            v[(2 * i + 1) * stride] = o[i];
    }
}

/* One vertical pass over m >= 2 rows of count samples at level 1, 2 or 4
 * (level index 0, 1 or 2): the rows are worked on contiguously, and the
 * kernels of levels 2 and 4 skip the samples between. */
template <bool kForward>
void LiftColumnsContiguous(int16_t* base, ptrdiff_t lineStride, int m, size_t count, int level,
                           const RowKernels& k)
{
    const RowKernel predictRow = k.predict[level];
    const RowKernel updateRow = k.update[level];
    const size_t span = ((count - 1) << level) + 1;
    LiftLinesWith<kForward>(base, lineStride, m,
                            [&](auto predict, int16_t* dst, const int16_t* a, const int16_t* b,
                                const int16_t* c, const int16_t* d)
                            { (predict ? predictRow : updateRow)(dst, a, b, c, d, span); });
}

/* Both passes of level s (1, 2 or 4, below both dimensions) in one sweep
 * down the plane, so that each row is brought into the cache once instead
 * of once per pass. Line i is row i x s. Forward: a line's horizontal
 * pass, then every vertical predict and update whose lines are ready; a
 * predict waits for the even lines it reads (up to reach lines on), an
 * update for the predicts of the odd lines it reads, and for every
 * predict that reads its line before the update. The inverse undoes the
 * updates line by line; an undo of a predict waits until the even lines
 * around it (up to reach lines on) are restored; a line's horizontal pass
 * waits until it is final and no undo of a predict still reads it. Each
 * step thus sees the values it would see in whole-plane passes. */
template <bool kForward>
void LiftLevelSwept(int16_t* plane, uint32_t width, uint32_t height, uint32_t s, int reach,
                    SplitLine& split, const RowKernels& k, bool boost)
{
    const int m = static_cast<int>((height + s - 1) / s);
    const size_t count = (width + s - 1) / s;
    const int level = __builtin_ctz(s);
    const size_t span = ((count - 1) << level) + 1;
    const LineShape shape(m);
    auto line = [&](int i) { return plane + static_cast<ptrdiff_t>(i) * s * width; };
    auto horizontal = [&](int i)
    { LiftRowSplit<kForward>(line(i), s, count, split, k, boost && s == 1); };
    auto predict = [&](int i)
    {
        k.predict[level](line(i), line(shape.Even(i - 3)), line(shape.Even(i - 1)),
                         line(shape.Even(i + 1)), line(shape.Even(i + 3)), span);
    };
    auto update = [&](int i)
    {
        k.update[level](line(i), line(shape.Odd(i - 3)), line(shape.Odd(i - 1)),
                        line(shape.Odd(i + 1)), line(shape.Odd(i + 3)), span);
    };
    int nextPredict = 1; /* the first odd line not yet (un)predicted */
    int nextUpdate = 2;  /* the first even line not yet (un)updated */
    if (kForward)
    {
        for (int i = 0; i < m; i++)
        {
            horizontal(i);
            while (nextPredict <= i && std::min(nextPredict + reach, shape.lastEven) <= i)
            {
                predict(nextPredict);
                nextPredict += 2;
            }
            while (nextUpdate < m && nextPredict > std::min(nextUpdate + reach, shape.lastOdd))
            {
                update(nextUpdate);
                nextUpdate += 2;
            }
        }
        return;
    }
    int nextHorizontal = 0;
    auto drain = [&]()
    {
        while (nextPredict < m && nextUpdate > std::min(nextPredict + reach, shape.lastEven))
        {
            predict(nextPredict);
            nextPredict += 2;
        }
        /* The undos of the predicts up to nextHorizontal + reach follow
         * every undo of an update that line takes part in. */
        while (nextHorizontal < m && nextPredict > std::min(nextHorizontal + reach, shape.lastOdd))
            horizontal(nextHorizontal++);
    };
    for (; nextUpdate < m; nextUpdate += 2)
    {
        update(nextUpdate);
        drain();
    }
    drain();
}

/* boost: the finest level's horizontal pass multiplies its rows by the
 * boost as it reads them (forward) or divides them as it writes them
 * (inverse); a plane one sample wide, which has no such pass, is
 * multiplied before or divided after. */
template <typename F, bool kForward>
void LiftPlaneFast(int16_t* plane, uint32_t width, uint32_t height, bool boost)
{
    if (kForward && boost && width <= 1)
        OruGfwx_Boost(plane, height);
    const ptrdiff_t w = width;
    const RowKernels k = KernelsFor<F, kForward>();
    SplitLine line(width);
    /* Levels 1, 2 and 4 with both passes go in one sweep each: forward in
     * the place of the horizontal pass, inverse in that of the vertical
     * one (each the level's first). */
    auto swept = [&](uint32_t s) { return s <= 4 && s < width && s < height; };
    auto horizontal = [&](uint32_t s)
    {
        if (swept(s))
        {
            if (kForward)
                LiftLevelSwept<true>(plane, width, height, s, F::kWide ? 3 : 1, line, k, boost);
            return;
        }
        const size_t m = (width + s - 1) / s;
        for (uint32_t y = 0; y < height; y += s)
            LiftRowSplit<kForward>(plane + static_cast<ptrdiff_t>(y) * w, s, m, line, k,
                                   boost && s == 1);
    };
    auto vertical = [&](uint32_t s)
    {
        if (swept(s))
        {
            if (!kForward)
                LiftLevelSwept<false>(plane, width, height, s, F::kWide ? 3 : 1, line, k, boost);
            return;
        }
        const int m = static_cast<int>((height + s - 1) / s);
        const size_t count = (width + s - 1) / s;
        if (s <= 4)
            LiftColumnsContiguous<kForward>(plane, static_cast<ptrdiff_t>(s) * w, m, count,
                                            __builtin_ctz(s), k);
        else
            LiftLines<F, kForward>(plane, static_cast<ptrdiff_t>(s) * w, m, count, s);
    };
    ForEachLevel(width, height, kForward, horizontal, vertical);
    if (!kForward && boost && width <= 1)
        OruGfwx_Unboost(plane, height);
}

/* The vector form, or the plain one when the primitives' vector switch is
 * off; boost as for LiftPlaneFast. */
void LiftFast(int16_t* plane, uint32_t width, uint32_t height, int filter, bool forward,
              bool boost = false)
{
    if (Lumo_SimdGet() == 0)
    {
        const size_t count = static_cast<size_t>(width) * height;
        if (forward && boost)
            OruGfwx_Boost(plane, count);
        Lift(plane, width, height, filter, forward);
        if (!forward && boost)
            OruGfwx_Unboost(plane, count);
        return;
    }
    if (filter == ORU_GFWX_FILTER_CUBIC)
        forward ? LiftPlaneFast<CubicFilter, true>(plane, width, height, boost)
                : LiftPlaneFast<CubicFilter, false>(plane, width, height, boost);
    else
        forward ? LiftPlaneFast<LinearFilter, true>(plane, width, height, boost)
                : LiftPlaneFast<LinearFilter, false>(plane, width, height, boost);
}

/* The quantiser on row[x] for x = first, first + step ... below end, eight
 * samples at a time for steps 1 and 2: with step 2 the samples between the
 * grid ones are multiplied by maxQuality = 2^shift instead of qq, which
 * gives them back unchanged (the bias is below 2^shift). */
inline void ApplyStrided(int16_t* row, uint32_t first, uint32_t end, uint32_t step,
                         const quor::gfwx::QuantiseOp& op)
{
    uint32_t x = first;
    if (step <= 2)
    {
        const int16_t identity = static_cast<int16_t>(1 << op.shift);
        const __m128i multiplier =
            step == 1 ? _mm_set1_epi16(op.qq) : _mm_set1_epi32((identity << 16) | uint16_t(op.qq));
        const __m128i bias = _mm_set1_epi32(op.bias);
        const __m128i shift = _mm_cvtsi32_si128(op.shift);
        for (; x + 8 <= end; x += 8)
        {
            __m128i* at = reinterpret_cast<__m128i*>(row + x);
            const __m128i v = _mm_loadu_si128(at);
            const __m128i lo = _mm_mullo_epi16(v, multiplier);
            const __m128i hi = _mm_mulhi_epi16(v, multiplier);
            __m128i p0 = _mm_unpacklo_epi16(lo, hi);
            __m128i p1 = _mm_unpackhi_epi16(lo, hi);
            p0 = _mm_sra_epi32(_mm_add_epi32(p0, _mm_and_si128(_mm_srai_epi32(p0, 31), bias)),
                               shift);
            p1 = _mm_sra_epi32(_mm_add_epi32(p1, _mm_and_si128(_mm_srai_epi32(p1, 31), bias)),
                               shift);
            _mm_storeu_si128(at, _mm_packs_epi32(p0, p1));
        }
    }
    for (; x < end; x += step)
        row[x] = op(row[x]);
}

/* op on row[x] for x = first, first + step ... below end. Called with the
 * finest level's constant steps 1 and 2, the loop becomes vector code. */
template <typename Op>
inline void ApplyStrided(int16_t* row, uint32_t first, uint32_t end, uint32_t step, const Op& op)
{
    for (uint32_t x = first; x < end; x += step)
        row[x] = op(row[x]);
}

/* Applies makeOp(qq) to the detail samples of every quantised level:
 * levels s below both dimensions, quality doubling per level from the
 * channel's, until it reaches maxQuality. The final DC is never visited.
 * Odd rows of a level hold details at every multiple of s, even rows at
 * its odd multiples. */
template <typename MakeOp>
void ForEachQuantised(int16_t* plane, uint32_t width, uint32_t height, uint32_t quality,
                      uint32_t maxQuality, MakeOp makeOp)
{
    uint32_t q = quality;
    for (uint32_t s = 1; s < width && s < height; s *= 2)
    {
        const uint32_t qq = std::max<uint32_t>(1, q);
        if (qq >= maxQuality)
            return;
        const auto op = makeOp(qq);
        for (uint32_t y = 0; y < height; y += s)
        {
            int16_t* row = plane + static_cast<size_t>(y) * width;
            const bool oddRow = (y & s) != 0;
            const uint32_t first = oddRow ? 0 : s;
            const uint32_t step = oddRow ? s : 2 * s;
            if (step == 1)
                ApplyStrided(row, first, width, 1, op);
            else if (step == 2)
                ApplyStrided(row, first, width, 2, op);
            else
                ApplyStrided(row, first, width, step, op);
        }
        q = std::min(maxQuality, 2 * q);
    }
}

} // namespace

using quor::gfwx::CeilLog2;
using quor::gfwx::DequantiseOp;
using quor::gfwx::FastMaxQuality;
using quor::gfwx::QuantiseOp;

void OruGfwx_Lift(int16_t* plane, uint32_t width, uint32_t height, int filter)
{
    LiftFast(plane, width, height, filter, true);
}

void OruGfwx_Unlift(int16_t* plane, uint32_t width, uint32_t height, int filter)
{
    LiftFast(plane, width, height, filter, false);
}

void OruGfwx_BoostLift(int16_t* plane, uint32_t width, uint32_t height, int filter)
{
    LiftFast(plane, width, height, filter, true, true);
}

void OruGfwx_UnliftUnboost(int16_t* plane, uint32_t width, uint32_t height, int filter)
{
    LiftFast(plane, width, height, filter, false, true);
}

void OruGfwx_LiftPlain(int16_t* plane, uint32_t width, uint32_t height, int filter)
{
    Lift(plane, width, height, filter, true);
}

void OruGfwx_UnliftPlain(int16_t* plane, uint32_t width, uint32_t height, int filter)
{
    Lift(plane, width, height, filter, false);
}

void OruGfwx_Quantise(int16_t* plane, uint32_t width, uint32_t height, uint32_t quality,
                      uint32_t maxQuality)
{
    if (!FastMaxQuality(maxQuality))
    {
        const int32_t maxQ = static_cast<int32_t>(maxQuality);
        ForEachQuantised(plane, width, height, quality, maxQuality,
                         [maxQ](uint32_t qq)
                         {
                             return [maxQ, qq = static_cast<int32_t>(qq)](int32_t v)
                             { return static_cast<int16_t>(v * qq / maxQ); };
                         });
        return;
    }
    const int shift = CeilLog2(maxQuality);
    const int32_t bias = static_cast<int32_t>(maxQuality) - 1;
    ForEachQuantised(plane, width, height, quality, maxQuality,
                     [shift, bias](uint32_t qq) {
                         return QuantiseOp{static_cast<int16_t>(qq), shift, bias};
                     });
}

void OruGfwx_Dequantise(int16_t* plane, uint32_t width, uint32_t height, uint32_t quality,
                        uint32_t maxQuality)
{
    if (!FastMaxQuality(maxQuality))
    {
        const int32_t maxQ = static_cast<int32_t>(maxQuality);
        ForEachQuantised(plane, width, height, quality, maxQuality,
                         [maxQ](uint32_t qq)
                         {
                             return [maxQ, qq = static_cast<int32_t>(qq)](int32_t v)
                             {
                                 if (v == 0)
                                     return int16_t{0};
                                 const int32_t half = v > 0 ? maxQ / 2 : -maxQ / 2;
                                 return static_cast<int16_t>((v * maxQ + half) / qq);
                             };
                         });
        return;
    }
    ForEachQuantised(plane, width, height, quality, maxQuality,
                     [maxQuality](uint32_t qq) { return DequantiseOp(qq, maxQuality); });
}
