#include "platform/linux/app/session_overlay.h"

#include <QEvent>
#include <QPixmap>

#include "platform/linux/lib/shared/resource.h"

namespace quor::app
{

OruSessionOverlayView::OruSessionOverlayView(QWidget* parent) : QLabel(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAlignment(Qt::AlignCenter);
    setScaledContents(false);
    setFixedSize(kImageSide, kImageSide);
    if (parent)
        parent->installEventFilter(this);
    Centre();
    hide();
}

void OruSessionOverlayView::SetImage(const QString& name)
{
    imageName_ = name;
    if (name.isEmpty())
    {
        clear();
        hide();
        return;
    }
    /* Drawn proportionally into the 64-pixel square. */
    const QIcon image = OruResource::sharedInstance().namedImage(name);
    if (image.isNull())
        clear();
    else
        setPixmap(image.pixmap(kImageSide, kImageSide));
    Centre();
    show();
    raise();
}

bool OruSessionOverlayView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        Centre();
    return QLabel::eventFilter(watched, event);
}

void OruSessionOverlayView::Centre()
{
    const QWidget* parent = parentWidget();
    if (!parent)
        return;
    move((parent->width() - kImageSide) / 2, (parent->height() - kImageSide) / 2);
}

bool OruEventTap::Create(uint32_t, uint32_t, uint64_t, Callback, void*)
{
    Destroy();
    /* An X11 client cannot listen to keys before other windows get them. */
    return false;
}

void OruEventTap::Destroy()
{
    installed_ = false;
    enabled_ = false;
}

void OruEventTap::SetEnabled(bool enabled)
{
    if (installed_)
        enabled_ = enabled;
}

} // namespace quor::app
