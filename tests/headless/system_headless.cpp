/*
 * The headless screen back end: fixed surfaces, a pattern frame, changed
 * rectangles, updates through the screen codec, and recordings for tests.
 */
#include "tests/headless/system_headless.h"

#include <algorithm>
#include <cstring>
#include <chrono>
#include <mutex>
#include <thread>
#include <new>

#include "codec/codec.h"
#include "codec/jpeg.h"
#include "channel/nng_message.h"
#include "core/proto.h"
#include "utils/stream.h"

namespace
{

using quor::headless::Input;
using quor::headless::Stats;

/* The largest frame a test may ask for through SetSurfaceDimensions. */
constexpr uint32_t kMaxSide = 4096;

/* The graphics update reply in front of the encoded data: [u32 1][i32 n],
 * the six-byte frame head and the UPDATE fields. */
constexpr size_t kReplyHead = 8;
constexpr size_t kFrameHead = ORU_FRAME_LONG_HEADER_SIZE;
constexpr size_t kHeadroom = kReplyHead + kFrameHead + ORU_UPDATE_GRAPHICS_FIELDS_SIZE;

struct Rect
{
    uint32_t left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
};

Rect Union(const Rect& a, const Rect& b)
{
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    return {std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
            std::max(a.bottom, b.bottom)};
}

struct Headless
{
    OruSystem base; /* first: the core sees an OruSystem */
    std::mutex lock;
    std::mutex eventLock;
    OruCallback events[5];

