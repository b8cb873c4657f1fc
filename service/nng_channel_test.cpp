/*
 * Tests of the service layer's message-socket access: the error texts, URLs,
 * the message cursor and record views, message types, the failure reply, and
 * request, response and notification round trips through the wrappers over
 * in-process and ipc endpoints named like the layer's, with a small test
 * protocol that follows the layer's handler pattern.
 */
#include "service/nng_channel.h"
#include "service/channel_handle.h"

#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "channel/nng_test_support.h"
#include "core/log.h"
#include "service/ipc.h"
#include "service/logging.h"
#include "service/records.h"

namespace service_nng_channel_test
{

namespace
{

using namespace quor::nng_channel;
using quor::Err;
using quor::Result;
using quor::nng_test::IpcFolder;
using quor::nng_test::LogRecorder;
using quor::nng_test::UniqueName;
using quor::nng_test::WaitUntil;

/* The layer's lines reach WLog only through the bridge. */
void InstallBridge() { (void)Logging_Init(ORU_LOG_TRACE); }

std::vector<uint8_t> Body(const NngMessage& message)
{
    return std::vector<uint8_t>(message.get_data(), message.get_data() + message.get_length());
}

NngMessage Bytes(const std::vector<uint8_t>& bytes)
{
    NngMessage message = NngMessage::create().value();
    EXPECT_TRUE(message.append_bytes(bytes));
    message.rewind();
    return message;
}

/* ---- A test protocol in the layer's style. ---- */

enum class MessageType : uint32_t
{
    Add = 1,    /* request: two i32, reply the i32 sum */
    Greet = 2,  /* request: a 64-byte text, reply the u16 length read */
    Notify = 3, /* notification, not a request */
};

std::optional<MessageType> MessageTypeFromU32(uint32_t value)
{
    if (value >= 1 && value <= 3)
        return static_cast<MessageType>(value);
    return std::nullopt;
}

const char* MessageTypeName(MessageType type)
{
    switch (type)
    {
    case MessageType::Add:
        return "Add";
    case MessageType::Greet:
        return "Greet";
    default:
        return "Notify";
    }
}

#pragma pack(push, 1)
struct AddRequest
{
    uint32_t type;
    int32_t a;
    int32_t b;
};
struct GreetRequest
{
    uint32_t type;
    ORU_STRING64 name;
};
#pragma pack(pop)
static_assert(sizeof(AddRequest) == 12, "packed test record");
static_assert(sizeof(GreetRequest) == 69, "a u32, a length byte and 64 text bytes");

struct Server
{
    std::mutex lock;
    std::vector<std::string> greeted;
    std::vector<uint32_t> notified;
    HANDLE gate = nullptr;    /* when set, requests wait for it */
    HANDLE entered = nullptr; /* set when a request handler started */
};

/* The handler pattern: the reply exists before the request is examined, and
 * every request gets one. */
OruNngMessage* HandleRequest(OruNngMessage* handle, void* context)
{
    auto* server = static_cast<Server*>(context);
    if (server->entered)
        oru_event_set(server->entered);
    if (server->gate)
        oru_wait_single(server->gate, quor::nng_test::kPatienceMs);
    NngMessage request = NngMessage::from_handle(handle);
    Result<NngMessage, Error> created = NngMessage::create();
    if (!created)
        return nullptr;
    NngMessage reply = std::move(created).value();
    bool answered = false;
    const Result<MessageType, Error> type = read_message_type(request, MessageTypeFromU32);
    if (type)
    {
        switch (type.value())
        {
        case MessageType::Add:
            if (const std::optional<AddRequest> add = request.view<AddRequest>())
                answered = reply.append_i32(add->a + add->b).is_ok();
            break;
        case MessageType::Greet:
            if (const std::optional<GreetRequest> greet = request.view<GreetRequest>())
            {
                const std::string name = quor::records::to_text(greet->name);
                {
                    std::lock_guard<std::mutex> guard(server->lock);
                    server->greeted.push_back(name);
                }
                const uint16_t length = static_cast<uint16_t>(name.size());
                answered =
                    reply.append_bytes({reinterpret_cast<const uint8_t*>(&length), 2}).is_ok();
            }
            break;
        default:
            log_unexpected(MessageTypeName(type.value()));
            break;
        }
    }
    if (!answered)
        (void)reply.response_status_fail();
    return reply.release();
}

void HandleNotification(OruNngMessage* handle, void* context)
{
    auto* server = static_cast<Server*>(context);
    NngMessage message = NngMessage::from_handle(handle);
    const Result<MessageType, Error> type = read_message_type(message, MessageTypeFromU32);
    if (!type || type.value() != MessageType::Notify)
        return;
    Result<uint32_t, Error> kind = message.seek(4).is_ok()
                                       ? message.read_u32()
                                       : Result<uint32_t, Error>(Err(Error::invalid_message()));
    if (kind)
    {
        std::lock_guard<std::mutex> guard(server->lock);
        server->notified.push_back(kind.value());
    }
}

struct Pair
{
    Server state;
    std::optional<NngChannel> server;
    std::optional<NngChannel> client;
};

/* A started server (polyamorous listener) and client on url. */
void Connect(Pair& pair, const std::string& url)
{
    Result<NngSocket, Error> listening = NngSocket::listen(url, true);
    ASSERT_TRUE(listening);
    EXPECT_TRUE(listening.value().get_polyamorous());
    Result<NngChannel, Error> server = NngChannel::create(std::move(listening).value());
    ASSERT_TRUE(server);
    pair.server.emplace(std::move(server).value());
    ASSERT_TRUE(pair.server->register_on_request_callback(HandleRequest, &pair.state));
    ASSERT_TRUE(pair.server->register_on_notification_callback(HandleNotification, &pair.state));
    ASSERT_TRUE(pair.server->start());

    Result<NngSocket, Error> dialing = NngSocket::connect(url);
    ASSERT_TRUE(dialing);
    dialing.value().set_linger(true);
    Result<NngChannel, Error> client = NngChannel::create(std::move(dialing).value());
    ASSERT_TRUE(client);
    pair.client.emplace(std::move(client).value());
    ASSERT_TRUE(pair.client->start());
}

template <typename Record> Result<NngMessage, Error> Ask(NngChannel& channel, const Record& record)
{
    Result<NngMessage, Error> request = NngMessage::from_record(record);
    if (!request)
        return request;
    return channel.send_request(std::move(request).value());
}

} // namespace

/* Each error variant has its fixed text and its debug form. */
TEST(ServiceNngError, Texts)
{
    struct Case
    {
        Error error;
        const char* text;
        const char* debug;
    };
    const Case cases[] = {
        {Error::channel(), "A channel error occured", "Channel"},
        {Error::timeout(), "The request timed out", "Timeout"},
        {Error::out_of_memory(16777217), "Failed to allocate memory 16777217",
         "OutOfMemory(16777217)"},
        {Error::invalid_message_type(99), "Invalid message type 99", "InvalidMessageType(99)"},
        {Error::invalid_message(), "Invalid message", "InvalidMessage"},
        {Error::value(), "Invalid value", "Value"},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.error.to_string(), c.text);
        EXPECT_EQ(c.error.debug_string(), c.debug);
    }
}

