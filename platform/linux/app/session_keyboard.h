/*
 * The keyboard of a session window: turns the local key events of the
 * session view into key events for the sharer, keeps the remote modifier
 * and toggle keys in step with the local ones, and decides which key
 * combinations act here (the session's shortcut items, the status-bar
 * toggle, combinations kept on this computer) and which go to the sharer.
 *
 * Key path: the view's X keycode (QKeyEvent::nativeScanCode) less 8 is the
 * evdev code fed to the core keyboard (core/keyboard.h); an event it passes
 * on ("OnOutput") is sent as the virtual key of that X keycode (WinPR's
 * evdev table: A 0x41, Return 0x0D, Right Ctrl 0x1A3, Super_L 0x15B), the
 * code the sharer injects. A release that the window system repeats while a
 * key is held is not fed.
 *
 * Shortcut table (index = shortcut id; masks: shift 1, control 2, alt 4,
 * super 8): 0 Super+Tab, 1 Super+Shift+Tab, 2 Super+Space, 3 Super+Shift+D
 * (the status bar), registered always; with session shortcuts on also
 * 4 Super+Shift+Delete (Ctrl+Alt+Del), 5 Super+Shift+F (full screen),
 * 6 Super+Shift+Z (fit to window), 7 Super+Shift+= (zoom in),
 * 8 Super+Shift+- (zoom out), 9 Super+Shift+0 (actual size),
 * 10 Super+Shift+V (Type Clipboard), 11 to 19 Super+Alt+0 to 8 (the
 * first nine items of the displays menu).
 *
 * A matched shortcut is dispatched ("OnShortcut"): the menu item carrying
 * its index is performed when enabled (handled here either way); else the
 * status-bar index toggles the status bar; else by keyCombinations: 0 keeps
 * the combination here, 1 sends it, 2 sends it only in full screen.
 *
 * The host (the session window) supplies the session side: whether the
 * session is closing or input is off (then no key leaves: "OnOutput" and
 * "OnToggle" give -1 / send nothing), the senders, full screen, the menu
 * items and the local key and toggle state.
 *
 * GUI thread only (the senders only queue events for the session).
 */
#pragma once

#include <cstdint>

#include "core/keyboard.h"
#include "utils/attributes.h"

typedef struct _XDisplay Display;

