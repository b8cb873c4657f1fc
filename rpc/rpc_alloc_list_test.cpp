/*
 * Tests of the allocation list of an RPC call: what it ignores, that each
 * pointer is released once with its own function, and its growth.
 */
#include "rpc/rpc_alloc_list.h"

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

namespace
{

std::vector<void*> released;

void Record(void* pointer) { released.push_back(pointer); }

/* NULL pointers, NULL lists and pointers already listed change nothing. */
TEST(CrakeRpcAllocList, IgnoresNullAndDuplicates)
{
    CrakeRpcAllocList list;
    CrakeRpcAllocList_Init(&list);
    EXPECT_TRUE(CrakeRpcAllocList_Add(&list, nullptr, nullptr));
    EXPECT_TRUE(CrakeRpcAllocList_Add(nullptr, &list, nullptr));
    EXPECT_EQ(0u, list.count);
    EXPECT_EQ(nullptr, list.entries);

    void* block = malloc(8);
    EXPECT_TRUE(CrakeRpcAllocList_Add(&list, block, nullptr));
    EXPECT_TRUE(CrakeRpcAllocList_Add(&list, block, nullptr));
    EXPECT_EQ(1u, list.count);
    CrakeRpcAllocList_Release(&list); /* a second free would be reported by ASan */
    EXPECT_EQ(0u, list.count);
    CrakeRpcAllocList_Release(nullptr);
}

/* Entries grow 16 at a time; release runs every entry's function once, in
 * order, and leaves an empty list that can be used again. */
TEST(CrakeRpcAllocList, GrowsAndReleasesEachEntryOnce)
{
    released.clear();
    CrakeRpcAllocList list;
    CrakeRpcAllocList_Init(&list);
    std::vector<int> storage(40);
    for (int& item : storage)
        ASSERT_TRUE(CrakeRpcAllocList_Add(&list, &item, Record));
    EXPECT_EQ(48u, list.capacity);
    CrakeRpcAllocList_Release(&list);
    ASSERT_EQ(storage.size(), released.size());
    for (size_t i = 0; i < storage.size(); i++)
        EXPECT_EQ(&storage[i], released[i]);
    EXPECT_EQ(0u, list.capacity);

    ASSERT_TRUE(CrakeRpcAllocList_Add(&list, malloc(4), nullptr));
    EXPECT_EQ(16u, list.capacity);
    CrakeRpcAllocList_Release(&list);
}

} // namespace
