/*
 * The privacy window offscreen against an Xvfb of its own: the sections
 * follow the server's extensions, the Wayland text shows only in a Wayland
 * session, the timer runs only while the window shows, and an unknown link
 * is not handled.
 */
#include "platform/linux/app/privacy_window.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTimer>

#include "platform/linux/lib/shared/shell_test_env.h"
#include "tests/support/scoped_env.h"
#include "tests/xvfb_test_support.h"

namespace
{

using quor::app::OruPrivacyWindowController;

TEST(PrivacyWindow, SectionsLinksAndTimer)
{
    if (!quor::x11_test::XvfbInstalled())
        GTEST_SKIP() << "Xvfb is not installed";
    quor::test::ScopedEnv env;
    ASSERT_TRUE(env.Set("XDG_SESSION_TYPE", "x11"));
    ASSERT_TRUE(env.Set("WAYLAND_DISPLAY", nullptr));
    quor::x11_test::Xvfb xvfb(64, 64, {"-extension", "XTEST"});
    ASSERT_FALSE(xvfb.Name().empty());

    OruPrivacyWindowController window;
    EXPECT_TRUE(window.granted(0));
    EXPECT_FALSE(window.granted(1));
    EXPECT_TRUE(window.granted(2));
    EXPECT_TRUE(window.waylandLabel()->isHidden());
    EXPECT_TRUE(window.descriptionLabel(1)->text().contains(QStringLiteral("href=\"create\"")));
    EXPECT_FALSE(window.descriptionLabel(1)->openExternalLinks());
    EXPECT_TRUE(window.openUrl(QStringLiteral("create")));
    EXPECT_FALSE(window.openUrl(QStringLiteral("https://e.example/")));

    EXPECT_FALSE(window.timer()->isActive());
    window.show();
    EXPECT_TRUE(window.timer()->isActive());
    window.hide();
    EXPECT_FALSE(window.timer()->isActive());

    ASSERT_TRUE(env.Set("XDG_SESSION_TYPE", "wayland"));
    window.updateInterface();
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(window.granted(i)) << i;
    EXPECT_FALSE(window.waylandLabel()->isHidden());
    EXPECT_TRUE(window.waylandLabel()->text().contains(QStringLiteral("X11")));
}

} // namespace
