/*
 * The viewing session: creation and release, callbacks, the messages it
 * sends during the connection sequence and the handling of every frame by
 * state (OruSharee_CheckEventHandles), on the owner's connection thread
 * until Active and on the receive thread afterwards.
 */
#include "session/sharee_private.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/proto_control.h"
#include "core/settings_accessors.h"
#include "core/status.h"
#include "core/version.h"
#include "utils/event.h"
#include "utils/guid.h"
#include "utils/log_macros.h"

#define TAG "OruSharee"

namespace
{

const OruCallback kCallbackTemplate[] = {
    {"GraphicsUpdate", nullptr, nullptr},    {"Close", nullptr, nullptr},
    {"ChannelOpen", nullptr, nullptr},       {"ChannelStart", nullptr, nullptr},
    {"ChannelClose", nullptr, nullptr},      {"Authenticate", nullptr, nullptr},
    {"VerifyCertificate", nullptr, nullptr}, {"IsConnectionLoopback", nullptr, nullptr},
    {"OnSurfaceListReq", nullptr, nullptr},  {"OnSurfaceListRsp", nullptr, nullptr},
    {"OnAssociateInfo", nullptr, nullptr},   {"OnAssociateResponse", nullptr, nullptr},
    {"OnSystemInfoRsp", nullptr, nullptr},   {"Activated", nullptr, nullptr},
    {"Terminated", nullptr, nullptr},        {nullptr, nullptr, nullptr},
};
static_assert(sizeof(kCallbackTemplate) / sizeof(kCallbackTemplate[0]) == ORU_SHAREE_CB_COUNT + 1,
              "one template entry per slot");

/* The authentication types the viewer offers, in order, and its flags. */
const uint8_t kAuthTypes[] = {ORU_AUTH_TYPE_PFP, ORU_AUTH_TYPE_SRP, ORU_AUTH_TYPE_SRD};
constexpr uint32_t kNegotiateFlags = 1;

std::atomic<const OruShareeManagerOps*> gManagerOps{nullptr};

/* ---- Forwarders of the channel manager's callbacks ---- */

int Forward(OruSharee* session, size_t slot, const char* name, int32_t id, void* openContext)
{
    const OruCallback* entry = OruSharee_Slot(session, slot);
    if (!entry)
        return 1;
    return OruCallback_Function<OruShareeChannelFn>(entry)(entry->context, name, id, openContext);
}

int OnChannelOpen(void* context, const char* name, int32_t id, void* openContext)
{
    return Forward(static_cast<OruSharee*>(context), ORU_SHAREE_CB_CHANNEL_OPEN, name, id,
                   openContext);
}

int OnChannelStart(void* context, const char* name, int32_t id, void* openContext)
{
    return Forward(static_cast<OruSharee*>(context), ORU_SHAREE_CB_CHANNEL_START, name, id,
                   openContext);
}

int OnChannelClose(void* context, const char* name, int32_t id, void* openContext)
{
    return Forward(static_cast<OruSharee*>(context), ORU_SHAREE_CB_CHANNEL_CLOSE, name, id,
                   openContext);
}

int SendNegotiate(OruSharee* session)
{
    OruAuth_SetLocalFlags(session->shared.auth, kNegotiateFlags);
    OruAuth_SetLocalList(session->shared.auth, kAuthTypes, sizeof(kAuthTypes));
    _ORU_NEGOTIATE_MSG msg{};
    msg.flags = kNegotiateFlags;
    msg.count = sizeof(kAuthTypes);
    memcpy(msg.types, kAuthTypes, sizeof(kAuthTypes));
    OruProto_TraceNegotiateMsg(&msg, FALSE);
    return OruShared_WriteMsg(&session->shared, ORU_NEGOTIATE_MSG,
                              OruProto_Body<_ORU_NEGOTIATE_MSG, OruProto_WriteNegotiateMsg>, &msg,
                              64);
}

int SendActivate(OruSharee* session)
{
    _ORU_ACTIVATE_MSG msg{};
    return OruShared_WriteMsg(&session->shared, ORU_ACTIVATE_MSG,
                              OruProto_Body<_ORU_ACTIVATE_MSG, OruProto_WriteActivateMsg>, &msg,
                              32);
}

int SendTerminate(OruSharee* session)
{
    _ORU_TERMINATE_MSG msg{};
    msg.status = session->shared.status.load();
    return OruShared_WriteMsg(&session->shared, ORU_TERMINATE_MSG,
                              OruProto_Body<_ORU_TERMINATE_MSG, OruProto_WriteTerminateMsg>, &msg,
                              32);
}

int SendCapabilities(OruSharee* session)
{
    OruShared* shared = &session->shared;
    const OruCodecOps codec = {session->decoder, OruCodec_IsSupported, OruCodec_SetCodecDef,
                               OruCodec_SetCodecId, OruCodec_SetQualityMode};
    if (OruCapabilities_BuildViewerSets(shared->capabilities, shared->settings, &codec) != 1)
        return -1;
    _ORU_CAPABILITIES_MSG msg{};
    msg.list = OruCapabilities_GetLocalList(shared->capabilities);
    return OruShared_WriteMsg(shared, ORU_CAPABILITIES_MSG,
                              OruProto_Body<_ORU_CAPABILITIES_MSG, OruProto_WriteCapabilitiesMsg>,
                              &msg, 1024);
}

/* ---- Head slots ---- */

int SendRegionsRequest(OruSharee* session, _ORU_UPDATE_MSG* update, uint8_t subtype)
{
    if (!session || !update)
        return -1;
    update->head.subtype = subtype;
    update->regions.reserved = 0;
    if (update->head.flags & ORU_UPDATE_FLAG_WHOLE_SURFACE)
        update->regions.regionCount = 0;
    return OruShared_WriteMsg(&session->shared, ORU_UPDATE_MSG,
                              OruProto_Body<_ORU_UPDATE_MSG, OruProto_WriteUpdateMsg>, update, 256);
}

int SendRefreshRequest(OruSharee* session, _ORU_UPDATE_MSG* update)
{
    return SendRegionsRequest(session, update, ORU_UPDATE_REFRESH);
}

int SendSuppressRequest(OruSharee* session, _ORU_UPDATE_MSG* update)
{
    return SendRegionsRequest(session, update, ORU_UPDATE_SUPPRESS);
}

int SendSystemInfoRequest(OruSharee* session, uint16_t kind)
{
    if (!session)
        return -1;
    _ORU_SYSTEM_MSG msg{};
    msg.subtype = ORU_SYSTEM_REQUEST;
    msg.infoType = kind;
    return OruShared_WriteMsg(&session->shared, ORU_SYSTEM_MSG,
                              OruProto_Body<_ORU_SYSTEM_MSG, OruProto_WriteSystemMsg>, &msg, 32);
}

/* ---- Handling ---- */

/* closing 1, NSTATUS_AUTH_CANCELLED, stop event set; 0. */
int Cancel(OruSharee* session)
{
    (void)OruShared_Close(&session->shared, NSTATUS_AUTH_CANCELLED);
    return 0;
}

/* A sharer's refusal of the association: its status (NSTATUS_CONNECT_REFUSED
 * when it names none) and Final; -1. */
int EndRefused(OruSharee* session, const _ORU_ASSOCIATE_MSG* msg)
{
    session->shared.status.store(msg->status != 0 ? static_cast<uint32_t>(msg->status)
                                                  : NSTATUS_CONNECT_REFUSED);
    OruSharee_TransitionToState(session, ORU_SHARED_STATE_FINAL);
    return -1;
}

int BeginAuth(OruSharee* session)
{
    const int begun = OruAuth_Begin(session->shared.auth);
    return begun != 0 ? begun : Cancel(session);
}

int OnStatus(OruSharee* session, OruStream* stream)
{
    _ORU_STATUS_MSG msg{};
    if (OruProto_ReadStatusMsg(stream, &msg) != 1)
        return -1;
    return OruShared_ApplyStatus(&session->shared, msg.status);
}

int OnHandshake(OruSharee* session, OruStream* stream)
{
    _ORU_HANDSHAKE_MSG msg{};
    if (OruProto_ReadHandshakeMsg(stream, &msg) != 1)
        return -1;
    OruProto_TraceHandshakeMsg(&msg, TRUE);
    session->peerVersion[0] = msg.versionMajor;
    session->peerVersion[1] = msg.versionMinor;
    session->peerVersion[2] = msg.versionPatch;
    if (msg.flags & ORU_HANDSHAKE_FLAG_REFUSED)
    {
        session->shared.status.store(msg.status);
        OruSharee_TransitionToState(session, ORU_SHARED_STATE_FINAL);
        return -1;
    }
    OruSharee_TransitionToState(session, ORU_SHARED_STATE_NEGOTIATE);
    return SendNegotiate(session);
}

int OnNegotiate(OruSharee* session, OruStream* stream)
{
    if (OruShared_RecvNegotiate(&session->shared, stream) != 1)
        return -1;
    return BeginAuth(session);
}

int OnAuthenticate(OruSharee* session, OruStream* stream)
{
    OruAuth* auth = session->shared.auth;
    const int received = OruAuth_RecvMsg(auth, stream);
    if (received <= 0)
    {
        session->shared.status.store(OruAuth_GetStatus(auth));
        return received;
    }
    switch (OruAuth_GetState(auth))
    {
    case ORU_AUTH_STATE_SUCCESS:
        OruSharee_TransitionToState(session, ORU_SHARED_STATE_ASSOCIATE);
        break;
    case ORU_AUTH_STATE_FAILURE:
        if (OruAuth_ShouldRetry(auth))
            return BeginAuth(session);
        session->shared.status.store(OruAuth_GetStatus(auth));
        OruSharee_TransitionToState(session, ORU_SHARED_STATE_FINAL);
        break;
    case ORU_AUTH_STATE_CANCEL:
        return Cancel(session);
    default:
        break;
    }
    return received;
}

int CallAssociate(OruSharee* session, size_t slot, _ORU_ASSOCIATE_MSG* msg, int fallback)
{
    const OruCallback* entry = OruSharee_Slot(session, slot);
    if (!entry)
        return fallback;
    return OruCallback_Function<OruShareeAssociateFn>(entry)(entry->context, session, msg);
}

int OnAssociate(OruSharee* session, OruStream* stream, int32_t state)
{
    _ORU_ASSOCIATE_MSG msg{};
    if (OruProto_ReadAssociateMsg(stream, &msg) != 1)
        return -1;
    if (state != ORU_SHARED_STATE_ASSOCIATE)
    {
        /* A response that comes after the session has moved on (its request
         * was sent without waiting for the owner) still decides: a refusal
         * ends the session. */
        if (msg.subtype != ORU_ASSOCIATE_RESPONSE || state < ORU_SHARED_STATE_ASSOCIATE ||
            state == ORU_SHARED_STATE_FINAL)
            return 1;
        const int answer = CallAssociate(session, ORU_SHAREE_CB_ON_ASSOCIATE_RESPONSE, &msg, 1);
        if (msg.value & ORU_ASSOCIATE_RESPONSE_REFUSED)
            return EndRefused(session, &msg);
        session->associated.store(true);
        return answer < 0 ? answer : 1;
    }
    int result = -1;
    if (msg.subtype == ORU_ASSOCIATE_RESPONSE)
    {
        result = CallAssociate(session, ORU_SHAREE_CB_ON_ASSOCIATE_RESPONSE, &msg, 1);
        if (msg.value & ORU_ASSOCIATE_RESPONSE_REFUSED)
            return EndRefused(session, &msg);
        session->associated.store(true);
    }
    else if (msg.subtype == ORU_ASSOCIATE_INFO)
    {
        const OruCallback* entry = OruSharee_Slot(session, ORU_SHAREE_CB_ON_ASSOCIATE_INFO);
        result =
            entry ? OruCallback_Function<OruShareeAssociateFn>(entry)(entry->context, session, &msg)
                  : OruSharee_SendAssociateRequest(session);
    }
    else
        return -1;
    if (result > 0)
        OruSharee_TransitionToState(session, ORU_SHARED_STATE_CAPABILITIES);
    else if (result == 0)
        return Cancel(session);
    return result;
}

int OnCapabilities(OruSharee* session, OruStream* stream)
{
    OruShared* shared = &session->shared;
    if (OruCapabilities_Recv(shared->capabilities, stream) != 1)
        return -1;
    (void)OruShared_NegotiateCapabilities(shared);
    auto* set = reinterpret_cast<ORU_CAPSET_SURFACE*>(
        OruCapabilities_GetRemoteCapset(shared->capabilities, ORU_CAPSET_SURFACE_NAME));
    if (set && (set->head.flags & ORU_CAPSET_FLAG_PRESENT))
    {
        const ORU_SURFACE_LIST_REQ_MSG& list = set->surface.list;
        session->surfaceWidth = list.desktopWidth;
        session->surfaceHeight = list.desktopHeight;
        OruShared_LogSurfaceList(shared, &list);
    }
    if (SendCapabilities(session) <= 0)
        return -1;
    OruSharee_TransitionToState(session, ORU_SHARED_STATE_CHANNELS);
    return OruChannelManager_Begin(shared->channelManager);
}

int OnChannels(OruSharee* session, const ORU_MSG_FRAME* frame)
{
    OruChannelManager* manager = session->shared.channelManager;
    if (OruChannelManager_GetState(manager) > ORU_CHANNEL_MANAGER_STATE_LISTED)
        return 1;
    int result = OruChannelManager_RecvMsg(manager, frame);
    if (result < 1 || OruChannelManager_GetState(manager) != ORU_CHANNEL_MANAGER_STATE_OPENED)
        return result;
    OruSharee_TransitionToState(session, ORU_SHARED_STATE_ACTIVE);
    result = SendActivate(session);
    if (result <= 0)
        return -1;
    if (const OruCallback* entry = OruSharee_Slot(session, ORU_SHAREE_CB_ACTIVATED))
        result = OruCallback_Function<OruShareeActivatedFn>(entry)(entry->context, session);
    (void)OruChannelManager_Activate(manager);
    return result;
}

int OnTerminate(OruSharee* session, OruStream* stream)
{
    _ORU_TERMINATE_MSG msg{};
    const int read = OruProto_ReadTerminateMsg(stream, &msg);
    if (read == 1)
        session->shared.status.store(msg.status);
    OruSharee_TransitionToState(session, ORU_SHARED_STATE_FINAL);
    return read == 1 ? 1 : -1;
}

int OnUpdate(OruSharee* session, OruStream* stream)
{
    _ORU_UPDATE_MSG msg{};
    if (OruProto_ReadUpdateMsg(stream, &msg) != 1)
        return -1;
    if (msg.head.subtype == ORU_UPDATE_GRAPHICS)
        if (const OruCallback* entry = OruSharee_Slot(session, ORU_SHAREE_CB_GRAPHICS_UPDATE))
            OruCallback_Function<OruShareeGraphicsUpdateFn>(entry)(entry->context, &msg);
    return 1;
}

int OnSystem(OruSharee* session, OruStream* stream)
{
    _ORU_SYSTEM_MSG msg{};
    if (OruProto_ReadSystemMsg(stream, &msg) != 1)
        return -1;
    if (msg.subtype == ORU_SYSTEM_RESPONSE)
        if (const OruCallback* entry = OruSharee_Slot(session, ORU_SHAREE_CB_ON_SYSTEM_INFO_RSP))
            OruCallback_Function<OruShareeSystemInfoFn>(entry)(entry->context, session, &msg);
    return 1;
}

/* A protocol message by type and state; messages out of their state are
 * consumed without effect (1). */
int HandleMessage(OruSharee* session, const ORU_MSG_FRAME* frame, OruStream* stream)
{
    OruShared* shared = &session->shared;
    const int32_t state = shared->state.load();
    const bool active = state == ORU_SHARED_STATE_ACTIVE;
    switch (frame->msg_type)
    {
    case ORU_STATUS_MSG:
        return OnStatus(session, stream);
    case ORU_HANDSHAKE_MSG:
        return state == ORU_SHARED_STATE_HANDSHAKE ? OnHandshake(session, stream) : 1;
    case ORU_NEGOTIATE_MSG:
        return state == ORU_SHARED_STATE_NEGOTIATE ? OnNegotiate(session, stream) : 1;
    case ORU_AUTHENTICATE_MSG:
        if (state == ORU_SHARED_STATE_AUTHENTICATE &&
            OruAuth_GetState(shared->auth) <= ORU_AUTH_STATE_FAILURE)
            return OnAuthenticate(session, stream);
        return 1;
    case ORU_ASSOCIATE_MSG:
        return OnAssociate(session, stream, state);
    case ORU_CAPABILITIES_MSG:
        return state == ORU_SHARED_STATE_CAPABILITIES ? OnCapabilities(session, stream) : 1;
    case ORU_CHANNEL_MSG:
        if (active)
            return OruChannelManager_RecvMsg(shared->channelManager, frame);
        return state == ORU_SHARED_STATE_CHANNELS ? OnChannels(session, frame) : 1;
    case ORU_TERMINATE_MSG:
        return OnTerminate(session, stream);
    case ORU_SURFACE_MSG:
        return active ? OruSurfaceManager_RecvMsg(shared->surfaceManager, stream) : 1;
    case ORU_UPDATE_MSG:
        return active ? OnUpdate(session, stream) : 1;
    case ORU_MOUSE_MSG:
        return active ? OruInput_RecvMouseMsg(shared->input, stream) : 1;
    case ORU_ACCESS_MSG:
        return active ? OruAccessControl_RecvAccessMsg(shared->accessControl, stream) : 1;
    case ORU_SYSTEM_MSG:
        return active ? OnSystem(session, stream) : 1;
    case ORU_SHARING_MSG:
        return active ? OruSharing_RecvMsg(shared->sharing, stream) : 1;
    default:
        return 1;
    }
}

} // namespace

