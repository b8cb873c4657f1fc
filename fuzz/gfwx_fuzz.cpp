/*
 * Fuzz target of the GFWX decoder: the input is a whole codec-id-3 payload
 * (frame header and coefficient stream). The rectangle is the one the
 * header announces, kept small so that each run is quick; the decoder must
 * refuse or decode without reading or writing outside its buffers, and a
 * refused frame must leave the surface as it was.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/gfwx.h"
#include "fuzz/fuzz_support.h"

namespace
{

/* Larger rectangles are clipped to this many pixels a side. */
constexpr uint32_t kMaxEdge = 256;

uint32_t ReadU32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    if (size < ORU_GFWX_HEADER_SIZE || size > UINT32_MAX)
        return 0;
    /* The header's own size when it is small enough, else a size it does
     * not carry, so that the refusal is exercised too. */
    uint32_t width = ReadU32(data + 16);
    uint32_t height = ReadU32(data + 20);
    if (width < 1 || width > kMaxEdge)
        width = 1 + width % kMaxEdge;
    if (height < 1 || height > kMaxEdge)
        height = 1 + height % kMaxEdge;

    std::vector<uint8_t> surface(static_cast<size_t>(width) * height * 4, 0x5A);
    std::vector<int16_t> work(3 * static_cast<size_t>(width) * height);
    ORU_GFWX_PARAMS params{};
    const int result = OruGfwx_Decode(surface.data(), 4 * width, 0, 0, width, height, data,
                                      static_cast<uint32_t>(size), &params, work.data(), nullptr);
    if (result == -1)
    {
        for (uint8_t b : surface)
            if (b != 0x5A)
                abort();
    }
    else if (result != static_cast<int>(3 * width * height))
        abort();
    return 0;
}
