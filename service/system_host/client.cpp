/*
 * The system-host client: endpoints, requests with their reply checks,
 * notifications, and the host's notifications handed to the sharer hooks.
 */
#include "service/system_host/client.h"

#include <chrono>
#include <cstring>
#include <new>

#include "service/logging.h"
#include "utils/utf8.h"

namespace quor::system_host::client
{

namespace
{

using nng_channel::Error;
using nng_channel::NngChannel;
using nng_channel::NngMessage;
using nng_channel::NngSocket;

const OruSharerHostHooks* Hooks() { return OruSharer_GetHostHooks(); }

/* MouseCursor: the head is copied into a definition whose blocks point into
 * the message; they are valid during the hook only. */
void DeliverMouseCursor(OruSharer* sharer, const NngMessage& message)
{
    const size_t length = message.get_length();
    if (length < sizeof(MouseCursorHead))
    {
        log_invalid_length(kLogTarget);
        QUOR_ERROR(kLogTarget, "MouseCursor message is too short, discarding.");
        return;
    }
    const uint8_t* data = message.get_data();
    ORU_MOUSE_CURSOR_DEF cursor = {};
    memcpy(&cursor, data + sizeof(uint32_t), sizeof(MouseCursorHead) - sizeof(uint32_t));
    const uint64_t needed = uint64_t{sizeof(MouseCursorHead)} + cursor.andMaskLength +
                            cursor.colorLength + cursor.imageLength;
    if (needed > length)
    {
        QUOR_ERROR(kLogTarget, "read out of bounds");
        return;
    }
    const uint8_t* block = data + sizeof(MouseCursorHead);
    uint8_t** const pointers[] = {&cursor.andMask, &cursor.colorData, &cursor.image};
    const uint32_t lengths[] = {cursor.andMaskLength, cursor.colorLength, cursor.imageLength};
    for (size_t i = 0; i < 3; i++)
    {
        *pointers[i] = lengths[i] > 0 ? const_cast<uint8_t*>(block) : nullptr;
        block += lengths[i];
    }
    const OruSharerHostHooks* hooks = Hooks();
    if (hooks && hooks->OnMouseCursor)
        hooks->OnMouseCursor(sharer, &cursor);
}

void HandleControlNotification(OruSharer* sharer, MessageType type, NngMessage& message)
{
    const OruSharerHostHooks* hooks = Hooks();
    switch (type)
    {
    case MessageType::MouseState:
        if (const auto m = view_exact<MouseStateMsg>(kLogTarget, message);
            m && hooks && hooks->OnMouseState)
            hooks->OnMouseState(sharer, m->state);
        return;
    case MessageType::MousePosition:
        if (const auto m = view_exact<PointMsg>(kLogTarget, message);
            m && hooks && hooks->OnMousePosition)
            hooks->OnMousePosition(sharer, m->flags, m->x, m->y);
        return;
    case MessageType::MouseCursor:
        DeliverMouseCursor(sharer, message);
        return;
    default:
        log_unhandled(kLogTarget, type);
        return;
    }
}

void HandleGraphicsNotification(OruSharer* sharer, MessageType type, NngMessage& message)
{
    const OruSharerHostHooks* hooks = Hooks();
    switch (type)
    {
    case MessageType::SurfaceChange:
        if (message.get_length() != sizeof(SurfaceChangeMsg))
            log_invalid_length(kLogTarget);
        else if (hooks && hooks->OnSurfaceChange)
            /* The record is packed (alignment 1): it is read in place. */
            hooks->OnSurfaceChange(sharer, reinterpret_cast<const ORU_SURFACE_LIST_REQ_MSG*>(
                                               message.get_data() + sizeof(uint32_t)));
        return;
    case MessageType::DisplayChange:
        if (view_exact<TypeMsg>(kLogTarget, message) && hooks && hooks->ReadyForSurfaceUpdate)
            hooks->ReadyForSurfaceUpdate(sharer);
        return;
    default:
        log_unhandled(kLogTarget, type);
        return;
    }
}

template <typename Record>
Result<void, Error> Notify(std::optional<NngChannel>& channel, const Record& record)
{
    if (!channel)
        return Err(Error::channel());
    Result<NngMessage, Error> message = NngMessage::from_record(record);
    if (!message)
        return Err(message.error());
    return channel->send_notification(std::move(message).value());
}

template <typename Record>
Result<NngMessage, Error> Ask(std::optional<NngChannel>& channel, const Record& record)
{
    if (!channel)
        return Err(Error::channel());
    Result<NngMessage, Error> message = NngMessage::from_record(record);
    if (!message)
        return message;
    return channel->send_request(std::move(message).value());
}

/* The reply as the record when its length is exact. */
template <typename Reply, typename Record>
std::optional<Reply> AskExact(std::optional<NngChannel>& channel, const Record& record)
{
    Result<NngMessage, Error> reply = Ask(channel, record);
    if (!reply)
        return std::nullopt;
    return view_exact<Reply>(kLogTarget, reply.value());
}

constexpr uint32_t TypeOf(MessageType type) { return static_cast<uint32_t>(type); }

/* The asks that confirm a new connection, at most, and how long each waits
 * for its answer, in ms. */
constexpr int kConfirmTries = 50;
constexpr uint32_t kConfirmAskMs = 1000;

} // namespace

SystemHostClient::SystemHostClient(OruSharer* sharer, bool in_process)
    : sharer_(sharer), in_process_(in_process ? 1 : 0)
{
}

SystemHostClient::~SystemHostClient()
{
    for (std::optional<NngChannel>* channel : {&control_, &graphics_})
    {
        if (*channel)
            (void)(*channel)->stop();
    }
}

Result<void, Error> SystemHostClient::connect_endpoint(ipc::IpcObjectId object,
                                                       std::optional<NngChannel>& slot)
{
    Result<std::string, Error> url = get_url(object, in_process_ != 0);
    if (!url)
        return Err(url.error());
    Result<NngSocket, Error> socket = NngSocket::connect(url.value());
    if (!socket)
        return Err(socket.error());
    Result<NngChannel, Error> made = NngChannel::create(std::move(socket).value());
    if (!made)
        return Err(made.error());
    NngChannel channel = std::move(made).value();
    Result<void, Error> registered = channel.register_on_notification_callback(
        object == ipc::IpcObjectId::ControlSystem
            ? notification_handler<OruSharer, HandleControlNotification>
            : notification_handler<OruSharer, HandleGraphicsNotification>,
        sharer_);
    if (!registered)
        return registered;
    /* In process the channel would otherwise wait without limit. */
    OruNngChannel_SetRequestTimeout(channel.handle(), kRequestTimeoutMs);
    Result<void, Error> started = channel.start();
    if (!started)
        return started;
    slot.reset();
    slot.emplace(std::move(channel));
    return confirm_endpoint(object, slot);
}

Result<void, Error> SystemHostClient::confirm_endpoint(ipc::IpcObjectId object,
                                                       std::optional<NngChannel>& slot)
{
    /* Any answer will do: only a server that kept the pipe gives one. A
     * pipe turned away closes, which ends the ask at once; the next ask
     * waits for the dialer's next pipe. */
    auto ask = [&]
    {
        return object == ipc::IpcObjectId::ControlSystem
                   ? Ask(slot, U16Msg{TypeOf(MessageType::IsCodecSupported), ORU_CODEC_JPEG})
                   : Ask(slot, TypeMsg{TypeOf(MessageType::GetCaptureSurfaceId)});
    };
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(ORU_NNG_CHANNEL_FIRST_PIPE_TIMEOUT_MS);
    /* An answer that comes while the pipes change hands may miss its ask:
     * each ask waits a little only. */
    OruNngChannel_SetRequestTimeout(slot->handle(), kConfirmAskMs);
    bool confirmed = false;
    for (int tries = 0;
         !confirmed && tries < kConfirmTries && std::chrono::steady_clock::now() < deadline;
         tries++)
        confirmed = static_cast<bool>(ask());
    OruNngChannel_SetRequestTimeout(slot->handle(), kRequestTimeoutMs);
    if (confirmed)
        return Ok;
    QUOR_ERROR(kLogTarget, "the system host did not take the connection");
    return Err(Error::timeout());
}

Result<void, Error> SystemHostClient::connect()
{
    Result<void, Error> control = connect_endpoint(ipc::IpcObjectId::ControlSystem, control_);
    if (!control)
        return control;
    return connect_endpoint(ipc::IpcObjectId::ControlSystemGfx, graphics_);
}

Result<void, Error> SystemHostClient::connect_with_owner(std::string_view owner)
{
    if (!OruUtf8_IsValid(owner.data(), owner.size()))
        return Err(Error::value());
    return connect();
}

Result<NngMessage, Error> SystemHostClient::get_graphics_update()
{
    Result<NngMessage, Error> reply =
        Ask(graphics_, TypeMsg{TypeOf(MessageType::GetGraphicsUpdate)});
    if (!reply)
        return reply;
    if (reply.value().get_length() < sizeof(GraphicsUpdateReplyHead))
    {
        log_invalid_length(kLogTarget);
        QUOR_ERROR(kLogTarget, "get_graphics_update failed with incorrect data length");
        return Err(Error::invalid_message());
    }
    return reply;
}

Result<size_t, Error> SystemHostClient::enum_surfaces(std::span<ORU_SURFACE_DEF> surfaces)
{
    Result<NngMessage, Error> reply = Ask(graphics_, TypeMsg{TypeOf(MessageType::EnumSurfaces)});
    if (!reply)
        return Err(reply.error());
    const NngMessage& body = reply.value();
    if (body.get_length() < sizeof(EnumSurfacesReplyHead))
    {
        log_invalid_length(kLogTarget);
        return Err(Error::invalid_message());
    }
    EnumSurfacesReplyHead head;
    memcpy(&head, body.get_data(), sizeof(head));
    if (head.count > surfaces.size() ||
        body.get_length() < sizeof(head) + size_t{head.count} * sizeof(ORU_SURFACE_DEF))
        return Err(Error::value());
    memcpy(surfaces.data(), body.get_data() + sizeof(head),
           size_t{head.count} * sizeof(ORU_SURFACE_DEF));
    return size_t{head.count};
}

bool SystemHostClient::is_codec_supported(uint16_t codec_id)
{
    const auto reply =
        AskExact<ByteReply>(control_, U16Msg{TypeOf(MessageType::IsCodecSupported), codec_id});
    return reply && reply->value == 1;
}

Result<uint16_t, Error> SystemHostClient::get_capture_surface_id()
{
    const auto reply =
        AskExact<U16Reply>(graphics_, TypeMsg{TypeOf(MessageType::GetCaptureSurfaceId)});
    if (!reply)
        return Err(Error::invalid_message());
    return reply->value;
}

bool SystemHostClient::set_codec_def(const ORU_CODEC_DEF& definition)
{
    const auto reply =
        AskExact<ByteReply>(control_, CodecDefMsg{TypeOf(MessageType::SetCodecDef), definition});
    return reply && reply->status == 1;
}

bool SystemHostClient::set_surface_dimensions(uint32_t height, uint32_t width)
{
    const SurfaceDimensionsMsg request = {TypeOf(MessageType::SetSurfaceDimensions), width, height};
    const auto reply = AskExact<StatusReply>(graphics_, request);
    return reply && reply->status == 1;
}

bool SystemHostClient::get_system_info(ORU_SYSTEM_INFO& info)
{
    const auto reply =
        AskExact<SystemInfoMsg>(control_, SystemInfoMsg{TypeOf(MessageType::GetSystemInfo), info});
    if (!reply || reply->type != 1)
        return false;
    info = reply->info;
    return true;
}

Result<void, Error> SystemHostClient::set_capture_surface_id(uint16_t id)
{
    return Notify(graphics_, U16Msg{TypeOf(MessageType::SetCaptureSurfaceId), id});
}

Result<void, Error> SystemHostClient::set_surface_id(uint16_t id)
{
    return Notify(graphics_, U16Msg{TypeOf(MessageType::SetSurfaceId), id});
}

Result<void, Error> SystemHostClient::set_codec_quality_mode(uint32_t mode)
{
    return Notify(control_, U32Msg{TypeOf(MessageType::SetCodecQualityMode), mode});
}

Result<void, Error> SystemHostClient::set_codec_id(uint16_t codec_id)
{
    return Notify(control_, U16Msg{TypeOf(MessageType::SetCodecId), codec_id});
}

Result<void, Error> SystemHostClient::set_performance_flags(uint32_t flags)
{
    return Notify(control_, U32Msg{TypeOf(MessageType::SetPerformanceFlags), flags});
}

Result<void, Error> SystemHostClient::ready_for_surface_update()
{
    return Notify(graphics_, TypeMsg{TypeOf(MessageType::ReadyForSurfaceUpdate)});
}

Result<void, Error> SystemHostClient::mouse_event(uint8_t flags, int16_t x, int16_t y)
{
    return Notify(control_, PointMsg{TypeOf(MessageType::MouseEvent), flags, x, y});
}

Result<void, Error> SystemHostClient::scroll_event(uint8_t flags, int16_t horizontal,
                                                   int16_t vertical)
{
    return Notify(control_,
                  PointMsg{TypeOf(MessageType::ScrollEvent), flags, horizontal, vertical});
}

Result<void, Error> SystemHostClient::keyboard_event(uint8_t flags, uint16_t code)
{
    return Notify(control_, FlagsValueMsg{TypeOf(MessageType::KeyboardEvent), flags, code});
}

Result<void, Error> SystemHostClient::unicode_event(uint8_t flags, const uint8_t bytes[4])
{
    UnicodeMsg record = {TypeOf(MessageType::UnicodeEvent), flags, {}};
    memcpy(record.bytes, bytes, sizeof(record.bytes));
    return Notify(control_, record);
}

Result<void, Error> SystemHostClient::toggle_event(uint8_t flags, uint16_t state)
{
    return Notify(control_, FlagsValueMsg{TypeOf(MessageType::ToggleEvent), flags, state});
}

Result<void, Error> SystemHostClient::action_event(uint8_t flags, uint16_t action)
{
    return Notify(control_, FlagsValueMsg{TypeOf(MessageType::ActionEvent), flags, action});
}

} // namespace quor::system_host::client

