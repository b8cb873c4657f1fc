/*
 * Channel-host control over ipc: the server's notification handling by the
 * bytes a client sends (whole types, longer bodies, unknown types, short
 * bodies), several clients at once, and the C handles.
 */
#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channel/nng_test_support.h"
#include "service/channel_host_control/client.h"
#include "service/channel_host_control/server.h"
#include "core/log.h"
#include "service/logging.h"
#include "tests/support/wait.h"

namespace
{

using namespace quor::channel_host_control;
using quor::nng_channel::NngChannel;
using quor::nng_channel::NngMessage;
using quor::nng_channel::NngSocket;
using quor::test::WaitUntil;

/* Counts the calls of each proxy operation. */
struct Counts
{
    std::atomic<int> terminate{0};
    std::atomic<int> transfers{0};
    std::atomic<int> sendFile{0};
    std::atomic<int> chat{0};
    int Total() const { return terminate + transfers + sendFile + chat; }
};

Counts& CountsOf(OruChannelHostProxy* proxy) { return *static_cast<Counts*>(proxy->context); }

OruChannelHostProxy MakeProxy(Counts* counts)
{
    return {nullptr,
            nullptr,
            [](OruChannelHostProxy* p) { CountsOf(p).terminate++; },
            [](OruChannelHostProxy* p) { CountsOf(p).transfers++; },
            [](OruChannelHostProxy* p) { CountsOf(p).sendFile++; },
            [](OruChannelHostProxy* p) { CountsOf(p).chat++; },
            counts};
}

/* A raw dialer that sends the given bytes as a notification. */
struct RawClient
{
    explicit RawClient(const std::string& url)
        : channel(NngChannel::create(NngSocket::connect(url).value()).value())
    {
        EXPECT_TRUE(channel.start());
    }
    bool Send(const std::vector<uint8_t>& bytes)
    {
        auto message = NngMessage::create();
        if (!message || !message.value().append_bytes(bytes))
            return false;
        return channel.send_notification(std::move(message).value()).is_ok();
    }
    NngChannel channel;
};

class HostControl : public ::testing::Test
{
protected:
    void SetUp() override
    {
        url_ = get_url();
        auto created = server::ChannelHostControlServer::create_with_url(
            url_, ffi::ChannelHostProxy::from_handle(&proxy_));
        ASSERT_TRUE(created);
        server_ = std::move(created).value();
        ASSERT_TRUE(server_->listen());
    }

    quor::nng_test::IpcFolder folder_;
    Counts counts_;
    OruChannelHostProxy proxy_ = MakeProxy(&counts_);
    std::string url_;
    std::unique_ptr<server::ChannelHostControlServer> server_;
};

/* Each body is read by its first u32: 2 shows the transfers, 8 bytes
 * starting with 4 show the chat; 5 and 3 bytes call nothing. */
TEST_F(HostControl, BodiesByTheirBytes)
{
    (void)Logging_Init(ORU_LOG_TRACE);
    quor::nng_test::LogRecorder log;
    RawClient client(url_);
    struct Case
    {
        std::vector<uint8_t> bytes;
        int transfers, chat, total;
    };
    const Case cases[] = {
        {{2, 0, 0, 0}, 1, 0, 1}, {{4, 0, 0, 0, 9, 9, 9, 9}, 1, 1, 2},
        {{5, 0, 0, 0}, 1, 1, 2}, {{2, 0, 0}, 1, 1, 2},
        {{3, 0, 0, 0}, 1, 1, 3},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(client.Send(c.bytes));
        EXPECT_TRUE(WaitUntil([&] { return counts_.Total() == c.total; }));
        EXPECT_EQ(counts_.transfers.load(), c.transfers);
        EXPECT_EQ(counts_.chat.load(), c.chat);
    }
    EXPECT_EQ(counts_.sendFile.load(), 1);
    EXPECT_TRUE(log.Has("Invalid message type 5", WLOG_ERROR));
    EXPECT_TRUE(log.Has("read out of bounds"));
}

/* Two clients at once are both served, through the typed senders. */
TEST_F(HostControl, TwoClients)
{
    auto first = client::ChannelHostControlClient::create_with_url(url_);
    auto second = client::ChannelHostControlClient::for_session(7);
    ASSERT_TRUE(first);
    ASSERT_TRUE(second);
    ASSERT_TRUE(first.value()->connect());
    ASSERT_TRUE(second.value()->connect());
    EXPECT_TRUE(first.value()->show_chat_window());
    EXPECT_TRUE(second.value()->send_file());
    EXPECT_TRUE(second.value()->terminate());
    EXPECT_TRUE(WaitUntil([&] { return counts_.Total() == 3; }));
    EXPECT_EQ(counts_.chat.load(), 1);
    EXPECT_EQ(counts_.sendFile.load(), 1);
    EXPECT_EQ(counts_.terminate.load(), 1);
}

/* The C handles: a client connects and sends; without a server it cannot
 * connect; NULL handles fail or are ignored. */
TEST(HostControlHandles, ClientAndServer)
{
    quor::nng_test::IpcFolder folder;
    OruChannelHostControlClient* lonely = OruChannelHostControlClient_New();
    ASSERT_NE(lonely, nullptr);
    EXPECT_EQ(OruChannelHostControlClient_Connect(lonely), -1);
    OruChannelHostControlClient_Free(lonely);

    Counts counts;
    OruChannelHostProxy proxy = MakeProxy(&counts);
    EXPECT_EQ(OruChannelHostControlServer_New(nullptr), nullptr);
    OruChannelHostControlServer* server = OruChannelHostControlServer_New(&proxy);
    ASSERT_NE(server, nullptr);
    ASSERT_EQ(OruChannelHostControlServer_Listen(server), 1);
    OruChannelHostControlClient* client = OruChannelHostControlClient_New();
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(OruChannelHostControlClient_Connect(client), 1);
    EXPECT_EQ(OruChannelHostControlClient_ShowFileTransfers(client), 1);
    EXPECT_EQ(OruChannelHostControlClient_SendFile(client), 1);
    EXPECT_EQ(OruChannelHostControlClient_ShowChatWindow(client), 1);
    EXPECT_TRUE(WaitUntil([&] { return counts.Total() == 3; }));
    EXPECT_EQ(counts.transfers.load(), 1);
    OruChannelHostControlClient_Free(client);
    OruChannelHostControlServer_Free(server);

    EXPECT_EQ(OruChannelHostControlClient_Connect(nullptr), -1);
    EXPECT_EQ(OruChannelHostControlClient_ShowChatWindow(nullptr), -1);
    OruChannelHostControlClient_Free(nullptr);
}

/* Types from numbers. */
TEST(HostControlProtocol, MessageTypes)
{
    EXPECT_EQ(message_type_from_u32(1), MessageType::Terminate);
    EXPECT_EQ(message_type_from_u32(4), MessageType::ShowChatWindow);
    EXPECT_FALSE(message_type_from_u32(0));
    EXPECT_FALSE(message_type_from_u32(5));
    EXPECT_EQ(to_string(MessageType::SendFile), "SendFile");
}

} // namespace
