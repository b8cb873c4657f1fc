/*
 * The sharing session: creation and release, callbacks, the transport it
 * is given, the messages it sends during the connection sequence and the
 * handling of every frame by state (OruSharer_CheckEventHandles), on the
 * server's thread until Active and on the receive thread afterwards.
 */
#include "session/sharer_private.h"

#include <cstring>
#include <new>

#include <winpr/synch.h>

#include "codec/codec.h"
#include "core/settings_accessors.h"
#include "core/status.h"
#include "core/version.h"
#include "rtc/acceptor.h"
#include "rtc/bio.h"
#include "rtc/websocket.h"
#include "utils/critical_section.h"
#include "utils/event.h"
#include "utils/log_macros.h"

#define TAG "OruSharer"

namespace
{

const OruCallback kCallbackTemplate[] = {
    {"OnClose", nullptr, nullptr},
    {"ChannelOpen", nullptr, nullptr},
    {"ChannelClose", nullptr, nullptr},
    {"Authenticate", nullptr, nullptr},
    {"EnumSurfaces", nullptr, nullptr},
    {"Terminate", nullptr, nullptr},
    {"GetAssociateInfo", nullptr, nullptr},
    {"OnAssociateRequest", nullptr, nullptr},
    {"OnUpdateRefresh", nullptr, nullptr},
    {"OnUpdateSuppress", nullptr, nullptr},
    {"Activated", nullptr, nullptr},
    {"Terminated", nullptr, nullptr},
    {"GetSystemInfo", nullptr, nullptr},
    {"StartSystemHost", nullptr, nullptr},
    {"StopSystemHost", nullptr, nullptr},
    {"ChannelManagerStartChannelHost", nullptr, nullptr},
    {"ChannelManagerStopChannelHost", nullptr, nullptr},
    {"ChannelManagerOnChannelStateChange", nullptr, nullptr},
    {"OnNegotiate", nullptr, nullptr},
    {nullptr, nullptr, nullptr},
};
static_assert(sizeof(kCallbackTemplate) / sizeof(kCallbackTemplate[0]) == ORU_SHARER_CB_COUNT + 1,
              "one template entry per slot");

/* The buffer a SYSTEM response starts with. */
constexpr size_t kSystemBufferSize = 1024;

std::atomic<const OruSharerSystemHostOps*> gOps{nullptr};

OruCallbackProc WriteProc() { return OruCallback_Proc(&OruSharer_Write); }

/* Sets the longest WebSocket frame the session's transport takes, when it
 * runs over WebSocket. */
void LimitWebSocket(OruSharer* session, uint64_t limit)
{
    OruBio* bio = OruTransport_GetBio(session->shared.transport, ORU_BIO_TYPE_WEBSOCKET);
    if (bio)
        OruWebSocket_SetMaxPayload(static_cast<OruWebSocket*>(bio->context), limit);
}

/* The transport of an accepted or brokered connection: the session's from
 * now on, its viewer named in the journal (by the transport's peer address
 * unless the owner named it), Handshake next. */
void TakeTransport(OruSharer* session, OruTransport* transport)
{
    OruShared_FreeTransport(&session->shared);
    session->shared.transport = transport;
    char address[64] = {};
    if (session->peer.empty() &&
        OruBio_PeerText(OruTransport_GetBio(transport, ORU_BIO_TYPE_TCP), address, sizeof(address)))
    {
        try
        {
            session->peer = address;
        }
        catch (const std::bad_alloc&)
        {
            /* The journal names it "an unknown address". */
        }
    }
    OruSharer_JournalConnected(session);
    /* Until Active a peer's WebSocket frames are held to the size of its
     * session frames: a longer one is refused from its header. */
    LimitWebSocket(session, ORU_SHARED_PRE_ACTIVE_MAX_BODY + ORU_FRAME_MAX_HEADER_SIZE);
    OruSharer_TransitionToState(session, ORU_SHARED_STATE_HANDSHAKE);
}

/* Frames and sends one message unless write disabled. */
int Send(OruSharer* session, uint8_t type, OruProtoWriteFn writer, void* record, size_t size)
{
    if (session->writeDisabled.load())
        return -1;
    const OruCallback write = {"Write", WriteProc(), session};
    return OruProto_SendMsg(&write, type, 0, writer, record, size);
}

int SendHandshake(OruSharer* session, bool refused)
{
    _ORU_HANDSHAKE_MSG msg{};
    msg.versionMajor = OruVersion_GetMajor();
    msg.versionMinor = OruVersion_GetMinor();
    msg.versionPatch = OruVersion_GetPatch();
    msg.versionBuild = 0;
    msg.flags = refused ? ORU_HANDSHAKE_FLAG_REFUSED : 0;
    msg.status = refused ? NSTATUS_HANDSHAKE_INCOMPATIBLE : 0;
    OruProto_TraceHandshakeMsg(&msg, FALSE);
    return Send(session, ORU_HANDSHAKE_MSG,
                OruProto_Body<_ORU_HANDSHAKE_MSG, OruProto_WriteHandshakeMsg>, &msg, 64);
}

int SendNegotiate(OruSharer* session)
{
    _ORU_NEGOTIATE_MSG msg{};
    if (const OruCallback* entry = OruSharer_Slot(session, ORU_SHARER_CB_ON_NEGOTIATE))
    {
        OruCallback_Function<OruSharerOnNegotiateFn>(entry)(entry->context, &msg);
        msg.flags |= 1;
    }
    else
    {
        const OruSettings* settings = session->shared.settings;
        msg.flags = 1;
        if (OruSettings_GetAllowPersonalPassword(settings))
            msg.types[msg.count++] = ORU_AUTH_TYPE_SRP;
        /* Prompt for permission needs someone to ask: only with a prompt
         * handler. */
        if (OruSettings_GetAllowNoPassword(settings))
        {
            if (session->promptHandler)
                msg.types[msg.count++] = ORU_AUTH_TYPE_PFP;
            else
                ORU_WLOG_DBG(TAG, "prompt for permission not offered: no prompt handler");
        }
    }
    OruAuth_SetLocalFlags(session->shared.auth, msg.flags);
    OruAuth_SetLocalList(session->shared.auth, msg.types, msg.count);
    OruProto_TraceNegotiateMsg(&msg, FALSE);
    return Send(session, ORU_NEGOTIATE_MSG,
                OruProto_Body<_ORU_NEGOTIATE_MSG, OruProto_WriteNegotiateMsg>, &msg, 300);
}

int SendAssociateInfo(OruSharer* session)
{
    _ORU_ASSOCIATE_MSG msg{};
    msg.subtype = ORU_ASSOCIATE_INFO;
    if (const OruCallback* entry = OruSharer_Slot(session, ORU_SHARER_CB_GET_ASSOCIATE_INFO))
        OruCallback_Function<OruSharerAssociateInfoFn>(entry)(entry->context, session, &msg);
    msg.subtype = ORU_ASSOCIATE_INFO;
    return Send(session, ORU_ASSOCIATE_MSG,
                OruProto_Body<_ORU_ASSOCIATE_MSG, OruProto_WriteAssociateMsg>, &msg, 32);
}

int SendAssociateResponse(OruSharer* session, void*, void*, int32_t status)
{
    if (!session)
        return -1;
    _ORU_ASSOCIATE_MSG msg{};
    msg.subtype = ORU_ASSOCIATE_RESPONSE;
    msg.status = status;
    return Send(session, ORU_ASSOCIATE_MSG,
                OruProto_Body<_ORU_ASSOCIATE_MSG, OruProto_WriteAssociateMsg>, &msg, 32);
}

int SendTerminate(OruSharer* session)
{
    _ORU_TERMINATE_MSG msg{};
    msg.status = session->shared.status.load();
    return Send(session, ORU_TERMINATE_MSG,
                OruProto_Body<_ORU_TERMINATE_MSG, OruProto_WriteTerminateMsg>, &msg, 32);
}

/* ---- Capabilities ---- */

int SourceEnumSurfaces(void* context, ORU_SURFACE_DEF* surfaces, uint32_t capacity)
{
    auto* session = static_cast<OruSharer*>(context);
    const OruCallback* entry = OruSharer_Slot(session, ORU_SHARER_CB_ENUM_SURFACES);
    if (!entry)
        return 0;
    return OruCallback_Function<OruSharerEnumSurfacesFn>(entry)(entry->context, surfaces, capacity);
}

uint16_t SourceSelectedId(void* context)
{
    return static_cast<OruSharer*>(context)->selectedSurfaceId.load();
}

int SourceSetDimensions(void* context, uint32_t height, uint32_t width)
{
    auto* session = static_cast<OruSharer*>(context);
    const OruSharerSystemHostOps* ops = OruSharer_Ops();
    if (!ops || !session->systemHost)
        return -1;
    return ops->SetSurfaceDimensions(session->systemHost, height, width);
}

BOOL SourceCodecSupported(void* context, uint16_t codecId)
{
    auto* session = static_cast<OruSharer*>(context);
    const OruSharerSystemHostOps* ops = OruSharer_Ops();
    if (!ops || !session->systemHost)
        return FALSE;
    return ops->IsCodecSupported(session->systemHost, codecId) > 0 ? TRUE : FALSE;
}

int SourceSystemInfo(void* context, ORU_SYSTEM_INFO* info)
{
    auto* session = static_cast<OruSharer*>(context);
    const OruCallback* entry = OruSharer_Slot(session, ORU_SHARER_CB_GET_SYSTEM_INFO);
    if (!entry)
        return 0;
    return OruCallback_Function<OruSharerGetSystemInfoFn>(entry)(session, info, 0);
}

int SendCapabilities(OruSharer* session)
{
    OruShared* shared = &session->shared;
    /* The system host is needed for the surfaces and codecs: a session that
     * is not attached refuses. */
    if (!session->systemHost || !OruSharer_Ops())
    {
        ORU_WLOG_ERR(TAG, "capabilities: the session is not attached to the system host");
        return -1;
    }
    const OruCodecOps codec = {nullptr, OruCodec_IsSupported, nullptr, nullptr, nullptr};
    OruCapabilitiesSharerSource source{};
    source.settings = shared->settings;
    source.surfaceManager = shared->surfaceManager;
    source.codec = &codec;
    source.context = session;
    source.EnumSurfaces = SourceEnumSurfaces;
    source.GetCaptureSurfaceId = SourceSelectedId;
    source.SetSurfaceDimensions = SourceSetDimensions;
    source.IsCodecSupported = SourceCodecSupported;
    if (OruSharer_Slot(session, ORU_SHARER_CB_GET_SYSTEM_INFO))
        source.GetSystemInfo = SourceSystemInfo;
    if (OruCapabilities_BuildSharerSets(shared->capabilities, &source) != 1)
        return -1;
    /* The surface the build chose is the selected one. */
    const ORU_SURFACE_LIST_REQ_MSG& list = shared->capabilities->local.surface.surface.list;
    for (uint8_t i = 0; i < list.surfaceCount && i < ORU_SURFACE_MAX_COUNT; i++)
        if (list.surfaces[i].flags & ORU_SURFACE_FLAG_SHARED)
            session->selectedSurfaceId.store(i);
    _ORU_CAPABILITIES_MSG msg{};
    msg.list = OruCapabilities_GetLocalList(shared->capabilities);
    return Send(session, ORU_CAPABILITIES_MSG,
                OruProto_Body<_ORU_CAPABILITIES_MSG, OruProto_WriteCapabilitiesMsg>, &msg, 2048);
}

int OnCapabilities(OruSharer* session, OruStream* stream)
{
    OruShared* shared = &session->shared;
    if (OruCapabilities_Recv(shared->capabilities, stream) != 1)
        return -1;
    (void)OruShared_NegotiateCapabilities(shared);
    const OruSharerSystemHostOps* ops = OruSharer_Ops();
    if (!ops || !session->systemHost)
        return -1;
    void* host = session->systemHost;
    ORU_CAPSET_LIST* remote = OruCapabilities_GetRemoteList(shared->capabilities);
    for (uint8_t i = 0; remote && i < remote->count; i++)
    {
        ORU_CAPSET* set = remote->sets[i];
        if (!set)
            continue;
        const char* name = set->name.text;
        if (strcmp(name, ORU_CAPSET_SURFACE_NAME) == 0 && (set->flags & ORU_CAPSET_FLAG_PRESENT))
        {
            const ORU_SURFACE_LIST_REQ_MSG& list =
                reinterpret_cast<ORU_CAPSET_SURFACE*>(set)->surface.list;
            if (ops->SetSurfaceDimensions(host, list.desktopHeight, list.desktopWidth) <= 0)
                return -1;
            OruShared_LogSurfaceList(shared, &list);
        }
        else if (strcmp(name, ORU_CAPSET_UPDATE_NAME) == 0)
        {
            auto* update = reinterpret_cast<ORU_CAPSET_UPDATE*>(set);
            for (uint16_t id : {ORU_CODEC_JPEG, ORU_CODEC_GFWX})
                if (ORU_CODEC_DEF* def =
                        OruProto_FindCodecDef(update->codecs, update->codecCount, id))
                    (void)ops->SetCodecDef(host, def);
            uint16_t codecId = update->codecId;
            if (codecId == 0 || OruCodec_IsSupported(nullptr, codecId) <= 0)
                codecId = ORU_CODEC_JPEG;
            (void)ops->SetCodecId(host, codecId);
            (void)ops->SetCodecQualityMode(host, update->qualityMode);
            (void)ops->SetPerformanceFlags(host, update->performanceFlags);
        }
    }
    OruSharer_TransitionToState(session, ORU_SHARED_STATE_CHANNELS);
    return 1;
}

/* ---- Handlers ---- */

int OnStatus(OruSharer* session, OruStream* stream)
{
    _ORU_STATUS_MSG msg{};
    if (OruProto_ReadStatusMsg(stream, &msg) != 1)
        return -1;
    const char* text = OruStatus_GetText(msg.status);
    ORU_WLOG_DBG(TAG, "RecvStatus: %s (0x%08X)", text ? text : "", msg.status);
    return OruShared_ApplyStatus(&session->shared, msg.status);
}

int OnHandshake(OruSharer* session, OruStream* stream)
{
    _ORU_HANDSHAKE_MSG msg{};
    if (OruProto_ReadHandshakeMsg(stream, &msg) != 1)
        return -1;
    OruProto_TraceHandshakeMsg(&msg, TRUE);
    const uint32_t peer = OruVersion_Make(msg.versionMajor, msg.versionMinor, msg.versionPatch);
    const BOOL compatible = OruVersion_CheckCompatibility(
        peer, OruVersion_Get(nullptr, nullptr, nullptr), session->unattended.load() ? TRUE : FALSE);
    const int sent = SendHandshake(session, !compatible);
    if (!compatible)
    {
        OruSharer_TransitionToState(session, ORU_SHARED_STATE_FINAL);
        return -1;
    }
    OruSharer_TransitionToState(session, ORU_SHARED_STATE_NEGOTIATE);
    return sent;
}

int OnNegotiate(OruSharer* session, OruStream* stream)
{
    if (OruShared_RecvNegotiate(&session->shared, stream) != 1)
        return -1;
    return SendNegotiate(session);
}

int OnAuthenticate(OruSharer* session, OruStream* stream)
{
    OruAuth* auth = session->shared.auth;
    const int received = OruAuth_RecvMsg(auth, stream);
    if (received <= 0)
        return received;
    switch (OruAuth_GetState(auth))
    {
    case ORU_AUTH_STATE_SUCCESS:
        OruSharer_TransitionToState(session, ORU_SHARED_STATE_ASSOCIATE);
        return SendAssociateInfo(session);
    case ORU_AUTH_STATE_FAILURE:
        if (!OruAuth_ShouldRetry(auth))
        {
            session->shared.status.store(OruAuth_GetStatus(auth));
            OruSharer_TransitionToState(session, ORU_SHARED_STATE_FINAL);
        }
        break;
    default:
        break;
    }
    return received;
}

int OnAssociate(OruSharer* session, OruStream* stream)
{
    _ORU_ASSOCIATE_MSG msg{};
    int result = -1;
    if (OruProto_ReadAssociateMsg(stream, &msg) == 1 && msg.subtype == ORU_ASSOCIATE_REQUEST &&
        (msg.value & 6) != 6)
    {
        if (const OruCallback* entry = OruSharer_Slot(session, ORU_SHARER_CB_ON_ASSOCIATE_REQUEST))
        {
            result = OruCallback_Function<OruSharerAssociateRequestFn>(entry)(entry->context,
                                                                              session, &msg);
            if (result > 0)
                session->associated.store(true);
        }
        else
        {
            result = SendAssociateResponse(session, nullptr, nullptr, 0);
            session->associated.store(true);
        }
    }
    if (session->associated.load())
    {
        OruSharer_TransitionToState(session, ORU_SHARED_STATE_CAPABILITIES);
        result = SendCapabilities(session);
    }
    return result;
}

int OnActivate(OruSharer* session, OruStream* stream)
{
    _ORU_ACTIVATE_MSG msg{};
    if (OruProto_ReadActivateMsg(stream, &msg) != 1)
        return -1;
    OruSharer_TransitionToState(session, ORU_SHARED_STATE_ACTIVE);
    return OruSharer_Activate(session);
}

int OnTerminate(OruSharer* session, OruStream* stream)
{
    _ORU_TERMINATE_MSG msg{};
    const int read = OruProto_ReadTerminateMsg(stream, &msg);
    session->viewerStatus.store(read == 1 ? msg.status : 0);
    session->viewerEnded.store(true);
    if (read == 1)
        if (const OruCallback* entry = OruSharer_Slot(session, ORU_SHARER_CB_TERMINATE))
            OruCallback_Function<OruSharerTerminateFn>(entry)(entry->context, session, &msg);
    OruSharer_TransitionToState(session, ORU_SHARED_STATE_FINAL);
    return read == 1 ? 1 : -1;
}

int OnUpdate(OruSharer* session, OruStream* stream)
{
    _ORU_UPDATE_MSG msg{};
    if (OruProto_ReadUpdateMsg(stream, &msg) != 1)
        return -1;
    size_t slot = ORU_SHARER_CB_COUNT;
    if (msg.head.subtype == ORU_UPDATE_REFRESH)
        slot = ORU_SHARER_CB_ON_UPDATE_REFRESH;
    else if (msg.head.subtype == ORU_UPDATE_SUPPRESS)
        slot = ORU_SHARER_CB_ON_UPDATE_SUPPRESS;
    if (slot != ORU_SHARER_CB_COUNT)
        if (const OruCallback* entry = OruSharer_Slot(session, slot))
            OruCallback_Function<OruSharerUpdateFn>(entry)(entry->context, session, &msg);
    return 1;
}

/* A SYSTEM request is answered with a response (subtype 2) that the
 * viewer's "OnSystemInfoRsp" receives; flags bit 7 when nothing was
 * gathered. */
int OnSystem(OruSharer* session, OruStream* stream)
{
    _ORU_SYSTEM_MSG request{};
    if (OruProto_ReadSystemMsg(stream, &request) != 1)
        return -1;
    if (request.subtype != ORU_SYSTEM_REQUEST)
        return 1;
    _ORU_SYSTEM_MSG response{};
    response.subtype = ORU_SYSTEM_RESPONSE;
    response.info.hdr.typ = request.infoType;
    int filled = 0;
    if (const OruCallback* entry = OruSharer_Slot(session, ORU_SHARER_CB_GET_SYSTEM_INFO))
        filled = OruCallback_Function<OruSharerGetSystemInfoFn>(entry)(session, &response.info, 0);
    if (filled <= 0)
        response.flags |= ORU_SYSTEM_FLAG_FAILED;
    return Send(session, ORU_SYSTEM_MSG, OruProto_Body<_ORU_SYSTEM_MSG, OruProto_WriteSystemMsg>,
                &response, kSystemBufferSize) > 0
               ? 1
               : -1;
}

int HandleMessage(OruSharer* session, const ORU_MSG_FRAME* frame, OruStream* stream)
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
        return state == ORU_SHARED_STATE_ASSOCIATE ? OnAssociate(session, stream) : 1;
    case ORU_CAPABILITIES_MSG:
        return state == ORU_SHARED_STATE_CAPABILITIES ? OnCapabilities(session, stream) : 1;
    case ORU_CHANNEL_MSG:
        if (state == ORU_SHARED_STATE_CHANNELS &&
            OruChannelManager_GetState(shared->channelManager) < ORU_CHANNEL_MANAGER_STATE_OPENED)
            return OruChannelManager_RecvMsg(shared->channelManager, frame);
        ORU_WLOG_ERR(TAG, "Channel message received too early");
        return 1;
    case ORU_ACTIVATE_MSG:
        if (state == ORU_SHARED_STATE_CHANNELS &&
            OruChannelManager_GetState(shared->channelManager) == ORU_CHANNEL_MANAGER_STATE_OPENED)
            return OnActivate(session, stream);
        return 1;
    case ORU_TERMINATE_MSG:
        return OnTerminate(session, stream);
    case ORU_SURFACE_MSG:
        return active ? OruSurfaceManager_RecvMsg(shared->surfaceManager, stream) : 1;
    case ORU_UPDATE_MSG:
        return active ? OnUpdate(session, stream) : 1;
    case ORU_INPUT_MSG:
        return active ? OruSharer_RecvInput(session, stream) : 1;
    case ORU_MOUSE_MSG:
        if (active)
            (void)OruInput_RecvMouseMsg(shared->input, stream);
        return 1;
    case ORU_ACCESS_MSG:
        return active ? OruAccessControl_RecvAccessMsg(shared->accessControl, stream) : 1;
    case ORU_SYSTEM_MSG:
        return active ? OnSystem(session, stream) : 1;
    default:
        return 1;
    }
}

