#include "platform/linux/app/session_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLayout>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>

#include <atomic>
#include <cstdlib>

#include "core/access_control.h"
#include "core/cert_store.h"
#include "core/surface_manager.h"
#include "core/capabilities.h"
#include "core/input.h"
#include "session/shared.h"
#include "core/settings_accessors.h"
#include "core/sharing.h"
#include "core/status.h"
#include "platform/linux/app/bookmarks_window.h"
#include "platform/linux/app/certificate_window.h"
#include "platform/linux/app/exec_channel_ex.h"
#include "platform/linux/app/exec_sessions_window.h"
#include "platform/linux/app/wisp_report_window.h"
#include "platform/linux/app/file_transfer_window.h"
#include "platform/linux/app/sharee_ex.h"
#include "platform/linux/app/viewer_journal.h"
#include "platform/linux/lib/shared/i18n_helper.h"
#include "platform/linux/lib/shared/message_window.h"
#include "platform/linux/lib/shared/resource.h"
#include "platform/linux/lib/shared/thread_helper.h"
#include "utils/cert.h"
#include "utils/i18n.h"
#include "utils/log_macros.h"
#include "utils/path.h"

#define TAG "OruSessionWindowController"

namespace quor::app
{
namespace
{

/* Status of a session closed from its own window. */
constexpr uint32_t kClosedByUser = NSTATUS_DISCONNECT_BY_USER;
/* Message box types: OK and Cancel with the information icon; OK with it;
 * OK with the warning icon. */
constexpr uint32_t kAskOkCancel = 65;
constexpr uint32_t kInform = 64;
constexpr uint32_t kWarn = 48;

QString Text(const char* key) { return OruI18nHelper::localisedString(key); }

/* The input action that stands for Ctrl+Alt+Del, and its flag bit that
 * says the sharer cannot perform it. */
/* How long the status bar says where a stopped recording went. */
constexpr int kRecordingSavedMessageMs = 15000;

constexpr uint16_t kActionCtrlAltDel = 1;
constexpr uint16_t kActionFlagUnavailable = 0x0001;

template <typename F> OruCallbackProc Proc(F* function)
{
    return reinterpret_cast<OruCallbackProc>(function);
}

} // namespace

OruSessionWindowController::OruSessionWindowController(OruSessionManager* manager,
                                                       OruSessionEntry* entry)
    : manager_(manager), sharee_(entry->sharee)
{
    setAttribute(Qt::WA_DeleteOnClose, false);
    scrollArea_ = new QScrollArea(this);
    scrollArea_->setAlignment(Qt::AlignCenter);
    /* The area around the remote screen shows the session background. */
    QPalette background = scrollArea_->palette();
    background.setBrush(QPalette::Window,
                        QBrush(OruResource::sharedInstance()
                                   .namedImage(QStringLiteral("img_session_background"))
                                   .pixmap(16, 16)));
    scrollArea_->setPalette(background);
    scrollArea_->setBackgroundRole(QPalette::Window);
    view_ = new OruSessionView();
    view_->SetDelegate(this);
    scrollArea_->setWidget(view_);
    scrollArea_->setWidgetResizable(false);
    view_->SetOverlayParent(scrollArea_->viewport());
    setCentralWidget(scrollArea_);

    statusImage_ = new QLabel(this);
    statusLabel_ = new QLabel(this);
    statusBar()->addWidget(statusImage_);
    statusBar()->addWidget(statusLabel_, 1);
    recordingLabel_ = new QLabel(this);
    recordingLabel_->setTextFormat(Qt::PlainText);
    recordingLabel_->hide();
    statusBar()->addPermanentWidget(recordingLabel_);
    BuildMenus();

    if (sharee_)
    {
        OruShared* shared = OruSharee_GetShared(sharee_);
        input_ = shared ? OruShared_GetInput(shared) : nullptr;
        access_ = shared ? OruShared_GetAccessControl(shared) : nullptr;
        sharing_ = shared ? OruShared_GetSharing(shared) : nullptr;
        peerCert_ = OruSharee_GetPeerCertificate(sharee_);
        const ORU_INPUT_ACTION_DEF* action = OruCapabilities_GetInputActionDef(
            OruSharee_GetCapabilities(sharee_), kActionCtrlAltDel);
        ctrlAltDelAvailable_ = action && !(action->flags & kActionFlagUnavailable);
        /* The session's threads have not started: nothing writes the list. */
        surfaceList_ = ReadSurfaceList(sharee_);
        extension_ = entry ? entry->extension : nullptr;
        if (extension_)
            chat_ = static_cast<OruChatChannelEx*>(extension_->chat);
        chatWindow_ = OruChatWindowController::allocWithChannel(chat_);
        RegisterCallbacks();
        view_->SetSharee(sharee_);
        SetUpShortcuts();
        if (!view_->SetSurfaceSize(OruSharee_GetSurfaceWidth(sharee_),
                                   OruSharee_GetSurfaceHeight(sharee_)))
            ORU_WLOG_WARN(TAG, "no buffer for the remote surface");
        char info[256] = {};
        if (OruSharee_GetConnectionInfo(sharee_, info, sizeof(info)) > 0)
        {
            statusLabel_->setText(QString::fromUtf8(info));
            const uint32_t version = OruSharee_GetKilnVersion(sharee_);
            if (version >= 1 && version != OruSharee_GetKilnServerVersion(sharee_))
                statusImage_->setPixmap(
                    style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16));
        }
    }
    /* A session recorded from its start (RecordingEnabled) says so too. */
    ShowRecordingFolder(false);
    UpdateWindowTitle();
    UpdateMenus();
}

