/*
 * Tests of the request packet views: the duplicate table, independence of
 * the copy from its source, the packets of create and their complete
 * function, and the debug forms. Frees and leaks are checked by the
 * sanitizer.
 */
#include "channel/irp.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace
{

using quor::irp::IoBuffer;
using quor::irp::IoRequest;

int gCompletes = 0;

int CountComplete(ORU_IO_REQUEST*)
{
    gCompletes++;
    return 7;
}

/* An owned buffer of size bytes, all value. */
void Fill(ORU_IO_BUFFER* buffer, uint32_t size, uint8_t value)
{
    buffer->data = static_cast<uint8_t*>(malloc(size));
    memset(buffer->data, value, size);
    buffer->size = size;
    buffer->flags = ORU_IO_BUFFER_FLAG_OWNED;
    buffer->free = quor::irp::heap_free;
}

} // namespace

/* Flags keep only the channel bits; a buffer with bytes becomes an owned
 * copy, one without stays empty; the scalar fields come along. */
TEST(Irp, DuplicateTable)
{
    struct Case
    {
        uint32_t flags, inputSize, outputSize;
        uint32_t wantFlags, wantInputFlags, wantOutputFlags;
    };
    const Case cases[] = {
        {0x00, 0, 16, 0x00, 0, ORU_IO_BUFFER_FLAG_OWNED},
        {0x0F, 0, 0, 0x0C, 0, 0},
        {0x05, 3, 0, 0x04, ORU_IO_BUFFER_FLAG_OWNED, 0},
        {0x0A, 5, 9, 0x08, ORU_IO_BUFFER_FLAG_OWNED, ORU_IO_BUFFER_FLAG_OWNED},
    };
    int marker = 0;
    for (const Case& c : cases)
    {
        IoRequest source;
        source.flags = c.flags;
        source.type = ORU_IO_REQUEST_RECV;
        static_cast<ORU_IO_REQUEST&>(source).complete = CountComplete;
        source.free = quor::irp::heap_free;
        source.info = 77;
        source.status = -3;
        source.caller = &marker;
        source.callee = &source;
        if (c.inputSize)
            Fill(&source.input, c.inputSize, 0x11);
        if (c.outputSize)
            Fill(&source.output, c.outputSize, 0x22);
        std::optional<IoRequest> copy = IoRequest::duplicate(source);
        ASSERT_TRUE(copy) << c.flags;
        EXPECT_EQ(copy->flags, c.wantFlags) << c.flags;
        EXPECT_EQ(copy->input.flags, c.wantInputFlags) << c.flags;
        EXPECT_EQ(copy->output.flags, c.wantOutputFlags) << c.flags;
        EXPECT_EQ(copy->input.size, c.inputSize);
        EXPECT_EQ(copy->output.size, c.outputSize);
        EXPECT_EQ(copy->type, static_cast<uint32_t>(ORU_IO_REQUEST_RECV));
        EXPECT_EQ(static_cast<ORU_IO_REQUEST&>(*copy).complete, CountComplete);
        EXPECT_EQ(copy->free, nullptr);
        EXPECT_EQ(copy->info, 77u);
        EXPECT_EQ(copy->status, -3);
        EXPECT_EQ(copy->caller, &marker);
        EXPECT_EQ(copy->callee, &source);
        if (c.outputSize)
        {
            EXPECT_NE(copy->output.data, source.output.data);
            EXPECT_EQ(copy->output.data[c.outputSize - 1], 0x22);
            EXPECT_EQ(copy->output.free, quor::irp::heap_free);
        }
        else
        {
            EXPECT_EQ(copy->output.data, nullptr);
            EXPECT_EQ(copy->output.free, nullptr);
        }
        /* The source goes first: the copy's bytes are its own. */
        source.flags &= ~ORU_IO_REQUEST_FLAG_HEAP;
        OruIoRequest_Free(&source);
        if (c.inputSize)
        {
            EXPECT_EQ(copy->input.data[0], 0x11);
        }
        OruIoRequest_Free(&*copy);
    }
}

/* A borrowed buffer is copied too, so the copy outlives the borrowed bytes;
 * the heap form carries the heap bit and frees itself. */
TEST(Irp, DuplicateOnHeapCopiesBorrowedBytes)
{
    uint8_t borrowed[] = {1, 2, 3};
    IoRequest source;
    source.flags = 0x0D;
    source.input.data = borrowed;
    source.input.size = 3;
    IoRequest* copy = IoRequest::duplicate_on_heap(source);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->flags, 0x0Du);
    EXPECT_EQ(copy->free, quor::irp::heap_free);
    EXPECT_NE(copy->input.data, borrowed);
    EXPECT_EQ(memcmp(copy->input.data, borrowed, 3), 0);
    borrowed[0] = 9;
    EXPECT_EQ(copy->input.data[0], 1);
    OruIoRequest_Free(copy);
}

/* Completing a packet of create with both sizes 0 frees only the record
 * and returns 1; with owned buffers it frees them as well. */
TEST(Irp, CreateAndComplete)
{
    IoRequest* packet = IoRequest::create();
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->flags, ORU_IO_REQUEST_FLAG_HEAP);
    EXPECT_EQ(static_cast<ORU_IO_REQUEST*>(packet)->complete, quor::irp::free_io_request);
    EXPECT_EQ(packet->free, quor::irp::heap_free);
    EXPECT_EQ(packet->input.size, 0u);
    EXPECT_EQ(IoRequest::complete(packet), 1);
    packet = IoRequest::create();
    ASSERT_NE(packet, nullptr);
    Fill(&packet->input, 8, 1);
    Fill(&packet->output, 4, 2);
    EXPECT_EQ(IoRequest::complete(packet), 1);
}

/* complete passes the complete function's result through, and gives 0 for
 * a packet without one or for NULL. */
TEST(Irp, CompleteWithoutFunction)
{
    IoRequest packet;
    EXPECT_EQ(IoRequest::complete(&packet), 0);
    EXPECT_EQ(IoRequest::complete(nullptr), 0);
    gCompletes = 0;
    static_cast<ORU_IO_REQUEST&>(packet).complete = CountComplete;
    EXPECT_EQ(IoRequest::complete(&packet), 7);
    EXPECT_EQ(gCompletes, 1);
}

/* The debug forms name the type and every field. */
TEST(Irp, DebugForms)
{
    IoBuffer buffer;
    EXPECT_EQ(buffer.debug(), "IoBuffer { flags: 0, size: 0, data: (nil), free: None }");
    EXPECT_EQ(quor::irp::debug(buffer),
              "_ORU_IO_BUFFER { flags: 0, size: 0, data: (nil), free: None }");
    IoRequest packet;
    packet.type = 2;
    packet.status = -1;
    const std::string text = packet.debug();
    EXPECT_EQ(text.rfind("IoRequest { flags: 0, type_: 2, input: IoBuffer { flags: 0", 0), 0u);
    for (const char* field : {"output: IoBuffer", "complete: None", "free: None", "info: 0",
                              "status: -1", "caller: (nil)", "callee: (nil) }"})
        EXPECT_NE(text.find(field), std::string::npos) << field;
}
