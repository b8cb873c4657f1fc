/*
 * Tests of input and mouse: the event queue (order across growth and
 * wrap-around, all-or-nothing batches, the per-kind sizes kept, the queue
 * event, the capacity limit), the input flags and view-only switch, the
 * MOUSE messages each side sends and handles, and the input-action list.
 */
#include "core/input.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/session_test_support.h"
#include "utils/event.h"
#include "utils/log_capture_test.h"

using namespace quor::session_test;

namespace
{

ORU_INPUT_EVENT Key(uint16_t value)
{
    ORU_INPUT_EVENT event;
    OruInputEvent_InitValue(&event, ORU_INPUT_KEYBOARD, 0, value);
    return event;
}

struct InputDeleter
{
    void operator()(OruInput* input) const { OruInput_Free(input); }
};
using Input = std::unique_ptr<OruInput, InputDeleter>;

/* Takes every queued event and returns their keyboard values in order. */
std::vector<uint16_t> Drain(OruInput* input)
{
    std::vector<uint16_t> values;
    ORU_INPUT_EVENT event;
    for (int i = 0; i < ORU_INPUT_QUEUE_MAX_CAPACITY && OruInput_GetMessage(input, &event) == 1;
         i++)
        values.push_back(static_cast<uint16_t>(event.payload.fields.value));
    return values;
}

std::vector<uint16_t> Range(uint16_t first, uint16_t count)
{
    std::vector<uint16_t> values;
    for (uint16_t i = 0; i < count; i++)
        values.push_back(static_cast<uint16_t>(first + i));
    return values;
}

BOOL IsSet(HANDLE event) { return oru_wait_single(event, 0) == 0; }

} // namespace

// A new object starts empty with 32 slots, enabled but not allowed, and its event not set.
TEST(InputQueue, NewObject)
{
    Input input(OruInput_New(ORU_INPUT_SIDE_VIEWER));
    ASSERT_NE(input, nullptr);
    EXPECT_EQ(OruInput_GetQueueSize(input.get()), 0);
    EXPECT_EQ(OruInput_GetQueueCapacity(input.get()), 32);
    EXPECT_FALSE(IsSet(OruInput_GetQueueEvent(input.get())));
    EXPECT_FALSE(OruInput_IsAllowed(input.get()));
    EXPECT_FALSE(OruInput_IsEnabled(input.get()));
    ORU_INPUT_EVENT event;
    EXPECT_EQ(OruInput_GetMessage(input.get(), &event), -1);
    EXPECT_FALSE(OruInput_PeekMessage(input.get(), &event, TRUE));
}

// The 33rd event doubles the queue to 64 slots and the order is kept.
TEST(InputQueue, GrowthKeepsOrder)
{
    Input input(OruInput_New(ORU_INPUT_SIDE_VIEWER));
    for (uint16_t i = 0; i < 33; i++)
    {
        ORU_INPUT_EVENT event = Key(i);
        ASSERT_EQ(OruInput_DispatchMessage(input.get(), &event), 1);
    }
    EXPECT_EQ(OruInput_GetQueueCapacity(input.get()), 64);
    EXPECT_EQ(OruInput_GetQueueSize(input.get()), 33);
    EXPECT_EQ(Drain(input.get()), Range(0, 33));
}

// After 20 are taken and 40 more queued, the wrapped ring keeps its order through the next growth.
TEST(InputQueue, WrappedGrowthKeepsOrder)
{
    Input input(OruInput_New(ORU_INPUT_SIDE_VIEWER));
    uint16_t next = 0;
    auto queue = [&](int n)
    {
        for (int i = 0; i < n; i++)
        {
            ORU_INPUT_EVENT event = Key(next++);
            ASSERT_EQ(OruInput_DispatchMessage(input.get(), &event), 1);
        }
    };
    queue(33);
    ORU_INPUT_EVENT taken[20];
    ASSERT_EQ(OruInput_GetMessages(input.get(), taken, 20), 1);
    EXPECT_EQ(+taken[19].payload.fields.value, 19);
    queue(40);
    EXPECT_EQ(OruInput_GetQueueCapacity(input.get()), 64);
    queue(12); /* fills the 64 slots, then grows while wrapped */
    EXPECT_EQ(OruInput_GetQueueCapacity(input.get()), 128);
    EXPECT_EQ(OruInput_GetQueueSize(input.get()), 65);
    EXPECT_EQ(Drain(input.get()), Range(20, 65));
}