    int surfaceCount = quor::headless::kDefaultSurfaceCount;
    uint16_t mainWidth = quor::headless::kMainWidth;
    uint16_t mainHeight = quor::headless::kMainHeight;
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> frame;
    uint32_t seed = 0;
    Rect changed;
    bool started = false;
    bool failUpdates = false;
    uint32_t stallMs = 0; /* each graphics update first sleeps this long */
    OruCodec* codec = nullptr;
    uint32_t codecWidth = 0, codecHeight = 0;
    uint16_t codecId = ORU_CODEC_JPEG;
    uint16_t frameNumber = 0;
    std::vector<uint8_t> encoded;
    std::vector<Input> inputs;
    Stats stats;
};

Headless* Of(OruSystem* system) { return reinterpret_cast<Headless*>(system); }

const OruCallback kEventTemplate[5] = {
    {ORU_SYSTEM_ON_MOUSE_CURSOR, nullptr, nullptr},
    {ORU_SYSTEM_ON_MOUSE_POSITION, nullptr, nullptr},
    {ORU_SYSTEM_ON_SURFACE_CHANGE, nullptr, nullptr},
    {ORU_SYSTEM_ON_DISPLAY_CHANGE, nullptr, nullptr},
    {nullptr, nullptr, nullptr},
};
enum EventSlot
{
    kOnMouseCursor,
    kOnMousePosition,
    kOnSurfaceChange,
    kOnDisplayChange,
};

ORU_SURFACE_DEF SurfaceDef(const Headless* h, int index)
{
    ORU_SURFACE_DEF def = {};
    def.size = sizeof(ORU_SURFACE_DEF);
    def.surface_id = static_cast<uint16_t>(index);
    int16_t left = 0, width = 32, height = 32;
    if (index == 0)
    {
        width = static_cast<int16_t>(h->mainWidth);
        height = static_cast<int16_t>(h->mainHeight);
        def.flags = ORU_SURFACE_FLAG_MAIN;
    }
    else if (index == 1)
    {
        left = static_cast<int16_t>(h->mainWidth);
        width = quor::headless::kSecondWidth;
        height = quor::headless::kSecondHeight;
    }
    else
        left = static_cast<int16_t>(h->mainWidth + quor::headless::kSecondWidth + 32 * (index - 2));
    def.rect = {left, 0, static_cast<int16_t>(left + width), height};
    def.native_rect = def.rect;
    def.dpiX = def.dpiY = 96;
    def.pct_scale_x = def.pct_scale_y = 100;
    return def;
}

/* Under lock: a new frame of the size with the current pattern, all of it
 * changed; the next update starts from there. */
void Resize(Headless* h, uint32_t width, uint32_t height)
{
    h->width = width;
    h->height = height;
    h->frame.assign(static_cast<size_t>(width) * height * 4, 0);
    for (uint32_t y = 0; y < height; y++)
    {
        for (uint32_t x = 0; x < width; x++)
        {
            const uint32_t pixel = quor::headless::PatternPixel(x, y, h->seed);
            memcpy(&h->frame[(static_cast<size_t>(y) * width + x) * 4], &pixel, 4);
        }
    }
    h->changed = {0, 0, width, height};
}

void ResizeToSurface(Headless* h, uint16_t id)
{
    const ORU_SURFACE_DEF def = SurfaceDef(h, id < h->surfaceCount ? id : 0);
    Resize(h, static_cast<uint32_t>(def.rect.right - def.rect.left),
           static_cast<uint32_t>(def.rect.bottom - def.rect.top));
}

template <typename Fn> void Fire(OruSystem* system, EventSlot slot, Fn call)
{
    Headless* h = Of(system);
    std::lock_guard<std::mutex> guard(h->eventLock);
    if (const OruCallback* entry = OruCallback_GetSlot(h->events, slot))
        call(entry);
}

void Record(OruSystem* system, const Input& input)
{
    Headless* h = Of(system);
    std::lock_guard<std::mutex> guard(h->lock);
    h->inputs.push_back(input);
}

/* ---- Operation slots ---- */

void Free(OruSystem* system)
{
    Headless* h = Of(system);
    OruCodec_Free(h->codec);
    delete h;
}

int Init(OruSystem* system)
{
    Headless* h = Of(system);
    std::lock_guard<std::mutex> guard(h->lock);
    h->stats.inits++;
    return 1;
}

void Uninit(OruSystem* system)
{
    Headless* h = Of(system);
    std::lock_guard<std::mutex> guard(h->lock);
    h->stats.uninits++;
    h->started = false;
    /* As the X11 system does when capture stops: the codec's buffers and
     * workers go with the session. */
    OruCodec_Reset(h->codec);
    h->codecWidth = h->codecHeight = 0;
}

int GetInfo(OruSystem*, ORU_SYSTEM_INFO* info)
{
    info->hdr.typ = ORU_SYSTEM_INFO_GENERAL;
    info->hdr.flags |= ORU_SYSTEM_INFO_FLAG_PLATFORM;
    info->platform = ORU_SYSTEM_PLATFORM_LINUX;
    info->versionMajor = 1;
    info->versionMinor = 2;
    info->versionPatch = 3;
    const char text[] = "Headless 1.2.3";
    memset(&info->displayVersion, 0, sizeof(info->displayVersion));
    memcpy(info->displayVersion.text, text, sizeof(text) - 1);
    info->displayVersion.length = sizeof(text) - 1;
    info->platformValue = ORU_SYSTEM_PLATFORM_LINUX;
    return 1;
}

int EnumSurfaces(OruSystem* system, ORU_SURFACE_DEF* surfaces, uint32_t capacity)
{
    Headless* h = Of(system);
    std::lock_guard<std::mutex> guard(h->lock);
    const int count = std::min<int>(h->surfaceCount, static_cast<int>(capacity));
    for (int i = 0; i < count; i++)
        surfaces[i] = SurfaceDef(h, i);
    return count;
}

int MouseEvent(OruSystem* system, uint8_t flags, int16_t x, int16_t y)
{
    Record(system, {3, flags, x, y, {}});
    return 1;
}

int ScrollEvent(OruSystem* system, uint8_t flags, int16_t dx, int16_t dy)
{
    Record(system, {4, flags, dx, dy, {}});
    return 1;
}

int KeyboardEvent(OruSystem* system, uint8_t flags, uint16_t code)
{
    Record(system, {5, flags, code, 0, {}});
    return 1;
}

int UnicodeEvent(OruSystem* system, uint8_t flags, const uint8_t* characters)
{
    Input input = {6, flags, 0, 0, {}};
    memcpy(input.bytes, characters, OruInputEvent_GetUnicodeLength(flags));
    Record(system, input);
    return 1;
}

int ToggleEvent(OruSystem* system, uint8_t flags, uint16_t value)
{
    Record(system, {7, flags, value, 0, {}});
    return 1;
}

int ActionEvent(OruSystem* system, uint8_t flags, uint16_t action)
{
    Record(system, {8, flags, action, 0, {}});
    return 1;
}

int SetSurfaceId(OruSystem* system, uint16_t id)
{
    Headless* h = Of(system);
    std::lock_guard<std::mutex> guard(h->lock);
    h->stats.surface_id = id;
    return 1;
}

uint16_t GetCaptureSurfaceId(OruSystem* system)
{
    Headless* h = Of(system);
    std::lock_guard<std::mutex> guard(h->lock);
    return h->stats.capture_surface_id;
}

/* Capturing another surface stops capture; the next update starts it on
 * the new one. */
int SetCaptureSurfaceId(OruSystem* system, uint16_t id)
{
    Headless* h = Of(system);
    std::lock_guard<std::mutex> guard(h->lock);
    h->stats.capture_surface_id = id;
    h->started = false;
    ResizeToSurface(h, id);
    return 1;
}

BOOL IsCodecSupported(OruSystem* system, uint16_t codecId)
{
    return OruCodec_IsSupported(Of(system)->codec, codecId) ? TRUE : FALSE;
}

int SetCodecQualityMode(OruSystem* system, uint32_t mode)
{
    Headless* h = Of(system);
    std::lock_guard<std::mutex> guard(h->lock);
    h->stats.quality_mode = mode;
    OruCodec_SetQualityMode(h->codec, mode);
    OruCodec_Reset(h->codec);
    return 1;
}

int SetCodecId(OruSystem* system, uint16_t codecId)
{
    Headless* h = Of(system);
    std::lock_guard<std::mutex> guard(h->lock);
    h->stats.codec_id = codecId;
    if (OruCodec_SetCodecId(h->codec, codecId) == 1)
        h->codecId = codecId;
    return 1;
}

BOOL SetCodecDef(OruSystem* system, const ORU_CODEC_DEF* codecDef)
{
    Headless* h = Of(system);
    std::lock_guard<std::mutex> guard(h->lock);
    h->stats.codec_defs++;
    h->stats.codec_def = *codecDef;
    const int result = OruCodec_SetCodecDef(h->codec, codecDef);
    OruCodec_Reset(h->codec);
    return result == 1 ? TRUE : FALSE;
}

int SetPerformanceFlags(OruSystem* system, uint32_t flags)
{
    Headless* h = Of(system);
    std::lock_guard<std::mutex> guard(h->lock);
    h->stats.performance_flags = flags;
    return 1;
}

int SetSurfaceDimensions(OruSystem* system, uint32_t height, uint32_t width)
{
    Headless* h = Of(system);
    std::lock_guard<std::mutex> guard(h->lock);
    h->stats.dimensions_height = height;
    h->stats.dimensions_width = width;
    if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
        return -1;
    Resize(h, width, height);
    return 1;
}

/* Under lock: the changed rectangle widened to a 4-pixel grid, clipped to the
 * frame, with an even width and height; taken out of the changed area. */
Rect TakeChanged(Headless* h)
{
    Rect rect = h->changed;
    h->changed = {};
    rect.left &= ~3u;
    rect.top &= ~3u;
    rect.right = std::min((rect.right + 3) & ~3u, h->width);
    rect.bottom = std::min((rect.bottom + 3) & ~3u, h->height);
    if (rect.empty())
        return {};
    rect.right = rect.left + ((rect.right - rect.left) & ~1u);
    rect.bottom = rect.top + ((rect.bottom - rect.top) & ~1u);
    return rect;
}

/* Under lock: the encoded rectangle with the reply head, frame head and
 * UPDATE fields in the headroom in front of it; its size, or 0 when the
 * encoder gave nothing (result in *result). */
size_t Encode(Headless* h, const Rect& rect, int32_t* result)
{
    if (h->codecWidth != h->width || h->codecHeight != h->height)
    {
        OruCodec_Reset(h->codec);
        OruCodec_SetSize(h->codec, h->width, h->height);
        h->codecWidth = h->width;
        h->codecHeight = h->height;
    }
    const uint32_t width = rect.right - rect.left, height = rect.bottom - rect.top;
    const size_t capacity = OruJpeg_BufferSize(width, height);
    h->encoded.resize(kHeadroom + capacity);
    const int n = OruCodec_Encode(h->codec, h->encoded.data() + kHeadroom,
                                  static_cast<uint32_t>(capacity), rect.left, rect.top, width,
                                  height, h->frame.data(), h->width * 4, h->codecId);
    *result = n < 0 ? -1 : n == 0 ? 1 : n;
    if (n <= 0)
        return 0;

    _ORU_UPDATE_MSG update = {};
    update.graphics.subtype = ORU_UPDATE_GRAPHICS;
    update.graphics.codecId = h->codecId;
    update.graphics.frameNumber = h->frameNumber++;
    update.graphics.reserved2 = ORU_UPDATE_GRAPHICS_RESERVED2;
    update.graphics.rect = {static_cast<int16_t>(rect.left), static_cast<int16_t>(rect.top),
                            static_cast<uint16_t>(width), static_cast<uint16_t>(height)};
    update.graphics.dataLength = static_cast<uint32_t>(n);

    uint8_t* head = h->encoded.data();
    const uint32_t status = 1;
    const uint32_t body = ORU_UPDATE_GRAPHICS_FIELDS_SIZE + static_cast<uint32_t>(n);
    memcpy(head, &status, 4);
    memcpy(head + 4, &n, 4);
    /* The long frame form whatever the length: [u32 body][u8 flags][u8 type]. */
    memcpy(head + kReplyHead, &body, 4);
    head[kReplyHead + 4] = 0;
    head[kReplyHead + 5] = ORU_UPDATE_MSG;
    OruStream stream;
    if (!OruStream_Init(&stream, head + kReplyHead + kFrameHead, ORU_UPDATE_GRAPHICS_FIELDS_SIZE,
                        FALSE))
        return 0;
    const int written = OruProto_WriteUpdateMsg(&stream, &update);
    OruStream_Uninit(&stream);
    if (written != 1)
    {
        *result = -1;
        return 0;
    }
    return kHeadroom + static_cast<size_t>(n);
}

int GetGraphicsUpdate(OruSystem* system, OruNngMessage* message)
{
    Headless* h = Of(system);
    uint32_t stall = 0;
    {
        std::lock_guard<std::mutex> guard(h->lock);
        stall = h->stallMs;
    }
    if (stall > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(stall));
    std::lock_guard<std::mutex> guard(h->lock);
    h->stats.graphics_updates++;
    if (h->failUpdates)
        return -1;
    if (!h->started)
    {
        h->started = true;
        h->stats.starts++;
        h->changed = {0, 0, h->width, h->height};
    }
    int32_t result = 1; /* nothing to send */
    const Rect rect = TakeChanged(h);
    const size_t size = rect.empty() ? 0 : Encode(h, rect, &result);
    if (size == 0)
    {
        const int32_t head[2] = {1, result};
        if (OruNngMessage_SetLength(message, sizeof(head)) != 1)
            return -1;
        memcpy(OruNngMessage_GetData(message), head, sizeof(head));
        return 1;
    }
    const int set = OruNngMessage_SetLength(message, size);
    if (set == 1)
        memcpy(OruNngMessage_GetData(message), h->encoded.data(), size);
    return set;
}

int ReadyForSurfaceUpdate(OruSystem* system)
{
    Headless* h = Of(system);
    std::lock_guard<std::mutex> guard(h->lock);
    h->stats.ready_for_surface_updates++;
    return 1;
}

int UpdateDesktop(OruSystem* system)
{
    Headless* h = Of(system);
    std::lock_guard<std::mutex> guard(h->lock);
    h->stats.update_desktops++;
    return 1;
}

int NothingToDo(OruSystem*, const _ORU_UPDATE_MSG*) { return 1; }

BOOL RegisterCallback(OruSystem* system, const char* name, OruCallbackProc function, void* context)
{
    Headless* h = Of(system);
    std::lock_guard<std::mutex> guard(h->eventLock);
    return OruCallback_Register(h->events, name, function, context);
}

} // namespace

