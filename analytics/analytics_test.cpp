/*
 * Tests of usage analytics: parameter lists, the event documents as the
 * Python HTTPS peer receives them (common members, prefixes, duplicates,
 * kinds, timed events, the events of the system), the process object's
 * users, and that nothing is queued or connected while analytics are off.
 */
#include "analytics/analytics.h"

#include <poll.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/app.h"
#include "core/settings_accessors.h"
#include "core/settings_test_support.h"
#include "analytics/analytics_test_support.h"
#include "utils/env.h"

namespace
{

using Json = nlohmann::json;
using quor::test::Settings;

constexpr const char* kCollection = "test_events";

/* Bytes 00 .. 0f as a GUID, and its text. */
GUID CountingGuid(uint8_t first = 0)
{
    GUID guid;
    auto* bytes = reinterpret_cast<uint8_t*>(&guid);
    for (uint8_t i = 0; i < sizeof(GUID); i++)
        bytes[i] = static_cast<uint8_t>(first + i);
    return guid;
}
constexpr const char* kCountingGuidText = "03020100-0504-0706-0809-0a0b0c0d0e0f";

uint64_t gNow = 0;
uint64_t FakeNow() { return gNow; }

struct ListFree
{
    void operator()(OruAnalyticsParameterList* list) const { OruAnalyticsParameterList_Free(list); }
};
using List = std::unique_ptr<OruAnalyticsParameterList, ListFree>;

class AnalyticsTest : public OruTestAnalyticsSuite
{
protected:
    static void SetUpTestSuite()
    {
        OruTestAnalyticsSuite::SetUpTestSuite();
        /* The user identity is made in a folder of the test's own. */
        ASSERT_TRUE(folders_.Ok());
        ASSERT_TRUE(OruEnv_Set("HOME", folders_.Path().c_str()));
        ASSERT_TRUE(OruEnv_Set(ORU_ENV_DATA_DIR, folders_.Path().c_str()));
        ASSERT_TRUE(OruEnv_Set(ORU_ENV_SYSTEM_DIR, folders_.Path().c_str()));
    }
    void TearDown() override
    {
        while (OruAnalytics_Release() > 0)
        {
        }
        OruAnalytics_SetClockForTesting(nullptr);
        TakeRecords(0);
    }

    /* Settings of the peer under path, analytics on or off. */
    static Settings PeerSettings(bool enabled, const std::string& path = "")
    {
        Settings settings(OruSettings_New(0, nullptr));
        EXPECT_EQ(OruSettings_SetAnalyticsUrl(settings.get(), BaseUrl(path).c_str()), 0);
        EXPECT_EQ(OruSettings_SetAnalyticsProjectId(settings.get(), kOruTestProjectId), 0);
        EXPECT_EQ(OruSettings_SetAnalyticsWriteKey(settings.get(), kOruTestWriteKey), 0);
        OruSettings_SetAnalyticsEnabled(settings.get(), enabled ? TRUE : FALSE);
        return settings;
    }

    /* Analytics on, to the peer. */
    static void InitEnabled(const std::string& path = "")
    {
        Settings settings = PeerSettings(true, path);
        ASSERT_EQ(OruAnalytics_Init(settings.get()), 1);
    }

    /* Flushes and returns the events of collection the peer received in the
     * one batch. */
    static std::vector<Json> FlushedEvents(const char* collection = kCollection)
    {
        EXPECT_EQ(OruAnalytics_Flush(TRUE), 1);
        const std::vector<Json> records = TakeRecords(1);
        EXPECT_EQ(records.size(), 1u);
        if (records.empty())
            return {};
        return records[0]["events"].value(collection, Json::array()).get<std::vector<Json>>();
    }

    static quor::test::TempFolder folders_;
};

quor::test::TempFolder AnalyticsTest::folders_;

} // namespace

