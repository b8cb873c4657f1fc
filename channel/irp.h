/*
 * The channel layer's view of I/O request packets (core/io_request.h):
 * `irp::IoBuffer` and `irp::IoRequest` have the layouts of ORU_IO_BUFFER and
 * ORU_IO_REQUEST (they add no member) and pass wherever those are asked for.
 * Channels that keep a request beyond the call that handed it over (the
 * dummy channel, the chat channel) take an independent copy with
 * IoRequest::duplicate, queue it to their own thread and complete it there;
 * the core may complete the source meanwhile.
 *
 * Packets made here allocate with malloc and release with heap_free. A
 * packet belongs to one thread at a time; nothing here locks or logs.
 *
 * Results: complete gives the complete function's result, or 0 when the
 * packet has none; free_io_request 1.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/io_request.h"
#include "utils/attributes.h"

namespace quor::irp
{

/* Releases a block of the channel layer's heap (free()); NULL does nothing.
 * The free function of the buffers and records made here. */
void heap_free(void* block);

/* The complete function of packets made by IoRequest::create: releases the
 * owned data of input and output, then the record when it is a heap record
 * (OruIoRequest_Free); 1. */
int free_io_request(ORU_IO_REQUEST* packet);

struct IoBuffer : ORU_IO_BUFFER
{
    /* Every field zero or empty. */
    IoBuffer() : ORU_IO_BUFFER{} {}
    /* "IoBuffer { flags: 2, size: 16, data: 0x..., free: 0x... }". */
    std::string debug() const;
};
static_assert(sizeof(IoBuffer) == sizeof(ORU_IO_BUFFER), "a buffer view is the buffer");

/* "_ORU_IO_BUFFER { ... }" with the fields of IoBuffer::debug. */
std::string debug(const ORU_IO_BUFFER& buffer);

struct IoRequest : ORU_IO_REQUEST
{
    /* Every field zero or empty. */
    IoRequest() : ORU_IO_REQUEST{} {}

    /* A zeroed heap packet (flags: the heap bit) with the free function
     * heap_free and the complete function free_io_request; NULL when memory
     * is short. */
    ORU_MUST_CHECK static IoRequest* create();

    /* An independent copy, by value: flags keep only the channel bits
     * (ORU_IO_REQUEST_FLAG_CHANNEL_MASK, 4 and 8); type, complete function,
     * info, status, caller and callee are copied; each buffer with bytes
     * gets its own heap copy (flag ORU_IO_BUFFER_FLAG_OWNED, free function
     * heap_free), a buffer without (size 0 or no data) stays empty; no free
     * function of its own. Its owner completes it, or releases its buffers
     * with OruIoRequest_Free. None when memory is short. */
    ORU_MUST_CHECK static std::optional<IoRequest> duplicate(const ORU_IO_REQUEST& source);

    /* The copy of duplicate in a heap packet of create, for a queue of
     * pointers: it also carries the heap bit and heap_free. NULL when memory
     * is short. */
    ORU_MUST_CHECK static IoRequest* duplicate_on_heap(const ORU_IO_REQUEST& source);

    /* Calls the packet's complete function, which may free it; 0 for a NULL
     * packet or one without a complete function. (The name hides the
     * record's `complete` field: reach the field through ORU_IO_REQUEST.) */
    static int complete(ORU_IO_REQUEST* packet);

    /* "IoRequest { flags: .., type_: .., input: IoBuffer { .. }, output: ..,
     * complete: .., free: .., info: .., status: .., caller: .., callee: .. }". */
    std::string debug() const;
};
static_assert(sizeof(IoRequest) == sizeof(ORU_IO_REQUEST), "a request view is the request");

} // namespace quor::irp
