/*
 * The channel manager's record, its interface slots (what channels call),
 * loading and teardown. Negotiation and routing live in
 * channel_manager_recv.cpp, local requests in channel_manager_local.cpp.
 * Threads: see channel_manager.h.
 */
#include "channel/channel_manager.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "channel/channel_entry.h"
#include "channel/channel_manager_host.h"
#include "channel/channel_manager_private.h"
#include "core/platform.h"
#include "utils/call_gate.h"
#include "utils/event.h"
#include "utils/log_macros.h"

#define TAG "OruChannel"

namespace
{

const OruCallback kCallbackTemplate[] = {
    {ORU_CHANNEL_MANAGER_CB_WRITE, nullptr, nullptr},
    {ORU_CHANNEL_MANAGER_CB_OPEN, nullptr, nullptr},
    {ORU_CHANNEL_MANAGER_CB_CLOSE, nullptr, nullptr},
    {ORU_CHANNEL_MANAGER_CB_START, nullptr, nullptr},
    {ORU_CHANNEL_MANAGER_CB_STOP, nullptr, nullptr},
    {ORU_CHANNEL_MANAGER_CB_START_CHANNEL_HOST, nullptr, nullptr},
    {ORU_CHANNEL_MANAGER_CB_STOP_CHANNEL_HOST, nullptr, nullptr},
    {ORU_CHANNEL_MANAGER_CB_ON_CHANNEL_STATE_CHANGE, nullptr, nullptr},
    {nullptr, nullptr, nullptr},
};
static_assert(sizeof(kCallbackTemplate) / sizeof(kCallbackTemplate[0]) ==
                  ORU_CHANNEL_MANAGER_CALLBACK_COUNT + 1,
              "one template entry per callback position");

/* Loading order of the entry functions on each side. */
const char* const kClientLoadOrder[] = {ORU_CHANNEL_NAME_CLIPBOARD, ORU_CHANNEL_NAME_FILE_TRANSFER,
                                        ORU_CHANNEL_NAME_EXEC, ORU_CHANNEL_NAME_CHAT};
const char* const kServerLoadOrder[] = {ORU_CHANNEL_NAME_LOCAL, ORU_CHANNEL_NAME_CLIPBOARD,
                                        ORU_CHANNEL_NAME_FILE_TRANSFER, ORU_CHANNEL_NAME_EXEC,
                                        ORU_CHANNEL_NAME_CHAT};

std::atomic<const OruChannelManagerHostOps*> gHostOps{nullptr};

OruChannelManager* FromTable(ORU_CHANNEL_MANAGER* table)
{
    return reinterpret_cast<OruChannelManager*>(table);
}

const char* NameOf(const OruChannelOpenRecord* open) { return open->init ? open->init->name : ""; }

/* Fires "Open", "Close", "Start" or "Stop" for an open record. */
void FireChannel(OruChannelManager* manager, OruChannelManagerCallback slot,
                 OruChannelOpenRecord* open)
{
    if (const OruCallback* entry = OruChannelManager_GetCallback(manager, slot))
        OruCallback_Function<OruChannelManagerChannelFn>(entry)(
            entry->context, NameOf(open), open->channelId.load(), open->context);
}

/* The in-process channel host and the installed table, when both exist. */
const OruChannelManagerHostOps* InProcessHost(OruChannelManager* manager)
{
    const OruChannelManagerHostOps* ops = OruChannelManager_GetHostOps();
    if (!manager->sharer || manager->outOfProcess || !manager->channelHost || !ops)
        return nullptr;
    return ops;
}

/* The payload of a channel-data frame: the bytes as they are. */
struct ChannelData
{
    const uint8_t* data;
    size_t length;
};

int WriteChannelData(OruStream* stream, void* record)
{
    const auto* payload = static_cast<const ChannelData*>(record);
    if (!OruStream_CheckSafeWrite(stream, payload->length))
        return -1;
    OruStream_Write(stream, payload->data, payload->length);
    return 1;
}

/* One session frame of channel data, in a buffer of the payload plus 32
 * bytes; the "Write" result, or -1 when it cannot be built or sent. */
int SendChannelData(OruChannelManager* manager, int32_t channelId, const uint8_t* data,
                    size_t length)
{
    /* A channel without an id (not negotiated, or refused by the peer) has
     * no frame type to carry its data. */
    if (channelId < 0 || channelId > ORU_CHANNEL_MANAGER_MAX_CHANNEL_ID)
        return -1;
    if (length > ORU_PROTO_MAX_BODY_LENGTH)
        return -1;
    ChannelData payload{data, length};
    return OruProto_SendMsg(OruChannelManager_GetCallback(manager, ORU_CHANNEL_MANAGER_WRITE),
                            static_cast<uint8_t>(channelId), ORU_FRAME_KIND_CHANNEL,
                            WriteChannelData, &payload, length + 32);
}

/* A channel's call on its open record, inside the record's call gate
 * (channel_manager_private.h): get() is NULL for a NULL handle or once
 * Close has begun, and the call then reads nothing of the record. */
class GatedCall
{
public:
    explicit GatedCall(OruChannelOpenRecord* open)
        : scope_(open ? &open->calls : nullptr), open_(scope_.entered() ? open : nullptr)
    {
    }
    OruChannelOpenRecord* get() const { return open_; }

private:
    OruCallGateScope scope_;
    OruChannelOpenRecord* open_;
};

/* The open record whose handler this thread is running for a delivery. */
thread_local OruChannelOpenRecord* tDelivering = nullptr;

/* ---- The interface slots ---- */

int SlotInit(ORU_CHANNEL_MANAGER* table, void* context, OruChannelInitHandle* initHandle,
             const char* name, uint32_t flags, OruChannelInitEventFn initEvent)
{
    if (!table || !name || !initEvent)
        return -1;
    const size_t length = strnlen(name, ORU_CHANNEL_NAME_SIZE);
    if (length > ORU_CHANNEL_NAME_MAX)
        return -1;
    OruChannelManager* manager = FromTable(table);
    OruChannelTable* channels =
        (flags & ORU_CHANNEL_FLAG_LOCAL) ? &manager->locals : &manager->channels;
    const uint32_t position = channels->initCount.load();
    if (position >= ORU_CHANNEL_MANAGER_TABLE_SIZE)
    {
        ORU_WLOG_ERR(TAG, "Channel table full: %s not registered", name);
        return -1;
    }
    OruChannelInitRecord* record = &channels->inits[position];
    record->context = context;
    record->manager = manager;
    record->open.store(nullptr);
    memcpy(record->name, name, length);
    record->name[length] = '\0';
    record->flags = flags;
    record->local = (flags & ORU_CHANNEL_FLAG_LOCAL) ? 1 : 0;
    record->initEvent = initEvent;
    record->keepStopped = 0;
    record->index.store(static_cast<int32_t>(position));
    channels->initCount.store(position + 1, std::memory_order_release);
    OruChannelInitHandle handle = OruChannelInitRecord_Handle(record);
    if (initHandle)
        *initHandle = handle;
    initEvent(table, context, handle, EVENT_REGISTER, nullptr, nullptr);
    return 1;
}

int SlotUninit(OruChannelInitHandle initHandle)
{
    OruChannelInitRecord* record = OruChannelInitRecord_From(initHandle);
    if (!record || !record->manager)
        return -1;
    if (record->index.load() < 0)
        return 1;
    /* The name stays: readers on other threads may be comparing it, and a
     * dropped registration is skipped by its index. */
    record->index.store(-1);
    record->context = nullptr;
    record->flags = 0;
    record->initEvent = nullptr;
    record->keepStopped = 0;
    return 1;
}

int SlotOpen(OruChannelInitHandle initHandle, void* context, OruChannelOpenHandle* openHandle,
             OruChannelOpenEventFn openEvent)
{
    OruChannelInitRecord* init = OruChannelInitRecord_From(initHandle);
    if (!init || !openHandle || !openEvent || !init->manager || init->index.load() < 0)
        return -1;
    OruChannelManager* manager = init->manager;
    OruChannelTable* channels = init->local ? &manager->locals : &manager->channels;
    const uint32_t position = channels->openCount.load();
    if (position >= ORU_CHANNEL_MANAGER_TABLE_SIZE)
    {
        ORU_WLOG_ERR(TAG, "Channel table full: %s not opened", init->name);
        return -1;
    }
    OruChannelOpenRecord* open = &channels->opens[position];
    open->context = context;
    open->state.store(ORU_CHANNEL_STATE_INITIAL);
    open->manager = manager;
    open->init = init;
    open->channelId.store(-1);
    open->deliverIrp = (init->flags & ORU_CHANNEL_FLAG_IRP) ? 1 : 0;
    open->readable = (init->flags & ORU_CHANNEL_FLAG_READABLE) ? 1 : 0;
    open->peerMayClose = (init->flags & ORU_CHANNEL_FLAG_PEER_MAY_CLOSE) ? 1 : 0;
    open->openEvent = openEvent;
    channels->openCount.store(position + 1, std::memory_order_release);
    init->open.store(open);
    *openHandle = OruChannelOpenRecord_Handle(open);
    if (const OruChannelManagerHostOps* ops = InProcessHost(manager))
    {
        if (ops->HostOpenChannel)
            ops->HostOpenChannel(manager->channelHost, init->name, context, openHandle);
    }
    return 1;
}

int SlotStart(OruChannelOpenHandle openHandle)
{
    OruChannelOpenRecord* open = OruChannelOpenRecord_From(openHandle);
    if (!open || !open->manager || !open->init)
        return -1;
    OruChannelManager* manager = open->manager;
    FireChannel(manager, ORU_CHANNEL_MANAGER_START, open);
    if (const OruChannelManagerHostOps* ops = InProcessHost(manager))
    {
        if (ops->HostStartChannel)
            ops->HostStartChannel(manager->channelHost, open->init->name, open->context);
    }
    OruChannelManager_Notify(manager, open, ORU_CHANNEL_STATE_STARTED);
    return 1;
}

int SlotClose(OruChannelOpenHandle openHandle)
{
    OruChannelOpenRecord* open = OruChannelOpenRecord_From(openHandle);
    if (!open || !open->manager || !open->init)
        return -1;
    OruChannelManager* manager = open->manager;
    /* The channel's own threads may still be calling in, and the receive
     * thread may be delivering data to it: those calls end before anything
     * is cleared, later ones are refused. */
    OruChannelManager_ShutDeliveries(open);
    OruCallGate_Shut(&open->calls);
    FireChannel(manager, ORU_CHANNEL_MANAGER_CLOSE, open);
    if (const OruChannelManagerHostOps* ops = InProcessHost(manager))
    {
        if (ops->HostCloseChannel)
            ops->HostCloseChannel(manager->channelHost, open->init->name, open->context);
    }
    OruChannelManager_Notify(manager, open, ORU_CHANNEL_STATE_FINAL);
    /* The record keeps its Final state for lookups; without an id no data
     * is routed to it, and without a manager every slot refuses it. */
    open->channelId.store(-1);
    open->context = nullptr;
    open->manager = nullptr;
    open->init = nullptr;
    open->deliverIrp = 0;
    open->readable = 0;
    open->peerMayClose = 0;
    open->openEvent = nullptr;
    return 1;
}

int SlotRead(OruChannelOpenHandle openHandle)
{
    GatedCall call(OruChannelOpenRecord_From(openHandle));
    OruChannelOpenRecord* open = call.get();
    if (!open)
        return -1;
    return open->readable ? 1 : -1;
}

int SlotWrite(OruChannelOpenHandle openHandle, const void* data, int32_t length)
{
    GatedCall call(OruChannelOpenRecord_From(openHandle));
    OruChannelOpenRecord* open = call.get();
    if (!open)
        return -1;
    if (length == 0)
        return 0;
    if (!data || length < 0 || !open->manager)
        return -1;
    return SendChannelData(open->manager, open->channelId.load(), static_cast<const uint8_t*>(data),
                           static_cast<size_t>(length));
}

int SlotCall(OruChannelOpenHandle openHandle, ORU_IO_REQUEST* irp, int32_t value)
{
    (void)value; /* forwarded only by the channel host */
    GatedCall call(OruChannelOpenRecord_From(openHandle));
    OruChannelOpenRecord* open = call.get();
    if (!open || !irp)
        return -1;
    if (open->init && open->init->local && open->openEvent)
    {
        const int answer = open->openEvent(open->context, openHandle, EVENT_LOCAL, irp, nullptr);
        OruIoRequest_Complete(irp, answer > 0 ? 1 : -1);
        return 1;
    }
    if (!open->manager)
        return -1;
    if (irp->type != ORU_CHANNEL_IRP_SEND)
    {
        OruIoRequest_Complete(irp, 1);
        return 1;
    }
    if (!OruChannelManager_GetCallback(open->manager, ORU_CHANNEL_MANAGER_WRITE))
        return -1;
    if (irp->input.size > 0 && !irp->input.data)
        return -1;
    const int32_t channelId = open->channelId.load();
    if (channelId < 0)
        return -1;
    int sent = 0; /* an empty payload is not sent, as with Write */
    if (irp->input.size > 0)
        sent = SendChannelData(open->manager, channelId, irp->input.data, irp->input.size);
    OruIoRequest_Complete(irp, sent > 0 ? 1 : -1);
    return 1;
}

int SlotIsEnabled(OruChannelOpenHandle openHandle, uint16_t featureId)
{
    GatedCall call(OruChannelOpenRecord_From(openHandle));
    OruChannelOpenRecord* open = call.get();
    if (!open || !open->manager)
        return -1;
    return OruAccessControl_IsEnabled(open->manager->accessControl, featureId) ? 1 : 0;
}

int SlotCanEnable(OruChannelOpenHandle openHandle, uint16_t featureId)
{
    GatedCall call(OruChannelOpenRecord_From(openHandle));
    OruChannelOpenRecord* open = call.get();
    if (!open || !open->manager)
        return -1;
    return OruAccessControl_CanEnable(open->manager->accessControl, featureId) ? 1 : 0;
}

OruChannelHost* SlotGetChannelHost(ORU_CHANNEL_MANAGER* table)
{
    return table ? FromTable(table)->channelHost : nullptr;
}

void LoadEntries(OruChannelManager* manager, const char* const* names, size_t count, int server)
{
    for (size_t i = 0; i < count; i++)
    {
        if (OruChannelEntryFn entry = OruChannel_GetEntryByName(names[i], server))
            entry(&manager->table);
    }
}

/* Stops and closes every live opening of a table, then drops every
 * registration. */
void EmptyTable(OruChannelManager* manager, OruChannelTable* channels)
{
    const uint32_t openCount = channels->openCount.load();
    for (uint32_t i = 0; i < openCount; i++)
    {
        OruChannelOpenRecord* open = &channels->opens[i];
        /* Every live opening is closed, with or without an id, so that a
         * channel the peer refused still frees its object. */
        if (!open->manager)
            continue;
        OruChannelOpenHandle handle = OruChannelOpenRecord_Handle(open);
        /* Stopping and closing may free the channel's object: no delivery
         * to it may be running then, and none starts after. */
        OruChannelManager_ShutDeliveries(open);
        OruChannelManager_StopStarted(manager, open);
        OruChannelInitRecord* init = open->init;
        if (init && init->initEvent)
            init->initEvent(&manager->table, init->context, OruChannelInitRecord_Handle(init),
                            EVENT_CLOSE, open->context, handle);
        if (open->manager)
            SlotClose(handle);
    }
    const uint32_t initCount = channels->initCount.load();
    for (uint32_t i = 0; i < initCount; i++)
    {
        OruChannelInitRecord* init = &channels->inits[i];
        if (init->index.load() < 0)
            continue;
        if (init->initEvent)
            init->initEvent(&manager->table, init->context, OruChannelInitRecord_Handle(init),
                            EVENT_UNREGISTER, nullptr, nullptr);
        SlotUninit(OruChannelInitRecord_Handle(init));
    }
}

} // namespace

