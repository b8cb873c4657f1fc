/*
 * Tests of the graphics and input messages: known bodies of UPDATE, INPUT
 * and MOUSE read back, truncations and malformed bodies refused, the region,
 * rectangle and cursor limits, the 14-byte input event record and the
 * in-place size of a graphics update.
 */
#include "core/proto_graphics.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/proto_test_support.h"

using namespace quor::proto_test;

namespace
{

void FreeCursor(_ORU_MOUSE_MSG& r) { OruProto_FreeMouseCursorDef(&r.cursor); }

uint8_t* Block(std::initializer_list<uint8_t> bytes)
{
    auto* block = static_cast<uint8_t*>(malloc(bytes.size()));
    memcpy(block, bytes.begin(), bytes.size());
    return block;
}

std::vector<Vector> GraphicsVectors()
{
    std::vector<Vector> v;
    v.push_back(Make<_ORU_UPDATE_MSG>(
        "UPDATE graphics with no data",
        "01 00 0200 0000 0500 03000000 0a00 feff 4000 2000 00000000",
        [](auto& r)
        {
            r.graphics.subtype = ORU_UPDATE_GRAPHICS;
            r.graphics.codecId = 2;
            r.graphics.frameNumber = 5;
            r.graphics.reserved2 = ORU_UPDATE_GRAPHICS_RESERVED2;
            r.graphics.rect = ORU_SIZE_RECT{10, -2, 64, 32};
        },
        OruProto_WriteUpdateMsg, OruProto_ReadUpdateMsg,
        [](const auto& r)
        {
            EXPECT_EQ(+r.graphics.codecId, 2);
            EXPECT_EQ(+r.graphics.frameNumber, 5);
            EXPECT_EQ(+r.graphics.reserved2, 3u);
            EXPECT_EQ(+r.graphics.rect.y, -2);
            EXPECT_EQ(+r.graphics.rect.height, 32);
            EXPECT_EQ(+r.graphics.dataLength, 0u);
        }));
    v.push_back(Make<_ORU_UPDATE_MSG>(
        "UPDATE refresh of the whole surface", "02 01 00 00",
        [](auto& r)
        {
            r.regions.subtype = ORU_UPDATE_REFRESH;
            r.regions.flags = ORU_UPDATE_FLAG_WHOLE_SURFACE;
            r.regions.regionCount = 3; // not sent for the whole surface
        },
        OruProto_WriteUpdateMsg, OruProto_ReadUpdateMsg,
        [](const auto& r) { EXPECT_EQ(+r.regions.regionCount, 0); }));
    v.push_back(Make<_ORU_UPDATE_MSG>(
        "UPDATE suppress of two regions", "03 00 00 02 0100 00 01 0000 0000 4000 2000 0200 07 00",
        [](auto& r)
        {
            r.regions.subtype = ORU_UPDATE_SUPPRESS;
            r.regions.reserved = 9; // sent as 0
            r.regions.regionCount = 2;
            r.regions.regions[0].value = 1;
            r.regions.regions[0].rectCount = 1;
            r.regions.regions[0].rects[0] = ORU_UPDATE_RECT{0, 0, 64, 32};
            r.regions.regions[1].value = 2;
            r.regions.regions[1].reserved = 7;
        },
        OruProto_WriteUpdateMsg, OruProto_ReadUpdateMsg,
        [](const auto& r)
        {
            ASSERT_EQ(+r.regions.regionCount, 2);
            EXPECT_EQ(+r.regions.regions[0].rects[0].right, 64);
            EXPECT_EQ(+r.regions.regions[1].value, 2);
            EXPECT_EQ(+r.regions.regions[1].reserved, 7);
        }));
    v.push_back(Make<_ORU_UPDATE_MSG>(
        "UPDATE subtype 4", "04 07",
        [](auto& r)
        {
            r.head.subtype = 4;
            r.head.flags = 7;
        },
        OruProto_WriteUpdateMsg, OruProto_ReadUpdateMsg,
        [](const auto& r) { EXPECT_EQ(+r.head.flags, 7); }));
    v.push_back(Make<_ORU_MOUSE_MSG>(
        "MOUSE position", "01 03 0a00 f6ff",
        [](auto& r)
        {
            r.subtype = ORU_MOUSE_POSITION;
            r.flags = 3;
            r.x = 10;
            r.y = -10;
        },
        OruProto_WriteMouseMsg, OruProto_ReadMouseMsg,
        [](const auto& r)
        {
            EXPECT_EQ(+r.x, 10);
            EXPECT_EQ(+r.y, -10);
        }));
    v.push_back(Make<_ORU_MOUSE_MSG>(
        "MOUSE mode", "03 00 03",
        [](auto& r)
        {
            r.subtype = ORU_MOUSE_MODE;
            r.value = ORU_MOUSE_MODE_VIEW_ONLY;
        },
        OruProto_WriteMouseMsg, OruProto_ReadMouseMsg,
        [](const auto& r) { EXPECT_EQ(+r.value, 3); }));
    v.push_back(Make<_ORU_MOUSE_MSG>(
        "MOUSE state", "04 00 02",
        [](auto& r)
        {
            r.subtype = ORU_MOUSE_STATE;
            r.value = 2;
        },
        OruProto_WriteMouseMsg, OruProto_ReadMouseMsg,
        [](const auto& r) { EXPECT_EQ(+r.value, 2); }));
    v.push_back(Make<_ORU_MOUSE_MSG>(
        "MOUSE subtype 5 is two bytes", "05 09",
        [](auto& r)
        {
            r.subtype = 5;
            r.flags = 9;
            r.x = 4; // not sent
        },
        OruProto_WriteMouseMsg, OruProto_ReadMouseMsg, [](const auto& r) { EXPECT_EQ(+r.x, 0); }));
    v.push_back(Make<_ORU_MOUSE_MSG>(
        "MOUSE cursor of 96 x 96 with 16-bit lengths",
        "02 00 02 00 0000 0100 0200 6000 6000 0000 0000 0400 01020304",
        [](auto& r)
        {
            r.subtype = ORU_MOUSE_CURSOR;
            r.cursor.kind = ORU_MOUSE_CURSOR_KIND_ALPHA;
            r.cursor.xHot = 1;
            r.cursor.yHot = 2;
            r.cursor.width = 96;
            r.cursor.height = 96;
            static uint8_t image[] = {1, 2, 3, 4};
            r.cursor.imageLength = 4;
            r.cursor.image = image;
        },
        OruProto_WriteMouseMsg, OruProto_ReadMouseMsg,
        [](const auto& r)
        {
            EXPECT_EQ(+r.cursor.cursorFlags, 0);
            EXPECT_EQ(+r.cursor.andMask, nullptr);
            ASSERT_EQ(+r.cursor.imageLength, 4u);
            EXPECT_EQ(r.cursor.image[3], 4);
        },
        FreeCursor));
    v.push_back(Make<_ORU_MOUSE_MSG>(
        "MOUSE cursor of 97 x 10 with 32-bit lengths",
        "02 00 00 01 0000 0000 0000 6100 0a00 02000000 01000000 00000000 aabb cc",
        [](auto& r)
        {
            r.subtype = ORU_MOUSE_CURSOR;
            r.cursor.kind = ORU_MOUSE_CURSOR_KIND_MONOCHROME;
            r.cursor.width = 97;
            r.cursor.height = 10;
            static uint8_t andMask[] = {0xaa, 0xbb};
            static uint8_t color[] = {0xcc};
            r.cursor.andMaskLength = 2;
            r.cursor.andMask = andMask;
            r.cursor.colorLength = 1;
            r.cursor.colorData = color;
        },
        OruProto_WriteMouseMsg, OruProto_ReadMouseMsg,
        [](const auto& r)
        {
            EXPECT_EQ(+r.cursor.cursorFlags, ORU_MOUSE_CURSOR_FLAG_LONG_LENGTHS);
            EXPECT_EQ(r.cursor.andMask[1], 0xbb);
            EXPECT_EQ(r.cursor.colorData[0], 0xcc);
            EXPECT_EQ(+r.cursor.image, nullptr);
        },
        FreeCursor));
    return v;
}

/* Collects the events an INPUT reader hands on. */
struct Events
{
    std::vector<ORU_INPUT_EVENT> seen;
    static void Handle(void* context, const ORU_INPUT_EVENT* event)
    {
        static_cast<Events*>(context)->seen.push_back(*event);
    }
};

const char* const kInputHex = "0800"
                              "01 01 6400 ffff"
                              "02 00 0000 7800"
                              "03 80 1e00"
                              "04 c0 f09f9880"
                              "04 00 41"
                              "05 00 0100"
                              "06 00 1000"
                              "09 05";

std::vector<ORU_INPUT_EVENT> InputEvents()
{
    std::vector<ORU_INPUT_EVENT> e(8);
    OruInputEvent_InitMouse(&e[0], ORU_INPUT_MOUSE, 1, 100, -1);
    OruInputEvent_InitMouse(&e[1], ORU_INPUT_SCROLL, 0, 0, 120);
    OruInputEvent_InitValue(&e[2], ORU_INPUT_KEYBOARD, 0x80, 0x1e);
    const uint8_t smile[] = {0xf0, 0x9f, 0x98, 0x80};
    EXPECT_TRUE(OruInputEvent_InitUnicode(&e[3], 0, smile, 4));
    const uint8_t a[] = {'A'};
    EXPECT_TRUE(OruInputEvent_InitUnicode(&e[4], 0, a, 1));
    OruInputEvent_InitValue(&e[5], ORU_INPUT_TOGGLE, 0, 1);
    OruInputEvent_InitValue(&e[6], ORU_INPUT_ACTION, 0, 16);
    OruInputEvent_InitValue(&e[7], 9, 5, 0x7777); // unknown: no payload travels
    return e;
}

} // namespace