/* ---- Neighbours ---- */

void OruSharee_SetManagerOps(const OruShareeManagerOps* ops) { gManagerOps.store(ops); }

/* ---- Helpers shared by the session's files ---- */

void OruSharee_TransitionToState(OruSharee* session, int32_t state)
{
    OruShared_TransitionToState(&session->shared, state);
}

int OruSharee_SendHandshake(OruSharee* session)
{
    _ORU_HANDSHAKE_MSG msg{};
    msg.versionMajor = OruVersion_GetMajor();
    msg.versionMinor = OruVersion_GetMinor();
    msg.versionPatch = OruVersion_GetPatch();
    OruProto_TraceHandshakeMsg(&msg, FALSE);
    const int sent =
        OruShared_WriteMsg(&session->shared, ORU_HANDSHAKE_MSG,
                           OruProto_Body<_ORU_HANDSHAKE_MSG, OruProto_WriteHandshakeMsg>, &msg, 64);
    if (sent <= 0)
        return -1;
    OruSharee_TransitionToState(session, ORU_SHARED_STATE_HANDSHAKE);
    return sent;
}

BOOL OruSharee_CreateChannelManager(OruSharee* session)
{
    OruShared* shared = &session->shared;
    if (shared->channelManager)
        return TRUE;
    OruShared_SetChannelManager(shared, OruChannelManager_New(FALSE, FALSE, shared->accessControl));
    if (!shared->channelManager)
        return FALSE;
    shared->channelInfo = OruChannelInfo_New(shared->channelManager);
    OruChannelManager* manager = shared->channelManager;
    const bool registered =
        shared->channelInfo &&
        OruChannelManager_RegisterCallback(manager, ORU_CHANNEL_MANAGER_CB_WRITE,
                                           OruCallback_Proc(&OruShared_TransportWrite),
                                           shared) == 1 &&
        OruChannelManager_RegisterCallback(manager, ORU_CHANNEL_MANAGER_CB_OPEN,
                                           OruCallback_Proc(&OnChannelOpen), session) == 1 &&
        OruChannelManager_RegisterCallback(manager, ORU_CHANNEL_MANAGER_CB_START,
                                           OruCallback_Proc(&OnChannelStart), session) == 1 &&
        OruChannelManager_RegisterCallback(manager, ORU_CHANNEL_MANAGER_CB_CLOSE,
                                           OruCallback_Proc(&OnChannelClose), session) == 1;
    if (!registered || OruChannelManager_Load(manager) <= 0)
    {
        OruSharee_FreeChannelManager(session);
        return FALSE;
    }
    return TRUE;
}

