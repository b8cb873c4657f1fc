/*
 * The invitation window (invitation_window.h).
 */
#include "platform/linux/app/invitation_window.h"

#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "platform/linux/app/singleton.h"
#include "platform/linux/lib/shared/i18n_helper.h"
#include "platform/linux/lib/shared/thread_helper.h"

namespace quor::app
{

OruInvitationWindowController::OruInvitationWindowController(bool create, QWidget* parent)
    : QDialog(parent), model_(create)
{
    OruI18n_SetTitleKey(this, "wndInvitation.title");
    auto* layout = new QVBoxLayout(this);
    lblDescription_ = new QLabel(this);
    lblDescription_->setWordWrap(true);
    OruI18n_SetTitleKey(lblDescription_,
                        create ? "wndInvitation.lblCreate" : "wndInvitation.lblOpen");
    layout->addWidget(lblDescription_);

    auto* row = new QHBoxLayout();
    txtInvitation_ = new QLineEdit(this);
    txtInvitation_->setObjectName(QStringLiteral("txtInvitation"));
    row->addWidget(txtInvitation_, 1);
    btnRefresh_ = new QPushButton(this);
    btnRefresh_->setObjectName(QStringLiteral("btnRefresh"));
    btnRefresh_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    btnRefresh_->setFlat(true);
    btnRefresh_->setAutoDefault(false);
    row->addWidget(btnRefresh_);
    layout->addLayout(row);

    lblStatus_ = new QLabel(this);
    lblStatus_->setObjectName(QStringLiteral("lblStatus"));
    lblStatus_->setWordWrap(true);
    lblStatus_->setVisible(false);
    layout->addWidget(lblStatus_);

    piProgress_ = new QProgressBar(this);
    piProgress_->setRange(0, 0);
    piProgress_->setTextVisible(false);
    piProgress_->setVisible(false);
    layout->addWidget(piProgress_);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btnAction_ = new QPushButton(this);
    btnAction_->setObjectName(QStringLiteral("btnAction"));
    btnAction_->setDefault(true);
    buttons->addWidget(btnAction_);
    layout->addLayout(buttons);

    if (create)
    {
        OruI18n_SetTitleKey(btnAction_, "wndInvitation.btnCopy");
        /* Selectable, so the link can be copied by hand too. */
        txtInvitation_->setReadOnly(true);
    }
    else
    {
        OruI18n_SetTitleKey(btnAction_, "wndInvitation.btnOpen");
        btnAction_->setIcon(style()->standardIcon(QStyle::SP_ArrowForward));
        txtInvitation_->setText(
            QString::fromStdString(model_.InitialOpenText(getClipboardText().toStdString())));
    }

    connect(btnAction_, &QPushButton::clicked, this, &OruInvitationWindowController::onAction);
    connect(btnRefresh_, &QPushButton::clicked, this,
            &OruInvitationWindowController::createInvitation);
    connect(txtInvitation_, &QLineEdit::textChanged, this, [this] { updateControls(); });
    updateControls();
    OruI18n_UpdateTree(this);
    resize(460, sizeHint().height());
}

OruInvitationWindowController::~OruInvitationWindowController()
{
    if (worker_.joinable())
        worker_.join();
}

int OruInvitationWindowController::RunModal()
{
    if (model_.create() && !shown_)
    {
        shown_ = true;
        createInvitation();
    }
    return exec();
}

void OruInvitationWindowController::createInvitation()
{
    if (!model_.create() || !model_.BeginCreate())
        return;
    lblStatus_->setVisible(false);
    updateControls();
    piProgress_->setVisible(true);
    /* The worker before is over: its result was delivered. */
    if (worker_.joinable())
        worker_.join();
    worker_ = std::thread(
        [this]
        {
            std::string link;
            (void)OruInvitationWindow_CreateSync(&link);
            /* Dropped when the window is gone; it waits for this thread
             * before it goes. */
            OruGui_PostTo(this, [this, link] { finishCreate(link); });
        });
}

void OruInvitationWindowController::finishCreate(const std::string& link)
{
    model_.EndCreate(link);
    txtInvitation_->setText(QString::fromStdString(link));
    piProgress_->setVisible(false);
    /* An empty field alone would not tell the user that nothing was made. */
    if (model_.failed())
        lblStatus_->setText(OruI18nHelper::localisedString("wndInvitation.msgCreateFailed"));
    lblStatus_->setVisible(model_.failed());
    updateControls();
    emit invitationCreated(QString::fromStdString(link));
}

void OruInvitationWindowController::updateControls()
{
    btnAction_->setEnabled(model_.ActionEnabled(txtInvitation_->text().toStdString()));
    btnRefresh_->setVisible(model_.RefreshVisible());
}

void OruInvitationWindowController::onAction()
{
    if (model_.create())
        setClipboardText(txtInvitation_->text());
    else
        openInvitation();
    accept();
}

void OruInvitationWindowController::openInvitation()
{
    const QByteArray program = QCoreApplication::arguments().value(0).toUtf8();
    std::vector<std::string> storage = OruInvitationWindow_OpenArguments(
        program.toStdString(), txtInvitation_->text().toStdString());
    std::vector<char*> argv;
    for (std::string& arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    OruSingleton& singleton = OruSingleton::sharedInstance();
    singleton.initialise(static_cast<int>(storage.size()), argv.data());
    singleton.connect();
}

QString OruInvitationWindowController::getClipboardText()
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text() : QString();
}

void OruInvitationWindowController::setClipboardText(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    clipboard->clear();
    clipboard->setText(text);
}

} // namespace quor::app