int OnSelectReq(void* context, _ORU_SURFACE_MSG* msg)
{
    if (!msg)
        return 1;
    (void)OruSharer_SetSurfaceId(static_cast<OruSharer*>(context), msg->select.surface_id);
    return 1;
}

} // namespace

/* ---- Helpers shared by the session's files ---- */

void OruSharer_SetSystemHostOps(const OruSharerSystemHostOps* ops) { gOps.store(ops); }

const OruSharerSystemHostOps* OruSharer_Ops() { return gOps.load(); }

void OruSharer_TransitionToState(OruSharer* session, int32_t state)
{
    OruShared_TransitionToState(&session->shared, state);
    if (state == ORU_SHARED_STATE_ACTIVE)
        LimitWebSocket(session, ORU_WEBSOCKET_MAX_PAYLOAD);
}

int OruSharer_Write(void* context, const uint8_t* data, size_t length)
{
    auto* session = static_cast<OruSharer*>(context);
    if (!session || session->writeDisabled.load())
        return -1;
    return OruShared_TransportWrite(&session->shared, data, length);
}

int OruSharer_SendStatus(OruSharer* session)
{
    _ORU_STATUS_MSG msg{};
    msg.status = session->shared.status.load();
    return Send(
        session, ORU_STATUS_MSG,
        [](OruStream* stream, void* record)
        { return OruProto_WriteStatusMsg(stream, static_cast<_ORU_STATUS_MSG*>(record)); },
        &msg, 32);
}

