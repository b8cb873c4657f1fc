/*
 * The system report windows offscreen, over a loopback session whose
 * sharing side answers Wisp requests through a recording test double: the
 * table-list request as sent (style, SQL flag, log file), a refused query
 * ending in the error status, a table report with nothing ticked sending
 * nothing, the SQL page and its samples, closing the window cancelling the
 * running query, and the report view window's open, export and clean-up.
 * Every wait is bounded.
 */
#include <gtest/gtest.h>

/* Before Qt's headers: the loopback fixture names a variable "slots". */
#include "platform/linux/app/exec_test_ends.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <QCheckBox>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableWidget>

#include "platform/linux/app/wisp_report_view_window.h"
#include "platform/linux/app/wisp_report_window.h"
#include "platform/linux/lib/shared/shell_test_env.h"
#include "tests/support/temp_folder.h"

namespace wisp_report_window_test
{

namespace
{

using namespace quor::app;
using quor::exec_test::Ends;
using quor::exec_test::Recorder;

constexpr int kWaitMs = 20000;

/* What the sharing side's Wisp slot received; it refuses every request. */
struct WispRequests
{
    std::mutex lock;
    std::vector<std::pair<std::string, uint32_t>> received; /* command, exec flags */
    size_t Count()
    {
        std::lock_guard<std::mutex> guard(lock);
        return received.size();
    }
};
WispRequests g_wisp;

int32_t RefuseWisp(OruExecChannel*, OruExecSession*, const OruExecMsg* msg)
{
    std::lock_guard<std::mutex> guard(g_wisp.lock);
    g_wisp.received.emplace_back(msg->command, msg->execFlags);
    return -1;
}

/* A session whose sharing side takes Wisp requests into g_wisp. */
std::unique_ptr<Ends> WispEnds()
{
    {
        std::lock_guard<std::mutex> guard(g_wisp.lock);
        g_wisp.received.clear();
    }
    auto ends = std::make_unique<Ends>(true);
    if (ends->sharer)
        ends->sharer->channel->OnWisp = RefuseWisp;
    return ends;
}

// The first showing asks for the table list as a Wisp SQL request logged to the scratch file; a
// refused request ends in the error status with its text and image; later showings ask nothing.
TEST(WispReportWindow, TableListRequestAndRemoteFailure)
{
    OruWispReportWindowModel::SetMinimumLoadMs(0);
    auto ends = WispEnds();
    ASSERT_NE(ends->sharer, nullptr);
    OruWispReportWindowController window(ends->viewer);
    EXPECT_EQ(window.channel(), ends->viewer);
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Quor Oru Remote System Report"));
    EXPECT_EQ(window.tvTables->item(0, 1)->text(), QStringLiteral("No tables available"));
    window.showWindow();
    PumpEventsUntil([&] { return window.model().State() == ORU_WISP_REPORT_ERROR; }, kWaitMs);
    ASSERT_EQ(window.model().State(), ORU_WISP_REPORT_ERROR);
    ASSERT_EQ(g_wisp.Count(), 1u);
    EXPECT_EQ(g_wisp.received[0].first, kOruWispTableListQuery);
    EXPECT_EQ(g_wisp.received[0].second, 1u);
    EXPECT_EQ(window.lblStatus->text(), QStringLiteral("An unexpected error occured"));
    EXPECT_FALSE(window.imgStatus->isHidden());
    EXPECT_TRUE(window.btnGenerate->isEnabled());
    window.showWindow();
    PumpEventsUntil([] { return false; }, 50);
    EXPECT_EQ(g_wisp.Count(), 1u);
    OruWispReportWindowModel::SetMinimumLoadMs(1000);
}

// Generate with no ticked table shows the warning and sends nothing; an empty SQL query shows
// its own; a SQL query goes out with the SQL flag.
TEST(WispReportWindow, GenerateChecksBeforeSending)
{
    auto ends = WispEnds();
    OruWispReportWindowController window(ends->viewer);
    AnsweredBox seen;
    AnswerNextBox(QString(), &seen);
    window.btnGenerate->click();
    EXPECT_EQ(seen.text, QStringLiteral("Please select at least one table"));
    window.cbxCustomQuery->setChecked(true);
    AnswerNextBox(QString(), &seen);
    window.btnGenerate->click();
    EXPECT_EQ(seen.text, QStringLiteral("Please enter a SQL query"));
    EXPECT_EQ(g_wisp.Count(), 0u);

    window.txtCustomQuery->setPlainText(QStringLiteral("SELECT 1;"));
    window.btnGenerate->click();
    PumpEventsUntil([&] { return g_wisp.Count() == 1; }, kWaitMs);
    ASSERT_EQ(g_wisp.Count(), 1u);
    EXPECT_EQ(g_wisp.received[0], (std::pair<std::string, uint32_t>{"SELECT 1;", 1u}));
}

// Without its channel (closed) a request fails with the exec message and the state stays.
TEST(WispReportWindow, ClosedChannelRefusesRequests)
{
    auto ends = WispEnds();
    OruWispReportWindowController window(ends->viewer);
    ends.reset();
    EXPECT_EQ(window.channel(), nullptr);
    AnsweredBox seen;
    AnswerNextBox(QString(), &seen);
    window.showWindow();
    EXPECT_EQ(seen.text, QStringLiteral("The command could not be executed"));
    EXPECT_EQ(window.model().State(), ORU_WISP_REPORT_IDLE);
}

// The check box switches to the SQL page; the three links put their samples in; the table list
// ticks reach the model.
TEST(WispReportWindow, SqlPageSamplesAndTicks)
{
    OruWispReportWindowModel::SetMinimumLoadMs(0);
    OruWispReportWindowController window(nullptr);
    EXPECT_EQ(window.vwTabs->currentIndex(), 0);
    window.cbxCustomQuery->setChecked(true);
    EXPECT_EQ(window.vwTabs->currentIndex(), 1);
    const struct
    {
        QPushButton* button;
        const char* query;
    } samples[] = {{window.btnListTables, kOruWispListTablesSample},
                   {window.btnQuerySchema, kOruWispQuerySchemaSample},
                   {window.btnSampleQuery, kOruWispSelectSample}};
    for (const auto& sample : samples)
    {
        sample.button->click();
        EXPECT_EQ(window.txtCustomQuery->toPlainText().toStdString(), sample.query);
    }
    window.onDefinedQuery(window.btnGenerate);
    EXPECT_EQ(window.txtCustomQuery->toPlainText().toStdString(), kOruWispSelectSample);
    window.cbxCustomQuery->setChecked(false);
    EXPECT_EQ(window.vwTabs->currentIndex(), 0);

    /* The table list arrives as the remote tool's output. */
    OruExecChannelDelegate* delegate = window.model().Delegate();
    auto* session = reinterpret_cast<OruExecSession*>(&window);
    window.model().SetGeneratingTableList(true);
    delegate->onSessionCreated(session, "q");
    quor::test::WriteText(window.model().ScratchFilePath(),
                          R"([{"name":"etc_hosts"},{"name":"</b>"}])");
    delegate->onSessionOutput(session, nullptr, 0, TRUE);
    PumpEventsUntil([&] { return window.model().State() == ORU_WISP_REPORT_DONE; }, kWaitMs);
    ASSERT_EQ(window.tvTables->rowCount(), 2);
    EXPECT_EQ(window.tvTables->item(1, 1)->text(), QStringLiteral("</b>"));
    EXPECT_EQ(window.lblStatus->text(), QString());
    window.tvTables->item(1, 0)->setCheckState(Qt::Checked);
    EXPECT_EQ(window.model().CheckedTableNames(), std::vector<std::string>{"</b>"});
    OruWispReportWindowModel::SetMinimumLoadMs(1000);
}

// Closing the window while its query runs cancels that query; events of it reach no one after.
TEST(WispReportWindow, ClosingCancelsTheRunningQuery)
{
    /* The command's delegate: it hears the cancel's answer on the channel's
     * worker, so it outlives the session. */
    Recorder recorder;
    auto ends = std::make_unique<Ends>(true);
    OruExecParams params{};
    params.execStyle = 0x02;
    params.command = "sleep 30";
    ASSERT_EQ(OruExecChannelEx_Execute(ends->viewer, &params, &recorder), 1);
    OruExecSession* session = recorder.session;
    ASSERT_NE(session, nullptr);
    auto window = std::make_unique<OruWispReportWindowController>(ends->viewer);
    OruExecChannelDelegate* delegate = window->model().Delegate();
    /* The window takes the running command as its query. */
    delegate->onSessionCreated(session, "q");
    PumpEventsUntil([&] { return window->model().Busy(); }, kWaitMs);
    window.reset();
    EXPECT_EQ(session->state.load(), ORU_EXEC_STATE_CANCELLED);
    /* The relay lives on with the channel and forwards nothing. */
    delegate->onSessionOutput(session, nullptr, 0, TRUE);
    delegate->onSessionCancelled(session, 0);
    PumpEventsUntil([] { return false; }, 50);
}

// A written report opens in a view window that shows its title as text, opens the page by its
// file: URL, exports a copy and deletes the page when it closes.
TEST(WispReportWindow, ViewWindowOpensExportsAndCleansUp)
{
    OruWispReportWindowModel::SetMinimumLoadMs(0);
    RecordingUrlHandler handler;
    quor::test::TempFolder exportFolder;
    OruWispReportWindowController window(nullptr);
    window.txtReportTitle->setText(QStringLiteral("<b>a/b</b>"));
    OruExecChannelDelegate* delegate = window.model().Delegate();
    auto* session = reinterpret_cast<OruExecSession*>(&window);
    delegate->onSessionCreated(session, "q");
    quor::test::WriteText(window.model().ScratchFilePath(),
                          R"({"etc_hosts":[{"ip":"127.0.0.1","host":"localhost"}]})");
    delegate->onSessionOutput(session, nullptr, 0, TRUE);
    PumpEventsUntil([&] { return !window.reportWindows().empty(); }, kWaitMs);
    ASSERT_EQ(window.reportWindows().size(), 1u);
    OruWispReportViewWindowController* view = window.reportWindows()[0];
    const QString page = view->reportPath();
    EXPECT_EQ(QFileInfo(page).fileName(), QStringLiteral("_b_a_b__b_.html"));
    EXPECT_EQ(view->lblTitle->textFormat(), Qt::PlainText);
    EXPECT_EQ(view->lblTitle->text(), QStringLiteral("<b>a/b</b>"));
    EXPECT_EQ(view->btnOpen->text(), QStringLiteral("Open in browser"));
    EXPECT_EQ(view->btnSave->text(), QStringLiteral("Export"));

    view->btnOpen->click();
    ASSERT_EQ(handler.opened.size(), 1);
    EXPECT_EQ(handler.opened[0].toLocalFile(), QFileInfo(page).canonicalFilePath());

    const QString target = QString::fromStdString(exportFolder.Path("copy.html"));
    ASSERT_TRUE(QFile(target).open(QIODevice::WriteOnly));
    EXPECT_TRUE(view->exportTo(target));
    QFile copy(target);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    QFile original(page);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), original.readAll());
    EXPECT_FALSE(view->exportTo(QString::fromStdString(exportFolder.Path("no/such/copy.html"))));

    QPointer<OruWispReportViewWindowController> watched = view;
    view->close();
    PumpEventsUntil([&] { return watched.isNull(); }, kWaitMs);
    EXPECT_TRUE(watched.isNull());
    EXPECT_FALSE(QFileInfo::exists(page));
    OruWispReportWindowModel::SetMinimumLoadMs(1000);
}

} // namespace

} // namespace wisp_report_window_test
