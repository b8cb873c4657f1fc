/*
 * Tests of the I/O request packets, their buffers and the queue: the
 * ownership bits through transfer, duplicate and free; completion; the
 * queue's order, growth (also while wrapped), events and state callback.
 */
#include "core/io_request.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "utils/event.h"

namespace
{

/* Counts releases instead of freeing, for records and data that live on
 * the stack or in the test. */
std::vector<void*> g_released;
void RecordRelease(void* pointer) { g_released.push_back(pointer); }

uint8_t* HeapBytes(size_t size, uint8_t value)
{
    auto* data = static_cast<uint8_t*>(malloc(size));
    memset(data, value, size);
    return data;
}

struct QueueDeleter
{
    void operator()(OruIoQueue* queue) const { OruIoQueue_Free(queue); }
};
using Queue = std::unique_ptr<OruIoQueue, QueueDeleter>;

ORU_IO_REQUEST Numbered(uint32_t info)
{
    ORU_IO_REQUEST irp;
    OruIoRequest_Init(&irp);
    irp.type = ORU_IO_REQUEST_SEND;
    irp.info = info;
    return irp;
}

} // namespace

// The request kinds have their names, and others read "Unknown".
TEST(IoRequest, TypeNames)
{
    const struct
    {
        uint32_t type;
        const char* name;
    } cases[] = {{1, "Send"},     {2, "Recv"},       {3, "InitBegin"}, {4, "InitFinish"},
                 {5, "Register"}, {6, "Unregister"}, {7, "Open"},      {8, "Close"},
                 {9, "Start"},    {10, "Stop"},      {11, "Suspend"},  {12, "Resume"},
                 {13, "Access"},  {0, "Unknown"},    {14, "Unknown"}};
    for (const auto& c : cases)
        EXPECT_STREQ(OruIoRequest_GetTypeName(c.type), c.name) << c.type;
}

// Init installs the defaults and status 1; New gives a heap record with flags 1.
TEST(IoRequest, InitAndNew)
{
    ORU_IO_REQUEST irp;
    memset(&irp, 0x5A, sizeof(irp));
    OruIoRequest_Init(&irp);
    EXPECT_EQ(irp.flags, 0u);
    EXPECT_EQ(irp.status, 1);
    EXPECT_EQ(irp.complete, OruIoRequest_CompleteDefault);
    EXPECT_NE(irp.free, nullptr);
    EXPECT_EQ(irp.input.data, nullptr);

    ORU_IO_REQUEST* heap = OruIoRequest_New();
    ASSERT_NE(heap, nullptr);
    EXPECT_EQ(heap->flags, ORU_IO_REQUEST_FLAG_HEAP);
    EXPECT_EQ(heap->status, 0);
    OruIoRequest_Free(heap);

    ORU_IO_BUFFER* buffer = OruIoBuffer_New();
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->flags, ORU_IO_BUFFER_FLAG_HEAP);
    OruIoBuffer_Free(buffer);
    OruIoRequest_Free(nullptr);
    OruIoBuffer_Free(nullptr);
}

// Transferring an owning input hands the data over; freeing the source then releases nothing.
TEST(IoRequest, TransferOwnedInput)
{
    ORU_IO_REQUEST source = Numbered(7);
    source.input.data = HeapBytes(10, 1);
    source.input.size = 10;
    source.input.flags = ORU_IO_BUFFER_FLAG_OWNED;
    ORU_IO_REQUEST destination;
    OruIoRequest_Init(&destination);
    ASSERT_TRUE(OruIoRequest_Transfer(&destination, &source));
    EXPECT_EQ(source.input.flags & ORU_IO_BUFFER_FLAG_OWNED, 0u);
    EXPECT_EQ(destination.input.data, source.input.data);
    EXPECT_NE(destination.input.flags & ORU_IO_BUFFER_FLAG_OWNED, 0u);
    EXPECT_EQ(destination.info, 7u);
    OruIoRequest_Free(&source); // borrowed now: nothing released
    EXPECT_NE(destination.input.data, nullptr);
    OruIoRequest_Free(&destination);
    EXPECT_EQ(destination.input.data, nullptr);
}

