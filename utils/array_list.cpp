/*
 * Growable array of object pointers with locking and copying iterators.
 * Called by the server, channels, the directory client and the RPC layer;
 * any thread for a synchronised list, the owning thread otherwise.
 */
#include "utils/array_list.h"

#include "utils/critical_section.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr uint32_t kInitialCapacity = 32;
constexpr uint32_t kGrowthFactor = 2;

BOOL PointerEquals(const void* a, const void* b) { return a == b ? TRUE : FALSE; }

} // namespace

struct OruArrayListIt
{
    int32_t position;
    int32_t count;
    void** items; /* the private copy; unused by a live (locking-only) walk */
    uint32_t flags;
    OruArrayList* list;
    bool allocated; /* freed by Finish: copying walks and nested locking walks */
};

struct OruArrayList
{
    uint32_t capacity;
    uint32_t growthFactor;
    uint8_t synchronized;
    int32_t count;
    void** items;
    CRITICAL_SECTION lock;
    OruObject object;
    OruArrayListIt iterator;
    bool iteratorBusy; /* the embedded iterator is handed out (guarded by the lock) */
};

namespace
{

class ListLock : public OruScopedLock
{
public:
    explicit ListLock(OruArrayList* list) : OruScopedLock(&list->lock, list->synchronized != 0) {}
};

/* Makes room for one more item; false (list unchanged) when the grown
 * capacity would not fit a signed 32-bit count or the allocation fails. */
bool EnsureRoom(OruArrayList* list)
{
    if (static_cast<uint32_t>(list->count) < list->capacity)
        return true;
    const uint64_t capacity = uint64_t{list->capacity} * list->growthFactor;
    if (capacity > INT32_MAX || capacity <= list->capacity)
        return false;
    auto* items = static_cast<void**>(realloc(list->items, capacity * sizeof(void*)));
    if (!items)
        return false;
    list->items = items;
    list->capacity = static_cast<uint32_t>(capacity);
    return true;
}

/* Unlinks the item at a valid index; the caller holds the lock. */
void* RemoveIndex(OruArrayList* list, int32_t index, BOOL freeItem)
{
    void* item = list->items[index];
    memmove(&list->items[index], &list->items[index + 1],
            static_cast<size_t>(list->count - index - 1) * sizeof(void*));
    list->count--;
    list->items[list->count] = nullptr;
    if (freeItem && list->object.objectFree)
        list->object.objectFree(item);
    return item;
}

bool InsertIndex(OruArrayList* list, int32_t index, void* item)
{
    if (index < 0 || index > list->count || !EnsureRoom(list))
        return false;
    memmove(&list->items[index + 1], &list->items[index],
            static_cast<size_t>(list->count - index) * sizeof(void*));
    list->items[index] = item;
    list->count++;
    return true;
}

BOOL Equals(OruArrayList* list, const void* a, const void* b)
{
    return list->object.objectEquals(a, b);
}

/* Clamps [start, start + count) to the list; false when it is empty. */
bool ClampRange(const OruArrayList* list, int32_t* start, int32_t* count)
{
    if (*start < 0)
        *start = 0;
    if (*count < 0)
        *count = list->count;
    if (*start >= list->count)
        return false;
    if (*count > list->count - *start)
        *count = list->count - *start;
    return *count > 0;
}

bool IsLive(const OruArrayListIt* it) { return (it->flags & ORU_ARRAYLIST_IT_COPY) == 0; }

bool IsReverse(const OruArrayListIt* it) { return (it->flags & ORU_ARRAYLIST_IT_REVERSE) != 0; }

/* A live walk reads the current slots and stops at the current count, so
 * items removed or added by the walker, or slots moved by growth, never lead
 * it outside the list. */
int32_t LimitOf(const OruArrayListIt* it)
{
    if (IsLive(it) && it->list->count < it->count)
        return it->list->count;
    return it->count;
}

void** SlotsOf(const OruArrayListIt* it) { return IsLive(it) ? it->list->items : it->items; }

/* The position made valid for reading, or -1 when the walk is done. */
int32_t PositionOf(OruArrayListIt* it)
{
    const int32_t limit = LimitOf(it);
    if (IsReverse(it) && it->position >= limit)
        it->position = limit - 1;
    if (it->position < 0 || it->position >= limit)
        return -1;
    return it->position;
}

void Step(OruArrayListIt* it) { it->position += IsReverse(it) ? -1 : 1; }

void StartPosition(OruArrayListIt* it) { it->position = IsReverse(it) ? it->count - 1 : 0; }

} // namespace

