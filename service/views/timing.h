/*
 * Views of the core's timers, timer queues and events. A timer view never
 * frees its timer: only delete does. A queue view made by create deletes
 * the queue when it ends; an event view made by create closes the event.
 * The timer queue's calls follow the core's owner-thread rule.
 *
 * Results: the methods return the core's results unchanged unless stated;
 * wait and the wait functions give the platform wait result (0 when
 * signalled).
 */
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <winpr/wtypes.h>

#include "service/views/ownership.h"
#include "utils/attributes.h"
#include "utils/event.h"
#include "utils/timer.h"
#include "utils/timer_queue.h"

namespace quor::views
{

namespace timer
{
class Timer
{
public:
    /* OruTime_Get. */
    static uint64_t current_time() { return OruTime_Get(); }
    /* A timer in core-allocated storage; ends the process with "failed to
     * allocate OruTimer" when the core cannot allocate one. */
    static Timer create(int32_t delay, int32_t id);
    static Timer from_handle(OruTimer* handle) { return Timer(handle); }

    Timer(Timer&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    Timer& operator=(Timer&& other) noexcept
    {
        handle_ = std::exchange(other.handle_, nullptr);
        return *this;
    }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    OruTimer* handle() const { return handle_; }

    /* OruTimer_Delete; the view is empty afterwards. */
    void delete_timer() { OruTimer_Delete(std::exchange(handle_, nullptr)); }
    uint64_t start(uint64_t t) { return OruTimer_Start(handle_, t); }
    void stop(uint64_t t) { OruTimer_Stop(handle_, t); }
    void set_delay(int32_t delay) { OruTimer_SetDelay(handle_, delay); }
    void set_callback(OruTimerCallback callback, void* param)
    {
        OruTimer_SetCallback(handle_, callback, param);
    }
    void* get_param() { return OruTimer_GetParam(handle_); }
    void set_id(int32_t id) { OruTimer_SetId(handle_, id); }
    int32_t get_id() { return OruTimer_GetId(handle_); }
    BOOL is_expired(uint64_t t) { return OruTimer_IsExpired(handle_, t); }
    uint32_t get_timeout(uint64_t t) { return OruTimer_GetTimeout(handle_, t); }
    uint32_t get_elapsed(uint64_t t) { return OruTimer_GetElapsed(handle_, t); }
    int32_t get_fired_count() { return OruTimer_GetFiredCount(handle_); }
    uint64_t get_stop_time() { return OruTimer_GetStopTime(handle_); }
    BOOL cancel() { return OruTimer_Cancel(handle_); }

private:
    explicit Timer(OruTimer* handle) : handle_(handle) {}
    OruTimer* handle_;
};

class TimerQueue
{
public:
    /* A queue in core-allocated storage, owned; ends the process with
     * "failed to allocate OruTimer" when the core cannot allocate one. */
    static TimerQueue create(bool synchronised);

    OruTimerQueue* handle() const { return handle_.get(); }

    /* OruTimerQueue_GetOwner. */
    uint32_t owner() { return OruTimerQueue_GetOwner(handle()); }
    void set_owner(uint32_t thread_id) { OruTimerQueue_SetOwner(handle(), thread_id); }
    BOOL is_owner() { return OruTimerQueue_IsOwner(handle()); }
    ORU_MUST_CHECK BOOL insert(Timer& timer)
    {
        return OruTimerQueue_Insert(handle(), timer.handle());
    }
    BOOL remove(Timer& timer) { return OruTimerQueue_Remove(handle(), timer.handle()); }
    int32_t fire_expired(uint64_t t) { return OruTimerQueue_FireExpired(handle(), t); }
    void cancel() { OruTimerQueue_Cancel(handle()); }
    /* (found, ms until the next timer). */
    std::pair<bool, uint32_t> get_wait_time(uint64_t t);

private:
    explicit TimerQueue(OruTimerQueue* handle) : handle_(handle, true) {}
    Owned<OruTimerQueue, &OruTimerQueue_Delete> handle_;
};
} // namespace timer

namespace wait
{
namespace detail
{
inline void close_event(void* event) { (void)oru_event_close(event); }
} // namespace detail

class WaitEvent
{
public:
    /* oru_event_create, owned; none when the core makes none. */
    ORU_MUST_CHECK static std::optional<WaitEvent> create(bool manual_reset, bool initially_set);
    /* A view of an existing handle; closes it only when owner is set. */
    static WaitEvent from_handle(HANDLE handle, bool owner) { return WaitEvent(handle, owner); }

    /* Forgets the handle, so that ending the view closes nothing. */
    void clear_handle() { (void)handle_.release(); }
    /* A borrowing view of the same event. */
    WaitEvent duplicate() const { return WaitEvent(as_handle(), false); }

    BOOL set() { return oru_event_set(as_handle()); }
    BOOL reset() { return oru_event_reset(as_handle()); }
    BOOL is_set() { return oru_event_is_set(as_handle()); }
    uint32_t wait(uint32_t ms) { return oru_wait_single(as_handle(), ms); }
    HANDLE as_handle() const { return handle_.get(); }
    bool owner() const { return handle_.owner(); }

private:
    WaitEvent(HANDLE handle, bool owner) : handle_(handle, owner) {}
    Owned<void, &detail::close_event> handle_;
};

/* Collects the events' handles into one array for oru_wait_multi. */
uint32_t wait_events(const std::vector<const WaitEvent*>& events, bool wait_all, uint32_t ms);
/* Waits on an existing array of count handles. */
inline uint32_t wait_multi(const HANDLE* handles, uint32_t count, bool wait_all, uint32_t ms)
{
    return oru_wait_multi(count, handles, wait_all ? TRUE : FALSE, ms);
}
} // namespace wait

} // namespace quor::views
