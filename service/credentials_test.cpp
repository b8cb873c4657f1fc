/*
 * Tests of the service layer's user-name split.
 */
#include "service/credentials.h"

#include <gtest/gtest.h>

namespace
{

using quor::credentials::Credentials;
using quor::credentials::Username;

TEST(ServiceCredentialsTest, ParseUsernameSplitsAtTheFirstBackslash)
{
    struct Case
    {
        const char* text;
        Username expected;
    };
    const Case cases[] = {
        {"CORP\\alice\\x", {"CORP", "alice\\x"}},
        {"CORP\\", {"CORP", ""}},
        {"alice", {"", "alice"}},
        {"\\alice", {"", "alice"}},
        {"", {"", ""}},
    };
    for (const Case& c : cases)
    {
        const Username got = Credentials::parse_username(c.text);
        EXPECT_EQ(c.expected.domain, got.domain) << c.text;
        EXPECT_EQ(c.expected.user, got.user) << c.text;
    }
}

} // namespace
