/*
 * The service control client: its typed requests, the handlers of what the
 * service pushes (on the channel's worker thread) and the C entry points.
 */
#include "service/service_control/client.h"

#include <cstring>
#include <new>
#include <utility>

#include "service/ipc.h"
#include "service/logging.h"
#include "service/records.h"
#include "utils/utf8.h"

struct oru_service_control_error
{
    quor::service_control::Error error;
};

namespace quor::service_control::client
{

using nng_channel::NngChannel;
using nng_channel::NngMessage;
using nng_channel::NngSocket;
using ChannelError = nng_channel::Error;

namespace
{

/* Sends a request record and returns the reply when it has exactly size
 * bytes; InvalidResponse after "invalid message length" otherwise. */
template <typename Record>
Result<NngMessage, Error> Request(NngChannel& channel, const Record& record, size_t size)
{
    Result<NngMessage, ChannelError> request = NngMessage::from_record(record);
    if (!request)
        return Err{Error(request.error())};
    Result<NngMessage, ChannelError> reply = channel.send_request(std::move(request).value());
    if (!reply)
        return Err{Error(reply.error())};
    if (reply.value().get_length() != size)
    {
        QUOR_ERROR(nng_channel::kLogTarget, "invalid message length");
        return Err{Error::invalid_response()};
    }
    return std::move(reply).value();
}

template <typename Value, typename Record>
Result<Value, Error> RequestValue(NngChannel& channel, const Record& record)
{
    Result<NngMessage, Error> reply = Request(channel, record, sizeof(Value));
    if (!reply)
        return Err{reply.error()};
    Value value;
    memcpy(&value, reply.value().get_data(), sizeof(Value));
    return value;
}

Result<bool, Error> RequestBool(NngChannel& channel, MessageType type)
{
    Result<uint8_t, Error> value = RequestValue<uint8_t>(channel, make_type_only(type));
    if (!value)
        return Err{value.error()};
    return value.value() != 0;
}

template <typename Record> Result<void, Error> Notify(NngChannel& channel, const Record& record)
{
    Result<NngMessage, ChannelError> message = NngMessage::from_record(record);
    if (!message)
        return Err{Error(message.error())};
    Result<void, ChannelError> sent = channel.send_notification(std::move(message).value());
    if (!sent)
        return Err{Error(sent.error())};
    return Ok;
}

void OnNotification(OruNngMessage* handle, void* user_data)
{
    NngMessage message = NngMessage::from_handle(handle);
    const Result<MessageType, ChannelError> type =
        nng_channel::read_message_type(message, message_type_from_u32);
    if (!type)
        return;
    if (type.value() != MessageType::UpdateKilnState)
    {
        nng_channel::log_unexpected(to_string(type.value()));
        return;
    }
    update_kiln_state(static_cast<OruService*>(user_data), message);
}

OruNngMessage* OnRequest(OruNngMessage* handle, void* user_data)
{
    return nng_channel::answer_request(
        handle, message_type_from_u32,
        [user_data](MessageType type, NngMessage& request, NngMessage& reply)
        {
            if (type != MessageType::OnPfpNegotiate)
            {
                nng_channel::log_unexpected(to_string(type));
                return false;
            }
            const std::optional<OnPfpNegotiateRequest> record =
                request.view<OnPfpNegotiateRequest>();
            if (!record)
                return false;
            const std::string name = records::to_text(record->friendly_name);
            const std::string text = records::to_text(record->text);
            const int decision = OruService_OnPfpNegotiate(static_cast<OruService*>(user_data),
                                                           name.c_str(), text.c_str());
            return reply.append_i32(decision).is_ok();
        });
}

/* A C text with invalid UTF-8 replaced, before it is cut to its field. */
std::string Text(const char* text) { return OruUtf8_Sanitize(text, text ? strlen(text) : 0); }

} // namespace

Result<std::unique_ptr<ServiceControlClient>, ChannelError>
ServiceControlClient::create(OruService* service)
{
    return create_with_url(get_url(), service);
}

Result<std::unique_ptr<ServiceControlClient>, ChannelError>
ServiceControlClient::create_with_url(std::string_view url, OruService* service)
{
    Result<std::unique_ptr<NngChannel>, ChannelError> channel =
        open_background_channel(url, NngSocket::connect);
    if (!channel)
        return Err{channel.error()};
    if (!channel.value()->register_on_notification_callback(OnNotification, service) ||
        !channel.value()->register_on_request_callback(OnRequest, service))
        return Err{ChannelError::channel()};
    return std::unique_ptr<ServiceControlClient>(
        new ServiceControlClient(std::move(channel).value()));
}

Result<void, ChannelError> ServiceControlClient::connect() { return channel_->start(); }

Result<std::unique_ptr<NngChannel>, ChannelError>
open_background_channel(std::string_view url,
                        Result<NngSocket, ChannelError> (*open)(std::string_view))
{
    if (url.empty())
        return Err{ChannelError::value()};
    Result<NngSocket, ChannelError> socket = open(url);
    if (!socket)
        return Err{socket.error()};
    /* The dialer retries in the background instead of failing now. */
    socket.value().set_non_blocking(true);
    Result<NngChannel, ChannelError> created = NngChannel::create(std::move(socket).value());
    if (!created)
        return Err{created.error()};
    return std::make_unique<NngChannel>(std::move(created).value());
}

void update_kiln_state(OruService* service, const NngMessage& message)
{
    const std::optional<UpdateKilnStateMessage> record = message.view<UpdateKilnStateMessage>();
    if (!record)
        return;
    const std::string local_id = records::to_text(record->local_id);
    const std::string url = records::to_text(record->url);
    const std::string info = records::to_text(record->connection_info);
    OruService_UpdateKilnState(service, record->state, local_id.c_str(), url.c_str(), info.c_str());
}

Result<int32_t, Error> get_channel_state(NngChannel& channel, std::string_view name)
{
    return RequestValue<int32_t>(channel, make_get_channel_state(name));
}

Result<uint16_t, Error> get_access_control_state(NngChannel& channel, uint16_t feature_id)
{
    return RequestValue<uint16_t>(channel, make_get_access_control_state(feature_id));
}

Result<void, Error> set_auth_info(NngChannel& channel, bool allow_no_password,
                                  bool allow_personal_password, std::string_view password)
{
    return Notify(channel,
                  make_set_auth_info(allow_no_password, allow_personal_password, password));
}

Result<void, Error> set_invitation_password(NngChannel& channel, std::string_view password)
{
    return Notify(channel, make_set_invitation_password(password));
}

Result<bool, Error> is_sharer_active(NngChannel& channel)
{
    return RequestBool(channel, MessageType::IsSharerActive);
}

Result<bool, Error> is_sharer_paused(NngChannel& channel)
{
    return RequestBool(channel, MessageType::IsSharerPaused);
}

Result<void, Error> reload_settings(NngChannel& channel)
{
    return Notify(channel, make_type_only(MessageType::ReloadSettings));
}

Result<void, Error> disconnect_client(NngChannel& channel)
{
    return Notify(channel, make_type_only(MessageType::DisconnectClient));
}

Result<int32_t, Error> suspend_client(NngChannel& channel)
{
    return RequestValue<int32_t>(channel, make_type_only(MessageType::SuspendClient));
}

Result<int32_t, Error> resume_client(NngChannel& channel)
{
    return RequestValue<int32_t>(channel, make_type_only(MessageType::ResumeClient));
}

Result<int32_t, Error> send_access_control_notification(NngChannel& channel, uint16_t feature_id,
                                                        uint16_t kind)
{
    return RequestValue<int32_t>(channel, make_send_access_control_notification(feature_id, kind));
}

Result<void, Error> machine_registration(NngChannel& channel, MessageType type,
                                         const MachineRegistration& texts)
{
    Result<RegistrationStatus, Error> reply =
        RequestValue<RegistrationStatus>(channel, make_machine_registration(type, texts));
    if (!reply)
        return Err{reply.error()};
    return registration_result(reply.value());
}

Result<bool, Error> is_machine_registered(NngChannel& channel, std::string_view text)
{
    Result<RegistrationStatus, Error> reply =
        RequestValue<RegistrationStatus>(channel, make_is_machine_registered(text));
    if (!reply)
        return Err{reply.error()};
    return is_registered_result(reply.value());
}

Result<int32_t, Error> ServiceControlClient::get_channel_state(std::string_view name)
{
    return client::get_channel_state(*channel_, name);
}
Result<uint16_t, Error> ServiceControlClient::get_access_control_state(uint16_t feature_id)
{
    return client::get_access_control_state(*channel_, feature_id);
}
Result<void, Error> ServiceControlClient::set_auth_info(bool allow_no_password,
                                                        bool allow_personal_password,
                                                        std::string_view password)
{
    return client::set_auth_info(*channel_, allow_no_password, allow_personal_password, password);
}
Result<void, Error> ServiceControlClient::set_invitation_password(std::string_view password)
{
    return client::set_invitation_password(*channel_, password);
}
Result<bool, Error> ServiceControlClient::is_sharer_active()
{
    return client::is_sharer_active(*channel_);
}
Result<bool, Error> ServiceControlClient::is_sharer_paused()
{
    return client::is_sharer_paused(*channel_);
}
Result<void, Error> ServiceControlClient::reload_settings()
{
    return client::reload_settings(*channel_);
}
Result<void, Error> ServiceControlClient::disconnect_client()
{
    return client::disconnect_client(*channel_);
}
Result<int32_t, Error> ServiceControlClient::suspend_client()
{
    return client::suspend_client(*channel_);
}
Result<int32_t, Error> ServiceControlClient::resume_client()
{
    return client::resume_client(*channel_);
}
Result<int32_t, Error> ServiceControlClient::send_access_control_notification(uint16_t feature_id,
                                                                              uint16_t kind)
{
    return client::send_access_control_notification(*channel_, feature_id, kind);
}
Result<void, Error> ServiceControlClient::register_machine(const MachineRegistration& texts)
{
    return machine_registration(*channel_, MessageType::RegisterMachine, texts);
}
Result<void, Error> ServiceControlClient::unregister_machine(const MachineRegistration& texts)
{
    return machine_registration(*channel_, MessageType::UnregisterMachine, texts);
}
Result<bool, Error> ServiceControlClient::is_machine_registered(std::string_view text)
{
    return client::is_machine_registered(*channel_, text);
}

int error_code(const Error& error)
{
    if (error.kind() != Error::Kind::Http)
        return 0;
    if (error.value() == 401)
        return 1;
    if (error.value() == 403)
        return 2;
    QUOR_DEBUG(kLogTarget, "unmapped http response %d", static_cast<int>(error.value()));
    return 0;
}

OruChannelHandle* new_handle(std::string_view url, OruService* service)
{
    auto created = ServiceControlClient::create_with_url(url, service);
    if (!created)
        return nullptr;
    return OruChannelHandle_New(created.value()->take_channel().release(), true);
}

} // namespace quor::service_control::client

