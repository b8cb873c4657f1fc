/*
 * The accept queue: accepting on the server thread, one classification
 * thread per pending connection, and the hand-over of classified acceptors.
 *
 * The classification threads do not run the shared worker loop
 * (utils/thread_loop.h): each lives for one connection and spends its life
 * blocked in socket reads and handshakes, not waiting on events. Free stops
 * them the way such calls can be stopped (the cancel event, which the
 * handshakes take, and a shutdown of every pending socket), then joins
 * them; no classification callback runs after Free returns.
 */
#include "rtc/accept_queue.h"

#include "rtc/socket.h"
#include "rtc/tcp.h"
#include "utils/event.h"
#include "utils/log_macros.h"
#include "utils/log_throttle.h"
#include "utils/memory.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <deque>
#include <list>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <utility>

#include <arpa/inet.h>

#include <winpr/winsock.h>

#define TAG "OruAcceptQueue"

namespace
{

/* One connection being classified. */
struct Pending
{
    SOCKET socket = INVALID_SOCKET; /* until its thread lets go of it; under the lock */
    uint32_t flags = 0;             /* the listener's */
    std::string peer;               /* address text, for the logs */
    std::thread thread;
    std::chrono::steady_clock::time_point started;
    bool done = false;    /* under the lock */
    bool evicted = false; /* under the lock: its place went to another address */
};

/* A full queue refuses connections as fast as peers make them: one warning
 * per period says so. */
OruLogThrottle g_fullWarning(std::chrono::seconds(10));

} // namespace

struct OruAcceptQueue
{
    OruAcceptClassify classify = nullptr;
    void* context = nullptr;
    HANDLE cancel = nullptr; /* set by Free */
    HANDLE ready = nullptr;  /* set while results wait */
    std::mutex lock;         /* pending, results, stopping */
    std::list<Pending> pending;
    std::deque<std::pair<OruAcceptor*, int>> results;
    bool stopping = false;
    int lastError = 0; /* the owner's thread (Accept) */
};

namespace
{

std::string PeerText(const struct sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = "?";
    OruSocket_AddressText(&address, text, sizeof(text));
    return text;
}

void Classify(OruAcceptQueue* queue, Pending* pending)
{
    SOCKET socket;
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        socket = pending->socket;
    }
    OruAcceptor* acceptor = OruAcceptor_New(static_cast<int32_t>(pending->flags));
    int result = -1;
    if (!acceptor)
        closesocket(socket);
    else
    {
        OruAcceptor_SetSocket(acceptor, socket);
        if (OruAcceptor_TcpInit(acceptor) && OruAcceptor_Detect(acceptor))
            result = queue->classify ? queue->classify(queue->context, acceptor, queue->cancel) : 1;
        else
            ORU_WLOG_DBG(TAG, "no protocol hint from %s", pending->peer.c_str());
    }
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        /* From here on Free must not shut the socket down: it may be closed
         * and its number reused. */
        pending->socket = INVALID_SOCKET;
        if (acceptor && result >= 0 && !queue->stopping)
        {
            try
            {
                queue->results.emplace_back(acceptor, result);
                acceptor = nullptr;
                oru_event_set(queue->ready);
            }
            catch (const std::bad_alloc&)
            {
            }
        }
        pending->done = true;
    }
    OruAcceptor_Free(acceptor);
}

/* Joins the threads of finished classifications. Server thread. */
void Reap(OruAcceptQueue* queue)
{
    std::list<Pending> finished;
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        for (auto it = queue->pending.begin(); it != queue->pending.end();)
        {
            auto next = std::next(it);
            if (it->done)
                finished.splice(finished.end(), queue->pending, it);
            it = next;
        }
    }
    for (Pending& p : finished)
    {
        if (p.thread.joinable())
            p.thread.join();
    }
}

bool IsRetryable(int error)
{
    return error == WSAEWOULDBLOCK || error == WSAEINTR || error == WSAEINPROGRESS;
}

