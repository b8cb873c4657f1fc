/*
 * The main window controller on the offscreen platform: roles by
 * ControlMode, connect requests from the window, a bookmark and arguments
 * reaching a recording session manager, and the sharing side against the
 * window's own server with our viewers over the headless screen back end:
 * the takeover by a second viewer, the generated password reset on
 * activation, the permission prompt, and SRD logons checked by PAM (in a
 * copy of this binary under pam_wrapper).
 */
#include "platform/linux/app/main_window.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include "channel/channel_hosting.h"
#include "core/access_control.h"
#include "core/app.h"
#include "core/binary_repo.h"
#include "directory/invitation.h"
#include "directory/kiln.h"
#include "core/platform.h"
#include "session/shared.h"
#include "session/sharee.h"
#include "core/settings_accessors.h"
#include "core/status.h"
#include "platform/linux/app/access_control_window.h"
#include "platform/linux/app/channel_host_ex.h"
#include "platform/linux/app/bookmarks_window.h"
#include "platform/linux/app/connect_window.h"
#include "platform/linux/app/credentials_window.h"
#include "platform/linux/app/session_manager_interface.h"
#include "platform/linux/app/system_host_ops.h"
#include "platform/linux/lib/shared/i18n_helper.h"
#include "platform/linux/lib/shared/shell_test_env.h"
#include "platform/linux/lib/shared/thread_helper.h"
#include "rtc/net_test_support.h"
#include "rtc/network.h"
#include "service/system_host/server.h"
#include "tests/headless/system_headless.h"
#include "tests/headless_sharer/e2e_support.h"
#include "tests/support/temp_folder.h"

extern char** environ;

namespace
{

using quor::test::Viewer;

constexpr int kWaitMs = 30000;
constexpr const char* kChildDirVariable = "ORU_MAIN_WINDOW_PAM_DIR";
constexpr const char* kPamService = "quor-oru-main-window-test";

/* Takes every session handed over and remembers its target. */
class RecordingManager : public quor::app::OruSessionManagerInterface
{
public:
    void openConnection(OruSharee* session, OruServer* server, bool interactive) override
    {
        const char* target = OruSettings_GetTargetId(OruSharee_GetSettings(session));
        targets.emplace_back(target ? target : "");
        servers.push_back(server);
        EXPECT_TRUE(interactive);
        OruSharee_Free(session);
    }
    std::vector<std::string> targets;
    std::vector<OruServer*> servers;
};

/* The system host over the headless back end, and the network layer, for
 * the whole run. */
class SharingEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        setenv("ORU_RESOLVER_NO_MULTICAST", "1", 1);
        ASSERT_EQ(
            OruPlatform_SetEntry(nullptr, ORU_PLATFORM_SYSTEM, OruPlatform_Proc(OruHeadless_New)),
            1);
        ASSERT_EQ(OruPlatform_SetEntry(nullptr, ORU_PLATFORM_SYSTEM_HOST_SERVER_NEW,
                                       OruPlatform_Proc(OruSystemHostServer_New)),
                  1);
        ASSERT_EQ(OruPlatform_SetEntry(nullptr, ORU_PLATFORM_SYSTEM_HOST_SERVER_LISTEN,
                                       OruPlatform_Proc(OruSystemHostServer_Listen)),
                  1);
        ASSERT_EQ(OruPlatform_SetEntry(nullptr, ORU_PLATFORM_SYSTEM_HOST_SERVER_FREE,
                                       OruPlatform_Proc(OruSystemHostServer_Free)),
                  1);
        OruSharer_SetSystemHostOps(&quor::app::SystemHostOps());
        ASSERT_EQ(OruTransport_WSAStartup(), 0);
    }
    void TearDown() override
    {
        OruSharer_SetSystemHostOps(nullptr);
        OruTransport_WSACleanup();
    }
};

const auto* g_sharing = ::testing::AddGlobalTestEnvironment(new SharingEnvironment);

class MainWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home_.Ok());
        setenv("HOME", home_.Path().c_str(), 1);
        data_ = home_.Path() + "/data";
        setenv("QUOR_DATA_DIR", data_.c_str(), 1);
        setenv("QUOR_SYSTEM_DIR", (home_.Path() + "/system").c_str(), 1);
        /* A sharer's exec channel fetches its tool: from nowhere here. */
        ASSERT_TRUE(OruBinaryRepo_SetBaseUrl("https://127.0.0.1:1/packages"));
        OruGui_SetQuitting(false);
        settings_ = OruSettings_New(0, nullptr);
        ASSERT_NE(settings_, nullptr);
        OruSettings_SetSourceHostname(settings_, "127.0.0.1");
        ASSERT_GE(OruSettings_SetSourcePort(settings_, 0), 0);
        ASSERT_GE(OruSettings_SetEncryptionEnabled(settings_, FALSE), 0);
        ASSERT_GE(OruSettings_SetFriendlyName(settings_, "sharer"), 0);
        /* No directory unless a test starts its own. */
        ASSERT_GE(OruSettings_SetKilnEnabled(settings_, FALSE), 0);
    }
    void TearDown() override
    {
        /* Handlers still waiting for the GUI thread are released first, as
         * the application does at exit. */
        OruGui_SetQuitting(true);
        delete window_;
        window_ = nullptr;
        OruGui_SetQuitting(false);
        OruSettings_Free(settings_);
    }

    OruMainWindowController* Make(int32_t controlMode)
    {
        OruSettings_SetControlMode(settings_, controlMode);
        window_ = new OruMainWindowController(settings_);
        window_->setSessionManager(&manager_);
        return window_;
    }
    /* A personal password the viewer's SRP knows. */
    void UsePersonalPassword()
    {
        ASSERT_GE(OruSettings_SetPersonalPasswordType(settings_, 1), 0);
        ASSERT_GE(OruSettings_SetPersonalPassword(settings_, quor::test::kSharerPassword), 0);
    }
    int Port() const { return OruServer_GetListenerPort(window_->oruServer()); }

    /* Connects the viewer on a thread of its own while the GUI thread runs
     * the handlers; the state it reached. */
    int32_t Connect(Viewer* viewer, Viewer::Auth how)
    {
        std::atomic<bool> done{false};
        int32_t state = -1;
        const int port = Port();
        std::thread worker(
            [&]
            {
                state = viewer->Connect(port, false, how);
                done = true;
            });
        PumpEventsUntil([&] { return done.load(); }, 60000);
        worker.join();
        return state;
    }
    std::string SettingsFileText() const
    {
        std::ifstream file(data_ + "/QuorOru.cfg");
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    quor::test::TempFolder home_;
    std::string data_;
    OruSettings* settings_ = nullptr;
    OruMainWindowController* window_ = nullptr;
    RecordingManager manager_;
};

/* Answers the next connect window: Connect with text, or Cancel. */
void AnswerConnectWindow(bool connect, const QString& text, int* seen)
{
    ActOnGuiUntil(
        [=]
        {
            auto* window = qobject_cast<quor::app::ConnectWindowController*>(
                QApplication::activeModalWidget());
            if (!window)
                return false;
            (*seen)++;
            if (connect)
            {
                window->targetField()->setText(text);
                window->OnConnect();
            }
            else
                window->OnCancel();
            return true;
        });
}

// A port another program listens on: nothing listens, and the sharing panel
// says so with the port, the address and the system's reason; once the
// other program lets it go the server listens there by itself and the note
// goes. The ids offered are where it listens: SourceHost with the port (not
// the default one).
TEST_F(MainWindow, PortTakenIsShownUntilFree)
{
    int port = 0;
    {
        OruTestLoopback other;
        port = other.Port();
        ASSERT_GE(OruSettings_SetSourcePort(settings_, port), 0);
        Make(2);
        EXPECT_EQ(Port(), -1);
        EXPECT_EQ(window_->listenError(),
                  QStringLiteral("Direct connections cannot reach this computer: port %1 could "
                                 "not be opened. Another program, or Quor Oru started a second "
                                 "time, may be using it.\nCannot listen on 127.0.0.1:%1: "
                                 "Address already in use.")
                      .arg(port));
        const std::vector<std::string> ids = {"127.0.0.1:" + std::to_string(port)};
        EXPECT_EQ(window_->sources(), ids);
    }
    /* The server's next try, at most one retry period away. */
    PumpEventsUntil([&] { return window_->listenError().isEmpty(); },
                    static_cast<int>(4 * ORU_SERVER_LISTEN_RETRY));
    EXPECT_TRUE(window_->listenError().isEmpty());
    EXPECT_EQ(Port(), port);
    delete window_;
    window_ = nullptr;
    /* Port 0: the one the system gave the listener. */
    ASSERT_GE(OruSettings_SetSourcePort(settings_, 0), 0);
    Make(2);
    EXPECT_GT(Port(), 0);
    EXPECT_TRUE(window_->listenError().isEmpty());
    const std::vector<std::string> ids = {"127.0.0.1:" + std::to_string(Port())};
    EXPECT_EQ(window_->sources(), ids);
}

