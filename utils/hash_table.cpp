/*
 * Chained hash table with callback-defined keys and values. Called by the
 * registries of the channel, message-socket, RPC, analytics and package
 * code; any thread for a synchronised table, the owning thread otherwise.
 */
#include "utils/hash_table.h"

#include "utils/critical_section.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr int32_t kInitialBuckets = 64;
constexpr int32_t kMinimumBuckets = 5;
/* Bucket arrays stay well inside a signed 32-bit count. */
constexpr int64_t kMaximumBuckets = int64_t{1} << 30;

struct Entry
{
    void* key;
    void* value;
    Entry* next;
};

} // namespace

struct OruHashTable
{
    uint8_t synchronized;
    uint8_t nullKeys;
    uint8_t nullValues;
    CRITICAL_SECTION lock;
    int32_t bucketCount;
    int32_t count;
    float idealRatio;
    float lowerRatio;
    float upperRatio;
    Entry** buckets;
    OruHashTableHashFn hash;
    OruHashTableCompareFn keyCompare;
    OruHashTableCompareFn valueCompare;
    OruHashTableCloneFn keyClone;
    OruHashTableCloneFn valueClone;
    OruHashTableFreeFn keyFree;
    OruHashTableFreeFn valueFree;
};

namespace
{

uint32_t BucketOf(const OruHashTable* table, const void* key)
{
    return table->hash(key) % static_cast<uint32_t>(table->bucketCount);
}

Entry* FindEntry(const OruHashTable* table, const void* key)
{
    for (Entry* entry = table->buckets[BucketOf(table, key)]; entry; entry = entry->next)
    {
        if (table->keyCompare(entry->key, key))
            return entry;
    }
    return nullptr;
}

/* The first entry, in bucket order, whose value compares equal. */
Entry* FindValue(const OruHashTable* table, const void* value)
{
    for (int32_t i = 0; i < table->bucketCount; i++)
    {
        for (Entry* entry = table->buckets[i]; entry; entry = entry->next)
        {
            if (table->valueCompare(entry->value, value))
                return entry;
        }
    }
    return nullptr;
}

void FreeEntryContents(const OruHashTable* table, Entry* entry)
{
    if (table->keyFree)
        table->keyFree(entry->key);
    if (table->valueFree)
        table->valueFree(entry->value);
}

/* The bucket count for a table of `count` entries: count / ideal, at least
 * 5, then the first odd number from there that no odd number from 3 to 49
 * (other than itself) divides. Such numbers are primes or have only large
 * factors, which keeps the modulo of poor hash values well spread. */
int32_t BucketCountFor(int32_t count, float ideal)
{
    const double quotient = static_cast<double>(count) / static_cast<double>(ideal);
    int64_t n = quotient >= static_cast<double>(kMaximumBuckets) ? kMaximumBuckets
                                                                 : static_cast<int64_t>(quotient);
    if (n < kMinimumBuckets)
        return kMinimumBuckets;
    n |= 1;
    for (;;)
    {
        bool divisible = false;
        for (int64_t d = 3; d <= 49; d += 2)
        {
            if (d != n && n % d == 0)
            {
                divisible = true;
                break;
            }
        }
        if (!divisible)
            return static_cast<int32_t>(n);
        n += 2;
    }
}

/* Moves every entry to a bucket array sized for the current count; on an
 * allocation failure the table stays as it was. */
void Rehash(OruHashTable* table)
{
    const int32_t n = BucketCountFor(table->count, table->idealRatio);
    if (n == table->bucketCount)
        return;
    auto** buckets = static_cast<Entry**>(calloc(static_cast<size_t>(n), sizeof(Entry*)));
    if (!buckets)
        return;
    for (int32_t i = 0; i < table->bucketCount; i++)
    {
        Entry* entry = table->buckets[i];
        while (entry)
        {
            Entry* next = entry->next;
            const uint32_t bucket = table->hash(entry->key) % static_cast<uint32_t>(n);
            entry->next = buckets[bucket];
            buckets[bucket] = entry;
            entry = next;
        }
    }
    free(table->buckets);
    table->buckets = buckets;
    table->bucketCount = n;
}

double LoadOf(const OruHashTable* table)
{
    return static_cast<double>(table->count) / static_cast<double>(table->bucketCount);
}

/* Unlinks and frees the entry of key; the caller holds the lock if needed. */
BOOL RemoveLocked(OruHashTable* table, const void* key)
{
    Entry** link = &table->buckets[BucketOf(table, key)];
    while (*link && !table->keyCompare((*link)->key, key))
        link = &(*link)->next;
    Entry* entry = *link;
    if (!entry)
        return FALSE;
    *link = entry->next;
    FreeEntryContents(table, entry);
    free(entry);
    table->count--;
    if (table->lowerRatio > 0.0f && LoadOf(table) < table->lowerRatio)
        Rehash(table);
    return TRUE;
}

/* Frees what OruHashTable_Add or SetItemValue cloned for a call that then
 * failed; a table without a free callback has no way to release it. */
void DropClone(OruHashTableCloneFn clone, OruHashTableFreeFn release, void* item)
{
    if (clone && release && item)
        release(item);
}

} // namespace

