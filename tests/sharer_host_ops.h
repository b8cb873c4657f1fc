/*
 * The system-host table of a sharing session (core/session/sharer.h) filled
 * with the functions of our system-host client (service/system_host), as
 * the application will install it. Tests install it with
 * OruSharer_SetSystemHostOps(&OruTestSharerHostOps()).
 */
#pragma once

#include "core/session/sharer.h"
#include "service/system_host/client.h"

inline OruSystemHostClient* OruTestClient(void* client)
{
    return static_cast<OruSystemHostClient*>(client);
}

inline const OruSharerSystemHostOps& OruTestSharerHostOps()
{
    static const OruSharerSystemHostOps ops = {
        [](OruSharer* session, int inProcess) -> void*
        { return OruSystemHostClient_New(session, inProcess); },
        [](void* c) { return OruSystemHostClient_Connect(OruTestClient(c)); },
        [](void* c, const char* owner)
        { return OruSystemHostClient_ConnectWithOwner(OruTestClient(c), owner); },
        [](void* c) { OruSystemHostClient_Free(OruTestClient(c)); },
        nullptr, /* the client has no cancel of a request in flight */
        [](void* c, OruNngMessage** out)
        { return OruSystemHostClient_GetGraphicsUpdate(OruTestClient(c), out); },
        [](void* c, ORU_SURFACE_DEF* surfaces, uint32_t capacity)
        { return OruSystemHostClient_EnumSurfaces(OruTestClient(c), surfaces, capacity); },
        [](void* c, uint32_t id)
        { return OruSystemHostClient_IsCodecSupported(OruTestClient(c), id); },
        [](void* c) { return OruSystemHostClient_GetCaptureSurfaceId(OruTestClient(c)); },
        [](void* c, const ORU_CODEC_DEF* def)
        { return OruSystemHostClient_SetCodecDef(OruTestClient(c), def); },
        [](void* c, uint32_t h, uint32_t w)
        { return OruSystemHostClient_SetSurfaceDimensions(OruTestClient(c), h, w); },
        [](void* c, ORU_SYSTEM_INFO* info)
        { return OruSystemHostClient_GetSystemInfo(OruTestClient(c), info); },
        [](void* c, uint32_t id)
        { return OruSystemHostClient_SetCaptureSurfaceId(OruTestClient(c), id); },
        [](void* c, uint32_t id) { return OruSystemHostClient_SetSurfaceId(OruTestClient(c), id); },
        [](void* c, uint32_t mode)
        { return OruSystemHostClient_SetCodecQualityMode(OruTestClient(c), mode); },
        [](void* c, uint32_t id) { return OruSystemHostClient_SetCodecId(OruTestClient(c), id); },
        [](void* c, uint32_t flags)
        { return OruSystemHostClient_SetPerformanceFlags(OruTestClient(c), flags); },
        [](void* c) { return OruSystemHostClient_ReadyForSurfaceUpdate(OruTestClient(c)); },
        [](void* c, uint32_t flags, int32_t x, int32_t y)
        { OruSystemHostClient_MouseEvent(OruTestClient(c), flags, x, y); },
        [](void* c, uint32_t flags, int32_t dx, int32_t dy)
        { OruSystemHostClient_ScrollEvent(OruTestClient(c), flags, dx, dy); },
        [](void* c, uint32_t flags, uint32_t code)
        { OruSystemHostClient_KeyboardEvent(OruTestClient(c), flags, code); },
        [](void* c, uint32_t flags, const uint8_t* bytes)
        { OruSystemHostClient_UnicodeEvent(OruTestClient(c), flags, bytes); },
        [](void* c, uint32_t flags, uint32_t state)
        { OruSystemHostClient_ToggleEvent(OruTestClient(c), flags, state); },
        [](void* c, uint32_t flags, uint32_t action)
        { OruSystemHostClient_ActionEvent(OruTestClient(c), flags, action); },
    };
    return ops;
}
