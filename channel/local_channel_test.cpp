/*
 * Tests of the local channel: its worker and hooks, the access answers
 * through Call, the waited requests of the user interface, and both
 * variants' event handling.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "channel/channel_manager.h"
#include "channel/channel_manager_host.h"
#include "channel/channel_manager_private.h"
#include "channel/channel_test_fixture.h"
#include "channel/local_channel.h"
#include "core/proto_control.h"
#include "core/session_test_support.h"
#include "utils/event.h"
#include "utils/log_capture_test.h"

namespace local_channel_test
{

namespace
{

using quor::session_test::FrameRecorder;

/* What the hooks saw; shared with the worker thread. */
struct HookLog
{
    std::mutex lock;
    std::vector<std::string> calls;
    std::thread::id thread;
    std::shared_future<void> gate; /* when valid, hooks wait for it first */

    void Note(const std::string& call)
    {
        if (gate.valid())
            gate.wait();
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(call);
        thread = std::this_thread::get_id();
    }
    std::vector<std::string> Calls()
    {
        std::lock_guard<std::mutex> guard(lock);
        return calls;
    }
};

HookLog* Hooks(OruLocalChannel* channel) { return static_cast<HookLog*>(channel->userContext); }

/* A loaded sharing manager whose local channel reports to a HookLog. */
class LocalSide
{
public:
    LocalSide()
    {
        access = OruAccessControl_New(ORU_ACCESS_CONTROL_SIDE_SHARER);
        ORU_ACCESS_CONTROL_LIST list{};
        list.count = 1;
        list.defs[0] = {ORU_ACCESS_CONTROL_CLIPBOARD, ORU_ACCESS_CONTROL_FLAG_CAN_ENABLE};
        EXPECT_TRUE(OruAccessControl_SetList(access, &list));
        EXPECT_TRUE(OruAccessControl_RegisterCallback(
            access, "Write", OruCallback_Proc(&FrameRecorder::Write), &accessWrites));
        manager = OruChannelManager_New(TRUE, FALSE, access);
        EXPECT_EQ(OruChannelManager_Load(manager), 1);
        local = static_cast<OruLocalChannel*>(
            OruChannelManager_GetLocalHandle(manager, ORU_CHANNEL_NAME_LOCAL));
        if (local)
        {
            local->userContext = &hooks;
            local->OnAccessRequest = [](OruLocalChannel* c, uint16_t id, uint16_t timeout)
            { Hooks(c)->Note("access " + std::to_string(id) + " " + std::to_string(timeout)); };
            OruLocalChannel_SetAccessControl(local, access);
        }
    }
    ~LocalSide()
    {
        OruChannelManager_Free(manager);
        OruAccessControl_Free(access);
    }

    /* Sends a waited request of that kind and input; LocalSendIrp's answer. */
    int Send(ORU_IO_REQUEST* irp, uint32_t kind, void* data, uint32_t size)
    {
        OruChannelManager_IrpInit(irp, kind, data, size);
        irp->flags |= ORU_CHANNEL_IRP_FLAG_WAIT;
        return OruChannelManager_LocalSendIrp(manager, ORU_CHANNEL_NAME_LOCAL, irp);
    }

    HookLog hooks;
    FrameRecorder accessWrites;
    OruAccessControl* access = nullptr;
    OruChannelManager* manager = nullptr;
    OruLocalChannel* local = nullptr;
};

// An AccessRequestReq {3, 30} reaches OnAccessRequest on the worker and completes with 1.
TEST(LocalChannel, AccessRequestOnWorker)
{
    LocalSide side;
    ASSERT_NE(side.local, nullptr);
    quor::channel_manager::ChannelAccessRequestReq req{3, 30};
    ORU_IO_REQUEST irp;
    EXPECT_EQ(side.Send(&irp, ORU_CHANNEL_IRP_ACCESS_REQUEST_REQ, &req, sizeof(req)), 0);
    EXPECT_EQ(OruChannelManager_LocalReturn(side.manager, &irp, ORU_WAIT_INFINITE), 1);
    EXPECT_EQ(irp.status, 1);
    EXPECT_EQ(irp.caller, nullptr);
    EXPECT_EQ(irp.complete, OruIoRequest_CompleteDefault);
    OruIoRequest_Free(&irp);
    EXPECT_EQ(side.hooks.Calls(), std::vector<std::string>{"access 3 30"});
    EXPECT_NE(side.hooks.thread, std::this_thread::get_id());
}

