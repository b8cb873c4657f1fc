/*
 * The clickable link text field (clickable_link_text_field.h). QLabel
 * finds the link under the mouse and shows the pointing hand over links
 * only, but it reports the link pressed even when the button goes up over
 * another one; so the field asks QLabel which link lies under each press
 * and release (a move event to the same place updates its hovered link)
 * and opens a link only when both are the same.
 */
#include "platform/linux/lib/shared/clickable_link_text_field.h"

#include <utility>

#include <QMouseEvent>

#include "platform/linux/lib/shared/open_url.h"
#include "utils/log_macros.h"

#define TAG "OruClickableLinkTextField"

OruClickableLinkTextField::OruClickableLinkTextField(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::RichText);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse);
    setWordWrap(true);
    connect(this, &QLabel::linkHovered, this, [this](const QString& href) { hoveredLink_ = href; });
}

void OruClickableLinkTextField::setStringValue(const QString& html) { setText(html); }

bool OruClickableLinkTextField::openLink(const QString& href)
{
    const QUrl url(href);
    if (delegate_ && delegate_->textFieldOpenUrl(this, url))
        return true;
    if (OruGui_OpenUrl(href.toUtf8().constData()) == 1)
        return true;
    ORU_WLOG_WARN(TAG, "a link of the field was not opened");
    return false;
}

QString OruClickableLinkTextField::urlAtMouse(const QPointF& pos)
{
    QMouseEvent move(QEvent::MouseMove, pos, mapToGlobal(pos), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QLabel::mouseMoveEvent(&move);
    return hoveredLink_;
}

void OruClickableLinkTextField::mousePressEvent(QMouseEvent* event)
{
    clickedLink_ = event->button() == Qt::LeftButton ? urlAtMouse(event->position()) : QString();
    QLabel::mousePressEvent(event);
}

void OruClickableLinkTextField::mouseReleaseEvent(QMouseEvent* event)
{
    const QString pressed = std::exchange(clickedLink_, QString());
    const QString released =
        event->button() == Qt::LeftButton ? urlAtMouse(event->position()) : QString();
    QLabel::mouseReleaseEvent(event);
    if (!released.isEmpty() && released == pressed)
        openLink(released);
}
