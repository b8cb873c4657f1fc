/*
 * Tests of RPC parameter marshalling: a block with every type code checked
 * byte for byte and value for value against an independent codec written
 * in Python on python3-msgpack (tests/peers/msgpack_peer.py), then the edge
 * cases of the walkers: array counts, limits of strings and byte blocks,
 * handles and the handle map, unhandled types, writer errors and the
 * ownership that the allocation list carries.
 */
#include "rpc/rpc_data.h"

#include "rpc/rpc_data_test_support.h"
#include "utils/log_capture_test.h"
#include "utils/mpack_test_support.h"

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace
{

using quor::test::AllTypes;
using quor::test::Bytes;
using quor::test::FromHex;
using quor::test::ToHex;
using Json = nlohmann::json;
using quor::test::kAllTypes;

constexpr uint32_t kIn = CRAKE_RPC_PARAM_IN;
constexpr uint32_t kOut = CRAKE_RPC_PARAM_OUT;
constexpr uint32_t kPointer = CRAKE_RPC_PARAM_POINTER;
constexpr uint32_t kCall = CRAKE_RPC_DIRECTION_CALL;
constexpr uint32_t kResult = CRAKE_RPC_DIRECTION_RESULT;

/* ---- Writing and reading one block ---- */

struct Outcome
{
    Bytes bytes;
    int error;
};

Outcome Write(void* structure, const CrakeRpcParamDef* block, uint32_t direction,
              CrakeRpcAllocList* allocations = nullptr, CrakeRpcPtrMap* handles = nullptr)
{
    Outcome outcome;
    outcome.bytes = quor::test::Pack(
        [&](OruMpackWriter* writer)
        {
            CrakeRpcDataContext context = {handles, nullptr, writer};
            Crake_WriteParams(&context, structure, block, direction, allocations);
        },
        &outcome.error);
    return outcome;
}

int Read(const Bytes& bytes, void* structure, const CrakeRpcParamDef* block, uint32_t direction,
         CrakeRpcAllocList* allocations = nullptr, CrakeRpcPtrMap* handles = nullptr)
{
    OruMpackReader reader;
    OruMpackReader_Init(&reader, bytes.data(), bytes.size());
    CrakeRpcDataContext context = {handles, &reader, nullptr};
    Crake_ReadParams(&context, structure, block, direction, allocations);
    return OruMpackReader_Destroy(&reader);
}

/* Releases what a read listed, whatever the test checked. */
struct List
{
    List() { CrakeRpcAllocList_Init(&list); }
    ~List() { CrakeRpcAllocList_Release(&list); }
    CrakeRpcAllocList list;
};

/* ---- A block with every type code (rpc/rpc_data_test_support.h) ---- */

/* The block's records as the peer takes them. */
std::string Defs(const CrakeRpcParamDef* block)
{
    std::string defs;
    for (uint64_t i = 1; i <= block[0].count; i++)
    {
        const CrakeRpcParamDef& p = block[i];
        defs += (i > 1 ? ";" : "") + std::to_string(p.type) + "," + std::to_string(p.flags) + "," +
                std::to_string(p.size) + "," + std::to_string(p.count);
    }
    return defs;
}

template <typename T> T Load(const uint8_t* field)
{
    T value;
    memcpy(&value, field, sizeof(value));
    return value;
}

template <typename T> Json Numbers(const uint8_t* field, uint64_t count)
{
    if (count == 0)
        return Load<T>(field);
    const T* values = Load<const T*>(field);
    Json list = Json::array();
    for (uint64_t i = 0; i < count; i++)
        list.push_back(values[i]);
    return list;
}

/* The structure's values in the peer's form: one per record, null for the
 * records of the other direction. */
Json Values(const void* structure, const CrakeRpcParamDef* block, uint32_t direction)
{
    Json values = Json::array();
    for (uint64_t i = 1; i <= block[0].count; i++)
    {
        const CrakeRpcParamDef& p = block[i];
        const uint8_t* field = static_cast<const uint8_t*>(structure) + p.offset;
        const bool pointer = p.flags & kPointer;
        if (!(p.flags & direction))
        {
            values.push_back(nullptr);
            continue;
        }
        switch (p.type)
        {
        case CRAKE_RPC_TYPE_UINT8:
        case CRAKE_RPC_TYPE_BOOL:
            values.push_back(Numbers<uint8_t>(field, p.count));
            break;
        case CRAKE_RPC_TYPE_UINT16:
            values.push_back(Numbers<uint16_t>(field, p.count));
            break;
        case CRAKE_RPC_TYPE_UINT32:
            values.push_back(Numbers<uint32_t>(field, p.count));
            break;
        case CRAKE_RPC_TYPE_UINT64:
            values.push_back(Numbers<uint64_t>(field, p.count));
            break;
        case CRAKE_RPC_TYPE_INT8:
            values.push_back(Numbers<int8_t>(field, p.count));
            break;
        case CRAKE_RPC_TYPE_INT16:
            values.push_back(Numbers<int16_t>(field, p.count));
            break;
        case CRAKE_RPC_TYPE_INT32:
            values.push_back(Numbers<int32_t>(field, p.count));
            break;
        case CRAKE_RPC_TYPE_INT64:
            values.push_back(Numbers<int64_t>(field, p.count));
            break;
        case CRAKE_RPC_TYPE_FLOAT:
            values.push_back(Numbers<float>(field, p.count));
            break;
        case CRAKE_RPC_TYPE_DOUBLE:
            values.push_back(Numbers<double>(field, p.count));
            break;
        case CRAKE_RPC_TYPE_STRING:
        {
            const char* text =
                pointer ? Load<const char*>(field) : reinterpret_cast<const char*>(field);
            values.push_back(text ? Json(text) : Json(nullptr));
            break;
        }
        case CRAKE_RPC_TYPE_BYTES:
            values.push_back(ToHex(pointer ? Load<const uint8_t*>(field) : field, p.size));
            break;
        case CRAKE_RPC_TYPE_HANDLE:
            values.push_back(static_cast<int64_t>(Load<intptr_t>(field)));
            break;
        default:
            values.push_back(nullptr);
            break;
        }
    }
    return values;
}

/* Frees what reading the result direction allocated for the caller. */
void FreeResultAllocations(AllTypes* s)
{
    free(s->text);
    free(s->blob);
    free(s->numbers);
    free(s->reals);
    free(s->shorts);
    free(s->floats);
}

/* Every type code, both directions: our bytes equal the Python codec's for
 * the same values, it reads ours back to them, and we read its bytes to the
 * values it wrote (and write them again byte for byte). */
TEST(CrakeRpcDataPeer, EveryTypeMatchesThePythonCodec)
{
    OruLogCapture log; /* the unhandled code logs; keep it out of the output */
    int32_t numbers[3] = {7, -70000, 2147483647};
    uint8_t flags[2] = {1, 0};
    uint16_t shorts[2] = {65535, 128};
    float floats[1] = {-0.5f};
    uint8_t token[16];
    for (int i = 0; i < 16; i++)
        token[i] = static_cast<uint8_t>(0xF0 + i);
    char text[] = "\xC3\xA9t\xC3\xA9 text";

    AllTypes call = {};
    call.u8 = 200;
    call.u16 = 300;
    call.u32 = 70000;
    call.u64 = 0x123456789ull;
    call.i8 = -33;
    call.i16 = -129;
    call.i32 = 5;
    call.i64 = -2147483649LL;
    call.flag = 1;
    call.f = 1.5f;
    call.d = -1e300;
    strcpy(call.name, "in place");
    call.text = text;
    memcpy(call.raw, "\x00\x01\x02\x03\x04\x05", 6);
    call.token = token;
    call.handle = 0x1234;
    call.numbers = numbers;
    call.flags = flags;
    call.shorts = shorts;
    call.floats = floats;

    const Json callValues = Values(&call, kAllTypes, kCall);
    const Outcome written = Write(&call, kAllTypes, kCall);
    ASSERT_EQ(ORU_MPACK_OK, written.error);

    const Json resultValues = Json::parse(R"([-7, 255, 65535, 4294967295, 18446744073709551615,
        null, 127, -32768, -2147483648, -9223372036854775808, 0, 0.25, 3.5, "eleven char",
        "out text", "0a0b0c0d0e0f", "000102030405060708090a0b0c0d0e0f", "6162636465", null,
        -16, [1, 2, 3], null, [0.5, -2.0], [0, 1], [8.0], null])");
    const std::string defs = Defs(kAllTypes);
    const std::vector<std::string> answers = quor::test::RunMsgpackPeer({
        "params-write 1 " + defs + " " + callValues.dump(),
        "params-read 1 " + defs + " " + ToHex(written.bytes),
        "params-write 2 " + defs + " " + resultValues.dump(),
    });
    ASSERT_EQ(3u, answers.size());
    EXPECT_EQ(answers[0], ToHex(written.bytes));
    EXPECT_EQ(callValues, Json::parse(answers[1]));

    uint8_t callerToken[16] = {};
    AllTypes result = {};
    result.token = callerToken; /* no ALLOC: read into the caller's buffer */
    ASSERT_EQ(ORU_MPACK_OK, Read(FromHex(answers[2]), &result, kAllTypes, kResult));
    EXPECT_EQ(resultValues, Values(&result, kAllTypes, kResult));
    EXPECT_EQ(static_cast<uintptr_t>(-16), result.owner);

    const Outcome again = Write(&result, kAllTypes, kResult);
    EXPECT_EQ(ORU_MPACK_OK, again.error);
    EXPECT_EQ(answers[2], ToHex(again.bytes));
    FreeResultAllocations(&result);
}

