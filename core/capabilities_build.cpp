/*
 * What each side puts into its capability sets, and in which order they
 * are sent (see capabilities.h). The viewing session calls
 * OruCapabilities_BuildViewerSets and the sharing session
 * OruCapabilities_BuildSharerSets on their receive threads, right before
 * writing their CAPABILITIES message.
 */
#include "core/capabilities.h"

#include <cstring>

#include "core/settings_accessors.h"
#include "utils/env.h"

namespace
{

bool CodecSupported(const OruCodecOps* codec, uint16_t id)
{
    return codec && codec->IsSupported && codec->IsSupported(codec->codec, id) > 0;
}

uint32_t JpegCodecFlags()
{
    return OruEnv_GetBoolValue(ORU_CODEC_JPEG_STANDARD_ENV, FALSE) ? 0u
                                                                   : ORU_CODEC_JPEG_FLAG_YCOCGR;
}

void AddCodec(ORU_CAPSET_UPDATE* update, uint16_t id, uint32_t flags)
{
    ORU_CODEC_DEF& def = update->codecs[update->codecCount++];
    def.reserved = ORU_CODEC_DEF_SIZE;
    def.codecId = id;
    def.flags = flags;
}

/* Empties the local list and records before a side fills them. */
void ResetLocal(OruCapabilities* capabilities)
{
    memset(&capabilities->localList, 0, sizeof(capabilities->localList));
    memset(static_cast<void*>(&capabilities->local), 0, sizeof(capabilities->local));
}

void AddMouse(OruCapabilities* capabilities)
{
    ORU_CAPSET_MOUSE& mouse = capabilities->local.mouse;
    mouse.head.flags = 1;
    mouse.value1 = 1;
    OruCapsetList_Add(&capabilities->localList, &mouse.head, ORU_CAPSET_MOUSE_NAME);
}

/* The sharer's surface set: the back end's surfaces with the shown one
 * flagged, and the back end told that surface's size. */
int BuildSurface(OruCapabilities* capabilities, const OruCapabilitiesSharerSource* source)
{
    ORU_CAPSET_SURFACE& set = capabilities->local.surface;
    OruSurfaceManager* manager = source->surfaceManager;
    set.head.flags = ORU_CAPSET_FLAG_PRESENT;
    if (OruSurfaceManager_IsSelectEnabled(manager))
        set.head.flags |= ORU_CAPSET_SURFACE_FLAG_SELECT;
    if (OruSurfaceManager_IsMultiEnabled(manager))
        set.head.flags |= ORU_CAPSET_SURFACE_FLAG_MULTI;

    ORU_SURFACE_LIST_REQ_MSG& list = set.surface.list;
    list.subtype = ORU_SURFACE_LIST_REQ;
    int count = 0;
    if (source->EnumSurfaces)
        count = source->EnumSurfaces(source->context, list.surfaces, ORU_SURFACE_MAX_COUNT);
    if (count < 0)
        count = 0;
    if (count > ORU_SURFACE_MAX_COUNT)
        count = ORU_SURFACE_MAX_COUNT;
    list.surfaceCount = static_cast<uint8_t>(count);

    int selected = source->GetCaptureSurfaceId ? source->GetCaptureSurfaceId(source->context)
                                               : OruSurfaceManager_GetSurfaceId(manager);
    const int defaultId = OruSurfaceManager_GetDefaultSurfaceId(list.surfaces, list.surfaceCount);
    if (defaultId >= 0)
        selected = defaultId;
    if (selected >= count)
        selected = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    // The back end numbers its surfaces by their position in the list.
    for (int i = 0; i < count; i++)
        list.surfaces[i].flags &= ~ORU_SURFACE_FLAG_SHARED;
    if (count > 0)
    {
        ORU_SURFACE_DEF& shown = list.surfaces[selected];
        shown.flags |= ORU_SURFACE_FLAG_SHARED;
        width = static_cast<uint16_t>(shown.rect.right - shown.rect.left);
        height = static_cast<uint16_t>(shown.rect.bottom - shown.rect.top);
    }
    list.desktopWidth = static_cast<uint16_t>(width);
    list.desktopHeight = static_cast<uint16_t>(height);
    if (source->SetSurfaceDimensions &&
        source->SetSurfaceDimensions(source->context, height, width) < 1)
        return -1;
    OruCapsetList_Add(&capabilities->localList, &set.head, ORU_CAPSET_SURFACE_NAME);
    return 1;
}

void BuildSharerUpdate(OruCapabilities* capabilities, const OruCapabilitiesSharerSource* source)
{
    ORU_CAPSET_UPDATE& update = capabilities->local.update;
    if (source->IsCodecSupported && source->IsCodecSupported(source->context, ORU_CODEC_JPEG))
        AddCodec(&update, ORU_CODEC_JPEG, JpegCodecFlags());
    if (CodecSupported(source->codec, ORU_CODEC_GFWX))
        AddCodec(&update, ORU_CODEC_GFWX, 0);
    OruCapsetList_Add(&capabilities->localList, &update.head, ORU_CAPSET_UPDATE_NAME);
}

void BuildAccess(OruCapabilities* capabilities, const OruSettings* settings)
{
    ORU_CAPSET_ACCESS& access = capabilities->local.access;
    const int32_t values[] = {
        OruSettings_GetAccessControlViewing(settings),
        OruSettings_GetAccessControlInteract(settings),
        OruSettings_GetAccessControlClipboard(settings),
        OruSettings_GetAccessControlFileTransfer(settings),
        OruSettings_GetAccessControlExec(settings),
        OruSettings_GetAccessControlChat(settings),
    };
    for (uint16_t i = 0; i < 6; i++)
    {
        access.list.defs[i].featureId = static_cast<uint16_t>(ORU_ACCESS_CONTROL_VIEWING + i);
        access.list.defs[i].flags = static_cast<uint16_t>(values[i]);
    }
    access.list.count = 6;
    OruCapsetList_Add(&capabilities->localList, &access.head, ORU_CAPSET_ACCESS_NAME);
}

} // namespace

