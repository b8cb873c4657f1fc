/*
 * The dispatch table, the SIMD switch and the public entry points of the
 * table's eight operations. The process-wide table is filled once, under
 * std::call_once, by the first caller of LumoPrimitives_Get on any thread,
 * which times the candidates of each slot in CPU time on its own thread;
 * afterwards it is only read. The SIMD flag is an atomic shared by all
 * threads.
 */
#include "primitives/primitives_internal.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <ctime>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace
{

std::atomic<int32_t> g_simd{-1};

LumoPrimitives g_table;
std::once_flag g_tableOnce;

int32_t SimdFromEnvironment()
{
    const char* value = getenv("SIMD_FORCENONE");
    return (value && strcmp(value, "1") == 0) ? 0 : 1;
}

void InstallGeneric(LumoPrimitives* t)
{
    t->Compare32 = Lumo_Compare32_generic;
    t->Compare8 = Lumo_Compare8_generic;
    t->Copy = Lumo_Copy_generic;
    t->Move = Lumo_Move_generic;
    t->YCoCgRToRGB_16s_P3AC4R = Lumo_YCoCgRToRGB_16s_P3AC4R_generic;
    t->RGBToYCoCgR_16s_P3AC4R = Lumo_RGBToYCoCgR_16s_P3AC4R_generic;
    t->YCoCgR420ToRGB_8u_P3AC4R = Lumo_YCoCgR420ToRGB_8u_P3AC4R_generic;
    t->RGBToYCoCgR420_8u_P3AC4R = Lumo_RGBToYCoCgR420_8u_P3AC4R_generic;
}

void InstallSimd(LumoPrimitives* t)
{
    if (quor::lumo::get_simd() == 0)
    {
        /* Vector code switched off: the plain variants take the slots. */
        t->Compare32 = Lumo_Compare32_generic;
        t->Compare8 = Lumo_Compare8_generic;
        t->Copy = Lumo_Copy_generic;
        t->Move = Lumo_Move_generic;
        t->YCoCgR420ToRGB_8u_P3AC4R = Lumo_YCoCgR420ToRGB_8u_P3AC4R_generic;
        t->RGBToYCoCgR420_8u_P3AC4R = Lumo_RGBToYCoCgR420_8u_P3AC4R_generic;
        return;
    }
    const bool avx2 = quor::lumo::cpu_has_avx2();
    t->Compare32 = avx2 ? Lumo_Compare32_avx2 : Lumo_Compare32_simd;
    t->Compare8 = avx2 ? Lumo_Compare8_avx2 : Lumo_Compare8_simd;
    t->Copy = Lumo_Copy_simd;
    t->Move = Lumo_Move_simd;
    t->YCoCgR420ToRGB_8u_P3AC4R =
        avx2 ? Lumo_YCoCgR420ToRGB_8u_P3AC4R_avx2 : Lumo_YCoCgR420ToRGB_8u_P3AC4R_simd;
    t->RGBToYCoCgR420_8u_P3AC4R =
        avx2 ? Lumo_RGBToYCoCgR420_8u_P3AC4R_avx2 : Lumo_RGBToYCoCgR420_8u_P3AC4R_simd;
}

/* The vector variants of the 16-bit YCoCg-R slots (4 and 5), which the
 * vector bit of LumoPrimitives_Init leaves alone: only the process-wide
 * table's fill puts them up against the pipeline. The plain variants when
 * the SIMD flag is 0. */
void InstallVector16(LumoPrimitives* t)
{
    if (quor::lumo::get_simd() == 0)
    {
        t->YCoCgRToRGB_16s_P3AC4R = Lumo_YCoCgRToRGB_16s_P3AC4R_generic;
        t->RGBToYCoCgR_16s_P3AC4R = Lumo_RGBToYCoCgR_16s_P3AC4R_generic;
        return;
    }
    const bool avx2 = quor::lumo::cpu_has_avx2();
    t->YCoCgRToRGB_16s_P3AC4R =
        avx2 ? Lumo_YCoCgRToRGB_16s_P3AC4R_avx2 : Lumo_YCoCgRToRGB_16s_P3AC4R_simd;
    t->RGBToYCoCgR_16s_P3AC4R =
        avx2 ? Lumo_RGBToYCoCgR_16s_P3AC4R_avx2 : Lumo_RGBToYCoCgR_16s_P3AC4R_simd;
}

void InstallHalide(LumoPrimitives* t)
{
    quor::lumo::pipelines_setup();
    t->Copy = Lumo_Copy_halide;
    t->YCoCgRToRGB_16s_P3AC4R = Lumo_YCoCgRToRGB_16s_P3AC4R_halide;
    t->RGBToYCoCgR_16s_P3AC4R = Lumo_RGBToYCoCgR_16s_P3AC4R_halide;
    t->YCoCgR420ToRGB_8u_P3AC4R = Lumo_YCoCgR420ToRGB_8u_P3AC4R_halide;
    t->RGBToYCoCgR420_8u_P3AC4R = Lumo_RGBToYCoCgR420_8u_P3AC4R_halide;
}

/* CPU time of this thread, in nanoseconds. */
int64_t ThreadCpuNs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

/* The least CPU time of a few runs of run(), after one to warm up. */
template <typename Run> int64_t CheapestRun(Run run)
{
    run();
    int64_t best = INT64_MAX;
    for (int i = 0; i < 3; i++)
    {
        const int64_t start = ThreadCpuNs();
        run();
        best = std::min(best, ThreadCpuNs() - start);
    }
    return best;
}

/* Keeps in *slot whichever of a and b converts a small frame for less CPU
 * time; a slot with one candidate keeps it. */
template <typename Fn, typename Run> void KeepCheaper(Fn* slot, Fn a, Fn b, Run run)
{
    if (!a || !b || a == b)
    {
        *slot = a ? a : b;
        return;
    }
    *slot = CheapestRun([&] { run(a); }) <= CheapestRun([&] { run(b); }) ? a : b;
}

/* Chooses, for each slot, between the vector table's variant (every slot
 * has one, the plain one when the SIMD flag is 0) and the pipeline table's
 * on a 256 x 64 frame. */
void FillCheapest(LumoPrimitives* table)
{
    LumoPrimitives vector{}, pipeline{};
    (void)LumoPrimitives_Init(&vector, LUMO_PRIMITIVES_SIMD);
    InstallVector16(&vector);
    (void)LumoPrimitives_Init(&pipeline, LUMO_PRIMITIVES_HALIDE);
    *table = vector;
    constexpr uint32_t kW = 256, kH = 64;
    std::vector<uint8_t> bgra(kW * kH * 4), out(kW * kH * 4);
    for (size_t i = 0; i < bgra.size(); i++)
        bgra[i] = static_cast<uint8_t>(i * 7 + (i >> 10));
    std::vector<int16_t> wide(3 * kW * kH);
    int16_t* widePlanes[3] = {wide.data(), wide.data() + kW * kH, wide.data() + 2 * kW * kH};
    const int32_t wideSteps[3] = {kW * 2, kW * 2, kW * 2};
    std::vector<uint8_t> narrow(kW * kH * 3 / 2);
    uint8_t* planes[3] = {narrow.data(), narrow.data() + kW * kH,
                          narrow.data() + kW * kH + kW * kH / 4};
    const int32_t steps[3] = {kW, kW / 2, kW / 2};
    /* Results are ignored: only the time counts, and every candidate checks
     * its arguments alike. */
    KeepCheaper(&table->Copy, vector.Copy, pipeline.Copy,
                [&](LumoCopyFn fn)
                { (void)fn(out.data(), kW * 4, 0, 0, kW, kH, bgra.data(), kW * 4, 0, 0); });
    KeepCheaper(&table->RGBToYCoCgR_16s_P3AC4R, vector.RGBToYCoCgR_16s_P3AC4R,
                pipeline.RGBToYCoCgR_16s_P3AC4R,
                [&](LumoRgbToPlanar16Fn fn)
                { (void)fn(bgra.data(), kW * 4, widePlanes, wideSteps, kW, kH); });
    const int16_t* constWide[3] = {widePlanes[0], widePlanes[1], widePlanes[2]};
    KeepCheaper(&table->YCoCgRToRGB_16s_P3AC4R, vector.YCoCgRToRGB_16s_P3AC4R,
                pipeline.YCoCgRToRGB_16s_P3AC4R,
                [&](LumoPlanar16ToRgbFn fn)
                { (void)fn(constWide, wideSteps, out.data(), kW * 4, kW, kH); });
    KeepCheaper(&table->RGBToYCoCgR420_8u_P3AC4R, vector.RGBToYCoCgR420_8u_P3AC4R,
                pipeline.RGBToYCoCgR420_8u_P3AC4R,
                [&](LumoRgbToPlanar8Fn fn)
                { (void)fn(bgra.data(), kW * 4, planes, steps, kW, kH); });
    const uint8_t* constPlanes[3] = {planes[0], planes[1], planes[2]};
    KeepCheaper(&table->YCoCgR420ToRGB_8u_P3AC4R, vector.YCoCgR420ToRGB_8u_P3AC4R,
                pipeline.YCoCgR420ToRGB_8u_P3AC4R,
                [&](LumoPlanar8ToRgbFn fn)
                { (void)fn(constPlanes, steps, out.data(), kW * 4, kW, kH); });
}

} // namespace

