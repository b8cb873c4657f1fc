/*
 * Tests of the chat channel: byte images of its messages, decoding limits
 * and malformed input, the record's operations against a recording channel
 * interface, and the Sync handshake, texts and history between a viewing
 * and a sharing channel manager over the loopback fixture, with the sharing
 * side's chat channel also run in a channel host behind its proxies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "channel/channel_host.h"
#include "channel/channel_hosting.h"
#include "channel/channel_test_fixture.h"
#include "channel/chat_channel.h"
#include "channel/nng_test_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace
{

using Bytes = std::vector<uint8_t>;
using quor::channel::ChannelError;
using quor::chat::ChatMsg;
using quor::chat::ChatMsgType;

/* The encoded message with its timestamp set to 0x04030201. */
Bytes Encode(ChatMsg msg)
{
    msg.header.timestamp = 0x04030201;
    Bytes out;
    EXPECT_TRUE(msg.encode(out).ok());
    EXPECT_EQ(out.size(), msg.size());
    return out;
}

const Bytes kHeaderTail = {0, 0, 1, 2, 3, 4}; /* reserved, timestamp */

Bytes Header(uint8_t subtype, uint8_t flags)
{
    Bytes out = {subtype, flags};
    out.insert(out.end(), kHeaderTail.begin(), kHeaderTail.end());
    return out;
}

Bytes Cat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ChatMsg, ByteImages)
{
    const struct
    {
        const char* what;
        ChatMsg msg;
        Bytes bytes;
    } cases[] = {
        {"text", ChatMsg::Text(3, "ab", 0),
         Cat(Header(1, 0), {0, 0, 0, 0, 3, 0, 0, 0, 2, 0, 'a', 'b', 0})},
        {"snippet flag 3 sends 1", ChatMsg::Text(0, "", 3),
         Cat(Header(1, 1), {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"poke", ChatMsg::Poke(), Header(6, 0)},
        {"typing", ChatMsg::Typing(1), Header(3, 1)},
        {"not typing", ChatMsg::Typing(0), Header(3, 0)},
        {"sync", ChatMsg::Sync(5, "", 0, ""), Cat(Header(0, 0), {5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})},
        {"read", ChatMsg::Read(0x0A0B0C0D),
         Cat(Header(2, 0), {0, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A})},
        {"name", ChatMsg::Name("Al"), Cat(Header(4, 0), {2, 0, 'A', 'l', 0})},
        {"status", ChatMsg::Status(2, "x"), Cat(Header(5, 0), {2, 1, 0, 'x', 0})},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const Bytes bytes = Encode(c.msg);
        EXPECT_EQ(bytes, c.bytes);
        const quor::channel::Result<ChatMsg> back = ChatMsg::decode(bytes.data(), bytes.size());
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(Encode(back.value()), c.bytes);
    }
    EXPECT_EQ(Encode(ChatMsg::Text(3, "ab", 0)).size(), 21u);
    EXPECT_EQ(Encode(ChatMsg::Sync(5, "", 0, "")).size(), 19u);
}

TEST(ChatMsg, Limits)
{
    const std::string name65(65, 'n');
    const std::string status257(257, 's');
    const struct
    {
        const char* what;
        ChatMsg msg;
        ChannelError::Kind kind;
    } refused[] = {
        {"sync name 65", ChatMsg::Sync(4, name65, 0, ""), ChannelError::Kind::InvalidMsg},
        {"name 65", ChatMsg::Name(name65), ChannelError::Kind::InvalidMsg},
        {"status 257", ChatMsg::Status(1, status257), ChannelError::Kind::InvalidMsg},
        {"text 65536", ChatMsg::Text(0, std::string(65536, 't'), 0),
         ChannelError::Kind::Serialization},
    };
    for (const auto& c : refused)
    {
        SCOPED_TRACE(c.what);
        Bytes out;
        const quor::channel::Result<bool> r = c.msg.encode(out);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), c.kind);
    }
    Bytes out;
    EXPECT_TRUE(ChatMsg::Name(std::string(64, 'n')).encode(out).ok());
    EXPECT_TRUE(ChatMsg::Text(0, std::string(65535, 't'), 0).encode(out).ok());
}

