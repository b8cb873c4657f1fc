/*
 * Tests of the handle map of an RPC interface: the ids it chooses, add or
 * get by pointer and by id, removal by id or pointer, and growth.
 */
#include "rpc/rpc_ptr_map.h"

#include <gtest/gtest.h>

namespace
{

struct Map
{
    Map() { CrakeRpcPtrMap_Init(&map); }
    ~Map() { CrakeRpcPtrMap_Uninit(&map); }
    CrakeRpcPtrMap map;
};

/* The first id is 2; a mapped pointer keeps its id; the next id is one more
 * than the largest present, also after explicit ids. */
TEST(CrakeRpcPtrMap, ChoosesIds)
{
    Map m;
    int a, b, c, d;
    EXPECT_EQ(2, CrakeRpcPtrMap_Add(&m.map, &a, -1));
    EXPECT_EQ(2, CrakeRpcPtrMap_Add(&m.map, &a, -1));
    EXPECT_EQ(3, CrakeRpcPtrMap_Add(&m.map, &b, -1));
    EXPECT_EQ(40, CrakeRpcPtrMap_Add(&m.map, &c, 40));
    EXPECT_EQ(40, CrakeRpcPtrMap_Add(&m.map, &d, 40)); /* the id is taken: it is given back */
    EXPECT_EQ(41, CrakeRpcPtrMap_Add(&m.map, &d, -1));
    EXPECT_EQ(&c, CrakeRpcPtrMap_Get(&m.map, 40));
    EXPECT_EQ(nullptr, CrakeRpcPtrMap_Get(&m.map, 5));
    EXPECT_EQ(nullptr, CrakeRpcPtrMap_Get(&m.map, -1));
}

/* Removal by id, or by pointer with a negative id; the rest stay. */
TEST(CrakeRpcPtrMap, RemovesByIdOrPointer)
{
    Map m;
    int a, b, c;
    ASSERT_EQ(2, CrakeRpcPtrMap_Add(&m.map, &a, -1));
    ASSERT_EQ(3, CrakeRpcPtrMap_Add(&m.map, &b, -1));
    ASSERT_EQ(4, CrakeRpcPtrMap_Add(&m.map, &c, -1));
    EXPECT_TRUE(CrakeRpcPtrMap_Remove(&m.map, nullptr, 3));
    EXPECT_FALSE(CrakeRpcPtrMap_Remove(&m.map, nullptr, 3));
    EXPECT_TRUE(CrakeRpcPtrMap_Remove(&m.map, &a, -1));
    EXPECT_FALSE(CrakeRpcPtrMap_Remove(&m.map, &a, -1));
    EXPECT_EQ(1u, m.map.count);
    EXPECT_EQ(&c, CrakeRpcPtrMap_Get(&m.map, 4));
}

/* Entries grow 16 at a time and every id stays reachable. */
TEST(CrakeRpcPtrMap, Grows)
{
    Map m;
    int items[50];
    for (int i = 0; i < 50; i++)
        ASSERT_EQ(2 + i, CrakeRpcPtrMap_Add(&m.map, &items[i], -1));
    EXPECT_EQ(64u, m.map.capacity);
    for (int i = 0; i < 50; i++)
        EXPECT_EQ(&items[i], CrakeRpcPtrMap_Get(&m.map, 2 + i));
}

} // namespace
