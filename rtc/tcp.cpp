/*
 * TCP helpers and the TCP layer with its bio. Called by connectors,
 * acceptors, proxies and the relay code; a layer's Read and Peek run on its
 * reader thread, Write on its writer thread, Close on any thread.
 */
#include "rtc/tcp.h"

#include "rtc/name_resolver.h"
#include "utils/event.h"
#include "utils/log_macros.h"
#include "utils/timer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <random>

#include <winpr/winsock.h>

#include <poll.h>

#define TAG "OruTcp"

struct OruTcp
{
    HANDLE readEvent;         /* set while the socket is readable or closed */
    HANDLE secondEvent;       /* made with the layer, never set here */
    SOCKET socket;            /* INVALID_SOCKET when none is attached */
    OruBio* bio;              /* recorded by Init */
    std::atomic<bool> closed; /* Close ran: the socket is shut down */
};

namespace
{

/* Size of a socket buffer this layer asks for. */
constexpr int kSocketBufferSize = 0x7FFFF;
/* Longest single wait for writability; the loop then checks for Close. */
constexpr int kWritableSliceMs = 1000;
/* Pause between peeks while only part of the wanted bytes has arrived. */
constexpr int kPartialPeekPauseMs = 10;
/* Sockets OruTcp_GetFreePort probes. */
constexpr int kFreePortSlots = 16;

bool IsRetryable(int error)
{
    return error == WSAEINTR || error == WSAEWOULDBLOCK || error == WSAEINPROGRESS ||
           error == WSAEALREADY;
}

int ClampSize(size_t size) { return size > INT_MAX ? INT_MAX : static_cast<int>(size); }

/* A deadline on the monotonic tick; ORU_WAIT_INFINITE never expires. */
struct Deadline
{
    explicit Deadline(uint32_t timeoutMs)
        : infinite(timeoutMs == ORU_WAIT_INFINITE), due(OruTime_Get() + timeoutMs)
    {
    }
    uint32_t Left() const
    {
        if (infinite)
            return ORU_WAIT_INFINITE;
        const uint64_t now = OruTime_Get();
        return now >= due ? 0 : static_cast<uint32_t>(due - now);
    }
    bool infinite;
    uint64_t due;
};

int PollTimeout(uint32_t timeoutMs)
{
    return timeoutMs == ORU_WAIT_INFINITE
               ? -1
               : static_cast<int>(std::min<uint32_t>(timeoutMs, INT_MAX));
}

/* 1 when the socket is readable (or closed), 0 on time-out, -1 on failure.
 * With an event the event is waited on, else the socket itself. */
int WaitReadable(SOCKET socket, HANDLE event, uint32_t timeoutMs)
{
    if (event)
    {
        const uint32_t result = oru_wait_single(event, timeoutMs);
        if (result == 0)
            return 1;
        return result == ORU_WAIT_TIMEOUT ? 0 : -1;
    }
    struct pollfd p = {static_cast<int>(socket), POLLIN, 0};
    const int status = poll(&p, 1, PollTimeout(timeoutMs));
    if (status < 0)
        return errno == EINTR ? 0 : -1;
    return status > 0 ? 1 : 0;
}

/* Waits until the socket can take more bytes (or has failed, which the next
 * send reports); false once the layer has been closed. */
bool WaitWritable(SOCKET socket, const std::atomic<bool>* closed)
{
    for (;;)
    {
        if (closed && closed->load())
            return false;
        struct pollfd p = {static_cast<int>(socket), POLLOUT, 0};
        const int status = poll(&p, 1, kWritableSliceMs);
        if (status > 0)
            return true;
        if (status < 0 && errno != EINTR)
            return false;
    }
}

int ReceiveOnce(SOCKET socket, HANDLE event, void* buffer, size_t size, int flags)
{
    if (size == 0)
        return 0;
    const int count = OruSocket_Recv(socket, buffer, ClampSize(size), flags);
    const int error = count < 0 ? OruSocket_GetLastError() : 0;
    OruSocket_WSAEventUpdate(socket, event);
    if (count > 0)
        return count;
    if (count == 0)
        return -1;
    return IsRetryable(error) ? 0 : -1;
}

int SendEverything(SOCKET socket, const void* data, size_t length, const std::atomic<bool>* closed)
{
    if (length > INT_MAX || (!data && length > 0))
        return -1;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    size_t sent = 0;
    while (sent < length)
    {
        const int count = OruSocket_Send(socket, bytes + sent, ClampSize(length - sent), 0);
        if (count > 0)
        {
            sent += static_cast<size_t>(count);
            continue;
        }
        if (count < 0)
        {
            const int error = OruSocket_GetLastError();
            if (!IsRetryable(error))
                return -1;
            if (error == WSAEINTR)
                continue;
        }
        if (!WaitWritable(socket, closed))
            return -1;
    }
    return static_cast<int>(length);
}

void WarnOnFailure(int status, const char* text)
{
    if (status != 0)
        ORU_WLOG_WARN(TAG, "%s", text);
}

int SetInt(SOCKET socket, int level, int name, int value)
{
    return _setsockopt(socket, level, name, reinterpret_cast<const char*>(&value), sizeof(value));
}

/* Raises a socket buffer to kSocketBufferSize when it reads as smaller. */
void RaiseBuffer(SOCKET socket, int name, const char* text)
{
    int value = 0;
    int length = sizeof(value);
    if (_getsockopt(socket, SOL_SOCKET, name, reinterpret_cast<char*>(&value), &length) != 0)
        return;
    if (value <= kSocketBufferSize - 1)
        WarnOnFailure(SetInt(socket, SOL_SOCKET, name, kSocketBufferSize), text);
}

/* Stops the event selection and closes the read event and the socket. The
 * owner calls it when no reader or writer is inside the layer any more. */
void Release(OruTcp* tcp)
{
    if (tcp->socket != INVALID_SOCKET && tcp->readEvent)
        /* Only cancels the selection before the event is closed. */
        (void)OruSocket_WSAEventSelect(tcp->socket, tcp->readEvent, 0);
    if (tcp->readEvent)
        CloseHandle(tcp->readEvent);
    if (tcp->socket != INVALID_SOCKET)
        closesocket(tcp->socket);
    tcp->readEvent = nullptr;
    tcp->socket = INVALID_SOCKET;
}

OruTcp* TcpOf(OruBio* bio) { return bio ? static_cast<OruTcp*>(bio->context) : nullptr; }

/* ---- Bio operations ---- */

int TcpInit(OruBio* bio, uint32_t flags)
{
    OruTcp* tcp = TcpOf(bio);
    if (!tcp)
        return -1;
    tcp->bio = bio;
    bio->flags |= flags;
    return 1;
}

int TcpUninit(OruBio* bio)
{
    OruTcp* tcp = TcpOf(bio);
    if (!tcp)
        return 1;
    Release(tcp);
    if (tcp->bio == bio)
        tcp->bio = nullptr;
    if (bio->flags & ORU_BIO_FLAG_OWNER)
    {
        OruTcp_Free(tcp);
        bio->context = nullptr;
    }
    return 1;
}

int TcpEvent(OruBio* bio, OruBioReactor* reactor, uint32_t flags)
{
    OruTcp* tcp = TcpOf(bio);
    if (tcp && (flags & ORU_BIO_EVENT_READ) && tcp->readEvent)
        OruBioReactor_AddEvent(reactor, tcp->readEvent);
    if (tcp && (flags & ORU_BIO_EVENT_SECOND) && tcp->secondEvent)
        OruBioReactor_AddEvent(reactor, tcp->secondEvent);
    if (bio && bio->next)
        OruBio_Event(bio->next, reactor, flags);
    return 0;
}

void Attach(OruTcp* tcp, SOCKET socket, HANDLE event)
{
    Release(tcp);
    tcp->closed = false;
    tcp->socket = socket;
    tcp->readEvent = event;
    if (!tcp->readEvent && socket != INVALID_SOCKET)
    {
        tcp->readEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (tcp->readEvent &&
            OruSocket_WSAEventSelect(socket, tcp->readEvent, FD_READ | FD_CLOSE) != 0)
        {
            CloseHandle(tcp->readEvent);
            tcp->readEvent = nullptr;
        }
    }
    if (socket != INVALID_SOCKET)
        OruTcp_SetOptions(socket);
}

int TcpCall(OruBio* bio, int code, void* pointer, intptr_t value)
{
    OruTcp* tcp = TcpOf(bio);
    if (!tcp || !pointer)
        return 0;
    if (code == ORU_BIO_CTRL_ATTACH_SOCKET)
        Attach(tcp, *static_cast<SOCKET*>(pointer), reinterpret_cast<HANDLE>(value));
    else if (code == ORU_BIO_CTRL_GET_SOCKET)
        *static_cast<SOCKET*>(pointer) = tcp->closed ? INVALID_SOCKET : tcp->socket;
    return 0;
}

int TcpRead(OruBio* bio, void* buffer, size_t size, uint32_t)
{
    OruTcp* tcp = TcpOf(bio);
    if (!tcp || tcp->closed)
        return -1;
    return OruTcp_Recv(tcp->socket, tcp->readEvent, buffer, size);
}

int TcpWrite(OruBio* bio, const void* data, size_t length, uint32_t)
{
    OruTcp* tcp = TcpOf(bio);
    if (length == 0)
        return 0;
    if (!tcp || tcp->closed)
        return -1;
    return SendEverything(tcp->socket, data, length, &tcp->closed);
}

int TcpPeek(OruBio* bio, void* buffer, size_t size, uint32_t timeoutMs)
{
    OruTcp* tcp = TcpOf(bio);
    if (size == 0)
        return 0;
    if (!tcp || tcp->closed)
        return -1;
    return OruTcp_PeekAll(tcp->socket, tcp->readEvent, buffer, size, timeoutMs);
}

int TcpClose(OruBio* bio, uint32_t)
{
    OruTcp* tcp = TcpOf(bio);
    if (tcp && !tcp->closed.exchange(true) && tcp->socket != INVALID_SOCKET)
        _shutdown(tcp->socket, SD_BOTH);
    return 1;
}

OruBioDef MakeTcpDef()
{
    OruBioDef def{};
    def.type = ORU_BIO_TYPE_TCP;
    strcpy(def.name, "Tcp");
    def.Init = TcpInit;
    def.Uninit = TcpUninit;
    def.Event = TcpEvent;
    def.Call = TcpCall;
    def.Read = TcpRead;
    def.Write = TcpWrite;
    def.Peek = TcpPeek;
    def.Close = TcpClose;
    return def;
}

} // namespace