void OruSharee_FreeChannelManager(OruSharee* session)
{
    OruShared_FreeChannelManager(&session->shared);
}

/* ---- Creation and release ---- */

OruSharee* OruSharee_New(OruSettings* settings)
{
    auto* session = new (std::nothrow) oru_sharee;
    if (!session)
    {
        OruSettings_Free(settings);
        return nullptr;
    }
    session->shared.side = ORU_SHARED_SIDE_SHAREE;
    session->shared.settings = settings;
    OruCallback_Init(session->callbacks, kCallbackTemplate);
    bool ok = OruShared_Init(&session->shared);
    session->shared.closing.store(ORU_SHARED_CLOSING_UNSET);
    session->inputInterval = ORU_SHAREE_INPUT_INTERVAL;
    if (ok)
    {
        session->decoder = OruCodec_New(0);
        ok = session->decoder && OruSharee_CreateChannelManager(session);
    }
    if (!ok)
    {
        OruSharee_FreeChannelManager(session);
        OruCodec_Free(session->decoder);
        OruShared_Uninit(&session->shared);
        OruSettings_Free(settings);
        delete session;
        return nullptr;
    }
    session->head.sendRefreshRequest = SendRefreshRequest;
    session->head.sendSuppressRequest = SendSuppressRequest;
    session->head.sendSystemInfoRequest = SendSystemInfoRequest;

    session->recorder = OruRecorder_New();
    if (session->recorder)
    {
        OruRecorder_SetFilename(session->recorder, OruSettings_GetTargetId(settings));
        if (OruSettings_GetRecordingEnabled(settings))
            (void)OruSharee_StartRecording(session);
        OruCodec_SetRecorder(session->decoder, session->recorder);
    }
    else
        ORU_WLOG_WARN(TAG, "no recorder: this session cannot be recorded");

    if (const OruShareeManagerOps* ops = gManagerOps.load(); ops && ops->Register)
        ops->Register(session);
    return session;
}

