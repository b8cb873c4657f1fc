/*
 * The file-transfer window offscreen: rows follow the object's entries,
 * the action button cancels, and the window goes with its object.
 */
#include "platform/linux/app/file_transfer_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QTableWidget>

#include <fstream>

#include "platform/linux/lib/shared/thread_helper.h"
#include "tests/support/temp_folder.h"

namespace
{

int Accept(OruFileTransferChannel*, const OruFileTransferMsg*) { return 1; }

// Show makes one window per object; sent files become rows; cancel works; close deletes the window.
TEST(FileTransferWindow, RowsFollowTheObject)
{
    quor::test::TempFolder folder;
    const std::string source = folder.Path() + "/report.txt";
    std::ofstream(source) << "hello";
    OruFileTransferChannel* channel = OruFileTransferChannel_New(FALSE);
    ASSERT_NE(channel, nullptr);
    channel->enabled = 1;
    channel->SendCreateReq = channel->SendCancelReq = Accept;
    OruFileTransferChannelEx* object = OruFileTransferChannelEx_New(
        channel, FALSE, [](std::function<void()> fn) { OruGui_Post(std::move(fn)); });
    ASSERT_NE(object, nullptr);
    OruFileTransferWindow_Show(object);
    QPointer<OruFileTransferWindowController> window =
        OruFileTransferWindowController::forChannel(object);
    ASSERT_FALSE(window.isNull());
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(OruFileTransferWindowController::forChannel(object), window.data());
    ASSERT_EQ(OruFileTransferChannelEx_SendFile(object, source.c_str()), 1);
    auto* table = window->findChild<QTableWidget*>();
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->rowCount(), 1);
    bool named = false;
    for (QLabel* label : table->cellWidget(0, 0)->findChildren<QLabel*>())
        named = named || label->text() == "report.txt";
    EXPECT_TRUE(named);
    window->actionButtonClicked(0);
    EXPECT_EQ(OruFileTransferChannelEx_GetEntry(object, 0)->state, ORU_FT_ENTRY_CANCELLED);
    OruFileTransferChannelEx_Free(object);
    for (int i = 0; i < 10 && !window.isNull(); i++)
    {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_TRUE(window.isNull());
    OruFileTransferChannel_Free(channel);
}

} // namespace
