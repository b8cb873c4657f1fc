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

#include <winpr/thread.h>
#include <winpr/wlog.h>

#include "utils/env.h"
#include "utils/file.h"
#include "utils/log_macros.h"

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

/* Our line writer: WLog hands it every text record through a callback
 * appender whose layout gives only the logger's name ("%mn"); the writer
 * formats the configured prefix itself. WLog's own layout takes the seconds
 * from the wall clock and the milliseconds from the tick count, so its
 * lines could go backwards and their stamps be off by most of a second;
 * here every line's date and time come from one reading of one clock, taken
 * under the writer's lock, so lines are in the order of their times.
 *
 * The appender and its layout are put in place once, by the first
 * OruLog_Init, before other threads log: WLog frees the appender and layout
 * it replaces without a lock, under any thread writing through them. Later
 * calls only change the writer's prefix and destination, under its lock. */
struct LineWriter
{
    std::mutex lock;
    std::string prefix; /* the WLOG_PREFIX format */
    std::string path;   /* the log file; empty for the console */
    int fd = -1;        /* the open log file, or -1 until the next line */
};

LineWriter g_writer;

/* The root's appender was chosen: set by the first OruLog_Init. */
std::atomic<bool> g_rootChosen{false};
/* The first OruLog_Init (or a later one that found it replaced) put our
 * writer in place as the root's appender. */
std::atomic<bool> g_writerInstalled{false};

/* Set on a thread while it sends the probe record; WriteLine marks it seen
 * and writes nothing. */
thread_local bool t_probing = false;
thread_local bool t_probeSeen = false;

constexpr const char* kProbe = "quor log writer probe";

/* WLog's own prefix when none is configured. */
constexpr const char* kWLogDefaultPrefix = "[%hr:%mi:%se:%ml] [%pid:%tid] [%lv][%mn] - ";

/* The level names as WLog writes them in a prefix. */
const char* LevelName(DWORD level) { return level <= WLOG_OFF ? kLevelNames[level] : "?"; }

/* The file name without its folders. */
const char* BaseName(const char* path)
{
    const char* slash = path ? strrchr(path, '/') : nullptr;
    return slash ? slash + 1 : (path ? path : "");
}

/* One field of the prefix format at format, or FALSE when none starts there
 * (the text is copied as it is). */
bool AppendField(std::string* line, const char* format, size_t* used, const wLogMessage* message,
                 const struct tm& local, long milliseconds)
{
    struct Field
    {
        const char* name;
        int kind;
    };
    static const Field kFields[] = {{"%yr", 0},  {"%mo", 1},   {"%dw", 2},  {"%dy", 3},
                                    {"%hr", 4},  {"%mi", 5},   {"%se", 6},  {"%ml", 7},
                                    {"%lv", 8},  {"%mn", 9},   {"%fl", 10}, {"%fn", 11},
                                    {"%ln", 12}, {"%pid", 13}, {"%tid", 14}};
    for (const Field& field : kFields)
    {
        const size_t length = strlen(field.name);
        if (strncmp(format, field.name, length) != 0)
            continue;
        char text[32] = "";
        switch (field.kind)
        {
        case 0:
        case 1:
        case 2:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7:
        {
            /* The date and time, zero-padded to their widths. */
            static const int kWidths[] = {4, 2, 2, 2, 2, 2, 2, 3};
            const long values[] = {local.tm_year + 1900L, local.tm_mon + 1L, local.tm_wday,
                                   local.tm_mday,         local.tm_hour,     local.tm_min,
                                   local.tm_sec,          milliseconds};
            snprintf(text, sizeof(text), "%0*ld", kWidths[field.kind], values[field.kind]);
            break;
        }
        case 8:
            *line += LevelName(message->Level);
            break;
        case 9:
            /* The layout's whole text is the logger's name. */
            *line += message->PrefixString ? message->PrefixString : "";
            break;
        case 10:
            *line += BaseName(message->FileName);
            break;
        case 11:
            *line += message->FunctionName ? message->FunctionName : "";
            break;
        case 12:
            snprintf(text, sizeof(text), "%lu", static_cast<unsigned long>(message->LineNumber));
            break;
        case 13:
            snprintf(text, sizeof(text), "%lu", static_cast<unsigned long>(GetCurrentProcessId()));
            break;
        default:
            /* The kernel's thread id, as WLog's layout writes it. */
            snprintf(text, sizeof(text), "%lu", static_cast<unsigned long>(gettid()));
            break;
        }
        *line += text;
        *used = length;
        return true;
    }
    return false;
}

/* The line of a record: the prefix format filled in, then the text. */
std::string FormatLine(const std::string& prefix, const wLogMessage* message,
                       const struct tm& local, long milliseconds)
{
    std::string line;
    for (const char* at = prefix.c_str(); *at;)
    {
        size_t used = 0;
        if (*at == '%' && AppendField(&line, at, &used, message, local, milliseconds))
            at += used;
        else
            line += *at++;
    }
    line += message->TextString ? message->TextString : "";
    line += '\n';
    return line;
}

/* WLog's callback for a text record: the console (no path) with warnings
 * and worse on the error stream, as WLog's console appender does, or the
 * log file, opened on the first line after a close. */
