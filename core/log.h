/*
 * Logging set-up: configures the platform layer's logging facility (WinPR
 * WLog) once at start-up from the settings and the application's log paths,
 * through WLog's environment variables, so that values already in the
 * environment win; and a print function through which the service layer
 * writes its ready-made records into WLog.
 *
 * The application calls OruLog_Init on its main thread before other
 * threads start, with LoggingLevel, LoggingFilter, OruApp_GetLogPath and
 * OruApp_GetLogFile, so the log is "QuorOru.log" in the logs folder, and
 * OruLog_Uninit at exit. OruLog_PrintMessage may be called from any thread.
 *
 * Variables filled when absent (never replaced):
 *   WLOG_LEVEL                          the level name of the level
 *   WLOG_FILTER                         the filter, when one is given
 *   WLOG_PREFIX                         ORU_LOG_PREFIX
 *   WLOG_APPENDER                       "FILE"
 *   WLOG_FILEAPPENDER_OUTPUT_FILE_PATH  the log folder
 *   WLOG_FILEAPPENDER_OUTPUT_FILE_NAME  the last component of the log file
 *
 * With the file appender the log folder and file are made owner-only (0700,
 * 0600) before WLog opens them.
 *
 * The file and console appenders (the file when its folder and name are
 * set) are replaced by our own line writer, a WLog callback appender: the
 * lines WLog's layout would write with the WLOG_PREFIX format (%yr %mo %dw
 * %dy %hr %mi %se %ml %lv %mn %fl %fn %ln %pid %tid), except that the date
 * and time come from one reading of the wall clock per line, taken in
 * order under the writer's lock, so that lines never go backwards. Console
 * lines go to stdout, warnings and worse to stderr. The root's appender is
 * chosen once, by the first OruLog_Init, which must come before other
 * threads log (WLog frees a replaced appender under whoever writes through
 * it). Later calls replace neither: they change the writer's prefix, file
 * or console under its lock, which other threads may meanwhile write
 * through, and the level and the filters (WLog's own, unlocked: not while
 * other threads make new loggers).
 */
#pragma once

#include <winpr/wtypes.h>

#include "utils/attributes.h"

/* The prefix of every log line. */
#define ORU_LOG_PREFIX "[%yr-%mo-%dy] [%hr:%mi:%se:%ml] [%pid:%tid] [%lv][%mn] - "

/* Levels, as WLog numbers them. */
#define ORU_LOG_TRACE 0
#define ORU_LOG_DEBUG 1
#define ORU_LOG_INFO 2
#define ORU_LOG_WARN 3
#define ORU_LOG_ERROR 4
#define ORU_LOG_FATAL 5
#define ORU_LOG_OFF 6

/* The service layer's logging start-up (its Logging_Init): installs the
 * forwarder of its records into WLog unless level is 6 (OFF) or more; 1, or
 * -1 when a forwarder is installed already. The service layer registers it
 * before the application calls OruLog_Init; NULL removes it. */
typedef int (*OruLogServiceInit)(int level);
void OruLog_SetServiceInit(OruLogServiceInit init);

/* The level name: 0 "TRACE", 1 "DEBUG", 2 "INFO", 3 "WARN", 4 "ERROR",
 * 5 "FATAL", 6 "OFF"; any other value (compared unsigned, so negative ones
 * too) gives "TRACE". */
const char* OruLog_GetWLogLevel(int level);

/* A level of 7 or more counts as 6 (OFF); a negative one as "TRACE". Fills
 * each WLog variable that is absent (folder and file are skipped when NULL),
 * then applies the variables' values to WLog's root logger: its appender
 * (the first call only; see above), prefix, output folder and file, level
 * and filters, so that they hold also when something has logged before
 * this call. Returns the result of the
 * service layer's start-up (OruLog_SetServiceInit) for the level, or 1 when
 * none is registered. */
ORU_MUST_CHECK int OruLog_Init(int level, const char* filter, const char* folder, const char* file);

/* Writes text as one record of the WLog logger named tag, with the level,
 * line, source file and function given, when the level lies in 0..6 and is
 * active for that logger (at or above its level, and the logger not OFF).
 * TRUE when written. A NULL tag or text writes nothing; a NULL file or
 * function is written as "". */
BOOL OruLog_PrintMessage(const char* tag, DWORD level, DWORD line, const char* file,
                         const char* function, const char* text);

/* Closes the log file (our writer's, or the root logger's appender's).
 * Loggers stay valid: WinPR frees them at process exit, and anything logged
 * later reopens the file. */
void OruLog_Uninit(void);
