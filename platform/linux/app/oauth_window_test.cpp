/*
 * The directory sign-in status view and sign-in window, offscreen, against
 * the test identity provider (tests/peers/identity_provider.py), which also
 * serves the directory configuration naming itself; the desktop's opener is
 * a recording handler.
 */
#include "platform/linux/app/oauth_window.h"

#include <filesystem>
#include <memory>
#include <string>

#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "directory/identity_provider_test_support.h"
#include "directory/kiln.h"
#include "core/settings.h"
#include "core/settings_accessors.h"
#include "platform/linux/lib/shared/shell_test_env.h"

namespace
{

using quor::app::OruOAuthStatusViewController;
using quor::app::OruOAuthWindowController;

/* What the label shows, as plain text. */
std::string Shown(const QLabel* label)
{
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText().toStdString();
}

class OAuthWindowTest : public OruIdentityProviderTest
{
protected:
    void SetUp() override
    {
        OruIdentityProviderTest::SetUp();
        Command("interval 0.05");
        Command("username alice");
        Command("verification_uri none");
        Command("status /.well-known/configuration 0");
        std::filesystem::remove_all(folder_->Path("kiln"));
    }
    void TearDown() override
    {
        /* Each view joined its status thread when it went: none is left,
         * without waiting. */
        EXPECT_EQ(quor::app::OruOAuthStatusWorker::LiveThreads(), 0);
    }

