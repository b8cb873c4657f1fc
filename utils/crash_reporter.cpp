/*
 * Crash reporting on Linux: not available, so every entry point refuses or
 * does nothing. Called by the service layer's crash reporter, any thread.
 */
#include "utils/crash_reporter.h"

int OruCrashReporter_Init(const char* programFolder, const char* reportFolder)
{
    (void)programFolder;
    (void)reportFolder;
    return -1;
}

int OruCrashReporter_EnableAutoUpload(BOOL enable)
{
    (void)enable;
    return -1;
}

void OruCrashReporter_SetDebug(BOOL enable) { (void)enable; }

void OruCrashReporter_Process(void) {}
