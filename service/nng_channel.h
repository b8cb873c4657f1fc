/*
 * The service layer's typed access to the core's message-socket channel
 * (channel/nng_channel.h): sockets by role, a message with a cursor for
 * bounds-checked appends and reads and fixed-record views, the failure
 * reply, and one error type. Every control channel of the layer (service
 * control and broadcast, session control, system host, channel-host control,
 * client control) opens its socket, builds and reads its bodies and runs
 * its traffic through this module.
 *
 * Body encoding shared by those protocols: a request or notification body
 * starts with a u32 message type, then the record's fields packed
 * little-endian without padding; a reply carries the result record alone;
 * the failure reply is the 4-byte i32 -1; a reader takes a body only when it
 * has the record's exact size (or at least the head's size for a record with
 * a variable tail).
 *
 * Handlers of received messages follow one pattern: read_message_type (which
 * logs "read out of bounds" and the error's text, or the unknown type's
 * text), log_unexpected for a known type that this side does not handle,
 * view (which logs "invalid message length"), and a request always answered,
 * with its result record or the failure reply.
 *
 * Ownership: owned wrappers free their core object when they go away; a
 * wrapper made from a handle borrows it and never frees it. Sending consumes
 * an owned message; a borrowed one is never sent (Value). Callbacks run on
 * the core channel's threads (see channel/nng_channel.h). Errors are logged
 * under the target "quor::nng_channel".
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "channel/nng_channel.h"
#include "utils/result.h"

namespace quor::nng_channel
{

/* The log target of this module. */
inline constexpr char kLogTarget[] = "quor::nng_channel";

/* The error of every operation of the module. */
class Error
{
public:
    enum class Kind
    {
        Channel,
        Timeout,
        OutOfMemory,
        InvalidMessageType,
        InvalidMessage,
        Value,
    };

    static Error channel() { return Error(Kind::Channel, 0); }
    static Error timeout() { return Error(Kind::Timeout, 0); }
    static Error out_of_memory(size_t length) { return Error(Kind::OutOfMemory, length); }
    static Error invalid_message_type(uint32_t type)
    {
        return Error(Kind::InvalidMessageType, type);
    }
    static Error invalid_message() { return Error(Kind::InvalidMessage, 0); }
    static Error value() { return Error(Kind::Value, 0); }

    Kind kind() const { return kind_; }
    /* The asked length (OutOfMemory) or the type (InvalidMessageType). */
    uint64_t payload() const { return payload_; }

    /* "A channel error occured", "The request timed out", "Failed to allocate
     * memory N", "Invalid message type N", "Invalid message", "Invalid
     * value". */
    std::string to_string() const;

    /* The variant name with its payload: "Channel", "OutOfMemory(12)". */
    std::string debug_string() const;

    bool operator==(const Error& other) const = default;

private:
    Error(Kind kind, uint64_t payload) : kind_(kind), payload_(payload) {}
    Kind kind_;
    uint64_t payload_;
};

/* The URL of endpoint name on transport 1 (in process) or 2 (ipc), formatted
 * by the core into 512 bytes. Value when it cannot be formatted or the name
 * holds a zero byte. */
Result<std::string, Error> format_url(uint32_t transport, std::string_view name);

class NngChannel;

/* A core socket; owned until a channel takes it. Move-only. */
class NngSocket
{
public:
    /* Pair dialer. */
    static Result<NngSocket, Error> connect(std::string_view url);
    /* Subscriber dialer, subscribed to every topic. */
    static Result<NngSocket, Error> subscribe(std::string_view url);
    /* Pair listener; a polyamorous one serves several peers, addressed by pipe. */
    static Result<NngSocket, Error> listen(std::string_view url, bool polyamorous);
    /* Publisher listener. */
    static Result<NngSocket, Error> publish(std::string_view url);
    /* A listener with mode (0 pair, 1 publisher) and the polyamorous flag. */
    static Result<NngSocket, Error> listen_internal(std::string_view url, uint32_t mode,
                                                    bool polyamorous);

