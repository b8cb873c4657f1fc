/*
 * Millisecond clock of the recorder, with a hook for tests. Any thread.
 */
#include "codec/codec_clock.h"

#include <atomic>

#include "utils/timer.h"

namespace
{
std::atomic<OruCodecClockFn> gClock{nullptr};
}

uint64_t OruCodecClock_Now(void)
{
    const OruCodecClockFn fn = gClock.load(std::memory_order_acquire);
    return fn ? fn() : OruTime_Get();
}

void OruCodecClock_SetForTesting(OruCodecClockFn fn)
{
    gClock.store(fn, std::memory_order_release);
}
