/*
 * The test channel (see dummy_channel.h): its messages, event functions
 * and worker.
 */
#include "channel/dummy_channel.h"

#include <new>
#include <string>
#include <system_error>
#include <thread>

#include "channel/irp.h"
#include "core/io_request.h"
#include "utils/event.h"
#include "utils/queue.h"
#include "utils/thread_loop.h"

namespace quor::dummy
{

quor::channel::Result<bool> DummyMsgHdr::encode(std::vector<uint8_t>& out) const
{
    quor::channel::put_u8(out, subtype);
    quor::channel::put_u8(out, flags);
    return true;
}

quor::channel::Result<bool> DummyTest1Msg::encode(std::vector<uint8_t>& out) const
{
    quor::channel::put_u32(out, x);
    quor::channel::put_u16(out, static_cast<uint16_t>(y));
    return true;
}

quor::channel::Result<bool> DummyTest2Msg::encode(std::vector<uint8_t>& out) const
{
    quor::channel::put_u8(out, a);
    quor::channel::put_u8(out, b);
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

size_t DummyMsg::size() const { quor::channel::panic("the size of a DummyMsg is not fixed"); }

quor::channel::Result<bool> DummyMsg::encode(std::vector<uint8_t>& out) const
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
        return quor::channel::ChannelError::of(quor::channel::ChannelError::Kind::UnknownMsgType);
    }
}

quor::channel::Result<DummyMsg> DummyMsg::decode(const uint8_t* data, size_t size)
{
    quor::channel::ByteReader reader(data, size);
    DummyMsg msg;
    const quor::channel::Result<uint8_t> subtype = reader.u8();
    if (!subtype.ok())
        return subtype.error();
    const quor::channel::Result<uint8_t> flags = reader.u8();
    if (!flags.ok())
        return flags.error();
    msg.header.subtype = subtype.value();
    msg.header.flags = flags.value();
    if (msg.header.subtype == ORU_DUMMY_TEST1)
    {
        const quor::channel::Result<uint32_t> x = reader.u32();
        if (!x.ok())
            return x.error();
        const quor::channel::Result<int16_t> y = reader.i16();
        if (!y.ok())
            return y.error();
        msg.test1.x = x.value();
        msg.test1.y = y.value();
        return msg;
    }
    if (msg.header.subtype == ORU_DUMMY_TEST2)
    {
        const quor::channel::Result<uint8_t> a = reader.u8();
        if (!a.ok())
            return a.error();
        const quor::channel::Result<uint8_t> b = reader.u8();
        if (!b.ok())
            return b.error();
        msg.test2.a = a.value();
        msg.test2.b = b.value();
        return msg;
    }
    return quor::channel::ChannelError::of(quor::channel::ChannelError::Kind::UnknownMsgType);
}

} // namespace quor::dummy

namespace
{

using quor::dummy::DummyMsg;

/* The channel object. queue holds the worker's owned request copies (the
 * event functions put them in, the worker takes them out; a new queue comes
 * with each start). stopEvent ends the worker at once when its stop record
 * cannot be queued. */
struct DummyChannel
{
    ORU_CHANNEL_MANAGER* table;
    quor::channel::Channel handle;
    OruQueue* queue;
    HANDLE stopEvent;
    std::thread worker;
};

void FreeRequest(void* irp) { OruIoRequest_Free(static_cast<ORU_IO_REQUEST*>(irp)); }

/* Queues the stop record behind the requests already queued; when it cannot
 * be made or queued, the stop event ends the worker instead. */
void PushStop(DummyChannel* object)
{
    ORU_IO_REQUEST* stop = OruIoRequest_New();
    if (stop)
        stop->type = ORU_DUMMY_STOP_REQUEST;
    if (!stop || !OruQueue_Enqueue(object->queue, stop))
    {
        OruIoRequest_Free(stop);
        oru_event_set(object->stopEvent);
    }
}

/* Ends a started worker: its stop record is queued (again, when EVENT_STOP
 * queued one already; the spare stays unread) and the thread joined. */
void EndWorker(DummyChannel* object)
{
    if (!object->worker.joinable())
        return;
    PushStop(object);
    try
    {
        object->worker.join();
    }
    catch (const std::system_error&)
    {
        quor::channel::panic("call to join() failed");
    }
    oru_event_reset(object->stopEvent);
}

void HandleRequest(const quor::channel::Channel& handle, ORU_IO_REQUEST* irp)
{
    const quor::channel::Result<DummyMsg> decoded =
        DummyMsg::decode(irp->input.data, irp->input.size);
    if (!decoded.ok())
    {
        quor::channel::print_line("Dummy: Failed to parse message: " + decoded.error().debug() +
                                  " ");
        return;
    }
    const DummyMsg& msg = decoded.value();
    if (msg.header.subtype == ORU_DUMMY_TEST2)
    {
        quor::channel::print_line("Dummy: Received Test2, a = " + std::to_string(msg.test2.a) +
                                  ", b = " + std::to_string(msg.test2.b));
        return;
    }
    quor::channel::print_line("Dummy: Received Test1, x = " + std::to_string(msg.test1.x) +
                              ", y = " + std::to_string(msg.test1.y));
    quor::channel::print_line("Dummy: Sending Test2, a = 55, b = 66");
    /* The dummy channel only prints; a lost reply shows in the peer's output. */
    (void)handle.send(DummyMsg::Test2(55, 66), -1);
}

/* The worker's handler of the queue's event: one request, in queue order;
 * FALSE on the stop record, which ends the loop. */
BOOL OnQueued(void* context, uint32_t)
{
    auto* object = static_cast<DummyChannel*>(context);
    auto* irp = static_cast<ORU_IO_REQUEST*>(OruQueue_Dequeue(object->queue));
    if (!irp)
        return TRUE;
    if (irp->type == ORU_DUMMY_STOP_REQUEST)
    {
        OruIoRequest_Free(irp);
        return FALSE;
    }
    HandleRequest(object->handle, irp);
    if (irp->complete)
        OruIoRequest_Complete(irp, 1);
    else
        OruIoRequest_Free(irp);
    return TRUE;
}

/* The worker: the shared loop over the stop event and the queue's event.
 * The event functions leave the handle and the queue alone while it runs. */
void Worker(DummyChannel* object)
{
    if (OruThreadLoop_RunWork(object->stopEvent, OruQueue_Event(object->queue), OnQueued, object) <
        0)
        quor::channel::panic("the dummy worker failed to wait");
}

void OnStart(DummyChannel* object, OruChannelOpenHandle openHandle)
{
    /* A second start replaces the first worker, which is ended first. */
    EndWorker(object);
    object->handle.set_open_handle(openHandle);
    OruQueue_Free(object->queue);
    object->queue = OruQueue_New(TRUE, 0, 0);
    if (!object->queue)
        quor::channel::panic("no memory for the dummy queue");
    OruQueue_Object(object->queue)->objectFree = FreeRequest;
    quor::channel::print_line("Dummy: Sending Test1, x = 1, y = 2");
    /* The dummy channel only prints; a lost message shows in the peer's output. */
    (void)object->handle.send(DummyMsg::Test1(1, 2), -1);
    try
    {
        object->worker = std::thread(Worker, object);
    }
    catch (const std::system_error&)
    {
        quor::channel::panic("failed to spawn the dummy worker");
    }
}

/* Frees the object once its worker has ended. */
void FreeObject(DummyChannel* object)
{
    OruQueue_Free(object->queue);
    if (object->stopEvent)
        oru_event_close(object->stopEvent);
    delete object;
}

} // namespace

