/*
 * The tray icon and its menu; see status_item.h.
 */
#include "platform/linux/app/status_item.h"

#include <QAction>
#include <QHostInfo>
#include <QMenu>
#include <QMenuBar>
#include <QSystemTrayIcon>
#include <QTimer>

#include "channel/channel.h"
#include "channel/channel_manager.h"
#include "core/access_control.h"
#include "core/io_request.h"
#include "session/shared.h"
#include "session/sharer.h"
#include "core/sharing.h"
#include "platform/linux/app/about_window.h"
#include "platform/linux/app/privacy_window.h"
#include "platform/linux/app/config_helper.h"
#include "platform/linux/app/main_menu.h"
#include "platform/linux/app/main_window.h"
#include "platform/linux/lib/shared/i18n_helper.h"
#include "platform/linux/lib/shared/open_url.h"
#include "platform/linux/lib/shared/resource.h"

using quor::app::OruStatusAction;
using quor::app::OruStatusMenuState;

namespace
{

/* Local requests of the sharing side's local channel. */
constexpr uint32_t kShowFileTransfers = 0x10003;
constexpr uint32_t kSendFile = 0x10004;
constexpr uint32_t kChat = 0x10005;

QString Text(const char* key) { return OruI18nHelper::localisedString(key); }

} // namespace

OruStatusItem::OruStatusItem(OruMainWindowController* mainWindow, std::function<void()> quit,
                             QObject* parent)
    : QObject(parent), mainWindow_(mainWindow), quit_(std::move(quit))
{
    menu_ = new QMenu();
    sharingMenu_ = menu_->addMenu(Text("ntfIcon.mnuSharing"));
    displayMenu_ = sharingMenu_->addMenu(Text("ntfIcon.mnuDisplay"));
    QMenu* access = sharingMenu_->addMenu(Text("accessControl.mnuAccessControl"));
    const char* features[] = {"accessControl.mnuViewing",    "accessControl.mnuInteract",
                              "accessControl.mnuClipboard",  "accessControl.mnuFileTransfer",
                              "accessControl.mnuRemoteExec", "accessControl.mnuChat"};
    for (int feature = 1; feature <= 6; feature++)
        addItem(access, features[feature - 1], OruStatusAction::AccessControl, feature,
                [this, feature]
                {
                    withSession(
                        [feature](OruSharer* session)
                        {
                            (void)OruAccessControl_SendNotification(
                                OruShared_GetAccessControl(OruSharer_GetShared(session)),
                                static_cast<uint16_t>(feature), 1);
                        });
                });
    addItem(sharingMenu_, "ntfIcon.mnuChat", OruStatusAction::Chat, 0,
            [this] { dispatchLocalIrp(kChat); });
    QMenu* transfers = sharingMenu_->addMenu(Text("fileTransfer.mnuFileTransfer"));
    addItem(transfers, "fileTransfer.mnuSendFile", OruStatusAction::SendFile, 0,
            [this] { dispatchLocalIrp(kSendFile); });
    addItem(transfers, "fileTransfer.mnuShowFileTransfers", OruStatusAction::ShowFileTransfers, 0,
            [this] { dispatchLocalIrp(kShowFileTransfers); });
    const auto pause = [this](bool suspend)
    {
        withSession(
            [suspend](OruSharer* session)
            {
                OruSharing* sharing = OruShared_GetSharing(OruSharer_GetShared(session));
                (void)(suspend ? OruSharing_Suspend(sharing, nullptr) : OruSharing_Resume(sharing));
            });
        QTimer::singleShot(0, mainWindow_, [this] { mainWindow_->updateWindowTitle(); });
    };
    addItem(sharingMenu_, "ntfIcon.mnuSharingSuspend", OruStatusAction::Suspend, 0,
            [pause] { pause(true); });
    addItem(sharingMenu_, "ntfIcon.mnuSharingResume", OruStatusAction::Resume, 0,
            [pause] { pause(false); });
    addItem(sharingMenu_, "ntfIcon.mnuDisconnectClient", OruStatusAction::DisconnectClient, 0,
            [this] { mainWindow_->disconnectSharer(); });
    menu_->addSeparator();
    addItem(menu_, "ntfIcon.mnuShowMainWindow", OruStatusAction::ShowMainWindow, 0,
            [this]
            {
                if (mainWindow_->isShown())
                    mainWindow_->hide();
                else
                    mainWindow_->showWindow();
            });
    addItem(menu_, "wndMain.mnuFilePreferences", OruStatusAction::Preferences, 0,
            [this] { runPreferences(); });
    menu_->addSeparator();
    addApplicationItems(menu_);
    menu_->addSeparator();
    addItem(menu_, "ntfIcon.mnuExit", OruStatusAction::Quit, 0,
            [this]
            {
                if (quit_)
                    quit_();
            });
    connect(menu_, &QMenu::aboutToShow, this, &OruStatusItem::menuNeedsUpdate);
    connect(mainWindow_, &OruMainWindowController::kilnStateChanged, this,
            &OruStatusItem::updateTooltip);
    auto* trayCheck = new QTimer(this);
    connect(trayCheck, &QTimer::timeout, this, &OruStatusItem::checkTray);
    trayCheck->start(ORU_TRAY_CHECK_MS);
}

