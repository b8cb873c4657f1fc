/*
 * Tests of the settings accessors that do more than one option: target and
 * source address splitting, hostname helpers, language mapping, roles, the
 * restart-marking setters and the in-memory fields of the next connection.
 */
#include "core/settings_accessors.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "core/settings_test_support.h"
#include "utils/guid.h"

using quor::test::LoadFromText;
using quor::test::ReadText;
using quor::test::Settings;
using quor::test::TempFolder;
using quor::test::Text;

// A target address is split into TargetHost, TargetPort and TargetId: at its
// last colon, or after the brackets of an IPv6 address.
TEST(SettingsTarget, SetTargetHostname)
{
    struct Case
    {
        const char* file;
        const char* text;
        const char* host;
        int32_t port;
        const char* id;
        bool portStored;
    };
    const Case cases[] = {
        {"{}", "10.0.0.2:5000", "10.0.0.2", 5000, "10.0.0.2:5000", true},
        {"{}", "10.0.0.2:4489", "10.0.0.2", 4489, "10.0.0.2", false},
        {"{}", "pc", "pc", 4489, "pc", false},
        {R"({"TargetPort": 5000})", "pc", "pc", 4489, "pc", true},
        {"{}", "host:", "host", 0, "host", true},
        {"{}", "host:x", "host", 0, "host", true},
        /* An IPv6 address has its port after brackets; without them it is
         * all address. */
        {"{}", "[fe80::1]:7000", "fe80::1", 7000, "[fe80::1]:7000", true},
        {"{}", "fe80::1:7000", "fe80::1:7000", 4489, "fe80::1:7000", false},
        {R"({"TargetHost": "old", "TargetId": "oldid"})", nullptr, "old", 4489, "oldid", false},
    };
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    for (const Case& c : cases)
    {
        Settings settings = LoadFromText(folder, c.file);
        OruSettings_SetTargetHostname(settings.get(), c.text);
        EXPECT_EQ(Text(OruSettings_GetTargetHostname(settings.get())), Text(c.host))
            << Text(c.text);
        EXPECT_EQ(OruSettings_GetTargetPort(settings.get()), c.port) << Text(c.text);
        EXPECT_EQ(Text(OruSettings_GetTargetId(settings.get())), Text(c.id)) << Text(c.text);
        EXPECT_EQ(OruSettings_HasValue(settings.get(), "TargetPort") == TRUE, c.portStored)
            << Text(c.text);
    }
}

// The setter accepts the target's own stored host as its text.
TEST(SettingsTarget, SetTargetHostnameFromOwnMember)
{
    Settings settings(OruSettings_New(0, nullptr));
    OruSettings_SetTargetId(settings.get(), "pc:5000");
    OruSettings_SetTargetHostname(settings.get(), OruSettings_GetTargetId(settings.get()));
    EXPECT_STREQ(OruSettings_GetTargetHostname(settings.get()), "pc");
    EXPECT_STREQ(OruSettings_GetTargetId(settings.get()), "pc:5000");
}

// A new target port rebuilds TargetId from TargetHost, or keeps it without a host.
TEST(SettingsTarget, SetTargetPort)
{
    Settings settings(OruSettings_New(0, nullptr));
    OruSettings_SetTargetHostname(settings.get(), "pc");
    OruSettings_SetTargetPort(settings.get(), 5900);
    EXPECT_STREQ(OruSettings_GetTargetId(settings.get()), "pc:5900");
    OruSettings_SetTargetPort(settings.get(), 0);
    EXPECT_STREQ(OruSettings_GetTargetId(settings.get()), "pc");
    EXPECT_EQ(OruSettings_GetTargetPort(settings.get()), 0);

    Settings hostless(OruSettings_New(0, nullptr));
    OruSettings_SetTargetPort(hostless.get(), 5900);
    EXPECT_EQ(OruSettings_GetTargetPort(hostless.get()), 5900);
    EXPECT_EQ(OruSettings_GetTargetId(hostless.get()), nullptr);
}