// Transferring a borrowed 100-byte input gives the destination its own owned copy.
TEST(IoRequest, TransferBorrowedInputCopies)
{
    uint8_t bytes[100];
    for (int i = 0; i < 100; i++)
        bytes[i] = static_cast<uint8_t>(i);
    ORU_IO_REQUEST source = Numbered(1);
    source.input.data = bytes;
    source.input.size = 100;
    ORU_IO_REQUEST destination;
    OruIoRequest_Init(&destination);
    ASSERT_TRUE(OruIoRequest_Transfer(&destination, &source));
    ASSERT_NE(destination.input.data, bytes);
    EXPECT_EQ(destination.input.size, 100u);
    EXPECT_NE(destination.input.flags & ORU_IO_BUFFER_FLAG_OWNED, 0u);
    EXPECT_EQ(memcmp(destination.input.data, bytes, 100), 0);
    OruIoRequest_Free(&destination);
}

// The destination keeps its own free function and heap bit and gains the source's other flags.
TEST(IoRequest, TransferKeepsDestinationOwnership)
{
    ORU_IO_REQUEST source = Numbered(3);
    source.flags = ORU_IO_REQUEST_FLAG_HEAP | 0x4;
    source.free = RecordRelease;
    ORU_IO_REQUEST* destination = OruIoRequest_New();
    ASSERT_NE(destination, nullptr);
    destination->flags |= 0x8;
    ASSERT_TRUE(OruIoRequest_Transfer(destination, &source));
    EXPECT_EQ(destination->flags, ORU_IO_REQUEST_FLAG_HEAP | 0x4u | 0x8u);
    EXPECT_NE(destination->free, RecordRelease);
    OruIoRequest_Free(destination); // released with its own (standard) release
}

// Freeing an embedded IRP releases owned data but neither the record nor borrowed data.
TEST(IoRequest, FreeEmbedded)
{
    g_released.clear();
    uint8_t borrowed[4] = {};
    ORU_IO_REQUEST irp = Numbered(0);
    irp.free = RecordRelease;
    irp.input.data = HeapBytes(8, 2);
    irp.input.size = 8;
    irp.input.flags = ORU_IO_BUFFER_FLAG_OWNED | ORU_IO_BUFFER_FLAG_HEAP; // bit 0 is ignored
    irp.input.free = RecordRelease;
    irp.output.data = borrowed;
    irp.output.size = 4;
    uint8_t* owned = irp.input.data;
    OruIoRequest_Free(&irp);
    ASSERT_EQ(g_released.size(), 1u);
    EXPECT_EQ(g_released[0], owned);
    EXPECT_EQ(irp.input.data, nullptr);
    EXPECT_EQ(irp.input.size, 0u);
    EXPECT_EQ(irp.output.data, borrowed);
    free(owned);
}

// A heap IRP is released through its own free function after its owned data.
TEST(IoRequest, FreeHeapRecord)
{
    g_released.clear();
    ORU_IO_REQUEST* irp = OruIoRequest_New();
    ASSERT_NE(irp, nullptr);
    irp->free = RecordRelease;
    irp->output.data = HeapBytes(3, 0);
    irp->output.size = 3;
    irp->output.flags = ORU_IO_BUFFER_FLAG_OWNED;
    uint8_t* data = irp->output.data;
    OruIoRequest_Free(irp);
    ASSERT_EQ(g_released.size(), 1u);
    EXPECT_EQ(g_released[0], irp);
    free(irp);
    (void)data; // released with the standard release
}

