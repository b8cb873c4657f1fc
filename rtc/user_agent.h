/*
 * The user-agent text that the directory client and the HTTP requests of
 * the relay code and the service layer (rtc/curl_helper.h) send:
 *
 *   QuorOru/<version> (Linux; <product version> <build version>)
 *
 * with the program's long version text (2020.1.7), the distribution's
 * release (VERSION_ID of /etc/os-release, else /usr/lib/os-release) as the
 * product version and the kernel release (uname(2)) as the build version;
 * either is "Unknown" when its source cannot be read or is not UTF-8. No
 * child process is started. (The core's general HTTP set-up keeps its own
 * fixed agent, rtc/curl.h.)
 *
 * get_user_agent builds the text once per process (safe against concurrent
 * first use) and keeps it; the C exports build it afresh on every call.
 * Any thread; nothing logs.
 *
 * Results of the C exports (the buffer convention of the text exports,
 * OruString_CopyOut): with a NULL buffer the text length + 1 and nothing
 * written; with a buffer smaller than that -1 and nothing written;
 * otherwise the text and a NUL, and length + 1.
 */
#pragma once

#include <cstddef>
#include <string>

#include "utils/attributes.h"

/* The whole user agent. */
ORU_MUST_CHECK int OruUserAgent_Get(char* buffer, size_t size);
/* The product version (the distribution's release). */
ORU_MUST_CHECK int OruUserAgent_GetOsVersion(char* buffer, size_t size);
/* The build version (the kernel release). */
ORU_MUST_CHECK int OruUserAgent_GetOsVersionExtra(char* buffer, size_t size);

namespace quor::user_agent
{

/* The text a source gives when it cannot be read. */
inline constexpr const char* kUnknown = "Unknown";

/* The user agent built once per process; lives for the process. */
const std::string& get_user_agent();

/* The user agent built now. */
std::string build_user_agent();

/* VERSION_ID of /etc/os-release (/usr/lib/os-release when the first cannot
 * be opened), or kUnknown. */
std::string os_version();

/* The VERSION_ID value of the os-release file at path, as
 * OruOsRelease_GetValue reads it; kUnknown when the file cannot be read,
 * lacks the key, or the value is not UTF-8. */
std::string os_version_from(const char* path);

/* The kernel release, or kUnknown. */
std::string os_version_extra();

} // namespace quor::user_agent