int OruCapabilities_BuildViewerSets(OruCapabilities* capabilities, const OruSettings* settings,
                                    const OruCodecOps* codec)
{
    if (!capabilities || !settings)
        return -1;
    ResetLocal(capabilities);
    ORU_CAPSETS& local = capabilities->local;
    OruCapsetList_Add(&capabilities->localList, &local.transport.head, ORU_CAPSET_TRANSPORT_NAME);

    ORU_CAPSET_UPDATE& update = local.update;
    update.qualityMode = static_cast<uint8_t>(OruSettings_GetQualityMode(settings));
    update.codecId = ORU_CODEC_GFWX;
    const int32_t preferred = OruSettings_GetPreferredCodecId(settings);
    ORU_CAPSET* remote = OruCapabilities_GetRemoteCapset(capabilities, ORU_CAPSET_UPDATE_NAME);
    if (remote && preferred >= 0 && preferred <= 0xFFFF)
    {
        ORU_CAPSET_UPDATE& sharer = capabilities->remote.update;
        if (OruProto_FindCodecDef(sharer.codecs, sharer.codecCount,
                                  static_cast<uint16_t>(preferred)))
            update.codecId = static_cast<uint16_t>(preferred);
    }
    if (OruSettings_GetDisableWallpaper(settings))
        update.performanceFlags |= ORU_PERF_DISABLE_WALLPAPER;
    if (OruSettings_GetDisableFullWindowDrag(settings))
        update.performanceFlags |= ORU_PERF_DISABLE_FULL_WINDOW_DRAG;
    if (OruSettings_GetDisableMenuAnimations(settings))
        update.performanceFlags |= ORU_PERF_DISABLE_MENU_ANIMATIONS;
    if (CodecSupported(codec, ORU_CODEC_JPEG))
        AddCodec(&update, ORU_CODEC_JPEG, JpegCodecFlags());
    if (CodecSupported(codec, ORU_CODEC_GFWX))
        AddCodec(&update, ORU_CODEC_GFWX, 0);
    if (codec)
    {
        for (uint8_t i = 0; i < update.codecCount && codec->SetCodecDef; i++)
            codec->SetCodecDef(codec->codec, &update.codecs[i]);
        if (codec->SetCodecId)
            codec->SetCodecId(codec->codec, update.codecId);
        if (codec->SetQualityMode)
            codec->SetQualityMode(codec->codec, update.qualityMode);
    }
    OruCapsetList_Add(&capabilities->localList, &update.head, ORU_CAPSET_UPDATE_NAME);
    AddMouse(capabilities);
    return 1;
}

int OruCapabilities_BuildSharerSets(OruCapabilities* capabilities,
                                    const OruCapabilitiesSharerSource* source)
{
    if (!capabilities || !source || !source->settings)
        return -1;
    ResetLocal(capabilities);
    ORU_CAPSETS& local = capabilities->local;
    OruCapsetList_Add(&capabilities->localList, &local.transport.head, ORU_CAPSET_TRANSPORT_NAME);
    if (BuildSurface(capabilities, source) < 1)
    {
        ResetLocal(capabilities);
        return -1;
    }
    BuildSharerUpdate(capabilities, source);

    ORU_CAPSET_INPUT& input = local.input;
    for (uint16_t action : OruCapabilities_SharerActions)
        OruInputActionList_Add(&input.list, action, 0);
    OruCapsetList_Add(&capabilities->localList, &input.head, ORU_CAPSET_INPUT_NAME);

    AddMouse(capabilities);
    BuildAccess(capabilities, source->settings);

    ORU_CAPSET_SYSTEM& system = local.system;
    if (source->GetSystemInfo)
    {
        system.info.hdr.typ = ORU_SYSTEM_INFO_GENERAL;
        system.info.hdr.flags = 0;
        if (source->GetSystemInfo(source->context, &system.info) > 0)
            system.head.flags |= ORU_CAPSET_FLAG_PRESENT;
    }
    OruCapsetList_Add(&capabilities->localList, &system.head, ORU_CAPSET_SYSTEM_NAME);
    return 1;
}
