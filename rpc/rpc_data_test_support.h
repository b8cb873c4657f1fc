/*
 * Test helper for the RPC parameter codec: the macros that declare a
 * parameter block of a test structure, and one block with every type code
 * (fixed-length arrays, strings and byte blocks in place and by pointer,
 * handles, a code the walkers do not marshal) that the codec's tests and
 * its fuzz target share; the fuzz seeds in fuzz/corpus/rpc_params/ are
 * written for it. Tests only.
 */
#pragma once

#include "rpc/rpc_data.h"

#include <cstddef>
#include <cstdint>

#define CRAKE_TEST_PARAM(type, flags, Struct, field, size, count)                                  \
    CrakeRpcParamDef { type, flags, #field, offsetof(Struct, field), size, count }
#define CRAKE_TEST_HEADER(name, Struct, count)                                                     \
    CrakeRpcParamDef                                                                               \
    {                                                                                              \
        CRAKE_RPC_TYPE_STRUCT, CRAKE_RPC_PARAM_STRUCT, name, 0, sizeof(Struct), count              \
    }
#define CRAKE_TEST_END                                                                             \
    CrakeRpcParamDef { 0, 0, nullptr, 0, 0, 0 }

namespace quor::test
{

struct AllTypes
{
    void* words[2];
    int32_t crake_return;
    uint8_t u8;
    uint16_t u16;
    uint32_t u32;
    uint64_t u64;
    int8_t i8;
    int16_t i16;
    int32_t i32;
    int64_t i64;
    uint8_t flag;
    float f;
    double d;
    char name[12];
    char* text;
    uint8_t raw[6];
    uint8_t* token;
    uint8_t* blob;
    uintptr_t handle;
    uintptr_t owner;
    int32_t* numbers;
    uint8_t* flags;
    double* reals;
    uint16_t* shorts;
    float* floats;
};

constexpr uint32_t kAllIn = CRAKE_RPC_PARAM_IN;
constexpr uint32_t kAllOut = CRAKE_RPC_PARAM_OUT;
constexpr uint32_t kAllBoth = CRAKE_RPC_PARAM_IN | CRAKE_RPC_PARAM_OUT;
constexpr uint32_t kAllPointer = CRAKE_RPC_PARAM_POINTER;

inline const CrakeRpcParamDef kAllTypes[] = {
    CRAKE_TEST_HEADER("crake_Test_AllTypes_Params", AllTypes, 26),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_INT32, kAllOut | CRAKE_RPC_PARAM_RETURN, AllTypes, crake_return,
                     0, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_UINT8, kAllBoth, AllTypes, u8, 0, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_UINT16, kAllBoth, AllTypes, u16, 0, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_UINT32, kAllBoth, AllTypes, u32, 0, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_UINT64, kAllBoth, AllTypes, u64, 0, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_NIL, kAllBoth, AllTypes, words, 0, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_INT8, kAllBoth, AllTypes, i8, 0, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_INT16, kAllBoth, AllTypes, i16, 0, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_INT32, kAllBoth, AllTypes, i32, 0, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_INT64, kAllBoth, AllTypes, i64, 0, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_BOOL, kAllBoth, AllTypes, flag, 0, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_FLOAT, kAllBoth, AllTypes, f, 0, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_DOUBLE, kAllBoth, AllTypes, d, 0, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_STRING, kAllBoth, AllTypes, name, 12, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_STRING, kAllBoth | kAllPointer | CRAKE_RPC_PARAM_ALLOC,
                     AllTypes, text, 0, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_BYTES, kAllBoth, AllTypes, raw, 6, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_BYTES, kAllBoth | kAllPointer, AllTypes, token, 16, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_BYTES, kAllOut | kAllPointer | CRAKE_RPC_PARAM_ALLOC, AllTypes,
                     blob, 5, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_HANDLE, kAllIn | CRAKE_RPC_PARAM_UNMAP, AllTypes, handle, 0, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_HANDLE, kAllOut, AllTypes, owner, 0, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_INT32, kAllBoth, AllTypes, numbers, 0, 3),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_BOOL, kAllIn, AllTypes, flags, 0, 2),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_DOUBLE, kAllOut, AllTypes, reals, 0, 2),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_UINT16, kAllBoth, AllTypes, shorts, 0, 2),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_FLOAT, kAllBoth, AllTypes, floats, 0, 1),
    /* A code the walkers do not marshal: nil on the wire, skipped when read. */
    CRAKE_TEST_PARAM(15, kAllBoth, AllTypes, words, 0, 0),
    CRAKE_TEST_END,
};

} // namespace quor::test