OruHashTable* OruHashTable_New(BOOL synchronized, uint32_t flags)
{
    auto* table = static_cast<OruHashTable*>(calloc(1, sizeof(OruHashTable)));
    if (!table)
        return nullptr;
    table->buckets = static_cast<Entry**>(calloc(kInitialBuckets, sizeof(Entry*)));
    if (!table->buckets || !OruCriticalSection_Init(&table->lock))
    {
        free(table->buckets);
        free(table);
        return nullptr;
    }
    table->synchronized = synchronized ? 1 : 0;
    table->nullKeys = (flags & ORU_HASHTABLE_NULL_KEYS) ? 1 : 0;
    table->nullValues = (flags & ORU_HASHTABLE_NULL_VALUES) ? 1 : 0;
    table->bucketCount = kInitialBuckets;
    table->idealRatio = 3.0f;
    table->lowerRatio = 0.0f;
    table->upperRatio = 15.0f;
    table->hash = OruHashTable_PointerHash;
    table->keyCompare = OruHashTable_PointerCompare;
    table->valueCompare = OruHashTable_PointerCompare;
    return table;
}

void OruHashTable_Free(OruHashTable* table)
{
    if (!table)
        return;
    for (int32_t i = 0; i < table->bucketCount; i++)
    {
        Entry* entry = table->buckets[i];
        while (entry)
        {
            Entry* next = entry->next;
            FreeEntryContents(table, entry);
            free(entry);
            entry = next;
        }
    }
    free(table->buckets);
    OruCriticalSection_Delete(&table->lock);
    free(table);
}

int OruHashTable_Add(OruHashTable* table, const void* key, const void* value)
{
    if (!table)
        return -1;
    if ((!key && !table->nullKeys) || (!value && !table->nullValues))
        return -1;

    void* newKey = const_cast<void*>(key);
    if (table->keyClone)
    {
        newKey = table->keyClone(key);
        if (!newKey && !table->nullKeys)
            return -1;
    }
    void* newValue = const_cast<void*>(value);
    if (table->valueClone)
    {
        newValue = table->valueClone(value);
        if (!newValue && !table->nullValues)
        {
            DropClone(table->keyClone, table->keyFree, newKey);
            return -1;
        }
    }

    OruScopedLock guard(&table->lock, table->synchronized);
    Entry* entry = FindEntry(table, newKey);
    if (entry)
    {
        if (entry->key != newKey)
        {
            if (table->keyFree)
                table->keyFree(entry->key);
            entry->key = newKey;
        }
        if (entry->value != newValue)
        {
            if (table->valueFree)
                table->valueFree(entry->value);
            entry->value = newValue;
        }
        return 0;
    }

    entry = table->count < INT32_MAX ? static_cast<Entry*>(malloc(sizeof(Entry))) : nullptr;
    if (!entry)
    {
        DropClone(table->keyClone, table->keyFree, newKey);
        DropClone(table->valueClone, table->valueFree, newValue);
        return -1;
    }
    const uint32_t bucket = BucketOf(table, newKey);
    entry->key = newKey;
    entry->value = newValue;
    entry->next = table->buckets[bucket];
    table->buckets[bucket] = entry;
    table->count++;
    if (table->upperRatio > table->idealRatio && LoadOf(table) > table->upperRatio)
        Rehash(table);
    return 0;
}

BOOL OruHashTable_Remove(OruHashTable* table, const void* key)
{
    if (!table)
        return FALSE;
    OruScopedLock guard(&table->lock, table->synchronized);
    return RemoveLocked(table, key);
}

BOOL OruHashTable_RemoveValue(OruHashTable* table, const void* value)
{
    if (!table)
        return FALSE;
    OruScopedLock guard(&table->lock, table->synchronized);
    const Entry* entry = FindValue(table, value);
    return entry ? RemoveLocked(table, entry->key) : FALSE;
}

void* OruHashTable_GetItemValue(OruHashTable* table, const void* key)
{
    if (!table)
        return nullptr;
    OruScopedLock guard(&table->lock, table->synchronized);
    Entry* entry = FindEntry(table, key);
    return entry ? entry->value : nullptr;
}

BOOL OruHashTable_SetItemValue(OruHashTable* table, const void* key, const void* value)
{
    if (!table)
        return FALSE;
    if (!value && !table->nullValues)
        return FALSE;
    void* newValue = const_cast<void*>(value);
    if (table->valueClone)
    {
        newValue = table->valueClone(value);
        if (!newValue && !table->nullValues)
            return FALSE;
    }
    OruScopedLock guard(&table->lock, table->synchronized);
    Entry* entry = FindEntry(table, key);
    if (!entry)
    {
        DropClone(table->valueClone, table->valueFree, newValue);
        return FALSE;
    }
    entry->value = newValue;
    return TRUE;
}

