/*
 * Tests of the MessagePack writer and reader: a byte table of smallest forms
 * checked both ways against python3-msgpack (tests/peers/msgpack_peer.py),
 * the typed reads with their ranges, skipping, malformed input and the
 * sticky error.
 */
#include "utils/mpack.h"

#include "utils/mpack_test_support.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace mpack_test
{

namespace
{

using quor::test::Bytes;
using quor::test::FromHex;
using quor::test::Pack;
using quor::test::ToHex;
using Json = nlohmann::json;

struct Row
{
    const char* descriptor; /* the element as the peer describes it */
    std::string hex;        /* its smallest form; empty where too long to write out */
    std::function<void(OruMpackWriter*)> write; /* empty: a form this writer never makes */
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

const std::string k31 = Repeat('a', 31);
const std::string k32 = Repeat('b', 32);
const std::string k256 = Repeat('c', 256);
const std::string k65536 = Repeat('d', 65536);
const Bytes kBin256(256, 0x5A);

std::string StrDescriptor(const std::string& text) { return Json{{"str", text}}.dump(); }

std::string BinDescriptor(const Bytes& bytes) { return Json{{"bin", ToHex(bytes)}}.dump(); }

std::vector<Row> Table()
{
    auto uint = [](uint64_t v)
    { return [v](OruMpackWriter* w) { OruMpackWriter_WriteUInt(w, v); }; };
    auto sint = [](int64_t v) { return [v](OruMpackWriter* w) { OruMpackWriter_WriteInt(w, v); }; };
    auto str = [](const std::string& s)
    { return [s](OruMpackWriter* w) { OruMpackWriter_WriteStr(w, s.data(), s.size()); }; };
    static const std::string d31 = StrDescriptor(k31), d32 = StrDescriptor(k32),
                             d256 = StrDescriptor(k256), d65536 = StrDescriptor(k65536),
                             dBin256 = BinDescriptor(kBin256);
    return {
        /* Integers: fixint, then the 8/16/32/64-bit forms; 0 and above unsigned. */
        {R"({"int":0})", "00", sint(0)},
        {R"({"int":5})", "05", sint(5)},
        {R"({"int":127})", "7f", sint(127)},
        {R"({"int":128})", "cc80", sint(128)},
        {R"({"int":200})", "ccc8", sint(200)},
        {R"({"int":255})", "ccff", uint(255)},
        {R"({"int":256})", "cd0100", uint(256)},
        {R"({"int":65535})", "cdffff", sint(65535)},
        {R"({"int":65536})", "ce00010000", uint(65536)},
        {R"({"int":70000})", "ce00011170", sint(70000)},
        {R"({"int":4294967295})", "ceffffffff", uint(4294967295u)},
        {R"({"int":4294967296})", "cf0000000100000000", sint(4294967296)},
        {R"({"int":18446744073709551615})", "cfffffffffffffffff",
         uint(std::numeric_limits<uint64_t>::max())},
        {R"({"int":-1})", "ff", sint(-1)},
        {R"({"int":-32})", "e0", sint(-32)},
        {R"({"int":-33})", "d0df", sint(-33)},
        {R"({"int":-128})", "d080", sint(-128)},
        {R"({"int":-129})", "d1ff7f", sint(-129)},
        {R"({"int":-32768})", "d18000", sint(-32768)},
        {R"({"int":-32769})", "d2ffff7fff", sint(-32769)},
        {R"({"int":-2147483648})", "d280000000", sint(std::numeric_limits<int32_t>::min())},
        {R"({"int":-2147483649})", "d3ffffffff7fffffff", sint(-2147483649LL)},
        {R"({"int":-9223372036854775808})", "d38000000000000000",
         sint(std::numeric_limits<int64_t>::min())},
        /* nil, booleans, floats. */
        {R"({"nil":null})", "c0", OruMpackWriter_WriteNil},
        {R"({"bool":false})", "c2", [](OruMpackWriter* w) { OruMpackWriter_WriteBool(w, false); }},
        {R"({"bool":true})", "c3", [](OruMpackWriter* w) { OruMpackWriter_WriteBool(w, true); }},
        {R"({"f32":1.5})", "ca3fc00000",
         [](OruMpackWriter* w) { OruMpackWriter_WriteFloat(w, 1.5f); }},
        {R"({"f32":-0.25})", "cabe800000",
         [](OruMpackWriter* w) { OruMpackWriter_WriteFloat(w, -0.25f); }},
        {R"({"f64":1.5})", "cb3ff8000000000000",
         [](OruMpackWriter* w) { OruMpackWriter_WriteDouble(w, 1.5); }},
        {R"({"f64":-1e+300})", "cbfe37e43c8800759c",
         [](OruMpackWriter* w) { OruMpackWriter_WriteDouble(w, -1e300); }},
        /* str: fixstr up to 31 bytes, then str 8/16/32. */
        {R"({"str":""})", "a0", str("")},
        {R"({"str":"abc"})", "a3616263", str("abc")},
        {"{\"str\":\"\xC3\xA9\"}", "a2c3a9", str("\xC3\xA9")},
        {d31.c_str(), "bf" + ToHex(reinterpret_cast<const uint8_t*>(k31.data()), 31), str(k31)},
        {d32.c_str(), "d920" + ToHex(reinterpret_cast<const uint8_t*>(k32.data()), 32), str(k32)},
        {d256.c_str(), "", str(k256)},
        {d65536.c_str(), "", str(k65536)},
        /* bin 8/16, of exactly the bytes given. */
        {R"({"bin":""})", "c400",
         [](OruMpackWriter* w) { OruMpackWriter_WriteBin(w, nullptr, 0); }},
        {R"({"bin":"010203"})", "c403010203",
         [](OruMpackWriter* w) { OruMpackWriter_WriteBin(w, "\x01\x02\x03", 3); }},
        {dBin256.c_str(), "",
         [](OruMpackWriter* w) { OruMpackWriter_WriteBin(w, kBin256.data(), kBin256.size()); }},
        /* Arrays: fixarray up to 15, then array 16. */
        {R"({"array":[]})", "90", [](OruMpackWriter* w) { OruMpackWriter_StartArray(w, 0); }},
        {R"({"array":[{"int":1},{"nil":null},{"str":"x"}]})", "9301c0a178",
         [](OruMpackWriter* w)
         {
             OruMpackWriter_StartArray(w, 3);
             OruMpackWriter_WriteUInt(w, 1);
             OruMpackWriter_WriteNil(w);
             OruMpackWriter_WriteStr(w, "x", 1);
         }},
        {R"({"array":[{"int":0},{"int":1},{"int":2},{"int":3},{"int":4},{"int":5},{"int":6},
            {"int":7},{"int":8},{"int":9},{"int":10},{"int":11},{"int":12},{"int":13},
            {"int":14},{"int":15}]})",
         "dc0010000102030405060708090a0b0c0d0e0f",
         [](OruMpackWriter* w)
         {
             OruMpackWriter_StartArray(w, 16);
             for (uint64_t i = 0; i < 16; i++)
                 OruMpackWriter_WriteUInt(w, i);
         }},
        /* Read only: maps and ext, which this writer never makes. */
        {R"({"map":[[{"int":1},{"str":"a"}]]})", "8101a161", nullptr},
        {R"({"ext":[5,"6162"]})", "d5056162", nullptr},
    };
}

