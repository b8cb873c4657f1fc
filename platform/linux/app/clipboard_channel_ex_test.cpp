/*
 * The clipboard object over a fake system clipboard and clipboard channels
 * whose sends are recorded: announcing copies, taking over the peer's list
 * without echo, the skipped types, the sequence's wrap, the paste's wait
 * and the data answers with their size bound.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/app/clipboard_channel_ex.h"
#include "tests/support/wait.h"

namespace
{

using Bytes = std::vector<uint8_t>;
using Msg = std::unique_ptr<ORU_CLIPBOARD_MSG>;

class FakeClipboard : public OruSystemClipboard
{
public:
    int ChangeCount() override { return changes_.load(); }
    std::vector<OruSystemClipboardItem> Snapshot() override
    {
        std::lock_guard<std::mutex> guard(lock_);
        return items_;
    }
    void WritePromise(const void*, const std::vector<std::string>& types,
                      OruClipboardFetchFn fetch) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        promised_ = types;
        fetch_ = std::move(fetch);
        items_.clear();
        changes_++;
    }
    void Detach(const void*) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        fetch_ = nullptr;
    }
    /* A local copy. */
    void Copy(std::vector<OruSystemClipboardItem> items)
    {
        std::lock_guard<std::mutex> guard(lock_);
        items_ = std::move(items);
        changes_++;
    }
    std::vector<std::string> Promised()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return promised_;
    }

private:
    std::atomic<int> changes_{0};
    std::mutex lock_;
    std::vector<OruSystemClipboardItem> items_;
    std::vector<std::string> promised_;
    OruClipboardFetchFn fetch_;
};

/* A clipboard channel on no manager: sends are recorded, the right is a flag. */
class Endpoint
{
public:
    explicit Endpoint(bool enabled = true, bool server = false)
    {
        channel_->isServer = server ? 1 : 0;
        channel_->server = server ? TRUE : FALSE;
        table_.Call = Call;
        table_.IsEnabled = IsEnabled;
        channel_->channelInterface = &table_;
        channel_->openHandle = reinterpret_cast<OruChannelOpenHandle>(this);
        channel_->enabled = enabled ? 1 : 0;
        object_ = OruClipboardChannelEx_New(channel_, &clipboard_);
    }
    ~Endpoint()
    {
        OruClipboardChannelEx_Free(object_);
        OruClipboardChannel_Free(channel_);
    }
    OruClipboardChannel* channel() { return channel_; }
    OruClipboardChannelEx* object() { return object_; }
    FakeClipboard& clipboard() { return clipboard_; }

    std::vector<Bytes> Sent(uint8_t type)
    {
        std::lock_guard<std::mutex> guard(lock_);
        std::vector<Bytes> out;
        for (const Bytes& bytes : sent_)
        {
            if (!bytes.empty() && bytes[0] == type)
                out.push_back(bytes);
        }
        return out;
    }
    /* Decodes the last message of a type that was sent. */
    Msg Last(uint8_t type)
    {
        Msg msg(new ORU_CLIPBOARD_MSG{});
        std::vector<Bytes> all = Sent(type);
        if (all.empty())
            return nullptr;
        OruStream stream{};
        EXPECT_TRUE(OruStream_Init(&stream, all.back().data(), all.back().size(), FALSE));
        EXPECT_EQ(OruProto_ReadClipboardMsg(&stream, msg.get()), 1);
        return msg;
    }
    /* Queues a payload as the session would; the monitor handles it. */
    void Queue(const Bytes& bytes)
    {
        ORU_IO_REQUEST irp;
        OruIoRequest_Init(&irp);
        irp.type = ORU_IO_REQUEST_RECV;
        irp.input.data = const_cast<uint8_t*>(bytes.data());
        irp.input.size = static_cast<uint32_t>(bytes.size());
        EXPECT_EQ(OruClipboardChannel_OpenEvent(channel_, nullptr, EVENT_IRP, &irp, nullptr), 0);
    }
    /* Hands a payload to the channel as received, on the caller's thread. */
    int Receive(const Bytes& bytes)
    {
        return OruClipboardChannel_RecvMsg(channel_, bytes.data(), bytes.size());
    }

private:
    static int Call(OruChannelOpenHandle handle, ORU_IO_REQUEST* irp, int32_t)
    {
        auto* self = reinterpret_cast<Endpoint*>(handle);
        std::lock_guard<std::mutex> guard(self->lock_);
        self->sent_.emplace_back(irp->input.data, irp->input.data + irp->input.size);
        return 1;
    }
    static int IsEnabled(OruChannelOpenHandle handle, uint16_t)
    {
        return reinterpret_cast<Endpoint*>(handle)->channel_->enabled.load();
    }