    NngSocket(NngSocket&& other) noexcept;
    NngSocket& operator=(NngSocket&& other) noexcept;
    NngSocket(const NngSocket&) = delete;
    NngSocket& operator=(const NngSocket&) = delete;
    ~NngSocket();

    bool get_polyamorous() const;
    /* On: stopping first waits until 100 ms have passed since the last send. */
    void set_linger(bool on);
    /* On: the dialer starts in the background and keeps retrying. */
    void set_non_blocking(bool on);
    /* Opens an ipc listener to every local user (before it starts). */
    Result<void, Error> allow_access_all_users();
    /* Admits one more user at an ipc listener, beside our own and root
     * (before it starts); Channel when the core refuses. */
    Result<void, Error> allow_user(uint64_t uid);

    OruNngSocket* handle() const { return handle_; }
    bool is_owned() const { return owned_; }
    /* Gives up ownership; the handle is the caller's. */
    OruNngSocket* release();

private:
    NngSocket(OruNngSocket* handle, bool owned) : handle_(handle), owned_(owned) {}
    OruNngSocket* handle_;
    bool owned_;
};

/* A core message with a cursor over its body. Move-only. */
class NngMessage
{
public:
    /* An owned, empty message (length 0, cursor 0). */
    static Result<NngMessage, Error> create();

    /* An owned message whose body is the record's bytes. */
    template <typename Record> static Result<NngMessage, Error> from_record(const Record& record)
    {
        static_assert(std::is_trivially_copyable_v<Record>, "records are plain bytes");
        Result<NngMessage, Error> message = create();
        if (!message)
            return message;
        const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
        Result<void, Error> appended = message.value().append_bytes({bytes, sizeof(Record)});
        if (!appended)
            return Err(appended.error());
        return message;
    }

    /* A copy of the core message (kind, id, length, body, pipe); owned as asked. */
    static Result<NngMessage, Error> clone(const NngMessage& message, bool owned);

    /* A borrowed view of a received message, cursor 0. */
    static NngMessage from_handle(OruNngMessage* handle) { return NngMessage(handle, false); }

    NngMessage(NngMessage&& other) noexcept;
    NngMessage& operator=(NngMessage&& other) noexcept;
    NngMessage(const NngMessage&) = delete;
    NngMessage& operator=(const NngMessage&) = delete;
    ~NngMessage();

    /* Resizes the body; OutOfMemory(length) after "failed to set message
     * length" when the core refuses (over 16 MiB or no memory). */
    Result<void, Error> set_length(size_t length);
    size_t get_length() const;
    uint8_t* get_data();
    const uint8_t* get_data() const;
    /* The pipe the message arrived on. */
    uint32_t get_pipe() const;
    /* The user id of the ipc peer that sent it; nothing when unknown (not
     * ipc, or the pipe has gone). */
    std::optional<uint64_t> get_peer_user_id() const;
    /* Directs the message to one connected peer of a polyamorous listener;
     * Channel when the core refuses. */
    Result<void, Error> set_pipe(NngChannel& channel, uint32_t pipe);

    /* Writes at the cursor: the body's length becomes cursor + count (cutting
     * or growing it), the bytes are copied and the cursor advances. */
    Result<void, Error> append_bytes(std::span<const uint8_t> bytes);
    Result<void, Error> append_i32(int32_t value);

    /* Reads at the cursor and advances it; InvalidMessage after "read out of
     * bounds" past the end, with the cursor unchanged. */
    Result<uint32_t, Error> read_u32();
    Result<uint64_t, Error> read_u64();
    /* The count bytes at the cursor, valid until the body changes. */
    Result<std::span<const uint8_t>, Error> read_bytes(size_t count);
    /* Advances the cursor; the position reached, or InvalidMessage after
     * "seek out of bounds". */
    Result<size_t, Error> seek(size_t count);
    void rewind() { cursor_ = 0; }
    size_t position() const { return cursor_; }

