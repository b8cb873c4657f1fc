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

#include "utils/tsan_annotations.h"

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

/* A function on its way to the GUI thread, with the hand-off told to
 * ThreadSanitizer. The toolkit orders the hand-off twice, through its event
 * queue's lock and through the reference count of its queued call, both
 * inside the toolkit, which is not built with ThreadSanitizer and so looks
 * unordered to it:
 *   - the posting thread builds the queued call and then queues it; the GUI
 *     thread runs it. The toolkit copies or moves this object into the call
 *     as the last step of building it, so each copy and move releases its
 *     own address after its writes, and running acquires that address
 *     before touching anything;
 *   - the call is freed by whichever of the two threads drops the last
 *     reference to it, the posting thread when the GUI thread has already
 *     run it. Running releases the address when done, and destroying the
 *     queued copy acquires it first.
 * Destroying always acquires (also a queued call dropped unrun when its
 * object or the application goes): the address is the object's own, so a temporary of the
 * poster acquires only its own release, and posting threads are never
 * ordered against each other or against unrelated calls. */
class Handoff
{
public:
    explicit Handoff(std::function<void()> fn) : fn_(std::move(fn)) {}
    Handoff(const Handoff& other) : fn_(other.fn_) { ORU_TSAN_RELEASE(this); }
    Handoff(Handoff&& other) noexcept : fn_(std::move(other.fn_)) { ORU_TSAN_RELEASE(this); }
    Handoff& operator=(const Handoff&) = delete;
    Handoff& operator=(Handoff&&) = delete;
    ~Handoff() { ORU_TSAN_ACQUIRE(this); }

    void operator()()
    {
        ORU_TSAN_ACQUIRE(this);
        fn_();
        ORU_TSAN_RELEASE(this);
    }

private:
    std::function<void()> fn_;
};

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
    OruGui_PostTo(QCoreApplication::instance(), std::move(fn));
}

void OruGui_PostTo(QObject* context, std::function<void()> fn)
{
    if (!context || !fn)
        return;
    QMetaObject::invokeMethod(context, Handoff(std::move(fn)), Qt::QueuedConnection);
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
