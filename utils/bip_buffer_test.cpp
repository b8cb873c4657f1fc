/*
 * Tests of the bip buffer: sizes, growth and unwrapping, reservations and
 * commits, the "holds bytes" event, a model-checked sequence of random
 * operations, and a writer and a reader thread sharing a synchronised buffer.
 */
#include "utils/bip_buffer.h"

#include "utils/event.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{

struct BipDeleter
{
    void operator()(OruBipBuffer* b) const { OruBipBuffer_Free(b); }
};
using BipPtr = std::unique_ptr<OruBipBuffer, BipDeleter>;

bool EventSet(OruBipBuffer* buffer)
{
    return oru_wait_single(OruBipBuffer_GetEvent(buffer), 0) == 0;
}

/* Bytes numbered from `first`, so any reordering or loss shows. */
std::vector<uint8_t> Pattern(size_t first, size_t n)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; i++)
        bytes[i] = static_cast<uint8_t>((first + i) % 251);
    return bytes;
}

void Write(OruBipBuffer* buffer, size_t first, size_t n)
{
    const auto bytes = Pattern(first, n);
    ASSERT_EQ(OruBipBuffer_Write(buffer, bytes.data(), n), static_cast<int64_t>(n));
}

void ExpectRead(OruBipBuffer* buffer, size_t first, size_t n)
{
    std::vector<uint8_t> bytes(n);
    ASSERT_EQ(OruBipBuffer_Read(buffer, bytes.data(), n), static_cast<int64_t>(n));
    EXPECT_EQ(bytes, Pattern(first, n));
}

bool PageIs4096() { return sysconf(_SC_PAGESIZE) == 4096; }

// The memory is size + size modulo the page size; size 0 is refused.
TEST(BipBuffer, SizeAddsTheRemainderOfThePage)
{
    if (!PageIs4096())
        GTEST_SKIP() << "the expected sizes assume 4096-byte pages";
    const struct
    {
        size_t request, size;
    } cases[] = {{5000, 5904}, {4096, 4096}, {1, 2}, {8192, 8192}};
    for (const auto& c : cases)
    {
        BipPtr buffer(OruBipBuffer_New(c.request, FALSE));
        ASSERT_TRUE(buffer);
        EXPECT_EQ(OruBipBuffer_BufferSize(buffer.get()), c.size) << c.request;
        EXPECT_FALSE(EventSet(buffer.get()));
    }
    EXPECT_EQ(OruBipBuffer_New(0, FALSE), nullptr);
    EXPECT_EQ(OruBipBuffer_New(SIZE_MAX, FALSE), nullptr);
}

// 100 bytes in, 60 out, then 4000 that fit neither after nor before the rest:
// the buffer grows to 8000 and keeps every byte in order.
TEST(BipBuffer, WriteGrowsAndKeepsOrder)
{
    if (!PageIs4096())
        GTEST_SKIP() << "the expected sizes assume 4096-byte pages";
    BipPtr buffer(OruBipBuffer_New(4096, FALSE));
    Write(buffer.get(), 0, 100);
    ExpectRead(buffer.get(), 0, 60);
    Write(buffer.get(), 100, 4000);
    EXPECT_EQ(OruBipBuffer_BufferSize(buffer.get()), 8000u);
    EXPECT_EQ(OruBipBuffer_UsedSize(buffer.get()), 4040u);
    EXPECT_TRUE(EventSet(buffer.get()));
    ExpectRead(buffer.get(), 60, 4040);
}

/* A 4096-byte buffer holding 1000 bytes at its end (A) and 2000 at its start
 * (B), numbered 3000 to 5999. */
BipPtr SplitBuffer()
{
    BipPtr buffer(OruBipBuffer_New(4096, FALSE));
    Write(buffer.get(), 0, 4000);
    std::vector<uint8_t> sink(3000);
    EXPECT_EQ(OruBipBuffer_Read(buffer.get(), sink.data(), sink.size()),
              static_cast<int64_t>(sink.size()));
    Write(buffer.get(), 4000, 2000);
    return buffer;
}

// A read reservation across A and B joins them in place (the memory keeps its
// size) and hands out the bytes contiguously and in order.
TEST(BipBuffer, ReadReserveUnwraps)
{
    BipPtr buffer = SplitBuffer();
    const size_t before = OruBipBuffer_BufferSize(buffer.get());
    EXPECT_EQ(OruBipBuffer_ReadReserve(buffer.get(), 3001), nullptr);
    EXPECT_EQ(OruBipBuffer_ReadReserve(buffer.get(), 0), nullptr);
    const uint8_t* bytes = OruBipBuffer_ReadReserve(buffer.get(), 1500);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(OruBipBuffer_BufferSize(buffer.get()), before);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 1500), Pattern(3000, 1500));
    OruBipBuffer_ReadCommit(buffer.get(), 1500);
    ExpectRead(buffer.get(), 4500, 1500);
}