namespace quor::lumo
{

int32_t init_simd()
{
    int32_t expected = -1;
    g_simd.compare_exchange_strong(expected, SimdFromEnvironment());
    return g_simd.load();
}

int32_t auto_simd()
{
    const int32_t value = SimdFromEnvironment();
    g_simd.store(value);
    return value;
}

int32_t get_simd() { return g_simd.load(); }

int32_t override_simd(int32_t value)
{
    g_simd.store(value);
    return value;
}

} // namespace quor::lumo

int32_t Lumo_SimdInit(void) { return quor::lumo::init_simd(); }
int32_t Lumo_SimdAuto(void) { return quor::lumo::auto_simd(); }
int32_t Lumo_SimdGet(void) { return quor::lumo::get_simd(); }
int32_t Lumo_SimdSet(int32_t value) { return quor::lumo::override_simd(value); }

int32_t Lumo_SetPipelineThreads(int32_t threads)
{
    return quor::lumo::set_pipeline_threads(threads);
}

int LumoPrimitives_Init(LumoPrimitives* table, uint32_t flags)
{
    if (!table)
        return 0;
    quor::lumo::init_simd();
    *table = LumoPrimitives{};
    if (flags & LUMO_PRIMITIVES_GENERIC)
        InstallGeneric(table);
    if (flags & LUMO_PRIMITIVES_SIMD)
        InstallSimd(table);
    if (flags & LUMO_PRIMITIVES_HALIDE)
        InstallHalide(table);
    const uint32_t all = LUMO_PRIMITIVES_GENERIC | LUMO_PRIMITIVES_SIMD | LUMO_PRIMITIVES_HALIDE;
    return (flags & all) ? 1 : 0;
}

