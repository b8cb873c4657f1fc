/*
 * Pixel primitives ("Lumo"): colour conversion between 32-bit BGRA images
 * and planar YCoCg-R, YCbCr 4:2:0 and A710 images, rectangle copy, move and
 * compare, alpha premultiplication, sample scaling and BGRA image scaling.
 * Callers: the screen codec and the GFWX bridge (conversions), the sharer's
 * capture path (4:2:0 conversion, copy, compare), the recorder (YCbCr) and
 * the cursor code (alpha, scaling).
 *
 * Eight operations go through one process-wide dispatch table that holds,
 * per slot, a plain, a vector or a generated-pipeline variant; all variants
 * of a slot write the same bytes. Any thread may call any operation on
 * buffers it owns; nothing here keeps per-call state. The pipeline variants
 * spread rows over a bounded pool of worker threads and return when every
 * row is done.
 *
 * Layouts. A pixel is four bytes: blue, green, red, alpha. A packed image is
 * a pointer to the first pixel of the rectangle and a step (bytes from one
 * row to the next, signed). A planar image is three plane pointers and three
 * steps in bytes, in the order Y, Co, Cg (or Y, Cb, Cr; or Y, U, V for
 * A710). "_16s" planes hold one signed 16-bit sample per pixel; their
 * pointers and steps must be multiples of 2. In the 4:2:0 forms the Y plane
 * holds one byte per pixel and each chroma plane one byte per 2 x 2 block.
 * Conversions ignore the source alpha and write alpha 255.
 *
 * Results: LUMO_SUCCESS (0), or one of the negative codes below.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

/* Results of every operation. */
#define LUMO_SUCCESS 0
/* A required pointer is NULL, a 16-bit plane or step is not a multiple of 2,
 * a rectangle does not fit the result record, a divisor is 0, or the image
 * scaler refused its arguments. Nothing was written. */
#define LUMO_ERROR_INVALID (-1)
/* A generated pipeline refused its buffers; the pipeline runtime's message
 * was logged under "OruPrimitives". Nothing was written. */
#define LUMO_ERROR_PIPELINE (-2)

/* Changed rectangle of the compare operations; right and bottom exclusive. */
typedef struct
{
    uint16_t left;
    uint16_t top;
    uint16_t right;
    uint16_t bottom;
} LUMO_RECT;

/* Slot signatures. Arguments as for the public entry points below. */
typedef int (*LumoCompareFn)(const uint8_t* image1, int32_t step1, const uint8_t* image2,
                             int32_t step2, uint32_t width, uint32_t height, LUMO_RECT* rect);
typedef int (*LumoCopyFn)(uint8_t* dst, int32_t dstStep, uint32_t dstX, uint32_t dstY,
                          uint32_t width, uint32_t height, const uint8_t* src, int32_t srcStep,
                          uint32_t srcX, uint32_t srcY);
typedef int (*LumoMoveFn)(uint8_t* image, int32_t step, uint32_t dstX, uint32_t dstY,
                          uint32_t width, uint32_t height, uint32_t srcX, uint32_t srcY);
typedef int (*LumoPlanar16ToRgbFn)(const int16_t* const srcPlanes[3], const int32_t srcSteps[3],
                                   uint8_t* dst, int32_t dstStep, uint32_t width, uint32_t height);
typedef int (*LumoRgbToPlanar16Fn)(const uint8_t* src, int32_t srcStep, int16_t* const dstPlanes[3],
                                   const int32_t dstSteps[3], uint32_t width, uint32_t height);
typedef int (*LumoPlanar8ToRgbFn)(const uint8_t* const srcPlanes[3], const int32_t srcSteps[3],
                                  uint8_t* dst, int32_t dstStep, uint32_t width, uint32_t height);
typedef int (*LumoRgbToPlanar8Fn)(const uint8_t* src, int32_t srcStep, uint8_t* const dstPlanes[3],
                                  const int32_t dstSteps[3], uint32_t width, uint32_t height);

/* The dispatch table, in slot order. */
typedef struct
{
    LumoCompareFn Compare32;                     /* 0 */
    LumoCompareFn Compare8;                      /* 1 */
    LumoCopyFn Copy;                             /* 2 */
    LumoMoveFn Move;                             /* 3 */
    LumoPlanar16ToRgbFn YCoCgRToRGB_16s_P3AC4R;  /* 4 */
    LumoRgbToPlanar16Fn RGBToYCoCgR_16s_P3AC4R;  /* 5 */
    LumoPlanar8ToRgbFn YCoCgR420ToRGB_8u_P3AC4R; /* 6 */
    LumoRgbToPlanar8Fn RGBToYCoCgR420_8u_P3AC4R; /* 7 */
} LumoPrimitives;

static_assert(sizeof(LumoPrimitives) == 8 * sizeof(void*), "eight slots");