/* One element and everything inside it, as the peer describes it. */
Json Describe(OruMpackReader* reader)
{
    const OruMpackTag tag = OruMpackReader_ReadTag(reader);
    const auto text = [&tag]
    { return tag.length ? std::string(reinterpret_cast<const char*>(tag.data), tag.length) : ""; };
    switch (tag.type)
    {
    case ORU_MPACK_TYPE_NIL:
        return Json{{"nil", nullptr}};
    case ORU_MPACK_TYPE_BOOL:
        return Json{{"bool", tag.boolean}};
    case ORU_MPACK_TYPE_UINT:
        return Json{{"int", tag.u}};
    case ORU_MPACK_TYPE_INT:
        return Json{{"int", tag.i}};
    case ORU_MPACK_TYPE_FLOAT:
        return Json{{"f32", tag.real}};
    case ORU_MPACK_TYPE_DOUBLE:
        return Json{{"f64", tag.real}};
    case ORU_MPACK_TYPE_STR:
        return Json{{"str", text()}};
    case ORU_MPACK_TYPE_BIN:
        return Json{{"bin", ToHex(tag.data, tag.length)}};
    case ORU_MPACK_TYPE_EXT:
        return Json{{"ext", {tag.extType, ToHex(tag.data, tag.length)}}};
    case ORU_MPACK_TYPE_ARRAY:
    {
        Json items = Json::array();
        for (uint32_t i = 0; i < tag.length && OruMpackReader_Error(reader) == ORU_MPACK_OK; i++)
            items.push_back(Describe(reader));
        return Json{{"array", items}};
    }
    case ORU_MPACK_TYPE_MAP:
    {
        Json pairs = Json::array();
        for (uint32_t i = 0; i < tag.length && OruMpackReader_Error(reader) == ORU_MPACK_OK; i++)
        {
            Json key = Describe(reader);
            pairs.push_back({key, Describe(reader)});
        }
        return Json{{"map", pairs}};
    }
    default:
        return Json{{"missing", nullptr}};
    }
}

