/*
 * The sharing session's link to the system host and its own threads once
 * Active: attaching and detaching, the channel manager's set-up, the receive
 * thread ("OruSharer Recv", which handles the viewer's frames and hands its
 * input to the system host), the send thread ("OruSharer Send", at most
 * one graphics update per 1000 / 30 ms, asked for only once the previous
 * one has nearly left the transport; late ticks are skipped, not caught
 * up), pausing, and the surface and mouse notifications of the system
 * host. Both threads run the worker loop of utils/thread_loop.h.
 *
 * Ending: the receive thread waits 1000 ms for the send thread; if it has
 * not ended (a system host or a transport that does not answer), every
 * later write of the session is refused (write disabled), the transport is
 * disconnected and the system host's request woken (when the client can),
 * which unblocks it, and the thread is joined all the same: no thread is
 * left behind to touch a freed session.
 */
#include "session/sharer_private.h"

#include <pthread.h>
#include <sched.h>

#include <cstring>

#include "channel/channel_hosting.h"
#include "core/platform.h"
#include "core/status.h"
#include "utils/dispatch_queue.h"
#include "utils/event.h"
#include "utils/log_macros.h"
#include "utils/thread_loop.h"
#include "utils/timer.h"

#define TAG "OruSharer"

namespace
{

uint64_t Tick() { return OruTime_Get(); }

/* ---- The system host's notifications ---- */

void HookMouseState(OruSharer* session, uint8_t state)
{
    (void)OruSharer_OnMouseState(session, state);
}

void HookMousePosition(OruSharer* session, uint8_t flags, int32_t x, int32_t y)
{
    (void)OruSharer_OnMousePosition(session, flags, static_cast<int16_t>(x),
                                    static_cast<int16_t>(y));
}

void HookMouseCursor(OruSharer* session, const ORU_MOUSE_CURSOR_DEF* cursor)
{
    if (!cursor)
        return;
    ORU_MOUSE_CURSOR_DEF copy = *cursor;
    (void)OruSharer_OnMouseCursor(session, &copy);
}

void HookSurfaceChange(OruSharer* session, const ORU_SURFACE_LIST_REQ_MSG* list)
{
    if (!list)
        return;
    _ORU_SURFACE_MSG msg{};
    msg.list = *list;
    msg.list.subtype = ORU_SURFACE_LIST_REQ;
    (void)OruSharer_OnSurfaceChange(session, &msg);
}

void HookReadyForSurfaceUpdate(OruSharer* session)
{
    (void)OruSharer_ReadyForSurfaceUpdate(session);
}

const OruSharerHostHooks kHostHooks = {HookMouseState, HookMousePosition, HookMouseCursor,
                                       HookSurfaceChange, HookReadyForSurfaceUpdate};

/* ---- Channel manager ---- */

int CreateChannelManager(OruSharer* session, const char* owner)
{
    OruShared* shared = &session->shared;
    BOOL outOfProcess = session->unattended.load() ? TRUE : FALSE;
    /* Channels leave the process only where the ipc folder can hold their
     * sockets; otherwise they run here (the check logs why, once). */
    if (outOfProcess && !OruChannelHosting_CanUseIpcFolder())
        outOfProcess = FALSE;
    OruShared_SetChannelManager(
        shared,
        owner ? OruChannelManager_NewForOwner(TRUE, outOfProcess, shared->accessControl, owner)
              : OruChannelManager_New(TRUE, outOfProcess, shared->accessControl));
    if (!shared->channelManager)
        return -1;
    OruChannelManager* manager = shared->channelManager;
    shared->channelInfo = OruChannelInfo_New(manager);
    bool ok =
        shared->channelInfo != nullptr &&
        OruChannelManager_SetChannelsStateOnOpen(manager, session->channelsStateOnOpen) == 1 &&
        OruChannelManager_RegisterCallback(manager, ORU_CHANNEL_MANAGER_CB_WRITE,
                                           OruCallback_Proc(&OruSharer_Write), session) == 1;
    if (ok)
        if (const OruCallback* entry =
                OruSharer_Slot(session, ORU_SHARER_CB_CM_ON_CHANNEL_STATE_CHANGE))
            ok = OruChannelManager_RegisterCallback(manager,
                                                    ORU_CHANNEL_MANAGER_CB_ON_CHANNEL_STATE_CHANGE,
                                                    entry->function, entry->context) == 1;
    const OruCallback* start =
        ok ? OruSharer_Slot(session, ORU_SHARER_CB_CM_START_CHANNEL_HOST) : nullptr;
    if (ok)
    {
        if (start)
        {
            const OruCallback* stop = &session->callbacks[ORU_SHARER_CB_CM_STOP_CHANNEL_HOST];
            ok = OruChannelManager_RegisterCallback(manager,
                                                    ORU_CHANNEL_MANAGER_CB_START_CHANNEL_HOST,
                                                    start->function, start->context) == 1 &&
                 OruChannelManager_RegisterCallback(manager,
                                                    ORU_CHANNEL_MANAGER_CB_STOP_CHANNEL_HOST,
                                                    stop->function, stop->context) == 1;
        }
        else if (outOfProcess)
        {
            /* The default host: the channel-host process, watched. */
            ok = OruChannelManager_RegisterCallback(
                     manager, ORU_CHANNEL_MANAGER_CB_START_CHANNEL_HOST,
                     OruCallback_Proc(&OruChannelManager_StartChannelHostProcess), manager) == 1 &&
                 OruChannelManager_RegisterCallback(
                     manager, ORU_CHANNEL_MANAGER_CB_STOP_CHANNEL_HOST,
                     OruCallback_Proc(&OruChannelManager_StopChannelHostProcess), manager) == 1;
        }
    }
    if (!ok)
    {
        OruSharer_FreeChannelManager(session);
        return -1;
    }
    if (OruChannelManager_Load(manager) < 0)
    {
        (void)OruShared_Close(shared, NSTATUS_CHANNEL_SUBSYSTEM_FAILURE);
        return -1;
    }
    return 1;
}

int CallStopSystemHost(OruSharer* session)
{
    if (const OruCallback* entry = OruSharer_Slot(session, ORU_SHARER_CB_STOP_SYSTEM_HOST))
        return OruCallback_Function<OruSharerStopSystemHostFn>(entry)(entry->context);
    return 1;
}

/* Closes the session's system-host client, when it has one. */
void FreeSystemHost(OruSharer* session)
{
    if (!session->systemHost)
        return;
    const OruSharerSystemHostOps* ops = OruSharer_Ops();
    if (ops)
        ops->Free(session->systemHost);
    session->systemHost = nullptr;
}

/* ---- Graphics updates ---- */

/* Wakes a send thread waiting on the pause, for a stop. */
void WakeSender(OruSharer* session)
{
    {
        std::lock_guard<std::mutex> guard(session->updateLock);
        session->wakeSender = true;
    }
    session->updateCondition.notify_all();
}

/* One update: 1, or -1 when the system host failed; a failed write sets
 * *writeFailed as well (the connection's end, not this side's fault). */
int GraphicsUpdateStep(OruSharer* session, bool* writeFailed)
{
    const OruSharerSystemHostOps* ops = OruSharer_Ops();
    {
        /* The lock is held only to look at the flags (and released while
         * waiting): a stop or a pause never waits for a request in flight. */
        std::unique_lock<std::mutex> lock(session->updateLock);
        session->updateCondition.wait(lock, [session]
                                      { return !session->paused || session->wakeSender; });
        if (session->wakeSender)
            return 1; /* stopping: the loop sees the stop event */
    }
    if (!ops || !session->systemHost)
        return -1;
    OruNngMessage* reply = nullptr;
    if (ops->GetGraphicsUpdate(session->systemHost, &reply) < 0 || !reply)
    {
        OruNngMessage_Free(reply);
        return -1;
    }
    int result = 1;
    const uint32_t length = OruNngMessage_GetLength(reply);
    const uint8_t* data = OruNngMessage_GetData(reply);
    if (length < 8 || !data)
        result = -1;
    else
    {
        int32_t kind = 0;
        memcpy(&kind, data + 4, sizeof(kind));
        if (kind < 0)
            result = 1;
        else if (kind == 1)
            result = 1; /* the request's own result */
        else if (length > 8 && OruSharer_Write(session, data + 8, length - 8) < 0)
        {
            *writeFailed = true;
            result = -1;
        }
    }
    OruNngMessage_Free(reply);
    return result;
}

/* ---- The send thread ---- */

/* A new update is asked for only once the transport's socket holds at most
 * this many unacknowledged bytes (the previous update has nearly left);
 * until then the send thread looks again every kDrainPollMs. Updates are
 * never queued behind one another, so a slow viewer or link lowers the
 * rate instead of letting frames age in the send queue. */
constexpr int64_t kMaxInFlight = 64 * 1024;
constexpr uint32_t kDrainPollMs = 2;

struct SendLoop
{
    OruSharer* session;
    uint64_t next;   /* the earliest time of the next request */
    uint32_t period; /* 1000 / update rate: the least spacing of updates */
    bool writeFailed;
    OruThreadLoop loop;
};

uint32_t UntilNext(const SendLoop* send)
{
    const uint64_t now = Tick();
    return send->next > now ? static_cast<uint32_t>(send->next - now) : 1;
}

/* One request per period at most, never two ticks' worth after a late one:
 * the next tick is a period after the start of this request, or at once
 * when the request and its write took longer. A back end may hold a
 * request until the screen changes, so that a change after an idle period
 * goes out at once. */
BOOL OnSendTick(void* context)
{
    auto* send = static_cast<SendLoop*>(context);
    OruSharer* session = send->session;
    const uint64_t started = Tick();
    if (started >= send->next)
    {
        OruShared* shared = &session->shared;
        if (shared->state.load() == ORU_SHARED_STATE_ACTIVE &&
            OruSharing_ShouldUpdate(shared->sharing))
        {
            if (OruTransport_GetUnsent(shared->transport) > kMaxInFlight)
            {
                send->loop.timeoutMs = kDrainPollMs;
                return TRUE;
            }
            if (GraphicsUpdateStep(session, &send->writeFailed) <= 0)
                return FALSE;
        }
        send->next = started + send->period;
    }
    send->loop.timeoutMs = UntilNext(send);
    return TRUE;
}

void RaisePriority()
{
    sched_param param{};
    param.sched_priority = ORU_SHARER_SEND_PRIORITY;
    const int error = pthread_setschedparam(pthread_self(), SCHED_FIFO, &param);
    static std::atomic<bool> logged{false};
    if (error != 0 && !logged.exchange(true))
        ORU_WLOG_INFO(TAG, "the send thread keeps its normal priority (real-time refused: %s)",
                      strerror(error));
}

/* Ends the session from the send thread. Whoever ended it first keeps the
 * word: a failed write is the connection's end, seen here (often before the
 * receive thread reads the viewer's TERMINATE or the end of its stream); any
 * other failure is this side's, unless the viewer's end came first. */
void EndFromSendThread(OruShared* shared, bool writeFailed)
{
    int32_t unset = ORU_SHARED_CLOSING_UNSET;
    if (writeFailed)
        shared->closing.compare_exchange_strong(unset, ORU_SHARED_CLOSING_REMOTE);
    else if (shared->closing.compare_exchange_strong(unset, ORU_SHARED_CLOSING_LOCAL))
        shared->status.store(NSTATUS_DISCONNECT_BY_REMOTE_SYSTEM);
    oru_event_set(shared->stopEvent);
}

void SendThread(OruSharer* session)
{
    OruSetThreadName("OruSharer Send");
    RaisePriority();
    SendLoop send{};
    send.session = session;
    send.period = 1000 / (session->updateRate ? session->updateRate : ORU_SHARER_UPDATE_RATE);
    send.next = Tick() + send.period;
    send.loop.stopEvent = session->shared.stopEvent;
    send.loop.onTimeout = OnSendTick;
    send.loop.timeoutMs = UntilNext(&send);
    send.loop.context = &send;
    const int ended = OruThreadLoop_Run(&send.loop);
    if (ended < 0)
        ORU_WLOG_ERR(TAG, "the send thread failed to wait");
    if (ended != ORU_THREAD_LOOP_STOPPED)
        EndFromSendThread(&session->shared, send.writeFailed);
    oru_event_set(session->sendEnded);
}

/* ---- The receive thread ---- */

struct RecvLoop
{
    OruSharer* session;
    OruThreadLoop loop;
};

BOOL OnTransport(void* context, uint32_t index)
{
    (void)index;
    auto* recv = static_cast<RecvLoop*>(context);
    if (OruSharer_CheckEventHandles(recv->session) < 0)
    {
        oru_event_set(recv->session->shared.stopEvent);
        return FALSE;
    }
    return TRUE;
}

/* Ends the send thread: 1000 ms, then write disabled, the transport
 * disconnected and the system host's request woken; joined in every case. */
void EndSendThread(OruSharer* session)
{
    if (!session->shared.sendThread.joinable())
        return;
    WakeSender(session);
    if (oru_wait_single(session->sendEnded, ORU_SHARER_STOP_WAIT) != 0)
    {
        ORU_WLOG_WARN(TAG, "the send thread did not end in %u ms: writes disabled",
                      ORU_SHARER_STOP_WAIT);
        session->writeDisabled.store(true);
        OruTransport_Disconnect(session->shared.transport);
        const OruSharerSystemHostOps* ops = OruSharer_Ops();
        if (ops && ops->Cancel && session->systemHost)
            ops->Cancel(session->systemHost);
    }
    session->shared.sendThread.join();
}

/* Frames the loop may leave unread when the session ends on the peer's
 * side: a write of the send thread can fail on a viewer's closed connection
 * before this thread has read the TERMINATE that came first. */
constexpr int kLeftFramesMax = 64;

/* After the connection's end, reads what the viewer sent before it (at most
 * kLeftFramesMax frames, only those that already arrived), so that the end
 * line tells the viewer's own reason. The stop event, set by now, is the
 * read cancel: no frame is waited for again, and one the loop gave up on
 * is not reported twice. */
void ReadLeftFrames(OruSharer* session)
{
    if (session->shared.closing.load() != ORU_SHARED_CLOSING_REMOTE)
        return;
    OruShared_SetReadCancel(&session->shared, session->shared.stopEvent);
    for (int i = 0; i < kLeftFramesMax && !session->viewerEnded.load(); i++)
    {
        const uint64_t handled = session->framesHandled.load();
        if (OruSharer_CheckEventHandles(session) <= 0 || session->framesHandled.load() == handled)
            break;
    }
    OruShared_SetReadCancel(&session->shared, nullptr);
}

void RecvThread(OruSharer* session)
{
    OruShared* shared = &session->shared;
    OruSetThreadName("OruSharer Recv");
    RecvLoop recv{};
    recv.session = session;
    recv.loop.onHandle = OnTransport;
    recv.loop.context = &recv;
    OruShared_RunRecvLoop(
        shared, [session] { SendThread(session); }, &recv.loop);
    ReadLeftFrames(session);
    EndSendThread(session);

    OruSharer_FreeChannelManager(session);
    (void)CallStopSystemHost(session);

    if (shared->closing.load() == ORU_SHARED_CLOSING_LOCAL)
    {
        (void)OruSharer_SendStatus(session);
        OruSharer_TransitionToState(session, ORU_SHARED_STATE_FINAL);
    }
    else if (const OruCallback* entry = OruSharer_Slot(session, ORU_SHARER_CB_ON_CLOSE))
        OruCallback_Function<OruSharerOnCloseFn>(entry)(entry->context, session,
                                                        shared->status.load());
    OruSharer_JournalEnded(session);
    session->terminated.store(true);
    oru_event_set(shared->recvEnded);
    /* Last: the owner may stop and free the session once this returned
     * (after joining this thread). */
    if (const OruCallback* entry = OruSharer_Slot(session, ORU_SHARER_CB_TERMINATED))
        OruCallback_Function<OruSharerTerminatedFn>(entry)(entry->context, session);
}

} // namespace