// Completing calls the complete function with the status; the default frees the IRP.
TEST(IoRequest, Complete)
{
    static int32_t seen = 0;
    ORU_IO_REQUEST irp = Numbered(0);
    irp.complete = [](ORU_IO_REQUEST* r)
    {
        seen = r->status;
        return 42;
    };
    EXPECT_EQ(OruIoRequest_Complete(&irp, -5), 42);
    EXPECT_EQ(seen, -5);

    ORU_IO_REQUEST* heap = OruIoRequest_New();
    ASSERT_NE(heap, nullptr);
    heap->input.data = HeapBytes(5, 1);
    heap->input.size = 5;
    heap->input.flags = ORU_IO_BUFFER_FLAG_OWNED;
    EXPECT_EQ(OruIoRequest_Complete(heap, 1), 1); // the default: released, leak-checked
    EXPECT_EQ(OruIoRequest_Complete(nullptr, 1), -1);
}

// Duplicating takes the data as a transfer does and gives a heap record.
TEST(IoRequest, Duplicate)
{
    uint8_t bytes[3] = {1, 2, 3};
    ORU_IO_REQUEST source = Numbered(9);
    source.output.data = bytes;
    source.output.size = 3;
    ORU_IO_REQUEST* copy = OruIoRequest_Duplicate(&source);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->flags & ORU_IO_REQUEST_FLAG_HEAP, ORU_IO_REQUEST_FLAG_HEAP);
    EXPECT_EQ(copy->info, 9u);
    EXPECT_NE(copy->output.data, bytes);
    OruIoRequest_Free(copy);

    ORU_IO_BUFFER owner{};
    owner.flags = ORU_IO_BUFFER_FLAG_OWNED;
    owner.data = HeapBytes(2, 7);
    owner.size = 2;
    ORU_IO_BUFFER* buffer = OruIoBuffer_Duplicate(&owner);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->flags, ORU_IO_BUFFER_FLAG_HEAP | ORU_IO_BUFFER_FLAG_OWNED);
    EXPECT_EQ(buffer->data, owner.data);
    EXPECT_EQ(owner.flags & ORU_IO_BUFFER_FLAG_OWNED, 0u);
    OruIoBuffer_Free(buffer);
}

// Buffer transfers: owned data moves, borrowed data is copied, a zero size copies nothing.
TEST(IoRequest, BufferTransferTable)
{
    uint8_t bytes[4] = {1, 2, 3, 4};
    const struct
    {
        const char* what;
        bool owned;
        uint32_t size;
        bool withData;
        bool ok;
    } cases[] = {
        {"owned", true, 4, true, true},
        {"borrowed", false, 4, true, true},
        {"borrowed, empty", false, 0, false, true},
        {"borrowed size without data", false, 4, false, false},
    };
    for (const auto& c : cases)
    {
        ORU_IO_BUFFER source{};
        OruIoBuffer_Init(&source);
        source.size = c.size;
        source.data = c.withData ? (c.owned ? HeapBytes(4, 1) : bytes) : nullptr;
        source.flags = c.owned ? ORU_IO_BUFFER_FLAG_OWNED : 0;
        ORU_IO_BUFFER destination;
        OruIoBuffer_Init(&destination);
        EXPECT_EQ(OruIoBuffer_Transfer(&destination, &source) != FALSE, c.ok) << c.what;
        if (c.ok)
        {
            EXPECT_NE(destination.flags & ORU_IO_BUFFER_FLAG_OWNED, 0u) << c.what;
            EXPECT_EQ(destination.size, c.size) << c.what;
            if (c.size == 0)
            {
                EXPECT_EQ(destination.data, nullptr) << c.what;
            }
            OruIoBuffer_Free(&destination);
        }
        else
            EXPECT_EQ(destination.data, nullptr) << c.what;
        OruIoBuffer_Free(&source);
    }
}

