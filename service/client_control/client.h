/*
 * A caller's end of client control: a pair dialer to the application's
 * in-process listener with one method per message. The automation service
 * makes one client per HTTP request, connects it, makes one call and drops
 * it, so that clients never share a channel.
 *
 * Threads: any thread; a request blocks until the application answers (the
 * in-process wait has no limit; a session start lasts until the viewer
 * session has finished connecting). One call at a time per client.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "service/nng_channel.h"
#include "utils/result.h"
#include "utils/uuid.h"

namespace quor::client_control::client
{

/* The decoded GetKilnInfo reply. */
struct KilnInfo
{
    std::string kiln_id;
    std::string kiln_url;
    std::string kiln_state; /* the state's name in lower case, "connected" */

    /* {"kilnId":…,"kilnUrl":…,"kilnState":…}, compact, in this order. */
    std::string to_json() const;
    /* KilnInfo { kiln_id: "…", kiln_url: "…", kiln_state: "…" } */
    std::string debug_string() const;
    bool operator==(const KilnInfo&) const = default;
};

/* The client's channel: a pair dialer to url, not started. Channel (or
 * Value) on failure. */
Result<nng_channel::NngChannel, nng_channel::Error> dial(std::string_view url);

/* Sends notification type (5, 6 or 7) on channel; success once the channel
 * took it. */
Result<void, nng_channel::Error> notify(nng_channel::NngChannel& channel, uint32_t type);

class ClientControlClient
{
public:
    /* A client of client_control::get_url(); Channel (or Value) on failure. */
    static Result<std::unique_ptr<ClientControlClient>, nng_channel::Error> create();
    /* The same on another URL (tests use unique endpoints). */
    static Result<std::unique_ptr<ClientControlClient>, nng_channel::Error>
    create_with_url(std::string_view url);

    ClientControlClient(const ClientControlClient&) = delete;
    ClientControlClient& operator=(const ClientControlClient&) = delete;
    ~ClientControlClient() = default;

    /* Starts the channel; Channel when nobody listens. */
    Result<void, nng_channel::Error> connect();

    /* The directory client's id, URL and state. InvalidMessage when the
     * reply is not 202 bytes, Value for a state above 8; the status is not
     * examined (an application without a directory client answers the
     * untouched record: empty texts, "initial"). */
    Result<KilnInfo, nng_channel::Error> get_kiln_info();

    /* Asks the application to quit; the status it answered (1: accepted).
     * InvalidMessage when the reply is not 4 bytes. */
    Result<int32_t, nng_channel::Error> client_terminate();

    /* Starts a viewer session: the target is cut to 255 bytes, the user name
     * and password to 63. The new session's id; InvalidMessage when the
     * reply is not 20 bytes or its status is not 1. */
    Result<Uuid, nng_channel::Error>
    session_start(std::string_view target, std::string_view username, std::string_view password);

    /* Stops a viewer session; the status the application answered (1: a
     * session was stopped). InvalidMessage when the reply is not 4 bytes. */
    Result<int32_t, nng_channel::Error> session_stop(const Uuid& session_id);

    /* Notifications 5, 6 and 7: success once the channel took them. */
    Result<void, nng_channel::Error> sharer_suspend();
    Result<void, nng_channel::Error> sharer_resume();
    Result<void, nng_channel::Error> sharer_disconnect();

    nng_channel::NngChannel& channel() { return channel_; }

private:
    explicit ClientControlClient(nng_channel::NngChannel channel) : channel_(std::move(channel)) {}
    nng_channel::NngChannel channel_;
};

} // namespace quor::client_control::client
