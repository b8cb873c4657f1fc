/*
 * The usage-event client: a bounded queue of event texts and a worker that
 * posts them in batches. AddEvent and Flush run on any thread, the sending
 * on the worker.
 */
#include "analytics/usage_client.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <strings.h>

#include <curl/curl.h>

#include "rtc/curl.h"
#include "utils/dispatch_queue.h"
#include "utils/event.h"
#include "utils/json.h"
#include "utils/log_macros.h"
#include "utils/thread_loop.h"
#include "utils/timer.h"
#include "utils/timer_queue.h"
#include "utils/utf8.h"

#define TAG "OruUsageClient"

namespace
{

constexpr size_t kMaxIdLength = 128;
constexpr int32_t kFlushMessage = 1;

/* One queued event: its number in the order of arrival, the collection as a
 * quoted JSON string and the event as compact JSON text. */
struct QueuedEvent
{
    uint64_t number;
    std::string collection;
    std::string json;
};

} // namespace

struct OruUsageClient
{
    std::string url; /* carries the write key: never logged */
    uint32_t periodMs = 0;

    /* The queue and the number of the next event. */
    std::mutex queueLock;
    std::deque<QueuedEvent> queue;
    uint64_t nextNumber = 1;
    bool running = false; /* under queueLock */

    /* Start and Stop hold it alone, Flush shared, so a flush never meets a
     * dispatch queue that is being freed. */
    std::shared_mutex lifeLock;
    HANDLE stopEvent = nullptr; /* manual-reset; lives as long as the client */
    OruDispatchQueue* dispatch = nullptr;
    OruTimerQueue* timers = nullptr;
    OruTimer period{};
    std::thread worker;
};

namespace
{

bool IsIdentifier(const char* text)
{
    const size_t length = text ? strlen(text) : 0;
    if (length == 0 || length > kMaxIdLength)
        return false;
    for (size_t i = 0; i < length; i++)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (!isalnum(c) && c != '-' && c != '_')
            return false;
    }
    return true;
}

/* The event text in compact form when json is one JSON object; empty
 * otherwise. */
std::string NormalisedObject(const char* json)
{
    const size_t length = strlen(json);
    if (length > ORU_USAGE_CLIENT_MAX_EVENT_SIZE)
        return {};
    OruJsonValue* value = OruJson_Parse(json, length, 0);
    std::string text;
    if (OruJson_Type(value) == ORU_JSON_OBJECT)
    {
        char* compact = OruJson_Serialize(value, 0);
        if (compact)
            text = compact;
        free(compact);
    }
    OruJson_Free(value);
    return text;
}

/* collection as a JSON string literal; empty when it is not UTF-8. */
std::string QuotedName(const char* collection)
{
    OruJsonValue* value = OruJson_NewString(collection);
    char* quoted = OruJson_Serialize(value, 0);
    std::string text = quoted ? quoted : "";
    free(quoted);
    OruJson_Free(value);
    return text;
}

/* The body of the next batch: up to ORU_USAGE_CLIENT_MAX_BATCH of the
 * queued events numbered up to last, grouped by collection in the order
 * each first appears. *taken gets the number of the batch's last event, 0
 * when there is nothing to send. */
std::string NextBatch(OruUsageClient* client, uint64_t last, uint64_t* taken)
{
    std::vector<std::pair<const std::string*, std::vector<const std::string*>>> groups;
    std::lock_guard<std::mutex> guard(client->queueLock);
    *taken = 0;
    size_t count = 0;
    for (const QueuedEvent& event : client->queue)
    {
        if (event.number > last || count == ORU_USAGE_CLIENT_MAX_BATCH)
            break;
        auto group = groups.begin();
        while (group != groups.end() && *group->first != event.collection)
            ++group;
        if (group == groups.end())
            group = groups.insert(groups.end(), {&event.collection, {}});
        group->second.push_back(&event.json);
        *taken = event.number;
        count++;
    }
    std::string body = "{";
    for (const auto& [collection, events] : groups)
    {
        if (body.size() > 1)
            body += ',';
        body += *collection + ":[";
        for (size_t i = 0; i < events.size(); i++)
            body += (i ? "," : "") + *events[i];
        body += ']';
    }
    return body + "}";
}

/* Drops the queued events numbered up to last (a batch the service took;
 * some may have been pushed out meanwhile). */
