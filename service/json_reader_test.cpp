/*
 * Tests of the strict JSON reader: one table of documents through the
 * generic reader and the typed records of the relay association and the
 * interface list (accepted, or refused with the expected kind), the places
 * errors are reported at, the generic values it gives back, and reading a
 * buffered value again.
 */
#include "service/json_reader.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "service/socket.h"
#include "service/zib/association_records.h"

namespace
{

using quor::json::ErrorKind;
using quor::json::Value;
namespace association = quor::zib::association;

enum class Reader
{
    Generic,
    Description,
    CandidateList,
    RelayServerList,
    Interfaces,
};

/* The error of reading text with reader, nothing when it was accepted. */
std::optional<quor::json::Error> Read(Reader reader, std::string_view text)
{
    auto error = [](const auto& result) -> std::optional<quor::json::Error>
    {
        if (result)
            return std::nullopt;
        return result.error();
    };
    switch (reader)
    {
    case Reader::Generic:
        return error(quor::json::parse_document(text));
    case Reader::Description:
        return error(association::Description::from_json(text));
    case Reader::CandidateList:
        return error(association::CandidateList::from_json(text));
    case Reader::RelayServerList:
        return error(association::RelayServerList::from_json(text));
    case Reader::Interfaces:
        return error(quor::socket::Interface::list_from_json(text));
    }
    return std::nullopt;
}

std::string Nested(size_t depth, std::string_view inner = "")
{
    return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

constexpr const char* kId = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

std::string Candidates(std::string_view entry)
{
    return "{\"id\":\"" + std::string(kId) + "\",\"candidates\":[" + std::string(entry) + "]}";
}

std::string Description(std::string_view version)
{
    return "{\"id\":\"" + std::string(kId) +
           "\",\"role\":\"client\",\"version\":" + std::string(version) + ",\"candidates\":[]}";
}

std::string Interface(std::string_view upValue, std::string_view extra = "")
{
    return "[{\"address\":\"127.0.0.1\",\"broadcast\":\"0.0.0.0\",\"netmask\":\"255.0.0.0\","
           "\"iff_up\":" +
           std::string(upValue) + std::string(extra) +
           ",\"iff_loopback\":true,\"iff_broadcast\":false,\"iff_multicast\":false}]";
}

} // namespace

/* Every document of the table is accepted or refused with its kind. */
TEST(JsonReader, AcceptsAndRefusesByTheRules)
{
    const std::string entry = "{\"id\":\"" + std::string(kId) + "\",\"url\":\"tcp://a:1\"}";
    const std::string deep = "\"x\":" + Nested(100000);
    const struct
    {
        Reader reader;
        std::string text;
        std::optional<ErrorKind> refused;
    } cases[] = {
        /* white space and what follows the document */
        {Reader::Generic, "{\"a\":1}\n  \r\t", std::nullopt},
        {Reader::Generic, "{\"a\":1} {\"b\":2}", ErrorKind::TrailingCharacters},
        {Reader::Generic, "{\"a\":1}x", ErrorKind::TrailingCharacters},
        {Reader::Generic, "{\"a\":1}\f", ErrorKind::TrailingCharacters},
        {Reader::Generic, std::string("{\"a\":1}\0{}", 10), ErrorKind::TrailingCharacters},
        {Reader::Generic, "12 ", std::nullopt},
        {Reader::Generic, "12x", ErrorKind::TrailingCharacters},
        {Reader::Generic, "\"text\"", std::nullopt},
        {Reader::Generic, "\xEF\xBB\xBF{}", ErrorKind::NoValue},
        /* syntax */
        {Reader::Generic, "", ErrorKind::EndOfInput},
        {Reader::Generic, "  ", ErrorKind::EndOfInput},
        {Reader::Generic, "[1,2", ErrorKind::EndOfInput},
        {Reader::Generic, "[\"abc", ErrorKind::EndOfInput},
        {Reader::Generic, "{\"a\" 1}", ErrorKind::MissingColon},
        {Reader::Generic, "[1 2]", ErrorKind::MissingSeparator},
        {Reader::Generic, "{\"a\":1 \"b\":2}", ErrorKind::MissingSeparator},
        {Reader::Generic, "[tru]", ErrorKind::BrokenLiteral},
        {Reader::Generic, "nul", ErrorKind::BrokenLiteral},
        {Reader::Generic, "[x]", ErrorKind::NoValue},
        {Reader::Generic, "[,1]", ErrorKind::NoValue},
        {Reader::Generic, std::string("[\0]", 3), ErrorKind::NoValue},
        {Reader::Generic, "[\"\\q\"]", ErrorKind::BadEscape},
        {Reader::Generic, "[\"\\u12\"]", ErrorKind::BadEscape},
        {Reader::Generic, "[\"\xff\"]", ErrorKind::BadCodePoint},
        {Reader::Generic, "[\"\xed\xa0\x80\"]", ErrorKind::BadCodePoint},
        {Reader::Generic, "[\"a\x01\"]", ErrorKind::ControlCharacter},
        {Reader::Generic, "[\"\\ud800\"]", ErrorKind::LoneSurrogate},
        {Reader::Generic, "[\"\\udc00x\"]", ErrorKind::LoneSurrogate},
        {Reader::Generic, "[\"\\ud83d\\ude00\"]", std::nullopt},
        {Reader::Generic, "[01]", ErrorKind::BadNumber},
        {Reader::Generic, "01", ErrorKind::BadNumber},
        {Reader::Generic, "[1.]", ErrorKind::BadNumber},
        {Reader::Generic, "[-]", ErrorKind::BadNumber},
        {Reader::Generic, "[1e+]", ErrorKind::BadNumber},
        {Reader::Generic, "[1e400]", ErrorKind::NumberOutOfRange},
        {Reader::Generic, "[-0, 1e308, 18446744073709551616]", std::nullopt},
        {Reader::Generic, "{1:2}", ErrorKind::KeyNotString},
        {Reader::Generic, "[1,]", ErrorKind::TrailingComma},
        {Reader::Generic, "{\"a\":1 , }", ErrorKind::TrailingComma},
        /* the nesting budget */
        {Reader::Generic, Nested(127), std::nullopt},
        {Reader::Generic, Nested(128), ErrorKind::NestingLimit},
        {Reader::Generic, "{\"a\":" + Nested(126) + "}", std::nullopt},
        {Reader::Generic, "{\"a\":" + Nested(127) + "}", ErrorKind::NestingLimit},
        /* typed records: keys */
        {Reader::CandidateList, Candidates(entry), std::nullopt},
        {Reader::CandidateList,
         Candidates("{\"id\":\"" + std::string(kId) +
                    "\",\"url\":\"u\",\"prio\":[[1],[2,{\"x\":[]}]],\"prio\":null}"),
         std::nullopt},
        {Reader::CandidateList, Candidates("{\"id\":\"" + std::string(kId) + "\"}"),
         ErrorKind::MissingKey},
        {Reader::CandidateList,
         Candidates("{\"id\":\"" + std::string(kId) + "\",\"id\":\"" + kId + "\",\"url\":\"u\"}"),
         ErrorKind::RepeatedKey},
        {Reader::CandidateList, Candidates("{\"id\":\"" + std::string(kId) + "\",\"URL\":\"u\"}"),
         ErrorKind::MissingKey},
        {Reader::CandidateList,
         "{\"id\":\"" + std::string(kId) + "\",\"candidates\":[]," + deep + "}", std::nullopt},
        {Reader::CandidateList,
         "{\"id\":\"" + std::string(kId) + "\",\"candidates\":[]," +
             "\"x\":" + std::string(99, '['),
         ErrorKind::EndOfInput},
        {Reader::CandidateList, "[\"" + std::string(kId) + "\",[]]", std::nullopt},
        {Reader::CandidateList, "[\"" + std::string(kId) + "\"]", ErrorKind::WrongLength},
        {Reader::CandidateList, "[\"" + std::string(kId) + "\",[],1]",
         ErrorKind::TrailingCharacters},
        {Reader::CandidateList, Candidates("[\"" + std::string(kId) + "\",\"u\"]"), std::nullopt},
        {Reader::CandidateList, Candidates("\"u\""), ErrorKind::WrongType},
        {Reader::CandidateList, "\"x\"", ErrorKind::WrongType},
        {Reader::CandidateList, "{\"id\":\"" + std::string(kId) + "\",\"candidates\":{}}",
         ErrorKind::WrongType},
        {Reader::CandidateList, "{\"id\":null,\"candidates\":[]}", ErrorKind::WrongType},
        /* typed records: numbers */
        {Reader::Description, Description("3"), std::nullopt},
        {Reader::Description, Description("4294967295"), std::nullopt},
        {Reader::Description, Description("\"3\""), ErrorKind::WrongType},
        {Reader::Description, Description("4294967296"), ErrorKind::OutOfRange},
        {Reader::Description, Description("-1"), ErrorKind::OutOfRange},
        {Reader::Description, Description("3.0"), ErrorKind::WrongType},
        {Reader::Description, Description("3e0"), ErrorKind::WrongType},
        {Reader::Description, Description("18446744073709551616"), ErrorKind::WrongType},
        /* UUID forms */
        {Reader::RelayServerList, "{\"id\":\"0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0\",\"relays\":[]}",
         std::nullopt},
        {Reader::RelayServerList, "{\"id\":\"0f1e2d3c4b5a69788796a5b4c3d2e1f0\",\"relays\":[]}",
         std::nullopt},
        {Reader::RelayServerList,
         "{\"id\":\"urn:uuid:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\",\"relays\":[]}", std::nullopt},
        {Reader::RelayServerList,
         "{\"id\":\"{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}\",\"relays\":[]}", ErrorKind::BadUuid},
        {Reader::RelayServerList, "{\"id\":\"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f\",\"relays\":[]}",
         ErrorKind::BadUuid},
        {Reader::RelayServerList, "{\"relays\":[],\"id\":\"" + std::string(kId) + "\"}",
         std::nullopt},
        {Reader::RelayServerList,
         "{\"id\":\"" + std::string(kId) + "\",\"relays\":[{\"url\":\"wss://r\"},[\"tcp://r\"]]}",
         std::nullopt},
        /* the interface list */
        {Reader::Interfaces, "[]", std::nullopt},
        {Reader::Interfaces, Interface("true"), std::nullopt},
        {Reader::Interfaces, Interface("true", ",\"mtu\":{\"a\":[1500]}"), std::nullopt},
        {Reader::Interfaces, Interface("1"), ErrorKind::WrongType},
        {Reader::Interfaces, Interface("true") + "[]", ErrorKind::TrailingCharacters},
        {Reader::Interfaces,
         "[[\"10.0.0.1\",\"10.0.0.255\",\"255.255.255.0\",true,false,true,true]]", std::nullopt},
    };
    for (const auto& c : cases)
    {
        const auto error = Read(c.reader, c.text);
        const std::string shown = c.text.size() > 120 ? c.text.substr(0, 120) + "..." : c.text;
        if (!c.refused)
        {
            EXPECT_FALSE(error) << shown << ": " << error->text;
            continue;
        }
        ASSERT_TRUE(error) << shown;
        EXPECT_EQ(error->kind, *c.refused) << shown << ": " << error->text;
        EXPECT_GE(error->line, 1u) << shown;
    }
}

/* Errors name the key, record or variant and say where they were found. */
TEST(JsonReader, ErrorsNameWhatAndWhere)
{
    const struct
    {
        Reader reader;
        std::string text;
        size_t line;
        size_t column;
        const char* names;
    } cases[] = {
        {Reader::Generic, "{\"a\":1} {}", 1, 9, "trailing characters"},
        {Reader::Generic, "{\n  \"a\": x}", 2, 8, "no value"},
        {Reader::Generic, "[1,\n]", 2, 1, "trailing comma"},
        {Reader::CandidateList, "{\"id\":\"" + std::string(kId) + "\",\n\"id\":1}", 2, 4,
         "repeated key \"id\""},
        {Reader::CandidateList, Candidates("{\"id\":\"" + std::string(kId) + "\"}"), 1, 104,
         "missing key \"url\""},
        {Reader::CandidateList, "[\"" + std::string(kId) + "\"]", 1, 40, "CandidateList needs 2"},
    };
    for (const auto& c : cases)
    {
        const auto error = Read(c.reader, c.text);
        ASSERT_TRUE(error) << c.text;
        EXPECT_EQ(error->line, c.line) << c.text;
        EXPECT_EQ(error->column, c.column) << c.text;
        EXPECT_NE(error->text.find(c.names), std::string::npos) << error->text;
        EXPECT_NE(error->text.find(" at line " + std::to_string(c.line) + " column " +
                                   std::to_string(c.column)),
                  std::string::npos)
            << error->text;
    }
}

/* A generic document keeps keys in document order; a repeated key keeps
 * its first place and takes its last value; numbers keep their form. */
TEST(JsonReader, GenericValues)
{
    const auto document =
        quor::json::parse_document("{\"b\":[true,null,-5,7,2.5,\"\\u00e9\"],\"a\":1,\"b\":{\"x\":"
                                   "\"y\"},\"c\":18446744073709551615}");
    ASSERT_TRUE(document) << document.error().text;
    const Value::Object& object = *document.value().as_object();
    ASSERT_EQ(object.size(), 3u);
    EXPECT_EQ(object[0].key, "b");
    EXPECT_EQ(object[1].key, "a");
    EXPECT_EQ(object[2].key, "c");
    EXPECT_EQ(*object[0].value.find_string("x"), "y");
    EXPECT_EQ(*object[2].value.as_unsigned(), UINT64_MAX);
    EXPECT_EQ(document.value().find_string("a"), nullptr);

    const uint8_t bytes[] = {'[', 't', 'r', 'u', 'e', ',', 'n', 'u',  'l',  'l', ',', '-',
                             '5', ',', '2', '.', '5', ',', '"', 0xc3, 0xa9, '"', ']'};
    const auto array = quor::json::parse_document_bytes(bytes);
    ASSERT_TRUE(array);
    const Value::Array& values = *array.value().as_array();
    ASSERT_EQ(values.size(), 5u);
    EXPECT_TRUE(*values[0].as_bool());
    EXPECT_TRUE(values[1].is_null());
    EXPECT_EQ(*values[2].as_integer(), -5);
    EXPECT_EQ(*values[3].as_float(), 2.5);
    EXPECT_EQ(*values[4].as_string(), "\xc3\xa9");
}

/* Typed records come back with their values, whichever form they took. */
TEST(JsonReader, TypedValues)
{
    const auto list = association::CandidateList::from_json(
        "[\"" + std::string(kId) + "\",[{\"url\":\"tcp://h:1\",\"id\":\"" +
        "11111111222233334444555555555555\"},[\"" + std::string(kId) + "\",\"wss://r/\"]]]");
    ASSERT_TRUE(list) << list.error().text;
    EXPECT_EQ(list.value().id.to_string(), kId);
    ASSERT_EQ(list.value().candidates.size(), 2u);
    EXPECT_EQ(list.value().candidates[0].id.to_string(), "11111111-2222-3333-4444-555555555555");
    EXPECT_EQ(list.value().candidates[0].url, "tcp://h:1");
    EXPECT_EQ(list.value().candidates[1].url, "wss://r/");

    const auto description = association::Description::from_json(Description("3"));
    ASSERT_TRUE(description);
    EXPECT_EQ(description.value().role, "client");
    EXPECT_EQ(description.value().version, 3u);
}

/* A buffered value reads by the same rules as its text. */
TEST(JsonReader, ReplaysBufferedValues)
{
    const auto buffered = quor::json::parse_document(Candidates("{\"url\":\"u\"}"));
    ASSERT_TRUE(buffered);
    const auto refused = quor::json::read_value_as<association::CandidateList>(buffered.value());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::MissingKey);
    EXPECT_EQ(refused.error().line, 0u);

    const auto good =
        quor::json::parse_document(Candidates("[\"" + std::string(kId) + "\",\"u\"]"));
    ASSERT_TRUE(good);
    const auto read = quor::json::read_value_as<association::CandidateList>(good.value());
    ASSERT_TRUE(read);
    EXPECT_EQ(read.value().candidates.at(0).url, "u");
}
