/*
 * Input injection and the cursor shape of the X11 back end.
 * The viewer's events arrive on the system host's control worker and are
 * injected through XTest on the input road's own connection, under the
 * input lock: mouse buttons as transitions, wheels as clicks, keys by
 * their X keycode, characters through the keymap (or a spare keycode mapped
 * for the purpose), toggles synchronised with the XKB indicators, actions
 * as Ctrl chords. The back end remembers what it holds down and releases it
 * when the graphics client goes (Uninit) and at Free. The cursor shape comes
 * from XFixes; its serial is the seed.
 */
#include <algorithm>
#include <cstring>
#include <tuple>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <winpr/input.h>

#include "platform/linux/lib/sharer/dpms_x11.h"
#include "platform/linux/lib/sharer/system_x11_private.h"
#include "primitives/primitives.h"
#include "utils/log_macros.h"
#include "utils/utf8.h"

#define TAG ORU_SYSTEM_X11_TAG

namespace
{

using quor::sharer::RemoteCursor;

/* Mouse flag bits and the X buttons they stand for. */
struct ButtonMap
{
    uint8_t flag;
    unsigned button;
};
constexpr ButtonMap kButtons[] = {{0x01, 1}, {0x02, 3}, {0x04, 2}, {0x10, 8}, {0x20, 9}};

/* Scroll: pixels per wheel click, and the buttons of the four directions. */
constexpr int32_t kPixelsPerClick = 10;
constexpr unsigned kWheelUp = 4, kWheelDown = 5, kWheelLeft = 6, kWheelRight = 7;

/* Toggle state bits (ToggleEvent) and the lock keys behind them. */
struct ToggleKey
{
    uint16_t bit;
    const char* indicator;
    KeySym key;
};
constexpr ToggleKey kToggles[] = {
    {0x0001, "Scroll Lock", XK_Scroll_Lock},
    {0x0002, "Num Lock", XK_Num_Lock},
    {0x0004, "Caps Lock", XK_Caps_Lock},
};

/* Input actions: the letter pressed with Ctrl, and whether Shift joins. */
struct Action
{
    uint16_t id;
    KeySym key;
    bool shift;
};
constexpr Action kActions[] = {
    {16, XK_x, false}, {17, XK_c, false}, {18, XK_v, false}, {20, XK_v, true},
    {21, XK_a, false}, {22, XK_z, false}, {23, XK_z, true},
};

/* Under inputLock: one key transition, remembered for the release. */
void Key(OruSystemEx* system, KeyCode keycode, bool down)
{
    XTestFakeKeyEvent(system->inputDisplay, keycode, down ? True : False, CurrentTime);
    system->keysDown[keycode] = down;
}

void Tap(OruSystemEx* system, KeyCode keycode)
{
    Key(system, keycode, true);
    Key(system, keycode, false);
}

/* Under inputLock: a display in power saving is switched on. */
void WakeDisplay(OruSystemEx* system)
{
    if (!system->features.dpms)
        return;
    const int woken = OruSystemEx_DpmsWake(system->inputDisplay);
    if (woken > 0)
        ORU_WLOG_INFO(TAG, "the display was woken for remote input");
    else if (woken < 0)
        ORU_WLOG_WARN(TAG, "failed to wake the display");
}

/* The X keycode of a virtual key code; 0 when there is none. The table
 * marks the extended keys (arrows, right Ctrl, the super keys...) with
 * KBDEXT; a code that misses it is looked up with it too. */
KeyCode KeycodeOf(uint16_t code)
{
    DWORD keycode = GetKeycodeFromVirtualKeyCode(code, KEYCODE_TYPE_EVDEV);
    if (keycode < 8 && !(code & KBDEXT))
        keycode = GetKeycodeFromVirtualKeyCode(code | KBDEXT, KEYCODE_TYPE_EVDEV);
    return keycode >= 8 && keycode <= 255 ? static_cast<KeyCode>(keycode) : 0;
}

/* Under inputLock: two keycodes without symbols, searched once. */
void FindSpares(OruSystemEx* system)
{
    if (system->sparesSearched)
        return;
    system->sparesSearched = true;
    Display* display = system->inputDisplay;
    int minimum = 0, maximum = 0, perKeycode = 0;
    XDisplayKeycodes(display, &minimum, &maximum);
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(minimum), maximum - minimum + 1,
                                      &perKeycode);
    if (!map)
        return;
    unsigned found = 0;
    for (int keycode = maximum; keycode >= minimum && found < system->spareKeycodes.size();
         keycode--)
    {
        const KeySym* syms = map + (keycode - minimum) * perKeycode;
        if (std::all_of(syms, syms + perKeycode, [](KeySym s) { return s == NoSymbol; }))
            system->spareKeycodes[found++] = static_cast<uint8_t>(keycode);
    }
    XFree(map);
    if (found == 0)
        ORU_WLOG_WARN(TAG, "no spare keycode: characters outside the keymap cannot be typed");
}

