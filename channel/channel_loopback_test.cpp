/*
 * Exchanges between a viewing and a sharing channel manager over the
 * loopback fixture: channel list, open, start, stop and close, routing by
 * channel id, refusal of unknown ids, access events, the local channel and
 * the test channel's echo. Each test runs pumped and with receive threads.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "channel/channel_entry.h"
#include "channel/channel_test_fixture.h"
#include "channel/dummy_channel.h"
#include "channel/local_channel.h"
#include "utils/event.h"
#include "utils/log_capture_test.h"

namespace
{

using namespace quor::channel_test;

std::vector<std::string> Names(const Frame& frame)
{
    std::vector<std::string> names;
    size_t at = 3;
    for (int i = 0; i < frame.body[2] && at + 5 <= frame.body.size(); i++)
    {
        const size_t length = frame.body[at + 4];
        names.emplace_back(reinterpret_cast<const char*>(&frame.body[at + 5]), length);
        at += 5 + length + 1;
    }
    return names;
}

std::vector<uint32_t> Values(const Frame& frame)
{
    std::vector<uint32_t> values;
    size_t at = 3;
    for (int i = 0; i < frame.body[2] && at + 5 <= frame.body.size(); i++)
    {
        const uint8_t* b = &frame.body[at];
        values.push_back(b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24);
        at += 5 + frame.body[at + 4] + 1;
    }
    return values;
}

/* The product's own channels of the entry table (the local channel aside):
 * every manager loads them after the channels a test registers. */
std::vector<std::string> BuiltIn()
{
    std::vector<std::string> names;
    for (const ORU_CHANNEL_ENTRY* row = OruChannel_GetEntryTable(1); row->entry; row++)
    {
        if (!(row->flags & ORU_CHANNEL_FLAG_LOCAL))
            names.emplace_back(row->name);
    }
    return names;
}

/* names, then the built-in channels. */
std::vector<std::string> Plus(std::vector<std::string> names)
{
    for (std::string& name : BuiltIn())
        names.push_back(std::move(name));
    return names;
}

/* values, then one value per built-in channel: the same one, or the ids
 * that follow the last when ids is set. */
std::vector<uint32_t> PlusValues(std::vector<uint32_t> values, uint32_t value, bool ids = false)
{
    for (size_t i = 0; i < BuiltIn().size(); i++)
        values.push_back(ids ? value++ : value);
    return values;
}

/* The events of the test's own channels: lines naming a built-in channel
 * ("State OruChat Open", "Open OruChat 2") are left out. */
std::vector<std::string> Own(const std::vector<std::string>& events)
{
    const std::vector<std::string> builtIn = BuiltIn();
    std::vector<std::string> own;
    for (const std::string& line : events)
    {
        const size_t start = line.find(' ') + 1;
        const std::string name = line.substr(start, line.find(' ', start) - start);
        if (std::find(builtIn.begin(), builtIn.end(), name) == builtIn.end())
            own.push_back(line);
    }
    return own;
}

/* The CHANNEL messages of one subtype that a side wrote. */
std::vector<Frame> ChannelMsgs(ChannelLoopback& loop, Side side, uint8_t subtype)
{
    std::vector<Frame> out;
    for (const Frame& frame : loop.SentOf(side, 0, ORU_CHANNEL_MSG))
    {
        if (!frame.body.empty() && frame.body[0] == subtype)
            out.push_back(frame);
    }
    return out;
}

class Loopback : public ::testing::TestWithParam<Delivery>
{
protected:
    LoopbackOptions Options(uint32_t stateOnOpen = 0)
    {
        LoopbackOptions options;
        options.delivery = GetParam();
        options.channelsStateOnOpen = stateOnOpen;
        return options;
    }
};

INSTANTIATE_TEST_SUITE_P(Delivery, Loopback, ::testing::Values(Delivery::Pump, Delivery::Thread),
                         [](const ::testing::TestParamInfo<Delivery>& info)
                         { return info.param == Delivery::Pump ? "Pumped" : "Threaded"; });