void OruSharer_InstallHostHooks() { OruSharer_SetHostHooks(&kHostHooks); }

/* ---- Threads ---- */

int OruSharer_LaunchThreads(OruSharer* session)
{
    OruShared* shared = &session->shared;
    if (shared->recvThread.joinable())
        return -1;
    oru_event_reset(shared->stopEvent);
    oru_event_reset(shared->recvEnded);
    oru_event_reset(session->sendEnded);
    {
        std::lock_guard<std::mutex> guard(session->updateLock);
        session->wakeSender = false;
    }
    return OruShared_StartRecvThread(shared, [session] { RecvThread(session); });
}

int OruSharer_Start(OruSharer* session)
{
    if (!session || session->shared.recvThread.joinable())
        return -1;
    if (!session->systemHost || !session->shared.channelManager || !OruSharer_Ops())
    {
        ORU_WLOG_ERR(TAG, "start refused: the session is not attached to the system host");
        return -1;
    }
    /* Inside the ACTIVATE handler: carried out once the frame is consumed,
     * so that one thread alone reads the transport. */
    if (session->handlingThread.load() == std::this_thread::get_id())
    {
        session->startDeferred.store(true);
        return 1;
    }
    return OruSharer_LaunchThreads(session);
}

void OruSharer_Stop(OruSharer* session, BOOL wait)
{
    if (!session)
        return;
    /* The stop joins the receive thread, which cannot join itself: its
     * owner stops it from another thread (after "Terminated" at the end). */
    if (OruShared_RefusedOnRecvThread(&session->shared,
                                      "a session is not stopped from its own receive thread"))
        return;
    session->startDeferred.store(false);
    OruShared_JoinRecvThread(&session->shared, wait, ORU_SHARER_STOP_WAIT);
    session->shared.threadsRunning.store(false);
    FreeSystemHost(session);
}