const LumoPrimitives* LumoPrimitives_Get(void)
{
    std::call_once(g_tableOnce, [] { FillCheapest(&g_table); });
    return &g_table;
}

int Lumo_Compare32(const uint8_t* image1, int32_t step1, const uint8_t* image2, int32_t step2,
                   uint32_t width, uint32_t height, LUMO_RECT* rect)
{
    return LumoPrimitives_Get()->Compare32(image1, step1, image2, step2, width, height, rect);
}

int Lumo_Compare8(const uint8_t* image1, int32_t step1, const uint8_t* image2, int32_t step2,
                  uint32_t width, uint32_t height, LUMO_RECT* rect)
{
    return LumoPrimitives_Get()->Compare8(image1, step1, image2, step2, width, height, rect);
}

int Lumo_Copy(uint8_t* dst, int32_t dstStep, uint32_t dstX, uint32_t dstY, uint32_t width,
              uint32_t height, const uint8_t* src, int32_t srcStep, uint32_t srcX, uint32_t srcY)
{
    return LumoPrimitives_Get()->Copy(dst, dstStep, dstX, dstY, width, height, src, srcStep, srcX,
                                      srcY);
}

int Lumo_Move(uint8_t* image, int32_t step, uint32_t dstX, uint32_t dstY, uint32_t width,
              uint32_t height, uint32_t srcX, uint32_t srcY)
{
    return LumoPrimitives_Get()->Move(image, step, dstX, dstY, width, height, srcX, srcY);
}

int Lumo_YCoCgRToRGB_16s_P3AC4R(const int16_t* const srcPlanes[3], const int32_t srcSteps[3],
                                uint8_t* dst, int32_t dstStep, uint32_t width, uint32_t height)
{
    return LumoPrimitives_Get()->YCoCgRToRGB_16s_P3AC4R(srcPlanes, srcSteps, dst, dstStep, width,
                                                        height);
}

int Lumo_RGBToYCoCgR_16s_P3AC4R(const uint8_t* src, int32_t srcStep, int16_t* const dstPlanes[3],
                                const int32_t dstSteps[3], uint32_t width, uint32_t height)
{
    return LumoPrimitives_Get()->RGBToYCoCgR_16s_P3AC4R(src, srcStep, dstPlanes, dstSteps, width,
                                                        height);
}

int Lumo_YCoCgR420ToRGB_8u_P3AC4R(const uint8_t* const srcPlanes[3], const int32_t srcSteps[3],
                                  uint8_t* dst, int32_t dstStep, uint32_t width, uint32_t height)
{
    return LumoPrimitives_Get()->YCoCgR420ToRGB_8u_P3AC4R(srcPlanes, srcSteps, dst, dstStep, width,
                                                          height);
}

int Lumo_RGBToYCoCgR420_8u_P3AC4R(const uint8_t* src, int32_t srcStep, uint8_t* const dstPlanes[3],
                                  const int32_t dstSteps[3], uint32_t width, uint32_t height)
{
    return LumoPrimitives_Get()->RGBToYCoCgR420_8u_P3AC4R(src, srcStep, dstPlanes, dstSteps, width,
                                                          height);
}