/* ---- Functions on a socket ---- */

int OruTcp_SetOptions(SOCKET socket)
{
    WarnOnFailure(SetInt(socket, SOL_SOCKET, SO_KEEPALIVE, 1),
                  "setsockopt(SOL_SOCKET, SO_KEEPALIVE) failed");
    WarnOnFailure(SetInt(socket, IPPROTO_TCP, TCP_NODELAY, 1),
                  "setsockopt(IPPROTO_TCP, TCP_NODELAY) failed");
    WarnOnFailure(SetInt(socket, IPPROTO_TCP, TCP_KEEPIDLE, 5),
                  "setsockopt(IPPROTO_TCP, TCP_KEEPIDLE) failed");
    WarnOnFailure(SetInt(socket, SOL_TCP, TCP_KEEPCNT, 3),
                  "setsockopt(SOL_TCP, TCP_KEEPCNT) failed");
    WarnOnFailure(SetInt(socket, SOL_TCP, TCP_KEEPINTVL, 2),
                  "setsockopt(SOL_TCP, TCP_KEEPINTVL) failed");
    /* No SO_NOSIGPIPE here: every send carries MSG_NOSIGNAL instead. */
    RaiseBuffer(socket, SO_SNDBUF, "setsockopt(SOL_SOCKET, SO_SNDBUF) failed");
    RaiseBuffer(socket, SO_RCVBUF, "setsockopt(SOL_SOCKET, SO_RCVBUF) failed");
    return 1;
}

