/*
 * The application delegate in this process, on the offscreen platform:
 * the launch failure alert, launch by URL, the quit question and the
 * settings written at tear-down.
 */
#include "platform/linux/app/app_delegate.h"
#include "platform/linux/app/main_menu.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTimer>

#include "core/settings.h"
#include "core/settings_accessors.h"
#include "platform/linux/app/main_window.h"
#include "platform/linux/app/options_window.h"
#include "platform/linux/app/privacy_window.h"
#include "platform/linux/app/singleton.h"
#include "platform/linux/app/status_item.h"
#include "platform/linux/lib/shared/shell_test_env.h"
#include "platform/linux/lib/shared/thread_helper.h"
#include "rtc/network.h"
#include "tests/support/temp_folder.h"

namespace
{

class Delegate : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.Ok());
        setenv("HOME", home_.Path().c_str(), 1);
        setenv("XDG_RUNTIME_DIR", "", 1);
        setenv("WLOG_APPENDER", "CONSOLE", 1);
        unsetenv("QUOR_SYSTEM_DIR");
        OruGui_SetQuitting(false);
    }
    void TearDown() override { OruGui_SetQuitting(false); }

    quor::test::TempFolder home_;
};

/* A data folder below a regular file: the -1001 alert, and no settings file
 * is written at tear-down. */
TEST_F(Delegate, DataFolderBelowFileGivesAlert)
{
    const std::string file = home_.Path() + "/file";
    std::ofstream(file) << "x";
    const std::string data = file + "/Quor";
    setenv("QUOR_DATA_DIR", data.c_str(), 1);

    AnsweredBox seen;
    AnswerNextBox(QString(), &seen);
    AppDelegate delegate;
    char a0[] = "quor-oru";
    char* argv[] = {a0, nullptr};
    delegate.applicationDidFinishLaunching(1, argv);
    EXPECT_EQ(seen.informative, QStringLiteral("An error occured during intialization (-1001)"));
    EXPECT_FALSE(delegate.didFinishLaunching());
    delegate.applicationWillTerminate();
    EXPECT_FALSE(std::filesystem::exists(data));
    std::error_code error;
    EXPECT_EQ(std::filesystem::file_size(file, error), 1u);
}

/* A "quor" URL in any letter case: automated mode, the arguments become
 * {argv0, url} and reach the main window; the window shows. */
