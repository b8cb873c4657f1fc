/*
 * The session window on the offscreen platform: a surface larger than the
 * screen opens fitted, zoom works on the manual scale, the items of parts
 * not offered yet stay disabled.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QGuiApplication>
#include <QScreen>

#include "platform/linux/app/session_window.h"

namespace
{

using namespace quor::app;

TEST(SessionWindowTest, FitsThenZoomsAndKeepsUnbuiltItemsDisabled)
{
    OruSessionEntry entry;
    OruSessionWindowController window(nullptr, &entry);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const uint32_t w = static_cast<uint32_t>(screen.width()) * 2;
    const uint32_t h = static_cast<uint32_t>(screen.height()) * 2;
    ASSERT_TRUE(window.SessionView()->SetSurfaceSize(w, h));
    window.ShowWindow();
    EXPECT_TRUE(window.AutoSize());
    /* The window fills the visible frame (the platform may add its frame). */
    EXPECT_EQ(window.size(), screen.size());
    EXPECT_LE(window.SessionView()->width(), screen.width());
    window.UpdateMenus();
    EXPECT_FALSE(window.Action(OruSessionMenuItem::ZoomIn)->isEnabled());
    EXPECT_TRUE(window.Action(OruSessionMenuItem::ZoomAuto)->isChecked());

    window.ZoomAuto();
    EXPECT_FALSE(window.AutoSize());
    EXPECT_TRUE(window.Action(OruSessionMenuItem::ZoomIn)->isEnabled());
    for (int i = 0; i < 3; i++)
        window.ZoomIn();
    EXPECT_NEAR(window.Scale(), 1.3f, 1e-5);
    EXPECT_EQ(window.SessionView()->width(),
              static_cast<int>(static_cast<float>(w) * window.Scale()));
    window.Zoom100();
    EXPECT_TRUE(window.Action(OruSessionMenuItem::Zoom100)->isChecked());
    EXPECT_EQ(window.SessionView()->size(), QSize(static_cast<int>(w), static_cast<int>(h)));

    for (OruSessionMenuItem item : {OruSessionMenuItem::ChannelWindow, OruSessionMenuItem::Bookmark,
                                    OruSessionMenuItem::Exec, OruSessionMenuItem::ViewCertificate})
        EXPECT_FALSE(window.Action(item)->isEnabled()) << static_cast<int>(item);
    EXPECT_TRUE(window.windowTitle().startsWith(QStringLiteral("Quor Oru - ")));
    window.hide();
}

} // namespace