void OruSharee_Free(OruSharee* session)
{
    if (!session)
        return;
    /* The receive thread is joined here, so it cannot free its own session
     * (from inside "Terminated"): the owner frees it once that returned. */
    if (OruShared_RefusedOnRecvThread(
            &session->shared, "a session is not freed from its own receive thread; free it after "
                              "\"Terminated\" returned"))
        return;
    if (session->shared.recvThread.joinable())
        session->shared.recvThread.join();
    if (const OruShareeManagerOps* ops = gManagerOps.load(); ops && ops->Unregister)
        ops->Unregister(&session->sessionId);
    OruSharee_FreeChannelManager(session);
    oru_event_set(session->shared.stopEvent);
    if (session->shared.transport)
        (void)SendTerminate(session);
    OruShared_FreeTransport(&session->shared);
    if (session->head.freeHook)
        session->head.freeHook(session->head.context);
    OruSettings_Free(session->shared.settings);
    session->shared.settings = nullptr;
    OruShared_Uninit(&session->shared);
    OruCodec_Free(session->decoder);
    OruRecorder_Free(session->recorder);
    delete session;
}

BOOL OruSharee_RegisterCallback(OruSharee* session, const char* name, OruCallbackProc function,
                                void* context)
{
    if (!session || !name)
        return OruCallback_Register(nullptr, name, function, context);
    if (strcmp(name, "Authenticate") == 0)
        return OruAuth_RegisterCallback(session->shared.auth, "Credentials", function, context);
    if (strcmp(name, "OnSurfaceListReq") == 0)
        return OruSurfaceManager_RegisterCallback(session->shared.surfaceManager, "OnListReq",
                                                  function, context);
    if (strcmp(name, "OnSurfaceListRsp") == 0)
        return OruSurfaceManager_RegisterCallback(session->shared.surfaceManager, "OnListRsp",
                                                  function, context);
    return OruCallback_Register(session->callbacks, name, function, context);
}