Json DescribeAll(const Bytes& bytes, int* error)
{
    OruMpackReader reader;
    OruMpackReader_Init(&reader, bytes.data(), bytes.size());
    Json described = Describe(&reader);
    if (reader.position != bytes.size())
        described = Json{{"left over", bytes.size() - reader.position}};
    *error = OruMpackReader_Destroy(&reader);
    return described;
}

/* Our bytes equal the table's and python3-msgpack's for every element, the
 * peer reads ours back as the same element, and we read the peer's. */
TEST(MpackPeer, ByteTableMatchesPythonBothWays)
{
    const std::vector<Row> rows = Table();
    std::vector<std::string> commands;
    std::vector<std::string> ours;
    for (const Row& row : rows)
    {
        const std::string descriptor = Json::parse(row.descriptor).dump();
        commands.push_back("pack " + descriptor);
        ours.push_back(row.write ? ToHex(Pack(row.write)) : row.hex);
        commands.push_back("unpack " + ours.back());
    }
    const std::vector<std::string> answers = quor::test::RunMsgpackPeer(commands);
    ASSERT_EQ(commands.size(), answers.size());

    for (size_t i = 0; i < rows.size(); i++)
    {
        const Row& row = rows[i];
        const Json expected = Json::parse(row.descriptor);
        const std::string& python = answers[2 * i];
        SCOPED_TRACE(std::string(row.descriptor).substr(0, 80));
        if (!row.hex.empty())
        {
            EXPECT_EQ(row.hex, ours[i]);
            EXPECT_EQ(row.hex, python);
        }
        EXPECT_EQ(python, ours[i]);
        EXPECT_EQ(expected, Json::parse(answers[2 * i + 1]));

        int error = -1;
        EXPECT_EQ(expected, DescribeAll(FromHex(python), &error));
        EXPECT_EQ(ORU_MPACK_OK, error);
    }
}

enum class Read
{
    U8,
    U16,
    U32,
    U64,
    I8,
    I16,
    I32,
    I64,
    Bool,
    Float,
    Double,
    Nil,
};

struct TypedCase
{
    Read read;
    const char* hex;
    double value; /* what the read gives; ignored on error */
    int error;
};

double RunTyped(Read read, OruMpackReader* reader)
{
    switch (read)
    {
    case Read::U8:
        return OruMpackReader_ExpectU8(reader);
    case Read::U16:
        return OruMpackReader_ExpectU16(reader);
    case Read::U32:
        return OruMpackReader_ExpectU32(reader);
    case Read::U64:
        return static_cast<double>(OruMpackReader_ExpectU64(reader));
    case Read::I8:
        return OruMpackReader_ExpectI8(reader);
    case Read::I16:
        return OruMpackReader_ExpectI16(reader);
    case Read::I32:
        return OruMpackReader_ExpectI32(reader);
    case Read::I64:
        return static_cast<double>(OruMpackReader_ExpectI64(reader));
    case Read::Bool:
        return OruMpackReader_ExpectBool(reader) ? 1 : 0;
    case Read::Float:
        return OruMpackReader_ExpectFloat(reader);
    case Read::Double:
        return OruMpackReader_ExpectDouble(reader);
    case Read::Nil:
        OruMpackReader_ExpectNil(reader);
        return 0;
    }
    return -1;
}

/* Typed reads take any integer form within their range and refuse the rest;
 * cut and malformed elements are invalid. */
