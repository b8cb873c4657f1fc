/*
 * Access control (see access_control.h): the feature list with atomic
 * flags, the enable rule with its Interact-to-Viewing cascade, the ACCESS
 * requests, responses and notifications, and the feature and reason texts.
 * Runs on the receive thread and the front end's threads; no lock.
 */
#include "core/access_control.h"

#include <atomic>
#include <new>

#include "core/proto.h"
#include "core/proto_control.h"
#include "utils/i18n.h"
#include "utils/log_macros.h"

#define TAG "OruAccessControl"

namespace
{

/* Slots of the callback table, in template order. */
enum : size_t
{
    kOnEnable = 0,
    kOnRequest = 1,
    kOnFailure = 2,
    kWrite = 3,
    kOnStateChange = 4,
    kCallbackCount = 5,
};

const OruCallback kCallbackTemplate[kCallbackCount + 1] = {
    {"OnEnable", nullptr, nullptr},      {"OnRequest", nullptr, nullptr},
    {"OnFailure", nullptr, nullptr},     {"Write", nullptr, nullptr},
    {"OnStateChange", nullptr, nullptr}, {nullptr, nullptr, nullptr},
};

typedef void OnEnableFn(void* context, OruAccessControl* accessControl, uint16_t featureId);
typedef void OnRequestFn(void* context, OruAccessControl* accessControl, uint16_t featureId,
                         uint16_t timeoutSeconds);
typedef void OnFailureFn(void* context, OruAccessControl* accessControl, uint16_t featureId,
                         uint16_t reason);
typedef void OnStateChangeFn(void* context, OruAccessControl* accessControl, uint16_t featureId,
                             uint16_t flags);

struct FeatureName
{
    uint16_t id;
    const char* constName;
    const char* descriptionKey;
};

const FeatureName kFeatures[] = {
    {ORU_ACCESS_CONTROL_VIEWING, "ORU_ACCESS_CONTROL_VIEWING", "accessControl.txtViewing"},
    {ORU_ACCESS_CONTROL_INTERACT, "ORU_ACCESS_CONTROL_INTERACT", "accessControl.txtInteract"},
    {ORU_ACCESS_CONTROL_CLIPBOARD, "ORU_ACCESS_CONTROL_CLIPBOARD", "accessControl.txtClipboard"},
    {ORU_ACCESS_CONTROL_FILE_TRANSFER, "ORU_ACCESS_CONTROL_FILE_TRANSFER",
     "accessControl.txtFileTransfer"},
    {ORU_ACCESS_CONTROL_EXEC, "ORU_ACCESS_CONTROL_EXEC", "accessControl.txtRemoteExec"},
    {ORU_ACCESS_CONTROL_CHAT, "ORU_ACCESS_CONTROL_CHAT", "accessControl.txtChat"},
};

const FeatureName* FindFeature(uint16_t id)
{
    for (const FeatureName& feature : kFeatures)
    {
        if (feature.id == id)
            return &feature;
    }
    return nullptr;
}

int WriteAccessBody(OruStream* stream, void* record)
{
    return OruProto_WriteAccessMsg(stream, static_cast<_ORU_ACCESS_MSG*>(record));
}

} // namespace

struct oru_access_control
{
    uint8_t side = 0;
    OruCallback callbacks[kCallbackCount + 1] = {};
    std::atomic<OruShared*> shared{nullptr};
    /* The list: ids are written before the count is published. */
    std::atomic<uint8_t> count{0};
    uint16_t ids[ORU_ACCESS_CONTROL_MAX_DEFS] = {};
    std::atomic<uint16_t> flags[ORU_ACCESS_CONTROL_MAX_DEFS] = {};
};

namespace
{

int IndexOf(const OruAccessControl* accessControl, uint16_t featureId)
{
    if (!accessControl)
        return -1;
    const uint8_t count = accessControl->count.load(std::memory_order_acquire);
    for (int i = 0; i < count; i++)
    {
        if (accessControl->ids[i] == featureId)
            return i;
    }
    return -1;
}

void FireStateChange(OruAccessControl* accessControl, uint16_t featureId, uint16_t flags)
{
    if (const OruCallback* entry = OruCallback_GetSlot(accessControl->callbacks, kOnStateChange))
        OruCallback_Function<OnStateChangeFn>(entry)(entry->context, accessControl, featureId,
                                                     flags);
}

/* Frames one ACCESS message and hands it to "Write". */
int SendAccess(OruAccessControl* accessControl, uint8_t subtype, uint8_t flags, uint16_t featureId,
               uint16_t value)
{
    _ORU_ACCESS_MSG msg{};
    msg.subtype = subtype;
    msg.flags = flags;
    msg.featureId = featureId;
    msg.value = value;
    return OruProto_SendMsg(OruCallback_GetSlot(accessControl->callbacks, kWrite), ORU_ACCESS_MSG,
                            0, WriteAccessBody, &msg, 32);
}

} // namespace