/* When the queue is full, a connection from peer may take a place from the
 * address that holds the most, if peer holds fewer even after taking it:
 * the oldest connection of that address is shut down (its thread ends
 * soon) and stops counting. When that takes nothing (every address holds
 * as many), a connection from an address that holds none takes the oldest
 * place once that has been classified for ORU_ACCEPT_QUEUE_STALE. true
 * when a place was freed so. Under the lock. */
bool TakeFairPlace(OruAcceptQueue* queue, const std::unordered_map<std::string, size_t>& held,
                   size_t mine)
{
    size_t most = 0;
    for (const auto& [address, count] : held)
        most = std::max(most, count);
    const bool fair = mine + 1 < most;
    /* Shut-down connections still run until their threads see it: at most
     * as many again as the queue holds. */
    if ((!fair && mine > 0) || queue->pending.size() >= 2 * ORU_ACCEPT_QUEUE_MAX_PENDING)
        return false;
    const auto stale =
        std::chrono::steady_clock::now() - std::chrono::milliseconds(ORU_ACCEPT_QUEUE_STALE);
    Pending* oldest = nullptr;
    for (Pending& p : queue->pending)
    {
        if (p.done || p.evicted || p.socket == INVALID_SOCKET ||
            (fair ? held.at(p.peer) != most : p.started > stale))
            continue;
        if (!oldest || p.started < oldest->started)
            oldest = &p;
    }
    if (!oldest)
        return false;
    ORU_WLOG_DBG(TAG, "the queue is full: %s gives up a place to another address",
                 oldest->peer.c_str());
    oldest->evicted = true;
    _shutdown(oldest->socket, SD_BOTH);
    return true;
}

/* Starts the classification of one accepted socket; false (socket closed)
 * when the queue is full (and no fair place can be taken) or stopping or
 * no thread can be made. */
bool Start(OruAcceptQueue* queue, SOCKET socket, uint32_t flags, const std::string& peer)
{
    std::lock_guard<std::mutex> guard(queue->lock);
    if (queue->stopping)
    {
        closesocket(socket);
        return false;
    }
    std::unordered_map<std::string, size_t> held;
    size_t places = 0;
    try
    {
        for (const Pending& p : queue->pending)
        {
            if (!p.done && !p.evicted)
            {
                held[p.peer]++;
                places++;
            }
        }
    }
    catch (const std::bad_alloc&)
    {
        closesocket(socket);
        return false;
    }
    const auto found = held.find(peer);
    const size_t fromPeer = found == held.end() ? 0 : found->second;
    if (fromPeer >= ORU_ACCEPT_QUEUE_MAX_PER_SOURCE)
    {
        /* Debug level: one address may make many of these. */
        ORU_WLOG_DBG(TAG, "%s holds its share of pending connections, dropping another",
                     peer.c_str());
        closesocket(socket);
        return false;
    }
    if (places >= ORU_ACCEPT_QUEUE_MAX_PENDING && !TakeFairPlace(queue, held, fromPeer))
    {
        uint64_t skipped = 0;
        if (g_fullWarning.Due(&skipped))
        {
            ORU_WLOG_WARN(TAG,
                          "too many pending connections, dropping %s (%llu more dropped since "
                          "the last such warning)",
                          peer.c_str(), static_cast<unsigned long long>(skipped));
        }
        closesocket(socket);
        return false;
    }
    try
    {
        queue->pending.emplace_back();
        Pending* pending = &queue->pending.back();
        pending->socket = socket;
        pending->flags = flags;
        pending->peer = peer;
        pending->started = std::chrono::steady_clock::now();
        pending->thread = std::thread(Classify, queue, pending);
        return true;
    }
    catch (const std::exception&)
    {
        if (!queue->pending.empty() && !queue->pending.back().thread.joinable())
            queue->pending.pop_back();
        closesocket(socket);
        return false;
    }
}

} // namespace

