/*
 * Tests of the logging set-up: the WLog variables filled only when absent,
 * the prefix and file of the log lines, the print function of the service
 * layer, and the service layer's start-up hook. Each test writes its log in
 * a temporary folder and puts the environment and WLog's root logger back
 * afterwards.
 */
#include "core/log.h"

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <winpr/thread.h>
#include <winpr/wlog.h>

#include <gtest/gtest.h>

#include "tests/support/temp_folder.h"
#include "tests/support/wait.h"
#include "utils/env.h"
#include "utils/log_macros.h"

namespace
{

using quor::test::ReadText;
using quor::test::TempFolder;

const char* const kVariables[] = {"WLOG_LEVEL",
                                  "WLOG_FILTER",
                                  "WLOG_PREFIX",
                                  "WLOG_APPENDER",
                                  "WLOG_FILEAPPENDER_OUTPUT_FILE_PATH",
                                  "WLOG_FILEAPPENDER_OUTPUT_FILE_NAME"};

std::optional<std::string> Env(const char* name)
{
    char* value = OruEnv_GetString(name);
    std::optional<std::string> result = value ? std::optional<std::string>(value) : std::nullopt;
    free(value);
    return result;
}

class LogTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(temp_.Ok());
        level_ = WLog_GetLogLevel(WLog_GetRoot());
        for (const char* name : kVariables)
        {
            saved_.emplace_back(name, Env(name));
            EXPECT_TRUE(OruEnv_Set(name, nullptr));
        }
    }
    void TearDown() override
    {
        /* The line writer stays the root's appender, writing to the
         * console again. */
        OruLog_SetServiceInit(nullptr);
        ClearVariables();
        EXPECT_TRUE(OruEnv_Set("WLOG_APPENDER", "CONSOLE"));
        EXPECT_EQ(OruLog_Init(ORU_LOG_INFO, nullptr, nullptr, nullptr), 1);
        ClearVariables();
        for (const auto& [name, value] : saved_)
            EXPECT_TRUE(OruEnv_Set(name.c_str(), value ? value->c_str() : nullptr));
        WLog_SetLogLevel(WLog_GetRoot(), level_);
    }

    static void ClearVariables()
    {
        for (const char* name : kVariables)
            EXPECT_TRUE(OruEnv_Set(name, nullptr));
    }

    std::string Folder() const { return temp_.Path("logs"); }
    std::string File() const { return Folder() + "/QuorOru.log"; }
    int Init(int level, const char* filter)
    {
        return OruLog_Init(level, filter, Folder().c_str(), File().c_str());
    }

    TempFolder temp_;
    DWORD level_ = WLOG_INFO;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    return lines;
}

} // namespace

// Level names by number; anything outside 0..6, negative numbers too, reads as TRACE.
TEST(LogLevel, Names)
{
    const std::pair<int, const char*> cases[] = {
        {0, "TRACE"}, {1, "DEBUG"}, {2, "INFO"},  {3, "WARN"},   {4, "ERROR"},
        {5, "FATAL"}, {6, "OFF"},   {7, "TRACE"}, {-1, "TRACE"}, {1000, "TRACE"},
    };
    for (const auto& [level, name] : cases)
        EXPECT_STREQ(OruLog_GetWLogLevel(level), name) << level;
}

// With an empty environment every variable is filled, and a line carries the prefix in the file.
TEST_F(LogTest, LinePrefixAndFile)
{
    EXPECT_EQ(Init(ORU_LOG_INFO, nullptr), 1);
    EXPECT_EQ(Env("WLOG_LEVEL"), "INFO");
    EXPECT_EQ(Env("WLOG_FILTER"), std::nullopt);
    EXPECT_EQ(Env("WLOG_PREFIX"), ORU_LOG_PREFIX);
    EXPECT_EQ(Env("WLOG_APPENDER"), "FILE");
    EXPECT_EQ(Env("WLOG_FILEAPPENDER_OUTPUT_FILE_PATH"), Folder());
    EXPECT_EQ(Env("WLOG_FILEAPPENDER_OUTPUT_FILE_NAME"), "QuorOru.log");

    ORU_WLOG_INFO("OruLogTest", "hello %d", 7);
    ORU_WLOG_DBG("OruLogTest", "below the level");
    OruLog_Uninit();

    const std::vector<std::string> lines = Lines(ReadText(File()));
    ASSERT_EQ(lines.size(), 1u) << ReadText(File());
    const std::regex prefix(R"(\[\d{4}-\d{2}-\d{2}\] \[\d{2}:\d{2}:\d{2}:\d{3}\] )"
                            R"(\[\d+:\d+\] \[INFO\]\[OruLogTest\] - hello 7)");
    EXPECT_TRUE(std::regex_match(lines[0], prefix)) << lines[0];
}