// With the directory switched off its id leaves the ids offered, Create
// Invitation is no longer offered and the invitation held no longer opens
// this machine.
TEST_F(MainWindow, DirectoryOffDropsItsIdAndInvitation)
{
    using quor::app::OruMainMenuItem;
    OruMainWindowController* window = Make(2);
    const std::vector<std::string> addresses = window->sources();
    /* As a "connected" snapshot shows it. */
    const uint32_t connected = ORU_KILN_STATE_CONNECTED;
    window->updateKilnState(&connected);
    ASSERT_FALSE(window->sources().empty());
    EXPECT_EQ(window->sources().front(), quor::app::kKilnIdMarker);
    OruInvitation* invitation = OruInvitation_New();
    ASSERT_NE(invitation, nullptr);
    const std::string name =
        std::string(ORU_INVITATION_USER_PREFIX) + OruInvitation_GetId(invitation, nullptr);
    OruInvitation_Hold(invitation);
    char password[256] = {};
    ASSERT_EQ(OruInvitation_SelectSrpPassword(name.c_str(), "personal", password, sizeof(password)),
              1);

    ASSERT_GE(OruSettings_SetKilnEnabled(settings_, FALSE), 0);
    window->applyKilnSettings(false);
    EXPECT_EQ(window->sources(), addresses);
    EXPECT_TRUE(window->kilnId().empty());
    ASSERT_NE(window->menuAction(OruMainMenuItem::CreateInvitation), nullptr);
    EXPECT_FALSE(window->menuAction(OruMainMenuItem::CreateInvitation)->isEnabled());
    window->onMenuCreateInvitation();
    EXPECT_EQ(window->invitationWindow(), nullptr);
    EXPECT_EQ(OruInvitation_SelectSrpPassword(name.c_str(), "personal", password, sizeof(password)),
              0);
    EXPECT_STREQ(password, "personal");
}

// ControlMode 1: no server, no sharing panel; ControlMode 2: no viewer
// panel and every connect request gives -1.
TEST_F(MainWindow, RolesByControlMode)
{
    OruMainWindowController* viewing = Make(1);
    EXPECT_EQ(viewing->oruServer(), nullptr);
    EXPECT_TRUE(viewing->sharerPanel()->isHidden());
    EXPECT_FALSE(viewing->shareePanel()->isHidden());
    delete window_;

    OruMainWindowController* sharing = Make(2);
    EXPECT_NE(sharing->oruServer(), nullptr);
    EXPECT_TRUE(sharing->shareePanel()->isHidden());
    EXPECT_FALSE(sharing->sharerPanel()->isHidden());
    EXPECT_EQ(sharing->connectWithTarget(QStringLiteral("123"), nullptr, nullptr), -1);
    char a0[] = "quor-oru", a1[] = "quor://123";
    char* argv[] = {a0, a1, nullptr};
    EXPECT_EQ(sharing->connectWithArgs(2, argv, nullptr), -1);
    EXPECT_TRUE(manager_.targets.empty());
    /* The directory line reads "disabled" until a directory client runs. */
    EXPECT_EQ(sharing->kilnStatus(), QStringLiteral("Quor Kiln connectivity is disabled"));
}

// The bookmark items show, enabled only when viewing is; they open the
// shared bookmarks window and the editor for a new bookmark.
TEST_F(MainWindow, BookmarkItems)
{
    using quor::app::OruMainMenuItem;
    OruMainWindowController* sharing = Make(2);
    for (OruMainMenuItem item : {OruMainMenuItem::ShowBookmarks, OruMainMenuItem::AddBookmark})
    {
        ASSERT_NE(sharing->menuAction(item), nullptr);
        EXPECT_TRUE(sharing->menuAction(item)->isVisible());
        EXPECT_FALSE(sharing->menuAction(item)->isEnabled());
    }
    delete window_;

    OruMainWindowController* viewing = Make(1);
    ASSERT_TRUE(viewing->menuAction(OruMainMenuItem::ShowBookmarks)->isEnabled());
    viewing->menuAction(OruMainMenuItem::ShowBookmarks)->trigger();
    auto& bookmarks = quor::app::OruBookmarksWindowController::sharedInstance();
    EXPECT_TRUE(bookmarks.isVisible());
    bookmarks.hide();
    viewing->menuAction(OruMainMenuItem::AddBookmark)->trigger();
    auto* editor = viewing->findChild<quor::app::OruAddEditBookmarkWindowController*>();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->model().create());
    editor->onCancel();
}