namespace
{

namespace client = quor::service_control::client;
using quor::Result;
using quor::service_control::Error;
using quor::service_control::MachineRegistration;
using quor::service_control::MessageType;

quor::nng_channel::NngChannel* ChannelOf(OruServiceControlClient* handle)
{
    return handle ? handle->channel : nullptr;
}

template <typename T> int Status(const Result<T, Error>& result)
{
    if (!result)
        return -1;
    if constexpr (std::is_same_v<T, void>)
        return 1;
    else
        return static_cast<int>(result.value());
}

/* -1, with a new error object through error when asked for. */
int Failed(const Error& failure, OruServiceControlError** error)
{
    if (error)
        *error = new (std::nothrow) OruServiceControlError{failure};
    return -1;
}

int Registration(OruServiceControlClient* handle, MessageType type, const char* deviceCode,
                 const char* baseUrl, const char* clientId, const char* scope, const char* url,
                 OruServiceControlError** error)
{
    quor::nng_channel::NngChannel* channel = ChannelOf(handle);
    if (!channel)
        return -1;
    const MachineRegistration texts{client::Text(deviceCode), client::Text(baseUrl),
                                    client::Text(clientId), client::Text(scope), client::Text(url)};
    const Result<void, Error> result = client::machine_registration(*channel, type, texts);
    return result ? 1 : Failed(result.error(), error);
}

} // namespace

