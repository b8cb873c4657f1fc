/*
 * The report view window (wisp_report_view_window.h).
 */
#include "platform/linux/app/wisp_report_view_window.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include "platform/linux/lib/shared/i18n_helper.h"
#include "platform/linux/lib/shared/open_url.h"
#include "platform/linux/lib/shared/resource.h"

namespace quor::app
{

namespace
{

QString Text(const char* key) { return OruI18nHelper::localisedString(key); }

} // namespace

OruWispReportViewWindowController::OruWispReportViewWindowController(const QString& title,
                                                                     const QString& path,
                                                                     QWidget* parent)
    : QWidget(parent, Qt::Window), title_(title), path_(path)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(OruResource::sharedInstance().icon());
    setWindowTitle(title);
    const QByteArray local = path.toUtf8();
    OruGui_AllowOwnFile(local.constData());

    auto* root = new QVBoxLayout(this);
    lblTitle = new QLabel(this);
    /* The title is the user's text: never markup. */
    lblTitle->setTextFormat(Qt::PlainText);
    lblTitle->setText(title);
    QFont font = lblTitle->font();
    font.setBold(true);
    lblTitle->setFont(font);
    root->addWidget(lblTitle);
    txtPath = new QLineEdit(this);
    txtPath->setReadOnly(true);
    txtPath->setText(path);
    root->addWidget(txtPath);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    btnOpen = new QPushButton(this);
    OruI18n_SetTitleKey(btnOpen, "wndWispReportView.btnOpen");
    btnSave = new QPushButton(this);
    OruI18n_SetTitleKey(btnSave, "wndWispReportView.btnSave");
    buttons->addWidget(btnOpen);
    buttons->addWidget(btnSave);
    root->addLayout(buttons);
    connect(btnOpen, &QPushButton::clicked, this, &OruWispReportViewWindowController::onOpen);
    connect(btnSave, &QPushButton::clicked, this, &OruWispReportViewWindowController::onSave);
    resize(520, 140);
    OruI18n_UpdateTree(this);
}

OruWispReportViewWindowController::~OruWispReportViewWindowController()
{
    const QByteArray local = path_.toUtf8();
    OruGui_ForgetOwnFile(local.constData());
    /* The window takes its report with it. */
    (void)QFile::remove(path_);
}

void OruWispReportViewWindowController::onOpen()
{
    const QByteArray url = QUrl::fromLocalFile(path_).toString(QUrl::FullyEncoded).toUtf8();
    (void)OruGui_OpenUrl(url.constData());
}

void OruWispReportViewWindowController::onSave()
{
    const QString filters = Text("wndWispReportView.lblFileFilterHtml") +
                            QStringLiteral(" (*.html);;") +
                            Text("wndWispReportView.lblFileFilterAll") + QStringLiteral(" (*)");
    const QString target =
        QFileDialog::getSaveFileName(this, QString(), QFileInfo(path_).fileName(), filters);
    if (!target.isEmpty())
        (void)exportTo(target);
}

bool OruWispReportViewWindowController::exportTo(const QString& target)
{
    if (target.isEmpty() || !QFileInfo(path_).isReadable())
        return false;
    /* The save dialog asked before replacing a file there. */
    if (QFileInfo::exists(target) && !QFile::remove(target))
        return false;
    return QFile::copy(path_, target);
}

} // namespace quor::app