/* ---- The sequence ---- */

int OruSharee_GetEventHandles(OruSharee* session, HANDLE* handles)
{
    if (!session || !handles)
        return 0;
    return OruTransport_GetEventHandles(session->shared.transport, handles);
}

int OruSharee_CheckEventHandles(OruSharee* session)
{
    if (!session || !session->shared.transport)
        return -1;
    ORU_MSG_FRAME frame{};
    const int read = OruShared_RecvMsg(&session->shared, &frame);
    if (read == 0)
        return 1;
    if (read < 0)
        return read;
    const int result = OruShared_HandleFrame(&session->shared, &frame,
                                             [session](const ORU_MSG_FRAME* f, OruStream* body)
                                             { return HandleMessage(session, f, body); });
    return result;
}

int OruSharee_SendAssociateRequest(OruSharee* session)
{
    if (!session)
        return -1;
    _ORU_ASSOCIATE_MSG msg{};
    msg.subtype = ORU_ASSOCIATE_REQUEST;
    switch (OruSettings_GetPreferredLoginSessionType(session->shared.settings))
    {
    case 1:
        msg.value = ORU_ASSOCIATE_LOGIN_PHYSICAL;
        break;
    case 2:
        msg.value = ORU_ASSOCIATE_LOGIN_VIRTUAL;
        break;
    default:
        msg.value = ORU_ASSOCIATE_LOGIN_AUTOMATIC;
        break;
    }
    return OruShared_WriteMsg(&session->shared, ORU_ASSOCIATE_MSG,
                              OruProto_Body<_ORU_ASSOCIATE_MSG, OruProto_WriteAssociateMsg>, &msg,
                              32);
}

