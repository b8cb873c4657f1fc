/*
 * Closing a channel while its own worker keeps calling the interface: the
 * manager lets calls in flight finish before it clears the open record and
 * refuses the later ones with -1, whatever order the channel closes and
 * joins in. Closing a channel while the receive thread is delivering data
 * to its handler: the close waits for the handler before the channel's
 * object may go, unless the handler itself closes. scripts/tsan.sh runs
 * them under ThreadSanitizer as well.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "channel/channel_test_fixture.h"
#include "core/access_control.h"

namespace
{

using namespace quor::channel_test;

/* A channel whose worker, from EVENT_START until it is told to end, calls
 * Write, Call with a Send request and IsEnabled on its open handle without
 * pause. Its EVENT_CLOSE closes the handle first and joins the worker
 * after, the order a channel may get wrong. It records the results of the
 * calls the worker made after Close had returned, and what framesSent
 * counted when Close returned. */
class BusyChannel
{
public:
    ~BusyChannel()
    {
        /* Only a test that failed before the teardown leaves a worker. */
        end_.store(true);
        if (worker_.joinable())
            worker_.join();
    }

    /* How many frames the side has written: read when Close returns. */
    std::function<size_t()> framesSent;

    int Register(ORU_CHANNEL_MANAGER* table)
    {
        table_ = table;
        return table->Init(table, this, nullptr, "Busy", 0x60000, InitEvent);
    }

    /* Blocks (bounded) until the worker made at least count calls. */
    bool WaitForCalls(uint64_t count)
    {
        for (int i = 0; i < 20000 && calls_.load() < count; i++)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        return calls_.load() >= count;
    }

    bool Closed() const { return closed_.load(); }
    size_t FramesAtClose() const { return framesAtClose_; }
    /* Results of the calls that began after Close had returned. */
    std::vector<int> LateResults()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return late_;
    }

private:
    static int Complete(ORU_IO_REQUEST* irp) { return OruIoRequest_CompleteDefault(irp); }

    void Work()
    {
        uint8_t payload[3] = {1, 2, 3};
        while (!end_.load())
        {
            const bool afterClose = closed_.load();
            int results[3];
            results[0] = table_->Write(open_, payload, sizeof(payload));
            ORU_IO_REQUEST* irp = OruIoRequest_New();
            if (!irp)
                break;
            irp->type = ORU_CHANNEL_IRP_SEND;
            irp->input.data = payload;
            irp->input.size = sizeof(payload);
            irp->complete = Complete;
            results[1] = table_->Call(open_, irp, -1);
            if (results[1] < 0) /* refused: not completed, still ours */
                OruIoRequest_Free(irp);
            results[2] = table_->IsEnabled(open_, ORU_ACCESS_CONTROL_CHAT);
            calls_.fetch_add(1);
            if (afterClose)
            {
                std::lock_guard<std::mutex> guard(lock_);
                late_.insert(late_.end(), results, results + 3);
            }
        }
    }

    static int InitEvent(ORU_CHANNEL_MANAGER* table, void* context, OruChannelInitHandle init,
                         int event, void*, void* arg2)
    {
        auto* self = static_cast<BusyChannel*>(context);
        if (event == EVENT_OPEN)
            return table->Open(init, self, &self->open_, OpenEvent);
        if (event != EVENT_CLOSE)
            return 1;
        const int closed = table->Close(static_cast<OruChannelOpenHandle>(arg2));
        self->framesAtClose_ = self->framesSent();
        self->closed_.store(true);
        /* Let the worker make calls on the closed handle before it ends. */
        const uint64_t seen = self->calls_.load();
        for (int i = 0; i < 20000 && self->calls_.load() < seen + 2; i++)
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        self->end_.store(true);
        if (self->worker_.joinable())
            self->worker_.join();
        return closed;
    }

    static int OpenEvent(void* context, OruChannelOpenHandle, int event, void*, void*)
    {
        auto* self = static_cast<BusyChannel*>(context);
        if (event == EVENT_START && !self->worker_.joinable())
            self->worker_ = std::thread([self] { self->Work(); });
        return 1;
    }

    ORU_CHANNEL_MANAGER* table_ = nullptr;
    OruChannelOpenHandle open_ = nullptr;
    std::thread worker_;
    std::atomic<bool> end_{false};
    std::atomic<bool> closed_{false};
    std::atomic<uint64_t> calls_{0};
    size_t framesAtClose_ = 0;
    std::mutex lock_;
    std::vector<int> late_;
};

