/*
 * Tests of URL splitting, making and query parsing: tables of URLs with
 * their parts, the refusals, and the in-place query split.
 */
#include "rtc/url.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace
{

std::string Text(const char* text) { return text ? text : "(null)"; }

struct SplitCase
{
    const char* url;
    uint32_t flags;
    const char* scheme;
    const char* host;
    int32_t port;
    const char* path;
    const char* query;
};

/* Each URL splits into the expected parts, default ports and paths included. */
TEST(UrlSplit, PartsTable)
{
    const SplitCase cases[] = {
        {"ws://host", 0, "ws", "host", 80, "/", nullptr},
        {"wss://host:8443/a/b?x=1&y", 0, "wss", "host", 8443, "/a/b", "x=1&y"},
        {"http://example.org", 0, "http", "example.org", 80, "/", nullptr},
        {"https://example.org/", 0, "https", "example.org", 443, "/", nullptr},
        {"ftp://files", 0, "ftp", "files", 21, "/", nullptr},
        {"wss://h", 0, "wss", "h", 443, "/", nullptr},
        {"tcp://relay:4489", 0, "tcp", "relay", 4489, "/", nullptr},
        {"tcp://relay", 0, "tcp", "relay", 0, "/", nullptr},
        {"HTTP://host", 0, "HTTP", "host", 0, "/", nullptr},
        {"socks5://proxy:1080", 0, "socks5", "proxy", 1080, "/", nullptr},
        {"host:4489", ORU_URL_ALLOW_NO_SCHEME, nullptr, "host", 4489, "/", nullptr},
        {"123456789", ORU_URL_ALLOW_NO_SCHEME, nullptr, "123456789", 0, "/", nullptr},
        {"host/p?q", ORU_URL_ALLOW_NO_SCHEME, nullptr, "host", 0, "/p", "q"},
        {"tcp://host:0", ORU_URL_ALLOW_PORT_ZERO, "tcp", "host", 0, "/", nullptr},
        {"http://host?a/b", 0, "http", "host", 80, "/", "a/b"},
        {"http://host:81abc/x", 0, "http", "host", 81, "/x", nullptr},
        {"http://host:65535", 0, "http", "host", 65535, "/", nullptr},
        {"http://", 0, "http", "", 80, "/", nullptr},
        {"quor://inv+abc/", 0, "quor", "inv+abc", 0, "/", nullptr},
        {"http://h/p?", 0, "http", "h", 80, "/p", ""},
    };
    for (const SplitCase& c : cases)
    {
        SCOPED_TRACE(c.url);
        OruUrl url;
        ASSERT_EQ(1, OruUrl_Split(c.url, &url, c.flags));
        EXPECT_EQ(Text(c.scheme), Text(url.scheme));
        EXPECT_EQ(Text(c.host), Text(url.host));
        EXPECT_EQ(c.port, url.port);
        EXPECT_EQ(Text(c.path), Text(url.path));
        EXPECT_EQ(Text(c.query), Text(url.query));
        OruUrl_Free(&url);
        EXPECT_EQ(nullptr, url.host);
    }
}

/* Refused URLs give -1 and leave the record zeroed. */
TEST(UrlSplit, RefusalTable)
{
    const struct
    {
        const char* url;
        uint32_t flags;
    } cases[] = {
        {"host:4489", 0},                              /* no "://" */
        {"tcp://host:0", 0},                           /* explicit port 0 */
        {"tcp://host:abc", 0},                         /* port without digits reads as 0 */
        {"tcp://host:", 0},                            /* empty port */
        {"tcp://host:-1", 0},                          /* a sign is not a digit */
        {"tcp://host:65536", ORU_URL_ALLOW_PORT_ZERO}, /* above the port range */
        {"tcp://host:99999999999999999999", 0},        /* would overflow */
        {"host:0", ORU_URL_ALLOW_NO_SCHEME},           /* port 0 without flag 2 */
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.url);
        OruUrl url;
        url.host = reinterpret_cast<char*>(1);
        EXPECT_EQ(-1, OruUrl_Split(c.url, &url, c.flags));
        EXPECT_EQ(nullptr, url.scheme);
        EXPECT_EQ(nullptr, url.host);
        EXPECT_EQ(nullptr, url.path);
        EXPECT_EQ(nullptr, url.query);
        EXPECT_EQ(0, url.port);
    }
    OruUrl url;
    EXPECT_EQ(-1, OruUrl_Split(nullptr, &url, 0));
    EXPECT_EQ(-1, OruUrl_Split("ws://host", nullptr, 0));
}