    /* The body as the record when its length is exactly the record's size;
     * nothing after "invalid message length" otherwise. */
    template <typename Record> std::optional<Record> view() const
    {
        return view_bytes<Record>(get_length() == sizeof(Record));
    }

    /* The head of a record with a variable tail: the body must hold at least
     * the head. */
    template <typename Head> std::optional<Head> view_head() const
    {
        return view_bytes<Head>(get_length() >= sizeof(Head));
    }

    /* Turns the message into the failure reply: the 4-byte i32 -1. */
    Result<void, Error> response_status_fail();

    OruNngMessage* handle() const { return handle_; }
    bool is_owned() const { return owned_; }
    /* Gives up ownership; the handle is the caller's. */
    OruNngMessage* release();

private:
    friend class NngChannel;
    NngMessage(OruNngMessage* handle, bool owned) : handle_(handle), cursor_(0), owned_(owned) {}

    template <typename Record> std::optional<Record> view_bytes(bool fits) const
    {
        static_assert(std::is_trivially_copyable_v<Record>, "records are plain bytes");
        if (!fits)
        {
            log_invalid_length();
            return std::nullopt;
        }
        Record record;
        memcpy(&record, get_data(), sizeof(Record));
        return record;
    }
    static void log_invalid_length();

    OruNngMessage* handle_;
    size_t cursor_;
    bool owned_;
};

/* Reads the u32 type at the cursor, maps it with from_u32 (nothing for an
 * unknown value) and rewinds to 0, so that the handler then views the whole
 * body, type included, as one record. InvalidMessage after "read out of
 * bounds", InvalidMessageType(value) for an unknown type; either error's
 * text is logged. */
template <typename Type>
Result<Type, Error> read_message_type(NngMessage& message,
                                      std::optional<Type> (*from_u32)(uint32_t));

/* Logs "unexpected message " followed by the type's name. */
void log_unexpected(std::string_view type_name);

/* Logs an error's text. */
void log_error(const Error& error);

/* A core channel over a socket. Move-only. */
class NngChannel
{
public:
    using NotificationCallback = void (*)(OruNngMessage* message, void* user_data);
    using RequestCallback = OruNngMessage* (*)(OruNngMessage* request, void* user_data);
    using PipeCallback = void (*)(OruNngConnectionContext* connection, void* user_data);

    /* An owned channel that takes the socket. Channel when the core cannot
     * make it; an owned socket is then freed. */
    static Result<NngChannel, Error> create(NngSocket socket);

    /* A borrowed view. */
    static NngChannel from_handle(OruNngChannel* handle) { return NngChannel(handle, false); }

    NngChannel(NngChannel&& other) noexcept;
    NngChannel& operator=(NngChannel&& other) noexcept;
    NngChannel(const NngChannel&) = delete;
    NngChannel& operator=(const NngChannel&) = delete;
    /* An owned channel is stopped and freed with its socket. */
    ~NngChannel();

    void set_non_blocking(bool on);
    void set_in_flight_request_limit(uint8_t limit);
    void set_incoming_queue_size(uint8_t size);

    bool is_connected() const;
    /* Fills buffer with connected pipe ids, at most its capacity, sets its
     * length to the number written and returns the number connected. */
    Result<size_t, Error> get_pipes(std::vector<uint32_t>& buffer) const;

    Result<void, Error> start();
    Result<void, Error> stop();

    /* Sends a notification; the message is consumed (freed on failure). */
    Result<void, Error> send_notification(NngMessage message);
    /* Sends a request and waits for its response (10000 ms on ipc, without
     * limit in process). Timeout when none came or the pipe went away;
     * Channel on failure (the request is freed). */
    Result<NngMessage, Error> send_request(NngMessage message);
    /* Puts a notification into the channel's own incoming queue; consumed
     * either way; Channel when fewer than 2 free places remain. */
    Result<void, Error> enqueue_notification(NngMessage message);

