/*
 * Tests of the HTTP date export: the RFC 2822 form of fixed times, the
 * buffer convention, and Python's mail date parser reading the clock's
 * text back, also under a German locale where one is installed.
 */
#include "utils/chrono.h"

#include <clocale>
#include <langinfo.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "utils/cert_test_support.h"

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

namespace
{

/* The seconds since 1970 that Python's email.utils reads from text, or -1. */
long long PythonSeconds(const std::string& text)
{
    std::string output;
    const std::string script = "import sys, email.utils; "
                               "print(int(email.utils.parsedate_to_datetime(sys.argv[1])"
                               ".timestamp()))";
    if (OruTestRun(std::string(ORU_PYTHON) + " -c " + OruTestQuote(script) + " " +
                       OruTestQuote(text),
                   &output) != 0)
        return -1;
    return atoll(output.c_str());
}

/* The clock's text, read back by Python, within a minute of time(). */
void ExpectAgreesWithClock()
{
    char buffer[32];
    ASSERT_EQ(OruChrono_GetHttpDateHeader(buffer, sizeof(buffer)), 32);
    const long long now = static_cast<long long>(time(nullptr));
    const long long parsed = PythonSeconds(buffer);
    EXPECT_LE(std::llabs(parsed - now), 60) << buffer;
}

} // namespace

/* An independent parser reads the current date as the clock has it. */
TEST(ChronoTest, PythonReadsTheClock) { ExpectAgreesWithClock(); }

/* A German locale changes no name: the text stays English and parseable.
 * Without an installed one, one is compiled into a temporary folder when
 * the system has the locale sources. */
TEST(ChronoTest, EnglishNamesUnderGermanLocale)
{
    const std::string previous = setlocale(LC_ALL, nullptr);
    const char* locpath = getenv("LOCPATH");
    const std::string previousPath = locpath ? locpath : "";
    OruTestFolder folder;
    bool german = setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    if (!german &&
        OruTestRun("localedef -i de_DE -f UTF-8 " + OruTestQuote(folder.Path("de_DE.UTF-8"))) == 0)
    {
        setenv("LOCPATH", folder.Path().c_str(), 1);
        german = setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    if (german)
    {
        EXPECT_STRNE(nl_langinfo(ABDAY_3), "Tue"); /* the locale really is German */
        ExpectAgreesWithClock();
        EXPECT_EQ(quor::chrono::format_http_date(951782400), "Tue, 29 Feb 2000 00:00:00 +0000");
    }
    setlocale(LC_ALL, previous.c_str());
    if (locpath)
        setenv("LOCPATH", previousPath.c_str(), 1);
    else
        unsetenv("LOCPATH");
    if (!german)
        GTEST_SKIP() << "no German locale";
}