// SendAccessResponse(3, 1) in process sends the ACCESS answer before it returns.
TEST(LocalChannel, SendAccessResponseInProcess)
{
    LocalSide side;
    ASSERT_NE(side.local, nullptr);
    EXPECT_EQ(OruLocalChannel_SendAccessResponse(side.local, 3, 1), 1);
    ASSERT_EQ(side.accessWrites.frames.size(), 1u);
    EXPECT_EQ(side.accessWrites.frames[0].type, ORU_ACCESS_MSG);
    EXPECT_EQ(
        side.accessWrites.frames[0].body,
        (quor::session_test::Bytes{ORU_ACCESS_RESPONSE, ORU_ACCESS_FLAG_REFUSED, 3, 0, 1, 0}));
    /* A grant also enables the feature locally. */
    EXPECT_EQ(OruLocalChannel_SendAccessResponse(side.local, 3, 0), 1);
    EXPECT_TRUE(OruAccessControl_IsEnabled(side.access, 3));
}

struct ShowCase
{
    uint32_t kind;
    bool setHooks;
    std::vector<std::string> calls;
};

// The Show requests call their hook when set; without one they only complete with 1.
TEST(LocalChannel, ShowRequests)
{
    const ShowCase cases[] = {
        {ORU_CHANNEL_IRP_SHOW_FILE_TRANSFERS, true, {"transfers"}},
        {ORU_CHANNEL_IRP_SHOW_SEND_FILE, true, {"send"}},
        {ORU_CHANNEL_IRP_SHOW_CHAT_WINDOW, true, {"chat"}},
        {ORU_CHANNEL_IRP_SHOW_CHAT_WINDOW, false, {}},
        {ORU_CHANNEL_IRP_ACCESS_REQUEST_RSP, true, {}},
        {0x10099, true, {}},
    };
    for (const ShowCase& c : cases)
    {
        LocalSide side;
        ASSERT_NE(side.local, nullptr);
        if (c.setHooks)
        {
            side.local->ShowFileTransfers = [](OruLocalChannel* ch)
            { Hooks(ch)->Note("transfers"); };
            side.local->ShowSendFile = [](OruLocalChannel* ch) { Hooks(ch)->Note("send"); };
            side.local->ShowChatWindow = [](OruLocalChannel* ch) { Hooks(ch)->Note("chat"); };
        }
        uint8_t payload[4] = {3, 0, 1, 0};
        ORU_IO_REQUEST irp;
        EXPECT_EQ(side.Send(&irp, c.kind, payload, sizeof(payload)), 0);
        EXPECT_EQ(OruChannelManager_LocalReturn(side.manager, &irp, ORU_WAIT_INFINITE), 1);
        EXPECT_EQ(irp.status, 1);
        OruIoRequest_Free(&irp);
        EXPECT_EQ(side.hooks.Calls(), c.calls) << std::hex << c.kind;
        /* An AccessRequestRsp queued as a request has no other effect. */
        EXPECT_TRUE(side.accessWrites.frames.empty());
    }
}

// A short AccessRequestReq is completed with -1 and never reaches the hook.
TEST(LocalChannel, ShortAccessRequestRefused)
{
    LocalSide side;
    ASSERT_NE(side.local, nullptr);
    uint8_t payload[2] = {3, 0};
    ORU_IO_REQUEST irp;
    EXPECT_EQ(side.Send(&irp, ORU_CHANNEL_IRP_ACCESS_REQUEST_REQ, payload, 2), 0);
    EXPECT_EQ(OruChannelManager_LocalReturn(side.manager, &irp, ORU_WAIT_INFINITE), -1);
    EXPECT_EQ(irp.status, -1);
    OruIoRequest_Free(&irp);
    EXPECT_TRUE(side.hooks.Calls().empty());
}

