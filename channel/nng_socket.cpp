/*
 * Sockets of the local message layer: URL forming, opening a pair or
 * publish/subscribe socket with its dialer or listener, starting, lingering
 * and stopping, and the peer check of ipc pipes. Created and started on the
 * owner's thread; the peer check runs on library threads.
 */
#include "channel/nng_private.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include <sys/stat.h>
#include <unistd.h>

#include <nng/protocol/pair1/pair.h>
#include <nng/protocol/pubsub0/pub.h>
#include <nng/protocol/pubsub0/sub.h>

#include <winpr/wlog.h>

#include "utils/env.h"
#include "utils/log_macros.h"

#define TAG ORU_NNG_TAG

namespace
{

/* Socket files: owner-only unless opened to every local user. */
constexpr int kPermissionsOwner = 0600;
constexpr int kPermissionsAllUsers = 0666;
constexpr mode_t kIpcFolderMode = 0755;

/* The largest message the library hands over: header and payload. */
constexpr size_t kReceiveSizeMax = ORU_NNG_MESSAGE_HEADER_SIZE + ORU_NNG_MESSAGE_MAX_LENGTH;

bool IsUnsafeIpcName(const char* name)
{
    return name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 ||
           strchr(name, '/') != nullptr;
}

void SetOption(int result, const char* option)
{
    if (result != 0)
        ORU_WLOG_WARN(TAG, "failed to set socket option (%s)", option);
}

/* The socket's own peer check, in place until a channel registers its pipe
 * events (which then run the same check). */
void PipeCheck(nng_pipe pipe, nng_pipe_ev, void* arg)
{
    OruNngSocket_AcceptPipe(static_cast<OruNngSocket*>(arg), pipe);
}

/* Creates the folder of an ipc socket file when it is missing (one level). */
void EnsureIpcFolder(const char* url)
{
    const char* path = url + strlen("ipc://");
    const char* slash = strrchr(path, '/');
    if (!slash || slash == path)
        return;
    const std::string folder(path, static_cast<size_t>(slash - path));
    if (mkdir(folder.c_str(), kIpcFolderMode) != 0 && errno != EEXIST)
        ORU_WLOG_WARN(TAG, "failed to create the ipc folder %s (%d)", folder.c_str(), errno);
}

int OpenSocket(nng_socket* socket, uint32_t mode, bool listener, bool polyamorous)
{
    if (mode == ORU_NNG_MODE_PAIR)
        return (listener && polyamorous) ? nng_pair1_open_poly(socket) : nng_pair1_open(socket);
    if (mode == ORU_NNG_MODE_PUBSUB)
        return listener ? nng_pub0_open(socket) : nng_sub0_open(socket);
    return NNG_ENOTSUP;
}

OruNngSocket* OruNngSocket_New(const char* url, bool listener, uint32_t mode, bool polyamorous)
{
    if (!url)
        return nullptr;
    nng_url* parsed = nullptr;
    if (nng_url_parse(&parsed, url) != 0)
    {
        ORU_WLOG_ERR(TAG, "%s does not appear to be a valid url", url);
        return nullptr;
    }
    uint32_t transport = 0;
    if (strcasecmp(parsed->u_scheme, "inproc") == 0)
        transport = ORU_NNG_TRANSPORT_INPROC;
    else if (strcasecmp(parsed->u_scheme, "ipc") == 0)
        transport = ORU_NNG_TRANSPORT_IPC;
    else
        ORU_WLOG_ERR(TAG, "%s is not a supported transport", parsed->u_scheme);
    nng_url_free(parsed);
    if (transport == 0)
        return nullptr;

    auto* record = new (std::nothrow) OruNngSocket{};
    if (!record)
        return nullptr;
    snprintf(record->url, sizeof(record->url), "%s", url);
    record->isListener = listener ? 1 : 0;
    record->polyamorous = (listener && polyamorous && mode == ORU_NNG_MODE_PAIR) ? 1 : 0;
    record->transport = transport;
    record->mode = mode;

    int rv = OpenSocket(&record->socket, mode, listener, polyamorous);
    if (rv != 0)
    {
        ORU_WLOG_ERR(TAG, "failed to open socket (%d)", rv);
        delete record;
        return nullptr;
    }
    SetOption(nng_socket_set_ms(record->socket, NNG_OPT_SENDTIMEO, ORU_NNG_SEND_TIMEOUT_MS),
              NNG_OPT_SENDTIMEO);
    SetOption(nng_socket_set_size(record->socket, NNG_OPT_RECVMAXSZ, kReceiveSizeMax),
              NNG_OPT_RECVMAXSZ);
    if (mode == ORU_NNG_MODE_PUBSUB && !listener)
        SetOption(nng_socket_set(record->socket, NNG_OPT_SUB_SUBSCRIBE, "", 0),
                  NNG_OPT_SUB_SUBSCRIBE);
    nng_pipe_notify(record->socket, NNG_PIPE_EV_ADD_PRE, PipeCheck, record);

    if (listener)
    {
        rv = nng_listener_create(&record->listener, record->socket, url);
        if (rv != 0)
            ORU_WLOG_ERR(TAG, "failed to create listener (%d)", rv);
    }
    else
    {
        rv = nng_dialer_create(&record->dialer, record->socket, url);
        if (rv != 0)
            ORU_WLOG_ERR(TAG, "failed to create dialer (%d)", rv);
    }
    if (rv != 0)
    {
        nng_close(record->socket);
        delete record;
        return nullptr;
    }
    return record;
}

} // namespace

