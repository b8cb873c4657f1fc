/*
 * The user-agent text from the version, os-release and uname(2).
 */
#include "rtc/user_agent.h"

#include <sys/utsname.h>

#include <fstream>
#include <optional>
#include <string_view>

#include "utils/string.h"
#include "utils/utf8.h"

/* The long version text; CMake gives it from the project version, the same
 * source as the core's version text. */
#ifndef ORU_VERSION_STRING
#error "ORU_VERSION_STRING must be defined by the build"
#endif

namespace quor::user_agent
{

namespace
{

constexpr const char* kOsRelease[] = {"/etc/os-release", "/usr/lib/os-release"};

bool IsUtf8(const std::string& text) { return OruUtf8_IsValid(text.data(), text.size()); }

/* The shell-like value of an os-release assignment: quotes taken off and,
 * inside double quotes, a backslash before any character gives that
 * character. */
std::string Unquote(const std::string& raw)
{
    if (raw.size() < 2 || (raw[0] != '"' && raw[0] != '\'') || raw.back() != raw[0])
        return raw;
    const std::string inner = raw.substr(1, raw.size() - 2);
    if (raw[0] == '\'')
        return inner;
    std::string value;
    for (size_t i = 0; i < inner.size(); i++)
    {
        if (inner[i] == '\\' && i + 1 < inner.size())
            i++;
        value.push_back(inner[i]);
    }
    return value;
}

} // namespace

std::string os_version_from(const char* path)
{
    std::ifstream file(path);
    if (!file)
        return kUnknown;
    constexpr std::string_view kKey = "VERSION_ID=";
    std::string line;
    std::optional<std::string> value;
    /* The last assignment wins, as when the file is sourced. */
    while (std::getline(file, line))
        if (line.compare(0, kKey.size(), kKey) == 0)
            value = Unquote(line.substr(kKey.size()));
    if (!value || !IsUtf8(*value))
        return kUnknown;
    return *value;
}

std::string os_version()
{
    for (const char* path : kOsRelease)
    {
        std::ifstream probe(path);
        if (probe)
            return os_version_from(path);
    }
    return kUnknown;
}

std::string os_version_extra()
{
    struct utsname names;
    if (uname(&names) != 0)
        return kUnknown;
    const std::string release(names.release);
    return IsUtf8(release) ? release : kUnknown;
}

std::string build_user_agent()
{
    const std::string version = ORU_VERSION_STRING;
    return "QuorOru/" + (IsUtf8(version) ? version : std::string()) + " (Linux; " + os_version() +
           " " + os_version_extra() + ")";
}

const std::string& get_user_agent()
{
    /* A function-local static is built once, even under concurrent first
     * use. */
    static const std::string agent = build_user_agent();
    return agent;
}

} // namespace quor::user_agent

namespace
{

int CopyOut(const std::string& text, char* buffer, size_t size)
{
    return OruString_CopyOut(text.data(), text.size(), buffer, size);
}

} // namespace

int OruUserAgent_Get(char* buffer, size_t size)
{
    return CopyOut(quor::user_agent::build_user_agent(), buffer, size);
}

int OruUserAgent_GetOsVersion(char* buffer, size_t size)
{
    return CopyOut(quor::user_agent::os_version(), buffer, size);
}

int OruUserAgent_GetOsVersionExtra(char* buffer, size_t size)
{
    return CopyOut(quor::user_agent::os_version_extra(), buffer, size);
}