// A batch is taken whole or not at all.
TEST(InputQueue, GetMessagesAllOrNothing)
{
    Input input(OruInput_New(ORU_INPUT_SIDE_VIEWER));
    for (uint16_t i = 0; i < 4; i++)
    {
        ORU_INPUT_EVENT event = Key(i);
        EXPECT_EQ(OruInput_DispatchMessage(input.get(), &event), 1);
    }
    ORU_INPUT_EVENT events[5];
    EXPECT_EQ(OruInput_GetMessages(input.get(), events, 5), -1);
    EXPECT_EQ(OruInput_GetQueueSize(input.get()), 4);
    EXPECT_EQ(OruInput_GetMessages(input.get(), events, 4), 1);
    EXPECT_EQ(+events[3].payload.fields.value, 3);
    EXPECT_EQ(OruInput_GetQueueSize(input.get()), 0);
    EXPECT_EQ(OruInput_GetMessages(input.get(), events, 0), 1);
}

// Each kind keeps only its own bytes; the rest of the slot reads back as zero.
TEST(InputQueue, PerKindSizes)
{
    const struct
    {
        uint8_t subtype;
        size_t size;
    } cases[] = {{ORU_INPUT_MOUSE, 14},
                 {ORU_INPUT_SCROLL, 14},
                 {ORU_INPUT_KEYBOARD, 10},
                 {ORU_INPUT_UNICODE, 12},
                 {ORU_INPUT_TOGGLE, 10},
                 {ORU_INPUT_ACTION, 10},
                 {0, 14},
                 {7, 14},
                 {255, 14}};
    Input input(OruInput_New(ORU_INPUT_SIDE_VIEWER));
    for (const auto& c : cases)
    {
        uint8_t raw[ORU_INPUT_EVENT_SIZE];
        memset(raw, 0xAB, sizeof(raw));
        ORU_INPUT_EVENT event;
        memcpy(&event, raw, sizeof(event));
        event.subtype = c.subtype;
        EXPECT_EQ(OruInput_ValidateInputMsgSize(&event), c.size) << int(c.subtype);
        ASSERT_EQ(OruInput_DispatchMessage(input.get(), &event), 1);
        ORU_INPUT_EVENT out;
        memset(&out, 0x55, sizeof(out));
        ASSERT_EQ(OruInput_GetMessage(input.get(), &out), 1);
        const auto* bytes = reinterpret_cast<const uint8_t*>(&out);
        const auto* sent = reinterpret_cast<const uint8_t*>(&event);
        for (size_t i = 0; i < ORU_INPUT_EVENT_SIZE; i++)
            EXPECT_EQ(bytes[i], i < c.size ? sent[i] : 0) << int(c.subtype) << " byte " << i;
    }
}

// An unknown kind is logged as a warning with its number.
TEST(InputQueue, UnknownKindLogged)
{
    OruLogCapture capture;
    ORU_INPUT_EVENT event = Key(1);
    event.subtype = 9;
    EXPECT_EQ(OruInput_ValidateInputMsgSize(&event), 14u);
    const std::vector<std::string> lines = capture.Texts();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], "Unknown input msg type : typeId -> 9");
}

// The queue event is set while events wait and reset when the last one is taken or cleared.
TEST(InputQueue, QueueEventAndPeek)
{
    Input input(OruInput_New(ORU_INPUT_SIDE_VIEWER));
    HANDLE event = OruInput_GetQueueEvent(input.get());
    ORU_INPUT_EVENT a = Key(1), b = Key(2), out;
    EXPECT_EQ(OruInput_DispatchMessage(input.get(), &a), 1);
    EXPECT_EQ(OruInput_DispatchMessage(input.get(), &b), 1);
    EXPECT_TRUE(IsSet(event));
    ASSERT_TRUE(OruInput_PeekMessage(input.get(), &out, FALSE));
    EXPECT_EQ(+out.payload.fields.value, 1);
    EXPECT_EQ(OruInput_GetQueueSize(input.get()), 2);
    ASSERT_TRUE(OruInput_PeekMessage(input.get(), &out, TRUE));
    EXPECT_EQ(OruInput_GetQueueSize(input.get()), 1);
    EXPECT_TRUE(IsSet(event));
    ASSERT_EQ(OruInput_GetMessage(input.get(), &out), 1);
    EXPECT_EQ(+out.payload.fields.value, 2);
    EXPECT_FALSE(IsSet(event));

    EXPECT_EQ(OruInput_DispatchMessage(input.get(), &a), 1);
    EXPECT_EQ(OruInput_ClearMessages(input.get()), 0);
    EXPECT_EQ(OruInput_GetQueueSize(input.get()), 0);
    EXPECT_FALSE(IsSet(event));
    EXPECT_EQ(OruInput_DispatchMessage(input.get(), &b), 1);
    EXPECT_EQ(Drain(input.get()), std::vector<uint16_t>{2});
}