/* URLs of endpoint names; names with a zero byte or that cannot be formatted give Value. */
TEST(ServiceNngUrl, FormatTable)
{
    unsetenv(ORU_ENV_IPC_DIR);
    EXPECT_EQ(format_url(2, "quor_service_control").value(),
              "ipc:///run/quor/quor_service_control");
    EXPECT_EQ(format_url(1, "quor_client_control").value(), "inproc://quor_client_control");
    EXPECT_EQ(format_url(2, std::string_view("a\0b", 3)).error(), Error::value());
    EXPECT_EQ(format_url(2, "../escape").error(), Error::value());
    EXPECT_EQ(format_url(1, std::string(600, 'n')).error(), Error::value());
}

/* Writing after a rewind cuts the body at the cursor. */
TEST(ServiceNngMessage, AppendCutsAtCursor)
{
    NngMessage message = Bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
    ASSERT_EQ(message.get_length(), 10u);
    ASSERT_TRUE(message.append_bytes(std::vector<uint8_t>{0xA, 0xB, 0xC, 0xD}));
    EXPECT_EQ(Body(message), (std::vector<uint8_t>{0xA, 0xB, 0xC, 0xD}));
    EXPECT_EQ(message.position(), 4u);
    ASSERT_TRUE(message.append_i32(-2));
    EXPECT_EQ(Body(message), (std::vector<uint8_t>{0xA, 0xB, 0xC, 0xD, 0xFE, 0xFF, 0xFF, 0xFF}));
}

