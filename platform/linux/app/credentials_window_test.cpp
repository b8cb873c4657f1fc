/*
 * The permission-request prompt of the sharing side: the result of each
 * ending (and the dialog property that carries it through OruGui_Ask), the
 * requester's texts shown literally, the prompt run from a worker with a
 * time-out; the model of the request; the secondary cursor window, which
 * exists only as an interface.
 */
#include "platform/linux/app/credentials_window.h"

#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include "core/auth_type.h"
#include "platform/linux/app/secondary_cursor_window.h"
#include "platform/linux/lib/shared/i18n_helper.h"
#include "platform/linux/lib/shared/shell_test_env.h"
#include "platform/linux/lib/shared/thread_helper.h"

namespace
{

using quor::app::CredentialsWindowController;
using quor::app::CredentialsWindowModel;
using quor::app::SecondaryCursorWindowController;

int PropertyOf(const QDialog* dialog) { return dialog->property(ORU_GUI_RESULT_PROPERTY).toInt(); }

void PressEscape(QWidget* window)
{
    QKeyEvent key(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(window, &key);
}

/* The open prompt (window-modal from a worker, application-modal else). */
CredentialsWindowController* OpenPrompt()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* prompt = qobject_cast<CredentialsWindowController*>(widget);
            prompt && prompt->isVisible())
            return prompt;
    return nullptr;
}

struct Ending
{
    const char* name;
    std::function<void(CredentialsWindowController*)> end;
    int32_t result;
};

const Ending kEndings[] = {
    {"accept", [](CredentialsWindowController* w) { w->acceptButton()->click(); }, 0},
    {"deny", [](CredentialsWindowController* w) { w->denyButton()->click(); },
     static_cast<int32_t>(0x80004004u)},
    {"title bar", [](CredentialsWindowController* w) { w->close(); }, 1223},
    {"escape", [](CredentialsWindowController* w) { PressEscape(w); }, 1223},
};

/* Each ending through ShowModal; the property equals the result before and
 * after. */
TEST(CredentialsWindow, PfpNegotiateResults)
{
    EXPECT_EQ(ORU_CREDENTIALS_RESULT_CANCELLED, static_cast<int32_t>(0x80004004u));
    for (const Ending& test : kEndings)
    {
        std::unique_ptr<CredentialsWindowController> window(
            CredentialsWindowController::InitWithPfpNegotiate());
        EXPECT_EQ(window->Result(), 1223);
        EXPECT_EQ(PropertyOf(window.get()), 1223);
        ActOnGuiUntil(
            [&]
            {
                if (QApplication::activeModalWidget() != window.get())
                    return false;
                test.end(window.get());
                return true;
            });
        EXPECT_EQ(window->ShowModal(), test.result) << test.name;
        EXPECT_EQ(window->Result(), test.result) << test.name;
        EXPECT_EQ(PropertyOf(window.get()), test.result) << test.name;
        EXPECT_FALSE(window->isVisible());
    }
}

/* The requester's name and text are shown as typed, never as markup; a
 * null string changes nothing; the title names the product. */
TEST(CredentialsWindow, FriendlyTextsArePlain)
{
    std::unique_ptr<CredentialsWindowController> window(
        CredentialsWindowController::InitWithPfpNegotiate());
    EXPECT_EQ(window->windowTitle(),
              OruI18nHelper::localisedString("quor.productName") + QStringLiteral(" Security"));
    window->SetFriendlyName(QStringLiteral("<b>x</b>"));
    window->SetFriendlyText(QStringLiteral(
        "<img src=\"file:///etc/passwd\">&amp; <a href=\"https://e.example/\">y</a>"));
    window->SetFriendlyName(QString());
    window->SetFriendlyText(QString());
    EXPECT_EQ(window->FriendlyName(), QStringLiteral("<b>x</b>"));
    EXPECT_EQ(window->friendlyNameLabel()->text(), QStringLiteral("<b>x</b>"));
    EXPECT_EQ(window->friendlyTextLabel()->text(),
              QStringLiteral(
                  "<img src=\"file:///etc/passwd\">&amp; <a href=\"https://e.example/\">y</a>"));
    for (QLabel* label : {window->friendlyNameLabel(), window->friendlyTextLabel()})
    {
        EXPECT_EQ(label->textFormat(), Qt::PlainText);
        EXPECT_FALSE(label->openExternalLinks());
    }
    /* What the sharing side reads after an accept: the type and the texts. */
    EXPECT_EQ(window->GetAuthType(), ORU_AUTH_TYPE_PFP);
    EXPECT_EQ(window->GetUsername(), nullptr);
    EXPECT_EQ(window->GetPassword(), nullptr);
    /* No button answers Return: a stranger is not accepted by a stray key. */
    EXPECT_FALSE(window->acceptButton()->isDefault());
    EXPECT_FALSE(window->acceptButton()->autoDefault());
}

/* From a worker through OruGui_Ask with the sharing side's refusal 1223:
 * the buttons' answers come back, and an unanswered prompt closes at the
 * time-out with the refusal. */