/* ---- Array counts ---- */

struct ReturnOnly
{
    void* words[2];
    int32_t crake_return;
};

const CrakeRpcParamDef kReturnOnly[] = {
    CRAKE_TEST_HEADER("crake_Test_Ping_Params", ReturnOnly, 1),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_INT32, kOut | CRAKE_RPC_PARAM_RETURN, ReturnOnly, crake_return,
                     0, 0),
    CRAKE_TEST_END,
};

/* A block of crake_return alone: one element on the result direction, an
 * empty array on the call direction; integers in their smallest forms. */
TEST(CrakeRpcData, ReturnOnlyBlock)
{
    const std::pair<int32_t, const char*> cases[] = {
        {5, "9105"}, {-1, "91ff"}, {200, "91ccc8"}, {-33, "91d0df"}, {70000, "91ce00011170"}};
    for (const auto& [value, hex] : cases)
    {
        ReturnOnly s = {};
        s.crake_return = value;
        EXPECT_EQ(hex, ToHex(Write(&s, kReturnOnly, kResult).bytes));
        EXPECT_EQ("90", ToHex(Write(&s, kReturnOnly, kCall).bytes));
    }
}

/* The parameter array may be longer than the block (the rest is not read)
 * but not shorter, and must be an array. */
TEST(CrakeRpcData, ParameterArrayCount)
{
    struct Case
    {
        const char* hex;
        int32_t value;
        int error;
    };
    const Case cases[] = {
        {"9105", 5, ORU_MPACK_OK},
        {"93050607", 5, ORU_MPACK_OK},
        {"9305a3", 5, ORU_MPACK_OK}, /* what follows the block's elements is never read */
        {"90", 0, ORU_MPACK_ERROR_TYPE},
        {"05", 0, ORU_MPACK_ERROR_TYPE},
        {"8105", 0, ORU_MPACK_ERROR_TYPE},
        {"", 0, ORU_MPACK_ERROR_INVALID},
        {"91", 0, ORU_MPACK_ERROR_INVALID},
        {"91cd0100", 256, ORU_MPACK_OK},
        {"91ce80000000", 0, ORU_MPACK_ERROR_TYPE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.hex);
        ReturnOnly s = {};
        EXPECT_EQ(c.error, Read(FromHex(c.hex), &s, kReturnOnly, kResult));
        EXPECT_EQ(c.value, s.crake_return);
    }
}

