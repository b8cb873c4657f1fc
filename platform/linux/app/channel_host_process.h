/*
 * The channel-host process: `quor-oru channel-host <control-url>`, started by
 * an unattended sharing session's channel manager (channel/channel_hosting.h).
 * It runs Qt without main window, tray, server or single-instance check,
 * starts an out-of-process channel host that dials the manager's control
 * URL, loads the server channels through the platform entry
 * "OruChannelHost" (the host itself loads them when no entry is
 * registered), and serves channel-host control: Terminate quits, the show
 * and send requests reach the user interface's channel objects through the
 * host's "GetByName" and the window functions below.
 *
 * The process ends on SIGTERM, when it loses its control connection, or with
 * its parent (PR_SET_PDEATHSIG). Everything here runs on the GUI thread
 * except the control server's proxy functions, which post to it.
 */
#pragma once

/* What the user interface does with its channel objects when control asks:
 * the window functions of OruChannelHostWindows (channel_host_ex.h). */
#include "platform/linux/app/channel_host_ex.h"

/* TRUE when argv names the channel-host purpose ("channel-host" first). */
bool OruChannelHostProcess_IsRequested(int argc, char** argv);

/* Runs the channel-host process with the platform entries registered; its
 * exit status (0 after an orderly end, 1 when the host cannot start). */
int OruChannelHostProcess_Run(int argc, char** argv);
