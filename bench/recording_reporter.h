/*
 * The reporter of the benchmarks that print ratios after their run: console
 * output as usual, and for each benchmark, under its registered name, the
 * median over its repetitions of the real time and of the CPU time per
 * iteration (one repetition gives that run's times). Used from the
 * benchmark's main thread.
 */
#pragma once

#include <algorithm>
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
            const std::string name = RegisteredName(run.benchmark_name());
            realRuns_[name].push_back(run.GetAdjustedRealTime());
            cpuRuns_[name].push_back(run.GetAdjustedCPUTime());
            times[name] = Median(realRuns_[name]);
            cpuTimes[name] = Median(cpuRuns_[name]);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    /* Median real and CPU time per iteration, in the benchmark's unit. */
    std::map<std::string, double> times;
    std::map<std::string, double> cpuTimes;

private:
    /* The name without the suffixes the library appends ("/real_time",
     * "/process_time", "/repeats:N"), which the tables do not use. */
    static std::string RegisteredName(std::string name)
    {
        for (const std::string suffix : {"/real_time", "/process_time"})
        {
            const size_t at = name.find(suffix);
            if (at != std::string::npos)
                name.erase(at, suffix.size());
        }
        const size_t repeats = name.find("/repeats:");
        if (repeats != std::string::npos)
            name.resize(repeats);
        return name;
    }

    static double Median(std::vector<double> values)
    {
        std::sort(values.begin(), values.end());
        const size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }

    std::map<std::string, std::vector<double>> realRuns_;
    std::map<std::string, std::vector<double>> cpuRuns_;
};
