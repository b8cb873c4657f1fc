/*
 * Throughput of the pixel primitives, every variant of each conversion, of
 * compare and of copy, at 1920 x 1080 and 3840 x 2160, next to a plain
 * memcpy of the frame's bytes measured in the same run. After the usual
 * table it prints each variant's median wall and process CPU time as
 * multiples of that memcpy's (run with --benchmark_repetitions=N for
 * medians). The pipelines run on one thread unless --pipeline-threads=N.
 * Run by hand on an otherwise idle machine: build/bench/bench/primitives_bench
 */
#include "primitives/primitives_internal.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/recording_reporter.h"

namespace
{

struct FrameSize
{
    uint32_t width, height;
    std::string Name() const { return std::to_string(width) + "x" + std::to_string(height); }
};

const std::array<FrameSize, 2> kSizes = {{{1920, 1080}, {3840, 2160}}};

/* The buffers of one frame size, shared by all benchmarks of that size. */
struct Frame
{
    explicit Frame(FrameSize s) : size(s)
    {
        const size_t pixels = static_cast<size_t>(s.width) * s.height;
        bgra.resize(4 * pixels);
        bgra2.resize(4 * pixels);
        out.resize(4 * pixels);
        planes16.resize(3 * pixels);
        planes8.resize(pixels + 2 * (pixels / 4));
        std::mt19937 rng(1);
        for (uint8_t& b : bgra)
            b = static_cast<uint8_t>(rng());
        bgra2 = bgra;
        for (size_t i = 0; i < planes8.size(); i++)
            planes8[i] = static_cast<uint8_t>(rng());
        /* The samples of a real frame: the forward conversion's output. */
        Lumo_RGBToYCoCgR_16s_P3AC4R_generic(bgra.data(), Step(), Planes16(), Steps16(), s.width,
                                            s.height);
    }

    int32_t Step() const { return static_cast<int32_t>(4 * size.width); }
    int16_t* const* Planes16()
    {
        const size_t pixels = static_cast<size_t>(size.width) * size.height;
        p16 = {planes16.data(), planes16.data() + pixels, planes16.data() + 2 * pixels};
        return p16.data();
    }
    const int32_t* Steps16()
    {
        const int32_t s = static_cast<int32_t>(2 * size.width);
        s16 = {s, s, s};
        return s16.data();
    }
    uint8_t* const* Planes8()
    {
        const size_t pixels = static_cast<size_t>(size.width) * size.height;
        p8 = {planes8.data(), planes8.data() + pixels, planes8.data() + pixels + pixels / 4};
        return p8.data();
    }
    const int32_t* Steps8()
    {
        s8 = {static_cast<int32_t>(size.width), static_cast<int32_t>(size.width / 2),
              static_cast<int32_t>(size.width / 2)};
        return s8.data();
    }

