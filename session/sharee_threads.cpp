/*
 * The viewing session's own threads once it is Active: the receive thread
 * ("OruSharee Recv") handles every frame, ticks the recorder and ends the
 * session in order; the send thread ("OruSharee Send") sends the queued
 * input in INPUT messages of at most 16 events, at least the input interval
 * apart. Both run the worker loop of utils/thread_loop.h. Also the input
 * senders (any thread) and the recording switches.
 */
#include "session/sharee_private.h"

#include <algorithm>
#include <cstring>

#include <winpr/path.h>

#include "core/settings_accessors.h"
#include "utils/dispatch_queue.h"
#include "utils/log_macros.h"
#include "utils/path.h"
#include "utils/event.h"
#include "utils/thread_loop.h"
#include "utils/timer.h"
#include "utils/utf8.h"

#define TAG "OruSharee"

namespace
{

/* ---- The receive thread ---- */

struct RecvLoop
{
    OruSharee* session;
    OruThreadLoop loop;
};

/* The loop's ceiling from the recorder: none (0) while it needs no frame,
 * at least 1 ms when one is due. */
uint32_t RecorderCeiling(OruSharee* session)
{
    const int32_t timeout = OruRecorder_GetTimeout(session->recorder);
    if (timeout < 0)
        return 0;
    return std::max<uint32_t>(1, static_cast<uint32_t>(timeout));
}

BOOL OnTransport(void* context, uint32_t index)
{
    (void)index;
    auto* recv = static_cast<RecvLoop*>(context);
    OruSharee_ApplyRecording(recv->session);
    if (OruSharee_CheckEventHandles(recv->session) < 0)
    {
        oru_event_set(recv->session->shared.stopEvent);
        return FALSE;
    }
    recv->loop.timeoutMs = RecorderCeiling(recv->session);
    return TRUE;
}

BOOL OnRecorderTimeout(void* context)
{
    auto* recv = static_cast<RecvLoop*>(context);
    OruSharee_ApplyRecording(recv->session);
    OruRecorder_Timeout(recv->session->recorder);
    recv->loop.timeoutMs = RecorderCeiling(recv->session);
    return TRUE;
}

void SendThread(OruSharee* session);

void RecvThread(OruSharee* session)
{
    OruShared* shared = &session->shared;
    OruSetThreadName("OruSharee Recv");
    RecvLoop recv{};
    recv.session = session;
    recv.loop.onHandle = OnTransport;
    recv.loop.onTimeout = OnRecorderTimeout;
    recv.loop.timeoutMs = RecorderCeiling(session);
    recv.loop.context = &recv;
    OruShared_RunRecvLoop(
        shared, [session] { SendThread(session); }, &recv.loop);

    /* No INPUT may follow the report of the end. */
    if (shared->sendThread.joinable())
        shared->sendThread.join();

    if (shared->closing.load() == ORU_SHARED_CLOSING_LOCAL)
    {
        _ORU_STATUS_MSG msg{};
        msg.status = shared->status.load();
        /* Sent whether or not the transport still works. */
        (void)OruShared_WriteMsg(shared, ORU_STATUS_MSG,
                                 OruProto_Body<_ORU_STATUS_MSG, OruProto_WriteStatusMsg>, &msg, 32);
        OruSharee_TransitionToState(session, ORU_SHARED_STATE_FINAL);
    }
    else if (const OruCallback* entry = OruSharee_Slot(session, ORU_SHAREE_CB_CLOSE))
        OruCallback_Function<OruShareeCloseFn>(entry)(entry->context, shared->status.load());
    /* The recorder is the owner's again (released to it by this store). */
    shared->threadsRunning.store(false);
    oru_event_set(shared->recvEnded);
    /* Last: the owner may stop and free the session once this returned
     * (after joining this thread). */
    if (const OruCallback* entry = OruSharee_Slot(session, ORU_SHAREE_CB_TERMINATED))
        OruCallback_Function<OruShareeTerminatedFn>(entry)(entry->context, session);
}

/* ---- The send thread ---- */

struct SendLoop
{
    OruSharee* session;
    uint32_t last;
};

uint32_t Tick() { return static_cast<uint32_t>(OruTime_Get()); }

struct InputBatch
{
    const ORU_INPUT_EVENT* events;
    size_t count;
};

int WriteInput(OruStream* stream, void* record)
{
    auto* batch = static_cast<InputBatch*>(record);
    return OruProto_WriteInputMsg(stream, batch->events, batch->count);
}

/* The INPUT buffer: the frame header, the count and 16 events of the
 * largest size. */
constexpr size_t kInputBufferSize = 260;

BOOL OnInput(void* context, uint32_t index)
{
    (void)index;
    auto* send = static_cast<SendLoop*>(context);
    OruSharee* session = send->session;
    OruShared* shared = &session->shared;
    if (shared->state.load() != ORU_SHARED_STATE_ACTIVE)
    {
        /* The queue's event stays set while events wait: rest a while. */
        oru_wait_single(shared->stopEvent, session->inputInterval);
        return TRUE;
    }
    const int32_t queued = OruInput_GetQueueSize(shared->input);
    if (queued <= 0)
        return TRUE;
    const uint32_t elapsed = Tick() - send->last;
    if (elapsed <= session->inputInterval)
    {
        /* Sleep out the rest of the interval instead of spinning; a stop
         * ends the sleep. */
        oru_wait_single(shared->stopEvent, session->inputInterval - elapsed + 1);
        return TRUE;
    }
    const size_t n = static_cast<size_t>(queued);
    const size_t k = std::min<size_t>(n, ORU_INPUT_MAX_EVENTS_PER_MSG);
    ORU_INPUT_EVENT events[ORU_INPUT_MAX_EVENTS_PER_MSG];
    if (OruInput_GetMessages(shared->input, events, k) != 1)
        return TRUE;
    InputBatch batch = {events, k};
    if (OruShared_WriteMsg(shared, ORU_INPUT_MSG, WriteInput, &batch, kInputBufferSize) < 0)
    {
        oru_event_set(shared->stopEvent);
        return FALSE;
    }
    /* A backlog of more than 16 drains at once; the interval then counts
     * from the batch that emptied it. */
    if (n <= ORU_INPUT_MAX_EVENTS_PER_MSG)
        send->last = Tick();
    return TRUE;
}

void SendThread(OruSharee* session)
{
    OruSetThreadName("OruSharee Send");
    SendLoop send{session, Tick()};
    if (OruThreadLoop_RunWork(session->shared.stopEvent,
                              OruInput_GetQueueEvent(session->shared.input), OnInput, &send) < 0)
        ORU_WLOG_ERR(TAG, "the send thread failed to wait");
}

int Queue(OruSharee* session, const ORU_INPUT_EVENT* event)
{
    return session ? OruInput_DispatchMessage(session->shared.input, event) : -1;
}

} // namespace

