/*
 * The process-wide name resolver: parallel system, multicast DNS and LLMNR
 * requests for one resolution, each on its own thread, with the parking of
 * system lookups that outlive their call; see name_resolver.h. Callers are
 * the socket layer's address resolution (any thread) and the network
 * start-up and clean-up (main thread).
 */
#include "rtc/name_resolver.h"

#include "rtc/dns_message.h"
#include "rtc/socket.h"
#include "rtc/url.h"
#include "utils/critical_section.h"
#include "utils/env.h"
#include "utils/event.h"
#include "utils/log_macros.h"
#include "utils/queue.h"
#include "utils/thread_loop.h"
#include "utils/timer.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <winpr/synch.h>
#include <winpr/thread.h>

#define TAG "OruNameResolver"

namespace
{

constexpr size_t kAlign = 16;
constexpr uint32_t kMaxRequests = 3;

constexpr const char kMdnsGroup[] = "224.0.0.251";
constexpr uint16_t kMdnsPort = 5353;
constexpr const char kLlmnrGroup[] = "224.0.0.252";
constexpr uint16_t kLlmnrPort = 5355;
constexpr const char kLocalSuffix[] = ".local";

size_t AlignUp(size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

} // namespace

struct OruNameResolver
{
    OruQueue* parked; /* requests whose system lookup outlived its call */
    CRITICAL_SECTION lock;
    int32_t useCount; /* guarded by g_resolverMutex */
};

struct OruAddrInfoRequest
{
    int32_t method;
    uint8_t joinable; /* 1 for the multicast methods, whose threads stop on the done event */
    OruAddrInfoQuery* query;
    void* copies; /* one allocation holding host, service and hints */
    char* host;
    char* service;
    struct addrinfo* hints;
    struct addrinfo* list;
    /* -1 until the thread reports; 0 success; the system resolver's code. The
     * thread stores it after the list with release order, and the caller
     * reads it only after the thread has ended. */
    std::atomic<int32_t> error;
    uint8_t done;
    HANDLE thread;
    HANDLE cancelEvent;
    HANDLE doneEvent;
    LPTHREAD_START_ROUTINE threadFunction;
};

struct OruAddrInfoQuery
{
    OruNameResolver* resolver;
    OruTimer timer;
    uint32_t timeout;
    HANDLE cancelEvent;
    HANDLE doneEvent;
    uint32_t requestCount;
    OruAddrInfoRequest* requests[kMaxRequests];
};

namespace
{

std::mutex g_resolverMutex;
OruNameResolver* g_resolver = nullptr;

/* ---- Address-information entries ---- */

/* One allocation holding the entry, its socket address and its canonical
 * name, each part aligned to 16 bytes. */
struct addrinfo* NewEntry(const struct addrinfo* model, const struct sockaddr* address,
                          socklen_t addressLength, const char* canonicalName)
{
    if (addressLength > sizeof(struct sockaddr_storage))
        return nullptr;
    const size_t entrySize = AlignUp(sizeof(struct addrinfo));
    const size_t addressSize = AlignUp(addressLength);
    const size_t nameSize = canonicalName ? strlen(canonicalName) + 1 : 0;
    auto* block = static_cast<uint8_t*>(calloc(1, entrySize + addressSize + nameSize));
    if (!block)
        return nullptr;

    auto* entry = reinterpret_cast<struct addrinfo*>(block);
    entry->ai_flags = model->ai_flags;
    entry->ai_family = model->ai_family;
    entry->ai_socktype = model->ai_socktype;
    entry->ai_protocol = model->ai_protocol;
    entry->ai_addrlen = addressLength;
    if (address && addressLength)
    {
        entry->ai_addr = reinterpret_cast<struct sockaddr*>(block + entrySize);
        memcpy(entry->ai_addr, address, addressLength);
    }
    if (canonicalName)
    {
        entry->ai_canonname = reinterpret_cast<char*>(block + entrySize + addressSize);
        memcpy(entry->ai_canonname, canonicalName, nameSize);
    }
    return entry;
}

void Append(struct addrinfo** list, struct addrinfo* tail)
{
    while (*list)
        list = &(*list)->ai_next;
    *list = tail;
}

/* Copies a list of the system resolver into own entries appended to *list.
 * FALSE, with nothing appended, when memory runs out. */
bool CopyList(const struct addrinfo* source, struct addrinfo** list)
{
    struct addrinfo* copy = nullptr;
    struct addrinfo** next = &copy;
    for (const struct addrinfo* item = source; item; item = item->ai_next)
    {
        *next =
            NewEntry(item, item->ai_addr, item->ai_addr ? item->ai_addrlen : 0, item->ai_canonname);
        if (!*next)
        {
            OruFreeAddrInfo(copy);
            return false;
        }
        next = &(*next)->ai_next;
    }
    Append(list, copy);
    return true;
}

/* The port of a decimal service text in network order; 0 for no text, for
 * a text that is not all digits or for a value above 65535. */
uint16_t ServicePort(const char* service)
{
    if (!service || !*service)
        return 0;
    uint32_t value = 0;
    for (const char* p = service; *p; p++)
    {
        if (*p < '0' || *p > '9')
            return 0;
        value = value * 10 + static_cast<uint32_t>(*p - '0');
        if (value > 65535)
            return 0;
    }
    return htons(static_cast<uint16_t>(value));
}

/* ---- Requests ---- */

/* The system lookup's thread. It blocks in getaddrinfo, which nothing can
 * interrupt, so it runs no loop and takes no stop event: a lookup that
 * outlives its call is parked and waited for later (Park, FreeRequest). The
 * multicast requests' threads run the shared worker loop (ReceiveAnswer). */
DWORD WINAPI SystemRequestThread(LPVOID parameter)
{
    auto* request = static_cast<OruAddrInfoRequest*>(parameter);
    struct addrinfo* system = nullptr;
    int code = getaddrinfo(request->host, request->service, request->hints, &system);
    if (code == 0)
    {
        if (!CopyList(system, &request->list))
            code = EAI_MEMORY;
        freeaddrinfo(system);
    }
    request->error.store(code, std::memory_order_release);
    return 0;
}

/* A request with copies of host, service and hints in one allocation. */
OruAddrInfoRequest* NewRequest(OruAddrInfoQuery* query, int32_t method, const char* host,
                               const char* service, const struct addrinfo* hints)
{
    auto* request = new (std::nothrow) OruAddrInfoRequest();
    if (!request)
        return nullptr;
    request->method = method;
    request->joinable = method == ORU_RESOLVER_SYSTEM ? 0 : 1;
    request->query = query;
    request->error.store(-1);
    request->threadFunction =
        method == ORU_RESOLVER_SYSTEM ? SystemRequestThread : OruDns_RequestThread;

    const size_t hostSize = host ? AlignUp(strlen(host) + 1) : 0;
    const size_t serviceSize = service ? AlignUp(strlen(service) + 1) : 0;
    const size_t hintsSize = hints ? AlignUp(sizeof(struct addrinfo)) : 0;
    if (hostSize + serviceSize + hintsSize)
    {
        auto* block = static_cast<uint8_t*>(calloc(1, hostSize + serviceSize + hintsSize));
        if (!block)
        {
            delete request;
            return nullptr;
        }
        request->copies = block;
        if (host)
            request->host = strcpy(reinterpret_cast<char*>(block), host);
        if (service)
            request->service = strcpy(reinterpret_cast<char*>(block + hostSize), service);
        if (hints)
        {
            /* Only the fields that steer a lookup are kept: the pointers of
             * a hints record mean nothing to getaddrinfo. */
            request->hints = reinterpret_cast<struct addrinfo*>(block + hostSize + serviceSize);
            request->hints->ai_flags = hints->ai_flags;
            request->hints->ai_family = hints->ai_family;
            request->hints->ai_socktype = hints->ai_socktype;
            request->hints->ai_protocol = hints->ai_protocol;
        }
    }
    return request;
}

/* Frees a request whose thread is not running any more, or waits, without a
 * time limit, until it is. */
void FreeRequest(OruAddrInfoRequest* request)
{
    if (!request)
        return;
    if (request->thread)
    {
        WaitForSingleObject(request->thread, INFINITE);
        CloseHandle(request->thread);
    }
    OruFreeAddrInfo(request->list);
    free(request->copies);
    delete request;
}

void FreeRequestObject(void* object) { FreeRequest(static_cast<OruAddrInfoRequest*>(object)); }

bool ThreadEnded(HANDLE thread)
{
    return !thread || WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
}

/* ---- The resolver ---- */

OruNameResolver* NewResolver()
{
    auto* resolver = new (std::nothrow) OruNameResolver();
    if (!resolver)
        return nullptr;
    resolver->parked = OruQueue_New(TRUE, 0, 0);
    if (!resolver->parked || !OruCriticalSection_Init(&resolver->lock))
    {
        OruQueue_Free(resolver->parked);
        delete resolver;
        return nullptr;
    }
    OruQueue_Object(resolver->parked)->objectFree = FreeRequestObject;
    return resolver;
}

/* Waits for every parked lookup, then frees them and the resolver. */
void FreeResolver(OruNameResolver* resolver)
{
    OruQueue_Free(resolver->parked);
    OruCriticalSection_Delete(&resolver->lock);
    delete resolver;
}

/* A reference for one call; NULL when there is no resolver. */
OruNameResolver* AcquireResolver()
{
    std::lock_guard<std::mutex> guard(g_resolverMutex);
    if (g_resolver)
        g_resolver->useCount++;
    return g_resolver;
}

/* Counts a reference of resolver down, or of the process-wide resolver
 * when resolver is NULL, all under one lock so that the object cannot go
 * away between finding and counting it; frees it at 0. */
void ReleaseResolver(OruNameResolver* resolver)
{
    {
        std::lock_guard<std::mutex> guard(g_resolverMutex);
        if (!resolver)
            resolver = g_resolver;
        if (!resolver || resolver->useCount <= 0)
            return;
        if (--resolver->useCount > 0)
            return;
        if (g_resolver == resolver)
            g_resolver = nullptr;
    }
    FreeResolver(resolver);
}

/* Frees the parked requests whose lookups have ended; the others stay
 * parked in their order. Called under the resolver's lock. */
void ReleaseEndedParked(OruNameResolver* resolver)
{
    const int32_t count = OruQueue_Count(resolver->parked);
    for (int32_t i = 0; i < count; i++)
    {
        auto* request = static_cast<OruAddrInfoRequest*>(OruQueue_Dequeue(resolver->parked));
        if (!request)
            break;
        if (ThreadEnded(request->thread) || !OruQueue_Enqueue(resolver->parked, request))
            FreeRequest(request);
    }
}

/* Hands a request whose system lookup still runs to the resolver; when it
 * cannot be queued, waits for the lookup instead. */
void Park(OruNameResolver* resolver, OruAddrInfoRequest* request)
{
    request->query = nullptr;
    request->cancelEvent = nullptr;
    request->doneEvent = nullptr;
    if (!OruQueue_Enqueue(resolver->parked, request))
        FreeRequest(request);
}

/* ---- One resolution ---- */

void LogResolved(const struct addrinfo* list, const char* host)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (list && list->ai_addr && list->ai_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr, text,
                  sizeof(text));
    else if (list && list->ai_addr && list->ai_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(list->ai_addr)->sin6_addr, text,
                  sizeof(text));
    ORU_WLOG_DBG(TAG, "resolved %s for %s", text, host ? host : "");
}

/* Step of the wait: marks the requests whose threads have ended as done.
 * TRUE when one of them succeeded. */
bool CollectEnded(OruAddrInfoQuery* query)
{
    bool succeeded = false;
    for (uint32_t i = 0; i < query->requestCount; i++)
    {
        OruAddrInfoRequest* request = query->requests[i];
        if (request->done || !request->thread || !ThreadEnded(request->thread))
            continue;
        request->done = 1;
        if (request->error.load(std::memory_order_acquire) == 0)
            succeeded = true;
    }
    return succeeded;
}

/* Waits until a method succeeds, the cancel event is set, the budget runs
 * out or no thread is left; the call's result. */
int WaitForRequests(OruAddrInfoQuery* query)
{
    /* Every pass that does not return has seen a thread end and marked it
     * done, so there are at most as many passes as requests plus one. */
    for (;;)
    {
        HANDLE handles[kMaxRequests + 1];
        uint32_t count = 0;
        if (query->cancelEvent)
            handles[count++] = query->cancelEvent;
        const uint32_t firstThread = count;
        for (uint32_t i = 0; i < query->requestCount; i++)
        {
            OruAddrInfoRequest* request = query->requests[i];
            if (!request->done && request->thread)
                handles[count++] = request->thread;
        }
        if (count == firstThread)
            return -1;

        const uint32_t status =
            oru_wait_multi(count, handles, FALSE, OruTimer_GetTimeout(&query->timer, 0));
        if (status == ORU_WAIT_FAILED)
            return -1;
        if (query->cancelEvent && status == 0)
            return 0;
        if (status == ORU_WAIT_TIMEOUT)
            return -2;
        if (CollectEnded(query))
            return 1;
    }
}

/* Stops the multicast threads, hands over the results of a successful call
 * and parks the system lookup that still runs; frees everything else. */
void FinishRequests(OruAddrInfoQuery* query, const char* host, int result, struct addrinfo** output)
{
    oru_event_set(query->doneEvent);
    for (uint32_t i = 0; i < query->requestCount; i++)
    {
        OruAddrInfoRequest* request = query->requests[i];
        if (request->joinable && request->thread)
            WaitForSingleObject(request->thread, INFINITE);
    }

    for (uint32_t i = 0; i < query->requestCount; i++)
    {
        OruAddrInfoRequest* request = query->requests[i];
        query->requests[i] = nullptr;
        if (!ThreadEnded(request->thread))
        {
            Park(query->resolver, request);
            continue;
        }
        /* Only a call that reports success hands out entries, so that a
         * caller who sees 0, -1 or -2 owns nothing. */
        if (result == 1 && request->error.load(std::memory_order_acquire) == 0 && request->list)
        {
            LogResolved(request->list, host);
            Append(output, request->list);
            request->list = nullptr;
        }
        FreeRequest(request);
    }
    query->requestCount = 0;
}

/* Resolves an address literal (dotted IPv4, IPv6) at once with the system
 * resolver: nothing is looked up, so no thread is needed. */
int ResolveAddress(const char* host, const char* service, const struct addrinfo* hints,
                   struct addrinfo** result)
{
    struct addrinfo* system = nullptr;
    if (getaddrinfo(host, service, hints, &system) != 0)
        return -1;
    const bool copied = CopyList(system, result);
    freeaddrinfo(system);
    return copied ? 1 : -1;
}

/* The methods that may run for this call. */
uint32_t EffectiveMethods(const char* host, const struct addrinfo* hints, uint32_t methods)
{
    methods &= ORU_RESOLVER_ALL;
    const bool multicastAllowed =
        host && *host && !OruEnv_GetBoolValue(ORU_RESOLVER_NO_MULTICAST_ENV, FALSE) &&
        (!hints || hints->ai_family == AF_UNSPEC || hints->ai_family == AF_INET);
    if (!multicastAllowed)
        methods &= ORU_RESOLVER_SYSTEM;
    return methods;
}

/* ---- The multicast request thread ---- */

/* The name a method asks for: the host with ".local" for multicast DNS,
 * unchanged for LLMNR. FALSE when it does not fit a question. */
bool QuestionName(const OruAddrInfoRequest* request, char* name, size_t size)
{
    const char* host = request->host ? request->host : "";
    const bool addLocal =
        request->method == ORU_RESOLVER_MDNS &&
        !(strlen(host) >= strlen(kLocalSuffix) &&
          strcasecmp(host + strlen(host) - strlen(kLocalSuffix), kLocalSuffix) == 0);
    const int n = snprintf(name, size, "%s%s", host, addLocal ? kLocalSuffix : "");
    return n > 0 && static_cast<size_t>(n) < size;
}

/* Entries for the answers that carry an IPv4 address for the name asked.
 * Answers for other names or types are not taken. */
struct addrinfo* EntriesFromAnswers(const OruAddrInfoRequest* request, const OruDnsMessage* reply,
                                    const char* name)
{
    struct addrinfo model = {};
    model.ai_family = AF_INET;
    model.ai_socktype = request->hints ? request->hints->ai_socktype : SOCK_STREAM;
    model.ai_protocol = request->hints ? request->hints->ai_protocol : IPPROTO_TCP;
    model.ai_flags = request->hints ? request->hints->ai_flags : 0;

    struct addrinfo* list = nullptr;
    for (uint16_t i = 0; i < reply->answerCount; i++)
    {
        const OruDnsRecord* answer = &reply->answers[i];
        if (answer->type != ORU_DNS_TYPE_A || OruDnsRecord_GetClass(answer) != ORU_DNS_CLASS_IN ||
            answer->dataLength != sizeof(answer->data.a) || strcasecmp(answer->name, name) != 0)
            continue;
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = ServicePort(request->service);
        memcpy(&address.sin_addr, answer->data.a, sizeof(answer->data.a));
        struct addrinfo* entry = NewEntry(&model, reinterpret_cast<struct sockaddr*>(&address),
                                          sizeof(address), nullptr);
        if (!entry)
            break;
        Append(&list, entry);
    }
    return list;
}

/* What the multicast request thread's loop works on. */
struct AnswerWait
{
    OruAddrInfoRequest* request;
    int socket;
    uint16_t id;
    const char* name;
    uint8_t* buffer;
    OruDnsMessage* reply;
    struct addrinfo* entries;
};

/* Handles 0 (the socket is readable) and 1 (the caller's cancel event) of
 * the loop; FALSE ends it: cancelled, a broken socket, or the answer. */
BOOL OnAnswerHandle(void* context, uint32_t index)
{
    auto* wait = static_cast<AnswerWait*>(context);
    if (index != 0)
        return FALSE;
    const ssize_t n = recv(wait->socket, wait->buffer, ORU_DNS_BUFFER_SIZE, MSG_DONTWAIT);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        return FALSE;
    if (n > 0 && OruDnsMessage_ReadBuffer(wait->buffer, static_cast<size_t>(n), wait->reply) &&
        wait->reply->id == wait->id && OruDnsMessage_IsResponse(wait->reply) &&
        wait->reply->answerCount > 0)
        wait->entries = EntriesFromAnswers(wait->request, wait->reply, wait->name);
    return wait->entries ? FALSE : TRUE;
}

/* Waits for the answer to the query sent on socket; the entries, or NULL
 * when the call ended first. The shared worker loop runs with the call's
 * done event as its stop event: the call sets it when it returns, at the
 * latest after the budget of 30 s, and then joins this thread. */
struct addrinfo* ReceiveAnswer(OruAddrInfoRequest* request, int socket, uint16_t id,
                               const char* name)
{
    HANDLE readable = CreateFileDescriptorEventA(nullptr, TRUE, FALSE, socket, WINPR_FD_READ);
    if (!readable)
        return nullptr;
    auto buffer = std::make_unique<uint8_t[]>(ORU_DNS_BUFFER_SIZE);
    auto reply = std::make_unique<OruDnsMessage>();
    AnswerWait wait{request, socket, id, name, buffer.get(), reply.get(), nullptr};
    const HANDLE handles[2] = {readable, request->cancelEvent};
    OruThreadLoop loop{};
    loop.stopEvent = request->doneEvent;
    loop.handles = handles;
    loop.handleCount = request->cancelEvent ? 2 : 1;
    loop.onHandle = OnAnswerHandle;
    loop.context = &wait;
    if (OruThreadLoop_Run(&loop) < 0)
        ORU_WLOG_WARN(TAG, "failed to wait on socket or event");
    CloseHandle(readable);
    return wait.entries;
}

} // namespace

