/*
 * Usage analytics: parameter lists, event documents, timed events and the
 * process object around the usage-event client. Logging runs on any
 * thread; Init and Release on the main thread.
 */
#include "analytics/analytics.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>

#include "core/app.h"
#include "core/settings_accessors.h"
#include "core/version.h"
#include "rtc/user_agent.h"
#include "analytics/usage_client.h"
#include "utils/guid.h"
#include "utils/hash_table.h"
#include "utils/json.h"
#include "utils/timer.h"

namespace
{

constexpr size_t kVersionSize = 16;
constexpr size_t kOsTextSize = 128;
constexpr const char* kUnknown = "Unknown";

/* Values of "event_type" and "event_type_ex" of the events of the system. */
constexpr const char* kEventType = "event_type";
constexpr const char* kEventTypeEx = "event_type_ex";
constexpr const char* kChannelSessionId = "channel_session_id";

} // namespace

/* The process object. */
struct OruAnalytics
{
    OruUsageClient* client;
    OruAnalyticsParameterList common;
    uint8_t initialised;
    uint8_t enabled;
    OruHashTable* timedEvents; /* GUID -> start tick (uint64_t), synchronised */
    char uniqueId[ORU_GUID_STRING_SIZE];
    char versionText[kVersionSize];
    char osVersion[kOsTextSize];
    char osBuild[kOsTextSize];
};

