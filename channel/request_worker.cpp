/*
 * The shared request queue and worker of the queue-driven channels (see
 * request_worker.h).
 */
#include "channel/request_worker.h"

#include <system_error>

#include "channel/channel.h"
#include "utils/event.h"
#include "utils/log_macros.h"

#define TAG "OruChannel"

namespace quor::channel
{

int RegisterChannel(ORU_CHANNEL_MANAGER* table, const char* name, uint32_t flags,
                    OruChannelInitEventFn initEvent)
{
    if (!table || !table->Init)
        return -1;
    return table->Init(table, nullptr, nullptr, name, flags, initEvent);
}

int QueueRequest(OruIoQueue* queue, ORU_IO_REQUEST* irp, uint32_t stopType)
{
    if (!queue || !irp || irp->type == stopType)
        return -1;
    ORU_IO_REQUEST record{};
    if (!OruIoRequest_Transfer(&record, irp))
        return -1;
    if (!OruIoQueue_Enqueue(queue, &record))
    {
        /* The record owns its data, so moving it back makes no copy. */
        (void)OruIoRequest_Transfer(irp, &record);
        OruIoRequest_Free(&record);
        return -1;
    }
    return 0;
}

void FlushQueue(OruIoQueue* queue, std::optional<int32_t> status)
{
    if (!queue)
        return;
    ORU_IO_REQUEST irp{};
    /* Bounded by the count at the call: requests queued meanwhile are the
     * caller's next round. */
    const size_t bound = OruIoQueue_GetCount(queue);
    for (size_t i = 0; i < bound && OruIoQueue_Dequeue(queue, &irp); i++)
    {
        if (status)
            OruIoRequest_Complete(&irp, *status);
        else
            OruIoRequest_Free(&irp);
    }
}

int HandleNextReceived(OruIoQueue* queue, uint32_t stopType,
                       const std::function<int(const uint8_t* data, size_t size)>& recv)
{
    ORU_IO_REQUEST irp{};
    if (!queue || !OruIoQueue_Dequeue(queue, &irp))
        return 1;
    if (irp.type == ORU_IO_REQUEST_RECV)
    {
        const int handled = recv(irp.input.data, irp.input.size);
        OruIoRequest_Complete(&irp, handled > 0 ? 1 : -1);
        return 1;
    }
    const bool stop = irp.type == stopType;
    OruIoRequest_Complete(&irp, 1);
    return stop ? 0 : 1;
}

bool MakeQueue(OruIoQueue** queue, HANDLE* stopEvent)
{
    *queue = OruIoQueue_New();
    *stopEvent = oru_event_create(TRUE, FALSE);
    if (*queue && *stopEvent)
        return true;
    FreeQueue(queue, stopEvent, std::nullopt);
    return false;
}

void FreeQueue(OruIoQueue** queue, HANDLE* stopEvent, std::optional<int32_t> status)
{
    if (*queue)
    {
        FlushQueue(*queue, status);
        OruIoQueue_Free(*queue);
        *queue = nullptr;
    }
    if (*stopEvent)
    {
        oru_event_close(*stopEvent);
        *stopEvent = nullptr;
    }
}

int StartWorker(std::thread& worker, std::function<void()> proc, const char* what)
{
    if (worker.joinable())
        return 1;
    try
    {
        worker = std::thread(std::move(proc));
    }
    catch (const std::system_error&)
    {
        ORU_WLOG_ERR(TAG, "Failed to start the %s worker", what);
        return -1;
    }
    return 1;
}

void StopWorker(std::thread& worker, OruIoQueue* queue, HANDLE stopEvent, uint32_t stopType)
{
    if (!worker.joinable())
        return;
    ORU_IO_REQUEST stop;
    OruIoRequest_Init(&stop);
    stop.flags = ORU_CHANNEL_IRP_FLAG_STOP;
    stop.type = stopType;
    const bool queued = queue && OruIoQueue_Enqueue(queue, &stop);
    if (!queued)
        oru_event_set(stopEvent);
    worker.join();
    oru_event_reset(stopEvent);
    if (!queued)
        FlushQueue(queue, -1);
}

} // namespace quor::channel