/* ---- Public functions ---- */

OruNameResolver* OruNameResolver_Get(void)
{
    std::lock_guard<std::mutex> guard(g_resolverMutex);
    if (!g_resolver)
        g_resolver = NewResolver();
    if (g_resolver)
        g_resolver->useCount++;
    return g_resolver;
}

void OruNameResolver_Release(void) { ReleaseResolver(nullptr); }

uint32_t OruNameResolver_Timeout(int32_t timeout)
{
    const uint32_t budget = static_cast<uint32_t>(timeout);
    if (budget == 0)
        return ORU_RESOLVER_DEFAULT_TIMEOUT;
    return budget > ORU_RESOLVER_MAX_TIMEOUT ? ORU_RESOLVER_MAX_TIMEOUT : budget;
}

void OruAddrInfoQuery_Begin(OruAddrInfoQuery* query)
{
    for (uint32_t i = 0; i < query->requestCount; i++)
    {
        OruAddrInfoRequest* request = query->requests[i];
        request->error.store(-1);
        request->done = 0;
        request->cancelEvent = query->cancelEvent;
        request->doneEvent = query->doneEvent;
        request->thread = CreateThread(nullptr, 0, request->threadFunction, request, 0, nullptr);
        if (!request->thread)
            ORU_WLOG_WARN(TAG, "failed to create request thread for %d", request->method);
    }
}

