/*
 * The channel host's end of channel-host control and its C handle (see
 * server.h).
 */
#include "service/channel_host_control/server.h"

#include <new>
#include <utility>

#include "service/channel_host_control/client.h"

namespace quor::channel_host_control::server
{

using nng_channel::NngChannel;
using nng_channel::NngMessage;
using nng_channel::NngSocket;
using ChannelError = nng_channel::Error;

void on_notification(OruNngMessage* handle, void* user_data)
{
    ffi::ChannelHostProxy proxy =
        ffi::ChannelHostProxy::from_handle(static_cast<OruChannelHostProxy*>(user_data));
    NngMessage message = NngMessage::from_handle(handle);
    /* A short body or an unknown type is logged there and ignored. */
    const Result<MessageType, ChannelError> type =
        nng_channel::read_message_type(message, message_type_from_u32);
    if (!type)
        return;
    switch (type.value())
    {
    case MessageType::Terminate:
        proxy.terminate();
        break;
    case MessageType::ShowFileTransfers:
        proxy.show_file_transfers();
        break;
    case MessageType::SendFile:
        proxy.send_file();
        break;
    case MessageType::ShowChatWindow:
        proxy.show_chat_window();
        break;
    }
}

Result<std::unique_ptr<ChannelHostControlServer>, ChannelError>
ChannelHostControlServer::create(ffi::ChannelHostProxy proxy)
{
    return create_with_url(get_url(), proxy);
}

Result<std::unique_ptr<ChannelHostControlServer>, ChannelError>
ChannelHostControlServer::create_with_url(std::string_view url, ffi::ChannelHostProxy proxy)
{
    if (url.empty() || !proxy.handle())
        return Err{ChannelError::value()};
    /* Owner-only with the peer's user id checked: only this user's own
     * processes (and root) may drive the channel host's windows. */
    Result<NngSocket, ChannelError> socket = NngSocket::listen(url, true);
    if (!socket)
        return Err{socket.error()};
    Result<NngChannel, ChannelError> channel = NngChannel::create(std::move(socket).value());
    if (!channel)
        return Err{channel.error()};
    if (!channel.value().register_on_notification_callback(on_notification, proxy.handle()))
        return Err{ChannelError::channel()};
    auto* server = new (std::nothrow) ChannelHostControlServer(std::move(channel).value());
    if (!server)
        return Err{ChannelError::out_of_memory(sizeof(ChannelHostControlServer))};
    return std::unique_ptr<ChannelHostControlServer>(server);
}

Result<void, ChannelError> ChannelHostControlServer::listen() { return channel_.start(); }

} // namespace quor::channel_host_control::server

OruChannelHostControlServer* OruChannelHostControlServer_New(OruChannelHostProxy* proxy)
{
    using quor::channel_host_control::ffi::ChannelHostProxy;
    using quor::channel_host_control::server::ChannelHostControlServer;
    auto created = ChannelHostControlServer::create(ChannelHostProxy::from_handle(proxy));
    if (!created)
        return nullptr;
    auto* channel =
        new (std::nothrow) quor::nng_channel::NngChannel(std::move(created.value()->channel()));
    if (!channel)
        return nullptr;
    return OruChannelHandle_New(channel, true);
}

int OruChannelHostControlServer_Listen(OruChannelHandle* handle)
{
    return OruChannelHostControlClient_Connect(handle);
}

void OruChannelHostControlServer_Free(OruChannelHandle* handle)
{
    OruChannelHostControlClient_Free(handle);
}
