/*
 * The shared session record: state names, the frame reading of the receive
 * loops over a real loopback transport, whole frames from concurrent
 * senders, the applying of capabilities and the access-control and sharing
 * reactions.
 */
#include "session/shared_private.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/proto_control.h"
#include "rtc/net_test_support.h"
#include "rtc/tcp.h"
#include "tests/support/temp_folder.h"
#include "utils/event.h"
#include "session/session_test_support.h"

namespace
{

/* A record on its own, of a given side, with a plain TCP transport whose
 * other end the test holds. */
class Record
{
public:
    explicit Record(uint8_t side)
    {
        shared_.side = side;
        ok_ = OruShared_Init(&shared_) == TRUE;
    }
    ~Record()
    {
        OruShared_FreeTransport(&shared_);
        OruShared_Uninit(&shared_);
        if (peer_ >= 0)
            close(peer_);
    }
    bool Ok() const { return ok_; }
    OruShared* Get() { return &shared_; }

    /* Connects the transport to a loopback listener; the accepted end is
     * the test's. */
    bool Connect()
    {
        OruTestLoopback listener;
        SOCKET socket = INVALID_SOCKET;
        if (OruTcp_ConnectResolve(&socket, "127.0.0.1", listener.Port(), kOruTestPatience,
                                  nullptr) != 1)
            return false;
        peer_ = listener.Accept();
        shared_.transport = OruTransport_New(0);
        if (!shared_.transport)
            return false;
        OruBio_Call(OruTransport_GetBio(shared_.transport, ORU_BIO_TYPE_TCP),
                    ORU_BIO_CTRL_ATTACH_SOCKET, &socket, 0);
        return peer_ >= 0;
    }
    int Peer() const { return peer_; }

private:
    oru_shared shared_;
    bool ok_ = false;
    int peer_ = -1;
};

class SharedTest : public OruSessionSuite
{
};

/* Polls RecvMsg until it stops giving 0 or the time runs out. */
int RecvWithin(OruShared* shared, ORU_MSG_FRAME* frame, int ms)
{
    int result = 0;
    for (int waited = 0; waited < ms && result == 0; waited += 5)
    {
        result = OruShared_RecvMsg(shared, frame);
        if (result == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return result;
}

/* The state names, "Unknown" past Final, and Final for a NULL record. */
TEST(SharedNames, StateNames)
{
    const char* names[] = {"Initial",      "Handshake", "Negotiate", "Authenticate", "Associate",
                           "Capabilities", "Channels",  "Active",    "Final"};
    for (int32_t i = 0; i <= 8; i++)
        EXPECT_STREQ(OruShared_GetStateName(i), names[i]);
    EXPECT_STREQ(OruShared_GetStateName(9), "Unknown");
    EXPECT_STREQ(OruShared_GetStateName(-1), "Unknown");
    EXPECT_EQ(OruShared_GetState(nullptr), ORU_SHARED_STATE_FINAL);
    EXPECT_EQ(OruShared_GetInput(nullptr), nullptr);
    EXPECT_EQ(OruShared_GetAccessControl(nullptr), nullptr);
    EXPECT_EQ(OruShared_GetSurfaceManager(nullptr), nullptr);
}

/* Init makes every sub-object and Uninit frees them; without a transport a
 * write fails. */
TEST_F(SharedTest, InitMakesTheSubObjects)
{
    Record record(ORU_SHARED_SIDE_SHAREE);
    ASSERT_TRUE(record.Ok());
    OruShared* shared = record.Get();
    EXPECT_NE(shared->auth, nullptr);
    EXPECT_NE(shared->input, nullptr);
    EXPECT_NE(shared->sharing, nullptr);
    EXPECT_NE(shared->capabilities, nullptr);
    EXPECT_NE(shared->accessControl, nullptr);
    EXPECT_NE(shared->surfaceManager, nullptr);
    EXPECT_NE(shared->stopEvent, nullptr);
    EXPECT_EQ(shared->timeout, ORU_SHARED_RECV_TIMEOUT);
    EXPECT_EQ(OruShared_GetSharing(shared), shared->sharing);
    const uint8_t byte = 0;
    EXPECT_EQ(OruShared_TransportWrite(shared, &byte, 1), -1);
}

/* Nothing buffered gives 0 at once. A header cut after 3 bytes is waited
 * for on the connection until its 4th byte and the body make a whole
 * frame, which stays buffered: the same frame is read again. */
TEST_F(SharedTest, RecvMsgWaitsForAWholeFrame)
{
    Record record(ORU_SHARED_SIDE_SHAREE);
    ASSERT_TRUE(record.Ok() && record.Connect());
    OruShared* shared = record.Get();
    ORU_MSG_FRAME got{};
    EXPECT_EQ(OruShared_RecvMsg(shared, &got), 0);
    const std::string frame("\x04\x00\x00\x80\x01\x02\x03\x04", 8); /* STATUS, 4 bytes */
    ASSERT_TRUE(OruTestWrite(record.Peer(), frame.substr(0, 3)));
    std::atomic<int> result{0};
    std::thread reader([&] { result = RecvWithin(shared, &got, kOruTestPatience); });
    ASSERT_TRUE(OruTestWrite(record.Peer(), frame.substr(3)));
    reader.join();
    ASSERT_EQ(result.load(), 1);
    EXPECT_EQ(got.msg_type, ORU_STATUS_MSG);
    EXPECT_EQ(got.body_length, 4u);
    EXPECT_EQ(got.frame_length, 8u);
    EXPECT_EQ(got.body[0], 1);
    ORU_MSG_FRAME again{};
    EXPECT_EQ(OruShared_RecvMsg(shared, &again), 1);
    EXPECT_EQ(again.frame_length, 8u);
}

/* A frame whose rest never comes gives -1 after the record's time-out
 * (shortened here from 10000 ms), whether its body or part of its header
 * is missing: a started header is not "nothing yet", which would have the
 * receive loop wake again and again on the bytes it holds. */
TEST_F(SharedTest, RecvMsgGivesUpOnAnIncompleteFrame)
{
    for (const std::string& sent :
         {std::string("\x10", 1), std::string("\x10\x00", 2), std::string("\x10\x00\x00", 3),
          std::string("\x10\x00\x00\x80\x01", 5)})
    {
        SCOPED_TRACE(sent.size());
        Record record(ORU_SHARED_SIDE_SHAREE);
        ASSERT_TRUE(record.Ok() && record.Connect());
        record.Get()->timeout = 100;
        ASSERT_TRUE(OruTestWrite(record.Peer(), sent));
        ORU_MSG_FRAME got{};
        EXPECT_EQ(RecvWithin(record.Get(), &got, kOruTestPatience), -1);
    }
}

/* A frame whose rest does not come holds the reading thread no longer than
 * its read cancel, set from another thread, takes to be seen: the read
 * gives -1 long before the record's 10-s time-out, for a body or a header
 * cut short. A frame that has arrived whole is still read, cancel or not. */
TEST_F(SharedTest, ReadCancelEndsTheWaitForTheRestOfAFrame)
{
    const struct
    {
        std::string sent;
        int result;
    } cases[] = {{std::string("\x10\x00", 2), -1},
                 {std::string("\x10\x00\x00\x80\x01", 5), -1},
                 {std::string("\x04\x00\x00\x80\x01\x02\x03\x04", 8), 1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.sent.size());
        Record record(ORU_SHARED_SIDE_SHARER);
        ASSERT_TRUE(record.Ok() && record.Connect());
        OruShared* shared = record.Get();
        HANDLE cancel = oru_event_create(TRUE, FALSE);
        ASSERT_NE(cancel, nullptr);
        OruShared_SetReadCancel(shared, cancel);
        ASSERT_TRUE(OruTestWrite(record.Peer(), c.sent));
        std::atomic<int> result{0};
        ORU_MSG_FRAME got{};
        const auto start = std::chrono::steady_clock::now();
        std::thread reader([&] { result = RecvWithin(shared, &got, kOruTestPatience); });
        oru_event_set(cancel);
        reader.join();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(result.load(), c.result);
        EXPECT_LT(took, std::chrono::milliseconds(ORU_SHARED_RECV_TIMEOUT / 2));
        OruShared_SetReadCancel(shared, nullptr);
        oru_event_close(cancel);
    }
}

/* Frames written by two threads at once arrive whole, one after the other. */
TEST_F(SharedTest, ConcurrentSendersWriteWholeFrames)
{
    Record record(ORU_SHARED_SIDE_SHARER);
    ASSERT_TRUE(record.Ok() && record.Connect());
    OruShared* shared = record.Get();
    constexpr int kFrames = 200;
    auto sender = [shared](uint8_t fill)
    {
        std::string frame("\x00\x10\x00\x80", 4); /* STATUS header, 4096 body bytes */
        frame.append(4096, static_cast<char>(fill));
        for (int i = 0; i < kFrames; i++)
            EXPECT_EQ(OruShared_TransportWrite(
                          shared, reinterpret_cast<const uint8_t*>(frame.data()), frame.size()),
                      static_cast<int>(frame.size()));
    };
    std::thread a(sender, 0xAA);
    std::thread b(sender, 0xBB);
    const std::string got = OruTestRead(record.Peer(), 2 * kFrames * (4 + 4096));
    a.join();
    b.join();
    ASSERT_EQ(got.size(), 2u * kFrames * (4 + 4096));
    const std::string header("\x00\x10\x00\x80", 4);
    for (size_t at = 0; at < got.size(); at += 4 + 4096)
    {
        ASSERT_EQ(got.compare(at, 4, header), 0) << "frame at " << at;
        EXPECT_EQ(got.substr(at + 4, 4096), std::string(4096, got[at + 4])) << "frame at " << at;
    }
}

/* The access control's hook runs on another thread (the permission
 * prompt's) while the session's thread frees its channel manager: the
 * hook's calls end before the manager goes, and later ones find none. */
TEST_F(SharedTest, AccessEnableWhileTheChannelManagerGoes)
{
    Record record(ORU_SHARED_SIDE_SHAREE);
    ASSERT_TRUE(record.Ok());
    OruShared* shared = record.Get();
    ORU_ACCESS_CONTROL_LIST list{};
    list.count = 1;
    list.defs[0] = {ORU_ACCESS_CONTROL_VIEWING, ORU_ACCESS_CONTROL_FLAG_ENABLED};
    ASSERT_TRUE(OruAccessControl_SetList(shared->accessControl, &list));
    OruShared_SetChannelManager(shared, OruChannelManager_New(FALSE, FALSE, shared->accessControl));
    ASSERT_NE(shared->channelManager, nullptr);
    std::atomic<int> calls{0};
    std::thread prompt(
        [&]
        {
            for (int i = 0; i < 2000; i++)
            {
                (void)OruShared_OnAccessControlEnable(shared, shared->accessControl,
                                                      ORU_ACCESS_CONTROL_VIEWING);
                calls++;
            }
        });
    for (int i = 0; i < 1000 && calls.load() < 20; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    OruShared_FreeChannelManager(shared);
    prompt.join();
    EXPECT_EQ(shared->channelManager, nullptr);
    EXPECT_EQ(calls.load(), 2000);
}

/* Enabling viewing with interaction off allows sharing only; enabling
 * interaction afterwards allows input. Suspending sharing suspends input. */
TEST_F(SharedTest, AccessAndSharingEvents)
{
    Record record(ORU_SHARED_SIDE_SHAREE);
    ASSERT_TRUE(record.Ok());
    OruShared* shared = record.Get();
    ORU_ACCESS_CONTROL_LIST list{};
    list.count = 2;
    list.defs[0] = {ORU_ACCESS_CONTROL_VIEWING, ORU_ACCESS_CONTROL_FLAG_ENABLED};
    list.defs[1] = {ORU_ACCESS_CONTROL_INTERACT, 0};
    ASSERT_TRUE(OruAccessControl_SetList(shared->accessControl, &list));
    EXPECT_EQ(
        OruShared_OnAccessControlEnable(shared, shared->accessControl, ORU_ACCESS_CONTROL_VIEWING),
        1);
    EXPECT_TRUE(OruSharing_IsAllowed(shared->sharing));
    EXPECT_FALSE(OruInput_IsAllowed(shared->input));
    list.defs[1].flags = ORU_ACCESS_CONTROL_FLAG_ENABLED;
    ASSERT_TRUE(OruAccessControl_SetList(shared->accessControl, &list));
    EXPECT_EQ(
        OruShared_OnAccessControlEnable(shared, shared->accessControl, ORU_ACCESS_CONTROL_INTERACT),
        1);
    EXPECT_TRUE(OruInput_IsAllowed(shared->input));

    EXPECT_EQ(OruShared_OnSharingSuspend(shared, shared->sharing, "busy"), 1);
    EXPECT_TRUE(OruInput_IsSuspended(shared->input));
    EXPECT_EQ(OruShared_OnSharingResume(shared, shared->sharing), 1);
    EXPECT_FALSE(OruInput_IsSuspended(shared->input));
}

/* On the viewing side a remote surface set without bit 0 leaves the list
 * alone but still sets select-enabled from bit 1; the sharing side leaves
 * the surface manager untouched. */
TEST_F(SharedTest, NegotiateCapabilitiesSurfaceRules)
{
    for (const uint8_t side : {ORU_SHARED_SIDE_SHAREE, ORU_SHARED_SIDE_SHARER})
    {
        Record record(side);
        ASSERT_TRUE(record.Ok());
        OruShared* shared = record.Get();
        ORU_CAPSET_SURFACE& set = OruCapabilities_GetRemoteCapsets(shared->capabilities)->surface;
        set.head.flags = ORU_CAPSET_SURFACE_FLAG_SELECT;
        ASSERT_GE(OruCapsetList_Add(OruCapabilities_GetRemoteList(shared->capabilities), &set.head,
                                    ORU_CAPSET_SURFACE_NAME),
                  0);
        OruSurfaceManager_SetSelectEnabled(shared->surfaceManager, FALSE);
        EXPECT_EQ(OruShared_NegotiateCapabilities(shared), 1);
        EXPECT_EQ(OruSurfaceManager_GetSurfaceCount(shared->surfaceManager), 0u);
        EXPECT_EQ(OruSurfaceManager_IsSelectEnabled(shared->surfaceManager),
                  side == ORU_SHARED_SIDE_SHAREE ? TRUE : FALSE);
        EXPECT_FALSE(OruInput_IsAllowed(shared->input));
    }
}

} // namespace
