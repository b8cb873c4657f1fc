/*
 * The system report end to end, offscreen: the viewer's report window over
 * the viewer's exec object, against our sharing side, whose package
 * repository fetches the stub tool (tests/peers/wisp_stub.py) from the
 * content server (tests/peers/package_server.py, HTTPS with a test CA) and
 * announces the Wisp style once the tool is ready. The table list, a table
 * report, a custom query report with hostile title and cells, a query
 * written to break out of its quotes, and an untitled report; each page is
 * read back by Python's HTML parser (tests/peers/report_page.py) and each
 * run of the tool by its argv log. Every wait is bounded.
 */
#include <gtest/gtest.h>

/* Before Qt's headers: the loopback fixture names a variable "slots". */
#include "platform/linux/app/exec_test_ends.h"
#include "platform/linux/app/exec_test_tool_server.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include <unistd.h>

#include <QCheckBox>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>

#include "platform/linux/app/exec_manager.h"
#include "platform/linux/app/wisp_report_view_window.h"
#include "platform/linux/app/wisp_report_window.h"
#include "platform/linux/lib/shared/shell_test_env.h"
#include "tests/support/temp_folder.h"

namespace
{

using namespace quor::app;
using nlohmann::json;
using quor::exec_test::Ends;
using quor::exec_test::Sharing;
using quor::exec_test::ToolServer;

constexpr int kWaitMs = 20000;

/* The standard output of a command line; "" when it fails. */
std::string Output(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
        out.append(buffer, n);
    return pclose(pipe) == 0 ? out : "";
}

/* The page as Python's html.parser reads it (see report_page.py). */
json ReadPage(const std::string& path)
{
    const std::string out = Output(std::string(ORU_PYTHON) + " " ORU_PEERS_DIR "/report_page.py " +
                                   OruExecManager_Quote(path));
    return json::parse(out, nullptr, false);
}

/* What the stub itself prints for args (not logged). */
json StubOutput(const std::string& args)
{
    return json::parse(Output("env -u WISP_STUB_LOG " + std::string(ORU_PYTHON) +
                              " " ORU_PEERS_DIR "/wisp_stub.py " + args),
                       nullptr, false);
}

/* The page holds exactly one script element, ours: its text is the two
 * globals followed by the page script resource, whole. */
void ExpectOnlyOurScript(const json& page)
{
    static const std::string resource =
        quor::test::ReadText(ORU_PEERS_DIR "/../../resources/report/quor_wisp_report_script.js");
    ASSERT_FALSE(resource.empty());
    ASSERT_TRUE(page.is_object()) << page;
    EXPECT_FALSE(page.contains("error")) << page;
    size_t starts = 0;
    size_t ends = 0;
    for (const json& tag : page["starts"])
        starts += tag == "script";
    for (const json& tag : page["ends"])
        ends += tag == "script";
    EXPECT_EQ(starts, 1u) << page;
    EXPECT_EQ(ends, 1u) << page;
    ASSERT_EQ(page["scripts"].size(), 1u) << page;
    const std::string script = page["scripts"][0];
    ASSERT_GE(script.size(), resource.size());
    EXPECT_EQ(script.substr(script.size() - resource.size()), resource);
}

/* The viewer's report window over a session whose sharing side has the
 * stub tool from the content server, its table list loaded. */
class WispReportEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        OruWispReportWindowModel::SetMinimumLoadMs(0);
        server_.Publish();
        ends_ = std::make_unique<Ends>(true, Sharing::InProcess, server_.Base());
        ASSERT_TRUE(ends_->loop->WaitFor(
            [&] { return OruExecChannelEx_GetServerCapset(viewer()) == 0x87u; }))
            << "the Wisp style was not announced";
        window_ = std::make_unique<OruWispReportWindowController>(viewer());
        window_->showWindow();
        PumpEventsUntil(
            [&]
            {
                const int32_t state = window_->model().State();
                return state == ORU_WISP_REPORT_DONE || state == ORU_WISP_REPORT_ERROR;
            },
            kWaitMs);
        ASSERT_EQ(window_->model().State(), ORU_WISP_REPORT_DONE);
    }

    void TearDown() override
    {
        window_.reset();
        ends_.reset();
        OruWispReportWindowModel::SetMinimumLoadMs(1000);
    }

    OruExecChannelEx* viewer() const { return ends_->viewer; }
    OruWispReportWindowModel& model() { return window_->model(); }

    /* Generates with title through the window's controls and waits until a
     * new report view window shows (its page), or the error state (""). */
    std::string Generate(const QString& title)
    {
        EXPECT_EQ(model().State(), ORU_WISP_REPORT_DONE);
        const size_t before = window_->reportWindows().size();
        window_->txtReportTitle->setText(title);
        EXPECT_EQ(window_->txtReportTitle->text(), title);
        window_->btnGenerate->click();
        PumpEventsUntil(
            [&] {
                return window_->reportWindows().size() > before ||
                       model().State() == ORU_WISP_REPORT_ERROR;
            },
            kWaitMs);
        const auto windows = window_->reportWindows();
        if (windows.size() != before + 1)
            return "";
        EXPECT_EQ(model().State(), ORU_WISP_REPORT_DONE);
        if (!title.isEmpty())
        {
            EXPECT_EQ(windows.back()->reportTitle(), title);
        }
        const std::string page = windows.back()->reportPath().toStdString();
        EXPECT_EQ(page, model().LastReportPath());
        return page;
    }

    ToolServer server_; /* outlives the session */
    std::unique_ptr<Ends> ends_;
    std::unique_ptr<OruWispReportWindowController> window_;
};

