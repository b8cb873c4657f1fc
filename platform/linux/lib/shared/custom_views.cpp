/*
 * Small views and the GUID form of QUuid (custom_views.h).
 */
#include "platform/linux/lib/shared/custom_views.h"

#include <cstdlib>

#include <QCursor>
#include <QEnterEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <winpr/wlog.h>

#include "platform/linux/lib/shared/resource.h"
#include "utils/guid.h"

#define TAG "OruResourceImageView"

QUuid OruUuid_FromGuid(const GUID* guid)
{
    char text[ORU_GUID_STRING_SIZE] = {};
    if (!guid || !OruGuid_BinToStr(guid, text, 0))
        return QUuid();
    return QUuid::fromString(QLatin1String(text));
}

GUID* OruUuid_ToGuid(const QUuid& uuid)
{
    auto* guid = static_cast<GUID*>(calloc(1, sizeof(GUID)));
    const QByteArray text = uuid.toByteArray(QUuid::WithoutBraces);
    if (guid && !OruGuid_StrToBin(text.constData(), guid))
    {
        free(guid);
        return nullptr;
    }
    return guid;
}

RectangleView::RectangleView(QWidget* parent) : QWidget(parent) {}

void RectangleView::setBackgroundColor(const QColor& color)
{
    color_ = color;
    update();
}

void RectangleView::setDrawsBackgroundColor(bool draws)
{
    draws_ = draws;
    update();
}

void RectangleView::paintEvent(QPaintEvent*)
{
    if (!draws_)
        return;
    QPainter painter(this);
    painter.fillRect(rect(), color_);
}

ContainerView::ContainerView(QWidget* parent) : RectangleView(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void ContainerView::setContentView(QWidget* view)
{
    if (content_)
    {
        layout()->removeWidget(content_);
        content_->setParent(nullptr);
    }
    content_ = view;
    if (view)
        layout()->addWidget(view);
}

CenteredClipView::CenteredClipView(QWidget* parent) : QScrollArea(parent)
{
    /* A document smaller than the visible area is centred in it; a larger
     * one scrolls from its origin. */
    setAlignment(Qt::AlignCenter);
    setWidgetResizable(false);
}

OruHoverButton::OruHoverButton(QWidget* parent) : QPushButton(parent)
{
    setAttribute(Qt::WA_Hover);
}

void OruHoverButton::setMainImage(const QIcon& image)
{
    mainImage_ = image;
    if (!mouseIn_)
        setIcon(mainImage_);
}

void OruHoverButton::setAlternateImage(const QIcon& image)
{
    altImage_ = image;
    if (mouseIn_)
        setIcon(altImage_);
}

void OruHoverButton::setMouseIn(bool in)
{
    mouseIn_ = in;
    setIcon(in ? altImage_ : mainImage_);
}

void OruHoverButton::enterEvent(QEnterEvent* event)
{
    setMouseIn(true);
    QPushButton::enterEvent(event);
}

void OruHoverButton::leaveEvent(QEvent* event)
{
    setMouseIn(false);
    QPushButton::leaveEvent(event);
}

void OruHoverButton::showEvent(QShowEvent* event)
{
    /* A button that appears under the mouse gets no enter event. */
    setMouseIn(rect().contains(mapFromGlobal(QCursor::pos())));
    QPushButton::showEvent(event);
}

OruResourceImageView::OruResourceImageView(QWidget* parent) : QLabel(parent) {}

void OruResourceImageView::setResourceKey(const QString& key)
{
    key_ = key;
    if (key.isEmpty())
        return;
    const QIcon image = OruResource::sharedInstance().iconForKey(key);
    if (image.isNull())
    {
        WLog_WARN(TAG, "no resource image for key %s", key.toUtf8().constData());
        return;
    }
    const QSize wanted = size().isEmpty() ? QSize(64, 64) : size();
    setPixmap(image.pixmap(wanted));
}
