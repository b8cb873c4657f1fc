/*
 * Test helper: records the texts of the log lines written while it lives.
 * Lines may come from any thread, including library threads that log while
 * a capture starts or ends, so the logging facility's appender is never
 * swapped during a test: one callback appender is installed when the test
 * program starts, and captures only add and remove themselves as its sinks.
 * Without a sink, lines go to standard error as the console appender would
 * print them.
 */
#pragma once

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <winpr/wlog.h>

namespace quor::log_capture
{

/* Receives one log line (level and text) under the dispatcher's lock. */
using Sink = void (*)(DWORD level, const char* text);

inline std::mutex& Lock()
{
    static std::mutex lock;
    return lock;
}

inline std::vector<Sink>& Sinks()
{
    static std::vector<Sink> sinks;
    return sinks;
}

/* The text of the line that checks which appender is in place. */
inline constexpr char kProbe[] = "log capture probe";

/* Set when this thread's probe reached Dispatch (appenders write on the
 * logging thread). */
inline bool& ProbeSeen()
{
    static thread_local bool seen = false;
    return seen;
}

inline BOOL Dispatch(const wLogMessage* message)
{
    const char* text = message->TextString ? message->TextString : "";
    if (strcmp(text, kProbe) == 0)
    {
        ProbeSeen() = true;
        return TRUE;
    }
    std::lock_guard<std::mutex> guard(Lock());
    if (Sinks().empty())
        fprintf(stderr, "[%lu][%s] %s\n", static_cast<unsigned long>(message->Level),
                message->PrefixString ? message->PrefixString : "", text);
    for (Sink sink : Sinks())
        sink(message->Level, text);
    return TRUE;
}

inline BOOL Ignore(const wLogMessage*) { return TRUE; }

inline bool Install()
{
    wLog* root = WLog_GetRoot();
    WLog_SetLogAppenderType(root, WLOG_APPENDER_CALLBACK);
    wLogCallbacks callbacks{};
    callbacks.message = Dispatch;
    callbacks.data = Ignore;
    callbacks.image = Ignore;
    callbacks.package = Ignore;
    WLog_ConfigureAppender(WLog_GetLogAppender(root), "callbacks", &callbacks);
    WLog_OpenAppender(root);
    return true;
}

/* Installed during static initialisation, before any test starts a thread. */
inline const bool kInstalled = Install();

/* Whether the root's appender is ours: a probe line reaches Dispatch only
 * through it. (Comparing appender addresses cannot tell: an appender a test
 * put in place may sit at the freed address of ours.) Another appender
 * prints the probe line once. */
inline bool Installed()
{
    wLog* probe = WLog_Get("quor.log_capture");
    WLog_SetLogLevel(probe, WLOG_TRACE);
    ProbeSeen() = false;
    WLog_Print(probe, WLOG_TRACE, "%s", kProbe);
    return ProbeSeen();
}

/* A test that switched appenders itself gets ours back with its next
 * capture. */
inline void AddSink(Sink sink)
{
    if (!Installed())
        Install();
    std::lock_guard<std::mutex> guard(Lock());
    Sinks().push_back(sink);
}

inline void RemoveSink(Sink sink)
{
    std::lock_guard<std::mutex> guard(Lock());
    auto& sinks = Sinks();
    for (auto it = sinks.begin(); it != sinks.end(); ++it)
    {
        if (*it == sink)
        {
            sinks.erase(it);
            break;
        }
    }
}

} // namespace quor::log_capture

class OruLogCapture
{
public:
    OruLogCapture()
    {
        {
            std::lock_guard<std::mutex> guard(quor::log_capture::Lock());
            Lines().clear();
            LineLevels().clear();
        }
        quor::log_capture::AddSink(Record);
    }
    ~OruLogCapture() { quor::log_capture::RemoveSink(Record); }
    OruLogCapture(const OruLogCapture&) = delete;
    OruLogCapture& operator=(const OruLogCapture&) = delete;

    std::vector<std::string> Texts() const
    {
        std::lock_guard<std::mutex> guard(quor::log_capture::Lock());
        return Lines();
    }

    /* The lines logged at level or above (WLOG_INFO: what a log set to
     * INFO shows). */
    std::vector<std::string> TextsAtLeast(DWORD level) const
    {
        std::lock_guard<std::mutex> guard(quor::log_capture::Lock());
        std::vector<std::string> texts;
        for (size_t i = 0; i < Lines().size(); i++)
        {
            if (LineLevels()[i] >= level)
                texts.push_back(Lines()[i]);
        }
        return texts;
    }

private:
    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static std::vector<DWORD>& LineLevels()
    {
        static std::vector<DWORD> levels;
        return levels;
    }
    /* Called with the dispatcher's lock held. */
    static void Record(DWORD level, const char* text)
    {
        Lines().push_back(text);
        LineLevels().push_back(level);
    }
};

/* Sets a logger's level for the life of the scope; afterwards it follows
 * the root's level again, as every logger of the tests does (restoring the
 * level read before would pin it, and later tests that raise the root's
 * level would no longer see its records). */
class OruLogLevelScope
{
public:
    OruLogLevelScope(const char* name, DWORD level) : log_(WLog_Get(name))
    {
        WLog_SetLogLevel(log_, level);
    }
    ~OruLogLevelScope() { WLog_SetLogLevel(log_, WLOG_LEVEL_INHERIT); }
    OruLogLevelScope(const OruLogLevelScope&) = delete;
    OruLogLevelScope& operator=(const OruLogLevelScope&) = delete;

private:
    wLog* log_;
};