/* Making a URL writes the port only when it is not 0, and the path as given. */
TEST(UrlMake, FormatsTable)
{
    const struct
    {
        OruUrl parts;
        const char* expected;
    } cases[] = {
        {{const_cast<char*>("http"), const_cast<char*>("host"), 0, nullptr, nullptr},
         "http://host"},
        {{const_cast<char*>("wss"), const_cast<char*>("relay"), 8443, const_cast<char*>("/a"),
          nullptr},
         "wss://relay:8443/a"},
        {{const_cast<char*>("ws"), const_cast<char*>("h"), 80, const_cast<char*>("/"), nullptr},
         "ws://h:80/"},
    };
    for (const auto& c : cases)
    {
        char* text = nullptr;
        ASSERT_EQ(1, OruUrl_Make(&c.parts, &text));
        EXPECT_STREQ(c.expected, text);
        free(text);
    }
}

/* A result longer than the formatting buffer is cut to its size. */
TEST(UrlMake, LongResultIsCut)
{
    std::string host(1000, 'h');
    OruUrl parts = {const_cast<char*>("http"), host.data(), 0, nullptr, nullptr};
    char* text = nullptr;
    ASSERT_EQ(1, OruUrl_Make(&parts, &text));
    EXPECT_EQ(static_cast<size_t>(ORU_URL_MAKE_MAX - 1), std::string(text).size());
    free(text);
}

/* Scheme and host are required; the out text stays untouched on failure. */
TEST(UrlMake, MissingPartsFail)
{
    char* text = nullptr;
    OruUrl noScheme = {nullptr, const_cast<char*>("h"), 0, nullptr, nullptr};
    OruUrl noHost = {const_cast<char*>("ws"), nullptr, 0, nullptr, nullptr};
    EXPECT_EQ(-1, OruUrl_Make(&noScheme, &text));
    EXPECT_EQ(-1, OruUrl_Make(&noHost, &text));
    EXPECT_EQ(-1, OruUrl_Make(nullptr, &text));
    EXPECT_EQ(nullptr, text);
}

