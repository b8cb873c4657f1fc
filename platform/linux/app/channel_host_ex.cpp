/*
 * The user interface's channel host object and the local channel's object
 * (channel_host_ex.h).
 */
#include "platform/linux/app/channel_host_ex.h"

#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "channel/channel.h"
#include "platform/linux/app/access_control_window.h"
#include "channel/exec_channel.h"
#include "platform/linux/app/chat_channel_ex.h"
#include "platform/linux/app/chat_window.h"
#include "platform/linux/app/exec_channel_ex.h"
#include "platform/linux/app/file_transfer_channel_ex.h"
#include "platform/linux/app/system_clipboard_qt.h"
#include "platform/linux/lib/shared/thread_helper.h"
#include "utils/log_macros.h"

#define TAG "OruChannelHostEx"

namespace
{

std::atomic<const OruChannelHostWindows*> gWindows{nullptr};

/* The objects that posted window calls may reach, each with the generation
 * it was tracked under: a call checks it again on the GUI thread, so an
 * object let go (or another one at its address) in the meantime is never
 * reached. */
std::mutex gTrackedLock;
std::unordered_map<const void*, uint64_t> gTracked;
uint64_t gNextGeneration = 1;

uint64_t TrackedGeneration(const void* object)
{
    std::lock_guard<std::mutex> guard(gTrackedLock);
    const auto at = gTracked.find(object);
    return at == gTracked.end() ? 0 : at->second;
}

bool Is(const char* name, const char* channel) { return name && strcmp(name, channel) == 0; }

OruLocalChannelEx* LocalOf(OruLocalChannel* channel)
{
    return channel ? static_cast<OruLocalChannelEx*>(channel->userContext) : nullptr;
}

/* ---- The local channel's hooks (its worker) ---- */

void OnAccessControlRequest(OruLocalChannel* channel, uint16_t accessId, uint16_t timeout)
{
    OruLocalChannelEx* local = LocalOf(channel);
    if (local && local->manager)
        local->manager->onAccessControlRequest(local, accessId, timeout);
}

void ShowFileTransfers(OruLocalChannel* channel)
{
    OruChannelHostWindows_Post(
        OruLocalChannel_GetChannelByName(channel, ORU_CHANNEL_NAME_FILE_TRANSFER),
        &OruChannelHostWindows::ShowFileTransfers, ORU_CHANNEL_NAME_FILE_TRANSFER);
}

void SendFile(OruLocalChannel* channel)
{
    OruChannelHostWindows_Post(
        OruLocalChannel_GetChannelByName(channel, ORU_CHANNEL_NAME_FILE_TRANSFER),
        &OruChannelHostWindows::SendFile, ORU_CHANNEL_NAME_FILE_TRANSFER);
}

void ShowChatWindow(OruLocalChannel* channel)
{
    OruChannelHostWindows_Post(OruLocalChannel_GetChannelByName(channel, ORU_CHANNEL_NAME_CHAT),
                               &OruChannelHostWindows::ShowChatWindow, ORU_CHANNEL_NAME_CHAT);
}

/* ---- The host's callbacks (context: the record) ---- */

OruChannelHostEx* HostOf(void* context) { return static_cast<OruChannelHostEx*>(context); }

/* Puts chat and its window in place of the record's and lets the old ones
 * go: the old object is unlinked from its channel at once, its window is
 * closed on the GUI thread (the window's reference keeps the object's
 * memory until then). */
void ReplaceChat(OruChannelHostEx* record, OruChatChannelEx* chat,
                 quor::app::OruChatWindowController* window)
{
    OruChatChannelEx* oldChat = nullptr;
    quor::app::OruChatWindowController* oldWindow = nullptr;
    {
        std::lock_guard<std::mutex> guard(record->chatLock);
        oldChat = record->chat;
        oldWindow = record->chatWindow;
        record->chat = chat;
        record->chatWindow = window;
    }
    OruChannelHostWindows_Untrack(oldChat);
    OruChannelHostWindows_Track(chat);
    OruChatChannelEx_Free(oldChat);
    quor::app::OruChatWindowController::destroy(oldWindow);
}

int OpenChat(OruChannelHostEx* record, void* openContext)
{
    OruChatChannelEx* chat =
        OruChatChannelEx_New(static_cast<ChatChannelIface*>(openContext), TRUE, nullptr);
    if (!chat)
        return -1;
    ReplaceChat(record, chat, quor::app::OruChatWindowController::allocWithChannel(chat));
    return 1;
}

int Open(void* context, const char* name, uint32_t, void* openContext, OruChannelOpenHandle*)
{
    OruChannelHostEx* record = HostOf(context);
    if (Is(name, ORU_CHANNEL_NAME_CHAT))
        return OpenChat(record, openContext);
    if (Is(name, ORU_CHANNEL_NAME_CLIPBOARD) && openContext)
    {
        OruClipboardChannelEx* clipboard = OruQtClipboard_NewChannelObject(openContext);
        if (!clipboard)
            return -1;
        OruClipboardChannelEx_Free(record->clipboard.exchange(clipboard));
        return 1;
    }
    if (Is(name, ORU_CHANNEL_NAME_FILE_TRANSFER))
    {
        OruFileTransferChannelEx* object = OruFileTransferChannelEx_New(
            static_cast<OruFileTransferChannel*>(openContext), TRUE,
            [](std::function<void()> fn) { OruGui_Post(std::move(fn)); });
        if (!object)
            return -1;
        OruChannelHostWindows_Track(object);
        OruFileTransferChannelEx* old = record->fileTransfer.exchange(object);
        OruChannelHostWindows_Untrack(old);
        OruFileTransferChannelEx_Free(old);
        /* The window comes with the object; it shows when a file arrives. */
        OruChannelHostWindows_Post(object, &OruChannelHostWindows::LoadFileTransfers, name);
        return 1;
    }
    if (Is(name, ORU_CHANNEL_NAME_EXEC))
        return OruExecChannelEx_New(static_cast<OruExecChannel*>(openContext)) ? 1 : -1;
    if (!Is(name, ORU_CHANNEL_NAME_LOCAL))
        return 1; /* the other channels have no object of ours yet */
    OruLocalChannelEx* local = OruLocalChannelEx_New(static_cast<OruLocalChannel*>(openContext));
    if (!local)
        return -1;
    /* One local channel per host; a stale object is let go. */
    OruLocalChannelEx_Free(record->local.exchange(local));
    return 1;
}

int Start(void* context, const char* name, uint32_t, void*)
{
    /* Only the clipboard and file-transfer objects start anything. */
    if (Is(name, ORU_CHANNEL_NAME_FILE_TRANSFER) &&
        OruFileTransferChannelEx_Start(HostOf(context)->fileTransfer.load()) != 1)
        ORU_WLOG_ERR(TAG, "the file-transfer worker did not start");
    if (!Is(name, ORU_CHANNEL_NAME_CLIPBOARD))
        return 1;
    OruClipboardChannelEx* clipboard = HostOf(context)->clipboard.load();
    return clipboard ? OruClipboardChannelEx_Start(clipboard) : 1;
}

int Close(void* context, const char* name, uint32_t, void* openContext)
{
    if (Is(name, ORU_CHANNEL_NAME_EXEC))
        OruExecChannelEx_Free(OruExecChannelEx_Of(static_cast<OruExecChannel*>(openContext)));
    if (Is(name, ORU_CHANNEL_NAME_LOCAL))
        OruLocalChannelEx_Free(HostOf(context)->local.exchange(nullptr));
    if (Is(name, ORU_CHANNEL_NAME_CHAT))
        ReplaceChat(HostOf(context), nullptr, nullptr);
    if (Is(name, ORU_CHANNEL_NAME_CLIPBOARD))
        OruClipboardChannelEx_Free(HostOf(context)->clipboard.exchange(nullptr));
    if (Is(name, ORU_CHANNEL_NAME_FILE_TRANSFER))
    {
        /* Untracked first: a window call posted for it is dropped from here on. */
        OruFileTransferChannelEx* object = HostOf(context)->fileTransfer.exchange(nullptr);
        OruChannelHostWindows_Untrack(object);
        OruFileTransferChannelEx_Free(object);
    }
    return 1;
}

void* GetByName(void* context, const char* name)
{
    if (Is(name, ORU_CHANNEL_NAME_LOCAL))
        return HostOf(context)->local.load();
    if (Is(name, ORU_CHANNEL_NAME_CHAT))
    {
        std::lock_guard<std::mutex> guard(HostOf(context)->chatLock);
        return HostOf(context)->chat;
    }
    if (Is(name, ORU_CHANNEL_NAME_CLIPBOARD))
        return HostOf(context)->clipboard.load();
    if (Is(name, ORU_CHANNEL_NAME_FILE_TRANSFER))
        return HostOf(context)->fileTransfer.load();
    return nullptr;
}

/* The chat object that no Close let go (the one made at creation when no
 * chat channel ever opened) goes with the record. */
void FreeRecord(void* object)
{
    auto* record = static_cast<OruChannelHostEx*>(object);
    ReplaceChat(record, nullptr, nullptr);
    delete record;
}

} // namespace

