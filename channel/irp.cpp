/*
 * The request packet views; see irp.h.
 */
#include "channel/irp.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace quor::irp
{

namespace
{

std::string Pointer(const void* pointer)
{
    char text[32];
    snprintf(text, sizeof(text), "%p", pointer);
    return text;
}

std::string Function(bool set, const void* pointer)
{
    return set ? "Some(" + Pointer(pointer) + ")" : "None";
}

std::string BufferFields(const ORU_IO_BUFFER& buffer)
{
    return "{ flags: " + std::to_string(buffer.flags) + ", size: " + std::to_string(buffer.size) +
           ", data: " + Pointer(buffer.data) +
           ", free: " + Function(buffer.free != nullptr, reinterpret_cast<void*>(buffer.free)) +
           " }";
}

/* An owning heap copy of the source's bytes in destination (left empty for
 * a source without bytes); false when memory is short. */
bool CopyBuffer(ORU_IO_BUFFER* destination, const ORU_IO_BUFFER& source)
{
    *destination = ORU_IO_BUFFER{};
    if (source.size == 0 || !source.data)
        return true;
    auto* data = static_cast<uint8_t*>(malloc(source.size));
    if (!data)
        return false;
    memcpy(data, source.data, source.size);
    destination->flags = ORU_IO_BUFFER_FLAG_OWNED;
    destination->size = source.size;
    destination->data = data;
    destination->free = heap_free;
    return true;
}

} // namespace

void heap_free(void* block) { free(block); }

int free_io_request(ORU_IO_REQUEST* packet)
{
    OruIoRequest_Free(packet);
    return 1;
}

std::string IoBuffer::debug() const { return "IoBuffer " + BufferFields(*this); }

std::string debug(const ORU_IO_BUFFER& buffer) { return "_ORU_IO_BUFFER " + BufferFields(buffer); }

IoRequest* IoRequest::create()
{
    auto* packet = static_cast<IoRequest*>(calloc(1, sizeof(IoRequest)));
    if (!packet)
        return nullptr;
    ORU_IO_REQUEST& record = *packet;
    record.flags = ORU_IO_REQUEST_FLAG_HEAP;
    record.free = heap_free;
    record.complete = free_io_request;
    return packet;
}

std::optional<IoRequest> IoRequest::duplicate(const ORU_IO_REQUEST& source)
{
    IoRequest copy;
    ORU_IO_REQUEST& record = copy;
    record.flags = source.flags & ORU_IO_REQUEST_FLAG_CHANNEL_MASK;
    record.type = source.type;
    record.complete = source.complete;
    copy.info = source.info;
    copy.status = source.status;
    copy.caller = source.caller;
    copy.callee = source.callee;
    if (!CopyBuffer(&copy.input, source.input) || !CopyBuffer(&copy.output, source.output))
    {
        OruIoRequest_Free(&copy);
        return std::nullopt;
    }
    return copy;
}

IoRequest* IoRequest::duplicate_on_heap(const ORU_IO_REQUEST& source)
{
    IoRequest* packet = create();
    if (!packet)
        return nullptr;
    std::optional<IoRequest> copy = duplicate(source);
    if (!copy)
    {
        OruIoRequest_Free(packet);
        return nullptr;
    }
    const OruIoFreeFn release = packet->free;
    *packet = *copy;
    packet->flags |= ORU_IO_REQUEST_FLAG_HEAP;
    packet->free = release;
    return packet;
}

int IoRequest::complete(ORU_IO_REQUEST* packet)
{
    if (!packet || !packet->complete)
        return 0;
    return packet->complete(packet);
}

std::string IoRequest::debug() const
{
    const OruIoCompleteFn completeFn = static_cast<const ORU_IO_REQUEST&>(*this).complete;
    return "IoRequest { flags: " + std::to_string(flags) + ", type_: " + std::to_string(type) +
           ", input: IoBuffer " + BufferFields(input) + ", output: IoBuffer " +
           BufferFields(output) +
           ", complete: " + Function(completeFn != nullptr, reinterpret_cast<void*>(completeFn)) +
           ", free: " + Function(free != nullptr, reinterpret_cast<void*>(free)) +
           ", info: " + std::to_string(info) + ", status: " + std::to_string(status) +
           ", caller: " + Pointer(caller) + ", callee: " + Pointer(callee) + " }";
}

} // namespace quor::irp
