/*
 * Tests of the timer queue, driven by explicit ticks: firing in due order,
 * timers that are never due, periodic timers, cancelling, deleting, the wait
 * query and the misuse warnings.
 */
#include "utils/timer_queue.h"

#include "utils/dispatch_queue.h"
#include "utils/log_capture_test.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace
{

/* What the callbacks saw: (id, fired) in call order. */
struct Journal
{
    std::vector<std::pair<int32_t, BOOL>> calls;
    int32_t restartAt = -1; /* id whose callback restarts its timer */
    uint64_t restartTick = 0;
};

BOOL Note(OruTimer* timer, void* param, int32_t id, BOOL fired)
{
    auto* journal = static_cast<Journal*>(param);
    journal->calls.emplace_back(id, fired);
    if (fired && id == journal->restartAt)
    {
        OruTimer_Start(timer, journal->restartTick);
        return TRUE;
    }
    return FALSE;
}

/* A queue with timers of the given delays, started at tick 1000 in order,
 * ids 0, 1, 2, ... */
struct Fixture
{
    OruTimerQueue queue;
    std::vector<OruTimer> timers;
    Journal journal;

    explicit Fixture(const std::vector<int32_t>& delays, BOOL synchronized = FALSE)
        : timers(delays.size())
    {
        EXPECT_NE(OruTimerQueue_Create(&queue, synchronized), nullptr);
        for (size_t i = 0; i < delays.size(); i++)
        {
            EXPECT_NE(OruTimer_Create(&timers[i], delays[i], static_cast<int32_t>(i)), nullptr);
            OruTimer_SetCallback(&timers[i], Note, &journal);
            OruTimer_Start(&timers[i], 1000);
            EXPECT_TRUE(OruTimerQueue_Insert(&queue, &timers[i]));
        }
    }
    ~Fixture() { OruTimerQueue_Delete(&queue); }

    std::vector<int32_t> FiredIds() const
    {
        std::vector<int32_t> ids;
        for (const auto& call : journal.calls)
        {
            if (call.second)
                ids.push_back(call.first);
        }
        return ids;
    }
};

// Timers fire in due order, equal due ticks in insertion order, and only
// those due at the tick given.
TEST(TimerQueue, FiresInDueOrder)
{
    Fixture f({300, 100, 200, 100, 500});
    EXPECT_EQ(OruTimerQueue_FireExpired(&f.queue, 1050), 0);
    EXPECT_EQ(OruTimerQueue_FireExpired(&f.queue, 1300), 4);
    EXPECT_EQ(f.FiredIds(), (std::vector<int32_t>{1, 3, 2, 0}));
    for (int i : {0, 1, 2, 3})
    {
        EXPECT_FALSE(OruTimer_IsQueued(&f.timers[i]));
        EXPECT_EQ(OruTimer_GetFiredCount(&f.timers[i]), 1);
        EXPECT_EQ(OruTimer_GetStopTime(&f.timers[i]), 1300u);
    }
    EXPECT_TRUE(OruTimer_IsQueued(&f.timers[4]));
}

// A never-due timer sorts last and stops the firing pass, leaving later
// timers queued behind it; the wait query reports it as without limit.
TEST(TimerQueue, NeverDueTimerStopsTheRun)
{
    Fixture f({ORU_TIMER_NEVER, 100});
    uint32_t ms = 0;
    EXPECT_TRUE(OruTimerQueue_GetWaitTime(&f.queue, 1050, &ms));
    EXPECT_EQ(ms, 50u);
    OruTimerQueue_FireExpired(&f.queue, 5000);
    EXPECT_EQ(f.FiredIds(), (std::vector<int32_t>{1}));
    EXPECT_TRUE(OruTimerQueue_GetWaitTime(&f.queue, 5000, &ms));
    EXPECT_EQ(ms, ORU_TIMEOUT_INFINITE);

    /* A timer made never-due after it was queued still stops the pass. */
    OruTimer late;
    EXPECT_NE(OruTimer_Create(&late, 10, 9), nullptr);
    OruTimer_SetCallback(&late, Note, &f.journal);
    OruTimer_Start(&late, 1000);
    EXPECT_TRUE(OruTimerQueue_Insert(&f.queue, &late));
    OruTimer_SetDelay(&late, ORU_TIMER_NEVER);
    EXPECT_EQ(OruTimerQueue_FireExpired(&f.queue, 9000), 0);
    OruTimerQueue_Remove(&f.queue, &late);
}

// A callback that restarts its timer and returns TRUE leaves it queued with
// its new due tick and one more firing.
TEST(TimerQueue, PeriodicTimerIsQueuedAgain)
{
    Fixture f({100});
    f.journal.restartAt = 0;
    f.journal.restartTick = 1100;
    EXPECT_EQ(OruTimerQueue_FireExpired(&f.queue, 1100), 1);
    EXPECT_TRUE(OruTimer_IsQueued(&f.timers[0]));
    EXPECT_EQ(f.timers[0].due, 1200u);
    EXPECT_EQ(OruTimer_GetFiredCount(&f.timers[0]), 1);
    EXPECT_EQ(OruTimerQueue_FireExpired(&f.queue, 1200), 1);
    EXPECT_EQ(OruTimer_GetFiredCount(&f.timers[0]), 2);
}

// A timer put back still due fires once per pass, and the next pass follows
// at once (wait time 0) instead of the first pass spinning.
TEST(TimerQueue, StillDueTimerWaitsForTheNextPass)
{
    Fixture f({0, 50});
    f.journal.restartAt = 0;
    f.journal.restartTick = 1000; /* due again at 1000 */
    EXPECT_EQ(OruTimerQueue_FireExpired(&f.queue, 1100), 2);
    EXPECT_EQ(f.FiredIds(), (std::vector<int32_t>{0, 1}));
    uint32_t ms = 99;
    EXPECT_TRUE(OruTimerQueue_GetWaitTime(&f.queue, 1100, &ms));
    EXPECT_EQ(ms, 0u);
    EXPECT_EQ(OruTimerQueue_FireExpired(&f.queue, 1100), 1);
    EXPECT_EQ(OruTimer_GetFiredCount(&f.timers[0]), 2);
}

// Cancel calls every callback with fired = FALSE and empties the queue; the
// wait query of an empty queue is FALSE and 0.
TEST(TimerQueue, CancelEmptiesTheQueue)
{
    Fixture f({100, 200, 300});
    OruTimerQueue_Cancel(&f.queue);
    EXPECT_EQ(f.journal.calls.size(), 3u);
    for (const auto& call : f.journal.calls)
        EXPECT_FALSE(call.second);
    uint32_t ms = 7;
    EXPECT_FALSE(OruTimerQueue_GetWaitTime(&f.queue, 1000, &ms));
    EXPECT_EQ(ms, 0u);
    EXPECT_EQ(f.queue.head, nullptr);
}

// Deleting a queue calls the remaining callbacks with fired = FALSE; an
// allocated queue is freed.
TEST(TimerQueue, DeleteCancelsRemainingTimers)
{
    Journal journal;
    OruTimerQueue* queue = OruTimerQueue_Create(nullptr, TRUE);
    ASSERT_NE(queue, nullptr);
    OruTimer timers[2];
    for (int i = 0; i < 2; i++)
    {
        EXPECT_NE(OruTimer_Create(&timers[i], 10, i), nullptr);
        OruTimer_SetCallback(&timers[i], Note, &journal);
        OruTimer_Start(&timers[i], 1000);
        EXPECT_TRUE(OruTimerQueue_Insert(queue, &timers[i]));
    }
    OruTimerQueue_Delete(queue);
    EXPECT_EQ(journal.calls.size(), 2u);
    EXPECT_FALSE(OruTimer_IsQueued(&timers[0]));
    EXPECT_FALSE(OruTimer_IsQueued(&timers[1]));
}

// Inserting a queued timer again is refused with the warning; deleting a
// queued timer takes it out of its queue.
TEST(TimerQueue, DoubleInsertIsRefused)
{
    Fixture f({100});
    OruTimerQueue other;
    EXPECT_NE(OruTimerQueue_Create(&other, FALSE), nullptr);
    {
        OruLogCapture capture;
        EXPECT_FALSE(OruTimerQueue_Insert(&f.queue, &f.timers[0]));
        EXPECT_FALSE(OruTimerQueue_Insert(&other, &f.timers[0]));
        const auto texts = capture.Texts();
        ASSERT_EQ(texts.size(), 2u);
        /* The logger pads %p its own way, so the pointers are read back. */
        void* pointers[3] = {};
        ASSERT_EQ(sscanf(texts[1].c_str(),
                         "OruTimerQueue_Insert: timer %p already in queue: %p (current: %p)",
                         &pointers[0], &pointers[1], &pointers[2]),
                  3)
            << texts[1];
        EXPECT_EQ(pointers[0], static_cast<void*>(&f.timers[0]));
        EXPECT_EQ(pointers[1], static_cast<void*>(&f.queue));
        EXPECT_EQ(pointers[2], static_cast<void*>(&other));
    }
    EXPECT_EQ(f.queue.head, &f.timers[0]);
    EXPECT_EQ(f.timers[0].next, nullptr);
    OruTimer_Delete(&f.timers[0]);
    EXPECT_EQ(f.queue.head, nullptr);
    EXPECT_FALSE(OruTimerQueue_Remove(&f.queue, &f.timers[0]));
    OruTimerQueue_Delete(&other);
}

// Using an unsynchronised queue from a thread other than its owner logs the
// race warnings; a synchronised queue does not.
TEST(TimerQueue, RaceWarningsForForeignThreads)
{
    for (const BOOL synchronized : {FALSE, TRUE})
    {
        OruTimerQueue queue;
        EXPECT_NE(OruTimerQueue_Create(&queue, synchronized), nullptr);
        uint32_t ownerId = 0;
        std::thread([&ownerId] { ownerId = OruGetCurrentThreadId(); }).join();
        OruTimerQueue_SetOwner(&queue, ownerId);
        EXPECT_FALSE(OruTimerQueue_IsOwner(&queue));
        OruTimer timer;
        EXPECT_NE(OruTimer_Create(&timer, 10, 0), nullptr);
        OruTimer_Start(&timer, 1000);
        OruLogCapture capture;
        EXPECT_TRUE(OruTimerQueue_Insert(&queue, &timer));
        EXPECT_TRUE(OruTimerQueue_Remove(&queue, &timer));
        if (synchronized)
        {
            EXPECT_TRUE(capture.Texts().empty());
        }
        else
        {
            EXPECT_EQ(capture.Texts(),
                      (std::vector<std::string>{"OruTimerQueue_Insert: race condition detected",
                                                "OruTimerQueue_Remove: race condition detected"}));
        }
        OruTimerQueue_Delete(&queue);
    }
}

/* A callback that removes the timer given as its parameter from its queue. */
BOOL RemoveOther(OruTimer* timer, void* param, int32_t, BOOL fired)
{
    auto* other = static_cast<OruTimer*>(param);
    if (fired)
        OruTimerQueue_Remove(timer->queue ? timer->queue : other->queue, other);
    return FALSE;
}

// A callback may remove another due timer of the same queue, which then does
// not fire.
TEST(TimerQueue, CallbackRemovesAnotherTimer)
{
    Fixture f({100, 200}, TRUE);
    OruTimer_SetCallback(&f.timers[0], RemoveOther, &f.timers[1]);
    EXPECT_EQ(OruTimerQueue_FireExpired(&f.queue, 5000), 1);
    EXPECT_EQ(OruTimer_GetFiredCount(&f.timers[1]), 0);
    EXPECT_EQ(f.queue.head, nullptr);
}

} // namespace
