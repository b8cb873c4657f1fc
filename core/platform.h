/*
 * Platform entries and the system back end's operation table. The core does
 * not link against the platform-specific parts of the sharing side: the
 * process entry point registers them by name in a small table, and the core
 * reaches them through the functions below. Five names exist:
 *
 *   slot  name                         what is registered
 *   0     "OruSystem"                  constructor of the system back end
 *                                      (screen capture and input injection)
 *   1     "OruChannelHost"             factory of the in-process channel host
 *   2     "OruSystemHostServerNew"     the system-host server's New
 *   3     "OruSystemHostServerListen"  its Listen
 *   4     "OruSystemHostServerFree"    its Free
 *
 * Every function takes the table first; NULL means the process-wide table,
 * which starts empty. Tests and tools may use a table of their own (a
 * zero-initialised OruPlatformEntries).
 *
 * Threads: the process entry point fills the process-wide table before any
 * thread starts; afterwards it is only read, without a lock.
 *
 * The system back end (OruSystem) begins with a context word the core does
 * not use, then 34 operation slots in a fixed order, then a named-callback
 * table holding "OnMouseCursor", "OnMousePosition" and "OnSurfaceChange";
 * the back end's own state follows (a back end embeds OruSystem as its first
 * member). One shim per slot calls it: a shim does not check its slot, so a
 * caller uses only slots the back end fills. The system-host server uses
 * slots 1, 2, 3, 7, 8, 9 to 14, 16, 22 to 28 and 34.
 *
 * Results: OruPlatform_SetEntry gives 1, or 0 for an unknown name; the
 * OruSystem shims give whatever the back end's slot gives.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "core/codec_def.h"
#include "core/proto_control.h"
#include "core/proto_graphics.h"
#include "core/proto_system.h"
#include "core/surface.h"
#include "utils/attributes.h"
#include "utils/callback.h"

typedef struct oru_system OruSystem;

/* Objects of the libraries above the core that the back end's table passes
 * through untouched: the message of the local message layer that receives a
 * graphics update (channel/nng_message.h), the sharer session the back end is
 * attached to (the session engine) and a channel opened through the back end
 * (channel/channel.h). */
typedef struct oru_nng_message OruNngMessage;
typedef struct oru_sharer OruSharer;
typedef struct oru_channel_open_handle* OruChannelOpenHandle;

/* A registered function, cast to this type for storage (see
 * OruPlatform_Proc) and back to its own type by the caller. */
typedef void (*OruPlatformProc)(void);

/* Entry names, in slot order. */
#define ORU_PLATFORM_SYSTEM "OruSystem"
#define ORU_PLATFORM_CHANNEL_HOST "OruChannelHost"
#define ORU_PLATFORM_SYSTEM_HOST_SERVER_NEW "OruSystemHostServerNew"
#define ORU_PLATFORM_SYSTEM_HOST_SERVER_LISTEN "OruSystemHostServerListen"
#define ORU_PLATFORM_SYSTEM_HOST_SERVER_FREE "OruSystemHostServerFree"
#define ORU_PLATFORM_ENTRY_COUNT 5

/* The signatures of the five entries. The constructor receives the
 * argument given to OruPlatform_SystemNew unchanged. The channel host and
 * the system-host server are the session-channel and service-layer objects
 * (OruChannelHost*, OruSystemHostServer*), passed through untouched. */
typedef OruSystem* (*OruPlatformSystemNewFn)(void* argument);
typedef void* (*OruPlatformChannelHostNewFn)(void* channelHost);
typedef void* (*OruPlatformSystemHostServerNewFn)(BOOL inProcess);
typedef int (*OruPlatformSystemHostServerListenFn)(void* server);
typedef void (*OruPlatformSystemHostServerFreeFn)(void* server);

struct OruPlatformEntries
{
    OruPlatformProc entries[ORU_PLATFORM_ENTRY_COUNT];
};

template <typename R, typename... A> inline OruPlatformProc OruPlatform_Proc(R (*function)(A...))
{
    return reinterpret_cast<OruPlatformProc>(function);
}

/* Stores function under one of the five names (compared exactly, letter
 * case included); NULL clears the entry. 1, or 0 for any other name or a
 * NULL name (nothing stored). */
ORU_MUST_CHECK int OruPlatform_SetEntry(OruPlatformEntries* table, const char* name,
                                        OruPlatformProc function);

/* The function stored under name; NULL for an empty entry or another name. */
OruPlatformProc OruPlatform_GetEntry(const OruPlatformEntries* table, const char* name);

/* Calls the "OruSystem" entry with argument and returns the new back end;
 * NULL when the entry is empty. */
