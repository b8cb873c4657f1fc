/*
 * The application's end of client control: the request and notification
 * handlers (channel worker thread).
 */
#include "service/client_control/server.h"

#include <cstring>
#include <optional>

#include "service/client_control/protocol.h"
#include "service/logging.h"

namespace quor::client_control::server
{

using nng_channel::NngChannel;
using nng_channel::NngMessage;
using nng_channel::NngSocket;
using ChannelError = nng_channel::Error;

namespace
{

void LogUnexpected(MessageType type)
{
    const std::string_view name = to_string(type);
    QUOR_ERROR(kServerLogTarget, "unexpected message %.*s", static_cast<int>(name.size()),
               name.data());
}

template <typename Record> bool AppendRecord(NngMessage& reply, const Record& record)
{
    return reply.append_bytes({reinterpret_cast<const uint8_t*>(&record), sizeof(Record)}).is_ok();
}

/* Fills reply for one request; false sends the failure status. */
bool Answer(OruClientControlProxy* proxy, MessageType type, NngMessage& request, NngMessage& reply)
{
    switch (type)
    {
    case MessageType::GetKilnInfo:
    {
        ORU_CLIENT_CONTROL_KILN_INFO info;
        memset(&info, 0, sizeof(info));
        info.status = -1;
        /* An empty slot leaves the record as prepared: it is still the
         * answer. */
        (void)OruClientControlProxy_GetKilnInfo(proxy, &info);
        return AppendRecord(reply, info);
    }
    case MessageType::ClientTerminate:
        return reply.append_i32(OruClientControlProxy_ClientTerminate(proxy)).is_ok();
    case MessageType::SessionStart:
    {
        const std::optional<ORU_CLIENT_CONTROL_SESSION_START_REQ> record =
            request.view<ORU_CLIENT_CONTROL_SESSION_START_REQ>();
        if (!record)
            return false;
        ORU_CLIENT_CONTROL_SESSION_START_RSP response;
        memset(&response, 0, sizeof(response));
        response.status = -1;
        (void)OruClientControlProxy_SessionStart(proxy, &*record, &response);
        return AppendRecord(reply, response);
    }
    case MessageType::SessionStop:
    {
        const std::optional<ORU_CLIENT_CONTROL_SESSION_STOP_REQ> record =
            request.view<ORU_CLIENT_CONTROL_SESSION_STOP_REQ>();
        return record &&
               reply.append_i32(OruClientControlProxy_SessionStop(proxy, &*record)).is_ok();
    }
    case MessageType::SharerSuspend:
    case MessageType::SharerResume:
    case MessageType::SharerDisconnect:
        /* Notifications sent as requests get an empty reply. */
        LogUnexpected(type);
        return true;
    }
    return false;
}

OruNngMessage* OnRequest(OruNngMessage* handle, void* user_data)
{
    auto* proxy = static_cast<OruClientControlProxy*>(user_data);
    return nng_channel::answer_request(
        handle, message_type_from_u32,
        [proxy](MessageType type, NngMessage& request, NngMessage& reply)
        { return Answer(proxy, type, request, reply); });
}

void OnNotification(OruNngMessage* handle, void* user_data)
{
    auto* proxy = static_cast<OruClientControlProxy*>(user_data);
    NngMessage message = NngMessage::from_handle(handle);
    const Result<MessageType, ChannelError> type =
        nng_channel::read_message_type(message, message_type_from_u32);
    if (!type)
        return;
    /* The forwarders never call an empty slot; their results are not
     * answered. */
    switch (type.value())
    {
    case MessageType::SharerSuspend:
        (void)OruClientControlProxy_SharerSuspend(proxy);
        break;
    case MessageType::SharerResume:
        (void)OruClientControlProxy_SharerResume(proxy);
        break;
    case MessageType::SharerDisconnect:
        (void)OruClientControlProxy_SharerDisconnect(proxy);
        break;
    default:
        LogUnexpected(type.value());
        break;
    }
}

} // namespace

Result<NngChannel, ChannelError> create(OruClientControlProxy* proxy)
{
    return create_with_url(get_url(), proxy);
}

Result<NngChannel, ChannelError> create_with_url(std::string_view url, OruClientControlProxy* proxy)
{
    Result<NngSocket, ChannelError> socket = NngSocket::listen(url, true);
    if (!socket)
        return Err{socket.error()};
    Result<NngChannel, ChannelError> channel = NngChannel::create(std::move(socket).value());
    if (!channel)
        return channel;
    if (!channel.value().register_on_request_callback(OnRequest, proxy) ||
        !channel.value().register_on_notification_callback(OnNotification, proxy))
        return Err{ChannelError::channel()};
    return channel;
}

} // namespace quor::client_control::server
