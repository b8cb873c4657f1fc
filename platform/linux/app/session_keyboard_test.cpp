/*
 * The session window's keyboard with a recording host: X keycodes to
 * virtual keys, the shortcut dispatch over where key combinations apply,
 * full screen, session shortcuts and index, view-only and closing
 * sessions, repeated releases, the focus-in modifier flags and the release
 * of held keys when focus leaves.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/linux/app/session_keyboard.h"

namespace
{

using namespace quor::app;

/* X keycodes of the default evdev keymap. */
constexpr uint32_t kXA = 38;
constexpr uint32_t kXD = 40;
constexpr uint32_t kXF = 41;
constexpr uint32_t kXZero = 19;
constexpr uint32_t kXTab = 23;
constexpr uint32_t kXSpace = 65;
constexpr uint32_t kXReturn = 36;
constexpr uint32_t kXLeftShift = 50;
constexpr uint32_t kXLeftCtrl = 37;
constexpr uint32_t kXLeftAlt = 64;
constexpr uint32_t kXRightCtrl = 105;
constexpr uint32_t kXSuperL = 133;
constexpr uint32_t kXRight = 114;

struct RecordingHost : OruSessionKeyboardHost
{
    bool closing = false;
    bool inputEnabled = true;
    bool fullScreen = false;
    /* Shortcut items: with session shortcuts on, 4 to 19 carry an index. */
    bool itemsCarryIndex = false;
    bool itemsEnabled = true;
    uint16_t toggles = 0;
    std::vector<uint8_t> localDown;

    std::vector<std::pair<uint8_t, uint16_t>> keys; /* flags, virtual key */
    std::vector<uint16_t> toggleEvents;
    std::vector<int> performed;
    int statusBarToggles = 0;

    bool KeyboardClosing() const override { return closing; }
    bool KeyboardInputEnabled() const override { return inputEnabled; }
    int SendKeyboardEvent(uint8_t flags, uint16_t virtualKey) override
    {
        keys.emplace_back(flags, virtualKey);
        return 1;
    }
    int SendToggleEvent(uint8_t, uint16_t state) override
    {
        toggleEvents.push_back(state);
        return 1;
    }
    bool KeyboardFullScreen() const override { return fullScreen; }
    int PerformShortcutItem(int index) override
    {
        if (!itemsCarryIndex || index < kFirstSessionShortcut || index >= kSessionShortcutCount)
            return -1;
        if (!itemsEnabled)
            return 0;
        performed.push_back(index);
        return 1;
    }
    void ToggleStatusBar() override { statusBarToggles++; }
    bool LocalKeyDown(uint8_t evdev) const override
    {
        for (uint8_t key : localDown)
            if (key == evdev)
                return true;
        return false;
    }
    uint16_t LocalToggleKeys() const override { return toggles; }

    bool SentDown(uint16_t virtualKey) const
    {
        for (const auto& [flags, key] : keys)
            if (key == virtualKey && (flags & 1))
                return true;
        return false;
    }
};