int OruTcp_Recv(SOCKET socket, HANDLE event, void* buffer, size_t size)
{
    return ReceiveOnce(socket, event, buffer, size, 0);
}

int OruTcp_Peek(SOCKET socket, HANDLE event, void* buffer, size_t size)
{
    return ReceiveOnce(socket, event, buffer, size, MSG_PEEK);
}

int OruTcp_RecvAll(SOCKET socket, HANDLE readEvent, void* buffer, size_t size, uint32_t timeoutMs)
{
    if (size > INT_MAX || (!buffer && size > 0))
        return -1;
    const Deadline deadline(timeoutMs);
    uint8_t* bytes = static_cast<uint8_t*>(buffer);
    size_t total = 0;
    while (total < size)
    {
        const int ready = WaitReadable(socket, readEvent, deadline.Left());
        if (ready <= 0)
            return ready;
        const int count = OruTcp_Recv(socket, readEvent, bytes + total, size - total);
        if (count < 0)
            return -1;
        total += static_cast<size_t>(count);
    }
    return static_cast<int>(total);
}

int OruTcp_PeekAll(SOCKET socket, HANDLE readEvent, void* buffer, size_t size, uint32_t timeoutMs)
{
    if (size == 0)
        return 0;
    if (size > INT_MAX || !buffer)
        return -1;
    const Deadline deadline(timeoutMs);
    for (;;)
    {
        const int count =
            OruSocket_Recv(socket, buffer, static_cast<int>(size), MSG_PEEK | MSG_DONTWAIT);
        if (count == static_cast<int>(size))
            return count;
        if (count == 0)
            return -1;
        if (count < 0)
        {
            if (!IsRetryable(OruSocket_GetLastError()))
                return -1;
            const int ready = WaitReadable(socket, readEvent, deadline.Left());
            if (ready <= 0)
                return ready;
            continue;
        }
        /* Some of the bytes are there, so the socket stays readable: pause
         * instead of spinning, waking early when the peer hangs up. */
        const uint32_t left = deadline.Left();
        if (left == 0)
            return 0;
        struct pollfd p = {static_cast<int>(socket), POLLRDHUP, 0};
        const int pause = static_cast<int>(std::min<uint32_t>(left, kPartialPeekPauseMs));
        if (poll(&p, 1, pause) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)))
        {
            const int last =
                OruSocket_Recv(socket, buffer, static_cast<int>(size), MSG_PEEK | MSG_DONTWAIT);
            return last == static_cast<int>(size) ? last : -1;
        }
    }
}