ORU_MUST_CHECK OruSystem* OruPlatform_SystemNew(const OruPlatformEntries* table, void* argument);

/* Calls the "OruChannelHost" entry with the session's channel host, which
 * registers its channel operations on the host and returns its own object;
 * NULL when the entry is empty. */
ORU_MUST_CHECK void* OruPlatform_ChannelHostNew(const OruPlatformEntries* table, void* channelHost);

/* Calls the "OruSystemHostServerNew" entry (TRUE selects in-process endpoint
 * names): the new server, or NULL when the entry is empty. */
ORU_MUST_CHECK void* OruPlatform_SystemHostServerNew(const OruPlatformEntries* table,
                                                     BOOL inProcess);

/* Calls the "OruSystemHostServerListen" entry: its result (1 or -1), or -1
 * when the entry is empty. */
ORU_MUST_CHECK int OruPlatform_SystemHostServerListen(const OruPlatformEntries* table,
                                                      void* server);

/* Calls the "OruSystemHostServerFree" entry; nothing when it is empty. */
void OruPlatform_SystemHostServerFree(const OruPlatformEntries* table, void* server);

/* ---- The system back end ----
 *
 * Results are integers, 1 for success, unless the slot says otherwise. */

/* Where CaptureEx copies the changed part of the latest frame: the codec's
 * capture colour format (codec/codec.h: 0 BGRA32, else 4:2:0 planes), the
 * BGRA buffer with its row step for format 0, the plane set to fill for the
 * others, and on return the changed rectangle (empty, all zero, when nothing
 * changed), aligned and clipped to the surface. */
typedef struct _ORU_CAPTURE_TARGET
{
    uint32_t colorFormat;
    uint8_t* pixels;
    uint32_t pixelStep;
    ORU_SURFACE_PLANES* planes;
    ORU_EDGE_RECT changed;
} ORU_CAPTURE_TARGET;

/* The back end's events, fired from its own threads with the context given
 * at registration: the pointer's position (flags of the MOUSE message),
 * a new cursor shape (valid during the call), a new surface list (527-byte
 * record, valid during the call) and a change of the display set. */
typedef void (*OruSystemOnMousePositionFn)(void* context, uint8_t flags, int32_t x, int32_t y);
typedef void (*OruSystemOnMouseCursorFn)(void* context, const ORU_MOUSE_CURSOR_DEF* cursor);
typedef void (*OruSystemOnSurfaceChangeFn)(void* context, const ORU_SURFACE_LIST_REQ_MSG* list);
typedef void (*OruSystemOnDisplayChangeFn)(void* context);

#define ORU_SYSTEM_ON_MOUSE_CURSOR "OnMouseCursor"
#define ORU_SYSTEM_ON_MOUSE_POSITION "OnMousePosition"
#define ORU_SYSTEM_ON_SURFACE_CHANGE "OnSurfaceChange"
#define ORU_SYSTEM_ON_DISPLAY_CHANGE "OnDisplayChange"

/* The function type of slot 34. */
typedef BOOL (*OruSystemRegisterCallbackFn)(OruSystem* system, const char* name,
                                            OruCallbackProc function, void* callbackContext);

struct oru_system
{
    void* context; /* the back end's own; the core does not use it */

