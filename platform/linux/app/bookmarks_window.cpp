#include "platform/linux/app/bookmarks_window.h"

#include <iterator>
#include <system_error>
#include <thread>

#include <QAction>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include "core/app.h"
#include "platform/linux/lib/shared/i18n_helper.h"
#include "platform/linux/lib/shared/message_window.h"
#include "platform/linux/lib/shared/thread_helper.h"
#include "utils/log_macros.h"
#include "utils/secret.h"

#define TAG "OruBookmarksWindowController"

namespace quor::app
{

namespace
{

QByteArray Text(const char* key) { return OruI18nHelper::localisedString(key).toUtf8(); }

std::string Utf8(const QString& text) { return text.toStdString(); }

constexpr struct
{
    OruBookmarksMenuItem item;
    const char* key;
} kMenuItems[] = {{OruBookmarksMenuItem::Open, "wndBookmarks.mnuOpen"},
                  {OruBookmarksMenuItem::Add, "wndBookmarks.mnuAdd"},
                  {OruBookmarksMenuItem::Edit, "wndBookmarks.mnuEdit"},
                  {OruBookmarksMenuItem::Delete, "wndBookmarks.mnuDelete"},
                  {OruBookmarksMenuItem::Sort, "wndBookmarks.mnuSort"}};

} // namespace

std::string OruBookmarks_Folder()
{
    OruApp* app = OruApp_Get();
    const char* path = app ? OruApp_GetBookmarkPath(app) : nullptr;
    std::string folder = path ? path : "";
    if (app)
        OruApp_Release();
    return folder;
}

OruBookmarksNotifier& OruBookmarksNotifier::instance()
{
    static OruBookmarksNotifier* notifier = new OruBookmarksNotifier();
    return *notifier;
}

/* ---- Table model ---- */

OruBookmarksTableModel::OruBookmarksTableModel(OruBookmarksModel* model, QObject* parent)
    : QAbstractListModel(parent), model_(model)
{
}

void OruBookmarksTableModel::refresh()
{
    beginResetModel();
    endResetModel();
}

int OruBookmarksTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(model_->rows().size());
}

QVariant OruBookmarksTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole)
        return QVariant();
    return QString::fromStdString(model_->rows()[static_cast<size_t>(index.row())].label);
}

Qt::ItemFlags OruBookmarksTableModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractListModel::flags(index) | Qt::ItemIsDropEnabled;
    if (index.isValid() && model_->canDrag())
        flags |= Qt::ItemIsDragEnabled;
    return flags;
}

QStringList OruBookmarksTableModel::mimeTypes() const
{
    return {QStringLiteral(ORU_BOOKMARKS_DRAG_TYPE)};
}

QMimeData* OruBookmarksTableModel::mimeData(const QModelIndexList& indexes) const
{
    /* Only while nothing is filtered: rows then are list positions. */
    if (indexes.isEmpty() || !model_->canDrag())
        return nullptr;
    auto* data = new QMimeData();
    data->setData(QStringLiteral(ORU_BOOKMARKS_DRAG_TYPE),
                  QByteArray::number(indexes.first().row()));
    return data;
}

Qt::DropActions OruBookmarksTableModel::supportedDropActions() const
{
    return Qt::MoveAction | Qt::CopyAction;
}

bool OruBookmarksTableModel::canDropMimeData(const QMimeData* data, Qt::DropAction, int, int,
                                             const QModelIndex&) const
{
    return data && data->hasFormat(QStringLiteral(ORU_BOOKMARKS_DRAG_TYPE));
}

bool OruBookmarksTableModel::dropMimeData(const QMimeData* data, Qt::DropAction, int row, int,
                                          const QModelIndex& parent)
{
    if (!data || !data->hasFormat(QStringLiteral(ORU_BOOKMARKS_DRAG_TYPE)))
        return false;
    bool ok = false;
    const int from = data->data(QStringLiteral(ORU_BOOKMARKS_DRAG_TYPE)).toInt(&ok);
    if (!ok)
        return false;
    /* A drop on an item means before it; below the last row means the end. */
    int dropRow = row >= 0 ? row : (parent.isValid() ? parent.row() : rowCount());
    const bool moved = model_->moveRow(from, dropRow);
    refresh();
    /* The files were rewritten: the view must not remove the source row. */
    (void)moved;
    return false;
}

