/*
 * I/O request packets, buffers and the locked ring queue (see
 * io_request.h). Buffers and IRPs are used by one party at a time; the
 * queue serialises its users with a critical section.
 */
#include "core/io_request.h"

#include <cstdlib>
#include <cstring>

#include "utils/critical_section.h"
#include "utils/event.h"

struct OruIoQueue
{
    HANDLE emptyEvent;
    HANDLE dataEvent;
    OruIoQueueStateFn stateCallback;
    void* stateContext;
    size_t head;
    size_t tail;
    size_t count;
    size_t capacity;
    CRITICAL_SECTION lock;
    ORU_IO_REQUEST* items;
};

namespace
{

void StandardFree(void* pointer) { free(pointer); }

OruIoFreeFn ReleaseOf(OruIoFreeFn function) { return function ? function : StandardFree; }

/* Releases a buffer's owned data and clears data and size; borrowed data
 * is left as it is. */
void ReleaseData(ORU_IO_BUFFER* buffer)
{
    if (!(buffer->flags & ORU_IO_BUFFER_FLAG_OWNED))
        return;
    ReleaseOf(buffer->free)(buffer->data);
    buffer->flags &= ~ORU_IO_BUFFER_FLAG_OWNED;
    buffer->data = nullptr;
    buffer->size = 0;
}

/* A private copy of a borrowing buffer's bytes: TRUE with *copy set (NULL
 * for size 0), FALSE when it cannot be made. Owning buffers need none. */
bool CopyIfBorrowed(const ORU_IO_BUFFER* source, uint8_t** copy)
{
    *copy = nullptr;
    if ((source->flags & ORU_IO_BUFFER_FLAG_OWNED) || source->size == 0)
        return true;
    if (!source->data)
        return false;
    *copy = static_cast<uint8_t*>(malloc(source->size));
    if (!*copy)
        return false;
    memcpy(*copy, source->data, source->size);
    return true;
}

/* Settles destination from source once any copy exists; keepHeap is the
 * destination's own bit 0. */
void Settle(ORU_IO_BUFFER* destination, ORU_IO_BUFFER* source, uint8_t* copy, uint32_t keepHeap)
{
    const uint32_t carried = source->flags & ~ORU_IO_BUFFER_FLAG_HEAP;
    if (source->flags & ORU_IO_BUFFER_FLAG_OWNED)
    {
        destination->data = source->data;
        destination->size = source->size;
        destination->free = source->free;
        destination->flags = keepHeap | carried;
        source->flags &= ~ORU_IO_BUFFER_FLAG_OWNED;
    }
    else
    {
        destination->data = copy;
        destination->size = source->size;
        destination->free = StandardFree;
        destination->flags = keepHeap | carried | ORU_IO_BUFFER_FLAG_OWNED;
    }
}

void DefaultState(OruIoQueue* queue, BOOL empty, void*)
{
    if (empty)
    {
        oru_event_set(queue->emptyEvent);
        oru_event_reset(queue->dataEvent);
    }
    else
    {
        oru_event_reset(queue->emptyEvent);
        oru_event_set(queue->dataEvent);
    }
}

/* Doubles the ring. A full ring has tail == head; the records in front of
 * head (0 .. tail - 1) move to just after the old end, so that the order
 * from head is kept and tail lands after them. */
bool Grow(OruIoQueue* queue)
{
    const size_t old = queue->capacity;
    if (old > SIZE_MAX / 2 / sizeof(ORU_IO_REQUEST))
        return false;
    auto* items =
        static_cast<ORU_IO_REQUEST*>(realloc(queue->items, 2 * old * sizeof(ORU_IO_REQUEST)));
    if (!items)
        return false;
    memset(items + old, 0, old * sizeof(ORU_IO_REQUEST));
    queue->items = items;
    queue->capacity = 2 * old;
    if (queue->tail <= queue->head)
    {
        memcpy(items + old, items, queue->tail * sizeof(ORU_IO_REQUEST));
        memset(items, 0, queue->tail * sizeof(ORU_IO_REQUEST));
        queue->tail += old;
    }
    return true;
}

} // namespace

const char* OruIoRequest_GetTypeName(uint32_t type)
{
    static const char* const names[] = {
        "Send",  "Recv",  "InitBegin", "InitFinish", "Register", "Unregister", "Open",
        "Close", "Start", "Stop",      "Suspend",    "Resume",   "Access",
    };
    if (type < ORU_IO_REQUEST_SEND || type > ORU_IO_REQUEST_ACCESS)
        return "Unknown";
    return names[type - 1];
}