TEST(ChatMsg, DecodeMalformed)
{
    Bytes name65 = Header(4, 0);
    name65.insert(name65.end(), {65, 0});
    name65.insert(name65.end(), 65, 'n');
    name65.push_back(0);
    const struct
    {
        const char* what;
        Bytes bytes;
        ChannelError::Kind kind;
    } cases[] = {
        {"short header", {1, 0, 0, 0, 0, 0, 0}, ChannelError::Kind::Io},
        {"subtype 7", Header(7, 0), ChannelError::Kind::UnknownMsgType},
        {"subtype 255", Header(255, 0), ChannelError::Kind::UnknownMsgType},
        {"name over 64", name65, ChannelError::Kind::InvalidMsg},
        {"not UTF-8", Cat(Header(4, 0), {2, 0, 0xC3, 0x28, 0}),
         ChannelError::Kind::Deserialization},
        {"no terminator", Cat(Header(4, 0), {2, 0, 'a', 'b'}), ChannelError::Kind::Io},
        {"length past the end", Cat(Header(4, 0), {9, 0, 'a'}), ChannelError::Kind::Io},
        {"read short", Cat(Header(2, 0), {0, 0, 0, 0, 1}), ChannelError::Kind::Io},
        {"sync without status", Cat(Header(0, 0), {5, 0, 0, 0, 0, 0, 0, 3}),
         ChannelError::Kind::Io},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const quor::channel::Result<ChatMsg> r = ChatMsg::decode(c.bytes.data(), c.bytes.size());
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().kind(), c.kind);
    }
    const Bytes shortHeader = {1};
    EXPECT_EQ(ChatMsg::decode(shortHeader.data(), shortHeader.size()).error().debug(),
              "Io(UnexpectedEof, \"failed to fill whole buffer\")");

    /* A terminator that is not NUL is read past; trailing bytes are ignored. */
    const Bytes odd = Cat(Header(4, 0), {2, 0, 'a', 'b', 'X', 9, 9});
    const quor::channel::Result<ChatMsg> r = ChatMsg::decode(odd.data(), odd.size());
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value().friendly_name, "ab");
}

TEST(ChatMsg, StatusNames)
{
    EXPECT_STREQ(OruChat_GetStatusName(0), "Unknown");
    EXPECT_STREQ(OruChat_GetStatusName(8), "Unknown");
    EXPECT_STREQ(OruChat_GetStatusName(255), "Unknown");
    EXPECT_STREQ(OruChat_GetStatusName(5), "DoNotDisturb");
    EXPECT_STREQ(OruChat_GetStatusName(1), "Available");
    EXPECT_STREQ(OruChat_GetStatusName(7), "Offline");
}

/* What the handlers of one record saw, as lines. */
struct Seen
{
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> lines;

    void Add(std::string line)
    {
        std::lock_guard<std::mutex> guard(lock);
        lines.push_back(std::move(line));
        changed.notify_all();
    }
    /* Waits (bounded) until count lines are there. */
    std::vector<std::string> Wait(size_t count)
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait_for(guard, quor::test::Scaled(std::chrono::seconds(20)),
                         [&] { return lines.size() >= count; });
        return lines;
    }
};

std::string Take(char* text)
{
    std::string out = text ? text : "(null)";
    free(text);
    return out;
}

/* Fills the handler slots of a record with recorders into seen; name is
 * set at start; logPath, when not empty, is the history folder. */
void Attach(ChatChannelIface* chat, Seen* seen, const char* logPath)
{
    chat->context = seen;
    chat->OnStart = [](ChatChannelIface* c)
    {
        c->SetCapabilities(c, c->GetCapabilities(c) | ORU_CHAT_CAP_EMOJI);
        c->SetStatus(c, 0, "");
        static_cast<Seen*>(c->context)->Add("start");
    };
    chat->OnSync = [](ChatChannelIface* c, uint32_t, uint32_t caps, const char* name,
                      uint8_t presence, const char* status)
    {
        static_cast<Seen*>(c->context)
            ->Add("sync " + std::to_string(caps) + " " + name + " " + std::to_string(presence) +
                  " " + status);
    };
    chat->OnText = [](ChatChannelIface* c, uint32_t zero, uint32_t, uint32_t id, const char* text)
    {
        static_cast<Seen*>(c->context)
            ->Add("text " + std::to_string(zero) + " " + std::to_string(id) + " " + text);
    };
    chat->OnRead = [](ChatChannelIface* c, uint32_t, uint32_t id)
    { static_cast<Seen*>(c->context)->Add("read " + std::to_string(id)); };
    chat->OnTyping = [](ChatChannelIface* c, uint32_t, uint8_t typing)
    { static_cast<Seen*>(c->context)->Add("typing " + std::to_string(typing)); };
    chat->OnNameChange = [](ChatChannelIface* c, uint32_t, const char* name)
    { static_cast<Seen*>(c->context)->Add(std::string("name ") + name); };
    chat->OnStatusChange = [](ChatChannelIface* c, uint32_t, uint8_t presence, const char* status)
    { static_cast<Seen*>(c->context)->Add("status " + std::to_string(presence) + " " + status); };
    chat->OnPoke = [](ChatChannelIface* c, uint32_t)
    { static_cast<Seen*>(c->context)->Add("poke"); };
    if (logPath && *logPath)
    {
        static thread_local std::string folder;
        folder = logPath;
        chat->GetLogPath = [](ChatChannelIface*) -> char* { return strdup(folder.c_str()); };
    }
}