TEST_F(Delegate, LaunchByUrl)
{
    const std::string data = home_.Path() + "/data";
    setenv("QUOR_DATA_DIR", data.c_str(), 1);
    /* The sharing server listens on loopback only. */
    ASSERT_TRUE(std::filesystem::create_directory(data));
    std::filesystem::permissions(data, std::filesystem::perms::owner_all);
    std::ofstream(data + "/QuorOru.cfg")
        << R"({"SourceHost": "127.0.0.1", "SourcePort": 0, "VersionCheck": false, "KilnEnabled": false,
            "KilnUrl": "https://127.0.0.1:1"})";
    AppDelegate delegate;
    delegate.applicationWillFinishLaunching();
    char a0[] = "/usr/bin/quor-oru", a1[] = "--lang", a2[] = "en", a3[] = "QuOr://connect?id=7";
    char* argv[] = {a0, a1, a2, a3, nullptr};
    delegate.applicationDidFinishLaunching(4, argv);
    ASSERT_TRUE(delegate.didFinishLaunching());
    const QStringList expected{QString::fromUtf8(a0), QString::fromUtf8(a3)};
    EXPECT_EQ(delegate.launchArguments(), expected);
    EXPECT_TRUE(OruSettings_GetAutomatedMode(delegate.oruSettings()));
    ASSERT_NE(delegate.mainWindow(), nullptr);
    EXPECT_TRUE(delegate.mainWindow()->isVisible());
    EXPECT_EQ(delegate.mainWindow()->lastConnectArgs(), expected);
    EXPECT_EQ(delegate.mainWindow()->windowTitle(), QStringLiteral("Quor Oru"));

    /* The tray: none on the offscreen platform, so the window showed and
     * closing it quits; with no session only show/hide and quit are
     * enabled, and the display submenu is empty. */
    using quor::app::OruStatusAction;
    ASSERT_NE(delegate.statusItem(), nullptr);
    EXPECT_FALSE(delegate.statusItem()->hasTray());
    EXPECT_TRUE(AppDelegate::closeQuits(false));
    EXPECT_FALSE(AppDelegate::closeQuits(true));
    delegate.statusItem()->menuNeedsUpdate();
    EXPECT_TRUE(delegate.statusItem()->action(OruStatusAction::ShowMainWindow)->isEnabled());
    EXPECT_TRUE(delegate.statusItem()->action(OruStatusAction::Quit)->isEnabled());
    EXPECT_FALSE(delegate.statusItem()->action(OruStatusAction::DisconnectClient)->isEnabled());
    EXPECT_FALSE(delegate.statusItem()->action(OruStatusAction::AccessControl, 6)->isEnabled());
    EXPECT_TRUE(delegate.statusItem()->displayMenu()->actions().isEmpty());
    /* Hide is not offered: nothing could bring the window back. */
    ASSERT_NE(delegate.statusItem()->hideAction(), nullptr);
    EXPECT_FALSE(delegate.statusItem()->hideAction()->isVisible());
    delegate.statusItem()->checkTray();
    EXPECT_FALSE(delegate.statusItem()->trayAvailable());
    EXPECT_FALSE(delegate.statusItem()->hideAction()->isVisible());
    /* The application menu gives the same way in without a tray. */
    QStringList titles;
    for (QAction* menu : delegate.mainWindow()->menuBar()->actions())
        titles << menu->text();
    EXPECT_TRUE(titles.contains(QStringLiteral("File")) && titles.contains(QStringLiteral("Help")))
        << titles.join(QLatin1Char(',')).toStdString();
    EXPECT_EQ(delegate.statusItem()->action(OruStatusAction::ShowMainWindow)->text(),
              QStringLiteral("Hide Main Window"));
    /* A session start minimises the window. The item then reads Show and
     * brings it back restored; so do a click on the tray icon (the same
     * showWindow) and a second instance's activate request. */
    QAction* show = delegate.statusItem()->action(OruStatusAction::ShowMainWindow);
    for (int way = 0; way < 2; way++)
    {
        SCOPED_TRACE(way);
        delegate.mainWindow()->showMinimized();
        delegate.statusItem()->menuNeedsUpdate();
        EXPECT_EQ(show->text(), QStringLiteral("Show Main Window"));
        if (way == 0)
            show->trigger();
        else
            emit OruSingleton::sharedInstance().activateRequested();
        EXPECT_FALSE(delegate.mainWindow()->isMinimized());
        EXPECT_TRUE(delegate.mainWindow()->isVisible());
        delegate.statusItem()->menuNeedsUpdate();
        EXPECT_EQ(show->text(), QStringLiteral("Hide Main Window"));
    }
    /* The bar's About takes the product name; Hide and Quit keep theirs. */
    auto* mainMenu = delegate.mainWindow()->menuBar()->findChild<quor::app::OruMainMenu*>();
    ASSERT_NE(mainMenu, nullptr);
    EXPECT_EQ(mainMenu->mnuItemAbout->text(), QStringLiteral("About Quor Oru"));
    EXPECT_EQ(mainMenu->mnuItemHide->text(), QStringLiteral("Hide"));
    EXPECT_EQ(mainMenu->mnuItemQuit->text(), QStringLiteral("Quit"));
    /* The tray's privacy item opens the privacy window. */
    QAction* privacy = nullptr;
    for (QAction* item : delegate.statusItem()->menu()->actions())
        if (item->text() == QStringLiteral("Privacy Settings..."))
            privacy = item;
    ASSERT_NE(privacy, nullptr);
    privacy->trigger();
    EXPECT_TRUE(quor::app::OruPrivacyWindowController::sharedInstance().isVisible());
    quor::app::OruPrivacyWindowController::sharedInstance().hide();
    /* Closing takes the quit road: with a session open the quit question
     * comes (Cancel keeps running), and the window is not hidden. */
    delegate.setQuitInputs({nullptr, [] { return true; }});
    AnsweredBox asked;
    AnswerNextBox(QStringLiteral("Cancel"), &asked);
    emit delegate.mainWindow()->closeRequested();
    PumpEventsUntil([&] { return asked.count == 1; }, 20000);
    EXPECT_EQ(asked.count, 1);
    EXPECT_TRUE(delegate.mainWindow()->isVisible());
    delegate.setQuitInputs({});

    /* The tray's Preferences item (also in the File menu) runs the options
     * window modally; Preferences again meanwhile does nothing; OK writes
     * the change into the settings file. */
    setenv("XDG_CONFIG_HOME", (home_.Path() + "/config").c_str(), 1);
    QAction* preferences = delegate.statusItem()->action(OruStatusAction::Preferences);
    ASSERT_NE(preferences, nullptr);
    EXPECT_TRUE(preferences->isEnabled());
    QStringList fileItems;
    for (QAction* item : delegate.mainWindow()->menuBar()->actions().first()->menu()->actions())
        fileItems << item->text();
    EXPECT_TRUE(fileItems.contains(QStringLiteral("Preferences...")));
    /* Preferences, act on the options window, OK. */
    const auto confirmOptions =
        [&](const std::function<void(quor::app::OruOptionsWindowController*)>& act)
    {
        ActOnGuiUntil(
            [&]
            {
                auto* options = qobject_cast<quor::app::OruOptionsWindowController*>(
                    QApplication::activeModalWidget());
                if (!options)
                    return false;
                act(options);
                /* A restart notice may come over the window when another
                 * thread marked a restart setting meanwhile: acknowledge it. */
                AnswerNextBox(QString(), nullptr);
                options->onOk();
                return true;
            });
        preferences->trigger();
    };
    int again = 0;
    confirmOptions(
        [&](quor::app::OruOptionsWindowController* options)
        {
            again = delegate.preferences();
            options->txtFriendlyName->setText(QStringLiteral("from-options"));
        });
    EXPECT_EQ(again, -1);
    EXPECT_EQ(delegate.optionsWindow(), nullptr);
    EXPECT_NE(quor::test::ReadText(data + "/QuorOru.cfg").find("from-options"), std::string::npos);
    /* OK without a change leaves the file alone, here a hand-edited one. */
    const std::string edited = "// edited by hand\n" + quor::test::ReadText(data + "/QuorOru.cfg");
    quor::test::WriteText(data + "/QuorOru.cfg", edited);
    confirmOptions([](quor::app::OruOptionsWindowController*) {});
    EXPECT_EQ(quor::test::ReadText(data + "/QuorOru.cfg"), edited);

    delegate.applicationWillTerminate();
    EXPECT_TRUE(std::filesystem::exists(data + "/QuorOru.cfg"));
    /* The entry ends the network start-up after the tear-down. */
    OruTransport_WSACleanup();
}