uint32_t quor::headless::PatternPixel(uint32_t x, uint32_t y, uint32_t seed)
{
    uint32_t v = (x / 8) * 73856093u ^ (y / 8) * 19349663u ^ seed * 83492791u;
    v ^= v >> 13;
    v *= 0x5bd1e995u;
    v ^= v >> 15;
    /* Levels far apart keep a lossy coder's error small against them. */
    const uint32_t b = 32 + (v & 3) * 64, g = 32 + ((v >> 2) & 3) * 64,
                   r = 32 + ((v >> 4) & 3) * 64;
    return 0xFF000000u | r << 16 | g << 8 | b;
}

OruSystem* OruHeadless_New(void*)
{
    Headless* h = new (std::nothrow) Headless();
    if (!h)
        return nullptr;
    h->codec = OruCodec_New(1);
    if (!h->codec || !OruCallback_Init(h->events, kEventTemplate))
    {
        OruCodec_Free(h->codec);
        delete h;
        return nullptr;
    }
    OruSystem& s = h->base;
    s.Free = Free;
    s.Init = Init;
    s.Uninit = Uninit;
    s.GetInfo = GetInfo;
    s.EnumSurfaces = EnumSurfaces;
    s.MouseEvent = MouseEvent;
    s.ScrollEvent = ScrollEvent;
    s.KeyboardEvent = KeyboardEvent;
    s.UnicodeEvent = UnicodeEvent;
    s.ToggleEvent = ToggleEvent;
    s.ActionEvent = ActionEvent;
    s.SetSurfaceId = SetSurfaceId;
    s.GetCaptureSurfaceId = GetCaptureSurfaceId;
    s.SetCaptureSurfaceId = SetCaptureSurfaceId;
    s.IsCodecSupported = IsCodecSupported;
    s.SetCodecQualityMode = SetCodecQualityMode;
    s.SetCodecId = SetCodecId;
    s.SetCodecDef = SetCodecDef;
    s.SetPerformanceFlags = SetPerformanceFlags;
    s.SetSurfaceDimensions = SetSurfaceDimensions;
    s.GetGraphicsUpdate = GetGraphicsUpdate;
    s.ReadyForSurfaceUpdate = ReadyForSurfaceUpdate;
    s.UpdateRefresh = NothingToDo;
    s.UpdateSuppress = NothingToDo;
    s.UpdateDesktop = UpdateDesktop;
    s.RegisterCallback = RegisterCallback;
    ResizeToSurface(h, 0);
    return &h->base;
}