int OruNngTransport_GetIpcFolder(char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return -1;
    std::string folder = ORU_NNG_IPC_FOLDER;
    char* moved = OruEnv_GetString(ORU_ENV_IPC_DIR);
    if (moved && moved[0] == '/')
        folder = moved;
    free(moved);
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    if (folder.size() >= size)
        return -1;
    memcpy(buffer, folder.c_str(), folder.size() + 1);
    return static_cast<int>(folder.size());
}

int OruNngTransport_FormatUrl(char* buffer, size_t size, uint32_t transport, const char* name)
{
    if (!buffer || size == 0)
        return -1;
    buffer[0] = '\0';
    if (!name)
        return -1;
    const char* scheme = "";
    std::string folder;
    if (transport == ORU_NNG_TRANSPORT_INPROC)
        scheme = "inproc";
    else if (transport == ORU_NNG_TRANSPORT_IPC)
    {
        if (IsUnsafeIpcName(name))
            return -1;
        char base[ORU_NNG_URL_SIZE];
        if (OruNngTransport_GetIpcFolder(base, sizeof(base)) < 0)
            return -1;
        scheme = "ipc";
        folder = base;
        if (folder != "/")
            folder += "/";
    }
    const int length = snprintf(buffer, size, "%s://%s%s", scheme, folder.c_str(), name);
    if (length < 0 || static_cast<size_t>(length) >= size)
    {
        buffer[0] = '\0';
        return -1;
    }
    return length;
}

OruNngSocket* OruNngSocket_Connect(const char* url)
{
    return OruNngSocket_ConnectEx(url, ORU_NNG_MODE_PAIR);
}

OruNngSocket* OruNngSocket_ConnectEx(const char* url, uint32_t mode)
{
    return OruNngSocket_New(url, false, mode, false);
}

OruNngSocket* OruNngSocket_Listen(const char* url)
{
    return OruNngSocket_ListenEx(url, ORU_NNG_MODE_PAIR, FALSE);
}

OruNngSocket* OruNngSocket_ListenEx(const char* url, uint32_t mode, BOOL polyamorous)
{
    return OruNngSocket_New(url, true, mode, polyamorous != FALSE);
}

int OruNngSocket_Start(OruNngSocket* socket)
{
    if (!socket)
        return -1;
    int rv = 0;
    if (socket->isListener)
    {
        if (socket->transport == ORU_NNG_TRANSPORT_IPC)
        {
            EnsureIpcFolder(socket->url);
            /* Admitted users reach the file; the pipe check keeps the rest out. */
            const int permissions = (socket->allUsers || socket->allowedCount > 0)
                                        ? kPermissionsAllUsers
                                        : kPermissionsOwner;
            if (nng_listener_set_int(socket->listener, NNG_OPT_IPC_PERMISSIONS, permissions) != 0)
                ORU_WLOG_WARN(TAG, "failed to set socket option (%s)", NNG_OPT_IPC_PERMISSIONS);
        }
        rv = nng_listener_start(socket->listener, 0);
    }
    else
        rv = nng_dialer_start(socket->dialer, socket->nonBlocking ? NNG_FLAG_NONBLOCK : 0);

    const char* verb = socket->isListener ? "listen" : "dial";
    if (rv != 0)
    {
        ORU_WLOG_ERR(TAG, "socket failed to %s on %s (%d)", verb, socket->url, rv);
        return rv;
    }
    {
        std::lock_guard<std::mutex> guard(socket->dialerLock);
        socket->started = 1;
    }
    ORU_WLOG_DBG(TAG, "socket %s %s", socket->isListener ? "listening on" : "dialed", socket->url);
    return 1;
}