    static bool WaitState(OruOAuthStatusViewController* view, int state)
    {
        PumpEventsUntil([&] { return view->state() == state; }, 20000);
        return view->state() == state;
    }
    static bool WaitSheetState(OruOAuthWindowController* sheet, int state)
    {
        QPointer<OruOAuthWindowController> alive(sheet);
        PumpEventsUntil([&] { return !alive || alive->state() == state; }, 20000);
        return alive && alive->state() == state;
    }
};

// Not available without a configuration, not signed in without a saved
// device code, invalid for a code the provider does not know.
TEST_F(OAuthWindowTest, StatusStatesWithoutSignIn)
{
    Command("status /.well-known/configuration 404");
    {
        OruOAuthStatusViewController view;
        view.setKilnUrl(QString::fromStdString(Base()));
        ASSERT_TRUE(WaitState(&view, quor::app::kOAuthStatusNotAvailable));
        EXPECT_EQ(Shown(view.statusLabel()), "Not Available");
    }
    Command("status /.well-known/configuration 0");
    {
        OruOAuthStatusViewController view;
        view.setKilnUrl(QString::fromStdString(Base()));
        ASSERT_TRUE(WaitState(&view, quor::app::kOAuthStatusSignedOut));
        EXPECT_EQ(Shown(view.statusLabel()), "Log in");
        EXPECT_NE(view.statusLabel()->text().indexOf(QStringLiteral("href=\"Login\"")), -1);
    }
    std::filesystem::create_directories(folder_->Path("kiln/test"));
    quor::test::WriteText(folder_->Path("kiln/test/oauth.cfg"),
                          R"({"device_code": "never-issued"})");
    {
        OruOAuthStatusViewController view;
        view.setKilnUrl(QString::fromStdString(Base()));
        ASSERT_TRUE(WaitState(&view, quor::app::kOAuthStatusInvalid));
        EXPECT_EQ(Shown(view.statusLabel()), "Invalid Refresh Log out");
    }
}

// A login from the Log in link: the verification page goes to the desktop,
// the approval closes the sheet, the status shows the user name literally
// and quorUserChanged is set; Log out then shows Log in and sets it again.
TEST_F(OAuthWindowTest, LoginAndLogoutFromTheStatusView)
{
    Command("username <a href=x>y</a>");
    RecordingUrlHandler desktop;
    OruOAuthStatusViewController view;
    view.setKilnUrl(QString::fromStdString(Base()));
    ASSERT_TRUE(WaitState(&view, quor::app::kOAuthStatusSignedOut));

    EXPECT_TRUE(view.textFieldOpenUrl(view.statusLabel(), QUrl(QStringLiteral("Login"))));
    OruOAuthWindowController* sheet = view.sheet();
    ASSERT_NE(sheet, nullptr);
    ASSERT_TRUE(WaitSheetState(sheet, quor::app::kOAuthWindowLoggingIn));
    EXPECT_TRUE(sheet->cancelButton()->isEnabled());
    PumpEventsUntil([&] { return !desktop.opened.isEmpty(); }, 10000);
    ASSERT_EQ(desktop.opened.size(), 1);
    EXPECT_EQ(desktop.opened[0].toString().toStdString(), Base() + "/device");
    EXPECT_EQ(view.quorUserChanged(), 0);

    Command("approve");
    ASSERT_TRUE(WaitState(&view, quor::app::kOAuthStatusSignedIn));
    EXPECT_EQ(view.sheet(), nullptr);
    EXPECT_EQ(Shown(view.statusLabel()), "<a href=x>y</a> | Log out");
    EXPECT_EQ(view.quorUserChanged(), 1);

    view.setQuorUserChanged(0);
    EXPECT_TRUE(view.textFieldOpenUrl(view.statusLabel(), QUrl(QStringLiteral("Logout"))));
    ASSERT_TRUE(WaitState(&view, quor::app::kOAuthStatusSignedOut));
    EXPECT_EQ(view.sheet(), nullptr);
    EXPECT_EQ(view.quorUserChanged(), 1);
    EXPECT_GE(CountRecords("/auth/device-logout"), 1u);
}

// Changing only the letter case of the URL does not take it (no refresh);
// another URL does.
TEST_F(OAuthWindowTest, CaseOnlyUrlChangeDoesNotRefresh)
{
    OruOAuthStatusViewController view;
    view.setKilnUrl(QString::fromStdString(Base()));
    ASSERT_TRUE(WaitState(&view, quor::app::kOAuthStatusSignedOut));
    const size_t checks = CountRecords("/.well-known/configuration");
    view.setKilnUrl(QString::fromStdString(Base()).toUpper());
    EXPECT_EQ(view.kilnUrl(), Base());
    EXPECT_EQ(view.state(), quor::app::kOAuthStatusSignedOut);
    view.setKilnUrl(QString::fromStdString(Base() + "/"));
    EXPECT_EQ(view.kilnUrl(), Base() + "/");
    /* Events are pumped meanwhile: the thread hands its states to this one. */
    PumpEventsUntil([&] { return CountRecords("/.well-known/configuration") > checks; }, 20000);
    EXPECT_GT(CountRecords("/.well-known/configuration"), checks);
    ASSERT_TRUE(WaitState(&view, quor::app::kOAuthStatusSignedOut));
}

// Cancel while polling: "Cancelling...", then "Cancelled", and the sheet
// closes on its own afterwards.
TEST_F(OAuthWindowTest, CancelWhilePolling)
{
    RecordingUrlHandler desktop;
    auto* sheet = new OruOAuthWindowController(quor::app::kOAuthActionLogin, Base());
    QPointer<OruOAuthWindowController> alive(sheet);
    sheet->runSheet();
    ASSERT_TRUE(WaitSheetState(sheet, quor::app::kOAuthWindowLoggingIn));
    sheet->onCancel();
    EXPECT_FALSE(sheet->cancelButton()->isEnabled());
    ASSERT_TRUE(WaitSheetState(sheet, quor::app::kOAuthWindowCancelled));
    EXPECT_EQ(Shown(sheet->statusLabel()), "Cancelled");
    EXPECT_FALSE(alive.isNull());
    PumpEventsUntil([&] { return alive.isNull(); }, 10000);
    EXPECT_TRUE(alive.isNull());
}

// A verification page that is no web link is not handed to the desktop,
// neither at once nor from the status text's link.
TEST_F(OAuthWindowTest, FileVerificationPageRefused)
{
    Command("verification_uri file:///tmp");
    RecordingUrlHandler desktop;
    auto* sheet = new OruOAuthWindowController(quor::app::kOAuthActionLogin, Base());
    QPointer<OruOAuthWindowController> alive(sheet);
    sheet->runSheet();
    ASSERT_TRUE(WaitSheetState(sheet, quor::app::kOAuthWindowLoggingIn));
    EXPECT_TRUE(sheet->textFieldOpenUrl(sheet->statusLabel(), QUrl(QStringLiteral("file:///tmp"))));
    PumpEventsUntil([] { return false; }, 100);
    EXPECT_TRUE(desktop.opened.isEmpty());
    sheet->onCancel();
    PumpEventsUntil([&] { return alive.isNull(); }, 10000);
    EXPECT_TRUE(alive.isNull());
}

// A directory without configuration ends the sheet in the error state,
// whose Cancel closes it at once.
TEST_F(OAuthWindowTest, NoConfigurationIsAnError)
{
    Command("status /.well-known/configuration 404");
    auto* sheet = new OruOAuthWindowController(quor::app::kOAuthActionLogin, Base());
    QPointer<OruOAuthWindowController> alive(sheet);
    sheet->runSheet();
    ASSERT_TRUE(WaitSheetState(sheet, quor::app::kOAuthWindowError));
    EXPECT_EQ(Shown(sheet->statusLabel()), "An unexpected error occured.");
    EXPECT_TRUE(sheet->cancelButton()->isEnabled());
    sheet->onCancel();
    PumpEventsUntil([&] { return alive.isNull(); }, 10000);
    EXPECT_TRUE(alive.isNull());
}

// The label of each status state; a state above 5 keeps the text.
TEST(OAuthStatusModelTest, MarkupPerState)
{
    const struct
    {
        int state;
        const char* markup;
    } cases[] = {
        {0, "Not Available"},
        {1, "Not Available"},
        {2, "<a href=\"Login\">Log in</a>"},
        {3, "b&amp;o&lt;b&gt; | <a href=\"Logout\">Log out</a>"},
        {4, ""},
        {5, "Invalid <a href=\"Login\">Refresh</a> <a href=\"Logout\">Log out</a>"},
    };
    for (const auto& c : cases)
    {
        std::string markup = "old";
        EXPECT_TRUE(quor::app::OruOAuthStatus_Markup(c.state, "b&o<b>", &markup));
        EXPECT_EQ(markup, c.markup) << c.state;
    }
    std::string markup = "old";
    EXPECT_FALSE(quor::app::OruOAuthStatus_Markup(6, "x", &markup));
    EXPECT_EQ(markup, "old");
}

// Only http and https verification pages open.
TEST(OAuthStatusModelTest, WebUrlCheck)
{
    const struct
    {
        const char* url;
        bool web;
    } cases[] = {
        {"https://idp.example/device", true}, {"HTTP://idp.example/", true}, {"file:///tmp", false},
        {"javascript:alert(1)", false},       {"https://", false},           {"", false}};
    for (const auto& c : cases)
        EXPECT_EQ(quor::app::OruOAuthWindow_IsWebUrl(c.url), c.web) << c.url;
}

// The preferences action reconnects the directory client when KilnEnabled or
// KilnUrl changed, or else when the signed-in user changed.
TEST(OAuthStatusModelTest, ApplyKilnSettings)
{
    std::unique_ptr<OruSettings, decltype(&OruSettings_Free)> settings(OruSettings_New(0, nullptr),
                                                                       OruSettings_Free);
    ASSERT_NE(settings, nullptr);
    OruKiln* kiln = OruKiln_Get("wss://apply.test");
    ASSERT_NE(kiln, nullptr);
    (void)OruSettings_SetKilnEnabled(settings.get(), FALSE);
    (void)OruSettings_SetKilnUrl(settings.get(), "wss://other.test");
    EXPECT_TRUE(quor::app::OruOAuth_ApplyKilnSettings(kiln, settings.get(), false));
    EXPECT_STREQ(OruKiln_GetUrl(kiln), "wss://other.test");
    EXPECT_FALSE(OruKiln_GetEnabled(kiln));
    EXPECT_FALSE(quor::app::OruOAuth_ApplyKilnSettings(kiln, settings.get(), false));
    EXPECT_TRUE(quor::app::OruOAuth_ApplyKilnSettings(kiln, settings.get(), true));
    OruKiln_Release(kiln);
}

} // namespace
