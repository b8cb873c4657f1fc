/*
 * The tray menu's rules and snapshot; see status_menu_model.h.
 */
#include "platform/linux/app/status_menu_model.h"

#include "channel/channel.h"
#include "core/access_control.h"
#include "session/shared.h"
#include "session/sharer.h"
#include "core/sharing.h"
#include "core/surface_manager.h"

namespace quor::app
{

namespace
{

constexpr uint32_t kMaxDisplays = 16;

bool ValidFeature(int feature) { return feature >= 1 && feature <= 6; }

} // namespace

OruStatusItemState OruStatusMenu_Validate(const OruStatusMenuState& state, OruStatusAction action,
                                          int tag)
{
    OruStatusItemState item;
    switch (action)
    {
    case OruStatusAction::ShowMainWindow:
    case OruStatusAction::Preferences:
    case OruStatusAction::Quit:
        item.enabled = true;
        return item;
    default:
        break;
    }
    if (!state.hasSession)
        return item;
    switch (action)
    {
    case OruStatusAction::SetSurface:
        item.checkable = true;
        item.checked = tag == state.captureSurfaceId;
        item.enabled = !item.checked;
        break;
    case OruStatusAction::DisconnectClient:
        item.enabled = true;
        break;
    case OruStatusAction::Chat:
        item.enabled = state.enabled[ORU_ACCESS_CONTROL_CHAT] && state.chatStarted;
        break;
    case OruStatusAction::Suspend:
        item.enabled = !state.paused;
        break;
    case OruStatusAction::Resume:
        item.enabled = state.paused;
        break;
    case OruStatusAction::ShowFileTransfers:
    case OruStatusAction::SendFile:
        item.enabled = state.enabled[ORU_ACCESS_CONTROL_FILE_TRANSFER] && state.fileTransferStarted;
        break;
    case OruStatusAction::AccessControl:
        if (ValidFeature(tag))
        {
            item.checkable = true;
            item.checked = state.enabled[tag];
            item.enabled = state.canEnable[tag];
        }
        break;
    default:
        break;
    }
    return item;
}

OruStatusMenuState OruStatusMenu_ReadState(OruSharer* session)
{
    OruStatusMenuState state;
    if (!session)
        return state;
    state.hasSession = true;
    OruShared* shared = OruSharer_GetShared(session);
    const OruAccessControl* access = OruShared_GetAccessControl(shared);
    for (uint16_t feature = 1; feature <= 6; feature++)
    {
        state.enabled[feature] = OruAccessControl_IsEnabled(access, feature);
        state.canEnable[feature] = OruAccessControl_CanEnable(access, feature);
    }
    state.paused = OruSharing_IsPaused(OruShared_GetSharing(shared));
    state.chatStarted = OruSharer_GetChannelState(session, "OruChat") == ORU_CHANNEL_STATE_STARTED;
    state.fileTransferStarted =
        OruSharer_GetChannelState(session, "OruFileTransfer") == ORU_CHANNEL_STATE_STARTED;
    ORU_SURFACE_DEF surfaces[kMaxDisplays] = {};
    const int count = OruSharer_EnumSurfaces(session, surfaces, kMaxDisplays);
    state.captureSurfaceId = OruSharer_GetCaptureSurfaceId(session);
    for (int i = 0; i < count && i < int(kMaxDisplays); i++)
    {
        char name[ORU_SURFACE_NAME_SIZE] = {};
        if (OruSurfaceManager_GetSurfaceName(nullptr, &surfaces[i], i, name) != 1)
            continue;
        state.displays.push_back({surfaces[i].surface_id, name});
    }
    return state;
}

std::string OruStatusMenu_Tooltip(const std::string& hostLabel, const std::string& host,
                                  const std::string& idLabel, bool kilnConnected,
                                  const std::string& kilnId, const std::string& kilnStatus)
{
    std::string text = hostLabel + ": " + host + "\n";
    text += kilnConnected ? idLabel + ": " + kilnId : kilnStatus;
    return text;
}

} // namespace quor::app
