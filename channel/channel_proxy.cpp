/*
 * The channel proxy (see channel_proxy.h): registration, the manager's
 * events as control requests, the data connection's frames both ways and
 * the in-process copy of the local channel.
 */
#include "channel/channel_proxy.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <strings.h>

#include "channel/channel_entry.h"
#include "channel/channel_host_msg.h"
#include "channel/channel_link.h"
#include "channel/irp.h"
#include "channel/nng_channel.h"
#include "core/access_control.h"
#include "utils/guid.h"
#include "utils/log_macros.h"

#define TAG "OruChannelProxy"

struct oru_channel_proxy
{
    ORU_CHANNEL_MANAGER table; /* first: the in-process copy's interface (local proxy) */
    ORU_CHANNEL_MANAGER* managerInterface;
    OruChannelManager* manager;
    void** controlCell;
    uint8_t guid[16];
    std::atomic<uint32_t> channelId;
    char name[ORU_CHANNEL_NAME_SIZE];
    uint32_t flags;
    uint8_t local;
    char url[ORU_NNG_URL_SIZE];
    std::mutex dataLock; /* guards data: senders hold it, Detach takes it out */
    OruNngChannel* data;
    OruChannelInitHandle initHandle;
    OruChannelOpenHandle openHandle;
    OruChannelPendingTable pending;
    std::atomic<uint32_t> nextRequestId;
    /* The in-process copy of the local channel. */
    void* copyContext;
    OruChannelInitHandle copyInitHandle;
    void* copyOpenContext;
    OruChannelOpenHandle copyOpenHandle;
    OruChannelInitEventFn copyInitEvent;
    OruChannelOpenEventFn copyOpenEvent;
};