OruStatusItem::~OruStatusItem()
{
    delete tray_;
    delete menu_;
}

void OruStatusItem::addApplicationItems(QMenu* menu)
{
    const QByteArray product = Text("quor.productName").toUtf8();
    QAction* about = menu->addAction(
        OruI18nHelper::stringWithFormat("wndMain.mnuHelpAbout", product.constData()));
    connect(about, &QAction::triggered, this,
            [] { OruAboutWindowController::sharedInstance().showWindow(); });
    for (const auto& [key, url] : {std::pair{"wndMain.mnuHelpOnline", ORU_HELP_URL},
                                   std::pair{"wndMain.mnuHelpForum", ORU_FORUM_URL}})
    {
        const char* page = url;
        connect(menu->addAction(Text(key)), &QAction::triggered, this,
                [page] { (void)OruGui_OpenUrl(page); });
    }
    connect(menu->addAction(Text("wndMain.mnuPrivacy")), &QAction::triggered, this,
            []
            {
                auto& privacy = quor::app::OruPrivacyWindowController::sharedInstance();
                privacy.show();
                privacy.raise();
                privacy.activateWindow();
            });
    QAction* install = menu->addAction(Text("wndMain.mnuInstallCLITools"));
    connect(install, &QAction::triggered, this,
            [] { (void)OruConfigHelper::sharedInstance().install(true); });
}

void OruStatusItem::installApplicationMenu(QMenuBar* bar)
{
    /* File comes first, before the menus the window put there itself. */
    auto* file = new QMenu(Text("wndMain.mnuFile"), bar);
    bar->insertMenu(bar->actions().value(0), file);
    connect(file->addAction(Text("wndMain.mnuFilePreferences")), &QAction::triggered, this,
            [this] { runPreferences(); });
    /* The bar's menu: About, Hide and Quit keep their keys and take the
     * product name when translated. */
    auto* mainMenu = new quor::app::OruMainMenu(bar);
    mainMenu->mnuItemHide = file->addAction(Text("wndMain.mnuFileHide"));
    /* Hiding is offered only while the tray icon can bring the window
     * back. */
    hide_ = mainMenu->mnuItemHide;
    hide_->setVisible(trayAvailable());
    connect(hide_, &QAction::triggered, this,
            [this]
            {
                if (trayAvailable())
                    mainWindow_->hide();
            });
    file->addSeparator();
    mainMenu->mnuItemQuit = file->addAction(Text("wndMain.mnuFileQuit"));
    connect(mainMenu->mnuItemQuit, &QAction::triggered, this,
            [this]
            {
                if (quit_)
                    quit_();
            });
    QMenu* help = bar->addMenu(Text("wndMain.mnuHelp"));
    addApplicationItems(help);
    mainMenu->mnuItemAbout = help->actions().value(0);
    const std::pair<QObject*, const char*> keys[] = {
        {file, "wndMain.mnuFile"},
        {help, "wndMain.mnuHelp"},
        {mainMenu->mnuItemHide, "wndMain.mnuFileHide"},
        {mainMenu->mnuItemQuit, "wndMain.mnuFileQuit"},
        {mainMenu->mnuItemAbout, "wndMain.mnuHelpAbout"}};
    for (const auto& [object, key] : keys)
        OruI18n_SetTitleKey(object, key);
    mainMenu->updateTranslation();
}

void OruStatusItem::runPreferences()
{
    if (preferences_)
        preferences_();
}

QAction* OruStatusItem::addItem(QMenu* menu, const char* key, OruStatusAction what, int tag,
                                std::function<void()> run)
{
    QAction* item = menu->addAction(Text(key));
    items_[item] = {what, tag};
    connect(item, &QAction::triggered, this, [run = std::move(run)] { run(); });
    return item;
}

QAction* OruStatusItem::action(OruStatusAction what, int tag) const
{
    for (const auto& [item, kind] : items_)
    {
        if (kind.first == what && kind.second == tag)
            return item;
    }
    return nullptr;
}

