/*
 * Tests of the channel interface's shared parts: names of request kinds and
 * channel states, and the proxy-host frame header.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "channel/channel.h"

namespace
{

struct NameCase
{
    int64_t value;
    const char* name;
};

// Request kinds 1 to 13 have names; 0, 14 and the access queries are "Unknown".
TEST(ChannelNames, IrpNames)
{
    const NameCase cases[] = {
        {0, "Unknown"},  {1, "Send"},         {2, "Recv"},    {3, "InitBegin"}, {4, "InitFinish"},
        {5, "Register"}, {6, "Unregister"},   {7, "Open"},    {8, "Close"},     {9, "Start"},
        {10, "Stop"},    {11, "Suspend"},     {12, "Resume"}, {13, "Access"},   {14, "Unknown"},
        {20, "Unknown"}, {0x10001, "Unknown"}};
    for (const NameCase& c : cases)
        EXPECT_STREQ(OruChannel_GetIrpName(static_cast<uint32_t>(c.value)), c.name) << c.value;
}

// States 0 to 7 have names; 8 and negative values are "Unknown".
TEST(ChannelNames, StateNames)
{
    const NameCase cases[] = {{-1, "Unknown"}, {0, "Initial"},        {1, "Open"},
                              {2, "Started"},  {3, "Suspended"},      {4, "Stopped"},
                              {5, "Closed"},   {6, "Final"},          {7, "InvalidChannel"},
                              {8, "Unknown"},  {INT64_MIN, "Unknown"}};
    for (const NameCase& c : cases)
        EXPECT_STREQ(OruChannel_GetStateName(c.value), c.name) << c.value;
}

// The interface table has the size its cbSize announces.
TEST(ChannelInterface, TableSize)
{
    EXPECT_EQ(sizeof(ORU_CHANNEL_MANAGER), ORU_CHANNEL_MANAGER_CB_SIZE);
}

// A frame of a 4-byte body starts with the length 16, then kind and id.
TEST(ChannelMsg, PrologueEpilogueKnownAnswer)
{
    OruStream* s = OruStream_New(nullptr, 8, TRUE);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(OruChannelMsg_Prologue(s, ORU_CHANNEL_MSG_REQUEST, 0x01020304), 1);
    ASSERT_TRUE(OruStream_CheckSafeWrite(s, 4));
    OruStream_WriteU32(s, 0xAABBCCDD);
    ASSERT_EQ(OruChannelMsg_Epilogue(s), 1);
    const uint8_t expected[] = {16, 0, 0, 0, 1, 0, 0, 0, 4, 3, 2, 1, 0xDD, 0xCC, 0xBB, 0xAA};
    ASSERT_EQ(OruStream_GetLength(s), sizeof(expected));
    EXPECT_EQ(OruStream_GetPosition(s), sizeof(expected));
    EXPECT_EQ(std::memcmp(OruStream_Buffer(s), expected, sizeof(expected)), 0);
    OruStream_Free(s);
}

// The epilogue refuses a stream that holds less than a header.
TEST(ChannelMsg, EpilogueRefusesShortFrame)
{
    OruStream* s = OruStream_New(nullptr, 16, TRUE);
    ASSERT_NE(s, nullptr);
    OruStream_Seek(s, 11);
    EXPECT_EQ(OruChannelMsg_Epilogue(s), -1);
    EXPECT_EQ(OruChannelMsg_Epilogue(nullptr), -1);
    EXPECT_EQ(OruChannelMsg_Prologue(nullptr, 1, 1), -1);
    OruStream_Free(s);
}

struct HeaderCase
{
    std::vector<uint8_t> bytes;
    int result;
};

// Header reader: short input waits, lengths outside [12, size] are refused.
TEST(ChannelMsg, ReadHeaderMalformed)
{
    const HeaderCase cases[] = {
        {{}, 0},
        {{12, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0}, 0},
        {{12, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0}, 1},
        {{11, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0}, -1},
        {{13, 0, 0, 0, 1, 0, 0, 0, 7, 0, 0, 0}, -1},
        {{0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0, 7, 0, 0, 0}, -1},
        {{13, 0, 0, 0, 2, 0, 0, 0, 7, 0, 0, 0, 9}, 1},
    };
    for (const HeaderCase& c : cases)
    {
        ORU_CHANNEL_MSG_HEADER h = {};
        const uint8_t dummy = 0;
        EXPECT_EQ(
            OruChannelMsg_ReadHeader(c.bytes.empty() ? &dummy : c.bytes.data(), c.bytes.size(), &h),
            c.result);
        if (c.result == 1)
        {
            EXPECT_EQ(h.length, c.bytes[0]);
            EXPECT_EQ(h.kind, c.bytes[4]);
            EXPECT_EQ(h.id, 7u);
        }
    }
}

} // namespace
