/*
 * The front end's exec objects on both ends of a session (the channel
 * loopback fixture with receive threads): the sharing side runs real
 * commands through its exec manager, the viewing side's delegate hears the
 * result, output and end; nothing spawns while the exec right is off; the
 * channel's close ends running tasks. Every wait is bounded.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "channel/channel_test_fixture.h"
#include "channel/exec_channel.h"
#include "platform/linux/app/exec_channel_ex.h"
#include "platform/linux/app/exec_test_ends.h"
#include "platform/linux/app/exec_manager.h"
#include "tests/support/temp_folder.h"

namespace
{

using namespace quor::channel_test;
using quor::exec_test::Ends;
using quor::exec_test::Recorder;

// A command's result, both output streams and its end reach the default delegate.
TEST(ExecChannelEx, CommandOutputReachesTheDelegate)
{
    Recorder recorder;
    Ends ends(true);
    OruExecChannelEx_SetDelegate(ends.viewer, &recorder);
    ASSERT_EQ(ends.Execute(ORU_EXEC_STYLE_CMD, "echo out; echo err >&2; exit 3"), 1);
    ASSERT_TRUE(ends.loop->WaitFor(
        [&]
        {
            std::lock_guard<std::mutex> guard(recorder.lock);
            return recorder.ended;
        }));
    OruExecChannelEx_SetDelegate(ends.viewer, nullptr);
    EXPECT_EQ(recorder.commands, (std::vector<std::string>{"echo out; echo err >&2; exit 3"}));
    EXPECT_EQ(recorder.results, (std::vector<uint32_t>{1}));
    EXPECT_EQ(recorder.output, "out\nerr\n");
    EXPECT_TRUE(recorder.aborted.empty());
}

// A shell script runs from its private file, which is gone afterwards.
TEST(ExecChannelEx, ShellScriptRuns)
{
    quor::test::TempFolder folder;
    setenv("TMPDIR", folder.Path().c_str(), 1);
    Recorder recorder;
    Ends ends(true);
    OruExecChannelEx_SetDelegate(ends.viewer, &recorder);
    ASSERT_EQ(ends.Execute(ORU_EXEC_STYLE_SHELL, "x='a b'\necho \"$x\""), 1);
    ASSERT_TRUE(ends.loop->WaitFor(
        [&]
        {
            std::lock_guard<std::mutex> guard(recorder.lock);
            return recorder.ended;
        }));
    OruExecChannelEx_SetDelegate(ends.viewer, nullptr);
    unsetenv("TMPDIR");
    EXPECT_EQ(recorder.output, "a b\n");
    EXPECT_TRUE(ends.loop->WaitFor(
        [&] { return OruExecManager_IsTaskReaped(ends.sharer->manager, 0, nullptr); }));
    EXPECT_EQ(rmdir(folder.Path().c_str()), 0) << "the script was left behind";
    mkdir(folder.Path().c_str(), 0700);
}

// With the exec right off nothing is spawned, and the viewer gets no result.
TEST(ExecChannelEx, NothingSpawnsWhileExecIsOff)
{
    quor::test::TempFolder folder;
    const std::string marker = folder.Path("ran");
    Recorder recorder;
    Ends ends(false);
    OruExecChannelEx_SetDelegate(ends.viewer, &recorder);
    ASSERT_EQ(ends.Execute(ORU_EXEC_STYLE_RUN, ("touch " + marker).c_str()), 1);
    /* A capability message behind the request, answered by the sharer,
     * shows that the sharer is past it. */
    ends.viewer->channel->serverStyles = 0;
    OruExecMsg capset;
    ASSERT_GT(OruExecChannel_SendMsg(ends.viewer->channel, &capset), 0);
    ASSERT_TRUE(
        ends.loop->WaitFor([&] { return OruExecChannelEx_GetServerCapset(ends.viewer) == 7u; }));
    EXPECT_FALSE(OruExecManager_IsTaskStarted(ends.sharer->manager, 0));
    OruExecChannelEx_SetDelegate(ends.viewer, nullptr);
    EXPECT_TRUE(recorder.results.empty());
    EXPECT_NE(access(marker.c_str(), F_OK), 0);
}

// Closing the channel ends a task that is still running.
TEST(ExecChannelEx, CloseEndsRunningTasks)
{
    pid_t group = -1;
    {
        Ends ends(true);
        ASSERT_EQ(ends.Execute(ORU_EXEC_STYLE_CMD, "sleep 100"), 1);
        ASSERT_TRUE(ends.loop->WaitFor(
            [&] { return OruExecManager_GetTaskPid(ends.sharer->manager, 0) > 0; }));
        group = OruExecManager_GetTaskPid(ends.sharer->manager, 0);
        for (Side side : {Side::Viewer, Side::Sharer})
            OruChannelManager_Terminate(ends.loop->Manager(side));
        EXPECT_EQ(ends.sharer, nullptr);
    }
    EXPECT_EQ(kill(-group, 0), -1);
}

} // namespace
