/*
 * The system-host table of a sharing session (session/sharer.h) filled
 * with the functions of the system-host client (service/system_host): the
 * process entry installs it with OruSharer_SetSystemHostOps(&
 * quor::app::SystemHostOps()) before any session attaches; tests and the
 * headless sharer install the same table.
 */
#pragma once

#include "session/sharer.h"
#include "service/system_host/client.h"

namespace quor::app
{

inline OruSystemHostClient* Client(void* client)
{
    return static_cast<OruSystemHostClient*>(client);
}

inline const OruSharerSystemHostOps& SystemHostOps()
{
    static const OruSharerSystemHostOps ops = {
        [](OruSharer* session, int inProcess) -> void*
        { return OruSystemHostClient_New(session, inProcess); },
        [](void* c) { return OruSystemHostClient_Connect(Client(c)); },
        [](void* c, const char* owner)
        { return OruSystemHostClient_ConnectWithOwner(Client(c), owner); },
        [](void* c) { OruSystemHostClient_Free(Client(c)); },
        nullptr, /* the client has no cancel of a request in flight */
        [](void* c, OruNngMessage** out)
        { return OruSystemHostClient_GetGraphicsUpdate(Client(c), out); },
        [](void* c, ORU_SURFACE_DEF* surfaces, uint32_t capacity)
        { return OruSystemHostClient_EnumSurfaces(Client(c), surfaces, capacity); },
        [](void* c, uint32_t id) { return OruSystemHostClient_IsCodecSupported(Client(c), id); },
        [](void* c) { return OruSystemHostClient_GetCaptureSurfaceId(Client(c)); },
        [](void* c, const ORU_CODEC_DEF* def)
        { return OruSystemHostClient_SetCodecDef(Client(c), def); },
        [](void* c, uint32_t h, uint32_t w)
        { return OruSystemHostClient_SetSurfaceDimensions(Client(c), h, w); },
        [](void* c, ORU_SYSTEM_INFO* info)
        { return OruSystemHostClient_GetSystemInfo(Client(c), info); },
        [](void* c, uint32_t id) { return OruSystemHostClient_SetCaptureSurfaceId(Client(c), id); },
        [](void* c, uint32_t id) { return OruSystemHostClient_SetSurfaceId(Client(c), id); },
        [](void* c, uint32_t mode)
        { return OruSystemHostClient_SetCodecQualityMode(Client(c), mode); },
        [](void* c, uint32_t id) { return OruSystemHostClient_SetCodecId(Client(c), id); },
        [](void* c, uint32_t flags)
        { return OruSystemHostClient_SetPerformanceFlags(Client(c), flags); },
        [](void* c) { return OruSystemHostClient_ReadyForSurfaceUpdate(Client(c)); },
        [](void* c, uint32_t flags, int32_t x, int32_t y)
        { OruSystemHostClient_MouseEvent(Client(c), flags, x, y); },
        [](void* c, uint32_t flags, int32_t dx, int32_t dy)
        { OruSystemHostClient_ScrollEvent(Client(c), flags, dx, dy); },
        [](void* c, uint32_t flags, uint32_t code)
        { OruSystemHostClient_KeyboardEvent(Client(c), flags, code); },
        [](void* c, uint32_t flags, const uint8_t* bytes)
        { OruSystemHostClient_UnicodeEvent(Client(c), flags, bytes); },
        [](void* c, uint32_t flags, uint32_t state)
        { OruSystemHostClient_ToggleEvent(Client(c), flags, state); },
        [](void* c, uint32_t flags, uint32_t action)
        { OruSystemHostClient_ActionEvent(Client(c), flags, action); },
    };
    return ops;
}

} // namespace quor::app
