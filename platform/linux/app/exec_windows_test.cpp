/*
 * The remote-execution windows offscreen: the New menu against the
 * announced styles and the exec right, a command sent from the exec window
 * whose kept output tail reaches the detail view, Remove and Clear through
 * the context menu leaving running and cancelling rows, the truncation
 * question of a long script file, and the channel's close reaching the
 * window. Commands run for real on the sharing end of a loopback session;
 * every wait is bounded.
 */
#include <gtest/gtest.h>

/* Before Qt's headers: the loopback fixture names a variable "slots". */
#include "platform/linux/app/exec_test_ends.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QMenuBar>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>

#include "core/access_control.h"
#include "platform/linux/app/exec_sessions_window.h"
#include "platform/linux/app/exec_window.h"
#include "platform/linux/app/session_window.h"
#include "platform/linux/lib/shared/shell_test_env.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_folder.h"

namespace
{

using namespace quor::app;
using quor::channel_test::Side;
using quor::exec_test::Ends;

constexpr int kWaitMs = 20000;

/* The viewer's access control with the exec right on or off. */
struct Access
{
    explicit Access(bool enabled)
    {
        access = OruAccessControl_New(ORU_ACCESS_CONTROL_SIDE_VIEWER);
        ORU_ACCESS_CONTROL_LIST list{};
        list.count = 1;
        list.defs[0] = {ORU_ACCESS_CONTROL_EXEC,
                        static_cast<uint16_t>(enabled ? ORU_ACCESS_CONTROL_FLAG_ENABLED : 0)};
        EXPECT_TRUE(OruAccessControl_SetList(access, &list));
    }
    ~Access() { OruAccessControl_Free(access); }
    OruAccessControl* access = nullptr;
};

/* A viewer object that announces mask without any channel behind it. */
struct Announced
{
    explicit Announced(uint32_t mask)
    {
        channel = std::make_unique<oru_exec_channel>();
        channel->serverStyles = mask;
        object.channel = channel.get();
    }
    std::unique_ptr<oru_exec_channel> channel;
    OruExecChannelEx object;
};

/* The style items of the menu as the user sees it: (style, enabled). */
std::vector<std::pair<uint32_t, bool>> Items(QMenu* menu)
{
    emit menu->aboutToShow();
    std::vector<std::pair<uint32_t, bool>> items;
    for (QAction* action : menu->actions())
        if (!action->isSeparator())
            items.emplace_back(action->data().toUInt(), action->isEnabled());
    return items;
}

std::vector<uint32_t> EnabledStyles(QMenu* menu)
{
    std::vector<uint32_t> styles;
    for (const auto& [style, enabled] : Items(menu))
        if (enabled)
            styles.push_back(style);
    return styles;
}

/* Sends command from a Command window (or one of another style) of the
 * sessions window. */
void Execute(OruExecSessionsWindowController& window, const char* command, uint32_t style = 0x02)
{
    QPointer<OruExecWindowController> exec = window.newSession(style, nullptr);
    ASSERT_TRUE(exec);
    exec->txtCommand->setText(QString::fromUtf8(command));
    exec->btnExecute->click();
    EXPECT_EQ(exec->result(), 1);
}

QString Status(OruExecSessionsWindowController& window, int row)
{
    const QTableWidgetItem* item = window.table()->item(row, 1);
    return item ? item->text() : QString();
}

// The window's New menu: 0xC7 leaves Process, Batch and PowerShell disabled; the exec right off
// disables all eight; nothing announced gives the one disabled item; the session window's menu
// gets the items above its own.
TEST(ExecWindows, NewMenuFollowsStylesAndRight)
{
    Announced announced(0xC7);
    Access on(true);
    OruExecSessionsWindowController window(&announced.object, nullptr, on.access);
    const auto items = Items(window.newMenu());
    ASSERT_EQ(items.size(), 8u);
    EXPECT_EQ(EnabledStyles(window.newMenu()),
              (std::vector<uint32_t>{0x01, 0x02, 0x04, 0x40, 0x80}));
    EXPECT_TRUE(window.newMenu()->actions().last()->isSeparator());

    Access off(false);
    OruExecSessionsWindowController noRight(&announced.object, nullptr, off.access);
    EXPECT_EQ(Items(noRight.newMenu()).size(), 8u);
    EXPECT_TRUE(EnabledStyles(noRight.newMenu()).empty());

    Announced nothing(0);
    OruExecSessionsWindowController notReady(&nothing.object, nullptr, on.access);
    ASSERT_EQ(Items(notReady.newMenu()).size(), 1u);
    EXPECT_TRUE(EnabledStyles(notReady.newMenu()).empty());

    QWidget owner;
    auto* sessionMenu = new QMenu(&owner);
    QAction* fixed = sessionMenu->addAction(QStringLiteral("Show Execution Sessions"));
    EXPECT_EQ(window.populateNewMenu(0, sessionMenu), 9);
    EXPECT_EQ(sessionMenu->actions().size(), 10);
    EXPECT_EQ(sessionMenu->actions().last(), fixed);
    /* Choosing Command opens its exec window over the menu's window. */
    sessionMenu->actions()[1]->trigger();
    auto* exec = owner.findChild<OruExecWindowController*>();
    ASSERT_NE(exec, nullptr);
    EXPECT_EQ(exec->execStyle(), 0x02u);
    EXPECT_TRUE(exec->isVisible());
    exec->btnCancel->click();
    EXPECT_EQ(exec->result(), 0);
}

// A command sent from the exec window is listed; of its 10,000 bytes of output the detail view
// shows the last 4,096 as text; the row ends Complete.
TEST(ExecWindows, DetailViewShowsTheKeptTail)
{
    Access on(true);
    Ends ends(true);
    {
        OruExecSessionsWindowController window(ends.viewer, nullptr, on.access);
        Execute(window, "i=0; while [ $i -lt 1000 ]; do printf '%09d\\n' $i; i=$((i+1)); done");
        PumpEventsUntil(
            [&] {
                return window.table()->rowCount() == 1 &&
                       Status(window, 0) == QStringLiteral("Complete");
            },
            kWaitMs);
        ASSERT_EQ(Status(window, 0), QStringLiteral("Complete"));
        std::string all;
        for (int i = 0; i < 1000; i++)
        {
            char line[16];
            snprintf(line, sizeof(line), "%09d\n", i);
            all += line;
        }
        QPointer<OruExecSessionDetailView> view = window.onDetails(0);
        ASSERT_TRUE(view);
        EXPECT_EQ(view->tvOutput->toPlainText().toStdString(), all.substr(all.size() - 4096));
        EXPECT_EQ(view->lblStatus->text(), QStringLiteral("Command (Complete)"));
        EXPECT_FALSE(view->btnOpenLog->isEnabled());
        delete view.data();
    }
}

// How a command ended reaches the row and the detail view: an exit status other than 0 is shown
// with its number after the output, 0 reads Complete; a Run entry says that Run returns no output
// instead of "No output".
TEST(ExecWindows, RowsShowHowTheCommandEnded)
{
    Access on(true);
    Ends ends(true);
    const struct
    {
        const char* command;
        uint32_t style;
        const char* status;
        const char* detail;
        const char* output;
        const char* placeholder;
    } cases[] = {
        {"echo partial; exit 3", 0x02, "Exited with status 3", "Command (Exited with status 3)",
         "partial\n", "No output"},
        {"echo fine", 0x02, "Complete", "Command (Complete)", "fine\n", "No output"},
        {"true", 0x01, "Complete", "Run (Complete)", "",
         "Commands started with Run do not return their output"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.command);
        OruExecSessionsWindowController window(ends.viewer, nullptr, on.access);
        Execute(window, c.command, c.style);
        PumpEventsUntil(
            [&] {
                return window.table()->rowCount() == 1 &&
                       Status(window, 0) == QString::fromUtf8(c.status);
            },
            kWaitMs);
        EXPECT_EQ(Status(window, 0).toStdString(), c.status);
        QPointer<OruExecSessionDetailView> view = window.onDetails(0);
        ASSERT_TRUE(view);
        EXPECT_EQ(view->lblStatus->text().toStdString(), c.detail);
        EXPECT_EQ(view->tvOutput->toPlainText().toStdString(), c.output);
        EXPECT_EQ(view->tvOutput->placeholderText().toStdString(), c.placeholder);
        delete view.data();
    }
}

// "Save output to a file": ticking it shows where the output will go and creates nothing; a
// window closed without running leaves nothing behind; a command run with it on saves its output
// there, owner-only, and the detail view names the file.
TEST(ExecWindows, SavedOutputGoesWhereTheWindowSaid)
{
    quor::test::TempFolder folder;
    quor::test::ScopedEnv env;
    env.Set("TMPDIR", folder.Path());
    auto files = [&]
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder.Path()))
            names.push_back(entry.path().string());
        return names;
    };
    {
        OruExecWindowController unused(0x02, nullptr);
        unused.cbxEnableLog->setChecked(true);
        EXPECT_FALSE(unused.txtLogPath->text().isEmpty());
        unused.cbxEnableLog->setChecked(false);
    }
    EXPECT_TRUE(files().empty());

    Access on(true);
    Ends ends(true);
    OruExecSessionsWindowController window(ends.viewer, nullptr, on.access);
    QPointer<OruExecWindowController> exec = window.newSession(0x02, nullptr);
    ASSERT_TRUE(exec);
    exec->cbxEnableLog->setChecked(true);
    const std::string shown = exec->txtLogPath->text().toStdString();
    EXPECT_EQ(shown.rfind(folder.Path() + "/", 0), 0u) << shown;
    EXPECT_TRUE(files().empty());
    exec->txtCommand->setText(QStringLiteral("echo saved"));
    exec->btnExecute->click();
    PumpEventsUntil([&]
                    { return window.table()->rowCount() == 1 && Status(window, 0) == "Complete"; },
                    kWaitMs);
    ASSERT_EQ(Status(window, 0), QStringLiteral("Complete"));
    EXPECT_EQ(files(), std::vector<std::string>{shown});
    EXPECT_EQ(quor::test::ReadText(shown), "saved\n");
    struct stat info
    {
    };
    ASSERT_EQ(stat(shown.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    QPointer<OruExecSessionDetailView> view = window.onDetails(0);
    ASSERT_TRUE(view);
    EXPECT_EQ(view->txtLogPath->text().toStdString(), shown);
    delete view.data();
}

// Remove and Clear of the context menu leave the running row (2) and the cancelling one (9);
// the finished row goes. The cancel's request is swallowed so the row stays Cancelling.
TEST(ExecWindows, RemoveAndClearLeaveRunningRows)
{
    Access on(true);
    Ends ends(true);
    OruExecSessionsWindowController window(ends.viewer, nullptr, on.access);
    Execute(window, "true");
    PumpEventsUntil([&] { return Status(window, 0) == QStringLiteral("Complete"); }, kWaitMs);
    Execute(window, "sleep 30");
    Execute(window, "sleep 30");
    window.reloadData();
    ASSERT_EQ(window.table()->rowCount(), 3);
    ends.loop->DropWrites(Side::Viewer, true);
    window.onCancel(0);
    ends.loop->DropWrites(Side::Viewer, false);
    ASSERT_EQ(Status(window, 0), QStringLiteral("Cancelling"));
    EXPECT_EQ(Status(window, 1), QStringLiteral("Running..."));

    for (int row : {0, 1})
        EXPECT_FALSE(window.validateMenuItem(OruExecSessionsMenuItem::Remove, row)) << row;
    EXPECT_TRUE(window.validateMenuItem(OruExecSessionsMenuItem::Remove, 2));
    EXPECT_TRUE(window.validateMenuItem(OruExecSessionsMenuItem::Cancel, 1));
    EXPECT_FALSE(window.validateMenuItem(OruExecSessionsMenuItem::Cancel, 0));
    window.onRemove(0);
    EXPECT_EQ(window.table()->rowCount(), 3);
    window.action(OruExecSessionsMenuItem::Clear)->trigger();
    ASSERT_EQ(window.table()->rowCount(), 2);
    EXPECT_EQ(Status(window, 0), QStringLiteral("Cancelling"));
    EXPECT_EQ(Status(window, 1), QStringLiteral("Running..."));
}

// The channel's close reaches the window on the GUI thread: it drops the object, and its rows
// that were still running end as errors (and may then be removed).
TEST(ExecWindows, ChannelCloseDropsTheObject)
{
    Access on(true);
    auto ends = std::make_unique<Ends>(true);
    OruExecSessionsWindowController window(ends->viewer, nullptr, on.access);
    Execute(window, "sleep 30");
    window.reloadData();
    ASSERT_EQ(window.channel(), ends->viewer);
    /* The close calls into the GUI thread and waits: it runs on a thread of
     * its own while the GUI thread serves it. */
    std::atomic<bool> closed{false};
    std::thread closer(
        [&]
        {
            ends.reset();
            closed = true;
        });
    PumpEventsUntil([&] { return closed.load(); }, kWaitMs);
    closer.join();
    EXPECT_EQ(window.channel(), nullptr);
    PumpEventsUntil([&] { return Status(window, 0) == QStringLiteral("Error"); }, kWaitMs);
    EXPECT_EQ(Status(window, 0), QStringLiteral("Error"));
    EXPECT_TRUE(window.validateMenuItem(OruExecSessionsMenuItem::Remove, 0));
    EXPECT_TRUE(EnabledStyles(window.newMenu()).empty());
}

// A script file of 32,767 bytes asks whether to truncate: No keeps the editor as it was, Yes
// loads the first 32,766 bytes.
TEST(ExecWindows, LongScriptAsksToTruncate)
{
    quor::test::TempFolder folder;
    const std::string path = folder.Path() + "/long.sh";
    FILE* file = fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    const std::string script(32767, 'x');
    ASSERT_EQ(fwrite(script.data(), 1, script.size(), file), script.size());
    fclose(file);

    OruExecWindowController window(0x04, nullptr);
    ASSERT_NE(window.tvScript, nullptr);
    window.tvScript->setPlainText(QStringLiteral("echo kept"));
    AnsweredBox seen;
    AnswerNextBox(QStringLiteral("No"), &seen);
    EXPECT_FALSE(window.loadScriptFile(QString::fromStdString(path)));
    EXPECT_EQ(seen.text.toStdString(), "The selected file exceeds the maximum size and will be "
                                       "truncated. Do you wish to continue?");
    EXPECT_EQ(window.tvScript->toPlainText(), QStringLiteral("echo kept"));
    AnswerNextBox(QStringLiteral("Yes"));
    EXPECT_TRUE(window.loadScriptFile(QString::fromStdString(path)));
    EXPECT_EQ(window.tvScript->toPlainText().size(), 32766);
}

// A Run window hides the log option; a window without its channel refuses Execute with the
// failure message and stays open.
TEST(ExecWindows, RunHasNoLogAndClosedChannelFails)
{
    OruExecWindowController run(0x01, nullptr);
    EXPECT_FALSE(run.showLog());
    EXPECT_TRUE(run.vwOptions->isHidden());
    OruExecWindowController command(0x02, nullptr);
    EXPECT_FALSE(command.vwOptions->isHidden());
    command.txtCommand->setText(QStringLiteral("true"));
    AnsweredBox seen;
    AnswerNextBox(QString(), &seen);
    command.btnExecute->click();
    EXPECT_EQ(seen.text.toStdString(),
              "Failed to send the command. Check the parameters and try again.");
    EXPECT_EQ(command.result(), 0);
}

// The session window's Remote Execution menu: each opening puts the sessions window's New items
// (here the one "not available" item, no channel being open) above its own two, without piling
// them up; Show Execution Sessions shows the sessions window.
TEST(ExecWindows, SessionWindowExecMenu)
{
    OruSessionEntry entry;
    OruSessionWindowController window(nullptr, &entry);
    QMenu* exec = nullptr;
    for (QAction* action : window.menuBar()->actions())
        if (action->menu() && action->text() == QStringLiteral("Remote Execution"))
            exec = action->menu();
    ASSERT_NE(exec, nullptr);
    for (int round = 0; round < 2; round++)
    {
        emit exec->aboutToShow();
        const QList<QAction*> actions = exec->actions();
        ASSERT_EQ(actions.size(), 4);
        EXPECT_EQ(actions[0]->text(), QStringLiteral("Remote execution is not available"));
        EXPECT_FALSE(actions[0]->isEnabled());
        EXPECT_TRUE(actions[1]->isSeparator());
        EXPECT_EQ(actions[2]->text(), QStringLiteral("Show Execution Sessions"));
    }
    exec->actions()[2]->trigger();
    ASSERT_NE(window.ExecSessionsWindow(), nullptr);
    EXPECT_TRUE(window.ExecSessionsWindow()->isVisible());
    EXPECT_EQ(window.ExecSessionsWindow()->channel(), nullptr);
}

} // namespace
