/*
 * The service connection (`OruService`): the application's process-wide
 * link to the background service that runs the unattended sharer, its
 * channels and its directory client. It holds the service layer's
 * service-control client (states, passwords, the remote client's suspend and
 * disconnect, machine registration) and service-broadcast client (what the
 * service announces), and opens the channel-host control client on first
 * use. The service layer calls the update functions below on its threads;
 * they keep a cached directory-client snapshot and forward each change to
 * the front end's named callbacks.
 *
 * The clients live in the service layer, above this library: they are
 * reached through OruServiceClientOps, which the service layer fills
 * (ServiceLink_GetOps in service/service_link.h) and the application
 * installs at start. The directory snapshot (OruKilnClientInfo) and the
 * OAuth client's texts belong to directory, also above: they are
 * reached through OruServiceDirectoryOps (OruDirectory_ServiceOps in
 * directory/service_ops.h). Install both once, before the first
 * OruService_Connect; the tables must outlive the instance. Without the
 * client table nothing connects (-1); without the directory table no
 * snapshot is kept and registration fails (1).
 *
 * Threads: Get and Release may be called from any thread (the use count is
 * guarded). The update functions run on the service layer's threads; every
 * callback runs there too, after the lock is released, and may not call
 * Release. The lock guards the cached snapshot and the callback table:
 * GetKilnId and GetKilnUrl read under it, and every text they have handed
 * out stays valid until the last Release (a replaced snapshot's texts are
 * kept). Requests and fetches block the caller for at most the request
 * time-out (10000 ms). Passwords never reach a log line.
 *
 * Results: registration gives 0 success, 1 failure, 2 refused as
 * unauthorised (HTTP 401), 3 refused as forbidden (HTTP 403); the requests
 * give the service layer's result (1 or the service's status, -1 on
 * failure).
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "channel/channel_info.h"
#include "channel/nng_channel.h"
#include "core/access_control.h"
#include "core/settings.h"
#include "core/sharing.h"
#include "utils/attributes.h"
#include "utils/callback.h"

typedef struct oru_service OruService;
struct OruChannelHandle;
struct OruKilnClientInfo;
struct OruOAuthClient;
typedef struct oru_service_control_error OruServiceControlError;

/* Callback names, in table order. */
#define ORU_SERVICE_ON_KILN_STATE_CHANGE "OnKilnStateChange"
#define ORU_SERVICE_ON_CHANNEL_STATE_CHANGE "OnChannelStateChange"
#define ORU_SERVICE_ON_ACCESS_CONTROL_STATE_CHANGE "OnAccessControlStateChange"
#define ORU_SERVICE_ON_SHARER_STATE_CHANGE "OnSharerStateChange"
#define ORU_SERVICE_ON_PFP_NEGOTIATE "OnPfpNegotiate"
#define ORU_SERVICE_ON_CONNECT "OnConnect"
#define ORU_SERVICE_ON_DISCONNECT "OnDisconnect"

/* The info is valid for the call only (clone it to keep it); NULL when no
 * directory table is installed. */
typedef void (*OruServiceOnKilnStateChangeFn)(void* context, const OruKilnClientInfo* info);
typedef int (*OruServiceOnChannelStateChangeFn)(void* context, uint32_t state, const char* name);
typedef int (*OruServiceOnAccessControlStateChangeFn)(void* context, uint16_t featureId,
                                                      uint16_t state);
typedef int (*OruServiceOnSharerStateChangeFn)(void* context, uint8_t active, uint8_t paused);
/* The user's decision on a viewer asking for permission. */
typedef int (*OruServiceOnPfpNegotiateFn)(void* context, const char* friendlyName,
                                          const char* text);
/* The connection context is valid for the call only. */
typedef void (*OruServiceOnConnectFn)(void* context, OruService* service,
                                      OruNngConnectionContext* connection);
typedef void (*OruServiceOnDisconnectFn)(void* context, OruService* service);

