/*
 * The GUI-thread helpers: where functions run, that callers wait, and that
 * quitting releases every waiting worker.
 */
#include "platform/linux/lib/shared/thread_helper.h"

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QThread>
#include <QTimer>

#include "platform/linux/lib/shared/shell_test_env.h"

namespace
{

/* Invoke from a worker runs on the GUI thread and returns after it ran;
 * on the GUI thread it runs inline. */
TEST(ThreadHelper, InvokeRunsOnGuiThread)
{
    bool inline_ = false;
    EXPECT_EQ(OruGui_Invoke([&] { inline_ = OruGui_IsGuiThread(); }), 1);
    EXPECT_TRUE(inline_);

    std::atomic<bool> onGui{false};
    std::atomic<int> result{0};
    std::atomic<bool> done{false};
    std::thread worker(
        [&]
        {
            result = OruGui_Invoke([&] { onGui = OruGui_IsGuiThread(); });
            done = true;
        });
    PumpEventsUntil([&] { return done.load(); }, 20000);
    worker.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_TRUE(onGui.load());
}

/* Post queues without waiting. */
TEST(ThreadHelper, PostRunsLater)
{
    bool ran = false;
    OruGui_Post([&] { ran = true; });
    EXPECT_FALSE(ran);
    PumpEventsUntil([&] { return ran; }, 20000);
    EXPECT_TRUE(ran);
}

/* PostTo from a worker runs on the GUI thread and sees what the worker wrote
 * before posting (a ThreadSanitizer build reports the text otherwise); a call
 * for an object deleted before it runs, or for none, is dropped. */
TEST(ThreadHelper, PostToRunsForLiveObjectsOnly)
{
    QObject live;
    QObject* gone = new QObject;
    std::string text;
    std::atomic<bool> posted{false};
    std::atomic<bool> ran{false};
    std::atomic<bool> droppedRan{false};
    std::thread worker(
        [&]
        {
            OruGui_PostTo(gone, [&] { droppedRan = true; });
            OruGui_PostTo(nullptr, [&] { droppedRan = true; });
            posted = true;
            text = "from the worker";
            OruGui_PostTo(&live,
                          [&]
                          {
                              EXPECT_TRUE(OruGui_IsGuiThread());
                              EXPECT_EQ(text, "from the worker");
                              ran = true;
                          });
        });
    for (int i = 0; i < 2000 && !posted.load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    delete gone;
    PumpEventsUntil([&] { return ran.load(); }, 20000);
    worker.join();
    EXPECT_TRUE(ran.load());
    EXPECT_FALSE(droppedRan.load());
}

/* A worker's dialog answers with its stated result; at the time-out it is
 * closed and the refusal returned. */
TEST(ThreadHelper, AskFromWorkerAndTimeout)
{
    std::atomic<int> result{0};
    std::atomic<bool> done{false};
    std::thread worker(
        [&]
        {
            result = OruGui_Ask(
                []
                {
                    auto* dialog = new QDialog();
                    QTimer::singleShot(0, dialog,
                                       [dialog]
                                       {
                                           dialog->setProperty(ORU_GUI_RESULT_PROPERTY, 42);
                                           dialog->accept();
                                       });
                    return dialog;
                },
                0, -7);
            done = true;
        });
    PumpEventsUntil([&] { return done.load(); }, 20000);
    worker.join();
    EXPECT_EQ(result.load(), 42);

    done = false;
    std::thread timed(
        [&]
        {
            result = OruGui_Ask([] { return new QDialog(); }, 50, -7);
            done = true;
        });
    PumpEventsUntil([&] { return done.load(); }, 20000);
    timed.join();
    EXPECT_EQ(result.load(), -7);

    /* The same on the GUI thread itself (exec). */
    EXPECT_EQ(OruGui_Ask([] { return new QDialog(); }, 50, -8), -8);
}

/* Once quitting, a worker waiting for a queued call is released with the
 * failure result, and new calls fail at once. */
TEST(ThreadHelper, QuittingReleasesWorkers)
{
    std::atomic<int> result{0};
    std::atomic<bool> done{false};
    std::atomic<bool> ran{false};
    std::thread worker(
        [&]
        {
            result = OruGui_Invoke([&] { ran = true; });
            done = true;
        });
    /* The GUI thread does not pump: the worker can only be released by the
     * quit. Give it a moment to queue its call, then quit. */
    for (int i = 0; i < 20 && !done.load(); ++i)
        QThread::msleep(5);
    OruGui_SetQuitting(true);
    worker.join();
    QCoreApplication::processEvents();
    OruGui_SetQuitting(false);
    EXPECT_EQ(result.load(), ran.load() ? 1 : -1);
    EXPECT_TRUE(done.load());

    OruGui_SetQuitting(true);
    EXPECT_EQ(OruGui_Invoke([] {}), -1);
    EXPECT_EQ(OruGui_Ask([] { return new QDialog(); }, 0, -3), -3);
    OruGui_SetQuitting(false);
}

} // namespace
