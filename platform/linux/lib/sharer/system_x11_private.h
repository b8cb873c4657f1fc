/*
 * The state of the X11 back end (system_x11.h) shared by its three files:
 * system_x11.cpp (object, surfaces, surface change),
 * capture_x11.cpp (capture thread, image reads, graphics updates) and
 * input_x11.cpp (input injection and cursor).
 * Internal to the library.
 *
 * Locks: `lock` (re-entrant) guards the graphics road, its X connection and
 * the capture state; `inputLock` the input road and its connection;
 * `cursorLock` only the cursor seed (taken inside either of the first two);
 * `eventLock` the callback table, held while an event fires and taken with
 * no other lock held, so that RegisterCallback returns only once a replaced
 * handler has finished and no handler runs under the back end's own locks.
 */
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XShm.h>

#include "codec/codec.h"
#include "core/platform.h"
#include "core/surface.h"

#define ORU_SYSTEM_X11_TAG "OruSystemEx"

namespace quor::sharer
{

struct Capture; /* capture_x11.cpp */

/* The extensions of the X server the back end uses. */
struct X11Features
{
    bool damage = false;
    bool fixes = false;
    bool randrMonitors = false; /* RandR 1.5: XRRGetMonitors */
    bool shm = false;
    bool test = false;
    bool dpms = false;
    bool xkb = false;
};

/* A cursor shape read under a lock and fired after it: BGRA rows, not
 * premultiplied. */
struct RemoteCursor
{
    uint16_t xHot = 0, yHot = 0, width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

/* The shared-memory segment the graphics road reads frames into. */
struct ShmSegment
{
    XShmSegmentInfo info = {};
    size_t size = 0;
    bool attached = false;
};

} // namespace quor::sharer

struct OruSystemEx
{
    OruSystem base; /* first: the core sees an OruSystem */

    std::recursive_mutex lock;
    std::mutex eventLock;

    /* Capture: the capture surface (its size even), the encoder and its
     * buffer with 1024 bytes of headroom in front. */
    OruSurface* surface = nullptr;
    uint16_t frameNumber = 0;
    uint8_t* encodeAllocation = nullptr;
    uint8_t* encodeBuffer = nullptr;
    size_t encodeCapacity = 0;
    bool warnedNoBuffer = false;
    /* The surface's pixels are the monitor's as last read everywhere, so a
     * read may leave out what did not change; false until the first whole
     * read after the capture starts or the surface is made. */
    bool pixelsKnown = false;
    OruCodec* codec = nullptr;
    uint16_t codecId = ORU_CODEC_JPEG;
    uint32_t codecWidth = 0, codecHeight = 0;

    /* The captured monitor in root coordinates; the input road reads the
     * origin without the lock. */
    std::atomic<int32_t> originX{0}, originY{0};
    int32_t width = 0, height = 0;
    uint16_t selectedSurfaceId = 0;
    bool started = false;
    uint16_t acknowledgedChange = 0, surfaceChange = 0;
    int displayCount = 0;
    ORU_SURFACE_DEF displays[ORU_SURFACE_MAX_COUNT] = {};

    Display* display = nullptr; /* the graphics road's connection, under lock */
    quor::sharer::X11Features features;
    std::shared_ptr<quor::sharer::Capture> capture; /* while capture runs */
    quor::sharer::ShmSegment shm;
    bool formatChecked = false;
    bool formatSupported = false;

    /* Input injection, under inputLock. */
    std::mutex inputLock;
    Display* inputDisplay = nullptr;
    uint16_t toggleState = 0;
    uint8_t buttons = 0; /* the mouse flags of the buttons held down */
    std::array<bool, 256> keysDown = {};
    int32_t scrollRemainderX = 0, scrollRemainderY = 0;
    std::array<uint8_t, 2> spareKeycodes = {}; /* 0: not looked for or none */
    std::array<unsigned long, 2> spareMapped = {};
    bool sparesSearched = false;
    unsigned nextSpare = 0;

