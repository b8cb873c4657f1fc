/*
 * Tests of the service layer's result type.
 */
#include "utils/result.h"

#include <memory>
#include <string>

#include <gtest/gtest.h>

namespace
{

quor::Result<int, std::string> Half(int value)
{
    if (value % 2 != 0)
        return quor::Err(std::string("odd"));
    return value / 2;
}

quor::Result<void, std::string> Check(bool good)
{
    if (!good)
        return quor::Err(std::string("bad"));
    return quor::Ok;
}

} // namespace

/* A value or an error, never both, with value_or for the error case. */
TEST(Result, ValueOrError)
{
    struct Case
    {
        int input;
        bool ok;
        int value;
    };
    const Case cases[] = {{4, true, 2}, {0, true, 0}, {3, false, -1}, {-6, true, -3}};
    for (const Case& c : cases)
    {
        const quor::Result<int, std::string> result = Half(c.input);
        EXPECT_EQ(result.is_ok(), c.ok) << c.input;
        EXPECT_EQ(result.is_err(), !c.ok) << c.input;
        EXPECT_EQ(static_cast<bool>(result), c.ok) << c.input;
        EXPECT_EQ(result.value_or(-1), c.value) << c.input;
        if (!c.ok)
        {
            EXPECT_EQ(result.error(), "odd");
        }
    }
}

/* A void result carries only its error. */
TEST(Result, VoidResult)
{
    EXPECT_TRUE(Check(true).is_ok());
    const quor::Result<void, std::string> failed = Check(false);
    ASSERT_TRUE(failed.is_err());
    EXPECT_EQ(failed.error(), "bad");
}

/* Move-only values move in and out. */
TEST(Result, MoveOnlyValue)
{
    quor::Result<std::unique_ptr<int>, int> result(std::make_unique<int>(7));
    ASSERT_TRUE(result);
    std::unique_ptr<int> taken = std::move(result).value();
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, 7);
}

namespace
{

void ReadValueOfError()
{
    const quor::Result<int, std::string> result = Half(3);
    (void)result.value();
}

void ReadErrorOfSuccess() { (void)Check(true).error(); }

} // namespace

/* Reading the wrong side is a programmer error that ends the process. */
TEST(ResultDeathTest, WrongSideAborts)
{
    EXPECT_DEATH(ReadValueOfError(), "value\\(\\) of an error");
    EXPECT_DEATH(ReadErrorOfSuccess(), "error\\(\\) of a success");
}
