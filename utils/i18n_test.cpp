/*
 * Tests of the languages and i18n: the chain built from the locales folder
 * and the embedded English file, lookups by dot path with plural forms,
 * branding languages in front, the process-wide object's counting, and the
 * checked formatting of language texts, hostile formats included. Language
 * files are written to a temporary folder.
 */
#include "utils/i18n.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "utils/log_capture_test.h"

namespace
{

std::string Text(const char* text) { return text ? text : "<NULL>"; }

class I18nTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/oru-i18n-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override
    {
        /* Leave no process-wide object to the next test. */
        for (int i = 0; i < 16 && ObjectExists(); i++)
            OruI18n_Release();
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }

    /* An exclusive Get fails only while a process-wide object exists. */
    static bool ObjectExists()
    {
        OruI18n* probe = OruI18n_Get(TRUE);
        if (!probe)
            return true;
        OruI18n_Release();
        return false;
    }

    void WriteLanguage(const std::string& code, const std::string& text)
    {
        std::ofstream(folder_ + "/" + code + ".json", std::ios::binary) << text;
    }

    /* The application's start-up: Get, language, folder, Init. */
    OruI18n* Start(const char* language, int* result = nullptr)
    {
        OruI18n* i18n = OruI18n_Get(FALSE);
        if (language)
        {
            EXPECT_EQ(OruI18n_SetLanguage(i18n, language), 1);
        }
        EXPECT_EQ(OruI18n_SetLanguagePath(i18n, folder_.c_str()), 1);
        const int init = OruI18n_Init(i18n);
        if (result)
            *result = init;
        return i18n;
    }

    static std::vector<std::string> Chain(const OruI18n* i18n)
    {
        std::vector<std::string> codes;
        for (int i = 0; i < OruI18n_GetLanguageCount(i18n); i++)
            codes.push_back(OruI18n_GetLanguageCode(i18n, i));
        return codes;
    }

    std::string folder_;
};

const char* const kFrench = R"({
    // comments are allowed
    "wndMain": { "msgCloseAll": "Fermer la fenêtre" },
    "size": { "byte": "octet", "byte_plural": "octets" }
})";

} // namespace

// The chosen language from the locales folder comes first; keys it lacks come from English.
TEST_F(I18nTest, ChainFallsBackToEnglish)
{
    WriteLanguage("fr", kFrench);
    int result = 0;
    OruI18n* i18n = Start("fr", &result);
    ASSERT_NE(i18n, nullptr);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(Chain(i18n), (std::vector<std::string>{"fr", "en"}));
    EXPECT_EQ(Text(OruT("wndMain.msgCloseAll")), "Fermer la fenêtre");
    EXPECT_EQ(Text(OruT("size.KB")), "KiB");
    EXPECT_EQ(OruT("no.such.key"), nullptr);
    EXPECT_EQ(OruT("wndMain"), nullptr); /* an object is not a text */
    EXPECT_EQ(OruT(nullptr), nullptr);
    OruI18n_Release();
}

// How the chosen language and the files present shape the chain and Init's result.
TEST_F(I18nTest, InitCases)
{
    struct Case
    {
        const char* label;
        const char* language;
        const char* file; /* written as <language>.json when not NULL */
        int result;
        std::vector<std::string> chain;
        std::string closeAll;
    };
    const std::string english = "%s will quit, and the active sessions will end.";
    const Case cases[] = {
        {"unknown language", "xx", nullptr, 1, {"en"}, english},
        {"no language", nullptr, nullptr, 1, {"en"}, english},
        {"English chosen", "en", nullptr, -1, {"en"}, english},
        {"invalid French file", "fr", "{ not json", 1, {"en"}, english},
        {"French file not an object", "fr", "[1, 2]", 1, {"en"}, english},
        {"English file replaces the embedded one",
         "en",
         R"({"wndMain": {"msgCloseAll": "mine"}})",
         -1,
         {"en"},
         "mine"},
        {"code naming another folder", "../x", nullptr, 1, {"en"}, english},
        {"code too long for a file name",
         "abcdefghijklmnopqrstuvwxyz0",
         nullptr,
         1,
         {"en"},
         english},
    };
    for (const Case& c : cases)
    {
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        if (c.file)
            WriteLanguage(c.language, c.file);
        int result = 0;
        OruI18n* i18n = Start(c.language, &result);
        ASSERT_NE(i18n, nullptr) << c.label;
        EXPECT_EQ(result, c.result) << c.label;
        EXPECT_EQ(Chain(i18n), c.chain) << c.label;
        EXPECT_EQ(Text(OruT("wndMain.msgCloseAll")), c.closeAll) << c.label;
        OruI18n_Release();
    }
}

