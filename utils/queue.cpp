/*
 * First-in-first-out ring of object pointers with a "holds objects" event.
 * Called by the name resolver and the message-socket channels; producers and
 * a consumer on different threads share a synchronised queue.
 */
#include "utils/queue.h"

#include "utils/critical_section.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <winpr/handle.h>

namespace
{

constexpr int32_t kDefaultCapacity = 32;
constexpr int32_t kDefaultGrowthFactor = 2;

BOOL PointerEquals(const void* a, const void* b) { return a == b ? TRUE : FALSE; }

} // namespace

struct OruQueue
{
    int32_t capacity;
    int32_t growthFactor;
    uint8_t synchronized;
    CRITICAL_SECTION lock;
    int32_t head;
    int32_t tail;
    int32_t count;
    void** slots;
    HANDLE event;
    OruObject object;
};

namespace
{

class QueueLock : public OruScopedLock
{
public:
    explicit QueueLock(OruQueue* queue) : OruScopedLock(&queue->lock, queue->synchronized != 0) {}
};

int32_t SlotOf(const OruQueue* queue, int32_t index)
{
    return (queue->head + index) % queue->capacity;
}

/* Grows a full ring so that the objects lie in order from head: the wrapped
 * part (slots 0 to tail - 1) moves behind the old end. */
bool Grow(OruQueue* queue)
{
    const int64_t capacity = int64_t{queue->capacity} * queue->growthFactor;
    if (capacity > INT32_MAX)
        return false;
    auto* slots =
        static_cast<void**>(realloc(queue->slots, static_cast<size_t>(capacity) * sizeof(void*)));
    if (!slots)
        return false;
    const int32_t old = queue->capacity;
    memset(&slots[old], 0, static_cast<size_t>(capacity - old) * sizeof(void*));
    if (queue->head >= queue->tail)
    {
        memcpy(&slots[old], slots, static_cast<size_t>(queue->tail) * sizeof(void*));
        memset(slots, 0, static_cast<size_t>(queue->tail) * sizeof(void*));
        queue->tail += old;
    }
    queue->slots = slots;
    queue->capacity = static_cast<int32_t>(capacity);
    return true;
}

/* Removes the object at a valid place in queue order, closing the gap
 * towards the head; the caller holds the lock. */
void* RemovePlace(OruQueue* queue, int32_t index, BOOL freeObject)
{
    void* object = queue->slots[SlotOf(queue, index)];
    for (int32_t i = index; i < queue->count - 1; i++)
        queue->slots[SlotOf(queue, i)] = queue->slots[SlotOf(queue, i + 1)];
    queue->slots[SlotOf(queue, queue->count - 1)] = nullptr;
    queue->tail = (queue->tail + queue->capacity - 1) % queue->capacity;
    queue->count--;
    if (queue->count == 0)
        ResetEvent(queue->event);
    if (freeObject && queue->object.objectFree)
        queue->object.objectFree(object);
    return object;
}

} // namespace

OruQueue* OruQueue_New(BOOL synchronized, int32_t capacity, int32_t growthFactor)
{
    auto* queue = static_cast<OruQueue*>(calloc(1, sizeof(OruQueue)));
    if (!queue)
        return nullptr;
    queue->capacity = capacity > 0 ? capacity : kDefaultCapacity;
    /* A factor of 1 would never make room in a full ring. */
    queue->growthFactor = growthFactor >= 2 ? growthFactor : kDefaultGrowthFactor;
    queue->synchronized = synchronized ? 1 : 0;
    queue->object.objectEquals = PointerEquals;
    queue->slots = static_cast<void**>(calloc(static_cast<size_t>(queue->capacity), sizeof(void*)));
    if (!queue->slots)
    {
        free(queue);
        return nullptr;
    }
    queue->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!queue->event)
    {
        free(queue->slots);
        free(queue);
        return nullptr;
    }
    if (!OruCriticalSection_Init(&queue->lock))
    {
        CloseHandle(queue->event);
        free(queue->slots);
        free(queue);
        return nullptr;
    }
    return queue;
}

