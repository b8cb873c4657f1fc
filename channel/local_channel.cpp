/*
 * The local channel (see local_channel.h): entry functions, event handling,
 * the worker "OruLocal" and the access answers.
 */
#include "channel/local_channel.h"

#include <cstring>
#include <new>

#include "channel/channel_manager_host.h"
#include "channel/request_worker.h"
#include "utils/dispatch_queue.h"
#include "utils/event.h"
#include "utils/log_macros.h"
#include "utils/thread_loop.h"

#define TAG "OruLocal"

namespace
{

uint16_t LoadU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

void FireState(OruLocalChannel* channel, int event)
{
    if (channel->OnStateChange)
        channel->OnStateChange(channel, event);
}

BOOL OnRequest(void* context, uint32_t)
{
    return OruLocalChannel_CheckEventHandle(static_cast<OruLocalChannel*>(context)) > 0;
}

/* The worker: the shared loop over the stop event and the queue's has-data
 * event. It ends on the stop request, which comes behind the requests queued
 * before it, or at once on the stop event. */
void ThreadProc(OruLocalChannel* channel)
{
    OruSetThreadName("OruLocal");
    if (OruThreadLoop_RunWork(channel->stopEvent, OruLocalChannel_GetEventHandle(channel),
                              OnRequest, channel) < 0)
        ORU_WLOG_ERR(TAG, "The local channel's worker failed to wait");
}

} // namespace

/* ---- Entry and event functions ---- */

int OruLocalClient_ChannelEntry(ORU_CHANNEL_MANAGER* channelInterface)
{
    return quor::channel::RegisterChannel(channelInterface, ORU_CHANNEL_NAME_LOCAL,
                                          ORU_CHANNEL_FLAGS_LOCAL_CLIENT, OruLocalClient_InitEvent);
}

int OruLocalServer_ChannelEntry(ORU_CHANNEL_MANAGER* channelInterface)
{
    return quor::channel::RegisterChannel(channelInterface, ORU_CHANNEL_NAME_LOCAL,
                                          ORU_CHANNEL_FLAGS_LOCAL_SERVER, OruLocalServer_InitEvent);
}

int OruLocalChannel_InitEvent(BOOL server, ORU_CHANNEL_MANAGER* channelInterface, void* context,
                              OruChannelInitHandle initHandle, int event, void* arg1, void* arg2)
{
    (void)context;
    switch (event)
    {
    case EVENT_OPEN:
    {
        if (!channelInterface || !channelInterface->Open)
            return -1;
        OruLocalChannel* channel = OruLocalChannel_New();
        if (!channel)
            return -1;
        channel->initHandle = initHandle;
        channel->channelInterface = channelInterface;
        channel->server = server ? 1 : 0;
        const int result =
            channelInterface->Open(initHandle, channel, &channel->openHandle,
                                   server ? OruLocalServer_OpenEvent : OruLocalClient_OpenEvent);
        if (result < 0)
            OruLocalChannel_Free(channel);
        return result;
    }
    case EVENT_CLOSE:
    {
        auto* channel = static_cast<OruLocalChannel*>(arg1);
        OruChannelOpenHandle openHandle = static_cast<OruChannelOpenHandle>(arg2);
        int result = -1;
        /* A worker that was never told to stop ends before Close, so
         * nothing it still does reaches the closing handle. */
        OruLocalChannel_Stop(channel);
        if (channelInterface && channelInterface->Close)
            result = channelInterface->Close(openHandle);
        OruLocalChannel_Free(channel);
        return result;
    }
    default:
        return 1;
    }
}

int OruLocalServer_InitEvent(ORU_CHANNEL_MANAGER* channelInterface, void* context,
                             OruChannelInitHandle initHandle, int event, void* arg1, void* arg2)
{
    return OruLocalChannel_InitEvent(TRUE, channelInterface, context, initHandle, event, arg1,
                                     arg2);
}

int OruLocalClient_InitEvent(ORU_CHANNEL_MANAGER* channelInterface, void* context,
                             OruChannelInitHandle initHandle, int event, void* arg1, void* arg2)
{
    return OruLocalChannel_InitEvent(FALSE, channelInterface, context, initHandle, event, arg1,
                                     arg2);
}

int OruLocalServer_OpenEvent(void* context, OruChannelOpenHandle openHandle, int event, void* arg1,
                             void* arg2)
{
    (void)openHandle;
    (void)arg2;
    auto* channel = static_cast<OruLocalChannel*>(context);
    if (!channel)
        return -1;
    switch (event)
    {
    case EVENT_IRP:
        return quor::channel::QueueRequest(channel->queue, static_cast<ORU_IO_REQUEST*>(arg1),
                                           ORU_LOCAL_STOP_REQUEST);
    case EVENT_START:
        FireState(channel, EVENT_START);
        /* Start logs a failure; the event itself is taken. */
        (void)OruLocalChannel_Start(channel);
        return 1;
    case EVENT_STOP:
        FireState(channel, EVENT_STOP);
        OruLocalChannel_Stop(channel);
        return 1;
    case EVENT_SUSPEND:
    case EVENT_RESUME:
        FireState(channel, event);
        return 1;
    case EVENT_LOCAL:
        OruLocalChannel_LocalEvent(channel, static_cast<ORU_IO_REQUEST*>(arg1));
        return 1;
    default:
        return 1;
    }
}

