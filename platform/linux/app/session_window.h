/*
 * The window of one connected viewer session (OruSessionWindowController):
 * a main window with its own menu bar, a scroll area around the session
 * view and a status bar. It registers the session's display, cursor,
 * sharing and access-control callbacks, places and sizes itself, keeps its
 * title, and runs the session menus (session: recording, certificate,
 * bookmarks, disconnect; actions: view-only, Ctrl+Alt+Del, Type Clipboard,
 * key combinations, access requests, channel windows; view: zoom and full
 * screen; displays; remote execution), their texts from the language
 * files. A resize that ends near the natural size of the surface at the
 * manual scale snaps to it. Its decisions are session_window_model.h's.
 *
 * Keys: the window owns the session's keyboard (session_keyboard.h) and
 * is its host. Where key combinations apply and whether the session
 * shortcuts are on come from the session's settings; with them on the
 * shortcut items of the bar (OruMenuItem) carry their index and key
 * sequence, otherwise the bar's shortcut items lose their key sequences.
 * Becoming the active window re-reads the local modifiers and toggles;
 * losing it releases on the sharer every key sent there. While full
 * screen with combinations going to the sharer the view grabs the
 * keyboard, so the window manager's combinations reach it too.
 *
 * Lifetime: made by the session manager's window opener (Install) before
 * the session starts; the manager owns the session and frees it on its
 * connection queue. Closing the window hands the session back to the
 * manager; the window itself is deleted on the GUI thread after the
 * manager's queue has stopped the session, so no callback of the session
 * reaches a deleted window.
 *
 * Threads: the session callbacks arrive on the session's receiving thread;
 * every change to widgets is made on the GUI thread (waited for, except
 * the sharing and access-control notifications, which are queued). The
 * surface list is copied on the receiving thread, where it is written, as
 * each list arrives; the displays menu reads that copy on the GUI thread.
 */
#pragma once

#include <QMainWindow>

#include <QPointer>

#include <atomic>
#include <vector>

#include "platform/linux/app/chat_window.h"
#include "platform/linux/app/main_menu.h"
#include "platform/linux/app/session_keyboard.h"
#include "platform/linux/app/session_manager.h"
#include "platform/linux/app/session_manager_prompts.h"
#include "platform/linux/app/session_view.h"
#include "platform/linux/app/session_window_model.h"

#include "utils/cert.h"

class QAction;
class QLabel;
class QMenu;
class QScrollArea;