void OruQueue_Free(OruQueue* queue)
{
    if (!queue)
        return;
    OruQueue_Clear(queue, TRUE);
    CloseHandle(queue->event);
    free(queue->slots);
    OruCriticalSection_Delete(&queue->lock);
    free(queue);
}

OruObject* OruQueue_Object(OruQueue* queue) { return queue ? &queue->object : nullptr; }

HANDLE OruQueue_Event(OruQueue* queue) { return queue ? queue->event : nullptr; }

int32_t OruQueue_Count(OruQueue* queue)
{
    if (!queue)
        return 0;
    QueueLock guard(queue);
    return queue->count;
}

void OruQueue_Lock(OruQueue* queue) { OruCriticalSection_Enter(&queue->lock); }

void OruQueue_Unlock(OruQueue* queue) { OruCriticalSection_Leave(&queue->lock); }

BOOL OruQueue_Enqueue(OruQueue* queue, void* object)
{
    if (!queue)
        return FALSE;
    QueueLock guard(queue);
    if (queue->count == queue->capacity && !Grow(queue))
        return FALSE;
    queue->slots[queue->tail] = object;
    queue->tail = (queue->tail + 1) % queue->capacity;
    /* The event already stands while objects are held: only the empty to
     * non-empty edge costs a system call. */
    if (++queue->count == 1)
        SetEvent(queue->event);
    return TRUE;
}

void* OruQueue_Dequeue(OruQueue* queue)
{
    if (!queue)
        return nullptr;
    QueueLock guard(queue);
    void* object = nullptr;
    if (queue->count > 0)
    {
        object = queue->slots[queue->head];
        queue->slots[queue->head] = nullptr;
        queue->head = (queue->head + 1) % queue->capacity;
        if (--queue->count == 0)
            ResetEvent(queue->event);
    }
    return object;
}

void* OruQueue_Peek(OruQueue* queue)
{
    if (!queue)
        return nullptr;
    QueueLock guard(queue);
    return queue->count > 0 ? queue->slots[queue->head] : nullptr;
}

void OruQueue_Clear(OruQueue* queue, BOOL freeObjects)
{
    if (!queue)
        return;
    QueueLock guard(queue);
    const bool held = queue->count > 0;
    for (int32_t i = 0; i < queue->count; i++)
    {
        const int32_t slot = SlotOf(queue, i);
        void* object = queue->slots[slot];
        queue->slots[slot] = nullptr;
        if (freeObjects && queue->object.objectFree)
            queue->object.objectFree(object);
    }
    queue->head = 0;
    queue->tail = 0;
    queue->count = 0;
    if (held)
        ResetEvent(queue->event);
}

BOOL OruQueue_Contains(OruQueue* queue, const void* object)
{
    if (!queue || !queue->object.objectEquals)
        return FALSE;
    QueueLock guard(queue);
    for (int32_t i = 0; i < queue->count; i++)
    {
        if (queue->object.objectEquals(queue->slots[SlotOf(queue, i)], object))
            return TRUE;
    }
    return FALSE;
}

BOOL OruQueue_Remove(OruQueue* queue, const void* object, BOOL freeObject)
{
    if (!queue || !queue->object.objectEquals)
        return FALSE;
    QueueLock guard(queue);
    for (int32_t i = 0; i < queue->count; i++)
    {
        if (queue->object.objectEquals(queue->slots[SlotOf(queue, i)], object))
        {
            RemovePlace(queue, i, freeObject);
            return TRUE;
        }
    }
    return FALSE;
}

void* OruQueue_RemoveAt(OruQueue* queue, int32_t index, BOOL freeObject)
{
    if (!queue)
        return nullptr;
    QueueLock guard(queue);
    if (index < 0 || index >= queue->count)
        return nullptr;
    return RemovePlace(queue, index, freeObject);
}
