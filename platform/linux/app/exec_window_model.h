/*
 * The Qt-free logic of the exec window (one per exec style, opened from the
 * sessions window's New menu): which input the style shows and its texts,
 * reading a script file with its length limit, the default log file, and
 * building the request that Execute sends. GUI thread; no lock.
 *
 * Results: OruExecWindow_ReadScript gives 1 (whole file), 0 (cut at the
 * limit: ask the user) or -1 (unreadable or not UTF-8); the others 1 or -1.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "channel/exec_channel.h"
#include "utils/attributes.h"

namespace quor::app
{

/* The most script bytes a window loads from a file. */
constexpr size_t kOruExecScriptMax = 32766;

enum class OruExecContent
{
    Command,     /* one command line */
    Process,     /* executable, arguments, directory */
    Script,      /* a script text */
    AppleScript, /* a script text in a plain editor */
    Wisp,        /* a command or an SQL query */
    All,         /* an unknown style keeps every view */
};

struct OruExecWindowLayout
{
    OruExecContent content;
    bool showLog;
    const char* headerKey;      /* "" for an unknown style */
    const char* descriptionKey; /* "" for an unknown style */
    const char* placeholderKey; /* "" when none */
};

OruExecWindowLayout OruExecWindow_Layout(uint32_t style);

/* What the user entered. */
struct OruExecWindowInput
{
    std::string command; /* Run, Command; the Wisp command */
    std::string filename;
    std::string arguments;
    std::string directory;
    std::string script; /* script styles; the Wisp SQL query */
    bool wispSql = false;
    bool logEnabled = false;
    std::string logPath;
};

/* Fills params (zeroed first) for the style; *command receives the command
 * text that params->command points at. -1 when the log path, arguments or
 * directory need more than 511 bytes (they are refused, not cut). */
ORU_MUST_CHECK int OruExecWindow_BuildParams(uint32_t style, const OruExecWindowInput& input,
                                             OruExecParams* params, std::string* command);

/* Reads at most kOruExecScriptMax bytes of the file as UTF-8 into *text. */
ORU_MUST_CHECK int OruExecWindow_ReadScript(const std::string& path, std::string* text);

/* Stores the path of a log file that does not exist yet: "out" and 16
 * random hexadecimal digits in $TMPDIR (else /tmp). Nothing is created:
 * the channel creates the file (owner-only) when the command's output
 * starts to arrive, so a window that is left unused leaves no file. */
ORU_MUST_CHECK int OruExecWindow_DefaultLogPath(std::string* path);

} // namespace quor::app
