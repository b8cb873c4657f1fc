/*
 * The shared session record: creation and release of the sub-objects, the
 * state transitions and the local close, the write path every frame takes,
 * the reading of one frame for the receive loops, the steps of the
 * connection sequence both roles take alike, the applying of the negotiated
 * capabilities, the reactions to access-control and sharing events, and the
 * start, loop and join of the session's threads. Called by the roles on
 * their connection and receive threads; the write path from any thread.
 */
#include "session/shared_private.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include <winpr/wlog.h>

#include "core/proto_connection.h"
#include "core/proto_control.h"
#include "utils/critical_section.h"
#include "utils/event.h"
#include "utils/log_macros.h"

#define TAG "OruShared"

/* What a role does through the record is logged under the role's own tag.
 * Each tag has a call site of its own: a site keeps the logger it looked up
 * first. */
#define ORU_SHARED_ROLE_LOG(shared, log, ...)                                                      \
    do                                                                                             \
    {                                                                                              \
        if ((shared)->side == ORU_SHARED_SIDE_SHAREE)                                              \
            log("OruSharee", __VA_ARGS__);                                                         \
        else                                                                                       \
            log("OruSharer", __VA_ARGS__);                                                         \
    } while (0)

namespace
{

const char* const kStateNames[] = {"Initial",      "Handshake", "Negotiate",
                                   "Authenticate", "Associate", "Capabilities",
                                   "Channels",     "Active",    "Final"};

int HookAccessControlEnable(OruShared* shared, OruAccessControl* accessControl, uint16_t featureId)
{
    return OruShared_OnAccessControlEnable(shared, accessControl, featureId);
}

int HookSharingSuspend(OruShared* shared, OruSharing* sharing, const char* reason)
{
    return OruShared_OnSharingSuspend(shared, sharing, reason);
}

int HookSharingResume(OruShared* shared, OruSharing* sharing)
{
    return OruShared_OnSharingResume(shared, sharing);
}

OruSharing* HookGetSharing(OruShared* shared) { return shared ? shared->sharing : nullptr; }

const OruSharedHooks kHooks = {HookAccessControlEnable, HookSharingSuspend, HookSharingResume,
                               HookGetSharing};

OruCallbackProc WriteProc() { return OruCallback_Proc(&OruShared_TransportWrite); }

/* The first unsigned status that ends a session. */
constexpr uint32_t kFatalStatus = 0xC0000000u;

bool StartSendThread(OruShared* shared, const std::function<void()>& sendMain)
{
    try
    {
        shared->sendThread = std::thread(sendMain);
    }
    catch (...)
    {
        ORU_WLOG_ERR(TAG, "the send thread could not be started");
        return false;
    }
    return true;
}

} // namespace

BOOL OruShared_Init(OruShared* shared)
{
    if (!shared)
        return FALSE;
    OruShared_SetHooks(&kHooks);
    shared->timeout = ORU_SHARED_RECV_TIMEOUT;
    shared->stopEvent = oru_event_create(TRUE, FALSE);
    if (!shared->stopEvent)
        return FALSE;
    shared->recvEnded = oru_event_create(TRUE, FALSE);
    if (!shared->recvEnded)
        return FALSE;

    shared->sharing = OruSharing_New(shared->side);
    if (!shared->sharing)
        return FALSE;
    OruSharing_SetShared(shared->sharing, shared);
    if (!OruSharing_RegisterCallback(shared->sharing, "Write", WriteProc(), shared))
        return FALSE;

    shared->auth = OruAuth_New(shared->side);
    if (!shared->auth || !OruAuth_RegisterCallback(shared->auth, "Write", WriteProc(), shared))
        return FALSE;

    shared->input = OruInput_New(shared->side);
    if (!shared->input || !OruInput_RegisterCallback(shared->input, "Write", WriteProc(), shared))
        return FALSE;

    shared->capabilities = OruCapabilities_New(shared->side);
    if (!shared->capabilities)
        return FALSE;

    shared->accessControl = OruAccessControl_New(shared->side);
    if (!shared->accessControl)
        return FALSE;
    OruAccessControl_SetShared(shared->accessControl, shared);
    if (!OruAccessControl_RegisterCallback(shared->accessControl, "Write", WriteProc(), shared))
        return FALSE;

    shared->surfaceManager = OruSurfaceManager_New(shared->side);
    if (!shared->surfaceManager)
        return FALSE;
    OruSurfaceManager_SetShared(shared->surfaceManager, shared);
    if (!OruSurfaceManager_RegisterCallback(shared->surfaceManager, "Write", WriteProc(), shared))
        return FALSE;

    /* OruApp_Get counts a user even when it cannot make the object. */
    (void)OruApp_Get();
    shared->appTaken = true;

    if (!OruCriticalSection_Init(&shared->writeLock))
        return FALSE;
    shared->writeLockReady = true;
    return TRUE;
}

