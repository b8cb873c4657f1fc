/*
 * The main window controller (main_window.h).
 */
#include "platform/linux/app/main_window.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QSysInfo>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include "auth/credentials.h"
#include "core/app.h"
#include "directory/client_data.h"
#include "directory/invitation.h"
#include "directory/kiln.h"
#include "directory/kiln_client_info.h"
#include "session/sharee.h"
#include "core/settings_accessors.h"
#include "core/status.h"
#include "platform/linux/app/bookmarks_window.h"
#include "platform/linux/app/client_control_proxy.h"
#include "platform/linux/app/connect_window.h"
#include "platform/linux/app/invitation_window.h"
#include "platform/linux/app/oauth_window_model.h"
#include "platform/linux/app/session_manager_interface.h"
#include "platform/linux/app/sharer_handlers.h"
#include "platform/linux/lib/shared/custom_views.h"
#include "platform/linux/lib/shared/i18n_helper.h"
#include "platform/linux/lib/shared/message_window.h"
#include "platform/linux/lib/shared/resource.h"
#include "platform/linux/lib/shared/thread_helper.h"
#include "utils/log_macros.h"

#include <xcb/xcb.h>

#define TAG "OruMainWindowController"

using namespace quor::app;

namespace
{

/* Message box types: OK with the stop icon, OK with the warning icon. */
constexpr uint32_t kInvalidTargetType = 16;
constexpr uint32_t kInvalidUrlType = 48;
/* How often the window asks the server whether it listens, while it does
 * not. */
constexpr int kListenPollMs = 500;

QString Localised(const char* key) { return OruI18nHelper::localisedString(key); }

/* A user time of 0 on a window (_NET_WM_USER_TIME): mapped from now on, it
 * does not ask the window manager for the focus. Sent before the requests
 * Qt makes next on the same connection. Nothing without an X11 display. */
void SetNoUserTime(QWidget* window)
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection)
        return;
    static const char kName[] = "_NET_WM_USER_TIME";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, sizeof(kName) - 1, kName), nullptr);
    if (!atom)
        return;
    const uint32_t zero = 0;
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE,
                        static_cast<xcb_window_t>(window->winId()), atom->atom, XCB_ATOM_CARDINAL,
                        32, 1, &zero);
    xcb_flush(connection);
    free(atom);
}

/* A standard status icon for the directory line. */
QIcon KilnImage(QWidget* widget, OruKilnImage image)
{
    switch (image)
    {
    case OruKilnImage::Available:
        return widget->style()->standardIcon(QStyle::SP_DialogApplyButton);
    case OruKilnImage::PartiallyAvailable:
        return widget->style()->standardIcon(QStyle::SP_BrowserReload);
    case OruKilnImage::Unavailable:
        return widget->style()->standardIcon(QStyle::SP_DialogCancelButton);
    case OruKilnImage::None:
        break;
    }
    return QIcon();
}

} // namespace

OruMainWindowController::OruMainWindowController(OruSettings* settings) : settings_(settings)
{
    app_ = OruApp_Get();
    roles_ = OruMainWindow_GetRoles(settings_);
    /* Automation's way in; it starts at the end of the set-up. */
    clientControl_ = new OruClientControl(this);

    if (roles_.sharerEnabled && settings_)
    {
        server_ = OruServer_New(settings_);
        if (!server_ ||
            !OruServer_RegisterCallback(server_, "OnAccept",
                                        OruCallback_Proc(&OruMainWindow_OnAccept), this) ||
            !OruServer_RegisterCallback(server_, "OnSharerDetach",
                                        OruCallback_Proc(&OruMainWindow_OnSharerDetach), this))
            ORU_WLOG_ERR(TAG, "the sharing server could not be made");
        /* A server that cannot start simply accepts nothing. */
        else if (OruServer_Start(server_) != 1)
            ORU_WLOG_WARN(TAG, "the sharing server did not start");
    }

    const char* friendly = settings_ ? OruSettings_GetFriendlyName(settings_) : nullptr;
    if (settings_ && (!friendly || !friendly[0]))
    {
        /* The name made from the user and the machine holds for this run:
         * it is a default, not the user's choice, so the file keeps none. */
        const std::string name = OruMainWindow_DefaultFriendlyName();
        OruSettings_SetRunOnly(settings_, TRUE);
        if (OruSettings_SetFriendlyName(settings_, name.c_str()) < 0)
            ORU_WLOG_WARN(TAG, "the friendly name could not be stored");
        OruSettings_SetRunOnly(settings_, FALSE);
    }

    buildWindow();
    layoutByRole();
    /* "disabled" until the directory client, when it is on, reports. */
    updateKilnState(nullptr);
    applyKilnSettings(false);
    updatePassword(settings_ && OruSettings_GetGeneratedPasswordAutoReset(settings_));
    setControlStates();
    populateSourceIPs();
    populateTargetID();
    updateWindowTitle();
    updateListening();
    OruI18n_UpdateTree(this);
    (void)clientControl_->Listen();
}

