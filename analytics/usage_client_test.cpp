/*
 * Tests of the usage-event client against the Python HTTPS peer on
 * loopback: the request it makes, batches by collection, what it refuses,
 * retries after a failed batch, the bounded queue, the period, and that the
 * write key never reaches the log.
 */
#include "analytics/usage_client.h"

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <winpr/wlog.h>

#include "analytics/analytics_test_support.h"
#include "utils/log_capture_test.h"

namespace
{

using Json = nlohmann::json;

struct ClientFree
{
    void operator()(OruUsageClient* client) const { OruUsageClient_Free(client); }
};
using Client = std::unique_ptr<OruUsageClient, ClientFree>;

constexpr uint32_t kLongPeriod = 3600 * 1000;

class UsageClientTest : public OruTestAnalyticsSuite
{
protected:
    /* A started client of the peer under path, with the test's account. */
    static Client Started(const std::string& path = "", uint32_t period = kLongPeriod)
    {
        Client client(
            OruUsageClient_New(BaseUrl(path).c_str(), kOruTestProjectId, kOruTestWriteKey, period));
        EXPECT_NE(client, nullptr);
        if (client)
        {
            EXPECT_EQ(OruUsageClient_Start(client.get()), 1);
        }
        return client;
    }
};

/* The values of "n" of the events of a collection in a batch. */
std::vector<int> Numbers(const Json& record, const char* collection)
{
    std::vector<int> numbers;
    for (const Json& event : record["events"].value(collection, Json::array()))
        numbers.push_back(event.value("n", -1));
    return numbers;
}

} // namespace

// Arguments a client is not made with: a base URL that is not https, and a
// project or key that could change the request's path or query.
TEST(UsageClient, RefusedArguments)
{
    const std::string longId(129, 'a');
    struct Case
    {
        const char* url;
        const char* project;
        const char* key;
        uint32_t period;
        bool made;
    };
    const Case cases[] = {
        {"https://analytics.example", "abc", "KEY", 1000, true},
        {"HTTPS://analytics.example/base/", "a-b_c", "K", 1, true},
        {"http://analytics.example", "abc", "KEY", 1000, false},
        {"https://", "abc", "KEY", 1000, false},
        {"ftp://analytics.example", "abc", "KEY", 1000, false},
        {nullptr, "abc", "KEY", 1000, false},
        {"https://analytics.example", "", "KEY", 1000, false},
        {"https://analytics.example", "a/b", "KEY", 1000, false},
        {"https://analytics.example", "a?x=1", "KEY", 1000, false},
        {"https://analytics.example", longId.c_str(), "KEY", 1000, false},
        {"https://analytics.example", "abc", "K&x=1", 1000, false},
        {"https://analytics.example", "abc", nullptr, 1000, false},
        {"https://analytics.example", "abc", "KEY", 0, false},
    };
    for (const Case& c : cases)
    {
        Client client(OruUsageClient_New(c.url, c.project, c.key, c.period));
        EXPECT_EQ(client != nullptr, c.made) << (c.url ? c.url : "NULL") << " " << c.project;
    }
    OruUsageClient_Free(nullptr);
    EXPECT_EQ(OruUsageClient_Start(nullptr), -1);
    EXPECT_EQ(OruUsageClient_Stop(nullptr), -1);
    EXPECT_EQ(OruUsageClient_Flush(nullptr, TRUE), -1);
    EXPECT_EQ(OruUsageClient_AddEvent(nullptr, "c", "{}"), -1);
    EXPECT_EQ(OruUsageClient_GetCount(nullptr), 0u);
}

// A client that is not running refuses events and flushes, and keeps what it
// held across a stop and a second start.
TEST_F(UsageClientTest, OnlyARunningClientTakesEvents)
{
    Client client(
        OruUsageClient_New(BaseUrl().c_str(), kOruTestProjectId, kOruTestWriteKey, kLongPeriod));
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(OruUsageClient_AddEvent(client.get(), "c", R"({"n":1})"), -1);
    EXPECT_EQ(OruUsageClient_Flush(client.get(), TRUE), -1);
    ASSERT_EQ(OruUsageClient_Start(client.get()), 1);
    EXPECT_EQ(OruUsageClient_Start(client.get()), 1);
    EXPECT_EQ(OruUsageClient_AddEvent(client.get(), "c", R"({"n":1})"), 1);
    EXPECT_EQ(OruUsageClient_Stop(client.get()), 1);
    EXPECT_EQ(OruUsageClient_AddEvent(client.get(), "c", R"({"n":2})"), -1);
    EXPECT_EQ(OruUsageClient_Flush(client.get(), FALSE), -1);
    EXPECT_EQ(OruUsageClient_GetCount(client.get()), 1u);
    ASSERT_EQ(OruUsageClient_Start(client.get()), 1);
    EXPECT_EQ(OruUsageClient_Flush(client.get(), TRUE), 1);
    const std::vector<Json> records = TakeRecords(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(Numbers(records[0], "c"), std::vector<int>{1});
}

// Events that are not one JSON object, and collections that are empty or
// not UTF-8, are refused.
TEST_F(UsageClientTest, RefusedEvents)
{
    Client client = Started();
    ASSERT_NE(client, nullptr);
    const std::string large =
        R"({"x":")" + std::string(ORU_USAGE_CLIENT_MAX_EVENT_SIZE, 'a') + "\"}";
    struct Case
    {
        const char* collection;
        const char* json;
    };
    const Case cases[] = {
        {"c", "[1]"},   {"c", "3"}, {"c", "not json"}, {"c", "{} {}"}, {"c", ""},
        {"c", nullptr}, {"", "{}"}, {nullptr, "{}"},   {"\xff", "{}"}, {"c", large.c_str()},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OruUsageClient_AddEvent(client.get(), c.collection, c.json), -1)
            << (c.json ? std::string(c.json).substr(0, 20) : "NULL");
    EXPECT_EQ(OruUsageClient_GetCount(client.get()), 0u);
    EXPECT_EQ(OruUsageClient_Flush(client.get(), TRUE), 1);
    EXPECT_TRUE(TakeRecords(0).empty());
}

