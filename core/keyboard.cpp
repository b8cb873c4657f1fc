/*
 * The viewing side's keyboard state machine (see keyboard.h), over evdev
 * key codes. Window thread only.
 */
#include "core/keyboard.h"

#include <linux/input-event-codes.h>

#include <new>

static_assert(ORU_KEY_LEFTCTRL == KEY_LEFTCTRL && ORU_KEY_RIGHTCTRL == KEY_RIGHTCTRL, "evdev");
static_assert(ORU_KEY_LEFTSHIFT == KEY_LEFTSHIFT && ORU_KEY_RIGHTSHIFT == KEY_RIGHTSHIFT, "evdev");
static_assert(ORU_KEY_LEFTALT == KEY_LEFTALT && ORU_KEY_RIGHTALT == KEY_RIGHTALT, "evdev");
static_assert(ORU_KEY_LEFTMETA == KEY_LEFTMETA && ORU_KEY_RIGHTMETA == KEY_RIGHTMETA, "evdev");
static_assert(ORU_KEY_CAPSLOCK == KEY_CAPSLOCK && ORU_KEY_NUMLOCK == KEY_NUMLOCK &&
                  ORU_KEY_SCROLLLOCK == KEY_SCROLLLOCK,
              "evdev");

namespace
{

enum : size_t
{
    kOnOutput = 0,
    kOnToggle = 1,
    kOnShortcut = 2,
    kGetToggleKeys = 3,
    kGetKeyState = 4,
    kCallbackCount = 5,
};

const OruCallback kCallbackTemplate[kCallbackCount + 1] = {
    {"OnOutput", nullptr, nullptr},    {"OnToggle", nullptr, nullptr},
    {"OnShortcut", nullptr, nullptr},  {"GetToggleKeys", nullptr, nullptr},
    {"GetKeyState", nullptr, nullptr}, {nullptr, nullptr, nullptr},
};

typedef int OnOutputFn(void* context, OruKeyboard* keyboard, uint32_t keyEvent);
typedef void OnToggleFn(void* context, OruKeyboard* keyboard, uint16_t toggleKeys);
typedef int OnShortcutFn(void* context, OruKeyboard* keyboard, int index);
typedef uint16_t GetToggleKeysFn(void* context, OruKeyboard* keyboard);
typedef uint8_t GetKeyStateFn(void* context, OruKeyboard* keyboard, uint8_t key);

/* The modifier keys in ascending code order. */
const uint8_t kModifierKeys[] = {
    ORU_KEY_LEFTCTRL,  ORU_KEY_LEFTSHIFT, ORU_KEY_RIGHTSHIFT, ORU_KEY_LEFTALT,
    ORU_KEY_RIGHTCTRL, ORU_KEY_RIGHTALT,  ORU_KEY_LEFTMETA,   ORU_KEY_RIGHTMETA,
};

bool IsToggleKey(uint8_t key)
{
    return key == ORU_KEY_CAPSLOCK || key == ORU_KEY_NUMLOCK || key == ORU_KEY_SCROLLLOCK;
}

bool IsSuperKey(uint8_t key) { return key == ORU_KEY_LEFTMETA || key == ORU_KEY_RIGHTMETA; }

uint32_t KeyEvent(uint8_t key, bool down)
{
    return key | (IsSuperKey(key) ? ORU_KEYBOARD_EXTENDED : 0u) | (down ? ORU_KEYBOARD_DOWN : 0u);
}

struct Shortcut
{
    uint8_t mask;
    uint8_t key;
};

} // namespace

struct oru_keyboard
{
    OruCallback callbacks[kCallbackCount + 1] = {};
    uint8_t keyState[256] = {};
    uint8_t outputState[256] = {};
    uint16_t toggleKeys = 0;
    uint16_t shortcutCount = 0;
    Shortcut shortcuts[ORU_KEYBOARD_MAX_SHORTCUTS] = {};
};

