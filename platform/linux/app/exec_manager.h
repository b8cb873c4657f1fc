/*
 * The sharing side's exec server: the task manager that runs each exec
 * session's command as a child process, and the handlers it puts into the
 * slots of the remote-execution channel (channel/exec_channel.h).
 *
 * A task is "/bin/sh" "-c" <command line> started with posix_spawn in a
 * process group of its own, standard input from /dev/null, standard output
 * and standard error on one pipe (every style but Run, whose output goes to
 * /dev/null), and no other descriptor. Cancel sends SIGINT to the group
 * and, for a few seconds while that shows no effect, interrupts again the
 * members that would end on it (a shell that is starting a command can
 * defer the first one until the command ends); abort and the channel's
 * close send SIGTERM, then SIGKILL once the grace period (5 s) has
 * passed. Every task is reaped exactly once, by the manager's reaper
 * thread or by an abort, and its script file is deleted then. Shell
 * scripts are written to "$TMPDIR/XXXXXX.sh" (else /tmp) with mode 0700;
 * the command line names the file single-quoted, so only the request's
 * own text reaches the shell.
 *
 * Wisp requests run the system-information tool that the package
 * repository keeps (core/binary_repo.h) from a script of our own: the
 * tool's path and each argument single-quoted, so nothing of the request
 * is expanded. The task is made when the request comes and started by
 * OnPackageReady once the channel's update of the tool succeeded; one that
 * never starts is dropped with its script. Wisp (0x80) is announced only
 * while the tool is ready (exec_channel_ex.h brings it up to date).
 *
 * Threads: the channel's worker calls the handlers (requests, cancel,
 * abort, output); the reaper thread ("OruExecReaper", the shared thread
 * loop with a 100 ms ceiling) reaps ended tasks; Terminate and Free run on
 * the thread that drops the channel. Tasks are guarded by the manager's
 * lock, never held across a wait. Log tag "OruExecManager".
 *
 * Results: 1 success, -1 failure, unless a declaration says otherwise.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

typedef struct oru_exec_channel OruExecChannel;
typedef struct oru_exec_manager OruExecManager;

/* The styles this side always handles and announces: Run, Command, Shell
 * Script; Wisp (0x80) is added while its tool is ready. */
#define ORU_EXEC_SERVER_STYLES 0x07u

/* How long an abort waits after SIGTERM before SIGKILL. */
#define ORU_EXEC_GRACE_MS 5000u

/* How long after a cancel the reaper looks for members of the group that
 * the interrupt missed. */
#define ORU_EXEC_INTERRUPT_RETRY_MS 5000u

/* A manager with its reaper thread running; NULL on failure. */
ORU_MUST_CHECK OruExecManager* OruExecManager_New(void);

/* Terminate, then stops the reaper and frees every task. NULL does
 * nothing. Not from the channel's worker. */
void OruExecManager_Free(OruExecManager* manager);

/* The grace period between SIGTERM and SIGKILL (ORU_EXEC_GRACE_MS unless
 * set). */
void OruExecManager_SetGraceMs(OruExecManager* manager, uint32_t graceMs);

/* Records a task that is not yet started; the manager owns scriptPath
 * (deleted when the task is reaped, or at once when the task cannot be
 * made). -1 when a task with the id exists (ended tasks keep their ids). */
ORU_MUST_CHECK int OruExecManager_CreateTask(OruExecManager* manager, uint16_t id, BOOL capture,
                                             const char* commandLine, const char* scriptPath);

/* Spawns the task; a task that cannot be spawned is dropped (and its script
 * deleted). */
ORU_MUST_CHECK int OruExecManager_StartTask(OruExecManager* manager, uint16_t id);

/* Drops a task that was never started and deletes its script. -1 for an
 * unknown or started task. */
ORU_MUST_CHECK int OruExecManager_RemoveTask(OruExecManager* manager, uint16_t id);

/* SIGINT to the task's group, without waiting; the reaper repeats it for
 * what it missed (see the top of this file). 1 also when the task has
 * ended. */
ORU_MUST_CHECK int OruExecManager_CancelTask(OruExecManager* manager, uint16_t id);

/* SIGTERM to the task's group, SIGKILL when the grace period passes, and
 * waits until the task is reaped. 1 also when it had ended already. */
ORU_MUST_CHECK int OruExecManager_AbortTask(OruExecManager* manager, uint16_t id);

/* Ends every running task as abort does (the grace period runs once for
 * all). The number of tasks that were running. */
int OruExecManager_Terminate(OruExecManager* manager);

ORU_MUST_CHECK BOOL OruExecManager_IsTaskStarted(OruExecManager* manager, uint16_t id);

/* TRUE once the task has been reaped; its exit status in *status (the
 * wait status as waitpid gives it) when not NULL. */
ORU_MUST_CHECK BOOL OruExecManager_IsTaskReaped(OruExecManager* manager, uint16_t id, int* status);

/* The task's process id (also its group id), or -1. */
int OruExecManager_GetTaskPid(OruExecManager* manager, uint16_t id);

/* Reads one piece of captured output: waits at most 100 ms for bytes and
 * returns their count (at most size). 0 when nothing came; at the end of
 * the output it waits at most 100 ms for the exit and sets *end once the
 * task is reaped (0 is returned then). -1 for an unknown task or one
 * without captured output. */
ORU_MUST_CHECK int OruExecManager_ReadOutput(OruExecManager* manager, uint16_t id, uint8_t* buffer,
                                             size_t size, BOOL* end);

/* Writes text to a new file "<dir>/XXXXXX.<extension>" (dir $TMPDIR, else
 * /tmp), created exclusively with mode 0700, and stores its path. On
 * failure no file is left. */
ORU_MUST_CHECK int OruExecManager_CreateTempFile(OruExecManager* manager, const char* text,
                                                 const char* extension, std::string* path);
ORU_MUST_CHECK int OruExecManager_CreateShellScript(OruExecManager* manager, const char* text,
                                                    std::string* path);

/* The text as one single-quoted shell word. */
std::string OruExecManager_Quote(const std::string& text);

/* The Wisp tool's command line: with query, "'<binary>' --json --query
 * '<text>'"; otherwise the text is the tool's option list, split into
 * words at white space without any other interpretation, each word
 * single-quoted: "'<binary>' 'w1' 'w2' ...". */
std::string OruExecManager_WispCommandLine(const char* binaryPath, const char* text, BOOL query);

/* That command line written to a new script as OruExecManager_CreateTempFile
 * does (extension "sh"). */
ORU_MUST_CHECK int OruExecManager_CreateWispScript(OruExecManager* manager, const char* binaryPath,
                                                   const char* text, BOOL query, std::string* path);

/* Puts the server handlers into the channel's slots (FillCapset, OnRun,
 * OnCmd, OnShell, OnWisp, OnPackageReady, ReadOutput, OnCancelReq,
 * OnAbort); they find the manager and the package repository through the
 * channel's front-end object (exec_channel_ex.h). Before the channel
 * starts. Uninstall empties them again. */
void OruExecServer_Install(OruExecChannel* channel);
void OruExecServer_Uninstall(OruExecChannel* channel);