// Plural forms follow each language's rule; a key without one gives its text for any count.
TEST_F(I18nTest, PluralForms)
{
    WriteLanguage("fr", kFrench);
    struct Case
    {
        const char* language;
        const char* key;
        int64_t count;
        const char* expected;
    };
    const Case cases[] = {
        {"en", "size.byte", 0, "bytes"},
        {"en", "size.byte", 1, "byte"},
        {"en", "size.byte", 2, "bytes"},
        {"en", "size.byte", -1, "bytes"},
        {"en", "size.byte", -2, "bytes"},
        {"en", "size.KB", 5, "KiB"},
        {"fr", "size.byte", 0, "octet"},
        {"fr", "size.byte", 1, "octet"},
        {"fr", "size.byte", -1, "octet"},
        {"fr", "size.byte", 2, "octets"},
        {"fr", "size.byte", -2, "octets"},
        {"fr", "size.bit", 1, "bit"},
        {"fr", "size.bit", 0, "bits"},
        /* English asked with its own rule */ {"fr", "size.MB", 2, "MiB"},
    };
    for (const Case& c : cases)
    {
        Start(c.language);
        EXPECT_EQ(Text(OruT_P(c.key, c.count)), c.expected)
            << c.language << " " << c.key << " " << c.count;
        OruI18n_Release();
    }
}

// Without an object or a language, lookups give "" and a warning.
TEST_F(I18nTest, LookupsWithoutLanguages)
{
    {
        OruLogCapture capture;
        EXPECT_STREQ(OruT("wndMain.msgCloseAll"), "");
        EXPECT_STREQ(OruT_P("size.byte", 2), "");
        const std::vector<std::string> lines = capture.Texts();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], "OruT(wndMain.msgCloseAll) context not initialized");
        EXPECT_EQ(lines[1], "OruT_P(size.byte) context not initialized");
    }
    OruI18n* empty = OruI18n_Get(FALSE);
    ASSERT_NE(empty, nullptr);
    {
        OruLogCapture capture;
        EXPECT_STREQ(OruT("size.KB"), "");
        const std::vector<std::string> lines = capture.Texts();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], "OruT(size.KB) no language available");
    }
    OruI18n_Release();
}

// A brand language goes in front; a non-object or a full chain leaves the chain as it was.
TEST_F(I18nTest, InsertLanguage)
{
    OruI18n* i18n = Start("en");
    ASSERT_NE(i18n, nullptr);
    EXPECT_EQ(OruI18n_InsertLanguage(i18n, "brand", "[\"not an object\"]"), -1);
    EXPECT_EQ(OruI18n_InsertLanguage(i18n, "brand", "{ broken"), -1);
    EXPECT_EQ(Chain(i18n), (std::vector<std::string>{"en"}));
    EXPECT_EQ(OruI18n_InsertLanguage(i18n, "brand", R"({"size": {"KB": "kilo"}})"), 2);
    EXPECT_EQ(Text(OruT("size.KB")), "kilo");
    EXPECT_EQ(Text(OruT("size.MB")), "MiB");
    for (int count = 3; count <= ORU_I18N_MAX_LANGUAGES; count++)
        EXPECT_EQ(OruI18n_InsertLanguage(i18n, "more", "{}"), count);
    EXPECT_EQ(OruI18n_InsertLanguage(i18n, "full", "{}"), -1);
    EXPECT_EQ(OruI18n_GetLanguageCount(i18n), ORU_I18N_MAX_LANGUAGES);
    EXPECT_EQ(OruI18n_InsertLanguage(i18n, std::string(64, 'x').c_str(), "{}"), -1);
    OruI18n_Release();
}

// Get counts users; an exclusive Get while an object exists gives NULL; Release frees at zero.
TEST_F(I18nTest, CountedObject)
{
    OruI18n* first = OruI18n_Get(FALSE);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(OruI18n_Get(FALSE), first);
    EXPECT_EQ(OruI18n_Get(TRUE), nullptr);
    OruI18n_Release();
    EXPECT_EQ(OruI18n_Get(TRUE), nullptr);
    OruI18n_Release();
    OruI18n_Release(); /* already 0 */
    OruI18n* exclusive = OruI18n_Get(TRUE);
    ASSERT_NE(exclusive, nullptr);
    EXPECT_EQ(Chain(exclusive), (std::vector<std::string>{"en"})); /* made with loading */
    OruI18n_Release();
}

