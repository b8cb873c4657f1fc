/*
 * The front end's file-transfer object: one per file-transfer channel, made
 * when the channel opens (the viewer's channel callbacks, the front end's
 * channel host) and freed when it closes. It keeps one entry per transfer
 * with its state, sizes, timing and status text, fills the channel's owner
 * callbacks and offers the user's operations (send, pause, resume, cancel,
 * retry, remove, clear history) to the file-transfer window, which adopts
 * the delegate interface. No Qt here: the window is a thin view over it.
 *
 * Threads: the channel's callbacks run on its worker; they copy what they
 * learnt and hand it to the GUI thread through the object's post function,
 * so entries and the delegate are read and changed only on the GUI thread.
 * The operations, getters and menu helpers run on the GUI thread. Free may
 * run on any thread that is not the channel's worker; it stops the channel
 * and detaches the delegate through a posted call.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "channel/file_transfer_channel.h"
#include "channel/transfer_rate.h"
#include "core/app.h"
#include "core/settings.h"
#include "utils/attributes.h"
#include "utils/call_gate.h"

/* Entry states. */
#define ORU_FT_ENTRY_TRANSFERRING 2
#define ORU_FT_ENTRY_PAUSED 3
#define ORU_FT_ENTRY_CANCELLED 4
#define ORU_FT_ENTRY_COMPLETED 5
#define ORU_FT_ENTRY_FAILED 6

struct OruFileTransferEntry
{
    OruFileTransferEntry() = default;
    ~OruFileTransferEntry() { OruTransferRate_Free(rate); }
    OruFileTransferEntry(const OruFileTransferEntry&) = delete;
    OruFileTransferEntry& operator=(const OruFileTransferEntry&) = delete;

    uint16_t sessionId = 0;
    char direction = 0; /* 1 sending, 0 receiving */
    int state = ORU_FT_ENTRY_TRANSFERRING;
    uint64_t begTime = 0; /* ms of the monotonic tick */
    uint64_t endTime = 0;
    std::string fileName;
    std::string filePath;
    uint64_t fileSize = 0;
    uint64_t transferSize = 0;
    OruTransferRate* rate = nullptr; /* 64 samples */
    std::string statusText;
    /* Only files being sent can be offered again. */
    bool canRetry() const { return direction == 1; }
};

/* Rebuilds the entry's status text for the tick now (ms); refreshes the rate
 * ring while transferring. */
void OruFileTransferEntry_Update(OruFileTransferEntry* entry, uint64_t now);
/* Sets the state and rebuilds the text. */
void OruFileTransferEntry_SetTransferState(OruFileTransferEntry* entry, int state, uint64_t now);

/* Adopted by the window. Called on the GUI thread only. */
class OruFileTransferChannelDelegate
{
public:
    virtual ~OruFileTransferChannelDelegate() = default;
    virtual void showTransfers() = 0;
    virtual void sendFile() = 0;
    virtual void didAddEntryAtIndex(size_t index) = 0;
    virtual void didUpdateEntryAtIndex(size_t index) = 0;
    virtual void didRemoveObjectAtIndex(size_t index) = 0;
    /* The object is about to be deleted (its channel closed): forget it. */
    virtual void didClose() {}
};

/* Hands a function to the GUI thread without waiting (OruGui_Post in the
 * application; tests queue it). */
using OruFileTransferPostFn = std::function<void(std::function<void()>)>;

struct OruFileTransferModel; /* entries and delegate, shared with posted calls */

struct oru_file_transfer_channel_ex
{
    OruFileTransferChannel* channel;
    std::shared_ptr<OruFileTransferModel> model;
    OruApp* app;
    OruSettings* settings; /* read on the channel's worker only */
    uint8_t incoming;
    OruFileTransferPostFn post;
    std::string downloadPath; /* worker: the text GetDownloadPath lends */
    OruCallGate gate;         /* the GUI's calls into the channel; shut by Free */
};
typedef struct oru_file_transfer_channel_ex OruFileTransferChannelEx;

/* Links channel and object both ways and fills the channel's callbacks. NULL
 * for a NULL channel or post function, or when memory or the settings
 * object fails. */
ORU_MUST_CHECK OruFileTransferChannelEx*
OruFileTransferChannelEx_New(OruFileTransferChannel* channel, BOOL incoming,
                             OruFileTransferPostFn post);
