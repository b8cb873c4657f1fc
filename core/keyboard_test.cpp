/*
 * Tests of the viewing side's keyboard state machine: toggle keys,
 * shortcut matching and consumption, releases of keys that never reached
 * the sharer, re-synchronisation on focus and releases on focus loss, and
 * the shortcut table. Key codes are evdev codes.
 */
#include "core/keyboard.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

const uint8_t kKeyA = 30;
const uint8_t kKeyB = 48;

uint32_t Down(uint8_t key) { return key | ORU_KEYBOARD_DOWN; }
uint32_t Up(uint8_t key) { return key; }

/* A keyboard with recording callbacks and a scripted local keyboard. */
class KeyboardTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        keyboard_ = OruKeyboard_New();
        ASSERT_NE(keyboard_, nullptr);
        Register("OnOutput", OruCallback_Proc(OnOutput));
        Register("OnToggle", OruCallback_Proc(OnToggle));
        Register("OnShortcut", OruCallback_Proc(OnShortcut));
        Register("GetToggleKeys", OruCallback_Proc(GetToggleKeys));
        Register("GetKeyState", OruCallback_Proc(GetKeyState));
    }
    void TearDown() override { OruKeyboard_Free(keyboard_); }

    void Register(const char* name, OruCallbackProc function)
    {
        ASSERT_TRUE(OruKeyboard_RegisterCallback(keyboard_, name, function, this));
    }

    static KeyboardTest* Self(void* context) { return static_cast<KeyboardTest*>(context); }
    static int OnOutput(void* context, OruKeyboard*, uint32_t keyEvent)
    {
        Self(context)->output_.push_back(keyEvent);
        return Self(context)->outputResult_;
    }
    static void OnToggle(void* context, OruKeyboard*, uint16_t toggleKeys)
    {
        Self(context)->toggles_.push_back(toggleKeys);
    }
    static int OnShortcut(void* context, OruKeyboard*, int index)
    {
        Self(context)->shortcuts_.push_back(index);
        return Self(context)->shortcutResult_;
    }
    static uint16_t GetToggleKeys(void* context, OruKeyboard*)
    {
        return Self(context)->localToggles_;
    }
    static uint8_t GetKeyState(void* context, OruKeyboard*, uint8_t key)
    {
        return Self(context)->localDown_[key];
    }

    OruKeyboard* keyboard_ = nullptr;
    std::vector<uint32_t> output_;
    std::vector<uint16_t> toggles_;
    std::vector<int> shortcuts_;
    int outputResult_ = 1;
    int shortcutResult_ = 1;
    uint16_t localToggles_ = 0;
    uint8_t localDown_[256] = {};
};

} // namespace

// Toggle keys are never passed on; each press re-reads the toggle state and reports a change once.
TEST_F(KeyboardTest, ToggleKeys)
{
    const struct
    {
        uint8_t key;
        uint16_t localAfter;
        std::vector<uint16_t> toggles;
    } cases[] = {
        {ORU_KEY_CAPSLOCK, 1, {1}},
        {ORU_KEY_NUMLOCK, 3, {3}},
        {ORU_KEY_SCROLLLOCK, 3, {}},
        {ORU_KEY_SCROLLLOCK, 7, {7}},
    };
    for (const auto& c : cases)
    {
        toggles_.clear();
        localToggles_ = c.localAfter;
        EXPECT_EQ(OruKeyboard_Input(keyboard_, Down(c.key)), 1);
        EXPECT_EQ(OruKeyboard_State(keyboard_, c.key), 1);
        EXPECT_EQ(OruKeyboard_Input(keyboard_, Up(c.key)), 1);
        EXPECT_EQ(OruKeyboard_State(keyboard_, c.key), 0);
        EXPECT_EQ(toggles_, c.toggles) << int(c.key);
    }
    EXPECT_TRUE(output_.empty());
}

