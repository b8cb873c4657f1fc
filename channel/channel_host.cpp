/*
 * The channel host in both modes (see channel_host.h): the in-process
 * relays, and out of process the host's own channel interface, its control
 * requests and the frames of its data connections.
 */
#include "channel/channel_host.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "channel/channel_entry.h"
#include "channel/channel_host_msg.h"
#include "channel/channel_link.h"
#include "channel/irp.h"
#include "channel/nng_channel.h"
#include "utils/dispatch_queue.h"
#include "utils/event.h"
#include "utils/log_macros.h"
#include "utils/thread_loop.h"

#define TAG "OruChannelHost"

struct OruChannelHostConnection;

/* One Init of a hosted channel. */
struct OruChannelHostChannel
{
    OruChannelHost* host;
    std::atomic<OruChannelHostConnection*> connection;
    const char* name; /* the caller's text, as Init got it */
    uint32_t channelId;
    uint32_t flags;
    uint8_t guid[ORU_CHANNEL_CONTROL_GUID_SIZE];
    uint8_t urlLength;
    char url[ORU_CHANNEL_CONTROL_URL_SIZE + 1];
    OruChannelInitEventFn initEvent;
    void* context;
};

/* One Open. The lock guards the data channel pointer: senders hold it while
 * they send, Close takes the pointer out under it and frees the channel after
 * releasing it (the channel's worker may be waiting for the lock). */
struct OruChannelHostConnection
{
    OruChannelHostChannel* channel;
    std::atomic<uint32_t> state;
    std::recursive_mutex lock;
    OruChannelOpenEventFn openEvent;
    void* openContext;
    OruNngChannel* data;
    HANDLE dropped; /* manual reset: the proxy's pipe went away or the connection closed */
};

struct oru_channel_host
{
    ORU_CHANNEL_MANAGER table; /* first: the table pointer is the host */
    OruCallback callbacks[5];
    ORU_CHANNEL_MANAGER* entryInterface;
    OruChannelManager* manager;
    uint8_t outOfProcess;
    char controlUrl[ORU_NNG_URL_SIZE];
    OruNngChannel* control;
    HANDLE controlLost; /* manual reset */
    OruChannelHostChannel channels[ORU_CHANNEL_HOST_MAX_RECORDS];
    std::atomic<uint32_t> channelCount;
    OruChannelHostConnection connections[ORU_CHANNEL_HOST_MAX_RECORDS];
    std::atomic<uint32_t> connectionCount;
    OruDispatchQueue* dispatch;
    std::thread dispatchThread;
    HANDLE stateChanged; /* manual reset */
    HANDLE stopEvent;    /* manual reset */
    OruChannelPendingTable requests;
    std::atomic<uint32_t> nextRequestId;
};