struct Numbers3
{
    void* words[2];
    int32_t crake_return;
    int32_t* values;
};

const CrakeRpcParamDef kNumbers3[] = {
    CRAKE_TEST_HEADER("crake_Test_Numbers_Params", Numbers3, 2),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_INT32, kOut | CRAKE_RPC_PARAM_RETURN, Numbers3, crake_return, 0,
                     0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_INT32, kIn, Numbers3, values, 0, 3),
    CRAKE_TEST_END,
};

/* A fixed-length array needs exactly its count; the allocation is listed
 * even when the read fails, so nothing leaks. */
TEST(CrakeRpcData, FixedLengthArrayNeedsItsExactCount)
{
    struct Case
    {
        const char* hex;
        int error;
    };
    const Case cases[] = {
        {"9193010203", ORU_MPACK_OK},           {"91920102", ORU_MPACK_ERROR_TYPE},
        {"919401020304", ORU_MPACK_ERROR_TYPE}, {"91c0", ORU_MPACK_ERROR_TYPE},
        {"919301cc8003", ORU_MPACK_OK},         {"919301ca3f80000003", ORU_MPACK_ERROR_TYPE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.hex);
        List list;
        Numbers3 s = {};
        EXPECT_EQ(c.error, Read(FromHex(c.hex), &s, kNumbers3, kCall, &list.list));
        ASSERT_NE(nullptr, s.values);
        EXPECT_EQ(1u, list.list.count);
        if (c.error == ORU_MPACK_OK)
        {
            EXPECT_EQ(3, s.values[2]);
        }
    }
}

