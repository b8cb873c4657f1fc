/*
 * Tests of the always-on assert: a failed condition reports where and what,
 * then ends the process; a holding one is evaluated once and lets the caller
 * go on.
 */
#include "utils/attributes.h"

#include <gtest/gtest.h>

namespace
{

// A false condition names the file, the line and the condition's text, and aborts.
TEST(AssertDeathTest, FalseConditionReportsAndAborts)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    int answer = 41;
    EXPECT_DEATH(ORU_ASSERT(answer == 42),
                 "attributes_test\\.cpp:[0-9]+: assertion failed: answer == 42");
}

// A true condition is evaluated exactly once and the caller continues.
TEST(AssertTest, TrueConditionIsEvaluatedOnce)
{
    int calls = 0;
    ORU_ASSERT(++calls == 1);
    EXPECT_EQ(calls, 1);
}

} // namespace