int OruGetAddrInfoEx(const char* host, const char* service, const struct addrinfo* hints,
                     struct addrinfo** result, int32_t timeout, HANDLE cancel, uint32_t methods)
{
    if (!result)
        return -1;
    *result = nullptr;

    if (host && (OruTransport_IsAddress(host) || OruUrl_IsIpv6Literal(host)))
        return ResolveAddress(host, service, hints, result);

    OruNameResolver* resolver = AcquireResolver();
    if (!resolver)
        return -1;

    OruAddrInfoQuery query = {};
    query.resolver = resolver;
    query.timeout = OruNameResolver_Timeout(timeout);
    query.cancelEvent = cancel;
    query.doneEvent = oru_event_create(TRUE, FALSE);
    if (!query.doneEvent)
    {
        ReleaseResolver(resolver);
        return -1;
    }

    OruCriticalSection_Enter(&resolver->lock);
    ReleaseEndedParked(resolver);

    int status = -1;
    bool complete = true;
    methods = EffectiveMethods(host, hints, methods);
    for (uint32_t method = ORU_RESOLVER_SYSTEM; method <= ORU_RESOLVER_LLMNR; method <<= 1)
    {
        if (!(methods & method))
            continue;
        OruAddrInfoRequest* request =
            NewRequest(&query, static_cast<int32_t>(method), host, service, hints);
        if (!request)
        {
            complete = false;
            break;
        }
        query.requests[query.requestCount++] = request;
    }