// A window connect cleans the target, stores it in the settings file and
// the field, and reaches the session manager with the local server.
TEST_F(MainWindow, WindowConnectStoresTarget)
{
    OruMainWindowController* window = Make(0);
    EXPECT_EQ(window->connectWithTarget(QStringLiteral("123 456 789"), nullptr, window), 1);
    ASSERT_EQ(manager_.targets.size(), 1u);
    EXPECT_EQ(manager_.targets[0], "123456789");
    EXPECT_EQ(manager_.servers[0], window->oruServer());
    EXPECT_EQ(window->targetText(), QStringLiteral("123456789"));
    EXPECT_NE(SettingsFileText().find("\"TargetId\": \"123456789\""), std::string::npos)
        << SettingsFileText();
}

// Spaces only: "Invalid Target ID", nothing starts.
TEST_F(MainWindow, BlankTargetShowsInvalid)
{
    OruMainWindowController* window = Make(1);
    AnsweredBox seen;
    AnswerNextBox(QString(), &seen);
    EXPECT_EQ(window->connectWithTarget(QStringLiteral("   "), nullptr, window), -1);
    EXPECT_EQ(seen.count, 1);
    EXPECT_EQ(seen.text + seen.informative, QStringLiteral("Invalid Target ID"));
    EXPECT_TRUE(manager_.targets.empty());
}

// A bookmark with an empty target opens the connect window: its cancel
// starts nothing and shows nothing; its Connect reaches the manager without
// storing the target.
TEST_F(MainWindow, BookmarkWithEmptyTargetAsks)
{
    OruMainWindowController* window = Make(1);
    const GUID bookmark = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    int windows = 0;
    AnsweredBox boxes;
    AnswerConnectWindow(false, QString(), &windows);
    EXPECT_EQ(window->connectWithTarget(QString(), &bookmark, window), -1);
    EXPECT_EQ(windows, 1);
    EXPECT_EQ(boxes.count, 0);
    EXPECT_TRUE(manager_.targets.empty());

    AnswerConnectWindow(true, QStringLiteral("987 654"), &windows);
    EXPECT_EQ(window->connectWithTarget(QString(), &bookmark, window), 1);
    EXPECT_EQ(windows, 2);
    ASSERT_EQ(manager_.targets.size(), 1u);
    EXPECT_EQ(manager_.targets[0], "987654");
    EXPECT_EQ(SettingsFileText().find("987654"), std::string::npos);
}

// Arguments: a URL after other arguments is found and its target stored; a
// refused command line shows "Invalid URL".
TEST_F(MainWindow, ConnectWithArguments)
{
    OruMainWindowController* window = Make(1);
    char a0[] = "quor-oru", a1[] = "--lang", a2[] = "en", a3[] = "quor://4711?password=pw";
    char* argv[] = {a0, a1, a2, a3, nullptr};
    EXPECT_EQ(window->connectWithArgs(4, argv, nullptr), 1);
    ASSERT_EQ(manager_.targets.size(), 1u);
    EXPECT_EQ(manager_.targets[0], "4711");
    EXPECT_EQ(window->targetText(), QStringLiteral("4711"));

    AnsweredBox seen;
    AnswerNextBox(QString(), &seen);
    char b0[] = "quor-oru", b1[] = "-target-id";
    char* bad[] = {b0, b1, nullptr};
    EXPECT_LE(window->connectWithArgs(2, bad, nullptr), 0);
    EXPECT_EQ(seen.text + seen.informative, QStringLiteral("Invalid URL"));
    EXPECT_EQ(manager_.targets.size(), 1u);
}

