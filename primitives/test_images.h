/*
 * Test helpers of the primitives' tests: images whose storage ends exactly
 * at the last byte of the rectangle under test (so that the sanitizer sees
 * any read or write past it), in several layouts, and the list of variants
 * of each table slot. Test code only; single-threaded.
 */
#pragma once

#include "primitives/primitives_internal.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace quor::lumo_test
{

/* Where a rectangle sits in its image. */
struct Layout
{
    const char* name;
    uint32_t padBytes; /* bytes after each row of the image (rounded up to
                          even for 16-bit planes) */
    uint32_t offsetX;  /* the rectangle starts this many elements right... */
    uint32_t offsetY;  /* ...and this many rows down; it ends at the image's
                          bottom-right corner */
    bool bottomUp;     /* negative step: the pointer is at the bottom row */
};

inline const std::vector<Layout>& Layouts()
{
    static const std::vector<Layout> layouts = {
        {"tight", 0, 0, 0, false},
        {"padded", 13, 0, 0, false},
        {"edge", 7, 3, 2, false},
        {"bottom-up", 5, 0, 0, true},
    };
    return layouts;
}

/* Rectangle sizes: 1 x 1, odd and even, below, at and above the vector
 * widths (16 and 32 pixels), and a few larger ones. */
struct Size
{
    uint32_t width;
    uint32_t height;
};

inline const std::vector<Size>& Sizes()
{
    static const std::vector<Size> sizes = {
        {1, 1},  {2, 2},  {3, 3},  {5, 4},  {4, 5},  {15, 2},  {16, 16},  {17, 3},
        {31, 5}, {32, 2}, {33, 7}, {64, 4}, {65, 9}, {100, 6}, {130, 34}, {257, 18},
    };
    return sizes;
}

/* A rectangle of width x height elements of elementSize bytes. A copy
 * points into its own storage. */
struct Image
{
    std::vector<uint8_t> storage;
    uint8_t* rect = nullptr;
    int32_t step = 0;

    Image() = default;
    Image(Image&&) = default;
    Image& operator=(Image&&) = default;
    Image(const Image& other) { *this = other; }
    Image& operator=(const Image& other)
    {
        if (this != &other)
        {
            storage = other.storage;
            rect = storage.data() + (other.rect - other.storage.data());
            step = other.step;
        }
        return *this;
    }

    template <typename T> T* As() const { return reinterpret_cast<T*>(rect); }
};

inline Image MakeImage(uint32_t width, uint32_t height, uint32_t elementSize, const Layout& layout)
{
    Image image;
    if (width == 0 || height == 0)
    {
        /* A valid pointer to nothing (a chroma plane of a 1-pixel image). */
        image.storage.assign(elementSize, 0);
        image.rect = image.storage.data();
        image.step = static_cast<int32_t>(elementSize);
        return image;
    }
    /* 16-bit planes need even steps; other images take any step. */
    const uint32_t pad = elementSize == 2 ? (layout.padBytes + 1) & ~1u : layout.padBytes;
    const size_t rowBytes = static_cast<size_t>(width) * elementSize;
    const size_t step = (layout.offsetX * elementSize) + rowBytes + pad;
    const size_t first = layout.offsetY * step + layout.offsetX * elementSize;
    image.storage.assign(first + (height - 1) * step + rowBytes, 0);
    if (layout.bottomUp)
    {
        image.rect = image.storage.data() + first + (height - 1) * step;
        image.step = -static_cast<int32_t>(step);
    }
    else
    {
        image.rect = image.storage.data() + first;
        image.step = static_cast<int32_t>(step);
    }
    return image;
}

inline void FillRandom(Image& image, std::mt19937& rng)
{
    for (uint8_t& b : image.storage)
        b = static_cast<uint8_t>(rng());
}

inline void FillPattern(Image& image, uint8_t value)
{
    memset(image.storage.data(), value, image.storage.size());
}

/* A named variant of a slot. */
template <typename Fn> struct Variant
{
    std::string name;
    Fn fn;
};

template <typename Fn>
inline void AddIf(std::vector<Variant<Fn>>& list, bool condition, const char* name, Fn fn)
{
    if (condition)
        list.push_back({name, fn});
}

/* Every variant of each slot (the AVX2 ones when the processor has AVX2);
 * the plain variant comes first. */
inline std::vector<Variant<LumoCompareFn>> Compare32Variants()
{
    std::vector<Variant<LumoCompareFn>> v = {{"generic", Lumo_Compare32_generic},
                                             {"simd", Lumo_Compare32_simd}};
    AddIf<LumoCompareFn>(v, lumo::cpu_has_avx2(), "avx2", Lumo_Compare32_avx2);
    return v;
}

inline std::vector<Variant<LumoCompareFn>> Compare8Variants()
{
    std::vector<Variant<LumoCompareFn>> v = {{"generic", Lumo_Compare8_generic},
                                             {"simd", Lumo_Compare8_simd}};
    AddIf<LumoCompareFn>(v, lumo::cpu_has_avx2(), "avx2", Lumo_Compare8_avx2);
    return v;
}

inline std::vector<Variant<LumoCopyFn>> CopyVariants()
{
    return {{"generic", Lumo_Copy_generic}, {"simd", Lumo_Copy_simd}, {"halide", Lumo_Copy_halide}};
}

inline std::vector<Variant<LumoMoveFn>> MoveVariants()
{
    return {{"generic", Lumo_Move_generic}, {"simd", Lumo_Move_simd}};
}

inline std::vector<Variant<LumoPlanar16ToRgbFn>> YCoCgRToRgbVariants()
{
    std::vector<Variant<LumoPlanar16ToRgbFn>> v = {{"generic", Lumo_YCoCgRToRGB_16s_P3AC4R_generic},
                                                   {"simd", Lumo_YCoCgRToRGB_16s_P3AC4R_simd},
                                                   {"halide", Lumo_YCoCgRToRGB_16s_P3AC4R_halide}};
    AddIf<LumoPlanar16ToRgbFn>(v, lumo::cpu_has_avx2(), "avx2", Lumo_YCoCgRToRGB_16s_P3AC4R_avx2);
    return v;
}

inline std::vector<Variant<LumoRgbToPlanar16Fn>> RgbToYCoCgRVariants()
{
    std::vector<Variant<LumoRgbToPlanar16Fn>> v = {{"generic", Lumo_RGBToYCoCgR_16s_P3AC4R_generic},
                                                   {"simd", Lumo_RGBToYCoCgR_16s_P3AC4R_simd},
                                                   {"halide", Lumo_RGBToYCoCgR_16s_P3AC4R_halide}};
    AddIf<LumoRgbToPlanar16Fn>(v, lumo::cpu_has_avx2(), "avx2", Lumo_RGBToYCoCgR_16s_P3AC4R_avx2);
    return v;
}

inline std::vector<Variant<LumoPlanar8ToRgbFn>> YCoCgR420ToRgbVariants()
{
    std::vector<Variant<LumoPlanar8ToRgbFn>> v = {
        {"generic", Lumo_YCoCgR420ToRGB_8u_P3AC4R_generic},
        {"simd", Lumo_YCoCgR420ToRGB_8u_P3AC4R_simd},
        {"halide", Lumo_YCoCgR420ToRGB_8u_P3AC4R_halide}};
    AddIf<LumoPlanar8ToRgbFn>(v, lumo::cpu_has_avx2(), "avx2", Lumo_YCoCgR420ToRGB_8u_P3AC4R_avx2);
    return v;
}

inline std::vector<Variant<LumoRgbToPlanar8Fn>> RgbToYCoCgR420Variants()
{
    std::vector<Variant<LumoRgbToPlanar8Fn>> v = {
        {"generic", Lumo_RGBToYCoCgR420_8u_P3AC4R_generic},
        {"simd", Lumo_RGBToYCoCgR420_8u_P3AC4R_simd},
        {"halide", Lumo_RGBToYCoCgR420_8u_P3AC4R_halide}};
    AddIf<LumoRgbToPlanar8Fn>(v, lumo::cpu_has_avx2(), "avx2", Lumo_RGBToYCoCgR420_8u_P3AC4R_avx2);
    return v;
}

inline std::vector<Variant<LumoPlanar8ToRgbFn>> YCbCr420ToRgbVariants()
{
    std::vector<Variant<LumoPlanar8ToRgbFn>> v = {{"generic", Lumo_YCbCr420ToRGB_8u_P3AC4R_generic},
                                                  {"simd", Lumo_YCbCr420ToRGB_8u_P3AC4R_simd},
                                                  {"entry point", Lumo_YCbCr420ToRGB_8u_P3AC4R}};
    AddIf<LumoPlanar8ToRgbFn>(v, lumo::cpu_has_avx2(), "avx2", Lumo_YCbCr420ToRGB_8u_P3AC4R_avx2);
    return v;
}

inline std::vector<Variant<LumoRgbToPlanar8Fn>> RgbToYCbCr420Variants()
{
    std::vector<Variant<LumoRgbToPlanar8Fn>> v = {{"generic", Lumo_RGBToYCbCr420_8u_P3AC4R_generic},
                                                  {"simd", Lumo_RGBToYCbCr420_8u_P3AC4R_simd},
                                                  {"entry point", Lumo_RGBToYCbCr420_8u_P3AC4R}};
    AddIf<LumoRgbToPlanar8Fn>(v, lumo::cpu_has_avx2(), "avx2", Lumo_RGBToYCbCr420_8u_P3AC4R_avx2);
    return v;
}

} // namespace quor::lumo_test
