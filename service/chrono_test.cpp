/*
 * Tests of the HTTP date export: the RFC 2822 form of fixed times and the
 * buffer convention.
 */
#include "service/chrono.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

TEST(ChronoTest, FormatsFixedTimes)
{
    struct Case
    {
        int64_t seconds;
        const char* text;
    };
    const Case cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 +0000"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 +0000"},
        {1797210307, "Mon, 14 Dec 2026 01:05:07 +0000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quor::chrono::format_http_date(c.seconds), c.text) << c.seconds;
}

/* NULL asks for the length; a buffer one byte short is refused untouched. */
TEST(ChronoTest, BufferConvention)
{
    const int needed = OruChrono_GetHttpDateHeader(nullptr, 0);
    ASSERT_EQ(needed, 32);
    char small[31];
    memset(small, 'x', sizeof(small));
    EXPECT_EQ(OruChrono_GetHttpDateHeader(small, sizeof(small)), -1);
    EXPECT_EQ(small[0], 'x');
    char buffer[64];
    ASSERT_EQ(OruChrono_GetHttpDateHeader(buffer, sizeof(buffer)), needed);
    EXPECT_EQ(strlen(buffer), 31u);
    EXPECT_STREQ(buffer + 26, "+0000");
}