// A second viewer sees bit 0 of the ASSOCIATE info, takes over, and the
// first ends with "disconnected by other connection". The window title
// tells that sharing is active; disconnecting ends the viewer.
TEST_F(MainWindow, SecondViewerTakesOver)
{
    UsePersonalPassword();
    OruMainWindowController* window = Make(0);
    ASSERT_GT(Port(), 0);
    Viewer first;
    ASSERT_EQ(Connect(&first, Viewer::Auth::Srp), ORU_SHARED_STATE_ACTIVE);
    EXPECT_EQ(first.associateInfo.load() & 1, 0);
    PumpEventsUntil([&] { return window->windowTitle().contains("Sharing Active"); }, kWaitMs);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quor Oru [Sharing Active]"));
    EXPECT_TRUE(window->hasAttachedSharer());

    Viewer second;
    ASSERT_EQ(Connect(&second, Viewer::Auth::Srp), ORU_SHARED_STATE_ACTIVE);
    EXPECT_EQ(second.associateInfo.load() & 1, 1);
    PumpEventsUntil([&] { return oru_wait_single(first.terminated, 0) == 0; }, kWaitMs);
    EXPECT_EQ(first.closeStatus.load(), NSTATUS_DISCONNECT_BY_OTHER_CONNECTION);
    PumpEventsUntil([&] { return second.updates.load() > 0; }, kWaitMs);
    EXPECT_GT(second.updates.load(), 0);

    /* The sharing panel's Disconnect Client ends the session, as the tray
     * menu's item does, and shows only while a viewer is attached. */
    QPushButton* disconnect = nullptr;
    for (QPushButton* button : window->sharerPanel()->findChildren<QPushButton*>())
        if (button->text() == OruI18nHelper::localisedString("wndMain.btnDisconnect"))
            disconnect = button;
    ASSERT_NE(disconnect, nullptr);
    EXPECT_TRUE(disconnect->isVisibleTo(window));
    disconnect->click();
    PumpEventsUntil([&] { return oru_wait_single(second.terminated, 0) == 0; }, kWaitMs);
    EXPECT_EQ(second.closeStatus.load(), NSTATUS_DISCONNECT_BY_REMOTE_USER);
    EXPECT_FALSE(window->hasAttachedSharer());
    PumpEventsUntil([&] { return window->windowTitle() == QStringLiteral("Quor Oru"); }, kWaitMs);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Quor Oru"));
    EXPECT_FALSE(disconnect->isVisibleTo(window));
}

// With a generated password and auto-reset, the viewer proves the shown
// password and the shown one changes once its session activates.
TEST_F(MainWindow, ActivationResetsGeneratedPassword)
{
    ASSERT_GE(OruSettings_SetPersonalPasswordType(settings_, 0), 0);
    ASSERT_GE(OruSettings_SetGeneratedPasswordAutoReset(settings_, TRUE), 0);
    OruMainWindowController* window = Make(0);
    const std::string shown = window->passwordText().toStdString();
    ASSERT_FALSE(shown.empty());
    Viewer viewer;
    viewer.srpPassword = shown.c_str();
    ASSERT_EQ(Connect(&viewer, Viewer::Auth::Srp), ORU_SHARED_STATE_ACTIVE);
    PumpEventsUntil([&] { return window->passwordText().toStdString() != shown; }, kWaitMs);
    EXPECT_NE(window->passwordText().toStdString(), shown);
    EXPECT_EQ(window->passwordText(),
              QString::fromUtf8(OruSettings_GetPersonalPassword(settings_)));

    /* The old password no longer opens the machine. */
    Viewer late;
    late.srpPassword = shown.c_str();
    EXPECT_NE(Connect(&late, Viewer::Auth::Srp), ORU_SHARED_STATE_ACTIVE);
}

/* How the permission prompt is answered. */
enum class PromptAnswer
{
    Accept,
    Deny,
    Close,
    Ignore
};

struct PromptSeen
{
    QString name;
    QString text;
    Qt::TextFormat format = Qt::AutoText;
    int count = 0;
};

/* Answers each permission prompt that opens, recording what it showed. */
QTimer* AnswerPrompts(PromptAnswer answer, PromptSeen* seen)
{
    auto* timer = new QTimer();
    QObject::connect(
        timer, &QTimer::timeout, timer,
        [=]
        {
            for (QWidget* widget : QApplication::topLevelWidgets())
            {
                auto* prompt = qobject_cast<quor::app::CredentialsWindowController*>(widget);
                if (!prompt || !prompt->isVisible() || prompt->property("answered").toBool())
                    continue;
                prompt->setProperty("answered", true);
                seen->count++;
                seen->name = prompt->friendlyNameLabel()->text();
                seen->text = prompt->friendlyTextLabel()->text();
                seen->format = prompt->friendlyTextLabel()->textFormat();
                if (answer == PromptAnswer::Accept)
                    prompt->OnLogin();
                else if (answer == PromptAnswer::Deny)
                    prompt->OnCancel();
                else if (answer == PromptAnswer::Close)
                    prompt->close();
            }
        });
    timer->start(10);
    return timer;
}