// Joining A and B in place works for each arrangement of the free space:
// B fits behind A, A fits in the gap in front of it, or neither (rotation).
TEST(BipBuffer, ReadReserveJoinsEveryLayoutInPlace)
{
    struct Case
    {
        size_t first, consumed, second; /* write, read, write again (wraps) */
    };
    const Case cases[] = {
        {4000, 3000, 50},   /* B (50) fits in the 96 bytes behind A */
        {4000, 3000, 500},  /* A (1000) fits in the 2500-byte gap in front of it */
        {4000, 1000, 300},  /* A 3000, B 300, gap 700: rotation */
        {4090, 3500, 3400}, /* A 590, B 3400, gap 100: rotation */
    };
    for (const Case& c : cases)
    {
        BipPtr buffer(OruBipBuffer_New(4096, FALSE));
        const size_t size = OruBipBuffer_BufferSize(buffer.get());
        Write(buffer.get(), 0, c.first);
        std::vector<uint8_t> sink(c.consumed);
        ASSERT_EQ(OruBipBuffer_Read(buffer.get(), sink.data(), sink.size()),
                  static_cast<int64_t>(c.consumed));
        Write(buffer.get(), c.first, c.second);
        const size_t used = c.first - c.consumed + c.second;
        ASSERT_EQ(OruBipBuffer_UsedSize(buffer.get()), used);
        const uint8_t* bytes = OruBipBuffer_ReadReserve(buffer.get(), used);
        ASSERT_NE(bytes, nullptr) << c.first;
        EXPECT_EQ(OruBipBuffer_BufferSize(buffer.get()), size) << c.first;
        EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + used), Pattern(c.consumed, used)) << c.first;
        OruBipBuffer_ReadCommit(buffer.get(), used);
        EXPECT_EQ(OruBipBuffer_UsedSize(buffer.get()), 0u);
    }
}

// A receiver that reserves for each whole message (WriteReserveFor) and reads
// what arrives in chunks that straddle message boundaries sees every message
// contiguously and in order, while the memory keeps its size over many laps
// of the ring.
TEST(BipBuffer, WrappedMessagesKeepTheSizeFixed)
{
    BipPtr buffer(OruBipBuffer_New(64 * 1024, FALSE));
    const size_t size = OruBipBuffer_BufferSize(buffer.get());
    const size_t messageSizes[] = {7000, 13001, 60000, 1, 4096, 29999};
    size_t produced = 0; /* bytes of the stream written so far */
    size_t consumed = 0;
    for (int round = 0; round < 200; round++)
    {
        const size_t message = messageSizes[round % std::size(messageSizes)];
        while (OruBipBuffer_UsedSize(buffer.get()) < message)
        {
            size_t reserved = 0;
            uint8_t* area = OruBipBuffer_WriteReserveFor(buffer.get(), message, &reserved);
            ASSERT_NE(area, nullptr);
            ASSERT_GE(reserved, message - OruBipBuffer_UsedSize(buffer.get()));
            /* Chunks of an odd size, so reads run on into the next message. */
            const size_t chunk = std::min<size_t>(reserved, 9973);
            const auto bytes = Pattern(produced, chunk);
            memcpy(area, bytes.data(), chunk);
            OruBipBuffer_WriteCommit(buffer.get(), chunk);
            produced += chunk;
        }
        const uint8_t* view = OruBipBuffer_ReadReserve(buffer.get(), message);
        ASSERT_NE(view, nullptr);
        ASSERT_EQ(std::vector<uint8_t>(view, view + message), Pattern(consumed, message));
        OruBipBuffer_ReadCommit(buffer.get(), message);
        consumed += message;
        ASSERT_EQ(OruBipBuffer_BufferSize(buffer.get()), size) << round;
    }
    EXPECT_GT(consumed, 20 * size);
}

