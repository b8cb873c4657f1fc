/*
 * The exec server's task manager and channel handlers (see exec_manager.h).
 */
#include "platform/linux/app/exec_manager.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "channel/exec_channel.h"
#include "core/binary_repo.h"
#include "core/status.h"
#include "platform/linux/app/exec_channel_ex.h"
#include "platform/linux/app/process_group.h"
#include "utils/dispatch_queue.h"
#include "utils/event.h"
#include "utils/log_macros.h"
#include "utils/thread_loop.h"

#define TAG "OruExecManager"

extern char** environ;

namespace
{

constexpr int kReadWaitMs = 100;
constexpr uint32_t kReapPeriodMs = 100;
constexpr auto kStep = std::chrono::milliseconds(20);

struct Task
{
    uint16_t id = 0;
    bool capture = false;
    std::string command;
    std::string script; /* deleted when reaped */
    pid_t pid = -1;
    int output = -1; /* read end of the pipe */
    bool started = false;
    bool reaped = false;
    bool eof = false;
    int status = 0;
    /* After a cancel, until interruptUntil: the members of the group when
     * the interrupt was sent, for the reaper's check that it reached them
     * (RepeatMissedInterrupts). */
    bool interrupting = false;
    std::chrono::steady_clock::time_point interruptUntil;
    std::vector<OruGroupMember> interrupted;
};

void DeleteScript(Task* task)
{
    if (task->script.empty())
        return;
    if (unlink(task->script.c_str()) != 0 && errno != ENOENT)
        ORU_WLOG_WARN(TAG, "failed to delete temp file %s", task->script.c_str());
    task->script.clear();
}

} // namespace

struct oru_exec_manager
{
    std::mutex lock;
    std::condition_variable reapedCond;
    std::vector<std::unique_ptr<Task>> tasks;
    HANDLE stopEvent = nullptr;
    std::thread reaper;
    uint32_t graceMs = ORU_EXEC_GRACE_MS;
};

