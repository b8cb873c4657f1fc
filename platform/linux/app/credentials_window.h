/*
 * The credentials prompt: the modal window through which the user answers
 * one authentication step. On the sharing side it shows an incoming
 * prompt-for-permission request (InitWithPfpNegotiate): the requester's
 * friendly name and text, both shown as plain text, with Accept and Deny.
 *
 * Results (Result(), ShowModal() and the dialog's ORU_GUI_RESULT_PROPERTY,
 * which always equals Result(), so OruGui_Ask returns it):
 *   1223                                 no button yet; also when the window
 *                                        is closed any other way (title bar,
 *                                        Escape, a time-out): callers treat
 *                                        it as cancelled or denied
 *   0                                    the login or Accept button
 *   ORU_CREDENTIALS_RESULT_CANCELLED     the cancel or Deny button
 *                                        ((int32_t)0x80004004)
 *
 * The title is "wndCredentials.title" formatted with the product name.
 * GUI thread only.
 */
#pragma once

#include <cstdint>
#include <memory>

#include <QDialog>
#include <QString>

#include "platform/linux/app/credentials_window_model.h"

class QLabel;
class QPushButton;
class QWidget;

#define ORU_CREDENTIALS_RESULT_PENDING 1223
#define ORU_CREDENTIALS_RESULT_ACCEPTED 0
#define ORU_CREDENTIALS_RESULT_CANCELLED (static_cast<int32_t>(0x80004004u))

namespace quor::app
{

class CredentialsWindowController : public QDialog
{
    Q_OBJECT

public:
    /* A prompt for an incoming PFP request; result 1223. The caller then
     * sets the request's friendly name and text. */
    static CredentialsWindowController* InitWithPfpNegotiate(QWidget* parent = nullptr);

    ~CredentialsWindowController() override;

    /* The requester's name and text, shown as plain text ("<b>x</b>" stays
     * as typed). A null string leaves the model unchanged. */
    void SetFriendlyName(const QString& name);
    void SetFriendlyText(const QString& text);
    QString FriendlyName() const;
    QString FriendlyText() const;

    int32_t Result() const { return result_; }
    /* Runs the window modally until a button or a close ends it; the
     * result. */
    int32_t ShowModal();

    /* What a caller reads after a login (see CredentialsWindowModel). */
    uint8_t GetAuthType() const { return model_->AuthType(); }
    const char* GetUsername() const { return model_->Username(); }
    const char* GetPassword() const { return model_->Password(); }
    bool GetRememberPassword() const { return model_->RememberPassword(); }
    bool GetAutomaticLogin() const { return model_->AutomaticLogin(); }
    const CredentialsWindowModel& Model() const { return *model_; }

    /* The login (request, Accept) and the cancel (Deny) buttons. */
    void OnLogin();
    void OnCancel();

    QLabel* friendlyNameLabel() const { return lblFriendlyName_; }
    QLabel* friendlyTextLabel() const { return lblFriendlyText_; }
    QPushButton* acceptButton() const { return btnAccept_; }
    QPushButton* denyButton() const { return btnDeny_; }

private:
    explicit CredentialsWindowController(std::unique_ptr<CredentialsWindowModel> model,
                                         QWidget* parent);

    void SetResult(int32_t result);
    /* Shows the view of the model's mode. */
    void UpdateAuthType();
    QWidget* MakePfpNegotiateView();
    void ShowFriendlyTexts();

    std::unique_ptr<CredentialsWindowModel> model_;
    int32_t result_ = ORU_CREDENTIALS_RESULT_PENDING;
    QWidget* pfpNegotiate_ = nullptr;
    QLabel* lblFriendlyName_ = nullptr;
    QLabel* lblFriendlyText_ = nullptr;
    QPushButton* btnAccept_ = nullptr;
    QPushButton* btnDeny_ = nullptr;
};

} // namespace quor::app
