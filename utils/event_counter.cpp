/*
 * Use counter and 32-bit atomic counters. Any thread.
 */
#include "utils/event_counter.h"

#include <atomic>
#include <cstdlib>

#include <winpr/handle.h>
#include <winpr/synch.h>

#include "utils/critical_section.h"

struct OruEventCounter
{
    int32_t count;
    HANDLE event;
    CRITICAL_SECTION lock;
};

OruEventCounter* OruEventCounter_New(void)
{
    auto* counter = static_cast<OruEventCounter*>(calloc(1, sizeof(OruEventCounter)));
    if (!counter)
        return nullptr;
    counter->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!counter->event)
    {
        free(counter);
        return nullptr;
    }
    if (!OruCriticalSection_Init(&counter->lock))
    {
        CloseHandle(counter->event);
        free(counter);
        return nullptr;
    }
    return counter;
}

void OruEventCounter_Free(OruEventCounter* counter)
{
    if (!counter)
        return;
    CloseHandle(counter->event);
    OruCriticalSection_Delete(&counter->lock);
    free(counter);
}

int32_t OruEventCounter_Increment(OruEventCounter* counter)
{
    if (!counter)
        return -1;
    OruCriticalSection_Enter(&counter->lock);
    if (counter->count == 0)
        SetEvent(counter->event);
    counter->count++;
    const int32_t count = counter->count;
    OruCriticalSection_Leave(&counter->lock);
    return count;
}

int32_t OruEventCounter_Decrement(OruEventCounter* counter)
{
    if (!counter)
        return -1;
    OruCriticalSection_Enter(&counter->lock);
    if (counter->count == 1)
        ResetEvent(counter->event);
    if (counter->count > 0)
        counter->count--;
    const int32_t count = counter->count;
    OruCriticalSection_Leave(&counter->lock);
    return count;
}

int32_t OruEventCounter_Reset(OruEventCounter* counter)
{
    if (!counter)
        return -1;
    OruCriticalSection_Enter(&counter->lock);
    if (counter->count > 0)
        ResetEvent(counter->event);
    counter->count = 0;
    OruCriticalSection_Leave(&counter->lock);
    return 0;
}

HANDLE OruEventCounter_GetEvent(OruEventCounter* counter)
{
    return counter ? counter->event : nullptr;
}

/* The new value is computed on unsigned values so that the wrap at the ends
 * of the range is defined behaviour rather than a signed overflow. */
int32_t OruIncrementAtomic(int32_t* value)
{
    const int32_t old = std::atomic_ref<int32_t>(*value).fetch_add(1, std::memory_order_seq_cst);
    return static_cast<int32_t>(static_cast<uint32_t>(old) + 1u);
}

int32_t OruDecrementAtomic(int32_t* value)
{
    const int32_t old = std::atomic_ref<int32_t>(*value).fetch_sub(1, std::memory_order_seq_cst);
    return static_cast<int32_t>(static_cast<uint32_t>(old) - 1u);
}