// Each line's date and time are one reading of the wall clock: the stamp lies between readings
// taken just before and just after the line was logged, so lines never go backwards. Lines
// spread over a few hundred milliseconds, and a custom prefix with the day of the week.
TEST_F(LogTest, LineTimesFromOneClock)
{
    const auto milliseconds = []
    {
        struct timespec now = {};
        EXPECT_EQ(clock_gettime(CLOCK_REALTIME, &now), 0);
        return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    };
    for (const char* prefix :
         {static_cast<const char*>(nullptr), "%dw %yr-%mo-%dy %hr:%mi:%se:%ml "})
    {
        SCOPED_TRACE(prefix ? prefix : "default");
        std::filesystem::remove_all(Folder());
        ClearVariables();
        if (prefix)
        {
            EXPECT_TRUE(OruEnv_Set("WLOG_PREFIX", prefix));
        }
        ASSERT_EQ(Init(ORU_LOG_INFO, nullptr), 1);
        std::vector<std::pair<int64_t, int64_t>> windows;
        for (int i = 0; i < 24; i++)
        {
            const int64_t before = milliseconds();
            ORU_WLOG_INFO("OruLogTest", "line %d", i);
            windows.emplace_back(before, milliseconds());
            usleep(11000);
        }
        OruLog_Uninit();

        const std::vector<std::string> lines = Lines(ReadText(File()));
        ASSERT_EQ(lines.size(), windows.size()) << ReadText(File());
        const std::regex stamp(
            prefix ? R"(\d{2} (\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2}):(\d{3}) .*)"
                   : R"(\[(\d{4})-(\d{2})-(\d{2})\] \[(\d{2}):(\d{2}):(\d{2}):(\d{3})\] .*)");
        for (size_t i = 0; i < lines.size(); i++)
        {
            std::smatch fields;
            ASSERT_TRUE(std::regex_match(lines[i], fields, stamp)) << lines[i];
            struct tm local = {};
            local.tm_year = std::stoi(fields[1]) - 1900;
            local.tm_mon = std::stoi(fields[2]) - 1;
            local.tm_mday = std::stoi(fields[3]);
            local.tm_hour = std::stoi(fields[4]);
            local.tm_min = std::stoi(fields[5]);
            local.tm_sec = std::stoi(fields[6]);
            local.tm_isdst = -1;
            const int64_t logged = int64_t(mktime(&local)) * 1000 + std::stoi(fields[7]);
            EXPECT_GE(logged, windows[i].first) << lines[i];
            EXPECT_LE(logged, windows[i].second) << lines[i];
        }
    }
}

// The log is the user's alone: a new folder and file are owner-only, and so are the folder
// and file an earlier run left open; a folder the environment chose keeps its mode.
TEST_F(LogTest, OwnerOnlyFolderAndFile)
{
    const auto mode = [](const std::string& path)
    {
        struct stat info = {};
        return stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0u;
    };
    for (const bool earlier : {false, true})
    {
        SCOPED_TRACE(earlier);
        std::filesystem::remove_all(Folder());
        if (earlier)
        {
            ASSERT_TRUE(std::filesystem::create_directory(Folder()));
            std::ofstream(File()) << "earlier\n";
            ASSERT_EQ(chmod(Folder().c_str(), 07777), 0);
            ASSERT_EQ(chmod(File().c_str(), 0666), 0);
        }
        EXPECT_EQ(Init(ORU_LOG_INFO, nullptr), 1);
        ORU_WLOG_INFO("OruLogTest", "private");
        OruLog_Uninit();
        EXPECT_EQ(mode(Folder()), 0700u);
        EXPECT_EQ(mode(File()), 0600u);
        EXPECT_NE(ReadText(File()).find("private"), std::string::npos);
        ClearVariables();
    }
    const std::string shared = temp_.Path("shared");
    ASSERT_TRUE(std::filesystem::create_directory(shared));
    ASSERT_EQ(chmod(shared.c_str(), 0755), 0);
    EXPECT_TRUE(OruEnv_Set("WLOG_FILEAPPENDER_OUTPUT_FILE_PATH", shared.c_str()));
    EXPECT_EQ(Init(ORU_LOG_INFO, nullptr), 1);
    ORU_WLOG_INFO("OruLogTest", "elsewhere");
    OruLog_Uninit();
    EXPECT_EQ(mode(shared), 0755u);
    EXPECT_EQ(mode(shared + "/QuorOru.log"), 0600u);
}