// The lists: the viewer names its channels, the sharer answers with its own, only common ones open.
TEST_P(Loopback, ListAndOpenCommonChannels)
{
    ProbeChannel vB("B", 0x60000), vA("A", 0x60000), vD("D", 0x60000);
    ProbeChannel sD("D", 0x60000), sA("A", 0x60000), sC("C", 0x60000);
    ChannelLoopback loop(Options());
    ASSERT_TRUE(loop.Ok());
    for (ProbeChannel* p : {&vB, &vA, &vD})
        ASSERT_EQ(p->Register(loop.Interface(Side::Viewer)), 1);
    for (ProbeChannel* p : {&sD, &sA, &sC})
        ASSERT_EQ(p->Register(loop.Interface(Side::Sharer)), 1);
    ASSERT_EQ(loop.Load(), 1);
    ASSERT_EQ(loop.Negotiate(), 1);

    const auto listReq = ChannelMsgs(loop, Side::Viewer, ORU_CHANNEL_LIST_REQ);
    ASSERT_EQ(listReq.size(), 1u);
    EXPECT_EQ(Names(listReq[0]), Plus({"B", "A", "D"}));
    const auto listRsp = ChannelMsgs(loop, Side::Sharer, ORU_CHANNEL_LIST_RSP);
    ASSERT_EQ(listRsp.size(), 1u);
    EXPECT_EQ(Names(listRsp[0]), Plus({"D", "A", "C"}));
    EXPECT_EQ(Values(listRsp[0]), PlusValues({0, 0, 0}, 0));
    const auto openReq = ChannelMsgs(loop, Side::Viewer, ORU_CHANNEL_OPEN_REQ);
    ASSERT_EQ(openReq.size(), 1u);
    EXPECT_EQ(Names(openReq[0]), Plus({"D", "A"}));
    const auto openRsp = ChannelMsgs(loop, Side::Sharer, ORU_CHANNEL_OPEN_RSP);
    ASSERT_EQ(openRsp.size(), 1u);
    EXPECT_EQ(Values(openRsp[0]), PlusValues({0, 1}, 2, true));

    OruChannelManager* viewer = loop.Manager(Side::Viewer);
    OruChannelManager* sharer = loop.Manager(Side::Sharer);
    EXPECT_EQ(OruChannelManager_GetChannelState(viewer, "A"), ORU_CHANNEL_STATE_OPEN);
    EXPECT_EQ(OruChannelManager_GetChannelState(viewer, "B"), ORU_CHANNEL_STATE_INVALID);
    EXPECT_EQ(OruChannelManager_GetChannelState(sharer, "C"), ORU_CHANNEL_STATE_INVALID);
    EXPECT_EQ(OruChannelManager_GetChannelState(sharer, "D"), ORU_CHANNEL_STATE_OPEN);
    EXPECT_EQ(Own(loop.Events(Side::Sharer)),
              (std::vector<std::string>{"State OruLocal Open", "Open OruLocal 0",
                                        "State OruLocal Started", "State D Open", "Open D 0",
                                        "State A Open", "Open A 1"}));
    EXPECT_EQ(Own(loop.Events(Side::Viewer)),
              (std::vector<std::string>{"State D Open", "State A Open", "Open D 0", "Open A 1"}));
}

// Activation starts every negotiated channel on both sides; the channels' Start fires "Start".
TEST_P(Loopback, ActivateStartsChannels)
{
    ProbeChannel v("A", 0x60000), s("A", 0x60000);
    ChannelLoopback loop(Options());
    ASSERT_EQ(v.Register(loop.Interface(Side::Viewer)), 1);
    ASSERT_EQ(s.Register(loop.Interface(Side::Sharer)), 1);
    ASSERT_EQ(loop.Connect(), 1);
    for (Side side : {Side::Viewer, Side::Sharer})
        EXPECT_EQ(OruChannelManager_GetChannelState(loop.Manager(side), "A"),
                  ORU_CHANNEL_STATE_STARTED);
    EXPECT_EQ(v.Count(EVENT_START), 1u);
    EXPECT_EQ(s.Count(EVENT_START), 1u);
    EXPECT_EQ(loop.RunOn(Side::Viewer, [&] { return v.Table()->Start(v.OpenHandle()); }), 1);
    const auto events = loop.Events(Side::Viewer);
    EXPECT_EQ(events.back(), "Start A 0");
}