OruArrayList* OruArrayList_New(BOOL synchronized)
{
    auto* list = static_cast<OruArrayList*>(calloc(1, sizeof(OruArrayList)));
    if (!list)
        return nullptr;
    list->items = static_cast<void**>(calloc(kInitialCapacity, sizeof(void*)));
    if (!list->items || !OruCriticalSection_Init(&list->lock))
    {
        free(list->items);
        free(list);
        return nullptr;
    }
    list->capacity = kInitialCapacity;
    list->growthFactor = kGrowthFactor;
    list->synchronized = synchronized ? 1 : 0;
    list->object.objectEquals = PointerEquals;
    return list;
}

void OruArrayList_Free(OruArrayList* list)
{
    if (!list)
        return;
    OruArrayList_Clear(list, TRUE);
    free(list->items);
    OruCriticalSection_Delete(&list->lock);
    free(list);
}

OruObject* OruArrayList_Object(OruArrayList* list) { return list ? &list->object : nullptr; }

uint32_t OruArrayList_Capacity(OruArrayList* list) { return list ? list->capacity : 0; }

int32_t OruArrayList_Count(OruArrayList* list) { return list ? list->count : 0; }

BOOL OruArrayList_IsEmpty(OruArrayList* list) { return !list || list->count == 0; }

BOOL OruArrayList_IsSynchronized(OruArrayList* list) { return list && list->synchronized; }

int32_t OruArrayList_Items(OruArrayList* list, void*** items)
{
    if (!list || !items)
        return 0;
    *items = list->items;
    return list->count;
}

void OruArrayList_Lock(OruArrayList* list) { OruCriticalSection_Enter(&list->lock); }

void OruArrayList_Unlock(OruArrayList* list) { OruCriticalSection_Leave(&list->lock); }

void* OruArrayList_GetItem(OruArrayList* list, int32_t index)
{
    if (!list || index < 0 || index >= list->count)
        return nullptr;
    return list->items[index];
}

BOOL OruArrayList_SetItem(OruArrayList* list, int32_t index, void* item)
{
    if (!list || index < 0 || index >= list->count)
        return FALSE;
    list->items[index] = item;
    return TRUE;
}

void* OruArrayList_GetHead(OruArrayList* list)
{
    if (!list)
        return nullptr;
    ListLock guard(list);
    return list->count > 0 ? list->items[0] : nullptr;
}

void* OruArrayList_GetTail(OruArrayList* list)
{
    if (!list)
        return nullptr;
    ListLock guard(list);
    return list->count > 0 ? list->items[list->count - 1] : nullptr;
}

int32_t OruArrayList_Add(OruArrayList* list, void* item)
{
    if (!list)
        return -1;
    ListLock guard(list);
    if (!EnsureRoom(list))
        return -1;
    list->items[list->count] = item;
    return list->count++;
}

BOOL OruArrayList_InsertAt(OruArrayList* list, int32_t index, void* item)
{
    if (!list)
        return FALSE;
    ListLock guard(list);
    return InsertIndex(list, index, item) ? TRUE : FALSE;
}

int32_t OruArrayList_Insert(OruArrayList* list, void* item, OruArrayListOrder order)
{
    if (!list || !order)
        return -1;
    ListLock guard(list);
    int32_t index = 0;
    while (index < list->count && order(item, list->items[index]) >= 0)
        index++;
    return InsertIndex(list, index, item) ? index : -1;
}

BOOL OruArrayList_Contains(OruArrayList* list, const void* item)
{
    return OruArrayList_IndexOf(list, item, 0, -1) >= 0 ? TRUE : FALSE;
}

