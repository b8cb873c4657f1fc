/*
 * Tests of the settings object: the option table, the generic reading and
 * writing rules, loading and writing the settings file (comments, unknown
 * members, failures, legacy reset, FORCE_RELAY, file mode) and cloning.
 * Every file lives in a temporary folder.
 */
#include "core/settings.h"

#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/command_line.h"
#include "core/settings_accessors.h"
#include "core/settings_test_support.h"
#include "utils/env.h"
#include "utils/json.h"

namespace settings_test
{

using quor::test::LoadFromText;
using quor::test::ReadText;
using quor::test::Settings;
using quor::test::TempFolder;
using quor::test::Text;
using quor::test::WriteText;

// The table answers types, spellings and limits by name ignoring case.
TEST(SettingsTable, LookupByName)
{
    struct Case
    {
        const char* name;
        int type;
        const char* spelling;
    };
    const Case cases[] = {
        {"QualityMode", ORU_SETTINGS_TYPE_INT, "QualityMode"},
        {"qualitymode", ORU_SETTINGS_TYPE_INT, "QualityMode"},
        {"accesscontrol.viewing", ORU_SETTINGS_TYPE_INT, "AccessControl.Viewing"},
        {"EncryptionEnabled", ORU_SETTINGS_TYPE_BOOL, "EncryptionEnabled"},
        {"KILNTOKEN", ORU_SETTINGS_TYPE_STRING, "KilnToken"},
        {"AuthenticationType", ORU_SETTINGS_TYPE_INT, "AuthenticationType"},
        {"Custom", 0, nullptr},
        {"QualityMode ", 0, nullptr},
        {nullptr, 0, nullptr},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(OruSettings_GetOptionType(c.name), c.type) << Text(c.name);
        EXPECT_EQ(Text(OruSettings_GetOptionNameSensitive(c.name)), Text(c.spelling))
            << Text(c.name);
    }
}

// Limits come only for integer options; options without limits give 0 and 0.
TEST(SettingsTable, MinMaxValues)
{
    int32_t minimum = -9;
    int32_t maximum = -9;
    ASSERT_EQ(OruSettings_GetOptionMinMaxValues("QualityMode", &minimum, &maximum), 1);
    EXPECT_EQ(minimum, 1);
    EXPECT_EQ(maximum, 3);
    ASSERT_EQ(OruSettings_GetOptionMinMaxValues("SourcePort", &minimum, &maximum), 1);
    EXPECT_EQ(minimum, 0);
    EXPECT_EQ(maximum, 0);
    minimum = maximum = -9;
    EXPECT_EQ(OruSettings_GetOptionMinMaxValues("Language", &minimum, &maximum), 0);
    EXPECT_EQ(OruSettings_GetOptionMinMaxValues("Unknown", &minimum, &maximum), 0);
    EXPECT_EQ(OruSettings_GetOptionMinMaxValues("QualityMode", nullptr, &maximum), 0);
    EXPECT_EQ(minimum, -9);
    EXPECT_EQ(maximum, -9);
}

// New settings read every option as its default.
TEST(SettingsRead, NewSettingsReadDefaults)
{
    Settings settings(OruSettings_New(0, nullptr));
    ASSERT_TRUE(settings);
    EXPECT_TRUE(OruSettings_GetEncryptionEnabled(settings.get()));
    EXPECT_FALSE(OruSettings_GetUdpTransport(settings.get()));
    EXPECT_EQ(OruSettings_GetQualityMode(settings.get()), 2);
    EXPECT_EQ(OruSettings_GetSourcePort(settings.get()), 4489);
    EXPECT_EQ(OruSettings_GetLoggingLevel(settings.get()), 6);
    EXPECT_EQ(OruSettings_GetSchemaVersion(settings.get()), 1);
    EXPECT_STREQ(OruSettings_GetLanguage(settings.get()), "en");
    EXPECT_EQ(std::string(OruSettings_GetKilnUrl(settings.get())).rfind("wss://", 0), 0u);
    EXPECT_EQ(OruSettings_GetFriendlyName(settings.get()), nullptr);
    EXPECT_EQ(OruSettings_GetQualityMode(nullptr), 2);
}

// Stored values are read by type; missing, mistyped and out-of-range values follow the rules.
TEST(SettingsRead, StoredMistypedAndOutOfRange)
{
    struct Case
    {
        const char* member; /* JSON member text placed in the file's object */
        const char* option;
        int64_t expected; /* integers and booleans */
    };
    const Case cases[] = {
        {R"("QualityMode": 3)", "QualityMode", 3},
        {R"("QualityMode": 7)", "QualityMode", 3},
        {R"("QualityMode": 0)", "QualityMode", 1},
        {R"("QualityMode": -1)", "QualityMode", 3},
        {R"("QualityMode": 4294967295)", "QualityMode", 3},
        {R"("QualityMode": 2.9)", "QualityMode", 2},
        {R"("QualityMode": "3")", "QualityMode", 2},
        {R"("QualityMode": true)", "QualityMode", 2},
        {R"("QualityMode": null)", "QualityMode", 2},
        {R"("ControlMode": 5)", "ControlMode", 2},
        {R"("SourcePort": 70000)", "SourcePort", 70000},
        {R"("SourcePort": 4294967295)", "SourcePort", -1},
        {R"("SourcePort": 4294967296)", "SourcePort", 0},
        {R"("SourcePort": -5.5)", "SourcePort", -5},
        {R"("RecordingFrameRate": 31)", "RecordingFrameRate", 30},
        {R"("AccessControl": {"Viewing": 3})", "AccessControl.Viewing", 3},
        {R"("AccessControl.Viewing": 3)", "AccessControl.Viewing", 1},
        {R"("AccessControl": 3)", "AccessControl.Viewing", 1},
        {R"("EncryptionEnabled": false)", "EncryptionEnabled", FALSE},
        {R"("EncryptionEnabled": 0)", "EncryptionEnabled", TRUE},
        {R"("EncryptionEnabled": "false")", "EncryptionEnabled", TRUE},
        {R"("UdpTransport": true)", "UdpTransport", TRUE},
    };
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    for (const Case& c : cases)
    {
        Settings settings = LoadFromText(folder, std::string("{") + c.member + "}");
        ASSERT_TRUE(settings);
        if (OruSettings_GetOptionType(c.option) == ORU_SETTINGS_TYPE_BOOL)
            EXPECT_EQ(OruSettings_GetBoolOption(settings.get(), c.option), c.expected) << c.member;
        else
            EXPECT_EQ(OruSettings_GetIntOption(settings.get(), c.option), c.expected) << c.member;
    }
}

// A string option reads its stored text, or its default when missing or mistyped.
TEST(SettingsRead, StringOptions)
{
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    Settings stored = LoadFromText(folder, R"({"Language": "fr", "FriendlyName": "desk"})");
    EXPECT_STREQ(OruSettings_GetLanguage(stored.get()), "fr");
    EXPECT_STREQ(OruSettings_GetFriendlyName(stored.get()), "desk");
    Settings mistyped = LoadFromText(folder, R"({"Language": 3, "FriendlyName": false})");
    EXPECT_STREQ(OruSettings_GetLanguage(mistyped.get()), "en");
    EXPECT_EQ(OruSettings_GetFriendlyName(mistyped.get()), nullptr);
}

// The writing rule: defaults are not written while unstored, and a NULL text never is.
TEST(SettingsWrite, WritingRule)
{
    struct Case
    {
        const char* file;
        const char* option;
        int64_t value;    /* integers and booleans */
        const char* text; /* strings */
        int result;
        const char* member; /* the member afterwards, as compact JSON, or "" when absent */
    };
    const Case cases[] = {
        {"{}", "QualityMode", 2, nullptr, 0, ""},
        {R"({"QualityMode": 3})", "QualityMode", 2, nullptr, 0, "2"},
        {"{}", "QualityMode", 3, nullptr, 0, "3"},
        {R"({"QualityMode": "x"})", "QualityMode", 2, nullptr, 0, R"("x")"},
        {R"({"QualityMode": "x"})", "QualityMode", 1, nullptr, 0, "1"},
        {"{}", "SourcePort", -1, nullptr, 0, "4294967295"},
        {"{}", "EncryptionEnabled", TRUE, nullptr, 0, ""},
        {"{}", "EncryptionEnabled", FALSE, nullptr, 0, "false"},
        {R"({"EncryptionEnabled": false})", "EncryptionEnabled", TRUE, nullptr, 0, "true"},
        {"{}", "Language", 0, "en", 0, ""},
        {R"({"Language": "fr"})", "Language", 0, "en", 0, R"("en")"},
        {R"({"Language": "fr"})", "Language", 0, nullptr, -1, R"("fr")"},
        {"{}", "FriendlyName", 0, nullptr, -1, ""},
        {"{}", "FriendlyName", 0, "pc", 0, R"("pc")"},
        {R"({"AccessControl": 1})", "AccessControl.Chat", 3, nullptr, -1, "1"},
    };
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    for (const Case& c : cases)
    {
        Settings settings = LoadFromText(folder, c.file);
        ASSERT_TRUE(settings);
        int result = 0;
        switch (OruSettings_GetOptionType(c.option))
        {
        case ORU_SETTINGS_TYPE_BOOL:
            result = OruSettings_SetBoolOption(settings.get(), c.option, BOOL(c.value));
            break;
        case ORU_SETTINGS_TYPE_INT:
            result = OruSettings_SetIntOption(settings.get(), c.option, int32_t(c.value));
            break;
        default:
            result = OruSettings_SetStringOption(settings.get(), c.option, c.text);
            break;
        }
        EXPECT_EQ(result, c.result) << c.file << " " << c.option;
        const std::string path = folder.Path("written.cfg");
        ASSERT_EQ(OruSettings_WriteFile(settings.get(), path.c_str()), 1);
        const std::string written = ReadText(path);
        const std::string name =
            std::string("\"") +
            (std::string(c.option).rfind("AccessControl.", 0) == 0 ? "AccessControl" : c.option) +
            "\": ";
        const size_t at = written.find(name);
        const std::string member =
            at == std::string::npos
                ? ""
                : written.substr(at + name.size(), written.find('\n', at) - at - name.size());
        EXPECT_EQ(member, c.member) << c.file << " " << c.option;
    }
}

// The six access-control options are stored in one nested object.
TEST(SettingsWrite, AccessControlNestsInOneObject)
{
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    Settings settings(OruSettings_New(0, nullptr));
    ASSERT_EQ(OruSettings_SetAccessControlViewing(settings.get(), 3), 0);
    ASSERT_EQ(OruSettings_SetAccessControlChat(settings.get(), 4), 0);
    const std::string path = folder.Path("QuorOru.cfg");
    ASSERT_EQ(OruSettings_WriteFile(settings.get(), path.c_str()), 1);
    EXPECT_EQ(ReadText(path), "{\n"
                              "    \"AccessControl\": {\n"
                              "        \"Viewing\": 3,\n"
                              "        \"Chat\": 4\n"
                              "    }\n"
                              "}\n");
    EXPECT_FALSE(OruSettings_HasValue(settings.get(), "AccessControl.Viewing"));
    EXPECT_TRUE(OruSettings_HasValue(settings.get(), "AccessControl"));
}

// A file with comments and unknown members comes back unchanged apart from the changed option.
TEST(SettingsFile, LoadAndWriteKeepsUnknownMembers)
{
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string path = folder.Path("QuorOru.cfg");
    WriteText(path, "// written by hand\n"
                    "{\n"
                    "    \"Custom\": {\"nested\": [1, \"two\", null]}, /* ours */\n"
                    "    \"QualityMode\": 3,\n"
                    "    \"AccessControl\": {\"Viewing\": 2, \"Future\": true},\n"
                    "    \"Zeta\": 1.5\n"
                    "}\n");
    Settings settings(OruSettings_New(0, nullptr));
    ASSERT_EQ(OruSettings_LoadFile(settings.get(), path.c_str()), 1);
    ASSERT_EQ(OruSettings_SetQualityMode(settings.get(), 1), 0);
    ASSERT_EQ(OruSettings_WriteFile(settings.get(), path.c_str()), 1);
    EXPECT_EQ(ReadText(path), "{\n"
                              "    \"Custom\": {\n"
                              "        \"nested\": [\n"
                              "            1,\n"
                              "            \"two\",\n"
                              "            null\n"
                              "        ]\n"
                              "    },\n"
                              "    \"QualityMode\": 1,\n"
                              "    \"AccessControl\": {\n"
                              "        \"Viewing\": 2,\n"
                              "        \"Future\": true\n"
                              "    },\n"
                              "    \"Zeta\": 1.5\n"
                              "}\n");
}

// Writing the file it was read from changes there only what these settings changed since:
// what another writer stored meanwhile stays (a new member, one inside the nested object, a
// value these settings hold unchanged), and a member removed here goes. A file that went away
// gets the whole document again.
TEST(SettingsFile, OtherWritersChangesStay)
{
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string path = folder.Path("QuorOru.cfg");
    WriteText(path, R"({"QualityMode": 3, "AccessControl": {"Viewing": 2}, "FriendlyName": "pc",
                       "KilnEnabled": false})");
    Settings settings(OruSettings_New(0, nullptr));
    ASSERT_EQ(OruSettings_LoadFile(settings.get(), path.c_str()), 1);
    ASSERT_EQ(OruSettings_SetQualityMode(settings.get(), 1), 0);
    ASSERT_EQ(OruSettings_SetIntOption(settings.get(), "AccessControl.Viewing", 4), 0);
    ASSERT_EQ(OruSettings_RemoveValue(settings.get(), "FriendlyName"), 1);
    // Another writer, while these settings are in use.
    WriteText(path, R"({"QualityMode": 3, "AccessControl": {"Viewing": 2, "Chat": 3},
                       "FriendlyName": "pc", "KilnEnabled": true,
                       "LinkServiceUrl": "https://links.example"})");
    ASSERT_EQ(OruSettings_WriteFile(settings.get(), path.c_str()), 1);
    const auto member = [&path](const char* name)
    {
        OruJsonValue* document = OruJson_ParseFile(path.c_str(), 0);
        char* text = OruJson_Serialize(OruJson_ObjectDotGet(document, name), 0);
        const std::string value = text ? text : "absent";
        free(text);
        OruJson_Free(document);
        return value;
    };
    const std::pair<const char*, const char*> written[] = {
        {"QualityMode", "1"},        {"AccessControl.Viewing", "4"},
        {"AccessControl.Chat", "3"}, {"FriendlyName", "absent"},
        {"KilnEnabled", "true"},     {"LinkServiceUrl", "\"https://links.example\""},
    };
    for (const auto& [name, value] : written)
        EXPECT_EQ(member(name), value) << name << "\n" << ReadText(path);

    // Nothing changed here since: the other writer's new value stays.
    WriteText(path, R"({"QualityMode": 2, "LinkServiceUrl": "https://links.example"})");
    ASSERT_EQ(OruSettings_WriteFile(settings.get(), path.c_str()), 1);
    EXPECT_EQ(member("QualityMode"), "2") << ReadText(path);
    EXPECT_EQ(member("AccessControl.Viewing"), "absent") << ReadText(path);

    ASSERT_EQ(unlink(path.c_str()), 0);
    ASSERT_EQ(OruSettings_WriteFile(settings.get(), path.c_str()), 1);
    EXPECT_EQ(member("QualityMode"), "1") << ReadText(path);
    EXPECT_EQ(member("AccessControl.Viewing"), "4") << ReadText(path);
}

