/*
 * Listening sockets and the sharing side's set of them. Called on the
 * server thread (and its start-up).
 */
#include "rtc/listener.h"

#include "rtc/name_resolver.h"
#include "rtc/tcp.h"
#include "rtc/url.h"
#include "utils/guid.h"
#include "utils/log_macros.h"
#include "utils/log_throttle.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <winpr/synch.h>
#include <winpr/winsock.h>

#define TAG "OruListener"

struct OruListener
{
    GUID guid;
    char id[ORU_GUID_STRING_SIZE];
    uint32_t flags;
    HANDLE event;  /* set while a connection waits */
    SOCKET socket; /* INVALID_SOCKET when none */
    char* address; /* owned copy, or NULL */
    int32_t port;
};

namespace
{

/* The readiness the accept event stands for: read, accept and close. */
constexpr long kAcceptEvents = FD_READ | FD_ACCEPT | FD_CLOSE;

/* The port a socket is bound to, or 0. */
int BoundPort(SOCKET socket)
{
    struct sockaddr_storage address = {};
    int length = sizeof(address);
    if (_getsockname(socket, reinterpret_cast<struct sockaddr*>(&address), &length) != 0)
        return 0;
    if (address.ss_family == AF_INET)
        return ntohs(reinterpret_cast<struct sockaddr_in*>(&address)->sin_port);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<struct sockaddr_in6*>(&address)->sin6_port);
    return 0;
}

/* Lets an IPv6 socket take IPv4 connections too (they arrive as
 * ::ffff:a.b.c.d), whatever the system's default (net.ipv6.bindv6only) is,
 * so that "::" means every address of both families. FALSE where the
 * system keeps the families apart; the socket then serves IPv6 alone. */
bool AcceptIpv4Too(SOCKET socket)
{
    const int only = 0;
    return _setsockopt(socket, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&only),
                       sizeof(only)) == 0;
}

void ReleaseSocket(OruListener* listener)
{
    if (listener->event)
    {
        if (listener->socket != INVALID_SOCKET)
            /* Only cancels the selection before the event is closed. */
            (void)OruSocket_WSAEventSelect(listener->socket, listener->event, 0);
        CloseHandle(listener->event);
        listener->event = nullptr;
    }
    if (listener->socket != INVALID_SOCKET)
        closesocket(listener->socket);
    listener->socket = INVALID_SOCKET;
}

/* Address and port as the logs write them ("[::1]:4489" for IPv6). */
std::string Joined(const char* address, int port)
{
    char text[ORU_URL_HOST_PORT_MAX];
    if (OruUrl_JoinHostPort(text, sizeof(text), address, port) < 0)
        return std::string(address).substr(0, 200) + "...";
    return text;
}

/* ---- Failures that repeat ----
 * While a port stays taken the server opens its listeners again every few
 * seconds: each address that keeps failing is a run, logged once with its
 * reason, then summed up at most once a period while it lasts, and closed
 * with one line when the address can be listened on again. A failure after
 * a whole period without one, or for another reason, starts a new run. */

using Clock = std::chrono::steady_clock;

std::atomic<int64_t> gRepeatPeriodMs{ORU_LISTENER_REPEAT_PERIOD};

/* The most addresses whose runs are followed; more are logged each time. */
constexpr size_t kMaxRuns = 64;

struct FailureRun
{
    explicit FailureRun(std::chrono::milliseconds period) : lines(period) {}
    std::string reason;
    Clock::time_point first{};
    Clock::time_point last{};
    uint64_t tries = 0;
    OruLogThrottle lines;
};

std::mutex gRunsLock;
std::map<std::string, std::unique_ptr<FailureRun>> gRuns;

int64_t SecondsSince(Clock::time_point start, Clock::time_point now)
{
    return std::chrono::duration_cast<std::chrono::seconds>(now - start).count();
}

/* Counts a failure of joined for reason into its run. true when the first
 * line of a run is due (written by the caller in its own words); otherwise
 * writes the run's summary when one is due. */
bool CountFailure(const char* joined, const char* reason)
{
    const auto period = std::chrono::milliseconds(gRepeatPeriodMs.load());
    const auto now = Clock::now();
    std::lock_guard<std::mutex> guard(gRunsLock);
    auto found = gRuns.find(joined);
    if (found != gRuns.end() &&
        (found->second->reason != reason || now - found->second->last >= period))
    {
        gRuns.erase(found);
        found = gRuns.end();
    }
    if (found == gRuns.end())
    {
        for (auto run = gRuns.begin(); gRuns.size() >= kMaxRuns && run != gRuns.end();)
            run = now - run->second->last >= period ? gRuns.erase(run) : std::next(run);
        if (gRuns.size() >= kMaxRuns)
            return true;
        try
        {
            auto run = std::make_unique<FailureRun>(period);
            run->reason = reason;
            run->first = now;
            found = gRuns.emplace(joined, std::move(run)).first;
        }
        catch (const std::bad_alloc&)
        {
            return true;
        }
    }
    FailureRun& run = *found->second;
    run.tries++;
    run.last = now;
    uint64_t skipped = 0;
    if (!run.lines.Due(&skipped))
        return false;
    if (run.tries == 1)
        return true;
    ORU_WLOG_WARN(TAG, "still cannot listen on %s: %s (%" PRIu64 " tries in %" PRId64 " s)", joined,
                  reason, run.tries, SecondsSince(run.first, now));
    return false;
}

