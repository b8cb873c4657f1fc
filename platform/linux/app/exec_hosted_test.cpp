/*
 * Remote execution with the sharing side's channels in the real
 * channel-host process (quor-oru channel-host, offscreen Qt) behind the
 * proxies of an unattended sharer's channel manager: while the exec right
 * is off a Command and a Run spawn nothing there and the viewer hears
 * nothing back; once the sharer gives the right, the same requests run and
 * their output and end reach the viewer. Every wait is bounded.
 */
#include "platform/linux/app/exec_test_ends.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <sys/types.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "channel/nng_test_support.h"
#include "core/access_control.h"
#include "tests/support/temp_folder.h"

namespace
{

using namespace quor::channel_test;
using quor::exec_test::Ends;
using quor::exec_test::Recorder;
using quor::exec_test::Sharing;

/* The processes whose parent is pid (from /proc/<n>/stat). */
std::vector<pid_t> ChildrenOf(pid_t pid)
{
    std::vector<pid_t> children;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error))
    {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue; /* it ended meanwhile */
        /* pid (comm) state ppid ...: the name may hold spaces and parentheses. */
        const size_t close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        int parent = 0;
        if (sscanf(line.c_str() + close + 1, " %c %d", &state, &parent) == 2 && parent == pid)
            children.push_back(static_cast<pid_t>(std::stoi(name)));
    }
    return children;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class ExecHosted : public ::testing::Test
{
protected:
    /* Starts a command of that style for the viewer; Execute's result. */
    static int Execute(Ends& ends, uint32_t style, const std::string& command, Recorder* recorder)
    {
        OruExecParams params{};
        params.execStyle = style;
        params.command = command.c_str();
        return OruExecChannelEx_Execute(ends.viewer, &params, recorder);
    }

    quor::host_test::HostProcessEnv env_{ORU_QUOR_ORU};
    quor::nng_test::IpcFolder ipc_;
    quor::test::TempFolder work_;
};

// With the right off, a Command and a Run spawn nothing in the channel-host process and get no
// answer; after the sharer's access response (through the proxy) the same requests run.
TEST_F(ExecHosted, NothingSpawnsUntilTheRightIsGiven)
{
    Ends ends(false, Sharing::HostProcess);
    ASSERT_NE(ends.viewer, nullptr);
    ASSERT_EQ(OruExecChannelEx_GetServerCapset(ends.viewer), 0x07u)
        << "the hosted server answered the viewer's capabilities";
    const pid_t host = static_cast<pid_t>(
        OruChannelManager_GetChannelHostProcessId(ends.loop->Manager(Side::Sharer)));
    ASSERT_GT(host, 0) << "the sharer's channels run in a channel-host process";

    const std::string commandMarker = work_.Path("command");
    const std::string runMarker = work_.Path("run");
    const std::string command = "touch '" + commandMarker + "'; echo ran";
    const std::string run = "touch '" + runMarker + "'";

    Recorder offCommand;
    Recorder offRun;
    ASSERT_EQ(Execute(ends, ORU_EXEC_STYLE_CMD, command, &offCommand), 1);
    ASSERT_EQ(Execute(ends, ORU_EXEC_STYLE_RUN, run, &offRun), 1);
    /* A capability message behind the requests, answered by the hosted
     * server, shows that it is past them. */
    ends.viewer->channel->serverStyles = 0;
    OruExecMsg capset;
    ASSERT_GT(OruExecChannel_SendMsg(ends.viewer->channel, &capset), 0);
    ASSERT_TRUE(
        ends.loop->WaitFor([&] { return OruExecChannelEx_GetServerCapset(ends.viewer) == 7u; }));
    EXPECT_FALSE(Exists(commandMarker));
    EXPECT_FALSE(Exists(runMarker));
    EXPECT_TRUE(ChildrenOf(host).empty()) << "the host spawned a task";
    for (Recorder* refused : {&offCommand, &offRun})
    {
        std::lock_guard<std::mutex> guard(refused->lock);
        EXPECT_TRUE(refused->results.empty());
        EXPECT_TRUE(refused->output.empty());
        EXPECT_FALSE(refused->ended);
        ASSERT_NE(refused->session, nullptr);
        EXPECT_EQ(OruExecSession_GetState(refused->session), ORU_EXEC_STATE_REQUESTED);
    }

    /* The sharer gives the right; its manager tells the hosted channel
     * through the proxy, and the viewer hears the response. */
    ASSERT_GT(ends.loop->RunOn(Side::Sharer,
                               [&]
                               {
                                   return OruAccessControl_SendResponse(
                                       ends.loop->Access(Side::Sharer), ORU_ACCESS_CONTROL_EXEC, 0);
                               }),
              0);
    ASSERT_TRUE(ends.loop->WaitFor([&] { return OruExecChannel_IsEnabled(ends.viewer->channel); }));

    Recorder onCommand;
    Recorder onRun;
    ASSERT_EQ(Execute(ends, ORU_EXEC_STYLE_CMD, command, &onCommand), 1);
    ASSERT_EQ(Execute(ends, ORU_EXEC_STYLE_RUN, run, &onRun), 1);
    ASSERT_TRUE(ends.loop->WaitFor(
        [&]
        {
            std::lock_guard<std::mutex> guard(onRun.lock);
            return onCommand.Ended() && onRun.session &&
                   OruExecSession_GetState(onRun.session) == ORU_EXEC_STATE_COMPLETE;
        }));
    {
        std::lock_guard<std::mutex> guard(onCommand.lock);
        EXPECT_EQ(onCommand.results, (std::vector<uint32_t>{1}));
        EXPECT_EQ(onCommand.output, "ran\n");
        EXPECT_TRUE(onCommand.aborted.empty());
    }
    EXPECT_TRUE(Exists(commandMarker));
    EXPECT_TRUE(ends.loop->WaitFor([&] { return Exists(runMarker); }));
    EXPECT_TRUE(ends.loop->WaitFor([&] { return ChildrenOf(host).empty(); }))
        << "the host reaped its tasks";
}

} // namespace