namespace quor::app
{

class OruExecSessionsWindowController;
class OruWispReportWindowController;

class OruSessionWindowController : public QMainWindow,
                                   public OruSessionViewDelegate,
                                   public OruSessionKeyboardHost
{
    Q_OBJECT

public:
    OruSessionWindowController(OruSessionManager* manager, OruSessionEntry* entry);
    ~OruSessionWindowController() override;

    /* Makes the prompts open this window for each new session. */
    static void Install(OruSessionWindowPrompts* prompts);

    /* Places the window on its screen and shows it. */
    void ShowWindow();
    /* Closes the window without asking, as a close the user confirmed: the
     * session is closed by the user and handed back to the manager. What
     * automation's session stop does (GUI thread). */
    void CloseConfirmed();

    OruSessionView* SessionView() const { return view_; }
    bool AutoSize() const { return autoSize_; }
    float Scale() const { return scale_; }
    void UpdateSizeMode();
    void UpdateWindowTitle();
    /* The state the menu is validated from, read now. */
    OruSessionMenuState MenuState() const;
    /* The first item of the menus standing for item. */
    QAction* Action(OruSessionMenuItem item) const;
    void UpdateMenus();
    /* The displays submenu: one item per surface (up to 16), the rest
     * hidden; marks and enables them as the menu is shown. */
    QMenu* DisplaysMenu() const { return displaysMenu_; }
    void UpdateDisplaysMenu();
    /* The window's natural size at the manual scale and a proposed size
     * snapped to it (what a resize ends at). */
    QSize SnappedSize(const QSize& proposed) const;

    /* Menu actions. */
    void ZoomIn();
    void ZoomOut();
    void Zoom100();
    void ZoomAuto();
    void ToggleFullScreen();
    void ToggleViewOnlyMode();
    void ToggleRecording();
    /* Says in the status bar where recordings go (while recording) or went
     * (stopped). */
    void ShowRecordingFolder(bool stopped);
    void SendCtrlAltDel();
    /* Sends text as Type Clipboard does; the number of events sent. */
    int TypeText(const QString& text);
    void TypeClipboard();
    void RequestAccess(uint16_t featureId);
    /* Shows the peer's certificate as a sheet of the window; nothing
     * without one. */
    void ViewCertificate();
    /* The bookmark editor for a new bookmark of this session's target id, as
     * a sheet of this window. */
    void AddBookmark();
    /* The certificate sheet while it is open. */
    QWidget* CertificateWindow() const { return certificateWindow_; }
    /* Asks the sharer to show surfaceId: above 0 when the request was
     * sent, below 0 when it could not be. */
    int SelectDisplay(uint16_t surfaceId);

    void OnMouseScroll(float x, float y) override;
    void OnMouseInput(uint8_t buttons, int32_t x, int32_t y) override;
    int OnKeyInput(uint32_t xKeycode, uint8_t mask, bool autoRepeat) override;
    void OnKeyFlags(uint32_t flags) override;

    OruSessionKeyboard* Keyboard() { return &keyboard_; }
    OruMainMenu* MainMenu() const { return mainMenu_; }
    int32_t KeyCombinations() const { return keyboard_.KeyCombinations(); }
    void SetKeyCombinations(int32_t value);
    /* Whether the view holds the keyboard grab now. */
    bool KeyboardGrabbed() const { return keyboardGrabbed_; }

    /* OruSessionKeyboardHost. */
    bool KeyboardClosing() const override;
    bool KeyboardInputEnabled() const override;
    int SendKeyboardEvent(uint8_t flags, uint16_t virtualKey) override;
    int SendToggleEvent(uint8_t flags, uint16_t state) override;
    bool KeyboardFullScreen() const override { return isFullScreen(); }
    int PerformShortcutItem(int index) override;
    void ToggleStatusBar() override;
    bool LocalKeyDown(uint8_t evdev) const override;
    uint16_t LocalToggleKeys() const override;

protected:
    bool event(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void BuildMenus();

    QAction* AddItem(QMenu* menu, OruSessionMenuItem item, const char* key);
    /* Key combinations and session shortcuts from the session's
     * settings. */
    void SetUpShortcuts();
    void UpdateKeyboardGrab();
    void RegisterCallbacks();
    QSize FrameExtra() const;
    /* The surface list as the session knows it now (receiving thread, or
     * before the session starts). */
    struct SurfaceList
    {
        std::vector<ORU_SURFACE_DEF> surfaces;
        uint16_t selected = 0;
        bool selectEnabled = false;
    };
    static SurfaceList ReadSurfaceList(OruSharee* sharee);

    static void OnGraphicsUpdate(void* context, _ORU_UPDATE_MSG* update);
    static void OnTerminated(void* context, OruSharee* session);
    static int OnSurfaceListReq(void* context, _ORU_SURFACE_MSG* msg);
    static void OnMousePosition(void* context, OruInput* input, uint8_t flags, int32_t x,
                                int32_t y);
    static void OnMouseCursor(void* context, OruInput* input, ORU_MOUSE_CURSOR_DEF* cursor);
    static void OnMouseState(void* context, OruInput* input, uint8_t state);
    static void OnSuspend(void* context, OruSharing* sharing, const char* reason);
    static void OnResume(void* context, OruSharing* sharing);
    static void OnEnable(void* context, OruAccessControl* access, uint16_t id);
    static void OnFailure(void* context, OruAccessControl* access, uint16_t id, uint16_t reason);

    OruSessionManager* manager_;
    OruSharee* sharee_;
    /* The session's file-transfer object, or NULL. */
    void* FileTransferObject() const;
    OruInput* input_ = nullptr;
    OruAccessControl* access_ = nullptr;
    OruSharing* sharing_ = nullptr;
    /* The session's chat object (not owned) and its window. */
    OruChatChannelEx* chat_ = nullptr;
    OruChatWindowController* chatWindow_ = nullptr;
    /* The peer's certificate (a copy owned here), NULL without one. */
    OruCert* peerCert_ = nullptr;
    bool ctrlAltDelAvailable_ = false;
    SurfaceList surfaceList_;
    bool autoSize_ = false;
    float scale_ = 1.0f;
    bool closing_ = false;
    bool confirmed_ = false;
    QScrollArea* scrollArea_ = nullptr;
    OruSessionView* view_ = nullptr;
    QLabel* statusLabel_ = nullptr;
    QLabel* recordingLabel_ = nullptr; /* where the running recording goes */
    QLabel* statusImage_ = nullptr;
    bool snapPending_ = false;
    /* The menu items whose state the model decides, with what they stand
     * for; the display and access items are kept apart (tagged). */
    std::vector<std::pair<OruSessionMenuItem, QAction*>> items_;
    QAction* accessActions_[7] = {};
    QMenu* displaysMenu_ = nullptr;
    QAction* displayActions_[kSessionDisplayItems] = {};
    QPointer<QWidget> certificateWindow_;
    OruEventTap eventTap_;
    OruSessionKeyboard keyboard_{this};
    OruMainMenu* mainMenu_ = nullptr;
    bool keyboardGrabbed_ = false;

public:
    /* The remote-execution sessions window, made on first use (the Remote
     * Execution menu) and owned here; it takes the session's exec object
     * once the channel has opened. */
    OruExecSessionsWindowController* ExecSessionsWindow();
    /* The system report window, made once on first use (the System Report
     * item) and owned here; it takes the session's exec object once the
     * channel has opened. */
    OruWispReportWindowController* WispReportWindow();

private:
    /* Rebuilds the New items at the top of the Remote Execution menu. */
    void GenerateExecMenu();

    OruShareeEx* extension_ = nullptr;
    QMenu* execMenu_ = nullptr;
    std::vector<QAction*> execItems_;
    QPointer<OruExecSessionsWindowController> execWindow_;
    QPointer<OruWispReportWindowController> reportWindow_;
};

} // namespace quor::app