/* ---- Strings ---- */

struct Strings
{
    void* words[2];
    int32_t crake_return;
    char* text;
    char name[4];
};

const CrakeRpcParamDef kStrings[] = {
    CRAKE_TEST_HEADER("crake_Test_Strings_Params", Strings, 3),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_INT32, kOut | CRAKE_RPC_PARAM_RETURN, Strings, crake_return, 0,
                     0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_STRING, kIn | kPointer | CRAKE_RPC_PARAM_ALLOC, Strings, text,
                     0, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_STRING, kIn, Strings, name, 4, 0),
    CRAKE_TEST_END,
};

std::string Str(const std::string& text)
{
    return ToHex(quor::test::Pack([&text](OruMpackWriter* writer)
                                  { OruMpackWriter_WriteStr(writer, text.data(), text.size()); }));
}

/* Strings read by pointer and in place: nil, empty, the 65534-byte limit of
 * an allocation, a field that always keeps its NUL, and the UTF-8 rules. */
TEST(CrakeRpcData, StringReads)
{
    struct Case
    {
        std::string text; /* hex of the str read by pointer */
        std::string name; /* hex of the str read in place */
        const char* expectText;
        const char* expectName;
        int error;
    };
    const std::string big(65534, 'b');
    const Case cases[] = {
        {"c0", "c0", nullptr, "zzz", ORU_MPACK_OK},
        {"a0", "a0", "", "", ORU_MPACK_OK},
        {Str(big), Str("abc"), big.c_str(), "abc", ORU_MPACK_OK},
        {Str(big + "b"), "c0", nullptr, "zzz", ORU_MPACK_ERROR_TOO_BIG},
        {"a0", Str("abcd"), "", "zzz", ORU_MPACK_ERROR_TOO_BIG},
        {"a0", Str(std::string("a\0b", 3)), "", "a", ORU_MPACK_OK},
        {Str(std::string("a\0b", 3)), "c0", nullptr, "zzz", ORU_MPACK_ERROR_TYPE},
        {"a2c328", "c0", nullptr, "zzz", ORU_MPACK_ERROR_TYPE},
        {"a0", "a2c328", "", "zzz", ORU_MPACK_ERROR_TYPE},
        {"c403616263", "c0", nullptr, "zzz", ORU_MPACK_ERROR_TYPE},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text.substr(0, 16) + " " + c.name);
        List list;
        Strings s = {};
        strcpy(s.name, "zzz");
        EXPECT_EQ(c.error, Read(FromHex("92" + c.text + c.name), &s, kStrings, kCall, &list.list));
        EXPECT_EQ(quor::test::Text(c.expectText), quor::test::Text(s.text));
        EXPECT_STREQ(c.expectName, s.name);
    }
}

