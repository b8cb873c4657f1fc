/*
 * The file-transfer window (see file_transfer_window.h).
 */
#include "platform/linux/app/file_transfer_window.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

#include "utils/i18n.h"

namespace
{

QString Tr(const char* key) { return QString::fromUtf8(OruT(key) ? OruT(key) : ""); }

QString Title()
{
    char text[256] = "";
    (void)OruI18n_Format(text, sizeof(text), OruT("wndFileTransfer.title"),
                         OruT("quor.productName"));
    return QString::fromUtf8(text);
}

/* A one-line text that gives way to the row's width: cut at its end with
 * "…" when the row is narrower than the text, whole in its tool tip. Its
 * size hint is the whole text's; its minimum a few characters. */
class ElidingLabel : public QLabel
{
public:
    explicit ElidingLabel(QWidget* parent) : QLabel(parent)
    {
        /* Names come from the peer: plain text only. */
        setTextFormat(Qt::PlainText);
    }
    void setFullText(const QString& text)
    {
        if (text == full_)
            return;
        full_ = text;
        setToolTip(text);
        refit();
        updateGeometry();
    }
    const QString& fullText() const { return full_; }
    QSize sizeHint() const override
    {
        return {fontMetrics().horizontalAdvance(full_) + 2 * margin() + 1,
                QLabel::sizeHint().height()};
    }
    QSize minimumSizeHint() const override
    {
        return {fontMetrics().horizontalAdvance(QStringLiteral("xxx\u2026")),
                QLabel::minimumSizeHint().height()};
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QLabel::resizeEvent(event);
        refit();
    }

private:
    void refit()
    {
        const QString shown =
            fontMetrics().elidedText(full_, Qt::ElideRight, contentsRect().width() - 2 * margin());
        if (shown != text())
            QLabel::setText(shown);
    }
    QString full_;
};

/* One row: the file type's icon, name, progress, status with the
 * direction's image, the error image and the action button. */
class Cell : public QWidget
{
public:
    Cell()
    {
        auto* layout = new QHBoxLayout(this);
        imgFileType = new QLabel(this);
        imgFileType->setObjectName("imgFileType");
        layout->addWidget(imgFileType);
        auto* texts = new QVBoxLayout();
        txtFilename = new ElidingLabel(this);
        txtFilename->setObjectName("txtFilename");
        txtStatus = new ElidingLabel(this);
        txtStatus->setObjectName("txtStatus");
        progressIndicator = new QProgressBar(this);
        progressIndicator->setTextVisible(false);
        imgStatus = new QLabel(this);
        imgStatus->setObjectName("imgStatus");
        imgError = new QLabel(this);
        imgError->setObjectName("imgError");
        auto* status = new QHBoxLayout();
        status->addWidget(imgStatus);
        status->addWidget(txtStatus, 1);
        status->addWidget(imgError);
        texts->addWidget(txtFilename);
        texts->addWidget(progressIndicator);
        texts->addLayout(status);
        layout->addLayout(texts, 1);
        butAction = new QToolButton(this);
        butAction->setObjectName("butAction");
        layout->addWidget(butAction);
    }
    QLabel* imgFileType;
    ElidingLabel* txtFilename;
    ElidingLabel* txtStatus;
    QLabel* imgStatus;
    QLabel* imgError;
    QProgressBar* progressIndicator;
    QToolButton* butAction;
};

constexpr int kIconSize = 32;
constexpr int kImageSize = 16;

/* The icon of the name's file type (by its extension; the file need not
 * exist here), or the style's plain file icon. */
QIcon FileTypeIcon(const QString& name, const QStyle* style)
{
    const QFileIconProvider provider;
    const QIcon icon = provider.icon(QFileInfo(name));
    return icon.isNull() ? style->standardIcon(QStyle::SP_FileIcon) : icon;
}

/* The action button's image for the row's action. */
QIcon ActionIcon(OruFileTransferAction action, const QStyle* style)
{
    switch (action)
    {
    case ORU_FT_ACTION_CANCEL:
        return style->standardIcon(QStyle::SP_DialogCancelButton);
    case ORU_FT_ACTION_RETRY:
        return style->standardIcon(QStyle::SP_BrowserReload);
    case ORU_FT_ACTION_REVEAL:
        return style->standardIcon(QStyle::SP_DirOpenIcon);
    default:
        return QIcon();
    }
}

} // namespace

