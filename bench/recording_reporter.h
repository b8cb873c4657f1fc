/*
 * The reporter of the benchmarks that print ratios after their run: console
 * output as usual, and each benchmark's real time per iteration kept under
 * its registered name. Used from the benchmark's main thread.
 */
#pragma once

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

class OruBenchRecordingReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            if (run.run_type != Run::RT_Iteration || run.error_occurred)
                continue;
            /* The name carries a "/real_time" suffix; the tables look up
             * the registered name. */
            std::string name = run.benchmark_name();
            const std::string suffix = "/real_time";
            if (name.size() > suffix.size() &&
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
                name.resize(name.size() - suffix.size());
            times[name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    std::map<std::string, double> times;
};
