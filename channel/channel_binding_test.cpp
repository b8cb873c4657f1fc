/*
 * Tests of the service layer's channel binding: errors, the byte reader,
 * the send path, request duplication and the request worker.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "channel/channel_binding.h"
#include "channel/channel_test_fixture.h"

namespace
{

struct DebugCase
{
    quor::channel::ChannelError error;
    const char* text;
};

// Each error has its debug form.
TEST(ChannelBinding, ErrorDebugForms)
{
    using Kind = quor::channel::ChannelError::Kind;
    const DebugCase cases[] = {
        {quor::channel::ChannelError::short_buffer(),
         "Io(UnexpectedEof, \"failed to fill whole buffer\")"},
        {quor::channel::ChannelError::io(quor::channel::IoErrorKind::Other, "x"),
         "Io(Other, \"x\")"},
        {quor::channel::ChannelError::of(Kind::UnknownMsgType), "UnknownMsgType"},
        {quor::channel::ChannelError::of(Kind::InvalidMsg), "InvalidMsg"},
        {quor::channel::ChannelError::of(Kind::InvalidPayload), "InvalidPayload"},
        {quor::channel::ChannelError::of(Kind::Serialization), "Serialization"},
        {quor::channel::ChannelError::of(Kind::Deserialization), "Deserialization"},
    };
    for (const DebugCase& c : cases)
        EXPECT_EQ(c.error.debug(), c.text);
}

// The reader reads little-endian fields and fails without moving past the end.
TEST(ChannelBinding, ByteReader)
{
    const uint8_t bytes[] = {1, 2, 3, 4, 5, 6, 7};
    quor::channel::ByteReader reader(bytes, sizeof(bytes));
    EXPECT_EQ(reader.u8().value(), 1);
    EXPECT_EQ(reader.u16().value(), 0x0302);
    EXPECT_EQ(reader.u32().value(), 0x07060504u);
    const auto eof = reader.u8();
    ASSERT_FALSE(eof.ok());
    EXPECT_EQ(eof.error().io_kind(), quor::channel::IoErrorKind::UnexpectedEof);
    quor::channel::ByteReader empty(nullptr, 0);
    EXPECT_FALSE(empty.u16().ok());
}

/* A message whose encoder fails or writes fixed bytes. */
struct TestMessage : quor::channel::Message
{
    bool fail = false;
    size_t size() const override { return 3; }
    quor::channel::Result<bool> encode(std::vector<uint8_t>& out) const override
    {
        if (fail)
            return quor::channel::ChannelError::of(
                quor::channel::ChannelError::Kind::Serialization);
        out.insert(out.end(), {9, 8, 7});
        return true;
    }
};

int gCallResult = 1;
std::vector<uint8_t> gCalled;

int FakeCall(OruChannelOpenHandle, ORU_IO_REQUEST* irp, int32_t)
{
    gCalled.assign(irp->input.data, irp->input.data + irp->input.size);
    if (gCallResult > 0)
        OruIoRequest_Complete(irp, 1);
    return gCallResult;
}

// Send: -1 without an open handle or on an encoding failure; otherwise Call's result.
TEST(ChannelBinding, Send)
{
    std::vector<std::string> lines;
    quor::channel::set_print_sink([&](const std::string& line) { lines.push_back(line); });
    ORU_CHANNEL_MANAGER table{};
    table.Call = FakeCall;
    quor::channel::Channel ch(&table, nullptr);
    TestMessage message;
    gCalled.clear();
    EXPECT_EQ(ch.send(message, -1), -1);
    EXPECT_TRUE(gCalled.empty());
    ch.set_open_handle(reinterpret_cast<OruChannelOpenHandle>(0x8));
    gCallResult = 1;
    EXPECT_EQ(ch.send(message, -1), 1);
    EXPECT_EQ(gCalled, (std::vector<uint8_t>{9, 8, 7}));
    /* A refused request is released by the sender (the sanitizer checks). */
    gCallResult = -1;
    EXPECT_EQ(ch.send(message, -1), -1);
    message.fail = true;
    gCalled.clear();
    EXPECT_EQ(ch.send(message, -1), -1);
    EXPECT_TRUE(gCalled.empty());
    EXPECT_EQ(lines, std::vector<std::string>{"failed to serialize message: Serialization"});
    quor::channel::set_print_sink(nullptr);
}