    /* 1 */ void (*Free)(OruSystem* system);
    /* 2 */ int (*Init)(OruSystem* system);
    /* 3 */ void (*Uninit)(OruSystem* system);
    /* 4: the sharer session the back end serves from now on */
    int (*Attach)(OruSystem* system, OruSharer* sharer);
    /* 5 */ int (*Detach)(OruSystem* system);
    /* 6: the attached sharer session, or NULL */
    OruSharer* (*GetAttachment)(OruSystem* system);
    /* 7: fills the record, starting from the contents it is given; above 0
     * when it was filled */
    int (*GetInfo)(OruSystem* system, ORU_SYSTEM_INFO* info);
    /* 8: the number of surfaces written (at most capacity), 0 or less on
     * failure */
    int (*EnumSurfaces)(OruSystem* system, ORU_SURFACE_DEF* surfaces, uint32_t capacity);
    /* 9 */ int (*MouseEvent)(OruSystem* system, uint8_t flags, int16_t x, int16_t y);
    /* 10 */ int (*ScrollEvent)(OruSystem* system, uint8_t flags, int16_t dx, int16_t dy);
    /* 11 */ int (*KeyboardEvent)(OruSystem* system, uint8_t flags, uint16_t code);
    /* 12: the event's flags, whose bits 6-7 hold the UTF-8 byte count
     * minus one, and the 4 bytes that carry the character */
    int (*UnicodeEvent)(OruSystem* system, uint8_t flags, const uint8_t* characters);
    /* 13 */ int (*ToggleEvent)(OruSystem* system, uint8_t flags, uint16_t value);
    /* 14 */ int (*ActionEvent)(OruSystem* system, uint8_t flags, uint16_t action);
    /* 15 */ int (*SetSurfaceId)(OruSystem* system, uint16_t surfaceId);
    /* 16: the captured surface's id */
    uint16_t (*GetCaptureSurfaceId)(OruSystem* system);
    /* 17 */ int (*SetCaptureSurfaceId)(OruSystem* system, uint16_t surfaceId);
    /* 18: 0 while a display change is taken over, else 1 after the changed
     * region was copied into the target */
    int (*CaptureEx)(OruSystem* system, ORU_CAPTURE_TARGET* target);
    /* 19: a channel opened by name, or NULL */
    OruChannelOpenHandle (*ChannelOpen)(OruSystem* system, const char* name);
    /* 20 */ int (*ChannelClose)(OruSystem* system, OruChannelOpenHandle channel);
    /* 21: an open channel by name, or NULL */
    OruChannelOpenHandle (*ChannelGetByName)(OruSystem* system, const char* name);
    /* 22 */ BOOL (*IsCodecSupported)(OruSystem* system, uint16_t codecId);
    /* 23 */ int (*SetCodecQualityMode)(OruSystem* system, uint32_t mode);
    /* 24 */ int (*SetCodecId)(OruSystem* system, uint16_t codecId);
    /* 25 */ BOOL (*SetCodecDef)(OruSystem* system, const ORU_CODEC_DEF* codecDef);
    /* 26 */ int (*SetPerformanceFlags)(OruSystem* system, uint32_t flags);
    /* 27: height first, then width */
    int (*SetSurfaceDimensions)(OruSystem* system, uint32_t height, uint32_t width);
    /* 28: sets the message's length and writes the whole reply of the
     * system host's graphics update ([u32 1][i32 result][frame]); above 0
     * when the message holds it (captures start on the first call) */
    int (*GetGraphicsUpdate)(OruSystem* system, OruNngMessage* message);
    /* 29 */ int (*ReadyForSurfaceUpdate)(OruSystem* system);
    /* 30, 31: the viewer's refresh and suppress requests (UPDATE subtypes 2
     * and 3) */
    int (*UpdateRefresh)(OruSystem* system, const _ORU_UPDATE_MSG* request);
    int (*UpdateSuppress)(OruSystem* system, const _ORU_UPDATE_MSG* request);
    /* 32: fills the desktop's surface list */
    int (*GetDesktop)(OruSystem* system, ORU_SURFACE_LIST_REQ_MSG* desktop);
    /* 33 */ int (*UpdateDesktop)(OruSystem* system);
    /* 34: TRUE, or FALSE for a name the callback table does not hold */
    OruSystemRegisterCallbackFn RegisterCallback;

    /* "OnMouseCursor", "OnMousePosition", "OnSurfaceChange" and the end. */
    OruCallback callbacks[4];
};

/* The callback template a back end copies into its table
 * (OruSystem_InitCallbacks). */
extern const OruCallback OruSystem_CallbackTemplate[4];

/* Copies the template into system's callback table. FALSE for NULL. */
ORU_MUST_CHECK BOOL OruSystem_InitCallbacks(OruSystem* system);

/* The RegisterCallback a back end puts in slot 34 when its table is the
 * embedded one: OruCallback_Register on it (an unknown name logs the
 * table's warning). */
ORU_MUST_CHECK BOOL OruSystem_RegisterCallbackDefault(OruSystem* system, const char* name,
                                                      OruCallbackProc function,
                                                      void* callbackContext);

/* The shims, one per slot: each passes its arguments to the slot unchanged
 * and returns the slot's result. */
void OruSystem_Free(OruSystem* system);
ORU_MUST_CHECK int OruSystem_Init(OruSystem* system);
void OruSystem_Uninit(OruSystem* system);
ORU_MUST_CHECK int OruSystem_Attach(OruSystem* system, OruSharer* sharer);
ORU_MUST_CHECK int OruSystem_Detach(OruSystem* system);
OruSharer* OruSystem_GetAttachment(OruSystem* system);
ORU_MUST_CHECK int OruSystem_GetInfo(OruSystem* system, ORU_SYSTEM_INFO* info);
ORU_MUST_CHECK int OruSystem_EnumSurfaces(OruSystem* system, ORU_SURFACE_DEF* surfaces,
                                          uint32_t capacity);
