/*
 * The generated-pipeline variants of the table: they describe the caller's
 * images to the five pipelines (built from pipeline_generators.cpp at build
 * time) and run them. Also the one-time set-up of the pipeline runtime that
 * all pipelines share: its error handler, which logs the runtime's message
 * and lets the pipeline return its error code (the runtime's own handler
 * would end the process), and its worker threads: none by default, up to
 * kMaxPipelineThreads when a caller asks for them.
 *
 * Any thread may call these; a call blocks until the runtime's workers have
 * done every row. Those workers are the runtime's own thread pool, started
 * and parked by the runtime between calls, not long-lived workers of ours:
 * they run no loop of ours and have nothing for utils/thread_loop.h to stop.
 */
#include "primitives/primitives_internal.h"

#include "primitives/pipeline_entry_points.h"
#include "utils/log_macros.h"

#include <algorithm>
#include <climits>
#include <mutex>
#include <string>

#include <HalideRuntime.h>

namespace
{

void OnPipelineError(void* /*userContext*/, const char* message)
{
    std::string text = message ? message : "";
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    ORU_WLOG_ERR(LUMO_TAG, "pipeline error: %s", text.c_str());
}

/* Descriptor dimensions are 32-bit: larger images are not described. */
bool FitsDescriptor(uint32_t width, uint32_t height)
{
    return width <= INT32_MAX / 4 && height <= INT32_MAX;
}

void SetupBuffer(halide_buffer_t* buffer, halide_dimension_t* dims, int dimensions,
                 halide_type_t type, const void* host)
{
    *buffer = halide_buffer_t{};
    buffer->host = static_cast<uint8_t*>(const_cast<void*>(host));
    buffer->flags = halide_buffer_flag_host_dirty;
    buffer->type = type;
    buffer->dimensions = dimensions;
    buffer->dim = dims;
}

int Finish(int result)
{
    /* The runtime has reported the refusal through OnPipelineError. */
    return result == halide_error_code_success ? LUMO_SUCCESS : LUMO_ERROR_PIPELINE;
}

} // namespace

namespace quor::lumo
{

/* A BGRA image: channel, x, y; the pixel stride is 4 bytes. */
void halide_setup_rgb_buffer_t(halide_buffer_t* buffer, halide_dimension_t dims[3],
                               const uint8_t* image, uint32_t width, uint32_t height, int32_t step)
{
    SetupBuffer(buffer, dims, 3, halide_type_t(halide_type_uint, 8), image);
    dims[0] = halide_dimension_t(0, 4, 1);
    dims[1] = halide_dimension_t(0, static_cast<int32_t>(width), 4);
    dims[2] = halide_dimension_t(0, static_cast<int32_t>(height), step);
}

/* A 16-bit plane; the step (even) is expressed in samples. */
void halide_setup_16s_buffer_t(halide_buffer_t* buffer, halide_dimension_t dims[2],
                               const int16_t* plane, uint32_t width, uint32_t height, int32_t step)
{
    SetupBuffer(buffer, dims, 2, halide_type_t(halide_type_int, 16), plane);
    dims[0] = halide_dimension_t(0, static_cast<int32_t>(width), 1);
    dims[1] = halide_dimension_t(0, static_cast<int32_t>(height), step / 2);
}

/* An 8-bit plane of a 4:2:0 image. */
void halide_setup_ycocg_buffer_t(halide_buffer_t* buffer, halide_dimension_t dims[2],
                                 const uint8_t* plane, uint32_t width, uint32_t height,
                                 int32_t step)
{
    SetupBuffer(buffer, dims, 2, halide_type_t(halide_type_uint, 8), plane);
    dims[0] = halide_dimension_t(0, static_cast<int32_t>(width), 1);
    dims[1] = halide_dimension_t(0, static_cast<int32_t>(height), step);
}

/* A 32-bit image for the copy; the step (a multiple of 4) in pixels. */
void halide_setup_u32_buffer_t(halide_buffer_t* buffer, halide_dimension_t dims[2],
                               const uint8_t* image, uint32_t width, uint32_t height, int32_t step)
{
    SetupBuffer(buffer, dims, 2, halide_type_t(halide_type_uint, 32), image);
    dims[0] = halide_dimension_t(0, static_cast<int32_t>(width), 1);
    dims[1] = halide_dimension_t(0, static_cast<int32_t>(height), step / 4);
}

void pipelines_setup()
{
    static std::once_flag once;
    std::call_once(once,
                   []
                   {
                       halide_set_error_handler(OnPipelineError);
                       /* On the calling thread alone: a frame converted on
                        * several cores finishes sooner but costs more CPU
                        * in all, and the capture path pays per frame. */
                       halide_set_num_threads(1);
                   });
}

int32_t set_pipeline_threads(int32_t threads)
{
    pipelines_setup();
    const int32_t count = std::clamp(threads, 1, kMaxPipelineThreads);
    halide_set_num_threads(count);
    return count;
}

} // namespace quor::lumo

