/*
 * Screen capture and graphics updates of the X11 back end.
 *
 * While capture runs, one thread ("OruCapture") owns a connection of its
 * own: it asks XDamage for the changed parts of the root window and RandR
 * for configuration changes, and sleeps in OruThreadLoop_RunWork on the stop
 * event and the X connection's file descriptor (a WinPR file-descriptor
 * event), so that nothing runs while nothing changes. Each damage it sees is
 * cut to the captured monitor and unioned into the pending region (FreeRDP's
 * region16) under the region's mutex; a RandR event only raises a flag. The
 * graphics road (the system host's graphics worker, under the back end's
 * lock) takes the pending region on each request, reads the 4-pixel-aligned
 * box around it from the server with XShmGetImage (XGetImage without
 * MIT-SHM), converts and encodes it, and runs the reconfiguration when the
 * flag is up. A region of a few separate parts that cover at most half of
 * that box is read and encoded part by part instead, one UPDATE frame each
 * in the same reply. A single box is compared with the surface's pixels as
 * last read, once the whole monitor has been read since capture started,
 * and only its column groups that changed are encoded, the same way
 * (ChangedParts). A request that finds nothing pending is held (outside
 * the lock) until damage arrives or kHoldMs have passed, so a change after
 * an idle period leaves at once. The capture thread never takes the back
 * end's lock, so a stop under that lock only signals it and joins it
 * (warning when that takes longer than kStopTimeoutMs).
 */
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cinttypes>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <freerdp/codec/region.h>
#include <winpr/crt.h>
#include <winpr/synch.h>

#include "channel/nng_message.h"
#include "codec/jpeg.h"
#include "core/proto.h"
#include "platform/linux/lib/sharer/system_x11_private.h"
#include "primitives/primitives.h"
#include "utils/dispatch_queue.h"
#include "utils/log_macros.h"
#include "utils/stream.h"
#include "utils/thread_loop.h"

#define TAG ORU_SYSTEM_X11_TAG

namespace quor::sharer
{

/* The capture thread's state, shared by the back end and the thread. */
struct Capture
{
    Display* display = nullptr;
    Window root = 0;
    Damage damage = 0;
    XserverRegion parts = 0;
    int damageEventBase = 0;
    int randrEventBase = -1;
    int32_t originX = 0, originY = 0, width = 0, height = 0;
    HANDLE stopEvent = nullptr;
    HANDLE connectionEvent = nullptr;
    HANDLE finishedEvent = nullptr;
    std::thread thread;
    std::mutex regionLock;
    REGION16 pending; /* monitor coordinates, inside the monitor */
    std::atomic<bool> displaysChanged{false};
    /* Under regionLock: signalled when pending or displaysChanged is set
     * and when the capture stops, for a request held until a change. */
    std::condition_variable changed;
    bool stopping = false;

