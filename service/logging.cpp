/*
 * The service layer's logging facade and its bridge into the core's WLog
 * set-up. The logger pointer and the maximum level are atomics; everything
 * else is per call. Any thread.
 */
#include "service/logging.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "core/log.h"

namespace quor::logging
{

namespace
{

std::atomic<const Log*> g_logger{nullptr};
std::atomic<int> g_maxLevel{static_cast<int>(LevelFilter::Off)};

/* What every record carries as its source: this file and the module path. */
constexpr char kFileName[] = "logging.cpp";
constexpr char kModulePath[] = "quor::logging";
constexpr unsigned kLine = 32;

} // namespace

namespace detail
{
int max_level_value() { return g_maxLevel.load(std::memory_order_relaxed); }
} // namespace detail

bool set_logger(const Log* logger)
{
    const Log* none = nullptr;
    return g_logger.compare_exchange_strong(none, logger);
}

const Log* logger() { return g_logger.load(); }

void set_max_level(LevelFilter filter)
{
    g_maxLevel.store(static_cast<int>(filter), std::memory_order_relaxed);
}

LevelFilter max_level() { return static_cast<LevelFilter>(g_maxLevel.load()); }

void write(Level level, std::string_view target, const char* format, ...)
{
    const Log* installed = g_logger.load();
    if (!installed || !format)
        return;
    const Metadata metadata{level, target};
    if (!installed->enabled(metadata))
        return;

    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int needed = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text;
    if (needed > 0)
    {
        text.resize(static_cast<size_t>(needed) + 1);
        vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(needed));
    }
    va_end(args);
    installed->log(Record{metadata, text});
}

bool Logger::enabled(const Metadata& metadata) const
{
    return static_cast<int>(metadata.level) <= static_cast<int>(level_);
}

void Logger::log(const Record& record) const
{
    if (!enabled(record.metadata))
        return;
    const std::string_view target = record.metadata.target;
    if (target.find('\0') != std::string_view::npos ||
        record.message.find('\0') != std::string_view::npos)
        return;
    const std::string tag(target);
    const std::string text(record.message);
    const DWORD level = static_cast<DWORD>(5 - static_cast<int>(record.metadata.level));
    OruLog_PrintMessage(tag.c_str(), level, kLine, kFileName, kModulePath, text.c_str());
}

LevelFilter filter_from_wlog_level(int level)
{
    switch (level)
    {
    case ORU_LOG_TRACE:
        return LevelFilter::Trace;
    case ORU_LOG_DEBUG:
        return LevelFilter::Debug;
    case ORU_LOG_INFO:
        return LevelFilter::Info;
    case ORU_LOG_WARN:
        return LevelFilter::Warn;
    case ORU_LOG_ERROR:
    case ORU_LOG_FATAL:
        return LevelFilter::Error;
    default:
        return LevelFilter::Off;
    }
}

} // namespace quor::logging

extern "C" int Logging_Init(int level)
{
    using namespace quor::logging;
    const LevelFilter filter = filter_from_wlog_level(level);
    if (filter == LevelFilter::Off)
        return 1;
    /* The logger lives as long as the process, as the facade requires. */
    auto* bridge = new Logger(filter);
    if (!set_logger(bridge))
    {
        delete bridge;
        return -1;
    }
    set_max_level(filter);
    return 1;
}
