/*
 * What the processor offers, for the code that picks a vector variant at run
 * time: the primitives and the codec. Each answer is decided once per
 * process; any thread.
 */
#pragma once

namespace quor::lumo
{

/* AVX2, with the system saving its registers: the primitives' and the GFWX
 * transform's AVX2 variants. */
bool cpu_has_avx2();

/* AVX2, AVX, FMA, F16C and SSE4.1: the AVX2 copy of the generated pipelines. */
bool cpu_has_pipeline_avx2();

/* LZCNT, BMI, BMI2 and AVX2: the GFWX coder's second build of its fast
 * block loops. */
bool cpu_has_bit_manipulation();

} // namespace quor::lumo
