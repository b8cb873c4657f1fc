/*
 * Tests of the JSON document module: parsing (comments, duplicates,
 * malformed text, depth), dot-path access, handle stability, numbers, the
 * two writers and atomic private file saves. File tests work in their own
 * temporary folder.
 */
#include "utils/json.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "utils/file.h"
#include "tests/support/temp_folder.h"

namespace
{

struct JsonDeleter
{
    void operator()(OruJsonValue* value) const { OruJson_Free(value); }
};
using Json = std::unique_ptr<OruJsonValue, JsonDeleter>;

Json Parse(const std::string& text, uint32_t flags = ORU_JSON_COMMENTS)
{
    return Json(OruJson_Parse(text.data(), text.size(), flags));
}

std::string Write(const OruJsonValue* value, uint32_t flags = 0)
{
    char* text = OruJson_Serialize(value, flags);
    if (!text)
        return "<NULL>";
    std::string result(text);
    free(text);
    return result;
}

} // namespace

// Line and block comments are skipped only when the flag asks for it.
TEST(JsonParse, CommentsOnlyWithTheFlag)
{
    const std::string text = "// head\n{ /* inner */ \"a\": 1 // tail\n}";
    Json value = Parse(text);
    ASSERT_TRUE(value);
    EXPECT_EQ(OruJson_ObjectGetNumber(value.get(), "a"), 1);
    EXPECT_FALSE(Parse(text, 0));
}

// Malformed or unacceptable texts give NULL.
TEST(JsonParse, MalformedTextsFail)
{
    const std::vector<std::string> cases = {
        "",                 /* nothing */
        "{",                /* unterminated */
        "{\"a\":1,}",       /* trailing comma */
        "{\"a\":1} x",      /* content after the value */
        "{a:1}",            /* unquoted name */
        "\"\xC3\x28\"",     /* invalid UTF-8 */
        "1e999",            /* number beyond a double */
        "{\"a\":1 /* open", /* unterminated comment */
        "[1,2",             /* unterminated array */
        "nul",              /* broken literal */
    };
    for (const std::string& text : cases)
        EXPECT_FALSE(Parse(text)) << text;
    EXPECT_EQ(OruJson_Parse(nullptr, 0, 0), nullptr);
    EXPECT_EQ(OruJson_Parse("{}", 2, 0x80), nullptr);
}

// A repeated member keeps its first place and last value, or fails the strict parse.
TEST(JsonParse, DuplicateNames)
{
    const std::string text = R"({"a":1,"b":2,"a":3})";
    Json lenient = Parse(text);
    ASSERT_TRUE(lenient);
    EXPECT_EQ(Write(lenient.get()), R"({"a":3,"b":2})");
    EXPECT_FALSE(Parse(text, ORU_JSON_UNIQUE_NAMES));
}

// Nesting up to the limit parses; one level more fails.
TEST(JsonParse, DepthLimit)
{
    const std::string deepest =
        std::string(ORU_JSON_MAX_DEPTH, '[') + std::string(ORU_JSON_MAX_DEPTH, ']');
    EXPECT_TRUE(Parse(deepest));
    const std::string tooDeep =
        std::string(ORU_JSON_MAX_DEPTH + 1, '[') + std::string(ORU_JSON_MAX_DEPTH + 1, ']');
    EXPECT_FALSE(Parse(tooDeep));
}

// A byte-order mark before the value is skipped.
TEST(JsonParse, SkipsByteOrderMark)
{
    Json value = Parse("\xEF\xBB\xBF{\"a\":true}");
    ASSERT_TRUE(value);
    EXPECT_EQ(OruJson_ObjectGetBoolean(value.get(), "a"), 1);
}

// Every kind of value is typed and read back as parsed.
TEST(JsonValue, TypesAndGetters)
{
    Json value =
        Parse(R"({"n":null,"t":true,"f":false,"i":-7,"d":2.5,"s":"x\u00e9\n","a":[1],"o":{}})");
    ASSERT_TRUE(value);
    const OruJsonValue* o = value.get();
    EXPECT_EQ(OruJson_Type(OruJson_ObjectGet(o, "n")), ORU_JSON_NULL);
    EXPECT_EQ(OruJson_ObjectGetBoolean(o, "t"), 1);
    EXPECT_EQ(OruJson_ObjectGetBoolean(o, "f"), 0);
    EXPECT_EQ(OruJson_ObjectGetBoolean(o, "i"), -1);
    EXPECT_EQ(OruJson_ObjectGetNumber(o, "i"), -7);
    EXPECT_EQ(OruJson_ObjectGetNumber(o, "d"), 2.5);
    EXPECT_STREQ(OruJson_ObjectGetString(o, "s"), "x\xC3\xA9\n");
    EXPECT_EQ(OruJson_ObjectGetString(o, "i"), nullptr);
    EXPECT_EQ(OruJson_Type(OruJson_ObjectGet(o, "a")), ORU_JSON_ARRAY);
    EXPECT_EQ(OruJson_Type(OruJson_ObjectGet(o, "o")), ORU_JSON_OBJECT);
    EXPECT_EQ(OruJson_Type(OruJson_ObjectGet(o, "missing")), ORU_JSON_INVALID);
    EXPECT_EQ(OruJson_Type(nullptr), ORU_JSON_INVALID);
}