void OruSharer_FreeChannelManager(OruSharer* session)
{
    OruShared_FreeChannelManager(&session->shared);
}

/* ---- Creation and release ---- */

OruSharer* OruSharer_New(OruSettings* settings)
{
    auto* session = new (std::nothrow) oru_sharer;
    if (!session)
        return nullptr;
    session->shared.side = ORU_SHARED_SIDE_SHARER;
    session->head.sendAssociateResponse = SendAssociateResponse;
    session->shared.settings = settings;
    OruCallback_Init(session->callbacks, kCallbackTemplate);
    OruShared* shared = &session->shared;
    bool ok = OruShared_Init(shared);
    if (ok)
    {
        /* Every writer of the session goes through the write-disabled
         * check. */
        ok = OruSharing_RegisterCallback(shared->sharing, "Write", WriteProc(), session) &&
             OruAuth_RegisterCallback(shared->auth, "Write", WriteProc(), session) &&
             OruInput_RegisterCallback(shared->input, "Write", WriteProc(), session) &&
             OruAccessControl_RegisterCallback(shared->accessControl, "Write", WriteProc(),
                                               session) &&
             OruSurfaceManager_RegisterCallback(shared->surfaceManager, "Write", WriteProc(),
                                                session) &&
             OruSurfaceManager_RegisterCallback(shared->surfaceManager, "OnSelectReq",
                                                OruCallback_Proc(&OnSelectReq), session);
    }
    if (ok)
    {
        session->sendEnded = oru_event_create(TRUE, FALSE);
        ok = session->sendEnded != nullptr;
    }
    if (!ok)
    {
        if (session->sendEnded)
            oru_event_close(session->sendEnded);
        OruShared_Uninit(shared);
        delete session;
        return nullptr;
    }
    shared->closing.store(ORU_SHARED_CLOSING_UNSET);
    session->updateRate = ORU_SHARER_UPDATE_RATE;
    return session;
}

