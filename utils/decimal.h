/*
 * The leading decimal number of a text, read the way atoi reads it but
 * without its undefined behaviour on overflow. Shared by the settings
 * (ports from the command line and from host texts) and the environment
 * values; no state, any thread.
 */
#pragma once

#include <cctype>
#include <cstdint>

#include "utils/attributes.h"

/* Leading white space, an optional sign, then the decimal digits that follow;
 * no digits give 0. A value beyond 32 bits is held at INT32_MIN or
 * INT32_MAX. NULL gives 0. */
ORU_MUST_CHECK inline int32_t OruDecimal_Atoi(const char* text)
{
    if (!text)
        return 0;
    while (isspace(static_cast<unsigned char>(*text)))
        text++;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        text++;
    /* Counting stops one past INT32_MAX, which is exactly -INT32_MIN. */
    constexpr int64_t kLimit = static_cast<int64_t>(INT32_MAX) + 1;
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; text++)
    {
        value = value * 10 + (*text - '0');
        if (value > kLimit)
            value = kLimit;
    }
    if (negative)
        return static_cast<int32_t>(-value);
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}
