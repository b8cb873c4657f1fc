/*
 * The exec server's task manager with real child processes: output of both
 * streams, exit codes, script files, duplicate ids, cancel, abort of a
 * stubborn process group, and reaping; the Wisp scripts, checked against
 * the stub tool tests/peers/wisp_stub.py, which logs its argv. Every wait is
 * bounded.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/linux/app/exec_manager.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace
{

using quor::test::TempFolder;
using quor::test::WaitUntil;

/* Reads a captured task's output until its end (bounded). */
std::string ReadAll(OruExecManager* manager, uint16_t id, bool* ended)
{
    std::string output;
    uint8_t buffer[4096];
    *ended = false;
    for (int round = 0; round < 2000 && !*ended; round++)
    {
        BOOL end = FALSE;
        const int got = OruExecManager_ReadOutput(manager, id, buffer, sizeof(buffer), &end);
        if (got < 0)
            break;
        output.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(got));
        *ended = end != FALSE;
    }
    return output;
}

struct Manager
{
    OruExecManager* manager = OruExecManager_New();
    ~Manager() { OruExecManager_Free(manager); }
    operator OruExecManager*() const { return manager; }
};

// Standard output and standard error both arrive on the one pipe; exit 3 still ends the output.
TEST(ExecManager, BothStreamsArriveAndExitCodeEndsNormally)
{
    Manager manager;
    ASSERT_EQ(
        OruExecManager_CreateTask(manager, 1, TRUE, "echo out; echo err >&2; exit 3", nullptr), 1);
    ASSERT_EQ(OruExecManager_StartTask(manager, 1), 1);
    bool ended = false;
    const std::string output = ReadAll(manager, 1, &ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(output, "out\nerr\n");
    int status = 0;
    ASSERT_TRUE(OruExecManager_IsTaskReaped(manager, 1, &status));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

// A task sees /dev/null as input and none of this process's other descriptors.
TEST(ExecManager, ChildHasNoInputAndNoInheritedDescriptors)
{
    Manager manager;
    const int stray = dup(0);
    ASSERT_GE(stray, 0);
    const std::string command =
        "cat; ls /proc/self/fd | sort -n | tr '\\n' ' '; [ -e /proc/self/fd/" +
        std::to_string(stray) + " ] && echo leaked";
    ASSERT_EQ(OruExecManager_CreateTask(manager, 2, TRUE, command.c_str(), nullptr), 1);
    ASSERT_EQ(OruExecManager_StartTask(manager, 2), 1);
    bool ended = false;
    const std::string output = ReadAll(manager, 2, &ended);
    close(stray);
    EXPECT_TRUE(ended);
    EXPECT_EQ(output.find("leaked"), std::string::npos) << output;
}

// The script file is private (0700), holds the text, runs, and is gone once the task is reaped.
TEST(ExecManager, ScriptIsPrivateAndDeletedAfterExit)
{
    TempFolder folder;
    quor::test::ScopedEnv env;
    env.Set("TMPDIR", folder.Path());
    Manager manager;
    std::string path;
    ASSERT_EQ(OruExecManager_CreateShellScript(manager, "echo from script", &path), 1);
    struct stat info
    {
    };
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_EQ(path.rfind(folder.Path() + "/", 0), 0u);
    EXPECT_EQ(path.substr(path.size() - 3), ".sh");
    ASSERT_EQ(OruExecManager_CreateTask(manager, 3, TRUE, OruExecManager_Quote(path).c_str(),
                                        path.c_str()),
              1);
    ASSERT_EQ(OruExecManager_StartTask(manager, 3), 1);
    bool ended = false;
    EXPECT_EQ(ReadAll(manager, 3, &ended), "from script\n");
    EXPECT_TRUE(ended);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

// A second task with an id in use is refused, also once the first has ended.
TEST(ExecManager, DuplicateIdRefused)
{
    Manager manager;
    ASSERT_EQ(OruExecManager_CreateTask(manager, 4, FALSE, "true", nullptr), 1);
    EXPECT_EQ(OruExecManager_CreateTask(manager, 4, TRUE, "true", nullptr), -1);
    ASSERT_EQ(OruExecManager_StartTask(manager, 4), 1);
    ASSERT_TRUE(WaitUntil([&] { return OruExecManager_IsTaskReaped(manager, 4, nullptr); }));
    EXPECT_EQ(OruExecManager_CreateTask(manager, 4, FALSE, "true", nullptr), -1);
    EXPECT_EQ(OruExecManager_StartTask(manager, 99), -1);
    EXPECT_EQ(OruExecManager_CancelTask(manager, 99), -1);
}

// A cancel made at once, while the shell is still starting its command, stops the command
// (the shell may defer a first interrupt until its command ends, which would let it run on).
TEST(ExecManager, CancelAtOnceStopsTheCommand)
{
    const char* const commands[] = {
        "sleep 1000; echo after",
        "sleep 1000",
        "(sleep 1000); echo after",
        "sleep 1000 | cat; echo after",
        "for i in 1 2; do sleep 1000; done; echo after",
    };
    Manager manager;
    uint16_t id = 10;
    for (int round = 0; round < 10; round++)
        for (const char* command : commands)
        {
            SCOPED_TRACE(command);
            ASSERT_EQ(OruExecManager_CreateTask(manager, id, TRUE, command, nullptr), 1);
            ASSERT_EQ(OruExecManager_StartTask(manager, id), 1);
            EXPECT_EQ(OruExecManager_CancelTask(manager, id), 1);
            id++;
        }
    for (uint16_t task = 10; task < id; task++)
    {
        SCOPED_TRACE(commands[(task - 10) % std::size(commands)]);
        /* Far less than the command's own 1000 s. */
        ASSERT_TRUE(WaitUntil([&] { return OruExecManager_IsTaskReaped(manager, task, nullptr); }));
        bool ended = false;
        EXPECT_EQ(ReadAll(manager, task, &ended), "");
        EXPECT_TRUE(ended);
        const pid_t group = OruExecManager_GetTaskPid(manager, task);
        EXPECT_TRUE(WaitUntil([&] { return kill(-group, 0) != 0 && errno == ESRCH; }));
    }
}

// A command that handles the interrupt itself gets it once and goes on; the commands it starts
// afterwards are not interrupted again.
TEST(ExecManager, CancelOfACommandThatTrapsItInterruptsOnce)
{
    Manager manager;
    ASSERT_EQ(OruExecManager_CreateTask(manager, 5, TRUE,
                                        "trap 'echo caught' INT; echo ready; "
                                        "for i in 1 2 3 4 5 6 7 8 9 10; do sleep 0.2; done; "
                                        "echo after",
                                        nullptr),
              1);
    ASSERT_EQ(OruExecManager_StartTask(manager, 5), 1);
    std::string output;
    uint8_t buffer[256];
    BOOL end = FALSE;
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            const int got = OruExecManager_ReadOutput(manager, 5, buffer, sizeof(buffer), &end);
            output.append(reinterpret_cast<const char*>(buffer),
                          static_cast<size_t>(std::max(got, 0)));
            return output.find("ready\n") != std::string::npos;
        }));
    EXPECT_EQ(OruExecManager_CancelTask(manager, 5), 1);
    bool ended = false;
    output += ReadAll(manager, 5, &ended);
    EXPECT_TRUE(ended);
    EXPECT_EQ(output, "ready\ncaught\nafter\n");
}

