/*
 * Tests of the fixed strings and record renderings of the service layer,
 * with the UUID they rely on.
 */
#include "service/records.h"

#include <string>

#include <gtest/gtest.h>

#include "utils/uuid.h"

namespace
{

template <typename S> bool TailIsZero(const S& value)
{
    for (size_t i = value.length; i < sizeof(value.text); i++)
    {
        if (value.text[i] != 0)
            return false;
    }
    return true;
}

std::string Count(const std::string& text, const std::string& needle)
{
    size_t count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        count++;
    return std::to_string(count);
}

} // namespace

/* Each capacity keeps min(bytes, N) bytes (255 for the 256-byte type) and reads them back. */
TEST(FixedString, FillAndReadBack)
{
    struct Case
    {
        size_t input;
        size_t kept16;
        size_t kept32;
        size_t kept64;
        size_t kept128;
        size_t kept256;
    };
    const Case cases[] = {
        {0, 0, 0, 0, 0, 0},          {5, 5, 5, 5, 5, 5},          {16, 16, 16, 16, 16, 16},
        {17, 16, 17, 17, 17, 17},    {64, 16, 32, 64, 64, 64},    {70, 16, 32, 64, 70, 70},
        {128, 16, 32, 64, 128, 128}, {255, 16, 32, 64, 128, 255}, {300, 16, 32, 64, 128, 255},
    };
    for (const Case& c : cases)
    {
        std::string text;
        for (size_t i = 0; i < c.input; i++)
            text.push_back(static_cast<char>('a' + i % 26));
        const auto s16 = quor::records::from_text<ORU_STRING16>(text);
        const auto s32 = quor::records::from_text<ORU_STRING32>(text);
        const auto s64 = quor::records::from_text<ORU_STRING64>(text);
        const auto s128 = quor::records::from_text<ORU_STRING128>(text);
        const auto s256 = quor::records::from_text<ORU_STRING256>(text);
        EXPECT_EQ(s16.length, c.kept16) << c.input;
        EXPECT_EQ(s32.length, c.kept32) << c.input;
        EXPECT_EQ(s64.length, c.kept64) << c.input;
        EXPECT_EQ(s128.length, c.kept128) << c.input;
        EXPECT_EQ(s256.length, c.kept256) << c.input;
        EXPECT_EQ(quor::records::to_text(s16), text.substr(0, c.kept16));
        EXPECT_EQ(quor::records::to_text(s32), text.substr(0, c.kept32));
        EXPECT_EQ(quor::records::to_text(s64), text.substr(0, c.kept64));
        EXPECT_EQ(quor::records::to_text(s128), text.substr(0, c.kept128));
        EXPECT_EQ(quor::records::to_text(s256), text.substr(0, c.kept256));
        EXPECT_TRUE(TailIsZero(s16) && TailIsZero(s32) && TailIsZero(s64) && TailIsZero(s128) &&
                    TailIsZero(s256))
            << c.input;
    }
}

/* A text that fills all 64 bytes carries no terminating zero. */
TEST(FixedString, FullFieldHasNoZero)
{
    const std::string text(64, 'x');
    const ORU_STRING64 value = quor::records::from_text<ORU_STRING64>(text);
    EXPECT_EQ(value.length, 64);
    EXPECT_EQ(std::string(value.text, 64), text);
}

/* A character split by the cut, or bytes that are not UTF-8, read as the empty text. */
TEST(FixedString, InvalidUtf8ReadsEmpty)
{
    const std::string split = std::string(63, 'a') + "\xC3\xA9"; /* bytes 64 and 65 */
    EXPECT_EQ(quor::records::to_text(quor::records::from_text<ORU_STRING64>(split)), "");
    const std::string whole = std::string(62, 'a') + "\xC3\xA9";
    EXPECT_EQ(quor::records::to_text(quor::records::from_text<ORU_STRING64>(whole)), whole);
    ORU_STRING32 bad = quor::records::empty<ORU_STRING32>();
    bad.length = 2;
    bad.text[0] = static_cast<char>(0xFF);
    bad.text[1] = 'a';
    EXPECT_EQ(quor::records::to_text(bad), "");
}

/* A received length byte past the capacity takes the whole buffer. */
TEST(FixedString, LengthPastCapacity)
{
    ORU_STRING128 value = quor::records::empty<ORU_STRING128>();
    memset(value.text, 'q', sizeof(value.text));
    value.length = 200;
    EXPECT_EQ(quor::records::to_text(value), std::string(128, 'q'));
    ORU_STRING16 small = quor::records::empty<ORU_STRING16>();
    memset(small.text, 'w', sizeof(small.text));
    small.length = 255;
    EXPECT_EQ(quor::records::to_text(small), std::string(16, 'w'));
}

