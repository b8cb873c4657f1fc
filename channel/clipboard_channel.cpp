/*
 * The clipboard channel (see clipboard_channel.h): entry and event
 * functions, the record with its default handlers, the request queue and
 * worker, the codec and the trace, and the format-name helpers.
 */
#include "channel/clipboard_channel.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include <winpr/print.h>
#include <winpr/wlog.h>

#include "channel/request_worker.h"
#include "utils/event.h"
#include "utils/log_macros.h"
#include "utils/thread_loop.h"

#define TAG "OruClipboard"

namespace
{

const char* const kStandardNames[] = {
    "CF_RAW",  "CF_TEXT",        "CF_BITMAP",      "CF_METAFILEPICT", "CF_SYLK",    "CF_DIF",
    "CF_TIFF", "CF_OEMTEXT",     "CF_DIB",         "CF_PALETTE",      "CF_PENDATA", "CF_RIFF",
    "CF_WAVE", "CF_UNICODETEXT", "CF_ENHMETAFILE", "CF_HDROP",        "CF_LOCALE",  "CF_DIBV5",
};
constexpr uint32_t kStandardCount = sizeof(kStandardNames) / sizeof(kStandardNames[0]);

/* ---- Queue and worker ---- */

BOOL OnRequest(void* context, uint32_t)
{
    return OruClipboardChannel_CheckEventHandle(static_cast<OruClipboardChannel*>(context)) > 0;
}

/* ---- Sending ---- */

int SendTraced(OruClipboardChannel* channel, ORU_CLIPBOARD_MSG* msg)
{
    if (!channel || !msg)
        return -1;
    OruProto_TraceClipboardMsg(msg, FALSE);
    return OruClipboardChannel_SendMsg(channel, msg);
}

/* Sends a message of a type that carries only the u16 value. */
int SendValue(OruClipboardChannel* channel, OruClipboardMsgFn send, uint8_t type, uint16_t value)
{
    ORU_CLIPBOARD_MSG* msg = new (std::nothrow) ORU_CLIPBOARD_MSG{};
    if (!msg)
        return -1;
    msg->type = type;
    msg->value = value;
    const int result = send ? send(channel, msg) : -1;
    delete msg;
    return result;
}

/* ---- Default handlers ---- */

int DefaultOnCapabilitiesReq(OruClipboardChannel* channel, ORU_CLIPBOARD_MSG*)
{
    if (!channel->isServer)
        return -1;
    return SendValue(channel, channel->SendCapabilitiesRsp, ORU_CLIPBOARD_CAPABILITIES_RSP, 0);
}

int DefaultOnCapabilitiesRsp(OruClipboardChannel* channel, ORU_CLIPBOARD_MSG*)
{
    if (channel->isServer)
        return -1;
    const uint32_t state =
        channel->GetControlState ? channel->GetControlState(channel) : channel->controlState;
    return SendValue(channel, channel->SendControlReq, ORU_CLIPBOARD_CONTROL_REQ,
                     static_cast<uint16_t>(state));
}

int DefaultOnControlReq(OruClipboardChannel* channel, ORU_CLIPBOARD_MSG* msg)
{
    if (!channel->isServer)
        return -1;
    return SendValue(channel, channel->SendControlRsp, ORU_CLIPBOARD_CONTROL_RSP, msg->value);
}

int DefaultOnControlRsp(OruClipboardChannel* channel, ORU_CLIPBOARD_MSG*)
{
    return channel->isServer ? -1 : 1;
}

int DefaultOnSuspendReq(OruClipboardChannel* channel, ORU_CLIPBOARD_MSG*)
{
    return SendValue(channel, channel->SendSuspendRsp, ORU_CLIPBOARD_SUSPEND_RSP, 0);
}

int DefaultOnResumeReq(OruClipboardChannel* channel, ORU_CLIPBOARD_MSG*)
{
    return SendValue(channel, channel->SendResumeRsp, ORU_CLIPBOARD_RESUME_RSP, 0);
}

int DefaultOnNothing(OruClipboardChannel*, ORU_CLIPBOARD_MSG*) { return 1; }

OruClipboardMsgFn HandlerOf(OruClipboardChannel* channel, uint8_t type)
{
    switch (type)
    {
    case ORU_CLIPBOARD_CAPABILITIES_REQ:
        return channel->OnCapabilitiesReq;
    case ORU_CLIPBOARD_CAPABILITIES_RSP:
        return channel->OnCapabilitiesRsp;
    case ORU_CLIPBOARD_CONTROL_REQ:
        return channel->OnControlReq;
    case ORU_CLIPBOARD_CONTROL_RSP:
        return channel->OnControlRsp;
    case ORU_CLIPBOARD_SUSPEND_REQ:
        return channel->OnSuspendReq;
    case ORU_CLIPBOARD_SUSPEND_RSP:
        return channel->OnSuspendRsp;
    case ORU_CLIPBOARD_RESUME_REQ:
        return channel->OnResumeReq;
    case ORU_CLIPBOARD_RESUME_RSP:
        return channel->OnResumeRsp;
    case ORU_CLIPBOARD_FORMAT_LIST_REQ:
        return channel->OnFormatListReq;
    case ORU_CLIPBOARD_FORMAT_LIST_RSP:
        return channel->OnFormatListRsp;
    case ORU_CLIPBOARD_FORMAT_DATA_REQ:
        return channel->OnFormatDataReq;
    case ORU_CLIPBOARD_FORMAT_DATA_RSP:
        return channel->OnFormatDataRsp;
    default:
        return nullptr;
    }
}

bool IsKnownType(uint8_t type)
{
    return type >= ORU_CLIPBOARD_CAPABILITIES_REQ && type <= ORU_CLIPBOARD_FORMAT_DATA_RSP;
}

bool HasValue(uint8_t type)
{
    return (type >= ORU_CLIPBOARD_CAPABILITIES_REQ && type <= ORU_CLIPBOARD_RESUME_RSP) ||
           type == ORU_CLIPBOARD_FORMAT_LIST_RSP;
}

/* Reads the feature right again: an enable that arrives while the channel
 * is open but not started goes to the init event function, which has no
 * record to tell. */
void RefreshEnabled(OruClipboardChannel* channel)
{
    if (channel->channelInterface && channel->channelInterface->IsEnabled &&
        channel->channelInterface->IsEnabled(channel->openHandle, ORU_CLIPBOARD_FEATURE_ID) > 0)
        channel->enabled.store(1);
}

/* The record of a side. */
OruClipboardChannel* ChannelNewForSide(BOOL server)
{
    OruClipboardChannel* channel = OruClipboardChannel_New();
    if (!channel)
        return nullptr;
    channel->server = server;
    channel->isServer = server ? 1 : 0;
    return channel;
}

/* The record's life for the init event functions of both sides. */
constexpr quor::channel::RecordKind<OruClipboardChannel> kRecord = {
    .make = ChannelNewForSide,
    .openEvent = OruClipboardChannel_OpenEvent,
    .opened = RefreshEnabled,
    .stop = OruClipboardChannel_Stop,
    .destroy = OruClipboardChannel_Free,
};

} // namespace

