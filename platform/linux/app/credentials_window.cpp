/*
 * The credentials prompt (credentials_window.h).
 */
#include "platform/linux/app/credentials_window.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/linux/lib/shared/i18n_helper.h"
#include "platform/linux/lib/shared/resource.h"
#include "platform/linux/lib/shared/thread_helper.h"

namespace quor::app
{

namespace
{

/* A label for text from a peer: plain, wrapped, selectable for copying. */
QLabel* PeerTextLabel(QWidget* parent, const char* name)
{
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

QLabel* KeyLabel(QWidget* parent, const char* key, bool colon)
{
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    OruI18n_SetTitleKey(label, key);
    if (colon)
        label->setProperty(ORU_I18N_LABEL, true);
    return label;
}

} // namespace

CredentialsWindowController* CredentialsWindowController::InitWithPfpNegotiate(QWidget* parent)
{
    return new CredentialsWindowController(CredentialsWindowModel::InitWithPfPNegotiate(), parent);
}

CredentialsWindowController::CredentialsWindowController(
    std::unique_ptr<CredentialsWindowModel> model, QWidget* parent)
    : QDialog(parent), model_(std::move(model))
{
    SetResult(ORU_CREDENTIALS_RESULT_PENDING);
    setWindowIcon(OruResource::sharedInstance().icon());
    OruI18n_SetTitleKey(this, "wndCredentials.title");
    auto* layout = new QVBoxLayout(this);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    UpdateAuthType();
    OruI18n_UpdateTree(this);
}

CredentialsWindowController::~CredentialsWindowController() = default;

QWidget* CredentialsWindowController::MakePfpNegotiateView()
{
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("pfpNegotiate"));
    auto* layout = new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);

    QLabel* intro = KeyLabel(view, "wndCredentials.lblPfpNegotiate", false);
    intro->setWordWrap(true);
    layout->addWidget(intro);

    auto* form = new QFormLayout();
    lblFriendlyName_ = PeerTextLabel(view, "lblFriendlyName");
    form->addRow(KeyLabel(view, "wndCredentials.lblFriendlyName", true), lblFriendlyName_);
    lblFriendlyText_ = PeerTextLabel(view, "lblFriendlyText");
    lblFriendlyText_->setMinimumWidth(320);
    form->addRow(KeyLabel(view, "wndCredentials.lblFriendlyText", true), lblFriendlyText_);
    layout->addLayout(form);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btnDeny_ = new QPushButton(view);
    btnDeny_->setObjectName(QStringLiteral("btnDeny"));
    OruI18n_SetTitleKey(btnDeny_, "wndCredentials.btnDeny");
    btnDeny_->setAutoDefault(false);
    buttons->addWidget(btnDeny_);
    btnAccept_ = new QPushButton(view);
    btnAccept_->setObjectName(QStringLiteral("btnAccept"));
    OruI18n_SetTitleKey(btnAccept_, "wndCredentials.btnAccept");
    /* Return must not accept a stranger by accident: no default button. */
    btnAccept_->setAutoDefault(false);
    buttons->addWidget(btnAccept_);
    layout->addLayout(buttons);

    connect(btnAccept_, &QPushButton::clicked, this, &CredentialsWindowController::OnLogin);
    connect(btnDeny_, &QPushButton::clicked, this, &CredentialsWindowController::OnCancel);
    return view;
}

void CredentialsWindowController::UpdateAuthType()
{
    /* The forms of the viewing side come with its connection context; this
     * window so far has the sharing side's request view only. */
    if (model_->IsPfpNegotiate())
    {
        if (!pfpNegotiate_)
        {
            pfpNegotiate_ = MakePfpNegotiateView();
            layout()->addWidget(pfpNegotiate_);
        }
        ShowFriendlyTexts();
    }
}

void CredentialsWindowController::ShowFriendlyTexts()
{
    if (lblFriendlyName_)
        lblFriendlyName_->setText(QString::fromStdString(model_->FriendlyName()));
    if (lblFriendlyText_)
        lblFriendlyText_->setText(QString::fromStdString(model_->FriendlyText()));
}

void CredentialsWindowController::SetFriendlyName(const QString& name)
{
    if (name.isNull())
        return;
    model_->SetFriendlyName(name.toStdString());
    ShowFriendlyTexts();
}

void CredentialsWindowController::SetFriendlyText(const QString& text)
{
    if (text.isNull())
        return;
    model_->SetFriendlyText(text.toStdString());
    ShowFriendlyTexts();
}

QString CredentialsWindowController::FriendlyName() const
{
    return QString::fromStdString(model_->FriendlyName());
}

QString CredentialsWindowController::FriendlyText() const
{
    return QString::fromStdString(model_->FriendlyText());
}

int32_t CredentialsWindowController::ShowModal()
{
    exec();
    return result_;
}

void CredentialsWindowController::OnLogin()
{
    SetResult(ORU_CREDENTIALS_RESULT_ACCEPTED);
    accept();
}

void CredentialsWindowController::OnCancel()
{
    SetResult(ORU_CREDENTIALS_RESULT_CANCELLED);
    reject();
}

void CredentialsWindowController::SetResult(int32_t result)
{
    result_ = result;
    setProperty(ORU_GUI_RESULT_PROPERTY, static_cast<int>(result));
}

} // namespace quor::app