void OruSharer_PauseGraphicUpdates(OruSharer* session)
{
    if (!session)
        return;
    std::lock_guard<std::mutex> guard(session->updateLock);
    session->paused = true;
}

void OruSharer_ResumeGraphicUpdates(OruSharer* session)
{
    if (!session)
        return;
    {
        std::lock_guard<std::mutex> guard(session->updateLock);
        session->paused = false;
    }
    session->updateCondition.notify_all();
}

/* ---- System host ---- */

int OruSharer_Attach(OruSharer* session) { return OruSharer_AttachToOwner(session, nullptr); }

int OruSharer_AttachToOwner(OruSharer* session, const char* owner)
{
    if (!session)
        return -1;
    if (const OruCallback* entry = OruSharer_Slot(session, ORU_SHARER_CB_START_SYSTEM_HOST))
        if (OruCallback_Function<OruSharerStartSystemHostFn>(entry)(entry->context, owner) < 0)
            return -1;
    ORU_WLOG_DBG(TAG, "Starting system host...");
    const OruSharerSystemHostOps* ops = OruSharer_Ops();
    bool failed = false;
    if (!ops)
    {
        ORU_WLOG_ERR(TAG, "Failed to connect to system host channel");
        failed = true;
    }
    else if (!session->systemHost)
    {
        OruSharer_InstallHostHooks();
        void* client = ops->New(session, session->unattended.load() ? 0 : 1);
        const int connected =
            !client ? -1 : (owner ? ops->ConnectWithOwner(client, owner) : ops->Connect(client));
        if (connected <= 0)
        {
            ORU_WLOG_ERR(TAG, "Failed to connect to system host channel");
            if (client)
                ops->Free(client);
            failed = true;
        }
        else
            session->systemHost = client;
    }
    ORU_WLOG_DBG(TAG, "System host started...");
    if (failed)
        return -1;
    if (!session->shared.channelManager)
    {
        ORU_WLOG_DBG(TAG, "Init sharer channel...");
        if (CreateChannelManager(session, owner) < 0)
            return -1;
    }
    ORU_WLOG_DBG(TAG, "Done sharer attach");
    return 1;
}

