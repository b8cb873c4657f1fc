/*
 * Cross-thread message queue of fixed records run by its owner thread. Any
 * thread posts; the owner thread executes and drains.
 */
#include "utils/dispatch_queue.h"

#include "utils/critical_section.h"
#include "utils/log_macros.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include <pthread.h>
#include <unistd.h>

#include <winpr/handle.h>

#define TAG "OruDispatch"

namespace
{

constexpr int32_t kInitialCapacity = 32;

} // namespace

struct OruDispatchQueue
{
    int32_t readIndex;
    int32_t writeIndex;
    int32_t count;
    int32_t capacity;
    int32_t flag;
    HANDLE event;
    uint32_t owner; /* read from any thread: accessed atomically */
    char* label;
    CRITICAL_SECTION lock;
    OruDispatchMessage* slots;
    uint8_t quitting; /* written under the lock, read atomically outside it */
};

namespace
{

bool IsQuitting(OruDispatchQueue* queue)
{
    return std::atomic_ref<uint8_t>(queue->quitting).load(std::memory_order_acquire) != 0;
}

/* Doubles a full ring so that the pending messages lie in order from the
 * read index: the wrapped part (slots 0 to write index - 1) moves behind the
 * old end. */
bool Grow(OruDispatchQueue* queue)
{
    const int64_t capacity = int64_t{queue->capacity} * 2;
    if (capacity > INT32_MAX)
        return false;
    auto* slots = static_cast<OruDispatchMessage*>(
        realloc(queue->slots, static_cast<size_t>(capacity) * sizeof(OruDispatchMessage)));
    if (!slots)
        return false;
    const int32_t old = queue->capacity;
    memset(&slots[old], 0, static_cast<size_t>(capacity - old) * sizeof(OruDispatchMessage));
    if (queue->writeIndex <= queue->readIndex)
    {
        memcpy(&slots[old], slots,
               static_cast<size_t>(queue->writeIndex) * sizeof(OruDispatchMessage));
        memset(slots, 0, static_cast<size_t>(queue->writeIndex) * sizeof(OruDispatchMessage));
        queue->writeIndex += old;
    }
    queue->slots = slots;
    queue->capacity = static_cast<int32_t>(capacity);
    return true;
}

/* Posts under the lock; the quitting check and the post are one step, so a
 * message accepted here always lies before the last quit message. */
bool Post(OruDispatchQueue* queue, const OruDispatchMessage* message, bool markQuitting)
{
    OruScopedLock guard(&queue->lock, true);
    if (markQuitting)
        std::atomic_ref<uint8_t>(queue->quitting).store(1, std::memory_order_release);
    else if (queue->quitting && (message->id != ORU_DISPATCH_QUIT || message->synchronous))
        return false;
    if (queue->count == queue->capacity && !Grow(queue))
        return false;
    queue->slots[queue->writeIndex] = *message;
    queue->writeIndex = (queue->writeIndex + 1) % queue->capacity;
    queue->count++;
    SetEvent(queue->event);
    return true;
}

/* Runs a synchronous call on the calling thread, which is not the owner,
 * and waits for the owner (or its drain) to run it. */
int CallAndWait(OruDispatchQueue* queue, OruDispatchMessage* message)
{
    message->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!message->event)
        return -1;
    if (!Post(queue, message, false))
    {
        CloseHandle(message->event);
        return -1;
    }
    const DWORD status = WaitForSingleObject(message->event, INFINITE);
    /* Consuming the signal before closing reads the event's counter, which
     * orders this thread after the owner's set for the thread checker: the
     * wait itself only polls, and the owner's set is still returning when
     * this thread wakes and closes the event (safe: the set has completed). */
    ResetEvent(message->event);
    CloseHandle(message->event);
    return status == WAIT_OBJECT_0 ? 1 : -1;
}

} // namespace

uint32_t OruGetCurrentThreadId(void) { return static_cast<uint32_t>(gettid()); }

void OruThreadOwner_Set(uint32_t* owner, uint32_t threadId)
{
    const uint32_t id = threadId ? threadId : OruGetCurrentThreadId();
    std::atomic_ref<uint32_t>(*owner).store(id, std::memory_order_release);
}

uint32_t OruThreadOwner_Get(uint32_t* owner)
{
    return std::atomic_ref<uint32_t>(*owner).load(std::memory_order_acquire);
}

BOOL OruThreadOwner_IsCurrent(uint32_t* owner)
{
    const uint32_t id = OruThreadOwner_Get(owner);
    return id != 0 && id == OruGetCurrentThreadId() ? TRUE : FALSE;
}

