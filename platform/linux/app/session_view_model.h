/*
 * What the session view computes without widgets: the geometry of the
 * surface buffer, the render scale, the mouse button mask and the mapping of
 * a view point to the remote surface, wheel deltas, the remote cursor's
 * image, the surface buffer itself with its decode, and the changed parts
 * of the surface that wait for a repaint.
 *
 * OruSessionSurface holds the buffer (32-bit B, G, R, A pixels, rows of
 * Step() bytes, top row first, zero-filled, 16-byte aligned). One mutex
 * covers a decode into it and a paint from it: Decode takes it on the
 * session's receiving thread, the renderer holds Lock() while it draws on
 * the GUI thread, and the redraw request is made after Decode has let it
 * go. An update rectangle that does not lie inside the surface is refused
 * before anything is decoded.
 *
 * Results: OruSessionSurface::Decode 1 decoded, 0 no buffer or codec
 * (ignored), -1 refused rectangle or failed decode (the caller still
 * redraws). OruSessionView_CursorImage 1 with the image, 0 for a shape
 * without an image (the previous cursor stays), -1 for blocks shorter than
 * width x height need.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <QRect>
#include <QRegion>
#include <QSize>

#include "codec/codec.h"
#include "core/proto_graphics.h"
#include "utils/attributes.h"

namespace quor::app
{

/* The buffer of a remote surface: even sides, step and size in bytes. */
struct OruSurfaceGeometry
{
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t step = 0;
    uint32_t size = 0;
};
/* Sides rounded up to even, the step width x 4 rounded up to 8. */
OruSurfaceGeometry OruSessionView_Geometry(uint32_t width, uint32_t height);

/* The scale the view uses: clamped to [0.2, 4.0] unless automatic. */
float OruSessionView_RenderScale(float scale, bool automatic);

/* Mouse buttons of the view, and their bits in the button mask. */
enum class OruViewButton
{
    Left,
    Right,
    Middle,
    Back,
    Forward,
    Other
};
/* 0x01 left, 0x02 right, 0x10 back, 0x20 forward, 0x04 any other. */
uint8_t OruSessionView_ButtonBit(OruViewButton button);

/* The surface point of view point (x, y) of a view of viewWidth x
 * viewHeight whose origin is its top left: x' = surfaceWidth x / w,
 * y' = surfaceHeight y / h, truncated towards zero; (0, 0) for an empty
 * view. */
void OruSessionView_TranslateToServer(double x, double y, double viewWidth, double viewHeight,
                                      uint32_t surfaceWidth, uint32_t surfaceHeight, int32_t* outX,
                                      int32_t* outY);

/* The wheel's movement in pixels: the pixel delta when the device gives
 * one, else the angle delta in eighths of a degree as notches of 120, 10
 * pixels each. */
void OruSessionView_WheelDelta(int pixelX, int pixelY, int angleX, int angleY, float* dx,
                               float* dy);

/* The 32-bit image (B, G, R, A, width x height) of a cursor shape: kind 0
 * from its monochrome masks, kind 1 from its 32-bit colour data, any other
 * kind its image as delivered. */
ORU_MUST_CHECK int OruSessionView_CursorImage(const ORU_MOUSE_CURSOR_DEF* cursor,
                                              std::vector<uint8_t>* image);

/* The part of a view of viewSize that shows surface rectangle rect when the
 * whole surface (surfaceSize) is drawn scaled to the view: edges rounded
 * outwards, and when the scale is not one, one pixel more on each side
 * (the scaler's own rounding may pick a neighbouring source pixel); clipped
 * to the view. Empty for an empty surface or view. */
QRect OruSessionView_ViewRect(const QRect& rect, const QSize& surfaceSize, const QSize& viewSize);

/* The surface's changed parts waiting for a repaint, handed from the
 * session's receiving thread to the GUI thread. Add returns true only for
 * the first rectangle after a Take: its caller then asks the GUI thread for
 * one repaint, and the rectangles added until that repaint takes them merge
 * into it. However fast updates arrive, at most one repaint request waits.
 * Any thread. */
class OruSurfaceChanges
{
public:
    bool Add(const QRect& rect);
    /* The region added since the last Take (surface coordinates). */
    QRegion Take();

private:
    std::mutex lock_;
    QRegion region_;
    bool asked_ = false;
};

class OruSessionSurface
{
public:
    OruSessionSurface() = default;
    OruSessionSurface(const OruSessionSurface&) = delete;
    OruSessionSurface& operator=(const OruSessionSurface&) = delete;

    /* Replaces the buffer by a zero-filled one of geometry; false when it
     * cannot be allocated (no buffer then). */
    ORU_MUST_CHECK bool Create(const OruSurfaceGeometry& geometry);

    /* Decodes one update of region (x, y, width, height) into the buffer. */
    ORU_MUST_CHECK int Decode(OruCodec* codec, const uint8_t* payload, uint32_t length,
                              uint16_t codecId, uint32_t x, uint32_t y, uint32_t width,
                              uint32_t height);

    /* Held while the buffer is read (a paint). */
    std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(lock_); }
    /* The buffer; read only under Lock(). NULL before Create. */
    uint8_t* Buffer() { return buffer_.get(); }
    OruSurfaceGeometry Geometry() const { return geometry_; }

private:
    struct AlignedFree
    {
        void operator()(uint8_t* p) const;
    };
    std::mutex lock_;
    OruSurfaceGeometry geometry_;
    std::unique_ptr<uint8_t, AlignedFree> buffer_;
};

} // namespace quor::app
