/*
 * The variants behind the dispatch table and the checks they share. Only the
 * primitives library, its tests and its benchmark include this header: the
 * rest of the system calls the Lumo_ entry points of primitives/primitives.h.
 *
 * Naming: "_generic" is the plain variant, "_simd" the vector variant on
 * SSE2 (every x86-64 processor), "_avx2" the wider vector variant that the
 * table installs when the processor has AVX2, "_halide" the generated
 * pipeline variant. Each variant checks its arguments like the entry point
 * of its slot and may be called from any thread.
 */
#pragma once

#include "primitives/cpu_features.h"
#include "primitives/primitives.h"

#include <cstddef>
#include <cstdint>

#define LUMO_TAG "OruPrimitives"

struct halide_buffer_t;
struct halide_dimension_t;

/* Plain variants. */
int Lumo_Compare32_generic(const uint8_t* image1, int32_t step1, const uint8_t* image2,
                           int32_t step2, uint32_t width, uint32_t height, LUMO_RECT* rect);
int Lumo_Compare8_generic(const uint8_t* image1, int32_t step1, const uint8_t* image2,
                          int32_t step2, uint32_t width, uint32_t height, LUMO_RECT* rect);
int Lumo_Copy_generic(uint8_t* dst, int32_t dstStep, uint32_t dstX, uint32_t dstY, uint32_t width,
                      uint32_t height, const uint8_t* src, int32_t srcStep, uint32_t srcX,
                      uint32_t srcY);
int Lumo_Move_generic(uint8_t* image, int32_t step, uint32_t dstX, uint32_t dstY, uint32_t width,
                      uint32_t height, uint32_t srcX, uint32_t srcY);
int Lumo_YCoCgRToRGB_16s_P3AC4R_generic(const int16_t* const srcPlanes[3],
                                        const int32_t srcSteps[3], uint8_t* dst, int32_t dstStep,
                                        uint32_t width, uint32_t height);
int Lumo_RGBToYCoCgR_16s_P3AC4R_generic(const uint8_t* src, int32_t srcStep,
                                        int16_t* const dstPlanes[3], const int32_t dstSteps[3],
                                        uint32_t width, uint32_t height);
int Lumo_YCoCgR420ToRGB_8u_P3AC4R_generic(const uint8_t* const srcPlanes[3],
                                          const int32_t srcSteps[3], uint8_t* dst, int32_t dstStep,
                                          uint32_t width, uint32_t height);
int Lumo_RGBToYCoCgR420_8u_P3AC4R_generic(const uint8_t* src, int32_t srcStep,
                                          uint8_t* const dstPlanes[3], const int32_t dstSteps[3],
                                          uint32_t width, uint32_t height);

/* The YCbCr 4:2:0 conversions, called directly rather than through the
 * table: plain variants, and vector variants with the same bytes (SSE2; AVX2
 * only when quor::lumo::cpu_has_avx2() is true). */
int Lumo_RGBToYCbCr420_8u_P3AC4R_generic(const uint8_t* src, int32_t srcStep,
                                         uint8_t* const dstPlanes[3], const int32_t dstSteps[3],
                                         uint32_t width, uint32_t height);
int Lumo_YCbCr420ToRGB_8u_P3AC4R_generic(const uint8_t* const srcPlanes[3],
                                         const int32_t srcSteps[3], uint8_t* dst, int32_t dstStep,
                                         uint32_t width, uint32_t height);
int Lumo_RGBToYCbCr420_8u_P3AC4R_simd(const uint8_t* src, int32_t srcStep,
                                      uint8_t* const dstPlanes[3], const int32_t dstSteps[3],
                                      uint32_t width, uint32_t height);
int Lumo_YCbCr420ToRGB_8u_P3AC4R_simd(const uint8_t* const srcPlanes[3], const int32_t srcSteps[3],
                                      uint8_t* dst, int32_t dstStep, uint32_t width,
                                      uint32_t height);
int Lumo_RGBToYCbCr420_8u_P3AC4R_avx2(const uint8_t* src, int32_t srcStep,
                                      uint8_t* const dstPlanes[3], const int32_t dstSteps[3],
                                      uint32_t width, uint32_t height);
int Lumo_YCbCr420ToRGB_8u_P3AC4R_avx2(const uint8_t* const srcPlanes[3], const int32_t srcSteps[3],
                                      uint8_t* dst, int32_t dstStep, uint32_t width,
                                      uint32_t height);

/* Vector variants, SSE2. */
int Lumo_Compare32_simd(const uint8_t* image1, int32_t step1, const uint8_t* image2, int32_t step2,
                        uint32_t width, uint32_t height, LUMO_RECT* rect);
