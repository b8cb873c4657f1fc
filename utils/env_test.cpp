/*
 * Tests of the environment values: setting and removing variables, and
 * their texts read as booleans and integers. Every test uses variables of
 * its own and removes them again.
 */
#include "utils/env.h"

#include <climits>
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace
{

constexpr const char* kName = "ORU_ENV_TEST_VALUE";

class EnvTest : public ::testing::Test
{
protected:
    void TearDown() override { EXPECT_TRUE(OruEnv_Set(kName, nullptr)); }
};

} // namespace

// Booleans accept 1 and TRUE, 0 and FALSE in any case; anything else gives the default.
TEST_F(EnvTest, BoolValues)
{
    struct Case
    {
        const char* value; /* NULL: unset */
        int withFalseDefault;
        int withTrueDefault;
    };
    const Case cases[] = {
        {"1", TRUE, TRUE},   {"TRUE", TRUE, TRUE},    {"true", TRUE, TRUE},    {"tRuE", TRUE, TRUE},
        {"0", FALSE, FALSE}, {"FALSE", FALSE, FALSE}, {"false", FALSE, FALSE}, {" 1", FALSE, TRUE},
        {"1 ", FALSE, TRUE}, {"2", FALSE, TRUE},      {"", FALSE, TRUE},       {"yes", FALSE, TRUE},
        {"01", FALSE, TRUE}, {nullptr, FALSE, TRUE},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(OruEnv_Set(kName, c.value));
        const std::string label = c.value ? c.value : "<unset>";
        EXPECT_EQ(OruEnv_GetBoolValue(kName, FALSE), c.withFalseDefault) << label;
        EXPECT_EQ(OruEnv_GetBoolValue(kName, TRUE), c.withTrueDefault) << label;
    }
}

// Integers are read as atoi reads them, held within the int range; unset gives the default.
TEST_F(EnvTest, IntValues)
{
    struct Case
    {
        const char* value;
        int expected;
    };
    const Case cases[] = {
        {"3", 3},
        {"3x", 3},
        {"x", 0},
        {"", 0},
        {" -12", -12},
        {"+7", 7},
        {"- 7", 0},
        {"0x10", 0},
        {"99999999999", INT_MAX},
        {"-99999999999", INT_MIN},
        {"-2147483648", INT_MIN},
        {nullptr, 42},
    };
    for (const Case& c : cases)
    {
        ASSERT_TRUE(OruEnv_Set(kName, c.value));
        EXPECT_EQ(OruEnv_GetIntValue(kName, 42), c.expected) << (c.value ? c.value : "<unset>");
    }
}

// A variable set to the empty text exists; a removed one does not.
TEST_F(EnvTest, ExistsAndRemove)
{
    ASSERT_TRUE(OruEnv_Set(kName, ""));
    EXPECT_TRUE(OruEnv_Exists(kName));
    ASSERT_TRUE(OruEnv_Set(kName, nullptr));
    EXPECT_FALSE(OruEnv_Exists(kName));
    EXPECT_FALSE(OruEnv_Exists(nullptr));
}

// GetString copies the value, or gives NULL when unset.
TEST_F(EnvTest, GetString)
{
    ASSERT_TRUE(OruEnv_Set(kName, "value with spaces"));
    char* value = OruEnv_GetString(kName);
    ASSERT_NE(value, nullptr);
    EXPECT_STREQ(value, "value with spaces");
    free(value);
    ASSERT_TRUE(OruEnv_Set(kName, nullptr));
    EXPECT_EQ(OruEnv_GetString(kName), nullptr);
    EXPECT_EQ(OruEnv_GetString(nullptr), nullptr);
}

// Names that the environment cannot hold are refused.
TEST_F(EnvTest, InvalidNames)
{
    EXPECT_FALSE(OruEnv_Set(nullptr, "1"));
    EXPECT_FALSE(OruEnv_Set("", "1"));
    EXPECT_FALSE(OruEnv_Set("A=B", "1"));
}