OruMainWindowController::~OruMainWindowController()
{
    /* First: its slots use this window and its server. */
    delete clientControl_;
    clientControl_ = nullptr;
    delete invitationWindow_;
    invitationWindow_ = nullptr;
    quor::app::OruBookmarksWindowController::setSharedConnectHandler(nullptr);
    /* Before the server: the directory client hands it brokered sessions. */
    stopKiln();
    OruKilnClientInfo_Free(kilnInfo_);
    kilnInfo_ = nullptr;
    disconnectSharer();
    /* A session that ended since is still waiting to go back. */
    returnTerminated();
    if (server_)
    {
        (void)OruServer_Stop(server_);
        OruServer_Free(server_);
        server_ = nullptr;
    }
    if (app_)
        OruApp_Release();
}

void OruMainWindowController::refreshBranding()
{
    const OruResource& resource = OruResource::sharedInstance();
    setWindowIcon(resource.icon());
    if (banner_)
        banner_->setBackgroundColor(resource.bannerBrush());
    if (bannerImage_)
        bannerImage_->setPixmap(resource.leftBanner().pixmap(240, 64));
}

void OruMainWindowController::buildWindow()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    banner_ = new RectangleView(central);
    banner_->setMinimumHeight(72);
    auto* bannerLayout = new QHBoxLayout(banner_);
    bannerImage_ = new QLabel(banner_);
    bannerLayout->addWidget(bannerImage_);
    bannerLayout->addStretch(1);
    layout->addWidget(banner_);
    refreshBranding();

    vwSharer_ = new QWidget(central);
    auto* sharerGrid = new QGridLayout(vwSharer_);
    auto* lblSourceId = new QLabel(vwSharer_);
    OruI18n_SetTitleKey(lblSourceId, "wndMain.lblSourceId");
    txtSourceID_ = new QComboBox(vwSharer_);
    auto* lblSourcePassword = new QLabel(vwSharer_);
    OruI18n_SetTitleKey(lblSourcePassword, "wndMain.lblSourcePassword");
    txtSourcePassword_ = new QLineEdit(vwSharer_);
    btnGeneratePassword_ = new QPushButton(vwSharer_);
    btnGeneratePassword_->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    imgKilnStatus_ = new QLabel(vwSharer_);
    lblKilnStatus_ = new QLabel(vwSharer_);
    lblKilnStatus_->setTextFormat(Qt::PlainText);
    sharerGrid->addWidget(lblSourceId, 0, 0);
    sharerGrid->addWidget(txtSourceID_, 0, 1, 1, 2);
    sharerGrid->addWidget(lblSourcePassword, 1, 0);
    sharerGrid->addWidget(txtSourcePassword_, 1, 1);
    sharerGrid->addWidget(btnGeneratePassword_, 1, 2);
    auto* statusRow = new QHBoxLayout();
    statusRow->addWidget(imgKilnStatus_);
    statusRow->addWidget(lblKilnStatus_, 1);
    sharerGrid->addLayout(statusRow, 2, 0, 1, 3);
    lblListenError_ = new QLabel(vwSharer_);
    lblListenError_->setTextFormat(Qt::PlainText);
    lblListenError_->setWordWrap(true);
    lblListenError_->hide();
    sharerGrid->addWidget(lblListenError_, 3, 0, 1, 3);
    /* The tray menu's Disconnect Client, here too: without a tray it is the
     * only way to end a session short of quitting. */
    btnDisconnect_ = new QPushButton(vwSharer_);
    OruI18n_SetTitleKey(btnDisconnect_, "wndMain.btnDisconnect");
    btnDisconnect_->hide();
    sharerGrid->addWidget(btnDisconnect_, 4, 2);
    QObject::connect(btnDisconnect_, &QPushButton::clicked, this, [this] { disconnectSharer(); });
    /* A window minimised during a session without a tray comes back. */
    sessionRestoreTimer_ = new QTimer(this);
    sessionRestoreTimer_->setSingleShot(true);
    sessionRestoreTimer_->setInterval(kSessionRestoreMs);
    QObject::connect(sessionRestoreTimer_, &QTimer::timeout, this,
                     [this]
                     {
                         if (isMinimized() && keepsShownForSession())
                         {
                             ORU_WLOG_INFO(TAG, "minimised during a session without a tray: "
                                                "the main window comes back");
                             showWithoutActivation();
                         }
                     });
    /* Polls the server while nothing listens (it tries again by itself). */
    listenTimer_ = new QTimer(this);
    listenTimer_->setInterval(kListenPollMs);
    QObject::connect(listenTimer_, &QTimer::timeout, this, [this] { updateListening(); });
    layout->addWidget(vwSharer_);

    hlSeperator_ = new QFrame(central);
    hlSeperator_->setFrameShape(QFrame::HLine);
    layout->addWidget(hlSeperator_);

    vwSharee_ = new QWidget(central);
    auto* shareeGrid = new QGridLayout(vwSharee_);
    auto* lblTargetId = new QLabel(vwSharee_);
    OruI18n_SetTitleKey(lblTargetId, "wndMain.lblTargetId");
    txtTargetID_ = new QLineEdit(vwSharee_);
    btnConnect_ = new QPushButton(vwSharee_);
    OruI18n_SetTitleKey(btnConnect_, "wndMain.btnConnect");
    btnConnect_->setDefault(true);
    btnConnect_->setAutoDefault(true);
    shareeGrid->addWidget(lblTargetId, 0, 0);
    shareeGrid->addWidget(txtTargetID_, 0, 1);
    shareeGrid->addWidget(btnConnect_, 0, 2);
    layout->addWidget(vwSharee_);
    layout->addStretch(1);
    setCentralWidget(central);
    resize(480, 320);

    /* The bookmark and invitation items. */
    auto* menu = new QMenu(this);
    OruI18n_SetTitleKey(menu, "wndMain.mnuConnection");
    const struct
    {
        OruMainMenuItem item;
        const char* key;
    } items[] = {{OruMainMenuItem::ShowBookmarks, "wndMain.mnuShowBookmarks"},
                 {OruMainMenuItem::AddBookmark, "wndMain.mnuAddBookmark"},
                 {OruMainMenuItem::CreateInvitation, "wndMain.mnuCreateInvitation"},
                 {OruMainMenuItem::OpenInvitation, "wndMain.mnuOpenInvitation"}};
    for (const auto& entry : items)
    {
        QAction* action = menu->addAction(QString());
        OruI18n_SetTitleKey(action, entry.key);
        action->setEnabled(OruMainWindow_ValidateMenuItem(entry.item, roles_));
        action->setVisible(false);
        if (entry.item == OruMainMenuItem::ShowBookmarks)
            QObject::connect(action, &QAction::triggered, this, [this] { onMenuShowBookmarks(); });
        if (entry.item == OruMainMenuItem::AddBookmark)
            QObject::connect(action, &QAction::triggered, this, [this] { onMenuAddBookmark(); });
        if (entry.item == OruMainMenuItem::ShowBookmarks ||
            entry.item == OruMainMenuItem::AddBookmark)
            action->setVisible(true);
        menuActions_[static_cast<size_t>(entry.item)] = action;
    }
    /* The invitation items. */
    QObject::connect(menuActions_[static_cast<size_t>(OruMainMenuItem::CreateInvitation)],
                     &QAction::triggered, this, [this] { onMenuCreateInvitation(); });
    QObject::connect(menuActions_[static_cast<size_t>(OruMainMenuItem::OpenInvitation)],
                     &QAction::triggered, this, [this] { onMenuOpenInvitation(); });
    menuActions_[static_cast<size_t>(OruMainMenuItem::CreateInvitation)]->setVisible(true);
    menuActions_[static_cast<size_t>(OruMainMenuItem::OpenInvitation)]->setVisible(true);
    menuBar()->addMenu(menu);
    /* Opened bookmarks connect through this window. */
    quor::app::OruBookmarksWindowController::setSharedConnectHandler(
        [this](const QString& target, const GUID* bookmark, QObject* sender)
        { return connectWithTarget(target, bookmark, sender); });

    QObject::connect(btnConnect_, &QPushButton::clicked, this, [this] { onConnect(); });
    QObject::connect(txtTargetID_, &QLineEdit::returnPressed, this, [this] { onConnect(); });
    QObject::connect(btnGeneratePassword_, &QPushButton::clicked, this,
                     [this] { updatePassword(true); });
}

