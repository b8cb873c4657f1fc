/*
 * The X11 screen back end's graphics updates (platform/linux/lib/sharer) on
 * the display DISPLAY names; bench/sharer_x11_bench.sh starts an Xvfb of
 * 1920 x 1080 for it. Time and bytes per GetGraphicsUpdate when nothing
 * changed (the back end holds such a request up to 250 ms for a change, so
 * its time is the hold), for a 64 x 16 change and for full motion (a new photo-like image
 * before each request); then 10 s of requests every 33 ms with nothing
 * changing: the frame bytes (goal 0) and the process's CPU time from
 * getrusage (goal under 1 % of a core).
 */
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "channel/nng_message.h"
#include "codec/codec.h"
#include "platform/linux/lib/sharer/system_x11.h"

/* Last: Xlib defines names that others use. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
/* Time for a drawing's damage to reach the capture thread before the
 * request; outside the measured time. */
constexpr int kDamageWaitUs = 3000;

OruSystem* g_system = nullptr;
Display* g_display = nullptr;
OruNngMessage* g_message = nullptr;

/* One request; the reply's length. */
size_t Request()
{
    if (OruSystem_GetGraphicsUpdate(g_system, g_message) != 1)
        return 0;
    return OruNngMessage_GetLength(g_message);
}

void Fill(int x, int y, int width, int height, unsigned long pixel)
{
    GC gc = XCreateGC(g_display, DefaultRootWindow(g_display), 0, nullptr);
    XSetForeground(g_display, gc, pixel);
    XFillRectangle(g_display, DefaultRootWindow(g_display), gc, x, y, width, height);
    XFreeGC(g_display, gc);
    XSync(g_display, False);
}

/* A smooth, photo-like picture with some grain, different for each phase. */
XImage* Photo(int phase)
{
    const int screen = DefaultScreen(g_display);
    char* data = static_cast<char*>(malloc(static_cast<size_t>(kWidth) * kHeight * 4));
    uint32_t seed = 12345u + static_cast<uint32_t>(phase);
    for (int y = 0; y < kHeight; y++)
    {
        for (int x = 0; x < kWidth; x++)
        {
            seed = seed * 1664525u + 1013904223u;
            const int grain = static_cast<int>(seed >> 29) - 4;
            const double t = phase * 0.7;
            const int r = static_cast<int>(128 + 100 * std::sin(x * 0.004 + t) + grain);
            const int g = static_cast<int>(128 + 100 * std::sin(y * 0.006 - t) + grain);
            const int b = static_cast<int>(128 + 90 * std::sin((x + y) * 0.003 + 2 * t) + grain);
            const uint8_t pixel[4] = {static_cast<uint8_t>(std::clamp(b, 0, 255)),
                                      static_cast<uint8_t>(std::clamp(g, 0, 255)),
                                      static_cast<uint8_t>(std::clamp(r, 0, 255)), 0};
            memcpy(data + (static_cast<size_t>(y) * kWidth + x) * 4, pixel, 4);
        }
    }
    return XCreateImage(g_display, DefaultVisual(g_display, screen), 24, ZPixmap, 0, data, kWidth,
                        kHeight, 32, 0);
}

void BM_Idle(benchmark::State& state)
{
    size_t bytes = 0;
    for (auto _ : state)
        bytes += Request();
    state.counters["reply_bytes"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

void BM_Change64x16(benchmark::State& state)
{
    size_t bytes = 0, frames = 0;
    unsigned long colour = 0x102030;
    for (auto _ : state)
    {
        state.PauseTiming();
        colour ^= 0xFFFFFF;
        Fill(400, 300, 64, 16, colour);
        usleep(kDamageWaitUs);
        state.ResumeTiming();
        const size_t length = Request();
        bytes += length;
        frames += length > 8;
    }
    state.counters["reply_bytes"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
    state.counters["frames"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}

void BM_FullMotion(benchmark::State& state)
{
    std::vector<XImage*> photos;
    for (int i = 0; i < 4; i++)
        photos.push_back(Photo(i));
    GC gc = XCreateGC(g_display, DefaultRootWindow(g_display), 0, nullptr);
    size_t bytes = 0, frames = 0, index = 0;
    for (auto _ : state)
    {
        state.PauseTiming();
        XPutImage(g_display, DefaultRootWindow(g_display), gc, photos[index++ % photos.size()], 0,
                  0, 0, 0, kWidth, kHeight);
        XSync(g_display, False);
        usleep(kDamageWaitUs);
        state.ResumeTiming();
        const size_t length = Request();
        bytes += length;
        frames += length > 8;
    }
    XFreeGC(g_display, gc);
    for (XImage* photo : photos)
        XDestroyImage(photo);
    state.counters["reply_bytes"] =
        benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
    state.counters["frames"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_Idle)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Change64x16)->Unit(benchmark::kMicrosecond)->Iterations(300);
BENCHMARK(BM_FullMotion)->Unit(benchmark::kMillisecond)->Iterations(60);

double CpuSeconds()
{
    struct rusage usage = {};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

/* 10 s of ticks every 33 ms with nothing changing, with a request on each
 * tick or (baseline) without: the CPU time the process used, which counts
 * the ticks' own sleeps and wake-ups too. */
void IdleTicks(bool request)
{
    (void)Request(); /* whatever the benchmarks left */
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = CpuSeconds();
    size_t frameBytes = 0, requests = 0;
    double inRequests = 0;
    auto next = start;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(10))
    {
        if (request)
        {
            const auto before = std::chrono::steady_clock::now();
            const size_t length = Request();
            inRequests +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
            frameBytes += length > 8 ? length - 8 : 0;
            requests++;
        }
        next += std::chrono::milliseconds(33);
        std::this_thread::sleep_until(next);
    }
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu = CpuSeconds() - cpuStart;
    if (!request)
    {
        printf("\nbaseline ticks without requests: CPU %.3f s = %.2f %% of a core\n", cpu,
               100.0 * cpu / wall);
        return;
    }
    printf("idle ticks: %zu requests in %.1f s (%.1f us each), frame bytes %zu (goal 0), CPU "
           "%.3f s = %.2f %% of a core (goal under 1 %%)\n",
           requests, wall, 1e6 * inRequests / static_cast<double>(requests), frameBytes, cpu,
           100.0 * cpu / wall);
}

} // namespace

int main(int argc, char** argv)
{
    g_display = XOpenDisplay(nullptr);
    g_system = OruSystemEx_New(nullptr);
    g_message = OruNngMessage_New();
    if (!g_display || !g_system || !g_message)
    {
        fprintf(stderr, "sharer_x11_bench: no X display (run bench/sharer_x11_bench.sh)\n");
        return 1;
    }
    (void)OruSystem_Init(g_system);
    (void)OruSystem_SetSurfaceDimensions(g_system, kHeight, kWidth);
    const size_t first = Request();
    printf("first update (whole screen, flat): %zu bytes\n", first);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    IdleTicks(false);
    IdleTicks(true);

    OruNngMessage_Free(g_message);
    OruSystem_Free(g_system);
    XCloseDisplay(g_display);
    return 0;
}
