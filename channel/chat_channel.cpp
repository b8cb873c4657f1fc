/*
 * The chat channel (see chat_channel.h): its messages, its record's
 * operations, its event functions, its worker and its history file.
 */
#include "channel/chat_channel.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <new>
#include <system_error>
#include <type_traits>

#include <fcntl.h>
#include <unistd.h>

#include "core/access_control.h"
#include "core/io_request.h"
#include "analytics/analytics.h"
#include "utils/file.h"
#include "utils/random.h"
#include "utils/utf8.h"

namespace quor::chat
{

using channel::ChannelError;
using channel::Result;

namespace
{

ChatMsg Stamped(ChatMsgType type, uint8_t flags)
{
    ChatMsg msg;
    msg.header.subtype = type;
    msg.header.flags = flags;
    msg.header.timestamp = timestamp();
    return msg;
}

Result<bool> WriteLimited(std::vector<uint8_t>& out, const std::string& text, size_t limit)
{
    if (text.size() > limit)
        return ChannelError::of(ChannelError::Kind::InvalidMsg);
    return write_string(out, text);
}

Result<std::string> ReadLimited(channel::ByteReader& reader, size_t limit)
{
    Result<std::string> text = read_string(reader);
    if (text.ok() && text.value().size() > limit)
        return ChannelError::of(ChannelError::Kind::InvalidMsg);
    return text;
}

} // namespace

ChatMsg ChatMsg::Sync(uint32_t capabilities, std::string name, uint8_t presence, std::string status)
{
    ChatMsg msg = Stamped(ChatMsgType::Sync, 0);
    msg.capabilities = capabilities;
    msg.friendly_name = std::move(name);
    msg.presence = presence;
    msg.status_text = std::move(status);
    return msg;
}

ChatMsg ChatMsg::Text(uint32_t messageId, std::string text, uint8_t flags)
{
    ChatMsg msg = Stamped(ChatMsgType::Text, flags & ORU_CHAT_TEXT_FLAG_SNIPPET);
    msg.message_id = messageId;
    msg.text = std::move(text);
    return msg;
}

ChatMsg ChatMsg::Read(uint32_t messageId)
{
    ChatMsg msg = Stamped(ChatMsgType::Read, 0);
    msg.message_id = messageId;
    return msg;
}

ChatMsg ChatMsg::Typing(uint8_t flags) { return Stamped(ChatMsgType::Typing, flags); }

ChatMsg ChatMsg::Name(std::string name)
{
    ChatMsg msg = Stamped(ChatMsgType::Name, 0);
    msg.friendly_name = std::move(name);
    return msg;
}

ChatMsg ChatMsg::Status(uint8_t presence, std::string status)
{
    ChatMsg msg = Stamped(ChatMsgType::Status, 0);
    msg.presence = presence;
    msg.status_text = std::move(status);
    return msg;
}

ChatMsg ChatMsg::Poke() { return Stamped(ChatMsgType::Poke, 0); }

size_t ChatMsg::size() const
{
    const size_t head = 8;
    switch (header.subtype)
    {
    case ChatMsgType::Sync:
        return head + 4 + 3 + friendly_name.size() + 1 + 3 + status_text.size();
    case ChatMsgType::Text:
        return head + 8 + 3 + text.size();
    case ChatMsgType::Read:
        return head + 8;
    case ChatMsgType::Name:
        return head + 3 + friendly_name.size();
    case ChatMsgType::Status:
        return head + 1 + 3 + status_text.size();
    default:
        return head;
    }
}

Result<bool> ChatMsg::encode(std::vector<uint8_t>& out) const
{
    channel::put_u8(out, static_cast<uint8_t>(header.subtype));
    channel::put_u8(out, header.flags);
    channel::put_u16(out, header.reserved);
    channel::put_u32(out, header.timestamp);
    switch (header.subtype)
    {
    case ChatMsgType::Sync:
    {
        channel::put_u32(out, capabilities);
        if (Result<bool> r = WriteLimited(out, friendly_name, ORU_CHAT_MAX_FRIENDLY_NAME); !r.ok())
            return r;
        channel::put_u8(out, presence);
        return WriteLimited(out, status_text, ORU_CHAT_MAX_STATUS_TEXT);
    }
    case ChatMsgType::Text:
        channel::put_u32(out, session_id);
        channel::put_u32(out, message_id);
        return write_string(out, text);
    case ChatMsgType::Read:
        channel::put_u32(out, session_id);
        channel::put_u32(out, message_id);
        return true;
    case ChatMsgType::Name:
        return WriteLimited(out, friendly_name, ORU_CHAT_MAX_FRIENDLY_NAME);
    case ChatMsgType::Status:
        channel::put_u8(out, presence);
        return WriteLimited(out, status_text, ORU_CHAT_MAX_STATUS_TEXT);
    case ChatMsgType::Typing:
    case ChatMsgType::Poke:
        return true;
    default:
        return ChannelError::of(ChannelError::Kind::Serialization);
    }
}

Result<ChatMsg> ChatMsg::decode(const uint8_t* data, size_t size)
{
    channel::ByteReader reader(data, size);
    ChatMsg msg;
    const Result<uint8_t> subtype = reader.u8();
    const Result<uint8_t> flags = reader.u8();
    const Result<uint16_t> reserved = reader.u16();
    const Result<uint32_t> stamp = reader.u32();
    if (!stamp.ok())
        return stamp.error();
    if (!subtype.ok() || !flags.ok() || !reserved.ok())
        return ChannelError::short_buffer();
    if (subtype.value() > static_cast<uint8_t>(ChatMsgType::Poke))
        return ChannelError::of(ChannelError::Kind::UnknownMsgType);
    msg.header.subtype = static_cast<ChatMsgType>(subtype.value());
    msg.header.flags = flags.value();
    msg.header.reserved = reserved.value();
    msg.header.timestamp = stamp.value();
    switch (msg.header.subtype)
    {
    case ChatMsgType::Sync:
    {
        const Result<uint32_t> caps = reader.u32();
        if (!caps.ok())
            return caps.error();
        Result<std::string> name = ReadLimited(reader, ORU_CHAT_MAX_FRIENDLY_NAME);
        if (!name.ok())
            return name.error();
        const Result<uint8_t> presence = reader.u8();
        if (!presence.ok())
            return presence.error();
        Result<std::string> status = ReadLimited(reader, ORU_CHAT_MAX_STATUS_TEXT);
        if (!status.ok())
            return status.error();
        msg.capabilities = caps.value();
        msg.friendly_name = name.value();
        msg.presence = presence.value();
        msg.status_text = status.value();
        return msg;
    }
    case ChatMsgType::Text:
    case ChatMsgType::Read:
    {
        const Result<uint32_t> session = reader.u32();
        if (!session.ok())
            return session.error();
        const Result<uint32_t> id = reader.u32();
        if (!id.ok())
            return id.error();
        msg.session_id = session.value();
        msg.message_id = id.value();
        if (msg.header.subtype == ChatMsgType::Read)
            return msg;
        Result<std::string> text = read_string(reader);
        if (!text.ok())
            return text.error();
        msg.text = text.value();
        return msg;
    }
    case ChatMsgType::Name:
    {
        Result<std::string> name = ReadLimited(reader, ORU_CHAT_MAX_FRIENDLY_NAME);
        if (!name.ok())
            return name.error();
        msg.friendly_name = name.value();
        return msg;
    }
    case ChatMsgType::Status:
    {
        const Result<uint8_t> presence = reader.u8();
        if (!presence.ok())
            return presence.error();
        Result<std::string> status = ReadLimited(reader, ORU_CHAT_MAX_STATUS_TEXT);
        if (!status.ok())
            return status.error();
        msg.presence = presence.value();
        msg.status_text = status.value();
        return msg;
    }
    default:
        return msg;
    }
}

Result<bool> write_string(std::vector<uint8_t>& out, const std::string& text)
{
    if (text.size() > 0xFFFF)
        return ChannelError::of(ChannelError::Kind::Serialization);
    channel::put_u16(out, static_cast<uint16_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
    channel::put_u8(out, 0);
    return true;
}

Result<std::string> read_string(channel::ByteReader& reader)
{
    const Result<uint16_t> length = reader.u16();
    if (!length.ok())
        return length.error();
    const Result<const uint8_t*> bytes = reader.bytes(length.value());
    if (!bytes.ok())
        return bytes.error();
    /* The terminator must be there; its value is not looked at. */
    const Result<uint8_t> terminator = reader.u8();
    if (!terminator.ok())
        return terminator.error();
    const char* text = reinterpret_cast<const char*>(bytes.value());
    if (!OruUtf8_IsValid(text, length.value()))
        return ChannelError::of(ChannelError::Kind::Deserialization);
    return std::string(text, length.value());
}

uint32_t timestamp() { return static_cast<uint32_t>(static_cast<uint64_t>(time(nullptr))); }

} // namespace quor::chat

namespace
{

using quor::chat::ChatMsg;
using quor::chat::ChatMsgType;

struct UserInfo
{
    std::string name;
    std::string status;
    uint8_t presence = 0;
};

struct ChatChannel;

/* The record and its owner: the record comes first, so a record pointer
 * converts back to the block. */
struct RecordBlock
{
    ChatChannelIface iface;
    ChatChannel* owner;
};
static_assert(std::is_standard_layout_v<RecordBlock>, "the record converts back to its block");

/* The channel state. workLock serialises the open event function's start
 * and stop with the worker (handlers run under it; received requests are
 * queued without it); stateLock guards the fields below it,
 * taken alone and only for short copies. The worker, last so that it ends
 * before the rest goes, holds the owned request copies. */
struct ChatChannel
{
    RecordBlock block{};
    std::mutex workLock;
    std::atomic<bool> started{false};
    /* The chat right (access-control feature 6) has been seen on; never
     * taken back. */
    std::atomic<bool> enabled{false};

