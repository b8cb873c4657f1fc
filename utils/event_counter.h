/*
 * Use counter: a count with a manual-reset event that is set exactly while
 * the count is above zero, so that a worker waiting on the event wakes once
 * per pending unit of work. Producers increment once per unit; each time the
 * worker's wait reports the event it decrements once and handles one unit.
 * Count and event change together under the counter's lock, so any thread may
 * call these functions.
 *
 * Also the atomic increment and decrement of 32-bit counters that the
 * process-wide objects use for their reference counts.
 *
 * Results: the counter functions and the atomic helpers give the new count
 * or value (-1 for a NULL counter), not a status.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

struct OruEventCounter;

/* Count 0, event reset; NULL when the event or the allocation fails. */
ORU_MUST_CHECK OruEventCounter* OruEventCounter_New(void);

/* Closes the event, deletes the lock, frees the counter. NULL does nothing. */
void OruEventCounter_Free(OruEventCounter* counter);

/* Sets the event when the count is 0, then adds 1; the new count, -1 for NULL. */
int32_t OruEventCounter_Increment(OruEventCounter* counter);

/* Resets the event when the count is 1; the count drops by 1 but never below
 * 0; the new count, -1 for NULL. */
int32_t OruEventCounter_Decrement(OruEventCounter* counter);

/* Resets the event and the count to 0; 0, or -1 for NULL. */
int32_t OruEventCounter_Reset(OruEventCounter* counter);

/* The event to wait on (owned by the counter); NULL for NULL. */
HANDLE OruEventCounter_GetEvent(OruEventCounter* counter);

/* Adds 1 to *value with one locked read-modify-write (a full barrier) and
 * returns the new value; 0x7FFFFFFF wraps to the most negative value. */
int32_t OruIncrementAtomic(int32_t* value);

/* Subtracts 1 likewise; the most negative value wraps to 0x7FFFFFFF. */
int32_t OruDecrementAtomic(int32_t* value);