OruSessionWindowController::~OruSessionWindowController()
{
    view_->SetDelegate(nullptr);
    OruChatWindowController::destroy(chatWindow_);
    /* The sheet borrows the certificate: it goes first. */
    delete certificateWindow_.data();
    OruCert_Free(peerCert_);
}

void OruSessionWindowController::Install(OruSessionWindowPrompts* prompts)
{
    prompts->SetSessionWindowOpener(
        [](OruSessionManager* manager, OruSessionEntry* entry) -> void*
        {
            auto* window = new OruSessionWindowController(manager, entry);
            window->ShowWindow();
            return window;
        },
        [](void* window) { delete static_cast<OruSessionWindowController*>(window); });
}

QAction* OruSessionWindowController::AddItem(QMenu* menu, OruSessionMenuItem item, const char* key)
{
    /* Every item may carry a shortcut index (SetUpShortcuts). */
    QAction* action = new OruMenuItem(menu);
    menu->addAction(action);
    OruI18n_SetTitleKey(action, key);
    items_.emplace_back(item, action);
    return action;
}

void OruSessionWindowController::BuildMenus()
{
    using Item = OruSessionMenuItem;
    using Self = OruSessionWindowController;
    auto menu = [this](QMenu* parent, const char* key)
    {
        /* Menus that translate themselves when the languages are ready. */
        QMenu* m = new OruMenu(this);
        if (parent)
            parent->addMenu(m);
        else
            menuBar()->addMenu(m);
        OruI18n_SetTitleKey(m, key);
        connect(m, &QMenu::aboutToShow, this, &Self::UpdateMenus);
        return m;
    };
    auto checkable = [](QAction* action)
    {
        action->setCheckable(true);
        return action;
    };

    QMenu* session = menu(nullptr, "wndSession.mnuSession");
    /* Its text follows the recording state (UpdateMenus). */
    items_.emplace_back(
        Item::ToggleRecording,
        session->addAction(Text("wndSession.mnuStartRecording"), this, &Self::ToggleRecording));
    connect(AddItem(session, Item::ViewCertificate, "wndSession.mnuViewCertificate"),
            &QAction::triggered, this, &Self::ViewCertificate);
    session->addSeparator();
    connect(AddItem(session, Item::Bookmark, "wndMain.mnuShowBookmarks"), &QAction::triggered, this,
            [] { quor::app::OruBookmarksWindowController::sharedInstance().showWindow(); });
    connect(AddItem(session, Item::Bookmark, "wndMain.mnuAddBookmark"), &QAction::triggered, this,
            &Self::AddBookmark);
    session->addSeparator();
    QAction* disconnect = session->addAction(QString(), this, &QWidget::close);
    OruI18n_SetTitleKey(disconnect, "wndSession.mnuDisconnect");

    QMenu* actions = menu(nullptr, "wndSession.mnuActions");
    connect(checkable(AddItem(actions, Item::ViewOnlyMode, "wndSession.mnuViewOnlyMode")),
            &QAction::triggered, this, &Self::ToggleViewOnlyMode);
    connect(AddItem(actions, Item::SendCtrlAltDel, "wndSession.mnuSendCtrlAltDel"),
            &QAction::triggered, this, &Self::SendCtrlAltDel);
    connect(AddItem(actions, Item::TypeClipboard, "wndSession.mnuTypeClipboard"),
            &QAction::triggered, this, &Self::TypeClipboard);
    QMenu* keys = menu(actions, "wndSession.mnuKeyCombinations");
    const struct
    {
        Item item;
        const char* key;
    } keyItems[] = {{Item::KeyThisComputer, "wndSession.mnuKeyThisComputer"},
                    {Item::KeyRemoteComputer, "wndSession.mnuKeyRemoteComputer"},
                    {Item::KeyFullScreen, "wndSession.mnuKeyFullScreen"}};
    for (int i = 0; i < 3; i++)
        connect(checkable(AddItem(keys, keyItems[i].item, keyItems[i].key)), &QAction::triggered,
                this,
                [this, i]
                {
                    SetKeyCombinations(i);
                    UpdateMenus();
                });
    actions->addSeparator();
    QMenu* access = menu(actions, "accessControl.mnuAccessControl");
    const char* features[] = {nullptr,
                              "accessControl.mnuViewing",
                              "accessControl.mnuInteract",
                              "accessControl.mnuClipboard",
                              "accessControl.mnuFileTransfer",
                              "accessControl.mnuRemoteExec",
                              "accessControl.mnuChat"};
    for (uint16_t id = ORU_FEATURE_VIEWING; id <= ORU_FEATURE_CHAT; id++)
    {
        accessActions_[id] =
            checkable(access->addAction(QString(), this, [this, id] { RequestAccess(id); }));
        OruI18n_SetTitleKey(accessActions_[id], features[id]);
    }
    actions->addSeparator();
    QMenu* transfers = menu(actions, "fileTransfer.mnuFileTransfer");
    connect(AddItem(transfers, Item::FileTransfer, "fileTransfer.mnuSendFile"), &QAction::triggered,
            this, [this] { OruFileTransferWindow_SendFile(FileTransferObject()); });
    connect(AddItem(transfers, Item::FileTransfer, "fileTransfer.mnuShowFileTransfers"),
            &QAction::triggered, this,
            [this] { OruFileTransferWindow_Show(FileTransferObject()); });
    connect(AddItem(actions, Item::ShowChat, "wndSession.mnuShowChat"), &QAction::triggered, this,
            [this] { OruChatChannelEx_Show(chat_); });

    QMenu* view = menu(nullptr, "wndSession.mnuDisplay");
    connect(AddItem(view, Item::ZoomIn, "wndSession.mnuZoomIn"), &QAction::triggered, this,
            &Self::ZoomIn);
    connect(AddItem(view, Item::ZoomOut, "wndSession.mnuZoomOut"), &QAction::triggered, this,
            &Self::ZoomOut);
    connect(checkable(AddItem(view, Item::Zoom100, "wndSession.mnuZoom100")), &QAction::triggered,
            this, &Self::Zoom100);
    connect(checkable(AddItem(view, Item::ZoomAuto, "wndSession.mnuZoomAuto")), &QAction::triggered,
            this, &Self::ZoomAuto);
    view->addSeparator();
    connect(checkable(AddItem(view, Item::Fullscreen, "wndSession.mnuFullscreen")),
            &QAction::triggered, this, &Self::ToggleFullScreen);

    displaysMenu_ = menu(nullptr, "wndSession.mnuDisplays");
    for (size_t i = 0; i < kSessionDisplayItems; i++)
    {
        QAction* item = checkable(new OruMenuItem(displaysMenu_));
        displaysMenu_->addAction(item);
        connect(item, &QAction::triggered, this,
                [this, item]
                { (void)SelectDisplay(static_cast<uint16_t>(item->data().toUInt())); });
        item->setVisible(false);
        displayActions_[i] = item;
    }
    connect(displaysMenu_, &QMenu::aboutToShow, this, &Self::UpdateDisplaysMenu);

    /* The New items of the sessions window go above these each time the
     * menu opens. */
    execMenu_ = menu(nullptr, "wndSession.mnuRemoteExec");
    QAction* showActivity = execMenu_->addAction(QString());
    OruI18n_SetTitleKey(showActivity, "wndSession.mnuExecShowActivity");
    connect(showActivity, &QAction::triggered, this,
            [this] { ExecSessionsWindow()->showWindow(); });
    connect(AddItem(execMenu_, Item::Exec, "wndSession.mnuWispShowWisp"), &QAction::triggered, this,
            [this] { WispReportWindow()->showWindow(); });
    connect(execMenu_, &QMenu::aboutToShow, this, &Self::GenerateExecMenu);

    mainMenu_ = new OruMainMenu(menuBar());
    OruI18n_UpdateTree(this);
}

