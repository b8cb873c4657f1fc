/*
 * A channel host (out-of-process mode, in this test process) and an
 * unattended sharer's channel manager with its proxies, over ipc: a
 * recording channel under the name "OruClipboard" is registered, opened,
 * started, suspended, asked about access, stopped and closed through the
 * control requests, and requests and completions travel both ways over the
 * data connection.
 */
#include "channel/channel_host.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channel/channel_hosting.h"
#include "channel/channel_manager_private.h"
#include "channel/channel_proxy.h"
#include "channel/nng_test_support.h"
#include "channel/local_channel.h"
#include "core/access_control.h"
#include "core/platform.h"

namespace
{

using namespace quor::nng_test;
using quor::test::WaitUntil;

/* What the recording channel saw, and what completions came back. */
struct Recording
{
    std::mutex lock;
    ORU_CHANNEL_MANAGER* table = nullptr;
    OruChannelInitHandle init = nullptr;
    OruChannelOpenHandle open = nullptr;
    std::vector<std::string> events;
    std::vector<std::string> requests;    /* "type:bytes" of EVENT_IRP */
    std::vector<std::string> completions; /* "status:output" */
    std::vector<std::string> written;     /* bytes the manager's "Write" sent */

    void Add(std::vector<std::string>& list, const std::string& text)
    {
        std::lock_guard<std::mutex> guard(lock);
        list.push_back(text);
    }
    /* A session frame whose bytes end with text. */
    bool WroteFrameEndingIn(const std::string& text)
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const std::string& item : written)
            if (item.size() > text.size() && item.ends_with(text))
                return true;
        return false;
    }
    bool Holds(std::vector<std::string>& list, const std::string& text)
    {
        std::lock_guard<std::mutex> guard(lock);
        for (const std::string& item : list)
            if (item == text)
                return true;
        return false;
    }
};

Recording* gRecording = nullptr;

std::string Text(const uint8_t* data, uint32_t size)
{
    return data ? std::string(reinterpret_cast<const char*>(data), size) : std::string();
}

const uint8_t kAnswer[] = {'o', 'k'};

int OpenEvent(void*, OruChannelOpenHandle, int event, void* arg1, void*)
{
    if (event == EVENT_IRP)
    {
        auto* irp = static_cast<ORU_IO_REQUEST*>(arg1);
        gRecording->Add(gRecording->requests,
                        std::to_string(irp->type) + ":" + Text(irp->input.data, irp->input.size));
        irp->output.data = const_cast<uint8_t*>(kAnswer);
        irp->output.size = sizeof(kAnswer);
        OruIoRequest_Complete(irp, 1);
        return 1;
    }
    std::string text = "open fn " + std::to_string(event);
    if (event == EVENT_ACCESS)
        text += " " + std::to_string(OruChannelEvent_Value(arg1));
    gRecording->Add(gRecording->events, text);
    return 1;
}

int InitEvent(ORU_CHANNEL_MANAGER* table, void*, OruChannelInitHandle init, int event, void*,
              void* arg2)
{
    gRecording->Add(gRecording->events, "init fn " + std::to_string(event));
    if (event == EVENT_OPEN)
        return table->Open(init, gRecording, &gRecording->open, OpenEvent);
    if (event == EVENT_CLOSE)
        return table->Close(static_cast<OruChannelOpenHandle>(arg2));
    return 1;
}

int RecordingEntry(ORU_CHANNEL_MANAGER* table)
{
    gRecording->table = table;
    return table->Init(table, gRecording, &gRecording->init, ORU_CHANNEL_NAME_CLIPBOARD,
                       ORU_CHANNEL_FLAGS_SERVER_STANDARD, InitEvent);
}

int RecordCompletion(ORU_IO_REQUEST* irp)
{
    gRecording->Add(gRecording->completions,
                    std::to_string(irp->status) + ":" + Text(irp->output.data, irp->output.size));
    OruIoRequest_Free(irp);
    return 1;
}

