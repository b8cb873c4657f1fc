/*
 * The view of one viewer session's remote screen (OruSessionView): the
 * document widget of the session window's scroll area. It hosts the
 * renderer that paints the surface buffer, fixes the buffer's geometry when
 * the remote surface size is known, decodes each screen update into the
 * buffer on the session's receiving thread, keeps the remote cursor shape
 * as the local cursor over it, forwards mouse buttons, moves and the wheel
 * to its delegate, and keeps the paused / view-only overlay up to date.
 *
 * Keys: every key event reaches the delegate with its X keycode (the view
 * accepts ShortcutOverride and keeps Tab, so no menu shortcut or focus
 * move takes a key first); on focus-in the modifiers held now go to the
 * delegate as flags (session_keyboard.h).
 *
 * Renderer: the raster one (renderer.h), or the OpenGL one
 * (renderer_opengl.h) when ORU_SESSION_RENDERER is "opengl".
 *
 * Threads: UpdateSurface runs on the session's receiving thread; it decodes
 * under the surface's mutex and, after letting it go, adds the update's
 * rectangle to the changes waiting for a repaint. It posts a repaint to the
 * GUI thread only when none is waiting, and never waits for the GUI thread
 * (which may itself be waiting for the session to stop): when updates
 * arrive faster than the GUI thread paints, they merge into the waiting
 * repaint, which draws only the changed parts from the newest pixels.
 * Everything else is GUI-thread only. The session must be stopped before
 * the view is destroyed.
 */
#pragma once

#include <QCursor>
#include <QWidget>

#include <cstdint>

#include "session/sharee.h"
#include "platform/linux/app/renderer.h"
#include "platform/linux/app/session_overlay.h"
#include "platform/linux/app/session_view_model.h"

namespace quor::app
{

/* Receives the view's mouse and wheel input (the session window). */
class OruSessionViewDelegate
{
public:
    virtual ~OruSessionViewDelegate() = default;
    virtual void OnMouseScroll(float x, float y) = 0;
    virtual void OnMouseInput(uint8_t buttons, int32_t x, int32_t y) = 0;
    /* One key event: X keycode, mask 1 down or 0 up, repeated by the
     * window system. The keyboard's result; 0 when not handled. */
    virtual int OnKeyInput(uint32_t xKeycode, uint8_t mask, bool autoRepeat)
    {
        (void)xKeycode;
        (void)mask;
        (void)autoRepeat;
        return 0;
    }
    /* The modifier flags held when the view gains focus. */
    virtual void OnKeyFlags(uint32_t flags) { (void)flags; }
};

class OruSessionView : public QWidget
{
    Q_OBJECT

public:
    explicit OruSessionView(QWidget* parent = nullptr);
    ~OruSessionView() override;

    /* The session (not owned), or NULL. */
    void SetSharee(OruSharee* sharee);
    OruSharee* Sharee() const { return sharee_; }
    /* The delegate (not owned); NULL stops all forwarding. */
    void SetDelegate(OruSessionViewDelegate* delegate) { delegate_ = delegate; }

    /* New remote surface size: even sides, codec reset and sized, a new
     * zero-filled buffer, the view resized to it. False when the buffer
     * cannot be made. */
    ORU_MUST_CHECK bool SetSurfaceSize(uint32_t width, uint32_t height);
    uint32_t SurfaceWidth() const { return geometry_.width; }
    uint32_t SurfaceHeight() const { return geometry_.height; }
    uint32_t SurfaceStep() const { return geometry_.step; }
    uint32_t SurfaceSize() const { return geometry_.size; }

    /* Decodes one update into the buffer and asks for a redraw of its
     * rectangle (receiving thread). Results as OruSessionSurface::Decode;
     * ignored without a codec (no redraw), a refused or failed decode still
     * redraws the part of its rectangle inside the surface. */
    int UpdateSurface(const uint8_t* payload, uint32_t length, uint16_t codecId, uint32_t x,
                      uint32_t y, uint32_t width, uint32_t height);

    /* Resizes the view to the surface size times scale (clamped to
     * [0.2, 4.0] unless automatic). */
    void SetRenderScale(float scale, bool automatic);

    /* A new remote cursor shape; one without an image keeps the last. */
    void UpdateMouseCursor(const ORU_MOUSE_CURSOR_DEF* cursor);
    bool HasRemoteCursor() const { return hasCursor_; }

    /* Re-reads the sharing state into the overlay and repaints. */
    void RefreshDisplay();
    /* The overlay, once the view has one (SetOverlayParent). */
    void SetOverlayParent(QWidget* viewport);
    OruSessionOverlayView* Overlay() const { return overlay_; }

    QWidget* Renderer() const { return renderer_; }
    OruSessionSurface* Surface() { return &surface_; }
    uint8_t MouseMask() const { return mouseMask_; }

    /* A key event to the delegate: its result, 0 without one. */
    int SendKeyInput(uint32_t xKeycode, uint8_t mask, bool autoRepeat);
    /* Modifier flags to the delegate. */
    void SetFlags(uint32_t flags);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    /* GUI thread: hands the waiting changes to the renderer. */
    void RepaintChanges();
    void SendMouseInput(const QPointF& point);
    void Resize(int width, int height);

    OruSharee* sharee_ = nullptr;
    OruSessionViewDelegate* delegate_ = nullptr;
    OruSessionSurface surface_;
    OruSurfaceGeometry geometry_;
    QWidget* renderer_ = nullptr;
    OruSessionRenderer* drawer_ = nullptr; /* renderer_ itself */
    OruSurfaceChanges changes_;
    OruSessionOverlayView* overlay_ = nullptr;
    uint8_t mouseMask_ = 0;
    bool hasCursor_ = false;
};

} // namespace quor::app
