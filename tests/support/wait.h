/*
 * Waiting in tests for something another thread or process does: the
 * predicate is polled every few milliseconds until it holds or the bound runs
 * out. The bound is generous because a loaded machine may be slow; a test
 * that holds passes as soon as the predicate does. Part of the test-only
 * library oru_test_support.
 */
#pragma once

#include <chrono>
#include <thread>

namespace quor::test
{

/* The predicate's value once it holds, or its last value after
 * `milliseconds`. */
template <typename Predicate> bool WaitUntil(Predicate predicate, int milliseconds = 20000)
{
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return predicate();
}

} // namespace quor::test
