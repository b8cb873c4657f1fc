/*
 * The remote-execution sessions window (`OruExecSessionsWindowController`),
 * the thin Qt view over exec_sessions_window_model.h: one per viewer
 * session window, listing the commands started in that session (newest
 * first) with their state, a cancel and a details button per row, a
 * context menu (Show Details, Cancel Execution, Remove From History, Clear
 * History) and the New menu of exec styles, which the session window's
 * Remote Execution menu shows too. It is the default delegate of the
 * session's exec channel object; the detail view shows the command, the
 * log file and the kept output tail as plain text.
 *
 * Threads: the window lives on the GUI thread. The model hears the channel
 * on its worker and only queues a refresh (OruGui_Post). The channel object
 * is not owned: the window hooks itself to the object's close and drops it
 * there, on the GUI thread, before the object is freed.
 */
#pragma once

#include <atomic>
#include <cstdint>

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include "platform/linux/app/exec_sessions_window_model.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTableWidget;
class QToolButton;

typedef struct oru_sharee OruSharee;
typedef struct oru_access_control OruAccessControl;

namespace quor::app
{

class OruExecWindowController;

/* The details of one entry: "style (state)", the command, the log file
 * with Open, and the kept output. */
class OruExecSessionDetailView : public QDialog
{
    Q_OBJECT

public:
    OruExecSessionDetailView(const OruExecSessionEntry& entry, const QString& output,
                             QWidget* parent = nullptr);

    /* Shows the log file's folder in the file manager. */
    void onOpen();

    QLabel* lblStatus = nullptr;
    QProgressBar* piProgress = nullptr;
    QLineEdit* txtLogPath = nullptr;
    QPushButton* btnOpenLog = nullptr;
    QPlainTextEdit* tvCommand = nullptr;
    QPlainTextEdit* tvOutput = nullptr;

private:
    std::string logPath_;
};

enum class OruExecSessionsMenuItem
{
    Details,
    Cancel,
    Remove,
    Clear,
};

class OruExecSessionsWindowController : public QWidget
{
    Q_OBJECT

public:
    /* channel may be NULL (not open yet: setChannel later); sharee and
     * access are the session's and outlive the window. */
    OruExecSessionsWindowController(OruExecChannelEx* channel, OruSharee* sharee,
                                    OruAccessControl* access, QWidget* parent = nullptr);
    ~OruExecSessionsWindowController() override;

    /* Takes channel as the window's object when it has none: becomes its
     * default delegate and hooks its close. Must run while channel cannot
     * be freed (OruShareeEx_UseChannelObject). */
    void setChannel(OruExecChannelEx* channel);
    OruExecChannelEx* channel() const { return channel_; }

    void showWindow();

    /* Inserts the New items at index of menu (before the action there, at
     * the end past the last one); the next free index. */
    int populateNewMenu(int index, QMenu* menu);
    /* Remote execution is allowed and the channel is started. */
    bool canExec() const;
    /* Opens the exec window of style as a sheet of parent (this window when
     * NULL); it is deleted when it ends and shows this window after a sent
     * request. */
    OruExecWindowController* newSession(uint32_t style, QWidget* parent);

    /* The actions on a row (-1: none). */
    void onCancel(int row);
    OruExecSessionDetailView* onDetails(int row);
    void onRemove(int row);
    void onClear();
    bool validateMenuItem(OruExecSessionsMenuItem item, int row) const;

    /* Read by tests. */
    OruExecSessionsModel& model() { return model_; }
    QTableWidget* table() const { return table_; }
    QMenu* newMenu() const { return mnuNew_; }
    QMenu* contextMenu() const { return menu_; }
    QAction* action(OruExecSessionsMenuItem item) const;
    /* Redraws every row from the model now. */
    void reloadData();

private:
    void build();
    void queueReload();
    void channelClosed();
    void showContextMenu(const QPoint& position);
    /* The row that holds sessionId now, -1 when it is gone. */
    int rowOf(uint16_t sessionId) const;

    OruExecSessionsModel model_;
    OruExecChannelEx* channel_ = nullptr;
    OruSharee* sharee_;
    OruAccessControl* access_;
    QPointer<OruExecSessionsWindowController> self_;
    QPointer<OruExecWindowController> execWindow_;
    std::atomic<bool> reloadQueued_{false};
    QTableWidget* table_ = nullptr;
    QToolButton* btnNew_ = nullptr;
    QMenu* mnuNew_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* actions_[4] = {};
    int clickedRow_ = -1;
};

} // namespace quor::app
