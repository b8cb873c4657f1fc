/*
 * Input and mouse (see input.h): the locked event queue of the viewing
 * side, the atomic input flags, the MOUSE messages of both sides and the
 * input-action list.
 */
#include "core/input.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include <winpr/synch.h>

#include "core/proto.h"
#include "utils/critical_section.h"
#include "utils/log_macros.h"

#define TAG "OruInput"

namespace
{

enum : size_t
{
    kOnMousePosition = 0,
    kOnMouseCursor = 1,
    kOnMouseState = 2,
    kOnMouseMode = 3,
    kWrite = 4,
    kCallbackCount = 5,
};

const OruCallback kCallbackTemplate[kCallbackCount + 1] = {
    {"OnMousePosition", nullptr, nullptr}, {"OnMouseCursor", nullptr, nullptr},
    {"OnMouseState", nullptr, nullptr},    {"OnMouseMode", nullptr, nullptr},
    {"Write", nullptr, nullptr},           {nullptr, nullptr, nullptr},
};

typedef void OnMousePositionFn(void* context, OruInput* input, uint8_t flags, int32_t x, int32_t y);
typedef void OnMouseCursorFn(void* context, OruInput* input, ORU_MOUSE_CURSOR_DEF* cursor);
typedef void OnMouseValueFn(void* context, OruInput* input, uint8_t value);

/* The first bytes of an event record: its head, subtype and flags. */
const size_t kEventHeadSize = ORU_INPUT_EVENT_SIZE - ORU_INPUT_PAYLOAD_SIZE;

int WriteMouseBody(OruStream* stream, void* record)
{
    return OruProto_WriteMouseMsg(stream, static_cast<_ORU_MOUSE_MSG*>(record));
}

} // namespace

struct oru_input
{
    uint8_t side = 0;
    OruCallback callbacks[kCallbackCount + 1] = {};
    std::atomic<uint8_t> allowed{0};
    std::atomic<uint8_t> enabled{1};
    std::atomic<uint8_t> suspended{0};
    std::atomic<uint8_t> mouseMode{0};
    std::atomic<uint8_t> mouseState{0};

    /* The queue, guarded by lock. */
    int32_t readIndex = 0;
    int32_t writeIndex = 0;
    int32_t count = 0;
    int32_t capacity = 0;
    uint8_t* buffer = nullptr; /* capacity slots of ORU_INPUT_EVENT_SIZE bytes */
    HANDLE queueEvent = nullptr;
    CRITICAL_SECTION lock;
    bool lockReady = false;

    ORU_INPUT_ACTION_LIST actions = {};
};

namespace
{

class QueueLock
{
public:
    explicit QueueLock(OruInput* input) : lock_(&input->lock) { OruCriticalSection_Enter(lock_); }
    ~QueueLock() { OruCriticalSection_Leave(lock_); }
    QueueLock(const QueueLock&) = delete;
    QueueLock& operator=(const QueueLock&) = delete;

private:
    CRITICAL_SECTION* lock_;
};

uint8_t* Slot(OruInput* input, int32_t index)
{
    return input->buffer + static_cast<size_t>(index) * ORU_INPUT_EVENT_SIZE;
}

/* Doubles a full queue, keeping the order from the read index: when the
 * occupied part wraps, the slots before the write index move to just after
 * the old end. Under the lock. */
bool Grow(OruInput* input)
{
    const int32_t old = input->capacity;
    if (old >= ORU_INPUT_QUEUE_MAX_CAPACITY)
        return false;
    const int32_t capacity = old * 2;
    const size_t oldBytes = static_cast<size_t>(old) * ORU_INPUT_EVENT_SIZE;
    auto* buffer = static_cast<uint8_t*>(realloc(input->buffer, oldBytes * 2));
    if (!buffer)
        return false;
    memset(buffer + oldBytes, 0, oldBytes);
    input->buffer = buffer;
    input->capacity = capacity;
    if (input->writeIndex < old)
    {
        const size_t moved = static_cast<size_t>(input->writeIndex) * ORU_INPUT_EVENT_SIZE;
        memcpy(buffer + oldBytes, buffer, moved);
        memset(buffer, 0, moved);
        input->writeIndex += old;
    }
    return true;
}

/* Takes the event at the read index. Under the lock, with count > 0. */
void Take(OruInput* input, ORU_INPUT_EVENT* event)
{
    uint8_t* slot = Slot(input, input->readIndex);
    memcpy(event, slot, ORU_INPUT_EVENT_SIZE);
    memset(slot, 0, ORU_INPUT_EVENT_SIZE);
    input->readIndex = (input->readIndex + 1) % input->capacity;
    input->count--;
    if (input->count == 0)
        ResetEvent(input->queueEvent);
}

/* Frames one MOUSE message and hands it to "Write". */
int SendMouse(OruInput* input, _ORU_MOUSE_MSG* msg, size_t initialSize)
{
    return OruProto_SendMsg(OruCallback_GetSlot(input->callbacks, kWrite), ORU_MOUSE_MSG, 0,
                            WriteMouseBody, msg, initialSize);
}

int SendMouseValue(OruInput* input, uint8_t subtype, uint8_t value)
{
    _ORU_MOUSE_MSG msg{};
    msg.subtype = subtype;
    msg.value = value;
    return SendMouse(input, &msg, 32);
}

void FireValue(OruInput* input, size_t slot, uint8_t value)
{
    if (const OruCallback* entry = OruCallback_GetSlot(input->callbacks, slot))
        OruCallback_Function<OnMouseValueFn>(entry)(entry->context, input, value);
}

} // namespace

