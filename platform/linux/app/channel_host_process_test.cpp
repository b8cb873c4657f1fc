/*
 * The real channel-host process (quor-oru channel-host, offscreen Qt) under
 * an unattended sharer's channel manager with the default host callbacks:
 * it loads and registers the local channel; after kill -9 the watcher
 * restarts it and the manager replays the local channel's state (Open and
 * Start while started, Open and Stop once stopped); teardown leaves neither
 * a process nor a socket file. A viewer's manager in this process offers a
 * file that the host's file-transfer object takes into the download folder.
 */
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "channel/channel_hosting.h"
#include "channel/channel_manager_private.h"
#include "channel/channel_proxy.h"
#include "channel/channel_test_fixture.h"
#include "channel/file_transfer_channel.h"
#include "channel/nng_test_support.h"
#include "core/access_control.h"
#include "core/app.h"
#include "platform/linux/app/channel_host_process_test_support.h"
#include "tests/support/temp_folder.h"

namespace
{

using namespace quor::nng_test;
using namespace quor::channel_test;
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

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

/* A viewer's channel manager in this process and an unattended sharer's
 * whose channels run in the real host process: a file the viewer offers is
 * taken by the host's file-transfer object and lands whole in the download
 * folder, with no partial file left. */
TEST(RealHostTransfer, OfferedFileLandsInTheDownloadFolder)
{
    quor::host_test::HostProcessEnv env(ORU_QUOR_ORU);
    IpcFolder ipc;
    const std::string downloads = env.Home() + "/Downloads";
    setenv(ORU_ENV_DOWNLOAD_DIR, downloads.c_str(), 1);
    {
        LoopbackOptions options;
        options.delivery = Delivery::Thread;
        options.sharerOutOfProcess = true;
        ChannelLoopback loop(options);
        OruChannelManager* sharer = loop.Manager(Side::Sharer);
        ASSERT_TRUE(quor::host_test::UseHostProcess(sharer));
        ASSERT_EQ(loop.Connect(), 1);
        auto* viewer = static_cast<OruFileTransferChannel*>(
            loop.OpenContext(Side::Viewer, ORU_CHANNEL_NAME_FILE_TRANSFER));
        ASSERT_NE(viewer, nullptr);
        ASSERT_EQ(OruFileTransferChannel_Start(viewer), 1);
        /* The host's channel answered the capabilities: it is open there. */
        ASSERT_TRUE(
            loop.WaitFor([&] { return viewer->chunkSize.load() == ORU_FILE_TRANSFER_CHUNK_MAX; }));

        std::string bytes(20000, '\0');
        for (size_t i = 0; i < bytes.size(); i++)
            bytes[i] = static_cast<char>(i * 131 + 7);
        const std::string source = env.Home() + "/offer.bin";
        std::ofstream(source, std::ios::binary) << bytes;
        OruFileTransferSessionContext* t = nullptr;
        ASSERT_EQ(OruFileTransferChannel_Create(viewer, &t, source.c_str()), 1);
        EXPECT_TRUE(
            loop.WaitFor([&] { return OruFileTransferChannel_GetSessionCount(viewer) == 0; }));
        EXPECT_EQ(ReadFile(downloads + "/offer.bin"), bytes);
        std::string left;
        for (const auto& entry : std::filesystem::directory_iterator(downloads))
            left += entry.path().filename().string() + " ";
        EXPECT_EQ(left, "offer.bin ");
    }
    unsetenv(ORU_ENV_DOWNLOAD_DIR);
}

} // namespace
