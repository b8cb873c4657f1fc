/*
 * The X11 back end's object: creation and release, the X
 * connections and their error handling, the monitors as surfaces, the
 * selection of the captured one, the surface change and the display
 * reconfiguration, GetInfo, and the callback table. Called from the
 * system-host server's channel workers.
 */
#include "platform/linux/lib/sharer/system_x11.h"

#include <algorithm>
#include <cstring>
#include <new>

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/XKBlib.h>

#include "core/system_info.h"
#include "platform/linux/lib/sharer/dpms_x11.h"
#include "platform/linux/lib/sharer/system_x11_private.h"
#include "utils/log_macros.h"

#define TAG ORU_SYSTEM_X11_TAG

namespace
{

using quor::sharer::RemoteCursor;

/* ---- X connections and their errors ----
 *
 * Xlib's default error handler ends the process; the back end's requests
 * may fail for reasons outside its control (a monitor gone between two
 * requests, a server without shared memory for this client), so its
 * connections report errors to the thread that waits for them instead.
 * The handler is process-wide: errors of connections that are not ours go
 * to the handler that was installed before.
 *
 * A broken connection (the X server went away) is fatal in Xlib too: its
 * default I/O error handler, and after it the connection's exit handler,
 * call exit() on whichever thread noticed, while the other threads of the
 * process go on using what exit() destroys. For our connections the I/O
 * error handler only marks the connection lost and logs it, and the exit
 * handler returns: Xlib then flags the connection as dead, and every later
 * call on it returns at once with a failure (no reply, no image, no
 * event) instead of waiting. The threads that own the connection see the
 * mark, stop using it and end their work in the ordinary way. A lost
 * connection is never closed (OruSystemEx_CloseDisplay) and its address
 * never comes back for another. XNextEvent is never called on a lost
 * connection (with nothing queued it would read an empty queue): callers
 * take events only after XPending counted them. */
std::mutex g_displaysLock;
std::vector<Display*> g_displays;
std::vector<Display*> g_lostDisplays;
XErrorHandler g_previousHandler = nullptr;
XIOErrorHandler g_previousIOHandler = nullptr;
thread_local Display* t_failedDisplay = nullptr;

int OnXError(Display* display, XErrorEvent* error)
{
    bool ours = false;
    XErrorHandler previous = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_displaysLock);
        ours = std::find(g_displays.begin(), g_displays.end(), display) != g_displays.end();
        previous = g_previousHandler;
    }
    if (!ours)
        return previous ? previous(display, error) : 0;
    char text[128] = {};
    XGetErrorText(display, error->error_code, text, sizeof(text));
    ORU_WLOG_DBG(TAG, "X error %s (request %u.%u)", text, error->request_code, error->minor_code);
    t_failedDisplay = display;
    return 0;
}

/* Called by Xlib on the thread that found the connection broken, with the
 * connection's user-level lock held for that thread: no Xlib call on it
 * here. */
int OnXIOError(Display* display)
{
    bool ours = false;
    XIOErrorHandler previous = nullptr;
    {
        std::lock_guard<std::mutex> guard(g_displaysLock);
        ours = std::find(g_displays.begin(), g_displays.end(), display) != g_displays.end();
        if (ours && std::find(g_lostDisplays.begin(), g_lostDisplays.end(), display) ==
                        g_lostDisplays.end())
            g_lostDisplays.push_back(display);
        previous = g_previousIOHandler;
    }
    if (!ours)
        return previous ? previous(display) : 0;
    ORU_WLOG_ERR(TAG, "the connection to the X server %s is lost: its screen is no longer shared",
                 DisplayString(display));
    return 0;
}

/* Returning leaves the connection dead instead of ending the process
 * (OruSystemEx_ReturnFromIOError puts back the locks Xlib left for an
 * exit). */
void OnXConnectionExit(Display* display, void*) { OruSystemEx_ReturnFromIOError(display); }

const OruCallback* EventSlot(OruSystemEx* system, size_t slot)
{
    return OruCallback_GetSlot(system->base.callbacks, slot);
}

/* The callback slots, in the template's order. */
constexpr size_t kOnMouseCursor = 0;
constexpr size_t kOnSurfaceChange = 2;

