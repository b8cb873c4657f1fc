/*
 * Client control end to end in one process: the real client against the
 * real server over a recording proxy, raw messages for what the client
 * never sends, and the C entry points.
 */
#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "service/client_control/client.h"
#include "service/client_control/client_control_test_support.h"
#include "service/client_control/export.h"
#include "service/client_control/protocol.h"
#include "service/client_control/server.h"
#include "tests/support/wait.h"

namespace
{

using namespace quor::client_control;
using quor::Uuid;
using quor::nng_channel::Error;
using quor::nng_channel::NngChannel;
using quor::nng_channel::NngMessage;

class ClientControl : public ::testing::Test
{
protected:
    void SetUp() override
    {
        log_ = &test::RecordingLog::install();
        log_->clear();
        OruSharee_SetManagerOps(ShareeManager_GetOps());
        proxy_ = test::NewRecordingProxy(&recorder_);
        ASSERT_NE(proxy_, nullptr);
        url_ = test::UniqueUrl("cc");
        auto channel = server::create_with_url(url_, proxy_);
        ASSERT_TRUE(channel.is_ok());
        server_ = std::make_unique<NngChannel>(std::move(channel).value());
        ASSERT_TRUE(server_->start().is_ok());
        auto client = client::ClientControlClient::create_with_url(url_);
        ASSERT_TRUE(client.is_ok());
        client_ = std::move(client).value();
        ASSERT_TRUE(client_->connect().is_ok());
    }
    void TearDown() override
    {
        client_.reset();
        server_.reset();
        test::FreeSessions(recorder_);
        OruClientControlProxy_Free(proxy_);
        OruSharee_SetManagerOps(nullptr);
    }

    /* Sends raw bytes as a request; the reply's bytes. */
    std::vector<uint8_t> RawRequest(std::vector<uint8_t> body)
    {
        auto message = NngMessage::create();
        EXPECT_TRUE(message.is_ok());
        EXPECT_TRUE(message.value().append_bytes(body).is_ok());
        auto reply = client_->channel().send_request(std::move(message).value());
        EXPECT_TRUE(reply.is_ok());
        if (!reply)
            return {};
        const uint8_t* data = reply.value().get_data();
        return std::vector<uint8_t>(data, data + reply.value().get_length());
    }

    static std::vector<uint8_t> TypeBody(uint32_t type, size_t size = 4)
    {
        std::vector<uint8_t> body(size, 0);
        memcpy(body.data(), &type, 4);
        return body;
    }