void OruMainWindowController::layoutByRole()
{
    /* Sharing only, or viewing only, hide the other panel and the line;
     * both keep the window as built. */
    if (roles_.sharerEnabled && !roles_.shareeEnabled)
    {
        hlSeperator_->hide();
        vwSharee_->hide();
    }
    else if (roles_.shareeEnabled && !roles_.sharerEnabled)
    {
        hlSeperator_->hide();
        vwSharer_->hide();
    }
}

void OruMainWindowController::onMenuShowBookmarks()
{
    quor::app::OruBookmarksWindowController::sharedInstance().showWindow();
}

void OruMainWindowController::onMenuAddBookmark()
{
    auto* editor = new quor::app::OruAddEditBookmarkWindowController(
        nullptr, quor::app::OruBookmarks_Folder(), this);
    editor->runSheet();
}

void OruMainWindowController::showWindow()
{
    /* A minimised window counts as visible: show() alone leaves it an
     * icon (a session start minimises it). Leaving the minimised state
     * maps it again. */
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

void OruMainWindowController::showWithoutActivation()
{
    if (isShown())
        return;
    ORU_WLOG_DBG(TAG, "the main window comes on screen without activation (%s)",
                 isMinimized() ? "minimised" : "hidden");
    /* Restored from minimised in place, the window is mapped again, and
     * window managers take that for the user asking for it and activate it
     * (openbox does). Withdrawn and mapped anew with a user time of 0, it
     * is a new window that did not ask for the focus: the window manager
     * keeps the focus where it is (and stacks it below the active window).
     * Leaving the minimised state below maps the window already, before
     * show() writes its user time: the 0 is there first. */
    SetNoUserTime(this);
    hide();
    /* Nor active: a window state that says so activates the window shown
     * (showWindow leaves that flag). */
    setWindowState(windowState() & ~(Qt::WindowMinimized | Qt::WindowActive));
    /* The widget attribute reaches the platform window only when that is
     * made; the window's own property (which the xcb platform reads at each
     * show) holds for this show alone. */
    if (QWindow* window = windowHandle())
        window->setProperty("_q_showWithoutActivating", true);
    show();
    if (QWindow* window = windowHandle())
        window->setProperty("_q_showWithoutActivating", QVariant());
}

void OruMainWindowController::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    /* Not at once: the window manager is still at the minimising. */
    if (event->type() == QEvent::WindowStateChange && isMinimized() && keepsShownForSession())
        sessionRestoreTimer_->start();
}