/* A channel interface that records the Send payloads (Call answers
 * callResults in turn, then 1) and the printed lines; events are raised by
 * the test. */
class FakeInterface
{
public:
    FakeInterface()
    {
        table_.cbSize = ORU_CHANNEL_MANAGER_CB_SIZE;
        table_.Init = [](ORU_CHANNEL_MANAGER*, void*, OruChannelInitHandle*, const char*, uint32_t,
                         OruChannelInitEventFn) { return 1; };
        table_.Open = [](OruChannelInitHandle, void* context, OruChannelOpenHandle* out,
                         OruChannelOpenEventFn)
        {
            Self()->chat = static_cast<ChatChannelIface*>(context);
            *out = kOpenHandle;
            return 1;
        };
        table_.Start = [](OruChannelOpenHandle) { return 1; };
        table_.IsEnabled = [](OruChannelOpenHandle, uint16_t featureId)
        { return featureId == ORU_ACCESS_CONTROL_CHAT ? Self()->chatRight.load() : 0; };
        table_.Close = [](OruChannelOpenHandle) { return 1; };
        table_.Call = [](OruChannelOpenHandle, ORU_IO_REQUEST* irp, int32_t)
        {
            FakeInterface* self = Self();
            std::lock_guard<std::mutex> guard(self->lock_);
            self->payloads.emplace_back(irp->input.data, irp->input.data + irp->input.size);
            int result = 1;
            if (!self->callResults.empty())
            {
                result = self->callResults.front();
                self->callResults.erase(self->callResults.begin());
            }
            if (result < 0)
                return result; /* refused: the caller keeps the request */
            OruIoRequest_Complete(irp, 1);
            return result;
        };
        Self() = this;
        quor::channel::set_print_sink(
            [this](const std::string& line)
            {
                std::lock_guard<std::mutex> guard(lock_);
                printed.push_back(line);
            });
    }
    ~FakeInterface()
    {
        if (chat)
        {
            EXPECT_EQ(Init(EVENT_CLOSE, chat), 1);
        }
        quor::channel::set_print_sink(nullptr);
        Self() = nullptr;
    }

    int Init(int event, void* arg1 = nullptr)
    {
        return server
                   ? OruChatServer_InitEvent(&table_, nullptr, nullptr, event, arg1, kOpenHandle)
                   : OruChatClient_InitEvent(&table_, nullptr, nullptr, event, arg1, kOpenHandle);
    }
    int Open(int event, void* arg1 = nullptr)
    {
        return OruChatChannel_OpenEvent(chat, kOpenHandle, event, arg1, nullptr);
    }
    /* Hands a received payload to the channel as the manager does. */
    void Receive(Bytes bytes)
    {
        ORU_IO_REQUEST irp;
        OruChannelManager_IrpInit(&irp, ORU_CHANNEL_IRP_RECV, bytes.data(), bytes.size());
        EXPECT_EQ(Open(EVENT_IRP, &irp), 1);
        OruIoRequest_Free(&irp);
    }
    std::vector<Bytes> Payloads()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return payloads;
    }
    std::vector<std::string> Printed()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return printed;
    }
    ORU_CHANNEL_MANAGER* Table() { return &table_; }

    static inline const OruChannelOpenHandle kOpenHandle =
        reinterpret_cast<OruChannelOpenHandle>(0x40);
    bool server = false;
    std::atomic<int> chatRight{1}; /* what IsEnabled answers for the chat right */
    ChatChannelIface* chat = nullptr;
    std::vector<int> callResults;
    std::vector<Bytes> payloads;
    std::vector<std::string> printed;

private:
    static FakeInterface*& Self()
    {
        static FakeInterface* self = nullptr;
        return self;
    }
    ORU_CHANNEL_MANAGER table_{};
    std::mutex lock_;
};