/* ---- Shared with the other files of the manager ---- */

void OruChannelManager_SetHostOps(const OruChannelManagerHostOps* ops) { gHostOps.store(ops); }

const OruChannelManagerHostOps* OruChannelManager_GetHostOps(void) { return gHostOps.load(); }

OruChannelInitRecord* OruChannelTable_Find(OruChannelTable* table, const char* name)
{
    if (!table || !name)
        return nullptr;
    const uint32_t count = table->initCount.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < count && i < ORU_CHANNEL_MANAGER_TABLE_SIZE; i++)
    {
        OruChannelInitRecord* record = &table->inits[i];
        if (record->index.load() >= 0 && strcmp(record->name, name) == 0)
            return record;
    }
    return nullptr;
}

OruChannelDelivery::OruChannelDelivery(OruChannelOpenRecord* record)
    : open_(nullptr), outer_(tDelivering)
{
    if (!record || !OruCallGate_Enter(&record->deliveries))
        return;
    if (!record->manager || !record->openEvent)
    {
        OruCallGate_Leave(&record->deliveries);
        return;
    }
    open_ = record;
    tDelivering = record;
}

OruChannelDelivery::~OruChannelDelivery()
{
    if (!open_)
        return;
    tDelivering = outer_;
    OruCallGate_Leave(&open_->deliveries);
}