namespace
{

int Sent(const quor::Result<void, quor::nng_channel::Error>& result) { return result ? 1 : -1; }

uint8_t Byte(uint32_t value) { return static_cast<uint8_t>(value); }
uint16_t Word(uint32_t value) { return static_cast<uint16_t>(value); }
int16_t Coordinate(int32_t value) { return static_cast<int16_t>(value); }

} // namespace

OruSystemHostClient* OruSystemHostClient_New(OruSharer* sharer, int inProcess)
{
    return new (std::nothrow) OruSystemHostClient(sharer, inProcess != 0);
}

int OruSystemHostClient_Connect(OruSystemHostClient* client)
{
    return client ? Sent(client->connect()) : -1;
}

int OruSystemHostClient_ConnectWithOwner(OruSystemHostClient* client, const char* owner)
{
    if (!client || !owner)
        return -1;
    return Sent(client->connect_with_owner(owner));
}

void OruSystemHostClient_Free(OruSystemHostClient* client) { delete client; }

int OruSystemHostClient_GetGraphicsUpdate(OruSystemHostClient* client, OruNngMessage** out)
{
    if (!client || !out)
        return -1;
    quor::Result<quor::nng_channel::NngMessage, quor::nng_channel::Error> reply =
        client->get_graphics_update();
    if (!reply)
        return -1;
    *out = reply.value().release();
    return 1;
}

