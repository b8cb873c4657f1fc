/*
 * Plain event and wait functions over WinPR, with auto-reset events emulated
 * on top of its manual-reset ones. Any thread.
 */
#include "utils/event.h"

#include <mutex>
#include <unordered_set>

#include <winpr/handle.h>
#include <winpr/synch.h>
#include <winpr/sysinfo.h>

namespace
{

/* The events created auto-reset. A waiter that a wait releases claims the
 * signal under this lock: it checks that the event is still set (another
 * waiter may have taken it) and resets it, so one set releases one waiter. */
std::mutex gAutoLock;
std::unordered_set<HANDLE> gAutoEvents;

bool IsSignalled(HANDLE handle) { return WaitForSingleObject(handle, 0) == WAIT_OBJECT_0; }

bool AnyAutoEvent(uint32_t count, const HANDLE* handles)
{
    std::lock_guard<std::mutex> guard(gAutoLock);
    if (gAutoEvents.empty())
        return false;
    for (uint32_t i = 0; i < count; i++)
    {
        if (gAutoEvents.count(handles[i]))
            return true;
    }
    return false;
}

/* Claims what a successful wait reported; false when another waiter took an
 * auto-reset signal first, in which case the caller waits again. */
bool Claim(uint32_t count, const HANDLE* handles, BOOL waitAll, uint32_t result)
{
    std::lock_guard<std::mutex> guard(gAutoLock);
    if (!waitAll)
    {
        HANDLE handle = handles[result - WAIT_OBJECT_0];
        if (!gAutoEvents.count(handle))
            return true;
        if (!IsSignalled(handle))
            return false;
        ResetEvent(handle);
        return true;
    }
    for (uint32_t i = 0; i < count; i++)
    {
        if (!IsSignalled(handles[i]))
            return false;
    }
    for (uint32_t i = 0; i < count; i++)
    {
        if (gAutoEvents.count(handles[i]))
            ResetEvent(handles[i]);
    }
    return true;
}

uint32_t Wait(uint32_t count, const HANDLE* handles, BOOL waitAll, uint32_t timeoutMs)
{
    if (count == 1 && !waitAll)
        return WaitForSingleObject(handles[0], timeoutMs);
    return WaitForMultipleObjects(count, handles, waitAll, timeoutMs);
}

} // namespace

HANDLE oru_event_create(BOOL manualReset, BOOL initiallySet)
{
    HANDLE event = CreateEventA(nullptr, TRUE, initiallySet, nullptr);
    if (event && !manualReset)
    {
        std::lock_guard<std::mutex> guard(gAutoLock);
        gAutoEvents.insert(event);
    }
    return event;
}

BOOL oru_event_set(HANDLE event) { return SetEvent(event); }

BOOL oru_event_reset(HANDLE event) { return ResetEvent(event); }

BOOL oru_event_is_set(HANDLE event) { return oru_wait_single(event, 0) == WAIT_OBJECT_0; }

uint32_t oru_wait_single(HANDLE handle, uint32_t timeoutMs)
{
    return oru_wait_multi(1, &handle, FALSE, timeoutMs);
}

uint32_t oru_wait_multi(uint32_t count, const HANDLE* handles, BOOL waitAll, uint32_t timeoutMs)
{
    if (!handles || count == 0)
        return ORU_WAIT_FAILED;
    if (!AnyAutoEvent(count, handles))
        return Wait(count, handles, waitAll, timeoutMs);

    const bool infinite = timeoutMs == ORU_WAIT_INFINITE;
    const uint64_t deadline = GetTickCount64() + timeoutMs;
    uint32_t remaining = timeoutMs;
    for (;;)
    {
        const uint32_t result = Wait(count, handles, waitAll, remaining);
        if (result >= WAIT_OBJECT_0 + count)
            return result; /* time-out or failure */
        if (Claim(count, handles, waitAll, result))
            return result;
        if (!infinite)
        {
            const uint64_t now = GetTickCount64();
            if (now >= deadline)
                return ORU_WAIT_TIMEOUT;
            remaining = static_cast<uint32_t>(deadline - now);
        }
    }
}

BOOL oru_event_close(HANDLE handle)
{
    {
        std::lock_guard<std::mutex> guard(gAutoLock);
        gAutoEvents.erase(handle);
    }
    return CloseHandle(handle);
}
