/*
 * The viewing side's keyboard state machine. The session window feeds it
 * every key event; it keeps which keys are down, which were passed on to
 * the sharer and the state of the toggle keys, recognises registered
 * shortcuts, and hands the events meant for the sharer to "OnOutput",
 * which queues them on the session. When the window gains focus it
 * re-reads the modifier and toggle keys (OruKeyboard_Enter); when it loses
 * focus it releases on the sharer every key it had pressed there
 * (OruKeyboard_Leave), so that no key stays down remotely.
 *
 * Key codes are Linux evdev key codes (the X keycode minus 8), the codes
 * that both ends of a session use; codes above 255 cannot be represented
 * and are not fed. Used from the window's thread only; no lock.
 *
 * Key event value (uint32): bits 0-7 the key code, bit 8 the extended-key
 * flag (carried for the super keys), bit 16 set for key down.
 *
 * Callbacks (OruKeyboard_RegisterCallback; handlers are cast back to these):
 *   "OnOutput"      int (void* context, OruKeyboard*, uint32_t keyEvent):
 *                   1 when the event was passed on; only then is the
 *                   output state updated. Register it before feeding keys.
 *   "OnToggle"      void (void* context, OruKeyboard*, uint16_t toggleKeys)
 *   "OnShortcut"    int (void* context, OruKeyboard*, int index): non-zero
 *                   consumes the key-down
 *   "GetToggleKeys" uint16_t (void* context, OruKeyboard*): the local
 *                   keyboard's toggle state (its bits are the front end's);
 *                   0 when not registered
 *   "GetKeyState"   uint8_t (void* context, OruKeyboard*, uint8_t key): 1
 *                   when the local key is down
 *
 * Results: OruKeyboard_Input gives the shortcut handler's result when a
 * shortcut took the key, else 1 (-1 for NULL); OruKeyboard_State a key's
 * state byte; OruKeyboard_RegisterShortcut the entry's index; -1 on failure
 * throughout.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "utils/callback.h"

typedef struct oru_keyboard OruKeyboard;

/* Key event bits. */
#define ORU_KEYBOARD_KEY_MASK 0x000000FFu
#define ORU_KEYBOARD_EXTENDED 0x00000100u
#define ORU_KEYBOARD_DOWN 0x00010000u

/* Modifier mask bits of a shortcut. */
#define ORU_KEYBOARD_MOD_SHIFT 0x01
#define ORU_KEYBOARD_MOD_CONTROL 0x02
#define ORU_KEYBOARD_MOD_ALT 0x04
#define ORU_KEYBOARD_MOD_SUPER 0x08

/* A shortcut key that matches any key, and the size of the table. */
#define ORU_KEYBOARD_ANY_KEY 255
#define ORU_KEYBOARD_MAX_SHORTCUTS 32

/* The evdev codes this module gives a role: the modifiers (left, right) and
 * the toggle keys. */
#define ORU_KEY_LEFTCTRL 29
#define ORU_KEY_LEFTSHIFT 42
#define ORU_KEY_RIGHTSHIFT 54
#define ORU_KEY_LEFTALT 56
#define ORU_KEY_CAPSLOCK 58
#define ORU_KEY_NUMLOCK 69
#define ORU_KEY_SCROLLLOCK 70
#define ORU_KEY_RIGHTCTRL 97
#define ORU_KEY_RIGHTALT 100
#define ORU_KEY_LEFTMETA 125
#define ORU_KEY_RIGHTMETA 126

/* A new keyboard with its callback table copied from the template and every
 * state 0; NULL when memory runs out. */
ORU_MUST_CHECK OruKeyboard* OruKeyboard_New(void);

/* Frees it; NULL does nothing. */
void OruKeyboard_Free(OruKeyboard* keyboard);

/* Sets one callback by name; FALSE with a warning for an unknown name. */
ORU_MUST_CHECK BOOL OruKeyboard_RegisterCallback(OruKeyboard* keyboard, const char* name,
                                                 OruCallbackProc function, void* context);

/* Feeds one key event:
 *   the key's state becomes down or up;
 *   a toggle key (Caps, Num and Scroll Lock) re-synchronises (as Enter)
 *   and is not passed on: 1;
 *   a key-up of a key whose key-down was not passed on is dropped: 1;
 *   a key-down matching a shortcut (its mask equal to the modifiers held,
 *   its key the key or ORU_KEYBOARD_ANY_KEY; the first in the table) goes to
 *   "OnShortcut" when registered: a non-zero result consumes the key-down
 *   and is returned; 0 passes it on and returns 0;
 *   otherwise the event goes to "OnOutput": 1.
 * -1 for NULL. */
ORU_MUST_CHECK int OruKeyboard_Input(OruKeyboard* keyboard, uint32_t keyEvent);

/* Re-synchronisation when the window gains focus: with "GetKeyState", each
 * modifier key in ascending code order takes the local state, and a key
 * that is down is fed as a key-down (the super keys with the extended
 * flag); then the toggle state from "GetToggleKeys" is stored and reported
 * to "OnToggle" when it changed. 1 (-1 for NULL). */
int OruKeyboard_Enter(OruKeyboard* keyboard);

/* When the window loses focus: a key-up (the super keys with the extended
 * flag) to "OnOutput" for every key whose key-down went to the sharer; a
 * result of 1 clears its output state. 1 (-1 for NULL). */
int OruKeyboard_Leave(OruKeyboard* keyboard);

/* The key state byte (1 down) for key 0 to 255; -1 otherwise or for NULL. */
ORU_MUST_CHECK int OruKeyboard_State(const OruKeyboard* keyboard, int key);

/* Registers {mask, key}: an entry with the same mask whose key is
 * ORU_KEYBOARD_ANY_KEY or the given key returns its index; otherwise the
 * entry is appended and its index returned; -1 when 32 entries exist (or
 * for NULL). */
ORU_MUST_CHECK int OruKeyboard_RegisterShortcut(OruKeyboard* keyboard, uint8_t mask, uint8_t key);

/* The entry at index: 1, or -1 for an index not below the count. */
ORU_MUST_CHECK int OruKeyboard_GetShortcut(const OruKeyboard* keyboard, int index, uint8_t* mask,
                                           uint8_t* key);
