/*
 * The platform entry registry and the system back end's shims. The
 * process-wide table is filled by the process entry point before threads
 * start and read without a lock afterwards; the shims run on the thread of
 * their caller (the system-host server).
 */
#include "core/platform.h"

#include <atomic>
#include <cstring>

namespace
{

OruPlatformEntries g_entries = {};

std::atomic<const OruSharerHostHooks*> g_sharerHooks{nullptr};

const char* const kNames[ORU_PLATFORM_ENTRY_COUNT] = {
    ORU_PLATFORM_SYSTEM,
    ORU_PLATFORM_CHANNEL_HOST,
    ORU_PLATFORM_SYSTEM_HOST_SERVER_NEW,
    ORU_PLATFORM_SYSTEM_HOST_SERVER_LISTEN,
    ORU_PLATFORM_SYSTEM_HOST_SERVER_FREE,
};

enum Slot
{
    kSystem = 0,
    kChannelHost = 1,
    kServerNew = 2,
    kServerListen = 3,
    kServerFree = 4,
};

/* The slots follow the context word in their fixed order. */
static_assert(offsetof(oru_system, Free) == 1 * sizeof(void*), "slot 1");
static_assert(offsetof(oru_system, GetInfo) == 7 * sizeof(void*), "slot 7");
static_assert(offsetof(oru_system, GetGraphicsUpdate) == 28 * sizeof(void*), "slot 28");
static_assert(offsetof(oru_system, RegisterCallback) == 34 * sizeof(void*), "slot 34");
static_assert(offsetof(oru_system, callbacks) == 35 * sizeof(void*), "callback table");

int SlotOf(const char* name)
{
    if (!name)
        return -1;
    for (int slot = 0; slot < ORU_PLATFORM_ENTRY_COUNT; slot++)
    {
        if (strcmp(kNames[slot], name) == 0)
            return slot;
    }
    return -1;
}

const OruPlatformEntries* TableOf(const OruPlatformEntries* table)
{
    return table ? table : &g_entries;
}

template <typename F> F EntryOf(const OruPlatformEntries* table, Slot slot)
{
    return reinterpret_cast<F>(TableOf(table)->entries[slot]);
}

} // namespace

int OruPlatform_SetEntry(OruPlatformEntries* table, const char* name, OruPlatformProc function)
{
    const int slot = SlotOf(name);
    if (slot < 0)
        return 0;
    (table ? table : &g_entries)->entries[slot] = function;
    return 1;
}

OruPlatformProc OruPlatform_GetEntry(const OruPlatformEntries* table, const char* name)
{
    const int slot = SlotOf(name);
    return slot < 0 ? nullptr : TableOf(table)->entries[slot];
}

OruSystem* OruPlatform_SystemNew(const OruPlatformEntries* table, void* argument)
{
    const auto entry = EntryOf<OruPlatformSystemNewFn>(table, kSystem);
    return entry ? entry(argument) : nullptr;
}

void* OruPlatform_ChannelHostNew(const OruPlatformEntries* table, void* channelHost)
{
    const auto entry = EntryOf<OruPlatformChannelHostNewFn>(table, kChannelHost);
    return entry ? entry(channelHost) : nullptr;
}

void* OruPlatform_SystemHostServerNew(const OruPlatformEntries* table, BOOL inProcess)
{
    const auto entry = EntryOf<OruPlatformSystemHostServerNewFn>(table, kServerNew);
    return entry ? entry(inProcess) : nullptr;
}

int OruPlatform_SystemHostServerListen(const OruPlatformEntries* table, void* server)
{
    const auto entry = EntryOf<OruPlatformSystemHostServerListenFn>(table, kServerListen);
    return entry ? entry(server) : -1;
}

void OruPlatform_SystemHostServerFree(const OruPlatformEntries* table, void* server)
{
    const auto entry = EntryOf<OruPlatformSystemHostServerFreeFn>(table, kServerFree);
    if (entry)
        entry(server);
}

/* ---- The system back end ---- */

const OruCallback OruSystem_CallbackTemplate[4] = {
    {"OnMouseCursor", nullptr, nullptr},
    {"OnMousePosition", nullptr, nullptr},
    {"OnSurfaceChange", nullptr, nullptr},
    {nullptr, nullptr, nullptr},
};

BOOL OruSystem_InitCallbacks(OruSystem* system)
{
    if (!system)
        return FALSE;
    return OruCallback_Init(system->callbacks, OruSystem_CallbackTemplate);
}

BOOL OruSystem_RegisterCallbackDefault(OruSystem* system, const char* name,
                                       OruCallbackProc function, void* callbackContext)
{
    return OruCallback_Register(system ? system->callbacks : nullptr, name, function,
                                callbackContext);
}

void OruSystem_Free(OruSystem* system) { system->Free(system); }

int OruSystem_Init(OruSystem* system) { return system->Init(system); }

void OruSystem_Uninit(OruSystem* system) { system->Uninit(system); }

int OruSystem_Attach(OruSystem* system, OruSharer* sharer)
{
    return system->Attach(system, sharer);
}