void OruShared_Uninit(OruShared* shared)
{
    if (!shared)
        return;
    OruSharing_Free(shared->sharing);
    shared->sharing = nullptr;
    OruAuth_Free(shared->auth);
    shared->auth = nullptr;
    OruInput_Free(shared->input);
    shared->input = nullptr;
    OruCapabilities_Free(shared->capabilities);
    shared->capabilities = nullptr;
    OruAccessControl_Free(shared->accessControl);
    shared->accessControl = nullptr;
    OruSurfaceManager_Free(shared->surfaceManager);
    shared->surfaceManager = nullptr;
    if (shared->stopEvent)
        oru_event_close(shared->stopEvent);
    shared->stopEvent = nullptr;
    if (shared->recvEnded)
        oru_event_close(shared->recvEnded);
    shared->recvEnded = nullptr;
    if (shared->appTaken)
        OruApp_Release();
    shared->appTaken = false;
    free(shared->certificateFile);
    shared->certificateFile = nullptr;
    free(shared->privateKeyFile);
    shared->privateKeyFile = nullptr;
    if (shared->writeLockReady)
        OruCriticalSection_Delete(&shared->writeLock);
    shared->writeLockReady = false;
}

int32_t OruShared_GetState(const OruShared* shared)
{
    return shared ? shared->state.load() : ORU_SHARED_STATE_FINAL;
}

const char* OruShared_GetStateName(int32_t state)
{
    if (state < 0 || state > ORU_SHARED_STATE_FINAL)
        return "Unknown";
    return kStateNames[state];
}

void OruShared_TransitionToState(OruShared* shared, int32_t state)
{
    const int32_t old = shared->state.exchange(state);
    ORU_SHARED_ROLE_LOG(shared, ORU_WLOG_DBG, "TransitionToState: %s -> %s",
                        OruShared_GetStateName(old), OruShared_GetStateName(state));
    if (state == ORU_SHARED_STATE_FINAL)
        oru_event_set(shared->stopEvent);
}

bool OruShared_Close(OruShared* shared, uint32_t status)
{
    shared->closing.store(ORU_SHARED_CLOSING_LOCAL);
    shared->status.store(status);
    return oru_event_set(shared->stopEvent) != FALSE;
}

int OruShared_ApplyStatus(OruShared* shared, uint32_t status)
{
    shared->status.store(status);
    if (status >= kFatalStatus)
    {
        OruShared_TransitionToState(shared, ORU_SHARED_STATE_FINAL);
        return -1;
    }
    return 1;
}

int OruShared_RecvNegotiate(OruShared* shared, OruStream* stream)
{
    _ORU_NEGOTIATE_MSG msg{};
    if (OruProto_ReadNegotiateMsg(stream, &msg) != 1)
        return -1;
    OruProto_TraceNegotiateMsg(&msg, TRUE);
    OruAuth_SetRemoteFlags(shared->auth, msg.flags);
    OruAuth_SetRemoteList(shared->auth, msg.types, msg.count);
    OruShared_TransitionToState(shared, ORU_SHARED_STATE_AUTHENTICATE);
    return 1;
}

