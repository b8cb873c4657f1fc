/*
 * The real channel-host process (quor-oru channel-host, offscreen Qt) under
 * an unattended sharer's channel manager with the default host callbacks:
 * it loads and registers the local channel; after kill -9 the watcher
 * restarts it and the manager replays the local channel's state (Open and
 * Start while started, Open and Stop once stopped); teardown leaves neither
 * a process nor a socket file.
 */
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "channel/channel_hosting.h"
#include "channel/channel_manager_private.h"
#include "channel/channel_proxy.h"
#include "channel/nng_test_support.h"
#include "core/access_control.h"
#include "platform/linux/app/channel_host_process_test_support.h"
#include "tests/support/temp_folder.h"

namespace
{

using namespace quor::nng_test;
using quor::test::WaitUntil;

int Written(void*, const uint8_t*, size_t) { return 1; }

class RealHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        access_ = OruAccessControl_New(1);
        manager_ = OruChannelManager_New(TRUE, TRUE, access_);
        ASSERT_NE(manager_, nullptr);
        ASSERT_EQ(OruChannelManager_RegisterCallback(manager_, "Write", OruCallback_Proc(Written),
                                                     nullptr),
                  1);
        ASSERT_TRUE(quor::host_test::UseHostProcess(manager_));
    }
    void TearDown() override
    {
        OruChannelManager_Free(manager_);
        OruAccessControl_Free(access_);
    }

    OruChannelOpenRecord* LocalOpen()
    {
        OruChannelInitRecord* init = OruChannelTable_Find(&manager_->locals, "OruLocal");
        return init ? init->open.load() : nullptr;
    }

    quor::host_test::HostProcessEnv env_{ORU_QUOR_ORU};
    IpcFolder folder_;
    OruAccessControl* access_ = nullptr;
    OruChannelManager* manager_ = nullptr;
};

bool Gone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

/* Load, two restarts after kill -9 with the state replayed, and a clean
 * teardown. */
TEST_F(RealHost, LoadsRestartsAndLeavesNothing)
{
    LogRecorder log;
    ASSERT_EQ(OruChannelManager_Load(manager_), 1);
    const pid_t first = static_cast<pid_t>(OruChannelManager_GetChannelHostProcessId(manager_));
    ASSERT_GT(first, 0);
    OruChannelOpenRecord* local = LocalOpen();
    ASSERT_NE(local, nullptr) << "the host opened its local channel";
    EXPECT_EQ(local->state.load(), ORU_CHANNEL_STATE_STARTED);
    EXPECT_NE(OruChannelManager_GetLocalHandle(manager_, "OruLocal"), nullptr)
        << "the local proxy's in-process copy";

    ASSERT_EQ(kill(first, SIGKILL), 0);
    EXPECT_TRUE(WaitUntil(
        [&] { return log.Has("Sending control request to start channel OruLocal"); }, 60000));
    EXPECT_EQ(OruChannelManager_GetChannelHostRestarts(manager_), 1u);
    const pid_t second = static_cast<pid_t>(OruChannelManager_GetChannelHostProcessId(manager_));
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_TRUE(Gone(first)) << "the killed host was reaped";

    OruChannelManager_StopStarted(manager_, local);
    EXPECT_EQ(local->state.load(), ORU_CHANNEL_STATE_STOPPED);
    ASSERT_EQ(kill(second, SIGKILL), 0);
    EXPECT_TRUE(WaitUntil(
        [&] { return log.Has("Sending control request to stop channel OruLocal"); }, 60000));
    EXPECT_EQ(OruChannelManager_GetChannelHostRestarts(manager_), 2u);
    const pid_t third = static_cast<pid_t>(OruChannelManager_GetChannelHostProcessId(manager_));
    EXPECT_GT(third, 0);

    OruChannelManager_Free(manager_);
    manager_ = nullptr;
    EXPECT_TRUE(Gone(third)) << "teardown ended and reaped the host";
    EXPECT_FALSE(log.Has("The channel host did not end on SIGTERM")) << "it ended in order";
    std::string left;
    for (const auto& entry : std::filesystem::directory_iterator(folder_.Path()))
        left += entry.path().filename().string() + " ";
    EXPECT_EQ(left, "") << "no socket file is left";
}

} // namespace
