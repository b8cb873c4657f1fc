/*
 * A log line that outside events can repeat at will (a refused connection,
 * one per attempt of a peer) is written at most once per period: the first
 * occurrence is written, the next ones within the period are only counted,
 * and the next line written says how many were left out. Any thread.
 *
 * OruLogTally is for events that peers repeat at will and whose every
 * occurrence matters only in number (a connection that ends before it
 * authenticates, a failed TLS handshake): they are counted with the
 * addresses they came from, and one line per period sums them up.
 */
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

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

class OruLogTally
{
public:
    /* What was counted since the last sum: the events, those of them
     * marked, the addresses they came from (at least that many when more
     * is set: at most kAddresses are told apart) and over how long. */
    struct Sum
    {
        uint64_t events = 0;
        uint64_t marked = 0;
        size_t addresses = 0;
        bool more = false;
        std::chrono::seconds over{0};
    };

    static constexpr size_t kAddresses = 4096;

    explicit OruLogTally(std::chrono::milliseconds period) : period_(period) {}

    /* Counts one event from address. */
    void Add(const std::string& address, bool marked)
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (sum_.events == 0)
            since_ = std::chrono::steady_clock::now();
        sum_.events++;
        sum_.marked += marked ? 1 : 0;
        if (addresses_.size() >= kAddresses)
        {
            sum_.more = sum_.more || addresses_.find(address) == addresses_.end();
            return;
        }
        try
        {
            addresses_.insert(address);
        }
        catch (const std::bad_alloc&)
        {
            sum_.more = true;
        }
    }

    /* true with the sum in *sum when something was counted and the period
     * has passed since the first event counted; the counting starts anew. */
    bool Due(Sum* sum)
    {
        const auto now = std::chrono::steady_clock::now();
        std::lock_guard<std::mutex> guard(lock_);
        if (sum_.events == 0 || now - since_ < period_)
            return false;
        *sum = sum_;
        sum->addresses = addresses_.size();
        sum->over = std::chrono::duration_cast<std::chrono::seconds>(now - since_);
        sum_ = Sum{};
        addresses_.clear();
        return true;
    }

private:
    const std::chrono::milliseconds period_;
    std::mutex lock_;
    Sum sum_;
    std::unordered_set<std::string> addresses_;
    std::chrono::steady_clock::time_point since_{};
};