uint8_t Subtype(const Bytes& payload) { return payload.empty() ? 0xFF : payload[0]; }

TEST(ChatChannel, RecordOperations)
{
    FakeInterface fake;
    ASSERT_EQ(fake.Init(EVENT_OPEN), 1);
    ASSERT_NE(fake.chat, nullptr);
    ChatChannelIface* chat = fake.chat;
    EXPECT_FALSE(chat->server);
    EXPECT_EQ(chat->GetCapabilities(chat), ORU_CHAT_CAP_READ);
    chat->SetCapabilities(chat, 0xFF);
    EXPECT_EQ(chat->GetCapabilities(chat), 7u);
    EXPECT_EQ(Take(chat->GetRemoteFriendlyName(chat)), "");
    EXPECT_EQ(Take(OruChat_GetRemoteFriendlyName(chat)), "");
    /* Nothing goes before the start; the name is only stored. */
    EXPECT_EQ(chat->SendText(chat, "x", 0), -1);
    EXPECT_EQ(chat->SendPoke(chat), -1);
    EXPECT_EQ(OruChat_SetFriendlyName(chat, "Me"), 1);
    EXPECT_EQ(Take(chat->GetFriendlyName(chat)), "Me");
    EXPECT_TRUE(fake.Payloads().empty());

    EXPECT_EQ(OruChat_SendText(nullptr, "x", 0), -1);
    EXPECT_EQ(OruChat_SetFriendlyName(chat, nullptr), -1);
    EXPECT_EQ(OruChat_SetFriendlyName(nullptr, "x"), -1);
    EXPECT_EQ(OruChat_GetRemoteFriendlyName(nullptr), nullptr);
}

TEST(ChatChannel, ClientSendsSyncAndCountsIds)
{
    FakeInterface fake;
    Seen seen;
    ASSERT_EQ(fake.Init(EVENT_OPEN), 1);
    ChatChannelIface* chat = fake.chat;
    Attach(chat, &seen, nullptr);
    chat->SetFriendlyName(chat, "Viewer");
    ASSERT_EQ(fake.Open(EVENT_START), 1);
    EXPECT_EQ(seen.Wait(1), (std::vector<std::string>{"start"}));
    /* Start sent the Sync with the capabilities OnStart set. */
    std::vector<Bytes> sent = fake.Payloads();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(Subtype(sent[0]), 0);
    EXPECT_EQ(sent[0][8], ORU_CHAT_CAP_READ | ORU_CHAT_CAP_EMOJI);

    /* The first send fails and still uses id 0; the next uses 1. */
    fake.callResults = {-1};
    EXPECT_EQ(OruChat_SendText(chat, "one", 3), -1);
    EXPECT_EQ(OruChat_SendText(chat, "two", 0), 1);
    EXPECT_EQ(chat->SendTyping(chat, 0x11), 1);
    EXPECT_EQ(chat->SendRead(chat, 9), 1);
    EXPECT_EQ(chat->SendPoke(chat), 1);
    sent = fake.Payloads();
    ASSERT_EQ(sent.size(), 6u);
    EXPECT_EQ(Subtype(sent[1]), 1);
    EXPECT_EQ(sent[1][1], 1); /* flag 3 goes as Snippet */
    EXPECT_EQ(sent[1][12], 0);
    EXPECT_EQ(sent[2][12], 1);
    EXPECT_EQ(sent[3], Cat({3, 0x11}, Bytes(sent[3].begin() + 2, sent[3].end())));
    EXPECT_EQ(Subtype(sent[4]), 2);
    EXPECT_EQ(Subtype(sent[5]), 6);

    /* Synced: name and status changes go at once. */
    chat->SetStatus(chat, 9, "away");
    chat->SetFriendlyName(chat, "New");
    sent = fake.Payloads();
    ASSERT_EQ(sent.size(), 8u);
    EXPECT_EQ(Bytes(sent[6].begin(), sent[6].begin() + 2), (Bytes{5, 0}));
    EXPECT_EQ(sent[6][8], 9); /* the local presence goes as given */
    EXPECT_EQ(Subtype(sent[7]), 4);

    /* Invalid UTF-8 in a local text is replaced before it goes. */
    EXPECT_EQ(chat->SendText(chat, "a\xFF", 0), 1);
    sent = fake.Payloads();
    const Bytes& last = sent.back();
    EXPECT_EQ(std::string(last.begin() + 18, last.end() - 1), "a\xEF\xBF\xBD");
}

