/*
 * The distribution's os-release file: reading it (/etc/os-release, else
 * /usr/lib/os-release) and taking one key's value out of its text. Pure
 * functions apart from the file read; any thread.
 */
#pragma once

#include <optional>
#include <string>
#include <string_view>

/* The os-release files, in the order they are looked for. */
#define ORU_OS_RELEASE_PATH "/etc/os-release"
#define ORU_OS_RELEASE_FALLBACK_PATH "/usr/lib/os-release"

/* The text of the os-release file at path, or with NULL of the first of the
 * two default paths that can be opened. Nothing when the file cannot be
 * read or is larger than 64 KiB (no os-release is that large). */
std::optional<std::string> OruOsRelease_Read(const char* path);

/* The value of key in os-release text: quotes ('...' or "...") removed, and
 * in double quotes the escapes \" \\ \$ \` resolved. Lines starting with #
 * and other keys are ignored, trailing blanks and CR dropped; the last
 * assignment of a key wins. Nothing when the key is not assigned. */
std::optional<std::string> OruOsRelease_GetValue(std::string_view text, std::string_view key);