void* OruChannelHostEx_New(void* channelHost)
{
    auto* host = static_cast<OruChannelHost*>(channelHost);
    if (!host)
        return nullptr;
    auto* record = new (std::nothrow) OruChannelHostEx{};
    if (!record)
        return nullptr;
    record->head.Free = FreeRecord;
    record->host = host;
    /* The local user can reach the chat window before a chat channel opens. */
    record->chat = OruChatChannelEx_New(nullptr, TRUE, nullptr);
    OruChannelHostWindows_Track(record->chat);
    record->chatWindow = quor::app::OruChatWindowController::allocWithChannel(record->chat);
    const bool registered =
        OruChannelHost_RegisterCallback(host, ORU_CHANNEL_HOST_CB_OPEN, OruCallback_Proc(Open),
                                        record) == 1 &&
        OruChannelHost_RegisterCallback(host, ORU_CHANNEL_HOST_CB_START, OruCallback_Proc(Start),
                                        record) == 1 &&
        OruChannelHost_RegisterCallback(host, ORU_CHANNEL_HOST_CB_CLOSE, OruCallback_Proc(Close),
                                        record) == 1 &&
        OruChannelHost_RegisterCallback(host, ORU_CHANNEL_HOST_CB_GET_BY_NAME,
                                        OruCallback_Proc(GetByName), record) == 1;
    if (!registered)
    {
        ORU_WLOG_ERR(TAG, "the channel host refused a callback");
        ReplaceChat(record, nullptr, nullptr);
        delete record;
        return nullptr;
    }
    /* Local channel, clipboard, file transfer, remote execution, chat. */
    if (OruChannelHost_LoadServerEntries(host) < 0)
        ORU_WLOG_ERR(TAG, "the server channels could not be announced");
    return record;
}

