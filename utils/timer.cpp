/*
 * Monotonic and wall-clock time, and the timer record. Called on whichever
 * thread holds the timer (the queue's owner thread for queued timers).
 */
#include "utils/timer.h"

#include "utils/timer_queue.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include <winpr/synch.h>
#include <winpr/sysinfo.h>

namespace
{

uint64_t TickOr(uint64_t t) { return t ? t : OruTime_Get(); }

uint32_t Clamp32(uint64_t value)
{
    return value > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(value);
}

} // namespace

uint64_t OruTime_Get(void) { return GetTickCount64(); }

int64_t OruUnixTime_Get(void) { return static_cast<int64_t>(time(nullptr)); }

OruTimer* OruTimer_Create(OruTimer* storage, int32_t delay, int32_t id)
{
    OruTimer* timer = storage;
    if (!timer)
    {
        timer = static_cast<OruTimer*>(calloc(1, sizeof(OruTimer)));
        if (!timer)
            return nullptr;
    }
    memset(timer, 0, sizeof(*timer));
    timer->allocated = storage ? 0 : 1;
    timer->delay = delay;
    timer->id = id;
    return timer;
}

void OruTimer_Delete(OruTimer* timer)
{
    if (!timer)
        return;
    /* A queued timer would leave its queue pointing at freed memory. */
    if (timer->queue)
        OruTimerQueue_Remove(timer->queue, timer);
    const bool allocated = timer->allocated != 0;
    memset(timer, 0, sizeof(*timer));
    if (allocated)
        free(timer);
}

uint64_t OruTimer_Start(OruTimer* timer, uint64_t t)
{
    t = TickOr(t);
    timer->start = t;
    timer->stop = 0;
    if (timer->delay < 0)
        timer->due = ORU_TICK_NEVER;
    else if (t >= ORU_TICK_NEVER - static_cast<uint64_t>(timer->delay))
        timer->due = ORU_TICK_NEVER - 1;
    else
        timer->due = t + static_cast<uint64_t>(timer->delay);
    return timer->due;
}

void OruTimer_Stop(OruTimer* timer, uint64_t t) { timer->stop = TickOr(t); }

void OruTimer_SetDelay(OruTimer* timer, int32_t delay) { timer->delay = delay; }

void OruTimer_SetId(OruTimer* timer, int32_t id) { timer->id = id; }

int32_t OruTimer_GetId(OruTimer* timer) { return timer->id; }

void OruTimer_SetCallback(OruTimer* timer, OruTimerCallback callback, void* param)
{
    timer->callback = callback;
    timer->param = param;
}

OruTimerCallback OruTimer_GetCallback(OruTimer* timer) { return timer->callback; }

void* OruTimer_GetParam(OruTimer* timer) { return timer->param; }

void OruTimer_SetCancelEvent(OruTimer* timer, HANDLE event) { timer->cancelEvent = event; }

HANDLE OruTimer_GetCancelEvent(OruTimer* timer) { return timer->cancelEvent; }

BOOL OruTimer_Cancel(OruTimer* timer)
{
    if (!timer || !timer->cancelEvent)
        return FALSE;
    return SetEvent(timer->cancelEvent);
}

BOOL OruTimer_IsQueued(OruTimer* timer) { return timer && timer->queue ? TRUE : FALSE; }

BOOL OruTimer_IsExpired(OruTimer* timer, uint64_t t)
{
    if (timer->delay < 0)
        return FALSE;
    return TickOr(t) >= timer->due ? TRUE : FALSE;
}

uint32_t OruTimer_GetTimeout(OruTimer* timer, uint64_t t)
{
    if (timer->delay < 0)
        return ORU_TIMEOUT_INFINITE;
    t = TickOr(t);
    if (t >= timer->due)
        return 0;
    const uint64_t remaining = timer->due - t;
    /* A finite wait must never read as "without limit". */
    return remaining >= ORU_TIMEOUT_INFINITE ? ORU_TIMEOUT_INFINITE - 1
                                             : static_cast<uint32_t>(remaining);
}

uint32_t OruTimer_GetElapsed(OruTimer* timer, uint64_t t)
{
    const uint64_t end = timer->stop ? timer->stop : TickOr(t);
    return end > timer->start ? Clamp32(end - timer->start) : 0;
}

uint32_t OruTimer_GetRunTime(OruTimer* timer) { return OruTimer_GetElapsed(timer, 0); }

uint64_t OruTimer_GetStopTime(OruTimer* timer) { return timer->stop; }

int32_t OruTimer_GetFiredCount(OruTimer* timer) { return timer->firedCount; }
