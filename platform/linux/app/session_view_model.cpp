#include "platform/linux/app/session_view_model.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "core/mouse.h"

namespace quor::app
{

OruSurfaceGeometry OruSessionView_Geometry(uint32_t width, uint32_t height)
{
    OruSurfaceGeometry geometry;
    geometry.width = width + (width & 1u);
    geometry.height = height + (height & 1u);
    const uint64_t step = (static_cast<uint64_t>(geometry.width) * 4u + 7u) & ~7ull;
    const uint64_t size = step * geometry.height;
    /* Sides beyond what 32-bit sizes hold give an empty buffer. */
    if (size > UINT32_MAX)
        return OruSurfaceGeometry{};
    geometry.step = static_cast<uint32_t>(step);
    geometry.size = static_cast<uint32_t>(size);
    return geometry;
}

float OruSessionView_RenderScale(float scale, bool automatic)
{
    if (automatic)
        return scale;
    return std::min(4.0f, std::max(0.2f, scale));
}

uint8_t OruSessionView_ButtonBit(OruViewButton button)
{
    switch (button)
    {
    case OruViewButton::Left:
        return 0x01;
    case OruViewButton::Right:
        return 0x02;
    case OruViewButton::Back:
        return 0x10;
    case OruViewButton::Forward:
        return 0x20;
    default:
        return 0x04;
    }
}

void OruSessionView_TranslateToServer(double x, double y, double viewWidth, double viewHeight,
                                      uint32_t surfaceWidth, uint32_t surfaceHeight, int32_t* outX,
                                      int32_t* outY)
{
    *outX = 0;
    *outY = 0;
    if (viewWidth <= 0 || viewHeight <= 0)
        return;
    *outX = static_cast<int32_t>(surfaceWidth * (x / viewWidth));
    *outY = static_cast<int32_t>(surfaceHeight * (y / viewHeight));
}

void OruSessionView_WheelDelta(int pixelX, int pixelY, int angleX, int angleY, float* dx, float* dy)
{
    if (pixelX != 0 || pixelY != 0)
    {
        *dx = static_cast<float>(pixelX);
        *dy = static_cast<float>(pixelY);
        return;
    }
    *dx = static_cast<float>(angleX) / 120.0f * 10.0f;
    *dy = static_cast<float>(angleY) / 120.0f * 10.0f;
}

int OruSessionView_CursorImage(const ORU_MOUSE_CURSOR_DEF* cursor, std::vector<uint8_t>* image)
{
    if (!cursor || !image)
        return -1;
    const uint64_t bytes = 4ull * cursor->width * cursor->height;
    if (cursor->kind == 0 || cursor->kind == 1)
    {
        uint8_t* made = nullptr;
        if (OruMouse_MakeAlphaFromCursor(&made, cursor->width, cursor->height, FALSE,
                                         cursor->colorData, cursor->colorLength, cursor->andMask,
                                         cursor->andMaskLength, cursor->kind == 0 ? 1 : 32) != 1)
            return -1;
        image->assign(made, made + bytes);
        free(made);
        return 1;
    }
    if (!cursor->image)
        return 0;
    if (bytes == 0 || cursor->imageLength < bytes)
        return -1;
    image->assign(cursor->image, cursor->image + bytes);
    return 1;
}

void OruSessionSurface::AlignedFree::operator()(uint8_t* p) const { free(p); }

bool OruSessionSurface::Create(const OruSurfaceGeometry& geometry)
{
    std::lock_guard<std::mutex> guard(lock_);
    buffer_.reset();
    geometry_ = OruSurfaceGeometry{};
    if (geometry.size == 0)
        return false;
    const size_t rounded = (static_cast<size_t>(geometry.size) + 15u) & ~static_cast<size_t>(15);
    auto* memory = static_cast<uint8_t*>(aligned_alloc(16, rounded));
    if (!memory)
        return false;
    memset(memory, 0, rounded);
    buffer_.reset(memory);
    geometry_ = geometry;
    return true;
}

int OruSessionSurface::Decode(OruCodec* codec, const uint8_t* payload, uint32_t length,
                              uint16_t codecId, uint32_t x, uint32_t y, uint32_t width,
                              uint32_t height)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (!codec || !buffer_)
        return 0;
    /* Outside input: the rectangle must lie in the surface before the
     * decoder writes anything. */
    if (width == 0 || height == 0 || x >= geometry_.width || y >= geometry_.height ||
        width > geometry_.width - x || height > geometry_.height - y)
        return -1;
    return OruCodec_Decode(codec, buffer_.get(), geometry_.step, x, y, width, height, payload,
                           length, codecId) > 0
               ? 1
               : -1;
}

QRect OruSessionView_ViewRect(const QRect& rect, const QSize& surfaceSize, const QSize& viewSize)
{
    if (surfaceSize.isEmpty() || viewSize.isEmpty() || rect.isEmpty())
        return {};
    const QRect view(QPoint(0, 0), viewSize);
    if (surfaceSize == viewSize)
        return rect & view;
    /* 64-bit products: a 4x view of a large surface overflows 32 bits
     * only in the products, not in the results. */
    const auto floorScaled = [](int64_t v, int64_t to, int64_t from) { return v * to / from; };
    const auto ceilScaled = [](int64_t v, int64_t to, int64_t from)
    { return (v * to + from - 1) / from; };
    const int64_t sw = surfaceSize.width(), sh = surfaceSize.height();
    const int64_t vw = viewSize.width(), vh = viewSize.height();
    const int64_t left = floorScaled(std::max(rect.left(), 0), vw, sw) - 1;
    const int64_t top = floorScaled(std::max(rect.top(), 0), vh, sh) - 1;
    const int64_t right = ceilScaled(int64_t{rect.left()} + rect.width(), vw, sw) + 1;
    const int64_t bottom = ceilScaled(int64_t{rect.top()} + rect.height(), vh, sh) + 1;
    const auto clamp = [](int64_t v, int64_t high)
    { return static_cast<int>(std::clamp<int64_t>(v, 0, high)); };
    const QRect scaled(QPoint(clamp(left, vw), clamp(top, vh)),
                       QPoint(clamp(right, vw) - 1, clamp(bottom, vh) - 1));
    return scaled & view;
}

bool OruSurfaceChanges::Add(const QRect& rect)
{
    std::lock_guard<std::mutex> guard(lock_);
    region_ += rect;
    const bool ask = !asked_;
    asked_ = true;
    return ask;
}

QRegion OruSurfaceChanges::Take()
{
    std::lock_guard<std::mutex> guard(lock_);
    asked_ = false;
    return std::exchange(region_, QRegion());
}

} // namespace quor::app