/* ---- Buffers ---- */

void OruIoBuffer_Zero(ORU_IO_BUFFER* buffer)
{
    if (buffer)
        memset(buffer, 0, sizeof(*buffer));
}

void OruIoBuffer_Init(ORU_IO_BUFFER* buffer)
{
    if (!buffer)
        return;
    OruIoBuffer_Zero(buffer);
    buffer->free = StandardFree;
}

ORU_IO_BUFFER* OruIoBuffer_New(void)
{
    auto* buffer = static_cast<ORU_IO_BUFFER*>(calloc(1, sizeof(ORU_IO_BUFFER)));
    if (!buffer)
        return nullptr;
    buffer->flags = ORU_IO_BUFFER_FLAG_HEAP;
    buffer->free = StandardFree;
    return buffer;
}

void OruIoBuffer_Free(ORU_IO_BUFFER* buffer)
{
    if (!buffer)
        return;
    ReleaseData(buffer);
    if (buffer->flags & ORU_IO_BUFFER_FLAG_HEAP)
        ReleaseOf(buffer->free)(buffer);
}

BOOL OruIoBuffer_Transfer(ORU_IO_BUFFER* destination, ORU_IO_BUFFER* source)
{
    if (!destination || !source || destination == source)
        return FALSE;
    uint8_t* copy = nullptr;
    if (!CopyIfBorrowed(source, &copy))
        return FALSE;
    Settle(destination, source, copy, destination->flags & ORU_IO_BUFFER_FLAG_HEAP);
    return TRUE;
}

ORU_IO_BUFFER* OruIoBuffer_Duplicate(ORU_IO_BUFFER* source)
{
    if (!source)
        return nullptr;
    ORU_IO_BUFFER* buffer = OruIoBuffer_New();
    if (!buffer)
        return nullptr;
    if (!OruIoBuffer_Transfer(buffer, source))
    {
        OruIoBuffer_Free(buffer);
        return nullptr;
    }
    return buffer;
}

/* ---- Requests ---- */

void OruIoRequest_Zero(ORU_IO_REQUEST* irp)
{
    if (irp)
        memset(irp, 0, sizeof(*irp));
}

void OruIoRequest_Init(ORU_IO_REQUEST* irp)
{
    if (!irp)
        return;
    OruIoRequest_Zero(irp);
    irp->complete = OruIoRequest_CompleteDefault;
    irp->free = StandardFree;
    irp->input.free = StandardFree;
    irp->output.free = StandardFree;
    irp->status = 1;
}

ORU_IO_REQUEST* OruIoRequest_New(void)
{
    auto* irp = static_cast<ORU_IO_REQUEST*>(calloc(1, sizeof(ORU_IO_REQUEST)));
    if (!irp)
        return nullptr;
    irp->flags = ORU_IO_REQUEST_FLAG_HEAP;
    irp->free = StandardFree;
    return irp;
}

void OruIoRequest_Free(ORU_IO_REQUEST* irp)
{
    if (!irp)
        return;
    // The buffers live inside the IRP: their data may be released, their
    // records never on their own.
    ReleaseData(&irp->input);
    ReleaseData(&irp->output);
    irp->input.flags &= ~ORU_IO_BUFFER_FLAG_HEAP;
    irp->output.flags &= ~ORU_IO_BUFFER_FLAG_HEAP;
    if (irp->flags & ORU_IO_REQUEST_FLAG_HEAP)
        ReleaseOf(irp->free)(irp);
}

int OruIoRequest_CompleteDefault(ORU_IO_REQUEST* irp)
{
    OruIoRequest_Free(irp);
    return 1;
}

int OruIoRequest_Complete(ORU_IO_REQUEST* irp, int32_t status)
{
    if (!irp)
        return -1;
    irp->status = status;
    const OruIoCompleteFn complete = irp->complete ? irp->complete : OruIoRequest_CompleteDefault;
    return complete(irp);
}

BOOL OruIoRequest_Transfer(ORU_IO_REQUEST* destination, ORU_IO_REQUEST* source)
{
    if (!destination || !source || destination == source)
        return FALSE;
    uint8_t* inputCopy = nullptr;
    uint8_t* outputCopy = nullptr;
    if (!CopyIfBorrowed(&source->input, &inputCopy))
        return FALSE;
    if (!CopyIfBorrowed(&source->output, &outputCopy))
    {
        free(inputCopy);
        return FALSE;
    }
    const uint32_t oldFlags = destination->flags;
    const OruIoFreeFn oldFree = destination->free;
    *destination = *source;
    destination->flags = oldFlags | (source->flags & ~ORU_IO_REQUEST_FLAG_HEAP);
    destination->free = oldFree;
    // Embedded buffers never carry bit 0.
    Settle(&destination->input, &source->input, inputCopy, 0);
    Settle(&destination->output, &source->output, outputCopy, 0);
    return TRUE;
}

