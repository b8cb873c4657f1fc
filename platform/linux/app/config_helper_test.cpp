/*
 * The command-line link installer and launch at login, in temporary
 * folders: commandLine quoting; "install" with the caller's rights into a
 * folder moved by QUOR_CLI_LINK_DIR (an existing file is replaced); the
 * interactive road with a fake pkexec on PATH exiting 0, 126 and 127, and
 * without one; the autostart file (enable twice gives one file, disable
 * when absent, paths that need quoting, Hidden=true, another binary) and
 * desktop-file-validate on it when installed.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/linux/app/config_helper.h"
#include "platform/linux/app/launch_at_login.h"
#include "platform/linux/lib/shared/shell_test_env.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace
{

void WriteScript(const std::string& path, const std::string& body)
{
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
}

std::string LinkTarget(const std::string& link)
{
    std::error_code error;
    return std::filesystem::read_symlink(link, error).string();
}

bool HaveProgram(const char* name)
{
    const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
    return system(command.c_str()) == 0;
}

} // namespace

TEST(ConfigHelper, CommandLineQuoting)
{
    OruConfigHelper helper("/opt/My Apps/quor-oru", "/usr/local/bin/quor-oru");
    EXPECT_EQ(helper.commandLine(),
              "/bin/ln -sf \"/opt/My Apps/quor-oru\" /usr/local/bin/quor-oru");
    EXPECT_EQ(OruConfigHelper::quotedString("  a b\t"), "\"a b\"");
    EXPECT_EQ(OruConfigHelper::quotedString(" ab "), "ab");
    EXPECT_EQ(OruConfigHelper::quotedString("$(x);y"), "$(x);y");
    EXPECT_FALSE(OruConfigHelper::selfPath().empty());
    EXPECT_EQ(OruConfigHelper::selfPath()[0], '/');
}

/* The link folder follows the variable only when it is absolute. */
TEST(ConfigHelper, InstallWithOwnRights)
{
    quor::test::TempFolder folder;
    {
        quor::test::ScopedEnv relative;
        ASSERT_TRUE(relative.Set(ORU_CLI_LINK_DIR_ENV, "relative/bin"));
        EXPECT_EQ(OruConfigHelper::defaultLinkPath(), "/usr/local/bin/quor-oru");
    }
    quor::test::ScopedEnv dir;
    ASSERT_TRUE(dir.Set(ORU_CLI_LINK_DIR_ENV, folder.Path()));
    const std::string link = folder.Path("quor-oru");
    EXPECT_EQ(OruConfigHelper::defaultLinkPath(), link);
    std::ofstream(link) << "old";
    OruConfigHelper helper(OruConfigHelper::selfPath(), OruConfigHelper::defaultLinkPath());
    testing::internal::CaptureStderr();
    EXPECT_EQ(helper.install(false), 1);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "Command line tools installed. Try 'quor-oru config --help'."),
              std::string::npos);
    EXPECT_EQ(LinkTarget(link), OruConfigHelper::selfPath());

    /* A folder that does not exist: ln fails, the message names the command. */
    OruConfigHelper missing(OruConfigHelper::selfPath(), folder.Path("none/quor-oru"));
    testing::internal::CaptureStderr();
    EXPECT_EQ(missing.install(false), -1);
    const std::string printed = testing::internal::GetCapturedStderr();
    EXPECT_NE(printed.find("Failed to install command line tools. Try running: \n\n " +
                           missing.commandLine()),
              std::string::npos)
        << printed;
}

/* A fake pkexec records its arguments and runs them (0), or exits with 126
 * or 127 without touching anything; no pkexec on PATH is -70001. */
