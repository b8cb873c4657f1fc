/*
 * The front end's exec objects on both ends of a session (the channel
 * loopback fixture with receive threads): the sharing side runs real
 * commands through its exec manager, the viewing side's delegate hears the
 * result, output and end; nothing spawns while the exec right is off; the
 * channel's close ends running tasks. The Wisp style: unannounced without
 * its tool, announced once the sharer's repository has it from
 * tests/peers/package_server.py, and run against the stub tool. Every wait
 * is bounded.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include "channel/channel_test_fixture.h"
#include "channel/exec_channel.h"
#include "core/status.h"
#include "platform/linux/app/exec_channel_ex.h"
#include "platform/linux/app/exec_test_ends.h"
#include "platform/linux/app/exec_test_tool_server.h"
#include "platform/linux/app/exec_manager.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace
{

using namespace quor::channel_test;
using quor::exec_test::Ends;
using quor::exec_test::Recorder;
using quor::exec_test::ToolServer;

// A command's result, both output streams and its end reach the default delegate; its exit
// status 3 arrives after the output, as the abort that ends it.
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
    EXPECT_EQ(recorder.aborted, (std::vector<uint32_t>{ORU_EXEC_STATUS_EXITED | 3u}));
}

// A shell script runs from its private file, which is gone afterwards.
TEST(ExecChannelEx, ShellScriptRuns)
{
    quor::test::TempFolder folder;
    quor::test::ScopedEnv env;
    env.Set("TMPDIR", folder.Path());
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

// Without a ready Wisp tool the sharer announces only Run, Command and Shell Script, and a Wisp
// request (a viewer that sends it anyway) is refused cleanly: a failure result, nothing run.
TEST(ExecChannelEx, WispWithoutToolIsNotAnnouncedAndRefused)
{
    Recorder recorder;
    Ends ends(true);
    OruExecChannelEx_SetDelegate(ends.viewer, &recorder);
    EXPECT_EQ(OruExecChannelEx_GetServerCapset(ends.viewer), 0x07u);
    EXPECT_FALSE(OruExecChannelEx_IsWispReady(ends.sharer));
    ASSERT_EQ(ends.Execute(ORU_EXEC_STYLE_WISP, "SELECT 1"), 1);
    ASSERT_TRUE(ends.loop->WaitFor(
        [&]
        {
            std::lock_guard<std::mutex> guard(recorder.lock);
            return !recorder.aborted.empty();
        }));
    OruExecChannelEx_SetDelegate(ends.viewer, nullptr);
    EXPECT_EQ(recorder.results, (std::vector<uint32_t>{0xFFFFFFFFu}));
    EXPECT_EQ(recorder.aborted, (std::vector<uint32_t>{NSTATUS_EXEC_FAILURE}));
    EXPECT_FALSE(OruExecManager_IsTaskStarted(ends.sharer->manager, 0));
    EXPECT_EQ(OruExecChannelEx_GetServerCapset(ends.viewer), 0x07u);
}

// The tool published only after the capability exchange is announced then (a capability message
// the viewer does not answer); a SQL query and a table report then run the tool with exactly
// their words, hostile text stays one plain argument, and the output reaches the viewer.
TEST(ExecChannelEx, WispAnnouncedOnceReadyAndRunsTheTool)
{
    ToolServer server;
    Ends ends(true, quor::exec_test::Sharing::InProcess, server.Base());
    EXPECT_EQ(OruExecChannelEx_GetServerCapset(ends.viewer), 0x07u);
    server.Publish();
    ASSERT_TRUE(
        ends.loop->WaitFor([&] { return OruExecChannelEx_GetServerCapset(ends.viewer) == 0x87u; }));
    EXPECT_TRUE(OruExecChannelEx_IsWispReady(ends.sharer));

    const std::string pwned = server.Folder().Path("pwned");
    const std::string hostile = "\"; touch " + pwned + "; \"";
    const struct
    {
        std::string text;
        uint32_t flags;
        nlohmann::json argv;
        const char* output;
        std::vector<uint32_t> aborted; /* the tool's failure: its exit status */
    } cases[] = {
        {"SELECT name FROM users ORDER BY name",
         1,
         {"--json", "--query", "SELECT name FROM users ORDER BY name"},
         "\"alice\"",
         {}},
        {"--json -a etc_hosts,users", 0, {"--json", "-a", "etc_hosts,users"}, "\"etc_hosts\"", {}},
        {hostile,
         1,
         {"--json", "--query", hostile},
         "wisp: query failed",
         {ORU_EXEC_STATUS_EXITED | 2u}},
    };
    size_t runs = 0;
    for (const auto& c : cases)
    {
        Recorder recorder;
        OruExecChannelEx_SetDelegate(ends.viewer, &recorder);
        ASSERT_EQ(ends.Execute(ORU_EXEC_STYLE_WISP, c.text.c_str(), c.flags), 1);
        ASSERT_TRUE(ends.loop->WaitFor([&] { return recorder.Ended(); })) << c.text;
        OruExecChannelEx_SetDelegate(ends.viewer, nullptr);
        EXPECT_EQ(recorder.results, (std::vector<uint32_t>{1})) << c.text;
        EXPECT_EQ(recorder.aborted, c.aborted) << c.text;
        EXPECT_NE(recorder.output.find(c.output), std::string::npos) << recorder.output;
        const auto logged = server.Logged();
        ASSERT_EQ(logged.size(), ++runs);
        EXPECT_EQ(logged.back(), c.argv);
    }
    EXPECT_NE(access(pwned.c_str(), F_OK), 0);
}

// Closing the channel while a Wisp command waits for its tool's update cancels the update and
// joins its thread (and the sharer's own package thread): the close returns and nothing ran.
TEST(ExecChannelEx, CloseWhileWispUpdateWaits)
{
    ToolServer server;
    server.Publish(true);
    Recorder recorder;
    Ends ends(true, quor::exec_test::Sharing::InProcess, server.Base());
    /* The sharer's own update has the version and waits inside the archive. */
    ASSERT_TRUE(ends.loop->WaitFor([&] { return server.ArchiveRequests() == 1; }));
    OruExecChannelEx_SetDelegate(ends.viewer, &recorder);
    ASSERT_EQ(ends.Execute(ORU_EXEC_STYLE_WISP, "SELECT 1", 1), 1);
    ASSERT_TRUE(ends.loop->WaitFor(
        [&]
        {
            std::lock_guard<std::mutex> guard(recorder.lock);
            return !recorder.results.empty();
        }));
    EXPECT_EQ(recorder.results, (std::vector<uint32_t>{1}));
    {
        OruExecChannel* channel = ends.sharer->channel;
        std::lock_guard<std::mutex> guard(channel->lock);
        ASSERT_EQ(channel->sessions.size(), 1u);
        EXPECT_EQ(OruExecSession_GetState(channel->sessions[0]), ORU_EXEC_STATE_REQUESTED);
        EXPECT_TRUE(channel->sessions[0]->updateThread.joinable());
    }
    EXPECT_FALSE(OruExecManager_IsTaskStarted(ends.sharer->manager, 0));
    OruExecChannelEx_SetDelegate(ends.viewer, nullptr);
    /* The server would hold the archive for a minute: the close must not wait for it. */
    const auto before = std::chrono::steady_clock::now();
    for (Side side : {Side::Viewer, Side::Sharer})
        OruChannelManager_Terminate(ends.loop->Manager(side));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(30));
    EXPECT_EQ(ends.sharer, nullptr);
    EXPECT_TRUE(server.Logged().empty());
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
