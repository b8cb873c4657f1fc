/*
 * Tests of the array list: growth, insertion and removal, searches,
 * duplicate removal, the iterators and concurrent use of a synchronised list.
 */
#include "utils/array_list.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace
{

struct ListDeleter
{
    void operator()(OruArrayList* l) const { OruArrayList_Free(l); }
};
using ListPtr = std::unique_ptr<OruArrayList, ListDeleter>;

void* Int(uintptr_t v) { return reinterpret_cast<void*>(v); }

std::vector<uintptr_t> Contents(OruArrayList* list)
{
    std::vector<uintptr_t> out;
    for (int32_t i = 0; i < OruArrayList_Count(list); i++)
        out.push_back(reinterpret_cast<uintptr_t>(OruArrayList_GetItem(list, i)));
    return out;
}

ListPtr ListOf(const std::vector<uintptr_t>& items, BOOL synchronized = FALSE)
{
    ListPtr list(OruArrayList_New(synchronized));
    for (uintptr_t item : items)
        EXPECT_GE(OruArrayList_Add(list.get(), Int(item)), 0);
    return list;
}

std::atomic<int> gFrees{0};
void CountFree(void*) { gFrees++; }

/* Items are pointers to ints here, compared by the int they point to. */
BOOL IntPointeeEquals(const void* a, const void* b)
{
    return *static_cast<const int*>(a) == *static_cast<const int*>(b);
}

// Add doubles the capacity when full: the 33rd item gives 64, the 65th 128.
TEST(ArrayList, AddGrowsByTheFactor)
{
    ListPtr list(OruArrayList_New(FALSE));
    ASSERT_TRUE(list);
    const struct
    {
        int items;
        uint32_t capacity;
    } cases[] = {{0, 32}, {32, 32}, {33, 64}, {64, 64}, {65, 128}};
    int added = 0;
    for (const auto& c : cases)
    {
        for (; added < c.items; added++)
            ASSERT_EQ(OruArrayList_Add(list.get(), Int(added + 1)), added);
        EXPECT_EQ(OruArrayList_Capacity(list.get()), c.capacity) << c.items;
    }
    EXPECT_EQ(OruArrayList_GetTail(list.get()), Int(65));
}

// InsertAt accepts 0..count and refuses count + 1 and -1.
TEST(ArrayList, InsertAtIndexRange)
{
    const struct
    {
        int32_t index;
        BOOL result;
        std::vector<uintptr_t> after;
    } cases[] = {{3, TRUE, {1, 2, 3, 9}},
                 {0, TRUE, {9, 1, 2, 3}},
                 {1, TRUE, {1, 9, 2, 3}},
                 {4, FALSE, {1, 2, 3}},
                 {-1, FALSE, {1, 2, 3}}};
    for (const auto& c : cases)
    {
        ListPtr list = ListOf({1, 2, 3});
        EXPECT_EQ(OruArrayList_InsertAt(list.get(), c.index, Int(9)), c.result) << c.index;
        EXPECT_EQ(Contents(list.get()), c.after) << c.index;
    }
}

// Head and tail of one item are that item; of none, NULL.
TEST(ArrayList, HeadAndTail)
{
    ListPtr list = ListOf({5});
    EXPECT_EQ(OruArrayList_GetHead(list.get()), Int(5));
    EXPECT_EQ(OruArrayList_GetTail(list.get()), Int(5));
    OruArrayList_RemoveHead(list.get(), FALSE);
    EXPECT_EQ(OruArrayList_GetHead(list.get()), nullptr);
    EXPECT_EQ(OruArrayList_GetTail(list.get()), nullptr);
    EXPECT_TRUE(OruArrayList_IsEmpty(list.get()));
}

// Every kind of iteration yields the items in its direction, for 3, 1 and 0
// items, and Reset starts over.
TEST(ArrayList, IteratorsWalkInTheirDirection)
{
    const uint32_t flagSets[] = {0, ORU_ARRAYLIST_IT_LOCK, ORU_ARRAYLIST_IT_COPY,
                                 ORU_ARRAYLIST_IT_LOCK | ORU_ARRAYLIST_IT_COPY};
    const std::vector<std::vector<uintptr_t>> lists = {{1, 2, 3}, {1}, {}};
    for (uint32_t base : flagSets)
    {
        for (bool reverse : {false, true})
        {
            for (const auto& items : lists)
            {
                ListPtr list = ListOf(items);
                const uint32_t flags = base | (reverse ? ORU_ARRAYLIST_IT_REVERSE : 0);
                OruArrayListIt* it = OruArrayList_It(list.get(), flags);
                ASSERT_TRUE(it);
                EXPECT_EQ(OruArrayListIt_Count(it), static_cast<int32_t>(items.size()));
                std::vector<uintptr_t> expected = items;
                if (reverse)
                    expected.assign(items.rbegin(), items.rend());
                for (int round = 0; round < 2; round++)
                {
                    std::vector<uintptr_t> walked;
                    for (int guard = 0; guard < 10 && !OruArrayListIt_Done(it); guard++)
                        walked.push_back(reinterpret_cast<uintptr_t>(OruArrayListIt_Next(it)));
                    EXPECT_EQ(walked, expected) << flags;
                    EXPECT_EQ(OruArrayListIt_Next(it), nullptr);
                    EXPECT_FALSE(OruArrayListIt_Move(it));
                    OruArrayListIt_Reset(it);
                }
                OruArrayListIt_Finish(it);
            }
        }
    }
}

// Current shows the item Next returns; Move steps over it.
TEST(ArrayList, IteratorCurrentAndMove)
{
    ListPtr list = ListOf({1, 2, 3});
    OruArrayListIt* it = OruArrayList_It(list.get(), 0);
    EXPECT_EQ(OruArrayListIt_Current(it), Int(1));
    EXPECT_TRUE(OruArrayListIt_Move(it));
    EXPECT_EQ(OruArrayListIt_Next(it), Int(2));
    EXPECT_EQ(OruArrayListIt_Current(it), Int(3));
    OruArrayListIt_Finish(it);
}

// A copy walked under the lock lets the walker remove items from the list.
TEST(ArrayList, LockedCopyAllowsRemovalWhileWalking)
{
    ListPtr list = ListOf({1, 2, 3, 4, 5, 6}, TRUE);
    OruArrayListIt* it = OruArrayList_It(list.get(), ORU_ARRAYLIST_IT_LOCK | ORU_ARRAYLIST_IT_COPY);
    int walked = 0;
    for (int guard = 0; guard < 10 && !OruArrayListIt_Done(it); guard++)
    {
        void* item = OruArrayListIt_Next(it);
        walked++;
        if (reinterpret_cast<uintptr_t>(item) % 2 == 0)
        {
            EXPECT_EQ(OruArrayList_Remove(list.get(), item, FALSE), item);
        }
    }
    OruArrayListIt_Finish(it);
    EXPECT_EQ(walked, 6);
    EXPECT_EQ(Contents(list.get()), (std::vector<uintptr_t>{1, 3, 5}));
}

// A live walk whose walker removes items never reads past the list, and a
// nested locking walk on the same thread gets its own iterator.
TEST(ArrayList, LiveWalkStaysInsideTheList)
{
    ListPtr list = ListOf({1, 2, 3, 4}, TRUE);
    OruArrayListIt* outer = OruArrayList_It(list.get(), ORU_ARRAYLIST_IT_LOCK);
    OruArrayListIt* inner = OruArrayList_It(list.get(), ORU_ARRAYLIST_IT_LOCK);
    ASSERT_NE(outer, inner);
    EXPECT_EQ(OruArrayListIt_Next(inner), Int(1));
    OruArrayListIt_Finish(inner);
    EXPECT_EQ(OruArrayListIt_Next(outer), Int(1));
    OruArrayList_Clear(list.get(), FALSE);
    EXPECT_TRUE(OruArrayListIt_Done(outer));
    EXPECT_EQ(OruArrayListIt_Next(outer), nullptr);
    OruArrayListIt_Finish(outer);
    OruArrayListIt* again = OruArrayList_It(list.get(), ORU_ARRAYLIST_IT_LOCK);
    EXPECT_TRUE(OruArrayListIt_Done(again));
    OruArrayListIt_Finish(again);
}

// Duplicates after the first occurrence go; a freed duplicate is never a
// pointer that stays listed.
TEST(ArrayList, RemoveDuplicates)
{
    gFrees = 0;
    ListPtr list = ListOf({1, 2, 1, 3, 2});
    OruArrayList_Object(list.get())->objectFree = CountFree;
    EXPECT_EQ(OruArrayList_RemoveDuplicates(list.get(), nullptr, TRUE), 2);
    EXPECT_EQ(Contents(list.get()), (std::vector<uintptr_t>{1, 2, 3}));
    EXPECT_EQ(gFrees, 0);

    int a1 = 1, b = 2, a2 = 1, a3 = 1;
    ListPtr equalItems(OruArrayList_New(FALSE));
    for (int* p : {&a1, &b, &a2, &a3, &a2})
        EXPECT_GE(OruArrayList_Add(equalItems.get(), p), 0);
    OruArrayList_Object(equalItems.get())->objectFree = CountFree;
    EXPECT_EQ(OruArrayList_RemoveDuplicates(equalItems.get(), IntPointeeEquals, TRUE), 3);
    EXPECT_EQ(OruArrayList_Count(equalItems.get()), 2);
    EXPECT_EQ(gFrees, 2); /* a2 once, a3 once */
    OruArrayList_Object(equalItems.get())->objectFree = nullptr;

    ListPtr empty(OruArrayList_New(FALSE));
    EXPECT_EQ(OruArrayList_RemoveDuplicates(empty.get(), nullptr, FALSE), 0);
    EXPECT_GE(OruArrayList_Add(empty.get(), Int(1)), 0);
    OruArrayList_Object(empty.get())->objectEquals = nullptr;
    EXPECT_EQ(OruArrayList_RemoveDuplicates(empty.get(), nullptr, FALSE), -1);
}

// The default equals matches only the identical pointer; a custom one
// matches by content.
TEST(ArrayList, RemoveUsesTheEqualsCallback)
{
    int x = 7, y = 7;
    ListPtr list(OruArrayList_New(FALSE));
    EXPECT_GE(OruArrayList_Add(list.get(), &x), 0);
    EXPECT_EQ(OruArrayList_Remove(list.get(), &y, FALSE), nullptr);
    EXPECT_TRUE(OruArrayList_Contains(list.get(), &x));
    OruArrayList_Object(list.get())->objectEquals = IntPointeeEquals;
    EXPECT_EQ(OruArrayList_Remove(list.get(), &y, FALSE), &x);
    EXPECT_TRUE(OruArrayList_IsEmpty(list.get()));
}

int CompareInts(const void* a, const void* b)
{
    const auto x = reinterpret_cast<intptr_t>(a) / 10;
    const auto y = reinterpret_cast<intptr_t>(b) / 10;
    return x < y ? -1 : (x > y ? 1 : 0);
}

// Sorted insertion keeps the order and puts an equal item after the existing
// equal ones (items compare by their tens digit).
TEST(ArrayList, InsertKeepsSortedOrder)
{
    ListPtr list(OruArrayList_New(FALSE));
    const uintptr_t inserts[] = {30, 10, 20, 21, 11, 31, 5};
    for (uintptr_t v : inserts)
        EXPECT_GE(OruArrayList_Insert(list.get(), Int(v), CompareInts), 0);
    EXPECT_EQ(Contents(list.get()), (std::vector<uintptr_t>{5, 10, 11, 20, 21, 30, 31}));
    EXPECT_EQ(OruArrayList_Insert(list.get(), Int(1), nullptr), -1);
}

// IndexOf and LastIndexOf search their range, which is cut to the list.
TEST(ArrayList, IndexSearchesWithRanges)
{
    ListPtr list = ListOf({1, 2, 1, 2, 1});
    const struct
    {
        uintptr_t item;
        int32_t start, count;
        int32_t first, last;
    } cases[] = {{1, 0, -1, 0, 4},  {2, -5, -1, 1, 3},  {1, 1, 2, 2, 2},   {1, 3, 100, 4, 4},
                 {2, 4, 1, -1, -1}, {9, 0, -1, -1, -1}, {1, 5, 1, -1, -1}, {1, 99, -1, -1, -1}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(OruArrayList_IndexOf(list.get(), Int(c.item), c.start, c.count), c.first)
            << c.item << " " << c.start << " " << c.count;
        EXPECT_EQ(OruArrayList_LastIndexOf(list.get(), Int(c.item), c.start, c.count), c.last)
            << c.item << " " << c.start << " " << c.count;
    }
}

BOOL IsEven(void* item, void*) { return reinterpret_cast<uintptr_t>(item) % 2 == 0; }
BOOL Equals(void* item, void* user) { return item == user; }

// RemoveAll takes every matching item and frees each once; Find returns the
// first match.
TEST(ArrayList, RemoveAllAndFind)
{
    gFrees = 0;
    ListPtr list = ListOf({1, 2, 3, 4, 5, 6});
    OruArrayList_Object(list.get())->objectFree = CountFree;
    EXPECT_EQ(OruArrayList_Find(list.get(), IsEven, nullptr), Int(2));
    EXPECT_EQ(OruArrayList_Find(list.get(), Equals, Int(9)), nullptr);
    EXPECT_EQ(OruArrayList_RemoveAll(list.get(), IsEven, nullptr, TRUE), 3);
    EXPECT_EQ(gFrees, 3);
    EXPECT_EQ(Contents(list.get()), (std::vector<uintptr_t>{1, 3, 5}));
    EXPECT_EQ(OruArrayList_RemoveAll(list.get(), nullptr, nullptr, TRUE), 0);
    OruArrayList_Object(list.get())->objectFree = nullptr;
}

// Removal by index, head and tail closes the gap; bad indices give NULL.
TEST(ArrayList, RemoveByPosition)
{
    ListPtr list = ListOf({1, 2, 3, 4});
    EXPECT_EQ(OruArrayList_RemoveAt(list.get(), 1, FALSE), Int(2));
    EXPECT_EQ(OruArrayList_RemoveAt(list.get(), 3, FALSE), nullptr);
    EXPECT_EQ(OruArrayList_RemoveAt(list.get(), -1, FALSE), nullptr);
    EXPECT_EQ(OruArrayList_RemoveTail(list.get(), FALSE), Int(4));
    EXPECT_EQ(OruArrayList_RemoveHead(list.get(), FALSE), Int(1));
    EXPECT_EQ(Contents(list.get()), (std::vector<uintptr_t>{3}));
    EXPECT_TRUE(OruArrayList_SetItem(list.get(), 0, Int(8)));
    EXPECT_FALSE(OruArrayList_SetItem(list.get(), 1, Int(8)));
    void** items = nullptr;
    EXPECT_EQ(OruArrayList_Items(list.get(), &items), 1);
    EXPECT_EQ(items[0], Int(8));
}

// Free and Clear pass each item to the free callback once.
TEST(ArrayList, FreeReleasesItems)
{
    gFrees = 0;
    ListPtr list = ListOf({1, 2, 3});
    OruArrayList_Object(list.get())->objectFree = CountFree;
    OruArrayList_Clear(list.get(), FALSE);
    EXPECT_EQ(gFrees, 0);
    EXPECT_GE(OruArrayList_Add(list.get(), Int(1)), 0);
    EXPECT_GE(OruArrayList_Add(list.get(), Int(2)), 0);
    list.reset();
    EXPECT_EQ(gFrees, 2);
}

// Writers add and remove while a reader walks locked iterations: every walk
// sees a consistent list and the final count is exact.
TEST(ArrayList, SynchronizedListSharedByThreads)
{
    ListPtr list(OruArrayList_New(TRUE));
    EXPECT_TRUE(OruArrayList_IsSynchronized(list.get()));
    constexpr int kWriters = 3;
    constexpr int kPerWriter = 400;
    std::atomic<int> finished{0};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; w++)
    {
        writers.emplace_back(
            [&list, &finished, w]
            {
                for (int i = 0; i < kPerWriter; i++)
                {
                    void* item = Int(static_cast<uintptr_t>(w * kPerWriter + i + 1));
                    EXPECT_GE(OruArrayList_Add(list.get(), item), 0);
                    if (i % 4 == 0)
                    {
                        EXPECT_EQ(OruArrayList_Remove(list.get(), item, FALSE), item);
                    }
                }
                finished++;
            });
    }
    for (int walk = 0; walk < 10000 && finished < kWriters; walk++)
    {
        OruArrayListIt* it = OruArrayList_It(list.get(), ORU_ARRAYLIST_IT_LOCK);
        int32_t seen = 0;
        for (int guard = 0; guard < kWriters * kPerWriter && !OruArrayListIt_Done(it); guard++)
        {
            EXPECT_NE(OruArrayListIt_Next(it), nullptr);
            seen++;
        }
        EXPECT_EQ(seen, OruArrayList_Count(list.get()));
        OruArrayListIt_Finish(it);
    }
    for (auto& writer : writers)
        writer.join();
    EXPECT_EQ(OruArrayList_Count(list.get()), kWriters * kPerWriter * 3 / 4);
}

} // namespace
