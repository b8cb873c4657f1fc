/*
 * The entry points of the five generated pipelines: for each, the pipeline
 * itself (one buffer descriptor per argument, inputs first), the same taking
 * an array of pointers to the descriptors ("_argv"), and its metadata
 * ("_metadata": version 1, the arguments in order, the target text and the
 * name). Each call runs the copy generated for the processor's instruction
 * set. Callers: the pipeline variants of the table (pipelines.cpp) and the
 * tests. Any thread; a call blocks until the pipeline is done.
 *
 * Results: 0 when the pipeline ran or answered a bounds query (a descriptor
 * with a null host pointer receives the region the pipeline needs), else
 * the runtime's negative error code, after the runtime's error handler has
 * reported the refusal. A refused call writes nothing.
 */
#pragma once

#include "utils/attributes.h"

struct halide_buffer_t;
struct halide_filter_metadata_t;

extern "C"
{

    /* inputRgb (3-D u8 BGRA) -> outputY, outputCo, outputCg (2-D s16). */
    ORU_MUST_CHECK int RgbToYCoCgR(halide_buffer_t* inputRgb, halide_buffer_t* outputY,
                                   halide_buffer_t* outputCo, halide_buffer_t* outputCg);
    ORU_MUST_CHECK int RgbToYCoCgR_argv(void** args);
    const halide_filter_metadata_t* RgbToYCoCgR_metadata();

    /* inputY, inputCo, inputCg (2-D s16) -> outputRgb (3-D u8 BGRA). */
    ORU_MUST_CHECK int YCoCgRToRgb(halide_buffer_t* inputY, halide_buffer_t* inputCo,
                                   halide_buffer_t* inputCg, halide_buffer_t* outputRgb);
    ORU_MUST_CHECK int YCoCgRToRgb_argv(void** args);
    const halide_filter_metadata_t* YCoCgRToRgb_metadata();

    /* inputRgb (3-D u8 BGRA) -> outputY, outputCo, outputCg (2-D u8, 4:2:0). */
    ORU_MUST_CHECK int RgbToYCoCgR420(halide_buffer_t* inputRgb, halide_buffer_t* outputY,
                                      halide_buffer_t* outputCo, halide_buffer_t* outputCg);
    ORU_MUST_CHECK int RgbToYCoCgR420_argv(void** args);
    const halide_filter_metadata_t* RgbToYCoCgR420_metadata();

    /* inputY, inputCo, inputCg (2-D u8, 4:2:0) -> outputRgb (3-D u8 BGRA). */
    ORU_MUST_CHECK int YCoCgR420ToRgb(halide_buffer_t* inputY, halide_buffer_t* inputCo,
                                      halide_buffer_t* inputCg, halide_buffer_t* outputRgb);
    ORU_MUST_CHECK int YCoCgR420ToRgb_argv(void** args);
    const halide_filter_metadata_t* YCoCgR420ToRgb_metadata();

    /* input (2-D u32) -> output (2-D u32). */
    ORU_MUST_CHECK int Copy(halide_buffer_t* input, halide_buffer_t* output);
    ORU_MUST_CHECK int Copy_argv(void** args);
    const halide_filter_metadata_t* Copy_metadata();

} // extern "C"