    ORU_CHANNEL_MANAGER table_{};
    OruClipboardChannel* channel_ = OruClipboardChannel_New();
    FakeClipboard clipboard_;
    OruClipboardChannelEx* object_ = nullptr;
    std::mutex lock_;
    std::vector<Bytes> sent_;
};

std::vector<std::string> Names(const ORU_CLIPBOARD_MSG& msg)
{
    std::vector<std::string> names;
    for (uint16_t i = 0; i < msg.formatCount; i++)
        names.emplace_back(msg.formats[i].formatName.text, msg.formats[i].formatName.length);
    return names;
}

bool Contains(const std::vector<std::string>& names, const std::string& name)
{
    for (const std::string& n : names)
    {
        if (n == name)
            return true;
    }
    return false;
}

OruSystemClipboardItem Item(const std::string& type, const std::string& text)
{
    return {type, Bytes(text.begin(), text.end())};
}

// One local copy sends one list; the peer's promise write is not announced back.
TEST(ClipboardObject, CopyAnnouncedOnceWithoutEcho)
{
    Endpoint a, b;
    ASSERT_NE(a.object(), nullptr);
    ASSERT_NE(b.object(), nullptr);
    ASSERT_EQ(OruClipboardChannelEx_Start(a.object()), 1);
    ASSERT_EQ(OruClipboardChannelEx_Start(b.object()), 1);
    a.clipboard().Copy({Item("text/plain", "hi"), Item("text/html", "<b>hi</b>")});
    ASSERT_TRUE(quor::test::WaitUntil([&] { return a.Sent(9).size() == 1; }));
    Msg list = a.Last(9);
    ASSERT_TRUE(list);
    const std::vector<std::string> names = Names(*list);
    EXPECT_EQ(names[0], "public.utf8-plain-text");
    EXPECT_TRUE(Contains(names, "text/html"));
    EXPECT_TRUE(Contains(names, "CF_UNICODETEXT"));
    EXPECT_TRUE(Contains(names, "HTML Format"));

    /* b takes the list over: a promise of the local types, answered with b's list response. */
    b.Queue(a.Sent(9)[0]);
    ASSERT_TRUE(quor::test::WaitUntil([&] { return b.Sent(10).size() == 1; }));
    EXPECT_EQ(b.clipboard().Promised(), (std::vector<std::string>{"text/plain", "text/html"}));
    EXPECT_EQ(b.Sent(10), (std::vector<Bytes>{{10, 0, 0, 0}}));
    /* A later real copy on b is the only list b sends. */
    b.clipboard().Copy({Item("text/plain", "back")});
    ASSERT_TRUE(quor::test::WaitUntil([&] { return b.Sent(9).size() == 1; }));
    a.clipboard().Copy({Item("text/plain", "again")});
    ASSERT_TRUE(quor::test::WaitUntil([&] { return a.Sent(9).size() == 2; }));
    EXPECT_EQ(b.Sent(9).size(), 1u);
}

// Each side answers its half of the handshake; the other side's messages are refused.
TEST(ClipboardObject, HandshakeBySide)
{
    struct Case
    {
        bool server;
        Bytes received;
        int result;
        Bytes sent; /* empty: nothing sent */
    };
    const Case cases[] = {
        {true, {1, 0, 0, 0}, 1, {2, 0, 0, 0}},  {true, {3, 0, 5, 0}, 1, {4, 0, 5, 0}},
        {true, {2, 0, 0, 0}, -1, {}},           {true, {4, 0, 1, 0}, -1, {}},
        {false, {2, 0, 0, 0}, 1, {3, 0, 1, 0}}, {false, {4, 0, 1, 0}, 1, {}},
        {false, {1, 0, 0, 0}, -1, {}},          {false, {3, 0, 1, 0}, -1, {}},
    };
    for (const Case& c : cases)
    {
        Endpoint end(true, c.server);
        ASSERT_NE(end.object(), nullptr);
        const std::string what = std::string(c.server ? "sharing " : "viewing ") +
                                 std::to_string(static_cast<int>(c.received[0]));
        EXPECT_EQ(end.Receive(c.received), c.result) << what;
        std::vector<Bytes> sent;
        for (uint8_t type = 1; type <= 4; type++)
            for (const Bytes& bytes : end.Sent(type))
                sent.push_back(bytes);
        EXPECT_EQ(sent, c.sent.empty() ? std::vector<Bytes>{} : std::vector<Bytes>{c.sent}) << what;
    }
}