/* ---- Entry and event functions ---- */

int OruClipboardClient_ChannelEntry(ORU_CHANNEL_MANAGER* channelInterface)
{
    return quor::channel::RegisterChannel(channelInterface, ORU_CHANNEL_NAME_CLIPBOARD,
                                          ORU_CHANNEL_FLAGS_CLIENT_STANDARD,
                                          OruClipboardClient_InitEvent);
}

int OruClipboardServer_ChannelEntry(ORU_CHANNEL_MANAGER* channelInterface)
{
    return quor::channel::RegisterChannel(channelInterface, ORU_CHANNEL_NAME_CLIPBOARD,
                                          ORU_CHANNEL_FLAGS_SERVER_STANDARD,
                                          OruClipboardServer_InitEvent);
}

int OruClipboardClient_InitEvent(ORU_CHANNEL_MANAGER* channelInterface, void* context,
                                 OruChannelInitHandle initHandle, int event, void* arg1, void* arg2)
{
    return quor::channel::RecordInitEvent<kRecord, FALSE>(channelInterface, context, initHandle,
                                                          event, arg1, arg2);
}

int OruClipboardServer_InitEvent(ORU_CHANNEL_MANAGER* channelInterface, void* context,
                                 OruChannelInitHandle initHandle, int event, void* arg1, void* arg2)
{
    return quor::channel::RecordInitEvent<kRecord, TRUE>(channelInterface, context, initHandle,
                                                         event, arg1, arg2);
}