    if (complete)
    {
        OruTimer_Create(&query.timer, static_cast<int32_t>(query.timeout), 0);
        OruTimer_Start(&query.timer, 0);
        OruAddrInfoQuery_Begin(&query);
        status = WaitForRequests(&query);
    }
    FinishRequests(&query, host, status, result);

    OruCriticalSection_Leave(&resolver->lock);
    oru_event_close(query.doneEvent);
    ReleaseResolver(resolver);
    return status;
}

int OruGetAddrInfo(const char* host, const char* service, const struct addrinfo* hints,
                   struct addrinfo** result, int32_t timeout, HANDLE cancel)
{
    return OruGetAddrInfoEx(host, service, hints, result, timeout, cancel, ORU_RESOLVER_SYSTEM);
}

int OruGetAddrInfoDns(const char* host, const char* service, const struct addrinfo* hints,
                      struct addrinfo** result, int32_t timeout, HANDLE cancel)
{
    return OruGetAddrInfoEx(host, service, hints, result, timeout, cancel, ORU_RESOLVER_ALL);
}

void OruFreeAddrInfo(struct addrinfo* list)
{
    while (list)
    {
        struct addrinfo* next = list->ai_next;
        free(list);
        list = next;
    }
}

DWORD WINAPI OruDns_RequestThread(LPVOID parameter)
{
    auto* request = static_cast<OruAddrInfoRequest*>(parameter);
    char name[ORU_DNS_NAME_SIZE];
    if (!QuestionName(request, name, sizeof(name)))
        return 0;

    auto query = std::make_unique<OruDnsMessage>();
    OruDnsMessage_InitQuery(query.get());
    OruDnsQuestion question;
    OruDnsQuestion_Init(&question, name, ORU_DNS_TYPE_A, ORU_DNS_CLASS_IN);
    /* The first entry of a new query always fits. */
    (void)OruDnsMessage_AddQuestion(query.get(), &question);
    auto buffer = std::make_unique<uint8_t[]>(ORU_DNS_BUFFER_SIZE);
    const size_t size = OruDnsMessage_WriteBuffer(buffer.get(), ORU_DNS_BUFFER_SIZE, query.get());
    request->error.store(-1);
    if (size == 0)
        return 0;

    const bool mdns = request->method == ORU_RESOLVER_MDNS;
    struct sockaddr_in destination = {};
    destination.sin_family = AF_INET;
    destination.sin_port = htons(mdns ? kMdnsPort : kLlmnrPort);
    inet_pton(AF_INET, mdns ? kMdnsGroup : kLlmnrGroup, &destination.sin_addr);

    const int socket = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket < 0)
        return 0;
    struct ip_mreq membership = {};
    membership.imr_multiaddr = destination.sin_addr;
    membership.imr_interface.s_addr = htonl(INADDR_ANY);
    if (setsockopt(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) == 0 &&
        sendto(socket, buffer.get(), size, 0, reinterpret_cast<struct sockaddr*>(&destination),
               sizeof(destination)) == static_cast<ssize_t>(size))
    {
        struct addrinfo* entries = ReceiveAnswer(request, socket, query->id, name);
        if (entries)
        {
            Append(&request->list, entries);
            request->error.store(0, std::memory_order_release);
        }
    }
    close(socket);
    return 0;
}