namespace
{

OruChannelProxy* FromTable(ORU_CHANNEL_MANAGER* table)
{
    return reinterpret_cast<OruChannelProxy*>(table);
}

/* The proxy's own handles for the copy: the proxy itself. */
OruChannelProxy* FromInitHandle(OruChannelInitHandle handle)
{
    return reinterpret_cast<OruChannelProxy*>(handle);
}

OruChannelProxy* FromOpenHandle(OruChannelOpenHandle handle)
{
    return reinterpret_cast<OruChannelProxy*>(handle);
}

OruNngChannel* ControlChannel(OruChannelProxy* proxy)
{
    return proxy->controlCell ? static_cast<OruNngChannel*>(*proxy->controlCell) : nullptr;
}

int ControlRequest(OruChannelProxy* proxy, uint32_t type, bool* replied = nullptr)
{
    const uint32_t id = proxy->channelId.load();
    return OruChannelLink_Request(
        ControlChannel(proxy),
        [type, id](OruStream* stream) { return OruChannelControl_WriteRequest(stream, type, id); },
        replied);
}

int SendData(OruChannelProxy* proxy, OruNngMessage* message)
{
    std::lock_guard<std::mutex> guard(proxy->dataLock);
    if (!proxy->data)
        return -1;
    return OruNngChannel_SendNotification(proxy->data, message);
}

/* Forwards a request to the host as a request frame. */
int ForwardIrp(OruChannelProxy* proxy, ORU_IO_REQUEST* irp)
{
    if (irp->input.size > 0 && !irp->input.data)
        return -1;
    ORU_IO_REQUEST* copy = quor::irp::IoRequest::duplicate_on_heap(*irp);
    if (!copy)
        return -1;
    const uint32_t id = proxy->nextRequestId.fetch_add(1);
    copy->info = id;
    (void)proxy->pending.Add(id, copy);
    OruNngMessage* message = OruChannelLink_NewMessage(
        [&](OruStream* stream)
        {
            return OruChannelFrame_WriteRequest(stream, id, irp->type,
                                                ORU_CHANNEL_FRAME_PROXY_CALL_VALUE, irp->input.data,
                                                irp->input.size);
        });
    ORU_WLOG_DBG(TAG, "New IRP request (%s), assigning id %d and forwarding to ChannelHost",
                 proxy->name, static_cast<int>(id));
    if (!message || SendData(proxy, message) != 1)
    {
        OruNngMessage_Free(message);
        OruIoRequest_Free(proxy->pending.Take(id));
        /* The caller keeps a request that could not be forwarded. */
        return -1;
    }
    if (!(irp->flags & ORU_CHANNEL_IRP_FLAG_WAIT))
        OruIoRequest_Free(irp);
    return 1;
}

/* The complete function of a request that came from the host. */
int IrpComplete(ORU_IO_REQUEST* irp)
{
    auto* proxy = static_cast<OruChannelProxy*>(irp->callee);
    const uint32_t id = irp->info;
    OruNngMessage* message = OruChannelLink_NewMessage(
        [&](OruStream* stream)
        {
            return OruChannelFrame_WriteCompletion(stream, id, irp->status, irp->output.data,
                                                   irp->output.data ? irp->output.size : 0);
        });
    ORU_WLOG_DBG(TAG, "irp %d completed, sending back to ChannelHost", static_cast<int>(id));
    if (message && SendData(proxy, message) != 1)
        OruNngMessage_Free(message);
    OruIoRequest_Free(irp);
    return 1;
}

/* Access queries (20, 21) from the host; any other custom type fails. */
void HandleCustomIrp(OruChannelProxy* proxy, ORU_IO_REQUEST* irp)
{
    if ((irp->type == ORU_CHANNEL_IRP_IS_ENABLED || irp->type == ORU_CHANNEL_IRP_CAN_ENABLE) &&
        irp->input.size >= 2 && irp->input.data)
    {
        const uint16_t feature =
            static_cast<uint16_t>(irp->input.data[0] | (irp->input.data[1] << 8));
        OruAccessControl* access = OruChannelManager_GetAccessControl(proxy->manager);
        const BOOL answer = irp->type == ORU_CHANNEL_IRP_IS_ENABLED
                                ? OruAccessControl_IsEnabled(access, feature)
                                : OruAccessControl_CanEnable(access, feature);
        const uint8_t byte = answer ? 1 : 0;
        if (!OruChannelLink_SetOutput(irp, &byte, 1))
        {
            OruIoRequest_Complete(irp, -1);
            return;
        }
        OruIoRequest_Complete(irp, 1);
        return;
    }
    ORU_WLOG_ERR(TAG, "Unhandled custom IRP type");
    /* The host's caller learns of the refusal instead of waiting for nothing. */
    OruIoRequest_Complete(irp, -1);
}

void HandleRequestFrame(OruChannelProxy* proxy, const ORU_CHANNEL_FRAME& frame)
{
    ORU_IO_REQUEST* irp = OruIoRequest_New();
    if (!irp)
        return;
    irp->type = frame.type;
    irp->info = frame.header.id;
    irp->input.data = const_cast<uint8_t*>(frame.data);
    irp->input.size = frame.size;
    irp->callee = proxy;
    irp->complete = IrpComplete;
    ORU_WLOG_DBG(TAG, "Proxy %s received irp request 0x%04X from ChannelHost with id %d",
                 proxy->name, frame.type, static_cast<int>(frame.header.id));
    if (frame.type == ORU_CHANNEL_IRP_SEND || frame.type > 0xFFFF)
    {
        ORU_CHANNEL_MANAGER* manager = proxy->managerInterface;
        if (!manager || !manager->Call ||
            manager->Call(proxy->openHandle, irp, frame.callValue) < 0)
        {
            /* Not taken: the host's caller gets the failure. */
            OruIoRequest_Complete(irp, -1);
        }
        return;
    }
    HandleCustomIrp(proxy, irp);
}

void HandleCompletionFrame(OruChannelProxy* proxy, const ORU_CHANNEL_FRAME& frame)
{
    ORU_IO_REQUEST* copy = proxy->pending.Take(frame.header.id);
    if (!copy)
    {
        ORU_WLOG_DBG(TAG, "Unknown id for irp : %d", static_cast<int>(frame.header.id));
        return;
    }
    ORU_WLOG_DBG(TAG, "Proxy %s received IRP response from ChannelHost %d, calling complete()",
                 proxy->name, static_cast<int>(frame.header.id));
    if (frame.size > 0 && !OruChannelLink_SetOutput(copy, frame.data, frame.size))
    {
        OruIoRequest_Free(copy);
        return;
    }
    OruIoRequest_Complete(copy, frame.status);
}

void HandleNotification(OruNngMessage* message, void* context)
{
    auto* proxy = static_cast<OruChannelProxy*>(context);
    const uint8_t* data = OruNngMessage_GetData(message);
    const uint32_t size = OruNngMessage_GetLength(message);
    if (size < ORU_CHANNEL_MSG_HEADER_SIZE)
        return;
    ORU_CHANNEL_FRAME frame{};
    if (OruChannelFrame_Read(data, size, &frame) != 1)
        return;
    if (frame.header.kind == ORU_CHANNEL_MSG_REQUEST)
        HandleRequestFrame(proxy, frame);
    else if (frame.header.kind == ORU_CHANNEL_MSG_COMPLETION)
        HandleCompletionFrame(proxy, frame);
}

/* ---- The copy's interface (local proxy) ---- */

int CopyInit(ORU_CHANNEL_MANAGER* table, void* context, OruChannelInitHandle* initHandle,
             const char* name, uint32_t flags, OruChannelInitEventFn initEvent)
{
    (void)name;
    (void)flags;
    OruChannelProxy* proxy = FromTable(table);
    if (!proxy || !initEvent)
        return -1;
    proxy->copyContext = context;
    proxy->copyInitEvent = initEvent;
    proxy->copyInitHandle = reinterpret_cast<OruChannelInitHandle>(proxy);
    if (initHandle)
        *initHandle = proxy->copyInitHandle;
    return 1;
}

int CopyUninit(OruChannelInitHandle initHandle) { return FromInitHandle(initHandle) ? 1 : -1; }

int CopyOpen(OruChannelInitHandle initHandle, void* context, OruChannelOpenHandle* openHandle,
             OruChannelOpenEventFn openEvent)
{
    OruChannelProxy* proxy = FromInitHandle(initHandle);
    if (!proxy)
        return -1;
    proxy->copyOpenContext = context;
    proxy->copyOpenEvent = openEvent;
    proxy->copyOpenHandle = reinterpret_cast<OruChannelOpenHandle>(proxy);
    if (openHandle)
        *openHandle = proxy->copyOpenHandle;
    return 1;
}

int CopyStart(OruChannelOpenHandle openHandle) { return FromOpenHandle(openHandle) ? 1 : -1; }

int CopyClose(OruChannelOpenHandle openHandle)
{
    OruChannelProxy* proxy = FromOpenHandle(openHandle);
    if (!proxy)
        return -1;
    proxy->copyOpenContext = nullptr;
    proxy->copyOpenEvent = nullptr;
    return 1;
}

int CopyRead(OruChannelOpenHandle) { return -1; }

int CopyWrite(OruChannelOpenHandle, const void*, int32_t) { return -1; }

/* The copy's requests go to the host's local channel. */
int CopyCall(OruChannelOpenHandle openHandle, ORU_IO_REQUEST* irp, int32_t value)
{
    (void)value;
    OruChannelProxy* proxy = FromOpenHandle(openHandle);
    if (!proxy || !irp)
        return -1;
    return ForwardIrp(proxy, irp);
}

int CopyIsEnabled(OruChannelOpenHandle openHandle, uint16_t featureId)
{
    OruChannelProxy* proxy = FromOpenHandle(openHandle);
    if (!proxy)
        return 0;
    return OruAccessControl_IsEnabled(OruChannelManager_GetAccessControl(proxy->manager), featureId)
               ? 1
               : 0;
}

int CopyCanEnable(OruChannelOpenHandle openHandle, uint16_t featureId)
{
    OruChannelProxy* proxy = FromOpenHandle(openHandle);
    if (!proxy)
        return 0;
    return OruAccessControl_CanEnable(OruChannelManager_GetAccessControl(proxy->manager), featureId)
               ? 1
               : 0;
}

OruChannelHost* CopyGetChannelHost(ORU_CHANNEL_MANAGER*) { return nullptr; }

void FillCopyInterface(OruChannelProxy* proxy)
{
    ORU_CHANNEL_MANAGER* table = &proxy->table;
    table->cbSize = ORU_CHANNEL_MANAGER_CB_SIZE;
    table->Init = CopyInit;
    table->Uninit = CopyUninit;
    table->Open = CopyOpen;
    table->Start = CopyStart;
    table->Close = CopyClose;
    table->Read = CopyRead;
    table->Write = CopyWrite;
    table->Call = CopyCall;
    table->IsEnabled = CopyIsEnabled;
    table->CanEnable = CopyCanEnable;
    table->GetChannelHost = CopyGetChannelHost;
}

int CopyOpenEvent(OruChannelProxy* proxy, int event, void* arg1, void* arg2)
{
    if (!proxy->local || !proxy->copyOpenEvent)
        return 1;
    return proxy->copyOpenEvent(proxy->copyOpenContext, proxy->copyOpenHandle, event, arg1, arg2);
}

uint32_t IdOf(OruChannelProxy* proxy, OruChannelInitHandle initHandle)
{
    const int32_t index = OruChannelInitHandle_GetId(initHandle);
    const uint32_t base = index < 0 ? 0 : static_cast<uint32_t>(index);
    return base + (proxy->local ? ORU_CHANNEL_CONTROL_LOCAL_ID_BASE : 0);
}

int ChannelOpen(OruChannelProxy* proxy, ORU_CHANNEL_MANAGER* manager,
                OruChannelInitHandle initHandle)
{
    proxy->managerInterface = manager;
    proxy->initHandle = initHandle;
    proxy->channelId.store(IdOf(proxy, initHandle));
    bool replied = false;
    const int status = ControlRequest(proxy, ORU_CHANNEL_IRP_OPEN, &replied);
    int result = status;
    if (status >= 0 && manager && manager->Open)
        result = manager->Open(initHandle, proxy, &proxy->openHandle, OruChannelProxy_OpenEvent);
    if (replied && proxy->local && proxy->copyInitEvent)
    {
        /* Whatever the host answered, the session's side has its copy. */
        proxy->copyInitEvent(&proxy->table, proxy->copyContext, proxy->copyInitHandle, EVENT_OPEN,
                             nullptr, nullptr);
    }
    return result;
}

int ChannelClose(OruChannelProxy* proxy)
{
    const int status = ControlRequest(proxy, ORU_CHANNEL_IRP_CLOSE);
    if (status >= 0 && proxy->managerInterface && proxy->managerInterface->Close)
        (void)proxy->managerInterface->Close(proxy->openHandle);
    if (proxy->local && proxy->copyInitEvent && proxy->copyOpenEvent)
        proxy->copyInitEvent(&proxy->table, proxy->copyContext, proxy->copyInitHandle, EVENT_CLOSE,
                             proxy->copyOpenContext,
                             reinterpret_cast<void*>(proxy->copyOpenHandle));
    return status >= 0 ? 1 : status;
}

} // namespace