/* ---- Window ---- */

OruBookmarksWindowController& OruBookmarksWindowController::sharedInstance()
{
    /* The window keeps the folder's path, not a use of the application
     * object: holding one would keep the first application object (and its
     * folders) alive after its owner released it. */
    static OruBookmarksWindowController* window =
        new OruBookmarksWindowController(OruBookmarks_Folder());
    return *window;
}

OruBookmarksWindowController::OruBookmarksWindowController(const std::string& folder,
                                                           QWidget* parent)
    : QWidget(parent, Qt::Window), model_(folder), folder_(folder)
{
    /* Letters of every script match in any case. */
    model_.setMatcher(
        [](const std::string& label, const std::string& filter)
        {
            return QString::fromStdString(label).contains(QString::fromStdString(filter),
                                                          Qt::CaseInsensitive);
        });
    build();
    QObject::connect(&OruBookmarksNotifier::instance(),
                     &OruBookmarksNotifier::bookmarksWindowReload, this, [this] { reload(); });
    reload();
}

OruBookmarksWindowController::~OruBookmarksWindowController()
{
    if (resolver_.joinable())
        resolver_.join();
}

void OruBookmarksWindowController::build()
{
    const QByteArray product = Text("quor.productName");
    setWindowTitle(OruI18nHelper::stringWithFormat("wndBookmarks.title", product.constData()));
    auto* layout = new QVBoxLayout(this);
    sfSearch_ = new QLineEdit(this);
    sfSearch_->setPlaceholderText(OruI18nHelper::localisedString("wndBookmarks.lblSearch"));
    sfSearch_->setClearButtonEnabled(true);
    layout->addWidget(sfSearch_);

    tableModel_ = new OruBookmarksTableModel(&model_, this);
    tvBookmarks_ = new QTableView(this);
    tvBookmarks_->setModel(tableModel_);
    tvBookmarks_->horizontalHeader()->hide();
    tvBookmarks_->horizontalHeader()->setStretchLastSection(true);
    tvBookmarks_->verticalHeader()->hide();
    tvBookmarks_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tvBookmarks_->setSelectionMode(QAbstractItemView::SingleSelection);
    tvBookmarks_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tvBookmarks_->setDragEnabled(true);
    tvBookmarks_->setAcceptDrops(true);
    tvBookmarks_->setDropIndicatorShown(true);
    tvBookmarks_->setDragDropMode(QAbstractItemView::DragDrop);
    tvBookmarks_->setDefaultDropAction(Qt::MoveAction);
    tvBookmarks_->setContextMenuPolicy(Qt::CustomContextMenu);
    tvBookmarks_->installEventFilter(this);
    layout->addWidget(tvBookmarks_, 1);

    vwPlaceholder_ =
        new QLabel(OruI18nHelper::localisedString("wndBookmarks.lblNoBookmarks"), this);
    static_cast<QLabel*>(vwPlaceholder_)->setAlignment(Qt::AlignCenter);
    layout->addWidget(vwPlaceholder_, 1);

    menu_ = new QMenu(this);
    for (size_t i = 0; i < std::size(kMenuItems); ++i)
    {
        actions_[i] = menu_->addAction(OruI18nHelper::localisedString(kMenuItems[i].key));
        OruI18n_SetTitleKey(actions_[i], kMenuItems[i].key);
    }
    QObject::connect(actions_[0], &QAction::triggered, this, [this] { onMnuOpen(); });
    QObject::connect(actions_[1], &QAction::triggered, this, [this] { onMnuAdd(); });
    QObject::connect(actions_[2], &QAction::triggered, this, [this] { onMnuEdit(); });
    QObject::connect(actions_[3], &QAction::triggered, this, [this] { onMnuDelete(); });
    QObject::connect(actions_[4], &QAction::triggered, this, [this] { onMnuSort(); });
    QObject::connect(menu_, &QMenu::aboutToShow, this,
                     [this]
                     {
                         for (size_t i = 0; i < std::size(kMenuItems); ++i)
                             actions_[i]->setEnabled(validateMenuItem(kMenuItems[i].item));
                     });
    QObject::connect(tvBookmarks_, &QWidget::customContextMenuRequested, this,
                     [this](const QPoint& pos)
                     {
                         clickedRow_ = tvBookmarks_->indexAt(pos).row();
                         menu_->popup(tvBookmarks_->viewport()->mapToGlobal(pos));
                     });
    QObject::connect(tvBookmarks_, &QAbstractItemView::doubleClicked, this,
                     [this](const QModelIndex& index) { openBookmarkAtIndex(index.row()); });
    QObject::connect(sfSearch_, &QLineEdit::textChanged, this,
                     [this](const QString& text)
                     {
                         model_.setFilterText(Utf8(text));
                         tableModel_->refresh();
                         if (tableModel_->rowCount() > 0)
                             tvBookmarks_->selectRow(0);
                     });
    QObject::connect(sfSearch_, &QLineEdit::returnPressed, this,
                     [this] { openBookmarkAtIndex(selectedRow()); });
    resize(360, 420);
}

