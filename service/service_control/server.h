/*
 * The background service's end of service control: a polyamorous pair
 * listener on "quor_service_control" that every local user's application
 * may dial. It decodes their requests and notifications, hands them to the
 * handler object the service supplies, and answers; it also pushes the
 * directory state to one application and asks one application's user for
 * permission.
 *
 * Who may change state: reads (GetChannelState, GetAccessControlState,
 * IsSharerActive, IsSharerPaused, IsMachineRegistered) are open to every
 * peer. Messages that change the service's state (SetAuthInfo,
 * SetInvitationPassword, ReloadSettings, DisconnectClient, SuspendClient,
 * ResumeClient, SendAccessControlNotification, RegisterMachine,
 * UnregisterMachine) are acted on only when the peer runs as root, as the
 * server's own user, or as a member of the control group the service names;
 * any other peer's request gets the failure reply and its notification is
 * dropped with the warning "refused <type> from user <uid>".
 *
 * Threads: handler operations run on the channel's worker thread, one
 * message at a time, except the two pipe operations, which run on the
 * socket library's threads. on_pfp_negotiate must not be called from a
 * handler operation (it waits for a response that the same worker would
 * dispatch). Create, listen and drop on the owner's thread; the two sending
 * operations may be called from any other thread. Passwords and
 * registration texts are never logged.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "service/nng_channel.h"
#include "utils/result.h"
#include "service/service_control/protocol.h"

namespace quor::service_control::server
{

/* What the service does for each message; one position per operation, the
 * last fourteen in message-type order. */
class ServiceControlServerHandler
{
public:
    virtual ~ServiceControlServerHandler() = default;

    virtual void on_pipe_connected(uint32_t pipe, uint64_t process_id) = 0;
    virtual void on_pipe_disconnected(uint32_t pipe, uint64_t process_id) = 0;
    virtual int32_t get_channel_state(uint32_t pipe, const std::string& channel_name) = 0;
    virtual uint16_t get_access_control_state(uint32_t pipe, uint16_t feature_id) = 0;
    virtual void set_auth_info(uint32_t pipe, uint8_t allow_no_password,
                               uint8_t allow_personal_password, const std::string& password) = 0;
    virtual void set_invitation_password(uint32_t pipe, const std::string& password) = 0;
    virtual bool is_sharer_active(uint32_t pipe) = 0;
    virtual bool is_sharer_paused(uint32_t pipe) = 0;
    virtual void reload_settings() = 0;
    virtual void disconnect_client(uint32_t pipe) = 0;
    virtual int32_t suspend_client(uint32_t pipe) = 0;
    virtual int32_t resume_client(uint32_t pipe) = 0;
    virtual int32_t send_access_control_notification(uint32_t pipe, uint16_t feature_id,
                                                     uint16_t kind) = 0;
    /* Success, or failure with the directory's HTTP status (0 without one). */
    virtual Result<void, uint16_t> register_machine(const MachineRegistration& texts) = 0;
    virtual Result<void, uint16_t> unregister_machine(const MachineRegistration& texts) = 0;
    /* Registered or not, or failure with an HTTP status. */
    virtual Result<bool, uint16_t> is_machine_registered(const std::string& text) = 0;
};

class ServiceControlServer
{
public:
    /* A server on service_control::get_url(). control_group, when given, is
     * the group whose members may change state besides root and our own
     * user. Channel (or Value) on failure; the handler is then dropped. */
    static Result<std::unique_ptr<ServiceControlServer>, nng_channel::Error>
    create(std::unique_ptr<ServiceControlServerHandler> handler,
           std::optional<uint32_t> control_group = std::nullopt);

    /* The same on another URL (tests use unique endpoints). */
    static Result<std::unique_ptr<ServiceControlServer>, nng_channel::Error>
    create_with_url(std::string_view url, std::unique_ptr<ServiceControlServerHandler> handler,
                    std::optional<uint32_t> control_group = std::nullopt);

    ServiceControlServer(const ServiceControlServer&) = delete;
    ServiceControlServer& operator=(const ServiceControlServer&) = delete;
    /* Stops the channel, removes its callbacks and drops the handler. */
    ~ServiceControlServer();

    /* Starts listening. */
    Result<void, nng_channel::Error> listen();

    /* Sends the directory state to one application (texts cut to 255, 128
     * and 255 bytes). Channel when the pipe is not connected (nothing is
     * sent) or the send fails. */
    Result<void, nng_channel::Error> update_kiln_state(uint32_t pipe, uint32_t state,
                                                       std::string_view local_id,
                                                       std::string_view url,
                                                       std::string_view connection_info);

    /* Asks one application's user whether the remote side may proceed; its
     * i32 answer. Channel when the pipe is not connected or the send fails,
     * Timeout when no answer came within the request time-out (10000 ms),
     * InvalidMessage when the answer is not 4 bytes. */
    Result<int32_t, nng_channel::Error>
    on_pfp_negotiate(uint32_t pipe, std::string_view friendly_name, std::string_view text);

    struct Dispatch; /* what the channel's callbacks share */

private:
    ServiceControlServer(nng_channel::NngChannel channel, std::unique_ptr<Dispatch> dispatch);
    nng_channel::NngChannel channel_;
    std::unique_ptr<Dispatch> dispatch_;
};

} // namespace quor::service_control::server
