/*
 * The invitation window on the offscreen platform against the test link
 * service (tests/peers/link_service.py): the open mode's clipboard
 * pre-fill and hand-over, one creation for two quick refreshes, a link
 * service that cannot be reached, and the sharer's password rule after the
 * invitation was replaced.
 */
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "directory/identity_provider_test_support.h"
#include "directory/invitation.h"
#include "directory/kiln.h"
#include "directory/link_service.h"
#include "core/settings.h"
#include "core/settings_accessors.h"
#include "platform/linux/app/invitation_window.h"
#include "platform/linux/app/main_window.h"
#include "platform/linux/app/session_manager_interface.h"
#include "platform/linux/app/singleton.h"
#include "platform/linux/lib/shared/shell_test_env.h"
#include "platform/linux/lib/shared/thread_helper.h"
#include "utils/json.h"

namespace
{

using quor::app::OruInvitationWindowController;

struct LinkServicePeer
{
    static constexpr const char* kScript = "link_service.py";
};

/* Records the connect requests handed to the single-instance object. */
class RecordingDelegate : public OruConnectionDelegate
{
public:
    void connectWithArgs(const QStringList& args, QObject*) override { requests.push_back(args); }
    std::vector<QStringList> requests;
};

std::string Text(const char* text) { return text ? text : ""; }

/* Takes each session and records the target, user name and password of its
 * settings. */
class RecordingManager : public quor::app::OruSessionManagerInterface
{
public:
    void openConnection(OruSharee* session, OruServer*, bool) override
    {
        OruSettings* settings = OruSharee_GetSettings(session);
        seen.push_back(Text(OruSettings_GetTargetId(settings)) + " " +
                       Text(OruSettings_GetTargetUsername(settings)) + " " +
                       Text(OruSettings_GetTargetPassword(settings)));
        OruSharee_Free(session);
    }
    std::vector<std::string> seen;
};

class InvitationWindow : public OruHttpsPeerTest<LinkServicePeer>
{
protected:
    void SetUp() override
    {
        OruLinkService_SetBaseUrl(Base().c_str());
        OruHttpsPeerTest::SetUp();
        /* What a connected directory client would hold (never started). */
        kiln_ = OruKiln_Get(nullptr);
        ASSERT_NE(kiln_, nullptr);
        OruKiln_SetId(kiln_, "111222333");
        OruKiln_SetUrl(kiln_, "wss://directory.test");
        OruKiln_SetEnabled(kiln_, TRUE);
    }
    void TearDown() override
    {
        if (kiln_)
        {
            OruKiln_SetId(kiln_, "");
            OruKiln_SetEnabled(kiln_, FALSE);
            OruKiln_Release(kiln_);
            kiln_ = nullptr;
        }
        OruInvitation_Hold(nullptr);
        OruSingleton::sharedInstance().setDelegate(nullptr);
    }

    /* Runs one creation of window to its end: the link shown. */
    QString CreateOnce(OruInvitationWindowController* window)
    {
        int created = 0;
        const auto counted = QObject::connect(
            window, &OruInvitationWindowController::invitationCreated, [&created] { created++; });
        window->refreshButton()->click();
        PumpEventsUntil([&] { return created > 0; }, 30000);
        QObject::disconnect(counted);
        EXPECT_EQ(created, 1);
        return window->invitationField()->text();
    }

    OruKiln* kiln_ = nullptr;