// The written file is owner-only, also when the file it replaces was readable by others.
TEST(SettingsFile, WrittenFileIsOwnerOnly)
{
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string path = folder.Path("QuorOru.cfg");
    WriteText(path, "{}");
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);
    Settings settings(OruSettings_New(0, nullptr));
    ASSERT_EQ(OruSettings_SetPersonalPassword(settings.get(), "pw"), 0);
    ASSERT_EQ(OruSettings_WriteFile(settings.get(), path.c_str()), 1);
    struct stat info = {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A missing or malformed file fails and keeps the previous document.
TEST(SettingsFile, FailedLoadKeepsDocument)
{
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string bad = folder.Path("bad.cfg");
    WriteText(bad, "{\"QualityMode\": 1,");
    for (const std::string& path : {folder.Path("missing.cfg"), bad})
    {
        Settings settings(OruSettings_New(0, nullptr));
        ASSERT_EQ(OruSettings_SetQualityMode(settings.get(), 3), 0);
        EXPECT_EQ(OruSettings_LoadFile(settings.get(), path.c_str()), -1) << path;
        EXPECT_EQ(OruSettings_GetQualityMode(settings.get()), 3) << path;
    }
    Settings settings(OruSettings_New(0, nullptr));
    EXPECT_EQ(OruSettings_LoadFile(settings.get(), nullptr), -1);
    EXPECT_EQ(OruSettings_LoadFile(nullptr, bad.c_str()), -1);
}

// A document that is not an object reads defaults and refuses every write.
TEST(SettingsFile, NonObjectDocument)
{
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    int result = 0;
    Settings settings = LoadFromText(folder, R"([{"QualityMode": 3}])", &result);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(OruSettings_GetQualityMode(settings.get()), 2);
    EXPECT_EQ(OruSettings_SetQualityMode(settings.get(), 3), -1);
    EXPECT_EQ(OruSettings_SetStrValue(settings.get(), "Custom", "x"), -1);
    EXPECT_FALSE(OruSettings_HasValue(settings.get(), "QualityMode"));
}

// A file written without comments loads again with the same values.
TEST(SettingsFile, WrittenFileHasNoComments)
{
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    Settings settings = LoadFromText(folder, "/* head */ {\"FriendlyName\": \"a\" // x\n}");
    const std::string path = folder.Path("out.cfg");
    ASSERT_EQ(OruSettings_WriteFile(settings.get(), path.c_str()), 1);
    EXPECT_EQ(ReadText(path), "{\n    \"FriendlyName\": \"a\"\n}\n");
}

// Writing into a folder that does not exist fails.
TEST(SettingsFile, WriteFailure)
{
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    Settings settings(OruSettings_New(0, nullptr));
    EXPECT_EQ(OruSettings_WriteFile(settings.get(), folder.Path("no/such.cfg").c_str()), -1);
    EXPECT_EQ(OruSettings_WriteFile(settings.get(), nullptr), -1);
}

// An old file (SchemaVersion 0) resets the legacy options, keeps the others, and is rewritten.
TEST(SettingsFile, LegacyReset)
{
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string path = folder.Path("QuorOru.cfg");
    WriteText(path, R"({"SchemaVersion": 0, "TargetUser": "bob", "QualityMode": 3,
                        "ControlMode": 2, "RecordingFrameRate": 20, "UdpTransport": true})");
    Settings settings(OruSettings_New(0, nullptr));
    OruSettings_SetAutomatedMode(settings.get(), TRUE);
    ASSERT_EQ(OruSettings_LoadFile(settings.get(), path.c_str()), 1);
    EXPECT_STREQ(OruSettings_GetTargetUsername(settings.get()), "bob");
    EXPECT_EQ(OruSettings_GetQualityMode(settings.get()), 2);
    EXPECT_EQ(OruSettings_GetControlMode(settings.get()), 2);
    EXPECT_EQ(OruSettings_GetRecordingFrameRate(settings.get()), 20);
    EXPECT_FALSE(OruSettings_GetUdpTransport(settings.get()));
    EXPECT_EQ(OruSettings_GetSchemaVersion(settings.get()), 1);
    EXPECT_FALSE(OruSettings_GetAutomatedMode(settings.get()));
    const std::string written = ReadText(path);
    EXPECT_NE(written.find("\"SchemaVersion\": 1"), std::string::npos) << written;
    EXPECT_NE(written.find("\"QualityMode\": 2"), std::string::npos) << written;
}

