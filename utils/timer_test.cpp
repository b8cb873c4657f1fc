/*
 * Tests of the time functions and the timer record, driven by explicit ticks.
 */
#include "utils/timer.h"

#include "utils/event.h"

#include <cstdint>
#include <ctime>

#include <gtest/gtest.h>

namespace
{

// A timer of 1000 ms started at 5000 is due at 6000: time-outs and expiry
// follow the tick.
TEST(Timer, TimeoutAndExpiryFollowTheTick)
{
    OruTimer timer;
    ASSERT_EQ(OruTimer_Create(&timer, 1000, 7), &timer);
    EXPECT_EQ(OruTimer_Start(&timer, 5000), 6000u);
    const struct
    {
        uint64_t t;
        uint32_t timeout;
        BOOL expired;
    } cases[] = {{5000, 1000, FALSE},
                 {5400, 600, FALSE},
                 {5999, 1, FALSE},
                 {6000, 0, TRUE},
                 {9000, 0, TRUE}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(OruTimer_GetTimeout(&timer, c.t), c.timeout) << c.t;
        EXPECT_EQ(OruTimer_IsExpired(&timer, c.t), c.expired) << c.t;
    }
    EXPECT_EQ(OruTimer_GetId(&timer), 7);
    OruTimer_Delete(&timer);
    EXPECT_EQ(timer.delay, 0);
}

// A delay of -1 (or any negative delay) is never due and waits without limit.
TEST(Timer, NegativeDelayIsNeverDue)
{
    for (const int32_t delay : {ORU_TIMER_NEVER, -5})
    {
        OruTimer timer;
        EXPECT_NE(OruTimer_Create(&timer, delay, 0), nullptr);
        EXPECT_EQ(OruTimer_Start(&timer, 5000), ORU_TICK_NEVER);
        EXPECT_FALSE(OruTimer_IsExpired(&timer, UINT64_MAX - 1));
        EXPECT_EQ(OruTimer_GetTimeout(&timer, 5000), ORU_TIMEOUT_INFINITE);
    }
}

// Elapsed time is stop - start once stopped, whatever tick is passed, and
// never negative before the start.
TEST(Timer, ElapsedTime)
{
    OruTimer timer;
    EXPECT_NE(OruTimer_Create(&timer, 100, 0), nullptr);
    OruTimer_Start(&timer, 5000);
    EXPECT_EQ(OruTimer_GetElapsed(&timer, 5300), 300u);
    EXPECT_EQ(OruTimer_GetElapsed(&timer, 4000), 0u);
    OruTimer_Stop(&timer, 7500);
    EXPECT_EQ(OruTimer_GetStopTime(&timer), 7500u);
    for (const uint64_t t : {uint64_t{1}, uint64_t{7500}, uint64_t{99999}})
        EXPECT_EQ(OruTimer_GetElapsed(&timer, t), 2500u) << t;
    EXPECT_EQ(OruTimer_GetRunTime(&timer), 2500u);
    OruTimer_Start(&timer, 1);
    EXPECT_EQ(OruTimer_GetElapsed(&timer, UINT64_MAX), UINT32_MAX);
}

// Start saturates below the "never" tick and a far due tick never reads as a
// wait without limit.
TEST(Timer, FarTicksStayFinite)
{
    OruTimer timer;
    EXPECT_NE(OruTimer_Create(&timer, 1000, 0), nullptr);
    EXPECT_EQ(OruTimer_Start(&timer, UINT64_MAX - 10), ORU_TICK_NEVER - 1);
    EXPECT_EQ(OruTimer_GetTimeout(&timer, 1), ORU_TIMEOUT_INFINITE - 1);
    EXPECT_FALSE(OruTimer_IsExpired(&timer, 1));
}

// An allocated timer is freed by Delete; tick 0 means now.
TEST(Timer, AllocatedTimerAndCurrentTick)
{
    OruTimer* timer = OruTimer_Create(nullptr, 50, 3);
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->allocated, 1);
    const uint64_t before = OruTime_Get();
    const uint64_t due = OruTimer_Start(timer, 0);
    EXPECT_GE(due, before + 50);
    EXPECT_LE(timer->start, OruTime_Get());
    EXPECT_FALSE(OruTimer_IsQueued(timer));
    EXPECT_FALSE(OruTimer_IsQueued(nullptr));
    OruTimer_Delete(timer);
    OruTimer_Delete(nullptr);
}

// Cancel sets the cancel event and fails without one.
TEST(Timer, CancelSetsTheEvent)
{
    OruTimer timer;
    EXPECT_NE(OruTimer_Create(&timer, 10, 0), nullptr);
    EXPECT_FALSE(OruTimer_Cancel(&timer));
    HANDLE event = oru_event_create(TRUE, FALSE);
    OruTimer_SetCancelEvent(&timer, event);
    EXPECT_EQ(OruTimer_GetCancelEvent(&timer), event);
    EXPECT_TRUE(OruTimer_Cancel(&timer));
    EXPECT_TRUE(oru_event_is_set(event));
    oru_event_close(event);
}

// The monotonic tick never goes back and the wall clock is the system's.
TEST(Timer, Clocks)
{
    const uint64_t a = OruTime_Get();
    const uint64_t b = OruTime_Get();
    EXPECT_LE(a, b);
    const int64_t now = static_cast<int64_t>(time(nullptr));
    const int64_t wall = OruUnixTime_Get();
    EXPECT_GE(wall, now);
    EXPECT_LE(wall, now + 60); /* loose: only the scale and epoch matter */
}

} // namespace
