/*
 * The tray icon (QSystemTrayIcon) with its menu: the sharing submenu
 * (displays, access control, chat, file transfer, suspend, resume,
 * disconnect), show or hide the main window, preferences, about, installing the
 * command-line link, quit. Each time the menu is about to show, the display
 * submenu is rebuilt and every item is validated by the pure rules of
 * status_menu_model.h against a snapshot of the attached session; the
 * tooltip is set on every directory change of the main window.
 *
 * Without a tray host nothing is made (hasTray() false): the delegate then
 * keeps the main window as the way in. A tray host may come and go while
 * the program runs (a panel restarted or ended): its presence is checked
 * every ORU_TRAY_CHECK_MS, the icon made when one appears, File > Hide
 * offered only while one is there, and trayAvailabilityChanged() tells the
 * delegate, which shows the main window when the tray went away with the
 * window hidden, so the program never runs with nothing on screen.
 *
 * Threads: GUI thread only.
 */
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include <QObject>

#include "platform/linux/app/status_menu_model.h"

/* The maker's online help and forum pages. */
#define ORU_HELP_URL "https://www.quor.net/help"
#define ORU_FORUM_URL "https://www.quor.net/forum"
/* How often the presence of a tray host is checked, in ms. */
#define ORU_TRAY_CHECK_MS 1000

class QAction;
class QMenu;
class QMenuBar;
class QSystemTrayIcon;
class OruMainWindowController;

class OruStatusItem : public QObject
{
    Q_OBJECT

public:
    /* mainWindow is borrowed; quit runs the delegate's quit question. */
    OruStatusItem(OruMainWindowController* mainWindow, std::function<void()> quit,
                  QObject* parent = nullptr);
    ~OruStatusItem() override;

    /* Makes the icon when a tray host exists; true when it did. */
    bool setupStatusItem();
    /* The icon again from the shared resources (branding applied late). */
    void refreshIcon();
    bool hasTray() const { return tray_ != nullptr; }
    /* Whether the icon is on a tray host now: false before the icon is
     * made and while no tray host is there. */
    bool trayAvailable() const { return tray_ != nullptr && trayAvailable_; }
    /* Compares the tray host's presence with the last one seen: makes the
     * icon when a host appeared, offers or withdraws File > Hide, and
     * emits trayAvailabilityChanged on a change. Runs on the check timer. */
    void checkTray();
    /* The menu (exists also without a tray host, for tests). */
    QMenu* menu() const { return menu_; }
    QMenu* displayMenu() const { return displayMenu_; }

    /* What Preferences (tray and File menu) runs: the delegate's options
     * window. */
    void setPreferencesAction(std::function<void()> preferences)
    {
        preferences_ = std::move(preferences);
    }

    /* The application menu of the main window (the way in where no tray
     * host exists): File (preferences, hide, quit) and Help (about, online help and
     * forum, installing the command-line link) and Preferences in File. */
    void installApplicationMenu(QMenuBar* bar);

    /* aboutToShow: displays, validation, show/hide title. */
    void menuNeedsUpdate();
    /* Applies the rules to every item for state. */
    void validate(const quor::app::OruStatusMenuState& state);
    void updateDisplayMenu(const quor::app::OruStatusMenuState& state);
    void updateTooltip();
    QString tooltip() const;

    /* The items, by what they do (tests). */
    QAction* action(quor::app::OruStatusAction what, int tag = 0) const;
    /* File > Hide of the main window's menu, once installed. */
    QAction* hideAction() const { return hide_; }

signals:
    void trayAvailabilityChanged(bool available);

private:
    /* About, online help and forum, privacy settings, installing the
     * command-line link. */
    void addApplicationItems(QMenu* menu);
    QAction* addItem(QMenu* menu, const char* key, quor::app::OruStatusAction what, int tag,
                     std::function<void()> run);
    /* Runs fn with the attached session under the main window's lock;
     * nothing without one. */
    void withSession(const std::function<void(OruSharer*)>& fn);
    void dispatchLocalIrp(uint32_t type);
    void runPreferences();

    OruMainWindowController* mainWindow_;
    std::function<void()> quit_;
    std::function<void()> preferences_;
    QMenu* menu_ = nullptr;
    QMenu* sharingMenu_ = nullptr;
    QMenu* displayMenu_ = nullptr;
    QSystemTrayIcon* tray_ = nullptr;
    bool trayAvailable_ = false;
    QAction* hide_ = nullptr;
    std::map<QAction*, std::pair<quor::app::OruStatusAction, int>> items_;
};