// Shortcut matching: the mask must equal the modifiers held; key 255 matches any key.
TEST_F(KeyboardTest, ShortcutMatching)
{
    const int ctrlAny = OruKeyboard_RegisterShortcut(keyboard_, ORU_KEYBOARD_MOD_CONTROL, 255);
    const int altB = OruKeyboard_RegisterShortcut(keyboard_, ORU_KEYBOARD_MOD_ALT, kKeyB);
    const int superNone = OruKeyboard_RegisterShortcut(keyboard_, ORU_KEYBOARD_MOD_SUPER, kKeyA);
    ASSERT_EQ(ctrlAny, 0);
    ASSERT_EQ(altB, 1);
    ASSERT_EQ(superNone, 2);
    const struct
    {
        const char* what;
        std::vector<uint8_t> held;
        uint8_t key;
        std::vector<int> expected;
    } cases[] = {
        {"left control + A", {ORU_KEY_LEFTCTRL}, kKeyA, {0}},
        {"right control + B", {ORU_KEY_RIGHTCTRL}, kKeyB, {0}},
        {"control + shift + A", {ORU_KEY_LEFTCTRL, ORU_KEY_LEFTSHIFT}, kKeyA, {}},
        {"right alt + B", {ORU_KEY_RIGHTALT}, kKeyB, {1}},
        {"alt + A", {ORU_KEY_LEFTALT}, kKeyA, {}},
        {"super + A", {ORU_KEY_RIGHTMETA}, kKeyA, {2}},
        {"plain A", {}, kKeyA, {}},
    };
    for (const auto& c : cases)
    {
        shortcuts_.clear();
        shortcutResult_ = 0; /* pass everything on, so modifiers stay recorded */
        for (uint8_t key : c.held)
            EXPECT_GE(OruKeyboard_Input(keyboard_, Down(key)), 0);
        shortcuts_.clear();
        EXPECT_GE(OruKeyboard_Input(keyboard_, Down(c.key)), 0);
        EXPECT_EQ(shortcuts_, c.expected) << c.what;
        EXPECT_GE(OruKeyboard_Input(keyboard_, Up(c.key)), 0);
        for (uint8_t key : c.held)
            EXPECT_GE(OruKeyboard_Input(keyboard_, Up(key)), 0);
    }
}

// A consumed key-down returns the shortcut's result and its key-up passes nothing on.
TEST_F(KeyboardTest, ConsumedShortcutPassesNothing)
{
    EXPECT_GE(OruKeyboard_RegisterShortcut(keyboard_, 0, kKeyA), 0);
    shortcutResult_ = 5;
    EXPECT_EQ(OruKeyboard_Input(keyboard_, Down(kKeyA)), 5);
    EXPECT_EQ(OruKeyboard_Input(keyboard_, Up(kKeyA)), 1);
    EXPECT_TRUE(output_.empty());
    EXPECT_EQ(shortcuts_, std::vector<int>{0});
}

// A shortcut that declines passes the key on but reports 0; without a handler it just passes.
TEST_F(KeyboardTest, DeclinedShortcutPassesOn)
{
    EXPECT_GE(OruKeyboard_RegisterShortcut(keyboard_, 0, kKeyA), 0);
    shortcutResult_ = 0;
    EXPECT_EQ(OruKeyboard_Input(keyboard_, Down(kKeyA)), 0);
    EXPECT_EQ(OruKeyboard_Input(keyboard_, Up(kKeyA)), 1);
    EXPECT_EQ(output_, (std::vector<uint32_t>{Down(kKeyA), Up(kKeyA)}));

    output_.clear();
    EXPECT_TRUE(OruKeyboard_RegisterCallback(keyboard_, "OnShortcut", nullptr, nullptr));
    EXPECT_EQ(OruKeyboard_Input(keyboard_, Down(kKeyA)), 1);
    EXPECT_EQ(output_, std::vector<uint32_t>{Down(kKeyA)});
}

// Releases of keys whose key-down never reached the sharer are dropped.
TEST_F(KeyboardTest, UnmatchedReleaseDropped)
{
    EXPECT_EQ(OruKeyboard_Input(keyboard_, Up(kKeyB)), 1);
    outputResult_ = 0; /* the session refuses the key-down */
    EXPECT_EQ(OruKeyboard_Input(keyboard_, Down(kKeyA)), 1);
    outputResult_ = 1;
    EXPECT_EQ(OruKeyboard_Input(keyboard_, Up(kKeyA)), 1);
    EXPECT_EQ(output_, std::vector<uint32_t>{Down(kKeyA)});
}

// Leave releases every key the sharer holds; the super keys carry the extended flag.
TEST_F(KeyboardTest, LeaveReleasesHeldKeys)
{
    EXPECT_GE(OruKeyboard_Input(keyboard_, Down(ORU_KEY_LEFTMETA)), 0);
    EXPECT_GE(OruKeyboard_Input(keyboard_, Down(kKeyA)), 0);
    output_.clear();
    EXPECT_EQ(OruKeyboard_Leave(keyboard_), 1);
    EXPECT_EQ(output_,
              (std::vector<uint32_t>{Up(kKeyA), ORU_KEYBOARD_EXTENDED | ORU_KEY_LEFTMETA}));
    output_.clear();
    EXPECT_EQ(OruKeyboard_Leave(keyboard_), 1);
    EXPECT_TRUE(output_.empty());
}

// A release that the session refuses during Leave is tried again by the next Leave.
TEST_F(KeyboardTest, LeaveRetriesRefusedRelease)
{
    EXPECT_GE(OruKeyboard_Input(keyboard_, Down(kKeyB)), 0);
    output_.clear();
    outputResult_ = 0;
    OruKeyboard_Leave(keyboard_);
    outputResult_ = 1;
    OruKeyboard_Leave(keyboard_);
    EXPECT_EQ(output_, (std::vector<uint32_t>{Up(kKeyB), Up(kKeyB)}));
}