// Kept-stopped channels: list records carry 4, both sides stop, the sharer then starts both.
TEST_P(Loopback, KeepStoppedAndStartStoppedChannels)
{
    ProbeChannel vA("A", 0x60000), vB("B", 0x60000), sA("A", 0x60000), sB("B", 0x60000);
    ChannelLoopback loop(Options(1));
    for (ProbeChannel* p : {&vA, &vB})
        ASSERT_EQ(p->Register(loop.Interface(Side::Viewer)), 1);
    for (ProbeChannel* p : {&sA, &sB})
        ASSERT_EQ(p->Register(loop.Interface(Side::Sharer)), 1);
    ASSERT_EQ(loop.Connect(), 1);
    EXPECT_EQ(Values(ChannelMsgs(loop, Side::Sharer, ORU_CHANNEL_LIST_RSP).at(0)),
              PlusValues({4, 4}, 4));
    for (Side side : {Side::Viewer, Side::Sharer})
        for (const char* name : {"A", "B"})
            EXPECT_EQ(OruChannelManager_GetChannelState(loop.Manager(side), name),
                      ORU_CHANNEL_STATE_STOPPED);
    EXPECT_EQ(vA.Count(EVENT_START) + sA.Count(EVENT_START), 0u);

    const int sent =
        loop.RunOn(Side::Sharer, [&]
                   { return OruChannelManager_StartStoppedChannels(loop.Manager(Side::Sharer)); });
    EXPECT_GT(sent, 0);
    loop.Settle();
    const auto startReq = ChannelMsgs(loop, Side::Sharer, ORU_CHANNEL_START_REQ);
    ASSERT_EQ(startReq.size(), 1u);
    EXPECT_EQ(Names(startReq[0]), Plus({"A", "B"}));
    for (Side side : {Side::Viewer, Side::Sharer})
        for (const char* name : {"A", "B"})
            EXPECT_EQ(OruChannelManager_GetChannelState(loop.Manager(side), name),
                      ORU_CHANNEL_STATE_STARTED);
    EXPECT_EQ(vB.Count(EVENT_START), 1u);
    EXPECT_EQ(sB.Count(EVENT_START), 1u);
    EXPECT_EQ(
        loop.RunOn(Side::Sharer, [&]
                   { return OruChannelManager_StartStoppedChannels(loop.Manager(Side::Sharer)); }),
        0);
    EXPECT_EQ(ChannelMsgs(loop, Side::Sharer, ORU_CHANNEL_START_REQ).size(), 1u);
}