int OruClipboardChannel_OpenEvent(void* context, OruChannelOpenHandle, int event, void* arg1, void*)
{
    auto* channel = static_cast<OruClipboardChannel*>(context);
    if (!channel)
        return -1;
    switch (event)
    {
    case EVENT_IRP:
        return quor::channel::QueueRequest(channel->queue, static_cast<ORU_IO_REQUEST*>(arg1),
                                           ORU_CLIPBOARD_STOP_REQUEST);
    case EVENT_START:
        if (channel->OnChannelEvent)
            channel->OnChannelEvent(channel, EVENT_START);
        RefreshEnabled(channel);
        if (channel->channelInterface && channel->channelInterface->Start)
            (void)channel->channelInterface->Start(channel->openHandle);
        if (!channel->isServer)
            return SendValue(channel, channel->SendCapabilitiesReq, ORU_CLIPBOARD_CAPABILITIES_REQ,
                             0);
        return 1;
    case EVENT_STOP:
    {
        if (channel->OnChannelEvent)
            channel->OnChannelEvent(channel, EVENT_STOP);
        OruClipboardChannel_Stop(channel);
        return 1;
    }
    case EVENT_SUSPEND:
    case EVENT_RESUME:
        if (channel->OnChannelEvent)
            channel->OnChannelEvent(channel, event);
        return 1;
    case EVENT_ACCESS:
        if (static_cast<uint16_t>(reinterpret_cast<uintptr_t>(arg1)) == ORU_CLIPBOARD_FEATURE_ID)
        {
            channel->enabled.store(1);
            if (channel->OnAccessEnabled)
                channel->OnAccessEnabled(channel);
        }
        return 1;
    default:
        return 1;
    }
}

/* ---- The record ---- */

OruClipboardChannel* OruClipboardChannel_New(void)
{
    OruClipboardChannel* channel = new (std::nothrow) oru_clipboard_channel{};
    if (!channel)
        return nullptr;
    channel->Start = OruClipboardChannel_Start;
    channel->Stop = OruClipboardChannel_Stop;
    channel->GetEventHandle = OruClipboardChannel_GetEventHandle;
    channel->CheckEventHandle = OruClipboardChannel_CheckEventHandle;
    for (OruClipboardMsgFn* slot :
         {&channel->SendCapabilitiesReq, &channel->SendCapabilitiesRsp, &channel->SendControlReq,
          &channel->SendControlRsp, &channel->SendSuspendReq, &channel->SendSuspendRsp,
          &channel->SendResumeReq, &channel->SendResumeRsp})
        *slot = SendTraced;
    channel->SendFormatListReq = OruClipboardChannel_SendFormatListReq;
    channel->SendFormatListRsp = OruClipboardChannel_SendFormatListRsp;
    channel->SendFormatDataReq = OruClipboardChannel_SendFormatDataReq;
    channel->SendFormatDataRsp = OruClipboardChannel_SendFormatDataRsp;
    channel->OnCapabilitiesReq = DefaultOnCapabilitiesReq;
    channel->OnCapabilitiesRsp = DefaultOnCapabilitiesRsp;
    channel->OnControlReq = DefaultOnControlReq;
    channel->OnControlRsp = DefaultOnControlRsp;
    channel->OnSuspendReq = DefaultOnSuspendReq;
    channel->OnResumeReq = DefaultOnResumeReq;
    for (OruClipboardMsgFn* slot :
         {&channel->OnSuspendRsp, &channel->OnResumeRsp, &channel->OnFormatListReq,
          &channel->OnFormatListRsp, &channel->OnFormatDataReq, &channel->OnFormatDataRsp})
        *slot = DefaultOnNothing;
    channel->GetControlState = OruClipboardChannel_GetControlState;
    channel->SetControlState = OruClipboardChannel_SetControlState;
    channel->controlState = 1;
    if (!quor::channel::MakeQueue(&channel->queue, &channel->stopEvent))
    {
        delete channel;
        return nullptr;
    }
    return channel;
}