void DropSent(OruUsageClient* client, uint64_t last)
{
    std::lock_guard<std::mutex> guard(client->queueLock);
    while (!client->queue.empty() && client->queue.front().number <= last)
        client->queue.pop_front();
}

size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

/* Ends a transfer as soon as the client is being stopped. */
int AbortOnStop(void* stopEvent, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return oru_event_is_set(static_cast<HANDLE>(stopEvent)) ? 1 : 0;
}

/* A handle set up for posts to the client's URL (the core's set-up, the
 * body discarded, the transfer aborted on stop), or NULL. Without the trust
 * anchors the write key is not sent at all. */
CURL* NewRequest(OruUsageClient* client)
{
    CURL* curl = curl_easy_init();
    if (curl && OruCurl_Config(curl) && OruCurl_SetUrl(curl, client->url.c_str()) == 1 &&
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &DiscardBody) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &AbortOnStop) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, client->stopEvent) == CURLE_OK)
        return curl;
    ORU_WLOG_WARN(TAG, "usage events not sent: the request could not be set up");
    OruCurl_Cleanup(curl);
    return nullptr;
}

/* Posts one batch; 1 when the service answered 2xx. */
int PostBatch(CURL* curl, const std::string& body)
{
    struct curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    int result = -1;
    if (headers && curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK &&
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) ==
            CURLE_OK &&
        OruCurl_Perform(curl, TRUE, &headers) == CURLE_OK)
    {
        long status = 0;
        (void)curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 200 && status < 300)
            result = 1;
        else
            ORU_WLOG_WARN(TAG, "usage events not taken: HTTP status %ld", status);
    }
    curl_slist_free_all(headers);
    return result;
}

/* Sends the events queued now, batch after batch over one handle, on the
 * worker. 1 when all were taken, -1 at the first batch that failed (its
 * events and those after it stay queued) or when the client is stopping. */
int Send(OruUsageClient* client)
{
    if (oru_event_is_set(client->stopEvent))
        return -1;
    uint64_t last = 0;
    {
        std::lock_guard<std::mutex> guard(client->queueLock);
        if (client->queue.empty())
            return 1;
        last = client->queue.back().number;
    }
    CURL* curl = NewRequest(client);
    int result = curl ? 1 : -1;
    /* Each round takes at least one event numbered up to last. */
    for (int round = 0; curl && round <= ORU_USAGE_CLIENT_MAX_EVENTS; round++)
    {
        uint64_t taken = 0;
        const std::string body = NextBatch(client, last, &taken);
        if (taken == 0)
            break;
        if (oru_event_is_set(client->stopEvent) || PostBatch(curl, body) != 1)
        {
            result = -1;
            break;
        }
        DropSent(client, taken);
    }
    OruCurl_Cleanup(curl);
    return result;
}

void OnFlush(int32_t, void* param1, void* param2)
{
    const int result = Send(static_cast<OruUsageClient*>(param1));
    if (param2)
        *static_cast<int*>(param2) = result;
}

BOOL OnPeriod(OruTimer* timer, void* param, int32_t, BOOL fired)
{
    if (!fired)
        return FALSE;
    (void)Send(static_cast<OruUsageClient*>(param));
    OruTimer_Start(timer, 0);
    return TRUE;
}

void Worker(OruUsageClient* client)
{
    OruSetThreadName("usage-events");
    OruThreadLoop loop{};
    loop.stopEvent = client->stopEvent;
    loop.dispatch = client->dispatch;
    loop.timers = client->timers;
    if (OruThreadLoop_Run(&loop) < 0)
        ORU_WLOG_ERR(TAG, "the usage-event worker failed to wait");
}

/* Frees the worker's queues; the worker has ended. */
void FreeWorkerParts(OruUsageClient* client)
{
    OruTimerQueue_Delete(client->timers);
    client->timers = nullptr;
    OruDispatchQueue_Free(client->dispatch);
    client->dispatch = nullptr;
}

} // namespace