/* ---- Password panel ---- */

void OruMainWindowController::updatePassword(bool force)
{
    if (!settings_)
        return;
    if (OruCredentials_UpdatePassword(settings_, force ? TRUE : FALSE) != 1)
        ORU_WLOG_WARN(TAG, "no new password could be made");
    const char* password = OruSettings_GetPersonalPassword(settings_);
    txtSourcePassword_->setText(QString::fromUtf8(password ? password : ""));
}

void OruMainWindowController::setControlStates()
{
    const bool generated = settings_ && OruSettings_GetPersonalPasswordType(settings_) == 0;
    txtSourcePassword_->setReadOnly(generated);
    QPalette palette = txtSourcePassword_->palette();
    palette.setColor(QPalette::Base, generated
                                         ? palette.color(QPalette::Inactive, QPalette::Highlight)
                                         : QApplication::palette().color(QPalette::Base));
    txtSourcePassword_->setPalette(palette);
    btnGeneratePassword_->setVisible(generated);
}

void OruMainWindowController::setPassword()
{
    setControlStates();
    const char* password = settings_ ? OruSettings_GetPersonalPassword(settings_) : nullptr;
    if (password && password[0])
        txtSourcePassword_->setText(QString::fromUtf8(password));
}

QString OruMainWindowController::passwordText() const { return txtSourcePassword_->text(); }

QString OruMainWindowController::listenError() const { return lblListenError_->text(); }

QString OruMainWindowController::targetText() const { return txtTargetID_->text(); }

/* ---- Sources and directory line ---- */

void OruMainWindowController::populateSourceIPs()
{
    /* Where the server listens: its address (or every interface) at its
     * port, the one it got when the settings leave the choice to it. The
     * directory's id, when listed, stays first. */
    if (!settings_)
        return;
    const int listening = server_ ? OruServer_GetListenerPort(server_) : -1;
    const int port = listening >= 0 ? listening : OruSettings_GetSourcePort(settings_);
    const char* host = OruSettings_GetSourceHostname(settings_);
    const bool marked =
        std::find(sources_.begin(), sources_.end(), kKilnIdMarker) != sources_.end();
    sources_ = OruMainWindow_SourceIds(host, port, OruMainWindow_DetectSources());
    if (marked)
        OruMainWindow_ApplySourcesChange(&sources_, OruSourcesChange::InsertMarker);
    reloadSources(false);
}