void OruClipboardChannel_Free(OruClipboardChannel* channel)
{
    if (!channel)
        return;
    OruClipboardChannel_Stop(channel);
    quor::channel::FreeQueue(&channel->queue, &channel->stopEvent, std::nullopt);
    delete channel;
}

void OruClipboardChannel_ThreadProc(OruClipboardChannel* channel)
{
    OruSetThreadName("OruClipboard");
    if (OruThreadLoop_RunWork(channel->stopEvent, OruClipboardChannel_GetEventHandle(channel),
                              OnRequest, channel) < 0)
        ORU_WLOG_ERR(TAG, "The clipboard channel's worker failed to wait");
}

int OruClipboardChannel_Start(OruClipboardChannel* channel)
{
    if (!channel || !channel->queue)
        return 1;
    /* A worker that cannot start is logged; the channel stays usable
     * through its event handle. */
    (void)quor::channel::StartWorker(
        channel->worker, [channel] { OruClipboardChannel_ThreadProc(channel); },
        "clipboard channel's");
    return 1;
}

int OruClipboardChannel_Stop(OruClipboardChannel* channel)
{
    if (channel)
        quor::channel::StopWorker(channel->worker, channel->queue, channel->stopEvent,
                                  ORU_CLIPBOARD_STOP_REQUEST);
    return 1;
}

HANDLE OruClipboardChannel_GetEventHandle(OruClipboardChannel* channel)
{
    return channel && channel->queue ? OruIoQueue_GetDataEvent(channel->queue) : nullptr;
}

int OruClipboardChannel_CheckEventHandle(OruClipboardChannel* channel)
{
    if (!channel)
        return 1;
    return quor::channel::HandleNextReceived(
        channel->queue, ORU_CLIPBOARD_STOP_REQUEST,
        [channel](const uint8_t* data, size_t size)
        { return OruClipboardChannel_RecvMsg(channel, data, size); });
}

uint32_t OruClipboardChannel_GetControlState(OruClipboardChannel* channel)
{
    return channel ? channel->controlState : 0;
}

int OruClipboardChannel_SetControlState(OruClipboardChannel* channel, uint32_t state)
{
    if (channel)
        channel->controlState = state;
    return 1;
}

int OruClipboardChannel_RecvMsg(OruClipboardChannel* channel, const uint8_t* data, size_t size)
{
    if (!channel || (!data && size > 0))
        return -1;
    OruStream stream{};
    if (!OruStream_Init(&stream, const_cast<uint8_t*>(data), size, FALSE))
        return -1;
    /* The decoded form has room for a whole list; it lives on the heap to
     * keep the processing thread's stack small. */
    ORU_CLIPBOARD_MSG* msg = new (std::nothrow) ORU_CLIPBOARD_MSG{};
    int result = msg ? OruProto_ReadClipboardMsg(&stream, msg) : -1;
    OruStream_Uninit(&stream);
    if (!msg)
        return -1;
    if (result > 0 && msg->type != ORU_CLIPBOARD_CAPABILITIES_REQ &&
        msg->type != ORU_CLIPBOARD_CAPABILITIES_RSP && !channel->enabled.load())
        result = -1;
    if (result > 0 && IsKnownType(msg->type))
    {
        OruProto_TraceClipboardMsg(msg, TRUE);
        OruClipboardMsgFn handler = HandlerOf(channel, msg->type);
        result = handler ? handler(channel, msg) : 1;
    }
    free(msg->formatData);
    delete msg;
    return result;
}

int OruClipboardChannel_SendMsg(OruClipboardChannel* channel, ORU_CLIPBOARD_MSG* msg)
{
    if (!channel || !msg || !channel->channelInterface || !channel->channelInterface->Call)
        return -1;
    OruStreamPtr stream(OruStream_New(nullptr, 512, TRUE));
    if (!stream || OruProto_WriteClipboardMsg(stream.get(), msg) != 1)
        return -1;
    ORU_IO_REQUEST irp;
    OruIoRequest_Init(&irp);
    irp.type = ORU_IO_REQUEST_SEND;
    irp.input.data = OruStream_Buffer(stream.get());
    irp.input.size = static_cast<uint32_t>(OruStream_GetPosition(stream.get()));
    irp.caller = channel;
    return channel->channelInterface->Call(channel->openHandle, &irp, -1);
}

