/*
 * The service layer's binding to the channel interface: the record through
 * which its channels (the chat channel, the test channel) reach the
 * interface table, the send path of their messages, the error of encoding
 * and decoding channel messages, and the service layer's view of request
 * kinds, channel states and the channel manager. Written in the service
 * layer's style; every function may be called on any thread that the
 * channel's events or worker run on.
 *
 * A slot that an operation needs but the table lacks is a programming error
 * and ends the process (quor::channel::panic).
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "utils/attributes.h"
#include "channel/channel.h"
#include "channel/channel_manager.h"

struct OruQueue;

namespace quor::channel
{

/* Ends the process after printing the message on the standard error: for
 * programming errors only, never for what a peer controls. */
[[noreturn]] void panic(const char* message);

/* The lines the service layer's channels print ("Dummy: EVENT_OPEN", the
 * serialisation failure). They go to the standard output unless a sink is
 * set; the sink (NULL restores the standard output) receives each line
 * without its line end and may be called from any thread. */
using PrintSink = std::function<void(const std::string& line)>;
void set_print_sink(PrintSink sink);
void print_line(const std::string& line);

/* The kind of an input/output error. */
enum class IoErrorKind
{
    UnexpectedEof,
    Other,
};

/* The error of encoding and decoding channel messages. */
class ChannelError
{
public:
    enum class Kind
    {
        Io,
        UnknownMsgType,
        InvalidMsg,
        InvalidPayload,
        Serialization,
        Deserialization,
    };

    static ChannelError io(IoErrorKind ioKind, std::string message)
    {
        return ChannelError(Kind::Io, ioKind, std::move(message));
    }
    static ChannelError of(Kind kind) { return ChannelError(kind, IoErrorKind::Other, {}); }
    /* The input/output error of a buffer that ends before the item. */
    static ChannelError short_buffer()
    {
        return io(IoErrorKind::UnexpectedEof, "failed to fill whole buffer");
    }

    Kind kind() const { return kind_; }
    IoErrorKind io_kind() const { return ioKind_; }
    const std::string& message() const { return message_; }

    /* The debug form: "UnknownMsgType", or for Io
     * "Io(UnexpectedEof, \"failed to fill whole buffer\")". */
    std::string debug() const;

private:
    ChannelError(Kind kind, IoErrorKind ioKind, std::string message)
        : kind_(kind), ioKind_(ioKind), message_(std::move(message))
    {
    }
    Kind kind_;
    IoErrorKind ioKind_;
    std::string message_;
};

/* A value or a ChannelError. */
template <typename T> class ORU_MUST_CHECK Result
{
public:
    Result(T value) : state_(std::move(value)) {}
    Result(ChannelError error) : state_(std::move(error)) {}
    bool ok() const { return state_.index() == 0; }
    const T& value() const { return std::get<0>(state_); }
    const ChannelError& error() const { return std::get<1>(state_); }

private:
    std::variant<T, ChannelError> state_;
};

/* Reads little-endian fields from a payload; every read checks that the
 * bytes are there and fails with the short-buffer error otherwise. */