// The table list comes from the tool; the ticked tables make a table report whose page reads
// back with the title as typed and the tool's own output as data, the names reaching the tool
// as the words of "--json -a etc_hosts,users". Left untitled, the report is titled and named
// after the local time.
TEST_F(WispReportEndToEnd, TableListAndTableReport)
{
    ASSERT_TRUE(model().HasTables());
    ASSERT_EQ(model().RowCount(), 2u);
    EXPECT_EQ(model().RowName(0), "etc_hosts");
    EXPECT_EQ(model().RowName(1), "users");
    ASSERT_EQ(window_->tvTables->rowCount(), 2);
    EXPECT_EQ(window_->tvTables->item(0, 1)->text(), QStringLiteral("etc_hosts"));
    EXPECT_EQ(window_->tvTables->item(1, 1)->text(), QStringLiteral("users"));
    EXPECT_EQ(window_->lblStatus->text(), QString());
    for (int row = 0; row < 2; row++)
        window_->tvTables->item(row, 0)->setCheckState(Qt::Checked);

    const std::string page = Generate(QStringLiteral("Hosts and users"));
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(QFileInfo(QString::fromStdString(page)).fileName(),
              QStringLiteral("Hosts and users.html"));
    const json parsed = ReadPage(page);
    ExpectOnlyOurScript(parsed);
    EXPECT_EQ(parsed["title"], "Hosts and users");
    const json expected = StubOutput("--json -a etc_hosts,users");
    ASSERT_TRUE(expected.is_object()) << expected;
    EXPECT_EQ(parsed["data"], expected);
    const auto logged = server_.Logged();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0], json({"--json", "--query", kOruWispTableListQuery}));
    EXPECT_EQ(logged[1], json({"--json", "-a", "etc_hosts,users"}));

    /* Untitled: "Untitled Report" and the local time, ':' as '_' in the file name. */
    const time_t before = time(nullptr);
    const std::string untitled = Generate(QString());
    const time_t after = time(nullptr);
    ASSERT_FALSE(untitled.empty());
    const std::string name = QFileInfo(QString::fromStdString(untitled)).fileName().toStdString();
    const std::string prefix = "Untitled Report ";
    const std::string suffix = "Z.html";
    ASSERT_EQ(name.size(), prefix.size() + 19 + suffix.size()) << name;
    ASSERT_EQ(name.compare(0, prefix.size(), prefix), 0) << name;
    ASSERT_EQ(name.compare(name.size() - suffix.size(), suffix.size(), suffix), 0) << name;
    const std::string stamp = name.substr(prefix.size(), 19);
    struct tm local = {};
    const char* end = strptime(stamp.c_str(), "%Y-%m-%dT%H_%M_%S", &local);
    ASSERT_TRUE(end && !*end) << name;
    std::string title = prefix + stamp + "Z";
    std::replace(title.begin(), title.end(), '_', ':');
    const json read = ReadPage(untitled);
    ExpectOnlyOurScript(read);
    EXPECT_EQ(read["title"], title);
    EXPECT_EQ(read["data"], expected);
    local.tm_isdst = -1;
    const time_t written = mktime(&local);
    EXPECT_GE(written, before - 1) << title;
    EXPECT_LE(written, after + 1) << title;
}

// A custom query report with a title of '"', '\', a line break and "</script>", and a cell of
// "</script><script>": the page keeps one script element, and both read back exactly. Then a
// query written to leave its quotes reaches the tool as the one argument after --query and runs
// nothing: the stub fails it as SQL (an error on standard error, exit status 2), so the output
// is not JSON and the window ends in the error state, with no page.
TEST_F(WispReportEndToEnd, HostileTitleCellAndQuery)
{
    window_->cbxCustomQuery->setChecked(true);
    const std::string cellQuery = "SELECT '</script><script>' AS x;";
    window_->txtCustomQuery->setPlainText(QString::fromStdString(cellQuery));
    const QString title = QStringLiteral("a\"b\\c\nd</script>e");
    const std::string page = Generate(title);
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(QFileInfo(QString::fromStdString(page)).fileName(),
              QStringLiteral("a_b_c_d__script_e.html"));
    const json parsed = ReadPage(page);
    ExpectOnlyOurScript(parsed);
    EXPECT_EQ(parsed["title"], title.toStdString());
    EXPECT_EQ(parsed["data"], json::parse(R"({"results": [{"x": "</script><script>"}]})"));
    auto logged = server_.Logged();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[1], json({"--json", "--query", cellQuery}));

    quor::test::TempFolder target;
    const std::string pwned = target.Path("pwned");
    const std::string breakout = "\"; touch " + pwned + "; \"";
    window_->txtCustomQuery->setPlainText(QString::fromStdString(breakout));
    EXPECT_EQ(Generate(QStringLiteral("Breakout")), "");
    EXPECT_EQ(model().State(), ORU_WISP_REPORT_ERROR);
    EXPECT_EQ(window_->lblStatus->text(), QStringLiteral("An unexpected error occured"));
    EXPECT_EQ(window_->reportWindows().size(), 1u);
    EXPECT_EQ(quor::test::ReadText(model().ScratchFilePath()).rfind("wisp: query failed", 0), 0u);
    logged = server_.Logged();
    ASSERT_EQ(logged.size(), 3u);
    EXPECT_EQ(logged[2], json({"--json", "--query", breakout}));
    EXPECT_NE(access(pwned.c_str(), F_OK), 0);
    EXPECT_TRUE(std::filesystem::is_empty(target.Path()));
}

} // namespace