// An escaped NUL stays part of the string, and its length says so.
TEST(JsonValue, StringWithEscapedNul)
{
    Json value = Parse(R"(["a\u0000b"])");
    ASSERT_TRUE(value);
    const OruJsonValue* item = OruJson_ArrayGet(value.get(), 0);
    EXPECT_EQ(OruJson_GetStringLength(item), 3u);
    EXPECT_EQ(Write(value.get()), R"(["a\u0000b"])");
}

// Integer parts and low 32 bits of numbers, from integers and fractions of every size.
TEST(JsonValue, IntegerConversions)
{
    struct Case
    {
        const char* text;
        bool fits64;
        int64_t value64;
        uint32_t low32;
    };
    const Case cases[] = {
        {"3", true, 3, 3},
        {"-1", true, -1, 0xFFFFFFFFu},
        {"4294967297", true, 4294967297LL, 1},
        {"2.9", true, 2, 2},
        {"-2.9", true, -2, 0xFFFFFFFEu},
        {"18446744073709551615", false, 0, 0xFFFFFFFFu},
        {"1e20", false, 0, 1661992960u}, /* 10^20 mod 2^32 */
        {"-4294967296.5", true, -4294967296LL, 0},
    };
    for (const Case& c : cases)
    {
        Json value = Parse(std::string("[") + c.text + "]");
        ASSERT_TRUE(value) << c.text;
        const OruJsonValue* number = OruJson_ArrayGet(value.get(), 0);
        int64_t value64 = 12345;
        EXPECT_EQ(OruJson_GetInt64(number, &value64) == TRUE, c.fits64) << c.text;
        if (c.fits64)
        {
            EXPECT_EQ(value64, c.value64) << c.text;
        }
        uint32_t low32 = 0;
        EXPECT_TRUE(OruJson_GetUInt32Bits(number, &low32)) << c.text;
        EXPECT_EQ(low32, c.low32) << c.text;
    }
    Json text = Parse(R"(["1"])");
    uint32_t untouched = 99;
    EXPECT_FALSE(OruJson_GetUInt32Bits(OruJson_ArrayGet(text.get(), 0), &untouched));
    EXPECT_EQ(untouched, 99u);
}

// A dot path reaches into nested objects; a plain name with dots is a member of its own.
TEST(JsonDotPath, GetNestedAndPlainNames)
{
    Json value = Parse(R"({"AccessControl":{"Viewing":3},"AccessControl.Viewing":4,"s":"x"})");
    ASSERT_TRUE(value);
    EXPECT_EQ(OruJson_ObjectDotGetNumber(value.get(), "AccessControl.Viewing"), 3);
    EXPECT_EQ(OruJson_ObjectGetNumber(value.get(), "AccessControl.Viewing"), 4);
    EXPECT_EQ(OruJson_ObjectDotGet(value.get(), "s.x"), nullptr);
    EXPECT_EQ(OruJson_ObjectDotGet(value.get(), "missing.x"), nullptr);
}

// Setting by dot path creates the intermediate objects and replaces in place.
TEST(JsonDotPath, SetCreatesIntermediatesAndKeepsOrder)
{
    Json value = Parse(R"({"a":1,"b":2})");
    ASSERT_TRUE(value);
    EXPECT_EQ(OruJson_ObjectDotSetInteger(value.get(), "x.y.z", 5), 1);
    EXPECT_EQ(OruJson_ObjectDotSetString(value.get(), "a", "one"), 1);
    EXPECT_EQ(OruJson_ObjectDotSetBoolean(value.get(), "x.w", TRUE), 1);
    EXPECT_EQ(Write(value.get()), R"({"a":"one","b":2,"x":{"y":{"z":5},"w":true}})");
}

// A path through a member that is not an object fails and changes nothing.
TEST(JsonDotPath, SetThroughNonObjectFails)
{
    Json value = Parse(R"({"a":1})");
    ASSERT_TRUE(value);
    EXPECT_EQ(OruJson_ObjectDotSetInteger(value.get(), "a.b", 2), -1);
    EXPECT_EQ(OruJson_ObjectDotSetString(value.get(), "n.m", nullptr), -1);
    EXPECT_EQ(OruJson_ObjectDotSetString(value.get(), "n.m", "\xFF"), -1);
    EXPECT_EQ(OruJson_ObjectDotSetNumber(value.get(), "n.m", std::nan("")), -1);
    EXPECT_EQ(Write(value.get()), R"({"a":1})");
}

