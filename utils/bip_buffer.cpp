/*
 * Bipartite byte ring with reservations and a "holds bytes" event. Called by
 * the socket, TLS, WebSocket and transport layers on the thread that owns the
 * I/O object, or under the buffer's lock when threads share it.
 */
#include "utils/bip_buffer.h"

#include "utils/critical_section.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

#include <winpr/handle.h>
#include <winpr/synch.h>

namespace
{

struct Block
{
    size_t offset;
    size_t size;
};

constexpr size_t kMinimumPageSize = 4096;

} // namespace

struct OruBipBuffer
{
    size_t size;
    HANDLE event;
    uint8_t* memory;
    size_t pageSize;
    Block a;
    Block b;
    Block readReservation;
    Block writeReservation;
    uint8_t synchronized;
    CRITICAL_SECTION lock;
};

namespace
{

class BipLock : public OruScopedLock
{
public:
    explicit BipLock(OruBipBuffer* buffer) : OruScopedLock(&buffer->lock, buffer->synchronized != 0)
    {
    }
};

/* n + (n modulo the page size), the memory size the buffer uses for a
 * request of n bytes; false when it overflows. */
bool PaddedSize(const OruBipBuffer* buffer, size_t n, size_t* padded)
{
    return !__builtin_add_overflow(n, n % buffer->pageSize, padded);
}

size_t Used(const OruBipBuffer* buffer) { return buffer->a.size + buffer->b.size; }

/* Moves the readable bytes, A then B, to the start of new memory of
 * newSize >= Used bytes; false (buffer unchanged) when allocation fails. */
bool Relocate(OruBipBuffer* buffer, size_t newSize)
{
    auto* memory = static_cast<uint8_t*>(malloc(newSize));
    if (!memory)
        return false;
    memcpy(memory, buffer->memory + buffer->a.offset, buffer->a.size);
    memcpy(memory + buffer->a.size, buffer->memory + buffer->b.offset, buffer->b.size);
    free(buffer->memory);
    buffer->memory = memory;
    buffer->size = newSize;
    buffer->a = Block{0, Used(buffer)};
    buffer->b = Block{};
    buffer->readReservation = Block{};
    buffer->writeReservation = Block{};
    return true;
}

/* Resets the event of a buffer that just became empty. The event was set
 * once, on the empty to non-empty edge, so one read of its descriptor clears
 * it, where ResetEvent reads until the descriptor reports empty: one system
 * call per message instead of two. Other descriptors fall back to
 * ResetEvent. */
void ResetEmptied(OruBipBuffer* buffer)
{
    const int fd = GetEventFileDescriptor(buffer->event);
    uint64_t count = 0;
    if (fd < 0 || read(fd, &count, sizeof(count)) != static_cast<ssize_t>(sizeof(count)))
        ResetEvent(buffer->event);
}

/* Joins region B to the end of region A inside the same memory, so the
 * readable bytes form one block; the size never changes. Copies B behind A
 * when it fits there, else slides B up and copies A in front of it when A
 * fits in the gap, else rotates the bytes in place. */
void Unwrap(OruBipBuffer* buffer)
{
    if (buffer->b.size == 0)
        return;
    uint8_t* memory = buffer->memory;
    const Block a = buffer->a;
    const Block b = buffer->b;
    const size_t aEnd = a.offset + a.size;
    const size_t bEnd = b.offset + b.size;
    if (b.size <= buffer->size - aEnd)
    {
        memcpy(memory + aEnd, memory + b.offset, b.size);
        buffer->a.size += b.size;
    }
    else
    {
        if (a.size <= a.offset - bEnd)
        {
            memmove(memory + b.offset + a.size, memory + b.offset, b.size);
            memcpy(memory + b.offset, memory + a.offset, a.size);
        }
        else
            std::rotate(memory + b.offset, memory + a.offset, memory + aEnd);
        buffer->a = Block{b.offset, a.size + b.size};
    }
    buffer->b = Block{};
    buffer->readReservation = Block{};
    buffer->writeReservation = Block{};
}

/* Unwraps and moves the readable bytes to the start of the memory. */
void Compact(OruBipBuffer* buffer)
{
    Unwrap(buffer);
    if (buffer->a.offset == 0)
        return;
    memmove(buffer->memory, buffer->memory + buffer->a.offset, buffer->a.size);
    buffer->a.offset = 0;
    buffer->writeReservation = Block{};
}

/* The write-reservation rule: with B present, the gap between B and A;
 * otherwise the larger-or-equal of the space after A (preferred on a tie) and
 * the space before it. Records and returns the block (size 0 when none). */
Block ReserveWrite(OruBipBuffer* buffer, size_t n)
{
    Block block{};
    if (buffer->b.size > 0)
    {
        const size_t end = buffer->b.offset + buffer->b.size;
        block = Block{end, std::min(n, buffer->a.offset - end)};
    }
    else
    {
        const size_t end = buffer->a.offset + buffer->a.size;
        const size_t after = buffer->size - end;
        const size_t before = buffer->a.offset;
        if (after < before)
            block = Block{0, std::min(n, before)};
        else
            block = Block{end, std::min(n, after)};
    }
    if (block.size == 0)
        block = Block{};
    buffer->writeReservation = block;
    return block;
}

} // namespace

