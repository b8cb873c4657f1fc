#include "platform/linux/app/privacy_window.h"

#include <QApplication>
#include <QGridLayout>
#include <QLabel>
#include <QStyle>
#include <QTimer>

#include "platform/linux/app/privacy_helper.h"
#include "platform/linux/lib/shared/custom_views.h"
#include "platform/linux/lib/shared/i18n_helper.h"

namespace quor::app
{

OruPrivacyWindowController& OruPrivacyWindowController::sharedInstance()
{
    static OruPrivacyWindowController* instance = new OruPrivacyWindowController();
    return *instance;
}

OruPrivacyWindowController::OruPrivacyWindowController()
{
    const QByteArray product = OruI18nHelper::localisedString("quor.productName").toUtf8();
    setWindowTitle(OruI18nHelper::stringWithFormat("wndPrivacy.title", product.constData()));
    auto* layout = new QGridLayout(this);
    for (int i = 0; i < 3; ++i)
    {
        images_[i] = new QLabel(this);
        descriptions_[i] = new QLabel(this);
        descriptions_[i]->setTextFormat(Qt::RichText);
        descriptions_[i]->setWordWrap(true);
        descriptions_[i]->setOpenExternalLinks(false);
        descriptions_[i]->setTextInteractionFlags(Qt::LinksAccessibleByMouse |
                                                  Qt::LinksAccessibleByKeyboard);
        connect(descriptions_[i], &QLabel::linkActivated, this,
                [this](const QString& link) { (void)openUrl(link); });
        layout->addWidget(images_[i], i, 0, Qt::AlignTop);
        layout->addWidget(descriptions_[i], i, 1);
    }
    wayland_ = new QLabel(OruI18nHelper::localisedString(kOruPrivacyWaylandKey), this);
    wayland_->setTextFormat(Qt::PlainText);
    wayland_->setWordWrap(true);
    layout->addWidget(wayland_, 3, 0, 1, 2);
    /* The texts take the width, the images only theirs; a section reads in
     * a line or two rather than a narrow column. */
    layout->setColumnStretch(1, 1);
    for (QLabel* description : descriptions_)
        description->setMinimumWidth(description->fontMetrics().averageCharWidth() * 48);
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &OruPrivacyWindowController::updateInterface);
    OruWindow_FitTitle(this);
    updateInterface();
}

void OruPrivacyWindowController::updateInterface()
{
    const bool wayland = OruPrivacy_IsWaylandSession();
    const OruPrivacyState state =
        OruPrivacy_State(wayland, wayland ? OruDisplayProbe{} : OruPrivacy_ProbeDisplay(nullptr));
    /* The product name goes into rich text: escaped. */
    const QByteArray product =
        OruI18nHelper::localisedString("quor.productName").toHtmlEscaped().toUtf8();
    const int size = style()->pixelMetric(QStyle::PM_SmallIconSize);
    for (size_t i = 0; i < state.sections.size() && i < 3; ++i)
    {
        const OruPrivacySection& section = state.sections[i];
        granted_[i] = section.granted;
        const QIcon icon = style()->standardIcon(section.granted ? QStyle::SP_DialogApplyButton
                                                                 : QStyle::SP_MessageBoxWarning);
        images_[i]->setPixmap(icon.pixmap(size, size));
        QString text;
        if (section.granted)
            text = OruI18nHelper::stringWithFormat(section.key.c_str(), product.constData());
        else if (!section.accessKey.empty())
        {
            const QByteArray access =
                OruI18nHelper::localisedString(section.accessKey.c_str()).toHtmlEscaped().toUtf8();
            text = OruI18nHelper::stringWithFormat(section.key.c_str(), product.constData(),
                                                   section.linkName.c_str(), access.constData());
        }
        else
            text = OruI18nHelper::stringWithFormat(section.key.c_str(), product.constData(),
                                                   section.linkName.c_str());
        descriptions_[i]->setText(text);
    }
    wayland_->setVisible(state.wayland);
}

bool OruPrivacyWindowController::openUrl(const QString& url)
{
    const bool handled = OruPrivacy_HandleLink(url.toStdString(), [](int kind)
                                               { OruPrivacyHelper::requestAccess(kind); });
    if (handled)
        updateInterface();
    return handled;
}

void OruPrivacyWindowController::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    updateInterface();
    timer_->start();
}

void OruPrivacyWindowController::hideEvent(QHideEvent* event)
{
    timer_->stop();
    QDialog::hideEvent(event);
}

} // namespace quor::app