int Lumo_Compare8_simd(const uint8_t* image1, int32_t step1, const uint8_t* image2, int32_t step2,
                       uint32_t width, uint32_t height, LUMO_RECT* rect);
int Lumo_Copy_simd(uint8_t* dst, int32_t dstStep, uint32_t dstX, uint32_t dstY, uint32_t width,
                   uint32_t height, const uint8_t* src, int32_t srcStep, uint32_t srcX,
                   uint32_t srcY);
int Lumo_Move_simd(uint8_t* image, int32_t step, uint32_t dstX, uint32_t dstY, uint32_t width,
                   uint32_t height, uint32_t srcX, uint32_t srcY);
int Lumo_YCoCgR420ToRGB_8u_P3AC4R_simd(const uint8_t* const srcPlanes[3], const int32_t srcSteps[3],
                                       uint8_t* dst, int32_t dstStep, uint32_t width,
                                       uint32_t height);
int Lumo_RGBToYCoCgR420_8u_P3AC4R_simd(const uint8_t* src, int32_t srcStep,
                                       uint8_t* const dstPlanes[3], const int32_t dstSteps[3],
                                       uint32_t width, uint32_t height);
int Lumo_YCoCgRToRGB_16s_P3AC4R_simd(const int16_t* const srcPlanes[3], const int32_t srcSteps[3],
                                     uint8_t* dst, int32_t dstStep, uint32_t width,
                                     uint32_t height);
int Lumo_RGBToYCoCgR_16s_P3AC4R_simd(const uint8_t* src, int32_t srcStep,
                                     int16_t* const dstPlanes[3], const int32_t dstSteps[3],
                                     uint32_t width, uint32_t height);

/* Vector variants, AVX2: call only when quor::lumo::cpu_has_avx2() is true. */
int Lumo_Compare32_avx2(const uint8_t* image1, int32_t step1, const uint8_t* image2, int32_t step2,
                        uint32_t width, uint32_t height, LUMO_RECT* rect);
int Lumo_Compare8_avx2(const uint8_t* image1, int32_t step1, const uint8_t* image2, int32_t step2,
                       uint32_t width, uint32_t height, LUMO_RECT* rect);
int Lumo_YCoCgR420ToRGB_8u_P3AC4R_avx2(const uint8_t* const srcPlanes[3], const int32_t srcSteps[3],
                                       uint8_t* dst, int32_t dstStep, uint32_t width,
                                       uint32_t height);
int Lumo_RGBToYCoCgR420_8u_P3AC4R_avx2(const uint8_t* src, int32_t srcStep,
                                       uint8_t* const dstPlanes[3], const int32_t dstSteps[3],
                                       uint32_t width, uint32_t height);
int Lumo_YCoCgRToRGB_16s_P3AC4R_avx2(const int16_t* const srcPlanes[3], const int32_t srcSteps[3],
                                     uint8_t* dst, int32_t dstStep, uint32_t width,
                                     uint32_t height);
int Lumo_RGBToYCoCgR_16s_P3AC4R_avx2(const uint8_t* src, int32_t srcStep,
                                     int16_t* const dstPlanes[3], const int32_t dstSteps[3],
                                     uint32_t width, uint32_t height);

/* Generated pipeline variants. They hand the pipeline the whole 2 x 2 blocks
 * of a 4:2:0 rectangle, so that they write exactly what the plain variants
 * write, and return LUMO_ERROR_PIPELINE when the pipeline refuses. A copy
 * whose steps or pointers are not whole pixels (multiples of 4) is done
 * plainly, since the pipeline addresses 32-bit pixels. */
int Lumo_Copy_halide(uint8_t* dst, int32_t dstStep, uint32_t dstX, uint32_t dstY, uint32_t width,
                     uint32_t height, const uint8_t* src, int32_t srcStep, uint32_t srcX,
                     uint32_t srcY);
int Lumo_YCoCgRToRGB_16s_P3AC4R_halide(const int16_t* const srcPlanes[3], const int32_t srcSteps[3],
                                       uint8_t* dst, int32_t dstStep, uint32_t width,
                                       uint32_t height);
int Lumo_RGBToYCoCgR_16s_P3AC4R_halide(const uint8_t* src, int32_t srcStep,
                                       int16_t* const dstPlanes[3], const int32_t dstSteps[3],
                                       uint32_t width, uint32_t height);
int Lumo_YCoCgR420ToRGB_8u_P3AC4R_halide(const uint8_t* const srcPlanes[3],
                                         const int32_t srcSteps[3], uint8_t* dst, int32_t dstStep,
                                         uint32_t width, uint32_t height);
