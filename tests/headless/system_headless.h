/*
 * The headless screen back end: an "OruSystem" (core/platform.h) without a
 * display, for tests. It reports one to sixteen fixed surfaces, renders a
 * deterministic pattern that a test can change, returns a graphics update
 * only for what changed since the previous one (the first after a start
 * carries the whole surface), encodes through the real screen codec
 * (codec/codec.h), records every injected input event and every setting it
 * is given, and fires its events ("OnMousePosition", "OnMouseCursor",
 * "OnSurfaceChange", "OnDisplayChange") when a test asks.
 *
 * Register OruHeadless_New as the "OruSystem" platform entry. Every
 * operation may run on any thread: one lock guards the state, another the
 * event table, and an event fires with only the latter held, so that
 * RegisterCallback returns only once a replaced handler has finished.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "core/platform.h"

namespace quor::headless
{

/* The surfaces reported by default: surface 0, 96 x 64 at (0, 0), the main
 * display; surface 1, 64 x 48 at (96, 0). Further ones are 32 x 32 in a row
 * after them. */
inline constexpr int kDefaultSurfaceCount = 2;
inline constexpr uint16_t kMainWidth = 96;
inline constexpr uint16_t kMainHeight = 64;
inline constexpr uint16_t kSecondWidth = 64;
inline constexpr uint16_t kSecondHeight = 48;

/* One injected input event: the system host message type that carried it
 * (3 mouse, 4 scroll, 5 keyboard, 6 unicode, 7 toggle, 8 action), its flags,
 * x and y (or the value in x), and the unicode bytes. */
struct Input
{
    uint32_t type;
    uint8_t flags;
    int32_t x;
    int32_t y;
    uint8_t bytes[4];

    bool operator==(const Input& other) const = default;
};

/* What the back end was told and how often it was started and stopped. */
struct Stats
{
    int inits = 0;
    int uninits = 0;
    int starts = 0;
    int ready_for_surface_updates = 0;
    int update_desktops = 0;
    int graphics_updates = 0; /* GetGraphicsUpdate calls */
    int codec_defs = 0;
    uint32_t quality_mode = 0;
    uint16_t codec_id = 0;
    uint32_t performance_flags = 0;
    uint16_t surface_id = 0;
    uint16_t capture_surface_id = 0;
    uint32_t dimensions_height = 0;
    uint32_t dimensions_width = 0;
    ORU_CODEC_DEF codec_def = {};
};

/* The pattern's BGRA pixel at (x, y) for a seed: flat 8 x 8 cells of a
 * colour drawn from the cell and the seed. */
uint32_t PatternPixel(uint32_t x, uint32_t y, uint32_t seed);

} // namespace quor::headless

/* The "OruSystem" entry: a new headless back end (the argument is not used);
 * NULL when memory runs out. */
OruSystem* OruHeadless_New(void* argument);

/* Test controls; system must come from OruHeadless_New. */
/* The number of surfaces EnumSurfaces reports (0 to 16). */
void OruHeadless_SetSurfaceCount(OruSystem* system, int count);
/* The size of surface 0 (1 to 8192 each way; 96 x 64 unless set); the
 * frame becomes surface 0 at that size. Set before a viewer attaches. */
void OruHeadless_SetMainSize(OruSystem* system, uint16_t width, uint16_t height);
/* Renders the pattern of seed over the whole frame (all of it changed). */
void OruHeadless_SetPattern(OruSystem* system, uint32_t seed);
/* Paints a rectangle (clipped to the frame) in one BGRA colour. */
void OruHeadless_FillRect(OruSystem* system, uint32_t x, uint32_t y, uint32_t width,
                          uint32_t height, uint32_t bgra);
/* A copy of the frame (BGRA, row step 4 x width) and its size. */
std::vector<uint8_t> OruHeadless_GetFrame(OruSystem* system, uint32_t* width, uint32_t* height);
/* While on, GetGraphicsUpdate fails with -1 and writes nothing. */
void OruHeadless_SetFailUpdates(OruSystem* system, bool fail);
/* While above 0, each GetGraphicsUpdate first sleeps this long (a back end
 * that does not answer in time). */
void OruHeadless_SetStallUpdates(OruSystem* system, uint32_t milliseconds);
/* The input events injected so far, in order. */
std::vector<quor::headless::Input> OruHeadless_GetInputs(OruSystem* system);
quor::headless::Stats OruHeadless_GetStats(OruSystem* system);

/* Fire the events, as a capture thread of a real back end would. */
void OruHeadless_FireMousePosition(OruSystem* system, uint8_t flags, int32_t x, int32_t y);
void OruHeadless_FireMouseCursor(OruSystem* system, const ORU_MOUSE_CURSOR_DEF* cursor);
/* Sends the current surface list (surface count and definitions). */
void OruHeadless_FireSurfaceChange(OruSystem* system);
void OruHeadless_FireDisplayChange(OruSystem* system);