void OruStatusItem::refreshIcon()
{
    if (tray_)
        tray_->setIcon(OruResource::sharedInstance().trayIcon());
}

bool OruStatusItem::setupStatusItem()
{
    if (tray_ || !QSystemTrayIcon::isSystemTrayAvailable())
        return tray_ != nullptr;
    tray_ = new QSystemTrayIcon(OruResource::sharedInstance().trayIcon());
    tray_->setContextMenu(menu_);
    connect(tray_, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason)
            {
                if (reason == QSystemTrayIcon::Trigger)
                    mainWindow_->showWindow();
            });
    updateTooltip();
    tray_->show();
    trayAvailable_ = true;
    if (hide_)
        hide_->setVisible(true);
    return true;
}

void OruStatusItem::checkTray()
{
    const bool was = trayAvailable();
    if (!tray_)
        (void)setupStatusItem();
    else
        trayAvailable_ = QSystemTrayIcon::isSystemTrayAvailable();
    const bool now = trayAvailable();
    if (now == was)
        return;
    if (hide_)
        hide_->setVisible(now);
    emit trayAvailabilityChanged(now);
}

void OruStatusItem::withSession(const std::function<void(OruSharer*)>& fn)
{
    std::lock_guard<std::mutex> guard(mainWindow_->sharerLock());
    if (OruSharer* session = mainWindow_->activeSharerLocked())
        fn(session);
}

void OruStatusItem::dispatchLocalIrp(uint32_t type)
{
    withSession(
        [type](OruSharer* session)
        {
            /* A heap request: the local channel completes (and frees) it
             * when it takes it, possibly later. */
            ORU_IO_REQUEST* irp = OruIoRequest_New();
            if (!irp)
                return;
            OruChannelManager_IrpInit(irp, type, nullptr, 0);
            irp->flags |= ORU_IO_REQUEST_FLAG_HEAP;
            if (OruChannelManager_LocalSendIrp(OruSharer_GetChannelManager(session),
                                               ORU_CHANNEL_NAME_LOCAL, irp) < 0)
                OruIoRequest_Free(irp);
        });
}

void OruStatusItem::menuNeedsUpdate()
{
    OruStatusMenuState state;
    {
        std::lock_guard<std::mutex> guard(mainWindow_->sharerLock());
        state = quor::app::OruStatusMenu_ReadState(mainWindow_->activeSharerLocked());
    }
    updateDisplayMenu(state);
    validate(state);
    if (QAction* show = action(OruStatusAction::ShowMainWindow))
        show->setText(Text(mainWindow_->isShown() ? "ntfIcon.mnuHideMainWindow"
                                                  : "ntfIcon.mnuShowMainWindow"));
}

void OruStatusItem::updateDisplayMenu(const OruStatusMenuState& state)
{
    for (QAction* old : displayMenu_->actions())
        items_.erase(old);
    displayMenu_->clear();
    for (const quor::app::OruStatusDisplay& display : state.displays)
    {
        const uint16_t id = display.surfaceId;
        addItem(displayMenu_, "", OruStatusAction::SetSurface, id,
                [this, id] {
                    withSession([id](OruSharer* session)
                                { (void)OruSharer_SetSurfaceId(session, id); });
                })
            ->setText(QString::fromStdString(display.name));
    }
}

void OruStatusItem::validate(const OruStatusMenuState& state)
{
    for (const auto& [item, kind] : items_)
    {
        const quor::app::OruStatusItemState rule =
            quor::app::OruStatusMenu_Validate(state, kind.first, kind.second);
        item->setEnabled(rule.enabled);
        item->setCheckable(rule.checkable);
        if (rule.checkable)
            item->setChecked(rule.checked);
    }
}

QString OruStatusItem::tooltip() const
{
    const bool connected = mainWindow_->kilnState() == 3;
    return QString::fromStdString(quor::app::OruStatusMenu_Tooltip(
        Text("ntfIcon.lblHost").toStdString(), QHostInfo::localHostName().toStdString(),
        Text("ntfIcon.lblKilnId").toStdString(), connected, mainWindow_->kilnId(),
        mainWindow_->kilnStatus().toStdString()));
}

void OruStatusItem::updateTooltip()
{
    /* The id and the status come from the directory: escaped, so a tooltip
     * that Qt takes for markup shows them as text. */
    if (tray_)
        tray_->setToolTip(
            tooltip().toHtmlEscaped().replace(QLatin1Char('\n'), QLatin1String("<br>")));
}