void OruShared_LogSurfaceList(const OruShared* shared, const ORU_SURFACE_LIST_REQ_MSG* list)
{
    for (uint8_t i = 0; i < list->surfaceCount && i < ORU_SURFACE_MAX_COUNT; i++)
    {
        const ORU_SURFACE_DEF& surface = list->surfaces[i];
        ORU_SHARED_ROLE_LOG(shared, ORU_WLOG_DBG, "[%d] x: %d y: %d w: %d h: %d flags: 0x%04X", i,
                            OruEdgeRect_GetX(&surface.rect), OruEdgeRect_GetY(&surface.rect),
                            OruEdgeRect_GetWidth(&surface.rect),
                            OruEdgeRect_GetHeight(&surface.rect), surface.flags);
    }
}

int OruShared_TransportWrite(void* context, const uint8_t* data, size_t length)
{
    auto* shared = static_cast<OruShared*>(context);
    if (!shared || !shared->writeLockReady)
        return -1;
    OruCriticalSection_Enter(&shared->writeLock);
    const int result = shared->transport ? OruTransport_Send(shared->transport, data, length) : -1;
    OruCriticalSection_Leave(&shared->writeLock);
    return result;
}

int OruShared_SendMsg(OruShared* shared, const ORU_MSG_FRAME* frame)
{
    if (!frame || !frame->frame)
        return -1;
    return OruShared_TransportWrite(shared, frame->frame, frame->frame_length);
}

int OruShared_WriteMsg(OruShared* shared, uint8_t type, OruProtoWriteFn writer, void* record,
                       size_t initialSize)
{
    if (!shared)
        return -1;
    const OruCallback write = {"Write", WriteProc(), shared};
    return OruProto_SendMsg(&write, type, 0, writer, record, initialSize);
}

namespace
{

/* A frame fault: a sharing session that is not Active yet logs it at debug
 * level only (see OruShared_RecvMsg), everything else warns. */
#define ORU_SHARED_FRAME_FAULT(shared, ...)                                                        \
    do                                                                                             \
    {                                                                                              \
        if (FaultsQuiet(shared))                                                                   \
            ORU_WLOG_DBG(TAG, __VA_ARGS__);                                                        \
        else                                                                                       \
            ORU_WLOG_WARN(TAG, __VA_ARGS__);                                                       \
    } while (0)

bool FaultsQuiet(const OruShared* shared)
{
    return shared->side == ORU_SHARED_SIDE_SHARER && shared->state.load() < ORU_SHARED_STATE_ACTIVE;
}

/* Waits for size buffered bytes until deadline, the frame's limit: the
 * transport's result, or -2 when the read cancel was set. The one wait
 * takes the connection and the cancel together; once the cancel is set,
 * what has already arrived is still taken, without waiting for more. */
int WaitRest(OruShared* shared, size_t size, std::chrono::steady_clock::time_point deadline)
{
    const int64_t left = std::max<int64_t>(0, std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  deadline - std::chrono::steady_clock::now())
                                                  .count());
    const int got = OruTransport_WaitDataOrCancel(shared->transport, size,
                                                  static_cast<uint32_t>(left), shared->readCancel);
    return got == ORU_TRANSPORT_WAIT_CANCELLED ? -2 : got;
}

/* A frame (or its header) that did not arrive whole: -1, said once as a
 * frame fault, or at debug level when the read cancel ended the wait. */
int FrameCutShort(OruShared* shared, int waited, bool header, size_t size)
{
    const char* part = header ? "frame header" : "frame";
    if (waited == -2)
        ORU_WLOG_DBG(TAG, "the wait for the rest of a %s of %zu bytes was cancelled", part, size);
    else
        ORU_SHARED_FRAME_FAULT(shared, "incomplete %s of %zu bytes", part, size);
    return -1;
}

} // namespace

