/*
 * The session's side of out-of-process channel hosting against a Python peer
 * (tests/peers/nng_ask.py) as a fake channel host: control requests from the host (InitBegin,
 * InitFinish, Register, Unregister, short and unknown bodies) as reply bytes, and the waits for the
 * host.
 */
#include "channel/channel_hosting.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "channel/channel_host_msg.h"
#include "channel/channel_manager_private.h"
#include "channel/channel_proxy.h"
#include "channel/nng_test_support.h"
#include "core/access_control.h"
#include "utils/event.h"

namespace
{

using namespace quor::nng_test;
using Bytes = std::vector<uint8_t>;
using quor::test::WaitUntil;

Bytes U32(uint32_t value)
{
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

Bytes Join(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

/* A request frame of the message-socket channel: kind 1, id, length, body. */
Bytes RequestFrame(uint32_t id, const Bytes& body)
{
    return Join({U32(1), U32(id), U32(static_cast<uint32_t>(body.size())), body});
}

Bytes RegisterBody(const char* name)
{
    Bytes body = U32(ORU_CHANNEL_IRP_REGISTER);
    Bytes padded(ORU_CHANNEL_CONTROL_NAME_SIZE, 0);
    memcpy(padded.data(), name, strlen(name));
    body.insert(body.end(), padded.begin(), padded.end());
    return body;
}

/* An out-of-process sharer's manager with its proxies and control channel. */
class FakeHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OruChannelHosting_Install();
        access_ = OruAccessControl_New(1);
        manager_ = OruChannelManager_New(TRUE, TRUE, access_);
        ASSERT_NE(manager_, nullptr);
        ASSERT_EQ(OruChannelManager_LoadProxies(manager_), 1);
        ASSERT_EQ(OruChannelManager_StartMainGuest(manager_), 1);
        url_ = folder_.Path() + "/quor_control_channels_global";
    }
    void TearDown() override
    {
        OruChannelManager_Free(manager_);
        OruAccessControl_Free(access_);
        OruChannelHosting_SetWaitTimeouts(0, 0);
    }

    /* The Python peer (tests/peers/nng_ask.py, ctypes over the system's
     * nng) sends one request frame and prints the reply as nngcat --hex
     * does; its body. It ends at the reply, and waits up to 10 s for one. */
    Bytes Ask(const Bytes& body)
    {
        const std::string file = folder_.Path() + "/request.bin";
        WriteBytes(file, RequestFrame(7, body));
        const Bytes reply = ParseNngcatHex(
            RunProgram({ORU_PYTHON, ORU_PEERS_DIR "/nng_ask.py", "ipc://" + url_, file}));
        if (reply.size() < 12)
            return {0xEE};
        EXPECT_EQ(reply[0], 2u) << "a response";
        return Bytes(reply.begin() + 12, reply.end());
    }

    IpcFolder folder_;
    OruAccessControl* access_ = nullptr;
    OruChannelManager* manager_ = nullptr;
    std::string url_;
};

const Bytes kOk = U32(1);
const Bytes kRefused = U32(0xFFFFFFFFu);

/* InitBegin and InitFinish set their events until the channels are loaded,
 * and are refused afterwards. */
TEST_F(FakeHost, InitBeginAndFinishBeforeAndAfterLoading)
{
    LogRecorder log;
    EXPECT_EQ(Ask(Join({U32(ORU_CHANNEL_IRP_INIT_BEGIN), U32(5)})), kOk);
    EXPECT_TRUE(oru_event_is_set(manager_->initBeginEvent));
    EXPECT_EQ(Ask(Join({U32(ORU_CHANNEL_IRP_INIT_FINISH), U32(1)})), kOk);
    EXPECT_TRUE(oru_event_is_set(manager_->initFinishEvent));
    manager_->loaded.store(1);
    EXPECT_EQ(Ask(Join({U32(ORU_CHANNEL_IRP_INIT_BEGIN), U32(5)})), kRefused);
    EXPECT_TRUE(log.Has("InitBegin received while channels are already loaded"));
    EXPECT_EQ(Ask(Join({U32(ORU_CHANNEL_IRP_INIT_FINISH), U32(1)})), kRefused);
    EXPECT_TRUE(log.Has("InitFinish received while channels are already loaded"));
}

/* Register answers the proxy's id, GUID and URL (local ids from 1024), or
 * status -1 for a name without proxy; Unregister knows the proxies' ids. */
TEST_F(FakeHost, RegisterAndUnregister)
{
    OruChannelProxy* local = OruChannelManager_FindProxy(manager_, "OruLocal");
    OruChannelProxy* clipboard = OruChannelManager_FindProxy(manager_, "OruClipboard");
    ASSERT_NE(local, nullptr);
    ASSERT_NE(clipboard, nullptr);
    struct Case
    {
        const char* name;
        OruChannelProxy* proxy;
        uint32_t id;
    };
    const Case cases[] = {
        {"OruLocal", local,
         static_cast<uint32_t>(OruChannelInitHandle_GetId(OruChannelProxy_GetInitHandle(local))) +
             1024},
        {"oruclipboard", clipboard,
         static_cast<uint32_t>(
             OruChannelInitHandle_GetId(OruChannelProxy_GetInitHandle(clipboard)))},
    };
    for (const Case& c : cases)
    {
        const Bytes reply = Ask(RegisterBody(c.name));
        ASSERT_EQ(reply.size(), ORU_CHANNEL_CONTROL_REGISTER_REPLY_SIZE) << c.name;
        ORU_CHANNEL_REGISTER_REPLY parsed{};
        ASSERT_EQ(OruChannelControl_ReadRegisterReply(reply.data(), reply.size(), &parsed), 1);
        EXPECT_EQ(parsed.status, 0) << c.name;
        EXPECT_EQ(parsed.channelId, c.id) << c.name;
        EXPECT_EQ(memcmp(parsed.guid, OruChannelProxy_GetGuid(c.proxy), 16), 0) << c.name;
        EXPECT_STREQ(parsed.url, OruChannelProxy_GetNngUrl(c.proxy)) << c.name;
        EXPECT_EQ(Ask(Join({U32(ORU_CHANNEL_IRP_UNREGISTER), U32(c.id)})), U32(0)) << c.name;
    }
    const Bytes unknown = Ask(RegisterBody("OruNothing"));
    ASSERT_EQ(unknown.size(), ORU_CHANNEL_CONTROL_REGISTER_REPLY_SIZE);
    EXPECT_EQ(Bytes(unknown.begin(), unknown.begin() + 4), kRefused);
    EXPECT_EQ(Ask(Join({U32(ORU_CHANNEL_IRP_UNREGISTER), U32(999)})), kRefused);
}

/* A 3-byte body is refused with -1; a type the manager does not handle gets
 * an empty reply and the error. */
TEST_F(FakeHost, ShortAndUnknownBodies)
{
    LogRecorder log;
    EXPECT_EQ(Ask({3, 0, 0}), kRefused);
    EXPECT_EQ(Ask(Join({U32(14), U32(1)})), Bytes{});
    EXPECT_TRUE(log.Has("Unhandled custom IRP type", WLOG_ERROR));
}

/* WaitForHost fails after the InitBegin wait, then after the InitFinish wait,
 * and returns at once when both events are set (also a second time). */
TEST_F(FakeHost, WaitForHostTimeOuts)
{
    LogRecorder log;
    OruChannelHosting_SetWaitTimeouts(50, 80);
    EXPECT_EQ(OruChannelManager_WaitForHost(manager_), -1);
    EXPECT_TRUE(log.Has("Timeout reached while waiting for channel InitBegin", WLOG_ERROR));
    oru_event_set(manager_->initBeginEvent);
    EXPECT_EQ(OruChannelManager_WaitForHost(manager_), -1);
    EXPECT_TRUE(log.Has("Timeout reached while waiting for channel InitFinish", WLOG_ERROR));
    oru_event_set(manager_->initFinishEvent);
    EXPECT_EQ(OruChannelManager_WaitForHost(manager_), 1);
    EXPECT_EQ(OruChannelManager_WaitForHost(manager_), 1);
    EXPECT_TRUE(log.Has("Channel init completed in 0 secs"));
}

/* The proxies come in their order, the local one with its id base; the
 * ipc folder holds owner-only sockets. */
TEST_F(FakeHost, ProxiesAndOwnerOnlySockets)
{
    const char* names[] = {"OruLocal", "OruClipboard", "OruFileTransfer", "OruExec", "OruChat"};
    ASSERT_EQ(OruArrayList_Count(manager_->proxies), 5);
    for (int i = 0; i < 5; i++)
    {
        auto* proxy = static_cast<OruChannelProxy*>(OruArrayList_GetItem(manager_->proxies, i));
        EXPECT_STREQ(OruChannelProxy_GetName(proxy), names[i]);
        EXPECT_EQ(OruChannelProxy_IsLocal(proxy), i == 0 ? TRUE : FALSE);
        EXPECT_EQ(OruChannelProxy_StartListener(proxy), 1);
    }
    struct stat info
    {
    };
    ASSERT_EQ(stat(url_.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(stat((folder_.Path() + "/quor_channel_chat_global").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

} // namespace

namespace
{

struct Frames
{
    std::mutex lock;
    std::vector<Bytes> received;
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return received.size();
    }
};

void RecordFrame(OruNngMessage* message, void* context)
{
    auto* frames = static_cast<Frames*>(context);
    const uint8_t* data = OruNngMessage_GetData(message);
    std::lock_guard<std::mutex> guard(frames->lock);
    frames->received.emplace_back(data, data + OruNngMessage_GetLength(message));
}

/* Frames from a host dialed by hand into the clipboard proxy's data
 * connection: a request frame of 20 bytes is ignored; one of exactly 24 is a
 * request without input, which the unopened channel cannot take, so it
 * completes with -1 (a 16-byte completion frame); a completion for an
 * unknown id changes nothing. */
TEST_F(FakeHost, ProxyFramesFromARawHost)
{
    LogRecorder log;
    OruChannelProxy* proxy = OruChannelManager_FindProxy(manager_, "OruClipboard");
    ASSERT_EQ(OruChannelProxy_StartListener(proxy), 1);
    Frames frames;
    Channel host(OruNngChannel_New(OruNngSocket_Connect(OruChannelProxy_GetNngUrl(proxy))));
    ASSERT_TRUE(host);
    ASSERT_TRUE(OruNngChannel_RegisterCallback(host.get(), ORU_NNG_CHANNEL_ON_NOTIFICATION,
                                               OruCallback_Proc(RecordFrame), &frames));
    ASSERT_EQ(OruNngChannel_Start(host.get()), 1);
    auto send = [&](const Bytes& bytes)
    {
        OruNngMessage* message = OruNngMessage_New();
        ASSERT_EQ(OruNngMessage_SetLength(message, bytes.size()), 1);
        memcpy(OruNngMessage_GetData(message), bytes.data(), bytes.size());
        ASSERT_EQ(OruNngChannel_SendNotification(host.get(), message), 1);
    };
    send(Join({U32(20), U32(1), U32(8), U32(1), U32(0)}));
    send(Join({U32(24), U32(1), U32(9), U32(1), U32(0), U32(10000)}));
    ASSERT_TRUE(WaitUntil([&] { return frames.Count() == 1; }));
    {
        std::lock_guard<std::mutex> guard(frames.lock);
        EXPECT_EQ(frames.received[0], Join({U32(16), U32(2), U32(9), kRefused}));
    }
    send(Join({U32(16), U32(2), U32(77), U32(1)}));
    EXPECT_TRUE(WaitUntil([&] { return log.Has("Unknown id for irp : 77"); }));
    EXPECT_EQ(frames.Count(), 1u);
}

} // namespace
