/*
 * The front end's file-transfer object without a display: status texts,
 * entries from the channel's callbacks (applied only through the posted
 * calls), the user's operations and the window's menu and action rules.
 */
#include "platform/linux/app/file_transfer_channel_ex.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"

namespace
{

using quor::test::TempFolder;

int Accept(OruFileTransferChannel*, const OruFileTransferMsg*) { return 1; }
int Refuse(OruFileTransferChannel*, const OruFileTransferMsg*) { return -1; }

struct Recorder : OruFileTransferChannelDelegate
{
    std::vector<std::string> calls;
    void showTransfers() override { calls.push_back("show"); }
    void sendFile() override { calls.push_back("send"); }
    void didAddEntryAtIndex(size_t i) override { calls.push_back("add " + std::to_string(i)); }
    void didUpdateEntryAtIndex(size_t i) override { calls.push_back("upd " + std::to_string(i)); }
    void didRemoveObjectAtIndex(size_t i) override { calls.push_back("rm " + std::to_string(i)); }
};

class FileTransferObject : public ::testing::Test
{
protected:
    void SetUp() override
    {
        channel = OruFileTransferChannel_New(FALSE);
        ASSERT_NE(channel, nullptr);
        channel->enabled = 1;
        SetSends(Accept);
        object = OruFileTransferChannelEx_New(
            channel, FALSE, [this](std::function<void()> fn) { posted.push_back(std::move(fn)); });
        ASSERT_NE(object, nullptr);
        OruFileTransferChannelEx_SetTick(object, [this] { return now; });
        OruFileTransferChannelEx_SetDelegate(object, &delegate);
        channel->GetDownloadPath = [](OruFileTransferChannel*) -> const char* { return nullptr; };
        channel->downloadFolder = folder.Path() + "/in";
        source = folder.Path() + "/a.bin";
        std::ofstream(source, std::ios::binary) << std::string(1000, 'x');
    }
    void TearDown() override
    {
        OruFileTransferChannelEx_Free(object);
        RunPosted();
        OruFileTransferChannel_Free(channel);
    }
    void SetSends(OruFileTransferMsgFn fn)
    {
        OruFileTransferMsgFn* sends[] = {
            &channel->SendCapsetReq, &channel->SendCapsetRsp,   &channel->SendAbort,
            &channel->SendCreateReq, &channel->SendCreateRsp,   &channel->SendRetryReq,
            &channel->SendRetryRsp,  &channel->SendSuspendReq,  &channel->SendSuspendRsp,
            &channel->SendResumeReq, &channel->SendResumeRsp,   &channel->SendCancelReq,
            &channel->SendCancelRsp, &channel->SendCompleteReq, &channel->SendCompleteRsp,
            &channel->SendData};
        for (OruFileTransferMsgFn* slot : sends)
            *slot = fn;
    }
    void RunPosted()
    {
        for (size_t i = 0; i < posted.size(); i++)
            posted[i]();
        posted.clear();
    }
    OruFileTransferEntry* Entry(size_t i) { return OruFileTransferChannelEx_GetEntry(object, i); }
    /* The peer offers a file of size bytes under id: the channel's answer. */
    int ReceiveOffer(uint16_t id, uint64_t size, const char* name)
    {
        OruFileTransferMsg req{};
        req.type = ORU_FILE_TRANSFER_CREATE_REQ;
        req.id = id;
        req.size = size;
        req.name = name;
        return channel->RecvCreateReq(channel, &req);
    }

