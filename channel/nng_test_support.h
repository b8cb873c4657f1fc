/*
 * Helpers shared by the tests of the local message layer: a temporary ipc
 * folder that the endpoint URLs point into while it lives, unique endpoint
 * names (process id and a counter, so tests may run in parallel), owning
 * handles, message builders and bounded waits. Tests only.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <source_location>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <winpr/wlog.h>

#include "utils/log_capture_test.h"
#include "channel/nng_channel.h"
#include "tests/support/temp_folder.h"
#include "utils/event.h"
#include "tests/support/scoped_env.h"
#include "tests/support/wait.h"

namespace quor::nng_test
{

/* How long a bounded wait gives something that should happen (not a timing
 * assertion: a failure only means it never happened): kQuietPatienceMs on a
 * quiet machine, grown by the run's slowdown factor. */
constexpr int kQuietPatienceMs = 10000;
inline const uint32_t kPatienceMs = static_cast<uint32_t>(quor::test::Scaled(kQuietPatienceMs));

/* A fresh folder under TMPDIR (or /tmp) that QUOR_IPC_DIR names while the
 * object lives; removed with everything in it. The earlier value (or its
 * absence) comes back when the object goes. */
class IpcFolder
{
public:
    IpcFolder() { (void)env_.Set(ORU_ENV_IPC_DIR, folder_.Path()); }
    IpcFolder(const IpcFolder&) = delete;
    IpcFolder& operator=(const IpcFolder&) = delete;

    const std::string& Path() const { return folder_.Path(); }

private:
    quor::test::TempFolder folder_;
    quor::test::ScopedEnv env_;
};

/* A name no other test process or test uses. */
inline std::string UniqueName(const char* stem)
{
    static std::atomic<int> counter{0};
    return std::string(stem) + "_" + std::to_string(getpid()) + "_" +
           std::to_string(counter.fetch_add(1));
}

/* The URL of a unique endpoint on the transport. */
inline std::string UniqueUrl(uint32_t transport, const char* stem = "quor::test")
{
    char url[ORU_NNG_URL_SIZE];
    const std::string name = UniqueName(stem);
    if (OruNngTransport_FormatUrl(url, sizeof(url), transport, name.c_str()) < 0)
        return std::string();
    return url;
}

struct MessageDeleter
{
    void operator()(OruNngMessage* message) const { OruNngMessage_Free(message); }
};
using Message = std::unique_ptr<OruNngMessage, MessageDeleter>;

struct ChannelDeleter
{
    void operator()(OruNngChannel* channel) const { OruNngChannel_Free(channel); }
};
using Channel = std::unique_ptr<OruNngChannel, ChannelDeleter>;

struct SocketDeleter
{
    void operator()(OruNngSocket* socket) const { OruNngSocket_Free(socket); }
};
using Socket = std::unique_ptr<OruNngSocket, SocketDeleter>;

struct EventDeleter
{
    void operator()(void* event) const { oru_event_close(event); }
};
using Event = std::unique_ptr<void, EventDeleter>;

inline Event NewEvent() { return Event(oru_event_create(TRUE, FALSE)); }

/* A new message holding text as its payload (no NUL). */
inline OruNngMessage* NewTextMessage(const std::string& text)
{
    OruNngMessage* message = OruNngMessage_New();
    if (!message)
        return nullptr;
    if (OruNngMessage_SetLength(message, text.size()) != 1)
    {
        OruNngMessage_Free(message);
        return nullptr;
    }
    if (!text.empty())
        memcpy(OruNngMessage_GetData(message), text.data(), text.size());
    return message;
}

inline std::string PayloadOf(OruNngMessage* message)
{
    return std::string(reinterpret_cast<const char*>(OruNngMessage_GetData(message)),
                       OruNngMessage_GetLength(message));
}

/* Polls condition every few milliseconds until it holds or the patience ran
 * out; its last value (a wait that ran out names the caller's line). */
template <typename Condition>
bool WaitUntil(Condition condition, std::source_location where = std::source_location::current())
{
    return quor::test::WaitUntil(condition, kQuietPatienceMs, where);
}

/* Records the texts, levels and times of the log lines written while it lives,
 * through the shared capture dispatcher, with the root logger at TRACE. */
