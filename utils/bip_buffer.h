/*
 * Bip buffer: the byte ring under every receiving I/O object of the transport
 * chain. The socket layer writes incoming bytes into it and parsers read them
 * out, by copy or in place through reservations of contiguous memory. The
 * readable bytes lie in at most two regions, A (older) then B (newer, at the
 * start of the memory once the writer has wrapped), so a reader can always
 * get a contiguous view by asking the buffer to unwrap itself. A
 * manual-reset event is set exactly while the buffer holds bytes.
 *
 * Only OruBipBuffer_Read and OruBipBuffer_Write lock by themselves (for a
 * buffer created synchronised). Users of the reservation functions, whose
 * pointers lead into the memory, hold OruBipBuffer_Lock from the reservation
 * to the commit when another thread uses the buffer; any operation that grows
 * the buffer moves the memory, and one that unwraps or gathers the readable
 * bytes moves them within it: both invalidate earlier pointers. The memory
 * grows only for a request larger than it (Grow, or a write that cannot fit
 * beside the held bytes); a wrapped region is joined in place. The event may
 * be waited on from any thread. Failures are NULL, FALSE or -1; nothing here
 * logs.
 *
 * Results: OruBipBuffer_Write and OruBipBuffer_Read give the number of bytes
 * moved, -1 on failure; the others TRUE/FALSE, a pointer or NULL.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

struct OruBipBuffer;

/* A buffer of size + (size modulo the page size) bytes, with a page size of
 * at least 4096; the event not set. NULL for size 0, a size too large to
 * allocate, or when the memory, the event or the lock fails. */
ORU_MUST_CHECK OruBipBuffer* OruBipBuffer_New(size_t size, BOOL synchronized);

/* Frees the memory, closes the event and frees the buffer. NULL does
 * nothing. */
void OruBipBuffer_Free(OruBipBuffer* buffer);

/* Enter and leave the recursive lock of a synchronised buffer; nothing for
 * an unsynchronised one. */
void OruBipBuffer_Lock(OruBipBuffer* buffer);
void OruBipBuffer_Unlock(OruBipBuffer* buffer);

/* Readable bytes (A plus B); 0 for NULL. */
size_t OruBipBuffer_UsedSize(OruBipBuffer* buffer);

/* Bytes of memory; 0 for NULL. */
size_t OruBipBuffer_BufferSize(OruBipBuffer* buffer);

/* The event, owned by the buffer; NULL for NULL. */
HANDLE OruBipBuffer_GetEvent(OruBipBuffer* buffer);

/* Drops every readable byte and both reservations, and resets the event. */
void OruBipBuffer_Clear(OruBipBuffer* buffer);

/* Ensures at least n + (n modulo the page size) bytes of memory; a buffer
 * that must grow moves its readable bytes, in order, to the start of the new
 * memory and keeps its event. FALSE (buffer unchanged) when the size
 * overflows or the allocation fails. */
ORU_MUST_CHECK BOOL OruBipBuffer_Grow(OruBipBuffer* buffer, size_t n);

/* Reserves up to n contiguous writable bytes without growing: the address,
 * with their number in *reserved; NULL (and 0) when no byte is free, for
 * n = 0, or for a NULL out argument. */
uint8_t* OruBipBuffer_WriteTryReserve(OruBipBuffer* buffer, size_t n, size_t* reserved);

/* Reserves exactly n contiguous writable bytes, growing or unwrapping the
 * buffer when they do not fit; NULL for n = 0 or when the buffer cannot make
 * room. */
uint8_t* OruBipBuffer_WriteReserve(OruBipBuffer* buffer, size_t n);

/* Reserves the free block right after the readable bytes, so that once the
 * missing n - UsedSize bytes are written there the first n readable bytes are
 * contiguous, as a receiver of an n-byte message wants: grows the buffer only
 * when n (with its page remainder) is larger than the memory; otherwise joins
 * a wrapped region in place and, when the space after the held bytes is
 * short, moves them to the start of the memory. The block is all the space
 * after them (at least the missing bytes), its size stored in *reserved.
 * NULL (and 0) when n <= UsedSize, for a NULL out argument, or when growing
 * fails. */
uint8_t* OruBipBuffer_WriteReserveFor(OruBipBuffer* buffer, size_t n, size_t* reserved);

/* Makes the first min(n, reserved) bytes of the last write reservation
 * readable and clears the reservation (n = 0 only clears it); sets the event
 * when the buffer goes from empty to holding bytes. */
void OruBipBuffer_WriteCommit(OruBipBuffer* buffer, size_t n);

/* Copies n bytes in, growing as needed: the number stored (n unless room
 * could not be made), -1 for a NULL buffer, NULL bytes with n > 0, or when
 * no byte could be stored. */
ORU_MUST_CHECK int64_t OruBipBuffer_Write(OruBipBuffer* buffer, const uint8_t* bytes, size_t n);

/* The start of region A with min(n, size of A) in *size (all of A for
 * n = 0); NULL with 0 when A is empty or size is NULL. */
const uint8_t* OruBipBuffer_ReadTryReserve(OruBipBuffer* buffer, size_t n, size_t* size);

/* The address of n contiguous readable bytes, joining A and B in place
 * (the size stays) when they are split between them; NULL for n = 0 or when
 * fewer than n bytes are held. */
const uint8_t* OruBipBuffer_ReadReserve(OruBipBuffer* buffer, size_t n);

/* Consumes n bytes from the front: A shrinks, or, when n reaches A's size,
 * A is dropped whole and B takes its place (bytes of B are never consumed by
 * the same commit). Resets the event when the buffer becomes empty. */
void OruBipBuffer_ReadCommit(OruBipBuffer* buffer, size_t n);

/* Copies up to n bytes out (from A, then from what follows) and consumes
 * them: the count, -1 for a NULL buffer or a NULL destination with n > 0. */
ORU_MUST_CHECK int64_t OruBipBuffer_Read(OruBipBuffer* buffer, uint8_t* destination, size_t n);