namespace
{

/* Guards the object pointer and the user count: Init and Release hold it
 * alone, the logging calls shared while they use the object. */
std::shared_mutex gLock;
OruAnalytics* gAnalytics = nullptr;
int gUsers = 0;
std::atomic<OruAnalyticsClockFn> gClock{nullptr};

uint64_t Now()
{
    const OruAnalyticsClockFn clock = gClock.load(std::memory_order_acquire);
    return clock ? clock() : OruTime_Get();
}

/* ---- Parameters ---- */

/* The entry initialiser shared by the Add functions: the full name, the
 * kind and an empty value. */
void InitEntry(OruAnalyticsParameter* entry, const char* prefix, const char* name, uint32_t kind)
{
    memset(entry, 0, sizeof(*entry));
    entry->name = name;
    entry->kind = kind;
    if (prefix)
        snprintf(entry->fullName, sizeof(entry->fullName), "%s.%s", prefix, name);
    else
        snprintf(entry->fullName, sizeof(entry->fullName), "%s", name);
}

/* The append step: the entry goes in at the end while the list has room. */
int Append(OruAnalyticsParameterList* list, const OruAnalyticsParameter& entry)
{
    if (list->count >= ORU_ANALYTICS_MAX_PARAMETERS)
        return -1;
    list->parameters[list->count] = entry;
    return static_cast<int>(list->count++);
}

/* Builds an entry of kind with fill setting its value, then appends it. */
template <typename Fill>
int AddEntry(OruAnalyticsParameterList* list, const char* prefix, const char* name, uint32_t kind,
             Fill fill)
{
    if (!list || !name || list->count >= ORU_ANALYTICS_MAX_PARAMETERS)
        return -1;
    OruAnalyticsParameter entry;
    InitEntry(&entry, prefix, name, kind);
    fill(entry);
    return Append(list, entry);
}

/* Sets one parameter at the dot path of its full name. A NULL string, or
 * a path through a member that is not an object, leaves it out. */
void SetParameter(OruJsonValue* document, const OruAnalyticsParameter& p)
{
    const char* path = p.fullName;
    switch (p.kind)
    {
    case ORU_ANALYTICS_KIND_NULL:
        (void)OruJson_ObjectDotSetNull(document, path);
        break;
    case ORU_ANALYTICS_KIND_BOOL:
        (void)OruJson_ObjectDotSetBoolean(document, path, p.value.boolean ? TRUE : FALSE);
        break;
    case ORU_ANALYTICS_KIND_INT:
        (void)OruJson_ObjectDotSetInteger(document, path, p.value.integer);
        break;
    case ORU_ANALYTICS_KIND_DOUBLE:
        (void)OruJson_ObjectDotSetNumber(document, path, p.value.number);
        break;
    case ORU_ANALYTICS_KIND_STRING:
        if (p.value.string)
            (void)OruJson_ObjectDotSetString(document, path, p.value.string);
        break;
    case ORU_ANALYTICS_KIND_GUID:
    {
        char text[ORU_GUID_STRING_SIZE];
        OruGuid_BinToStr(&p.value.guid, text, 0);
        (void)OruJson_ObjectDotSetString(document, path, text);
        break;
    }
    default:
        break;
    }
}

void SetList(OruJsonValue* document, const OruAnalyticsParameterList& list)
{
    for (uint32_t i = 0; i < list.count && i < ORU_ANALYTICS_MAX_PARAMETERS; i++)
        SetParameter(document, list.parameters[i]);
}

/* ---- Logging, with the lock held shared ---- */

bool Active(const OruAnalytics* analytics)
{
    return analytics && analytics->initialised && analytics->enabled;
}

int LogLocked(OruAnalytics* analytics, const char* collection,
              const OruAnalyticsParameterList* list)
{
    if (!Active(analytics) || !collection || !list)
        return -1;
    OruJsonValue* document = OruJson_NewObject();
    if (!document)
        return -1;
    SetList(document, analytics->common);
    SetList(document, *list);
    GUID eventId;
    char eventText[ORU_GUID_STRING_SIZE];
    int result = -1;
    if (OruGuid_Generate(&eventId) && OruGuid_BinToStr(&eventId, eventText, 0) &&
        OruJson_ObjectDotSetString(document, "client_event_id", eventText) == 1)
    {
        char* text = OruJson_Serialize(document, 0);
        if (text)
            result = OruUsageClient_AddEvent(analytics->client, collection, text);
        free(text);
    }
    OruJson_Free(document);
    return result;
}

/* Runs fn(analytics) with the lock held shared; -1 without an object. */
template <typename Fn> int WithAnalytics(Fn fn)
{
    std::shared_lock<std::shared_mutex> guard(gLock);
    return gAnalytics ? fn(gAnalytics) : -1;
}

/* Logs a list of one parameter made by add, named without prefix. */
template <typename Add> int LogOne(const char* collection, Add add)
{
    OruAnalyticsParameterList* list = OruAnalyticsParameterList_New();
    if (!list)
        return -1;
    const int result = add(list) < 0 ? -1 : OruAnalytics_LogParameters(collection, list);
    OruAnalyticsParameterList_Free(list);
    return result;
}

/* ---- Timed events ---- */

uint32_t GuidHash(const void* key)
{
    /* djb2 over the 16 bytes. */
    const auto* bytes = static_cast<const uint8_t*>(key);
    uint32_t hash = 5381;
    for (size_t i = 0; i < sizeof(GUID); i++)
        hash = hash * 33 + bytes[i];
    return hash;
}

BOOL GuidEqual(const void* a, const void* b)
{
    return OruGuid_IsEqual(static_cast<const GUID*>(a), static_cast<const GUID*>(b));
}

void* CloneGuid(const void* key)
{
    auto* copy = static_cast<GUID*>(malloc(sizeof(GUID)));
    if (copy)
        memcpy(copy, key, sizeof(GUID));
    return copy;
}

void* CloneTick(const void* value)
{
    auto* copy = static_cast<uint64_t*>(malloc(sizeof(uint64_t)));
    if (copy)
        memcpy(copy, value, sizeof(uint64_t));
    return copy;
}

OruHashTable* NewTimedEventTable()
{
    OruHashTable* table = OruHashTable_New(TRUE, 0);
    if (!table)
        return nullptr;
    OruHashTable_SetHashFunction(table, GuidHash);
    OruHashTable_SetKeyCompareFunction(table, GuidEqual);
    OruHashTable_SetKeyCloneFunction(table, CloneGuid);
    OruHashTable_SetValueCloneFunction(table, CloneTick);
    OruHashTable_SetKeyFreeFunction(table, free);
    OruHashTable_SetValueFreeFunction(table, free);
    return table;
}

/* Stores id's start tick; false when id is already started or it cannot be
 * stored. */
bool StoreStart(OruHashTable* table, const GUID* id)
{
    OruHashTable_Lock(table);
    const uint64_t tick = Now();
    const bool stored =
        !OruHashTable_ContainsKey(table, id) && OruHashTable_Add(table, id, &tick) == 0;
    OruHashTable_Unlock(table);
    return stored;
}

/* The ms since id's start; false when id was never started. */
bool Elapsed(OruHashTable* table, const GUID* id, uint64_t* elapsed)
{
    OruHashTable_Lock(table);
    const auto* start = static_cast<const uint64_t*>(OruHashTable_GetItemValue(table, id));
    if (start)
        *elapsed = Now() - *start;
    OruHashTable_Unlock(table);
    return start != nullptr;
}

/* ---- The process object ---- */

/* The distribution's release and the kernel's release, as the user agent
 * names them ("Unknown" when a source cannot be read). */
void ReadOsTexts(OruAnalytics* analytics)
{
    if (OruUserAgent_GetOsVersion(analytics->osVersion, sizeof(analytics->osVersion)) < 0)
        snprintf(analytics->osVersion, sizeof(analytics->osVersion), "%s", kUnknown);
    if (OruUserAgent_GetOsVersionExtra(analytics->osBuild, sizeof(analytics->osBuild)) < 0)
        snprintf(analytics->osBuild, sizeof(analytics->osBuild), "%s", kUnknown);
}

const char* PlatformName() { return ORU_ANALYTICS_PLATFORM; }

/* The "client_info" parameters, once per object. */
void FillCommon(OruAnalytics* analytics)
{
    uint8_t major = 0;
    uint8_t minor = 0;
    uint8_t patch = 0;
    const uint32_t version = OruVersion_Get(&major, &minor, &patch);
    snprintf(analytics->versionText, sizeof(analytics->versionText), "%d.%d.%d", major, minor,
             patch);
    OruApp* app = OruApp_Get();
    const OruUniqueId* unique = app ? OruApp_GetUniqueId(app) : nullptr;
    snprintf(analytics->uniqueId, sizeof(analytics->uniqueId), "%s", unique ? unique->text : "");
    OruApp_Release();
    ReadOsTexts(analytics);
    GUID session;
    if (!OruGuid_Generate(&session))
        OruGuid_SetNil(&session);

    OruAnalyticsParameterList* common = &analytics->common;
    const char* prefix = ORU_ANALYTICS_CLIENT_INFO;
    (void)OruAnalyticsParameterList_AddInt(common, prefix, "version",
                                           static_cast<int32_t>(version));
    (void)OruAnalyticsParameterList_AddString(common, prefix, "version_string",
                                              analytics->versionText);
    (void)OruAnalyticsParameterList_AddGuid(common, prefix, "session_id", &session);
    (void)OruAnalyticsParameterList_AddString(common, prefix, "unique_id", analytics->uniqueId);
    (void)OruAnalyticsParameterList_AddString(common, prefix, "platform", PlatformName());
    (void)OruAnalyticsParameterList_AddString(common, prefix, "platform_version",
                                              analytics->osVersion);
    (void)OruAnalyticsParameterList_AddString(common, prefix, "platform_version_extra",
                                              analytics->osBuild);
    analytics->initialised = 1;
}

void RefreshEnabled(OruAnalytics* analytics, const OruSettings* settings)
{
    analytics->enabled = OruSettings_GetAnalyticsEnabled(settings) ? 1 : 0;
}

int StartClient(OruAnalytics* analytics)
{
    if (!analytics->initialised || !analytics->enabled)
        return -1;
    return OruUsageClient_Start(analytics->client);
}

int StopClient(OruAnalytics* analytics) { return OruUsageClient_Stop(analytics->client); }

void FreeAnalytics(OruAnalytics* analytics)
{
    if (!analytics)
        return;
    OruUsageClient_Free(analytics->client);
    OruHashTable_Free(analytics->timedEvents);
    delete analytics;
}

OruAnalytics* NewAnalytics(const OruSettings* settings)
{
    auto* analytics = new (std::nothrow) OruAnalytics{};
    if (!analytics)
        return nullptr;
    analytics->client = OruUsageClient_New(
        OruSettings_GetAnalyticsUrl(settings), OruSettings_GetAnalyticsProjectId(settings),
        OruSettings_GetAnalyticsWriteKey(settings), ORU_ANALYTICS_PERIOD_MS);
    analytics->timedEvents = NewTimedEventTable();
    if (!analytics->client || !analytics->timedEvents)
    {
        FreeAnalytics(analytics);
        return nullptr;
    }
    FillCommon(analytics);
    return analytics;
}

} // namespace