// Nobody but the channel may send the worker's stop request (type 0).
TEST(LocalChannel, StopKindRefused)
{
    LocalSide side;
    ASSERT_NE(side.local, nullptr);
    ORU_IO_REQUEST irp;
    EXPECT_EQ(side.Send(&irp, 0, nullptr, 0), -1);
    /* Refused at once: the wait record is gone. */
    EXPECT_EQ(OruChannelManager_LocalReturn(side.manager, &irp, 0), -1);
    EXPECT_EQ(irp.caller, nullptr);
    EXPECT_TRUE(side.local->worker.joinable());
}

// A wait that ends first gives -1 and keeps the request; a second wait gets the result.
TEST(LocalChannel, LocalReturnAfterTimeout)
{
    std::promise<void> open;
    LocalSide side;
    ASSERT_NE(side.local, nullptr);
    side.hooks.gate = open.get_future().share();
    side.local->ShowChatWindow = [](OruLocalChannel* ch) { Hooks(ch)->Note("chat"); };
    ORU_IO_REQUEST irp;
    ASSERT_EQ(side.Send(&irp, ORU_CHANNEL_IRP_SHOW_CHAT_WINDOW, nullptr, 0), 0);
    EXPECT_EQ(OruChannelManager_LocalReturn(side.manager, &irp, 0), -1);
    EXPECT_NE(irp.caller, nullptr);
    open.set_value();
    EXPECT_EQ(OruChannelManager_LocalReturn(side.manager, &irp, ORU_WAIT_INFINITE), 1);
    OruIoRequest_Free(&irp);
}

// A request given up after a time-out is released by whichever side lets go last.
TEST(LocalChannel, LocalReleaseAfterTimeout)
{
    std::promise<void> open;
    LocalSide side;
    ASSERT_NE(side.local, nullptr);
    side.hooks.gate = open.get_future().share();
    side.local->ShowChatWindow = [](OruLocalChannel* ch) { Hooks(ch)->Note("chat"); };
    {
        ORU_IO_REQUEST irp;
        ASSERT_EQ(side.Send(&irp, ORU_CHANNEL_IRP_SHOW_CHAT_WINDOW, nullptr, 0), 0);
        EXPECT_EQ(OruChannelManager_LocalReturn(side.manager, &irp, 0), -1);
        OruChannelManager_LocalRelease(&irp);
        EXPECT_EQ(irp.caller, nullptr);
        EXPECT_EQ(OruChannelManager_LocalReturn(side.manager, &irp, 0), -1);
    }
    open.set_value();
    OruChannelManager_Terminate(side.manager);
    EXPECT_EQ(side.hooks.Calls(), std::vector<std::string>{"chat"});
}

// EVENT_STOP returns after the worker ended, with the requests queued before it handled.
TEST(LocalChannel, StopDrainsQueueFirst)
{
    LocalSide side;
    ASSERT_NE(side.local, nullptr);
    side.local->ShowSendFile = [](OruLocalChannel* ch) { Hooks(ch)->Note("send"); };
    for (int i = 0; i < 5; i++)
    {
        ORU_IO_REQUEST irp;
        OruChannelManager_IrpInit(&irp, ORU_CHANNEL_IRP_SHOW_SEND_FILE, nullptr, 0);
        ASSERT_EQ(OruChannelManager_LocalSendIrp(side.manager, ORU_CHANNEL_NAME_LOCAL, &irp), 0);
    }
    OruChannelManager_Terminate(side.manager);
    EXPECT_EQ(side.hooks.Calls().size(), 5u);
    EXPECT_EQ(OruChannelManager_GetLocalHandle(side.manager, ORU_CHANNEL_NAME_LOCAL), nullptr);
}

