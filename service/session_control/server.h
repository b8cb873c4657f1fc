/*
 * The service's end of session control: a pair listener for one peer on the
 * session control endpoint, through which the service ends the session
 * process and starts or stops its system host, and which answers the
 * session process's SendSas through the handler the service supplies.
 *
 * Who may connect: root, the server's own user, and the one user the
 * service names for the session (the socket file is reachable by every
 * local user; the pipe check refuses the others). One session process is
 * attached at a time; a second dialer is refused by the pair socket.
 *
 * Threads: the handler runs on the channel's worker thread; terminate,
 * start_system_host and stop_system_host are called from the owner's (or
 * another) thread, never from the handler. start_system_host blocks for at
 * most the request time-out (10000 ms on ipc).
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "service/nng_channel.h"
#include "utils/result.h"
#include "service/session_control/protocol.h"

namespace quor::session_control::server
{

class SessionControlServerHandler
{
public:
    virtual ~SessionControlServerHandler() = default;
    /* The session process asks for the secure attention sequence. */
    virtual int32_t send_sas(uint32_t value) = 0;
};

class SessionControlServer
{
public:
    /* A server on session_control::get_url() that admits session_user
     * (besides root and our own user). Channel (or Value) on failure; the
     * handler is then dropped. */
    static Result<std::unique_ptr<SessionControlServer>, nng_channel::Error>
    create(std::unique_ptr<SessionControlServerHandler> handler,
           std::optional<uint64_t> session_user);

    /* The same for a session number: the URL does not depend on it. */
    static Result<std::unique_ptr<SessionControlServer>, nng_channel::Error>
    for_session(std::unique_ptr<SessionControlServerHandler> handler, uint32_t session,
                std::optional<uint64_t> session_user);

    /* The same on another URL (tests use unique endpoints). */
    static Result<std::unique_ptr<SessionControlServer>, nng_channel::Error>
    create_with_url(std::string_view url, std::unique_ptr<SessionControlServerHandler> handler,
                    std::optional<uint64_t> session_user);

    SessionControlServer(const SessionControlServer&) = delete;
    SessionControlServer& operator=(const SessionControlServer&) = delete;
    /* Stops the channel, removes its callback and drops the handler. */
    ~SessionControlServer();

    Result<void, nng_channel::Error> listen();

    /* Tells the session process to end; Channel when it cannot be sent. */
    Result<void, nng_channel::Error> terminate();
    /* Asks the session process to start its system host; its i32 status.
     * Timeout or Channel from the channel; InvalidMessage when the reply is
     * not 4 bytes. */
    Result<int32_t, nng_channel::Error> start_system_host();
    /* Tells the session process to stop its system host. */
    Result<void, nng_channel::Error> stop_system_host();

private:
    SessionControlServer(nng_channel::NngChannel channel,
                         std::unique_ptr<SessionControlServerHandler> handler);
    Result<void, nng_channel::Error> notify(MessageType type);
    nng_channel::NngChannel channel_;
    std::unique_ptr<SessionControlServerHandler> handler_;
};

} // namespace quor::session_control::server