    FrameSize size;
    std::vector<uint8_t> bgra, bgra2, out, planes8;
    std::vector<int16_t> planes16;
    std::array<int16_t*, 3> p16{};
    std::array<uint8_t*, 3> p8{};
    std::array<int32_t, 3> s16{}, s8{};
};

/* One benchmark: an operation on a frame, and the bytes of its memcpy
 * reference per pixel (4 for BGRA frames, 1 for 8-bit images). */
struct Case
{
    std::string op, variant;
    uint32_t referenceBytesPerPixel;
    std::function<void(Frame&)> run;
};

template <typename Fn>
void AddVariants(std::vector<Case>& cases, const std::string& op, uint32_t bytes,
                 std::vector<std::pair<std::string, Fn>> fns, std::function<void(Frame&, Fn)> call)
{
    for (auto& [name, fn] : fns)
        cases.push_back({op, name, bytes, [call, fn = fn](Frame& f) { call(f, fn); }});
}

std::vector<Case> Cases()
{
    const bool avx2 = quor::lumo::cpu_has_avx2();
    std::vector<Case> cases;

    std::vector<std::pair<std::string, LumoRgbToPlanar16Fn>> enc16 = {
        {"generic", Lumo_RGBToYCoCgR_16s_P3AC4R_generic},
        {"simd", Lumo_RGBToYCoCgR_16s_P3AC4R_simd},
        {"halide", Lumo_RGBToYCoCgR_16s_P3AC4R_halide}};
    if (avx2)
        enc16.push_back({"avx2", Lumo_RGBToYCoCgR_16s_P3AC4R_avx2});
    AddVariants<LumoRgbToPlanar16Fn>(
        cases, "RGBToYCoCgR_16s", 4, enc16,
        [](Frame& f, LumoRgbToPlanar16Fn fn)
        { fn(f.bgra.data(), f.Step(), f.Planes16(), f.Steps16(), f.size.width, f.size.height); });
    std::vector<std::pair<std::string, LumoPlanar16ToRgbFn>> dec16 = {
        {"generic", Lumo_YCoCgRToRGB_16s_P3AC4R_generic},
        {"simd", Lumo_YCoCgRToRGB_16s_P3AC4R_simd},
        {"halide", Lumo_YCoCgRToRGB_16s_P3AC4R_halide}};
    if (avx2)
        dec16.push_back({"avx2", Lumo_YCoCgRToRGB_16s_P3AC4R_avx2});
    AddVariants<LumoPlanar16ToRgbFn>(
        cases, "YCoCgRToRGB_16s", 4, dec16,
        [](Frame& f, LumoPlanar16ToRgbFn fn)
        { fn(f.Planes16(), f.Steps16(), f.out.data(), f.Step(), f.size.width, f.size.height); });

    std::vector<std::pair<std::string, LumoRgbToPlanar8Fn>> enc = {
        {"generic", Lumo_RGBToYCoCgR420_8u_P3AC4R_generic},
        {"simd", Lumo_RGBToYCoCgR420_8u_P3AC4R_simd},
        {"halide", Lumo_RGBToYCoCgR420_8u_P3AC4R_halide}};
    if (avx2)
        enc.push_back({"avx2", Lumo_RGBToYCoCgR420_8u_P3AC4R_avx2});
    AddVariants<LumoRgbToPlanar8Fn>(
        cases, "RGBToYCoCgR420_8u", 4, enc,
        [](Frame& f, LumoRgbToPlanar8Fn fn)
        { fn(f.bgra.data(), f.Step(), f.Planes8(), f.Steps8(), f.size.width, f.size.height); });

    std::vector<std::pair<std::string, LumoPlanar8ToRgbFn>> dec = {
        {"generic", Lumo_YCoCgR420ToRGB_8u_P3AC4R_generic},
        {"simd", Lumo_YCoCgR420ToRGB_8u_P3AC4R_simd},
        {"halide", Lumo_YCoCgR420ToRGB_8u_P3AC4R_halide}};
    if (avx2)
        dec.push_back({"avx2", Lumo_YCoCgR420ToRGB_8u_P3AC4R_avx2});
    AddVariants<LumoPlanar8ToRgbFn>(
        cases, "YCoCgR420ToRGB_8u", 4, dec,
        [](Frame& f, LumoPlanar8ToRgbFn fn)
        {
            const uint8_t* planes[3] = {f.Planes8()[0], f.Planes8()[1], f.Planes8()[2]};
            fn(planes, f.Steps8(), f.out.data(), f.Step(), f.size.width, f.size.height);
        });

    std::vector<std::pair<std::string, LumoRgbToPlanar8Fn>> encYCbCr = {
        {"generic", Lumo_RGBToYCbCr420_8u_P3AC4R_generic},
        {"simd", Lumo_RGBToYCbCr420_8u_P3AC4R_simd}};
    if (avx2)
        encYCbCr.push_back({"avx2", Lumo_RGBToYCbCr420_8u_P3AC4R_avx2});
    AddVariants<LumoRgbToPlanar8Fn>(
        cases, "RGBToYCbCr420_8u", 4, encYCbCr,
        [](Frame& f, LumoRgbToPlanar8Fn fn)
        { fn(f.bgra.data(), f.Step(), f.Planes8(), f.Steps8(), f.size.width, f.size.height); });

    std::vector<std::pair<std::string, LumoPlanar8ToRgbFn>> decYCbCr = {
        {"generic", Lumo_YCbCr420ToRGB_8u_P3AC4R_generic},
        {"simd", Lumo_YCbCr420ToRGB_8u_P3AC4R_simd}};
    if (avx2)
        decYCbCr.push_back({"avx2", Lumo_YCbCr420ToRGB_8u_P3AC4R_avx2});
    AddVariants<LumoPlanar8ToRgbFn>(
        cases, "YCbCr420ToRGB_8u", 4, decYCbCr,
        [](Frame& f, LumoPlanar8ToRgbFn fn)
        {
            const uint8_t* planes[3] = {f.Planes8()[0], f.Planes8()[1], f.Planes8()[2]};
            fn(planes, f.Steps8(), f.out.data(), f.Step(), f.size.width, f.size.height);
        });

    /* Identical frames: the whole of both is read, the common case. */
    std::vector<std::pair<std::string, LumoCompareFn>> cmp32 = {{"generic", Lumo_Compare32_generic},
                                                                {"simd", Lumo_Compare32_simd}};
    if (avx2)
        cmp32.push_back({"avx2", Lumo_Compare32_avx2});
    AddVariants<LumoCompareFn>(cases, "Compare32", 4, cmp32,
                               [](Frame& f, LumoCompareFn fn)
                               {
                                   LUMO_RECT rect;
                                   benchmark::DoNotOptimize(fn(f.bgra.data(), f.Step(),
                                                               f.bgra2.data(), f.Step(),
                                                               f.size.width, f.size.height, &rect));
                               });
    std::vector<std::pair<std::string, LumoCompareFn>> cmp8 = {{"generic", Lumo_Compare8_generic},
                                                               {"simd", Lumo_Compare8_simd}};
    if (avx2)
        cmp8.push_back({"avx2", Lumo_Compare8_avx2});
    AddVariants<LumoCompareFn>(cases, "Compare8", 1, cmp8,
                               [](Frame& f, LumoCompareFn fn)
                               {
                                   LUMO_RECT rect;
                                   const int32_t step = static_cast<int32_t>(f.size.width);
                                   benchmark::DoNotOptimize(fn(f.bgra.data(), step, f.bgra2.data(),
                                                               step, f.size.width, f.size.height,
                                                               &rect));
                               });

    AddVariants<LumoCopyFn>(
        cases, "Copy", 4,
        {{"generic", Lumo_Copy_generic}, {"simd", Lumo_Copy_simd}, {"halide", Lumo_Copy_halide}},
        [](Frame& f, LumoCopyFn fn) {
            fn(f.out.data(), f.Step(), 0, 0, f.size.width, f.size.height, f.bgra.data(), f.Step(),
               0, 0);
        });
    return cases;
}

std::string MemcpyName(uint32_t bytesPerPixel, const FrameSize& size)
{
    return "memcpy/" + std::to_string(bytesPerPixel) + "B_per_pixel/" + size.Name();
}

std::string CaseName(const Case& c, const FrameSize& size)
{
    return c.op + "/" + c.variant + "/" + size.Name();
}

} // namespace