int OruSharer_Detach(OruSharer* session)
{
    if (!session)
        return -1;
    OruSharer_FreeChannelManager(session);
    return CallStopSystemHost(session) < 0 ? -1 : 1;
}

int OruSharer_Release(OruSharer* session)
{
    const int detached = OruSharer_Detach(session);
    if (session)
        FreeSystemHost(session);
    return detached;
}

int OruSharer_EnumSurfaces(OruSharer* session, ORU_SURFACE_DEF* surfaces, uint32_t capacity)
{
    const OruSharerSystemHostOps* ops = OruSharer_Ops();
    if (!session || !ops || !session->systemHost)
        return 0;
    const int count = ops->EnumSurfaces(session->systemHost, surfaces, capacity);
    return count > 0 ? count : 0;
}

int OruSharer_GetSystemInfo(OruSharer* session, ORU_SYSTEM_INFO* info)
{
    const OruSharerSystemHostOps* ops = OruSharer_Ops();
    if (!session || !ops || !session->systemHost)
        return -1;
    return ops->GetSystemInfo(session->systemHost, info) > 0 ? 1 : -1;
}

int OruSharer_ReadyForSurfaceUpdate(OruSharer* session)
{
    const OruSharerSystemHostOps* ops = OruSharer_Ops();
    if (!session || !ops || !session->systemHost)
        return -1;
    return ops->ReadyForSurfaceUpdate(session->systemHost);
}