/* A NULL string is written as nil, an empty one as a zero-length str, an
 * in-place field up to its NUL, and text that is not UTF-8 fails the
 * writer. */
TEST(CrakeRpcData, StringWrites)
{
    struct Case
    {
        const char* text;
        const char* name;
        const char* hex;
        int error;
    };
    const Case cases[] = {
        {nullptr, "", "92c0a0", ORU_MPACK_OK},           {"", "ab", "92a0a26162", ORU_MPACK_OK},
        {"x", "abcd", "92a178a461626364", ORU_MPACK_OK}, /* a full field without a NUL */
        {"\xFF", "", "", ORU_MPACK_ERROR_INVALID},       {"", "\xC3", "", ORU_MPACK_ERROR_INVALID},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.hex);
        OruLogCapture log;
        Strings s = {};
        s.text = const_cast<char*>(c.text);
        memcpy(s.name, c.name, strnlen(c.name, sizeof(s.name)));
        const Outcome outcome = Write(&s, kStrings, kCall);
        EXPECT_EQ(c.error, outcome.error);
        if (c.error == ORU_MPACK_OK)
        {
            EXPECT_EQ(c.hex, ToHex(outcome.bytes));
        }
    }
}

/* ---- Byte blocks ---- */

struct Blocks
{
    void* words[2];
    int32_t crake_return;
    uint8_t* fresh;
    uint8_t field[16];
    uint8_t* callers;
    int32_t after;
};

const CrakeRpcParamDef kBlocks[] = {
    CRAKE_TEST_HEADER("crake_Test_Blocks_Params", Blocks, 5),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_INT32, kOut | CRAKE_RPC_PARAM_RETURN, Blocks, crake_return, 0,
                     0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_BYTES, kIn | kOut | kPointer | CRAKE_RPC_PARAM_ALLOC, Blocks,
                     fresh, 16, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_BYTES, kIn | kOut, Blocks, field, 16, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_BYTES, kIn | kOut | kPointer, Blocks, callers, 16, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_INT32, kIn | kOut, Blocks, after, 0, 0),
    CRAKE_TEST_END,
};

std::string Bin(size_t size, uint8_t fill)
{
    const Bytes bytes(size, fill);
    return ToHex(
        quor::test::Pack([&bytes](OruMpackWriter* writer)
                         { OruMpackWriter_WriteBin(writer, bytes.data(), bytes.size()); }));
}

/* A 10-byte bin for 16-byte blocks: a new block keeps zeros after it, a
 * field or the caller's buffer keeps its old bytes; longer bins are too
 * big. */
TEST(CrakeRpcData, ShortAndLongByteBlocks)
{
    for (uint32_t direction : {kCall, kResult})
    {
        SCOPED_TRACE(direction);
        List list;
        Blocks s = {};
        uint8_t callers[16];
        memset(callers, 0xCC, sizeof(callers));
        memset(s.field, 0xEE, sizeof(s.field));
        s.callers = callers;
        const std::string params = Bin(10, 1) + Bin(10, 2) + Bin(10, 3) + "07";
        const std::string hex = direction == kCall ? "94" + params : "9500" + params;
        ASSERT_EQ(ORU_MPACK_OK, Read(FromHex(hex), &s, kBlocks, direction, &list.list));
        ASSERT_NE(nullptr, s.fresh);
        EXPECT_EQ(ToHex(Bytes(10, 1)) + ToHex(Bytes(6, 0)), ToHex(s.fresh, 16));
        EXPECT_EQ(ToHex(Bytes(10, 2)) + ToHex(Bytes(6, 0xEE)), ToHex(s.field, 16));
        if (direction == kCall)
        {
            /* The call direction always reads into a new block. */
            EXPECT_NE(callers, s.callers);
            EXPECT_EQ(ToHex(Bytes(10, 3)) + ToHex(Bytes(6, 0)), ToHex(s.callers, 16));
        }
        else
        {
            EXPECT_EQ(callers, s.callers);
            EXPECT_EQ(ToHex(Bytes(10, 3)) + ToHex(Bytes(6, 0xCC)), ToHex(callers, 16));
        }
        EXPECT_EQ(7, s.after);
    }

    for (int which = 0; which < 3; which++)
    {
        SCOPED_TRACE(which);
        List list;
        Blocks s = {};
        uint8_t callers[16] = {};
        s.callers = callers;
        std::string hex = "94";
        for (int i = 0; i < 3; i++)
            hex += Bin(i == which ? 17 : 16, 9);
        hex += "07";
        EXPECT_EQ(ORU_MPACK_ERROR_TOO_BIG, Read(FromHex(hex), &s, kBlocks, kCall, &list.list));
    }
}

