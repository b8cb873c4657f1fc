/*
 * The system report window (`OruWispReportWindowController`), the thin Qt
 * view over wisp_report_window_model.h: one per viewer session window,
 * made once and shown on demand from the Remote Execution menu. Its first
 * showing asks the remote side for its table list; the user ticks tables
 * (first page) or writes a SQL query (second page, with three sample
 * queries), gives a title and generates; each written report opens in a
 * report view window (wisp_report_view_window.h).
 *
 * Threads: GUI thread only. The model hears the exec channel on its worker
 * and queues work here (OruGui_Post). The channel object is not owned: the
 * model hooks its close and drops it on the closing thread.
 */
#pragma once

#include <string>
#include <vector>

#include <QPointer>
#include <QWidget>

#include "platform/linux/app/wisp_report_window_model.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTableWidget;
class QTableWidgetItem;

namespace quor::app
{

class OruWispReportViewWindowController;

class OruWispReportWindowController : public QWidget, private OruWispReportView
{
    Q_OBJECT

public:
    /* channel may be NULL (setChannel later). resources default to the
     * pages compiled into the program. */
    explicit OruWispReportWindowController(OruExecChannelEx* channel, QWidget* parent = nullptr,
                                           OruWispReportResources resources = {});
    ~OruWispReportWindowController() override;

    /* Takes channel when the window has none. Must run while channel cannot
     * be freed (OruShareeEx_UseChannelObject). */
    void setChannel(OruExecChannelEx* channel) { model_.SetChannel(channel); }
    OruExecChannelEx* channel() const { return model_.Channel(); }

    /* Shows the window; the first time also asks for the table list. */
    void showWindow();

    /* The actions of the window's controls. */
    void onGenerate();
    void onToggleSql(bool on);
    /* Puts the sample query of button into the query field; other senders
     * do nothing. */
    void onDefinedQuery(QObject* sender);

    /* Read by tests. */
    OruWispReportWindowModel& model() { return model_; }
    /* The report view windows still open, oldest first. */
    std::vector<OruWispReportViewWindowController*> reportWindows() const;

    QLineEdit* txtReportTitle = nullptr;
    QCheckBox* cbxCustomQuery = nullptr;
    QStackedWidget* vwTabs = nullptr;
    QTableWidget* tvTables = nullptr;
    QPlainTextEdit* txtCustomQuery = nullptr;
    QPushButton* btnListTables = nullptr;
    QPushButton* btnQuerySchema = nullptr;
    QPushButton* btnSampleQuery = nullptr;
    QPushButton* btnGenerate = nullptr;
    QLabel* imgStatus = nullptr;
    QLabel* lblStatus = nullptr;
    QProgressBar* prgStatus = nullptr;

private:
    void build();
    void reloadTables();
    void onTableItemChanged(QTableWidgetItem* item);

    /* OruWispReportView */
    void stateChanged() override;
    void tablesReloaded() override { reloadTables(); }
    void showMessage(const char* key, uint32_t type) override;
    void updateReportTitle() override;
    void reportWritten(const std::string& title, const std::string& path) override;

    OruWispReportWindowModel model_;
    std::vector<QPointer<OruWispReportViewWindowController>> views_;
    bool loaded_ = false;
    bool reloading_ = false;
};

} // namespace quor::app
