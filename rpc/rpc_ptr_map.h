/*
 * The handle map of a registered RPC interface: the ids under which this
 * side's object pointers travel as handles, and back. Used while parameters
 * are written or read, on the thread that sends or receives the message; it
 * takes no lock.
 *
 * Results: CrakeRpcPtrMap_Add gives an id (2 or more for ids it chooses) or
 * -1; CrakeRpcPtrMap_Remove TRUE or FALSE; CrakeRpcPtrMap_Get a pointer or
 * NULL.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

struct CrakeRpcPtrMapEntry
{
    int32_t id;
    void* pointer;
};

struct CrakeRpcPtrMap
{
    size_t capacity;
    size_t count;
    CrakeRpcPtrMapEntry* entries;
};

/* An empty map; Uninit frees its entries (not the pointers). */
void CrakeRpcPtrMap_Init(CrakeRpcPtrMap* map);
void CrakeRpcPtrMap_Uninit(CrakeRpcPtrMap* map);

/* Add or get. With id -1 (any negative id): the id of an entry holding
 * pointer, else a new entry under one more than the largest id present, at
 * least 2. With an id: that id when an entry has it, else a new entry
 * {id, pointer}. -1 when the entries cannot grow (16 at a time) or no id is
 * left. */
ORU_MUST_CHECK int32_t CrakeRpcPtrMap_Add(CrakeRpcPtrMap* map, void* pointer, int32_t id);

/* Removes the entry with id, or with a negative id the entry holding
 * pointer, and notes the removal on standard error. FALSE when none
 * matched. */
ORU_MUST_CHECK BOOL CrakeRpcPtrMap_Remove(CrakeRpcPtrMap* map, void* pointer, int32_t id);

/* The pointer of the entry with id; NULL when there is none. */
ORU_MUST_CHECK void* CrakeRpcPtrMap_Get(const CrakeRpcPtrMap* map, int32_t id);
