/*
 * The reporter and runner of the benchmarks that have a main of their own:
 * console output as usual, and for each benchmark, under its registered
 * name, the median over its repetitions of the real time and of the CPU
 * time per iteration (one repetition gives that run's times), and how many
 * repetitions failed (SkipWithError).
 *
 * OruBenchRun runs the repetitions itself, one pass of every benchmark after
 * another: the library's own repetitions (--benchmark_repetitions) compute
 * their statistics from the first repetition's record, which has none when
 * that repetition failed, and the program crashes. OruBenchInitialize takes
 * the option out of the arguments for it. Used from the benchmark's main
 * thread.
 */
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

class OruBenchRecordingReporter : public benchmark::ConsoleReporter
{
public:
    /* The machine's description once, not before every pass. */
    bool ReportContext(const Context& context) override
    {
        if (passes_++ == 0)
            return ConsoleReporter::ReportContext(context);
        name_field_width_ = context.name_field_width;
        return true;
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs)
        {
            if (run.run_type != Run::RT_Iteration)
                continue;
            const std::string name = RegisteredName(run.benchmark_name());
            Repetitions& repetitions = repetitions_[name];
            repetitions.runs++;
            if (run.error_occurred)
            {
                repetitions.failed++;
                if (repetitions.error.empty())
                    repetitions.error = run.error_message;
                continue;
            }
            realRuns_[name].push_back(run.GetAdjustedRealTime());
            cpuRuns_[name].push_back(run.GetAdjustedCPUTime());
            times[name] = Median(realRuns_[name]);
            cpuTimes[name] = Median(cpuRuns_[name]);
        }
        ConsoleReporter::ReportRuns(runs);
    }

    /* The table of repetitions run and failed, benchmark by benchmark; the
     * medians leave the failed ones out. */
    void PrintRepetitions() const
    {
        printf("\nRepetitions (failed ones are left out of the times):\n");
        printf("  %-40s %5s %7s  %s\n", "benchmark", "runs", "failed", "first failure");
        for (const auto& [name, repetitions] : repetitions_)
            printf("  %-40s %5d %7d  %s\n", name.c_str(), repetitions.runs, repetitions.failed,
                   repetitions.error.c_str());
    }

    /* Failed repetitions over all benchmarks. */
    int Failed() const
    {
        int failed = 0;
        for (const auto& entry : repetitions_)
            failed += entry.second.failed;
        return failed;
    }

    /* Median real and CPU time per iteration, in the benchmark's unit. */
    std::map<std::string, double> times;
    std::map<std::string, double> cpuTimes;

private:
    struct Repetitions
    {
        int runs = 0;
        int failed = 0;
        std::string error;
    };

    /* The name without the suffixes the library appends ("/real_time",
     * "/process_time", "/repeats:N", "/manual_time"), which the tables do
     * not use. */
    static std::string RegisteredName(std::string name)
    {
        for (const std::string suffix : {"/real_time", "/process_time", "/manual_time"})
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

    int passes_ = 0;
    std::map<std::string, Repetitions> repetitions_;
    std::map<std::string, std::vector<double>> realRuns_;
    std::map<std::string, std::vector<double>> cpuRuns_;
};

/* Takes the number of repetitions out of the arguments
 * (--benchmark_repetitions=N) and the environment (BENCHMARK_REPETITIONS),
 * so that the library runs each benchmark once a pass, then initialises the
 * library with what is left. The number of repetitions (at least 1). */
inline int OruBenchInitialize(int* argc, char** argv)
{
    int repetitions = 1;
    if (const char* fromEnv = getenv("BENCHMARK_REPETITIONS"))
    {
        repetitions = atoi(fromEnv);
        unsetenv("BENCHMARK_REPETITIONS");
    }
    constexpr const char kOption[] = "--benchmark_repetitions=";
    int kept = 1;
    for (int i = 1; i < *argc; i++)
    {
        if (strncmp(argv[i], kOption, sizeof(kOption) - 1) == 0)
            repetitions = atoi(argv[i] + sizeof(kOption) - 1);
        else
            argv[kept++] = argv[i];
    }
    *argc = kept;
    argv[kept] = nullptr;
    benchmark::Initialize(argc, argv);
    return std::max(repetitions, 1);
}

/* Runs the benchmarks the command line picks, `repetitions` passes one after
 * another, through reporter, then prints the table of repetitions. The
 * number of failed repetitions. */
inline int OruBenchRun(OruBenchRecordingReporter& reporter, int repetitions)
{
    for (int pass = 0; pass < repetitions; pass++)
        benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRepetitions();
    return reporter.Failed();
}