int OruChannelProxy_InitEvent(ORU_CHANNEL_MANAGER* table, void* context,
                              OruChannelInitHandle initHandle, int event, void* arg1, void* arg2)
{
    auto* proxy = static_cast<OruChannelProxy*>(context);
    if (!proxy)
        return -1;
    switch (event)
    {
    case EVENT_REGISTER:
    case EVENT_UNREGISTER:
        if (proxy->local && proxy->copyInitEvent)
            return proxy->copyInitEvent(&proxy->table, proxy->copyContext, proxy->copyInitHandle,
                                        event, arg1, arg2);
        return 1;
    case EVENT_OPEN:
        return ChannelOpen(proxy, table, initHandle);
    case EVENT_CLOSE:
        return ChannelClose(proxy);
    default:
        return 1;
    }
}

int OruChannelProxy_OpenEvent(void* context, OruChannelOpenHandle openHandle, int event, void* arg1,
                              void* arg2)
{
    (void)openHandle;
    auto* proxy = static_cast<OruChannelProxy*>(context);
    if (!proxy || !OruChannelProxy_IsAttached(proxy))
        return -1;
    switch (event)
    {
    case EVENT_IRP:
        return arg1 ? ForwardIrp(proxy, static_cast<ORU_IO_REQUEST*>(arg1)) : -1;
    case EVENT_START:
    case EVENT_STOP:
    {
        const int result = ControlRequest(proxy, event == EVENT_START ? ORU_CHANNEL_IRP_START
                                                                      : ORU_CHANNEL_IRP_STOP);
        if (result >= 0)
            (void)CopyOpenEvent(proxy, event, arg1, arg2);
        return result;
    }
    case EVENT_SUSPEND:
    case EVENT_RESUME:
    {
        bool replied = false;
        const int result = ControlRequest(
            proxy, event == EVENT_SUSPEND ? ORU_CHANNEL_IRP_SUSPEND : ORU_CHANNEL_IRP_RESUME,
            &replied);
        if (replied)
            (void)CopyOpenEvent(proxy, event, arg1, arg2);
        return result;
    }
    case EVENT_ACCESS:
    {
        const uint32_t id = proxy->channelId.load();
        const uint16_t feature = static_cast<uint16_t>(OruChannelEvent_Value(arg1));
        return OruChannelLink_Request(ControlChannel(proxy),
                                      [id, feature](OruStream* stream) {
                                          return OruChannelControl_WriteAccess(stream, id, feature);
                                      });
    }
    case EVENT_LOCAL:
        return CopyOpenEvent(proxy, event, arg1, arg2) < 0 ? -1 : 1;
    default:
        return 1;
    }
}