OruBipBuffer* OruBipBuffer_New(size_t size, BOOL synchronized)
{
    if (size == 0)
        return nullptr;
    auto* buffer = static_cast<OruBipBuffer*>(calloc(1, sizeof(OruBipBuffer)));
    if (!buffer)
        return nullptr;
    const long page = sysconf(_SC_PAGESIZE);
    buffer->pageSize = std::max(page > 0 ? static_cast<size_t>(page) : 0, kMinimumPageSize);
    buffer->synchronized = synchronized ? 1 : 0;
    if (!PaddedSize(buffer, size, &buffer->size))
    {
        free(buffer);
        return nullptr;
    }
    buffer->memory = static_cast<uint8_t*>(malloc(buffer->size));
    buffer->event = buffer->memory ? CreateEventA(nullptr, TRUE, FALSE, nullptr) : nullptr;
    if (!buffer->event || (synchronized && !OruCriticalSection_Init(&buffer->lock)))
    {
        if (buffer->event)
            CloseHandle(buffer->event);
        free(buffer->memory);
        free(buffer);
        return nullptr;
    }
    return buffer;
}

void OruBipBuffer_Free(OruBipBuffer* buffer)
{
    if (!buffer)
        return;
    free(buffer->memory);
    CloseHandle(buffer->event);
    if (buffer->synchronized)
        OruCriticalSection_Delete(&buffer->lock);
    free(buffer);
}

void OruBipBuffer_Lock(OruBipBuffer* buffer)
{
    if (buffer && buffer->synchronized)
        OruCriticalSection_Enter(&buffer->lock);
}

void OruBipBuffer_Unlock(OruBipBuffer* buffer)
{
    if (buffer && buffer->synchronized)
        OruCriticalSection_Leave(&buffer->lock);
}

size_t OruBipBuffer_UsedSize(OruBipBuffer* buffer) { return buffer ? Used(buffer) : 0; }

size_t OruBipBuffer_BufferSize(OruBipBuffer* buffer) { return buffer ? buffer->size : 0; }

HANDLE OruBipBuffer_GetEvent(OruBipBuffer* buffer) { return buffer ? buffer->event : nullptr; }

void OruBipBuffer_Clear(OruBipBuffer* buffer)
{
    if (!buffer)
        return;
    buffer->a = Block{};
    buffer->b = Block{};
    buffer->readReservation = Block{};
    buffer->writeReservation = Block{};
    ResetEvent(buffer->event);
}

BOOL OruBipBuffer_Grow(OruBipBuffer* buffer, size_t n)
{
    if (!buffer)
        return FALSE;
    size_t padded = 0;
    if (!PaddedSize(buffer, n, &padded))
        return FALSE;
    if (buffer->size >= padded)
        return TRUE;
    return Relocate(buffer, padded) ? TRUE : FALSE;
}

uint8_t* OruBipBuffer_WriteTryReserve(OruBipBuffer* buffer, size_t n, size_t* reserved)
{
    if (!buffer || !reserved)
        return nullptr;
    const Block block = ReserveWrite(buffer, n);
    *reserved = block.size;
    return block.size ? buffer->memory + block.offset : nullptr;
}

uint8_t* OruBipBuffer_WriteReserve(OruBipBuffer* buffer, size_t n)
{
    if (!buffer || n == 0)
        return nullptr;
    Block block = ReserveWrite(buffer, n);
    if (block.size == n)
        return buffer->memory + block.offset;
    if (OruBipBuffer_Grow(buffer, n))
    {
        block = ReserveWrite(buffer, n);
        if (block.size == n)
            return buffer->memory + block.offset;
    }
    /* Growing to n alone does not make room when the held bytes take part of
     * it, or when the free space is split around them: gather the held bytes
     * at the start of the memory, which must be large enough for them and n
     * more; only a buffer too small for that moves to larger memory. */
    size_t needed = 0;
    size_t padded = 0;
    if (__builtin_add_overflow(Used(buffer), n, &needed) || !PaddedSize(buffer, needed, &padded))
    {
        buffer->writeReservation = Block{};
        return nullptr;
    }
    if (padded <= buffer->size)
        Compact(buffer);
    else if (!Relocate(buffer, padded))
    {
        buffer->writeReservation = Block{};
        return nullptr;
    }
    block = ReserveWrite(buffer, n);
    return block.size == n ? buffer->memory + block.offset : nullptr;
}

