/*
 * The application's link to a background service in process: the service
 * connection's snapshot under concurrent updates, its use count, its
 * callbacks and the channel-host windows; the broadcast subscriber fed by
 * nngcat's publisher and our publisher read by nngcat's subscriber, checked
 * against the independent Python encoder (tests/peers/service_broadcast.py).
 * The link against the test service in its own process is
 * tests/service_link_peer_test.py.
 */
#include <atomic>
#include <functional>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "channel/nng_test_support.h"
#include "directory/service_ops.h"
#include "core/log.h"
#include "session/service.h"
#include "service/channel_host_control/server.h"
#include "service/logging.h"
#include "service/service_broadcast/client.h"
#include "service/service_broadcast/server.h"
#include "service/service_control/client.h"
#include "service/service_link.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace
{

using quor::nng_test::IpcFolder;
using quor::nng_test::LogRecorder;
using quor::nng_test::UniqueUrl;
using quor::test::WaitUntil;

/* What the service object's callbacks saw. */
struct Seen
{
    std::mutex lock;
    std::vector<std::string> events;
    void Add(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(event);
    }
    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
    bool Has(const std::string& event)
    {
        for (const std::string& e : Events())
            if (e == event)
                return true;
        return false;
    }
};

void Install()
{
    OruService_SetClientOps(ServiceLink_GetOps());
    OruService_SetDirectoryOps(&OruDirectory_ServiceOps());
}

/* Holds one use of the instance with recording callbacks. */
class ServiceFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Install();
        (void)Logging_Init(ORU_LOG_TRACE);
        service_ = OruService_Get();
        ASSERT_NE(service_, nullptr);
        Register();
    }
    void TearDown() override { OruService_Release(); }

    /* Every endpoint of the test lives in a folder of its own. */
    IpcFolder ipc_;

    void Register()
    {
        ASSERT_TRUE(OruService_RegisterCallback(
            service_, ORU_SERVICE_ON_KILN_STATE_CHANGE,
            OruCallback_Proc(+[](void* c, const OruKilnClientInfo* info)
                             {
                                 const char* id = OruKilnClientInfo_GetLocalId(info);
                                 static_cast<Seen*>(c)->Add(
                                     "kiln " + std::to_string(OruKilnClientInfo_GetState(info)) +
                                     " " + (id ? id : "<NULL>"));
                             }),
            &seen_));
        ASSERT_TRUE(OruService_RegisterCallback(
            service_, ORU_SERVICE_ON_CHANNEL_STATE_CHANGE,
            OruCallback_Proc(+[](void* c, uint32_t state, const char* name)
                             {
                                 static_cast<Seen*>(c)->Add("channel " + std::to_string(state) +
                                                            " " + name);
                                 return 7;
                             }),
            &seen_));
        ASSERT_TRUE(OruService_RegisterCallback(
            service_, ORU_SERVICE_ON_ACCESS_CONTROL_STATE_CHANGE,
            OruCallback_Proc(+[](void* c, uint16_t feature, uint16_t state)
                             {
                                 static_cast<Seen*>(c)->Add("access " + std::to_string(feature) +
                                                            " " + std::to_string(state));
                                 return 8;
                             }),
            &seen_));
        ASSERT_TRUE(OruService_RegisterCallback(
            service_, ORU_SERVICE_ON_SHARER_STATE_CHANGE,
            OruCallback_Proc(+[](void* c, uint8_t active, uint8_t paused)
                             {
                                 static_cast<Seen*>(c)->Add("sharer " + std::to_string(active) +
                                                            " " + std::to_string(paused));
                                 return 9;
                             }),
            &seen_));
    }

    OruService* service_ = nullptr;
    Seen seen_;
};

/* Texts read by GetKilnId and GetKilnUrl stay readable while another thread
 * replaces the snapshot (run under ASan and TSan). */
TEST_F(ServiceFixture, KilnIdStaysValidDuringUpdates)
{
    std::atomic<bool> done{false};
    std::thread updater(
        [&]
        {
            for (int i = 0; i < 2000; i++)
            {
                const std::string id = std::to_string(100000000 + i % 7);
                OruService_UpdateKilnState(service_, 2, id.c_str(), "https://kiln.example", "info");
            }
            done = true;
        });
    std::set<std::string> read;
    for (int i = 0; i < 200000 && !done; i++)
    {
        const char* id = OruService_GetKilnId(service_);
        const char* url = OruService_GetKilnUrl(service_);
        if (id)
            read.insert(id);
        if (url)
        {
            EXPECT_STREQ(url, "https://kiln.example");
        }
    }
    updater.join();
    for (const std::string& id : read)
        EXPECT_EQ(id.size(), 9u) << id;
    EXPECT_STREQ(OruService_GetKilnId(service_), "100000004"); /* 1999 % 7 */
}

