/*
 * Tests of the message-socket channel over the in-process and ipc
 * transports: request, response and notification round trips, polyamorous
 * listeners, publish/subscribe, time-outs, the in-flight limit, pipe loss,
 * the incoming queue and its flow control, malformed frames from a raw peer,
 * starting and stopping.
 */
#include "channel/nng_channel.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "channel/nng_channel_private.h"
#include "channel/nng_test_support.h"

#include <nng/protocol/pair1/pair.h>

namespace nng_channel_test
{

namespace
{

using namespace quor::nng_test;

/* What one side's callbacks saw, and how its request handler answers. */
struct Recorder
{
    std::mutex lock;
    std::vector<std::string> notifications;
    std::vector<uint32_t> notificationIds;
    std::vector<std::string> requests;
    std::vector<uint32_t> requestIds;
    std::vector<uint32_t> connected;
    std::vector<uint64_t> processIds;
    std::vector<int64_t> userIds;       /* of each pipe; -1 when unknown */
    std::vector<int64_t> senderUserIds; /* of each notification; -1 when unknown */
    std::vector<uint32_t> disconnected;
    enum class Answer
    {
        Prefixed, /* a new message "re:" + payload */
        Nothing,  /* NULL: no response */
        Itself,   /* the request message itself */
    } answer = Answer::Prefixed;
    HANDLE gate = nullptr;    /* when set, handlers wait for it */
    HANDLE entered = nullptr; /* set when a handler started */