// The server variant reports start, stop, suspend and resume to OnStateChange.
TEST(LocalChannel, ServerStateHook)
{
    OruLocalChannel* channel = OruLocalChannel_New();
    ASSERT_NE(channel, nullptr);
    static std::vector<int> seen;
    seen.clear();
    channel->OnStateChange = [](OruLocalChannel*, int event) { seen.push_back(event); };
    for (int event : {EVENT_SUSPEND, EVENT_START, EVENT_RESUME, EVENT_ACCESS, EVENT_STOP})
        EXPECT_EQ(OruLocalServer_OpenEvent(channel, nullptr, event, nullptr, nullptr), 1);
    EXPECT_EQ(seen, (std::vector<int>{9, 5, 10, 6}));
    EXPECT_FALSE(channel->worker.joinable());
    OruLocalChannel_Free(channel);
}

// The client variant answers 1 to every event and starts no thread.
TEST(LocalChannel, ClientVariantHasNoWorker)
{
    OruLocalChannel* channel = OruLocalChannel_New();
    ASSERT_NE(channel, nullptr);
    for (int event : {EVENT_START, EVENT_STOP, EVENT_SUSPEND, EVENT_ACCESS})
        EXPECT_EQ(OruLocalClient_OpenEvent(channel, nullptr, event, nullptr, nullptr), 1);
    EXPECT_FALSE(channel->worker.joinable());
    OruLocalChannel_Free(channel);
}

// LocalEvent logs other kinds; an AccessRequestRsp reaches the access control.
TEST(LocalChannel, LocalEvent)
{
    OruLogCapture log;
    quor::channel_test::LogLevelScope level("OruLocal", WLOG_DEBUG);
    OruLocalChannel* channel = OruLocalChannel_New();
    ASSERT_NE(channel, nullptr);
    ORU_IO_REQUEST irp;
    OruIoRequest_Init(&irp);
    irp.type = ORU_CHANNEL_IRP_SHOW_FILE_TRANSFERS;
    EXPECT_EQ(OruLocalChannel_LocalEvent(channel, &irp), 1);
    const auto lines = log.Texts();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Unhandled local irp type: 65539"),
              lines.end());
    OruLocalChannel_Free(channel);
}

/* A recording channel interface for the entry and event tests. */
struct FakeTable
{
    ORU_CHANNEL_MANAGER table{};
    std::string name;
    uint32_t flags = 0;
    OruChannelInitEventFn initEvent = nullptr;
    int openResult = 1;
    int closes = 0;
    OruLocalChannel* closing = nullptr; /* when set, Close notes whether its worker still runs */
    bool workerAtClose = false;

    FakeTable()
    {
        table.cbSize = ORU_CHANNEL_MANAGER_CB_SIZE;
        table.Init = [](ORU_CHANNEL_MANAGER* t, void*, OruChannelInitHandle*, const char* n,
                        uint32_t f, OruChannelInitEventFn fn)
        {
            FakeTable* self = From(t);
            self->name = n;
            self->flags = f;
            self->initEvent = fn;
            return 1;
        };
        table.Open =
            [](OruChannelInitHandle, void*, OruChannelOpenHandle* out, OruChannelOpenEventFn)
        {
            *out = reinterpret_cast<OruChannelOpenHandle>(0x10);
            return Current()->openResult;
        };
        table.Close = [](OruChannelOpenHandle)
        {
            FakeTable* self = Current();
            self->closes++;
            self->workerAtClose = self->closing && self->closing->worker.joinable();
            return 1;
        };
        Current() = this;
    }
    ~FakeTable() { Current() = nullptr; }
    static FakeTable* From(ORU_CHANNEL_MANAGER* t) { return reinterpret_cast<FakeTable*>(t); }
    static FakeTable*& Current()
    {
        static FakeTable* current = nullptr;
        return current;
    }
};