TEST(ChatChannel, LongNameRefusedOnceSynced)
{
    FakeInterface fake;
    ASSERT_EQ(fake.Init(EVENT_OPEN), 1);
    ChatChannelIface* chat = fake.chat;
    const std::string name65(65, 'n');
    chat->SetFriendlyName(chat, name65.c_str());
    ASSERT_EQ(fake.Open(EVENT_START), 1);
    /* The Sync that would carry it is not sent; the side is synced all the same. */
    EXPECT_TRUE(fake.Payloads().empty());
    EXPECT_EQ(Take(chat->GetFriendlyName(chat)), name65);
    chat->SetFriendlyName(chat, name65.c_str());
    EXPECT_TRUE(fake.Payloads().empty());
    chat->SetStatus(chat, 1, "here");
    ASSERT_EQ(fake.Payloads().size(), 1u);
    EXPECT_EQ(Subtype(fake.Payloads()[0]), 5);
    const std::vector<std::string> printed = fake.Printed();
    ASSERT_EQ(printed.size(), 2u);
    EXPECT_EQ(printed[0], "failed to serialize message: InvalidMsg");
}

TEST(ChatChannel, ReceivedMessages)
{
    FakeInterface fake;
    fake.server = true;
    Seen seen;
    ASSERT_EQ(fake.Init(EVENT_OPEN), 1);
    ChatChannelIface* chat = fake.chat;
    ASSERT_TRUE(chat->server);
    Attach(chat, &seen, nullptr);
    /* Before the start a request is dropped. */
    fake.Receive(Encode(ChatMsg::Poke()));
    ASSERT_EQ(fake.Open(EVENT_START), 1);
    EXPECT_TRUE(fake.Payloads().empty()); /* the server waits for the client's Sync */

    Bytes name65 = Header(4, 0);
    name65.insert(name65.end(), {65, 0});
    name65.insert(name65.end(), 65, 'n');
    name65.push_back(0);
    fake.Receive(Header(7, 0));
    fake.Receive(name65);
    fake.Receive(Encode(ChatMsg::Sync(7, "Peer", 9, "st")));
    fake.Receive(Encode(ChatMsg::Text(4, "hi", 0)));
    fake.Receive(Cat(Header(1, 0), {0, 0, 0, 0, 5, 0, 0, 0, 3, 0, 'a', 0, 'b', 0}));
    fake.Receive(Encode(ChatMsg::Read(4)));
    fake.Receive(Encode(ChatMsg::Typing(3)));
    fake.Receive(Encode(ChatMsg::Name("Other")));
    fake.Receive(Encode(ChatMsg::Status(0x20, "gone")));
    fake.Receive(Encode(ChatMsg::Poke()));
    EXPECT_EQ(seen.Wait(9), (std::vector<std::string>{"start", "sync 7 Peer 0 st", "text 0 4 hi",
                                                      "text 0 5 ", "read 4", "typing 1",
                                                      "name Other", "status 0 gone", "poke"}));
    EXPECT_EQ(Take(chat->GetRemoteFriendlyName(chat)), "Other");
    EXPECT_EQ(Take(chat->GetRemoteStatusText(chat)), "gone");
    EXPECT_EQ(chat->GetRemotePresence(chat), 0);
    /* The server answered the client's Sync with its own. */
    ASSERT_EQ(fake.Payloads().size(), 1u);
    EXPECT_EQ(Subtype(fake.Payloads()[0]), 0);
    EXPECT_EQ(fake.Printed(),
              (std::vector<std::string>{"OruChat: Failed to parse message: UnknownMsgType ",
                                        "OruChat: Failed to parse message: InvalidMsg "}));
}