OruAcceptQueue* OruAcceptQueue_New(OruAcceptClassify classify, void* context)
{
    OruAcceptQueue* queue = new (std::nothrow) OruAcceptQueue;
    if (!queue)
        return nullptr;
    queue->classify = classify;
    queue->context = context;
    OruMemory_LimitHeaps(ORU_ACCEPT_QUEUE_HEAPS);
    queue->cancel = oru_event_create(TRUE, FALSE);
    queue->ready = oru_event_create(TRUE, FALSE);
    if (!queue->cancel || !queue->ready)
    {
        OruAcceptQueue_Free(queue);
        return nullptr;
    }
    return queue;
}

void OruAcceptQueue_Free(OruAcceptQueue* queue)
{
    if (!queue)
        return;
    {
        std::lock_guard<std::mutex> guard(queue->lock);
        queue->stopping = true;
        if (queue->cancel)
            oru_event_set(queue->cancel);
        for (Pending& p : queue->pending)
        {
            if (p.socket != INVALID_SOCKET)
                _shutdown(p.socket, SD_BOTH);
        }
    }
    /* Every thread ends now: its peeks and handshakes fail on the shut
     * socket, and the classification sees the cancel event. */
    for (Pending& p : queue->pending)
    {
        if (p.thread.joinable())
            p.thread.join();
    }
    for (auto& [acceptor, result] : queue->results)
        OruAcceptor_Free(acceptor);
    if (queue->cancel)
        oru_event_close(queue->cancel);
    if (queue->ready)
        oru_event_close(queue->ready);
    delete queue;
}

int OruAcceptQueue_Accept(OruAcceptQueue* queue, OruListener* listener)
{
    if (!queue || !listener)
        return -1;
    Reap(queue);
    const SOCKET listening = OruListener_GetSocket(listener);
    int started = 0;
    queue->lastError = 0;
    for (int i = 0; i < ORU_ACCEPT_QUEUE_MAX_PER_CALL; i++)
    {
        struct sockaddr_storage address = {};
        int length = sizeof(address);
        const SOCKET socket =
            OruTcp_Accept(listening, reinterpret_cast<struct sockaddr*>(&address), &length);
        if (socket == INVALID_SOCKET)
        {
            const int cause = errno;
            const int error = OruSocket_GetLastError();
            if (!IsRetryable(error))
            {
                ORU_WLOG_WARN(TAG, "accept failure: %d", error);
                queue->lastError = cause;
            }
            break;
        }
        if (address.ss_family != AF_INET && address.ss_family != AF_INET6)
        {
            closesocket(socket);
            continue;
        }
        const std::string peer = PeerText(address);
        ORU_WLOG_DBG(TAG, "Client connected from %s/%s", peer.c_str(), "TCP");
        if (Start(queue, socket, OruListener_GetFlags(listener), peer))
            started++;
    }
    return started;
}

HANDLE OruAcceptQueue_GetEvent(OruAcceptQueue* queue) { return queue ? queue->ready : nullptr; }

int OruAcceptQueue_Pop(OruAcceptQueue* queue, OruAcceptor** acceptor, int* result)
{
    if (!queue || !acceptor)
        return 0;
    Reap(queue);
    std::lock_guard<std::mutex> guard(queue->lock);
    if (queue->results.empty())
    {
        oru_event_reset(queue->ready);
        return 0;
    }
    *acceptor = queue->results.front().first;
    if (result)
        *result = queue->results.front().second;
    queue->results.pop_front();
    if (queue->results.empty())
        oru_event_reset(queue->ready);
    return 1;
}

int OruAcceptQueue_GetLastError(OruAcceptQueue* queue) { return queue ? queue->lastError : 0; }

size_t OruAcceptQueue_GetPendingCount(OruAcceptQueue* queue)
{
    if (!queue)
        return 0;
    std::lock_guard<std::mutex> guard(queue->lock);
    size_t count = 0;
    for (const Pending& p : queue->pending)
        count += p.done || p.evicted ? 0 : 1;
    return count;
}

size_t OruAcceptQueue_GetThreadCount(OruAcceptQueue* queue)
{
    if (!queue)
        return 0;
    std::lock_guard<std::mutex> guard(queue->lock);
    return queue->pending.size();
}