OruChannelProxy* OruChannelProxy_New(OruChannelManager* manager, void** controlCell,
                                     const char* name, const char* url, uint32_t flags)
{
    if (!manager || !name || !url || strlen(url) >= ORU_NNG_URL_SIZE)
        return nullptr;
    OruChannelProxy* proxy = new (std::nothrow) oru_channel_proxy{};
    if (!proxy)
        return nullptr;
    GUID guid{};
    if (!OruGuid_Generate(&guid))
    {
        delete proxy;
        return nullptr;
    }
    memcpy(proxy->guid, &guid, sizeof(proxy->guid));
    proxy->manager = manager;
    proxy->controlCell = controlCell;
    strncpy(proxy->name, name, ORU_CHANNEL_NAME_MAX);
    proxy->flags = flags | ORU_CHANNEL_FLAG_PROXY;
    proxy->local = (flags & ORU_CHANNEL_FLAG_LOCAL) ? 1 : 0;
    strncpy(proxy->url, url, sizeof(proxy->url) - 1);
    if (proxy->local)
    {
        FillCopyInterface(proxy);
        if (OruChannelEntryFn entry = OruChannel_GetEntryByName(name, 0))
            (void)entry(&proxy->table);
    }
    ORU_CHANNEL_MANAGER* table = OruChannelManager_GetInterface(manager);
    if (table->Init(table, proxy, &proxy->initHandle, proxy->name, proxy->flags,
                    OruChannelProxy_InitEvent) != 1)
    {
        delete proxy;
        return nullptr;
    }
    proxy->channelId.store(IdOf(proxy, proxy->initHandle));
    return proxy;
}

