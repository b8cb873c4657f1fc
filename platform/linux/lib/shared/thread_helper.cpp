/*
 * GUI-thread helpers (thread_helper.h). One process-wide lock and condition
 * variable serve every waiting caller: a call is short-lived and waking all
 * waiters on each completion costs nothing next to a dialog. A queued call
 * whose caller has given up (quitting) never runs its function, because the
 * function may refer to the caller's stack.
 */
#include "platform/linux/lib/shared/thread_helper.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <QCoreApplication>
#include <QDialog>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <QVariant>

namespace
{

/* Never destroyed: a worker may still wait in Invoke or Ask when the
 * process exits, and destroying a condition variable with a waiter blocks
 * the exit for ever. */
std::mutex& g_lock = *new std::mutex;
std::condition_variable& g_changed = *new std::condition_variable;
std::atomic<bool> g_quitting{false};

/* One waiting call; every field is guarded by g_lock. */
struct Waiter
{
    bool running = false;   /* the GUI thread has started the caller's code */
    bool done = false;      /* the answer is in result */
    bool abandoned = false; /* the caller returned without an answer */
    int result = 0;
};

/* Claims the call for the GUI thread; false when the caller has given up. */
bool Claim(const std::shared_ptr<Waiter>& waiter)
{
    std::lock_guard<std::mutex> hold(g_lock);
    if (waiter->abandoned || g_quitting.load())
    {
        waiter->abandoned = true;
        return false;
    }
    waiter->running = true;
    return true;
}

void Finish(const std::shared_ptr<Waiter>& waiter, int result)
{
    {
        std::lock_guard<std::mutex> hold(g_lock);
        if (waiter->done)
            return;
        waiter->done = true;
        waiter->result = result;
    }
    g_changed.notify_all();
}

/* Waits for the answer; with quitting and the caller's code not started,
 * gives up. True with *result set when answered. */
bool Wait(const std::shared_ptr<Waiter>& waiter, int* result)
{
    std::unique_lock<std::mutex> hold(g_lock);
    g_changed.wait(
        hold, [&]
        { return waiter->done || (g_quitting.load() && !waiter->running) || waiter->abandoned; });
    if (!waiter->done)
    {
        waiter->abandoned = true;
        return false;
    }
    *result = waiter->result;
    return true;
}

int DialogAnswer(const QDialog* dialog, int code)
{
    const QVariant answer = dialog->property(ORU_GUI_RESULT_PROPERTY);
    return answer.isValid() ? answer.toInt() : code;
}

} // namespace

bool OruGui_IsGuiThread()
{
    const QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void OruGui_Post(std::function<void()> fn)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !fn)
        return;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
}

int OruGui_Invoke(std::function<void()> fn)
{
    if (!fn || !QCoreApplication::instance() || g_quitting.load())
        return -1;
    if (OruGui_IsGuiThread())
    {
        fn();
        return 1;
    }
    auto waiter = std::make_shared<Waiter>();
    OruGui_Post(
        [waiter, &fn]
        {
            if (!Claim(waiter))
                return;
            fn();
            Finish(waiter, 1);
        });
    int result = 0;
    return Wait(waiter, &result) ? 1 : -1;
}

int OruGui_Ask(std::function<QDialog*()> makeDialog, uint32_t timeoutMs, int refusal)
{
    if (!makeDialog || !QCoreApplication::instance() || g_quitting.load())
        return refusal;

    if (OruGui_IsGuiThread())
    {
        QPointer<QDialog> dialog = makeDialog();
        if (!dialog)
            return refusal;
        bool timedOut = false;
        if (timeoutMs > 0)
            QTimer::singleShot(timeoutMs, dialog,
                               [&timedOut, dialog]
                               {
                                   timedOut = true;
                                   dialog->reject();
                               });
        const int code = dialog->exec();
        if (!dialog)
            return refusal;
        const int answer = timedOut || g_quitting.load() ? refusal : DialogAnswer(dialog, code);
        delete dialog.data();
        return answer;
    }

    auto waiter = std::make_shared<Waiter>();
    OruGui_Post(
        [waiter, &makeDialog, timeoutMs, refusal]
        {
            if (!Claim(waiter))
                return;
            QDialog* dialog = makeDialog();
            if (!dialog)
            {
                Finish(waiter, refusal);
                return;
            }
            QObject::connect(dialog, &QDialog::finished, dialog,
                             [waiter, dialog](int code)
                             {
                                 Finish(waiter, DialogAnswer(dialog, code));
                                 dialog->deleteLater();
                             });
            if (timeoutMs > 0)
                QTimer::singleShot(timeoutMs, dialog,
                                   [waiter, dialog, refusal]
                                   {
                                       Finish(waiter, refusal);
                                       dialog->reject();
                                   });
            /* From here on the dialog no longer needs the caller's objects; a
             * quit may release the caller while the dialog is still open. */
            {
                std::lock_guard<std::mutex> hold(g_lock);
                waiter->running = false;
            }
            g_changed.notify_all();
            dialog->open();
        });
    int result = refusal;
    return Wait(waiter, &result) ? result : refusal;
}

void OruGui_SetQuitting(bool quitting)
{
    {
        std::lock_guard<std::mutex> hold(g_lock);
        g_quitting.store(quitting);
    }
    g_changed.notify_all();
}

bool OruGui_IsQuitting() { return g_quitting.load(); }