/* The service layer's clients (its C entry points of the same names). */
struct OruServiceClientOps
{
    OruChannelHandle* (*ControlNew)(OruService* service);
    int (*Connect)(OruChannelHandle* client); /* control and broadcast */
    void (*Free)(OruChannelHandle* client);   /* control and broadcast */
    bool (*IsConnected)(OruChannelHandle* client);
    int (*SetOnPipeConnected)(OruChannelHandle* client, OruNngChannelOnPipeFn fn, void* context);
    int (*SetOnPipeDisconnected)(OruChannelHandle* client, OruNngChannelOnPipeFn fn, void* context);
    int (*GetChannelState)(OruChannelHandle* client, const char* name);
    int (*GetAccessControlState)(OruChannelHandle* client, uint32_t featureId);
    int (*SetAuthInfo)(OruChannelHandle* client, int allowNoPassword, int allowPersonalPassword,
                       const char* personalPassword);
    int (*SetInvitationPassword)(OruChannelHandle* client, const char* password);
    bool (*IsSharerActive)(OruChannelHandle* client);
    bool (*IsSharerPaused)(OruChannelHandle* client);
    int (*ReloadSettings)(OruChannelHandle* client);
    int (*DisconnectClient)(OruChannelHandle* client);
    int (*SuspendClient)(OruChannelHandle* client);
    int (*ResumeClient)(OruChannelHandle* client);
    int (*SendAccessControlNotification)(OruChannelHandle* client, uint32_t featureId,
                                         uint32_t kind);
    int (*RegisterMachine)(OruChannelHandle* client, const char* deviceCode, const char* baseUrl,
                           const char* clientId, const char* scope, const char* url,
                           OruServiceControlError** error);
    int (*UnregisterMachine)(OruChannelHandle* client, const char* deviceCode, const char* baseUrl,
                             const char* clientId, const char* scope, const char* url,
                             OruServiceControlError** error);
    int (*IsMachineRegistered)(OruChannelHandle* client, const char* url,
                               OruServiceControlError** error);
    int (*ErrorGetCode)(const OruServiceControlError* error);
    void (*ErrorFree)(OruServiceControlError* error);
    OruChannelHandle* (*BroadcastNew)(OruService* service);
    OruChannelHandle* (*ChannelHostNew)(void);
    int (*ChannelHostConnect)(OruChannelHandle* client);
    void (*ChannelHostFree)(OruChannelHandle* client);
    int (*ShowFileTransfers)(OruChannelHandle* client);
    int (*SendFile)(OruChannelHandle* client);
    int (*ShowChatWindow)(OruChannelHandle* client);
};

/* The directory client's snapshot and OAuth texts (directory). */
struct OruServiceDirectoryOps
{
    OruKilnClientInfo* (*InfoNew)(uint32_t state, const char* localId, const char* url,
                                  const char* connectionInfo);
    void (*InfoFree)(OruKilnClientInfo* info);
    const char* (*InfoGetLocalId)(const OruKilnClientInfo* info);
    const char* (*InfoGetUrl)(const OruKilnClientInfo* info);
    const char* (*OAuthGetDeviceCode)(OruOAuthClient* client);
    const char* (*OAuthGetBaseUrl)(OruOAuthClient* client);
    const char* (*OAuthGetClientId)(OruOAuthClient* client);
    const char* (*OAuthGetScope)(OruOAuthClient* client);
};

/* Install the tables (one atomic pointer each; NULL removes). */
void OruService_SetClientOps(const OruServiceClientOps* ops);
void OruService_SetDirectoryOps(const OruServiceDirectoryOps* ops);

/* ---- Life ---- */

/* The instance, created on the first call; each call adds one use. NULL
 * when memory is short. */
ORU_MUST_CHECK OruService* OruService_Get(void);
/* Takes one use away (never below 0); the last clears "OnDisconnect", frees
 * the clients, the snapshots and the instance. */
void OruService_Release(void);
/* The number of uses (tests). */
ORU_MUST_CHECK uint32_t OruService_GetUseCount(void);

