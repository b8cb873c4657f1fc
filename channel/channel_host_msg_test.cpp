/*
 * Tests of the channel-host link formats: control requests and replies,
 * request and completion frames (known answers and malformed input).
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "channel/channel_host_msg.h"

namespace
{

using Bytes = std::vector<uint8_t>;

/* The bytes a writer produced into a fresh stream; empty when it failed. */
template <typename F> Bytes Written(F write)
{
    OruStream* stream = OruStream_New(nullptr, 16, TRUE);
    Bytes out;
    if (stream && write(stream) == 1)
        out.assign(OruStream_Buffer(stream),
                   OruStream_Buffer(stream) + OruStream_GetPosition(stream));
    OruStream_Free(stream);
    return out;
}

// Open {7, 9} and Access {13, 9, feature 3} have the known layouts.
TEST(ChannelHostMsg, ControlRequestKnownAnswers)
{
    EXPECT_EQ(Written([](OruStream* s) { return OruChannelControl_WriteRequest(s, 7, 9); }),
              (Bytes{7, 0, 0, 0, 9, 0, 0, 0}));
    EXPECT_EQ(Written([](OruStream* s) { return OruChannelControl_WriteAccess(s, 9, 3); }),
              (Bytes{13, 0, 0, 0, 9, 0, 0, 0, 3, 0, 0, 0}));
    const Bytes reg =
        Written([](OruStream* s) { return OruChannelControl_WriteRegister(s, "OruLocal"); });
    ASSERT_EQ(reg.size(), 36u);
    EXPECT_EQ(reg[0], 5);
    EXPECT_EQ(std::memcmp(&reg[4], "OruLocal", 8), 0);
    EXPECT_EQ(reg[12], 0);
    EXPECT_EQ(reg[35], 0);
}

// Register refuses names of 32 characters or more.
TEST(ChannelHostMsg, RegisterNameLimit)
{
    const std::string ok(31, 'x'), tooLong(32, 'x');
    EXPECT_EQ(Written([&](OruStream* s) { return OruChannelControl_WriteRegister(s, ok.c_str()); })
                  .size(),
              36u);
    EXPECT_TRUE(
        Written([&](OruStream* s) { return OruChannelControl_WriteRegister(s, tooLong.c_str()); })
            .empty());
    EXPECT_TRUE(
        Written([](OruStream* s) { return OruChannelControl_WriteRegister(s, nullptr); }).empty());
}

struct RequestCase
{
    Bytes bytes;
    int result;
    uint32_t type;
    uint32_t value;
    uint16_t featureId;
};

// Control requests: under 4 bytes or short for their type are refused.
TEST(ChannelHostMsg, ReadRequestTable)
{
    const RequestCase cases[] = {
        {{}, -1, 0, 0, 0},
        {{3, 0, 0}, -1, 0, 0, 0},
        {{3, 0, 0, 0}, -1, 0, 0, 0},
        {{3, 0, 0, 0, 5, 0, 0, 0}, 1, 3, 5, 0},
        {{6, 0, 0, 0, 2, 1, 0, 0}, 1, 6, 258, 0},
        {{13, 0, 0, 0, 9, 0, 0, 0, 3, 0}, -1, 0, 0, 0},
        {{13, 0, 0, 0, 9, 0, 0, 0, 3, 0, 0, 0}, 1, 13, 9, 3},
        {{99, 0, 0, 0}, 1, 99, 0, 0},
    };
    for (const RequestCase& c : cases)
    {
        ORU_CHANNEL_CONTROL_REQUEST request = {};
        const uint8_t dummy = 0;
        EXPECT_EQ(OruChannelControl_ReadRequest(c.bytes.empty() ? &dummy : c.bytes.data(),
                                                c.bytes.size(), &request),
                  c.result)
            << c.bytes.size();
        if (c.result == 1)
        {
            EXPECT_EQ(request.type, c.type);
            EXPECT_EQ(request.value, c.value);
            EXPECT_EQ(request.featureId, c.featureId);
        }
    }
}

// A Register request's name is read up to its NUL and always terminated.
TEST(ChannelHostMsg, ReadRegisterName)
{
    Bytes body = {5, 0, 0, 0};
    body.resize(36, 'z'); /* no NUL at all */
    ORU_CHANNEL_CONTROL_REQUEST request = {};
    ASSERT_EQ(OruChannelControl_ReadRequest(body.data(), body.size(), &request), 1);
    EXPECT_EQ(std::string(request.name), std::string(31, 'z'));
    const Bytes reg =
        Written([](OruStream* s) { return OruChannelControl_WriteRegister(s, "OruChat"); });
    ASSERT_EQ(OruChannelControl_ReadRequest(reg.data(), reg.size(), &request), 1);
    EXPECT_STREQ(request.name, "OruChat");
    body.resize(20);
    EXPECT_EQ(OruChannelControl_ReadRequest(body.data(), body.size(), &request), -1);
}

