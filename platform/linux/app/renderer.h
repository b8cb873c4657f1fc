/*
 * The default renderer of the session view: a widget that paints the
 * session's surface buffer (OruSessionSurface) scaled to its own size with
 * QPainter, through a QImage over the buffer itself (Format_RGB32, the
 * surface's row step), without a copy. The surface's lock is held while it
 * paints, so no decode writes the buffer meanwhile. A change of part of the
 * surface repaints only the part of the widget that shows it. GUI thread
 * only.
 *
 * OruSessionRenderer is what the session view asks of either renderer.
 */
#pragma once

#include <QWidget>

#include "platform/linux/app/session_view_model.h"

namespace quor::app
{

class OruSessionRenderer
{
public:
    virtual ~OruSessionRenderer() = default;
    /* The surface shown (borrowed, outlives the renderer), or NULL. */
    virtual void SetSurface(OruSessionSurface* surface) = 0;
    /* The pixels of region (surface coordinates) changed: what shows them
     * is drawn again. */
    virtual void SurfaceChanged(const QRegion& region) = 0;
};

class OruSessionRendererRasterView : public QWidget, public OruSessionRenderer
{
    Q_OBJECT

public:
    explicit OruSessionRendererRasterView(QWidget* parent = nullptr);

    void SetSurface(OruSessionSurface* surface) override;
    void SurfaceChanged(const QRegion& region) override;
    OruSessionSurface* Surface() const { return surface_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OruSessionSurface* surface_ = nullptr;
};

} // namespace quor::app
