/*
 * The chat object (chat_channel_ex.h).
 */
#include "platform/linux/app/chat_channel_ex.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <new>
#include <set>

#include "core/app.h"
#include "core/settings_accessors.h"
#include "platform/linux/app/main_window_model.h"
#include "platform/linux/app/sharee_ex.h"
#include "utils/file.h"
#include "utils/i18n.h"
#include "utils/log_macros.h"

#define TAG "OruChat"

namespace
{

const OruCallback kCallbackTemplate[] = {
    {"OnShow", nullptr, nullptr},       {"OnSync", nullptr, nullptr}, {"OnText", nullptr, nullptr},
    {"OnNameChange", nullptr, nullptr}, {nullptr, nullptr, nullptr},
};

using ShowFn = void(void*, OruChatChannelEx*);
using SyncFn = void(void*, OruChatChannelEx*, uint32_t);
using TextFn = void(void*, OruChatChannelEx*, uint32_t, uint32_t, const char*);

/* The live objects and every callback table (see the header). */
std::mutex gLock;
std::set<OruChatChannelEx*> gLive;

/* The object of a record while it is live; call with gLock held. */
OruChatChannelEx* LiveOf(ChatChannelIface* channel)
{
    auto* chat = channel ? static_cast<OruChatChannelEx*>(channel->context) : nullptr;
    return chat && gLive.count(chat) ? chat : nullptr;
}

std::string Unknown()
{
    const char* text = OruT("unknown");
    return text ? text : "Unknown";
}

std::string Taken(char* text)
{
    std::string out = text ? text : "";
    free(text);
    return out;
}

/* ---- Handler slots (the channel's worker) ---- */

void OnStart(ChatChannelIface* channel)
{
    std::lock_guard<std::mutex> guard(gLock);
    OruChatChannelEx* chat = LiveOf(channel);
    if (!chat)
        return;
    /* The sharing side's object reads the configuration file, which holds no
     * name until the user sets one: it goes by the name the main window
     * gives the user then. */
    const char* name = OruSettings_GetFriendlyName(chat->settings);
    std::string local =
        name && *name ? std::string(name) : quor::app::OruMainWindow_DefaultFriendlyName();
    if (local.empty())
        local = Unknown();
    channel->SetFriendlyName(channel, local.c_str());
    channel->SetStatus(channel, ORU_CHAT_STATUS_UNKNOWN, "");
    channel->SetCapabilities(channel, channel->GetCapabilities(channel) | ORU_CHAT_CAP_EMOJI);
}

void OnSync(ChatChannelIface* channel, uint32_t timestamp, uint32_t, const char* name,
            uint8_t presence, const char* status)
{
    ORU_WLOG_DBG(TAG, "Received Sync message: friendly name: \"%s\" presence: %s, status: \"%s\"",
                 name, OruChat_GetStatusName(presence), status);
    std::lock_guard<std::mutex> guard(gLock);
    OruChatChannelEx* chat = LiveOf(channel);
    if (!chat)
        return;
    chat->synced = 1;
    if (const OruCallback* entry = OruCallback_GetSlot(chat->callbacks, ORU_CHAT_EX_CB_ON_SYNC))
        OruCallback_Function<SyncFn>(entry)(entry->context, chat, timestamp);
}

void OnText(ChatChannelIface* channel, uint32_t, uint32_t timestamp, uint32_t messageId,
            const char* text)
{
    ORU_WLOG_DBG(TAG, "Received Text message (%d)", static_cast<int>(messageId));
    std::lock_guard<std::mutex> guard(gLock);
    OruChatChannelEx* chat = LiveOf(channel);
    if (!chat)
        return;
    if (const OruCallback* entry = OruCallback_GetSlot(chat->callbacks, ORU_CHAT_EX_CB_ON_TEXT))
        OruCallback_Function<TextFn>(entry)(entry->context, chat, timestamp, messageId, text);
}

void OnRead(ChatChannelIface*, uint32_t, uint32_t messageId)
{
    ORU_WLOG_DBG(TAG, "Received Read notification for message %d", static_cast<int>(messageId));
}

void OnTyping(ChatChannelIface*, uint32_t, uint8_t typing)
{
    ORU_WLOG_DBG(TAG, "Received Typing notification typing: %s", typing ? "true" : "false");
}

void OnNameChange(ChatChannelIface* channel, uint32_t timestamp, const char* name)
{
    ORU_WLOG_DBG(TAG, "Received Name change notification: %s", name);
    std::lock_guard<std::mutex> guard(gLock);
    OruChatChannelEx* chat = LiveOf(channel);
    if (!chat)
        return;
    chat->nameChanged = 1;
    if (const OruCallback* entry =
            OruCallback_GetSlot(chat->callbacks, ORU_CHAT_EX_CB_ON_NAME_CHANGE))
        OruCallback_Function<SyncFn>(entry)(entry->context, chat, timestamp);
}

void OnStatusChange(ChatChannelIface*, uint32_t, uint8_t presence, const char* status)
{
    ORU_WLOG_DBG(TAG, "Received Status change notification: presence: %s, text: \"%s\"",
                 OruChat_GetStatusName(presence), status);
}

void OnPoke(ChatChannelIface*, uint32_t) { ORU_WLOG_DBG(TAG, "Received Poke"); }

char* GetLogPath(ChatChannelIface* channel)
{
    std::lock_guard<std::mutex> guard(gLock);
    OruChatChannelEx* chat = LiveOf(channel);
    return chat ? OruChatChannelEx_GetLogPath(chat) : nullptr;
}

void SetHandlers(ChatChannelIface* channel, bool attach)
{
    channel->OnStart = attach ? OnStart : nullptr;
    channel->OnSync = attach ? OnSync : nullptr;
    channel->OnText = attach ? OnText : nullptr;
    channel->OnRead = attach ? OnRead : nullptr;
    channel->OnTyping = attach ? OnTyping : nullptr;
    channel->OnNameChange = attach ? OnNameChange : nullptr;
    channel->OnStatusChange = attach ? OnStatusChange : nullptr;
    channel->OnPoke = attach ? OnPoke : nullptr;
    channel->GetLogPath = attach ? GetLogPath : nullptr;
}

} // namespace

