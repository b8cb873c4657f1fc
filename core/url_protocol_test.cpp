/*
 * Tests of the "quor" URLs: parsing into a record, applying a record to the
 * settings, and the link-service and key URLs, each as a table. Long texts
 * check that nothing is cut.
 */
#include "core/url_protocol.h"

#include <cstdlib>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "core/settings_accessors.h"
#include "core/settings_test_support.h"

namespace
{

using quor::test::Settings;

struct RecordDeleter
{
    void operator()(OruUrlProtocol* record) const { OruUrlProtocol_Free(record); }
};
using Record = std::unique_ptr<OruUrlProtocol, RecordDeleter>;

struct TextDeleter
{
    void operator()(char* text) const { free(text); }
};
using UrlText = std::unique_ptr<char, TextDeleter>;

std::string OrEmpty(const char* text) { return text ? text : "(null)"; }

const std::string kLong(300, 'k');

struct ParseCase
{
    std::string url;
    bool parses;
    int32_t kind;
    const char* targetId; /* NULL: none */
    const char* password;
    std::string link; /* empty: none */
};

TEST(UrlProtocolTest, ParseTable)
{
    const ParseCase cases[] = {
        {"QUOR://123456789", true, ORU_URL_PROTOCOL_TARGET_ID, "123456789", nullptr, ""},
        {"quor://123456789/", true, ORU_URL_PROTOCOL_TARGET_ID, "123456789", nullptr, ""},
        {"quor://host.example:5000/some/path", true, ORU_URL_PROTOCOL_TARGET_ID, "host.example",
         nullptr, ""},
        {"quor://host:0", true, ORU_URL_PROTOCOL_TARGET_ID, "host", nullptr, ""},
        {"quor://inv+AbC1/", true, ORU_URL_PROTOCOL_INVITATION, nullptr, nullptr, "AbC1"},
        {"quor://inv+abc", true, ORU_URL_PROTOCOL_INVITATION, nullptr, nullptr, "abc"},
        {"quor://uni+K9", true, ORU_URL_PROTOCOL_UNIQUE, nullptr, nullptr, "K9"},
        /* A port and a path stay in the link; only one trailing slash goes. */
        {"quor://inv+abc:5000/x/y//", true, ORU_URL_PROTOCOL_INVITATION, nullptr, nullptr,
         "abc:5000/x/y/"},
        /* The prefixes are matched exactly. */
        {"quor://INV+abc", true, ORU_URL_PROTOCOL_TARGET_ID, "INV+abc", nullptr, ""},
        {"quor://inv-abc", true, ORU_URL_PROTOCOL_TARGET_ID, "inv-abc", nullptr, ""},
        /* Passwords: as written, the whole rest of the query, only first. */
        {"quor://123?password=a%20b", true, ORU_URL_PROTOCOL_TARGET_ID, "123", "a%20b", ""},
        {"quor://123?password=p&x=1", true, ORU_URL_PROTOCOL_TARGET_ID, "123", "p&x=1", ""},
        {"quor://123?password=", true, ORU_URL_PROTOCOL_TARGET_ID, "123", "", ""},
        {"quor://123?x=1&password=p", true, ORU_URL_PROTOCOL_TARGET_ID, "123", nullptr, ""},
        {"quor://123?password", true, ORU_URL_PROTOCOL_TARGET_ID, "123", nullptr, ""},
        {"quor://123?passwords=p", true, ORU_URL_PROTOCOL_TARGET_ID, "123", nullptr, ""},
        {"quor://uni+K9?password=s3cret", true, ORU_URL_PROTOCOL_UNIQUE, nullptr, "s3cret", "K9"},
        /* Nothing is cut: a link longer than 255 characters stays whole. */
        {"quor://inv+" + kLong + "/" + kLong, true, ORU_URL_PROTOCOL_INVITATION, nullptr, nullptr,
         kLong + "/" + kLong},
        {"https://example.com/abc", false, 0, nullptr, nullptr, ""},
        {"quorx://123", false, 0, nullptr, nullptr, ""},
        {"123456789", false, 0, nullptr, nullptr, ""},
        {"quor://host:70000", false, 0, nullptr, nullptr, ""},
        {"", false, 0, nullptr, nullptr, ""},
    };
    for (const ParseCase& c : cases)
    {
        SCOPED_TRACE(c.url.substr(0, 60));
        EXPECT_EQ(c.parses ? TRUE : FALSE, OruUrlProtocol_Parse(nullptr, c.url.c_str()));
        OruUrlProtocol* raw = reinterpret_cast<OruUrlProtocol*>(0x1);
        const BOOL parsed = OruUrlProtocol_Parse(&raw, c.url.c_str());
        ASSERT_EQ(c.parses ? TRUE : FALSE, parsed);
        if (!c.parses)
        {
            EXPECT_EQ(reinterpret_cast<OruUrlProtocol*>(0x1), raw);
            continue;
        }
        Record record(raw);
        EXPECT_EQ(c.kind, record->kind);
        EXPECT_EQ(OrEmpty(c.targetId), OrEmpty(OruUrlProtocol_GetTargetId(record.get())));
        EXPECT_EQ(OrEmpty(c.password), OrEmpty(OruUrlProtocol_GetPassword(record.get())));
        EXPECT_EQ(c.link.empty() ? "(null)" : c.link,
                  OrEmpty(OruUrlProtocol_GetLink(record.get())));
    }
    EXPECT_FALSE(OruUrlProtocol_Parse(nullptr, nullptr));
    EXPECT_EQ(nullptr, OruUrlProtocol_GetTargetId(nullptr));
    EXPECT_EQ(nullptr, OruUrlProtocol_GetPassword(nullptr));
    EXPECT_EQ(nullptr, OruUrlProtocol_GetLink(nullptr));
    OruUrlProtocol_Free(nullptr);
}

TEST(UrlProtocolTest, ExpandAppliesTheRecordToTheSettings)
{
    struct Case
    {
        const char* url;
        const char* targetId;
        int32_t targetPort;
        const char* password;
        const char* invitation;
        const char* unique;
    };
    const Case cases[] = {
        {"quor://host.example:5000/path", "host.example", 4489, nullptr, "old-inv", "old-uni"},
        {"quor://987654321?password=pw", "987654321", 4489, "pw", "old-inv", "old-uni"},
        {"quor://inv+abc?password=p&x=1", "old", 4489, "p&x=1", "abc", nullptr},
        {"quor://uni+K9", "old", 4489, nullptr, nullptr, "K9"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.url);
        Settings settings(OruSettings_New(0, nullptr));
        ASSERT_TRUE(settings);
        OruSettings_SetTargetId(settings.get(), "old");
        ASSERT_TRUE(OruSettings_SetInvitationLink(settings.get(), "old-inv"));
        ASSERT_TRUE(OruSettings_SetUniqueLink(settings.get(), "old-uni"));
        OruUrlProtocol* raw = nullptr;
        ASSERT_TRUE(OruUrlProtocol_Parse(&raw, c.url));
        Record record(raw);

        ASSERT_EQ(1, OruUrlProtocol_Expand(record.get(), settings.get()));
        EXPECT_EQ(OrEmpty(c.targetId), OrEmpty(OruSettings_GetTargetId(settings.get())));
        EXPECT_EQ(c.targetPort, OruSettings_GetTargetPort(settings.get()));
        EXPECT_EQ(OrEmpty(c.password), OrEmpty(OruSettings_GetTargetPassword(settings.get())));
        EXPECT_EQ(OrEmpty(c.invitation), OrEmpty(OruSettings_GetInvitationLink(settings.get())));
        EXPECT_EQ(OrEmpty(c.unique), OrEmpty(OruSettings_GetUniqueLink(settings.get())));
    }

    Settings settings(OruSettings_New(0, nullptr));
    OruUrlProtocol unknown{7, nullptr, nullptr, nullptr};
    EXPECT_EQ(0, OruUrlProtocol_Expand(&unknown, settings.get()));
    EXPECT_EQ(-1, OruUrlProtocol_Expand(nullptr, settings.get()));
    EXPECT_EQ(-1, OruUrlProtocol_Expand(&unknown, nullptr));
}

const std::string kLinkService = std::string("https://") + ORU_LINK_SERVICE_HOST + "/";

TEST(UrlProtocolTest, CreateUrlTable)
{
    const std::pair<std::string, std::string> cases[] = {
        {"abc", kLinkService + "abc"},
        {"inv+abc", kLinkService + "inv+abc"},
        {"example.com/x/y", "https://example.com/x/y"},
        {"quor://inv+abc", kLinkService + "inv+abc"},
        {"quor://inv+abc/more?password=x", kLinkService + "inv+abc"},
        {"https://example.com:8443/abc?q=1", "https://example.com:8443/abc?q=1"},
        {"mailto://someone", "mailto://someone"},
        {"QUOR://123", "QUOR://123"},        /* only the exact scheme is unwrapped */
        {"host:0", kLinkService + "host:0"}, /* does not split */
        {"", kLinkService},
        {kLong, kLinkService + kLong},
        {"example.com/" + kLong, "https://example.com/" + kLong},
        {"quor://" + kLong, kLinkService + kLong},
    };
    for (const auto& [text, expected] : cases)
    {
        UrlText url(OruUrlProtocol_CreateUrl(text.c_str()));
        ASSERT_TRUE(url) << text;
        EXPECT_EQ(expected, url.get()) << text;
    }
    EXPECT_EQ(nullptr, OruUrlProtocol_CreateUrl(nullptr));
}

TEST(UrlProtocolTest, CreateKeyUrlTable)
{
    const std::pair<std::string, const char*> cases[] = {
        {"https://links.example:443/abc?x=1&y=2", "https://links.example/key/abc"},
        {"https://links.example/abc", "https://links.example/key/abc"},
        {"https://links.example:8443/a/b/", "https://links.example:8443/key/a/b/"},
        {"https://links.example/", nullptr},
        {"https://links.example", nullptr},
        {"https://links.example?x=1", nullptr},
        {"http://links.example/abc", nullptr},
        {"HTTPS://links.example/abc", nullptr},
        {"https://links.example:0/abc", nullptr},
        {"links.example/abc", nullptr},
    };
    for (const auto& [url, expected] : cases)
    {
        UrlText key(OruUrlProtocol_CreateKeyUrl(url.c_str()));
        EXPECT_EQ(OrEmpty(expected), OrEmpty(key.get())) << url;
    }
    const std::string longUrl = "https://links.example/" + kLong;
    UrlText key(OruUrlProtocol_CreateKeyUrl(longUrl.c_str()));
    ASSERT_TRUE(key);
    EXPECT_EQ("https://links.example/key/" + kLong, key.get());
    EXPECT_EQ(nullptr, OruUrlProtocol_CreateKeyUrl(nullptr));
}

} // namespace