// A source address sets SourceHost and SourcePort; without a text the host stays.
TEST(SettingsSource, SetSourceHostname)
{
    Settings settings(OruSettings_New(0, nullptr));
    OruSettings_SetSourceHostname(settings.get(), "0.0.0.0:7000");
    EXPECT_STREQ(OruSettings_GetSourceHostname(settings.get()), "0.0.0.0");
    EXPECT_EQ(OruSettings_GetSourcePort(settings.get()), 7000);
    OruSettings_SetSourceHostname(settings.get(), nullptr);
    EXPECT_STREQ(OruSettings_GetSourceHostname(settings.get()), "0.0.0.0");
    EXPECT_EQ(OruSettings_GetSourcePort(settings.get()), 4489);
    /* An IPv6 address is all host, unless a port follows its brackets. */
    OruSettings_SetSourceHostname(settings.get(), "::1");
    EXPECT_STREQ(OruSettings_GetSourceHostname(settings.get()), "::1");
    EXPECT_EQ(OruSettings_GetSourcePort(settings.get()), 4489);
    OruSettings_SetSourceHostname(settings.get(), "[::]:16302");
    EXPECT_STREQ(OruSettings_GetSourceHostname(settings.get()), "::");
    EXPECT_EQ(OruSettings_GetSourcePort(settings.get()), 16302);
}

// ParseHostname and MakeHostname split and join host and port.
TEST(SettingsHostname, ParseAndMake)
{
    struct Case
    {
        const char* text;
        const char* host;
        int32_t port;
    };
    const Case cases[] = {
        {"pc", "pc", 99},
        {"pc:5000", "pc", 5000},
        {"pc:", "pc", 0},
        {":80", "", 80},
        {"a:b:7", "a:b", 7},
        {"pc:-3", "pc", -3},
        {"pc:99999999999", "pc", INT32_MAX},
        {"[::1]:5000", "::1", 5000},
        {"::1", "::1", 99},
        {"::", "::", 99},
    };
    for (const Case& c : cases)
    {
        char* host = nullptr;
        int32_t port = -1;
        ASSERT_EQ(OruSettings_ParseHostname(c.text, &host, &port, 99), 1) << c.text;
        EXPECT_STREQ(host, c.host) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
        free(host);
    }
    char* host = nullptr;
    EXPECT_EQ(OruSettings_ParseHostname(nullptr, &host, nullptr, 1), 0);
    EXPECT_EQ(OruSettings_ParseHostname("pc", nullptr, nullptr, 1), 0);
    ASSERT_EQ(OruSettings_ParseHostname("pc:1", &host, nullptr, 1), 1);
    free(host);
    host = nullptr;
    EXPECT_EQ(OruSettings_ParseHostname("[::1", &host, nullptr, 1), 0);
    EXPECT_EQ(host, nullptr);

    struct Join
    {
        int32_t port;
        const char* text;
    };
    for (const Join& j :
         {Join{0, "pc"}, Join{4489, "pc"}, Join{5000, "pc:5000"}, Join{-1, "pc:-1"}})
    {
        char* text = nullptr;
        ASSERT_EQ(OruSettings_MakeHostname(&text, "pc", j.port, 4489), 1);
        EXPECT_STREQ(text, j.text);
        free(text);
    }
    /* An IPv6 address takes brackets only where a port follows. */
    for (const Join& j : {Join{4489, "::1"}, Join{5000, "[::1]:5000"}})
    {
        char* text = nullptr;
        ASSERT_EQ(OruSettings_MakeHostname(&text, "::1", j.port, 4489), 1);
        EXPECT_STREQ(text, j.text);
        free(text);
    }
    char* text = nullptr;
    EXPECT_EQ(OruSettings_MakeHostname(&text, nullptr, 1, 1), 0);
    EXPECT_EQ(OruSettings_MakeHostname(nullptr, "pc", 1, 1), 0);
}