OruChatChannelEx* OruChatChannelEx_New(ChatChannelIface* channel, BOOL incoming,
                                       const OruSettings* settings)
{
    auto* chat = new (std::nothrow) OruChatChannelEx{};
    if (!chat)
        return nullptr;
    chat->incoming = incoming ? 1 : 0;
    if (settings)
        chat->settings = OruSettings_Clone(settings);
    else
    {
        chat->settings = OruSettings_New(0, nullptr);
        OruApp* app = OruApp_Get();
        const char* file = app ? OruApp_GetConfigFile(app) : nullptr;
        /* A missing or unreadable file leaves the defaults. */
        if (chat->settings && file)
            (void)OruSettings_LoadFile(chat->settings, file);
        if (app)
            OruApp_Release();
    }
    if (!chat->settings || !OruCallback_Init(chat->callbacks, kCallbackTemplate))
    {
        OruSettings_Free(chat->settings);
        delete chat;
        return nullptr;
    }
    chat->refs = 1;
    std::lock_guard<std::mutex> guard(gLock);
    gLive.insert(chat);
    if (channel)
    {
        chat->channel = channel;
        channel->context = chat;
        SetHandlers(channel, true);
    }
    return chat;
}

void OruChatChannelEx_Free(OruChatChannelEx* chat)
{
    if (!chat)
        return;
    {
        std::lock_guard<std::mutex> guard(gLock);
        gLive.erase(chat);
        if (chat->channel && chat->channel->context == chat)
        {
            SetHandlers(chat->channel, false);
            chat->channel->context = nullptr;
        }
        chat->channel = nullptr;
    }
    OruChatChannelEx_Release(chat);
}

void OruChatChannelEx_Retain(OruChatChannelEx* chat)
{
    if (chat)
        chat->refs.fetch_add(1);
}

void OruChatChannelEx_Release(OruChatChannelEx* chat)
{
    if (!chat || chat->refs.fetch_sub(1) != 1)
        return;
    OruSettings_Free(chat->settings);
    delete chat;
}