// Loading rebuilds TargetId from TargetHost when no TargetId is stored.
TEST(SettingsFile, TargetIdFromTargetHost)
{
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    Settings plain = LoadFromText(folder, R"({"TargetHost": "h"})");
    EXPECT_STREQ(OruSettings_GetTargetId(plain.get()), "h");
    Settings withPort = LoadFromText(folder, R"({"TargetHost": "h:5000", "TargetPort": 1})");
    EXPECT_STREQ(OruSettings_GetTargetId(withPort.get()), "h:5000");
    EXPECT_STREQ(OruSettings_GetTargetHostname(withPort.get()), "h");
    EXPECT_EQ(OruSettings_GetTargetPort(withPort.get()), 5000);
    Settings kept = LoadFromText(folder, R"({"TargetHost": "h", "TargetId": "id"})");
    EXPECT_STREQ(OruSettings_GetTargetId(kept.get()), "id");
}

// ForceRelay sets FORCE_RELAY to "1" while loading only when the variable is absent.
TEST(SettingsFile, ForceRelayEnvironment)
{
    struct Case
    {
        bool forceRelay;
        const char* before; /* NULL: unset */
        const char* after;
    };
    const Case cases[] = {
        {true, nullptr, "1"},
        {true, "0", "0"},
        {true, "", ""},
        {false, nullptr, nullptr},
    };
    char* saved = OruEnv_GetString("FORCE_RELAY");
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    for (const Case& c : cases)
    {
        ASSERT_TRUE(OruEnv_Set("FORCE_RELAY", c.before));
        Settings settings = LoadFromText(folder, c.forceRelay ? R"({"ForceRelay": true})" : "{}");
        char* now = OruEnv_GetString("FORCE_RELAY");
        EXPECT_EQ(Text(now), Text(c.after)) << c.forceRelay << " " << Text(c.before);
        free(now);
    }
    EXPECT_TRUE(OruEnv_Set("FORCE_RELAY", saved));
    free(saved);
}