void OruHeadless_SetSurfaceCount(OruSystem* system, int count)
{
    Headless* h = Of(system);
    std::lock_guard<std::mutex> guard(h->lock);
    h->surfaceCount = std::clamp(count, 0, ORU_SURFACE_MAX_COUNT);
}

void OruHeadless_SetMainSize(OruSystem* system, uint16_t width, uint16_t height)
{
    Headless* h = Of(system);
    std::lock_guard<std::mutex> guard(h->lock);
    h->mainWidth = std::clamp<uint16_t>(width, 1, 8192);
    h->mainHeight = std::clamp<uint16_t>(height, 1, 8192);
    ResizeToSurface(h, 0);
}

void OruHeadless_SetPattern(OruSystem* system, uint32_t seed)
{
    Headless* h = Of(system);
    std::lock_guard<std::mutex> guard(h->lock);
    h->seed = seed;
    Resize(h, h->width, h->height);
}

void OruHeadless_FillRect(OruSystem* system, uint32_t x, uint32_t y, uint32_t width,
                          uint32_t height, uint32_t bgra)
{
    Headless* h = Of(system);
    std::lock_guard<std::mutex> guard(h->lock);
    const Rect rect = {std::min(x, h->width), std::min(y, h->height), std::min(x + width, h->width),
                       std::min(y + height, h->height)};
    for (uint32_t row = rect.top; row < rect.bottom; row++)
    {
        for (uint32_t column = rect.left; column < rect.right; column++)
            memcpy(&h->frame[(static_cast<size_t>(row) * h->width + column) * 4], &bgra, 4);
    }
    h->changed = Union(h->changed, rect);
}

