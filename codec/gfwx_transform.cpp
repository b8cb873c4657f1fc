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

#include <algorithm>
#include <cstddef>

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

/* One 1-D pass over m lines of samples: line i starts at base + i x
 * lineStride and holds count samples sampleStride apart. With count 1 this
 * is a pass along one row (lines are single samples); with a whole row per
 * line it is a vertical pass. Forward: predict, then update; inverse: undo
 * the update, then undo the predict. */
template <typename F, bool kForward>
void LiftLines(int16_t* base, ptrdiff_t lineStride, int m, size_t count, ptrdiff_t sampleStride)
{
    const LineShape shape(m);
    auto line = [&](int i) { return base + static_cast<ptrdiff_t>(i) * lineStride; };
    auto predict = [&](int i)
    {
        constexpr int kSign = kForward ? -1 : 1;
        ApplyRow<F, true, kSign>(line(i), line(shape.Even(i - 3)), line(shape.Even(i - 1)),
                                 line(shape.Even(i + 1)), line(shape.Even(i + 3)), count,
                                 sampleStride);
    };
    auto update = [&](int i)
    {
        constexpr int kSign = kForward ? 1 : -1;
        ApplyRow<F, false, kSign>(line(i), line(shape.Odd(i - 3)), line(shape.Odd(i - 1)),
                                  line(shape.Odd(i + 1)), line(shape.Odd(i + 3)), count,
                                  sampleStride);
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

template <typename F> void LiftPlane(int16_t* plane, uint32_t width, uint32_t height, bool forward)
{
    const ptrdiff_t w = width;
    /* Levels s = 1, 2, 4 ... while s is below either dimension. */
    uint32_t top = 1;
    while (top * 2 < width || top * 2 < height)
        top *= 2;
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
    if (width <= 1 && height <= 1)
        return;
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

void Lift(int16_t* plane, uint32_t width, uint32_t height, int filter, bool forward)
{
    if (filter == ORU_GFWX_FILTER_CUBIC)
        LiftPlane<CubicFilter>(plane, width, height, forward);
    else
        LiftPlane<LinearFilter>(plane, width, height, forward);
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

/* The fast forms below serve maxQuality values that are powers of two up
 * to this (the coder's 1024 and 8192); others take the plain arithmetic. */
constexpr uint32_t kFastMaxQuality = 8192;

bool FastMaxQuality(uint32_t maxQuality)
{
    return maxQuality <= kFastMaxQuality && (maxQuality & (maxQuality - 1)) == 0;
}

/* The least l with 2^l >= value. */
int CeilLog2(uint32_t value)
{
    int l = 0;
    while ((1u << l) < value)
        l++;
    return l;
}

/* v x qq / maxQuality truncated towards zero, without a branch: the
 * division by a power of two is an arithmetic shift, which rounds down, so
 * a negative product first gets maxQuality - 1 added. |v x qq| < 2^28. */
struct QuantiseOp
{
    int16_t qq; /* below maxQuality, so it fits 16 bits */
    int shift;
    int32_t bias;
    int16_t operator()(int32_t v) const
    {
        const int32_t n = v * qq;
        return static_cast<int16_t>((n + ((n >> 31) & bias)) >> shift);
    }
};

/* (v x maxQuality + sign(v) x maxQuality / 2) / qq truncated towards zero
 * (and to 16 bits), 0 for 0, without a division. The quotient
 * is odd in v, so it is worked out on |v| and the sign put back. With a = |v|
 * (at most 32768), the numerator n = a x maxQuality + maxQuality / 2 is
 * below 2^29. floor(n / qq) is floor(n x m / 2^p) for p = 29 + l, 2^l >= qq
 * and m = ceil(2^p / qq): with m x qq = 2^p + e, 0 <= e < qq, n x m / 2^p
 * exceeds n / qq by n x e / (qq x 2^p) < 1 / qq, while the fraction of
 * n / qq is at most 1 - 1 / qq, so the floor stays. m is at most 2^30 and
 * n x m below 2^59. */
struct DequantiseOp
{
    explicit DequantiseOp(uint32_t qq, uint32_t maxQuality)
        : maxQ(maxQuality), half(maxQuality / 2), p(kNumeratorBits + CeilLog2(qq))
    {
        magic = static_cast<uint32_t>(((uint64_t{1} << p) + qq - 1) / qq);
    }
    static constexpr int kNumeratorBits = 29;
    uint32_t maxQ;
    uint32_t half;
    int p;
    uint32_t magic;
    int16_t operator()(int32_t v) const
    {
        /* Nearly every quantised sample of a lossy frame is 0: this
         * branch is taken almost always and costs less than the
         * arithmetic. */
        if (v == 0)
            return 0;
        const uint32_t negative = static_cast<uint32_t>(v >> 31);
        const uint32_t a = (static_cast<uint32_t>(v) ^ negative) - negative;
        const uint32_t n = a * maxQ + half;
        const uint32_t quotient = static_cast<uint32_t>((static_cast<uint64_t>(n) * magic) >> p);
        return static_cast<int16_t>((quotient ^ negative) - negative);
    }
};

} // namespace

void OruGfwx_Lift(int16_t* plane, uint32_t width, uint32_t height, int filter)
{
    Lift(plane, width, height, filter, true);
}

void OruGfwx_Unlift(int16_t* plane, uint32_t width, uint32_t height, int filter)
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