// Each known body: written exactly, read back field by field, consumed whole.
TEST(ProtoGraphics, KnownAnswersAndRoundTrip) { ExpectKnownAnswers(GraphicsVectors()); }

// Every proper prefix of each known body is refused and leaves the position at 0.
TEST(ProtoGraphics, TruncatedBodiesRefused) { ExpectTruncationsRefused(GraphicsVectors()); }

// Malformed UPDATE and MOUSE bodies beyond truncation are refused.
TEST(ProtoGraphics, MalformedInput)
{
    std::string seventeenRegions = "02 00 00 11";
    for (int i = 0; i < 17; i++)
        seventeenRegions += " 0000 00 00";
    std::string seventeenRects = "03 00 00 01 0000 00 11";
    for (int i = 0; i < 17; i++)
        seventeenRects += " 0000 0000 0000 0000";
    const struct
    {
        const char* what;
        std::string hex;
        bool update;
    } cases[] = {
        {"graphics data runs past the body",
         "01 00 0200 0000 0000 03000000 0000 0000 0200 0200 05000000 01020304", true},
        {"graphics data length of 4 GiB",
         "01 00 0200 0000 0000 03000000 0000 0000 0200 0200 ffffffff", true},
        {"17 regions", seventeenRegions, true},
        {"a region of 17 rectangles", seventeenRects, true},
        {"second region missing", "02 00 00 02 0000 00 00", true},
        {"rectangles cut short", "03 00 00 01 0000 00 02 0000 0000 0000 0000", true},
        {"cursor blocks cut short", "02 00 00 00 0000 0000 0000 0100 0100 0200 0100 0100 aabb cc",
         false},
        {"cursor 32-bit length of 4 GiB",
         "02 00 02 01 0000 0000 0000 0100 0100 00000000 00000000 ffffffff 00", false},
        {"cursor block above the limit",
         "02 00 02 01 0000 0000 0000 0100 0100 00000000 00000000 01004000 00", false},
        {"cursor wider than the limit", "02 00 02 00 0000 0000 0000 0104 0100 0000 0000 0000",
         false},
        {"cursor taller than the limit", "02 00 02 00 0000 0000 0000 0100 0104 0000 0000 0000",
         false},
    };
    for (const auto& c : cases)
    {
        OruStreamPtr in = ReadStream(Hex(c.hex));
        if (c.update)
        {
            auto msg = std::make_unique<_ORU_UPDATE_MSG>();
            EXPECT_EQ(OruProto_ReadUpdateMsg(in.get(), msg.get()), -1) << c.what;
            EXPECT_EQ(+msg->graphics.data, nullptr) << c.what;
        }
        else
        {
            _ORU_MOUSE_MSG msg{};
            EXPECT_EQ(OruProto_ReadMouseMsg(in.get(), &msg), -1) << c.what;
            // Nothing stays allocated: the leak checker would report it.
            EXPECT_EQ(+msg.cursor.andMask, nullptr) << c.what;
        }
        EXPECT_EQ(OruStream_GetPosition(in.get()), 0u) << c.what;
    }
}