// The chat right gates everything the peer sends: without it nothing is
// handed on, written to the history or answered (the server's Sync would
// give its name); the right arrives either through the access event (the
// viewer asked and the user agreed) or is found on when asked again.
TEST(ChatChannel, RefusedWithoutTheChatRight)
{
    struct Case
    {
        const char* name;
        int grant; /* 0: the access event for chat, 1: IsEnabled turns 1 */
    };
    for (const Case& c : {Case{"access event", 0}, Case{"found on", 1}})
    {
        SCOPED_TRACE(c.name);
        quor::test::TempFolder temp;
        FakeInterface fake;
        fake.server = true;
        fake.chatRight = 0;
        Seen seen;
        ASSERT_EQ(fake.Init(EVENT_OPEN), 1);
        ChatChannelIface* chat = fake.chat;
        Attach(chat, &seen, temp.Path().c_str());
        ASSERT_EQ(fake.Open(EVENT_START), 1);
        fake.Receive(Encode(ChatMsg::Sync(7, "Peer", 0, "")));
        fake.Receive(Encode(ChatMsg::Text(4, "let me in", 0)));
        fake.Receive(Encode(ChatMsg::Poke()));
        /* Another feature's right changes nothing. */
        EXPECT_EQ(fake.Open(EVENT_ACCESS, OruChannelEvent_Arg(ORU_ACCESS_CONTROL_FILE_TRANSFER)),
                  1);
        fake.Receive(Encode(ChatMsg::Poke()));
        auto refusals = [&fake]
        {
            const std::vector<std::string> printed = fake.Printed();
            return std::count_if(printed.begin(), printed.end(),
                                 [](const std::string& line)
                                 { return line.find("chat is not enabled") != std::string::npos; });
        };
        /* The worker has turned all four away before the right comes. */
        ASSERT_TRUE(quor::test::WaitUntil([&] { return refusals() == 4; }));
        if (c.grant == 0)
            EXPECT_EQ(fake.Open(EVENT_ACCESS, OruChannelEvent_Arg(ORU_ACCESS_CONTROL_CHAT)), 1);
        else
            fake.chatRight = 1;
        fake.Receive(Encode(ChatMsg::Text(5, "hello", 0)));
        EXPECT_EQ(seen.Wait(2), (std::vector<std::string>{"start", "text 0 5 hello"}));
        EXPECT_TRUE(fake.Payloads().empty());
        EXPECT_EQ(refusals(), 4);
        /* The history has the one accepted line only. */
        std::string history;
        for (const auto& entry : std::filesystem::directory_iterator(temp.Path()))
        {
            std::ifstream file(entry.path());
            history.append(std::istreambuf_iterator<char>(file), {});
        }
        EXPECT_NE(history.find("hello"), std::string::npos) << history;
        EXPECT_EQ(history.find("let me in"), std::string::npos) << history;
        EXPECT_EQ(history.find("poke"), std::string::npos) << history;
    }
}

TEST(ChatChannel, HistoryLines)
{
    quor::test::TempFolder temp;
    const std::string folder = temp.Path() + "/logs/ChatHistory-x";
    FakeInterface fake;
    fake.server = true;
    Seen seen;
    ASSERT_EQ(fake.Init(EVENT_OPEN), 1);
    ChatChannelIface* chat = fake.chat;
    Attach(chat, &seen, folder.c_str());
    chat->SetFriendlyName(chat, "Me");
    ASSERT_EQ(fake.Open(EVENT_START), 1);
    fake.Receive(Encode(ChatMsg::Sync(4, "Evil\n<<< Me", 1, "")));
    fake.Receive(Encode(ChatMsg::Text(0, "line1\r\nline2", 0)));
    fake.Receive(Encode(ChatMsg::Poke()));
    seen.Wait(4);
    ASSERT_EQ(chat->SendText(chat, "out", 0), 1);
    ASSERT_EQ(chat->SendPoke(chat), 1);

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].extension(), ".txt");
    /* The history is the user's alone: the folders made for it and the
     * file. */
    using std::filesystem::perms;
    for (const auto& [path, mode] :
         {std::pair{std::filesystem::path(temp.Path() + "/logs"), perms::owner_all},
          std::pair{std::filesystem::path(folder), perms::owner_all},
          std::pair{files[0], perms::owner_read | perms::owner_write}})
        EXPECT_EQ(std::filesystem::status(path).permissions(), mode) << path;
    std::ifstream in(files[0]);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
    {
        /* The time stamps vary: keep what stands around them. */
        const size_t open = line.find(" (");
        const size_t close = line.find("): ");
        ASSERT_NE(open, std::string::npos) << line;
        ASSERT_NE(close, std::string::npos) << line;
        lines.push_back(line.substr(0, open) + " (T" + line.substr(close));
    }
    EXPECT_EQ(lines, (std::vector<std::string>{"<<< Evil\\n<<< Me (T): line1\\r\\nline2",
                                               "<<< Evil\\n<<< Me (T): sent a poke",
                                               ">>> Me (T): out", ">>> Me (T): sent a poke"}));
}

