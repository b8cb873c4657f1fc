/*
 * Tests of the control messages: known bodies of CHANNEL, ACTIVATE,
 * TERMINATE, ACCESS, SURFACE, SHARING, DESKTOP and SESSION read back and
 * truncations refused; the CHANNEL and SURFACE limits and skips; the
 * CHANNEL traces.
 */
#include "core/proto_control.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/proto_test_support.h"
#include "utils/log_capture_test.h"

using namespace quor::proto_test;

namespace
{

void SetName(ORU_STRING64& name, const char* text)
{
    name.length = static_cast<uint8_t>(strlen(text));
    memcpy(name.text, text, name.length + 1);
}

void SetText(ORU_STRING256& name, const char* text)
{
    name.length = static_cast<uint8_t>(strlen(text));
    memcpy(name.text, text, name.length + 1);
}

ORU_SURFACE_DEF Def(uint16_t flags, uint16_t id, int16_t l, int16_t t, int16_t r, int16_t b)
{
    ORU_SURFACE_DEF d{};
    d.size = 16;
    d.flags = flags;
    d.surface_id = id;
    d.rect = ORU_EDGE_RECT{l, t, r, b};
    return d;
}

std::vector<Vector> ControlVectors()
{
    std::vector<Vector> v;
    v.push_back(Make<_ORU_CHANNEL_MSG>(
        "CHANNEL list request, two channels",
        "01 00 02 04000000 09 636c6970626f617264 00 00000000 04 63686174 00",
        [](auto& r)
        {
            r.subtype = ORU_CHANNEL_LIST_REQ;
            r.count = 2;
            r.channels[0].flags = 4;
            SetName(r.channels[0].name, "clipboard");
            SetName(r.channels[1].name, "chat");
        },
        OruProto_WriteChannelMsg, OruProto_ReadChannelMsg,
        [](const auto& r)
        {
            ASSERT_EQ(+r.count, 2);
            EXPECT_EQ(+r.channels[0].flags, 4u);
            EXPECT_STREQ(+r.channels[0].name.text, "clipboard");
            EXPECT_STREQ(+r.channels[1].name.text, "chat");
        }));
    v.push_back(Make<_ORU_CHANNEL_MSG>(
        "CHANNEL stop response, empty", "0a 03 00",
        [](auto& r)
        {
            r.subtype = ORU_CHANNEL_STOP_RSP;
            r.flags = 3;
        },
        OruProto_WriteChannelMsg, OruProto_ReadChannelMsg,
        [](const auto& r) { EXPECT_EQ(+r.count, 0); }));
    v.push_back(Make<_ORU_CHANNEL_MSG>(
        "CHANNEL subtype 11", "0b 00",
        [](auto& r)
        {
            r.subtype = 11;
            r.count = 5; // not written for this subtype
        },
        OruProto_WriteChannelMsg, OruProto_ReadChannelMsg,
        [](const auto& r)
        {
            EXPECT_EQ(+r.subtype, 11);
            EXPECT_EQ(+r.count, 0);
        }));
    v.push_back(Make<_ORU_ACTIVATE_MSG>(
        "ACTIVATE", "00000000", [](auto&) {}, OruProto_WriteActivateMsg, OruProto_ReadActivateMsg,
        [](const auto& r) { EXPECT_EQ(+r.reserved, 0u); }));
    v.push_back(Make<_ORU_TERMINATE_MSG>(
        "TERMINATE", "00000000 01000180", [](auto& r) { r.status = 0x80010001; },
        OruProto_WriteTerminateMsg, OruProto_ReadTerminateMsg,
        [](const auto& r) { EXPECT_EQ(+r.status, 0x80010001u); }));
    v.push_back(Make<_ORU_ACCESS_MSG>(
        "ACCESS request", "01 00 0300 1e00",
        [](auto& r)
        {
            r.subtype = ORU_ACCESS_REQUEST;
            r.featureId = 3;
            r.value = 30;
        },
        OruProto_WriteAccessMsg, OruProto_ReadAccessMsg,
        [](const auto& r)
        {
            EXPECT_EQ(+r.featureId, 3);
            EXPECT_EQ(+r.value, 30);
        }));
    v.push_back(Make<_ORU_ACCESS_MSG>(
        "ACCESS refused response", "02 80 0400 0200",
        [](auto& r)
        {
            r.subtype = ORU_ACCESS_RESPONSE;
            r.flags = ORU_ACCESS_FLAG_REFUSED;
            r.featureId = 4;
            r.value = 2;
        },
        OruProto_WriteAccessMsg, OruProto_ReadAccessMsg,
        [](const auto& r) { EXPECT_EQ(+r.flags, 0x80); }));
    v.push_back(Make<_ORU_ACCESS_MSG>(
        "ACCESS notification", "03 00 0600 0100",
        [](auto& r)
        {
            r.subtype = ORU_ACCESS_NOTIFICATION;
            r.featureId = 6;
            r.value = 1;
        },
        OruProto_WriteAccessMsg, OruProto_ReadAccessMsg,
        [](const auto& r) { EXPECT_EQ(+r.value, 1); }));
    v.push_back(Make<_ORU_ACCESS_MSG>(
        "ACCESS subtype 4", "04 00",
        [](auto& r)
        {
            r.subtype = 4;
            r.featureId = 9; // not written for this subtype
        },
        OruProto_WriteAccessMsg, OruProto_ReadAccessMsg,
        [](const auto& r) { EXPECT_EQ(+r.featureId, 0); }));
    v.push_back(Make<_ORU_SURFACE_MSG>(
        "SURFACE list, two surfaces",
        "01 00 0700 000f 7004 02 "
        "1000 1900 0100 0000 0000 0000 8007 3804 "
        "1000 0000 0200 0100 8007 0000 000f 3804",
        [](auto& r)
        {
            r.list.subtype = ORU_SURFACE_LIST_REQ;
            r.list.sequenceId = 7;
            r.list.desktopWidth = 3840;
            r.list.desktopHeight = 1136;
            r.list.surfaceCount = 2;
            r.list.surfaces[0] = Def(0x19, 1, 0, 0, 1920, 1080);
            r.list.surfaces[0].dpiX = 96; // does not travel
            r.list.surfaces[1] = Def(0, 2, 1920, 0, 3840, 1080);
            r.list.surfaces[1].orientation = 1;
        },
        OruProto_WriteSurfaceMsg, OruProto_ReadSurfaceMsg,
        [](const auto& r)
        {
            EXPECT_EQ(+r.list.sequenceId, 7);
            ASSERT_EQ(+r.list.surfaceCount, 2);
            EXPECT_EQ(+r.list.surfaces[0].flags, 0x19);
            EXPECT_EQ(+r.list.surfaces[0].dpiX, 0);
            EXPECT_EQ(+r.list.surfaces[1].orientation, 1);
            EXPECT_EQ(+r.list.surfaces[1].rect.right, 3840);
        }));
    v.push_back(Make<_ORU_SURFACE_MSG>(
        "SURFACE short list", "03 00 0100 2003 5802 01 1000 0800 0500 0000 0000 0000 2003 5802",
        [](auto& r)
        {
            r.shortList.subtype = ORU_SURFACE_SHORT_LIST_REQ;
            r.shortList.sequenceId = 1;
            r.shortList.desktopWidth = 800;
            r.shortList.desktopHeight = 600;
            r.shortList.surfaceCount = 1;
            r.shortList.surfaces[0] = ORU_SURFACE_SHORT_DEF{16, 8, 5, 0, {0, 0, 800, 600}};
        },
        OruProto_WriteSurfaceMsg, OruProto_ReadSurfaceMsg,
        [](const auto& r)
        {
            ASSERT_EQ(+r.shortList.surfaceCount, 1);
            EXPECT_EQ(+r.shortList.surfaces[0].surface_id, 5);
            EXPECT_EQ(+r.shortList.surfaces[0].rect.bottom, 600);
        }));
    v.push_back(Make<_ORU_SURFACE_MSG>(
        "SURFACE list response", "02 00 0700 01000000",
        [](auto& r)
        {
            r.rsp.subtype = ORU_SURFACE_LIST_RSP;
            r.rsp.sequenceId = 7;
            r.rsp.value = 1;
        },
        OruProto_WriteSurfaceMsg, OruProto_ReadSurfaceMsg,
        [](const auto& r) { EXPECT_EQ(+r.rsp.value, 1u); }));
    v.push_back(Make<_ORU_SURFACE_MSG>(
        "SURFACE subtype 4", "04 00 0000 ffffffff",
        [](auto& r)
        {
            r.rsp.subtype = ORU_SURFACE_SHORT_LIST_RSP;
            r.rsp.value = 0xFFFFFFFF;
        },
        OruProto_WriteSurfaceMsg, OruProto_ReadSurfaceMsg,
        [](const auto& r) { EXPECT_EQ(+r.rsp.value, 0xFFFFFFFFu); }));
    v.push_back(Make<_ORU_SURFACE_MSG>(
        "SURFACE select request", "05 00 0700 0000 0200",
        [](auto& r)
        {
            r.select.subtype = ORU_SURFACE_SELECT_REQ;
            r.select.sequenceId = 7;
            r.select.surface_id = 2;
        },
        OruProto_WriteSurfaceMsg, OruProto_ReadSurfaceMsg,
        [](const auto& r) { EXPECT_EQ(+r.select.surface_id, 2); }));
    v.push_back(Make<_ORU_SURFACE_MSG>(
        "SURFACE select response", "06 00 0700 0100 0200",
        [](auto& r)
        {
            r.select.subtype = ORU_SURFACE_SELECT_RSP;
            r.select.sequenceId = 7;
            r.select.reserved = 1;
            r.select.surface_id = 2;
        },
        OruProto_WriteSurfaceMsg, OruProto_ReadSurfaceMsg,
        [](const auto& r) { EXPECT_EQ(+r.select.reserved, 1); }));
    v.push_back(Make<_ORU_SURFACE_MSG>(
        "SURFACE subtype 7", "07 01 0900",
        [](auto& r)
        {
            r.head.subtype = 7;
            r.head.flags = 1;
            r.head.sequenceId = 9;
        },
        OruProto_WriteSurfaceMsg, OruProto_ReadSurfaceMsg,
        [](const auto& r) { EXPECT_EQ(+r.head.sequenceId, 9); }));
    v.push_back(Make<_ORU_SHARING_MSG>(
        "SHARING suspend with a message", "01 00 0000 03 627965 00",
        [](auto& r)
        {
            r.subtype = ORU_SHARING_SUSPEND;
            SetText(r.message, "bye");
        },
        OruProto_WriteSharingMsg, OruProto_ReadSharingMsg,
        [](const auto& r) { EXPECT_STREQ(+r.message.text, "bye"); }));
    v.push_back(Make<_ORU_SHARING_MSG>(
        "SHARING suspend without a message", "01 00 0000 00 00",
        [](auto& r) { r.subtype = ORU_SHARING_SUSPEND; }, OruProto_WriteSharingMsg,
        OruProto_ReadSharingMsg, [](const auto& r) { EXPECT_EQ(+r.message.length, 0); }));
    v.push_back(Make<_ORU_SHARING_MSG>(
        "SHARING resume", "02 00 0000", [](auto& r) { r.subtype = ORU_SHARING_RESUME; },
        OruProto_WriteSharingMsg, OruProto_ReadSharingMsg,
        [](const auto& r) { EXPECT_EQ(+r.subtype, 2); }));
    v.push_back(Make<_ORU_DESKTOP_MSG>(
        "DESKTOP subtype 1", "01 00 05 06 02 6869 00",
        [](auto& r)
        {
            r.subtype = 1;
            r.value1 = 5;
            r.value2 = 6;
            SetName(r.text, "hi");
        },
        OruProto_WriteDesktopMsg, OruProto_ReadDesktopMsg,
        [](const auto& r)
        {
            EXPECT_EQ(+r.value2, 6);
            EXPECT_STREQ(+r.text.text, "hi");
        }));
    v.push_back(Make<_ORU_DESKTOP_MSG>(
        "DESKTOP subtype 2", "02 00", [](auto& r) { r.subtype = 2; }, OruProto_WriteDesktopMsg,
        OruProto_ReadDesktopMsg, [](const auto& r) { EXPECT_EQ(+r.subtype, 2); }));
    v.push_back(Make<_ORU_SESSION_MSG>(
        "SESSION subtype 2", "02 00 3412",
        [](auto& r)
        {
            r.subtype = 2;
            r.value = 0x1234;
        },
        OruProto_WriteSessionMsg, OruProto_ReadSessionMsg,
        [](const auto& r) { EXPECT_EQ(+r.value, 0x1234); }));
    v.push_back(Make<_ORU_SESSION_MSG>(
        "SESSION subtype 3", "03 00", [](auto& r) { r.subtype = 3; }, OruProto_WriteSessionMsg,
        OruProto_ReadSessionMsg, [](const auto& r) { EXPECT_EQ(+r.subtype, 3); }));
    return v;
}

} // namespace