int OruLocalClient_OpenEvent(void* context, OruChannelOpenHandle openHandle, int event, void* arg1,
                             void* arg2)
{
    (void)openHandle;
    (void)arg2;
    if (event == EVENT_LOCAL && context)
        OruLocalChannel_LocalEvent(static_cast<OruLocalChannel*>(context),
                                   static_cast<ORU_IO_REQUEST*>(arg1));
    return 1;
}

/* ---- The record ---- */

OruLocalChannel* OruLocalChannel_New(void)
{
    OruLocalChannel* channel = new (std::nothrow) oru_local_channel{};
    if (!channel)
        return nullptr;
    channel->Start = OruLocalChannel_Start;
    channel->Stop = OruLocalChannel_Stop;
    channel->GetEventHandle = OruLocalChannel_GetEventHandle;
    channel->CheckEventHandle = OruLocalChannel_CheckEventHandle;
    channel->SendAccessResponse = OruLocalChannel_SendAccessResponse;
    if (!quor::channel::MakeQueue(&channel->queue, &channel->stopEvent))
    {
        delete channel;
        return nullptr;
    }
    return channel;
}

void OruLocalChannel_Free(OruLocalChannel* channel)
{
    if (!channel)
        return;
    OruLocalChannel_Stop(channel);
    quor::channel::FreeQueue(&channel->queue, &channel->stopEvent, std::nullopt);
    delete channel;
}

int OruLocalChannel_Start(OruLocalChannel* channel)
{
    if (!channel || !channel->queue || !channel->stopEvent)
        return -1;
    return quor::channel::StartWorker(
        channel->worker, [channel] { ThreadProc(channel); }, "local channel's");
}

int OruLocalChannel_Stop(OruLocalChannel* channel)
{
    if (channel)
        quor::channel::StopWorker(channel->worker, channel->queue, channel->stopEvent,
                                  ORU_LOCAL_STOP_REQUEST);
    return 1;
}

HANDLE OruLocalChannel_GetEventHandle(OruLocalChannel* channel)
{
    return channel && channel->queue ? OruIoQueue_GetDataEvent(channel->queue) : nullptr;
}

int OruLocalChannel_CheckEventHandle(OruLocalChannel* channel)
{
    if (!channel || !channel->queue)
        return 1;
    ORU_IO_REQUEST irp{};
    if (!OruIoQueue_Dequeue(channel->queue, &irp))
        return 1;
    int32_t status = 1;
    int result = 1;
    switch (irp.type)
    {
    case ORU_CHANNEL_IRP_ACCESS_REQUEST_REQ:
        if (irp.input.size < 4 || !irp.input.data)
            status = -1;
        else if (channel->OnAccessRequest)
            channel->OnAccessRequest(channel, LoadU16(irp.input.data), LoadU16(irp.input.data + 2));
        break;
    case ORU_CHANNEL_IRP_SHOW_FILE_TRANSFERS:
        if (channel->ShowFileTransfers)
            channel->ShowFileTransfers(channel);
        break;
    case ORU_CHANNEL_IRP_SHOW_SEND_FILE:
        if (channel->ShowSendFile)
            channel->ShowSendFile(channel);
        break;
    case ORU_CHANNEL_IRP_SHOW_CHAT_WINDOW:
        if (channel->ShowChatWindow)
            channel->ShowChatWindow(channel);
        break;
    case ORU_LOCAL_STOP_REQUEST:
        result = 0;
        break;
    default:
        break;
    }
    OruIoRequest_Complete(&irp, status);
    return result;
}

int OruLocalChannel_SendAccessResponse(OruLocalChannel* channel, uint16_t accessId, uint16_t value)
{
    if (!channel || !channel->channelInterface || !channel->channelInterface->Call)
        return -1;
    uint8_t input[4] = {static_cast<uint8_t>(accessId), static_cast<uint8_t>(accessId >> 8),
                        static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
    ORU_IO_REQUEST irp;
    OruIoRequest_Init(&irp);
    irp.type = ORU_CHANNEL_IRP_ACCESS_REQUEST_RSP;
    irp.input.size = sizeof(input);
    irp.input.data = input;
    return channel->channelInterface->Call(channel->openHandle, &irp, -1);
}

int OruLocalChannel_LocalEvent(OruLocalChannel* channel, ORU_IO_REQUEST* irp)
{
    if (!channel || !irp)
        return 1;
    if (irp->type == ORU_CHANNEL_IRP_ACCESS_REQUEST_RSP && irp->input.size >= 4 && irp->input.data)
        /* Nothing more to do when the answer cannot be sent. */
        (void)OruAccessControl_SendResponse(channel->accessControl.load(), LoadU16(irp->input.data),
                                            LoadU16(irp->input.data + 2));
    else
        ORU_WLOG_DBG(TAG, "Unhandled local irp type: %d", static_cast<int>(irp->type));
    return 1;
}

void* OruLocalChannel_GetChannelByName(OruLocalChannel* channel, const char* name)
{
    if (!channel || !channel->channelInterface || !channel->channelInterface->GetChannelHost)
        return nullptr;
    OruChannelHost* host = channel->channelInterface->GetChannelHost(channel->channelInterface);
    const OruChannelManagerHostOps* ops = OruChannelManager_GetHostOps();
    if (!host || !ops || !ops->HostGetChannelByName)
        return nullptr;
    return ops->HostGetChannelByName(host, name);
}

OruAccessControl* OruLocalChannel_GetAccessControl(OruLocalChannel* channel)
{
    return channel ? channel->accessControl.load() : nullptr;
}

void OruLocalChannel_SetAccessControl(OruLocalChannel* channel, OruAccessControl* accessControl)
{
    if (channel)
        channel->accessControl.store(accessControl);
}