OruExecSessionsWindowController* OruSessionWindowController::ExecSessionsWindow()
{
    if (!execWindow_)
        execWindow_ = new OruExecSessionsWindowController(nullptr, sharee_, access_, this);
    if (!execWindow_->channel())
        OruShareeEx_UseChannelObject(
            extension_, ORU_SHAREE_EX_EXEC,
            [](void* object, void* window)
            {
                static_cast<OruExecSessionsWindowController*>(window)->setChannel(
                    static_cast<OruExecChannelEx*>(object));
            },
            execWindow_.data());
    return execWindow_;
}

OruWispReportWindowController* OruSessionWindowController::WispReportWindow()
{
    if (!reportWindow_)
        reportWindow_ = new OruWispReportWindowController(nullptr, this);
    if (!reportWindow_->channel())
        OruShareeEx_UseChannelObject(
            extension_, ORU_SHAREE_EX_EXEC,
            [](void* object, void* window)
            {
                static_cast<OruWispReportWindowController*>(window)->setChannel(
                    static_cast<OruExecChannelEx*>(object));
            },
            reportWindow_.data());
    return reportWindow_;
}

void OruSessionWindowController::GenerateExecMenu()
{
    for (QAction* item : execItems_)
        delete item;
    execItems_.clear();
    const qsizetype fixed = execMenu_->actions().size();
    const int end = ExecSessionsWindow()->populateNewMenu(0, execMenu_);
    const QList<QAction*> actions = execMenu_->actions();
    for (int i = 0; i < end && actions.size() > fixed; i++)
        execItems_.push_back(actions[i]);
}

QAction* OruSessionWindowController::Action(OruSessionMenuItem item) const
{
    for (const auto& [kind, action] : items_)
        if (kind == item)
            return action;
    return nullptr;
}

OruSessionMenuState OruSessionWindowController::MenuState() const
{
    OruSessionMenuState state;
    state.peerCertificate = peerCert_ != nullptr;
    state.ctrlAltDelAvailable = ctrlAltDelAvailable_;
    state.keyCombinations = keyboard_.KeyCombinations();
    state.inputEnabled = !input_ || OruInput_IsEnabled(input_);
    state.interactEnabled = access_ && OruAccessControl_IsEnabled(access_, ORU_FEATURE_INTERACT);
    const QClipboard* clipboard = QGuiApplication::clipboard();
    state.clipboardTypable = clipboard && OruSessionWindow_ClipboardTypable(
                                              static_cast<size_t>(clipboard->text().size()));
    state.fullScreen = isFullScreen();
    state.autoSize = autoSize_;
    state.scale = scale_;
    state.selectedSurface = surfaceList_.selected;
    state.surfaceSelectEnabled = surfaceList_.selectEnabled;
    state.chatAvailable =
        sharee_ && OruChatChannelEx_HasChannel(chat_) &&
        OruSharee_GetChannelState(sharee_, ORU_CHANNEL_NAME_CHAT) == ORU_CHANNEL_STATE_STARTED;
    for (uint16_t id = ORU_FEATURE_VIEWING; id <= ORU_FEATURE_CHAT; id++)
    {
        state.featureEnabled[id] = access_ && OruAccessControl_IsEnabled(access_, id);
        state.featureCanEnable[id] = access_ && OruAccessControl_CanEnable(access_, id);
    }
    state.fileTransferStarted =
        sharee_ && FileTransferObject() &&
        OruSharee_GetChannelState(sharee_, ORU_CHANNEL_NAME_FILE_TRANSFER) ==
            ORU_CHANNEL_STATE_STARTED;
    state.execStarted = sharee_ && OruSharee_GetChannelState(sharee_, ORU_CHANNEL_NAME_EXEC) ==
                                       ORU_CHANNEL_STATE_STARTED;
    OruShareeEx_UseChannelObject(
        extension_, ORU_SHAREE_EX_EXEC,
        [](void* object, void* styles)
        {
            *static_cast<uint32_t*>(styles) =
                OruExecChannelEx_GetServerCapset(static_cast<OruExecChannelEx*>(object));
        },
        &state.execServerStyles);
    return state;
}