// A flush posts one batch to the project's events path with the write key as
// the query, the events grouped by collection in order; the queue is then
// empty and a second flush sends nothing.
TEST_F(UsageClientTest, FlushSendsOneBatch)
{
    Client client = Started("/base/");
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(OruUsageClient_AddEvent(client.get(), "first", R"({"n": 1, "n": 10})"), 1);
    EXPECT_EQ(OruUsageClient_AddEvent(client.get(), "second \"q\"", R"({"n":2})"), 1);
    EXPECT_EQ(OruUsageClient_AddEvent(client.get(), "first", R"({"n":3,"o":{"p":null}})"), 1);
    EXPECT_EQ(OruUsageClient_GetCount(client.get()), 3u);
    EXPECT_EQ(OruUsageClient_Flush(client.get(), TRUE), 1);
    EXPECT_EQ(OruUsageClient_GetCount(client.get()), 0u);

    const std::vector<Json> records = TakeRecords(1);
    ASSERT_EQ(records.size(), 1u);
    const Json& record = records[0];
    EXPECT_EQ(record["path"], std::string("/base/3.0/projects/") + kOruTestProjectId + "/events");
    EXPECT_EQ(record["query"], Json({{"api_key", kOruTestWriteKey}}));
    EXPECT_EQ(record["content_type"], "application/json");
    const Json expected = Json::parse(
        R"({"first": [{"n": 10}, {"n": 3, "o": {"p": null}}], "second \"q\"": [{"n": 2}]})");
    EXPECT_EQ(record["events"], expected);

    EXPECT_EQ(OruUsageClient_Flush(client.get(), TRUE), 1);
    EXPECT_TRUE(TakeRecords(0).empty());
}

// A batch the service does not take stays queued: the next flush sends the
// same events again, and once they are taken the queue is empty.
TEST_F(UsageClientTest, FailedBatchIsSentAgain)
{
    struct Case
    {
        const char* path;
        int secondResult;
        size_t left;
    };
    const Case cases[] = {{"/fail", -1, 2}, {"/flaky", 1, 0}};
    for (const Case& c : cases)
    {
        Client client = Started(c.path);
        ASSERT_NE(client, nullptr);
        EXPECT_EQ(OruUsageClient_AddEvent(client.get(), "c", R"({"n":1})"), 1);
        EXPECT_EQ(OruUsageClient_AddEvent(client.get(), "c", R"({"n":2})"), 1);
        EXPECT_EQ(OruUsageClient_Flush(client.get(), TRUE), -1) << c.path;
        EXPECT_EQ(OruUsageClient_GetCount(client.get()), 2u) << c.path;
        EXPECT_EQ(OruUsageClient_Flush(client.get(), TRUE), c.secondResult) << c.path;
        EXPECT_EQ(OruUsageClient_GetCount(client.get()), c.left) << c.path;
        const std::vector<Json> records = TakeRecords(2);
        ASSERT_EQ(records.size(), 2u) << c.path;
        EXPECT_EQ(records[0]["status"], 500);
        EXPECT_EQ(records[1]["status"], c.secondResult == 1 ? 200 : 500);
        EXPECT_EQ(records[0]["events"], records[1]["events"]) << c.path;
        EXPECT_EQ(Numbers(records[1], "c"), (std::vector<int>{1, 2})) << c.path;
    }
}

