/*
 * The channel manager's side of the session protocol: the CHANNEL
 * negotiation (list, open, start, stop and close requests), the routing of
 * channel-data frames by channel id, activation, the start of kept-stopped
 * channels and the access-control events. Runs on the session's receive
 * thread (and, for Begin and Activate, on the thread that drives the
 * session's connection sequence); see channel_manager.h.
 */
#include <cstring>
#include <memory>
#include <new>

#include "channel/channel_manager.h"
#include "channel/channel_manager_private.h"
#include "core/proto_control.h"
#include "utils/log_macros.h"

#define TAG "OruChannel"

namespace
{

using ChannelMsg = std::unique_ptr<_ORU_CHANNEL_MSG>;

ChannelMsg NewMsg(uint8_t subtype)
{
    ChannelMsg msg(new (std::nothrow) _ORU_CHANNEL_MSG{});
    if (msg)
        msg->subtype = subtype;
    return msg;
}

/* Appends {idOrFlags, name} to a message; FALSE when the message is full. */
bool AddRecord(_ORU_CHANNEL_MSG* msg, uint32_t idOrFlags, const char* name)
{
    if (msg->count >= ORU_CHANNEL_MAX_WRITTEN)
        return false;
    ORU_CHANNEL_DEF* record = &msg->channels[msg->count++];
    const size_t length = strnlen(name, ORU_CHANNEL_NAME_MAX);
    record->flags = idOrFlags;
    record->name.length = static_cast<uint8_t>(length);
    memcpy(record->name.text, name, length);
    record->name.text[length] = '\0';
    return true;
}

/* The body of a CHANNEL message to send, traced once it is written. */
int WriteTracedBody(OruStream* stream, void* record)
{
    auto* msg = static_cast<_ORU_CHANNEL_MSG*>(record);
    const int result = OruProto_WriteChannelMsg(stream, msg);
    if (result == 1)
        OruProto_TraceChannelMsg(msg, FALSE);
    return result;
}

/* Frames, traces and writes one CHANNEL message; the "Write" result, or -1
 * when the message is missing, cannot be framed or nobody writes. */
int SendMsg(OruChannelManager* manager, _ORU_CHANNEL_MSG* msg)
{
    if (!msg)
        return -1;
    return OruProto_SendMsg(OruChannelManager_GetCallback(manager, ORU_CHANNEL_MANAGER_WRITE),
                            ORU_CHANNEL_MSG, 0, WriteTracedBody, msg, 512);
}

/* The live registration of the channel table named by a received record:
 * its length and bytes must match exactly. */
OruChannelInitRecord* FindRecord(OruChannelManager* manager, const ORU_CHANNEL_DEF* record)
{
    if (record->name.length > ORU_CHANNEL_NAME_MAX ||
        strnlen(record->name.text, record->name.length) != record->name.length)
        return nullptr;
    return OruChannelTable_Find(&manager->channels, record->name.text);
}

/* Records of a received message, never more than the record holds. */
uint16_t RecordCount(const _ORU_CHANNEL_MSG* msg)
{
    return msg->count > ORU_CHANNEL_MAX_RECORDS ? ORU_CHANNEL_MAX_RECORDS : msg->count;
}

void FireOpen(OruChannelManager* manager, OruChannelOpenRecord* open)
{
    if (const OruCallback* entry = OruChannelManager_GetCallback(manager, ORU_CHANNEL_MANAGER_OPEN))
        OruCallback_Function<OruChannelManagerChannelFn>(entry)(
            entry->context, open->init ? open->init->name : "", open->channelId.load(),
            open->context);
}

/* Raises EVENT_OPEN on a registration that has no opening yet; its new
 * open record when the channel opened a fresh one, else NULL. */
OruChannelOpenRecord* OpenChannel(OruChannelManager* manager, OruChannelInitRecord* init)
{
    if (!init || init->open.load() || !init->initEvent)
        return nullptr;
    init->initEvent(&manager->table, init->context, OruChannelInitRecord_Handle(init), EVENT_OPEN,
                    nullptr, nullptr);
    OruChannelOpenRecord* open = init->open.load();
    if (!open || !open->manager || open->state.load() != ORU_CHANNEL_STATE_INITIAL)
        return nullptr;
    return open;
}

void StartOpen(OruChannelManager* manager, OruChannelOpenRecord* open)
{
    if (open->openEvent)
        open->openEvent(open->context, OruChannelOpenRecord_Handle(open), EVENT_START, nullptr,
                        nullptr);
    OruChannelManager_Notify(manager, open, ORU_CHANNEL_STATE_STARTED);
}

/* Sharer, state 1: answers with every registration, in table order. */
void OnListReq(OruChannelManager* manager)
{
    ChannelMsg rsp = NewMsg(ORU_CHANNEL_LIST_RSP);
    if (rsp)
    {
        const uint32_t keepStopped = manager->channelsStateOnOpen == 1 ? 1 : 0;
        const uint32_t count = manager->channels.initCount.load();
        for (uint32_t i = 0; i < count; i++)
        {
            OruChannelInitRecord* init = &manager->channels.inits[i];
            if (init->index.load() < 0)
                continue;
            init->keepStopped = keepStopped;
            AddRecord(rsp.get(), keepStopped << 2, init->name);
        }
        SendMsg(manager, rsp.get());
    }
    manager->state.store(ORU_CHANNEL_MANAGER_STATE_LISTED);
}

/* Viewer, state 1: opens the common channels and asks the sharer for them. */
void OnListRsp(OruChannelManager* manager, const _ORU_CHANNEL_MSG* msg)
{
    ChannelMsg req = NewMsg(ORU_CHANNEL_OPEN_REQ);
    const uint16_t count = RecordCount(msg);
    for (uint16_t i = 0; i < count && req; i++)
    {
        const ORU_CHANNEL_DEF* record = &msg->channels[i];
        OruChannelOpenRecord* open = OpenChannel(manager, FindRecord(manager, record));
        if (!open)
            continue;
        OruChannelManager_Notify(manager, open, ORU_CHANNEL_STATE_OPEN);
        open->init->keepStopped = (record->flags & ORU_CHANNEL_LIST_KEEP_STOPPED) ? 1 : 0;
        AddRecord(req.get(), record->flags, open->init->name);
    }
    SendMsg(manager, req.get());
    manager->state.store(ORU_CHANNEL_MANAGER_STATE_LISTED);
}

/* Sharer, state 2: opens each requested channel and gives it the next id. */
int OnOpenReq(OruChannelManager* manager, const _ORU_CHANNEL_MSG* msg)
{
    ChannelMsg rsp = NewMsg(ORU_CHANNEL_OPEN_RSP);
    if (!rsp)
        return -1;
    const uint16_t count = RecordCount(msg);
    for (uint16_t i = 0; i < count; i++)
    {
        const ORU_CHANNEL_DEF* record = &msg->channels[i];
        OruChannelOpenRecord* open = nullptr;
        /* Ids travel in a frame's type byte: a peer that asks for more
         * channels than ids exist is refused, never given a wrapped id. */
        if (manager->nextChannelId <= ORU_CHANNEL_MANAGER_MAX_CHANNEL_ID)
            open = OpenChannel(manager, FindRecord(manager, record));
        uint32_t idOrFlags = ORU_CHANNEL_OPEN_REFUSED;
        if (open)
        {
            idOrFlags = manager->nextChannelId++;
            open->channelId.store(static_cast<int32_t>(idOrFlags));
            OruChannelManager_Notify(manager, open, ORU_CHANNEL_STATE_OPEN);
            FireOpen(manager, open);
        }
        ORU_CHANNEL_DEF* answer = &rsp->channels[rsp->count++];
        *answer = *record;
        answer->flags = idOrFlags;
    }
    manager->state.store(ORU_CHANNEL_MANAGER_STATE_OPENED);
    return SendMsg(manager, rsp.get());
}

/* Viewer, state 2: takes the ids the sharer gave. */
void OnOpenRsp(OruChannelManager* manager, const _ORU_CHANNEL_MSG* msg)
{
    const uint16_t count = RecordCount(msg);
    for (uint16_t i = 0; i < count; i++)
    {
        const ORU_CHANNEL_DEF* record = &msg->channels[i];
        if (record->flags > ORU_CHANNEL_MANAGER_MAX_CHANNEL_ID)
            continue;
        OruChannelInitRecord* init = FindRecord(manager, record);
        OruChannelOpenRecord* open = init ? init->open.load() : nullptr;
        if (!open || !open->manager || open->state.load() != ORU_CHANNEL_STATE_OPEN)
            continue;
        open->channelId.store(static_cast<int32_t>(record->flags));
        FireOpen(manager, open);
    }
    manager->state.store(ORU_CHANNEL_MANAGER_STATE_OPENED);
}

/* Either side, any state: closes channels the peer may close. */
void OnCloseReq(OruChannelManager* manager, const _ORU_CHANNEL_MSG* msg)
{
    const uint16_t count = RecordCount(msg);
    for (uint16_t i = 0; i < count; i++)
    {
        OruChannelInitRecord* init = FindRecord(manager, &msg->channels[i]);
        OruChannelOpenRecord* open = init ? init->open.load() : nullptr;
        if (!open || !open->manager || !open->peerMayClose)
            continue;
        OruChannelOpenHandle handle = OruChannelOpenRecord_Handle(open);
        /* A started channel is stopped first, as at teardown, so that its
         * worker has ended before it is asked to free itself. */
        OruChannelManager_StopStarted(manager, open);
        if (init->initEvent)
            init->initEvent(&manager->table, init->context, OruChannelInitRecord_Handle(init),
                            EVENT_CLOSE, open->context, handle);
        if (open->manager)
            manager->table.Close(handle);
        manager->table.Uninit(OruChannelInitRecord_Handle(init));
    }
}

/* Either side, any state: starts the named channels. */
void OnStartReq(OruChannelManager* manager, const _ORU_CHANNEL_MSG* msg)
{
    const uint16_t count = RecordCount(msg);
    for (uint16_t i = 0; i < count; i++)
    {
        OruChannelInitRecord* init = FindRecord(manager, &msg->channels[i]);
        OruChannelOpenRecord* open = init ? init->open.load() : nullptr;
        /* Only a negotiated channel that is not running may be started: a
         * peer cannot start a channel twice or one it was refused. */
        if (!open || !open->manager || open->channelId.load() < 0)
            continue;
        const uint32_t state = open->state.load();
        if (state != ORU_CHANNEL_STATE_OPEN && state != ORU_CHANNEL_STATE_STOPPED)
            continue;
        StartOpen(manager, open);
    }
}

/* Either side, any state: passes event 6 to the init event function; the
 * channel's state does not change. */
void OnStopReq(OruChannelManager* manager, const _ORU_CHANNEL_MSG* msg)
{
    const uint16_t count = RecordCount(msg);
    for (uint16_t i = 0; i < count; i++)
    {
        OruChannelInitRecord* init = FindRecord(manager, &msg->channels[i]);
        OruChannelOpenRecord* open = init ? init->open.load() : nullptr;
        if (!open || !open->manager || !init->initEvent)
            continue;
        init->initEvent(&manager->table, init->context, OruChannelInitRecord_Handle(init),
                        EVENT_STOP, open->context, OruChannelOpenRecord_Handle(open));
    }
}

int OnChannelMsg(OruChannelManager* manager, const ORU_MSG_FRAME* frame)
{
    ChannelMsg msg = NewMsg(0);
    if (!msg)
        return -1;
    OruStream stream{};
    if (!OruStream_Init(&stream, frame->body, frame->body_length, FALSE))
        return -1;
    const int read = OruProto_ReadChannelMsg(&stream, msg.get());
    OruStream_Uninit(&stream);
    if (read != 1)
        return -1;
    OruProto_TraceChannelMsg(msg.get(), TRUE);
    const uint32_t state = manager->state.load();
    switch (msg->subtype)
    {
    case ORU_CHANNEL_LIST_REQ:
        if (manager->sharer && state == ORU_CHANNEL_MANAGER_STATE_LISTING)
            OnListReq(manager);
        break;
    case ORU_CHANNEL_LIST_RSP:
        if (!manager->sharer && state == ORU_CHANNEL_MANAGER_STATE_LISTING)
            OnListRsp(manager, msg.get());
        break;
    case ORU_CHANNEL_OPEN_REQ:
        if (manager->sharer && state == ORU_CHANNEL_MANAGER_STATE_LISTED)
            return OnOpenReq(manager, msg.get());
        break;
    case ORU_CHANNEL_OPEN_RSP:
        if (!manager->sharer && state == ORU_CHANNEL_MANAGER_STATE_LISTED)
            OnOpenRsp(manager, msg.get());
        break;
    case ORU_CHANNEL_CLOSE_REQ:
        OnCloseReq(manager, msg.get());
        break;
    case ORU_CHANNEL_START_REQ:
        OnStartReq(manager, msg.get());
        break;
    case ORU_CHANNEL_STOP_REQ:
        OnStopReq(manager, msg.get());
        break;
    default:
        break;
    }
    return 1;
}

/* The frame record's lengths must describe one frame: a header of 4 or 6
 * bytes right before the body, and nothing beyond the frame. */
bool FrameIsConsistent(const ORU_MSG_FRAME* frame)
{
    if (frame->header_size != ORU_FRAME_SHORT_HEADER_SIZE &&
        frame->header_size != ORU_FRAME_LONG_HEADER_SIZE)
        return false;
    if (frame->body_length > ORU_PROTO_MAX_BODY_LENGTH)
        return false;
    if (static_cast<uint64_t>(frame->header_size) + frame->body_length != frame->frame_length)
        return false;
    if (frame->body_length > 0 && !frame->body)
        return false;
    return !frame->frame || !frame->body || frame->body == frame->frame + frame->header_size;
}

} // namespace

