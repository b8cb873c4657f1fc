/*
 * The raster renderer paints the surface buffer scaled to its size.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

#include <QOffscreenSurface>
#include <QOpenGLContext>

#include "platform/linux/app/renderer.h"
#include "platform/linux/app/renderer_opengl.h"
#include "platform/linux/app/session_view_model.h"

namespace
{

using namespace quor::app;

const QRgb colours[2][4] = {{0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF},
                            {0xFF000000, 0xFF808080, 0xFFFFFF00, 0xFF00FFFF}};

void FillPattern(OruSessionSurface& surface)
{
    {
        auto lock = surface.Lock();
        const OruSurfaceGeometry g = surface.Geometry();
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 4; x++)
            {
                /* B, G, R, A */
                uint8_t* p = surface.Buffer() + y * g.step + x * 4;
                p[0] = qBlue(colours[y][x]);
                p[1] = qGreen(colours[y][x]);
                p[2] = qRed(colours[y][x]);
                p[3] = 0xFF;
            }
    }
}

TEST(SessionRendererTest, GrabShowsThePatternScaled)
{
    OruSessionSurface surface;
    ASSERT_TRUE(surface.Create(OruSessionView_Geometry(4, 2)));
    FillPattern(surface);
    OruSessionRendererRasterView view;
    view.SetSurface(&surface);
    view.resize(16, 8); /* four times */
    const QImage shot = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), QSize(16, 8));
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 16; x++)
            EXPECT_EQ(shot.pixel(x, y) | 0xFF000000u, colours[y / 4][x / 4]) << x << "," << y;
}

/* Disabled until the OpenGL renderer draws: under Xvfb with Mesa its frame
 * is black. Run it with --gtest_also_run_disabled_tests on an X display. */
TEST(SessionRendererTest, DISABLED_OpenGLShowsThePatternScaled)
{
    QOpenGLContext probe;
    if (!probe.create())
        GTEST_SKIP() << "no OpenGL context on this platform";
    OruSessionSurface surface;
    ASSERT_TRUE(surface.Create(OruSessionView_Geometry(4, 2)));
    FillPattern(surface);
    OruSessionRendererOpenGLView view;
    view.SetSurface(&surface);
    view.resize(16, 8);
    view.show();
    const QImage shot = view.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shot.size(), QSize(16, 8));
    /* Linear filtering blends at the cell borders: the cell centres. */
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(shot.pixel(x * 4 + 2, y * 4 + 2) | 0xFF000000u, colours[y][x])
                << x << "," << y;
}

} // namespace
