/*
 * The clipboard channel: the codec's known bytes and malformed inputs, the
 * format-name helpers, the dispatcher's gate, and the handshake between a
 * viewing and a sharing channel manager over the loopback fixture, with the
 * sharing channel in the same process or behind the proxies of a channel
 * host (unattended sharing).
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <winpr/wlog.h>

#include "channel/channel_manager_private.h"
#include "channel/channel_test_fixture.h"
#include "channel/clipboard_channel.h"
#include "channel/nng_test_support.h"
#include "utils/log_capture_test.h"

namespace
{

using namespace quor::channel_test;
using Msg = std::unique_ptr<ORU_CLIPBOARD_MSG>;

Msg NewMsg(uint8_t type, uint16_t value = 0)
{
    Msg msg(new ORU_CLIPBOARD_MSG{});
    msg->type = type;
    msg->value = value;
    return msg;
}

Bytes Encode(ORU_CLIPBOARD_MSG* msg)
{
    OruStreamPtr stream(OruStream_New(nullptr, 16, TRUE));
    EXPECT_EQ(OruProto_WriteClipboardMsg(stream.get(), msg), 1);
    const uint8_t* data = OruStream_Buffer(stream.get());
    return Bytes(data, data + OruStream_GetPosition(stream.get()));
}

int Decode(const Bytes& bytes, ORU_CLIPBOARD_MSG* msg)
{
    OruStream stream{};
    EXPECT_TRUE(OruStream_Init(&stream, const_cast<uint8_t*>(bytes.data()), bytes.size(), FALSE));
    const int result = OruProto_ReadClipboardMsg(&stream, msg);
    OruStream_Uninit(&stream);
    return result;
}

void AddFormat(ORU_CLIPBOARD_MSG* msg, uint32_t id, const char* name)
{
    msg->formats[msg->formatCount].formatId = id;
    ASSERT_TRUE(OruClipboard_SetString256(&msg->formats[msg->formatCount].formatName, name));
    msg->formatCount++;
}

// Every type encodes to its known bytes and decodes back to the same fields.
TEST(ClipboardCodec, KnownBytesOfEachType)
{
    struct Case
    {
        uint8_t type;
        uint16_t value;
        Bytes bytes;
    };
    const Case cases[] = {
        {1, 0, {1, 0, 0, 0}},
        {2, 0, {2, 0, 0, 0}},
        {3, 1, {3, 0, 1, 0}},
        {4, 0x0201, {4, 0, 1, 2}},
        {5, 0, {5, 0, 0, 0}},
        {6, 0, {6, 0, 0, 0}},
        {7, 0, {7, 0, 0, 0}},
        {8, 0, {8, 0, 0, 0}},
        {10, 0xFFFE, {10, 0, 0xFE, 0xFF}},
        {11, 0x0102, {11, 0, 2, 1, 0x0D, 0, 0, 0}},
    };
    for (const Case& c : cases)
    {
        Msg msg = NewMsg(c.type, c.value);
        if (c.type == 11)
            msg->formatId = 13;
        EXPECT_EQ(Encode(msg.get()), c.bytes) << int(c.type);
        Msg back = NewMsg(0);
        EXPECT_EQ(Decode(c.bytes, back.get()), 1);
        EXPECT_EQ(back->type, c.type);
        EXPECT_EQ(back->value, c.value);
        EXPECT_EQ(back->formatId, msg->formatId);
    }

    Msg list = NewMsg(9, 7);
    AddFormat(list.get(), 0xC001, "ab");
    const Bytes listBytes = {9, 0, 7, 0, 1, 0x01, 0xC0, 0, 0, 2, 'a', 'b', 0};
    EXPECT_EQ(Encode(list.get()), listBytes);
    Msg listBack = NewMsg(0);
    ASSERT_EQ(Decode(listBytes, listBack.get()), 1);
    EXPECT_EQ(listBack->formatCount, 1);
    EXPECT_EQ(listBack->formats[0].formatId, 0xC001u);
    EXPECT_STREQ(listBack->formats[0].formatName.text, "ab");

    uint8_t data[3] = {'x', 'y', 'z'};
    Msg rsp = NewMsg(12, 0);
    rsp->formatId = 1;
    rsp->formatSize = 3;
    rsp->formatData = data;
    const Bytes rspBytes = {12, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 'x', 'y', 'z'};
    EXPECT_EQ(Encode(rsp.get()), rspBytes);
    Msg rspBack = NewMsg(0);
    ASSERT_EQ(Decode(rspBytes, rspBack.get()), 1);
    ASSERT_EQ(rspBack->formatSize, 3u);
    EXPECT_EQ(Bytes(rspBack->formatData, rspBack->formatData + 3), (Bytes{'x', 'y', 'z'}));
    free(rspBack->formatData);
}

// A list of 256 entries is written as its first 255, and the record's count becomes 255.
TEST(ClipboardCodec, ListOf256WrittenAs255)
{
    Msg msg = NewMsg(9, 1);
    for (int i = 0; i < 256; i++)
        AddFormat(msg.get(), static_cast<uint32_t>(i), "n");
    const Bytes bytes = Encode(msg.get());
    EXPECT_EQ(msg->formatCount, 255);
    ASSERT_GE(bytes.size(), 5u);
    EXPECT_EQ(bytes[4], 255);
    EXPECT_EQ(bytes.size(), 5u + 255u * (4 + 1 + 1 + 1));
    Msg back = NewMsg(0);
    ASSERT_EQ(Decode(bytes, back.get()), 1);
    EXPECT_EQ(back->formatCount, 255);
    EXPECT_EQ(back->formats[254].formatId, 254u);
}

// An empty list is type, flags, sequenceId and a count of 0; an empty data response decodes
// to no buffer.
TEST(ClipboardCodec, EmptyListAndEmptyData)
{
    Msg msg = NewMsg(9, 0x0304);
    EXPECT_EQ(Encode(msg.get()), (Bytes{9, 0, 4, 3, 0}));
    Msg back = NewMsg(0);
    ASSERT_EQ(Decode({12, 0x80, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0}, back.get()), 1);
    EXPECT_EQ(back->flags, 0x80);
    EXPECT_EQ(back->formatId, 5u);
    EXPECT_EQ(back->formatSize, 0u);
    EXPECT_EQ(back->formatData, nullptr);
}

// Short or inconsistent payloads fail; unknown types read only the header.
TEST(ClipboardCodec, MalformedInputs)
{
    struct Case
    {
        const char* what;
        Bytes bytes;
        int result;
    };
    const Case cases[] = {
        {"empty", {}, -1},
        {"one byte", {1}, -1},
        {"value short", {3, 0, 1}, -1},
        {"list header short", {9, 0, 0, 0}, -1},
        {"list entry missing", {9, 0, 0, 0, 1}, -1},
        {"name truncated", {9, 0, 0, 0, 1, 1, 0, 0, 0, 3, 'a', 'b'}, -1},
        {"name without terminator", {9, 0, 0, 0, 1, 1, 0, 0, 0, 2, 'a', 'b'}, -1},
        {"data request short", {11, 0, 0, 0, 1, 0, 0}, -1},
        {"data response header short", {12, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0}, -1},
        {"formatSize beyond payload", {12, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 'a', 'b', 'c'}, -1},
        {"formatSize huge", {12, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, -1},
        {"type 0", {0, 0}, 1},
        {"type 13", {13, 0, 1, 2, 3}, 1},
    };
    for (const Case& c : cases)
    {
        Msg msg = NewMsg(0);
        EXPECT_EQ(Decode(c.bytes, msg.get()), c.result) << c.what;
        EXPECT_EQ(msg->formatData, nullptr) << c.what;
    }
}

// The standard names: ids 0..17 and the exact-match rule.
TEST(ClipboardFormats, StandardNames)
{
    EXPECT_STREQ(OruClipboard_GetStandardFormatName(0), "CF_RAW");
    EXPECT_STREQ(OruClipboard_GetStandardFormatName(13), "CF_UNICODETEXT");
    EXPECT_STREQ(OruClipboard_GetStandardFormatName(17), "CF_DIBV5");
    EXPECT_EQ(OruClipboard_GetStandardFormatName(18), nullptr);
    const std::pair<const char*, int> names[] = {
        {"CF_", 0}, {"CF_TEXT", 1}, {"CF_TEXTX", 0}, {"cf_text", 0}, {"CF_DIBV5", 1}, {"", 0},
    };
    for (const auto& [name, expected] : names)
        EXPECT_EQ(OruClipboard_IsStandardFormatName(name), expected) << name;
    EXPECT_EQ(OruClipboard_IsStandardFormatName(nullptr), 0);
}

// Mapping lookups find the first match by local id, remote id or exact name.
TEST(ClipboardFormats, MappingLookups)
{
    auto mappings = std::make_unique<ORU_CLIPBOARD_FORMAT_MAPPINGS>();
    mappings->count = 2;
    mappings->mappings[0] = {0xC010, 13, {}};
    ASSERT_TRUE(OruClipboard_SetString256(&mappings->mappings[0].name, "CF_UNICODETEXT"));
    mappings->mappings[1] = {0xC011, 49000, {}};
    ASSERT_TRUE(OruClipboard_SetString256(&mappings->mappings[1].name, "text/html"));
    mappings->mappings[2] = {7, 7, {}}; /* beyond the count */
    EXPECT_EQ(OruClipboard_GetFormatMappingByLocalId(mappings.get(), 0xC011),
              &mappings->mappings[1]);
    EXPECT_EQ(OruClipboard_GetFormatMappingByRemoteId(mappings.get(), 13), &mappings->mappings[0]);
    EXPECT_EQ(OruClipboard_GetFormatMappingByName(mappings.get(), "text/html"),
              &mappings->mappings[1]);
    EXPECT_EQ(OruClipboard_GetFormatMappingByName(mappings.get(), "text/htm"), nullptr);
    EXPECT_EQ(OruClipboard_GetFormatMappingByLocalId(mappings.get(), 7), nullptr);
    std::string tooLong(256, 'a');
    ORU_STRING256 s{};
    EXPECT_FALSE(OruClipboard_SetString256(&s, tooLong.c_str()));
}

