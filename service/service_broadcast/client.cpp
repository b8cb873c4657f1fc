/*
 * The service broadcast subscriber: its handler on the channel's worker
 * thread and its C constructor.
 */
#include "service/service_broadcast/client.h"

#include <unistd.h>

#include "service/ipc.h"
#include "service/logging.h"
#include "service/records.h"
#include "service/service_control/client.h"

namespace quor::service_broadcast::client
{

using nng_channel::NngChannel;
using nng_channel::NngMessage;
using nng_channel::NngSocket;
using ChannelError = nng_channel::Error;

namespace
{

void OnDirected(OruService* service, DirectedMessageType kind, const NngMessage& message)
{
    switch (kind)
    {
    case DirectedMessageType::UpdateChannelState:
        if (const auto record = message.view<UpdateChannelStateMessage>())
        {
            const std::string name = records::to_text(record->channel_name);
            (void)OruService_UpdateChannelState(service, record->state, name.c_str());
        }
        break;
    case DirectedMessageType::UpdateAccessControlState:
        if (const auto record = message.view<UpdateAccessControlStateMessage>())
            (void)OruService_UpdateAccessControlState(service, record->feature_id,
                                                      record->feature_state);
        break;
    case DirectedMessageType::UpdateSharerState:
        if (const auto record = message.view<UpdateSharerStateMessage>())
            (void)OruService_UpdateSharerState(service, record->active, record->paused);
        break;
    }
}

void OnNotification(OruNngMessage* handle, void* user_data)
{
    auto* service = static_cast<OruService*>(user_data);
    NngMessage message = NngMessage::from_handle(handle);
    const Result<MessageType, ChannelError> type = MessageType::from_message(message);
    if (!type)
    {
        nng_channel::log_error(type.error());
        return;
    }
    if (!type.value().directed)
    {
        service_control::client::update_kiln_state(service, message);
        return;
    }
    /* Directed at another application: not ours to look at. */
    if (type.value().process_id != static_cast<uint64_t>(getpid()))
        return;
    OnDirected(service, type.value().kind, message);
}

} // namespace

Result<std::unique_ptr<ServiceBroadcastClient>, ChannelError>
ServiceBroadcastClient::create(OruService* service)
{
    return create_with_url(get_url(), service);
}

Result<std::unique_ptr<ServiceBroadcastClient>, ChannelError>
ServiceBroadcastClient::create_with_url(std::string_view url, OruService* service)
{
    Result<std::unique_ptr<NngChannel>, ChannelError> channel =
        service_control::client::open_background_channel(url, NngSocket::subscribe);
    if (!channel)
        return Err{channel.error()};
    if (!channel.value()->register_on_notification_callback(OnNotification, service))
        return Err{ChannelError::channel()};
    return std::unique_ptr<ServiceBroadcastClient>(
        new ServiceBroadcastClient(std::move(channel).value()));
}

Result<void, ChannelError> ServiceBroadcastClient::connect() { return channel_->start(); }

OruChannelHandle* new_handle(std::string_view url, OruService* service)
{
    auto created = ServiceBroadcastClient::create_with_url(url, service);
    if (!created)
        return nullptr;
    return OruChannelHandle_New(created.value()->take_channel().release(), true);
}

} // namespace quor::service_broadcast::client

OruServiceBroadcastClient* OruServiceBroadcastClient_New(OruService* service)
{
    return quor::service_broadcast::client::new_handle(quor::service_broadcast::get_url(), service);
}

int OruServiceBroadcastClient_Connect(OruServiceBroadcastClient* client)
{
    return OruServiceControlClient_Connect(client);
}

void OruServiceBroadcastClient_Free(OruServiceBroadcastClient* client)
{
    OruServiceControlClient_Free(client);
}