// Each message's known body: written exactly, read back field by field, consumed whole.
TEST(ProtoControl, KnownAnswersAndRoundTrip) { ExpectKnownAnswers(ControlVectors()); }

// Every truncation of every known body is refused with the position left at the body's start.
TEST(ProtoControl, TruncatedBodiesRefused) { ExpectTruncationsRefused(ControlVectors()); }

// Malformed bodies beyond truncation: over-long names and lists, bad definition sizes.
TEST(ProtoControl, MalformedInput)
{
    const std::string name63(63, 'n');
    const std::string nameHex63 = ToHex(Bytes(name63.begin(), name63.end()));
    const std::string nameHex64 = nameHex63 + "6e";
    const std::string surfaceHead = "01 00 0100 0004 0003 ";
    const std::string def = "1000 0000 0100 0000 0000 0000 0004 0003 ";
    std::string seventeen = surfaceHead + "11 ";
    for (int i = 0; i < 17; i++)
        seventeen += def;
    const struct
    {
        const char* what;
        std::string hex;
        int message; // 0 CHANNEL, 1 SURFACE
    } cases[] = {
        {"channel name of 64", "01 00 01 00000000 40 " + nameHex64 + " 00", 0},
        {"channel name length 255", "01 00 01 00000000 ff 00", 0},
        {"second channel missing", "01 00 02 00000000 01 61 00", 0},
        {"17 surfaces", seventeen, 1},
        {"definition size 0", surfaceHead + "01 0000", 1},
        {"definition size 1", surfaceHead + "01 0100 00", 1},
        {"definition beyond the body", surfaceHead + "01 2000 0000 0100", 1},
    };
    for (const auto& c : cases)
    {
        OruStreamPtr in = ReadStream(Hex(c.hex));
        if (c.message == 0)
        {
            auto msg = std::make_unique<_ORU_CHANNEL_MSG>();
            EXPECT_EQ(OruProto_ReadChannelMsg(in.get(), msg.get()), -1) << c.what;
        }
        else
        {
            auto msg = std::make_unique<_ORU_SURFACE_MSG>();
            EXPECT_EQ(OruProto_ReadSurfaceMsg(in.get(), msg.get()), -1) << c.what;
        }
        EXPECT_EQ(OruStream_GetPosition(in.get()), 0u) << c.what;
    }

    // The longest channel name is accepted.
    OruStreamPtr in = ReadStream(Hex("01 00 01 00000000 3f " + nameHex63 + " 00"));
    auto msg = std::make_unique<_ORU_CHANNEL_MSG>();
    ASSERT_EQ(OruProto_ReadChannelMsg(in.get(), msg.get()), 1);
    EXPECT_EQ(+msg->channels[0].name.length, 63);

    // A refused list keeps the head it read, but not the count.
    OruStreamPtr list = ReadStream(Hex(seventeen));
    auto surfaces = std::make_unique<_ORU_SURFACE_MSG>();
    EXPECT_EQ(OruProto_ReadSurfaceMsg(list.get(), surfaces.get()), -1);
    EXPECT_EQ(+surfaces->head.subtype, 1);
    EXPECT_EQ(+surfaces->head.sequenceId, 1);
    EXPECT_EQ(+surfaces->list.surfaceCount, 0);
}

