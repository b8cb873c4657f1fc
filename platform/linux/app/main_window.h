/*
 * The main window (`OruMainWindowController`): its upper panel shares this
 * machine (the source ids a viewer reaches it by, the password a viewer must
 * give, the directory line), its lower panel connects to another machine by
 * target id. The controller owns the sharing side of the process: it creates
 * and starts the listening server when ControlMode allows sharing and
 * registers the handlers of every accepted session (sharer_handlers.h); and
 * it is the end of every connect request (the window, a second instance, a
 * URL, automated mode), which becomes a viewer session handed to the session
 * manager (session_manager_interface.h). Its logic lives in
 * main_window_model.h; this class wires it to the widgets.
 *
 * Threads: every method runs on the GUI thread except those marked
 * otherwise. The session handlers run on core threads and reach the window
 * only through the GUI-thread helpers; the attached session (`sharer`) is
 * read and written only under sharerLock(), held for short calls that never
 * block.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <QMainWindow>
#include <QStringList>

#include <winpr/wtypes.h>

#include "session/arrivals.h"
#include "session/server.h"
#include "session/sharer.h"
#include "platform/linux/app/main_window_model.h"
#include "platform/linux/app/singleton.h"

typedef struct oru_settings OruSettings;
typedef struct oru_app OruApp;
struct OruKiln;
struct OruKilnClientInfo;
class QAction;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QWidget;
class RectangleView;

namespace quor::app
{
class OruSessionManagerInterface;
class OruClientControl;
class OruInvitationWindowController;
} // namespace quor::app

class OruMainWindowController : public QMainWindow, public OruConnectionDelegate
{
    Q_OBJECT

public:
    /* The PFP prompt's bound, in ms, after which it closes and refuses. */
    static constexpr uint32_t kPfpTimeoutMs = 60000;

    /* settings: the application's, borrowed for the controller's life.
     * Creates and starts the server when sharing is allowed, fills in the
     * friendly name when none is set, and loads the window (password,
     * sources, target, title, directory line). */
    explicit OruMainWindowController(OruSettings* settings);
    /* Disconnects the attached viewer, stops and frees the server. Run it
     * after OruGui_SetQuitting(true) when handlers may still wait for the
     * GUI thread. */
    ~OruMainWindowController() override;

    /* Shows the window, restored when it was minimised, raises it and
     * activates it. */
    void showWindow();
    /* Shown and not minimised: what the user can see of it. */
    bool isShown() const { return isVisible() && !isMinimized(); }
    /* Puts the window on screen (restored when minimised) without raising
     * or activating it: the keyboard focus stays in the window the user
     * works in, also under a window manager that activates a window
     * restored from minimised. Nothing when it is on screen. */
    void showWithoutActivation();

    /* The bookmark items: the shared bookmarks window; the editor for a new
     * bookmark as a sheet of this window. */
    void onMenuShowBookmarks();
    void onMenuAddBookmark();
    /* The menu item's action (tests). */
    QAction* menuAction(quor::app::OruMainMenuItem item) const
    {
        return menuActions_[static_cast<size_t>(item)];
    }

    /* ---- Connect requests ---- */

    /* The session manager that takes the viewer sessions; not owned. */
    void setSessionManager(quor::app::OruSessionManagerInterface* manager)
    {
        sessionManager_.store(manager);
    }
    /* The session manager (NULL before one is set). Any thread. */
    quor::app::OruSessionManagerInterface* sessionManager() const { return sessionManager_.load(); }

    /* OruConnectionDelegate: the arguments of a second instance or a URL. */
    void connectWithArgs(const QStringList& args, QObject* sender) override;
    /* The argument list of the last such request (empty before one). */
    const QStringList& lastConnectArgs() const { return lastConnectArgs_; }
    /* argc arguments, the program path first: a "quor" URL among them, or
     * else the list as a command line, applied to a copy of the settings;
     * 1 when a connection starts, 0 or less otherwise ("Invalid URL" shown
     * for a refused URL or command line). */
    ORU_MUST_CHECK int connectWithArgs(int argc, char** argv, QObject* sender);
    /* A target text and an optional bookmark: 1 or -1 (below). Without a
     * bookmark the target is stored in the settings file. With a bookmark an
     * empty target opens the connect window. */
    ORU_MUST_CHECK int connectWithTarget(const QString& target, const GUID* bookmark,
                                         QObject* sender);
    /* The target check (main_window_model.h) with this window's prompts. */
    ORU_MUST_CHECK int checkTargetId(const char* text, bool prompt, char* result, size_t size);
    /* Starts a viewer session on copy, which it takes over: 1 or -1. */
    ORU_MUST_CHECK int connectSettings(OruSettings* copy);

    /* ---- Password panel, sources, directory line, title ---- */

    /* New personal password when due (force: always, for a generated
     * one), then shows it. */
    void updatePassword(bool force);
    void setControlStates();
    /* setControlStates, then the personal password when one is set. */
    void setPassword();
    /* The ids where the server listens (main_window_model.h), after the
     * directory's id when that is listed. */
    void populateSourceIPs();
    /* Shows or clears the note that nothing listens, from the server's
     * state; while nothing listens it is asked again every half second,
     * and once it listens the ids are shown anew. */
    void updateListening();
    void populateTargetID();
    /* state NULL: no directory snapshot. */
    void updateKilnState(const uint32_t* state);

    /* ---- Directory client ---- */

    /* Starts, reconfigures or stops the process-default directory client
     * from the settings (KilnEnabled, KilnUrl, KilnOnDemand): with the
     * directory on it is configured, given the settings and the server, and
     * started; a changed URL or switch, or userChanged (a sign-in or
     * sign-out), makes it reconnect; with the directory off it is stopped
     * and released and the line reads "disabled". */
    void applyKilnSettings(bool userChanged);
    /* The directory client while it runs, else NULL. Read by its own state
     * handler on its thread: set before the thread starts, cleared after it
     * has ended. */
    OruKiln* kiln() const { return kiln_; }
    /* A snapshot from the state handler, taken over: kept as the latest one
     * (its local id fills the "KilnID" source) and shown. */
    void setKilnInfo(OruKilnClientInfo* info);
    /* The title (with the session's state) and the Disconnect Client
     * button follow the attached viewer. */
    void updateWindowTitle();

    /* ---- The attached viewer ---- */

    /* Closes the attached viewer with "disconnected by the remote user",
     * stops it, detaches it from the server. */
    void disconnectSharer();
    /* Ends the attached session unless it is keep: closed with status
     * and, when its threads run, stopped. Not from its own threads. */
    void endSharer(OruSharer* keep, uint32_t status);
    /* "OnSharerDetach" of the server: the session no longer counts as
     * attached (nor as arriving). Any thread. */
    void sessionDetached(OruSharer* session);
    /* Viewers that ask for the machine are taken one after the other, in
     * the order they asked (session/arrivals.h): the system host serves
     * one session at a time. true when it is session's turn (it is the one
     * on its way then); false when its viewer left while it waited. A
     * session's worker thread, in its ASSOCIATE handler. */
    bool waitForArrival(OruSharer* session);
    /* session is Active, ended or gone: the next viewer may go. Under the
     * sharer lock. */
    void arrivalOverLocked(OruSharer* session);
    /* The attached session under the lock, for short non-blocking use. */
    std::mutex& sharerLock() { return sharerLock_; }
    OruSharer* sharerLocked() const { return sharer_; }
    /* The attached session once it is Active, else NULL: the tray's
     * menus and actions only reach a session that is no longer pending,
     * since the server closes a pending one's channels and system-host
     * link as it drops it, without this lock. Under the lock. */
    OruSharer* activeSharerLocked() const
    {
        return sharer_ && OruSharer_IsActive(sharer_) ? sharer_ : nullptr;
    }
    void setSharerLocked(OruSharer* session) { sharer_ = session; }
    /* "Terminated" of a session (its receive thread): clears it when it is
     * the attached one and queues its return to the server's list, where
     * the server frees it. Any thread. */
    void sessionTerminated(OruSharer* session);
    /* Hands the ended sessions back to the server, each stopped first so
     * that its system-host connection is closed at once (the system host
     * takes one session at a time). Any thread but an ended session's own. */
    void returnTerminated();
    /* The application delegate's quit question: a viewer is attached. Any
     * thread. */
    bool hasAttachedSharer();

    /* ---- Automation and invitations ---- */

    /* The client-control proxy and server this window serves (made at
     * creation, started at the end of set-up); NULL when it could not be
     * made. */
    quor::app::OruClientControl* clientControl() const { return clientControl_; }
    /* What a terminate request of automation runs: the application's quit
     * without its question (the delegate installs it). Without one the
     * event loop ends. GUI thread. */
    void setTerminateHandler(std::function<void()> handler)
    {
        terminateHandler_ = std::move(handler);
    }
    /* Whether a tray host can show the app now (the delegate installs the
     * question; without one there is no tray). GUI thread. */
    void setTrayQuery(std::function<bool()> query) { trayQuery_ = std::move(query); }
    /* A viewer's session started: the window minimised with a tray, else
     * kept on screen (showWithoutActivation). GUI thread. */
    void showForSession();
    /* Without a tray the window is the sign that a viewer is attached: a
     * window minimised meanwhile comes back after kSessionRestoreMs. */
    bool keepsShownForSession();
    static constexpr int kSessionRestoreMs = 500;
    void terminateSilently();
    /* The invitation items: the create-mode window, made once and kept
     * (its invitation is the one the SRP handler accepts), run modally on
     * each use; an open-mode window for one use. */
    void onMenuCreateInvitation();
    void onMenuOpenInvitation();
    quor::app::OruInvitationWindowController* invitationWindow() const { return invitationWindow_; }

    /* ---- Read by the handlers and tests ---- */

    OruServer* oruServer() const { return server_; }
    OruSettings* oruSettings() const { return settings_; }
    const quor::app::OruMainWindowRoles& roles() const { return roles_; }
    QString passwordText() const;
    /* The sharing panel's note that nothing listens; empty while it does. */
    QString listenError() const;
    QString targetText() const;
    const QString& kilnStatus() const { return kilnStatus_; }
    /* The directory state of the latest snapshot (0 without one) and the
     * id it carried; read by the tray icon's tooltip. */
    uint32_t kilnState() const { return kilnState_; }
    const std::string& kilnId() const { return kilnId_; }
    const std::vector<std::string>& sources() const { return sources_; }
    QWidget* sharerPanel() const { return vwSharer_; }
    QWidget* shareePanel() const { return vwSharee_; }

    /* The PFP prompt's bound (tests shorten it); the flag that refuses a
     * second prompt while one is open. Any thread. */
    uint32_t pfpTimeoutMs() const { return pfpTimeoutMs_.load(); }
    void setPfpTimeoutMs(uint32_t ms) { pfpTimeoutMs_.store(ms); }
    std::atomic<bool>& pfpOpen() { return pfpOpen_; }