// Data goes to the channel whose id is the frame's type, as a Recv request or as raw bytes.
TEST_P(Loopback, RoutesDataByChannelId)
{
    ProbeChannel vIrp("Irp", 0x60000), vRaw("Raw", 0x20000), vRef("Refused", 0x60000);
    ProbeChannel sIrp("Irp", 0x60000), sRef("Refused", 0x60000), sRaw("Raw", 0x20000);
    sRef.refuseOpen = true;
    ChannelLoopback loop(Options());
    for (ProbeChannel* p : {&vIrp, &vRef, &vRaw})
        ASSERT_EQ(p->Register(loop.Interface(Side::Viewer)), 1);
    for (ProbeChannel* p : {&sIrp, &sRef, &sRaw})
        ASSERT_EQ(p->Register(loop.Interface(Side::Sharer)), 1);
    ASSERT_EQ(loop.Connect(), 1);
    EXPECT_EQ(Values(ChannelMsgs(loop, Side::Sharer, ORU_CHANNEL_OPEN_RSP).at(0)),
              PlusValues({0, 0x80000001, 1}, 2, true));

    const uint8_t hello[] = {'h', 'i'};
    const uint8_t raw[] = {1, 2, 3};
    EXPECT_EQ(
        loop.RunOn(Side::Sharer, [&] { return sIrp.Table()->Write(sIrp.OpenHandle(), hello, 2); }),
        2 + 4);
    EXPECT_EQ(
        loop.RunOn(Side::Viewer, [&] { return vRaw.Table()->Write(vRaw.OpenHandle(), raw, 3); }),
        3 + 4);
    /* The refused channel has no id on either side: nothing to send with. */
    EXPECT_EQ(
        loop.RunOn(Side::Viewer, [&] { return vRef.Table()->Write(vRef.OpenHandle(), raw, 3); }),
        -1);
    ASSERT_TRUE(loop.Settle());
    EXPECT_EQ(vIrp.Received(), std::vector<Bytes>{Bytes({'h', 'i'})});
    EXPECT_EQ(vIrp.RequestKinds(), std::vector<uint32_t>{ORU_CHANNEL_IRP_RECV});
    EXPECT_EQ(sRaw.Received(), std::vector<Bytes>{Bytes({1, 2, 3})});
    EXPECT_EQ(sRaw.Count(EVENT_DATA), 1u);
    EXPECT_TRUE(vRef.Received().empty());
    EXPECT_EQ(vRef.Count(EVENT_START), 0u);
    EXPECT_EQ(OruChannelManager_GetChannelState(loop.Manager(Side::Viewer), "Refused"),
              ORU_CHANNEL_STATE_OPEN);
}

// Data for an id that no channel carries is logged and dropped; the session goes on.
TEST_P(Loopback, RefusesUnknownChannelIds)
{
    OruLogCapture log;
    LogLevelScope level("OruChannel", WLOG_DEBUG);
    ProbeChannel v("A", 0x60000), s("A", 0x60000);
    ChannelLoopback loop(Options());
    ASSERT_EQ(v.Register(loop.Interface(Side::Viewer)), 1);
    ASSERT_EQ(s.Register(loop.Interface(Side::Sharer)), 1);
    ASSERT_EQ(loop.Connect(), 1);
    EXPECT_EQ(loop.Inject(Side::Viewer, ORU_FRAME_KIND_CHANNEL, 7, {9, 9}), 1);
    EXPECT_EQ(loop.Inject(Side::Viewer, ORU_FRAME_KIND_CHANNEL, 255, {}), 1);
    EXPECT_EQ(loop.Inject(Side::Viewer, ORU_FRAME_KIND_CHANNEL, 0, {5}), 1);
    EXPECT_EQ(v.Received(), std::vector<Bytes>{Bytes({5})});
    const auto lines = log.Texts();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Received IRP for invalid channel id: 7"),
              lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Received IRP for invalid channel id: 255"),
              lines.end());
}

// Before activation the session passes no channel data; a Write then reaches nobody.
TEST_P(Loopback, DataBeforeActivationWithheld)
{
    ProbeChannel v("A", 0x60000), s("A", 0x60000);
    ChannelLoopback loop(Options());
    ASSERT_EQ(v.Register(loop.Interface(Side::Viewer)), 1);
    ASSERT_EQ(s.Register(loop.Interface(Side::Sharer)), 1);
    ASSERT_EQ(loop.Load(), 1);
    ASSERT_EQ(loop.Negotiate(), 1);
    const uint8_t byte = 1;
    EXPECT_GT(loop.RunOn(Side::Viewer, [&] { return v.Table()->Write(v.OpenHandle(), &byte, 1); }),
              0);
    loop.Settle();
    EXPECT_TRUE(s.Received().empty());
    EXPECT_EQ(loop.Withheld(Side::Sharer), 1u);
}