void OruChannelProxy_Free(OruChannelProxy* proxy)
{
    if (!proxy)
        return;
    OruChannelProxy_Detach(proxy);
    proxy->pending.ReleaseAll();
    /* A copy that opened while the host refused the channel never saw a
     * close from the manager: it goes with the proxy. */
    if (proxy->local && proxy->copyInitEvent && proxy->copyOpenEvent)
        proxy->copyInitEvent(&proxy->table, proxy->copyContext, proxy->copyInitHandle, EVENT_CLOSE,
                             proxy->copyOpenContext,
                             reinterpret_cast<void*>(proxy->copyOpenHandle));
    delete proxy;
}

int OruChannelProxy_StartListener(OruChannelProxy* proxy)
{
    if (!proxy)
        return -1;
    /* Owner-only with the peer's user id checked: only the host this
     * session's user started may attach. */
    OruNngSocket* socket = OruNngSocket_Listen(proxy->url);
    OruNngChannel* data = socket ? OruNngChannel_New(socket) : nullptr;
    if (!data)
    {
        OruNngSocket_Free(socket);
        ORU_WLOG_ERR(TAG, "Failed to open %s", proxy->url);
        return -1;
    }
    if (!OruNngChannel_RegisterCallback(data, ORU_NNG_CHANNEL_ON_NOTIFICATION,
                                        OruCallback_Proc(HandleNotification), proxy) ||
        OruNngChannel_Start(data) != 1)
    {
        ORU_WLOG_ERR(TAG, "Failed to start nng channel for %s", proxy->name);
        OruNngChannel_Free(data);
        return -1;
    }
    OruNngChannel* previous = nullptr;
    {
        std::lock_guard<std::mutex> guard(proxy->dataLock);
        previous = proxy->data;
        proxy->data = data;
    }
    if (previous)
    {
        (void)OruNngChannel_Stop(previous);
        OruNngChannel_Free(previous);
    }
    return 1;
}

