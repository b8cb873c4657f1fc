/*
 * Byte-buffer helpers: size alignment, filling, whole-buffer value checks and
 * marker search. Called by the codecs, the stream code and the file helpers on
 * any thread; nothing here keeps state, takes a lock or logs. Apart from them,
 * OruMemory_LimitHeaps and OruMemory_ReleaseFreed set how the process's heap
 * keeps freed memory.
 *
 * Results: OruMemory_FindMarker gives an offset, -1 when the marker does not
 * occur.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

/* size rounded up to the next multiple of alignment; size itself when it is
 * already a multiple or when alignment is 0. 0 when the rounded size would
 * not fit in a size_t. Any alignment works, not only powers of two. */
size_t OruMemory_AlignSize(size_t size, size_t alignment);

/* Fills length bytes of buffer with value. A NULL buffer does nothing. */
void OruMemory_SetValue(void* buffer, uint8_t value, size_t length);

/* TRUE when each of the length bytes of buffer equals value; TRUE for length
 * 0 (buffer may then be NULL), FALSE for a NULL buffer otherwise. Every byte
 * is examined whatever the earlier ones held, so the time taken depends only
 * on length: safe for checking secrets (wiped keys, all-zero tags). */
ORU_MUST_CHECK BOOL OruMemory_EqualsValue(const void* buffer, uint8_t value, size_t length);

/* OruMemory_EqualsValue(buffer, 0, length), with the same timing property. */
ORU_MUST_CHECK BOOL OruMemory_IsZero(const void* buffer, size_t length);

/* Offset of the first occurrence of the markerLength bytes of marker in the
 * length bytes of buffer. -1 when it does not occur, for a NULL buffer or
 * marker, a length or markerLength below 1, or a marker longer than the
 * buffer. */
ORU_MUST_CHECK int32_t OruMemory_FindMarker(const void* buffer, int32_t length, const void* marker,
                                            int32_t markerLength);

/* Holds the process to at most count heaps (count 1 and above; others do
 * nothing). The allocator otherwise gives threads heaps of their own, up to
 * eight a core, and each heap keeps what its threads freed in pieces
 * scattered between what is still in use, which cannot be given back: with
 * few heaps, what many short-lived threads freed gathers into whole pages
 * that OruMemory_ReleaseFreed can give back. Applies to heaps made from then
 * on; any thread. */
void OruMemory_LimitHeaps(int count);

/* Gives the pages of freed heap memory back to the system, in the heap of
 * every thread: memory that many connections freed at once otherwise stays
 * resident, kept for allocations that may never come. It takes the
 * allocator's locks while it walks the free lists (a few ms when much was
 * freed): call it when a burst of work has ended, not on every step. Any
 * thread. */
void OruMemory_ReleaseFreed(void);
