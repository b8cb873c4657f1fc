/*
 * Tests of the shared worker loop: the stop event first, draining on exit,
 * extra handles, the wait ceiling, timers fired from the loop in due order,
 * and refused set-ups.
 */
#include "utils/thread_loop.h"

#include "utils/event.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace thread_loop_test
{

namespace
{

struct EventCloser
{
    void operator()(void* h) const { oru_event_close(h); }
};
using EventPtr = std::unique_ptr<void, EventCloser>;

struct QueueDeleter
{
    void operator()(OruDispatchQueue* q) const { OruDispatchQueue_Free(q); }
};
using QueuePtr = std::unique_ptr<OruDispatchQueue, QueueDeleter>;

void Count(int32_t, void* counter, void*) { static_cast<std::atomic<int>*>(counter)->fetch_add(1); }

// A stop event set before the loop wins over pending messages, and the exit
// drain still runs them, releasing a waiting synchronous caller.
TEST(ThreadLoop, StopFirstThenDrain)
{
    EventPtr stop(oru_event_create(TRUE, TRUE));
    QueuePtr queue(OruDispatchQueue_New("loop", 0));
    std::atomic<int> ran{0};
    int syncResult = 0;
    std::thread caller(
        [&] { syncResult = OruDispatch_Call(queue.get(), 2, &ran, nullptr, Count, TRUE); });
    /* The queue's event tells that the synchronous message is queued. */
    ASSERT_EQ(oru_wait_single(OruDispatchQueue_GetEvent(queue.get()), 20000), 0u);
    ASSERT_EQ(OruDispatch_Call(queue.get(), 1, &ran, nullptr, Count, FALSE), 0);
    OruThreadLoop loop{};
    loop.stopEvent = stop.get();
    loop.dispatch = queue.get();
    EXPECT_EQ(OruThreadLoop_Run(&loop), ORU_THREAD_LOOP_STOPPED);
    caller.join();
    EXPECT_EQ(syncResult, 1);
    EXPECT_EQ(ran.load(), 2);
    EXPECT_EQ(OruDispatch_Call(queue.get(), 3, &ran, nullptr, Count, FALSE), -1);
}

/* Records which extra handle fired, resets it, and ends after `limit`. */
struct HandleLog
{
    std::vector<uint32_t> indices;
    const HANDLE* handles;
    size_t limit;
};
BOOL OnHandle(void* context, uint32_t index)
{
    auto* log = static_cast<HandleLog*>(context);
    log->indices.push_back(index);
    oru_event_reset(log->handles[index]);
    return log->indices.size() < log->limit;
}

// Extra handles are reported by their own index, lowest first, and a handler
// returning FALSE ends the loop.
TEST(ThreadLoop, ExtraHandlesReachTheHandler)
{
    EventPtr stop(oru_event_create(TRUE, FALSE));
    EventPtr a(oru_event_create(TRUE, TRUE));
    EventPtr b(oru_event_create(TRUE, TRUE));
    const HANDLE handles[] = {a.get(), b.get()};
    HandleLog log{{}, handles, 2};
    OruThreadLoop loop{};
    loop.stopEvent = stop.get();
    loop.handles = handles;
    loop.handleCount = 2;
    loop.onHandle = OnHandle;
    loop.context = &log;
    EXPECT_EQ(OruThreadLoop_Run(&loop), ORU_THREAD_LOOP_ENDED);
    EXPECT_EQ(log.indices, (std::vector<uint32_t>{0, 1}));
}

/* Counts work rounds; the third sets the stop event and leaves the work
 * event set. */
struct WorkLog
{
    int rounds;
    HANDLE stop;
};
BOOL DoWork(void* context, uint32_t index)
{
    auto* log = static_cast<WorkLog*>(context);
    EXPECT_EQ(index, 0u);
    if (++log->rounds == 3)
        oru_event_set(log->stop);
    /* Ends the loop by itself at round 4, so a stop that does not win fails
     * the test instead of hanging it. */
    return log->rounds < 4 ? TRUE : FALSE;
}

// The work shape calls onWork while the work event is set, and the stop event
// wins over a work event that is still set.
TEST(ThreadLoop, RunWorkStopsFirst)
{
    EventPtr stop(oru_event_create(TRUE, FALSE));
    EventPtr work(oru_event_create(TRUE, TRUE));
    WorkLog log{0, stop.get()};
    EXPECT_EQ(OruThreadLoop_RunWork(stop.get(), work.get(), DoWork, &log), ORU_THREAD_LOOP_STOPPED);
    EXPECT_EQ(log.rounds, 3);
    EXPECT_EQ(OruThreadLoop_RunWork(stop.get(), work.get(), nullptr, &log), -1);
}

BOOL CountTimeouts(void* context) { return ++*static_cast<int*>(context) < 3; }

// A wait that runs out its ceiling calls onTimeout, which may end the loop.
TEST(ThreadLoop, CeilingCallsOnTimeout)
{
    EventPtr stop(oru_event_create(TRUE, FALSE));
    int timeouts = 0;
    OruThreadLoop loop{};
    loop.stopEvent = stop.get();
    loop.timeoutMs = 1;
    loop.onTimeout = CountTimeouts;
    loop.context = &timeouts;
    EXPECT_EQ(OruThreadLoop_Run(&loop), ORU_THREAD_LOOP_ENDED);
    EXPECT_EQ(timeouts, 3);
}

/* Timer callbacks note their id; the last one expected sets the stop event. */
struct TimerLog
{
    std::vector<int32_t> ids;
    size_t expected;
    HANDLE stop;
};
BOOL NoteTimer(OruTimer*, void* param, int32_t id, BOOL fired)
{
    auto* log = static_cast<TimerLog*>(param);
    if (fired)
    {
        log->ids.push_back(id);
        if (log->ids.size() == log->expected)
            oru_event_set(log->stop);
    }
    return FALSE;
}

// Timers fire from the loop in due order and a never-due timer never fires.
TEST(ThreadLoop, TimersFireInDueOrder)
{
    EventPtr stop(oru_event_create(TRUE, FALSE));
    TimerLog log{{}, 3, stop.get()};
    OruTimerQueue timers;
    EXPECT_NE(OruTimerQueue_Create(&timers, FALSE), nullptr);
    const int32_t delays[] = {30, 10, ORU_TIMER_NEVER, 20};
    OruTimer timer[4];
    const uint64_t now = OruTime_Get();
    for (int i = 0; i < 4; i++)
    {
        EXPECT_NE(OruTimer_Create(&timer[i], delays[i], delays[i]), nullptr);
        OruTimer_SetCallback(&timer[i], NoteTimer, &log);
        OruTimer_Start(&timer[i], now);
        EXPECT_TRUE(OruTimerQueue_Insert(&timers, &timer[i]));
    }
    OruThreadLoop loop{};
    loop.stopEvent = stop.get();
    loop.timers = &timers;
    EXPECT_EQ(OruThreadLoop_Run(&loop), ORU_THREAD_LOOP_STOPPED);
    EXPECT_EQ(log.ids, (std::vector<int32_t>{10, 20, 30}));
    EXPECT_TRUE(OruTimer_IsQueued(&timer[2]));
    EXPECT_TRUE(OruTimerQueue_IsOwner(&timers));
    OruTimerQueue_Delete(&timers);
}

/* Inserts the timer given in param1 into the queue given in param2. */
void InsertTimer(int32_t, void* timer, void* queue)
{
    OruTimer_Start(static_cast<OruTimer*>(timer), 0);
    EXPECT_TRUE(
        OruTimerQueue_Insert(static_cast<OruTimerQueue*>(queue), static_cast<OruTimer*>(timer)));
}

// Another thread schedules a timer through the dispatch queue: the posted
// call wakes the loop, and the timer fires on the loop's thread.
TEST(ThreadLoop, TimerScheduledThroughTheDispatchQueue)
{
    EventPtr stop(oru_event_create(TRUE, FALSE));
    QueuePtr queue(OruDispatchQueue_New("timers", 0));
    TimerLog log{{}, 1, stop.get()};
    OruTimerQueue timers;
    EXPECT_NE(OruTimerQueue_Create(&timers, FALSE), nullptr);
    OruTimer timer;
    EXPECT_NE(OruTimer_Create(&timer, 5, 42), nullptr);
    OruTimer_SetCallback(&timer, NoteTimer, &log);
    OruThreadLoop loop{};
    loop.stopEvent = stop.get();
    loop.dispatch = queue.get();
    loop.timers = &timers;
    int result = 0;
    std::thread worker([&] { result = OruThreadLoop_Run(&loop); });
    EXPECT_EQ(OruDispatch_Call(queue.get(), 1, &timer, &timers, InsertTimer, TRUE), 1);
    worker.join();
    EXPECT_EQ(result, ORU_THREAD_LOOP_STOPPED);
    EXPECT_EQ(log.ids, (std::vector<int32_t>{42}));
    OruTimerQueue_Delete(&timers);
}

// A quit message posted from another thread ends the loop with QUIT.
TEST(ThreadLoop, QuitMessageEndsTheLoop)
{
    EventPtr stop(oru_event_create(TRUE, FALSE));
    QueuePtr queue(OruDispatchQueue_New("quit", 0));
    OruThreadLoop loop{};
    loop.stopEvent = stop.get();
    loop.dispatch = queue.get();
    int result = 0;
    std::thread worker([&] { result = OruThreadLoop_Run(&loop); });
    OruDispatch_Quit(queue.get(), nullptr);
    worker.join();
    EXPECT_EQ(result, ORU_THREAD_LOOP_QUIT);
}

// Set-ups the loop cannot run give -1 at once, and a dispatch queue is still
// quit and drained.
TEST(ThreadLoop, RefusedSetups)
{
    EXPECT_EQ(OruThreadLoop_Run(nullptr), -1);
    EventPtr stop(oru_event_create(TRUE, FALSE));
    std::vector<HANDLE> many(ORU_THREAD_LOOP_MAX_HANDLES - 1, stop.get());
    const struct
    {
        bool stopEvent;
        uint32_t handleCount;
        bool handler;
    } cases[] = {
        {false, 0, false}, {true, 1, false}, {true, ORU_THREAD_LOOP_MAX_HANDLES - 1, true}};
    for (const auto& c : cases)
    {
        QueuePtr queue(OruDispatchQueue_New("refused", 0));
        std::atomic<int> ran{0};
        EXPECT_EQ(OruDispatch_Call(queue.get(), 1, &ran, nullptr, Count, FALSE), 0);
        OruThreadLoop loop{};
        loop.stopEvent = c.stopEvent ? stop.get() : nullptr;
        loop.dispatch = queue.get();
        loop.handles = many.data();
        loop.handleCount = c.handleCount;
        loop.onHandle = c.handler ? OnHandle : nullptr;
        EXPECT_EQ(OruThreadLoop_Run(&loop), -1);
        EXPECT_EQ(ran.load(), 1);
        EXPECT_EQ(OruDispatch_Call(queue.get(), 1, &ran, nullptr, Count, FALSE), -1);
    }
}

} // namespace

} // namespace thread_loop_test
