/*
 * Closing a channel while its own worker keeps calling the interface: the
 * manager lets calls in flight finish before it clears the open record and
 * refuses the later ones with -1, whatever order the channel closes and
 * joins in. scripts/tsan.sh runs it under ThreadSanitizer as well.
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

} // namespace