int OruSharee_Start(OruSharee* session)
{
    if (!session || session->shared.recvThread.joinable())
        return -1;
    oru_event_reset(session->shared.stopEvent);
    oru_event_reset(session->shared.recvEnded);
    if (!OruSharee_CreateChannelManager(session))
        return -1;
    return OruShared_StartRecvThread(&session->shared, [session] { RecvThread(session); });
}

void OruSharee_Stop(OruSharee* session, BOOL wait)
{
    if (!session)
        return;
    /* It joins the receive thread, which cannot join itself. */
    if (OruShared_RefusedOnRecvThread(&session->shared,
                                      "a session is not stopped from its own receive thread"))
        return;
    OruShared_JoinRecvThread(&session->shared, wait, ORU_SHAREE_STOP_WAIT);
    OruSharee_FreeChannelManager(session);
}

int OruSharee_SendMouseEvent(OruSharee* session, uint8_t flags, int16_t x, int16_t y)
{
    ORU_INPUT_EVENT event;
    OruInputEvent_InitMouse(&event, ORU_INPUT_MOUSE, flags, x, y);
    return Queue(session, &event);
}

int OruSharee_SendScrollEvent(OruSharee* session, uint8_t flags, int16_t dx, int16_t dy)
{
    ORU_INPUT_EVENT event;
    OruInputEvent_InitMouse(&event, ORU_INPUT_SCROLL, flags, dx, dy);
    return Queue(session, &event);
}