int OruSharee_Close(OruSharee* session, uint32_t status)
{
    return session && OruShared_Close(&session->shared, status) ? 1 : 0;
}

int OruSharee_Disconnect(OruSharee* session)
{
    if (!session)
        return -1;
    const int sent = SendTerminate(session);
    if (!session->shared.transport)
        return sent;
    OruShared_FreeTransport(&session->shared);
    return 0;
}

/* ---- Getters and setters ---- */

OruShareeHead* OruSharee_GetHead(OruSharee* session) { return session ? &session->head : nullptr; }

int32_t OruSharee_GetState(OruSharee* session)
{
    return session ? session->shared.state.load() : ORU_SHARED_STATE_FINAL;
}

uint32_t OruSharee_GetStatus(OruSharee* session)
{
    return session ? session->shared.status.load() : 0;
}

int32_t OruSharee_Closing(OruSharee* session)
{
    return session ? session->shared.closing.load() : ORU_SHARED_CLOSING_UNSET;
}

OruShared* OruSharee_GetShared(OruSharee* session) { return session ? &session->shared : nullptr; }

OruSettings* OruSharee_GetSettings(OruSharee* session)
{
    return session ? session->shared.settings : nullptr;
}

OruCapabilities* OruSharee_GetCapabilities(OruSharee* session)
{
    return session ? session->shared.capabilities : nullptr;
}

