/*
 * Tests of the client-control proxy: the table's layout, forwarding to
 * filled slots with the caller's arguments unchanged, empty slots refused
 * with the prepared records left alone, and the filling of the directory
 * information record with ids and URLs cut to their fixed strings.
 */
#include "core/client_control.h"

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

/* What the slots saw: the proxy and the records they were handed. */
struct SlotLog
{
    std::vector<std::string> calls;
    const void* lastRecord = nullptr;
    const void* lastReply = nullptr;
};

SlotLog* Log(OruClientControlProxy* proxy) { return static_cast<SlotLog*>(proxy->context); }

void GetKilnInfo(OruClientControlProxy* proxy, ORU_CLIENT_CONTROL_KILN_INFO* info)
{
    Log(proxy)->calls.push_back("GetKilnInfo");
    Log(proxy)->lastRecord = info;
    OruClientControlKilnInfo_Set(info, 3, "machine-1", "https://kiln.example");
}
int ClientTerminate(OruClientControlProxy* proxy)
{
    Log(proxy)->calls.push_back("ClientTerminate");
    return 1;
}
void SessionStart(OruClientControlProxy* proxy, const ORU_CLIENT_CONTROL_SESSION_START_REQ* request,
                  ORU_CLIENT_CONTROL_SESSION_START_RSP* reply)
{
    Log(proxy)->calls.push_back("SessionStart");
    Log(proxy)->lastRecord = request;
    Log(proxy)->lastReply = reply;
    reply->status = 1;
}
int SessionStop(OruClientControlProxy* proxy, const ORU_CLIENT_CONTROL_SESSION_STOP_REQ* request)
{
    Log(proxy)->calls.push_back("SessionStop");
    Log(proxy)->lastRecord = request;
    return -1;
}
void SharerSuspend(OruClientControlProxy* proxy) { Log(proxy)->calls.push_back("SharerSuspend"); }
void SharerResume(OruClientControlProxy* proxy) { Log(proxy)->calls.push_back("SharerResume"); }
void SharerDisconnect(OruClientControlProxy* proxy)
{
    Log(proxy)->calls.push_back("SharerDisconnect");
}

/* Calls every forwarder once with records prepared as the server does. */
struct Prepared
{
    ORU_CLIENT_CONTROL_KILN_INFO info{};
    ORU_CLIENT_CONTROL_SESSION_START_REQ start{};
    ORU_CLIENT_CONTROL_SESSION_START_RSP reply{};
    ORU_CLIENT_CONTROL_SESSION_STOP_REQ stop{};
    int results[7] = {};

    Prepared()
    {
        info.status = -1;
        reply.status = -1;
        start.type = 3;
        stop.type = 4;
    }
    void CallAll(OruClientControlProxy* proxy)
    {
        results[0] = OruClientControlProxy_GetKilnInfo(proxy, &info);
        results[1] = OruClientControlProxy_ClientTerminate(proxy);
        results[2] = OruClientControlProxy_SessionStart(proxy, &start, &reply);
        results[3] = OruClientControlProxy_SessionStop(proxy, &stop);
        results[4] = OruClientControlProxy_SharerSuspend(proxy);
        results[5] = OruClientControlProxy_SharerResume(proxy);
        results[6] = OruClientControlProxy_SharerDisconnect(proxy);
    }
};

} // namespace

// The proxy is eight words: the context, then the seven slots in order, all empty at creation.
TEST(ClientControlProxy, NewIsZeroedWithContext)
{
    int owner = 0;
    OruClientControlProxy* proxy = OruClientControlProxy_New(&owner);
    ASSERT_NE(proxy, nullptr);
    void* words[8];
    memcpy(words, proxy, sizeof(words));
    EXPECT_EQ(words[0], &owner);
    for (int i = 1; i < 8; i++)
        EXPECT_EQ(words[i], nullptr) << i;
    EXPECT_EQ(offsetof(OruClientControlProxy, SharerDisconnect), 7 * sizeof(void*));
    OruClientControlProxy_Free(proxy);
    OruClientControlProxy_Free(nullptr);
}

