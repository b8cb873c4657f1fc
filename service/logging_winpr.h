/*
 * Thin wrappers of the platform layer's logging (WLog) and its GUID type for
 * the service layer, part of the logging module: level names, the root
 * logger, its appender and the appender's settings, and GUIDs made from
 * random bytes or from a UUID. WLog calls may come from any thread; the
 * wrappers hold no state beyond the WinPR handle.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <winpr/wlog.h>
#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "utils/uuid.h"

namespace quor::winpr
{

/* WLog's levels. */
enum class WLogLevel : uint32_t
{
    Trace = 0,
    Debug = 1,
    Info = 2,
    Warn = 3,
    Error = 4,
    Fatal = 5,
    Off = 6,
};

/* "TRACE", "DEBUG", "INFO", "WARN", "ERROR" or "FATAL", compared exactly
 * (case-sensitive); any other text gives Off. */
WLogLevel wlog_level_from_string(std::string_view name);

/* The callback set of WLog's callback appender; value-initialised it has all
 * four callbacks empty. */
using wLogCallbacks = ::wLogCallbacks;

/* WinPR's GUID layout (16 bytes). */
struct GUID
{
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];

    /* 16 bytes of the platform's pseudo-random generator: Data1 from bytes 0
     * to 3, Data2 from 4 and 5, Data3 from 6 and 7 (little-endian), Data4
     * from 8 to 15. */
    static GUID create();

    /* The UUID's fields as integers (first, second, third, last eight). */
    static GUID from_uuid(const Uuid& uuid);

    /* The same value as the platform's type. */
    ::GUID to_winpr() const;
};
static_assert(sizeof(GUID) == 16, "WinPR's GUID is 16 bytes");
static_assert(sizeof(::GUID) == 16, "WinPR's GUID is 16 bytes");

/* An appender of a WLog logger (not owned). */
class WLogAppender
{
public:
    explicit WLogAppender(::wLogAppender* handle) : handle_(handle) {}

    /* Passes one setting to WLog_ConfigureAppender; false for a name holding a
     * NUL byte (nothing is called) or when WinPR refuses. */
    ORU_MUST_CHECK bool configure(std::string_view setting, void* value) const;

    ::wLogAppender* handle() const { return handle_; }

private:
    ::wLogAppender* handle_;
};

/* A WLog logger (not owned: WinPR keeps its loggers until process exit). */
class WLog
{
public:
    explicit WLog(::wLog* handle) : handle_(handle) {}

    /* The root logger; nothing when WinPR has none. */
    static std::optional<WLog> get_root();

    ORU_MUST_CHECK bool set_level(WLogLevel level) const;
    /* One of WinPR's WLOG_APPENDER_* types. */
    ORU_MUST_CHECK bool set_appender_type(uint32_t type) const;
    std::optional<WLogAppender> get_appender() const;

    /* WinPR's global set-up and tear-down of WLog. */
    ORU_MUST_CHECK static bool init();
    ORU_MUST_CHECK static bool uninit();

    ::wLog* handle() const { return handle_; }

private:
    ::wLog* handle_;
};

} // namespace quor::winpr
