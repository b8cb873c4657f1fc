/*
 * The session's surface list and the SURFACE message callbacks (see
 * surface_manager.h).
 */
#include "core/surface_manager.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/proto.h"

const OruCallback OruSurfaceManager_CallbackTemplate[6] = {
    {"OnListReq", nullptr, nullptr},   {"OnListRsp", nullptr, nullptr},
    {"OnSelectReq", nullptr, nullptr}, {"OnSelectRsp", nullptr, nullptr},
    {"Write", nullptr, nullptr},       {nullptr, nullptr, nullptr},
};

namespace
{

enum Slot
{
    kOnListReq,
    kOnListRsp,
    kOnSelectReq,
    kOnSelectRsp,
    kWrite,
};

int Fire(OruSurfaceManager* manager, Slot slot, _ORU_SURFACE_MSG* msg)
{
    const OruCallback* entry = OruCallback_GetSlot(manager->callbacks, slot);
    if (!entry)
        return 1;
    return OruCallback_Function<int(void*, _ORU_SURFACE_MSG*)>(entry)(entry->context, msg);
}

/* The surface_id of the last definition flagged as shown, or -1. */
int SharedSurfaceId(const ORU_SURFACE_DEF* surfaces, size_t count)
{
    int id = -1;
    for (size_t i = 0; i < count; i++)
    {
        if (surfaces[i].flags & ORU_SURFACE_FLAG_SHARED)
            id = surfaces[i].surface_id;
    }
    return id;
}

} // namespace

OruSurfaceManager* OruSurfaceManager_New(uint8_t side)
{
    auto* manager = static_cast<OruSurfaceManager*>(calloc(1, sizeof(OruSurfaceManager)));
    if (!manager)
        return nullptr;
    manager->side = side;
    manager->selectEnabled = TRUE;
    OruCallback_Init(manager->callbacks, OruSurfaceManager_CallbackTemplate);
    return manager;
}

void OruSurfaceManager_Free(OruSurfaceManager* manager) { free(manager); }

BOOL OruSurfaceManager_RegisterCallback(OruSurfaceManager* manager, const char* name,
                                        OruCallbackProc function, void* context)
{
    return OruCallback_Register(manager ? manager->callbacks : nullptr, name, function, context);
}

void OruSurfaceManager_SetShared(OruSurfaceManager* manager, void* shared)
{
    if (manager)
        manager->shared = shared;
}

int OruSurfaceManager_SetSurfaceList(OruSurfaceManager* manager, const ORU_SURFACE_DEF* surfaces,
                                     size_t count)
{
    if (!manager || (count > 0 && !surfaces))
        return -1;
    if (count > ORU_SURFACE_MAX_COUNT)
        count = ORU_SURFACE_MAX_COUNT;
    if (count > 0)
        memcpy(manager->surfaces, surfaces, count * sizeof(ORU_SURFACE_DEF));
    manager->surfaceCount = static_cast<uint16_t>(count);
    const int id = SharedSurfaceId(manager->surfaces, count);
    if (id >= 0)
        manager->surfaceId = static_cast<uint16_t>(id);
    return 1;
}

int OruSurfaceManager_RecvMsg(OruSurfaceManager* manager, OruStream* stream)
{
    if (!manager || !stream)
        return 1;
    auto msg = std::make_unique<_ORU_SURFACE_MSG>();
    msg->head.subtype = 0;
    if (OruProto_ReadSurfaceMsg(stream, msg.get()) < 1)
        return 1;
    switch (msg->head.subtype)
    {
    case ORU_SURFACE_LIST_REQ:
        manager->sequenceId = msg->head.sequenceId;
        OruSurfaceManager_SetSurfaceList(manager, msg->list.surfaces, msg->list.surfaceCount);
        return Fire(manager, kOnListReq, msg.get());
    case ORU_SURFACE_LIST_RSP:
        return Fire(manager, kOnListRsp, msg.get());
    case ORU_SURFACE_SELECT_REQ:
        return Fire(manager, kOnSelectReq, msg.get());
    case ORU_SURFACE_SELECT_RSP:
        return Fire(manager, kOnSelectRsp, msg.get());
    default:
        return 1;
    }
}