/* ---- Parameter lists ---- */

OruAnalyticsParameterList* OruAnalyticsParameterList_New(void)
{
    return static_cast<OruAnalyticsParameterList*>(calloc(1, sizeof(OruAnalyticsParameterList)));
}

void OruAnalyticsParameterList_Free(OruAnalyticsParameterList* list) { free(list); }

int OruAnalyticsParameterList_Add(OruAnalyticsParameterList* list, const char* prefix,
                                  const char* name)
{
    return AddEntry(list, prefix, name, ORU_ANALYTICS_KIND_NULL, [](OruAnalyticsParameter&) {});
}

int OruAnalyticsParameterList_AddBool(OruAnalyticsParameterList* list, const char* prefix,
                                      const char* name, BOOL value)
{
    return AddEntry(list, prefix, name, ORU_ANALYTICS_KIND_BOOL,
                    [value](OruAnalyticsParameter& e) { e.value.boolean = value ? 1 : 0; });
}

int OruAnalyticsParameterList_AddInt(OruAnalyticsParameterList* list, const char* prefix,
                                     const char* name, int32_t value)
{
    return AddEntry(list, prefix, name, ORU_ANALYTICS_KIND_INT,
                    [value](OruAnalyticsParameter& e) { e.value.integer = value; });
}