int Lumo_RGBToYCoCgR420_8u_P3AC4R_halide(const uint8_t* src, int32_t srcStep,
                                         uint8_t* const dstPlanes[3], const int32_t dstSteps[3],
                                         uint32_t width, uint32_t height);

namespace quor::lumo
{

/* The SIMD flag's internal accessors; the Lumo_Simd* functions forward to
 * them. Thread-safe (atomic flag). */
int32_t init_simd();
int32_t auto_simd();
int32_t get_simd();
int32_t override_simd(int32_t value);

/* Installs the pipeline runtime's error handler (which logs and lets the
 * pipeline return its error code instead of ending the process) and runs the
 * pipelines on the calling thread alone. Idempotent and thread-safe; the
 * table fill and every pipeline variant call it before running a pipeline. */
void pipelines_setup();

/* Lets the pipelines split their rows over threads (clamped to 1 ..
 * kMaxPipelineThreads; 1 is the calling thread alone); the count set. */
int32_t set_pipeline_threads(int32_t threads);

/* Descriptors of the caller's images for the pipelines (host pointer,
 * host-dirty flag, element type, per dimension min 0, extent, stride in
 * elements), filled into the caller's buffer and dimension arrays:
 * rgb: BGRA image, dimensions channel (4, stride 1), x (width, stride 4),
 *      y (height, stride step);
 * 16s: 16-bit plane, x (width, 1), y (height, step / 2);
 * ycocg: 8-bit plane, x (width, 1), y (height, step);
 * u32: 32-bit image, x (width, 1), y (height, step / 4).
 * Extents must fit 32 bits. */
void halide_setup_rgb_buffer_t(halide_buffer_t* buffer, halide_dimension_t dims[3],
                               const uint8_t* image, uint32_t width, uint32_t height, int32_t step);
void halide_setup_16s_buffer_t(halide_buffer_t* buffer, halide_dimension_t dims[2],
                               const int16_t* plane, uint32_t width, uint32_t height, int32_t step);
void halide_setup_ycocg_buffer_t(halide_buffer_t* buffer, halide_dimension_t dims[2],
                                 const uint8_t* plane, uint32_t width, uint32_t height,
                                 int32_t step);
void halide_setup_u32_buffer_t(halide_buffer_t* buffer, halide_dimension_t dims[2],
                               const uint8_t* image, uint32_t width, uint32_t height, int32_t step);

/* Upper bound of the pipeline runtime's worker threads. */
constexpr int kMaxPipelineThreads = 8;

/* Argument checks shared by all variants of a slot. */
inline bool IsEmpty(uint32_t width, uint32_t height) { return width == 0 || height == 0; }

inline bool Aligned2(const void* p, int32_t step)
{
    return (reinterpret_cast<uintptr_t>(p) % 2) == 0 && (step % 2) == 0;
}

template <typename T> inline bool PlanesSet(T* const planes[3])
{
    return planes && planes[0] && planes[1] && planes[2];
}

/* 16-bit planes: set, 2-byte aligned, even steps. */
template <typename T> inline bool Planes16Valid(T* const planes[3], const int32_t steps[3])
{
    if (!PlanesSet(planes) || !steps)
        return false;
    for (int i = 0; i < 3; i++)
    {
        if (!Aligned2(planes[i], steps[i]))
            return false;
    }
    return true;
}

template <typename T> inline bool Planes8Valid(T* const planes[3], const int32_t steps[3])
{
    return PlanesSet(planes) && steps;
}

/* Byte offset of row y with the given step, as a pointer difference. */
inline ptrdiff_t RowOffset(int32_t step, uint32_t y)
{
    return static_cast<ptrdiff_t>(step) * static_cast<ptrdiff_t>(y);
}

/* Row y of a 16-bit plane whose rows are step bytes apart. */
inline int16_t* Row16(int16_t* plane, int32_t step, uint32_t y)
{
    return reinterpret_cast<int16_t*>(reinterpret_cast<uint8_t*>(plane) + RowOffset(step, y));
}

inline const int16_t* Row16(const int16_t* plane, int32_t step, uint32_t y)
{
    return reinterpret_cast<const int16_t*>(reinterpret_cast<const uint8_t*>(plane) +
                                            RowOffset(step, y));
}

/* Copy and move: a negative step stands for a tightly packed image. */
inline ptrdiff_t PackedStep(int32_t step, uint32_t width)
{
    return step < 0 ? static_cast<ptrdiff_t>(width) * 4 : static_cast<ptrdiff_t>(step);
}

/* Compare argument checks. Zeroes the rectangle when there is one; returns
 * the result the compare must give when *proceed is false (nothing to
 * compare, or invalid arguments). */
int CompareCheck(const uint8_t* image1, const uint8_t* image2, uint32_t width, uint32_t height,
                 uint32_t maxSize, LUMO_RECT* rect, bool* proceed);

/* The rectangle from the inclusive ranges of differing tiles (Compare32) or
 * bytes (Compare8); shared so that every variant rounds the same way. */
void Compare32Rect(uint32_t width, uint32_t height, uint32_t minCol, uint32_t maxCol,
                   uint32_t minRow, uint32_t maxRow, LUMO_RECT* rect);
void Compare8Rect(uint32_t minX, uint32_t maxX, uint32_t minY, uint32_t maxY, LUMO_RECT* rect);

/* Row y of a 16-bit YCoCg-R conversion: the BGRA row and the rows of the
 * three planes (Y, Co, Cg). */
template <typename Pixel, typename Sample> struct Rows16
{
    Pixel* bgra;
    Sample* y;
    Sample* co;
    Sample* cg;
};
using ForwardRows16 = Rows16<const uint8_t, int16_t>;
using InverseRows16 = Rows16<uint8_t, const int16_t>;

/* Checks the arguments of a 16-bit conversion as every variant of its slot
 * does, then runs convert(rows, width) on each row: forward (BGRA to
 * planes) and inverse. */
template <typename Convert>
int ForEachRow16(const uint8_t* src, int32_t srcStep, int16_t* const planes[3],
                 const int32_t steps[3], uint32_t width, uint32_t height, Convert convert)
{
    if (IsEmpty(width, height))
        return LUMO_SUCCESS;
    if (!src || !Planes16Valid(planes, steps))
        return LUMO_ERROR_INVALID;
    for (uint32_t y = 0; y < height; y++)
    {
        convert(ForwardRows16{src + RowOffset(srcStep, y), Row16(planes[0], steps[0], y),
                              Row16(planes[1], steps[1], y), Row16(planes[2], steps[2], y)},
                width);
    }
    return LUMO_SUCCESS;
}

template <typename Convert>
int ForEachRow16(const int16_t* const planes[3], const int32_t steps[3], uint8_t* dst,
                 int32_t dstStep, uint32_t width, uint32_t height, Convert convert)
{
    if (IsEmpty(width, height))
        return LUMO_SUCCESS;
    if (!dst || !Planes16Valid(planes, steps))
        return LUMO_ERROR_INVALID;
    for (uint32_t y = 0; y < height; y++)
    {
        convert(InverseRows16{dst + RowOffset(dstStep, y), Row16(planes[0], steps[0], y),
                              Row16(planes[1], steps[1], y), Row16(planes[2], steps[2], y)},
                width);
    }
    return LUMO_SUCCESS;
}

/* The per-pixel arithmetic of the 16-bit conversions, for the plain loops
 * and the remainders of the vector loops: pixels from..to - 1 of one row. */
void RgbToYCoCgR16(const ForwardRows16& r, uint32_t from, uint32_t to);
void YCoCgR16ToBgra(const InverseRows16& r, uint32_t from, uint32_t to);

/* The per-block arithmetic of the 4:2:0 conversions, for the plain loops
 * and the remainders of the vector loops. */
void Rgb420Block(const uint8_t* row0, const uint8_t* row1, uint8_t* y0, uint8_t* y1, uint8_t* co,
                 uint8_t* cg);
void Rgb420BlockToBgra(const uint8_t* y0, const uint8_t* y1, uint8_t co8, uint8_t cg8,
                       uint8_t* row0, uint8_t* row1);

/* The YCbCr 4:2:0 arithmetic of the plain variants, for their loops and
 * the remainders of the vector loops: block (i, j) of a width x height
 * image (a partial block at an odd edge counts its missing pixels as 0), and
 * pixels from..to - 1 of one row from its Y row and chroma rows. */
void RgbToYCbCr420Block(const uint8_t* src, int32_t srcStep, uint8_t* const dstPlanes[3],
                        const int32_t dstSteps[3], uint32_t width, uint32_t height, uint32_t i,
                        uint32_t j);
void YCbCr420ToBgra(const uint8_t* inY, const uint8_t* inCb, const uint8_t* inCr, uint8_t* out,
                    uint32_t from, uint32_t to);

/* Size of a compare tile, in pixels. */
constexpr uint32_t kCompareTile = 16;

} // namespace quor::lumo
