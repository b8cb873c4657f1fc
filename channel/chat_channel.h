/*
 * The chat channel "OruChat": text messages, read receipts, typing notices,
 * pokes, friendly names and presence between the two users of a session,
 * with a history file per channel. Written in the service layer's style on
 * the channel binding (channel/channel_binding.h); the front end reaches it
 * through one record, ChatChannelIface, that holds the channel's operations
 * and the front end's handlers side by side. The client entry runs on the
 * viewing side, the server entry on the sharing side; the client sends its
 * Sync when the channel starts and the server answers the client's Sync
 * with its own.
 *
 * Threads and locks: events arrive on the channel manager's (or channel
 * host's) threads; received messages are handled one at a time, in arrival
 * order, on the channel's own worker (the binding's RequestWorker). The
 * open event function's start and stop and the worker serialise on the
 * channel's work lock, and the handlers run on the worker under it; a
 * received request is queued without it, so a caller holding a lock of its
 * own never waits for a handler that is sending. Names, status texts, presences,
 * capabilities, the message counter and the synced flag sit under a state
 * lock of their own, taken only for short copies: the record's operations
 * may be called on any thread, handlers included, and every text getter
 * hands out a copy.
 *
 * Results: the Send operations and OruChat_SendText give the channel's
 * Call result (1 sent), or -1 before the channel started, for a message
 * over the limits, or for a NULL chat.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "channel/channel.h"
#include "channel/channel_binding.h"

/* Registration flags of the two entries. */
#define ORU_CHAT_CLIENT_FLAGS 0x00070000u
#define ORU_CHAT_SERVER_FLAGS 0x00060000u

/* The limits of the texts of Sync, Name and Status messages, in bytes. */
#define ORU_CHAT_MAX_FRIENDLY_NAME 64
#define ORU_CHAT_MAX_STATUS_TEXT 256

/* ChatMsgFlags: defined, never set or read by this channel. */
#define ORU_CHAT_MSG_FLAG_FAILURE 0x80
/* ChatTextFlags (Text flags). */
#define ORU_CHAT_TEXT_FLAG_SNIPPET 0x01
/* ChatTypingFlags (Typing flags). */
#define ORU_CHAT_TYPING_FLAG_TYPING 0x01

/* ChatCapabilities (Sync capabilities); only these three bits are kept. */
#define ORU_CHAT_CAP_EMOJI 0x1u
#define ORU_CHAT_CAP_POKE 0x2u
#define ORU_CHAT_CAP_READ 0x4u
#define ORU_CHAT_CAP_MASK 0x7u

/* ChatStatus (presence). A received presence outside 1..7 is stored as 0. */
#define ORU_CHAT_STATUS_UNKNOWN 0
#define ORU_CHAT_STATUS_AVAILABLE 1
#define ORU_CHAT_STATUS_AWAY 2
#define ORU_CHAT_STATUS_IDLE 3
#define ORU_CHAT_STATUS_BUSY 4
#define ORU_CHAT_STATUS_DO_NOT_DISTURB 5
#define ORU_CHAT_STATUS_INVISIBLE 6
#define ORU_CHAT_STATUS_OFFLINE 7

typedef struct _ChatChannelIface ChatChannelIface;

/* The record shared by the channel and the front end. Fields marked
 * "channel" are filled by the channel before the front end sees the record
 * (it is the context of the channel's Open); the front end fills context,
 * the handler slots and GetLogPath before the channel starts (each may stay
 * NULL; the channel then skips the call). Texts crossing the record are
 * NUL-terminated UTF-8. Every text getter returns a new copy that the
 * caller frees with free(), or NULL when memory runs out. Handlers run on
 * the channel's worker; their text arguments are valid during the call. */
struct _ChatChannelIface
{
    void* context;         /* front end: its chat object */
    BOOL server;           /* channel: sharing side */
    GUID channelSessionId; /* channel: random, reported by the usage events */

    uint32_t (*GetCapabilities)(ChatChannelIface* chat);
    void (*SetCapabilities)(ChatChannelIface* chat, uint32_t capabilities); /* bits 0..2 */
    char* (*GetFriendlyName)(ChatChannelIface* chat);                       /* "" until set */
    char* (*GetRemoteFriendlyName)(ChatChannelIface* chat);                 /* "" until received */
    /* Stores a copy; once synced also sends a Name message. */
    void (*SetFriendlyName)(ChatChannelIface* chat, const char* name);
    char* (*GetStatusText)(ChatChannelIface* chat);
    char* (*GetRemoteStatusText)(ChatChannelIface* chat);
    uint8_t (*GetPresence)(ChatChannelIface* chat);
    uint8_t (*GetRemotePresence)(ChatChannelIface* chat);
    /* Stores both (presence as given); once synced also sends a Status. */
    void (*SetStatus)(ChatChannelIface* chat, uint8_t presence, const char* text);

    void (*OnStart)(ChatChannelIface* chat);
    void (*OnSync)(ChatChannelIface* chat, uint32_t timestamp, uint32_t capabilities,
                   const char* name, uint8_t presence, const char* status);
    void (*OnText)(ChatChannelIface* chat, uint32_t unused, uint32_t timestamp, uint32_t messageId,
                   const char* text);
    void (*OnRead)(ChatChannelIface* chat, uint32_t timestamp, uint32_t messageId);
    void (*OnTyping)(ChatChannelIface* chat, uint32_t timestamp, uint8_t typing);
    void (*OnNameChange)(ChatChannelIface* chat, uint32_t timestamp, const char* name);
    void (*OnStatusChange)(ChatChannelIface* chat, uint32_t timestamp, uint8_t presence,
                           const char* status);
    void (*OnPoke)(ChatChannelIface* chat, uint32_t timestamp);
    /* The history folder as a new text (the channel frees it), or NULL when
     * history is off. */
    char* (*GetLogPath)(ChatChannelIface* chat);

