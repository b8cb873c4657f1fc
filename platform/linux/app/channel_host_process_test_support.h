/*
 * Test support for the real channel-host process (quor-oru channel-host)
 * under an unattended sharer's channel manager: the environment the
 * process inherits (home and data folders in a temporary folder, offscreen
 * Qt, the program to run, long waits for a sanitized start) and the
 * manager's default host callbacks. Tests only, on the test's thread.
 */
#pragma once

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "channel/channel_hosting.h"
#include "core/settings.h"
#include "core/settings_accessors.h"
#include "tests/support/temp_folder.h"

namespace quor::host_test
{

/* Where nothing listens: a package update of the host process fails at once
 * instead of going to the built-in content server. */
#define ORU_TEST_UNREACHABLE_PACKAGE_BASE "https://127.0.0.1:1/packages"

/* Sets the environment for the host program at that path; undone by the
 * destructor. The process's settings file names an unreachable package
 * content server (or the one given). */
class HostProcessEnv
{
public:
    explicit HostProcessEnv(const char* program,
                            const char* packageBase = ORU_TEST_UNREACHABLE_PACKAGE_BASE)
    {
        for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR", "QUOR_DATA_DIR"})
            setenv(name, home_.Path().c_str(), 1);
        if (OruSettings* settings = OruSettings_New(0, nullptr))
        {
            if (OruSettings_SetPackageBaseUrl(settings, packageBase) < 0 ||
                OruSettings_WriteFile(settings, home_.Path("QuorOru.cfg").c_str()) != 1)
                ADD_FAILURE() << "the host's settings file was not written";
            OruSettings_Free(settings);
        }
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        setenv(ORU_ENV_CHANNEL_HOST, program, 1);
        /* A loaded machine may start a sanitized Qt program slowly. */
        OruChannelHosting_SetWaitTimeouts(30000, 30000);
        OruChannelHosting_Install();
    }
    ~HostProcessEnv()
    {
        OruChannelHosting_SetWaitTimeouts(0, 0);
        unsetenv(ORU_ENV_CHANNEL_HOST);
    }
    /* The temporary folder the process takes as its home and data folder. */
    const std::string& Home() const { return home_.Path(); }
    HostProcessEnv(const HostProcessEnv&) = delete;
    HostProcessEnv& operator=(const HostProcessEnv&) = delete;

private:
    quor::test::TempFolder home_;
};

/* Registers the default "StartChannelHost" and "StopChannelHost" on a
 * sharer's manager; TRUE when both were taken. */
inline bool UseHostProcess(OruChannelManager* manager)
{
    return OruChannelManager_RegisterCallback(
               manager, "StartChannelHost",
               OruCallback_Proc(OruChannelManager_StartChannelHostProcess), manager) == 1 &&
           OruChannelManager_RegisterCallback(
               manager, "StopChannelHost",
               OruCallback_Proc(OruChannelManager_StopChannelHostProcess), manager) == 1;
}

} // namespace quor::host_test