void OruMainWindowController::updateListening()
{
    if (!server_)
        return;
    const bool listening = OruServer_GetListenerPort(server_) >= 0;
    if (listening == !lblListenError_->isVisibleTo(vwSharer_))
        return;
    if (listening)
    {
        /* The server thread's try succeeded: the ids now lead somewhere. */
        lblListenError_->clear();
        lblListenError_->hide();
        listenTimer_->stop();
        populateSourceIPs();
        return;
    }
    /* The id and password shown would not let anybody in directly: say so,
     * with the address that could not be listened on and why, until the
     * server's tries to listen again succeed. */
    QString note = OruI18nHelper::stringWithFormat("wndMain.msgNotListening",
                                                   OruSettings_GetSourcePort(settings_));
    OruListenFailure failure;
    if (OruServer_GetListenFailure(server_, &failure))
        note +=
            QLatin1Char('\n') + OruI18nHelper::stringWithFormat("wndMain.msgListenFailure",
                                                                failure.address, failure.reason);
    lblListenError_->setText(note);
    lblListenError_->show();
    listenTimer_->start();
}

void OruMainWindowController::reloadSources(bool selectFirst)
{
    const int selected = txtSourceID_->currentIndex();
    txtSourceID_->clear();
    for (const std::string& item : sources_)
        txtSourceID_->addItem(
            QString::fromStdString(OruMainWindow_SourceText(item, kilnId_.c_str())));
    if (selectFirst && !sources_.empty())
        txtSourceID_->setCurrentIndex(0);
    else if (selected >= 0 && selected < txtSourceID_->count())
        txtSourceID_->setCurrentIndex(selected);
}

void OruMainWindowController::populateTargetID()
{
    const char* target = settings_ ? OruSettings_GetTargetId(settings_) : nullptr;
    if (target && target[0])
        txtTargetID_->setText(QString::fromUtf8(target));
}

void OruMainWindowController::updateKilnState(const uint32_t* state)
{
    const OruKilnStatusView view = OruMainWindow_KilnStatus(state);
    if (view.changes)
    {
        /* "Ready" names no product: a text without a conversion is taken
         * as it stands. */
        kilnStatus_ = Localised(view.textKey);
        if (kilnStatus_.contains(QLatin1Char('%')))
        {
            const QByteArray product = Localised("quor.productNameKiln").toUtf8();
            kilnStatus_ = OruI18nHelper::stringWithFormat(view.textKey, product.constData());
        }
        imgKilnStatus_->setPixmap(KilnImage(this, view.image).pixmap(16, 16));
        if (view.sources != OruSourcesChange::Unchanged)
        {
            OruMainWindow_ApplySourcesChange(&sources_, view.sources);
            reloadSources(view.sources == OruSourcesChange::InsertMarker);
        }
    }
    lblKilnStatus_->setText(kilnStatus_);
    kilnState_ = state ? *state : 0;
    emit kilnStateChanged();
}

void OruMainWindowController::applyKilnSettings(bool userChanged)
{
    if (!settings_)
        return;
    if (!OruSettings_GetKilnEnabled(settings_))
    {
        stopKiln();
        return;
    }
    if (kiln_)
    {
        /* A changed URL or switch, or another user, reconnects it. */
        (void)OruOAuth_ApplyKilnSettings(kiln_, settings_, userChanged);
        return;
    }
    kiln_ = OruKiln_Get(nullptr);
    if (!kiln_)
    {
        ORU_WLOG_ERR(TAG, "the directory client could not be made");
        return;
    }
    /* URL, switch, on-demand mode and API hosts come from the settings. */
    OruKiln_SetSettings(kiln_, settings_);
    if (roles_.sharerEnabled)
        OruKiln_SetServer(kiln_, server_);
    if (!OruKiln_RegisterCallback(kiln_, "KilnClientOnStateChange",
                                  OruCallbackProc(&OruMainWindow_OnKilnStateChange), this) ||
        OruKiln_Start(kiln_) != 1)
    {
        ORU_WLOG_ERR(TAG, "the directory client did not start");
        stopKiln();
        return;
    }
    ORU_WLOG_INFO(TAG, "the directory client started");
    setInvitationOffered(true);
}