/* A result block without ALLOC and a NULL pointer: the bin is consumed and
 * dropped, and the next parameter is still read from its own element. */
TEST(CrakeRpcData, ResultBlockIntoNullIsDropped)
{
    Blocks s = {};
    const std::string hex = "9500" + Bin(16, 1) + Bin(16, 2) + Bin(16, 3) + "07";
    ASSERT_EQ(ORU_MPACK_OK, Read(FromHex(hex), &s, kBlocks, kResult));
    EXPECT_EQ(nullptr, s.callers);
    EXPECT_EQ(7, s.after);
    free(s.fresh);
}

/* A byte block is always written with exactly its size; a NULL block with a
 * size fails the writer. */
TEST(CrakeRpcData, ByteBlockWrites)
{
    uint8_t fresh[16], callers[16];
    memset(fresh, 1, sizeof(fresh));
    memset(callers, 3, sizeof(callers));
    Blocks s = {};
    s.fresh = fresh;
    s.callers = callers;
    memset(s.field, 2, sizeof(s.field));
    s.after = -1;
    const Outcome outcome = Write(&s, kBlocks, kCall);
    EXPECT_EQ(ORU_MPACK_OK, outcome.error);
    EXPECT_EQ("94" + Bin(16, 1) + Bin(16, 2) + Bin(16, 3) + "ff", ToHex(outcome.bytes));

    s.callers = nullptr;
    EXPECT_EQ(ORU_MPACK_ERROR_BUG, Write(&s, kBlocks, kCall).error);
}

/* ---- Scalars ---- */

struct Scalars
{
    void* words[2];
    int32_t crake_return;
    uint8_t flag;
    uintptr_t handle;
    int32_t* values;
};

const CrakeRpcParamDef kScalars[] = {
    CRAKE_TEST_HEADER("crake_Test_Scalars_Params", Scalars, 4),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_INT32, kOut | CRAKE_RPC_PARAM_RETURN, Scalars, crake_return, 0,
                     0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_BOOL, kIn, Scalars, flag, 0, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_HANDLE, kIn, Scalars, handle, 0, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_INT32, kIn, Scalars, values, 0, 2),
    CRAKE_TEST_END,
};

/* A boolean field of any non-zero value is true; a handle without MAP sends
 * its low 32 bits; a NULL array fails the writer. */
TEST(CrakeRpcData, ScalarWrites)
{
    int32_t values[2] = {1, -1};
    struct Case
    {
        uint8_t flag;
        uintptr_t handle;
        int32_t* values;
        const char* hex;
        int error;
    };
    const Case cases[] = {
        {0, 0, values, "93c2009201ff", ORU_MPACK_OK},
        {1, 5, values, "93c3059201ff", ORU_MPACK_OK},
        {4, 0xFFFFFFFF, values, "93c3ceffffffff9201ff", ORU_MPACK_OK},
        {0xFF, static_cast<uintptr_t>(0x100000005ull), values, "93c3059201ff", ORU_MPACK_OK},
        {0, 0, nullptr, "", ORU_MPACK_ERROR_BUG},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.hex);
        Scalars s = {};
        s.flag = c.flag;
        s.handle = c.handle;
        s.values = c.values;
        const Outcome outcome = Write(&s, kScalars, kCall);
        EXPECT_EQ(c.error, outcome.error);
        if (c.error == ORU_MPACK_OK)
        {
            EXPECT_EQ(c.hex, ToHex(outcome.bytes));
        }
    }
}

/* ---- Handles and the handle map ---- */

