/*
 * The clipboard object (see clipboard_channel_ex.h): monitor, format lists
 * both ways, the promise's fetch and the answers to data requests.
 */
#include "platform/linux/app/clipboard_channel_ex.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>

#include "utils/event.h"
#include "utils/log_macros.h"
#include "utils/thread_loop.h"

#define TAG "OruClipboard"

namespace
{

struct TypeName
{
    const char* type;
    const char* name;
};

/* Local types and the names peers use; the first row of a type is the name
 * it is announced with. */
const TypeName kTypeNames[] = {
    {"text/plain", "public.utf8-plain-text"},
    {"text/html", "text/html"},
    {"text/html", "public.html"},
    {"image/png", "public.png"},
    {"image/bmp", "image/bmp"},
};

const char* const kInternalTypes[] = {"TARGETS", "MULTIPLE", "TIMESTAMP", "SAVE_TARGETS"};

OruClipboardChannelEx* ObjectOf(OruClipboardChannel* channel)
{
    return channel ? static_cast<OruClipboardChannelEx*>(channel->context) : nullptr;
}

bool Initialise(OruClipboardChannelEx* object)
{
    if (object->initialised.load())
        return true;
    object->virtualClipboard = OruVirtualClipboard_New();
    if (!object->virtualClipboard)
        return false;
    object->initialised.store(true);
    return true;
}

bool Enabled(OruClipboardChannelEx* object)
{
    return object->channel && object->channel->enabled.load() != 0;
}

/* A not-available answer to a data request. */
int AnswerNotAvailable(OruClipboardChannel* channel, uint32_t formatId)
{
    auto msg = std::make_unique<ORU_CLIPBOARD_MSG>();
    msg->type = ORU_CLIPBOARD_FORMAT_DATA_RSP;
    msg->flags = ORU_CLIPBOARD_FLAG_NOT_AVAILABLE;
    msg->formatId = formatId;
    return channel->SendFormatDataRsp(channel, msg.get());
}

/* A handshake message of a type with its value. */
int SendValue(OruClipboardMsgFn send, OruClipboardChannel* channel, uint8_t type, uint16_t value)
{
    auto msg = std::make_unique<ORU_CLIPBOARD_MSG>();
    msg->type = type;
    msg->value = value;
    return send ? send(channel, msg.get()) : -1;
}

} // namespace

/* ---- Handlers (monitor thread) ---- */

int OruClipboardChannelEx_OnCapsRequest(OruClipboardChannel* channel, ORU_CLIPBOARD_MSG*)
{
    return SendValue(channel->SendCapabilitiesRsp, channel, ORU_CLIPBOARD_CAPABILITIES_RSP, 0);
}

int OruClipboardChannelEx_OnCapsResponse(OruClipboardChannel* channel, ORU_CLIPBOARD_MSG*)
{
    return SendValue(channel->SendControlReq, channel, ORU_CLIPBOARD_CONTROL_REQ, 1);
}

int OruClipboardChannelEx_OnControlRequest(OruClipboardChannel* channel, ORU_CLIPBOARD_MSG* msg)
{
    return SendValue(channel->SendControlRsp, channel, ORU_CLIPBOARD_CONTROL_RSP, msg->value);
}

int OruClipboardChannelEx_OnControlResponse(OruClipboardChannel*, ORU_CLIPBOARD_MSG*) { return 1; }