int RecordWrite(void*, const uint8_t* data, size_t length)
{
    gRecording->Add(gRecording->written, Text(data, static_cast<uint32_t>(length)));
    return 1;
}

class HostOverIpc : public ::testing::Test
{
protected:
    void SetUp() override
    {
        gRecording = &recording_;
        OruChannelHosting_Install();
        access_ = OruAccessControl_New(1);
        ORU_ACCESS_CONTROL_LIST list{};
        list.count = 2;
        list.defs[0] = {ORU_ACCESS_CONTROL_CLIPBOARD, ORU_ACCESS_CONTROL_FLAG_CAN_ENABLE};
        list.defs[1] = {ORU_ACCESS_CONTROL_CHAT, ORU_ACCESS_CONTROL_FLAG_ENABLED};
        ASSERT_TRUE(OruAccessControl_SetList(access_, &list));
        manager_ = OruChannelManager_New(TRUE, TRUE, access_);
        ASSERT_NE(manager_, nullptr);
        ASSERT_EQ(OruChannelManager_RegisterCallback(manager_, "Write",
                                                     OruCallback_Proc(RecordWrite), nullptr),
                  1);
        ASSERT_EQ(OruChannelManager_RegisterCallback(manager_, "StartChannelHost",
                                                     OruCallback_Proc(StartHost), this),
                  1);
        ASSERT_EQ(OruChannelManager_RegisterCallback(manager_, "StopChannelHost",
                                                     OruCallback_Proc(StopHost), this),
                  1);
        ASSERT_EQ(OruChannelManager_Load(manager_), 1);
        ASSERT_NE(host_, nullptr);
        proxy_ = OruChannelManager_FindProxy(manager_, ORU_CHANNEL_NAME_CLIPBOARD);
        ASSERT_NE(proxy_, nullptr);
    }
    void TearDown() override
    {
        OruChannelManager_Free(manager_);
        OruAccessControl_Free(access_);
        EXPECT_EQ(host_, nullptr);
        gRecording = nullptr;
    }

    static int StartHost(void* context)
    {
        auto* self = static_cast<HostOverIpc*>(context);
        self->host_ = StartOutOfProcessHost();
        if (!self->host_)
            return -1;
        const OruChannelEntryFn entries[] = {RecordingEntry};
        return OruChannelHost_LoadChannels(self->host_, entries, 1) == 0 ? 1 : -1;
    }
    static void StopHost(void* context)
    {
        auto* self = static_cast<HostOverIpc*>(context);
        OruChannelHost_Free(self->host_);
        self->host_ = nullptr;
    }

    ORU_CHANNEL_MANAGER* Table() { return OruChannelManager_GetInterface(manager_); }
    int ProxyInit(int event)
    {
        return OruChannelProxy_InitEvent(Table(), proxy_, OruChannelProxy_GetInitHandle(proxy_),
                                         event, nullptr, nullptr);
    }
    int ProxyOpen(int event, uintptr_t value = 0)
    {
        return OruChannelProxy_OpenEvent(proxy_, nullptr, event, OruChannelEvent_Arg(value),
                                         nullptr);
    }
    /* Opens the clipboard channel as the manager would, with a session id. */
    void OpenChannel()
    {
        ASSERT_EQ(ProxyInit(EVENT_OPEN), 1);
        OruChannelInitRecord* init = OruChannelTable_Find(&manager_->channels, "OruClipboard");
        ASSERT_NE(init, nullptr);
        ASSERT_NE(init->open.load(), nullptr);
        init->open.load()->channelId.store(3);
        ASSERT_NE(recording_.open, nullptr);
    }

    IpcFolder folder_;
    Recording recording_;
    OruAccessControl* access_ = nullptr;
    OruChannelManager* manager_ = nullptr;
    OruChannelHost* host_ = nullptr;
    OruChannelProxy* proxy_ = nullptr;
};