int OruClipboardChannel_SendFormatListReq(OruClipboardChannel* channel, ORU_CLIPBOARD_MSG* msg)
{
    return SendTraced(channel, msg);
}

int OruClipboardChannel_SendFormatListRsp(OruClipboardChannel* channel, ORU_CLIPBOARD_MSG* msg)
{
    return SendTraced(channel, msg);
}

int OruClipboardChannel_SendFormatDataReq(OruClipboardChannel* channel, ORU_CLIPBOARD_MSG* msg)
{
    return SendTraced(channel, msg);
}

int OruClipboardChannel_SendFormatDataRsp(OruClipboardChannel* channel, ORU_CLIPBOARD_MSG* msg)
{
    return SendTraced(channel, msg);
}

/* ---- Codec ---- */

int OruProto_WriteClipboardMsg(OruStream* stream, ORU_CLIPBOARD_MSG* msg)
{
    if (!stream || !msg || !OruStream_CheckSafeWrite(stream, 2))
        return -1;
    OruStream_WriteU8(stream, msg->type);
    OruStream_WriteU8(stream, msg->flags);
    if (HasValue(msg->type))
    {
        if (!OruStream_CheckSafeWrite(stream, 2))
            return -1;
        OruStream_WriteU16(stream, msg->value);
        return 1;
    }
    switch (msg->type)
    {
    case ORU_CLIPBOARD_FORMAT_LIST_REQ:
    {
        if (msg->formatCount > ORU_CLIPBOARD_MAX_WIRE_FORMATS)
            msg->formatCount = ORU_CLIPBOARD_MAX_WIRE_FORMATS;
        if (!OruStream_CheckSafeWrite(stream, 3))
            return -1;
        OruStream_WriteU16(stream, msg->value);
        OruStream_WriteU8(stream, static_cast<uint8_t>(msg->formatCount));
        for (uint16_t i = 0; i < msg->formatCount; i++)
        {
            ORU_CLIPBOARD_FORMAT* format = &msg->formats[i];
            /* The record's text must end at its length, which WriteString256
             * sends as the terminator. */
            format->formatName.text[format->formatName.length] = '\0';
            if (!OruStream_CheckSafeWrite(stream, 4))
                return -1;
            OruStream_WriteU32(stream, format->formatId);
            if (OruProto_WriteString256(stream, &format->formatName) != 1)
                return -1;
        }
        return 1;
    }
    case ORU_CLIPBOARD_FORMAT_DATA_REQ:
        if (!OruStream_CheckSafeWrite(stream, 6))
            return -1;
        OruStream_WriteU16(stream, msg->value);
        OruStream_WriteU32(stream, msg->formatId);
        return 1;
    case ORU_CLIPBOARD_FORMAT_DATA_RSP:
        if ((msg->formatSize > 0 && !msg->formatData) ||
            !OruStream_CheckSafeWrite(stream, 10 + static_cast<size_t>(msg->formatSize)))
            return -1;
        OruStream_WriteU16(stream, msg->value);
        OruStream_WriteU32(stream, msg->formatId);
        OruStream_WriteU32(stream, msg->formatSize);
        if (msg->formatSize > 0)
            OruStream_Write(stream, msg->formatData, msg->formatSize);
        return 1;
    default:
        return 1;
    }
}