/* A record on no channel manager whose sends are recorded. */
struct Recorder
{
    ORU_CHANNEL_MANAGER table{};
    std::vector<Bytes> sent;
    int enabled = 0;
    static Recorder* From(OruChannelOpenHandle handle)
    {
        return reinterpret_cast<Recorder*>(handle);
    }
    static int Call(OruChannelOpenHandle handle, ORU_IO_REQUEST* irp, int32_t)
    {
        From(handle)->sent.emplace_back(irp->input.data, irp->input.data + irp->input.size);
        return 1;
    }
    static int IsEnabled(OruChannelOpenHandle handle, uint16_t) { return From(handle)->enabled; }
};

struct RecordingChannel
{
    Recorder recorder;
    OruClipboardChannel* channel = OruClipboardChannel_New();
    int formatLists = 0;
    explicit RecordingChannel(bool server)
    {
        recorder.table.Call = Recorder::Call;
        recorder.table.IsEnabled = Recorder::IsEnabled;
        channel->channelInterface = &recorder.table;
        channel->openHandle = reinterpret_cast<OruChannelOpenHandle>(&recorder);
        channel->isServer = server ? 1 : 0;
        channel->server = server;
        channel->context = this;
        channel->OnFormatListReq = [](OruClipboardChannel* c, ORU_CLIPBOARD_MSG*)
        {
            static_cast<RecordingChannel*>(c->context)->formatLists++;
            return 1;
        };
    }
    ~RecordingChannel() { OruClipboardChannel_Free(channel); }
    int Recv(const Bytes& bytes)
    {
        return OruClipboardChannel_RecvMsg(channel, bytes.data(), bytes.size());
    }
};