// A CloseReq closes only channels that allow it; the dropped name then reads 7.
TEST_P(Loopback, CloseRequest)
{
    ProbeChannel vOk("Closable", 0x60001), vNo("Fixed", 0x60000);
    ProbeChannel sOk("Closable", 0x60001), sNo("Fixed", 0x60000);
    ChannelLoopback loop(Options());
    for (ProbeChannel* p : {&vOk, &vNo})
        ASSERT_EQ(p->Register(loop.Interface(Side::Viewer)), 1);
    for (ProbeChannel* p : {&sOk, &sNo})
        ASSERT_EQ(p->Register(loop.Interface(Side::Sharer)), 1);
    ASSERT_EQ(loop.Connect(), 1);
    const Bytes close = ChannelBody(ORU_CHANNEL_CLOSE_REQ, {{0, "Fixed"}, {0, "Closable"}});
    EXPECT_EQ(loop.Inject(Side::Viewer, 0, ORU_CHANNEL_MSG, close), 1);
    OruChannelManager* viewer = loop.Manager(Side::Viewer);
    EXPECT_EQ(OruChannelManager_GetChannelState(viewer, "Fixed"), ORU_CHANNEL_STATE_STARTED);
    EXPECT_EQ(OruChannelManager_GetChannelState(viewer, "Closable"), ORU_CHANNEL_STATE_INVALID);
    /* A started channel is stopped before it is asked to close. */
    EXPECT_EQ(vOk.EventNumbers(),
              (std::vector<int>{EVENT_REGISTER, EVENT_OPEN, EVENT_START, EVENT_STOP, EVENT_CLOSE}));
    EXPECT_EQ(vNo.Count(EVENT_CLOSE), 0u);
    const auto events = loop.Events(Side::Viewer);
    EXPECT_EQ(events.back(), "State Closable Final");
    /* No answer is sent; data for the closed channel's id is refused. */
    EXPECT_TRUE(ChannelMsgs(loop, Side::Viewer, ORU_CHANNEL_CLOSE_RSP).empty());
    EXPECT_EQ(loop.Inject(Side::Viewer, ORU_FRAME_KIND_CHANNEL, 0, {1}), 1);
    EXPECT_TRUE(vOk.Received().empty());
}

// A StopReq raises event 6 on the init event function and changes no state.
TEST_P(Loopback, StopRequest)
{
    ProbeChannel v("A", 0x60000), s("A", 0x60000);
    ChannelLoopback loop(Options());
    ASSERT_EQ(v.Register(loop.Interface(Side::Viewer)), 1);
    ASSERT_EQ(s.Register(loop.Interface(Side::Sharer)), 1);
    ASSERT_EQ(loop.Connect(), 1);
    EXPECT_EQ(loop.Inject(Side::Viewer, 0, ORU_CHANNEL_MSG,
                          ChannelBody(ORU_CHANNEL_STOP_REQ, {{0, "A"}, {0, "Nobody"}})),
              1);
    const auto events = v.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, EVENT_STOP);
    EXPECT_FALSE(events.back().open);
    EXPECT_EQ(events.back().arg1, reinterpret_cast<uintptr_t>(&v));
    EXPECT_EQ(OruChannelManager_GetChannelState(loop.Manager(Side::Viewer), "A"),
              ORU_CHANNEL_STATE_STARTED);
}

// A StartReq starts only negotiated channels that are not running, never twice.
TEST_P(Loopback, StartRequestOnlyOnce)
{
    ProbeChannel v("A", 0x60000), vRef("R", 0x60000), s("A", 0x60000), sRef("R", 0x60000);
    sRef.refuseOpen = true;
    ChannelLoopback loop(Options());
    for (ProbeChannel* p : {&v, &vRef})
        ASSERT_EQ(p->Register(loop.Interface(Side::Viewer)), 1);
    for (ProbeChannel* p : {&s, &sRef})
        ASSERT_EQ(p->Register(loop.Interface(Side::Sharer)), 1);
    ASSERT_EQ(loop.Connect(), 1);
    EXPECT_EQ(loop.Inject(Side::Viewer, 0, ORU_CHANNEL_MSG,
                          ChannelBody(ORU_CHANNEL_START_REQ, {{0, "A"}, {0, "R"}})),
              1);
    EXPECT_EQ(v.Count(EVENT_START), 1u);
    EXPECT_EQ(vRef.Count(EVENT_START), 0u);
}

