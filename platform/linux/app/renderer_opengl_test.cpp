/*
 * The OpenGL renderer on a real X display: an Xvfb of the test's own (Mesa's
 * software OpenGL) and Qt's xcb platform, since the offscreen platform has no
 * OpenGL widgets. Frames are read back with grabFramebuffer. Skipped when
 * Xvfb is not installed or no OpenGL context can be made.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QOpenGLContext>
#include <QWidget>

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/linux/app/renderer_opengl.h"
#include "platform/linux/app/renderer_test_support.h"
#include "platform/linux/app/session_view_model.h"
#include "tests/xvfb_test_support.h"

namespace
{

using namespace quor::app;
using quor::app::renderer_test::FillPattern;
using quor::app::renderer_test::kPattern;

class XcbEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (!quor::x11_test::XvfbInstalled())
            return;
        xvfb_ = std::make_unique<quor::x11_test::Xvfb>(320, 240);
        if (xvfb_->Name().empty())
            return;
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        /* No session bus: the test needs none, and an X11-launched one
         * leaves memory of the bus library behind. */
        setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
        /* Mesa's software driver kept loaded to the end: unloaded at exit,
         * the memory its globals still hold looks leaked to LeakSanitizer. */
        dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_NODELETE);
        static int argc = 1;
        static char name[] = "renderer-opengl-test";
        static char* argv[] = {name, nullptr};
        app_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override
    {
        app_.reset();
        xvfb_.reset();
    }

    std::unique_ptr<quor::x11_test::Xvfb> xvfb_;
    std::unique_ptr<QApplication> app_;
};

XcbEnvironment* const g_environment =
    static_cast<XcbEnvironment*>(::testing::AddGlobalTestEnvironment(new XcbEnvironment));

class SessionRendererOpenGLTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!g_environment->app_)
            GTEST_SKIP() << "no Xvfb";
        QOpenGLContext probe;
        if (!probe.create())
            GTEST_SKIP() << "no OpenGL context on this display";
    }

    /* Each of the 4 x 2 cells is 16 x 16 pixels at 64 x 32; linear filtering
     * blends in a little of the neighbours even at the cell centres, so they
     * are compared with a tolerance of about a tenth per channel. */
    static void ExpectPattern(const QImage& shot)
    {
        ASSERT_EQ(shot.size(), QSize(64, 32));
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 4; x++)
            {
                const QRgb got = shot.pixel(x * 16 + 8, y * 16 + 8);
                const QRgb want = kPattern[y][x];
                EXPECT_NEAR(qRed(got), qRed(want), 24) << x << "," << y;
                EXPECT_NEAR(qGreen(got), qGreen(want), 24) << x << "," << y;
                EXPECT_NEAR(qBlue(got), qBlue(want), 24) << x << "," << y;
            }
    }
    static QImage Grab(OruSessionRendererOpenGLView& view)
    {
        return view.grabFramebuffer().convertToFormat(QImage::Format_RGB32);
    }
    /* A renderer of the pattern at 64 x 32 in window, shown. */
    static OruSessionRendererOpenGLView* ShowPattern(OruSessionSurface& surface, QWidget& window)
    {
        if (!surface.Create(OruSessionView_Geometry(4, 2)))
            return nullptr;
        FillPattern(surface);
        auto* view = new OruSessionRendererOpenGLView(&window);
        view->SetSurface(&surface);
        view->resize(64, 32);
        window.show();
        return view;
    }
};

TEST_F(SessionRendererOpenGLTest, ShowsThePatternScaled)
{
    OruSessionSurface surface;
    QWidget window;
    OruSessionRendererOpenGLView* view = ShowPattern(surface, window);
    ASSERT_TRUE(view);
    ExpectPattern(Grab(*view));
}

/* A new surface size gives the texture new storage: black until the buffer
 * is written, then the new content (not the old storage's). */
TEST_F(SessionRendererOpenGLTest, FollowsASurfaceSizeChange)
{
    OruSessionSurface surface;
    ASSERT_TRUE(surface.Create(OruSessionView_Geometry(2, 2)));
    {
        auto lock = surface.Lock();
        memset(surface.Buffer(), 0xFF, surface.Geometry().size);
    }
    QWidget window;
    auto* view = new OruSessionRendererOpenGLView(&window);
    view->SetSurface(&surface);
    view->resize(64, 32);
    window.show();
    EXPECT_EQ(Grab(*view).pixel(32, 16) | 0xFF000000u, 0xFFFFFFFFu);

    ASSERT_TRUE(surface.Create(OruSessionView_Geometry(4, 2)));
    const QImage zeroed = Grab(*view);
    for (const QPoint p : {QPoint(0, 0), QPoint(32, 16), QPoint(63, 31)})
        EXPECT_EQ(zeroed.pixel(p) | 0xFF000000u, 0xFF000000u) << p.x() << "," << p.y();
    FillPattern(surface);
    view->SurfaceChanged(QRegion(0, 0, 4, 2));
    ExpectPattern(Grab(*view));
}

/* A frame uploads only what was announced as changed: a pixel written but
 * not announced keeps its old colour until it is. */
TEST_F(SessionRendererOpenGLTest, UploadsOnlyTheChangedParts)
{
    OruSessionSurface surface;
    QWidget window;
    OruSessionRendererOpenGLView* view = ShowPattern(surface, window);
    ASSERT_TRUE(view);
    ExpectPattern(Grab(*view));

    /* Cells (1, 0) and (2, 1) turn dark grey; only the first is told. */
    {
        auto lock = surface.Lock();
        const uint32_t step = surface.Geometry().step;
        for (const QPoint cell : {QPoint(1, 0), QPoint(2, 1)})
            memset(surface.Buffer() + cell.y() * step + cell.x() * 4, 0x30, 3);
    }
    view->SurfaceChanged(QRegion(1, 0, 1, 1));
    const QImage shot = Grab(*view);
    EXPECT_NEAR(qRed(shot.pixel(1 * 16 + 8, 8)), 0x30, 24);
    EXPECT_NEAR(qGreen(shot.pixel(1 * 16 + 8, 8)), 0x30, 24);
    EXPECT_NEAR(qRed(shot.pixel(2 * 16 + 8, 16 + 8)), qRed(kPattern[1][2]), 24);
    EXPECT_NEAR(qGreen(shot.pixel(2 * 16 + 8, 16 + 8)), qGreen(kPattern[1][2]), 24);

    view->SurfaceChanged(QRegion(2, 1, 1, 1));
    EXPECT_NEAR(qRed(Grab(*view).pixel(2 * 16 + 8, 16 + 8)), 0x30, 24);
}

/* Moved into another window the widget gets a new context: texture and
 * blitter are made again there. */
TEST_F(SessionRendererOpenGLTest, DrawsAfterMovingToAnotherWindow)
{
    OruSessionSurface surface;
    ASSERT_TRUE(surface.Create(OruSessionView_Geometry(4, 2)));
    FillPattern(surface);
    auto view = std::make_unique<OruSessionRendererOpenGLView>();
    view->SetSurface(&surface);
    view->resize(64, 32);
    view->show();
    ExpectPattern(Grab(*view));
    QWidget window;
    window.resize(80, 40);
    view->setParent(&window);
    view->move(0, 0);
    window.show();
    view->show();
    ExpectPattern(Grab(*view));
    view.reset();
}

} // namespace
