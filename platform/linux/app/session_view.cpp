#include "platform/linux/app/session_view.h"

#include <QGuiApplication>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPixmap>
#include <QResizeEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "codec/codec.h"
#include "session/shared.h"
#include "core/sharing.h"
#include "platform/linux/app/renderer.h"
#include "platform/linux/app/renderer_opengl.h"
#include "platform/linux/app/session_keyboard.h"
#include "platform/linux/lib/shared/thread_helper.h"
#include "utils/log_macros.h"

#define TAG "OruSessionView"

namespace quor::app
{
namespace
{

OruViewButton ButtonOf(Qt::MouseButton button)
{
    switch (button)
    {
    case Qt::LeftButton:
        return OruViewButton::Left;
    case Qt::RightButton:
        return OruViewButton::Right;
    case Qt::MiddleButton:
        return OruViewButton::Middle;
    case Qt::BackButton:
        return OruViewButton::Back;
    case Qt::ForwardButton:
        return OruViewButton::Forward;
    default:
        return OruViewButton::Other;
    }
}

} // namespace

OruSessionView::OruSessionView(QWidget* parent) : QWidget(parent)
{
    if (OruSessionView_UseOpenGL())
    {
        ORU_WLOG_DBG(TAG, "using OpenGL renderer");
        auto* opengl = new OruSessionRendererOpenGLView(this);
        opengl->SetSurface(&surface_);
        renderer_ = opengl;
        drawer_ = opengl;
    }
    else
    {
        ORU_WLOG_DBG(TAG, "using raster renderer");
        auto* raster = new OruSessionRendererRasterView(this);
        raster->SetSurface(&surface_);
        renderer_ = raster;
        drawer_ = raster;
    }
    /* The renderer takes no input of its own: the view gets it all. */
    renderer_->setAttribute(Qt::WA_TransparentForMouseEvents);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    Resize(1, 1);
}

OruSessionView::~OruSessionView()
{
    /* The overlay lives on the viewport, which may outlive the view. */
    delete overlay_;
}

void OruSessionView::SetSharee(OruSharee* sharee)
{
    sharee_ = sharee;
    RefreshDisplay();
}

bool OruSessionView::SetSurfaceSize(uint32_t width, uint32_t height)
{
    const OruSurfaceGeometry geometry = OruSessionView_Geometry(width, height);
    /* Called on the GUI thread while the receiving thread, which asked for
     * it, waits: no decode runs during the replacement, and the surface's
     * own lock covers any paint. */
    OruCodec* codec = sharee_ ? OruSharee_GetCodec(sharee_) : nullptr;
    if (codec)
    {
        OruCodec_Reset(codec);
        OruCodec_SetSize(codec, geometry.width, geometry.height);
    }
    if (!surface_.Create(geometry))
    {
        geometry_ = {};
        return false;
    }
    geometry_ = geometry;
    Resize(static_cast<int>(geometry.width), static_cast<int>(geometry.height));
    drawer_->SurfaceChanged(
        QRegion(0, 0, static_cast<int>(geometry.width), static_cast<int>(geometry.height)));
    return true;
}

int OruSessionView::UpdateSurface(const uint8_t* payload, uint32_t length, uint16_t codecId,
                                  uint32_t x, uint32_t y, uint32_t width, uint32_t height)
{
    OruCodec* codec = sharee_ ? OruSharee_GetCodec(sharee_) : nullptr;
    const int decoded = surface_.Decode(codec, payload, length, codecId, x, y, width, height);
    if (decoded == 0)
        return 0;
    /* Only the part inside the surface can have been written. */
    const OruSurfaceGeometry g = surface_.Geometry();
    const uint64_t left = std::min<uint64_t>(x, g.width);
    const uint64_t top = std::min<uint64_t>(y, g.height);
    const uint64_t right = std::min<uint64_t>(uint64_t{x} + width, g.width);
    const uint64_t bottom = std::min<uint64_t>(uint64_t{y} + height, g.height);
    const QRect rect(static_cast<int>(left), static_cast<int>(top), static_cast<int>(right - left),
                     static_cast<int>(bottom - top));
    /* The surface's lock is released: the paint may take it at once. */
    if (!rect.isEmpty() && changes_.Add(rect))
        OruGui_PostTo(this, [this] { RepaintChanges(); });
    return decoded;
}

void OruSessionView::RepaintChanges()
{
    const QRegion changed = changes_.Take();
    if (!changed.isEmpty())
        drawer_->SurfaceChanged(changed);
}

void OruSessionView::SetRenderScale(float scale, bool automatic)
{
    const float used = OruSessionView_RenderScale(scale, automatic);
    const float w = static_cast<float>(geometry_.width) * used;
    const float h = static_cast<float>(geometry_.height) * used;
    Resize(static_cast<int>(w), static_cast<int>(h));
}

void OruSessionView::Resize(int width, int height)
{
    /* A hidden widget gets its resize event only when shown: the renderer
     * follows at once. */
    resize(width, height);
    renderer_->setGeometry(0, 0, width, height);
}

void OruSessionView::UpdateMouseCursor(const ORU_MOUSE_CURSOR_DEF* cursor)
{
    std::vector<uint8_t> image;
    if (!cursor || OruSessionView_CursorImage(cursor, &image) != 1 || cursor->width == 0 ||
        cursor->height == 0)
        return;
    /* B, G, R, A bytes are Format_ARGB32 on a little-endian host. */
    const QImage view(image.data(), cursor->width, cursor->height, cursor->width * 4,
                      QImage::Format_ARGB32);
    setCursor(QCursor(QPixmap::fromImage(view.copy()), cursor->xHot, cursor->yHot));
    hasCursor_ = true;
}

void OruSessionView::RefreshDisplay()
{
    if (sharee_ && overlay_)
    {
        OruShared* shared = OruSharee_GetShared(sharee_);
        OruSharing* sharing = shared ? OruShared_GetSharing(shared) : nullptr;
        if (sharing && OruSharing_IsPaused(sharing))
            overlay_->SetImage(QStringLiteral("img_paused_overlay"));
        else if (sharing && OruSharing_IsAllowed(sharing))
            overlay_->SetImage(QString());
        else
            overlay_->SetImage(QStringLiteral("img_viewing_overlay"));
    }
    renderer_->update();
    update();
}

void OruSessionView::SetOverlayParent(QWidget* viewport)
{
    delete overlay_;
    overlay_ = viewport ? new OruSessionOverlayView(viewport) : nullptr;
    RefreshDisplay();
}

void OruSessionView::resizeEvent(QResizeEvent* event)
{
    renderer_->setGeometry(0, 0, event->size().width(), event->size().height());
    QWidget::resizeEvent(event);
}

void OruSessionView::mousePressEvent(QMouseEvent* event)
{
    mouseMask_ |= OruSessionView_ButtonBit(ButtonOf(event->button()));
    SendMouseInput(event->position());
}

void OruSessionView::mouseReleaseEvent(QMouseEvent* event)
{
    mouseMask_ &= static_cast<uint8_t>(~OruSessionView_ButtonBit(ButtonOf(event->button())));
    SendMouseInput(event->position());
}

void OruSessionView::mouseMoveEvent(QMouseEvent* event) { SendMouseInput(event->position()); }

void OruSessionView::wheelEvent(QWheelEvent* event)
{
    if (!delegate_)
        return;
    float dx = 0;
    float dy = 0;
    OruSessionView_WheelDelta(event->pixelDelta().x(), event->pixelDelta().y(),
                              event->angleDelta().x(), event->angleDelta().y(), &dx, &dy);
    delegate_->OnMouseScroll(dx, dy);
    event->accept();
}

void OruSessionView::SendMouseInput(const QPointF& point)
{
    if (!delegate_)
        return;
    int32_t x = 0;
    int32_t y = 0;
    OruSessionView_TranslateToServer(point.x(), point.y(), width(), height(), geometry_.width,
                                     geometry_.height, &x, &y);
    delegate_->OnMouseInput(mouseMask_, x, y);
}

int OruSessionView::SendKeyInput(uint32_t xKeycode, uint8_t mask, bool autoRepeat)
{
    return delegate_ ? delegate_->OnKeyInput(xKeycode, mask, autoRepeat) : 0;
}

void OruSessionView::SetFlags(uint32_t flags)
{
    if (delegate_)
        delegate_->OnKeyFlags(flags);
}

bool OruSessionView::event(QEvent* event)
{
    /* Every key reaches keyPressEvent: menu shortcuts act through the
     * keyboard's shortcut table instead. */
    if (event->type() == QEvent::ShortcutOverride)
    {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

void OruSessionView::keyPressEvent(QKeyEvent* event)
{
    (void)SendKeyInput(event->nativeScanCode(), 1, event->isAutoRepeat());
    event->accept();
}

void OruSessionView::keyReleaseEvent(QKeyEvent* event)
{
    (void)SendKeyInput(event->nativeScanCode(), 0, event->isAutoRepeat());
    event->accept();
}

void OruSessionView::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    const Qt::KeyboardModifiers held = QGuiApplication::queryKeyboardModifiers();
    uint32_t flags = 0;
    if (held & Qt::ShiftModifier)
        flags |= ORU_FLAG_SHIFT;
    if (held & Qt::ControlModifier)
        flags |= ORU_FLAG_CONTROL;
    if (held & Qt::AltModifier)
        flags |= ORU_FLAG_ALT;
    if (held & Qt::MetaModifier)
        flags |= ORU_FLAG_SUPER;
    SetFlags(flags);
}

bool OruSessionView::focusNextPrevChild(bool)
{
    /* Tab is a key for the sharer, not a focus move. */
    return false;
}

} // namespace quor::app