ORU_SURFACE_DEF Definition(uint16_t id, int x, int y, int width, int height)
{
    ORU_SURFACE_DEF def = {};
    def.size = sizeof(ORU_SURFACE_DEF);
    def.surface_id = id;
    def.rect.left = static_cast<int16_t>(x);
    def.rect.top = static_cast<int16_t>(y);
    def.rect.right = static_cast<int16_t>(x + width);
    def.rect.bottom = static_cast<int16_t>(y + height);
    return def;
}

/* Under lock: origin and size of the captured monitor from the table entry
 * of the selected id (else the first). */
void TakeBounds(OruSystemEx* system)
{
    const ORU_SURFACE_DEF* chosen = system->displayCount > 0 ? &system->displays[0] : nullptr;
    for (int i = 0; i < system->displayCount; i++)
    {
        if (system->displays[i].surface_id == system->selectedSurfaceId)
            chosen = &system->displays[i];
    }
    if (!chosen)
    {
        system->originX = system->originY = 0;
        system->width = system->height = 0;
        return;
    }
    system->originX = chosen->rect.left;
    system->originY = chosen->rect.top;
    system->width = chosen->rect.right - chosen->rect.left;
    system->height = chosen->rect.bottom - chosen->rect.top;
}

/* Under lock: the table refreshed from the server; the count. */
int Refresh(OruSystemEx* system)
{
    ORU_SURFACE_DEF fresh[ORU_SURFACE_MAX_COUNT] = {};
    const int count = OruSystemEx_Enumerate(system, fresh, ORU_SURFACE_MAX_COUNT);
    if (count < 0)
        return system->displayCount;
    memcpy(system->displays, fresh, sizeof(fresh));
    system->displayCount = count;
    return count;
}

/* ---- Operation slots ---- */

void Uninit(OruSystem* base);

void Free(OruSystem* base)
{
    if (!base)
        return;
    OruSystemEx* system = OruSystemEx_Of(base);
    Uninit(base);
    {
        std::lock_guard<std::recursive_mutex> guard(system->lock);
        OruSystemEx_ReleaseSurface(system);
        OruSurface_Free(system->surface);
        OruCodec_Free(system->codec);
        OruSystemEx_CloseDisplay(system->display);
    }
    OruSystemEx_CloseDisplay(system->inputDisplay);
    delete system;
}

int Init(OruSystem* base)
{
    OruSystemEx* system = OruSystemEx_Of(base);
    std::lock_guard<std::recursive_mutex> guard(system->lock);
    Refresh(system);
    system->acknowledgedChange = system->surfaceChange;
    TakeBounds(system);
    return 1;
}

/* The capture side of Uninit, which the surface change also runs. */
void UninitCapture(OruSystemEx* system)
{
    std::lock_guard<std::recursive_mutex> guard(system->lock);
    if (system->started || system->capture)
        (void)OruSystemEx_Stop(system);
    OruCodec_Reset(system->codec);
    system->codecWidth = system->codecHeight = 0;
}

/* Slot 3, which the system host also calls when the graphics client goes:
 * capture stops, and what the viewer held down is released. */
void Uninit(OruSystem* base)
{
    OruSystemEx* system = OruSystemEx_Of(base);
    UninitCapture(system);
    OruSystemEx_ReleaseInput(system);
}

int GetInfo(OruSystem*, ORU_SYSTEM_INFO* info)
{
    if (!info || info->hdr.typ != ORU_SYSTEM_INFO_GENERAL)
        return 0;
    return OruSystemInfo_Fill(info) == 1 ? 1 : 0;
}

int EnumSurfaces(OruSystem* base, ORU_SURFACE_DEF* surfaces, uint32_t capacity)
{
    OruSystemEx* system = OruSystemEx_Of(base);
    std::lock_guard<std::recursive_mutex> guard(system->lock);
    return OruSystemEx_Enumerate(system, surfaces, capacity);
}

int SetSurfaceId(OruSystem* base, uint16_t id)
{
    OruSystemEx* system = OruSystemEx_Of(base);
    ORU_SURFACE_LIST_REQ_MSG list = {};
    {
        std::lock_guard<std::recursive_mutex> guard(system->lock);
        if (id >= Refresh(system))
        {
            ORU_WLOG_WARN(TAG, "surface %u does not exist; surface %u stays selected", id,
                          system->selectedSurfaceId);
            return -1;
        }
        system->selectedSurfaceId = id;
        OruSystemEx_SurfaceChange(system, &list);
    }
    OruSystemEx_FireSurfaceChange(system, &list);
    return 1;
}