// Removal by dot path takes the last part only; missing members fail.
TEST(JsonDotPath, Remove)
{
    Json value = Parse(R"({"a":{"b":1,"c":2},"d":3})");
    ASSERT_TRUE(value);
    EXPECT_EQ(OruJson_ObjectDotRemove(value.get(), "a.b"), 1);
    EXPECT_EQ(OruJson_ObjectDotRemove(value.get(), "a.b"), -1);
    EXPECT_EQ(OruJson_ObjectRemove(value.get(), "a.c"), -1);
    EXPECT_EQ(OruJson_ObjectRemove(value.get(), "d"), 1);
    EXPECT_EQ(Write(value.get()), R"({"a":{"c":2}})");
}

// A text handed out stays valid while other members are added, replaced and removed.
TEST(JsonObject, HandedOutTextsSurviveOtherChanges)
{
    Json value(OruJson_NewObject());
    ASSERT_EQ(OruJson_ObjectSetString(value.get(), "keep", "short"), 1);
    ASSERT_EQ(OruJson_ObjectSetString(value.get(), "other", "x"), 1);
    const char* kept = OruJson_ObjectGetString(value.get(), "keep");
    for (int i = 0; i < 200; i++)
        ASSERT_EQ(OruJson_ObjectSetInteger(value.get(), ("m" + std::to_string(i)).c_str(), i), 1);
    ASSERT_EQ(OruJson_ObjectSetString(value.get(), "other", "y"), 1);
    ASSERT_EQ(OruJson_ObjectRemove(value.get(), "m0"), 1);
    EXPECT_EQ(kept, OruJson_ObjectGetString(value.get(), "keep"));
    EXPECT_STREQ(kept, "short");
}

// Members are walked in insertion order by index.
TEST(JsonObject, WalkMembers)
{
    Json value = Parse(R"({"z":1,"a":2,"m":3})");
    ASSERT_TRUE(value);
    ASSERT_EQ(OruJson_ObjectCount(value.get()), 3u);
    const char* expected[] = {"z", "a", "m"};
    for (size_t i = 0; i < 3; i++)
    {
        EXPECT_STREQ(OruJson_ObjectNameAt(value.get(), i), expected[i]);
        EXPECT_EQ(OruJson_GetNumber(OruJson_ObjectValueAt(value.get(), i)), double(i + 1));
    }
    EXPECT_EQ(OruJson_ObjectNameAt(value.get(), 3), nullptr);
    EXPECT_EQ(OruJson_ObjectCount(OruJson_ObjectGet(value.get(), "z")), 0u);
}

// A value already placed, the object itself or its container cannot be placed again.
TEST(JsonObject, SetValueRefusesAttachedValuesAndCycles)
{
    Json root = Parse(R"({"child":{}})");
    ASSERT_TRUE(root);
    OruJsonValue* child = OruJson_ObjectGet(root.get(), "child");
    EXPECT_EQ(OruJson_ObjectSetValue(root.get(), "again", child), -1);
    EXPECT_EQ(OruJson_ObjectSetValue(child, "self", child), -1);
    EXPECT_EQ(OruJson_ObjectSetValue(child, "root", root.get()), -1);
    EXPECT_EQ(OruJson_ArrayAppendValue(nullptr, child), -1);
    OruJsonValue* loose = OruJson_NewArray();
    ASSERT_EQ(OruJson_ObjectSetValue(child, "list", loose), 1);
    EXPECT_EQ(Write(root.get()), R"({"child":{"list":[]}})");
}

// Setting a value that would nest too deep fails.
TEST(JsonObject, SetValueRespectsDepthLimit)
{
    const std::string deep =
        std::string(ORU_JSON_MAX_DEPTH - 1, '[') + std::string(ORU_JSON_MAX_DEPTH - 1, ']');
    Json root(OruJson_NewObject());
    Json fits = Parse(deep);
    ASSERT_TRUE(fits);
    ASSERT_EQ(OruJson_ObjectSetValue(root.get(), "ok", fits.get()), 1);
    fits.release();
    Json tooDeep = Parse(deep);
    EXPECT_EQ(OruJson_ObjectDotSetValue(root.get(), "a.b", tooDeep.get()), -1);
    EXPECT_EQ(OruJson_ObjectGet(root.get(), "a"), nullptr);
}

