/*
 * The client of channel-host control: a pair dialer to the channel host's
 * control endpoint that sends Terminate, ShowFileTransfers, SendFile and
 * ShowChatWindow. A send waits at most the socket's send time-out (100 ms),
 * so a send to a host that went away fails quickly, and the first send
 * after connect is not refused while the new pipe settles. The dialer
 * lingers 100 ms when it closes, so that a last notification leaves.
 *
 * The session engine's link to the service keeps one client through the C
 * handle below (created and connected on first use).
 *
 * Threads: no lock; the caller serialises its calls.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "service/channel_handle.h"
#include "service/channel_host_control/protocol.h"
#include "service/nng_channel.h"
#include "utils/attributes.h"
#include "utils/result.h"

namespace quor::channel_host_control::client
{

class ChannelHostControlClient
{
public:
    /* A client of get_url(); Channel (or Value) when the URL, socket or
     * channel cannot be made. */
    static Result<std::unique_ptr<ChannelHostControlClient>, nng_channel::Error> create();
    /* The same endpoint: the session id does not enter the name. */
    static Result<std::unique_ptr<ChannelHostControlClient>, nng_channel::Error>
    for_session(uint32_t session_id);
    /* Another URL (tests). */
    static Result<std::unique_ptr<ChannelHostControlClient>, nng_channel::Error>
    create_with_url(std::string_view url);

    /* The channel, taken over by a C handle. */
    nng_channel::NngChannel& channel() { return channel_; }

    /* Starts the channel (dials once); Channel when nothing listens. */
    Result<void, nng_channel::Error> connect();

    Result<void, nng_channel::Error> terminate();
    Result<void, nng_channel::Error> show_file_transfers();
    Result<void, nng_channel::Error> send_file();
    Result<void, nng_channel::Error> show_chat_window();

    explicit ChannelHostControlClient(nng_channel::NngChannel channel)
        : channel_(std::move(channel))
    {
    }

private:
    Result<void, nng_channel::Error> send(MessageType type);
    nng_channel::NngChannel channel_;
};

/* The one message send of both the class and the C handle. */
Result<void, nng_channel::Error> send_message(nng_channel::NngChannel& channel, MessageType type);

} // namespace quor::channel_host_control::client

extern "C"
{
    typedef OruChannelHandle OruChannelHostControlClient;

    /* An unconnected client of the endpoint; NULL when it cannot be made. */
    ORU_MUST_CHECK OruChannelHostControlClient* OruChannelHostControlClient_New(void);

    /* Starts the handle's channel: a client dials, a server listens. 1, or -1
     * (also for NULL). One function for both handles. */
    ORU_MUST_CHECK int OruChannelHostControlClient_Connect(OruChannelHandle* handle);

    /* Sends the notification; 1 when sent, -1 otherwise (also for NULL). */
    ORU_MUST_CHECK int
    OruChannelHostControlClient_ShowFileTransfers(OruChannelHostControlClient* client);
    ORU_MUST_CHECK int OruChannelHostControlClient_SendFile(OruChannelHostControlClient* client);
    ORU_MUST_CHECK int
    OruChannelHostControlClient_ShowChatWindow(OruChannelHostControlClient* client);

    /* Stops and frees the channel when owned, then the handle; NULL is
     * ignored. One function for both handles. */
    void OruChannelHostControlClient_Free(OruChannelHandle* handle);
}
