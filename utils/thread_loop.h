/*
 * The loop of every long-lived worker thread: wait on the stop event first,
 * then on the thread's dispatch queue and its other handles, with the time
 * its timer queue asks for; run what the wait reported; fire the timers that
 * are due; and, on the way out, quit and drain the dispatch queue so that no
 * synchronous caller stays blocked. Every long-lived worker thread calls
 * OruThreadLoop_Run (or OruThreadLoop_RunWork) from its thread function
 * instead of writing the loop itself: the message-socket, local and test
 * channels' workers and the name resolver's multicast requests do, and the
 * transports, directory client, RPC connection and sessions will. A thread
 * that cannot (one blocked in a library call, a per-connection handshake)
 * says why in its file.
 *
 * Stopping a worker is: set its stop event, join the thread, then close and
 * free what the loop used. A worker whose protocol stops it with a request
 * queued behind its work (the local and test channels) ends when its handler
 * returns FALSE on that request, and its owner joins it the same way; its
 * stop event then serves when the request cannot be queued. The loop runs
 * every callback on its own thread.
 * Other threads schedule timers through the dispatch queue (a posted call
 * wakes the wait; inserting into the timer queue directly does not).
 *
 * Results: OruThreadLoop_Run gives why the loop ended
 * (ORU_THREAD_LOOP_STOPPED, _QUIT or _ENDED, all positive) or -1.
 */
#pragma once

#include <cstdint>

#include "utils/attributes.h"
#include "utils/dispatch_queue.h"
#include "utils/timer_queue.h"

#include <winpr/wtypes.h>

/* Results of OruThreadLoop_Run. */
#define ORU_THREAD_LOOP_STOPPED 1 /* the stop event was set */
#define ORU_THREAD_LOOP_QUIT 2    /* the dispatch queue's quit message was taken */
#define ORU_THREAD_LOOP_ENDED 3   /* a handler returned FALSE */

/* The most handles one wait takes: the stop event, the dispatch queue's
 * event and the extra handles together. */
#define ORU_THREAD_LOOP_MAX_HANDLES 64

/* Extra handle `index` (into OruThreadLoop.handles) is signalled; FALSE ends
 * the loop. */
typedef BOOL (*OruThreadLoopHandleFn)(void* context, uint32_t index);

/* A wait ran out its ceiling (OruThreadLoop.timeoutMs) with nothing
 * signalled; FALSE ends the loop. */
typedef BOOL (*OruThreadLoopTimeoutFn)(void* context);

/* What a worker waits on; zero-initialise it and fill what the thread has.
 * The loop reads handles and handleCount before every wait, so the
 * callbacks may change them (they run on the loop's thread). */
struct OruThreadLoop
{
    HANDLE stopEvent;               /* required; manual-reset; always waited on first */
    OruDispatchQueue* dispatch;     /* optional; the loop becomes its owner and drains it on exit */
    OruTimerQueue* timers;          /* optional; the loop becomes its owner and fires it */
    const HANDLE* handles;          /* optional extra handles, after the dispatch queue's event */
    uint32_t handleCount;           /* number of extra handles */
    OruThreadLoopHandleFn onHandle; /* required when handleCount > 0 */
    uint32_t timeoutMs;             /* ceiling of each wait in ms; 0 = none */
    OruThreadLoopTimeoutFn onTimeout; /* optional; called when the ceiling ran out */
    void* context;                    /* passed to the callbacks */
};

/* Runs the loop on the calling thread. Each round waits for the first of:
 * the stop event (the loop ends), the dispatch queue's event (one message is
 * taken and run; the quit message ends the loop), an extra handle (onHandle
 * runs), or the time-out, which is the smaller of timeoutMs and the timer
 * queue's wait time (onTimeout runs when the ceiling was what ran out).
 * After each wait that did not end the loop, the due timers fire.
 *
 * However the loop ends, even when it cannot start, a dispatch queue is then
 * quit and drained. Returns one of ORU_THREAD_LOOP_*; -1 without waiting for
 * a NULL loop, a missing stop event, more than ORU_THREAD_LOOP_MAX_HANDLES
 * handles or extra handles without onHandle, and -1 after a failed wait. */
ORU_MUST_CHECK int OruThreadLoop_Run(OruThreadLoop* loop);

/* The common worker shape: OruThreadLoop_Run over the stop event and one
 * work event (a queue's has-data event), with onWork called (index 0) each
 * time the work event is found set; no dispatch queue, timers or ceiling.
 * OruThreadLoop_Run's results. */
ORU_MUST_CHECK int OruThreadLoop_RunWork(HANDLE stopEvent, HANDLE workEvent,
                                         OruThreadLoopHandleFn onWork, void* context);