void MapSpare(Display* display, KeyCode keycode, KeySym keysym)
{
    KeySym syms[1] = {keysym};
    XChangeKeyboardMapping(display, keycode, 1, syms, 1);
}

/* The keysym of a Unicode code point. */
KeySym KeysymOf(uint32_t codePoint)
{
    if ((codePoint >= 0x20 && codePoint <= 0x7E) || (codePoint >= 0xA0 && codePoint <= 0xFF))
        return codePoint;
    return 0x01000000 | codePoint;
}

/* Under inputLock: the character typed through its keycode, with Shift for
 * the second level; false when the keymap does not hold it at the first
 * two levels of the first group or a Shift or Lock state would change it. */
bool TypeFromKeymap(OruSystemEx* system, KeySym keysym)
{
    Display* display = system->inputDisplay;
    const KeyCode keycode = XKeysymToKeycode(display, keysym);
    if (keycode == 0)
        return false;
    XkbStateRec state = {};
    if (system->features.xkb && XkbGetState(display, XkbUseCoreKbd, &state) == Success &&
        (state.mods & (ShiftMask | LockMask)))
        return false;
    bool shift = false;
    if (XkbKeycodeToKeysym(display, keycode, 0, 0) == keysym)
        shift = false;
    else if (XkbKeycodeToKeysym(display, keycode, 0, 1) == keysym)
        shift = true;
    else
        return false;
    const KeyCode shiftKey = XKeysymToKeycode(display, XK_Shift_L);
    if (shift && shiftKey == 0)
        return false;
    if (shift)
        Key(system, shiftKey, true);
    Tap(system, keycode);
    if (shift)
        Key(system, shiftKey, false);
    return true;
}

/* Under inputLock: the character typed through a spare keycode mapped to
 * it. The mapping stays until that spare is needed again (the two spares
 * alternate) or input is released, so that a client that reads the keymap
 * after the key event still finds the character. */
bool TypeFromSpare(OruSystemEx* system, KeySym keysym)
{
    FindSpares(system);
    unsigned slot = system->nextSpare;
    for (unsigned i = 0; i < system->spareKeycodes.size(); i++)
    {
        if (system->spareKeycodes[i] && system->spareMapped[i] == keysym)
            slot = i;
    }
    if (system->spareKeycodes[slot] == 0)
        slot = 0;
    const KeyCode keycode = system->spareKeycodes[slot];
    if (keycode == 0)
        return false;
    if (system->spareMapped[slot] != keysym)
    {
        MapSpare(system->inputDisplay, keycode, keysym);
        system->spareMapped[slot] = keysym;
        /* The server has the new mapping before the key arrives. */
        XSync(system->inputDisplay, False);
        system->nextSpare = (slot + 1) % system->spareKeycodes.size();
    }
    Tap(system, keycode);
    return true;
}

} // namespace