// A list takes 64 parameters; the 65th, a NULL list and a NULL name are
// refused and leave it as it was. Full names are cut to 127 characters.
TEST(AnalyticsParameterList, BoundsAndNames)
{
    List list(OruAnalyticsParameterList_New());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->count, 0u);
    for (int i = 0; i < ORU_ANALYTICS_MAX_PARAMETERS; i++)
        ASSERT_EQ(OruAnalyticsParameterList_AddInt(list.get(), "p", "n", i), i);
    const OruAnalyticsParameter last = list->parameters[ORU_ANALYTICS_MAX_PARAMETERS - 1];
    EXPECT_EQ(OruAnalyticsParameterList_AddInt(list.get(), "p", "n", 99), -1);
    EXPECT_EQ(OruAnalyticsParameterList_Add(list.get(), nullptr, "x"), -1);
    EXPECT_EQ(list->count, uint32_t(ORU_ANALYTICS_MAX_PARAMETERS));
    EXPECT_EQ(memcmp(&last, &list->parameters[ORU_ANALYTICS_MAX_PARAMETERS - 1], sizeof(last)), 0);
    EXPECT_EQ(OruAnalyticsParameterList_AddBool(nullptr, nullptr, "x", TRUE), -1);

    List names(OruAnalyticsParameterList_New());
    EXPECT_EQ(OruAnalyticsParameterList_AddString(names.get(), nullptr, nullptr, "v"), -1);
    const std::string longName(200, 'n');
    ASSERT_EQ(OruAnalyticsParameterList_AddGuid(names.get(), "event_info", "id", nullptr), 0);
    ASSERT_EQ(OruAnalyticsParameterList_AddDouble(names.get(), nullptr, longName.c_str(), 1.5), 1);
    ASSERT_EQ(OruAnalyticsParameterList_AddDouble(names.get(), "pre", longName.c_str(), 1.5), 2);
    EXPECT_STREQ(names->parameters[0].fullName, "event_info.id");
    EXPECT_EQ(names->parameters[0].kind, uint32_t(ORU_ANALYTICS_KIND_GUID));
    EXPECT_EQ(names->parameters[0].name, std::string("id"));
    EXPECT_EQ(std::string(names->parameters[1].fullName), longName.substr(0, 127));
    EXPECT_EQ(std::string(names->parameters[2].fullName), "pre." + longName.substr(0, 123));
    OruAnalyticsParameterList_Free(nullptr);
}

// Without the process object every logging call and a flush give -1, and a
// release counts nothing.
TEST(AnalyticsWithoutObject, EverythingRefused)
{
    GUID id = CountingGuid();
    List list(OruAnalyticsParameterList_New());
    EXPECT_EQ(OruAnalytics_LogParameters(kCollection, list.get()), -1);
    EXPECT_EQ(OruAnalytics_Log(kCollection, "x"), -1);
    EXPECT_EQ(OruAnalytics_LogStart(kCollection, "x", "y", &id), -1);
    EXPECT_EQ(OruAnalytics_LogChatEvent(&id), -1);
    EXPECT_EQ(OruAnalytics_Flush(TRUE), -1);
    EXPECT_EQ(OruAnalytics_Release(), 0);
}