OruInput* OruInput_New(uint8_t side)
{
    OruInput* input = new (std::nothrow) OruInput;
    if (!input)
        return nullptr;
    input->side = side;
    OruCallback_Init(input->callbacks, kCallbackTemplate);
    input->capacity = ORU_INPUT_QUEUE_INITIAL_CAPACITY;
    input->buffer =
        static_cast<uint8_t*>(calloc(ORU_INPUT_QUEUE_INITIAL_CAPACITY, ORU_INPUT_EVENT_SIZE));
    input->queueEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    input->lockReady = OruCriticalSection_Init(&input->lock);
    if (!input->buffer || !input->queueEvent || !input->lockReady)
    {
        OruInput_Free(input);
        return nullptr;
    }
    return input;
}

void OruInput_Free(OruInput* input)
{
    if (!input)
        return;
    if (input->lockReady)
        OruCriticalSection_Delete(&input->lock);
    if (input->queueEvent)
        CloseHandle(input->queueEvent);
    free(input->buffer);
    delete input;
}

BOOL OruInput_RegisterCallback(OruInput* input, const char* name, OruCallbackProc function,
                               void* context)
{
    return OruCallback_Register(input ? input->callbacks : nullptr, name, function, context);
}

size_t OruInput_ValidateInputMsgSize(const ORU_INPUT_EVENT* event)
{
    if (!event)
        return ORU_INPUT_EVENT_SIZE;
    switch (event->subtype)
    {
    case ORU_INPUT_MOUSE:
    case ORU_INPUT_SCROLL:
        return kEventHeadSize + 6;
    case ORU_INPUT_KEYBOARD:
    case ORU_INPUT_TOGGLE:
    case ORU_INPUT_ACTION:
        return kEventHeadSize + 2;
    case ORU_INPUT_UNICODE:
        return kEventHeadSize + 4;
    default:
        ORU_WLOG_WARN(TAG, "Unknown input msg type : typeId -> %d",
                      static_cast<int>(event->subtype));
        return ORU_INPUT_EVENT_SIZE;
    }
}

int OruInput_DispatchMessage(OruInput* input, const ORU_INPUT_EVENT* event)
{
    if (!input || !event)
        return -1;
    const size_t size = OruInput_ValidateInputMsgSize(event);
    QueueLock lock(input);
    if (input->count == input->capacity && !Grow(input))
        return -1;
    uint8_t* slot = Slot(input, input->writeIndex);
    memset(slot, 0, ORU_INPUT_EVENT_SIZE);
    memcpy(slot, event, size);
    input->writeIndex = (input->writeIndex + 1) % input->capacity;
    input->count++;
    SetEvent(input->queueEvent);
    return 1;
}

int OruInput_GetMessage(OruInput* input, ORU_INPUT_EVENT* event)
{
    if (!input || !event)
        return -1;
    QueueLock lock(input);
    if (input->count == 0)
        return -1;
    Take(input, event);
    return 1;
}