/* The main window at start: as the option says with a tray; without one
 * always, or the program would run with nothing to click. */
TEST(DelegateRules, WindowAtStart)
{
    const struct
    {
        bool tray, option, shows;
    } cases[] = {
        {true, true, true}, {true, false, false}, {false, true, true}, {false, false, true}};
    for (const auto& c : cases)
        EXPECT_EQ(AppDelegate::showsWindowAtStart(c.tray, c.option), c.shows)
            << "tray " << c.tray << ", option " << c.option;
}

/* The main window comes back only when the tray host went away while it
 * was hidden, or minimised during a viewer's session; a tray appearing or a
 * window on screen changes nothing. */
TEST(DelegateRules, WindowWhenTrayChanges)
{
    const struct
    {
        bool tray, visible, minimisedInSession, shows;
    } cases[] = {{false, false, false, true}, {false, true, false, false},
                 {true, false, false, false}, {true, true, false, false},
                 {false, true, true, true},   {true, true, true, false}};
    for (const auto& c : cases)
        EXPECT_EQ(AppDelegate::showsWindowOnTrayChange(c.tray, c.visible, c.minimisedInSession),
                  c.shows)
            << "tray " << c.tray << ", visible " << c.visible << ", minimised in a session "
            << c.minimisedInSession;
}

/* The quit question: nothing active asks nothing; an open session asks,
 * Cancel keeps running, OK quits; a silent terminate asks nothing. */
TEST_F(Delegate, QuitQuestion)
{
    AppDelegate delegate;
    AnsweredBox seen;
    EXPECT_TRUE(delegate.applicationShouldTerminate());

    bool sessions = true;
    delegate.setQuitInputs({nullptr, [&] { return sessions; }});
    AnswerNextBox(QStringLiteral("Cancel"), &seen);
    EXPECT_FALSE(delegate.applicationShouldTerminate());
    AnswerNextBox(QStringLiteral("OK"), &seen);
    EXPECT_TRUE(delegate.applicationShouldTerminate());
    EXPECT_EQ(seen.count, 2);

    delegate.setTerminateSilent(true);
    EXPECT_TRUE(delegate.applicationShouldTerminate());
    EXPECT_EQ(seen.count, 2);
}

} // namespace