int OruAnalyticsParameterList_AddDouble(OruAnalyticsParameterList* list, const char* prefix,
                                        const char* name, double value)
{
    return AddEntry(list, prefix, name, ORU_ANALYTICS_KIND_DOUBLE,
                    [value](OruAnalyticsParameter& e) { e.value.number = value; });
}

int OruAnalyticsParameterList_AddString(OruAnalyticsParameterList* list, const char* prefix,
                                        const char* name, const char* value)
{
    return AddEntry(list, prefix, name, ORU_ANALYTICS_KIND_STRING,
                    [value](OruAnalyticsParameter& e) { e.value.string = value; });
}

int OruAnalyticsParameterList_AddGuid(OruAnalyticsParameterList* list, const char* prefix,
                                      const char* name, const GUID* value)
{
    return AddEntry(list, prefix, name, ORU_ANALYTICS_KIND_GUID,
                    [value](OruAnalyticsParameter& e)
                    {
                        if (value)
                            e.value.guid = *value;
                    });
}

/* ---- Logging ---- */

int OruAnalytics_LogParameters(const char* collection, const OruAnalyticsParameterList* list)
{
    return WithAnalytics([&](OruAnalytics* a) { return LogLocked(a, collection, list); });
}

int OruAnalytics_Log(const char* collection, const char* name)
{
    return LogOne(collection, [&](OruAnalyticsParameterList* l)
                  { return OruAnalyticsParameterList_Add(l, nullptr, name); });
}

int OruAnalytics_LogBool(const char* collection, const char* name, BOOL value)
{
    return LogOne(collection, [&](OruAnalyticsParameterList* l)
                  { return OruAnalyticsParameterList_AddBool(l, nullptr, name, value); });
}

int OruAnalytics_LogInt(const char* collection, const char* name, int32_t value)
{
    return LogOne(collection, [&](OruAnalyticsParameterList* l)
                  { return OruAnalyticsParameterList_AddInt(l, nullptr, name, value); });
}

int OruAnalytics_LogDouble(const char* collection, const char* name, double value)
{
    return LogOne(collection, [&](OruAnalyticsParameterList* l)
                  { return OruAnalyticsParameterList_AddDouble(l, nullptr, name, value); });
}