int OruClipboardChannelEx_OnFormatList(OruClipboardChannel* channel, ORU_CLIPBOARD_MSG* msg)
{
    OruClipboardChannelEx* object = ObjectOf(channel);
    if (!object || !object->initialised.load())
        return -1;
    OruVirtualClipboard* vc = object->virtualClipboard;
    ORU_CLIPBOARD_FORMAT_MAPPINGS& mappings = object->mappings;
    std::vector<uint32_t> localIds;
    OruVirtualClipboard_Lock(vc);
    mappings.count = 0;
    for (uint16_t i = 0; i < msg->formatCount && i < ORU_CLIPBOARD_MAX_FORMATS; i++)
    {
        ORU_CLIPBOARD_FORMAT_MAPPING& mapping = mappings.mappings[mappings.count];
        mapping.remoteId = msg->formats[i].formatId;
        mapping.name = msg->formats[i].formatName;
        mapping.localId = OruVirtualClipboard_RegisterFormat(vc, msg->formats[i].formatName.text);
        localIds.push_back(mapping.localId);
        mappings.count++;
    }
    std::vector<std::string> types;
    if (OruVirtualClipboard_SetDataFormats(vc, localIds.data(),
                                           static_cast<uint32_t>(localIds.size())) == 1)
    {
        std::vector<uint32_t> available(ORU_VIRTUAL_CLIPBOARD_MAX_AVAILABLE);
        const uint32_t count =
            OruVirtualClipboard_GetDataFormats(vc, available.data(), ORU_CLIPBOARD_MAX_FORMATS);
        for (uint32_t i = 0; i < count && i < available.size(); i++)
        {
            const char* name = OruVirtualClipboard_GetFormatName(vc, available[i]);
            const std::string type = OruClipboardChannelEx_TypeOfName(name ? name : "");
            bool seen = type.empty();
            for (const std::string& known : types)
                seen = seen || known == type;
            if (!seen)
                types.push_back(type);
        }
    }
    OruVirtualClipboard_Unlock(vc);
    /* The promise's own write must not be announced back. */
    object->lastChangeCount = object->clipboard->ChangeCount();
    object->ownChangeCount = object->lastChangeCount + 1;
    object->clipboard->WritePromise(object, types,
                                    [object](const std::string& type)
                                    { return OruClipboardChannelEx_Fetch(object, type); });
    auto answer = std::make_unique<ORU_CLIPBOARD_MSG>();
    answer->type = ORU_CLIPBOARD_FORMAT_LIST_RSP;
    answer->value = msg->value;
    return channel->SendFormatListRsp(channel, answer.get());
}

int OruClipboardChannelEx_OnFormatListResponse(OruClipboardChannel*, ORU_CLIPBOARD_MSG*)
{
    return 1;
}

int OruClipboardChannelEx_OnFormatDataRequest(OruClipboardChannel* channel, ORU_CLIPBOARD_MSG* msg)
{
    OruClipboardChannelEx* object = ObjectOf(channel);
    if (!object || !object->initialised.load())
        return AnswerNotAvailable(channel, msg->formatId);
    OruVirtualClipboard* vc = object->virtualClipboard;
    OruVirtualClipboard_Lock(vc);
    const uint32_t base =
        OruVirtualClipboard_ConvertDataFormat(vc, msg->formatId, nullptr, 0, nullptr, nullptr);
    const char* baseName = base ? OruVirtualClipboard_GetFormatName(vc, base) : nullptr;
    const std::string baseType = OruClipboardChannelEx_TypeOfName(baseName ? baseName : "");
    OruVirtualClipboard_Unlock(vc);
    const OruSystemClipboardItem* found = nullptr;
    const std::vector<OruSystemClipboardItem> snapshot = object->clipboard->Snapshot();
    for (const OruSystemClipboardItem& item : snapshot)
    {
        if (!baseType.empty() && (item.type == baseType || item.type == baseName))
            found = &item;
        else if (baseName && item.type == baseName)
            found = &item;
        if (found)
            break;
    }
    if (!found || found->bytes.empty() || found->bytes.size() > INT32_MAX)
        return AnswerNotAvailable(channel, msg->formatId);
    uint8_t* converted = nullptr;
    int32_t convertedSize = 0;
    if (base != msg->formatId)
    {
        OruVirtualClipboard_Lock(vc);
        (void)OruVirtualClipboard_ConvertDataFormat(vc, msg->formatId, found->bytes.data(),
                                                    static_cast<int32_t>(found->bytes.size()),
                                                    &converted, &convertedSize);
        OruVirtualClipboard_Unlock(vc);
        if (!converted)
            return AnswerNotAvailable(channel, msg->formatId);
    }
    const uint8_t* data = converted ? converted : found->bytes.data();
    const size_t size = converted ? static_cast<size_t>(convertedSize) : found->bytes.size();
    int result;
    if (size > ORU_CLIPBOARD_EX_MAX_DATA)
        result = AnswerNotAvailable(channel, msg->formatId);
    else
    {
        auto answer = std::make_unique<ORU_CLIPBOARD_MSG>();
        answer->type = ORU_CLIPBOARD_FORMAT_DATA_RSP;
        answer->formatId = msg->formatId;
        answer->formatSize = static_cast<uint32_t>(size);
        answer->formatData = const_cast<uint8_t*>(data);
        result = channel->SendFormatDataRsp(channel, answer.get());
    }
    free(converted);
    return result;
}

