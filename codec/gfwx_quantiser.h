/*
 * The scalar quantiser of the GFWX coder, per sample, for the plane passes
 * (codec/gfwx_transform.cpp) and the decoder, which dequantises each
 * non-zero coefficient as it stores it (codec/gfwx_coder.cpp). No state;
 * any thread.
 */
#pragma once

#include <cstdint>

namespace quor::gfwx
{

/* The fast forms below serve maxQuality values that are powers of two up
 * to this (the coder's 1024 and 8192); others take the plain arithmetic. */
constexpr uint32_t kFastMaxQuality = 8192;

inline bool FastMaxQuality(uint32_t maxQuality)
{
    return maxQuality <= kFastMaxQuality && (maxQuality & (maxQuality - 1)) == 0;
}

/* The least l with 2^l >= value. */
inline int CeilLog2(uint32_t value)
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
    explicit DequantiseOp(uint32_t qq, uint32_t maxQuality) : p(kNumeratorBits + CeilLog2(qq))
    {
        const uint64_t magic = ((uint64_t{1} << p) + qq - 1) / qq;
        /* n x m = a x (maxQuality x m) + (maxQuality / 2) x m: one
         * multiplication per sample, below 2^43 x 2^15 + 2^42. */
        scale = magic * maxQuality;
        offset = magic * (maxQuality / 2);
    }
    static constexpr int kNumeratorBits = 29;
    int p;
    uint64_t scale;
    uint64_t offset;
    int16_t operator()(int32_t v) const
    {
        /* Nearly every quantised sample of a lossy frame is 0: this
         * branch is taken almost always and costs less than the
         * arithmetic. */
        if (v == 0)
            return 0;
        return NonZero(v);
    }
    /* The same without the branch: 0 gives 0 through a mask. For the
     * decoder's coded values, where zeros and non-zeros mix. */
    int16_t BranchFree(int32_t v) const
    {
        return static_cast<int16_t>(NonZero(v) & -static_cast<int32_t>(v != 0));
    }
    int16_t NonZero(int32_t v) const
    {
        const uint32_t negative = static_cast<uint32_t>(v >> 31);
        const uint32_t a = (static_cast<uint32_t>(v) ^ negative) - negative;
        const uint32_t quotient = static_cast<uint32_t>((a * scale + offset) >> p);
        return static_cast<int16_t>((quotient ^ negative) - negative);
    }
};

/* The quality the quantiser uses at level step (1, 2, 4 ...) of a
 * width x height plane whose finest level has quality: it doubles per
 * level up to maxQuality. 0 when the level is not quantised: at or beyond
 * the smaller dimension, or once the quality has reached maxQuality. */
inline uint32_t LevelQuality(uint32_t quality, uint32_t maxQuality, uint32_t step, uint32_t width,
                             uint32_t height)
{
    uint32_t q = quality;
    for (uint32_t s = 1; s < width && s < height; s *= 2)
    {
        const uint32_t qq = q > 1 ? q : 1;
        if (qq >= maxQuality)
            return 0;
        if (s == step)
            return qq;
        q = 2 * q < maxQuality ? 2 * q : maxQuality;
    }
    return 0;
}

} // namespace quor::gfwx