// A single language: codes of up to 63 characters, dot paths, objects only.
TEST(OruLang, SingleLanguage)
{
    EXPECT_EQ(OruLang_New(nullptr), nullptr);
    EXPECT_EQ(OruLang_New(std::string(64, 'a').c_str()), nullptr);
    std::unique_ptr<OruLang, void (*)(OruLang*)> lang(OruLang_New(std::string(63, 'a').c_str()),
                                                      OruLang_Free);
    ASSERT_TRUE(lang);
    EXPECT_EQ(OruLang_LoadFromString(lang.get(), R"({"a": {"b": {"c": "deep"}}})"), 1);
    EXPECT_EQ(Text(OruLang_GetText(lang.get(), "a.b.c")), "deep");
    EXPECT_EQ(OruLang_LoadFromString(lang.get(), "\"text\""), -1);
    EXPECT_EQ(Text(OruLang_GetText(lang.get(), "a.b.c")), "deep"); /* old texts stay */
    EXPECT_EQ(OruLang_LoadFromFile(lang.get(), "/nonexistent/xx.json"), -1);
    OruLang_Free(nullptr);
}

// Formats are checked conversion by conversion against the argument classes.
TEST(I18nFormat, CheckFormat)
{
    struct Case
    {
        const char* format;
        const char* signature;
        BOOL ok;
    };
    const Case cases[] = {
        {"plain text", "", TRUE},
        {"100%% sure", "", TRUE},
        {"%d %s", "is", TRUE},
        {"%s %d", "is", FALSE},
        {"%d", "", FALSE},
        {"", "i", FALSE},
        {"%d %d", "i", FALSE},
        {"%-5.2f|%+e|% g|%#x|%05u|%'d", "dddiii", TRUE},
        {"%hhd %hd %c", "iii", TRUE},
        {"%ld %lld %zu %jd %td", "lllll", TRUE},
        {"%ld", "i", FALSE},
        {"%d", "l", FALSE},
        {"%Lf %lf", "Dd", TRUE},
        {"%f", "D", FALSE},
        {"%p %p", "ps", TRUE},
        {"%s", "p", FALSE},
        {"%*d %.*s", "iiis", TRUE},
        {"%n", "p", FALSE},
        {"%s%n", "sp", FALSE},
        {"%1$s", "s", FALSE},
        {"%ls", "s", FALSE},
        {"%lc", "i", FALSE},
        {"%hs", "s", FALSE},
        {"%m", "", FALSE},
        {"%q", "i", FALSE},
        {"%Id", "i", FALSE},
        {"trailing %", "", FALSE},
        {"%5%", "", FALSE},
        {"%99999d", "i", FALSE},
        {"%.99999s", "s", FALSE},
        {"%9999d", "i", TRUE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OruI18n_CheckFormat(c.format, c.signature), c.ok)
            << '"' << c.format << "\" with \"" << c.signature << '"';
    EXPECT_FALSE(OruI18n_CheckFormat(nullptr, ""));
    EXPECT_FALSE(OruI18n_CheckFormat("", nullptr));
}

// Language texts format with matching arguments; a hostile text is refused and writes "".
TEST_F(I18nTest, FormatLanguageTexts)
{
    OruI18n* i18n = Start("en");
    ASSERT_NE(i18n, nullptr);
    ASSERT_EQ(
        OruI18n_InsertLanguage(i18n, "brand", R"({"ok": "%d %s of %.1f", "hostile": "%s%s%s%n"})"),
        2);
    char buffer[64] = "unchanged";
    EXPECT_EQ(OruI18n_Format(buffer, sizeof(buffer), OruT("ok"), 3, "files", 2.5), 14);
    EXPECT_STREQ(buffer, "3 files of 2.5");

    const int64_t big = 1LL << 40;
    EXPECT_EQ(OruI18n_Format(buffer, sizeof(buffer), "%lld %zu %c", big, sizeof(int), 'x'), 17);
    EXPECT_STREQ(buffer, "1099511627776 4 x");

    strcpy(buffer, "unchanged");
    EXPECT_EQ(OruI18n_Format(buffer, sizeof(buffer), OruT("hostile"), "a", "b", "c"), -1);
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(OruI18n_Format(buffer, sizeof(buffer), OruT("ok"), "3", "files", 2.5), -1);
    EXPECT_EQ(OruI18n_Format(buffer, sizeof(buffer), OruT("missing.key"), 1), -1);

    EXPECT_EQ(OruI18n_Format(buffer, 4, "%s", "truncated"), 9);
    EXPECT_STREQ(buffer, "tru");

    char* text = OruI18n_FormatNew(OruT("ok"), 1, "file", 0.25);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "1 file of 0.2");
    free(text);
    EXPECT_EQ(OruI18n_FormatNew(OruT("hostile"), "a"), nullptr);
    OruI18n_Release();
}