OruUsageClient* OruUsageClient_New(const char* baseUrl, const char* projectId, const char* writeKey,
                                   uint32_t periodMs)
{
    if (!baseUrl || strncasecmp(baseUrl, "https://", 8) != 0 || strlen(baseUrl) <= 8 ||
        !OruUtf8_IsValid(baseUrl, strlen(baseUrl)) || !IsIdentifier(projectId) ||
        !IsIdentifier(writeKey) || periodMs == 0)
        return nullptr;
    auto* client = new (std::nothrow) OruUsageClient;
    if (!client)
        return nullptr;
    std::string base = baseUrl;
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    client->url =
        base + ORU_USAGE_CLIENT_PROJECTS_PATH + projectId + ORU_USAGE_CLIENT_EVENTS_PATH + writeKey;
    client->periodMs = periodMs;
    client->stopEvent = oru_event_create(TRUE, FALSE);
    if (!client->stopEvent)
    {
        delete client;
        return nullptr;
    }
    return client;
}

void OruUsageClient_Free(OruUsageClient* client)
{
    if (!client)
        return;
    (void)OruUsageClient_Stop(client);
    oru_event_close(client->stopEvent);
    delete client;
}

int OruUsageClient_Start(OruUsageClient* client)
{
    if (!client)
        return -1;
    std::unique_lock<std::shared_mutex> life(client->lifeLock);
    if (client->worker.joinable())
        return 1;
    oru_event_reset(client->stopEvent);
    client->dispatch = OruDispatchQueue_New("usage-events", 0);
    client->timers = OruTimerQueue_Create(nullptr, FALSE);
    OruTimer_Create(&client->period, static_cast<int32_t>(client->periodMs), 0);
    OruTimer_SetCallback(&client->period, OnPeriod, client);
    OruTimer_Start(&client->period, 0);
    if (!client->dispatch || !client->timers ||
        !OruTimerQueue_Insert(client->timers, &client->period))
    {
        FreeWorkerParts(client);
        return -1;
    }
    try
    {
        client->worker = std::thread(Worker, client);
    }
    catch (const std::system_error&)
    {
        ORU_WLOG_ERR(TAG, "failed to start the usage-event worker");
        FreeWorkerParts(client);
        return -1;
    }
    std::lock_guard<std::mutex> guard(client->queueLock);
    client->running = true;
    return 1;
}

int OruUsageClient_Stop(OruUsageClient* client)
{
    if (!client)
        return -1;
    {
        std::lock_guard<std::mutex> guard(client->queueLock);
        client->running = false;
    }
    /* Set before taking the lock: it ends a transfer a flush waits for. */
    oru_event_set(client->stopEvent);
    std::unique_lock<std::shared_mutex> life(client->lifeLock);
    if (client->worker.joinable())
    {
        client->worker.join();
        FreeWorkerParts(client);
    }
    return 1;
}

int OruUsageClient_Flush(OruUsageClient* client, BOOL wait)
{
    if (!client)
        return -1;
    std::shared_lock<std::shared_mutex> life(client->lifeLock);
    if (!client->worker.joinable() || oru_event_is_set(client->stopEvent))
        return -1;
    if (!wait)
        return OruDispatch_Call(client->dispatch, kFlushMessage, client, nullptr, OnFlush, FALSE) ==
                       0
                   ? 1
                   : -1;
    int result = -1;
    if (OruDispatch_Call(client->dispatch, kFlushMessage, client, &result, OnFlush, TRUE) != 1)
        return -1;
    return result;
}

int OruUsageClient_AddEvent(OruUsageClient* client, const char* collection, const char* json)
{
    if (!client || !collection || !*collection || !json)
        return -1;
    {
        std::lock_guard<std::mutex> guard(client->queueLock);
        if (!client->running)
            return -1;
    }
    QueuedEvent event{0, QuotedName(collection), NormalisedObject(json)};
    if (event.collection.empty() || event.json.empty())
        return -1;
    std::lock_guard<std::mutex> guard(client->queueLock);
    if (!client->running)
        return -1;
    if (client->queue.size() >= ORU_USAGE_CLIENT_MAX_EVENTS)
    {
        ORU_WLOG_DBG(TAG, "usage-event queue full: the oldest event is dropped");
        client->queue.pop_front();
    }
    event.number = client->nextNumber++;
    client->queue.push_back(std::move(event));
    return 1;
}

size_t OruUsageClient_GetCount(OruUsageClient* client)
{
    if (!client)
        return 0;
    std::lock_guard<std::mutex> guard(client->queueLock);
    return client->queue.size();
}