// Language codes map to ids exactly (case matters), and ids back to codes.
TEST(SettingsLanguage, CodeIdMapping)
{
    const char* codes[] = {"en", "fr", "de", "it", "pl", "zh-CN", "zh-TW"};
    for (int32_t id = 1; id <= 7; id++)
    {
        EXPECT_EQ(OruSettings_GetLanguageIdFromName(codes[id - 1]), id);
        EXPECT_STREQ(OruSettings_GetLanguageNameFromId(id), codes[id - 1]);
    }
    for (const char* other : {"FR", "zh-cn", "", "es"})
        EXPECT_EQ(OruSettings_GetLanguageIdFromName(other), 1) << other;
    EXPECT_EQ(OruSettings_GetLanguageIdFromName(nullptr), 1);
    for (int32_t id : {0, 8, 9, -1})
        EXPECT_STREQ(OruSettings_GetLanguageNameFromId(id), "en") << id;
}

// The language-id setter stores the code and marks a restart only when the language changes.
TEST(SettingsLanguage, SetLanguageId)
{
    struct Case
    {
        const char* file;
        int32_t id;
        const char* stored; /* Language in the document afterwards, NULL when absent */
        bool restart;
    };
    const Case cases[] = {
        {R"({"Language": "fr"})", 9, "en", true},
        {R"({"Language": "fr"})", 2, "fr", false},
        {R"({"Language": "FR"})", 1, "FR", false},
        {"{}", 9, nullptr, false},
        {"{}", 6, "zh-CN", true},
    };
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    for (const Case& c : cases)
    {
        Settings settings = LoadFromText(folder, c.file);
        OruSettings_SetLanguageId(settings.get(), c.id);
        const char* stored = nullptr;
        EXPECT_EQ(OruSettings_GetStrValue(settings.get(), "Language", &stored), c.stored ? 1 : -1);
        EXPECT_EQ(Text(stored), Text(c.stored)) << c.file << " " << c.id;
        EXPECT_EQ(OruSettings_EditLeave(settings.get()) == TRUE, c.restart) << c.file << c.id;
    }
}

// Roles follow ControlMode as read, clamped.
TEST(SettingsRoles, ShareeAndSharer)
{
    struct Case
    {
        const char* file;
        bool sharee;
        bool sharer;
    };
    const Case cases[] = {
        {"{}", true, true},
        {R"({"ControlMode": 1})", true, false},
        {R"({"ControlMode": 2})", false, true},
        {R"({"ControlMode": 5})", false, true},
    };
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    for (const Case& c : cases)
    {
        Settings settings = LoadFromText(folder, c.file);
        EXPECT_EQ(OruSettings_GetShareeEnabled(settings.get()) == TRUE, c.sharee) << c.file;
        EXPECT_EQ(OruSettings_GetSharerEnabled(settings.get()) == TRUE, c.sharer) << c.file;
    }
}

// The restart-marking setters store and mark only a value that differs from the one read.
TEST(SettingsRestart, MarkingSetters)
{
    struct Case
    {
        const char* name;
        void (*set)(OruSettings*, int32_t);
        int32_t same;
        int32_t different;
        int32_t (*get)(const OruSettings*);
    };
    const Case cases[] = {
        {"ControlMode", OruSettings_SetControlMode, 0, 2, OruSettings_GetControlMode},
        {"LoggingLevel", OruSettings_SetLoggingLevel, 6, 2, OruSettings_GetLoggingLevel},
        {"CrashReporterEnabled",
         [](OruSettings* s, int32_t v) { OruSettings_SetCrashReporterEnabled(s, v); }, 1, 0,
         [](const OruSettings* s) { return int32_t(OruSettings_GetCrashReporterEnabled(s)); }},
        {"AnalyticsEnabled",
         [](OruSettings* s, int32_t v) { OruSettings_SetAnalyticsEnabled(s, v); }, 0, 1,
         [](const OruSettings* s) { return int32_t(OruSettings_GetAnalyticsEnabled(s)); }},
    };
    for (const Case& c : cases)
    {
        Settings settings(OruSettings_New(0, nullptr));
        c.set(settings.get(), c.same);
        EXPECT_FALSE(OruSettings_EditLeave(settings.get())) << c.name;
        EXPECT_FALSE(OruSettings_HasValue(settings.get(), c.name)) << c.name;
        c.set(settings.get(), c.different);
        EXPECT_TRUE(OruSettings_EditLeave(settings.get())) << c.name;
        EXPECT_EQ(c.get(settings.get()), c.different) << c.name;
    }
}

