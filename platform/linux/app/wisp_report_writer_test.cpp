/*
 * The system report's files and the report window's logic without a
 * display: the page byte for byte over tiny resources, hostile titles and
 * cells read back by Python's HTML parser, missing resources, file modes,
 * names, and the model driven through its exec delegate with a recording
 * view and a queue standing in for the GUI thread.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/linux/app/wisp_report_window_model.h"
#include "platform/linux/app/wisp_report_writer.h"
#include "tests/support/temp_folder.h"
#include "utils/json.h"

namespace
{

using namespace quor::app;

/* Page resources held in memory; a missing name is a missing resource. */
OruWispReportResources Tiny(std::map<std::string, std::string> texts = {
                                {ORU_WISP_REPORT_HEAD, "<style></style>"},
                                {ORU_WISP_REPORT_BODY, "<p id=x></p>"},
                                {ORU_WISP_REPORT_SCRIPT, "render();"}})
{
    return [texts](const char* name, std::string* text)
    {
        const auto found = texts.find(name);
        if (found == texts.end())
            return false;
        *text = found->second;
        return true;
    };
}

using quor::test::ReadText;
using quor::test::WriteText;

/* text has shape, where each '9' of shape stands for a digit. */
bool Shaped(const std::string& text, const std::string& shape)
{
    if (text.size() != shape.size())
        return false;
    for (size_t i = 0; i < text.size(); i++)
        if (shape[i] == '9' ? !isdigit(static_cast<unsigned char>(text[i])) : text[i] != shape[i])
            return false;
    return true;
}

struct Json
{
    explicit Json(const std::string& text) : value(OruJson_Parse(text.data(), text.size(), 0)) {}
    ~Json() { OruJson_Free(value); }
    OruJsonValue* value;
};

std::string Compact(const OruJsonValue* value)
{
    char* text = OruJson_Serialize(value, 0);
    std::string out = text ? text : "";
    free(text);
    return out;
}

/* What Python's html.parser reads in the page (tests/peers/report_page.py). */
std::string ParsePage(const std::string& path)
{
    const std::string command =
        std::string(ORU_PYTHON) + " " ORU_PEERS_DIR "/report_page.py '" + path + "'";
    const std::string out = path + ".parsed";
    EXPECT_EQ(system((command + " > '" + out + "'").c_str()), 0);
    return ReadText(out);
}

std::string Names(const OruJsonValue* array)
{
    std::string names;
    for (size_t i = 0; i < OruJson_ArrayCount(array); i++)
        names += std::string(i ? "," : "") + OruJson_GetString(OruJson_ArrayGet(array, i));
    return names;
}

// The page, byte for byte: the fixed markup around the three resources, the title and the data;
// a table report's data is the output, a custom report's an object whose "results" holds it.
TEST(WispReportWriter, PageByteForByte)
{
    quor::test::TempFolder folder;
    Json value(R"([{"name":"etc_hosts","rows":[1,2.5,"x"]}])");
    ASSERT_NE(value.value, nullptr);
    const std::string head = "<!DOCTYPE html><html lang=\"en\"><head><style></style></head><body>"
                             "<p id=x></p><script>title = \"My Report\"\ndata = ";
    const std::string output = R"([{"name":"etc_hosts","rows":[1,2.5,"x"]}])";
    const std::string tail = "render();</script></body></html>";

    const std::string table = folder.Path("table.html");
    ASSERT_EQ(OruWispReport_WriteToDisk(value.value, table.c_str(), "My Report", false, Tiny()), 1);
    EXPECT_EQ(ReadText(table), head + output + "\n" + tail);
    const std::string custom = folder.Path("custom.html");
    ASSERT_EQ(OruWispReport_WriteToDisk(value.value, custom.c_str(), "My Report", true, Tiny()), 1);
    EXPECT_EQ(ReadText(custom), head + "{ \"results\":" + output + "}\n" + tail);
}

