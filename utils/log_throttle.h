/*
 * A log line that outside events can repeat at will (a refused connection,
 * one per attempt of a peer) is written at most once per period: the first
 * occurrence is written, the next ones within the period are only counted,
 * and the next line written says how many were left out. Any thread.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>

class OruLogThrottle
{
public:
    explicit OruLogThrottle(std::chrono::milliseconds period) : period_(period) {}

    /* true when the line is to be written now, with the occurrences left
     * out since the last one written in *skipped; false (counted) when it
     * is left out. */
    bool Due(uint64_t* skipped)
    {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> guard(lock_);
        if (written_ && now - last_ < period_)
        {
            skipped_++;
            return false;
        }
        written_ = true;
        last_ = now;
        *skipped = skipped_;
        skipped_ = 0;
        return true;
    }

private:
    const std::chrono::milliseconds period_;
    std::mutex lock_;
    bool written_ = false;
    std::chrono::steady_clock::time_point last_{};
    uint64_t skipped_ = 0;
};
