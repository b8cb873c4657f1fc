/*
 * What a byte of each archive coder's output costs to decode, the numbers
 * behind the work weights of utils/archive.h (OruArchive_CoderWork). Each
 * coder packs the same inputs (random bytes of 8, 4 and 2 bits and a text)
 * into a 7z archive in memory; a benchmark opens it and reads its one entry
 * through the 7z layer. After the usual table it prints, for every coder,
 * its worst processor time per MiB over the inputs, the weights the budget
 * charges for a byte put out and a packed byte read, and what a unit of
 * work then costs at worst, and the worst of those: the time a budget of
 * so many units takes at most. Run by hand on an
 * otherwise idle machine:
 *   build/bench/bench/archive_coder_bench [--benchmark_repetitions=N]
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <archive.h>
#include <archive_entry.h>
#include <benchmark/benchmark.h>
#include <ctime>

#include "utils/archive.h"

namespace
{

constexpr size_t kInputSize = 4u * 1024 * 1024;

struct Coder
{
    const char* name; /* libarchive's 7z writer option */
    OruArchiveCoder kind;
};

const Coder kCoders[] = {
    {"store", ORU_ARCHIVE_CODER_COPY},  {"deflate", ORU_ARCHIVE_CODER_DEFLATE},
    {"lzma1", ORU_ARCHIVE_CODER_LZMA},  {"lzma2", ORU_ARCHIVE_CODER_LZMA},
    {"bzip2", ORU_ARCHIVE_CODER_BZIP2}, {"ppmd", ORU_ARCHIVE_CODER_PPMD},
};

const char* const kInputs[] = {"random8", "random4", "random2", "text"};

std::string Input(const std::string& kind)
{
    std::mt19937 random(5);
    std::string bytes(kInputSize, '\0');
    if (kind == "text")
    {
        static const char* const kWords[] = {"remote ", "screen ", "session ", "viewer ",
                                             "sharer ", "input ",  "archive ", "\n"};
        size_t at = 0;
        while (at < bytes.size())
            for (const char* c = kWords[random() % 8]; *c && at < bytes.size(); c++)
                bytes[at++] = *c;
        return bytes;
    }
    const int bits = kind == "random8" ? 8 : kind == "random4" ? 4 : 2;
    for (char& byte : bytes)
        byte = static_cast<char>(random() & ((1u << bits) - 1));
    return bytes;
}

/* A 7z archive of one entry holding data, packed by coder; empty when the
 * writer lacks the coder. */
std::string Pack(const char* coder, const std::string& data)
{
    std::vector<char> out(data.size() * 2 + 65536);
    size_t used = 0;
    struct archive* writer = archive_write_new();
    const std::string option = std::string("7zip:compression=") + coder;
    bool ok = archive_write_set_format_7zip(writer) == ARCHIVE_OK &&
              archive_write_set_options(writer, option.c_str()) == ARCHIVE_OK &&
              archive_write_open_memory(writer, out.data(), out.size(), &used) == ARCHIVE_OK;
    struct archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, "entry");
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_entry_set_perm(entry, 0644);
    archive_entry_set_size(entry, static_cast<la_int64_t>(data.size()));
    ok = ok && archive_write_header(writer, entry) == ARCHIVE_OK &&
         archive_write_data(writer, data.data(), data.size()) ==
             static_cast<la_ssize_t>(data.size());
    archive_entry_free(entry);
    ok = archive_write_close(writer) == ARCHIVE_OK && ok;
    archive_write_free(writer);
    return ok ? std::string(out.data(), used) : std::string();
}

double ProcessSeconds()
{
    struct timespec now = {};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

/* Worst processor seconds per MiB of output, and per Mi units of work
 * charged (the output and the packed bytes read, each by its weight), by
 * coder name. */
std::map<std::string, double> g_worst;
std::map<std::string, double> g_worstUnit;

void Decode(benchmark::State& state, const Coder& coder, const std::string& input)
{
    const std::string packed = Pack(coder.name, Input(input));
    if (packed.empty())
    {
        state.SkipWithError("the writer lacks this coder");
        return;
    }
    double cpu = 0;
    uint64_t bytes = 0;
    for (auto _ : state)
    {
        const double start = ProcessSeconds();
        LzArchive* archive = LzArchive_New();
        uint8_t* data = nullptr;
        size_t size = 0;
        if (LzArchive_OpenData(archive, reinterpret_cast<const uint8_t*>(packed.data()),
                               packed.size()) != 0 ||
            LzArchive_ExtractData(archive, 0, nullptr, &data, &size) != 0 || size != kInputSize)
            state.SkipWithError("the archive did not unpack");
        free(data);
        LzArchive_Close(archive);
        LzArchive_Free(archive);
        cpu += ProcessSeconds() - start;
        bytes += kInputSize;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    if (bytes > 0)
    {
        const double perMiB = cpu / (static_cast<double>(bytes) / (1024.0 * 1024.0));
        double& worst = g_worst[coder.name];
        worst = std::max(worst, perMiB);
        const double runs = static_cast<double>(bytes / kInputSize);
        const double units = static_cast<double>(
            OruArchive_Work(kInputSize, OruArchive_CoderWork(coder.kind)) +
            OruArchive_Work(packed.size(), OruArchive_CoderInputWork(coder.kind)));
        double& worstUnit = g_worstUnit[coder.name];
        worstUnit = std::max(worstUnit, cpu / runs / (units / (1024.0 * 1024.0)));
    }
}

} // namespace

int main(int argc, char** argv)
{
    LzInit();
    for (const Coder& coder : kCoders)
        for (const char* input : kInputs)
            benchmark::RegisterBenchmark(
                (std::string("Decode/") + coder.name + "/" + input).c_str(),
                [&coder, input](benchmark::State& state) { Decode(state, coder, input); })
                ->Unit(benchmark::kMillisecond)
                ->MinTime(0.5);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    /* What a unit of work costs here is the worst of the coders' times
     * over the units charged for what they put out and read. */
    double unit = 0;
    std::printf("\n%-8s %14s %8s %8s %14s\n", "coder", "worst ms/MiB", "weight", "input",
                "ms/Mi units");
    for (const Coder& coder : kCoders)
    {
        if (!g_worst.count(coder.name))
            continue;
        const double perUnit = g_worstUnit[coder.name] * 1000;
        unit = std::max(unit, perUnit);
        std::printf("%-8s %14.2f %8u %8u %14.2f\n", coder.name, g_worst[coder.name] * 1000,
                    OruArchive_CoderWork(coder.kind), OruArchive_CoderInputWork(coder.kind),
                    perUnit);
    }
    std::printf("a unit costs at most %.2f ms a Mi here: 256 Mi units (the branding bound) "
                "take at most %.2f s, 288 Mi (the package bound) %.2f s\n",
                unit, unit * 256 / 1000, unit * 288 / 1000);
    return 0;
}
