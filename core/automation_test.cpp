/*
 * The automation holder over a recording service table: the order of the
 * calls, the thread's life, and what a stop that fails leaves alone.
 */
#include "core/automation.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/wait.h"
#include "utils/event.h"

namespace
{

/* A service that runs until Stop sets its event; Stop answers stopResult. */
struct FakeService
{
    HANDLE stop = oru_event_create(TRUE, FALSE);
    std::atomic<bool> running{false};
    std::atomic<int> stopResult{1};
    ~FakeService() { oru_event_close(stop); }
};

std::mutex gLock;
std::vector<std::string> gCalls;
FakeService* gNext = nullptr;

void Record(const char* call)
{
    std::lock_guard<std::mutex> held(gLock);
    gCalls.emplace_back(call);
}

std::vector<std::string> Calls()
{
    std::lock_guard<std::mutex> held(gLock);
    return gCalls;
}

const OruAutomationOps kOps{
    []() -> void*
    {
        Record("New");
        return gNext;
    },
    [](void* service)
    {
        Record("Run");
        auto* fake = static_cast<FakeService*>(service);
        fake->running = true;
        (void)oru_wait_single(fake->stop, ORU_WAIT_INFINITE);
        fake->running = false;
        return 1;
    },
    [](void* service)
    {
        Record("Stop");
        auto* fake = static_cast<FakeService*>(service);
        if (fake->stopResult != 1)
            return -1;
        oru_event_set(fake->stop);
        return 1;
    },
    [](void*) { Record("Free"); },
};

class AutomationHolder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gCalls.clear();
        gNext = &service_;
        OruAutomation_SetOps(&kOps);
    }
    void TearDown() override { OruAutomation_SetOps(nullptr); }
    FakeService service_;
};

/* Without a table, or when the service cannot be made, there is no holder. */
TEST(AutomationHolderNoOps, NewWithoutTableOrServiceIsNull)
{
    OruAutomation_SetOps(nullptr);
    EXPECT_EQ(OruAutomation_New(), nullptr);
    gNext = nullptr;
    OruAutomation_SetOps(&kOps);
    EXPECT_EQ(OruAutomation_New(), nullptr);
    OruAutomation_SetOps(nullptr);
    EXPECT_EQ(OruAutomation_Start(nullptr), -1);
    EXPECT_EQ(OruAutomation_Stop(nullptr), -1);
    OruAutomation_Free(nullptr);
}

/* A holder whose thread never started is stopped and freed without a wait. */
TEST_F(AutomationHolder, FreeWithoutThread)
{
    OruAutomation* automation = OruAutomation_New();
    ASSERT_NE(automation, nullptr);
    OruAutomation_Free(automation);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"New", "Stop", "Free"}));
}

/* Start runs the service on its thread; Stop stops and joins it; a second
 * start while it runs is refused. */
TEST_F(AutomationHolder, StartStopJoinsTheThread)
{
    OruAutomation* automation = OruAutomation_New();
    ASSERT_NE(automation, nullptr);
    ASSERT_EQ(OruAutomation_Start(automation), 1);
    ASSERT_TRUE(quor::test::WaitUntil([&] { return service_.running.load(); }));
    EXPECT_EQ(OruAutomation_Start(automation), -1);
    EXPECT_EQ(OruAutomation_Stop(automation), 1);
    EXPECT_FALSE(service_.running.load());
    OruAutomation_Free(automation);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"New", "Run", "Stop", "Stop", "Free"}));
}

/* Free of a running holder stops and joins before the service is freed. */
TEST_F(AutomationHolder, FreeStopsARunningService)
{
    OruAutomation* automation = OruAutomation_New();
    ASSERT_NE(automation, nullptr);
    ASSERT_EQ(OruAutomation_Start(automation), 1);
    ASSERT_TRUE(quor::test::WaitUntil([&] { return service_.running.load(); }));
    OruAutomation_Free(automation);
    EXPECT_FALSE(service_.running.load());
    EXPECT_EQ(Calls().back(), "Free");
}

/* A stop that fails gives -1 and the service is never freed under its
 * running thread. */
TEST_F(AutomationHolder, FailedStopLeavesTheRunningServiceAlone)
{
    OruAutomation* automation = OruAutomation_New();
    ASSERT_NE(automation, nullptr);
    ASSERT_EQ(OruAutomation_Start(automation), 1);
    ASSERT_TRUE(quor::test::WaitUntil([&] { return service_.running.load(); }));
    service_.stopResult = -1;
    EXPECT_EQ(OruAutomation_Stop(automation), -1);
    OruAutomation_Free(automation);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"New", "Run", "Stop", "Stop"}));
    /* The detached thread ends once its service is told to. */
    oru_event_set(service_.stop);
    EXPECT_TRUE(quor::test::WaitUntil([&] { return !service_.running.load(); }));
}

} // namespace