int OruClipboardChannelEx_OnFormatDataResponse(OruClipboardChannel* channel, ORU_CLIPBOARD_MSG* msg)
{
    OruClipboardChannelEx* object = ObjectOf(channel);
    if (!object)
        return -1;
    std::lock_guard<std::mutex> guard(object->dataLock);
    /* Only the answer to the paste that waits counts. */
    if (!object->waiting || object->received || msg->formatId != object->askedFormatId)
        return 1;
    object->receivedFormatId = msg->formatId;
    if ((msg->flags & ORU_CLIPBOARD_FLAG_NOT_AVAILABLE) == 0 && msg->formatData)
        object->receivedData.assign(msg->formatData, msg->formatData + msg->formatSize);
    object->received = true;
    object->dataEvent.notify_all();
    return 1;
}

void OruClipboardChannelEx_OnEnabled(OruClipboardChannel* channel)
{
    OruClipboardChannelEx* object = ObjectOf(channel);
    if (!object)
        return;
    {
        std::lock_guard<std::mutex> guard(object->startLock);
        if (!Initialise(object))
        {
            ORU_WLOG_ERR(TAG, "the virtual clipboard could not be made");
            return;
        }
    }
    if (OruClipboardChannelEx_Start(object) < 0)
        ORU_WLOG_ERR(TAG, "the clipboard monitor could not be started");
}

namespace
{

/* A paste waiting for data gives up when the channel stops. */
void OnChannelStateEvent(OruClipboardChannel* channel, int event)
{
    OruClipboardChannelEx* object = ObjectOf(channel);
    if (!object || (event != EVENT_STOP && event != EVENT_START))
        return;
    std::lock_guard<std::mutex> guard(object->dataLock);
    object->channelStopped = event == EVENT_STOP;
    object->dataEvent.notify_all();
}

/* ---- Monitor ---- */

void CheckChange(OruClipboardChannelEx* object)
{
    const int count = object->clipboard->ChangeCount();
    if (count == object->lastChangeCount)
        return;
    /* Nothing is announced before the clipboard right is enabled. */
    if (count != object->ownChangeCount && Enabled(object))
        (void)OruClipboardChannelEx_SendFormatList(object);
    object->lastChangeCount = count;
}

BOOL OnChannelEvent(void* context, uint32_t)
{
    auto* object = static_cast<OruClipboardChannelEx*>(context);
    if (object->channel->CheckEventHandle(object->channel) < 1)
        return FALSE;
    CheckChange(object);
    return TRUE;
}

BOOL OnTimeout(void* context)
{
    CheckChange(static_cast<OruClipboardChannelEx*>(context));
    return TRUE;
}

} // namespace

void OruClipboardChannelEx_MonitorThread(OruClipboardChannelEx* object)
{
    OruSetThreadName("OruClipboardMonitor");
    HANDLE channelEvent = object->channel->GetEventHandle(object->channel);
    OruThreadLoop loop{};
    loop.stopEvent = object->stopEvent;
    loop.handles = &channelEvent;
    loop.handleCount = channelEvent ? 1 : 0;
    loop.onHandle = OnChannelEvent;
    loop.timeoutMs = 100;
    loop.onTimeout = OnTimeout;
    loop.context = object;
    if (OruThreadLoop_Run(&loop) < 0)
        ORU_WLOG_ERR(TAG, "The clipboard monitor failed to wait");
}

