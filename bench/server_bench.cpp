/*
 * The listening server end to end against quor-headless-sharer, a process
 * of its own on loopback, with our viewer in this process:
 *   - ConnectToActive: TCP, TLS and SRP from connect to Active, one whole
 *     connection per iteration, back to back (manual time; the median is
 *     printed after); 50 connections, or as many as ORU_BENCH_CONNECTS
 *     says, and the failures among them are counted;
 *   - FullMotion: a 1920 x 1080 main surface repainted before every update
 *     tick, for a few seconds: updates per second, bytes per update and the
 *     sharer process's CPU share;
 *   - StillScreen: the same surface unchanged: bytes the sharer writes per
 *     second after the first update (the goal is none);
 *   - Churn: 8 clients of tests/peers/churn_peer.py opening sessions up to
 *     NEGOTIATE over TLS and closing them, as fast as they can for 10 s:
 *     sessions opened and negotiated per second, the sharer's descriptor
 *     and resident-memory peaks (sampled every 50 ms), and how long a
 *     correct login then takes to reach Active.
 * The bytes the sharer sends are those its connections on the listening
 * port had acknowledged (ss, iproute2); its CPU comes from
 * /proc/<pid>/stat (the headless back end's repainting counts in it).
 * Run by hand on an otherwise idle machine, from a release build:
 *   build/bench/bench/server_bench
 */
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/recording_reporter.h"
#include "tests/headless_sharer/e2e_support.h"
#include "tests/support/temp_folder.h"

