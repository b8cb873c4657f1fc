/*
 * The request queue and worker thread that the queue-driven channels
 * (local, clipboard, file transfer, remote execution) share: a sender's
 * request moves into the channel's queue; the channel's worker handles the
 * queue until its own stop request, which a channel queues behind what is
 * already there, so nothing queued before a stop is lost.
 *
 * RecordInitEvent is the init event function of the clipboard, file
 * transfer and remote execution channels: it makes the channel's record on
 * EVENT_OPEN, and stops its worker and frees it on EVENT_CLOSE.
 *
 * Threads: QueueRequest and FlushQueue on any thread; StartWorker and
 * StopWorker on the channel's owner thread (not on the worker).
 *
 * Results: QueueRequest 0 (the queue now holds the request), or -1 when the
 * request is of the channel's stop kind or cannot be queued (the sender
 * keeps it). StartWorker 1, or -1 when no thread can be made (logged).
 */
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <type_traits>

#include <winpr/wtypes.h>

#include "channel/channel.h"
#include "core/io_request.h"
#include "utils/attributes.h"

namespace quor::channel
{

/* A channel's entry: registers name, flags and initEvent through the
 * manager's Init; its result, or -1 when there is no manager or no Init. */
ORU_MUST_CHECK int RegisterChannel(ORU_CHANNEL_MANAGER* table, const char* name, uint32_t flags,
                                   OruChannelInitEventFn initEvent);

/* How a channel's record is made, opened, stopped and freed, for
 * RecordInitEvent. The record has the members initHandle, channelInterface
 * and openHandle. */
template <typename T> struct RecordKind
{
    using Record = T;
    /* A new record for the side (server TRUE on the sharing side); NULL
     * when it cannot be made. */
    Record* (*make)(BOOL server);
    /* What the record is opened with. */
    OruChannelOpenEventFn openEvent;
    /* Runs once the record is open (it asks the interface for the rights
     * it needs). */
    void (*opened)(Record* record);
    /* Ends the record's worker. */
    int (*stop)(Record* record);
    /* Frees the record. */
    void (*destroy)(Record* record);
};

/* The init event function of one side (server TRUE on the sharing side) of
 * a channel whose record kind is kind, for RegisterChannel.
 * EVENT_OPEN makes a record, stores the init handle and the manager in it
 * and opens it through the manager's Open: Open's result (a record whose
 * Open fails is freed), or -1 when there is no Open or no record can be
 * made. EVENT_CLOSE (arg1 the record, arg2 its open handle) ends the
 * record's worker before the manager's Close, so nothing the worker sends
 * reaches the closing handle, and frees the record: Close's result, or -1
 * without one. Any other event, EVENT_ACCESS before the start among them,
 * comes without the record: 1. */
template <const auto& kind, BOOL server>
int RecordInitEvent(ORU_CHANNEL_MANAGER* table, void*, OruChannelInitHandle initHandle, int event,
                    void* arg1, void* arg2)
{
    using Record = typename std::remove_cvref_t<decltype(kind)>::Record;
    switch (event)
    {
    case EVENT_OPEN:
    {
        if (!table || !table->Open)
            return -1;
        Record* record = kind.make(server);
        if (!record)
            return -1;
        record->initHandle = initHandle;
        record->channelInterface = table;
        const int result = table->Open(initHandle, record, &record->openHandle, kind.openEvent);
        if (result < 0)
        {
            kind.destroy(record);
            return result;
        }
        kind.opened(record);
        return result;
    }
    case EVENT_CLOSE:
    {
        auto* record = static_cast<Record*>(arg1);
        int result = -1;
        (void)kind.stop(record);
        if (table && table->Close)
            result = table->Close(static_cast<OruChannelOpenHandle>(arg2));
        kind.destroy(record);
        return result;
    }
    default:
        return 1;
    }
}

/* Moves a sender's request into queue; a request of stopType, the kind of
 * the channel's own stop request, is refused so no sender can end the
 * worker. */
ORU_MUST_CHECK int QueueRequest(OruIoQueue* queue, ORU_IO_REQUEST* irp, uint32_t stopType);

/* Takes the requests queued at the call and completes each with status, or
 * frees each uncompleted when there is no status (their senders are gone). */
void FlushQueue(OruIoQueue* queue, std::optional<int32_t> status);

/* One turn of a worker whose requests are received messages: takes the
 * next request; a received message goes to recv and is completed with 1
 * when recv handled it (> 0), else -1; any other request is completed with
 * 1. 0 once the stop request of stopType was taken (the worker ends), else
 * 1, also when nothing was queued. */
int HandleNextReceived(OruIoQueue* queue, uint32_t stopType,
                       const std::function<int(const uint8_t* data, size_t size)>& recv);

/* Makes a channel's request queue and its worker's stop event (manual
 * reset); false, with both left NULL, when either cannot be made. */
ORU_MUST_CHECK bool MakeQueue(OruIoQueue** queue, HANDLE* stopEvent);

/* Frees them (either may be NULL) after taking what is still queued as
 * FlushQueue does with status; both become NULL. */
void FreeQueue(OruIoQueue** queue, HANDLE* stopEvent, std::optional<int32_t> status);

/* Starts worker running proc unless it runs already; what names the worker
 * in the log. */
ORU_MUST_CHECK int StartWorker(std::thread& worker, std::function<void()> proc, const char* what);

/* Ends a worker that StartWorker started: queues the stop request of
 * stopType (flag STOP) and joins. When that request cannot be queued,
 * stopEvent ends the worker at once and the requests it left are completed
 * with -1, so no sender waits on them for ever. The stop event is reset for
 * a later start. */
void StopWorker(std::thread& worker, OruIoQueue* queue, HANDLE stopEvent, uint32_t stopType);

} // namespace quor::channel