// Enter feeds a key-down for each modifier held locally and reports the toggle state.
TEST_F(KeyboardTest, EnterResynchronises)
{
    localDown_[ORU_KEY_RIGHTSHIFT] = 1;
    localDown_[ORU_KEY_RIGHTMETA] = 1;
    localToggles_ = 4;
    EXPECT_EQ(OruKeyboard_Enter(keyboard_), 1);
    EXPECT_EQ(output_, (std::vector<uint32_t>{Down(ORU_KEY_RIGHTSHIFT),
                                              Down(ORU_KEY_RIGHTMETA) | ORU_KEYBOARD_EXTENDED}));
    EXPECT_EQ(toggles_, std::vector<uint16_t>{4});
    EXPECT_EQ(OruKeyboard_State(keyboard_, ORU_KEY_RIGHTSHIFT), 1);
    EXPECT_EQ(OruKeyboard_State(keyboard_, ORU_KEY_LEFTSHIFT), 0);
    /* Released locally while focus was away: the next Enter records it up. */
    localDown_[ORU_KEY_RIGHTSHIFT] = 0;
    output_.clear();
    OruKeyboard_Enter(keyboard_);
    EXPECT_EQ(OruKeyboard_State(keyboard_, ORU_KEY_RIGHTSHIFT), 0);
    EXPECT_EQ(toggles_, std::vector<uint16_t>{4});
}

// Without the local-keyboard callbacks Enter changes nothing and reports no toggle change.
TEST_F(KeyboardTest, EnterWithoutLocalCallbacks)
{
    EXPECT_TRUE(OruKeyboard_RegisterCallback(keyboard_, "GetKeyState", nullptr, nullptr));
    EXPECT_TRUE(OruKeyboard_RegisterCallback(keyboard_, "GetToggleKeys", nullptr, nullptr));
    localDown_[ORU_KEY_LEFTSHIFT] = 1;
    EXPECT_EQ(OruKeyboard_Enter(keyboard_), 1);
    EXPECT_TRUE(output_.empty());
    EXPECT_TRUE(toggles_.empty());
}

// The shortcut table: duplicates and covered entries return the existing index; 33rd is refused.
TEST_F(KeyboardTest, ShortcutTable)
{
    EXPECT_EQ(OruKeyboard_RegisterShortcut(keyboard_, ORU_KEYBOARD_MOD_ALT, kKeyA), 0);
    EXPECT_EQ(OruKeyboard_RegisterShortcut(keyboard_, ORU_KEYBOARD_MOD_ALT, kKeyA), 0);
    EXPECT_EQ(OruKeyboard_RegisterShortcut(keyboard_, ORU_KEYBOARD_MOD_SHIFT, 255), 1);
    EXPECT_EQ(OruKeyboard_RegisterShortcut(keyboard_, ORU_KEYBOARD_MOD_SHIFT, kKeyB), 1);
    for (int i = 2; i < ORU_KEYBOARD_MAX_SHORTCUTS; i++)
        EXPECT_EQ(OruKeyboard_RegisterShortcut(keyboard_, 0, static_cast<uint8_t>(i)), i);
    EXPECT_EQ(OruKeyboard_RegisterShortcut(keyboard_, 0, 200), -1);
    uint8_t mask = 0, key = 0;
    EXPECT_EQ(OruKeyboard_GetShortcut(keyboard_, 1, &mask, &key), 1);
    EXPECT_EQ(mask, ORU_KEYBOARD_MOD_SHIFT);
    EXPECT_EQ(key, 255);
    EXPECT_EQ(OruKeyboard_GetShortcut(keyboard_, 32, &mask, &key), -1);
    EXPECT_EQ(OruKeyboard_GetShortcut(keyboard_, -1, &mask, &key), -1);
}

// Key state reads 0 to 255 only.
TEST_F(KeyboardTest, StateRange)
{
    EXPECT_GE(OruKeyboard_Input(keyboard_, Down(255)), 0);
    EXPECT_EQ(OruKeyboard_State(keyboard_, 255), 1);
    EXPECT_EQ(OruKeyboard_State(keyboard_, 0), 0);
    EXPECT_EQ(OruKeyboard_State(keyboard_, 256), -1);
    EXPECT_EQ(OruKeyboard_State(keyboard_, -1), -1);
    EXPECT_EQ(OruKeyboard_State(nullptr, 1), -1);
    EXPECT_EQ(OruKeyboard_Input(nullptr, 1), -1);
    EXPECT_FALSE(OruKeyboard_RegisterCallback(keyboard_, "OnNothing", nullptr, nullptr));
}
