/*
 * The recursive lock of the containers, dispatch queues and timer queues: a
 * platform critical section with a spin count of 4000, entered and left
 * through these wrappers. Every implementation file that enters a platform
 * critical section (the event counter, the input queue, the name resolver)
 * does it through them; public headers never include this one. Any thread.
 *
 * The platform library is not built with ThreadSanitizer, so the atomic
 * operations inside its uncontended lock path are invisible to it. In a
 * ThreadSanitizer build the wrappers tell it that entering acquires and
 * leaving releases the lock (utils/tsan_annotations.h), which is exactly
 * what the critical section guarantees; in other builds they compile to the
 * plain calls.
 */
#pragma once

#include <winpr/synch.h>

#include "utils/attributes.h"
#include "utils/tsan_annotations.h"

/* Spin count of every lock made here. */
#define ORU_LOCK_SPIN_COUNT 4000

/* Initialises the critical section; FALSE when the platform fails. */
ORU_MUST_CHECK inline BOOL OruCriticalSection_Init(CRITICAL_SECTION* lock)
{
    return InitializeCriticalSectionAndSpinCount(lock, ORU_LOCK_SPIN_COUNT);
}

inline void OruCriticalSection_Enter(CRITICAL_SECTION* lock)
{
    EnterCriticalSection(lock);
    ORU_TSAN_ACQUIRE(lock);
}

inline void OruCriticalSection_Leave(CRITICAL_SECTION* lock)
{
    ORU_TSAN_RELEASE(lock);
    LeaveCriticalSection(lock);
}

inline void OruCriticalSection_Delete(CRITICAL_SECTION* lock) { DeleteCriticalSection(lock); }

/* Holds a critical section for a scope when `active` is true (containers
 * created synchronised), and does nothing otherwise. */
class OruScopedLock
{
public:
    OruScopedLock(CRITICAL_SECTION* lock, bool active) : lock_(active ? lock : nullptr)
    {
        if (lock_)
            OruCriticalSection_Enter(lock_);
    }
    ~OruScopedLock()
    {
        if (lock_)
            OruCriticalSection_Leave(lock_);
    }
    OruScopedLock(const OruScopedLock&) = delete;
    OruScopedLock& operator=(const OruScopedLock&) = delete;

private:
    CRITICAL_SECTION* lock_;
};
