/*
 * The clock service for the core: the current UTC time as the value of an
 * HTTP Date header in RFC 2822 form with a numeric zone of zero hours
 * ("Mon, 14 Dec 2026 09:05:07 +0000"), always 31 characters, with English
 * day and month names whatever the locale. The directory client signs its
 * requests with it (through its entry table, directory/kiln_ops.h).
 * Any thread; keeps no state and never reads the locale.
 * Results: OruChrono_GetHttpDateHeader the length written with its NUL, the
 * needed length for a NULL buffer, -1 when the buffer is too small (nothing
 * written).
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "utils/attributes.h"

namespace quor::chrono
{

/* The RFC 2822 text of a time in seconds since 1970-01-01 UTC; "" when the
 * time cannot be broken down. */
std::string format_http_date(int64_t unix_seconds);

} // namespace quor::chrono

extern "C"
{
    ORU_MUST_CHECK int OruChrono_GetHttpDateHeader(char* buffer, size_t size);
}