/* Variant bits of LumoPrimitives_Init, applied in this order. */
#define LUMO_PRIMITIVES_GENERIC 1u /* plain variant in all eight slots */
#define LUMO_PRIMITIVES_SIMD 2u    /* vector variant in slots 0, 1, 2, 3, 6, 7 */
#define LUMO_PRIMITIVES_HALIDE 4u  /* pipeline variant in slots 2, 4, 5, 6, 7 */

/* The process-wide table: for each slot, the cheaper in CPU time on this
 * processor of what LumoPrimitives_Init puts there with LUMO_PRIMITIVES_SIMD
 * and with LUMO_PRIMITIVES_HALIDE (timed once on a small image while the
 * table is filled; every variant writes the same bytes), the one of them
 * where a slot has only one. Slots 4 and 5 have vector variants too, which
 * the vector bit does not install; there they are what competes with the
 * pipeline (their plain variants when the SIMD flag is 0). Filled once, on
 * the first call from any thread (later and concurrent callers wait for
 * that fill), then never changed; it lives until the process ends. The
 * first call also decides the SIMD flag (Lumo_SimdInit), bounds the
 * pipeline runtime's worker threads and installs its error reporting. Never
 * NULL. */
const LumoPrimitives* LumoPrimitives_Get(void);

/* Worker threads the generated pipelines may split a call over, clamped to
 * 1 .. 8. The default, 1, runs them on the calling thread: a frame then
 * costs the least CPU in all, which the table fill measures. Any thread;
 * applies to calls that start afterwards. Returns the count set. */
int32_t Lumo_SetPipelineThreads(int32_t threads);

/* Fills a caller's table: all slots NULL, then the variant bits in the
 * order above, later bits overwriting earlier ones. Vector variants are the
 * widest the processor runs (AVX2 or SSE2); when the SIMD flag is 0 the
 * vector bit installs the plain variant in its slots instead. Calls
 * Lumo_SimdInit. 1 when any of the three bits was set, 0 otherwise (all
 * slots NULL) and for a NULL table. */
ORU_MUST_CHECK int LumoPrimitives_Init(LumoPrimitives* table, uint32_t flags);

/* The SIMD flag: -1 until decided, then 1 (vector variants allowed) or 0.
 * The decision is 0 when the environment variable SIMD_FORCENONE equals "1",
 * else 1. Setting it to 0 switches the vector variants off in tables filled
 * afterwards; the process-wide table keeps what it was filled with. */
ORU_MUST_CHECK int32_t Lumo_SimdInit(void); /* decides when still -1; returns the flag */
ORU_MUST_CHECK int32_t Lumo_SimdAuto(void); /* decides again from the environment; returns it */
ORU_MUST_CHECK int32_t Lumo_SimdGet(void);  /* the flag, -1 before any decision */
int32_t Lumo_SimdSet(int32_t value);        /* stores value; returns it */

/* Table operations. Width and height are in pixels (Compare8: bytes); a
 * width or height of 0 writes nothing and succeeds. */

/* Changed rectangle between two 32-bit images, in 16 x 16 tiles from the
 * top left: left/top are the first differing tile's edges, right/bottom the
 * last differing tile's edges limited to width/height. 1 with the rectangle
 * when any byte differs, 0 with a zero rectangle when none does or width or
 * height is 0. LUMO_ERROR_INVALID (zero rectangle) for a NULL pointer or a
 * width or height above 65535. */
ORU_MUST_CHECK int Lumo_Compare32(const uint8_t* image1, int32_t step1, const uint8_t* image2,
                                  int32_t step2, uint32_t width, uint32_t height, LUMO_RECT* rect);

/* The same for two 8-bit images (width in bytes): the rectangle spans the
 * differing bytes with each edge rounded down to a multiple of 4 after
 * adding 3 to the largest column and row, so right and bottom may exceed
 * width and height by up to 3. LUMO_ERROR_INVALID for a width or height
 * above 65532, whose edges would not fit 16 bits. */
ORU_MUST_CHECK int Lumo_Compare8(const uint8_t* image1, int32_t step1, const uint8_t* image2,
                                 int32_t step2, uint32_t width, uint32_t height, LUMO_RECT* rect);

/* Copies width x height pixels from (srcX, srcY) of src to (dstX, dstY) of
 * dst. A negative step stands for a tightly packed image (width x 4 bytes).
 * The two rectangles must not overlap (use Lumo_Move). */
ORU_MUST_CHECK int Lumo_Copy(uint8_t* dst, int32_t dstStep, uint32_t dstX, uint32_t dstY,
                             uint32_t width, uint32_t height, const uint8_t* src, int32_t srcStep,
                             uint32_t srcX, uint32_t srcY);

/* Moves a rectangle of pixels inside one image; source and destination may
 * overlap. A negative step stands for width x 4 bytes. */
ORU_MUST_CHECK int Lumo_Move(uint8_t* image, int32_t step, uint32_t dstX, uint32_t dstY,
                             uint32_t width, uint32_t height, uint32_t srcX, uint32_t srcY);

/* Lossless YCoCg-R with 16-bit planes: Co = R - B, t = B + (Co >> 1),
 * Cg = G - t, Y = t + (Cg >> 1) - 128. The inverse clamps to 0..255 and
 * restores every BGRA value exactly. */