QAction* OruBookmarksWindowController::action(OruBookmarksMenuItem item) const
{
    for (size_t i = 0; i < std::size(kMenuItems); ++i)
    {
        if (kMenuItems[i].item == item)
            return actions_[i];
    }
    return nullptr;
}

void OruBookmarksWindowController::showEvent(QShowEvent* event)
{
    if (!initialised_)
    {
        initialised_ = true;
        reload();
    }
    QWidget::showEvent(event);
}

void OruBookmarksWindowController::showWindow()
{
    show();
    raise();
    activateWindow();
}

void OruBookmarksWindowController::reload()
{
    model_.reload();
    vwPlaceholder_->setVisible(model_.listEmpty());
    tvBookmarks_->setVisible(!model_.listEmpty());
    tableModel_->refresh();
}

void OruBookmarksWindowController::filterBookmarks()
{
    model_.filterBookmarks();
    tableModel_->refresh();
}

int OruBookmarksWindowController::selectedRow() const
{
    const QModelIndexList rows = tvBookmarks_->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.first().row();
}

bool OruBookmarksWindowController::validateMenuItem(OruBookmarksMenuItem item) const
{
    return OruBookmarks_ValidateMenuItem(item, clickedRow_, model_.rows().size());
}

void OruBookmarksWindowController::openBookmarkAtIndex(int row)
{
    OruBookmarkTarget target;
    if (!OruBookmarks_GetTarget(model_.bookmarkAtIndex(row), &target))
        return;
    openBookmarkAsync(target);
}

void OruBookmarksWindowController::openBookmarkAsync(const OruBookmarkTarget& target)
{
    /* The bookmark was copied here: the list belongs to this thread and may
     * be reloaded while the look-up runs. */
    if (!target.hasUniqueId)
    {
        connectTo(target.targetId, target.id);
        return;
    }
    /* The last look-up has posted its result, or is about to. */
    if (resolver_.joinable())
        resolver_.join();
    tvBookmarks_->setEnabled(false);
    sfSearch_->setEnabled(false);
    QPointer<OruBookmarksWindowController> self(this);
    try
    {
        resolver_ = std::thread(
            [self, target]
            {
                const std::string resolved = OruBookmarks_ResolveTarget(target);
                OruGui_Post(
                    [self, target, resolved]
                    {
                        if (!self)
                            return;
                        self->tvBookmarks_->setEnabled(true);
                        self->sfSearch_->setEnabled(true);
                        self->connectTo(resolved, target.id);
                    });
            });
    }
    catch (const std::system_error&)
    {
        ORU_WLOG_ERR(TAG, "the look-up thread could not start; the bookmark's target id is used");
        tvBookmarks_->setEnabled(true);
        sfSearch_->setEnabled(true);
        connectTo(target.targetId, target.id);
    }
}

