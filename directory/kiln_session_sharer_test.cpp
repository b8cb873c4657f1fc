/*
 * The key a brokered session's viewer id is counted by: every id the
 * directory may vouch for stays apart from every other, and the key is
 * safe to print.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "directory/kiln_session_private.h"

namespace
{

std::string Key(const std::string& id) { return OruKilnSession_ViewerKey(id.data(), id.size()); }

} // namespace

/* Ids that differ in any byte (a character dropped or added, anything
 * outside letters and digits, a NUL, the escape's own character, past any
 * length) give different keys, all of them printable; letters, digits and
 * "-_.@" stay as they are. */
TEST(KilnViewerKey, IdsDifferingInAnyByteStayApart)
{
    const std::string longest(ORU_KILN_VIEWER_ID_MAX, 'a');
    const std::string ids[] = {
        "alice1@example.com",
        "alice+1@example.com",
        "+++",
        "++",
        "\xe2\x98\x83",
        "%E2%98%83",
        "%",
        "%25",
        std::string("a\0b", 3),
        "a",
        "ab",
        std::string("a\x01", 2),
        std::string("a\x7f", 2),
        "a b",
        "a\nb",
        longest,
        longest.substr(1) + "b",
    };
    std::set<std::string> keys;
    for (const std::string& id : ids)
    {
        const std::string key = Key(id);
        ASSERT_FALSE(key.empty()) << id;
        EXPECT_TRUE(keys.insert(key).second) << "two ids share " << key;
        EXPECT_EQ(key.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                        "0123456789-_.@%"),
                  std::string::npos)
            << key;
    }
    EXPECT_EQ(Key("alice1@example.com"), "alice1@example.com");
    EXPECT_EQ(Key("a-b_c.d@E9"), "a-b_c.d@E9");
    EXPECT_EQ(Key("alice+1@example.com"), "alice%2B1@example.com");
}

/* No id, an empty one, or one longer than the longest taken, is refused
 * (an empty key), never cut to an id that another viewer could hold. */
TEST(KilnViewerKey, EmptyAndTooLongIdsAreRefused)
{
    const std::string longest(ORU_KILN_VIEWER_ID_MAX, 'a');
    EXPECT_EQ(OruKilnSession_ViewerKey(nullptr, 3), "");
    EXPECT_EQ(Key(""), "");
    EXPECT_EQ(Key(longest + "a"), "");
    EXPECT_EQ(Key(longest), longest);
}
