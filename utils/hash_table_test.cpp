/*
 * Tests of the hash table: growth and shrinking at its bucket sizes,
 * replacement and freeing of keys and values, NULL policies, key listing,
 * the ready-made callbacks and concurrent use of a synchronised table.
 */
#include "utils/hash_table.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace
{

struct TableDeleter
{
    void operator()(OruHashTable* t) const { OruHashTable_Free(t); }
};
using TablePtr = std::unique_ptr<OruHashTable, TableDeleter>;

void* Int(uintptr_t v) { return reinterpret_cast<void*>(v); }

TablePtr IntegerTable(BOOL synchronized = FALSE, uint32_t flags = 0)
{
    TablePtr table(OruHashTable_New(synchronized, flags));
    if (table)
    {
        OruHashTable_SetHashFunction(table.get(), OruHashTable_IntegerHash);
        OruHashTable_SetKeyCompareFunction(table.get(), OruHashTable_IntegerCompare);
    }
    return table;
}

/* Counts what the table frees, to check that each item is freed once. */
std::atomic<int> gKeyFrees{0};
std::atomic<int> gValueFrees{0};
void CountKeyFree(void*) { gKeyFrees++; }
void CountValueFree(void*) { gValueFrees++; }

void ResetFrees()
{
    gKeyFrees = 0;
    gValueFrees = 0;
}

// The bucket count follows count / 3 moved to the next number without a small
// odd divisor, and only once the load passes 15.
TEST(HashTable, GrowsAtItsBucketSizes)
{
    struct Case
    {
        int entries;
        int buckets;
    };
    const Case cases[] = {{0, 64}, {960, 64}, {961, 331}, {4965, 331}, {4966, 1657}};
    TablePtr table = IntegerTable();
    ASSERT_TRUE(table);
    int added = 0;
    for (const Case& c : cases)
    {
        for (; added < c.entries; added++)
            ASSERT_EQ(OruHashTable_Add(table.get(), Int(added + 1), Int(1)), 0);
        EXPECT_EQ(OruHashTable_Count(table.get()), c.entries);
        EXPECT_EQ(OruHashTable_GetBucketCount(table.get()), c.buckets) << c.entries;
    }
    for (int i = 1; i <= added; i++)
        ASSERT_EQ(OruHashTable_GetItemValue(table.get(), Int(i)), Int(1)) << i;
}

// With the default lower ratio removing every entry keeps the buckets; with a
// lower ratio of 1 the table shrinks once the load falls below it.
TEST(HashTable, ShrinksOnlyWithALowerRatio)
{
    for (const float lower : {0.0f, 1.0f})
    {
        TablePtr table = IntegerTable();
        ASSERT_TRUE(OruHashTable_SetRatios(table.get(), 3.0f, lower, 15.0f));
        for (int i = 1; i <= 961; i++)
            ASSERT_EQ(OruHashTable_Add(table.get(), Int(i), Int(i)), 0);
        ASSERT_EQ(OruHashTable_GetBucketCount(table.get()), 331);
        for (int i = 961; i > 330; i--)
            ASSERT_TRUE(OruHashTable_Remove(table.get(), Int(i)));
        EXPECT_EQ(OruHashTable_GetBucketCount(table.get()), lower > 0 ? 113 : 331);
        for (int i = 330; i >= 1; i--)
            ASSERT_TRUE(OruHashTable_Remove(table.get(), Int(i)));
        EXPECT_EQ(OruHashTable_Count(table.get()), 0);
        if (lower == 0.0f)
        {
            EXPECT_EQ(OruHashTable_GetBucketCount(table.get()), 331);
        }
    }
}

// An equal key with a new value frees the old value and keeps one entry; the
// same key and value again frees nothing.
TEST(HashTable, AddReplacesAndFreesOnlyWhatChanged)
{
    ResetFrees();
    TablePtr table = IntegerTable();
    OruHashTable_SetKeyFreeFunction(table.get(), CountKeyFree);
    OruHashTable_SetValueFreeFunction(table.get(), CountValueFree);
    ASSERT_EQ(OruHashTable_Add(table.get(), Int(7), Int(100)), 0);
    ASSERT_EQ(OruHashTable_Add(table.get(), Int(7), Int(200)), 0);
    EXPECT_EQ(gValueFrees, 1);
    EXPECT_EQ(gKeyFrees, 0);
    ASSERT_EQ(OruHashTable_Add(table.get(), Int(7), Int(200)), 0);
    EXPECT_EQ(gValueFrees, 1);
    EXPECT_EQ(OruHashTable_Count(table.get()), 1);
    EXPECT_EQ(OruHashTable_GetItemValue(table.get(), Int(7)), Int(200));
    table.reset();
    EXPECT_EQ(gKeyFrees, 1);
    EXPECT_EQ(gValueFrees, 2);
}

// Flags decide whether a NULL key or value is stored or refused with -1.
TEST(HashTable, NullPolicyFollowsFlags)
{
    struct Case
    {
        uint32_t flags;
        int nullKey;
        int nullValue;
    };
    const Case cases[] = {{0, -1, -1},
                          {ORU_HASHTABLE_NULL_KEYS, 0, -1},
                          {ORU_HASHTABLE_NULL_VALUES, -1, 0},
                          {ORU_HASHTABLE_NULL_KEYS | ORU_HASHTABLE_NULL_VALUES, 0, 0}};
    for (const Case& c : cases)
    {
        TablePtr table(OruHashTable_New(FALSE, c.flags));
        EXPECT_EQ(OruHashTable_Add(table.get(), nullptr, Int(1)), c.nullKey) << c.flags;
        EXPECT_EQ(OruHashTable_Add(table.get(), Int(2), nullptr), c.nullValue) << c.flags;
        EXPECT_EQ(OruHashTable_ContainsKey(table.get(), nullptr), c.nullKey == 0);
        EXPECT_EQ(OruHashTable_SetItemValue(table.get(), Int(2), nullptr), c.nullValue == 0);
    }
}

// Keys come back in one new array; an empty table gives 0 and leaves the out
// argument alone.
TEST(HashTable, GetKeysListsEveryKey)
{
    TablePtr table = IntegerTable();
    void** keys = reinterpret_cast<void**>(Int(0x1234));
    EXPECT_EQ(OruHashTable_GetKeys(table.get(), &keys), 0);
    EXPECT_EQ(keys, reinterpret_cast<void**>(Int(0x1234)));
    for (uintptr_t i = 1; i <= 100; i++)
        ASSERT_EQ(OruHashTable_Add(table.get(), Int(i), Int(i)), 0);
    ASSERT_EQ(OruHashTable_GetKeys(table.get(), &keys), 100);
    std::set<uintptr_t> seen;
    for (int i = 0; i < 100; i++)
        seen.insert(reinterpret_cast<uintptr_t>(keys[i]));
    free(keys);
    EXPECT_EQ(seen.size(), 100u);
    EXPECT_EQ(*seen.begin(), 1u);
    EXPECT_EQ(*seen.rbegin(), 100u);
}

// Clear frees every entry and moves to 5 buckets, where a second Clear stays.
TEST(HashTable, ClearFreesAndMovesToFiveBuckets)
{
    ResetFrees();
    TablePtr table = IntegerTable();
    OruHashTable_SetValueFreeFunction(table.get(), CountValueFree);
    for (uintptr_t i = 1; i <= 10; i++)
        ASSERT_EQ(OruHashTable_Add(table.get(), Int(i), Int(i)), 0);
    OruHashTable_Clear(table.get());
    EXPECT_EQ(gValueFrees, 10);
    EXPECT_EQ(OruHashTable_Count(table.get()), 0);
    EXPECT_EQ(OruHashTable_GetBucketCount(table.get()), 5);
    OruHashTable_Clear(table.get());
    EXPECT_EQ(OruHashTable_GetBucketCount(table.get()), 5);
    ASSERT_EQ(OruHashTable_Add(table.get(), Int(3), Int(3)), 0);
    EXPECT_EQ(OruHashTable_GetItemValue(table.get(), Int(3)), Int(3));
}

// A text-keyed table copies its keys, finds them by content and frees them.
TEST(HashTable, TextKeysAreCopiedAndComparedByContent)
{
    TablePtr table(OruHashTable_New(FALSE, 0));
    OruHashTable_SetHashFunction(table.get(), OruHashTable_StringHash);
    OruHashTable_SetKeyCompareFunction(table.get(), OruHashTable_StringCompare);
    OruHashTable_SetKeyCloneFunction(table.get(), OruHashTable_StringClone);
    OruHashTable_SetKeyFreeFunction(table.get(), OruHashTable_StringFree);
    char key[] = "channel";
    ASSERT_EQ(OruHashTable_Add(table.get(), key, Int(1)), 0);
    key[0] = 'X';
    EXPECT_EQ(OruHashTable_GetItemValue(table.get(), "channel"), Int(1));
    EXPECT_FALSE(OruHashTable_ContainsKey(table.get(), key));
    ASSERT_EQ(OruHashTable_Add(table.get(), "channel", Int(2)), 0);
    EXPECT_EQ(OruHashTable_Count(table.get()), 1);
    EXPECT_TRUE(OruHashTable_Remove(table.get(), "channel"));
    EXPECT_FALSE(OruHashTable_Remove(table.get(), "channel"));
}

// Known answers of the ready-made hash and compare callbacks.
TEST(HashTable, ReadyMadeCallbacks)
{
    EXPECT_EQ(OruHashTable_StringHash(""), 5381u);
    EXPECT_EQ(OruHashTable_StringHash("a"), 177670u);
    EXPECT_EQ(OruHashTable_StringHash("hello"), 261238937u);
    EXPECT_EQ(OruHashTable_PointerHash(Int(0x1230)), 0x123u);
    EXPECT_EQ(OruHashTable_IntegerHash(Int(42)), 42u);
    EXPECT_TRUE(OruHashTable_StringCompare(nullptr, nullptr));
    EXPECT_FALSE(OruHashTable_StringCompare("a", nullptr));
    EXPECT_TRUE(OruHashTable_StringCompare("ab", "ab"));
    EXPECT_FALSE(OruHashTable_IntegerCompare(Int(1), Int(2)));
}

// Values are found, replaced without freeing the old one, and removed by
// value; SetItemValue of a missing key fails.
TEST(HashTable, ValueOperations)
{
    ResetFrees();
    TablePtr table = IntegerTable();
    OruHashTable_SetValueFreeFunction(table.get(), CountValueFree);
    ASSERT_EQ(OruHashTable_Add(table.get(), Int(1), Int(10)), 0);
    ASSERT_EQ(OruHashTable_Add(table.get(), Int(2), Int(20)), 0);
    EXPECT_TRUE(OruHashTable_ContainsValue(table.get(), Int(20)));
    EXPECT_TRUE(OruHashTable_SetItemValue(table.get(), Int(2), Int(30)));
    EXPECT_EQ(gValueFrees, 0);
    EXPECT_FALSE(OruHashTable_SetItemValue(table.get(), Int(3), Int(30)));
    EXPECT_FALSE(OruHashTable_ContainsValue(table.get(), Int(20)));
    EXPECT_TRUE(OruHashTable_RemoveValue(table.get(), Int(30)));
    EXPECT_FALSE(OruHashTable_ContainsKey(table.get(), Int(2)));
    EXPECT_EQ(gValueFrees, 1);
    EXPECT_FALSE(OruHashTable_RemoveValue(table.get(), Int(30)));
}

/* Clones that fail on demand, to check what a failed Add leaves behind. */
bool gFailValueClone = false;
void* CloneText(const void* text) { return OruHashTable_StringClone(text); }
void* CloneOrFail(const void* text)
{
    return gFailValueClone ? nullptr : OruHashTable_StringClone(text);
}
std::atomic<int> gTextFrees{0};
void FreeText(void* text)
{
    gTextFrees++;
    free(text);
}

// A value clone that fails makes Add return -1 and frees the key's clone; a
// SetItemValue of a missing key frees its value clone.
TEST(HashTable, FailedCallsFreeTheirClones)
{
    gTextFrees = 0;
    TablePtr table(OruHashTable_New(FALSE, 0));
    OruHashTable_SetHashFunction(table.get(), OruHashTable_StringHash);
    OruHashTable_SetKeyCompareFunction(table.get(), OruHashTable_StringCompare);
    OruHashTable_SetKeyCloneFunction(table.get(), CloneText);
    OruHashTable_SetKeyFreeFunction(table.get(), FreeText);
    OruHashTable_SetValueCloneFunction(table.get(), CloneOrFail);
    OruHashTable_SetValueFreeFunction(table.get(), FreeText);
    gFailValueClone = true;
    EXPECT_EQ(OruHashTable_Add(table.get(), "k", "v"), -1);
    EXPECT_EQ(gTextFrees, 1);
    gFailValueClone = false;
    EXPECT_FALSE(OruHashTable_SetItemValue(table.get(), "missing", "v"));
    EXPECT_EQ(gTextFrees, 2);
    EXPECT_EQ(OruHashTable_Count(table.get()), 0);
}

// Threads adding, reading and removing their own keys in a synchronised table
// leave exactly the keys they kept; Lock/Unlock nest around operations.
TEST(HashTable, SynchronizedTableSharedByThreads)
{
    TablePtr table = IntegerTable(TRUE);
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
    {
        threads.emplace_back(
            [&table, t]
            {
                for (int i = 0; i < kPerThread; i++)
                {
                    const uintptr_t key = static_cast<uintptr_t>(t * kPerThread + i + 1);
                    EXPECT_EQ(OruHashTable_Add(table.get(), Int(key), Int(key)), 0);
                    EXPECT_EQ(OruHashTable_GetItemValue(table.get(), Int(key)), Int(key));
                    if (i % 2)
                    {
                        EXPECT_TRUE(OruHashTable_Remove(table.get(), Int(key)));
                    }
                }
            });
    }
    for (auto& thread : threads)
        thread.join();
    OruHashTable_Lock(table.get());
    OruHashTable_Lock(table.get());
    EXPECT_EQ(OruHashTable_Count(table.get()), kThreads * kPerThread / 2);
    EXPECT_TRUE(OruHashTable_ContainsKey(table.get(), Int(1)));
    OruHashTable_Unlock(table.get());
    OruHashTable_Unlock(table.get());
}

} // namespace