// WriteReserveFor refuses what is already held and grows only for a message
// larger than the memory, keeping the held bytes in order.
TEST(BipBuffer, WriteReserveForGrowsOnlyForLargerMessages)
{
    BipPtr buffer(OruBipBuffer_New(65536, FALSE));
    Write(buffer.get(), 0, 100);
    size_t reserved = 7;
    EXPECT_EQ(OruBipBuffer_WriteReserveFor(buffer.get(), 100, &reserved), nullptr);
    EXPECT_EQ(reserved, 0u);
    EXPECT_EQ(OruBipBuffer_WriteReserveFor(buffer.get(), 200, nullptr), nullptr);
    /* 60000 plus its page remainder (2656) fits the 65536 bytes. */
    ASSERT_NE(OruBipBuffer_WriteReserveFor(buffer.get(), 60000, &reserved), nullptr);
    EXPECT_EQ(OruBipBuffer_BufferSize(buffer.get()), 65536u);
    EXPECT_EQ(reserved, 65436u);
    OruBipBuffer_WriteCommit(buffer.get(), 0);
    uint8_t* area = OruBipBuffer_WriteReserveFor(buffer.get(), 100000, &reserved);
    ASSERT_NE(area, nullptr);
    EXPECT_GE(OruBipBuffer_BufferSize(buffer.get()), 100000u);
    EXPECT_GE(reserved, 99900u);
    const auto bytes = Pattern(100, 99900);
    memcpy(area, bytes.data(), bytes.size());
    OruBipBuffer_WriteCommit(buffer.get(), bytes.size());
    ExpectRead(buffer.get(), 0, 100000);
}

// A read commit past A drops A whole and leaves B readable; ReadTryReserve
// shows only A.
TEST(BipBuffer, ReadCommitPastADropsOnlyA)
{
    BipPtr buffer = SplitBuffer();
    size_t size = 0;
    const uint8_t* a = OruBipBuffer_ReadTryReserve(buffer.get(), 0, &size);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(size, 1000u);
    EXPECT_EQ(OruBipBuffer_ReadTryReserve(buffer.get(), 10, &size), a);
    EXPECT_EQ(size, 10u);
    OruBipBuffer_ReadCommit(buffer.get(), 1500);
    EXPECT_EQ(OruBipBuffer_UsedSize(buffer.get()), 2000u);
    ExpectRead(buffer.get(), 4000, 2000);
    EXPECT_EQ(OruBipBuffer_ReadTryReserve(buffer.get(), 0, &size), nullptr);
    EXPECT_EQ(size, 0u);
}

// The event is reset once every byte is read and set by the next stored byte;
// Clear resets it too.
TEST(BipBuffer, EventFollowsTheContents)
{
    BipPtr buffer(OruBipBuffer_New(64, TRUE));
    EXPECT_FALSE(EventSet(buffer.get()));
    Write(buffer.get(), 0, 10);
    EXPECT_TRUE(EventSet(buffer.get()));
    ExpectRead(buffer.get(), 0, 4);
    EXPECT_TRUE(EventSet(buffer.get()));
    ExpectRead(buffer.get(), 4, 6);
    EXPECT_FALSE(EventSet(buffer.get()));
    Write(buffer.get(), 10, 1);
    EXPECT_TRUE(EventSet(buffer.get()));
    OruBipBuffer_Clear(buffer.get());
    EXPECT_FALSE(EventSet(buffer.get()));
    EXPECT_EQ(OruBipBuffer_UsedSize(buffer.get()), 0u);
}

// A reservation committed with 0 bytes changes nothing; a commit stores at
// most what was reserved.
TEST(BipBuffer, CommitIsBoundedByTheReservation)
{
    BipPtr buffer(OruBipBuffer_New(4096, FALSE));
    ASSERT_NE(OruBipBuffer_WriteReserve(buffer.get(), 100), nullptr);
    OruBipBuffer_WriteCommit(buffer.get(), 0);
    EXPECT_EQ(OruBipBuffer_UsedSize(buffer.get()), 0u);
    EXPECT_FALSE(EventSet(buffer.get()));
    size_t reserved = 0;
    ASSERT_NE(OruBipBuffer_WriteTryReserve(buffer.get(), 50, &reserved), nullptr);
    EXPECT_EQ(reserved, 50u);
    OruBipBuffer_WriteCommit(buffer.get(), 80);
    EXPECT_EQ(OruBipBuffer_UsedSize(buffer.get()), 50u);
    OruBipBuffer_WriteCommit(buffer.get(), 80);
    EXPECT_EQ(OruBipBuffer_UsedSize(buffer.get()), 50u);
    EXPECT_EQ(OruBipBuffer_WriteTryReserve(buffer.get(), 10, nullptr), nullptr);
}