    size_t NotificationCount()
    {
        std::lock_guard<std::mutex> guard(lock);
        return notifications.size();
    }
    size_t ConnectedCount()
    {
        std::lock_guard<std::mutex> guard(lock);
        return connected.size();
    }
    size_t DisconnectedCount()
    {
        std::lock_guard<std::mutex> guard(lock);
        return disconnected.size();
    }
};

void Hold(Recorder* recorder)
{
    if (recorder->entered)
        oru_event_set(recorder->entered);
    if (recorder->gate)
        oru_wait_single(recorder->gate, kPatienceMs);
}

void OnNotification(OruNngMessage* message, void* context)
{
    auto* recorder = static_cast<Recorder*>(context);
    Hold(recorder);
    std::lock_guard<std::mutex> guard(recorder->lock);
    recorder->notifications.push_back(PayloadOf(message));
    recorder->notificationIds.push_back(OruNngMessage_GetId(message));
    uint64_t uid = 0;
    recorder->senderUserIds.push_back(
        OruNngMessage_GetPeerUserId(message, &uid) == 1 ? static_cast<int64_t>(uid) : -1);
}

OruNngMessage* OnRequest(OruNngMessage* request, void* context)
{
    auto* recorder = static_cast<Recorder*>(context);
    Hold(recorder);
    {
        std::lock_guard<std::mutex> guard(recorder->lock);
        recorder->requests.push_back(PayloadOf(request));
        recorder->requestIds.push_back(OruNngMessage_GetId(request));
    }
    switch (recorder->answer)
    {
    case Recorder::Answer::Nothing:
        return nullptr;
    case Recorder::Answer::Itself:
        return request;
    default:
        return NewTextMessage("re:" + PayloadOf(request));
    }
}

void OnPipeConnected(OruNngConnectionContext* connection, void* context)
{
    auto* recorder = static_cast<Recorder*>(context);
    std::lock_guard<std::mutex> guard(recorder->lock);
    recorder->connected.push_back(OruNngConnectionContext_GetPipeId(connection));
    recorder->processIds.push_back(OruNngConnectionContext_GetProcessId(connection));
    uint64_t uid = 0;
    recorder->userIds.push_back(
        OruNngConnectionContext_GetUserId(connection, &uid) == 1 ? static_cast<int64_t>(uid) : -1);
}

void OnPipeDisconnected(OruNngConnectionContext* connection, void* context)
{
    auto* recorder = static_cast<Recorder*>(context);
    std::lock_guard<std::mutex> guard(recorder->lock);
    recorder->disconnected.push_back(OruNngConnectionContext_GetPipeId(connection));
}

/* A channel over socket with every callback going to recorder. */
Channel NewChannel(OruNngSocket* socket, Recorder* recorder)
{
    Channel channel(OruNngChannel_New(socket));
    if (!channel)
    {
        OruNngSocket_Free(socket);
        return channel;
    }
    EXPECT_TRUE(OruNngChannel_RegisterCallback(channel.get(), ORU_NNG_CHANNEL_ON_NOTIFICATION,
                                               OruCallback_Proc(OnNotification), recorder));
    EXPECT_TRUE(OruNngChannel_RegisterCallback(channel.get(), ORU_NNG_CHANNEL_ON_REQUEST,
                                               OruCallback_Proc(OnRequest), recorder));
    EXPECT_TRUE(OruNngChannel_RegisterCallback(channel.get(), ORU_NNG_CHANNEL_ON_PIPE_CONNECTED,
                                               OruCallback_Proc(OnPipeConnected), recorder));
    EXPECT_TRUE(OruNngChannel_RegisterCallback(channel.get(), ORU_NNG_CHANNEL_ON_PIPE_DISCONNECTED,
                                               OruCallback_Proc(OnPipeDisconnected), recorder));
    return channel;
}

Channel StartListener(const std::string& url, Recorder* recorder, BOOL polyamorous = FALSE,
                      uint32_t mode = ORU_NNG_MODE_PAIR)
{
    Channel channel = NewChannel(OruNngSocket_ListenEx(url.c_str(), mode, polyamorous), recorder);
    if (channel && OruNngChannel_Start(channel.get()) != 1)
        channel.reset();
    return channel;
}

Channel StartDialer(const std::string& url, Recorder* recorder, uint32_t mode = ORU_NNG_MODE_PAIR,
                    BOOL nonBlocking = FALSE)
{
    OruNngSocket* socket = OruNngSocket_ConnectEx(url.c_str(), mode);
    OruNngSocket_SetNonBlocking(socket, nonBlocking);
    Channel channel = NewChannel(socket, recorder);
    if (channel && OruNngChannel_Start(channel.get()) != 1)
        channel.reset();
    return channel;
}

/* Sends a request with payload text; the result, and the response's payload in *reply. */
int Request(OruNngChannel* channel, const std::string& text, std::string* reply = nullptr,
            uint32_t* responseId = nullptr)
{
    OruNngMessage* request = NewTextMessage(text);
    OruNngMessage* response = nullptr;
    const int rv = OruNngChannel_SendRequest(channel, request, &response);
    if (rv == -1)
        OruNngMessage_Free(request);
    if (response)
    {
        EXPECT_EQ(OruNngMessage_GetKind(response), ORU_NNG_MESSAGE_RESPONSE);
        if (reply)
            *reply = PayloadOf(response);
        if (responseId)
            *responseId = OruNngMessage_GetId(response);
    }
    OruNngMessage_Free(response);
    return rv;
}

int Notify(OruNngChannel* channel, const std::string& text, uint32_t pipe = 0)
{
    OruNngMessage* message = NewTextMessage(text);
    if (pipe != 0 && OruNngMessage_SetPipe(message, channel, pipe) != 1)
    {
        OruNngMessage_Free(message);
        return -1;
    }
    const int rv = OruNngChannel_SendNotification(channel, message);
    if (rv != 1)
        OruNngMessage_Free(message);
    return rv;
}

std::vector<uint32_t> PipesOf(OruNngChannel* channel)
{
    std::vector<uint32_t> pipes(8);
    const int count = OruNngChannel_GetPipes(channel, pipes.data(), pipes.size());
    pipes.resize(count < 0 ? 0 : std::min<size_t>(static_cast<size_t>(count), pipes.size()));
    return pipes;
}

const uint32_t kTransports[] = {ORU_NNG_TRANSPORT_INPROC, ORU_NNG_TRANSPORT_IPC};

} // namespace

/* Requests, responses and notifications travel both ways, with ids from one counter starting at 1.
 */
TEST(NngChannel, RoundTrips)
{
    IpcFolder folder;
    for (uint32_t transport : kTransports)
    {
        LogRecorder log;
        const std::string url = UniqueUrl(transport);
        Recorder serverSide;
        Recorder clientSide;
        Channel server = StartListener(url, &serverSide);
        ASSERT_TRUE(server) << url;
        Channel client = StartDialer(url, &clientSide);
        ASSERT_TRUE(client) << url;

        std::string reply;
        uint32_t responseId = 0;
        EXPECT_EQ(Request(client.get(), "ping", &reply, &responseId), 1) << url;
        EXPECT_EQ(reply, "re:ping");
        EXPECT_EQ(responseId, 1u);
        EXPECT_EQ(Notify(client.get(), "note"), 1);
        ASSERT_TRUE(WaitUntil([&] { return serverSide.NotificationCount() == 1; }));
        EXPECT_EQ(serverSide.notifications[0], "note");
        EXPECT_EQ(serverSide.notificationIds[0], 2u);
        EXPECT_EQ(serverSide.requestIds, std::vector<uint32_t>{1});

        /* The listening side asks too, with its own counter. */
        EXPECT_EQ(Request(server.get(), "pong", &reply, &responseId), 1);
        EXPECT_EQ(reply, "re:pong");
        EXPECT_EQ(responseId, 1u);
        EXPECT_EQ(Notify(server.get(), "back"), 1);
        ASSERT_TRUE(WaitUntil([&] { return clientSide.NotificationCount() == 1; }));
        EXPECT_EQ(clientSide.notifications[0], "back");

        EXPECT_TRUE(log.Has(">> - " + url + " [D]: Kind: 1 Id: 1 Len: 4", WLOG_TRACE));
        EXPECT_TRUE(log.Has("<< - " + url + " [L]: Kind: 1 Id: 1 Len: 4", WLOG_TRACE));
        EXPECT_TRUE(log.Has(">> - " + url + " [L]: Kind: 2 Id: 1 Len: 7", WLOG_TRACE));
        EXPECT_TRUE(OruNngChannel_IsConnected(client.get()));
        EXPECT_EQ(client->inFlight.load(), 0);
    }
}

/* Pipe callbacks report the pipe and, on ipc only, the peer's process id. */
TEST(NngChannel, PipeCallbacks)
{
    IpcFolder folder;
    for (uint32_t transport : kTransports)
    {
        const std::string url = UniqueUrl(transport);
        Recorder serverSide;
        Recorder clientSide;
        Channel server = StartListener(url, &serverSide);
        ASSERT_TRUE(server);
        Channel client = StartDialer(url, &clientSide);
        ASSERT_TRUE(client);
        ASSERT_TRUE(WaitUntil([&] { return serverSide.ConnectedCount() == 1; }));
        const uint64_t expectedPid = transport == ORU_NNG_TRANSPORT_IPC ? getpid() : 0;
        EXPECT_EQ(serverSide.processIds[0], expectedPid);
        /* The peer's user is known on ipc only, for the pipe and for what arrives on it. */
        const int64_t expectedUid =
            transport == ORU_NNG_TRANSPORT_IPC ? static_cast<int64_t>(geteuid()) : -1;
        EXPECT_EQ(serverSide.userIds[0], expectedUid);
        ASSERT_EQ(OruNngChannel_SendNotification(client.get(), NewTextMessage("uid")), 1);
        ASSERT_TRUE(WaitUntil([&] { return serverSide.NotificationCount() == 1; }));
        EXPECT_EQ(serverSide.senderUserIds[0], expectedUid);
        EXPECT_EQ(PipesOf(server.get()), std::vector<uint32_t>{serverSide.connected[0]});
        {
            /* A second peer while the first is connected, as when a new
             * session's end dials before the old one's has gone: the pair
             * listener refuses it, and the library tells the removal of a
             * pipe it never added, which is said at debug level only. */
            LogRecorder log;
            Recorder secondSide;
            Channel second = StartDialer(url, &secondSide, ORU_NNG_MODE_PAIR, TRUE);
            ASSERT_TRUE(second);
            EXPECT_TRUE(log.WaitFor("pipe id "));
            EXPECT_EQ(log.Count("pipe id ", WLOG_WARN), 0);
            EXPECT_EQ(serverSide.ConnectedCount(), 1);
        }
        client.reset();
        ASSERT_TRUE(WaitUntil([&] { return serverSide.DisconnectedCount() == 1; }));
        EXPECT_EQ(serverSide.disconnected[0], serverSide.connected[0]);
        EXPECT_FALSE(OruNngChannel_IsConnected(server.get()));
    }
}

/* A polyamorous listener addresses each peer by pipe and answers each requester on its own pipe. */
TEST(NngChannel, PolyamorousListener)
{
    IpcFolder folder;
    for (uint32_t transport : kTransports)
    {
        LogRecorder log;
        const std::string url = UniqueUrl(transport);
        Recorder serverSide;
        Recorder first;
        Recorder second;
        Channel server = StartListener(url, &serverSide, TRUE);
        ASSERT_TRUE(server);
        Channel a = StartDialer(url, &first);
        Channel b = StartDialer(url, &second);
        ASSERT_TRUE(a && b);
        ASSERT_TRUE(WaitUntil([&] { return serverSide.ConnectedCount() == 2; }));

        uint32_t one = 0;
        EXPECT_EQ(OruNngChannel_GetPipes(server.get(), &one, 1), 2);
        EXPECT_NE(one, 0u);

        EXPECT_EQ(Notify(server.get(), "nobody"), -1);
        EXPECT_TRUE(log.Has("tried to send a message on polyamorous socket without specifying a "
                            "peer",
                            WLOG_ERROR));
        EXPECT_EQ(Notify(server.get(), "x", 999999), -1);
        EXPECT_TRUE(log.Has("pipe id 999999 does not represent a valid, connected peer"));

        for (uint32_t pipe : PipesOf(server.get()))
            EXPECT_EQ(Notify(server.get(), "to " + std::to_string(pipe), pipe), 1);
        ASSERT_TRUE(WaitUntil(
            [&] { return first.NotificationCount() == 1 && second.NotificationCount() == 1; }));
        EXPECT_NE(first.notifications[0], second.notifications[0]);

        std::string replyA;
        std::string replyB;
        EXPECT_EQ(Request(a.get(), "from a", &replyA), 1);
        EXPECT_EQ(Request(b.get(), "from b", &replyB), 1);
        EXPECT_EQ(replyA, "re:from a");
        EXPECT_EQ(replyB, "re:from b");

        /* Binding a message is for polyamorous sockets only. */
        OruNngMessage* message = NewTextMessage("x");
        EXPECT_EQ(OruNngMessage_SetPipe(message, a.get(), 1), -1);
        EXPECT_TRUE(log.Has("overriding the message pipe is only supported with polyamorous "
                            "sockets",
                            WLOG_WARN));
        OruNngMessage_Free(message);
    }
}

/* A publisher's notifications reach every subscriber. */
TEST(NngChannel, PublishSubscribe)
{
    IpcFolder folder;
    for (uint32_t transport : kTransports)
    {
        const std::string url = UniqueUrl(transport);
        Recorder publisherSide;
        Recorder first;
        Recorder second;
        Channel publisher = StartListener(url, &publisherSide, FALSE, ORU_NNG_MODE_PUBSUB);
        ASSERT_TRUE(publisher);
        Channel a = StartDialer(url, &first, ORU_NNG_MODE_PUBSUB, TRUE);
        Channel b = StartDialer(url, &second, ORU_NNG_MODE_PUBSUB, TRUE);
        ASSERT_TRUE(a && b);
        ASSERT_TRUE(WaitUntil(
            [&]
            {
                return publisherSide.ConnectedCount() == 2 && first.ConnectedCount() == 1 &&
                       second.ConnectedCount() == 1;
            }));
        EXPECT_EQ(Notify(publisher.get(), "news"), 1);
        ASSERT_TRUE(WaitUntil(
            [&] { return first.NotificationCount() == 1 && second.NotificationCount() == 1; }));
        EXPECT_EQ(first.notifications[0], "news");
        EXPECT_EQ(second.notifications[0], "news");
    }
}

/* The waits of a dialer refused again and again, one a refusal: doubling
 * from the first to the largest. */
std::vector<int> RefusedWaits(size_t count)
{
    std::vector<int> waits;
    for (int wait = ORU_NNG_REFUSED_WAIT_FIRST_MS; waits.size() < count;
         wait = std::min(wait * 2, ORU_NNG_REFUSED_WAIT_MAX_MS))
        waits.push_back(wait);
    return waits;
}

/* The most tries after a wait (see RefusedEndpointBacksOff) that the
 * backing off lets happen within elapsedMs of the first refusal. The library
 * dials again after a random part of the wait (below it), and may still use
 * the wait before the latest refusal (the ordinary reconnect time before the
 * first one): each delay is counted here as a twentieth of that earlier
 * wait. Tries this close together are as good as impossible (a dozen delays
 * in a row drawn that short), yet the bound is a fraction of what a dialer
 * that does not back off makes (a try every 50 ms on average). The span is
 * the one measured: a loaded machine stretches a sleep, and the tries in it. */
int MostTriesAfterWaits(double elapsedMs)
{
    constexpr double kShortestShare = 20;
    int tries = 1;
    double earliest = 0;
    int wait = ORU_NNG_RECONNECT_MS;
    for (const int next : RefusedWaits(1000))
    {
        earliest += wait / kShortestShare;
        if (earliest > elapsedMs)
            break;
        tries++;
        wait = next;
    }
    return tries;
}

/* An endpoint that refuses every connection (a publisher takes no pair peer)
 * is dialed again less and less often, and that is logged once; a listener
 * that takes the connection later gets it, and that is logged too.
 *
 * Each refusal doubles the wait, from 200 ms to 10 s, and its line says the
 * new wait: those lines, in order, are the schedule. The library keeps to
 * it, except that it sometimes dials again within a few milliseconds of a
 * refusal, whatever the wait (that refusal doubles the wait again); such a
 * try belongs to the one before it. The refusals are watched for 5 s: the
 * tries that came after a wait are bounded by the schedule over the time
 * measured (MostTriesAfterWaits); without the backing off (a try within
 * 100 ms of each refusal) they would be about 50. */
TEST(NngChannel, RefusedEndpointBacksOff)
{
    IpcFolder folder;
    LogRecorder log;
    const std::string url = UniqueUrl(ORU_NNG_TRANSPORT_IPC);
    Recorder publisherSide;
    Recorder dialerSide;
    Channel publisher = StartListener(url, &publisherSide, FALSE, ORU_NNG_MODE_PUBSUB);
    ASSERT_TRUE(publisher);
    Channel dialer = StartDialer(url, &dialerSide, ORU_NNG_MODE_PAIR, TRUE);
    ASSERT_TRUE(dialer);
    const std::string refused = url + " refuses the connection";
    const std::string again = url + " refused the connection again; the next try within ";
    ASSERT_TRUE(log.WaitFor(refused));
    std::this_thread::sleep_for(std::chrono::seconds(5));
    /* Every refusal's line ("refuses ..." once, then "refused ... again"). */
    const std::vector<LogRecorder::Line> tries = log.Matching(url + " refuse");
    const auto now = std::chrono::steady_clock::now();
    ASSERT_EQ(log.Count(refused, WLOG_WARN), 1);
    ASSERT_EQ(tries.front().text.rfind(refused, 0), 0u);

    const std::vector<int> waits = RefusedWaits(tries.size());
    for (size_t i = 1; i < tries.size(); i++)
    {
        EXPECT_EQ(tries[i].level, static_cast<DWORD>(WLOG_DEBUG)) << tries[i].text;
        EXPECT_EQ(tries[i].text, again + std::to_string(waits[i]) + " ms");
    }

    /* A try within half the ordinary reconnect time of the one before is
     * the library's immediate redial. */
    constexpr auto kRedial = std::chrono::milliseconds(ORU_NNG_RECONNECT_MS / 2);
    int afterWaits = 1;
    std::string gaps;
    for (size_t i = 1; i < tries.size(); i++)
    {
        const auto gap = tries[i].when - tries[i - 1].when;
        afterWaits += gap >= kRedial ? 1 : 0;
        gaps += " " +
                std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(gap).count());
    }
    const double elapsedMs =
        std::chrono::duration<double, std::milli>(now - tries.front().when).count();
    EXPECT_LE(afterWaits, MostTriesAfterWaits(elapsedMs))
        << tries.size() << " tries over " << elapsedMs << " ms, gaps (ms):" << gaps;
    EXPECT_EQ(dialerSide.ConnectedCount(), 0);