void OruNngSocket_Linger(OruNngSocket* socket)
{
    if (!socket)
        return;
    const uint64_t last = socket->lastSendTime.load(std::memory_order_relaxed);
    if (socket->linger > 0 && last != 0)
    {
        const uint64_t elapsed = nng_clock() - last;
        if (elapsed < static_cast<uint64_t>(socket->linger))
            nng_msleep(static_cast<nng_duration>(static_cast<uint64_t>(socket->linger) - elapsed));
    }
}

int OruNngSocket_Stop(OruNngSocket* socket)
{
    if (!socket)
        return -1;
    OruNngSocket_Linger(socket);
    nng_dialer dialer;
    {
        std::lock_guard<std::mutex> guard(socket->dialerLock);
        socket->stopped = 1;
        dialer = socket->dialer;
    }
    const int rv =
        socket->isListener ? nng_listener_close(socket->listener) : nng_dialer_close(dialer);
    if (rv == 0)
        return 1;
    if (rv == NNG_ECLOSED || rv == NNG_ENOENT)
    {
        ORU_WLOG_VRB(TAG, "dialler or listener was already closed");
        return 1;
    }
    ORU_WLOG_WARN(TAG, "socket failed to close %s on %s (%d)",
                  socket->isListener ? "listener" : "dialler", socket->url, rv);
    return -1;
}

void OruNngSocket_Free(OruNngSocket* socket)
{
    if (!socket)
        return;
    nng_close(socket->socket);
    delete socket;
}

int OruNngSocket_AllowAccessAllUsers(OruNngSocket* socket)
{
    if (!socket)
        return -1;
    if (!socket->isListener || socket->transport != ORU_NNG_TRANSPORT_IPC)
    {
        ORU_WLOG_WARN(TAG, "altering socket permissions is not implemented");
        return 1;
    }
    if (socket->started)
        return -1;
    socket->allUsers = 1;
    return 1;
}

int OruNngSocket_AllowUser(OruNngSocket* socket, uint64_t uid)
{
    if (!socket || !socket->isListener || socket->transport != ORU_NNG_TRANSPORT_IPC ||
        socket->started || socket->allowedCount >= ORU_NNG_ALLOWED_USERS_MAX)
        return -1;
    socket->allowedUsers[socket->allowedCount++] = uid;
    return 1;
}

BOOL OruNngSocket_IsPeerAllowed(const OruNngSocket* socket, uint64_t uid)
{
    if (!socket)
        return FALSE;
    if (socket->isListener && socket->allUsers)
        return TRUE;
    for (uint8_t i = 0; socket->isListener && i < socket->allowedCount; i++)
    {
        if (socket->allowedUsers[i] == uid)
            return TRUE;
    }
    const uint64_t self = geteuid();
    /* A dialer running as root reaches every endpoint anyway, whoever listens. */
    if (!socket->isListener && self == 0)
        return TRUE;
    return (uid == self || uid == 0) ? TRUE : FALSE;
}

int OruNngPipe_GetPeerUserId(nng_pipe pipe, uint64_t* uid)
{
    const int rv = nng_pipe_get_uint64(pipe, NNG_OPT_IPC_PEER_UID, uid);
    if (rv != 0)
    {
        ORU_WLOG_WARN(TAG, "failed to get socket option %s (%d)", NNG_OPT_IPC_PEER_UID, rv);
        return -1;
    }
    return 1;
}

BOOL OruNngSocket_AcceptPipe(OruNngSocket* socket, nng_pipe pipe)
{
    if (socket->transport != ORU_NNG_TRANSPORT_IPC)
        return TRUE;
    uint64_t uid = 0;
    if (OruNngPipe_GetPeerUserId(pipe, &uid) != 1)
    {
        nng_pipe_close(pipe);
        return FALSE;
    }
    if (!OruNngSocket_IsPeerAllowed(socket, uid))
    {
        /* A dialer meets the same peer on every redial: said once. */
        const DWORD level =
            (!socket->isListener && socket->refusedWaitMs.load() != 0) ? WLOG_DEBUG : WLOG_WARN;
        ORU_WLOG_PRINT(TAG, level, "refused a peer of user %llu on %s",
                       static_cast<unsigned long long>(uid), socket->url);
        nng_pipe_close(pipe);
        return FALSE;
    }
    return TRUE;
}