// Abort ends a shell that ignores TERM, and its background child, within the grace period.
TEST(ExecManager, AbortEndsAStubbornGroup)
{
    Manager manager;
    OruExecManager_SetGraceMs(manager, 300);
    ASSERT_EQ(OruExecManager_CreateTask(manager, 6, TRUE,
                                        "trap '' TERM; (trap '' TERM; sleep 100) & "
                                        "echo ready; while :; do sleep 0.05; done",
                                        nullptr),
              1);
    ASSERT_EQ(OruExecManager_StartTask(manager, 6), 1);
    const pid_t group = OruExecManager_GetTaskPid(manager, 6);
    ASSERT_GT(group, 0);
    uint8_t buffer[64];
    BOOL end = FALSE;
    ASSERT_TRUE(WaitUntil(
        [&] { return OruExecManager_ReadOutput(manager, 6, buffer, sizeof(buffer), &end) > 0; }));
    EXPECT_EQ(OruExecManager_AbortTask(manager, 6), 1);
    EXPECT_TRUE(OruExecManager_IsTaskReaped(manager, 6, nullptr));
    /* Orphans of the group are reaped by init, which may take a moment. */
    EXPECT_TRUE(WaitUntil([&] { return kill(-group, 0) != 0 && errno == ESRCH; }));
}