/* Reads stay inside the body; a failed read logs and leaves the cursor. */
TEST(ServiceNngMessage, ReadsAndSeeks)
{
    InstallBridge();
    LogRecorder log;
    NngMessage three = Bytes({1, 2, 3});
    const Result<uint32_t, Error> failed = three.read_u32();
    ASSERT_TRUE(failed.is_err());
    EXPECT_EQ(failed.error(), Error::invalid_message());
    EXPECT_EQ(three.position(), 0u);
    EXPECT_TRUE(log.Has("read out of bounds", WLOG_ERROR));
    ASSERT_TRUE(three.seek(3));
    const Result<std::span<const uint8_t>, Error> nothing = three.read_bytes(0);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing.value().empty());
    EXPECT_EQ(three.seek(1).error(), Error::invalid_message());
    EXPECT_TRUE(log.Has("seek out of bounds", WLOG_ERROR));

    NngMessage values = Bytes({0x78, 0x56, 0x34, 0x12, 1, 0, 0, 0, 0, 0, 0, 0x80, 0xEE});
    EXPECT_EQ(values.read_u32().value(), 0x12345678u);
    EXPECT_EQ(values.read_u64().value(), 0x8000000000000001ull);
    EXPECT_EQ(values.read_u32().error(), Error::invalid_message());
    EXPECT_EQ(values.position(), 12u);
    EXPECT_EQ(values.read_bytes(1).value()[0], 0xEE);
    values.rewind();
    EXPECT_EQ(values.seek(4).value(), 4u);
}

/* Lengths past 16 MiB give OutOfMemory with the asked length. */
TEST(ServiceNngMessage, SetLengthLimit)
{
    InstallBridge();
    LogRecorder log;
    NngMessage message = NngMessage::create().value();
    EXPECT_TRUE(message.set_length(0x1000000));
    EXPECT_EQ(message.set_length(0x1000001).error(), Error::out_of_memory(0x1000001));
    EXPECT_TRUE(log.Has("failed to set message length", WLOG_ERROR));
    EXPECT_EQ(message.get_length(), 0x1000000u);
}

