/*
 * Every window and dialog of the application as it opens, at the default
 * font in English: no label, button or field is clipped (its text fits the
 * size it got), tables and trees show their cells' texts whole, and the
 * window is wide enough for its title. The Options window keeps one size
 * for all its pages.
 *
 * With ORU_SCREENSHOT_DIR set, each window is also saved there as a PNG
 * (scripts/screenshots.sh runs this on an Xvfb display for people to look
 * at).
 */
#include <gtest/gtest.h>

/* Before Qt's headers: the loopback fixture names a variable "slots". */
#include "platform/linux/app/exec_test_ends.h"

#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QStackedWidget>
#include <QTableWidget>
#include <QTextDocument>
#include <QTreeWidget>

#include "channel/file_transfer_channel.h"
#include "core/auth_type.h"
#include "session/sharee.h"
#include "core/settings.h"
#include "core/settings_accessors.h"
#include "platform/linux/app/about_window.h"
#include "platform/linux/app/access_control_window.h"
#include "platform/linux/app/bookmarks_window.h"
#include "platform/linux/app/certificate_window.h"
#include "platform/linux/app/chat_window.h"
#include "platform/linux/app/connect_window.h"
#include "platform/linux/app/exec_sessions_window.h"
#include "platform/linux/app/credentials_window.h"
#include "platform/linux/app/exec_window.h"
#include "platform/linux/app/file_transfer_channel_ex.h"
#include "platform/linux/app/file_transfer_window.h"
#include "platform/linux/app/main_window.h"
#include "platform/linux/app/session_manager.h"
#include "platform/linux/app/session_window.h"
#include "platform/linux/app/wisp_report_view_window.h"
#include "platform/linux/lib/shared/thread_helper.h"
#include "platform/linux/app/invitation_window.h"
#include "platform/linux/app/oauth_window.h"
#include "platform/linux/app/options_window.h"
#include "platform/linux/app/privacy_window.h"
#include "platform/linux/app/wisp_report_window.h"
#include "platform/linux/lib/shared/shell_test_env.h"
#include "utils/cert_test_support.h"
#include "utils/env.h"
#include "utils/i18n.h"