int OruAnalytics_LogString(const char* collection, const char* name, const char* value)
{
    return LogOne(collection, [&](OruAnalyticsParameterList* l)
                  { return OruAnalyticsParameterList_AddString(l, nullptr, name, value); });
}

int OruAnalytics_LogGuid(const char* collection, const char* name, const GUID* value)
{
    return LogOne(collection, [&](OruAnalyticsParameterList* l)
                  { return OruAnalyticsParameterList_AddGuid(l, nullptr, name, value); });
}

int OruAnalytics_LogStartParameters(const char* collection, OruAnalyticsParameterList* list,
                                    const GUID* id)
{
    return WithAnalytics(
        [&](OruAnalytics* a)
        {
            if (!Active(a) || !collection || !list || !id || !StoreStart(a->timedEvents, id))
                return -1;
            const char* prefix = ORU_ANALYTICS_TIMED_EVENT;
            (void)OruAnalyticsParameterList_AddString(list, prefix, "name", "start");
            (void)OruAnalyticsParameterList_AddGuid(list, prefix, "id", id);
            return LogLocked(a, collection, list);
        });
}

int OruAnalytics_LogStopParameters(const char* collection, OruAnalyticsParameterList* list,
                                   const GUID* id)
{
    return WithAnalytics(
        [&](OruAnalytics* a)
        {
            uint64_t elapsed = 0;
            if (!Active(a) || !collection || !list || !id || !Elapsed(a->timedEvents, id, &elapsed))
                return -1;
            const uint64_t minutes = elapsed / 60000;
            const char* prefix = ORU_ANALYTICS_TIMED_EVENT;
            (void)OruAnalyticsParameterList_AddString(list, prefix, "name", "stop");
            (void)OruAnalyticsParameterList_AddGuid(list, prefix, "id", id);
            (void)OruAnalyticsParameterList_AddInt(
                list, prefix, "duration_ms", static_cast<int32_t>(static_cast<uint32_t>(elapsed)));
            (void)OruAnalyticsParameterList_AddInt(list, prefix, "duration_sec",
                                                   static_cast<int32_t>(elapsed / 1000));
            (void)OruAnalyticsParameterList_AddInt(list, prefix, "duration_min",
                                                   static_cast<int32_t>(minutes ? minutes : 1));
            return LogLocked(a, collection, list);
        });
}

namespace
{

template <typename Log>
int LogTimed(const char* collection, const char* name, const char* value, const GUID* id, Log log)
{
    OruAnalyticsParameterList* list = OruAnalyticsParameterList_New();
    if (!list)
        return -1;
    const int result = OruAnalyticsParameterList_AddString(list, nullptr, name, value) < 0
                           ? -1
                           : log(collection, list, id);
    OruAnalyticsParameterList_Free(list);
    return result;
}

/* A list of the event's type and sub-type, for the events of the system. */
OruAnalyticsParameterList* NewEventList(const char* type, const char* typeEx)
{
    OruAnalyticsParameterList* list = OruAnalyticsParameterList_New();
    if (list && (OruAnalyticsParameterList_AddString(list, nullptr, kEventType, type) < 0 ||
                 OruAnalyticsParameterList_AddString(list, nullptr, kEventTypeEx, typeEx) < 0))
    {
        OruAnalyticsParameterList_Free(list);
        return nullptr;
    }
    return list;
}

/* Logs the event's list after fill added the further parameters. */
template <typename Fill> int LogEvent(const char* type, const char* typeEx, Fill fill)
{
    if (!typeEx)
        return -1;
    OruAnalyticsParameterList* list = NewEventList(type, typeEx);
    if (!list)
        return -1;
    fill(list, ORU_ANALYTICS_EVENT_INFO);
    const int result = OruAnalytics_LogParameters(ORU_ANALYTICS_USER_EVENTS, list);
    OruAnalyticsParameterList_Free(list);
    return result;
}

/* The application's start or stop as a timed event. */
template <typename Log> int LogApplication(const char* typeEx, const GUID* id, Log log)
{
    OruAnalyticsParameterList* list = NewEventList("application", typeEx);
    if (!list)
        return -1;
    const int result = log(ORU_ANALYTICS_USER_EVENTS, list, id);
    OruAnalyticsParameterList_Free(list);
    return result;
}

} // namespace