OruClipboardChannelEx* OruClipboardChannelEx_New(OruClipboardChannel* channel,
                                                 OruSystemClipboard* clipboard)
{
    if (!channel || !clipboard)
        return nullptr;
    auto* object = new (std::nothrow) OruClipboardChannelEx{};
    if (!object)
        return nullptr;
    object->channel = channel;
    object->clipboard = clipboard;
    object->server = channel->isServer;
    object->fetchTimeoutMs = ORU_CLIPBOARD_EX_FETCH_TIMEOUT_MS;
    object->stopEvent = oru_event_create(TRUE, FALSE);
    if (!object->stopEvent)
    {
        delete object;
        return nullptr;
    }
    const bool enabled =
        channel->channelInterface && channel->channelInterface->IsEnabled &&
        channel->channelInterface->IsEnabled(channel->openHandle, ORU_CLIPBOARD_FEATURE_ID) > 0;
    if (enabled && !Initialise(object))
    {
        oru_event_close(object->stopEvent);
        delete object;
        channel->context = nullptr;
        return nullptr;
    }
    channel->context = object;
    if (channel->isServer)
    {
        channel->OnCapabilitiesReq = OruClipboardChannelEx_OnCapsRequest;
        channel->OnControlReq = OruClipboardChannelEx_OnControlRequest;
    }
    else
    {
        channel->OnCapabilitiesRsp = OruClipboardChannelEx_OnCapsResponse;
        channel->OnControlRsp = OruClipboardChannelEx_OnControlResponse;
    }
    channel->OnFormatListReq = OruClipboardChannelEx_OnFormatList;
    channel->OnFormatListRsp = OruClipboardChannelEx_OnFormatListResponse;
    channel->OnFormatDataReq = OruClipboardChannelEx_OnFormatDataRequest;
    channel->OnFormatDataRsp = OruClipboardChannelEx_OnFormatDataResponse;
    channel->OnAccessEnabled = OruClipboardChannelEx_OnEnabled;
    channel->OnChannelEvent = OnChannelStateEvent;
    return object;
}

int OruClipboardChannelEx_Start(OruClipboardChannelEx* object)
{
    if (!object)
        return -1;
    std::lock_guard<std::mutex> guard(object->startLock);
    if (object->monitorThread.joinable() || !object->initialised.load())
        return 1;
    /* What the clipboard holds when the monitor starts is not announced. */
    object->lastChangeCount = object->clipboard->ChangeCount();
    try
    {
        object->monitorThread = std::thread(OruClipboardChannelEx_MonitorThread, object);
    }
    catch (const std::system_error&)
    {
        return -1;
    }
    return 1;
}

void OruClipboardChannelEx_Free(OruClipboardChannelEx* object)
{
    if (!object)
        return;
    {
        std::lock_guard<std::mutex> guard(object->dataLock);
        object->stopping = true;
        object->dataEvent.notify_all();
    }
    oru_event_set(object->stopEvent);
    {
        std::lock_guard<std::mutex> guard(object->startLock);
        if (object->monitorThread.joinable())
            object->monitorThread.join();
    }
    object->clipboard->Detach(object);
    if (object->channel && object->channel->context == object)
    {
        object->channel->context = nullptr;
        object->channel->OnAccessEnabled = nullptr;
        object->channel->OnChannelEvent = nullptr;
    }
    OruVirtualClipboard_Free(object->virtualClipboard);
    oru_event_close(object->stopEvent);
    delete object;
}

int OruClipboardChannelEx_SendFormatList(OruClipboardChannelEx* object)
{
    if (!object || !object->initialised.load())
        return -1;
    const std::vector<OruSystemClipboardItem> snapshot = object->clipboard->Snapshot();
    OruVirtualClipboard* vc = object->virtualClipboard;
    std::vector<uint32_t> ids;
    OruVirtualClipboard_Lock(vc);
    for (const OruSystemClipboardItem& item : snapshot)
    {
        if (OruClipboardChannelEx_IsSkippedType(item.type) ||
            ids.size() >= ORU_CLIPBOARD_MAX_FORMATS)
            continue;
        const std::string name = OruClipboardChannelEx_NameOfType(item.type);
        if (const uint32_t id = OruVirtualClipboard_RegisterFormat(vc, name.c_str()))
            ids.push_back(id);
    }
    auto msg = std::make_unique<ORU_CLIPBOARD_MSG>();
    msg->type = ORU_CLIPBOARD_FORMAT_LIST_REQ;
    msg->value = object->sequenceId;
    if (!ids.empty() &&
        OruVirtualClipboard_SetDataFormats(vc, ids.data(), static_cast<uint32_t>(ids.size())) == 1)
    {
        std::vector<uint32_t> available(ORU_VIRTUAL_CLIPBOARD_MAX_AVAILABLE);
        const uint32_t count =
            OruVirtualClipboard_GetDataFormats(vc, available.data(), ORU_CLIPBOARD_MAX_FORMATS);
        for (uint32_t i = 0; i < count && i < available.size(); i++)
        {
            const char* name = OruVirtualClipboard_GetFormatName(vc, available[i]);
            ORU_CLIPBOARD_FORMAT& entry = msg->formats[msg->formatCount];
            if (!name || !*name || !OruClipboard_SetString256(&entry.formatName, name) ||
                msg->formatCount >= ORU_CLIPBOARD_MAX_WIRE_FORMATS)
                continue;
            entry.formatId = available[i];
            msg->formatCount++;
        }
    }
    OruVirtualClipboard_Unlock(vc);
    if (msg->formatCount == 0)
        return -1;
    object->sequenceId = static_cast<uint16_t>((object->sequenceId + 1u) % 65535u);
    return object->channel->SendFormatListReq(object->channel, msg.get());
}

