/*
 * The service layer's channel binding (see channel_binding.h).
 */
#include "channel/channel_binding.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "channel/irp.h"
#include "core/io_request.h"
#include "utils/event.h"
#include "utils/queue.h"
#include "utils/thread_loop.h"

namespace quor::channel
{

namespace
{

std::mutex gPrintLock;
PrintSink gPrintSink;

} // namespace

void panic(const char* message)
{
    fprintf(stderr, "%s\n", message ? message : "panic");
    fflush(stderr);
    abort();
}

void set_print_sink(PrintSink sink)
{
    std::lock_guard<std::mutex> guard(gPrintLock);
    gPrintSink = std::move(sink);
}

void print_line(const std::string& line)
{
    std::lock_guard<std::mutex> guard(gPrintLock);
    if (gPrintSink)
    {
        gPrintSink(line);
        return;
    }
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

std::string ChannelError::debug() const
{
    switch (kind_)
    {
    case Kind::Io:
        return std::string("Io(") +
               (ioKind_ == IoErrorKind::UnexpectedEof ? "UnexpectedEof" : "Other") + ", \"" +
               message_ + "\")";
    case Kind::UnknownMsgType:
        return "UnknownMsgType";
    case Kind::InvalidMsg:
        return "InvalidMsg";
    case Kind::InvalidPayload:
        return "InvalidPayload";
    case Kind::Serialization:
        return "Serialization";
    case Kind::Deserialization:
        return "Deserialization";
    }
    return "Unknown";
}

bool ByteReader::take(size_t count, const uint8_t** at)
{
    if (!data_ || size_ - position_ < count)
        return false;
    *at = data_ + position_;
    position_ += count;
    return true;
}

Result<const uint8_t*> ByteReader::bytes(size_t count)
{
    const uint8_t* at = nullptr;
    if (!take(count, &at))
        return ChannelError::short_buffer();
    return at;
}

Result<uint8_t> ByteReader::u8()
{
    const uint8_t* at = nullptr;
    if (!take(1, &at))
        return ChannelError::short_buffer();
    return at[0];
}

Result<uint16_t> ByteReader::u16()
{
    const uint8_t* at = nullptr;
    if (!take(2, &at))
        return ChannelError::short_buffer();
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

Result<uint32_t> ByteReader::u32()
{
    const uint8_t* at = nullptr;
    if (!take(4, &at))
        return ChannelError::short_buffer();
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

Result<int16_t> ByteReader::i16()
{
    Result<uint16_t> value = u16();
    if (!value.ok())
        return value.error();
    return static_cast<int16_t>(value.value());
}

void put_u8(std::vector<uint8_t>& out, uint8_t value) { out.push_back(value); }

void put_u16(std::vector<uint8_t>& out, uint16_t value)
{
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put_u32(std::vector<uint8_t>& out, uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(value >> shift));
}

int channel_init(ORU_CHANNEL_MANAGER* table, const char* name, uint32_t flags,
                 OruChannelInitEventFn initEvent)
{
    if (!table || !table->Init)
        panic("channel interface without Init");
    return table->Init(table, nullptr, nullptr, name, flags, initEvent);
}

int channel_open(ORU_CHANNEL_MANAGER* table, void* context, OruChannelInitHandle initHandle,
                 OruChannelOpenEventFn openEvent)
{
    if (!table || !table->Open)
        panic("channel interface without Open");
    /* The open handle comes back with EVENT_START; this output is not kept. */
    OruChannelOpenHandle openHandle = nullptr;
    return table->Open(initHandle, context, &openHandle, openEvent);
}

int channel_call(ORU_CHANNEL_MANAGER* table, OruChannelOpenHandle openHandle, ORU_IO_REQUEST* irp,
                 int32_t value)
{
    if (!table || !table->Call)
        panic("channel interface without Call");
    return table->Call(openHandle, irp, value);
}

int Channel::start(ORU_CHANNEL_MANAGER* table, OruChannelOpenHandle openHandle)
{
    if (!table || !table->Start)
        panic("channel interface without Start");
    return table->Start(openHandle);
}

int Channel::close(ORU_CHANNEL_MANAGER* table, OruChannelOpenHandle openHandle)
{
    if (!table || !table->Close)
        panic("channel interface without Close");
    return table->Close(openHandle);
}

int Channel::send(const Message& message, int32_t value) const
{
    if (!openHandle_)
        return -1;
    std::vector<uint8_t> bytes;
    Result<bool> encoded = message.encode(bytes);
    if (!encoded.ok())
    {
        print_line("failed to serialize message: " + encoded.error().debug());
        return -1;
    }
    ORU_IO_REQUEST* irp = OruIoRequest_New();
    if (!irp)
        return -1;
    irp->type = ORU_CHANNEL_IRP_SEND;
    irp->complete = OruIoRequest_CompleteDefault;
    if (!bytes.empty())
    {
        irp->input.data = static_cast<uint8_t*>(malloc(bytes.size()));
        if (!irp->input.data)
        {
            OruIoRequest_Free(irp);
            return -1;
        }
        memcpy(irp->input.data, bytes.data(), bytes.size());
        irp->input.size = static_cast<uint32_t>(bytes.size());
        irp->input.flags = ORU_IO_BUFFER_FLAG_OWNED;
        irp->input.free = free;
    }
    const int result = channel_call(table_, openHandle_, irp, value);
    /* A refused request was not completed and is still ours. */
    if (result < 0)
        OruIoRequest_Free(irp);
    return result;
}

namespace
{

void FreeRequest(void* irp) { OruIoRequest_Free(static_cast<ORU_IO_REQUEST*>(irp)); }

} // namespace

RequestWorker::RequestWorker(const char* name)
    : name_(name ? name : ""), stopEvent_(oru_event_create(TRUE, FALSE))
{
}

RequestWorker::~RequestWorker()
{
    end();
    OruQueue_Free(queue_);
    if (stopEvent_)
        oru_event_close(stopEvent_);
}

bool RequestWorker::has_queue() const
{
    std::lock_guard<std::mutex> guard(queueLock_);
    return queue_ != nullptr;
}

void RequestWorker::start(Handler handler)
{
    end();
    handler_ = std::move(handler);
    OruQueue* queue = OruQueue_New(TRUE, 0, 0);
    if (!queue)
        panic(("no memory for the " + name_ + " queue").c_str());
    OruQueue_Object(queue)->objectFree = FreeRequest;
    {
        std::lock_guard<std::mutex> guard(queueLock_);
        std::swap(queue, queue_);
    }
    /* What the old queue still held is dropped with it. */
    OruQueue_Free(queue);
    try
    {
        thread_ = std::thread(&RequestWorker::run, this);
    }
    catch (const std::system_error&)
    {
        panic(("failed to spawn the " + name_ + " worker").c_str());
    }
}

bool RequestWorker::queue_copy(const ORU_IO_REQUEST& irp)
{
    std::lock_guard<std::mutex> guard(queueLock_);
    if (!queue_)
        return false;
    ORU_IO_REQUEST* copy = quor::irp::IoRequest::duplicate_on_heap(irp);
    if (copy && !OruQueue_Enqueue(queue_, copy))
        OruIoRequest_Free(copy);
    return true;
}

void RequestWorker::push_stop()
{
    std::lock_guard<std::mutex> guard(queueLock_);
    if (!queue_)
        return;
    ORU_IO_REQUEST* stop = OruIoRequest_New();
    if (stop)
        stop->type = kWorkerStopRequest;
    if (!stop || !OruQueue_Enqueue(queue_, stop))
    {
        OruIoRequest_Free(stop);
        oru_event_set(stopEvent_);
    }
}

void RequestWorker::end()
{
    if (!thread_.joinable())
        return;
    push_stop();
    try
    {
        thread_.join();
    }
    catch (const std::system_error&)
    {
        panic("call to join() failed");
    }
    oru_event_reset(stopEvent_);
}

/* One request, in queue order; FALSE on the stop record, which ends the loop. */
BOOL RequestWorker::on_queued(void* context, uint32_t)
{
    auto* self = static_cast<RequestWorker*>(context);
    auto* irp = static_cast<ORU_IO_REQUEST*>(OruQueue_Dequeue(self->queue_));
    if (!irp)
        return TRUE;
    if (irp->type == kWorkerStopRequest)
    {
        OruIoRequest_Free(irp);
        return FALSE;
    }
    self->handler_(irp);
    if (irp->complete)
        OruIoRequest_Complete(irp, 1);
    else
        OruIoRequest_Free(irp);
    return TRUE;
}

void RequestWorker::run()
{
    if (OruThreadLoop_RunWork(stopEvent_, OruQueue_Event(queue_), on_queued, this) < 0)
        panic(("the " + name_ + " worker failed to wait").c_str());
}

} // namespace quor::channel

namespace quor::channel_manager
{

ChannelManager::~ChannelManager()
{
    if (owning_)
        OruChannelManager_Free(manager_);
}

void ChannelManager::restart_channel_host() { OruChannelManager_RestartChannelHost(manager_); }

int ChannelManager::start_stopped_channels()
{
    return OruChannelManager_StartStoppedChannels(manager_);
}

int ChannelManager::send_irp_local_channel(ORU_IO_REQUEST* irp)
{
    return OruChannelManager_LocalSendIrp(manager_, ORU_CHANNEL_NAME_LOCAL, irp);
}

int ChannelManager::local_return(ORU_IO_REQUEST* irp, uint32_t timeoutMs)
{
    return OruChannelManager_LocalReturn(manager_, irp, timeoutMs);
}

void* ChannelManager::get_local_channel_handle() const
{
    return OruChannelManager_GetLocalHandle(manager_, ORU_CHANNEL_NAME_LOCAL);
}

} // namespace quor::channel_manager