TEST(ConfigHelper, InstallThroughPkexec)
{
    quor::test::TempFolder folder;
    const std::string bin = folder.Path("bin");
    std::filesystem::create_directory(bin);
    const std::string link = folder.Path("quor-oru");
    const std::string record = folder.Path("argv");
    quor::test::ScopedEnv path;
    ASSERT_TRUE(path.Set("PATH", bin + ":/usr/bin:/bin"));
    OruConfigHelper helper(OruConfigHelper::selfPath(), link);

    const std::string pkexec = bin + "/pkexec";
    struct Case
    {
        int status;
        int result;
        bool linked;
    } cases[] = {{0, 1, true}, {126, 0, false}, {127, -127, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.status);
        std::filesystem::remove(link);
        WriteScript(pkexec, "printf '%s\\n' \"$@\" > '" + record + "'\n" +
                                (c.status == 0 ? std::string("\"$@\"\n") : "") + "exit " +
                                std::to_string(c.status) + "\n");
        EXPECT_EQ(helper.installInteractive(), c.result);
        EXPECT_EQ(std::filesystem::is_symlink(link), c.linked);
        std::ifstream in(record);
        std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(args, "/bin/ln\n-sf\n" + OruConfigHelper::selfPath() + "\n" + link + "\n");
    }
    std::filesystem::remove(pkexec);
    quor::test::ScopedEnv emptyPath;
    ASSERT_TRUE(emptyPath.Set("PATH", bin));
    EXPECT_EQ(helper.installInteractive(), ORU_CLI_NO_AUTHORIZATION);
}

/* Interactively a failure shows the error box with the command line. */
TEST(ConfigHelper, InteractiveMessages)
{
    quor::test::TempFolder folder;
    quor::test::ScopedEnv path;
    ASSERT_TRUE(path.Set("PATH", folder.Path()));
    OruConfigHelper helper("/opt/x y/quor-oru", folder.Path("quor-oru"));
    AnsweredBox seen;
    AnswerNextBox(QString(), &seen);
    EXPECT_EQ(helper.install(true), ORU_CLI_NO_AUTHORIZATION);
    EXPECT_EQ(seen.count, 1);
    const QString shown = seen.text + seen.informative;
    EXPECT_TRUE(shown.contains(QString::fromStdString(helper.commandLine())))
        << shown.toStdString();
}

TEST(LaunchAtLogin, AutostartFile)
{
    quor::test::TempFolder folder;
    quor::test::ScopedEnv config;
    ASSERT_TRUE(config.Set("XDG_CONFIG_HOME", folder.Path("config")));
    const std::string file = folder.Path("config/autostart/quor-oru.desktop");
    EXPECT_EQ(OruLaunchAtLoginController::autostartFile(), file);

    for (const char* path : {"/usr/bin/quor-oru", "/opt/My \"Apps\"/$HOME/50%/a\\b/quor-oru"})
    {
        const std::string binary = path;
        SCOPED_TRACE(binary);
        OruLaunchAtLoginController controller(binary);
        EXPECT_TRUE(controller.setLaunchAtLogin(false)); /* absent: nothing */
        EXPECT_FALSE(controller.launchAtLogin());
        EXPECT_TRUE(controller.setLaunchAtLogin(true));
        EXPECT_TRUE(controller.setLaunchAtLogin(true));
        EXPECT_TRUE(controller.launchAtLogin());
        std::size_t files = 0;
        for (const auto& entry :
             std::filesystem::directory_iterator(folder.Path("config/autostart")))
            files += entry.is_regular_file() ? 1 : 0;
        EXPECT_EQ(files, 1u);
        std::string program;
        ASSERT_TRUE(OruLaunchAtLoginController::execProgram(
            OruLaunchAtLoginController::quoteExecArgument(binary), &program));
        EXPECT_EQ(program, binary);
        if (HaveProgram("desktop-file-validate"))
        {
            const std::string command = "desktop-file-validate '" + file + "'";
            EXPECT_EQ(system(command.c_str()), 0) << quor::test::ReadText(file);
        }
        /* Another binary's entry does not count as ours. */
        OruLaunchAtLoginController other("/usr/bin/quor-oru-other");
        EXPECT_FALSE(other.launchAtLogin());
        EXPECT_TRUE(controller.setLaunchAtLogin(false));
        EXPECT_FALSE(controller.launchAtLogin());
        EXPECT_FALSE(std::filesystem::exists(file));
    }

    OruLaunchAtLoginController controller("/usr/bin/quor-oru");
    ASSERT_TRUE(controller.setLaunchAtLogin(true));
    std::ofstream(file, std::ios::app) << "Hidden=true\n";
    EXPECT_FALSE(controller.launchAtLogin());
    /* An unquoted Exec with arguments names its first word. */
    std::ofstream(file)
        << "[Desktop Entry]\nType=Application\nName=x\nExec=/usr/bin/quor-oru --min\n";
    EXPECT_TRUE(controller.launchAtLogin());
}
