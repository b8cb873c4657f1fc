#include "platform/linux/app/session_keyboard.h"

#include <linux/input-event-codes.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

#include <winpr/input.h>

#include "utils/log_macros.h"

#define TAG "OruSessionKeyboard"

namespace quor::app
{
namespace
{

constexpr uint8_t kShift = ORU_KEYBOARD_MOD_SHIFT;
constexpr uint8_t kAlt = ORU_KEYBOARD_MOD_ALT;
constexpr uint8_t kSuper = ORU_KEYBOARD_MOD_SUPER;

template <typename F> OruCallbackProc Proc(F* function)
{
    return reinterpret_cast<OruCallbackProc>(function);
}

} // namespace

/* In index order: the table of session_keyboard.h. */
const OruSessionShortcut kSessionShortcuts[kSessionShortcutCount] = {
    {kSuper, KEY_TAB},        {kSuper | kShift, KEY_TAB},    {kSuper, KEY_SPACE},
    {kSuper | kShift, KEY_D}, {kSuper | kShift, KEY_DELETE}, {kSuper | kShift, KEY_F},
    {kSuper | kShift, KEY_Z}, {kSuper | kShift, KEY_EQUAL},  {kSuper | kShift, KEY_MINUS},
    {kSuper | kShift, KEY_0}, {kSuper | kShift, KEY_V},      {kSuper | kAlt, KEY_0},
    {kSuper | kAlt, KEY_1},   {kSuper | kAlt, KEY_2},        {kSuper | kAlt, KEY_3},
    {kSuper | kAlt, KEY_4},   {kSuper | kAlt, KEY_5},        {kSuper | kAlt, KEY_6},
    {kSuper | kAlt, KEY_7},   {kSuper | kAlt, KEY_8},
};

uint8_t OruSessionKeyboard_EvdevCode(uint32_t xKeycode)
{
    return xKeycode >= 8 && xKeycode <= 255 ? static_cast<uint8_t>(xKeycode - 8) : 0;
}

uint16_t OruSessionKeyboard_VirtualKey(uint32_t xKeycode)
{
    if (xKeycode < 8 || xKeycode > 255)
        return 0;
    return static_cast<uint16_t>(GetVirtualKeyCodeFromKeycode(xKeycode, KEYCODE_TYPE_EVDEV));
}

bool OruSessionKeyboard_CombinationsRemote(int32_t keyCombinations, bool fullScreen)
{
    return keyCombinations == 1 || (keyCombinations == 2 && fullScreen);
}

OruShortcutAction OruSessionKeyboard_ShortcutAction(int index, int item, int statusBarShortcutId,
                                                    int32_t keyCombinations, bool fullScreen)
{
    if (item >= 0)
        return item > 0 ? OruShortcutAction::PerformItem : OruShortcutAction::ItemDisabled;
    if (index == statusBarShortcutId)
        return OruShortcutAction::ToggleStatusBar;
    return OruSessionKeyboard_CombinationsRemote(keyCombinations, fullScreen)
               ? OruShortcutAction::SendRemote
               : OruShortcutAction::KeepLocal;
}

bool OruSessionKeyboard_LocalKeyDown(Display* display, uint8_t evdev)
{
    if (!display)
        return false;
    char keys[32] = {};
    XQueryKeymap(display, keys);
    const unsigned keycode = evdev + 8u;
    return keycode <= 255 && (keys[keycode / 8] & (1 << (keycode % 8))) != 0;
}

uint16_t OruSessionKeyboard_LocalToggleKeys(Display* display)
{
    if (!display)
        return 0;
    const struct
    {
        const char* indicator;
        uint16_t bit;
    } toggles[] = {{"Caps Lock", ORU_TOGGLE_CAPS_LOCK},
                   {"Num Lock", ORU_TOGGLE_NUM_LOCK},
                   {"Scroll Lock", ORU_TOGGLE_SCROLL_LOCK}};
    uint16_t state = 0;
    for (const auto& toggle : toggles)
    {
        const Atom name = XInternAtom(display, toggle.indicator, True);
        Bool on = False;
        if (name != None && XkbGetNamedIndicator(display, name, nullptr, &on, nullptr, nullptr) &&
            on)
            state |= toggle.bit;
    }
    return state;
}

OruSessionKeyboard::OruSessionKeyboard(OruSessionKeyboardHost* host)
    : host_(host), keyboard_(OruKeyboard_New())
{
    if (!keyboard_)
    {
        ORU_WLOG_ERR(TAG, "no keyboard: keys are not sent");
        return;
    }
    bool ok = OruKeyboard_RegisterCallback(keyboard_, "OnOutput", Proc(&OnOutput), this);
    ok = OruKeyboard_RegisterCallback(keyboard_, "OnToggle", Proc(&OnToggle), this) && ok;
    ok = OruKeyboard_RegisterCallback(keyboard_, "OnShortcut", Proc(&OnShortcut), this) && ok;
    ok = OruKeyboard_RegisterCallback(keyboard_, "GetToggleKeys", Proc(&GetToggleKeys), this) && ok;
    ok = OruKeyboard_RegisterCallback(keyboard_, "GetKeyState", Proc(&GetKeyState), this) && ok;
    for (int i = 0; i < kFirstSessionShortcut; i++)
    {
        const int index = OruKeyboard_RegisterShortcut(keyboard_, kSessionShortcuts[i].mask,
                                                       kSessionShortcuts[i].key);
        ok = index >= 0 && ok;
        if (i == kStatusBarShortcut && index >= 0)
            statusBarShortcutId_ = static_cast<uint8_t>(index);
    }
    if (!ok)
        ORU_WLOG_ERR(TAG, "the keyboard could not be set up in full");
}

OruSessionKeyboard::~OruSessionKeyboard() { OruKeyboard_Free(keyboard_); }

bool OruSessionKeyboard::Setup(int32_t keyCombinations, bool sessionShortcuts)
{
    keyCombinations_ = keyCombinations;
    if (!keyboard_ || !sessionShortcuts)
        return false;
    for (int i = kFirstSessionShortcut; i < kSessionShortcutCount; i++)
        if (OruKeyboard_RegisterShortcut(keyboard_, kSessionShortcuts[i].mask,
                                         kSessionShortcuts[i].key) != i)
            ORU_WLOG_WARN(TAG, "the shortcut %d was not registered at its index", i);
    return true;
}

int OruSessionKeyboard::KeyInput(uint32_t xKeycode, bool down, bool autoRepeat)
{
    /* The window system repeats a held key as release and press pairs:
     * the releases are not the user's. */
    if (!down && autoRepeat)
        return 1;
    const uint8_t evdev = OruSessionKeyboard_EvdevCode(xKeycode);
    if (evdev == 0)
        return 1;
    return EvdevInput(evdev, down);
}

int OruSessionKeyboard::EvdevInput(uint8_t evdev, bool down)
{
    if (!keyboard_)
        return -1;
    const bool super = evdev == ORU_KEY_LEFTMETA || evdev == ORU_KEY_RIGHTMETA;
    return OruKeyboard_Input(keyboard_, evdev | (super ? ORU_KEYBOARD_EXTENDED : 0u) |
                                            (down ? ORU_KEYBOARD_DOWN : 0u));
}

void OruSessionKeyboard::Enter()
{
    if (keyboard_)
        (void)OruKeyboard_Enter(keyboard_);
}

void OruSessionKeyboard::SetFlags(uint32_t flags)
{
    if (!keyboard_)
        return;
    /* The key sent for a flag, and its right-hand twin: a flag held
     * through the right key is already in step. */
    const struct
    {
        uint8_t key;
        uint8_t twin;
        uint32_t flag;
    } pairs[] = {{ORU_KEY_LEFTSHIFT, ORU_KEY_RIGHTSHIFT, ORU_FLAG_SHIFT},
                 {ORU_KEY_CAPSLOCK, ORU_KEY_CAPSLOCK, ORU_FLAG_CAPS_LOCK},
                 {ORU_KEY_LEFTCTRL, ORU_KEY_RIGHTCTRL, ORU_FLAG_CONTROL},
                 {ORU_KEY_LEFTALT, ORU_KEY_RIGHTALT, ORU_FLAG_ALT},
                 {ORU_KEY_LEFTMETA, ORU_KEY_RIGHTMETA, ORU_FLAG_SUPER}};
    bool down[5] = {};
    bool twinDown[5] = {};
    for (int i = 0; i < 5; i++)
    {
        down[i] = OruKeyboard_State(keyboard_, pairs[i].key) == 1;
        twinDown[i] = OruKeyboard_State(keyboard_, pairs[i].twin) == 1;
    }
    for (int i = 0; i < 5; i++)
    {
        const bool set = (flags & pairs[i].flag) != 0;
        if (set && !down[i] && !twinDown[i])
            (void)EvdevInput(pairs[i].key, true);
        else if (!set && down[i])
            (void)EvdevInput(pairs[i].key, false);
    }
}

void OruSessionKeyboard::Leave()
{
    if (keyboard_)
        (void)OruKeyboard_Leave(keyboard_);
}

bool OruSessionKeyboard::MaySend() const
{
    return !host_->KeyboardClosing() && host_->KeyboardInputEnabled();
}

int OruSessionKeyboard::OnOutput(void* context, OruKeyboard*, uint32_t keyEvent)
{
    auto* self = static_cast<OruSessionKeyboard*>(context);
    if (!self->MaySend())
        return -1;
    const uint16_t virtualKey =
        OruSessionKeyboard_VirtualKey((keyEvent & ORU_KEYBOARD_KEY_MASK) + 8u);
    if (virtualKey == 0)
        return -1;
    return self->host_->SendKeyboardEvent(static_cast<uint8_t>((keyEvent >> 16) & 0xFF),
                                          virtualKey);
}

void OruSessionKeyboard::OnToggle(void* context, OruKeyboard*, uint16_t toggleKeys)
{
    auto* self = static_cast<OruSessionKeyboard*>(context);
    if (self->MaySend() && self->host_->SendToggleEvent(0, toggleKeys) < 0)
        ORU_WLOG_DBG(TAG, "toggle state not sent");
}

int OruSessionKeyboard::OnShortcut(void* context, OruKeyboard*, int index)
{
    auto* self = static_cast<OruSessionKeyboard*>(context);
    const int item = self->host_->PerformShortcutItem(index);
    switch (OruSessionKeyboard_ShortcutAction(index, item, self->statusBarShortcutId_,
                                              self->keyCombinations_,
                                              self->host_->KeyboardFullScreen()))
    {
    case OruShortcutAction::PerformItem:
    case OruShortcutAction::ItemDisabled:
    case OruShortcutAction::KeepLocal:
        return 1;
    case OruShortcutAction::ToggleStatusBar:
        self->host_->ToggleStatusBar();
        return 1;
    case OruShortcutAction::SendRemote:
        return 0;
    }
    return 1;
}

uint16_t OruSessionKeyboard::GetToggleKeys(void* context, OruKeyboard*)
{
    return static_cast<OruSessionKeyboard*>(context)->host_->LocalToggleKeys();
}

uint8_t OruSessionKeyboard::GetKeyState(void* context, OruKeyboard*, uint8_t key)
{
    return static_cast<OruSessionKeyboard*>(context)->host_->LocalKeyDown(key) ? 1 : 0;
}

} // namespace quor::app
