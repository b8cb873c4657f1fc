/*
 * The channel-host control types and endpoint (see protocol.h).
 */
#include "service/channel_host_control/protocol.h"

#include "service/ipc.h"
#include "service/nng_channel.h"

namespace quor::channel_host_control
{

std::optional<MessageType> message_type_from_u32(uint32_t value)
{
    if (value < 1 || value > 4)
        return std::nullopt;
    return static_cast<MessageType>(value);
}

std::string_view to_string(MessageType type)
{
    switch (type)
    {
    case MessageType::Terminate:
        return "Terminate";
    case MessageType::ShowFileTransfers:
        return "ShowFileTransfers";
    case MessageType::SendFile:
        return "SendFile";
    case MessageType::ShowChatWindow:
        return "ShowChatWindow";
    }
    return "Unknown";
}

std::string get_url()
{
    const std::string name = ipc::get_ipc_object_name(ipc::IpcObjectId::ChannelHostControl);
    return nng_channel::format_url(ORU_NNG_TRANSPORT_IPC, name).value_or(std::string());
}

} // namespace quor::channel_host_control