int Lumo_Copy_halide(uint8_t* dst, int32_t dstStep, uint32_t dstX, uint32_t dstY, uint32_t width,
                     uint32_t height, const uint8_t* src, int32_t srcStep, uint32_t srcX,
                     uint32_t srcY)
{
    if (quor::lumo::IsEmpty(width, height))
        return LUMO_SUCCESS;
    if (!dst || !src)
        return LUMO_ERROR_INVALID;

    const ptrdiff_t ds = quor::lumo::PackedStep(dstStep, width),
                    ss = quor::lumo::PackedStep(srcStep, width);
    uint8_t* d = dst + ds * dstY + 4 * static_cast<ptrdiff_t>(dstX);
    const uint8_t* s = src + ss * srcY + 4 * static_cast<ptrdiff_t>(srcX);
    /* The pipeline addresses whole 32-bit pixels: other layouts are copied
     * plainly, with the same result. */
    const bool wholePixels = ds % 4 == 0 && ss % 4 == 0 &&
                             reinterpret_cast<uintptr_t>(d) % 4 == 0 &&
                             reinterpret_cast<uintptr_t>(s) % 4 == 0 && ds <= INT32_MAX &&
                             ss <= INT32_MAX && FitsDescriptor(width, height);
    if (!wholePixels)
        return Lumo_Copy_generic(dst, dstStep, dstX, dstY, width, height, src, srcStep, srcX, srcY);

    quor::lumo::pipelines_setup();
    halide_buffer_t in, out;
    halide_dimension_t inDims[2], outDims[2];
    quor::lumo::halide_setup_u32_buffer_t(&in, inDims, s, width, height, static_cast<int32_t>(ss));
    quor::lumo::halide_setup_u32_buffer_t(&out, outDims, d, width, height,
                                          static_cast<int32_t>(ds));
    return Finish(Copy(&in, &out));
}

int Lumo_RGBToYCoCgR_16s_P3AC4R_halide(const uint8_t* src, int32_t srcStep,
                                       int16_t* const dstPlanes[3], const int32_t dstSteps[3],
                                       uint32_t width, uint32_t height)
{
    if (quor::lumo::IsEmpty(width, height))
        return LUMO_SUCCESS;
    if (!src || !quor::lumo::Planes16Valid(dstPlanes, dstSteps) || !FitsDescriptor(width, height))
        return LUMO_ERROR_INVALID;

    quor::lumo::pipelines_setup();
    halide_buffer_t in, out[3];
    halide_dimension_t inDims[3], outDims[3][2];
    quor::lumo::halide_setup_rgb_buffer_t(&in, inDims, src, width, height, srcStep);
    for (int i = 0; i < 3; i++)
        quor::lumo::halide_setup_16s_buffer_t(&out[i], outDims[i], dstPlanes[i], width, height,
                                              dstSteps[i]);
    return Finish(RgbToYCoCgR(&in, &out[0], &out[1], &out[2]));
}