int OruShared_RecvMsg(OruShared* shared, ORU_MSG_FRAME* frame)
{
    if (!shared || !frame || !shared->transport)
        return -1;
    OruTransport* transport = shared->transport;
    const int first = OruTransport_WaitData(transport, ORU_FRAME_SHORT_HEADER_SIZE, 0);
    if (first < 0)
        return first;
    /* The frame's bytes, its header's too, arrive within one limit. */
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(shared->timeout);
    if (first == 0)
    {
        /* Nothing of a frame yet. */
        if (!OruTransport_ViewData(transport, 1))
            return 0;
        /* Part of a header: the buffer's event stays set while its bytes
         * wait there, so the caller's loop would wake again at once; the
         * rest is waited for here, on the connection itself. */
        const int header = WaitRest(shared, ORU_FRAME_SHORT_HEADER_SIZE, deadline);
        if (header <= 0)
            return FrameCutShort(shared, header, true, ORU_FRAME_SHORT_HEADER_SIZE);
    }
    const uint8_t* head = OruTransport_ViewData(transport, ORU_FRAME_SHORT_HEADER_SIZE);
    ORU_MSG_FRAME header{};
    if (OruProto_PeekFrameHeader(head, ORU_FRAME_SHORT_HEADER_SIZE, &header) != 1)
    {
        ORU_SHARED_FRAME_FAULT(shared, "frame header refused");
        return -1;
    }
    if (shared->side == ORU_SHARED_SIDE_SHARER && shared->state.load() < ORU_SHARED_STATE_ACTIVE &&
        header.body_length > ORU_SHARED_PRE_ACTIVE_MAX_BODY)
    {
        ORU_SHARED_FRAME_FAULT(shared, "frame of %u bytes refused before the session is active",
                               header.body_length);
        return -1;
    }
    const int rest = WaitRest(shared, header.frame_length, deadline);
    if (rest <= 0)
        return FrameCutShort(shared, rest, false, header.frame_length);
    auto* data = const_cast<uint8_t*>(OruTransport_ViewData(transport, header.frame_length));
    if (OruProto_ReadFrame(data, header.frame_length, frame) != 1)
        return -1;
    return 1;
}

void OruShared_SetReadCancel(OruShared* shared, HANDLE cancel)
{
    if (shared)
        shared->readCancel = cancel;
}

void OruShared_FreeTransport(OruShared* shared)
{
    if (!shared)
        return;
    OruTransport* transport = shared->transport;
    if (shared->writeLockReady)
        OruCriticalSection_Enter(&shared->writeLock);
    shared->transport = nullptr;
    if (shared->writeLockReady)
        OruCriticalSection_Leave(&shared->writeLock);
    if (transport)
    {
        OruTransport_Disconnect(transport);
        OruTransport_Free(transport);
    }
}

OruSharing* OruShared_GetSharing(OruShared* shared) { return shared->sharing; }

OruInput* OruShared_GetInput(OruShared* shared) { return shared ? shared->input : nullptr; }

OruAccessControl* OruShared_GetAccessControl(OruShared* shared)
{
    return shared ? shared->accessControl : nullptr;
}

OruSurfaceManager* OruShared_GetSurfaceManager(OruShared* shared)
{
    return shared ? shared->surfaceManager : nullptr;
}

