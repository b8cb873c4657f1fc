/*
 * Tests of the connection-sequence messages: known bodies of STATUS,
 * HANDSHAKE, NEGOTIATE, AUTHENTICATE and ASSOCIATE, each read back and each
 * truncation refused, the token ownership rules, a whole frame built and
 * cut, and the HANDSHAKE and NEGOTIATE traces.
 */
#include "core/proto_connection.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/proto_test_support.h"
#include "core/version.h"
#include "utils/log_capture_test.h"

using namespace quor::proto_test;

namespace
{

std::vector<Vector> Vectors()
{
    std::vector<Vector> v;
    v.push_back(Make<_ORU_STATUS_MSG>(
        "STATUS 0xC0000000", "00 00 00 c0", [](auto& r) { r.status = 0xC0000000; },
        OruProto_WriteStatusMsg, OruProto_ReadStatusMsg,
        [](const auto& r) { EXPECT_EQ(+r.status, 0xC0000000u); }));
    v.push_back(Make<_ORU_HANDSHAKE_MSG>(
        "HANDSHAKE of this version",
        "14 01 07 00 00000000 00000000 0000 0000 00000000000000000000000000000000 00000000 "
        "00000000",
        [](auto& r)
        {
            r.versionMajor = OruVersion_GetMajor();
            r.versionMinor = OruVersion_GetMinor();
            r.versionPatch = OruVersion_GetPatch();
        },
        OruProto_WriteHandshakeMsg, OruProto_ReadHandshakeMsg,
        [](const auto& r)
        {
            EXPECT_EQ(+r.versionMajor, 20);
            EXPECT_EQ(+r.versionMinor, 1);
            EXPECT_EQ(+r.versionPatch, 7);
            EXPECT_EQ(+r.flags, 0u);
        }));
    v.push_back(Make<_ORU_HANDSHAKE_MSG>(
        "HANDSHAKE refusal",
        "14 01 07 00 01000000 01001500 0000 0000 00000000000000000000000000000000 00000000 "
        "00000000",
        [](auto& r)
        {
            r.versionMajor = 20;
            r.versionMinor = 1;
            r.versionPatch = 7;
            r.flags = ORU_HANDSHAKE_FLAG_REFUSED;
            r.status = 0x150001;
        },
        OruProto_WriteHandshakeMsg, OruProto_ReadHandshakeMsg,
        [](const auto& r)
        {
            EXPECT_EQ(+r.flags, 1u);
            EXPECT_EQ(+r.status, 0x150001u);
        }));
    v.push_back(Make<_ORU_NEGOTIATE_MSG>(
        "NEGOTIATE of the viewer", "01000000 03 01 02 08",
        [](auto& r)
        {
            r.flags = 1;
            r.count = 3;
            r.types[0] = 1;
            r.types[1] = 2;
            r.types[2] = 8;
        },
        OruProto_WriteNegotiateMsg, OruProto_ReadNegotiateMsg,
        [](const auto& r)
        {
            EXPECT_EQ(+r.flags, 1u);
            ASSERT_EQ(+r.count, 3);
            EXPECT_EQ(+r.types[2], 8);
        }));
    v.push_back(Make<_ORU_NEGOTIATE_MSG>(
        "NEGOTIATE with count 0", "01000000 00", [](auto& r) { r.flags = 1; },
        OruProto_WriteNegotiateMsg, OruProto_ReadNegotiateMsg,
        [](const auto& r) { EXPECT_EQ(+r.count, 0); }));
    static uint8_t token[] = {0xAA, 0xBB, 0xCC};
    v.push_back(Make<_ORU_AUTHENTICATE_MSG>(
        "AUTHENTICATE token", "01 00 02 00 0300 aabbcc",
        [](auto& r)
        {
            r.subtype = ORU_AUTHENTICATE_TOKEN;
            r.authType = 2;
            r.length = 3;
            r.token = token;
        },
        OruProto_WriteAuthenticateMsg, OruProto_ReadAuthenticateMsg,
        [](const auto& r)
        {
            EXPECT_EQ(+r.authType, 2);
            ASSERT_EQ(+r.length, 3);
            ASSERT_NE(+r.token, nullptr);
            EXPECT_NE(+r.token, token);
            EXPECT_EQ(memcmp(+r.token, token, 3), 0);
        },
        [](auto& r) { free(r.token); }));
    v.push_back(Make<_ORU_AUTHENTICATE_MSG>(
        "AUTHENTICATE empty token", "01 00 01 00 0000",
        [](auto& r)
        {
            r.subtype = ORU_AUTHENTICATE_TOKEN;
            r.authType = 1;
        },
        OruProto_WriteAuthenticateMsg, OruProto_ReadAuthenticateMsg,
        [](const auto& r)
        {
            EXPECT_EQ(+r.length, 0);
            EXPECT_EQ(+r.token, nullptr);
        }));
    v.push_back(Make<_ORU_AUTHENTICATE_MSG>(
        "AUTHENTICATE success", "02 00 00000000000000000000000000000000000000000000",
        [](auto& r) { r.subtype = ORU_AUTHENTICATE_SUCCESS; }, OruProto_WriteAuthenticateMsg,
        OruProto_ReadAuthenticateMsg, [](const auto& r) { EXPECT_EQ(+r.subtype, 2); }));
    v.push_back(Make<_ORU_AUTHENTICATE_MSG>(
        "AUTHENTICATE failure, retry allowed", "03 01 0000 ffff1780",
        [](auto& r)
        {
            r.subtype = ORU_AUTHENTICATE_FAILURE;
            r.flags = ORU_AUTHENTICATE_FLAG_RETRY;
            r.status = 0x8017FFFF;
        },
        OruProto_WriteAuthenticateMsg, OruProto_ReadAuthenticateMsg,
        [](const auto& r)
        {
            EXPECT_EQ(+r.flags, 1);
            EXPECT_EQ(+r.status, 0x8017FFFFu);
        }));
    v.push_back(Make<_ORU_AUTHENTICATE_MSG>(
        "AUTHENTICATE unknown subtype", "09 05", [](auto& r) { r.subtype = 9, r.flags = 5; },
        OruProto_WriteAuthenticateMsg, OruProto_ReadAuthenticateMsg,
        [](const auto& r) { EXPECT_EQ(+r.subtype, 9); }));
    v.push_back(Make<_ORU_ASSOCIATE_MSG>(
        "ASSOCIATE info, viewer attached", "01 00 0100 00000000",
        [](auto& r)
        {
            r.subtype = ORU_ASSOCIATE_INFO;
            r.value = ORU_ASSOCIATE_INFO_ATTACHED;
        },
        OruProto_WriteAssociateMsg, OruProto_ReadAssociateMsg,
        [](const auto& r) { EXPECT_EQ(+r.value, 1); }));
    v.push_back(Make<_ORU_ASSOCIATE_MSG>(
        "ASSOCIATE request, virtual", "02 00 0400 00000000",
        [](auto& r)
        {
            r.subtype = ORU_ASSOCIATE_REQUEST;
            r.value = ORU_ASSOCIATE_LOGIN_VIRTUAL;
        },
        OruProto_WriteAssociateMsg, OruProto_ReadAssociateMsg,
        [](const auto& r) { EXPECT_EQ(+r.value, 4); }));
    v.push_back(Make<_ORU_ASSOCIATE_MSG>(
        "ASSOCIATE response, refused", "03 00 0080 00000000 feffffff",
        [](auto& r)
        {
            r.subtype = ORU_ASSOCIATE_RESPONSE;
            r.value = ORU_ASSOCIATE_RESPONSE_REFUSED;
            r.status = -2;
        },
        OruProto_WriteAssociateMsg, OruProto_ReadAssociateMsg,
        [](const auto& r)
        {
            EXPECT_EQ(+r.value, 0x8000);
            EXPECT_EQ(+r.status, -2);
        }));
    v.push_back(Make<_ORU_ASSOCIATE_MSG>(
        "ASSOCIATE unknown subtype", "07 00 0000 00000000", [](auto& r) { r.subtype = 7; },
        OruProto_WriteAssociateMsg, OruProto_ReadAssociateMsg,
        [](const auto& r) { EXPECT_EQ(+r.subtype, 7); }));
    return v;
}

} // namespace