// A queue at its largest refuses the next event and keeps the ones it holds.
TEST(InputQueue, CapacityLimit)
{
    Input input(OruInput_New(ORU_INPUT_SIDE_VIEWER));
    for (int i = 0; i < ORU_INPUT_QUEUE_MAX_CAPACITY; i++)
    {
        ORU_INPUT_EVENT event = Key(static_cast<uint16_t>(i));
        ASSERT_EQ(OruInput_DispatchMessage(input.get(), &event), 1) << i;
    }
    ORU_INPUT_EVENT extra = Key(7);
    EXPECT_EQ(OruInput_DispatchMessage(input.get(), &extra), -1);
    EXPECT_EQ(OruInput_GetQueueSize(input.get()), ORU_INPUT_QUEUE_MAX_CAPACITY);
    ORU_INPUT_EVENT first;
    ASSERT_EQ(OruInput_GetMessage(input.get(), &first), 1);
    EXPECT_EQ(+first.payload.fields.value, 0);
}

// Two producers and the caller as consumer: every event arrives once, each producer's in order.
TEST(InputQueue, ConcurrentProducers)
{
    Input input(OruInput_New(ORU_INPUT_SIDE_VIEWER));
    const uint16_t perProducer = 1000;
    auto produce = [&](uint16_t base)
    {
        for (uint16_t i = 0; i < perProducer; i++)
        {
            ORU_INPUT_EVENT event = Key(static_cast<uint16_t>(base + i));
            EXPECT_EQ(OruInput_DispatchMessage(input.get(), &event), 1);
        }
    };
    std::thread a(produce, 0);
    std::thread b(produce, 10000);
    a.join();
    b.join();
    const std::vector<uint16_t> values = Drain(input.get());
    ASSERT_EQ(values.size(), 2u * perProducer);
    std::vector<uint16_t> fromA, fromB;
    for (uint16_t v : values)
        (v < 10000 ? fromA : fromB).push_back(v);
    EXPECT_EQ(fromA, Range(0, perProducer));
    EXPECT_EQ(fromB, Range(10000, perProducer));
}

// Input reaches the machine only when allowed, enabled and not suspended.
TEST(InputFlags, IsEnabledTruthTable)
{
    Input input(OruInput_New(ORU_INPUT_SIDE_SHARER));
    for (int bits = 0; bits < 8; bits++)
    {
        const BOOL allowed = bits & 1, enabled = (bits >> 1) & 1, suspended = (bits >> 2) & 1;
        OruInput_SetAllowed(input.get(), allowed);
        OruInput_SetEnabled(input.get(), enabled);
        OruInput_SetSuspended(input.get(), suspended);
        EXPECT_EQ(OruInput_IsEnabled(input.get()), allowed && enabled && !suspended) << bits;
        EXPECT_EQ(OruInput_IsAllowed(input.get()), allowed);
        EXPECT_EQ(OruInput_IsSuspended(input.get()), suspended);
    }
    EXPECT_FALSE(OruInput_IsEnabled(nullptr));
}