int Lumo_YCoCgRToRGB_16s_P3AC4R_halide(const int16_t* const srcPlanes[3], const int32_t srcSteps[3],
                                       uint8_t* dst, int32_t dstStep, uint32_t width,
                                       uint32_t height)
{
    if (quor::lumo::IsEmpty(width, height))
        return LUMO_SUCCESS;
    if (!dst || !quor::lumo::Planes16Valid(srcPlanes, srcSteps) || !FitsDescriptor(width, height))
        return LUMO_ERROR_INVALID;

    quor::lumo::pipelines_setup();
    halide_buffer_t in[3], out;
    halide_dimension_t inDims[3][2], outDims[3];
    for (int i = 0; i < 3; i++)
        quor::lumo::halide_setup_16s_buffer_t(&in[i], inDims[i], srcPlanes[i], width, height,
                                              srcSteps[i]);
    quor::lumo::halide_setup_rgb_buffer_t(&out, outDims, dst, width, height, dstStep);
    return Finish(YCoCgRToRgb(&in[0], &in[1], &in[2], &out));
}

int Lumo_RGBToYCoCgR420_8u_P3AC4R_halide(const uint8_t* src, int32_t srcStep,
                                         uint8_t* const dstPlanes[3], const int32_t dstSteps[3],
                                         uint32_t width, uint32_t height)
{
    /* Only the whole 2 x 2 blocks, as in the plain variant: the pipeline
     * would also write Y for an odd last column or row. */
    const uint32_t w = width & ~1u, h = height & ~1u;
    if (quor::lumo::IsEmpty(w, h))
        return LUMO_SUCCESS;
    if (!src || !quor::lumo::Planes8Valid(dstPlanes, dstSteps) || !FitsDescriptor(w, h))
        return LUMO_ERROR_INVALID;

    quor::lumo::pipelines_setup();
    halide_buffer_t in, out[3];
    halide_dimension_t inDims[3], outDims[3][2];
    quor::lumo::halide_setup_rgb_buffer_t(&in, inDims, src, w, h, srcStep);
    quor::lumo::halide_setup_ycocg_buffer_t(&out[0], outDims[0], dstPlanes[0], w, h, dstSteps[0]);
    for (int i = 1; i < 3; i++)
        quor::lumo::halide_setup_ycocg_buffer_t(&out[i], outDims[i], dstPlanes[i], w / 2, h / 2,
                                                dstSteps[i]);
    return Finish(RgbToYCoCgR420(&in, &out[0], &out[1], &out[2]));
}

int Lumo_YCoCgR420ToRGB_8u_P3AC4R_halide(const uint8_t* const srcPlanes[3],
                                         const int32_t srcSteps[3], uint8_t* dst, int32_t dstStep,
                                         uint32_t width, uint32_t height)
{
    /* Only the whole 2 x 2 blocks, as in the plain variant: an odd size
     * would need one more chroma column or row than the planes hold, and
     * the pipeline would refuse the whole rectangle. */
    const uint32_t w = width & ~1u, h = height & ~1u;
    if (quor::lumo::IsEmpty(w, h))
        return LUMO_SUCCESS;
    if (!dst || !quor::lumo::Planes8Valid(srcPlanes, srcSteps) || !FitsDescriptor(w, h))
        return LUMO_ERROR_INVALID;

    quor::lumo::pipelines_setup();
    halide_buffer_t in[3], out;
    halide_dimension_t inDims[3][2], outDims[3];
    quor::lumo::halide_setup_ycocg_buffer_t(&in[0], inDims[0], srcPlanes[0], w, h, srcSteps[0]);
    for (int i = 1; i < 3; i++)
        quor::lumo::halide_setup_ycocg_buffer_t(&in[i], inDims[i], srcPlanes[i], w / 2, h / 2,
                                                srcSteps[i]);
    quor::lumo::halide_setup_rgb_buffer_t(&out, outDims, dst, w, h, dstStep);
    return Finish(YCoCgR420ToRgb(&in[0], &in[1], &in[2], &out));
}
