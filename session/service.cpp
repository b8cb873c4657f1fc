/*
 * The service connection: the process-wide instance, its cached directory
 * snapshot, the callbacks it forwards to, and the requests it passes to the
 * service layer's clients (see service.h).
 */
#include "session/service.h"

#include <atomic>
#include <mutex>
#include <new>
#include <set>
#include <string>

#include "core/settings_accessors.h"
#include "utils/log_macros.h"

#define TAG "OruService"

namespace
{

enum Slot : size_t
{
    kOnKilnStateChange,
    kOnChannelStateChange,
    kOnAccessControlStateChange,
    kOnSharerStateChange,
    kOnPfpNegotiate,
    kOnConnect,
    kOnDisconnect,
    kSlotCount,
};

const OruCallback kCallbackTemplate[kSlotCount + 1] = {
    {ORU_SERVICE_ON_KILN_STATE_CHANGE, nullptr, nullptr},
    {ORU_SERVICE_ON_CHANNEL_STATE_CHANGE, nullptr, nullptr},
    {ORU_SERVICE_ON_ACCESS_CONTROL_STATE_CHANGE, nullptr, nullptr},
    {ORU_SERVICE_ON_SHARER_STATE_CHANGE, nullptr, nullptr},
    {ORU_SERVICE_ON_PFP_NEGOTIATE, nullptr, nullptr},
    {ORU_SERVICE_ON_CONNECT, nullptr, nullptr},
    {ORU_SERVICE_ON_DISCONNECT, nullptr, nullptr},
    {nullptr, nullptr, nullptr},
};

/* The channels whose state the fetch asks for, in this order. */
constexpr const char* kChannelNames[] = {"OruClipboard", "OruFileTransfer", "OruExec", "OruChat"};

/* Feature ids 1 to 6 of the access-control list. */
constexpr uint16_t kFeatureCount = 6;

/* The directory state shown while the service is away: waiting to reconnect. */
constexpr uint32_t kKilnStateWaitingToReconnect = 5;

std::atomic<const OruServiceClientOps*> gClientOps{nullptr};
std::atomic<const OruServiceDirectoryOps*> gDirectoryOps{nullptr};

} // namespace

struct oru_service
{
    OruCallback callbacks[kSlotCount + 1];
    OruChannelHandle* broadcast;
    OruChannelHandle* control;
    OruChannelHandle* channelHost;
    OruKilnClientInfo* info;
    /* Guards the callback table, info and handedOut. */
    std::mutex lock;
    /* Every local id and URL GetKilnId and GetKilnUrl handed out, kept (one
     * copy per distinct text) until the last release, so that a text read
     * before an update never dangles. */
    std::set<std::string> handedOut;
    /* Guards opening the channel-host link. */
    std::mutex hostLock;
};