int OruSharer_GetCaptureSurfaceId(OruSharer* session)
{
    const OruSharerSystemHostOps* ops = OruSharer_Ops();
    if (!session || !ops || !session->systemHost)
        return -1;
    return ops->GetCaptureSurfaceId(session->systemHost);
}

int OruSharer_SetCaptureSurfaceId(OruSharer* session, uint16_t surfaceId)
{
    const OruSharerSystemHostOps* ops = OruSharer_Ops();
    if (!session || !ops || !session->systemHost)
        return -1;
    return ops->SetCaptureSurfaceId(session->systemHost, surfaceId) > 0 ? 1 : -1;
}

/* ---- Surfaces and mouse ---- */

int OruSharer_SetSurfaceId(OruSharer* session, uint16_t surfaceId)
{
    if (!session)
        return -1;
    session->selectedSurfaceId.store(surfaceId);
    const OruSharerSystemHostOps* ops = OruSharer_Ops();
    if (ops && session->systemHost)
        (void)ops->SetSurfaceId(session->systemHost, surfaceId);
    return 1;
}

int OruSharer_OnSurfaceChange(OruSharer* session, _ORU_SURFACE_MSG* surface)
{
    if (!session || !surface || session->writeDisabled.load())
        return -1;
    const OruCallback write = {"Write", OruCallback_Proc(&OruSharer_Write), session};
    return OruProto_SendMsg(&write, ORU_SURFACE_MSG, 0,
                            OruProto_Body<_ORU_SURFACE_MSG, OruProto_WriteSurfaceMsg>, surface,
                            1024);
}

