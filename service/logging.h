/*
 * The service layer's logging: a small facade with five levels and a target
 * per record (the path of the module that writes it, such as
 * "quor::nng_channel"), and the bridge that hands every enabled record to
 * the core's WLog set-up, so that the layer's lines land in the same
 * appenders, files and filters as the core's, under the module path as the
 * logger tag.
 *
 * Modules log through the QUOR_ERROR ... QUOR_TRACE macros with their target
 * and a printf-style format of their own (never a text from a peer as the
 * format). A record below the facade's maximum level costs one atomic read
 * and is not formatted.
 *
 * The application registers Logging_Init with the core
 * (OruLog_SetServiceInit(Logging_Init)) before it calls OruLog_Init, which
 * then installs the bridge once, with the configured WLog level. Any thread
 * may log; installation happens once per process and stays.
 */
#pragma once

#include <string_view>

#include "utils/attributes.h"

namespace quor::logging
{

/* Record levels; a larger number is more verbose. */
enum class Level : int
{
    Error = 1,
    Warn = 2,
    Info = 3,
    Debug = 4,
    Trace = 5,
};

/* The most verbose level that passes; Off passes nothing. */
enum class LevelFilter : int
{
    Off = 0,
    Error = 1,
    Warn = 2,
    Info = 3,
    Debug = 4,
    Trace = 5,
};

struct Metadata
{
    Level level;
    std::string_view target;
};

struct Record
{
    Metadata metadata;
    std::string_view message; /* formatted already */
};

/* What the facade hands records to. Implementations are shared by every
 * thread and keep no mutable state of their own. */
class Log
{
public:
    virtual ~Log() = default;
    virtual bool enabled(const Metadata& metadata) const = 0;
    virtual void log(const Record& record) const = 0;
    virtual void flush() const = 0;
};

/* Installs the process-wide logger, which must live until the process ends.
 * False, with the first one kept, when one is installed already. */
ORU_MUST_CHECK bool set_logger(const Log* logger);

/* The installed logger, or nullptr. */
const Log* logger();

/* The facade's maximum level (Off until set). */
void set_max_level(LevelFilter filter);
LevelFilter max_level();

/* True when a record of level passes the maximum level. */
inline bool enabled(Level level);

/* Formats and hands one record to the logger when it is enabled there. */
void write(Level level, std::string_view target, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

/* The bridge into the core's WLog logging. */
class Logger final : public Log
{
public:
    explicit Logger(LevelFilter level) : level_(level) {}

    /* True when the record is at most as verbose as the logger's level. */
    bool enabled(const Metadata& metadata) const override;

    /* Writes an enabled record with OruLog_PrintMessage: the target as the
     * tag, WLog level 5 - level, this file's name and the module path as
     * file and function. A target or text holding a NUL byte is dropped. */
    void log(const Record& record) const override;

    void flush() const override {}

    LevelFilter level() const { return level_; }

private:
    LevelFilter level_;
};

/* The facade level of a WLog level: TRACE 0 -> Trace, DEBUG 1 -> Debug,
 * INFO 2 -> Info, WARN 3 -> Warn, ERROR 4 and FATAL 5 -> Error, anything
 * else (OFF 6 among them) -> Off. */
LevelFilter filter_from_wlog_level(int level);

namespace detail
{
ORU_MUST_CHECK int max_level_value();
}

inline bool enabled(Level level) { return static_cast<int>(level) <= detail::max_level_value(); }

} // namespace quor::logging

/* Installs the bridge for a WLog level (0 TRACE ... 6 OFF): 1 on success
 * and when the level is OFF or unknown (nothing is installed and the layer
 * logs nothing), -1 when a logger is installed already. */
extern "C" ORU_MUST_CHECK int Logging_Init(int level);

#define QUOR_LOG(level, target, ...)                                                               \
    do                                                                                             \
    {                                                                                              \
        if (::quor::logging::enabled(level))                                                       \
            ::quor::logging::write(level, target, __VA_ARGS__);                                    \
    } while (0)

#define QUOR_ERROR(target, ...) QUOR_LOG(::quor::logging::Level::Error, target, __VA_ARGS__)
#define QUOR_WARN(target, ...) QUOR_LOG(::quor::logging::Level::Warn, target, __VA_ARGS__)
#define QUOR_INFO(target, ...) QUOR_LOG(::quor::logging::Level::Info, target, __VA_ARGS__)
#define QUOR_DEBUG(target, ...) QUOR_LOG(::quor::logging::Level::Debug, target, __VA_ARGS__)
#define QUOR_TRACE(target, ...) QUOR_LOG(::quor::logging::Level::Trace, target, __VA_ARGS__)
