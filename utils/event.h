/*
 * Plain event and wait functions over the portability layer's handles, for
 * the service layer and anything else that should not call the platform layer
 * directly. Handles may be set, reset and waited on from any thread.
 *
 * The platform layer has only manual-reset events, so auto-reset events are
 * made here as manual-reset events that the waits of this file reset when
 * they release a waiter: wait on an auto-reset event only through
 * oru_wait_single, oru_wait_multi or oru_event_is_set, and close it with
 * oru_event_close.
 *
 * Wait results are the platform's: 0 + i for handle i (or all handles with
 * wait-all), ORU_WAIT_TIMEOUT (0x102) on time-out, ORU_WAIT_FAILED
 * (0xFFFFFFFF) on failure. A time-out of ORU_WAIT_INFINITE never expires.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

#define ORU_WAIT_TIMEOUT 0x102u
#define ORU_WAIT_FAILED 0xFFFFFFFFu
#define ORU_WAIT_INFINITE 0xFFFFFFFFu

/* A new unnamed event, manual- or auto-reset, initially set or not; NULL on
 * failure. Close it with oru_event_close. */
ORU_MUST_CHECK HANDLE oru_event_create(BOOL manualReset, BOOL initiallySet);

/* TRUE when the event was set. */
BOOL oru_event_set(HANDLE event);

/* TRUE when the event was reset. */
BOOL oru_event_reset(HANDLE event);

/* TRUE when a wait with time-out 0 succeeds; on an auto-reset event this
 * consumes the signal. */
ORU_MUST_CHECK BOOL oru_event_is_set(HANDLE event);

/* Waits for one handle; the wait result. */
uint32_t oru_wait_single(HANDLE handle, uint32_t timeoutMs);

/* Waits for any (or, with waitAll, every) handle of the array; the wait
 * result, which names the lowest signalled index when waitAll is FALSE. */
uint32_t oru_wait_multi(uint32_t count, const HANDLE* handles, BOOL waitAll, uint32_t timeoutMs);

/* TRUE when the handle was closed. */
BOOL oru_event_close(HANDLE handle);
