/*
 * Fuzz target: the channel manager as a peer drives it with CHANNEL
 * messages and channel data, ending with the session's teardown. The first
 * byte picks the side (bit 0: sharer, which also loads its local channel);
 * the test channel is registered on it, so that data the peer routes to it
 * makes its worker answer while the manager negotiates and terminates. The
 * rest is a stream of session frames; the manager is activated once its
 * negotiation is done, as the session would.
 */
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "channel/channel_binding.h"
#include "channel/channel_manager.h"
#include "channel/dummy_channel.h"
#include "core/access_control.h"
#include "core/proto.h"
#include "fuzz/fuzz_support.h"

namespace
{

int Write(void*, const uint8_t*, size_t length) { return static_cast<int>(length); }

void Drive(OruChannelManager* manager, bool sharer, std::vector<uint8_t>& frames)
{
    if (OruChannelManager_RegisterCallback(manager, "Write", OruCallback_Proc(&Write), nullptr) !=
            1 ||
        (sharer ? OruDummyServer_ChannelEntry(OruChannelManager_GetInterface(manager))
                : OruDummyClient_ChannelEntry(OruChannelManager_GetInterface(manager))) != 1 ||
        OruChannelManager_Load(manager) != 1)
        return;
    if (!sharer && OruChannelManager_Begin(manager) < 0)
        return;
    bool active = false;
    size_t at = 0;
    for (int count = 0; count < 64 && at < frames.size(); count++)
    {
        ORU_MSG_FRAME frame{};
        if (OruProto_ReadFrame(frames.data() + at, frames.size() - at, &frame) != 1)
            break;
        (void)OruChannelManager_RecvMsg(manager, &frame);
        at += frame.frame_length;
        if (!active && OruChannelManager_GetState(manager) == ORU_CHANNEL_MANAGER_STATE_OPENED)
            active = OruChannelManager_Activate(manager) == 1;
    }
    (void)OruChannelManager_StartStoppedChannels(manager);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    static const bool quiet = []
    {
        quor::channel::set_print_sink([](const std::string&) {});
        return true;
    }();
    (void)quiet;
    if (size < 1)
        return 0;
    const bool sharer = (data[0] & 1) != 0;
    OruAccessControl* access = OruAccessControl_New(sharer ? ORU_ACCESS_CONTROL_SIDE_SHARER
                                                           : ORU_ACCESS_CONTROL_SIDE_VIEWER);
    OruChannelManager* manager =
        access ? OruChannelManager_New(sharer ? TRUE : FALSE, FALSE, access) : nullptr;
    if (manager)
    {
        std::vector<uint8_t> frames(data + 1, data + size);
        Drive(manager, sharer, frames);
        /* The session ends: the manager goes while the channel's worker may
         * still be answering. */
        (void)OruChannelManager_Terminate(manager);
    }
    OruChannelManager_Free(manager);
    OruAccessControl_Free(access);
    return 0;
}
