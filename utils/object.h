/*
 * The item-callback record of the array list and the queue: how a container
 * creates, prepares, releases, frees and compares the objects it holds. The
 * owner fills it right after creating the container; the containers call
 * only `free` (when asked to free items) and `equals` (in searches, pointer
 * equality by default), under their lock. `new`, `init` and `uninit` are
 * kept for owners that manage their objects through the same record.
 */
#pragma once

#include <winpr/wtypes.h>

struct OruObject
{
    void* (*objectNew)(const void* source);             /* a new object made from source */
    void (*objectInit)(void* object);                   /* prepares a fresh object */
    void (*objectUninit)(void* object);                 /* releases what init acquired */
    void (*objectFree)(void* object);                   /* frees an object */
    BOOL (*objectEquals)(const void* a, const void* b); /* TRUE when a equals b */
};