    std::mutex stateLock;
    quor::channel::Channel handle;
    UserInfo local;
    UserInfo remote;
    uint32_t counter = 0;
    uint32_t capabilities = ORU_CHAT_CAP_READ;
    bool synced = false;
    std::string logFile;   /* empty: no history */
    std::string logFolder; /* made with the first line */

    std::mutex logLock;         /* one history line at a time */
    bool logFolderMade = false; /* under logLock */

    quor::channel::RequestWorker worker{"chat"};

    ChatChannel(ORU_CHANNEL_MANAGER* table, OruChannelInitHandle initHandle)
        : handle(table, initHandle)
    {
    }
};

ChatChannel* Of(ChatChannelIface* chat)
{
    return chat ? reinterpret_cast<RecordBlock*>(chat)->owner : nullptr;
}

char* Copy(const std::string& text) { return strdup(text.c_str()); }

std::string Text(const char* text) { return text ? std::string(text) : std::string(); }

/* A received presence outside 1..7 counts as Unknown. */
uint8_t Presence(uint8_t presence)
{
    return presence >= ORU_CHAT_STATUS_AVAILABLE && presence <= ORU_CHAT_STATUS_OFFLINE
               ? presence
               : ORU_CHAT_STATUS_UNKNOWN;
}

/* A text handed to a handler: one with an embedded NUL goes on as "". */
const char* Handed(const std::string& text)
{
    return text.find('\0') == std::string::npos ? text.c_str() : "";
}

/* A history field on one line: CR and LF become "\r" and "\n", so a peer's
 * name or text cannot start a line of its own. */
std::string OneLine(const std::string& text)
{
    const std::string clean = OruUtf8_Sanitize(text.data(), text.size());
    std::string out;
    out.reserve(clean.size());
    for (char c : clean)
    {
        if (c == '\r')
            out += "\\r";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

quor::channel::Channel HandleOf(ChatChannel* object)
{
    std::lock_guard<std::mutex> guard(object->stateLock);
    return object->handle;
}

int Send(ChatChannel* object, const ChatMsg& msg)
{
    if (!object->started.load())
        return -1;
    return HandleOf(object).send(msg, -1);
}

/* The peer's friendly name as last synced or changed. */
std::string RemoteName(ChatChannel* object)
{
    std::lock_guard<std::mutex> guard(object->stateLock);
    return object->remote.name;
}

/* Appends one history line when history is kept. */
void WriteLog(ChatChannel* object, const char* direction, const std::string& name, uint32_t stamp,
              const std::string& text)
{
    std::string path, folder;
    {
        std::lock_guard<std::mutex> guard(object->stateLock);
        path = object->logFile;
        folder = object->logFolder;
    }
    if (path.empty())
        return;
    const std::string line = std::string(direction) + " " + OneLine(name) + " (" +
                             std::to_string(stamp) + "): " + OneLine(text) + "\n";
    std::lock_guard<std::mutex> guard(object->logLock);
    /* The folder comes with the first line: a session without chat leaves
     * none behind. Owner-only, like the history files in it. */
    if (!object->logFolderMade)
    {
        if (!OruFile_MakePrivatePath(folder.c_str()))
        {
            const std::error_code error(errno, std::generic_category());
            quor::channel::print_line(
                "OruChat: Failed to create log directory: " + error.message() + " ");
            /* Chatting goes on without history. */
            std::lock_guard<std::mutex> state(object->stateLock);
            object->logFile.clear();
            return;
        }
        object->logFolderMade = true;
    }
    /* The history is the user's alone. */
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    FILE* file = fd >= 0 ? fdopen(fd, "ab") : nullptr;
    if (!file && fd >= 0)
        close(fd);
    if (!file)
    {
        const std::error_code error(errno, std::generic_category());
        quor::channel::print_line("OruChat: Failed to open log file" + error.message() + " ");
        return;
    }
    /* Write errors are left alone: chatting goes on without the line. */
    (void)fwrite(line.data(), 1, line.size(), file);
    fclose(file);
}

/* Sends the Sync of the local state; the side counts as synced afterwards,
 * whatever the send gave. */
void SendSync(ChatChannel* object)
{
    ChatMsg msg;
    {
        std::lock_guard<std::mutex> guard(object->stateLock);
        msg = ChatMsg::Sync(object->capabilities, object->local.name, object->local.presence,
                            object->local.status);
    }
    /* A Sync that cannot go (a name over the limit) is not sent again. */
    (void)Send(object, msg);
    std::lock_guard<std::mutex> guard(object->stateLock);
    object->synced = true;
}

/* ---- The record's operations ---- */

uint32_t GetCapabilities(ChatChannelIface* chat)
{
    ChatChannel* object = Of(chat);
    std::lock_guard<std::mutex> guard(object->stateLock);
    return object->capabilities;
}

void SetCapabilities(ChatChannelIface* chat, uint32_t capabilities)
{
    ChatChannel* object = Of(chat);
    std::lock_guard<std::mutex> guard(object->stateLock);
    object->capabilities = capabilities & ORU_CHAT_CAP_MASK;
}

template <typename Field> char* CopyOf(ChatChannelIface* chat, Field field)
{
    ChatChannel* object = Of(chat);
    std::lock_guard<std::mutex> guard(object->stateLock);
    return Copy(field(*object));
}

char* GetFriendlyName(ChatChannelIface* chat)
{
    return CopyOf(chat, [](ChatChannel& o) -> const std::string& { return o.local.name; });
}
char* GetRemoteFriendlyName(ChatChannelIface* chat)
{
    return CopyOf(chat, [](ChatChannel& o) -> const std::string& { return o.remote.name; });
}
char* GetStatusText(ChatChannelIface* chat)
{
    return CopyOf(chat, [](ChatChannel& o) -> const std::string& { return o.local.status; });
}
char* GetRemoteStatusText(ChatChannelIface* chat)
{
    return CopyOf(chat, [](ChatChannel& o) -> const std::string& { return o.remote.status; });
}

uint8_t GetPresence(ChatChannelIface* chat)
{
    ChatChannel* object = Of(chat);
    std::lock_guard<std::mutex> guard(object->stateLock);
    return object->local.presence;
}

uint8_t GetRemotePresence(ChatChannelIface* chat)
{
    ChatChannel* object = Of(chat);
    std::lock_guard<std::mutex> guard(object->stateLock);
    return object->remote.presence;
}

void SetFriendlyName(ChatChannelIface* chat, const char* name)
{
    ChatChannel* object = Of(chat);
    bool synced = false;
    {
        std::lock_guard<std::mutex> guard(object->stateLock);
        object->local.name = Text(name);
        synced = object->synced;
    }
    /* A name over the limit stays stored; its Name message is refused. */
    if (synced)
        (void)Send(object, ChatMsg::Name(Text(name)));
}

void SetStatus(ChatChannelIface* chat, uint8_t presence, const char* text)
{
    ChatChannel* object = Of(chat);
    bool synced = false;
    {
        std::lock_guard<std::mutex> guard(object->stateLock);
        object->local.presence = presence;
        object->local.status = Text(text);
        synced = object->synced;
    }
    if (synced)
        (void)Send(object, ChatMsg::Status(presence, Text(text)));
}

int SendText(ChatChannelIface* chat, const char* text, uint8_t snippet)
{
    ChatChannel* object = Of(chat);
    if (!object || !object->started.load())
        return -1;
    const std::string clean = OruUtf8_Sanitize(text, text ? strlen(text) : 0);
    uint32_t id = 0;
    std::string name;
    {
        std::lock_guard<std::mutex> guard(object->stateLock);
        id = object->counter++;
        name = object->local.name;
    }
    const ChatMsg msg = ChatMsg::Text(id, clean, snippet);
    WriteLog(object, ">>>", name, msg.header.timestamp, clean);
    return Send(object, msg);
}

int SendRead(ChatChannelIface* chat, uint32_t messageId)
{
    ChatChannel* object = Of(chat);
    return object ? Send(object, ChatMsg::Read(messageId)) : -1;
}

int SendTyping(ChatChannelIface* chat, uint8_t flags)
{
    ChatChannel* object = Of(chat);
    return object ? Send(object, ChatMsg::Typing(flags)) : -1;
}

int SendPoke(ChatChannelIface* chat)
{
    ChatChannel* object = Of(chat);
    if (!object || !object->started.load())
        return -1;
    const ChatMsg msg = ChatMsg::Poke();
    std::string name;
    {
        std::lock_guard<std::mutex> guard(object->stateLock);
        name = object->local.name;
    }
    WriteLog(object, ">>>", name, msg.header.timestamp, "sent a poke");
    return Send(object, msg);
}

/* ---- Received messages, on the worker under the work lock ---- */

/* Whether the chat right is on, asked of the interface until it is: a
 * right given before the start reached only the init event, which has no
 * record to tell. */
bool ChatEnabled(ChatChannel* object)
{
    if (object->enabled.load())
        return true;
    ORU_CHANNEL_MANAGER* table = nullptr;
    OruChannelOpenHandle openHandle = nullptr;
    {
        std::lock_guard<std::mutex> guard(object->stateLock);
        table = object->handle.table();
        openHandle = object->handle.open_handle();
    }
    if (table && table->IsEnabled && table->IsEnabled(openHandle, ORU_ACCESS_CONTROL_CHAT) == 1)
        object->enabled.store(true);
    return object->enabled.load();
}

void HandleMsg(ChatChannel* object, const ORU_IO_REQUEST* irp)
{
    const quor::channel::Result<ChatMsg> decoded =
        ChatMsg::decode(irp->input.data, irp->input.size);
    if (!decoded.ok())
    {
        quor::channel::print_line("OruChat: Failed to parse message: " + decoded.error().debug() +
                                  " ");
        return;
    }
    const ChatMsg& msg = decoded.value();
    /* Without the right nothing of the peer's is taken: no line in the
     * history, no answer to a Sync (which would give the friendly name). */
    if (!ChatEnabled(object))
    {
        quor::channel::print_line("OruChat: Refusing message type " +
                                  std::to_string(static_cast<int>(msg.header.subtype)) +
                                  ": chat is not enabled ");
        return;
    }
    ChatChannelIface* chat = &object->block.iface;
    const uint32_t stamp = msg.header.timestamp;
    switch (msg.header.subtype)
    {
    case ChatMsgType::Sync:
    {
        const uint8_t presence = Presence(msg.presence);
        {
            std::lock_guard<std::mutex> guard(object->stateLock);
            object->remote = {msg.friendly_name, msg.status_text, presence};
        }
        if (chat->server)
            SendSync(object);
        if (chat->OnSync)
            chat->OnSync(chat, stamp, msg.capabilities, Handed(msg.friendly_name), presence,
                         Handed(msg.status_text));
        break;
    }
    case ChatMsgType::Text:
        /* The history has the line before the front end sees it. */
        WriteLog(object, "<<<", RemoteName(object), stamp, msg.text);
        if (chat->OnText)
            chat->OnText(chat, 0, stamp, msg.message_id, Handed(msg.text));
        break;
    case ChatMsgType::Read:
        if (chat->OnRead)
            chat->OnRead(chat, stamp, msg.message_id);
        break;
    case ChatMsgType::Typing:
        if (chat->OnTyping)
            chat->OnTyping(chat, stamp, msg.header.flags & ORU_CHAT_TYPING_FLAG_TYPING);
        break;
    case ChatMsgType::Name:
    {
        std::lock_guard<std::mutex> guard(object->stateLock);
        object->remote.name = msg.friendly_name;
    }
        if (chat->OnNameChange)
            chat->OnNameChange(chat, stamp, Handed(msg.friendly_name));
        break;
    case ChatMsgType::Status:
    {
        const uint8_t presence = Presence(msg.presence);
        {
            std::lock_guard<std::mutex> guard(object->stateLock);
            object->remote.presence = presence;
            object->remote.status = msg.status_text;
        }
        if (chat->OnStatusChange)
            chat->OnStatusChange(chat, stamp, presence, Handed(msg.status_text));
        break;
    }
    case ChatMsgType::Poke:
        WriteLog(object, "<<<", RemoteName(object), stamp, "sent a poke");
        if (chat->OnPoke)
            chat->OnPoke(chat, stamp);
        break;
    default:
        break;
    }
}

/* Sets up the history file from the front end's folder, or keeps none. */
void StartHistory(ChatChannel* object)
{
    ChatChannelIface* chat = &object->block.iface;
    char* folder = chat->GetLogPath ? chat->GetLogPath(chat) : nullptr;
    std::string file, made;
    if (folder && *folder)
    {
        made = folder;
        file = (std::filesystem::path(folder) / (std::to_string(quor::chat::timestamp()) + ".txt"))
                   .string();
    }
    free(folder);
    {
        std::lock_guard<std::mutex> guard(object->logLock);
        object->logFolderMade = false;
    }
    std::lock_guard<std::mutex> guard(object->stateLock);
    object->logFile = file;
    object->logFolder = made;
}

/* EVENT_START, under the work lock. */
void OnStart(ChatChannel* object, OruChannelOpenHandle openHandle,
             std::unique_lock<std::mutex>& workGuard)
{
    /* A second start replaces the first worker, which is ended first (it
     * may be waiting for the work lock). */
    if (object->worker.running())
    {
        workGuard.unlock();
        object->worker.end();
        workGuard.lock();
    }
    {
        std::lock_guard<std::mutex> guard(object->stateLock);
        object->handle.set_open_handle(openHandle);
    }
    object->worker.start(
        [object](ORU_IO_REQUEST* irp)
        {
            std::lock_guard<std::mutex> guard(object->workLock);
            HandleMsg(object, irp);
        });
    object->started = true;
    if (quor::channel::Channel::start(object->handle.table(), openHandle) < 0)
        quor::channel::print_line("OruChat: Failed to start the channel ");
    StartHistory(object);
    ChatChannelIface* chat = &object->block.iface;
    if (chat->OnStart)
        chat->OnStart(chat);
    if (!chat->server)
        SendSync(object);
}

int InitEvent(bool server, ORU_CHANNEL_MANAGER* channelInterface, OruChannelInitHandle initHandle,
              int event, void* arg1, void* arg2)
{
    switch (event)
    {
    case EVENT_OPEN:
    {
        auto* object = new (std::nothrow) ChatChannel(channelInterface, initHandle);
        if (!object)
            return -1;
        if (!object->worker.ok())
        {
            delete object;
            return -1;
        }
        ChatChannelIface& chat = object->block.iface;
        object->block.owner = object;
        chat.server = server ? TRUE : FALSE;
        if (!OruRandom_Bytes(&chat.channelSessionId, sizeof(chat.channelSessionId)))
        {
            delete object;
            return -1;
        }
        chat.GetCapabilities = GetCapabilities;
        chat.SetCapabilities = SetCapabilities;
        chat.GetFriendlyName = GetFriendlyName;
        chat.GetRemoteFriendlyName = GetRemoteFriendlyName;
        chat.SetFriendlyName = SetFriendlyName;
        chat.GetStatusText = GetStatusText;
        chat.GetRemoteStatusText = GetRemoteStatusText;
        chat.GetPresence = GetPresence;
        chat.GetRemotePresence = GetRemotePresence;
        chat.SetStatus = SetStatus;
        chat.SendText = SendText;
        chat.SendRead = SendRead;
        chat.SendTyping = SendTyping;
        chat.SendPoke = SendPoke;
        const int result = quor::channel::Channel::open(channelInterface, &chat, initHandle,
                                                        OruChatChannel_OpenEvent);
        if (result < 0)
            delete object;
        return result;
    }
    case EVENT_CLOSE:
    {
        ChatChannel* object = Of(static_cast<ChatChannelIface*>(arg1));
        /* The worker is joined before Close, so no send of its reaches the
         * closing handle. */
        if (object)
        {
            object->started = false;
            object->worker.end();
        }
        /* The record goes whatever the table answers. */
        (void)quor::channel::Channel::close(channelInterface,
                                            static_cast<OruChannelOpenHandle>(arg2));
        delete object;
        return 1;
    }
    default:
        return -1;
    }
}

} // namespace

int OruChatClient_ChannelEntry(ORU_CHANNEL_MANAGER* channelInterface)
{
    return quor::channel::channel_init(channelInterface, ORU_CHANNEL_NAME_CHAT,
                                       ORU_CHAT_CLIENT_FLAGS, OruChatClient_InitEvent);
}

int OruChatServer_ChannelEntry(ORU_CHANNEL_MANAGER* channelInterface)
{
    return quor::channel::channel_init(channelInterface, ORU_CHANNEL_NAME_CHAT,
                                       ORU_CHAT_SERVER_FLAGS, OruChatServer_InitEvent);
}

int OruChatClient_InitEvent(ORU_CHANNEL_MANAGER* channelInterface, void*,
                            OruChannelInitHandle initHandle, int event, void* arg1, void* arg2)
{
    return InitEvent(false, channelInterface, initHandle, event, arg1, arg2);
}

int OruChatServer_InitEvent(ORU_CHANNEL_MANAGER* channelInterface, void*,
                            OruChannelInitHandle initHandle, int event, void* arg1, void* arg2)
{
    return InitEvent(true, channelInterface, initHandle, event, arg1, arg2);
}

int OruChatChannel_OpenEvent(void* context, OruChannelOpenHandle openHandle, int event, void* arg1,
                             void*)
{
    ChatChannel* object = Of(static_cast<ChatChannelIface*>(context));
    if (!object)
        return 1;
    if (event == EVENT_IRP)
    {
        /* Queued without the work lock: a caller may hold a lock of its own
         * here (the channel host holds its connection's) that the worker
         * needs in order to send, while the worker holds the work lock. */
        auto* irp = static_cast<ORU_IO_REQUEST*>(arg1);
        /* Before the first start the request is dropped. */
        if (!object->started.load() || !irp)
            return 1;
        return object->worker.queue_copy(*irp) ? 1 : -1;
    }
    std::unique_lock<std::mutex> guard(object->workLock);
    switch (event)
    {
    case EVENT_START:
        OnStart(object, openHandle, guard);
        return 1;
    case EVENT_STOP:
        if (object->worker.running())
            object->worker.push_stop();
        return 1;
    case EVENT_ACCESS:
        if (OruChannelEvent_Value(arg1) == ORU_ACCESS_CONTROL_CHAT)
            object->enabled.store(true);
        return 1;
    default:
        return 1;
    }
}

/* ---- The front end's calls ---- */

namespace
{

int LogChatEvent(ChatChannelIface* chat, const char* name)
{
    OruAnalyticsParameterList* list = OruAnalyticsParameterList_New();
    if (!list)
        return -1;
    int result = -1;
    if (OruAnalyticsParameterList_AddString(list, "event_info", "event_type", "chat") >= 0 &&
        OruAnalyticsParameterList_AddString(list, "event_info", "event_type_ex", name) >= 0 &&
        OruAnalyticsParameterList_AddGuid(list, "event_info", "channel_session_id",
                                          &chat->channelSessionId) >= 0)
        result = OruAnalytics_LogParameters("user_events", list);
    OruAnalyticsParameterList_Free(list);
    return result;
}

} // namespace

int OruChat_SendText(ChatChannelIface* chat, const char* text, uint32_t flag)
{
    if (!chat || !chat->SendText)
        return -1;
    /* Usage events are best effort: they are off unless the user enabled them. */
    (void)LogChatEvent(chat, "send_message");
    return chat->SendText(chat, text, static_cast<uint8_t>(flag & 0xFF));
}

void OruChat_LogEvent(ChatChannelIface* chat, const char* name)
{
    if (chat && name)
        (void)LogChatEvent(chat, name);
}

char* OruChat_GetRemoteFriendlyName(ChatChannelIface* chat)
{
    if (!chat || !chat->GetRemoteFriendlyName)
        return nullptr;
    return chat->GetRemoteFriendlyName(chat);
}

int OruChat_SetFriendlyName(ChatChannelIface* chat, const char* name)
{
    if (!chat || !name || !chat->SetFriendlyName)
        return -1;
    chat->SetFriendlyName(chat, name);
    return 1;
}

const char* OruChat_GetStatusName(uint8_t presence)
{
    static const char* const kNames[] = {"Unknown", "Available",    "Away",      "Idle",
                                         "Busy",    "DoNotDisturb", "Invisible", "Offline"};
    return presence <= ORU_CHAT_STATUS_OFFLINE ? kNames[presence] : kNames[0];
}

ChatChannelIface* OruChatChannel_New(void)
{
    return static_cast<ChatChannelIface*>(calloc(1, sizeof(ChatChannelIface)));
}

void OruChatChannel_Free(ChatChannelIface* chat) { free(chat); }