// The entry functions register "OruLocal" with 0xE0000 and 0xF0000.
TEST(LocalChannel, EntryFlags)
{
    FakeTable fake;
    EXPECT_EQ(OruLocalClient_ChannelEntry(&fake.table), 1);
    EXPECT_EQ(fake.name, "OruLocal");
    EXPECT_EQ(fake.flags, 0xE0000u);
    EXPECT_EQ(fake.initEvent, OruLocalClient_InitEvent);
    EXPECT_EQ(OruLocalServer_ChannelEntry(&fake.table), 1);
    EXPECT_EQ(fake.flags, 0xF0000u);
    EXPECT_EQ(fake.initEvent, OruLocalServer_InitEvent);
    EXPECT_EQ(OruLocalServer_ChannelEntry(nullptr), -1);
}

// EVENT_OPEN answers Open's result, EVENT_CLOSE ends the worker, then closes and frees; others
// answer 1.
TEST(LocalChannel, InitEvents)
{
    FakeTable fake;
    EXPECT_EQ(
        OruLocalServer_InitEvent(&fake.table, nullptr, nullptr, EVENT_REGISTER, nullptr, nullptr),
        1);
    fake.openResult = -1;
    EXPECT_EQ(OruLocalServer_InitEvent(&fake.table, nullptr, nullptr, EVENT_OPEN, nullptr, nullptr),
              -1);
    fake.openResult = 1;
    OruLocalChannel* channel = OruLocalChannel_New();
    ASSERT_NE(channel, nullptr);
    channel->channelInterface = &fake.table;
    EXPECT_EQ(OruLocalChannel_Start(channel), 1);
    fake.closing = channel;
    EXPECT_EQ(OruLocalServer_InitEvent(&fake.table, nullptr, nullptr, EVENT_CLOSE, channel,
                                       reinterpret_cast<void*>(0x10)),
              1);
    EXPECT_EQ(fake.closes, 1);
    EXPECT_FALSE(fake.workerAtClose);
}

/* The host seam's channel lookup, for GetChannelByName. */
int gHostObject;
int gTransfers;
const OruChannelManagerHostOps kLookupOps = {
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    [](OruChannelHost*, const char* name) -> void*
    { return std::string(name) == ORU_CHANNEL_NAME_FILE_TRANSFER ? &gTransfers : nullptr; },
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// GetChannelByName asks the interface's channel host; NULL without one.
TEST(LocalChannel, GetChannelByName)
{
    LocalSide side;
    ASSERT_NE(side.local, nullptr);
    EXPECT_EQ(OruLocalChannel_GetChannelByName(side.local, ORU_CHANNEL_NAME_FILE_TRANSFER),
              nullptr);
    /* The manager's own host and the process's host entries (both exist
     * when an earlier test of the process installed the hosting entries)
     * come back afterwards, so that freeing the manager frees its host. */
    OruChannelHost* own = side.manager->channelHost;
    const OruChannelManagerHostOps* ownOps = OruChannelManager_GetHostOps();
    OruChannelManager_SetHostOps(&kLookupOps);
    side.manager->channelHost = reinterpret_cast<OruChannelHost*>(&gHostObject);
    EXPECT_EQ(OruLocalChannel_GetChannelByName(side.local, ORU_CHANNEL_NAME_FILE_TRANSFER),
              &gTransfers);
    EXPECT_EQ(OruLocalChannel_GetChannelByName(side.local, ORU_CHANNEL_NAME_CHAT), nullptr);
    side.manager->channelHost = own;
    OruChannelManager_SetHostOps(ownOps);
}

// The service layer's handle reads and stores the access-control object.
TEST(LocalChannel, ServiceHandle)
{
    OruLocalChannel* channel = OruLocalChannel_New();
    ASSERT_NE(channel, nullptr);
    quor::local::LocalChannel handle(channel);
    EXPECT_EQ(handle.get_access_control(), nullptr);
    auto* access = reinterpret_cast<OruAccessControl*>(&gHostObject);
    handle.set_access_control(access);
    EXPECT_EQ(handle.get_access_control(), access);
    EXPECT_EQ(OruLocalChannel_GetAccessControl(channel), access);
    OruLocalChannel_Free(channel);
}

} // namespace

} // namespace local_channel_test