OruLocalChannelEx* OruLocalChannelEx_New(OruLocalChannel* channel)
{
    if (!channel)
        return nullptr;
    auto* local = new (std::nothrow) OruLocalChannelEx{};
    if (!local)
        return nullptr;
    local->manager = new (std::nothrow) quor::app::OruAccessControlManager();
    if (!local->manager)
    {
        delete local;
        return nullptr;
    }
    local->channel = channel;
    channel->userContext = local;
    channel->OnAccessRequest = OnAccessControlRequest;
    channel->ShowFileTransfers = ShowFileTransfers;
    channel->ShowSendFile = SendFile;
    channel->ShowChatWindow = ShowChatWindow;
    return local;
}

void OruLocalChannelEx_Free(OruLocalChannelEx* local)
{
    if (!local)
        return;
    if (local->channel && local->channel->userContext == local)
    {
        local->channel->OnAccessRequest = nullptr;
        local->channel->ShowFileTransfers = nullptr;
        local->channel->ShowSendFile = nullptr;
        local->channel->ShowChatWindow = nullptr;
        local->channel->userContext = nullptr;
    }
    delete local->manager;
    delete local;
}

void OruLocalChannelEx_SendAccessResponse(OruLocalChannelEx* local, uint16_t accessId,
                                          uint16_t reason)
{
    if (!local || !local->channel || !local->channel->SendAccessResponse)
        return;
    if (local->channel->SendAccessResponse(local->channel, accessId, reason) < 0)
        ORU_WLOG_WARN(TAG, "the answer to access request %u could not be sent",
                      static_cast<unsigned>(accessId));
}

void OruChannelHostWindows_Set(const OruChannelHostWindows* windows) { gWindows.store(windows); }

void OruChannelHostWindows_Post(void* object, void (*OruChannelHostWindows::*slot)(void*),
                                const char* name)
{
    const OruChannelHostWindows* windows = gWindows.load();
    if (!object || !windows || !(windows->*slot))
    {
        ORU_WLOG_DBG(TAG, "No %s window to show", name ? name : "");
        return;
    }
    const uint64_t generation = TrackedGeneration(object);
    if (generation == 0)
    {
        ORU_WLOG_DBG(TAG, "The %s object is gone", name ? name : "");
        return;
    }
    void (*function)(void*) = windows->*slot;
    OruGui_Post(
        [function, object, generation]
        {
            /* The object is let go on this thread too, so it cannot go while
             * the function runs. */
            if (TrackedGeneration(object) == generation)
                function(object);
        });
}

void OruChannelHostWindows_Track(const void* object)
{
    if (!object)
        return;
    std::lock_guard<std::mutex> guard(gTrackedLock);
    gTracked[object] = gNextGeneration++;
}

void OruChannelHostWindows_Untrack(const void* object)
{
    if (!object)
        return;
    std::lock_guard<std::mutex> guard(gTrackedLock);
    gTracked.erase(object);
}