void OruMainWindowController::stopKiln()
{
    if (kiln_)
    {
        /* After the stop its thread has ended: no state change comes any
         * more, and a snapshot already queued to this window is dropped or
         * shown before "disabled". */
        (void)OruKiln_Stop(kiln_);
        (void)OruKiln_RegisterCallback(kiln_, "KilnClientOnStateChange", nullptr, nullptr);
        OruKiln_SetServer(kiln_, nullptr);
        OruKiln_SetSettings(kiln_, nullptr);
        OruKiln_Release(kiln_);
        kiln_ = nullptr;
    }
    /* The line reads "disabled" and the directory's id leaves the list. */
    kilnId_.clear();
    updateKilnState(nullptr);
    /* The invitation named this machine by the directory's id: without the
     * directory its link leads nowhere, so it is no longer offered and its
     * password no longer opens this machine. */
    setInvitationOffered(false);
    if (invitationWindow_)
    {
        invitationWindow_->deleteLater();
        invitationWindow_ = nullptr;
    }
    OruInvitation_Hold(nullptr);
}

void OruMainWindowController::setInvitationOffered(bool offered)
{
    QAction* create = menuActions_[static_cast<size_t>(OruMainMenuItem::CreateInvitation)];
    if (create)
        create->setEnabled(
            offered && OruMainWindow_ValidateMenuItem(OruMainMenuItem::CreateInvitation, roles_));
}

void OruMainWindowController::setKilnInfo(OruKilnClientInfo* info)
{
    if (!info)
        return;
    if (!kiln_)
    {
        OruKilnClientInfo_Free(info);
        return;
    }
    OruKilnClientInfo_Free(kilnInfo_);
    kilnInfo_ = info;
    const char* id = OruKilnClientInfo_GetLocalId(info);
    kilnId_ = id ? id : "";
    const uint32_t state = OruKilnClientInfo_GetState(info);
    updateKilnState(&state);
}

void OruMainWindowController::updateWindowTitle()
{
    bool attached = false;
    bool paused = false;
    {
        std::lock_guard<std::mutex> guard(sharerLock_);
        if (sharer_)
        {
            attached = true;
            paused = OruSharing_IsPaused(OruShared_GetSharing(OruSharer_GetShared(sharer_)));
        }
    }
    const std::string title =
        OruMainWindow_Title(Localised("quor.productName").toStdString(), attached, paused,
                            Localised("wndMain.lblSharingPaused").toStdString(),
                            Localised("wndMain.lblSharingActive").toStdString());
    /* The title is set directly: no key, so the localisation walker leaves
     * it alone. */
    OruI18n_SetTitleKey(this, nullptr);
    setWindowTitle(QString::fromStdString(title));
    btnDisconnect_->setVisible(attached);
}

/* ---- The attached viewer ---- */

void OruMainWindowController::endSharer(OruSharer* keep, uint32_t status)
{
    OruSharer* session = nullptr;
    bool running = false;
    {
        /* Closing only flags the session and sets its stop event; it runs
         * under the lock so that the server, whose "OnSharerDetach" takes
         * it, cannot free a session that has not reached Active meanwhile. */
        std::lock_guard<std::mutex> guard(sharerLock_);
        session = sharer_;
        if (!session || session == keep)
            return;
        sharer_ = nullptr;
        (void)OruSharer_Close(session, status);
        running = OruSharer_IsActive(session) && !OruSharer_IsTerminated(session);
        if (running)
            stopping_.push_back(session);
    }
    if (!running)
        return;
    /* An active session is freed only after its "Terminated" has handed it
     * back to the server, which waits while it is being stopped here. Its
     * handlers only post to the GUI thread. */
    OruSharer_Stop(session, TRUE);
    {
        std::lock_guard<std::mutex> guard(sharerLock_);
        stopping_.erase(std::remove(stopping_.begin(), stopping_.end(), session), stopping_.end());
    }
    OruGui_PostTo(this, [this] { returnTerminated(); });
}

void OruMainWindowController::disconnectSharer()
{
    endSharer(nullptr, NSTATUS_DISCONNECT_BY_REMOTE_USER);
    OruServer_Attach(server_, nullptr);
}

void OruMainWindowController::sessionDetached(OruSharer* session)
{
    std::lock_guard<std::mutex> guard(sharerLock_);
    if (sharer_ == session)
        sharer_ = nullptr;
    arrivalOverLocked(session);
}

bool OruMainWindowController::waitForArrival(OruSharer* session)
{
    std::unique_lock<std::mutex> guard(sharerLock_);
    return OruArrivals_Wait(&arrivals_, guard, session);
}

void OruMainWindowController::arrivalOverLocked(OruSharer* session)
{
    OruArrivals_Over(&arrivals_, session);
}