int OruInput_GetMessages(OruInput* input, ORU_INPUT_EVENT* events, size_t n)
{
    if (!input || (!events && n > 0))
        return -1;
    QueueLock lock(input);
    if (static_cast<size_t>(input->count) < n)
        return -1;
    for (size_t i = 0; i < n; i++)
        Take(input, &events[i]);
    return 1;
}

BOOL OruInput_PeekMessage(OruInput* input, ORU_INPUT_EVENT* event, BOOL remove)
{
    if (!input || !event)
        return FALSE;
    QueueLock lock(input);
    if (input->count == 0)
        return FALSE;
    if (remove)
        Take(input, event);
    else
        memcpy(event, Slot(input, input->readIndex), ORU_INPUT_EVENT_SIZE);
    return TRUE;
}

int OruInput_ClearMessages(OruInput* input)
{
    if (!input)
        return 0;
    QueueLock lock(input);
    memset(input->buffer, 0, static_cast<size_t>(input->capacity) * ORU_INPUT_EVENT_SIZE);
    input->readIndex = 0;
    input->writeIndex = 0;
    input->count = 0;
    ResetEvent(input->queueEvent);
    return 0;
}

int32_t OruInput_GetQueueSize(OruInput* input)
{
    if (!input)
        return 0;
    QueueLock lock(input);
    return input->count;
}

int32_t OruInput_GetQueueCapacity(OruInput* input)
{
    if (!input)
        return 0;
    QueueLock lock(input);
    return input->capacity;
}

HANDLE OruInput_GetQueueEvent(OruInput* input) { return input ? input->queueEvent : nullptr; }

BOOL OruInput_IsAllowed(const OruInput* input) { return input && input->allowed.load() != 0; }

void OruInput_SetAllowed(OruInput* input, BOOL allowed)
{
    if (input)
        input->allowed.store(allowed ? 1 : 0);
}

void OruInput_SetEnabled(OruInput* input, BOOL enabled)
{
    if (input)
        input->enabled.store(enabled ? 1 : 0);
}

void OruInput_SetSuspended(OruInput* input, BOOL suspended)
{
    if (input)
        input->suspended.store(suspended ? 1 : 0);
}

BOOL OruInput_IsSuspended(const OruInput* input) { return input && input->suspended.load() != 0; }

BOOL OruInput_IsEnabled(const OruInput* input)
{
    return input && input->allowed.load() && input->enabled.load() && !input->suspended.load();
}

int OruInput_ToggleViewOnlyMode(OruInput* input)
{
    if (!input)
        return -1;
    if (input->suspended.load())
        return 1;
    const bool nowEnabled = (input->enabled.fetch_xor(1) & 1) == 0;
    if (input->side == ORU_INPUT_SIDE_VIEWER)
    {
        const uint8_t mode = nowEnabled ? ORU_MOUSE_MODE_CONTROL : ORU_MOUSE_MODE_VIEW_ONLY;
        input->mouseMode.store(mode);
        SendMouseValue(input, ORU_MOUSE_MODE, mode);
    }
    return 1;
}

uint8_t OruInput_GetMouseMode(const OruInput* input) { return input ? input->mouseMode.load() : 0; }

uint8_t OruInput_GetMouseState(const OruInput* input)
{
    return input ? input->mouseState.load() : 0;
}

int OruInput_SetMouseMode(OruInput* input, uint8_t mode)
{
    if (!input)
        return -1;
    if (input->side != ORU_INPUT_SIDE_VIEWER)
        return 0;
    input->mouseMode.store(mode);
    SendMouseValue(input, ORU_MOUSE_MODE, mode);
    return 1;
}

int OruInput_SetMouseState(OruInput* input, uint8_t state)
{
    if (!input)
        return -1;
    if (input->side != ORU_INPUT_SIDE_SHARER)
        return 0;
    input->mouseState.store(state);
    SendMouseValue(input, ORU_MOUSE_STATE, state);
    return 1;
}

int OruInput_SendMousePosition(OruInput* input, uint8_t flags, int16_t x, int16_t y)
{
    if (!input)
        return -1;
    if (input->side != ORU_INPUT_SIDE_SHARER)
        return 0;
    _ORU_MOUSE_MSG msg{};
    msg.subtype = ORU_MOUSE_POSITION;
    msg.flags = flags;
    msg.x = x;
    msg.y = y;
    return SendMouse(input, &msg, 32);
}