// A missing or empty resource fails the report and leaves no file; an existing file is neither
// replaced nor followed when it is a link; a new page is 0600.
TEST(WispReportWriter, FailuresLeaveNoFile)
{
    quor::test::TempFolder folder;
    Json value("[]");
    const std::string path = folder.Path("page.html");
    for (const char* name : {ORU_WISP_REPORT_HEAD, ORU_WISP_REPORT_BODY, ORU_WISP_REPORT_SCRIPT})
    {
        std::map<std::string, std::string> texts = {{ORU_WISP_REPORT_HEAD, "h"},
                                                    {ORU_WISP_REPORT_BODY, "b"},
                                                    {ORU_WISP_REPORT_SCRIPT, "s"}};
        texts.erase(name);
        EXPECT_EQ(OruWispReport_WriteToDisk(value.value, path.c_str(), "t", false, Tiny(texts)), -1)
            << name;
        EXPECT_NE(access(path.c_str(), F_OK), 0) << name;
        texts[name] = "";
        EXPECT_EQ(OruWispReport_WriteToDisk(value.value, path.c_str(), "t", true, Tiny(texts)), -1)
            << name;
        EXPECT_NE(access(path.c_str(), F_OK), 0) << name;
    }
    EXPECT_EQ(OruWispReport_WriteToDisk(nullptr, path.c_str(), "t", false, Tiny()), -1);

    ASSERT_EQ(OruWispReport_WriteToDisk(value.value, path.c_str(), "t", false, Tiny()), 1);
    struct stat info = {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string before = ReadText(path);
    EXPECT_EQ(OruWispReport_WriteToDisk(value.value, path.c_str(), "other", false, Tiny()), 0);
    EXPECT_EQ(ReadText(path), before);

    const std::string victim = folder.Path("victim");
    WriteText(victim, "keep");
    const std::string link = folder.Path("link.html");
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    EXPECT_EQ(OruWispReport_WriteToDisk(value.value, link.c_str(), "t", false, Tiny()), 0);
    EXPECT_EQ(ReadText(victim), "keep");
}

// Hostile titles and cells, in the page of the real resources, read back as sent through
// Python's HTML parser: the page keeps exactly our elements and one script element.
TEST(WispReportWriter, HostileTextStaysData)
{
    quor::test::TempFolder folder;
    const std::vector<std::string> titles = {"\"",
                                             "\\",
                                             "line\nbreak",
                                             "</script>",
                                             "</SCRIPT><script>alert(1)</script>",
                                             "<!--<script>",
                                             "\xE2\x80\xA8 and \xE2\x80\xA9",
                                             "tab\there \x01"};
    const std::string cells =
        R"([{"name":"</script><script>alert(1)</script>","v":"<!--<script>"},)"
        R"({"name":"\u2028\u2029","v":"<\/p>\\</"}])";
    Json value(cells);
    ASSERT_NE(value.value, nullptr);
    for (size_t i = 0; i < titles.size(); i++)
    {
        const std::string path = folder.Path("page" + std::to_string(i) + ".html");
        ASSERT_EQ(OruWispReport_WriteToDisk(value.value, path.c_str(), titles[i], i % 2 == 1,
                                            OruWispReport_BundleResource),
                  1);
        Json page(ParsePage(path));
        ASSERT_NE(page.value, nullptr) << titles[i];
        EXPECT_EQ(OruJson_ObjectGet(page.value, "error"), nullptr) << titles[i];
        EXPECT_EQ(Names(OruJson_ObjectGet(page.value, "starts")),
                  "html,head,meta,meta,meta,title,style,body,h1,div,script")
            << titles[i];
        EXPECT_EQ(Names(OruJson_ObjectGet(page.value, "ends")),
                  "title,style,head,h1,div,script,body,html")
            << titles[i];
        EXPECT_EQ(OruJson_ObjectGetString(page.value, "title"), titles[i]);
        const OruJsonValue* data = OruJson_ObjectGet(page.value, "data");
        if (i % 2 == 1)
            data = OruJson_ObjectGet(data, "results");
        EXPECT_EQ(Compact(data), Compact(value.value)) << titles[i];
    }
}

// The escapes inside the script: "</", "<!--", U+2028 and U+2029, nothing else.
TEST(WispReportWriter, ScriptSafeEscapes)
{
    const struct
    {
        std::string in;
        std::string out;
    } cases[] = {
        {R"(["</script>"])", R"(["<\/script>"])"},
        {R"(["<!--x"])", R"(["\u003c!--x"])"},
        {"[\"a\xE2\x80\xA8"
         "b\xE2\x80\xA9\"]",
         R"(["a\u2028b\u2029"])"},
        {R"(["<b>", "a<", "\\</"])", R"(["<b>", "a<", "\\<\/"])"},
        {"{}", "{}"},
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(OruWispReport_ScriptSafe(c.in), c.out) << c.in;
        Json before(c.in);
        Json after(c.out);
        EXPECT_EQ(Compact(before.value), Compact(after.value)) << c.in;
    }
}

// An empty title names the report "Untitled Report" and the local time with a Z; "/" and ":"
// (and line breaks) become "_"; a long name is cut at a character boundary.
TEST(WispReportWriter, TitlesAndNames)
{
    const std::string title = OruWispReport_DefaultTitle("Untitled Report", time(nullptr));
    EXPECT_TRUE(Shaped(title, "Untitled Report 9999-99-99T99:99:99Z")) << title;
    EXPECT_EQ(OruWispReport_FileName("a/b:c"), "a_b_c");
    EXPECT_EQ(OruWispReport_FileName("Untitled Report 2024-05-01T13:45:00Z"),
              "Untitled Report 2024-05-01T13_45_00Z");
    EXPECT_EQ(OruWispReport_FileName("../x\ny"), ".._x_y");
    std::string longName;
    for (int i = 0; i < 150; i++)
        longName += "\xC3\xA9"; /* 300 bytes */
    const std::string cut = OruWispReport_FileName(longName);
    EXPECT_LE(cut.size(), 200u);
    EXPECT_EQ(cut.size() % 2, 0u);
}

// A folder is private and goes with everything in it.
TEST(WispReportWriter, PrivateFolder)
{
    std::string folder;
    ASSERT_TRUE(OruWispReport_MakeFolder(&folder));
    struct stat info = {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    const int fd = OruWispReport_CreateFile((folder + "/f").c_str());
    ASSERT_GE(fd, 0);
    close(fd);
    EXPECT_LT(OruWispReport_CreateFile((folder + "/f").c_str()), 0);
    OruWispReport_RemoveFolder(folder);
    EXPECT_NE(access(folder.c_str(), F_OK), 0);
}

/* ---- The model ---- */

/* Stands in for the GUI thread: posted work waits here until Run. */
class Queue
{
public:
    OruWispReportWindowModel::Poster Poster()
    {
        return [this](std::function<void()> fn)
        {
            std::lock_guard<std::mutex> guard(lock_);
            queue_.push_back(std::move(fn));
        };
    }
    /* Runs posted work until done() holds; false after 20 s. */
    bool RunUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (!queue_.empty())
                {
                    fn = std::move(queue_.front());
                    queue_.pop_front();
                }
            }
            if (fn)
                fn();
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }
    void RunAll()
    {
        (void)RunUntil(
            [this]
            {
                std::lock_guard<std::mutex> guard(lock_);
                return queue_.empty();
            });
    }

private:
    std::mutex lock_;
    std::deque<std::function<void()>> queue_;
};