BOOL OruHashTable_ContainsKey(OruHashTable* table, const void* key)
{
    if (!table)
        return FALSE;
    OruScopedLock guard(&table->lock, table->synchronized);
    return FindEntry(table, key) ? TRUE : FALSE;
}

BOOL OruHashTable_ContainsValue(OruHashTable* table, const void* value)
{
    if (!table)
        return FALSE;
    OruScopedLock guard(&table->lock, table->synchronized);
    return FindValue(table, value) ? TRUE : FALSE;
}

int32_t OruHashTable_Count(OruHashTable* table) { return table ? table->count : 0; }

int32_t OruHashTable_GetBucketCount(OruHashTable* table) { return table ? table->bucketCount : 0; }

int32_t OruHashTable_GetKeys(OruHashTable* table, void*** keys)
{
    if (!table || !keys)
        return -1;
    OruScopedLock guard(&table->lock, table->synchronized);
    if (table->count == 0)
        return 0;
    auto** array = static_cast<void**>(calloc(static_cast<size_t>(table->count), sizeof(void*)));
    if (!array)
        return -1;
    int32_t n = 0;
    for (int32_t i = 0; i < table->bucketCount; i++)
    {
        for (Entry* entry = table->buckets[i]; entry; entry = entry->next)
            array[n++] = entry->key;
    }
    *keys = array;
    return n;
}

void OruHashTable_Clear(OruHashTable* table)
{
    if (!table)
        return;
    OruScopedLock guard(&table->lock, table->synchronized);
    for (int32_t i = 0; i < table->bucketCount; i++)
    {
        Entry* entry = table->buckets[i];
        table->buckets[i] = nullptr;
        while (entry)
        {
            Entry* next = entry->next;
            FreeEntryContents(table, entry);
            free(entry);
            entry = next;
        }
    }
    table->count = 0;
    Rehash(table);
}

void OruHashTable_Lock(OruHashTable* table) { OruCriticalSection_Enter(&table->lock); }

void OruHashTable_Unlock(OruHashTable* table) { OruCriticalSection_Leave(&table->lock); }

void OruHashTable_SetHashFunction(OruHashTable* table, OruHashTableHashFn fn)
{
    table->hash = fn ? fn : OruHashTable_PointerHash;
}

void OruHashTable_SetKeyCompareFunction(OruHashTable* table, OruHashTableCompareFn fn)
{
    table->keyCompare = fn ? fn : OruHashTable_PointerCompare;
}

void OruHashTable_SetValueCompareFunction(OruHashTable* table, OruHashTableCompareFn fn)
{
    table->valueCompare = fn ? fn : OruHashTable_PointerCompare;
}

void OruHashTable_SetKeyCloneFunction(OruHashTable* table, OruHashTableCloneFn fn)
{
    table->keyClone = fn;
}

void OruHashTable_SetValueCloneFunction(OruHashTable* table, OruHashTableCloneFn fn)
{
    table->valueClone = fn;
}

void OruHashTable_SetKeyFreeFunction(OruHashTable* table, OruHashTableFreeFn fn)
{
    table->keyFree = fn;
}

void OruHashTable_SetValueFreeFunction(OruHashTable* table, OruHashTableFreeFn fn)
{
    table->valueFree = fn;
}

BOOL OruHashTable_SetRatios(OruHashTable* table, float ideal, float lower, float upper)
{
    /* The ideal ratio divides the entry count when rehashing. */
    if (!table || !(ideal > 0.0f))
        return FALSE;
    OruScopedLock guard(&table->lock, table->synchronized);
    table->idealRatio = ideal;
    table->lowerRatio = lower;
    table->upperRatio = upper;
    return TRUE;
}

uint32_t OruHashTable_PointerHash(const void* key)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key) >> 4);
}

BOOL OruHashTable_PointerCompare(const void* a, const void* b) { return a == b ? TRUE : FALSE; }

uint32_t OruHashTable_IntegerHash(const void* key)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(key));
}

BOOL OruHashTable_IntegerCompare(const void* a, const void* b)
{
    return reinterpret_cast<uintptr_t>(a) == reinterpret_cast<uintptr_t>(b) ? TRUE : FALSE;
}

uint32_t OruHashTable_StringHash(const void* key)
{
    if (!key)
        return 0;
    uint32_t hash = 5381;
    for (const auto* p = static_cast<const unsigned char*>(key); *p; p++)
        hash = hash * 33u + *p;
    return hash;
}

BOOL OruHashTable_StringCompare(const void* a, const void* b)
{
    if (!a || !b)
        return a == b ? TRUE : FALSE;
    return strcmp(static_cast<const char*>(a), static_cast<const char*>(b)) == 0 ? TRUE : FALSE;
}

void* OruHashTable_StringClone(const void* text)
{
    return text ? strdup(static_cast<const char*>(text)) : nullptr;
}

void OruHashTable_StringFree(void* text) { free(text); }
