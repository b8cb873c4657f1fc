/*
 * Time from Connect to the first screen update on the three roads a viewer
 * can take to a sharer, side by side:
 *   - Direct: the sharer's address and port;
 *   - BrokeredHost: its directory id, the session set up through the
 *     directory and carried by the sharer's host candidate;
 *   - BrokeredRelay: its directory id, the sharer listening where the viewer
 *     has no route, so the relay carries the session.
 * quor-headless-sharer runs as a process of its own, the test directory and
 * relay (tests/peers) beside it; our viewer runs in this process on a thread
 * moved into a second network namespace joined by a veth pair (the viewer
 * never dials a host candidate that is one of its own machine's addresses,
 * so a host road needs two). The benchmark runs itself again inside a new
 * user and network namespace for that (util-linux's unshare, iproute2).
 * Every connection is a whole one: a new viewer, TLS, SRP, the first update.
 * Run by hand on an otherwise idle machine, from a release build:
 *   build/bench/bench/connect_roads_bench
 */
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/recording_reporter.h"
#include "directory/kiln.h"
#include "directory/kiln_session.h"
#include "session/sharee.h"
#include "platform/linux/app/kiln_service_ops.h"
#include "rtc/name_resolver.h"
#include "rtc/web_pki.h"
#include "tests/headless_sharer/e2e_support.h"
#include "tests/support/net_namespace.h"
#include "tests/support/temp_folder.h"
#include "utils/env.h"

namespace
{

using quor::test::Clock;
using quor::test::SharerProcess;
using quor::test::Viewer;
using quor::test::WaitUntil;

constexpr const char* kInsideEnv = "ORU_BENCH_CONNECT_ROADS_INSIDE";
constexpr int kDirectPort = 47101;

/* The directory, the relay, two sharers (one reachable on 10.77.0.1, one
 * only on 10.88.0.1) and the viewer's namespace, made once. */
struct World
{
    quor::test::TempFolder folder;
    std::unique_ptr<quor::test::NetNamespaceHolder> other;
    std::unique_ptr<OruTestProcess> directory;
    std::unique_ptr<OruTestProcess> relay;
    std::unique_ptr<SharerProcess> reachable;
    std::unique_ptr<SharerProcess> unroutable;
    OruKiln* kiln = nullptr;
    bool resolver = false;
    std::string reachableId;
    std::string unroutableId;
    std::string error;

    World()
    {
        other = std::make_unique<quor::test::NetNamespaceHolder>();
        if (!other->ok || !other->JoinByVeth("10.77.0.1/24", "10.77.0.2/24") ||
            system("PATH=\"$PATH:/usr/sbin:/sbin\"; ip addr add 10.88.0.1/32 dev lo") != 0)
        {
            error = "the viewer's namespace could not be made";
            return;
        }
        for (const char* part : {"directory", "relay", "sharer", "sharer-2", "viewer"})
            (void)mkdir(folder.Path(part).c_str(), 0700);
        (void)OruEnv_Set(ORU_KILN_RECONNECT_DELAY_ENV, "300");
        setenv(ORU_RESOLVER_NO_MULTICAST_ENV, "1", 1);
        OruTestClearProxyEnvironment();
        resolver = OruNameResolver_Get() != nullptr;
        directory = std::make_unique<OruTestProcess>(std::vector<std::string>{
            ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/directory_server.py",
            folder.Path("directory"), "--router", "tcp"});
        const int port = directory->Port();
        relay = std::make_unique<OruTestProcess>(std::vector<std::string>{
            ORU_PYTHON, std::string(ORU_PEERS_DIR) + "/relay_server.py", folder.Path("relay"),
            "--bind", "0.0.0.0", "--advertise", "10.77.0.1"});
        if (port <= 0 || !relay->WaitFor("READY\n"))
        {
            error = "the directory or the relay did not start";
            return;
        }
        const std::string& out = relay->Output();
        const int http = atoi(out.c_str() + out.find("HTTP ") + 5);
        (void)directory->Send("set relay_url http://127.0.0.1:" + std::to_string(http) + "\n");
        (void)directory->WaitFor("OK set relay_url");
        std::ofstream both(folder.Path("cas.pem"));
        for (const char* part : {"directory/ca.pem", "relay/ca.pem"})
        {
            std::ifstream in(folder.Path(part));
            both << in.rdbuf();
        }
        both.close();
        setenv(ORU_WEBPKI_EXTRA_CA_ENV, folder.Path("cas.pem").c_str(), 1);
        OruKiln_SetOps(&quor::app::KilnServiceOps());
        OruKilnSession_InstallShareeOps();
        const std::string url = "https://localhost:" + std::to_string(port);
        reachable = Start("sharer",
                          {"-kiln-url", url, "-enable-encryption", "-source-host", "",
                           "-source-port", std::to_string(kDirectPort)},
                          &reachableId);
        unroutable =
            Start("sharer-2", {"-kiln-url", url, "-enable-encryption", "-source-host", "10.88.0.1"},
                  &unroutableId);
        (void)OruEnv_Set("QUOR_DATA_DIR", folder.Path("viewer").c_str());
        if (reachableId.empty() || unroutableId.empty() || !OruWebPki_Get())
        {
            error = "a sharer did not register";
            return;
        }
        /* The viewer's directory link is made here and kept: its socket
         * stays in this namespace, as a running application's would. */
        kiln = OruKiln_Get(nullptr);
        OruKiln_SetUrl(kiln, url.c_str());
        OruKiln_SetEnabled(kiln, TRUE);
        if (OruKiln_Start(kiln) != 1 || OruKiln_Wait(kiln, 20000, nullptr) != 1)
            error = "the viewer's directory client did not connect";
    }

