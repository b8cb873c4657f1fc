/*
 * Fuzz target: JPEG payloads of UPDATE messages, decoded by the viewer's
 * codec into its surface. The first two bytes give the rectangle (width
 * and height, in steps of 2 pixels up to 128) inside a 128 x 128 frame,
 * the third bit 0 the YCoCg-R flag of the codec definition; the rest is
 * the payload.
 */
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/codec.h"
#include "core/codec_def.h"
#include "fuzz/fuzz_support.h"

namespace
{

constexpr uint32_t kFrameSide = 128;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    if (size < 3)
        return 0;
    const uint32_t width = 2 * (1 + data[0] % (kFrameSide / 2));
    const uint32_t height = 2 * (1 + data[1] % (kFrameSide / 2));
    OruCodec* codec = OruCodec_New(0);
    if (!codec)
        return 0;
    OruCodec_SetSize(codec, kFrameSide, kFrameSide);
    const ORU_CODEC_DEF definition{0, ORU_CODEC_JPEG, (data[2] & 1) ? 1u : 0u};
    if (OruCodec_SetCodecDef(codec, &definition) == 1 && OruCodec_Init(codec, ORU_CODEC_JPEG) == 1)
    {
        std::vector<BYTE> surface(4 * kFrameSide * kFrameSide);
        const uint32_t x = kFrameSide - width;
        const uint32_t y = kFrameSide - height;
        (void)OruCodec_Decode(codec, surface.data(), 4 * kFrameSide, x & ~1u, y & ~1u, width,
                              height, data + 3, static_cast<uint32_t>(size - 3), ORU_CODEC_JPEG);
    }
    OruCodec_Free(codec);
    return 0;
}