// The document as a table: each list becomes one event of the batch, with
// prefixes as nested objects, the later of two equal paths winning, every
// kind's JSON value, and a path through a non-object left out.
TEST_F(AnalyticsTest, DocumentTable)
{
    InitEnabled();
    const std::string longName(200, 'n');
    const GUID guid = CountingGuid();
    struct Case
    {
        const char* what;
        std::function<void(OruAnalyticsParameterList*)> fill;
        Json expected; /* members besides client_info and client_event_id */
    };
    const std::vector<Case> cases = {
        {"prefix nests",
         [](OruAnalyticsParameterList* l)
         { (void)OruAnalyticsParameterList_AddBool(l, "event_info", "server", TRUE); },
         Json{{"event_info", {{"server", true}}}}},
        {"later duplicate wins",
         [](OruAnalyticsParameterList* l)
         {
             (void)OruAnalyticsParameterList_AddInt(l, nullptr, "x", 1);
             (void)OruAnalyticsParameterList_AddString(l, nullptr, "x", "two");
         },
         Json{{"x", "two"}}},
        {"kinds",
         [&](OruAnalyticsParameterList* l)
         {
             (void)OruAnalyticsParameterList_Add(l, "k", "null");
             (void)OruAnalyticsParameterList_AddBool(l, "k", "false", FALSE);
             (void)OruAnalyticsParameterList_AddBool(l, "k", "true", 5);
             (void)OruAnalyticsParameterList_AddInt(l, "k", "int", -2147483647 - 1);
             (void)OruAnalyticsParameterList_AddDouble(l, "k", "double", 2.5);
             (void)OruAnalyticsParameterList_AddString(l, "k", "string", "s\"1");
             (void)OruAnalyticsParameterList_AddString(l, "k", "absent", nullptr);
             (void)OruAnalyticsParameterList_AddGuid(l, "k", "guid", &guid);
         },
         Json{{"k",
               {{"null", nullptr},
                {"false", false},
                {"true", true},
                {"int", -2147483648LL},
                {"double", 2.5},
                {"string", "s\"1"},
                {"guid", kCountingGuidText}}}}},
        {"deep path and long name",
         [&](OruAnalyticsParameterList* l)
         {
             (void)OruAnalyticsParameterList_AddInt(l, "a.b", "c", 1);
             (void)OruAnalyticsParameterList_AddInt(l, nullptr, longName.c_str(), 2);
         },
         Json{{"a", {{"b", {{"c", 1}}}}}, {longName.substr(0, 127), 2}}},
        {"path through a value",
         [](OruAnalyticsParameterList* l)
         {
             (void)OruAnalyticsParameterList_AddInt(l, nullptr, "v", 1);
             (void)OruAnalyticsParameterList_AddInt(l, "v", "w", 2);
         },
         Json{{"v", 1}}},
    };
    for (const Case& c : cases)
    {
        List list(OruAnalyticsParameterList_New());
        c.fill(list.get());
        EXPECT_EQ(OruAnalytics_LogParameters(kCollection, list.get()), 1) << c.what;
    }
    const std::vector<Json> events = FlushedEvents();
    ASSERT_EQ(events.size(), cases.size());
    std::set<std::string> eventIds;
    for (size_t i = 0; i < cases.size(); i++)
    {
        Json rest = events[i];
        ASSERT_TRUE(rest.contains("client_info")) << cases[i].what;
        eventIds.insert(rest.value("client_event_id", std::string()));
        rest.erase("client_info");
        rest.erase("client_event_id");
        EXPECT_EQ(rest, cases[i].expected) << cases[i].what;
    }
    EXPECT_EQ(eventIds.size(), cases.size()); /* a fresh id per event */
}

// Every event carries the seven facts of the process under "client_info"
// and its own "client_event_id"; the single-parameter calls name their
// parameter without prefix.
TEST_F(AnalyticsTest, CommonMembers)
{
    InitEnabled();
    GUID guid = CountingGuid();
    EXPECT_EQ(OruAnalytics_Log(kCollection, "null"), 1);
    EXPECT_EQ(OruAnalytics_LogBool(kCollection, "bool", TRUE), 1);
    EXPECT_EQ(OruAnalytics_LogInt(kCollection, "int", 7), 1);
    EXPECT_EQ(OruAnalytics_LogDouble(kCollection, "double", 0.25), 1);
    EXPECT_EQ(OruAnalytics_LogString(kCollection, "string", "text"), 1);
    EXPECT_EQ(OruAnalytics_LogGuid(kCollection, "guid", &guid), 1);
    const std::vector<Json> events = FlushedEvents();
    ASSERT_EQ(events.size(), 6u);
    const Json values[] = {nullptr, true, 7, 0.25, "text", kCountingGuidText};
    const char* names[] = {"null", "bool", "int", "double", "string", "guid"};

    OruApp* app = OruApp_Get();
    ASSERT_NE(app, nullptr);
    const std::string uniqueId = OruApp_GetUniqueId(app)->text;
    OruApp_Release();
    const Json& info = events[0]["client_info"];
    EXPECT_EQ(info.size(), 7u);
    EXPECT_EQ(info["version"], 200107);
    EXPECT_EQ(info["version_string"], "20.1.7");
    EXPECT_EQ(info["unique_id"], uniqueId);
    EXPECT_EQ(uniqueId.size(), 36u);
    EXPECT_EQ(info["platform"], "Linux");
    EXPECT_FALSE(info.value("platform_version", std::string()).empty());
    EXPECT_FALSE(info.value("platform_version_extra", std::string()).empty());
    GUID parsed;
    EXPECT_TRUE(OruGuid_StrToBin(info.value("session_id", std::string()).c_str(), &parsed));
    for (size_t i = 0; i < events.size(); i++)
    {
        EXPECT_EQ(events[i]["client_info"], info) << names[i]; /* one session per process */
        EXPECT_TRUE(
            OruGuid_StrToBin(events[i].value("client_event_id", std::string()).c_str(), &parsed));
        EXPECT_EQ(events[i].size(), 3u) << names[i];
        EXPECT_EQ(events[i][names[i]], values[i]) << names[i];
    }
}

