/*
 * Hash table: the core's map from untyped keys to untyped values, a chained
 * table whose hashing, comparing, copying and freeing of keys and values are
 * callbacks. Channels, the message-socket layer, the RPC layer, usage
 * analytics and the package repository keep their registries in it.
 *
 * A table created synchronised takes its recursive lock around every
 * operation but OruHashTable_Count, so any thread may use it; an
 * unsynchronised table belongs to one thread or to callers that bracket their
 * use with OruHashTable_Lock/OruHashTable_Unlock. Callbacks run with the lock
 * held and must not wait for another thread that uses the table.
 *
 * Results: OruHashTable_Add returns 0 on success and -1 on failure; the other
 * operations return TRUE/FALSE, a value or a count as stated. Nothing here
 * logs.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

struct OruHashTable;

/* Flags of OruHashTable_New. */
#define ORU_HASHTABLE_NULL_KEYS 1   /* a NULL key may be stored */
#define ORU_HASHTABLE_NULL_VALUES 2 /* a NULL value may be stored */

typedef uint32_t (*OruHashTableHashFn)(const void* key);
/* TRUE when the two keys (or values) are equal. */
typedef BOOL (*OruHashTableCompareFn)(const void* a, const void* b);
/* A new copy owned by the table; NULL on failure. */
typedef void* (*OruHashTableCloneFn)(const void* item);
typedef void (*OruHashTableFreeFn)(void* item);

/* A table of 64 buckets with ratios 3.0 (ideal), 0.0 (lower: never shrink)
 * and 15.0 (upper), pointer hashing and comparing, and no clone or free
 * callbacks. flags is a combination of ORU_HASHTABLE_NULL_KEYS and
 * ORU_HASHTABLE_NULL_VALUES. NULL when an allocation or the lock fails. */
ORU_MUST_CHECK OruHashTable* OruHashTable_New(BOOL synchronized, uint32_t flags);

/* Runs key free and value free on every entry, then frees the table. NULL
 * does nothing. */
void OruHashTable_Free(OruHashTable* table);

/* Stores value under key, cloning each first when a clone callback is set.
 * An existing equal key keeps its entry: a stored key or value that is not
 * the same pointer as the new one is freed and replaced. 0 on success; -1
 * for a NULL key or value the flags refuse, a clone that fails, a table that
 * cannot count another entry, or an allocation failure (clones made for the
 * call are then freed). May rehash to a larger bucket array. */
ORU_MUST_CHECK int OruHashTable_Add(OruHashTable* table, const void* key, const void* value);

/* Removes the entry of key, running key free and value free on it; TRUE when
 * there was one. */
ORU_MUST_CHECK BOOL OruHashTable_Remove(OruHashTable* table, const void* key);

/* Removes the first entry, in bucket order, whose value the value compare
 * callback matches; TRUE when there was one. */
ORU_MUST_CHECK BOOL OruHashTable_RemoveValue(OruHashTable* table, const void* value);

/* The value stored under key, NULL when absent. The pointer stays the
 * table's; with an unsynchronised or concurrently changed table the caller
 * holds the lock while using it. */
void* OruHashTable_GetItemValue(OruHashTable* table, const void* key);

/* Replaces the value of an existing key by value (cloned first when a clone
 * callback is set). The old value is not freed: its owner takes it back
 * with OruHashTable_GetItemValue beforehand. TRUE when the key exists;
 * FALSE when it does not, when the clone fails or when value is NULL and the
 * table refuses NULL values (a clone made for the call is then freed). */
ORU_MUST_CHECK BOOL OruHashTable_SetItemValue(OruHashTable* table, const void* key,
                                              const void* value);

ORU_MUST_CHECK BOOL OruHashTable_ContainsKey(OruHashTable* table, const void* key);

/* TRUE when some entry's value matches by the value compare callback. */
ORU_MUST_CHECK BOOL OruHashTable_ContainsValue(OruHashTable* table, const void* value);

/* The number of entries, read without the lock; 0 for NULL. */
ORU_MUST_CHECK int32_t OruHashTable_Count(OruHashTable* table);

/* The number of buckets, read without the lock; 0 for NULL. */
ORU_MUST_CHECK int32_t OruHashTable_GetBucketCount(OruHashTable* table);

/* Stores in *keys a new array (released with free()) of every key, in
 * bucket order and then chain order, and returns how many. 0 without
 * touching *keys when the table is empty; -1 when the allocation fails. */
ORU_MUST_CHECK int32_t OruHashTable_GetKeys(OruHashTable* table, void*** keys);

/* Removes every entry (running the free callbacks) and moves to 5 buckets;
 * a table that cannot allocate them keeps its current, empty, array. */
void OruHashTable_Clear(OruHashTable* table);

/* Enter and leave the table's lock whether or not it is synchronised; the
 * lock is recursive, so operations may be called while holding it. */
void OruHashTable_Lock(OruHashTable* table);
void OruHashTable_Unlock(OruHashTable* table);

/* Callback setters, called right after OruHashTable_New and before the first
 * entry. A NULL hash or compare callback restores the pointer default; a NULL
 * clone or free callback means none. */
void OruHashTable_SetHashFunction(OruHashTable* table, OruHashTableHashFn fn);
void OruHashTable_SetKeyCompareFunction(OruHashTable* table, OruHashTableCompareFn fn);
void OruHashTable_SetValueCompareFunction(OruHashTable* table, OruHashTableCompareFn fn);
void OruHashTable_SetKeyCloneFunction(OruHashTable* table, OruHashTableCloneFn fn);
void OruHashTable_SetValueCloneFunction(OruHashTable* table, OruHashTableCloneFn fn);
void OruHashTable_SetKeyFreeFunction(OruHashTable* table, OruHashTableFreeFn fn);
void OruHashTable_SetValueFreeFunction(OruHashTable* table, OruHashTableFreeFn fn);

/* Sets the three load ratios (entries per bucket): a table grows when the
 * ratio passes upper (only while upper > ideal), shrinks when it falls below
 * lower (only while lower > 0), and rehashes to about ideal. An ideal ratio
 * that is not above 0 is refused (FALSE, nothing changes). */
ORU_MUST_CHECK BOOL OruHashTable_SetRatios(OruHashTable* table, float ideal, float lower,
                                           float upper);

/* ---- Ready-made callbacks. ---- */

/* The pointer value shifted right by 4 bits. */
uint32_t OruHashTable_PointerHash(const void* key);
/* Pointer equality. */
ORU_MUST_CHECK BOOL OruHashTable_PointerCompare(const void* a, const void* b);
/* The integer stored in the pointer itself (its low 32 bits). */
uint32_t OruHashTable_IntegerHash(const void* key);
/* Equality of the two integers stored in the pointers. */
ORU_MUST_CHECK BOOL OruHashTable_IntegerCompare(const void* a, const void* b);
/* djb2 over the bytes of a NUL-terminated text: 5381, then hash * 33 + byte
 * in unsigned 32-bit arithmetic. NULL hashes to 0. */
uint32_t OruHashTable_StringHash(const void* key);
/* TRUE when both texts are equal or both NULL. */
ORU_MUST_CHECK BOOL OruHashTable_StringCompare(const void* a, const void* b);
/* A new copy of the text; NULL for NULL or on allocation failure. */
ORU_MUST_CHECK void* OruHashTable_StringClone(const void* text);
/* Frees a text made by OruHashTable_StringClone. */
void OruHashTable_StringFree(void* text);
