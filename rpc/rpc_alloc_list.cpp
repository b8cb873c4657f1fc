/*
 * The allocation list of an RPC call. Runs on the thread that owns the call.
 */
#include "rpc/rpc_alloc_list.h"

#include <cstdlib>

namespace
{

constexpr size_t kGrowth = 16;

} // namespace

void CrakeRpcAllocList_Init(CrakeRpcAllocList* list) { *list = {}; }

BOOL CrakeRpcAllocList_Add(CrakeRpcAllocList* list, void* pointer, CrakeRpcReleaseFn release)
{
    if (!list || !pointer)
        return TRUE;
    for (size_t i = 0; i < list->count; i++)
    {
        if (list->entries[i].pointer == pointer)
            return TRUE;
    }

    if (list->count == list->capacity)
    {
        const size_t capacity = list->capacity + kGrowth;
        auto* entries = static_cast<CrakeRpcAllocEntry*>(
            realloc(list->entries, capacity * sizeof(CrakeRpcAllocEntry)));
        if (!entries)
            return FALSE;
        list->entries = entries;
        list->capacity = capacity;
    }
    list->entries[list->count++] = {pointer, release ? release : free};
    return TRUE;
}

void CrakeRpcAllocList_Release(CrakeRpcAllocList* list)
{
    if (!list)
        return;
    for (size_t i = 0; i < list->count; i++)
        list->entries[i].release(list->entries[i].pointer);
    free(list->entries);
    *list = {};
}