uint8_t* OruBipBuffer_WriteReserveFor(OruBipBuffer* buffer, size_t n, size_t* reserved)
{
    if (reserved)
        *reserved = 0;
    if (!buffer || !reserved || n <= Used(buffer) || !OruBipBuffer_Grow(buffer, n))
        return nullptr;
    Unwrap(buffer);
    /* The missing bytes must land right after A: when the space there is
     * short, A (part of one message at most n bytes long) moves to the start
     * instead of the message wrapping around the end. */
    if (buffer->size - (buffer->a.offset + buffer->a.size) < n - buffer->a.size)
        Compact(buffer);
    const size_t end = buffer->a.offset + buffer->a.size;
    buffer->writeReservation = Block{end, buffer->size - end};
    *reserved = buffer->writeReservation.size;
    return buffer->memory + end;
}

void OruBipBuffer_WriteCommit(OruBipBuffer* buffer, size_t n)
{
    if (!buffer)
        return;
    const Block reservation = buffer->writeReservation;
    buffer->writeReservation = Block{};
    const size_t count = std::min(n, reservation.size);
    if (count == 0)
        return;
    const bool wasEmpty = Used(buffer) == 0;
    if (wasEmpty)
        buffer->a = Block{reservation.offset, count};
    else if (reservation.offset == buffer->a.offset + buffer->a.size)
        buffer->a.size += count;
    else
    {
        if (buffer->b.size == 0)
            buffer->b.offset = reservation.offset;
        buffer->b.size += count;
    }
    if (wasEmpty)
        SetEvent(buffer->event);
}

int64_t OruBipBuffer_Write(OruBipBuffer* buffer, const uint8_t* bytes, size_t n)
{
    if (!buffer || (!bytes && n > 0))
        return -1;
    if (n == 0)
        return 0;
    BipLock guard(buffer);
    uint8_t* block = OruBipBuffer_WriteReserve(buffer, n);
    if (block)
    {
        memcpy(block, bytes, n);
        OruBipBuffer_WriteCommit(buffer, n);
        return static_cast<int64_t>(n);
    }
    /* The buffer could not grow: store what the free space holds, in at most
     * the two blocks the reservation rule hands out. */
    size_t stored = 0;
    for (int round = 0; round < 2 && stored < n; round++)
    {
        size_t reserved = 0;
        block = OruBipBuffer_WriteTryReserve(buffer, n - stored, &reserved);
        if (!block)
            break;
        memcpy(block, bytes + stored, reserved);
        OruBipBuffer_WriteCommit(buffer, reserved);
        stored += reserved;
    }
    return stored > 0 ? static_cast<int64_t>(stored) : -1;
}

const uint8_t* OruBipBuffer_ReadTryReserve(OruBipBuffer* buffer, size_t n, size_t* size)
{
    if (size)
        *size = 0;
    if (!buffer || !size || buffer->a.size == 0)
        return nullptr;
    const size_t count = n == 0 ? buffer->a.size : std::min(n, buffer->a.size);
    buffer->readReservation = Block{buffer->a.offset, count};
    *size = count;
    return buffer->memory + buffer->a.offset;
}

const uint8_t* OruBipBuffer_ReadReserve(OruBipBuffer* buffer, size_t n)
{
    if (!buffer || n == 0 || Used(buffer) < n)
        return nullptr;
    /* The bytes are split between A and B: join them in place rather than
     * in new memory, so a ring that many wrapped messages pass through keeps
     * its size. */
    if (buffer->a.size < n)
        Unwrap(buffer);
    buffer->readReservation = Block{buffer->a.offset, n};
    return buffer->memory + buffer->a.offset;
}

void OruBipBuffer_ReadCommit(OruBipBuffer* buffer, size_t n)
{
    if (!buffer)
        return;
    buffer->readReservation = Block{};
    if (n < buffer->a.size)
    {
        buffer->a.offset += n;
        buffer->a.size -= n;
        return;
    }
    buffer->a = buffer->b;
    buffer->b = Block{};
    if (buffer->a.size == 0)
    {
        buffer->a = Block{};
        ResetEmptied(buffer);
    }
}

int64_t OruBipBuffer_Read(OruBipBuffer* buffer, uint8_t* destination, size_t n)
{
    if (!buffer || (!destination && n > 0))
        return -1;
    BipLock guard(buffer);
    size_t copied = 0;
    for (int round = 0; round < 2 && copied < n && buffer->a.size > 0; round++)
    {
        const size_t count = std::min(n - copied, buffer->a.size);
        memcpy(destination + copied, buffer->memory + buffer->a.offset, count);
        OruBipBuffer_ReadCommit(buffer, count);
        copied += count;
    }
    return static_cast<int64_t>(copied);
}