// Surface definitions larger than 16 bytes are skipped to their end; smaller ones keep only size.
TEST(ProtoControl, SurfaceDefinitionSizes)
{
    OruStreamPtr in = ReadStream(Hex("01 00 0000 0000 0000 03 "
                                     "1400 0100 0700 0000 0000 0000 1000 1000 aabbccdd "
                                     "0800 0100 0800 0000 "
                                     "1000 0000 0900 0000 0000 0000 0100 0100"));
    auto msg = std::make_unique<_ORU_SURFACE_MSG>();
    ASSERT_EQ(OruProto_ReadSurfaceMsg(in.get(), msg.get()), 1);
    EXPECT_EQ(OruStream_GetRemainingLength(in.get()), 0u);
    ASSERT_EQ(+msg->list.surfaceCount, 3);
    EXPECT_EQ(+msg->list.surfaces[0].size, 20);
    EXPECT_EQ(+msg->list.surfaces[0].surface_id, 7);
    EXPECT_EQ(+msg->list.surfaces[1].size, 8);
    EXPECT_EQ(+msg->list.surfaces[1].flags, 0);
    EXPECT_EQ(+msg->list.surfaces[1].surface_id, 0);
    EXPECT_EQ(+msg->list.surfaces[2].surface_id, 9);

    // Written back, every definition is 16 bytes with size 16.
    OruStreamPtr out = WriteStream(1);
    ASSERT_EQ(OruProto_WriteSurfaceMsg(out.get(), msg.get()), 1);
    EXPECT_EQ(Written(out.get()).size(), 4u + 5 + 3 * 16);
    EXPECT_EQ(Written(out.get())[9], 16);
}