namespace
{

/* An input object with a recording "Write" and recording mouse callbacks. */
class MouseTest : public ::testing::Test
{
protected:
    void Make(uint8_t side)
    {
        input_.reset(OruInput_New(side));
        ASSERT_NE(input_, nullptr);
        OruInput* in = input_.get();
        EXPECT_TRUE(
            OruInput_RegisterCallback(in, "Write", OruCallback_Proc(FrameRecorder::Write), &sent_));
        EXPECT_TRUE(
            OruInput_RegisterCallback(in, "OnMousePosition", OruCallback_Proc(OnPosition), this));
        EXPECT_TRUE(
            OruInput_RegisterCallback(in, "OnMouseCursor", OruCallback_Proc(OnCursor), this));
        EXPECT_TRUE(OruInput_RegisterCallback(in, "OnMouseState", OruCallback_Proc(OnState), this));
        EXPECT_TRUE(OruInput_RegisterCallback(in, "OnMouseMode", OruCallback_Proc(OnMode), this));
    }

    int Receive(const Bytes& body)
    {
        Bytes copy = body;
        copy.push_back(0);
        OruStream* stream = OruStream_New(copy.data(), body.size(), FALSE);
        const int result = OruInput_RecvMouseMsg(input_.get(), stream);
        OruStream_Free(stream);
        return result;
    }

    static MouseTest* Self(void* context) { return static_cast<MouseTest*>(context); }
    static void OnPosition(void* context, OruInput*, uint8_t flags, int32_t x, int32_t y)
    {
        Self(context)->events_.push_back("position:" + std::to_string(flags) + ":" +
                                         std::to_string(x) + ":" + std::to_string(y));
    }
    static void OnCursor(void* context, OruInput*, ORU_MOUSE_CURSOR_DEF* cursor)
    {
        std::string text = "cursor:" + std::to_string(cursor->width) + "x" +
                           std::to_string(cursor->height) + ":" +
                           std::to_string(cursor->imageLength);
        if (cursor->image)
            text += ":" + std::to_string(cursor->image[0]);
        Self(context)->events_.push_back(text);
    }
    static void OnState(void* context, OruInput*, uint8_t state)
    {
        Self(context)->events_.push_back("state:" + std::to_string(state));
    }
    static void OnMode(void* context, OruInput*, uint8_t mode)
    {
        Self(context)->events_.push_back("mode:" + std::to_string(mode));
    }

    Input input_;
    FrameRecorder sent_;
    std::vector<std::string> events_;
};

using Events = std::vector<std::string>;

/* A MOUSE cursor body of kind 2 with a 2 x 2 image whose bytes count up. */
Bytes CursorBody()
{
    Bytes body = {2, 0, 2, 0, 0, 0, 1, 0, 1, 0, 2, 0, 2, 0, 0, 0, 0, 0, 16, 0};
    for (uint8_t i = 0; i < 16; i++)
        body.push_back(static_cast<uint8_t>(i + 1));
    return body;
}

} // namespace

// The viewer's view-only switch sends mode 3 then 1; while suspended it does nothing.
TEST_F(MouseTest, ViewerTogglesViewOnly)
{
    Make(ORU_INPUT_SIDE_VIEWER);
    OruInput_SetAllowed(input_.get(), TRUE);
    EXPECT_EQ(OruInput_ToggleViewOnlyMode(input_.get()), 1);
    EXPECT_FALSE(OruInput_IsEnabled(input_.get()));
    EXPECT_EQ(OruInput_GetMouseMode(input_.get()), ORU_MOUSE_MODE_VIEW_ONLY);
    EXPECT_EQ(OruInput_ToggleViewOnlyMode(input_.get()), 1);
    EXPECT_TRUE(OruInput_IsEnabled(input_.get()));
    ASSERT_EQ(sent_.frames.size(), 2u);
    EXPECT_EQ(sent_.frames[0].type, ORU_MOUSE_MSG);
    EXPECT_EQ(sent_.frames[0].body, (Bytes{3, 0, 3}));
    EXPECT_EQ(sent_.frames[1].body, (Bytes{3, 0, 1}));

    OruInput_SetSuspended(input_.get(), TRUE);
    EXPECT_EQ(OruInput_ToggleViewOnlyMode(input_.get()), 1);
    EXPECT_EQ(sent_.frames.size(), 2u);
    EXPECT_EQ(OruInput_GetMouseMode(input_.get()), ORU_MOUSE_MODE_CONTROL);
    OruInput_SetSuspended(input_.get(), FALSE);
    EXPECT_TRUE(OruInput_IsEnabled(input_.get()));
}

