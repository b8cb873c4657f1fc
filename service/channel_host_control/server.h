/*
 * The channel host's end of channel-host control: a polyamorous pair
 * listener on the control endpoint that turns each notification into one
 * call of an OruChannelHostProxy table (channel/channel_host.h): Terminate,
 * ShowFileTransfers, SendFile, ShowChatWindow. Malformed bodies (under 4
 * bytes) and unknown types are logged and ignored.
 *
 * Who may connect: owner-only socket file, peer user id checked (our own
 * user and root), any number of such clients at once.
 *
 * Threads: the proxy's functions run on the channel's worker thread; create,
 * listen and free on the owner's thread. The proxy table must outlive the
 * server.
 */
#pragma once

#include <memory>
#include <string_view>

#include "channel/channel_host.h"
#include "service/channel_handle.h"
#include "service/channel_host_control/protocol.h"
#include "service/nng_channel.h"
#include "utils/attributes.h"
#include "utils/result.h"

namespace quor::channel_host_control
{
namespace ffi
{

/* A borrowed C proxy table and its four operations. */
class ChannelHostProxy
{
public:
    static ChannelHostProxy from_handle(OruChannelHostProxy* handle)
    {
        return ChannelHostProxy(handle);
    }
    void terminate() { OruChannelHostProxy_Terminate(handle_); }
    void show_file_transfers() { OruChannelHostProxy_ShowFileTransfers(handle_); }
    void send_file() { OruChannelHostProxy_SendFile(handle_); }
    void show_chat_window() { OruChannelHostProxy_ShowChatWindow(handle_); }
    OruChannelHostProxy* handle() const { return handle_; }

private:
    explicit ChannelHostProxy(OruChannelHostProxy* handle) : handle_(handle) {}
    OruChannelHostProxy* handle_;
};

} // namespace ffi

namespace server
{

class ChannelHostControlServer
{
public:
    /* A server on get_url() over the proxy; Channel (or Value) when the URL,
     * socket or channel cannot be made. */
    static Result<std::unique_ptr<ChannelHostControlServer>, nng_channel::Error>
    create(ffi::ChannelHostProxy proxy);
    /* Another URL (tests). */
    static Result<std::unique_ptr<ChannelHostControlServer>, nng_channel::Error>
    create_with_url(std::string_view url, ffi::ChannelHostProxy proxy);

    /* Starts the channel. */
    Result<void, nng_channel::Error> listen();

    /* The channel, taken over by a C handle. */
    nng_channel::NngChannel& channel() { return channel_; }

    explicit ChannelHostControlServer(nng_channel::NngChannel channel)
        : channel_(std::move(channel))
    {
    }

private:
    nng_channel::NngChannel channel_;
};

/* The notification handler (user data: the OruChannelHostProxy table). */
void on_notification(OruNngMessage* message, void* user_data);

} // namespace server
} // namespace quor::channel_host_control

extern "C"
{
    typedef OruChannelHandle OruChannelHostControlServer;

    /* A server over a listening socket on the endpoint, not yet listening;
     * NULL for a NULL proxy or when it cannot be made. */
    ORU_MUST_CHECK OruChannelHostControlServer*
    OruChannelHostControlServer_New(OruChannelHostProxy* proxy);

    /* Starts the channel; 1 or -1 (the client's Connect under this name). */
    ORU_MUST_CHECK int OruChannelHostControlServer_Listen(OruChannelHandle* handle);

    /* As OruChannelHostControlClient_Free. */
    void OruChannelHostControlServer_Free(OruChannelHandle* handle);
}