// Before the feature is enabled only the capability exchange passes, without a trace of the
// refused message; once enabled the list reaches its handler, unknown types give 1.
TEST(ClipboardDispatch, AccessGate)
{
    wLog* tag = WLog_Get("OruClipboard");
    WLog_SetLogLevel(tag, WLOG_DEBUG);
    OruLogCapture log;
    RecordingChannel server(true);
    EXPECT_EQ(server.Recv({1, 0, 0, 0}), 1);
    EXPECT_EQ(server.recorder.sent, (std::vector<Bytes>{{2, 0, 0, 0}}));
    EXPECT_EQ(server.Recv({9, 0, 0, 0, 0}), -1);
    EXPECT_EQ(server.Recv({13, 0}), -1);
    EXPECT_EQ(server.Recv({0, 0}), -1);
    EXPECT_EQ(server.formatLists, 0);
    for (const std::string& line : log.Texts())
        EXPECT_EQ(line.find("ClipboardFormatListReq"), std::string::npos) << line;
    EXPECT_EQ(server.Recv({1}), -1);

    /* Feature 6 changes nothing; feature 3 enables and tells the platform once. */
    int told = 0;
    server.channel->context = &told;
    server.channel->OnAccessEnabled = [](OruClipboardChannel* c)
    { (*static_cast<int*>(c->context))++; };
    EXPECT_EQ(OruClipboardChannel_OpenEvent(server.channel, nullptr, EVENT_ACCESS,
                                            reinterpret_cast<void*>(uintptr_t{6}), nullptr),
              1);
    EXPECT_EQ(server.channel->enabled.load(), 0);
    EXPECT_EQ(told, 0);
    EXPECT_EQ(OruClipboardChannel_OpenEvent(server.channel, nullptr, EVENT_ACCESS,
                                            reinterpret_cast<void*>(uintptr_t{3}), nullptr),
              1);
    EXPECT_EQ(server.channel->enabled.load(), 1);
    EXPECT_EQ(told, 1);
    server.channel->context = &server;
    EXPECT_EQ(server.Recv({9, 0, 0, 0, 0}), 1);
    EXPECT_EQ(server.formatLists, 1);
    EXPECT_EQ(server.Recv({13, 0}), 1);
    EXPECT_EQ(server.Recv({0, 0}), 1);
    EXPECT_EQ(server.Recv({1}), -1);
    bool traced = false;
    for (const std::string& line : log.Texts())
        traced = traced || line.find("<< ClipboardFormatListReq: flags: 0x00 sequenceId: "
                                     "0x0000 formats (0):") != std::string::npos;
    EXPECT_TRUE(traced);
    WLog_SetLogLevel(tag, WLOG_LEVEL_INHERIT);
}