    publisher.reset();
    Recorder listenerSide;
    Channel listener = StartListener(url, &listenerSide);
    ASSERT_TRUE(listener);
    EXPECT_TRUE(quor::test::WaitUntil([&] { return dialerSide.ConnectedCount() == 1; }, 30000));
    EXPECT_TRUE(log.Has(url + " took the connection after refusing it", WLOG_INFO));
}

/* A handler may answer with the request message itself. */
TEST(NngChannel, AnswerWithTheRequest)
{
    const std::string url = UniqueUrl(ORU_NNG_TRANSPORT_INPROC);
    Recorder serverSide;
    serverSide.answer = Recorder::Answer::Itself;
    Recorder clientSide;
    Channel server = StartListener(url, &serverSide);
    Channel client = StartDialer(url, &clientSide);
    ASSERT_TRUE(server && client);
    std::string reply;
    EXPECT_EQ(Request(client.get(), "echo", &reply), 1);
    EXPECT_EQ(reply, "echo");
}

/* Without a request callback the reply is an empty message. */
TEST(NngChannel, NoRequestCallbackAnswersEmpty)
{
    LogRecorder log;
    const std::string url = UniqueUrl(ORU_NNG_TRANSPORT_INPROC);
    Recorder serverSide;
    Recorder clientSide;
    Channel server = StartListener(url, &serverSide);
    Channel client = StartDialer(url, &clientSide);
    ASSERT_TRUE(server && client);
    EXPECT_EQ(OruNngChannel_UnregisterCallback(server.get(), ORU_NNG_CHANNEL_ON_REQUEST),
              &serverSide);
    EXPECT_EQ(OruNngChannel_UnregisterCallback(server.get(), ORU_NNG_CHANNEL_ON_REQUEST), nullptr);
    std::string reply = "not empty";
    EXPECT_EQ(Request(client.get(), "anyone?", &reply), 1);
    EXPECT_EQ(reply, "");
    EXPECT_TRUE(log.Has("no response callback registered", WLOG_DEBUG));
}