int OruSystemEx_MouseEvent(OruSystem* base, uint8_t flags, int16_t x, int16_t y)
{
    OruSystemEx* system = OruSystemEx_Of(base);
    RemoteCursor cursor;
    bool fire = false;
    {
        std::lock_guard<std::mutex> guard(system->inputLock);
        if (!system->features.test)
            return 1;
        WakeDisplay(system);
        const int16_t px = static_cast<int16_t>(x + system->originX.load());
        const int16_t py = static_cast<int16_t>(y + system->originY.load());
        Display* display = system->inputDisplay;
        XTestFakeMotionEvent(display, DefaultScreen(display), px, py, CurrentTime);
        for (const ButtonMap& b : kButtons)
        {
            const bool down = flags & b.flag, wasDown = system->buttons & b.flag;
            if (down != wasDown)
                XTestFakeButtonEvent(display, b.button, down ? True : False, CurrentTime);
        }
        system->buttons = flags & (0x01 | 0x02 | 0x04 | 0x10 | 0x20);
        XFlush(display);
        fire = OruSystemEx_CheckCursorUpdate(system, display, &cursor);
    }
    if (fire)
        OruSystemEx_FireMouseCursor(system, cursor);
    return 1;
}

int OruSystemEx_ScrollEvent(OruSystem* base, uint8_t, int16_t dx, int16_t dy)
{
    OruSystemEx* system = OruSystemEx_Of(base);
    std::lock_guard<std::mutex> guard(system->inputLock);
    if (!system->features.test)
        return 1;
    Display* display = system->inputDisplay;
    /* Positive y scrolls up, positive x left; the remainder below one click
     * waits for the next event. */
    const auto clicks = [](int32_t& remainder, int32_t pixels)
    {
        remainder += pixels;
        const int32_t count = remainder / kPixelsPerClick;
        remainder -= count * kPixelsPerClick;
        return count;
    };
    const int32_t vertical = clicks(system->scrollRemainderY, dy);
    const int32_t horizontal = clicks(system->scrollRemainderX, dx);
    for (const auto& [count, positive, negative] :
         {std::tuple{vertical, kWheelUp, kWheelDown},
          std::tuple{horizontal, kWheelLeft, kWheelRight}})
    {
        const unsigned button = count > 0 ? positive : negative;
        for (int32_t i = 0; i < std::abs(count); i++)
        {
            XTestFakeButtonEvent(display, button, True, CurrentTime);
            XTestFakeButtonEvent(display, button, False, CurrentTime);
        }
    }
    XFlush(display);
    return 1;
}

int OruSystemEx_KeyboardEvent(OruSystem* base, uint8_t flags, uint16_t code)
{
    OruSystemEx* system = OruSystemEx_Of(base);
    std::lock_guard<std::mutex> guard(system->inputLock);
    if (!system->features.test)
        return 1;
    WakeDisplay(system);
    const KeyCode keycode = KeycodeOf(code);
    if (keycode == 0)
        return 1;
    Key(system, keycode, flags & 0x01);
    XFlush(system->inputDisplay);
    return 1;
}

int OruSystemEx_UnicodeEvent(OruSystem* base, uint8_t flags, const uint8_t* characters)
{
    OruSystemEx* system = OruSystemEx_Of(base);
    const uint8_t length = OruInputEvent_GetUnicodeLength(flags);
    uint32_t codePoint = 0;
    if (!characters || OruUtf8_Decode(characters, length, &codePoint) != length ||
        codePoint < 0x20 || codePoint == 0x7F)
    {
        ORU_WLOG_WARN(TAG, "a character that is not one printable UTF-8 character is refused");
        return 0;
    }
    std::lock_guard<std::mutex> guard(system->inputLock);
    if (!system->features.test)
        return 1;
    const KeySym keysym = KeysymOf(codePoint);
    const bool typed = TypeFromKeymap(system, keysym) || TypeFromSpare(system, keysym);
    XFlush(system->inputDisplay);
    return typed ? 1 : 0;
}

int OruSystemEx_ToggleEvent(OruSystem* base, uint8_t, uint16_t value)
{
    OruSystemEx* system = OruSystemEx_Of(base);
    std::lock_guard<std::mutex> guard(system->inputLock);
    system->toggleState = value;
    if (!system->features.test || !system->features.xkb)
        return 1;
    Display* display = system->inputDisplay;
    for (const ToggleKey& toggle : kToggles)
    {
        Bool on = False;
        int index = 0;
        const Atom name = XInternAtom(display, toggle.indicator, True);
        const KeyCode keycode = XKeysymToKeycode(display, toggle.key);
        if (name == None || keycode == 0 ||
            !XkbGetNamedIndicator(display, name, &index, &on, nullptr, nullptr))
            continue;
        if (static_cast<bool>(on) != static_cast<bool>(value & toggle.bit))
            Tap(system, keycode);
    }
    XFlush(display);
    return 1;
}