BOOL OruChatChannelEx_RegisterCallback(OruChatChannelEx* chat, const char* name,
                                       OruCallbackProc function, void* context)
{
    if (!chat)
        return FALSE;
    std::lock_guard<std::mutex> guard(gLock);
    return OruCallback_Register(chat->callbacks, name, function, context);
}

void OruChatChannelEx_Show(OruChatChannelEx* chat)
{
    std::lock_guard<std::mutex> guard(gLock);
    if (!chat || !gLive.count(chat))
        return;
    if (const OruCallback* entry = OruCallback_GetSlot(chat->callbacks, ORU_CHAT_EX_CB_ON_SHOW))
        OruCallback_Function<ShowFn>(entry)(entry->context, chat);
}

BOOL OruChatChannelEx_HasChannel(const OruChatChannelEx* chat)
{
    std::lock_guard<std::mutex> guard(gLock);
    return chat && chat->channel ? TRUE : FALSE;
}
BOOL OruChatChannelEx_IsSynced(const OruChatChannelEx* chat)
{
    return chat && chat->synced.load() ? TRUE : FALSE;
}
BOOL OruChatChannelEx_IsNameChanged(const OruChatChannelEx* chat)
{
    return chat && chat->nameChanged.load() ? TRUE : FALSE;
}
BOOL OruChatChannelEx_IsIncoming(const OruChatChannelEx* chat)
{
    return chat && chat->incoming ? TRUE : FALSE;
}

int OruChatChannelEx_SendText(OruChatChannelEx* chat, const char* text)
{
    if (!chat)
        return -1;
    /* Under the lock, so the channel cannot be unlinked and closed during
     * the send; a send does not wait for the chat worker. */
    std::lock_guard<std::mutex> guard(gLock);
    return OruChat_SendText(chat->channel, text, 0);
}

std::string OruChatChannelEx_GetFriendlyName(OruChatChannelEx* chat)
{
    std::lock_guard<std::mutex> guard(gLock);
    if (!chat || !chat->synced.load() || !chat->channel)
        return Unknown();
    return Taken(chat->channel->GetFriendlyName(chat->channel));
}

std::string OruChatChannelEx_GetRemoteFriendlyName(OruChatChannelEx* chat)
{
    std::lock_guard<std::mutex> guard(gLock);
    if (!chat || !chat->synced.load() || !chat->channel)
        return Unknown();
    return Taken(OruChat_GetRemoteFriendlyName(chat->channel));
}

char* OruChatChannelEx_GetLogPath(OruChatChannelEx* chat)
{
    if (!chat || !OruSettings_GetBoolOption(chat->settings, "ChatLogEnabled"))
        return nullptr;
    std::string id = "Incoming";
    if (!chat->incoming)
    {
        const char* target = OruSettings_GetTargetId(chat->settings);
        char* safe = OruFile_SanitizeName(target ? target : "", 0);
        id = Taken(safe);
        if (id.empty() || id == "." || id == "..")
            return nullptr;
    }
    std::string base;
    const char* configured = OruSettings_GetStringOption(chat->settings, "ChatLogPath");
    if (configured && *configured)
        base = configured;
    else
    {
        OruApp* app = OruApp_Get();
        const char* logs = app ? OruApp_GetLogPath(app) : nullptr;
        if (logs)
            base = logs;
        if (app)
            OruApp_Release();
    }
    if (base.empty())
        return nullptr;
    const std::string folder = (std::filesystem::path(base) / ("ChatHistory-" + id)).string();
    return strdup(folder.c_str());
}

namespace
{

void* CreateForSession(void* channelIface, OruSettings* settings)
{
    return OruChatChannelEx_New(static_cast<ChatChannelIface*>(channelIface), FALSE, settings);
}

void FreeForSession(void* object) { OruChatChannelEx_Free(static_cast<OruChatChannelEx*>(object)); }

const OruShareeExChannelOps kSessionOps = {CreateForSession, nullptr, FreeForSession};

} // namespace

void OruChatChannelEx_Install(void) { OruShareeEx_SetChannelOps(ORU_SHAREE_EX_CHAT, &kSessionOps); }

void OruChatChannelEx_ShowObject(void* chat)
{
    OruChatChannelEx_Show(static_cast<OruChatChannelEx*>(chat));
}