/* Callback names outside the table are refused. */
TEST(NngChannel, CallbackNames)
{
    Channel channel(OruNngChannel_New(OruNngSocket_Listen("inproc://oru_names")));
    ASSERT_TRUE(channel);
    int context = 0;
    EXPECT_FALSE(OruNngChannel_RegisterCallback(channel.get(), "OnSomething",
                                                OruCallback_Proc(OnNotification), &context));
    EXPECT_TRUE(OruNngChannel_RegisterCallback(channel.get(), ORU_NNG_CHANNEL_ON_NOTIFICATION,
                                               OruCallback_Proc(OnNotification), &context));
    EXPECT_EQ(OruNngChannel_UnregisterCallback(channel.get(), "OnSomething"), nullptr);
    EXPECT_EQ(OruNngChannel_UnregisterCallback(channel.get(), ORU_NNG_CHANNEL_ON_NOTIFICATION),
              &context);
    EXPECT_EQ(OruNngChannel_New(nullptr), nullptr);
}

/* A handler that answers nothing leaves the requester to time out. */
TEST(NngChannel, NoAnswerTimesOut)
{
    LogRecorder log;
    const std::string url = UniqueUrl(ORU_NNG_TRANSPORT_INPROC);
    Recorder serverSide;
    serverSide.answer = Recorder::Answer::Nothing;
    Recorder clientSide;
    Channel server = StartListener(url, &serverSide);
    Channel client = StartDialer(url, &clientSide);
    ASSERT_TRUE(server && client);
    OruNngChannel_SetRequestTimeout(client.get(), 50);
    EXPECT_EQ(Request(client.get(), "hello?"), 0);
    EXPECT_TRUE(log.WaitFor("no response to send"));
    EXPECT_TRUE(log.Has("timed out waiting for response", WLOG_ERROR));
    EXPECT_EQ(client->inFlight.load(), 0);
}