/* The control requests reach the channel's event functions as the channel's
 * state asks: Stop of a channel never started raises nothing, Suspend
 * before the start goes to the init event function, Access after it to the
 * open event function with the feature id. */
TEST_F(HostOverIpc, ControlRequestsRaiseTheEvents)
{
    OpenChannel();
    EXPECT_TRUE(recording_.Holds(recording_.events, "init fn " + std::to_string(EVENT_OPEN)));
    EXPECT_EQ(ProxyOpen(EVENT_STOP), 1);
    EXPECT_FALSE(recording_.Holds(recording_.events, "open fn " + std::to_string(EVENT_STOP)));
    EXPECT_EQ(ProxyOpen(EVENT_SUSPEND), 0);
    EXPECT_TRUE(recording_.Holds(recording_.events, "init fn " + std::to_string(EVENT_SUSPEND)));
    EXPECT_EQ(ProxyOpen(EVENT_START), 1);
    EXPECT_TRUE(recording_.Holds(recording_.events, "open fn " + std::to_string(EVENT_START)));
    EXPECT_EQ(ProxyOpen(EVENT_ACCESS, 5), 0);
    EXPECT_TRUE(
        recording_.Holds(recording_.events, "open fn " + std::to_string(EVENT_ACCESS) + " 5"));
    EXPECT_EQ(ProxyOpen(EVENT_RESUME), 0);
    EXPECT_TRUE(recording_.Holds(recording_.events, "open fn " + std::to_string(EVENT_RESUME)));
    EXPECT_EQ(ProxyOpen(EVENT_STOP), 1);
    EXPECT_TRUE(recording_.Holds(recording_.events, "open fn " + std::to_string(EVENT_STOP)));
    EXPECT_EQ(ProxyInit(EVENT_CLOSE), 1);
    EXPECT_TRUE(recording_.Holds(recording_.events, "init fn " + std::to_string(EVENT_CLOSE)));
}

/* A request from the session's side is handled by the hosted channel and
 * its completion (with output) comes back; a request of the hosted channel
 * reaches the session's "Write" and its completion goes back to it. */
TEST_F(HostOverIpc, RequestsAndCompletionsBothWays)
{
    OpenChannel();
    ASSERT_EQ(ProxyOpen(EVENT_START), 1);

    static const uint8_t kToHost[] = {'a', 'b', 'c'};
    ORU_IO_REQUEST* toHost = OruIoRequest_New();
    ASSERT_NE(toHost, nullptr);
    toHost->type = ORU_CHANNEL_IRP_SEND;
    toHost->input.data = const_cast<uint8_t*>(kToHost);
    toHost->input.size = sizeof(kToHost);
    toHost->complete = RecordCompletion;
    ASSERT_EQ(ProxyOpen(EVENT_IRP, reinterpret_cast<uintptr_t>(toHost)), 1);
    EXPECT_TRUE(WaitUntil([&] { return recording_.Holds(recording_.requests, "1:abc"); }));
    EXPECT_TRUE(WaitUntil([&] { return recording_.Holds(recording_.completions, "1:ok"); }));

    static const uint8_t kToSession[] = {'h', 'e', 'l', 'l', 'o'};
    ORU_IO_REQUEST* toSession = OruIoRequest_New();
    ASSERT_NE(toSession, nullptr);
    toSession->type = ORU_CHANNEL_IRP_SEND;
    toSession->input.data = const_cast<uint8_t*>(kToSession);
    toSession->input.size = sizeof(kToSession);
    toSession->complete = RecordCompletion;
    ASSERT_EQ(recording_.table->Call(recording_.open, toSession, 77), 1);
    EXPECT_TRUE(WaitUntil([&] { return recording_.WroteFrameEndingIn("hello"); }));
    EXPECT_TRUE(WaitUntil([&] { return recording_.Holds(recording_.completions, "1:"); }));

    /* A custom request the proxy does not know fails back to its sender. */
    LogRecorder log;
    ORU_IO_REQUEST* custom = OruIoRequest_New();
    ASSERT_NE(custom, nullptr);
    custom->type = 30;
    custom->complete = RecordCompletion;
    ASSERT_EQ(recording_.table->Call(recording_.open, custom, -1), 1);
    EXPECT_TRUE(WaitUntil([&] { return recording_.Holds(recording_.completions, "-1:"); }));
    EXPECT_TRUE(log.Has("Unhandled custom IRP type", WLOG_ERROR));
}