void OruSharer_Free(OruSharer* session)
{
    if (!session)
        return;
    if (OruShared_RefusedOnRecvThread(
            &session->shared, "a session is not freed from its own receive thread; free it after "
                              "\"Terminated\" returned"))
        return;
    if (session->head.freeHook)
        session->head.freeHook(session->head.context);
    OruSharer_Stop(session, TRUE);
    /* Its receive thread has told the end already, if it ran. */
    OruSharer_JournalEnded(session);
    OruSharer_FreeChannelManager(session);
    /* The pause lets a TERMINATE sent here reach the viewer before the
     * disconnect; without one there is nothing to wait for. */
    if (session->shared.transport && OruSharer_Terminate(session) > 0)
        Sleep(ORU_SHARER_DISCONNECT_DELAY);
    OruShared_FreeTransport(&session->shared);
    OruShared_Uninit(&session->shared);
    oru_event_close(session->sendEnded);
    delete session;
}

void OruSharer_SetFreeCallback(OruSharer* session, void (*function)(void* context), void* context)
{
    if (!session)
        return;
    session->head.freeHook = function;
    session->head.context = context;
}

BOOL OruSharer_RegisterCallback(OruSharer* session, const char* name, OruCallbackProc function,
                                void* context)
{
    if (!session || !name)
        return OruCallback_Register(nullptr, name, function, context);
    if (strcmp(name, "Authenticate") == 0)
        return OruAuth_RegisterCallback(session->shared.auth, "Credentials", function, context);
    if (strcmp(name, "OnServerBegin") == 0)
    {
        const BOOL registered =
            OruAuth_RegisterCallback(session->shared.auth, "OnServerBegin", function, context);
        session->promptHandler = registered && function;
        return registered;
    }
    return OruCallback_Register(session->callbacks, name, function, context);
}