int OruSystem_Detach(OruSystem* system) { return system->Detach(system); }

OruSharer* OruSystem_GetAttachment(OruSystem* system) { return system->GetAttachment(system); }

int OruSystem_GetInfo(OruSystem* system, ORU_SYSTEM_INFO* info)
{
    return system->GetInfo(system, info);
}

int OruSystem_EnumSurfaces(OruSystem* system, ORU_SURFACE_DEF* surfaces, uint32_t capacity)
{
    return system->EnumSurfaces(system, surfaces, capacity);
}

int OruSystem_MouseEvent(OruSystem* system, uint8_t flags, int16_t x, int16_t y)
{
    return system->MouseEvent(system, flags, x, y);
}

int OruSystem_ScrollEvent(OruSystem* system, uint8_t flags, int16_t dx, int16_t dy)
{
    return system->ScrollEvent(system, flags, dx, dy);
}

int OruSystem_KeyboardEvent(OruSystem* system, uint8_t flags, uint16_t code)
{
    return system->KeyboardEvent(system, flags, code);
}

int OruSystem_UnicodeEvent(OruSystem* system, uint8_t flags, const uint8_t* characters)
{
    return system->UnicodeEvent(system, flags, characters);
}

int OruSystem_ToggleEvent(OruSystem* system, uint8_t flags, uint16_t value)
{
    return system->ToggleEvent(system, flags, value);
}

int OruSystem_ActionEvent(OruSystem* system, uint8_t flags, uint16_t action)
{
    return system->ActionEvent(system, flags, action);
}

int OruSystem_SetSurfaceId(OruSystem* system, uint16_t surfaceId)
{
    return system->SetSurfaceId(system, surfaceId);
}

uint16_t OruSystem_GetCaptureSurfaceId(OruSystem* system)
{
    return system->GetCaptureSurfaceId(system);
}

int OruSystem_SetCaptureSurfaceId(OruSystem* system, uint16_t surfaceId)
{
    return system->SetCaptureSurfaceId(system, surfaceId);
}

int OruSystem_CaptureEx(OruSystem* system, ORU_CAPTURE_TARGET* target)
{
    return system->CaptureEx(system, target);
}

OruChannelOpenHandle OruSystem_ChannelOpen(OruSystem* system, const char* name)
{
    return system->ChannelOpen(system, name);
}

int OruSystem_ChannelClose(OruSystem* system, OruChannelOpenHandle channel)
{
    return system->ChannelClose(system, channel);
}

OruChannelOpenHandle OruSystem_ChannelGetByName(OruSystem* system, const char* name)
{
    return system->ChannelGetByName(system, name);
}

BOOL OruSystem_IsCodecSupported(OruSystem* system, uint16_t codecId)
{
    return system->IsCodecSupported(system, codecId);
}

int OruSystem_SetCodecQualityMode(OruSystem* system, uint32_t mode)
{
    return system->SetCodecQualityMode(system, mode);
}

int OruSystem_SetCodecId(OruSystem* system, uint16_t codecId)
{
    return system->SetCodecId(system, codecId);
}

BOOL OruSystem_SetCodecDef(OruSystem* system, const ORU_CODEC_DEF* codecDef)
{
    return system->SetCodecDef(system, codecDef);
}

int OruSystem_SetPerformanceFlags(OruSystem* system, uint32_t flags)
{
    return system->SetPerformanceFlags(system, flags);
}

int OruSystem_SetSurfaceDimensions(OruSystem* system, uint32_t height, uint32_t width)
{
    return system->SetSurfaceDimensions(system, height, width);
}

int OruSystem_GetGraphicsUpdate(OruSystem* system, OruNngMessage* message)
{
    return system->GetGraphicsUpdate(system, message);
}

int OruSystem_ReadyForSurfaceUpdate(OruSystem* system)
{
    return system->ReadyForSurfaceUpdate(system);
}

int OruSystem_UpdateRefresh(OruSystem* system, const _ORU_UPDATE_MSG* request)
{
    return system->UpdateRefresh(system, request);
}

int OruSystem_UpdateSuppress(OruSystem* system, const _ORU_UPDATE_MSG* request)
{
    return system->UpdateSuppress(system, request);
}

int OruSystem_GetDesktop(OruSystem* system, ORU_SURFACE_LIST_REQ_MSG* desktop)
{
    return system->GetDesktop(system, desktop);
}

int OruSystem_UpdateDesktop(OruSystem* system) { return system->UpdateDesktop(system); }

BOOL OruSystem_RegisterCallback(OruSystem* system, const char* name, OruCallbackProc function,
                                void* callbackContext)
{
    return system->RegisterCallback(system, name, function, callbackContext);
}

/* ---- The sharer session's side of the system host ---- */

void OruSharer_SetHostHooks(const OruSharerHostHooks* hooks) { g_sharerHooks.store(hooks); }

const OruSharerHostHooks* OruSharer_GetHostHooks(void) { return g_sharerHooks.load(); }
