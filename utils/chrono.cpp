/*
 * The HTTP date export; see chrono.h.
 */
#include "utils/chrono.h"

#include <cstring>
#include <ctime>

namespace quor::chrono
{

std::string format_http_date(int64_t unix_seconds)
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t when = static_cast<time_t>(unix_seconds);
    struct tm parts
    {
    };
    if (!gmtime_r(&when, &parts) || parts.tm_wday < 0 || parts.tm_wday > 6 || parts.tm_mon < 0 ||
        parts.tm_mon > 11)
        return "";
    char text[64];
    const int length = snprintf(text, sizeof(text), "%s, %02d %s %04d %02d:%02d:%02d +0000",
                                kDays[parts.tm_wday], parts.tm_mday, kMonths[parts.tm_mon],
                                parts.tm_year + 1900, parts.tm_hour, parts.tm_min, parts.tm_sec);
    if (length < 0 || static_cast<size_t>(length) >= sizeof(text))
        return "";
    return std::string(text, static_cast<size_t>(length));
}

} // namespace quor::chrono

extern "C" int OruChrono_GetHttpDateHeader(char* buffer, size_t size)
{
    const std::string text = quor::chrono::format_http_date(static_cast<int64_t>(time(nullptr)));
    if (text.empty())
        return -1;
    const size_t needed = text.size() + 1;
    if (!buffer)
        return static_cast<int>(needed);
    if (size < needed)
        return -1;
    memcpy(buffer, text.c_str(), needed);
    return static_cast<int>(needed);
}