namespace
{

Task* FindLocked(OruExecManager* manager, uint16_t id)
{
    for (auto& task : manager->tasks)
    {
        if (task->id == id)
            return task.get();
    }
    return nullptr;
}

/* Reaps the task when its process has ended: the one waitpid of the task,
 * its pipe closed when no longer read, its script deleted. Under the lock. */
bool ReapLocked(OruExecManager* manager, Task* task)
{
    if (!task->started || task->reaped)
        return task->reaped;
    int status = 0;
    const pid_t done = waitpid(task->pid, &status, WNOHANG);
    if (done == 0 || (done < 0 && errno == EINTR))
        return false;
    /* ECHILD: nobody else waits for our children, so treat it as gone. */
    task->reaped = true;
    task->status = done == task->pid ? status : 0;
    DeleteScript(task);
    manager->reapedCond.notify_all();
    return true;
}

void ReapAll(OruExecManager* manager)
{
    std::lock_guard<std::mutex> guard(manager->lock);
    for (auto& task : manager->tasks)
        (void)ReapLocked(manager, task.get());
}

/* A shell that receives the interrupt while it starts a command may defer
 * it until that command ends (sh -c keeps SIGINT caught, and one that forks
 * at that moment hands the command a copy of its handler, which the exec
 * then resets, losing the signal), so a cancel made just after the start
 * could leave the command running. While the cancel's interrupt shows no
 * effect (every process of the group it was sent to still lives), the
 * processes of the group that an interrupt would end are interrupted again,
 * once; processes that catch or ignore it are never interrupted twice. */
void RepeatMissedInterrupts(OruExecManager* manager)
{
    struct Pending
    {
        uint16_t id;
        pid_t group;
        std::vector<OruGroupMember> interrupted;
    };
    std::vector<Pending> pending;
    {
        std::lock_guard<std::mutex> guard(manager->lock);
        const auto now = std::chrono::steady_clock::now();
        for (auto& task : manager->tasks)
        {
            if (!task->interrupting)
                continue;
            if (task->reaped || now >= task->interruptUntil)
                task->interrupting = false;
            else
                pending.push_back({task->id, task->pid, task->interrupted});
        }
    }
    for (const Pending& task : pending)
    {
        const std::vector<OruGroupMember> members = OruProcessGroup_List(task.group);
        bool reached = false;
        for (const OruGroupMember& before : task.interrupted)
            reached = reached || !OruProcessGroup_Contains(members, before);
        bool sent = false;
        for (const OruGroupMember& member : members)
            if (!reached && member.endsOnInterrupt && kill(member.pid, SIGINT) == 0)
            {
                ORU_WLOG_DBG(TAG, "task %d: process %d missed the interrupt", task.id,
                             static_cast<int>(member.pid));
                sent = true;
            }
        if (!reached && !sent)
            continue;
        std::lock_guard<std::mutex> guard(manager->lock);
        if (Task* found = FindLocked(manager, task.id))
            found->interrupting = false;
    }
}

BOOL OnReapTimeout(void* context)
{
    auto* manager = static_cast<OruExecManager*>(context);
    ReapAll(manager);
    RepeatMissedInterrupts(manager);
    return TRUE;
}

void ReaperProc(OruExecManager* manager)
{
    OruSetThreadName("OruExecReaper");
    OruThreadLoop loop{};
    loop.stopEvent = manager->stopEvent;
    loop.timeoutMs = kReapPeriodMs;
    loop.onTimeout = OnReapTimeout;
    loop.context = manager;
    if (OruThreadLoop_Run(&loop) < 0)
        ORU_WLOG_ERR(TAG, "The exec reaper failed to wait");
}

/* True when no process of the group is left. */
bool GroupGone(pid_t group) { return kill(-group, 0) != 0 && errno == ESRCH; }

/* Waits, reaping, until every listed task is reaped and its group gone, or
 * the deadline passes. True when all ended. */
bool WaitEnded(OruExecManager* manager, const std::vector<uint16_t>& ids,
               std::chrono::steady_clock::time_point deadline)
{
    for (;;)
    {
        bool all = true;
        {
            std::lock_guard<std::mutex> guard(manager->lock);
            for (uint16_t id : ids)
            {
                Task* task = FindLocked(manager, id);
                if (task && (!ReapLocked(manager, task) || !GroupGone(task->pid)))
                    all = false;
            }
        }
        if (all || std::chrono::steady_clock::now() >= deadline)
            return all;
        std::this_thread::sleep_for(kStep);
    }
}

/* SIGTERM to each group, SIGKILL to what is left after the grace period,
 * then waits for the reaping. */
void EndTasks(OruExecManager* manager, const std::vector<uint16_t>& ids)
{
    std::vector<pid_t> groups;
    {
        std::lock_guard<std::mutex> guard(manager->lock);
        for (uint16_t id : ids)
            if (Task* task = FindLocked(manager, id); task && task->started)
            {
                groups.push_back(task->pid);
                (void)kill(-task->pid, SIGTERM);
            }
    }
    const auto now = std::chrono::steady_clock::now();
    if (WaitEnded(manager, ids, now + std::chrono::milliseconds(manager->graceMs)))
        return;
    for (pid_t group : groups)
        (void)kill(-group, SIGKILL);
    /* A killed process ends at once; the bound only guards against a
     * process stuck in the kernel. */
    if (!WaitEnded(manager, ids, std::chrono::steady_clock::now() + std::chrono::seconds(10)))
        ORU_WLOG_WARN(TAG, "failed to abort task: the process did not end");
}

bool WriteAll(int fd, const char* text, size_t length)
{
    while (length > 0)
    {
        const ssize_t written = write(fd, text, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        text += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

/* Spawns "/bin/sh -c command" as described in the header; the pid, or -1. */
pid_t Spawn(const Task& task, int* readEnd)
{
    int pipeFds[2] = {-1, -1};
    if (task.capture && pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    sigset_t none;
    sigemptyset(&none);
    /* A new group led by the child; signals back to their defaults and
     * none blocked, whatever this process does with them. */
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF |
                                        POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (task.capture)
    {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    }
    else
    {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    const char* argv[] = {"/bin/sh", "-c", task.command.c_str(), nullptr};
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (task.capture)
        close(pipeFds[1]);
    if (spawned != 0)
    {
        ORU_WLOG_WARN(TAG, "failed to launch task (%s)", strerror(spawned));
        if (task.capture)
            close(pipeFds[0]);
        return -1;
    }
    *readEnd = task.capture ? pipeFds[0] : -1;
    return pid;
}

/* ---- Channel handlers ---- */

OruExecManager* ManagerOf(OruExecChannel* channel)
{
    OruExecChannelEx* object = OruExecChannelEx_Of(channel);
    return object ? object->manager : nullptr;
}

/* Creates and starts the task of a request whose command line is given. */
int32_t RunTask(OruExecChannel* channel, OruExecSession* session, const std::string& commandLine,
                const char* script)
{
    OruExecManager* manager = ManagerOf(channel);
    const BOOL capture = session->execStyle != ORU_EXEC_STYLE_RUN;
    if (OruExecManager_CreateTask(manager, session->id, capture, commandLine.c_str(), script) != 1)
        return -1;
    return OruExecManager_StartTask(manager, session->id);
}

int32_t OnCommand(OruExecChannel* channel, OruExecSession* session, const OruExecMsg* msg)
{
    return RunTask(channel, session, msg->command, nullptr);
}

int32_t OnShell(OruExecChannel* channel, OruExecSession* session, const OruExecMsg* msg)
{
    std::string path;
    if (OruExecManager_CreateShellScript(ManagerOf(channel), msg->command.c_str(), &path) != 1)
        return -1;
    return RunTask(channel, session, OruExecManager_Quote(path), path.c_str());
}

/* Bit 0 of a Wisp request's flags: the text is a query. */
constexpr uint32_t kWispQueryFlag = 0x1;

/* The request's task, made but not started: the channel's update of the
 * tool starts it through OnPackageReady. The tool must be known already
 * (announced only when ready), so nothing here waits for the network. */
int32_t OnWisp(OruExecChannel* channel, OruExecSession* session, const OruExecMsg* msg)
{
    OruExecChannelEx* object = OruExecChannelEx_Of(channel);
    OruBinaryPackage* package =
        object && object->repository
            ? OruBinaryRepo_GetPackage(object->repository, ORU_BINARY_PACKAGE_WISP, FALSE)
            : nullptr;
    char binary[ORU_EXEC_PATH_SIZE] = {};
    if (!package || !OruBinaryPackage_GetBinaryPath(package, binary, sizeof(binary)))
    {
        ORU_WLOG_WARN(TAG, "Refusing a Wisp request: the tool is not available");
        return -1;
    }
    std::string path;
    if (OruExecManager_CreateWispScript(object->manager, binary, msg->command.c_str(),
                                        (msg->execFlags & kWispQueryFlag) ? TRUE : FALSE,
                                        &path) != 1)
        return -1;
    return OruExecManager_CreateTask(object->manager, session->id, TRUE,
                                     OruExecManager_Quote(path).c_str(), path.c_str());
}

void OnPackageReady(OruExecChannel* channel, OruExecSession* session, BOOL ok)
{
    OruExecManager* manager = ManagerOf(channel);
    /* A task that does not start is dropped with its script; the first poll
     * of its output then aborts the session. */
    if (ok && OruExecManager_StartTask(manager, session->id) == 1)
        return;
    (void)OruExecManager_RemoveTask(manager, session->id);
}

void FillCapset(OruExecChannel* channel, OruExecMsg* capset)
{
    capset->execStyles =
        ORU_EXEC_SERVER_STYLES |
        (OruExecChannelEx_IsWispReady(OruExecChannelEx_Of(channel)) ? ORU_EXEC_STYLE_WISP : 0u);
}

int32_t ReadOutput(OruExecChannel* channel, OruExecSession* session, uint8_t* buffer,
                   uint32_t capacity, uint32_t* size, BOOL* end)
{
    if (!channel || !session || !buffer || !capacity || !size || !end)
        return static_cast<int32_t>(NSTATUS_EXEC_FAILURE);
    OruExecManager* manager = ManagerOf(channel);
    *size = 0;
    *end = FALSE;
    if (!OruExecManager_IsTaskStarted(manager, session->id))
        return static_cast<int32_t>(NSTATUS_EXEC_INVALID_EXECUTABLE);
    if (session->execStyle == ORU_EXEC_STYLE_RUN)
    {
        *end = TRUE;
        return 1;
    }
    BOOL done = FALSE;
    const int read = OruExecManager_ReadOutput(manager, session->id, buffer, capacity, &done);
    if (read > 0)
    {
        *size = static_cast<uint32_t>(read);
        return 1;
    }
    if (read == 0 && !done)
        return 1;
    /* The output is complete (or cannot be read any more): the channel sends
     * the last piece. A process that exited with another status than 0
     * ends with an abort that carries it, so the viewer can tell a failed
     * command from a complete one. */
    *end = TRUE;
    session->SetFinished(session);
    int status = 0;
    if (read == 0 && OruExecManager_IsTaskReaped(manager, session->id, &status) &&
        WIFEXITED(status) && WEXITSTATUS(status) != 0)
        return static_cast<int32_t>(ORU_EXEC_STATUS_EXITED |
                                    static_cast<uint32_t>(WEXITSTATUS(status)));
    return 0;
}

void OnCancelReq(OruExecChannel* channel, OruExecSession* session, const OruExecMsg*)
{
    (void)OruExecManager_CancelTask(ManagerOf(channel), session->id);
}

void OnAbort(OruExecChannel* channel, OruExecSession* session, const OruExecMsg*)
{
    (void)OruExecManager_AbortTask(ManagerOf(channel), session->id);
}

} // namespace

OruExecManager* OruExecManager_New(void)
{
    auto* manager = new (std::nothrow) oru_exec_manager{};
    if (!manager)
        return nullptr;
    manager->stopEvent = oru_event_create(TRUE, FALSE);
    if (!manager->stopEvent)
    {
        delete manager;
        return nullptr;
    }
    try
    {
        manager->reaper = std::thread(ReaperProc, manager);
    }
    catch (const std::system_error&)
    {
        oru_event_close(manager->stopEvent);
        delete manager;
        return nullptr;
    }
    return manager;
}

void OruExecManager_Free(OruExecManager* manager)
{
    if (!manager)
        return;
    (void)OruExecManager_Terminate(manager);
    oru_event_set(manager->stopEvent);
    manager->reaper.join();
    oru_event_close(manager->stopEvent);
    for (auto& task : manager->tasks)
    {
        if (task->output >= 0)
            close(task->output);
        DeleteScript(task.get());
    }
    delete manager;
}

void OruExecManager_SetGraceMs(OruExecManager* manager, uint32_t graceMs)
{
    if (manager)
        manager->graceMs = graceMs;
}

int OruExecManager_CreateTask(OruExecManager* manager, uint16_t id, BOOL capture,
                              const char* commandLine, const char* scriptPath)
{
    if (!manager || !commandLine)
        return -1;
    auto task = std::make_unique<Task>();
    task->id = id;
    task->capture = capture != FALSE;
    task->command = commandLine;
    task->script = scriptPath ? scriptPath : "";
    std::lock_guard<std::mutex> guard(manager->lock);
    if (FindLocked(manager, id))
    {
        ORU_WLOG_WARN(TAG, "A task with id %d exists", id);
        DeleteScript(task.get());
        return -1;
    }
    manager->tasks.push_back(std::move(task));
    return 1;
}

int OruExecManager_StartTask(OruExecManager* manager, uint16_t id)
{
    if (!manager)
        return -1;
    std::lock_guard<std::mutex> guard(manager->lock);
    Task* task = FindLocked(manager, id);
    if (!task || task->started)
        return -1;
    int readEnd = -1;
    const pid_t pid = Spawn(*task, &readEnd);
    if (pid < 0)
    {
        DeleteScript(task);
        for (auto it = manager->tasks.begin(); it != manager->tasks.end(); ++it)
            if (it->get() == task)
            {
                manager->tasks.erase(it);
                break;
            }
        return -1;
    }
    task->pid = pid;
    task->output = readEnd;
    task->started = true;
    return 1;
}

int OruExecManager_RemoveTask(OruExecManager* manager, uint16_t id)
{
    if (!manager)
        return -1;
    std::lock_guard<std::mutex> guard(manager->lock);
    for (auto it = manager->tasks.begin(); it != manager->tasks.end(); ++it)
    {
        if ((*it)->id != id)
            continue;
        if ((*it)->started)
            return -1;
        DeleteScript(it->get());
        manager->tasks.erase(it);
        return 1;
    }
    return -1;
}

int OruExecManager_CancelTask(OruExecManager* manager, uint16_t id)
{
    if (!manager)
        return -1;
    std::lock_guard<std::mutex> guard(manager->lock);
    Task* task = FindLocked(manager, id);
    if (!task || !task->started)
        return -1;
    if (task->reaped)
        return 1;
    std::vector<OruGroupMember> members = OruProcessGroup_List(task->pid);
    if (kill(-task->pid, SIGINT) != 0)
    {
        if (errno == ESRCH)
            return 1;
        ORU_WLOG_WARN(TAG, "failed to interrupt task (%s)", strerror(errno));
        return -1;
    }
    task->interrupting = true;
    task->interruptUntil =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(ORU_EXEC_INTERRUPT_RETRY_MS);
    task->interrupted = std::move(members);
    return 1;
}

int OruExecManager_AbortTask(OruExecManager* manager, uint16_t id)
{
    if (!manager)
        return -1;
    {
        std::lock_guard<std::mutex> guard(manager->lock);
        Task* task = FindLocked(manager, id);
        if (!task || !task->started)
            return -1;
    }
    EndTasks(manager, {id});
    return 1;
}

int OruExecManager_Terminate(OruExecManager* manager)
{
    if (!manager)
        return -1;
    std::vector<uint16_t> running;
    {
        std::lock_guard<std::mutex> guard(manager->lock);
        for (auto& task : manager->tasks)
            if (task->started && !ReapLocked(manager, task.get()))
                running.push_back(task->id);
    }
    if (!running.empty())
    {
        EndTasks(manager, running);
        ORU_WLOG_INFO(TAG, "ended %d remote commands that were still running",
                      static_cast<int>(running.size()));
    }
    return static_cast<int>(running.size());
}

BOOL OruExecManager_IsTaskStarted(OruExecManager* manager, uint16_t id)
{
    if (!manager)
        return FALSE;
    std::lock_guard<std::mutex> guard(manager->lock);
    Task* task = FindLocked(manager, id);
    return task && task->started ? TRUE : FALSE;
}

BOOL OruExecManager_IsTaskReaped(OruExecManager* manager, uint16_t id, int* status)
{
    if (!manager)
        return FALSE;
    std::lock_guard<std::mutex> guard(manager->lock);
    Task* task = FindLocked(manager, id);
    if (!task || !task->reaped)
        return FALSE;
    if (status)
        *status = task->status;
    return TRUE;
}

int OruExecManager_GetTaskPid(OruExecManager* manager, uint16_t id)
{
    if (!manager)
        return -1;
    std::lock_guard<std::mutex> guard(manager->lock);
    Task* task = FindLocked(manager, id);
    return task && task->started ? task->pid : -1;
}

int OruExecManager_ReadOutput(OruExecManager* manager, uint16_t id, uint8_t* buffer, size_t size,
                              BOOL* end)
{
    if (!manager || !buffer || !end)
        return -1;
    *end = FALSE;
    int fd = -1;
    {
        std::lock_guard<std::mutex> guard(manager->lock);
        Task* task = FindLocked(manager, id);
        if (!task || !task->started || !task->capture)
            return -1;
        if (task->eof)
        {
            /* After the end of the output, wait for the exit without
             * spinning: the reaper (or this call) reaps within the bound. */
            std::unique_lock<std::mutex> wait(manager->lock, std::adopt_lock);
            if (!ReapLocked(manager, task))
                manager->reapedCond.wait_for(wait, std::chrono::milliseconds(kReadWaitMs));
            *end = task->reaped ? TRUE : FALSE;
            wait.release();
            return 0;
        }
        fd = task->output;
    }
    /* Only the worker reads the pipe, and the descriptor is closed only
     * below (by this thread) or when the manager is freed. */
    pollfd entry{fd, POLLIN, 0};
    const int ready = poll(&entry, 1, kReadWaitMs);
    if (ready <= 0)
        return 0;
    ssize_t got;
    do
        got = read(fd, buffer, size);
    while (got < 0 && errno == EINTR);
    if (got > 0)
    {
        ORU_WLOG_DBG(TAG, "task %d read %d bytes", id, static_cast<int>(got));
        return static_cast<int>(got);
    }
    std::lock_guard<std::mutex> guard(manager->lock);
    if (Task* task = FindLocked(manager, id))
    {
        task->eof = true;
        close(task->output);
        task->output = -1;
    }
    return 0;
}

int OruExecManager_CreateTempFile(OruExecManager* manager, const char* text, const char* extension,
                                  std::string* path)
{
    if (!manager || !text || !extension || !path)
        return -1;
    const char* tmp = getenv("TMPDIR");
    std::string name = std::string(tmp && *tmp ? tmp : "/tmp") + "/XXXXXX." + extension;
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = mkstemps(buffer.data(), static_cast<int>(strlen(extension) + 1));
    if (fd < 0)
    {
        ORU_WLOG_WARN(TAG, "failed to create a temp file: %s", strerror(errno));
        return -1;
    }
    const bool ok = fchmod(fd, 0700) == 0 && WriteAll(fd, text, strlen(text));
    if (!ok)
        unlink(buffer.data());
    close(fd);
    if (!ok)
        return -1;
    path->assign(buffer.data());
    return 1;
}

int OruExecManager_CreateShellScript(OruExecManager* manager, const char* text, std::string* path)
{
    return OruExecManager_CreateTempFile(manager, text, "sh", path);
}

std::string OruExecManager_Quote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
    {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string OruExecManager_WispCommandLine(const char* binaryPath, const char* text, BOOL query)
{
    std::string line = OruExecManager_Quote(binaryPath ? binaryPath : "");
    const std::string request = text ? text : "";
    if (query)
        return line + " --json --query " + OruExecManager_Quote(request);
    /* Words at white space; quotes, variables and patterns stay as they are. */
    size_t at = 0;
    for (;;)
    {
        while (at < request.size() && isspace(static_cast<unsigned char>(request[at])))
            at++;
        if (at == request.size())
            return line;
        size_t end = at;
        while (end < request.size() && !isspace(static_cast<unsigned char>(request[end])))
            end++;
        line += " " + OruExecManager_Quote(request.substr(at, end - at));
        at = end;
    }
}

int OruExecManager_CreateWispScript(OruExecManager* manager, const char* binaryPath,
                                    const char* text, BOOL query, std::string* path)
{
    if (!binaryPath || !*binaryPath || !text)
        return -1;
    return OruExecManager_CreateTempFile(
        manager, OruExecManager_WispCommandLine(binaryPath, text, query).c_str(), "sh", path);
}

void OruExecServer_Install(OruExecChannel* channel)
{
    if (!channel)
        return;
    channel->FillCapset = FillCapset;
    channel->OnRun = OnCommand;
    channel->OnCmd = OnCommand;
    channel->OnShell = OnShell;
    channel->OnWisp = OnWisp;
    channel->OnPackageReady = OnPackageReady;
    channel->ReadOutput = ReadOutput;
    channel->OnCancelReq = OnCancelReq;
    channel->OnAbort = OnAbort;
}

void OruExecServer_Uninstall(OruExecChannel* channel)
{
    if (!channel)
        return;
    channel->OnRun = nullptr;
    channel->OnCmd = nullptr;
    channel->OnShell = nullptr;
    channel->OnWisp = nullptr;
    channel->OnPackageReady = nullptr;
    channel->ReadOutput = nullptr;
    channel->OnCancelReq = nullptr;
    channel->OnAbort = nullptr;
}