/* A response that comes after its requester gave up is discarded. */
TEST(NngChannel, LateResponseDiscarded)
{
    IpcFolder folder;
    LogRecorder log;
    const std::string url = UniqueUrl(ORU_NNG_TRANSPORT_IPC);
    Event gate = NewEvent();
    Recorder serverSide;
    serverSide.gate = gate.get();
    Recorder clientSide;
    Channel server = StartListener(url, &serverSide);
    Channel client = StartDialer(url, &clientSide);
    ASSERT_TRUE(server && client);
    OruNngChannel_SetRequestTimeout(client.get(), 50);
    EXPECT_EQ(Request(client.get(), "slow"), 0);
    oru_event_set(gate.get());
    EXPECT_TRUE(log.WaitFor("received a response with no corresponding request in the message "
                            "table"));
    EXPECT_EQ(client->inFlight.load(), 0);
}

/* A paired listener answers only the peer that asked. Its first peer's
 * two requests are still there (one in the handler, one queued) when that
 * peer leaves and the next one connects and asks with the same id: the
 * next peer gets its own answer, no stale one, and the queued request of
 * the peer that left is never handled. */
TEST(NngChannel, AnswersForAPeerThatLeftNeverReachTheNext)
{
    IpcFolder folder;
    for (uint32_t transport : kTransports)
    {
        LogRecorder log;
        const std::string url = UniqueUrl(transport);
        Event gate = NewEvent();
        Event entered = NewEvent();
        Recorder serverSide;
        serverSide.gate = gate.get();
        serverSide.entered = entered.get();
        Recorder leaving;
        Recorder arriving;
        Channel server = StartListener(url, &serverSide);
        Channel first = StartDialer(url, &leaving);
        ASSERT_TRUE(server && first) << url;
        auto queued = [&](int32_t count)
        { return WaitUntil([&] { return OruQueue_Count(server->incoming) >= count; }); };

        OruNngChannel_SetRequestTimeout(first.get(), 50);
        EXPECT_EQ(Request(first.get(), "old-1"), 0) << url;
        ASSERT_EQ(oru_wait_single(entered.get(), kPatienceMs), 0u) << url;
        EXPECT_EQ(Request(first.get(), "old-2"), 0) << url;
        ASSERT_TRUE(queued(1)) << url;
        first.reset();
        ASSERT_TRUE(WaitUntil([&] { return serverSide.DisconnectedCount() == 1; })) << url;

        Channel second = StartDialer(url, &arriving);
        ASSERT_TRUE(second) << url;
        std::string reply;
        int result = -1;
        std::thread asking([&] { result = Request(second.get(), "new", &reply); });
        EXPECT_TRUE(queued(2)) << url;
        oru_event_set(gate.get());
        asking.join();
        EXPECT_EQ(result, 1) << url;
        EXPECT_EQ(reply, "re:new") << url;
        EXPECT_FALSE(log.Has("received a response with no corresponding request")) << url;
        std::lock_guard<std::mutex> guard(serverSide.lock);
        EXPECT_EQ(serverSide.requests, (std::vector<std::string>{"old-1", "new"})) << url;
    }
}