std::vector<uint8_t> OruClipboardChannelEx_Fetch(OruClipboardChannelEx* object,
                                                 const std::string& type)
{
    if (!object || !object->initialised.load())
        return {};
    OruVirtualClipboard* vc = object->virtualClipboard;
    uint32_t id = 0;
    uint32_t base = 0;
    uint32_t remoteId = 0;
    bool mapped = false;
    OruVirtualClipboard_Lock(vc);
    /* The first available format that this local type stands for. */
    std::vector<uint32_t> available(ORU_VIRTUAL_CLIPBOARD_MAX_AVAILABLE);
    const uint32_t count =
        OruVirtualClipboard_GetDataFormats(vc, available.data(), ORU_CLIPBOARD_MAX_FORMATS);
    for (uint32_t i = 0; i < count && i < available.size() && !id; i++)
    {
        const char* name = OruVirtualClipboard_GetFormatName(vc, available[i]);
        if (name && OruClipboardChannelEx_TypeOfName(name) == type)
            id = available[i];
    }
    if (id)
        base = OruVirtualClipboard_ConvertDataFormat(vc, id, nullptr, 0, nullptr, nullptr);
    if (const ORU_CLIPBOARD_FORMAT_MAPPING* mapping =
            base ? OruClipboard_GetFormatMappingByLocalId(&object->mappings, base) : nullptr)
    {
        remoteId = mapping->remoteId;
        mapped = true;
    }
    OruVirtualClipboard_Unlock(vc);
    if (!mapped)
        return {};

    std::unique_lock<std::mutex> guard(object->dataLock);
    if (object->stopping || object->channelStopped || object->waiting)
        return {};
    object->waiting = true;
    object->received = false;
    object->askedFormatId = remoteId;
    object->receivedData.clear();
    guard.unlock();
    auto request = std::make_unique<ORU_CLIPBOARD_MSG>();
    request->type = ORU_CLIPBOARD_FORMAT_DATA_REQ;
    request->value = object->sequenceId;
    request->formatId = remoteId;
    const int sent = object->channel->SendFormatDataReq(object->channel, request.get());
    guard.lock();
    if (sent > 0)
        object->dataEvent.wait_for(
            guard, std::chrono::milliseconds(object->fetchTimeoutMs),
            [object] { return object->received || object->stopping || object->channelStopped; });
    std::vector<uint8_t> data;
    if (object->received && !object->stopping && !object->channelStopped)
        data.swap(object->receivedData);
    object->waiting = false;
    object->received = false;
    object->receivedFormatId = 0;
    guard.unlock();
    if (data.empty() || id == base)
        return data;
    uint8_t* converted = nullptr;
    int32_t size = 0;
    OruVirtualClipboard_Lock(vc);
    (void)OruVirtualClipboard_ConvertDataFormat(
        vc, id, data.data(), static_cast<int32_t>(data.size()), &converted, &size);
    OruVirtualClipboard_Unlock(vc);
    std::vector<uint8_t> out(converted, converted + (converted ? size : 0));
    free(converted);
    return out;
}

std::string OruClipboardChannelEx_NameOfType(const std::string& type)
{
    for (const TypeName& row : kTypeNames)
    {
        if (type == row.type)
            return row.name;
    }
    return type;
}

std::string OruClipboardChannelEx_TypeOfName(const std::string& name)
{
    for (const TypeName& row : kTypeNames)
    {
        if (name == row.name)
            return row.type;
    }
    return {};
}

bool OruClipboardChannelEx_IsSkippedType(const std::string& type)
{
    if (type.empty() || type.size() > 255 || type.rfind("dyn.", 0) == 0 ||
        type.rfind("application/x-qt-", 0) == 0)
        return true;
    for (const char* internal : kInternalTypes)
    {
        if (type == internal)
            return true;
    }
    return false;
}