struct Handles
{
    void* words[2];
    int32_t crake_return;
    uintptr_t mapped;
    uintptr_t looked;
    uintptr_t released;
    uintptr_t owned;
};

const CrakeRpcParamDef kHandles[] = {
    CRAKE_TEST_HEADER("crake_Test_Handles_Params", Handles, 5),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_INT32, kOut | CRAKE_RPC_PARAM_RETURN, Handles, crake_return, 0,
                     0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_HANDLE, kIn | CRAKE_RPC_PARAM_MAP, Handles, mapped, 0, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_HANDLE, kIn, Handles, looked, 0, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_HANDLE, kIn | CRAKE_RPC_PARAM_UNMAP, Handles, released, 0, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_HANDLE, kOut, Handles, owned, 0, 0),
    CRAKE_TEST_END,
};

/* A mapped handle travels as its id (2 for the first); a handle read looks
 * its pointer up, UNMAP removes the entry, and an out handle keeps the id
 * itself, sign-extended. */
TEST(CrakeRpcData, HandlesUseTheHandleMap)
{
    CrakeRpcPtrMap map;
    CrakeRpcPtrMap_Init(&map);
    int object, other;

    Handles s = {};
    s.mapped = reinterpret_cast<uintptr_t>(&object);
    s.looked = 77;
    s.released = 0x100000009ull;
    const Outcome outcome = Write(&s, kHandles, kCall, nullptr, &map);
    EXPECT_EQ(ORU_MPACK_OK, outcome.error);
    EXPECT_EQ("93024d09", ToHex(outcome.bytes));
    EXPECT_EQ(&object, CrakeRpcPtrMap_Get(&map, 2));
    ASSERT_EQ(3, CrakeRpcPtrMap_Add(&map, &other, -1));

    /* The serving side reads ids back into its pointers. */
    Handles in = {};
    EXPECT_EQ(ORU_MPACK_OK, Read(FromHex("93020305"), &in, kHandles, kCall, nullptr, &map));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&object), in.mapped);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&other), in.looked);
    EXPECT_EQ(0u, in.released); /* id 5 is not mapped */
    EXPECT_EQ(ORU_MPACK_OK, Read(FromHex("93050502"), &in, kHandles, kCall, nullptr, &map));
    EXPECT_EQ(reinterpret_cast<uintptr_t>(&object), in.released);
    EXPECT_EQ(nullptr, CrakeRpcPtrMap_Get(&map, 2));
    EXPECT_EQ(&other, CrakeRpcPtrMap_Get(&map, 3));

    Handles out = {};
    EXPECT_EQ(ORU_MPACK_OK, Read(FromHex("9200ceffffffff"), &out, kHandles, kResult));
    EXPECT_EQ(static_cast<uintptr_t>(-1), out.owned);
    EXPECT_EQ(ORU_MPACK_ERROR_TYPE,
              Read(FromHex("9200cf0000000100000000"), &out, kHandles, kResult));

    /* Without a map a MAP handle cannot be written. */
    EXPECT_EQ(ORU_MPACK_ERROR_BUG, Write(&s, kHandles, kCall).error);
    CrakeRpcPtrMap_Uninit(&map);
}

/* ---- Unhandled codes ---- */

struct Unhandled
{
    void* words[2];
    int32_t crake_return;
    int32_t first;
    int32_t second;
};

const CrakeRpcParamDef kUnhandled[] = {
    CRAKE_TEST_HEADER("crake_Test_Unhandled_Params", Unhandled, 4),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_INT32, kOut | CRAKE_RPC_PARAM_RETURN, Unhandled, crake_return,
                     0, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_INT32, kIn, Unhandled, first, 0, 0),
    CRAKE_TEST_PARAM(15, kIn, Unhandled, words, 0, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_INT32, kIn, Unhandled, second, 0, 0),
    CRAKE_TEST_END,
};

/* A code the walkers do not marshal is logged, written as nil so that the
 * array keeps its announced count, and skipped when read. */