namespace quor::app
{

/* The evdev code of an X keycode: keycode - 8; 0 outside 8..255. */
uint8_t OruSessionKeyboard_EvdevCode(uint32_t xKeycode);

/* The virtual key (0x100 marks an extended key) of an X keycode; 0 when it
 * has none. */
uint16_t OruSessionKeyboard_VirtualKey(uint32_t xKeycode);

/* One entry of the shortcut table: modifier mask and evdev key. */
struct OruSessionShortcut
{
    uint8_t mask;
    uint8_t key;
};
inline constexpr int kSessionShortcutCount = 20;
/* Registered always: 0 to kFirstSessionShortcut - 1. */
inline constexpr int kFirstSessionShortcut = 4;
inline constexpr int kStatusBarShortcut = 3;
/* The indices of the menu items that carry shortcuts. */
enum OruSessionShortcutId
{
    ORU_SHORTCUT_CTRL_ALT_DEL = 4,
    ORU_SHORTCUT_FULLSCREEN = 5,
    ORU_SHORTCUT_ZOOM_AUTO = 6,
    ORU_SHORTCUT_ZOOM_IN = 7,
    ORU_SHORTCUT_ZOOM_OUT = 8,
    ORU_SHORTCUT_ZOOM_NONE = 9,
    ORU_SHORTCUT_TYPE_CLIPBOARD = 10,
    ORU_SHORTCUT_FIRST_DISPLAY = 11, /* items 0 to 8 of the displays menu */
};
extern const OruSessionShortcut kSessionShortcuts[kSessionShortcutCount];

/* Whether key combinations go to the sharer: keyCombinations 1, or 2 in
 * full screen. Menu key equivalents are held back exactly then. */
bool OruSessionKeyboard_CombinationsRemote(int32_t keyCombinations, bool fullScreen);

/* What a matched shortcut does. */
enum class OruShortcutAction
{
    PerformItem,     /* its menu item, enabled, is performed */
    ItemDisabled,    /* its menu item is disabled: nothing */
    ToggleStatusBar, /* the status bar is shown or hidden */
    KeepLocal,       /* the combination stays on this computer */
    SendRemote,      /* the keys go to the sharer */
};
/* item: -1 no menu item carries index, 0 one that is disabled, 1 one that
 * is enabled. */
OruShortcutAction OruSessionKeyboard_ShortcutAction(int index, int item, int statusBarShortcutId,
                                                    int32_t keyCombinations, bool fullScreen);

/* Modifier flags of the focus-in synchronisation. */
enum : uint32_t
{
    ORU_FLAG_CAPS_LOCK = 0x10000,
    ORU_FLAG_SHIFT = 0x20000,
    ORU_FLAG_CONTROL = 0x40000,
    ORU_FLAG_ALT = 0x80000,
    ORU_FLAG_SUPER = 0x100000,
};

/* Toggle-state bits of "GetToggleKeys" and the toggle event. */
enum : uint16_t
{
    ORU_TOGGLE_SCROLL_LOCK = 1,
    ORU_TOGGLE_NUM_LOCK = 2,
    ORU_TOGGLE_CAPS_LOCK = 4,
};

/* The local keyboard, read from the X server: whether the key of an evdev
 * code is down (XQueryKeymap), and the toggle state from the XKB
 * indicators "Caps Lock", "Num Lock" and "Scroll Lock". 0 without a
 * display. */
bool OruSessionKeyboard_LocalKeyDown(Display* display, uint8_t evdev);
uint16_t OruSessionKeyboard_LocalToggleKeys(Display* display);

class OruSessionKeyboardHost
{
public:
    virtual ~OruSessionKeyboardHost() = default;
    /* No key leaves while the session closes or input is off. */
    virtual bool KeyboardClosing() const = 0;
    virtual bool KeyboardInputEnabled() const = 0;
    /* The session's senders: 1 queued, -1 not. */
    virtual int SendKeyboardEvent(uint8_t flags, uint16_t virtualKey) = 0;
    virtual int SendToggleEvent(uint8_t flags, uint16_t state) = 0;
    virtual bool KeyboardFullScreen() const = 0;
    /* The menu item of a shortcut index: -1 none carries it, 0 disabled,
     * 1 enabled (and then performed). */
    virtual int PerformShortcutItem(int index) = 0;
    virtual void ToggleStatusBar() = 0;
    virtual bool LocalKeyDown(uint8_t evdev) const = 0;
    virtual uint16_t LocalToggleKeys() const = 0;
};

class OruSessionKeyboard
{
public:
    /* A keyboard with its callbacks and shortcuts 0 to 3; host not
     * owned. */
    explicit OruSessionKeyboard(OruSessionKeyboardHost* host);
    ~OruSessionKeyboard();
    OruSessionKeyboard(const OruSessionKeyboard&) = delete;
    OruSessionKeyboard& operator=(const OruSessionKeyboard&) = delete;

    /* False when the core keyboard could not be made (nothing is fed
     * then). */
    bool Valid() const { return keyboard_ != nullptr; }
    OruKeyboard* Keyboard() const { return keyboard_; }

    /* The session's settings: where combinations apply and whether the
     * shortcuts 4 to 19 are registered. True when they are. */
    bool Setup(int32_t keyCombinations, bool sessionShortcuts);
    int32_t KeyCombinations() const { return keyCombinations_; }
    void SetKeyCombinations(int32_t value) { keyCombinations_ = value; }
    uint8_t StatusBarShortcutId() const { return statusBarShortcutId_; }

    /* One key event of the view: X keycode, down or up, whether the
     * window system repeats it. The core keyboard's result; 1 for an
     * event that is not fed (repeated release, no evdev code). */
    int KeyInput(uint32_t xKeycode, bool down, bool autoRepeat);
    /* Feeds one evdev code (with ORU_KEYBOARD_EXTENDED for the super
     * keys). */
    int EvdevInput(uint8_t evdev, bool down);

    /* Focus arrives: the modifiers and toggles are read again. Then the
     * modifier flags held now: left Shift, Caps Lock, left Control, left
     * Alt and left Super each get a key-down when the flag is set and
     * neither that key nor its right-hand twin is recorded down, a key-up
     * when clear and the key is recorded down (all states read first). */
    void Enter();
    void SetFlags(uint32_t flags);
    /* Focus leaves: every key that went to the sharer is released
     * there. */
    void Leave();

private:
    static int OnOutput(void* context, OruKeyboard* keyboard, uint32_t keyEvent);
    static void OnToggle(void* context, OruKeyboard* keyboard, uint16_t toggleKeys);
    static int OnShortcut(void* context, OruKeyboard* keyboard, int index);
    static uint16_t GetToggleKeys(void* context, OruKeyboard* keyboard);
    static uint8_t GetKeyState(void* context, OruKeyboard* keyboard, uint8_t key);
    bool MaySend() const;

    OruSessionKeyboardHost* host_;
    OruKeyboard* keyboard_ = nullptr;
    int32_t keyCombinations_ = 2;
    uint8_t statusBarShortcutId_ = kStatusBarShortcut;
};

} // namespace quor::app