// Each message's known body: written exactly, read back field by field, consumed whole.
TEST(ProtoConnection, KnownAnswersAndRoundTrip) { ExpectKnownAnswers(Vectors()); }

// Every truncation of every known body is refused with the position left at the body's start.
TEST(ProtoConnection, TruncatedBodiesRefused) { ExpectTruncationsRefused(Vectors()); }

// A failed AUTHENTICATE read leaves no token; a token longer than the body is refused.
TEST(ProtoConnection, AuthenticateTokenOwnership)
{
    _ORU_AUTHENTICATE_MSG msg{};
    uint8_t stale = 0;
    msg.token = &stale;
    OruStreamPtr in = ReadStream(Hex("01 00 02 00 0500 aabbcc"));
    EXPECT_EQ(OruProto_ReadAuthenticateMsg(in.get(), &msg), -1);
    EXPECT_EQ(+msg.token, nullptr);

    _ORU_AUTHENTICATE_MSG bad{};
    bad.subtype = ORU_AUTHENTICATE_TOKEN;
    bad.length = 4;
    OruStreamPtr out = WriteStream(1);
    EXPECT_EQ(OruProto_WriteAuthenticateMsg(out.get(), &bad), -1);
    EXPECT_EQ(OruStream_GetPosition(out.get()), 0u);
}

