/*
 * The credentials prompt (credentials_window.h).
 */
#include "platform/linux/app/credentials_window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/auth_type.h"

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

CredentialsWindowController*
CredentialsWindowController::InitWithConnectionContext(const SessionConnectionContext* context,
                                                       QWidget* parent, const char* userName)
{
    return new CredentialsWindowController(
        CredentialsWindowModel::InitWithConnectionContext(context, userName), parent);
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
    if (!model_->IsPfpNegotiate())
    {
        /* Above the forms: a retry says why the last attempt failed. */
        lblFailure_ = new QLabel(QString::fromStdString(model_->FailureText()), this);
        lblFailure_->setObjectName(QStringLiteral("lblFailure"));
        lblFailure_->setTextFormat(Qt::PlainText);
        lblFailure_->setWordWrap(true);
        lblFailure_->setVisible(!model_->FailureText().empty());
        layout->addWidget(lblFailure_);
        MakeLoginViews();
        FillAuthTypes();
    }
    UpdateAuthType();
    OruI18n_UpdateTree(this);
}

void CredentialsWindowController::MakeLoginViews()
{
    /* The common lower part: type popup, Cancel and the login button. */
    loginView_ = new QWidget(this);
    loginView_->setObjectName(QStringLiteral("loginView"));
    auto* common = new QHBoxLayout(loginView_);
    common->setContentsMargins(0, 0, 0, 0);
    common->addWidget(KeyLabel(loginView_, "wndCredentials.lblAuthentication", true));
    cmbAuthentication_ = new QComboBox(loginView_);
    cmbAuthentication_->setObjectName(QStringLiteral("cmbAuthentication"));
    common->addWidget(cmbAuthentication_, 1);
    btnCancel_ = new QPushButton(loginView_);
    btnCancel_->setObjectName(QStringLiteral("btnCancel"));
    OruI18n_SetTitleKey(btnCancel_, "wndCredentials.btnCancel");
    btnCancel_->setAutoDefault(false);
    common->addWidget(btnCancel_);
    btnLogin_ = new QPushButton(loginView_);
    btnLogin_->setObjectName(QStringLiteral("btnLogin"));
    btnLogin_->setDefault(true);
    common->addWidget(btnLogin_);
    connect(btnLogin_, &QPushButton::clicked, this, &CredentialsWindowController::OnLogin);
    connect(btnCancel_, &QPushButton::clicked, this, &CredentialsWindowController::OnCancel);

    /* PFP: the viewer's name and the text of the request. */
    loginPfp_ = new QWidget(this);
    loginPfp_->setObjectName(QStringLiteral("loginPfp"));
    auto* pfp = new QFormLayout(loginPfp_);
    pfp->setContentsMargins(0, 0, 0, 0);
    edPfpName_ = new QLineEdit(QString::fromStdString(model_->FriendlyName()), loginPfp_);
    edPfpName_->setObjectName(QStringLiteral("edPfpName"));
    pfp->addRow(KeyLabel(loginPfp_, "wndCredentials.lblFriendlyName", true), edPfpName_);
    edPfpText_ = new QPlainTextEdit(QString::fromStdString(model_->FriendlyText()), loginPfp_);
    edPfpText_->setObjectName(QStringLiteral("edPfpText"));
    edPfpText_->setMinimumWidth(320);
    edPfpText_->setFixedHeight(80);
    pfp->addRow(KeyLabel(loginPfp_, "wndCredentials.lblFriendlyText", true), edPfpText_);
    connect(edPfpName_, &QLineEdit::textChanged, this,
            [this](const QString& text) { model_->SetFriendlyName(text.toStdString()); });
    connect(edPfpText_, &QPlainTextEdit::textChanged, this,
            [this] { model_->SetFriendlyText(edPfpText_->toPlainText().toStdString()); });

    /* SRP: the password and whether to remember it. */
    loginSrp_ = new QWidget(this);
    loginSrp_->setObjectName(QStringLiteral("loginSrp"));
    auto* srp = new QFormLayout(loginSrp_);
    srp->setContentsMargins(0, 0, 0, 0);
    edSrpPassword_ = new QLineEdit(QString::fromStdString(model_->SrpPassword()), loginSrp_);
    edSrpPassword_->setObjectName(QStringLiteral("edSrpPassword"));
    edSrpPassword_->setEchoMode(QLineEdit::Password);
    edSrpPassword_->setMinimumWidth(320);
    srp->addRow(KeyLabel(loginSrp_, "wndCredentials.lblPassword", true), edSrpPassword_);
    cbSrpRemember_ = new QCheckBox(loginSrp_);
    cbSrpRemember_->setObjectName(QStringLiteral("cbSrpRemember"));
    OruI18n_SetTitleKey(cbSrpRemember_, "wndCredentials.cbRemember");
    cbSrpRemember_->setChecked(model_->SrpRememberPassword());
    srp->addRow(QString(), cbSrpRemember_);
    connect(edSrpPassword_, &QLineEdit::textChanged, this,
            [this](const QString& text) { model_->SetSrpPassword(text.toStdString()); });
    connect(cbSrpRemember_, &QCheckBox::toggled, this,
            [this](bool on) { model_->SetSrpRememberPassword(on); });

    /* SRD: user name (the vault's names, completed), password, remember,
     * automatic login. */
    loginSrd_ = new QWidget(this);
    loginSrd_->setObjectName(QStringLiteral("loginSrd"));
    auto* srd = new QFormLayout(loginSrd_);
    srd->setContentsMargins(0, 0, 0, 0);
    cbSrdUsername_ = new QComboBox(loginSrd_);
    cbSrdUsername_->setObjectName(QStringLiteral("cbSrdUsername"));
    cbSrdUsername_->setEditable(true);
    cbSrdUsername_->setInsertPolicy(QComboBox::NoInsert);
    /* Completion follows the model's rule, not Qt's. */
    cbSrdUsername_->setCompleter(nullptr);
    for (const std::string& name : model_->SrdEntries())
        cbSrdUsername_->addItem(QString::fromStdString(name));
    cbSrdUsername_->setCurrentIndex(-1);
    cbSrdUsername_->setEditText(QString::fromStdString(model_->SrdUsername()));
    cbSrdUsername_->setMinimumWidth(320);
    srd->addRow(KeyLabel(loginSrd_, "wndCredentials.lblUsername", true), cbSrdUsername_);
    edSrdPassword_ = new QLineEdit(QString::fromStdString(model_->SrdPassword()), loginSrd_);
    edSrdPassword_->setObjectName(QStringLiteral("edSrdPassword"));
    edSrdPassword_->setEchoMode(QLineEdit::Password);
    srd->addRow(KeyLabel(loginSrd_, "wndCredentials.lblPassword", true), edSrdPassword_);
    cbSrdRemember_ = new QCheckBox(loginSrd_);
    cbSrdRemember_->setObjectName(QStringLiteral("cbSrdRemember"));
    OruI18n_SetTitleKey(cbSrdRemember_, "wndCredentials.cbRemember");
    cbSrdRemember_->setChecked(model_->SrdRememberPassword());
    srd->addRow(QString(), cbSrdRemember_);
    cbAuto_ = new QCheckBox(loginSrd_);
    cbAuto_->setObjectName(QStringLiteral("cbAuto"));
    OruI18n_SetTitleKey(cbAuto_, "wndCredentials.cbAuto");
    cbAuto_->setChecked(model_->SrdAutoLogin());
    srd->addRow(QString(), cbAuto_);
    QLineEdit* userEdit = cbSrdUsername_->lineEdit();
    connect(userEdit, &QLineEdit::textChanged, this,
            [this](const QString& text) { model_->SetSrdUsername(text.toStdString()); });
    connect(userEdit, &QLineEdit::textEdited, this,
            [this, userEdit](const QString& typed)
            {
                const QString completed = CompletedString(typed);
                if (typed.isEmpty() || completed.size() <= typed.size())
                    return;
                userEdit->setText(completed);
                userEdit->setSelection(static_cast<int>(typed.size()),
                                       static_cast<int>(completed.size() - typed.size()));
            });
    connect(userEdit, &QLineEdit::editingFinished, this,
            &CredentialsWindowController::OnSrdUsernameEdited);
    connect(cbSrdUsername_, qOverload<int>(&QComboBox::activated), this,
            &CredentialsWindowController::OnSrdUsernamePicked);
    connect(edSrdPassword_, &QLineEdit::textChanged, this,
            [this](const QString& text) { model_->SetSrdPassword(text.toStdString()); });
    connect(cbSrdRemember_, &QCheckBox::toggled, this,
            [this](bool on) { model_->SetSrdRememberPassword(on); });
    connect(cbAuto_, &QCheckBox::toggled, this, [this](bool on) { model_->SetSrdAutoLogin(on); });

    for (QWidget* view : {loginView_, loginPfp_, loginSrp_, loginSrd_})
        view->hide();
}