void* OruSessionWindowController::FileTransferObject() const
{
    /* The session extension holds it from the channel's open to its close;
     * the object itself is deleted on this thread, after a window let it go. */
    OruShareeHead* head = sharee_ ? OruSharee_GetHead(sharee_) : nullptr;
    auto* extension = head ? static_cast<OruShareeEx*>(head->context) : nullptr;
    return extension ? std::atomic_ref<void*>(extension->fileTransfer).load() : nullptr;
}

void OruSessionWindowController::UpdateMenus()
{
    /* The file-transfer window comes with the session's object (hidden), so
     * that a file the sharer sends shows it. */
    if (!closing_)
        OruFileTransferWindow_Load(FileTransferObject());
    const OruSessionMenuState state = MenuState();
    for (const auto& [item, action] : items_)
    {
        const OruMenuItemState s = OruSessionWindow_MenuItemState(item, state, 0);
        action->setEnabled(s.enabled);
        if (action->isCheckable())
            action->setChecked(s.marked);
    }
    for (uint16_t id = ORU_FEATURE_VIEWING; id <= ORU_FEATURE_CHAT; id++)
    {
        const OruMenuItemState s =
            OruSessionWindow_MenuItemState(OruSessionMenuItem::AccessControl, state, id);
        accessActions_[id]->setEnabled(s.enabled);
        accessActions_[id]->setChecked(s.marked);
    }
    if (QAction* recording = Action(OruSessionMenuItem::ToggleRecording))
        recording->setText(sharee_ && OruSharee_IsRecording(sharee_)
                               ? Text("wndSession.mnuStopRecording")
                               : Text("wndSession.mnuStartRecording"));
}

void OruSessionWindowController::UpdateDisplaysMenu()
{
    const std::vector<OruDisplayItem> shown =
        OruSessionWindow_DisplayItems(surfaceList_.surfaces.data(), surfaceList_.surfaces.size());
    const OruSessionMenuState state = MenuState();
    for (size_t i = 0; i < kSessionDisplayItems; i++)
    {
        QAction* item = displayActions_[i];
        if (i >= shown.size())
        {
            item->setVisible(false);
            continue;
        }
        item->setText(QString::fromStdString(shown[i].title));
        item->setData(QVariant(static_cast<uint>(shown[i].surfaceId)));
        const OruMenuItemState s = OruSessionWindow_MenuItemState(OruSessionMenuItem::DisplaySelect,
                                                                  state, shown[i].surfaceId);
        item->setChecked(s.marked);
        item->setEnabled(s.enabled);
        item->setVisible(true);
    }
}

int OruSessionWindowController::SelectDisplay(uint16_t surfaceId)
{
    OruShared* shared = sharee_ ? OruSharee_GetShared(sharee_) : nullptr;
    OruSurfaceManager* surfaces = shared ? OruShared_GetSurfaceManager(shared) : nullptr;
    if (!surfaces)
        return -1;
    const int sent = OruSurfaceManager_SelectSurface(surfaces, surfaceId);
    if (sent < 0)
        ORU_WLOG_WARN(TAG, "the display %u could not be selected", surfaceId);
    return sent;
}

OruSessionWindowController::SurfaceList
OruSessionWindowController::ReadSurfaceList(OruSharee* sharee)
{
    SurfaceList list;
    OruShared* shared = sharee ? OruSharee_GetShared(sharee) : nullptr;
    OruSurfaceManager* surfaces = shared ? OruShared_GetSurfaceManager(shared) : nullptr;
    if (!surfaces)
        return list;
    list.surfaces.resize(ORU_SURFACE_MAX_COUNT);
    list.surfaces.resize(
        OruSurfaceManager_GetSurfaces(surfaces, list.surfaces.data(), list.surfaces.size()));
    list.selected = OruSurfaceManager_GetSurfaceId(surfaces);
    list.selectEnabled = OruSurfaceManager_IsSelectEnabled(surfaces);
    return list;
}

void OruSessionWindowController::AddBookmark()
{
    OruSettings* settings = sharee_ ? OruSharee_GetSettings(sharee_) : nullptr;
    const char* target = settings ? OruSettings_GetTargetId(settings) : nullptr;
    quor::app::OruAddEditBookmarkWindowController::initWithTarget(
        target, quor::app::OruBookmarks_Folder(), this)
        ->runSheet();
}

void OruSessionWindowController::ViewCertificate()
{
    if (!peerCert_ || certificateWindow_)
        return;
    /* The store's CA chain is shown above the certificate when it is what
     * the certificate verifies with; the store stays taken while the sheet
     * borrows its chain. */
    OruCertStore* store = OruCertStore_Get();
    OruSettings* settings = sharee_ ? OruSharee_GetSettings(sharee_) : nullptr;
    const char* target = settings ? OruSettings_GetTargetId(settings) : nullptr;
    auto* sheet = new OruCertificateWindowController(
        peerCert_, store ? OruCertStore_GetCaChain(store) : nullptr, nullptr, target, this);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->setWindowModality(Qt::WindowModal);
    if (store)
        connect(sheet, &QObject::destroyed, [] { OruCertStore_Release(); });
    certificateWindow_ = sheet;
    sheet->open();
}