// Enqueue and dequeue keep the order and flip the two events.
TEST(IoQueue, OrderAndEvents)
{
    Queue queue(OruIoQueue_New());
    ASSERT_NE(queue, nullptr);
    EXPECT_TRUE(oru_event_is_set(OruIoQueue_GetEmptyEvent(queue.get())));
    EXPECT_FALSE(oru_event_is_set(OruIoQueue_GetDataEvent(queue.get())));

    ORU_IO_REQUEST irp = Numbered(1);
    ASSERT_TRUE(OruIoQueue_Enqueue(queue.get(), &irp));
    EXPECT_FALSE(oru_event_is_set(OruIoQueue_GetEmptyEvent(queue.get())));
    EXPECT_TRUE(oru_event_is_set(OruIoQueue_GetDataEvent(queue.get())));

    ORU_IO_REQUEST out;
    OruIoRequest_Init(&out);
    ASSERT_TRUE(OruIoQueue_Dequeue(queue.get(), &out));
    EXPECT_EQ(out.info, 1u);
    EXPECT_TRUE(oru_event_is_set(OruIoQueue_GetEmptyEvent(queue.get())));
    EXPECT_FALSE(oru_event_is_set(OruIoQueue_GetDataEvent(queue.get())));
}

// Dequeue from an empty queue fails and leaves the caller's record untouched.
TEST(IoQueue, DequeueEmpty)
{
    Queue queue(OruIoQueue_New());
    ASSERT_NE(queue, nullptr);
    ORU_IO_REQUEST out;
    memset(&out, 0x3C, sizeof(out));
    ORU_IO_REQUEST before;
    memcpy(&before, &out, sizeof(out));
    EXPECT_FALSE(OruIoQueue_Dequeue(queue.get(), &out));
    EXPECT_EQ(memcmp(&out, &before, sizeof(out)), 0);
    EXPECT_FALSE(OruIoQueue_Dequeue(nullptr, &out));
    EXPECT_FALSE(OruIoQueue_Enqueue(nullptr, &out));
}

// The 33rd request doubles the capacity to 64, keeping the order.
TEST(IoQueue, GrowsWhenFull)
{
    Queue queue(OruIoQueue_New());
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(OruIoQueue_GetCapacity(queue.get()), 32u);
    for (uint32_t i = 0; i < 33; i++)
    {
        ORU_IO_REQUEST irp = Numbered(i);
        ASSERT_TRUE(OruIoQueue_Enqueue(queue.get(), &irp));
    }
    EXPECT_EQ(OruIoQueue_GetCapacity(queue.get()), 64u);
    EXPECT_EQ(OruIoQueue_GetCount(queue.get()), 33u);
    for (uint32_t i = 0; i < 33; i++)
    {
        ORU_IO_REQUEST out;
        ASSERT_TRUE(OruIoQueue_Dequeue(queue.get(), &out));
        EXPECT_EQ(out.info, i);
    }
}

// A ring wrapped at the moment it grows keeps its order, whatever the head's position.
TEST(IoQueue, GrowsWhileWrapped)
{
    for (uint32_t offset : {1u, 5u, 31u})
    {
        Queue queue(OruIoQueue_New());
        ASSERT_NE(queue, nullptr);
        uint32_t next = 0;
        uint32_t expected = 0;
        // Move the head to offset, then fill the ring so that it wraps, then overfill.
        for (uint32_t i = 0; i < offset; i++)
        {
            ORU_IO_REQUEST irp = Numbered(next++);
            ASSERT_TRUE(OruIoQueue_Enqueue(queue.get(), &irp));
            ORU_IO_REQUEST out;
            ASSERT_TRUE(OruIoQueue_Dequeue(queue.get(), &out));
            EXPECT_EQ(out.info, expected++);
        }
        for (uint32_t i = 0; i < 40; i++)
        {
            ORU_IO_REQUEST irp = Numbered(next++);
            ASSERT_TRUE(OruIoQueue_Enqueue(queue.get(), &irp));
        }
        EXPECT_EQ(OruIoQueue_GetCapacity(queue.get()), 64u) << offset;
        // Enqueue and dequeue in step across the new end, then drain.
        for (uint32_t i = 0; i < 50; i++)
        {
            ORU_IO_REQUEST irp = Numbered(next++);
            ASSERT_TRUE(OruIoQueue_Enqueue(queue.get(), &irp));
            ORU_IO_REQUEST out;
            ASSERT_TRUE(OruIoQueue_Dequeue(queue.get(), &out));
            EXPECT_EQ(out.info, expected++) << offset;
        }
        ORU_IO_REQUEST out;
        while (OruIoQueue_Dequeue(queue.get(), &out))
            EXPECT_EQ(out.info, expected++) << offset;
        EXPECT_EQ(expected, next) << offset;
    }
}