uint16_t GetCaptureSurfaceId(OruSystem* base)
{
    OruSystemEx* system = OruSystemEx_Of(base);
    std::lock_guard<std::recursive_mutex> guard(system->lock);
    return system->selectedSurfaceId;
}

int SetCaptureSurfaceId(OruSystem* base, uint16_t id)
{
    OruSystemEx* system = OruSystemEx_Of(base);
    std::lock_guard<std::recursive_mutex> guard(system->lock);
    if (id >= Refresh(system))
    {
        ORU_WLOG_WARN(TAG, "surface %u does not exist; surface %u stays selected", id,
                      system->selectedSurfaceId);
        return -1;
    }
    UninitCapture(system);
    system->selectedSurfaceId = id;
    system->acknowledgedChange = system->surfaceChange;
    TakeBounds(system);
    return 1;
}

BOOL RegisterCallback(OruSystem* base, const char* name, OruCallbackProc function, void* context)
{
    /* A new screen size or monitor layout comes as a surface change (a
     * RandR event reruns the reconfiguration): this back end has no
     * display-change event, and refuses one without a warning. */
    if (name && strcmp(name, ORU_SYSTEM_ON_DISPLAY_CHANGE) == 0)
        return FALSE;
    OruSystemEx* system = OruSystemEx_Of(base);
    std::lock_guard<std::mutex> guard(system->eventLock);
    return OruSystem_RegisterCallbackDefault(base, name, function, context);
}

void QueryFeatures(OruSystemEx* system)
{
    Display* display = system->display;
    int event = 0, error = 0, major = 0, minor = 0;
    quor::sharer::X11Features& f = system->features;
    f.damage = XDamageQueryExtension(display, &event, &error) != 0;
    f.fixes = XFixesQueryExtension(display, &event, &error) != 0;
    if (XRRQueryExtension(display, &event, &error) && XRRQueryVersion(display, &major, &minor))
        f.randrMonitors = major > 1 || (major == 1 && minor >= 5);
    f.shm = XShmQueryExtension(display) != 0;
    f.test = XTestQueryExtension(display, &event, &error, &major, &minor) != 0;
    f.dpms = OruSystemEx_DpmsCapable(display);
    major = XkbMajorVersion;
    minor = XkbMinorVersion;
    f.xkb = XkbQueryExtension(display, nullptr, &event, &error, &major, &minor) != 0;
    if (!f.damage || !f.fixes)
        ORU_WLOG_ERR(TAG, "the X server lacks DAMAGE or XFIXES: the screen cannot be captured");
    if (!f.test)
        ORU_WLOG_ERR(TAG, "the X server lacks XTEST: input cannot be injected");
    ORU_WLOG_DBG(TAG, "X server %s: damage %d, fixes %d, randr 1.5 %d, shm %d, xtest %d, dpms %d",
                 DisplayString(display), f.damage, f.fixes, f.randrMonitors, f.shm, f.test, f.dpms);
}

} // namespace

Display* OruSystemEx_OpenDisplay(const char* name)
{
    Display* display = XOpenDisplay(name);
    if (!display)
    {
        ORU_WLOG_ERR(TAG, "cannot open the X display %s", name ? name : "(DISPLAY)");
        return nullptr;
    }
    XSetIOErrorExitHandler(display, OnXConnectionExit, nullptr);
    std::lock_guard<std::mutex> guard(g_displaysLock);
    if (g_displays.empty())
    {
        XErrorHandler previous = XSetErrorHandler(OnXError);
        if (previous != OnXError)
            g_previousHandler = previous;
        XIOErrorHandler previousIO = XSetIOErrorHandler(OnXIOError);
        if (previousIO != OnXIOError)
            g_previousIOHandler = previousIO;
    }
    g_displays.push_back(display);
    return display;
}

void OruSystemEx_CloseDisplay(Display* display)
{
    if (!display)
        return;
    /* A connection whose server went away since its last request is found
     * lost here rather than inside XCloseDisplay. */
    XSync(display, False);
    if (OruSystemEx_DisplayLost(display))
    {
        /* Closing a dead connection runs the extensions' close hooks, which
         * crash on it: it stays allocated, listed as lost (no other use is
         * made of it), with its socket. */
        ORU_WLOG_DBG(TAG, "a lost X connection is left open");
        return;
    }
    /* Still ours while it closes: a connection that breaks now is only
     * marked lost. */
    XCloseDisplay(display);
    std::lock_guard<std::mutex> guard(g_displaysLock);
    g_displays.erase(std::remove(g_displays.begin(), g_displays.end(), display), g_displays.end());
}

