/*
 * The sessions window's model without a display: the New menu against the
 * announced mask and the exec right, the kept output, and which entries
 * Remove and Clear may take.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "channel/exec_channel.h"
#include "platform/linux/app/exec_sessions_window_model.h"

namespace
{

using namespace quor::app;

std::unique_ptr<oru_exec_session> Session(uint16_t id, uint32_t style = ORU_EXEC_STYLE_CMD)
{
    auto session = std::make_unique<oru_exec_session>();
    session->id = id;
    session->execStyle = style;
    return session;
}

std::vector<uint32_t> Enabled(const std::vector<OruExecNewMenuItem>& items)
{
    std::vector<uint32_t> enabled;
    for (const OruExecNewMenuItem& item : items)
        if (item.enabled)
            enabled.push_back(item.style);
    return enabled;
}

// The announced mask enables its styles in menu order; the exec right off disables all; no mask
// gives the one disabled "not available" item.
TEST(ExecSessionsModel, NewMenu)
{
    const auto items = OruExecNewMenu(0xC7, true);
    ASSERT_EQ(items.size(), 8u);
    EXPECT_EQ(Enabled(items), (std::vector<uint32_t>{0x01, 0x02, 0x04, 0x40, 0x80}));
    EXPECT_STREQ(items[2].labelKey, "wndExecSessions.lblProcess");
    EXPECT_EQ(Enabled(OruExecNewMenu(0x07, true)), (std::vector<uint32_t>{0x01, 0x02, 0x04}));
    EXPECT_TRUE(Enabled(OruExecNewMenu(0xFF, false)).empty());
    const auto none = OruExecNewMenu(0, true);
    ASSERT_EQ(none.size(), 1u);
    EXPECT_STREQ(none[0].labelKey, "wndExecSessions.mnuNotReady");
    EXPECT_FALSE(none[0].enabled);
}

// Of 10,000 bytes of output the last 4,096 stay; malformed bytes show as replacement characters.
TEST(ExecSessionsModel, KeepsTheLastOutput)
{
    OruExecSessionsModel model;
    auto session = Session(3);
    model.onSessionCreated(session.get(), "yes\nsecond line");
    std::string sent;
    for (int i = 0; i < 10; i++)
    {
        const std::string piece(1000, static_cast<char>('a' + i));
        sent += piece;
        model.onSessionOutput(session.get(), reinterpret_cast<const uint8_t*>(piece.data()),
                              static_cast<uint32_t>(piece.size()), FALSE);
    }
    const uint8_t bad[] = {0xFF};
    model.onSessionOutput(session.get(), bad, 1, TRUE);
    const auto entries = model.Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].output.size(), 4096u);
    EXPECT_EQ(entries[0].output, sent.substr(sent.size() - 4095) + "\xFF");
    EXPECT_EQ(entries[0].commandSummary, "yes");
    EXPECT_EQ(entries[0].state, ORU_EXEC_ENTRY_COMPLETE);
    EXPECT_EQ(model.OutputText(0), sent.substr(sent.size() - 4095) + "\xEF\xBF\xBD");
}

// Remove and Clear leave running (2) and cancelling (9) entries; events of unknown ids are dropped.
TEST(ExecSessionsModel, RemoveAndClearSkipRunningEntries)
{
    OruExecSessionsModel model;
    std::vector<std::unique_ptr<oru_exec_session>> sessions;
    for (uint16_t id = 0; id < 5; id++)
    {
        sessions.push_back(Session(id));
        model.onSessionCreated(sessions.back().get(), "cmd");
    }
    /* Newest first: rows 4, 3, 2, 1, 0 hold ids 0..4. */
    model.onSessionResult(sessions[0].get(), 0x80830001u); /* failed: 8 */
    model.onSessionAborted(sessions[1].get(), 0);          /* 6 */
    model.onSessionCancelled(sessions[2].get(), 0);        /* 4 */
    /* ids 3 and 4 stay running; an acceptance arriving late changes no
     * state it finds. */
    model.onSessionResult(sessions[1].get(), 1);
    model.onSessionResult(sessions[3].get(), 1);
    auto unknown = Session(77);
    model.onSessionAborted(unknown.get(), 0);
    EXPECT_FALSE(model.Remove(0)); /* id 4, running */
    EXPECT_EQ(model.Clear(), 3u);
    const auto left = model.Entries();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].state, ORU_EXEC_ENTRY_RUNNING);
    EXPECT_EQ(left[1].state, ORU_EXEC_ENTRY_RUNNING);
    for (int32_t state : {1, 4, 5, 6, 8})
        EXPECT_TRUE(OruExecCanRemove(state)) << state;
    for (int32_t state : {2, 9})
        EXPECT_FALSE(OruExecCanRemove(state)) << state;
}

// State texts and style labels.
TEST(ExecSessionsModel, Texts)
{
    EXPECT_STREQ(OruExecStateKey(9), "wndExecSessionEntry.lblStatusCancelling");
    EXPECT_STREQ(OruExecStateKey(8), "wndExecSessionEntry.lblStatusError");
    EXPECT_STREQ(OruExecStateKey(3), "");
    EXPECT_STREQ(OruExecStyleLabelKey(0x04), "wndExecSessions.lblShell");
    EXPECT_STREQ(OruExecStyleLabelKey(0x03), "");
}

} // namespace