int OruSystemHostClient_EnumSurfaces(OruSystemHostClient* client, ORU_SURFACE_DEF* surfaces,
                                     uint32_t capacity)
{
    if (!client || (!surfaces && capacity > 0))
        return -1;
    const quor::Result<size_t, quor::nng_channel::Error> count =
        client->enum_surfaces({surfaces, capacity});
    return count ? static_cast<int>(count.value()) : -1;
}

int OruSystemHostClient_IsCodecSupported(OruSystemHostClient* client, uint32_t codecId)
{
    return client && client->is_codec_supported(Word(codecId)) ? 1 : 0;
}

int OruSystemHostClient_GetCaptureSurfaceId(OruSystemHostClient* client)
{
    if (!client)
        return -1;
    const quor::Result<uint16_t, quor::nng_channel::Error> id = client->get_capture_surface_id();
    return id ? id.value() : -1;
}

int OruSystemHostClient_SetCodecDef(OruSystemHostClient* client, const ORU_CODEC_DEF* definition)
{
    return client && definition && client->set_codec_def(*definition) ? 1 : 0;
}

int OruSystemHostClient_SetSurfaceDimensions(OruSystemHostClient* client, uint32_t height,
                                             uint32_t width)
{
    return client && client->set_surface_dimensions(height, width) ? 1 : 0;
}

