/*
 * Queue: a first-in-first-out queue of object pointers in a growable ring,
 * with a manual-reset event that is set exactly while the queue holds
 * objects, so that a consumer can wait on it among its other handles. The
 * name resolver queues its pending requests in it; each message-socket
 * channel queues its incoming messages.
 *
 * A queue created synchronised serialises every operation but
 * OruQueue_Object and OruQueue_Event under its recursive lock, so producers
 * and a consumer may share it; the event changes inside the lock together
 * with the count, so a consumer that waits on the event and then dequeues
 * until NULL never misses an object. Failures are NULL or FALSE; nothing
 * here logs.
 *
 * Results: OruQueue_Count gives a count; the others TRUE/FALSE, the object
 * or NULL.
 */
#pragma once

#include <cstdint>

#include "utils/attributes.h"
#include "utils/object.h"

#include <winpr/wtypes.h>

struct OruQueue;

/* An empty queue of `capacity` slots (32 when not above 0) that multiplies
 * its capacity by `growthFactor` when full (2 when below 2), its event not
 * set. NULL when an allocation, the event or the lock fails (nothing is left
 * allocated). */
ORU_MUST_CHECK OruQueue* OruQueue_New(BOOL synchronized, int32_t capacity, int32_t growthFactor);

/* Passes every queued object to the free callback (when set), closes the
 * event and frees the queue. NULL does nothing. */
void OruQueue_Free(OruQueue* queue);

/* The object-callback record, for the owner to fill right after creation;
 * the queue uses its free and equals entries. */
OruObject* OruQueue_Object(OruQueue* queue);

/* The manual-reset event, owned by the queue; NULL for NULL. */
HANDLE OruQueue_Event(OruQueue* queue);

/* The number of queued objects; 0 for NULL. */
ORU_MUST_CHECK int32_t OruQueue_Count(OruQueue* queue);

/* Enter and leave the recursive lock, whether or not the queue is
 * synchronised. */
void OruQueue_Lock(OruQueue* queue);
void OruQueue_Unlock(OruQueue* queue);

/* Appends object, growing the ring when full; sets the event when the queue
 * was empty (it already stands otherwise). FALSE,
 * with the queue unchanged, when growing fails or the grown capacity would
 * pass a signed 32-bit count. */
ORU_MUST_CHECK BOOL OruQueue_Enqueue(OruQueue* queue, void* object);

/* Removes and returns the oldest object; NULL when empty. Resets the event
 * when the queue is or becomes empty. */
void* OruQueue_Dequeue(OruQueue* queue);

/* The oldest object without removing it; NULL when empty. */
void* OruQueue_Peek(OruQueue* queue);

/* Removes every object, with freeObjects passing each to the free callback,
 * and resets the event. */
void OruQueue_Clear(OruQueue* queue, BOOL freeObjects);

/* TRUE when the equals callback matches a queued object. */
ORU_MUST_CHECK BOOL OruQueue_Contains(OruQueue* queue, const void* object);

/* Removes the first object, from the oldest, that equals(queued, object)
 * matches, keeping the order of the others; with freeObject passes it to the
 * free callback. TRUE when one was removed. The event is reset when the
 * queue becomes empty. */
ORU_MUST_CHECK BOOL OruQueue_Remove(OruQueue* queue, const void* object, BOOL freeObject);

/* Removes the object at place index in queue order (0 = the oldest) and
 * returns it; NULL for an index outside 0 to count - 1. With freeObject it
 * is passed to the free callback and the result only marks success. The
 * event is reset when the queue becomes empty. */
void* OruQueue_RemoveAt(OruQueue* queue, int32_t index, BOOL freeObject);