int OruChannelManager_Begin(OruChannelManager* manager)
{
    if (!manager)
        return -1;
    if (manager->sharer)
        return 1;
    ChannelMsg req = NewMsg(ORU_CHANNEL_LIST_REQ);
    if (!req)
        return -1;
    const uint32_t count = manager->channels.initCount.load();
    for (uint32_t i = 0; i < count; i++)
    {
        const OruChannelInitRecord* init = &manager->channels.inits[i];
        if (init->index.load() >= 0)
            AddRecord(req.get(), 0, init->name);
    }
    const int result = SendMsg(manager, req.get());
    if (result > 0)
        manager->state.store(ORU_CHANNEL_MANAGER_STATE_LISTING);
    return result;
}

int OruChannelManager_RecvMsg(OruChannelManager* manager, const ORU_MSG_FRAME* frame)
{
    if (!manager || !frame)
        return -1;
    const uint8_t kind = OruProto_GetFrameKind(frame);
    if (kind != ORU_FRAME_KIND_CHANNEL &&
        !(kind == ORU_FRAME_KIND_MESSAGE && frame->msg_type == ORU_CHANNEL_MSG))
        return 1;
    if (!FrameIsConsistent(frame))
    {
        ORU_WLOG_ERR(TAG, "Received frame with inconsistent lengths");
        return -1;
    }
    if (kind == ORU_FRAME_KIND_CHANNEL)
    {
        OruChannelManager_RecvChannelIrpMsg(manager, frame);
        return 1;
    }
    return OnChannelMsg(manager, frame);
}