/* The empty value is all zero and reads back empty; texts count their bytes plus 2. */
TEST(FixedString, EmptyAndMessageSize)
{
    const ORU_STRING256 value = quor::records::empty<ORU_STRING256>();
    EXPECT_EQ(value.length, 0);
    EXPECT_TRUE(TailIsZero(value));
    EXPECT_EQ(quor::records::to_text(value), "");
    EXPECT_EQ(quor::records::message_text_size(""), 2u);
    EXPECT_EQ(quor::records::message_text_size("abc"), 5u);
}

/* Record renderings name every field in order, rectangles nested, all 16 surfaces listed. */
TEST(RecordRendering, KnownTexts)
{
    const ORU_EDGE_RECT rect = {1, -2, 300, 400};
    EXPECT_EQ(quor::records::debug_string(rect),
              "ORU_EDGE_RECT { left: 1, top: -2, right: 300, bottom: 400 }");
    const ORU_SYSTEM_INFO_HDR header = {3, 1};
    EXPECT_EQ(quor::records::debug_string(header), "ORU_SYSTEM_INFO_HDR { typ: 3, flags: 1 }");

    ORU_SURFACE_LIST_RSP_MSG response{};
    response.msg_size = 14;
    response.msg_type = 65;
    response.subtype = 2;
    response.sequenceId = 9;
    response.value = 0xC0000001u;
    EXPECT_EQ(quor::records::debug_string(response),
              "ORU_SURFACE_LIST_RSP_MSG { msg_size: 14, msg_flags: 0, msg_type: 65, subtype: 2, "
              "flags: 0, sequenceId: 9, status: 3221225473 }");

    ORU_SURFACE_DEF surface{};
    surface.size = 32;
    surface.surface_id = 2;
    surface.rect = {0, 0, 1920, 1080};
    surface.dpiX = 96;
    EXPECT_EQ(quor::records::debug_string(surface),
              "ORU_SURFACE_DEF { size: 32, flags: 0, surface_id: 2, orientation: 0, rect: "
              "ORU_EDGE_RECT { left: 0, top: 0, right: 1920, bottom: 1080 }, dpiX: 96, dpiY: 0, "
              "pct_scale_x: 0, pct_scale_y: 0, native_rect: ORU_EDGE_RECT { left: 0, top: 0, "
              "right: 0, bottom: 0 } }");

    ORU_SURFACE_LIST_REQ_MSG list{};
    list.surfaceCount = 1;
    list.desktopWidth = 1920;
    const std::string text = quor::records::debug_string(list);
    EXPECT_EQ(text.rfind("ORU_SURFACE_LIST_REQ_MSG { msg_size: 0, msg_flags: 0, msg_type: 0, "
                         "subtype: 0, flags: 0, sequenceId: 0, desktopWidth: 1920, "
                         "desktopHeight: 0, surfaceCount: 1, surfaces: [ORU_SURFACE_DEF { ",
                         0),
              0u);
    EXPECT_EQ(Count(text, "ORU_SURFACE_DEF {"), "16");
    EXPECT_EQ(text.substr(text.size() - 4), "}] }");
}

/* UUIDs parse from and print to the hyphenated text and give their RFC 4122 fields. */
TEST(Uuid, TextAndFields)
{
    const auto uuid = quor::Uuid::parse("00112233-4455-6677-8899-AABBCCDDEEFF");
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->to_string(), "00112233-4455-6677-8899-aabbccddeeff");
    const quor::Uuid::Fields fields = uuid->as_fields();
    EXPECT_EQ(fields.d1, 0x00112233u);
    EXPECT_EQ(fields.d2, 0x4455);
    EXPECT_EQ(fields.d3, 0x6677);
    EXPECT_EQ(fields.d4[0], 0x88);
    EXPECT_EQ(fields.d4[7], 0xFF);
    const char* bad[] = {"",
                         "00112233-4455-6677-8899-aabbccddeef",
                         "00112233-4455-6677-8899-aabbccddeeffa",
                         "0011223-34455-6677-8899-aabbccddeeff",
                         "00112233-4455-6677-8899-aabbccddeegg",
                         "00112233+4455-6677-8899-aabbccddeeff"};
    for (const char* text : bad)
        EXPECT_FALSE(quor::Uuid::parse(text)) << text;
    EXPECT_EQ(quor::Uuid().to_string(), "00000000-0000-0000-0000-000000000000");
}
