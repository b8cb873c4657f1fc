/*
 * Tests of session control over ipc: both peers together (URLs, SendSas,
 * the system host requests, Terminate), a dial without a listener, and each
 * peer against frames that the other would never send, from a raw channel
 * of the core. Peers of other users and a second dialer are refused in
 * tests/service_control_peer_test.py.
 */
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channel/nng_test_support.h"
#include "core/log.h"
#include "service/ipc.h"
#include "service/logging.h"
#include "service/session_control/client.h"
#include "service/session_control/server.h"

namespace session_control_test
{

namespace
{

using namespace quor::session_control;
using quor::nng_test::IpcFolder;
using quor::nng_test::LogRecorder;
using quor::nng_test::WaitUntil;
using ChannelError = quor::nng_channel::Error;

struct SessionRecord
{
    std::atomic<int> terminated{0};
    std::atomic<int> started{0};
    std::atomic<int> stopped{0};
    std::atomic<uint32_t> sas{0};
};

class ServerHandler : public server::SessionControlServerHandler
{
public:
    explicit ServerHandler(SessionRecord& record) : record_(record) {}
    int32_t send_sas(uint32_t value) override
    {
        record_.sas = value;
        return static_cast<int32_t>(value) + 1;
    }

private:
    SessionRecord& record_;
};

class ClientHandler : public client::SessionControlClientHandler
{
public:
    explicit ClientHandler(SessionRecord& record) : record_(record) {}
    void terminate() override { record_.terminated++; }
    int32_t start_system_host() override
    {
        record_.started++;
        return 42;
    }
    void stop_system_host() override { record_.stopped++; }

private:
    SessionRecord& record_;
};

/* The layer's lines reach WLog only through the bridge. */
void InstallBridge() { (void)Logging_Init(ORU_LOG_TRACE); }

/* A raw frame body sent as a request or notification by a core channel. */
quor::nng_test::Message Body(const std::vector<uint8_t>& bytes)
{
    OruNngMessage* message = OruNngMessage_New();
    EXPECT_EQ(OruNngMessage_SetLength(message, bytes.size()), 1);
    memcpy(OruNngMessage_GetData(message), bytes.data(), bytes.size());
    return quor::nng_test::Message(message);
}

std::vector<uint8_t> BytesOf(OruNngMessage* message)
{
    const uint8_t* data = OruNngMessage_GetData(message);
    return std::vector<uint8_t>(data, data + OruNngMessage_GetLength(message));
}

} // namespace

/* Every session number gives the endpoint of get_url, where the two peers meet. */
TEST(SessionControl, PeersMeetOnTheScopedEndpoint)
{
    IpcFolder folder;
    EXPECT_EQ(get_url_for_session(7), get_url());
    EXPECT_EQ(get_url(), "ipc://" + folder.Path() + "/quor_session_control_global");
    SessionRecord record;
    auto server = server::SessionControlServer::for_session(std::make_unique<ServerHandler>(record),
                                                            7, std::nullopt);
    ASSERT_TRUE(server);
    ASSERT_TRUE(server.value()->listen());
    auto client = client::SessionControlClient::create(std::make_unique<ClientHandler>(record));
    ASSERT_TRUE(client);
    ASSERT_TRUE(client.value()->connect());

    EXPECT_EQ(client.value()->send_sas(9).value(), 10);
    EXPECT_EQ(record.sas.load(), 9u);
    EXPECT_EQ(server.value()->start_system_host().value(), 42);
    ASSERT_TRUE(server.value()->stop_system_host());
    ASSERT_TRUE(server.value()->terminate());
    EXPECT_TRUE(WaitUntil([&] { return record.stopped == 1 && record.terminated == 1; }));
    EXPECT_EQ(record.started.load(), 1);
}

/* Without a listening service the blocking dial fails at once. */
TEST(SessionControl, ConnectWithoutListenerFails)
{
    IpcFolder folder;
    SessionRecord record;
    auto client = client::SessionControlClient::create_with_url(
        quor::nng_test::UniqueUrl(ORU_NNG_TRANSPORT_IPC), std::make_unique<ClientHandler>(record));
    ASSERT_TRUE(client);
    EXPECT_EQ(client.value()->connect().error(), ChannelError::channel());
}

/* The service side answers a SendSas of the wrong length, and any other request, with the
 * failure reply and no handler call. */
TEST(SessionControl, ServerRefusesMalformedRequests)
{
    InstallBridge();
    IpcFolder folder;
    LogRecorder log;
    const std::string url = quor::nng_test::UniqueUrl(ORU_NNG_TRANSPORT_IPC);
    SessionRecord record;
    auto server = server::SessionControlServer::create_with_url(
        url, std::make_unique<ServerHandler>(record), std::nullopt);
    ASSERT_TRUE(server);
    ASSERT_TRUE(server.value()->listen());
    quor::nng_test::Channel peer(OruNngChannel_New(OruNngSocket_Connect(url.c_str())));
    ASSERT_TRUE(peer);
    ASSERT_EQ(OruNngChannel_Start(peer.get()), 1);

    struct Case
    {
        std::vector<uint8_t> body;
        const char* logged;
    };
    const Case cases[] = {
        {{4, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0}, "invalid message length"},
        {{2, 0, 0, 0}, "unexpected message StartSystemHost"},
        {{5, 0, 0, 0}, "unexpected message SessionChange"},
        {{9, 0, 0, 0}, "Invalid message type 9"},
        {{4, 0}, "read out of bounds"},
    };
    for (const Case& c : cases)
    {
        OruNngMessage* response = nullptr;
        ASSERT_EQ(OruNngChannel_SendRequest(peer.get(), Body(c.body).release(), &response), 1);
        quor::nng_test::Message owned(response);
        EXPECT_EQ(BytesOf(response), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
        EXPECT_TRUE(log.Has(c.logged, WLOG_ERROR)) << c.logged;
    }
    EXPECT_EQ(record.sas.load(), 0u);
}

/* The session side ignores a StartSystemHost sent as a notification, and answers requests
 * other than StartSystemHost with the failure reply. */
TEST(SessionControl, ClientIgnoresUnexpectedMessages)
{
    InstallBridge();
    IpcFolder folder;
    LogRecorder log;
    const std::string url = quor::nng_test::UniqueUrl(ORU_NNG_TRANSPORT_IPC);
    quor::nng_test::Channel service(OruNngChannel_New(OruNngSocket_Listen(url.c_str())));
    ASSERT_TRUE(service);
    ASSERT_EQ(OruNngChannel_Start(service.get()), 1);
    SessionRecord record;
    auto client =
        client::SessionControlClient::create_with_url(url, std::make_unique<ClientHandler>(record));
    ASSERT_TRUE(client);
    ASSERT_TRUE(client.value()->connect());

    ASSERT_EQ(OruNngChannel_SendNotification(service.get(), Body({2, 0, 0, 0}).release()), 1);
    EXPECT_TRUE(log.WaitFor("unexpected message StartSystemHost"));
    OruNngMessage* response = nullptr;
    ASSERT_EQ(OruNngChannel_SendRequest(service.get(), Body({4, 0, 0, 0, 1, 0, 0, 0}).release(),
                                        &response),
              1);
    quor::nng_test::Message owned(response);
    EXPECT_EQ(BytesOf(response), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_TRUE(log.Has("unexpected message SendSas", WLOG_ERROR));
    EXPECT_EQ(record.started.load(), 0);
}

} // namespace session_control_test