QSize OruSessionWindowController::FrameExtra() const
{
    /* What the window adds around the scroll area's viewport when no scroll
     * bar is shown (bars come and go with the size; the natural size must
     * not). */
    return size() - scrollArea_->maximumViewportSize();
}

QSize OruSessionWindowController::SnappedSize(const QSize& proposed) const
{
    const QSize extra = FrameExtra();
    float width = static_cast<float>(proposed.width());
    float height = static_cast<float>(proposed.height());
    OruSessionWindow_SnapResize(autoSize_, scale_, view_->SurfaceWidth(), view_->SurfaceHeight(),
                                static_cast<float>(extra.width()),
                                static_cast<float>(extra.height()), &width, &height);
    return {static_cast<int>(width), static_cast<int>(height)};
}

void OruSessionWindowController::ShowWindow()
{
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect v = screen ? screen->availableGeometry() : QRect();
    /* Lays the window out at its current size, so that the decoration
     * around the viewport is known before the first show. */
    if (layout())
        layout()->activate();
    const QSize extra = FrameExtra();
    const OruWindowPlacement p = OruSessionWindow_Placement(
        {static_cast<float>(v.x()), static_cast<float>(v.y()), static_cast<float>(v.width()),
         static_cast<float>(v.height())},
        static_cast<float>(extra.width()), static_cast<float>(extra.height()),
        view_->SurfaceWidth(), view_->SurfaceHeight());
    setGeometry(static_cast<int>(p.frame.x), static_cast<int>(p.frame.y),
                static_cast<int>(p.frame.width), static_cast<int>(p.frame.height));
    if (p.autoSize)
        autoSize_ = true;
    UpdateSizeMode();
    UpdateWindowTitle();
    show();
    /* Keys go to the view from the start. */
    view_->setFocus(Qt::OtherFocusReason);
}

void OruSessionWindowController::UpdateSizeMode()
{
    const QSize content = scrollArea_->viewport()->size();
    const OruRenderScale s = OruSessionWindow_SizeModeScale(
        autoSize_, scale_, static_cast<float>(content.width()),
        static_cast<float>(content.height()), view_->SurfaceWidth(), view_->SurfaceHeight());
    view_->SetRenderScale(s.scale, s.automatic);
    const Qt::ScrollBarPolicy bars = autoSize_ ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded;
    scrollArea_->setHorizontalScrollBarPolicy(bars);
    scrollArea_->setVerticalScrollBarPolicy(bars);
    UpdateMenus();
}

void OruSessionWindowController::UpdateWindowTitle()
{
    OruSettings* settings = sharee_ ? OruSharee_GetSettings(sharee_) : nullptr;
    const char* target = settings ? OruSettings_GetTargetId(settings) : nullptr;
    const bool inputEnabled = !input_ || OruInput_IsEnabled(input_);
    setWindowTitle(QString::fromStdString(
        OruSessionWindow_Title(OruT("quor.productName"), target ? target : "", inputEnabled,
                               OruT("wndSession.txtViewOnlyMode"))));
}

void OruSessionWindowController::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    UpdateSizeMode();
    if (autoSize_ || isFullScreen() || isMaximized() || snapPending_)
        return;
    /* Snapping: a size that ends within 20 points of the natural size
     * becomes it. Applied from the event loop, not inside the resize that
     * the window system is delivering. */
    if (SnappedSize(size()) == size())
        return;
    snapPending_ = true;
    QTimer::singleShot(0, this,
                       [this]
                       {
                           snapPending_ = false;
                           if (autoSize_ || isFullScreen() || isMaximized())
                               return;
                           const QSize snapped = SnappedSize(size());
                           if (snapped != size())
                               resize(snapped);
                       });
}

void OruSessionWindowController::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    /* The key tap listens only while the window is the active one. */
    if (event->type() == QEvent::ActivationChange)
    {
        /* Becoming active re-reads the local modifiers and toggles;
         * leaving releases on the sharer every key sent there. */
        if (isActiveWindow())
            keyboard_.Enter();
        else
            keyboard_.Leave();
        eventTap_.SetEnabled(isActiveWindow());
    }
    if (event->type() == QEvent::ActivationChange || event->type() == QEvent::WindowStateChange)
        UpdateKeyboardGrab();
}

bool OruSessionWindowController::event(QEvent* event)
{
    /* A key that the focused widget did not take: menu key sequences
     * are held back while combinations go to the sharer. */
    if (event->type() == QEvent::ShortcutOverride &&
        OruMainMenu::holdsBackKeyEquivalents(keyboard_.KeyCombinations(), isFullScreen()))
    {
        event->accept();
        return true;
    }
    return QMainWindow::event(event);
}