// Timed events: a stop reports the time since its start (30 s: 1 minute at
// least; 150 s: 2 minutes), a second stop measures from the same start, a
// second start and a stop of an unknown id are refused and log nothing.
TEST_F(AnalyticsTest, TimedEvents)
{
    OruAnalytics_SetClockForTesting(FakeNow);
    InitEnabled();
    const GUID id = CountingGuid();
    const GUID unknown = CountingGuid(0x40);
    gNow = 1000000;
    EXPECT_EQ(OruAnalytics_LogStart(kCollection, "what", "call", &id), 1);
    EXPECT_EQ(OruAnalytics_LogStart(kCollection, "what", "again", &id), -1);
    gNow += 30000;
    EXPECT_EQ(OruAnalytics_LogStop(kCollection, "what", "call", &id), 1);
    gNow += 120000;
    EXPECT_EQ(OruAnalytics_LogStop(kCollection, "what", "call", &id), 1);
    EXPECT_EQ(OruAnalytics_LogStop(kCollection, "what", "call", &unknown), -1);
    List list(OruAnalyticsParameterList_New());
    EXPECT_EQ(OruAnalytics_LogStartParameters(kCollection, list.get(), &id), -1);
    EXPECT_EQ(list->count, 0u);

    const std::vector<Json> events = FlushedEvents();
    ASSERT_EQ(events.size(), 3u);
    const Json start = {{"name", "start"}, {"id", kCountingGuidText}};
    const Json stop30 = {{"name", "stop"},
                         {"id", kCountingGuidText},
                         {"duration_ms", 30000},
                         {"duration_sec", 30},
                         {"duration_min", 1}};
    const Json stop150 = {{"name", "stop"},
                          {"id", kCountingGuidText},
                          {"duration_ms", 150000},
                          {"duration_sec", 150},
                          {"duration_min", 2}};
    EXPECT_EQ(events[0]["timed_event"], start);
    EXPECT_EQ(events[1]["timed_event"], stop30);
    EXPECT_EQ(events[2]["timed_event"], stop150);
    for (const Json& event : events)
        EXPECT_EQ(event["what"], "call");
}

// A timed start or stop appends its members only while the caller's list has
// room; the event is logged all the same.
TEST_F(AnalyticsTest, TimedMembersNeedRoom)
{
    InitEnabled();
    const GUID id = CountingGuid();
    List list(OruAnalyticsParameterList_New());
    for (int i = 0; i < ORU_ANALYTICS_MAX_PARAMETERS - 1; i++)
        ASSERT_GE(OruAnalyticsParameterList_AddInt(list.get(), "p", "n", i), 0);
    EXPECT_EQ(OruAnalytics_LogStartParameters(kCollection, list.get(), &id), 1);
    EXPECT_EQ(list->count, uint32_t(ORU_ANALYTICS_MAX_PARAMETERS));
    const std::vector<Json> events = FlushedEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["timed_event"], Json({{"name", "start"}}));
}