/* Access queries of the hosted channel are answered from the session's
 * access control; once the data connection is gone they answer 0. */
TEST_F(HostOverIpc, AccessQueriesAndADroppedConnection)
{
    OpenChannel();
    ORU_CHANNEL_MANAGER* table = recording_.table;
    EXPECT_EQ(table->IsEnabled(recording_.open, ORU_ACCESS_CONTROL_CHAT), 1);
    EXPECT_EQ(table->IsEnabled(recording_.open, ORU_ACCESS_CONTROL_CLIPBOARD), 0);
    EXPECT_EQ(table->CanEnable(recording_.open, ORU_ACCESS_CONTROL_CLIPBOARD), 1);
    EXPECT_EQ(table->IsEnabled(recording_.open, 0x7777), 0);

    OruChannelProxy_Detach(proxy_);
    EXPECT_EQ(OruChannelProxy_IsAttached(proxy_), FALSE);
    EXPECT_EQ(ProxyOpen(EVENT_START), -1) << "a detached proxy refuses events";
    EXPECT_EQ(table->IsEnabled(recording_.open, ORU_ACCESS_CONTROL_CHAT), 0);
}

/* A Register for a name without proxy fails Init; records stay counted up
 * to 128, after which Init fails at once. */
TEST_F(HostOverIpc, InitLimits)
{
    ORU_CHANNEL_MANAGER* table = OruChannelHost_GetInterface(host_);
    OruChannelInitHandle handle = nullptr;
    EXPECT_EQ(table->Init(table, nullptr, &handle, "OruNothing", 0, InitEvent), -1);
    for (int i = 2; i < ORU_CHANNEL_HOST_MAX_RECORDS; i++)
        EXPECT_EQ(table->Init(table, nullptr, &handle, "OruNothing", 0, InitEvent), -1);
    LogRecorder log;
    EXPECT_EQ(table->Init(table, nullptr, &handle, "OruNothing", 0, InitEvent), -1);
    EXPECT_EQ(handle, nullptr);
}

} // namespace

