/*
 * The test programs' settings of the libraries (utils/test_hooks.h), each
 * read from the environment once:
 *   ORU_TEST_DECODE_DELAY_MS     every decode that much slower (at most 10000)
 *   ORU_TEST_CURL_LIMIT_FACTOR   the HTTP client's limits grown by 2 to 100
 *   ORU_TEST_SLOWDOWN            an archive's reading process given 2 to 100
 *                                times as long
 *   ORU_TEST_PENDING_TIMEOUT_MS  the pending sessions' limits (at most a day)
 *   ORU_TEST_PENDING_IDLE_MS
 * Linked into the test programs only (tests/support/CMakeLists.txt).
 */
#include "utils/test_hooks.h"

#include <cstdlib>

namespace
{

/* The whole number in the variable name, 0 when unset. */
unsigned long Setting(const char* name)
{
    const char* value = getenv(name);
    return value ? strtoul(value, nullptr, 10) : 0;
}

/* A pending sessions' limit from name: up to a day, else 0. */
uint32_t PendingLimit(const char* name)
{
    const unsigned long parsed = Setting(name);
    return parsed <= 86400000ul ? static_cast<uint32_t>(parsed) : 0;
}

} // namespace

uint32_t OruTestHook_DecodeDelayMs()
{
    static const uint32_t delay = []
    {
        const unsigned long parsed = Setting("ORU_TEST_DECODE_DELAY_MS");
        return static_cast<uint32_t>(parsed > 10000 ? 10000 : parsed);
    }();
    return delay;
}

long OruTestHook_CurlLimitFactor()
{
    const unsigned long parsed = Setting("ORU_TEST_CURL_LIMIT_FACTOR");
    return parsed >= 2 && parsed <= 100 ? static_cast<long>(parsed) : 1;
}

uint64_t OruTestHook_Slowdown()
{
    const unsigned long parsed = Setting("ORU_TEST_SLOWDOWN");
    return parsed >= 2 && parsed <= 100 ? parsed : 1;
}

uint32_t OruTestHook_PendingTimeoutMs()
{
    static const uint32_t limit = PendingLimit("ORU_TEST_PENDING_TIMEOUT_MS");
    return limit;
}

uint32_t OruTestHook_PendingIdleMs()
{
    static const uint32_t limit = PendingLimit("ORU_TEST_PENDING_IDLE_MS");
    return limit;
}