void OruChannelManager_ShutDeliveries(OruChannelOpenRecord* open)
{
    OruCallGate_ShutHolding(&open->deliveries, tDelivering == open ? 1 : 0);
}

const OruCallback* OruChannelManager_GetCallback(OruChannelManager* manager,
                                                 OruChannelManagerCallback slot)
{
    return OruCallback_GetSlot(manager->callbacks, slot);
}

void OruChannelManager_StopStarted(OruChannelManager* manager, OruChannelOpenRecord* open)
{
    if (open->state.load() != ORU_CHANNEL_STATE_STARTED)
        return;
    if (open->openEvent)
        open->openEvent(open->context, OruChannelOpenRecord_Handle(open), EVENT_STOP, nullptr,
                        nullptr);
    OruChannelManager_Notify(manager, open, ORU_CHANNEL_STATE_STOPPED);
    FireChannel(manager, ORU_CHANNEL_MANAGER_STOP, open);
}

void OruChannelManager_Notify(OruChannelManager* manager, OruChannelOpenRecord* open,
                              uint32_t state)
{
    if (open->state.exchange(state) == state)
        return;
    if (const OruCallback* entry =
            OruChannelManager_GetCallback(manager, ORU_CHANNEL_MANAGER_ON_CHANNEL_STATE_CHANGE))
        OruCallback_Function<OruChannelManagerStateFn>(entry)(entry->context, NameOf(open), state);
}