/* Shuts the GUI's calls out of the channel (waiting for one in flight),
 * stops the channel's worker and unlinks the channel; then, through a posted
 * call on the GUI thread, tells the delegate didClose and deletes the
 * object. So the GUI thread may use the object until that call has run,
 * while the channel may be freed as soon as Free returns. Not on the GUI
 * thread while a channel call of it could block; NULL does nothing. */
void OruFileTransferChannelEx_Free(OruFileTransferChannelEx* object);

/* Replaces the millisecond tick of entry times (OruTime_Get) for tests. */
void OruFileTransferChannelEx_SetTick(OruFileTransferChannelEx* object,
                                      std::function<uint64_t()> tick);

/* The channel's Start: 1, or -1. */
ORU_MUST_CHECK int OruFileTransferChannelEx_Start(OruFileTransferChannelEx* object);

/* The viewer's front-end functions of the file-transfer channel
 * (OruShareeEx_SetChannelOps): the object of an outgoing channel, started
 * with the channel and freed at its close. */
struct OruShareeExChannelOps;
const OruShareeExChannelOps* OruFileTransferChannelEx_ShareeOps(void);

/* GUI thread from here on. */
void OruFileTransferChannelEx_SetDelegate(OruFileTransferChannelEx* object,
                                          OruFileTransferChannelDelegate* delegate);
ORU_MUST_CHECK int OruFileTransferChannelEx_IsIncoming(OruFileTransferChannelEx* object);
ORU_MUST_CHECK int OruFileTransferChannelEx_GetCount(OruFileTransferChannelEx* object);
/* The entry at index (newest first), or NULL. */
OruFileTransferEntry* OruFileTransferChannelEx_GetEntry(OruFileTransferChannelEx* object,
                                                        size_t index);
void OruFileTransferChannelEx_ShowTransfers(OruFileTransferChannelEx* object);
void OruFileTransferChannelEx_RequestSendFile(OruFileTransferChannelEx* object);

/* Offers the file; its entry is added either way (failed, state 6, when the
 * offer could not be made). 1, or -1 for a failed offer. */
ORU_MUST_CHECK int OruFileTransferChannelEx_SendFile(OruFileTransferChannelEx* object,
                                                     const char* path);
/* 1, or -1 when no entry or session has the id, the entry cannot be retried,
 * or the channel refuses (Cancel gives the channel's result). */
ORU_MUST_CHECK int OruFileTransferChannelEx_Retry(OruFileTransferChannelEx* object, uint16_t id);
ORU_MUST_CHECK int OruFileTransferChannelEx_Cancel(OruFileTransferChannelEx* object, uint16_t id);
ORU_MUST_CHECK int OruFileTransferChannelEx_Pause(OruFileTransferChannelEx* object, uint16_t id);
ORU_MUST_CHECK int OruFileTransferChannelEx_Resume(OruFileTransferChannelEx* object, uint16_t id);
/* -1 for no entry or one still transferring or paused. */
ORU_MUST_CHECK int OruFileTransferChannelEx_RemoveEntry(OruFileTransferChannelEx* object,
                                                        uint16_t id);
/* Removes every removable entry, last row first; the number removed. */
int OruFileTransferChannelEx_ClearHistory(OruFileTransferChannelEx* object);

/* ---- What the window shows for an entry ---- */

enum OruFileTransferMenuItem
{
    ORU_FT_MENU_REVEAL,
    ORU_FT_MENU_REMOVE,
    ORU_FT_MENU_PAUSE,
    ORU_FT_MENU_RESUME,
    ORU_FT_MENU_CANCEL,
    ORU_FT_MENU_RETRY,
    ORU_FT_MENU_SEND_FILE,
    ORU_FT_MENU_CLEAR_HISTORY,
    ORU_FT_MENU_COUNT
};

struct OruFileTransferMenuState
{
    bool enabled;
    bool hidden;
};

/* The context menu item's state for the clicked entry (NULL: no row). */
OruFileTransferMenuState OruFileTransfer_MenuState(const OruFileTransferEntry* entry,
                                                   bool listEmpty, OruFileTransferMenuItem item);

enum OruFileTransferAction
{
    ORU_FT_ACTION_NONE,
    ORU_FT_ACTION_CANCEL,
    ORU_FT_ACTION_RETRY,
    ORU_FT_ACTION_REVEAL,
};

/* What the row's action button does (and which image it shows). */
OruFileTransferAction OruFileTransfer_RowAction(const OruFileTransferEntry* entry);