// Automation is reported disabled whatever the file says.
TEST(SettingsAutomation, AlwaysDisabled)
{
    Settings settings(OruSettings_New(0, nullptr));
    ASSERT_EQ(OruSettings_SetAutomationEnabled(settings.get(), TRUE), 0);
    EXPECT_FALSE(OruSettings_GetAutomationEnabled(settings.get()));
    EXPECT_FALSE(OruSettings_GetAutomationEnabled(nullptr));
}

// The next connection's fields are kept in memory and never written to the file.
TEST(SettingsConnection, InMemoryFields)
{
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    Settings settings(OruSettings_New(0, nullptr));
    ASSERT_TRUE(OruSettings_SetTargetPassword(settings.get(), "hunter2"));
    ASSERT_TRUE(OruSettings_SetInvitationLink(settings.get(), "invite-link"));
    ASSERT_TRUE(OruSettings_SetUniqueLink(settings.get(), "unique-link"));
    OruSettings_SetAuthenticationType(settings.get(), 8);
    OruSettings_SetAutomatedMode(settings.get(), TRUE);
    EXPECT_STREQ(OruSettings_GetTargetPassword(settings.get()), "hunter2");
    EXPECT_STREQ(OruSettings_GetInvitationLink(settings.get()), "invite-link");
    EXPECT_STREQ(OruSettings_GetUniqueLink(settings.get()), "unique-link");
    EXPECT_EQ(OruSettings_GetAuthenticationType(settings.get()), 8);
    EXPECT_TRUE(OruSettings_GetAutomatedMode(settings.get()));

    const std::string path = folder.Path("QuorOru.cfg");
    ASSERT_EQ(OruSettings_WriteFile(settings.get(), path.c_str()), 1);
    EXPECT_EQ(ReadText(path), "{}\n");

    ASSERT_TRUE(OruSettings_SetTargetPassword(settings.get(), nullptr));
    ASSERT_TRUE(OruSettings_SetInvitationLink(settings.get(), nullptr));
    EXPECT_EQ(OruSettings_GetTargetPassword(settings.get()), nullptr);
    EXPECT_EQ(OruSettings_GetInvitationLink(settings.get()), nullptr);
}

// The bookmark reads back only when set and not nil.
TEST(SettingsConnection, Bookmark)
{
    Settings settings(OruSettings_New(0, nullptr));
    GUID out;
    EXPECT_EQ(OruSettings_GetBookmark(settings.get(), &out), 0);
    GUID bookmark;
    ASSERT_TRUE(OruGuid_StrToBin("33221100-5544-7766-8899-aabbccddeeff", &bookmark));
    OruSettings_SetBookmark(settings.get(), &bookmark);
    EXPECT_EQ(OruSettings_GetBookmark(settings.get(), nullptr), 0);
    ASSERT_EQ(OruSettings_GetBookmark(settings.get(), &out), 1);
    EXPECT_TRUE(OruGuid_IsEqual(&out, &bookmark));
    OruSettings_SetBookmark(settings.get(), nullptr);
    EXPECT_EQ(OruSettings_GetBookmark(settings.get(), &out), 0);
}