TEST(SessionKeyboardTest, XKeycodesMapToVirtualKeysOfTheEvdevTable)
{
    const struct
    {
        uint32_t xKeycode;
        uint16_t virtualKey;
    } cases[] = {{kXA, 0x41},         {kXReturn, 0x0D}, {kXRightCtrl, 0x1A3},
                 {kXSuperL, 0x15B},   {kXRight, 0x127}, {kXTab, 0x09},
                 {kXLeftShift, 0xA0}, {7, 0},           {256, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(OruSessionKeyboard_VirtualKey(c.xKeycode), c.virtualKey) << c.xKeycode;
    EXPECT_EQ(OruSessionKeyboard_EvdevCode(kXA), 30);
    EXPECT_EQ(OruSessionKeyboard_EvdevCode(kXSuperL), ORU_KEY_LEFTMETA);
    EXPECT_EQ(OruSessionKeyboard_EvdevCode(5), 0);

    /* Typed through the keyboard, the sharer gets the virtual keys. */
    RecordingHost host;
    OruSessionKeyboard keyboard(&host);
    ASSERT_TRUE(keyboard.Valid());
    for (uint32_t key : {kXA, kXReturn, kXRightCtrl, kXSuperL})
    {
        EXPECT_EQ(keyboard.KeyInput(key, true, false), 1);
        EXPECT_EQ(keyboard.KeyInput(key, false, false), 1);
    }
    const std::vector<std::pair<uint8_t, uint16_t>> expected = {
        {1, 0x41}, {0, 0x41}, {1, 0x0D}, {0, 0x0D}, {1, 0x1A3}, {0, 0x1A3}, {1, 0x15B}, {0, 0x15B}};
    EXPECT_EQ(host.keys, expected);
}

TEST(SessionKeyboardTest, ShortcutsActHereOrGoToTheSharerAsConfigured)
{
    struct Combo
    {
        int index;
        std::vector<uint32_t> modifiers;
        uint32_t key;
        uint16_t virtualKey;
    };
    const Combo combos[] = {
        {0, {kXSuperL}, kXTab, 0x09},
        {2, {kXSuperL}, kXSpace, 0x20},
        {kStatusBarShortcut, {kXSuperL, kXLeftShift}, kXD, 0x44},
        {ORU_SHORTCUT_FULLSCREEN, {kXSuperL, kXLeftShift}, kXF, 0x46},
        {ORU_SHORTCUT_FIRST_DISPLAY, {kXSuperL, kXLeftAlt}, kXZero, 0x30},
    };
    for (int32_t combinations : {0, 1, 2})
        for (bool fullScreen : {false, true})
            for (bool shortcuts : {false, true})
                for (const Combo& combo : combos)
                {
                    RecordingHost host;
                    host.fullScreen = fullScreen;
                    host.itemsCarryIndex = shortcuts;
                    OruSessionKeyboard keyboard(&host);
                    EXPECT_EQ(keyboard.Setup(combinations, shortcuts), shortcuts);
                    for (uint32_t m : combo.modifiers)
                        ASSERT_EQ(keyboard.KeyInput(m, true, false), 1);
                    (void)keyboard.KeyInput(combo.key, true, false);
                    (void)keyboard.KeyInput(combo.key, false, false);

                    const bool registered = combo.index < kFirstSessionShortcut || shortcuts;
                    bool expectSent;
                    bool expectItem = false;
                    int expectToggles = 0;
                    if (!registered)
                        expectSent = true;
                    else if (combo.index >= kFirstSessionShortcut)
                    {
                        expectItem = true;
                        expectSent = false;
                    }
                    else if (combo.index == kStatusBarShortcut)
                    {
                        /* Whatever key combinations say. */
                        expectToggles = 1;
                        expectSent = false;
                    }
                    else
                        expectSent = combinations == 1 || (combinations == 2 && fullScreen);

                    const std::string where = "combinations " + std::to_string(combinations) +
                                              " full screen " + std::to_string(fullScreen) +
                                              " shortcuts " + std::to_string(shortcuts) +
                                              " index " + std::to_string(combo.index);
                    EXPECT_EQ(host.SentDown(combo.virtualKey), expectSent) << where;
                    EXPECT_EQ(host.performed,
                              expectItem ? std::vector<int>{combo.index} : std::vector<int>{})
                        << where;
                    EXPECT_EQ(host.statusBarToggles, expectToggles) << where;
                    /* The modifiers always reach the sharer. */
                    EXPECT_TRUE(host.SentDown(0x15B)) << where;
                    /* A key-up whose key-down stayed here is not sent. */
                    for (const auto& [flags, key] : host.keys)
                        if (!expectSent)
                        {
                            EXPECT_NE(key, combo.virtualKey) << where;
                        }
                }
}

TEST(SessionKeyboardTest, DisabledShortcutItemIsHandledHereWithoutAction)
{
    RecordingHost host;
    host.itemsCarryIndex = true;
    host.itemsEnabled = false;
    OruSessionKeyboard keyboard(&host);
    ASSERT_TRUE(keyboard.Setup(1, true));
    (void)keyboard.KeyInput(kXSuperL, true, false);
    (void)keyboard.KeyInput(kXLeftShift, true, false);
    EXPECT_EQ(keyboard.KeyInput(kXF, true, false), 1);
    EXPECT_FALSE(host.SentDown(0x46));
    EXPECT_TRUE(host.performed.empty());
}

TEST(SessionKeyboardTest, ViewOnlyOrClosingSessionSendsNothing)
{
    for (bool closing : {false, true})
    {
        RecordingHost host;
        host.closing = closing;
        host.inputEnabled = closing;
        host.toggles = ORU_TOGGLE_CAPS_LOCK;
        host.localDown = {ORU_KEY_LEFTCTRL};
        OruSessionKeyboard keyboard(&host);
        keyboard.Enter();
        keyboard.SetFlags(ORU_FLAG_SHIFT);
        (void)keyboard.KeyInput(kXA, true, false);
        (void)keyboard.KeyInput(kXA, false, false);
        keyboard.Leave();
        EXPECT_TRUE(host.keys.empty()) << closing;
        EXPECT_TRUE(host.toggleEvents.empty()) << closing;
    }
}

TEST(SessionKeyboardTest, RepeatedReleaseIsNotForwarded)
{
    RecordingHost host;
    OruSessionKeyboard keyboard(&host);
    EXPECT_EQ(keyboard.KeyInput(kXA, true, false), 1);
    EXPECT_EQ(keyboard.KeyInput(kXA, false, true), 1);
    EXPECT_EQ(keyboard.KeyInput(kXA, true, true), 1);
    EXPECT_EQ(keyboard.KeyInput(kXA, false, false), 1);
    const std::vector<std::pair<uint8_t, uint16_t>> expected = {{1, 0x41}, {1, 0x41}, {0, 0x41}};
    EXPECT_EQ(host.keys, expected);
}

TEST(SessionKeyboardTest, FocusSynchronisesModifiersTogglesAndReleasesOnLeave)
{
    RecordingHost host;
    host.toggles = ORU_TOGGLE_NUM_LOCK;
    host.localDown = {ORU_KEY_LEFTCTRL};
    OruSessionKeyboard keyboard(&host);
    keyboard.Enter();
    /* The held Control went out, and the toggle state. */
    EXPECT_TRUE(host.SentDown(0xA2));
    EXPECT_EQ(host.toggleEvents, std::vector<uint16_t>{ORU_TOGGLE_NUM_LOCK});

    /* Shift and Super held now: one key-down each; Control recorded down
     * but no longer held: its key-up. */
    host.keys.clear();
    keyboard.SetFlags(ORU_FLAG_SHIFT | ORU_FLAG_SUPER);
    std::vector<std::pair<uint8_t, uint16_t>> expected = {{1, 0xA0}, {0, 0xA2}, {1, 0x15B}};
    EXPECT_EQ(host.keys, expected);
    /* The same flags again change nothing. */
    keyboard.SetFlags(ORU_FLAG_SHIFT | ORU_FLAG_SUPER);
    EXPECT_EQ(host.keys.size(), expected.size());

    host.keys.clear();
    keyboard.Leave();
    expected = {{0, 0xA0}, {0, 0x15B}};
    EXPECT_EQ(host.keys, expected);

    /* Control held through the right key is in step already. */
    host.keys.clear();
    host.localDown = {ORU_KEY_RIGHTCTRL};
    keyboard.Enter();
    keyboard.SetFlags(ORU_FLAG_CONTROL);
    expected = {{1, 0x1A3}};
    EXPECT_EQ(host.keys, expected);
}

TEST(SessionKeyboardTest, CombinationsGoRemoteByTheSetting)
{
    const struct
    {
        int32_t combinations;
        bool fullScreen;
        bool remote;
    } cases[] = {{0, false, false}, {0, true, false},  {1, false, true},
                 {1, true, true},   {2, false, false}, {2, true, true}};
    for (const auto& c : cases)
        EXPECT_EQ(OruSessionKeyboard_CombinationsRemote(c.combinations, c.fullScreen), c.remote)
            << c.combinations << " " << c.fullScreen;
}

} // namespace