/* Closes the run of joined, if any, saying how long it lasted. */
void EndFailures(const char* joined)
{
    std::lock_guard<std::mutex> guard(gRunsLock);
    const auto found = gRuns.find(joined);
    if (found == gRuns.end())
        return;
    ORU_WLOG_INFO(TAG,
                  "%s can be listened on again, after %" PRIu64 " failed tries in %" PRId64 " s",
                  joined, found->second->tries, SecondsSince(found->second->first, Clock::now()));
    gRuns.erase(found);
}

constexpr char kDoesNotResolve[] = "the address does not resolve";

/* Records the first reason an address could not be listened on. */
void NoteFailure(OruListenFailure* failure, const char* joined, const char* reason)
{
    if (!failure || failure->address[0])
        return;
    snprintf(failure->address, sizeof(failure->address), "%s", joined);
    snprintf(failure->reason, sizeof(failure->reason), "%s", reason);
}

/* Resolves address for stream sockets over TCP and adds a listener for
 * each IPv4 result, up to capacity; an address with only IPv6 results (an
 * IPv6 literal, "::" among them) gets a listener for each of those. The
 * number added. */
size_t OpenAddress(const char* address, int port, uint32_t flags, OruListener** listeners,
                   size_t capacity, OruListenFailure* failure)
{
    const std::string where = Joined(address, port);
    const char* joined = where.c_str();
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    const std::string service = std::to_string(port);
    struct addrinfo* list = nullptr;
    if (OruGetAddrInfo(address, service.c_str(), &hints, &list, 0, nullptr) != 1)
    {
        if (CountFailure(joined, kDoesNotResolve))
            ORU_WLOG_WARN(TAG, "getaddrinfo(%s) failure", joined);
        NoteFailure(failure, joined, kDoesNotResolve);
        return 0;
    }
    const int family =
        OruTransport_FindAddrInfo(list, ORU_ADDR_ONLY_IPV4) != nullptr ? AF_INET : AF_INET6;
    size_t added = 0;
    for (struct addrinfo* entry = list; entry && added < capacity; entry = entry->ai_next)
    {
        if (entry->ai_family != family)
            continue;
        OruListener* listener = OruListener_New(flags);
        if (!listener ||
            OruListener_Listen(listener, entry->ai_addr, static_cast<int>(entry->ai_addrlen)) != 0)
        {
            /* Most often the port is taken (another instance, another
             * program) or the address is not this machine's: say which
             * address and why. */
            const char* reason = strerror(errno);
            if (CountFailure(joined, reason))
                ORU_WLOG_WARN(TAG, "cannot listen on %s: %s", joined, reason);
            NoteFailure(failure, joined, reason);
            OruListener_Free(listener);
            continue;
        }
        EndFailures(joined);
        const int bound = port != 0 ? port : BoundPort(listener->socket);
        OruListener_Set(listener, address, bound);
        /* Info level: the log says where viewers can reach this machine. */
        ORU_WLOG_INFO(TAG, "Listening on %s/%s", Joined(address, bound).c_str(), "TCP");
        listeners[added++] = listener;
    }
    OruFreeAddrInfo(list);
    return added;
}

} // namespace

OruListener* OruListener_New(uint32_t flags)
{
    OruListener* listener = static_cast<OruListener*>(calloc(1, sizeof(OruListener)));
    if (!listener)
        return nullptr;
    listener->socket = INVALID_SOCKET;
    listener->flags = flags;
    if (!OruGuid_Generate(&listener->guid) || !OruGuid_BinToStr(&listener->guid, listener->id, 0))
    {
        free(listener);
        return nullptr;
    }
    return listener;
}

OruListener* OruListener_TcpCreate(const struct addrinfo* entry)
{
    if (!entry)
        return nullptr;
    OruListener* listener = OruListener_New(0);
    if (listener &&
        OruListener_Listen(listener, entry->ai_addr, static_cast<int>(entry->ai_addrlen)) != 0)
    {
        OruListener_Free(listener);
        return nullptr;
    }
    return listener;
}

