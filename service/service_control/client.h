/*
 * The application's end of service control: a typed client over a pair
 * dialer to "quor_service_control", and the C entry points through which the
 * session engine's service link (session/service.h) holds it. The
 * dialer starts in the background and keeps reconnecting while no service
 * listens; it takes a listener only when it runs as root or as our own user
 * (the socket's peer check), so only the real service can push a directory
 * state, ask the user a permission question or receive a password.
 *
 * What the service pushes reaches the service object given at creation:
 * UpdateKilnState through OruService_UpdateKilnState, OnPfpNegotiate through
 * OruService_OnPfpNegotiate (both on the channel's worker thread).
 *
 * Threads: requests block the caller up to the request time-out (10000 ms);
 * any thread may send. Create, connect and free on the owner's thread;
 * Free must not run on the channel's worker. Passwords and registration
 * texts are never logged.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "session/service.h"
#include "service/channel_handle.h"
#include "service/nng_channel.h"
#include "service/service_control/protocol.h"
#include "utils/attributes.h"
#include "utils/result.h"

namespace quor::service_control::client
{

class ServiceControlClient
{
public:
    /* A client of get_url() whose handlers call into service (may be NULL:
     * what the service pushes is then logged and dropped). Channel (or
     * Value) when the URL, socket or channel cannot be made. */
    static Result<std::unique_ptr<ServiceControlClient>, nng_channel::Error>
    create(OruService* service);
    /* The same on another URL (tests). */
    static Result<std::unique_ptr<ServiceControlClient>, nng_channel::Error>
    create_with_url(std::string_view url, OruService* service);

    ServiceControlClient(const ServiceControlClient&) = delete;
    ServiceControlClient& operator=(const ServiceControlClient&) = delete;

    nng_channel::NngChannel& channel() { return *channel_; }

    /* Starts the channel; the dialer connects in the background. */
    Result<void, nng_channel::Error> connect();

    Result<int32_t, Error> get_channel_state(std::string_view name);
    Result<uint16_t, Error> get_access_control_state(uint16_t feature_id);
    Result<void, Error> set_auth_info(bool allow_no_password, bool allow_personal_password,
                                      std::string_view password);
    Result<void, Error> set_invitation_password(std::string_view password);
    Result<bool, Error> is_sharer_active();
    Result<bool, Error> is_sharer_paused();
    Result<void, Error> reload_settings();
    Result<void, Error> disconnect_client();
    Result<int32_t, Error> suspend_client();
    Result<int32_t, Error> resume_client();
    Result<int32_t, Error> send_access_control_notification(uint16_t feature_id, uint16_t kind);
    Result<void, Error> register_machine(const MachineRegistration& texts);
    Result<void, Error> unregister_machine(const MachineRegistration& texts);
    Result<bool, Error> is_machine_registered(std::string_view text);

    /* Gives the channel, handlers registered, to a C handle; the client is
     * empty afterwards. */
    std::unique_ptr<nng_channel::NngChannel> take_channel() { return std::move(channel_); }

private:
    explicit ServiceControlClient(std::unique_ptr<nng_channel::NngChannel> channel)
        : channel_(std::move(channel))
    {
    }
    std::unique_ptr<nng_channel::NngChannel> channel_;
};

/* The typed requests on any service-control channel (the class and the C
 * handle share them). */
Result<int32_t, Error> get_channel_state(nng_channel::NngChannel& channel, std::string_view name);
Result<uint16_t, Error> get_access_control_state(nng_channel::NngChannel& channel,
                                                 uint16_t feature_id);
Result<void, Error> set_auth_info(nng_channel::NngChannel& channel, bool allow_no_password,
                                  bool allow_personal_password, std::string_view password);
Result<void, Error> set_invitation_password(nng_channel::NngChannel& channel,
                                            std::string_view password);
Result<bool, Error> is_sharer_active(nng_channel::NngChannel& channel);
Result<bool, Error> is_sharer_paused(nng_channel::NngChannel& channel);
Result<void, Error> reload_settings(nng_channel::NngChannel& channel);
Result<void, Error> disconnect_client(nng_channel::NngChannel& channel);
Result<int32_t, Error> suspend_client(nng_channel::NngChannel& channel);
Result<int32_t, Error> resume_client(nng_channel::NngChannel& channel);
Result<int32_t, Error> send_access_control_notification(nng_channel::NngChannel& channel,
                                                        uint16_t feature_id, uint16_t kind);
/* type is RegisterMachine or UnregisterMachine. */
Result<void, Error> machine_registration(nng_channel::NngChannel& channel, MessageType type,
                                         const MachineRegistration& texts);
Result<bool, Error> is_machine_registered(nng_channel::NngChannel& channel, std::string_view text);

/* A channel on the socket that open (NngSocket::connect, or
 * NngSocket::subscribe for the broadcast client) makes for url, set to dial
 * in the background: the service may not run yet, or restart. No callback
 * is registered. Value for an empty url; else the socket's or the channel's
 * error. */
