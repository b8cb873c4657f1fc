/*
 * The test channel (see dummy_channel.h): its messages, event functions
 * and worker.
 */
#include "channel/dummy_channel.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "core/io_request.h"

namespace dummy
{

channel::Result<bool> DummyMsgHdr::encode(std::vector<uint8_t>& out) const
{
    channel::put_u8(out, subtype);
    channel::put_u8(out, flags);
    return true;
}

channel::Result<bool> DummyTest1Msg::encode(std::vector<uint8_t>& out) const
{
    channel::put_u32(out, x);
    channel::put_u16(out, static_cast<uint16_t>(y));
    return true;
}

channel::Result<bool> DummyTest2Msg::encode(std::vector<uint8_t>& out) const
{
    channel::put_u8(out, a);
    channel::put_u8(out, b);
    return true;
}

DummyMsg DummyMsg::Test1(uint32_t x, int16_t y)
{
    DummyMsg msg;
    msg.header.subtype = ORU_DUMMY_TEST1;
    msg.test1.x = x;
    msg.test1.y = y;
    return msg;
}

DummyMsg DummyMsg::Test2(uint8_t a, uint8_t b)
{
    DummyMsg msg;
    msg.header.subtype = ORU_DUMMY_TEST2;
    msg.test2.a = a;
    msg.test2.b = b;
    return msg;
}

size_t DummyMsg::size() const { channel::panic("the size of a DummyMsg is not fixed"); }

channel::Result<bool> DummyMsg::encode(std::vector<uint8_t>& out) const
{
    if (channel::Result<bool> written = header.encode(out); !written.ok())
        return written;
    switch (header.subtype)
    {
    case ORU_DUMMY_TEST1:
        return test1.encode(out);
    case ORU_DUMMY_TEST2:
        return test2.encode(out);
    default:
        return channel::ChannelError::of(channel::ChannelError::Kind::UnknownMsgType);
    }
}

channel::Result<DummyMsg> DummyMsg::decode(const uint8_t* data, size_t size)
{
    channel::ByteReader reader(data, size);
    DummyMsg msg;
    const channel::Result<uint8_t> subtype = reader.u8();
    if (!subtype.ok())
        return subtype.error();
    const channel::Result<uint8_t> flags = reader.u8();
    if (!flags.ok())
        return flags.error();
    msg.header.subtype = subtype.value();
    msg.header.flags = flags.value();
    if (msg.header.subtype == ORU_DUMMY_TEST1)
    {
        const channel::Result<uint32_t> x = reader.u32();
        if (!x.ok())
            return x.error();
        const channel::Result<int16_t> y = reader.i16();
        if (!y.ok())
            return y.error();
        msg.test1.x = x.value();
        msg.test1.y = y.value();
        return msg;
    }
    if (msg.header.subtype == ORU_DUMMY_TEST2)
    {
        const channel::Result<uint8_t> a = reader.u8();
        if (!a.ok())
            return a.error();
        const channel::Result<uint8_t> b = reader.u8();
        if (!b.ok())
            return b.error();
        msg.test2.a = a.value();
        msg.test2.b = b.value();
        return msg;
    }
    return channel::ChannelError::of(channel::ChannelError::Kind::UnknownMsgType);
}

} // namespace dummy

namespace
{

using dummy::DummyMsg;

/* The worker's queue of owned request copies. The event functions hold the
 * sending end and the worker the receiving end, each a share of it. */
class RequestQueue
{
public:
    ~RequestQueue()
    {
        for (ORU_IO_REQUEST* irp : items_)
            OruIoRequest_Free(irp);
    }
    void Push(ORU_IO_REQUEST* irp)
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            items_.push_back(irp);
        }
        ready_.notify_one();
    }
    ORU_IO_REQUEST* Pop()
    {
        std::unique_lock<std::mutex> guard(lock_);
        ready_.wait(guard, [this] { return !items_.empty(); });
        ORU_IO_REQUEST* irp = items_.front();
        items_.pop_front();
        return irp;
    }

private:
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<ORU_IO_REQUEST*> items_;
};

struct DummyChannel
{
    ORU_CHANNEL_MANAGER* table;
    channel::Channel handle;
    std::shared_ptr<RequestQueue> queue;
    std::thread worker;
};

void PushStop(RequestQueue& queue)
{
    ORU_IO_REQUEST* stop = OruIoRequest_New();
    if (!stop)
        channel::panic("no memory for the stop record");
    stop->type = ORU_DUMMY_STOP_REQUEST;
    queue.Push(stop);
}

/* Ends a started worker: its stop record is queued (again, when EVENT_STOP
 * queued one already; the spare stays unread) and the thread joined. */
void EndWorker(DummyChannel* object)
{
    if (!object->worker.joinable())
        return;
    if (object->queue)
        PushStop(*object->queue);
    try
    {
        object->worker.join();
    }
    catch (const std::system_error&)
    {
        channel::panic("call to join() failed");
    }
}