TEST(ChatChannel, HistoryFolderFailureKeepsChatting)
{
    quor::test::TempFolder temp;
    const std::string blocker = temp.Path() + "/file";
    std::ofstream(blocker) << "x";
    FakeInterface fake;
    Seen seen;
    ASSERT_EQ(fake.Init(EVENT_OPEN), 1);
    Attach(fake.chat, &seen, (blocker + "/sub").c_str());
    ASSERT_EQ(fake.Open(EVENT_START), 1);
    /* The folder is made with the first line of history. */
    EXPECT_EQ(fake.chat->SendText(fake.chat, "still", 0), 1);
    ASSERT_FALSE(fake.Printed().empty());
    EXPECT_EQ(fake.Printed()[0].rfind("OruChat: Failed to create log directory: ", 0), 0u);
    EXPECT_EQ(fake.chat->SendText(fake.chat, "and still", 0), 1);
    EXPECT_EQ(fake.Printed().size(), 1u);
}

/* A session in which nobody chats leaves no history folder behind. */
TEST(ChatChannel, NoHistoryFolderWithoutLines)
{
    quor::test::TempFolder temp;
    const std::string folder = temp.Path() + "/logs/ChatHistory-x";
    FakeInterface fake;
    Seen seen;
    ASSERT_EQ(fake.Init(EVENT_OPEN), 1);
    Attach(fake.chat, &seen, folder.c_str());
    ASSERT_EQ(fake.Open(EVENT_START), 1);
    fake.Receive(Encode(ChatMsg::Sync(4, "Other", 1, "")));
    /* The start and the peer's Sync handled: still no folder. */
    EXPECT_EQ(seen.Wait(2).size(), 2u);
    EXPECT_FALSE(std::filesystem::exists(temp.Path() + "/logs"));
    EXPECT_TRUE(fake.Printed().empty());
}

/* ---- Between two channel managers ---- */

using namespace quor::channel_test;

class ChatLoopback : public ::testing::TestWithParam<Delivery>
{
protected:
    struct End
    {
        Seen seen;
        std::atomic<ChatChannelIface*> chat{nullptr};
        const char* name = "";
    };

    /* Replaces the fixture's "Open" recorder: the chat record is the open
     * context; its handlers are attached before the channel starts. */
    static int OnOpen(void* context, const char* name, int32_t, void* openContext)
    {
        auto* end = static_cast<End*>(context);
        if (strcmp(name, ORU_CHANNEL_NAME_CHAT) == 0)
        {
            auto* chat = static_cast<ChatChannelIface*>(openContext);
            Attach(chat, &end->seen, nullptr);
            chat->OnStart = [](ChatChannelIface* c)
            {
                auto* self = static_cast<Seen*>(c->context);
                const std::string n = self == &Self()->ends[0].seen ? "Viewer" : "Sharer";
                c->SetFriendlyName(c, n.c_str());
                c->SetStatus(c, ORU_CHAT_STATUS_AVAILABLE, (n + " here").c_str());
                self->Add("start");
            };
            end->chat = chat;
        }
        return 1;
    }

    static ChatLoopback*& Self()
    {
        static ChatLoopback* self = nullptr;
        return self;
    }

    static size_t Count(End& end) { return end.seen.Wait(0).size(); }

    /* Waits for both starts and Syncs: the viewer's Sync reaches the
     * sharer, whose answer reaches the viewer. */
    void ExpectHandshake(ChannelLoopback& loop)
    {
        ASSERT_TRUE(loop.WaitFor([&] { return Count(ends[0]) >= 2 && Count(ends[1]) >= 2; }));
        EXPECT_EQ(ends[1].seen.Wait(0),
                  (std::vector<std::string>{"start", "sync 4 Viewer 1 Viewer here"}));
        EXPECT_EQ(ends[0].seen.Wait(0),
                  (std::vector<std::string>{"start", "sync 4 Sharer 1 Sharer here"}));
        ASSERT_NE(ends[0].chat.load(), nullptr);
        ASSERT_NE(ends[1].chat.load(), nullptr);
        EXPECT_EQ(Take(ends[0].chat.load()->GetRemoteFriendlyName(ends[0].chat)), "Sharer");
        EXPECT_EQ(Take(ends[1].chat.load()->GetRemoteFriendlyName(ends[1].chat)), "Viewer");
    }

    End ends[2];
};