OruFileTransferWindowController*
OruFileTransferWindowController::existingFor(OruFileTransferChannelEx* object)
{
    if (!object)
        return nullptr;
    for (QWidget* widget : QApplication::topLevelWidgets())
    {
        auto* window = qobject_cast<OruFileTransferWindowController*>(widget);
        if (window && window->channel_ == object)
            return window;
    }
    return nullptr;
}

OruFileTransferWindowController*
OruFileTransferWindowController::forChannel(OruFileTransferChannelEx* object)
{
    if (!object)
        return nullptr;
    OruFileTransferWindowController* window = existingFor(object);
    return window ? window : new OruFileTransferWindowController(object);
}

OruFileTransferWindowController::~OruFileTransferWindowController()
{
    /* One window per object, so the delegate is this window. */
    if (channel_)
        OruFileTransferChannelEx_SetDelegate(channel_, nullptr);
}

OruFileTransferWindowController::OruFileTransferWindowController(OruFileTransferChannelEx* object)
    : QWidget(nullptr), channel_(object)
{
    setObjectName("OruFileTransferWindow");
    setAttribute(Qt::WA_DeleteOnClose, false);
    setWindowTitle(Title());
    auto* layout = new QVBoxLayout(this);
    tableView_ = new QTableWidget(0, 1, this);
    tableView_->horizontalHeader()->hide();
    tableView_->verticalHeader()->hide();
    tableView_->horizontalHeader()->setStretchLastSection(true);
    tableView_->setSelectionMode(QAbstractItemView::NoSelection);
    tableView_->setContextMenuPolicy(Qt::CustomContextMenu);
    layout->addWidget(tableView_);
    connect(tableView_, &QTableWidget::customContextMenuRequested, this,
            &OruFileTransferWindowController::showMenu);
    connect(tableView_, &QTableWidget::cellDoubleClicked, this,
            [this](int row, int) { didDoubleClick(row); });
    /* Wide enough for a transfer's status line whole; narrower, it is cut
     * with "…". */
    resize(600, 360);
    const int count = OruFileTransferChannelEx_GetCount(channel_);
    for (int i = 0; i < count; i++)
    {
        tableView_->insertRow(i);
        configureRow(i);
    }
    OruFileTransferChannelEx_SetDelegate(channel_, this);
    /* The sharing side's window stays; the viewer's hides when the user
     * turns to another application (not when the session window, or any
     * other window of ours, takes the focus). */
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            [this](Qt::ApplicationState state)
            {
                if (state != Qt::ApplicationActive && channel_ &&
                    OruFileTransferChannelEx_IsIncoming(channel_) != 1)
                    hide();
            });
}