void OruSessionWindowController::SetUpShortcuts()
{
    OruSettings* settings = OruSharee_GetSettings(sharee_);
    const int32_t combinations = settings ? OruSettings_GetApplyKeyCombinations(settings) : 2;
    const bool shortcuts = settings && OruSettings_GetSessionShortcutsEnabled(settings);
    if (!keyboard_.Setup(combinations, shortcuts))
    {
        mainMenu_->disableShortcuts();
        UpdateMenus();
        return;
    }
    /* The items and the key sequences they show (Super is Meta here). */
    const auto sequence = [](int index)
    {
        static const Qt::Key keys[] = {Qt::Key_Delete, Qt::Key_F, Qt::Key_Z, Qt::Key_Equal,
                                       Qt::Key_Minus,  Qt::Key_0, Qt::Key_V};
        if (index < ORU_SHORTCUT_FIRST_DISPLAY)
            return QKeySequence(Qt::META | Qt::SHIFT | keys[index - ORU_SHORTCUT_CTRL_ALT_DEL]);
        return QKeySequence(Qt::META | Qt::ALT |
                            static_cast<Qt::Key>(Qt::Key_0 + index - ORU_SHORTCUT_FIRST_DISPLAY));
    };
    const struct
    {
        int index;
        OruSessionMenuItem item;
    } items[] = {{ORU_SHORTCUT_CTRL_ALT_DEL, OruSessionMenuItem::SendCtrlAltDel},
                 {ORU_SHORTCUT_FULLSCREEN, OruSessionMenuItem::Fullscreen},
                 {ORU_SHORTCUT_ZOOM_AUTO, OruSessionMenuItem::ZoomAuto},
                 {ORU_SHORTCUT_ZOOM_IN, OruSessionMenuItem::ZoomIn},
                 {ORU_SHORTCUT_ZOOM_OUT, OruSessionMenuItem::ZoomOut},
                 {ORU_SHORTCUT_ZOOM_NONE, OruSessionMenuItem::Zoom100},
                 {ORU_SHORTCUT_TYPE_CLIPBOARD, OruSessionMenuItem::TypeClipboard}};
    for (const auto& entry : items)
        if (auto* item = qobject_cast<OruMenuItem*>(Action(entry.item)))
        {
            item->setShortcutId(entry.index);
            item->setShortcut(sequence(entry.index));
        }
    for (int i = 0; i + ORU_SHORTCUT_FIRST_DISPLAY < kSessionShortcutCount; i++)
        if (auto* item = qobject_cast<OruMenuItem*>(displayActions_[i]))
        {
            item->setShortcutId(ORU_SHORTCUT_FIRST_DISPLAY + i);
            item->setShortcut(sequence(ORU_SHORTCUT_FIRST_DISPLAY + i));
        }
    UpdateMenus();
}

void OruSessionWindowController::SetKeyCombinations(int32_t value)
{
    keyboard_.SetKeyCombinations(value);
    UpdateKeyboardGrab();
    UpdateMenus();
}

void OruSessionWindowController::UpdateKeyboardGrab()
{
    const bool grab = !closing_ && isActiveWindow() && isFullScreen() &&
                      OruSessionKeyboard_CombinationsRemote(keyboard_.KeyCombinations(), true);
    if (grab == keyboardGrabbed_)
        return;
    keyboardGrabbed_ = grab;
    if (grab)
        view_->grabKeyboard();
    else
        view_->releaseKeyboard();
}

int OruSessionWindowController::OnKeyInput(uint32_t xKeycode, uint8_t mask, bool autoRepeat)
{
    return keyboard_.KeyInput(xKeycode, mask != 0, autoRepeat);
}

void OruSessionWindowController::OnKeyFlags(uint32_t flags)
{
    if (LocalToggleKeys() & ORU_TOGGLE_CAPS_LOCK)
        flags |= ORU_FLAG_CAPS_LOCK;
    keyboard_.SetFlags(flags);
}

bool OruSessionWindowController::KeyboardClosing() const
{
    return closing_ || !sharee_ || OruSharee_Closing(sharee_) == ORU_SHARED_CLOSING_LOCAL;
}

bool OruSessionWindowController::KeyboardInputEnabled() const
{
    return input_ && OruInput_IsEnabled(input_);
}

int OruSessionWindowController::SendKeyboardEvent(uint8_t flags, uint16_t virtualKey)
{
    return sharee_ ? OruSharee_SendKeyboardEvent(sharee_, flags, virtualKey) : -1;
}

int OruSessionWindowController::SendToggleEvent(uint8_t flags, uint16_t state)
{
    return sharee_ ? OruSharee_SendToggleEvent(sharee_, flags, state) : -1;
}

int OruSessionWindowController::PerformShortcutItem(int index)
{
    if (index < 0 || index > UINT8_MAX)
        return -1;
    OruMenuItem* item = mainMenu_->findItemForShortcut(static_cast<uint8_t>(index));
    if (!item)
        return -1;
    /* Validated as the menu would be when shown. */
    UpdateMenus();
    UpdateDisplaysMenu();
    if (!item->isEnabled() || !item->isVisible())
        return 0;
    item->trigger();
    return 1;
}

void OruSessionWindowController::ToggleStatusBar()
{
    statusBar()->setVisible(!statusBar()->isVisible());
}

namespace
{

Display* X11Display()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

} // namespace

bool OruSessionWindowController::LocalKeyDown(uint8_t evdev) const
{
    return OruSessionKeyboard_LocalKeyDown(X11Display(), evdev);
}

uint16_t OruSessionWindowController::LocalToggleKeys() const
{
    return OruSessionKeyboard_LocalToggleKeys(X11Display());
}

void OruSessionWindowController::ZoomIn()
{
    scale_ = OruSessionWindow_ZoomIn(scale_);
    UpdateSizeMode();
}

void OruSessionWindowController::ZoomOut()
{
    scale_ = OruSessionWindow_ZoomOut(scale_);
    UpdateSizeMode();
}

void OruSessionWindowController::Zoom100()
{
    autoSize_ = false;
    scale_ = 1.0f;
    UpdateSizeMode();
}

void OruSessionWindowController::ZoomAuto()
{
    autoSize_ = !autoSize_;
    UpdateSizeMode();
}

void OruSessionWindowController::ToggleFullScreen()
{
    if (isFullScreen())
        showNormal();
    else
        showFullScreen();
}