/* Updates reach the callbacks and give their results; without a callback
 * the defaults (0, and -1 for a permission question). */
TEST_F(ServiceFixture, UpdatesReachCallbacks)
{
    EXPECT_EQ(OruService_UpdateChannelState(service_, 2, "OruChat"), 7);
    EXPECT_EQ(OruService_UpdateAccessControlState(service_, 3, 1), 8);
    EXPECT_EQ(OruService_UpdateSharerState(service_, 1, 0), 9);
    EXPECT_EQ(OruService_OnPfpNegotiate(service_, "Alice", "Share?"), -1);
    OruService_UpdateKilnState(service_, 5, nullptr, nullptr, nullptr);
    EXPECT_EQ(seen_.Events(), (std::vector<std::string>{"channel 2 OruChat", "access 3 1",
                                                        "sharer 1 0", "kiln 5 <NULL>"}));
    EXPECT_EQ(OruService_GetKilnId(service_), nullptr);
    EXPECT_EQ(OruService_UpdateChannelState(nullptr, 2, "OruChat"), 0);
    EXPECT_EQ(OruService_OnPfpNegotiate(nullptr, "a", "b"), -1);
    EXPECT_FALSE(OruService_RegisterCallback(service_, "OnSomething", nullptr, nullptr));
}

/* Releasing more often than getting keeps the count at 0, and a later Get
 * makes a fresh instance. */
TEST(ServiceLink, ReleaseMoreThanGetKeepsZero)
{
    Install();
    ASSERT_NE(OruService_Get(), nullptr);
    ASSERT_NE(OruService_Get(), nullptr);
    EXPECT_EQ(OruService_GetUseCount(), 2u);
    for (int i = 0; i < 4; i++)
        OruService_Release();
    EXPECT_EQ(OruService_GetUseCount(), 0u);
    OruService* again = OruService_Get();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(OruService_GetUseCount(), 1u);
    EXPECT_EQ(OruService_GetKilnId(again), nullptr);
    OruService_Release();
    EXPECT_EQ(OruService_GetUseCount(), 0u);
}

/* Without a service object the sharer state is stored as FALSE and FALSE,
 * and registration fails with 1. */
TEST(ServiceLink, NoServiceObject)
{
    Install();
    OruSharerInfo* info = OruSharerInfo_NewCache();
    ASSERT_NE(info, nullptr);
    (void)OruSharerInfo_SetSharing(info, TRUE);
    (void)OruSharerInfo_SetSharingPaused(info, TRUE);
    (void)OruService_FetchCurrentSharerState(nullptr, info);
    EXPECT_FALSE(OruSharerInfo_IsSharing(info));
    EXPECT_FALSE(OruSharerInfo_IsSharingPaused(info));
    OruSharerInfo_Free(info);
    EXPECT_EQ(OruService_RegisterMachine(nullptr, nullptr, "url"), 1);
    EXPECT_EQ(OruService_IsConnected(nullptr), FALSE);
    EXPECT_EQ(OruService_Connect(nullptr), -1);
}

std::atomic<int> gChatShown{0};

/* The chat window: -1 while no channel host listens (and the next call tries
 * again), 1 once the channel host's control server listens. */
TEST_F(ServiceFixture, ChannelHostWindows)
{
    IpcFolder folder;
    EXPECT_EQ(OruService_ShowChatWindow(service_), -1);
    EXPECT_EQ(OruService_ShowChatWindow(service_), -1);
    OruChannelHostProxy proxy = {nullptr,
                                 nullptr,
                                 [](OruChannelHostProxy*) {},
                                 [](OruChannelHostProxy*) {},
                                 [](OruChannelHostProxy*) {},
                                 [](OruChannelHostProxy*) { gChatShown++; },
                                 nullptr};
    using quor::channel_host_control::server::ChannelHostControlServer;
    auto host = ChannelHostControlServer::create(
        quor::channel_host_control::ffi::ChannelHostProxy::from_handle(&proxy));
    ASSERT_TRUE(host);
    ASSERT_TRUE(host.value()->listen());
    EXPECT_EQ(OruService_ShowChatWindow(service_), 1);
    EXPECT_EQ(OruService_ShowFileTransfers(service_), 1);
    EXPECT_TRUE(WaitUntil([] { return gChatShown.load() == 1; }));
    /* The link goes before the host's server. */
    OruService_Release();
    ASSERT_EQ(OruService_GetUseCount(), 0u);
    service_ = OruService_Get();
}

/* ---- Broadcast ---- */

