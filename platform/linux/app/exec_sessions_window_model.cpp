/*
 * The remote-execution sessions window's model (see
 * exec_sessions_window_model.h).
 */
#include "platform/linux/app/exec_sessions_window_model.h"

#include "channel/exec_channel.h"
#include "utils/utf8.h"

namespace quor::app
{

namespace
{

struct StyleRow
{
    uint32_t style;
    const char* key;
};

/* Menu order. */
constexpr StyleRow kStyles[] = {
    {ORU_EXEC_STYLE_RUN, "wndExecSessions.lblRun"},
    {ORU_EXEC_STYLE_CMD, "wndExecSessions.lblCmd"},
    {ORU_EXEC_STYLE_PROCESS, "wndExecSessions.lblProcess"},
    {ORU_EXEC_STYLE_BATCH, "wndExecSessions.lblBatch"},
    {ORU_EXEC_STYLE_SHELL, "wndExecSessions.lblShell"},
    {ORU_EXEC_STYLE_POWERSHELL, "wndExecSessions.lblPowerShell"},
    {ORU_EXEC_STYLE_APPLESCRIPT, "wndExecSessions.lblAppleScript"},
    {ORU_EXEC_STYLE_WISP, "wndExecSessions.lblWisp"},
};

} // namespace

const char* OruExecStyleLabelKey(uint32_t style)
{
    for (const StyleRow& row : kStyles)
        if (row.style == style)
            return row.key;
    return "";
}

const char* OruExecStateKey(int32_t state)
{
    switch (state)
    {
    case ORU_EXEC_ENTRY_RUNNING:
        return "wndExecSessionEntry.lblStatusActive";
    case ORU_EXEC_ENTRY_CANCELLED:
        return "wndExecSessionEntry.lblStatusCancelled";
    case ORU_EXEC_ENTRY_COMPLETE:
        return "wndExecSessionEntry.lblStatusComplete";
    case ORU_EXEC_ENTRY_ABORTED:
    case ORU_EXEC_ENTRY_FAILED:
        return "wndExecSessionEntry.lblStatusError";
    case ORU_EXEC_ENTRY_CANCELLING:
        return "wndExecSessionEntry.lblStatusCancelling";
    case ORU_EXEC_ENTRY_EXITED:
        return "wndExecSessionEntry.lblStatusExited";
    default:
        return "";
    }
}

bool OruExecCanRemove(int32_t state)
{
    return state != ORU_EXEC_ENTRY_RUNNING && state != ORU_EXEC_ENTRY_CANCELLING;
}

std::vector<OruExecNewMenuItem> OruExecNewMenu(uint32_t serverStyles, bool canExec)
{
    std::vector<OruExecNewMenuItem> items;
    if (serverStyles == 0)
    {
        items.push_back({0, "wndExecSessions.mnuNotReady", false});
        return items;
    }
    for (const StyleRow& row : kStyles)
        items.push_back({row.style, row.key, canExec && (serverStyles & row.style) != 0});
    return items;
}

template <typename F> void OruExecSessionsModel::Update(OruExecSession* session, F change)
{
    const uint16_t id = OruExecSession_GetId(session);
    {
        std::lock_guard<std::mutex> guard(lock_);
        OruExecSessionEntry* found = nullptr;
        for (OruExecSessionEntry& entry : entries_)
            if (entry.sessionId == id)
            {
                found = &entry;
                break;
            }
        if (!found)
            return;
        change(*found);
    }
    if (changed_)
        changed_(id);
}

void OruExecSessionsModel::onSessionCreated(OruExecSession* session, const char* command)
{
    OruExecSessionEntry entry;
    entry.sessionId = OruExecSession_GetId(session);
    entry.session = session;
    entry.execStyle = OruExecSession_GetExecStyle(session);
    entry.command = command ? command : "";
    entry.commandSummary = entry.command.substr(0, entry.command.find('\n'));
    entry.outputToDisk = OruExecSession_IsOutputToDisk(session) != FALSE;
    if (entry.outputToDisk)
        entry.outputPath = OruExecSession_GetOutputPath(session);
    entry.state = ORU_EXEC_ENTRY_RUNNING;
    {
        std::lock_guard<std::mutex> guard(lock_);
        entries_.insert(entries_.begin(), std::move(entry));
    }
    if (changed_)
        changed_(OruExecSession_GetId(session));
}

void OruExecSessionsModel::onSessionOutput(OruExecSession* session, const uint8_t* data,
                                           uint32_t size, BOOL eof)
{
    Update(session,
           [&](OruExecSessionEntry& entry)
           {
               if (data && size)
                   entry.output.append(reinterpret_cast<const char*>(data), size);
               if (entry.output.size() > kOruExecKeptOutput)
                   entry.output.erase(0, entry.output.size() - kOruExecKeptOutput);
               if (eof)
                   entry.state = ORU_EXEC_ENTRY_COMPLETE;
           });
}

void OruExecSessionsModel::onSessionResult(OruExecSession* session, uint32_t status)
{
    Update(session,
           [&](OruExecSessionEntry& entry)
           {
               /* An acceptance that arrives after the user's cancel (or the
                * end) leaves that state: it only confirms the start. */
               if (static_cast<int32_t>(status) < 0)
                   entry.state = ORU_EXEC_ENTRY_FAILED;
               else if (entry.state == ORU_EXEC_ENTRY_CREATED)
                   entry.state = ORU_EXEC_ENTRY_RUNNING;
           });
}

void OruExecSessionsModel::onSessionAborted(OruExecSession* session, uint32_t status)
{
    Update(session,
           [status](OruExecSessionEntry& entry)
           {
               if ((status & ORU_EXEC_STATUS_EXITED_MASK) == ORU_EXEC_STATUS_EXITED)
               {
                   entry.state = ORU_EXEC_ENTRY_EXITED;
                   entry.exitStatus = static_cast<int>(status & 0xFFu);
               }
               else
                   entry.state = ORU_EXEC_ENTRY_ABORTED;
           });
}

void OruExecSessionsModel::onSessionCancelled(OruExecSession* session, uint32_t)
{
    Update(session, [](OruExecSessionEntry& entry) { entry.state = ORU_EXEC_ENTRY_CANCELLED; });
}

std::vector<OruExecSessionEntry> OruExecSessionsModel::Entries() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return entries_;
}

