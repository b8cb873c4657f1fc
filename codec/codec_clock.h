/*
 * The millisecond clock of the recorder and its WebM writer: the platform's
 * monotonic tick, or a function that a test installs so that pacing and
 * time-outs can be checked without waiting. Read on the viewer session's
 * receiving thread; the test hook is set before any recorder runs.
 */
#pragma once

#include <cstdint>

typedef uint64_t (*OruCodecClockFn)(void);

/* The current time in ms: the installed function's result, else the
 * monotonic tick (OruTime_Get). */
uint64_t OruCodecClock_Now(void);

/* Tests only: installs fn as the clock; NULL restores the monotonic tick. */
void OruCodecClock_SetForTesting(OruCodecClockFn fn);
