/*
 * Picks, once per process, which generated copy of the pipelines runs: the
 * one for AVX2 machines (which also needs AVX, FMA, F16C and SSE4.1) or the
 * baseline x86-64 one, and forwards every entry point to it. Any thread.
 */
#include "primitives/pipeline_entry_points.h"

#include "primitives/cpu_features.h"

#include "lumo_copy_avx2.h"
#include "lumo_copy_sse2.h"
#include "lumo_rgb_to_ycocgr420_avx2.h"
#include "lumo_rgb_to_ycocgr420_sse2.h"
#include "lumo_rgb_to_ycocgr_avx2.h"
#include "lumo_rgb_to_ycocgr_sse2.h"
#include "lumo_ycocgr420_to_rgb_avx2.h"
#include "lumo_ycocgr420_to_rgb_sse2.h"
#include "lumo_ycocgr_to_rgb_avx2.h"
#include "lumo_ycocgr_to_rgb_sse2.h"

/* The three entry points of one pipeline, forwarded to the chosen copy. */
#define LUMO_FORWARD_PIPELINE(name, params, args)                                                  \
    int name params                                                                                \
    {                                                                                              \
        return quor::lumo::cpu_has_pipeline_avx2() ? quor::lumo::avx2::name args                   \
                                                   : quor::lumo::sse2::name args;                  \
    }                                                                                              \
    int name##_argv(void** argv)                                                                   \
    {                                                                                              \
        return quor::lumo::cpu_has_pipeline_avx2() ? quor::lumo::avx2::name##_argv(argv)           \
                                                   : quor::lumo::sse2::name##_argv(argv);          \
    }                                                                                              \
    const halide_filter_metadata_t* name##_metadata()                                              \
    {                                                                                              \
        return quor::lumo::cpu_has_pipeline_avx2() ? quor::lumo::avx2::name##_metadata()           \
                                                   : quor::lumo::sse2::name##_metadata();          \
    }

extern "C"
{

    LUMO_FORWARD_PIPELINE(RgbToYCoCgR,
                          (halide_buffer_t * inputRgb, halide_buffer_t* outputY,
                           halide_buffer_t* outputCo, halide_buffer_t* outputCg),
                          (inputRgb, outputY, outputCo, outputCg))
    LUMO_FORWARD_PIPELINE(YCoCgRToRgb,
                          (halide_buffer_t * inputY, halide_buffer_t* inputCo,
                           halide_buffer_t* inputCg, halide_buffer_t* outputRgb),
                          (inputY, inputCo, inputCg, outputRgb))
    LUMO_FORWARD_PIPELINE(RgbToYCoCgR420,
                          (halide_buffer_t * inputRgb, halide_buffer_t* outputY,
                           halide_buffer_t* outputCo, halide_buffer_t* outputCg),
                          (inputRgb, outputY, outputCo, outputCg))
    LUMO_FORWARD_PIPELINE(YCoCgR420ToRgb,
                          (halide_buffer_t * inputY, halide_buffer_t* inputCo,
                           halide_buffer_t* inputCg, halide_buffer_t* outputRgb),
                          (inputY, inputCo, inputCg, outputRgb))
    LUMO_FORWARD_PIPELINE(Copy, (halide_buffer_t * input, halide_buffer_t* output), (input, output))

} // extern "C"
