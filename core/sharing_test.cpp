/*
 * Tests of sharing suspend and resume: the SHARING frames the sharer sends,
 * the paused flag changing only on changes (callbacks and the session
 * record hearing each change once), the viewer's handling of received
 * messages, the update gate, and the live and cache sharer-information
 * records.
 */
#include "core/sharing.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/session_test_support.h"
#include "utils/log_capture_test.h"

using namespace quor::session_test;

namespace
{

using Events = std::vector<std::string>;

class SharingTest : public ::testing::Test
{
protected:
    void Make(uint8_t side)
    {
        sharing_ = OruSharing_New(side);
        ASSERT_NE(sharing_, nullptr);
        EXPECT_TRUE(OruSharing_RegisterCallback(sharing_, "Write",
                                                OruCallback_Proc(FrameRecorder::Write), &sent_));
        EXPECT_TRUE(
            OruSharing_RegisterCallback(sharing_, "OnSuspend", OruCallback_Proc(OnSuspend), this));
        EXPECT_TRUE(
            OruSharing_RegisterCallback(sharing_, "OnResume", OruCallback_Proc(OnResume), this));
        OruSharing_SetShared(sharing_, HooksScope::FakeRecord());
    }
    void TearDown() override { OruSharing_Free(sharing_); }

    int Receive(const Bytes& body)
    {
        Bytes copy = body;
        copy.push_back(0);
        OruStream* stream = OruStream_New(copy.data(), body.size(), FALSE);
        const int result = OruSharing_RecvMsg(sharing_, stream);
        OruStream_Free(stream);
        return result;
    }

    static void OnSuspend(void* context, OruSharing*, const char* reason)
    {
        static_cast<SharingTest*>(context)->events_.push_back(std::string("OnSuspend:") +
                                                              (reason ? reason : "<NULL>"));
    }
    static void OnResume(void* context, OruSharing*)
    {
        static_cast<SharingTest*>(context)->events_.push_back("OnResume");
    }

    OruSharing* sharing_ = nullptr;
    FrameRecorder sent_;
    Events events_;
    HookLog hooks_;
    HooksScope scope_{&hooks_};
};

/* A suspend body: subtype 1, flags 0, reserved 0, then the reason as a
 * fixed string. */
Bytes SuspendBody(const std::string& reason)
{
    Bytes body = {1, 0, 0, 0, static_cast<uint8_t>(reason.size())};
    body.insert(body.end(), reason.begin(), reason.end());
    body.push_back(0);
    return body;
}

} // namespace

// Suspending twice sends two messages but pauses, tells the record and calls back once.
TEST_F(SharingTest, SuspendTwice)
{
    Make(ORU_SHARING_SIDE_SHARER);
    EXPECT_EQ(OruSharing_Suspend(sharing_, "lunch"), 1);
    EXPECT_EQ(OruSharing_Suspend(sharing_, "lunch"), 0);
    ASSERT_EQ(sent_.frames.size(), 2u);
    for (const SentFrame& frame : sent_.frames)
    {
        EXPECT_EQ(frame.type, ORU_SHARING_MSG);
        EXPECT_EQ(frame.body, SuspendBody("lunch"));
    }
    EXPECT_TRUE(OruSharing_IsPaused(sharing_));
    EXPECT_EQ(events_, (Events{"OnSuspend:lunch"}));
    EXPECT_EQ(hooks_.events, (Events{"suspend:lunch"}));
}

// Resuming sends subtype 2 whether paused or not, and reports only a real change.
TEST_F(SharingTest, Resume)
{
    Make(ORU_SHARING_SIDE_SHARER);
    EXPECT_EQ(OruSharing_Resume(sharing_), 0);
    EXPECT_EQ(OruSharing_Suspend(sharing_, nullptr), 1);
    EXPECT_EQ(OruSharing_Resume(sharing_), 1);
    const Bytes resume = {2, 0, 0, 0};
    ASSERT_EQ(sent_.frames.size(), 3u);
    EXPECT_EQ(sent_.frames[0].body, resume);
    EXPECT_EQ(sent_.frames[1].body, SuspendBody(""));
    EXPECT_EQ(sent_.frames[2].body, resume);
    EXPECT_FALSE(OruSharing_IsPaused(sharing_));
    EXPECT_EQ(events_, (Events{"OnSuspend:<NULL>", "OnResume"}));
    EXPECT_EQ(hooks_.events, (Events{"suspend:<NULL>", "resume"}));
}

// A reason longer than 255 bytes travels cut to 255.
TEST_F(SharingTest, LongReasonCut)
{
    Make(ORU_SHARING_SIDE_SHARER);
    const std::string reason(300, 'r');
    EXPECT_EQ(OruSharing_Suspend(sharing_, reason.c_str()), 1);
    ASSERT_EQ(sent_.frames.size(), 1u);
    EXPECT_EQ(sent_.frames[0].body, SuspendBody(std::string(255, 'r')));
}

// The sending result does not change the outcome; a missing "Write" still pauses.
TEST_F(SharingTest, SendFailureStillPauses)
{
    Make(ORU_SHARING_SIDE_SHARER);
    EXPECT_TRUE(OruSharing_RegisterCallback(sharing_, "Write", nullptr, nullptr));
    EXPECT_EQ(OruSharing_Suspend(sharing_, "x"), 1);
    EXPECT_TRUE(OruSharing_IsPaused(sharing_));
}