int OruChannelManager_RecvChannelIrpMsg(OruChannelManager* manager, const ORU_MSG_FRAME* frame)
{
    if (!manager || !frame)
        return -1;
    const int32_t channelId = frame->msg_type;
    OruChannelOpenRecord* found = nullptr;
    const uint32_t count = manager->channels.openCount.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < count && !found; i++)
    {
        OruChannelOpenRecord* open = &manager->channels.opens[i];
        if (open->channelId.load() == channelId)
            found = open;
    }
    /* The record is read, and its handler run, inside its delivery gate: a
     * Close on another thread waits for the delivery before it clears the
     * record and the channel frees its object. */
    OruChannelDelivery delivery(found);
    OruChannelOpenRecord* target = delivery.get();
    if (!target)
    {
        ORU_WLOG_ERR(TAG, "Received IRP for invalid channel id: %d", channelId);
        return -1;
    }
    OruChannelOpenHandle handle = OruChannelOpenRecord_Handle(target);
    if (target->deliverIrp)
    {
        ORU_IO_REQUEST irp;
        OruIoRequest_Init(&irp);
        OruIoBuffer_Init(&irp.input);
        irp.flags = 0;
        irp.type = ORU_CHANNEL_IRP_RECV;
        irp.input.size = frame->body_length;
        irp.input.data = frame->body;
        irp.complete = OruIoRequest_CompleteDefault;
        irp.callee = manager;
        target->openEvent(target->context, handle, EVENT_IRP, &irp, nullptr);
    }
    else
        target->openEvent(target->context, handle, EVENT_DATA, frame->body,
                          OruChannelEvent_Arg(frame->body_length));
    return 1;
}