// A write reservation always hands out the full size, also when the free
// space is split around the held bytes and the buffer is already larger than
// the request.
TEST(BipBuffer, WriteReserveUnwrapsWhenTheGapIsShort)
{
    BipPtr buffer(OruBipBuffer_New(8192, FALSE));
    Write(buffer.get(), 0, 8000);
    std::vector<uint8_t> sink(4000);
    EXPECT_EQ(OruBipBuffer_Read(buffer.get(), sink.data(), sink.size()),
              static_cast<int64_t>(sink.size()));
    Write(buffer.get(), 8000, 3000); /* wraps to the start: the gap before A is 1000 */
    uint8_t* block = OruBipBuffer_WriteReserve(buffer.get(), 2000);
    ASSERT_NE(block, nullptr);
    const auto bytes = Pattern(11000, 2000);
    memcpy(block, bytes.data(), bytes.size());
    OruBipBuffer_WriteCommit(buffer.get(), 2000);
    EXPECT_EQ(OruBipBuffer_UsedSize(buffer.get()), 9000u);
    ExpectRead(buffer.get(), 4000, 9000);
}

// Random writes, reads, reservations and commits agree with a plain byte
// queue, and the event is set exactly while bytes are held.
TEST(BipBuffer, RandomOperationsMatchAModel)
{
    for (const BOOL synchronized : {FALSE, TRUE})
    {
        BipPtr buffer(OruBipBuffer_New(1000, synchronized));
        std::deque<uint8_t> model;
        size_t written = 0;
        uint32_t seed = 12345;
        auto next = [&seed](uint32_t range)
        {
            seed = seed * 1103515245u + 12345u;
            return (seed >> 8) % range;
        };
        for (int step = 0; step < 3000; step++)
        {
            const uint32_t op = next(5);
            if (op <= 1)
            {
                const size_t n = 1 + next(1500);
                Write(buffer.get(), written, n);
                const auto bytes = Pattern(written, n);
                model.insert(model.end(), bytes.begin(), bytes.end());
                written += n;
            }
            else if (op == 2)
            {
                const size_t n = next(2000);
                std::vector<uint8_t> out(n);
                const int64_t got = OruBipBuffer_Read(buffer.get(), out.data(), n);
                ASSERT_EQ(got, static_cast<int64_t>(std::min(n, model.size())));
                for (int64_t i = 0; i < got; i++)
                {
                    ASSERT_EQ(out[i], model.front());
                    model.pop_front();
                }
            }
            else if (op == 3 && !model.empty())
            {
                const size_t n = 1 + next(static_cast<uint32_t>(model.size()));
                const uint8_t* bytes = OruBipBuffer_ReadReserve(buffer.get(), n);
                ASSERT_NE(bytes, nullptr);
                for (size_t i = 0; i < n; i++)
                    ASSERT_EQ(bytes[i], model[i]);
                OruBipBuffer_ReadCommit(buffer.get(), n);
                model.erase(model.begin(), model.begin() + static_cast<long>(n));
            }
            else if (op == 4)
            {
                size_t reserved = 0;
                uint8_t* block =
                    OruBipBuffer_WriteTryReserve(buffer.get(), 1 + next(700), &reserved);
                if (block)
                {
                    const size_t n = next(static_cast<uint32_t>(reserved) + 1);
                    const auto bytes = Pattern(written, n);
                    std::copy(bytes.begin(), bytes.end(), block);
                    OruBipBuffer_WriteCommit(buffer.get(), n);
                    model.insert(model.end(), bytes.begin(), bytes.end());
                    written += n;
                }
            }
            ASSERT_EQ(OruBipBuffer_UsedSize(buffer.get()), model.size()) << step;
            ASSERT_EQ(EventSet(buffer.get()), !model.empty()) << step;
        }
    }
}

// A writer thread and a reader thread that waits on the event move a long
// numbered byte sequence through a small synchronised buffer intact.
TEST(BipBuffer, WriterAndReaderThreads)
{
    BipPtr buffer(OruBipBuffer_New(256, TRUE));
    constexpr size_t kTotal = 200000;
    std::thread writer(
        [&buffer]
        {
            for (size_t sent = 0; sent < kTotal;)
            {
                const size_t n = std::min<size_t>(1 + sent % 700, kTotal - sent);
                Write(buffer.get(), sent, n);
                sent += n;
            }
        });
    size_t received = 0;
    std::vector<uint8_t> chunk(512);
    for (int round = 0; round < 1000000 && received < kTotal; round++)
    {
        ASSERT_EQ(oru_wait_single(OruBipBuffer_GetEvent(buffer.get()), 10000), 0u);
        const int64_t got = OruBipBuffer_Read(buffer.get(), chunk.data(), chunk.size());
        ASSERT_GE(got, 0);
        for (int64_t i = 0; i < got; i++)
            ASSERT_EQ(chunk[i], static_cast<uint8_t>((received + i) % 251));
        received += static_cast<size_t>(got);
    }
    writer.join();
    EXPECT_EQ(received, kTotal);
}

} // namespace