// Access: an enable on either side reaches opened channels, on the open function once started.
TEST_P(Loopback, AccessEnableReachesChannels)
{
    ProbeChannel v("A", 0x60000), s("A", 0x60000), sIdle("Idle", 0x60000);
    ChannelLoopback loop(Options(1));
    ASSERT_EQ(v.Register(loop.Interface(Side::Viewer)), 1);
    ASSERT_EQ(s.Register(loop.Interface(Side::Sharer)), 1);
    ASSERT_EQ(sIdle.Register(loop.Interface(Side::Sharer)), 1);
    ASSERT_EQ(loop.Connect(), 1);
    /* Kept stopped: the enable goes to the init event function. */
    EXPECT_EQ(loop.RunOn(Side::Sharer,
                         [&]
                         {
                             return OruAccessControl_SendResponse(loop.Access(Side::Sharer),
                                                                  ORU_ACCESS_CONTROL_CLIPBOARD, 0);
                         }),
              static_cast<int>(4 + 6));
    ASSERT_TRUE(loop.Settle());
    auto last = [](const ProbeChannel& p) { return p.Events().back(); };
    EXPECT_EQ(last(s).event, EVENT_ACCESS);
    EXPECT_FALSE(last(s).open);
    EXPECT_EQ(last(s).arg1, ORU_ACCESS_CONTROL_CLIPBOARD);
    EXPECT_EQ(last(v).event, EVENT_ACCESS);
    EXPECT_FALSE(last(v).open);
    EXPECT_EQ(sIdle.Count(EVENT_ACCESS), 0u);
    EXPECT_EQ(OruAccessControl_IsEnabled(loop.Access(Side::Viewer), ORU_ACCESS_CONTROL_CLIPBOARD),
              TRUE);
    /* Once started, the open event function hears it. */
    loop.RunOn(Side::Sharer,
               [&] { return OruChannelManager_StartStoppedChannels(loop.Manager(Side::Sharer)); });
    ASSERT_TRUE(loop.Settle());
    loop.RunOn(Side::Viewer,
               [&]
               {
                   OruChannelManager_OnAccessControlEnable(loop.Manager(Side::Viewer), 6);
                   return 1;
               });
    EXPECT_EQ(last(v).event, EVENT_ACCESS);
    EXPECT_TRUE(last(v).open);
    EXPECT_EQ(last(v).arg1, 6u);
}

// The sharer's local channel answers an access request that ends at the viewer.
TEST_P(Loopback, LocalChannelAccessRequestRoundTrip)
{
    ChannelLoopback loop(Options());
    ASSERT_EQ(loop.Connect(), 1);
    OruChannelManager* sharer = loop.Manager(Side::Sharer);
    auto* local = static_cast<OruLocalChannel*>(
        OruChannelManager_GetLocalHandle(sharer, ORU_CHANNEL_NAME_LOCAL));
    ASSERT_NE(local, nullptr);
    struct Prompt
    {
        std::mutex lock;
        std::vector<std::pair<uint16_t, uint16_t>> asked;
    } prompt;
    local->userContext = &prompt;
    local->OnAccessRequest = [](OruLocalChannel* channel, uint16_t id, uint16_t timeout)
    {
        auto* p = static_cast<Prompt*>(channel->userContext);
        std::lock_guard<std::mutex> guard(p->lock);
        p->asked.emplace_back(id, timeout);
        /* The user says yes at once. */
        channel->SendAccessResponse(channel, id, ORU_ACCESS_REASON_SUCCESS);
    };
    OruLocalChannel_SetAccessControl(local, loop.Access(Side::Sharer));
    quor::channel_manager::ChannelAccessRequestReq req{ORU_ACCESS_CONTROL_CLIPBOARD, 30};
    ORU_IO_REQUEST irp;
    OruChannelManager_IrpInit(&irp, ORU_CHANNEL_IRP_ACCESS_REQUEST_REQ, &req, sizeof(req));
    irp.flags |= ORU_CHANNEL_IRP_FLAG_WAIT;
    quor::channel_manager::ChannelManager handle(sharer, false);
    EXPECT_EQ(handle.send_irp_local_channel(&irp), 0);
    EXPECT_EQ(handle.local_return(&irp, ORU_WAIT_INFINITE), 1);
    EXPECT_EQ(irp.status, 1);
    OruIoRequest_Free(&irp);
    EXPECT_TRUE(loop.WaitFor(
        [&]
        {
            return OruAccessControl_IsEnabled(loop.Access(Side::Viewer),
                                              ORU_ACCESS_CONTROL_CLIPBOARD) == TRUE;
        }));
    std::lock_guard<std::mutex> guard(prompt.lock);
    EXPECT_EQ(prompt.asked, (std::vector<std::pair<uint16_t, uint16_t>>{{3, 30}}));
}

