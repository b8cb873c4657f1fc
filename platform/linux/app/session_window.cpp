#include "platform/linux/app/session_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>

#include <cstdlib>

#include <winpr/wlog.h>

#include "core/access_control.h"
#include "core/capabilities.h"
#include "core/input.h"
#include "core/session/shared.h"
#include "core/settings_accessors.h"
#include "core/sharing.h"
#include "core/status.h"
#include "platform/linux/lib/shared/message_window.h"
#include "platform/linux/lib/shared/thread_helper.h"
#include "utils/cert.h"
#include "utils/i18n.h"

#define TAG "OruSessionWindowController"

namespace quor::app
{
namespace
{

/* Status of a session closed from its own window. */
constexpr uint32_t kClosedByUser = 0x10001;
/* Message box types: OK and Cancel with the information icon; OK with it;
 * OK with the warning icon. */
constexpr uint32_t kAskOkCancel = 65;
constexpr uint32_t kInform = 64;
constexpr uint32_t kWarn = 48;

QString Text(const char* key) { return QString::fromUtf8(OruT(key)); }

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
    scrollArea_->setBackgroundRole(QPalette::Dark);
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
    BuildMenus();

    if (sharee_)
    {
        OruShared* shared = OruSharee_GetShared(sharee_);
        input_ = shared ? OruShared_GetInput(shared) : nullptr;
        access_ = shared ? OruShared_GetAccessControl(shared) : nullptr;
        sharing_ = shared ? OruShared_GetSharing(shared) : nullptr;
        OruCert* cert = OruSharee_GetPeerCertificate(sharee_);
        peerCertificate_ = cert != nullptr;
        OruCert_Free(cert);
        RegisterCallbacks();
        view_->SetSharee(sharee_);
        if (!view_->SetSurfaceSize(OruSharee_GetSurfaceWidth(sharee_),
                                   OruSharee_GetSurfaceHeight(sharee_)))
            WLog_WARN(TAG, "no buffer for the remote surface");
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
    UpdateWindowTitle();
    UpdateMenus();
}

OruSessionWindowController::~OruSessionWindowController() { view_->SetDelegate(nullptr); }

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

void OruSessionWindowController::BuildMenus()
{
    using Item = OruSessionMenuItem;
    auto add = [this](QMenu* menu, Item item, const QString& title, auto slot)
    {
        QAction* action = menu->addAction(title, this, slot);
        actions_[static_cast<int>(item)] = action;
        return action;
    };
    QMenu* session = menuBar()->addMenu(QStringLiteral("&Session"));
    add(session, Item::ToggleRecording, Text("wndSession.mnuStartRecording"),
        &OruSessionWindowController::ToggleRecording);
    add(session, Item::ViewCertificate, QStringLiteral("View Certificate"), [] {});
    session->addSeparator();
    add(session, Item::ViewOnlyMode, Text("wndSession.txtViewOnlyMode"),
        &OruSessionWindowController::ToggleViewOnlyMode)
        ->setCheckable(true);
    add(session, Item::SendCtrlAltDel, QStringLiteral("Send Ctrl+Alt+Del"),
        &OruSessionWindowController::SendCtrlAltDel);
    add(session, Item::TypeClipboard, QStringLiteral("Type Clipboard"),
        &OruSessionWindowController::TypeClipboard);
    QMenu* keys = session->addMenu(QStringLiteral("Key Combinations"));
    const Item keyItems[] = {Item::KeyThisComputer, Item::KeyRemoteComputer, Item::KeyFullScreen};
    const char* keyTitles[] = {"This Computer", "Remote Computer", "Full Screen Only"};
    for (int i = 0; i < 3; i++)
        add(keys, keyItems[i], QString::fromUtf8(keyTitles[i]),
            [this, i]
            {
                keyCombinations_ = i;
                UpdateMenus();
            })
            ->setCheckable(true);
    session->addSeparator();
    session->addAction(QStringLiteral("Disconnect"), this, &QWidget::close);

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    add(view, Item::ZoomIn, QStringLiteral("Zoom In"), &OruSessionWindowController::ZoomIn);
    add(view, Item::ZoomOut, QStringLiteral("Zoom Out"), &OruSessionWindowController::ZoomOut);
    add(view, Item::Zoom100, QStringLiteral("Actual Size"), &OruSessionWindowController::Zoom100)
        ->setCheckable(true);
    add(view, Item::ZoomAuto, QStringLiteral("Fit to Window"),
        &OruSessionWindowController::ZoomAuto)
        ->setCheckable(true);
    add(view, Item::Fullscreen, QStringLiteral("Full Screen"),
        &OruSessionWindowController::ToggleFullScreen)
        ->setCheckable(true);

    QMenu* access = menuBar()->addMenu(QStringLiteral("&Access"));
    const char* features[] = {nullptr,         "Viewing", "Interact", "Clipboard",
                              "File Transfer", "Exec",    "Chat"};
    for (uint16_t id = ORU_FEATURE_VIEWING; id <= ORU_FEATURE_CHAT; id++)
    {
        accessActions_[id] = access->addAction(QString::fromUtf8(features[id]), this,
                                               [this, id] { RequestAccess(id); });
        accessActions_[id]->setCheckable(true);
    }

    /* Channel windows, bookmarks and remote execution are not offered yet. */
    QMenu* tools = menuBar()->addMenu(QStringLiteral("&Tools"));
    add(tools, Item::ChannelWindow, QStringLiteral("File Transfers"), [] {});
    add(tools, Item::Exec, QStringLiteral("Remote Execution"), [] {});
    add(tools, Item::Bookmark, QStringLiteral("Add Bookmark"), [] {});
    for (QMenu* menu : {session, view, access, tools})
        connect(menu, &QMenu::aboutToShow, this, &OruSessionWindowController::UpdateMenus);
}

QAction* OruSessionWindowController::Action(OruSessionMenuItem item) const
{
    return actions_[static_cast<int>(item)];
}

OruSessionMenuState OruSessionWindowController::MenuState() const
{
    OruSessionMenuState state;
    state.peerCertificate = peerCertificate_;
    state.keyCombinations = keyCombinations_;
    state.inputEnabled = !input_ || OruInput_IsEnabled(input_);
    state.interactEnabled = access_ && OruAccessControl_IsEnabled(access_, ORU_FEATURE_INTERACT);
    const QClipboard* clipboard = QGuiApplication::clipboard();
    state.clipboardTypable = clipboard && OruSessionWindow_ClipboardTypable(
                                              static_cast<size_t>(clipboard->text().size()));
    state.fullScreen = isFullScreen();
    state.autoSize = autoSize_;
    state.scale = scale_;
    for (uint16_t id = ORU_FEATURE_VIEWING; id <= ORU_FEATURE_CHAT; id++)
    {
        state.featureEnabled[id] = access_ && OruAccessControl_IsEnabled(access_, id);
        state.featureCanEnable[id] = access_ && OruAccessControl_CanEnable(access_, id);
    }
    return state;
}

void OruSessionWindowController::UpdateMenus()
{
    const OruSessionMenuState state = MenuState();
    for (int i = 0; i <= static_cast<int>(OruSessionMenuItem::Exec); i++)
    {
        const auto item = static_cast<OruSessionMenuItem>(i);
        if (!actions_[i] || item == OruSessionMenuItem::DisplaySelect ||
            item == OruSessionMenuItem::AccessControl)
            continue;
        const OruMenuItemState s = OruSessionWindow_MenuItemState(item, state, 0);
        actions_[i]->setEnabled(s.enabled);
        if (actions_[i]->isCheckable())
            actions_[i]->setChecked(s.marked);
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

QSize OruSessionWindowController::FrameExtra() const
{
    /* What the window adds around the scroll area's viewport. */
    return size() - scrollArea_->viewport()->size();
}

void OruSessionWindowController::ShowWindow()
{
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QRect v = screen ? screen->availableGeometry() : QRect();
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
        WLog_WARN(TAG, "view-only mode could not change");
    UpdateWindowTitle();
    UpdateMenus();
}

void OruSessionWindowController::ToggleRecording()
{
    if (!sharee_)
        return;
    if (OruSharee_IsRecording(sharee_))
        OruSharee_StopRecording(sharee_);
    else if (!OruSharee_StartRecording(sharee_))
        WLog_WARN(TAG, "recording could not start");
    UpdateMenus();
}

void OruSessionWindowController::SendCtrlAltDel()
{
    if (sharee_ && OruSharee_SendActionEvent(sharee_, 0, 1) < 0)
        WLog_WARN(TAG, "the key action could not be sent");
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
        WLog_WARN(TAG, "the access request for %u could not be sent", featureId);
}

void OruSessionWindowController::OnMouseScroll(float x, float y)
{
    if (sharee_ &&
        OruSharee_SendScrollEvent(sharee_, 0, static_cast<int16_t>(x), static_cast<int16_t>(y)) < 0)
        WLog_DBG(TAG, "scroll not sent");
}

void OruSessionWindowController::OnMouseInput(uint8_t buttons, int32_t x, int32_t y)
{
    if (sharee_ && OruSharee_SendMouseEvent(sharee_, buttons, static_cast<int16_t>(x),
                                            static_cast<int16_t>(y)) < 0)
        WLog_DBG(TAG, "mouse not sent");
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
    closing_ = true;
    /* No input goes out from here on. */
    view_->SetDelegate(nullptr);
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
        WLog_ERR(TAG, "a session callback could not be registered");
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
    const bool remote = OruSharee_Closing(session) == 0;
    const uint32_t status = OruSharee_GetStatus(session);
    if (OruGui_Invoke(
            [self, remote, status]
            {
                if (self->closing_)
                    return;
                if (remote)
                {
                    const char* text = OruStatus_GetText(status);
                    const QByteArray lost = Text("wndSession.msgConnectionLost").toUtf8();
                    (void)OruMessageWindow_MessageBox(self, text && *text ? text : lost.constData(),
                                                      nullptr, kInform);
                }
                self->confirmed_ = true;
                self->close();
            }) < 0)
        WLog_WARN(TAG, "the session window could not be closed");
}

int OruSessionWindowController::OnSurfaceListReq(void* context, _ORU_SURFACE_MSG* msg)
{
    auto* self = static_cast<OruSessionWindowController*>(context);
    const uint16_t width = msg->list.desktopWidth;
    const uint16_t height = msg->list.desktopHeight;
    if (width == 0 || height == 0)
        return 0;
    /* The receiving thread waits: no decode runs while the buffer changes. */
    if (OruGui_Invoke(
            [self, width, height]
            {
                if (!self->view_->SetSurfaceSize(width, height))
                    WLog_WARN(TAG, "no buffer for the remote surface");
                self->UpdateSizeMode();
            }) < 0)
        return 0;
    return 1;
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
        WLog_DBG(TAG, "cursor not shown");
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
