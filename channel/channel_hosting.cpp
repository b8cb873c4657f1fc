/*
 * Out-of-process channel hosting on the session's side (see
 * channel_hosting.h): proxies, the host control channel, the waits, the
 * restart, the default host process with its watcher, and the table that
 * plugs all of it (and the in-process host) into the channel manager.
 */
#include "channel/channel_hosting.h"

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "channel/channel_host.h"
#include "channel/channel_host_msg.h"
#include "channel/channel_link.h"
#include "channel/channel_manager_private.h"
#include "channel/channel_proxy.h"
#include "channel/nng_channel.h"
#include "utils/dispatch_queue.h"
#include "utils/event.h"
#include "utils/log_macros.h"
#include "utils/thread_loop.h"

extern char** environ;

#define TAG "OruChannel"

/* The host process that the default callbacks keep, and its watcher. */
struct OruChannelHostProcess
{
    OruChannelManager* manager;
    std::mutex lock; /* guards pid */
    pid_t pid;
    std::atomic<uint32_t> restarts;
    HANDLE stopEvent;
    OruDispatchQueue* dispatch; /* the watcher's; spawns run there */
    std::thread watcher;
    std::atomic<bool> watching;
    std::atomic<std::thread::id> watcherId;
};

namespace
{

/* Proxies in creation order: name, endpoint, registration flags. */
struct ProxyRow
{
    const char* name;
    const char* endpoint;
    uint32_t flags;
};

const ProxyRow kProxies[] = {
    {ORU_CHANNEL_NAME_LOCAL, "quor_channel_local", ORU_CHANNEL_FLAGS_LOCAL_SERVER},
    {ORU_CHANNEL_NAME_CLIPBOARD, "quor_channel_clipboard", ORU_CHANNEL_FLAGS_SERVER_STANDARD},
    {ORU_CHANNEL_NAME_FILE_TRANSFER, "quor_channel_file_transfer",
     ORU_CHANNEL_FLAGS_SERVER_STANDARD},
    {ORU_CHANNEL_NAME_EXEC, "quor_channel_exec", ORU_CHANNEL_FLAGS_SERVER_STANDARD},
    {ORU_CHANNEL_NAME_CHAT, "quor_channel_chat", ORU_CHANNEL_FLAGS_SERVER_STANDARD},
};

const char kControlEndpoint[] = "quor_control_channels";
/* Every endpoint carries this scope; an owner does not enter the name. */
const char kScope[] = "_global";

std::atomic<uint32_t> gInitBeginMs{ORU_CHANNEL_HOST_INIT_BEGIN_TIMEOUT_MS};
std::atomic<uint32_t> gInitFinishMs{ORU_CHANNEL_HOST_INIT_FINISH_TIMEOUT_MS};

/* The ipc URL of an endpoint; empty when it cannot be formed. */
std::string EndpointUrl(const char* endpoint)
{
    char url[ORU_NNG_URL_SIZE];
    const std::string name = std::string(endpoint) + kScope;
    if (OruNngTransport_FormatUrl(url, sizeof(url), ORU_NNG_TRANSPORT_IPC, name.c_str()) < 0)
        return std::string();
    return url;
}

OruChannelProxy* ProxyAt(OruChannelManager* manager, int32_t index)
{
    return static_cast<OruChannelProxy*>(OruArrayList_GetItem(manager->proxies, index));
}

int32_t ProxyCount(OruChannelManager* manager)
{
    return manager->proxies ? OruArrayList_Count(manager->proxies) : 0;
}

uint64_t NowMs()
{
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

/* ---- Control requests from the host ---- */

OruNngMessage* RegisterReply(OruChannelManager* manager, const char* name)
{
    ORU_CHANNEL_REGISTER_REPLY reply{};
    OruChannelControl_SetRegisterReply(&reply, -1, 0, nullptr, nullptr);
    for (int32_t i = 0; i < ProxyCount(manager); i++)
    {
        OruChannelProxy* proxy = ProxyAt(manager, i);
        if (!OruChannelProxy_HasName(proxy, name))
            continue;
        OruChannelControl_SetRegisterReply(&reply, 0, OruChannelProxy_GetId(proxy),
                                           OruChannelProxy_GetGuid(proxy),
                                           OruChannelProxy_GetNngUrl(proxy));
        break;
    }
    return OruChannelLink_NewMessage(
        [&reply](OruStream* stream)
        { return OruChannelControl_WriteRegisterReply(stream, &reply); });
}

/* ---- The default host process ---- */

/* The host program: QUOR_CHANNEL_HOST when it names an absolute path, else
 * quor-oru beside the running executable. Empty when neither is known. */
std::string HostProgram()
{
    if (const char* path = getenv(ORU_ENV_CHANNEL_HOST); path && path[0] == '/')
        return path;
    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0)
        return std::string();
    self[length] = '\0';
    std::string folder(self);
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return folder.substr(0, slash) + "/quor-oru";
}

/* Runs program "channel-host" url; the child's pid, or -1. */
pid_t SpawnHost(const std::string& program, const std::string& url)
{
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    pid_t pid = -1;
    /* stdin from /dev/null, stdout and stderr shared, nothing else open. */
    if (posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0) == 0 &&
        posix_spawn_file_actions_addclosefrom_np(&actions, 3) == 0)
    {
        char argument[] = "channel-host";
        char* argv[] = {const_cast<char*>(program.c_str()), argument,
                        const_cast<char*>(url.c_str()), nullptr};
        const int error = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, environ);
        if (error != 0)
        {
            ORU_WLOG_ERR(TAG, "Failed to start the channel host %s (%s)", program.c_str(),
                         strerror(error));
            pid = -1;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

/* SIGTERM, SIGKILL after the grace time, and the reaping. */
void TerminateHost(pid_t pid)
{
    if (pid <= 0)
        return;
    (void)kill(pid, SIGTERM);
    const uint64_t deadline = NowMs() + ORU_CHANNEL_HOST_TERMINATE_GRACE_MS;
    while (NowMs() < deadline)
    {
        const pid_t done = waitpid(pid, nullptr, WNOHANG);
        if (done == pid || (done < 0 && errno == ECHILD))
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ORU_WLOG_WARN(TAG, "The channel host did not end on SIGTERM; killing it");
    (void)kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR)
    {
    }
}

BOOL WatchHost(void* context)
{
    auto* process = static_cast<OruChannelHostProcess*>(context);
    bool died = false;
    {
        std::lock_guard<std::mutex> guard(process->lock);
        if (process->pid > 0)
        {
            const pid_t done = waitpid(process->pid, nullptr, WNOHANG);
            if (done == process->pid || (done < 0 && errno == ECHILD))
            {
                process->pid = 0;
                died = true;
            }
        }
    }
    if (!died || oru_event_is_set(process->stopEvent))
        return TRUE;
    if (process->restarts.load() >= ORU_CHANNEL_HOST_MAX_RESTARTS)
    {
        ORU_WLOG_ERR(TAG, "The channel host ended; it was restarted %u times already",
                     static_cast<unsigned>(ORU_CHANNEL_HOST_MAX_RESTARTS));
        return TRUE;
    }
    process->restarts.fetch_add(1);
    ORU_WLOG_WARN(TAG, "The channel host ended; restarting it");
    OruChannelManager_RestartChannelHost(process->manager);
    return TRUE;
}

void WatcherThread(OruChannelHostProcess* process)
{
    OruSetThreadName("OruChannelHostWatch");
    process->watcherId.store(std::this_thread::get_id());
    OruThreadLoop loop{};
    loop.stopEvent = process->stopEvent;
    loop.dispatch = process->dispatch;
    loop.timeoutMs = 100;
    loop.onTimeout = WatchHost;
    loop.context = process;
    (void)OruThreadLoop_Run(&loop);
}

bool OnWatcherThread(OruChannelHostProcess* process)
{
    return process->watching.load() && std::this_thread::get_id() == process->watcherId.load();
}

void StopWatcher(OruChannelHostProcess* process)
{
    if (!process || !process->watcher.joinable() || OnWatcherThread(process))
        return;
    oru_event_set(process->stopEvent);
    process->watcher.join();
    process->watching.store(false);
    /* The loop quit and drained the queue on its way out. */
    OruDispatchQueue_Free(process->dispatch);
    process->dispatch = nullptr;
}

/* What a spawn on the watcher thread needs and gives. */
struct SpawnRequest
{
    OruChannelHostProcess* process;
    std::string program;
    std::string url;
    pid_t pid;
};

void SpawnOnWatcher(int32_t, void* param1, void*)
{
    auto* request = static_cast<SpawnRequest*>(param1);
    request->pid = SpawnHost(request->program, request->url);
    if (request->pid > 0)
    {
        std::lock_guard<std::mutex> guard(request->process->lock);
        request->process->pid = request->pid;
    }
}

/* The process record with its watcher running; NULL when it cannot be made. */
OruChannelHostProcess* ProcessOf(OruChannelManager* manager)
{
    if (manager->hostProcess)
        return manager->hostProcess;
    auto* process = new (std::nothrow) OruChannelHostProcess{};
    if (!process)
        return nullptr;
    process->manager = manager;
    process->stopEvent = oru_event_create(TRUE, FALSE);
    process->dispatch = OruDispatchQueue_New("ChannelHost Watch", 0);
    if (!process->stopEvent || !process->dispatch)
    {
        oru_event_close(process->stopEvent);
        OruDispatchQueue_Free(process->dispatch);
        delete process;
        return nullptr;
    }
    process->watching.store(true);
    process->watcher = std::thread(WatcherThread, process);
    process->watcherId.store(process->watcher.get_id());
    manager->hostProcess = process;
    return process;
}

void FreeProcess(OruChannelManager* manager)
{
    OruChannelHostProcess* process = manager->hostProcess;
    if (!process)
        return;
    StopWatcher(process);
    pid_t pid = 0;
    {
        std::lock_guard<std::mutex> guard(process->lock);
        pid = process->pid;
        process->pid = 0;
    }
    TerminateHost(pid);
    oru_event_close(process->stopEvent);
    manager->hostProcess = nullptr;
    delete process;
}

/* ---- The table's out-of-process steps ---- */

int StartOutOfProcess(OruChannelManager* manager)
{
    if (OruChannelManager_StartMainGuest(manager) < 0)
        return -1;
    for (int32_t i = 0; i < ProxyCount(manager); i++)
    {
        if (OruChannelProxy_StartListener(ProxyAt(manager, i)) < 0)
            return -1;
    }
    oru_event_reset(manager->initBeginEvent);
    oru_event_reset(manager->initFinishEvent);
    const OruCallback* start =
        OruChannelManager_GetCallback(manager, ORU_CHANNEL_MANAGER_START_CHANNEL_HOST);
    if (!start || OruCallback_Function<OruChannelManagerHostStartFn>(start)(start->context) < 0)
        return -1;
    return OruChannelManager_WaitForHost(manager) < 0 ? -1 : 1;
}

void* GetProxyLocalHandle(OruChannelManager* manager, OruChannelInitHandle registration)
{
    for (int32_t i = 0; i < ProxyCount(manager); i++)
    {
        OruChannelProxy* proxy = ProxyAt(manager, i);
        if (OruChannelProxy_GetInitHandle(proxy) == registration)
            return OruChannelProxy_GetLocalHandle(proxy);
    }
    return nullptr;
}

void FreeControlChannel(void* controlChannel)
{
    auto* channel = static_cast<OruNngChannel*>(controlChannel);
    (void)OruNngChannel_Stop(channel);
    OruNngChannel_Free(channel);
}

void FreeProxy(void* proxy) { OruChannelProxy_Free(static_cast<OruChannelProxy*>(proxy)); }

/* The state the manager holds for a proxy's registration, or Invalid. */
uint32_t StateOf(OruChannelManager* manager, OruChannelProxy* proxy)
{
    OruChannelTable* table = OruChannelProxy_IsLocal(proxy) ? &manager->locals : &manager->channels;
    OruChannelInitRecord* init = OruChannelTable_Find(table, OruChannelProxy_GetName(proxy));
    OruChannelOpenRecord* open = init ? init->open.load() : nullptr;
    return open ? open->state.load() : ORU_CHANNEL_STATE_INVALID;
}

/* The control channel takes one host at a time: a new host that dials
 * while the old one's pipe is still attached would be turned away, so the
 * restart lets the stopped host's pipe go first (bounded). */
void WaitForOldHostToLeave(OruChannelManager* manager)
{
    auto* control = static_cast<OruNngChannel*>(*manager->controlChannelCell);
    const uint64_t deadline = NowMs() + ORU_CHANNEL_HOST_TERMINATE_GRACE_MS;
    while (control && OruNngChannel_IsConnected(control) && NowMs() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void RestartChannelHost(OruChannelManager* manager)
{
    const int32_t count = ProxyCount(manager);
    ORU_WLOG_DBG(TAG, "Detaching proxies");
    for (int32_t i = 0; i < count; i++)
        OruChannelProxy_Detach(ProxyAt(manager, i));
    ORU_WLOG_DBG(TAG, "Stopping channel host");
    if (const OruCallback* stop =
            OruChannelManager_GetCallback(manager, ORU_CHANNEL_MANAGER_STOP_CHANNEL_HOST))
        OruCallback_Function<OruChannelManagerHostStopFn>(stop)(stop->context);
    for (int32_t i = 0; i < count; i++)
        (void)OruChannelProxy_StartListener(ProxyAt(manager, i));
    WaitForOldHostToLeave(manager);
    ORU_WLOG_DBG(TAG, "Starting channel host");
    manager->loaded.store(0);
    oru_event_reset(manager->initBeginEvent);
    oru_event_reset(manager->initFinishEvent);
    if (const OruCallback* start =
            OruChannelManager_GetCallback(manager, ORU_CHANNEL_MANAGER_START_CHANNEL_HOST))
    {
        if (OruCallback_Function<OruChannelManagerHostStartFn>(start)(start->context) >= 0)
            (void)OruChannelManager_WaitForHost(manager);
    }
    manager->loaded.store(1);
    for (const ProxyRow& row : kProxies)
    {
        OruChannelProxy* proxy = OruChannelManager_FindProxy(manager, row.name);
        if (!proxy)
            continue;
        switch (StateOf(manager, proxy))
        {
        case ORU_CHANNEL_STATE_OPEN:
            ORU_WLOG_DBG(TAG, "Sending control request to open channel %s", row.name);
            (void)OruChannelProxy_ChannelControlOpen(proxy);
            break;
        case ORU_CHANNEL_STATE_STOPPED:
            ORU_WLOG_DBG(TAG, "Sending control request to stop channel %s", row.name);
            (void)OruChannelProxy_ChannelControlOpen(proxy);
            (void)OruChannelProxy_ChannelControlStop(proxy);
            break;
        case ORU_CHANNEL_STATE_STARTED:
            ORU_WLOG_DBG(TAG, "Sending control request to start channel %s", row.name);
            (void)OruChannelProxy_ChannelControlOpen(proxy);
            (void)OruChannelProxy_ChannelControlStart(proxy);
            break;
        default:
            break;
        }
    }
}

/* Teardown begins: a dead host is no longer restarted. */
void BeginTeardown(OruChannelManager* manager)
{
    if (manager->hostProcess)
        StopWatcher(manager->hostProcess);
}

/* ---- The table's in-process steps ---- */

OruChannelHost* HostNew(OruChannelManager* manager, const char* url)
{
    return OruChannelHost_New(manager, url);
}

int HostOpenChannel(OruChannelHost* host, const char* name, void* context,
                    OruChannelOpenHandle* openHandle)
{
    return OruChannelHost_OpenChannel(host, name, context, 0, openHandle);
}

void PlatformHostFree(void* platformHost) { OruChannelHost_FreePlatformObject(platformHost); }

const OruChannelManagerHostOps kOps = {
    HostNew,
    OruChannelHost_Free,
    PlatformHostFree,
    HostOpenChannel,
    OruChannelHost_StartChannel,
    OruChannelHost_CloseChannel,
    OruChannelHost_GetChannelByName,
    OruChannelManager_LoadProxies,
    StartOutOfProcess,
    GetProxyLocalHandle,
    FreeControlChannel,
    FreeProxy,
    RestartChannelHost,
    OruChannelHost_LoadServerEntries,
    BeginTeardown,
};

} // namespace

const OruChannelManagerHostOps* OruChannelHosting_GetOps(void) { return &kOps; }

void OruChannelHosting_Install(void) { OruChannelManager_SetHostOps(&kOps); }

BOOL OruChannelHosting_CanUseIpcFolder(void)
{
    static std::atomic<bool> logged{false};
    char folder[ORU_NNG_URL_SIZE];
    if (OruNngTransport_GetIpcFolder(folder, sizeof(folder)) < 0)
        return FALSE;
    /* Made by whichever process runs as root first; others may only use it. */
    if (mkdir(folder, 0755) != 0 && errno != EEXIST)
    {
        if (!logged.exchange(true))
            ORU_WLOG_WARN(TAG, "Cannot create the ipc folder %s (%s); channels stay in process",
                          folder, strerror(errno));
        return FALSE;
    }
    if (access(folder, W_OK | X_OK) != 0)
    {
        if (!logged.exchange(true))
            ORU_WLOG_WARN(TAG, "Cannot use the ipc folder %s (%s); channels stay in process",
                          folder, strerror(errno));
        return FALSE;
    }
    return TRUE;
}

void OruChannelHosting_SetWaitTimeouts(uint32_t initBeginMs, uint32_t initFinishMs)
{
    gInitBeginMs.store(initBeginMs ? initBeginMs : ORU_CHANNEL_HOST_INIT_BEGIN_TIMEOUT_MS);
    gInitFinishMs.store(initFinishMs ? initFinishMs : ORU_CHANNEL_HOST_INIT_FINISH_TIMEOUT_MS);
}

int OruChannelManager_LoadProxies(OruChannelManager* manager)
{
    if (!manager || !manager->controlChannelCell || !manager->proxies)
        return -1;
    for (const ProxyRow& row : kProxies)
    {
        const std::string url = EndpointUrl(row.endpoint);
        if (url.empty())
            continue;
        OruChannelProxy* proxy = OruChannelProxy_New(manager, manager->controlChannelCell, row.name,
                                                     url.c_str(), row.flags);
        if (proxy && OruArrayList_Add(manager->proxies, proxy) < 0)
            OruChannelProxy_Free(proxy);
    }
    return 1;
}

int OruChannelManager_StartMainGuest(OruChannelManager* manager)
{
    if (!manager || !manager->controlChannelCell)
        return -1;
    const std::string url = EndpointUrl(kControlEndpoint);
    if (url.empty())
    {
        ORU_WLOG_ERR(TAG, "Failed to create ipc object name");
        return -1;
    }
    /* Owner-only with the peer's user id checked: the host runs as us. */
    OruNngSocket* socket = OruNngSocket_Listen(url.c_str());
    OruNngChannel* channel = socket ? OruNngChannel_New(socket) : nullptr;
    if (!channel)
    {
        OruNngSocket_Free(socket);
        ORU_WLOG_ERR(TAG, "Failed to open control channel");
        return -1;
    }
    /* Not non-blocking: a non-blocking reply can be refused by a pipe that
     * is busy, and the host would wait out its time-out for nothing. The
     * proxies' requests still fail at once without a host
     * (OruChannelLink_Request). */
    if (!OruNngChannel_RegisterCallback(channel, ORU_NNG_CHANNEL_ON_REQUEST,
                                        OruCallback_Proc(OruChannelManager_HandleControlRequest),
                                        manager) ||
        OruNngChannel_Start(channel) != 1)
    {
        ORU_WLOG_ERR(TAG, "Failed to start control channel");
        OruNngChannel_Free(channel);
        return -1;
    }
    *manager->controlChannelCell = channel;
    return 1;
}

OruNngMessage* OruChannelManager_HandleControlRequest(OruNngMessage* request, void* context)
{
    auto* manager = static_cast<OruChannelManager*>(context);
    ORU_CHANNEL_CONTROL_REQUEST parsed{};
    if (OruChannelControl_ReadRequest(OruNngMessage_GetData(request),
                                      OruNngMessage_GetLength(request), &parsed) != 1)
        return OruChannelLink_StatusReply(-1);
    switch (parsed.type)
    {
    case ORU_CHANNEL_IRP_INIT_BEGIN:
        if (manager->loaded.load())
        {
            ORU_WLOG_DBG(TAG, "InitBegin received while channels are already loaded");
            return OruChannelLink_StatusReply(-1);
        }
        oru_event_set(manager->initBeginEvent);
        return OruChannelLink_StatusReply(1);
    case ORU_CHANNEL_IRP_INIT_FINISH:
        if (manager->loaded.load())
        {
            ORU_WLOG_DBG(TAG, "InitFinish received while channels are already loaded");
            return OruChannelLink_StatusReply(-1);
        }
        oru_event_set(manager->initFinishEvent);
        return OruChannelLink_StatusReply(1);
    case ORU_CHANNEL_IRP_REGISTER:
        return RegisterReply(manager, parsed.name);
    case ORU_CHANNEL_IRP_UNREGISTER:
        for (int32_t i = 0; i < ProxyCount(manager); i++)
        {
            if (OruChannelProxy_HasId(ProxyAt(manager, i), parsed.value))
                return OruChannelLink_StatusReply(0);
        }
        return OruChannelLink_StatusReply(-1);
    default:
        ORU_WLOG_ERR(TAG, "Unhandled custom IRP type");
        return OruNngMessage_New();
    }
}

int OruChannelManager_WaitForHost(OruChannelManager* manager)
{
    if (!manager || !manager->initBeginEvent || !manager->initFinishEvent)
        return -1;
    const uint64_t start = NowMs();
    if (oru_wait_single(manager->initBeginEvent, gInitBeginMs.load()) != 0)
    {
        ORU_WLOG_ERR(TAG, "Timeout reached while waiting for channel InitBegin");
        return -1;
    }
    if (oru_wait_single(manager->initFinishEvent, gInitFinishMs.load()) != 0)
    {
        ORU_WLOG_ERR(TAG, "Timeout reached while waiting for channel InitFinish");
        return -1;
    }
    const uint64_t seconds = (NowMs() - start) / 1000;
    ORU_WLOG_DBG(TAG, "Channel init completed in %" PRIu64 " secs", seconds);
    return 1;
}

int OruChannelManager_StartChannelHostProcess(void* context)
{
    auto* manager = static_cast<OruChannelManager*>(context);
    if (!manager || !manager->controlChannelCell)
        return -1;
    const std::string program = HostProgram();
    const std::string url = EndpointUrl(kControlEndpoint);
    if (program.empty() || url.empty())
    {
        ORU_WLOG_ERR(TAG, "No channel host program to start");
        return -1;
    }
    OruChannelHostProcess* process = ProcessOf(manager);
    if (!process)
        return -1;
    /* The watcher spawns: the host's parent-death signal follows the thread
     * that started it, and the watcher lives until teardown. */
    SpawnRequest request{process, program, url, -1};
    if (OnWatcherThread(process))
        SpawnOnWatcher(0, &request, nullptr);
    else if (OruDispatch_Call(process->dispatch, 0, &request, nullptr, SpawnOnWatcher, TRUE) != 1)
        return -1;
    if (request.pid < 0)
        return -1;
    return OruChannelManager_WaitForHost(manager);
}

void OruChannelManager_StopChannelHostProcess(void* context)
{
    auto* manager = static_cast<OruChannelManager*>(context);
    if (!manager || !manager->hostProcess)
        return;
    OruChannelHostProcess* process = manager->hostProcess;
    if (OnWatcherThread(process))
    {
        /* A restart from the watcher: only the process goes. */
        pid_t pid = 0;
        {
            std::lock_guard<std::mutex> guard(process->lock);
            pid = process->pid;
            process->pid = 0;
        }
        TerminateHost(pid);
        return;
    }
    FreeProcess(manager);
}

int64_t OruChannelManager_GetChannelHostProcessId(OruChannelManager* manager)
{
    if (!manager || !manager->hostProcess)
        return 0;
    std::lock_guard<std::mutex> guard(manager->hostProcess->lock);
    return manager->hostProcess->pid;
}

uint32_t OruChannelManager_GetChannelHostRestarts(OruChannelManager* manager)
{
    return manager && manager->hostProcess ? manager->hostProcess->restarts.load() : 0;
}

OruChannelProxy* OruChannelManager_FindProxy(OruChannelManager* manager, const char* name)
{
    if (!manager)
        return nullptr;
    for (int32_t i = 0; i < ProxyCount(manager); i++)
    {
        OruChannelProxy* proxy = ProxyAt(manager, i);
        if (OruChannelProxy_HasName(proxy, name))
            return proxy;
    }
    return nullptr;
}