namespace
{

using namespace quor::app;

/* Room a window manager's title bar takes beside the title: icon and the
 * three buttons. */
constexpr int kTitleBarRoom = 120;

struct Clip
{
    std::string what;
    std::string text;
    int have;
    int need;
};

std::string Name(const QWidget* widget)
{
    std::string name = widget->metaObject()->className();
    if (!widget->objectName().isEmpty())
        name += "#" + widget->objectName().toStdString();
    return name;
}

/* Shown inside its window: not hidden, not on a page that is not shown. */
bool Shown(const QWidget* widget, const QWidget* window)
{
    return widget->isVisibleTo(const_cast<QWidget*>(window)) && widget->width() > 0;
}

/* The plain text a label shows (rich text without its markup). */
QString LabelText(const QLabel* label)
{
    if (label->textFormat() == Qt::PlainText ||
        (label->textFormat() == Qt::AutoText && !Qt::mightBeRichText(label->text())))
        return label->text();
    QTextDocument document;
    document.setHtml(label->text());
    return document.toPlainText();
}

int Widest(const QFontMetrics& metrics, const QString& text)
{
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

void CheckLabel(const QLabel* label, std::vector<Clip>* clips)
{
    const QString text = LabelText(label);
    if (text.trimmed().isEmpty())
        return;
    const QRect room = label->contentsRect().adjusted(label->margin(), label->margin(),
                                                      -label->margin(), -label->margin());
    if (text.contains(QChar(0x2026)))
        clips->push_back({Name(label) + " elided", text.toStdString(), room.width(), -1});
    if (label->wordWrap())
    {
        const int need = label->heightForWidth(label->width());
        if (need > label->height())
            clips->push_back({Name(label) + " height", text.toStdString(), label->height(), need});
        return;
    }
    const int need = Widest(label->fontMetrics(), text);
    if (need > room.width())
        clips->push_back({Name(label), text.toStdString(), room.width(), need});
    const int lines = static_cast<int>(text.count(QLatin1Char('\n'))) + 1;
    const int height = lines * label->fontMetrics().lineSpacing() - label->fontMetrics().leading();
    if (height > room.height())
        clips->push_back({Name(label) + " height", text.toStdString(), room.height(), height});
}

void CheckButton(const QAbstractButton* button, std::vector<Clip>* clips)
{
    if (button->text().isEmpty())
        return;
    /* The style's size for the text (and icon): anything less cuts it. */
    const QSize need = button->minimumSizeHint().expandedTo(button->sizeHint());
    if (need.width() > button->width())
        clips->push_back(
            {Name(button), button->text().toStdString(), button->width(), need.width()});
}

void CheckLineEdit(const QLineEdit* field, std::vector<Clip>* clips)
{
    const QString text = field->text().isEmpty() ? field->placeholderText() : field->text();
    if (text.isEmpty() || field->echoMode() != QLineEdit::Normal)
        return;
    /* Frame and the style's inner margins on both sides. */
    QLineEdit probe;
    probe.setFont(field->font());
    const int chrome =
        probe.sizeHint().width() - probe.fontMetrics().horizontalAdvance(QString(17, 'x'));
    const int need = field->fontMetrics().horizontalAdvance(text) + std::max(chrome, 8);
    if (need > field->width())
        clips->push_back({Name(field), text.toStdString(), field->width(), need});
}

void CheckCombo(const QComboBox* combo, std::vector<Clip>* clips)
{
    if (combo->currentText().isEmpty())
        return;
    if (combo->sizeHint().width() > combo->width() &&
        combo->sizeAdjustPolicy() != QComboBox::AdjustToMinimumContentsLengthWithIcon)
        clips->push_back({Name(combo), combo->currentText().toStdString(), combo->width(),
                          combo->sizeHint().width()});
}

/* Every shown cell of a table or tree: its text fits its column. */
void CheckView(const QAbstractItemView* view, std::vector<Clip>* clips)
{
    const QAbstractItemModel* model = view->model();
    if (!model)
        return;
    const QFontMetrics metrics = view->fontMetrics();
    std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& parent)
    {
        for (int row = 0; row < model->rowCount(parent); row++)
            for (int column = 0; column < model->columnCount(parent); column++)
            {
                const QModelIndex index = model->index(row, column, parent);
                const QString text = index.data(Qt::DisplayRole).toString();
                const QRect cell = view->visualRect(index);
                if (!text.isEmpty() && cell.isValid() && !view->indexWidget(index))
                {
                    /* The delegate's size for the cell: text, margins, icon. */
                    const int need =
                        std::max(view->sizeHintForIndex(index).width(), Widest(metrics, text));
                    if (need > cell.width())
                        clips->push_back(
                            {Name(view) + " cell", text.toStdString(), cell.width(), need});
                }
                if (column == 0 && model->hasChildren(index))
                    walk(index);
            }
    };
    walk(QModelIndex());
}

std::vector<Clip> Clipped(QWidget* window)
{
    std::vector<Clip> clips;
    const int title =
        window->fontMetrics().horizontalAdvance(window->windowTitle()) + kTitleBarRoom;
    if (window->isWindow() && !window->windowTitle().isEmpty() && title > window->width())
        clips.push_back(
            {"window title", window->windowTitle().toStdString(), window->width(), title});
    for (QWidget* widget : window->findChildren<QWidget*>())
    {
        if (!Shown(widget, window) || widget->window() != window)
            continue;
        /* Cut by the window's edge (a scroll area's contents may be). */
        const QRect place(widget->mapTo(window, QPoint(0, 0)), widget->size());
        bool scrolled = false;
        for (QWidget* up = widget->parentWidget(); up && up != window; up = up->parentWidget())
            scrolled = scrolled || qobject_cast<QAbstractScrollArea*>(up->parentWidget());
        if (!scrolled && !window->rect().contains(place))
            clips.push_back(
                {Name(widget) + " outside the window", "", window->width(), place.right() + 1});
        if (auto* label = qobject_cast<QLabel*>(widget))
            CheckLabel(label, &clips);
        else if (auto* button = qobject_cast<QAbstractButton*>(widget))
            CheckButton(button, &clips);
        else if (auto* field = qobject_cast<QLineEdit*>(widget))
        {
            if (!qobject_cast<QComboBox*>(field->parentWidget()))
                CheckLineEdit(field, &clips);
        }
        else if (auto* combo = qobject_cast<QComboBox*>(widget))
            CheckCombo(combo, &clips);
        else if (auto* view = qobject_cast<QAbstractItemView*>(widget))
        {
            if (!qobject_cast<QListWidget*>(view) || view->objectName().isEmpty())
                CheckView(view, &clips);
        }
    }
    return clips;
}

/* Shows the window as the application opens it, checks it and, when asked,
 * saves its picture. */
void Check(QWidget* window, const std::string& name)
{
    SCOPED_TRACE(name);
    window->show();
    /* A size change travels up the nested layouts one posted event at a
     * time. */
    for (int i = 0; i < 5; i++)
        QApplication::processEvents();
    const QString folder = qEnvironmentVariable("ORU_SCREENSHOT_DIR");
    if (!folder.isEmpty())
    {
        /* On a real display the window system answers a resize later:
         * the picture waits for the window to settle. */
        PumpEventsUntil([] { return false; }, 300);
        QDir().mkpath(folder);
        EXPECT_TRUE(window->grab().save(folder + "/" + QString::fromStdString(name) + ".png"));
    }
    for (const Clip& clip : Clipped(window))
        ADD_FAILURE() << name << " " << window->width() << "x" << window->height() << ": "
                      << clip.what << " \"" << clip.text << "\" has " << clip.have << " px, needs "
                      << clip.need;
}

class WindowFit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.Ok());
        ASSERT_TRUE(UseAppFolders(temp_, env_));
    }
    quor::test::TempFolder temp_;
    quor::test::ScopedEnv env_;
};

