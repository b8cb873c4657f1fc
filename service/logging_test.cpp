/*
 * Tests of the service layer's logging: the facade's levels, the bridge into
 * WLog (level mapping, tags, dropped records) and its one-time installation,
 * and the WLog and GUID wrappers. Installation is once per process: each
 * test that installs runs in a process of its own (service/CMakeLists.txt),
 * and skips when run after another one in the same process.
 */
#include "service/logging.h"

#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "channel/nng_test_support.h"
#include "core/log.h"
#include "service/logging_winpr.h"

namespace
{

using quor::nng_test::LogRecorder;

constexpr char kTarget[] = "quor::logging_test";

int g_formatted = 0;
int Formatted() { return ++g_formatted; }

void Emit(const quor::logging::Logger& logger, quor::logging::Level level, std::string_view target,
          std::string_view text)
{
    logger.log(quor::logging::Record{{level, target}, text});
}

} // namespace

/* WLog levels map to the facade's; OFF and anything unknown switch it off. */
TEST(Logging, FilterFromWLogLevel)
{
    using quor::logging::LevelFilter;
    struct Case
    {
        int level;
        LevelFilter filter;
    };
    const Case cases[] = {
        {0, LevelFilter::Trace}, {1, LevelFilter::Debug}, {2, LevelFilter::Info},
        {3, LevelFilter::Warn},  {4, LevelFilter::Error}, {5, LevelFilter::Error},
        {6, LevelFilter::Off},   {7, LevelFilter::Off},   {42, LevelFilter::Off},
        {-1, LevelFilter::Off},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quor::logging::filter_from_wlog_level(c.level), c.filter) << c.level;
}

/* A logger at error passes error records as WLog ERROR and drops warnings. */
TEST(Logging, LoggerAtErrorLevel)
{
    LogRecorder log;
    const quor::logging::Logger logger(quor::logging::LevelFilter::Error);
    Emit(logger, quor::logging::Level::Error, kTarget, "an error");
    Emit(logger, quor::logging::Level::Warn, kTarget, "a warning");
    EXPECT_TRUE(log.Has("an error", WLOG_ERROR));
    EXPECT_FALSE(log.Has("a warning"));
}

/* Each facade level reaches WLog as 5 minus the level at a trace logger. */
TEST(Logging, LevelMapping)
{
    LogRecorder log;
    const quor::logging::Logger logger(quor::logging::LevelFilter::Trace);
    struct Case
    {
        quor::logging::Level level;
        const char* text;
        int wlog;
    };
    const Case cases[] = {
        {quor::logging::Level::Error, "e", WLOG_ERROR},
        {quor::logging::Level::Warn, "w", WLOG_WARN},
        {quor::logging::Level::Info, "i", WLOG_INFO},
        {quor::logging::Level::Debug, "d", WLOG_DEBUG},
        {quor::logging::Level::Trace, "t", WLOG_TRACE},
    };
    for (const Case& c : cases)
    {
        Emit(logger, c.level, kTarget, c.text);
        EXPECT_TRUE(log.Has(c.text, c.wlog)) << c.text;
    }
}

/* Records go to the WLog logger named by their module path, so WLog filters select modules. */
TEST(Logging, TargetIsTheTag)
{
    LogRecorder log;
    const quor::logging::Logger logger(quor::logging::LevelFilter::Trace);
    WLog_SetLogLevel(WLog_Get("quor::silenced"), WLOG_OFF);
    Emit(logger, quor::logging::Level::Error, "quor::silenced", "muted line");
    Emit(logger, quor::logging::Level::Error, "quor::heard", "heard line");
    EXPECT_FALSE(log.Has("muted line"));
    EXPECT_TRUE(log.Has("heard line", WLOG_ERROR));
}

/* A target or text holding a NUL byte is dropped. */
TEST(Logging, NulBytesDropTheRecord)
{
    LogRecorder log;
    const quor::logging::Logger logger(quor::logging::LevelFilter::Trace);
    Emit(logger, quor::logging::Level::Error, std::string_view("quor::a\0b", 9), "bad tag");
    Emit(logger, quor::logging::Level::Error, kTarget, std::string_view("bad\0text", 8));
    EXPECT_FALSE(log.Has("bad tag"));
    EXPECT_FALSE(log.Has("bad"));
}

/* OFF and unknown levels install nothing and the layer stays silent, without formatting. */
TEST(Logging, InitOffInstallsNothing)
{
    if (quor::logging::logger())
        GTEST_SKIP() << "a logger is installed already in this process";
    EXPECT_EQ(Logging_Init(ORU_LOG_OFF), 1);
    EXPECT_EQ(Logging_Init(42), 1);
    EXPECT_EQ(Logging_Init(-3), 1);
    EXPECT_EQ(quor::logging::logger(), nullptr);
    EXPECT_EQ(quor::logging::max_level(), quor::logging::LevelFilter::Off);
    const int before = g_formatted;
    QUOR_ERROR(kTarget, "never %d", Formatted());
    EXPECT_EQ(g_formatted, before);
}