void OruMainWindowController::sessionTerminated(OruSharer* session)
{
    {
        std::lock_guard<std::mutex> guard(sharerLock_);
        if (sharer_ == session)
            sharer_ = nullptr;
        arrivalOverLocked(session);
        returning_.push_back(session);
    }
    /* Queued to this object: dropped if it is gone, and the destructor
     * returns what is left. */
    OruGui_PostTo(this, [this] { returnTerminated(); });
}

void OruMainWindowController::returnTerminated()
{
    std::vector<OruSharer*> ended;
    {
        /* A session still being stopped by another thread stays until
         * that stop is over (it queues this again). */
        std::lock_guard<std::mutex> guard(sharerLock_);
        std::vector<OruSharer*> held;
        for (OruSharer* session : returning_)
        {
            const bool stopping =
                std::find(stopping_.begin(), stopping_.end(), session) != stopping_.end();
            (stopping ? held : ended).push_back(session);
        }
        returning_.swap(held);
    }
    for (OruSharer* session : ended)
    {
        /* Its threads have ended; stopping joins them and closes its
         * system-host client now rather than when the server frees it. */
        OruSharer_Stop(session, TRUE);
        /* Back on the server's list, where it is closed and freed. Without
         * a place there (pending sessions fill them all, during an attack
         * for instance) it is freed here, which is just as sound: its
         * threads have ended and its viewer was told. Only the server's
         * attachment, which the list would have cleared, must not be left
         * pointing at it. */
        if (OruServer_AttachClient(server_, session) != 1)
        {
            ORU_WLOG_DBG(TAG, "no place on the server's list: the ended session is freed here");
            OruServer_DetachIfAttached(server_, session);
            OruSharer_Free(session);
        }
        else
            ORU_WLOG_DBG(TAG, "an ended session went back to the server");
    }
}

void OruMainWindowController::showForSession()
{
    if (OruMainWindow_MinimisesOnSessionStart(trayQuery_ && trayQuery_()))
        showMinimized();
    else
        /* Back on screen, neither raised nor activated: the keyboard focus
         * stays where the user (or the viewer's input) has it. */
        showWithoutActivation();
}

bool OruMainWindowController::keepsShownForSession()
{
    return !OruMainWindow_MinimisesOnSessionStart(trayQuery_ && trayQuery_()) &&
           hasAttachedSharer();
}

bool OruMainWindowController::hasAttachedSharer()
{
    std::lock_guard<std::mutex> guard(sharerLock_);
    return sharer_ != nullptr;
}

/* ---- Connect requests ---- */

void OruMainWindowController::onConnect()
{
    (void)connectWithTarget(txtTargetID_->text(), nullptr, this);
}

void OruMainWindowController::showInvalid(const char* key, uint32_t type, bool withParent)
{
    const QByteArray text = Localised(key).toUtf8();
    (void)OruMessageWindow_MessageBox(withParent ? this : nullptr, text.constData(),
                                      type == kInvalidUrlType ? "" : nullptr, type);
}

int OruMainWindowController::checkTargetId(const char* text, bool prompt, char* result, size_t size)
{
    OruTargetPrompt ui;
    ui.askTarget = [this](std::string* target)
    {
        ConnectWindowController window(this);
        const int64_t response = window.RunModal();
        if (response == 1)
            *target = window.Target().toStdString();
        return static_cast<int>(response);
    };
    ui.showInvalidTarget = [this]
    { showInvalid("wndMain.msgInvalidTarget", kInvalidTargetType, true); };
    return OruMainWindow_CheckTargetId(text, prompt, result, size, ui);
}

void OruMainWindowController::storeTargetId(const char* target)
{
    if (!settings_)
        return;
    OruSettings_SetTargetId(settings_, target);
    if (!app_ || OruSettings_WriteFile(settings_, OruApp_GetConfigFile(app_)) < 0)
        ORU_WLOG_ERR(TAG, "the settings could not be written");
    populateTargetID();
}

int OruMainWindowController::connectWithTarget(const QString& target, const GUID* bookmark,
                                               QObject* sender)
{
    (void)sender;
    if (!roles_.shareeEnabled)
        return -1;
    char checked[kTargetSize] = {};
    const QByteArray text = target.toUtf8();
    if (checkTargetId(text.constData(), bookmark != nullptr, checked, sizeof(checked)) <= 0)
        return -1;
    OruSettings* copy = OruSettings_Clone(settings_);
    if (!copy)
        return -1;
    OruSettings_SetTargetId(copy, checked);
    OruSettings_SetBookmark(copy, bookmark);
    if (!bookmark)
        storeTargetId(checked);
    return connectSettings(copy);
}