// Many rounds: both sides' workers keep sending while each session terminates on its receive
// thread; calls in flight finish before Close returns, later ones answer -1 and write nothing.
TEST(ChannelClose, WorkerSendingWhileSessionTerminates)
{
    for (int round = 0; round < 25; round++)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        /* Frames a closed channel's peer still sent are dropped with an error line. */
        LogLevelScope quiet("OruChannel", WLOG_OFF);
        LoopbackOptions options;
        options.delivery = Delivery::Thread;
        BusyChannel busy[2]; /* outlives the managers, which may still call it */
        ChannelLoopback loop(options);
        for (Side side : {Side::Viewer, Side::Sharer})
        {
            BusyChannel& channel = busy[static_cast<int>(side)];
            channel.framesSent = [&loop, side]
            { return loop.SentOf(side, ORU_FRAME_KIND_CHANNEL, 0).size(); };
            ASSERT_EQ(channel.Register(loop.Interface(side)), 1);
        }
        ASSERT_EQ(loop.Connect(), 1);
        for (BusyChannel& channel : busy)
            ASSERT_TRUE(channel.WaitForCalls(3));
        for (Side side : {Side::Viewer, Side::Sharer})
            EXPECT_EQ(loop.RunOn(side, [&loop, side]
                                 { return OruChannelManager_Terminate(loop.Manager(side)); }),
                      1);
        for (Side side : {Side::Viewer, Side::Sharer})
        {
            BusyChannel& channel = busy[static_cast<int>(side)];
            ASSERT_TRUE(channel.Closed());
            const std::vector<int> late = channel.LateResults();
            EXPECT_FALSE(late.empty());
            EXPECT_EQ(late, std::vector<int>(late.size(), -1));
            EXPECT_EQ(loop.SentOf(side, ORU_FRAME_KIND_CHANNEL, 0).size(), channel.FramesAtClose());
        }
    }
}

/* What a delivery test watches, kept outside the channel's object, which
 * the close may free. */
struct DeliveryWatch
{
    std::atomic<int> deliveries{0};
    std::atomic<bool> inHandler{false};
    std::atomic<bool> closing{false};    /* the other thread is about to close */
    std::atomic<int> selfCloseResult{0}; /* Close's result inside the handler */
    std::atomic<uint32_t> marker{0};     /* what the handler read of its object */
};

/* A channel whose handler for received data holds the delivery a while and
 * then reads its own object, as a handler parsing into its state does. On
 * EVENT_CLOSE it closes its handle and frees itself, as real channels do. */
class SlowReader
{
public:
    static constexpr uint32_t kMarker = 0x5A5A1234u;

    SlowReader(DeliveryWatch* watch, bool closeInHandler)
        : watch_(watch), closeInHandler_(closeInHandler)
    {
    }

    int Register(ORU_CHANNEL_MANAGER* table)
    {
        table_ = table;
        return table->Init(table, this, nullptr, "Slow", ORU_CHANNEL_FLAG_READABLE, InitEvent);
    }
    ORU_CHANNEL_MANAGER* Table() const { return table_; }
    OruChannelOpenHandle Open() const { return open_.load(); }

private:
    static int InitEvent(ORU_CHANNEL_MANAGER* table, void* context, OruChannelInitHandle init,
                         int event, void*, void* arg2)
    {
        auto* self = static_cast<SlowReader*>(context);
        if (event == EVENT_OPEN)
        {
            OruChannelOpenHandle handle = nullptr;
            const int opened = table->Open(init, self, &handle, OpenEvent);
            self->open_.store(handle);
            return opened;
        }
        if (event != EVENT_CLOSE)
            return 1;
        const int closed = table->Close(static_cast<OruChannelOpenHandle>(arg2));
        delete self;
        return closed;
    }