/* The failure reply is exactly FF FF FF FF, whatever the message held. */
TEST(ServiceNngMessage, FailureReply)
{
    NngMessage message = Bytes(std::vector<uint8_t>(651, 0x5A));
    ASSERT_TRUE(message.seek(100));
    ASSERT_TRUE(message.response_status_fail());
    EXPECT_EQ(Body(message), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
}

/* Records go in whole and are viewed only at their exact size (or at least the head's). */
TEST(ServiceNngMessage, RecordViews)
{
    InstallBridge();
    LogRecorder log;
    GreetRequest greet{};
    greet.type = 2;
    greet.name = quor::records::from_text<ORU_STRING64>(std::string(64, 'g'));
    NngMessage message = NngMessage::from_record(greet).value();
    ASSERT_EQ(message.get_length(), 69u);
    EXPECT_EQ(message.get_data()[4], 64); /* the length byte, then 64 bytes and no zero */
    const std::optional<GreetRequest> viewed = message.view<GreetRequest>();
    ASSERT_TRUE(viewed);
    EXPECT_EQ(quor::records::to_text(viewed->name), std::string(64, 'g'));
    EXPECT_FALSE(message.view<AddRequest>());
    EXPECT_TRUE(log.Has("invalid message length", WLOG_ERROR));
    EXPECT_TRUE(message.view_head<AddRequest>());
    EXPECT_TRUE(message.view_head<uint32_t>());
    NngMessage small = Bytes({1, 2});
    EXPECT_FALSE(small.view_head<uint32_t>());
}

/* Message types: a short body, an unknown value and a known one, each leaving the cursor at 0. */
TEST(ServiceNngMessage, MessageTypes)
{
    InstallBridge();
    LogRecorder log;
    NngMessage shortBody = Bytes({1, 0, 0});
    EXPECT_EQ(read_message_type(shortBody, MessageTypeFromU32).error(), Error::invalid_message());
    EXPECT_TRUE(log.Has("read out of bounds", WLOG_ERROR));
    EXPECT_TRUE(log.Has("Invalid message", WLOG_ERROR));
    NngMessage unknown = Bytes({99, 0, 0, 0});
    EXPECT_EQ(read_message_type(unknown, MessageTypeFromU32).error(),
              Error::invalid_message_type(99));
    EXPECT_TRUE(log.Has("Invalid message type 99", WLOG_ERROR));
    NngMessage known = Bytes({2, 0, 0, 0, 7});
    EXPECT_EQ(read_message_type(known, MessageTypeFromU32).value(), MessageType::Greet);
    EXPECT_EQ(known.position(), 0u);
}

/* Clones copy the body; borrowed views never free and cannot be sent. */
TEST(ServiceNngMessage, CloneAndBorrow)
{
    NngMessage original = Bytes({4, 5, 6});
    NngMessage owned = NngMessage::clone(original, true).value();
    EXPECT_TRUE(owned.is_owned());
    EXPECT_EQ(Body(owned), Body(original));
    {
        NngMessage borrowed = NngMessage::from_handle(original.handle());
        EXPECT_FALSE(borrowed.is_owned());
    }
    EXPECT_EQ(Body(original), (std::vector<uint8_t>{4, 5, 6}));
}

/* Requests, replies and notifications through the wrappers, on ipc and in process, with the layer's
 * names. */
TEST(ServiceNngChannel, RoundTrips)
{
    IpcFolder folder;
    InstallBridge();
    const std::string urls[] = {
        format_url(1, UniqueName(quor::ipc::kClientControlEndpoint)).value(),
        format_url(2, quor::ipc::get_ipc_object_name(quor::ipc::IpcObjectId::SessionControl) + "_" +
                          UniqueName("t"))
            .value(),
    };
    for (const std::string& url : urls)
    {
        LogRecorder log;
        Pair pair;
        Connect(pair, url);
        ASSERT_TRUE(pair.client && pair.server) << url;

        Result<NngMessage, Error> sum = Ask(*pair.client, AddRequest{1, 40, 2});
        ASSERT_TRUE(sum) << url;
        ASSERT_EQ(sum.value().get_length(), 4u);
        EXPECT_EQ(sum.value().read_u32().value(), 42u);

        GreetRequest greet{2, quor::records::from_text<ORU_STRING64>("J\xC3\xA9r\xC3\xB4me")};
        Result<NngMessage, Error> greeted = Ask(*pair.client, greet);
        ASSERT_TRUE(greeted);
        EXPECT_EQ(Body(greeted.value()), (std::vector<uint8_t>{8, 0})); /* bytes, not letters */

        NngMessage note = NngMessage::create().value();
        ASSERT_TRUE(note.append_bytes(std::vector<uint8_t>{3, 0, 0, 0, 9, 0, 0, 0}));
        EXPECT_TRUE(pair.client->send_notification(std::move(note)));
        EXPECT_TRUE(WaitUntil(
            [&]
            {
                std::lock_guard<std::mutex> guard(pair.state.lock);
                return pair.state.notified.size() == 1;
            }));
        EXPECT_EQ(pair.state.notified[0], 9u);
        EXPECT_EQ(pair.state.greeted, std::vector<std::string>{"J\xC3\xA9r\xC3\xB4me"});
        EXPECT_TRUE(pair.client->is_connected());
    }
}

/* Every malformed request gets the failure reply, with the pattern's log line. */
TEST(ServiceNngChannel, HandlerPatternFailures)
{
    InstallBridge();
    const std::string url = format_url(1, UniqueName("handler")).value();
    Pair pair;
    Connect(pair, url);
    ASSERT_TRUE(pair.client);
    struct Case
    {
        std::vector<uint8_t> body;
        const char* logged;
    };
    const Case cases[] = {
        {{1, 0}, "read out of bounds"},
        {{77, 0, 0, 0}, "Invalid message type 77"},
        {{3, 0, 0, 0}, "unexpected message Notify"},
        {{1, 0, 0, 0, 1, 0, 0, 0}, "invalid message length"},
        {{2, 0, 0, 0, 0}, "invalid message length"},
    };
    for (const Case& c : cases)
    {
        LogRecorder log;
        Result<NngMessage, Error> reply = pair.client->send_request(Bytes(c.body));
        ASSERT_TRUE(reply) << c.logged;
        EXPECT_EQ(Body(reply.value()), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF})) << c.logged;
        EXPECT_TRUE(log.Has(c.logged, WLOG_ERROR)) << c.logged;
    }
}