bool OruSystemEx_DisplayLost(Display* display)
{
    std::lock_guard<std::mutex> guard(g_displaysLock);
    return std::find(g_lostDisplays.begin(), g_lostDisplays.end(), display) != g_lostDisplays.end();
}

bool OruSystemEx_SyncFailed(Display* display)
{
    XSync(display, False);
    const bool failed = t_failedDisplay == display;
    if (failed)
        t_failedDisplay = nullptr;
    return failed;
}

int OruSystemEx_Enumerate(OruSystemEx* system, ORU_SURFACE_DEF* surfaces, uint32_t capacity)
{
    if (!surfaces || capacity == 0)
        return -1;
    Display* display = system->display;
    const Window root = DefaultRootWindow(display);
    int count = 0;
    if (system->features.randrMonitors)
    {
        int found = 0;
        XRRMonitorInfo* monitors = XRRGetMonitors(display, root, True, &found);
        count = std::min<int>(std::max(found, 0), static_cast<int>(capacity));
        int primary = 0;
        for (int i = count - 1; i >= 0; i--)
        {
            if (monitors[i].primary)
                primary = i;
        }
        for (int i = 0; i < count; i++)
        {
            surfaces[i] = Definition(static_cast<uint16_t>(i), monitors[i].x, monitors[i].y,
                                     monitors[i].width, monitors[i].height);
            if (i == primary)
                surfaces[i].flags = ORU_SURFACE_FLAG_MAIN | ORU_SURFACE_FLAG_DEFAULT;
        }
        if (monitors)
            XRRFreeMonitors(monitors);
    }
    if (count == 0)
    {
        /* Without RandR 1.5, or with every output off: the root alone. */
        surfaces[0] = Definition(0, 0, 0, DisplayWidth(display, DefaultScreen(display)),
                                 DisplayHeight(display, DefaultScreen(display)));
        surfaces[0].flags = ORU_SURFACE_FLAG_MAIN | ORU_SURFACE_FLAG_DEFAULT;
        count = 1;
    }
    return count;
}

void OruSystemEx_SurfaceChange(OruSystemEx* system, ORU_SURFACE_LIST_REQ_MSG* list)
{
    std::lock_guard<std::recursive_mutex> guard(system->lock);
    system->surfaceChange++;
    memset(list, 0, sizeof(*list));
    list->subtype = ORU_SURFACE_LIST_REQ;
    list->sequenceId = system->surfaceChange;
    const int count = Refresh(system);
    if (system->selectedSurfaceId >= count)
    {
        /* The selected monitor went away: share the first one rather than
         * nothing. */
        ORU_WLOG_WARN(TAG, "surface %u is gone; surface 0 is selected", system->selectedSurfaceId);
        system->selectedSurfaceId = 0;
    }
    list->surfaceCount = static_cast<uint8_t>(count);
    memcpy(list->surfaces, system->displays, sizeof(ORU_SURFACE_DEF) * count);
    ORU_SURFACE_DEF& selected = list->surfaces[system->selectedSurfaceId];
    selected.flags |= ORU_SURFACE_FLAG_SHARED;
    list->desktopWidth = static_cast<uint16_t>(selected.rect.right - selected.rect.left);
    list->desktopHeight = static_cast<uint16_t>(selected.rect.bottom - selected.rect.top);
    (void)OruSystemEx_SetSurfaceDimensions(&system->base, list->desktopHeight, list->desktopWidth);
    UninitCapture(system);
    system->acknowledgedChange = system->surfaceChange;
    TakeBounds(system);
}

void OruSystemEx_Reconfigure(OruSystemEx* system, ORU_SURFACE_LIST_REQ_MSG* list)
{
    std::lock_guard<std::recursive_mutex> guard(system->lock);
    ORU_SURFACE_DEF fresh[ORU_SURFACE_MAX_COUNT] = {};
    const int count = OruSystemEx_Enumerate(system, fresh, ORU_SURFACE_MAX_COUNT);
    if (count >= 0 && (count != system->displayCount ||
                       memcmp(fresh, system->displays, sizeof(ORU_SURFACE_DEF) * count) != 0))
    {
        memcpy(system->displays, fresh, sizeof(fresh));
        system->displayCount = count;
        system->surfaceChange++;
    }
    ORU_WLOG_INFO(TAG, "display configuration changed: %d monitor(s)", system->displayCount);
    OruSystemEx_SurfaceChange(system, list);
}