namespace
{

using quor::test::Clock;
using quor::test::SharerProcess;
using quor::test::Viewer;
using quor::test::WaitUntil;

constexpr double kWindowSeconds = 5.0;

/* Bytes the sharer's connections on its listening port have had
 * acknowledged so far, from ss (iproute2); 0 when it cannot run. */
uint64_t SentFrom(int port)
{
    const std::string command =
        "ss -tinH state established '( sport = :" + std::to_string(port) + " )' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return 0;
    std::string text;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
        text.append(buffer, n);
    pclose(pipe);
    uint64_t total = 0;
    const std::string key = "bytes_acked:";
    for (size_t at = 0; (at = text.find(key, at)) != std::string::npos; at += key.size())
        total += std::stoull(text.substr(at + key.size()));
    return total;
}

/* User and system CPU time of the process so far, in seconds. */
double CpuSeconds(int pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; i++)
    {
        if (i == 14)
            utime = std::stoull(field);
        if (i == 15)
            stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Fixture
{
    quor::test::TempFolder data;
    std::unique_ptr<SharerProcess> sharer;

    explicit Fixture(std::vector<std::string> args)
    {
        setenv(ORU_RESOLVER_NO_MULTICAST_ENV, "1", 1);
        OruTestClearProxyEnvironment();
        sharer = std::make_unique<SharerProcess>(data.Path(), args);
    }
    bool Ok() const { return sharer->Port() > 0 && sharer->Pid() > 0; }
};

std::vector<double> gConnectSeconds;

void ConnectToActive(benchmark::State& state)
{
    Fixture fixture({"-enable-encryption"});
    if (!fixture.Ok())
    {
        state.SkipWithError("the sharer did not start");
        return;
    }
    {
        /* The first connection also waits for the certificate. */
        Viewer warm;
        (void)warm.Connect(fixture.sharer->Port(), true, Viewer::Auth::Srp);
    }
    /* A connection that does not reach Active is counted, with when it
     * came, and the run goes on: how often back-to-back connections fail
     * is what a long run (ORU_BENCH_CONNECTS) is for. */
    int failures = 0;
    int at = 0;
    for (auto _ : state)
    {
        at++;
        /* Outside the timing: the sharer writes a few lines a session, and a
         * pipe left full would stop it at its next line. */
        fixture.sharer->Process().Drain();
        const size_t said = fixture.sharer->Process().Output().size();
        auto viewer = std::make_unique<Viewer>();
        const auto start = Clock::now();
        const int32_t reached = viewer->Connect(fixture.sharer->Port(), true, Viewer::Auth::Srp);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.SetIterationTime(seconds);
        if (reached != ORU_SHARED_STATE_ACTIVE)
        {
            failures++;
            /* What the sharer said meanwhile, and a moment after. */
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            fixture.sharer->Process().Drain();
            fprintf(stderr, "connection %d did not reach Active (state %d); the sharer said:\n%s\n",
                    at, reached, fixture.sharer->Process().Output().substr(said).c_str());
            continue;
        }
        gConnectSeconds.push_back(seconds);
        viewer.reset();
    }
    state.counters["failures"] = failures;
    if (failures > 0)
        fprintf(stderr, "%d of %d connections failed; the sharer's output:\n%s\n", failures, at,
                fixture.sharer->Finish().c_str());
}
/* 50 connections, or ORU_BENCH_CONNECTS of them. */
BENCHMARK(ConnectToActive)
    ->UseManualTime()
    ->Iterations(getenv("ORU_BENCH_CONNECTS") ? atoi(getenv("ORU_BENCH_CONNECTS")) : 50)
    ->Unit(benchmark::kMillisecond);

/* One viewer on a 1920 x 1080 sharer; motion on or off; the counters over
 * the window after the first update. */
void Stream(benchmark::State& state, bool motion)
{
    Fixture fixture({"-disable-encryption", "--screen", "1920x1080"});
    if (!fixture.Ok())
    {
        state.SkipWithError("the sharer did not start");
        return;
    }
    const int pid = fixture.sharer->Pid();
    Viewer viewer;
    if (viewer.Connect(fixture.sharer->Port(), false, Viewer::Auth::Srp) !=
            ORU_SHARED_STATE_ACTIVE ||
        !WaitUntil([&] { return viewer.updates.load() > 0; }))
    {
        state.SkipWithError("no session");
        return;
    }
    if (motion)
        (void)fixture.sharer->Process().Send("motion on\n");
    /* Let the first update (the whole screen) and the motion settle in. */
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    for (auto _ : state)
    {
        const int updates0 = viewer.updates.load();
        const uint64_t bytes0 = viewer.bytes.load();
        const uint64_t sent0 = SentFrom(fixture.sharer->Port());
        const double cpu0 = CpuSeconds(pid);
        const auto start = Clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(kWindowSeconds));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double updates = viewer.updates.load() - updates0;
        state.counters["updates_per_s"] = updates / seconds;
        state.counters["bytes_per_update"] =
            updates > 0 ? static_cast<double>(viewer.bytes.load() - bytes0) / updates : 0;
        state.counters["sharer_bytes_per_s"] =
            static_cast<double>(SentFrom(fixture.sharer->Port()) - sent0) / seconds;
        state.counters["sharer_cpu_pct"] = 100.0 * (CpuSeconds(pid) - cpu0) / seconds;
    }
}

void FullMotion(benchmark::State& state) { Stream(state, true); }
void StillScreen(benchmark::State& state) { Stream(state, false); }
BENCHMARK(FullMotion)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(StillScreen)->Iterations(1)->Unit(benchmark::kSecond);

/* Churn at full speed against a sharer with the usual descriptor limit,
 * then one correct login. */
void Churn(benchmark::State& state)
{
    Fixture fixture({"-enable-encryption"});
    if (!fixture.Ok())
    {
        state.SkipWithError("the sharer did not start");
        return;
    }
    const int pid = fixture.sharer->Pid();
    {
        Viewer warm;
        (void)warm.Connect(fixture.sharer->Port(), true, Viewer::Auth::Srp);
    }
    for (auto _ : state)
    {
        const int fdStart = quor::test::CountDescriptors(pid);
        OruTestProcess peer({ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/churn_peer.py", "--port",
                             std::to_string(fixture.sharer->Port()), "--transport", "tls",
                             "--clients", "8", "--seconds", "10"});
        int fdPeak = fdStart;
        uint64_t rssPeak = 0;
        while (!peer.WaitFor("DONE", 0))
        {
            fdPeak = std::max(fdPeak, quor::test::CountDescriptors(pid));
            rssPeak = std::max(rssPeak, quor::test::StatusValue(pid, "VmRSS:"));
        }
        int opened = 0, negotiated = 0;
        double seconds = 1;
        const size_t at = peer.Output().find("SESSIONS ");
        if (at == std::string::npos ||
            sscanf(peer.Output().c_str() + at, "SESSIONS %d %d %*d %*d %lf", &opened, &negotiated,
                   &seconds) != 3)
        {
            state.SkipWithError("the churn peer gave no counts");
            return;
        }
        Viewer viewer;
        const auto start = Clock::now();
        const bool active = viewer.Connect(fixture.sharer->Port(), true, Viewer::Auth::Srp) ==
                            ORU_SHARED_STATE_ACTIVE;
        state.counters["opened_per_s"] = opened / seconds;
        state.counters["negotiated_per_s"] = negotiated / seconds;
        state.counters["fd_start"] = fdStart;
        state.counters["fd_peak"] = fdPeak;
        state.counters["rss_peak_mb"] = static_cast<double>(rssPeak) / 1024.0;
        state.counters["login_after_ms"] =
            active ? std::chrono::duration<double, std::milli>(Clock::now() - start).count() : -1;
    }
}
BENCHMARK(Churn)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    const int repetitions = OruBenchInitialize(&argc, argv);
    OruBenchRecordingReporter reporter;
    OruBenchRun(reporter, repetitions);
    benchmark::Shutdown();
    if (!gConnectSeconds.empty())
    {
        std::sort(gConnectSeconds.begin(), gConnectSeconds.end());
        printf("connect to Active (TCP + TLS + SRP): median %.2f ms over %zu connects\n",
               1000.0 * gConnectSeconds[gConnectSeconds.size() / 2], gConnectSeconds.size());
    }
    return 0;
}