// On the sharer the switch flips enabled but sends nothing.
TEST_F(MouseTest, SharerToggleSendsNothing)
{
    Make(ORU_INPUT_SIDE_SHARER);
    OruInput_SetAllowed(input_.get(), TRUE);
    EXPECT_EQ(OruInput_ToggleViewOnlyMode(input_.get()), 1);
    EXPECT_FALSE(OruInput_IsEnabled(input_.get()));
    EXPECT_TRUE(sent_.frames.empty());
}

// A view-only mode from the viewer disables input on the sharer until another mode arrives.
TEST_F(MouseTest, SharerHandlesMouseMode)
{
    Make(ORU_INPUT_SIDE_SHARER);
    OruInput_SetAllowed(input_.get(), TRUE);
    OruLogCapture capture;
    const struct
    {
        uint8_t mode;
        BOOL enabled;
    } steps[] = {{3, FALSE}, {3, FALSE}, {1, TRUE}, {3, FALSE}, {2, TRUE}};
    for (const auto& s : steps)
    {
        EXPECT_EQ(Receive({3, 0, s.mode}), 1);
        EXPECT_EQ(OruInput_IsEnabled(input_.get()), s.enabled) << int(s.mode);
        EXPECT_EQ(OruInput_GetMouseMode(input_.get()), s.mode);
    }
    EXPECT_EQ(events_, (Events{"mode:3", "mode:3", "mode:1", "mode:3", "mode:2"}));
    const std::vector<std::string> lines = capture.Texts();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "MouseMode: 3 enabled: 0 allowed: 1");
    EXPECT_EQ(lines[2], "MouseMode: 1 enabled: 1 allowed: 1");
}

// The viewer turns position, cursor and state messages into its callbacks.
TEST_F(MouseTest, ViewerHandlesMouseMessages)
{
    Make(ORU_INPUT_SIDE_VIEWER);
    EXPECT_EQ(Receive({1, 7, 0xFE, 0xFF, 0x10, 0x00}), 1);
    EXPECT_EQ(Receive(CursorBody()), 1);
    EXPECT_EQ(Receive({4, 0, 9}), 1);
    EXPECT_EQ(Receive({3, 0, 3}), 1);       /* a mode is for the sharer */
    EXPECT_EQ(Receive({5, 0}), 1);          /* no such subtype */
    EXPECT_EQ(Receive({1, 0, 1}), 1);       /* truncated */
    EXPECT_EQ(Receive({2, 0, 2, 0, 0}), 1); /* truncated cursor */
    EXPECT_EQ(events_, (Events{"position:7:-2:16", "cursor:2x2:16:1", "state:9"}));
    EXPECT_EQ(OruInput_GetMouseState(input_.get()), 9);
    EXPECT_EQ(OruInput_GetMouseMode(input_.get()), 0);
}

// The sharer ignores the viewer-side subtypes, and a cursor it reads is still freed.
TEST_F(MouseTest, SharerIgnoresViewerSubtypes)
{
    Make(ORU_INPUT_SIDE_SHARER);
    EXPECT_EQ(Receive({1, 0, 1, 0, 1, 0}), 1);
    EXPECT_EQ(Receive(CursorBody()), 1);
    EXPECT_EQ(Receive({4, 0, 9}), 1);
    EXPECT_TRUE(events_.empty());
    EXPECT_EQ(OruInput_GetMouseState(input_.get()), 0);
}

