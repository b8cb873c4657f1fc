/*
 * A known pattern for the renderers' tests: a 4 x 2 grid of colours written
 * into a session surface as B, G, R, A pixels, one colour per pixel.
 */
#pragma once

#include <QColor>

#include "platform/linux/app/session_view_model.h"

namespace quor::app::renderer_test
{

inline constexpr QRgb kPattern[2][4] = {{0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF},
                                        {0xFF000000, 0xFF808080, 0xFFFFFF00, 0xFF00FFFF}};

/* Writes the pattern into the surface's top-left 4 x 2 pixels. */
inline void FillPattern(OruSessionSurface& surface)
{
    auto lock = surface.Lock();
    const OruSurfaceGeometry g = surface.Geometry();
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++)
        {
            uint8_t* p = surface.Buffer() + y * g.step + x * 4;
            p[0] = qBlue(kPattern[y][x]);
            p[1] = qGreen(kPattern[y][x]);
            p[2] = qRed(kPattern[y][x]);
            p[3] = 0xFF;
        }
}

} // namespace quor::app::renderer_test