class ByteReader
{
public:
    ByteReader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    Result<uint8_t> u8();
    Result<uint16_t> u16();
    Result<uint32_t> u32();
    Result<int16_t> i16();
    /* The next count bytes, in place (valid while the payload is). */
    Result<const uint8_t*> bytes(size_t count);

private:
    ORU_MUST_CHECK bool take(size_t count, const uint8_t** at);
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

/* Little-endian field writers for encoders. */
void put_u8(std::vector<uint8_t>& out, uint8_t value);
void put_u16(std::vector<uint8_t>& out, uint16_t value);
void put_u32(std::vector<uint8_t>& out, uint32_t value);

/* A message of a channel: its encoded size and its encoder. size() may be
 * a programming error for messages whose size is not fixed. */
class Message
{
public:
    virtual ~Message() = default;
    virtual size_t size() const = 0;
    /* Appends the encoded message; an error leaves out unspecified. */
    virtual Result<bool> encode(std::vector<uint8_t>& out) const = 0;
};

/* The interface calls, each ending the process when its slot is missing. */
ORU_MUST_CHECK int channel_init(ORU_CHANNEL_MANAGER* table, const char* name, uint32_t flags,
                                OruChannelInitEventFn initEvent);
ORU_MUST_CHECK int channel_open(ORU_CHANNEL_MANAGER* table, void* context,
                                OruChannelInitHandle initHandle, OruChannelOpenEventFn openEvent);
ORU_MUST_CHECK int channel_call(ORU_CHANNEL_MANAGER* table, OruChannelOpenHandle openHandle,
                                ORU_IO_REQUEST* irp, int32_t value);

/* A service-layer channel: the table, its init handle and, once started,
 * its open handle. */
class Channel
{
public:
    Channel(ORU_CHANNEL_MANAGER* table, OruChannelInitHandle initHandle)
        : table_(table), initHandle_(initHandle)
    {
    }
    void set_open_handle(OruChannelOpenHandle openHandle) { openHandle_ = openHandle; }

    ORU_CHANNEL_MANAGER* table() const { return table_; }
    OruChannelInitHandle init_handle() const { return initHandle_; }
    OruChannelOpenHandle open_handle() const { return openHandle_; }

    ORU_MUST_CHECK static int init(ORU_CHANNEL_MANAGER* table, const char* name, uint32_t flags,
                                   OruChannelInitEventFn initEvent)
    {
        return channel_init(table, name, flags, initEvent);
    }
    ORU_MUST_CHECK static int open(ORU_CHANNEL_MANAGER* table, void* context,
                                   OruChannelInitHandle initHandle, OruChannelOpenEventFn openEvent)
    {
        return channel_open(table, context, initHandle, openEvent);
    }
    ORU_MUST_CHECK static int start(ORU_CHANNEL_MANAGER* table, OruChannelOpenHandle openHandle);
    ORU_MUST_CHECK static int close(ORU_CHANNEL_MANAGER* table, OruChannelOpenHandle openHandle);

    /* Sends one message: -1 without an open handle or when it cannot be
     * encoded (then "failed to serialize message: " and the error's debug
     * form are printed); otherwise a heap Send request holding the encoded
     * bytes goes to Call with value, and Call's result is returned. A
     * request that Call refused is released here. */
    ORU_MUST_CHECK int send(const Message& message, int32_t value) const;

private:
    ORU_CHANNEL_MANAGER* table_;
    OruChannelInitHandle initHandle_;
    OruChannelOpenHandle openHandle_ = nullptr;
};

/* The kind of the worker's stop record. */
constexpr uint32_t kWorkerStopRequest = 0xFFFFFFFFu;

/* The worker of a service-layer channel: its own thread, running the shared
 * worker loop (utils/thread_loop.h) over its stop event and a queue of
 * owned request copies, hands each request in queue order to the handler
 * and then completes it with status 1 (or frees one without a completion).
 * It ends on the stop record queued behind the requests already queued, or
 * at once on the stop event when that record cannot be queued. Each start
 * brings a new queue, which stays until the next start or the destructor.
 *
 * queue_copy and push_stop may be called on any thread at any time while
 * the worker exists (a short lock of its own guards the queue's
 * replacement), so a channel need not hold its own locks to queue work.
 * start, end and the destructor are serialised by the channel (its event
 * functions), never called from the handler. The handler runs on the
 * worker. */
class RequestWorker
{
public:
    using Handler = std::function<void(ORU_IO_REQUEST* irp)>;

    /* name completes the messages of the panics: "the <name> worker failed
     * to wait", "no memory for the <name> queue", "failed to spawn the
     * <name> worker". */
    explicit RequestWorker(const char* name);
    /* Ends a running thread, then frees the queue and the stop event. */
    ~RequestWorker();
    RequestWorker(const RequestWorker&) = delete;
    RequestWorker& operator=(const RequestWorker&) = delete;