int main(int argc, char** argv)
{
    const int repetitions = OruBenchInitialize(&argc, argv);
    int pipelineThreads = 1;
    for (int i = 1; i < argc; i++)
    {
        if (strncmp(argv[i], "--pipeline-threads=", 19) == 0)
            pipelineThreads = atoi(argv[i] + 19);
    }
    pipelineThreads = Lumo_SetPipelineThreads(pipelineThreads);

    std::vector<Frame> frames;
    for (const FrameSize& size : kSizes)
        frames.emplace_back(size);
    const std::vector<Case> cases = Cases();

    for (Frame& frame : frames)
    {
        const size_t pixels = static_cast<size_t>(frame.size.width) * frame.size.height;
        for (uint32_t bpp : {4u, 1u})
        {
            benchmark::RegisterBenchmark(
                MemcpyName(bpp, frame.size).c_str(),
                [&frame, pixels, bpp](benchmark::State& state)
                {
                    for (auto _ : state)
                    {
                        memcpy(frame.out.data(), frame.bgra.data(), pixels * bpp);
                        benchmark::ClobberMemory();
                    }
                    state.SetBytesProcessed(
                        static_cast<int64_t>(state.iterations() * pixels * bpp));
                })
                ->MeasureProcessCPUTime()
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
        }
        for (const Case& c : cases)
        {
            benchmark::RegisterBenchmark(CaseName(c, frame.size).c_str(),
                                         [&frame, &c, pixels](benchmark::State& state)
                                         {
                                             for (auto _ : state)
                                             {
                                                 c.run(frame);
                                                 benchmark::ClobberMemory();
                                             }
                                             state.SetBytesProcessed(
                                                 static_cast<int64_t>(state.iterations() * pixels *
                                                                      c.referenceBytesPerPixel));
                                         })
                ->MeasureProcessCPUTime()
                ->UseRealTime()
                ->Unit(benchmark::kMicrosecond);
        }
    }

    OruBenchRecordingReporter reporter;
    OruBenchRun(reporter, repetitions);

    /* memcpy runs on one thread, so its CPU time is its wall time. */
    const auto table = [&](const char* title, const std::map<std::string, double>& times)
    {
        printf("\n%s\n", title);
        printf("%-20s %-8s", "operation", "variant");
        for (const FrameSize& size : kSizes)
            printf(" %10s", size.Name().c_str());
        printf("\n");
        for (const Case& c : cases)
        {
            printf("%-20s %-8s", c.op.c_str(), c.variant.c_str());
            for (const FrameSize& size : kSizes)
            {
                const auto t = times.find(CaseName(c, size));
                const auto m = reporter.cpuTimes.find(MemcpyName(c.referenceBytesPerPixel, size));
                if (t == times.end() || m == reporter.cpuTimes.end() || m->second <= 0)
                    printf(" %10s", "-");
                else
                    printf(" %10.2f", t->second / m->second);
            }
            printf("\n");
        }
    };
    printf("\nMedians of the repetitions, as multiples of a single-threaded memcpy of the\n"
           "frame's bytes (4 per pixel; Compare8: 1) in the same run. Pipeline workers: %d\n"
           "(set with --pipeline-threads=N, default 1) of %u cores.\n",
           pipelineThreads, std::thread::hardware_concurrency());
    table("Wall time:", reporter.times);
    table("Process CPU time:", reporter.cpuTimes);
    benchmark::Shutdown();
    return 0;
}