namespace
{

OruBookmarksWindowController::ConnectHandler& SharedHandler()
{
    static OruBookmarksWindowController::ConnectHandler handler;
    return handler;
}

} // namespace

void OruBookmarksWindowController::setSharedConnectHandler(ConnectHandler handler)
{
    SharedHandler() = std::move(handler);
}

void OruBookmarksWindowController::connectTo(const std::string& target, const GUID& id)
{
    const ConnectHandler& handler = connect_ ? connect_ : SharedHandler();
    if (handler)
        (void)handler(QString::fromStdString(target), &id, this);
    else
        ORU_WLOG_WARN(TAG, "no connect handler: the bookmark is not opened");
}

void OruBookmarksWindowController::runEditor(OruBookmark* bookmark)
{
    auto* editor = new OruAddEditBookmarkWindowController(bookmark, folder_, this);
    editor->runSheet();
}

void OruBookmarksWindowController::onMnuOpen() { openBookmarkAtIndex(clickedRow_); }

void OruBookmarksWindowController::onMnuAdd() { runEditor(nullptr); }

void OruBookmarksWindowController::onMnuEdit()
{
    OruBookmark* bookmark = OruBookmarks_LoadCopy(model_.bookmarkAtIndex(clickedRow_));
    if (bookmark)
        runEditor(bookmark);
}

void OruBookmarksWindowController::onMnuDelete()
{
    (void)model_.deleteAt(clickedRow_);
    reload();
}

void OruBookmarksWindowController::onMnuSort()
{
    (void)model_.sort();
    reload();
}

bool OruBookmarksWindowController::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == tvBookmarks_ && event->type() == QEvent::KeyPress)
    {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
        {
            openBookmarkAtIndex(selectedRow());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void OruBookmarksWindowController::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
    {
        openBookmarkAtIndex(selectedRow());
        return;
    }
    QWidget::keyPressEvent(event);
}

/* ---- Editor ---- */

OruAddEditBookmarkWindowController::OruAddEditBookmarkWindowController(OruBookmark* bookmark,
                                                                       const std::string& folder,
                                                                       QWidget* parent)
    : QDialog(parent), model_(bookmark, folder, true)
{
    const QByteArray product = Text("quor.productName");
    const QByteArray mode =
        Text(model_.create() ? "wndAddEditBookmark.titleAdd" : "wndAddEditBookmark.titleEdit");
    setWindowTitle(OruI18nHelper::stringWithFormat("wndAddEditBookmark.title", product.constData(),
                                                   mode.constData()));
    auto* form = new QFormLayout(this);
    txtBookmarkLabel = new QLineEdit(this);
    txtBookmarkTarget = new QLineEdit(this);
    txtBookmarkUniqueId = new QLineEdit(this);
    cmbAuthTypes = new QComboBox(this);
    txtBookmarkUsername = new QLineEdit(this);
    txtBookmarkPassword = new QLineEdit(this);
    txtBookmarkPassword->setEchoMode(QLineEdit::Password);
    for (int index = 0; index < kBookmarkAuthTypeCount; ++index)
        cmbAuthTypes->addItem(
            OruI18nHelper::localisedString(OruAddEditBookmark_AuthTypeKey(index)));
    const struct
    {
        const char* key;
        QWidget* field;
    } rows[] = {{"wndAddEditBookmark.lblLabel", txtBookmarkLabel},
                {"wndAddEditBookmark.lblTarget", txtBookmarkTarget},
                {"wndAddEditBookmark.lblUniqueId", txtBookmarkUniqueId},
                {"wndAddEditBookmark.lblAuthType", cmbAuthTypes},
                {"wndAddEditBookmark.lblUsername", txtBookmarkUsername},
                {"wndAddEditBookmark.lblPassword", txtBookmarkPassword}};
    for (const auto& row : rows)
        form->addRow(OruI18nHelper::localisedString(row.key), row.field);
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* save = buttons->addButton(
        OruI18nHelper::localisedString("wndAddEditBookmark.btnSave"), QDialogButtonBox::AcceptRole);
    QPushButton* cancel = buttons->addButton(OruI18nHelper::localisedString("btnCancel"),
                                             QDialogButtonBox::RejectRole);
    save->setDefault(true);
    form->addRow(buttons);
    QObject::connect(save, &QPushButton::clicked, this, [this] { onSave(); });
    QObject::connect(cancel, &QPushButton::clicked, this, [this] { onCancel(); });
    QObject::connect(cmbAuthTypes, &QComboBox::currentIndexChanged, this,
                     [this](int index) { comboBoxSelectionDidChange(index); });
    cmbAuthTypes->setCurrentIndex(0);
    comboBoxSelectionDidChange(0);
    loadBookmark();
}

OruAddEditBookmarkWindowController*
OruAddEditBookmarkWindowController::initWithTarget(const char* target, const std::string& folder,
                                                   QWidget* parent)
{
    auto* editor = new OruAddEditBookmarkWindowController(nullptr, folder, parent);
    if (editor->model_.bookmark() && target &&
        !OruBookmark_SetTargetId(editor->model_.bookmark(), target))
        ORU_WLOG_WARN(TAG, "the target id could not be set");
    editor->loadBookmark();
    return editor;
}

OruAddEditBookmarkWindowController::~OruAddEditBookmarkWindowController() = default;

void OruAddEditBookmarkWindowController::loadBookmark()
{
    OruBookmarkFields fields = model_.load();
    txtBookmarkLabel->setText(QString::fromStdString(fields.label));
    txtBookmarkTarget->setText(QString::fromStdString(fields.targetId));
    txtBookmarkUniqueId->setText(QString::fromStdString(fields.uniqueId));
    cmbAuthTypes->setCurrentIndex(fields.authIndex);
    comboBoxSelectionDidChange(fields.authIndex);
    const OruBookmarkAuthFields enabled = OruAddEditBookmark_Fields(fields.authIndex);
    if (enabled.username)
        txtBookmarkUsername->setText(QString::fromStdString(fields.username));
    if (enabled.password)
        txtBookmarkPassword->setText(QString::fromStdString(fields.password));
    OruSecret_Wipe(fields.password.data(), fields.password.size());
}

void OruAddEditBookmarkWindowController::runSheet()
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    open();
}

