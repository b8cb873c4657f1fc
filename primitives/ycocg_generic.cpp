/*
 * Plain variants of the four YCoCg-R conversions, and the per-pixel and
 * per-block arithmetic that the vector variants reuse for their remainders. These are
 * the reference that every other variant must match byte for byte. Any
 * thread; no state.
 *
 * Right shifts of negative values are arithmetic (floor of the quotient),
 * which is what GCC and Clang do for signed operands.
 */
#include "primitives/primitives_internal.h"

namespace
{

inline uint8_t ClampByte(int32_t v)
{
    return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline void WriteBgra(uint8_t* px, int32_t b, int32_t g, int32_t r)
{
    px[0] = ClampByte(b);
    px[1] = ClampByte(g);
    px[2] = ClampByte(r);
    px[3] = 255;
}

struct Forward
{
    int32_t co;
    int32_t cg;
    int32_t t;
};

inline Forward ForwardPixel(const uint8_t* px)
{
    const int32_t b = px[0], g = px[1], r = px[2];
    Forward f;
    f.co = r - b;
    f.t = b + (f.co >> 1);
    f.cg = g - f.t;
    return f;
}

} // namespace

namespace quor::lumo
{

void RgbToYCoCgR16(const ForwardRows16& r, uint32_t from, uint32_t to)
{
    for (uint32_t x = from; x < to; x++)
    {
        const Forward f = ForwardPixel(r.bgra + 4 * static_cast<size_t>(x));
        r.y[x] = static_cast<int16_t>(f.t + (f.cg >> 1) - 128);
        r.co[x] = static_cast<int16_t>(f.co);
        r.cg[x] = static_cast<int16_t>(f.cg);
    }
}

void YCoCgR16ToBgra(const InverseRows16& r, uint32_t from, uint32_t to)
{
    for (uint32_t x = from; x < to; x++)
    {
        const int32_t co = r.co[x], cg = r.cg[x];
        const int32_t t = r.y[x] + 128 - (cg >> 1);
        const int32_t g = t + cg;
        const int32_t b = t - (co >> 1);
        WriteBgra(r.bgra + 4 * static_cast<size_t>(x), b, g, b + co);
    }
}

void Rgb420Block(const uint8_t* row0, const uint8_t* row1, uint8_t* y0, uint8_t* y1, uint8_t* co,
                 uint8_t* cg)
{
    const uint8_t* px[4] = {row0, row0 + 4, row1, row1 + 4};
    uint8_t* ys[4] = {y0, y0 + 1, y1, y1 + 1};
    int32_t coSum = 0, cgSum = 0;
    for (int i = 0; i < 4; i++)
    {
        const Forward f = ForwardPixel(px[i]);
        *ys[i] = static_cast<uint8_t>(f.t + (f.cg >> 1));
        coSum += f.co;
        cgSum += f.cg;
    }
    /* The sums lie in -1020..1020, so the bytes need no clamp. */
    *co = static_cast<uint8_t>((coSum + 1024) >> 3);
    *cg = static_cast<uint8_t>((cgSum + 1024) >> 3);
}

void Rgb420BlockToBgra(const uint8_t* y0, const uint8_t* y1, uint8_t co8, uint8_t cg8,
                       uint8_t* row0, uint8_t* row1)
{
    /* The chroma byte stands for the odd value 2 x byte - 255, so
     * Co >> 1 = co8 - 128 and Cg >> 1 = cg8 - 128; folded: */
    const int32_t gOff = cg8 - 127;
    const int32_t bOff = 256 - cg8 - co8;
    const int32_t rOff = co8 - cg8 + 1;
    const uint8_t* ys[4] = {y0, y0 + 1, y1, y1 + 1};
    uint8_t* px[4] = {row0, row0 + 4, row1, row1 + 4};
    for (int i = 0; i < 4; i++)
    {
        const int32_t luma = *ys[i];
        WriteBgra(px[i], luma + bOff, luma + gOff, luma + rOff);
    }
}

} // namespace quor::lumo

int Lumo_RGBToYCoCgR_16s_P3AC4R_generic(const uint8_t* src, int32_t srcStep,
                                        int16_t* const dstPlanes[3], const int32_t dstSteps[3],
                                        uint32_t width, uint32_t height)
{
    return quor::lumo::ForEachRow16(src, srcStep, dstPlanes, dstSteps, width, height,
                                    [](const quor::lumo::ForwardRows16& r, uint32_t w)
                                    { quor::lumo::RgbToYCoCgR16(r, 0, w); });
}

int Lumo_YCoCgRToRGB_16s_P3AC4R_generic(const int16_t* const srcPlanes[3],
                                        const int32_t srcSteps[3], uint8_t* dst, int32_t dstStep,
                                        uint32_t width, uint32_t height)
{
    return quor::lumo::ForEachRow16(srcPlanes, srcSteps, dst, dstStep, width, height,
                                    [](const quor::lumo::InverseRows16& r, uint32_t w)
                                    { quor::lumo::YCoCgR16ToBgra(r, 0, w); });
}

int Lumo_RGBToYCoCgR420_8u_P3AC4R_generic(const uint8_t* src, int32_t srcStep,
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
        const uint8_t* row0 = src + quor::lumo::RowOffset(srcStep, 2 * j);
        const uint8_t* row1 = row0 + srcStep;
        uint8_t* y0 = dstPlanes[0] + quor::lumo::RowOffset(dstSteps[0], 2 * j);
        uint8_t* y1 = y0 + dstSteps[0];
        uint8_t* co = dstPlanes[1] + quor::lumo::RowOffset(dstSteps[1], j);
        uint8_t* cg = dstPlanes[2] + quor::lumo::RowOffset(dstSteps[2], j);
        for (uint32_t i = 0; i < blocksX; i++)
        {
            const size_t x = 2 * static_cast<size_t>(i);
            quor::lumo::Rgb420Block(row0 + 4 * x, row1 + 4 * x, y0 + x, y1 + x, co + i, cg + i);
        }
    }
    return LUMO_SUCCESS;
}

int Lumo_YCoCgR420ToRGB_8u_P3AC4R_generic(const uint8_t* const srcPlanes[3],
                                          const int32_t srcSteps[3], uint8_t* dst, int32_t dstStep,
                                          uint32_t width, uint32_t height)
{
    if (quor::lumo::IsEmpty(width, height))
        return LUMO_SUCCESS;
    if (!dst || !quor::lumo::Planes8Valid(srcPlanes, srcSteps))
        return LUMO_ERROR_INVALID;

    const uint32_t blocksX = width / 2, blocksY = height / 2;
    for (uint32_t j = 0; j < blocksY; j++)
    {
        const uint8_t* y0 = srcPlanes[0] + quor::lumo::RowOffset(srcSteps[0], 2 * j);
        const uint8_t* y1 = y0 + srcSteps[0];
        const uint8_t* co = srcPlanes[1] + quor::lumo::RowOffset(srcSteps[1], j);
        const uint8_t* cg = srcPlanes[2] + quor::lumo::RowOffset(srcSteps[2], j);
        uint8_t* row0 = dst + quor::lumo::RowOffset(dstStep, 2 * j);
        uint8_t* row1 = row0 + dstStep;
        for (uint32_t i = 0; i < blocksX; i++)
        {
            const size_t x = 2 * static_cast<size_t>(i);
            quor::lumo::Rgb420BlockToBgra(y0 + x, y1 + x, co[i], cg[i], row0 + 4 * x, row1 + 4 * x);
        }
    }
    return LUMO_SUCCESS;
}