std::vector<uint8_t> OruHeadless_GetFrame(OruSystem* system, uint32_t* width, uint32_t* height)
{
    Headless* h = Of(system);
    std::lock_guard<std::mutex> guard(h->lock);
    *width = h->width;
    *height = h->height;
    return h->frame;
}

void OruHeadless_SetFailUpdates(OruSystem* system, bool fail)
{
    Headless* h = Of(system);
    std::lock_guard<std::mutex> guard(h->lock);
    h->failUpdates = fail;
}

void OruHeadless_SetStallUpdates(OruSystem* system, uint32_t milliseconds)
{
    Headless* h = Of(system);
    std::lock_guard<std::mutex> guard(h->lock);
    h->stallMs = milliseconds;
}

std::vector<Input> OruHeadless_GetInputs(OruSystem* system)
{
    Headless* h = Of(system);
    std::lock_guard<std::mutex> guard(h->lock);
    return h->inputs;
}

Stats OruHeadless_GetStats(OruSystem* system)
{
    Headless* h = Of(system);
    std::lock_guard<std::mutex> guard(h->lock);
    return h->stats;
}

void OruHeadless_FireMousePosition(OruSystem* system, uint8_t flags, int32_t x, int32_t y)
{
    Fire(system, kOnMousePosition,
         [&](const OruCallback* entry)
         {
             OruCallback_Function<void(void*, uint8_t, int32_t, int32_t)>(entry)(entry->context,
                                                                                 flags, x, y);
         });
}

