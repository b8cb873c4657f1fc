/*
 * The logging macros of our code: ORU_WLOG_VRB, ORU_WLOG_DBG, ORU_WLOG_INFO,
 * ORU_WLOG_WARN and ORU_WLOG_ERR(tag, format, ...) write one record of the
 * WLog logger named tag at the trace, debug, info, warn and error level,
 * with the caller's line, file and function, exactly as the platform
 * library's WLog_VRB ... WLog_ERR do, and only when the level is active.
 *
 * Like those, each call site looks its logger up once and keeps it; unlike
 * those, the site's copy is an atomic, so threads that reach one site for
 * the first time at once do not race on it (the library's macros keep it in
 * a plain function-static that every first caller writes). The library's
 * own look-up is no safer: two threads asking at once for a tag that has no
 * logger yet may both make one, and one of the two is lost. So every
 * look-up goes through OruWLog_Get, one at a time, which makes a logger of
 * one tag one object for the life of the process: whichever thread stores
 * it stores the same pointer, and the acquire load orders the logger's
 * creation before its use. Any thread.
 */
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include <winpr/wlog.h>

/* Set once in a process forked to do untrusted work without exec (an
 * archive's reading process): its logging stops before any lock, since a
 * lock another thread of the parent held at the fork is never released
 * there. Never cleared. */
inline std::atomic<bool> g_oruLogSilenced{false};

inline void OruWLog_Silence() { g_oruLogSilenced.store(true, std::memory_order_relaxed); }

/* In a silenced process the first warning or error is kept here instead of
 * written (the process runs one thread; formatting into a fixed buffer
 * takes no lock and allocates nothing), so that the process can hand the
 * reason it gave up to its parent. Empty until then. */
inline char g_oruLogSilencedNote[256] = {};

__attribute__((format(printf, 2, 3))) inline void OruWLog_KeepNote(DWORD level, const char* format,
                                                                   ...)
{
    if (level < WLOG_WARN || g_oruLogSilencedNote[0] != '\0')
        return;
    va_list arguments;
    va_start(arguments, format);
    (void)vsnprintf(g_oruLogSilencedNote, sizeof(g_oruLogSilencedNote), format, arguments);
    va_end(arguments);
}

/* The logger named tag, made on first use; look-ups are serialised. */
inline wLog* OruWLog_Get(const char* tag)
{
    static std::mutex lookUp;
    std::lock_guard<std::mutex> hold(lookUp);
    return WLog_Get(tag);
}

#define ORU_WLOG_PRINT(tag, level, ...)                                                            \
    do                                                                                             \
    {                                                                                              \
        if (g_oruLogSilenced.load(std::memory_order_relaxed))                                      \
        {                                                                                          \
            OruWLog_KeepNote(level, __VA_ARGS__);                                                  \
            break;                                                                                 \
        }                                                                                          \
        static std::atomic<wLog*> oruLogSite{nullptr};                                             \
        wLog* oruLog = oruLogSite.load(std::memory_order_acquire);                                 \
        if (!oruLog)                                                                               \
        {                                                                                          \
            oruLog = OruWLog_Get(tag);                                                             \
            oruLogSite.store(oruLog, std::memory_order_release);                                   \
        }                                                                                          \
        WLog_Print(oruLog, level, __VA_ARGS__);                                                    \
    } while (0)

#define ORU_WLOG_VRB(tag, ...) ORU_WLOG_PRINT(tag, WLOG_TRACE, __VA_ARGS__)
#define ORU_WLOG_DBG(tag, ...) ORU_WLOG_PRINT(tag, WLOG_DEBUG, __VA_ARGS__)
#define ORU_WLOG_INFO(tag, ...) ORU_WLOG_PRINT(tag, WLOG_INFO, __VA_ARGS__)
#define ORU_WLOG_WARN(tag, ...) ORU_WLOG_PRINT(tag, WLOG_WARN, __VA_ARGS__)
#define ORU_WLOG_ERR(tag, ...) ORU_WLOG_PRINT(tag, WLOG_ERROR, __VA_ARGS__)
