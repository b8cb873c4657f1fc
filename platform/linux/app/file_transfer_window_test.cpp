/*
 * The file-transfer window offscreen: rows follow the object's entries,
 * the action button cancels, the rows carry their images, and the window
 * goes with its object or with the session window.
 */
#include "platform/linux/app/file_transfer_window.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>

#include <fstream>

#include "platform/linux/lib/shared/shell_test_env.h"
#include "platform/linux/lib/shared/thread_helper.h"
#include "tests/support/temp_folder.h"

namespace
{

int AcceptSend(OruFileTransferChannel*, const OruFileTransferMsg*) { return 1; }

// Show makes one window per object; sent files become rows; cancel works; close deletes the window.
TEST(FileTransferWindow, RowsFollowTheObject)
{
    quor::test::TempFolder folder;
    const std::string source = folder.Path() + "/report.txt";
    std::ofstream(source) << "hello";
    OruFileTransferChannel* channel = OruFileTransferChannel_New(FALSE);
    ASSERT_NE(channel, nullptr);
    channel->enabled = 1;
    channel->SendCreateReq = channel->SendCancelReq = AcceptSend;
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

QImage Image(const QLabel* label) { return label->pixmap().toImage(); }

// A row shows its file type's icon, the upload image for a file sent, the cancel image while it
// moves and the error image only once it failed; closing it with the session leaves the object
// without a window, and the next show makes a new one.
TEST(FileTransferWindow, ImagesAndCloseWithTheSession)
{
    quor::test::TempFolder folder;
    const std::string source = folder.Path() + "/notes.txt";
    std::ofstream(source) << "hello";
    OruFileTransferChannel* channel = OruFileTransferChannel_New(FALSE);
    ASSERT_NE(channel, nullptr);
    channel->enabled = 1;
    channel->SendCreateReq = AcceptSend;
    OruFileTransferChannelEx* object = OruFileTransferChannelEx_New(
        channel, FALSE, [](std::function<void()> fn) { OruGui_Post(std::move(fn)); });
    ASSERT_NE(object, nullptr);
    OruFileTransferWindow_Close(object); /* no window yet: nothing */
    QPointer<OruFileTransferWindowController> window =
        OruFileTransferWindowController::forChannel(object);
    ASSERT_FALSE(window.isNull());
    ASSERT_EQ(OruFileTransferChannelEx_SendFile(object, source.c_str()), 1);
    QWidget* cell = window->findChild<QTableWidget*>()->cellWidget(0, 0);
    ASSERT_NE(cell, nullptr);
    const QStyle* style = window->style();
    EXPECT_FALSE(cell->findChild<QLabel*>("imgFileType")->pixmap().isNull());
    EXPECT_EQ(Image(cell->findChild<QLabel*>("imgStatus")),
              style->standardIcon(QStyle::SP_ArrowUp).pixmap(16, 16).toImage());
    EXPECT_FALSE(cell->findChild<QToolButton*>("butAction")->icon().isNull());
    EXPECT_TRUE(cell->findChild<QLabel*>("imgError")->isHidden());
    OruFileTransferEntry_SetTransferState(OruFileTransferChannelEx_GetEntry(object, 0),
                                          ORU_FT_ENTRY_FAILED, 0);
    window->didUpdateEntryAtIndex(0);
    EXPECT_FALSE(cell->findChild<QLabel*>("imgError")->isHidden());
    EXPECT_TRUE(cell->findChild<QToolButton*>("butAction")->isHidden());

    OruFileTransferWindow_Close(object);
    EXPECT_EQ(OruFileTransferWindowController::existingFor(object), nullptr);
    for (int i = 0; i < 10 && !window.isNull(); i++)
    {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_TRUE(window.isNull());
    /* No delegate is left behind: the next entry reaches no window, and a
     * show makes a new one with both rows. */
    ASSERT_EQ(OruFileTransferChannelEx_SendFile(object, source.c_str()), 1);
    QPointer<OruFileTransferWindowController> again =
        OruFileTransferWindowController::forChannel(object);
    ASSERT_FALSE(again.isNull());
    EXPECT_EQ(again->findChild<QTableWidget*>()->rowCount(), 2);
    OruFileTransferChannelEx_Free(object);
    for (int i = 0; i < 10 && !again.isNull(); i++)
    {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    EXPECT_TRUE(again.isNull());
    OruFileTransferChannel_Free(channel);
}

// The sharing side's window comes hidden with its object; a file that
// arrives shows it with the file's row on the screen: name, progress and
// the cancel button, which cancels it.
TEST(FileTransferWindow, IncomingFileShowsItsRow)
{
    quor::test::TempFolder folder;
    OruFileTransferChannel* channel = OruFileTransferChannel_New(TRUE);
    ASSERT_NE(channel, nullptr);
    channel->enabled = 1;
    channel->SendCreateRsp = channel->SendCancelReq = channel->SendCancelRsp = AcceptSend;
    channel->SendAbort = AcceptSend;
    channel->GetDownloadPath = [](OruFileTransferChannel*) -> const char* { return nullptr; };
    channel->downloadFolder = folder.Path() + "/in";
    OruFileTransferChannelEx* object = OruFileTransferChannelEx_New(
        channel, TRUE, [](std::function<void()> fn) { OruGui_Post(std::move(fn)); });
    ASSERT_NE(object, nullptr);
    OruFileTransferWindow_Load(object);
    QPointer<OruFileTransferWindowController> window =
        OruFileTransferWindowController::existingFor(object);
    ASSERT_FALSE(window.isNull());
    EXPECT_FALSE(window->isVisible());
    OruFileTransferMsg req{};
    req.type = ORU_FILE_TRANSFER_CREATE_REQ;
    req.id = 7;
    req.size = 1 << 30;
    req.name = "arriving.bin";
    ASSERT_EQ(channel->RecvCreateReq(channel, &req), 1);
    auto* table = window->findChild<QTableWidget*>();
    PumpEventsUntil([&] { return window->isVisible() && table->rowCount() == 1; }, 5000);
    ASSERT_TRUE(window->isVisible());
    ASSERT_EQ(table->rowCount(), 1);
    PumpEventsUntil([] { return false; }, 100);
    QWidget* cell = table->cellWidget(0, 0);
    ASSERT_NE(cell, nullptr);
    EXPECT_TRUE(cell->isVisible());
    EXPECT_GT(table->rowHeight(0), 0);
    EXPECT_TRUE(table->viewport()->rect().intersects(cell->geometry())) << cell->geometry().x();
    auto* name = cell->findChild<QLabel*>("txtFilename");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->text(), "arriving.bin");
    auto* button = cell->findChild<QToolButton*>("butAction");
    EXPECT_TRUE(button->isVisible());
    window->actionButtonClicked(0);
    PumpEventsUntil(
        [&]
        { return OruFileTransferChannelEx_GetEntry(object, 0)->state == ORU_FT_ENTRY_CANCELLED; },
        5000);
    EXPECT_EQ(OruFileTransferChannelEx_GetEntry(object, 0)->state, ORU_FT_ENTRY_CANCELLED);
    OruFileTransferChannelEx_Free(object);
    for (int i = 0; i < 10 && !window.isNull(); i++)
    {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    OruFileTransferChannel_Free(channel);
}

} // namespace
