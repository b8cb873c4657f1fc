#include "platform/linux/app/renderer.h"

#include <QImage>
#include <QPainter>

namespace quor::app
{

OruSessionRendererRasterView::OruSessionRendererRasterView(QWidget* parent) : QWidget(parent)
{
    /* The whole surface is painted each time: nothing behind it to erase. */
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void OruSessionRendererRasterView::SetSurface(OruSessionSurface* surface)
{
    surface_ = surface;
    update();
}

void OruSessionRendererRasterView::SurfaceChanged(const QRegion& region)
{
    if (!surface_)
        return;
    QSize surfaceSize;
    {
        auto lock = surface_->Lock();
        const OruSurfaceGeometry g = surface_->Geometry();
        surfaceSize = QSize(static_cast<int>(g.width), static_cast<int>(g.height));
    }
    QRegion shown;
    for (const QRect& rect : region)
        shown += OruSessionView_ViewRect(rect, surfaceSize, size());
    if (!shown.isEmpty())
        update(shown);
}

void OruSessionRendererRasterView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    if (!surface_)
    {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    auto lock = surface_->Lock();
    const OruSurfaceGeometry geometry = surface_->Geometry();
    uint8_t* buffer = surface_->Buffer();
    if (!buffer || geometry.width == 0 || geometry.height == 0)
    {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    /* B, G, R, A bytes are Format_RGB32 on a little-endian host. */
    const QImage image(buffer, static_cast<int>(geometry.width), static_cast<int>(geometry.height),
                       static_cast<qsizetype>(geometry.step), QImage::Format_RGB32);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    /* The painter is clipped to the region asked for: only that part is
     * scaled and copied. */
    painter.drawImage(rect(), image);
}

} // namespace quor::app