int OruSharer_OnMousePosition(OruSharer* session, uint8_t flags, int16_t x, int16_t y)
{
    if (!session || session->shared.state.load() != ORU_SHARED_STATE_ACTIVE)
        return -1;
    return OruInput_SendMousePosition(session->shared.input, flags, x, y);
}

int OruSharer_OnMouseCursor(OruSharer* session, ORU_MOUSE_CURSOR_DEF* cursor)
{
    if (!session || session->shared.state.load() != ORU_SHARED_STATE_ACTIVE)
        return -1;
    return OruInput_SendMouseCursor(session->shared.input, cursor);
}

int OruSharer_OnMouseState(OruSharer* session, uint8_t state)
{
    if (!session || session->shared.state.load() != ORU_SHARED_STATE_ACTIVE)
        return -1;
    return OruInput_SetMouseState(session->shared.input, state);
}

/* ---- Input ---- */

namespace
{

struct InputDispatch
{
    OruSharer* session;
    const OruSharerSystemHostOps* ops;
};

void DispatchEvent(void* context, const ORU_INPUT_EVENT* event)
{
    auto* dispatch = static_cast<InputDispatch*>(context);
    OruSharer* session = dispatch->session;
    if (!OruInput_IsEnabled(session->shared.input))
        return;
    void* host = session->systemHost;
    const OruSharerSystemHostOps* ops = dispatch->ops;
    const auto& fields = event->payload.fields;
    switch (event->subtype)
    {
    case ORU_INPUT_MOUSE:
        ops->MouseEvent(host, event->flags, fields.x, fields.y);
        break;
    case ORU_INPUT_SCROLL:
        ops->ScrollEvent(host, event->flags, fields.x, fields.y);
        break;
    case ORU_INPUT_KEYBOARD:
        ops->KeyboardEvent(host, event->flags, fields.value);
        break;
    case ORU_INPUT_UNICODE:
        ops->UnicodeEvent(host, event->flags, event->payload.bytes);
        break;
    case ORU_INPUT_TOGGLE:
        ops->ToggleEvent(host, event->flags, fields.value);
        break;
    case ORU_INPUT_ACTION:
        ops->ActionEvent(host, event->flags, fields.value);
        break;
    default:
        break;
    }
}

} // namespace

int OruSharer_RecvInput(OruSharer* session, OruStream* stream)
{
    if (!OruInput_IsEnabled(session->shared.input))
        return 1;
    InputDispatch dispatch{session, OruSharer_Ops()};
    /* Without a system host the events are read and dropped. */
    const bool attached = dispatch.ops && session->systemHost;
    return OruProto_ReadInputMsg(stream, attached ? DispatchEvent : nullptr, &dispatch) == 1 ? 1
                                                                                             : -1;
}