int OruSystemHostClient_GetSystemInfo(OruSystemHostClient* client, ORU_SYSTEM_INFO* info)
{
    return client && info && client->get_system_info(*info) ? 1 : 0;
}

int OruSystemHostClient_SetCaptureSurfaceId(OruSystemHostClient* client, uint32_t surfaceId)
{
    return client ? Sent(client->set_capture_surface_id(Word(surfaceId))) : -1;
}

int OruSystemHostClient_SetSurfaceId(OruSystemHostClient* client, uint32_t surfaceId)
{
    return client ? Sent(client->set_surface_id(Word(surfaceId))) : -1;
}

int OruSystemHostClient_SetCodecQualityMode(OruSystemHostClient* client, uint32_t mode)
{
    return client ? Sent(client->set_codec_quality_mode(mode)) : -1;
}

int OruSystemHostClient_SetCodecId(OruSystemHostClient* client, uint32_t codecId)
{
    return client ? Sent(client->set_codec_id(Word(codecId))) : -1;
}

int OruSystemHostClient_SetPerformanceFlags(OruSystemHostClient* client, uint32_t flags)
{
    return client ? Sent(client->set_performance_flags(flags)) : -1;
}

int OruSystemHostClient_ReadyForSurfaceUpdate(OruSystemHostClient* client)
{
    return client ? Sent(client->ready_for_surface_update()) : -1;
}

