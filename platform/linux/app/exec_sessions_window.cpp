/*
 * The remote-execution sessions window (exec_sessions_window.h).
 */
#include "platform/linux/app/exec_sessions_window.h"

#include <functional>

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "channel/exec_channel.h"
#include "core/access_control.h"
#include "session/sharee.h"
#include "platform/linux/app/exec_window.h"
#include "platform/linux/lib/shared/i18n_helper.h"
#include "platform/linux/lib/shared/open_url.h"
#include "platform/linux/lib/shared/resource.h"
#include "platform/linux/lib/shared/thread_helper.h"

namespace quor::app
{

namespace
{

/* The channel state "started" and the exec right's feature id. */
constexpr uint32_t kChannelStarted = 2;
constexpr uint16_t kFeatureExec = 5;

enum Column
{
    kColumnDescription,
    kColumnStatus,
    kColumnProgress,
    kColumnCancel,
    kColumnDetails,
    kColumnCount
};

QString Text(const char* key) { return OruI18nHelper::localisedString(key); }

QString FromUtf8(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

/* The entry's state as the user reads it, with the exit status of a command
 * that failed. */
QString StateText(const OruExecSessionEntry& entry)
{
    if (entry.state == ORU_EXEC_ENTRY_EXITED)
        return OruI18nHelper::stringWithFormat(OruExecStateKey(entry.state), entry.exitStatus);
    return Text(OruExecStateKey(entry.state));
}

void SetBusy(QProgressBar* progress, bool running)
{
    /* A range of 0..0 is Qt's running indicator. */
    progress->setRange(0, running ? 0 : 1);
    progress->setValue(running ? 0 : 1);
    progress->setVisible(running);
}

QProgressBar* Busy(QWidget* parent, bool running)
{
    auto* progress = new QProgressBar(parent);
    progress->setTextVisible(false);
    SetBusy(progress, running);
    return progress;
}

/* The session id a row's button acts on; rows move when others go. */
constexpr char kSessionIdProperty[] = "sessionId";

/* The button of a row's cell, made once with its icon, tip and action (which
 * gets the row's current session id); later reloads reuse it, so a running
 * session's updates neither rebuild the row's widgets nor make them flicker. */
QToolButton* RowButton(QTableWidget* table, int row, int column, QStyle::StandardPixmap icon,
                       const QString& tip, const std::function<void(uint16_t)>& action)
{
    if (auto* button = qobject_cast<QToolButton*>(table->cellWidget(row, column)))
        return button;
    auto* button = new QToolButton(table);
    button->setIcon(table->style()->standardIcon(icon));
    button->setToolTip(tip.toHtmlEscaped());
    QObject::connect(
        button, &QToolButton::clicked, table,
        [button, action]
        { action(static_cast<uint16_t>(button->property(kSessionIdProperty).toUInt())); });
    table->setCellWidget(row, column, button);
    return button;
}

} // namespace

OruExecSessionDetailView::OruExecSessionDetailView(const OruExecSessionEntry& entry,
                                                   const QString& output, QWidget* parent)
    : QDialog(parent, Qt::Popup)
{
    setAttribute(Qt::WA_DeleteOnClose);
    auto* root = new QVBoxLayout(this);
    auto* statusRow = new QHBoxLayout();
    lblStatus = new QLabel(this);
    lblStatus->setTextFormat(Qt::PlainText);
    lblStatus->setText(QStringLiteral("%1 (%2)").arg(Text(OruExecStyleLabelKey(entry.execStyle)),
                                                     StateText(entry)));
    piProgress = Busy(this, entry.state == ORU_EXEC_ENTRY_RUNNING);
    statusRow->addWidget(lblStatus, 1);
    statusRow->addWidget(piProgress);
    root->addLayout(statusRow);

    tvCommand = new QPlainTextEdit(this);
    tvCommand->setReadOnly(true);
    tvCommand->setPlainText(FromUtf8(entry.command));
    root->addWidget(tvCommand);

    auto* logRow = new QHBoxLayout();
    txtLogPath = new QLineEdit(this);
    txtLogPath->setReadOnly(true);
    OruI18n_SetPlaceholderKey(txtLogPath, "wndExecSessionEntry.lblNoLogFile");
    btnOpenLog = new QPushButton(this);
    OruI18n_SetTitleKey(btnOpenLog, "wndExecSessionEntry.btnOpen");
    btnOpenLog->setEnabled(entry.outputToDisk);
    if (entry.outputToDisk)
    {
        logPath_ = entry.outputPath;
        txtLogPath->setText(FromUtf8(entry.outputPath));
    }
    connect(btnOpenLog, &QPushButton::clicked, this, &OruExecSessionDetailView::onOpen);
    logRow->addWidget(txtLogPath, 1);
    logRow->addWidget(btnOpenLog);
    root->addLayout(logRow);

    auto* outputLabel = new QLabel(this);
    OruI18n_SetTitleKey(outputLabel, "wndExecSessionEntry.lblOutput");
    outputLabel->setProperty(ORU_I18N_LABEL, true);
    root->addWidget(outputLabel);
    tvOutput = new QPlainTextEdit(this);
    tvOutput->setReadOnly(true);
    tvOutput->setLineWrapMode(QPlainTextEdit::NoWrap);
    /* Run starts a program without taking its output: saying there was none
     * would mislead. */
    tvOutput->setPlaceholderText(Text(entry.execStyle == ORU_EXEC_STYLE_RUN
                                          ? "wndExecSessionEntry.lblOutputNotReturned"
                                          : "wndExecSessionEntry.lblNoOutput"));
    /* The peer's output, shown as plain text only. */
    tvOutput->setPlainText(output);
    root->addWidget(tvOutput);
    resize(520, 360);
    OruI18n_UpdateTree(this);
}

void OruExecSessionDetailView::onOpen()
{
    /* The URL opener shows folders, never runs or opens a file: the log's
     * folder is what it can show. */
    const QString folder = QFileInfo(FromUtf8(logPath_)).absolutePath();
    if (!logPath_.empty())
        (void)OruGui_OpenUrl(QUrl::fromLocalFile(folder).toString().toUtf8().constData());
}

OruExecSessionsWindowController::OruExecSessionsWindowController(OruExecChannelEx* channel,
                                                                 OruSharee* sharee,
                                                                 OruAccessControl* access,
                                                                 QWidget* parent)
    : QWidget(parent, Qt::Tool), model_([this](uint16_t) { queueReload(); }), sharee_(sharee),
      access_(access), self_(this)
{
    setWindowIcon(OruResource::sharedInstance().icon());
    const QByteArray product = Text("quor.productName").toUtf8();
    setWindowTitle(OruI18nHelper::stringWithFormat("wndExecSessions.title", product.constData()));
    build();
    setChannel(channel);
    OruI18n_UpdateTree(this);
}

OruExecSessionsWindowController::~OruExecSessionsWindowController()
{
    /* After these no event of the channel reaches the model and no close
     * call reaches this window. */
    OruExecChannelEx_SetDelegate(channel_, nullptr);
    OruExecChannelEx_RemoveCloseListener(channel_, this);
}

void OruExecSessionsWindowController::build()
{
    auto* root = new QVBoxLayout(this);
    auto* bar = new QHBoxLayout();
    btnNew_ = new QToolButton(this);
    OruI18n_SetTitleKey(btnNew_, "wndExecSessionEntry.mnuNew");
    btnNew_->setPopupMode(QToolButton::InstantPopup);
    mnuNew_ = new QMenu(btnNew_);
    btnNew_->setMenu(mnuNew_);
    connect(mnuNew_, &QMenu::aboutToShow, this,
            [this]
            {
                mnuNew_->clear();
                (void)populateNewMenu(0, mnuNew_);
            });
    bar->addWidget(btnNew_);
    bar->addStretch(1);
    root->addLayout(bar);

    table_ = new QTableWidget(0, kColumnCount, this);
    table_->setSelectionMode(QAbstractItemView::NoSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setFocusPolicy(Qt::NoFocus);
    table_->horizontalHeader()->hide();
    table_->verticalHeader()->hide();
    table_->setShowGrid(false);
    table_->horizontalHeader()->setSectionResizeMode(kColumnDescription, QHeaderView::Stretch);
    for (int column = kColumnStatus; column < kColumnCount; column++)
        table_->horizontalHeader()->setSectionResizeMode(column, QHeaderView::ResizeToContents);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table_, &QWidget::customContextMenuRequested, this,
            &OruExecSessionsWindowController::showContextMenu);
    root->addWidget(table_);

    menu_ = new QMenu(this);
    const struct
    {
        OruExecSessionsMenuItem item;
        const char* key;
    } items[] = {{OruExecSessionsMenuItem::Details, "wndExecSessionEntry.mnuSessionDetail"},
                 {OruExecSessionsMenuItem::Cancel, "wndExecSessionEntry.mnuSessionCancel"},
                 {OruExecSessionsMenuItem::Remove, "wndExecSessionEntry.mnuRemoveFromHistory"},
                 {OruExecSessionsMenuItem::Clear, "wndExecSessionEntry.mnuClearHistory"}};
    for (const auto& entry : items)
    {
        if (entry.item == OruExecSessionsMenuItem::Remove)
            menu_->addSeparator();
        QAction* action = menu_->addAction(QString());
        OruI18n_SetTitleKey(action, entry.key);
        actions_[static_cast<int>(entry.item)] = action;
    }
    connect(action(OruExecSessionsMenuItem::Details), &QAction::triggered, this,
            [this] { (void)onDetails(clickedRow_); });
    connect(action(OruExecSessionsMenuItem::Cancel), &QAction::triggered, this,
            [this] { onCancel(clickedRow_); });
    connect(action(OruExecSessionsMenuItem::Remove), &QAction::triggered, this,
            [this] { onRemove(clickedRow_); });
    connect(action(OruExecSessionsMenuItem::Clear), &QAction::triggered, this,
            &OruExecSessionsWindowController::onClear);
    resize(520, 320);
}

void OruExecSessionsWindowController::setChannel(OruExecChannelEx* channel)
{
    if (!channel || channel_)
        return;
    channel_ = channel;
    OruExecChannelEx_SetDelegate(channel, &model_);
    /* Runs on the closing thread before the object goes: the window drops
     * it on the GUI thread and waits for that. */
    QPointer<OruExecSessionsWindowController> self = self_;
    OruExecChannelEx_AddCloseListener(channel, this,
                                      [self]
                                      {
                                          (void)OruGui_Invoke(
                                              [self]
                                              {
                                                  if (self)
                                                      self->channelClosed();
                                              });
                                      });
}

void OruExecSessionsWindowController::channelClosed()
{
    channel_ = nullptr;
    if (execWindow_)
        execWindow_->channelClosed();
    model_.ChannelClosed();
}

void OruExecSessionsWindowController::showWindow()
{
    reloadData();
    show();
    raise();
}

bool OruExecSessionsWindowController::canExec() const
{
    if (!channel_ || !access_ || !OruAccessControl_IsEnabled(access_, kFeatureExec))
        return false;
    /* Without a session (the window's own tests) the open object stands
     * for the started channel. */
    return !sharee_ || OruSharee_GetChannelState(sharee_, "OruExec") == kChannelStarted;
}

int OruExecSessionsWindowController::populateNewMenu(int index, QMenu* menu)
{
    if (!menu)
        return index;
    const auto items = OruExecNewMenu(OruExecChannelEx_GetServerCapset(channel_), canExec());
    auto insert = [menu](int at, QAction* action)
    {
        const QList<QAction*> existing = menu->actions();
        menu->insertAction(at < existing.size() ? existing[at] : nullptr, action);
    };
    for (const OruExecNewMenuItem& item : items)
    {
        QAction* action = new QAction(menu);
        const QString label = Text(item.labelKey);
        action->setText(item.style ? OruI18nHelper::appendEllipses(label) : label);
        action->setData(item.style);
        action->setEnabled(item.enabled);
        if (item.style)
        {
            const uint32_t style = item.style;
            /* The window the menu belongs to (the session window for its
             * Remote Execution menu) carries the exec window. */
            QPointer<QWidget> owner =
                menu->parentWidget() ? menu->parentWidget()->window() : nullptr;
            connect(action, &QAction::triggered, this,
                    [this, style, owner] { (void)newSession(style, owner.data()); });
        }
        insert(index++, action);
    }
    QAction* separator = new QAction(menu);
    separator->setSeparator(true);
    insert(index++, separator);
    return index;
}

OruExecWindowController* OruExecSessionsWindowController::newSession(uint32_t style,
                                                                     QWidget* parent)
{
    if (!parent)
        parent = this;
    auto* window = new OruExecWindowController(style, channel_, parent);
    execWindow_ = window;
    connect(window, &QDialog::finished, this,
            [this](int result)
            {
                if (result == 1)
                    showWindow();
            });
    window->runSheet();
    return window;
}

void OruExecSessionsWindowController::queueReload()
{
    /* Output arrives chunk by chunk: one queued redraw covers them all. */
    if (reloadQueued_.exchange(true))
        return;
    QPointer<OruExecSessionsWindowController> self = self_;
    OruGui_Post(
        [self]
        {
            if (self)
                self->reloadData();
        });
}

void OruExecSessionsWindowController::reloadData()
{
    reloadQueued_.store(false);
    const auto entries = model_.Entries();
    table_->setRowCount(static_cast<int>(entries.size()));
    const QIcon icon = style()->standardIcon(QStyle::SP_FileIcon);
    for (int row = 0; row < static_cast<int>(entries.size()); row++)
    {
        const OruExecSessionEntry& entry = entries[static_cast<size_t>(row)];
        auto* description = new QTableWidgetItem(icon, FromUtf8(entry.commandSummary));
        description->setData(Qt::UserRole, entry.sessionId);
        table_->setItem(row, kColumnDescription, description);
        table_->setItem(row, kColumnStatus, new QTableWidgetItem(StateText(entry)));
        const bool running = entry.state == ORU_EXEC_ENTRY_CREATED ||
                             entry.state == ORU_EXEC_ENTRY_RUNNING ||
                             entry.state == ORU_EXEC_ENTRY_CANCELLING;
        if (auto* progress = qobject_cast<QProgressBar*>(table_->cellWidget(row, kColumnProgress)))
            SetBusy(progress, running);
        else
            table_->setCellWidget(row, kColumnProgress, Busy(table_, running));
        const uint16_t id = entry.sessionId;
        QToolButton* cancel = RowButton(table_, row, kColumnCancel, QStyle::SP_DialogCancelButton,
                                        Text("wndExecSessionEntry.mnuSessionCancel"),
                                        [this](uint16_t session) { onCancel(rowOf(session)); });
        cancel->setProperty(kSessionIdProperty, id);
        cancel->setEnabled(entry.state == ORU_EXEC_ENTRY_CREATED ||
                           entry.state == ORU_EXEC_ENTRY_RUNNING);
        RowButton(table_, row, kColumnDetails, QStyle::SP_FileDialogInfoView,
                  Text("wndExecSessionEntry.mnuSessionDetail"),
                  [this](uint16_t session) { (void)onDetails(rowOf(session)); })
            ->setProperty(kSessionIdProperty, id);
    }
}

int OruExecSessionsWindowController::rowOf(uint16_t sessionId) const
{
    for (int row = 0; row < table_->rowCount(); row++)
    {
        const QTableWidgetItem* item = table_->item(row, kColumnDescription);
        if (item && item->data(Qt::UserRole).toUInt() == sessionId)
            return row;
    }
    return -1;
}

void OruExecSessionsWindowController::onCancel(int row)
{
    if (row < 0)
        return;
    /* A refused cancel leaves the entry as it was. */
    if (model_.Cancel(static_cast<size_t>(row), channel_) == 1)
        reloadData();
}

OruExecSessionDetailView* OruExecSessionsWindowController::onDetails(int row)
{
    const auto entries = model_.Entries();
    if (row < 0 || static_cast<size_t>(row) >= entries.size())
        return nullptr;
    const std::string output = model_.OutputText(static_cast<size_t>(row));
    auto* view =
        new OruExecSessionDetailView(entries[static_cast<size_t>(row)], FromUtf8(output), this);
    const QRect cell = table_->visualRect(table_->model()->index(row, kColumnCount - 1));
    view->move(table_->viewport()->mapToGlobal(cell.topRight()));
    view->show();
    return view;
}

void OruExecSessionsWindowController::onRemove(int row)
{
    if (row >= 0 && model_.Remove(static_cast<size_t>(row)))
        reloadData();
}

void OruExecSessionsWindowController::onClear()
{
    if (model_.Clear() > 0)
        reloadData();
}

bool OruExecSessionsWindowController::validateMenuItem(OruExecSessionsMenuItem item, int row) const
{
    const auto entries = model_.Entries();
    const OruExecSessionEntry* entry = row >= 0 && static_cast<size_t>(row) < entries.size()
                                           ? &entries[static_cast<size_t>(row)]
                                           : nullptr;
    switch (item)
    {
    case OruExecSessionsMenuItem::Remove:
        return entry && OruExecCanRemove(entry->state);
    case OruExecSessionsMenuItem::Clear:
        return !entries.empty();
    case OruExecSessionsMenuItem::Cancel:
        return entry && entry->state == ORU_EXEC_ENTRY_RUNNING;
    case OruExecSessionsMenuItem::Details:
        return entry != nullptr;
    }
    return false;
}

QAction* OruExecSessionsWindowController::action(OruExecSessionsMenuItem item) const
{
    return actions_[static_cast<int>(item)];
}

void OruExecSessionsWindowController::showContextMenu(const QPoint& position)
{
    clickedRow_ = table_->rowAt(position.y());
    for (int i = 0; i < 4; i++)
        actions_[i]->setEnabled(
            validateMenuItem(static_cast<OruExecSessionsMenuItem>(i), clickedRow_));
    menu_->popup(table_->viewport()->mapToGlobal(position));
}

} // namespace quor::app