namespace
{

/* The dialer's redial wait; a dialer closed meanwhile is left alone. */
void SetRedialWait(OruNngSocket* socket, int32_t waitMs)
{
    std::lock_guard<std::mutex> guard(socket->dialerLock);
    const int rv = nng_dialer_set_ms(socket->dialer, NNG_OPT_RECONNMINT, waitMs);
    if (rv != NNG_ENOENT && rv != NNG_ECLOSED)
        SetOption(rv, NNG_OPT_RECONNMINT);
}

} // namespace

void OruNngSocket_OnRefused(OruNngSocket* socket)
{
    if (!socket || socket->isListener)
        return;
    const int32_t previous = socket->refusedWaitMs.load();
    const int32_t next = previous == 0 ? ORU_NNG_REFUSED_WAIT_FIRST_MS
                                       : std::min(previous * 2, ORU_NNG_REFUSED_WAIT_MAX_MS);
    socket->refusedWaitMs.store(next);
    SetRedialWait(socket, next);
    if (previous == 0)
        ORU_WLOG_WARN(TAG,
                      "%s refuses the connection; trying again less and less often, at most every "
                      "%d s",
                      socket->url, ORU_NNG_REFUSED_WAIT_MAX_MS / 1000);
    else
        ORU_WLOG_DBG(TAG, "%s refused the connection again; the next try within %d ms", socket->url,
                     next);
}

void OruNngSocket_OnConnected(OruNngSocket* socket)
{
    if (!socket || socket->isListener || socket->refusedWaitMs.exchange(0) == 0)
        return;
    SetRedialWait(socket, ORU_NNG_RECONNECT_MS);
    ORU_WLOG_INFO(TAG, "%s took the connection after refusing it", socket->url);
}

int OruNngSocket_Redial(OruNngSocket* socket)
{
    if (!socket || socket->isListener)
        return 0;
    nng_dialer old;
    nng_dialer fresh;
    {
        std::lock_guard<std::mutex> guard(socket->dialerLock);
        if (!socket->started || socket->stopped)
            return 0;
        const int rv = nng_dialer_create(&fresh, socket->socket, socket->url);
        if (rv != 0)
        {
            ORU_WLOG_ERR(TAG, "failed to create dialer (%d)", rv);
            return -1;
        }
        const int32_t wait = socket->refusedWaitMs.load();
        if (wait != 0)
            SetOption(nng_dialer_set_ms(fresh, NNG_OPT_RECONNMINT, wait), NNG_OPT_RECONNMINT);
        old = socket->dialer;
        socket->dialer = fresh;
    }
    /* Outside the lock: closing waits for the old dialer's pipe events,
     * which take the lock. A Stop meanwhile closes the new one, whose start
     * then fails harmlessly. */
    (void)nng_dialer_close(old);
    const int rv = nng_dialer_start(fresh, NNG_FLAG_NONBLOCK);
    if (rv != 0 && rv != NNG_ENOENT && rv != NNG_ECLOSED)
    {
        ORU_WLOG_ERR(TAG, "socket failed to dial on %s (%d)", socket->url, rv);
        return -1;
    }
    return 1;
}

BOOL OruNngSocket_GetPolyamorous(const OruNngSocket* socket)
{
    return (socket && socket->polyamorous) ? TRUE : FALSE;
}

void OruNngSocket_SetLinger(OruNngSocket* socket, BOOL linger)
{
    if (socket)
        socket->linger = linger ? ORU_NNG_LINGER_MS : 0;
}

void OruNngSocket_SetNonBlocking(OruNngSocket* socket, BOOL nonBlocking)
{
    if (socket)
        socket->nonBlocking = nonBlocking ? 1 : 0;
}

const char* OruNngSocket_GetUrl(const OruNngSocket* socket) { return socket ? socket->url : ""; }

uint32_t OruNngSocket_GetTransport(const OruNngSocket* socket)
{
    return socket ? socket->transport : 0;
}

uint32_t OruNngSocket_GetMode(const OruNngSocket* socket) { return socket ? socket->mode : 0; }

BOOL OruNngSocket_IsListener(const OruNngSocket* socket)
{
    return (socket && socket->isListener) ? TRUE : FALSE;
}