void HandleRequest(const channel::Channel& handle, ORU_IO_REQUEST* irp)
{
    const channel::Result<DummyMsg> decoded = DummyMsg::decode(irp->input.data, irp->input.size);
    if (!decoded.ok())
    {
        channel::print_line("Dummy: Failed to parse message: " + decoded.error().debug() + " ");
        return;
    }
    const DummyMsg& msg = decoded.value();
    if (msg.header.subtype == ORU_DUMMY_TEST2)
    {
        channel::print_line("Dummy: Received Test2, a = " + std::to_string(msg.test2.a) +
                            ", b = " + std::to_string(msg.test2.b));
        return;
    }
    channel::print_line("Dummy: Received Test1, x = " + std::to_string(msg.test1.x) +
                        ", y = " + std::to_string(msg.test1.y));
    channel::print_line("Dummy: Sending Test2, a = 55, b = 66");
    /* The dummy channel only prints; a lost reply shows in the peer's output. */
    (void)handle.send(DummyMsg::Test2(55, 66), -1);
}

void Worker(channel::Channel handle, std::shared_ptr<RequestQueue> queue)
{
    for (;;)
    {
        ORU_IO_REQUEST* irp = queue->Pop();
        if (irp->type == ORU_DUMMY_STOP_REQUEST)
        {
            OruIoRequest_Free(irp);
            return;
        }
        HandleRequest(handle, irp);
        if (irp->complete)
            OruIoRequest_Complete(irp, 1);
        else
            OruIoRequest_Free(irp);
    }
}

void OnStart(DummyChannel* object, OruChannelOpenHandle openHandle)
{
    object->handle.set_open_handle(openHandle);
    /* A second start replaces the first worker, which is ended first. */
    EndWorker(object);
    object->queue = std::make_shared<RequestQueue>();
    channel::print_line("Dummy: Sending Test1, x = 1, y = 2");
    /* The dummy channel only prints; a lost message shows in the peer's output. */
    (void)object->handle.send(DummyMsg::Test1(1, 2), -1);
    try
    {
        object->worker = std::thread(Worker, object->handle, object->queue);
    }
    catch (const std::system_error&)
    {
        channel::panic("failed to spawn the dummy worker");
    }
}

} // namespace

int OruDummyClient_ChannelEntry(ORU_CHANNEL_MANAGER* channelInterface)
{
    return channel::channel_init(channelInterface, ORU_CHANNEL_NAME_DUMMY, ORU_DUMMY_CLIENT_FLAGS,
                                 OruDummyServer_InitEvent);
}

int OruDummyServer_ChannelEntry(ORU_CHANNEL_MANAGER* channelInterface)
{
    return channel::channel_init(channelInterface, ORU_CHANNEL_NAME_DUMMY, ORU_DUMMY_SERVER_FLAGS,
                                 OruDummyServer_InitEvent);
}

int OruDummyServer_InitEvent(ORU_CHANNEL_MANAGER* channelInterface, void* context,
                             OruChannelInitHandle initHandle, int event, void* arg1, void* arg2)
{
    (void)context;
    switch (event)
    {
    case EVENT_OPEN:
    {
        channel::print_line("Dummy: EVENT_OPEN");
        DummyChannel* object = new (std::nothrow)
            DummyChannel{channelInterface, {channelInterface, initHandle}, {}, {}};
        if (!object)
            return -1;
        const int result =
            channel::Channel::open(channelInterface, object, initHandle, OruDummyChannel_OpenEvent);
        if (result < 0)
            delete object;
        return result;
    }
    case EVENT_CLOSE:
    {
        channel::print_line("Dummy: EVENT_CLOSE");
        auto* object = static_cast<DummyChannel*>(arg1);
        /* The object goes whatever the table answers. */
        (void)channel::Channel::close(channelInterface, static_cast<OruChannelOpenHandle>(arg2));
        if (object)
        {
            EndWorker(object);
            object->queue.reset();
            delete object;
        }
        return 1;
    }
    default:
        return -1;
    }
}

int OruDummyChannel_OpenEvent(void* context, OruChannelOpenHandle openHandle, int event, void* arg1,
                              void* arg2)
{
    (void)arg2;
    auto* object = static_cast<DummyChannel*>(context);
    switch (event)
    {
    case EVENT_IRP:
    {
        channel::print_line("Dummy: EVENT_IRP");
        auto* irp = static_cast<ORU_IO_REQUEST*>(arg1);
        if (object && object->queue && irp)
        {
            if (ORU_IO_REQUEST* copy = channel::duplicate_request(irp))
                object->queue->Push(copy);
        }
        return 1;
    }
    case EVENT_START:
        channel::print_line("Dummy: EVENT_START");
        if (object)
            OnStart(object, openHandle);
        return 1;
    case EVENT_STOP:
        channel::print_line("Dummy: EVENT_STOP");
        if (object && object->queue)
            PushStop(*object->queue);
        return 1;
    default:
        return 1;
    }
}