namespace
{

std::mutex gLife;
OruService* gInstance = nullptr;
uint32_t gUseCount = 0;

/* The slot's entry copied under the lock: it is called after the lock is
 * released. */
OruCallback Slot(OruService* service, size_t slot)
{
    std::lock_guard<std::mutex> guard(service->lock);
    return service->callbacks[slot];
}

const OruServiceClientOps* Ops(const OruService* service)
{
    return service ? gClientOps.load() : nullptr;
}

void OnPipeConnected(OruNngConnectionContext* connection, void* context)
{
    auto* service = static_cast<OruService*>(context);
    const OruCallback entry = Slot(service, kOnConnect);
    if (entry.function)
        OruCallback_Function<void(void*, OruService*, OruNngConnectionContext*)> (&entry)(
            entry.context, service, connection);
}

void OnPipeDisconnected(OruNngConnectionContext*, void* context)
{
    auto* service = static_cast<OruService*>(context);
    /* The front end sees the directory as not connected while the service
     * is away. */
    OruService_UpdateKilnState(service, kKilnStateWaitingToReconnect, nullptr, nullptr, nullptr);
    const OruCallback entry = Slot(service, kOnDisconnect);
    if (entry.function)
        OruCallback_Function<void(void*, OruService*)> (&entry)(entry.context, service);
}

/* A registration's code: 1 for a failure without detail, 2 for 401, 3 for
 * 403; the error object is freed. */
int RegistrationCode(const OruServiceClientOps* ops, OruServiceControlError* error)
{
    if (!error)
        return 1;
    const int code = ops->ErrorGetCode(error);
    ops->ErrorFree(error);
    if (code == 1)
        return 2;
    if (code == 2)
        return 3;
    return 1;
}

using RegistrationFn = int (*)(OruChannelHandle*, const char*, const char*, const char*,
                               const char*, const char*, OruServiceControlError**);

int Registration(OruService* service, OruOAuthClient* oauth, const char* url,
                 RegistrationFn OruServiceClientOps::*function)
{
    const OruServiceClientOps* ops = Ops(service);
    const OruServiceDirectoryOps* directory = gDirectoryOps.load();
    if (!ops || !directory || !oauth)
        return 1;
    OruServiceControlError* error = nullptr;
    const int result = (ops->*function)(
        service->control, directory->OAuthGetDeviceCode(oauth), directory->OAuthGetBaseUrl(oauth),
        directory->OAuthGetClientId(oauth), directory->OAuthGetScope(oauth), url, &error);
    if (result == 1)
    {
        if (error)
            ops->ErrorFree(error);
        return 0;
    }
    return RegistrationCode(ops, error);
}

using ChannelHostFn = int (*)(OruChannelHandle*);

/* Opens the channel-host link on first use (again after a failed open) and
 * sends one request through it. */
int ChannelHostRequest(OruService* service, ChannelHostFn OruServiceClientOps::*function)
{
    const OruServiceClientOps* ops = Ops(service);
    if (!ops)
        return -1;
    std::lock_guard<std::mutex> guard(service->hostLock);
    if (!service->channelHost)
    {
        OruChannelHandle* host = ops->ChannelHostNew();
        if (!host)
            return -1;
        if (ops->ChannelHostConnect(host) != 1)
        {
            ops->ChannelHostFree(host);
            return -1;
        }
        service->channelHost = host;
    }
    return (ops->*function)(service->channelHost);
}

/* Frees what the instance holds, then the instance. */
void Destroy(OruService* service)
{
    const OruServiceClientOps* ops = gClientOps.load();
    {
        /* Shutting the clients down must not reach the front end. */
        std::lock_guard<std::mutex> guard(service->lock);
        service->callbacks[kOnDisconnect].function = nullptr;
        service->callbacks[kOnDisconnect].context = nullptr;
    }
    if (ops)
    {
        ops->Free(service->broadcast);
        ops->Free(service->control);
        ops->ChannelHostFree(service->channelHost);
    }
    if (const OruServiceDirectoryOps* directory = gDirectoryOps.load())
        directory->InfoFree(service->info);
    delete service;
}

} // namespace

void OruService_SetClientOps(const OruServiceClientOps* ops) { gClientOps.store(ops); }

void OruService_SetDirectoryOps(const OruServiceDirectoryOps* ops) { gDirectoryOps.store(ops); }

OruService* OruService_Get(void)
{
    std::lock_guard<std::mutex> guard(gLife);
    if (!gInstance)
    {
        gInstance = new (std::nothrow) oru_service{};
        if (!gInstance)
            return nullptr;
        OruCallback_Init(gInstance->callbacks, kCallbackTemplate);
    }
    gUseCount++;
    return gInstance;
}

void OruService_Release(void)
{
    std::lock_guard<std::mutex> guard(gLife);
    if (gUseCount == 0)
        return;
    if (--gUseCount > 0)
        return;
    OruService* service = gInstance;
    gInstance = nullptr;
    if (service)
        Destroy(service);
}

uint32_t OruService_GetUseCount(void)
{
    std::lock_guard<std::mutex> guard(gLife);
    return gUseCount;
}

BOOL OruService_RegisterCallback(OruService* service, const char* name, OruCallbackProc function,
                                 void* context)
{
    if (!service)
        return FALSE;
    std::lock_guard<std::mutex> guard(service->lock);
    return OruCallback_Register(service->callbacks, name, function, context);
}

int OruService_Connect(OruService* service)
{
    const OruServiceClientOps* ops = Ops(service);
    if (!ops || service->control)
        return -1;
    if (!service->broadcast)
    {
        service->broadcast = ops->BroadcastNew(service);
        /* The broadcast only adds news; the link works without it. */
        if (service->broadcast && ops->Connect(service->broadcast) != 1)
            ORU_WLOG_WARN(TAG, "the service broadcast did not start");
    }
    OruChannelHandle* control = ops->ControlNew(service);
    if (!control)
        return -1;
    if (ops->SetOnPipeConnected(control, OnPipeConnected, service) != 1 ||
        ops->SetOnPipeDisconnected(control, OnPipeDisconnected, service) != 1)
    {
        ops->Free(control);
        return -1;
    }
    service->control = control;
    return ops->Connect(control);
}

BOOL OruService_IsConnected(OruService* service)
{
    const OruServiceClientOps* ops = Ops(service);
    return ops && ops->IsConnected(service->control) ? TRUE : FALSE;
}