// Refresh reads the remembered file again without the legacy reset.
TEST(SettingsFile, Refresh)
{
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    Settings settings = LoadFromText(folder, R"({"QualityMode": 3})");
    const std::string path = folder.Path("QuorOru.cfg");
    WriteText(path, R"({"QualityMode": 1, "SchemaVersion": 0})");
    EXPECT_EQ(OruSettings_Refresh(settings.get()), 1);
    EXPECT_EQ(OruSettings_GetQualityMode(settings.get()), 1);
    EXPECT_EQ(OruSettings_GetSchemaVersion(settings.get()), 0);
    EXPECT_EQ(ReadText(path), R"({"QualityMode": 1, "SchemaVersion": 0})");
    Settings fresh(OruSettings_New(0, nullptr));
    EXPECT_EQ(OruSettings_Refresh(fresh.get()), 1);
}

// Members by exact name and strings by dot path.
TEST(SettingsMembers, ByNameAndByPath)
{
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    Settings settings =
        LoadFromText(folder, R"({"KilnId": "k1", "AccessControl.Viewing": 3, "a": {"b": "c"}})");
    EXPECT_TRUE(OruSettings_HasValue(settings.get(), "AccessControl.Viewing"));
    EXPECT_FALSE(OruSettings_HasValue(settings.get(), "a.b"));
    const char* text = nullptr;
    ASSERT_EQ(OruSettings_GetStrValue(settings.get(), "a.b", &text), 1);
    EXPECT_STREQ(text, "c");
    EXPECT_EQ(OruSettings_GetStrValue(settings.get(), "AccessControl.Viewing", &text), -1);
    EXPECT_EQ(OruSettings_SetStrValue(settings.get(), "x.y", "z"), 1);
    EXPECT_EQ(OruSettings_SetStrValue(settings.get(), "KilnId.y", "z"), -1);
    EXPECT_EQ(OruSettings_SetStrValue(settings.get(), "x.y", nullptr), -1);
    ASSERT_EQ(OruSettings_GetStrValue(settings.get(), "x.y", &text), 1);
    EXPECT_STREQ(text, "z");
    EXPECT_EQ(OruSettings_RemoveValue(settings.get(), "KilnId"), 1);
    EXPECT_EQ(OruSettings_RemoveValue(settings.get(), "KilnId"), -1);
    EXPECT_EQ(OruSettings_RemoveValue(settings.get(), "a.b"), -1);
}

