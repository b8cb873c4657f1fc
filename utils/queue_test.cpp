/*
 * Tests of the queue: growth across the wrap, the "holds objects" event,
 * searches and removals in the wrapped ring, freeing, and a consumer thread
 * fed by several producers.
 */
#include "utils/queue.h"

#include "utils/event.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace
{

struct QueueDeleter
{
    void operator()(OruQueue* q) const { OruQueue_Free(q); }
};
using QueuePtr = std::unique_ptr<OruQueue, QueueDeleter>;

void* Int(uintptr_t v) { return reinterpret_cast<void*>(v); }

bool EventSet(OruQueue* queue) { return oru_wait_single(OruQueue_Event(queue), 0) == 0; }

std::vector<uintptr_t> Drain(OruQueue* queue)
{
    std::vector<uintptr_t> out;
    for (int guard = 0; guard < 1000; guard++)
    {
        void* object = OruQueue_Dequeue(queue);
        if (!object)
            break;
        out.push_back(reinterpret_cast<uintptr_t>(object));
    }
    return out;
}

/* Fills a queue of capacity 4 so that its ring wraps: c, d, e, f lie in
 * slots 2, 3, 0, 1. */
QueuePtr WrappedQueue()
{
    QueuePtr queue(OruQueue_New(TRUE, 4, 2));
    for (uintptr_t v = 1; v <= 4; v++)
        EXPECT_TRUE(OruQueue_Enqueue(queue.get(), Int(v)));
    OruQueue_Dequeue(queue.get());
    OruQueue_Dequeue(queue.get());
    EXPECT_TRUE(OruQueue_Enqueue(queue.get(), Int(5)));
    EXPECT_TRUE(OruQueue_Enqueue(queue.get(), Int(6)));
    return queue;
}

std::atomic<int> gFrees{0};
void CountFree(void*) { gFrees++; }

// A wrapped ring of 4 grows on the fifth object and yields everything in
// order; the event is set while objects are queued and reset when emptied.
TEST(Queue, GrowsAcrossTheWrapInOrder)
{
    QueuePtr queue = WrappedQueue();
    ASSERT_TRUE(queue);
    EXPECT_TRUE(EventSet(queue.get()));
    ASSERT_TRUE(OruQueue_Enqueue(queue.get(), Int(7)));
    EXPECT_EQ(OruQueue_Count(queue.get()), 5);
    EXPECT_EQ(OruQueue_Peek(queue.get()), Int(3));
    EXPECT_EQ(Drain(queue.get()), (std::vector<uintptr_t>{3, 4, 5, 6, 7}));
    EXPECT_FALSE(EventSet(queue.get()));
    ASSERT_TRUE(OruQueue_Enqueue(queue.get(), Int(8)));
    EXPECT_TRUE(EventSet(queue.get()));
}

// Dequeue and Peek on an empty queue give NULL and leave the event reset.
TEST(Queue, EmptyQueue)
{
    QueuePtr queue(OruQueue_New(FALSE, 0, 0));
    EXPECT_EQ(OruQueue_Dequeue(queue.get()), nullptr);
    EXPECT_EQ(OruQueue_Peek(queue.get()), nullptr);
    EXPECT_FALSE(EventSet(queue.get()));
    EXPECT_EQ(OruQueue_Count(queue.get()), 0);
}

// Default and degenerate sizes still give a queue that grows and keeps order
// through several doublings.
TEST(Queue, DefaultSizesGrow)
{
    const struct
    {
        int32_t capacity, factor;
    } cases[] = {{-1, -1}, {0, 0}, {1, 1}, {3, 3}};
    for (const auto& c : cases)
    {
        QueuePtr queue(OruQueue_New(TRUE, c.capacity, c.factor));
        ASSERT_TRUE(queue);
        std::vector<uintptr_t> expected;
        for (uintptr_t v = 1; v <= 100; v++)
        {
            ASSERT_TRUE(OruQueue_Enqueue(queue.get(), Int(v)));
            expected.push_back(v);
            if (v % 3 == 0)
            {
                EXPECT_EQ(OruQueue_Dequeue(queue.get()), Int(expected.front()));
                expected.erase(expected.begin());
            }
        }
        EXPECT_EQ(Drain(queue.get()), expected) << c.capacity << "," << c.factor;
    }
}

// Contains and removals reach objects in the wrapped part and keep the order
// of the others; removing the last object resets the event.
TEST(Queue, SearchesAndRemovalsInTheWrappedRing)
{
    QueuePtr queue = WrappedQueue();
    EXPECT_TRUE(OruQueue_Contains(queue.get(), Int(6)));
    EXPECT_FALSE(OruQueue_Contains(queue.get(), Int(1)));
    EXPECT_TRUE(OruQueue_Remove(queue.get(), Int(5), FALSE));
    EXPECT_FALSE(OruQueue_Remove(queue.get(), Int(5), FALSE));
    EXPECT_EQ(OruQueue_RemoveAt(queue.get(), 1, FALSE), Int(4));
    EXPECT_EQ(OruQueue_RemoveAt(queue.get(), 2, FALSE), nullptr);
    EXPECT_EQ(OruQueue_RemoveAt(queue.get(), -1, FALSE), nullptr);
    ASSERT_TRUE(OruQueue_Enqueue(queue.get(), Int(9)));
    EXPECT_EQ(Drain(queue.get()), (std::vector<uintptr_t>{3, 6, 9}));

    ASSERT_TRUE(OruQueue_Enqueue(queue.get(), Int(1)));
    EXPECT_TRUE(OruQueue_Remove(queue.get(), Int(1), FALSE));
    EXPECT_FALSE(EventSet(queue.get()));
}

// Clear and Free pass each queued object to the free callback once; Clear
// resets the event.
TEST(Queue, ClearAndFreeReleaseObjects)
{
    gFrees = 0;
    QueuePtr queue = WrappedQueue();
    OruQueue_Object(queue.get())->objectFree = CountFree;
    OruQueue_Clear(queue.get(), TRUE);
    EXPECT_EQ(gFrees, 4);
    EXPECT_FALSE(EventSet(queue.get()));
    EXPECT_EQ(OruQueue_Count(queue.get()), 0);
    for (uintptr_t v = 1; v <= 6; v++)
        EXPECT_TRUE(OruQueue_Enqueue(queue.get(), Int(v)));
    queue.reset();
    EXPECT_EQ(gFrees, 10);
}

// The event follows the count through every operation that changes it: set
// by the first object, kept while any remain, reset by whichever operation
// takes the last one, and left alone by operations on an empty queue.
TEST(Queue, EventFollowsTheCountThroughEveryOperation)
{
    enum Op
    {
        kEnqueue,
        kDequeue,
        kRemove,
        kRemoveAt,
        kClear
    };
    struct Step
    {
        Op op;
        int32_t count;
    };
    const std::vector<Step> sequences[] = {
        {{kDequeue, 0}, {kEnqueue, 1}, {kEnqueue, 2}, {kDequeue, 1}, {kDequeue, 0}, {kDequeue, 0}},
        {{kEnqueue, 1}, {kEnqueue, 2}, {kRemove, 1}, {kRemoveAt, 0}, {kEnqueue, 1}},
        {{kEnqueue, 1}, {kEnqueue, 2}, {kClear, 0}, {kClear, 0}, {kEnqueue, 1}, {kRemove, 0}},
    };
    for (const auto& sequence : sequences)
    {
        QueuePtr queue(OruQueue_New(TRUE, 2, 2));
        uintptr_t next = 1;
        for (const Step& step : sequence)
        {
            switch (step.op)
            {
            case kEnqueue:
                ASSERT_TRUE(OruQueue_Enqueue(queue.get(), Int(next++)));
                break;
            case kDequeue:
                OruQueue_Dequeue(queue.get());
                break;
            case kRemove:
                EXPECT_TRUE(OruQueue_Remove(queue.get(), OruQueue_Peek(queue.get()), FALSE));
                break;
            case kRemoveAt:
                EXPECT_NE(OruQueue_RemoveAt(queue.get(), 0, FALSE), nullptr);
                break;
            case kClear:
                OruQueue_Clear(queue.get(), FALSE);
                break;
            }
            ASSERT_EQ(OruQueue_Count(queue.get()), step.count);
            EXPECT_EQ(EventSet(queue.get()), step.count > 0) << step.op << " " << step.count;
        }
    }
}

// A consumer that waits on the event and dequeues until NULL receives every
// object of several producers, each producer's objects in order.
TEST(Queue, ConsumerThreadMissesNothing)
{
    QueuePtr queue(OruQueue_New(TRUE, 4, 2));
    constexpr int kProducers = 3;
    constexpr uintptr_t kPerProducer = 2000;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; p++)
    {
        producers.emplace_back(
            [&queue, p]
            {
                for (uintptr_t i = 1; i <= kPerProducer; i++)
                    ASSERT_TRUE(OruQueue_Enqueue(queue.get(), Int((p << 16) | i)));
            });
    }
    uintptr_t last[kProducers] = {};
    uintptr_t received = 0;
    for (int round = 0; round < 100000 && received < kProducers * kPerProducer; round++)
    {
        ASSERT_EQ(oru_wait_single(OruQueue_Event(queue.get()), 10000), 0u);
        for (void* object = OruQueue_Dequeue(queue.get()); object;
             object = OruQueue_Dequeue(queue.get()))
        {
            const auto value = reinterpret_cast<uintptr_t>(object);
            const auto producer = value >> 16;
            ASSERT_LT(producer, static_cast<uintptr_t>(kProducers));
            EXPECT_EQ(value & 0xFFFF, last[producer] + 1);
            last[producer] = value & 0xFFFF;
            received++;
        }
    }
    for (auto& producer : producers)
        producer.join();
    EXPECT_EQ(received, kProducers * kPerProducer);
    EXPECT_FALSE(EventSet(queue.get()));
}

} // namespace