// Bytes after a body are left for the frame to skip; the reader takes its own part only.
TEST(ProtoConnection, TrailingBytesLeft)
{
    OruStreamPtr in = ReadStream(Hex("01 00 0100 00000000 ffff"));
    _ORU_ASSOCIATE_MSG msg{};
    ASSERT_EQ(OruProto_ReadAssociateMsg(in.get(), &msg), 1);
    EXPECT_EQ(OruStream_GetRemainingLength(in.get()), 2u);
}

// A STATUS built as a frame and cut back out gives the status to its reader.
TEST(ProtoConnection, FrameEndToEnd)
{
    const auto writer = [](OruStream* s, void* r)
    { return OruProto_WriteStatusMsg(s, static_cast<_ORU_STATUS_MSG*>(r)); };
    _ORU_STATUS_MSG status{};
    status.status = 0xBFFFFFFF;
    OruStreamPtr out = WriteStream(8);
    ORU_MSG_FRAME frame{};
    ASSERT_EQ(OruProto_WriteMsg(out.get(), &frame, ORU_STATUS_MSG, 0, writer, &status), 1);
    EXPECT_EQ(ToHex(Bytes(frame.frame, frame.frame + frame.frame_length)), "04000080ffffffbf");

    ORU_MSG_FRAME cut{};
    ASSERT_EQ(OruProto_ReadFrame(frame.frame, frame.frame_length, &cut), 1);
    OruStreamPtr body = ReadStream(Bytes(cut.body, cut.body + cut.body_length));
    _ORU_STATUS_MSG read{};
    ASSERT_EQ(OruProto_ReadStatusMsg(body.get(), &read), 1);
    EXPECT_EQ(+read.status, 0xBFFFFFFFu);
}

// The HANDSHAKE and NEGOTIATE traces, received and sent, with the type names.
TEST(ProtoConnection, Traces)
{
    DebugLogScope debug;
    OruLogCapture capture;
    _ORU_HANDSHAKE_MSG handshake{};
    handshake.versionMajor = 20;
    handshake.versionMinor = 1;
    handshake.versionPatch = 7;
    handshake.flags = 1;
    OruProto_TraceHandshakeMsg(&handshake, TRUE);
    _ORU_NEGOTIATE_MSG negotiate{};
    negotiate.flags = 1;
    negotiate.count = 4;
    negotiate.types[0] = 1;
    negotiate.types[1] = 2;
    negotiate.types[2] = 8;
    negotiate.types[3] = 3;
    OruProto_TraceNegotiateMsg(&negotiate, FALSE);
    const std::vector<std::string> expected = {
        "<< Handshake: version: 20.1.7 flags: 0x00000001",
        ">> Negotiate: flags: 0x0001 count: 4",
        "{",
        "\t[001]: PFP",
        "\t[002]: SRP",
        "\t[008]: SRD",
        "\t[003]: Unknown",
        "}",
    };
    EXPECT_EQ(capture.Texts(), expected);
}