// Exactly 16 regions of 16 rectangles are accepted by the reader and the writer.
TEST(ProtoGraphics, RegionAndRectangleLimits)
{
    auto msg = std::make_unique<_ORU_UPDATE_MSG>();
    msg->regions.subtype = ORU_UPDATE_REFRESH;
    msg->regions.regionCount = 16;
    for (auto& region : msg->regions.regions)
        region.rectCount = 16;
    OruStreamPtr out = WriteStream();
    ASSERT_EQ(OruProto_WriteUpdateMsg(out.get(), msg.get()), 1);
    EXPECT_EQ(OruStream_GetPosition(out.get()), OruProto_SizeUpdateMsg(msg.get()));
    EXPECT_EQ(OruProto_SizeUpdateMsg(msg.get()), 4u + 16 * (4 + 16 * 8));
    OruStreamPtr in = ReadStream(Written(out.get()));
    auto back = std::make_unique<_ORU_UPDATE_MSG>();
    EXPECT_EQ(OruProto_ReadUpdateMsg(in.get(), back.get()), 1);
    EXPECT_EQ(+back->regions.regions[15].rectCount, 16);

    msg->regions.regions[3].rectCount = 17;
    OruStreamPtr refused = WriteStream();
    EXPECT_EQ(OruProto_WriteUpdateMsg(refused.get(), msg.get()), -1);
    msg->regions.regions[3].rectCount = 16;
    msg->regions.regionCount = 17;
    EXPECT_EQ(OruProto_WriteUpdateMsg(refused.get(), msg.get()), -1);
    EXPECT_EQ(OruStream_GetPosition(refused.get()), 0u);
}

