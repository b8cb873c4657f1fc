/*
 * Tests of the configuration tool without a display: the parse table (table
 * spelling and type win over "--type", refused values and command lines,
 * nested names), get and unset, the global file, and requests of a listen
 * session against the tool's loaded documents (answers, refused listen and
 * help, nothing written until an empty request, masked secrets).
 */
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/app.h"
#include "core/config.h"
#include "tests/support/temp_folder.h"
#include "utils/file.h"

namespace
{

struct ParseCase
{
    std::vector<std::string> args;
    int result;
    const char* printed; /* a part of the output */
    const char* stored;  /* a part of the user file afterwards, or nullptr */
    bool usage = false;  /* the usage follows */
};

class ConfigTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        setenv(ORU_ENV_DATA_DIR, folder_.Path("data").c_str(), 1);
        setenv(ORU_ENV_SYSTEM_DIR, folder_.Path("system").c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv(ORU_ENV_DATA_DIR);
        unsetenv(ORU_ENV_SYSTEM_DIR);
    }
    /* Runs "config <args>" as the entry does; the output printed and the
     * result of Process (-2 when the command line was refused). */
    int Run(std::vector<std::string> args, std::string* output = nullptr)
    {
        std::vector<char*> argv = {const_cast<char*>("quor-oru"), const_cast<char*>("config")};
        for (std::string& a : args)
            argv.push_back(a.data());
        testing::internal::CaptureStdout();
        OruConfig* config = OruConfig_New(TRUE, int(argv.size()), argv.data(), 2);
        const int result = config ? OruConfig_Process(config, TRUE) : -2;
        OruConfig_Free(config);
        const std::string printed = testing::internal::GetCapturedStdout();
        if (output)
            *output = printed;
        return result;
    }
    std::string UserFile() { return quor::test::ReadText(folder_.Path("data/QuorOru.cfg")); }
    void ExpectCase(const ParseCase& c)
    {
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        SCOPED_TRACE(joined);
        std::string printed;
        EXPECT_EQ(Run(c.args, &printed), c.result);
        EXPECT_NE(printed.find(c.printed), std::string::npos) << printed;
        if (c.stored)
        {
            EXPECT_NE(UserFile().find(c.stored), std::string::npos) << UserFile();
        }
        if (c.usage)
        {
            EXPECT_NE(printed.find("Usage: quor-oru config [options] propertyName [propertyValue]"),
                      std::string::npos)
                << printed;
        }
    }

    quor::test::TempFolder folder_;
};

} // namespace

