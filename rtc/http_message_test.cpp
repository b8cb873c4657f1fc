/*
 * Tests of the HTTP message functions: status lines (well-formed and every
 * defect), line splitting, header lookup, body extraction with and without
 * Content-Length and Content-Type, JSON bodies, and the logging copy.
 */
#include "rtc/http_message.h"

#include "utils/json.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

/* Well-formed status lines give their version, code and reason. */
TEST(HttpStatusLine, KnownAnswers)
{
    const struct
    {
        const char* line;
        int major, minor, code;
        const char* reason;
    } cases[] = {
        {"HTTP/1.1 200 OK", 1, 1, 200, "OK"},
        {"HTTP/1.0 407 Proxy Authentication Required", 1, 0, 407, "Proxy Authentication Required"},
        {"HTTP/2.0 101 Switching Protocols", 2, 0, 101, "Switching Protocols"},
        {"HTTP/1.1 599 xx", 1, 1, 599, "xx"},
        {"HTTP/1.1 000 ok", 1, 1, 0, "ok"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line);
        int major = -1, minor = -1, code = -1;
        const char* reason = nullptr;
        ASSERT_EQ(1, OruHttp_ParseStatusLine(c.line, &major, &minor, &code, &reason));
        EXPECT_EQ(c.major, major);
        EXPECT_EQ(c.minor, minor);
        EXPECT_EQ(c.code, code);
        EXPECT_STREQ(c.reason, reason);
    }
    EXPECT_EQ(1, OruHttp_ParseStatusLine("HTTP/1.1 200 OK", nullptr, nullptr, nullptr, nullptr));
}

/* Malformed status lines give the code of their first defect. */
TEST(HttpStatusLine, MalformedTable)
{
    const struct
    {
        const char* line;
        int code;
    } cases[] = {
        {nullptr, ORU_HTTP_STATUS_NULL},
        {"", ORU_HTTP_STATUS_SHORT},
        {"HTTP/1.1 200 ", ORU_HTTP_STATUS_SHORT}, /* 13 characters */
        {"HTTP/1.1 200 X", ORU_HTTP_STATUS_SHORT},
        {"http/1.1 200 OK", ORU_HTTP_STATUS_PREFIX},
        {"HTTPS1.1 200 OK", ORU_HTTP_STATUS_PREFIX},
        {"HTTP/x.1 200 OK", ORU_HTTP_STATUS_MAJOR},
        {"HTTP/10 200 OK!", ORU_HTTP_STATUS_DOT},
        {"HTTP/1.x 200 OK", ORU_HTTP_STATUS_MINOR},
        {"HTTP/1.1_200 OK", ORU_HTTP_STATUS_SPACE},
        {"HTTP/1.1 600 OK", ORU_HTTP_STATUS_CODE_FIRST},
        {"HTTP/1.1 a00 OK", ORU_HTTP_STATUS_CODE_FIRST},
        {"HTTP/1.1 2x0 OK", ORU_HTTP_STATUS_CODE_SECOND},
        {"HTTP/1.1 20x OK", ORU_HTTP_STATUS_CODE_THIRD},
        {"HTTP/1.1 2000OK", ORU_HTTP_STATUS_REASON_SPACE},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.line ? c.line : "(null)");
        int code = 12345;
        EXPECT_EQ(c.code, OruHttp_ParseStatusLine(c.line, nullptr, nullptr, &code, nullptr));
        EXPECT_EQ(12345, code);
    }
}

/* Splitting counts only CR LF pairs before the last two bytes and drops the
 * closing empty line. */
