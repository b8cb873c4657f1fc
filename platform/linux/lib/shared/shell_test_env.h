/*
 * Support of the shell tests (platform_shell_test): the process-wide
 * offscreen QApplication is made by a global test environment.
 */
#pragma once

#include <filesystem>
#include <functional>
#include <source_location>

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>

#include "core/app.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

/* A message bus of the test's own (dbus-daemon --session), ended with this
 * object. Programs started with Variable() in their environment use it. */
class PrivateBus
{
public:
    /* Waits at most 10 s (grown by the run's slowdown factor) for the
     * daemon's address. */
    PrivateBus();
    ~PrivateBus() { daemon_.Terminate(); }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    /* Its address; empty when the daemon gave none. */
    const QString& Address() const { return address_; }
    /* DBUS_SESSION_BUS_ADDRESS=<its address>. */
    std::string Variable() const { return "DBUS_SESSION_BUS_ADDRESS=" + address_.toStdString(); }
    /* What the daemon printed. */
    const std::string& Output() const { return daemon_.Output(); }

private:
    OruTestProcess daemon_;
    QString address_;
};

/* Runs the GUI event loop until condition holds or timeoutMs (grown by the
 * run's slowdown factor) have passed. */
void PumpEventsUntil(const std::function<bool()>& condition, int timeoutMs);

/* What the answered box showed. */
struct AnsweredBox
{
    QString text;
    QString informative;
    int count = 0;
};

/* Clicks the button titled title (the first button when title is empty) of
 * the next modal message box, polling from a timer; records what it showed
 * in *seen when seen is not NULL (it must outlive the answer). Bounded as
 * ActOnGuiUntil is. */
void AnswerNextBox(const QString& title, AnsweredBox* seen = nullptr,
                   std::source_location where = std::source_location::current());

/* Runs action from a GUI timer every 10 ms until it returns true (for
 * answering the next modal dialog of a given kind). When one modal window
 * stays up for 30 s (grown by the slowdown factor) without the action
 * acting, the step fails the test, naming where it was set up and every
 * window on screen, and closes each modal window in turn, so that the
 * test's exec() returns instead of hanging. */
void ActOnGuiUntil(std::function<bool()> action,
                   std::source_location where = std::source_location::current());

/* Every visible top-level window, one a line: its class, title, and a
 * message box's texts; the active modal window is marked. */
QString DescribeScreen();

/* Stands in for the desktop while it lives: every http, https and file URL
 * that QDesktopServices::openUrl is given is recorded instead of opened. */
class RecordingUrlHandler : public QObject
{
    Q_OBJECT

public:
    RecordingUrlHandler();
    ~RecordingUrlHandler() override;

    QList<QUrl> opened;
    /* Whether the last URL arrived on the GUI thread. */
    bool onGuiThread = false;

public slots:
    void open(const QUrl& url);
};

/* The application's folders inside a test's temporary folder: HOME at
 * home/, the data folder at data/ (both made) and the system folder at
 * system/, each set through env so the test's end restores them. True when
 * both folders exist and the three variables are set. */
inline bool UseAppFolders(const quor::test::TempFolder& temp, quor::test::ScopedEnv& env)
{
    std::error_code error;
    std::filesystem::create_directories(temp.Path("data"), error);
    std::filesystem::create_directories(temp.Path("home"), error);
    return !error && env.Set("HOME", temp.Path("home")) &&
           env.Set(ORU_ENV_DATA_DIR, temp.Path("data")) &&
           env.Set(ORU_ENV_SYSTEM_DIR, temp.Path("system"));
}