void OruSystemEx_FireSurfaceChange(OruSystemEx* system, const ORU_SURFACE_LIST_REQ_MSG* list)
{
    std::lock_guard<std::mutex> guard(system->eventLock);
    if (const OruCallback* entry = EventSlot(system, kOnSurfaceChange))
        OruCallback_Function<void(void*, const ORU_SURFACE_LIST_REQ_MSG*)>(entry)(entry->context,
                                                                                  list);
}

void OruSystemEx_FireMouseCursor(OruSystemEx* system, const RemoteCursor& cursor)
{
    ORU_MOUSE_CURSOR_DEF def = {};
    def.kind = ORU_MOUSE_CURSOR_KIND_ALPHA;
    def.xHot = cursor.xHot;
    def.yHot = cursor.yHot;
    def.width = cursor.width;
    def.height = cursor.height;
    def.imageLength = static_cast<uint32_t>(cursor.pixels.size());
    def.image = const_cast<uint8_t*>(cursor.pixels.data());
    std::lock_guard<std::mutex> guard(system->eventLock);
    if (const OruCallback* entry = EventSlot(system, kOnMouseCursor))
        OruCallback_Function<void(void*, const ORU_MOUSE_CURSOR_DEF*)>(entry)(entry->context, &def);
}

OruSystem* OruSystemEx_New(void*)
{
    OruSystemEx* system = new (std::nothrow) OruSystemEx();
    if (!system)
        return nullptr;
    OruSystem& s = system->base;
    s.Free = Free;
    s.Init = Init;
    s.Uninit = Uninit;
    s.GetInfo = GetInfo;
    s.EnumSurfaces = EnumSurfaces;
    s.MouseEvent = OruSystemEx_MouseEvent;
    s.ScrollEvent = OruSystemEx_ScrollEvent;
    s.KeyboardEvent = OruSystemEx_KeyboardEvent;
    s.UnicodeEvent = OruSystemEx_UnicodeEvent;
    s.ToggleEvent = OruSystemEx_ToggleEvent;
    s.ActionEvent = OruSystemEx_ActionEvent;
    s.SetSurfaceId = SetSurfaceId;
    s.GetCaptureSurfaceId = GetCaptureSurfaceId;
    s.SetCaptureSurfaceId = SetCaptureSurfaceId;
    s.CaptureEx = OruSystemEx_CaptureEx;
    s.IsCodecSupported = OruSystemEx_IsCodecSupported;
    s.SetCodecQualityMode = OruSystemEx_SetCodecQualityMode;
    s.SetCodecId = OruSystemEx_SetCodecId;
    s.SetCodecDef = OruSystemEx_SetCodecDef;
    s.SetPerformanceFlags = OruSystemEx_SetPerformanceFlags;
    s.SetSurfaceDimensions = OruSystemEx_SetSurfaceDimensions;
    s.GetGraphicsUpdate = OruSystemEx_GetGraphicsUpdate;
    s.UpdateRefresh = OruSystemEx_UpdateRefresh;
    s.UpdateSuppress = OruSystemEx_UpdateSuppress;
    s.RegisterCallback = RegisterCallback;
    (void)OruSystem_InitCallbacks(&s);

    system->codec = OruCodec_New(1);
    system->surface = OruSurface_New();
    if (system->codec && system->surface)
    {
        system->display = OruSystemEx_OpenDisplay(nullptr);
        system->inputDisplay = system->display ? OruSystemEx_OpenDisplay(nullptr) : nullptr;
    }
    if (!system->inputDisplay)
    {
        OruSystemEx_CloseDisplay(system->display);
        OruSurface_Free(system->surface);
        OruCodec_Free(system->codec);
        delete system;
        return nullptr;
    }
    QueryFeatures(system);
    if (system->features.xkb)
    {
        int event = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        (void)XkbQueryExtension(system->inputDisplay, nullptr, &event, &error, &major, &minor);
    }
    return &system->base;
}