int OruAnalytics_LogStart(const char* collection, const char* name, const char* value,
                          const GUID* id)
{
    return LogTimed(collection, name, value, id, OruAnalytics_LogStartParameters);
}

int OruAnalytics_LogStop(const char* collection, const char* name, const char* value,
                         const GUID* id)
{
    return LogTimed(collection, name, value, id, OruAnalytics_LogStopParameters);
}

int OruAnalytics_Flush(BOOL wait)
{
    return WithAnalytics([&](OruAnalytics* a) { return OruUsageClient_Flush(a->client, wait); });
}

/* ---- The events of the system ---- */

int OruAnalytics_LogApplicationStart(const GUID* id)
{
    return LogApplication("start", id, OruAnalytics_LogStartParameters);
}

int OruAnalytics_LogApplicationStop(const GUID* id)
{
    return LogApplication("stop", id, OruAnalytics_LogStopParameters);
}

int OruAnalytics_LogInvitationEvent(const char* typeEx)
{
    return LogEvent("invitation", typeEx, [](OruAnalyticsParameterList*, const char*) {});
}

int OruAnalytics_LogChatEvent(const GUID* channelSessionId)
{
    return LogEvent(
        "chat", "send_message",
        [&](OruAnalyticsParameterList* l, const char* p)
        { (void)OruAnalyticsParameterList_AddGuid(l, p, kChannelSessionId, channelSessionId); });
}

int OruAnalytics_LogExecEvent(const char* typeEx, const GUID* channelSessionId, int32_t execStyle,
                              BOOL server, BOOL host, int32_t sessionId)
{
    return LogEvent("exec", typeEx,
                    [&](OruAnalyticsParameterList* l, const char* p)
                    {
                        (void)OruAnalyticsParameterList_AddGuid(l, p, kChannelSessionId,
                                                                channelSessionId);
                        (void)OruAnalyticsParameterList_AddInt(l, p, "execStyle", execStyle);
                        (void)OruAnalyticsParameterList_AddBool(l, p, "server", server);
                        (void)OruAnalyticsParameterList_AddBool(l, p, "host", host);
                        (void)OruAnalyticsParameterList_AddInt(l, p, "session_id", sessionId);
                    });
}

int OruAnalytics_LogFileTransferEvent(const char* typeEx, const GUID* channelSessionId, BOOL server,
                                      BOOL sending, int32_t sessionId)
{
    return LogEvent("file_transfer", typeEx,
                    [&](OruAnalyticsParameterList* l, const char* p)
                    {
                        (void)OruAnalyticsParameterList_AddGuid(l, p, kChannelSessionId,
                                                                channelSessionId);
                        (void)OruAnalyticsParameterList_AddBool(l, p, "server", server);
                        (void)OruAnalyticsParameterList_AddBool(l, p, "sending", sending);
                        (void)OruAnalyticsParameterList_AddInt(l, p, "session_id", sessionId);
                    });
}

/* ---- The process object ---- */

int OruAnalytics_Init(const OruSettings* settings)
{
    std::unique_lock<std::shared_mutex> guard(gLock);
    if (!gAnalytics)
    {
        gAnalytics = NewAnalytics(settings);
        if (gAnalytics)
        {
            RefreshEnabled(gAnalytics, settings);
            if (gAnalytics->enabled && StartClient(gAnalytics) != 1)
                gAnalytics->enabled = 0;
        }
    }
    gUsers++;
    return gAnalytics ? 1 : -1;
}

int OruAnalytics_Release(void)
{
    std::unique_lock<std::shared_mutex> guard(gLock);
    if (gUsers > 0)
        gUsers--;
    if (gUsers == 0 && gAnalytics)
    {
        (void)StopClient(gAnalytics);
        FreeAnalytics(gAnalytics);
        gAnalytics = nullptr;
    }
    return gUsers;
}

void OruAnalytics_SetClockForTesting(OruAnalyticsClockFn fn)
{
    gClock.store(fn, std::memory_order_release);
}
