/*
 * The default renderer of the session view: a widget that paints the
 * session's surface buffer (OruSessionSurface) scaled to its own size with
 * QPainter, through a QImage over the buffer itself (Format_RGB32, the
 * surface's row step), without a copy. The surface's lock is held while it
 * paints, so no decode writes the buffer meanwhile. GUI thread only.
 */
#pragma once

#include <QWidget>

#include "platform/linux/app/session_view_model.h"

namespace quor::app
{

class OruSessionRendererRasterView : public QWidget
{
    Q_OBJECT

public:
    explicit OruSessionRendererRasterView(QWidget* parent = nullptr);

    /* The surface shown (borrowed, outlives the view), or NULL. */
    void SetSurface(OruSessionSurface* surface);
    OruSessionSurface* Surface() const { return surface_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    OruSessionSurface* surface_ = nullptr;
};

} // namespace quor::app
