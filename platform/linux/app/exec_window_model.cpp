/*
 * The exec window's model (see exec_window_model.h).
 */
#include "platform/linux/app/exec_window_model.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "utils/log_macros.h"
#include "utils/random.h"
#include "utils/utf8.h"

#define TAG "OruExecWindow"

namespace quor::app
{

namespace
{

/* Copies text into a 512-byte field; false when it does not fit whole. */
bool CopyField(char (&field)[ORU_EXEC_PATH_SIZE], const std::string& text)
{
    if (text.size() >= sizeof(field) || text.find('\0') != std::string::npos)
        return false;
    memcpy(field, text.c_str(), text.size() + 1);
    return true;
}

} // namespace

OruExecWindowLayout OruExecWindow_Layout(uint32_t style)
{
    switch (style)
    {
    case ORU_EXEC_STYLE_RUN:
        return {OruExecContent::Command, false, "wndExec.lblRunHeader", "wndExec.lblRunDescription",
                "wndExec.cueRun"};
    case ORU_EXEC_STYLE_CMD:
        return {OruExecContent::Command, true, "wndExec.lblCmdHeader", "wndExec.lblCmdDescription",
                "wndExec.cueCommand"};
    case ORU_EXEC_STYLE_SHELL:
        return {OruExecContent::Script, true, "wndExec.lblShellHeader",
                "wndExec.lblShellDescription", ""};
    case ORU_EXEC_STYLE_PROCESS:
        return {OruExecContent::Process, true, "wndExec.lblProcessHeader",
                "wndExec.lblProcessDescription", ""};
    case ORU_EXEC_STYLE_BATCH:
        return {OruExecContent::Script, true, "wndExec.lblBatchHeader",
                "wndExec.lblBatchDescription", ""};
    case ORU_EXEC_STYLE_POWERSHELL:
        return {OruExecContent::Script, true, "wndExec.lblPowerShellHeader",
                "wndExec.lblPowerShellDescription", ""};
    case ORU_EXEC_STYLE_APPLESCRIPT:
        return {OruExecContent::AppleScript, true, "wndExec.lblAppleScriptHeader",
                "wndExec.lblAppleScriptDescription", ""};
    case ORU_EXEC_STYLE_WISP:
        return {OruExecContent::Wisp, true, "wndExec.lblWispHeader", "wndExec.lblWispDescription",
                ""};
    default:
        return {OruExecContent::All, true, "", "", ""};
    }
}

int OruExecWindow_BuildParams(uint32_t style, const OruExecWindowInput& input,
                              OruExecParams* params, std::string* command)
{
    if (!params || !command)
        return -1;
    *params = OruExecParams{};
    params->execStyle = style;
    if (OruExecWindow_Layout(style).showLog && input.logEnabled)
    {
        if (!CopyField(params->outputPath, input.logPath))
            return -1;
        params->outputToDisk = 1;
    }
    switch (style)
    {
    case ORU_EXEC_STYLE_RUN:
    case ORU_EXEC_STYLE_CMD:
        *command = input.command;
        break;
    case ORU_EXEC_STYLE_PROCESS:
        *command = input.filename;
        if (!CopyField(params->parameters, input.arguments) ||
            !CopyField(params->directory, input.directory))
            return -1;
        break;
    case ORU_EXEC_STYLE_WISP:
        *command = input.wispSql ? input.script : input.command;
        params->execFlags = input.wispSql ? 1u : 0u;
        break;
    default:
        *command = input.script;
        break;
    }
    params->command = command->c_str();
    return 1;
}

int OruExecWindow_ReadScript(const std::string& path, std::string* text)
{
    if (!text)
        return -1;
    FILE* file = fopen(path.c_str(), "rb");
    if (!file)
        return -1;
    std::vector<char> buffer(kOruExecScriptMax + 1);
    const size_t got = fread(buffer.data(), 1, buffer.size(), file);
    const bool failed = ferror(file) != 0;
    int result = 1;
    if (failed || got == 0)
        result = -1;
    else if (got > kOruExecScriptMax)
    {
        (void)fseek(file, 0, SEEK_END);
        const long size = ftell(file);
        ORU_WLOG_WARN(TAG, "the file %s exceeds the maximum length by %d bytes", path.c_str(),
                      static_cast<int>(size - static_cast<long>(kOruExecScriptMax)));
        result = 0;
    }
    fclose(file);
    if (result < 0)
    {
        if (failed)
            ORU_WLOG_WARN(TAG, "the file %s could not be read", path.c_str());
        return -1;
    }
    const size_t length = got > kOruExecScriptMax ? kOruExecScriptMax : got;
    if (!OruUtf8_IsValid(buffer.data(), length))
    {
        ORU_WLOG_WARN(TAG, "the file %s could not be read", path.c_str());
        return -1;
    }
    text->assign(buffer.data(), length);
    return result;
}

int OruExecWindow_DefaultLogPath(std::string* path)
{
    if (!path)
        return -1;
    const char* tmp = getenv("TMPDIR");
    const std::string folder = tmp && *tmp ? tmp : "/tmp";
    /* A name nobody can foresee, so nobody can put a file in its way. */
    for (int attempt = 0; attempt < 8; attempt++)
    {
        uint8_t random[8];
        if (!OruRandom_Bytes(random, sizeof(random)))
            return -1;
        char name[2 * sizeof(random) + 1];
        for (size_t i = 0; i < sizeof(random); i++)
            snprintf(name + 2 * i, 3, "%02x", random[i]);
        const std::string candidate = folder + "/out" + name;
        if (access(candidate.c_str(), F_OK) != 0 && errno == ENOENT)
        {
            path->assign(candidate);
            return 1;
        }
    }
    return -1;
}

} // namespace quor::app