/* ---- Creation and teardown ---- */

OruChannelManager* OruChannelManager_NewForOwner(BOOL sharer, BOOL outOfProcess,
                                                 OruAccessControl* accessControl, const char* owner)
{
    if (!accessControl)
        return nullptr;
    OruChannelManager* manager = new (std::nothrow) oru_channel_manager{};
    if (!manager)
        return nullptr;
    bool ok = true;
    if (owner)
    {
        manager->ownerName = strdup(owner);
        ok = manager->ownerName != nullptr;
    }
    manager->hostName = OruChannelHostName_Get();
    ok = ok && manager->hostName;
    manager->outOfProcess = outOfProcess ? 1 : 0;
    manager->channelsStateOnOpen = 0;
    OruCallback_Init(manager->callbacks, kCallbackTemplate);
    manager->sharer = sharer ? 1 : 0;
    manager->accessControl = accessControl;
    ORU_CHANNEL_MANAGER* table = &manager->table;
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
    for (OruChannelTable* channels : {&manager->channels, &manager->locals})
    {
        for (size_t i = 0; i < ORU_CHANNEL_MANAGER_TABLE_SIZE; i++)
        {
            channels->inits[i].index.store(-1);
            channels->opens[i].channelId.store(-1);
        }
    }
    if (ok && outOfProcess)
    {
        manager->controlChannelCell = static_cast<void**>(calloc(1, sizeof(void*)));
        ok = manager->controlChannelCell != nullptr;
    }
    if (ok && outOfProcess && sharer)
    {
        manager->initBeginEvent = oru_event_create(TRUE, FALSE);
        manager->initFinishEvent = oru_event_create(TRUE, FALSE);
        manager->proxies = OruArrayList_New(TRUE);
        ok = manager->initBeginEvent && manager->initFinishEvent && manager->proxies;
    }
    if (!ok)
    {
        OruChannelManager_Free(manager);
        return nullptr;
    }
    return manager;
}