void OruHeadless_FireMouseCursor(OruSystem* system, const ORU_MOUSE_CURSOR_DEF* cursor)
{
    Fire(system, kOnMouseCursor,
         [&](const OruCallback* entry) {
             OruCallback_Function<void(void*, const ORU_MOUSE_CURSOR_DEF*)>(entry)(entry->context,
                                                                                   cursor);
         });
}

void OruHeadless_FireSurfaceChange(OruSystem* system)
{
    ORU_SURFACE_LIST_REQ_MSG list = {};
    list.subtype = ORU_SURFACE_LIST_REQ;
    {
        Headless* h = Of(system);
        std::lock_guard<std::mutex> guard(h->lock);
        list.surfaceCount = static_cast<uint8_t>(h->surfaceCount);
        for (int i = 0; i < h->surfaceCount; i++)
            list.surfaces[i] = SurfaceDef(h, i);
        list.desktopWidth = static_cast<uint16_t>(h->width);
        list.desktopHeight = static_cast<uint16_t>(h->height);
    }
    Fire(system, kOnSurfaceChange,
         [&](const OruCallback* entry)
         {
             OruCallback_Function<void(void*, const ORU_SURFACE_LIST_REQ_MSG*)>(entry)(
                 entry->context, &list);
         });
}

void OruHeadless_FireDisplayChange(OruSystem* system)
{
    Fire(system, kOnDisplayChange,
         [&](const OruCallback* entry)
         { OruCallback_Function<void(void*)>(entry)(entry->context); });
}