void OruService_UpdateKilnState(OruService* service, uint32_t state, const char* localId,
                                const char* url, const char* connectionInfo)
{
    if (!service)
        return;
    const OruServiceDirectoryOps* directory = gDirectoryOps.load();
    OruKilnClientInfo* callbackInfo = nullptr;
    OruCallback entry;
    {
        std::lock_guard<std::mutex> guard(service->lock);
        ORU_WLOG_DBG(TAG, "OruService_UpdateKilnState: %d - %s - %s", static_cast<int>(state),
                     localId ? localId : "", url ? url : "");
        if (directory)
        {
            directory->InfoFree(service->info);
            service->info = directory->InfoNew(state, localId, url, connectionInfo);
            /* The callback gets its own copy: a later update may replace
             * the cached one while it runs. */
            callbackInfo = directory->InfoNew(state, localId, url, connectionInfo);
        }
        entry = service->callbacks[kOnKilnStateChange];
    }
    if (entry.function)
        OruCallback_Function<void(void*, const OruKilnClientInfo*)> (&entry)(entry.context,
                                                                             callbackInfo);
    if (directory)
        directory->InfoFree(callbackInfo);
}

int OruService_UpdateChannelState(OruService* service, uint32_t state, const char* name)
{
    if (!service)
        return 0;
    ORU_WLOG_DBG(TAG, "OruService_UpdateChannelState: %s - %s", OruChannel_GetStateName(state),
                 name ? name : "");
    const OruCallback entry = Slot(service, kOnChannelStateChange);
    if (!entry.function)
        return 0;
    return OruCallback_Function<int(void*, uint32_t, const char*)>(&entry)(entry.context, state,
                                                                           name);
}

int OruService_UpdateAccessControlState(OruService* service, uint16_t featureId, uint16_t state)
{
    if (!service)
        return 0;
    ORU_WLOG_DBG(TAG, "OruService_UpdateAccessControlState: %d", static_cast<int>(featureId));
    const OruCallback entry = Slot(service, kOnAccessControlStateChange);
    if (!entry.function)
        return 0;
    return OruCallback_Function<int(void*, uint16_t, uint16_t)>(&entry)(entry.context, featureId,
                                                                        state);
}

int OruService_UpdateSharerState(OruService* service, uint8_t active, uint8_t paused)
{
    if (!service)
        return 0;
    ORU_WLOG_DBG(TAG, "OruService_UpdateSharerState");
    const OruCallback entry = Slot(service, kOnSharerStateChange);
    if (!entry.function)
        return 0;
    return OruCallback_Function<int(void*, uint8_t, uint8_t)>(&entry)(entry.context, active,
                                                                      paused);
}

int OruService_OnPfpNegotiate(OruService* service, const char* friendlyName, const char* text)
{
    if (!service)
        return -1;
    ORU_WLOG_DBG(TAG, "OruService_OnPfpNegotiate: %s - %s", friendlyName ? friendlyName : "",
                 text ? text : "");
    const OruCallback entry = Slot(service, kOnPfpNegotiate);
    if (!entry.function)
        return -1;
    return OruCallback_Function<int(void*, const char*, const char*)>(&entry)(entry.context,
                                                                              friendlyName, text);
}

void OruService_FetchCurrentChannelState(OruService* service, OruChannelInfo* channelInfo)
{
    ORU_WLOG_DBG(TAG, "Fetching current state of channels");
    const OruServiceClientOps* ops = Ops(service);
    if (!ops)
        return;
    for (const char* name : kChannelNames)
    {
        const int state = ops->GetChannelState(service->control, name);
        if (state < 0 || state > static_cast<int>(ORU_CHANNEL_STATE_FINAL))
            continue;
        if (OruChannelInfo_SetChannelState(channelInfo, name, static_cast<uint32_t>(state)) != 1)
            ORU_WLOG_DBG(TAG, "the state of %s was not stored", name);
    }
}

BOOL OruService_FetchCurrentSharerState(OruService* service, OruSharerInfo* sharerInfo)
{
    ORU_WLOG_DBG(TAG, "Fetching current state of sharer");
    const OruServiceClientOps* ops = Ops(service);
    BOOL active = FALSE;
    BOOL paused = FALSE;
    if (ops && ops->IsConnected(service->control))
    {
        active = ops->IsSharerActive(service->control) ? TRUE : FALSE;
        paused = ops->IsSharerPaused(service->control) ? TRUE : FALSE;
    }
    (void)OruSharerInfo_SetSharing(sharerInfo, active);
    return OruSharerInfo_SetSharingPaused(sharerInfo, paused);
}

