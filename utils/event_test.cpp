/*
 * Tests of the plain event functions, the use counter, the atomic counters
 * and the system-name wrappers.
 */
#include "utils/event.h"
#include "utils/event_counter.h"
#include "utils/system_name.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <winpr/error.h>
#include <winpr/synch.h>

namespace event_test
{

namespace
{

struct EventCloser
{
    void operator()(void* h) const { oru_event_close(h); }
};
using EventPtr = std::unique_ptr<void, EventCloser>;

struct CounterDeleter
{
    void operator()(OruEventCounter* c) const { OruEventCounter_Free(c); }
};
using CounterPtr = std::unique_ptr<OruEventCounter, CounterDeleter>;

// A set manual-reset event stays set; an auto-reset one is consumed by the check.
TEST(Event, IsSetManualVersusAuto)
{
    EventPtr manual(oru_event_create(TRUE, TRUE));
    EventPtr automatic(oru_event_create(FALSE, TRUE));
    ASSERT_TRUE(manual && automatic);
    EXPECT_TRUE(oru_event_is_set(manual.get()));
    EXPECT_TRUE(oru_event_is_set(manual.get()));
    EXPECT_TRUE(oru_event_is_set(automatic.get()));
    EXPECT_FALSE(oru_event_is_set(automatic.get()));
    EXPECT_TRUE(oru_event_reset(manual.get()));
    EXPECT_FALSE(oru_event_is_set(manual.get()));
}

// One set of an auto-reset event releases one of two waiters and is consumed.
TEST(Event, AutoResetReleasesOneWaiterPerSet)
{
    EventPtr event(oru_event_create(FALSE, FALSE));
    ASSERT_TRUE(event);
    std::atomic<int> released{0};
    auto waitOnce = [&]
    {
        if (oru_wait_single(event.get(), 20000) == 0)
            released++;
    };
    std::thread a(waitOnce), b(waitOnce);
    for (int expected = 1; expected <= 2; expected++)
    {
        oru_event_set(event.get());
        for (int i = 0; i < 2000 && released < expected; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(released, expected);
        // The platform's own zero wait does not consume, so it shows the reset.
        EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    }
    a.join();
    b.join();
}

// Wait-for-many reports the lowest signalled index, or the time-out value.
TEST(Event, WaitMultiReportsLowestSignalledIndex)
{
    std::vector<EventPtr> events;
    std::vector<HANDLE> handles;
    for (int i = 0; i < 3; i++)
    {
        events.emplace_back(oru_event_create(TRUE, FALSE));
        ASSERT_TRUE(events.back());
        handles.push_back(events.back().get());
    }
    EXPECT_EQ(oru_wait_multi(3, handles.data(), FALSE, 0), ORU_WAIT_TIMEOUT);
    oru_event_set(handles[2]);
    oru_event_set(handles[1]);
    EXPECT_EQ(oru_wait_multi(3, handles.data(), FALSE, 0), 1u);
    EXPECT_EQ(oru_wait_multi(3, handles.data(), TRUE, 0), ORU_WAIT_TIMEOUT);
    oru_event_set(handles[0]);
    EXPECT_EQ(oru_wait_multi(3, handles.data(), TRUE, 0), 0u);
    EXPECT_EQ(oru_wait_single(handles[2], 0), 0u);
}

// A wait on another thread is released by a set from this one.
TEST(Event, SetReleasesWaiterOnAnotherThread)
{
    EventPtr event(oru_event_create(TRUE, FALSE));
    ASSERT_TRUE(event);
    uint32_t result = ORU_WAIT_FAILED;
    std::thread waiter([&] { result = oru_wait_single(event.get(), 10000); });
    oru_event_set(event.get());
    waiter.join();
    EXPECT_EQ(result, 0u);
}

// The counter's event follows the count through this sequence of operations.
TEST(EventCounter, EventTracksCount)
{
    CounterPtr counter(OruEventCounter_New());
    ASSERT_TRUE(counter);
    HANDLE event = OruEventCounter_GetEvent(counter.get());
    struct Step
    {
        char op; // '+' increment, '-' decrement, '0' reset
        int32_t result;
        bool set;
    };
    const std::vector<Step> steps = {
        {'-', 0, false}, // never below zero
        {'+', 1, true},  {'+', 2, true}, {'+', 3, true},  {'-', 2, true},  {'-', 1, true},
        {'-', 0, false}, {'+', 1, true}, {'0', 0, false}, {'0', 0, false}, {'-', 0, false},
    };
    for (size_t i = 0; i < steps.size(); i++)
    {
        const Step& s = steps[i];
        int32_t r = s.op == '+'   ? OruEventCounter_Increment(counter.get())
                    : s.op == '-' ? OruEventCounter_Decrement(counter.get())
                                  : OruEventCounter_Reset(counter.get());
        EXPECT_EQ(r, s.result) << "step " << i;
        EXPECT_EQ(oru_event_is_set(event) != FALSE, s.set) << "step " << i;
    }
}

// The NULL forms answer -1 or NULL.
TEST(EventCounter, NullCounter)
{
    EXPECT_EQ(OruEventCounter_Increment(nullptr), -1);
    EXPECT_EQ(OruEventCounter_Decrement(nullptr), -1);
    EXPECT_EQ(OruEventCounter_Reset(nullptr), -1);
    EXPECT_EQ(OruEventCounter_GetEvent(nullptr), nullptr);
    OruEventCounter_Free(nullptr);
}

// A worker that takes one unit per wake-up handles exactly as many units as
// producers on other threads made, then sees the event reset.
TEST(EventCounter, WorkerTakesEveryUnitFromProducers)
{
    CounterPtr counter(OruEventCounter_New());
    EventPtr stop(oru_event_create(TRUE, FALSE));
    ASSERT_TRUE(counter && stop);
    constexpr int kProducers = 4;
    constexpr int kUnits = 500;

    int handled = 0;
    std::thread worker(
        [&]
        {
            HANDLE handles[] = {stop.get(), OruEventCounter_GetEvent(counter.get())};
            for (int guard = 0; guard < kProducers * kUnits + 1000; guard++)
            {
                // Stop wins the wait, so units still pending then are taken before leaving.
                const uint32_t r = oru_wait_multi(2, handles, FALSE, 10000);
                if (r == 1 || (r == 0 && oru_event_is_set(handles[1])))
                {
                    OruEventCounter_Decrement(counter.get());
                    handled++;
                    continue;
                }
                break;
            }
        });

    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; p++)
        producers.emplace_back(
            [&]
            {
                for (int i = 0; i < kUnits; i++)
                    OruEventCounter_Increment(counter.get());
            });
    for (auto& t : producers)
        t.join();
    oru_event_set(stop.get());
    worker.join();

    EXPECT_EQ(handled, kProducers * kUnits);
    EXPECT_FALSE(oru_event_is_set(OruEventCounter_GetEvent(counter.get())));
}

// The atomic counters wrap at both ends of the 32-bit range.
TEST(Atomic, WrapsAtRangeEnds)
{
    struct Case
    {
        int32_t start;
        bool increment;
        int32_t result;
    };
    const std::vector<Case> cases = {
        {0, true, 1},
        {0, false, -1},
        {0x7FFFFFFF, true, INT32_MIN},
        {INT32_MIN, false, 0x7FFFFFFF},
        {-1, true, 0},
    };
    for (const Case& c : cases)
    {
        int32_t value = c.start;
        const int32_t r = c.increment ? OruIncrementAtomic(&value) : OruDecrementAtomic(&value);
        EXPECT_EQ(r, c.result) << c.start;
        EXPECT_EQ(value, c.result) << c.start;
    }
}

// Increments from several threads are never lost.
TEST(Atomic, ConcurrentIncrementsAddUp)
{
    int32_t value = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back(
            [&]
            {
                for (int i = 0; i < 10000; i++)
                {
                    OruIncrementAtomic(&value);
                    OruIncrementAtomic(&value);
                    OruDecrementAtomic(&value);
                }
            });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(value, 40000);
}

// Each name kind is written with its length, and a short buffer reports the
// needed size (with the NUL) and the "more data" error.
TEST(SystemName, NamesAndShortBuffers)
{
    char host[256] = {};
    ASSERT_EQ(gethostname(host, sizeof(host) - 1), 0);
    const passwd* pw = getpwuid(getuid());
    ASSERT_TRUE(pw);

    struct Case
    {
        bool user;
        int kind;
        std::string expected; // empty: only non-empty is checked
    };
    const std::vector<Case> cases = {
        {true, ORU_USER_NAME_SAM_COMPATIBLE, pw->pw_name},
        {false, ORU_COMPUTER_NAME_NETBIOS, ""},
        {false, ORU_COMPUTER_NAME_PHYSICAL_NETBIOS, ""},
        {false, ORU_COMPUTER_NAME_PHYSICAL_DNS_FULLY_QUALIFIED, ""},
    };
    for (const Case& c : cases)
    {
        auto get = [&](char* buffer, uint32_t* size)
        {
            return c.user ? GetUserNameExX(c.kind, buffer, size)
                          : GetComputerNameExX(c.kind, buffer, size);
        };
        char name[256] = {};
        uint32_t size = sizeof(name);
        ASSERT_TRUE(get(name, &size)) << c.kind;
        EXPECT_EQ(size, strlen(name)) << c.kind;
        EXPECT_GT(size, 0u) << c.kind;
        if (!c.expected.empty())
        {
            EXPECT_EQ(name, c.expected);
        }

        char tiny[1] = {'x'};
        uint32_t tinySize = sizeof(tiny);
        SetLastError(0);
        EXPECT_FALSE(get(tiny, &tinySize)) << c.kind;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA)) << c.kind;
        EXPECT_EQ(tinySize, strlen(name) + 1) << c.kind;
    }
}

} // namespace

} // namespace event_test
