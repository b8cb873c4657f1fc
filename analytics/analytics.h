/*
 * Usage analytics: the events the application, invitations and channels
 * report about themselves (started and stopped, an invitation created or
 * opened, a chat message sent, a remote command or a file transfer that
 * changed state). A module describes an event as a list of named, typed
 * parameters; this module turns the list into one JSON document, adds the
 * facts common to every event of the process (the "client_info" members)
 * and a fresh "client_event_id", and hands the document to the usage-event
 * client (analytics/usage_client.h), which queues it and sends batches
 * from its own worker. Timed events pair a start with a stop under one GUID
 * and add the elapsed time to the stop.
 *
 * Nothing is reported unless the user switched the setting AnalyticsEnabled
 * on (it is off by default); it is read once, when the process object is
 * made, so a change counts after a restart. While it is off nothing is
 * queued, no connection is made and every logging call returns -1.
 *
 * Documents hold only the members the callers put in their lists; the
 * events of the system (the OruAnalytics_Log*Event calls below) carry ids,
 * flags and numbers only: never a password, a token, a file name or the
 * text of a chat message or a command.
 *
 * The process object is made by the first OruAnalytics_Init and freed by the
 * OruAnalytics_Release that brings the user count back to 0; both take a
 * lock, and the logging calls hold it shared while they use the object, so
 * any thread may log at any time. Parameter lists belong to one thread at a
 * time. Nothing here logs.
 *
 * Results: every logging call gives the client's add-event result (1 when
 * the event was queued) or -1; the Add calls of a list give the index of the
 * new parameter or -1; OruAnalytics_Init 1 when the process object exists,
 * -1 when it could not be made; OruAnalytics_Release the users that remain.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "core/settings.h"

/* Parameters a list holds, and the size of a full name with its NUL. */
#define ORU_ANALYTICS_MAX_PARAMETERS 64
#define ORU_ANALYTICS_NAME_SIZE 128

/* Kinds of a parameter. */
#define ORU_ANALYTICS_KIND_NULL 1
#define ORU_ANALYTICS_KIND_BOOL 2
#define ORU_ANALYTICS_KIND_INT 3
#define ORU_ANALYTICS_KIND_DOUBLE 4
#define ORU_ANALYTICS_KIND_STRING 5
#define ORU_ANALYTICS_KIND_GUID 6

/* The collection every event of the system goes to, and the prefixes of
 * the common, further and timed-event parameters. */
#define ORU_ANALYTICS_USER_EVENTS "user_events"
#define ORU_ANALYTICS_CLIENT_INFO "client_info"
#define ORU_ANALYTICS_EVENT_INFO "event_info"
#define ORU_ANALYTICS_TIMED_EVENT "timed_event"

/* The value of "client_info.platform". */
#define ORU_ANALYTICS_PLATFORM "Linux"

/* How often the client sends what it holds, in ms (5 minutes). */
#define ORU_ANALYTICS_PERIOD_MS 300000

/* One parameter. name and a string value are the caller's and must live
 * until the event is logged; fullName is "prefix.name" (or the name alone)
 * cut to ORU_ANALYTICS_NAME_SIZE - 1 characters, the member's dot path in
 * the document. */
struct OruAnalyticsParameter
{
    const char* name;
    uint32_t kind;
    union
    {
        uint8_t boolean; /* any non-zero byte is true */
        int32_t integer;
        double number;
        const char* string; /* NULL leaves the member out */
        GUID guid;
    } value;
    char fullName[ORU_ANALYTICS_NAME_SIZE];
};

struct OruAnalyticsParameterList
{
    OruAnalyticsParameter parameters[ORU_ANALYTICS_MAX_PARAMETERS];
    uint32_t count;
};

/* ---- Parameter lists ---- */

/* An empty list, or NULL when memory runs out. */
ORU_MUST_CHECK OruAnalyticsParameterList* OruAnalyticsParameterList_New(void);

/* NULL does nothing. */
void OruAnalyticsParameterList_Free(OruAnalyticsParameterList* list);

/* Append one parameter (prefix may be NULL) and return its index; -1 for a
 * NULL list or name, or a full list (which then stays as it was). */
ORU_MUST_CHECK int OruAnalyticsParameterList_Add(OruAnalyticsParameterList* list,
                                                 const char* prefix, const char* name);
ORU_MUST_CHECK int OruAnalyticsParameterList_AddBool(OruAnalyticsParameterList* list,
                                                     const char* prefix, const char* name,
                                                     BOOL value);
ORU_MUST_CHECK int OruAnalyticsParameterList_AddInt(OruAnalyticsParameterList* list,
                                                    const char* prefix, const char* name,
                                                    int32_t value);
ORU_MUST_CHECK int OruAnalyticsParameterList_AddDouble(OruAnalyticsParameterList* list,
                                                       const char* prefix, const char* name,
                                                       double value);
ORU_MUST_CHECK int OruAnalyticsParameterList_AddString(OruAnalyticsParameterList* list,
                                                       const char* prefix, const char* name,
                                                       const char* value);
/* The GUID's bytes are copied; NULL stands for the nil GUID. */
ORU_MUST_CHECK int OruAnalyticsParameterList_AddGuid(OruAnalyticsParameterList* list,
                                                     const char* prefix, const char* name,
                                                     const GUID* value);