OruChannelManager* OruChannelManager_New(BOOL sharer, BOOL outOfProcess,
                                         OruAccessControl* accessControl)
{
    return OruChannelManager_NewForOwner(sharer, outOfProcess, accessControl, nullptr);
}

int OruChannelManager_Terminate(OruChannelManager* manager)
{
    if (!manager)
        return -1;
    const OruChannelManagerHostOps* ops = OruChannelManager_GetHostOps();
    if (manager->sharer && manager->outOfProcess && ops && ops->BeginTeardown)
        ops->BeginTeardown(manager);
    EmptyTable(manager, &manager->channels);
    EmptyTable(manager, &manager->locals);
    if (manager->sharer && manager->outOfProcess &&
        (manager->initBeginEvent || manager->initFinishEvent))
    {
        oru_event_close(manager->initBeginEvent);
        oru_event_close(manager->initFinishEvent);
        manager->initBeginEvent = nullptr;
        manager->initFinishEvent = nullptr;
        if (const OruCallback* entry =
                OruChannelManager_GetCallback(manager, ORU_CHANNEL_MANAGER_STOP_CHANNEL_HOST))
            OruCallback_Function<OruChannelManagerHostStopFn>(entry)(entry->context);
    }
    if (manager->channelHost)
    {
        if (ops && ops->HostFree)
            ops->HostFree(manager->channelHost);
        manager->channelHost = nullptr;
    }
    if (manager->platformChannelHost)
    {
        if (ops && ops->PlatformHostFree)
            ops->PlatformHostFree(manager->platformChannelHost);
        manager->platformChannelHost = nullptr;
    }
    /* The cell itself stays until the proxies, which read it, are freed. */
    if (manager->controlChannelCell && *manager->controlChannelCell)
    {
        if (ops && ops->FreeControlChannel)
            ops->FreeControlChannel(*manager->controlChannelCell);
        *manager->controlChannelCell = nullptr;
    }
    return 1;
}