// The test channel's echo: each side sends Test1 at start and answers the other's with Test2.
TEST_P(Loopback, DummyChannelEcho)
{
    ChannelLoopback loop(Options());
    ASSERT_EQ(OruDummyClient_ChannelEntry(loop.Interface(Side::Viewer)), 1);
    ASSERT_EQ(OruDummyServer_ChannelEntry(loop.Interface(Side::Sharer)), 1);
    ASSERT_EQ(loop.Connect(), 1);
    ASSERT_TRUE(loop.WaitFor(
        [&] { return loop.CountPrinted("Dummy: Received Test2, a = 55, b = 66") == 2; }));
    EXPECT_EQ(loop.CountPrinted("Dummy: EVENT_OPEN"), 2u);
    EXPECT_EQ(loop.CountPrinted("Dummy: EVENT_START"), 2u);
    EXPECT_EQ(loop.CountPrinted("Dummy: Sending Test1, x = 1, y = 2"), 2u);
    EXPECT_EQ(loop.CountPrinted("Dummy: Received Test1, x = 1, y = 2"), 2u);
    EXPECT_EQ(loop.CountPrinted("Dummy: Sending Test2, a = 55, b = 66"), 2u);
    for (Side side : {Side::Viewer, Side::Sharer})
    {
        const auto frames = loop.SentOf(side, ORU_FRAME_KIND_CHANNEL, 0);
        ASSERT_EQ(frames.size(), 2u);
        EXPECT_EQ(frames[0].body, (Bytes{1, 0, 1, 0, 0, 0, 2, 0}));
        EXPECT_EQ(frames[1].body, (Bytes{2, 0, 0x37, 0x42}));
    }
}

// Teardown stops, closes and unregisters the test channel on both sides after the echo.
TEST_P(Loopback, DummyChannelTeardown)
{
    std::vector<std::string> printed;
    {
        ChannelLoopback loop(Options());
        ASSERT_EQ(OruDummyClient_ChannelEntry(loop.Interface(Side::Viewer)), 1);
        ASSERT_EQ(OruDummyServer_ChannelEntry(loop.Interface(Side::Sharer)), 1);
        ASSERT_EQ(loop.Connect(), 1);
        ASSERT_TRUE(loop.WaitFor(
            [&] { return loop.CountPrinted("Dummy: Received Test2, a = 55, b = 66") == 2; }));
        loop.ClearRecords();
        for (Side side : {Side::Viewer, Side::Sharer})
            OruChannelManager_Terminate(loop.Manager(side));
        printed = loop.Printed();
        EXPECT_EQ(Own(loop.Events(Side::Viewer)),
                  (std::vector<std::string>{"State OruDummy Stopped", "Stop OruDummy 0",
                                            "Close OruDummy 0", "State OruDummy Final"}));
    }
    EXPECT_EQ(printed, (std::vector<std::string>{"Dummy: EVENT_STOP", "Dummy: EVENT_CLOSE",
                                                 "Dummy: EVENT_STOP", "Dummy: EVENT_CLOSE"}));
}

} // namespace