// Prompt for permission: accepted, denied, closed and timed out; the
// viewer's name and text show as plain text.
TEST_F(MainWindow, PermissionPrompt)
{
    ASSERT_GE(OruSettings_SetAllowPersonalPassword(settings_, FALSE), 0);
    ASSERT_GE(OruSettings_SetAllowNoPassword(settings_, TRUE), 0);
    OruMainWindowController* window = Make(0);
    window->setPfpTimeoutMs(500);
    const struct
    {
        PromptAnswer answer;
        bool active;
    } cases[] = {{PromptAnswer::Accept, true},
                 {PromptAnswer::Deny, false},
                 {PromptAnswer::Close, false},
                 {PromptAnswer::Ignore, false}};
    for (const auto& c : cases)
    {
        PromptSeen seen;
        QTimer* timer = AnswerPrompts(c.answer, &seen);
        Viewer viewer;
        viewer.pfpName = "<b>x</b>";
        viewer.pfpText = "<i>let me in</i>";
        const int32_t state = Connect(&viewer, Viewer::Auth::Pfp);
        delete timer;
        const int index = static_cast<int>(c.answer);
        EXPECT_EQ(state == ORU_SHARED_STATE_ACTIVE, c.active) << index;
        EXPECT_EQ(seen.count, 1) << index;
        EXPECT_TRUE(seen.name.contains(QStringLiteral("<b>x</b>"))) << index;
        EXPECT_TRUE(seen.text.contains(QStringLiteral("<i>let me in</i>"))) << index;
        EXPECT_EQ(seen.format, Qt::PlainText) << index;
        EXPECT_FALSE(window->pfpOpen().load()) << index;
    }
}

// While one prompt is open, a second request is refused at once.
TEST_F(MainWindow, SecondPromptRefusedAtOnce)
{
    ASSERT_GE(OruSettings_SetAllowPersonalPassword(settings_, FALSE), 0);
    ASSERT_GE(OruSettings_SetAllowNoPassword(settings_, TRUE), 0);
    OruMainWindowController* window = Make(0);
    PromptSeen seen;
    QTimer* timer = AnswerPrompts(PromptAnswer::Ignore, &seen);
    Viewer first;
    std::atomic<bool> firstDone{false};
    int32_t firstState = -1;
    const int port = Port();
    std::thread worker(
        [&]
        {
            firstState = first.Connect(port, false, Viewer::Auth::Pfp);
            firstDone = true;
        });
    PumpEventsUntil([&] { return seen.count == 1; }, kWaitMs);
    ASSERT_EQ(seen.count, 1);
    EXPECT_TRUE(window->pfpOpen().load());
    Viewer second;
    EXPECT_NE(Connect(&second, Viewer::Auth::Pfp), ORU_SHARED_STATE_ACTIVE);
    EXPECT_EQ(seen.count, 1);
    EXPECT_FALSE(firstDone.load());
    delete timer;
    /* Now the first is accepted. */
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* prompt = qobject_cast<quor::app::CredentialsWindowController*>(widget))
            if (prompt->isVisible())
                prompt->OnLogin();
    PumpEventsUntil([&] { return firstDone.load(); }, 60000);
    worker.join();
    EXPECT_EQ(firstState, ORU_SHARED_STATE_ACTIVE);
}

/* The reason of the viewer's last refused request, or -1. */
struct AccessFailures
{
    std::atomic<int> reason{-1};
    std::atomic<int> count{0};
    static void OnFailure(void* context, OruAccessControl*, uint16_t, uint16_t reason)
    {
        auto* self = static_cast<AccessFailures*>(context);
        self->reason = reason;
        self->count++;
    }
};

/* The visible access prompt, or NULL. */
quor::app::OruAccessControlWindowController* OpenAccessPrompt()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* prompt = qobject_cast<quor::app::OruAccessControlWindowController*>(widget))
            if (prompt->isVisible() && !prompt->isClosed())
                return prompt;
    return nullptr;
}