/* With the in-flight limit reached, the next request fails at once. */
TEST(NngChannel, InFlightLimit)
{
    LogRecorder log;
    const std::string url = UniqueUrl(ORU_NNG_TRANSPORT_INPROC);
    Event gate = NewEvent();
    Event entered = NewEvent();
    Recorder serverSide;
    serverSide.gate = gate.get();
    serverSide.entered = entered.get();
    Recorder clientSide;
    Channel server = StartListener(url, &serverSide);
    Channel client = StartDialer(url, &clientSide);
    ASSERT_TRUE(server && client);
    OruNngChannel_SetInFlightRequestLimit(client.get(), 1);

    int first = 0;
    std::thread waiting([&] { first = Request(client.get(), "first"); });
    EXPECT_EQ(oru_wait_single(entered.get(), kPatienceMs), 0u);
    EXPECT_EQ(Request(client.get(), "second"), -1);
    EXPECT_TRUE(log.Has("failed to send request, in-flight request limit reached", WLOG_WARN));
    oru_event_set(gate.get());
    waiting.join();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(client->inFlight.load(), 0);
}

/* When the pipe goes away, every requester waiting on it returns 0 at once. */
TEST(NngChannel, PipeLossWakesRequesters)
{
    const std::string url = UniqueUrl(ORU_NNG_TRANSPORT_INPROC);
    Event gate = NewEvent();
    Event entered = NewEvent();
    Recorder serverSide;
    serverSide.gate = gate.get();
    serverSide.entered = entered.get();
    /* The held handlers answer nothing: an answer sent while the pipe is being
     * torn down can be dropped inside the library without being freed, which
     * the leak checker would report against this test. */
    serverSide.answer = Recorder::Answer::Nothing;
    Recorder clientSide;
    Channel server = StartListener(url, &serverSide);
    Channel client = StartDialer(url, &clientSide);
    ASSERT_TRUE(server && client);

    int results[2] = {9, 9};
    std::thread one([&] { results[0] = Request(client.get(), "one"); });
    EXPECT_EQ(oru_wait_single(entered.get(), kPatienceMs), 0u);
    std::thread two([&] { results[1] = Request(client.get(), "two"); });
    /* Both are registered (and therefore sent) once their pipe's table holds them. */
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            std::lock_guard<std::mutex> guard(client->lock);
            size_t pending = 0;
            for (const auto& entry : client->pipes)
                pending += entry.second->pending.size();
            return pending == 2;
        }));

    EXPECT_EQ(OruNngSocket_Stop(OruNngChannel_GetSocket(server.get())), 1);
    one.join();
    two.join();
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 0);
    EXPECT_EQ(client->inFlight.load(), 0);
    oru_event_set(gate.get());
}

