/*
 * What every fuzz target shares: the one-time set-up of the process, done
 * on the first input. Header-only, so the target's source stays its one
 * file.
 */
#pragma once

#include <winpr/wlog.h>

/* Turns the log off: the parsers log every input they refuse, which would
 * flood the output and slow fuzzing to a crawl. */
inline void OruFuzz_Init(void)
{
    static const bool done = []
    {
        WLog_SetLogLevel(WLog_GetRoot(), WLOG_OFF);
        return true;
    }();
    (void)done;
}
