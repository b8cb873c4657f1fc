/*
 * The session window on the offscreen platform: a surface larger than the
 * screen opens fitted, a smaller one at its natural size, zoom works on the
 * manual scale, a resize near the natural size snaps to it, the menus carry
 * their language texts, the items of windows not offered yet stay
 * disabled.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QLabel>
#include <QStatusBar>
#include <QGuiApplication>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>

#include "session/sharee.h"
#include "core/settings.h"
#include "core/settings_accessors.h"
#include "platform/linux/app/session_window.h"
#include "platform/linux/lib/shared/shell_test_env.h"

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

    for (OruSessionMenuItem item : {OruSessionMenuItem::Exec, OruSessionMenuItem::ViewCertificate})
        EXPECT_FALSE(window.Action(item)->isEnabled()) << static_cast<int>(item);
    EXPECT_TRUE(window.Action(OruSessionMenuItem::Bookmark)->isEnabled());
    EXPECT_TRUE(window.windowTitle().startsWith(QStringLiteral("Quor Oru - ")));
    window.hide();
}

TEST(SessionWindowTest, SmallSurfaceOpensAtNaturalSizeAndSnaps)
{
    OruSessionEntry entry;
    OruSessionWindowController window(nullptr, &entry);
    ASSERT_TRUE(window.SessionView()->SetSurfaceSize(320, 200));
    window.ShowWindow();
    EXPECT_FALSE(window.AutoSize());
    const QSize natural = window.size();
    /* The viewport holds the surface without scroll bars. */
    auto* area = window.findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->maximumViewportSize(), QSize(320, 200));
    EXPECT_EQ(window.SnappedSize(natural), natural);

    struct Case
    {
        int dw, dh; /* the proposed size, from the natural one */
        int ew, eh; /* where it ends, from the natural one */
    };
    const Case cases[] = {{19, -19, 0, 0}, {-5, 40, 0, 40}, {20, 0, 20, 0}, {-60, -25, -60, -25}};
    for (const Case& c : cases)
    {
        const QSize expected = natural + QSize(c.ew, c.eh);
        window.resize(natural + QSize(c.dw, c.dh));
        PumpEventsUntil([&] { return window.size() == expected; }, 10000);
        EXPECT_EQ(window.size(), expected) << c.dw << " " << c.dh;
    }
    /* With the surface fitted to the window nothing snaps. */
    window.ZoomAuto();
    window.resize(natural + QSize(10, 10));
    PumpEventsUntil([&] { return window.size() == natural + QSize(10, 10); }, 10000);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.size(), natural + QSize(10, 10));
    window.hide();
}

TEST(SessionWindowTest, MenusCarryLanguageTexts)
{
    OruSessionEntry entry;
    OruSessionWindowController window(nullptr, &entry);
    QStringList titles;
    for (QAction* menu : window.menuBar()->actions())
        titles << menu->text();
    EXPECT_EQ(titles, (QStringList{"Session", "Actions", "View", "Displays", "Remote Execution"}));
    const struct
    {
        OruSessionMenuItem item;
        const char* text;
    } items[] = {{OruSessionMenuItem::ToggleRecording, "Start Recording"},
                 {OruSessionMenuItem::ViewCertificate, "View Certificate..."},
                 {OruSessionMenuItem::ZoomIn, "Zoom In"},
                 {OruSessionMenuItem::KeyFullScreen, "Remote Computer in Full Screen Only"},
                 {OruSessionMenuItem::Bookmark, "Show Bookmarks"}};
    for (const auto& i : items)
        EXPECT_EQ(window.Action(i.item)->text(), QString::fromUtf8(i.text));
    /* No session: no surfaces, every display item hidden; no certificate. */
    window.UpdateDisplaysMenu();
    for (QAction* item : window.DisplaysMenu()->actions())
        EXPECT_FALSE(item->isVisible());
    EXPECT_EQ(window.DisplaysMenu()->actions().size(), 16);
    window.ViewCertificate();
    EXPECT_EQ(window.CertificateWindow(), nullptr);
    EXPECT_LT(window.SelectDisplay(1), 0);
}

// Recording tells the user where it goes: while it runs the status bar names the folder (the
// RecordingPath setting, else the temporary folder), and when it stops where the file went.
TEST(SessionWindowTest, RecordingNamesItsFolder)
{
    const struct
    {
        const char* configured; /* NULL: none */
        std::string folder;
    } cases[] = {
        {nullptr, QDir::tempPath().toStdString()},
        {"/srv/recordings", "/srv/recordings"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.folder);
        OruSettings* settings = OruSettings_New(0, nullptr);
        ASSERT_NE(settings, nullptr);
        if (c.configured)
        {
            ASSERT_GE(OruSettings_SetRecordingPath(settings, c.configured), 0);
        }
        OruSessionEntry entry;
        entry.sharee = OruSharee_New(settings); /* takes the settings */
        ASSERT_NE(entry.sharee, nullptr);
        {
            OruSessionWindowController window(nullptr, &entry);
            auto shown = [&]
            {
                QStringList texts;
                for (QLabel* label : window.statusBar()->findChildren<QLabel*>())
                    if (label->isVisibleTo(&window) && !label->text().isEmpty())
                        texts << label->text();
                return texts;
            };
            window.ShowWindow();
            EXPECT_FALSE(shown().join("|").contains("Recording"));
            window.ToggleRecording();
            EXPECT_TRUE(shown().contains(QString::fromStdString("Recording to " + c.folder)))
                << shown().join("|").toStdString();
            window.ToggleRecording();
            EXPECT_FALSE(shown().join("|").contains("Recording to"));
            EXPECT_EQ(window.statusBar()->currentMessage().toStdString(),
                      "Recordings are saved in " + c.folder);
            window.hide();
        }
        OruSharee_Free(entry.sharee); /* with its settings */
    }
}

} // namespace