    std::mutex cursorLock;
    uint32_t cursorSeed = 0; /* XFixes cursor_serial last reported */
};

/* ---- system_x11.cpp ---- */

/* The back end of an OruSystem made by OruSystemEx_New. */
inline OruSystemEx* OruSystemEx_Of(OruSystem* system)
{
    return reinterpret_cast<OruSystemEx*>(system);
}

/* Opens a connection of the back end to the display system->display shows
 * (its X errors are logged, never fatal, and the loss of its server too);
 * NULL when it cannot. Closed with OruSystemEx_CloseDisplay, which leaves a
 * lost connection allocated. Any thread. */
Display* OruSystemEx_OpenDisplay(const char* name);
void OruSystemEx_CloseDisplay(Display* display);

/* From an I/O error exit handler of display that returns (xlib_io_error.cpp):
 * puts the connection's locks back as the failed Xlib call expects them. */
void OruSystemEx_ReturnFromIOError(Display* display);

/* Whether the connection display was lost (its X server went away). A lost
 * connection answers every call at once with a failure and waits only to
 * be closed; XNextEvent must not be called on it without XPending's count.
 * Any thread. */
bool OruSystemEx_DisplayLost(Display* display);

/* Runs XSync on display and reports whether an X error arrived for it on
 * this thread since the previous call (the error is logged). */
bool OruSystemEx_SyncFailed(Display* display);

/* Under lock: enumerates the monitors into surfaces (at most capacity); the
 * count, or -1. */
int OruSystemEx_Enumerate(OruSystemEx* system, ORU_SURFACE_DEF* surfaces, uint32_t capacity);

/* Under lock: the surface change; fills list, which the
 * caller fires with OruSystemEx_FireSurfaceChange once it holds no lock. */
void OruSystemEx_SurfaceChange(OruSystemEx* system, ORU_SURFACE_LIST_REQ_MSG* list);

/* Under lock: the display reconfiguration (a RandR event was seen): the
 * monitor table is refreshed, the surface change runs. */
void OruSystemEx_Reconfigure(OruSystemEx* system, ORU_SURFACE_LIST_REQ_MSG* list);

/* Fire "OnSurfaceChange" and "OnMouseCursor" when registered; no lock held. */
void OruSystemEx_FireSurfaceChange(OruSystemEx* system, const ORU_SURFACE_LIST_REQ_MSG* list);
void OruSystemEx_FireMouseCursor(OruSystemEx* system, const quor::sharer::RemoteCursor& cursor);

/* ---- capture_x11.cpp ---- */

/* Slots 18, 22 to 28, 30 and 31. */
int OruSystemEx_CaptureEx(OruSystem* system, ORU_CAPTURE_TARGET* target);
BOOL OruSystemEx_IsCodecSupported(OruSystem* system, uint16_t codecId);
int OruSystemEx_SetCodecQualityMode(OruSystem* system, uint32_t mode);
int OruSystemEx_SetCodecId(OruSystem* system, uint16_t codecId);
BOOL OruSystemEx_SetCodecDef(OruSystem* system, const ORU_CODEC_DEF* codecDef);
int OruSystemEx_SetPerformanceFlags(OruSystem* system, uint32_t flags);
int OruSystemEx_SetSurfaceDimensions(OruSystem* system, uint32_t height, uint32_t width);
int OruSystemEx_GetGraphicsUpdate(OruSystem* system, OruNngMessage* message);
int OruSystemEx_UpdateRefresh(OruSystem* system, const _ORU_UPDATE_MSG* request);
int OruSystemEx_UpdateSuppress(OruSystem* system, const _ORU_UPDATE_MSG* request);

/* Under lock: stops capture (joins the capture thread) and releases the
 * shared-memory segment; 1, or -1 when the thread took longer than the
 * stop's time-out to end (it is joined all the same). started is cleared
 * either way. */
int OruSystemEx_Stop(OruSystemEx* system);

/* Under lock: frees the surface's buffers and the encode buffer. */
void OruSystemEx_ReleaseSurface(OruSystemEx* system);

/* ---- input_x11.cpp ---- */

/* Slots 9 to 14. */
int OruSystemEx_MouseEvent(OruSystem* system, uint8_t flags, int16_t x, int16_t y);
int OruSystemEx_ScrollEvent(OruSystem* system, uint8_t flags, int16_t dx, int16_t dy);
int OruSystemEx_KeyboardEvent(OruSystem* system, uint8_t flags, uint16_t code);
int OruSystemEx_UnicodeEvent(OruSystem* system, uint8_t flags, const uint8_t* characters);
int OruSystemEx_ToggleEvent(OruSystem* system, uint8_t flags, uint16_t value);
int OruSystemEx_ActionEvent(OruSystem* system, uint8_t flags, uint16_t action);

/* Reads the cursor on display (the caller holds that display's lock); true
 * with its shape when its serial differs from the last one reported. */
bool OruSystemEx_CheckCursorUpdate(OruSystemEx* system, Display* display,
                                   quor::sharer::RemoteCursor* cursor);

/* Releases every key and button the back end holds down, restores the
 * spare keycodes and forgets the scroll remainders; takes inputLock. */
void OruSystemEx_ReleaseInput(OruSystemEx* system);
