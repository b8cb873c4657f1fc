/*
 * The service control server: the callbacks of its channel (requests and
 * notifications on the worker thread, pipe events on library threads), the
 * check of who may change state, and the two messages it sends.
 */
#include "service/service_control/server.h"

#include <cinttypes>
#include <utility>
#include <vector>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "service/ipc.h"
#include "service/logging.h"
#include "service/records.h"

namespace quor::service_control::server
{

using nng_channel::NngChannel;
using nng_channel::NngConnectionContext;
using nng_channel::NngMessage;
using nng_channel::NngSocket;
using ChannelError = nng_channel::Error;

struct ServiceControlServer::Dispatch
{
    std::unique_ptr<ServiceControlServerHandler> handler;
    std::optional<uint32_t> control_group;
};

namespace
{

using Dispatch = ServiceControlServer::Dispatch;

/* Whether user uid belongs to group gid, as primary or supplementary group. */
bool IsGroupMember(uint64_t uid, uint32_t gid)
{
    struct passwd entry;
    struct passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(static_cast<uid_t>(uid), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        !found)
        return false;
    if (entry.pw_gid == gid)
        return true;
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    /* Asked twice at most: the first call tells how many there are. */
    for (int attempt = 0; attempt < 2; attempt++)
    {
        if (getgrouplist(entry.pw_name, entry.pw_gid, groups.data(), &count) >= 0)
        {
            for (int i = 0; i < count; i++)
            {
                if (groups[static_cast<size_t>(i)] == gid)
                    return true;
            }
            return false;
        }
        groups.resize(static_cast<size_t>(count));
    }
    return false;
}

/* Root, our own user and members of the control group may change state. */
bool MayChangeState(const Dispatch& dispatch, const NngMessage& message, MessageType type)
{
    const std::optional<uint64_t> uid = message.get_peer_user_id();
    if (uid && (*uid == 0 || *uid == geteuid() ||
                (dispatch.control_group && IsGroupMember(*uid, *dispatch.control_group))))
        return true;
    const std::string_view name = to_string(type);
    QUOR_WARN(kLogTarget, "refused %.*s from user %" PRId64, static_cast<int>(name.size()),
              name.data(), uid ? static_cast<int64_t>(*uid) : int64_t{-1});
    return false;
}

template <typename Record> bool AppendRecord(NngMessage& reply, const Record& record)
{
    return reply.append_bytes({reinterpret_cast<const uint8_t*>(&record), sizeof(Record)}).is_ok();
}

bool AppendI32(NngMessage& reply, int32_t value) { return reply.append_i32(value).is_ok(); }

bool AppendRegistration(NngMessage& reply, int32_t status, uint16_t http_status)
{
    return AppendRecord(reply, RegistrationStatus{status, http_status});
}

bool AppendRegistrationResult(NngMessage& reply, const Result<void, uint16_t>& result)
{
    if (result)
        return AppendRegistration(reply, 1, 0);
    return AppendRegistration(reply, -1, result.error());
}

/* Answers one request into reply; false leaves the failure reply to the caller. */
bool Answer(Dispatch& dispatch, NngMessage& request, MessageType type, NngMessage& reply)
{
    ServiceControlServerHandler& handler = *dispatch.handler;
    const uint32_t pipe = request.get_pipe();
    switch (type)
    {
    case MessageType::GetChannelState:
    {
        const std::optional<GetChannelStateRequest> record = request.view<GetChannelStateRequest>();
        return record && AppendI32(reply, handler.get_channel_state(
                                              pipe, records::to_text(record->channel_name)));
    }
    case MessageType::GetAccessControlState:
    {
        const std::optional<GetAccessControlStateRequest> record =
            request.view<GetAccessControlStateRequest>();
        return record &&
               AppendRecord(reply, handler.get_access_control_state(pipe, record->feature_id));
    }
    /* These four look at the type only; a longer body is taken. */
    case MessageType::IsSharerActive:
        return AppendRecord(reply, static_cast<uint8_t>(handler.is_sharer_active(pipe) ? 1 : 0));
    case MessageType::IsSharerPaused:
        return AppendRecord(reply, static_cast<uint8_t>(handler.is_sharer_paused(pipe) ? 1 : 0));
    case MessageType::SuspendClient:
        return MayChangeState(dispatch, request, type) &&
               AppendI32(reply, handler.suspend_client(pipe));
    case MessageType::ResumeClient:
        return MayChangeState(dispatch, request, type) &&
               AppendI32(reply, handler.resume_client(pipe));
    case MessageType::SendAccessControlNotification:
    {
        const std::optional<SendAccessControlNotificationRequest> record =
            request.view<SendAccessControlNotificationRequest>();
        return record && MayChangeState(dispatch, request, type) &&
               AppendI32(reply, handler.send_access_control_notification(pipe, record->feature_id,
                                                                         record->kind));
    }
    case MessageType::RegisterMachine:
    case MessageType::UnregisterMachine:
    {
        const std::optional<MachineRegistrationRequest> record =
            request.view<MachineRegistrationRequest>();
        if (!record || !MayChangeState(dispatch, request, type))
            return false;
        const MachineRegistration texts = read_machine_registration(*record);
        return AppendRegistrationResult(reply, type == MessageType::RegisterMachine
                                                   ? handler.register_machine(texts)
                                                   : handler.unregister_machine(texts));
    }
    case MessageType::IsMachineRegistered:
    {
        const std::optional<IsMachineRegisteredRequest> record =
            request.view<IsMachineRegisteredRequest>();
        if (!record)
            return false;
        const Result<bool, uint16_t> registered =
            handler.is_machine_registered(records::to_text(record->text));
        if (!registered)
            return AppendRegistration(reply, -1, registered.error());
        return AppendRegistration(reply, registered.value() ? 1 : 0, 0);
    }
    default:
        nng_channel::log_unexpected(to_string(type));
        return false;
    }
}

OruNngMessage* OnRequest(OruNngMessage* handle, void* user_data)
{
    auto& dispatch = *static_cast<Dispatch*>(user_data);
    return nng_channel::answer_request(
        handle, message_type_from_u32,
        [&dispatch](MessageType type, NngMessage& request, NngMessage& reply)
        { return Answer(dispatch, request, type, reply); });
}

void OnNotification(OruNngMessage* handle, void* user_data)
{
    auto& dispatch = *static_cast<Dispatch*>(user_data);
    ServiceControlServerHandler& handler = *dispatch.handler;
    NngMessage message = NngMessage::from_handle(handle);
    const Result<MessageType, ChannelError> type =
        nng_channel::read_message_type(message, message_type_from_u32);
    if (!type)
        return;
    const uint32_t pipe = message.get_pipe();
    switch (type.value())
    {
    case MessageType::SetAuthInfo:
        if (const std::optional<SetAuthInfoMessage> record = message.view<SetAuthInfoMessage>();
            record && MayChangeState(dispatch, message, type.value()))
            handler.set_auth_info(pipe, record->allow_no_password, record->allow_personal_password,
                                  records::to_text(record->password));
        break;
    case MessageType::SetInvitationPassword:
        if (const std::optional<SetInvitationPasswordMessage> record =
                message.view<SetInvitationPasswordMessage>();
            record && MayChangeState(dispatch, message, type.value()))
            handler.set_invitation_password(pipe, records::to_text(record->password));
        break;
    case MessageType::ReloadSettings:
        if (MayChangeState(dispatch, message, type.value()))
            handler.reload_settings();
        break;
    case MessageType::DisconnectClient:
        if (MayChangeState(dispatch, message, type.value()))
            handler.disconnect_client(pipe);
        break;
    default:
        nng_channel::log_unexpected(to_string(type.value()));
        break;
    }
}

void OnPipeConnected(OruNngConnectionContext* handle, void* user_data)
{
    const NngConnectionContext context = NngConnectionContext::from_handle(handle);
    static_cast<Dispatch*>(user_data)->handler->on_pipe_connected(context.get_pipe_id(),
                                                                  context.get_process_id());
}

void OnPipeDisconnected(OruNngConnectionContext* handle, void* user_data)
{
    const NngConnectionContext context = NngConnectionContext::from_handle(handle);
    static_cast<Dispatch*>(user_data)->handler->on_pipe_disconnected(context.get_pipe_id(),
                                                                     context.get_process_id());
}

/* A message with the record's bytes, addressed to pipe. */
template <typename Record>
Result<NngMessage, ChannelError> Addressed(NngChannel& channel, uint32_t pipe, const Record& record)
{
    Result<NngMessage, ChannelError> message = NngMessage::from_record(record);
    if (!message)
        return message;
    Result<void, ChannelError> addressed = message.value().set_pipe(channel, pipe);
    if (!addressed)
        return Err{addressed.error()};
    return message;
}

} // namespace

Result<std::unique_ptr<ServiceControlServer>, ChannelError>
ServiceControlServer::create(std::unique_ptr<ServiceControlServerHandler> handler,
                             std::optional<uint32_t> control_group)
{
    return create_with_url(get_url(), std::move(handler), control_group);
}

Result<std::unique_ptr<ServiceControlServer>, ChannelError>
ServiceControlServer::create_with_url(std::string_view url,
                                      std::unique_ptr<ServiceControlServerHandler> handler,
                                      std::optional<uint32_t> control_group)
{
    Result<NngSocket, ChannelError> socket = NngSocket::listen(url, true);
    if (!socket)
        return Err{socket.error()};
    /* Every user's application dials in; what each may do is checked per message. */
    Result<void, ChannelError> opened = socket.value().allow_access_all_users();
    if (!opened)
        return Err{opened.error()};
    Result<NngChannel, ChannelError> channel = NngChannel::create(std::move(socket).value());
    if (!channel)
        return Err{channel.error()};
    auto dispatch = std::make_unique<Dispatch>(Dispatch{std::move(handler), control_group});
    Dispatch* shared = dispatch.get();
    std::unique_ptr<ServiceControlServer> server(
        new ServiceControlServer(std::move(channel).value(), std::move(dispatch)));
    NngChannel& own = server->channel_;
    if (!own.register_on_pipe_connected_callback(OnPipeConnected, shared) ||
        !own.register_on_pipe_disconnected_callback(OnPipeDisconnected, shared) ||
        !own.register_on_notification_callback(OnNotification, shared) ||
        !own.register_on_request_callback(OnRequest, shared))
        return Err{ChannelError::channel()};
    return server;
}

ServiceControlServer::ServiceControlServer(NngChannel channel, std::unique_ptr<Dispatch> dispatch)
    : channel_(std::move(channel)), dispatch_(std::move(dispatch))
{
}

ServiceControlServer::~ServiceControlServer()
{
    /* No callback runs once the channel has stopped; then the handler may go. */
    (void)channel_.stop();
    (void)channel_.unregister_on_pipe_connected_callback();
    (void)channel_.unregister_on_pipe_disconnected_callback();
    (void)channel_.unregister_on_notification_callback();
    (void)channel_.unregister_on_request_callback();
}

Result<void, ChannelError> ServiceControlServer::listen() { return channel_.start(); }

Result<void, ChannelError> ServiceControlServer::update_kiln_state(uint32_t pipe, uint32_t state,
                                                                   std::string_view local_id,
                                                                   std::string_view url,
                                                                   std::string_view connection_info)
{
    Result<NngMessage, ChannelError> message =
        Addressed(channel_, pipe, make_update_kiln_state(state, local_id, url, connection_info));
    if (!message)
        return Err{message.error()};
    return channel_.send_notification(std::move(message).value());
}

Result<int32_t, ChannelError> ServiceControlServer::on_pfp_negotiate(uint32_t pipe,
                                                                     std::string_view friendly_name,
                                                                     std::string_view text)
{
    Result<NngMessage, ChannelError> message =
        Addressed(channel_, pipe, make_on_pfp_negotiate(friendly_name, text));
    if (!message)
        return Err{message.error()};
    return nng_channel::request_i32(channel_, std::move(message).value());
}

} // namespace quor::service_control::server