int OruShared_NegotiateCapabilities(OruShared* shared)
{
    if (!shared)
        return 1;
    const ORU_ACCESS_CONTROL_LIST* access =
        OruCapabilities_GetAccessControlList(shared->capabilities);
    if (access)
        (void)OruAccessControl_SetList(shared->accessControl, access);
    const ORU_INPUT_ACTION_LIST* actions = OruCapabilities_GetInputActionList(shared->capabilities);
    if (actions)
        (void)OruInput_SetActionList(shared->input, actions);
    const BOOL viewing =
        OruAccessControl_IsEnabled(shared->accessControl, ORU_ACCESS_CONTROL_VIEWING);
    const BOOL interact =
        OruAccessControl_IsEnabled(shared->accessControl, ORU_ACCESS_CONTROL_INTERACT);
    OruInput_SetAllowed(shared->input, viewing && interact ? TRUE : FALSE);
    OruSharing_SetAllowed(shared->sharing, viewing);
    if (shared->side == ORU_SHARED_SIDE_SHAREE)
    {
        auto* set = reinterpret_cast<ORU_CAPSET_SURFACE*>(
            OruCapabilities_GetRemoteCapset(shared->capabilities, ORU_CAPSET_SURFACE_NAME));
        uint32_t flags = 0;
        if (set)
        {
            flags = set->head.flags;
            if (flags & ORU_CAPSET_FLAG_PRESENT)
                (void)OruSurfaceManager_SetSurfaceList(shared->surfaceManager,
                                                       set->surface.list.surfaces,
                                                       set->surface.list.surfaceCount);
        }
        OruSurfaceManager_SetSelectEnabled(shared->surfaceManager,
                                           (flags & ORU_CAPSET_SURFACE_FLAG_SELECT) ? TRUE : FALSE);
    }
    return 1;
}

int OruShared_OnAccessControlEnable(OruShared* shared, OruAccessControl* accessControl,
                                    uint16_t featureId)
{
    if (!shared)
        return 1;
    if (!accessControl)
        accessControl = shared->accessControl;
    const BOOL viewing = OruAccessControl_IsEnabled(accessControl, ORU_ACCESS_CONTROL_VIEWING);
    const BOOL interact = OruAccessControl_IsEnabled(accessControl, ORU_ACCESS_CONTROL_INTERACT);
    if (featureId == ORU_ACCESS_CONTROL_INTERACT && viewing)
        OruInput_SetAllowed(shared->input, TRUE);
    if (featureId == ORU_ACCESS_CONTROL_VIEWING)
    {
        OruSharing_SetAllowed(shared->sharing, TRUE);
        if (interact)
            OruInput_SetAllowed(shared->input, TRUE);
    }
    /* The session's thread may be freeing the manager. */
    std::lock_guard<std::mutex> guard(shared->channelManagerLock);
    OruChannelManager_OnAccessControlEnable(shared->channelManager, featureId);
    return 1;
}

void OruShared_SetChannelManager(OruShared* shared, OruChannelManager* manager)
{
    std::lock_guard<std::mutex> guard(shared->channelManagerLock);
    shared->channelManager = manager;
}

void OruShared_FreeChannelManager(OruShared* shared)
{
    OruChannelInfo_Free(shared->channelInfo);
    shared->channelInfo = nullptr;
    OruChannelManager* manager = nullptr;
    {
        std::lock_guard<std::mutex> guard(shared->channelManagerLock);
        std::swap(manager, shared->channelManager);
    }
    OruChannelManager_Free(manager);
}

int OruShared_OnSharingSuspend(OruShared* shared, OruSharing* sharing, const char* reason)
{
    (void)sharing;
    (void)reason;
    if (shared)
        OruInput_SetSuspended(shared->input, TRUE);
    return 1;
}

int OruShared_OnSharingResume(OruShared* shared, OruSharing* sharing)
{
    (void)sharing;
    if (shared)
        OruInput_SetSuspended(shared->input, FALSE);
    return 1;
}

int OruShared_StartRecvThread(OruShared* shared, const std::function<void()>& recvMain)
{
    shared->threadsRunning.store(true);
    try
    {
        std::lock_guard<std::mutex> assigning(shared->recvThreadLock);
        /* The thread's id marks the session's own callbacks until the
         * role's last one ("Terminated") has returned. */
        shared->recvThread = std::thread(
            [shared, recvMain]
            {
                {
                    std::lock_guard<std::mutex> assigned(shared->recvThreadLock);
                }
                shared->recvThreadId.store(std::this_thread::get_id());
                recvMain();
                shared->recvThreadId.store(std::thread::id());
            });
    }
    catch (...)
    {
        shared->threadsRunning.store(false);
        ORU_SHARED_ROLE_LOG(shared, ORU_WLOG_ERR, "the receive thread could not be started");
        return -1;
    }
    return 1;
}

