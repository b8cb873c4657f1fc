/*
 * Fuzz target: cursor images. The input is a MOUSE body; a cursor that
 * reads is turned into the viewer's 32-bit image (from each bit depth its
 * blocks may be), scaled and squared, and converted back.
 */
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "core/mouse.h"
#include "core/proto_graphics.h"
#include "fuzz/fuzz_support.h"
#include "utils/stream.h"

namespace
{

void ImageBack(const uint8_t* image, uint32_t length, uint32_t width, uint32_t height)
{
    uint8_t* color = nullptr;
    uint8_t* mask = nullptr;
    uint32_t colorLength = 0;
    uint32_t maskLength = 0;
    if (OruMouse_MakeCursorFromAlpha(image, length, width, height, TRUE, &color, &colorLength,
                                     &mask, &maskLength) == 1)
    {
        free(color);
        free(mask);
    }
}

void Convert(ORU_MOUSE_CURSOR_DEF* cursor, uint8_t selector)
{
    for (uint32_t bits : {1u, 24u, 32u})
    {
        uint8_t* image = nullptr;
        if (OruMouse_MakeAlphaFromCursor(&image, cursor->width, cursor->height,
                                         (selector & 1) ? TRUE : FALSE, cursor->colorData,
                                         cursor->colorLength, cursor->andMask,
                                         cursor->andMaskLength, bits) == 1)
        {
            ImageBack(image, 4u * cursor->width * cursor->height, cursor->width, cursor->height);
            free(image);
        }
    }
    if (cursor->image)
    {
        ImageBack(cursor->image, cursor->imageLength, cursor->width, cursor->height);
        (void)OruMouse_MakeScaledCursor(cursor, 1 + (selector >> 1) % 96, 1 + selector % 64);
        (void)OruMouse_MakeSquareCursor(cursor);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    if (size < 1)
        return 0;
    OruStream stream{};
    if (!OruStream_Init(&stream, const_cast<uint8_t*>(data + 1), size - 1, FALSE))
        return 0;
    _ORU_MOUSE_MSG msg{};
    if (OruProto_ReadMouseMsg(&stream, &msg) == 1)
    {
        Convert(&msg.cursor, data[0]);
        OruProto_FreeMouseCursorDef(&msg.cursor);
    }
    OruStream_Uninit(&stream);
    return 0;
}