int OruSharer_Accept(OruSharer* session, OruAcceptor* acceptor)
{
    if (!session || !acceptor)
    {
        OruAcceptor_Free(acceptor);
        return -1;
    }
    OruTransport* transport = OruTransport_New(ORU_TRANSPORT_BIO);
    if (!transport)
    {
        OruAcceptor_Free(acceptor);
        return -1;
    }
    /* The certificate is read before Clear zeroes the acceptor. */
    OruCert* cert = OruAcceptor_GetCert(acceptor);
    int result = OruTransport_BioAccept(transport, OruAcceptor_GetBio(acceptor));
    if (result > 0)
    {
        OruAcceptor_Clear(acceptor);
        if (cert && OruTransport_SetCert(transport, cert) < 0)
            result = -1;
    }
    OruAcceptor_Free(acceptor);
    if (result < 0)
    {
        OruTransport_Free(transport);
        return ORU_SHARER_ACCEPT_FAILED;
    }
    TakeTransport(session, transport);
    return 1;
}

int OruSharer_SetTransport(OruSharer* session, OruTransport* transport)
{
    if (!session || !transport)
        return -1;
    TakeTransport(session, transport);
    return 1;
}

void OruSharer_SetPeer(OruSharer* session, const char* peer)
{
    if (!session || !peer || session->journal.load() != ORU_SHARER_JOURNAL_NONE)
        return;
    try
    {
        session->peer = peer;
    }
    catch (const std::bad_alloc&)
    {
        session->peer.clear();
    }
}

