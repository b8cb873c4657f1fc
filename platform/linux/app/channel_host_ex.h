/*
 * The user interface's side of a sharing session's channel host: the object
 * that the platform entry "OruChannelHost" makes for each core channel host
 * (in the application for interactive sharing, in the channel-host process
 * for unattended sharing). It registers the host's "Open", "Start", "Close"
 * and "GetByName", loads the server channels (local channel, clipboard,
 * file transfer, remote execution, chat) and gives each channel that opens
 * its user-interface object.
 *
 * The local channel "OruLocal" gets an OruLocalChannelEx: its worker's
 * hooks show the access prompt (access_control_window.h), and hand the
 * requests to show the file transfers, the send-file dialog and the chat
 * window to the window functions of OruChannelHostWindows for the
 * file-transfer or chat channel's object, when that channel is open.
 *
 * The chat channel "OruChat" gets a chat object (chat_channel_ex.h) and
 * its window (chat_window.h); one object and window without a channel
 * exist from the record's creation until the first chat channel opens.
 *
 * The clipboard channel gets the system clipboard's channel object
 * (system_clipboard_qt.h), started with the channel and freed at its close.
 *
 * The file-transfer channel gets its file-transfer object
 * (file_transfer_channel_ex.h, incoming), started with the channel and
 * freed at its close; "GetByName" gives it to the window functions.
 *
 * The remote-execution channel gets its exec object (exec_channel_ex.h),
 * made from the channel record at its open (an open without a record is
 * refused) and freed at its close.
 *
 * Threads: the host callbacks run on the channel host's thread (the
 * manager's in process, the control channel's worker out of process), the
 * local channel's hooks on its worker "OruLocal", the window functions on
 * the GUI thread. "GetByName" may run on any thread.
 *
 * Results: Open 1, or -1 when the object of a known channel cannot be made;
 * Start and Close 1.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "channel/channel_host.h"
#include "channel/local_channel.h"
#include "utils/attributes.h"

namespace quor::app
{
class OruAccessControlManager;
class OruChatWindowController;
} // namespace quor::app
struct oru_chat_channel_ex;

/* The object of the local channel: the channel it serves (whose user
 * context points back here) and the manager of its access prompts. */
typedef struct oru_local_channel_ex
{
    OruLocalChannel* channel;
    quor::app::OruAccessControlManager* manager;
} OruLocalChannelEx;

/* The object made for one core channel host. It starts with the head that
 * the host frees it through (its free function frees this record only). */
typedef struct oru_channel_host_ex
{
    OruChannelHostPlatformHead head;
    OruChannelHost* host;
    std::atomic<OruLocalChannelEx*> local;
    /* The chat object and its window: one without a channel from creation
     * on, replaced at each "OruChat" Open, gone after its Close. Swapped
     * under chatLock (the host's thread and GetByName's callers). */
    std::mutex chatLock;
    oru_chat_channel_ex* chat;
    quor::app::OruChatWindowController* chatWindow;
    std::atomic<struct oru_clipboard_channel_ex*> clipboard;        /* "OruClipboard" */
    std::atomic<struct oru_file_transfer_channel_ex*> fileTransfer; /* "OruFileTransfer" */
} OruChannelHostEx;

/* The platform entry "OruChannelHost": the record for channelHost (an
 * OruChannelHost*) with its callbacks registered and the server channels
 * loaded; NULL for a NULL host or when memory fails. */
ORU_MUST_CHECK void* OruChannelHostEx_New(void* channelHost);

/* The object for a local channel, with its hooks set; NULL for a NULL
 * channel or when memory fails. */
ORU_MUST_CHECK OruLocalChannelEx* OruLocalChannelEx_New(OruLocalChannel* channel);

/* Clears the channel's hooks, closes an open prompt without an answer and
 * frees the record. NULL does nothing. Not on the channel's worker. */
void OruLocalChannelEx_Free(OruLocalChannelEx* local);

/* Sends the answer to an access request (feature id, reason) through the
 * channel. Nothing for a NULL record. */
void OruLocalChannelEx_SendAccessResponse(OruLocalChannelEx* local, uint16_t accessId,
                                          uint16_t reason);

/* ---- Window functions of the channel objects ----
 * What the user interface does with a channel's object when asked to show
 * its window (each gets the object "GetByName" returned; NULL slots do
 * nothing). Used by the local channel's hooks and by the channel-host
 * process's control requests. */
struct OruChannelHostWindows
{
    void (*ShowFileTransfers)(void* fileTransferObject);
    void (*SendFile)(void* fileTransferObject);
    void (*ShowChatWindow)(void* chatObject);
    /* Makes the window of a file-transfer object that the host opened,
     * without showing it, so that an incoming file shows it. */
    void (*LoadFileTransfers)(void* fileTransferObject);
};

/* Installs the table (NULL removes it); the table must outlive its use. */
void OruChannelHostWindows_Set(const OruChannelHostWindows* windows);

/* Queues the table's function slot with object on the GUI thread; nothing
 * (a debug line naming the channel) for a NULL object, no table, an empty
 * slot or an object not tracked. The call is dropped on the GUI thread when
 * the object was untracked after it was queued. Any thread. */
void OruChannelHostWindows_Post(void* object, void (*OruChannelHostWindows::*slot)(void*),
                                const char* name);

/* Makes object reachable by posted window calls, under a new generation;
 * Untrack before the object is let go. Its deletion must run on the GUI
 * thread (or the object must otherwise outlive a call in progress). NULL
 * does nothing. Any thread. */
void OruChannelHostWindows_Track(const void* object);
void OruChannelHostWindows_Untrack(const void* object);
