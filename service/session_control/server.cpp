/*
 * The service's end of session control: the request callback (worker
 * thread) and the three messages the service sends.
 */
#include "service/session_control/server.h"

#include <utility>

#include "service/ipc.h"

namespace quor::session_control::server
{

using nng_channel::NngChannel;
using nng_channel::NngMessage;
using nng_channel::NngSocket;
using ChannelError = nng_channel::Error;

namespace
{

OruNngMessage* OnRequest(OruNngMessage* handle, void* user_data)
{
    auto& handler = *static_cast<SessionControlServerHandler*>(user_data);
    return nng_channel::answer_request(
        handle, message_type_from_u32,
        [&handler](MessageType type, NngMessage& request, NngMessage& reply)
        {
            if (type != MessageType::SendSas)
            {
                nng_channel::log_unexpected(to_string(type));
                return false;
            }
            const std::optional<SendSasRequest> record = request.view<SendSasRequest>();
            return record && reply.append_i32(handler.send_sas(record->value)).is_ok();
        });
}

} // namespace

Result<std::unique_ptr<SessionControlServer>, ChannelError>
SessionControlServer::create(std::unique_ptr<SessionControlServerHandler> handler,
                             std::optional<uint64_t> session_user)
{
    return create_with_url(get_url(), std::move(handler), session_user);
}

Result<std::unique_ptr<SessionControlServer>, ChannelError>
SessionControlServer::for_session(std::unique_ptr<SessionControlServerHandler> handler,
                                  uint32_t session, std::optional<uint64_t> session_user)
{
    return create_with_url(get_url_for_session(session), std::move(handler), session_user);
}

Result<std::unique_ptr<SessionControlServer>, ChannelError>
SessionControlServer::create_with_url(std::string_view url,
                                      std::unique_ptr<SessionControlServerHandler> handler,
                                      std::optional<uint64_t> session_user)
{
    Result<NngSocket, ChannelError> socket = NngSocket::listen(url, false);
    if (!socket)
        return Err{socket.error()};
    /* Only the session's user joins root and our own user. */
    if (session_user)
    {
        Result<void, ChannelError> allowed = socket.value().allow_user(*session_user);
        if (!allowed)
            return Err{allowed.error()};
    }
    Result<NngChannel, ChannelError> channel = NngChannel::create(std::move(socket).value());
    if (!channel)
        return Err{channel.error()};
    std::unique_ptr<SessionControlServer> server(
        new SessionControlServer(std::move(channel).value(), std::move(handler)));
    if (!server->channel_.register_on_request_callback(OnRequest, server->handler_.get()))
        return Err{ChannelError::channel()};
    return server;
}

SessionControlServer::SessionControlServer(NngChannel channel,
                                           std::unique_ptr<SessionControlServerHandler> handler)
    : channel_(std::move(channel)), handler_(std::move(handler))
{
}

SessionControlServer::~SessionControlServer()
{
    (void)channel_.stop();
    (void)channel_.unregister_on_request_callback();
}

Result<void, ChannelError> SessionControlServer::listen() { return channel_.start(); }

Result<void, ChannelError> SessionControlServer::notify(MessageType type)
{
    Result<NngMessage, ChannelError> message =
        NngMessage::from_record(TypeOnlyMessage{static_cast<uint32_t>(type)});
    if (!message)
        return Err{message.error()};
    return channel_.send_notification(std::move(message).value());
}

Result<void, ChannelError> SessionControlServer::terminate()
{
    return notify(MessageType::Terminate);
}

Result<int32_t, ChannelError> SessionControlServer::start_system_host()
{
    return nng_channel::request_i32(
        channel_, TypeOnlyMessage{static_cast<uint32_t>(MessageType::StartSystemHost)});
}

Result<void, ChannelError> SessionControlServer::stop_system_host()
{
    return notify(MessageType::StopSystemHost);
}

} // namespace quor::session_control::server