int32_t OruArrayList_IndexOf(OruArrayList* list, const void* item, int32_t start, int32_t count)
{
    if (!list || !list->object.objectEquals)
        return -1;
    ListLock guard(list);
    if (!ClampRange(list, &start, &count))
        return -1;
    for (int32_t i = start; i < start + count; i++)
    {
        if (Equals(list, list->items[i], item))
            return i;
    }
    return -1;
}

int32_t OruArrayList_LastIndexOf(OruArrayList* list, const void* item, int32_t start, int32_t count)
{
    if (!list || !list->object.objectEquals)
        return -1;
    ListLock guard(list);
    if (!ClampRange(list, &start, &count))
        return -1;
    for (int32_t i = start + count - 1; i >= start; i--)
    {
        if (Equals(list, list->items[i], item))
            return i;
    }
    return -1;
}

void* OruArrayList_Find(OruArrayList* list, OruArrayListPredicate predicate, void* user)
{
    if (!list || !predicate)
        return nullptr;
    ListLock guard(list);
    for (int32_t i = 0; i < list->count; i++)
    {
        if (predicate(list->items[i], user))
            return list->items[i];
    }
    return nullptr;
}

void* OruArrayList_Remove(OruArrayList* list, const void* item, BOOL freeItem)
{
    if (!list || !list->object.objectEquals)
        return nullptr;
    ListLock guard(list);
    for (int32_t i = 0; i < list->count; i++)
    {
        if (Equals(list, list->items[i], item))
            return RemoveIndex(list, i, freeItem);
    }
    return nullptr;
}

void* OruArrayList_RemoveAt(OruArrayList* list, int32_t index, BOOL freeItem)
{
    if (!list)
        return nullptr;
    ListLock guard(list);
    if (index < 0 || index >= list->count)
        return nullptr;
    return RemoveIndex(list, index, freeItem);
}

void* OruArrayList_RemoveHead(OruArrayList* list, BOOL freeItem)
{
    return OruArrayList_RemoveAt(list, 0, freeItem);
}

void* OruArrayList_RemoveTail(OruArrayList* list, BOOL freeItem)
{
    if (!list)
        return nullptr;
    ListLock guard(list);
    return list->count > 0 ? RemoveIndex(list, list->count - 1, freeItem) : nullptr;
}

int32_t OruArrayList_RemoveAll(OruArrayList* list, OruArrayListPredicate predicate, void* user,
                               BOOL freeItem)
{
    if (!list || !predicate)
        return 0;
    ListLock guard(list);
    if (list->count == 0)
        return 0;
    auto* copy = static_cast<void**>(malloc(static_cast<size_t>(list->count) * sizeof(void*)));
    if (!copy)
        return 0;
    const int32_t total = list->count;
    memcpy(copy, list->items, static_cast<size_t>(total) * sizeof(void*));
    /* Kept items go back to the live slots; removed ones are gathered at the
     * front of the copy, behind the reading position, so one buffer serves. */
    int32_t kept = 0;
    int32_t removed = 0;
    for (int32_t i = 0; i < total; i++)
    {
        void* item = copy[i];
        if (predicate(item, user))
            copy[removed++] = item;
        else
            list->items[kept++] = item;
    }
    for (int32_t i = kept; i < total; i++)
        list->items[i] = nullptr;
    list->count = kept;
    if (freeItem && list->object.objectFree)
    {
        for (int32_t i = 0; i < removed; i++)
            list->object.objectFree(copy[i]);
    }
    free(copy);
    return removed;
}

int32_t OruArrayList_RemoveDuplicates(OruArrayList* list, OruArrayListEquals equals, BOOL freeItem)
{
    if (!list)
        return 0;
    ListLock guard(list);
    if (list->count == 0)
        return 0;
    if (!equals)
        equals = list->object.objectEquals;
    if (!equals)
        return -1;
    const int32_t total = list->count;
    int32_t kept = 0;
    for (int32_t i = 0; i < total; i++)
    {
        void* item = list->items[i];
        bool duplicate = false;
        for (int32_t j = 0; j < kept && !duplicate; j++)
            duplicate = equals(list->items[j], item) != 0;
        if (!duplicate)
        {
            list->items[kept++] = item;
            continue;
        }
        if (!freeItem || !list->object.objectFree)
            continue;
        /* The same pointer may be listed more than once: free it only at its
         * last removed occurrence, and never while a kept slot holds it. */
        bool shared = false;
        for (int32_t j = 0; j < kept && !shared; j++)
            shared = list->items[j] == item;
        for (int32_t j = i + 1; j < total && !shared; j++)
            shared = list->items[j] == item;
        if (!shared)
            list->object.objectFree(item);
    }
    for (int32_t i = kept; i < total; i++)
        list->items[i] = nullptr;
    list->count = kept;
    return total - kept;
}

