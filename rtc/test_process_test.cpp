/*
 * The child-process helper of the tests (OruTestProcess): a child that
 * reports a sanitizer error, by a report line or by a sanitizer's exit
 * status, fails the test that started it, with what the child wrote; other
 * output and exit statuses do not.
 */
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "rtc/net_test_support.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"

namespace
{

struct ChildCase
{
    const char* script;
    bool fails;
};

/* Each child once, ended through the destructor (its input closed). */
void RunChildOnce(const ChildCase& c) { OruTestProcess child({"sh", "-c", c.script}); }

TEST(OruTestProcess, SanitizerReportOfAChildFailsTheTest)
{
    const ChildCase cases[] = {
        {"echo 'WARNING: ThreadSanitizer: data race (pid=1)' >&2", true},
        {"echo '==1==ERROR: AddressSanitizer: heap-use-after-free' >&2; exit 67", true},
        {"echo 'a.cpp:3:5: runtime error: signed integer overflow' >&2; exit 68", true},
        {"exit 66", true},
        {"exit 23", true},
        {"echo 'an ordinary complaint' >&2; exit 1", false},
        {"echo fine", false},
    };
    for (const ChildCase& c : cases)
    {
        if (c.fails)
            EXPECT_NONFATAL_FAILURE(RunChildOnce(c), "reported a sanitizer error");
        else
            RunChildOnce(c);
    }
}

/* The report holds the child's own words, read to its end. */
TEST(OruTestProcess, ReportShowsWhatTheChildWrote)
{
    EXPECT_NONFATAL_FAILURE(
        {
            OruTestProcess child(
                {"sh", "-c",
                 "head -c 200000 /dev/zero | tr '\\0' x >&2; echo; echo last words; exit 66"});
        },
        "last words");
}

/* A child that writes far more than a pipe holds while the test looks
 * elsewhere finishes its writing (it is never blocked on a full pipe), and
 * all it wrote is there afterwards, in order. */
TEST(OruTestProcess, ChildNeverBlocksOnItsOutput)
{
    quor::test::TempFolder folder;
    ASSERT_TRUE(folder.Ok());
    const std::string flag = folder.Path("written");
    OruTestProcess child({"sh", "-c",
                          "head -c 1000000 /dev/zero | tr '\\0' x; echo; echo last line; "
                          "touch '" +
                              flag + "'; read line"});
    EXPECT_TRUE(quor::test::WaitUntil([&] { return access(flag.c_str(), F_OK) == 0; }, 10000))
        << "the child is still writing";
    ASSERT_TRUE(child.WaitFor("last line\n"));
    child.End(quor::test::Scaled(10000));
    EXPECT_EQ(child.Output(), std::string(1000000, 'x') + "\nlast line\n");
}

} // namespace
