/*
 * Tests of the user agent: its parts against python3's reading of
 * os-release and `uname -r`, the os-release value forms, and the buffer
 * convention of the C exports.
 */
#include "rtc/user_agent.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "utils/cert_test_support.h"

namespace
{

/* The first line a command prints. */
std::string FirstLine(const std::string& command)
{
    std::string output;
    EXPECT_EQ(OruTestRun(command, &output), 0) << command;
    return output.substr(0, output.find('\n'));
}

} // namespace

/* The text is built from the version, os-release and the kernel release
 * as independent readers see them. */
TEST(UserAgent, AgreesWithOsReleaseAndUname)
{
    const std::string release = FirstLine(
        std::string(ORU_PYTHON) +
        " -c \"import platform; print(platform.freedesktop_os_release().get('VERSION_ID', "
        "'Unknown'))\"");
    const std::string kernel = FirstLine("uname -r");
    ASSERT_FALSE(kernel.empty());
    EXPECT_EQ(quor::user_agent::os_version(), release);
    EXPECT_EQ(quor::user_agent::os_version_extra(), kernel);
    const std::string expected =
        std::string("QuorOru/") + ORU_PROJECT_VERSION + " (Linux; " + release + " " + kernel + ")";
    EXPECT_EQ(quor::user_agent::build_user_agent(), expected);
    EXPECT_EQ(quor::user_agent::get_user_agent(), expected);
    EXPECT_EQ(&quor::user_agent::get_user_agent(), &quor::user_agent::get_user_agent());
}

/* VERSION_ID values in their quoting forms; Unknown without a source. */
TEST(UserAgent, OsReleaseValues)
{
    quor::test::TempFolder folder;
    const struct
    {
        const char* content;
        const char* version;
    } cases[] = {
        {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n", "12"},
        {"VERSION_ID=22.04\n", "22.04"},
        {"VERSION_ID='3.19'\n", "3.19"},
        {"VERSION_ID=\"a\\\"b\"\n", "a\"b"},
        {"VERSION_ID=\"12\"\r\n", "12"},
        {"NAME=Debian\n", "Unknown"},
        {"VERSION_ID=\"\xff\"\n", "Unknown"},
        {"VERSION_ID=\"\"\n", ""},
    };
    for (const auto& c : cases)
    {
        const std::string path = folder.Path("os-release");
        std::ofstream(path) << c.content;
        EXPECT_EQ(quor::user_agent::os_version_from(path.c_str()), c.version) << c.content;
    }
    EXPECT_EQ(quor::user_agent::os_version_from(folder.Path("missing").c_str()), "Unknown");
}

/* NULL buffer, exact size and one byte short, for the three exports. */
TEST(UserAgent, BufferConvention)
{
    const struct
    {
        int (*get)(char*, size_t);
        std::string text;
    } exports[] = {
        {OruUserAgent_Get, quor::user_agent::build_user_agent()},
        {OruUserAgent_GetOsVersion, quor::user_agent::os_version()},
        {OruUserAgent_GetOsVersionExtra, quor::user_agent::os_version_extra()},
    };
    for (const auto& e : exports)
    {
        const int needed = static_cast<int>(e.text.size() + 1);
        EXPECT_EQ(e.get(nullptr, 0), needed);
        EXPECT_EQ(e.get(nullptr, 1000), needed);
        char buffer[256];
        memset(buffer, '#', sizeof(buffer));
        EXPECT_EQ(e.get(buffer, e.text.size()), -1);
        EXPECT_EQ(buffer[0], '#');
        EXPECT_EQ(e.get(buffer, e.text.size() + 1), needed);
        EXPECT_EQ(std::string(buffer), e.text);
    }
}