int OruSharer_GetEventHandles(OruSharer* session, HANDLE* handles)
{
    if (!session || !handles)
        return 0;
    return OruTransport_GetEventHandles(session->shared.transport, handles);
}

int OruSharer_CheckEventHandles(OruSharer* session)
{
    if (!session || session->terminated.load() || !session->shared.transport)
        return -1;
    /* Exactly one thread reads the transport: once the session's threads
     * run, only the receive thread. */
    if (session->shared.threadsRunning.load() && !OruShared_OnRecvThread(&session->shared))
        return 0;
    ORU_MSG_FRAME frame{};
    const int read = OruShared_RecvMsg(&session->shared, &frame);
    if (read <= 0)
        return read == 0 ? 1 : read;
    /* Taken before the handler, which may clear the watch ("Activated"). */
    const OruSharerHandlingFn handling = session->handling;
    void* const handlingContext = session->handlingContext;
    if (handling && !handling(handlingContext, ORU_SHARER_STEP_BEGIN))
        return -1;
    const bool wasActive = session->active.load();
    session->handlingThread.store(std::this_thread::get_id());
    const int result = OruShared_HandleFrame(&session->shared, &frame,
                                             [session](const ORU_MSG_FRAME* f, OruStream* body)
                                             { return HandleMessage(session, f, body); });
    session->handlingThread.store(std::thread::id());
    if (handling)
        (void)handling(handlingContext, ORU_SHARER_STEP_END);
    session->framesHandled.fetch_add(1);
    /* Read before the threads start: once they run, the session may end
     * and its owner free it at any moment. */
    const bool activated = result > 0 && !wasActive && session->active.load();
    /* A start asked for inside the ACTIVATE handler, now that the frame is
     * consumed. */
    if (session->startDeferred.exchange(false) && OruSharer_LaunchThreads(session) < 0)
        return -1;
    if (activated)
        return ORU_SHARER_ACTIVATED;
    return result > 0 ? 1 : result;
}

