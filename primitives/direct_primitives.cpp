/*
 * The primitives called directly, without the table: alpha premultiplication
 * (cursor images), the A710 transform (GFWX frames), full-range YCbCr 4:2:0
 * (the standard JPEG mode and the recorder) and sample scaling (GFWX). Plain
 * code, except that the YCbCr conversions hand over to their vector variants
 * (primitives/ycbcr_simd.cpp); any thread; no state.
 */
#include "primitives/primitives_internal.h"

#include <algorithm>

namespace
{

inline uint8_t ClampByte(int32_t v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

/* Applies op(in pixel, out pixel) to every pixel of a width x height image. */
template <typename Op>
int ForEachPixel(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep, uint32_t width,
                 uint32_t height, Op op)
{
    if (quor::lumo::IsEmpty(width, height))
        return LUMO_SUCCESS;
    if (!src || !dst)
        return LUMO_ERROR_INVALID;
    for (uint32_t y = 0; y < height; y++)
    {
        const uint8_t* in = src + quor::lumo::RowOffset(srcStep, y);
        uint8_t* out = dst + quor::lumo::RowOffset(dstStep, y);
        for (uint32_t x = 0; x < width; x++)
            op(in + 4 * static_cast<size_t>(x), out + 4 * static_cast<size_t>(x));
    }
    return LUMO_SUCCESS;
}

} // namespace

int Lumo_MultiplyAlpha(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                       uint32_t width, uint32_t height)
{
    return ForEachPixel(src, srcStep, dst, dstStep, width, height,
                        [](const uint8_t* in, uint8_t* out)
                        {
                            const uint32_t a = in[3];
                            for (int c = 0; c < 3; c++)
                                out[c] = static_cast<uint8_t>(in[c] * a / 255);
                            out[3] = static_cast<uint8_t>(a);
                        });
}

int Lumo_UnmultiplyAlpha(const uint8_t* src, int32_t srcStep, uint8_t* dst, int32_t dstStep,
                         uint32_t width, uint32_t height)
{
    return ForEachPixel(src, srcStep, dst, dstStep, width, height,
                        [](const uint8_t* in, uint8_t* out)
                        {
                            const uint32_t a = in[3];
                            /* Alpha 0 carries no colour to recover; a channel
                             * above its alpha (not a premultiplied pixel)
                             * saturates instead of wrapping to a dark value. */
                            for (int c = 0; c < 3; c++)
                                out[c] = a == 0 ? in[c]
                                                : static_cast<uint8_t>(
                                                      std::min<uint32_t>(255, in[c] * 255u / a));
                            out[3] = static_cast<uint8_t>(a);
                        });
}

int Lumo_RGBToA710_16s_P3AC4R(const uint8_t* src, int32_t srcStep, int16_t* const dstPlanes[3],
                              const int32_t dstSteps[3], uint32_t width, uint32_t height)
{
    if (quor::lumo::IsEmpty(width, height))
        return LUMO_SUCCESS;
    if (!src || !quor::lumo::Planes16Valid(dstPlanes, dstSteps))
        return LUMO_ERROR_INVALID;

    for (uint32_t y = 0; y < height; y++)
    {
        const uint8_t* in = src + quor::lumo::RowOffset(srcStep, y);
        int16_t* outY = quor::lumo::Row16(dstPlanes[0], dstSteps[0], y);
        int16_t* outU = quor::lumo::Row16(dstPlanes[1], dstSteps[1], y);
        int16_t* outV = quor::lumo::Row16(dstPlanes[2], dstSteps[2], y);
        for (uint32_t x = 0; x < width; x++)
        {
            const uint8_t* px = in + 4 * static_cast<size_t>(x);
            const int32_t g = px[1];
            const int32_t rg = px[2] - g, bg = px[0] - g;
            outY[x] = static_cast<int16_t>(g + ((rg + bg) >> 2) - 128);
            outU[x] = static_cast<int16_t>(bg - (rg >> 1));
            outV[x] = static_cast<int16_t>(rg);
        }
    }
    return LUMO_SUCCESS;
}

int Lumo_A710ToRGB_16s_P3AC4R(const int16_t* const srcPlanes[3], const int32_t srcSteps[3],
                              uint8_t* dst, int32_t dstStep, uint32_t width, uint32_t height)
{
    if (quor::lumo::IsEmpty(width, height))
        return LUMO_SUCCESS;
    if (!dst || !quor::lumo::Planes16Valid(srcPlanes, srcSteps))
        return LUMO_ERROR_INVALID;

    for (uint32_t y = 0; y < height; y++)
    {
        const int16_t* inY = quor::lumo::Row16(srcPlanes[0], srcSteps[0], y);
        const int16_t* inU = quor::lumo::Row16(srcPlanes[1], srcSteps[1], y);
        const int16_t* inV = quor::lumo::Row16(srcPlanes[2], srcSteps[2], y);
        uint8_t* out = dst + quor::lumo::RowOffset(dstStep, y);
        for (uint32_t x = 0; x < width; x++)
        {
            const int32_t v = inV[x];
            const int32_t bg = inU[x] + (v >> 1);
            const int32_t g = inY[x] + 128 - ((v + bg) >> 2);
            uint8_t* px = out + 4 * static_cast<size_t>(x);
            px[0] = ClampByte(bg + g);
            px[1] = ClampByte(g);
            px[2] = ClampByte(v + g);
            px[3] = 255;
        }
    }
    return LUMO_SUCCESS;
}

namespace quor::lumo
{

void RgbToYCbCr420Block(const uint8_t* src, int32_t srcStep, uint8_t* const dstPlanes[3],
                        const int32_t dstSteps[3], uint32_t width, uint32_t height, uint32_t i,
                        uint32_t j)
{
    int32_t sumB = 0, sumG = 0, sumR = 0;
    for (uint32_t y = 2 * j; y < std::min(height, 2 * j + 2); y++)
    {
        const uint8_t* in = src + RowOffset(srcStep, y);
        uint8_t* outY = dstPlanes[0] + RowOffset(dstSteps[0], y);
        for (uint32_t x = 2 * i; x < std::min(width, 2 * i + 2); x++)
        {
            const uint8_t* px = in + 4 * static_cast<size_t>(x);
            outY[x] = static_cast<uint8_t>((54 * px[2] + 183 * px[1] + 18 * px[0]) >> 8);
            sumB += px[0];
            sumG += px[1];
            sumR += px[2];
        }
    }
    /* Always a quarter of the sum: the missing pixels of a partial block
     * count as 0. */
    const int32_t b = sumB / 4, g = sumG / 4, r = sumR / 4;
    dstPlanes[1][RowOffset(dstSteps[1], j) + i] =
        ClampByte(((128 * b - 29 * r - 99 * g) >> 8) + 128);
    dstPlanes[2][RowOffset(dstSteps[2], j) + i] =
        ClampByte(((128 * r - 116 * g - 12 * b) >> 8) + 128);
}

void YCbCr420ToBgra(const uint8_t* inY, const uint8_t* inCb, const uint8_t* inCr, uint8_t* out,
                    uint32_t from, uint32_t to)
{
    for (uint32_t x = from; x < to; x++)
    {
        const int32_t luma = 256 * inY[x];
        const int32_t c = inCb[x / 2] - 128, d = inCr[x / 2] - 128;
        uint8_t* px = out + 4 * static_cast<size_t>(x);
        px[0] = ClampByte((luma + 475 * c) >> 8);
        px[1] = ClampByte((luma - 48 * c - 120 * d) >> 8);
        px[2] = ClampByte((luma + 403 * d) >> 8);
        px[3] = 255;
    }
}

} // namespace quor::lumo

int Lumo_RGBToYCbCr420_8u_P3AC4R_generic(const uint8_t* src, int32_t srcStep,
                                         uint8_t* const dstPlanes[3], const int32_t dstSteps[3],
                                         uint32_t width, uint32_t height)
{
    if (quor::lumo::IsEmpty(width, height))
        return LUMO_SUCCESS;
    if (!src || !quor::lumo::Planes8Valid(dstPlanes, dstSteps))
        return LUMO_ERROR_INVALID;

    const uint32_t blocksX = (width + 1) / 2, blocksY = (height + 1) / 2;
    for (uint32_t j = 0; j < blocksY; j++)
    {
        for (uint32_t i = 0; i < blocksX; i++)
            quor::lumo::RgbToYCbCr420Block(src, srcStep, dstPlanes, dstSteps, width, height, i, j);
    }
    return LUMO_SUCCESS;
}

int Lumo_YCbCr420ToRGB_8u_P3AC4R_generic(const uint8_t* const srcPlanes[3],
                                         const int32_t srcSteps[3], uint8_t* dst, int32_t dstStep,
                                         uint32_t width, uint32_t height)
{
    if (quor::lumo::IsEmpty(width, height))
        return LUMO_SUCCESS;
    if (!dst || !quor::lumo::Planes8Valid(srcPlanes, srcSteps))
        return LUMO_ERROR_INVALID;

    for (uint32_t y = 0; y < height; y++)
    {
        quor::lumo::YCbCr420ToBgra(srcPlanes[0] + quor::lumo::RowOffset(srcSteps[0], y),
                                   srcPlanes[1] + quor::lumo::RowOffset(srcSteps[1], y / 2),
                                   srcPlanes[2] + quor::lumo::RowOffset(srcSteps[2], y / 2),
                                   dst + quor::lumo::RowOffset(dstStep, y), 0, width);
    }
    return LUMO_SUCCESS;
}

/* The vector variants unless the SIMD flag switches them off; read on every
 * call, as these conversions have no table. */
int Lumo_RGBToYCbCr420_8u_P3AC4R(const uint8_t* src, int32_t srcStep, uint8_t* const dstPlanes[3],
                                 const int32_t dstSteps[3], uint32_t width, uint32_t height)
{
    if (quor::lumo::init_simd() == 0)
        return Lumo_RGBToYCbCr420_8u_P3AC4R_generic(src, srcStep, dstPlanes, dstSteps, width,
                                                    height);
    return quor::lumo::cpu_has_avx2()
               ? Lumo_RGBToYCbCr420_8u_P3AC4R_avx2(src, srcStep, dstPlanes, dstSteps, width, height)
               : Lumo_RGBToYCbCr420_8u_P3AC4R_simd(src, srcStep, dstPlanes, dstSteps, width,
                                                   height);
}

int Lumo_YCbCr420ToRGB_8u_P3AC4R(const uint8_t* const srcPlanes[3], const int32_t srcSteps[3],
                                 uint8_t* dst, int32_t dstStep, uint32_t width, uint32_t height)
{
    if (quor::lumo::init_simd() == 0)
        return Lumo_YCbCr420ToRGB_8u_P3AC4R_generic(srcPlanes, srcSteps, dst, dstStep, width,
                                                    height);
    return quor::lumo::cpu_has_avx2()
               ? Lumo_YCbCr420ToRGB_8u_P3AC4R_avx2(srcPlanes, srcSteps, dst, dstStep, width, height)
               : Lumo_YCbCr420ToRGB_8u_P3AC4R_simd(srcPlanes, srcSteps, dst, dstStep, width,
                                                   height);
}

int Lumo_MulC_16s_I(int16_t value, int16_t* samples, uint32_t count)
{
    if (count == 0)
        return LUMO_SUCCESS;
    if (!samples)
        return LUMO_ERROR_INVALID;
    for (uint32_t i = 0; i < count; i++)
        samples[i] = static_cast<int16_t>(static_cast<int32_t>(samples[i]) * value);
    return LUMO_SUCCESS;
}

int Lumo_DivC_16s_I(int16_t value, int16_t* samples, uint32_t count)
{
    if (value == 0)
        return LUMO_ERROR_INVALID;
    if (count == 0)
        return LUMO_SUCCESS;
    if (!samples)
        return LUMO_ERROR_INVALID;
    for (uint32_t i = 0; i < count; i++)
        samples[i] = static_cast<int16_t>(static_cast<int32_t>(samples[i]) / value);
    return LUMO_SUCCESS;
}
