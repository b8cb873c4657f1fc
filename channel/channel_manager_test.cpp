/*
 * Tests of one channel manager on its own: the interface slots as channels
 * call them, frames that a session hands it, the host seam and teardown.
 * The exchanges between two managers are in channel_loopback_test.cpp.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <winpr/wlog.h>

#include "channel/channel_manager.h"
#include "channel/channel_manager_host.h"
#include "channel/channel_manager_private.h"
#include "channel/channel_test_fixture.h"
#include "channel/local_channel.h"
#include "core/session_test_support.h"
#include "utils/log_capture_test.h"

namespace
{

using quor::channel_test::Bytes;
using quor::channel_test::ChannelBody;
using quor::channel_test::MakeFrame;
using quor::channel_test::ProbeChannel;
using quor::session_test::FrameRecorder;

/* One manager with a recording "Write" and its access-control object. */
class Single
{
public:
    explicit Single(bool sharer, bool outOfProcess = false)
    {
        access = OruAccessControl_New(sharer ? 1 : 0);
        ORU_ACCESS_CONTROL_LIST list{};
        list.count = 2;
        list.defs[0] = {ORU_ACCESS_CONTROL_CLIPBOARD, ORU_ACCESS_CONTROL_FLAG_CAN_ENABLE};
        list.defs[1] = {ORU_ACCESS_CONTROL_CHAT, ORU_ACCESS_CONTROL_FLAG_ENABLED};
        EXPECT_TRUE(OruAccessControl_SetList(access, &list));
        manager = OruChannelManager_New(sharer, outOfProcess, access);
        EXPECT_EQ(OruChannelManager_RegisterCallback(
                      manager, "Write", OruCallback_Proc(&FrameRecorder::Write), &recorder),
                  1);
    }
    ~Single()
    {
        OruChannelManager_Free(manager);
        OruAccessControl_Free(access);
    }
    ORU_CHANNEL_MANAGER* Table() { return OruChannelManager_GetInterface(manager); }
    int Receive(uint8_t kind, uint8_t type, const Bytes& body)
    {
        Bytes bytes = MakeFrame(kind, type, body);
        ORU_MSG_FRAME frame{};
        if (OruProto_ReadFrame(bytes.data(), bytes.size(), &frame) != 1)
            return -2;
        return OruChannelManager_RecvMsg(manager, &frame);
    }
    /* A sharer that is loaded, listed and has opened the named channels. */
    void OpenOnSharer(const std::vector<std::string>& names)
    {
        ASSERT_EQ(OruChannelManager_Load(manager), 1);
        ASSERT_EQ(Receive(0, ORU_CHANNEL_MSG, ChannelBody(ORU_CHANNEL_LIST_REQ, {})), 1);
        std::vector<std::pair<uint32_t, std::string>> records;
        for (const std::string& name : names)
            records.emplace_back(0, name);
        Receive(0, ORU_CHANNEL_MSG, ChannelBody(ORU_CHANNEL_OPEN_REQ, records));
        ASSERT_EQ(OruChannelManager_GetState(manager), ORU_CHANNEL_MANAGER_STATE_OPENED);
        recorder.frames.clear();
    }

    OruAccessControl* access = nullptr;
    OruChannelManager* manager = nullptr;
    FrameRecorder recorder;
};

/* Records the status a request was completed with, then releases it. */
struct Completion
{
    static int Complete(ORU_IO_REQUEST* irp)
    {
        Statuses().push_back(irp->status);
        return OruIoRequest_CompleteDefault(irp);
    }
    static std::vector<int32_t>& Statuses()
    {
        static std::vector<int32_t> statuses;
        return statuses;
    }
};

ORU_IO_REQUEST MakeRequest(uint32_t type, uint8_t* data, uint32_t size)
{
    ORU_IO_REQUEST irp;
    OruIoRequest_Init(&irp);
    irp.type = type;
    irp.input.data = data;
    irp.input.size = size;
    irp.complete = Completion::Complete;
    Completion::Statuses().clear();
    return irp;
}

std::vector<std::string> RecordNames(const Bytes& body)
{
    std::vector<std::string> names;
    size_t at = 3;
    for (int i = 0; i < body[2] && at + 5 <= body.size(); i++)
    {
        const size_t length = body[at + 4];
        names.emplace_back(reinterpret_cast<const char*>(&body[at + 5]), length);
        at += 5 + length + 1;
    }
    return names;
}

std::vector<uint32_t> RecordValues(const Bytes& body)
{
    std::vector<uint32_t> values;
    size_t at = 3;
    for (int i = 0; i < body[2] && at + 5 <= body.size(); i++)
    {
        values.push_back(body[at] | body[at + 1] << 8 | body[at + 2] << 16 |
                         static_cast<uint32_t>(body[at + 3]) << 24);
        at += 5 + body[at + 4] + 1;
    }
    return values;
}

