/*
 * Byte-buffer helpers. Pure functions over caller memory; any thread.
 */
#include "utils/memory.h"

#include <cstring>
#include <limits>

#include <malloc.h>

namespace
{

constexpr size_t kChunk = 256;

} // namespace

size_t OruMemory_AlignSize(size_t size, size_t alignment)
{
    if (alignment == 0)
        return size;

    const size_t remainder = size % alignment;
    if (remainder == 0)
        return size;

    const size_t add = alignment - remainder;
    if (size > std::numeric_limits<size_t>::max() - add)
        return 0;
    return size + add;
}

void OruMemory_SetValue(void* buffer, uint8_t value, size_t length)
{
    if (!buffer)
        return;
    memset(buffer, value, length);
}

BOOL OruMemory_EqualsValue(const void* buffer, uint8_t value, size_t length)
{
    if (length == 0)
        return TRUE;
    if (!buffer)
        return FALSE;

    uint8_t block[kChunk];
    memset(block, value, sizeof(block));

    /* Differences are OR-ed together and looked at only once at the end:
     * no branch depends on the content, so a secret's first differing byte
     * cannot be told from the running time. */
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    uint8_t difference = 0;
    for (size_t offset = 0; offset < length; offset += kChunk)
    {
        const size_t n = (length - offset < kChunk) ? length - offset : kChunk;
        for (size_t i = 0; i < n; i++)
            difference |= static_cast<uint8_t>(bytes[offset + i] ^ block[i]);
    }
    return difference == 0 ? TRUE : FALSE;
}

BOOL OruMemory_IsZero(const void* buffer, size_t length)
{
    return OruMemory_EqualsValue(buffer, 0, length);
}

int32_t OruMemory_FindMarker(const void* buffer, int32_t length, const void* marker,
                             int32_t markerLength)
{
    if (!buffer || !marker || length < 1 || markerLength < 1 || markerLength > length)
        return -1;

    const void* found =
        memmem(buffer, static_cast<size_t>(length), marker, static_cast<size_t>(markerLength));
    if (!found)
        return -1;
    return static_cast<int32_t>(static_cast<const uint8_t*>(found) -
                                static_cast<const uint8_t*>(buffer));
}

void OruMemory_LimitHeaps(int count)
{
    if (count >= 1)
        (void)mallopt(M_ARENA_MAX, count);
}

void OruMemory_ReleaseFreed(void) { (void)malloc_trim(0); }