TEST_F(ConfigTest, ParseTable)
{
    const ParseCase cases[] = {
        {{"QualityMode", "3"}, 1, "", "\"QualityMode\": 3"},
        {{"--type", "str", "qualitymode", "2"}, 1, "", "\"QualityMode\": 2"},
        {{"--type", "bool", "Custom", "yes"},
         -1,
         "Invalid bool value: yes. It has to be true or false",
         nullptr},
        {{"Custom", "yes"}, 1, "", "\"Custom\": \"yes\""},
        {{"--type", "BOOL", "Flag", "TRUE"}, 1, "", "\"Flag\": true"},
        {{"QualityMode", "3x"}, -1, "Invalid int value : 3x", nullptr},
        {{"AccessControl.Viewing", "2"}, 1, "", "\"Viewing\": 2"},
        {{"--unset", "Language", "fr"},
         -2,
         "Invalid command line. A property name has to be specified and the property value "
         "can't be specified.",
         nullptr},
        {{}, -2, "Invalid command line. No operation has to be processed.", nullptr},
        {{"--type"},
         -2,
         "Invalid command line. Type is missing. int, bool or str are supported.",
         nullptr},
        {{"--type", "float", "X", "1"},
         -2,
         "Invalid type: float. Only int, bool and str are supported",
         nullptr},
        {{"--listen", "nope"}, -2, "Invalid command line. Invalid pipe name.", nullptr},
        {{"--listen"}, -2, "Invalid command line. The pipe name is missing.", nullptr},
        {{"--help"}, 1, "Usage: quor-oru config [options] propertyName [propertyValue]", nullptr},
        {{"--unknown", "QualityMode"}, 0, "2\n", nullptr},
        {{"--unset", "Missing"}, -1, "The unset operation failed. (optionName=Missing).", nullptr},
    };
    for (const ParseCase& c : cases)
        ExpectCase(c);
    /* The nested value goes again; the object it lived in stays. */
    EXPECT_EQ(Run({"--unset", "AccessControl.Viewing"}), 1);
    EXPECT_EQ(UserFile().find("Viewing"), std::string::npos);
    EXPECT_NE(UserFile().find("\"AccessControl\": {}"), std::string::npos) << UserFile();
    /* A bool that is absent cannot be read; one that is present can. */
    std::string printed;
    EXPECT_EQ(Run({"AllowNoPassword"}, &printed), -1);
    EXPECT_EQ(Run({"--type", "bool", "Flag"}, &printed), 0);
    EXPECT_EQ(printed, "true\n");
    /* The user file holds secrets: owner-only. */
    struct stat info;
    ASSERT_EQ(stat(folder_.Path("data/QuorOru.cfg").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

/* Where the command line asks for nothing the tool can do (no operation,
 * a word that is no property such as "list") or asks for help anywhere,
 * the usage is printed and no file is written. */
TEST_F(ConfigTest, UsageWhereNothingElseIsMeant)
{
    const ParseCase cases[] = {
        {{}, -2, "Invalid command line. No operation has to be processed.", nullptr, true},
        {{"list"}, -1, "Unknown property: list.", nullptr, true},
        {{"Language", "--help"}, 1, "", nullptr, true},
        {{"--global", "FriendlyName", "lab", "-h"}, 1, "", nullptr, true},
        {{"-?"}, 1, "", nullptr, true},
        {{"--unset", "Language", "--?"}, 1, "", nullptr, true},
    };
    for (const ParseCase& c : cases)
        ExpectCase(c);
    EXPECT_FALSE(OruFile_Exists(folder_.Path("data/QuorOru.cfg").c_str()));
    EXPECT_FALSE(OruFile_Exists(folder_.Path("system/QuorOru.cfg").c_str()));
    /* A property set in the file is read, known to the table or not; a
     * known one that is not set prints nothing, as before. */
    EXPECT_EQ(Run({"list", "x"}), 1);
    std::string printed;
    EXPECT_EQ(Run({"list"}, &printed), 0);
    EXPECT_EQ(printed, "x\n");
    EXPECT_EQ(Run({"FriendlyName"}, &printed), 0);
    EXPECT_EQ(printed, "");
}

/* A get of the global file prints nothing, makes the folder, writes nothing. */
TEST_F(ConfigTest, GlobalGetWritesNothing)
{
    std::string printed;
    EXPECT_EQ(Run({"--global", "FriendlyName"}, &printed), 0);
    EXPECT_EQ(printed, "");
    EXPECT_TRUE(OruFile_Exists(folder_.Path("system").c_str()));
    EXPECT_FALSE(OruFile_Exists(folder_.Path("system/QuorOru.cfg").c_str()));
    EXPECT_EQ(Run({"--global", "FriendlyName", "lab"}), 1);
    EXPECT_NE(quor::test::ReadText(folder_.Path("system/QuorOru.cfg")).find("\"lab\""),
              std::string::npos);
}

/* Requests of one session share the tool's documents and write only on an
 * empty request; listen and help inside a request, over-long requests and
 * parse errors answer "ERR". */
TEST_F(ConfigTest, Requests)
{
    char program[] = "quor-oru";
    char config[] = "config";
    char listen[] = "--listen";
    char pipe[] = "01234567-89ab-cdef-0123-456789abcdef";
    char* argv[] = {program, config, listen, pipe};
    OruConfig* tool = OruConfig_New(TRUE, 4, argv, 2);
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(OruConfig_GetOperation(tool), ORU_CONFIG_OP_LISTEN);
    /* No listen loop installed: the tool reports failure. Failures print
     * to standard output, so results are checked after the capture. */
    testing::internal::CaptureStdout();
    const int listened = OruConfig_Process(tool, TRUE);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(listened, -1);

    const auto request = [&](const std::string& text)
    {
        return OruConfig_HandleRequest(tool, reinterpret_cast<const uint8_t*>(text.c_str()),
                                       text.size() + 1);
    };
    const char* requests[] = {"--global VersionCheck false",
                              "--global  --type int  Depth 4",
                              "PersonalPassword s3cret",
                              "--global --listen 01234567-89ab-cdef-0123-456789abcdef",
                              "--help",
                              "--type bool X maybe",
                              "a b c d e f g h i j k l m n o p",
                              ""};
    /* "" is one empty word: a get of nothing, which prints nothing. */
    const bool expected[] = {true, true, true, false, false, false, false, true};
    bool answers[8] = {};
    testing::internal::CaptureStdout();
    for (int i = 0; i < 8; i++)
        answers[i] = request(requests[i]);
    const std::string printed = testing::internal::GetCapturedStdout();
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(answers[i], expected[i]) << requests[i];
    EXPECT_NE(printed.find("received: PersonalPassword ***"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("s3cret"), std::string::npos) << printed;
    EXPECT_FALSE(OruFile_Exists(folder_.Path("system/QuorOru.cfg").c_str()));

    EXPECT_TRUE(OruConfig_HandleRequest(tool, nullptr, 0));
    const std::string global = quor::test::ReadText(folder_.Path("system/QuorOru.cfg"));
    EXPECT_NE(global.find("\"VersionCheck\": false"), std::string::npos) << global;
    EXPECT_NE(global.find("\"Depth\": 4"), std::string::npos) << global;
    EXPECT_NE(UserFile().find("\"PersonalPassword\": \"s3cret\""), std::string::npos);
    OruConfig_Free(tool);
}