bool Logged(const OruLogCapture& log, const std::string& text)
{
    const std::vector<std::string> lines = log.Texts();
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// Creation needs an access-control object; the table is filled and 96 bytes.
TEST(ChannelManager, NewAndTable)
{
    EXPECT_EQ(OruChannelManager_New(FALSE, FALSE, nullptr), nullptr);
    Single single(false);
    ASSERT_NE(single.manager, nullptr);
    ORU_CHANNEL_MANAGER* table = single.Table();
    EXPECT_EQ(static_cast<void*>(table), static_cast<void*>(single.manager));
    EXPECT_EQ(table->cbSize, 96u);
    EXPECT_TRUE(table->Init && table->Uninit && table->Open && table->Start && table->Close &&
                table->Read && table->Write && table->Call && table->IsEnabled &&
                table->CanEnable && table->GetChannelHost);
    EXPECT_EQ(table->GetChannelHost(table), nullptr);
    EXPECT_EQ(OruChannelManager_GetState(single.manager), 0u);
    EXPECT_EQ(OruChannelManager_GetAccessControl(single.manager), single.access);
    EXPECT_FALSE(OruChannelManager_IsOutOfProcess(single.manager));
}

// Unknown callback names are refused; the eight known ones are accepted.
TEST(ChannelManager, RegisterCallbackNames)
{
    Single single(true);
    const char* known[] = {"Write",
                           "Open",
                           "Close",
                           "Start",
                           "Stop",
                           "StartChannelHost",
                           "StopChannelHost",
                           "OnChannelStateChange"};
    for (const char* name : known)
        EXPECT_EQ(OruChannelManager_RegisterCallback(single.manager, name, nullptr, nullptr), 1)
            << name;
    EXPECT_EQ(OruChannelManager_RegisterCallback(single.manager, "write", nullptr, nullptr), -1);
    EXPECT_EQ(OruChannelManager_RegisterCallback(nullptr, "Write", nullptr, nullptr), -1);
}

struct InitCase
{
    size_t nameLength; /* 0 with nullName for NULL */
    bool nullName;
    bool nullFunction;
    int result;
};

// Init accepts names up to 63 characters and needs a name and a function.
TEST(ChannelManager, InitArguments)
{
    const InitCase cases[] = {
        {63, false, false, 1}, {64, false, false, -1}, {1, false, false, 1},
        {0, true, false, -1},  {5, false, true, -1},
    };
    for (const InitCase& c : cases)
    {
        std::vector<int> events; /* outlives the manager, which unregisters at teardown */
        Single single(false);
        OruChannelInitHandle handle = nullptr;
        const std::string name(c.nameLength, 'n');
        const OruChannelInitEventFn initEvent =
            [](ORU_CHANNEL_MANAGER*, void* context, OruChannelInitHandle, int event, void*, void*)
        {
            static_cast<std::vector<int>*>(context)->push_back(event);
            return 1;
        };
        const int result = single.Table()->Init(single.Table(), &events, &handle,
                                                c.nullName ? nullptr : name.c_str(), 0,
                                                c.nullFunction ? nullptr : initEvent);
        EXPECT_EQ(result, c.result) << c.nameLength;
        EXPECT_EQ(handle != nullptr, c.result == 1);
        EXPECT_EQ(events, c.result == 1 ? std::vector<int>{EVENT_REGISTER} : std::vector<int>{});
    }
}

// Init raises EVENT_REGISTER with the context, and indexes registrations in order.
TEST(ChannelManager, InitRegistersInOrder)
{
    ProbeChannel a("A", 0), b("B", 0), local("L", ORU_CHANNEL_FLAG_LOCAL);
    Single single(false);
    ASSERT_EQ(a.Register(single.Table()), 1);
    ASSERT_EQ(local.Register(single.Table()), 1);
    ASSERT_EQ(b.Register(single.Table()), 1);
    EXPECT_EQ(a.EventNumbers(), std::vector<int>{EVENT_REGISTER});
    EXPECT_EQ(OruChannelInitHandle_GetId(a.InitHandle()), 0);
    EXPECT_EQ(OruChannelInitHandle_GetId(b.InitHandle()), 1);
    EXPECT_EQ(OruChannelInitHandle_GetId(local.InitHandle()), 0); /* its own table */
    EXPECT_EQ(OruChannelInitHandle_GetId(nullptr), -1);
}

// A table refuses the 257th registration instead of writing past its end.
TEST(ChannelManager, InitRefusesFullTable)
{
    Single single(false);
    auto initEvent = [](ORU_CHANNEL_MANAGER*, void*, OruChannelInitHandle, int, void*, void*)
    { return 1; };
    for (int i = 0; i < ORU_CHANNEL_MANAGER_TABLE_SIZE; i++)
    {
        const std::string name = "C" + std::to_string(i);
        ASSERT_EQ(
            single.Table()->Init(single.Table(), nullptr, nullptr, name.c_str(), 0, initEvent), 1);
    }
    EXPECT_EQ(single.Table()->Init(single.Table(), nullptr, nullptr, "Extra", 0, initEvent), -1);
    EXPECT_EQ(single.Table()->Init(single.Table(), nullptr, nullptr, "Local",
                                   ORU_CHANNEL_FLAG_LOCAL, initEvent),
              1);
}

// Uninit: -1 without a handle, 1 for a live or an already dropped registration.
TEST(ChannelManager, UninitResults)
{
    ProbeChannel probe("Probe", 0);
    Single single(false);
    ASSERT_EQ(probe.Register(single.Table()), 1);
    EXPECT_EQ(single.Table()->Uninit(nullptr), -1);
    EXPECT_EQ(single.Table()->Uninit(probe.InitHandle()), 1);
    EXPECT_EQ(single.Table()->Uninit(probe.InitHandle()), 1);
    EXPECT_EQ(OruChannelInitHandle_GetId(probe.InitHandle()), -1);
    /* A dropped registration is not listed and cannot be opened. */
    OruChannelOpenHandle open = nullptr;
    EXPECT_EQ(single.Table()->Open(probe.InitHandle(), nullptr, &open,
                                   [](void*, OruChannelOpenHandle, int, void*, void*)
                                   { return 1; }),
              -1);
    ASSERT_GT(OruChannelManager_Begin(single.manager), 0);
    EXPECT_TRUE(RecordNames(single.recorder.frames.at(0).body).empty());
}

// Every slot answers -1 for a missing handle; Write answers 0 for an empty payload.
TEST(ChannelManager, SlotsRefuseMissingHandles)
{
    Single single(false);
    ORU_CHANNEL_MANAGER* t = single.Table();
    ORU_IO_REQUEST irp = MakeRequest(ORU_CHANNEL_IRP_SEND, nullptr, 0);
    OruChannelOpenHandle out = nullptr;
    EXPECT_EQ(t->Open(nullptr, nullptr, &out, nullptr), -1);
    EXPECT_EQ(t->Start(nullptr), -1);
    EXPECT_EQ(t->Close(nullptr), -1);
    EXPECT_EQ(t->Read(nullptr), -1);
    EXPECT_EQ(t->Write(nullptr, "x", 1), -1);
    EXPECT_EQ(t->Call(nullptr, &irp, -1), -1);
    EXPECT_EQ(t->IsEnabled(nullptr, 3), -1);
    EXPECT_EQ(t->CanEnable(nullptr, 3), -1);
    EXPECT_EQ(t->GetChannelHost(nullptr), nullptr);
    EXPECT_TRUE(Completion::Statuses().empty());
}

struct ReadCase
{
    uint32_t flags;
    int result;
};

// Read answers 1 only for registrations with 0x20000.
TEST(ChannelManager, ReadByFlag)
{
    const ReadCase cases[] = {{0x20000, 1}, {0x60000, 1}, {0x70000, 1}, {0x40000, -1}, {0, -1}};
    for (const ReadCase& c : cases)
    {
        ProbeChannel probe("Probe", c.flags);
        Single single(true);
        ASSERT_EQ(probe.Register(single.Table()), 1);
        single.OpenOnSharer({"Probe"});
        EXPECT_EQ(single.Table()->Read(probe.OpenHandle()), c.result) << std::hex << c.flags;
    }
}

struct WriteCase
{
    const char* data;
    int32_t length;
    int writeResult;
    int result;
    size_t frames;
};

// Write: 0 for an empty payload, -1 for a bad one, else the "Write" result of one frame.
TEST(ChannelManager, WriteResults)
{
    const WriteCase cases[] = {
        {"abc", 3, 1, 1, 1},    {"abc", 0, 1, 0, 0}, {"abc", -1, 1, -1, 0},
        {nullptr, 3, 1, -1, 0}, {"abc", 3, 0, 0, 1}, {"abc", 3, -5, -5, 1},
    };
    for (const WriteCase& c : cases)
    {
        ProbeChannel probe("Probe", 0x60000);
        Single single(true);
        ASSERT_EQ(probe.Register(single.Table()), 1);
        single.OpenOnSharer({"Probe"});
        single.recorder.result = c.writeResult;
        EXPECT_EQ(single.Table()->Write(probe.OpenHandle(), c.data, c.length), c.result);
        ASSERT_EQ(single.recorder.frames.size(), c.frames);
        if (c.frames)
        {
            EXPECT_EQ(single.recorder.frames[0].flags, ORU_FRAME_KIND_CHANNEL);
            EXPECT_EQ(single.recorder.frames[0].type, 0);
            EXPECT_EQ(single.recorder.frames[0].body, (Bytes{'a', 'b', 'c'}));
        }
    }
}

// A channel without an id (never negotiated) cannot write: no frame type to carry it.
TEST(ChannelManager, WriteNeedsChannelId)
{
    ProbeChannel probe("Probe", 0x60000);
    Single single(false);
    ASSERT_EQ(probe.Register(single.Table()), 1);
    OruChannelOpenHandle open = nullptr;
    ASSERT_EQ(single.Table()->Open(probe.InitHandle(), &probe, &open,
                                   [](void*, OruChannelOpenHandle, int, void*, void*)
                                   { return 1; }),
              1);
    EXPECT_EQ(single.Table()->Write(open, "x", 1), -1);
    EXPECT_TRUE(single.recorder.frames.empty());
}

// Write frames the second opened channel with type 1 and the exact bytes.
TEST(ChannelManager, WriteFramesByChannelId)
{
    ProbeChannel a("A", 0x60000), b("B", 0x60000);
    Single single(true);
    ASSERT_EQ(a.Register(single.Table()), 1);
    ASSERT_EQ(b.Register(single.Table()), 1);
    single.OpenOnSharer({"A", "B"});
    const uint8_t payload[] = {0, 1, 2, 0xFF};
    EXPECT_EQ(single.Table()->Write(b.OpenHandle(), payload, 4), 1);
    ASSERT_EQ(single.recorder.frames.size(), 1u);
    EXPECT_EQ(single.recorder.frames[0].type, 1);
    EXPECT_EQ(single.recorder.frames[0].body, (Bytes{0, 1, 2, 0xFF}));
}

struct CallCase
{
    uint32_t type;
    uint32_t size;
    int writeResult;
    int result;
    std::vector<int32_t> statuses;
    size_t frames;
};

// Call: Send is framed and completed by its outcome; other kinds complete with 1 unsent.
TEST(ChannelManager, CallRemoteRequests)
{
    const CallCase cases[] = {
        {ORU_CHANNEL_IRP_SEND, 3, 1, 1, {1}, 1},  {ORU_CHANNEL_IRP_SEND, 3, 0, 1, {-1}, 1},
        {ORU_CHANNEL_IRP_SEND, 0, 1, 1, {-1}, 0}, {ORU_CHANNEL_IRP_RECV, 3, 1, 1, {1}, 0},
        {ORU_CHANNEL_IRP_START, 0, 1, 1, {1}, 0},
    };
    for (const CallCase& c : cases)
    {
        ProbeChannel probe("Probe", 0x60000);
        Single single(true);
        ASSERT_EQ(probe.Register(single.Table()), 1);
        single.OpenOnSharer({"Probe"});
        single.recorder.result = c.writeResult;
        uint8_t data[] = {7, 8, 9};
        ORU_IO_REQUEST irp = MakeRequest(c.type, data, c.size);
        EXPECT_EQ(single.Table()->Call(probe.OpenHandle(), &irp, -1), c.result);
        EXPECT_EQ(Completion::Statuses(), c.statuses) << c.type << " " << c.size;
        EXPECT_EQ(single.recorder.frames.size(), c.frames);
    }
}

// A Send that cannot be framed (no "Write") is refused and not completed.
TEST(ChannelManager, CallWithoutWriteKeepsRequest)
{
    ProbeChannel probe("Probe", 0x60000);
    Single single(true);
    ASSERT_EQ(probe.Register(single.Table()), 1);
    single.OpenOnSharer({"Probe"});
    EXPECT_EQ(OruChannelManager_RegisterCallback(single.manager, "Write", nullptr, nullptr), 1);
    uint8_t data[] = {1};
    ORU_IO_REQUEST irp = MakeRequest(ORU_CHANNEL_IRP_SEND, data, 1);
    EXPECT_EQ(single.Table()->Call(probe.OpenHandle(), &irp, -1), -1);
    EXPECT_TRUE(Completion::Statuses().empty());
}

struct LocalCallCase
{
    int answer;
    int32_t status;
};

// Call on a local channel raises EVENT_LOCAL and completes by the channel's answer.
TEST(ChannelManager, CallLocalChannel)
{
    const LocalCallCase cases[] = {{1, 1}, {0, -1}, {-1, -1}};
    for (const LocalCallCase& c : cases)
    {
        ProbeChannel probe("LocalProbe", ORU_CHANNEL_FLAGS_LOCAL_SERVER);
        Single single(true);
        probe.localAnswer = c.answer;
        ASSERT_EQ(probe.Register(single.Table()), 1);
        ASSERT_EQ(OruChannelManager_OpenLocalChannel(single.manager, "LocalProbe"), 1);
        ORU_IO_REQUEST irp = MakeRequest(ORU_CHANNEL_IRP_ACCESS_REQUEST_RSP, nullptr, 0);
        EXPECT_EQ(single.Table()->Call(probe.OpenHandle(), &irp, -1), 1);
        EXPECT_EQ(probe.Count(EVENT_LOCAL), 1u);
        EXPECT_EQ(Completion::Statuses(), std::vector<int32_t>{c.status});
        EXPECT_TRUE(single.recorder.frames.empty());
    }
}

// IsEnabled and CanEnable read bits 0 and 1 of the session's access control.
TEST(ChannelManager, AccessQueries)
{
    ProbeChannel probe("Probe", 0x60000);
    Single single(true);
    ASSERT_EQ(probe.Register(single.Table()), 1);
    single.OpenOnSharer({"Probe"});
    OruChannelOpenHandle h = probe.OpenHandle();
    EXPECT_EQ(single.Table()->IsEnabled(h, ORU_ACCESS_CONTROL_CLIPBOARD), 0);
    EXPECT_EQ(single.Table()->CanEnable(h, ORU_ACCESS_CONTROL_CLIPBOARD), 1);
    EXPECT_EQ(single.Table()->IsEnabled(h, ORU_ACCESS_CONTROL_CHAT), 1);
    EXPECT_EQ(single.Table()->CanEnable(h, ORU_ACCESS_CONTROL_CHAT), 0);
    EXPECT_EQ(single.Table()->IsEnabled(h, ORU_ACCESS_CONTROL_EXEC), 0);
}

struct IgnoredCase
{
    uint8_t kind;
    uint8_t type;
};

// Frames that are not CHANNEL messages or channel data are ignored with 1.
TEST(ChannelManager, RecvIgnoresOtherFrames)
{
    const IgnoredCase cases[] = {{0, ORU_NEGOTIATE_MSG}, {0, ORU_ACTIVATE_MSG}, {2, 6}, {15, 0}};
    for (const IgnoredCase& c : cases)
    {
        Single single(true);
        ASSERT_EQ(OruChannelManager_Load(single.manager), 1);
        EXPECT_EQ(single.Receive(c.kind, c.type, ChannelBody(ORU_CHANNEL_LIST_REQ, {})), 1);
        EXPECT_TRUE(single.recorder.frames.empty());
        EXPECT_EQ(OruChannelManager_GetState(single.manager), 1u);
    }
}

// CHANNEL bodies that cannot be read give -1 (malformed-input table).
TEST(ChannelManager, RecvRefusesMalformedChannelMsg)
{
    const std::vector<Bytes> bodies = {
        {},
        {1},
        {1, 0},
        {3, 0, 1, 0, 0, 0},
        {3, 0, 1, 0, 0, 0, 0, 64},
        {3, 0, 1, 0, 0, 0, 0, 3, 'a', 'b'},
        {3, 0, 2, 0, 0, 0, 0, 1, 'a', 0},
    };
    for (const Bytes& body : bodies)
    {
        Single single(true);
        ASSERT_EQ(OruChannelManager_Load(single.manager), 1);
        EXPECT_EQ(single.Receive(0, ORU_CHANNEL_MSG, body), -1) << body.size();
        EXPECT_TRUE(single.recorder.frames.empty());
    }
}

// A frame record whose lengths disagree is refused before its body is read.
TEST(ChannelManager, RecvRefusesInconsistentFrame)
{
    Single single(true);
    Bytes bytes = MakeFrame(1, 0, {1, 2, 3});
    ORU_MSG_FRAME frame{};
    ASSERT_EQ(OruProto_ReadFrame(bytes.data(), bytes.size(), &frame), 1);
    ORU_MSG_FRAME longer = frame;
    longer.body_length = 4000;
    EXPECT_EQ(OruChannelManager_RecvMsg(single.manager, &longer), -1);
    ORU_MSG_FRAME header = frame;
    header.header_size = 5;
    EXPECT_EQ(OruChannelManager_RecvMsg(single.manager, &header), -1);
    ORU_MSG_FRAME moved = frame;
    moved.body = frame.body + 1;
    EXPECT_EQ(OruChannelManager_RecvMsg(single.manager, &moved), -1);
    EXPECT_EQ(OruChannelManager_RecvMsg(single.manager, nullptr), -1);
    EXPECT_EQ(OruChannelManager_RecvMsg(single.manager, &frame), 1);
}

// Channel data for an id no channel carries is logged and dropped with 1.
TEST(ChannelManager, RecvUnknownChannelId)
{
    OruLogCapture log;
    quor::channel_test::LogLevelScope level("OruChannel", WLOG_DEBUG);
    ProbeChannel probe("Probe", 0x60000);
    Single single(true);
    ASSERT_EQ(probe.Register(single.Table()), 1);
    single.OpenOnSharer({"Probe"});
    EXPECT_EQ(single.Receive(1, 9, {1, 2}), 1);
    EXPECT_TRUE(Logged(log, "Received IRP for invalid channel id: 9"));
    EXPECT_EQ(single.Receive(1, 0, {1, 2}), 1);
    EXPECT_EQ(probe.Received(), std::vector<Bytes>{Bytes({1, 2})});
}

struct WrongSideCase
{
    bool sharer;
    uint8_t subtype;
    bool load;
};

// List messages on the wrong side or in the wrong state are ignored with 1.
TEST(ChannelManager, NegotiationOutOfOrderIgnored)
{
    const WrongSideCase cases[] = {
        {false, ORU_CHANNEL_LIST_REQ, true}, {true, ORU_CHANNEL_LIST_RSP, true},
        {true, ORU_CHANNEL_LIST_REQ, false}, {false, ORU_CHANNEL_LIST_RSP, true},
        {true, ORU_CHANNEL_OPEN_REQ, true},  {false, ORU_CHANNEL_OPEN_RSP, true},
    };
    for (const WrongSideCase& c : cases)
    {
        ProbeChannel probe("Probe", 0x60000);
        Single single(c.sharer);
        ASSERT_EQ(probe.Register(single.Table()), 1);
        if (c.load)
        {
            ASSERT_EQ(OruChannelManager_Load(single.manager), 1);
        }
        const uint32_t before = OruChannelManager_GetState(single.manager);
        EXPECT_EQ(single.Receive(0, ORU_CHANNEL_MSG, ChannelBody(c.subtype, {{0, "Probe"}})), 1);
        EXPECT_EQ(OruChannelManager_GetState(single.manager), before);
        EXPECT_TRUE(single.recorder.frames.empty()) << int(c.subtype);
        EXPECT_EQ(probe.Count(EVENT_OPEN), 0u);
    }
}

// A second ChannelListReq after the lists were exchanged is ignored.
TEST(ChannelManager, ListReqInLaterStateIgnored)
{
    ProbeChannel probe("Probe", 0x60000);
    Single single(true);
    ASSERT_EQ(probe.Register(single.Table()), 1);
    single.OpenOnSharer({"Probe"});
    EXPECT_EQ(single.Receive(0, ORU_CHANNEL_MSG, ChannelBody(ORU_CHANNEL_LIST_REQ, {})), 1);
    EXPECT_TRUE(single.recorder.frames.empty());
    EXPECT_EQ(OruChannelManager_GetState(single.manager), 3u);
}

struct OpenReqCase
{
    std::vector<std::string> requested;
    std::vector<uint32_t> answered;
};

// The sharer gives ids from 0 in request order; refused records get 0x80000001 and no id.
TEST(ChannelManager, OpenReqAssignsIds)
{
    const OpenReqCase cases[] = {
        {{"A", "B"}, {0, 1}},
        {{"B", "A"}, {0, 1}},
        {{"A", "Unknown", "B"}, {0, 0x80000001, 1}},
        {{"A", "Refuser", "B"}, {0, 0x80000001, 1}},
        {{"A", "A", "B"}, {0, 0x80000001, 1}},
        {{"Lo"}, {0x80000001}},
        {{}, {}},
    };
    for (const OpenReqCase& c : cases)
    {
        ProbeChannel a("A", 0x60000), b("B", 0x60000), refuser("Refuser", 0x60000);
        ProbeChannel local("Lo", ORU_CHANNEL_FLAG_LOCAL);
        Single single(true);
        refuser.refuseOpen = true;
        for (ProbeChannel* p : {&a, &refuser, &b, &local})
            ASSERT_EQ(p->Register(single.Table()), 1);
        ASSERT_EQ(OruChannelManager_Load(single.manager), 1);
        single.Receive(0, ORU_CHANNEL_MSG, ChannelBody(ORU_CHANNEL_LIST_REQ, {}));
        /* The list names every registration of the channel table, in order. */
        ASSERT_EQ(single.recorder.frames.size(), 1u);
        EXPECT_EQ(RecordNames(single.recorder.frames[0].body),
                  (std::vector<std::string>{"A", "Refuser", "B", "OruClipboard", "OruFileTransfer",
                                            "OruExec", "OruChat"}));
        std::vector<std::pair<uint32_t, std::string>> records;
        for (const std::string& name : c.requested)
            records.emplace_back(0, name);
        single.recorder.result = 7;
        EXPECT_EQ(single.Receive(0, ORU_CHANNEL_MSG, ChannelBody(ORU_CHANNEL_OPEN_REQ, records)),
                  7);
        ASSERT_EQ(single.recorder.frames.size(), 2u);
        EXPECT_EQ(single.recorder.frames[1].body[0], ORU_CHANNEL_OPEN_RSP);
        EXPECT_EQ(RecordValues(single.recorder.frames[1].body), c.answered);
        EXPECT_EQ(RecordNames(single.recorder.frames[1].body), c.requested);
    }
}

// Activate before state 3 answers -1 and starts nothing.
TEST(ChannelManager, ActivateBeforeNegotiation)
{
    ProbeChannel probe("Probe", 0x60000);
    Single single(true);
    ASSERT_EQ(probe.Register(single.Table()), 1);
    ASSERT_EQ(OruChannelManager_Load(single.manager), 1);
    EXPECT_EQ(OruChannelManager_Activate(single.manager), -1);
    EXPECT_EQ(probe.Count(EVENT_START), 0u);
    EXPECT_EQ(OruChannelManager_Activate(nullptr), -1);
}

// Begin on a sharer answers 1 at once; a failed viewer send leaves state 0.
TEST(ChannelManager, BeginResults)
{
    Single sharer(true);
    EXPECT_EQ(OruChannelManager_Begin(sharer.manager), 1);
    EXPECT_TRUE(sharer.recorder.frames.empty());
    Single viewer(false);
    viewer.recorder.result = 0;
    EXPECT_EQ(OruChannelManager_Begin(viewer.manager), 0);
    EXPECT_EQ(OruChannelManager_GetState(viewer.manager), 0u);
    viewer.recorder.result = 1;
    EXPECT_EQ(OruChannelManager_Begin(viewer.manager), 1);
    EXPECT_EQ(OruChannelManager_GetState(viewer.manager), 1u);
}

// Loading a sharer opens and starts its local channel; a viewer has none.
TEST(ChannelManager, LoadOpensLocalChannelOnSharer)
{
    OruLogCapture log;
    quor::channel_test::LogLevelScope level("OruChannel", WLOG_DEBUG);
    Single sharer(true);
    ASSERT_EQ(OruChannelManager_Load(sharer.manager), 1);
    EXPECT_TRUE(Logged(log, "Starting channel manager..."));
    EXPECT_TRUE(Logged(log, "Start channel manager succeeded"));
    auto* local = static_cast<OruLocalChannel*>(
        OruChannelManager_GetLocalHandle(sharer.manager, ORU_CHANNEL_NAME_LOCAL));
    ASSERT_NE(local, nullptr);
    EXPECT_TRUE(local->worker.joinable());
    EXPECT_EQ(local->server, 1);
    /* Local channels are never looked up in the channel table. */
    EXPECT_EQ(OruChannelManager_GetChannelState(sharer.manager, ORU_CHANNEL_NAME_LOCAL), 7u);
    Single viewer(false);
    ASSERT_EQ(OruChannelManager_Load(viewer.manager), 1);
    EXPECT_EQ(OruChannelManager_GetLocalHandle(viewer.manager, ORU_CHANNEL_NAME_LOCAL), nullptr);
    ORU_IO_REQUEST irp;
    OruChannelManager_IrpInit(&irp, ORU_CHANNEL_IRP_SHOW_CHAT_WINDOW, nullptr, 0);
    EXPECT_EQ(OruChannelManager_LocalSendIrp(viewer.manager, ORU_CHANNEL_NAME_LOCAL, &irp), -1);
    EXPECT_EQ(OruChannelManager_LocalSendIrp(sharer.manager, "OruNothing", &irp), -1);
}

// Teardown stops started channels, closes every opening and unregisters, once.
TEST(ChannelManager, TerminateOrder)
{
    ProbeChannel a("A", 0x60000), idle("Idle", 0x60000);
    Single single(true);
    ASSERT_EQ(a.Register(single.Table()), 1);
    ASSERT_EQ(idle.Register(single.Table()), 1);
    single.OpenOnSharer({"A"});
    ASSERT_EQ(OruChannelManager_Activate(single.manager), 1);
    ASSERT_EQ(OruChannelManager_Terminate(single.manager), 1);
    EXPECT_EQ(a.EventNumbers(), (std::vector<int>{EVENT_REGISTER, EVENT_OPEN, EVENT_START,
                                                  EVENT_STOP, EVENT_CLOSE, EVENT_UNREGISTER}));
    EXPECT_EQ(idle.EventNumbers(), (std::vector<int>{EVENT_REGISTER, EVENT_UNREGISTER}));
    EXPECT_EQ(OruChannelManager_GetChannelState(single.manager, "A"), 7u);
    ASSERT_EQ(OruChannelManager_Terminate(single.manager), 1);
    EXPECT_EQ(a.EventNumbers().size(), 6u);
}

/* ---- The host seam ---- */

struct FakeHost
{
    std::vector<std::string> calls;
    bool failNew = false;
    int startResult = 1;
    void* localHandle = nullptr;
};
FakeHost* gHost = nullptr;
int gHostObject;

const OruChannelManagerHostOps kFakeOps = {
    [](OruChannelManager*, const char* url) -> OruChannelHost*
    {
        gHost->calls.push_back(std::string("New ") + (url ? url : "(null)"));
        return gHost->failNew ? nullptr : reinterpret_cast<OruChannelHost*>(&gHostObject);
    },
    [](OruChannelHost*) { gHost->calls.push_back("Free"); },
    [](void*) { gHost->calls.push_back("PlatformFree"); },
    [](OruChannelHost*, const char* name, void*, OruChannelOpenHandle*)
    {
        gHost->calls.push_back(std::string("Open ") + name);
        return 1;
    },
    [](OruChannelHost*, const char* name, void*)
    {
        gHost->calls.push_back(std::string("Start ") + name);
        return 1;
    },
    [](OruChannelHost*, const char* name, void*)
    {
        gHost->calls.push_back(std::string("Close ") + name);
        return 1;
    },
    [](OruChannelHost*, const char* name) -> void*
    {
        gHost->calls.push_back(std::string("Get ") + name);
        return nullptr;
    },
    [](OruChannelManager*)
    {
        gHost->calls.push_back("LoadProxies");
        return 1;
    },
    [](OruChannelManager*)
    {
        gHost->calls.push_back("StartOutOfProcess");
        return gHost->startResult;
    },
    [](OruChannelManager*, OruChannelInitHandle) { return gHost->localHandle; },
    [](void*) { gHost->calls.push_back("FreeControlChannel"); },
    [](void*) { gHost->calls.push_back("FreeProxy"); },
    [](OruChannelManager*) { gHost->calls.push_back("Restart"); },
    nullptr,
    nullptr,
};

class HostSeam : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gHost = &host;
        OruChannelManager_SetHostOps(&kFakeOps);
    }
    void TearDown() override
    {
        OruChannelManager_SetHostOps(nullptr);
        gHost = nullptr;
    }
    FakeHost host;
};