bool OruShared_OnRecvThread(const OruShared* shared)
{
    return shared->recvThreadId.load() == std::this_thread::get_id();
}

bool OruShared_RefusedOnRecvThread(const OruShared* shared, const char* refusal)
{
    if (!OruShared_OnRecvThread(shared))
        return false;
    ORU_SHARED_ROLE_LOG(shared, ORU_WLOG_ERR, "%s", refusal);
    return true;
}

void OruShared_JoinRecvThread(OruShared* shared, BOOL wait, uint32_t waitMs)
{
    oru_event_set(shared->stopEvent);
    {
        std::lock_guard<std::mutex> assigned(shared->recvThreadLock);
        if (!shared->recvThread.joinable())
            return;
    }
    if (wait && oru_wait_single(shared->recvEnded, waitMs) != 0)
        OruTransport_Disconnect(shared->transport);
    shared->recvThread.join();
}

void OruShared_RunRecvLoop(OruShared* shared, const std::function<void()>& sendMain,
                           OruThreadLoop* loop)
{
    if (StartSendThread(shared, sendMain))
    {
        HANDLE handles[ORU_TRANSPORT_MAX_HANDLES] = {};
        const int count = OruTransport_GetEventHandles(shared->transport, handles);
        loop->stopEvent = shared->stopEvent;
        loop->handles = handles;
        loop->handleCount = count > 0 ? static_cast<uint32_t>(count) : 0;
        /* A session ended while a frame is on its way stops waiting for
         * it. */
        OruShared_SetReadCancel(shared, shared->stopEvent);
        if (OruThreadLoop_Run(loop) < 0)
            ORU_WLOG_ERR(TAG, "the receive thread failed to wait");
        OruShared_SetReadCancel(shared, nullptr);
    }
    int32_t unset = ORU_SHARED_CLOSING_UNSET;
    shared->closing.compare_exchange_strong(unset, ORU_SHARED_CLOSING_REMOTE);
    oru_event_set(shared->stopEvent);
}

int OruShared_HandleFrame(
    OruShared* shared, const ORU_MSG_FRAME* frame,
    const std::function<int(const ORU_MSG_FRAME* frame, OruStream* body)>& handleMessage)
{
    const uint8_t kind = OruProto_GetFrameKind(frame);
    int result = 1;
    if (kind == ORU_FRAME_KIND_CHANNEL)
    {
        if (shared->state.load() == ORU_SHARED_STATE_ACTIVE)
            result = OruChannelManager_RecvMsg(shared->channelManager, frame);
    }
    else if (kind == ORU_FRAME_KIND_MESSAGE)
    {
        ORU_WLOG_VRB(TAG, "<< %s", OruProto_GetMsgName(frame->msg_type));
        OruStream stream{};
        if (OruStream_Init(&stream, frame->body, frame->body_length, FALSE))
        {
            result = handleMessage(frame, &stream);
            OruStream_Uninit(&stream);
        }
        else
            result = -1;
    }
    (void)OruTransport_SeekData(shared->transport, frame->frame_length);
    if (result < 1)
    {
        const char* name =
            kind == ORU_FRAME_KIND_MESSAGE ? OruProto_GetMsgName(frame->msg_type) : "channel data";
        /* The login's messages run the user's prompts: a prompt cancelled
         * here, or answered after the peer gave up waiting, ends the
         * connection as the user's choice or as a new try, which the
         * session's status and its owner report; malformed messages are
         * warned of where they are read. A session closed here ends
         * whatever it was receiving. */
        const bool login =
            kind == ORU_FRAME_KIND_MESSAGE &&
            (frame->msg_type == ORU_NEGOTIATE_MSG || frame->msg_type == ORU_AUTHENTICATE_MSG);
        if (login || shared->closing.load() == ORU_SHARED_CLOSING_LOCAL)
            ORU_WLOG_DBG(TAG, "receiving %s ended the connection", name);
        else
            ORU_WLOG_WARN(TAG, "error receiving %s", name);
    }
    return result;
}