TEST(CrakeRpcData, UnhandledTypeKeepsTheElementsAligned)
{
    OruLogCapture log;
    Unhandled s = {};
    s.first = 1;
    s.second = 2;
    const Outcome outcome = Write(&s, kUnhandled, kCall);
    EXPECT_EQ(ORU_MPACK_OK, outcome.error);
    EXPECT_EQ("9301c002", ToHex(outcome.bytes));
    EXPECT_THAT(log.Texts(), ::testing::Contains("unhandled type 15"));

    Unhandled in = {};
    EXPECT_EQ(ORU_MPACK_OK, Read(FromHex("930192030405"), &in, kUnhandled, kCall));
    EXPECT_EQ(1, in.first);
    EXPECT_EQ(5, in.second);
}

/* ---- Ownership ---- */

struct GetId
{
    void* words[2];
    int32_t crake_return;
    char* id;
    uint8_t* token;
};

const CrakeRpcParamDef kGetId[] = {
    CRAKE_TEST_HEADER("crake_KilnServer_GetId_Params", GetId, 3),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_INT32, kOut | CRAKE_RPC_PARAM_RETURN, GetId, crake_return, 0,
                     0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_STRING,
                     kIn | kOut | kPointer | CRAKE_RPC_PARAM_ALLOC | CRAKE_RPC_PARAM_BYREF, GetId,
                     id, 0, 0),
    CRAKE_TEST_PARAM(CRAKE_RPC_TYPE_BYTES, kIn | kOut | kPointer, GetId, token, 16, 0),
    CRAKE_TEST_END,
};

/* The calling side: an in-out string is sent from the field's text and
 * comes back as a new allocation that the caller owns; the token is read
 * into the caller's buffer. */
TEST(CrakeRpcData, CallerOwnsWhatTheResultAllocates)
{
    char sent[] = "old";
    uint8_t token[16] = {};
    GetId call = {};
    call.id = sent;
    call.token = token;
    const Outcome outcome = Write(&call, kGetId, kCall);
    EXPECT_EQ("92a36f6c64" + Bin(16, 0), ToHex(outcome.bytes));

    const std::string result = "9300a36e6577" + Bin(16, 4);
    ASSERT_EQ(ORU_MPACK_OK, Read(FromHex(result), &call, kGetId, kResult));
    ASSERT_NE(sent, call.id);
    EXPECT_STREQ("new", call.id);
    EXPECT_STREQ("old", sent);
    EXPECT_EQ(token, call.token);
    EXPECT_EQ(4, token[15]);
    free(call.id);
}

/* The serving side: everything read from the call is listed; the result
 * lists what the out parameters point to, once, so releasing the list
 * frees every block exactly once (checked by the sanitizer). */
TEST(CrakeRpcData, ServingSideListsEveryAllocationOnce)
{
    List list;
    GetId served = {};
    const std::string call = "92a36f6c64" + Bin(16, 5);
    ASSERT_EQ(ORU_MPACK_OK, Read(FromHex(call), &served, kGetId, kCall, &list.list));
    EXPECT_STREQ("old", served.id);
    EXPECT_EQ(2u, list.list.count);

    /* The handler replaces the id and keeps the token it was given. */
    served.id = strdup("replaced");
    served.crake_return = 1;
    const Outcome outcome = Write(&served, kGetId, kResult, &list.list);
    EXPECT_EQ(ORU_MPACK_OK, outcome.error);
    EXPECT_EQ("9301a87265706c61636564" + Bin(16, 5), ToHex(outcome.bytes));
    EXPECT_EQ(3u, list.list.count);
}

/* The count of a block's records per direction. */
TEST(CrakeRpcData, CountParams)
{
    EXPECT_EQ(0u, CrakeRpcData_CountParams(kReturnOnly, kCall));
    EXPECT_EQ(1u, CrakeRpcData_CountParams(kReturnOnly, kResult));
    EXPECT_EQ(2u, CrakeRpcData_CountParams(kGetId, kCall));
    EXPECT_EQ(3u, CrakeRpcData_CountParams(kGetId, kResult));
    EXPECT_EQ(22u, CrakeRpcData_CountParams(kAllTypes, kCall));
    EXPECT_EQ(24u, CrakeRpcData_CountParams(kAllTypes, kResult));
}

} // namespace