int OruTcp_Send(SOCKET socket, HANDLE, const void* data, size_t length)
{
    const int count = OruSocket_Send(socket, data, ClampSize(length), 0);
    if (count > 0)
        return count;
    if (count < 0 && IsRetryable(OruSocket_GetLastError()))
        return 0;
    return count == 0 && length == 0 ? 0 : -1;
}

int OruTcp_SendAll(SOCKET socket, HANDLE, const void* data, size_t length)
{
    return SendEverything(socket, data, length, nullptr);
}

int OruTcp_Connect(SOCKET socket, const struct sockaddr* address, int addressLength,
                   uint32_t timeoutMs, HANDLE cancel)
{
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!event)
        return -1;
    auto finish = [&](int result)
    {
        const int saved = errno;
        /* Only cancels the selection before the event is closed. */
        (void)OruSocket_WSAEventSelect(socket, event, 0);
        CloseHandle(event);
        errno = saved;
        return result;
    };
    if (OruSocket_WSAEventSelect(socket, event, FD_READ | FD_WRITE | FD_CONNECT | FD_CLOSE) != 0)
        return finish(-1);
    if (_connect(socket, address, addressLength) != 0)
    {
        const int error = OruSocket_GetLastError();
        if (error != WSAEWOULDBLOCK && error != WSAEINPROGRESS)
            return finish(-1);
        HANDLE handles[2] = {event, cancel};
        const uint32_t result = oru_wait_multi(cancel ? 2 : 1, handles, FALSE, timeoutMs);
        if (result != 0)
        {
            if (cancel && oru_wait_single(cancel, 0) == 0)
                return finish(0);
            if (result == ORU_WAIT_TIMEOUT)
                errno = ETIMEDOUT;
            return finish(-1);
        }
        int pending = 0;
        int length = sizeof(pending);
        if (_getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&pending), &length) !=
            0)
            return finish(-1);
        if (pending != 0)
        {
            errno = pending;
            return finish(-1);
        }
    }
    finish(1);
    u_long blocking = 0;
    if (_ioctlsocket(socket, FIONBIO, &blocking) != 0)
        return -1;
    OruTcp_SetOptions(socket);
    return 1;
}