BOOL WriteLine(const wLogMessage* message)
{
    if (!message)
        return FALSE;
    if (t_probing)
    {
        t_probeSeen = true;
        return TRUE;
    }
    std::lock_guard<std::mutex> guard(g_writer.lock);
    struct timespec now = {};
    struct tm local = {};
    if (clock_gettime(CLOCK_REALTIME, &now) != 0 || !localtime_r(&now.tv_sec, &local))
        return FALSE;
    const std::string line = FormatLine(g_writer.prefix, message, local, now.tv_nsec / 1000000);
    if (g_writer.path.empty())
    {
        FILE* out = message->Level >= WLOG_WARN ? stderr : stdout;
        const bool written = fputs(line.c_str(), out) >= 0;
        return fflush(out) == 0 && written ? TRUE : FALSE;
    }
    if (g_writer.fd < 0)
        g_writer.fd = open(g_writer.path.c_str(),
                           O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (g_writer.fd < 0)
        return FALSE;
    for (size_t done = 0; done < line.size();)
    {
        const ssize_t written = write(g_writer.fd, line.data() + done, line.size() - done);
        if (written <= 0)
            return FALSE;
        done += size_t(written);
    }
    return TRUE;
}

/* Data, image and packet records have no text line. */
BOOL SkipRecord(const wLogMessage*) { return TRUE; }

/* Points the writer at path (empty: the console) with the prefix format,
 * closing the file it wrote. */
void AimWriter(const std::string& path, const std::string& prefix)
{
    std::lock_guard<std::mutex> guard(g_writer.lock);
    if (g_writer.fd >= 0)
        close(g_writer.fd);
    g_writer.fd = -1;
    g_writer.path = path;
    g_writer.prefix = prefix;
}

/* Whether our writer still receives the root's records: a probe record
 * from this thread reaches WriteLine only through our appender (an appender
 * a test put in place instead prints it). */
bool WriterStillInstalled(wLog* root)
{
    t_probing = true;
    t_probeSeen = false;
    (void)WLog_PrintMessage(root, WLOG_MESSAGE_TEXT, WLOG_TRACE, __LINE__, __FILE__, __func__, "%s",
                            kProbe);
    t_probing = false;
    return t_probeSeen;
}

/* Our writer as the root's appender, its layout giving only the logger's
 * name. */
bool InstallWriter(wLog* root)
{
    wLogCallbacks callbacks = {};
    callbacks.message = WriteLine;
    callbacks.data = SkipRecord;
    callbacks.image = SkipRecord;
    callbacks.package = SkipRecord;
    WLog_CloseAppender(root);
    if (!WLog_SetLogAppenderType(root, WLOG_APPENDER_CALLBACK))
        return false;
    wLogAppender* appender = WLog_GetLogAppender(root);
    return appender && WLog_ConfigureAppender(appender, "callbacks", &callbacks) &&
           WLog_Layout_SetPrefixFormat(root, WLog_GetLogLayout(root), "%mn");
}

/* The root's appender from WLOG_APPENDER: our writer for the file (when
 * its folder and name are set) and the console, aimed anew at every call
 * and put in place only when it is not there; another kind of WLog's own
 * only at the first call. WLog reads its variables once, when its root
 * logger is made, and anything that logged before OruLog_Init made it. */
void ChooseAppender(wLog* root)
{
    char* appender = OruEnv_GetString("WLOG_APPENDER");
    const AppenderName* chosen = nullptr;
    for (const AppenderName& known : kAppenders)
    {
        if (appender && strcasecmp(appender, known.name) == 0)
            chosen = &known;
    }
    free(appender);
    if (!chosen)
        return;

    std::string path;
    if (chosen->type == WLOG_APPENDER_FILE)
    {
        char* folder = OruEnv_GetString("WLOG_FILEAPPENDER_OUTPUT_FILE_PATH");
        char* name = OruEnv_GetString("WLOG_FILEAPPENDER_OUTPUT_FILE_NAME");
        if (folder && *folder && name && *name)
            path = std::string(folder) + "/" + name;
        free(folder);
        free(name);
    }
    const bool ours = chosen->type == WLOG_APPENDER_CONSOLE ||
                      (chosen->type == WLOG_APPENDER_FILE && !path.empty());
    const bool first = !g_rootChosen.exchange(true);
    if (!ours)
    {
        if (first)
        {
            WLog_CloseAppender(root);
            (void)WLog_SetLogAppenderType(root, chosen->type);
        }
        return;
    }
    char* prefix = OruEnv_GetString("WLOG_PREFIX");
    AimWriter(path, prefix ? prefix : kWLogDefaultPrefix);
    free(prefix);
    /* Put back only when a test replaced it; never over an appender of
     * WLog's that the first call chose. */
    if (g_writerInstalled.load() ? WriterStillInstalled(root) : !first)
        return;
    g_writerInstalled.store(InstallWriter(root));
}

/* The variables' values applied to WLog's root logger: its appender, level
 * and filters. */
void ApplyEnvironment(wLog* root)
{
    ChooseAppender(root);

    char* level = OruEnv_GetString("WLOG_LEVEL");
    if (level)
        WLog_SetStringLogLevel(root, level);
    free(level);

    char* filter = OruEnv_GetString("WLOG_FILTER");
    if (filter && *filter)
        WLog_AddStringLogFilters(filter);
    free(filter);

    if (!g_writerInstalled.load())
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
    if (!tag || !text || level > WLOG_OFF || g_oruLogSilenced.load(std::memory_order_relaxed))
        return FALSE;
    wLog* log = OruWLog_Get(tag);
    if (!log || !WLog_IsLevelActive(log, level))
        return FALSE;
    return WLog_PrintMessage(log, WLOG_MESSAGE_TEXT, level, line, file ? file : "",
                             function ? function : "", "%s", text);
}

void OruLog_Uninit(void)
{
    if (g_writerInstalled.load())
    {
        std::lock_guard<std::mutex> guard(g_writer.lock);
        if (g_writer.fd >= 0)
            close(g_writer.fd);
        g_writer.fd = -1;
        return;
    }
    wLog* root = WLog_GetRoot();
    if (root)
        WLog_CloseAppender(root);
}