/* Splitting a query: separators, values without '=', and the maximum. */
TEST(UrlQuery, PairsTable)
{
    const struct
    {
        const char* query;
        char separator;
        int maxPairs;
        std::vector<std::pair<const char*, const char*>> pairs;
    } cases[] = {
        {"x=1&y", '&', 4, {{"x", "1"}, {"y", nullptr}}},       {"x=1&y", '&', 1, {{"x", "1&y"}}},
        {"a=1&b=2&c=3", '&', 2, {{"a", "1"}, {"b", "2&c=3"}}}, {"a=b=c", '&', 4, {{"a", "b=c"}}},
        {"a;b=", ';', 4, {{"a", nullptr}, {"b", ""}}},         {"", '&', 4, {{"", nullptr}}},
        {"&", '&', 4, {{"", nullptr}, {"", nullptr}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.query);
        OruUrl url = {};
        url.query = strdup(c.query);
        OruUrlQueryPair pairs[4] = {};
        ASSERT_EQ(static_cast<int>(c.pairs.size()),
                  OruUrl_ParseQuery(&url, c.separator, c.maxPairs, pairs));
        for (size_t i = 0; i < c.pairs.size(); i++)
        {
            EXPECT_EQ(Text(c.pairs[i].first), Text(pairs[i].name));
            EXPECT_EQ(Text(c.pairs[i].second), Text(pairs[i].value));
        }
        OruUrl_Free(&url);
    }
}

/* No query, no pairs array or a maximum below 1 gives -1. */
TEST(UrlQuery, RefusalsFail)
{
    OruUrl url = {};
    OruUrlQueryPair pairs[2];
    EXPECT_EQ(-1, OruUrl_ParseQuery(&url, '&', 2, pairs));
    url.query = strdup("a=1");
    EXPECT_EQ(-1, OruUrl_ParseQuery(&url, '&', 2, nullptr));
    EXPECT_EQ(-1, OruUrl_ParseQuery(&url, '&', 0, pairs));
    EXPECT_EQ(-1, OruUrl_ParseQuery(nullptr, '&', 2, pairs));
    OruUrl_Free(&url);
}

/* Host and port split the way a user writes them: IPv4, names, IPv6 in
 * brackets with or without a port, IPv6 without brackets (all host), and
 * the bad forms refused; each good one joins back to its canonical text. */
TEST(UrlHostPort, SplitAndJoinTable)
{
    const struct
    {
        const char* text;
        int result;
        const char* host;
        int32_t port;
        const char* joined; /* host and port joined again; NULL: not checked */
    } cases[] = {
        {"127.0.0.1:4489", 1, "127.0.0.1", 4489, "127.0.0.1:4489"},
        {"127.0.0.1", 1, "127.0.0.1", 99, "127.0.0.1:99"},
        {"pc.example.org:5000", 1, "pc.example.org", 5000, "pc.example.org:5000"},
        {"localhost", 1, "localhost", 99, "localhost:99"},
        {"[::1]:16302", 1, "::1", 16302, "[::1]:16302"},
        {"[::1]", 1, "::1", 99, "[::1]:99"},
        {"[::]:0", 1, "::", 0, "[::]:0"},
        {"::1", 1, "::1", 99, "[::1]:99"},
        {"::", 1, "::", 99, "[::]:99"},
        {"fe80::1:4489", 1, "fe80::1:4489", 99, "[fe80::1:4489]:99"},
        {"::ffff:127.0.0.1", 1, "::ffff:127.0.0.1", 99, "[::ffff:127.0.0.1]:99"},
        {"[fe80::1%eth0]:80", 1, "fe80::1%eth0", 80, "[fe80::1%eth0]:80"},
        {"pc:", 1, "pc", 0, nullptr},
        {"a:b:7", 1, "a:b", 7, nullptr}, /* not an IPv6 address: cut at the last ':' */
        {"", 1, "", 99, nullptr},
        {"[::1", -1, nullptr, 0, nullptr},
        {"[::1]5000", -1, nullptr, 0, nullptr},
        {"[::1]:", 1, "::1", 0, nullptr},
        {"[pc]:80", -1, nullptr, 0, nullptr},
        {"[]", -1, nullptr, 0, nullptr},
        {"[fe80::1%]", -1, nullptr, 0, nullptr},
        {"[1.2.3.4]:80", -1, nullptr, 0, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        char* host = nullptr;
        int32_t port = -1;
        ASSERT_EQ(OruUrl_SplitHostPort(c.text, &host, &port, 99), c.result);
        if (c.result != 1)
        {
            EXPECT_EQ(host, nullptr);
            continue;
        }
        EXPECT_STREQ(host, c.host);
        EXPECT_EQ(port, c.port);
        if (c.joined)
        {
            char joined[ORU_URL_HOST_PORT_MAX];
            EXPECT_EQ(OruUrl_JoinHostPort(joined, sizeof(joined), host, port),
                      static_cast<int>(strlen(c.joined)));
            EXPECT_STREQ(joined, c.joined);
        }
        free(host);
    }
}

/* NULL arguments fail; a join that does not fit leaves an empty text; a
 * host already in brackets is not bracketed again. */
TEST(UrlHostPort, Refusals)
{
    char* host = nullptr;
    EXPECT_EQ(OruUrl_SplitHostPort(nullptr, &host, nullptr, 1), -1);
    EXPECT_EQ(OruUrl_SplitHostPort("pc", nullptr, nullptr, 1), -1);
    char text[8] = "x";
    EXPECT_EQ(OruUrl_JoinHostPort(text, sizeof(text), "2001:db8::1", 4489), -1);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(OruUrl_JoinHostPort(text, sizeof(text), nullptr, 1), -1);
    EXPECT_EQ(OruUrl_JoinHostPort(nullptr, 0, "pc", 1), -1);
    char joined[ORU_URL_HOST_PORT_MAX];
    EXPECT_GT(OruUrl_JoinHostPort(joined, sizeof(joined), "[::1]", 80), 0);
    EXPECT_STREQ(joined, "[::1]:80");
}

} // namespace