// An in-process sharer creates its host at load, tells it of opens, starts and closes, frees it.
TEST_F(HostSeam, InProcessHostLifecycle)
{
    {
        ProbeChannel probe("Probe", 0x60000);
        Single single(true);
        ASSERT_EQ(probe.Register(single.Table()), 1);
        single.OpenOnSharer({"Probe"});
        EXPECT_EQ(OruChannelManager_GetChannelHost(single.manager),
                  reinterpret_cast<OruChannelHost*>(&gHostObject));
        EXPECT_EQ(single.Table()->GetChannelHost(single.Table()),
                  reinterpret_cast<OruChannelHost*>(&gHostObject));
        ASSERT_EQ(OruChannelManager_Activate(single.manager), 1);
        /* The probe does not call Start itself; the channel calls do. */
        EXPECT_EQ(single.Table()->Start(probe.OpenHandle()), 1);
        OruChannelManager_Terminate(single.manager);
    }
    EXPECT_EQ(host.calls, (std::vector<std::string>{"New (null)", "Open Probe", "Start Probe",
                                                    "Close Probe", "Free"}));
}

// A host that cannot be created fails the load with "Channel manager start failed".
TEST_F(HostSeam, InProcessHostFailure)
{
    OruLogCapture log;
    quor::channel_test::LogLevelScope level("OruChannel", WLOG_DEBUG);
    host.failNew = true;
    Single single(true);
    EXPECT_EQ(OruChannelManager_Load(single.manager), -1);
    EXPECT_TRUE(Logged(log, "Channel manager start failed"));
}