OruAuth* OruSharee_GetAuth(OruSharee* session) { return session ? session->shared.auth : nullptr; }

OruCodec* OruSharee_GetCodec(OruSharee* session) { return session ? session->decoder : nullptr; }

uint32_t OruSharee_GetSurfaceWidth(OruSharee* session)
{
    return session ? session->surfaceWidth : 0;
}

uint32_t OruSharee_GetSurfaceHeight(OruSharee* session)
{
    return session ? session->surfaceHeight : 0;
}

OruCert* OruSharee_GetPeerCertificate(OruSharee* session)
{
    return session ? OruTransport_GetCert(session->shared.transport) : nullptr;
}

const char* OruSharee_GetUsername(OruSharee* session)
{
    return session ? OruAuth_GetUsername(session->shared.auth) : nullptr;
}

BOOL OruSharee_SetUsername(OruSharee* session, const char* username)
{
    return session ? OruAuth_SetUsername(session->shared.auth, username) : FALSE;
}

const char* OruSharee_GetPassword(OruSharee* session)
{
    return session ? OruAuth_GetPassword(session->shared.auth) : nullptr;
}

BOOL OruSharee_SetPassword(OruSharee* session, const char* password)
{
    return session ? OruAuth_SetPassword(session->shared.auth, password) : FALSE;
}