int OruSharee_SendKeyboardEvent(OruSharee* session, uint8_t flags, uint16_t keyCode)
{
    ORU_INPUT_EVENT event;
    OruInputEvent_InitValue(&event, ORU_INPUT_KEYBOARD, flags, keyCode);
    return Queue(session, &event);
}

int OruSharee_SendUnicodeEvent(OruSharee* session, uint8_t flags, const char* text)
{
    if (!text || !*text)
        return -1;
    /* The first UTF-8 sequence of the text, checked by the one strict check. */
    size_t length = 1;
    const auto lead = static_cast<uint8_t>(text[0]);
    if (lead >= 0xF0)
        length = 4;
    else if (lead >= 0xE0)
        length = 3;
    else if (lead >= 0xC0)
        length = 2;
    if (strnlen(text, length) < length || !OruUtf8_IsValid(text, length))
        return -1;
    ORU_INPUT_EVENT event;
    if (!OruInputEvent_InitUnicode(&event, flags, reinterpret_cast<const uint8_t*>(text), length))
        return -1;
    return Queue(session, &event);
}

int OruSharee_SendToggleEvent(OruSharee* session, uint8_t flags, uint16_t state)
{
    ORU_INPUT_EVENT event;
    OruInputEvent_InitValue(&event, ORU_INPUT_TOGGLE, flags, state);
    return Queue(session, &event);
}

int OruSharee_SendActionEvent(OruSharee* session, uint8_t flags, uint16_t actionId)
{
    ORU_INPUT_EVENT event;
    OruInputEvent_InitValue(&event, ORU_INPUT_ACTION, flags, actionId);
    return Queue(session, &event);
}

void OruSharee_ApplyRecording(OruSharee* session)
{
    const int wanted = session->recordingWanted.exchange(-1);
    if (wanted < 0 || !session->recorder)
        return;
    if (wanted == 0)
    {
        OruRecorder_SetEnabled(session->recorder, FALSE);
        return;
    }
    const OruSettings* settings = session->shared.settings;
    OruRecorder_SetMinimumFrameRate(session->recorder,
                                    OruSettings_GetRecordingMinFrameRate(settings));
    OruRecorder_SetFrameRate(session->recorder, OruSettings_GetRecordingFrameRate(settings));
    OruRecorder_SetVideoQuality(session->recorder, OruSettings_GetRecordingVideoQuality(settings));
    const char* folder = OruSettings_GetRecordingPath(settings);
    if (folder && *folder)
        OruRecorder_SetDirectory(session->recorder, folder);
    OruRecorder_SetEnabled(session->recorder, TRUE);
}

BOOL OruSharee_GetRecordingFolder(OruSharee* session, char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return FALSE;
    buffer[0] = '\0';
    if (!session)
        return FALSE;
    const char* folder = OruSettings_GetRecordingPath(session->shared.settings);
    if (!folder || !*folder)
        return OruPath_CombineKnown(buffer, size, KNOWN_PATH_TEMP, nullptr);
    if (strlen(folder) >= size)
        return FALSE;
    memcpy(buffer, folder, strlen(folder) + 1);
    return TRUE;
}

BOOL OruSharee_IsRecording(OruSharee* session)
{
    return session && session->recording.load() ? TRUE : FALSE;
}

BOOL OruSharee_StartRecording(OruSharee* session)
{
    if (!session || !session->recorder)
        return FALSE;
    session->recording.store(true);
    session->recordingWanted.store(1);
    if (!session->shared.threadsRunning.load())
        OruSharee_ApplyRecording(session);
    return TRUE;
}

void OruSharee_StopRecording(OruSharee* session)
{
    if (!session || !session->recorder)
        return;
    session->recording.store(false);
    session->recordingWanted.store(0);
    if (!session->shared.threadsRunning.load())
        OruSharee_ApplyRecording(session);
}