int OruListener_Listen(OruListener* listener, const struct sockaddr* address, int length)
{
    if (!listener || !address)
        return -1;
    ReleaseSocket(listener);
    listener->socket = _socket(address->sa_family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (listener->socket == INVALID_SOCKET)
    {
        ORU_WLOG_ERR(TAG, "socket");
        return -1;
    }
    if (address->sa_family == AF_INET6 && !AcceptIpv4Too(listener->socket))
        ORU_WLOG_WARN(TAG, "IPv4 connections cannot reach an IPv6 listener here");
    int status = 0;
    const int reuse = 1;
    u_long nonBlocking = 1;
    if ((status = _setsockopt(listener->socket, SOL_SOCKET, SO_REUSEADDR,
                              reinterpret_cast<const char*>(&reuse), sizeof(reuse))) != 0)
        ORU_WLOG_ERR(TAG, "setsockopt");
    else if ((status = _ioctlsocket(listener->socket, FIONBIO, &nonBlocking)) != 0)
        ORU_WLOG_ERR(TAG, "ioctlsocket");
    else if ((status = _bind(listener->socket, address, length)) == 0 &&
             (status = _listen(listener->socket, ORU_LISTENER_BACKLOG)) == 0)
    {
        listener->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        status = listener->event
                     ? OruSocket_WSAEventSelect(listener->socket, listener->event, kAcceptEvents)
                     : -1;
    }
    if (status != 0)
    {
        /* The caller reports the failing call's error. */
        const int error = errno;
        ReleaseSocket(listener);
        errno = error;
        return status;
    }
    return 0;
}

int OruListener_ListenTo(OruListener* listener, const char* host, int port)
{
    if (!listener)
        return -1;
    OruListener_Set(listener, host, port);
    struct addrinfo hints = {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    const std::string service = std::to_string(port);
    struct addrinfo* list = nullptr;
    if (OruGetAddrInfo(host, service.c_str(), &hints, &list, 0, nullptr) != 1)
        return ORU_TCP_NO_ADDRESS;
    struct addrinfo* entry = OruTransport_FindAddrInfo(list, ORU_ADDR_PREFER_IPV4);
    const int result =
        entry ? OruListener_Listen(listener, entry->ai_addr, static_cast<int>(entry->ai_addrlen))
              : ORU_TCP_NO_ADDRESS;
    OruFreeAddrInfo(list);
    return result;
}

int OruListener_ListenUrl(OruListener* listener, const char* url)
{
    OruUrl parts;
    if (!listener || OruUrl_Split(url, &parts, ORU_URL_ALLOW_NO_SCHEME) != 1)
        return -1;
    const int result = OruListener_ListenTo(listener, parts.host, parts.port);
    OruUrl_Free(&parts);
    return result;
}

int OruListener_Attach(OruListener* listener, SOCKET socket, HANDLE event)
{
    if (!listener)
        return -1;
    ReleaseSocket(listener);
    listener->socket = socket;
    listener->event = event;
    return 1;
}

void OruListener_Set(OruListener* listener, const char* address, int port)
{
    if (!listener)
        return;
    if (address)
    {
        char* copy = strdup(address);
        if (copy)
        {
            free(listener->address);
            listener->address = copy;
        }
    }
    listener->port = port;
}

const char* OruListener_GetId(OruListener* listener) { return listener ? listener->id : nullptr; }

const char* OruListener_GetAddress(OruListener* listener)
{
    return listener ? listener->address : nullptr;
}

int OruListener_GetPort(OruListener* listener) { return listener ? listener->port : -1; }

SOCKET OruListener_GetSocket(OruListener* listener)
{
    return listener ? listener->socket : INVALID_SOCKET;
}

HANDLE OruListener_GetEvent(OruListener* listener) { return listener ? listener->event : nullptr; }

uint32_t OruListener_GetFlags(OruListener* listener) { return listener ? listener->flags : 0; }

void OruListener_Free(OruListener* listener)
{
    if (!listener)
        return;
    ReleaseSocket(listener);
    free(listener->address);
    free(listener);
}

void OruListener_SetRepeatPeriod(uint32_t ms)
{
    gRepeatPeriodMs = ms ? ms : ORU_LISTENER_REPEAT_PERIOD;
}

int OruListener_OpenAll(const char* sourceHost, int port, uint32_t flags, OruListener** listeners,
                        size_t capacity, OruListenFailure* failure)
{
    if (failure)
        *failure = OruListenFailure{};
    if (!listeners)
        return 0;
    std::vector<std::string> addresses;
    if (sourceHost && *sourceHost)
        addresses.emplace_back(sourceHost);
    else
    {
        char found[ORU_MAX_INTERFACES][ORU_INTERFACE_SLOT_SIZE] = {};
        const int count = OruTransport_DetectInterfaces(found);
        for (int i = 0; i < count && i < ORU_MAX_INTERFACES; i++)
            addresses.emplace_back(found[i]);
    }
    if (addresses.empty())
    {
        ORU_WLOG_WARN(TAG, "failed to create TCP listeners");
        return 0;
    }
    size_t count = 0;
    for (const std::string& address : addresses)
    {
        if (count >= capacity)
            break;
        count +=
            OpenAddress(address.c_str(), port, flags, listeners + count, capacity - count, failure);
    }
    return static_cast<int>(count);
}