namespace
{

const OruCallback kCallbackTemplate[] = {
    {ORU_CHANNEL_HOST_CB_OPEN, nullptr, nullptr},
    {ORU_CHANNEL_HOST_CB_START, nullptr, nullptr},
    {ORU_CHANNEL_HOST_CB_CLOSE, nullptr, nullptr},
    {ORU_CHANNEL_HOST_CB_GET_BY_NAME, nullptr, nullptr},
    {nullptr, nullptr, nullptr},
};

enum HostCallback
{
    CB_OPEN,
    CB_START,
    CB_CLOSE,
    CB_GET_BY_NAME
};

OruChannelHost* FromTable(ORU_CHANNEL_MANAGER* table)
{
    return reinterpret_cast<OruChannelHost*>(table);
}

OruChannelHostChannel* ChannelOf(OruChannelInitHandle handle)
{
    return reinterpret_cast<OruChannelHostChannel*>(handle);
}

OruChannelHostConnection* ConnectionOf(OruChannelOpenHandle handle)
{
    return reinterpret_cast<OruChannelHostConnection*>(handle);
}

/* ---- Forwarding requests to the proxy ---- */

/* Sends msg on the connection's data channel under its lock; consumed on 1. */
int SendOnConnection(OruChannelHostConnection* connection, OruNngMessage* message)
{
    std::lock_guard<std::recursive_mutex> guard(connection->lock);
    /* Without the proxy's pipe a message would only wait in the socket for a
     * peer that is gone: it fails at once instead. */
    if (!connection->data || !OruNngChannel_IsConnected(connection->data))
        return -1;
    return OruNngChannel_SendNotification(connection->data, message);
}

int ChannelCall(OruChannelHostConnection* connection, ORU_IO_REQUEST* irp, int32_t value)
{
    if (irp->type == ORU_CHANNEL_IRP_RECV)
    {
        ORU_WLOG_ERR(TAG, "ChannelCall called on irp of type ORU_CHANNEL_IRP_RECV");
        return -1;
    }
    if (irp->input.size > 0 && !irp->input.data)
        return -1;
    OruChannelHost* host = connection->channel->host;
    ORU_IO_REQUEST* copy = quor::irp::IoRequest::duplicate_on_heap(*irp);
    if (!copy)
        return -1;
    const uint32_t id = host->nextRequestId.fetch_add(1);
    copy->info = id;
    irp->info = id;
    const bool waits = (irp->flags & ORU_CHANNEL_IRP_FLAG_WAIT) != 0;
    if (waits)
    {
        copy->caller = oru_event_create(TRUE, FALSE);
        if (!copy->caller)
        {
            OruIoRequest_Free(copy);
            return -1;
        }
    }
    copy->callee = irp;
    (void)host->requests.Add(id, copy);
    OruNngMessage* message = OruChannelLink_NewMessage(
        [&](OruStream* stream)
        {
            return OruChannelFrame_WriteRequest(stream, id, irp->type, value, irp->input.data,
                                                irp->input.size);
        });
    ORU_WLOG_DBG(TAG, "New IRP request, assigning id %d and forwarding to ChannelProxy",
                 static_cast<int>(id));
    if (!message || SendOnConnection(connection, message) != 1)
    {
        OruNngMessage_Free(message);
        if (ORU_IO_REQUEST* taken = host->requests.Take(id))
        {
            if (waits)
                oru_event_close(taken->caller);
            OruIoRequest_Free(taken);
        }
        /* The caller keeps a request that could not be forwarded. */
        return -1;
    }
    if (!waits)
        OruIoRequest_Free(irp);
    return 1;
}

/* An access query through the proxy: 1 or 0. The wait ends with the answer,
 * when the proxy's connection drops or closes, when the host stops, or
 * after ORU_CHANNEL_HOST_ACCESS_TIMEOUT_MS; all but the answer give 0. */
int AccessQuery(OruChannelHostConnection* connection, uint32_t type, uint16_t featureId)
{
    OruChannelHost* host = connection->channel->host;
    uint8_t input[2] = {static_cast<uint8_t>(featureId), static_cast<uint8_t>(featureId >> 8)};
    ORU_IO_REQUEST local;
    OruIoRequest_Init(&local);
    local.flags |= ORU_CHANNEL_IRP_FLAG_WAIT;
    local.type = type;
    local.input.data = input;
    local.input.size = sizeof(input);
    if (ChannelCall(connection, &local, -1) != 1)
        return 0;
    HANDLE events[3] = {nullptr, connection->dropped, host->stopEvent};
    (void)host->requests.With(local.info, [&](ORU_IO_REQUEST* copy) { events[0] = copy->caller; });
    if (events[0])
        (void)oru_wait_multi(3, events, FALSE, ORU_CHANNEL_HOST_ACCESS_TIMEOUT_MS);
    ORU_IO_REQUEST* copy = host->requests.Take(local.info);
    if (!copy)
        return 0;
    int answer = 0;
    if (oru_event_is_set(copy->caller) && copy->status >= 0 && copy->output.size > 0 &&
        copy->output.data)
        answer = copy->output.data[0] != 0 ? 1 : 0;
    oru_event_close(copy->caller);
    copy->caller = nullptr;
    OruIoRequest_Free(copy);
    return answer;
}

/* The complete function of a request that came from the proxy. */
int IrpComplete(ORU_IO_REQUEST* irp)
{
    auto* connection = static_cast<OruChannelHostConnection*>(irp->callee);
    const uint32_t id = irp->info;
    OruNngMessage* message = OruChannelLink_NewMessage(
        [&](OruStream* stream)
        {
            return OruChannelFrame_WriteCompletion(stream, id, irp->status, irp->output.data,
                                                   irp->output.data ? irp->output.size : 0);
        });
    ORU_WLOG_DBG(TAG, "irp %d completed, sending back to ChannelProxy", static_cast<int>(id));
    if (message && SendOnConnection(connection, message) != 1)
        OruNngMessage_Free(message);
    OruIoRequest_Free(irp);
    return 0;
}

void HandleRequestFrame(OruChannelHostConnection* connection, const ORU_CHANNEL_FRAME& frame)
{
    ORU_IO_REQUEST irp;
    OruIoRequest_Init(&irp);
    irp.type = frame.type;
    irp.info = frame.header.id;
    irp.input.data = const_cast<uint8_t*>(frame.data);
    irp.input.size = frame.size;
    irp.callee = connection;
    irp.complete = IrpComplete;
    ORU_WLOG_DBG(TAG, "Received IRP with id %d", static_cast<int>(frame.header.id));
    if (connection->openEvent)
        connection->openEvent(connection->openContext,
                              reinterpret_cast<OruChannelOpenHandle>(connection), EVENT_IRP, &irp,
                              nullptr);
}

void HandleCompletionFrame(OruChannelHost* host, const ORU_CHANNEL_FRAME& frame)
{
    const uint32_t id = frame.header.id;
    bool waited = false;
    const bool known = host->requests.With(
        id,
        [&](ORU_IO_REQUEST* copy)
        {
            if (!(copy->flags & ORU_CHANNEL_IRP_FLAG_WAIT))
                return;
            /* The waiter takes the copy out; it is completed here, under the
             * table's lock, so a waiter giving up never meets it half done. */
            waited = true;
            ORU_WLOG_DBG(TAG, "Received IRP response %d, calling complete()", static_cast<int>(id));
            if (frame.size > 0 && !OruChannelLink_SetOutput(copy, frame.data, frame.size))
                return;
            copy->status = frame.status;
            oru_event_set(copy->caller);
        });
    if (!known)
    {
        ORU_WLOG_DBG(TAG, "Unknown id for irp : %d", static_cast<int>(id));
        return;
    }
    if (waited)
        return;
    ORU_IO_REQUEST* copy = host->requests.Take(id);
    if (!copy)
        return;
    ORU_WLOG_DBG(TAG, "Received IRP response %d, calling complete()", static_cast<int>(id));
    if (frame.size > 0 && !OruChannelLink_SetOutput(copy, frame.data, frame.size))
    {
        OruIoRequest_Free(copy);
        return;
    }
    OruIoRequest_Complete(copy, frame.status);
}

void HandleNotification(OruNngMessage* message, void* context)
{
    auto* connection = static_cast<OruChannelHostConnection*>(context);
    const uint8_t* data = OruNngMessage_GetData(message);
    const uint32_t size = OruNngMessage_GetLength(message);
    if (size < ORU_CHANNEL_MSG_HEADER_SIZE)
        return;
    std::lock_guard<std::recursive_mutex> guard(connection->lock);
    ORU_CHANNEL_FRAME frame{};
    if (OruChannelFrame_Read(data, size, &frame) != 1)
        return;
    if (frame.header.kind == ORU_CHANNEL_MSG_REQUEST)
        HandleRequestFrame(connection, frame);
    else if (frame.header.kind == ORU_CHANNEL_MSG_COMPLETION)
        HandleCompletionFrame(connection->channel->host, frame);
}

void OnDataPipeGone(OruNngConnectionContext* pipe, void* context)
{
    (void)pipe;
    oru_event_set(static_cast<OruChannelHostConnection*>(context)->dropped);
}

/* Dials the proxy's data connection; leaves the connection without one on
 * failure. */
void ProxyConnect(OruChannelHostConnection* connection)
{
    OruChannelHostChannel* channel = connection->channel;
    OruNngSocket* socket = OruNngSocket_Connect(channel->url);
    OruNngChannel* data = socket ? OruNngChannel_New(socket) : nullptr;
    if (!data)
    {
        ORU_WLOG_ERR(TAG, "Failed to open %s", channel->url);
        OruNngSocket_Free(socket);
        return;
    }
    if (!OruNngChannel_RegisterCallback(data, ORU_NNG_CHANNEL_ON_NOTIFICATION,
                                        OruCallback_Proc(HandleNotification), connection) ||
        !OruNngChannel_RegisterCallback(data, ORU_NNG_CHANNEL_ON_PIPE_DISCONNECTED,
                                        OruCallback_Proc(OnDataPipeGone), connection) ||
        OruNngChannel_Start(data) != 1)
    {
        ORU_WLOG_ERR(TAG, "Failed to start nng channel for %s", channel->name);
        OruNngChannel_Free(data);
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(connection->lock);
    connection->data = data;
}

/* Takes the data channel out under the lock and frees it after. */
void DropData(OruChannelHostConnection* connection)
{
    OruNngChannel* data = nullptr;
    {
        std::lock_guard<std::recursive_mutex> guard(connection->lock);
        data = connection->data;
        connection->data = nullptr;
    }
    oru_event_set(connection->dropped);
    if (data)
    {
        (void)OruNngChannel_Stop(data);
        OruNngChannel_Free(data);
    }
}

/* ---- The host's channel interface (out of process) ---- */

int SlotInit(ORU_CHANNEL_MANAGER* table, void* context, OruChannelInitHandle* initHandle,
             const char* name, uint32_t flags, OruChannelInitEventFn initEvent)
{
    OruChannelHost* host = FromTable(table);
    if (!host || !name || !initEvent || strlen(name) > ORU_CHANNEL_NAME_MAX)
        return -1;
    const uint32_t index = host->channelCount.load();
    if (index >= ORU_CHANNEL_HOST_MAX_RECORDS)
        return -1;
    OruChannelHostChannel* channel = &host->channels[index];
    channel->host = host;
    channel->name = name;
    channel->flags = flags;
    channel->initEvent = initEvent;
    channel->context = context;
    host->channelCount.store(index + 1);
    OruNngMessage* reply = nullptr;
    const int sent = OruChannelLink_RequestReply(
        host->control,
        [name](OruStream* stream) { return OruChannelControl_WriteRegister(stream, name); },
        &reply);
    if (sent != 1)
        return sent;
    ORU_CHANNEL_REGISTER_REPLY answer{};
    const int read = OruChannelControl_ReadRegisterReply(OruNngMessage_GetData(reply),
                                                         OruNngMessage_GetLength(reply), &answer);
    OruNngMessage_Free(reply);
    if (read != 1 || answer.status < 0)
        return -1;
    channel->channelId = answer.channelId;
    memcpy(channel->guid, answer.guid, sizeof(channel->guid));
    channel->urlLength = answer.urlLength;
    memcpy(channel->url, answer.url, answer.urlLength);
    channel->url[answer.urlLength] = '\0';
    if (initHandle)
        *initHandle = reinterpret_cast<OruChannelInitHandle>(channel);
    return 1;
}

int SlotUninit(OruChannelInitHandle initHandle)
{
    OruChannelHostChannel* channel = ChannelOf(initHandle);
    if (!channel || !channel->host)
        return -1;
    const uint32_t id = channel->channelId;
    const int status = OruChannelLink_Request(
        channel->host->control, [id](OruStream* stream)
        { return OruChannelControl_WriteRequest(stream, ORU_CHANNEL_IRP_UNREGISTER, id); });
    return status >= 0 ? 1 : status;
}

int SlotOpen(OruChannelInitHandle initHandle, void* context, OruChannelOpenHandle* openHandle,
             OruChannelOpenEventFn openEvent)
{
    OruChannelHostChannel* channel = ChannelOf(initHandle);
    if (!channel || !channel->host)
        return -1;
    OruChannelHost* host = channel->host;
    const uint32_t index = host->connectionCount.load();
    if (index >= ORU_CHANNEL_HOST_MAX_RECORDS)
        return -1;
    OruChannelHostConnection* connection = &host->connections[index];
    {
        std::lock_guard<std::recursive_mutex> guard(connection->lock);
        connection->channel = channel;
        connection->openEvent = openEvent;
        connection->openContext = context;
        connection->data = nullptr;
        connection->state.store(ORU_CHANNEL_STATE_INITIAL);
    }
    host->connectionCount.store(index + 1);
    channel->connection.store(connection);
    ProxyConnect(connection);
    oru_event_set(host->stateChanged);
    if (openHandle)
        *openHandle = reinterpret_cast<OruChannelOpenHandle>(connection);
    return 1;
}

int SlotStart(OruChannelOpenHandle openHandle) { return ConnectionOf(openHandle) ? 1 : -1; }

int SlotClose(OruChannelOpenHandle openHandle)
{
    OruChannelHostConnection* connection = ConnectionOf(openHandle);
    if (!connection || !connection->channel)
        return -1;
    DropData(connection);
    OruChannelHostConnection* expected = connection;
    connection->channel->connection.compare_exchange_strong(expected, nullptr);
    oru_event_set(connection->channel->host->stateChanged);
    return 1;
}

int SlotRead(OruChannelOpenHandle) { return -1; }

int SlotWrite(OruChannelOpenHandle, const void*, int32_t) { return -1; }

int SlotCall(OruChannelOpenHandle openHandle, ORU_IO_REQUEST* irp, int32_t value)
{
    OruChannelHostConnection* connection = ConnectionOf(openHandle);
    if (!connection || !connection->channel || !irp)
        return -1;
    return ChannelCall(connection, irp, value);
}

int SlotIsEnabled(OruChannelOpenHandle openHandle, uint16_t featureId)
{
    OruChannelHostConnection* connection = ConnectionOf(openHandle);
    if (!connection || !connection->channel)
        return 0;
    return AccessQuery(connection, ORU_CHANNEL_IRP_IS_ENABLED, featureId);
}

int SlotCanEnable(OruChannelOpenHandle openHandle, uint16_t featureId)
{
    OruChannelHostConnection* connection = ConnectionOf(openHandle);
    if (!connection || !connection->channel)
        return 0;
    return AccessQuery(connection, ORU_CHANNEL_IRP_CAN_ENABLE, featureId);
}

OruChannelHost* SlotGetChannelHost(ORU_CHANNEL_MANAGER* table) { return FromTable(table); }

/* ---- Control requests ---- */

OruChannelHostChannel* FindChannel(OruChannelHost* host, uint32_t channelId)
{
    const uint32_t count = host->channelCount.load();
    for (uint32_t i = 0; i < count; i++)
    {
        if (host->channels[i].initEvent && host->channels[i].channelId == channelId &&
            host->channels[i].urlLength > 0)
            return &host->channels[i];
    }
    return nullptr;
}

void* ArgOf(OruChannelHostConnection* connection) { return reinterpret_cast<void*>(connection); }

/* EVENT_SUSPEND, EVENT_RESUME or EVENT_ACCESS (argument: the feature id):
 * to the open event function of a started channel (argument first), else to
 * the init event function (open context, argument). */
void RaiseStateEvent(OruChannelHostChannel* channel, OruChannelHostConnection* connection,
                     int event, void* argument)
{
    if (connection && connection->state.load() == ORU_CHANNEL_STATE_STARTED &&
        connection->openEvent)
        connection->openEvent(connection->openContext,
                              reinterpret_cast<OruChannelOpenHandle>(connection), event, argument,
                              nullptr);
    else
        channel->initEvent(&channel->host->table, channel->context,
                           reinterpret_cast<OruChannelInitHandle>(channel), event,
                           connection ? connection->openContext : nullptr, argument);
}

int32_t RunControlRequest(OruChannelHost* host, const ORU_CHANNEL_CONTROL_REQUEST& request)
{
    OruChannelHostChannel* channel = FindChannel(host, request.value);
    if (!channel)
        return -1;
    OruChannelHostConnection* connection = channel->connection.load();
    OruChannelOpenHandle handle = reinterpret_cast<OruChannelOpenHandle>(connection);
    switch (request.type)
    {
    case ORU_CHANNEL_IRP_OPEN:
        channel->initEvent(&host->table, channel->context,
                           reinterpret_cast<OruChannelInitHandle>(channel), EVENT_OPEN, nullptr,
                           nullptr);
        connection = channel->connection.load();
        /* A channel that did not open itself has no connection to go on. */
        if (!connection)
            return -1;
        connection->state.store(ORU_CHANNEL_STATE_INITIAL);
        (void)OruChannelHost_OpenChannel(host, channel->name, connection->openContext, 0, nullptr);
        return 1;
    case ORU_CHANNEL_IRP_CLOSE:
        if (!connection)
            return -1;
        (void)OruChannelHost_CloseChannel(host, channel->name, connection->openContext);
        connection->state.store(ORU_CHANNEL_STATE_FINAL);
        channel->initEvent(&host->table, channel->context,
                           reinterpret_cast<OruChannelInitHandle>(channel), EVENT_CLOSE,
                           connection->openContext, ArgOf(connection));
        return 1;
    case ORU_CHANNEL_IRP_START:
        if (!connection)
            return -1;
        if (connection->openEvent)
            connection->openEvent(connection->openContext, handle, EVENT_START, nullptr, nullptr);
        connection->state.store(ORU_CHANNEL_STATE_STARTED);
        (void)OruChannelHost_StartChannel(host, channel->name, connection->openContext);
        return 1;
    case ORU_CHANNEL_IRP_STOP:
        if (connection && connection->state.load() == ORU_CHANNEL_STATE_STARTED)
        {
            if (connection->openEvent)
                connection->openEvent(connection->openContext, handle, EVENT_STOP, nullptr,
                                      nullptr);
            connection->state.store(ORU_CHANNEL_STATE_STOPPED);
        }
        return 1;
    case ORU_CHANNEL_IRP_SUSPEND:
        RaiseStateEvent(channel, connection, EVENT_SUSPEND, nullptr);
        return 0;
    case ORU_CHANNEL_IRP_RESUME:
        RaiseStateEvent(channel, connection, EVENT_RESUME, nullptr);
        return 0;
    case ORU_CHANNEL_IRP_ACCESS:
        RaiseStateEvent(channel, connection, EVENT_ACCESS, OruChannelEvent_Arg(request.featureId));
        return 0;
    default:
        return -1;
    }
}

void DispatchThread(OruChannelHost* host)
{
    OruSetThreadName("OruChannelHost");
    OruThreadLoop loop{};
    loop.stopEvent = host->stopEvent;
    loop.dispatch = host->dispatch;
    (void)OruThreadLoop_Run(&loop);
}

void OnControlPipeGone(OruNngConnectionContext* pipe, void* context)
{
    (void)pipe;
    oru_event_set(static_cast<OruChannelHost*>(context)->controlLost);
}

const OruCallback* Callback(OruChannelHost* host, HostCallback slot)
{
    return OruCallback_GetSlot(host->callbacks, slot);
}

} // namespace

OruNngMessage* OruChannelHost_HandleControlRequest(OruNngMessage* request, void* context)
{
    auto* host = static_cast<OruChannelHost*>(context);
    ORU_CHANNEL_CONTROL_REQUEST parsed{};
    if (OruChannelControl_ReadRequest(OruNngMessage_GetData(request),
                                      OruNngMessage_GetLength(request), &parsed) != 1)
        return OruChannelLink_StatusReply(-1);
    if (parsed.type < ORU_CHANNEL_IRP_OPEN || parsed.type > ORU_CHANNEL_IRP_ACCESS)
    {
        ORU_WLOG_ERR(TAG, "Unhandled IRP type");
        return OruNngMessage_New();
    }
    return OruChannelLink_StatusReply(RunControlRequest(host, parsed));
}

OruChannelHost* OruChannelHost_New(OruChannelManager* manager, const char* controlUrl)
{
    if (!manager && !controlUrl)
        return nullptr;
    if (!manager && strlen(controlUrl) >= ORU_NNG_URL_SIZE)
        return nullptr;
    OruChannelHost* host = new (std::nothrow) oru_channel_host{};
    if (!host)
        return nullptr;
    OruCallback_Init(host->callbacks, kCallbackTemplate);
    if (manager)
    {
        host->manager = manager;
        host->entryInterface = OruChannelManager_GetInterface(manager);
        return host;
    }
    host->outOfProcess = 1;
    strncpy(host->controlUrl, controlUrl, sizeof(host->controlUrl) - 1);
    ORU_CHANNEL_MANAGER* table = &host->table;
    table->cbSize = ORU_CHANNEL_MANAGER_CB_SIZE;
    table->Init = SlotInit;
    table->Uninit = SlotUninit;
    table->Open = SlotOpen;
    table->Start = SlotStart;
    table->Close = SlotClose;
    table->Read = SlotRead;
    table->Write = SlotWrite;
    table->Call = SlotCall;
    table->IsEnabled = SlotIsEnabled;
    table->CanEnable = SlotCanEnable;
    table->GetChannelHost = SlotGetChannelHost;
    host->entryInterface = table;
    host->dispatch = OruDispatchQueue_New("ChannelHost Inbound IRPs", 0);
    host->stateChanged = oru_event_create(TRUE, FALSE);
    host->stopEvent = oru_event_create(TRUE, FALSE);
    host->controlLost = oru_event_create(TRUE, FALSE);
    bool ok = host->dispatch && host->stateChanged && host->stopEvent && host->controlLost;
    for (OruChannelHostConnection& connection : host->connections)
    {
        connection.dropped = oru_event_create(TRUE, FALSE);
        ok = ok && connection.dropped;
    }
    if (!ok)
    {
        OruChannelHost_Free(host);
        return nullptr;
    }
    return host;
}

void OruChannelHost_Free(OruChannelHost* host)
{
    if (!host)
        return;
    OruChannelHost_Stop(host);
    /* Nothing waits any more: requests still forwarded are released. */
    host->requests.ReleaseAll();
    for (OruChannelHostConnection& connection : host->connections)
        oru_event_close(connection.dropped);
    oru_event_close(host->stateChanged);
    oru_event_close(host->stopEvent);
    oru_event_close(host->controlLost);
    /* Stop freed the queue of a thread that ran. */
    OruDispatchQueue_Free(host->dispatch);
    delete host;
}

int OruChannelHost_Start(OruChannelHost* host)
{
    if (!host)
        return -1;
    if (!host->outOfProcess)
        return 1;
    oru_event_reset(host->stopEvent);
    host->dispatchThread = std::thread(DispatchThread, host);
    OruNngSocket* socket = OruNngSocket_Connect(host->controlUrl);
    host->control = socket ? OruNngChannel_New(socket) : nullptr;
    if (!host->control)
    {
        OruNngSocket_Free(socket);
        ORU_WLOG_ERR(TAG, "Failed to open control channel");
        OruChannelHost_Stop(host);
        return -1;
    }
    if (!OruNngChannel_RegisterCallback(host->control, ORU_NNG_CHANNEL_ON_REQUEST,
                                        OruCallback_Proc(OruChannelHost_HandleControlRequest),
                                        host) ||
        !OruNngChannel_RegisterCallback(host->control, ORU_NNG_CHANNEL_ON_PIPE_DISCONNECTED,
                                        OruCallback_Proc(OnControlPipeGone), host) ||
        OruNngChannel_Start(host->control) != 1)
    {
        ORU_WLOG_ERR(TAG, "Failed to start control channel");
        OruChannelHost_Stop(host);
        return -1;
    }
    oru_event_set(host->stateChanged);
    return 1;
}

void OruChannelHost_Stop(OruChannelHost* host)
{
    if (!host || !host->outOfProcess)
        return;
    oru_event_set(host->stopEvent);
    if (host->dispatchThread.joinable())
    {
        OruDispatch_Quit(host->dispatch, nullptr);
        host->dispatchThread.join();
        /* The loop drained the queue on its way out. */
        OruDispatchQueue_Free(host->dispatch);
        host->dispatch = nullptr;
    }
    if (host->control)
    {
        (void)OruNngChannel_Stop(host->control);
        OruNngChannel_Free(host->control);
        host->control = nullptr;
    }
    const uint32_t count = host->connectionCount.load();
    for (uint32_t i = 0; i < count; i++)
        DropData(&host->connections[i]);
}

int OruChannelHost_LoadChannels(OruChannelHost* host, const OruChannelEntryFn* entries,
                                size_t count)
{
    if (!host || (!entries && count > 0))
        return -1;
    if (host->outOfProcess)
    {
        const uint32_t value = static_cast<uint32_t>(count);
        const int status = OruChannelLink_Request(
            host->control, [value](OruStream* stream)
            { return OruChannelControl_WriteRequest(stream, ORU_CHANNEL_IRP_INIT_BEGIN, value); });
        if (status < 0)
            return status;
    }
    for (size_t i = 0; i < count; i++)
    {
        if (entries[i])
            (void)entries[i](host->entryInterface);
    }
    if (host->outOfProcess)
        (void)OruChannelLink_Request(
            host->control, [](OruStream* stream)
            { return OruChannelControl_WriteRequest(stream, ORU_CHANNEL_IRP_INIT_FINISH, 1); });
    return 0;
}

int OruChannelHost_LoadServerEntries(OruChannelHost* host)
{
    static const char* const kOrder[] = {ORU_CHANNEL_NAME_LOCAL, ORU_CHANNEL_NAME_CLIPBOARD,
                                         ORU_CHANNEL_NAME_FILE_TRANSFER, ORU_CHANNEL_NAME_EXEC,
                                         ORU_CHANNEL_NAME_CHAT};
    OruChannelEntryFn entries[sizeof(kOrder) / sizeof(kOrder[0])];
    size_t count = 0;
    /* Channels that are not built in have no entry and are left out. */
    for (const char* name : kOrder)
    {
        if (OruChannelEntryFn entry = OruChannel_GetEntryByName(name, 1))
            entries[count++] = entry;
    }
    return OruChannelHost_LoadChannels(host, entries, count);
}

int OruChannelHost_RegisterCallback(OruChannelHost* host, const char* name,
                                    OruCallbackProc function, void* context)
{
    if (!host)
        return -1;
    return OruCallback_Register(host->callbacks, name, function, context) ? 1 : -1;
}

int OruChannelHost_OpenChannel(OruChannelHost* host, const char* name, void* openContext,
                               uint32_t value, OruChannelOpenHandle* openHandle)
{
    if (!host)
        return -1;
    if (const OruCallback* entry = Callback(host, CB_OPEN))
        return OruCallback_Function<OruChannelHostOpenFn>(entry)(entry->context, name, value,
                                                                 openContext, openHandle);
    return 1;
}

int OruChannelHost_StartChannel(OruChannelHost* host, const char* name, void* openContext)
{
    if (!host)
        return -1;
    if (const OruCallback* entry = Callback(host, CB_START))
        return OruCallback_Function<OruChannelHostChannelFn>(entry)(entry->context, name, 0,
                                                                    openContext);
    return 1;
}

int OruChannelHost_CloseChannel(OruChannelHost* host, const char* name, void* openContext)
{
    if (!host)
        return -1;
    if (const OruCallback* entry = Callback(host, CB_CLOSE))
        return OruCallback_Function<OruChannelHostChannelFn>(entry)(entry->context, name, 0,
                                                                    openContext);
    return 1;
}

void* OruChannelHost_GetChannelByName(OruChannelHost* host, const char* name)
{
    if (!host)
        return nullptr;
    if (const OruCallback* entry = Callback(host, CB_GET_BY_NAME))
        return OruCallback_Function<OruChannelHostGetByNameFn>(entry)(entry->context, name);
    return nullptr;
}

ORU_CHANNEL_MANAGER* OruChannelHost_GetInterface(OruChannelHost* host)
{
    return host ? host->entryInterface : nullptr;
}

BOOL OruChannelHost_IsOutOfProcess(OruChannelHost* host)
{
    return host && host->outOfProcess ? TRUE : FALSE;
}

BOOL OruChannelHost_IsControlConnected(OruChannelHost* host)
{
    return host && host->control && OruNngChannel_IsConnected(host->control) ? TRUE : FALSE;
}

HANDLE OruChannelHost_GetDisconnectEvent(OruChannelHost* host)
{
    return host ? host->controlLost : nullptr;
}

void OruChannelHost_FreePlatformObject(void* object)
{
    auto* head = static_cast<OruChannelHostPlatformHead*>(object);
    if (head && head->Free)
        head->Free(object);
}

void OruChannelHostProxy_Terminate(OruChannelHostProxy* proxy)
{
    if (proxy && proxy->Terminate)
        proxy->Terminate(proxy);
}

void OruChannelHostProxy_ShowFileTransfers(OruChannelHostProxy* proxy)
{
    if (proxy && proxy->ShowFileTransfers)
        proxy->ShowFileTransfers(proxy);
}

void OruChannelHostProxy_SendFile(OruChannelHostProxy* proxy)
{
    if (proxy && proxy->SendFile)
        proxy->SendFile(proxy);
}

void OruChannelHostProxy_ShowChatWindow(OruChannelHostProxy* proxy)
{
    if (proxy && proxy->ShowChatWindow)
        proxy->ShowChatWindow(proxy);
}
