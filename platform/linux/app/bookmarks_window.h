/*
 * The bookmarks window (`OruBookmarksWindowController`, one shared
 * instance) and the bookmark editor (`OruAddEditBookmarkWindowController`,
 * a window-modal sheet over its parent), the thin Qt views over
 * bookmarks_window_model.h. The window lists the bookmarks with a search
 * field, opens one as a connection through its connect handler (the main
 * window), and adds, edits, deletes, sorts and reorders them by drag and
 * drop; the drag carries the row index as text under the type
 * "OruBookmarksTableDragAndDropDataType". The editor saves one bookmark
 * and its credentials, then has the process-wide notifier tell the window
 * to reload.
 *
 * GUI thread only; resolving a bookmark's unique id runs on a worker and
 * comes back through OruGui_Post.
 */
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <QAbstractListModel>
#include <QDialog>
#include <QWidget>

#include <winpr/wtypes.h>

#include "platform/linux/app/bookmarks_window_model.h"

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QTableView;

#define ORU_BOOKMARKS_DRAG_TYPE "OruBookmarksTableDragAndDropDataType"

namespace quor::app
{

/* The process-wide reload notification: the editor emits it after a
 * successful save; the bookmarks window reloads on it. */
class OruBookmarksNotifier : public QObject
{
    Q_OBJECT

public:
    static OruBookmarksNotifier& instance();

signals:
    void bookmarksWindowReload();
};

/* The table's rows, with the drag and drop of one row. */
class OruBookmarksTableModel : public QAbstractListModel
{
    Q_OBJECT

public:
    explicit OruBookmarksTableModel(OruBookmarksModel* model, QObject* parent = nullptr);

    void refresh();
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QStringList mimeTypes() const override;
    QMimeData* mimeData(const QModelIndexList& indexes) const override;
    Qt::DropActions supportedDropActions() const override;
    bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                         const QModelIndex& parent) const override;
    bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                      const QModelIndex& parent) override;

private:
    OruBookmarksModel* model_;
};

class OruBookmarksWindowController : public QWidget
{
    Q_OBJECT

public:
    /* The connect request of an opened bookmark: target text, the
     * bookmark's id, the window. */
    using ConnectHandler = std::function<int(const QString&, const GUID*, QObject*)>;

    /* The shared window over the application's bookmarks folder, made on
     * first use and kept for the process. */
    static OruBookmarksWindowController& sharedInstance();

    /* A window over folder (tests; the product uses sharedInstance()). */
    explicit OruBookmarksWindowController(const std::string& folder, QWidget* parent = nullptr);
    ~OruBookmarksWindowController() override;

    void setConnectHandler(ConnectHandler handler) { connect_ = std::move(handler); }
    /* The handler of every window without one of its own: the main window
     * sets itself here at creation (GUI thread). */
    static void setSharedConnectHandler(ConnectHandler handler);

    /* Shows the window, raises and activates it. */
    void showWindow();
    void reload();
    void filterBookmarks();
    OruBookmark* bookmarkAtIndex(int row) const { return model_.bookmarkAtIndex(row); }
    void openBookmarkAtIndex(int row);

    /* The menu actions; clickedRow is the row they act on (-1: none). */
    void onMnuOpen();
    void onMnuAdd();
    void onMnuEdit();
    void onMnuDelete();
    void onMnuSort();
    bool validateMenuItem(OruBookmarksMenuItem item) const;
    void setClickedRow(int row) { clickedRow_ = row; }

    /* Read by tests. */
    OruBookmarksModel& model() { return model_; }
    QTableView* table() const { return tvBookmarks_; }
    QLineEdit* searchField() const { return sfSearch_; }
    QWidget* placeholder() const { return vwPlaceholder_; }
    QMenu* menu() const { return menu_; }
    QAction* action(OruBookmarksMenuItem item) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void build();
    void openBookmarkAsync(const OruBookmarkTarget& target);
    int selectedRow() const;
    void runEditor(OruBookmark* bookmark);
    /* Sends the connect request of an opened bookmark. */
    void connectTo(const std::string& target, const GUID& id);

    OruBookmarksModel model_;
    OruBookmarksTableModel* tableModel_ = nullptr;
    ConnectHandler connect_;
    bool initialised_ = false;
    int clickedRow_ = -1;
    QTableView* tvBookmarks_ = nullptr;
    QWidget* vwPlaceholder_ = nullptr;
    QLineEdit* sfSearch_ = nullptr;
    QMenu* menu_ = nullptr;
    QAction* actions_[5] = {};
    std::string folder_;
    /* The look-up of an opened bookmark's target; joined before the next
     * one starts and by the destructor (it waits at most for the request in
     * flight, bounded by the HTTP time-out). */
    std::thread resolver_;
};

class OruAddEditBookmarkWindowController : public QDialog
{
    Q_OBJECT

public:
    /* bookmark NULL: a new bookmark; otherwise the editor takes it over
     * (a copy read from its file, OruBookmarks_LoadCopy, so a reload of the
     * window's list cannot pull it away). folder: the bookmarks folder. */
    OruAddEditBookmarkWindowController(OruBookmark* bookmark, const std::string& folder,
                                       QWidget* parent = nullptr);
    /* A new bookmark with target as its target id (the session window). */
    static OruAddEditBookmarkWindowController*
    initWithTarget(const char* target, const std::string& folder, QWidget* parent);
    ~OruAddEditBookmarkWindowController() override;

    /* Opens the editor as a window-modal sheet of its parent, deleted when it
     * ends. */
    void runSheet();

    void onSave();
    void onCancel();
    void comboBoxSelectionDidChange(int index);

    OruAddEditBookmarkModel& model() { return model_; }
    QLineEdit* txtBookmarkLabel = nullptr;
    QLineEdit* txtBookmarkTarget = nullptr;
    QLineEdit* txtBookmarkUniqueId = nullptr;
    QComboBox* cmbAuthTypes = nullptr;
    QLineEdit* txtBookmarkUsername = nullptr;
    QLineEdit* txtBookmarkPassword = nullptr;

private:
    void loadBookmark();
    OruAddEditBookmarkModel model_;
};

/* The bookmarks folder of the application object; "" without one. */
std::string OruBookmarks_Folder();

} // namespace quor::app
