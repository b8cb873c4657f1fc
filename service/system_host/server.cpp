/*
 * The system-host server: endpoints, dispatch of the client's messages to
 * the back end, and the back end's events sent as notifications.
 */
#include "service/system_host/server.h"

#include <cstring>
#include <new>
#include <vector>

#include "service/logging.h"

namespace quor::system_host::server
{

namespace
{

using nng_channel::Error;
using nng_channel::NngChannel;
using nng_channel::NngMessage;
using nng_channel::NngSocket;

/* ---- Messages from the client; user data is the back end. ---- */

template <typename Record> bool AppendRecord(NngMessage& reply, const Record& record)
{
    return reply.append_bytes({reinterpret_cast<const uint8_t*>(&record), sizeof(record)}).is_ok();
}

void HandleControlNotification(OruSystem* system, MessageType type, NngMessage& message)
{
    switch (type)
    {
    case MessageType::MouseEvent:
    case MessageType::ScrollEvent:
        if (const auto m = view_exact<PointMsg>(kLogTarget, message))
        {
            auto slot = type == MessageType::MouseEvent ? system->MouseEvent : system->ScrollEvent;
            if (slot)
                (void)slot(system, m->flags, m->x, m->y);
        }
        return;
    case MessageType::KeyboardEvent:
    case MessageType::ToggleEvent:
    case MessageType::ActionEvent:
        if (const auto m = view_exact<FlagsValueMsg>(kLogTarget, message))
        {
            auto slot = type == MessageType::KeyboardEvent ? system->KeyboardEvent
                        : type == MessageType::ToggleEvent ? system->ToggleEvent
                                                           : system->ActionEvent;
            if (slot)
                (void)slot(system, m->flags, m->value);
        }
        return;
    case MessageType::UnicodeEvent:
        if (const auto m = view_exact<UnicodeMsg>(kLogTarget, message); m && system->UnicodeEvent)
            (void)OruSystem_UnicodeEvent(system, m->flags, m->bytes);
        return;
    case MessageType::SetCodecQualityMode:
    case MessageType::SetPerformanceFlags:
        if (const auto m = view_exact<U32Msg>(kLogTarget, message))
        {
            auto slot = type == MessageType::SetCodecQualityMode ? system->SetCodecQualityMode
                                                                 : system->SetPerformanceFlags;
            if (slot)
                (void)slot(system, m->value);
        }
        return;
    case MessageType::SetCodecId:
        if (const auto m = view_exact<U16Msg>(kLogTarget, message); m && system->SetCodecId)
            (void)OruSystem_SetCodecId(system, m->value);
        return;
    default:
        log_unhandled(kLogTarget, type);
        return;
    }
}

/* The reply of a request, or false for the failure reply. */
bool AnswerControl(OruSystem* system, NngMessage& request, MessageType type, NngMessage& reply)
{
    switch (type)
    {
    case MessageType::GetSystemInfo:
    {
        /* The back end starts from the client's contents. */
        std::optional<SystemInfoMsg> m = view_exact<SystemInfoMsg>(kLogTarget, request);
        if (!m || !system->GetInfo)
            return false;
        const int result = OruSystem_GetInfo(system, &m->info);
        m->type = result > 0 ? 1 : 0;
        return AppendRecord(reply, *m);
    }
    case MessageType::IsCodecSupported:
    case MessageType::SetCodecDef:
    {
        ByteReply answer = {1, 0};
        if (type == MessageType::IsCodecSupported)
        {
            const auto m = view_exact<U16Msg>(kLogTarget, request);
            if (!m || !system->IsCodecSupported)
                return false;
            answer.value = static_cast<uint8_t>(OruSystem_IsCodecSupported(system, m->value));
        }
        else
        {
            const auto m = view_exact<CodecDefMsg>(kLogTarget, request);
            if (!m || !system->SetCodecDef)
                return false;
            answer.value = static_cast<uint8_t>(OruSystem_SetCodecDef(system, &m->definition));
        }
        return AppendRecord(reply, answer);
    }
    default:
        log_invalid_request_type(kLogTarget, type);
        return false;
    }
}

bool AnswerEnumSurfaces(OruSystem* system, NngMessage& reply)
{
    if (!system->EnumSurfaces)
        return false;
    ORU_SURFACE_DEF surfaces[ORU_SURFACE_MAX_COUNT] = {};
    const int count = OruSystem_EnumSurfaces(system, surfaces, ORU_SURFACE_MAX_COUNT);
    /* More than the capacity would be a back end writing past the array;
     * refuse it rather than send what it claims. */
    if (count <= 0 || count > ORU_SURFACE_MAX_COUNT)
    {
        QUOR_ERROR(kLogTarget, "enum_surfaces invalid surface count %d", count);
        return false;
    }
    const EnumSurfacesReplyHead head = {1, static_cast<uint16_t>(count)};
    return AppendRecord(reply, head) &&
           reply
               .append_bytes({reinterpret_cast<const uint8_t*>(surfaces),
                              sizeof(ORU_SURFACE_DEF) * static_cast<size_t>(count)})
               .is_ok();
}

bool AnswerGraphics(OruSystem* system, NngMessage& request, MessageType type, NngMessage& reply)
{
    switch (type)
    {
    case MessageType::EnumSurfaces:
        return AnswerEnumSurfaces(system, reply);
    case MessageType::GetGraphicsUpdate:
    {
        if (!system->GetGraphicsUpdate)
            return false;
        /* The back end sizes the reply and writes it whole. */
        const int result = OruSystem_GetGraphicsUpdate(system, reply.handle());
        if (result <= 0)
            QUOR_ERROR(kLogTarget, "get_graphics_update failed with %d", result);
        return result > 0;
    }
    case MessageType::SetSurfaceDimensions:
    {
        const auto m = view_exact<SurfaceDimensionsMsg>(kLogTarget, request);
        if (!m || !system->SetSurfaceDimensions)
            return false;
        (void)OruSystem_SetSurfaceDimensions(system, m->height, m->width);
        return AppendRecord(reply, StatusReply{1});
    }
    case MessageType::GetCaptureSurfaceId:
    {
        if (!view_exact<TypeMsg>(kLogTarget, request) || !system->GetCaptureSurfaceId)
            return false;
        const U16Reply answer = {1, OruSystem_GetCaptureSurfaceId(system)};
        return AppendRecord(reply, answer);
    }
    default:
        log_invalid_request_type(kLogTarget, type);
        return false;
    }
}

using Answer = bool (*)(OruSystem*, NngMessage&, MessageType, NngMessage&);

/* Every request is answered: the reply exists before the request is read. */
OruNngMessage* HandleRequest(OruNngMessage* handle, OruSystem* system, Answer answer)
{
    Result<NngMessage, Error> created = NngMessage::create();
    if (!created)
        return nullptr;
    NngMessage reply = std::move(created).value();
    NngMessage request = NngMessage::from_handle(handle);
    const std::optional<MessageType> type = validate(request);
    if (!type || !answer(system, request, *type, reply))
        (void)reply.response_status_fail();
    return reply.release();
}

OruNngMessage* HandleControlRequest(OruNngMessage* handle, void* user_data)
{
    return HandleRequest(handle, static_cast<OruSystem*>(user_data), AnswerControl);
}

OruNngMessage* HandleGraphicsRequest(OruNngMessage* handle, void* user_data)
{
    return HandleRequest(handle, static_cast<OruSystem*>(user_data), AnswerGraphics);
}

void HandleGraphicsNotification(OruSystem* system, MessageType type, NngMessage& message)
{
    switch (type)
    {
    case MessageType::SetSurfaceId:
    case MessageType::SetCaptureSurfaceId:
        if (const auto m = view_exact<U16Msg>(kLogTarget, message))
        {
            auto slot = type == MessageType::SetSurfaceId ? system->SetSurfaceId
                                                          : system->SetCaptureSurfaceId;
            if (slot)
                (void)slot(system, m->value);
        }
        return;
    case MessageType::ReadyForSurfaceUpdate:
    case MessageType::UpdateDesktop:
        /* Optional operations: a back end without them drops the message. */
        if (view_exact<TypeMsg>(kLogTarget, message))
        {
            auto slot = type == MessageType::ReadyForSurfaceUpdate ? system->ReadyForSurfaceUpdate
                                                                   : system->UpdateDesktop;
            if (slot)
                (void)slot(system);
        }
        return;
    default:
        log_unhandled(kLogTarget, type);
        return;
    }
}

void HandleGraphicsDisconnected(OruNngConnectionContext*, void* user_data)
{
    static_cast<SystemHostServer*>(user_data)->graphics_client_left();
}

/* ---- The back end's events; context is the server. ---- */

void OnMousePosition(void* context, uint8_t flags, int32_t x, int32_t y)
{
    (void)static_cast<SystemHostServer*>(context)->send_mouse_position(flags, x, y);
}

void OnMouseCursor(void* context, const ORU_MOUSE_CURSOR_DEF* cursor)
{
    (void)static_cast<SystemHostServer*>(context)->send_mouse_cursor(cursor);
}

void OnSurfaceChange(void* context, const ORU_SURFACE_LIST_REQ_MSG* list)
{
    (void)static_cast<SystemHostServer*>(context)->send_surface_change(list);
}

void OnDisplayChange(void* context)
{
    (void)static_cast<SystemHostServer*>(context)->send_display_change();
}

/* Opens, configures and starts one endpoint's channel. */
Result<NngChannel, Error> ListenOn(ipc::IpcObjectId object, bool in_process, OruSystem* system,
                                   SystemHostServer* server, bool graphics)
{
    Result<std::string, Error> url = get_url(object, in_process);
    if (!url)
        return Err(url.error());
    Result<NngSocket, Error> socket = NngSocket::listen(url.value(), false);
    if (!socket)
        return Err(socket.error());
    Result<NngChannel, Error> made = NngChannel::create(std::move(socket).value());
    if (!made)
        return made;
    NngChannel channel = std::move(made).value();
    Result<void, Error> registered =
        graphics ? channel.register_on_notification_callback(
                       notification_handler<OruSystem, HandleGraphicsNotification>, system)
                 : channel.register_on_notification_callback(
                       notification_handler<OruSystem, HandleControlNotification>, system);
    if (registered)
        registered = channel.register_on_request_callback(
            graphics ? HandleGraphicsRequest : HandleControlRequest, system);
    if (registered && graphics)
        registered =
            channel.register_on_pipe_disconnected_callback(HandleGraphicsDisconnected, server);
    if (!registered)
        return Err(registered.error());
    Result<void, Error> started = channel.start();
    if (!started)
        return Err(started.error());
    return channel;
}

/* Sends a notification: -1 after "called ... on closed channel" when the
 * channel is absent, and at once when no client is connected, so that the
 * back end's threads never wait for an absent client; a connected client's
 * send waits at most the socket's send time-out, so that a burst of events
 * is not lost. */
int SendNotification(std::optional<NngChannel>& channel, const char* what,
                     Result<NngMessage, Error> message)
{
    if (!channel)
    {
        QUOR_ERROR(kLogTarget, "called %s on closed channel", what);
        return -1;
    }
    if (!message || !channel->is_connected())
        return -1;
    return channel->send_notification(std::move(message).value()) ? 1 : -1;
}

template <typename Record>
int SendRecord(std::optional<NngChannel>& channel, const char* what, const Record& record)
{
    return SendNotification(channel, what, NngMessage::from_record(record));
}

/* The MouseCursor body: the type, the definition's 24-byte head and the
 * three blocks with the head's lengths. */
Result<NngMessage, Error> CursorMessage(const ORU_MOUSE_CURSOR_DEF* cursor)
{
    if (!cursor)
        return Err(Error::value());
    MouseCursorHead head = {static_cast<uint32_t>(MessageType::MouseCursor), {}};
    memcpy(head.cursor, cursor, sizeof(head.cursor));
    Result<NngMessage, Error> message = NngMessage::from_record(head);
    const std::pair<const uint8_t*, uint32_t> blocks[] = {
        {cursor->andMask, cursor->andMaskLength},
        {cursor->colorData, cursor->colorLength},
        {cursor->image, cursor->imageLength},
    };
    for (const auto& [block, length] : blocks)
    {
        if (!message || length == 0)
            continue;
        /* A length without its block would send what lies elsewhere. */
        if (!block)
            return Err(Error::value());
        Result<void, Error> appended = message.value().append_bytes({block, length});
        if (!appended)
            return Err(appended.error());
    }
    return message;
}

} // namespace

SystemHostServer::SystemHostServer(OruSystem* system, bool in_process)
    : system_(system), owns_system_(true), in_process_(in_process ? 1 : 0)
{
}

std::unique_ptr<SystemHostServer> SystemHostServer::create(bool in_process)
{
    OruSystem* system = OruPlatform_SystemNew(nullptr, nullptr);
    if (!system)
        return nullptr;
    (void)OruSystem_Init(system);
    std::unique_ptr<SystemHostServer> server(new (std::nothrow)
                                                 SystemHostServer(system, in_process));
    if (!server)
        OruSystem_Free(system);
    return server;
}

SystemHostServer::~SystemHostServer()
{
    stop();
    if (owns_system_ && system_)
        OruSystem_Free(system_);
}

void SystemHostServer::register_events(bool on)
{
    struct Event
    {
        const char* name;
        OruCallbackProc function;
    };
    const Event events[] = {
        {ORU_SYSTEM_ON_MOUSE_POSITION, OruCallback_Proc(OnMousePosition)},
        {ORU_SYSTEM_ON_MOUSE_CURSOR, OruCallback_Proc(OnMouseCursor)},
        {ORU_SYSTEM_ON_SURFACE_CHANGE, OruCallback_Proc(OnSurfaceChange)},
        {ORU_SYSTEM_ON_DISPLAY_CHANGE, OruCallback_Proc(OnDisplayChange)},
    };
    /* A back end that does not know a name keeps working without it. */
    for (const Event& event : events)
        (void)OruSystem_RegisterCallback(system_, event.name, on ? event.function : nullptr,
                                         on ? this : nullptr);
}

Result<void, nng_channel::Error> SystemHostServer::listen()
{
    register_events(true);
    if (!control_)
    {
        Result<NngChannel, Error> control =
            ListenOn(ipc::IpcObjectId::ControlSystem, in_process_ != 0, system_, this, false);
        if (!control)
            return Err(control.error());
        control_.emplace(std::move(control).value());
    }
    if (!graphics_)
    {
        Result<NngChannel, Error> graphics =
            ListenOn(ipc::IpcObjectId::ControlSystemGfx, in_process_ != 0, system_, this, true);
        if (!graphics)
            return Err(graphics.error());
        graphics_.emplace(std::move(graphics).value());
        graphics_live_.store(graphics_->handle());
    }
    return Ok;
}

void SystemHostServer::stop()
{
    register_events(false);
    graphics_live_.store(nullptr);
    for (std::optional<NngChannel>* channel : {&control_, &graphics_})
    {
        if (*channel)
            (void)(*channel)->stop();
    }
    control_.reset();
    graphics_.reset();
}

void SystemHostServer::graphics_client_left()
{
    std::lock_guard<std::mutex> guard(left_lock_);
    /* The channel drops a pipe from its table before it reports the pipe
     * gone, so a client still listed is another one. */
    if (OruNngChannel_IsConnected(graphics_live_.load()))
        return;
    if (system_->Uninit)
        OruSystem_Uninit(system_);
}

bool SystemHostServer::has_client() const
{
    return control_ && graphics_ && control_->is_connected() && graphics_->is_connected();
}

int SystemHostServer::send_mouse_position(uint8_t flags, int32_t x, int32_t y)
{
    const PointMsg record = {static_cast<uint32_t>(MessageType::MousePosition), flags,
                             static_cast<int16_t>(x), static_cast<int16_t>(y)};
    return SendRecord(control_, "send_mouse_position", record);
}

int SystemHostServer::send_mouse_state(uint8_t state)
{
    const MouseStateMsg record = {static_cast<uint32_t>(MessageType::MouseState), state};
    return SendRecord(control_, "send_mouse_state", record);
}

int SystemHostServer::send_surface_change(const ORU_SURFACE_LIST_REQ_MSG* list)
{
    if (!list)
        return -1;
    const SurfaceChangeMsg record = {static_cast<uint32_t>(MessageType::SurfaceChange), *list};
    return SendRecord(graphics_, "send_surface_change", record);
}

int SystemHostServer::send_display_change()
{
    const TypeMsg record = {static_cast<uint32_t>(MessageType::DisplayChange)};
    return SendRecord(graphics_, "send_display_change", record);
}

int SystemHostServer::send_mouse_cursor(const ORU_MOUSE_CURSOR_DEF* cursor)
{
    return SendNotification(control_, "send_mouse_cursor", CursorMessage(cursor));
}

void SystemHostServer::enqueue_update_desktop()
{
    if (!graphics_)
        return;
    const TypeMsg record = {static_cast<uint32_t>(MessageType::UpdateDesktop)};
    Result<NngMessage, Error> message = NngMessage::from_record(record);
    if (message)
        (void)graphics_->enqueue_notification(std::move(message).value());
}

} // namespace quor::system_host::server

using quor::system_host::server::SystemHostServer;

OruSystemHostServer* OruSystemHostServer_New(int inproc)
{
    return SystemHostServer::create((inproc & 0xFF) != 0).release();
}

int OruSystemHostServer_Listen(OruSystemHostServer* server)
{
    return server && server->listen() ? 1 : -1;
}

void OruSystemHostServer_Stop(OruSystemHostServer* server)
{
    if (server)
        server->stop();
}

void OruSystemHostServer_Free(OruSystemHostServer* server) { delete server; }