TEST(CredentialsWindow, AskedFromWorker)
{
    struct Case
    {
        const Ending* ending;
        uint32_t timeoutMs;
        int answer;
    };
    const Case cases[] = {
        {&kEndings[0], 60000, 0},
        {&kEndings[1], 60000, static_cast<int32_t>(0x80004004u)},
        {&kEndings[2], 60000, 1223},
        {nullptr, 50, 1223},
    };
    for (const Case& test : cases)
    {
        std::atomic<bool> done{false};
        int answer = -1;
        std::thread worker(
            [&]
            {
                answer = OruGui_Ask(
                    []
                    {
                        CredentialsWindowController* prompt =
                            CredentialsWindowController::InitWithPfpNegotiate();
                        prompt->SetFriendlyName(QStringLiteral("<b>x</b>"));
                        prompt->SetFriendlyText(QStringLiteral("let me in"));
                        return prompt;
                    },
                    test.timeoutMs, 1223);
                done = true;
            });
        QPointer<CredentialsWindowController> seen;
        bool shown = false;
        PumpEventsUntil(
            [&]
            {
                if (!shown && (seen = OpenPrompt()) && (shown = true) && test.ending)
                {
                    EXPECT_EQ(seen->friendlyNameLabel()->text(), QStringLiteral("<b>x</b>"));
                    test.ending->end(seen);
                }
                return done.load();
            },
            20000);
        worker.join();
        EXPECT_EQ(answer, test.answer) << (test.ending ? test.ending->name : "time-out");
        EXPECT_TRUE(shown);
        PumpEventsUntil(
            [&]
            {
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return !seen;
            },
            10000);
        EXPECT_FALSE(seen) << "the prompt is deleted after its answer";
        EXPECT_EQ(OpenPrompt(), nullptr);
    }
}

/* The model of an incoming request: PFP, no offered types, nothing to
 * read but the texts. */
TEST(CredentialsWindowModel, PfpNegotiate)
{
    std::unique_ptr<CredentialsWindowModel> model = CredentialsWindowModel::InitWithPfPNegotiate();
    EXPECT_TRUE(model->IsPfpNegotiate());
    EXPECT_EQ(model->AuthType(), ORU_AUTH_TYPE_PFP);
    EXPECT_EQ(model->AuthTypeCount(), 0u);
    EXPECT_TRUE(model->FriendlyName().empty());
    EXPECT_TRUE(model->SrdEntries().empty());
    for (int32_t index : {-1, 0, 1, 255, 256})
        EXPECT_EQ(model->AuthTypeAtIndex(index), 255) << index;

    model->SetStringProperty(&CredentialsWindowModel::SetFriendlyText, "hello");
    model->SetStringProperty(&CredentialsWindowModel::SetFriendlyText, nullptr);
    EXPECT_EQ(model->FriendlyText(), "hello");
}

/* What a login gives per chosen type; the offered types by index. */
TEST(CredentialsWindowModel, ReadingsByType)
{
    std::unique_ptr<CredentialsWindowModel> model = CredentialsWindowModel::InitWithPfPNegotiate();
    model->SetSrpPassword("srp");
    model->SetSrdUsername("user");
    model->SetSrdPassword("srd");
    model->SetSrpRememberPassword(true);
    model->SetSrdAutoLogin(true);
    struct Case
    {
        uint8_t type;
        const char* username;
        const char* password;
        bool remember;
    };
    const Case cases[] = {
        {ORU_AUTH_TYPE_PFP, nullptr, nullptr, false},
        {ORU_AUTH_TYPE_SRP, nullptr, "srp", true},
        {ORU_AUTH_TYPE_SRD, "user", "srd", false},
        {ORU_AUTH_TYPE_NTLM, nullptr, nullptr, false},
    };
    for (const Case& test : cases)
    {
        model->SetAuthType(test.type);
        EXPECT_STREQ(model->Username(), test.username) << int(test.type);
        EXPECT_STREQ(model->Password(), test.password) << int(test.type);
        EXPECT_EQ(model->RememberPassword(), test.remember) << int(test.type);
        EXPECT_TRUE(model->AutomaticLogin()) << int(test.type);
    }

    const uint8_t offered[] = {ORU_AUTH_TYPE_SRD, ORU_AUTH_TYPE_SRP, ORU_AUTH_TYPE_PFP};
    model->SetAuthTypes(offered, sizeof(offered));
    EXPECT_EQ(model->AuthTypeCount(), 3u);
    EXPECT_EQ(model->AuthTypeAtIndex(0), ORU_AUTH_TYPE_SRD);
    EXPECT_EQ(model->AuthTypeAtIndex(2), ORU_AUTH_TYPE_PFP);
    EXPECT_EQ(model->AuthTypeAtIndex(3), 255);
    uint8_t many[300] = {};
    model->SetAuthTypes(many, sizeof(many));
    EXPECT_EQ(model->AuthTypeCount(), 256u);
}

/* Callable before it exists; made once, never shown. */
TEST(SecondaryCursorWindow, InterfaceOnly)
{
    EXPECT_FALSE(SecondaryCursorWindowController::IsCursorVisible());
    SecondaryCursorWindowController::HideCursor();
    SecondaryCursorWindowController::SetPosition(10, 20);
    std::thread worker([] { SecondaryCursorWindowController::HideCursor(); });
    worker.join();

    SecondaryCursorWindowController* window = SecondaryCursorWindowController::InitWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(SecondaryCursorWindowController::InitWindow(), window);
    EXPECT_TRUE(SecondaryCursorWindowController::IsCursorVisible());
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(window->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QImage image(8, 8, QImage::Format_ARGB32);
    image.fill(Qt::red);
    window->SetCursorImage(image);
    EXPECT_FALSE(window->cursorImageView()->pixmap().isNull());
    window->HideCursor();
    window->SetWindowPosition(1, 2);
}

} // namespace