// Handshake messages on the wrong side are refused; suspend and resume are answered.
TEST(ClipboardDispatch, RolesAndSuspend)
{
    RecordingChannel client(false), server(true);
    client.channel->enabled = 1;
    server.channel->enabled = 1;
    EXPECT_EQ(client.Recv({1, 0, 0, 0}), -1);
    EXPECT_EQ(client.Recv({3, 0, 1, 0}), -1);
    EXPECT_EQ(server.Recv({2, 0, 0, 0}), -1);
    EXPECT_EQ(server.Recv({4, 0, 1, 0}), -1);
    EXPECT_EQ(server.Recv({3, 0, 5, 0}), 1);
    EXPECT_EQ(client.Recv({2, 0, 0, 0}), 1);
    EXPECT_EQ(client.Recv({5, 0, 0, 0}), 1);
    EXPECT_EQ(client.Recv({7, 0, 0, 0}), 1);
    EXPECT_EQ(server.recorder.sent, (std::vector<Bytes>{{4, 0, 5, 0}}));
    EXPECT_EQ(client.recorder.sent, (std::vector<Bytes>{{3, 0, 1, 0}, {6, 0, 0, 0}, {8, 0, 0, 0}}));
}

// A data response's buffer is freed by the dispatcher unless the handler takes it.
TEST(ClipboardDispatch, DataTakenOver)
{
    RecordingChannel client(false);
    client.channel->enabled = 1;
    static uint8_t* taken = nullptr;
    client.channel->OnFormatDataRsp = [](OruClipboardChannel*, ORU_CLIPBOARD_MSG* msg)
    {
        taken = msg->formatData;
        msg->formatData = nullptr;
        msg->formatSize = 0;
        return 1;
    };
    EXPECT_EQ(client.Recv({12, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 'h', 'i'}), 1);
    ASSERT_NE(taken, nullptr);
    EXPECT_EQ(taken[1], 'i');
    free(taken);
}