    TempFolder folder;
    std::string source;
    uint64_t now = 1000000;
    std::vector<std::function<void()>> posted;
    Recorder delegate;
    OruFileTransferChannel* channel = nullptr;
    OruFileTransferChannelEx* object = nullptr;
};

// Status texts by state; percent and time left follow the rate (5 MB of 10 MB in 4 s: 4 s left).
TEST(FileTransferEntry, StatusTexts)
{
    const struct
    {
        int state;
        uint64_t size, done, elapsed;
        const char* text;
    } cases[] = {
        {2, 10000000, 5000000, 4000,
         "4 seconds remaining - 4.8 MiB of 9.5 MiB (50%) - 1.2 MiB/sec"},
        {2, 10000000, 0, 4000, "0 bytes of 9.5 MiB (0%)"},
        {2, 10000, 3, 2500, "? remaining - 3 bytes of 9.8 KiB (0%) - 0/sec"},
        {2, 0, 0, 0, "0 bytes of 0 bytes (100%)"},
        {2, 10, 20, 0, "10 bytes of 10 bytes (100%)"},
        {3, 2048, 1024, 0, "Paused - 1024 bytes of 2.0 KiB (50%)"},
        {4, 1, 0, 0, "Cancelled"},
        {5, 2048, 2048, 61000, "Completed - 2.0 KiB in 1 minute, 1 second"},
        /* Whole seconds, rounded; under one second is one. */
        {5, 50000000, 50000000, 400, "Completed - 47.7 MiB in 1 second"},
        {5, 50000000, 50000000, 4499, "Completed - 47.7 MiB in 4 seconds"},
        {5, 50000000, 50000000, 4500, "Completed - 47.7 MiB in 5 seconds"},
        {5, 1, 1, 0, "Completed - 1 byte in 0 seconds"},
        {6, 1, 0, 0, "Failed - an unexpected error occurred"},
        {9, 1, 0, 0, ""},
    };
    for (const auto& c : cases)
    {
        OruFileTransferEntry entry;
        entry.rate = OruTransferRate_New(64);
        entry.state = c.state;
        entry.fileSize = c.size;
        entry.transferSize = c.done;
        entry.begTime = 1000;
        OruFileTransferEntry_Update(&entry, 1000 + c.elapsed);
        EXPECT_EQ(entry.statusText, c.text) << c.state << " " << c.done;
    }
}

// Sending adds an entry under the channel's id and shows the window; a failed offer marks it
// failed.
TEST_F(FileTransferObject, SendFileAddsEntry)
{
    ASSERT_EQ(OruFileTransferChannelEx_SendFile(object, source.c_str()), 1);
    ASSERT_EQ(OruFileTransferChannelEx_GetCount(object), 1);
    EXPECT_EQ(Entry(0)->sessionId, 1);
    EXPECT_EQ(Entry(0)->direction, 1);
    EXPECT_EQ(Entry(0)->fileName, "a.bin");
    EXPECT_EQ(Entry(0)->fileSize, 1000u);
    EXPECT_EQ(delegate.calls, (std::vector<std::string>{"add 0", "show"}));
    SetSends(Refuse);
    EXPECT_EQ(OruFileTransferChannelEx_SendFile(object, source.c_str()), -1);
    ASSERT_EQ(OruFileTransferChannelEx_GetCount(object), 2);
    EXPECT_EQ(Entry(0)->state, ORU_FT_ENTRY_FAILED);
}

// The channel's callbacks change entries only when the posted calls run.
TEST_F(FileTransferObject, CallbacksApplyOnPostedCalls)
{
    OruFileTransferSessionContext* t = nullptr;
    ASSERT_EQ(OruFileTransferChannelEx_SendFile(object, source.c_str()), 1);
    t = OruFileTransferChannel_GetSessionById(channel, 1);
    ASSERT_NE(t, nullptr);
    OruFileTransferMsg msg{};
    msg.id = 1;
    channel->OnSuspendReq(channel, t, &msg);
    EXPECT_EQ(Entry(0)->state, ORU_FT_ENTRY_TRANSFERRING);
    RunPosted();
    EXPECT_EQ(Entry(0)->state, ORU_FT_ENTRY_PAUSED);
    t->transferSize = 1000;
    channel->OnComplete(channel, t);
    RunPosted();
    EXPECT_EQ(Entry(0)->state, ORU_FT_ENTRY_COMPLETED);
    EXPECT_EQ(Entry(0)->transferSize, 1000u);
}

// A received offer adds a receiving entry; a second one for the same id refreshes it.
TEST_F(FileTransferObject, ReceivedOfferAddsOrRefreshes)
{
    ASSERT_EQ(ReceiveOffer(40, 5, "r.txt"), 1);
    RunPosted();
    ASSERT_EQ(OruFileTransferChannelEx_GetCount(object), 1);
    EXPECT_EQ(Entry(0)->direction, 0);
    EXPECT_EQ(Entry(0)->fileName, "r.txt");
    OruFileTransferMsg abort{};
    abort.type = ORU_FILE_TRANSFER_ABORT;
    abort.id = 40;
    ASSERT_EQ(channel->RecvAbort(channel, &abort), 1);
    RunPosted();
    EXPECT_EQ(Entry(0)->state, ORU_FT_ENTRY_FAILED);
    ASSERT_EQ(ReceiveOffer(40, 5, "r.txt"), 1);
    RunPosted();
    EXPECT_EQ(OruFileTransferChannelEx_GetCount(object), 1);
    EXPECT_EQ(Entry(0)->state, ORU_FT_ENTRY_TRANSFERRING);
    // A received entry cannot be retried.
    EXPECT_EQ(OruFileTransferChannelEx_Retry(object, 40), -1);
}

// A transfer's time runs from its offer to its end as they happened on the channel's thread,
// however late the GUI thread runs the posted calls: a 4-s transfer reads 4 seconds.
TEST_F(FileTransferObject, DurationFromTheEventsNotTheirPostedCalls)
{
    ASSERT_EQ(ReceiveOffer(41, 5, "timed.txt"), 1);
    now += 4000;
    OruFileTransferMsg data{};
    data.type = ORU_FILE_TRANSFER_DATA;
    data.id = 41;
    data.dataSize = 5;
    data.data = reinterpret_cast<const uint8_t*>("12345");
    ASSERT_EQ(channel->RecvData(channel, &data), 1);
    OruFileTransferMsg complete{};
    complete.type = ORU_FILE_TRANSFER_COMPLETE_REQ;
    complete.id = 41;
    ASSERT_EQ(channel->RecvCompleteReq(channel, &complete), 1);
    /* The GUI thread was busy all along. */
    now += 30000;
    RunPosted();
    ASSERT_EQ(OruFileTransferChannelEx_GetCount(object), 1);
    EXPECT_EQ(Entry(0)->state, ORU_FT_ENTRY_COMPLETED);
    EXPECT_EQ(Entry(0)->statusText, "Completed - 5 bytes in 4 seconds");
}

// Remove and Clear History keep transferring and paused entries; pause needs a live session.
TEST_F(FileTransferObject, RemoveAndClearKeepActive)
{
    for (int i = 0; i < 3; i++)
        ASSERT_EQ(OruFileTransferChannelEx_SendFile(object, source.c_str()), 1);
    /* ids 3, 2, 1 from the top */
    EXPECT_EQ(OruFileTransferChannelEx_Pause(object, 2), 1);
    EXPECT_EQ(Entry(1)->state, ORU_FT_ENTRY_PAUSED);
    EXPECT_EQ(OruFileTransferChannelEx_Cancel(object, 1), 1);
    EXPECT_EQ(OruFileTransferChannelEx_RemoveEntry(object, 3), -1);
    EXPECT_EQ(OruFileTransferChannelEx_RemoveEntry(object, 2), -1);
    EXPECT_EQ(OruFileTransferChannelEx_Pause(object, 77), -1);
    EXPECT_EQ(OruFileTransferChannelEx_ClearHistory(object), 1);
    EXPECT_EQ(OruFileTransferChannelEx_GetCount(object), 2);
    EXPECT_EQ(OruFileTransferChannelEx_RemoveEntry(object, 1), -1);
}

// Menu items and the row's action by state and direction.
TEST(FileTransferMenu, ItemsAndActions)
{
    OruFileTransferEntry sending, receiving;
    sending.direction = 1;
    const struct
    {
        OruFileTransferEntry* entry;
        int state;
        OruFileTransferMenuItem item;
        bool enabled, hidden;
    } cases[] = {
        {&sending, 2, ORU_FT_MENU_PAUSE, true, false},
        {&sending, 3, ORU_FT_MENU_PAUSE, false, true},
        {&sending, 3, ORU_FT_MENU_RESUME, true, false},
        {&sending, 5, ORU_FT_MENU_RESUME, false, true},
        {&sending, 4, ORU_FT_MENU_RETRY, true, false},
        {&receiving, 4, ORU_FT_MENU_RETRY, false, false},
        {&sending, 5, ORU_FT_MENU_REVEAL, true, false},
        {&sending, 6, ORU_FT_MENU_REMOVE, true, false},
        {&sending, 2, ORU_FT_MENU_REMOVE, false, false},
        {&sending, 4, ORU_FT_MENU_CANCEL, false, true},
        {nullptr, 0, ORU_FT_MENU_CANCEL, false, true},
        {nullptr, 0, ORU_FT_MENU_SEND_FILE, true, false},
    };
    for (const auto& c : cases)
    {
        if (c.entry)
            c.entry->state = c.state;
        const OruFileTransferMenuState s = OruFileTransfer_MenuState(c.entry, false, c.item);
        EXPECT_EQ(s.enabled, c.enabled) << c.state << " " << c.item;
        EXPECT_EQ(s.hidden, c.hidden) << c.state << " " << c.item;
    }
    EXPECT_FALSE(OruFileTransfer_MenuState(nullptr, true, ORU_FT_MENU_CLEAR_HISTORY).enabled);
    receiving.state = 4;
    EXPECT_EQ(OruFileTransfer_RowAction(&receiving), ORU_FT_ACTION_NONE);
    sending.state = 4;
    EXPECT_EQ(OruFileTransfer_RowAction(&sending), ORU_FT_ACTION_RETRY);
    sending.state = 3;
    EXPECT_EQ(OruFileTransfer_RowAction(&sending), ORU_FT_ACTION_CANCEL);
}

} // namespace