void OruSystemHostClient_MouseEvent(OruSystemHostClient* client, uint32_t flags, int32_t x,
                                    int32_t y)
{
    if (client)
        (void)client->mouse_event(Byte(flags), Coordinate(x), Coordinate(y));
}

void OruSystemHostClient_ScrollEvent(OruSystemHostClient* client, uint32_t flags,
                                     int32_t horizontal, int32_t vertical)
{
    if (client)
        (void)client->scroll_event(Byte(flags), Coordinate(horizontal), Coordinate(vertical));
}

void OruSystemHostClient_KeyboardEvent(OruSystemHostClient* client, uint32_t flags, uint32_t code)
{
    if (client)
        (void)client->keyboard_event(Byte(flags), Word(code));
}

void OruSystemHostClient_UnicodeEvent(OruSystemHostClient* client, uint32_t flags,
                                      const uint8_t* bytes)
{
    if (client && bytes)
        (void)client->unicode_event(Byte(flags), bytes);
}

void OruSystemHostClient_ToggleEvent(OruSystemHostClient* client, uint32_t flags, uint32_t state)
{
    if (client)
        (void)client->toggle_event(Byte(flags), Word(state));
}

void OruSystemHostClient_ActionEvent(OruSystemHostClient* client, uint32_t flags, uint32_t action)
{
    if (client)
        (void)client->action_event(Byte(flags), Word(action));
}
