/*
 * The viewer's session lines: one end line for each started session, which
 * tells who ended it, whichever comes first of its own end and the end of
 * the process.
 */
#include "platform/linux/app/viewer_journal.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/status.h"
#include "session/shared.h"
#include "utils/log_capture_test.h"

namespace
{

using namespace quor::app;

constexpr char kTag[] = "quor.app.viewer";

/* The captured INFO lines that hold part. */
int Count(const OruLogCapture& capture, const std::string& part)
{
    const std::vector<std::string> texts = capture.TextsAtLeast(WLOG_INFO);
    return static_cast<int>(std::count_if(texts.begin(), texts.end(),
                                          [&](const std::string& text)
                                          { return text.find(part) != std::string::npos; }));
}

// Each way a session ends gives its words, once: a second end, or an end of
// a session never started, writes nothing.
TEST(ViewerJournal, EndLinesSayWhoEnded)
{
    OruLogLevelScope level(kTag, WLOG_INFO);
    struct Case
    {
        int32_t closing;
        uint32_t status;
        const char* how;
    };
    const Case cases[] = {
        {ORU_SHARED_CLOSING_LOCAL, 0, " s: this side closed it"},
        {ORU_SHARED_CLOSING_LOCAL, NSTATUS_DISCONNECT_BY_REMOTE_SYSTEM, " s: this side closed it"},
        {ORU_SHARED_CLOSING_REMOTE, 0, " s: the connection was lost"},
        {ORU_SHARED_CLOSING_REMOTE, NSTATUS_DISCONNECT_BY_OTHER_CONNECTION,
         " s: the sharer ended it (disconnect by other connection)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.how);
        OruLogCapture capture;
        int session = 0;
        OruViewerJournal_Connecting("192.0.2.7:4489");
        OruViewerJournal_Started(&session, "192.0.2.7:4489");
        OruViewerJournal_Ended(&session, c.closing, c.status);
        OruViewerJournal_Ended(&session, c.closing, c.status);
        EXPECT_EQ(Count(capture, "connecting to 192.0.2.7:4489"), 1);
        EXPECT_EQ(Count(capture, "the session with 192.0.2.7:4489 started"), 1);
        EXPECT_EQ(Count(capture, "the session with 192.0.2.7:4489 ended after "), 1);
        EXPECT_EQ(Count(capture, c.how), 1);
    }
    OruLogCapture capture;
    int never = 0;
    OruViewerJournal_Ended(&never, ORU_SHARED_CLOSING_REMOTE, 0);
    EXPECT_EQ(Count(capture, "ended after"), 0);
}

// Attempts that do not become sessions say so; a process that ends at once
// writes the end line of each session still running, and only those.
TEST(ViewerJournal, FailuresAndTheEndOfTheProcess)
{
    OruLogLevelScope level(kTag, WLOG_INFO);
    OruLogCapture capture;
    OruViewerJournal_NotStarted("123456789", 0, 0);
    OruViewerJournal_NotStarted("198.51.100.4:4489", -1, NSTATUS_AUTH_FAILURE);
    OruViewerJournal_NotStarted("198.51.100.4:4489", -1, 0);
    OruViewerJournal_NotStarted("[::1]:15001", -1, 0, "what the user was told");
    EXPECT_EQ(Count(capture, "the connection to 123456789 was cancelled"), 1);
    EXPECT_EQ(Count(capture, "the connection to 198.51.100.4:4489 failed (auth failure)"), 1);
    EXPECT_EQ(Count(capture, "the connection to 198.51.100.4:4489 failed (no reason given)"), 1);
    EXPECT_EQ(Count(capture, "the connection to [::1]:15001 failed (what the user was told)"), 1);

    int first = 0, second = 0;
    OruViewerJournal_Started(&first, "first:1");
    OruViewerJournal_Started(&second, "second:2");
    OruViewerJournal_Ended(&first, ORU_SHARED_CLOSING_LOCAL, 0);
    EXPECT_EQ(OruViewerJournal_EndAll("the display of this machine was lost"), 1);
    EXPECT_EQ(Count(capture, "the session with second:2 ended after "), 1);
    EXPECT_EQ(Count(capture, " s: the display of this machine was lost"), 1);
    EXPECT_EQ(OruViewerJournal_EndAll("again"), 0);
    OruViewerJournal_Ended(&second, ORU_SHARED_CLOSING_LOCAL, 0);
    EXPECT_EQ(Count(capture, "ended after"), 2);
}

} // namespace