/* Sets one callback by name; FALSE for NULL or an unknown name. */
ORU_MUST_CHECK BOOL OruService_RegisterCallback(OruService* service, const char* name,
                                                OruCallbackProc function, void* context);

/* Creates and connects the broadcast client (its result unused), then the
 * control client with its pipe callbacks: the control client's connect
 * result, or -1 when it cannot be made (or for NULL, or when already
 * connected). */
ORU_MUST_CHECK int OruService_Connect(OruService* service);
/* TRUE while the control client has a pipe to the service. */
ORU_MUST_CHECK BOOL OruService_IsConnected(OruService* service);

/* ---- Updates (service layer threads) ---- */

void OruService_UpdateKilnState(OruService* service, uint32_t state, const char* localId,
                                const char* url, const char* connectionInfo);
/* Each gives the callback's result, or 0 when none is registered. */
int OruService_UpdateChannelState(OruService* service, uint32_t state, const char* name);
int OruService_UpdateAccessControlState(OruService* service, uint16_t featureId, uint16_t state);
int OruService_UpdateSharerState(OruService* service, uint8_t active, uint8_t paused);
/* The callback's decision, or -1 when none is registered. */
int OruService_OnPfpNegotiate(OruService* service, const char* friendlyName, const char* text);

/* ---- Fetches (front end) ---- */

/* Stores the states 0 to 6 of "OruClipboard", "OruFileTransfer", "OruExec"
 * and "OruChat" in the cache-mode channel info; other answers are skipped. */
void OruService_FetchCurrentChannelState(OruService* service, OruChannelInfo* channelInfo);
/* Stores the service's sharer flags, or FALSE and FALSE without a connected
 * service; the result of the last store. */
ORU_MUST_CHECK BOOL OruService_FetchCurrentSharerState(OruService* service,
                                                       OruSharerInfo* sharerInfo);
/* Hands {i, state of i} for features 1 to 6 to the access-control object;
 * its result (FALSE for NULL). */
ORU_MUST_CHECK BOOL OruService_FetchCurrentAccessControlState(OruService* service,
                                                              OruAccessControl* accessControl);
/* The cached local id and URL; NULL without a snapshot. Valid until the last
 * Release. */
const char* OruService_GetKilnId(OruService* service);
const char* OruService_GetKilnUrl(OruService* service);

/* ---- Requests ---- */

ORU_MUST_CHECK int OruService_SendReloadSettings(OruService* service);
ORU_MUST_CHECK int OruService_SetInvitationPassword(OruService* service, const char* password);
/* AllowNoPassword, AllowPersonalPassword and PersonalPassword ("" when none)
 * of settings, to the service alone. */
ORU_MUST_CHECK int OruService_SetClientSettings(OruService* service, const OruSettings* settings);
ORU_MUST_CHECK int OruService_DisconnectClient(OruService* service);
ORU_MUST_CHECK int OruService_SuspendClient(OruService* service);
ORU_MUST_CHECK int OruService_ResumeClient(OruService* service);
ORU_MUST_CHECK int OruService_SendAccessControlNotification(OruService* service, uint16_t featureId,
                                                            uint16_t kind);

/* ---- Machine registration: 0, 1, 2 or 3 (see Results) ---- */

ORU_MUST_CHECK int OruService_RegisterMachine(OruService* service, OruOAuthClient* oauth,
                                              const char* url);
ORU_MUST_CHECK int OruService_UnregisterMachine(OruService* service, OruOAuthClient* oauth,
                                                const char* url);
/* 0 with *registered set (when given), or the code. */
ORU_MUST_CHECK int OruService_IsMachineRegistered(OruService* service, const char* url,
                                                  bool* registered);

/* ---- Windows of the service's channel host ---- */

/* The channel host's result, or -1 when the link cannot be opened (the next
 * call tries again). */
ORU_MUST_CHECK int OruService_ShowFileTransfers(OruService* service);
ORU_MUST_CHECK int OruService_SendFile(OruService* service);
ORU_MUST_CHECK int OruService_ShowChatWindow(OruService* service);
