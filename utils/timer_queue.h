/*
 * Timer queue: timers sorted by due tick for a thread that serves many of
 * them. The thread asks the queue how long to wait
 * (OruTimerQueue_GetWaitTime), waits on its handles with that time-out, and
 * lets the queue fire what is due (OruTimerQueue_FireExpired); the callbacks
 * run on that thread. OruThreadLoop_Run does this. The directory client's
 * thread runs its connect and reconnect timers this way.
 *
 * A synchronised queue guards its list with a recursive lock, so Insert and
 * Remove may come from any thread; FireExpired, Cancel and Delete hold the
 * lock while they run callbacks, which may therefore insert and remove
 * timers of the same queue but must not wait for another thread that needs
 * it. An unsynchronised queue belongs to its owner thread; Insert and Remove
 * from another thread log "OruTimerQueue_Insert: race condition detected" or
 * "OruTimerQueue_Remove: race condition detected" under "OruTimer".
 *
 * Ticks of 0 mean the current tick, as in utils/timer.h.
 *
 * Results: OruTimerQueue_FireExpired gives the number of callbacks run; the
 * others TRUE/FALSE or the queue.
 */
#pragma once

#include <cstdint>

#include "utils/attributes.h"
#include "utils/timer.h"

#include <winpr/wtypes.h>

struct OruTimerQueueLock;

struct OruTimerQueue
{
    uint8_t allocated;       /* made by OruTimerQueue_Create without storage */
    uint32_t owner;          /* owner thread id (OruGetCurrentThreadId), 0 = none */
    OruTimer* head;          /* first timer; sorted by due tick, ties in insertion order */
    uint8_t synchronized;    /* operations take the lock */
    OruTimerQueueLock* lock; /* recursive lock, only for a synchronised queue */
    uint32_t pass;           /* number of the current or last firing pass */
};

/* Clears the record into an empty queue without owner; allocates it when no
 * storage is given. NULL when the allocation or the lock fails. */
ORU_MUST_CHECK OruTimerQueue* OruTimerQueue_Create(OruTimerQueue* storage, BOOL synchronized);

/* Calls every queued timer's callback with fired = FALSE, removing each,
 * then deletes the lock and frees the queue when Create allocated it. A
 * timer a callback puts back is removed without a further call. NULL does
 * nothing. */
void OruTimerQueue_Delete(OruTimerQueue* queue);

/* Records the owner thread (0: the calling thread). */
void OruTimerQueue_SetOwner(OruTimerQueue* queue, uint32_t threadId);
uint32_t OruTimerQueue_GetOwner(OruTimerQueue* queue);
ORU_MUST_CHECK BOOL OruTimerQueue_IsOwner(OruTimerQueue* queue);

/* Inserts the timer by its due tick, after any timer with the same due
 * tick, and records the queue in it. A timer that is already queued (here
 * or elsewhere) is refused with the warning
 * "OruTimerQueue_Insert: timer %p already in queue: %p (current: %p)" and
 * FALSE; TRUE when inserted. */
ORU_MUST_CHECK BOOL OruTimerQueue_Insert(OruTimerQueue* queue, OruTimer* timer);

/* Unlinks the timer and clears its queue; TRUE when it was in the list. */
BOOL OruTimerQueue_Remove(OruTimerQueue* queue, OruTimer* timer);

/* FALSE with *ms = 0 when the queue is empty; otherwise TRUE with the first
 * timer's time-out at tick t (0 when due, ORU_TIMEOUT_INFINITE when never
 * due). */
ORU_MUST_CHECK BOOL OruTimerQueue_GetWaitTime(OruTimerQueue* queue, uint64_t t, uint32_t* ms);

/* Fires every timer due at tick t, earliest first: unlinks it, adds 1 to its
 * fired count, sets its stop tick to t and calls its callback with fired =
 * TRUE; a callback that returns TRUE puts it back by its due tick as it then
 * stands. A timer put back still due is not fired twice in one pass: it
 * waits for the next pass, which the next OruTimerQueue_GetWaitTime (0)
 * calls for at once. Returns the number of callbacks run. */
int32_t OruTimerQueue_FireExpired(OruTimerQueue* queue, uint64_t t);

/* Removes every timer, calling each one's callback with fired = FALSE; a
 * timer a callback puts back stays queued. */
void OruTimerQueue_Cancel(OruTimerQueue* queue);