/* Init at ERROR passes errors only; a second Init is refused and changes nothing. */
TEST(Logging, InitAtErrorOnce)
{
    if (quor::logging::logger())
        GTEST_SKIP() << "a logger is installed already in this process";
    LogRecorder log;
    EXPECT_EQ(Logging_Init(ORU_LOG_ERROR), 1);
    EXPECT_EQ(quor::logging::max_level(), quor::logging::LevelFilter::Error);
    QUOR_ERROR(kTarget, "error %d", 1);
    const int before = g_formatted;
    QUOR_WARN(kTarget, "warning %d", Formatted());
    EXPECT_EQ(g_formatted, before);
    EXPECT_TRUE(log.Has("error 1", WLOG_ERROR));
    EXPECT_EQ(Logging_Init(ORU_LOG_TRACE), -1);
    EXPECT_EQ(quor::logging::max_level(), quor::logging::LevelFilter::Error);
}

/* Init at TRACE passes trace records as WLog TRACE, installed through the core's log set-up. */
TEST(Logging, InitThroughCoreAtTrace)
{
    if (quor::logging::logger())
        GTEST_SKIP() << "a logger is installed already in this process";
    setenv("WLOG_APPENDER", "CONSOLE", 1); /* no log file from this test */
    OruLog_SetServiceInit(Logging_Init);
    EXPECT_EQ(OruLog_Init(ORU_LOG_TRACE, nullptr, nullptr, nullptr), 1);
    OruLog_SetServiceInit(nullptr);
    EXPECT_EQ(quor::logging::max_level(), quor::logging::LevelFilter::Trace);
    LogRecorder log;
    QUOR_TRACE(kTarget, "trace %s", "line");
    EXPECT_TRUE(log.Has("trace line", WLOG_TRACE));
}

/* Level names convert exactly and case-sensitively. */
TEST(WinprWrappers, LevelFromString)
{
    using quor::winpr::WLogLevel;
    struct Case
    {
        const char* name;
        WLogLevel level;
    };
    const Case cases[] = {
        {"TRACE", WLogLevel::Trace}, {"DEBUG", WLogLevel::Debug}, {"INFO", WLogLevel::Info},
        {"WARN", WLogLevel::Warn},   {"ERROR", WLogLevel::Error}, {"FATAL", WLogLevel::Fatal},
        {"OFF", WLogLevel::Off},     {"Info", WLogLevel::Off},    {"trace", WLogLevel::Off},
        {"", WLogLevel::Off},        {"WARN ", WLogLevel::Off},
    };
    for (const Case& c : cases)
        EXPECT_EQ(quor::winpr::wlog_level_from_string(c.name), c.level) << c.name;
}

/* GUIDs from a UUID take its fields; random ones differ and convert to WinPR's type. */
TEST(WinprWrappers, Guids)
{
    const auto uuid = quor::Uuid::parse("00112233-4455-6677-8899-aabbccddeeff");
    ASSERT_TRUE(uuid);
    const quor::winpr::GUID guid = quor::winpr::GUID::from_uuid(*uuid);
    EXPECT_EQ(guid.Data1, 0x00112233u);
    EXPECT_EQ(guid.Data2, 0x4455);
    EXPECT_EQ(guid.Data3, 0x6677);
    const uint8_t tail[8] = {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(memcmp(guid.Data4, tail, 8), 0);
    const ::GUID platform = guid.to_winpr();
    EXPECT_EQ(platform.Data1, guid.Data1);
    EXPECT_EQ(memcmp(platform.Data4, tail, 8), 0);

    const quor::winpr::GUID a = quor::winpr::GUID::create();
    const quor::winpr::GUID b = quor::winpr::GUID::create();
    EXPECT_NE(memcmp(&a, &b, sizeof(a)), 0);
}

/* The WLog wrappers reach the root logger, its level, appender type and settings. */
TEST(WinprWrappers, RootLoggerAndAppender)
{
    EXPECT_TRUE(quor::winpr::WLog::init());
    const std::optional<quor::winpr::WLog> root = quor::winpr::WLog::get_root();
    ASSERT_TRUE(root);
    EXPECT_TRUE(root->set_level(quor::winpr::WLogLevel::Trace));
    EXPECT_TRUE(root->set_appender_type(WLOG_APPENDER_CALLBACK));
    const std::optional<quor::winpr::WLogAppender> appender = root->get_appender();
    ASSERT_TRUE(appender);
    quor::winpr::wLogCallbacks callbacks{};
    EXPECT_EQ(callbacks.message, nullptr);
    EXPECT_TRUE(appender->configure("callbacks", &callbacks));
    EXPECT_FALSE(appender->configure(std::string_view("call\0backs", 10), &callbacks));
    EXPECT_TRUE(root->set_appender_type(WLOG_APPENDER_CONSOLE));
    EXPECT_TRUE(root->set_level(quor::winpr::WLogLevel::Warn));
    /* Tear-down frees WinPR's loggers; the next use makes a new root. */
    EXPECT_TRUE(quor::winpr::WLog::uninit());
    EXPECT_TRUE(quor::winpr::WLog::get_root());
}