TEST_F(WindowFit, ApplicationWindows)
{
    Check(&OruAboutWindowController::sharedInstance(), "about");
    OruAboutWindowController::sharedInstance().hide();
    {
        OruPrivacyWindowController privacy;
        Check(&privacy, "privacy");
    }
    {
        ConnectWindowController connect;
        Check(&connect, "connect");
    }
    {
        OruBookmarksWindowController bookmarks(temp_.Path("bookmarks"));
        Check(&bookmarks, "bookmarks");
    }
    for (const bool create : {true, false})
    {
        OruInvitationWindowController invitation(create);
        Check(&invitation, create ? "invitation_create" : "invitation_open");
    }
}

TEST_F(WindowFit, CertificateWindows)
{
    ASSERT_TRUE(OruTestMakeRsaKey(temp_.Path("rsa.key")));
    std::string output;
    ASSERT_EQ(OruTestRun("openssl req -x509 -new -sha256 -key " +
                             OruTestQuote(temp_.Path("rsa.key")) +
                             " -subj '/C=DE/O=Quor Test/CN=sharer.example' -days 30 -addext "
                             "keyUsage=digitalSignature -out " +
                             OruTestQuote(temp_.Path("cert.pem")),
                         &output),
              0)
        << output;
    OruCert* cert = OruCert_Load(temp_.Path("cert.pem").c_str(), nullptr, nullptr);
    ASSERT_NE(cert, nullptr);
    {
        OruCertificateExceptionWindowController prompt(cert, "sharer.example:4490");
        Check(&prompt, "certificate_prompt");
    }
    {
        OruCertificateExceptionWindowController changed(cert, "sharer.example:4490", true);
        Check(&changed, "certificate_prompt_changed");
    }
    {
        OruCertificateWindowController details(cert, nullptr, nullptr, nullptr);
        Check(&details, "certificate_details");
    }
    OruCert_Free(cert);
}

TEST_F(WindowFit, SessionWindows)
{
    {
        OruChatWindowController chat(nullptr);
        Check(&chat, "chat");
    }
    for (uint16_t feature : {2, 3, 4, 5})
    {
        OruAccessControlWindowController prompt(feature, 30);
        Check(&prompt, "access_prompt_" + std::to_string(feature));
    }
    OruExecSessionsWindowController sessions(nullptr, nullptr, nullptr);
    Check(&sessions, "exec_sessions");
    for (uint32_t style : {0x01u, 0x02u, 0x04u, 0x08u, 0x10u, 0x20u, 0x40u, 0x80u})
    {
        OruExecWindowController exec(style, nullptr);
        Check(&exec, "exec_" + std::to_string(style));
        exec.cbxEnableLog->setChecked(true);
        Check(&exec, "exec_" + std::to_string(style) + "_log");
    }
    {
        OruWispReportWindowController report(nullptr);
        Check(&report, "wisp_report");
    }
}