    test::RecordingLog* log_ = nullptr;
    test::Recorder recorder_;
    OruClientControlProxy* proxy_ = nullptr;
    std::string url_;
    std::unique_ptr<NngChannel> server_;
    std::unique_ptr<client::ClientControlClient> client_;
};

const std::vector<uint8_t> kFailure = {0xFF, 0xFF, 0xFF, 0xFF};

/* Directory states map to lower-case names; 9 is refused with Value; the
 * untouched record reads as empty texts and "initial". */
TEST_F(ClientControl, KilnInfoStates)
{
    auto untouched = client_->get_kiln_info();
    ASSERT_TRUE(untouched.is_ok());
    EXPECT_EQ(untouched.value(), (client::KilnInfo{"", "", "initial"}));
    EXPECT_EQ(untouched.value().to_json(), R"({"kilnId":"","kilnUrl":"","kilnState":"initial"})");

    {
        std::lock_guard<std::mutex> held(recorder_.lock);
        recorder_.kilnId = "machine-1";
        recorder_.kilnUrl = "https://kiln.example";
    }
    recorder_.haveKiln = true;
    const struct
    {
        uint32_t state;
        const char* name;
    } cases[] = {{0, "initial"}, {3, "connected"}, {7, "failure"}, {8, "final"}};
    for (const auto& c : cases)
    {
        recorder_.kilnState = c.state;
        auto info = client_->get_kiln_info();
        ASSERT_TRUE(info.is_ok()) << c.state;
        EXPECT_EQ(info.value(), (client::KilnInfo{"machine-1", "https://kiln.example", c.name}));
    }
    recorder_.kilnState = 9;
    auto refused = client_->get_kiln_info();
    ASSERT_TRUE(refused.is_err());
    EXPECT_EQ(refused.error(), Error::value());
}

/* Texts are cut one byte short of their area; the user name may be empty. */
TEST_F(ClientControl, SessionStartCutsTexts)
{
    const std::string target(300, 't');
    const std::string password(100, 'p');
    auto id = client_->session_start(target, "", password);
    ASSERT_TRUE(id.is_ok());
    EXPECT_NE(id.value(), Uuid());
    GUID guid = guid_from_uuid(id.value());
    EXPECT_TRUE(OruShareeManager_IsRegistered(&guid));
    std::lock_guard<std::mutex> held(recorder_.lock);
    const ORU_CLIENT_CONTROL_SESSION_START_REQ& seen = recorder_.lastStart;
    EXPECT_EQ(seen.type, 3u);
    EXPECT_EQ(seen.target.length, 255);
    EXPECT_EQ(std::string(seen.target.text, 255), target.substr(0, 255));
    EXPECT_EQ(seen.target.text[255], 0);
    EXPECT_EQ(seen.username.length, 0);
    EXPECT_EQ(seen.password.length, 63);
    EXPECT_EQ(seen.password.text[63], 0);
}

/* An empty target starts nothing: the prepared status -1 becomes
 * InvalidMessage at the client. */
TEST_F(ClientControl, EmptyTargetFails)
{
    auto id = client_->session_start("", "user", "pw");
    ASSERT_TRUE(id.is_err());
    EXPECT_EQ(id.error(), Error::invalid_message());
}

/* Stop and terminate hand back the application's status. */
TEST_F(ClientControl, StopAndTerminateStatus)
{
    auto unknown = client_->session_stop(Uuid::new_v4());
    ASSERT_TRUE(unknown.is_ok());
    EXPECT_EQ(unknown.value(), -1);
    auto started = client_->session_start("host", "", "");
    ASSERT_TRUE(started.is_ok());
    auto stopped = client_->session_stop(started.value());
    ASSERT_TRUE(stopped.is_ok());
    EXPECT_EQ(stopped.value(), 1);
    {
        std::lock_guard<std::mutex> held(recorder_.lock);
        EXPECT_EQ(uuid_from_guid(recorder_.lastStop), started.value());
    }

    auto terminated = client_->client_terminate();
    ASSERT_TRUE(terminated.is_ok());
    EXPECT_EQ(terminated.value(), 1);
    recorder_.terminateResult = -1;
    EXPECT_EQ(client_->client_terminate().value(), -1);
}

/* Malformed requests: a 390-byte SessionStart and a short body get the
 * failure status without a slot call; types 0 and 8 are invalid. */
TEST_F(ClientControl, MalformedRequests)
{
    EXPECT_EQ(RawRequest(TypeBody(3, 390)), kFailure);
    EXPECT_TRUE(log_->contains("invalid message length"));
    EXPECT_EQ(RawRequest(TypeBody(4, 21)), kFailure);
    EXPECT_EQ(RawRequest({1, 0}), kFailure);
    EXPECT_TRUE(log_->contains("read out of bounds"));
    for (uint32_t type : {0u, 8u})
    {
        EXPECT_EQ(RawRequest(TypeBody(type)), kFailure) << type;
        EXPECT_TRUE(log_->contains("Invalid message type " + std::to_string(type)));
    }
    EXPECT_TRUE(recorder_.seen().empty());
    /* Bytes after the type of a type-only request are ignored. */
    EXPECT_EQ(RawRequest(TypeBody(2, 9)), (std::vector<uint8_t>{1, 0, 0, 0}));
}

/* A notification type sent as a request: an empty reply and the log line. */
TEST_F(ClientControl, NotificationAsRequest)
{
    EXPECT_TRUE(RawRequest(TypeBody(5)).empty());
    EXPECT_TRUE(log_->contains("quor::client_control::server: unexpected message SharerSuspend"));
    EXPECT_TRUE(recorder_.seen().empty());
}

/* Notifications reach their slots; request types as notifications do not. */
TEST_F(ClientControl, NotificationsCallSlots)
{
    /* A notification waits at most the send time-out for the server to take
     * it, so each goes once the previous one reached its slot: a slow
     * (sanitized, loaded) server may still be in the previous slot. */
    ASSERT_TRUE(client_->sharer_suspend().is_ok());
    ASSERT_TRUE(quor::test::WaitUntil([&] { return recorder_.seen().size() >= 1; }));
    ASSERT_TRUE(client_->sharer_resume().is_ok());
    ASSERT_TRUE(quor::test::WaitUntil([&] { return recorder_.seen().size() >= 2; }));
    ASSERT_TRUE(client_->sharer_disconnect().is_ok());
    ASSERT_TRUE(quor::test::WaitUntil([&] { return recorder_.seen().size() >= 3; }));
    ASSERT_TRUE(client::notify(client_->channel(), 1).is_ok());
    ASSERT_TRUE(
        quor::test::WaitUntil([&] { return log_->contains("unexpected message GetKilnInfo"); }));
    EXPECT_EQ(recorder_.seen(),
              (std::vector<std::string>{"SharerSuspend", "SharerResume", "SharerDisconnect"}));
}

/* Empty slots: requests get the prepared record or the failure status,
 * notifications are dropped. */
TEST(ClientControlEmptyProxy, EmptySlotsAreNeverCalled)
{
    OruClientControlProxy* proxy = OruClientControlProxy_New(nullptr);
    ASSERT_NE(proxy, nullptr);
    const std::string url = test::UniqueUrl("empty");
    OruChannelHandle* server = new_server_handle(url, proxy);
    ASSERT_NE(server, nullptr);
    ASSERT_EQ(OruClientControlServer_Listen(server), 1);
    OruChannelHandle* raw = new_client_handle(url);
    ASSERT_NE(raw, nullptr);
    ASSERT_EQ(OruClientControlClient_Connect(raw), 1);
    EXPECT_EQ(OruClientControlClient_SharerSuspend(raw), 1);
    OruClientControlClient_Free(raw);

    auto client = client::ClientControlClient::create_with_url(url);
    ASSERT_TRUE(client.is_ok());
    ASSERT_TRUE(client.value()->connect().is_ok());
    EXPECT_EQ(client.value()->get_kiln_info().value().kiln_state, "initial");
    EXPECT_EQ(client.value()->client_terminate().value(), -1);
    EXPECT_EQ(client.value()->session_stop(Uuid::new_v4()).value(), -1);
    EXPECT_EQ(client.value()->session_start("host", "", "").error(), Error::invalid_message());
    client.value().reset();
    OruClientControlServer_Free(server);
    OruClientControlProxy_Free(proxy);
}

/* The C entry points on the fixed endpoint; NULL handles fail. */
TEST(ClientControlExports, FixedEndpointAndNullHandles)
{
    EXPECT_EQ(get_url(), "inproc://quor_client_control");
    EXPECT_EQ(OruClientControlServer_Listen(nullptr), -1);
    EXPECT_EQ(OruClientControlClient_Connect(nullptr), -1);
    EXPECT_EQ(OruClientControlClient_SharerResume(nullptr), -1);
    OruClientControlServer_Free(nullptr);
    OruClientControlClient_Free(nullptr);

    test::Recorder recorder;
    OruClientControlProxy* proxy = test::NewRecordingProxy(&recorder);
    OruChannelHandle* server = OruClientControlServer_New(proxy);
    ASSERT_NE(server, nullptr);
    ASSERT_EQ(OruClientControlClient_Connect(server), 1);
    OruChannelHandle* client = OruClientControlClient_New();
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(OruClientControlClient_Connect(client), 1);
    EXPECT_EQ(OruClientControlClient_SharerDisconnect(client), 1);
    EXPECT_TRUE(quor::test::WaitUntil([&] { return recorder.seen().size() == 1; }));
    EXPECT_EQ(recorder.seen(), std::vector<std::string>{"SharerDisconnect"});
    OruClientControlClient_Free(client);
    OruClientControlServer_Free(server);
    OruClientControlProxy_Free(proxy);
}

/* GUIDs and UUIDs map field by field. */
TEST(ClientControlIds, GuidUuidRoundTrip)
{
    const Uuid uuid = Uuid::parse("00112233-4455-6677-8899-aabbccddeeff").value();
    const GUID guid = guid_from_uuid(uuid);
    EXPECT_EQ(guid.Data1, 0x00112233u);
    EXPECT_EQ(guid.Data2, 0x4455);
    EXPECT_EQ(guid.Data3, 0x6677);
    EXPECT_EQ(guid.Data4[0], 0x88);
    EXPECT_EQ(guid.Data4[7], 0xff);
    EXPECT_EQ(uuid_from_guid(guid), uuid);
}

} // namespace