class LogRecorder
{
public:
    LogRecorder()
    {
        {
            std::lock_guard<std::mutex> guard(log_capture::Lock());
            Lines().clear();
        }
        WLog_SetLogLevel(WLog_GetRoot(), WLOG_TRACE);
        WLog_SetLogLevel(WLog_Get("OruNngChannel"), WLOG_TRACE);
        log_capture::AddSink(Record);
    }
    ~LogRecorder()
    {
        log_capture::RemoveSink(Record);
        WLog_SetLogLevel(WLog_GetRoot(), WLOG_WARN);
        WLog_SetLogLevel(WLog_Get("OruNngChannel"), WLOG_WARN);
    }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    /* TRUE when some line's text starts with prefix (at level, unless -1). */
    bool Has(const std::string& prefix, int level = -1) const { return Count(prefix, level) > 0; }

    bool WaitFor(const std::string& prefix) const
    {
        return WaitUntil([&] { return Has(prefix); });
    }

    /* One line: its level, text and when it was written. */
    struct Line
    {
        DWORD level;
        std::string text;
        std::chrono::steady_clock::time_point when;
    };

    /* How many lines' texts start with prefix (at level, unless -1). */
    int Count(const std::string& prefix, int level = -1) const
    {
        return static_cast<int>(Matching(prefix, level).size());
    }

    /* The lines whose texts start with prefix (at level, unless -1), oldest
     * first. */
    std::vector<Line> Matching(const std::string& prefix, int level = -1) const
    {
        std::lock_guard<std::mutex> guard(log_capture::Lock());
        std::vector<Line> matching;
        for (const Line& line : Lines())
        {
            if (line.text.compare(0, prefix.size(), prefix) == 0 &&
                (level < 0 || static_cast<int>(line.level) == level))
                matching.push_back(line);
        }
        return matching;
    }

private:
    static std::vector<Line>& Lines()
    {
        static std::vector<Line> lines;
        return lines;
    }
    /* Called with the dispatcher's lock held. */
    static void Record(DWORD level, const char* text)
    {
        Lines().push_back(Line{level, text, std::chrono::steady_clock::now()});
    }
};

/* ---- Outside programs as peers (nngcat) ---- */

/* Starts a program with its standard output and error on `output` (the
 * test's own when -1); its PID, or -1 when it could not be started. Spawned
 * rather than forked, so that no code of ours runs in the child: the child
 * of a threaded test that allocates before its exec can wait for ever on a
 * lock another thread held at the fork. */
inline pid_t SpawnProgram(const std::vector<std::string>& args, int output = -1)
{
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output >= 0)
    {
        posix_spawn_file_actions_adddup2(&actions, output, 1);
        posix_spawn_file_actions_adddup2(&actions, output, 2);
    }
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

/* Runs a program with its standard output and error joined into the result;
 * the program is killed when it outlives the patience. */
inline std::string RunProgram(const std::vector<std::string>& args)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return "<pipe failed>";
    const pid_t pid = SpawnProgram(args, out[1]);
    close(out[1]);
    std::string text;
    for (uint32_t waited = 0; pid > 0 && waited < kPatienceMs; waited += 50)
    {
        struct pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, 50) <= 0)
            continue;
        char buffer[4096];
        const ssize_t count = read(out[0], buffer, sizeof(buffer));
        if (count <= 0)
            break;
        text.append(buffer, static_cast<size_t>(count));
    }
    close(out[0]);
    if (pid > 0)
    {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    return text;
}

inline bool HaveProgram(const char* name)
{
    const std::string check = RunProgram({"sh", "-c", std::string("command -v ") + name});
    return !check.empty() && check.find('/') != std::string::npos;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

/* The bytes of one message as nngcat --hex prints it ("\x02\x00..." in
 * quotes); empty when nothing was printed. */
inline std::vector<uint8_t> ParseNngcatHex(const std::string& printed)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 3 < printed.size(); i++)
    {
        if (printed[i] == '\\' && printed[i + 1] == 'x')
        {
            bytes.push_back(static_cast<uint8_t>(std::stoi(printed.substr(i + 2, 2), nullptr, 16)));
            i += 3;
        }
    }
    return bytes;
}

} // namespace quor::nng_test