void OruFileTransferWindowController::configureRow(int row)
{
    const OruFileTransferEntry* entry =
        OruFileTransferChannelEx_GetEntry(channel_, static_cast<size_t>(row));
    if (!entry)
        return;
    auto* cell = dynamic_cast<Cell*>(tableView_->cellWidget(row, 0));
    if (!cell)
    {
        cell = new Cell();
        tableView_->setCellWidget(row, 0, cell);
        tableView_->setRowHeight(row, cell->sizeHint().height());
        connect(cell->butAction, &QToolButton::clicked, this,
                [this, cell]
                {
                    for (int r = 0; r < tableView_->rowCount(); r++)
                    {
                        if (tableView_->cellWidget(r, 0) == cell)
                            actionButtonClicked(r);
                    }
                });
    }
    const QString name = QString::fromStdString(entry->fileName);
    cell->txtFilename->setFullText(name);
    cell->txtStatus->setFullText(QString::fromStdString(entry->statusText));
    cell->imgFileType->setPixmap(FileTypeIcon(name, style()).pixmap(kIconSize, kIconSize));
    /* Upload for a file being sent, download for one being received. */
    cell->imgStatus->setPixmap(
        style()
            ->standardIcon(entry->direction == 1 ? QStyle::SP_ArrowUp : QStyle::SP_ArrowDown)
            .pixmap(kImageSize, kImageSize));
    cell->imgError->setPixmap(
        style()->standardIcon(QStyle::SP_MessageBoxCritical).pixmap(kImageSize, kImageSize));
    cell->imgError->setVisible(entry->state == ORU_FT_ENTRY_FAILED);
    /* The bar counts in per mille so large files fit its int range. */
    cell->progressIndicator->setRange(0, 1000);
    cell->progressIndicator->setValue(
        entry->fileSize
            ? static_cast<int>(std::min<uint64_t>(entry->transferSize, entry->fileSize) * 1000 /
                               entry->fileSize)
            : 1000);
    const OruFileTransferAction action = OruFileTransfer_RowAction(entry);
    cell->butAction->setIcon(ActionIcon(action, style()));
    switch (action)
    {
    case ORU_FT_ACTION_CANCEL:
        cell->butAction->setText(Tr("wndFileTransfer.cancelTransfer"));
        cell->butAction->show();
        break;
    case ORU_FT_ACTION_RETRY:
        cell->butAction->setText(Tr("wndFileTransfer.retryTransfer"));
        cell->butAction->show();
        break;
    case ORU_FT_ACTION_REVEAL:
        cell->butAction->setText(Tr("wndFileTransfer.openFolder"));
        cell->butAction->show();
        break;
    default:
        cell->butAction->hide();
        break;
    }
    cell->butAction->setToolTip(cell->butAction->text());
}

void OruFileTransferWindowController::reveal(const OruFileTransferEntry* entry)
{
    if (!entry)
        return;
    /* The folder the channel itself chose for the file. */
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QFileInfo(QString::fromStdString(entry->filePath)).absolutePath()));
}

void OruFileTransferWindowController::actionButtonClicked(int row)
{
    const OruFileTransferEntry* entry =
        OruFileTransferChannelEx_GetEntry(channel_, static_cast<size_t>(row));
    if (!entry)
        return;
    const uint16_t id = entry->sessionId;
    switch (OruFileTransfer_RowAction(entry))
    {
    case ORU_FT_ACTION_CANCEL:
        (void)OruFileTransferChannelEx_Cancel(channel_, id);
        break;
    case ORU_FT_ACTION_RETRY:
        (void)OruFileTransferChannelEx_Retry(channel_, id);
        break;
    case ORU_FT_ACTION_REVEAL:
        reveal(entry);
        break;
    default:
        break;
    }
}

void OruFileTransferWindowController::didDoubleClick(int row)
{
    const OruFileTransferEntry* entry =
        OruFileTransferChannelEx_GetEntry(channel_, static_cast<size_t>(row));
    /* Only the user's double click opens a received file. */
    if (entry && entry->state == ORU_FT_ENTRY_COMPLETED)
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(entry->filePath)));
}