int OruSystemEx_ActionEvent(OruSystem* base, uint8_t, uint16_t action)
{
    OruSystemEx* system = OruSystemEx_Of(base);
    const Action* found = nullptr;
    for (const Action& a : kActions)
    {
        if (a.id == action)
            found = &a;
    }
    if (!found)
        return 0;
    std::lock_guard<std::mutex> guard(system->inputLock);
    if (!system->features.test)
        return 1;
    Display* display = system->inputDisplay;
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    const KeyCode key = XKeysymToKeycode(display, found->key);
    if (control == 0 || key == 0 || (found->shift && shift == 0))
        return 0;
    Key(system, control, true);
    if (found->shift)
        Key(system, shift, true);
    Tap(system, key);
    if (found->shift)
        Key(system, shift, false);
    Key(system, control, false);
    XFlush(display);
    return 1;
}

bool OruSystemEx_CheckCursorUpdate(OruSystemEx* system, Display* display, RemoteCursor* cursor)
{
    if (!system->features.fixes)
        return false;
    XFixesCursorImage* image = XFixesGetCursorImage(display);
    if (!image)
        return false;
    bool fresh = false;
    {
        std::lock_guard<std::mutex> guard(system->cursorLock);
        const uint32_t serial = static_cast<uint32_t>(image->cursor_serial);
        fresh = serial != system->cursorSeed;
        system->cursorSeed = serial;
    }
    if (fresh &&
        (image->width == 0 || image->height == 0 || image->width > ORU_MOUSE_CURSOR_MAX_SIDE ||
         image->height > ORU_MOUSE_CURSOR_MAX_SIDE))
    {
        ORU_WLOG_WARN(TAG, "unexpected cursor size %ux%u", image->width, image->height);
        fresh = false;
    }
    if (fresh)
    {
        const size_t count = static_cast<size_t>(image->width) * image->height;
        std::vector<uint8_t> premultiplied(count * 4);
        for (size_t i = 0; i < count; i++)
        {
            /* XFixes gives one premultiplied ARGB value per long. */
            const uint32_t argb = static_cast<uint32_t>(image->pixels[i]);
            const uint8_t bgra[4] = {static_cast<uint8_t>(argb), static_cast<uint8_t>(argb >> 8),
                                     static_cast<uint8_t>(argb >> 16),
                                     static_cast<uint8_t>(argb >> 24)};
            memcpy(&premultiplied[i * 4], bgra, 4);
        }
        cursor->pixels.assign(count * 4, 0);
        const int32_t step = static_cast<int32_t>(image->width * 4);
        fresh = Lumo_UnmultiplyAlpha(premultiplied.data(), step, cursor->pixels.data(), step,
                                     image->width, image->height) >= 0;
        cursor->xHot = image->xhot;
        cursor->yHot = image->yhot;
        cursor->width = image->width;
        cursor->height = image->height;
    }
    XFree(image);
    return fresh;
}

void OruSystemEx_ReleaseInput(OruSystemEx* system)
{
    std::lock_guard<std::mutex> guard(system->inputLock);
    Display* display = system->inputDisplay;
    if (!display || !system->features.test)
        return;
    for (size_t keycode = 0; keycode < system->keysDown.size(); keycode++)
    {
        if (system->keysDown[keycode])
            Key(system, static_cast<KeyCode>(keycode), false);
    }
    for (const ButtonMap& b : kButtons)
    {
        if (system->buttons & b.flag)
            XTestFakeButtonEvent(display, b.button, False, CurrentTime);
    }
    system->buttons = 0;
    for (size_t i = 0; i < system->spareKeycodes.size(); i++)
    {
        if (system->spareKeycodes[i] && system->spareMapped[i] != NoSymbol)
            MapSpare(display, system->spareKeycodes[i], NoSymbol);
        system->spareMapped[i] = NoSymbol;
    }
    system->scrollRemainderX = system->scrollRemainderY = 0;
    XSync(display, False);
}