std::atomic<int> gCompletedOk{0};

int CountCompletion(ORU_IO_REQUEST* irp)
{
    if (irp->status == 1)
        gCompletedOk++;
    OruIoRequest_Free(irp);
    return 1;
}

// The worker hands over copies of the requests queued before its stop, in
// order, completing each with status 1; a second start brings a new queue;
// without a queue nothing is queued.
TEST(ChannelBinding, RequestWorkerOrderAndStop)
{
    quor::channel::RequestWorker worker("test");
    ASSERT_TRUE(worker.ok());
    ORU_IO_REQUEST irp;
    uint8_t byte = 0;
    OruChannelManager_IrpInit(&irp, ORU_CHANNEL_IRP_RECV, &byte, 1);
    EXPECT_FALSE(worker.queue_copy(irp));
    worker.push_stop();
    EXPECT_FALSE(worker.running());

    std::mutex lock;
    std::vector<uint8_t> seen;
    gCompletedOk = 0;
    for (int round = 0; round < 2; round++)
    {
        worker.start(
            [&](ORU_IO_REQUEST* request)
            {
                std::lock_guard<std::mutex> guard(lock);
                seen.push_back(request->input.data[0]);
            });
        EXPECT_TRUE(worker.running());
        for (uint8_t i = 1; i <= 5; i++)
        {
            byte = static_cast<uint8_t>(round * 10 + i);
            irp.complete = CountCompletion;
            EXPECT_TRUE(worker.queue_copy(irp));
        }
        worker.end();
        EXPECT_FALSE(worker.running());
    }
    OruIoRequest_Free(&irp);
    EXPECT_EQ(seen, (std::vector<uint8_t>{1, 2, 3, 4, 5, 11, 12, 13, 14, 15}));
    EXPECT_EQ(gCompletedOk.load(), 10);
}

// The service layer's kinds and states carry the interface's numbers.
TEST(ChannelBinding, ServiceViewNumbers)
{
    using quor::channel_manager::ChannelIrpType;
    using quor::channel_manager::ChannelState;
    EXPECT_EQ(static_cast<uint32_t>(ChannelIrpType::Access), ORU_CHANNEL_IRP_ACCESS);
    EXPECT_EQ(static_cast<uint32_t>(ChannelIrpType::CanEnable), 21u);
    EXPECT_EQ(static_cast<uint32_t>(ChannelIrpType::ShowChatWindow), 0x10005u);
    EXPECT_EQ(static_cast<uint32_t>(ChannelState::InvalidChannel), ORU_CHANNEL_STATE_INVALID);
    EXPECT_EQ(static_cast<uint32_t>(ChannelState::Stopped), ORU_CHANNEL_STATE_STOPPED);
}

// An owning manager handle frees its manager; a borrowing one does not.
TEST(ChannelBinding, ManagerHandle)
{
    OruAccessControl* access = OruAccessControl_New(1);
    OruChannelManager* borrowed = OruChannelManager_New(TRUE, FALSE, access);
    {
        quor::channel_manager::ChannelManager owning(OruChannelManager_New(TRUE, FALSE, access),
                                                     true);
        EXPECT_EQ(owning.get_local_channel_handle(), nullptr);
        EXPECT_EQ(owning.start_stopped_channels(), 0);
        owning.restart_channel_host();
        quor::channel_manager::ChannelManager view(borrowed, false);
        ORU_IO_REQUEST irp;
        OruChannelManager_IrpInit(&irp, ORU_CHANNEL_IRP_SHOW_CHAT_WINDOW, nullptr, 0);
        EXPECT_EQ(view.send_irp_local_channel(&irp), -1);
        EXPECT_EQ(view.local_return(&irp, 0), -1);
    }
    EXPECT_EQ(OruChannelManager_GetState(borrowed), 0u);
    OruChannelManager_Free(borrowed);
    OruAccessControl_Free(access);
}

} // namespace