// A clone is deep: the source can change or go away without touching it.
TEST(SettingsClone, IndependentCopy)
{
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    Settings source = LoadFromText(folder, R"({"FriendlyName": "pc"})");
    EXPECT_TRUE(OruSettings_SetTargetPassword(source.get(), "secret"));
    EXPECT_TRUE(OruSettings_SetInvitationLink(source.get(), "inv"));
    OruSettings_SetAuthenticationType(source.get(), 2);
    OruSettings_SetAutomatedMode(source.get(), TRUE);
    OruSettings_SetControlMode(source.get(), 1);
    Settings clone(OruSettings_Clone(source.get()));
    ASSERT_TRUE(clone);
    EXPECT_EQ(OruSettings_SetFriendlyName(source.get(), "other"), 0);
    source.reset();
    EXPECT_STREQ(OruSettings_GetFriendlyName(clone.get()), "pc");
    EXPECT_STREQ(OruSettings_GetTargetPassword(clone.get()), "secret");
    EXPECT_STREQ(OruSettings_GetInvitationLink(clone.get()), "inv");
    EXPECT_EQ(OruSettings_GetAuthenticationType(clone.get()), 2);
    EXPECT_TRUE(OruSettings_GetAutomatedMode(clone.get()));
    EXPECT_TRUE(OruSettings_EditLeave(clone.get()));
    const std::string path = folder.Path("clone.cfg");
    EXPECT_EQ(OruSettings_WriteFile(clone.get(), path.c_str()), 1);
    EXPECT_EQ(OruSettings_Clone(nullptr), nullptr);
}

