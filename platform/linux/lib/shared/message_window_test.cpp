/*
 * The message box: which buttons, icon and default each type gives, and the
 * box itself answered on the GUI thread and from a worker.
 */
#include "platform/linux/lib/shared/message_window.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "platform/linux/lib/shared/shell_test_env.h"

namespace
{

struct DescribeCase
{
    uint32_t type;
    std::vector<int> results;
    OruMessageIcon icon;
    int returnResult; /* what Return presses */
};

/* Each type's buttons left to right, its icon and its default button. */
TEST(MessageWindowDescribe, TypeTable)
{
    const DescribeCase cases[] = {
        {0x0, {1}, OruMessageIcon::Info, 1},
        {0x31, {1, 2}, OruMessageIcon::Warning, 1},
        {0x104, {6, 7}, OruMessageIcon::Info, 7},
        {0x301, {1, 2}, OruMessageIcon::Info, 1},
        {0x4000, {1, 9}, OruMessageIcon::Info, 1},
        {0x4100, {1, 9}, OruMessageIcon::Info, 9},
        {0x12, {3, 4, 5}, OruMessageIcon::Error, 3},
        {0x23, {6, 7, 2}, OruMessageIcon::Question, 6},
        {0x205, {4, 2}, OruMessageIcon::Info, 4},
        {0x206, {2, 10, 11}, OruMessageIcon::Info, 11},
        {0x4306, {2, 10, 11, 9}, OruMessageIcon::Info, 9},
        {0x5F, {1}, OruMessageIcon::Info, 1},
        {0x4400, {1, 9}, OruMessageIcon::Info, 1},
    };
    for (const DescribeCase& c : cases)
    {
        SCOPED_TRACE(c.type);
        const OruMessageDescription description = OruMessageWindow_Describe(c.type);
        std::vector<int> results;
        for (const OruMessageButton& button : description.buttons)
            results.push_back(button.result);
        EXPECT_EQ(results, c.results);
        EXPECT_EQ(description.icon, c.icon);
        ASSERT_LT(description.defaultIndex, description.buttons.size());
        EXPECT_EQ(description.buttons[description.defaultIndex].result, c.returnResult);
    }
}

/* On the GUI thread the clicked button's code comes back; a NULL caption
 * shows no informative text. */
TEST(MessageWindow, GuiThreadReturnsClickedCode)
{
    AnsweredBox seen;
    seen.informative = QStringLiteral("unset");
    AnswerNextBox(QStringLiteral("Cancel"), &seen);
    EXPECT_EQ(OruMessageWindow_MessageBox(nullptr, "Quit?", nullptr, 0x31), ORU_MB_CANCEL);
    EXPECT_EQ(seen.text, QStringLiteral("Quit?"));
    EXPECT_TRUE(seen.informative.isEmpty());

    AnswerNextBox(QStringLiteral("Help"));
    EXPECT_EQ(OruMessageWindow_MessageBox(nullptr, "x", "", 0x4000), ORU_MB_HELP);
}

/* Peer text is shown as plain text. */
TEST(MessageWindow, TextIsPlain)
{
    Qt::TextFormat format = Qt::RichText;
    ActOnGuiUntil(
        [&]
        {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return false;
            format = box->textFormat();
            box->buttons().first()->click();
            return true;
        });
    EXPECT_EQ(OruMessageWindow_MessageBox(nullptr, "<b>bold</b>", nullptr, 0), ORU_MB_OK);
    EXPECT_EQ(format, Qt::PlainText);
}

/* A worker waits for the user's answer and gets the clicked code. */
TEST(MessageWindow, WorkerGetsClickedCode)
{
    std::atomic<int> result{0};
    std::atomic<bool> done{false};
    std::thread worker(
        [&]
        {
            result = OruMessageWindow_MessageBox(nullptr, "Retry?", "caption", 0x105);
            done = true;
        });
    AnswerNextBox(QStringLiteral("Retry"));
    PumpEventsUntil([&] { return done.load(); }, 20000);
    worker.join();
    EXPECT_EQ(result.load(), ORU_MB_RETRY);
}

/* A box that comes by itself (queued from a worker) while the user's dialog
 * opens does not cover that dialog: it comes once the dialog is closed. */
TEST(MessageWindow, QueuedBoxWaitsForTheOpenDialog)
{
    QDialog dialog;
    QWidget* modalWhileOpen = nullptr;
    ActOnGuiUntil(
        [&]
        {
            if (QApplication::activeModalWidget() != &dialog)
                return false;
            /* Long enough for the queued box to have come, were it shown. */
            PumpEventsUntil([] { return false; }, 300);
            modalWhileOpen = QApplication::activeModalWidget();
            dialog.accept();
            return true;
        });
    std::thread worker([] { OruMessageWindow_MessageBoxAsync(nullptr, "lost", nullptr, 0x10); });
    worker.join();
    dialog.exec();
    EXPECT_EQ(modalWhileOpen, &dialog);
    QMessageBox* box = nullptr;
    PumpEventsUntil(
        [&]
        {
            box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            return box != nullptr;
        },
        20000);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("lost"));
    box->close();
}

} // namespace
