/*
 * Crash reporting entry points. No crash reporter exists on this platform:
 * the functions keep their places so that the service layer's crash reporter
 * links and learns, from the results, that reporting is off. Callable from
 * any thread.
 */
#pragma once

#include <winpr/wtypes.h>

#include "utils/attributes.h"

/* Would start the reporter for the program in programFolder, keeping
 * reports in reportFolder. Always -1 here: not available on this platform.
 * A caller treats any result other than 1 as a failure. */
ORU_MUST_CHECK int OruCrashReporter_Init(const char* programFolder, const char* reportFolder);

/* Would switch the upload of reports on or off. Always -1 here. */
ORU_MUST_CHECK int OruCrashReporter_EnableAutoUpload(BOOL enable);

/* Would switch the reporter's debug output. Does nothing here. */
void OruCrashReporter_SetDebug(BOOL enable);

/* Would send pending reports. Does nothing here. */
void OruCrashReporter_Process(void);