TEST(Mpack, TypedReadsCheckTypeAndRange)
{
    const TypedCase cases[] = {
        {Read::U8, "ccff", 255, ORU_MPACK_OK},
        {Read::U8, "cd00ff", 255, ORU_MPACK_OK}, /* a wider form with a small value */
        {Read::U8, "cd0100", 0, ORU_MPACK_ERROR_TYPE},
        {Read::U8, "ff", 0, ORU_MPACK_ERROR_TYPE},
        {Read::U8, "c3", 0, ORU_MPACK_ERROR_TYPE},
        {Read::U16, "cdffff", 65535, ORU_MPACK_OK},
        {Read::U16, "ce00010000", 0, ORU_MPACK_ERROR_TYPE},
        {Read::U32, "ceffffffff", 4294967295.0, ORU_MPACK_OK},
        {Read::U32, "d000", 0, ORU_MPACK_OK}, /* int 8 holding 0 */
        {Read::U32, "cf0000000100000000", 0, ORU_MPACK_ERROR_TYPE},
        {Read::U64, "cf8000000000000000", 9223372036854775808.0, ORU_MPACK_OK},
        {Read::U64, "d0ff", 0, ORU_MPACK_ERROR_TYPE},
        {Read::I8, "d080", -128, ORU_MPACK_OK},
        {Read::I8, "7f", 127, ORU_MPACK_OK},
        {Read::I8, "cc80", 0, ORU_MPACK_ERROR_TYPE},
        {Read::I8, "d1ff7f", 0, ORU_MPACK_ERROR_TYPE},
        {Read::I16, "d18000", -32768, ORU_MPACK_OK},
        {Read::I16, "cd8000", 0, ORU_MPACK_ERROR_TYPE},
        {Read::I32, "d280000000", -2147483648.0, ORU_MPACK_OK},
        {Read::I32, "ce80000000", 0, ORU_MPACK_ERROR_TYPE},
        {Read::I32, "d3ffffffff7fffffff", 0, ORU_MPACK_ERROR_TYPE},
        {Read::I64, "cf7fffffffffffffff", 9223372036854775807.0, ORU_MPACK_OK},
        {Read::I64, "cf8000000000000000", 0, ORU_MPACK_ERROR_TYPE},
        {Read::I64, "d38000000000000000", -9223372036854775808.0, ORU_MPACK_OK},
        {Read::Bool, "c3", 1, ORU_MPACK_OK},
        {Read::Bool, "c2", 0, ORU_MPACK_OK},
        {Read::Bool, "01", 0, ORU_MPACK_ERROR_TYPE},
        {Read::Float, "cb3ff8000000000000", 1.5, ORU_MPACK_OK},
        {Read::Float, "05", 5, ORU_MPACK_OK},
        {Read::Float, "ff", -1, ORU_MPACK_OK},
        {Read::Float, "a0", 0, ORU_MPACK_ERROR_TYPE},
        {Read::Double, "ca3fc00000", 1.5, ORU_MPACK_OK},
        {Read::Double, "cf0000000100000000", 4294967296.0, ORU_MPACK_OK},
        {Read::Double, "c0", 0, ORU_MPACK_ERROR_TYPE},
        {Read::Nil, "c0", 0, ORU_MPACK_OK},
        {Read::Nil, "90", 0, ORU_MPACK_ERROR_TYPE},
        /* Cut short, or not MessagePack at all. */
        {Read::U8, "", 0, ORU_MPACK_ERROR_INVALID},
        {Read::U16, "cd01", 0, ORU_MPACK_ERROR_INVALID},
        {Read::Double, "cb3ff8", 0, ORU_MPACK_ERROR_INVALID},
        {Read::U8, "c1", 0, ORU_MPACK_ERROR_INVALID},
        {Read::Nil, "dc00", 0, ORU_MPACK_ERROR_INVALID},
        {Read::Nil, "df000000", 0, ORU_MPACK_ERROR_INVALID},
        {Read::Nil, "d9", 0, ORU_MPACK_ERROR_INVALID},
        {Read::Nil, "a3ab", 0, ORU_MPACK_ERROR_INVALID},
        {Read::Nil, "c6ffffffff", 0, ORU_MPACK_ERROR_INVALID},
    };
    for (const TypedCase& c : cases)
    {
        SCOPED_TRACE(c.hex);
        const Bytes bytes = FromHex(c.hex);
        OruMpackReader reader;
        OruMpackReader_Init(&reader, bytes.data(), bytes.size());
        const double value = RunTyped(c.read, &reader);
        EXPECT_EQ(c.error, OruMpackReader_Destroy(&reader));
        EXPECT_EQ(c.error == ORU_MPACK_OK ? c.value : 0, value);
        if (c.error == ORU_MPACK_OK)
        {
            EXPECT_EQ(bytes.size(), reader.position);
        }
    }
}