std::vector<uint8_t> Frame(const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> frame(12, 0);
    const uint32_t length = static_cast<uint32_t>(body.size());
    memcpy(frame.data() + 8, &length, 4);
    frame[4] = 1; /* id 1 */
    frame.insert(frame.end(), body.begin(), body.end());
    return frame;
}

template <typename T> void Put(std::vector<uint8_t>& bytes, T value)
{
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof(T));
}

std::vector<uint8_t> Directed(uint32_t type, uint64_t pid, const std::vector<uint8_t>& tail)
{
    std::vector<uint8_t> body;
    Put(body, type);
    Put(body, pid);
    body.insert(body.end(), tail.begin(), tail.end());
    return body;
}

std::vector<uint8_t> ChannelTail(uint32_t state, const std::string& name)
{
    std::vector<uint8_t> tail;
    Put(tail, state);
    tail.push_back(static_cast<uint8_t>(name.size()));
    tail.insert(tail.end(), name.begin(), name.end());
    tail.resize(4 + 1 + 64, 0);
    return tail;
}

/* A program started in the background and ended by its PID. */
class Background
{
public:
    explicit Background(const std::vector<std::string>& args)
        : pid_(quor::nng_test::SpawnProgram(args))
    {
    }
    ~Background() { Stop(); }
    void Stop()
    {
        if (pid_ > 0)
        {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    Background(const Background&) = delete;
    Background& operator=(const Background&) = delete;

private:
    pid_t pid_;
};

/* nngcat's publisher feeds our subscriber: the directory state for everyone
 * and a channel state for this process are handled (the latter also under a
 * type with bit 27 set), one for another process is dropped without a line,
 * 0x80000004 and the broadcast type 2 are invalid types, and a 13-byte sharer
 * state is the wrong length. */
TEST_F(ServiceFixture, NngcatPublisherFeedsSubscriber)
{
    if (!quor::nng_test::HaveProgram("nngcat"))
        GTEST_SKIP() << "nngcat is not installed";
    const uint64_t self = static_cast<uint64_t>(getpid());
    std::vector<uint8_t> type2;
    Put(type2, uint32_t{2});
    type2.resize(651, 0);
    /* Type 1, state 2, the local id, then empty URL and information texts. */
    const std::string localId = "123 456 789";
    std::vector<uint8_t> kiln;
    Put(kiln, uint32_t{1});
    Put(kiln, uint32_t{2});
    kiln.push_back(static_cast<uint8_t>(localId.size()));
    kiln.insert(kiln.end(), localId.begin(), localId.end());
    kiln.resize(651, 0);
    std::vector<uint8_t> shortSharer = Directed(0x80000003u, self, {1});
    struct Case
    {
        const char* what;
        std::vector<uint8_t> body;
        std::string event;  /* the callback seen, or empty */
        std::string logged; /* the line logged, or empty */
    };
    const Case cases[] = {
        {"kiln", kiln, "kiln 2 123 456 789", ""},
        {"own", Directed(0x80000001u, self, ChannelTail(2, "OruChat")), "channel 2 OruChat", ""},
        {"bit 27", Directed(0x88000001u, self, ChannelTail(3, "OruExec")), "channel 3 OruExec", ""},
        {"access", Directed(0x80000002u, self, {1, 0, 4, 0}), "access 4 1", ""},
        {"sharer", Directed(0x80000003u, self, {1, 1}), "sharer 1 1", ""},
        {"4", Directed(0x80000004u, self, {}), "", "Invalid message type 2147483652"},
        {"13 bytes", shortSharer, "", "invalid message length"},
        {"type 2", type2, "", "Invalid message type 2"},
    };
    quor::test::TempFolder files;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        LogRecorder log;
        const std::string url = UniqueUrl(ORU_NNG_TRANSPORT_IPC, "broadcast");
        const std::string file = files.Path() + "/frame";
        quor::nng_test::WriteBytes(file, Frame(c.body));
        Background publisher({"nngcat", "--pub", "--listen", url, "--file", file, "--interval", "1",
                              "--count", "100"});
        OruChannelHandle* subscriber = quor::service_broadcast::client::new_handle(url, service_);
        ASSERT_NE(subscriber, nullptr);
        ASSERT_EQ(OruServiceBroadcastClient_Connect(subscriber), 1);
        if (!c.event.empty())
            EXPECT_TRUE(WaitUntil([&] { return seen_.Has(c.event); }));
        else
            EXPECT_TRUE(log.WaitFor(c.logged));
        /* The messaging library (1.5) can hang for ever closing a subscriber
         * while messages are still arriving: the publisher goes first. */
        publisher.Stop();
        OruServiceBroadcastClient_Free(subscriber);
    }
}

/* A state addressed to another process is dropped without a line: our
 * publisher sends it before each state for this process, over the same
 * pipe, so it has been read once the second has arrived. */
TEST_F(ServiceFixture, OtherProcessDroppedSilently)
{
    using quor::service_broadcast::server::ServiceBroadcastServer;
    LogRecorder log;
    const uint64_t self = static_cast<uint64_t>(getpid());
    const std::string url = UniqueUrl(ORU_NNG_TRANSPORT_IPC, "broadcast");
    auto publisher = ServiceBroadcastServer::create_with_url(url);
    ASSERT_TRUE(publisher);
    ASSERT_TRUE(publisher.value()->listen());
    OruChannelHandle* subscriber = quor::service_broadcast::client::new_handle(url, service_);
    ASSERT_NE(subscriber, nullptr);
    ASSERT_EQ(OruServiceBroadcastClient_Connect(subscriber), 1);
    /* A subscriber misses what is published before it has connected, so the
     * pair is published again every 200 ms until it arrives: seldom enough
     * that nothing is still arriving when the subscriber closes (the
     * messaging library, 1.5, can hang for ever closing a subscriber while
     * messages arrive). */
    int polls = 0;
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            if (polls++ % 40 == 0)
            {
                (void)publisher.value()->update_sharer_state(self + 1, true, false);
                (void)publisher.value()->update_channel_state(self, 4, "OruChat");
            }
            return seen_.Has("channel 4 OruChat");
        }));
    OruServiceBroadcastClient_Free(subscriber);
    for (const std::string& event : seen_.Events())
        EXPECT_EQ(event, "channel 4 OruChat");
    EXPECT_FALSE(log.Has("invalid message length"));
    EXPECT_FALSE(log.Has("Invalid message type"));
}