// The expected subtype filters SURFACE bodies; 0 accepts any.
TEST(ProtoControl, SurfaceExpectedSubtype)
{
    const Bytes select = Hex("05 00 0700 0000 0200");
    const struct
    {
        uint8_t expected;
        int result;
    } cases[] = {{0, 1}, {5, 1}, {1, -1}, {6, -1}};
    for (const auto& c : cases)
    {
        OruStreamPtr in = ReadStream(select);
        _ORU_SURFACE_MSG msg{};
        msg.head.subtype = c.expected;
        EXPECT_EQ(OruProto_ReadSurfaceMsg(in.get(), &msg), c.result) << int(c.expected);
        EXPECT_EQ(OruStream_GetPosition(in.get()), c.result == 1 ? select.size() : 0);
    }
}

// Writer limits: 300 channels become 255, long names 63; 17 surfaces are refused unwritten.
TEST(ProtoControl, WriterLimits)
{
    auto msg = std::make_unique<_ORU_CHANNEL_MSG>();
    msg->subtype = ORU_CHANNEL_LIST_RSP;
    msg->count = 300;
    for (auto& channel : msg->channels)
        SetName(channel.name, "c");
    msg->channels[0].name.length = 70;
    OruStreamPtr out = WriteStream(1);
    ASSERT_EQ(OruProto_WriteChannelMsg(out.get(), msg.get()), 1);
    EXPECT_EQ(+msg->count, 255);
    EXPECT_EQ(+msg->channels[0].name.length, 63);
    const Bytes written = Written(out.get());
    EXPECT_EQ(written[2], 255);
    EXPECT_EQ(written.size(), 3u + (4 + 65) + 254 * (4 + 3));

    auto surfaces = std::make_unique<_ORU_SURFACE_MSG>();
    surfaces->list.subtype = ORU_SURFACE_LIST_REQ;
    surfaces->list.surfaceCount = 17;
    OruStreamPtr none = WriteStream(1);
    EXPECT_EQ(OruProto_WriteSurfaceMsg(none.get(), surfaces.get()), -1);
    EXPECT_EQ(OruStream_GetPosition(none.get()), 0u);
}