uint32_t OruSharee_GetChannelState(OruSharee* session, const char* name)
{
    return OruChannelInfo_GetChannelState(session ? session->shared.channelInfo : nullptr, name);
}

const char* OruSharee_GetConnectUrl(OruSharee* session)
{
    return session ? session->connectUrl : nullptr;
}

uint64_t OruSharee_GetStartTime(OruSharee* session) { return session ? session->startTime : 0; }

uint32_t OruSharee_GetKilnServerVersion(OruSharee* session)
{
    return session ? session->kilnServerVersion : 0;
}

uint32_t OruSharee_GetKilnVersion(OruSharee* session) { return session ? session->kilnVersion : 0; }

uint32_t OruSharee_GetZibVersion(OruSharee* session) { return session ? session->zibVersion : 0; }

uint32_t OruSharee_GetConnectDuration(OruSharee* session)
{
    return session ? session->connectDuration : 0;
}

BOOL OruSharee_IsAssociated(OruSharee* session)
{
    return session && session->associated.load() ? TRUE : FALSE;
}

void OruSharee_GetSessionId(OruSharee* session, GUID* sessionId)
{
    if (session && sessionId)
        *sessionId = session->sessionId;
}

void OruSharee_SetSessionId(OruSharee* session, const GUID* sessionId)
{
    if (!session || !sessionId)
        return;
    char text[ORU_GUID_STRING_SIZE] = {};
    if (OruGuid_BinToStr(sessionId, text, 0))
        ORU_WLOG_DBG(TAG, "OruSharee_SetSessionId: %s", text);
    session->sessionId = *sessionId;
}

int OruSharee_GetConnectionInfo(OruSharee* session, char* buffer, size_t size)
{
    if (!session || !buffer || size == 0)
        return -1;
    const int written = snprintf(
        buffer, size, "%s (%d.%d.%d) | Kiln v%d Zib v%d | %.2fs", session->connectUrl,
        OruVersion_LongMajor(static_cast<uint8_t>(session->peerVersion[0])),
        session->peerVersion[1], session->peerVersion[2], static_cast<int>(session->kilnVersion),
        static_cast<int>(session->zibVersion), session->connectDuration / 1000.0);
    if (written < 0)
        return -1;
    return static_cast<size_t>(written) >= size ? static_cast<int>(size - 1) : written;
}