/* Records what the model asks of its window. */
class View : public OruWispReportView
{
public:
    void stateChanged() override { states.push_back(model->State()); }
    void tablesReloaded() override { reloads++; }
    void showMessage(const char* key, uint32_t type) override
    {
        messages.push_back(key + std::string(" ") + std::to_string(type));
    }
    void updateReportTitle() override
    {
        model->UpdateReportTitle(title, "Untitled Report", custom);
    }
    void reportWritten(const std::string& reportTitle, const std::string& path) override
    {
        written.emplace_back(reportTitle, path);
    }

    OruWispReportWindowModel* model = nullptr;
    std::string title;
    bool custom = false;
    std::vector<int32_t> states;
    int reloads = 0;
    std::vector<std::string> messages;
    std::vector<std::pair<std::string, std::string>> written;
};

struct WispReportModelTest : ::testing::Test
{
    WispReportModelTest()
    {
        OruWispReportWindowModel::SetMinimumLoadMs(0);
        model = std::make_unique<OruWispReportWindowModel>(&view, queue.Poster(), Tiny());
        view.model = model.get();
    }
    ~WispReportModelTest() override { OruWispReportWindowModel::SetMinimumLoadMs(1000); }

    /* The remote side answers the running query with output. */
    void Answer(const std::string& output)
    {
        OruExecSession* session = reinterpret_cast<OruExecSession*>(&view);
        model->Delegate()->onSessionCreated(session, "query");
        model->Delegate()->onSessionResult(session, 1);
        WriteText(model->ScratchFilePath(), output);
        model->Delegate()->onSessionOutput(session, nullptr, 0, TRUE);
    }
    bool Settled()
    {
        return queue.RunUntil(
            [this]
            {
                const int32_t state = model->State();
                return state == ORU_WISP_REPORT_DONE || state == ORU_WISP_REPORT_ERROR ||
                       state == ORU_WISP_REPORT_CANCELLED;
            });
    }