// Out of process: proxies, start step, loaded flag, proxy local handle and teardown hooks.
TEST_F(HostSeam, OutOfProcessPaths)
{
    int stops = 0;
    int marker = 0;
    host.localHandle = &marker;
    {
        ProbeChannel proxy(ORU_CHANNEL_NAME_LOCAL,
                           ORU_CHANNEL_FLAGS_LOCAL_SERVER | ORU_CHANNEL_FLAG_PROXY);
        Single single(true, true);
        ASSERT_NE(single.manager, nullptr);
        EXPECT_TRUE(OruChannelManager_IsOutOfProcess(single.manager));
        EXPECT_EQ(OruChannelManager_RegisterCallback(
                      single.manager, "StopChannelHost",
                      OruCallback_Proc(+[](void* context) { ++*static_cast<int*>(context); }),
                      &stops),
                  1);
        ASSERT_EQ(proxy.Register(single.Table()), 1);
        ASSERT_EQ(OruChannelManager_Load(single.manager), 1);
        EXPECT_EQ(single.manager->loaded.load(), 1);
        EXPECT_EQ(OruChannelManager_GetLocalHandle(single.manager, ORU_CHANNEL_NAME_LOCAL),
                  &marker);
        *single.manager->controlChannelCell = &marker;
        EXPECT_GE(OruArrayList_Add(single.manager->proxies, &marker), 0);
        OruChannelManager_RestartChannelHost(single.manager);
        OruChannelManager_Terminate(single.manager);
        OruChannelManager_Terminate(single.manager);
        EXPECT_EQ(stops, 1);
    }
    EXPECT_EQ(host.calls, (std::vector<std::string>{"LoadProxies", "StartOutOfProcess", "Restart",
                                                    "FreeControlChannel", "FreeProxy"}));
}

// Out of process without a host, or with a failing start, the load fails.
TEST(ChannelManager, OutOfProcessWithoutHostFails)
{
    Single single(true, true);
    EXPECT_EQ(OruChannelManager_Load(single.manager), -1);
    EXPECT_EQ(single.manager->loaded.load(), 0);
}

} // namespace