// Freeing a member removes it from its object.
TEST(JsonObject, FreeDetachesMember)
{
    Json root = Parse(R"({"a":[1,2],"b":2})");
    ASSERT_TRUE(root);
    OruJson_Free(OruJson_ObjectGet(root.get(), "a"));
    EXPECT_EQ(Write(root.get()), R"({"b":2})");
}

// Arrays append, index and remove items.
TEST(JsonArray, AppendGetRemove)
{
    Json array(OruJson_NewArray());
    ASSERT_EQ(OruJson_ArrayAppendString(array.get(), "a"), 1);
    ASSERT_EQ(OruJson_ArrayAppendValue(array.get(), OruJson_NewInteger(2)), 1);
    ASSERT_EQ(OruJson_ArrayAppendValue(array.get(), OruJson_NewNull()), 1);
    EXPECT_EQ(OruJson_ArrayAppendString(array.get(), nullptr), -1);
    EXPECT_EQ(OruJson_ArrayCount(array.get()), 3u);
    EXPECT_EQ(OruJson_ArrayRemove(array.get(), 0), 1);
    EXPECT_EQ(OruJson_ArrayRemove(array.get(), 5), -1);
    EXPECT_EQ(OruJson_GetNumber(OruJson_ArrayGet(array.get(), 0)), 2);
    EXPECT_EQ(OruJson_ArrayGet(array.get(), 2), nullptr);
    EXPECT_EQ(Write(array.get()), "[2,null]");
}

// A clone is deep and independent of its source.
TEST(JsonValue, CloneIsIndependent)
{
    Json source = Parse(R"({"a":{"b":"c"},"l":[1,{"x":null}]})");
    ASSERT_TRUE(source);
    Json copy(OruJson_Clone(source.get()));
    ASSERT_TRUE(copy);
    const std::string before = Write(source.get());
    source.reset();
    EXPECT_EQ(Write(copy.get()), before);
}

// The pretty writer indents by four spaces and writes empty containers compactly.
TEST(JsonWrite, PrettyForm)
{
    Json value = Parse(R"({"a":1,"b":{"c":[true,"x"],"e":{},"f":[]},"g":-0.5,"h":3.0})");
    ASSERT_TRUE(value);
    const std::string expected = "{\n"
                                 "    \"a\": 1,\n"
                                 "    \"b\": {\n"
                                 "        \"c\": [\n"
                                 "            true,\n"
                                 "            \"x\"\n"
                                 "        ],\n"
                                 "        \"e\": {},\n"
                                 "        \"f\": []\n"
                                 "    },\n"
                                 "    \"g\": -0.5,\n"
                                 "    \"h\": 3.0\n"
                                 "}";
    EXPECT_EQ(Write(value.get(), ORU_JSON_PRETTY), expected);
}

// Numbers and escapes are written so that reading the text back gives the same values.
TEST(JsonWrite, CompactRoundTrip)
{
    const std::string text =
        R"({"u":18446744073709551615,"i":-9223372036854775808,"d":0.1,"e":1e+300,"s":"q\"\\\/\b\f\n\r\t\u0001\u007f\u00e9"})";
    Json value = Parse(text);
    ASSERT_TRUE(value);
    const std::string written = Write(value.get());
    EXPECT_EQ(written,
              "{\"u\":18446744073709551615,\"i\":-9223372036854775808,\"d\":0.1,\"e\":1e+300,"
              "\"s\":\"q\\\"\\\\/\\b\\f\\n\\r\\t\\u0001\x7f\xC3\xA9\"}");
    Json again = Parse(written, 0);
    ASSERT_TRUE(again);
    EXPECT_EQ(Write(again.get()), written);
}

// A file saved privately is replaced atomically, owner-only, and parses back.
TEST(JsonFile, SaveAndParse)
{
    const quor::test::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string path = folder.Path("doc.json");
    Json value = Parse(R"({"secret":"s","n":[1]})");
    ASSERT_TRUE(value);
    ASSERT_TRUE(
        OruJson_SerializeToFile(value.get(), path.c_str(), ORU_JSON_PRETTY, ORU_FILE_PRIVATE));
    struct stat info = {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream in(path);
    std::stringstream content;
    content << in.rdbuf();
    EXPECT_EQ(content.str(), Write(value.get(), ORU_JSON_PRETTY) + "\n");
    Json back(OruJson_ParseFile(path.c_str(), 0));
    ASSERT_TRUE(back);
    EXPECT_EQ(Write(back.get()), R"({"secret":"s","n":[1]})");
    EXPECT_EQ(OruJson_ParseFile(folder.Path("missing").c_str(), 0), nullptr);
    EXPECT_FALSE(OruJson_SerializeToFile(value.get(), folder.Path("no/such").c_str(), 0, 0));
}
