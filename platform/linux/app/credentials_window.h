/*
 * The credentials prompt: the modal window through which the user answers
 * one authentication step. On the sharing side it shows an incoming
 * prompt-for-permission request (InitWithPfpNegotiate): the requester's
 * friendly name and text, both shown as plain text, with Accept and Deny.
 * On the viewing side (InitWithConnectionContext) it offers the types both
 * peers support in a popup and the form of the chosen one above the common
 * part (popup, Cancel and the login button): PFP (friendly name and text,
 * "Request"), SRP (password, remember) or SRD (user name with the vault's
 * stored names and completion, password, remember, automatic login). Picking
 * or typing a stored SRD name fills in its stored password. The window
 * resizes about its top edge when the type changes.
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

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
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
    /* A prompt for one authentication attempt of a viewer connection; the
     * context is read while the window is made. userName as for the
     * model. */
    static CredentialsWindowController*
    InitWithConnectionContext(const SessionConnectionContext* context, QWidget* parent = nullptr,
                              const char* userName = nullptr);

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
    /* The type popup's choice changed. */
    void OnAuthTypeChanged(int index);

    /* The combo box's completion of typed (the model's). */
    QString CompletedString(const QString& typed) const;

    QComboBox* authTypePopup() const { return cmbAuthentication_; }
    QPushButton* loginButton() const { return btnLogin_; }
    QPushButton* cancelButton() const { return btnCancel_; }
    QComboBox* srdUsernameBox() const { return cbSrdUsername_; }
    QLineEdit* srdPasswordField() const { return edSrdPassword_; }
    QLineEdit* srpPasswordField() const { return edSrpPassword_; }
    QLineEdit* pfpNameField() const { return edPfpName_; }
    QPlainTextEdit* pfpTextField() const { return edPfpText_; }
    QCheckBox* srpRememberBox() const { return cbSrpRemember_; }
    QCheckBox* srdRememberBox() const { return cbSrdRemember_; }
    QCheckBox* autoLoginBox() const { return cbAuto_; }
    /* The form shown now (loginPfp, loginSrp, loginSrd or pfpNegotiate). */
    QWidget* currentForm() const { return currentForm_; }

    /* Why the previous attempt failed; hidden on a first attempt. */
    QLabel* failureLabel() const { return lblFailure_; }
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
    void MakeLoginViews();
    void FillAuthTypes();
    void ShowFriendlyTexts();
    /* Fills the SRD password from the stored login of the typed name. */
    void OnSrdUsernameEdited();
    void OnSrdUsernamePicked(int index);

    std::unique_ptr<CredentialsWindowModel> model_;
    int32_t result_ = ORU_CREDENTIALS_RESULT_PENDING;
    QWidget* pfpNegotiate_ = nullptr;
    QLabel* lblFailure_ = nullptr;
    QLabel* lblFriendlyName_ = nullptr;
    QLabel* lblFriendlyText_ = nullptr;
    QPushButton* btnAccept_ = nullptr;
    QPushButton* btnDeny_ = nullptr;

    QWidget* currentForm_ = nullptr;
    QWidget* loginView_ = nullptr;
    QWidget* loginPfp_ = nullptr;
    QWidget* loginSrp_ = nullptr;
    QWidget* loginSrd_ = nullptr;
    QComboBox* cmbAuthentication_ = nullptr;
    QPushButton* btnLogin_ = nullptr;
    QPushButton* btnCancel_ = nullptr;
    QLineEdit* edPfpName_ = nullptr;
    QPlainTextEdit* edPfpText_ = nullptr;
    QLineEdit* edSrpPassword_ = nullptr;
    QCheckBox* cbSrpRemember_ = nullptr;
    QComboBox* cbSrdUsername_ = nullptr;
    QLineEdit* edSrdPassword_ = nullptr;
    QCheckBox* cbSrdRemember_ = nullptr;
    QCheckBox* cbAuto_ = nullptr;
};

} // namespace quor::app
