/*
 * Wrappers of WLog and of the GUID type for the service layer.
 */
#include "service/logging_winpr.h"

#include <cstring>
#include <string>

#include <winpr/crypto.h>

namespace quor::winpr
{

WLogLevel wlog_level_from_string(std::string_view name)
{
    struct Name
    {
        std::string_view text;
        WLogLevel level;
    };
    static constexpr Name kNames[] = {
        {"TRACE", WLogLevel::Trace}, {"DEBUG", WLogLevel::Debug}, {"INFO", WLogLevel::Info},
        {"WARN", WLogLevel::Warn},   {"ERROR", WLogLevel::Error}, {"FATAL", WLogLevel::Fatal},
    };
    for (const Name& known : kNames)
    {
        if (name == known.text)
            return known.level;
    }
    return WLogLevel::Off;
}

GUID GUID::create()
{
    uint8_t bytes[16] = {};
    winpr_RAND_pseudo(bytes, sizeof(bytes));
    GUID guid{};
    guid.Data1 = uint32_t{bytes[0]} | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) |
                 (uint32_t{bytes[3]} << 24);
    guid.Data2 = static_cast<uint16_t>(bytes[4] | (bytes[5] << 8));
    guid.Data3 = static_cast<uint16_t>(bytes[6] | (bytes[7] << 8));
    memcpy(guid.Data4, bytes + 8, 8);
    return guid;
}

GUID GUID::from_uuid(const Uuid& uuid)
{
    const Uuid::Fields fields = uuid.as_fields();
    GUID guid{};
    guid.Data1 = fields.d1;
    guid.Data2 = fields.d2;
    guid.Data3 = fields.d3;
    memcpy(guid.Data4, fields.d4.data(), 8);
    return guid;
}

::GUID GUID::to_winpr() const
{
    ::GUID guid{};
    guid.Data1 = Data1;
    guid.Data2 = Data2;
    guid.Data3 = Data3;
    memcpy(guid.Data4, Data4, 8);
    return guid;
}

bool WLogAppender::configure(std::string_view setting, void* value) const
{
    if (setting.find('\0') != std::string_view::npos)
        return false;
    const std::string name(setting);
    return WLog_ConfigureAppender(handle_, name.c_str(), value) != FALSE;
}

std::optional<WLog> WLog::get_root()
{
    ::wLog* root = WLog_GetRoot();
    if (!root)
        return std::nullopt;
    return WLog(root);
}

bool WLog::set_level(WLogLevel level) const
{
    return WLog_SetLogLevel(handle_, static_cast<DWORD>(level)) != FALSE;
}

bool WLog::set_appender_type(uint32_t type) const
{
    return WLog_SetLogAppenderType(handle_, type) != FALSE;
}

std::optional<WLogAppender> WLog::get_appender() const
{
    ::wLogAppender* appender = WLog_GetLogAppender(handle_);
    if (!appender)
        return std::nullopt;
    return WLogAppender(appender);
}

/* WinPR 2 marks its global set-up and tear-down deprecated (WLog sets itself
 * up on first use), but they remain the calls this wrapper set stands for. */
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
bool WLog::init() { return WLog_Init() != FALSE; }
bool WLog::uninit() { return WLog_Uninit() != FALSE; }
#pragma GCC diagnostic pop

} // namespace quor::winpr