size_t OruExecSessionsModel::Count() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size();
}

std::string OruExecSessionsModel::OutputText(size_t row) const
{
    std::lock_guard<std::mutex> guard(lock_);
    if (row >= entries_.size())
        return "";
    const std::string& output = entries_[row].output;
    return OruUtf8_Sanitize(output.data(), output.size());
}

int OruExecSessionsModel::Cancel(size_t row, OruExecChannelEx* channel)
{
    OruExecSession* session = nullptr;
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (row >= entries_.size())
            return -1;
        session = entries_[row].session;
    }
    const int result = OruExecChannelEx_Cancel(channel, session);
    if (result == 1)
        Update(session,
               [](OruExecSessionEntry& entry) { entry.state = ORU_EXEC_ENTRY_CANCELLING; });
    return result;
}

bool OruExecSessionsModel::Remove(size_t row)
{
    std::lock_guard<std::mutex> guard(lock_);
    if (row >= entries_.size() || !OruExecCanRemove(entries_[row].state))
        return false;
    entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(row));
    return true;
}

size_t OruExecSessionsModel::Clear()
{
    std::lock_guard<std::mutex> guard(lock_);
    const size_t before = entries_.size();
    std::erase_if(entries_,
                  [](const OruExecSessionEntry& entry) { return OruExecCanRemove(entry.state); });
    return before - entries_.size();
}

void OruExecSessionsModel::ChannelClosed()
{
    {
        std::lock_guard<std::mutex> guard(lock_);
        for (OruExecSessionEntry& entry : entries_)
        {
            entry.session = nullptr;
            if (entry.state == ORU_EXEC_ENTRY_CREATED || !OruExecCanRemove(entry.state))
                entry.state = ORU_EXEC_ENTRY_ABORTED;
        }
    }
    if (changed_)
        changed_(0);
}

} // namespace quor::app
