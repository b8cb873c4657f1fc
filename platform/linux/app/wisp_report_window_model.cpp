/*
 * The logic of the system report window (wisp_report_window_model.h).
 */
#include "platform/linux/app/wisp_report_window_model.h"

#include <chrono>
#include <cstring>

#include <unistd.h>

#include "channel/exec_channel.h"
#include "utils/json.h"
#include "utils/uuid.h"

namespace quor::app
{

const char* const kOruWispTableListQuery =
    "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name;";
const char* const kOruWispListTablesSample =
    "SELECT name FROM sqlite_master WHERE type='table'; /* List tables */";
const char* const kOruWispQuerySchemaSample =
    "PRAGMA table_info(etc_hosts); /* Query table schema */";
const char* const kOruWispSelectSample = "SELECT * FROM etc_hosts; /* Select all from table */";

namespace
{

std::atomic<uint32_t> g_minimumLoadMs{1000};

/* Exec flag bit 0: the command is a SQL query whose result is JSON. */
constexpr uint32_t kExecFlagSql = 0x1;

/* Names tried for a report page before giving up: "<name>.html", then
 * "<name> (2).html" and on. */
constexpr int kMaxNameAttempts = 100;

} // namespace

/* The delegate of the model's exec sessions. The channel keeps it as each
 * session's delegate for as long as the channel object lives, so it
 * outlives the model (the close listener holds it) and forwards nothing
 * once the model has detached it. lock is taken on the channel's worker
 * under the channel object's lock; channelLock on the GUI thread around
 * calls into the object (which take the object's lock) and on the closing
 * thread, alone. */
class OruWispReportRelay : public OruExecChannelDelegate
{
public:
    void onSessionCreated(OruExecSession* session, const char*) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (model_)
            model_->OnSessionCreated(session);
    }
    void onSessionOutput(OruExecSession*, const uint8_t*, uint32_t, BOOL eof) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (model_)
            model_->OnSessionOutput(eof);
    }
    void onSessionResult(OruExecSession*, uint32_t status) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (model_)
            model_->OnSessionResult(status);
    }
    void onSessionAborted(OruExecSession*, uint32_t) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (model_)
            model_->OnSessionEnded(ORU_WISP_REPORT_ERROR);
    }
    void onSessionCancelled(OruExecSession*, uint32_t) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (model_)
            model_->OnSessionEnded(ORU_WISP_REPORT_CANCELLED);
    }

    void Attach(OruWispReportWindowModel* model)
    {
        std::lock_guard<std::mutex> guard(lock_);
        model_ = model;
    }
    /* Once this returns no event reaches the model. */
    void Detach() { Attach(nullptr); }

    void SetChannel(OruExecChannelEx* channel)
    {
        std::lock_guard<std::mutex> guard(channelLock_);
        channel_ = channel;
    }
    OruExecChannelEx* Channel()
    {
        std::lock_guard<std::mutex> guard(channelLock_);
        return channel_;
    }
    int Execute(const OruExecParams* params)
    {
        std::lock_guard<std::mutex> guard(channelLock_);
        return channel_ ? OruExecChannelEx_Execute(channel_, params, this) : -1;
    }
    int Cancel(OruExecSession* session)
    {
        std::lock_guard<std::mutex> guard(channelLock_);
        return channel_ ? OruExecChannelEx_Cancel(channel_, session) : -1;
    }

private:
    std::mutex lock_;
    OruWispReportWindowModel* model_ = nullptr;
    std::mutex channelLock_;
    OruExecChannelEx* channel_ = nullptr;
};

OruWispReportWindowModel::OruWispReportWindowModel(OruWispReportView* view, Poster post,
                                                   OruWispReportResources resources)
    : view_(view), post_(std::move(post)), resources_(std::move(resources)),
      relay_(std::make_shared<OruWispReportRelay>())
{
    relay_->Attach(this);
    if (!OruWispReport_MakeFolder(&folder_))
        return;
    const std::string scratch = folder_ + "/" + quor::Uuid::new_v4().to_string();
    const int fd = OruWispReport_CreateFile(scratch.c_str());
    if (fd >= 0)
    {
        close(fd);
        scratchFilePath_ = scratch;
    }
}

OruWispReportWindowModel::~OruWispReportWindowModel()
{
    relay_->Detach();
    /* A query still running is of no use to anyone now. */
    if (OruExecSession* session = session_.exchange(nullptr))
        (void)relay_->Cancel(session);
    {
        std::lock_guard<std::mutex> guard(stopLock_);
        stop_ = true;
    }
    stopSignal_.notify_all();
    JoinWorker();
    OruWispReport_RemoveFolder(folder_);
}