// Dynamic, internal, empty and over-long types are left out; nothing announceable sends nothing.
TEST(ClipboardObject, SkippedTypes)
{
    Endpoint a;
    const std::string longName(300, 'x');
    a.clipboard().Copy({Item("dyn.ah62d4rv4gu8y", "x"), Item(longName, "x"), Item("TARGETS", "x"),
                        Item("application/x-qt-image", "x"), Item("text/plain", "t")});
    ASSERT_EQ(OruClipboardChannelEx_SendFormatList(a.object()), 1);
    Msg list = a.Last(9);
    ASSERT_TRUE(list);
    for (const std::string& name : Names(*list))
    {
        EXPECT_NE(name.rfind("dyn.", 0), 0u) << name;
        EXPECT_LE(name.size(), 255u);
        EXPECT_NE(name, "TARGETS");
    }
    a.clipboard().Copy({Item("dyn.only", "x")});
    EXPECT_EQ(OruClipboardChannelEx_SendFormatList(a.object()), -1);
    EXPECT_EQ(a.Sent(9).size(), 1u);
}

// The sequence of lists runs to 65534 and wraps to 0.
TEST(ClipboardObject, SequenceWraps)
{
    Endpoint a;
    a.clipboard().Copy({Item("text/plain", "t")});
    ASSERT_EQ(OruClipboardChannelEx_SendFormatList(a.object()), 1);
    EXPECT_EQ(a.Last(9)->value, 0);
    a.object()->sequenceId = 65534;
    ASSERT_EQ(OruClipboardChannelEx_SendFormatList(a.object()), 1);
    EXPECT_EQ(a.Last(9)->value, 65534);
    ASSERT_EQ(OruClipboardChannelEx_SendFormatList(a.object()), 1);
    EXPECT_EQ(a.Last(9)->value, 0);
}

// Without the right nothing is announced; once enabled the next copy is.
TEST(ClipboardObject, NotEnabledGate)
{
    Endpoint a(false);
    ASSERT_NE(a.object(), nullptr);
    EXPECT_FALSE(a.object()->initialised.load());
    a.clipboard().Copy({Item("text/plain", "t")});
    /* The enable starts the monitor, which takes the current content as seen. */
    ASSERT_EQ(OruClipboardChannel_OpenEvent(a.channel(), nullptr, EVENT_ACCESS,
                                            reinterpret_cast<void*>(uintptr_t{3}), nullptr),
              1);
    EXPECT_TRUE(a.object()->initialised.load());
    a.clipboard().Copy({Item("text/plain", "u")});
    ASSERT_TRUE(quor::test::WaitUntil([&] { return a.Sent(9).size() == 1; }));
}

/* b holds a's list of plain text; returns b's remote id of it. */
uint32_t PromiseText(Endpoint& a, Endpoint& b)
{
    a.clipboard().Copy({Item("text/plain", "a\nb")});
    EXPECT_EQ(OruClipboardChannelEx_SendFormatList(a.object()), 1);
    EXPECT_EQ(b.Receive(a.Sent(9).back()), 1);
    return a.Last(9)->formats[0].formatId;
}

// A silent peer gives empty data after the wait; the request names the peer's id.
TEST(ClipboardObject, SilentPeerGivesEmptyData)
{
    Endpoint a, b;
    const uint32_t remote = PromiseText(a, b);
    b.object()->fetchTimeoutMs = 50;
    EXPECT_TRUE(OruClipboardChannelEx_Fetch(b.object(), "text/plain").empty());
    Msg request = b.Last(11);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->formatId, remote);
    EXPECT_TRUE(OruClipboardChannelEx_Fetch(b.object(), "image/png").empty());
    EXPECT_EQ(b.Sent(11).size(), 1u);
}

// A paste gets the response to its own format id only; a's answer carries the text.
TEST(ClipboardObject, PasteTakesItsResponse)
{
    Endpoint a, b;
    PromiseText(a, b);
    std::vector<uint8_t> pasted;
    std::thread paste([&] { pasted = OruClipboardChannelEx_Fetch(b.object(), "text/plain"); });
    ASSERT_TRUE(quor::test::WaitUntil([&] { return b.Sent(11).size() == 1; }));
    /* a serves the request; a response for another id is ignored first. */
    ASSERT_EQ(a.Receive(b.Sent(11)[0]), 1);
    Msg answer = a.Last(12);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->flags, 0);
    EXPECT_EQ(Bytes(answer->formatData, answer->formatData + answer->formatSize),
              (Bytes{'a', '\n', 'b'}));
    free(answer->formatData);
    Bytes other = {12, 0, 0, 0, 0x77, 0, 0, 0, 1, 0, 0, 0, 'z'};
    ASSERT_EQ(b.Receive(other), 1);
    ASSERT_EQ(b.Receive(a.Sent(12)[0]), 1);
    paste.join();
    EXPECT_EQ(pasted, (Bytes{'a', '\n', 'b'}));
}

