/*
 * The logic of the system report window (`OruWispReportWindowController`),
 * without Qt: the table-list query, the table and custom-query reports sent
 * as Wisp requests (style 0x80) over the session's exec channel object, the
 * status states, the table list with its ticks, and the loading of each
 * query's output (the table list, or a report page written by
 * wisp_report_writer.h) on a worker thread.
 *
 * Threads: every call and every view callback runs on the GUI thread. The
 * exec channel's events come on its worker to a relay object (the delegate
 * given to Execute), which only queues work through the poster; once the
 * model is gone the relay forwards nothing. The relay outlives the model
 * until the channel object is freed, since the channel keeps it as each
 * session's delegate. Output loading runs on one worker thread of the
 * model, joined before the next load and when the model goes (its pacing
 * wait ends at once then); its results reach the model through the poster.
 *
 * Each model keeps a private folder (wisp_report_writer.h) holding its
 * scratch file, the log file of every query, and the report pages; the
 * folder and everything in it go with the model.
 */
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/app/exec_channel_ex.h"
#include "platform/linux/app/wisp_report_writer.h"

typedef struct oru_json_value OruJsonValue;

namespace quor::app
{

/* States of the status line. */
enum OruWispReportState : int32_t
{
    ORU_WISP_REPORT_IDLE = 0,
    ORU_WISP_REPORT_RUNNING = 1,
    ORU_WISP_REPORT_LOADING = 2,
    ORU_WISP_REPORT_DONE = 3,
    ORU_WISP_REPORT_CANCELLED = 4,
    ORU_WISP_REPORT_ERROR = 5,
};

/* The queries. */
extern const char* const kOruWispTableListQuery;
extern const char* const kOruWispListTablesSample;
extern const char* const kOruWispQuerySchemaSample;
extern const char* const kOruWispSelectSample;

/* What the model asks of its window; GUI thread. */
class OruWispReportView
{
public:
    virtual ~OruWispReportView() = default;
    /* The status line must show the model's state. */
    virtual void stateChanged() {}
    /* The table list changed. */
    virtual void tablesReloaded() {}
    /* A message box of type (0x30 warning, 0x10 error) with the text of key. */
    virtual void showMessage(const char* /*key*/, uint32_t /*type*/) {}
    /* Calls UpdateReportTitle with the window's title field and custom flag. */
    virtual void updateReportTitle() {}
    /* A report page was written: show it. */
    virtual void reportWritten(const std::string& /*title*/, const std::string& /*path*/) {}
};

class OruWispReportRelay;

class OruWispReportWindowModel
{
public:
    /* Queues a function on the GUI thread. */
    using Poster = std::function<void(std::function<void()>)>;

    /* view outlives the model; resources give the page resources. */
    OruWispReportWindowModel(OruWispReportView* view, Poster post,
                             OruWispReportResources resources);
    ~OruWispReportWindowModel();
    OruWispReportWindowModel(const OruWispReportWindowModel&) = delete;
    OruWispReportWindowModel& operator=(const OruWispReportWindowModel&) = delete;

    /* Takes channel when the model has none: hooks its close, after which
     * the model drops it. Must run while channel cannot be freed. */
    void SetChannel(OruExecChannelEx* channel);
    OruExecChannelEx* Channel() const;

    /* Sends query as a Wisp request (sql sets exec flag bit 0), logged to
     * the scratch file; a refused request shows "msgExecFailed". 1 or -1. */
    int Generate(bool sql, const std::string& query);
    /* The table-list query. */
    void GenerateTableList();
    /* "--json -a" and the ticked names; none shows "msgNoTables". 1 or -1. */
    int GenerateTableReport();
    /* query as a custom query; empty shows "msgNoQuery". 1 or -1. */
    int GenerateSqlReport(const std::string& query);

    /* The report's title: text, or when empty untitled and the local time;
     * customQuery is recorded for the page. */
    void UpdateReportTitle(const std::string& text, const std::string& untitled, bool customQuery);

    /* The table list: rows (1 without a list), a row's name ("" without a
     * list), its tick, and setting a tick (ignored without a list). */
    bool HasTables() const { return jsonArray_ != nullptr; }
    size_t RowCount() const;
    std::string RowName(size_t row) const;
    bool RowSelected(size_t row) const;
    void SetRowSelected(size_t row, bool selected);
    /* The ticked names in list order (empty without a list). */
    std::vector<std::string> CheckedTableNames() const;

    /* Stores state and tells the view. */
    void SetState(int32_t state);
    int32_t State() const { return state_; }
    bool Busy() const { return busy_; }
    /* The status line's text key, NULL for an empty line; whether its
     * error image shows. */
    const char* StatusKey() const { return statusKey_; }
    bool StatusImageVisible() const { return statusImage_; }
    /* The running query is the table-list query: GenerateTableList sets it,
     * and tests that play the channel's part through Delegate(). */
    bool GeneratingTableList() const { return generatingTableList_; }
    void SetGeneratingTableList(bool on) { generatingTableList_ = on; }
    const std::string& ReportTitle() const { return reportTitle_; }
    bool CustomQuery() const { return customQuery_; }

    /* The private folder and the scratch file (empty when they could not be
     * made: every query then fails); the last report page written. */
    const std::string& FolderPath() const { return folder_; }
    const std::string& ScratchFilePath() const { return scratchFilePath_; }
    const std::string& LastReportPath() const { return lastReportPath_; }

    /* The delegate given to Execute (tests drive it). */
    OruExecChannelDelegate* Delegate() const;

    /* The least time a load takes, so the busy status stays visible; 1000
     * ms unless a test lowers it. */
    static void SetMinimumLoadMs(uint32_t ms);

    /* Called by the relay on the channel's worker. */
    void OnSessionCreated(OruExecSession* session);
    void OnSessionOutput(BOOL eof);
    void OnSessionResult(uint32_t status);
    void OnSessionEnded(int32_t state);

private:
    void Post(std::function<void()> fn);
    void StartLoad(bool tables);
    void JoinWorker();
    void TablesLoaded(std::shared_ptr<OruJsonValue> tables);
    void ResultsLoaded(bool written, const std::string& path);

    OruWispReportView* view_;
    Poster post_;
    OruWispReportResources resources_;
    std::shared_ptr<OruWispReportRelay> relay_;
    /* Posted work runs only while this lives (GUI thread checks). */
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);

    std::atomic<OruExecSession*> session_{nullptr};
    bool generatingTableList_ = false;
    int32_t state_ = ORU_WISP_REPORT_IDLE;
    bool busy_ = false;
    const char* statusKey_ = nullptr;
    bool statusImage_ = false;
    std::string folder_;
    std::string scratchFilePath_;
    std::string lastReportPath_;
    std::string command_; /* the text of the last request */
    std::shared_ptr<OruJsonValue> jsonTables_;
    OruJsonValue* jsonArray_ = nullptr; /* inside jsonTables_ */
    std::string reportTitle_;
    bool customQuery_ = false;

    std::thread worker_;
    std::mutex stopLock_;
    std::condition_variable stopSignal_;
    bool stop_ = false;
};

} // namespace quor::app
