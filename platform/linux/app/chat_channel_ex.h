/*
 * The chat object of the user interface, one per chat channel of a session
 * (and, on the sharing side, one without a channel until a chat channel
 * opens). It fills the handler slots of the channel's record
 * (channel/chat_channel.h), sets the local name, presence and capabilities
 * when the channel starts, names the history folder, and turns the
 * channel's events into the named callbacks "OnShow", "OnSync", "OnText"
 * and "OnNameChange" that the chat window registers for. Qt-free.
 *
 * Threads and locks: the handlers run on the chat channel's worker; the
 * window's calls on the GUI thread; Show on any thread. One process-wide
 * lock guards the set of live objects and every callback table: a handler
 * runs only while its object is live, callbacks fire under the lock (they
 * only queue work), and after OruChatChannelEx_Free or an unregister returns
 * no callback of that object or slot runs any more. Callbacks must not call
 * back into this module.
 *
 * Callback signatures (context is the registered one):
 *   "OnShow"       void (void* context, OruChatChannelEx* chat)
 *   "OnSync"       void (void* context, OruChatChannelEx* chat, uint32_t timestamp)
 *   "OnText"       void (void* context, OruChatChannelEx* chat, uint32_t timestamp,
 *                        uint32_t messageId, const char* text)   text valid during the call
 *   "OnNameChange" void (void* context, OruChatChannelEx* chat, uint32_t timestamp)
 *
 * Results: OruChatChannelEx_SendText gives OruChat_SendText's result, -1
 * for NULL; RegisterCallback TRUE or FALSE.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include <winpr/wtypes.h>

#include "channel/chat_channel.h"
#include "core/settings.h"
#include "utils/attributes.h"
#include "utils/callback.h"

/* Slots of the callback table, in order. */
enum
{
    ORU_CHAT_EX_CB_ON_SHOW = 0,
    ORU_CHAT_EX_CB_ON_SYNC,
    ORU_CHAT_EX_CB_ON_TEXT,
    ORU_CHAT_EX_CB_ON_NAME_CHANGE,
    ORU_CHAT_EX_CB_COUNT
};

typedef struct oru_chat_channel_ex
{
    ChatChannelIface* channel; /* or NULL */
    OruSettings* settings;     /* owned */
    BYTE incoming;             /* sharing side */
    std::atomic<BYTE> synced;
    std::atomic<BYTE> nameChanged;
    OruCallback callbacks[ORU_CHAT_EX_CB_COUNT + 1];
    std::atomic<int> refs; /* the creator's and each window's */
} OruChatChannelEx;

/* A new object; with a channel, both are linked and the handler slots
 * filled. settings is copied; NULL loads the user's configuration file.
 * NULL when memory fails. */
ORU_MUST_CHECK OruChatChannelEx* OruChatChannelEx_New(ChatChannelIface* channel, BOOL incoming,
                                                      const OruSettings* settings);
/* Unlinks the object from its channel at once (its handler slots cleared;
 * no handler of it runs after the return) and drops the creator's
 * reference: the memory goes with the last reference, so a window that
 * still holds one may outlive the channel. Call before the channel's record
 * is freed. NULL does nothing. */
void OruChatChannelEx_Free(OruChatChannelEx* chat);
/* A window's reference (taken at creation, dropped at destruction). */
void OruChatChannelEx_Retain(OruChatChannelEx* chat);
void OruChatChannelEx_Release(OruChatChannelEx* chat);

/* Registers (function NULL: clears) a named callback. */
ORU_MUST_CHECK BOOL OruChatChannelEx_RegisterCallback(OruChatChannelEx* chat, const char* name,
                                                      OruCallbackProc function, void* context);
/* Fires "OnShow"; nothing for NULL or an object that is no longer live. */
void OruChatChannelEx_Show(OruChatChannelEx* chat);

BOOL OruChatChannelEx_HasChannel(const OruChatChannelEx* chat);
BOOL OruChatChannelEx_IsSynced(const OruChatChannelEx* chat);
BOOL OruChatChannelEx_IsNameChanged(const OruChatChannelEx* chat);
BOOL OruChatChannelEx_IsIncoming(const OruChatChannelEx* chat);

ORU_MUST_CHECK int OruChatChannelEx_SendText(OruChatChannelEx* chat, const char* text);

/* The local and the peer's names once synced, else the text of "unknown". */
std::string OruChatChannelEx_GetFriendlyName(OruChatChannelEx* chat);
std::string OruChatChannelEx_GetRemoteFriendlyName(OruChatChannelEx* chat);

/* The history folder as a new text (free()), or NULL when ChatLogEnabled is
 * off or the folder name would not be safe: "ChatHistory-" and "Incoming"
 * on the sharing side or the sanitised TargetId, inside ChatLogPath or the
 * application's log folder. */
ORU_MUST_CHECK char* OruChatChannelEx_GetLogPath(OruChatChannelEx* chat);

/* Installs the chat object's constructor and free function for the viewer
 * sessions' "OruChat" channel (sharee_ex.h). Once, at start-up. */
void OruChatChannelEx_Install(void);

/* The window function of the local channel's and the host process's show
 * request: OruChatChannelEx_Show of the object (a void* chat object). */
void OruChatChannelEx_ShowObject(void* chat);