    /* The "id" and "password" of each invitation posted, in order. */
    std::vector<std::pair<std::string, std::string>> Posted()
    {
        std::vector<std::pair<std::string, std::string>> posted;
        for (OruJsonValue* record : Records("/inv"))
        {
            const std::string body = Text(OruJson_ObjectGetString(record, "body"));
            OruJsonValue* document = OruJson_Parse(body.data(), body.size(), 0);
            posted.emplace_back(Text(OruJson_ObjectGetString(document, "id")),
                                Text(OruJson_ObjectGetString(document, "password")));
            OruJson_Free(document);
            OruJson_Free(record);
        }
        return posted;
    }
};

/* Open mode: a link of the service on the clipboard fills the field and
 * enables Open Link; any other text leaves both alone. */
TEST_F(InvitationWindow, ClipboardServiceLinkFillsOpenField)
{
    const struct
    {
        std::string clipboard;
        bool taken;
    } cases[] = {
        {Base() + "/l7", true},
        {"https://example.com/l7", false},
        {"http" + Base().substr(5) + "/l7", false}, /* the same service over http */
        {Base(), false},                            /* the base alone is no link */
        {"some text", false},
        {"", false},
    };
    for (const auto& c : cases)
    {
        QGuiApplication::clipboard()->setText(QString::fromStdString(c.clipboard));
        OruInvitationWindowController window(false);
        EXPECT_FALSE(window.create());
        EXPECT_EQ(window.invitationField()->text().toStdString(), c.taken ? c.clipboard : "")
            << c.clipboard;
        EXPECT_EQ(window.actionButton()->isEnabled(), c.taken) << c.clipboard;
        EXPECT_TRUE(window.refreshButton()->isHidden());
        /* Typing enables it, clearing disables it again. */
        window.invitationField()->setText(QStringLiteral("x"));
        EXPECT_TRUE(window.actionButton()->isEnabled());
        window.invitationField()->clear();
        EXPECT_FALSE(window.actionButton()->isEnabled());
    }
}

/* Open Link hands {argv0, "--invitation", link} to the single-instance
 * object, which passes it to its delegate (the main window). */
TEST_F(InvitationWindow, OpenHandsTheLinkToTheConnectRequest)
{
    RecordingDelegate delegate;
    OruSingleton::sharedInstance().setDelegate(&delegate);
    const QString link = QString::fromStdString(Base() + "/l3");
    QGuiApplication::clipboard()->setText(link);
    OruInvitationWindowController window(false);
    window.actionButton()->click();
    ASSERT_EQ(delegate.requests.size(), 1u);
    ASSERT_EQ(delegate.requests[0].size(), 3);
    EXPECT_EQ(delegate.requests[0][1], QStringLiteral("--invitation"));
    EXPECT_EQ(delegate.requests[0][2], link);
    EXPECT_EQ(window.result(), QDialog::Accepted);
}

/* Two quick refreshes make one invitation; its link shows, both buttons
 * come back, and Copy Link puts it on the clipboard. */
TEST_F(InvitationWindow, TwoQuickRefreshesPostOnce)
{
    OruInvitationWindowController window(true);
    int created = 0;
    QObject::connect(&window, &OruInvitationWindowController::invitationCreated,
                     [&created] { created++; });
    window.refreshButton()->click();
    EXPECT_TRUE(window.busy());
    EXPECT_FALSE(window.actionButton()->isEnabled());
    EXPECT_TRUE(window.refreshButton()->isHidden());
    window.createInvitation();
    PumpEventsUntil([&] { return created > 0; }, 30000);
    ASSERT_EQ(created, 1);
    const QString link = window.invitationField()->text();
    EXPECT_TRUE(link.startsWith(QString::fromStdString(Base() + "/l"))) << link.toStdString();
    EXPECT_TRUE(window.actionButton()->isEnabled());
    EXPECT_FALSE(window.refreshButton()->isHidden());
    EXPECT_TRUE(window.invitationField()->isReadOnly());
    EXPECT_TRUE(window.statusLabel()->isHidden());
    EXPECT_EQ(CountRecords("/inv"), 1u);

    window.actionButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), link);
}

/* With the link service unreachable the field stays empty, the window says
 * that no invitation could be made, Copy Link stays disabled (it would copy
 * nothing and close the window) and the refresh button comes back. */