void CredentialsWindowController::FillAuthTypes()
{
    /* Popup item i stands for offered type i; only these three are shown. */
    const QSignalBlocker block(cmbAuthentication_);
    for (uint64_t i = 0; i < model_->AuthTypeCount(); i++)
    {
        const uint8_t type = model_->AuthTypeAtIndex(static_cast<int32_t>(i));
        const char* key = type == ORU_AUTH_TYPE_SRP   ? "wndCredentials.cmbAuthSRP"
                          : type == ORU_AUTH_TYPE_SRD ? "wndCredentials.cmbAuthSRD"
                          : type == ORU_AUTH_TYPE_PFP ? "wndCredentials.cmbAuthPFP"
                                                      : nullptr;
        cmbAuthentication_->addItem(key ? OruI18nHelper::localisedString(key) : QString(),
                                    static_cast<int>(type));
        if (type == model_->AuthType())
            cmbAuthentication_->setCurrentIndex(static_cast<int>(i));
    }
    connect(cmbAuthentication_, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &CredentialsWindowController::OnAuthTypeChanged);
}

void CredentialsWindowController::OnAuthTypeChanged(int index)
{
    model_->SetAuthType(model_->AuthTypeAtIndex(index));
    UpdateAuthType();
}

QString CredentialsWindowController::CompletedString(const QString& typed) const
{
    return QString::fromStdString(model_->CompletedString(typed.toStdString()));
}

