/*
 * A caller's end of client control: the requests and their replies.
 */
#include "service/client_control/client.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>

#include <nlohmann/json.hpp>

#include "service/client_control/protocol.h"
#include "service/records.h"

namespace quor::client_control::client
{

using nng_channel::NngChannel;
using nng_channel::NngMessage;
using nng_channel::NngSocket;
using ChannelError = nng_channel::Error;

namespace
{

/* Client-control texts keep one byte of their area free for the NUL. */
template <records::FixedString S> S FixedText(std::string_view text)
{
    return records::from_text<S>(text.substr(0, std::min(text.size(), records::kCapacity<S> - 1)));
}

Result<NngMessage, ChannelError> Request(NngChannel& channel, uint32_t type)
{
    Result<NngMessage, ChannelError> message = NngMessage::from_record(TypeOnlyMessage{type});
    if (!message)
        return message;
    return channel.send_request(std::move(message).value());
}

} // namespace

std::string KilnInfo::to_json() const
{
    nlohmann::ordered_json json;
    json["kilnId"] = kiln_id;
    json["kilnUrl"] = kiln_url;
    json["kilnState"] = kiln_state;
    return json.dump();
}

std::string KilnInfo::debug_string() const
{
    return "KilnInfo { kiln_id: " + nlohmann::json(kiln_id).dump() +
           ", kiln_url: " + nlohmann::json(kiln_url).dump() +
           ", kiln_state: " + nlohmann::json(kiln_state).dump() + " }";
}

Result<NngChannel, ChannelError> dial(std::string_view url)
{
    Result<NngSocket, ChannelError> socket = NngSocket::connect(url);
    if (!socket)
        return Err{socket.error()};
    return NngChannel::create(std::move(socket).value());
}

Result<void, ChannelError> notify(NngChannel& channel, uint32_t type)
{
    Result<NngMessage, ChannelError> message = NngMessage::from_record(TypeOnlyMessage{type});
    if (!message)
        return Err{message.error()};
    return channel.send_notification(std::move(message).value());
}

Result<std::unique_ptr<ClientControlClient>, ChannelError> ClientControlClient::create()
{
    return create_with_url(get_url());
}

Result<std::unique_ptr<ClientControlClient>, ChannelError>
ClientControlClient::create_with_url(std::string_view url)
{
    Result<NngChannel, ChannelError> channel = dial(url);
    if (!channel)
        return Err{channel.error()};
    return std::unique_ptr<ClientControlClient>(
        new ClientControlClient(std::move(channel).value()));
}

Result<void, ChannelError> ClientControlClient::connect() { return channel_.start(); }

Result<KilnInfo, ChannelError> ClientControlClient::get_kiln_info()
{
    Result<NngMessage, ChannelError> reply =
        Request(channel_, static_cast<uint32_t>(MessageType::GetKilnInfo));
    if (!reply)
        return Err{reply.error()};
    const std::optional<ORU_CLIENT_CONTROL_KILN_INFO> info =
        reply.value().view<ORU_CLIENT_CONTROL_KILN_INFO>();
    if (!info)
        return Err{ChannelError::invalid_message()};
    const std::optional<std::string_view> state = kiln_state_name(info->state);
    if (!state)
        return Err{ChannelError::value()};
    KilnInfo result{records::to_text(info->id), records::to_text(info->url), std::string(*state)};
    std::transform(result.kiln_state.begin(), result.kiln_state.end(), result.kiln_state.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return result;
}

Result<int32_t, ChannelError> ClientControlClient::client_terminate()
{
    Result<NngMessage, ChannelError> request = NngMessage::from_record(
        TypeOnlyMessage{static_cast<uint32_t>(MessageType::ClientTerminate)});
    if (!request)
        return Err{request.error()};
    return nng_channel::request_i32(channel_, std::move(request).value());
}

Result<Uuid, ChannelError> ClientControlClient::session_start(std::string_view target,
                                                              std::string_view username,
                                                              std::string_view password)
{
    ORU_CLIENT_CONTROL_SESSION_START_REQ record;
    memset(&record, 0, sizeof(record));
    record.type = static_cast<uint32_t>(MessageType::SessionStart);
    record.target = FixedText<ORU_STRING256>(target);
    record.username = FixedText<ORU_STRING64>(username);
    record.password = FixedText<ORU_STRING64>(password);
    Result<NngMessage, ChannelError> request = NngMessage::from_record(record);
    /* The password's copy in this stack record is not kept. */
    memset(&record.password, 0, sizeof(record.password));
    if (!request)
        return Err{request.error()};
    Result<NngMessage, ChannelError> reply = channel_.send_request(std::move(request).value());
    if (!reply)
        return Err{reply.error()};
    const std::optional<ORU_CLIENT_CONTROL_SESSION_START_RSP> response =
        reply.value().view<ORU_CLIENT_CONTROL_SESSION_START_RSP>();
    if (!response || response->status != 1)
        return Err{ChannelError::invalid_message()};
    return uuid_from_guid(response->sessionId);
}

Result<int32_t, ChannelError> ClientControlClient::session_stop(const Uuid& session_id)
{
    ORU_CLIENT_CONTROL_SESSION_STOP_REQ record;
    memset(&record, 0, sizeof(record));
    record.type = static_cast<uint32_t>(MessageType::SessionStop);
    record.sessionId = guid_from_uuid(session_id);
    return nng_channel::request_i32(channel_, record);
}

Result<void, ChannelError> ClientControlClient::sharer_suspend()
{
    return notify(channel_, static_cast<uint32_t>(MessageType::SharerSuspend));
}

Result<void, ChannelError> ClientControlClient::sharer_resume()
{
    return notify(channel_, static_cast<uint32_t>(MessageType::SharerResume));
}

Result<void, ChannelError> ClientControlClient::sharer_disconnect()
{
    return notify(channel_, static_cast<uint32_t>(MessageType::SharerDisconnect));
}

} // namespace quor::client_control::client