OruAccessControl* OruAccessControl_New(uint8_t side)
{
    OruAccessControl* accessControl = new (std::nothrow) OruAccessControl;
    if (!accessControl)
        return nullptr;
    accessControl->side = side;
    OruCallback_Init(accessControl->callbacks, kCallbackTemplate);
    return accessControl;
}

void OruAccessControl_Free(OruAccessControl* accessControl) { delete accessControl; }

BOOL OruAccessControl_RegisterCallback(OruAccessControl* accessControl, const char* name,
                                       OruCallbackProc function, void* context)
{
    return OruCallback_Register(accessControl ? accessControl->callbacks : nullptr, name, function,
                                context);
}

void OruAccessControl_SetShared(OruAccessControl* accessControl, OruShared* shared)
{
    if (accessControl)
        accessControl->shared.store(shared, std::memory_order_release);
}

BOOL OruAccessControl_SetList(OruAccessControl* accessControl, const ORU_ACCESS_CONTROL_LIST* list)
{
    if (!accessControl || !list)
        return FALSE;
    const uint8_t count = list->count;
    for (uint8_t i = 0; i < count; i++)
    {
        accessControl->ids[i] = list->defs[i].featureId;
        accessControl->flags[i].store(list->defs[i].flags, std::memory_order_relaxed);
    }
    accessControl->count.store(count, std::memory_order_release);
    for (uint8_t i = 0; i < count; i++)
        FireStateChange(accessControl, list->defs[i].featureId, list->defs[i].flags);
    return TRUE;
}

BOOL OruAccessControl_GetDef(const OruAccessControl* accessControl, uint16_t featureId,
                             ORU_ACCESS_CONTROL_DEF* def)
{
    const int index = IndexOf(accessControl, featureId);
    if (index < 0 || !def)
        return FALSE;
    def->featureId = featureId;
    def->flags = accessControl->flags[index].load(std::memory_order_acquire);
    return TRUE;
}

BOOL OruAccessControl_IsEnabled(const OruAccessControl* accessControl, uint16_t featureId)
{
    const int index = IndexOf(accessControl, featureId);
    if (index < 0)
        return FALSE;
    return (accessControl->flags[index].load(std::memory_order_acquire) &
            ORU_ACCESS_CONTROL_FLAG_ENABLED) != 0;
}

BOOL OruAccessControl_CanEnable(const OruAccessControl* accessControl, uint16_t featureId)
{
    const int index = IndexOf(accessControl, featureId);
    if (index < 0)
        return FALSE;
    return (accessControl->flags[index].load(std::memory_order_acquire) &
            ORU_ACCESS_CONTROL_FLAG_CAN_ENABLE) != 0;
}

int OruAccessControl_Enable(OruAccessControl* accessControl, uint16_t featureId)
{
    const int index = IndexOf(accessControl, featureId);
    if (index < 0)
        return 0;
    // One compare-and-swap decides: of two threads enabling the same feature,
    // only the one that clears the request bit reports the change.
    std::atomic<uint16_t>& flags = accessControl->flags[index];
    uint16_t old = flags.load(std::memory_order_acquire);
    uint16_t next = 0;
    do
    {
        if (!(old & ORU_ACCESS_CONTROL_FLAG_CAN_ENABLE))
            return 0;
        next = static_cast<uint16_t>((old & ~ORU_ACCESS_CONTROL_FLAG_LOW_BITS) |
                                     ORU_ACCESS_CONTROL_FLAG_ENABLED);
    } while (!flags.compare_exchange_weak(old, next, std::memory_order_acq_rel));

    OruShared* shared = accessControl->shared.load(std::memory_order_acquire);
    const OruSharedHooks* hooks = OruShared_GetHooks();
    if (shared && hooks && hooks->OnAccessControlEnable)
        hooks->OnAccessControlEnable(shared, accessControl, featureId);
    if (const OruCallback* entry = OruCallback_GetSlot(accessControl->callbacks, kOnEnable))
        OruCallback_Function<OnEnableFn>(entry)(entry->context, accessControl, featureId);
    FireStateChange(accessControl, featureId, next);

    if (featureId == ORU_ACCESS_CONTROL_INTERACT)
        OruAccessControl_Enable(accessControl, ORU_ACCESS_CONTROL_VIEWING);
    return 1;
}

int OruAccessControl_SendRequest(OruAccessControl* accessControl, uint16_t featureId,
                                 uint32_t timeoutSeconds)
{
    if (!OruAccessControl_CanEnable(accessControl, featureId))
        return 0;
    uint16_t timeout = timeoutSeconds > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(timeoutSeconds);
    if (timeout == 0)
        timeout = ORU_ACCESS_DEFAULT_TIMEOUT;
    return SendAccess(accessControl, ORU_ACCESS_REQUEST, 0, featureId, timeout);
}

int OruAccessControl_SendResponse(OruAccessControl* accessControl, uint16_t featureId,
                                  uint16_t reason)
{
    if (!accessControl)
        return -1;
    const uint8_t flags = reason != ORU_ACCESS_REASON_SUCCESS ? ORU_ACCESS_FLAG_REFUSED : 0;
    const int result = SendAccess(accessControl, ORU_ACCESS_RESPONSE, flags, featureId, reason);
    if (reason == ORU_ACCESS_REASON_SUCCESS)
        OruAccessControl_Enable(accessControl, featureId);
    return result;
}

