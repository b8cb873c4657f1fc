/*
 * The connect window (the Connect button follows the field; every ending
 * gives its response) and the connection-progress window (the target shown
 * as plain text, one cancellation however often Cancel is pressed), with
 * their titles.
 */
#include "platform/linux/app/connect_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include "core/settings.h"
#include "core/settings_accessors.h"
#include "platform/linux/lib/shared/i18n_helper.h"
#include "platform/linux/lib/shared/shell_test_env.h"
#include "platform/linux/lib/shared/thread_helper.h"

namespace
{

using quor::app::ConnectionWindowController;
using quor::app::ConnectionWindowControllerDelegate;
using quor::app::ConnectWindowController;
using quor::app::SessionConnectionContext;

QString Product() { return OruI18nHelper::localisedString("quor.productName"); }

/* Disabled while empty, enabled with any text at all. */
TEST(ConnectWindow, ConnectButtonFollowsTheField)
{
    ConnectWindowController window;
    EXPECT_EQ(window.windowTitle(), Product() + QStringLiteral(" Open Connection"));
    EXPECT_EQ(window.Response(), 0);
    EXPECT_FALSE(window.connectButton()->isEnabled());
    for (const QString& text : {QStringLiteral("1"), QStringLiteral(" "),
                                QStringLiteral("123 456 789"), QString(300, QLatin1Char('h'))})
    {
        window.targetField()->setText(text);
        EXPECT_TRUE(window.connectButton()->isEnabled()) << text.toStdString();
        window.targetField()->clear();
        EXPECT_FALSE(window.connectButton()->isEnabled());
    }
}

/* Each way of ending the modal window, and what the caller reads. */
TEST(ConnectWindow, ResponsesOfRunModal)
{
    struct Case
    {
        const char* name;
        std::function<void(ConnectWindowController*)> end;
        int64_t response;
    };
    const Case cases[] = {
        {"connect",
         [](ConnectWindowController* w)
         {
             w->targetField()->setText(QStringLiteral("host.example"));
             w->connectButton()->click();
         },
         1},
        {"cancel", [](ConnectWindowController* w) { w->OnCancel(); }, 0},
        {"title bar",
         [](ConnectWindowController* w)
         {
             w->targetField()->setText(QStringLiteral("host.example"));
             w->close();
         },
         0},
        {"escape",
         [](ConnectWindowController* w)
         {
             w->targetField()->setText(QStringLiteral("host.example"));
             QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(w, &key);
         },
         0},
    };
    for (const Case& test : cases)
    {
        ConnectWindowController window;
        ActOnGuiUntil(
            [&]
            {
                if (QApplication::activeModalWidget() != &window)
                    return false;
                test.end(&window);
                return true;
            });
        EXPECT_EQ(window.RunModal(), test.response) << test.name;
        EXPECT_EQ(window.Response(), test.response) << test.name;
        EXPECT_FALSE(window.isVisible());
        if (test.response == 1)
        {
            EXPECT_EQ(window.Target(), QStringLiteral("host.example"));
        }
    }
}

/* The Connect button cannot end the window without a target (Return in an
 * empty field). */
TEST(ConnectWindow, NoConnectWithoutTarget)
{
    ConnectWindowController window;
    window.show();
    window.OnConnect();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(window.Response(), 0);
    window.OnCancel();
}

class CountingDelegate : public ConnectionWindowControllerDelegate
{
public:
    void OnConnectionCancelled(SessionConnectionContext* context) override
    {
        ++calls;
        seen = context;
    }
    int calls = 0;
    SessionConnectionContext* seen = nullptr;
};

class ConnectionWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        settings_ = OruSettings_New(0, nullptr);
        ASSERT_NE(settings_, nullptr);
        OruSettings_SetTargetId(settings_, "<b>123456789</b>");
        context_.settings = settings_;
    }
    void TearDown() override { OruSettings_Free(settings_); }

    OruSettings* settings_ = nullptr;
    SessionConnectionContext context_;
};

/* The target as plain text, a running busy bar, the title. */
TEST_F(ConnectionWindow, ShowsTarget)
{
    ConnectionWindowController window(&context_);
    EXPECT_EQ(window.windowTitle(), Product() + QStringLiteral(" Connection"));
    EXPECT_EQ(window.connectToLabel()->text(),
              QStringLiteral("Connecting to %1")
                  .arg(QString::fromUtf8(OruSettings_GetTargetId(settings_))));
    EXPECT_TRUE(window.connectToLabel()->text().contains(QStringLiteral("<b>")));
    EXPECT_EQ(window.connectToLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(window.progressBar()->maximum(), 0);
    EXPECT_EQ(window.ConnectionContext(), &context_);

    SessionConnectionContext empty;
    ConnectionWindowController noTarget(&empty);
    EXPECT_EQ(noTarget.connectToLabel()->text(), QStringLiteral("Connecting to "));
}

/* Cancel twice (button, then Escape and the title bar): the delegate hears
 * it once, the button is disabled and the status says so; the window stays
 * until the manager closes it. */
TEST_F(ConnectionWindow, CancelOnce)
{
    ConnectionWindowController window(&context_);
    CountingDelegate delegate;
    window.SetDelegate(&delegate);
    window.show();

    window.cancelButton()->click();
    EXPECT_EQ(delegate.calls, 1);
    EXPECT_EQ(delegate.seen, &context_);
    EXPECT_FALSE(window.cancelButton()->isEnabled());
    EXPECT_EQ(window.statusLabel()->text(), QStringLiteral("Cancelling..."));

    window.cancelButton()->click();
    window.OnCancel();
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&window, &key);
    EXPECT_FALSE(window.close());
    EXPECT_EQ(delegate.calls, 1);
    EXPECT_TRUE(window.isVisible());

    window.CloseWindow();
    EXPECT_FALSE(window.isVisible());
}

/* Without a delegate Cancel does nothing; closing by the title bar counts as
 * Cancel. */
TEST_F(ConnectionWindow, CancelNeedsDelegate)
{
    ConnectionWindowController window(&context_);
    window.show();
    window.cancelButton()->click();
    EXPECT_TRUE(window.cancelButton()->isEnabled());
    EXPECT_TRUE(window.statusLabel()->text().isEmpty());

    CountingDelegate delegate;
    window.SetDelegate(&delegate);
    EXPECT_FALSE(window.close());
    EXPECT_EQ(delegate.calls, 1);
    EXPECT_FALSE(window.cancelButton()->isEnabled());
    window.CloseWindow();
}

} // namespace