int OruDummyClient_ChannelEntry(ORU_CHANNEL_MANAGER* channelInterface)
{
    return quor::channel::channel_init(channelInterface, ORU_CHANNEL_NAME_DUMMY,
                                       ORU_DUMMY_CLIENT_FLAGS, OruDummyServer_InitEvent);
}

int OruDummyServer_ChannelEntry(ORU_CHANNEL_MANAGER* channelInterface)
{
    return quor::channel::channel_init(channelInterface, ORU_CHANNEL_NAME_DUMMY,
                                       ORU_DUMMY_SERVER_FLAGS, OruDummyServer_InitEvent);
}

int OruDummyServer_InitEvent(ORU_CHANNEL_MANAGER* channelInterface, void* context,
                             OruChannelInitHandle initHandle, int event, void* arg1, void* arg2)
{
    (void)context;
    switch (event)
    {
    case EVENT_OPEN:
    {
        quor::channel::print_line("Dummy: EVENT_OPEN");
        DummyChannel* object = new (std::nothrow)
            DummyChannel{channelInterface, {channelInterface, initHandle}, nullptr, nullptr, {}};
        if (!object)
            return -1;
        object->stopEvent = oru_event_create(TRUE, FALSE);
        if (!object->stopEvent)
        {
            FreeObject(object);
            return -1;
        }
        const int result = quor::channel::Channel::open(channelInterface, object, initHandle,
                                                        OruDummyChannel_OpenEvent);
        if (result < 0)
            FreeObject(object);
        return result;
    }
    case EVENT_CLOSE:
    {
        quor::channel::print_line("Dummy: EVENT_CLOSE");
        auto* object = static_cast<DummyChannel*>(arg1);
        /* The worker has ended on the stop record of EVENT_STOP; joining it
         * before Close keeps a late send of its off the closing handle. */
        if (object)
            EndWorker(object);
        /* The object goes whatever the table answers. */
        (void)quor::channel::Channel::close(channelInterface,
                                            static_cast<OruChannelOpenHandle>(arg2));
        if (object)
            FreeObject(object);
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
        quor::channel::print_line("Dummy: EVENT_IRP");
        auto* irp = static_cast<ORU_IO_REQUEST*>(arg1);
        if (object && object->queue && irp)
        {
            ORU_IO_REQUEST* copy = quor::irp::IoRequest::duplicate_on_heap(*irp);
            if (copy && !OruQueue_Enqueue(object->queue, copy))
                OruIoRequest_Free(copy);
        }
        return 1;
    }
    case EVENT_START:
        quor::channel::print_line("Dummy: EVENT_START");
        if (object)
            OnStart(object, openHandle);
        return 1;
    case EVENT_STOP:
        quor::channel::print_line("Dummy: EVENT_STOP");
        if (object && object->queue)
            PushStop(object);
        return 1;
    default:
        return 1;
    }
}