void OruChannelProxy_Detach(OruChannelProxy* proxy)
{
    if (!proxy)
        return;
    OruNngChannel* data = nullptr;
    {
        std::lock_guard<std::mutex> guard(proxy->dataLock);
        data = proxy->data;
        proxy->data = nullptr;
    }
    if (data)
    {
        (void)OruNngChannel_Stop(data);
        OruNngChannel_Free(data);
    }
}

BOOL OruChannelProxy_IsAttached(OruChannelProxy* proxy)
{
    if (!proxy)
        return FALSE;
    std::lock_guard<std::mutex> guard(proxy->dataLock);
    return proxy->data ? TRUE : FALSE;
}

int OruChannelProxy_ChannelControlOpen(OruChannelProxy* proxy)
{
    return proxy ? ControlRequest(proxy, ORU_CHANNEL_IRP_OPEN) : -1;
}

int OruChannelProxy_ChannelControlStart(OruChannelProxy* proxy)
{
    return proxy ? ControlRequest(proxy, ORU_CHANNEL_IRP_START) : -1;
}

int OruChannelProxy_ChannelControlStop(OruChannelProxy* proxy)
{
    return proxy ? ControlRequest(proxy, ORU_CHANNEL_IRP_STOP) : -1;
}

const char* OruChannelProxy_GetName(OruChannelProxy* proxy) { return proxy ? proxy->name : ""; }

const uint8_t* OruChannelProxy_GetGuid(OruChannelProxy* proxy)
{
    return proxy ? proxy->guid : nullptr;
}

const char* OruChannelProxy_GetNngUrl(OruChannelProxy* proxy) { return proxy ? proxy->url : ""; }

OruChannelInitHandle OruChannelProxy_GetInitHandle(OruChannelProxy* proxy)
{
    return proxy ? proxy->initHandle : nullptr;
}

BOOL OruChannelProxy_IsLocal(OruChannelProxy* proxy)
{
    return proxy && proxy->local ? TRUE : FALSE;
}

uint32_t OruChannelProxy_GetId(OruChannelProxy* proxy)
{
    return proxy ? proxy->channelId.load() : 0;
}

void* OruChannelProxy_GetLocalHandle(OruChannelProxy* proxy)
{
    return proxy && proxy->local ? proxy->copyOpenContext : nullptr;
}

int OruChannelProxy_HasName(OruChannelProxy* proxy, const char* name)
{
    return proxy && name && strcasecmp(proxy->name, name) == 0 ? 1 : 0;
}

int OruChannelProxy_HasGuid(OruChannelProxy* proxy, const uint8_t* guid)
{
    return proxy && guid && memcmp(proxy->guid, guid, sizeof(proxy->guid)) == 0 ? 1 : 0;
}

int OruChannelProxy_HasId(OruChannelProxy* proxy, uint32_t id)
{
    return proxy && proxy->channelId.load() == id ? 1 : 0;
}