// One thread stores the directory URL over and over (as the directory client
// does) while this one reads it, clones the object and writes the file:
// every text read stays readable after the next store and is one of the
// values stored.
TEST(SettingsThreads, StoresWhileOthersRead)
{
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    Settings settings(OruSettings_New(0, nullptr));
    ASSERT_TRUE(settings);
    const std::string values[] = {"wss://one.test", "wss://two.test/a/longer/path"};
    ASSERT_EQ(OruSettings_SetKilnUrl(settings.get(), values[0].c_str()), 0);
    std::thread writer(
        [&]
        {
            for (int i = 0; i < 3000; i++)
                (void)OruSettings_SetKilnUrl(settings.get(), values[i % 2].c_str());
        });
    const std::string path = folder.Path("threads.cfg");
    for (int i = 0; i < 300; i++)
    {
        const char* url = OruSettings_GetKilnUrl(settings.get());
        Settings clone(OruSettings_Clone(settings.get()));
        ASSERT_TRUE(clone);
        ASSERT_EQ(OruSettings_WriteFile(settings.get(), path.c_str()), 1);
        const std::string read = url;
        ASSERT_TRUE(read == values[0] || read == values[1]) << read;
        const std::string cloned = OruSettings_GetKilnUrl(clone.get());
        ASSERT_TRUE(cloned == values[0] || cloned == values[1]) << cloned;
    }
    writer.join();
}

