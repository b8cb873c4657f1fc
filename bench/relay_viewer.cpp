/*
 * A viewer in a process of its own that reaches a sharer by its directory
 * id, through the directory and the relay, for bench/server_hostile_bench.py
 * (its relay scenarios):
 *   relay_viewer DIRECTORY_URL ID PASSWORD SECONDS
 * Its directory client (with the name resolver, no proxy, no multicast
 * names) starts from QUOR_DATA_DIR (a new folder registers a
 * new viewer, so a new identity; protocol version 3 with KILN_VERSION=3),
 * trusting the CAs of QUOR_EXTRA_CA_FILE. It prints "READY" once the
 * directory answered, then connects with PASSWORD again and again until
 * SECONDS have passed (once when 0), each a whole session: "SESSION <ms>
 * <1 when Active, else 0>"; then "DONE".
 */
#include <cstdio>
#include <cstdlib>
#include <string>

#include "directory/kiln.h"
#include "directory/kiln_session.h"
#include "session/sharee.h"
#include "platform/linux/app/kiln_service_ops.h"
#include "rtc/name_resolver.h"
#include "rtc/net_test_support.h"
#include "rtc/web_pki.h"
#include "tests/headless_sharer/e2e_support.h"
#include "utils/env.h"

int main(int argc, char** argv)
{
    if (argc != 5)
    {
        fprintf(stderr, "usage: relay_viewer DIRECTORY_URL ID PASSWORD SECONDS\n");
        return 2;
    }
    const std::string id = argv[2];
    const std::string password = argv[3];
    const double seconds = atof(argv[4]);
    (void)OruEnv_Set(ORU_KILN_RECONNECT_DELAY_ENV, "300");
    setenv(ORU_RESOLVER_NO_MULTICAST_ENV, "1", 1);
    OruTestClearProxyEnvironment();
    const bool resolver = OruNameResolver_Get() != nullptr;
    OruKiln_SetOps(&quor::app::KilnServiceOps());
    OruKilnSession_InstallShareeOps();
    OruKiln* kiln = OruWebPki_Get() ? OruKiln_Get(nullptr) : nullptr;
    if (!kiln)
        return 1;
    OruKiln_SetUrl(kiln, argv[1]);
    OruKiln_SetEnabled(kiln, TRUE);
    int status = 1;
    if (OruKiln_Start(kiln) == 1 && OruKiln_Wait(kiln, 20000, nullptr) == 1)
    {
        printf("READY\n");
        fflush(stdout);
        const auto end =
            quor::test::Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        do
        {
            quor::test::Viewer viewer;
            viewer.srpPassword = password.c_str();
            const auto start = quor::test::Clock::now();
            const bool active = viewer.ConnectTarget(id, true, quor::test::Viewer::Auth::Srp) ==
                                ORU_SHARED_STATE_ACTIVE;
            printf("SESSION %lld %d\n",
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                              quor::test::Clock::now() - start)
                                              .count()),
                   active ? 1 : 0);
            fflush(stdout);
        } while (quor::test::Clock::now() < end);
        status = 0;
    }
    printf("DONE\n");
    fflush(stdout);
    (void)OruKiln_Stop(kiln);
    OruKiln_Release(kiln);
    OruSharee_SetDirectoryOps(nullptr);
    OruKiln_SetOps(nullptr);
    (void)OruWebPki_Release();
    if (resolver)
        OruNameResolver_Release();
    return status;
}
