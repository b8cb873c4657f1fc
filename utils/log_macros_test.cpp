#include "utils/log_macros.h"
#include "utils/log_throttle.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "utils/log_capture_test.h"

namespace
{

constexpr const char* kTag = "OruLogMacrosTest";

/* One call site, reached by every caller of the function. */
void LogFromOneSite(int index) { ORU_WLOG_WARN(kTag, "site %d", index); }

} // namespace

/* Each macro writes its formatted text at its level, and a level below the
 * logger's writes nothing. */
TEST(LogMacros, WriteAtTheirLevelOnly)
{
    wLog* log = WLog_Get(kTag);
    ASSERT_NE(log, nullptr);
    WLog_SetLogLevel(log, WLOG_INFO);
    OruLogCapture capture;
    ORU_WLOG_VRB(kTag, "trace %d", 1);
    ORU_WLOG_DBG(kTag, "debug %d", 2);
    ORU_WLOG_INFO(kTag, "info %d", 3);
    ORU_WLOG_WARN(kTag, "warn %s", "four");
    ORU_WLOG_ERR(kTag, "error %u", 5u);
    WLog_SetLogLevel(log, WLOG_LEVEL_INHERIT);
    EXPECT_EQ(capture.Texts(), (std::vector<std::string>{"info 3", "warn four", "error 5"}));
}

/* Threads that reach one call site for the first time at once all log (a
 * ThreadSanitizer build reports a race on the site's logger cache). */
TEST(LogMacros, FirstUseOfASiteFromManyThreads)
{
    constexpr int kThreads = 8;
    wLog* log = WLog_Get(kTag);
    ASSERT_NE(log, nullptr);
    WLog_SetLogLevel(log, WLOG_WARN);
    OruLogCapture capture;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back(
            [&ready, i]
            {
                ready.fetch_add(1);
                for (int spins = 0; ready.load() < kThreads && spins < 10000000; ++spins)
                    std::this_thread::yield();
                LogFromOneSite(i);
            });
    for (auto& thread : threads)
        thread.join();
    WLog_SetLogLevel(log, WLOG_LEVEL_INHERIT);
    std::vector<std::string> texts = capture.Texts();
    ASSERT_EQ(texts.size(), static_cast<size_t>(kThreads));
    for (int i = 0; i < kThreads; ++i)
        EXPECT_NE(std::find(texts.begin(), texts.end(), "site " + std::to_string(i)), texts.end())
            << i;
}

// A throttled line is written first, left out (counted) within its period,
// and written again once the period has passed with the count left out.
TEST(LogThrottle, WritesOncePerPeriodAndCountsTheRest)
{
    OruLogThrottle throttle(std::chrono::milliseconds(1000));
    uint64_t skipped = 99;
    ASSERT_TRUE(throttle.Due(&skipped));
    EXPECT_EQ(skipped, 0u);
    int leftOut = 0;
    for (; leftOut < 5 && !throttle.Due(&skipped); leftOut++)
    {
    }
    ASSERT_EQ(leftOut, 5) << "the period of 1 s passed within five calls";
    bool due = false;
    for (int i = 0; i < 20000 && !due; i++)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        due = throttle.Due(&skipped);
        if (!due)
            leftOut++;
    }
    ASSERT_TRUE(due);
    EXPECT_EQ(skipped, static_cast<uint64_t>(leftOut));
}

// A tally sums nothing up before its period has passed since the first event
// it counted; then it gives the events, the marked ones and the addresses
// (past the most it tells apart, "at least" that many), and starts anew.
TEST(LogTally, SumsUpOncePerPeriod)
{
    OruLogTally tally(std::chrono::milliseconds(1000));
    OruLogTally::Sum sum;
    EXPECT_FALSE(tally.Due(&sum));
    const size_t addresses = OruLogTally::kAddresses + 2;
    for (size_t i = 0; i < addresses; i++)
        tally.Add("192.0.2." + std::to_string(i), i % 2 == 0);
    tally.Add("192.0.2.0", false);
    ASSERT_FALSE(tally.Due(&sum)) << "the period of 1 s passed while counting";
    bool due = false;
    for (int i = 0; i < 20000 && !due; i++)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        due = tally.Due(&sum);
    }
    ASSERT_TRUE(due);
    EXPECT_EQ(sum.events, addresses + 1);
    EXPECT_EQ(sum.marked, (addresses + 1) / 2);
    EXPECT_EQ(sum.addresses, OruLogTally::kAddresses);
    EXPECT_TRUE(sum.more);
    EXPECT_GE(sum.over.count(), 1);
    EXPECT_FALSE(tally.Due(&sum));
}