// Queued owned buffers change owner on dequeue, so the slot keeps nothing.
TEST(IoQueue, DequeueMovesOwnedData)
{
    Queue queue(OruIoQueue_New());
    ASSERT_NE(queue, nullptr);
    ORU_IO_REQUEST irp = Numbered(0);
    irp.input.data = HeapBytes(16, 9);
    irp.input.size = 16;
    irp.input.flags = ORU_IO_BUFFER_FLAG_OWNED;
    ASSERT_TRUE(OruIoQueue_Enqueue(queue.get(), &irp));
    ORU_IO_REQUEST out;
    OruIoRequest_Init(&out);
    ASSERT_TRUE(OruIoQueue_Dequeue(queue.get(), &out));
    EXPECT_EQ(out.input.data, irp.input.data);
    OruIoRequest_Free(&out); // the only release; the leak checker sees no loss
}

// A custom state callback sees the empty and non-empty changes, and only those.
TEST(IoQueue, StateCallback)
{
    Queue queue(OruIoQueue_New());
    ASSERT_NE(queue, nullptr);
    std::vector<BOOL> states;
    OruIoQueue_SetStateCallback(
        queue.get(),
        [](OruIoQueue*, BOOL empty, void* context)
        { static_cast<std::vector<BOOL>*>(context)->push_back(empty); },
        &states);
    ORU_IO_REQUEST irp = Numbered(0);
    EXPECT_TRUE(OruIoQueue_Enqueue(queue.get(), &irp));
    EXPECT_TRUE(OruIoQueue_Enqueue(queue.get(), &irp));
    ORU_IO_REQUEST out;
    EXPECT_TRUE(OruIoQueue_Dequeue(queue.get(), &out));
    EXPECT_TRUE(OruIoQueue_Dequeue(queue.get(), &out));
    EXPECT_EQ(states, (std::vector<BOOL>{FALSE, TRUE}));
}

// Two producers and one consumer move every request through the locked queue once.
TEST(IoQueue, ThreadsShareTheQueue)
{
    Queue queue(OruIoQueue_New());
    ASSERT_NE(queue, nullptr);
    constexpr uint32_t perProducer = 500;
    auto produce = [&](uint32_t base)
    {
        for (uint32_t i = 0; i < perProducer; i++)
        {
            ORU_IO_REQUEST irp = Numbered(base + i);
            EXPECT_TRUE(OruIoQueue_Enqueue(queue.get(), &irp));
        }
    };
    std::thread a(produce, 0);
    std::thread b(produce, 100000);
    std::vector<uint32_t> fromA, fromB;
    for (uint32_t taken = 0; taken < 2 * perProducer;)
    {
        ASSERT_EQ(oru_wait_single(OruIoQueue_GetDataEvent(queue.get()), 10000), 0u);
        ORU_IO_REQUEST out;
        while (OruIoQueue_Dequeue(queue.get(), &out))
        {
            (out.info < 100000 ? fromA : fromB).push_back(out.info);
            taken++;
        }
    }
    a.join();
    b.join();
    ASSERT_EQ(fromA.size(), perProducer);
    ASSERT_EQ(fromB.size(), perProducer);
    for (uint32_t i = 0; i < perProducer; i++)
    {
        EXPECT_EQ(fromA[i], i);
        EXPECT_EQ(fromB[i], 100000 + i);
    }
}
