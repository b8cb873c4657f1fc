/*
 * The Qt-free logic of the remote-execution sessions window: the list of
 * commands started in one viewer session (newest first) with their states,
 * the kept tail of each command's output, which entries may be removed, and
 * the New menu of exec styles that both this window and the session
 * window's exec menu show. It is the default delegate of the session's exec
 * channel object (exec_channel_ex.h); the Qt view only draws what it holds
 * and asks it to act.
 *
 * Threads: onSessionCreated comes on the GUI thread, the other delegate
 * calls on the channel's worker; every entry is read and written under the
 * model's lock. The change callback is called outside the lock with the
 * session id of the changed entry and only queues work (OruGui_Post).
 */
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/app/exec_channel_ex.h"

namespace quor::app
{

/* Entry states. */
enum OruExecEntryState : int32_t
{
    ORU_EXEC_ENTRY_CREATED = 1,
    ORU_EXEC_ENTRY_RUNNING = 2,
    ORU_EXEC_ENTRY_CANCELLED = 4,
    ORU_EXEC_ENTRY_COMPLETE = 5,
    ORU_EXEC_ENTRY_ABORTED = 6,
    ORU_EXEC_ENTRY_FAILED = 8,
    ORU_EXEC_ENTRY_CANCELLING = 9,
    /* The command's process exited with a status other than 0. */
    ORU_EXEC_ENTRY_EXITED = 10,
};

/* The output kept per entry. */
constexpr size_t kOruExecKeptOutput = 4096;

/* One started command, as the window shows it. */
struct OruExecSessionEntry
{
    uint16_t sessionId = 0;
    OruExecSession* session = nullptr;
    uint32_t execStyle = 0;
    std::string command;
    std::string commandSummary; /* the first line of the command */
    bool outputToDisk = false;
    std::string outputPath;
    int32_t state = ORU_EXEC_ENTRY_CREATED;
    std::string output; /* the last kOruExecKeptOutput bytes */
    int exitStatus = 0; /* with ORU_EXEC_ENTRY_EXITED */
};

/* One item of the New menu: a style (its label key and bit) or the
 * "not available" item (style 0). */
struct OruExecNewMenuItem
{
    uint32_t style;
    const char* labelKey;
    bool enabled;
};

/* The label key of a style, "" for another value. */
const char* OruExecStyleLabelKey(uint32_t style);
/* The text key of an entry state, "" for a state without text. The text of
 * ORU_EXEC_ENTRY_EXITED is a format for the exit status. */
const char* OruExecStateKey(int32_t state);
/* Running and cancelling entries stay. */
bool OruExecCanRemove(int32_t state);
/* The New menu for the announced mask: eight styles in menu order, each
 * enabled when announced and canExec holds; or the one disabled "not
 * available" item when nothing is announced. */
std::vector<OruExecNewMenuItem> OruExecNewMenu(uint32_t serverStyles, bool canExec);

class OruExecSessionsModel : public OruExecChannelDelegate
{
public:
    using Changed = std::function<void(uint16_t sessionId)>;

    explicit OruExecSessionsModel(Changed changed = nullptr) : changed_(std::move(changed)) {}

    /* OruExecChannelDelegate. */
    void onSessionCreated(OruExecSession* session, const char* command) override;
    void onSessionOutput(OruExecSession* session, const uint8_t* data, uint32_t size,
                         BOOL eof) override;
    void onSessionResult(OruExecSession* session, uint32_t status) override;
    void onSessionAborted(OruExecSession* session, uint32_t status) override;
    void onSessionCancelled(OruExecSession* session, uint32_t status) override;

    /* A copy of the entries, newest first. */
    std::vector<OruExecSessionEntry> Entries() const;
    size_t Count() const;

    /* The entry's kept output as text: UTF-8 with every malformed byte
     * replaced. "" for an unknown row. */
    std::string OutputText(size_t row) const;

    /* Sends the cancel of the row's command; the entry becomes Cancelling
     * only when the request went out. The channel's result, -1 for an
     * unknown row. */
    int Cancel(size_t row, OruExecChannelEx* channel);

    /* Removes the row when its state allows; true when removed. */
    bool Remove(size_t row);
    /* Removes every entry that may be removed; how many went. */
    size_t Clear();

    /* The channel closed and took its sessions: entries still running or
     * cancelling end as aborted (they will hear nothing more) and forget
     * their session. */
    void ChannelClosed();

private:
    template <typename F> void Update(OruExecSession* session, F change);

    Changed changed_;
    mutable std::mutex lock_;
    std::vector<OruExecSessionEntry> entries_;
};

} // namespace quor::app