// The CHANNEL trace: subtype name, flags and count, then the list; unknown subtypes log nothing.
TEST(ProtoControl, ChannelTrace)
{
    DebugLogScope debug;
    auto msg = std::make_unique<_ORU_CHANNEL_MSG>();
    msg->subtype = ORU_CHANNEL_OPEN_RSP;
    msg->flags = 2;
    msg->count = 2;
    msg->channels[0].flags = 4;
    SetName(msg->channels[0].name, "clipboard");
    SetName(msg->channels[1].name, "exec");
    {
        OruLogCapture capture;
        OruProto_TraceChannelMsg(msg.get(), TRUE);
        const std::vector<std::string> expected = {
            "<< ChannelOpenRsp: flags: 0x02 count: 2",
            "{",
            "\t[000] 0x00000004 clipboard",
            "\t[001] 0x00000000 exec",
            "}",
        };
        EXPECT_EQ(capture.Texts(), expected);
    }
    {
        OruLogCapture capture;
        msg->subtype = ORU_CHANNEL_LIST_REQ;
        OruProto_TraceChannelMsg(msg.get(), FALSE);
        ASSERT_FALSE(capture.Texts().empty());
        EXPECT_EQ(capture.Texts()[0], ">> ChannelListReq: flags: 0x02 count: 2");
    }
    {
        OruLogCapture capture;
        msg->subtype = 11;
        OruProto_TraceChannelMsg(msg.get(), TRUE);
        EXPECT_TRUE(capture.Texts().empty());
    }
}