OruServiceControlClient* OruServiceControlClient_New(OruService* service)
{
    return client::new_handle(quor::service_control::get_url(), service);
}

int OruServiceControlClient_Connect(OruChannelHandle* handle)
{
    if (!handle || !handle->channel)
        return -1;
    return handle->channel->start() ? 1 : -1;
}

void OruServiceControlClient_Free(OruChannelHandle* handle) { OruChannelHandle_Free(handle); }

int OruServiceControlClient_GetChannelState(OruServiceControlClient* handle, const char* name)
{
    auto* channel = ChannelOf(handle);
    return channel ? Status(client::get_channel_state(*channel, client::Text(name))) : -1;
}

int OruServiceControlClient_GetAccessControlState(OruServiceControlClient* handle,
                                                  uint32_t featureId)
{
    auto* channel = ChannelOf(handle);
    return channel ? Status(client::get_access_control_state(
                         *channel, static_cast<uint16_t>(featureId & 0xFFFF)))
                   : -1;
}

int OruServiceControlClient_SetAuthInfo(OruServiceControlClient* handle, int allowNoPassword,
                                        int allowPersonalPassword, const char* personalPassword)
{
    auto* channel = ChannelOf(handle);
    return channel ? Status(client::set_auth_info(*channel, allowNoPassword != 0,
                                                  allowPersonalPassword != 0,
                                                  client::Text(personalPassword)))
                   : -1;
}