void OruAddEditBookmarkWindowController::comboBoxSelectionDidChange(int index)
{
    const OruBookmarkAuthFields enabled = OruAddEditBookmark_Fields(index);
    if (!enabled.username)
        txtBookmarkUsername->clear();
    if (!enabled.password)
        txtBookmarkPassword->clear();
    txtBookmarkUsername->setEnabled(enabled.username);
    txtBookmarkPassword->setEnabled(enabled.password);
}

void OruAddEditBookmarkWindowController::onCancel() { done(0); }

void OruAddEditBookmarkWindowController::onSave()
{
    OruBookmarkFields fields;
    fields.label = Utf8(txtBookmarkLabel->text());
    fields.targetId = Utf8(txtBookmarkTarget->text());
    fields.uniqueId = Utf8(txtBookmarkUniqueId->text());
    fields.authIndex = cmbAuthTypes->currentIndex();
    fields.username = Utf8(txtBookmarkUsername->text());
    fields.password = Utf8(txtBookmarkPassword->text());
    const OruBookmarkSaveResult result = model_.save(fields);
    OruSecret_Wipe(fields.password.data(), fields.password.size());
    if (result == OruBookmarkSaveResult::InvalidUniqueId)
        (void)OruMessageWindow_MessageBox(
            this, Text("wndAddEditBookmark.msgInvalidUniqueId").constData(), nullptr, 16);
    if (result == OruBookmarkSaveResult::Saved)
        emit OruBookmarksNotifier::instance().bookmarksWindowReload();
    else
        (void)OruMessageWindow_MessageBox(
            this, Text("wndAddEditBookmark.msgSaveFailed").constData(), nullptr, 16);
    done(1);
}

} // namespace quor::app