void OruSessionWindowController::ToggleViewOnlyMode()
{
    if (input_ && OruInput_ToggleViewOnlyMode(input_) < 0)
        ORU_WLOG_WARN(TAG, "view-only mode could not change");
    UpdateWindowTitle();
    UpdateMenus();
}

void OruSessionWindowController::ToggleRecording()
{
    if (!sharee_)
        return;
    const bool stopping = OruSharee_IsRecording(sharee_);
    if (stopping)
        OruSharee_StopRecording(sharee_);
    else if (!OruSharee_StartRecording(sharee_))
        ORU_WLOG_WARN(TAG, "recording could not start");
    ShowRecordingFolder(stopping);
    UpdateMenus();
}

void OruSessionWindowController::ShowRecordingFolder(bool stopped)
{
    /* The user learns where the recording goes when it starts, and where
     * it went when it stops. */
    char folder[ORU_PATH_MAX] = {};
    if (!sharee_ || !OruSharee_GetRecordingFolder(sharee_, folder, sizeof(folder)))
        return;
    const bool recording = !stopped && OruSharee_IsRecording(sharee_);
    recordingLabel_->setText(
        recording ? OruI18nHelper::stringWithFormat("wndSession.msgRecordingTo", folder)
                  : QString());
    recordingLabel_->setVisible(recording);
    if (stopped)
        statusBar()->showMessage(
            OruI18nHelper::stringWithFormat("wndSession.msgRecordingSaved", folder),
            kRecordingSavedMessageMs);
}

void OruSessionWindowController::SendCtrlAltDel()
{
    if (sharee_ && OruSharee_SendActionEvent(sharee_, 0, 1) < 0)
        ORU_WLOG_WARN(TAG, "the key action could not be sent");
}

int OruSessionWindowController::TypeText(const QString& text)
{
    std::vector<OruUnicodeEvent> events;
    if (!sharee_ || OruSessionWindow_ClipboardEvents(text.toStdString(), &events) != 1)
        return 0;
    int sent = 0;
    for (const OruUnicodeEvent& event : events)
    {
        if (OruSharee_SendUnicodeEvent(sharee_, event.flags, event.bytes.c_str()) < 0)
            break;
        sent++;
    }
    return sent;
}

void OruSessionWindowController::TypeClipboard()
{
    const QClipboard* clipboard = QGuiApplication::clipboard();
    const QString text = clipboard ? clipboard->text() : QString();
    /* The same bound as the menu item's. */
    if (!OruSessionWindow_ClipboardTypable(static_cast<size_t>(text.size())))
        return;
    (void)TypeText(text);
}

void OruSessionWindowController::RequestAccess(uint16_t featureId)
{
    if (access_ && OruAccessControl_SendRequest(access_, featureId, 0) < 0)
        ORU_WLOG_WARN(TAG, "the access request for %u could not be sent", featureId);
}

void OruSessionWindowController::OnMouseScroll(float x, float y)
{
    if (sharee_ &&
        OruSharee_SendScrollEvent(sharee_, 0, static_cast<int16_t>(x), static_cast<int16_t>(y)) < 0)
        ORU_WLOG_DBG(TAG, "scroll not sent");
}

void OruSessionWindowController::OnMouseInput(uint8_t buttons, int32_t x, int32_t y)
{
    if (sharee_ && OruSharee_SendMouseEvent(sharee_, buttons, static_cast<int16_t>(x),
                                            static_cast<int16_t>(y)) < 0)
        ORU_WLOG_DBG(TAG, "mouse not sent");
}

void OruSessionWindowController::closeEvent(QCloseEvent* event)
{
    if (closing_)
    {
        event->accept();
        return;
    }
    if (!confirmed_)
    {
        const QByteArray text = Text("wndSession.msgDisconnect").toUtf8();
        if (OruMessageWindow_MessageBox(this, text.constData(), nullptr, kAskOkCancel) != 1)
        {
            event->ignore();
            return;
        }
        if (sharee_)
            OruSharee_Close(sharee_, kClosedByUser);
    }
    /* Keys still down on the sharer go up before input stops. */
    keyboard_.Leave();
    closing_ = true;
    UpdateKeyboardGrab();
    /* No input goes out from here on. */
    view_->SetDelegate(nullptr);
    /* The session's file-transfer window goes with it. */
    OruFileTransferWindow_Close(FileTransferObject());
    /* The session's chat window closes with it; it is deleted with this one. */
    if (chatWindow_)
        chatWindow_->close();
    event->accept();
    OruSessionManager* manager = manager_;
    void* self = this;
    QTimer::singleShot(
        500, this,
        [manager, self]
        {
            manager->CloseConnection(self);
            /* After the queue has stopped and freed the
             * session: no callback can reach the window. */
            manager->Post(
                [self] {
                    OruGui_Post([self] { delete static_cast<OruSessionWindowController*>(self); });
                });
        });
}

void OruSessionWindowController::CloseConfirmed()
{
    if (closing_)
        return;
    if (sharee_)
        OruSharee_Close(sharee_, kClosedByUser);
    confirmed_ = true;
    close();
}