// The body size of each subtype matches what the writer produces (plus the caller's data).
TEST(ProtoGraphics, SizeUpdateMsg)
{
    for (const Vector& v : GraphicsVectors())
    {
        if (std::string(v.what).rfind("UPDATE", 0) != 0)
            continue;
        OruStreamPtr in = ReadStream(Hex(v.hex));
        auto msg = std::make_unique<_ORU_UPDATE_MSG>();
        ASSERT_EQ(OruProto_ReadUpdateMsg(in.get(), msg.get()), 1) << v.what;
        EXPECT_EQ(OruProto_SizeUpdateMsg(msg.get()), Hex(v.hex).size()) << v.what;
    }
    _ORU_UPDATE_MSG graphics{};
    graphics.graphics.subtype = ORU_UPDATE_GRAPHICS;
    graphics.graphics.dataLength = 976;
    EXPECT_EQ(OruProto_SizeUpdateMsg(&graphics), 1000u);
}

// A long-header frame with a 1,000-byte graphics body is read with its data in place.
TEST(ProtoGraphics, LongFrameGraphicsUpdate)
{
    Bytes frame = Hex("e8030000 00 42");
    const Bytes fields = Hex("01 00 0200 0000 0100 03000000 0000 0000 2000 1000 d0030000");
    frame.insert(frame.end(), fields.begin(), fields.end());
    for (int i = 0; i < 976; i++)
        frame.push_back(static_cast<uint8_t>(i));
    ORU_MSG_FRAME descriptor{};
    ASSERT_EQ(OruProto_ReadFrame(frame.data(), frame.size(), &descriptor), 1);
    EXPECT_EQ(descriptor.header_size, 6);
    OruStream body;
    EXPECT_NE(OruStream_Init(&body, descriptor.body, descriptor.body_length, FALSE), nullptr);
    _ORU_UPDATE_MSG msg{};
    ASSERT_EQ(OruProto_ReadUpdateMsg(&body, &msg), 1);
    EXPECT_EQ(+msg.graphics.dataLength, 976u);
    EXPECT_EQ(+msg.graphics.data, descriptor.body + 24);
    EXPECT_EQ(OruStream_GetRemainingLength(&body), 0u);
    OruStream_Uninit(&body);
}