void OruChannelManager_Free(OruChannelManager* manager)
{
    if (!manager)
        return;
    OruChannelManager_Terminate(manager);
    if (manager->proxies)
    {
        const OruChannelManagerHostOps* ops = OruChannelManager_GetHostOps();
        const int32_t count = OruArrayList_Count(manager->proxies);
        for (int32_t i = 0; i < count; i++)
        {
            void* proxy = OruArrayList_GetItem(manager->proxies, i);
            if (proxy && ops && ops->FreeProxy)
                ops->FreeProxy(proxy);
        }
        OruArrayList_Free(manager->proxies);
    }
    free(manager->controlChannelCell);
    if (manager->hostName)
        OruChannelHostName_Release();
    free(manager->ownerName);
    delete manager;
}

/* ---- Control ---- */

ORU_CHANNEL_MANAGER* OruChannelManager_GetInterface(OruChannelManager* manager)
{
    return manager ? &manager->table : nullptr;
}

int OruChannelManager_RegisterCallback(OruChannelManager* manager, const char* name,
                                       OruCallbackProc function, void* context)
{
    if (!manager)
        return -1;
    return OruCallback_Register(manager->callbacks, name, function, context) ? 1 : -1;
}

int OruChannelManager_SetChannelsStateOnOpen(OruChannelManager* manager, uint32_t value)
{
    if (!manager)
        return -1;
    manager->channelsStateOnOpen = value;
    return 1;
}

int OruChannelManager_Start(OruChannelManager* manager)
{
    if (!manager)
        return -1;
    if (!manager->sharer)
        return 1;
    manager->state.store(ORU_CHANNEL_MANAGER_STATE_LISTING);
    const OruChannelManagerHostOps* ops = OruChannelManager_GetHostOps();
    if (!manager->outOfProcess)
    {
        if (ops && ops->HostNew)
        {
            manager->channelHost = ops->HostNew(manager, nullptr);
            if (!manager->channelHost)
                return -1;
            manager->platformChannelHost =
                OruPlatform_ChannelHostNew(nullptr, manager->channelHost);
            /* Without a user interface's host the host loads the entries. */
            if (!manager->platformChannelHost && ops->HostLoadServerEntries)
                ops->HostLoadServerEntries(manager->channelHost);
            return 1;
        }
        /* No channel host is built in: the server entries register straight
         * into this manager's table, which is what the host does in process. */
        LoadEntries(manager, kServerLoadOrder, sizeof(kServerLoadOrder) / sizeof(char*), 1);
        return 1;
    }
    if (!ops || !ops->StartOutOfProcess)
    {
        ORU_WLOG_ERR(TAG, "No channel host is available for out-of-process channels");
        return -1;
    }
    if (ops->StartOutOfProcess(manager) < 0)
        return -1;
    manager->loaded.store(1);
    return 1;
}