// A full queue pushes out its oldest events; a flush sends the rest in
// batches of at most ORU_USAGE_CLIENT_MAX_BATCH, in order.
TEST_F(UsageClientTest, FullQueueDropsTheOldest)
{
    Client client = Started();
    ASSERT_NE(client, nullptr);
    constexpr int kExtra = 5;
    for (int n = 0; n < ORU_USAGE_CLIENT_MAX_EVENTS + kExtra; n++)
        ASSERT_EQ(OruUsageClient_AddEvent(client.get(), "c", Json({{"n", n}}).dump().c_str()), 1);
    EXPECT_EQ(OruUsageClient_GetCount(client.get()), size_t(ORU_USAGE_CLIENT_MAX_EVENTS));
    EXPECT_EQ(OruUsageClient_Flush(client.get(), TRUE), 1);

    const size_t batches = ORU_USAGE_CLIENT_MAX_EVENTS / ORU_USAGE_CLIENT_MAX_BATCH;
    const std::vector<Json> records = TakeRecords(batches);
    ASSERT_EQ(records.size(), batches);
    std::vector<int> received;
    for (const Json& record : records)
    {
        const std::vector<int> numbers = Numbers(record, "c");
        EXPECT_LE(numbers.size(), size_t(ORU_USAGE_CLIENT_MAX_BATCH));
        received.insert(received.end(), numbers.begin(), numbers.end());
    }
    ASSERT_EQ(received.size(), size_t(ORU_USAGE_CLIENT_MAX_EVENTS));
    for (size_t i = 0; i < received.size(); i++)
        ASSERT_EQ(received[i], int(i) + kExtra);
}

// Without any flush the worker sends what is queued when its period comes.
TEST_F(UsageClientTest, PeriodSends)
{
    Client client = Started("", 20);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(OruUsageClient_AddEvent(client.get(), "c", R"({"n":7})"), 1);
    const std::vector<Json> records = TakeRecords(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(Numbers(records[0], "c"), std::vector<int>{7});
    EXPECT_EQ(OruUsageClient_Stop(client.get()), 1);
}

// A flush that is only posted is sent by the worker as well.
TEST_F(UsageClientTest, PostedFlushSends)
{
    Client client = Started();
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(OruUsageClient_AddEvent(client.get(), "c", R"({"n":8})"), 1);
    EXPECT_EQ(OruUsageClient_Flush(client.get(), FALSE), 1);
    const std::vector<Json> records = TakeRecords(1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(Numbers(records[0], "c"), std::vector<int>{8});
}

// Neither a taken nor a refused batch writes the write key to the log, even
// at debug level.
TEST_F(UsageClientTest, WriteKeyNeverLogged)
{
    wLog* root = WLog_GetRoot();
    const DWORD level = WLog_GetLogLevel(root);
    WLog_SetLogLevel(root, WLOG_TRACE);
    std::vector<std::string> lines;
    {
        OruLogCapture capture;
        for (const char* path : {"", "/fail"})
        {
            Client client = Started(path);
            ASSERT_NE(client, nullptr);
            EXPECT_EQ(OruUsageClient_AddEvent(client.get(), "c", R"({"n":1})"), 1);
            (void)OruUsageClient_Flush(client.get(), TRUE);
        }
        lines = capture.Texts();
    }
    WLog_SetLogLevel(root, level);
    EXPECT_EQ(TakeRecords(2).size(), 2u);
    bool sawUrl = false;
    for (const std::string& line : lines)
    {
        EXPECT_EQ(line.find(kOruTestWriteKey), std::string::npos) << line;
        sawUrl = sawUrl || line.find("/3.0/projects/") != std::string::npos;
    }
    EXPECT_TRUE(sawUrl); /* the request's path itself is logged */
}

// Threads that add events and ask for flushes at the same time lose none of
// them and send none twice.
TEST_F(UsageClientTest, EventsFromManyThreads)
{
    Client client = Started();
    ASSERT_NE(client, nullptr);
    constexpr int kThreads = 4;
    constexpr int kEach = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back(
            [&client, t]
            {
                for (int i = 0; i < kEach; i++)
                {
                    const std::string event = Json({{"n", t * kEach + i}}).dump();
                    EXPECT_EQ(OruUsageClient_AddEvent(client.get(), "c", event.c_str()), 1);
                    if (i % 10 == 0)
                    {
                        EXPECT_EQ(OruUsageClient_Flush(client.get(), i % 20 == 0), 1);
                    }
                }
            });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(OruUsageClient_Flush(client.get(), TRUE), 1);
    EXPECT_EQ(OruUsageClient_GetCount(client.get()), 0u);
    /* Every request took at least one event: read until all have come. */
    std::vector<int> received;
    for (int round = 0; round < kThreads * kEach && received.size() < kThreads * kEach; round++)
    {
        const std::vector<Json> records = TakeRecords(1);
        if (records.empty())
            break;
        for (const Json& record : records)
        {
            const std::vector<int> numbers = Numbers(record, "c");
            received.insert(received.end(), numbers.begin(), numbers.end());
        }
    }
    std::sort(received.begin(), received.end());
    ASSERT_EQ(received.size(), size_t(kThreads * kEach));
    for (int i = 0; i < kThreads * kEach; i++)
        EXPECT_EQ(received[i], i);
}