// The channel's own worker handles queued messages and ends on EVENT_STOP's stop request.
TEST(ClipboardDispatch, OwnWorker)
{
    RecordingChannel server(true);
    std::atomic<int> lists{0};
    server.channel->context = &lists;
    server.channel->enabled = 1;
    server.channel->OnFormatListReq = [](OruClipboardChannel* c, ORU_CLIPBOARD_MSG*)
    {
        (*static_cast<std::atomic<int>*>(c->context))++;
        return 1;
    };
    ASSERT_EQ(OruClipboardChannel_Start(server.channel), 1);
    const Bytes list = {9, 0, 0, 0, 0};
    for (int i = 0; i < 3; i++)
    {
        ORU_IO_REQUEST irp;
        OruIoRequest_Init(&irp);
        irp.type = ORU_IO_REQUEST_RECV;
        irp.input.data = const_cast<uint8_t*>(list.data());
        irp.input.size = static_cast<uint32_t>(list.size());
        EXPECT_EQ(OruClipboardChannel_OpenEvent(server.channel, nullptr, EVENT_IRP, &irp, nullptr),
                  0);
    }
    /* The stop request comes behind the three lists, which are all handled first. */
    EXPECT_EQ(OruClipboardChannel_OpenEvent(server.channel, nullptr, EVENT_STOP, nullptr, nullptr),
              1);
    EXPECT_EQ(lists.load(), 3);
    EXPECT_FALSE(server.channel->worker.joinable());
}

class ClipboardLoopback : public ::testing::TestWithParam<Delivery>
{
protected:
    static OruClipboardChannel* Record(ChannelLoopback& loop, Side side)
    {
        OruChannelInitRecord* init =
            OruChannelTable_Find(&loop.Manager(side)->channels, ORU_CHANNEL_NAME_CLIPBOARD);
        OruChannelOpenRecord* open = init ? init->open.load() : nullptr;
        return open ? static_cast<OruClipboardChannel*>(open->context) : nullptr;
    }

    /* Pumps both records' queues until neither holds a request and the loopback is idle. */
    static bool Pump(ChannelLoopback& loop, OruClipboardChannel* a, OruClipboardChannel* b,
                     size_t frames)
    {
        return loop.WaitFor(
            [&]
            {
                for (int i = 0; i < 100; i++)
                {
                    (void)OruClipboardChannel_CheckEventHandle(a);
                    (void)OruClipboardChannel_CheckEventHandle(b);
                }
                return loop.SentOf(Side::Viewer, ORU_FRAME_KIND_CHANNEL, 0).size() +
                           loop.SentOf(Side::Sharer, ORU_FRAME_KIND_CHANNEL, 0).size() >=
                       frames;
            });
    }

    static std::vector<Bytes> Bodies(ChannelLoopback& loop, Side side)
    {
        std::vector<Bytes> out;
        for (const Frame& frame : loop.SentOf(side, ORU_FRAME_KIND_CHANNEL, 0))
            out.push_back(frame.body);
        return out;
    }

    LoopbackOptions Options(bool clipboardEnabled)
    {
        LoopbackOptions options;
        options.delivery = GetParam();
        options.channelsStateOnOpen = 0;
        if (clipboardEnabled)
            options.access[0].flags |= ORU_ACCESS_CONTROL_FLAG_ENABLED;
        return options;
    }
};

INSTANTIATE_TEST_SUITE_P(Delivery, ClipboardLoopback,
                         ::testing::Values(Delivery::Pump, Delivery::Thread),
                         [](const ::testing::TestParamInfo<Delivery>& info)
                         { return info.param == Delivery::Pump ? "Pumped" : "Threaded"; });

// With the clipboard enabled the two ends run the whole handshake byte for byte.
TEST_P(ClipboardLoopback, HandshakeBytes)
{
    ChannelLoopback loop(Options(true));
    ASSERT_EQ(OruClipboardClient_ChannelEntry(loop.Interface(Side::Viewer)), 1);
    ASSERT_EQ(OruClipboardServer_ChannelEntry(loop.Interface(Side::Sharer)), 1);
    ASSERT_EQ(loop.Connect(), 1);
    OruClipboardChannel* viewer = Record(loop, Side::Viewer);
    OruClipboardChannel* sharer = Record(loop, Side::Sharer);
    ASSERT_NE(viewer, nullptr);
    ASSERT_NE(sharer, nullptr);
    EXPECT_FALSE(viewer->server);
    EXPECT_TRUE(sharer->server);
    ASSERT_TRUE(Pump(loop, viewer, sharer, 4));
    EXPECT_EQ(Bodies(loop, Side::Viewer), (std::vector<Bytes>{{1, 0, 0, 0}, {3, 0, 1, 0}}));
    EXPECT_EQ(Bodies(loop, Side::Sharer), (std::vector<Bytes>{{2, 0, 0, 0}, {4, 0, 1, 0}}));
}

