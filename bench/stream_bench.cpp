/*
 * Benchmarks of the byte stream: building a message item by item from a
 * small stream (the growth path) and reading it back (the checked path).
 */
#include "utils/stream.h"

#include <benchmark/benchmark.h>

#include "bench/recording_reporter.h"

namespace
{

void BM_StreamBuildMessage(benchmark::State& state)
{
    const auto items = static_cast<size_t>(state.range(0));
    for (auto _ : state)
    {
        OruStream* s = OruStream_New(nullptr, 32, FALSE);
        bool grown = true;
        for (size_t i = 0; grown && i < items; i++)
        {
            grown = OruStream_CheckSafeWrite(s, 12);
            if (!grown)
                break;
            OruStream_WriteU32(s, static_cast<uint32_t>(i));
            OruStream_WriteU64(s, i * 3);
        }
        OruStream_SealLength(s);
        benchmark::DoNotOptimize(s->buffer);
        OruStream_Free(s);
        if (!grown)
        {
            /* The library wants the loop left once a repetition failed. */
            state.SkipWithError("growth failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * items * 12));
}
BENCHMARK(BM_StreamBuildMessage)->Range(64, 64 << 10);

void BM_StreamReadMessage(benchmark::State& state)
{
    const auto items = static_cast<size_t>(state.range(0));
    OruStream* s = OruStream_New(nullptr, items * 12, FALSE);
    for (size_t i = 0; i < items; i++)
    {
        OruStream_WriteU32(s, static_cast<uint32_t>(i));
        OruStream_WriteU64(s, i);
    }
    OruStream_SealLength(s);
    for (auto _ : state)
    {
        OruStream_ResetPosition(s);
        uint64_t sum = 0;
        while (OruStream_CheckSafeRead(s, 12))
        {
            sum += OruStream_ReadU32(s);
            sum += OruStream_ReadU64(s);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * items * 12));
    OruStream_Free(s);
}
BENCHMARK(BM_StreamReadMessage)->Range(64, 64 << 10);

} // namespace

int main(int argc, char** argv)
{
    const int repetitions = OruBenchInitialize(&argc, argv);
    OruBenchRecordingReporter reporter;
    OruBenchRun(reporter, repetitions);
    benchmark::Shutdown();
    return 0;
}
