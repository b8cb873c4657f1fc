/*
 * Tests of the dispatch queue: ring growth across the wrap, the quit and
 * drain rules, Exec, the owner-thread rule, and several threads calling an
 * owner loop, also while it quits.
 */
#include "utils/dispatch_queue.h"

#include "utils/event.h"
#include "utils/log_capture_test.h"
#include "utils/thread_loop.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <pthread.h>

namespace
{

struct QueueDeleter
{
    void operator()(OruDispatchQueue* q) const { OruDispatchQueue_Free(q); }
};
using QueuePtr = std::unique_ptr<OruDispatchQueue, QueueDeleter>;

struct EventCloser
{
    void operator()(void* h) const { oru_event_close(h); }
};
using EventPtr = std::unique_ptr<void, EventCloser>;

/* Records the ids handlers ran with, in order. */
std::mutex gRanLock;
std::vector<int32_t> gRan;
void Record(int32_t id, void*, void*)
{
    std::lock_guard<std::mutex> guard(gRanLock);
    gRan.push_back(id);
}
std::vector<int32_t> TakeRan()
{
    std::lock_guard<std::mutex> guard(gRanLock);
    std::vector<int32_t> out;
    out.swap(gRan);
    return out;
}

/* Adds param2 to the counter that param1 points at. */
void Add(int32_t, void* counter, void* amount)
{
    static_cast<std::atomic<int64_t>*>(counter)->fetch_add(reinterpret_cast<intptr_t>(amount));
}

bool Pending(OruDispatchQueue* queue)
{
    return oru_wait_single(OruDispatchQueue_GetEvent(queue), 0) == 0;
}

/* Runs every pending message on the calling thread; false at the quit message. */
void RunPending(OruDispatchQueue* queue)
{
    OruDispatchMessage message{};
    for (int guard = 0; guard < 1000 && OruDispatch_Dequeue(queue, &message); guard++)
        /* FALSE only marks the quit message. */
        (void)OruDispatch_Exec(queue, &message);
}

// A queue keeps its label and flag; its owner is unset until recorded.
TEST(DispatchQueue, LabelFlagAndOwner)
{
    QueuePtr queue(OruDispatchQueue_New("connection_queue", 7));
    ASSERT_TRUE(queue);
    EXPECT_STREQ(OruDispatchQueue_GetLabel(queue.get()), "connection_queue");
    EXPECT_EQ(OruDispatchQueue_GetFlag(queue.get()), 7);
    EXPECT_EQ(OruDispatchQueue_GetOwner(queue.get()), 0u);
    EXPECT_FALSE(OruDispatchQueue_IsOwner(queue.get()));
    OruDispatchQueue_SetOwner(queue.get(), 0);
    EXPECT_EQ(OruDispatchQueue_GetOwner(queue.get()), OruGetCurrentThreadId());
    EXPECT_TRUE(OruDispatchQueue_IsOwner(queue.get()));
    QueuePtr unnamed(OruDispatchQueue_New(nullptr, 0));
    EXPECT_EQ(OruDispatchQueue_GetLabel(unnamed.get()), nullptr);
    EXPECT_EQ(OruDispatch_Call(nullptr, 1, nullptr, nullptr, Record, FALSE), -1);
}

// Messages pending across the wrap of the ring and its doubling come out in
// posting order, and the event is reset by the last Dequeue.
TEST(DispatchQueue, RingGrowsInOrderAcrossTheWrap)
{
    QueuePtr queue(OruDispatchQueue_New("ring", 0));
    TakeRan();
    for (int32_t id = 0; id < 20; id++)
        ASSERT_EQ(OruDispatch_Call(queue.get(), id, nullptr, nullptr, Record, FALSE), 0);
    OruDispatchMessage message{};
    for (int i = 0; i < 10; i++)
    {
        ASSERT_TRUE(OruDispatch_Dequeue(queue.get(), &message));
        EXPECT_TRUE(OruDispatch_Exec(queue.get(), &message));
    }
    for (int32_t id = 20; id < 100; id++)
        ASSERT_EQ(OruDispatch_Call(queue.get(), id, nullptr, nullptr, Record, FALSE), 0);
    EXPECT_TRUE(Pending(queue.get()));
    RunPending(queue.get());
    EXPECT_FALSE(Pending(queue.get()));
    EXPECT_FALSE(OruDispatch_Dequeue(queue.get(), &message));
    const std::vector<int32_t> ran = TakeRan();
    ASSERT_EQ(ran.size(), 100u);
    for (int32_t id = 0; id < 100; id++)
        EXPECT_EQ(ran[id], id);
}

// Once quitting, only an asynchronous quit message is accepted; Drain then
// runs what was posted before.
TEST(DispatchQueue, QuitRefusesLaterCalls)
{
    QueuePtr queue(OruDispatchQueue_New("quit", 0));
    TakeRan();
    ASSERT_EQ(OruDispatch_Call(queue.get(), 4, nullptr, nullptr, Record, FALSE), 0);
    OruDispatch_Quit(queue.get(), nullptr);
    const struct
    {
        int32_t id;
        BOOL synchronous;
        int result;
    } cases[] = {{5, FALSE, -1},
                 {5, TRUE, -1},
                 {ORU_DISPATCH_QUIT, TRUE, -1},
                 {ORU_DISPATCH_QUIT, FALSE, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(OruDispatch_Call(queue.get(), c.id, nullptr, nullptr, Record, c.synchronous),
                  c.result)
            << c.id << " " << c.synchronous;
    OruDispatchMessage late{};
    late.id = 6;
    EXPECT_FALSE(OruDispatch_Enqueue(queue.get(), &late));
    EXPECT_EQ(OruDispatch_Drain(queue.get()), 1);
    EXPECT_EQ(TakeRan(), (std::vector<int32_t>{4, ORU_DISPATCH_QUIT}));
    EXPECT_FALSE(Pending(queue.get()));
}

// Drain on a queue that is not quitting fails and leaves the messages queued.
TEST(DispatchQueue, DrainNeedsQuit)
{
    QueuePtr queue(OruDispatchQueue_New("drain", 0));
    TakeRan();
    for (int32_t id = 1; id <= 3; id++)
        EXPECT_EQ(OruDispatch_Call(queue.get(), id, nullptr, nullptr, Record, FALSE), 0);
    EXPECT_EQ(OruDispatch_Drain(queue.get()), -1);
    EXPECT_EQ(OruDispatch_Drain(nullptr), -1);
    EXPECT_TRUE(TakeRan().empty());
    RunPending(queue.get());
    EXPECT_EQ(TakeRan(), (std::vector<int32_t>{1, 2, 3}));
}

// Exec without a handler only sets the completion event; the quit message
// gives FALSE.
TEST(DispatchQueue, ExecSetsTheCompletionEvent)
{
    QueuePtr queue(OruDispatchQueue_New("exec", 0));
    EventPtr done(oru_event_create(TRUE, FALSE));
    OruDispatchMessage message{};
    message.id = 3;
    message.event = done.get();
    EXPECT_TRUE(OruDispatch_Exec(queue.get(), &message));
    EXPECT_TRUE(oru_event_is_set(done.get()));
    message.id = ORU_DISPATCH_QUIT;
    message.event = nullptr;
    EXPECT_FALSE(OruDispatch_Exec(queue.get(), &message));
}

// A Quit that posts logs nothing; a synchronous call on the owner thread logs
// the deadlock warning and runs the handler at once.
TEST(DispatchQueue, OwnerSynchronousCallRunsDirectly)
{
    OruLogCapture capture;
    QueuePtr queue(OruDispatchQueue_New("owner", 0));
    OruDispatchQueue_SetOwner(queue.get(), 0);
    std::atomic<int64_t> counter{0};
    EXPECT_EQ(OruDispatch_Call(queue.get(), 1, &counter, reinterpret_cast<void*>(5), Add, TRUE), 1);
    EXPECT_EQ(counter, 5);
    EXPECT_FALSE(Pending(queue.get()));
    EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"OruDispatch_Call: deadlock detected"}));
    OruDispatch_Quit(queue.get(), nullptr);
    EXPECT_EQ(capture.Texts().size(), 1u);
    EXPECT_EQ(OruDispatch_Drain(queue.get()), 1);
}

