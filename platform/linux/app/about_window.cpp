/*
 * The about window; see about_window.h.
 */
#include "platform/linux/app/about_window.h"

#include <QApplication>
#include <QClipboard>
#include <QDate>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/app.h"
#include "core/version.h"
#include "platform/linux/lib/shared/i18n_helper.h"
#include "platform/linux/lib/shared/open_url.h"

namespace
{

std::string Text(const char* key) { return OruI18nHelper::localisedString(key).toStdString(); }

} // namespace

OruAboutTexts OruAboutWindow_Texts(int year, const char* uniqueId)
{
    OruAboutTexts texts;
    const std::string product = Text("quor.productName");
    texts.title = OruI18nHelper::stringWithFormat("wndAbout.title", product.c_str()).toStdString();
    texts.appNameVersion = product + " " + OruVersion_GetString();
    texts.copyright = OruI18nHelper::stringWithFormat("wndAbout.txtCopyright", year).toStdString() +
                      "\r" + Text("wndAbout.txtAllRightsReserved");
    texts.uniqueId = uniqueId ? uniqueId : "";
    texts.uniqueIdLine = Text("wndAbout.txtUniqueId") + ": " + texts.uniqueId;
    return texts;
}

OruAboutWindowController& OruAboutWindowController::sharedInstance()
{
    /* Kept for the life of the process, like the window it shows. */
    static OruAboutWindowController* instance = new OruAboutWindowController();
    return *instance;
}

OruAboutWindowController::OruAboutWindowController() : QWidget(nullptr, Qt::Dialog)
{
    app_ = OruApp_Get();
    auto* layout = new QVBoxLayout(this);
    for (QLabel** label : {&lblAppNameVersion_, &lblCopyright_, &lblUniqueId_})
    {
        *label = new QLabel(this);
        (*label)->setTextFormat(Qt::PlainText);
        (*label)->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(*label);
    }
    auto* copy = new QPushButton(OruI18nHelper::localisedString("wndAbout.btnCopy"), this);
    connect(copy, &QPushButton::clicked, this, &OruAboutWindowController::copyUniqueId);
    layout->addWidget(copy);
    lblWebsiteUrl_ = new QLabel(this);
    lblWebsiteUrl_->setTextFormat(Qt::RichText);
    lblWebsiteUrl_->setText(QStringLiteral("<a href=\"%1\">%1</a>").arg(ORU_ABOUT_WEBSITE_URL));
    lblWebsiteUrl_->setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    connect(lblWebsiteUrl_, &QLabel::linkActivated, this,
            [](const QString& link) { (void)OruGui_OpenUrl(link.toUtf8().constData()); });
    layout->addWidget(lblWebsiteUrl_);
    windowDidLoad();
}

OruAboutWindowController::~OruAboutWindowController()
{
    if (app_)
        OruApp_Release();
}

void OruAboutWindowController::windowDidLoad()
{
    const OruUniqueId* id = app_ ? OruApp_GetUniqueId(app_) : nullptr;
    texts_ = OruAboutWindow_Texts(QDate::currentDate().year(), id ? id->text : "");
    setWindowTitle(QString::fromStdString(texts_.title));
    lblAppNameVersion_->setText(QString::fromStdString(texts_.appNameVersion));
    /* A label breaks lines at a line feed; the notice keeps its CR. */
    QString copyright = QString::fromStdString(texts_.copyright);
    lblCopyright_->setText(copyright.replace(QLatin1Char('\r'), QLatin1Char('\n')));
    lblUniqueId_->setText(QString::fromStdString(texts_.uniqueIdLine));
}

void OruAboutWindowController::showWindow()
{
    show();
    raise();
    activateWindow();
}

void OruAboutWindowController::copyUniqueId()
{
    if (QClipboard* clipboard = QApplication::clipboard())
        clipboard->setText(QString::fromStdString(texts_.uniqueId));
}