Result<std::unique_ptr<nng_channel::NngChannel>, nng_channel::Error> open_background_channel(
    std::string_view url,
    Result<nng_channel::NngSocket, nng_channel::Error> (*open)(std::string_view));

/* Hands the UpdateKilnState record in message to service
 * (OruService_UpdateKilnState); a message of another length is logged and
 * dropped. The broadcast client receives the same record. */
void update_kiln_state(OruService* service, const nng_channel::NngMessage& message);

/* The C error code of an error: 1 for Http 401, 2 for Http 403, else 0 (an
 * unmapped HTTP status is logged at debug level). */
int error_code(const Error& error);

/* A C handle of a client on url (tests); NULL on failure. */
OruChannelHandle* new_handle(std::string_view url, OruService* service);

} // namespace quor::service_control::client

extern "C"
{
    typedef OruChannelHandle OruServiceControlClient;
    typedef struct oru_service_control_error OruServiceControlError;

    /* A client of the service's endpoint, not connected; NULL when it cannot
     * be made. service receives what the service pushes. */
    ORU_MUST_CHECK OruServiceControlClient* OruServiceControlClient_New(OruService* service);
    /* Starts the channel: 1, or -1 (also for NULL). Serves the broadcast
     * client too. */
    ORU_MUST_CHECK int OruServiceControlClient_Connect(OruChannelHandle* handle);
    /* Stops the channel, frees it when owned and frees the handle; NULL does
     * nothing. Serves the broadcast client too. */
    void OruServiceControlClient_Free(OruChannelHandle* handle);

    /* The state, or -1. */
    ORU_MUST_CHECK int OruServiceControlClient_GetChannelState(OruServiceControlClient* client,
                                                               const char* name);
    /* The flags word, or -1 (the low 16 bits of featureId are sent). */
    ORU_MUST_CHECK int
    OruServiceControlClient_GetAccessControlState(OruServiceControlClient* client,
                                                  uint32_t featureId);
    /* 1 when sent, or -1. */
    ORU_MUST_CHECK int OruServiceControlClient_SetAuthInfo(OruServiceControlClient* client,
                                                           int allowNoPassword,
                                                           int allowPersonalPassword,
                                                           const char* personalPassword);
    ORU_MUST_CHECK int
    OruServiceControlClient_SetInvitationPassword(OruServiceControlClient* client,
                                                  const char* password);
    /* true only when the answer came and was true. */
    ORU_MUST_CHECK bool OruServiceControlClient_IsSharerActive(OruServiceControlClient* client);
    ORU_MUST_CHECK bool OruServiceControlClient_IsSharerPaused(OruServiceControlClient* client);
    /* 1 when sent, or -1. */
    ORU_MUST_CHECK int OruServiceControlClient_ReloadSettings(OruServiceControlClient* client);
    ORU_MUST_CHECK int OruServiceControlClient_DisconnectClient(OruServiceControlClient* client);
    /* The service's status, or -1. */
    ORU_MUST_CHECK int OruServiceControlClient_SuspendClient(OruServiceControlClient* client);
    ORU_MUST_CHECK int OruServiceControlClient_ResumeClient(OruServiceControlClient* client);
    ORU_MUST_CHECK int
    OruServiceControlClient_SendAccessControlNotification(OruServiceControlClient* client,
                                                          uint32_t featureId, uint32_t kind);
    /* 1; or -1, and a new error object through error when it is not NULL. */
    ORU_MUST_CHECK int OruServiceControlClient_RegisterMachine(
        OruServiceControlClient* client, const char* deviceCode, const char* baseUrl,
        const char* clientId, const char* scope, const char* url, OruServiceControlError** error);
    ORU_MUST_CHECK int OruServiceControlClient_UnregisterMachine(
        OruServiceControlClient* client, const char* deviceCode, const char* baseUrl,
        const char* clientId, const char* scope, const char* url, OruServiceControlError** error);
    /* 1 registered, 0 not; or -1 with an error object as above. */
    ORU_MUST_CHECK int OruServiceControlClient_IsMachineRegistered(OruServiceControlClient* client,
                                                                   const char* url,
                                                                   OruServiceControlError** error);
    /* Registers the channel's pipe callback; the registration's result, 0
     * for NULL. */
    ORU_MUST_CHECK int OruServiceControlClient_SetOnPipeConnectedCallback(
        OruServiceControlClient* client, OruNngChannelOnPipeFn function, void* context);
    ORU_MUST_CHECK int OruServiceControlClient_SetOnPipeDisconnectedCallback(
        OruServiceControlClient* client, OruNngChannelOnPipeFn function, void* context);
    /* true while a pipe to the service is up. */
    ORU_MUST_CHECK bool OruServiceControlClient_IsConnected(OruServiceControlClient* client);

    /* 1 for HTTP 401, 2 for HTTP 403, 0 otherwise (also NULL). */
    ORU_MUST_CHECK int OruServiceControlError_GetErrorCode(const OruServiceControlError* error);
    /* NULL does nothing. */
    void OruServiceControlError_Free(OruServiceControlError* error);
}
