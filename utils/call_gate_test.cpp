/*
 * Tests of the call gate: entering an open and a shut gate, Shut waiting
 * for a call in flight on another thread, and a thread inside a call
 * shutting the gate without waiting for itself.
 */
#include "utils/call_gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace
{

// An open gate lets calls in and out; a shut one refuses them and counts none.
TEST(CallGate, EnterOpenAndShut)
{
    OruCallGate gate;
    ASSERT_TRUE(OruCallGate_Enter(&gate));
    {
        OruCallGateScope scope(&gate);
        EXPECT_TRUE(scope.entered());
    }
    OruCallGate_Leave(&gate);
    OruCallGate_Shut(&gate);
    EXPECT_FALSE(OruCallGate_Enter(&gate));
    OruCallGateScope refused(&gate);
    EXPECT_FALSE(refused.entered());
    EXPECT_FALSE(OruCallGateScope(nullptr).entered());
    EXPECT_EQ(gate.word.load(), ORU_CALL_GATE_SHUT); /* refused calls leave no count */
}

// Shut returns only after the call in flight has left, and sees what it wrote.
TEST(CallGate, ShutWaitsForCallInFlight)
{
    OruCallGate gate;
    std::promise<void> inside;
    std::promise<void> release;
    int written = 0;
    std::thread caller(
        [&]
        {
            OruCallGateScope scope(&gate);
            inside.set_value();
            release.get_future().wait();
            written = 1;
        });
    inside.get_future().wait();
    std::atomic<bool> shut{false};
    std::thread closer(
        [&]
        {
            OruCallGate_Shut(&gate);
            shut.store(true);
        });
    EXPECT_FALSE(shut.load());
    release.set_value();
    closer.join();
    EXPECT_TRUE(shut.load());
    EXPECT_EQ(written, 1);
    caller.join();
    EXPECT_EQ(gate.word.load(), ORU_CALL_GATE_SHUT);
}

// A thread inside a call shuts the gate: it waits for the other thread's call, not its own, and
// its own call leaves afterwards.
TEST(CallGate, ShutHoldingWaitsForOtherThreadsOnly)
{
    OruCallGate gate;
    std::promise<void> inside;
    std::promise<void> release;
    std::atomic<int> written{0};
    std::thread other(
        [&]
        {
            OruCallGateScope scope(&gate);
            inside.set_value();
            release.get_future().wait();
            written.store(1);
        });
    inside.get_future().wait();
    std::atomic<bool> shut{false};
    std::thread closer(
        [&]
        {
            OruCallGateScope own(&gate);
            EXPECT_TRUE(own.entered());
            OruCallGate_ShutHolding(&gate, 1);
            shut.store(true);
            EXPECT_EQ(written.load(), 1);
        });
    EXPECT_FALSE(shut.load());
    release.set_value();
    closer.join();
    other.join();
    EXPECT_TRUE(shut.load());
    EXPECT_FALSE(OruCallGate_Enter(&gate));
    EXPECT_EQ(gate.word.load(), ORU_CALL_GATE_SHUT);
}

} // namespace