// A viewer's request for the clipboard (offered on request) reaches the
// access prompt through the session's local channel; the ACCESS response
// the viewer receives carries the reason of each answer: Deny and the
// title bar 1, a time-out of 1 second 2 at once, Accept enables it. A
// disconnect from the window closes an open prompt.
TEST_F(MainWindow, AccessRequestPrompt)
{
    UsePersonalPassword();
    ASSERT_GE(OruSettings_SetAccessControlClipboard(settings_, 2), 0);
    ASSERT_GE(OruSettings_SetAccessControlChat(settings_, 2), 0);
    OruChannelHosting_Install();
    ASSERT_EQ(OruPlatform_SetEntry(nullptr, ORU_PLATFORM_CHANNEL_HOST,
                                   OruPlatform_Proc(OruChannelHostEx_New)),
              1);
    OruMainWindowController* window = Make(0);
    Viewer viewer;
    ASSERT_EQ(Connect(&viewer, Viewer::Auth::Srp), ORU_SHARED_STATE_ACTIVE);
    OruAccessControl* access = OruShared_GetAccessControl(OruSharee_GetShared(viewer.session));
    AccessFailures failures;
    ASSERT_TRUE(OruAccessControl_RegisterCallback(
        access, "OnFailure", OruCallback_Proc(&AccessFailures::OnFailure), &failures));
    ASSERT_TRUE(OruAccessControl_CanEnable(access, ORU_ACCESS_CONTROL_CLIPBOARD));
    ASSERT_FALSE(OruAccessControl_IsEnabled(access, ORU_ACCESS_CONTROL_CLIPBOARD));

    enum class Answer
    {
        Deny,
        TitleBar,
        Wait,
        Accept
    };
    const struct
    {
        Answer answer;
        uint32_t timeout;
        int reason; /* -1: granted */
    } cases[] = {{Answer::Deny, 30, ORU_ACCESS_REASON_DENIED},
                 {Answer::TitleBar, 30, ORU_ACCESS_REASON_DENIED},
                 {Answer::Wait, 1, ORU_ACCESS_REASON_TIMEOUT},
                 {Answer::Accept, 30, -1}};
    for (const auto& c : cases)
    {
        const int index = static_cast<int>(c.answer);
        const int failed = failures.count.load();
        failures.reason = -1;
        ASSERT_GT(OruAccessControl_SendRequest(access, ORU_ACCESS_CONTROL_CLIPBOARD, c.timeout), 0)
            << index;
        if (c.answer != Answer::Wait)
        {
            PumpEventsUntil([] { return OpenAccessPrompt() != nullptr; }, kWaitMs);
            quor::app::OruAccessControlWindowController* prompt = OpenAccessPrompt();
            ASSERT_NE(prompt, nullptr) << index;
            EXPECT_EQ(prompt->lblMessage()->text(), QStringLiteral("Clipboard"));
            if (c.answer == Answer::Deny)
                prompt->denyButton()->click();
            else if (c.answer == Answer::TitleBar)
                prompt->close();
            else
                prompt->acceptButton()->click();
        }
        if (c.reason >= 0)
        {
            PumpEventsUntil([&] { return failures.count.load() > failed; }, kWaitMs);
            EXPECT_EQ(failures.reason.load(), c.reason) << index;
            EXPECT_FALSE(OruAccessControl_IsEnabled(access, ORU_ACCESS_CONTROL_CLIPBOARD));
        }
        else
        {
            PumpEventsUntil(
                [&] { return OruAccessControl_IsEnabled(access, ORU_ACCESS_CONTROL_CLIPBOARD); },
                kWaitMs);
            EXPECT_TRUE(OruAccessControl_IsEnabled(access, ORU_ACCESS_CONTROL_CLIPBOARD));
            EXPECT_EQ(failures.count.load(), failed);
        }
    }

    /* Disconnecting from the window while a prompt is open: the session's
     * channels close while the GUI thread waits for them, and the prompt
     * goes without an answer. */
    ASSERT_GT(OruAccessControl_SendRequest(access, ORU_ACCESS_CONTROL_CHAT, 30), 0);
    PumpEventsUntil([] { return OpenAccessPrompt() != nullptr; }, kWaitMs);
    ASSERT_NE(OpenAccessPrompt(), nullptr);
    window->disconnectSharer();
    PumpEventsUntil([&] { return oru_wait_single(viewer.terminated, 0) == 0; }, kWaitMs);
    EXPECT_EQ(viewer.closeStatus.load(), NSTATUS_DISCONNECT_BY_REMOTE_USER);
    PumpEventsUntil([] { return OpenAccessPrompt() == nullptr; }, kWaitMs);
    EXPECT_EQ(OpenAccessPrompt(), nullptr);
    (void)OruPlatform_SetEntry(nullptr, ORU_PLATFORM_CHANNEL_HOST, nullptr);
}

/* ---- SRD through PAM, in a copy of this binary under pam_wrapper ---- */

const char* ChildDir() { return getenv(kChildDirVariable); }

// (Runs only under pam_wrapper, started by SrdThroughPam.) The right
// password activates a session, a wrong one and an unknown user do not.
TEST_F(MainWindow, PamChildSrdLogons)
{
    if (!ChildDir())
        GTEST_SKIP() << "runs under pam_wrapper only (started by SrdThroughPam)";
    ASSERT_GE(OruSettings_SetAllowPersonalPassword(settings_, FALSE), 0);
    ASSERT_GE(OruSettings_SetAllowSystemAuth(settings_, TRUE), 0);
    ASSERT_EQ(OruSettings_SetStrValue(settings_, "PamService", kPamService), 1);
    Make(0);
    {
        Viewer wrong;
        wrong.password = "wrong-horse";
        EXPECT_NE(Connect(&wrong, Viewer::Auth::Srd), ORU_SHARED_STATE_ACTIVE);
    }
    Viewer right;
    right.password = "right-horse";
    EXPECT_EQ(Connect(&right, Viewer::Auth::Srd), ORU_SHARED_STATE_ACTIVE);
    if (!HasFailure())
        std::ofstream(std::string(ChildDir()) + "/passed") << "ok\n";
}