int OruProto_ReadClipboardMsg(OruStream* stream, ORU_CLIPBOARD_MSG* msg)
{
    if (!stream || !msg || !OruStream_CheckSafeRead(stream, 2))
        return -1;
    msg->formatData = nullptr;
    msg->formatSize = 0;
    msg->type = OruStream_ReadU8(stream);
    msg->flags = OruStream_ReadU8(stream);
    if (!IsKnownType(msg->type))
        return 1;
    if (HasValue(msg->type))
    {
        if (!OruStream_CheckSafeRead(stream, 2))
            return -1;
        msg->value = OruStream_ReadU16(stream);
        return 1;
    }
    switch (msg->type)
    {
    case ORU_CLIPBOARD_FORMAT_LIST_REQ:
        if (!OruStream_CheckSafeRead(stream, 3))
            return -1;
        msg->value = OruStream_ReadU16(stream);
        msg->formatCount = OruStream_ReadU8(stream);
        for (uint16_t i = 0; i < msg->formatCount; i++)
        {
            if (!OruStream_CheckSafeRead(stream, 4))
                return -1;
            msg->formats[i].formatId = OruStream_ReadU32(stream);
            if (OruProto_ReadString256(stream, &msg->formats[i].formatName) != 1)
                return -1;
        }
        return 1;
    case ORU_CLIPBOARD_FORMAT_DATA_REQ:
        if (!OruStream_CheckSafeRead(stream, 6))
            return -1;
        msg->value = OruStream_ReadU16(stream);
        msg->formatId = OruStream_ReadU32(stream);
        return 1;
    default: /* ORU_CLIPBOARD_FORMAT_DATA_RSP */
    {
        if (!OruStream_CheckSafeRead(stream, 10))
            return -1;
        msg->value = OruStream_ReadU16(stream);
        msg->formatId = OruStream_ReadU32(stream);
        const uint32_t size = OruStream_ReadU32(stream);
        if (!OruStream_CheckSafeRead(stream, size))
            return -1;
        if (size > 0)
        {
            msg->formatData = static_cast<uint8_t*>(malloc(size));
            if (!msg->formatData)
                return -1;
            OruStream_Read(stream, msg->formatData, size);
        }
        msg->formatSize = size;
        return 1;
    }
    }
}

int OruProto_TraceClipboardMsg(const ORU_CLIPBOARD_MSG* msg, BOOL received)
{
    if (!msg)
        return 1;
    const char* dir = received ? "<<" : ">>";
    switch (msg->type)
    {
    case ORU_CLIPBOARD_CAPABILITIES_REQ:
        ORU_WLOG_DBG(TAG, "%s ClipboardCapabilitiesReq: flags: 0x%02X capabilities: 0x%04X", dir,
                     msg->flags, msg->value);
        break;
    case ORU_CLIPBOARD_CAPABILITIES_RSP:
        ORU_WLOG_DBG(TAG, "%s ClipboardCapabilitiesRsp: flags: 0x%02X capabilities: 0x%04X", dir,
                     msg->flags, msg->value);
        break;
    case ORU_CLIPBOARD_CONTROL_REQ:
        ORU_WLOG_DBG(TAG, "%s ClipboardControlReq: flags: 0x%02X controlState: 0x%04X", dir,
                     msg->flags, msg->value);
        break;
    case ORU_CLIPBOARD_CONTROL_RSP:
        ORU_WLOG_DBG(TAG, "%s ClipboardControlRsp: flags: 0x%02X controlState: 0x%04X", dir,
                     msg->flags, msg->value);
        break;
    case ORU_CLIPBOARD_SUSPEND_REQ:
        ORU_WLOG_DBG(TAG, "%s ClipboardSuspendReq: flags: 0x%02X", dir, msg->flags);
        break;
    case ORU_CLIPBOARD_SUSPEND_RSP:
        ORU_WLOG_DBG(TAG, "%s ClipboardSuspendRsp: flags: 0x%02X", dir, msg->flags);
        break;
    case ORU_CLIPBOARD_RESUME_REQ:
        ORU_WLOG_DBG(TAG, "%s ClipboardResumeReq: flags: 0x%02X", dir, msg->flags);
        break;
    case ORU_CLIPBOARD_RESUME_RSP:
        ORU_WLOG_DBG(TAG, "%s ClipboardResumeRsp: flags: 0x%02X", dir, msg->flags);
        break;
    case ORU_CLIPBOARD_FORMAT_LIST_REQ:
    {
        ORU_WLOG_DBG(
            TAG, "%s ClipboardFormatListReq: flags: 0x%02X sequenceId: 0x%04X formats (%d):", dir,
            msg->flags, msg->value, static_cast<int>(msg->formatCount));
        ORU_WLOG_DBG(TAG, "{");
        const uint16_t count = msg->formatCount < ORU_CLIPBOARD_MAX_FORMATS
                                   ? msg->formatCount
                                   : ORU_CLIPBOARD_MAX_FORMATS;
        for (uint16_t i = 0; i < count; i++)
        {
            const ORU_CLIPBOARD_FORMAT* format = &msg->formats[i];
            ORU_WLOG_DBG(TAG, "\t[%03d] 0x%08X %.*s", static_cast<int>(i), format->formatId,
                         static_cast<int>(format->formatName.length), format->formatName.text);
        }
        ORU_WLOG_DBG(TAG, "}");
        break;
    }
    case ORU_CLIPBOARD_FORMAT_LIST_RSP:
        ORU_WLOG_DBG(TAG, "%s ClipboardFormatListRsp: flags: 0x%02X sequenceId: 0x%04X", dir,
                     msg->flags, msg->value);
        break;
    case ORU_CLIPBOARD_FORMAT_DATA_REQ:
        ORU_WLOG_DBG(TAG,
                     "%s ClipboardFormatDataReq: flags: 0x%02X sequenceId: 0x%04X formatId: 0x%08X",
                     dir, msg->flags, msg->value, msg->formatId);
        break;
    case ORU_CLIPBOARD_FORMAT_DATA_RSP:
    {
        ORU_WLOG_DBG(TAG,
                     "%s ClipboardFormatDataRsp: flags: 0x%02X sequenceId: 0x%04X formatId: 0x%08X "
                     "formatSize: %d",
                     dir, msg->flags, msg->value, msg->formatId, static_cast<int>(msg->formatSize));
        static wLog* const log = OruWLog_Get(TAG);
        if (log && msg->formatData && msg->formatSize > 0 && WLog_IsLevelActive(log, WLOG_TRACE))
            winpr_HexLogDump(log, WLOG_TRACE, msg->formatData, msg->formatSize);
        break;
    }
    default:
        break;
    }
    return 1;
}