// A Run task leaves no zombie: the reaper collects it, and its pid is no longer our child.
TEST(ExecManager, RunLeavesNoZombie)
{
    Manager manager;
    ASSERT_EQ(OruExecManager_CreateTask(manager, 7, FALSE, "exit 0", nullptr), 1);
    ASSERT_EQ(OruExecManager_StartTask(manager, 7), 1);
    const pid_t pid = OruExecManager_GetTaskPid(manager, 7);
    ASSERT_TRUE(WaitUntil([&] { return OruExecManager_IsTaskReaped(manager, 7, nullptr); }));
    EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// Freeing the manager ends what still runs.
TEST(ExecManager, FreeTerminatesRunningTasks)
{
    pid_t group = -1;
    {
        Manager manager;
        OruExecManager_SetGraceMs(manager, 300);
        ASSERT_EQ(OruExecManager_CreateTask(manager, 8, FALSE, "sleep 100", nullptr), 1);
        ASSERT_EQ(OruExecManager_StartTask(manager, 8), 1);
        group = OruExecManager_GetTaskPid(manager, 8);
    }
    EXPECT_TRUE(WaitUntil([&] { return kill(-group, 0) != 0 && errno == ESRCH; }));
}

// Quoting keeps every character of the text inside one shell word.
TEST(ExecManager, Quote)
{
    EXPECT_EQ(OruExecManager_Quote("/tmp/a b.sh"), "'/tmp/a b.sh'");
    EXPECT_EQ(OruExecManager_Quote("it's"), "'it'\\''s'");
    EXPECT_EQ(OruExecManager_Quote("$(x);`y`"), "'$(x);`y`'");
}

} // namespace