BOOL OruService_FetchCurrentAccessControlState(OruService* service, OruAccessControl* accessControl)
{
    ORU_WLOG_DBG(TAG, "Fetching current state of access control");
    const OruServiceClientOps* ops = Ops(service);
    if (!ops)
        return FALSE;
    ORU_ACCESS_CONTROL_LIST list = {};
    list.count = kFeatureCount;
    for (uint16_t i = 1; i <= kFeatureCount; i++)
    {
        const int flags = ops->GetAccessControlState(service->control, i);
        list.defs[i - 1].featureId = i;
        /* A failed request grants nothing (its -1 would read as every flag). */
        list.defs[i - 1].flags = flags < 0 ? 0 : static_cast<uint16_t>(flags);
    }
    return OruAccessControl_SetList(accessControl, &list);
}

namespace
{

const char* HandOut(OruService* service, const char* (*get)(const OruKilnClientInfo*))
{
    std::lock_guard<std::mutex> guard(service->lock);
    if (!service->info)
        return nullptr;
    const char* text = get(service->info);
    if (!text)
        return nullptr;
    return service->handedOut.insert(text).first->c_str();
}

} // namespace

const char* OruService_GetKilnId(OruService* service)
{
    const OruServiceDirectoryOps* directory = gDirectoryOps.load();
    if (!service || !directory)
        return nullptr;
    return HandOut(service, directory->InfoGetLocalId);
}

const char* OruService_GetKilnUrl(OruService* service)
{
    const OruServiceDirectoryOps* directory = gDirectoryOps.load();
    if (!service || !directory)
        return nullptr;
    return HandOut(service, directory->InfoGetUrl);
}

int OruService_SendReloadSettings(OruService* service)
{
    const OruServiceClientOps* ops = Ops(service);
    return ops ? ops->ReloadSettings(service->control) : -1;
}

int OruService_SetInvitationPassword(OruService* service, const char* password)
{
    const OruServiceClientOps* ops = Ops(service);
    return ops ? ops->SetInvitationPassword(service->control, password) : -1;
}

int OruService_SetClientSettings(OruService* service, const OruSettings* settings)
{
    const OruServiceClientOps* ops = Ops(service);
    if (!ops || !settings)
        return -1;
    const char* password = OruSettings_GetPersonalPassword(settings);
    return ops->SetAuthInfo(service->control, OruSettings_GetAllowNoPassword(settings) ? 1 : 0,
                            OruSettings_GetAllowPersonalPassword(settings) ? 1 : 0,
                            password ? password : "");
}

int OruService_DisconnectClient(OruService* service)
{
    const OruServiceClientOps* ops = Ops(service);
    return ops ? ops->DisconnectClient(service->control) : -1;
}

int OruService_SuspendClient(OruService* service)
{
    const OruServiceClientOps* ops = Ops(service);
    return ops ? ops->SuspendClient(service->control) : -1;
}

int OruService_ResumeClient(OruService* service)
{
    const OruServiceClientOps* ops = Ops(service);
    return ops ? ops->ResumeClient(service->control) : -1;
}

int OruService_SendAccessControlNotification(OruService* service, uint16_t featureId, uint16_t kind)
{
    const OruServiceClientOps* ops = Ops(service);
    return ops ? ops->SendAccessControlNotification(service->control, featureId, kind) : -1;
}

int OruService_RegisterMachine(OruService* service, OruOAuthClient* oauth, const char* url)
{
    return Registration(service, oauth, url, &OruServiceClientOps::RegisterMachine);
}

int OruService_UnregisterMachine(OruService* service, OruOAuthClient* oauth, const char* url)
{
    return Registration(service, oauth, url, &OruServiceClientOps::UnregisterMachine);
}

int OruService_IsMachineRegistered(OruService* service, const char* url, bool* registered)
{
    const OruServiceClientOps* ops = Ops(service);
    if (!ops)
        return 1;
    OruServiceControlError* error = nullptr;
    const int result = ops->IsMachineRegistered(service->control, url, &error);
    if (result == 0 || result == 1)
    {
        if (error)
            ops->ErrorFree(error);
        if (registered)
            *registered = result == 1;
        return 0;
    }
    return RegistrationCode(ops, error);
}

int OruService_ShowFileTransfers(OruService* service)
{
    return ChannelHostRequest(service, &OruServiceClientOps::ShowFileTransfers);
}

int OruService_SendFile(OruService* service)
{
    return ChannelHostRequest(service, &OruServiceClientOps::SendFile);
}

int OruService_ShowChatWindow(OruService* service)
{
    return ChannelHostRequest(service, &OruServiceClientOps::ShowChatWindow);
}
