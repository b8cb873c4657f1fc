/*
 * Logging set-up over WinPR's WLog: filling its environment variables from
 * the settings, applying them to the root logger, and the print function of
 * the service layer. Init and Uninit run on the main thread; the print
 * function on any thread.
 */
#include "core/log.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <winpr/wlog.h>

#include "utils/env.h"
#include "utils/file.h"

namespace
{

std::atomic<OruLogServiceInit> g_serviceInit{nullptr};

const char* const kLevelNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "OFF"};

void SetIfAbsent(const char* name, const char* value)
{
    /* An empty value is none: an empty filter, for one, would make the
     * logging library drop every line. */
    if (value && *value && !OruEnv_Exists(name))
        /* Best effort: without it the default applies. */
        (void)OruEnv_Set(name, value);
}

struct AppenderName
{
    const char* name;
    DWORD type;
};

/* The appender names WLog itself accepts in WLOG_APPENDER. */
const AppenderName kAppenders[] = {
    {"CONSOLE", WLOG_APPENDER_CONSOLE},   {"FILE", WLOG_APPENDER_FILE},
    {"BINARY", WLOG_APPENDER_BINARY},     {"SYSLOG", WLOG_APPENDER_SYSLOG},
    {"JOURNALD", WLOG_APPENDER_JOURNALD}, {"UDP", WLOG_APPENDER_UDP},
};

/* WLog reads its variables once, when its root logger is made. Anything
 * that logged before OruLog_Init made it already, so the values are applied
 * to the root logger again: a new appender of the chosen type reads the
 * folder, file name and prefix variables itself when it is made. */
void ApplyEnvironment(wLog* root)
{
    char* appender = OruEnv_GetString("WLOG_APPENDER");
    for (const AppenderName& known : kAppenders)
    {
        if (appender && strcasecmp(appender, known.name) == 0)
        {
            WLog_CloseAppender(root);
            WLog_SetLogAppenderType(root, known.type);
            break;
        }
    }
    free(appender);

    char* level = OruEnv_GetString("WLOG_LEVEL");
    if (level)
        WLog_SetStringLogLevel(root, level);
    free(level);

    char* filter = OruEnv_GetString("WLOG_FILTER");
    if (filter && *filter)
        WLog_AddStringLogFilters(filter);
    free(filter);

    WLog_OpenAppender(root);
}

/* The log is the user's alone. WLog would make its folder with mode 07777
 * and its file 0666 less the umask, so both are made first, owner-only
 * (0700, 0600); the application's own folder and file are made owner-only
 * also when an earlier run left them open. A folder or file that the
 * environment chose elsewhere keeps its mode when it exists. */
void MakeLogPrivate(const char* ownFolder, const char* ownFile)
{
    char* appender = OruEnv_GetString("WLOG_APPENDER");
    const bool toFile = appender && strcasecmp(appender, "FILE") == 0;
    free(appender);
    char* folder = OruEnv_GetString("WLOG_FILEAPPENDER_OUTPUT_FILE_PATH");
    char* name = OruEnv_GetString("WLOG_FILEAPPENDER_OUTPUT_FILE_NAME");
    if (toFile && folder && *folder && OruFile_MakePrivatePath(folder))
    {
        const bool own = ownFolder && strcmp(folder, ownFolder) == 0;
        if (own)
            (void)chmod(folder, 0700);
        if (name && *name)
        {
            const std::string path = std::string(folder) + "/" + name;
            const int fd =
                open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
            if (fd >= 0)
            {
                if (own && ownFile && path == ownFile)
                    (void)fchmod(fd, 0600);
                close(fd);
            }
        }
    }
    free(folder);
    free(name);
}

} // namespace

void OruLog_SetServiceInit(OruLogServiceInit init) { g_serviceInit.store(init); }

const char* OruLog_GetWLogLevel(int level)
{
    const unsigned index = unsigned(level);
    return index <= ORU_LOG_OFF ? kLevelNames[index] : kLevelNames[ORU_LOG_TRACE];
}

int OruLog_Init(int level, const char* filter, const char* folder, const char* file)
{
    if (level > ORU_LOG_OFF)
        level = ORU_LOG_OFF;

    SetIfAbsent("WLOG_LEVEL", OruLog_GetWLogLevel(level));
    SetIfAbsent("WLOG_FILTER", filter);
    SetIfAbsent("WLOG_PREFIX", ORU_LOG_PREFIX);
    SetIfAbsent("WLOG_APPENDER", "FILE");
    SetIfAbsent("WLOG_FILEAPPENDER_OUTPUT_FILE_PATH", folder);
    SetIfAbsent("WLOG_FILEAPPENDER_OUTPUT_FILE_NAME", file ? OruFile_Base(file) : nullptr);

    MakeLogPrivate(folder, file);
    wLog* root = WLog_GetRoot();
    if (root)
        ApplyEnvironment(root);

    const OruLogServiceInit serviceInit = g_serviceInit.load();
    return serviceInit ? serviceInit(level < 0 ? ORU_LOG_TRACE : level) : 1;
}

BOOL OruLog_PrintMessage(const char* tag, DWORD level, DWORD line, const char* file,
                         const char* function, const char* text)
{
    /* WLog indexes its level names by the record's level: anything past OFF
     * would read outside that table. */
    if (!tag || !text || level > WLOG_OFF)
        return FALSE;
    wLog* log = WLog_Get(tag);
    if (!log || !WLog_IsLevelActive(log, level))
        return FALSE;
    return WLog_PrintMessage(log, WLOG_MESSAGE_TEXT, level, line, file ? file : "",
                             function ? function : "", "%s", text);
}

void OruLog_Uninit(void)
{
    wLog* root = WLog_GetRoot();
    if (root)
        WLog_CloseAppender(root);
}