// Without the clipboard right the sharer answers the capabilities and refuses the control
// request; enabling it later lets a format list through.
TEST_P(ClipboardLoopback, NotEnabledGate)
{
    ChannelLoopback loop(Options(false));
    ASSERT_EQ(OruClipboardClient_ChannelEntry(loop.Interface(Side::Viewer)), 1);
    ASSERT_EQ(OruClipboardServer_ChannelEntry(loop.Interface(Side::Sharer)), 1);
    ASSERT_EQ(loop.Connect(), 1);
    OruClipboardChannel* viewer = Record(loop, Side::Viewer);
    OruClipboardChannel* sharer = Record(loop, Side::Sharer);
    ASSERT_NE(viewer, nullptr);
    ASSERT_NE(sharer, nullptr);
    ASSERT_TRUE(Pump(loop, viewer, sharer, 3));
    ASSERT_TRUE(loop.Settle());
    EXPECT_EQ(Bodies(loop, Side::Viewer), (std::vector<Bytes>{{1, 0, 0, 0}, {3, 0, 1, 0}}));
    EXPECT_EQ(Bodies(loop, Side::Sharer), (std::vector<Bytes>{{2, 0, 0, 0}}));
    EXPECT_EQ(sharer->enabled.load(), 0);
    EXPECT_EQ(loop.RunOn(Side::Sharer,
                         [&]
                         {
                             return OruAccessControl_SendResponse(loop.Access(Side::Sharer),
                                                                  ORU_ACCESS_CONTROL_CLIPBOARD, 0);
                         }) > 0,
              true);
    ASSERT_TRUE(loop.WaitFor([&] { return sharer->enabled.load() == 1; }));
}

/* The sharing side's clipboard channel in a channel host in the test
 * process: the host's "Open" hands over the hosted record, its "Start" says
 * the channel started. */
class HostedSharer
{
public:
    void Install(OruChannelManager* manager) { host_.Install(manager); }
    OruClipboardChannel* Record() const { return record_.load(); }
    bool Started() const { return started_.load(); }
    OruChannelHost* Host() const { return host_.Host(); }

private:
    static bool IsClipboard(const char* name)
    {
        return std::string(name) == ORU_CHANNEL_NAME_CLIPBOARD;
    }

    std::atomic<OruClipboardChannel*> record_{nullptr};
    std::atomic<bool> started_{false};
    InTestHost host_{{OruClipboardServer_ChannelEntry},
                     [this](const char* name, void* openContext)
                     {
                         if (IsClipboard(name))
                             record_.store(static_cast<OruClipboardChannel*>(openContext));
                     },
                     [this](const char* name, void*)
                     {
                         if (IsClipboard(name))
                             started_.store(true);
                     }};
};

/* What the hosted test's handlers saw; written on the test's thread only
 * (both records are pumped there). */
struct Seen
{
    std::vector<std::string> names;
    uint32_t requestedId = 0;
    Bytes data;
};

LoopbackOptions HostedOptions(Delivery delivery, bool clipboardEnabled)
{
    LoopbackOptions options;
    options.delivery = delivery;
    options.channelsStateOnOpen = 0;
    options.sharerOutOfProcess = true;
    if (clipboardEnabled)
        options.access[0].flags |= ORU_ACCESS_CONTROL_FLAG_ENABLED;
    return options;
}