// On the viewing side the sending functions refuse with -1 and send nothing.
TEST_F(SharingTest, ViewerCannotSend)
{
    Make(ORU_SHARING_SIDE_VIEWER);
    EXPECT_EQ(OruSharing_Suspend(sharing_, "x"), -1);
    EXPECT_EQ(OruSharing_Resume(sharing_), -1);
    EXPECT_TRUE(sent_.frames.empty());
    EXPECT_FALSE(OruSharing_IsPaused(sharing_));
    EXPECT_EQ(OruSharing_Suspend(nullptr, "x"), -1);
}

// Received messages on the viewer: suspend with and without a reason, resume, repeats, junk.
TEST_F(SharingTest, ViewerReceives)
{
    Make(ORU_SHARING_SIDE_VIEWER);
    const struct
    {
        Bytes body;
        bool paused;
    } steps[] = {
        {SuspendBody(""), true},      {SuspendBody("again"), true},
        {{2, 0, 0, 0}, false},        {{2, 0, 0, 0}, false},
        {SuspendBody("why"), true},   {{3, 0}, true},
        {{1, 0, 0, 0, 9, 'a'}, true}, {{}, true},
        {{2, 0, 0, 0}, false},
    };
    for (const auto& step : steps)
    {
        EXPECT_EQ(Receive(step.body), 1);
        EXPECT_EQ(OruSharing_IsPaused(sharing_), step.paused);
    }
    EXPECT_EQ(events_, (Events{"OnSuspend:<NULL>", "OnResume", "OnSuspend:why", "OnResume"}));
    EXPECT_EQ(hooks_.events, (Events{"suspend:<NULL>", "resume", "suspend:why", "resume"}));
    EXPECT_TRUE(sent_.frames.empty());
}

// The sharing side ignores received SHARING messages.
TEST_F(SharingTest, SharerIgnoresMessages)
{
    Make(ORU_SHARING_SIDE_SHARER);
    EXPECT_EQ(Receive(SuspendBody("x")), 1);
    EXPECT_FALSE(OruSharing_IsPaused(sharing_));
    EXPECT_TRUE(events_.empty());
}

// Updates flow only while viewing is allowed and sharing is not paused.
TEST_F(SharingTest, ShouldUpdate)
{
    Make(ORU_SHARING_SIDE_SHARER);
    const struct
    {
        BOOL allowed;
        bool pause;
        BOOL expected;
    } cases[] = {
        {FALSE, false, FALSE}, {TRUE, false, TRUE}, {TRUE, true, FALSE}, {FALSE, true, FALSE}};
    for (const auto& c : cases)
    {
        OruSharing_SetAllowed(sharing_, c.allowed);
        if (c.pause)
            EXPECT_GE(OruSharing_Suspend(sharing_, nullptr), 0);
        else
            EXPECT_GE(OruSharing_Resume(sharing_), 0);
        EXPECT_EQ(OruSharing_IsAllowed(sharing_), c.allowed);
        EXPECT_EQ(OruSharing_ShouldUpdate(sharing_), c.expected);
    }
    EXPECT_FALSE(OruSharing_ShouldUpdate(nullptr));
}

// A live record without a session reports not sharing and paused; with one it reads its object.
TEST_F(SharingTest, LiveSharerInfo)
{
    Make(ORU_SHARING_SIDE_SHARER);
    OruSharerInfo* info = OruSharerInfo_New(nullptr);
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(OruSharerInfo_IsSharing(info));
    EXPECT_TRUE(OruSharerInfo_IsSharingPaused(info));

    hooks_.sharing = sharing_;
    OruSharerInfo_SetShared(info, HooksScope::FakeRecord());
    EXPECT_TRUE(OruSharerInfo_IsSharing(info));
    EXPECT_FALSE(OruSharerInfo_IsSharingPaused(info));
    EXPECT_EQ(OruSharing_Suspend(sharing_, nullptr), 1);
    EXPECT_TRUE(OruSharerInfo_IsSharingPaused(info));

    hooks_.sharing = nullptr; /* the record's object cannot be reached */
    EXPECT_TRUE(OruSharerInfo_IsSharingPaused(info));

    OruLogCapture capture;
    EXPECT_FALSE(OruSharerInfo_SetSharing(info, TRUE));
    EXPECT_FALSE(OruSharerInfo_SetSharingPaused(info, FALSE));
    EXPECT_EQ(capture.Texts().size(), 2u);
    OruSharerInfo_Free(info);
}

// A cache record reports what was last stored; a store is TRUE only when the value changes.
TEST(SharerInfo, Cache)
{
    OruSharerInfo* info = OruSharerInfo_NewCache();
    ASSERT_NE(info, nullptr);
    EXPECT_FALSE(OruSharerInfo_IsSharing(info));
    EXPECT_FALSE(OruSharerInfo_IsSharingPaused(info));
    const struct
    {
        BOOL value;
        BOOL changed;
    } steps[] = {{FALSE, FALSE}, {TRUE, TRUE}, {TRUE, FALSE}, {FALSE, TRUE}, {TRUE, TRUE}};
    for (const auto& s : steps)
    {
        EXPECT_EQ(OruSharerInfo_SetSharing(info, s.value), s.changed);
        EXPECT_EQ(OruSharerInfo_IsSharing(info), s.value);
        EXPECT_EQ(OruSharerInfo_SetSharingPaused(info, s.value), s.changed);
        EXPECT_EQ(OruSharerInfo_IsSharingPaused(info), s.value);
    }
    OruSharerInfo_SetShared(info, HooksScope::FakeRecord()); /* ignored by a cache */
    EXPECT_TRUE(OruSharerInfo_IsSharing(info));
    OruSharerInfo_Free(info);
    OruSharerInfo_Free(nullptr);
    EXPECT_FALSE(OruSharerInfo_IsSharing(nullptr));
}
