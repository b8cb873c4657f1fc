/*
 * The client of channel-host control and its C handle (see client.h).
 */
#include "service/channel_host_control/client.h"

#include <new>
#include <utility>

namespace quor::channel_host_control::client
{

using nng_channel::NngChannel;
using nng_channel::NngMessage;
using nng_channel::NngSocket;
using ChannelError = nng_channel::Error;

Result<std::unique_ptr<ChannelHostControlClient>, ChannelError> ChannelHostControlClient::create()
{
    return create_with_url(get_url());
}

Result<std::unique_ptr<ChannelHostControlClient>, ChannelError>
ChannelHostControlClient::for_session(uint32_t)
{
    return create();
}

Result<std::unique_ptr<ChannelHostControlClient>, ChannelError>
ChannelHostControlClient::create_with_url(std::string_view url)
{
    if (url.empty())
        return Err{ChannelError::value()};
    Result<NngSocket, ChannelError> socket = NngSocket::connect(url);
    if (!socket)
        return Err{socket.error()};
    socket.value().set_linger(true);
    Result<NngChannel, ChannelError> channel = NngChannel::create(std::move(socket).value());
    if (!channel)
        return Err{channel.error()};
    /* Sends wait at most the socket's send time-out (100 ms) instead of not
     * at all: a pipe that has just connected may not take a message at once,
     * and the first notification after connect must not be lost. */
    auto* client = new (std::nothrow) ChannelHostControlClient(std::move(channel).value());
    if (!client)
        return Err{ChannelError::out_of_memory(sizeof(ChannelHostControlClient))};
    return std::unique_ptr<ChannelHostControlClient>(client);
}

Result<void, ChannelError> ChannelHostControlClient::connect() { return channel_.start(); }

Result<void, ChannelError> send_message(NngChannel& channel, MessageType type)
{
    Result<NngMessage, ChannelError> message =
        NngMessage::from_record(TypeOnlyMessage{static_cast<uint32_t>(type)});
    if (!message)
        return Err{message.error()};
    return channel.send_notification(std::move(message).value());
}

Result<void, ChannelError> ChannelHostControlClient::send(MessageType type)
{
    return send_message(channel_, type);
}

Result<void, ChannelError> ChannelHostControlClient::terminate()
{
    return send(MessageType::Terminate);
}

Result<void, ChannelError> ChannelHostControlClient::show_file_transfers()
{
    return send(MessageType::ShowFileTransfers);
}

Result<void, ChannelError> ChannelHostControlClient::send_file()
{
    return send(MessageType::SendFile);
}

Result<void, ChannelError> ChannelHostControlClient::show_chat_window()
{
    return send(MessageType::ShowChatWindow);
}

} // namespace quor::channel_host_control::client

namespace
{

using quor::channel_host_control::MessageType;

int Send(OruChannelHostControlClient* client, MessageType type)
{
    if (!client || !client->channel)
        return -1;
    return quor::channel_host_control::client::send_message(*client->channel, type) ? 1 : -1;
}

} // namespace

OruChannelHostControlClient* OruChannelHostControlClient_New(void)
{
    using quor::channel_host_control::client::ChannelHostControlClient;
    auto created = ChannelHostControlClient::create();
    if (!created)
        return nullptr;
    auto* channel =
        new (std::nothrow) quor::nng_channel::NngChannel(std::move(created.value()->channel()));
    if (!channel)
        return nullptr;
    return OruChannelHandle_New(channel, true);
}

int OruChannelHostControlClient_Connect(OruChannelHandle* handle)
{
    if (!handle || !handle->channel)
        return -1;
    return handle->channel->start() ? 1 : -1;
}

int OruChannelHostControlClient_ShowFileTransfers(OruChannelHostControlClient* client)
{
    return Send(client, MessageType::ShowFileTransfers);
}

int OruChannelHostControlClient_SendFile(OruChannelHostControlClient* client)
{
    return Send(client, MessageType::SendFile);
}

int OruChannelHostControlClient_ShowChatWindow(OruChannelHostControlClient* client)
{
    return Send(client, MessageType::ShowChatWindow);
}

void OruChannelHostControlClient_Free(OruChannelHandle* handle) { OruChannelHandle_Free(handle); }