int OruChannelManager_Activate(OruChannelManager* manager)
{
    if (!manager || manager->state.load() != ORU_CHANNEL_MANAGER_STATE_OPENED)
        return -1;
    OruChannelManager_StartOpenChannels(manager, &manager->channels);
    return 1;
}

void OruChannelManager_StartOpenChannels(OruChannelManager* manager, OruChannelTable* table)
{
    const uint32_t count = table->openCount.load();
    for (uint32_t i = 0; i < count; i++)
    {
        OruChannelOpenRecord* open = &table->opens[i];
        if (!open->manager || open->channelId.load() < 0 ||
            open->state.load() != ORU_CHANNEL_STATE_OPEN)
            continue;
        if (open->init && open->init->keepStopped)
            OruChannelManager_Notify(manager, open, ORU_CHANNEL_STATE_STOPPED);
        else
            StartOpen(manager, open);
    }
}

int OruChannelManager_StartStoppedChannels(OruChannelManager* manager)
{
    if (!manager)
        return -1;
    ChannelMsg req = NewMsg(ORU_CHANNEL_START_REQ);
    if (!req)
        return -1;
    const uint32_t count = manager->channels.openCount.load();
    for (uint32_t i = 0; i < count; i++)
    {
        OruChannelOpenRecord* open = &manager->channels.opens[i];
        if (!open->manager || open->channelId.load() < 0 || !open->init ||
            !open->init->keepStopped || open->state.load() != ORU_CHANNEL_STATE_STOPPED)
            continue;
        StartOpen(manager, open);
        AddRecord(req.get(), 0, open->init->name);
    }
    if (req->count == 0)
        return 0;
    return SendMsg(manager, req.get());
}

void OruChannelManager_OnAccessControlEnable(OruChannelManager* manager, uint16_t featureId)
{
    if (!manager)
        return;
    void* feature = OruChannelEvent_Arg(featureId);
    const uint32_t count = manager->channels.openCount.load();
    for (uint32_t i = 0; i < count; i++)
    {
        OruChannelOpenRecord* open = &manager->channels.opens[i];
        if (!open->manager || open->channelId.load() < 0)
            continue;
        if (open->state.load() == ORU_CHANNEL_STATE_STARTED && open->openEvent)
            open->openEvent(open->context, OruChannelOpenRecord_Handle(open), EVENT_ACCESS, feature,
                            nullptr);
        else if (OruChannelInitRecord* init = open->init; init && init->initEvent)
            init->initEvent(&manager->table, init->context, OruChannelInitRecord_Handle(init),
                            EVENT_ACCESS, feature, nullptr);
    }
}
