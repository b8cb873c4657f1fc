/*
 * The application's subscriber of service broadcast: a subscriber dialer to
 * "quor_service_broadcast", subscribed to everything, that dials in the
 * background and reconnects by itself when the service restarts. It takes
 * a publisher only when it runs as root or as our own user (the socket's
 * peer check). What it receives goes to the service object
 * (session/service.h): the directory state from everyone, the
 * channel, access-control and sharer state only when addressed to this
 * process; directed messages for other processes are dropped silently.
 *
 * The C handle is the layer's channel handle; Connect and Free are the
 * service control client's functions (service/service_control/client.h),
 * also under the broadcast's names. The channel is opened, and the
 * directory state handed on, by that client's functions too.
 *
 * Threads: the handler runs on the channel's worker thread. Create,
 * connect and free on the owner's thread.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "session/service.h"
#include "service/channel_handle.h"
#include "service/nng_channel.h"
#include "service/service_broadcast/protocol.h"
#include "utils/attributes.h"
#include "utils/result.h"

namespace quor::service_broadcast::client
{

class ServiceBroadcastClient
{
public:
    /* A subscriber of get_url() handing what it receives to service.
     * Channel (or Value) on failure. */
    static Result<std::unique_ptr<ServiceBroadcastClient>, nng_channel::Error>
    create(OruService* service);
    /* The same on another URL (tests). */
    static Result<std::unique_ptr<ServiceBroadcastClient>, nng_channel::Error>
    create_with_url(std::string_view url, OruService* service);

    ServiceBroadcastClient(const ServiceBroadcastClient&) = delete;
    ServiceBroadcastClient& operator=(const ServiceBroadcastClient&) = delete;

    /* Starts the channel. */
    Result<void, nng_channel::Error> connect();

    /* Gives the channel, handler registered, to a C handle; the client is
     * empty afterwards. */
    std::unique_ptr<nng_channel::NngChannel> take_channel() { return std::move(channel_); }

private:
    explicit ServiceBroadcastClient(std::unique_ptr<nng_channel::NngChannel> channel)
        : channel_(std::move(channel))
    {
    }
    std::unique_ptr<nng_channel::NngChannel> channel_;
};

/* A C handle of a subscriber on url (tests); NULL on failure. */
OruChannelHandle* new_handle(std::string_view url, OruService* service);

} // namespace quor::service_broadcast::client

extern "C"
{
    typedef OruChannelHandle OruServiceBroadcastClient;

    /* A subscriber of the service's endpoint, not connected; NULL when it
     * cannot be made. */
    ORU_MUST_CHECK OruServiceBroadcastClient* OruServiceBroadcastClient_New(OruService* service);
    /* OruServiceControlClient_Connect: 1, or -1. */
    ORU_MUST_CHECK int OruServiceBroadcastClient_Connect(OruServiceBroadcastClient* client);
    /* OruServiceControlClient_Free. */
    void OruServiceBroadcastClient_Free(OruServiceBroadcastClient* client);
}
