/*
 * Tests of the session framing: headers written in place in both forms,
 * frames cut from received bytes (with the body limit), message names,
 * session ids and rectangles.
 */
#include "core/proto.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "core/proto_test_support.h"
#include "core/session_test_support.h"

using namespace quor::proto_test;

namespace
{

/* Builds a frame with a body of length bytes of 0x5A; returns the descriptor
 * and the stream holding it. */
struct Built
{
    OruStreamPtr stream;
    ORU_MSG_FRAME frame{};
    int status = 0;
};

Built Build(size_t length, uint8_t type, uint8_t flags)
{
    Built built{WriteStream(64)};
    EXPECT_EQ(OruProto_Prologue(built.stream.get()), 1);
    EXPECT_TRUE(OruStream_CheckSafeWrite(built.stream.get(), length));
    OruStream_Fill(built.stream.get(), 0x5A, length);
    built.status = OruProto_Epilogue(built.stream.get(), &built.frame, type, flags);
    return built;
}

Bytes HeaderOf(const ORU_MSG_FRAME& frame)
{
    return Bytes(frame.frame, frame.frame + frame.header_size);
}

/* Body writers: the record's uint32_t, and one that always fails. */
int WriteU32Body(OruStream* stream, void* record)
{
    EXPECT_TRUE(OruStream_CheckSafeWrite(stream, 4));
    OruStream_WriteU32(stream, *static_cast<uint32_t*>(record));
    return 1;
}

int FailingBody(OruStream*, void*) { return -1; }

} // namespace

// Epilogue picks the header form by body length and fills the descriptor; the body stays at 6.
TEST(ProtoFrame, EpilogueHeaderForms)
{
    struct Case
    {
        size_t length;
        uint8_t type, flags;
        const char* header;
        size_t frameOffset;
    };
    const Case cases[] = {
        {0, ORU_ACTIVATE_MSG, 0, "00 00 07 80", 2},
        {5, ORU_UPDATE_MSG, 0, "05 00 42 80", 2},
        {3, 17, ORU_FRAME_KIND_CHANNEL, "03 00 11 81", 2},
        {65535, ORU_UPDATE_MSG, 0, "ff ff 42 80", 2},
        {65536, ORU_UPDATE_MSG, 0, "00 00 01 00 00 42", 0},
        {70000, 3, ORU_FRAME_KIND_CHANNEL, "70 11 01 00 01 03", 0},
    };
    for (const Case& c : cases)
    {
        Built built = Build(c.length, c.type, c.flags);
        ASSERT_EQ(built.status, 1) << c.length;
        const ORU_MSG_FRAME& f = built.frame;
        uint8_t* buffer = OruStream_Buffer(built.stream.get());
        EXPECT_EQ(ToHex(HeaderOf(f)), ToHex(Hex(c.header))) << c.length;
        EXPECT_EQ(f.frame, buffer + c.frameOffset);
        EXPECT_EQ(f.body, buffer + 6);
        EXPECT_EQ(f.body_length, c.length);
        EXPECT_EQ(f.header_size, c.frameOffset == 2 ? 4 : 6);
        EXPECT_EQ(f.frame_length, f.header_size + c.length);
        EXPECT_EQ(f.msg_type, c.type);
        EXPECT_EQ(f.msg_flags, c.frameOffset == 2 ? (c.flags | 0x80) : c.flags);
        EXPECT_EQ(OruStream_GetPosition(built.stream.get()), 6u);
        EXPECT_EQ(OruStream_GetLength(built.stream.get()), 6 + c.length);
        if (c.length)
        {
            EXPECT_EQ(f.body[c.length - 1], 0x5A);
        }
    }
}

