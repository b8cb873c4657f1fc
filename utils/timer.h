/*
 * Time and timers. The core measures time in milliseconds on the platform's
 * monotonic 64-bit tick. OruTimer is a plain record (on the stack, inside an
 * object, or allocated) that knows its delay, when it was started and when
 * it is due: code that waits with a budget starts a timer and asks it for
 * the remaining time-out before each wait; a thread serving many timers
 * keeps them in an OruTimerQueue (utils/timer_queue.h). The transports, the
 * name resolver, the sessions and the directory client use them.
 *
 * Every function that takes a tick t uses the current tick when t is 0, so
 * tests drive timers with explicit ticks. A timer outside any queue belongs
 * to whoever holds it and takes no lock. Nothing here logs.
 *
 * Results: OruUnixTime_Get, OruTimer_GetId and OruTimer_GetFiredCount give
 * values, not statuses; the others TRUE/FALSE.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

struct OruTimer;
struct OruTimerQueue;

/* The delay of a timer that is never due. */
#define ORU_TIMER_NEVER (-1)
/* A time-out without limit, and the due tick of a timer that is never due. */
#define ORU_TIMEOUT_INFINITE 0xFFFFFFFFu
#define ORU_TICK_NEVER UINT64_MAX

/* Run by the timer queue on its owner thread: fired is TRUE when the timer
 * came due, FALSE when the queue is cancelled or deleted. Returning TRUE
 * (after a fired call) puts the timer back in the queue by its due tick as
 * it then stands, so a periodic timer calls OruTimer_Start first. */
typedef BOOL (*OruTimerCallback)(OruTimer* timer, void* param, int32_t id, BOOL fired);

struct OruTimer
{
    uint8_t allocated;         /* made by OruTimer_Create without storage: Delete frees it */
    int32_t id;                /* the owner's id, passed to the callback */
    int32_t delay;             /* ms; negative (ORU_TIMER_NEVER) = never due */
    int32_t firedCount;        /* times a queue has fired it */
    uint64_t start;            /* tick of the last Start */
    uint64_t stop;             /* 0 while running; set by Stop and by each firing */
    uint64_t due;              /* start + delay, ORU_TICK_NEVER when never due */
    OruTimerCallback callback; /* run by the queue */
    void* param;               /* passed to the callback */
    HANDLE cancelEvent;        /* set by OruTimer_Cancel; owned by the caller */
    OruTimer* next;            /* link in its queue */
    OruTimerQueue* queue;      /* the queue that holds it, or NULL */
    uint32_t firedPass;        /* the firing pass of its queue that last fired it */
};

/* The monotonic tick in ms. */
uint64_t OruTime_Get(void);

/* Seconds since 1970-01-01 UTC. */
ORU_MUST_CHECK int64_t OruUnixTime_Get(void);

/* Clears the record (all fields 0), then sets delay and id. Without storage
 * the record is allocated (NULL when that fails) and Delete frees it. */
OruTimer* OruTimer_Create(OruTimer* storage, int32_t delay, int32_t id);

/* Clears the record and frees it when Create allocated it. A timer still in
 * a queue is first removed from it. NULL does nothing. */
void OruTimer_Delete(OruTimer* timer);

/* start = t, stop = 0, due = t + delay (ORU_TICK_NEVER for a negative
 * delay; a sum past the tick range stays just below it). Returns due. */
uint64_t OruTimer_Start(OruTimer* timer, uint64_t t);

/* stop = t. */
void OruTimer_Stop(OruTimer* timer, uint64_t t);

void OruTimer_SetDelay(OruTimer* timer, int32_t delay);
void OruTimer_SetId(OruTimer* timer, int32_t id);
ORU_MUST_CHECK int32_t OruTimer_GetId(OruTimer* timer);

void OruTimer_SetCallback(OruTimer* timer, OruTimerCallback callback, void* param);
OruTimerCallback OruTimer_GetCallback(OruTimer* timer);
void* OruTimer_GetParam(OruTimer* timer);

/* The event OruTimer_Cancel sets; the timer does not own it. */
void OruTimer_SetCancelEvent(OruTimer* timer, HANDLE event);
HANDLE OruTimer_GetCancelEvent(OruTimer* timer);

/* Sets the cancel event; FALSE when there is none. */
ORU_MUST_CHECK BOOL OruTimer_Cancel(OruTimer* timer);

/* TRUE when the timer is in a queue; FALSE for NULL. */
ORU_MUST_CHECK BOOL OruTimer_IsQueued(OruTimer* timer);

/* FALSE for a timer that is never due; otherwise TRUE when t >= due. */
ORU_MUST_CHECK BOOL OruTimer_IsExpired(OruTimer* timer, uint64_t t);

/* ms until due: 0 when due, ORU_TIMEOUT_INFINITE for a timer that is never
 * due; otherwise below ORU_TIMEOUT_INFINITE. */
uint32_t OruTimer_GetTimeout(OruTimer* timer, uint64_t t);

/* stop - start when stopped, else t - start (0 when t is not after start),
 * limited to 0xFFFFFFFF. */
uint32_t OruTimer_GetElapsed(OruTimer* timer, uint64_t t);

/* OruTimer_GetElapsed at the current tick. */
uint32_t OruTimer_GetRunTime(OruTimer* timer);

uint64_t OruTimer_GetStopTime(OruTimer* timer);
ORU_MUST_CHECK int32_t OruTimer_GetFiredCount(OruTimer* timer);