TEST(HttpSplitLines, CountsTable)
{
    const struct
    {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nHost\r\n\r\n", {"HTTP/1.1 200 OK", "Host"}},
        {"HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody", {"HTTP/1.1 200 OK", "A: b", ""}},
        {"no line breaks at all", {}},
        {"0123456789abcdef\r\n", {}},
        {"0123456789abcde\r\nX", {"0123456789abcde"}},
        {std::string("a\0b\r\nccccccccccccccc", 20), {std::string("a")}},
        {"\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n", {"", "", "", "", "", "", ""}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        char** lines = nullptr;
        const int count = OruHttp_SplitHeaderLines(c.text.data(), c.text.size(), &lines);
        ASSERT_EQ(static_cast<int>(c.lines.size()), count);
        for (int i = 0; i < count; i++)
            EXPECT_EQ(c.lines[i], lines[i]);
        EXPECT_EQ(nullptr, lines[count]);
        free(lines);
    }
}

/* Texts below 16 bytes and NULL arguments are refused. */
TEST(HttpSplitLines, RefusalsTable)
{
    char** lines = nullptr;
    EXPECT_EQ(-1, OruHttp_SplitHeaderLines("HTTP/1.1 200 OK", 15, &lines));
    EXPECT_EQ(-1, OruHttp_SplitHeaderLines(nullptr, 20, &lines));
    EXPECT_EQ(-1, OruHttp_SplitHeaderLines("0123456789abcdef", 16, nullptr));
    EXPECT_EQ(-1, OruHttp_SplitHeaderLines("0123456789abcdef", 0x80000000ull, &lines));
    EXPECT_EQ(nullptr, lines);
}

/* Header lookup ignores the name's case, needs the whole name, and skips
 * lines without a usable colon. */
TEST(HttpFieldValue, LookupTable)
{
    const std::string head = "HTTP/1.1 200 OK\r\n"
                             "Content: nope\r\n"
                             "Content-Length: 12\r\n"
                             ":empty name\r\n"
                             "Bare:\r\n"
                             "Host:x\r\n"
                             "Upgrade: websocket\r\n"
                             "Upgrade: second\r\n"
                             "\r\n";
    char** lines = nullptr;
    const int count = OruHttp_SplitHeaderLines(head.data(), head.size(), &lines);
    ASSERT_EQ(8, count);
    const struct
    {
        const char* name;
        const char* value;
    } cases[] = {
        {"content-length", "12"},
        {"CONTENT-LENGTH", "12"},
        {"Content-Type", nullptr},
        {"Content", "nope"},
        {"Host", ""},
        {"Upgrade", "websocket"},
        {"Bare", nullptr},
        {"", nullptr},
        {"Missing", nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const char* value = OruHttp_GetFieldValue(lines, count, c.name);
        if (c.value)
            EXPECT_STREQ(c.value, value);
        else
            EXPECT_EQ(nullptr, value);
    }
    EXPECT_EQ(nullptr, OruHttp_GetFieldValue(lines, 2, "Content-Length"));
    EXPECT_EQ(nullptr, OruHttp_GetFieldValue(nullptr, count, "Host"));
    free(lines);
}

/* Body extraction: what succeeds and what each failure looks like. */
TEST(HttpContent, Table)
{
    const char* json = "application/json";
    const struct
    {
        std::string message;
        const char* type;
        int result;
        std::string body;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789", nullptr, 1, "0123456789"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n012345678", nullptr, -1, ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123456789A", nullptr, -1, ""},
        {"HTTP/1.1 200 OK\r\nX: y\r\n\r\nrest of it", nullptr, 1, "rest of it"},
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", nullptr, -1, ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\nx", nullptr, -1, ""},
        {"HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\nx", nullptr, -1, ""},
        {"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n{}", json, 1, "{}"},
        {"HTTP/1.1 200 OK\r\ncontent-type: application/json\r\n\r\n{}", json, 1, "{}"},
        {"HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\n\r\n{}", json, -1,
         ""},
        {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n{}", json, -1, ""},
        {"HTTP/1.1 200 OK\r\nX: y\r\n\r\n{}", json, -1, ""},
        /* a body line that looks like a header decides nothing */
        {"HTTP/1.1 200 OK\r\nX: y\r\n\r\nContent-Type: application/json\r\nzz", json, -1, ""},
        {"HTTP/1.1 200 OK\r\nX: y\r\n\r\nContent-Length: 99\r\nzz", nullptr, 1,
         "Content-Length: 99\r\nzz"},
        {"HTTP/1.1 200 OK\r\nno blank line here", nullptr, -1, ""},
        {"HTTP/1.1 200 OK", nullptr, -1, ""},
        {"0123456789abcdef", nullptr, -1, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        char* body = reinterpret_cast<char*>(1);
        uint32_t length = 777;
        ASSERT_EQ(c.result,
                  OruHttp_GetContent(c.message.data(), static_cast<uint32_t>(c.message.size()),
                                     &body, &length, c.type));
        if (c.result == 1)
        {
            EXPECT_EQ(c.body, std::string(body, length));
            EXPECT_EQ('\0', body[length]);
            free(body);
        }
        else
        {
            EXPECT_EQ(nullptr, body);
            EXPECT_EQ(777u, length);
        }
    }
}

/* The body copy starts after the first blank line found at positions up to
 * length - 5. */
TEST(HttpBody, Table)
{
    const struct
    {
        std::string message;
        int result;
        std::string body;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", -1, ""},
        {"HTTP/1.1 200 OK\r\n\r\nx", 1, "x"},
        {"HTTP/1.1 200 OK\r\nA: b\r\n\r\nbody\r\n\r\nmore", 1, "body\r\n\r\nmore"},
        {std::string("HTTP/1.1 200 OK\r\n\r\na\0b", 22), 1, std::string("a\0b", 3)},
        {"short\r\n\r\nx", -1, ""},
        {"HTTP/1.1 200 OK\r\nno blank", -1, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        char* body = nullptr;
        ASSERT_EQ(c.result, OruHttp_GetBody(c.message.data(), c.message.size(), &body));
        if (c.result == 1)
        {
            EXPECT_EQ(0, memcmp(c.body.data(), body, c.body.size()));
            EXPECT_EQ('\0', body[c.body.size()]);
            free(body);
        }
        else
        {
            EXPECT_EQ(nullptr, body);
        }
    }
}

/* A JSON object body is handed out; other JSON is handed out but fails;
 * non-JSON gives no value. */
TEST(HttpJsonBody, Table)
{
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n\r\n";
    const struct
    {
        const char* body;
        int result;
        OruJsonType type;
    } cases[] = {
        {"{\"a\": 1}", 1, ORU_JSON_OBJECT},      {"[1, 2]", -1, ORU_JSON_ARRAY},
        {"\"text\"", -1, ORU_JSON_STRING},       {"{\"a\": ", -1, ORU_JSON_INVALID},
        {"{} // comment", -1, ORU_JSON_INVALID},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.body);
        const std::string message = head + c.body;
        OruJsonValue* value = nullptr;
        OruJsonValue* object = nullptr;
        ASSERT_EQ(c.result, OruHttp_GetJsonBody(message.data(), message.size(), &value, &object));
        EXPECT_EQ(c.type, OruJson_Type(value));
        EXPECT_EQ(c.result == 1 ? value : nullptr, object);
        OruJson_Free(value);
    }
    OruJsonValue* value = reinterpret_cast<OruJsonValue*>(1);
    OruJsonValue* object = nullptr;
    EXPECT_EQ(-1, OruHttp_GetJsonBody("HTTP/1.1 200 OK\r\n\r\n", 19, &value, &object));
    EXPECT_EQ(reinterpret_cast<OruJsonValue*>(1), value);
}

/* FindBody also finds a blank line that ends the message. */
TEST(HttpFindBody, Table)
{
    const struct
    {
        std::string message;
        long offset; /* -1: not found */
    } cases[] = {
        {"HTTP/1.1 200 OK\r\n\r\n", 19},
        {"HTTP/1.1 200 OK\r\n\r\nabc", 19},
        {"\r\n\r\n", 4},
        {"\r\n\r", -1},
        {"HTTP/1.1 200 OK\r\n", -1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.message);
        const char* body =
            OruHttp_FindBody(c.message.data(), static_cast<uint32_t>(c.message.size()));
        if (c.offset < 0)
            EXPECT_EQ(nullptr, body);
        else
            EXPECT_EQ(c.message.data() + c.offset, body);
    }
    EXPECT_EQ(nullptr, OruHttp_FindBody(nullptr, 4));
    EXPECT_EQ(nullptr, OruHttp_FindBody("\r\n\r\n", 0));
}

/* The logging copy loses the head's CR bytes and keeps the body's. */
TEST(HttpFormatString, Table)
{
    const struct
    {
        std::string message;
        const char* expected;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nA: b\r\n\r\nx\ry\r\n", "HTTP/1.1 200 OK\nA: b\n\nx\ry\r\n"},
        {"\r\n\r\n", "\n\n"},
        {"A\rB\r\n\r\n", "AB\n\n"},
    };
    for (const auto& c : cases)
    {
        char* text =
            OruHttp_FormatString(c.message.data(), static_cast<uint32_t>(c.message.size()));
        ASSERT_NE(nullptr, text);
        EXPECT_STREQ(c.expected, text);
        free(text);
    }
    EXPECT_EQ(nullptr, OruHttp_FormatString("no blank line", 13));
    EXPECT_EQ(nullptr, OruHttp_FormatString(nullptr, 13));
    EXPECT_EQ(nullptr, OruHttp_FormatString("\r\n\r\n", 0));
}

} // namespace
