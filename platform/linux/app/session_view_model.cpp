#include "platform/linux/app/session_view_model.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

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

} // namespace quor::app