// Status replies are 4 bytes; fewer are refused.
TEST(ChannelHostMsg, StatusReply)
{
    const Bytes bytes = Written([](OruStream* s) { return OruChannelControl_WriteStatus(s, -1); });
    EXPECT_EQ(bytes, (Bytes{0xFF, 0xFF, 0xFF, 0xFF}));
    int32_t status = 0;
    EXPECT_EQ(OruChannelControl_ReadStatus(bytes.data(), 4, &status), 1);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(OruChannelControl_ReadStatus(bytes.data(), 3, &status), -1);
}

// The Register reply is 156 bytes and reads back; a URL length above 127 is refused.
TEST(ChannelHostMsg, RegisterReplyRoundTrip)
{
    uint8_t guid[16];
    for (int i = 0; i < 16; i++)
        guid[i] = static_cast<uint8_t>(i + 1);
    const std::string url(130, 'u'); /* cut to 127 */
    ORU_CHANNEL_REGISTER_REPLY reply;
    OruChannelControl_SetRegisterReply(&reply, 0, 1024 + 2, guid, url.c_str());
    const Bytes bytes =
        Written([&](OruStream* s) { return OruChannelControl_WriteRegisterReply(s, &reply); });
    ASSERT_EQ(bytes.size(), 156u);
    EXPECT_EQ(bytes[4], 0x02);
    EXPECT_EQ(bytes[5], 0x04);
    EXPECT_EQ(bytes[24], 127);
    ORU_CHANNEL_REGISTER_REPLY read;
    ASSERT_EQ(OruChannelControl_ReadRegisterReply(bytes.data(), bytes.size(), &read), 1);
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.channelId, 1026u);
    EXPECT_EQ(std::memcmp(read.guid, guid, 16), 0);
    EXPECT_EQ(std::strlen(read.url), 127u);
    Bytes bad = bytes;
    bad[24] = 128;
    EXPECT_EQ(OruChannelControl_ReadRegisterReply(bad.data(), bad.size(), &read), -1);
    EXPECT_EQ(OruChannelControl_ReadRegisterReply(bytes.data(), 155, &read), -1);
}

// A request with no input is a 24-byte frame; its empty completion is 16 bytes.
TEST(ChannelHostMsg, FrameKnownAnswers)
{
    const Bytes request = Written(
        [](OruStream* s) { return OruChannelFrame_WriteRequest(s, 5, 20, -1, nullptr, 0); });
    EXPECT_EQ(request, (Bytes{24, 0, 0, 0, 1, 0, 0, 0, 5,    0,    0,    0,
                              20, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}));
    const Bytes completion =
        Written([](OruStream* s) { return OruChannelFrame_WriteCompletion(s, 5, 1, nullptr, 0); });
    EXPECT_EQ(completion, (Bytes{16, 0, 0, 0, 2, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0}));
    const uint8_t input[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const Bytes send = Written([&](OruStream* s)
                               { return OruChannelFrame_WriteRequest(s, 6, 1, 10000, input, 10); });
    EXPECT_EQ(send.size(), 34u);
    ORU_CHANNEL_FRAME frame;
    ASSERT_EQ(OruChannelFrame_Read(send.data(), send.size(), &frame), 1);
    EXPECT_EQ(frame.header.kind, 1u);
    EXPECT_EQ(frame.header.id, 6u);
    EXPECT_EQ(frame.type, 1u);
    EXPECT_EQ(frame.callValue, 10000);
    EXPECT_EQ(frame.size, 10u);
    EXPECT_EQ(std::memcmp(frame.data, input, 10), 0);
}

// Frames whose length, kind or size disagree are refused.
TEST(ChannelHostMsg, FrameMalformed)
{
    const std::vector<Bytes> cases = {
        {},
        {12, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0},
        {16, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
        {12, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0},
        {16, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
        {17, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
        {15, 0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Bytes& bytes : cases)
    {
        ORU_CHANNEL_FRAME frame;
        const uint8_t dummy = 0;
        EXPECT_EQ(OruChannelFrame_Read(bytes.empty() ? &dummy : bytes.data(), bytes.size(), &frame),
                  -1)
            << bytes.size();
    }
}

} // namespace