/* The incoming queue takes enqueued notifications while two places remain, and delivers them. */
TEST(NngChannel, EnqueueNotification)
{
    const std::string url = UniqueUrl(ORU_NNG_TRANSPORT_INPROC);
    Recorder serverSide;
    Channel server = NewChannel(OruNngSocket_Listen(url.c_str()), &serverSide);
    ASSERT_TRUE(server);
    for (int i = 0; i < 19; i++)
        EXPECT_EQ(OruNngChannel_EnqueueNotification(server.get(), NewTextMessage("n")), 1) << i;
    Message refused(NewTextMessage("refused"));
    EXPECT_EQ(OruNngChannel_EnqueueNotification(server.get(), refused.get()), -1);
    ASSERT_EQ(OruNngChannel_Start(server.get()), 1);
    EXPECT_TRUE(WaitUntil([&] { return serverSide.NotificationCount() == 19; }));
    EXPECT_EQ(OruNngChannel_EnqueueNotification(nullptr, refused.get()), -1);
}

/* While the worker is busy the receive pauses at the queue size, then everything arrives. */
TEST(NngChannel, FlowControl)
{
    IpcFolder folder;
    LogRecorder log;
    const std::string url = UniqueUrl(ORU_NNG_TRANSPORT_IPC);
    Event gate = NewEvent();
    Recorder serverSide;
    serverSide.gate = gate.get();
    Recorder clientSide;
    Channel server = StartListener(url, &serverSide);
    Channel client = StartDialer(url, &clientSide);
    ASSERT_TRUE(server && client);
    for (int i = 0; i < 25; i++)
        ASSERT_EQ(Notify(client.get(), "burst " + std::to_string(i)), 1) << i;
    EXPECT_TRUE(log.WaitFor("incoming queue is full, sleeping..."));
    oru_event_set(gate.get());
    EXPECT_TRUE(WaitUntil([&] { return serverSide.NotificationCount() == 25; }));
    EXPECT_EQ(serverSide.notifications.back(), "burst 24");
}

/* Stop frees what is still queued without delivering it and joins the busy worker. */
TEST(NngChannel, StopDropsQueuedMessages)
{
    const std::string url = UniqueUrl(ORU_NNG_TRANSPORT_INPROC);
    Event gate = NewEvent();
    Event entered = NewEvent();
    Recorder serverSide;
    serverSide.gate = gate.get();
    serverSide.entered = entered.get();
    Channel server = StartListener(url, &serverSide);
    ASSERT_TRUE(server);
    ASSERT_EQ(OruNngChannel_EnqueueNotification(server.get(), NewTextMessage("first")), 1);
    ASSERT_EQ(oru_wait_single(entered.get(), kPatienceMs), 0u);
    for (int i = 0; i < 5; i++)
        ASSERT_EQ(OruNngChannel_EnqueueNotification(server.get(), NewTextMessage("more")), 1);

    int stopped = 0;
    std::thread stopper([&] { stopped = OruNngChannel_Stop(server.get()); });
    /* Release the worker once Stop has emptied the queue and set the stop
     * event, which it does in that order. */
    EXPECT_EQ(oru_wait_single(server->stopEvent, kPatienceMs), 0u);
    EXPECT_EQ(OruQueue_Count(server->incoming), 0);
    oru_event_set(gate.get());
    stopper.join();
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(serverSide.NotificationCount(), 1u);
}

/* Malformed frames and kinds that never travel are discarded; the channel keeps receiving. */
TEST(NngChannel, RawPeerFrames)
{
    IpcFolder folder;
    for (uint32_t transport : kTransports)
    {
        LogRecorder log;
        const std::string url = UniqueUrl(transport);
        Recorder serverSide;
        Channel server = StartListener(url, &serverSide);
        ASSERT_TRUE(server);
        nng_socket raw;
        ASSERT_EQ(nng_pair1_open(&raw), 0);
        ASSERT_EQ(nng_dial(raw, url.c_str(), nullptr, 0), 0);

        const std::vector<std::vector<uint8_t>> frames = {
            std::vector<uint8_t>(11, 0),                         /* too short */
            {0, 0, 0, 0, 1, 0, 0, 0, 9, 0, 0, 0, 'a', 'b'},      /* length past the bytes */
            {0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 1, 'a'},           /* length past 16 MiB */
            {3, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'a'},           /* the stop kind */
            {7, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 'a'},           /* unknown kind */
            {0, 0, 0, 0, 5, 0, 0, 0, 2, 0, 0, 0, 'o', 'k', '!'}, /* valid, one extra byte */
        };
        for (const auto& frame : frames)
            ASSERT_EQ(nng_send(raw, const_cast<uint8_t*>(frame.data()), frame.size(), 0), 0);
        ASSERT_TRUE(WaitUntil([&] { return serverSide.NotificationCount() == 1; }));
        EXPECT_EQ(serverSide.notifications[0], "ok");
        EXPECT_EQ(serverSide.notificationIds[0], 5u);
        EXPECT_TRUE(log.Has("invalid message length", WLOG_ERROR));
        EXPECT_TRUE(log.Has("message couldn't be read, discarding it", WLOG_WARN));
        EXPECT_TRUE(log.Has("invalid message type in aio, discarding it", WLOG_WARN));
        nng_close(raw);
    }
}

