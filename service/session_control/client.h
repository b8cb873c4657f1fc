/*
 * The session process's end of session control: a blocking pair dialer to
 * the service's session control endpoint. It hands Terminate,
 * StartSystemHost and StopSystemHost to the handler the session process
 * supplies, and asks the service to send the secure attention sequence.
 *
 * connect makes one attempt that must succeed: without a listening service
 * it fails at once, and there is no retry here. The dialer lingers 100 ms
 * when it closes, so that a last message leaves.
 *
 * Threads: the handler runs on the channel's worker thread; send_sas is
 * called from another thread and blocks for at most the request time-out.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "service/nng_channel.h"
#include "utils/result.h"
#include "service/session_control/protocol.h"

namespace quor::session_control::client
{

class SessionControlClientHandler
{
public:
    virtual ~SessionControlClientHandler() = default;
    virtual void terminate() = 0;
    /* Its i32 goes back to the service. */
    virtual int32_t start_system_host() = 0;
    virtual void stop_system_host() = 0;
};

class SessionControlClient
{
public:
    /* A client of session_control::get_url(). Channel (or Value) on failure;
     * the handler is then dropped. */
    static Result<std::unique_ptr<SessionControlClient>, nng_channel::Error>
    create(std::unique_ptr<SessionControlClientHandler> handler);

    /* The same on another URL (tests use unique endpoints). */
    static Result<std::unique_ptr<SessionControlClient>, nng_channel::Error>
    create_with_url(std::string_view url, std::unique_ptr<SessionControlClientHandler> handler);

    SessionControlClient(const SessionControlClient&) = delete;
    SessionControlClient& operator=(const SessionControlClient&) = delete;
    /* Stops the channel, removes its callbacks and drops the handler. */
    ~SessionControlClient();

    /* Starts the channel; returns once the pipe is up. Channel when the
     * service does not listen. */
    Result<void, nng_channel::Error> connect();

    /* Asks the service to send the secure attention sequence; its i32.
     * Timeout or Channel from the channel; InvalidMessage when the reply is
     * not 4 bytes. */
    Result<int32_t, nng_channel::Error> send_sas(uint32_t value);

private:
    SessionControlClient(nng_channel::NngChannel channel,
                         std::unique_ptr<SessionControlClientHandler> handler);
    nng_channel::NngChannel channel_;
    std::unique_ptr<SessionControlClientHandler> handler_;
};

} // namespace quor::session_control::client
