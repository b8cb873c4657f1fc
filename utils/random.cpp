/*
 * The kernel-backed random source shared by the whole program. Callers on
 * any thread; no state, no lock.
 */
#include "utils/random.h"

#include <cerrno>
#include <cstdint>

#include <sys/random.h>

#include "utils/log_macros.h"

#define TAG "OruRandom"

namespace
{

/* getrandom returns at most 32 MiB - 1 per call; asking for 256 bytes at a
 * time keeps each call uninterruptible once the pool is initialised. */
constexpr size_t kRandomChunk = 256;

/* Interrupted reads retried per chunk before the source counts as failed. */
constexpr int kMaxInterruptions = 100;

} // namespace

BOOL OruRandom_Bytes(void* buffer, size_t length)
{
    if (length == 0)
        return TRUE;
    if (!buffer)
        return FALSE;
    auto* p = static_cast<unsigned char*>(buffer);
    size_t done = 0;
    int interruptions = 0;
    while (done < length)
    {
        const size_t chunk = length - done < kRandomChunk ? length - done : kRandomChunk;
        const ssize_t n = getrandom(p + done, chunk, 0);
        if (n > 0)
        {
            done += static_cast<size_t>(n);
            interruptions = 0;
            continue;
        }
        if (n < 0 && errno == EINTR && ++interruptions < kMaxInterruptions)
            continue;
        ORU_WLOG_ERR(TAG, "entropy source failure!");
        return FALSE;
    }
    return TRUE;
}