TEST_P(ChatLoopback, SyncHandshakeAndTexts)
{
    Self() = this;
    LoopbackOptions options;
    options.delivery = GetParam();
    ChannelLoopback loop(options);
    for (int i = 0; i < 2; i++)
        ASSERT_EQ(OruChannelManager_RegisterCallback(loop.Manager(static_cast<Side>(i)), "Open",
                                                     OruCallback_Proc(&OnOpen), &ends[i]),
                  1);
    ASSERT_EQ(loop.Connect(), 1);
    ASSERT_NO_FATAL_FAILURE(ExpectHandshake(loop));
    ChatChannelIface* viewer = ends[0].chat;
    ChatChannelIface* sharer = ends[1].chat;

    EXPECT_EQ(OruChat_SendText(viewer, "hello", 0), 1);
    EXPECT_EQ(sharer->SendRead(sharer, 0), 1);
    EXPECT_EQ(OruChat_SetFriendlyName(sharer, "Sam"), 1);
    ASSERT_TRUE(loop.WaitFor([&] { return Count(ends[0]) >= 4 && Count(ends[1]) >= 3; }));
    EXPECT_EQ(ends[1].seen.Wait(0)[2], "text 0 0 hello");
    const std::vector<std::string> viewerSeen = ends[0].seen.Wait(0);
    EXPECT_EQ(viewerSeen[2], "read 0");
    EXPECT_EQ(viewerSeen[3], "name Sam");
    loop.Settle();
    for (Side side : {Side::Viewer, Side::Sharer})
        OruChannelManager_Terminate(loop.Manager(side));
    Self() = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Delivery, ChatLoopback,
                         ::testing::Values(Delivery::Pump, Delivery::Thread));

/* The sharing side as an unattended sharer runs it: its chat channel lives
 * in a channel host (here in this process, over ipc) that the sharer's
 * manager reaches through its proxies. */
class ChatOverHost : public ChatLoopback
{
protected:
    quor::nng_test::IpcFolder folder_;
    /* The host's user interface attaches its chat object at the open. */
    InTestHost host_{{OruChatServer_ChannelEntry}, [this](const char* name, void* openContext) {
                         (void)OnOpen(&ends[1], name, 0, openContext);
                     }};
};

/* Sync, texts and pokes cross both ways with the sharing side's channel in
 * the channel host. */
TEST_P(ChatOverHost, SyncTextsAndPokesThroughTheProxies)
{
    Self() = this;
    LoopbackOptions options;
    options.delivery = GetParam();
    options.sharerOutOfProcess = true;
    {
        ChannelLoopback loop(options);
        OruChannelManager* viewerManager = loop.Manager(Side::Viewer);
        OruChannelManager* sharerManager = loop.Manager(Side::Sharer);
        ASSERT_EQ(OruChannelManager_RegisterCallback(viewerManager, "Open",
                                                     OruCallback_Proc(&OnOpen), &ends[0]),
                  1);
        ASSERT_NO_FATAL_FAILURE(host_.Install(sharerManager));
        ASSERT_EQ(loop.Connect(), 1);
        ASSERT_NE(host_.Host(), nullptr);
        ASSERT_NO_FATAL_FAILURE(ExpectHandshake(loop));
        ChatChannelIface* viewer = ends[0].chat;
        ChatChannelIface* sharer = ends[1].chat;
        EXPECT_EQ(sharer->server, TRUE);

        EXPECT_EQ(OruChat_SendText(viewer, "hello", 0), 1);
        EXPECT_EQ(viewer->SendPoke(viewer), 1);
        EXPECT_EQ(OruChat_SendText(sharer, "hi there", 0), 1);
        EXPECT_EQ(sharer->SendPoke(sharer), 1);
        ASSERT_TRUE(loop.WaitFor([&] { return Count(ends[0]) >= 4 && Count(ends[1]) >= 4; }));
        const std::vector<std::string> sharerSeen = ends[1].seen.Wait(0);
        EXPECT_EQ(std::vector<std::string>(sharerSeen.begin() + 2, sharerSeen.end()),
                  (std::vector<std::string>{"text 0 0 hello", "poke"}));
        const std::vector<std::string> viewerSeen = ends[0].seen.Wait(0);
        EXPECT_EQ(std::vector<std::string>(viewerSeen.begin() + 2, viewerSeen.end()),
                  (std::vector<std::string>{"text 0 0 hi there", "poke"}));
        loop.Settle();
        for (Side side : {Side::Viewer, Side::Sharer})
            OruChannelManager_Terminate(loop.Manager(side));
    }
    EXPECT_EQ(host_.Host(), nullptr) << "the sharer's manager stops its channel host";
    Self() = nullptr;
}

INSTANTIATE_TEST_SUITE_P(Delivery, ChatOverHost,
                         ::testing::Values(Delivery::Pump, Delivery::Thread));

} // namespace
