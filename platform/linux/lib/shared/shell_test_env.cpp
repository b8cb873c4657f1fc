/*
 * The QApplication of the shell tests, on the offscreen platform, made once
 * before the first test and kept for the whole run. Languages come from the
 * embedded English file.
 */
#include "platform/linux/lib/shared/shell_test_env.h"

#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QProcess>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include "utils/i18n.h"

namespace
{

class ShellEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        static int argc = 1;
        static char name[] = "quor-shell-test";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
        OruI18n* i18n = OruI18n_Get(FALSE);
        ASSERT_NE(i18n, nullptr);
        ASSERT_EQ(OruI18n_Init(i18n), 1);
    }

    QApplication* app_ = nullptr;
};

const auto* g_environment = ::testing::AddGlobalTestEnvironment(new ShellEnvironment);

/* The timers of AnswerNextBox and ActOnGuiUntil that have not acted yet. */
std::vector<QPointer<QTimer>>& HelperTimers()
{
    static std::vector<QPointer<QTimer>> timers;
    return timers;
}

QTimer* NewHelperTimer()
{
    auto* timer = new QTimer();
    HelperTimers().emplace_back(timer);
    return timer;
}

/* One test's leftovers must not act in the next test of the process: at the
 * end of each test, helper timers that never acted (they would answer the
 * next test's boxes, with pointers into the ended test) and message boxes
 * still shown without a parent (they would stay modal over the next test's
 * windows) are deleted. */
class DropLeftovers : public ::testing::EmptyTestEventListener
{
    void OnTestEnd(const ::testing::TestInfo&) override
    {
        for (QPointer<QTimer>& timer : HelperTimers())
            delete timer.data();
        HelperTimers().clear();
        if (!QApplication::instance())
            return;
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget) && !widget->parent() && widget->isVisible())
                delete widget;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

[[maybe_unused]] const bool g_dropping = []
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new DropLeftovers);
    return true;
}();

} // namespace

void PumpEventsUntil(const std::function<bool()>& condition, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    const qint64 bound = quor::test::Scaled(timeoutMs);
    while (!condition() && timer.elapsed() < bound)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void AnswerNextBox(const QString& title, AnsweredBox* seen)
{
    QTimer* timer = NewHelperTimer();
    QObject::connect(timer, &QTimer::timeout, timer,
                     [=]
                     {
                         auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                         if (!box)
                             return;
                         for (QAbstractButton* button : box->buttons())
                             if (title.isEmpty() || button->text() == title)
                             {
                                 if (seen)
                                 {
                                     seen->text = box->text();
                                     seen->informative = box->informativeText();
                                     ++seen->count;
                                 }
                                 timer->stop();
                                 timer->deleteLater();
                                 button->click();
                                 return;
                             }
                     });
    timer->start(10);
}

QString FirstLine(QProcess* process)
{
    for (int i = 0; i < 100 && !process->canReadLine(); ++i)
        process->waitForReadyRead(100);
    return QString::fromUtf8(process->readLine()).trimmed();
}

void StopProcess(QProcess* process)
{
    if (process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(10000))
    {
        process->kill();
        process->waitForFinished(10000);
    }
}

void ActOnGuiUntil(std::function<bool()> action)
{
    QTimer* timer = NewHelperTimer();
    QObject::connect(timer, &QTimer::timeout, timer,
                     [timer, action]
                     {
                         if (!action())
                             return;
                         timer->stop();
                         timer->deleteLater();
                     });
    timer->start(10);
}

RecordingUrlHandler::RecordingUrlHandler()
{
    for (const char* scheme : {"http", "https", "file"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), this, "open");
}

RecordingUrlHandler::~RecordingUrlHandler()
{
    for (const char* scheme : {"http", "https", "file"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
}

void RecordingUrlHandler::open(const QUrl& url)
{
    opened.append(url);
    onGuiThread = QThread::currentThread() == QCoreApplication::instance()->thread();
}

/* Fontconfig keeps a cache for the life of the process that the leak
 * checker reports at exit; it is not ours to free. */
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }
