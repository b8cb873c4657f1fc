/*
 * Logging set-up over WinPR's WLog: filling its environment variables from
 * the settings, applying them to the root logger, and the print function of
 * the service layer. Init and Uninit run on the main thread; the print
 * function on any thread.
 */
#include "core/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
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

/* The time fields of a prefix format and the letter that stands for each
 * in the prefix our line writer fills in. WLog's own layout takes the
 * seconds from the wall clock and the milliseconds from the tick count, so
 * its lines could go backwards and their stamps be off by most of a second;
 * here every line's date and time come from one reading of one clock. */
struct TimeField
{
    const char* specifier;
    char letter;
};

const TimeField kTimeFields[] = {{"%yr", 'Y'}, {"%mo", 'M'}, {"%dw", 'W'}, {"%dy", 'D'},
                                 {"%hr", 'h'}, {"%mi", 'm'}, {"%se", 's'}, {"%ml", 'l'}};

/* Stands before a field's letter in the prefix WLog fills in. */
constexpr char kTimeMark = '\x01';

/* WLog's own prefix when none is configured. */
constexpr const char* kWLogDefaultPrefix = "[%hr:%mi:%se:%ml] [%pid:%tid] [%lv][%mn] - ";

/* The prefix format with its time fields marked for the line writer. */
std::string MarkTimeFields(const std::string& format)
{
    std::string marked;
    for (size_t at = 0; at < format.size();)
    {
        bool replaced = false;
        for (const TimeField& field : kTimeFields)
        {
            if (format.compare(at, 3, field.specifier) == 0)
            {
                marked += kTimeMark;
                marked += field.letter;
                at += 3;
                replaced = true;
                break;
            }
        }
        if (!replaced)
            marked += format[at++];
    }
    return marked;
}

/* The prefix WLog filled in, its marked time fields written from now. */
std::string FillTimeFields(const char* prefix, const struct tm& local, long milliseconds)
{
    std::string line;
    for (const char* at = prefix; *at; at++)
    {
        if (*at != kTimeMark || !at[1])
        {
            line += *at;
            continue;
        }
        char field[16] = "";
        switch (*++at)
        {
        case 'Y':
            snprintf(field, sizeof(field), "%04d", local.tm_year + 1900);
            break;
        case 'M':
            snprintf(field, sizeof(field), "%02d", local.tm_mon + 1);
            break;
        case 'W':
            snprintf(field, sizeof(field), "%02d", local.tm_wday);
            break;
        case 'D':
            snprintf(field, sizeof(field), "%02d", local.tm_mday);
            break;
        case 'h':
            snprintf(field, sizeof(field), "%02d", local.tm_hour);
            break;
        case 'm':
            snprintf(field, sizeof(field), "%02d", local.tm_min);
            break;
        case 's':
            snprintf(field, sizeof(field), "%02d", local.tm_sec);
            break;
        case 'l':
            snprintf(field, sizeof(field), "%03ld", milliseconds);
            break;
        default:
            break;
        }
        line += field;
    }
    return line;
}

/* Where the lines go: the log file (opened on the first line after a
 * close), or the console (no path) with warnings and worse on the error
 * stream, as WLog's console appender does. */
struct LineSink
{
    std::mutex lock;
    std::string path;
    int fd = -1;
};

LineSink g_sink;

/* WLog's callback for a text record, under its appender's lock: the clock
 * is read under the sink's lock as well, so the file's lines are in the
 * order of their times. */
BOOL WriteLine(const wLogMessage* message)
{
    if (!message)
        return FALSE;
    std::lock_guard<std::mutex> guard(g_sink.lock);
    struct timespec now = {};
    struct tm local = {};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0 || !localtime_r(&now.tv_sec, &local))
        return FALSE;
    std::string line = FillTimeFields(message->PrefixString ? message->PrefixString : "", local,
                                      now.tv_nsec / 1000000);
    line += message->TextString ? message->TextString : "";
    line += '\n';
    if (g_sink.path.empty())
    {
        FILE* out = message->Level >= WLOG_WARN ? stderr : stdout;
        const bool written = fputs(line.c_str(), out) >= 0;
        return fflush(out) == 0 && written ? TRUE : FALSE;
    }
    if (g_sink.fd < 0)
        g_sink.fd =
            open(g_sink.path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (g_sink.fd < 0)
        return FALSE;
    for (size_t done = 0; done < line.size();)
    {
        const ssize_t written = write(g_sink.fd, line.data() + done, line.size() - done);
        if (written <= 0)
            return FALSE;
        done += size_t(written);
    }
    return TRUE;
}

/* Data, image and packet records have no text line. */
BOOL SkipRecord(const wLogMessage*) { return TRUE; }

void CloseSink()
{
    std::lock_guard<std::mutex> guard(g_sink.lock);
    if (g_sink.fd >= 0)
        close(g_sink.fd);
    g_sink.fd = -1;
}

/* The file and console appenders are replaced by a callback appender that
 * writes the same lines with our own time stamps: to the file named by
 * the folder and file-name variables, or to the console. FALSE (WLog's
 * appender stays) when the file is not named. */
bool WriteOwnLines(wLog* root, DWORD type)
{
    std::string path;
    if (type == WLOG_APPENDER_FILE)
    {
        char* folder = OruEnv_GetString("WLOG_FILEAPPENDER_OUTPUT_FILE_PATH");
        char* name = OruEnv_GetString("WLOG_FILEAPPENDER_OUTPUT_FILE_NAME");
        if (folder && *folder && name && *name)
            path = std::string(folder) + "/" + name;
        free(folder);
        free(name);
        if (path.empty())
            return false;
    }
    else if (type != WLOG_APPENDER_CONSOLE)
        return false;
    char* prefix = OruEnv_GetString("WLOG_PREFIX");
    const std::string marked = MarkTimeFields(prefix ? prefix : kWLogDefaultPrefix);
    free(prefix);

    wLogCallbacks callbacks = {};
    callbacks.message = WriteLine;
    callbacks.data = SkipRecord;
    callbacks.image = SkipRecord;
    callbacks.package = SkipRecord;
    CloseSink();
    {
        std::lock_guard<std::mutex> guard(g_sink.lock);
        g_sink.path = path;
    }
    if (!WLog_SetLogAppenderType(root, WLOG_APPENDER_CALLBACK))
        return false;
    wLogAppender* appender = WLog_GetLogAppender(root);
    return appender && WLog_ConfigureAppender(appender, "callbacks", &callbacks) &&
           WLog_Layout_SetPrefixFormat(root, WLog_GetLogLayout(root), marked.c_str());
}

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
            if (!WriteOwnLines(root, known.type))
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
    CloseSink();
}