/* A request whose pipe goes away ends as Timeout. */
TEST(ServiceNngChannel, PipeLossIsTimeout)
{
    quor::nng_test::Event gate = quor::nng_test::NewEvent();
    quor::nng_test::Event entered = quor::nng_test::NewEvent();
    const std::string url = format_url(1, UniqueName("loss")).value();
    Pair pair;
    pair.state.gate = gate.get();
    pair.state.entered = entered.get();
    Connect(pair, url);
    ASSERT_TRUE(pair.client);
    Result<NngMessage, Error> reply = Err(Error::value());
    std::thread asking([&] { reply = Ask(*pair.client, AddRequest{1, 1, 1}); });
    EXPECT_EQ(oru_wait_single(entered.get(), quor::nng_test::kPatienceMs), 0u);
    EXPECT_EQ(OruNngSocket_Stop(OruNngChannel_GetSocket(pair.server->handle())), 1);
    asking.join();
    ASSERT_TRUE(reply.is_err());
    EXPECT_EQ(reply.error(), Error::timeout());
    oru_event_set(gate.get());
}

/* get_pipes writes up to the buffer's capacity and counts every pipe. */
TEST(ServiceNngChannel, GetPipesCapacity)
{
    const std::string url = format_url(1, UniqueName("pipes")).value();
    Pair pair;
    Connect(pair, url);
    ASSERT_TRUE(pair.client);
    std::vector<NngChannel> more;
    for (int i = 0; i < 2; i++)
    {
        NngChannel extra = NngChannel::create(NngSocket::connect(url).value()).value();
        ASSERT_TRUE(extra.start());
        more.push_back(std::move(extra));
    }
    ASSERT_TRUE(
        WaitUntil([&] { return OruNngChannel_GetPipes(pair.server->handle(), nullptr, 0) == 3; }));
    std::vector<uint32_t> buffer;
    buffer.reserve(1);
    const size_t capacity = buffer.capacity();
    EXPECT_EQ(pair.server->get_pipes(buffer).value(), 3u);
    EXPECT_EQ(buffer.size(), std::min<size_t>(capacity, 3));
    EXPECT_NE(buffer[0], 0u);

    /* A notification to one peer needs its pipe on a polyamorous listener. */
    NngMessage unaddressed = Bytes({3, 0, 0, 0, 1, 0, 0, 0});
    EXPECT_EQ(pair.server->send_notification(std::move(unaddressed)).error(), Error::channel());
    NngMessage addressed = Bytes({3, 0, 0, 0, 1, 0, 0, 0});
    ASSERT_TRUE(addressed.set_pipe(*pair.server, buffer[0]));
    EXPECT_TRUE(pair.server->send_notification(std::move(addressed)));
    NngMessage nowhere = Bytes({3, 0, 0, 0});
    EXPECT_EQ(nowhere.set_pipe(*pair.server, 0xFFFFFF).error(), Error::channel());
}

/* Enqueued notifications reach the notification callback; borrowed messages are never sent. */
TEST(ServiceNngChannel, EnqueueAndBorrowed)
{
    const std::string url = format_url(1, UniqueName("enqueue")).value();
    Pair pair;
    Connect(pair, url);
    ASSERT_TRUE(pair.server);
    EXPECT_TRUE(pair.server->enqueue_notification(Bytes({3, 0, 0, 0, 5, 0, 0, 0})));
    EXPECT_TRUE(WaitUntil(
        [&]
        {
            std::lock_guard<std::mutex> guard(pair.state.lock);
            return pair.state.notified.size() == 1;
        }));
    NngMessage owner = Bytes({3, 0, 0, 0});
    EXPECT_EQ(pair.client->send_notification(NngMessage::from_handle(owner.handle())).error(),
              Error::value());
    EXPECT_EQ(pair.client->send_request(NngMessage::from_handle(owner.handle())).error(),
              Error::value());
    EXPECT_EQ(Body(owner), (std::vector<uint8_t>{3, 0, 0, 0}));
}

