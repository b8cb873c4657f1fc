/*
 * Requests from the user interface to a channel of the manager's local
 * table, and the wait for their completion. The user interface's thread
 * sends and waits; the local channel completes its copy of the request on
 * its own worker thread, and the completion reaches the sender through a
 * wait record that both sides hold a share of, so that neither side's
 * memory is touched after it has let go of the request.
 */
#include <atomic>
#include <new>

#include "channel/channel_manager.h"
#include "channel/channel_manager_private.h"
#include "utils/event.h"

namespace
{

/* What a waited request carries in its caller and callee fields. */
struct LocalWait
{
    std::atomic<int> shares{2}; /* the sender's and the completion's */
    HANDLE event = nullptr;     /* manual reset; set by the completion */
    OruIoCompleteFn senderComplete = nullptr;
    ORU_IO_REQUEST result{};       /* the channel's results, until the sender takes them */
    std::atomic<bool> done{false}; /* result is complete; published before the event */
};

void DropShare(LocalWait* wait)
{
    if (wait->shares.fetch_sub(1) != 1)
        return;
    OruIoRequest_Free(&wait->result);
    oru_event_close(wait->event);
    delete wait;
}

/* The complete function of a waited request's copy: runs on the thread
 * that completes it (the local channel's worker). */
int LocalComplete(ORU_IO_REQUEST* copy)
{
    LocalWait* wait = static_cast<LocalWait*>(copy->callee);
    const int32_t status = copy->status;
    if (!wait)
    {
        OruIoRequest_Free(copy);
        return 1;
    }
    if (!OruIoRequest_Transfer(&wait->result, copy))
        wait->result.status = -1;
    else if (status < 0)
        wait->result.status = -1;
    OruIoRequest_Free(copy);
    /* The flag orders the result before the sender's read of it, whatever
     * the event's own implementation guarantees. */
    wait->done.store(true, std::memory_order_release);
    oru_event_set(wait->event);
    DropShare(wait);
    return 1;
}

LocalWait* WaitOf(ORU_IO_REQUEST* irp)
{
    if (!irp || irp->complete != LocalComplete)
        return nullptr;
    return static_cast<LocalWait*>(irp->caller);
}

/* Gives the request its own complete function back and forgets the wait. */
void Restore(ORU_IO_REQUEST* irp, LocalWait* wait)
{
    irp->complete = wait->senderComplete;
    irp->caller = nullptr;
    irp->callee = nullptr;
}

} // namespace

void OruChannelManager_IrpInit(ORU_IO_REQUEST* irp, uint32_t kind, void* data, uint32_t size)
{
    if (!irp)
        return;
    OruIoRequest_Init(irp);
    irp->flags = 0;
    irp->type = kind;
    irp->input.size = size;
    irp->input.data = static_cast<uint8_t*>(data);
    irp->complete = OruIoRequest_CompleteDefault;
}

int OruChannelManager_LocalSendIrp(OruChannelManager* manager, const char* name,
                                   ORU_IO_REQUEST* irp)
{
    if (!manager || !irp)
        return -1;
    OruChannelInitRecord* init = OruChannelTable_Find(&manager->locals, name);
    OruChannelOpenRecord* open = init ? init->open.load() : nullptr;
    if (!open || !open->manager || !open->openEvent)
        return -1;
    LocalWait* wait = nullptr;
    if (irp->flags & ORU_CHANNEL_IRP_FLAG_WAIT)
    {
        wait = new (std::nothrow) LocalWait;
        if (!wait)
            return -1;
        wait->event = oru_event_create(TRUE, FALSE);
        if (!wait->event)
        {
            delete wait;
            return -1;
        }
        wait->senderComplete = irp->complete;
        irp->complete = LocalComplete;
        irp->caller = wait;
        irp->callee = wait;
    }
    const int answer =
        open->openEvent(open->context, OruChannelOpenRecord_Handle(open), EVENT_IRP, irp, nullptr);
    if (wait && answer < 0)
    {
        /* The channel did not take the request: nobody will complete it. */
        Restore(irp, wait);
        wait->shares.store(1);
        DropShare(wait);
    }
    return answer;
}

int OruChannelManager_LocalReturn(OruChannelManager* manager, ORU_IO_REQUEST* irp,
                                  uint32_t timeoutMs)
{
    (void)manager; /* the request carries everything the wait needs */
    LocalWait* wait = WaitOf(irp);
    if (!wait)
        return -1;
    if (oru_wait_single(wait->event, timeoutMs) != 0 || !wait->done.load(std::memory_order_acquire))
        return -1;
    const OruIoCompleteFn senderComplete = wait->senderComplete;
    int32_t status = wait->result.status;
    if (!OruIoRequest_Transfer(irp, &wait->result))
        status = -1;
    irp->status = status;
    irp->complete = senderComplete;
    irp->caller = nullptr;
    irp->callee = nullptr;
    DropShare(wait);
    return status >= 0 ? 1 : -1;
}

void OruChannelManager_LocalRelease(ORU_IO_REQUEST* irp)
{
    LocalWait* wait = WaitOf(irp);
    if (!wait)
        return;
    Restore(irp, wait);
    DropShare(wait);
}