// An empty filter (what the options window stores for an empty field) is no filter: nothing is
// set for the logging library, which would otherwise drop every line.
TEST_F(LogTest, EmptyFilterIsNoFilter)
{
    EXPECT_EQ(Init(ORU_LOG_INFO, ""), 1);
    EXPECT_EQ(Env("WLOG_FILTER"), std::nullopt);
    ORU_WLOG_INFO("OruLogTest", "still logged");
    OruLog_Uninit();
    const std::vector<std::string> lines = Lines(ReadText(File()));
    ASSERT_EQ(lines.size(), 1u) << ReadText(File());
    EXPECT_NE(lines[0].find("still logged"), std::string::npos);
}

// Values already in the environment win over the settings; absent ones come from the arguments.
TEST_F(LogTest, EnvironmentWins)
{
    struct Case
    {
        const char* label;
        const char* envLevel;
        const char* envFilter;
        int level;
        const char* filter;
        const char* expectedLevel;
        std::optional<std::string> expectedFilter;
        DWORD rootLevel;
    };
    const Case cases[] = {
        {"environment level", "DEBUG", nullptr, 6, nullptr, "DEBUG", std::nullopt, WLOG_DEBUG},
        {"level 9 is OFF", nullptr, nullptr, 9, nullptr, "OFF", std::nullopt, WLOG_OFF},
        {"negative level", nullptr, nullptr, -3, nullptr, "TRACE", std::nullopt, WLOG_TRACE},
        {"filter given", nullptr, nullptr, 3, "OruX:DEBUG", "WARN", "OruX:DEBUG", WLOG_WARN},
        {"environment filter", nullptr, "OruY:INFO", 4, "OruZ:TRACE", "ERROR", "OruY:INFO",
         WLOG_ERROR},
    };
    for (const Case& c : cases)
    {
        ClearVariables();
        EXPECT_TRUE(OruEnv_Set("WLOG_LEVEL", c.envLevel));
        EXPECT_TRUE(OruEnv_Set("WLOG_FILTER", c.envFilter));
        Init(c.level, c.filter);
        EXPECT_EQ(Env("WLOG_LEVEL"), c.expectedLevel) << c.label;
        EXPECT_EQ(Env("WLOG_FILTER"), c.expectedFilter) << c.label;
        EXPECT_EQ(WLog_GetLogLevel(WLog_GetRoot()), c.rootLevel) << c.label;
    }
}

// Values in the environment also choose the appender's folder, file name and prefix.
TEST_F(LogTest, EnvironmentChoosesFile)
{
    const std::string folder = temp_.Path("elsewhere");
    EXPECT_TRUE(OruEnv_Set("WLOG_FILEAPPENDER_OUTPUT_FILE_PATH", folder.c_str()));
    EXPECT_TRUE(OruEnv_Set("WLOG_FILEAPPENDER_OUTPUT_FILE_NAME", "other.log"));
    EXPECT_TRUE(OruEnv_Set("WLOG_PREFIX", "<%lv> "));
    Init(ORU_LOG_INFO, nullptr);
    ORU_WLOG_WARN("OruLogTest", "moved");
    OruLog_Uninit();
    EXPECT_EQ(ReadText(folder + "/other.log"), "<WARN> moved\n");
    EXPECT_FALSE(std::filesystem::exists(File()));
}

// The print function writes a ready-made text as it is, only at active levels 0..6.
TEST_F(LogTest, PrintMessage)
{
    Init(ORU_LOG_INFO, nullptr);
    struct Case
    {
        const char* tag;
        DWORD level;
        const char* text;
        BOOL written;
    };
    const Case cases[] = {
        {"OruService", WLOG_WARN, "kept %s %n as text", TRUE},
        {"OruService", WLOG_DEBUG, "below the level", FALSE},
        {"OruService", 7, "past OFF", FALSE},
        {"OruService", WLOG_ERROR, nullptr, FALSE},
        {nullptr, WLOG_ERROR, "no tag", FALSE},
    };
    for (const Case& c : cases)
        EXPECT_EQ(OruLog_PrintMessage(c.tag, c.level, 12, "a.rs", "f", c.text), c.written)
            << (c.text ? c.text : "NULL");
    EXPECT_TRUE(OruLog_PrintMessage("OruService", WLOG_ERROR, 0, nullptr, nullptr, "no file"));
    OruLog_Uninit();

    const std::vector<std::string> lines = Lines(ReadText(File()));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("[WARN][OruService] - kept %s %n as text"), std::string::npos);
    EXPECT_NE(lines[1].find("[ERROR][OruService] - no file"), std::string::npos);
}