int OruInput_SendMouseCursor(OruInput* input, ORU_MOUSE_CURSOR_DEF* cursor)
{
    if (!input || !cursor)
        return -1;
    if (input->side != ORU_INPUT_SIDE_SHARER)
        return 0;
    _ORU_MOUSE_MSG msg{};
    msg.subtype = ORU_MOUSE_CURSOR;
    msg.cursor = *cursor;
    const int result = SendMouse(input, &msg, 1024);
    // The writer marks long lengths in its copy; the caller's definition learns it too.
    cursor->cursorFlags = msg.cursor.cursorFlags;
    return result;
}

int OruInput_RecvMouseMsg(OruInput* input, OruStream* stream)
{
    _ORU_MOUSE_MSG msg{};
    if (!input || OruProto_ReadMouseMsg(stream, &msg) != 1)
        return 1;
    const bool viewer = input->side == ORU_INPUT_SIDE_VIEWER;
    switch (msg.subtype)
    {
    case ORU_MOUSE_POSITION:
        if (viewer)
        {
            if (const OruCallback* entry = OruCallback_GetSlot(input->callbacks, kOnMousePosition))
                OruCallback_Function<OnMousePositionFn>(entry)(entry->context, input, msg.flags,
                                                               msg.x, msg.y);
        }
        break;
    case ORU_MOUSE_CURSOR:
        if (viewer)
        {
            if (const OruCallback* entry = OruCallback_GetSlot(input->callbacks, kOnMouseCursor))
                OruCallback_Function<OnMouseCursorFn>(entry)(entry->context, input, &msg.cursor);
        }
        break;
    case ORU_MOUSE_MODE:
        if (!viewer)
        {
            input->mouseMode.store(msg.value);
            input->enabled.store(msg.value != ORU_MOUSE_MODE_VIEW_ONLY ? 1 : 0);
            ORU_WLOG_INFO(TAG, "MouseMode: %d enabled: %d allowed: %d", static_cast<int>(msg.value),
                          static_cast<int>(input->enabled.load()),
                          static_cast<int>(input->allowed.load()));
            FireValue(input, kOnMouseMode, msg.value);
        }
        break;
    case ORU_MOUSE_STATE:
        if (viewer)
        {
            input->mouseState.store(msg.value);
            FireValue(input, kOnMouseState, msg.value);
        }
        break;
    default:
        break;
    }
    // A cursor read on either side owns its blocks until here.
    if (msg.subtype == ORU_MOUSE_CURSOR)
        OruProto_FreeMouseCursorDef(&msg.cursor);
    return 1;
}

int OruInput_SetActionList(OruInput* input, const ORU_INPUT_ACTION_LIST* list)
{
    if (!input || !list)
        return -1;
    OruInputActionList_Copy(&input->actions, list);
    return 1;
}

BOOL OruInput_IsActionEnabled(const OruInput* input, uint16_t actionId)
{
    if (!input)
        return FALSE;
    for (uint8_t i = 0; i < input->actions.count; i++)
    {
        if (input->actions.actions[i].actionId == actionId)
            return (input->actions.actions[i].flags & ORU_INPUT_ACTION_FLAG_DISABLED) == 0;
    }
    return FALSE;
}

int OruInputActionList_Add(ORU_INPUT_ACTION_LIST* list, uint16_t actionId, uint16_t flags)
{
    if (!list || list->count >= ORU_INPUT_MAX_ACTIONS)
        return 0;
    list->actions[list->count].actionId = actionId;
    list->actions[list->count].flags = flags;
    list->count++;
    return 1;
}

ORU_INPUT_ACTION_DEF* OruInputActionList_Find(ORU_INPUT_ACTION_LIST* list, uint16_t actionId)
{
    if (!list)
        return nullptr;
    for (uint8_t i = 0; i < list->count; i++)
    {
        if (list->actions[i].actionId == actionId)
            return &list->actions[i];
    }
    return nullptr;
}

void OruInputActionList_Copy(ORU_INPUT_ACTION_LIST* destination, const ORU_INPUT_ACTION_LIST* list)
{
    if (!destination || !list)
        return;
    destination->count = list->count;
    for (uint8_t i = 0; i < list->count; i++)
        destination->actions[i] = list->actions[i];
}