    static int OpenEvent(void* context, OruChannelOpenHandle handle, int event, void*, void*)
    {
        auto* self = static_cast<SlowReader*>(context);
        if (event != EVENT_DATA)
            return 1;
        DeliveryWatch* watch = self->watch_;
        watch->deliveries.fetch_add(1);
        if (self->closeInHandler_)
            watch->selfCloseResult.store(self->table_->Close(handle));
        watch->inHandler.store(true);
        /* Long enough for a close on another thread that did not wait for
         * this delivery to return, and for its object to be freed. */
        for (int i = 0; i < 2000 && !watch->closing.load(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        watch->marker.store(self->marker_);
        return 1;
    }

    DeliveryWatch* watch_;
    bool closeInHandler_;
    ORU_CHANNEL_MANAGER* table_ = nullptr;
    std::atomic<OruChannelOpenHandle> open_{nullptr};
    uint32_t marker_ = kMarker;
};

/* How the viewer's channel is closed while its handler runs. */
enum class CloseBy
{
    OtherThreadClose,     /* a channel thread calls Close, then frees the object */
    OtherThreadTerminate, /* the session ends the manager from another thread */
    OwnHandler,           /* the handler closes its own channel */
};

// Data arrives on the viewer's receive thread while its channel is closed: a close on another
// thread waits for the handler (which still reads a live object), a handler closing its own
// channel is not kept waiting by its own delivery, and no later data reaches the closed channel.
TEST(ChannelClose, CloseWhileDeliveringData)
{
    const struct
    {
        CloseBy by;
        const char* name;
    } cases[] = {{CloseBy::OtherThreadClose, "close from another thread"},
                 {CloseBy::OtherThreadTerminate, "terminate from another thread"},
                 {CloseBy::OwnHandler, "close inside the handler"}};
    for (const auto& item : cases)
    {
        SCOPED_TRACE(item.name);
        /* Data for the closed channel is dropped with an error line. */
        LogLevelScope quiet("OruChannel", WLOG_OFF);
        LoopbackOptions options;
        options.delivery = Delivery::Thread;
        DeliveryWatch watch;
        DeliveryWatch writerWatch;
        ChannelLoopback loop(options);
        auto* reader = new SlowReader(&watch, item.by == CloseBy::OwnHandler);
        auto* writer = new SlowReader(&writerWatch, false);
        ASSERT_EQ(reader->Register(loop.Interface(Side::Viewer)), 1);
        ASSERT_EQ(writer->Register(loop.Interface(Side::Sharer)), 1);
        ASSERT_EQ(loop.Connect(), 1);
        ASSERT_NE(writer->Open(), nullptr);
        const uint8_t payload[4] = {1, 2, 3, 4};
        ORU_CHANNEL_MANAGER* sharerTable = writer->Table();
        ASSERT_GT(sharerTable->Write(writer->Open(), payload, sizeof(payload)), 0);
        /* Not WaitFor: it settles first, which waits for the handler. */
        for (int i = 0; i < 20000 && !watch.inHandler.load(); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(watch.inHandler.load());
        switch (item.by)
        {
        case CloseBy::OtherThreadClose:
        {
            OruChannelOpenHandle handle = reader->Open();
            watch.closing.store(true);
            EXPECT_EQ(reader->Table()->Close(handle), 1);
            delete reader; /* the channel may free its object once Close returned */
            break;
        }
        case CloseBy::OtherThreadTerminate:
            watch.closing.store(true);
            EXPECT_EQ(OruChannelManager_Terminate(loop.Manager(Side::Viewer)), 1);
            break;
        case CloseBy::OwnHandler:
            watch.closing.store(true);
            EXPECT_TRUE(loop.Settle());
            EXPECT_EQ(watch.selfCloseResult.load(), 1);
            break;
        }
        EXPECT_TRUE(loop.Settle());
        EXPECT_EQ(watch.marker.load(), SlowReader::kMarker);
        /* The closed channel gets nothing more. */
        (void)sharerTable->Write(writer->Open(), payload, sizeof(payload));
        EXPECT_TRUE(loop.Settle());
        EXPECT_EQ(watch.deliveries.load(), 1);
        if (item.by == CloseBy::OwnHandler)
            delete reader;
        EXPECT_EQ(OruChannelManager_Terminate(loop.Manager(Side::Sharer)), 1);
    }
}

} // namespace
