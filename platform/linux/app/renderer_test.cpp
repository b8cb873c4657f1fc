/*
 * The raster renderer paints the surface buffer scaled to its size, and a
 * change of part of the surface repaints only the part that shows it.
 */
#include <gtest/gtest.h>

#include <QEvent>
#include <QImage>
#include <QPaintEvent>
#include <QPixmap>
#include <QScreen>

#include "platform/linux/app/renderer.h"
#include "platform/linux/app/renderer_test_support.h"
#include "platform/linux/app/session_view_model.h"
#include "platform/linux/lib/shared/shell_test_env.h"

namespace
{

using namespace quor::app;
using quor::app::renderer_test::FillPattern;
using quor::app::renderer_test::kPattern;

/* A 4 x 2 pattern shown four times its size. */
class SessionRendererTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(surface_.Create(OruSessionView_Geometry(4, 2)));
        FillPattern(surface_);
        view_.SetSurface(&surface_);
        view_.resize(16, 8);
    }

    /* The shot shows the pattern, cell (1, 0) in colour changed if set. */
    static void ExpectPattern(const QImage& shot, QRgb changed = 0)
    {
        ASSERT_EQ(shot.size(), QSize(16, 8));
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 16; x++)
            {
                const QRgb want =
                    changed && x / 4 == 1 && y / 4 == 0 ? changed : kPattern[y / 4][x / 4];
                EXPECT_EQ(shot.pixel(x, y) | 0xFF000000u, want) << x << "," << y;
            }
    }

    OruSessionSurface surface_;
    OruSessionRendererRasterView view_;
};

TEST_F(SessionRendererTest, GrabShowsThePatternScaled)
{
    ExpectPattern(view_.grab().toImage().convertToFormat(QImage::Format_RGB32));
}

/* Records the region of every paint event of the object it watches. */
class PaintRecorder : public QObject
{
public:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            regions.push_back(static_cast<QPaintEvent*>(event)->region());
        return false;
    }
    std::vector<QRegion> regions;
};

TEST_F(SessionRendererTest, AChangeRepaintsOnlyWhereItShows)
{
    PaintRecorder recorder;
    view_.installEventFilter(&recorder);
    view_.show();
    PumpEventsUntil([&] { return !recorder.regions.empty(); }, 5000);
    ASSERT_FALSE(recorder.regions.empty());
    EXPECT_EQ(recorder.regions.front(), QRegion(0, 0, 16, 8));

    /* The second pixel of the top row changes; only it is announced. */
    constexpr QRgb kNew = 0xFF204060;
    {
        auto lock = surface_.Lock();
        uint8_t* p = surface_.Buffer() + 4;
        p[0] = qBlue(kNew);
        p[1] = qGreen(kNew);
        p[2] = qRed(kNew);
    }
    recorder.regions.clear();
    view_.SurfaceChanged(QRegion(1, 0, 1, 1));
    PumpEventsUntil([&] { return !recorder.regions.empty(); }, 5000);
    ASSERT_EQ(recorder.regions.size(), 1u);
    /* Its 4 x 4 cell and the pixel around it, no more. */
    EXPECT_EQ(recorder.regions.front(), QRegion(3, 0, 6, 5));

    /* What the window shows now, read from its backing store. */
    ExpectPattern(
        view_.screen()->grabWindow(view_.winId()).toImage().convertToFormat(QImage::Format_RGB32),
        kNew);
}

} // namespace
