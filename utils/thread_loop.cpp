/*
 * The shared worker-thread loop over the stop event, a dispatch queue, a
 * timer queue and extra handles. Runs on the worker thread that calls it.
 */
#include "utils/thread_loop.h"

#include "utils/event.h"

namespace
{

bool IsValid(const OruThreadLoop* loop)
{
    if (!loop->stopEvent)
        return false;
    if (loop->handleCount > 0 && (!loop->handles || !loop->onHandle))
        return false;
    const uint32_t fixed = loop->dispatch ? 2 : 1;
    return loop->handleCount <= ORU_THREAD_LOOP_MAX_HANDLES - fixed;
}

/* The wait's time-out: the ceiling or the first timer's time-out, whichever
 * is sooner. *ceiling tells whether the ceiling is what the wait may run out. */
uint32_t WaitTimeout(const OruThreadLoop* loop, bool* ceiling)
{
    uint32_t timeout = loop->timeoutMs ? loop->timeoutMs : ORU_WAIT_INFINITE;
    *ceiling = loop->timeoutMs != 0;
    uint32_t timerWait = 0;
    if (loop->timers && OruTimerQueue_GetWaitTime(loop->timers, 0, &timerWait) &&
        timerWait < timeout)
    {
        timeout = timerWait;
        *ceiling = false;
    }
    return timeout;
}

/* One round: wait and handle what the wait reported. 0 to go on, otherwise
 * the loop's result. */
int RunOnce(OruThreadLoop* loop)
{
    HANDLE handles[ORU_THREAD_LOOP_MAX_HANDLES];
    uint32_t count = 0;
    handles[count++] = loop->stopEvent;
    const uint32_t dispatchIndex = count;
    if (loop->dispatch)
        handles[count++] = OruDispatchQueue_GetEvent(loop->dispatch);
    const uint32_t firstExtra = count;
    for (uint32_t i = 0; i < loop->handleCount; i++)
        handles[count++] = loop->handles[i];

    bool ceiling = false;
    const uint32_t timeout = WaitTimeout(loop, &ceiling);
    const uint32_t status = oru_wait_multi(count, handles, FALSE, timeout);
    if (status == 0)
        return ORU_THREAD_LOOP_STOPPED;
    if (status == ORU_WAIT_TIMEOUT)
    {
        if (ceiling && loop->onTimeout && !loop->onTimeout(loop->context))
            return ORU_THREAD_LOOP_ENDED;
    }
    else if (status >= count)
        return -1;
    else if (loop->dispatch && status == dispatchIndex)
    {
        OruDispatchMessage message{};
        if (OruDispatch_Dequeue(loop->dispatch, &message) &&
            !OruDispatch_Exec(loop->dispatch, &message))
            return ORU_THREAD_LOOP_QUIT;
    }
    else if (!loop->onHandle(loop->context, status - firstExtra))
        return ORU_THREAD_LOOP_ENDED;

    if (loop->timers)
        OruTimerQueue_FireExpired(loop->timers, 0);
    return 0;
}

} // namespace

int OruThreadLoop_Run(OruThreadLoop* loop)
{
    if (!loop)
        return -1;
    int result = -1;
    if (IsValid(loop))
    {
        if (loop->dispatch)
            OruDispatchQueue_SetOwner(loop->dispatch, 0);
        if (loop->timers)
            OruTimerQueue_SetOwner(loop->timers, 0);
        /* Each round blocks in its wait; the stop event ends the loop. */
        for (result = 0; result == 0;)
        {
            result = RunOnce(loop);
            if (result == 0 && !IsValid(loop))
                result = -1;
        }
    }
    if (loop->dispatch)
    {
        OruDispatch_Quit(loop->dispatch, nullptr);
        /* Cannot refuse: the queue is quitting. */
        (void)OruDispatch_Drain(loop->dispatch);
    }
    return result;
}

int OruThreadLoop_RunWork(HANDLE stopEvent, HANDLE workEvent, OruThreadLoopHandleFn onWork,
                          void* context)
{
    OruThreadLoop loop{};
    loop.stopEvent = stopEvent;
    loop.handles = &workEvent;
    loop.handleCount = 1;
    loop.onHandle = onWork;
    loop.context = context;
    return OruThreadLoop_Run(&loop);
}