/* A blocking dialer without a listener fails to start; a non-blocking one connects later. */
TEST(NngChannel, StartDialers)
{
    IpcFolder folder;
    for (uint32_t transport : kTransports)
    {
        LogRecorder log;
        const std::string url = UniqueUrl(transport);
        Recorder clientSide;
        Channel blocking = NewChannel(OruNngSocket_Connect(url.c_str()), &clientSide);
        ASSERT_TRUE(blocking);
        EXPECT_EQ(OruNngChannel_Start(blocking.get()), -1);
        EXPECT_TRUE(log.Has("socket failed to dial on " + url, WLOG_ERROR));
        EXPECT_TRUE(log.Has("failed to start", WLOG_WARN));

        Recorder later;
        Channel background = StartDialer(url, &later, ORU_NNG_MODE_PAIR, TRUE);
        ASSERT_TRUE(background);
        EXPECT_FALSE(OruNngChannel_IsConnected(background.get()));
        Recorder serverSide;
        Channel server = StartListener(url, &serverSide);
        ASSERT_TRUE(server);
        EXPECT_TRUE(WaitUntil([&] { return OruNngChannel_IsConnected(background.get()); }));
        std::string reply;
        EXPECT_EQ(Request(background.get(), "late", &reply), 1);
        EXPECT_EQ(reply, "re:late");
    }
}

/* A dialer whose library redial never comes (here: one due in an hour) is
 * dialed anew by its channel once it has been without a connection for the
 * guard time, and reaches a listener that came back. After Stop nothing is
 * redialed. */
TEST(NngChannel, LostRedialIsReplaced)
{
    IpcFolder folder;
    for (uint32_t transport : kTransports)
    {
        const std::string url = UniqueUrl(transport);
        Recorder serverSide;
        Recorder clientSide;
        /* The second listener's; it outlives both channels, whose pipes
         * report to it until they are freed. */
        Recorder again;
        Channel server = StartListener(url, &serverSide);
        ASSERT_TRUE(server);
        Channel client = StartDialer(url, &clientSide);
        ASSERT_TRUE(client);
        OruNngSocket* socket = OruNngChannel_GetSocket(client.get());
        ASSERT_EQ(nng_dialer_set_ms(socket->dialer, NNG_OPT_RECONNMINT, 3600 * 1000), 0);

        server.reset();
        ASSERT_TRUE(WaitUntil([&] { return clientSide.DisconnectedCount() == 1; }));
        server = StartListener(url, &again);
        ASSERT_TRUE(server);
        EXPECT_TRUE(quor::test::WaitUntil([&] { return again.ConnectedCount() == 1; },
                                          kQuietPatienceMs + ORU_NNG_REDIAL_GUARD_MS));
        std::string reply;
        EXPECT_EQ(Request(client.get(), "back", &reply), 1);
        EXPECT_EQ(reply, "re:back");

        EXPECT_EQ(OruNngSocket_Stop(socket), 1);
        EXPECT_EQ(OruNngSocket_Redial(socket), 0);
    }
}

/* A started channel is not started again; NULL is refused everywhere. */
TEST(NngChannel, StartOnceAndNulls)
{
    const std::string url = UniqueUrl(ORU_NNG_TRANSPORT_INPROC);
    Recorder serverSide;
    Channel server = StartListener(url, &serverSide);
    ASSERT_TRUE(server);
    EXPECT_EQ(OruNngChannel_Start(server.get()), -1);
    EXPECT_EQ(OruNngChannel_Start(nullptr), -1);
    EXPECT_EQ(OruNngChannel_Stop(nullptr), -1);
    EXPECT_EQ(OruNngChannel_GetPipes(nullptr, nullptr, 0), -1);
    EXPECT_FALSE(OruNngChannel_IsConnected(nullptr));
    EXPECT_EQ(OruNngChannel_SendNotification(nullptr, nullptr), -1);
    OruNngMessage* response = nullptr;
    EXPECT_EQ(OruNngChannel_SendRequest(nullptr, nullptr, &response), -1);
    OruNngChannel_Free(nullptr);
    EXPECT_EQ(OruNngChannel_Stop(server.get()), 1);
    EXPECT_EQ(OruNngChannel_Stop(server.get()), 1);
}

} // namespace nng_channel_test