TEST_F(InvitationWindow, ServiceDownSaysSoAndCopiesNothing)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size), 0);
    close(fd);
    OruLinkService_SetBaseUrl(
        ("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port))).c_str());

    OruInvitationWindowController window(true);
    EXPECT_TRUE(window.statusLabel()->isHidden());
    EXPECT_TRUE(CreateOnce(&window).isEmpty());
    EXPECT_FALSE(window.busy());
    EXPECT_FALSE(window.actionButton()->isEnabled());
    EXPECT_FALSE(window.refreshButton()->isHidden());
    EXPECT_FALSE(window.statusLabel()->isHidden());
    EXPECT_EQ(window.statusLabel()->text(),
              QStringLiteral("No invitation could be created: the invitation service could not be "
                             "reached or refused the request. Try again later."));
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    window.actionButton()->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
}

/* Without a running directory client, or before it has an id, no
 * invitation is posted: it could name no machine. */
TEST_F(InvitationWindow, NoDirectoryIdPostsNothing)
{
    const struct
    {
        BOOL enabled;
        const char* id;
    } cases[] = {{FALSE, "111222333"}, {TRUE, ""}};
    for (const auto& c : cases)
    {
        OruKiln_SetEnabled(kiln_, c.enabled);
        OruKiln_SetId(kiln_, c.id);
        OruInvitationWindowController window(true);
        EXPECT_TRUE(CreateOnce(&window).isEmpty()) << c.id;
    }
    EXPECT_EQ(CountRecords("/inv"), 0u);
}

/* After a refresh the sharer's rule gives the new invitation's password to
 * its own "inv+" name only; the replaced invitation's name gets the
 * personal password, so its password is refused. */
TEST_F(InvitationWindow, ReplacedInvitationPasswordIsRefused)
{
    OruInvitationWindowController window(true);
    const QString first = CreateOnce(&window);
    const QString second = CreateOnce(&window);
    ASSERT_FALSE(first.isEmpty());
    ASSERT_FALSE(second.isEmpty());
    EXPECT_NE(first, second);
    const auto posted = Posted();
    ASSERT_EQ(posted.size(), 2u);

    char chosen[64] = {};
    const std::string oldName = std::string(ORU_INVITATION_USER_PREFIX) + posted[0].first;
    EXPECT_EQ(OruInvitation_SelectSrpPassword(oldName.c_str(), "personal", chosen, sizeof(chosen)),
              0);
    EXPECT_EQ(std::string(chosen), "personal");
    EXPECT_NE(std::string(chosen), posted[0].second);
    const std::string newName = std::string(ORU_INVITATION_USER_PREFIX) + posted[1].first;
    EXPECT_EQ(OruInvitation_SelectSrpPassword(newName.c_str(), "personal", chosen, sizeof(chosen)),
              1);
    EXPECT_EQ(std::string(chosen), posted[1].second);
}

/* Open Link reaches the main window's connect request, which loads the
 * invitation behind the link: the session gets its target, the "inv+" name
 * and its password. A link that does not load shows "Invalid URL" and
 * starts nothing. */
TEST_F(InvitationWindow, OpenedLinkConnectsThroughTheMainWindow)
{
    OruSettings* settings = OruSettings_New(0, nullptr);
    ASSERT_NE(settings, nullptr);
    OruSettings_SetControlMode(settings, 1);
    ASSERT_GE(OruSettings_SetKilnEnabled(settings, FALSE), 0);
    auto* main = new OruMainWindowController(settings);
    RecordingManager manager;
    main->setSessionManager(&manager);
    OruSingleton::sharedInstance().setDelegate(main);
    Command(R"(put /l9 {"password":"pw1","id":"0a1b2c3d-0000-4000-8000-00000000abcd",)"
            R"("targetId":"4711"})");

    QGuiApplication::clipboard()->setText(QString::fromStdString(Base() + "/l9"));
    {
        OruInvitationWindowController window(false);
        window.actionButton()->click();
    }
    ASSERT_EQ(manager.seen.size(), 1u);
    EXPECT_EQ(manager.seen[0], "4711 inv+0a1b2c3d-0000-4000-8000-00000000abcd pw1");

    AnsweredBox seen;
    AnswerNextBox(QString(), &seen);
    {
        OruInvitationWindowController window(false);
        window.invitationField()->setText(QString::fromStdString(Base() + "/missing"));
        window.actionButton()->click();
    }
    EXPECT_EQ(seen.text + seen.informative, QStringLiteral("Invalid URL"));
    EXPECT_EQ(manager.seen.size(), 1u);

    /* A link whose service cannot be reached is not called invalid. */
    AnswerNextBox(QString(), &seen);
    {
        OruInvitationWindowController window(false);
        window.invitationField()->setText(QStringLiteral("https://127.0.0.1:1/l9"));
        window.actionButton()->click();
    }
    EXPECT_EQ(seen.text + seen.informative,
              QStringLiteral("The invitation service could not be reached. Check the network "
                             "connection and try again."));
    EXPECT_EQ(manager.seen.size(), 1u);

    OruSingleton::sharedInstance().setDelegate(nullptr);
    OruGui_SetQuitting(true);
    delete main;
    OruGui_SetQuitting(false);
    OruSettings_Free(settings);
}

} // namespace