/* Callbacks come back out with their user data; sockets refuse bad URLs. */
TEST(ServiceNngChannel, CallbacksAndSockets)
{
    EXPECT_EQ(NngSocket::connect("tcp://127.0.0.1:1").error(), Error::channel());
    EXPECT_EQ(NngSocket::listen(std::string_view("inproc://a\0b", 12), false).error(),
              Error::value());
    Result<NngSocket, Error> publisher =
        NngSocket::publish(format_url(1, UniqueName("pub")).value());
    ASSERT_TRUE(publisher);
    EXPECT_FALSE(publisher.value().get_polyamorous());
    Result<NngSocket, Error> subscriber = NngSocket::subscribe("inproc://anything");
    ASSERT_TRUE(subscriber);
    subscriber.value().set_non_blocking(true);
    EXPECT_TRUE(subscriber.value().allow_access_all_users());

    NngChannel channel = NngChannel::create(std::move(publisher).value()).value();
    int data = 0;
    ASSERT_TRUE(channel.register_on_pipe_connected_callback(
        [](OruNngConnectionContext* context, void*)
        { (void)NngConnectionContext::from_handle(context).get_pipe_id(); },
        &data));
    ASSERT_TRUE(channel.register_on_pipe_disconnected_callback(
        [](OruNngConnectionContext*, void*) {}, &data));
    EXPECT_EQ(channel.unregister_on_pipe_connected_callback(), &data);
    EXPECT_EQ(channel.unregister_on_pipe_disconnected_callback(), &data);
    EXPECT_EQ(channel.unregister_on_request_callback(), nullptr);
    EXPECT_EQ(channel.unregister_on_notification_callback(), nullptr);
    channel.set_non_blocking(true);
    channel.set_in_flight_request_limit(10);
    channel.set_incoming_queue_size(20);
    EXPECT_TRUE(channel.start());
    EXPECT_TRUE(channel.stop());

    NngSocket empty = NngSocket::connect("inproc://x").value();
    OruNngSocket_Free(empty.release());
    EXPECT_EQ(NngChannel::create(std::move(empty)).error(), Error::channel());
}

namespace
{

OruNngMessage* NeverAnswer(OruNngMessage*, void*) { return nullptr; }

} // namespace

/* On ipc a request whose peer never answers ends with Timeout once the core's 10 s have passed. */
TEST(ServiceNngChannel, IpcPeerNeverAnswers)
{
    IpcFolder folder;
    const std::string url = format_url(2, UniqueName("silent")).value();
    NngChannel server = NngChannel::create(NngSocket::listen(url, false).value()).value();
    ASSERT_TRUE(server.register_on_request_callback(NeverAnswer, nullptr));
    ASSERT_TRUE(server.start());
    NngChannel client = NngChannel::create(NngSocket::connect(url).value()).value();
    ASSERT_TRUE(client.start());
    const Result<NngMessage, Error> reply = Ask(client, AddRequest{1, 2, 3});
    ASSERT_TRUE(reply.is_err());
    EXPECT_EQ(reply.error(), Error::timeout());
}

/* The core's handle of a control channel frees an owned channel (the leak
 * check would see it otherwise) and stops but keeps a borrowed one. */
TEST(ServiceChannelHandle, OwnedAndBorrowed)
{
    auto* owned = new NngChannel(
        NngChannel::create(
            NngSocket::listen(format_url(1, UniqueName("own")).value(), true).value())
            .value());
    ASSERT_TRUE(owned->start());
    OruChannelHandle* handle = OruChannelHandle_New(owned, true);
    ASSERT_NE(handle, nullptr);
    OruChannelHandle_Free(handle);

    NngChannel borrowed =
        NngChannel::create(
            NngSocket::listen(format_url(1, UniqueName("borrow")).value(), true).value())
            .value();
    ASSERT_TRUE(borrowed.start());
    handle = OruChannelHandle_New(&borrowed, false);
    ASSERT_NE(handle, nullptr);
    /* The borrowed channel is still ours: its own destructor frees it. */
    OruChannelHandle_Free(handle);
    OruChannelHandle_Free(nullptr);
}

} // namespace service_nng_channel_test