// Options given on the command line hold for the run and are not saved: the
// file keeps its own values (or none); storing the same value again keeps it
// so, storing another one saves it.
TEST(SettingsRunOnly, CommandLineIsNotSaved)
{
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    Settings settings =
        LoadFromText(folder, R"({"EncryptionEnabled": true, "FriendlyName": "pc"})");
    ASSERT_TRUE(settings);
    char program[] = "quor-oru";
    char encryption[] = "-disable-encryption";
    char port[] = "-source-port";
    char number[] = "5000";
    char* argv[] = {program, encryption, port, number};
    ASSERT_GE(OruSettings_ParseCommandLineArguments(settings.get(), 4, argv), 0);
    EXPECT_FALSE(OruSettings_GetEncryptionEnabled(settings.get()));
    EXPECT_EQ(OruSettings_GetSourcePort(settings.get()), 5000);
    EXPECT_EQ(OruSettings_SetFriendlyName(settings.get(), "desk"), 0);
    const std::string path = folder.Path("QuorOru.cfg");
    ASSERT_EQ(OruSettings_WriteFile(settings.get(), path.c_str()), 1);
    std::string text = ReadText(path);
    EXPECT_NE(text.find("\"EncryptionEnabled\": true"), std::string::npos) << text;
    EXPECT_EQ(text.find("SourcePort"), std::string::npos) << text;
    EXPECT_NE(text.find("\"FriendlyName\": \"desk\""), std::string::npos) << text;

    EXPECT_EQ(OruSettings_SetEncryptionEnabled(settings.get(), FALSE), 0);
    EXPECT_EQ(OruSettings_SetSourcePort(settings.get(), 6000), 0);
    ASSERT_EQ(OruSettings_WriteFile(settings.get(), path.c_str()), 1);
    text = ReadText(path);
    EXPECT_NE(text.find("\"EncryptionEnabled\": true"), std::string::npos) << text;
    EXPECT_NE(text.find("\"SourcePort\": 6000"), std::string::npos) << text;
    EXPECT_FALSE(OruSettings_GetEncryptionEnabled(settings.get()));
}