// Prologue needs a stream at its start; Epilogue needs the reserved room and a body within the
// limit.
TEST(ProtoFrame, PrologueAndEpilogueRefusals)
{
    OruStreamPtr stream = WriteStream(16);
    OruStream_Seek(stream.get(), 1);
    EXPECT_EQ(OruProto_Prologue(stream.get()), -1);
    EXPECT_EQ(OruProto_Prologue(nullptr), -1);

    ORU_MSG_FRAME frame{};
    OruStream_SetPosition(stream.get(), 5);
    EXPECT_EQ(OruProto_Epilogue(stream.get(), &frame, 0, 0), -1);
    EXPECT_EQ(frame.frame, nullptr);

    OruStreamPtr large(OruStream_New(nullptr, 6 + ORU_PROTO_MAX_BODY_LENGTH + 1, TRUE));
    ASSERT_NE(large, nullptr);
    OruStream_SetPosition(large.get(), 6 + ORU_PROTO_MAX_BODY_LENGTH + 1);
    EXPECT_EQ(OruProto_Epilogue(large.get(), &frame, ORU_UPDATE_MSG, 0), -1);
    OruStream_SetPosition(large.get(), 6 + ORU_PROTO_MAX_BODY_LENGTH);
    EXPECT_EQ(OruProto_Epilogue(large.get(), &frame, ORU_UPDATE_MSG, 0), 1);
    EXPECT_EQ(frame.body_length, ORU_PROTO_MAX_BODY_LENGTH);
}

// WriteMsg returns the body writer's result and closes the frame around what it wrote.
TEST(ProtoFrame, WriteMsgCallsWriter)
{
    uint32_t value = 0xC0000000;
    OruStreamPtr stream = WriteStream(8);
    ORU_MSG_FRAME frame{};
    EXPECT_EQ(OruProto_WriteMsg(stream.get(), &frame, ORU_STATUS_MSG, 0, WriteU32Body, &value), 1);
    EXPECT_EQ(ToHex(Bytes(frame.frame, frame.frame + frame.frame_length)), "04000080"
                                                                           "000000c0");

    OruStreamPtr second = WriteStream(8);
    EXPECT_EQ(OruProto_WriteMsg(second.get(), &frame, ORU_STATUS_MSG, 0, FailingBody, &value), -1);
    EXPECT_EQ(OruProto_WriteMsg(second.get(), &frame, ORU_STATUS_MSG, 0, nullptr, &value), -1);
}

// SendMsg hands the framed message to the write slot and returns its result; nothing is
// written when the slot is missing or the body cannot be written.
TEST(ProtoFrame, SendMsgFramesAndWrites)
{
    uint32_t value = 0xC0000000;
    quor::session_test::FrameRecorder recorder;
    recorder.result = 7;
    const OruCallback write{"Write", OruCallback_Proc(&quor::session_test::FrameRecorder::Write),
                            &recorder};

    /* A one-byte initial stream must grow to hold the header and body. */
    EXPECT_EQ(
        OruProto_SendMsg(&write, ORU_MOUSE_MSG, ORU_FRAME_KIND_CHANNEL, WriteU32Body, &value, 1),
        7);
    ASSERT_EQ(recorder.frames.size(), 1u);
    EXPECT_EQ(recorder.frames[0].type, ORU_MOUSE_MSG);
    EXPECT_EQ(recorder.frames[0].flags, ORU_FRAME_KIND_CHANNEL);
    EXPECT_EQ(ToHex(recorder.frames[0].body), "000000c0");

    EXPECT_EQ(OruProto_SendMsg(&write, ORU_MOUSE_MSG, 0, FailingBody, &value, 16), -1);
    EXPECT_EQ(OruProto_SendMsg(&write, ORU_MOUSE_MSG, 0, nullptr, &value, 16), -1);
    EXPECT_EQ(OruProto_SendMsg(nullptr, ORU_MOUSE_MSG, 0, WriteU32Body, &value, 16), -1);
    EXPECT_EQ(recorder.frames.size(), 1u);
}