namespace
{

/* The user interface's side of an in-process host, as the platform entry
 * "OruChannelHost" makes it: it registers the four callbacks and loads the
 * server entries; every call is recorded. */
struct FrontEnd
{
    OruChannelHostPlatformHead head;
    OruChannelHost* host;
    std::mutex lock;
    std::vector<std::string> calls;
    void Add(const std::string& call)
    {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back(call);
    }
};

FrontEnd* gFrontEnd = nullptr;
int gFrontEndFrees = 0;

int FrontOpen(void* context, const char* name, uint32_t, void*, OruChannelOpenHandle*)
{
    static_cast<FrontEnd*>(context)->Add(std::string("Open ") + name);
    return 1;
}

int FrontStart(void* context, const char* name, uint32_t, void*)
{
    static_cast<FrontEnd*>(context)->Add(std::string("Start ") + name);
    return 1;
}

int FrontClose(void* context, const char* name, uint32_t, void*)
{
    static_cast<FrontEnd*>(context)->Add(std::string("Close ") + name);
    return 1;
}

void* FrontGetByName(void* context, const char* name)
{
    static_cast<FrontEnd*>(context)->Add(std::string("GetByName ") + name);
    return std::string(name) == ORU_CHANNEL_NAME_CHAT ? context : nullptr;
}

void* NewFrontEnd(void* channelHost)
{
    gFrontEnd->host = static_cast<OruChannelHost*>(channelHost);
    gFrontEnd->head.Free = [](void*) { gFrontEndFrees++; };
    EXPECT_EQ(OruChannelHost_RegisterCallback(gFrontEnd->host, "Open", OruCallback_Proc(FrontOpen),
                                              gFrontEnd),
              1);
    EXPECT_EQ(OruChannelHost_RegisterCallback(gFrontEnd->host, "Start",
                                              OruCallback_Proc(FrontStart), gFrontEnd),
              1);
    EXPECT_EQ(OruChannelHost_RegisterCallback(gFrontEnd->host, "Close",
                                              OruCallback_Proc(FrontClose), gFrontEnd),
              1);
    EXPECT_EQ(OruChannelHost_RegisterCallback(gFrontEnd->host, "GetByName",
                                              OruCallback_Proc(FrontGetByName), gFrontEnd),
              1);
    EXPECT_EQ(OruChannelHost_RegisterCallback(gFrontEnd->host, "Other",
                                              OruCallback_Proc(FrontGetByName), gFrontEnd),
              -1);
    EXPECT_EQ(OruChannelHost_LoadServerEntries(gFrontEnd->host), 0);
    return gFrontEnd;
}

/* In process the host relays the manager's Open and Close of the local
 * channel and the local channel's lookups to the user interface's
 * object, which is freed through its own function with the manager. */
TEST(InProcessHost, RelaysToTheUserInterface)
{
    FrontEnd frontEnd{};
    gFrontEnd = &frontEnd;
    gFrontEndFrees = 0;
    OruChannelHosting_Install();
    ASSERT_EQ(
        OruPlatform_SetEntry(nullptr, ORU_PLATFORM_CHANNEL_HOST, OruPlatform_Proc(NewFrontEnd)), 1);
    OruAccessControl* access = OruAccessControl_New(1);
    OruChannelManager* manager = OruChannelManager_New(TRUE, FALSE, access);
    ASSERT_EQ(OruChannelManager_Load(manager), 1);
    EXPECT_EQ(OruChannelManager_GetChannelHost(manager), frontEnd.host);
    EXPECT_EQ(OruChannelHost_IsOutOfProcess(frontEnd.host), FALSE);
    EXPECT_EQ(OruChannelHost_GetInterface(frontEnd.host), OruChannelManager_GetInterface(manager));
    auto* local =
        static_cast<OruLocalChannel*>(OruChannelManager_GetLocalHandle(manager, "OruLocal"));
    ASSERT_NE(local, nullptr);
    EXPECT_EQ(OruLocalChannel_GetChannelByName(local, ORU_CHANNEL_NAME_CHAT), &frontEnd);
    EXPECT_EQ(OruLocalChannel_GetChannelByName(local, ORU_CHANNEL_NAME_EXEC), nullptr);
    OruChannelManager_Free(manager);
    OruAccessControl_Free(access);
    (void)OruPlatform_SetEntry(nullptr, ORU_PLATFORM_CHANNEL_HOST, nullptr);
    /* The local channel never calls Start itself, so no Start is relayed. */
    const std::vector<std::string> expected = {"Open OruLocal", "GetByName OruChat",
                                               "GetByName OruExec", "Close OruLocal"};
    EXPECT_EQ(frontEnd.calls, expected);
    EXPECT_EQ(gFrontEndFrees, 1);
    gFrontEnd = nullptr;
}

/* Without a user interface's entry the host loads the server entries
 * itself, into the manager. */
TEST(InProcessHost, LoadsItselfWithoutAnEntry)
{
    OruChannelHosting_Install();
    OruAccessControl* access = OruAccessControl_New(1);
    OruChannelManager* manager = OruChannelManager_New(TRUE, FALSE, access);
    ASSERT_EQ(OruChannelManager_Load(manager), 1);
    EXPECT_NE(OruChannelManager_GetChannelHost(manager), nullptr);
    EXPECT_NE(OruChannelManager_GetLocalHandle(manager, "OruLocal"), nullptr);
    OruChannelManager_Free(manager);
    OruAccessControl_Free(access);
}

} // namespace