void OruWispReportWindowModel::SetChannel(OruExecChannelEx* channel)
{
    if (!channel || relay_->Channel())
        return;
    relay_->SetChannel(channel);
    /* The listener keeps the relay alive until the object is freed, after
     * its worker has stopped; it runs on the closing thread. */
    std::shared_ptr<OruWispReportRelay> relay = relay_;
    OruExecChannelEx_AddCloseListener(channel, relay.get(),
                                      [relay] { relay->SetChannel(nullptr); });
}

OruExecChannelEx* OruWispReportWindowModel::Channel() const { return relay_->Channel(); }

OruExecChannelDelegate* OruWispReportWindowModel::Delegate() const { return relay_.get(); }

void OruWispReportWindowModel::SetMinimumLoadMs(uint32_t ms) { g_minimumLoadMs = ms; }

int OruWispReportWindowModel::Generate(bool sql, const std::string& query)
{
    OruExecParams params{};
    const bool fits = !scratchFilePath_.empty() && scratchFilePath_.size() < ORU_EXEC_PATH_SIZE;
    if (fits)
    {
        command_ = query;
        params.execStyle = ORU_EXEC_STYLE_WISP;
        params.execFlags = sql ? kExecFlagSql : 0;
        params.command = command_.c_str();
        params.outputToDisk = 1;
        memcpy(params.outputPath, scratchFilePath_.c_str(), scratchFilePath_.size() + 1);
    }
    if (!fits || relay_->Execute(&params) != 1)
    {
        if (view_)
            view_->showMessage("wndWispReport.msgExecFailed", 0x10);
        return -1;
    }
    return 1;
}

void OruWispReportWindowModel::GenerateTableList()
{
    /* Set first: the query's events may be handled before Execute returns. */
    generatingTableList_ = true;
    if (Generate(true, kOruWispTableListQuery) != 1)
        generatingTableList_ = false;
}

int OruWispReportWindowModel::GenerateTableReport()
{
    if (busy_)
        return -1;
    const std::vector<std::string> names = CheckedTableNames();
    if (names.empty())
    {
        if (view_)
            view_->showMessage("wndWispReport.msgNoTables", 0x30);
        return -1;
    }
    std::string query = "--json -a ";
    for (size_t i = 0; i < names.size(); i++)
        query += (i ? "," : "") + names[i];
    return Generate(false, query);
}

int OruWispReportWindowModel::GenerateSqlReport(const std::string& query)
{
    if (busy_)
        return -1;
    if (query.empty())
    {
        if (view_)
            view_->showMessage("wndWispReport.msgNoQuery", 0x30);
        return -1;
    }
    return Generate(true, query);
}

void OruWispReportWindowModel::UpdateReportTitle(const std::string& text,
                                                 const std::string& untitled, bool customQuery)
{
    reportTitle_ = text.empty() ? OruWispReport_DefaultTitle(untitled, time(nullptr)) : text;
    customQuery_ = customQuery;
}

size_t OruWispReportWindowModel::RowCount() const
{
    return jsonArray_ ? OruJson_ArrayCount(jsonArray_) : 1;
}

std::string OruWispReportWindowModel::RowName(size_t row) const
{
    const char* name = OruJson_ObjectGetString(OruJson_ArrayGet(jsonArray_, row), "name");
    return name ? name : "";
}

bool OruWispReportWindowModel::RowSelected(size_t row) const
{
    return OruJson_ObjectGetBoolean(OruJson_ArrayGet(jsonArray_, row), "selected") == 1;
}

void OruWispReportWindowModel::SetRowSelected(size_t row, bool selected)
{
    OruJsonValue* item = OruJson_ArrayGet(jsonArray_, row);
    if (OruJson_Type(item) == ORU_JSON_OBJECT)
        (void)OruJson_ObjectSetBoolean(item, "selected", selected ? TRUE : FALSE);
}

std::vector<std::string> OruWispReportWindowModel::CheckedTableNames() const
{
    std::vector<std::string> names;
    const size_t count = jsonArray_ ? OruJson_ArrayCount(jsonArray_) : 0;
    for (size_t row = 0; row < count; row++)
    {
        const OruJsonValue* item = OruJson_ArrayGet(jsonArray_, row);
        const char* name = OruJson_ObjectGetString(item, "name");
        if (name && OruJson_ObjectGetBoolean(item, "selected") == 1)
            names.emplace_back(name);
    }
    return names;
}