int OruSurfaceManager_SelectSurface(OruSurfaceManager* manager, uint16_t surfaceId)
{
    if (!manager)
        return -1;
    if (manager->side == ORU_SURFACE_MANAGER_SIDE_SHARER)
        return 1;
    _ORU_SURFACE_MSG msg{};
    msg.select.subtype = ORU_SURFACE_SELECT_REQ;
    msg.select.flags = 0;
    msg.select.sequenceId = manager->sequenceId;
    msg.select.reserved = 0;
    msg.select.surface_id = surfaceId;
    const OruProtoWriteFn writer = [](OruStream* s, void* record)
    { return OruProto_WriteSurfaceMsg(s, static_cast<_ORU_SURFACE_MSG*>(record)); };
    return OruProto_SendMsg(OruCallback_GetSlot(manager->callbacks, kWrite), ORU_SURFACE_MSG, 0,
                            writer, &msg, 64);
}

uint16_t OruSurfaceManager_GetSurfaceCount(const OruSurfaceManager* manager)
{
    return manager ? manager->surfaceCount : 0;
}

uint16_t OruSurfaceManager_GetSurfaceId(const OruSurfaceManager* manager)
{
    return manager ? manager->surfaceId : 0;
}

const ORU_SURFACE_DEF* OruSurfaceManager_GetSurface(const OruSurfaceManager* manager, size_t index)
{
    if (!manager || index >= manager->surfaceCount)
        return nullptr;
    return &manager->surfaces[index];
}

size_t OruSurfaceManager_GetSurfaces(const OruSurfaceManager* manager, ORU_SURFACE_DEF* out,
                                     size_t maximum)
{
    if (!manager || !out)
        return 0;
    const size_t count = maximum < manager->surfaceCount ? maximum : manager->surfaceCount;
    if (count > 0)
        memcpy(out, manager->surfaces, count * sizeof(ORU_SURFACE_DEF));
    return count;
}

void OruSurfaceManager_SetSelectEnabled(OruSurfaceManager* manager, BOOL enabled)
{
    if (manager)
        manager->selectEnabled = enabled ? TRUE : FALSE;
}

BOOL OruSurfaceManager_IsSelectEnabled(const OruSurfaceManager* manager)
{
    return manager && manager->selectEnabled ? TRUE : FALSE;
}

void OruSurfaceManager_SetMultiEnabled(OruSurfaceManager* manager, BOOL enabled)
{
    if (manager)
        manager->multiEnabled = enabled ? TRUE : FALSE;
}

BOOL OruSurfaceManager_IsMultiEnabled(const OruSurfaceManager* manager)
{
    return manager && manager->multiEnabled ? TRUE : FALSE;
}

int OruSurfaceManager_GetDefaultSurfaceId(const ORU_SURFACE_DEF* surfaces, size_t count)
{
    if (!surfaces)
        return -1;
    for (size_t i = 0; i < count; i++)
    {
        if (surfaces[i].flags & ORU_SURFACE_FLAG_DEFAULT)
            return surfaces[i].surface_id;
    }
    return -1;
}

int OruSurfaceManager_GetSurfaceName(const OruSurfaceManager*, const ORU_SURFACE_DEF* definition,
                                     int index, char* buffer)
{
    if (!definition || !buffer)
        return -1;
    const int left = definition->rect.left;
    const int top = definition->rect.top;
    const int width = definition->rect.right - left;
    const int height = definition->rect.bottom - top;
    snprintf(buffer, ORU_SURFACE_NAME_SIZE, "[%d] %dx%d %s%d%s%d", index, width, height,
             left < 0 ? "" : "+", left, top < 0 ? "" : "+", top);
    return 1;
}
