/*
 * Array list: the core's growable array of object pointers, with an
 * item-callback record through which it frees and compares its items, and
 * iterators that either hold the list's lock while they walk it or walk a
 * private copy. The server keeps its pending sharer sessions in it; channels,
 * the directory client and the RPC layer keep peers, binds and pending calls.
 *
 * A list created synchronised takes its recursive lock around every
 * operation except the field getters, OruArrayList_GetItem,
 * OruArrayList_SetItem and OruArrayList_Items, which callers bracket with
 * OruArrayList_Lock/OruArrayList_Unlock. The free and equals callbacks run
 * under the lock. Failures are NULL, FALSE or -1; nothing here logs.
 *
 * The removal functions return the removed item; when they were asked to
 * free it, the returned pointer only marks success and must not be used.
 *
 * Results: OruArrayList_Add and OruArrayList_Insert give the new item's
 * index, -1 on failure; IndexOf and LastIndexOf an index or -1 when none
 * matches; the Count functions, RemoveAll and RemoveDuplicates a count
 * (RemoveDuplicates -1 without an equals callback).
 */
#pragma once

#include <cstdint>

#include "utils/attributes.h"
#include "utils/object.h"

#include <winpr/wtypes.h>

struct OruArrayList;
struct OruArrayListIt;

/* Flags of OruArrayList_It. */
#define ORU_ARRAYLIST_IT_LOCK 1    /* keep the list locked until OruArrayListIt_Finish */
#define ORU_ARRAYLIST_IT_COPY 2    /* walk a private copy (implied without the lock flag) */
#define ORU_ARRAYLIST_IT_REVERSE 4 /* walk from the last item to the first */

/* TRUE for the items the caller looks for. */
typedef BOOL (*OruArrayListPredicate)(void* item, void* user);
/* Sorted insertion: below 0 when newItem belongs before existing. */
typedef int (*OruArrayListOrder)(const void* newItem, const void* existing);
typedef BOOL (*OruArrayListEquals)(const void* a, const void* b);

/* An empty list of capacity 32 and growth factor 2 whose equals callback is
 * pointer equality; NULL when an allocation or the lock fails. */
ORU_MUST_CHECK OruArrayList* OruArrayList_New(BOOL synchronized);

/* Passes every item to the free callback (when set) and frees the list.
 * NULL does nothing. No iteration may be active. */
void OruArrayList_Free(OruArrayList* list);

/* The item-callback record, for the owner to fill right after creation. */
OruObject* OruArrayList_Object(OruArrayList* list);

/* The fields, read without the lock. */
uint32_t OruArrayList_Capacity(OruArrayList* list);
ORU_MUST_CHECK int32_t OruArrayList_Count(OruArrayList* list);
ORU_MUST_CHECK BOOL OruArrayList_IsEmpty(OruArrayList* list);
ORU_MUST_CHECK BOOL OruArrayList_IsSynchronized(OruArrayList* list);

/* The count, with the live slot array in *items (no lock: the caller holds
 * it while using the array, which moves when the list grows). */
ORU_MUST_CHECK int32_t OruArrayList_Items(OruArrayList* list, void*** items);

/* Enter and leave the recursive lock, whether or not the list is
 * synchronised. */
void OruArrayList_Lock(OruArrayList* list);
void OruArrayList_Unlock(OruArrayList* list);

/* The item at index, NULL outside 0 to count - 1 (no lock). */
void* OruArrayList_GetItem(OruArrayList* list, int32_t index);

/* Replaces the slot at index without freeing the old item; FALSE outside 0
 * to count - 1 (no lock). */
ORU_MUST_CHECK BOOL OruArrayList_SetItem(OruArrayList* list, int32_t index, void* item);

/* The first or last item, NULL for an empty list. */
void* OruArrayList_GetHead(OruArrayList* list);
void* OruArrayList_GetTail(OruArrayList* list);

/* Appends, multiplying the capacity by the growth factor first when the
 * list is full. The new item's index; -1 when growing fails or would pass a
 * signed 32-bit count (the list is then unchanged). */
ORU_MUST_CHECK int32_t OruArrayList_Add(OruArrayList* list, void* item);

/* index = count appends; 0 <= index < count moves the items from index on up
 * by one and stores item there. FALSE for any other index or when growing
 * fails. */
ORU_MUST_CHECK BOOL OruArrayList_InsertAt(OruArrayList* list, int32_t index, void* item);

/* Sorted insertion: inserts item after the leading items for which
 * order(item, existing) is 0 or above, so equal items keep their insertion
 * order. The index; -1 for a NULL order callback or a failed insertion. */