// Cutting frames: result, header form, type, flags and lengths for whole, partial and refused
// input.
TEST(ProtoFrame, ReadFrameTable)
{
    struct Case
    {
        const char* name;
        const char* bytes;
        int peek, read;
        uint16_t headerSize;
        uint32_t bodyLength;
        uint8_t type, flags;
    };
    const Case cases[] = {
        {"empty", "", 0, 0, 0, 0, 0, 0},
        {"three bytes", "00 00 07", 0, 0, 0, 0, 0, 0},
        {"short, empty body", "00 00 07 80", 1, 1, 4, 0, ORU_ACTIVATE_MSG, 0x80},
        {"short, body missing", "02 00 00 80 01", 1, 0, 4, 2, 0, 0x80},
        {"short, whole", "02 00 00 80 01 02", 1, 1, 4, 2, 0, 0x80},
        {"short, trailing bytes", "01 00 08 80 01 ff ff", 1, 1, 4, 1, 8, 0x80},
        {"short, channel data", "01 00 05 81 aa", 1, 1, 4, 1, 5, 0x81},
        {"short, kind 2", "00 00 05 82", 1, 1, 4, 0, 5, 0x82},
        {"long, small body", "05 00 00 00 00 42 01 02 03 04 05", 1, 1, 6, 5, 66, 0},
        {"long, header only", "05 00 00 00", 1, 0, 6, 5, 0, 0},
        {"long, body missing", "05 00 00 00 00 42 01", 1, 0, 6, 5, 0, 0},
        {"long, channel data", "00 00 00 00 01 09", 1, 1, 6, 0, 9, 1},
        {"long, at the limit", "00 00 00 04 00 42", 1, 0, 6, ORU_PROTO_MAX_BODY_LENGTH, 0, 0},
        {"long, over the limit", "01 00 00 04 00 42", -1, -1, 0, 0, 0, 0},
        {"long, 2 GiB - 1", "ff ff ff 7f 00 42", -1, -1, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        Bytes bytes = Hex(c.bytes);
        ORU_MSG_FRAME peek{};
        EXPECT_EQ(OruProto_PeekFrameHeader(bytes.data(), bytes.size(), &peek), c.peek) << c.name;
        ORU_MSG_FRAME frame{};
        EXPECT_EQ(OruProto_ReadFrame(bytes.data(), bytes.size(), &frame), c.read) << c.name;
        if (c.peek == 1)
        {
            EXPECT_EQ(peek.header_size, c.headerSize) << c.name;
            EXPECT_EQ(peek.body_length, c.bodyLength) << c.name;
            EXPECT_EQ(peek.frame_length, c.headerSize + c.bodyLength) << c.name;
        }
        if (c.read == 1)
        {
            EXPECT_EQ(frame.msg_type, c.type) << c.name;
            EXPECT_EQ(frame.msg_flags, c.flags) << c.name;
            EXPECT_EQ(frame.frame, bytes.data()) << c.name;
            EXPECT_EQ(frame.body, bytes.data() + c.headerSize) << c.name;
        }
    }
}

// Frame kinds come from the low four bits of the flags, whatever the header form.
TEST(ProtoFrame, FrameKind)
{
    const struct
    {
        uint8_t flags, kind;
    } cases[] = {{0x80, 0}, {0x81, 1}, {0x82, 2}, {0x00, 0}, {0x01, 1}, {0x8F, 15}};
    for (const auto& c : cases)
    {
        ORU_MSG_FRAME frame{};
        frame.msg_flags = c.flags;
        EXPECT_EQ(OruProto_GetFrameKind(&frame), c.kind) << int(c.flags);
    }
}

// What the writer closes, the reader cuts back out with the same descriptor, in both forms.
TEST(ProtoFrame, RoundTrip)
{
    for (size_t length : {size_t(0), size_t(100), size_t(65535), size_t(65536), size_t(100000)})
    {
        Built built = Build(length, ORU_UPDATE_MSG, ORU_FRAME_KIND_CHANNEL);
        ASSERT_EQ(built.status, 1);
        ORU_MSG_FRAME read{};
        ASSERT_EQ(OruProto_ReadFrame(built.frame.frame, built.frame.frame_length, &read), 1);
        EXPECT_EQ(+read.msg_type, built.frame.msg_type);
        EXPECT_EQ(+read.msg_flags, built.frame.msg_flags);
        EXPECT_EQ(+read.header_size, built.frame.header_size);
        EXPECT_EQ(+read.body_length, built.frame.body_length);
        EXPECT_EQ(+read.body, built.frame.body);
        EXPECT_EQ(OruProto_GetFrameKind(&read), ORU_FRAME_KIND_CHANNEL);
    }
}

// Every type of the table has its name; every other value is "ORU_UNKNOWN".
TEST(ProtoNames, MessageNames)
{
    const struct
    {
        int type;
        const char* name;
    } cases[] = {
        {0, "ORU_STATUS_MSG"},       {1, "ORU_HANDSHAKE_MSG"}, {2, "ORU_NEGOTIATE_MSG"},
        {3, "ORU_AUTHENTICATE_MSG"}, {4, "ORU_ASSOCIATE_MSG"}, {5, "ORU_CAPABILITIES_MSG"},
        {6, "ORU_CHANNEL_MSG"},      {7, "ORU_ACTIVATE_MSG"},  {8, "ORU_TERMINATE_MSG"},
        {64, "ORU_CONTROL_MSG"},     {65, "ORU_SURFACE_MSG"},  {66, "ORU_UPDATE_MSG"},
        {67, "ORU_INPUT_MSG"},       {68, "ORU_MOUSE_MSG"},    {69, "ORU_NETWORK_MSG"},
        {70, "ORU_ACCESS_MSG"},      {71, "ORU_DESKTOP_MSG"},  {72, "ORU_SYSTEM_MSG"},
        {73, "ORU_SESSION_MSG"},     {80, "ORU_SHARING_MSG"},  {9, "ORU_UNKNOWN"},
        {63, "ORU_UNKNOWN"},         {74, "ORU_UNKNOWN"},      {79, "ORU_UNKNOWN"},
        {81, "ORU_UNKNOWN"},         {255, "ORU_UNKNOWN"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(OruProto_GetMsgName(static_cast<uint8_t>(c.type)), c.name) << c.type;
}

// Ids of fixed dates and times: the date part, the time part and their ranges.
TEST(ProtoIds, MakeIdKnownAnswers)
{
    const struct
    {
        int year, month, day, hour, minute, ms;
        uint32_t id;
    } cases[] = {
        {2020, 1, 7, 12, 34, 789, 58394789},    // 31 + 20 + 7 = 58; 12 * 30 + 34 = 394
        {2024, 12, 31, 23, 59, 999, 427749999}, // 372 + 24 + 31 = 427; 690 + 59 = 749
        {2000, 1, 1, 0, 0, 0, 32000000},        // 31 + 0 + 1
        {2999, 12, 31, 0, 0, 0, 402000000},     // 372 + 999 + 31 = 1402
        {2020, 6, 15, 33, 10, 1500, 221000500}, // 186 + 20 + 15; (990 + 10) mod 1000 = 0
        {1999, 1, 1, 0, 0, 0, 31000000},        // 31 - 1 + 1 = 31
        {1900, 1, 1, 0, 0, 0, 932000000},       // -68 taken into 0..999
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ(OruProto_MakeId(c.year, c.month, c.day, c.hour, c.minute, c.ms), c.id)
            << c.year << "-" << c.month << "-" << c.day;
        EXPECT_EQ(OruProto_MakeLocalId(c.hour, c.minute, c.ms), c.id % 1000000);
    }
}

// ParseId accepts exactly 9 or 6 decimal digits.
TEST(ProtoIds, ParseId)
{
    const struct
    {
        const char* text;
        uint32_t value;
    } cases[] = {
        {"123456789", 123456789},
        {"000000042", 42},
        {"999999999", 999999999},
        {"012345", 12345},
        {"12345", 0},
        {"1234567", 0},
        {"1234567890", 0},
        {"12345678a", 0},
        {"-12345678", 0},
        {" 12345", 0},
        {"", 0},
        {"+12345", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(OruProto_ParseId(c.text), c.value) << c.text;
    EXPECT_EQ(OruProto_ParseId(nullptr), 0u);
}

namespace
{

struct UtcParts
{
    int year, month, day, hour, minute;
};

UtcParts NowUtc()
{
    const time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    struct tm parts = {};
    gmtime_r(&now, &parts);
    return {parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min};
}

uint32_t DatePart(const UtcParts& p) { return OruProto_MakeId(p.year, p.month, p.day, 0, 0, 0); }

uint32_t MinutePart(const UtcParts& p) { return OruProto_MakeLocalId(p.hour, p.minute, 0); }

} // namespace

// In a fresh process the first id is 123456789 and later ones carry today's UTC date and minute.
TEST(ProtoIdsDeathTest, FirstIdThenDateBasis)
{
    // The id counter is process-wide: a re-executed child starts with a fresh one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const uint32_t first = OruProto_GenerateId();
            const UtcParts before = NowUtc();
            const uint32_t later = OruProto_GenerateId();
            const UtcParts after = NowUtc();
            const uint32_t date = later / 1000000 * 1000000;
            const uint32_t minute = later % 1000000 / 1000 * 1000;
            const bool dateOk = date == DatePart(before) || date == DatePart(after);
            const bool minuteOk = minute == MinutePart(before) || minute == MinutePart(after);
            exit(first == 123456789 && later != 123456789 && dateOk && minuteOk ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

// Local ids carry the current UTC minute and stay within six digits.
TEST(ProtoIds, GenerateLocalId)
{
    const UtcParts before = NowUtc();
    const uint32_t id = OruProto_GenerateLocalId();
    const UtcParts after = NowUtc();
    EXPECT_LT(id, 1000000u);
    const uint32_t minute = id / 1000 * 1000;
    EXPECT_TRUE(minute == MinutePart(before) || minute == MinutePart(after)) << id;
}

// Rectangles travel as four little-endian 16-bit fields; short input or room is refused.
TEST(ProtoRect, ReadAndWrite)
{
    const Bytes wire = Hex("fe ff 02 00 00 80 ff 7f");
    OruStreamPtr in = ReadStream(wire);
    ORU_EDGE_RECT edge{};
    ASSERT_EQ(OruProto_ReadEdgeRect(in.get(), &edge), 1);
    EXPECT_EQ(+edge.left, -2);
    EXPECT_EQ(+edge.top, 2);
    EXPECT_EQ(+edge.right, -32768);
    EXPECT_EQ(+edge.bottom, 32767);
    OruStreamPtr out = WriteStream(1);
    ASSERT_EQ(OruProto_WriteEdgeRect(out.get(), &edge), 1);
    EXPECT_EQ(Written(out.get()), wire);

    OruStreamPtr in2 = ReadStream(wire);
    ORU_SIZE_RECT size{};
    ASSERT_EQ(OruProto_ReadSizeRect(in2.get(), &size), 1);
    EXPECT_EQ(+size.x, -2);
    EXPECT_EQ(+size.width, 0x8000);
    EXPECT_EQ(+size.height, 0x7FFF);
    OruStreamPtr out2 = WriteStream(1);
    ASSERT_EQ(OruProto_WriteSizeRect(out2.get(), &size), 1);
    EXPECT_EQ(Written(out2.get()), wire);

    OruStreamPtr shortIn = ReadStream(Hex("01 02 03 04 05 06 07"));
    EXPECT_EQ(OruProto_ReadEdgeRect(shortIn.get(), &edge), -1);
    EXPECT_EQ(OruProto_ReadSizeRect(shortIn.get(), &size), -1);
    EXPECT_EQ(OruStream_GetPosition(shortIn.get()), 0u);
}

// Getters and conversions: exact getters, 16-bit wrap in the conversions.
TEST(ProtoRect, GettersAndConversions)
{
    const ORU_EDGE_RECT edge{-10, 20, 30, 60};
    EXPECT_EQ(OruEdgeRect_GetX(&edge), -10);
    EXPECT_EQ(OruEdgeRect_GetY(&edge), 20);
    EXPECT_EQ(OruEdgeRect_GetWidth(&edge), 40);
    EXPECT_EQ(OruEdgeRect_GetHeight(&edge), 40);
    EXPECT_FALSE(OruEdgeRect_IsEmpty(&edge));
    const ORU_EDGE_RECT flat{5, 1, 5, 9}, thin{1, 7, 9, 7};
    EXPECT_TRUE(OruEdgeRect_IsEmpty(&flat));
    EXPECT_TRUE(OruEdgeRect_IsEmpty(&thin));
    const ORU_EDGE_RECT wide{-32768, 0, 32767, 1};
    EXPECT_EQ(OruEdgeRect_GetWidth(&wide), 65535);

    ORU_SIZE_RECT size{};
    OruSizeRectFromEdgeRect(&size, &edge);
    EXPECT_EQ(+size.x, -10);
    EXPECT_EQ(+size.y, 20);
    EXPECT_EQ(+size.width, 40);
    EXPECT_EQ(+size.height, 40);
    ORU_EDGE_RECT back{};
    OruEdgeRectFromSizeRect(&back, &size);
    EXPECT_EQ(+back.left, +edge.left);
    EXPECT_EQ(+back.bottom, +edge.bottom);

    const ORU_SIZE_RECT far{32000, 0, 1000, 0};
    OruEdgeRectFromSizeRect(&back, &far);
    EXPECT_EQ(+back.right, -32536);
}
