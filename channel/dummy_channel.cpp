/*
 * The test channel (see dummy_channel.h): its messages, event functions
 * and worker.
 */
#include "channel/dummy_channel.h"

#include <new>
#include <string>

#include "core/io_request.h"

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

static_assert(ORU_DUMMY_STOP_REQUEST == quor::channel::kWorkerStopRequest,
              "the dummy's stop record is the binding worker's");

/* The channel object: its binding handle and its worker, which holds the
 * owned request copies the event functions queue. */
struct DummyChannel
{
    DummyChannel(ORU_CHANNEL_MANAGER* t, OruChannelInitHandle initHandle)
        : table(t), handle(t, initHandle)
    {
    }
    ORU_CHANNEL_MANAGER* table;
    quor::channel::Channel handle;
    quor::channel::RequestWorker worker{"dummy"};
};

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

void OnStart(DummyChannel* object, OruChannelOpenHandle openHandle)
{
    /* A second start replaces the first worker, which is ended first. */
    object->worker.end();
    object->handle.set_open_handle(openHandle);
    /* The worker only handles what is queued; the handle stays as set while
     * it runs. */
    object->worker.start([object](ORU_IO_REQUEST* irp) { HandleRequest(object->handle, irp); });
    quor::channel::print_line("Dummy: Sending Test1, x = 1, y = 2");
    /* The dummy channel only prints; a lost message shows in the peer's output. */
    (void)object->handle.send(DummyMsg::Test1(1, 2), -1);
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
        auto* object = new (std::nothrow) DummyChannel(channelInterface, initHandle);
        if (!object)
            return -1;
        if (!object->worker.ok())
        {
            delete object;
            return -1;
        }
        const int result = quor::channel::Channel::open(channelInterface, object, initHandle,
                                                        OruDummyChannel_OpenEvent);
        if (result < 0)
            delete object;
        return result;
    }
    case EVENT_CLOSE:
    {
        quor::channel::print_line("Dummy: EVENT_CLOSE");
        auto* object = static_cast<DummyChannel*>(arg1);
        /* The worker has ended on the stop record of EVENT_STOP; joining it
         * before Close keeps a late send of its off the closing handle. */
        if (object)
            object->worker.end();
        /* The object goes whatever the table answers. */
        (void)quor::channel::Channel::close(channelInterface,
                                            static_cast<OruChannelOpenHandle>(arg2));
        delete object;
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
        if (object && irp)
            (void)object->worker.queue_copy(*irp);
        return 1;
    }
    case EVENT_START:
        quor::channel::print_line("Dummy: EVENT_START");
        if (object)
            OnStart(object, openHandle);
        return 1;
    case EVENT_STOP:
        quor::channel::print_line("Dummy: EVENT_STOP");
        if (object)
            object->worker.push_stop();
        return 1;
    default:
        return 1;
    }
}