ORU_MUST_CHECK int32_t OruArrayList_Insert(OruArrayList* list, void* item, OruArrayListOrder order);

/* TRUE when the equals callback matches some item. */
ORU_MUST_CHECK BOOL OruArrayList_Contains(OruArrayList* list, const void* item);

/* The first (IndexOf) or last (LastIndexOf) index in [start, start + count)
 * whose item the equals callback matches, -1 when none. A negative start
 * means 0, a negative count the list's count; the range is cut to the
 * list's items. */
ORU_MUST_CHECK int32_t OruArrayList_IndexOf(OruArrayList* list, const void* item, int32_t start,
                                            int32_t count);
ORU_MUST_CHECK int32_t OruArrayList_LastIndexOf(OruArrayList* list, const void* item, int32_t start,
                                                int32_t count);

/* The first item, in order, for which predicate(item, user) is TRUE; NULL
 * when none or for a NULL predicate. */
void* OruArrayList_Find(OruArrayList* list, OruArrayListPredicate predicate, void* user);

/* Removes the first item that equals(list item, item) matches, closing the
 * gap; with freeItem passes it to the free callback. The removed item, NULL
 * when none matched. */
void* OruArrayList_Remove(OruArrayList* list, const void* item, BOOL freeItem);

/* The same by index (NULL for a bad index), for the first and for the last
 * item (NULL for an empty list). */
void* OruArrayList_RemoveAt(OruArrayList* list, int32_t index, BOOL freeItem);
void* OruArrayList_RemoveHead(OruArrayList* list, BOOL freeItem);
void* OruArrayList_RemoveTail(OruArrayList* list, BOOL freeItem);

/* Removes every item for which predicate(item, user) is TRUE, keeping the
 * order of the others; with freeItem passes each to the free callback after
 * the list has been updated. How many were removed; 0 for a NULL predicate
 * or when the working copy cannot be allocated (nothing is removed). */
ORU_MUST_CHECK int32_t OruArrayList_RemoveAll(OruArrayList* list, OruArrayListPredicate predicate,
                                              void* user, BOOL freeItem);

/* Keeps the first occurrence of each item by equals (NULL: the list's own)
 * and removes the later equal ones; with freeItem passes each removed item
 * to the free callback, except one that is the very pointer of an item that
 * stays or of a later removed one, so nothing is freed twice or while still
 * listed. How many were removed; 0 for an empty list; -1 when no equals
 * callback is available. */
ORU_MUST_CHECK int32_t OruArrayList_RemoveDuplicates(OruArrayList* list, OruArrayListEquals equals,
                                                     BOOL freeItem);

/* Empties the list; with freeItem passes every item to the free callback. */
void OruArrayList_Clear(OruArrayList* list, BOOL freeItem);

/* Starts an iteration with ORU_ARRAYLIST_IT_* flags; without the lock flag
 * the copy flag is implied. A copying iteration walks a private copy of the
 * slots, taken under the lock, which it releases at once unless the lock flag
 * is also given (flags LOCK | COPY keep the list locked while the copy is
 * walked, so the walker may remove items from the list). A locking iteration
 * walks the live slots and keeps the lock until OruArrayListIt_Finish: other
 * threads wait, the walking thread may call the list's operations. NULL when
 * an allocation fails. Every iteration ends with OruArrayListIt_Finish. */
OruArrayListIt* OruArrayList_It(OruArrayList* list, uint32_t flags);

/* The next item, advancing; NULL at the end. */
void* OruArrayListIt_Next(OruArrayListIt* it);

/* TRUE when no item is left. */
ORU_MUST_CHECK BOOL OruArrayListIt_Done(OruArrayListIt* it);

/* The item at the position (the one the next OruArrayListIt_Next returns),
 * NULL at the end. */
void* OruArrayListIt_Current(OruArrayListIt* it);

/* Steps over one item without reading it; FALSE when none was left. */
ORU_MUST_CHECK BOOL OruArrayListIt_Move(OruArrayListIt* it);

/* Back to the first position of the iteration's direction. */
void OruArrayListIt_Reset(OruArrayListIt* it);

/* The number of items the iteration walks (taken when it started). */
ORU_MUST_CHECK int32_t OruArrayListIt_Count(OruArrayListIt* it);

/* Ends the iteration: unlocks the list for a locking one, frees a copying
 * one. NULL does nothing. */
void OruArrayListIt_Finish(OruArrayListIt* it);