/* Our publisher's frames, read by nngcat's subscriber, carry the bodies of
 * the independent Python encoder. */
TEST(ServiceBroadcast, NngcatSubscriberReadsPublisher)
{
    if (!quor::nng_test::HaveProgram("nngcat"))
        GTEST_SKIP() << "nngcat is not installed";
    using quor::service_broadcast::server::ServiceBroadcastServer;
    struct Case
    {
        const char* what;
        std::vector<std::string> peer; /* the Python encoder's arguments */
        std::function<bool(ServiceBroadcastServer&)> publish;
    };
    const Case cases[] = {
        {"kiln",
         {"kiln", "2", "123 456 789", "https://kiln.example", "connected"},
         [](ServiceBroadcastServer& s) {
             return s.update_kiln_state(2, "123 456 789", "https://kiln.example", "connected")
                 .is_ok();
         }},
        {"channel",
         {"channel", "4242", "2", "OruClipboard"},
         [](ServiceBroadcastServer& s)
         { return s.update_channel_state(4242, 2, "OruClipboard").is_ok(); }},
        {"access",
         {"access", "4242", "3", "6"},
         [](ServiceBroadcastServer& s)
         { return s.update_access_control_state(4242, 3, 6).is_ok(); }},
        {"sharer",
         {"sharer", "4242", "1", "0"},
         [](ServiceBroadcastServer& s)
         { return s.update_sharer_state(4242, true, false).is_ok(); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string url = UniqueUrl(ORU_NNG_TRANSPORT_IPC, "publisher");
        auto server = ServiceBroadcastServer::create_with_url(url);
        ASSERT_TRUE(server);
        ASSERT_TRUE(server.value()->listen());
        std::string printed;
        std::atomic<bool> finished{false};
        std::thread reader(
            [&]
            {
                printed = quor::nng_test::RunProgram(
                    {"nngcat", "--sub", "--subscribe", "", "--dial", url, "--hex", "--count", "1"});
                finished = true;
            });
        /* nngcat subscribes after it connects: publish until it has read one. */
        for (int i = 0; i < 400 && !finished; i++)
        {
            (void)c.publish(*server.value());
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        reader.join();
        std::vector<std::string> args = {ORU_PYTHON, ORU_PEERS_DIR "/service_broadcast.py"};
        args.insert(args.end(), c.peer.begin(), c.peer.end());
        const std::vector<uint8_t> frame = quor::nng_test::ParseNngcatHex(printed);
        ASSERT_GE(frame.size(), 12u) << printed;
        const std::vector<uint8_t> body(frame.begin() + 12, frame.end());
        std::string hex;
        for (uint8_t b : body)
        {
            char pair[3];
            snprintf(pair, sizeof(pair), "%02x", b);
            hex += pair;
        }
        std::string expected = quor::nng_test::RunProgram(args);
        while (!expected.empty() && (expected.back() == '\n' || expected.back() == '\r'))
            expected.pop_back();
        EXPECT_EQ(hex, expected);
    }
}

} // namespace