OruDispatchQueue* OruDispatchQueue_New(const char* label, int32_t flag)
{
    auto* queue = static_cast<OruDispatchQueue*>(calloc(1, sizeof(OruDispatchQueue)));
    if (!queue)
        return nullptr;
    queue->capacity = kInitialCapacity;
    queue->flag = flag;
    queue->slots =
        static_cast<OruDispatchMessage*>(calloc(kInitialCapacity, sizeof(OruDispatchMessage)));
    queue->label = label ? strdup(label) : nullptr;
    queue->event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    const bool ok = queue->slots && (!label || queue->label) && queue->event;
    if (!ok || !OruCriticalSection_Init(&queue->lock))
    {
        if (queue->event)
            CloseHandle(queue->event);
        free(queue->label);
        free(queue->slots);
        free(queue);
        return nullptr;
    }
    return queue;
}

void OruDispatchQueue_Free(OruDispatchQueue* queue)
{
    if (!queue)
        return;
    free(queue->label);
    CloseHandle(queue->event);
    OruCriticalSection_Delete(&queue->lock);
    free(queue->slots);
    free(queue);
}

void OruDispatchQueue_SetOwner(OruDispatchQueue* queue, uint32_t threadId)
{
    if (queue)
        OruThreadOwner_Set(&queue->owner, threadId);
}

uint32_t OruDispatchQueue_GetOwner(OruDispatchQueue* queue)
{
    return queue ? OruThreadOwner_Get(&queue->owner) : 0;
}

BOOL OruDispatchQueue_IsOwner(OruDispatchQueue* queue)
{
    return queue ? OruThreadOwner_IsCurrent(&queue->owner) : FALSE;
}

HANDLE OruDispatchQueue_GetEvent(OruDispatchQueue* queue) { return queue ? queue->event : nullptr; }

const char* OruDispatchQueue_GetLabel(OruDispatchQueue* queue)
{
    return queue ? queue->label : nullptr;
}

int32_t OruDispatchQueue_GetFlag(OruDispatchQueue* queue) { return queue ? queue->flag : 0; }

int OruDispatch_Call(OruDispatchQueue* queue, int32_t id, void* param1, void* param2,
                     OruDispatchHandler handler, BOOL synchronous)
{
    if (!queue)
        return -1;
    if (IsQuitting(queue) && (id != ORU_DISPATCH_QUIT || synchronous))
        return -1;

    OruDispatchMessage message{};
    message.id = id;
    message.param1 = param1;
    message.param2 = param2;
    message.handler = handler;
    message.synchronous = synchronous ? 1 : 0;
    message.callerThread = OruGetCurrentThreadId();
    if (!synchronous)
        return Post(queue, &message, false) ? 0 : -1;

    if (OruDispatchQueue_IsOwner(queue))
    {
        /* Waiting here would wait for this very thread: run it now. */
        ORU_WLOG_WARN(TAG, "OruDispatch_Call: deadlock detected");
        if (handler)
            handler(id, param1, param2);
        return 1;
    }
    return CallAndWait(queue, &message);
}

BOOL OruDispatch_Enqueue(OruDispatchQueue* queue, const OruDispatchMessage* message)
{
    if (!queue || !message)
        return FALSE;
    return Post(queue, message, false) ? TRUE : FALSE;
}

BOOL OruDispatch_Dequeue(OruDispatchQueue* queue, OruDispatchMessage* message)
{
    if (!queue || !message)
        return FALSE;
    OruScopedLock guard(&queue->lock, true);
    if (queue->count == 0)
    {
        ResetEvent(queue->event);
        return FALSE;
    }
    *message = queue->slots[queue->readIndex];
    memset(&queue->slots[queue->readIndex], 0, sizeof(OruDispatchMessage));
    queue->readIndex = (queue->readIndex + 1) % queue->capacity;
    queue->count--;
    if (queue->count == 0)
        ResetEvent(queue->event);
    return TRUE;
}

BOOL OruDispatch_Exec(OruDispatchQueue* queue, const OruDispatchMessage* message)
{
    if (!queue || !message)
        return FALSE;
    if (message->handler)
        message->handler(message->id, message->param1, message->param2);
    if (message->event)
        SetEvent(message->event);
    return message->id == ORU_DISPATCH_QUIT ? FALSE : TRUE;
}

void OruDispatch_Quit(OruDispatchQueue* queue, void* value)
{
    if (!queue)
        return;
    OruDispatchMessage message{};
    message.id = ORU_DISPATCH_QUIT;
    message.param1 = value;
    message.callerThread = OruGetCurrentThreadId();
    if (!Post(queue, &message, true))
        ORU_WLOG_WARN(TAG, "failed to call ORU_DISPATCH_QUIT");
}

int OruDispatch_Drain(OruDispatchQueue* queue)
{
    if (!queue || !IsQuitting(queue))
        return -1;
    /* While quitting only asynchronous quit messages are accepted, so the
     * loop ends unless a handler keeps posting those. */
    OruDispatchMessage message{};
    while (OruDispatch_Dequeue(queue, &message))
        /* FALSE only marks the quit message. */
        (void)OruDispatch_Exec(queue, &message);
    return 1;
}

void OruSetThreadName(const char* name)
{
    if (!name)
        return;
    char shortName[16] = {};
    strncpy(shortName, name, sizeof(shortName) - 1);
    pthread_setname_np(pthread_self(), shortName);
}
