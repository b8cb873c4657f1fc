/*
 * The exec window's model without a display: script files at and over the
 * length limit, requests per style, refused long fields, the log file.
 */
#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>

#include "platform/linux/app/exec_window_model.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace
{

using namespace quor::app;
using quor::test::TempFolder;
using quor::test::WriteText;

// A script of 32,766 bytes loads whole; 32,767 asks to cut and keeps 32,766; a cut inside a
// multi-byte character, an empty file and a missing one are unreadable.
TEST(ExecWindowModel, ReadScriptLimit)
{
    TempFolder folder;
    const struct
    {
        std::string content;
        int result;
        size_t length;
    } cases[] = {
        {std::string(32766, 'a'), 1, 32766},
        {std::string(32767, 'a'), 0, 32766},
        {std::string(32765, 'a') + "\xC3\xA9", -1, 0},
        {"", -1, 0},
        {"\xFF", -1, 0},
    };
    for (const auto& c : cases)
    {
        WriteText(folder.Path("s.sh"), c.content);
        std::string text;
        EXPECT_EQ(OruExecWindow_ReadScript(folder.Path("s.sh"), &text), c.result)
            << c.content.size();
        EXPECT_EQ(text.size(), c.length);
    }
    std::string text;
    EXPECT_EQ(OruExecWindow_ReadScript(folder.Path("missing"), &text), -1);
}

// Run never carries a log; Wisp SQL sets flag bit 0; Process passes its fields; over 511 bytes
// is refused.
TEST(ExecWindowModel, BuildParams)
{
    OruExecWindowInput input;
    input.command = "ls";
    input.logEnabled = true;
    input.logPath = "/tmp/out";
    OruExecParams params;
    std::string command;
    ASSERT_EQ(OruExecWindow_BuildParams(ORU_EXEC_STYLE_RUN, input, &params, &command), 1);
    EXPECT_EQ(params.outputToDisk, 0);
    EXPECT_STREQ(params.outputPath, "");
    ASSERT_EQ(OruExecWindow_BuildParams(ORU_EXEC_STYLE_CMD, input, &params, &command), 1);
    EXPECT_EQ(params.outputToDisk, 1);
    EXPECT_STREQ(params.outputPath, "/tmp/out");
    EXPECT_STREQ(params.command, "ls");

    input.script = "select 1";
    input.wispSql = true;
    ASSERT_EQ(OruExecWindow_BuildParams(ORU_EXEC_STYLE_WISP, input, &params, &command), 1);
    EXPECT_EQ(params.execFlags, 1u);
    EXPECT_STREQ(params.command, "select 1");
    input.wispSql = false;
    ASSERT_EQ(OruExecWindow_BuildParams(ORU_EXEC_STYLE_WISP, input, &params, &command), 1);
    EXPECT_EQ(params.execFlags, 0u);
    EXPECT_STREQ(params.command, "ls");

    input.filename = "/bin/echo";
    input.arguments = "a b";
    input.directory = "/tmp";
    ASSERT_EQ(OruExecWindow_BuildParams(ORU_EXEC_STYLE_PROCESS, input, &params, &command), 1);
    EXPECT_STREQ(params.command, "/bin/echo");
    EXPECT_STREQ(params.parameters, "a b");
    EXPECT_STREQ(params.directory, "/tmp");
    input.arguments = std::string(511, 'x');
    EXPECT_EQ(OruExecWindow_BuildParams(ORU_EXEC_STYLE_PROCESS, input, &params, &command), 1);
    input.arguments = std::string(512, 'x');
    EXPECT_EQ(OruExecWindow_BuildParams(ORU_EXEC_STYLE_PROCESS, input, &params, &command), -1);
    input.logPath = std::string(600, 'p');
    EXPECT_EQ(OruExecWindow_BuildParams(ORU_EXEC_STYLE_CMD, input, &params, &command), -1);
}

// The default log path lies under TMPDIR, differs from call to call and is only a name: nothing
// is created until output is saved.
TEST(ExecWindowModel, DefaultLogPath)
{
    TempFolder folder;
    std::string first, second;
    {
        quor::test::ScopedEnv env;
        env.Set("TMPDIR", folder.Path());
        ASSERT_EQ(OruExecWindow_DefaultLogPath(&first), 1);
        ASSERT_EQ(OruExecWindow_DefaultLogPath(&second), 1);
    }
    for (const std::string& path : {first, second})
    {
        EXPECT_EQ(path.rfind(folder.Path() + "/out", 0), 0u) << path;
        EXPECT_EQ(path.size(), folder.Path().size() + 4 + 16) << path;
        struct stat info
        {
        };
        EXPECT_NE(stat(path.c_str(), &info), 0) << path;
    }
    EXPECT_NE(first, second);
}

// Run hides the log option; an unknown style keeps every view.
TEST(ExecWindowModel, Layout)
{
    EXPECT_FALSE(OruExecWindow_Layout(ORU_EXEC_STYLE_RUN).showLog);
    EXPECT_STREQ(OruExecWindow_Layout(ORU_EXEC_STYLE_CMD).placeholderKey, "wndExec.cueCommand");
    EXPECT_EQ(OruExecWindow_Layout(ORU_EXEC_STYLE_APPLESCRIPT).content,
              OruExecContent::AppleScript);
    EXPECT_EQ(OruExecWindow_Layout(3).content, OruExecContent::All);
}

} // namespace