    int (*SendText)(ChatChannelIface* chat, const char* text, uint8_t snippet);
    int (*SendRead)(ChatChannelIface* chat, uint32_t messageId);
    int (*SendTyping)(ChatChannelIface* chat, uint8_t flags);
    int (*SendPoke)(ChatChannelIface* chat);
};

namespace quor::chat
{

enum class ChatMsgType : uint8_t
{
    Sync = 0,
    Text = 1,
    Read = 2,
    Typing = 3,
    Name = 4,
    Status = 5,
    Poke = 6,
    Unknown = 7,
};

/* The 8-byte header: subtype, flags, reserved 0, timestamp. */
struct ChatMsgHdr
{
    ChatMsgType subtype = ChatMsgType::Unknown;
    uint8_t flags = 0;
    uint16_t reserved = 0;
    uint32_t timestamp = 0;
};

/* One chat message: the header and the fields of every body; each type
 * uses its own (Sync: capabilities, friendly_name, presence, status_text;
 * Text: session_id, message_id, text; Read: session_id, message_id; Name:
 * friendly_name; Status: presence, status_text; Typing and Poke: none). */
struct ChatMsg : channel::Message
{
    ChatMsgHdr header;
    uint32_t capabilities = 0;
    std::string friendly_name;
    uint8_t presence = 0;
    std::string status_text;
    uint32_t session_id = 0;
    uint32_t message_id = 0;
    std::string text;

    /* Messages stamped with the current time. */
    static ChatMsg Sync(uint32_t capabilities, std::string name, uint8_t presence,
                        std::string status);
    static ChatMsg Text(uint32_t messageId, std::string text, uint8_t flags);
    static ChatMsg Read(uint32_t messageId);
    static ChatMsg Typing(uint8_t flags);
    static ChatMsg Name(std::string name);
    static ChatMsg Status(uint8_t presence, std::string status);
    static ChatMsg Poke();

    size_t size() const override;
    /* InvalidMsg for a name over 64 or a status text over 256 bytes,
     * Serialization for a string over 65535 bytes or the Unknown type. */
    channel::Result<bool> encode(std::vector<uint8_t>& out) const override;
    /* Io for a short payload, UnknownMsgType for a subtype above 6,
     * InvalidMsg for a name or status text over the limits, Deserialization
     * for text that is not UTF-8. Bytes after the body are ignored. */
    static channel::Result<ChatMsg> decode(const uint8_t* data, size_t size);
};

/* u16 length, the bytes, NUL; Serialization over 65535 bytes. */
channel::Result<bool> write_string(std::vector<uint8_t>& out, const std::string& text);
/* Io when the length, the bytes or the terminator byte are missing (the
 * terminator is consumed unread); Deserialization when not UTF-8. */
channel::Result<std::string> read_string(channel::ByteReader& reader);
/* Seconds since 1970-01-01 00:00 UTC, cut to 32 bits. */
uint32_t timestamp();

} // namespace quor::chat

/* The entry functions: Init with "OruChat", 0x70000 (client) or 0x60000
 * (server) and the matching init event function. */
ORU_MUST_CHECK int OruChatClient_ChannelEntry(ORU_CHANNEL_MANAGER* channelInterface);
ORU_MUST_CHECK int OruChatServer_ChannelEntry(ORU_CHANNEL_MANAGER* channelInterface);

/* EVENT_OPEN creates the record and opens the channel (Open's result);
 * EVENT_CLOSE closes it, joins the worker and frees the record (1); other
 * events -1. */
ORU_MUST_CHECK int OruChatClient_InitEvent(ORU_CHANNEL_MANAGER* channelInterface, void* context,
                                           OruChannelInitHandle initHandle, int event, void* arg1,
                                           void* arg2);
ORU_MUST_CHECK int OruChatServer_InitEvent(ORU_CHANNEL_MANAGER* channelInterface, void* context,
                                           OruChannelInitHandle initHandle, int event, void* arg1,
                                           void* arg2);

/* The open event function: EVENT_IRP queues a copy for the worker once
 * started, EVENT_START starts the worker, the history and the handshake,
 * EVENT_STOP queues the worker's stop. 1 (-1 when the work lock is lost). */
int OruChatChannel_OpenEvent(void* context, OruChannelOpenHandle openHandle, int event, void* arg1,
                             void* arg2);

/* The front end's calls in front of the record. OruChat_SendText logs the
 * usage event "chat"/"send_message" first; OruChat_LogEvent logs the event
 * with the given name only. OruChat_GetRemoteFriendlyName gives a copy to
 * free(), NULL for a NULL chat; OruChat_SetFriendlyName 1, or -1 for a NULL
 * chat or name. */
ORU_MUST_CHECK int OruChat_SendText(ChatChannelIface* chat, const char* text, uint32_t flag);
void OruChat_LogEvent(ChatChannelIface* chat, const char* name);
ORU_MUST_CHECK char* OruChat_GetRemoteFriendlyName(ChatChannelIface* chat);
ORU_MUST_CHECK int OruChat_SetFriendlyName(ChatChannelIface* chat, const char* name);
/* "Available" ... "Offline" for 1..7, "Unknown" otherwise. Static text. */
const char* OruChat_GetStatusName(uint8_t presence);

/* A zeroed record of the record's size, or NULL; NULL frees nothing. */
ORU_MUST_CHECK ChatChannelIface* OruChatChannel_New(void);
void OruChatChannel_Free(ChatChannelIface* chat);
