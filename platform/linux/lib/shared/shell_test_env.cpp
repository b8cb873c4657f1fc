/*
 * The QApplication of the shell tests, on the offscreen platform, made once
 * before the first test and kept for the whole run. Languages come from the
 * embedded English file.
 */
#include "platform/linux/lib/shared/shell_test_env.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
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

void AnswerNextBox(const QString& title, AnsweredBox* seen, std::source_location where)
{
    ActOnGuiUntil(
        [=]
        {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return false;
            for (QAbstractButton* button : box->buttons())
                if (title.isEmpty() || button->text() == title)
                {
                    if (seen)
                    {
                        seen->text = box->text();
                        seen->informative = box->informativeText();
                        ++seen->count;
                    }
                    button->click();
                    return true;
                }
            return false;
        },
        where);
}

PrivateBus::PrivateBus() : daemon_({"dbus-daemon", "--session", "--nofork", "--print-address"})
{
    /* The address is the whole line that starts with the transport's name;
     * the daemon's warnings, if any, come on the same pipe. */
    (void)quor::test::WaitUntil(
        [this]
        {
            daemon_.Drain();
            const std::string& output = daemon_.Output();
            const size_t start = output.find("unix:");
            const size_t end = start == std::string::npos ? start : output.find('\n', start);
            if (end == std::string::npos)
                return false;
            address_ = QString::fromStdString(output.substr(start, end - start)).trimmed();
            return true;
        },
        10000);
}

QString DescribeScreen()
{
    QStringList lines;
    QWidget* modal = QApplication::activeModalWidget();
    for (QWidget* widget : QApplication::topLevelWidgets())
    {
        if (!widget->isVisible())
            continue;
        QString line =
            QStringLiteral("%1 \"%2\"")
                .arg(QString::fromLatin1(widget->metaObject()->className()), widget->windowTitle());
        if (auto* box = qobject_cast<QMessageBox*>(widget))
            line += QStringLiteral(": \"%1\" \"%2\"").arg(box->text(), box->informativeText());
        if (widget == modal)
            line += QStringLiteral(" (the active modal window)");
        lines << line;
    }
    return lines.isEmpty() ? QStringLiteral("no window") : lines.join(QLatin1Char('\n'));
}

void ActOnGuiUntil(std::function<bool()> action, std::source_location where)
{
    /* How long one modal window may stay up while the step waits for
     * another. */
    constexpr int kStuckMs = 30000;
    struct Step
    {
        QPointer<QWidget> modal; /* the modal window watched, or closed last */
        QElapsedTimer since;
        bool failed = false;
    };
    auto step = std::make_shared<Step>();
    QTimer* timer = NewHelperTimer();
    QObject::connect(timer, &QTimer::timeout, timer,
                     [timer, action, where, step]
                     {
                         QWidget* modal = QApplication::activeModalWidget();
                         if (!step->failed)
                         {
                             if (action())
                             {
                                 timer->stop();
                                 timer->deleteLater();
                                 return;
                             }
                             if (modal != step->modal)
                             {
                                 step->modal = modal;
                                 step->since.start();
                                 return;
                             }
                             if (!modal || step->since.elapsed() < quor::test::Scaled(kStuckMs))
                                 return;
                             step->failed = true;
                             step->modal = nullptr;
                             ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
                                 << "a GUI step waited " << quor::test::Scaled(kStuckMs) / 1000
                                 << " s while another modal window stayed up; on screen:\n"
                                 << DescribeScreen().toStdString();
                         }
                         /* Failed: close what is modal, one window at a time, until
                          * nothing is. */
                         if (!modal)
                         {
                             timer->stop();
                             timer->deleteLater();
                             return;
                         }
                         if (modal == step->modal && step->since.elapsed() < 1000)
                             return; /* its close is on its way */
                         step->modal = modal;
                         step->since.start();
                         /* Closed from the event loop, not inside this timer: closing may
                          * open another box, which the next rounds close. */
                         QTimer::singleShot(0, modal,
                                            [modal]
                                            {
                                                if (auto* dialog = qobject_cast<QDialog*>(modal))
                                                    dialog->reject();
                                                else
                                                    modal->close();
                                            });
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