namespace
{

// The Wisp command line: the tool's path and each argument single-quoted; a query is one
// argument, an option list is split at white space and nothing else.
TEST(ExecManager, WispCommandLine)
{
    const struct
    {
        const char* binary;
        const char* text;
        BOOL query;
        const char* line;
    } cases[] = {
        {"/h/.quor/wisp/2.1.0-7/wisp", "SELECT * FROM etc_hosts;", TRUE,
         "'/h/.quor/wisp/2.1.0-7/wisp' --json --query 'SELECT * FROM etc_hosts;'"},
        {"/w", "SELECT name FROM sqlite_master WHERE type='table'", TRUE,
         "'/w' --json --query 'SELECT name FROM sqlite_master WHERE type='\\''table'\\'''"},
        {"/w", "\"; touch $DIR/pwned; \"", TRUE, "'/w' --json --query '\"; touch $DIR/pwned; \"'"},
        {"/w", "a\nb", TRUE, "'/w' --json --query 'a\nb'"},
        {"/w", "--json -a etc_hosts,users", FALSE, "'/w' '--json' '-a' 'etc_hosts,users'"},
        {"/w", " \t--json\n-a  x\r\n", FALSE, "'/w' '--json' '-a' 'x'"},
        {"/w", "-a $(id) `id` * ~ \"q r\" 'it", FALSE,
         "'/w' '-a' '$(id)' '`id`' '*' '~' '\"q' 'r\"' ''\\''it'"},
        {"/w", "  ", FALSE, "'/w'"},
        {"/it's/wisp", "", FALSE, "'/it'\\''s/wisp'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OruExecManager_WispCommandLine(c.binary, c.text, c.query), c.line) << c.text;
}

/* The argv lines the stub tool logged. */
std::vector<nlohmann::json> LoggedArgs(const std::string& log)
{
    std::vector<nlohmann::json> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

// Through the shell, a Wisp script hands the stub tool exactly the words meant for it: benign
// input unchanged, hostile input as plain text that runs nothing.
TEST(ExecManager, WispScriptReachesTheToolUnchanged)
{
    TempFolder folder;
    const std::string dir = folder.Path("d");
    ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
    const std::string log = folder.Path("argv.log");
    quor::test::ScopedEnv env;
    env.Set("WISP_STUB_LOG", log);
    env.Set("TMPDIR", folder.Path());
    const std::string stub = std::string(ORU_PEERS_DIR) + "/wisp_stub.py";
    const std::string hostile = "\"; touch " + dir + "/pwned; \"";
    const std::string quoted = "'; touch " + dir + "/pwned2; '";
    const std::string words =
        "--json -a $(touch " + dir + "/pwned3) `touch " + dir + "/pwned4` " + dir + "/*";
    const struct
    {
        std::string text;
        BOOL query;
        nlohmann::json argv;
        const char* output; /* expected in the tool's answer */
    } cases[] = {
        {"SELECT name FROM users ORDER BY name",
         TRUE,
         {"--json", "--query", "SELECT name FROM users ORDER BY name"},
         "\"alice\""},
        {"SELECT address FROM etc_hosts WHERE hostnames = 'localhost'",
         TRUE,
         {"--json", "--query", "SELECT address FROM etc_hosts WHERE hostnames = 'localhost'"},
         "127.0.0.1"},
        {"--json -a etc_hosts,users", FALSE, {"--json", "-a", "etc_hosts,users"}, "\"users\""},
        {hostile, TRUE, {"--json", "--query", hostile}, "wisp: query failed"},
        {quoted, TRUE, {"--json", "--query", quoted}, "wisp: query failed"},
        {words,
         FALSE,
         {"--json", "-a", "$(touch", dir + "/pwned3)", "`touch", dir + "/pwned4`", dir + "/*"},
         "wisp: no table"},
    };
    Manager manager;
    uint16_t id = 100;
    for (const auto& c : cases)
    {
        std::string path;
        ASSERT_EQ(
            OruExecManager_CreateWispScript(manager, stub.c_str(), c.text.c_str(), c.query, &path),
            1);
        ASSERT_EQ(OruExecManager_CreateTask(manager, id, TRUE, OruExecManager_Quote(path).c_str(),
                                            path.c_str()),
                  1);
        ASSERT_EQ(OruExecManager_StartTask(manager, id), 1);
        bool ended = false;
        const std::string output = ReadAll(manager, id, &ended);
        EXPECT_TRUE(ended);
        EXPECT_NE(output.find(c.output), std::string::npos) << c.text << ": " << output;
        const auto logged = LoggedArgs(log);
        ASSERT_FALSE(logged.empty());
        EXPECT_EQ(logged.back(), c.argv) << c.text;
        EXPECT_NE(access(path.c_str(), F_OK), 0) << "the script was left behind";
        id++;
    }
    EXPECT_EQ(LoggedArgs(log).size(), std::size(cases));
    for (const char* name : {"pwned", "pwned2", "pwned3", "pwned4"})
        EXPECT_NE(access((dir + "/" + name).c_str(), F_OK), 0) << name;
    EXPECT_EQ(rmdir(dir.c_str()), 0) << "something was created";
}

// A task that never starts is dropped with its script; a started one cannot be.
TEST(ExecManager, RemoveTaskDropsOnlyUnstartedTasks)
{
    TempFolder folder;
    quor::test::ScopedEnv env;
    env.Set("TMPDIR", folder.Path());
    Manager manager;
    std::string path;
    ASSERT_EQ(OruExecManager_CreateWispScript(manager, "/nonexistent/wisp", "x", TRUE, &path), 1);
    ASSERT_EQ(OruExecManager_CreateTask(manager, 9, TRUE, OruExecManager_Quote(path).c_str(),
                                        path.c_str()),
              1);
    EXPECT_EQ(OruExecManager_RemoveTask(manager, 9), 1);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
    EXPECT_FALSE(OruExecManager_IsTaskStarted(manager, 9));
    EXPECT_EQ(OruExecManager_RemoveTask(manager, 9), -1);
    ASSERT_EQ(OruExecManager_CreateTask(manager, 9, FALSE, "true", nullptr), 1);
    ASSERT_EQ(OruExecManager_StartTask(manager, 9), 1);
    EXPECT_EQ(OruExecManager_RemoveTask(manager, 9), -1);
    EXPECT_EQ(OruExecManager_CreateWispScript(manager, "", "x", TRUE, &path), -1);
}

} // namespace
