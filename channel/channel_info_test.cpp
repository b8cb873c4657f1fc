/*
 * Tests of channel info in live mode (over the loopback fixture's
 * managers) and in cache mode.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>

#include "channel/channel_info.h"
#include "channel/channel_test_fixture.h"
#include "utils/log_capture_test.h"

namespace
{

using namespace quor::channel_test;

bool Logged(const OruLogCapture& log, const std::string& text)
{
    const auto lines = log.Texts();
    return std::find(lines.begin(), lines.end(), text) != lines.end();
}

// Live: 7 before negotiation and for the local channel, then Open, then Started.
TEST(ChannelInfo, LiveFollowsManager)
{
    ProbeChannel v("OruClipboard", 0x60000), s("OruClipboard", 0x70000);
    ChannelLoopback loop;
    ASSERT_EQ(v.Register(loop.Interface(Side::Viewer)), 1);
    ASSERT_EQ(s.Register(loop.Interface(Side::Sharer)), 1);
    OruChannelInfo* info = OruChannelInfo_New(loop.Manager(Side::Sharer));
    ASSERT_NE(info, nullptr);
    ASSERT_EQ(loop.Load(), 1);
    EXPECT_EQ(OruChannelInfo_GetChannelState(info, "OruClipboard"), 7u);
    EXPECT_EQ(OruChannelInfo_GetChannelState(info, "OruLocal"), 7u);
    ASSERT_EQ(loop.Negotiate(), 1);
    EXPECT_EQ(OruChannelInfo_GetChannelState(info, "OruClipboard"), 1u);
    ASSERT_EQ(loop.Activate(), 1);
    EXPECT_EQ(OruChannelInfo_GetChannelState(info, "OruClipboard"), 2u);
    EXPECT_EQ(OruChannelInfo_GetChannelState(info, "OruChat"), 2u);
    EXPECT_EQ(OruChannelInfo_GetChannelState(info, "OruNone"), 7u);
    EXPECT_EQ(OruChannelInfo_GetChannelState(info, nullptr), 7u);
    OruChannelInfo_Free(info);
}

// Live, kept stopped: the state after activation is Stopped (4).
TEST(ChannelInfo, LiveKeptStopped)
{
    ProbeChannel v("OruExec", 0x60000), s("OruExec", 0x70000);
    LoopbackOptions options;
    options.channelsStateOnOpen = 1;
    ChannelLoopback loop(options);
    ASSERT_EQ(v.Register(loop.Interface(Side::Viewer)), 1);
    ASSERT_EQ(s.Register(loop.Interface(Side::Sharer)), 1);
    OruChannelInfo* info = OruChannelInfo_New(loop.Manager(Side::Viewer));
    ASSERT_EQ(loop.Connect(), 1);
    EXPECT_EQ(OruChannelInfo_GetChannelState(info, "OruExec"), 4u);
    OruChannelInfo_Free(info);
}

// Live: setting a state logs the error, answers 0 and changes nothing.
TEST(ChannelInfo, LiveRefusesSet)
{
    OruLogCapture log;
    OruChannelInfo* info = OruChannelInfo_New(nullptr);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(OruChannelInfo_SetChannelState(info, "OruChat", 2), 0);
    EXPECT_TRUE(
        Logged(log, "Setting channel state is only supported when using the internal cache."));
    EXPECT_EQ(OruChannelInfo_GetChannelState(info, "OruChat"), 7u);
    OruChannelInfo_Free(info);
    OruChannelInfo_Free(nullptr);
    EXPECT_EQ(OruChannelInfo_GetChannelState(nullptr, "OruChat"), 7u);
}

struct CacheStep
{
    const char* name;
    uint32_t set; /* 99: ask only */
    uint32_t expected;
};

// Cache: stored states read back (0 included), unknown names read 7, the last store wins.
TEST(ChannelInfo, CacheTable)
{
    const CacheStep steps[] = {
        {"OruChat", 99, 7}, {"OruChat", 0, 0},  {"OruClipboard", 2, 2},    {"OruClipboard", 4, 4},
        {"OruExec", 99, 7}, {"OruChat", 99, 0}, {"OruFileTransfer", 6, 6}, {"oruchat", 99, 7},
    };
    OruChannelInfo* info = OruChannelInfo_NewCache();
    ASSERT_NE(info, nullptr);
    for (const CacheStep& step : steps)
    {
        if (step.set != 99)
        {
            EXPECT_EQ(OruChannelInfo_SetChannelState(info, step.name, step.set), 1);
        }
        EXPECT_EQ(OruChannelInfo_GetChannelState(info, step.name), step.expected) << step.name;
    }
    OruChannelInfo_Free(info);
}

// Storing Started for "OruClipboard" logs the update with the state's name.
TEST(ChannelInfo, CacheLogsUpdate)
{
    OruLogCapture log;
    LogLevelScope level("OruChannelInfo", WLOG_DEBUG);
    OruChannelInfo* info = OruChannelInfo_NewCache();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(OruChannelInfo_SetChannelState(info, "OruClipboard", 2), 1);
    EXPECT_TRUE(Logged(log, "Updating channel state in cache: OruClipboard - Started"));
    OruChannelInfo_Free(info);
}

// The cache may be filled on one thread while another reads it.
TEST(ChannelInfo, CacheConcurrentUse)
{
    OruChannelInfo* info = OruChannelInfo_NewCache();
    ASSERT_NE(info, nullptr);
    std::atomic<bool> bad{false};
    std::thread writer(
        [&]
        {
            for (int i = 0; i < 2000; i++)
                EXPECT_EQ(
                    OruChannelInfo_SetChannelState(info, i % 2 ? "OruChat" : "OruExec", i % 7), 1);
        });
    for (int i = 0; i < 2000; i++)
    {
        const uint32_t state = OruChannelInfo_GetChannelState(info, "OruChat");
        bad = bad || state > 7;
    }
    writer.join();
    EXPECT_FALSE(bad);
    EXPECT_LE(OruChannelInfo_GetChannelState(info, "OruChat"), 6u);
    OruChannelInfo_Free(info);
}

} // namespace
