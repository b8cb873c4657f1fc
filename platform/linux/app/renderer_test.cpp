/*
 * The raster renderer paints the surface buffer scaled to its size.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPixmap>

#include "platform/linux/app/renderer.h"
#include "platform/linux/app/renderer_test_support.h"
#include "platform/linux/app/session_view_model.h"

namespace
{

using namespace quor::app;
using quor::app::renderer_test::FillPattern;
using quor::app::renderer_test::kPattern;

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
            EXPECT_EQ(shot.pixel(x, y) | 0xFF000000u, kPattern[y / 4][x / 4]) << x << "," << y;
}

} // namespace