ORU_MUST_CHECK int OruSystem_MouseEvent(OruSystem* system, uint8_t flags, int16_t x, int16_t y);
ORU_MUST_CHECK int OruSystem_ScrollEvent(OruSystem* system, uint8_t flags, int16_t dx, int16_t dy);
ORU_MUST_CHECK int OruSystem_KeyboardEvent(OruSystem* system, uint8_t flags, uint16_t code);
ORU_MUST_CHECK int OruSystem_UnicodeEvent(OruSystem* system, uint8_t flags,
                                          const uint8_t* characters);
ORU_MUST_CHECK int OruSystem_ToggleEvent(OruSystem* system, uint8_t flags, uint16_t value);
ORU_MUST_CHECK int OruSystem_ActionEvent(OruSystem* system, uint8_t flags, uint16_t action);
ORU_MUST_CHECK int OruSystem_SetSurfaceId(OruSystem* system, uint16_t surfaceId);
uint16_t OruSystem_GetCaptureSurfaceId(OruSystem* system);
ORU_MUST_CHECK int OruSystem_SetCaptureSurfaceId(OruSystem* system, uint16_t surfaceId);
ORU_MUST_CHECK int OruSystem_CaptureEx(OruSystem* system, ORU_CAPTURE_TARGET* target);
OruChannelOpenHandle OruSystem_ChannelOpen(OruSystem* system, const char* name);
ORU_MUST_CHECK int OruSystem_ChannelClose(OruSystem* system, OruChannelOpenHandle channel);
OruChannelOpenHandle OruSystem_ChannelGetByName(OruSystem* system, const char* name);
ORU_MUST_CHECK BOOL OruSystem_IsCodecSupported(OruSystem* system, uint16_t codecId);
ORU_MUST_CHECK int OruSystem_SetCodecQualityMode(OruSystem* system, uint32_t mode);
ORU_MUST_CHECK int OruSystem_SetCodecId(OruSystem* system, uint16_t codecId);
ORU_MUST_CHECK BOOL OruSystem_SetCodecDef(OruSystem* system, const ORU_CODEC_DEF* codecDef);
ORU_MUST_CHECK int OruSystem_SetPerformanceFlags(OruSystem* system, uint32_t flags);
ORU_MUST_CHECK int OruSystem_SetSurfaceDimensions(OruSystem* system, uint32_t height,
                                                  uint32_t width);
ORU_MUST_CHECK int OruSystem_GetGraphicsUpdate(OruSystem* system, OruNngMessage* message);
ORU_MUST_CHECK int OruSystem_ReadyForSurfaceUpdate(OruSystem* system);
ORU_MUST_CHECK int OruSystem_UpdateRefresh(OruSystem* system, const _ORU_UPDATE_MSG* request);
ORU_MUST_CHECK int OruSystem_UpdateSuppress(OruSystem* system, const _ORU_UPDATE_MSG* request);
ORU_MUST_CHECK int OruSystem_GetDesktop(OruSystem* system, ORU_SURFACE_LIST_REQ_MSG* desktop);
ORU_MUST_CHECK int OruSystem_UpdateDesktop(OruSystem* system);
ORU_MUST_CHECK BOOL OruSystem_RegisterCallback(OruSystem* system, const char* name,
                                               OruCallbackProc function, void* callbackContext);

/* ---- The sharer session's side of the system host ----
 *
 * The system-host client of a sharer session (service/system_host) hands the
 * host's notifications to the session through this table, which the session
 * engine installs once before its first sharer session attaches. Each entry
 * may be NULL; a NULL entry is skipped, never called. The entries run on the
 * client's channel threads, concurrently with the session's own threads,
 * and the records they get are valid only during the call. */
struct OruSharerHostHooks
{
    /* MOUSE state from the host. */
    void (*OnMouseState)(OruSharer* sharer, uint8_t state);
    /* The pointer's position, x and y widened with their sign. */
    void (*OnMousePosition)(OruSharer* sharer, uint8_t flags, int32_t x, int32_t y);
    /* A new cursor shape; its blocks point into the received message. */
    void (*OnMouseCursor)(OruSharer* sharer, const ORU_MOUSE_CURSOR_DEF* cursor);
    /* A new surface list. */
    void (*OnSurfaceChange)(OruSharer* sharer, const ORU_SURFACE_LIST_REQ_MSG* list);
    /* The host's display set changed: the session answers with its
     * ReadyForSurfaceUpdate through its client. */
    void (*ReadyForSurfaceUpdate)(OruSharer* sharer);
};

/* Installs the table (NULL removes it). The table must outlive every
 * system-host client; the session engine passes a static one. */
void OruSharer_SetHostHooks(const OruSharerHostHooks* hooks);

/* The installed table, or NULL. Any thread. */
const OruSharerHostHooks* OruSharer_GetHostHooks(void);
