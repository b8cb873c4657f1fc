/*
 * The user-agent text from the version, os-release and uname(2).
 */
#include "rtc/user_agent.h"

#include <sys/utsname.h>

#include <optional>
#include <string_view>

#include "utils/os_release.h"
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

bool IsUtf8(const std::string& text) { return OruUtf8_IsValid(text.data(), text.size()); }

} // namespace

namespace
{

std::string VersionOf(const std::optional<std::string>& text)
{
    if (!text)
        return kUnknown;
    const std::optional<std::string> value = OruOsRelease_GetValue(*text, "VERSION_ID");
    if (!value || !IsUtf8(*value))
        return kUnknown;
    return *value;
}

} // namespace

std::string os_version_from(const char* path) { return VersionOf(OruOsRelease_Read(path)); }

std::string os_version() { return VersionOf(OruOsRelease_Read(nullptr)); }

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