// SameOptions tells whether an edit stored anything, against a clone made
// before it: stores of defaults into absent options and of the value held
// change nothing; another value or a removal does.
TEST(SettingsMembers, SameOptions)
{
    TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    struct Case
    {
        const char* what;
        int (*store)(OruSettings*);
        bool same;
    };
    const Case cases[] = {
        {"a default into an absent option",
         [](OruSettings* s) { return OruSettings_SetQualityMode(s, 2); }, true},
        {"the value held", [](OruSettings* s) { return OruSettings_SetFriendlyName(s, "pc"); },
         true},
        {"another value", [](OruSettings* s) { return OruSettings_SetFriendlyName(s, "desk"); },
         false},
        {"a default into a held option",
         [](OruSettings* s) { return OruSettings_SetAccessControlChat(s, 1); }, false},
        {"a removal", [](OruSettings* s) { return OruSettings_RemoveValue(s, "FriendlyName") - 1; },
         false},
    };
    for (const Case& test : cases)
    {
        Settings settings =
            LoadFromText(folder, R"({"FriendlyName": "pc", "AccessControl": {"Chat": 2}})");
        ASSERT_TRUE(settings);
        Settings before(OruSettings_Clone(settings.get()));
        ASSERT_TRUE(before);
        EXPECT_TRUE(OruSettings_SameOptions(before.get(), settings.get())) << test.what;
        ASSERT_EQ(test.store(settings.get()), 0) << test.what;
        EXPECT_EQ(OruSettings_SameOptions(before.get(), settings.get()) != FALSE, test.same)
            << test.what;
    }
    EXPECT_FALSE(OruSettings_SameOptions(nullptr, LoadFromText(folder, "{}").get()));
    EXPECT_TRUE(OruSettings_SameOptions(nullptr, nullptr));
}

// The restart-needed flag is cleared by EditEnter and read by EditLeave.
TEST(SettingsEdit, RestartFlag)
{
    Settings settings(OruSettings_New(0, nullptr));
    OruSettings_SetControlMode(settings.get(), 2);
    EXPECT_TRUE(OruSettings_EditLeave(settings.get()));
    EXPECT_TRUE(OruSettings_EditLeave(settings.get()));
    OruSettings_EditEnter(settings.get());
    EXPECT_FALSE(OruSettings_EditLeave(settings.get()));
    EXPECT_FALSE(OruSettings_EditLeave(nullptr));
}

// New applies the command line when it is given.
TEST(SettingsNew, AppliesCommandLine)
{
    std::vector<std::string> words = {"quor-oru", "--quality-mode", "high", "auto"};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    Settings settings(OruSettings_New(int(argv.size()), argv.data()));
    ASSERT_TRUE(settings);
    EXPECT_EQ(OruSettings_GetQualityMode(settings.get()), 3);
    EXPECT_TRUE(OruSettings_GetAutomatedMode(settings.get()));
    Settings ignored(OruSettings_New(int(argv.size()), nullptr));
    EXPECT_EQ(OruSettings_GetQualityMode(ignored.get()), 2);
}

} // namespace settings_test