void OruSharer_SetStepWatch(OruSharer* session, OruSharerHandlingFn handling, void* context,
                            HANDLE cancel)
{
    if (!session)
        return;
    session->handling = handling;
    session->handlingContext = handling ? context : nullptr;
    OruShared_SetReadCancel(&session->shared, cancel);
}

int OruSharer_Activate(OruSharer* session)
{
    if (!session)
        return -1;
    /* The driver of the connection sequence learns first that the session
     * is Active, before anything of the activation runs. */
    if (session->handling)
        (void)session->handling(session->handlingContext, ORU_SHARER_STEP_ACTIVE);
    OruShared* shared = &session->shared;
    const OruSharerSystemHostOps* ops = OruSharer_Ops();
    if (ops && session->systemHost)
        (void)ops->SetCaptureSurfaceId(session->systemHost, session->selectedSurfaceId.load());
    (void)OruChannelManager_Activate(shared->channelManager);
    /* The step watch belongs to the connection sequence, whose driver may
     * be gone by the time the session's own threads read. */
    OruSharer_SetStepWatch(session, nullptr, nullptr, nullptr);
    /* Before "Activated", which may start the threads that end it. */
    OruSharer_JournalActive(session);
    int result = 1;
    if (const OruCallback* entry = OruSharer_Slot(session, ORU_SHARER_CB_ACTIVATED))
        result = OruCallback_Function<OruSharerActivatedFn>(entry)(entry->context, session);
    session->active.store(true);
    return result;
}

int OruSharer_Close(OruSharer* session, uint32_t status)
{
    return session && OruShared_Close(&session->shared, status) ? 1 : 0;
}

int OruSharer_Disconnect(OruSharer* session)
{
    if (!session)
        return -1;
    const int sent = SendTerminate(session);
    if (!session->shared.transport)
        return sent;
    Sleep(ORU_SHARER_DISCONNECT_DELAY);
    OruShared_FreeTransport(&session->shared);
    return 0;
}