// The events of the system, in the collection "user_events": their types and
// exactly the members the event table names.
TEST_F(AnalyticsTest, EventsOfTheSystem)
{
    OruAnalytics_SetClockForTesting(FakeNow);
    InitEnabled();
    const GUID app = CountingGuid(0x80);
    const GUID channel = CountingGuid();
    gNow = 5000;
    EXPECT_EQ(OruAnalytics_LogApplicationStart(&app), 1);
    EXPECT_EQ(OruAnalytics_LogInvitationEvent("create"), 1);
    EXPECT_EQ(OruAnalytics_LogInvitationEvent(nullptr), -1);
    EXPECT_EQ(OruAnalytics_LogChatEvent(&channel), 1);
    EXPECT_EQ(OruAnalytics_LogExecEvent("execute", &channel, 2, TRUE, FALSE, 17), 1);
    EXPECT_EQ(OruAnalytics_LogFileTransferEvent("resume", &channel, FALSE, TRUE, 18), 1);
    gNow += 90000;
    EXPECT_EQ(OruAnalytics_LogApplicationStop(&app), 1);

    const std::vector<Json> events = FlushedEvents(ORU_ANALYTICS_USER_EVENTS);
    ASSERT_EQ(events.size(), 6u);
    const Json noInfo = nullptr;
    const Json expected[][3] = {
        {"application", "start", noInfo},
        {"invitation", "create", noInfo},
        {"chat", "send_message", {{"channel_session_id", kCountingGuidText}}},
        {"exec",
         "execute",
         {{"channel_session_id", kCountingGuidText},
          {"execStyle", 2},
          {"server", true},
          {"host", false},
          {"session_id", 17}}},
        {"file_transfer",
         "resume",
         {{"channel_session_id", kCountingGuidText},
          {"server", false},
          {"sending", true},
          {"session_id", 18}}},
        {"application", "stop", noInfo},
    };
    for (size_t i = 0; i < events.size(); i++)
    {
        const Json& event = events[i];
        EXPECT_EQ(event["event_type"], expected[i][0]) << i;
        EXPECT_EQ(event["event_type_ex"], expected[i][1]) << i;
        std::set<std::string> members;
        for (const auto& [name, value] : event.items())
            members.insert(name);
        std::set<std::string> wanted = {"client_info", "event_type", "event_type_ex",
                                        "client_event_id"};
        if (!expected[i][2].is_null())
        {
            wanted.insert("event_info");
            EXPECT_EQ(event["event_info"], expected[i][2]) << i;
        }
        if (i == 0 || i == 5)
            wanted.insert("timed_event");
        EXPECT_EQ(members, wanted) << i;
    }
    EXPECT_EQ(events[5]["timed_event"]["duration_min"], 1);
    EXPECT_EQ(events[5]["timed_event"]["duration_ms"], 90000);
}

// With AnalyticsEnabled off (the default) every logging call and a flush
// give -1, and no connection reaches a server listening at the service's
// address.
TEST_F(AnalyticsTest, DisabledMeansNothing)
{
    OruTestLoopback listener;
    ASSERT_GT(listener.Port(), 0);
    Settings settings = PeerSettings(false);
    EXPECT_FALSE(OruSettings_GetAnalyticsEnabled(Settings(OruSettings_New(0, nullptr)).get()));
    const std::string url = "https://127.0.0.1:" + std::to_string(listener.Port());
    EXPECT_EQ(OruSettings_SetAnalyticsUrl(settings.get(), url.c_str()), 0);
    ASSERT_EQ(OruAnalytics_Init(settings.get()), 1);

    const GUID id = CountingGuid();
    List list(OruAnalyticsParameterList_New());
    const std::vector<std::function<int()>> calls = {
        [&] { return OruAnalytics_LogParameters(kCollection, list.get()); },
        [&] { return OruAnalytics_Log(kCollection, "n"); },
        [&] { return OruAnalytics_LogBool(kCollection, "n", TRUE); },
        [&] { return OruAnalytics_LogInt(kCollection, "n", 1); },
        [&] { return OruAnalytics_LogDouble(kCollection, "n", 1.0); },
        [&] { return OruAnalytics_LogString(kCollection, "n", "v"); },
        [&] { return OruAnalytics_LogGuid(kCollection, "n", &id); },
        [&] { return OruAnalytics_LogStartParameters(kCollection, list.get(), &id); },
        [&] { return OruAnalytics_LogStopParameters(kCollection, list.get(), &id); },
        [&] { return OruAnalytics_LogStart(kCollection, "n", "v", &id); },
        [&] { return OruAnalytics_LogStop(kCollection, "n", "v", &id); },
        [&] { return OruAnalytics_LogApplicationStart(&id); },
        [&] { return OruAnalytics_LogApplicationStop(&id); },
        [&] { return OruAnalytics_LogInvitationEvent("open"); },
        [&] { return OruAnalytics_LogChatEvent(&id); },
        [&] { return OruAnalytics_LogExecEvent("abort", &id, 1, TRUE, TRUE, 1); },
        [&] { return OruAnalytics_LogFileTransferEvent("abort", &id, TRUE, TRUE, 1); },
        [&] { return OruAnalytics_Flush(TRUE); },
        [&] { return OruAnalytics_Flush(FALSE); },
    };
    for (size_t i = 0; i < calls.size(); i++)
        EXPECT_EQ(calls[i](), -1) << i;
    EXPECT_EQ(list->count, 0u);
    EXPECT_EQ(OruAnalytics_Release(), 0);

    /* Everything has ended: a connection would be waiting by now. */
    struct pollfd p = {listener.Fd(), POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 0), 0);
}

