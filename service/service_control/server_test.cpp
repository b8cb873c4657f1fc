/*
 * Tests of the service control server with a raw core channel as the
 * application: the pipe operations, a state change from our own user, and
 * the two messages the server sends, to a pipe that is there and to one
 * that has gone. The full message table, several applications at once and
 * peers of other users are checked against the independent Python peer in
 * tests/service_control_peer_test.py.
 */
#include "service/service_control/server.h"

#include <atomic>
#include <mutex>
#include <vector>

#include <gtest/gtest.h>

#include "channel/nng_test_support.h"

namespace service_control_server_test
{

namespace
{

using namespace quor::service_control;
using quor::Result;
using quor::nng_test::IpcFolder;
using quor::nng_test::WaitUntil;
using ChannelError = quor::nng_channel::Error;

struct Seen
{
    std::atomic<uint32_t> connected{0};
    std::atomic<uint32_t> disconnected{0};
    std::atomic<uint64_t> pid{0};
    std::atomic<int> suspended{0};
};

/* Records the pipes and suspend_client; everything else answers zero. */
class Handler : public server::ServiceControlServerHandler
{
public:
    explicit Handler(Seen& seen) : seen_(seen) {}
    void on_pipe_connected(uint32_t pipe, uint64_t process_id) override
    {
        seen_.pid = process_id;
        seen_.connected = pipe;
    }
    void on_pipe_disconnected(uint32_t pipe, uint64_t) override { seen_.disconnected = pipe; }
    int32_t get_channel_state(uint32_t, const std::string&) override { return 0; }
    uint16_t get_access_control_state(uint32_t, uint16_t) override { return 0; }
    void set_auth_info(uint32_t, uint8_t, uint8_t, const std::string&) override {}
    void set_invitation_password(uint32_t, const std::string&) override {}
    bool is_sharer_active(uint32_t) override { return false; }
    bool is_sharer_paused(uint32_t) override { return false; }
    void reload_settings() override {}
    void disconnect_client(uint32_t) override {}
    int32_t suspend_client(uint32_t) override { return ++seen_.suspended; }
    int32_t resume_client(uint32_t) override { return 0; }
    int32_t send_access_control_notification(uint32_t, uint16_t, uint16_t) override { return 0; }
    Result<void, uint16_t> register_machine(const MachineRegistration&) override
    {
        return quor::Ok;
    }
    Result<void, uint16_t> unregister_machine(const MachineRegistration&) override
    {
        return quor::Ok;
    }
    Result<bool, uint16_t> is_machine_registered(const std::string&) override { return false; }

private:
    Seen& seen_;
};

/* The application's side: answers OnPfpNegotiate with the friendly name's length byte, and
 * keeps the directory states it is sent. */
struct Application
{
    std::mutex lock;
    std::vector<std::vector<uint8_t>> notifications;
};

OruNngMessage* AnswerPfp(OruNngMessage* request, void*)
{
    OruNngMessage* reply = OruNngMessage_New();
    if (!reply || OruNngMessage_SetLength(reply, 4) != 1)
        return reply;
    const int32_t decision = OruNngMessage_GetData(request)[4];
    memcpy(OruNngMessage_GetData(reply), &decision, 4);
    return reply;
}

void KeepNotification(OruNngMessage* message, void* context)
{
    auto* application = static_cast<Application*>(context);
    const uint8_t* data = OruNngMessage_GetData(message);
    std::lock_guard<std::mutex> guard(application->lock);
    application->notifications.emplace_back(data, data + OruNngMessage_GetLength(message));
}

} // namespace

/* Messages reach the pipe they are addressed to; once it has gone both fail with Channel. */
TEST(ServiceControlServer, SendsToConnectedPipesOnly)
{
    IpcFolder folder;
    const std::string url = quor::nng_test::UniqueUrl(ORU_NNG_TRANSPORT_IPC);
    Seen seen;
    auto server =
        server::ServiceControlServer::create_with_url(url, std::make_unique<Handler>(seen));
    ASSERT_TRUE(server);
    ASSERT_TRUE(server.value()->listen());

    Application application;
    quor::nng_test::Channel peer(OruNngChannel_New(OruNngSocket_Connect(url.c_str())));
    ASSERT_TRUE(peer);
    ASSERT_TRUE(OruNngChannel_RegisterCallback(peer.get(), ORU_NNG_CHANNEL_ON_REQUEST,
                                               OruCallback_Proc(AnswerPfp), nullptr));
    ASSERT_TRUE(OruNngChannel_RegisterCallback(peer.get(), ORU_NNG_CHANNEL_ON_NOTIFICATION,
                                               OruCallback_Proc(KeepNotification), &application));
    ASSERT_EQ(OruNngChannel_Start(peer.get()), 1);
    ASSERT_TRUE(WaitUntil([&] { return seen.connected != 0; }));
    EXPECT_EQ(seen.pid.load(), static_cast<uint64_t>(getpid()));
    const uint32_t pipe = seen.connected;

    /* Our own user may change state. */
    OruNngMessage* response = nullptr;
    quor::nng_test::Message suspend(OruNngMessage_New());
    ASSERT_EQ(OruNngMessage_SetLength(suspend.get(), 4), 1);
    memcpy(OruNngMessage_GetData(suspend.get()), "\x0a\x00\x00\x00", 4);
    ASSERT_EQ(OruNngChannel_SendRequest(peer.get(), suspend.release(), &response), 1);
    quor::nng_test::Message answered(response);
    EXPECT_EQ(OruNngMessage_GetData(response)[0], 1);
    EXPECT_EQ(seen.suspended.load(), 1);

    EXPECT_EQ(server.value()->on_pfp_negotiate(pipe, "abc", "text").value(), 3);
    ASSERT_TRUE(server.value()->update_kiln_state(pipe, 2, "123456789", "https://kiln", "info"));
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            std::lock_guard<std::mutex> guard(application.lock);
            return !application.notifications.empty();
        }));
    {
        std::lock_guard<std::mutex> guard(application.lock);
        ASSERT_EQ(application.notifications[0].size(), 651u);
        EXPECT_EQ(application.notifications[0][4], 2);
        EXPECT_EQ(application.notifications[0][8], 9);
    }

    peer.reset();
    ASSERT_TRUE(WaitUntil([&] { return seen.disconnected == pipe; }));
    EXPECT_EQ(server.value()->update_kiln_state(pipe, 2, "id", "url", "info").error(),
              ChannelError::channel());
    EXPECT_EQ(server.value()->on_pfp_negotiate(pipe, "name", "text").error(),
              ChannelError::channel());
}

} // namespace service_control_server_test
