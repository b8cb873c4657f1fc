/*
 * The service broadcast publisher.
 */
#include "service/service_broadcast/server.h"

#include "service/ipc.h"

namespace quor::service_broadcast::server
{

using nng_channel::NngChannel;
using nng_channel::NngMessage;
using nng_channel::NngSocket;
using ChannelError = nng_channel::Error;

Result<std::unique_ptr<ServiceBroadcastServer>, ChannelError> ServiceBroadcastServer::create()
{
    return create_with_url(get_url());
}

Result<std::unique_ptr<ServiceBroadcastServer>, ChannelError>
ServiceBroadcastServer::create_with_url(std::string_view url)
{
    if (url.empty())
        return Err{ChannelError::value()};
    Result<NngSocket, ChannelError> socket = NngSocket::publish(url);
    if (!socket)
        return Err{socket.error()};
    /* Every user's application subscribes; nothing secret is published. */
    Result<void, ChannelError> opened = socket.value().allow_access_all_users();
    if (!opened)
        return Err{opened.error()};
    Result<NngChannel, ChannelError> channel = NngChannel::create(std::move(socket).value());
    if (!channel)
        return Err{channel.error()};
    return std::unique_ptr<ServiceBroadcastServer>(
        new ServiceBroadcastServer(std::move(channel).value()));
}

Result<void, ChannelError> ServiceBroadcastServer::listen() { return channel_.start(); }

template <typename Record>
Result<void, ChannelError> ServiceBroadcastServer::publish(const Record& record)
{
    Result<NngMessage, ChannelError> message = NngMessage::from_record(record);
    if (!message)
        return Err{message.error()};
    return channel_.send_notification(std::move(message).value());
}

Result<void, ChannelError>
ServiceBroadcastServer::update_kiln_state(uint32_t state, std::string_view local_id,
                                          std::string_view url, std::string_view connection_info)
{
    return publish(service_control::make_update_kiln_state(state, local_id, url, connection_info));
}

Result<void, ChannelError>
ServiceBroadcastServer::update_channel_state(uint64_t process_id, uint32_t state,
                                             std::string_view channel_name)
{
    return publish(make_update_channel_state(process_id, state, channel_name));
}

Result<void, ChannelError>
ServiceBroadcastServer::update_access_control_state(uint64_t process_id, uint16_t feature_state,
                                                    uint16_t feature_id)
{
    return publish(make_update_access_control_state(process_id, feature_state, feature_id));
}

Result<void, ChannelError> ServiceBroadcastServer::update_sharer_state(uint64_t process_id,
                                                                       bool active, bool paused)
{
    return publish(make_update_sharer_state(process_id, active, paused));
}

} // namespace quor::service_broadcast::server