int OruSharer_Terminate(OruSharer* session)
{
    if (!session || !session->shared.transport)
        return -1;
    const int sent = SendTerminate(session);
    session->writeDisabled.store(true);
    return sent;
}

void OruSharer_SetStatus(OruSharer* session, uint32_t status)
{
    if (session)
        session->shared.status.store(status);
}

/* ---- Accessors ---- */

OruSharerHead* OruSharer_GetHead(OruSharer* session) { return session ? &session->head : nullptr; }

int32_t OruSharer_GetState(OruSharer* session)
{
    return session ? session->shared.state.load() : ORU_SHARED_STATE_FINAL;
}

uint32_t OruSharer_GetStatus(OruSharer* session)
{
    return session ? session->shared.status.load() : 0;
}

int32_t OruSharer_Closing(OruSharer* session)
{
    return session ? session->shared.closing.load() : ORU_SHARED_CLOSING_UNSET;
}

BOOL OruSharer_IsActive(OruSharer* session)
{
    return session && session->active.load() ? TRUE : FALSE;
}

BOOL OruSharer_IsTerminated(OruSharer* session)
{
    return session && session->terminated.load() ? TRUE : FALSE;
}

BOOL OruSharer_IsRunning(OruSharer* session)
{
    return session && (session->shared.threadsRunning.load() || session->terminated.load()) ? TRUE
                                                                                            : FALSE;
}

BOOL OruSharer_IsAttached(OruSharer* session)
{
    return session && session->shared.channelManager && session->systemHost ? TRUE : FALSE;
}

BOOL OruSharer_IsAssociated(OruSharer* session)
{
    return session && session->associated.load() ? TRUE : FALSE;
}

BOOL OruSharer_IsPeerGone(OruSharer* session)
{
    return session && OruTransport_IsPeerGone(session->shared.transport) ? TRUE : FALSE;
}

BOOL OruSharer_IsWriteDisabled(OruSharer* session)
{
    return session && session->writeDisabled.load() ? TRUE : FALSE;
}

uint64_t OruSharer_GetFramesHandled(OruSharer* session)
{
    return session ? session->framesHandled.load() : 0;
}

OruShared* OruSharer_GetShared(OruSharer* session) { return session ? &session->shared : nullptr; }

OruSettings* OruSharer_GetSettings(OruSharer* session)
{
    return session ? session->shared.settings : nullptr;
}

OruCapabilities* OruSharer_GetCapabilities(OruSharer* session)
{
    return session ? session->shared.capabilities : nullptr;
}

OruAuth* OruSharer_GetAuth(OruSharer* session) { return session ? session->shared.auth : nullptr; }

BOOL OruSharer_SetUsername(OruSharer* session, const char* username)
{
    return session ? OruAuth_SetUsername(session->shared.auth, username) : FALSE;
}

BOOL OruSharer_SetPassword(OruSharer* session, const char* password)
{
    return session ? OruAuth_SetPassword(session->shared.auth, password) : FALSE;
}

void OruSharer_SetUnattendedMode(OruSharer* session, BOOL unattended)
{
    if (session)
        session->unattended.store(unattended != FALSE);
}

void OruSharer_SetChannelsStateOnOpen(OruSharer* session, int32_t state)
{
    if (session)
        session->channelsStateOnOpen = state;
}

OruChannelInfo* OruSharer_GetChannelInfo(OruSharer* session)
{
    return session ? session->shared.channelInfo : nullptr;
}

uint32_t OruSharer_GetChannelState(OruSharer* session, const char* name)
{
    return OruChannelInfo_GetChannelState(session ? session->shared.channelInfo : nullptr, name);
}

OruChannelManager* OruSharer_GetChannelManager(OruSharer* session)
{
    return session ? session->shared.channelManager : nullptr;
}

namespace
{
BOOL StoreCopy(char** slot, const char* path)
{
    char* copy = nullptr;
    if (path)
    {
        copy = strdup(path);
        if (!copy)
            return FALSE;
    }
    free(*slot);
    *slot = copy;
    return TRUE;
}
} // namespace

BOOL OruSharer_SetCertificateFile(OruSharer* session, const char* path)
{
    return session ? StoreCopy(&session->shared.certificateFile, path) : FALSE;
}

BOOL OruSharer_SetPrivateKeyFile(OruSharer* session, const char* path)
{
    return session ? StoreCopy(&session->shared.privateKeyFile, path) : FALSE;
}

uint16_t OruSharer_GetSelectedSurfaceId(OruSharer* session)
{
    return session ? session->selectedSurfaceId.load() : 0;
}