// The queued event record is 14 bytes with the payload at the documented offsets.
TEST(ProtoGraphics, InputEventRecordLayout)
{
    const struct
    {
        const char* what;
        ORU_INPUT_EVENT event;
        const char* hex;
    } cases[] = {
        {"mouse",
         []
         {
             ORU_INPUT_EVENT e;
             OruInputEvent_InitMouse(&e, 1, 2, 100, -1);
             return e;
         }(),
         "0e000000 00 43 01 02 0000 6400 ffff"},
        {"keyboard",
         []
         {
             ORU_INPUT_EVENT e;
             OruInputEvent_InitValue(&e, 3, 0x80, 0x1e);
             return e;
         }(),
         "0e000000 00 43 03 80 1e00 0000 0000"},
        {"unicode",
         []
         {
             ORU_INPUT_EVENT e;
             const uint8_t b[] = {0xe2, 0x82, 0xac};
             EXPECT_TRUE(OruInputEvent_InitUnicode(&e, 1, b, 3));
             return e;
         }(),
         "0e000000 00 43 04 81 e282ac 00 0000"},
    };
    for (const auto& c : cases)
    {
        Bytes raw(sizeof(ORU_INPUT_EVENT));
        memcpy(raw.data(), &c.event, raw.size());
        EXPECT_EQ(ToHex(raw), ToHex(Hex(c.hex))) << c.what;
    }
    ORU_INPUT_EVENT untouched{};
    const uint8_t five[5] = {};
    EXPECT_FALSE(OruInputEvent_InitUnicode(&untouched, 0, five, 5));
    EXPECT_FALSE(OruInputEvent_InitUnicode(&untouched, 0, five, 0));
    EXPECT_EQ(+untouched.msg_size, 0u);
}

// A batch of every event kind is written exactly and read back event by event.
TEST(ProtoGraphics, InputKnownAnswer)
{
    const std::vector<ORU_INPUT_EVENT> events = InputEvents();
    OruStreamPtr out = WriteStream(1);
    ASSERT_EQ(OruProto_WriteInputMsg(out.get(), events.data(), events.size()), 1);
    EXPECT_EQ(ToHex(Written(out.get())), ToHex(Hex(kInputHex)));

    OruStreamPtr in = ReadStream(Hex(kInputHex));
    Events seen;
    ASSERT_EQ(OruProto_ReadInputMsg(in.get(), Events::Handle, &seen), 1);
    EXPECT_EQ(OruStream_GetRemainingLength(in.get()), 0u);
    // The unknown subtype is consumed but not handed on.
    ASSERT_EQ(seen.seen.size(), 7u);
    for (size_t i = 0; i < seen.seen.size(); i++)
    {
        ORU_INPUT_EVENT expected = events[i];
        if (expected.subtype == ORU_INPUT_UNICODE)
            memset(expected.payload.bytes + OruInputEvent_GetUnicodeLength(expected.flags), 0,
                   ORU_INPUT_PAYLOAD_SIZE - OruInputEvent_GetUnicodeLength(expected.flags));
        EXPECT_EQ(memcmp(&seen.seen[i], &expected, sizeof(expected)), 0) << "event " << i;
    }
    EXPECT_EQ(+seen.seen[3].flags, 0xC0);
    EXPECT_EQ(seen.seen[3].payload.bytes[3], 0x80);
}