void OruFileTransferWindowController::showMenu(const QPoint& pos)
{
    if (!channel_)
        return;
    const int row = tableView_->rowAt(pos.y());
    const OruFileTransferEntry* entry =
        row >= 0 ? OruFileTransferChannelEx_GetEntry(channel_, static_cast<size_t>(row)) : nullptr;
    const uint16_t id = entry ? entry->sessionId : 0;
    const bool empty = OruFileTransferChannelEx_GetCount(channel_) <= 0;
    QMenu menu(this);
    const struct
    {
        OruFileTransferMenuItem item;
        const char* key;
        std::function<void()> run;
    } items[] = {
        {ORU_FT_MENU_REVEAL, "wndFileTransfer.openFolder", [this, entry] { reveal(entry); }},
        {ORU_FT_MENU_REMOVE, "wndFileTransfer.removeFromHistory",
         [this, id] { (void)OruFileTransferChannelEx_RemoveEntry(channel_, id); }},
        {ORU_FT_MENU_PAUSE, "wndFileTransfer.pauseTransfer",
         [this, id] { (void)OruFileTransferChannelEx_Pause(channel_, id); }},
        {ORU_FT_MENU_RESUME, "wndFileTransfer.resumeTransfer",
         [this, id] { (void)OruFileTransferChannelEx_Resume(channel_, id); }},
        {ORU_FT_MENU_CANCEL, "wndFileTransfer.cancelTransfer",
         [this, id] { (void)OruFileTransferChannelEx_Cancel(channel_, id); }},
        {ORU_FT_MENU_RETRY, "wndFileTransfer.retryTransfer",
         [this, id] { (void)OruFileTransferChannelEx_Retry(channel_, id); }},
        {ORU_FT_MENU_SEND_FILE, "wndFileTransfer.sendFile", [this] { sendFile(); }},
        {ORU_FT_MENU_CLEAR_HISTORY, "wndFileTransfer.clearHistory",
         [this] { (void)OruFileTransferChannelEx_ClearHistory(channel_); }},
    };
    for (const auto& item : items)
    {
        const OruFileTransferMenuState state = OruFileTransfer_MenuState(entry, empty, item.item);
        if (state.hidden)
            continue;
        QAction* action = menu.addAction(Tr(item.key));
        action->setEnabled(state.enabled);
        connect(action, &QAction::triggered, this, item.run);
    }
    menu.exec(tableView_->viewport()->mapToGlobal(pos));
}

void OruFileTransferWindowController::showTransfers()
{
    show();
    raise();
    activateWindow();
}

void OruFileTransferWindowController::sendFile()
{
    QFileDialog* dialog = new QFileDialog(this);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(dialog, &QFileDialog::fileSelected, this,
            [this](const QString& path)
            {
                if (channel_)
                    (void)OruFileTransferChannelEx_SendFile(channel_, path.toUtf8().constData());
            });
    dialog->open();
}

void OruFileTransferWindowController::didAddEntryAtIndex(size_t index)
{
    const int row = static_cast<int>(index);
    tableView_->insertRow(row);
    configureRow(row);
    tableView_->scrollToItem(tableView_->item(row, 0));
}

void OruFileTransferWindowController::didUpdateEntryAtIndex(size_t index)
{
    configureRow(static_cast<int>(index));
}

void OruFileTransferWindowController::didRemoveObjectAtIndex(size_t index)
{
    tableView_->removeRow(static_cast<int>(index));
}

void OruFileTransferWindowController::didClose()
{
    channel_ = nullptr;
    hide();
    deleteLater();
}

void OruFileTransferWindow_Show(void* object)
{
    if (auto* window = OruFileTransferWindowController::forChannel(
            static_cast<OruFileTransferChannelEx*>(object)))
        window->showTransfers();
}

void OruFileTransferWindow_SendFile(void* object)
{
    if (auto* window = OruFileTransferWindowController::forChannel(
            static_cast<OruFileTransferChannelEx*>(object)))
        window->sendFile();
}

void OruFileTransferWindow_Load(void* object)
{
    (void)OruFileTransferWindowController::forChannel(
        static_cast<OruFileTransferChannelEx*>(object));
}

void OruFileTransferWindow_Close(void* object)
{
    OruFileTransferWindowController* window = OruFileTransferWindowController::existingFor(
        static_cast<OruFileTransferChannelEx*>(object));
    if (!window)
        return;
    /* Later: the window may be inside one of its own handlers (its menu). */
    OruFileTransferChannelEx_SetDelegate(window->channel(), nullptr);
    window->didClose();
}