int OruAccessControl_SendNotification(OruAccessControl* accessControl, uint16_t featureId,
                                      uint16_t kind)
{
    if (kind != 1 || !OruAccessControl_CanEnable(accessControl, featureId))
        return 0;
    const int result = SendAccess(accessControl, ORU_ACCESS_NOTIFICATION, 0, featureId, 1);
    OruAccessControl_Enable(accessControl, featureId);
    return result;
}

int OruAccessControl_RecvAccessMsg(OruAccessControl* accessControl, OruStream* stream)
{
    _ORU_ACCESS_MSG msg{};
    if (!accessControl || OruProto_ReadAccessMsg(stream, &msg) != 1)
        return 1;
    const uint16_t featureId = msg.featureId;
    const uint16_t value = msg.value;
    const bool sharer = accessControl->side == ORU_ACCESS_CONTROL_SIDE_SHARER;
    const bool listed = IndexOf(accessControl, featureId) >= 0;

    if (msg.subtype == ORU_ACCESS_REQUEST && sharer)
    {
        const OruCallback* onRequest = OruCallback_GetSlot(accessControl->callbacks, kOnRequest);
        if (onRequest && OruAccessControl_CanEnable(accessControl, featureId))
        {
            OruCallback_Function<OnRequestFn>(onRequest)(onRequest->context, accessControl,
                                                         featureId, value);
            return 1;
        }
        // Nobody here can grant it: answer now rather than leave the viewer waiting.
        ORU_WLOG_DBG(TAG, "request for feature %u denied at once",
                     static_cast<unsigned>(featureId));
        /* Nothing more to do when the answer cannot be sent. */
        (void)OruAccessControl_SendResponse(accessControl, featureId, ORU_ACCESS_REASON_DENIED);
    }
    else if (msg.subtype == ORU_ACCESS_RESPONSE && !sharer && listed)
    {
        if (msg.flags & ORU_ACCESS_FLAG_REFUSED)
        {
            if (const OruCallback* entry =
                    OruCallback_GetSlot(accessControl->callbacks, kOnFailure))
                OruCallback_Function<OnFailureFn>(entry)(entry->context, accessControl, featureId,
                                                         value);
        }
        else
            OruAccessControl_Enable(accessControl, featureId);
    }
    else if (msg.subtype == ORU_ACCESS_NOTIFICATION && !sharer && listed)
        OruAccessControl_Enable(accessControl, featureId);
    return 1;
}

const char* OruAccessControl_GetConstName(uint16_t featureId)
{
    const FeatureName* feature = FindFeature(featureId);
    return feature ? feature->constName : "ORU_ACCESS_CONTROL_UNKNOWN";
}

const char* OruAccessControl_GetDescriptionKey(uint16_t featureId)
{
    const FeatureName* feature = FindFeature(featureId);
    return feature ? feature->descriptionKey : "unknown";
}

const char* OruAccessControl_GetDescription(uint16_t featureId)
{
    return OruT(OruAccessControl_GetDescriptionKey(featureId));
}

const char* OruAccessControl_GetReasonKey(uint16_t reason)
{
    switch (reason)
    {
    case ORU_ACCESS_REASON_SUCCESS:
        return "accessControl.reason.success";
    case ORU_ACCESS_REASON_DENIED:
        return "accessControl.reason.denied";
    case ORU_ACCESS_REASON_TIMEOUT:
        return "accessControl.reason.timeout";
    case ORU_ACCESS_REASON_DISABLED:
        return "accessControl.reason.disabled";
    default:
        return "accessControl.reason.unknown";
    }
}

namespace
{

char* FormatWithDescription(const char* key, uint16_t featureId)
{
    const char* format = OruT(key);
    if (!format)
        return nullptr;
    const char* description = OruAccessControl_GetDescription(featureId);
    return OruI18n_FormatNew(format, description ? description : "");
}

} // namespace

char* OruAccessControl_GetRequestText(uint16_t featureId)
{
    return FormatWithDescription("accessControl.txtRequest", featureId);
}

char* OruAccessControl_GetReasonText(uint16_t featureId, uint16_t reason)
{
    return FormatWithDescription(OruAccessControl_GetReasonKey(reason), featureId);
}

ORU_ACCESS_CONTROL_DEF* OruAccessControlList_Find(ORU_ACCESS_CONTROL_LIST* list, uint16_t featureId)
{
    if (!list)
        return nullptr;
    for (uint8_t i = 0; i < list->count; i++)
    {
        if (list->defs[i].featureId == featureId)
            return &list->defs[i];
    }
    return nullptr;
}

void OruAccessControlList_Copy(ORU_ACCESS_CONTROL_LIST* destination,
                               const ORU_ACCESS_CONTROL_LIST* source)
{
    if (!destination || !source)
        return;
    destination->count = source->count;
    for (uint8_t i = 0; i < source->count; i++)
        destination->defs[i] = source->defs[i];
}
