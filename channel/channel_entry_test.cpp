/*
 * Tests of the entry tables and the shared host name.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "channel/channel_entry.h"
#include "channel/local_channel.h"

namespace
{

struct EntryCase
{
    const char* name;
    int server;
    OruChannelEntryFn entry;
};

// Entries are found by exact name on each side.
TEST(ChannelEntry, GetEntryByName)
{
    const EntryCase cases[] = {
        {"OruLocal", 1, OruLocalServer_ChannelEntry},
        {"OruLocal", 0, OruLocalClient_ChannelEntry},
        {"oruLocal", 1, nullptr},
        {"OruLocal ", 0, nullptr},
        {"OruDummy", 1, nullptr},
        {"", 0, nullptr},
        {nullptr, 1, nullptr},
    };
    for (const EntryCase& c : cases)
        EXPECT_EQ(OruChannel_GetEntryByName(c.name, c.server), c.entry)
            << (c.name ? c.name : "(null)");
}

// Each table ends with a row without entry; the local row carries the local flag.
TEST(ChannelEntry, TablesEndAndFlags)
{
    for (int server : {0, 1})
    {
        const ORU_CHANNEL_ENTRY* row = OruChannel_GetEntryTable(server);
        int rows = 0;
        for (; row->entry && rows < 16; row++, rows++)
        {
            if (strcmp(row->name, "OruLocal") == 0)
                EXPECT_EQ(row->flags, ORU_CHANNEL_FLAG_LOCAL);
            else
                EXPECT_EQ(row->flags, 0u);
        }
        EXPECT_LT(rows, 16);
        EXPECT_EQ(row->entry, nullptr);
    }
}

// Two takes give the same text, which stays until the second release.
TEST(ChannelEntry, SharedHostName)
{
    const uint32_t base = OruChannelHostName_GetUseCount();
    const char* first = OruChannelHostName_Get();
    const char* second = OruChannelHostName_Get();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "QuorHost");
    EXPECT_EQ(OruChannelHostName_GetUseCount(), base + 2);
    OruChannelHostName_Release();
    EXPECT_STREQ(first, "QuorHost");
    OruChannelHostName_Release();
    EXPECT_EQ(OruChannelHostName_GetUseCount(), base);
    /* The count never goes below 0. */
    if (base == 0)
    {
        OruChannelHostName_Release();
        EXPECT_EQ(OruChannelHostName_GetUseCount(), 0u);
    }
}

} // namespace
