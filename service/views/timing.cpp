#include "service/views/timing.h"

#include "service/views/config.h"

namespace quor::views
{

namespace timer
{
Timer Timer::create(int32_t delay, int32_t id)
{
    OruTimer* handle = OruTimer_Create(nullptr, delay, id);
    if (!handle)
        fatal_invariant("failed to allocate OruTimer");
    return Timer(handle);
}

TimerQueue TimerQueue::create(bool synchronised)
{
    OruTimerQueue* handle = OruTimerQueue_Create(nullptr, synchronised ? TRUE : FALSE);
    if (!handle)
        fatal_invariant("failed to allocate OruTimer");
    return TimerQueue(handle);
}

std::pair<bool, uint32_t> TimerQueue::get_wait_time(uint64_t t)
{
    uint32_t ms = 0;
    const bool found = OruTimerQueue_GetWaitTime(handle(), t, &ms) != FALSE;
    return {found, ms};
}
} // namespace timer

namespace wait
{
std::optional<WaitEvent> WaitEvent::create(bool manual_reset, bool initially_set)
{
    HANDLE handle = oru_event_create(manual_reset ? TRUE : FALSE, initially_set ? TRUE : FALSE);
    if (!handle)
        return std::nullopt;
    return WaitEvent(handle, true);
}

uint32_t wait_events(const std::vector<const WaitEvent*>& events, bool wait_all, uint32_t ms)
{
    std::vector<HANDLE> handles;
    handles.reserve(events.size());
    for (const WaitEvent* event : events)
        handles.push_back(event->as_handle());
    return wait_multi(handles.data(), static_cast<uint32_t>(handles.size()), wait_all, ms);
}
} // namespace wait

} // namespace quor::views
