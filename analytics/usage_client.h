/*
 * The usage-event client: queues the JSON event documents of the analytics
 * module (analytics/analytics.h) and sends them in batches to the
 * analytics service from its own worker, every period and on flush.
 *
 * Wire: one HTTPS POST per batch to
 *   <base URL>/3.0/projects/<project id>/events?api_key=<write key>
 * with the body {"<collection>": [event, ...], ...} (Content-Type
 * application/json), made through the core's HTTP client (rtc/curl.h:
 * the program's trust anchors, its time-outs, no redirect away from https).
 * A 2xx answer means the batch was taken; anything else leaves its events
 * queued, in order, for the next period or flush. A batch carries at most
 * ORU_USAGE_CLIENT_MAX_BATCH events; a send goes on with the next batch
 * while batches are taken. The queue holds at most ORU_USAGE_CLIENT_MAX_EVENTS
 * events: a new event then pushes out the oldest. The request URL, which
 * carries the write key, is never logged.
 *
 * Threads: the owner calls New, Start, Stop and Free (not concurrently with
 * each other); AddEvent and Flush may come from any thread at any time
 * between New and Free. The worker runs the loop of utils/thread_loop.h over
 * its stop event, a dispatch queue (flush requests) and a timer queue (the
 * period). Stop aborts a transfer in progress and joins the worker; the
 * events it held stay queued for a later Start. Log tag "OruUsageClient".
 *
 * Results: 1 success, -1 failure, as each function says.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

struct OruUsageClient;

/* Events the queue holds, events one request carries, and the largest
 * event text taken. */
#define ORU_USAGE_CLIENT_MAX_EVENTS 1000
#define ORU_USAGE_CLIENT_MAX_BATCH 100
#define ORU_USAGE_CLIENT_MAX_EVENT_SIZE 65536

/* The path between the base URL and the project identifier, and the one
 * between the project identifier and the write key. */
#define ORU_USAGE_CLIENT_PROJECTS_PATH "/3.0/projects/"
#define ORU_USAGE_CLIENT_EVENTS_PATH "/events?api_key="

/* A stopped client. baseUrl must be an https URL (a trailing "/" is
 * dropped); projectId and writeKey 1 to 128 letters, digits, '-' or '_';
 * periodMs above 0. NULL for any other argument or when memory or an event
 * cannot be had. Nothing is connected here. */
ORU_MUST_CHECK OruUsageClient* OruUsageClient_New(const char* baseUrl, const char* projectId,
                                                  const char* writeKey, uint32_t periodMs);

/* Stops the client and frees it with every queued event. NULL does
 * nothing. */
void OruUsageClient_Free(OruUsageClient* client);

/* Runs the worker; the first send comes one period later. 1 (also when it
 * runs already), -1 for NULL or when the worker cannot be started. */
ORU_MUST_CHECK int OruUsageClient_Start(OruUsageClient* client);

/* Aborts a transfer in progress, ends and joins the worker. Queued events
 * stay. 1; -1 for NULL. */
int OruUsageClient_Stop(OruUsageClient* client);

/* Asks the worker to send what is queued. With wait the call returns when
 * the send is over: 1 when every event queued at its start was taken (also
 * when there was none), -1 when a batch failed. Without wait: 1 when the
 * request was posted. -1 for NULL or a client that is not running. */
ORU_MUST_CHECK int OruUsageClient_Flush(OruUsageClient* client, BOOL wait);

/* Queues one event of the collection: json must be the text of a JSON
 * object of at most ORU_USAGE_CLIENT_MAX_EVENT_SIZE bytes, collection a
 * non-empty UTF-8 name. 1 when queued; -1 for a client that is not running
 * or any other argument. */
ORU_MUST_CHECK int OruUsageClient_AddEvent(OruUsageClient* client, const char* collection,
                                           const char* json);

/* The number of queued events; 0 for NULL. */
size_t OruUsageClient_GetCount(OruUsageClient* client);