    Capture() { region16_init(&pending); }
    ~Capture()
    {
        region16_uninit(&pending);
        if (display)
        {
            /* A lost connection took the server's objects with it. */
            if (OruSystemEx_DisplayLost(display))
                damage = parts = 0;
            if (damage)
                XDamageDestroy(display, damage);
            if (parts)
                XFixesDestroyRegion(display, parts);
            OruSystemEx_CloseDisplay(display);
        }
        for (HANDLE handle : {stopEvent, connectionEvent, finishedEvent})
        {
            if (handle)
                (void)CloseHandle(handle);
        }
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
};

} // namespace quor::sharer

namespace
{

using quor::sharer::Capture;
using quor::sharer::RemoteCursor;

/* How long a stop waits for the capture thread before it reports the wait. */
constexpr DWORD kStopTimeoutMs = 2000;

/* A request that finds nothing changed waits up to kHoldMs for a change,
 * so that the first change after an idle period is sent as soon as it is
 * seen, and an idle session asks only a few times a second; once woken it
 * lets kSettleMs pass so that the drawing that caused the change is
 * usually whole. Other requests of the graphics channel wait behind a
 * held one, so the hold stays short of anything a person would notice in
 * a monitor switch. */
constexpr auto kHoldMs = std::chrono::milliseconds(250);
constexpr auto kSettleMs = std::chrono::milliseconds(2);

/* The graphics update reply in front of the encoded data: [u32 1][i32 n],
 * the six-byte frame head and the 24 UPDATE fields. */
constexpr size_t kReplyHead = 8;
constexpr size_t kHeadroom = 1024;
constexpr size_t kFrameHeads =
    kReplyHead + ORU_FRAME_LONG_HEADER_SIZE + ORU_UPDATE_GRAPHICS_FIELDS_SIZE;
static_assert(kFrameHeads <= kHeadroom, "the heads fit the headroom");

/* On the capture thread: the damage since the last event, cut to the
 * monitor, into the pending region. */
void TakeDamage(Capture* capture)
{
    XDamageSubtract(capture->display, capture->damage, None, capture->parts);
    int count = 0;
    XRectangle* rects = XFixesFetchRegion(capture->display, capture->parts, &count);
    if (!rects)
        return;
    std::lock_guard<std::mutex> guard(capture->regionLock);
    for (int i = 0; i < count; i++)
    {
        const int32_t left = std::max<int32_t>(rects[i].x - capture->originX, 0);
        const int32_t top = std::max<int32_t>(rects[i].y - capture->originY, 0);
        const int32_t right =
            std::min<int32_t>(rects[i].x + rects[i].width - capture->originX, capture->width);
        const int32_t bottom =
            std::min<int32_t>(rects[i].y + rects[i].height - capture->originY, capture->height);
        if (right <= left || bottom <= top)
            continue;
        const RECTANGLE_16 rect = {static_cast<UINT16>(left), static_cast<UINT16>(top),
                                   static_cast<UINT16>(right), static_cast<UINT16>(bottom)};
        if (!region16_union_rect(&capture->pending, &capture->pending, &rect))
            ORU_WLOG_ERR(TAG, "changed region lost: no memory");
    }
    XFree(rects);
    capture->changed.notify_all();
}

/* On the capture thread: every event Xlib has read or can read now. A lost
 * connection ends the thread: its descriptor would stay readable (the end
 * of the stream) and nothing more can come from it. */
BOOL OnConnection(void* context, uint32_t)
{
    auto* capture = static_cast<Capture*>(context);
    /* XPending answers 0 once the connection is lost: XNextEvent, which
     * would read an empty queue, is not reached. */
    while (XPending(capture->display) > 0)
    {
        XEvent event;
        XNextEvent(capture->display, &event);
        if (event.type == capture->damageEventBase + XDamageNotify)
            TakeDamage(capture);
        else if (capture->randrEventBase >= 0 &&
                 (event.type == capture->randrEventBase + RRScreenChangeNotify ||
                  event.type == capture->randrEventBase + RRNotify))
        {
            (void)XRRUpdateConfiguration(&event);
            {
                std::lock_guard<std::mutex> guard(capture->regionLock);
                capture->displaysChanged = true;
            }
            capture->changed.notify_all();
        }
    }
    return OruSystemEx_DisplayLost(capture->display) ? FALSE : TRUE;
}

void CaptureThread(std::shared_ptr<Capture> capture)
{
    OruSetThreadName("OruCapture");
    (void)OnConnection(capture.get(), 0);
    const int ended = OruThreadLoop_RunWork(capture->stopEvent, capture->connectionEvent,
                                            OnConnection, capture.get());
    if (ended < 0)
        ORU_WLOG_ERR(TAG, "the capture thread failed to wait");
    else if (ended == ORU_THREAD_LOOP_ENDED)
        ORU_WLOG_ERR(TAG, "screen capture ends: the X connection is lost");
    (void)SetEvent(capture->finishedEvent);
}

/* Under lock: whether the root's pixels are 32-bit B, G, R, X in memory,
 * the only layout the capture copies. */
bool FormatSupported(OruSystemEx* system)
{
    if (system->formatChecked)
        return system->formatSupported;
    system->formatChecked = true;
    Display* display = system->display;
    const int screen = DefaultScreen(display);
    Visual* visual = DefaultVisual(display, screen);
    const int depth = DefaultDepth(display, screen);
    int bitsPerPixel = 0, count = 0;
    if (XPixmapFormatValues* formats = XListPixmapFormats(display, &count))
    {
        for (int i = 0; i < count; i++)
        {
            if (formats[i].depth == depth)
                bitsPerPixel = formats[i].bits_per_pixel;
        }
        XFree(formats);
    }
    system->formatSupported = (depth == 24 || depth == 32) && bitsPerPixel == 32 &&
                              visual->red_mask == 0xFF0000 && visual->green_mask == 0xFF00 &&
                              visual->blue_mask == 0xFF && ImageByteOrder(display) == LSBFirst;
    if (!system->formatSupported)
        ORU_WLOG_ERR(TAG, "unsupported screen format (depth %d, %d bits per pixel): no capture",
                     depth, bitsPerPixel);
    return system->formatSupported;
}

/* Under lock: a segment for the monitor's frames attached to the server;
 * without it the reads go through XGetImage. */
void AttachShm(OruSystemEx* system)
{
    quor::sharer::ShmSegment& shm = system->shm;
    if (!system->features.shm || system->width <= 0 || system->height <= 0)
        return;
    shm.size = static_cast<size_t>(system->width) * static_cast<size_t>(system->height) * 4;
    shm.info.shmid = shmget(IPC_PRIVATE, shm.size, IPC_CREAT | 0600);
    if (shm.info.shmid < 0)
    {
        ORU_WLOG_WARN(TAG, "no shared memory segment (%s): frames are read without it",
                      strerror(errno));
        return;
    }
    shm.info.shmaddr = static_cast<char*>(shmat(shm.info.shmid, nullptr, 0));
    shm.info.readOnly = False;
    const bool mapped = shm.info.shmaddr != reinterpret_cast<char*>(-1);
    const bool attached = mapped && XShmAttach(system->display, &shm.info) &&
                          !OruSystemEx_SyncFailed(system->display);
    /* The segment goes once both sides have detached. */
    (void)shmctl(shm.info.shmid, IPC_RMID, nullptr);
    if (!attached)
    {
        ORU_WLOG_WARN(TAG, "the X server cannot share memory with us: frames are read without it");
        if (mapped)
            (void)shmdt(shm.info.shmaddr);
        shm = {};
        return;
    }
    shm.attached = true;
}

void DetachShm(OruSystemEx* system)
{
    quor::sharer::ShmSegment& shm = system->shm;
    if (!shm.attached)
        return;
    XShmDetach(system->display, &shm.info);
    XSync(system->display, False);
    (void)shmdt(shm.info.shmaddr);
    shm = {};
}

/* Under lock: the capture thread for the selected monitor, its pending
 * region seeded with the whole monitor; NULL when it cannot run. */
std::shared_ptr<Capture> StartThread(OruSystemEx* system)
{
    if (!system->features.damage || !system->features.fixes || !FormatSupported(system) ||
        system->width <= 0 || system->height <= 0)
        return nullptr;
    auto capture = std::make_shared<Capture>();
    capture->display = OruSystemEx_OpenDisplay(DisplayString(system->display));
    if (!capture->display)
        return nullptr;
    Display* display = capture->display;
    capture->root = DefaultRootWindow(display);
    capture->originX = system->originX;
    capture->originY = system->originY;
    capture->width = system->width;
    capture->height = system->height;
    int error = 0;
    if (!XDamageQueryExtension(display, &capture->damageEventBase, &error))
        return nullptr;
    capture->damage = XDamageCreate(display, capture->root, XDamageReportNonEmpty);
    capture->parts = XFixesCreateRegion(display, nullptr, 0);
    /* A new damage object holds the whole root; the pending region below
     * stands for it. */
    XDamageSubtract(display, capture->damage, None, None);
    int randrError = 0;
    if (XRRQueryExtension(display, &capture->randrEventBase, &randrError))
        XRRSelectInput(display, capture->root,
                       RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask |
                           RROutputChangeNotifyMask);
    else
        capture->randrEventBase = -1;
    if (OruSystemEx_SyncFailed(display))
    {
        ORU_WLOG_ERR(TAG, "damage reports cannot be set up: no capture");
        return nullptr;
    }
    const RECTANGLE_16 whole = {0, 0, static_cast<UINT16>(capture->width),
                                static_cast<UINT16>(capture->height)};
    (void)region16_union_rect(&capture->pending, &capture->pending, &whole);

    capture->stopEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    capture->finishedEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    /* Manual reset: waiting only polls the descriptor and reads nothing. */
    capture->connectionEvent =
        CreateFileDescriptorEvent(nullptr, TRUE, FALSE, ConnectionNumber(display), WINPR_FD_READ);
    if (!capture->stopEvent || !capture->finishedEvent || !capture->connectionEvent)
        return nullptr;
    try
    {
        capture->thread = std::thread(CaptureThread, capture);
    }
    catch (const std::system_error&)
    {
        ORU_WLOG_ERR(TAG, "the capture thread cannot start");
        return nullptr;
    }
    return capture;
}

/* Under lock: Init and start once per acknowledged surface set. */
void LazyStart(OruSystemEx* system, RemoteCursor* cursor, bool* fireCursor)
{
    if (system->started)
        return;
    (void)OruSystem_Init(&system->base);
    system->capture = StartThread(system);
    if (system->capture)
        AttachShm(system);
    *fireCursor = OruSystemEx_CheckCursorUpdate(system, system->display, cursor);
    system->started = true;
}

/* Outside the lock: holds a request while capture runs and nothing is
 * pending (see kHoldMs). A stop ends the wait. */
void HoldUntilChange(OruSystemEx* system)
{
    std::shared_ptr<Capture> capture;
    {
        std::lock_guard<std::recursive_mutex> guard(system->lock);
        if (system->started)
            capture = system->capture;
    }
    if (!capture)
        return;
    std::unique_lock<std::mutex> lock(capture->regionLock);
    const auto ready = [&capture] {
        return capture->stopping || capture->displaysChanged ||
               !region16_is_empty(&capture->pending);
    };
    if (ready())
        return;
    const bool woken = capture->changed.wait_for(lock, kHoldMs, ready);
    lock.unlock();
    if (woken)
        std::this_thread::sleep_for(kSettleMs);
}

/* A change made of separate parts is sent as one frame per part when the
 * parts cover at most half of their bounding box and are at most this
 * many: unchanged pixels between them are then not encoded again. */
constexpr size_t kMaxParts = 8;

/* box widened to the 4-pixel grid and clipped. */
RECTANGLE_16 Aligned(const RECTANGLE_16& box, const RECTANGLE_16& clip)
{
    return {static_cast<UINT16>(box.left & ~3u), static_cast<UINT16>(box.top & ~3u),
            static_cast<UINT16>(std::min<uint32_t>((box.right + 3u) & ~3u, clip.right)),
            static_cast<UINT16>(std::min<uint32_t>((box.bottom + 3u) & ~3u, clip.bottom))};
}

uint64_t Area(const RECTANGLE_16& r)
{
    return static_cast<uint64_t>(r.right - r.left) * static_cast<uint64_t>(r.bottom - r.top);
}

/* The aligned parts of region (inside clip) when they are worth sending
 * apart from their box (see kMaxParts), else nothing. */
std::vector<RECTANGLE_16> SeparateParts(const REGION16* region, const RECTANGLE_16& clip,
                                        const RECTANGLE_16& box)
{
    std::vector<RECTANGLE_16> parts;
    UINT32 count = 0;
    const RECTANGLE_16* rects = region16_rects(region, &count);
    if (count < 2 || count > 4 * kMaxParts)
        return parts;
    REGION16 aligned;
    region16_init(&aligned);
    bool ok = true;
    for (UINT32 i = 0; i < count && ok; i++)
    {
        const RECTANGLE_16 part = Aligned(rects[i], clip);
        ok = region16_union_rect(&aligned, &aligned, &part);
    }
    UINT32 alignedCount = 0;
    const RECTANGLE_16* alignedRects = ok ? region16_rects(&aligned, &alignedCount) : nullptr;
    uint64_t area = 0;
    for (UINT32 i = 0; alignedRects && i < alignedCount; i++)
        area += Area(alignedRects[i]);
    if (alignedRects && alignedCount >= 2 && alignedCount <= kMaxParts && 2 * area <= Area(box))
        parts.assign(alignedRects, alignedRects + alignedCount);
    region16_uninit(&aligned);
    return parts;
}

/* Under lock: the pending region's aligned box, clipped to the surface,
 * and, when worth it, its separate aligned parts (else parts stays empty);
 * false when nothing changed. */
bool TakeBox(OruSystemEx* system, RECTANGLE_16* box, std::vector<RECTANGLE_16>* parts = nullptr)
{
    if (!system->capture)
        return false;
    REGION16 region;
    region16_init(&region);
    {
        std::lock_guard<std::mutex> guard(system->capture->regionLock);
        std::swap(region, system->capture->pending);
    }
    const uint32_t clipWidth = OruSurface_GetWidth(system->surface);
    const uint32_t clipHeight = OruSurface_GetHeight(system->surface);
    const RECTANGLE_16 clip = {0, 0, static_cast<UINT16>(std::min(clipWidth, 0xFFFFu)),
                               static_cast<UINT16>(std::min(clipHeight, 0xFFFFu))};
    bool changed = false;
    if (region16_intersect_rect(&region, &region, &clip) && !region16_is_empty(&region))
    {
        *box = Aligned(*region16_extents(&region), clip);
        changed = box->right > box->left && box->bottom > box->top;
        if (changed && parts)
            *parts = SeparateParts(&region, clip, *box);
    }
    region16_uninit(&region);
    return changed;
}

/* Columns of this many pixels of a box are compared as one, and changed
 * columns at most this many apart are sent as one part. */
constexpr uint32_t kColumnGroup = 16;
constexpr uint32_t kJoinGroups = 4;

/* The aligned parts of box (the first width x height pixels of it, inside
 * the monitor) whose pixels differ between fresh (the box's top left pixel
 * first, row step freshStep) and old (the surface, row step oldStep): the
 * changed column groups at most kJoinGroups apart make a part, with the
 * rows where any of them changed. Nothing when nothing changed; the parts'
 * bounding box when there are more than kMaxParts or they cover more than
 * three quarters of it. Damage says where the screen was drawn; this says
 * what of it really changed (a scroll over blank paper, a redraw of the
 * same text). */
std::vector<RECTANGLE_16> ChangedParts(const uint8_t* fresh, uint32_t freshStep, const uint8_t* old,
                                       uint32_t oldStep, const RECTANGLE_16& box, uint32_t width,
                                       uint32_t height, const RECTANGLE_16& clip)
{
    const uint32_t groups = (width + kColumnGroup - 1) / kColumnGroup;
    std::vector<uint32_t> top(groups, UINT32_MAX), bottom(groups, 0);
    const uint8_t* oldAt = old + static_cast<size_t>(box.top) * oldStep + 4u * box.left;
    for (uint32_t y = 0; y < height; y++)
    {
        const uint8_t* a = fresh + static_cast<size_t>(y) * freshStep;
        const uint8_t* b = oldAt + static_cast<size_t>(y) * oldStep;
        for (uint32_t g = 0; g < groups; g++)
        {
            const uint32_t x = g * kColumnGroup;
            const uint32_t bytes = 4 * std::min(kColumnGroup, width - x);
            if (memcmp(a + 4 * x, b + 4 * x, bytes) != 0)
            {
                top[g] = std::min(top[g], y);
                bottom[g] = y + 1;
            }
        }
    }
    std::vector<RECTANGLE_16> parts;
    RECTANGLE_16 all = {UINT16_MAX, UINT16_MAX, 0, 0};
    uint64_t area = 0;
    for (uint32_t g = 0; g < groups;)
    {
        if (bottom[g] == 0)
        {
            g++;
            continue;
        }
        /* A part: changed groups with gaps of at most kJoinGroups. */
        uint32_t last = g, partTop = top[g], partBottom = bottom[g];
        for (uint32_t next = g + 1; next < groups && next <= last + kJoinGroups; next++)
            if (bottom[next] != 0)
            {
                last = next;
                partTop = std::min(partTop, top[next]);
                partBottom = std::max(partBottom, bottom[next]);
            }
        const uint32_t right = std::min(width, (last + 1) * kColumnGroup);
        const RECTANGLE_16 part =
            Aligned({static_cast<UINT16>(box.left + g * kColumnGroup),
                     static_cast<UINT16>(box.top + partTop), static_cast<UINT16>(box.left + right),
                     static_cast<UINT16>(box.top + partBottom)},
                    clip);
        parts.push_back(part);
        area += Area(part);
        all = {std::min(all.left, part.left), std::min(all.top, part.top),
               std::max(all.right, part.right), std::max(all.bottom, part.bottom)};
        g = last + 1;
    }
    if (parts.size() > kMaxParts || (parts.size() > 1 && 4 * area > 3 * Area(all)))
        parts.assign(1, all);
    return parts;
}

/* Under lock: the part of box inside the monitor, read from the server into
 * dst (a frame buffer with row step dstStep) at the box's position; the
 * rest of dst stays as it is. With changed, the parts of box whose pixels
 * differ from dst's go there first (see ChangedParts); a read of the whole
 * surface makes the surface's pixels known. */
bool ReadBox(OruSystemEx* system, const RECTANGLE_16& box, uint8_t* dst, uint32_t dstStep,
             std::vector<RECTANGLE_16>* changed = nullptr)
{
    const uint32_t right = std::min<uint32_t>(box.right, static_cast<uint32_t>(system->width));
    const uint32_t bottom = std::min<uint32_t>(box.bottom, static_cast<uint32_t>(system->height));
    if (right <= box.left || bottom <= box.top)
        return true;
    const uint32_t width = right - box.left, height = bottom - box.top;
    Display* display = system->display;
    const int x = system->originX + box.left, y = system->originY + box.top;
    XImage* image = nullptr;
    if (system->shm.attached)
    {
        const int screen = DefaultScreen(display);
        image = XShmCreateImage(display, DefaultVisual(display, screen),
                                static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap,
                                system->shm.info.shmaddr, &system->shm.info, width, height);
        if (image && !XShmGetImage(display, DefaultRootWindow(display), image, x, y, AllPlanes))
        {
            XDestroyImage(image);
            image = nullptr;
        }
    }
    else
        image =
            XGetImage(display, DefaultRootWindow(display), x, y, width, height, AllPlanes, ZPixmap);
    if (!image)
    {
        (void)OruSystemEx_SyncFailed(display);
        ORU_WLOG_WARN(TAG, "the screen could not be read at %d,%d %" PRIu32 "x%" PRIu32, x, y,
                      width, height);
        return false;
    }
    const uint8_t* fresh = reinterpret_cast<const uint8_t*>(image->data);
    if (changed)
    {
        /* Parts are aligned inside the surface, as TakeBox aligns boxes. */
        const RECTANGLE_16 clip = {
            0, 0, static_cast<UINT16>(std::min(OruSurface_GetWidth(system->surface), 0xFFFFu)),
            static_cast<UINT16>(std::min(OruSurface_GetHeight(system->surface), 0xFFFFu))};
        *changed = ChangedParts(fresh, static_cast<uint32_t>(image->bytes_per_line), dst, dstStep,
                                box, width, height, clip);
    }
    const int copied = Lumo_Copy(dst, static_cast<int32_t>(dstStep), box.left, box.top, width,
                                 height, fresh, image->bytes_per_line, 0, 0);
    if (system->shm.attached)
        image->data = nullptr; /* the segment is not the image's */
    XDestroyImage(image);
    if (copied < 0)
        return false;
    if (box.left == 0 && box.top == 0 && right >= static_cast<uint32_t>(system->width) &&
        bottom >= static_cast<uint32_t>(system->height))
        system->pixelsKnown = true;
    return true;
}

/* Under lock: box converted from the surface's pixels into its next planes. */
bool ConvertBox(OruSystemEx* system, const RECTANGLE_16& box, uint8_t* const planes[3],
                const uint32_t steps[3])
{
    uint32_t pixelStep = 0;
    uint8_t* pixels = nullptr;
    if (!OruSurface_GetRgbBuffer(system->surface, &pixelStep, &pixels) || !pixels)
        return false;
    uint8_t* const dst[3] = {planes[0] + box.top * steps[0] + box.left,
                             planes[1] + (box.top / 2) * steps[1] + box.left / 2,
                             planes[2] + (box.top / 2) * steps[2] + box.left / 2};
    const int32_t dstSteps[3] = {static_cast<int32_t>(steps[0]), static_cast<int32_t>(steps[1]),
                                 static_cast<int32_t>(steps[2])};
    return Lumo_RGBToYCoCgR420_8u_P3AC4R(pixels + box.top * pixelStep + box.left * 4u,
                                         static_cast<int32_t>(pixelStep), dst, dstSteps,
                                         static_cast<uint32_t>(box.right - box.left),
                                         static_cast<uint32_t>(box.bottom - box.top)) >= 0;
}

int WriteShortReply(OruNngMessage* message, int32_t result)
{
    const int32_t head[2] = {1, result};
    const int set = OruNngMessage_SetLength(message, sizeof(head));
    if (set == 1)
        memcpy(OruNngMessage_GetData(message), head, sizeof(head));
    return set;
}

/* Under lock: the box encoded and the reply written in front of it; the
 * reply's length, or 0 with the short reply's result in *result. */
size_t Encode(OruSystemEx* system, const RECTANGLE_16& box, int32_t* result)
{
    const uint32_t width = OruSurface_GetWidth(system->surface);
    const uint32_t height = OruSurface_GetHeight(system->surface);
    if (system->codecWidth != width || system->codecHeight != height)
    {
        OruCodec_Reset(system->codec);
        system->codecWidth = width;
        system->codecHeight = height;
    }
    OruCodec_SetSize(system->codec, width, height);
    const uint32_t x = box.left, y = box.top;
    const uint32_t w = static_cast<uint32_t>(box.right - box.left) & ~1u;
    const uint32_t h = static_cast<uint32_t>(box.bottom - box.top) & ~1u;
    if (w == 0 || h == 0)
    {
        *result = 1;
        return 0;
    }
    int n = -1;
    if (OruCodec_GetCaptureColorFormat(system->codec) == ORU_COLOR_FORMAT_BGRA32)
    {
        uint32_t step = 0;
        uint8_t* pixels = nullptr;
        if (OruSurface_GetRgbBuffer(system->surface, &step, &pixels))
            n = OruCodec_Encode(system->codec, system->encodeBuffer,
                                static_cast<uint32_t>(system->encodeCapacity), x, y, w, h, pixels,
                                step, system->codecId);
    }
    else
    {
        uint32_t steps[3] = {};
        uint8_t* planes[3] = {};
        if (OruSurface_GetNextBuffer(system->surface, steps, planes))
            n = OruCodec_EncodeYCoCgR420(system->codec, system->encodeBuffer,
                                         static_cast<uint32_t>(system->encodeCapacity), x, y, w, h,
                                         planes, steps, system->codecId);
    }
    OruSurface_UpdatePreviousFrame(system->surface);
    *result = n < 0 ? -1 : n == 0 ? 1 : n;
    if (n <= 0)
        return 0;

    _ORU_UPDATE_MSG update = {};
    update.graphics.subtype = ORU_UPDATE_GRAPHICS;
    update.graphics.codecId = system->codecId;
    update.graphics.frameNumber = system->frameNumber++;
    update.graphics.reserved2 = ORU_UPDATE_GRAPHICS_RESERVED2;
    update.graphics.rect = {static_cast<int16_t>(x), static_cast<int16_t>(y),
                            static_cast<uint16_t>(w), static_cast<uint16_t>(h)};
    update.graphics.dataLength = static_cast<uint32_t>(n);

    uint8_t* head = system->encodeBuffer - kFrameHeads;
    const uint32_t status = 1;
    const uint32_t body = ORU_UPDATE_GRAPHICS_FIELDS_SIZE + static_cast<uint32_t>(n);
    memcpy(head, &status, 4);
    memcpy(head + 4, &n, 4);
    /* The long frame form whatever the length: [u32 body][u8 flags][u8 type]. */
    memcpy(head + kReplyHead, &body, 4);
    head[kReplyHead + 4] = 0;
    head[kReplyHead + 5] = ORU_UPDATE_MSG;
    OruStream stream;
    if (!OruStream_Init(&stream, head + kReplyHead + ORU_FRAME_LONG_HEADER_SIZE,
                        ORU_UPDATE_GRAPHICS_FIELDS_SIZE, FALSE))
    {
        *result = -1;
        return 0;
    }
    const int written = OruProto_WriteUpdateMsg(&stream, &update);
    OruStream_Uninit(&stream);
    if (written != 1)
    {
        *result = -1;
        return 0;
    }
    return kFrameHeads + static_cast<size_t>(n);
}

/* Under lock: box read from the server (unless read already), converted
 * when the codec wants planes, and encoded with the reply in front of it
 * (Encode); the reply's length, or 0 with the short reply's result in
 * *result. */
size_t EncodePart(OruSystemEx* system, const RECTANGLE_16& box, int32_t* result, bool read = true)
{
    uint32_t step = 0;
    uint8_t* pixels = nullptr;
    if (!OruSurface_GetRgbBuffer(system->surface, &step, &pixels) ||
        (read && !ReadBox(system, box, pixels, step)))
    {
        *result = 1;
        return 0;
    }
    if (OruCodec_GetCaptureColorFormat(system->codec) != ORU_COLOR_FORMAT_BGRA32)
    {
        uint32_t steps[3] = {};
        uint8_t* planes[3] = {};
        if (!OruSurface_GetNextBuffer(system->surface, steps, planes) ||
            !ConvertBox(system, box, planes, steps))
        {
            *result = -1;
            return 0;
        }
    }
    return Encode(system, box, result);
}

} // namespace

int OruSystemEx_Stop(OruSystemEx* system)
{
    std::lock_guard<std::recursive_mutex> guard(system->lock);
    system->started = false;
    system->pixelsKnown = false;
    DetachShm(system);
    std::shared_ptr<Capture> capture = std::move(system->capture);
    if (!capture)
        return 1;
    {
        std::lock_guard<std::mutex> guard(capture->regionLock);
        capture->stopping = true;
    }
    capture->changed.notify_all();
    (void)SetEvent(capture->stopEvent);
    /* The thread takes no lock of ours: what can hold it is an X request
     * waiting for the server's reply, and the server answers (the graphics
     * road's own requests would wait for it as well). A late stop is
     * reported and still joined. */
    const bool late = WaitForSingleObject(capture->finishedEvent, kStopTimeoutMs) != WAIT_OBJECT_0;
    if (late)
        ORU_WLOG_WARN(TAG, "the capture thread did not stop within %u ms; waiting for it",
                      kStopTimeoutMs);
    capture->thread.join();
    return late ? -1 : 1;
}

void OruSystemEx_ReleaseSurface(OruSystemEx* system)
{
    system->pixelsKnown = false;
    (void)OruSurface_Destroy(system->surface);
    _aligned_free(system->encodeAllocation);
    system->encodeAllocation = system->encodeBuffer = nullptr;
    system->encodeCapacity = 0;
}

int OruSystemEx_SetSurfaceDimensions(OruSystem* base, uint32_t height, uint32_t width)
{
    OruSystemEx* system = OruSystemEx_Of(base);
    std::lock_guard<std::recursive_mutex> guard(system->lock);
    OruSystemEx_ReleaseSurface(system);
    /* An odd side is padded to even with zeros, so that its last column or
     * row is sent too. */
    const uint32_t evenWidth = width + (width & 1u), evenHeight = height + (height & 1u);
    OruSurface_SetSize(system->surface, evenWidth, evenHeight);
    if (width == 0 || height == 0)
        return 1;
    if (OruSurface_Create(system->surface) != 1)
    {
        ORU_WLOG_ERR(TAG, "no capture surface of %" PRIu32 "x%" PRIu32, width, height);
        OruSurface_SetSize(system->surface, 0, 0);
        return -1;
    }
    /* The codec's worst case for the whole surface, at least the pixel size. */
    const size_t capacity = std::max<size_t>(OruSurface_GetRgbSize(system->surface),
                                             OruJpeg_BufferSize(evenWidth, evenHeight));
    system->encodeAllocation = static_cast<uint8_t*>(_aligned_malloc(capacity + kHeadroom, 16));
    if (!system->encodeAllocation)
    {
        ORU_WLOG_ERR(TAG, "no encode buffer of %zu bytes", capacity + kHeadroom);
        return -1;
    }
    system->encodeBuffer = system->encodeAllocation + kHeadroom;
    system->encodeCapacity = capacity;
    system->warnedNoBuffer = false;
    return 1;
}

int OruSystemEx_GetGraphicsUpdate(OruSystem* base, OruNngMessage* message)
{
    OruSystemEx* system = OruSystemEx_Of(base);
    RemoteCursor cursor;
    bool fireCursor = false;
    ORU_SURFACE_LIST_REQ_MSG list = {};
    bool fireList = false;
    int set = -1;
    HoldUntilChange(system);
    {
        std::lock_guard<std::recursive_mutex> guard(system->lock);
        /* Without its X server the screen cannot be read again: the failure
         * ends the session's graphics updates, and with them the session. */
        if (OruSystemEx_DisplayLost(system->display) ||
            (system->capture && OruSystemEx_DisplayLost(system->capture->display)))
            return -1;
        int32_t result = 1;
        RECTANGLE_16 box = {};
        std::vector<RECTANGLE_16> parts;
        bool changed = false;
        if (system->capture && system->capture->displaysChanged.exchange(false))
        {
            OruSystemEx_Reconfigure(system, &list);
            fireList = true;
            result = 0;
        }
        else if (system->acknowledgedChange != system->surfaceChange)
            result = 0;
        else
        {
            LazyStart(system, &cursor, &fireCursor);
            changed = TakeBox(system, &box, &parts);
        }
        if (parts.empty() && changed)
            parts.push_back(box);
        /* Each part's frame (its heads without the reply head, then its
         * data), gathered when there are several. */
        std::vector<uint8_t> frames;
        int32_t total = 0;
        size_t size = 0;
        if (changed && !system->encodeBuffer)
        {
            if (!system->warnedNoBuffer)
                ORU_WLOG_ERR(TAG, "no encode buffer: updates carry no frame");
            system->warnedNoBuffer = true;
        }
        else if (changed)
        {
            /* One box on a known surface: one read tells which parts of it
             * changed, and only those are encoded. */
            bool read = true;
            uint32_t step = 0;
            uint8_t* pixels = nullptr;
            if (parts.size() == 1 && system->pixelsKnown &&
                OruSurface_GetRgbBuffer(system->surface, &step, &pixels) && pixels)
            {
                if (!ReadBox(system, box, pixels, step, &parts))
                    parts.clear();
                read = false;
            }
            for (const RECTANGLE_16& part : parts)
            {
                size = EncodePart(system, part, &result, read);
                if (result < 0)
                    break;
                if (parts.size() > 1 && size > 0)
                {
                    const uint8_t* frame = system->encodeBuffer - kFrameHeads + kReplyHead;
                    frames.insert(frames.end(), frame, frame + size - kReplyHead);
                    total += static_cast<int32_t>(size - kFrameHeads);
                }
            }
        }
        if (parts.size() > 1 && result >= 0)
        {
            /* One reply head for all the parts' frames. */
            const int32_t head[2] = {1, frames.empty() ? 1 : total};
            set = OruNngMessage_SetLength(message, sizeof(head) + frames.size());
            if (set == 1)
            {
                uint8_t* data = OruNngMessage_GetData(message);
                memcpy(data, head, sizeof(head));
                if (!frames.empty())
                    memcpy(data + sizeof(head), frames.data(), frames.size());
            }
        }
        else if (size == 0 || result < 0)
            set = WriteShortReply(message, result);
        else
        {
            set = OruNngMessage_SetLength(message, size);
            if (set == 1)
                memcpy(OruNngMessage_GetData(message), system->encodeBuffer - kFrameHeads, size);
        }
    }
    if (fireCursor)
        OruSystemEx_FireMouseCursor(system, cursor);
    if (fireList)
        OruSystemEx_FireSurfaceChange(system, &list);
    return set;
}

int OruSystemEx_CaptureEx(OruSystem* base, ORU_CAPTURE_TARGET* target)
{
    OruSystemEx* system = OruSystemEx_Of(base);
    RemoteCursor cursor;
    bool fireCursor = false;
    int result = 1;
    {
        /* Unlike the macOS form, the lock is taken: the graphics road's
         * connection is used under it. */
        std::lock_guard<std::recursive_mutex> guard(system->lock);
        target->changed = {};
        if (system->acknowledgedChange != system->surfaceChange)
            return 0;
        LazyStart(system, &cursor, &fireCursor);
        RECTANGLE_16 box = {};
        if (TakeBox(system, &box))
        {
            bool copied = false;
            if (target->colorFormat == ORU_COLOR_FORMAT_BGRA32)
                copied = target->pixels && ReadBox(system, box, target->pixels, target->pixelStep);
            else
            {
                uint32_t step = 0;
                uint8_t* pixels = nullptr;
                copied = target->planes &&
                         OruSurface_GetRgbBuffer(system->surface, &step, &pixels) &&
                         ReadBox(system, box, pixels, step) &&
                         ConvertBox(system, box, target->planes->planes, target->planes->steps);
            }
            if (copied)
                target->changed = {static_cast<int16_t>(box.left), static_cast<int16_t>(box.top),
                                   static_cast<int16_t>(box.right),
                                   static_cast<int16_t>(box.bottom)};
        }
    }
    if (fireCursor)
        OruSystemEx_FireMouseCursor(system, cursor);
    return result;
}

BOOL OruSystemEx_IsCodecSupported(OruSystem* base, uint16_t codecId)
{
    return OruCodec_IsSupported(OruSystemEx_Of(base)->codec, codecId) ? TRUE : FALSE;
}

int OruSystemEx_SetCodecQualityMode(OruSystem* base, uint32_t mode)
{
    OruSystemEx* system = OruSystemEx_Of(base);
    std::lock_guard<std::recursive_mutex> guard(system->lock);
    OruCodec_SetQualityMode(system->codec, mode);
    /* The mode is read at initialisation: the next frame starts afresh. */
    OruCodec_Reset(system->codec);
    return 1;
}

int OruSystemEx_SetCodecId(OruSystem* base, uint16_t codecId)
{
    OruSystemEx* system = OruSystemEx_Of(base);
    std::lock_guard<std::recursive_mutex> guard(system->lock);
    const int result = OruCodec_SetCodecId(system->codec, codecId);
    if (OruCodec_IsSupported(system->codec, codecId))
        system->codecId = codecId;
    return result;
}

BOOL OruSystemEx_SetCodecDef(OruSystem* base, const ORU_CODEC_DEF* codecDef)
{
    OruSystemEx* system = OruSystemEx_Of(base);
    std::lock_guard<std::recursive_mutex> guard(system->lock);
    const int result = OruCodec_SetCodecDef(system->codec, codecDef);
    OruCodec_Reset(system->codec);
    return result == 1 ? TRUE : FALSE;
}

int OruSystemEx_SetPerformanceFlags(OruSystem*, uint32_t) { return 1; }

int OruSystemEx_UpdateRefresh(OruSystem*, const _ORU_UPDATE_MSG*) { return 1; }

int OruSystemEx_UpdateSuppress(OruSystem*, const _ORU_UPDATE_MSG*) { return 1; }