ORU_MUST_CHECK int Lumo_YCoCgRToRGB_16s_P3AC4R(const int16_t* const srcPlanes[3],
                                               const int32_t srcSteps[3], uint8_t* dst,
                                               int32_t dstStep, uint32_t width, uint32_t height);
ORU_MUST_CHECK int Lumo_RGBToYCoCgR_16s_P3AC4R(const uint8_t* src, int32_t srcStep,
                                               int16_t* const dstPlanes[3],
                                               const int32_t dstSteps[3], uint32_t width,
                                               uint32_t height);

/* YCoCg-R 4:2:0 with 8-bit planes: Y8 = t + (Cg >> 1) per pixel; each
 * chroma byte is (sum of the block's four Co or Cg + 1024) >> 3. Only whole
 * 2 x 2 blocks are converted: an odd last column or row is not written, in
 * any plane, by either direction. Chroma planes hold (width / 2) x
 * (height / 2) samples. */
ORU_MUST_CHECK int Lumo_YCoCgR420ToRGB_8u_P3AC4R(const uint8_t* const srcPlanes[3],
                                                 const int32_t srcSteps[3], uint8_t* dst,
                                                 int32_t dstStep, uint32_t width, uint32_t height);
ORU_MUST_CHECK int Lumo_RGBToYCoCgR420_8u_P3AC4R(const uint8_t* src, int32_t srcStep,
                                                 uint8_t* const dstPlanes[3],
                                                 const int32_t dstSteps[3], uint32_t width,
                                                 uint32_t height);

/* Operations called directly, without the table. */

/* Premultiplies: channel = channel x alpha / 255 (rounded down). */
ORU_MUST_CHECK int Lumo_MultiplyAlpha(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                      int32_t dstStep, uint32_t width, uint32_t height);

/* Undoes the premultiplication: channel = channel x 255 / alpha (rounded
 * down), limited to 255 when a channel exceeds its alpha. A pixel of alpha 0
 * is copied unchanged. */
ORU_MUST_CHECK int Lumo_UnmultiplyAlpha(const uint8_t* src, int32_t srcStep, uint8_t* dst,
                                        int32_t dstStep, uint32_t width, uint32_t height);

/* A710, the lossless transform of GFWX frames, with 16-bit planes Y, U, V:
 * Rg = R - G, Bg = B - G, Y = G + ((Rg + Bg) >> 2) - 128, U = Bg - (Rg >> 1),
 * V = Rg. The inverse clamps to 0..255 and restores every BGRA value. */
ORU_MUST_CHECK int Lumo_RGBToA710_16s_P3AC4R(const uint8_t* src, int32_t srcStep,
                                             int16_t* const dstPlanes[3], const int32_t dstSteps[3],
                                             uint32_t width, uint32_t height);
ORU_MUST_CHECK int Lumo_A710ToRGB_16s_P3AC4R(const int16_t* const srcPlanes[3],
                                             const int32_t srcSteps[3], uint8_t* dst,
                                             int32_t dstStep, uint32_t width, uint32_t height);

/* Full-range YCbCr 4:2:0 with BT.709 weights in 1/256 steps and no offset
 * on Y. Chroma planes hold ((width + 1) / 2) x ((height + 1) / 2) samples;
 * a partial last block averages over 4 with its missing pixels counted as 0.
 * The inverse writes every pixel of the rectangle, odd sizes included. */
ORU_MUST_CHECK int Lumo_RGBToYCbCr420_8u_P3AC4R(const uint8_t* src, int32_t srcStep,
                                                uint8_t* const dstPlanes[3],
                                                const int32_t dstSteps[3], uint32_t width,
                                                uint32_t height);
ORU_MUST_CHECK int Lumo_YCbCr420ToRGB_8u_P3AC4R(const uint8_t* const srcPlanes[3],
                                                const int32_t srcSteps[3], uint8_t* dst,
                                                int32_t dstStep, uint32_t width, uint32_t height);

/* In place on count samples: MulC keeps the low 16 bits of sample x value;
 * DivC divides, truncating towards zero. DivC by 0 is LUMO_ERROR_INVALID
 * and leaves the samples unchanged. */
ORU_MUST_CHECK int Lumo_MulC_16s_I(int16_t value, int16_t* samples, uint32_t count);
ORU_MUST_CHECK int Lumo_DivC_16s_I(int16_t value, int16_t* samples, uint32_t count);

/* Scales a BGRA image into another. filter: 0 nearest pixel, 1 linear,
 * 2 bilinear, 3 box; any other value is bilinear. LUMO_ERROR_INVALID when the
 * scaler refuses (NULL image, a size of 0 or out of range). */
ORU_MUST_CHECK int Lumo_Scale_8u_C4R(const uint8_t* src, int32_t srcStep, uint32_t srcWidth,
                                     uint32_t srcHeight, uint8_t* dst, int32_t dstStep,
                                     uint32_t dstWidth, uint32_t dstHeight, uint32_t filter);