    /* False when the stop event could not be made. */
    bool ok() const { return stopEvent_ != nullptr; }
    /* True once a start made a queue. */
    bool has_queue() const;
    /* True from a start until the thread is joined. */
    bool running() const { return thread_.joinable(); }

    /* Ends a running thread, replaces the queue and starts the thread with
     * handler. Out of memory or threads is fatal (panic). */
    void start(Handler handler);
    /* Queues a heap copy of irp for the handler; a copy that memory or the
     * queue refuses is dropped. False without a queue. */
    bool queue_copy(const ORU_IO_REQUEST& irp);
    /* Queues the stop record behind the requests already queued, or sets
     * the stop event when it cannot be queued. Nothing without a queue. */
    void push_stop();
    /* Ends a running thread: queues the stop record (a spare one when
     * push_stop queued one already: it stays unread), joins the thread and
     * resets the stop event. Nothing when not running. */
    void end();

private:
    static BOOL on_queued(void* context, uint32_t index);
    void run();

    std::string name_;
    Handler handler_;
    /* Guards the queue pointer against its replacement by start; the
     * worker reads it unlocked, as start replaces it only while no thread
     * runs. */
    mutable std::mutex queueLock_;
    OruQueue* queue_ = nullptr;
    HANDLE stopEvent_ = nullptr;
    std::thread thread_;
};

} // namespace quor::channel

namespace quor::channel_manager
{

/* The request kinds as the service layer names them. */
enum class ChannelIrpType : uint32_t
{
    Send = 1,
    Recv = 2,
    InitBegin = 3,
    InitFinish = 4,
    Register = 5,
    Unregister = 6,
    Open = 7,
    Close = 8,
    Start = 9,
    Stop = 10,
    Suspend = 11,
    Resume = 12,
    Access = 13,
    IsEnabled = 20,
    CanEnable = 21,
    AccessRequestReq = 0x10001,
    AccessRequestRsp = 0x10002,
    ShowFileTransfers = 0x10003,
    ShowSendFile = 0x10004,
    ShowChatWindow = 0x10005,
};

/* The channel states, with the numbers of OruChannelState. */
enum class ChannelState : uint32_t
{
    Initial = 0,
    Open = 1,
    Started = 2,
    Suspended = 3,
    Stopped = 4,
    Closed = 5,
    Final = 6,
    InvalidChannel = 7,
};

/* The payload of an AccessRequestReq. */
#pragma pack(push, 1)
struct ChannelAccessRequestReq
{
    uint16_t id;
    uint16_t timeout;
};
#pragma pack(pop)
static_assert(sizeof(ChannelAccessRequestReq) == 4, "an access request is 4 bytes");

/* A handle of a channel manager; an owning handle frees the manager when it
 * is destroyed. Not copyable. */
class ChannelManager
{
public:
    ChannelManager(OruChannelManager* manager, bool owning) : manager_(manager), owning_(owning) {}
    ~ChannelManager();
    ChannelManager(const ChannelManager&) = delete;
    ChannelManager& operator=(const ChannelManager&) = delete;

    OruChannelManager* get() const { return manager_; }
    void restart_channel_host();
    ORU_MUST_CHECK int start_stopped_channels();
    /* Sends a request to "OruLocal" (OruChannelManager_LocalSendIrp). */
    ORU_MUST_CHECK int send_irp_local_channel(ORU_IO_REQUEST* irp);
    ORU_MUST_CHECK int local_return(ORU_IO_REQUEST* irp, uint32_t timeoutMs);
    /* The handle of "OruLocal", or none (NULL). */
    void* get_local_channel_handle() const;

private:
    OruChannelManager* manager_;
    bool owning_;
};

} // namespace quor::channel_manager