int OruChannelManager_OpenLocalChannel(OruChannelManager* manager, const char* name)
{
    if (!manager)
        return -1;
    OruChannelInitRecord* init = OruChannelTable_Find(&manager->locals, name);
    if (!init || init->open.load())
        return -1;
    init->initEvent(&manager->table, init->context, OruChannelInitRecord_Handle(init), EVENT_OPEN,
                    nullptr, nullptr);
    OruChannelOpenRecord* open = init->open.load();
    if (!open || !open->manager || open->state.load() != ORU_CHANNEL_STATE_INITIAL)
        return -1;
    open->channelId.store(static_cast<int32_t>(manager->nextLocalId++));
    OruChannelManager_Notify(manager, open, ORU_CHANNEL_STATE_OPEN);
    FireChannel(manager, ORU_CHANNEL_MANAGER_OPEN, open);
    return 1;
}

int OruChannelManager_Load(OruChannelManager* manager)
{
    if (!manager)
        return -1;
    if (!manager->sharer)
        LoadEntries(manager, kClientLoadOrder, sizeof(kClientLoadOrder) / sizeof(char*), 0);
    else if (manager->outOfProcess)
    {
        const OruChannelManagerHostOps* ops = OruChannelManager_GetHostOps();
        if (ops && ops->LoadProxies)
            ops->LoadProxies(manager);
    }
    ORU_WLOG_DBG(TAG, "Starting channel manager...");
    if (OruChannelManager_Start(manager) < 0)
    {
        ORU_WLOG_DBG(TAG, "Channel manager start failed");
        return -1;
    }
    ORU_WLOG_DBG(TAG, "Start channel manager succeeded");
    if (!manager->sharer)
        return 1;
    OruChannelManager_OpenLocalChannel(manager, ORU_CHANNEL_NAME_LOCAL);
    OruChannelManager_StartOpenChannels(manager, &manager->locals);
    return 1;
}

/* ---- Queries ---- */

uint32_t OruChannelManager_GetState(OruChannelManager* manager)
{
    return manager ? manager->state.load() : 0;
}

BOOL OruChannelManager_IsOutOfProcess(OruChannelManager* manager)
{
    return manager && manager->outOfProcess ? TRUE : FALSE;
}

BOOL OruChannelManager_IsSharer(OruChannelManager* manager)
{
    return manager && manager->sharer ? TRUE : FALSE;
}

OruAccessControl* OruChannelManager_GetAccessControl(OruChannelManager* manager)
{
    return manager ? manager->accessControl : nullptr;
}

OruChannelHost* OruChannelManager_GetChannelHost(OruChannelManager* manager)
{
    return manager ? SlotGetChannelHost(&manager->table) : nullptr;
}

uint32_t OruChannelManager_GetChannelState(OruChannelManager* manager, const char* name)
{
    if (!manager)
        return ORU_CHANNEL_STATE_INVALID;
    OruChannelInitRecord* init = OruChannelTable_Find(&manager->channels, name);
    OruChannelOpenRecord* open = init ? init->open.load() : nullptr;
    if (!open)
        return ORU_CHANNEL_STATE_INVALID;
    const uint32_t state = open->state.load();
    return state > ORU_CHANNEL_STATE_INVALID ? ORU_CHANNEL_STATE_INVALID : state;
}

void* OruChannelManager_GetLocalHandle(OruChannelManager* manager, const char* name)
{
    if (!manager)
        return nullptr;
    OruChannelInitRecord* init = OruChannelTable_Find(&manager->locals, name);
    if (!init)
        return nullptr;
    if (init->flags & ORU_CHANNEL_FLAG_PROXY)
    {
        const OruChannelManagerHostOps* ops = OruChannelManager_GetHostOps();
        return ops && ops->GetProxyLocalHandle
                   ? ops->GetProxyLocalHandle(manager, OruChannelInitRecord_Handle(init))
                   : nullptr;
    }
    OruChannelOpenRecord* open = init->open.load();
    return open && open->manager ? open->context : nullptr;
}

void OruChannelManager_RestartChannelHost(OruChannelManager* manager)
{
    if (!manager || !manager->sharer || !manager->outOfProcess)
        return;
    const OruChannelManagerHostOps* ops = OruChannelManager_GetHostOps();
    if (ops && ops->RestartChannelHost)
        ops->RestartChannelHost(manager);
}

int32_t OruChannelInitHandle_GetId(OruChannelInitHandle initHandle)
{
    OruChannelInitRecord* init = OruChannelInitRecord_From(initHandle);
    return init ? init->index.load() : -1;
}