signals:
    /* The user closed the window. */
    void closeRequested();
    /* updateKilnState ran (the tray icon's tooltip follows it). */
    void kilnStateChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
    /* Minimised while keepsShownForSession(): brought back by the timer. */
    void changeEvent(QEvent* event) override;

public:
    /* The window icon, banner colour and banner image again from the
     * shared resources (branding applied after the window was built). */
    void refreshBranding();

private:
    /* The Connection menu's items, by OruMainMenuItem (Other stays NULL). */
    QAction* menuActions_[static_cast<size_t>(quor::app::OruMainMenuItem::Other) + 1] = {};
    void buildWindow();
    void layoutByRole();
    void reloadSources(bool selectFirst);
    void onConnect();
    void stopKiln();
    /* Create Invitation is offered while the directory client runs. */
    void setInvitationOffered(bool offered);
    void showInvalid(const char* key, uint32_t type, bool withParent);
    /* Stores the copy's target id in the settings file and the field. */
    void storeTargetId(const char* target);
    /* Loads the invitation or unique link a connect request's copy holds:
     * 1 when there is none or it loaded, else a value of 0 or less. */
    int loadConnectLinks(OruSettings* copy);

    OruSettings* settings_;
    OruApp* app_ = nullptr;
    OruServer* server_ = nullptr;
    OruKiln* kiln_ = nullptr;
    OruKilnClientInfo* kilnInfo_ = nullptr;
    quor::app::OruMainWindowRoles roles_;
    std::atomic<quor::app::OruSessionManagerInterface*> sessionManager_{nullptr};
    quor::app::OruClientControl* clientControl_ = nullptr;
    quor::app::OruInvitationWindowController* invitationWindow_ = nullptr;
    std::function<void()> terminateHandler_;
    std::function<bool()> trayQuery_;
    std::mutex sharerLock_;
    OruSharer* sharer_ = nullptr;
    std::vector<OruSharer*> returning_; /* ended, not yet back on the server's list */
    std::vector<OruSharer*> stopping_;  /* being stopped by endSharer */
    /* Under sharerLock_: the viewers that asked, in their order, and the
     * session on its way to Active (waitForArrival), whose arrival is over
     * as it ends or is detached, before it can be freed. */
    OruArrivals arrivals_;
    std::vector<std::string> sources_;
    QString kilnStatus_;
    QStringList lastConnectArgs_;
    std::string kilnId_; /* the id of the latest directory snapshot */
    uint32_t kilnState_ = 0;
    std::atomic<uint32_t> pfpTimeoutMs_{kPfpTimeoutMs};
    std::atomic<bool> pfpOpen_{false};

    RectangleView* banner_ = nullptr;
    QLabel* bannerImage_ = nullptr;
    QWidget* vwSharer_ = nullptr;
    QWidget* vwSharee_ = nullptr;
    QFrame* hlSeperator_ = nullptr;
    QComboBox* txtSourceID_ = nullptr;
    QLineEdit* txtSourcePassword_ = nullptr;
    QPushButton* btnGeneratePassword_ = nullptr;
    QLabel* imgKilnStatus_ = nullptr;
    QLabel* lblKilnStatus_ = nullptr;
    QLabel* lblListenError_ = nullptr;
    QTimer* listenTimer_ = nullptr;
    QTimer* sessionRestoreTimer_ = nullptr;
    QPushButton* btnDisconnect_ = nullptr;
    QLineEdit* txtTargetID_ = nullptr;
    QPushButton* btnConnect_ = nullptr;
};
