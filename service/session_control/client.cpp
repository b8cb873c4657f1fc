/*
 * The session process's end of session control: the notification and
 * request callbacks (worker thread) and SendSas.
 */
#include "service/session_control/client.h"

#include <utility>

#include "service/ipc.h"

namespace quor::session_control::client
{

using nng_channel::NngChannel;
using nng_channel::NngMessage;
using nng_channel::NngSocket;
using ChannelError = nng_channel::Error;

namespace
{

void OnNotification(OruNngMessage* handle, void* user_data)
{
    auto& handler = *static_cast<SessionControlClientHandler*>(user_data);
    NngMessage message = NngMessage::from_handle(handle);
    const Result<MessageType, ChannelError> type =
        nng_channel::read_message_type(message, message_type_from_u32);
    if (!type)
        return;
    switch (type.value())
    {
    case MessageType::Terminate:
        handler.terminate();
        break;
    case MessageType::StopSystemHost:
        handler.stop_system_host();
        break;
    default:
        nng_channel::log_unexpected(to_string(type.value()));
        break;
    }
}

OruNngMessage* OnRequest(OruNngMessage* handle, void* user_data)
{
    auto& handler = *static_cast<SessionControlClientHandler*>(user_data);
    return nng_channel::answer_request(
        handle, message_type_from_u32,
        [&handler](MessageType type, NngMessage&, NngMessage& reply)
        {
            if (type != MessageType::StartSystemHost)
            {
                nng_channel::log_unexpected(to_string(type));
                return false;
            }
            return reply.append_i32(handler.start_system_host()).is_ok();
        });
}

} // namespace

Result<std::unique_ptr<SessionControlClient>, ChannelError>
SessionControlClient::create(std::unique_ptr<SessionControlClientHandler> handler)
{
    return create_with_url(get_url(), std::move(handler));
}

Result<std::unique_ptr<SessionControlClient>, ChannelError>
SessionControlClient::create_with_url(std::string_view url,
                                      std::unique_ptr<SessionControlClientHandler> handler)
{
    Result<NngSocket, ChannelError> socket = NngSocket::connect(url);
    if (!socket)
        return Err{socket.error()};
    socket.value().set_linger(true);
    Result<NngChannel, ChannelError> channel = NngChannel::create(std::move(socket).value());
    if (!channel)
        return Err{channel.error()};
    std::unique_ptr<SessionControlClient> client(
        new SessionControlClient(std::move(channel).value(), std::move(handler)));
    SessionControlClientHandler* shared = client->handler_.get();
    if (!client->channel_.register_on_notification_callback(OnNotification, shared) ||
        !client->channel_.register_on_request_callback(OnRequest, shared))
        return Err{ChannelError::channel()};
    return client;
}

SessionControlClient::SessionControlClient(NngChannel channel,
                                           std::unique_ptr<SessionControlClientHandler> handler)
    : channel_(std::move(channel)), handler_(std::move(handler))
{
}

SessionControlClient::~SessionControlClient()
{
    (void)channel_.stop();
    (void)channel_.unregister_on_notification_callback();
    (void)channel_.unregister_on_request_callback();
}

Result<void, ChannelError> SessionControlClient::connect() { return channel_.start(); }

Result<int32_t, ChannelError> SessionControlClient::send_sas(uint32_t value)
{
    Result<NngMessage, ChannelError> message =
        NngMessage::from_record(SendSasRequest{static_cast<uint32_t>(MessageType::SendSas), value});
    if (!message)
        return Err{message.error()};
    return nng_channel::request_i32(channel_, std::move(message).value());
}

} // namespace quor::session_control::client