// INPUT with no events is the two bytes 00 00.
TEST(ProtoGraphics, InputEmpty)
{
    OruStreamPtr out = WriteStream(1);
    ASSERT_EQ(OruProto_WriteInputMsg(out.get(), nullptr, 0), 1);
    EXPECT_EQ(ToHex(Written(out.get())), "0000");
    OruStreamPtr in = ReadStream(Hex("0000"));
    EXPECT_EQ(OruProto_ReadInputMsg(in.get(), nullptr, nullptr), 1);
}

// An INPUT cut inside an event hands on the events before it and then fails.
TEST(ProtoGraphics, InputTruncatedMidEvent)
{
    const struct
    {
        const char* what;
        const char* hex;
        size_t handed;
    } cases[] = {
        {"no count", "00", 0},
        {"count without events", "0100", 0},
        {"mouse payload cut", "0300 0300 1e00 01 00 0a", 1},
        {"unicode bytes cut", "0200 04 c0 f09f98", 0},
        {"event head cut", "0200 05 00 0100 06", 1},
        {"huge count, little body", "ffff 0300 1e00", 1},
    };
    for (const auto& c : cases)
    {
        OruStreamPtr in = ReadStream(Hex(c.hex));
        Events seen;
        EXPECT_EQ(OruProto_ReadInputMsg(in.get(), Events::Handle, &seen), -1) << c.what;
        EXPECT_EQ(seen.seen.size(), c.handed) << c.what;
        EXPECT_EQ(OruStream_GetPosition(in.get()), 0u) << c.what;
    }
}

// A cursor side of 96 keeps 16-bit lengths; 97 in either direction switches to 32-bit ones.
TEST(ProtoGraphics, CursorLengthWidths)
{
    const struct
    {
        uint16_t width;
        uint16_t height;
        bool longLengths;
    } cases[] = {
        {96, 96, false}, {97, 10, true}, {10, 97, true}, {1, 1, false}, {1024, 1024, true}};
    for (const auto& c : cases)
    {
        _ORU_MOUSE_MSG msg{};
        msg.subtype = ORU_MOUSE_CURSOR;
        msg.cursor.width = c.width;
        msg.cursor.height = c.height;
        OruStreamPtr out = WriteStream(1);
        ASSERT_EQ(OruProto_WriteMouseMsg(out.get(), &msg), 1) << c.width << "x" << c.height;
        EXPECT_EQ((msg.cursor.cursorFlags & 1) != 0, c.longLengths) << c.width;
        EXPECT_EQ(OruStream_GetPosition(out.get()), 2u + 12 + (c.longLengths ? 12 : 6));
    }
}

// The cursor writer refuses what it cannot send and writes nothing.
TEST(ProtoGraphics, CursorWriterRefusals)
{
    std::vector<uint8_t> big(70000);
    const struct
    {
        const char* what;
        uint16_t width;
        uint32_t imageLength;
        uint8_t* image;
    } cases[] = {
        {"side above the limit", 1025, 0, nullptr},
        {"block without data", 32, 4, nullptr},
        {"block too long for 16-bit lengths", 96, 70000, big.data()},
    };
    for (const auto& c : cases)
    {
        _ORU_MOUSE_MSG msg{};
        msg.subtype = ORU_MOUSE_CURSOR;
        msg.cursor.width = c.width;
        msg.cursor.height = 1;
        msg.cursor.imageLength = c.imageLength;
        msg.cursor.image = c.image;
        OruStreamPtr out = WriteStream(1);
        EXPECT_EQ(OruProto_WriteMouseMsg(out.get(), &msg), -1) << c.what;
        EXPECT_EQ(OruStream_GetPosition(out.get()), 0u) << c.what;
    }
}

// Freeing a cursor definition releases its blocks and clears the pointers; NULL is ignored.
TEST(ProtoGraphics, FreeMouseCursorDef)
{
    ORU_MOUSE_CURSOR_DEF cursor{};
    cursor.andMask = Block({1});
    cursor.image = Block({2});
    cursor.imageLength = 1;
    OruProto_FreeMouseCursorDef(&cursor);
    EXPECT_EQ(+cursor.andMask, nullptr);
    EXPECT_EQ(+cursor.image, nullptr);
    EXPECT_EQ(+cursor.imageLength, 1u);
    OruProto_FreeMouseCursorDef(nullptr);
}