void OruArrayList_Clear(OruArrayList* list, BOOL freeItem)
{
    if (!list)
        return;
    ListLock guard(list);
    const int32_t total = list->count;
    list->count = 0;
    for (int32_t i = 0; i < total; i++)
    {
        void* item = list->items[i];
        list->items[i] = nullptr;
        if (freeItem && list->object.objectFree)
            list->object.objectFree(item);
    }
}

OruArrayListIt* OruArrayList_It(OruArrayList* list, uint32_t flags)
{
    if (!list)
        return nullptr;
    flags &= ORU_ARRAYLIST_IT_LOCK | ORU_ARRAYLIST_IT_COPY | ORU_ARRAYLIST_IT_REVERSE;
    if (!(flags & ORU_ARRAYLIST_IT_LOCK))
        flags |= ORU_ARRAYLIST_IT_COPY;

    OruCriticalSection_Enter(&list->lock);
    OruArrayListIt* it = nullptr;
    if (flags & ORU_ARRAYLIST_IT_COPY)
    {
        const size_t bytes =
            sizeof(OruArrayListIt) + static_cast<size_t>(list->count) * sizeof(void*);
        it = static_cast<OruArrayListIt*>(calloc(1, bytes));
        if (it)
        {
            it->items = reinterpret_cast<void**>(it + 1);
            memcpy(it->items, list->items, static_cast<size_t>(list->count) * sizeof(void*));
            it->allocated = true;
        }
    }
    else if (list->iteratorBusy)
    {
        /* A nested locking walk on the thread that holds the lock gets its
         * own iterator instead of overwriting the embedded one. */
        it = static_cast<OruArrayListIt*>(calloc(1, sizeof(OruArrayListIt)));
        if (it)
            it->allocated = true;
    }
    else
    {
        it = &list->iterator;
        memset(it, 0, sizeof(*it));
        list->iteratorBusy = true;
    }
    if (!it)
    {
        OruCriticalSection_Leave(&list->lock);
        return nullptr;
    }
    it->count = list->count;
    it->flags = flags;
    it->list = list;
    StartPosition(it);
    if (!(flags & ORU_ARRAYLIST_IT_LOCK))
        OruCriticalSection_Leave(&list->lock);
    return it;
}

void* OruArrayListIt_Next(OruArrayListIt* it)
{
    if (!it)
        return nullptr;
    const int32_t position = PositionOf(it);
    if (position < 0)
        return nullptr;
    void* item = SlotsOf(it)[position];
    Step(it);
    return item;
}

BOOL OruArrayListIt_Done(OruArrayListIt* it) { return !it || PositionOf(it) < 0; }

void* OruArrayListIt_Current(OruArrayListIt* it)
{
    if (!it)
        return nullptr;
    const int32_t position = PositionOf(it);
    return position < 0 ? nullptr : SlotsOf(it)[position];
}

BOOL OruArrayListIt_Move(OruArrayListIt* it)
{
    if (!it || PositionOf(it) < 0)
        return FALSE;
    Step(it);
    return TRUE;
}

void OruArrayListIt_Reset(OruArrayListIt* it)
{
    if (it)
        StartPosition(it);
}

int32_t OruArrayListIt_Count(OruArrayListIt* it) { return it ? it->count : 0; }

void OruArrayListIt_Finish(OruArrayListIt* it)
{
    if (!it)
        return;
    OruArrayList* list = it->list;
    const bool locked = (it->flags & ORU_ARRAYLIST_IT_LOCK) != 0;
    if (it->allocated)
        free(it);
    else
        list->iteratorBusy = false;
    if (locked)
        OruCriticalSection_Leave(&list->lock);
}