ORU_IO_REQUEST* OruIoRequest_Duplicate(ORU_IO_REQUEST* source)
{
    if (!source)
        return nullptr;
    ORU_IO_REQUEST* irp = OruIoRequest_New();
    if (!irp)
        return nullptr;
    if (!OruIoRequest_Transfer(irp, source))
    {
        OruIoRequest_Free(irp);
        return nullptr;
    }
    return irp;
}

/* ---- Queue ---- */

OruIoQueue* OruIoQueue_New(void)
{
    auto* queue = static_cast<OruIoQueue*>(calloc(1, sizeof(OruIoQueue)));
    if (!queue)
        return nullptr;
    queue->capacity = ORU_IO_QUEUE_INITIAL_CAPACITY;
    queue->stateCallback = DefaultState;
    queue->items = static_cast<ORU_IO_REQUEST*>(calloc(queue->capacity, sizeof(ORU_IO_REQUEST)));
    queue->emptyEvent = oru_event_create(TRUE, TRUE);
    queue->dataEvent = oru_event_create(TRUE, FALSE);
    if (!queue->items || !queue->emptyEvent || !queue->dataEvent ||
        !OruCriticalSection_Init(&queue->lock))
    {
        if (queue->emptyEvent)
            oru_event_close(queue->emptyEvent);
        if (queue->dataEvent)
            oru_event_close(queue->dataEvent);
        free(queue->items);
        free(queue);
        return nullptr;
    }
    return queue;
}

void OruIoQueue_Free(OruIoQueue* queue)
{
    if (!queue)
        return;
    OruCriticalSection_Delete(&queue->lock);
    free(queue->items);
    oru_event_close(queue->emptyEvent);
    oru_event_close(queue->dataEvent);
    free(queue);
}

BOOL OruIoQueue_Enqueue(OruIoQueue* queue, const ORU_IO_REQUEST* irp)
{
    if (!queue || !irp)
        return FALSE;
    OruScopedLock lock(&queue->lock, true);
    if (queue->count == queue->capacity && !Grow(queue))
        return FALSE;
    queue->items[queue->tail] = *irp;
    queue->tail = (queue->tail + 1) % queue->capacity;
    queue->count++;
    if (queue->count == 1)
        queue->stateCallback(queue, FALSE, queue->stateContext);
    return TRUE;
}

BOOL OruIoQueue_Dequeue(OruIoQueue* queue, ORU_IO_REQUEST* irp)
{
    if (!queue || !irp)
        return FALSE;
    OruScopedLock lock(&queue->lock, true);
    if (queue->count == 0)
        return FALSE;
    ORU_IO_REQUEST* slot = &queue->items[queue->head];
    if (!OruIoRequest_Transfer(irp, slot))
        return FALSE;
    memset(slot, 0, sizeof(*slot));
    queue->head = (queue->head + 1) % queue->capacity;
    queue->count--;
    if (queue->count == 0)
        queue->stateCallback(queue, TRUE, queue->stateContext);
    return TRUE;
}

void OruIoQueue_SetStateCallback(OruIoQueue* queue, OruIoQueueStateFn callback, void* context)
{
    if (!queue)
        return;
    OruScopedLock lock(&queue->lock, true);
    queue->stateCallback = callback ? callback : DefaultState;
    queue->stateContext = callback ? context : nullptr;
}

HANDLE OruIoQueue_GetEmptyEvent(OruIoQueue* queue) { return queue ? queue->emptyEvent : nullptr; }

HANDLE OruIoQueue_GetDataEvent(OruIoQueue* queue) { return queue ? queue->dataEvent : nullptr; }

size_t OruIoQueue_GetCount(OruIoQueue* queue)
{
    if (!queue)
        return 0;
    OruScopedLock lock(&queue->lock, true);
    return queue->count;
}

size_t OruIoQueue_GetCapacity(OruIoQueue* queue)
{
    if (!queue)
        return 0;
    OruScopedLock lock(&queue->lock, true);
    return queue->capacity;
}