// A synchronous call waiting when the owner quits returns 1 once the drain
// has run its handler.
TEST(DispatchQueue, DrainReleasesSynchronousCallers)
{
    QueuePtr queue(OruDispatchQueue_New("release", 0));
    std::atomic<int64_t> counter{0};
    int result = 0;
    std::thread caller(
        [&] {
            result =
                OruDispatch_Call(queue.get(), 1, &counter, reinterpret_cast<void*>(1), Add, TRUE);
        });
    ASSERT_EQ(oru_wait_single(OruDispatchQueue_GetEvent(queue.get()), 20000), 0u);
    OruDispatch_Quit(queue.get(), nullptr);
    EXPECT_EQ(OruDispatch_Drain(queue.get()), 1);
    caller.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(counter, 1);
}

/* An owner thread running the shared loop over a dispatch queue. */
class OwnerThread
{
public:
    explicit OwnerThread(OruDispatchQueue* queue) : stop_(oru_event_create(TRUE, FALSE))
    {
        loop_.stopEvent = stop_.get();
        loop_.dispatch = queue;
        thread_ = std::thread([this] { result_ = OruThreadLoop_Run(&loop_); });
    }
    ~OwnerThread() { Stop(); }
    /* Waits for the loop to end by itself (after a quit message). */
    int Join()
    {
        if (thread_.joinable())
            thread_.join();
        return result_;
    }
    int Stop()
    {
        if (thread_.joinable())
        {
            oru_event_set(stop_.get());
            thread_.join();
        }
        return result_;
    }

private:
    EventPtr stop_;
    OruThreadLoop loop_{};
    std::thread thread_;
    int result_ = 0;
};