// With the sharing channel in a channel host, the handshake crosses the proxies byte for byte,
// then a format list from the hosted side reaches the viewer, whose data request is answered
// from the host.
TEST_P(ClipboardLoopback, HostedHandshakeAndFormats)
{
    quor::nng_test::IpcFolder folder;
    HostedSharer hosted;
    ChannelLoopback loop(HostedOptions(GetParam(), true));
    hosted.Install(loop.Manager(Side::Sharer));
    ASSERT_EQ(loop.Connect(), 1);
    ASSERT_NE(hosted.Host(), nullptr);
    ASSERT_TRUE(loop.WaitFor([&] { return hosted.Started() && hosted.Record() != nullptr; }));
    OruClipboardChannel* viewer = Record(loop, Side::Viewer);
    OruClipboardChannel* sharer = hosted.Record();
    ASSERT_NE(viewer, nullptr);
    EXPECT_TRUE(sharer->server);
    EXPECT_EQ(sharer->enabled.load(), 1) << "the right is read through the proxy at start";
    ASSERT_TRUE(Pump(loop, viewer, sharer, 4));
    EXPECT_EQ(Bodies(loop, Side::Viewer), (std::vector<Bytes>{{1, 0, 0, 0}, {3, 0, 1, 0}}));
    EXPECT_EQ(Bodies(loop, Side::Sharer), (std::vector<Bytes>{{2, 0, 0, 0}, {4, 0, 1, 0}}));

    Seen seen;
    viewer->context = &seen;
    sharer->context = &seen;
    viewer->OnFormatListReq = [](OruClipboardChannel* c, ORU_CLIPBOARD_MSG* msg)
    {
        auto* s = static_cast<Seen*>(c->context);
        for (uint16_t i = 0; i < msg->formatCount; i++)
            s->names.emplace_back(msg->formats[i].formatName.text,
                                  msg->formats[i].formatName.length);
        Msg request = NewMsg(ORU_CLIPBOARD_FORMAT_DATA_REQ);
        request->formatId = msg->formats[0].formatId;
        return c->SendFormatDataReq(c, request.get());
    };
    sharer->OnFormatDataReq = [](OruClipboardChannel* c, ORU_CLIPBOARD_MSG* msg)
    {
        static_cast<Seen*>(c->context)->requestedId = msg->formatId;
        static const uint8_t kText[] = {'h', 'o', 's', 't', 'e', 'd'};
        Msg response = NewMsg(ORU_CLIPBOARD_FORMAT_DATA_RSP);
        response->formatId = msg->formatId;
        response->formatSize = sizeof(kText);
        response->formatData = const_cast<uint8_t*>(kText);
        return c->SendFormatDataRsp(c, response.get());
    };
    viewer->OnFormatDataRsp = [](OruClipboardChannel* c, ORU_CLIPBOARD_MSG* msg)
    {
        static_cast<Seen*>(c->context)
            ->data.assign(msg->formatData, msg->formatData + msg->formatSize);
        return 1;
    };
    Msg list = NewMsg(ORU_CLIPBOARD_FORMAT_LIST_REQ, 7);
    AddFormat(list.get(), 13, "text/plain");
    AddFormat(list.get(), 49161, "text/html");
    ASSERT_EQ(sharer->SendFormatListReq(sharer, list.get()) > 0, true);
    ASSERT_TRUE(Pump(loop, viewer, sharer, 7));
    ASSERT_TRUE(loop.WaitFor(
        [&]
        {
            (void)OruClipboardChannel_CheckEventHandle(viewer);
            (void)OruClipboardChannel_CheckEventHandle(sharer);
            return seen.data.size() == 6;
        }));
    EXPECT_EQ(seen.names, (std::vector<std::string>{"text/plain", "text/html"}));
    EXPECT_EQ(seen.requestedId, 13u);
    EXPECT_EQ(std::string(seen.data.begin(), seen.data.end()), "hosted");
}

// Without the right the hosted channel answers the capabilities only; the enable reaches it
// through the proxy.
TEST_P(ClipboardLoopback, HostedNotEnabledGate)
{
    quor::nng_test::IpcFolder folder;
    HostedSharer hosted;
    ChannelLoopback loop(HostedOptions(GetParam(), false));
    hosted.Install(loop.Manager(Side::Sharer));
    ASSERT_EQ(loop.Connect(), 1);
    ASSERT_TRUE(loop.WaitFor([&] { return hosted.Started() && hosted.Record() != nullptr; }));
    OruClipboardChannel* viewer = Record(loop, Side::Viewer);
    OruClipboardChannel* sharer = hosted.Record();
    ASSERT_NE(viewer, nullptr);
    ASSERT_TRUE(Pump(loop, viewer, sharer, 3));
    EXPECT_EQ(Bodies(loop, Side::Sharer), (std::vector<Bytes>{{2, 0, 0, 0}}));
    EXPECT_EQ(sharer->enabled.load(), 0);
    EXPECT_GT(loop.RunOn(Side::Sharer,
                         [&]
                         {
                             return OruAccessControl_SendResponse(loop.Access(Side::Sharer),
                                                                  ORU_ACCESS_CONTROL_CLIPBOARD, 0);
                         }),
              0);
    ASSERT_TRUE(loop.WaitFor([&] { return sharer->enabled.load() == 1; }));
}

} // namespace