void OruMainWindowController::connectWithArgs(const QStringList& args, QObject* sender)
{
    lastConnectArgs_ = args;
    std::vector<std::string> storage;
    for (const QString& arg : args)
        storage.push_back(arg.toStdString());
    std::vector<char*> argv;
    for (std::string& arg : storage)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    /* The arguments may hold a password: only their count is logged. */
    const int result = connectWithArgs(static_cast<int>(storage.size()), argv.data(), sender);
    if (result > 0)
        ORU_WLOG_INFO(TAG, "a connection asked for with %d arguments starts",
                      static_cast<int>(storage.size()));
    else
        ORU_WLOG_INFO(TAG, "a connection asked for with %d arguments did not start (%d)",
                      static_cast<int>(storage.size()), result);
}

int OruMainWindowController::connectWithArgs(int argc, char** argv, QObject* sender)
{
    (void)sender;
    if (!roles_.shareeEnabled)
        return -1;
    OruSettings* copy = OruSettings_Clone(settings_);
    if (!copy)
        return -1;
    int result = OruMainWindow_ApplyConnectArgs(copy, argc, argv);
    if (result > 0)
        result = loadConnectLinks(copy);
    if (result <= 0)
    {
        /* A link that might be good, behind a service that did not answer,
         * is not called invalid. */
        showInvalid(result == ORU_INVITATION_UNREACHABLE ? "wndMain.msgInvitationUnreachable"
                                                         : "wndMain.msgInvalidUrl",
                    kInvalidUrlType, false);
        OruSettings_Free(copy);
        return result;
    }
    const char* target = OruSettings_GetTargetId(copy);
    storeTargetId(target ? target : "");
    return connectSettings(copy);
}

int OruMainWindowController::loadConnectLinks(OruSettings* copy)
{
    const char* invitation = OruSettings_GetInvitationLink(copy);
    if (invitation && invitation[0])
        return OruInvitation_LoadInvitation(invitation, copy);
    const char* unique = OruSettings_GetUniqueLink(copy);
    if (!unique || !unique[0])
        return 1;
    /* A unique link names the machine under a directory: the default
     * directory client's URL, or the configured one while it has none. */
    std::string kilnUrl;
    if (OruKiln* kiln = OruKiln_Get(nullptr))
    {
        const char* url = OruKiln_GetUrl(kiln);
        kilnUrl = url ? url : "";
        OruKiln_Release(kiln);
    }
    if (kilnUrl.empty())
    {
        const char* configured = OruSettings_GetKilnUrl(copy);
        kilnUrl = configured ? configured : "";
    }
    if (kilnUrl.empty())
    {
        ORU_WLOG_WARN(TAG, "a unique link needs a directory URL");
        return -1;
    }
    return OruClientData_LoadClientData(unique, kilnUrl.c_str(), copy);
}

int OruMainWindowController::connectSettings(OruSettings* copy)
{
    const char* target = copy ? OruSettings_GetTargetId(copy) : nullptr;
    if (!target || !target[0])
    {
        showInvalid("wndMain.msgInvalidTarget", kInvalidTargetType, false);
        OruSettings_Free(copy);
        return -1;
    }
    /* The session owns the copy from here on. */
    OruSharee* session = OruSharee_New(copy);
    if (!session)
        return -1;
    OruSessionManagerInterface* manager = sessionManager_.load();
    if (!manager)
    {
        ORU_WLOG_ERR(TAG, "no session manager takes the connection");
        OruSharee_Free(session);
        return -1;
    }
    manager->openConnection(session, server_, true);
    return 1;
}

void OruMainWindowController::closeEvent(QCloseEvent* event)
{
    /* The application decides whether closing quits (it asks first when
     * something is shared or viewed). */
    event->ignore();
    emit closeRequested();
}

/* ---- Automation and invitations ---- */

void OruMainWindowController::terminateSilently()
{
    if (terminateHandler_)
        terminateHandler_();
    else
        QCoreApplication::exit(0);
}

void OruMainWindowController::onMenuCreateInvitation()
{
    if (!OruMainWindow_ValidateMenuItem(OruMainMenuItem::CreateInvitation, roles_) || !kiln_)
        return;
    if (!invitationWindow_)
        invitationWindow_ = new OruInvitationWindowController(true, this);
    (void)invitationWindow_->RunModal();
}

void OruMainWindowController::onMenuOpenInvitation()
{
    if (!OruMainWindow_ValidateMenuItem(OruMainMenuItem::OpenInvitation, roles_))
        return;
    OruInvitationWindowController window(false, this);
    (void)window.RunModal();
}
