/*
 * The connect window and the connection-progress window (connect_window.h).
 */
#include "platform/linux/app/connect_window.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/settings_accessors.h"
#include "platform/linux/lib/shared/i18n_helper.h"
#include "platform/linux/lib/shared/thread_helper.h"
#include "utils/log_macros.h"

#define TAG "OruConnectionWindowController"

namespace quor::app
{

ConnectWindowController::ConnectWindowController(QWidget* parent) : QDialog(parent)
{
    OruI18n_SetTitleKey(this, "wndConnect.title");

    auto* layout = new QVBoxLayout(this);
    auto* label = new QLabel(this);
    OruI18n_SetTitleKey(label, "wndConnect.lblTarget");
    label->setProperty(ORU_I18N_LABEL, true);
    layout->addWidget(label);

    txtTarget_ = new QLineEdit(this);
    txtTarget_->setObjectName(QStringLiteral("txtTarget"));
    OruI18n_SetPlaceholderKey(txtTarget_, "wndConnect.txtTarget");
    label->setBuddy(txtTarget_);
    layout->addWidget(txtTarget_);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* btnCancel = new QPushButton(this);
    btnCancel->setObjectName(QStringLiteral("btnCancel"));
    OruI18n_SetTitleKey(btnCancel, "btnCancel");
    btnCancel->setAutoDefault(false);
    buttons->addWidget(btnCancel);
    btnConnect_ = new QPushButton(this);
    btnConnect_->setObjectName(QStringLiteral("btnConnect"));
    OruI18n_SetTitleKey(btnConnect_, "wndConnect.btnConnect");
    btnConnect_->setDefault(true);
    btnConnect_->setEnabled(false);
    buttons->addWidget(btnConnect_);
    layout->addLayout(buttons);

    connect(txtTarget_, &QLineEdit::textChanged, this,
            &ConnectWindowController::ControlTextDidChange);
    connect(btnConnect_, &QPushButton::clicked, this, &ConnectWindowController::OnConnect);
    connect(btnCancel, &QPushButton::clicked, this, &ConnectWindowController::OnCancel);

    SetResponse(0);
    OruI18n_UpdateTree(this);
    resize(360, sizeHint().height());
}

int64_t ConnectWindowController::RunModal()
{
    exec();
    return response_;
}

QString ConnectWindowController::Target() const { return txtTarget_->text(); }

void ConnectWindowController::OnConnect()
{
    /* Return in the field also lands here: only with a target. */
    if (txtTarget_->text().isEmpty())
        return;
    SetResponse(1);
    QDialog::done(1);
}

void ConnectWindowController::OnCancel()
{
    SetResponse(0);
    QDialog::done(0);
}

void ConnectWindowController::done(int code)
{
    (void)code;
    QDialog::done(static_cast<int>(response_));
}

void ConnectWindowController::ControlTextDidChange(const QString& text)
{
    btnConnect_->setEnabled(!text.isEmpty());
}

void ConnectWindowController::SetResponse(int64_t response)
{
    response_ = response;
    /* OruGui_Ask reads the answer from here. */
    setProperty(ORU_GUI_RESULT_PROPERTY, static_cast<int>(response));
}

ConnectionWindowController::ConnectionWindowController(SessionConnectionContext* context,
                                                       QWidget* parent)
    : QDialog(parent), context_(context)
{
    setWindowFlag(Qt::WindowCloseButtonHint, false);
    OruI18n_SetTitleKey(this, "wndConnection.title");

    auto* layout = new QVBoxLayout(this);
    lblConnectTo_ = new QLabel(this);
    lblConnectTo_->setObjectName(QStringLiteral("lblConnectTo"));
    /* The target comes from a URL, a bookmark or the user: never markup. */
    lblConnectTo_->setTextFormat(Qt::PlainText);
    layout->addWidget(lblConnectTo_);

    progressBar_ = new QProgressBar(this);
    progressBar_->setTextVisible(false);
    layout->addWidget(progressBar_);

    auto* bottom = new QHBoxLayout();
    lblStatus_ = new QLabel(this);
    lblStatus_->setObjectName(QStringLiteral("lblStatus"));
    lblStatus_->setTextFormat(Qt::PlainText);
    bottom->addWidget(lblStatus_, 1);
    btnCancel_ = new QPushButton(this);
    btnCancel_->setObjectName(QStringLiteral("btnCancel"));
    OruI18n_SetTitleKey(btnCancel_, "btnCancel");
    bottom->addWidget(btnCancel_);
    layout->addLayout(bottom);

    connect(btnCancel_, &QPushButton::clicked, this, &ConnectionWindowController::OnCancel);
    OruI18n_UpdateTree(this);

    /* What the window shows once loaded: the target and a running busy
     * indicator (a bar without range moves by itself). */
    const char* target =
        context_ && context_->settings ? OruSettings_GetTargetId(context_->settings) : nullptr;
    lblConnectTo_->setText(
        OruI18nHelper::stringWithFormat("wndConnection.lblConnection", target ? target : ""));
    progressBar_->setRange(0, 0);
    resize(400, sizeHint().height());
}

void ConnectionWindowController::OnCancel()
{
    if (!delegate_ || cancelled_)
        return;
    cancelled_ = true;
    btnCancel_->setEnabled(false);
    lblStatus_->setText(OruI18nHelper::localisedString("wndConnection.lblCancelling"));
    ORU_WLOG_INFO(TAG, "the user cancels the connection");
    delegate_->OnConnectionCancelled(context_);
}

void ConnectionWindowController::CloseWindow()
{
    closing_ = true;
    progressBar_->setRange(0, 1);
    QDialog::done(0);
}

void ConnectionWindowController::reject() { OnCancel(); }

void ConnectionWindowController::closeEvent(QCloseEvent* event)
{
    if (closing_)
    {
        QDialog::closeEvent(event);
        return;
    }
    event->ignore();
    OnCancel();
}

} // namespace quor::app