// Settings the client cannot use (an http address) leave analytics off even
// when enabled; the users are counted all the same.
TEST_F(AnalyticsTest, UnusableServiceLeavesAnalyticsOff)
{
    Settings settings = PeerSettings(true);
    EXPECT_EQ(OruSettings_SetAnalyticsUrl(settings.get(), "http://127.0.0.1:1"), 0);
    EXPECT_EQ(OruAnalytics_Init(settings.get()), -1);
    EXPECT_EQ(OruAnalytics_Log(kCollection, "n"), -1);
    EXPECT_EQ(OruAnalytics_Release(), 0);
}

// The defaults name an https service, a 24-digit lower-case project id and a
// 64-digit upper-case write key; analytics are off.
TEST(AnalyticsSettings, Defaults)
{
    Settings settings(OruSettings_New(0, nullptr));
    EXPECT_FALSE(OruSettings_GetAnalyticsEnabled(settings.get()));
    EXPECT_EQ(std::string(OruSettings_GetAnalyticsUrl(settings.get())).rfind("https://", 0), 0u);
    const std::string project = OruSettings_GetAnalyticsProjectId(settings.get());
    const std::string key = OruSettings_GetAnalyticsWriteKey(settings.get());
    EXPECT_EQ(project.size(), 24u);
    EXPECT_EQ(project.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(key.size(), 64u);
    EXPECT_EQ(key.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

// The process object counts its users: it lives until the last release, and
// a second Init does not make another one.
TEST_F(AnalyticsTest, UsersCounted)
{
    InitEnabled();
    InitEnabled();
    EXPECT_EQ(OruAnalytics_Release(), 1);
    EXPECT_EQ(OruAnalytics_Log(kCollection, "n"), 1);
    EXPECT_EQ(FlushedEvents().size(), 1u);
    EXPECT_EQ(OruAnalytics_Release(), 0);
    EXPECT_EQ(OruAnalytics_Log(kCollection, "n"), -1);
    EXPECT_EQ(OruAnalytics_Release(), 0);
}

// A service that answers 500 gets the same events again at the next flush.
TEST_F(AnalyticsTest, RefusedBatchSentAgain)
{
    InitEnabled("/flaky");
    EXPECT_EQ(OruAnalytics_Log(kCollection, "first"), 1);
    EXPECT_EQ(OruAnalytics_LogInt(kCollection, "second", 2), 1);
    EXPECT_EQ(OruAnalytics_Flush(TRUE), -1);
    EXPECT_EQ(OruAnalytics_Flush(TRUE), 1);
    const std::vector<Json> records = TakeRecords(2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0]["status"], 500);
    EXPECT_EQ(records[1]["status"], 200);
    EXPECT_EQ(records[0]["events"], records[1]["events"]);
    EXPECT_EQ(records[1]["events"][kCollection].size(), 2u);
}
