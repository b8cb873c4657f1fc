/*
 * Out-of-process channel hosting on the session's side: the steps the
 * channel manager leaves to the hosting modules (channel_manager_host.h) for
 * an unattended sharer. The manager creates one channel proxy per channel,
 * listens on its host control channel, where the channel-host process
 * announces (InitBegin, InitFinish) and registers (Register, Unregister) its
 * channels, starts the host through its "StartChannelHost" callback, waits
 * for it, restarts it and stops it at teardown. The default host callbacks
 * start `quor-oru channel-host <control-url>` and watch it.
 *
 * Endpoints: "quor_control_channels_global" (control), and one per proxy:
 * "quor_channel_local_global", "..._clipboard_global", "..._file_transfer_
 * global", "..._exec_global", "..._chat_global" in the ipc folder
 * (channel/nng_socket.h). Every socket is owner-only with the peer's user id
 * checked.
 *
 * Threads: the load and teardown run on the manager's owner thread; the
 * control requests on the control channel's worker; a restart on the
 * caller's thread (the default callbacks' watcher thread restarts a host
 * that died). Log tag "OruChannel".
 *
 * Results: 1 success, -1 failure, unless a declaration says otherwise.
 */
#pragma once

#include <cstdint>

#include "channel/channel_manager.h"
#include "channel/channel_manager_host.h"
#include "channel/nng_message.h"
#include "utils/attributes.h"

/* The program that the default StartChannelHost callback runs instead of the
 * quor-oru beside the running executable (an absolute path; tests). */
#define ORU_ENV_CHANNEL_HOST "QUOR_CHANNEL_HOST"

/* Waits for the host (defaults; see OruChannelHosting_SetWaitTimeouts). */
#define ORU_CHANNEL_HOST_INIT_BEGIN_TIMEOUT_MS 3000u
#define ORU_CHANNEL_HOST_INIT_FINISH_TIMEOUT_MS 10000u

/* How often the watcher restarts a host that died during one session. */
#define ORU_CHANNEL_HOST_MAX_RESTARTS 3

/* How long a stopped host gets between SIGTERM and SIGKILL. */
#define ORU_CHANNEL_HOST_TERMINATE_GRACE_MS 2000u

/* The table that the modules of this folder fill (channel host, proxies,
 * hosting). */
const OruChannelManagerHostOps* OruChannelHosting_GetOps(void);

/* Installs that table in the manager (idempotent, any thread). */
void OruChannelHosting_Install(void);

/* TRUE when the ipc folder exists or can be made and this process may
 * create its sockets there. Otherwise logs one line (once per process) and
 * answers FALSE: the caller then keeps its channels in process. */
BOOL OruChannelHosting_CanUseIpcFolder(void);

/* Changes the two waits of OruChannelManager_WaitForHost for the whole
 * process (tests; 0 restores a default). */
void OruChannelHosting_SetWaitTimeouts(uint32_t initBeginMs, uint32_t initFinishMs);

/* Creates the proxies; 1, or -1 without a control-channel cell. */
int OruChannelManager_LoadProxies(OruChannelManager* manager);

/* Opens and starts the control channel into the control-channel cell. */
ORU_MUST_CHECK int OruChannelManager_StartMainGuest(OruChannelManager* manager);

/* The control channel's "NngChannelOnRequest" (context: the manager); the
 * reply. */
OruNngMessage* OruChannelManager_HandleControlRequest(OruNngMessage* request, void* context);

/* Waits for InitBegin and InitFinish; 1, or -1 after a time-out. */
ORU_MUST_CHECK int OruChannelManager_WaitForHost(OruChannelManager* manager);

/* The default host callbacks (context: the manager). Start runs the host
 * program (see above) with posix_spawn: no shell, no PATH search, only
 * descriptors 0 to 2 with stdin on /dev/null, the caller's environment; it
 * starts the watcher thread and returns OruChannelManager_WaitForHost, or -1
 * when the program cannot run. Stop sends SIGTERM, SIGKILL after
 * ORU_CHANNEL_HOST_TERMINATE_GRACE_MS, and reaps the process; outside the
 * watcher it stops the watcher first. Nothing when no process is kept. */
int OruChannelManager_StartChannelHostProcess(void* context);
void OruChannelManager_StopChannelHostProcess(void* context);

/* The process id of the host that the default callbacks keep; 0 for none
 * (tests and diagnostics). */
int64_t OruChannelManager_GetChannelHostProcessId(OruChannelManager* manager);

/* How often the watcher restarted the host (tests and diagnostics). */
uint32_t OruChannelManager_GetChannelHostRestarts(OruChannelManager* manager);

/* The proxy of that name (without regard to case), or NULL. */
struct oru_channel_proxy* OruChannelManager_FindProxy(OruChannelManager* manager, const char* name);