int OruServiceControlClient_SetInvitationPassword(OruServiceControlClient* handle,
                                                  const char* password)
{
    auto* channel = ChannelOf(handle);
    return channel ? Status(client::set_invitation_password(*channel, client::Text(password))) : -1;
}

bool OruServiceControlClient_IsSharerActive(OruServiceControlClient* handle)
{
    auto* channel = ChannelOf(handle);
    if (!channel)
        return false;
    const Result<bool, Error> active = client::is_sharer_active(*channel);
    return active && active.value();
}

bool OruServiceControlClient_IsSharerPaused(OruServiceControlClient* handle)
{
    auto* channel = ChannelOf(handle);
    if (!channel)
        return false;
    const Result<bool, Error> paused = client::is_sharer_paused(*channel);
    return paused && paused.value();
}

int OruServiceControlClient_ReloadSettings(OruServiceControlClient* handle)
{
    auto* channel = ChannelOf(handle);
    return channel ? Status(client::reload_settings(*channel)) : -1;
}

int OruServiceControlClient_DisconnectClient(OruServiceControlClient* handle)
{
    auto* channel = ChannelOf(handle);
    return channel ? Status(client::disconnect_client(*channel)) : -1;
}

int OruServiceControlClient_SuspendClient(OruServiceControlClient* handle)
{
    auto* channel = ChannelOf(handle);
    return channel ? Status(client::suspend_client(*channel)) : -1;
}

int OruServiceControlClient_ResumeClient(OruServiceControlClient* handle)
{
    auto* channel = ChannelOf(handle);
    return channel ? Status(client::resume_client(*channel)) : -1;
}

int OruServiceControlClient_SendAccessControlNotification(OruServiceControlClient* handle,
                                                          uint32_t featureId, uint32_t kind)
{
    auto* channel = ChannelOf(handle);
    return channel ? Status(client::send_access_control_notification(
                         *channel, static_cast<uint16_t>(featureId & 0xFFFF),
                         static_cast<uint16_t>(kind & 0xFFFF)))
                   : -1;
}

int OruServiceControlClient_RegisterMachine(OruServiceControlClient* handle, const char* deviceCode,
                                            const char* baseUrl, const char* clientId,
                                            const char* scope, const char* url,
                                            OruServiceControlError** error)
{
    return Registration(handle, MessageType::RegisterMachine, deviceCode, baseUrl, clientId, scope,
                        url, error);
}

int OruServiceControlClient_UnregisterMachine(OruServiceControlClient* handle,
                                              const char* deviceCode, const char* baseUrl,
                                              const char* clientId, const char* scope,
                                              const char* url, OruServiceControlError** error)
{
    return Registration(handle, MessageType::UnregisterMachine, deviceCode, baseUrl, clientId,
                        scope, url, error);
}

int OruServiceControlClient_IsMachineRegistered(OruServiceControlClient* handle, const char* url,
                                                OruServiceControlError** error)
{
    auto* channel = ChannelOf(handle);
    if (!channel)
        return -1;
    const Result<bool, Error> registered =
        client::is_machine_registered(*channel, client::Text(url));
    if (!registered)
        return Failed(registered.error(), error);
    return registered.value() ? 1 : 0;
}

int OruServiceControlClient_SetOnPipeConnectedCallback(OruServiceControlClient* handle,
                                                       OruNngChannelOnPipeFn function,
                                                       void* context)
{
    auto* channel = ChannelOf(handle);
    if (!channel)
        return 0;
    return channel->register_on_pipe_connected_callback(function, context) ? 1 : 0;
}

int OruServiceControlClient_SetOnPipeDisconnectedCallback(OruServiceControlClient* handle,
                                                          OruNngChannelOnPipeFn function,
                                                          void* context)
{
    auto* channel = ChannelOf(handle);
    if (!channel)
        return 0;
    return channel->register_on_pipe_disconnected_callback(function, context) ? 1 : 0;
}

bool OruServiceControlClient_IsConnected(OruServiceControlClient* handle)
{
    auto* channel = ChannelOf(handle);
    return channel && channel->is_connected();
}

int OruServiceControlError_GetErrorCode(const OruServiceControlError* error)
{
    return error ? client::error_code(error->error) : 0;
}

void OruServiceControlError_Free(OruServiceControlError* error) { delete error; }