    std::unique_ptr<SharerProcess> Start(const char* part, const std::vector<std::string>& args,
                                         std::string* id)
    {
        auto sharer = std::make_unique<SharerProcess>(folder.Path(part), args);
        if (sharer->Process().WaitFor("KILN machine-") && sharer->Process().WaitFor("\n", 5000))
        {
            const std::string& out = sharer->Process().Output();
            const size_t at = out.find("KILN ") + 5;
            *id = out.substr(at, out.find('\n', at) - at);
        }
        return sharer;
    }

    ~World()
    {
        if (kiln)
        {
            (void)OruKiln_Stop(kiln);
            OruKiln_Release(kiln);
        }
        OruSharee_SetDirectoryOps(nullptr);
        OruKiln_SetOps(nullptr);
        reachable.reset();
        unroutable.reset();
        (void)OruWebPki_Release();
        if (resolver)
            OruNameResolver_Release();
    }
};

World* gWorld = nullptr;
std::map<std::string, std::vector<double>> gSeconds;

/* One whole connection to target from the viewer's namespace: seconds from
 * Connect to the first update, or below 0 when it did not get there. */
double ConnectOnce(const std::string& target)
{
    double seconds = -1;
    std::thread thread(
        [&]
        {
            if (!gWorld->other->Enter())
                return;
            Viewer viewer;
            const auto start = Clock::now();
            if (viewer.ConnectTarget(target, true, Viewer::Auth::Srp) != ORU_SHARED_STATE_ACTIVE ||
                !WaitUntil([&viewer] { return viewer.updates.load() > 0; }))
                return;
            seconds = std::chrono::duration<double>(Clock::now() - start).count();
        });
    thread.join();
    return seconds;
}

void Road(benchmark::State& state, const std::string& name, const std::string& target)
{
    if (!gWorld->error.empty())
    {
        state.SkipWithError(gWorld->error.c_str());
        return;
    }
    /* The first connection to a sharer also meets its certificate. */
    (void)ConnectOnce(target);
    for (auto _ : state)
    {
        const double seconds = ConnectOnce(target);
        if (seconds < 0)
        {
            state.SkipWithError("a connection did not reach its first update");
            return;
        }
        state.SetIterationTime(seconds);
        gSeconds[name].push_back(seconds);
    }
}

void Direct(benchmark::State& state)
{
    Road(state, "direct", "10.77.0.1:" + std::to_string(kDirectPort));
}
void BrokeredHost(benchmark::State& state)
{
    Road(state, "brokered, host candidate", gWorld->reachableId);
}
void BrokeredRelay(benchmark::State& state)
{
    Road(state, "brokered, relay", gWorld->unroutableId);
}
BENCHMARK(Direct)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BrokeredHost)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BrokeredRelay)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

/* This binary again, inside a new user and network namespace with its
 * loopback up, with the same arguments. */
int RunInside(int argc, char** argv)
{
    if (!quor::test::NetNamespacesAvailable())
    {
        fprintf(stderr, "unprivileged user and network namespaces are not available\n");
        return 1;
    }
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return 1;
    self[n] = '\0';
    std::string command = "unshare -rn /bin/sh -c 'PATH=\"$PATH:/usr/sbin:/sbin\"; "
                          "ip link set lo up && exec \"$0\" \"$@\"' ";
    command += self;
    for (int i = 1; i < argc; i++)
        command += std::string(" '") + argv[i] + "'";
    setenv(kInsideEnv, "1", 1);
    const int status = system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (!quor::test::InNetNamespace(kInsideEnv))
        return RunInside(argc, argv);
    const int repetitions = OruBenchInitialize(&argc, argv);
    gWorld = new World();
    OruBenchRecordingReporter reporter;
    OruBenchRun(reporter, repetitions);
    benchmark::Shutdown();
    delete gWorld;
    printf("\nConnect to first update, median over the iterations:\n");
    for (const char* road : {"direct", "brokered, host candidate", "brokered, relay"})
    {
        std::vector<double>& seconds = gSeconds[road];
        if (seconds.empty())
            continue;
        std::sort(seconds.begin(), seconds.end());
        printf("  %-26s %8.1f ms (%zu connections)\n", road, 1000.0 * seconds[seconds.size() / 2],
               seconds.size());
    }
    return 0;
}