// Filled slots are called with the proxy and the caller's records; results are forwarded.
TEST(ClientControlProxy, ForwardsToFilledSlots)
{
    SlotLog log;
    OruClientControlProxy* proxy = OruClientControlProxy_New(&log);
    ASSERT_NE(proxy, nullptr);
    proxy->GetKilnInfo = GetKilnInfo;
    proxy->ClientTerminate = ClientTerminate;
    proxy->SessionStart = SessionStart;
    proxy->SessionStop = SessionStop;
    proxy->SharerSuspend = SharerSuspend;
    proxy->SharerResume = SharerResume;
    proxy->SharerDisconnect = SharerDisconnect;
    Prepared p;
    p.CallAll(proxy);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"GetKilnInfo", "ClientTerminate", "SessionStart",
                                                   "SessionStop", "SharerSuspend", "SharerResume",
                                                   "SharerDisconnect"}));
    const int expected[7] = {1, 1, 1, -1, 1, 1, 1};
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(p.results[i], expected[i]) << i;
    EXPECT_EQ(log.lastRecord, &p.stop);
    EXPECT_EQ(log.lastReply, &p.reply);
    EXPECT_EQ(+p.info.status, 1);
    EXPECT_EQ(+p.reply.status, 1);
    OruClientControlProxy_Free(proxy);
}

// Empty slots, filled one by one, give -1 and leave the prepared records unchanged.
TEST(ClientControlProxy, EmptySlotsRefused)
{
    SlotLog log;
    OruClientControlProxy* proxy = OruClientControlProxy_New(&log);
    ASSERT_NE(proxy, nullptr);
    proxy->ClientTerminate = ClientTerminate; /* only slot 2 is filled */
    Prepared p;
    const Prepared untouched;
    p.CallAll(proxy);
    const int expected[7] = {-1, 1, -1, -1, -1, -1, -1};
    for (int i = 0; i < 7; i++)
        EXPECT_EQ(p.results[i], expected[i]) << i;
    EXPECT_EQ(memcmp(&p.info, &untouched.info, sizeof(p.info)), 0);
    EXPECT_EQ(memcmp(&p.reply, &untouched.reply, sizeof(p.reply)), 0);
    EXPECT_EQ(log.calls, std::vector<std::string>{"ClientTerminate"});
    OruClientControlProxy_Free(proxy);

    Prepared none;
    none.CallAll(nullptr);
    for (int result : none.results)
        EXPECT_EQ(result, -1);
}

// Ids and URLs are cut to what their fixed strings hold, NUL-terminated, the rest zero.
TEST(ClientControlKilnInfo, FixedStringsCut)
{
    const struct
    {
        std::string id;
        std::string url;
        size_t idKept;
        size_t urlKept;
    } cases[] = {
        {"abc", "https://x", 3, 9},
        {std::string(63, 'i'), std::string(127, 'u'), 63, 127},
        {std::string(64, 'i'), std::string(128, 'u'), 63, 127},
        {std::string(200, 'i'), std::string(300, 'u'), 63, 127},
        {"", "", 0, 0},
    };
    for (const auto& c : cases)
    {
        ORU_CLIENT_CONTROL_KILN_INFO info;
        memset(&info, 0xEE, sizeof(info));
        info.status = -1;
        OruClientControlKilnInfo_Set(&info, 5, c.id.c_str(), c.url.c_str());
        EXPECT_EQ(+info.status, 1);
        EXPECT_EQ(+info.state, 5u);
        EXPECT_EQ(info.id.length, c.idKept);
        EXPECT_EQ(info.url.length, c.urlKept);
        EXPECT_EQ(std::string(info.id.text), c.id.substr(0, c.idKept));
        EXPECT_EQ(std::string(info.url.text), c.url.substr(0, c.urlKept));
        for (size_t i = c.idKept; i < sizeof(info.id.text); i++)
            EXPECT_EQ(info.id.text[i], 0) << i;
        for (size_t i = c.urlKept; i < sizeof(info.url.text); i++)
            EXPECT_EQ(info.url.text[i], 0) << i;
    }
    ORU_CLIENT_CONTROL_KILN_INFO empty{};
    OruClientControlKilnInfo_Set(&empty, 1, nullptr, nullptr);
    EXPECT_EQ(empty.id.length, 0);
    OruClientControlKilnInfo_Set(nullptr, 1, "x", "y");
}

// The records keep the channel's byte layout.
TEST(ClientControlRecords, Layout)
{
    EXPECT_EQ(offsetof(ORU_CLIENT_CONTROL_KILN_INFO, id), 8u);
    EXPECT_EQ(offsetof(ORU_CLIENT_CONTROL_KILN_INFO, url), 73u);
    EXPECT_EQ(offsetof(ORU_CLIENT_CONTROL_SESSION_START_REQ, target), 4u);
    EXPECT_EQ(offsetof(ORU_CLIENT_CONTROL_SESSION_START_REQ, username), 261u);
    EXPECT_EQ(offsetof(ORU_CLIENT_CONTROL_SESSION_START_REQ, password), 326u);
    EXPECT_EQ(offsetof(ORU_CLIENT_CONTROL_SESSION_START_RSP, sessionId), 4u);
    EXPECT_EQ(offsetof(ORU_CLIENT_CONTROL_SESSION_STOP_REQ, sessionId), 4u);
}
