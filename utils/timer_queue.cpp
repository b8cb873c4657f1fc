/*
 * Due-sorted timer list with firing, cancelling and the owner loop's wait
 * query. Called on the owner thread; Insert and Remove also from other
 * threads when the queue is synchronised.
 */
#include "utils/timer_queue.h"

#include "utils/critical_section.h"
#include "utils/dispatch_queue.h"
#include "utils/log_macros.h"

#include <cstdlib>
#include <cstring>

#define TAG "OruTimer"

struct OruTimerQueueLock
{
    CRITICAL_SECTION section;
};

namespace
{

class TimerQueueLock : public OruScopedLock
{
public:
    explicit TimerQueueLock(OruTimerQueue* queue)
        : OruScopedLock(queue->lock ? &queue->lock->section : nullptr, queue->synchronized != 0)
    {
    }
};

uint64_t TickOr(uint64_t t) { return t ? t : OruTime_Get(); }

/* Reports use of an unsynchronised queue from a thread other than its
 * owner; the caller goes on, as it would without the check. */
void CheckOwner(OruTimerQueue* queue, const char* message)
{
    if (queue->synchronized)
        return;
    const uint32_t owner = OruTimerQueue_GetOwner(queue);
    if (owner != 0 && owner != OruGetCurrentThreadId())
        ORU_WLOG_WARN(TAG, "%s", message);
}

/* Links the timer after every timer due no later; the caller holds the lock
 * and has checked that the timer is in no queue. */
void Link(OruTimerQueue* queue, OruTimer* timer)
{
    OruTimer** link = &queue->head;
    while (*link && (*link)->due <= timer->due)
        link = &(*link)->next;
    timer->next = *link;
    *link = timer;
    timer->queue = queue;
}

/* Unlinks the timer found at *link. */
void Unlink(OruTimer** link)
{
    OruTimer* timer = *link;
    *link = timer->next;
    timer->next = nullptr;
    timer->queue = nullptr;
}

/* The link of the first timer due at t that this pass has not fired yet;
 * NULL when the walk reaches a timer that is not due or never due. */
OruTimer** NextDue(OruTimerQueue* queue, uint64_t t)
{
    for (OruTimer** link = &queue->head; *link; link = &(*link)->next)
    {
        const OruTimer* timer = *link;
        if (timer->delay < 0 || timer->due > t)
            return nullptr;
        if (timer->firedPass != queue->pass)
            return link;
    }
    return nullptr;
}

int32_t CountTimers(const OruTimerQueue* queue)
{
    int32_t count = 0;
    for (const OruTimer* timer = queue->head; timer; timer = timer->next)
        count++;
    return count;
}

} // namespace

OruTimerQueue* OruTimerQueue_Create(OruTimerQueue* storage, BOOL synchronized)
{
    OruTimerQueue* queue = storage;
    if (!queue)
    {
        queue = static_cast<OruTimerQueue*>(calloc(1, sizeof(OruTimerQueue)));
        if (!queue)
            return nullptr;
    }
    memset(queue, 0, sizeof(*queue));
    queue->allocated = storage ? 0 : 1;
    queue->synchronized = synchronized ? 1 : 0;
    if (synchronized)
    {
        queue->lock = static_cast<OruTimerQueueLock*>(calloc(1, sizeof(OruTimerQueueLock)));
        if (!queue->lock || !OruCriticalSection_Init(&queue->lock->section))
        {
            free(queue->lock);
            if (!storage)
                free(queue);
            else
                memset(queue, 0, sizeof(*queue));
            return nullptr;
        }
    }
    return queue;
}

void OruTimerQueue_Delete(OruTimerQueue* queue)
{
    if (!queue)
        return;
    OruTimerQueue_Cancel(queue);
    {
        TimerQueueLock guard(queue);
        while (queue->head)
            Unlink(&queue->head);
    }
    if (queue->lock)
    {
        OruCriticalSection_Delete(&queue->lock->section);
        free(queue->lock);
    }
    const bool allocated = queue->allocated != 0;
    memset(queue, 0, sizeof(*queue));
    if (allocated)
        free(queue);
}

void OruTimerQueue_SetOwner(OruTimerQueue* queue, uint32_t threadId)
{
    if (queue)
        OruThreadOwner_Set(&queue->owner, threadId);
}

uint32_t OruTimerQueue_GetOwner(OruTimerQueue* queue)
{
    return queue ? OruThreadOwner_Get(&queue->owner) : 0;
}

BOOL OruTimerQueue_IsOwner(OruTimerQueue* queue)
{
    return queue ? OruThreadOwner_IsCurrent(&queue->owner) : FALSE;
}

BOOL OruTimerQueue_Insert(OruTimerQueue* queue, OruTimer* timer)
{
    if (!queue || !timer)
        return FALSE;
    CheckOwner(queue, "OruTimerQueue_Insert: race condition detected");
    TimerQueueLock guard(queue);
    if (timer->queue)
    {
        /* Linking it twice would corrupt the list that holds it. */
        ORU_WLOG_WARN(TAG, "OruTimerQueue_Insert: timer %p already in queue: %p (current: %p)",
                      static_cast<void*>(timer), static_cast<void*>(timer->queue),
                      static_cast<void*>(queue));
        return FALSE;
    }
    Link(queue, timer);
    return TRUE;
}

BOOL OruTimerQueue_Remove(OruTimerQueue* queue, OruTimer* timer)
{
    if (!queue || !timer)
        return FALSE;
    CheckOwner(queue, "OruTimerQueue_Remove: race condition detected");
    TimerQueueLock guard(queue);
    for (OruTimer** link = &queue->head; *link; link = &(*link)->next)
    {
        if (*link == timer)
        {
            Unlink(link);
            return TRUE;
        }
    }
    return FALSE;
}

BOOL OruTimerQueue_GetWaitTime(OruTimerQueue* queue, uint64_t t, uint32_t* ms)
{
    if (ms)
        *ms = 0;
    if (!queue || !ms)
        return FALSE;
    TimerQueueLock guard(queue);
    if (!queue->head)
        return FALSE;
    *ms = OruTimer_GetTimeout(queue->head, t);
    return TRUE;
}

int32_t OruTimerQueue_FireExpired(OruTimerQueue* queue, uint64_t t)
{
    if (!queue)
        return 0;
    t = TickOr(t);
    TimerQueueLock guard(queue);
    if (!queue->head)
        return 0;
    /* Each pass has its own number so that a timer put back still due is
     * left for the next pass instead of spinning in this one. */
    queue->pass++;
    if (queue->pass == 0)
        queue->pass = 1;
    int32_t fired = 0;
    for (OruTimer** link = NextDue(queue, t); link; link = NextDue(queue, t))
    {
        OruTimer* timer = *link;
        Unlink(link);
        timer->firedCount++;
        timer->stop = t;
        timer->firedPass = queue->pass;
        fired++;
        /* A callback that returns TRUE must not have deleted its timer; one
         * that queued it somewhere itself keeps that placement. */
        if (timer->callback && timer->callback(timer, timer->param, timer->id, TRUE) &&
            !timer->queue)
            Link(queue, timer);
    }
    return fired;
}

void OruTimerQueue_Cancel(OruTimerQueue* queue)
{
    if (!queue)
        return;
    TimerQueueLock guard(queue);
    /* Only the timers queued now: one a callback puts back stays. */
    for (int32_t remaining = CountTimers(queue); remaining > 0 && queue->head; remaining--)
    {
        OruTimer* timer = queue->head;
        Unlink(&queue->head);
        if (timer->callback)
            timer->callback(timer, timer->param, timer->id, FALSE);
    }
}
