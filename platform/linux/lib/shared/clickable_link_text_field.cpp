/*
 * The clickable link text field (clickable_link_text_field.h). QLabel
 * already finds the link under the mouse, shows the pointing hand over
 * links only and reports a link when press and release hit the same one;
 * this class decides who opens it.
 */
#include "platform/linux/lib/shared/clickable_link_text_field.h"

#include <winpr/wlog.h>

#include "platform/linux/lib/shared/open_url.h"

#define TAG "OruClickableLinkTextField"

OruClickableLinkTextField::OruClickableLinkTextField(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::RichText);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    setWordWrap(true);
    connect(this, &QLabel::linkActivated, this, [this](const QString& href) { openLink(href); });
}

void OruClickableLinkTextField::setStringValue(const QString& html) { setText(html); }

bool OruClickableLinkTextField::openLink(const QString& href)
{
    const QUrl url(href);
    if (delegate_ && delegate_->textFieldOpenUrl(this, url))
        return true;
    if (OruGui_OpenUrl(href.toUtf8().constData()) == 1)
        return true;
    WLog_WARN(TAG, "a link of the field was not opened");
    return false;
}