/* ---- Format names and mappings ---- */

const char* OruClipboard_GetStandardFormatName(uint32_t id)
{
    return id < kStandardCount ? kStandardNames[id] : nullptr;
}

int OruClipboard_IsStandardFormatName(const char* name)
{
    if (!name || strlen(name) < 4 || strncmp(name, "CF_", 3) != 0)
        return 0;
    for (const char* standard : kStandardNames)
    {
        if (strcmp(standard, name) == 0)
            return 1;
    }
    return 0;
}

ORU_CLIPBOARD_FORMAT_MAPPING*
OruClipboard_GetFormatMappingByLocalId(ORU_CLIPBOARD_FORMAT_MAPPINGS* mappings, uint32_t id)
{
    if (!mappings)
        return nullptr;
    for (uint16_t i = 0; i < mappings->count && i < ORU_CLIPBOARD_MAX_FORMATS; i++)
    {
        if (mappings->mappings[i].localId == id)
            return &mappings->mappings[i];
    }
    return nullptr;
}

ORU_CLIPBOARD_FORMAT_MAPPING*
OruClipboard_GetFormatMappingByRemoteId(ORU_CLIPBOARD_FORMAT_MAPPINGS* mappings, uint32_t id)
{
    if (!mappings)
        return nullptr;
    for (uint16_t i = 0; i < mappings->count && i < ORU_CLIPBOARD_MAX_FORMATS; i++)
    {
        if (mappings->mappings[i].remoteId == id)
            return &mappings->mappings[i];
    }
    return nullptr;
}

ORU_CLIPBOARD_FORMAT_MAPPING*
OruClipboard_GetFormatMappingByName(ORU_CLIPBOARD_FORMAT_MAPPINGS* mappings, const char* name)
{
    if (!mappings || !name)
        return nullptr;
    for (uint16_t i = 0; i < mappings->count && i < ORU_CLIPBOARD_MAX_FORMATS; i++)
    {
        const ORU_STRING256& entry = mappings->mappings[i].name;
        if (strlen(name) == entry.length && memcmp(entry.text, name, entry.length) == 0)
            return &mappings->mappings[i];
    }
    return nullptr;
}

BOOL OruClipboard_SetString256(ORU_STRING256* string, const char* text)
{
    if (!string || !text)
        return FALSE;
    const size_t length = strlen(text);
    if (length > 255)
        return FALSE;
    string->length = static_cast<uint8_t>(length);
    memcpy(string->text, text, length);
    string->text[length] = '\0';
    return TRUE;
}