int OruTcp_ConnectResolve(SOCKET* socket, const char* host, int port, uint32_t timeoutMs,
                          HANDLE cancel)
{
    if (socket)
        *socket = INVALID_SOCKET;
    if (!socket)
        return -1;
    struct addrinfo* list = nullptr;
    const int resolved = OruTransport_GetAddrInfo(host, port, &list, FALSE, timeoutMs, cancel);
    if (resolved == 0)
        return 0;
    struct addrinfo* entry = list;
    while (entry && entry->ai_family != AF_INET)
        entry = entry->ai_next;
    if (resolved != 1 || !entry)
    {
        OruFreeAddrInfo(list);
        return ORU_TCP_NO_ADDRESS;
    }
    const SOCKET s =
        _socket(entry->ai_family, entry->ai_socktype | SOCK_CLOEXEC, entry->ai_protocol);
    if (s == INVALID_SOCKET)
    {
        ORU_WLOG_ERR(TAG, "socket failure: %d", OruSocket_GetLastError());
        OruFreeAddrInfo(list);
        return ORU_TCP_NO_SOCKET;
    }
    const int status =
        OruTcp_Connect(s, entry->ai_addr, static_cast<int>(entry->ai_addrlen), timeoutMs, cancel);
    OruFreeAddrInfo(list);
    if (status <= 0)
    {
        const int saved = errno;
        closesocket(s);
        errno = saved;
        return status;
    }
    *socket = s;
    return 1;
}

SOCKET OruTcp_Accept(SOCKET listening, struct sockaddr* address, int* length)
{
    uint8_t local[128];
    struct sockaddr* where = address;
    socklen_t size = length ? static_cast<socklen_t>(*length) : 0;
    if (!address || !length)
    {
        where = reinterpret_cast<struct sockaddr*>(local);
        size = sizeof(local);
    }
    const int fd = accept4(static_cast<int>(listening), where, &size, SOCK_CLOEXEC);
    if (fd < 0)
        return INVALID_SOCKET;
    if (address && length)
        *length = static_cast<int>(size);
    return static_cast<SOCKET>(fd);
}

int OruTcp_GetFreePort(int defaultPort)
{
    int ports[kFreePortSlots] = {};
    SOCKET sockets[kFreePortSlots];
    for (int i = 0; i < kFreePortSlots; i++)
    {
        sockets[i] = _socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
        if (sockets[i] == INVALID_SOCKET)
            continue;
        struct sockaddr_in any = {};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        int length = sizeof(any);
        if (_bind(sockets[i], reinterpret_cast<struct sockaddr*>(&any), sizeof(any)) == 0 &&
            _getsockname(sockets[i], reinterpret_cast<struct sockaddr*>(&any), &length) == 0)
            ports[i] = ntohs(any.sin_port);
    }
    for (SOCKET s : sockets)
    {
        if (s != INVALID_SOCKET)
            closesocket(s);
    }
    std::random_device random;
    const int chosen = static_cast<int>(random() % kFreePortSlots);
    return ports[chosen] ? ports[chosen] : defaultPort;
}

/* ---- The TCP layer ---- */

OruTcp* OruTcp_New(void)
{
    OruTcp* tcp = new (std::nothrow) OruTcp();
    if (!tcp)
        return nullptr;
    tcp->socket = INVALID_SOCKET;
    tcp->secondEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!tcp->secondEvent)
    {
        delete tcp;
        return nullptr;
    }
    return tcp;
}

void OruTcp_Free(OruTcp* tcp)
{
    if (!tcp)
        return;
    Release(tcp);
    CloseHandle(tcp->secondEvent);
    delete tcp;
}

OruBio* OruTcp_GetBio(OruTcp* tcp) { return tcp ? tcp->bio : nullptr; }

OruBio* OruTcp_NewBio(uint32_t flags)
{
    return OruBio_NewWithLayer(OruTcpBio_Def(), OruTcp_New, OruTcp_Free, flags);
}

const OruBioDef* OruTcpBio_Def(void)
{
    static const OruBioDef def = MakeTcpDef();
    return &def;
}