/* A bin is copied into a buffer only when it fits; NULL takes and drops it. */
TEST(Mpack, BinIntoBoundedBuffer)
{
    const Bytes bytes = FromHex("c403010203c403010203c403010203");
    OruMpackReader reader;
    OruMpackReader_Init(&reader, bytes.data(), bytes.size());
    uint8_t buffer[4] = {9, 9, 9, 9};
    EXPECT_EQ(3u, OruMpackReader_ExpectBinBuf(&reader, buffer, sizeof(buffer)));
    EXPECT_EQ(0, memcmp(buffer, "\x01\x02\x03\x09", 4));
    EXPECT_EQ(3u, OruMpackReader_ExpectBinBuf(&reader, nullptr, 3));
    uint8_t small[2] = {7, 7};
    EXPECT_EQ(0u, OruMpackReader_ExpectBinBuf(&reader, small, sizeof(small)));
    EXPECT_EQ(ORU_MPACK_ERROR_TOO_BIG, OruMpackReader_Error(&reader));
    EXPECT_EQ(7, small[0]);
}

/* Discard skips one element with everything inside it. */
TEST(Mpack, DiscardSkipsNestedElements)
{
    /* [1, [2, 3], {4: [5]}, "x"], then 6 */
    const Bytes bytes = FromHex("940192020381049105a17806");
    OruMpackReader reader;
    OruMpackReader_Init(&reader, bytes.data(), bytes.size());
    OruMpackReader_Discard(&reader);
    EXPECT_EQ(6, OruMpackReader_ExpectU8(&reader));
    EXPECT_EQ(ORU_MPACK_OK, OruMpackReader_Destroy(&reader));
}

/* An array that announces more elements than the bytes hold ends the
 * discard with an error instead of looping over the announced count. */
TEST(Mpack, DiscardOfAnOverlongArrayStopsAtTheEnd)
{
    const Bytes bytes = FromHex("ddffffffff010203");
    OruMpackReader reader;
    OruMpackReader_Init(&reader, bytes.data(), bytes.size());
    OruMpackReader_Discard(&reader);
    EXPECT_EQ(ORU_MPACK_ERROR_INVALID, OruMpackReader_Destroy(&reader));
}

/* The first error stays, reaches the callback once, and later reads give
 * zero without moving. */
TEST(Mpack, ReaderErrorIsSticky)
{
    static int calls;
    calls = 0;
    const Bytes bytes = FromHex("cd010005");
    OruMpackReader reader;
    OruMpackReader_Init(&reader, bytes.data(), bytes.size());
    OruMpackReader_SetErrorHandler(&reader, [](OruMpackReader*, int) { calls++; });
    EXPECT_EQ(0, OruMpackReader_ExpectU8(&reader));
    const size_t position = reader.position;
    EXPECT_EQ(0, OruMpackReader_ExpectU8(&reader));
    OruMpackReader_FlagError(&reader, ORU_MPACK_ERROR_DATA);
    EXPECT_EQ(ORU_MPACK_ERROR_TYPE, OruMpackReader_Destroy(&reader));
    EXPECT_EQ(position, reader.position);
    EXPECT_EQ(1, calls);
}

/* A writer without a flush refuses what does not fit in its buffer and
 * drops every later write. */
TEST(Mpack, FixedBufferWriterIsTooBigWhenFull)
{
    char buffer[4];
    OruMpackWriter writer;
    OruMpackWriter_Init(&writer, buffer, sizeof(buffer));
    OruMpackWriter_WriteUInt(&writer, 200);
    OruMpackWriter_WriteUInt(&writer, 70000);
    OruMpackWriter_WriteNil(&writer);
    EXPECT_EQ(ORU_MPACK_ERROR_TOO_BIG, OruMpackWriter_Destroy(&writer));
    EXPECT_EQ(2u, writer.used);
    EXPECT_EQ(0, memcmp(buffer, "\xcc\xc8", 2));
}

/* Every error number has the name the logs show. */
TEST(Mpack, ErrorNames)
{
    const std::pair<int, const char*> names[] = {
        {0, "mpack_ok"},
        {2, "mpack_error_io"},
        {3, "mpack_error_invalid"},
        {4, "mpack_error_type"},
        {5, "mpack_error_too_big"},
        {6, "mpack_error_memory"},
        {7, "mpack_error_bug"},
        {8, "mpack_error_data"},
        {1, "mpack_error_unknown"},
        {9, "mpack_error_unknown"},
    };
    for (const auto& [error, name] : names)
        EXPECT_STREQ(name, OruMpack_ErrorName(error));
}

} // namespace

} // namespace mpack_test
