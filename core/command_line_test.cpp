/*
 * Tests of the command-line options: a table of argument lists with the
 * settings each leaves behind (dashes, prefixes, values, unknown options,
 * help and version ending the parse, ports applied last), and a check that
 * passwords given on the command line never reach a log line.
 */
#include "core/command_line.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <winpr/wlog.h>

#include "core/settings_accessors.h"
#include "core/settings_test_support.h"
#include "utils/log_capture_test.h"

using quor::test::Settings;
using quor::test::Text;

namespace
{

/* Runs the parser over the program name followed by words. */
int Parse(OruSettings* settings, const std::vector<std::string>& words)
{
    std::vector<std::string> copies = {"quor-oru"};
    copies.insert(copies.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (std::string& word : copies)
        argv.push_back(word.data());
    return OruSettings_ParseCommandLineArguments(settings, int(argv.size()), argv.data());
}

using Check = std::function<void(const OruSettings*)>;

struct Case
{
    std::vector<std::string> words;
    bool applied; /* status 0 or above */
    Check check;
};

void ExpectNothingStored(const OruSettings* s)
{
    for (const char* name : {"TargetUser", "TargetPort", "TargetId", "TargetHost", "QualityMode",
                             "EncryptionEnabled", "UdpTransport"})
        EXPECT_FALSE(OruSettings_HasValue(s, name)) << name;
    EXPECT_FALSE(OruSettings_GetAutomatedMode(s));
    EXPECT_EQ(OruSettings_GetTargetPassword(s), nullptr);
}

} // namespace

// Each argument list leaves the expected settings, or nothing when the parse ends early.
TEST(CommandLine, Cases)
{
    const std::vector<Case> cases = {
        {{"--target-host", "pc:5000", "--target-port", "6000"},
         true,
         [](const OruSettings* s)
         {
             EXPECT_EQ(OruSettings_GetTargetPort(s), 6000);
             EXPECT_STREQ(OruSettings_GetTargetId(s), "pc:6000");
             EXPECT_STREQ(OruSettings_GetTargetHostname(s), "pc");
         }},
        {{"--target-port", "6000", "--target-host", "pc:5000"},
         true,
         [](const OruSettings* s)
         {
             EXPECT_EQ(OruSettings_GetTargetPort(s), 6000);
             EXPECT_STREQ(OruSettings_GetTargetId(s), "pc:6000");
         }},
        {{"-source-host", "0.0.0.0:7000", "-source-port", "7100"},
         true,
         [](const OruSettings* s)
         {
             EXPECT_EQ(OruSettings_GetSourcePort(s), 7100);
             EXPECT_STREQ(OruSettings_GetSourceHostname(s), "0.0.0.0");
         }},
        {{"--target-id", "10.0.0.2:5000"},
         true,
         [](const OruSettings* s)
         {
             EXPECT_STREQ(OruSettings_GetTargetId(s), "10.0.0.2:5000");
             EXPECT_EQ(OruSettings_GetTargetPort(s), 5000);
         }},
        {{"--disable-encryption"},
         true,
         [](const OruSettings* s)
         {
             EXPECT_FALSE(OruSettings_GetEncryptionEnabled(s));
             EXPECT_TRUE(OruSettings_HasValue(s, "EncryptionEnabled"));
         }},
        {{"--encryption"},
         true,
         [](const OruSettings* s)
         {
             EXPECT_TRUE(OruSettings_GetEncryptionEnabled(s));
             EXPECT_FALSE(OruSettings_HasValue(s, "EncryptionEnabled"));
         }},
        {{"udp", "-enable-elevation", "--disable-version-check"},
         true,
         [](const OruSettings* s)
         {
             EXPECT_TRUE(OruSettings_GetUdpTransport(s));
             EXPECT_TRUE(OruSettings_GetElevationPrompt(s));
             EXPECT_FALSE(OruSettings_GetVersionCheck(s));
         }},
        {{"disablewallpaper", "--disablefullwindowdrag", "-disablemenuanimation"},
         true,
         [](const OruSettings* s)
         {
             EXPECT_TRUE(OruSettings_GetDisableWallpaper(s));
             EXPECT_TRUE(OruSettings_GetDisableFullWindowDrag(s));
             EXPECT_TRUE(OruSettings_GetDisableMenuAnimations(s));
         }},
        {{"auto"},
         true,
         [](const OruSettings* s) { EXPECT_TRUE(OruSettings_GetAutomatedMode(s)); }},
        {{"--invitation", "abc"},
         true,
         [](const OruSettings* s)
         {
             EXPECT_STREQ(OruSettings_GetInvitationLink(s), "abc");
             EXPECT_TRUE(OruSettings_GetAutomatedMode(s));
         }},
        {{"--target-user", "bob", "--help"}, false, ExpectNothingStored},
        {{"--help", "--target-user", "bob"}, false, ExpectNothingStored},
        {{"--quality-mode", "high", "-?"}, false, ExpectNothingStored},
        {{"auto", "version"}, false, ExpectNothingStored},
        {{"--target-user", "bob", "--target-pass"}, false, ExpectNothingStored},
        {{"--target-pass", "-secret", "--udp"}, false, ExpectNothingStored},
        {{"-psn_0_12345", "--target-user", "bob", "--unknown", "x"},
         true,
         [](const OruSettings* s) { EXPECT_STREQ(OruSettings_GetTargetUsername(s), "bob"); }},
        {{}, true, ExpectNothingStored},
        {{"--control-mode", "Server"},
         true,
         [](const OruSettings* s)
         {
             EXPECT_EQ(OruSettings_GetControlMode(s), 0);
             EXPECT_FALSE(OruSettings_EditLeave(s));
         }},
        {{"--control-mode", "server"},
         true,
         [](const OruSettings* s)
         {
             EXPECT_EQ(OruSettings_GetControlMode(s), 2);
             EXPECT_TRUE(OruSettings_EditLeave(s));
         }},
        {{"--quality-mode", "low"},
         true,
         [](const OruSettings* s) { EXPECT_EQ(OruSettings_GetQualityMode(s), 1); }},
        {{"--quality-mode", "best"},
         true,
         [](const OruSettings* s)
         {
             EXPECT_EQ(OruSettings_GetQualityMode(s), 2);
             EXPECT_FALSE(OruSettings_HasValue(s, "QualityMode"));
         }},
        {{"--authentication-type", "srd"},
         true,
         [](const OruSettings* s) { EXPECT_EQ(OruSettings_GetAuthenticationType(s), 8); }},
        {{"--authentication-type", "PFP"},
         true,
         [](const OruSettings* s) { EXPECT_EQ(OruSettings_GetAuthenticationType(s), 0); }},
        {{"--login-session", "virtual"},
         true,
         [](const OruSettings* s) { EXPECT_EQ(OruSettings_GetPreferredLoginSessionType(s), 2); }},
        {{"--login-session", "automatic"},
         true,
         [](const OruSettings* s)
         { EXPECT_FALSE(OruSettings_HasValue(s, "PreferredLoginSessionType")); }},
        {{"--source-pass", "pw", "--source-user", "alice"},
         true,
         [](const OruSettings* s)
         {
             EXPECT_STREQ(OruSettings_GetSourcePassword(s), "pw");
             EXPECT_STREQ(OruSettings_GetPersonalPassword(s), "pw");
             EXPECT_EQ(OruSettings_GetPersonalPasswordType(s), 1);
             EXPECT_STREQ(OruSettings_GetSourceUsername(s), "alice");
         }},
        {{"--target-pass", "pw"},
         true,
         [](const OruSettings* s)
         {
             EXPECT_STREQ(OruSettings_GetTargetPassword(s), "pw");
             EXPECT_FALSE(OruSettings_HasValue(s, "TargetPass"));
         }},
        {{"--lang", "fr", "--kiln-url", "wss://kiln.example:443"},
         true,
         [](const OruSettings* s)
         {
             EXPECT_STREQ(OruSettings_GetLanguage(s), "fr");
             EXPECT_FALSE(OruSettings_EditLeave(s));
             EXPECT_STREQ(OruSettings_GetKilnUrl(s), "wss://kiln.example:443");
         }},
        {{"--source-port", "70000x"},
         true,
         [](const OruSettings* s) { EXPECT_EQ(OruSettings_GetSourcePort(s), 70000); }},
    };
    for (const Case& c : cases)
    {
        std::string joined;
        for (const std::string& word : c.words)
            joined += word + " ";
        SCOPED_TRACE(joined);
        Settings settings(OruSettings_New(0, nullptr));
        const int status = Parse(settings.get(), c.words);
        EXPECT_EQ(status >= 0, c.applied) << status;
        c.check(settings.get());
    }
}

// Parsing twice applies the second list over the first.
TEST(CommandLine, SecondParseOverrides)
{
    Settings settings(OruSettings_New(0, nullptr));
    ASSERT_GE(Parse(settings.get(), {"--target-user", "bob", "--quality-mode", "high"}), 0);
    ASSERT_GE(Parse(settings.get(), {"--target-user", "carol"}), 0);
    EXPECT_STREQ(OruSettings_GetTargetUsername(settings.get()), "carol");
    EXPECT_EQ(OruSettings_GetQualityMode(settings.get()), 3);
    EXPECT_LT(Parse(nullptr, {"auto"}), 0);
}

// Passwords on a command line, accepted or refused, appear in no log line.
TEST(CommandLine, PasswordsNeverLogged)
{
    wLog* root = WLog_GetRoot();
    const DWORD level = WLog_GetLogLevel(root);
    WLog_SetLogLevel(root, WLOG_TRACE);
    std::vector<std::string> lines;
    {
        OruLogCapture capture;
        const std::vector<std::vector<std::string>> lists = {
            {"--target-pass", "Secret-1", "--source-pass", "Secret-2"},
            {"--source-pass", "-Secret-3"},
            {"--target-user", "u", "--target-pass", "--Secret-4"},
            {"--target-pass"},
        };
        for (const auto& words : lists)
        {
            Settings settings(OruSettings_New(0, nullptr));
            Parse(settings.get(), words);
        }
        lines = capture.Texts();
    }
    WLog_SetLogLevel(root, level);

    /* The refused lists are reported, so the capture works. */
    EXPECT_FALSE(lines.empty());
    for (const std::string& line : lines)
        EXPECT_EQ(line.find("Secret"), std::string::npos) << line;
}