void OruWispReportWindowModel::SetState(int32_t state)
{
    state_ = state;
    switch (state)
    {
    case ORU_WISP_REPORT_RUNNING:
        busy_ = true;
        statusImage_ = false;
        [[fallthrough]];
    case ORU_WISP_REPORT_LOADING:
        statusKey_ = generatingTableList_ ? "wndWispReport.lblStatusLoadingTables"
                                          : "wndWispReport.lblStatusExecuting";
        break;
    case ORU_WISP_REPORT_DONE:
    case ORU_WISP_REPORT_CANCELLED:
        busy_ = false;
        statusKey_ = nullptr;
        break;
    case ORU_WISP_REPORT_ERROR:
        busy_ = false;
        statusKey_ = "wndWispReport.lblStatusError";
        statusImage_ = true;
        break;
    default:
        return; /* only stored */
    }
    if (view_)
        view_->stateChanged();
}

void OruWispReportWindowModel::Post(std::function<void()> fn)
{
    std::weak_ptr<int> alive = alive_;
    post_(
        [alive, fn = std::move(fn)]
        {
            /* The model goes on the GUI thread, so this check holds. */
            if (alive.lock())
                fn();
        });
}

void OruWispReportWindowModel::OnSessionCreated(OruExecSession* session)
{
    session_ = session;
    Post([this] { SetState(ORU_WISP_REPORT_RUNNING); });
}

void OruWispReportWindowModel::OnSessionOutput(BOOL eof)
{
    /* The chunks themselves went into the scratch file. */
    if (!eof)
        return;
    session_ = nullptr;
    Post(
        [this]
        {
            if (view_)
                view_->updateReportTitle();
            SetState(ORU_WISP_REPORT_LOADING);
            const bool tables = generatingTableList_;
            generatingTableList_ = false;
            StartLoad(tables);
        });
}

void OruWispReportWindowModel::OnSessionResult(uint32_t status)
{
    if (static_cast<int32_t>(status) >= 0)
        return;
    OnSessionEnded(ORU_WISP_REPORT_ERROR);
}

void OruWispReportWindowModel::OnSessionEnded(int32_t state)
{
    session_ = nullptr;
    Post(
        [this, state]
        {
            generatingTableList_ = false;
            SetState(state);
        });
}

void OruWispReportWindowModel::JoinWorker()
{
    if (worker_.joinable())
        worker_.join();
}

void OruWispReportWindowModel::StartLoad(bool tables)
{
    /* The load before is over: its result was queued. */
    JoinWorker();
    worker_ = std::thread(
        [this, tables, scratch = scratchFilePath_, title = reportTitle_, custom = customQuery_]
        {
            const auto start = std::chrono::steady_clock::now();
            OruJsonValue* parsed = OruJson_ParseFile(scratch.c_str(), 0);
            std::shared_ptr<OruJsonValue> value(parsed, OruJson_Free);
            bool written = false;
            std::string path;
            if (!tables && parsed)
            {
                const std::string base = folder_ + "/" + OruWispReport_FileName(title);
                for (int n = 1; n <= kMaxNameAttempts; n++)
                {
                    path = base + (n > 1 ? " (" + std::to_string(n) + ")" : "") + ".html";
                    const int result =
                        OruWispReport_WriteToDisk(parsed, path.c_str(), title, custom, resources_);
                    if (result != 0)
                    {
                        written = result == 1;
                        break;
                    }
                }
                value.reset();
            }
            {
                /* So the busy status stays visible; ends at once when the
                 * model goes. */
                std::unique_lock<std::mutex> guard(stopLock_);
                stopSignal_.wait_until(guard,
                                       start + std::chrono::milliseconds(g_minimumLoadMs.load()),
                                       [this] { return stop_; });
            }
            if (tables)
                Post([this, value] { TablesLoaded(value); });
            else
                Post([this, written, path] { ResultsLoaded(written, path); });
        });
}

void OruWispReportWindowModel::TablesLoaded(std::shared_ptr<OruJsonValue> tables)
{
    jsonTables_ = std::move(tables);
    jsonArray_ = OruJson_Type(jsonTables_.get()) == ORU_JSON_ARRAY ? jsonTables_.get() : nullptr;
    if (view_)
        view_->tablesReloaded();
    SetState(jsonTables_ ? ORU_WISP_REPORT_DONE : ORU_WISP_REPORT_ERROR);
}

void OruWispReportWindowModel::ResultsLoaded(bool written, const std::string& path)
{
    if (!written)
    {
        SetState(ORU_WISP_REPORT_ERROR);
        return;
    }
    lastReportPath_ = path;
    if (view_)
        view_->reportWritten(reportTitle_, path);
    SetState(ORU_WISP_REPORT_DONE);
}

} // namespace quor::app
