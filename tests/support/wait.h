/*
 * Waiting in tests for something another thread or process does: the
 * predicate is polled every few milliseconds until it holds or the bound runs
 * out. The bound is generous because a loaded machine may be slow, and it
 * grows by the factor ORU_TEST_SLOWDOWN names (a number >= 1, computed by the
 * test runner from the machine's cores and load); a test that holds passes
 * as soon as the predicate does. Part of the test-only library
 * oru_test_support.
 */
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <thread>

namespace quor::test
{

/* How much slower than a quiet machine this run may be: ORU_TEST_SLOWDOWN
 * when it holds a number >= 1, else 1. Read once. */
inline double Slowdown()
{
    static const double factor = []
    {
        const char* text = std::getenv("ORU_TEST_SLOWDOWN");
        if (!text || !*text)
            return 1.0;
        char* end = nullptr;
        const double value = std::strtod(text, &end);
        /* At most a thousand times slower: a bound still fits an int of
         * milliseconds. */
        if (end == text || *end != '\0' || !(value >= 1.0))
            return 1.0;
        return value < 1000.0 ? value : 1000.0;
    }();
    return factor;
}

/* A bound of `milliseconds` on a quiet machine, grown by Slowdown(). Only
 * for bounds on how long an effect takes to show, never for the times a
 * test sets up. */
inline int Scaled(int milliseconds) { return static_cast<int>(milliseconds * Slowdown()); }

/* The same for a std::chrono duration. */
template <typename Rep, typename Period>
std::chrono::milliseconds Scaled(std::chrono::duration<Rep, Period> bound)
{
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(bound);
    return std::chrono::milliseconds(static_cast<long long>(ms.count() * Slowdown()));
}

/* The predicate's value once it holds, or its last value after
 * `milliseconds` (grown by Slowdown()). A wait that runs out says so on
 * standard error, naming where it was called and its bound, so that a test
 * failing after a time-out names the wait that ran out, also one made by
 * a helper. */
template <typename Predicate>
bool WaitUntil(Predicate predicate, int milliseconds = 20000,
               std::source_location where = std::source_location::current())
{
    const auto bound = Scaled(std::chrono::milliseconds(milliseconds));
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline)
    {
        if (predicate())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (predicate())
        return true;
    std::fprintf(stderr, "wait.h: the wait at %s:%u (in %s) ran out after %lld ms (%d ms, x%g)\n",
                 where.file_name(), static_cast<unsigned>(where.line()), where.function_name(),
                 static_cast<long long>(bound.count()), milliseconds, Slowdown());
    return false;
}

} // namespace quor::test