/* A handler that, on the owner thread, calls its own queue synchronously. */
struct Nested
{
    OruDispatchQueue* queue;
    std::atomic<int64_t>* counter;
};
void CallNested(int32_t, void* param1, void*)
{
    auto* nested = static_cast<Nested*>(param1);
    EXPECT_EQ(
        OruDispatch_Call(nested->queue, 2, nested->counter, reinterpret_cast<void*>(1), Add, TRUE),
        1);
}

// Several threads mixing synchronous and asynchronous calls, some of which
// call the queue again from the owner thread, all run exactly once.
TEST(DispatchQueue, SeveralThreadsCallTheOwner)
{
    QueuePtr queue(OruDispatchQueue_New("many", 0));
    std::atomic<int64_t> counter{0};
    Nested nested{queue.get(), &counter};
    constexpr int kThreads = 4;
    constexpr int kCalls = 300;
    {
        OwnerThread owner(queue.get());
        std::vector<std::thread> callers;
        for (int t = 0; t < kThreads; t++)
        {
            callers.emplace_back(
                [&]
                {
                    for (int i = 0; i < kCalls; i++)
                    {
                        const BOOL sync = i % 2;
                        const int expected = sync ? 1 : 0;
                        if (i % 10 == 5)
                        {
                            EXPECT_EQ(OruDispatch_Call(queue.get(), 3, &nested, nullptr, CallNested,
                                                       TRUE),
                                      1);
                        }
                        else
                        {
                            EXPECT_EQ(OruDispatch_Call(queue.get(), 1, &counter,
                                                       reinterpret_cast<void*>(1), Add, sync),
                                      expected);
                        }
                    }
                });
        }
        for (auto& caller : callers)
            caller.join();
        EXPECT_EQ(owner.Stop(), ORU_THREAD_LOOP_STOPPED);
    }
    EXPECT_EQ(counter, kThreads * kCalls);
}

// Calls racing the quit either run (1 or 0) or are refused (-1), are never
// lost and never hang; refusals are final. The owner loop ends with QUIT.
TEST(DispatchQueue, CallsRacingTheQuit)
{
    for (int round = 0; round < 5; round++)
    {
        QueuePtr queue(OruDispatchQueue_New("race", 0));
        std::atomic<int64_t> counter{0};
        std::atomic<int64_t> accepted{0};
        OwnerThread owner(queue.get());
        std::vector<std::thread> callers;
        for (int t = 0; t < 4; t++)
        {
            callers.emplace_back(
                [&, t]
                {
                    bool refused = false;
                    for (int i = 0; i < 100000 && !refused; i++)
                    {
                        const BOOL sync = (i + t) % 2;
                        const int r = OruDispatch_Call(queue.get(), 1, &counter,
                                                       reinterpret_cast<void*>(1), Add, sync);
                        if (r == -1)
                            refused = true;
                        else
                        {
                            EXPECT_EQ(r, sync ? 1 : 0);
                            accepted++;
                        }
                    }
                    EXPECT_TRUE(refused);
                    EXPECT_EQ(OruDispatch_Call(queue.get(), 1, &counter, nullptr, Add, TRUE), -1);
                });
        }
        for (int spin = 0; spin < 20000 && accepted < 200; spin++)
            std::this_thread::yield();
        OruDispatch_Quit(queue.get(), nullptr);
        for (auto& caller : callers)
            caller.join();
        EXPECT_EQ(owner.Join(), ORU_THREAD_LOOP_QUIT);
        EXPECT_EQ(counter, accepted);
    }
}

} // namespace
