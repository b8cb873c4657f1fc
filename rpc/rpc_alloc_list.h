/*
 * The allocation list of one RPC call: the pointers that the parameter codec
 * allocated while reading a call's parameters, and those its out parameters
 * hold when the result is written, each released once when the call is
 * freed. Used by one thread at a time (the thread that reads the call, then
 * the one that runs it and writes the result); it takes no lock.
 *
 * Results: CrakeRpcAllocList_Add gives TRUE when the pointer is listed (or
 * there was nothing to list) and FALSE when the list could not grow.
 */
#pragma once

#include <cstddef>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

/* Releases one listed pointer. */
using CrakeRpcReleaseFn = void (*)(void* pointer);

struct CrakeRpcAllocEntry
{
    void* pointer;
    CrakeRpcReleaseFn release;
};

struct CrakeRpcAllocList
{
    size_t capacity;
    size_t count;
    CrakeRpcAllocEntry* entries;
};

/* An empty list; nothing is allocated until the first Add. */
void CrakeRpcAllocList_Init(CrakeRpcAllocList* list);

/* Lists pointer with its release function (NULL: free()). A NULL pointer, a
 * NULL list or a pointer already listed changes nothing and gives TRUE. The
 * entries grow 16 at a time; FALSE (pointer not listed) when they cannot. */
ORU_MUST_CHECK BOOL CrakeRpcAllocList_Add(CrakeRpcAllocList* list, void* pointer,
                                          CrakeRpcReleaseFn release);

/* Releases every listed pointer, then empties the list and frees its
 * entries; the list can be used again. NULL does nothing. */
void CrakeRpcAllocList_Release(CrakeRpcAllocList* list);
