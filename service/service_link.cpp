/*
 * The service link's table of the layer's C entry points.
 */
#include "service/service_link.h"

#include "service/channel_host_control/client.h"
#include "service/service_broadcast/client.h"
#include "service/service_control/client.h"

namespace
{

const OruServiceClientOps kOps = {
    OruServiceControlClient_New,
    OruServiceControlClient_Connect,
    OruServiceControlClient_Free,
    OruServiceControlClient_IsConnected,
    OruServiceControlClient_SetOnPipeConnectedCallback,
    OruServiceControlClient_SetOnPipeDisconnectedCallback,
    OruServiceControlClient_GetChannelState,
    OruServiceControlClient_GetAccessControlState,
    OruServiceControlClient_SetAuthInfo,
    OruServiceControlClient_SetInvitationPassword,
    OruServiceControlClient_IsSharerActive,
    OruServiceControlClient_IsSharerPaused,
    OruServiceControlClient_ReloadSettings,
    OruServiceControlClient_DisconnectClient,
    OruServiceControlClient_SuspendClient,
    OruServiceControlClient_ResumeClient,
    OruServiceControlClient_SendAccessControlNotification,
    OruServiceControlClient_RegisterMachine,
    OruServiceControlClient_UnregisterMachine,
    OruServiceControlClient_IsMachineRegistered,
    OruServiceControlError_GetErrorCode,
    OruServiceControlError_Free,
    OruServiceBroadcastClient_New,
    OruChannelHostControlClient_New,
    OruChannelHostControlClient_Connect,
    OruChannelHostControlClient_Free,
    OruChannelHostControlClient_ShowFileTransfers,
    OruChannelHostControlClient_SendFile,
    OruChannelHostControlClient_ShowChatWindow,
};

} // namespace

const OruServiceClientOps* ServiceLink_GetOps(void) { return &kOps; }