// A waiting paste gives up when the channel stops, long before its wait runs out.
TEST(ClipboardObject, PasteEndsAtChannelStop)
{
    Endpoint a, b;
    PromiseText(a, b);
    b.object()->fetchTimeoutMs = 600000;
    std::atomic<bool> done{false};
    std::vector<uint8_t> pasted = {1};
    std::thread paste(
        [&]
        {
            pasted = OruClipboardChannelEx_Fetch(b.object(), "text/plain");
            done = true;
        });
    ASSERT_TRUE(quor::test::WaitUntil([&] { return b.Sent(11).size() == 1; }));
    EXPECT_EQ(OruClipboardChannel_OpenEvent(b.channel(), nullptr, EVENT_STOP, nullptr, nullptr), 1);
    EXPECT_TRUE(quor::test::WaitUntil([&] { return done.load(); }));
    paste.join();
    EXPECT_TRUE(pasted.empty());
}

// Data requests: converted formats, unknown ids and data above 4 MiB are answered right.
TEST(ClipboardObject, DataRequestAnswers)
{
    Endpoint a;
    a.clipboard().Copy({Item("text/plain", "x\ny")});
    ASSERT_EQ(OruClipboardChannelEx_SendFormatList(a.object()), 1);
    Msg list = a.Last(9);
    uint32_t unicode = 0;
    uint32_t plain = 0;
    for (uint16_t i = 0; i < list->formatCount; i++)
    {
        const std::string name(list->formats[i].formatName.text);
        if (name == "CF_UNICODETEXT")
            unicode = list->formats[i].formatId;
        if (name == "public.utf8-plain-text")
            plain = list->formats[i].formatId;
    }
    ASSERT_NE(unicode, 0u);
    auto request = [&](uint32_t id)
    {
        Bytes bytes = {11, 0, 0, 0};
        for (int i = 0; i < 4; i++)
            bytes.push_back(static_cast<uint8_t>(id >> (8 * i)));
        EXPECT_EQ(a.Receive(bytes), 1);
        return a.Last(12);
    };
    Msg converted = request(unicode);
    EXPECT_EQ(Bytes(converted->formatData, converted->formatData + converted->formatSize),
              (Bytes{'x', 0, '\r', 0, '\n', 0, 'y', 0, 0, 0}));
    free(converted->formatData);
    Msg unknown = request(0x4242);
    EXPECT_EQ(unknown->flags, ORU_CLIPBOARD_FLAG_NOT_AVAILABLE);
    EXPECT_EQ(unknown->formatId, 0x4242u);
    EXPECT_EQ(unknown->formatSize, 0u);

    a.clipboard().Copy({{"text/plain", Bytes(ORU_CLIPBOARD_EX_MAX_DATA + 1, 'a')}});
    Msg big = request(plain);
    EXPECT_EQ(big->flags, ORU_CLIPBOARD_FLAG_NOT_AVAILABLE);
    EXPECT_EQ(big->formatSize, 0u);
    a.clipboard().Copy({{"text/plain", Bytes(ORU_CLIPBOARD_EX_MAX_DATA, 'a')}});
    Msg fits = request(plain);
    EXPECT_EQ(fits->flags, 0);
    EXPECT_EQ(fits->formatSize, ORU_CLIPBOARD_EX_MAX_DATA);
    free(fits->formatData);
}

// Names: local types and the names peers use.
TEST(ClipboardObject, TypeNames)
{
    EXPECT_EQ(OruClipboardChannelEx_NameOfType("text/plain"), "public.utf8-plain-text");
    EXPECT_EQ(OruClipboardChannelEx_NameOfType("text/html"), "text/html");
    EXPECT_EQ(OruClipboardChannelEx_NameOfType("image/png"), "public.png");
    EXPECT_EQ(OruClipboardChannelEx_TypeOfName("public.html"), "text/html");
    EXPECT_EQ(OruClipboardChannelEx_TypeOfName("image/bmp"), "image/bmp");
    EXPECT_EQ(OruClipboardChannelEx_TypeOfName("CF_UNICODETEXT"), "");
    EXPECT_TRUE(OruClipboardChannelEx_IsSkippedType("SAVE_TARGETS"));
    EXPECT_TRUE(OruClipboardChannelEx_IsSkippedType(""));
    EXPECT_FALSE(OruClipboardChannelEx_IsSkippedType("text/rtf"));
}

} // namespace