TEST_F(WindowFit, ViewerWindows)
{
    {
        /* Viewing only: a sharing side would listen on the network. */
        OruSettings* settings = OruSettings_New(0, nullptr);
        ASSERT_NE(settings, nullptr);
        OruSettings_SetControlMode(settings, 1);
        ASSERT_GE(OruSettings_SetKilnEnabled(settings, FALSE), 0);
        {
            OruMainWindowController main(settings);
            Check(&main, "main_window_viewer");
        }
        OruSettings_Free(settings);
    }
    {
        OruSessionEntry entry;
        OruSessionWindowController session(nullptr, &entry);
        Check(&session, "session");
    }
    {
        OruSettings* settings = OruSettings_New(0, nullptr);
        ASSERT_NE(settings, nullptr);
        OruSettings_SetTargetId(settings, "127.0.0.1:4489");
        OruSharee* sharee = OruSharee_New(settings); /* takes the settings */
        ASSERT_NE(sharee, nullptr);
        SessionConnectionContext* context = SessionConnectionContext_New(sharee);
        ASSERT_NE(context, nullptr);
        {
            ConnectionWindowController connecting(context);
            Check(&connecting, "connecting");
        }
        /* The sign-in prompt of each kind of login. */
        context->interactive = true;
        for (uint8_t type : {ORU_AUTH_TYPE_SRP, ORU_AUTH_TYPE_SRD})
        {
            context->authTypes[0] = type;
            context->authTypeCount = 1;
            context->authType = type;
            std::unique_ptr<CredentialsWindowController> prompt(
                CredentialsWindowController::InitWithConnectionContext(context, nullptr, "tester"));
            ASSERT_TRUE(prompt);
            Check(prompt.get(), "credentials_" + std::to_string(type));
            /* Closed before it goes, as its answer closes it. */
            prompt->hide();
        }
        SessionConnectionContext_Free(context);
        OruSharee_Free(sharee);
    }
    {
        OruFileTransferChannel* channel = OruFileTransferChannel_New(FALSE);
        ASSERT_NE(channel, nullptr);
        OruFileTransferChannelEx* object = OruFileTransferChannelEx_New(
            channel, FALSE, [](std::function<void()> fn) { OruGui_Post(std::move(fn)); });
        ASSERT_NE(object, nullptr);
        QPointer<OruFileTransferWindowController> window =
            OruFileTransferWindowController::forChannel(object);
        ASSERT_TRUE(window);
        Check(window.data(), "file_transfer");
        /* A live row: a file on its way, with the longest status line of a
         * transfer under an hour (minutes left, sizes, rate). */
        channel->enabled = 1;
        channel->SendCreateReq = [](OruFileTransferChannel*, const OruFileTransferMsg*)
        { return 1; };
        const std::string file = temp_.Path("quarterly report 2026.pdf");
        std::ofstream(file) << "report";
        ASSERT_EQ(OruFileTransferChannelEx_SendFile(object, file.c_str()), 1);
        OruFileTransferEntry* entry = OruFileTransferChannelEx_GetEntry(object, 0);
        ASSERT_NE(entry, nullptr);
        char status[512] = "";
        ASSERT_GT(OruI18n_Format(status, sizeof(status), OruT("wndFileTransfer.transferRemaining"),
                                 "58 minutes", "128.6 MiB", "999.9 MiB", 12, "742.3 KiB"),
                  0);
        entry->statusText = status;
        window->didUpdateEntryAtIndex(0);
        Check(window.data(), "file_transfer_live");
        delete window.data();
        OruFileTransferChannelEx_Free(object);
        OruFileTransferChannel_Free(channel);
    }
    {
        std::unique_ptr<CredentialsWindowController> pfp(
            CredentialsWindowController::InitWithPfpNegotiate());
        ASSERT_TRUE(pfp);
        pfp->SetFriendlyName(QStringLiteral("desk/alice"));
        pfp->SetFriendlyText(QStringLiteral("Alice asks to connect"));
        Check(pfp.get(), "credentials_pfp");
        pfp->hide();
    }
    {
        OruWispReportViewWindowController view(QStringLiteral("Report"),
                                               QString::fromStdString(temp_.Path("report.html")));
        Check(&view, "wisp_report_view");
    }
}

TEST_F(WindowFit, OptionsAndSignIn)
{
    OruSettings* settings = OruSettings_New(0, nullptr);
    ASSERT_NE(settings, nullptr);
    {
        OruOptionsWindowController options(settings);
        options.show();
        QApplication::processEvents();
        QSize first;
        for (int page = 0; page < options.pageList()->count(); page++)
        {
            options.changeTabToTabAtIndex(page);
            PumpEventsUntil([&] { return !options.selectionChanging(); }, 5000);
            QApplication::processEvents();
            if (page == 0)
                first = options.size();
            EXPECT_EQ(options.size(), first) << "page " << page;
            Check(&options, "options_" + std::to_string(page));
        }
    }
    {
        auto* sheet = new OruOAuthWindowController(kOAuthActionLogin, "http://127.0.0.1:9");
        QPointer<OruOAuthWindowController> alive(sheet);
        Check(sheet, "sign_in");
        /* Each state's text as the sign-in goes on. */
        for (int state : {kOAuthWindowLoggingIn, kOAuthWindowDone, kOAuthWindowCancelling,
                          kOAuthWindowCancelled, kOAuthWindowError})
        {
            sheet->setState(state);
            Check(sheet, "sign_in_" + std::to_string(state));
        }
        delete alive.data();
    }
    OruSettings_Free(settings);
}

} // namespace