/* ---- Logging ----
 * collection names the event collection; each call returns the client's
 * add-event result, or -1 without the process object, while analytics are
 * off, or for NULL arguments. */

/* One event of the common parameters, then the list's, each set at the dot
 * path of its full name (a later one with the same path replaces the
 * earlier; one whose path runs through a member that is not an object is
 * left out), and "client_event_id", a new random GUID. */
ORU_MUST_CHECK int OruAnalytics_LogParameters(const char* collection,
                                              const OruAnalyticsParameterList* list);

/* An event with one parameter of that kind, named without prefix. */
ORU_MUST_CHECK int OruAnalytics_Log(const char* collection, const char* name);
ORU_MUST_CHECK int OruAnalytics_LogBool(const char* collection, const char* name, BOOL value);
ORU_MUST_CHECK int OruAnalytics_LogInt(const char* collection, const char* name, int32_t value);
ORU_MUST_CHECK int OruAnalytics_LogDouble(const char* collection, const char* name, double value);
ORU_MUST_CHECK int OruAnalytics_LogString(const char* collection, const char* name,
                                          const char* value);
ORU_MUST_CHECK int OruAnalytics_LogGuid(const char* collection, const char* name,
                                        const GUID* value);

/* Starts the timed event id: -1 when id is already started; otherwise its
 * start tick is kept, "timed_event.name" = "start" and "timed_event.id" are
 * appended to the caller's list (while it has room) and the list is logged. */
ORU_MUST_CHECK int OruAnalytics_LogStartParameters(const char* collection,
                                                   OruAnalyticsParameterList* list, const GUID* id);

/* Stops the timed event id: -1 when it was never started. Appends
 * "timed_event.name" = "stop", "timed_event.id", "duration_ms" (the elapsed
 * ms cut to 32 bits), "duration_sec" (elapsed / 1000) and "duration_min"
 * (elapsed / 60000, at least 1) and logs the list. The start stays kept: a
 * second start of id fails, a second stop measures from the same start. */
ORU_MUST_CHECK int OruAnalytics_LogStopParameters(const char* collection,
                                                  OruAnalyticsParameterList* list, const GUID* id);

/* The same with a list of one string parameter name = value. */
ORU_MUST_CHECK int OruAnalytics_LogStart(const char* collection, const char* name,
                                         const char* value, const GUID* id);
ORU_MUST_CHECK int OruAnalytics_LogStop(const char* collection, const char* name, const char* value,
                                        const GUID* id);

/* Asks the client to send what it holds (OruUsageClient_Flush with wait);
 * its answer, or -1 without the process object. */
ORU_MUST_CHECK int OruAnalytics_Flush(BOOL wait);

/* ---- The events of the system (collection "user_events") ----
 * Each builds the event's list ("event_type", "event_type_ex" and the
 * further parameters under "event_info") and logs it. */

/* "application" "start" / "stop": a timed event under id, which the
 * application keeps from start to stop. */
ORU_MUST_CHECK int OruAnalytics_LogApplicationStart(const GUID* id);
ORU_MUST_CHECK int OruAnalytics_LogApplicationStop(const GUID* id);

/* "invitation" "create" or "open" (typeEx). */
ORU_MUST_CHECK int OruAnalytics_LogInvitationEvent(const char* typeEx);

/* "chat" "send_message" with "channel_session_id". */
ORU_MUST_CHECK int OruAnalytics_LogChatEvent(const GUID* channelSessionId);

/* "exec" "execute", "cancel", "complete" or "abort" (typeEx). */
ORU_MUST_CHECK int OruAnalytics_LogExecEvent(const char* typeEx, const GUID* channelSessionId,
                                             int32_t execStyle, BOOL server, BOOL host,
                                             int32_t sessionId);

/* "file_transfer" "create", "retry", "cancel", "suspend", "resume" or
 * "abort" (typeEx). */
ORU_MUST_CHECK int OruAnalytics_LogFileTransferEvent(const char* typeEx,
                                                     const GUID* channelSessionId, BOOL server,
                                                     BOOL sending, int32_t sessionId);

/* ---- The process object ---- */

/* Makes the process object when there is none: the usage-event client from
 * the settings AnalyticsUrl, AnalyticsProjectId and AnalyticsWriteKey with
 * the period ORU_ANALYTICS_PERIOD_MS, the common parameters (the user
 * identity comes from the application object, OruApp_Get) and the
 * timed-event table; reads AnalyticsEnabled (NULL settings read as the
 * defaults) and, when it is on, starts the client. Then counts one user
 * more, also when the object could not be made, so that every Init is
 * matched by a Release. Main thread. */
ORU_MUST_CHECK int OruAnalytics_Init(const OruSettings* settings);

/* One user less, never below 0; at 0 the client is stopped (its worker
 * joined, what it held dropped) and everything freed. Main thread. */
int OruAnalytics_Release(void);

/* Tests only: fn replaces the monotonic tick (utils/timer.h) of the timed
 * events; NULL restores it. */
typedef uint64_t (*OruAnalyticsClockFn)(void);
void OruAnalytics_SetClockForTesting(OruAnalyticsClockFn fn);
