/*
 * The C entry points of client control over the layer's channel handle.
 */
#include "service/client_control/export.h"

#include <new>

#include "service/client_control/client.h"
#include "service/client_control/protocol.h"
#include "service/client_control/server.h"

namespace quor::client_control
{

namespace
{

using nng_channel::NngChannel;
using ChannelError = nng_channel::Error;

OruChannelHandle* Wrap(Result<NngChannel, ChannelError> channel)
{
    if (!channel)
        return nullptr;
    auto* owned = new (std::nothrow) NngChannel(std::move(channel).value());
    if (!owned)
        return nullptr;
    return OruChannelHandle_New(owned, true);
}

/* Listen and Connect: one operation under two names. */
int Start(OruChannelHandle* handle)
{
    if (!handle || !handle->channel)
        return -1;
    return handle->channel->start().is_ok() ? 1 : -1;
}

int Notify(OruChannelHandle* handle, MessageType type)
{
    if (!handle || !handle->channel)
        return -1;
    return client::notify(*handle->channel, static_cast<uint32_t>(type)).is_ok() ? 1 : -1;
}

} // namespace

OruChannelHandle* new_server_handle(std::string_view url, OruClientControlProxy* proxy)
{
    return Wrap(server::create_with_url(url, proxy));
}

OruChannelHandle* new_client_handle(std::string_view url) { return Wrap(client::dial(url)); }

} // namespace quor::client_control

using quor::client_control::MessageType;

OruChannelHandle* OruClientControlServer_New(OruClientControlProxy* proxy)
{
    return quor::client_control::new_server_handle(quor::client_control::get_url(), proxy);
}

int OruClientControlServer_Listen(OruChannelHandle* server)
{
    return quor::client_control::Start(server);
}

void OruClientControlServer_Free(OruChannelHandle* server) { OruChannelHandle_Free(server); }

OruChannelHandle* OruClientControlClient_New(void)
{
    return quor::client_control::new_client_handle(quor::client_control::get_url());
}

int OruClientControlClient_Connect(OruChannelHandle* client)
{
    return quor::client_control::Start(client);
}

void OruClientControlClient_Free(OruChannelHandle* client) { OruChannelHandle_Free(client); }

int OruClientControlClient_SharerSuspend(OruChannelHandle* client)
{
    return quor::client_control::Notify(client, MessageType::SharerSuspend);
}

int OruClientControlClient_SharerResume(OruChannelHandle* client)
{
    return quor::client_control::Notify(client, MessageType::SharerResume);
}

int OruClientControlClient_SharerDisconnect(OruChannelHandle* client)
{
    return quor::client_control::Notify(client, MessageType::SharerDisconnect);
}
