/*
 * Tests of path joining: the three '/' rules of OruPath_Append at exact-fit and
 * one-short sizes, buffers left unchanged on failure, and bases taken from a
 * known folder or an environment variable set by the test.
 */
#include "utils/path.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

/* A buffer larger than any size under test, so that bytes at and past size
 * can be checked for writes that must not happen. */
constexpr size_t kArena = 1024;
constexpr char kGuard = 0x7F;

struct Arena
{
    char bytes[kArena];

    explicit Arena(const std::string& text)
    {
        memset(bytes, kGuard, sizeof(bytes));
        memcpy(bytes, text.c_str(), text.size() + 1);
    }

    /* TRUE when nothing at or past size changed (the initial text's own bytes
     * excepted when it was longer). */
    bool GuardIntact(size_t size, size_t from) const
    {
        for (size_t i = size > from ? size : from; i < kArena; i++)
        {
            if (bytes[i] != kGuard)
                return false;
        }
        return true;
    }
};

/* Restores an environment variable when a test ends. */
class ScopedEnv
{
public:
    explicit ScopedEnv(const char* name) : name_(name)
    {
        const char* value = getenv(name);
        if (value)
            saved_ = value;
    }
    ~ScopedEnv()
    {
        if (saved_)
            setenv(name_, saved_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

// Append follows its three '/' rules, fits exactly, fails one byte short and
// leaves the buffer unchanged when it fails.
TEST(OruPathTest, AppendRulesTable)
{
    struct Case
    {
        const char* name;
        std::string base;
        std::string component;
        size_t size;
        bool ok;
        std::string expected; // equal to base when !ok
    };
    const std::string long511(511, 'p');
    const std::vector<Case> cases = {
        {"neither, exact fit", "home", "x", 7, true, "home/x"},
        {"neither, one short", "home", "x", 6, false, "home"},
        {"both, exact fit", "home/", "/x", 7, true, "home/x"},
        {"both, one short", "home/", "/x", 6, false, "home/"},
        {"base only, exact fit", "home/", "x", 7, true, "home/x"},
        {"base only, one short", "home/", "x", 6, false, "home/"},
        {"component only, exact fit", "home", "/x", 7, true, "home/x"},
        {"component only, one short", "home", "/x", 6, false, "home"},
        {"empty base counts as no '/'", "", "x", 3, true, "/x"},
        {"empty base, one short", "", "x", 2, false, ""},
        {"empty base, '/' component", "", "/x", 3, true, "/x"},
        {"root and root", "/", "/", 2, true, "/"},
        {"empty component", "home", "", 6, true, "home/"},
        {"only the first '/' dropped", "a/", "//b", 5, true, "a//b"},
        {"size 1", "", "", 1, false, ""},
        {"size 0", "", "x", 0, false, ""},
        {"size 513", "home", "x", 513, false, "home"},
        {"size 512, exact fit", std::string(509, 'p'), "x", 512, true,
         std::string(509, 'p') + "/x"},
        {"size 512, one short", std::string(510, 'p'), "x", 512, false, std::string(510, 'p')},
        {"component longer than size", "a", std::string(600, 'c'), 512, false, "a"},
        {"full base", long511, "x", 512, false, long511},
    };
    for (const Case& c : cases)
    {
        Arena arena(c.base);
        EXPECT_EQ(OruPath_Append(arena.bytes, c.size, c.component.c_str()), c.ok ? TRUE : FALSE)
            << c.name;
        EXPECT_EQ(std::string(arena.bytes), c.expected) << c.name;
        EXPECT_TRUE(arena.GuardIntact(c.size, c.base.size() + 1)) << c.name;
    }
}

// Append refuses NULL arguments and a buffer without a NUL inside size.
TEST(OruPathTest, AppendRefusesBadArguments)
{
    Arena arena("abcdef");
    EXPECT_FALSE(OruPath_Append(nullptr, 16, "x"));
    EXPECT_FALSE(OruPath_Append(arena.bytes, 16, nullptr));
    EXPECT_FALSE(OruPath_Append(arena.bytes, 4, "x")); // "abcd" has no NUL in 4 bytes
    EXPECT_STREQ(arena.bytes, "abcdef");
}

// Combine copies the base, appends an optional component, and on failure
// leaves the buffer as it was.
TEST(OruPathTest, CombineTable)
{
    struct Case
    {
        const char* name;
        const char* base;
        const char* component;
        size_t size;
        bool ok;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"base and component", "/home/u", ".config", 64, true, "/home/u/.config"},
        {"no component", "/home/u", nullptr, 64, true, "/home/u"},
        {"base exact fit", "/home/u", nullptr, 8, true, "/home/u"},
        {"base one short", "/home/u", nullptr, 7, false, "previous"},
        {"append one short", "/home/u", "ab", 10, false, "previous"},
        {"append exact fit", "/home/u", "ab", 11, true, "/home/u/ab"},
        {"NULL base", nullptr, "x", 64, false, "previous"},
        {"size 513", "/home/u", nullptr, 513, false, "previous"},
    };
    for (const Case& c : cases)
    {
        Arena arena("previous");
        EXPECT_EQ(OruPath_Combine(arena.bytes, c.size, c.base, c.component), c.ok ? TRUE : FALSE)
            << c.name;
        EXPECT_EQ(std::string(arena.bytes), c.expected) << c.name;
        EXPECT_TRUE(arena.GuardIntact(c.size, sizeof("previous"))) << c.name;
    }
}

// Known path 1 is the home folder, taken from HOME.
TEST(OruPathTest, CombineKnownHome)
{
    ScopedEnv home("HOME");
    const std::string folder = (std::filesystem::temp_directory_path() / "oru-path-home").string();
    ASSERT_EQ(setenv("HOME", folder.c_str(), 1), 0);

    char buffer[ORU_PATH_MAX];
    ASSERT_TRUE(OruPath_CombineKnown(buffer, sizeof(buffer), 1, "Downloads"));
    EXPECT_EQ(std::string(buffer), folder + "/Downloads");
}

// Ids outside 1..6 fail and leave the buffer unchanged.
TEST(OruPathTest, CombineKnownRefusesOtherIds)
{
    for (const int id : {0, 7, -1})
    {
        char buffer[16] = "previous";
        EXPECT_FALSE(OruPath_CombineKnown(buffer, sizeof(buffer), id, "x")) << id;
        EXPECT_STREQ(buffer, "previous") << id;
    }
}

// CombineEnv uses a set variable's value and fails for an unset or empty one.
TEST(OruPathTest, CombineEnvTable)
{
    ScopedEnv variable("ORU_PATH_TEST_BASE");
    struct Case
    {
        const char* name;
        const char* value; // NULL: unset
        bool ok;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"set", "/srv/quor", true, "/srv/quor/cache"},
        {"set with '/'", "/srv/quor/", true, "/srv/quor/cache"},
        {"unset", nullptr, false, "previous"},
        {"empty", "", false, "previous"},
    };
    for (const Case& c : cases)
    {
        if (c.value)
            ASSERT_EQ(setenv("ORU_PATH_TEST_BASE", c.value, 1), 0);
        else
            ASSERT_EQ(unsetenv("ORU_PATH_TEST_BASE"), 0);
        char buffer[64] = "previous";
        EXPECT_EQ(OruPath_CombineEnv(buffer, sizeof(buffer), "ORU_PATH_TEST_BASE", "cache"),
                  c.ok ? TRUE : FALSE)
            << c.name;
        EXPECT_EQ(std::string(buffer), c.expected) << c.name;
    }
}

} // namespace