// SRD accepted and refused through PAM: runs the child above under
// pam_wrapper with a pam_matrix stack of its own.
TEST(SrdThroughPam, AcceptedAndRefused)
{
    if (ChildDir())
        GTEST_SKIP() << "the child itself";
    quor::test::TempFolder base;
    ASSERT_TRUE(base.Ok());
    const std::string services = base.Path() + "/services";
    const std::string passdb = base.Path() + "/passdb";
    ASSERT_EQ(mkdir(services.c_str(), 0700), 0);
    std::ofstream(passdb) << "alice:right-horse:" << kPamService << "\n";
    {
        std::ofstream stack(services + "/" + kPamService);
        for (const char* kind : {"auth", "account", "password", "session"})
            stack << kind << " required " << ORU_PAM_MATRIX_MODULE << " passdb=" << passdb << "\n";
    }
    std::vector<std::string> env;
    for (char** entry = environ; *entry; entry++)
    {
        const std::string text = *entry;
        if (text.rfind("LD_PRELOAD=", 0) != 0 && text.rfind("ASAN_OPTIONS=", 0) != 0)
            env.push_back(text);
    }
    /* The sanitizer runtime wants to come first; deep binding breaks it. */
    const char* asan = getenv("ASAN_OPTIONS");
    env.push_back(std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                  "verify_asan_link_order=0");
    env.push_back(std::string("LD_PRELOAD=") + ORU_PAM_WRAPPER_LIBRARY);
    env.push_back("PAM_WRAPPER=1");
    env.push_back("PAM_WRAPPER_DISABLE_DEEPBIND=1");
    env.push_back("UID_WRAPPER_DISABLE_DEEPBIND=1");
    env.push_back("PAM_WRAPPER_SERVICE_DIR=" + services);
    env.push_back(std::string(kChildDirVariable) + "=" + base.Path());
    std::vector<char*> envp;
    for (std::string& text : env)
        envp.push_back(text.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=MainWindow.PamChildSrdLogons";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t pid = 0;
    int status = -1;
    ASSERT_EQ(posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(std::filesystem::exists(base.Path() + "/passed"));
}

// The window's SRP handler takes the held invitation's password for its own
// "inv+" name; once the invitation is replaced (a refresh of the invitation
// window) the old name and password are refused and the new ones open the
// machine. Other names keep the personal password.
TEST_F(MainWindow, HeldInvitationPasswordAndItsReplacement)
{
    UsePersonalPassword();
    ASSERT_NE(Make(0), nullptr);
    ASSERT_GT(Port(), 0);
    auto hold = [](std::string* name, std::string* password)
    {
        OruInvitation* invitation = OruInvitation_New();
        ASSERT_NE(invitation, nullptr);
        *name = std::string(ORU_INVITATION_USER_PREFIX) + OruInvitation_GetId(invitation, nullptr);
        *password = OruInvitation_GetPassword(invitation);
        OruInvitation_Hold(invitation);
    };
    std::string oldName, oldPassword, newName, newPassword;
    hold(&oldName, &oldPassword);
    {
        Viewer viewer;
        viewer.srpUser = oldName.c_str();
        viewer.srpPassword = oldPassword.c_str();
        EXPECT_EQ(Connect(&viewer, Viewer::Auth::Srp), ORU_SHARED_STATE_ACTIVE);
    }
    hold(&newName, &newPassword);
    const struct
    {
        const std::string* user;
        const char* password;
        bool opens;
    } cases[] = {
        {&oldName, oldPassword.c_str(), false},
        {&oldName, quor::test::kSharerPassword, true}, /* any other name: the personal one */
        {&newName, newPassword.c_str(), true},
        {&newName, quor::test::kSharerPassword, false},
    };
    for (const auto& c : cases)
    {
        Viewer viewer;
        viewer.srpUser = c.user->c_str();
        viewer.srpPassword = c.password;
        EXPECT_EQ(Connect(&viewer, Viewer::Auth::Srp) == ORU_SHARED_STATE_ACTIVE, c.opens)
            << *c.user << " " << c.password;
    }
    OruInvitation_Hold(nullptr);
}

} // namespace