// Each sending function works on its own side only and reports 0 on the other, -1 for NULL.
TEST_F(MouseTest, SendFunctionsBySide)
{
    ORU_MOUSE_CURSOR_DEF cursor{};
    Make(ORU_INPUT_SIDE_VIEWER);
    EXPECT_EQ(OruInput_SetMouseMode(input_.get(), 3), 1);
    EXPECT_EQ(OruInput_SetMouseState(input_.get(), 1), 0);
    EXPECT_EQ(OruInput_SendMousePosition(input_.get(), 0, 1, 2), 0);
    EXPECT_EQ(OruInput_SendMouseCursor(input_.get(), &cursor), 0);
    ASSERT_EQ(sent_.frames.size(), 1u);
    EXPECT_EQ(sent_.frames[0].body, (Bytes{3, 0, 3}));

    sent_.frames.clear();
    Make(ORU_INPUT_SIDE_SHARER);
    EXPECT_EQ(OruInput_SetMouseMode(input_.get(), 3), 0);
    EXPECT_EQ(OruInput_SetMouseState(input_.get(), 2), 1);
    EXPECT_EQ(OruInput_GetMouseState(input_.get()), 2);
    sent_.result = 42;
    EXPECT_EQ(OruInput_SendMousePosition(input_.get(), 5, -3, 300), 42);
    ASSERT_EQ(sent_.frames.size(), 2u);
    EXPECT_EQ(sent_.frames[0].body, (Bytes{4, 0, 2}));
    EXPECT_EQ(sent_.frames[1].body, (Bytes{1, 5, 0xFD, 0xFF, 0x2C, 0x01}));

    EXPECT_EQ(OruInput_SetMouseMode(nullptr, 1), -1);
    EXPECT_EQ(OruInput_SetMouseState(nullptr, 1), -1);
    EXPECT_EQ(OruInput_SendMousePosition(nullptr, 0, 0, 0), -1);
    EXPECT_EQ(OruInput_ToggleViewOnlyMode(nullptr), -1);
}

// A cursor wider than 96 pixels goes out with 32-bit lengths and the caller's flag is set.
TEST_F(MouseTest, SendCursorLongLengths)
{
    Make(ORU_INPUT_SIDE_SHARER);
    std::vector<uint8_t> image(97 * 1 * 4, 0x7F);
    ORU_MOUSE_CURSOR_DEF cursor{};
    cursor.kind = ORU_MOUSE_CURSOR_KIND_ALPHA;
    cursor.width = 97;
    cursor.height = 1;
    cursor.imageLength = static_cast<uint32_t>(image.size());
    cursor.image = image.data();
    EXPECT_EQ(OruInput_SendMouseCursor(input_.get(), &cursor), 1);
    EXPECT_EQ(cursor.cursorFlags & ORU_MOUSE_CURSOR_FLAG_LONG_LENGTHS, 1);
    ASSERT_EQ(sent_.frames.size(), 1u);
    EXPECT_EQ(sent_.frames[0].body.size(), 2u + 12 + 12 + image.size());

    cursor.imageLength = 10;
    cursor.image = nullptr; /* a block announced but missing cannot be written */
    EXPECT_EQ(OruInput_SendMouseCursor(input_.get(), &cursor), -1);
}

// The action list: first entry decides, bit 0 disables, and 255 entries at most.
TEST(InputActions, ListAndLookup)
{
    ORU_INPUT_ACTION_LIST list{};
    const uint16_t offered[] = {16, 17, 18, 20, 21, 22, 23};
    for (uint16_t id : offered)
        EXPECT_EQ(OruInputActionList_Add(&list, id, id == 18 ? 1 : 0), 1);
    EXPECT_EQ(OruInputActionList_Add(&list, 17, 1), 1); /* a later duplicate */
    Input input(OruInput_New(ORU_INPUT_SIDE_SHARER));
    EXPECT_EQ(OruInput_SetActionList(input.get(), nullptr), -1);
    EXPECT_EQ(OruInput_SetActionList(input.get(), &list), 1);
    const struct
    {
        uint16_t id;
        BOOL enabled;
    } cases[] = {{16, TRUE}, {17, TRUE}, {18, FALSE}, {19, FALSE}, {23, TRUE}, {0, FALSE}};
    for (const auto& c : cases)
        EXPECT_EQ(OruInput_IsActionEnabled(input.get(), c.id), c.enabled) << c.id;
    ASSERT_NE(OruInputActionList_Find(&list, 18), nullptr);
    EXPECT_EQ(+OruInputActionList_Find(&list, 18)->flags, 1);
    EXPECT_EQ(OruInputActionList_Find(&list, 99), nullptr);

    ORU_INPUT_ACTION_LIST full{};
    for (int i = 0; i < 255; i++)
        ASSERT_EQ(OruInputActionList_Add(&full, static_cast<uint16_t>(i), 0), 1);
    EXPECT_EQ(OruInputActionList_Add(&full, 300, 0), 0);
    ORU_INPUT_ACTION_LIST copy{};
    OruInputActionList_Copy(&copy, &full);
    EXPECT_EQ(copy.count, 255);
    EXPECT_EQ(+copy.actions[254].actionId, 254);
}