namespace
{

uint8_t ModifierMask(const OruKeyboard* keyboard)
{
    const uint8_t* state = keyboard->keyState;
    uint8_t mask = 0;
    if (state[ORU_KEY_LEFTSHIFT] || state[ORU_KEY_RIGHTSHIFT])
        mask |= ORU_KEYBOARD_MOD_SHIFT;
    if (state[ORU_KEY_LEFTCTRL] || state[ORU_KEY_RIGHTCTRL])
        mask |= ORU_KEYBOARD_MOD_CONTROL;
    if (state[ORU_KEY_LEFTALT] || state[ORU_KEY_RIGHTALT])
        mask |= ORU_KEYBOARD_MOD_ALT;
    if (state[ORU_KEY_LEFTMETA] || state[ORU_KEY_RIGHTMETA])
        mask |= ORU_KEYBOARD_MOD_SUPER;
    return mask;
}

int FindShortcut(const OruKeyboard* keyboard, uint8_t mask, uint8_t key)
{
    for (int i = 0; i < keyboard->shortcutCount; i++)
    {
        const Shortcut& s = keyboard->shortcuts[i];
        if (s.mask == mask && (s.key == ORU_KEYBOARD_ANY_KEY || s.key == key))
            return i;
    }
    return -1;
}

/* Passes an event to "OnOutput" and records what reached the sharer. */
void PassOn(OruKeyboard* keyboard, uint32_t keyEvent)
{
    const OruCallback* entry = OruCallback_GetSlot(keyboard->callbacks, kOnOutput);
    if (!entry)
        return;
    const uint8_t key = static_cast<uint8_t>(keyEvent & ORU_KEYBOARD_KEY_MASK);
    if (OruCallback_Function<OnOutputFn>(entry)(entry->context, keyboard, keyEvent) == 1)
        keyboard->outputState[key] = (keyEvent & ORU_KEYBOARD_DOWN) ? 1 : 0;
}

void Resynchronise(OruKeyboard* keyboard)
{
    if (const OruCallback* getKeyState = OruCallback_GetSlot(keyboard->callbacks, kGetKeyState))
    {
        for (uint8_t key : kModifierKeys)
        {
            const uint8_t down = OruCallback_Function<GetKeyStateFn>(getKeyState)(
                getKeyState->context, keyboard, key);
            keyboard->keyState[key] = down == 1 ? 1 : 0;
            // A modifier held while focus arrives must reach the sharer too.
            if (down == 1)
                /* Whoever takes the key, nothing is left to do here. */
                (void)OruKeyboard_Input(keyboard, KeyEvent(key, true));
        }
    }
    uint16_t toggleKeys = 0;
    if (const OruCallback* getToggleKeys = OruCallback_GetSlot(keyboard->callbacks, kGetToggleKeys))
        toggleKeys =
            OruCallback_Function<GetToggleKeysFn>(getToggleKeys)(getToggleKeys->context, keyboard);
    if (toggleKeys != keyboard->toggleKeys)
    {
        keyboard->toggleKeys = toggleKeys;
        if (const OruCallback* onToggle = OruCallback_GetSlot(keyboard->callbacks, kOnToggle))
            OruCallback_Function<OnToggleFn>(onToggle)(onToggle->context, keyboard, toggleKeys);
    }
}

} // namespace

OruKeyboard* OruKeyboard_New(void)
{
    OruKeyboard* keyboard = new (std::nothrow) OruKeyboard;
    if (keyboard)
        OruCallback_Init(keyboard->callbacks, kCallbackTemplate);
    return keyboard;
}

void OruKeyboard_Free(OruKeyboard* keyboard) { delete keyboard; }

BOOL OruKeyboard_RegisterCallback(OruKeyboard* keyboard, const char* name, OruCallbackProc function,
                                  void* context)
{
    return OruCallback_Register(keyboard ? keyboard->callbacks : nullptr, name, function, context);
}

int OruKeyboard_Input(OruKeyboard* keyboard, uint32_t keyEvent)
{
    if (!keyboard)
        return -1;
    const uint8_t key = static_cast<uint8_t>(keyEvent & ORU_KEYBOARD_KEY_MASK);
    const bool down = (keyEvent & ORU_KEYBOARD_DOWN) != 0;
    keyboard->keyState[key] = down ? 1 : 0;

    if (IsToggleKey(key))
    {
        Resynchronise(keyboard);
        return 1;
    }
    if (!down)
    {
        // A release of a key that never went to the sharer is dropped.
        if (keyboard->outputState[key] != 1)
            return 1;
        PassOn(keyboard, keyEvent);
        return 1;
    }

    int result = 1;
    const int index = FindShortcut(keyboard, ModifierMask(keyboard), key);
    const OruCallback* onShortcut = OruCallback_GetSlot(keyboard->callbacks, kOnShortcut);
    if (index >= 0 && onShortcut)
    {
        const int consumed =
            OruCallback_Function<OnShortcutFn>(onShortcut)(onShortcut->context, keyboard, index);
        if (consumed != 0)
            return consumed;
        result = 0;
    }
    PassOn(keyboard, keyEvent);
    return result;
}

int OruKeyboard_Enter(OruKeyboard* keyboard)
{
    if (!keyboard)
        return -1;
    Resynchronise(keyboard);
    return 1;
}

int OruKeyboard_Leave(OruKeyboard* keyboard)
{
    if (!keyboard)
        return -1;
    const OruCallback* entry = OruCallback_GetSlot(keyboard->callbacks, kOnOutput);
    for (int key = 0; key < 256 && entry; key++)
    {
        if (keyboard->outputState[key] != 1)
            continue;
        const uint32_t keyEvent = KeyEvent(static_cast<uint8_t>(key), false);
        if (OruCallback_Function<OnOutputFn>(entry)(entry->context, keyboard, keyEvent) == 1)
            keyboard->outputState[key] = 0;
    }
    return 1;
}

int OruKeyboard_State(const OruKeyboard* keyboard, int key)
{
    if (!keyboard || key < 0 || key > 255)
        return -1;
    return keyboard->keyState[key];
}

int OruKeyboard_RegisterShortcut(OruKeyboard* keyboard, uint8_t mask, uint8_t key)
{
    if (!keyboard)
        return -1;
    const int existing = FindShortcut(keyboard, mask, key);
    if (existing >= 0)
        return existing;
    if (keyboard->shortcutCount >= ORU_KEYBOARD_MAX_SHORTCUTS)
        return -1;
    const int index = keyboard->shortcutCount++;
    keyboard->shortcuts[index] = Shortcut{mask, key};
    return index;
}

int OruKeyboard_GetShortcut(const OruKeyboard* keyboard, int index, uint8_t* mask, uint8_t* key)
{
    if (!keyboard || index < 0 || index >= keyboard->shortcutCount)
        return -1;
    if (mask)
        *mask = keyboard->shortcuts[index].mask;
    if (key)
        *key = keyboard->shortcuts[index].key;
    return 1;
}