void OruSessionWindowController::RegisterCallbacks()
{
    bool ok = OruSharee_RegisterCallback(sharee_, "GraphicsUpdate", Proc(&OnGraphicsUpdate), this);
    ok = OruSharee_RegisterCallback(sharee_, "Terminated", Proc(&OnTerminated), this) && ok;
    ok = OruSharee_RegisterCallback(sharee_, "OnSurfaceListReq", Proc(&OnSurfaceListReq), this) &&
         ok;
    if (input_)
    {
        ok = OruInput_RegisterCallback(input_, "OnMousePosition", Proc(&OnMousePosition), this) &&
             ok;
        ok = OruInput_RegisterCallback(input_, "OnMouseCursor", Proc(&OnMouseCursor), this) && ok;
        ok = OruInput_RegisterCallback(input_, "OnMouseState", Proc(&OnMouseState), this) && ok;
    }
    if (sharing_)
    {
        ok = OruSharing_RegisterCallback(sharing_, "OnSuspend", Proc(&OnSuspend), this) && ok;
        ok = OruSharing_RegisterCallback(sharing_, "OnResume", Proc(&OnResume), this) && ok;
    }
    if (access_)
    {
        ok = OruAccessControl_RegisterCallback(access_, "OnEnable", Proc(&OnEnable), this) && ok;
        ok = OruAccessControl_RegisterCallback(access_, "OnFailure", Proc(&OnFailure), this) && ok;
    }
    if (!ok)
        ORU_WLOG_ERR(TAG, "a session callback could not be registered");
}

void OruSessionWindowController::OnGraphicsUpdate(void* context, _ORU_UPDATE_MSG* update)
{
    auto* self = static_cast<OruSessionWindowController*>(context);
    if (update->head.subtype != ORU_UPDATE_GRAPHICS)
        return;
    const ORU_UPDATE_GRAPHICS_MSG& g = update->graphics;
    /* A negative origin lies outside the surface: refused by the decode. */
    const uint32_t x = g.rect.x < 0 ? UINT32_MAX : static_cast<uint32_t>(g.rect.x);
    const uint32_t y = g.rect.y < 0 ? UINT32_MAX : static_cast<uint32_t>(g.rect.y);
    (void)self->view_->UpdateSurface(g.data, g.dataLength, g.codecId, x, y, g.rect.width,
                                     g.rect.height);
}

void OruSessionWindowController::OnTerminated(void* context, OruSharee* session)
{
    auto* self = static_cast<OruSessionWindowController*>(context);
    OruViewerJournal_Ended(session, OruSharee_Closing(session), OruSharee_GetStatus(session));
    /* An end that came from the other side (or the network) is told; one
     * closed from this window is not. The box is made on the GUI thread
     * and this thread waits for its answer. */
    if (OruSharee_Closing(session) == 0)
    {
        const char* text = OruStatus_GetText(OruSharee_GetStatus(session));
        const QByteArray lost = Text("wndSession.msgConnectionLost").toUtf8();
        (void)OruMessageWindow_MessageBox(self, text && *text ? text : lost.constData(), nullptr,
                                          kInform);
    }
    if (OruGui_Invoke(
            [self]
            {
                if (self->closing_)
                    return;
                self->confirmed_ = true;
                self->close();
            }) < 0)
        ORU_WLOG_WARN(TAG, "the session window could not be closed");
}

int OruSessionWindowController::OnSurfaceListReq(void* context, _ORU_SURFACE_MSG* msg)
{
    auto* self = static_cast<OruSessionWindowController*>(context);
    const uint16_t width = msg->list.desktopWidth;
    const uint16_t height = msg->list.desktopHeight;
    /* The list was stored just before this call, on this thread. */
    SurfaceList list = ReadSurfaceList(self->sharee_);
    const bool sized = width != 0 && height != 0;
    /* The receiving thread waits: no decode runs while the buffer changes. */
    if (OruGui_Invoke(
            [self, width, height, sized, &list]
            {
                self->surfaceList_ = std::move(list);
                if (!sized)
                    return;
                if (!self->view_->SetSurfaceSize(width, height))
                    ORU_WLOG_WARN(TAG, "no buffer for the remote surface");
                self->UpdateSizeMode();
            }) < 0)
        return 0;
    return sized ? 1 : 0;
}

void OruSessionWindowController::OnMousePosition(void*, OruInput*, uint8_t, int32_t, int32_t)
{
    /* The remote pointer's position is not shown. */
}

void OruSessionWindowController::OnMouseCursor(void* context, OruInput*,
                                               ORU_MOUSE_CURSOR_DEF* cursor)
{
    auto* self = static_cast<OruSessionWindowController*>(context);
    /* Waited for: the record's blocks are freed after this call. */
    if (OruGui_Invoke([self, cursor] { self->view_->UpdateMouseCursor(cursor); }) < 0)
        ORU_WLOG_DBG(TAG, "cursor not shown");
}

void OruSessionWindowController::OnMouseState(void*, OruInput*, uint8_t) {}

void OruSessionWindowController::OnSuspend(void* context, OruSharing*, const char*)
{
    auto* self = static_cast<OruSessionWindowController*>(context);
    OruGui_Post([self] { self->view_->RefreshDisplay(); });
}

void OruSessionWindowController::OnResume(void* context, OruSharing*)
{
    auto* self = static_cast<OruSessionWindowController*>(context);
    OruGui_Post([self] { self->view_->RefreshDisplay(); });
}

void OruSessionWindowController::OnEnable(void* context, OruAccessControl*, uint16_t id)
{
    auto* self = static_cast<OruSessionWindowController*>(context);
    OruGui_Post(
        [self, id]
        {
            if (id == ORU_FEATURE_INTERACT)
                self->UpdateWindowTitle();
            else if (id == ORU_FEATURE_VIEWING)
                self->view_->RefreshDisplay();
        });
}

void OruSessionWindowController::OnFailure(void*, OruAccessControl*, uint16_t id, uint16_t reason)
{
    char* text = OruAccessControl_GetReasonText(id, reason);
    if (!text)
        return;
    /* Not waited for: the receiving thread goes on. */
    OruMessageWindow_MessageBoxAsync(nullptr, text, nullptr, kWarn);
    free(text);
}

} // namespace quor::app