// Every prefix field WLog's layout knows, filled in by our writer.
TEST_F(LogTest, PrefixFields)
{
    EXPECT_TRUE(OruEnv_Set("WLOG_PREFIX", "%lv|%mn|%fl|%fn|%ln|%pid|%tid|%unknown "));
    ASSERT_EQ(Init(ORU_LOG_INFO, nullptr), 1);
    const int line = __LINE__ + 1;
    ORU_WLOG_ERR("OruLogTest", "fields");
    OruLog_Uninit();
    EXPECT_EQ(ReadText(File()), "ERROR|OruLogTest|log_test.cpp|TestBody|" + std::to_string(line) +
                                    "|" + std::to_string(GetCurrentProcessId()) + "|" +
                                    std::to_string(gettid()) + "|%unknown fields\n");
}

// Init again while other threads log: the writer moves from file to file and prefix to prefix
// (nothing of WLog's is replaced under the writing threads), and every line lands whole in
// exactly one file.
TEST_F(LogTest, InitAgainWhileThreadsLog)
{
    EXPECT_TRUE(OruEnv_Set("WLOG_LEVEL", "INFO"));
    ASSERT_EQ(Init(ORU_LOG_INFO, nullptr), 1);
    std::atomic<bool> stop{false};
    std::atomic<int> logged{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
    {
        threads.emplace_back(
            [&, t]
            {
                for (int i = 0; i < 200000 && !stop.load(); i++)
                {
                    ORU_WLOG_INFO("OruLogTest", "thread %d line %d", t, i);
                    logged++;
                }
            });
    }
    const int kFiles = 20;
    for (int round = 0; round < kFiles; round++)
    {
        const std::string name = "round" + std::to_string(round) + ".log";
        EXPECT_TRUE(OruEnv_Set("WLOG_FILEAPPENDER_OUTPUT_FILE_NAME", name.c_str()));
        EXPECT_TRUE(OruEnv_Set("WLOG_PREFIX", round % 2 ? "<%lv> " : "[%mn] %hr:%mi:%se:%ml "));
        ASSERT_EQ(Init(ORU_LOG_INFO, nullptr), 1);
        const int before = logged.load();
        EXPECT_TRUE(quor::test::WaitUntil([&] { return logged.load() > before + 50; }, 10000));
    }
    stop = true;
    for (std::thread& thread : threads)
        thread.join();
    OruLog_Uninit();

    const std::regex whole(
        R"((<INFO> |\[OruLogTest\] \d{2}:\d{2}:\d{2}:\d{3} )thread \d line \d+)");
    int lines = static_cast<int>(Lines(ReadText(File())).size());
    for (int round = 0; round < kFiles; round++)
    {
        const std::string path = Folder() + "/round" + std::to_string(round) + ".log";
        const std::vector<std::string> written = Lines(ReadText(path));
        EXPECT_FALSE(written.empty()) << path;
        for (const std::string& text : written)
            ASSERT_TRUE(std::regex_match(text, whole)) << path << ": " << text;
        lines += static_cast<int>(written.size());
    }
    EXPECT_EQ(lines, logged.load());
}

namespace
{
std::vector<int> g_serviceLevels;
int RecordServiceInit(int level)
{
    g_serviceLevels.push_back(level);
    return 5;
}
} // namespace

// The service layer's start-up gets the level held to 0..6 and gives the result.
TEST_F(LogTest, ServiceInitHook)
{
    g_serviceLevels.clear();
    OruLog_SetServiceInit(RecordServiceInit);
    EXPECT_EQ(Init(9, nullptr), 5);
    EXPECT_EQ(Init(-2, nullptr), 5);
    EXPECT_EQ(Init(3, nullptr), 5);
    EXPECT_EQ(g_serviceLevels, (std::vector<int>{6, 0, 3}));
    OruLog_SetServiceInit(nullptr);
    EXPECT_EQ(Init(3, nullptr), 1);
}
