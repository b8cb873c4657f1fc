/*
 * The handle map of a registered RPC interface. Runs on the thread that
 * writes or reads the parameters that carry the handles.
 */
#include "rpc/rpc_ptr_map.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "utils/log_macros.h"

namespace
{

constexpr size_t kGrowth = 16;
constexpr int32_t kFirstId = 2;

/* The index of the entry with id, or holding pointer when id is negative;
 * count when none. */
size_t Find(const CrakeRpcPtrMap* map, const void* pointer, int32_t id)
{
    for (size_t i = 0; i < map->count; i++)
    {
        if (id >= 0 ? map->entries[i].id == id : map->entries[i].pointer == pointer)
            return i;
    }
    return map->count;
}

} // namespace

void CrakeRpcPtrMap_Init(CrakeRpcPtrMap* map) { *map = {}; }

void CrakeRpcPtrMap_Uninit(CrakeRpcPtrMap* map)
{
    if (!map)
        return;
    free(map->entries);
    *map = {};
}

int32_t CrakeRpcPtrMap_Add(CrakeRpcPtrMap* map, void* pointer, int32_t id)
{
    const size_t found = Find(map, pointer, id);
    if (found < map->count)
        return map->entries[found].id;

    if (id < 0)
    {
        int32_t largest = kFirstId - 1;
        for (size_t i = 0; i < map->count; i++)
        {
            if (map->entries[i].id > largest)
                largest = map->entries[i].id;
        }
        if (largest == std::numeric_limits<int32_t>::max())
            return -1;
        id = largest + 1;
    }

    if (map->count == map->capacity)
    {
        const size_t capacity = map->capacity + kGrowth;
        auto* entries = static_cast<CrakeRpcPtrMapEntry*>(
            realloc(map->entries, capacity * sizeof(CrakeRpcPtrMapEntry)));
        if (!entries)
            return -1;
        map->entries = entries;
        map->capacity = capacity;
    }
    map->entries[map->count++] = {id, pointer};
    return id;
}

BOOL CrakeRpcPtrMap_Remove(CrakeRpcPtrMap* map, void* pointer, int32_t id)
{
    const size_t found = Find(map, pointer, id);
    if (found == map->count)
        return FALSE;
    memmove(&map->entries[found], &map->entries[found + 1],
            (map->count - found - 1) * sizeof(CrakeRpcPtrMapEntry));
    map->count--;
    /* Logged at debug level rather than printed on stderr. */
    ORU_WLOG_DBG("CrakeRpcData", "CrakeRpcPtrMap_Remove: %d", id);
    return TRUE;
}

void* CrakeRpcPtrMap_Get(const CrakeRpcPtrMap* map, int32_t id)
{
    if (id < 0)
        return nullptr;
    const size_t found = Find(map, nullptr, id);
    return found < map->count ? map->entries[found].pointer : nullptr;
}