    Queue queue;
    View view;
    std::unique_ptr<OruWispReportWindowModel> model;
};

// The scratch file is made 0600 in a 0700 folder of its own; both go with the model.
TEST_F(WispReportModelTest, ScratchFileIsPrivateAndGoes)
{
    const std::string folder = model->FolderPath();
    const std::string scratch = model->ScratchFilePath();
    ASSERT_FALSE(scratch.empty());
    EXPECT_EQ(scratch.rfind(folder + "/", 0), 0u);
    struct stat info = {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(lstat(scratch.c_str(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    model.reset();
    EXPECT_NE(access(folder.c_str(), F_OK), 0);
}

// The table list: its rows and ticks, the ticked names in order; no tick shows the message and
// sends nothing (no channel: a send would fail with the exec message instead).
TEST_F(WispReportModelTest, TableListAndTicks)
{
    EXPECT_EQ(model->RowCount(), 1u);
    EXPECT_FALSE(model->HasTables());
    model->SetGeneratingTableList(true);
    Answer(R"([{"name":"etc_hosts"},{"name":"os_version"},{"name":"users"}])");
    ASSERT_TRUE(Settled());
    EXPECT_EQ(model->State(), ORU_WISP_REPORT_DONE);
    EXPECT_EQ(view.reloads, 1);
    ASSERT_EQ(model->RowCount(), 3u);
    EXPECT_EQ(model->RowName(1), "os_version");
    EXPECT_EQ(model->GenerateTableReport(), -1);
    EXPECT_EQ(view.messages, std::vector<std::string>{"wndWispReport.msgNoTables 48"});
    model->SetRowSelected(2, true);
    model->SetRowSelected(0, true);
    EXPECT_TRUE(model->RowSelected(0));
    EXPECT_FALSE(model->RowSelected(1));
    EXPECT_EQ(model->CheckedTableNames(), (std::vector<std::string>{"etc_hosts", "users"}));
    model->SetRowSelected(0, false);
    EXPECT_EQ(model->CheckedTableNames(), std::vector<std::string>{"users"});
    EXPECT_EQ(model->GenerateSqlReport(""), -1);
    EXPECT_EQ(view.messages.back(), "wndWispReport.msgNoQuery 48");
    /* Without a channel a request cannot be sent. */
    EXPECT_EQ(model->GenerateTableReport(), -1);
    EXPECT_EQ(view.messages.back(), "wndWispReport.msgExecFailed 16");
}

// Running and loading show the status texts, then done clears them; output that is not JSON
// ends in the error state with its text and image.
TEST_F(WispReportModelTest, StatesAndNonJsonOutput)
{
    Answer("this is not JSON");
    ASSERT_TRUE(Settled());
    EXPECT_EQ(view.states, (std::vector<int32_t>{ORU_WISP_REPORT_RUNNING, ORU_WISP_REPORT_LOADING,
                                                 ORU_WISP_REPORT_ERROR}));
    EXPECT_STREQ(model->StatusKey(), "wndWispReport.lblStatusError");
    EXPECT_TRUE(model->StatusImageVisible());
    EXPECT_FALSE(model->Busy());
    EXPECT_TRUE(view.written.empty());
}

// A report: the page is written in the private folder under the title's name, "/" and ":" as
// "_"; an empty title becomes "Untitled Report" and the time; the same title twice gets a
// second name.
TEST_F(WispReportModelTest, ReportsAreNamedAfterTheirTitle)
{
    view.title = "hosts/2024:05";
    view.custom = true;
    Answer(R"([{"ip":"127.0.0.1"}])");
    ASSERT_TRUE(queue.RunUntil([&] { return view.written.size() == 1; }));
    ASSERT_EQ(view.written.size(), 1u);
    EXPECT_EQ(view.written[0].first, "hosts/2024:05");
    EXPECT_EQ(view.written[0].second, model->FolderPath() + "/hosts_2024_05.html");
    EXPECT_EQ(model->LastReportPath(), view.written[0].second);
    EXPECT_NE(
        ReadText(view.written[0].second).find("data = { \"results\":[{\"ip\":\"127.0.0.1\"}]}"),
        std::string::npos);

    Answer(R"({"a":1})");
    ASSERT_TRUE(queue.RunUntil([&] { return view.written.size() == 2; }));
    ASSERT_EQ(view.written.size(), 2u);
    EXPECT_EQ(view.written[1].second, model->FolderPath() + "/hosts_2024_05 (2).html");

    view.title.clear();
    view.custom = false;
    Answer("[]");
    ASSERT_TRUE(queue.RunUntil([&] { return view.written.size() == 3; }));
    ASSERT_EQ(view.written.size(), 3u);
    EXPECT_TRUE(Shaped(view.written[2].first, "Untitled Report 9999-99-99T99:99:99Z"));
    EXPECT_TRUE(Shaped(view.written[2].second,
                       model->FolderPath() + "/Untitled Report 9999-99-99T99_99_99Z.html"));
    EXPECT_FALSE(model->CustomQuery());
}

// A missing resource fails the report: error state, no page left in the folder.
TEST(WispReportModel, MissingResourceLeavesNoPage)
{
    OruWispReportWindowModel::SetMinimumLoadMs(0);
    Queue queue;
    View view;
    OruWispReportWindowModel model(&view, queue.Poster(),
                                   Tiny({{ORU_WISP_REPORT_HEAD, "h"}, {ORU_WISP_REPORT_BODY, ""}}));
    view.model = &model;
    view.title = "r";
    auto* session = reinterpret_cast<OruExecSession*>(&view);
    model.Delegate()->onSessionCreated(session, "q");
    WriteText(model.ScratchFilePath(), "[]");
    model.Delegate()->onSessionOutput(session, nullptr, 0, TRUE);
    ASSERT_TRUE(queue.RunUntil([&] { return model.State() == ORU_WISP_REPORT_ERROR; }));
    EXPECT_TRUE(view.written.empty());
    EXPECT_NE(access((model.FolderPath() + "/r.html").c_str(), F_OK), 0);
    OruWispReportWindowModel::SetMinimumLoadMs(1000);
}

// A refused or failed query ends in error, a cancelled one in the cancelled state; both clear
// the table-list flag and the busy status.
TEST_F(WispReportModelTest, FailedAbortedAndCancelled)
{
    auto* session = reinterpret_cast<OruExecSession*>(&view);
    const struct
    {
        std::function<void()> event;
        int32_t state;
    } cases[] = {
        {[&] { model->Delegate()->onSessionResult(session, 0x8083FFFFu); }, ORU_WISP_REPORT_ERROR},
        {[&] { model->Delegate()->onSessionAborted(session, 0x80830002u); }, ORU_WISP_REPORT_ERROR},
        {[&] { model->Delegate()->onSessionCancelled(session, 0); }, ORU_WISP_REPORT_CANCELLED},
    };
    for (const auto& c : cases)
    {
        model->SetState(ORU_WISP_REPORT_IDLE);
        model->Delegate()->onSessionCreated(session, "q");
        queue.RunAll();
        EXPECT_TRUE(model->Busy());
        c.event();
        ASSERT_TRUE(queue.RunUntil([&] { return model->State() == c.state; }));
        EXPECT_FALSE(model->Busy());
        EXPECT_FALSE(model->GeneratingTableList());
    }
}

// Events queued for a model that is gone do nothing; the pacing wait ends at once when the model
// goes.
TEST_F(WispReportModelTest, GoneModelHearsNothing)
{
    OruWispReportWindowModel::SetMinimumLoadMs(60000);
    Answer("[]");
    /* The load started and now waits out its minimum. */
    ASSERT_TRUE(queue.RunUntil([&] { return model->State() == ORU_WISP_REPORT_LOADING; }));
    const auto start = std::chrono::steady_clock::now();
    model.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    queue.RunAll();
    EXPECT_TRUE(view.written.empty());
}

} // namespace