void CredentialsWindowController::OnSrdUsernameEdited()
{
    const size_t index = model_->IndexOfSrdUsername(cbSrdUsername_->currentText().toStdString());
    if (index != CredentialsWindowModel::kNotFound)
        edSrdPassword_->setText(
            QString::fromStdString(model_->GetPasswordForSrdUserAtIndex(index)));
}

void CredentialsWindowController::OnSrdUsernamePicked(int index)
{
    if (index < 0)
        return;
    edSrdPassword_->setText(
        QString::fromStdString(model_->GetPasswordForSrdUserAtIndex(static_cast<size_t>(index))));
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
    if (model_->IsPfpNegotiate())
    {
        if (!pfpNegotiate_)
        {
            pfpNegotiate_ = MakePfpNegotiateView();
            layout()->addWidget(pfpNegotiate_);
        }
        currentForm_ = pfpNegotiate_;
        ShowFriendlyTexts();
        return;
    }
    QWidget* form = nullptr;
    const char* button = "wndCredentials.btnLogin";
    switch (model_->AuthType())
    {
    case ORU_AUTH_TYPE_PFP:
        form = loginPfp_;
        button = "wndCredentials.btnRequest";
        break;
    case ORU_AUTH_TYPE_SRP:
        form = loginSrp_;
        break;
    case ORU_AUTH_TYPE_SRD:
        form = loginSrd_;
        break;
    default:
        break;
    }
    /* The form above the common part; the fixed-size layout resizes the
     * window and keeps its top edge. */
    for (QWidget* view : {loginPfp_, loginSrp_, loginSrd_, loginView_})
    {
        layout()->removeWidget(view);
        view->hide();
    }
    if (form)
    {
        layout()->addWidget(form);
        form->show();
    }
    layout()->addWidget(loginView_);
    loginView_->show();
    currentForm_ = form;
    OruI18n_SetTitleKey(btnLogin_, button);
    OruI18n_UpdateLocalisation(btnLogin_);
    /* The first field of the form takes the keyboard. */
    QWidget* first = form == loginPfp_   ? static_cast<QWidget*>(edPfpName_)
                     : form == loginSrp_ ? static_cast<QWidget*>(edSrpPassword_)
                     : form == loginSrd_ ? static_cast<QWidget*>(cbSrdUsername_)
                                         : nullptr;
    if (first)
        first->setFocus();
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
