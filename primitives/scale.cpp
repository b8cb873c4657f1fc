/*
 * BGRA image scaling for cursor images, on the image scaler library. The
 * cursor code calls it on its own thread; no state.
 */
#include "primitives/primitives_internal.h"

#include <climits>

#include <libyuv/scale_argb.h>

int Lumo_Scale_8u_C4R(const uint8_t* src, int32_t srcStep, uint32_t srcWidth, uint32_t srcHeight,
                      uint8_t* dst, int32_t dstStep, uint32_t dstWidth, uint32_t dstHeight,
                      uint32_t filter)
{
    /* The scaler takes int sizes; a negative height would mean a flip. */
    if (srcWidth > INT_MAX || srcHeight > INT_MAX || dstWidth > INT_MAX || dstHeight > INT_MAX)
        return LUMO_ERROR_INVALID;
    const auto mode =
        filter <= 3 ? static_cast<libyuv::FilterMode>(filter) : libyuv::kFilterBilinear;
    const int result = libyuv::ARGBScale(
        src, srcStep, static_cast<int>(srcWidth), static_cast<int>(srcHeight), dst, dstStep,
        static_cast<int>(dstWidth), static_cast<int>(dstHeight), mode);
    return result < 0 ? LUMO_ERROR_INVALID : LUMO_SUCCESS;
}
