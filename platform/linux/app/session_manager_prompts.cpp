#include "platform/linux/app/session_manager_prompts.h"

#include <QByteArray>

#include "platform/linux/app/certificate_window.h"
#include "platform/linux/app/credentials_window.h"
#include "platform/linux/lib/shared/i18n_helper.h"
#include "platform/linux/lib/shared/message_window.h"
#include "platform/linux/lib/shared/thread_helper.h"
#include "utils/log_macros.h"

#define TAG "quor.app.session_prompts"

namespace quor::app
{

namespace
{

constexpr uint32_t kBoxError = 16;

} // namespace

void OruSessionWindowPrompts::SetSessionWindowOpener(WindowOpener opener, WindowReleaser releaser)
{
    opener_ = std::move(opener);
    releaser_ = std::move(releaser);
}

void OruSessionWindowPrompts::ShowProgress(OruSessionManager* manager,
                                           SessionConnectionContext* context)
{
    if (manager)
        manager_ = manager;
    const int shown = OruGui_Invoke(
        [this, context]
        {
            auto* window = new ConnectionWindowController(context);
            window->setAttribute(Qt::WA_DeleteOnClose, false);
            window->SetDelegate(this);
            progress_[context] = window;
            window->show();
        });
    if (shown != 1)
        ORU_WLOG_WARN(TAG, "the connection window could not be shown");
}

void OruSessionWindowPrompts::CloseProgress(SessionConnectionContext* context)
{
    const int closed = OruGui_Invoke(
        [this, context]
        {
            auto it = progress_.find(context);
            if (it == progress_.end())
                return;
            it->second->CloseWindow();
            it->second->deleteLater();
            progress_.erase(it);
        });
    if (closed != 1)
        ORU_WLOG_WARN(TAG, "the connection window could not be closed");
}

void OruSessionWindowPrompts::OnConnectionCancelled(SessionConnectionContext* context)
{
    if (manager_)
        manager_->OnConnectionCancelled(context);
}

int OruSessionWindowPrompts::AskCertificate(SessionConnectionContext*, OruCert* cert,
                                            const char* host, bool changed)
{
    return OruGui_Ask([cert, host, changed]() -> QDialog*
                      { return new OruCertificateExceptionWindowController(cert, host, changed); },
                      0, 0);
}

int OruSessionWindowPrompts::AskMessage(const char* key, uint32_t type)
{
    const QByteArray text = OruI18nHelper::localisedString(key).toUtf8();
    return OruMessageWindow_MessageBox(nullptr, text.constData(), nullptr, type);
}

OruCredentialsAnswer OruSessionWindowPrompts::AskCredentials(SessionConnectionContext* context)
{
    OruCredentialsAnswer answer;
    answer.authType = context->authType;
    /* The window is gone when OruGui_Ask returns: its answer is copied as
     * it finishes. */
    const int result = OruGui_Ask(
        [context, &answer]() -> QDialog*
        {
            CredentialsWindowController* window =
                CredentialsWindowController::InitWithConnectionContext(context);
            if (!window)
                return nullptr;
            QObject::connect(window, &QDialog::finished, window,
                             [window, &answer]
                             {
                                 answer.authType = window->GetAuthType();
                                 const char* user = window->GetUsername();
                                 const char* password = window->GetPassword();
                                 answer.username = user ? user : "";
                                 answer.password = password ? password : "";
                                 answer.rememberPassword = window->GetRememberPassword();
                                 answer.automaticLogin = window->GetAutomaticLogin();
                                 answer.friendlyName = window->FriendlyName().toStdString();
                                 answer.friendlyText = window->FriendlyText().toStdString();
                             });
            return window;
        },
        0, ORU_CREDENTIALS_RESULT_CANCELLED);
    answer.accepted = result == ORU_CREDENTIALS_RESULT_ACCEPTED;
    if (!answer.accepted)
        answer.password.assign(answer.password.size(), '\0');
    return answer;
}

void OruSessionWindowPrompts::PostError(const char* statusText)
{
    const QByteArray text =
        statusText ? QByteArray(statusText)
                   : OruI18nHelper::localisedString("wndMain.msgConnectionFailed").toUtf8();
    OruMessageWindow_MessageBoxAsync(nullptr, text.constData(), nullptr, kBoxError);
}

void* OruSessionWindowPrompts::OpenSessionWindow(OruSessionEntry* entry)
{
    if (!opener_)
        return nullptr;
    void* window = nullptr;
    if (OruGui_Invoke([&] { window = opener_(manager_, entry); }) != 1)
        return nullptr;
    return window;
}

void OruSessionWindowPrompts::ReleaseSessionWindow(void* window)
{
    if (releaser_ && window)
    {
        WindowReleaser releaser = releaser_;
        OruGui_Post([releaser, window] { releaser(window); });
    }
}

} // namespace quor::app
