/*
 * Helpers of the codec's tests and benchmark: a desktop-like BGRA frame
 * (flat areas, window bars, text and a photo region), a photo-like frame,
 * image error measures,
 * a settable clock for the recorder, and running an outside program with
 * its output captured. Test and benchmark code only; single-threaded.
 */
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <sys/wait.h>
#include <string>
#include <vector>

#include "codec/codec_clock.h"

namespace quor::codec_test
{

/* A width x height BGRA frame (row step 4 x width) that looks like a desktop:
 * a flat background, a window with a title bar, lines of small high-contrast
 * glyphs, and (unless photo is false) a smooth, slightly noisy photo region.
 * Deterministic. */
inline std::vector<uint8_t> DesktopFrame(uint32_t width, uint32_t height, bool photo = true)
{
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 4);
    std::mt19937 rng(7);
    auto put = [&](uint32_t x, uint32_t y, uint8_t r, uint8_t g, uint8_t b)
    {
        uint8_t* p = &frame[(static_cast<size_t>(y) * width + x) * 4];
        p[0] = b;
        p[1] = g;
        p[2] = r;
        p[3] = 255;
    };
    /* Glyph bits per 6 x 10 cell, drawn from a small fixed font-like table. */
    std::array<uint64_t, 32> glyphs{};
    for (uint64_t& g : glyphs)
        g = (static_cast<uint64_t>(rng()) << 32 | rng()) & 0x0FFFFFFFFFFFFFFFull;

    const uint32_t winX = width / 16, winY = height / 12;
    const uint32_t winW = width * 9 / 16, winH = height * 3 / 4;
    const uint32_t photoX = width * 11 / 16, photoY = height / 6;
    for (uint32_t y = 0; y < height; y++)
    {
        for (uint32_t x = 0; x < width; x++)
        {
            const bool inWindow = x >= winX && x < winX + winW && y >= winY && y < winY + winH;
            const bool inPhoto = photo && x >= photoX && y >= photoY && y < photoY + height / 2;
            if (inPhoto)
            {
                const double fx = x - photoX, fy = y - photoY;
                const double v = std::sin(fx / 37.0) * std::cos(fy / 23.0);
                const int noise = static_cast<int>(rng() % 9) - 4;
                auto clip = [](double c)
                { return static_cast<uint8_t>(std::fmin(255, std::fmax(0, c))); };
                put(x, y, clip(120 + 90 * v + noise), clip(140 + 60 * std::sin(fy / 51.0) + noise),
                    clip(90 + 70 * std::cos(fx / 29.0) + noise));
            }
            else if (inWindow && y < winY + 24)
                put(x, y, 40, 90, 160); /* title bar */
            else if (inWindow)
            {
                const uint32_t cx = (x - winX) / 6, cy = (y - winY - 24) / 12;
                const uint32_t gx = (x - winX) % 6, gy = (y - winY - 24) % 12;
                const bool lineUsed =
                    (cy % 5) != 4 && cx > 1 && cx < winW / 6 - 2 && (cx * 7 + cy * 3) % 11 != 0;
                bool ink = false;
                if (lineUsed && gx < 6 && gy < 10)
                    ink = (glyphs[(cx * 13 + cy * 5) % glyphs.size()] >> (gy * 6 + gx)) & 1;
                if (ink)
                    put(x, y, 20, 20, 20);
                else
                    put(x, y, 255, 255, 255);
            }
            else
                put(x, y, 58, 110, 165); /* desktop background */
        }
    }
    return frame;
}

/* A width x height BGRA frame (row step 4 x width) that looks like a
 * photograph: smooth shading at several scales, a few soft-edged shapes and
 * sensor-like noise in every channel. Deterministic. */
inline std::vector<uint8_t> PhotoFrame(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 4);
    std::mt19937 rng(11);
    auto clip = [](double c) { return static_cast<uint8_t>(std::fmin(255, std::fmax(0, c))); };
    const double cx = width * 0.6, cy = height * 0.45, radius = height * 0.3;
    for (uint32_t y = 0; y < height; y++)
    {
        for (uint32_t x = 0; x < width; x++)
        {
            const double fx = x, fy = y;
            const double sky = 1.0 - fy / height;
            const double hills = std::sin(fx / 97.0) * 20 + std::sin(fx / 13.0 + fy / 29.0) * 6;
            const double d = std::hypot(fx - cx, fy - cy);
            const double ball = 1.0 / (1.0 + std::exp((d - radius) / 3.0));
            double r = 70 + 120 * sky + hills, g = 110 + 90 * sky + hills * 0.7,
                   b = 160 + 80 * sky - hills * 0.3;
            r = r * (1 - ball) + ball * (200 - 0.25 * (fx - cx + fy - cy));
            g = g * (1 - ball) + ball * (90 - 0.2 * (fx - cx));
            b = b * (1 - ball) + ball * (40 + 0.1 * (fy - cy));
            uint8_t* p = &frame[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = clip(b + static_cast<int>(rng() % 11) - 5);
            p[1] = clip(g + static_cast<int>(rng() % 11) - 5);
            p[2] = clip(r + static_cast<int>(rng() % 11) - 5);
            p[3] = 255;
        }
    }
    return frame;
}

/* Peak signal-to-noise ratio in dB over the colour bytes of a width x height
 * rectangle of two BGRA images; 99 when they are equal. */
inline double Psnr(const uint8_t* a, uint32_t stepA, const uint8_t* b, uint32_t stepB,
                   uint32_t width, uint32_t height)
{
    double sum = 0;
    for (uint32_t y = 0; y < height; y++)
    {
        for (uint32_t x = 0; x < width; x++)
        {
            for (int c = 0; c < 3; c++)
            {
                const double d = static_cast<double>(a[y * stepA + 4 * x + c]) -
                                 static_cast<double>(b[y * stepB + 4 * x + c]);
                sum += d * d;
            }
        }
    }
    const double mse = sum / (3.0 * width * height);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

/* The recorder's clock while an instance lives: starts at start ms and moves
 * only when told. One instance at a time. */
class FakeClock
{
public:
    explicit FakeClock(uint64_t start = 100000)
    {
        Now() = start;
        OruCodecClock_SetForTesting(&FakeClock::Read);
    }
    ~FakeClock() { OruCodecClock_SetForTesting(nullptr); }
    FakeClock(const FakeClock&) = delete;
    FakeClock& operator=(const FakeClock&) = delete;

    void Advance(uint64_t ms) { Now() += ms; }
    uint64_t Get() const { return Now(); }

private:
    static uint64_t& Now()
    {
        static uint64_t now = 0;
        return now;
    }
    static uint64_t Read() { return Now(); }
};

/* Runs a shell command line and returns its standard output; *status gets
 * the exit status (-1 when it could not run). Arguments must be quoted by
 * the caller; tests pass only their own paths. */
inline std::string Run(const std::string& command, int* status)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
    {
        *status = -1;
        return output;
    }
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        output.append(buffer, n);
    const int raw = pclose(pipe);
    *status = (raw >= 0 && WIFEXITED(raw)) ? WEXITSTATUS(raw) : -1;
    return output;
}

} // namespace quor::codec_test