    /* Callbacks with a user-data pointer; removal returns the user data
     * (nullptr when none was registered). Unregister after stop, then
     * release the user data. */
    Result<void, Error> register_on_notification_callback(NotificationCallback callback,
                                                          void* user_data);
    void* unregister_on_notification_callback();
    Result<void, Error> register_on_request_callback(RequestCallback callback, void* user_data);
    void* unregister_on_request_callback();
    Result<void, Error> register_on_pipe_connected_callback(PipeCallback callback, void* user_data);
    void* unregister_on_pipe_connected_callback();
    Result<void, Error> register_on_pipe_disconnected_callback(PipeCallback callback,
                                                               void* user_data);
    void* unregister_on_pipe_disconnected_callback();

    OruNngChannel* handle() const { return handle_; }
    bool is_owned() const { return owned_; }

private:
    NngChannel(OruNngChannel* handle, bool owned) : handle_(handle), owned_(owned) {}
    Result<void, Error> register_callback(const char* name, OruCallbackProc callback,
                                          void* user_data);
    OruNngChannel* handle_;
    bool owned_;
};

/* A borrowed view of the core's per-pipe record, in pipe callbacks. */
class NngConnectionContext
{
public:
    static NngConnectionContext from_handle(OruNngConnectionContext* handle)
    {
        return NngConnectionContext(handle);
    }
    uint32_t get_pipe_id() const { return OruNngConnectionContext_GetPipeId(handle_); }
    /* The peer's process id (ipc only, else 0). */
    uint64_t get_process_id() const { return OruNngConnectionContext_GetProcessId(handle_); }
    /* The peer's user id (ipc only); nothing when unknown. */
    std::optional<uint64_t> get_user_id() const
    {
        uint64_t uid = 0;
        if (OruNngConnectionContext_GetUserId(handle_, &uid) != 1)
            return std::nullopt;
        return uid;
    }

private:
    explicit NngConnectionContext(OruNngConnectionContext* handle) : handle_(handle) {}
    OruNngConnectionContext* handle_;
};

/* Sends a request whose reply is one i32 and reads it: the errors of
 * send_request, or InvalidMessage after "invalid message length" when the
 * reply is not 4 bytes. */
Result<int32_t, Error> request_i32(NngChannel& channel, NngMessage request);

/* The same for a request made of one record. */
template <typename Record>
Result<int32_t, Error> request_i32(NngChannel& channel, const Record& record)
{
    Result<NngMessage, Error> request = NngMessage::from_record(record);
    if (!request)
        return Err{request.error()};
    return request_i32(channel, std::move(request).value());
}

/* The request handler pattern: the reply is created first, the type is read
 * (read_message_type logs a short body or an unknown type), and answer
 * (type, request, reply) fills the reply, returning false when it did not
 * (it logs why); every such path ends in the failure reply. Returns the
 * reply's handle for the core, or nullptr when no message can be made. */
template <typename Type, typename Answer>
OruNngMessage* answer_request(OruNngMessage* handle, std::optional<Type> (*from_u32)(uint32_t),
                              Answer answer)
{
    Result<NngMessage, Error> created = NngMessage::create();
    if (!created)
        return nullptr;
    NngMessage reply = std::move(created).value();
    NngMessage request = NngMessage::from_handle(handle);
    const Result<Type, Error> type = read_message_type(request, from_u32);
    if (!type || !answer(type.value(), request, reply))
        (void)reply.response_status_fail();
    return reply.release();
}

template <typename Type>
Result<Type, Error> read_message_type(NngMessage& message,
                                      std::optional<Type> (*from_u32)(uint32_t))
{
    Result<uint32_t, Error> raw = message.read_u32();
    message.rewind();
    if (!raw)
    {
        log_error(raw.error());
        return Err(raw.error());
    }
    const std::optional<Type> type = from_u32(raw.value());
    if (!type)
    {
        const Error error = Error::invalid_message_type(raw.value());
        log_error(error);
        return Err(error);
    }
    return *type;
}

} // namespace quor::nng_channel
