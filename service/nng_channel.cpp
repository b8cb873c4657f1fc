/*
 * The service layer's wrappers of the core's sockets, messages and
 * message-socket channels. No locks of their own: the core channel
 * serialises sending and guards its pipe table.
 */
#include "service/nng_channel.h"

#include <utility>

#include "service/logging.h"

namespace quor::nng_channel
{

namespace
{

/* A URL as a C string; nothing when it holds a zero byte. */
std::optional<std::string> CString(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos)
        return std::nullopt;
    return std::string(text);
}

void PutLe32(uint8_t* out, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint64_t GetLe(const uint8_t* in, size_t size)
{
    uint64_t value = 0;
    for (size_t i = 0; i < size; i++)
        value |= uint64_t{in[i]} << (8 * i);
    return value;
}

} // namespace

std::string Error::to_string() const
{
    switch (kind_)
    {
    case Kind::Channel:
        return "A channel error occured";
    case Kind::Timeout:
        return "The request timed out";
    case Kind::OutOfMemory:
        return "Failed to allocate memory " + std::to_string(payload_);
    case Kind::InvalidMessageType:
        return "Invalid message type " + std::to_string(payload_);
    case Kind::InvalidMessage:
        return "Invalid message";
    case Kind::Value:
        return "Invalid value";
    }
    return "Invalid value";
}

std::string Error::debug_string() const
{
    switch (kind_)
    {
    case Kind::Channel:
        return "Channel";
    case Kind::Timeout:
        return "Timeout";
    case Kind::OutOfMemory:
        return "OutOfMemory(" + std::to_string(payload_) + ")";
    case Kind::InvalidMessageType:
        return "InvalidMessageType(" + std::to_string(payload_) + ")";
    case Kind::InvalidMessage:
        return "InvalidMessage";
    case Kind::Value:
        return "Value";
    }
    return "Value";
}

Result<std::string, Error> format_url(uint32_t transport, std::string_view name)
{
    const std::optional<std::string> text = CString(name);
    if (!text)
        return Err(Error::value());
    char buffer[ORU_NNG_URL_SIZE];
    const int length = OruNngTransport_FormatUrl(buffer, sizeof(buffer), transport, text->c_str());
    if (length < 0)
        return Err(Error::value());
    return std::string(buffer, static_cast<size_t>(length));
}

void log_unexpected(std::string_view type_name)
{
    QUOR_ERROR(kLogTarget, "unexpected message %.*s", static_cast<int>(type_name.size()),
               type_name.data());
}

void log_error(const Error& error) { QUOR_ERROR(kLogTarget, "%s", error.to_string().c_str()); }

/* ---- NngSocket ---- */

Result<NngSocket, Error> NngSocket::connect(std::string_view url)
{
    const std::optional<std::string> text = CString(url);
    if (!text)
        return Err(Error::value());
    OruNngSocket* handle = OruNngSocket_ConnectEx(text->c_str(), ORU_NNG_MODE_PAIR);
    if (!handle)
        return Err(Error::channel());
    return NngSocket(handle, true);
}

Result<NngSocket, Error> NngSocket::subscribe(std::string_view url)
{
    const std::optional<std::string> text = CString(url);
    if (!text)
        return Err(Error::value());
    OruNngSocket* handle = OruNngSocket_ConnectEx(text->c_str(), ORU_NNG_MODE_PUBSUB);
    if (!handle)
        return Err(Error::channel());
    return NngSocket(handle, true);
}

Result<NngSocket, Error> NngSocket::listen(std::string_view url, bool polyamorous)
{
    return listen_internal(url, ORU_NNG_MODE_PAIR, polyamorous);
}

Result<NngSocket, Error> NngSocket::publish(std::string_view url)
{
    return listen_internal(url, ORU_NNG_MODE_PUBSUB, false);
}

Result<NngSocket, Error> NngSocket::listen_internal(std::string_view url, uint32_t mode,
                                                    bool polyamorous)
{
    const std::optional<std::string> text = CString(url);
    if (!text)
        return Err(Error::value());
    OruNngSocket* handle = OruNngSocket_ListenEx(text->c_str(), mode, polyamorous ? TRUE : FALSE);
    if (!handle)
        return Err(Error::channel());
    return NngSocket(handle, true);
}

NngSocket::NngSocket(NngSocket&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), owned_(std::exchange(other.owned_, false))
{
}

NngSocket& NngSocket::operator=(NngSocket&& other) noexcept
{
    if (this != &other)
    {
        if (owned_)
            OruNngSocket_Free(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

NngSocket::~NngSocket()
{
    if (owned_)
        OruNngSocket_Free(handle_);
}

bool NngSocket::get_polyamorous() const { return OruNngSocket_GetPolyamorous(handle_) != FALSE; }

void NngSocket::set_linger(bool on) { OruNngSocket_SetLinger(handle_, on ? TRUE : FALSE); }

void NngSocket::set_non_blocking(bool on)
{
    OruNngSocket_SetNonBlocking(handle_, on ? TRUE : FALSE);
}

Result<void, Error> NngSocket::allow_access_all_users()
{
    if (OruNngSocket_AllowAccessAllUsers(handle_) != 1)
        return Err(Error::channel());
    return Ok;
}

Result<void, Error> NngSocket::allow_user(uint64_t uid)
{
    if (OruNngSocket_AllowUser(handle_, uid) != 1)
        return Err{Error::channel()};
    return Ok;
}

OruNngSocket* NngSocket::release()
{
    owned_ = false;
    return std::exchange(handle_, nullptr);
}

/* ---- NngMessage ---- */

Result<NngMessage, Error> NngMessage::create()
{
    OruNngMessage* handle = OruNngMessage_New();
    if (!handle)
        return Err(Error::out_of_memory(0));
    return NngMessage(handle, true);
}

Result<NngMessage, Error> NngMessage::clone(const NngMessage& message, bool owned)
{
    OruNngMessage* handle = OruNngMessage_Clone(message.handle_);
    if (!handle)
        return Err(Error::out_of_memory(message.get_length()));
    return NngMessage(handle, owned);
}

NngMessage::NngMessage(NngMessage&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), cursor_(std::exchange(other.cursor_, 0)),
      owned_(std::exchange(other.owned_, false))
{
}

NngMessage& NngMessage::operator=(NngMessage&& other) noexcept
{
    if (this != &other)
    {
        if (owned_)
            OruNngMessage_Free(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        cursor_ = std::exchange(other.cursor_, 0);
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

NngMessage::~NngMessage()
{
    if (owned_)
        OruNngMessage_Free(handle_);
}

Result<void, Error> NngMessage::set_length(size_t length)
{
    if (OruNngMessage_SetLength(handle_, length) != 1)
    {
        QUOR_ERROR(kLogTarget, "failed to set message length");
        return Err(Error::out_of_memory(length));
    }
    return Ok;
}

size_t NngMessage::get_length() const { return OruNngMessage_GetLength(handle_); }

uint8_t* NngMessage::get_data() { return OruNngMessage_GetData(handle_); }

const uint8_t* NngMessage::get_data() const { return OruNngMessage_GetData(handle_); }

uint32_t NngMessage::get_pipe() const { return OruNngMessage_GetPipe(handle_); }

std::optional<uint64_t> NngMessage::get_peer_user_id() const
{
    uint64_t uid = 0;
    if (OruNngMessage_GetPeerUserId(handle_, &uid) != 1)
        return std::nullopt;
    return uid;
}

Result<void, Error> NngMessage::set_pipe(NngChannel& channel, uint32_t pipe)
{
    if (OruNngMessage_SetPipe(handle_, channel.handle(), pipe) != 1)
        return Err(Error::channel());
    return Ok;
}

Result<void, Error> NngMessage::append_bytes(std::span<const uint8_t> bytes)
{
    const size_t end = cursor_ + bytes.size();
    if (end < cursor_)
        return Err(Error::out_of_memory(SIZE_MAX));
    if (end != get_length())
    {
        Result<void, Error> resized = set_length(end);
        if (!resized)
            return resized;
    }
    if (!bytes.empty())
        memcpy(get_data() + cursor_, bytes.data(), bytes.size());
    cursor_ = end;
    return Ok;
}

Result<void, Error> NngMessage::append_i32(int32_t value)
{
    uint8_t bytes[4];
    PutLe32(bytes, static_cast<uint32_t>(value));
    return append_bytes(bytes);
}

Result<std::span<const uint8_t>, Error> NngMessage::read_bytes(size_t count)
{
    const size_t length = get_length();
    if (cursor_ > length || count > length - cursor_)
    {
        QUOR_ERROR(kLogTarget, "read out of bounds");
        return Err(Error::invalid_message());
    }
    const uint8_t* data = get_data();
    const std::span<const uint8_t> bytes(data ? data + cursor_ : data, count);
    cursor_ += count;
    return bytes;
}

Result<uint32_t, Error> NngMessage::read_u32()
{
    Result<std::span<const uint8_t>, Error> bytes = read_bytes(4);
    if (!bytes)
        return Err(bytes.error());
    return static_cast<uint32_t>(GetLe(bytes.value().data(), 4));
}

Result<uint64_t, Error> NngMessage::read_u64()
{
    Result<std::span<const uint8_t>, Error> bytes = read_bytes(8);
    if (!bytes)
        return Err(bytes.error());
    return GetLe(bytes.value().data(), 8);
}

Result<size_t, Error> NngMessage::seek(size_t count)
{
    const size_t length = get_length();
    if (cursor_ > length || count > length - cursor_)
    {
        QUOR_ERROR(kLogTarget, "seek out of bounds");
        return Err(Error::invalid_message());
    }
    cursor_ += count;
    return cursor_;
}

Result<void, Error> NngMessage::response_status_fail()
{
    cursor_ = 0;
    Result<void, Error> resized = set_length(4);
    if (!resized)
        return resized;
    return append_i32(-1);
}

OruNngMessage* NngMessage::release()
{
    owned_ = false;
    cursor_ = 0;
    return std::exchange(handle_, nullptr);
}

void NngMessage::log_invalid_length() { QUOR_ERROR(kLogTarget, "invalid message length"); }

/* ---- NngChannel ---- */

Result<NngChannel, Error> NngChannel::create(NngSocket socket)
{
    OruNngChannel* handle = OruNngChannel_New(socket.handle());
    if (!handle)
        return Err(Error::channel()); /* the socket, if owned, goes with its wrapper */
    socket.release();
    return NngChannel(handle, true);
}

NngChannel::NngChannel(NngChannel&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), owned_(std::exchange(other.owned_, false))
{
}

NngChannel& NngChannel::operator=(NngChannel&& other) noexcept
{
    if (this != &other)
    {
        if (owned_)
            OruNngChannel_Free(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        owned_ = std::exchange(other.owned_, false);
    }
    return *this;
}

NngChannel::~NngChannel()
{
    if (owned_)
        OruNngChannel_Free(handle_);
}

void NngChannel::set_non_blocking(bool on)
{
    OruNngChannel_SetNonBlocking(handle_, on ? TRUE : FALSE);
}

void NngChannel::set_in_flight_request_limit(uint8_t limit)
{
    OruNngChannel_SetInFlightRequestLimit(handle_, limit);
}

void NngChannel::set_incoming_queue_size(uint8_t size)
{
    OruNngChannel_SetIncomingQueueSize(handle_, size);
}

bool NngChannel::is_connected() const { return OruNngChannel_IsConnected(handle_) != FALSE; }

Result<size_t, Error> NngChannel::get_pipes(std::vector<uint32_t>& buffer) const
{
    const size_t capacity = buffer.capacity();
    buffer.resize(capacity);
    const int count = OruNngChannel_GetPipes(handle_, buffer.data(), capacity);
    if (count < 0)
    {
        buffer.clear();
        return Err(Error::channel());
    }
    buffer.resize(std::min(static_cast<size_t>(count), capacity));
    return static_cast<size_t>(count);
}

Result<void, Error> NngChannel::start()
{
    if (OruNngChannel_Start(handle_) != 1)
        return Err(Error::channel());
    return Ok;
}

Result<void, Error> NngChannel::stop()
{
    if (OruNngChannel_Stop(handle_) != 1)
        return Err(Error::channel());
    return Ok;
}

Result<void, Error> NngChannel::send_notification(NngMessage message)
{
    /* A borrowed message belongs to whoever lent it: sending would free it. */
    if (!message.is_owned())
        return Err(Error::value());
    OruNngMessage* handle = message.release();
    if (OruNngChannel_SendNotification(handle_, handle) != 1)
    {
        OruNngMessage_Free(handle);
        return Err(Error::channel());
    }
    return Ok;
}

Result<NngMessage, Error> NngChannel::send_request(NngMessage message)
{
    if (!message.is_owned())
        return Err(Error::value());
    OruNngMessage* handle = message.release();
    OruNngMessage* response = nullptr;
    const int rv = OruNngChannel_SendRequest(handle_, handle, &response);
    if (rv == 1)
        return NngMessage(response, true);
    if (rv == 0)
        return Err(Error::timeout());
    OruNngMessage_Free(handle);
    return Err(Error::channel());
}

Result<int32_t, Error> request_i32(NngChannel& channel, NngMessage request)
{
    Result<NngMessage, Error> response = channel.send_request(std::move(request));
    if (!response)
        return Err{response.error()};
    const std::optional<int32_t> value = response.value().view<int32_t>();
    if (!value)
        return Err{Error::invalid_message()};
    return *value;
}

Result<void, Error> NngChannel::enqueue_notification(NngMessage message)
{
    if (!message.is_owned())
        return Err(Error::value());
    OruNngMessage* handle = message.release();
    if (OruNngChannel_EnqueueNotification(handle_, handle) != 1)
    {
        OruNngMessage_Free(handle);
        return Err(Error::channel());
    }
    return Ok;
}

Result<void, Error> NngChannel::register_callback(const char* name, OruCallbackProc callback,
                                                  void* user_data)
{
    if (!OruNngChannel_RegisterCallback(handle_, name, callback, user_data))
        return Err(Error::channel());
    return Ok;
}

Result<void, Error> NngChannel::register_on_notification_callback(NotificationCallback callback,
                                                                  void* user_data)
{
    return register_callback(ORU_NNG_CHANNEL_ON_NOTIFICATION, OruCallback_Proc(callback),
                             user_data);
}

void* NngChannel::unregister_on_notification_callback()
{
    return OruNngChannel_UnregisterCallback(handle_, ORU_NNG_CHANNEL_ON_NOTIFICATION);
}

Result<void, Error> NngChannel::register_on_request_callback(RequestCallback callback,
                                                             void* user_data)
{
    return register_callback(ORU_NNG_CHANNEL_ON_REQUEST, OruCallback_Proc(callback), user_data);
}

void* NngChannel::unregister_on_request_callback()
{
    return OruNngChannel_UnregisterCallback(handle_, ORU_NNG_CHANNEL_ON_REQUEST);
}

Result<void, Error> NngChannel::register_on_pipe_connected_callback(PipeCallback callback,
                                                                    void* user_data)
{
    return register_callback(ORU_NNG_CHANNEL_ON_PIPE_CONNECTED, OruCallback_Proc(callback),
                             user_data);
}

void* NngChannel::unregister_on_pipe_connected_callback()
{
    return OruNngChannel_UnregisterCallback(handle_, ORU_NNG_CHANNEL_ON_PIPE_CONNECTED);
}

Result<void, Error> NngChannel::register_on_pipe_disconnected_callback(PipeCallback callback,
                                                                       void* user_data)
{
    return register_callback(ORU_NNG_CHANNEL_ON_PIPE_DISCONNECTED, OruCallback_Proc(callback),
                             user_data);
}

void* NngChannel::unregister_on_pipe_disconnected_callback()
{
    return OruNngChannel_UnregisterCallback(handle_, ORU_NNG_CHANNEL_ON_PIPE_DISCONNECTED);
}

} // namespace quor::nng_channel
