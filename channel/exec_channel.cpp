/*
 * The remote-execution channel (see exec_channel.h): entry and event
 * functions, the message codec and its trace, the sessions, the worker
 * "OruExec" with its request handlers and output polling, and the
 * credential record.
 */
#include "channel/exec_channel.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <winpr/synch.h>

#include "auth/srd_credentials.h"
#include "channel/channel_binding.h"
#include "channel/request_worker.h"
#include "core/proto_primitives.h"
#include "core/status.h"
#include "core/access_control.h"
#include "core/binary_repo.h"
#include "analytics/analytics.h"
#include "utils/event.h"
#include "utils/file.h"
#include "utils/guid.h"
#include "utils/log_macros.h"
#include "utils/stream.h"
#include "utils/thread_loop.h"

#define TAG "OruExec"

namespace
{

/* The worker's own stop request (kind 0, flags 4), as the local channel's. */
constexpr uint32_t kStopRequest = 0;

/* ---- Sessions ---- */

OruExecSession* SessionNew(OruExecChannel* channel)
{
    auto* session = new (std::nothrow) oru_exec_session{};
    if (!session)
        return nullptr;
    session->GetId = OruExecSession_GetId;
    session->GetUserData = OruExecSession_GetUserData;
    session->IsHost = OruExecSession_IsHost;
    session->IsWisp = OruExecSession_IsWisp;
    session->IsFinished = OruExecSession_IsFinished;
    session->SetFinished = OruExecSession_SetFinished;
    session->GetExecStyle = OruExecSession_GetExecStyle;
    session->IsOutputToDisk = OruExecSession_IsOutputToDisk;
    session->GetOutputPath = OruExecSession_GetOutputPath;
    session->GetCommandSummary = OruExecSession_GetCommandSummary;
    session->channel = channel;
    session->state = ORU_EXEC_STATE_REQUESTED;
    session->firstOutput = 1;
    return session;
}

/* Ends the session's package update, if one runs: sets its cancel event and
 * joins the thread. Not on the update thread itself. */
void StopUpdate(OruExecSession* session)
{
    if (session->cancelEvent)
        oru_event_set(session->cancelEvent);
    if (session->updateThread.joinable())
        session->updateThread.join();
}

void SessionFree(OruExecSession* session)
{
    if (!session)
        return;
    StopUpdate(session);
    if (session->cancelEvent)
        oru_event_close(session->cancelEvent);
    if (session->outputFile)
        fclose(session->outputFile);
    delete session;
}

/* The output file, created owner-only when it does not exist yet (it holds
 * what ran on the other machine) and never through a link put in its
 * place; an existing file the user chose is replaced. */
FILE* OpenOutput(const char* path)
{
    return OruFile_OpenNoFollow(path, O_WRONLY | O_CREAT | O_TRUNC, 0600, "wb");
}

void CloseOutput(OruExecSession* session)
{
    if (session->outputFile)
    {
        fclose(session->outputFile);
        session->outputFile = nullptr;
    }
}

void AddSession(OruExecChannel* channel, OruExecSession* session)
{
    std::lock_guard<std::mutex> guard(channel->lock);
    channel->sessions.push_back(session);
}

/* Takes the session out of the list and frees it. */
void RemoveSession(OruExecChannel* channel, OruExecSession* session)
{
    {
        std::lock_guard<std::mutex> guard(channel->lock);
        for (auto it = channel->sessions.begin(); it != channel->sessions.end(); ++it)
        {
            if (*it == session)
            {
                channel->sessions.erase(it);
                break;
            }
        }
    }
    SessionFree(session);
}

/* The first session with the id, or NULL. */
OruExecSession* FindSession(OruExecChannel* channel, uint16_t id)
{
    std::lock_guard<std::mutex> guard(channel->lock);
    for (OruExecSession* session : channel->sessions)
    {
        if (session->id == id)
            return session;
    }
    return nullptr;
}

/* The hosted sessions that are running, in list order. */
std::vector<OruExecSession*> RunningHosted(OruExecChannel* channel)
{
    std::vector<OruExecSession*> running;
    std::lock_guard<std::mutex> guard(channel->lock);
    for (OruExecSession* session : channel->sessions)
    {
        if (session->host && session->state.load() == ORU_EXEC_STATE_RUNNING)
            running.push_back(session);
    }
    return running;
}

void LogEvent(OruExecChannel* channel, OruExecSession* session, const char* typeEx)
{
    /* Usage events are best effort: a failure to record one changes nothing. */
    (void)OruAnalytics_LogExecEvent(
        typeEx, &channel->channelSessionId, static_cast<int32_t>(session->execStyle),
        channel->server ? TRUE : FALSE, session->host ? TRUE : FALSE, session->id);
}

/* ---- Sending ---- */

/* A message in the form the channel binding's send path encodes. */
class ExecWire : public quor::channel::Message
{
public:
    explicit ExecWire(const OruExecMsg& msg) : msg_(msg) {}
    size_t size() const override
    {
        std::vector<uint8_t> bytes;
        return OruProto_WriteExecMsg(bytes, msg_) == 1 ? bytes.size() : 0;
    }
    quor::channel::Result<bool> encode(std::vector<uint8_t>& out) const override
    {
        if (OruProto_WriteExecMsg(out, msg_) != 1)
            return quor::channel::ChannelError::of(
                quor::channel::ChannelError::Kind::Serialization);
        return true;
    }

private:
    const OruExecMsg& msg_;
};

int SendMsg(OruExecChannel* channel, const OruExecMsg& msg)
{
    return OruExecChannel_SendMsg(channel, &msg);
}

} // namespace

int OruExecChannel_SendMsg(OruExecChannel* channel, const OruExecMsg* message)
{
    if (!channel || !message || !channel->channelInterface || !channel->channelInterface->Call ||
        !channel->openHandle)
        return -1;
    quor::channel::Channel binding(channel->channelInterface, channel->initHandle);
    binding.set_open_handle(channel->openHandle);
    return binding.send(ExecWire(*message), -1);
}

namespace
{

int SendStatus(OruExecChannel* channel, uint8_t type, uint8_t flags, uint16_t id, uint32_t status)
{
    OruExecMsg msg;
    msg.type = type;
    msg.flags = flags;
    msg.id = id;
    msg.status = status;
    return SendMsg(channel, msg);
}

int SendCapset(OruExecChannel* channel, uint8_t flags, uint32_t styles)
{
    OruExecMsg msg;
    msg.type = ORU_EXEC_MSG_CAPSET;
    msg.flags = flags;
    msg.execStyles = styles;
    if (channel->FillCapset)
        channel->FillCapset(channel, &msg);
    msg.type = ORU_EXEC_MSG_CAPSET;
    msg.flags = flags;
    msg.capabilities = 0;
    const int result = SendMsg(channel, msg);
    if (result > 0)
        channel->capsetSent = true;
    return result;
}

/* The client's abort of a session whose command it cannot follow. */
void AbortAsFailure(OruExecChannel* channel, OruExecSession* session)
{
    CloseOutput(session);
    (void)OruExecChannel_Abort(channel, session, NSTATUS_EXEC_FAILURE);
}

/* ---- Handlers (worker) ---- */

int OnCapset(OruExecChannel* channel, const OruExecMsg& msg)
{
    if (!channel->server)
        channel->serverStyles = msg.execStyles;
    if (channel->OnCapset)
        channel->OnCapset(channel, &msg);
    if (msg.flags & ORU_EXEC_FLAG_CAPSET_REPLY)
        return 1;
    return SendCapset(channel, ORU_EXEC_FLAG_CAPSET_REPLY, 1);
}

OruExecOnRequestFn RequestCallback(OruExecChannel* channel, uint8_t type)
{
    const OruExecOnRequestFn callbacks[] = {
        channel->OnRun,   channel->OnCmd,        channel->OnProcess,     channel->OnShell,
        channel->OnBatch, channel->OnPowerShell, channel->OnApplescript, channel->OnWisp};
    return OruExecMsg_IsRequest(type) ? callbacks[type - ORU_EXEC_MSG_RUN] : nullptr;
}

/* The Wisp tool's update for one accepted request. It runs on a thread of
 * its own because it blocks inside the package repository (waiting for
 * another update, downloading), which the session's cancel event ends;
 * it touches the session only through OnPackageReady, its state and the
 * worker's wake event. */
void UpdateProc(OruExecChannel* channel, OruExecSession* session)
{
    OruSetThreadName("OruExecUpdate");
    BOOL ok = FALSE;
    OruBinaryRepo* repository = OruBinaryRepo_Get();
    if (repository)
    {
        /* The package's update initialises it itself, and only its wait
         * for the semaphore and its transfers heed the cancel event. */
        OruBinaryPackage* package =
            OruBinaryRepo_GetPackage(repository, ORU_BINARY_PACKAGE_WISP, FALSE);
        ok = package && OruBinaryPackage_Update(package, session->cancelEvent) == 1 ? TRUE : FALSE;
    }
    if (!ok)
        ORU_WLOG_WARN(TAG, "The tool of command %d is not ready", session->id);
    /* A command cancelled or aborted while it waited is not started. */
    if (session->state.load() != ORU_EXEC_STATE_REQUESTED)
        ok = FALSE;
    if (channel->OnPackageReady)
        channel->OnPackageReady(channel, session, ok);
    /* Polled from now on: a command that did not start is aborted there. */
    uint32_t requested = ORU_EXEC_STATE_REQUESTED;
    (void)session->state.compare_exchange_strong(requested, ORU_EXEC_STATE_RUNNING);
    oru_event_set(channel->wakeEvent);
    if (repository)
        (void)OruBinaryRepo_Release();
}

bool StartUpdate(OruExecChannel* channel, OruExecSession* session)
{
    session->cancelEvent = oru_event_create(TRUE, FALSE);
    if (!session->cancelEvent)
        return false;
    try
    {
        session->updateThread = std::thread(UpdateProc, channel, session);
    }
    catch (const std::system_error&)
    {
        ORU_WLOG_ERR(TAG, "Failed to start the update of command %d", session->id);
        return false;
    }
    return true;
}

int HandleRequest(OruExecChannel* channel, const OruExecMsg& msg)
{
    const OruExecOnRequestFn callback = RequestCallback(channel, msg.type);
    channel->nextId = static_cast<uint16_t>((msg.id + 1u) % 65535u);
    /* A style this side does not handle is refused with an answer, so the
     * viewer does not wait for a result that never comes. */
    if (!callback)
    {
        ORU_WLOG_WARN(TAG, "Refusing a request of style 0x%02X: no handler",
                      OruExecMsg_StyleOfRequest(msg.type));
        (void)SendStatus(channel, ORU_EXEC_MSG_RESULT, ORU_EXEC_FLAG_FAILURE, msg.id,
                         NSTATUS_EXEC_FAILURE);
        return -1;
    }
    OruExecSession* session = SessionNew(channel);
    if (!session)
        return SendStatus(channel, ORU_EXEC_MSG_RESULT, ORU_EXEC_FLAG_FAILURE, msg.id, 0);
    session->id = msg.id;
    session->host = 1;
    session->execStyle = OruExecMsg_StyleOfRequest(msg.type);
    const std::string summary = OruExecChannel_Summarize(msg.command.c_str());
    memcpy(session->summary, summary.c_str(), summary.size() + 1);
    AddSession(channel, session);
    int32_t status = callback(channel, session, &msg);
    const bool wisp = msg.type == ORU_EXEC_MSG_WISP;
    /* A Wisp command waits, in state requested, for its tool's update; the
     * owner lets go of what it prepared when the update cannot start. */
    if (status == 1 && wisp && !StartUpdate(channel, session))
    {
        if (channel->OnPackageReady)
            channel->OnPackageReady(channel, session, FALSE);
        status = -1;
    }
    if (status != 1)
    {
        RemoveSession(channel, session);
        return SendStatus(channel, ORU_EXEC_MSG_RESULT, ORU_EXEC_FLAG_FAILURE, msg.id,
                          static_cast<uint32_t>(status));
    }
    if (!wisp)
        session->state = ORU_EXEC_STATE_RUNNING;
    return SendStatus(channel, ORU_EXEC_MSG_RESULT, 0, msg.id, 1);
}

int OnResult(OruExecChannel* channel, const OruExecMsg& msg)
{
    OruExecSession* session = FindSession(channel, msg.id);
    if (!session)
        return 1;
    if (channel->OnResult)
        channel->OnResult(channel, session, &msg);
    if (channel->OnSessionResult)
        channel->OnSessionResult(channel, session, msg.status, session->userData);
    bool failed = (msg.flags & ORU_EXEC_FLAG_FAILURE) != 0;
    if (!failed && session->outputToDisk)
    {
        session->outputFile = OpenOutput(session->outputPath);
        if (!session->outputFile)
        {
            ORU_WLOG_ERR(TAG, "Failed to open the output file of command %d", session->id);
            failed = true;
        }
    }
    if (failed)
    {
        AbortAsFailure(channel, session);
        return 1;
    }
    /* A cancel made while the result was on its way stays cancelled. */
    uint32_t requested = ORU_EXEC_STATE_REQUESTED;
    (void)session->state.compare_exchange_strong(requested, ORU_EXEC_STATE_RUNNING);
    return 1;
}

int OnData(OruExecChannel* channel, const OruExecMsg& msg)
{
    OruExecSession* session = FindSession(channel, msg.id);
    if (!session)
        return 1;
    if (session->state.load() != ORU_EXEC_STATE_RUNNING)
    {
        AbortAsFailure(channel, session);
        return 1;
    }
    const int result = channel->OnData ? channel->OnData(channel, session, &msg) : 1;
    if (session->outputToDisk)
    {
        const bool written =
            session->outputFile &&
            (msg.size == 0 || fwrite(msg.data, 1, msg.size, session->outputFile) == msg.size) &&
            fflush(session->outputFile) == 0;
        if (!written)
        {
            ORU_WLOG_ERR(TAG, "Failed to write the output of command %d", session->id);
            AbortAsFailure(channel, session);
            return result;
        }
    }
    const BOOL last = (msg.flags & ORU_EXEC_FLAG_LAST) ? TRUE : FALSE;
    if (channel->OnSessionOutput)
        channel->OnSessionOutput(channel, session, msg.data, msg.size, last, session->userData);
    if (last)
    {
        session->state = ORU_EXEC_STATE_COMPLETE;
        CloseOutput(session);
    }
    return result;
}

int OnCancelRsp(OruExecChannel* channel, const OruExecMsg& msg)
{
    OruExecSession* session = FindSession(channel, msg.id);
    if (!session)
        return 1;
    session->state = ORU_EXEC_STATE_CANCELLED;
    if (channel->OnCancelRsp)
        channel->OnCancelRsp(channel, session, &msg);
    CloseOutput(session);
    if (channel->OnSessionCancelled)
        channel->OnSessionCancelled(channel, session, msg.status, session->userData);
    return 1;
}

int OnCancelReq(OruExecChannel* channel, const OruExecMsg& msg)
{
    OruExecSession* session = FindSession(channel, msg.id);
    if (!session)
        return SendStatus(channel, ORU_EXEC_MSG_CANCEL_RSP, ORU_EXEC_FLAG_FAILURE, msg.id, 0);
    session->state = ORU_EXEC_STATE_CANCELLED;
    /* A Wisp command still waiting for its tool stops waiting. */
    if (session->cancelEvent)
        oru_event_set(session->cancelEvent);
    if (channel->OnCancelReq)
        channel->OnCancelReq(channel, session, &msg);
    return SendStatus(channel, ORU_EXEC_MSG_CANCEL_RSP, 0, msg.id, 0);
}

int OnAbort(OruExecChannel* channel, const OruExecMsg& msg)
{
    OruExecSession* session = FindSession(channel, msg.id);
    if (!session)
        return -1;
    session->state = ORU_EXEC_STATE_ABORTED;
    if (session->cancelEvent)
        oru_event_set(session->cancelEvent);
    CloseOutput(session);
    if (channel->OnAbort)
        channel->OnAbort(channel, session, &msg);
    if (channel->OnSessionAborted)
        channel->OnSessionAborted(channel, session, msg.status, session->userData);
    return 1;
}

int OnSrdMessage(OruExecChannel* channel, const OruExecMsg& msg)
{
    uint8_t* out = nullptr;
    size_t outLength = 0;
    const int step =
        OruSrd_Authenticate(channel->srd, msg.srd.data(), msg.srd.size(), &out, &outLength);
    if (step < 0)
        return SendStatus(channel, ORU_EXEC_MSG_SRD_RESULT, ORU_EXEC_FLAG_FAILURE, 0, 0) > 0 ? 1
                                                                                             : -1;
    int result = 1;
    if (out && outLength)
    {
        OruExecMsg reply;
        reply.type = ORU_EXEC_MSG_SRD_MESSAGE;
        reply.srd.assign(out, out + outLength);
        result = SendMsg(channel, reply);
    }
    free(out);
    if (step == 0 && channel->server)
        result = SendStatus(channel, ORU_EXEC_MSG_SRD_RESULT, 0, 0, 0);
    return result;
}

/* Asks the interface whether the exec right is on now; a right given
 * before the channel started reached only the init function, which cannot
 * reach this record. The right is never taken back once seen. */
bool QueryEnabled(OruExecChannel* channel)
{
    if (channel->channelInterface && channel->channelInterface->IsEnabled &&
        channel->channelInterface->IsEnabled(channel->openHandle, ORU_ACCESS_CONTROL_EXEC) == 1)
        channel->enabled = 1;
    return channel->enabled.load() != 0;
}

/* Decodes and dispatches one received message; its handling result. */
int RecvMsg(OruExecChannel* channel, const uint8_t* data, size_t size)
{
    OruExecMsg msg;
    if (OruProto_ReadExecMsg(data, size, &msg) != 1)
        return -1;
    if (!channel->enabled.load() && msg.type != ORU_EXEC_MSG_CAPSET && !QueryEnabled(channel))
    {
        ORU_WLOG_WARN(TAG, "Refusing message type %d: remote execution is not enabled", msg.type);
        return -1;
    }
    switch (msg.type)
    {
    case ORU_EXEC_MSG_CAPSET:
        return OnCapset(channel, msg);
    case ORU_EXEC_MSG_ABORT:
        return OnAbort(channel, msg);
    case ORU_EXEC_MSG_CANCEL_REQ:
        return channel->server ? OnCancelReq(channel, msg) : -1;
    case ORU_EXEC_MSG_CANCEL_RSP:
        return OnCancelRsp(channel, msg);
    case ORU_EXEC_MSG_RESULT:
        return OnResult(channel, msg);
    case ORU_EXEC_MSG_DATA:
        return OnData(channel, msg);
    case ORU_EXEC_MSG_SRD_MESSAGE:
        return OnSrdMessage(channel, msg);
    case ORU_EXEC_MSG_SRD_RESULT:
        return 1;
    default:
        if (OruExecMsg_IsRequest(msg.type))
            return channel->server ? HandleRequest(channel, msg) : -1;
        return 1;
    }
}

/* One poll of a running hosted session (the server's output step). */
void PollSession(OruExecChannel* channel, OruExecSession* session)
{
    uint8_t buffer[ORU_EXEC_OUTPUT_CHUNK];
    uint32_t size = 0;
    BOOL end = FALSE;
    const int32_t result =
        channel->ReadOutput(channel, session, buffer, sizeof(buffer), &size, &end);
    if (result < 0)
    {
        (void)OruExecChannel_Abort(channel, session, static_cast<uint32_t>(result));
        return;
    }
    if (size > sizeof(buffer))
        size = sizeof(buffer);
    const bool done = end || session->finished.load();
    if (!done && size == 0)
        return;
    OruExecMsg msg;
    msg.type = ORU_EXEC_MSG_DATA;
    msg.id = session->id;
    msg.flags = ORU_EXEC_FLAG_DATA | (session->firstOutput ? ORU_EXEC_FLAG_FIRST : 0);
    msg.size = size;
    msg.data = size ? buffer : nullptr;
    if (done)
    {
        session->state = ORU_EXEC_STATE_COMPLETE;
        if (channel->OnOutputComplete)
            channel->OnOutputComplete(channel, session);
        msg.flags |= ORU_EXEC_FLAG_LAST;
    }
    session->firstOutput = 0;
    (void)SendMsg(channel, msg);
}

void PollOutput(OruExecChannel* channel)
{
    /* Without a reader no output is ever polled, and the worker waits. */
    if (!channel->ReadOutput)
    {
        oru_event_reset(channel->pollEvent);
        return;
    }
    for (OruExecSession* session : RunningHosted(channel))
    {
        /* The session may have been cancelled or aborted since the list
         * was taken. */
        if (session->state.load() == ORU_EXEC_STATE_RUNNING)
            PollSession(channel, session);
    }
    if (RunningHosted(channel).empty())
        oru_event_reset(channel->pollEvent);
    else
        oru_event_set(channel->pollEvent);
}

/* Takes one queued request: 0 for the stop request, 1 otherwise. */
int CheckEventHandle(OruExecChannel* channel)
{
    if (!channel || !channel->queue)
        return 1;
    ORU_IO_REQUEST irp{};
    if (!OruIoQueue_Dequeue(channel->queue, &irp))
        return 1;
    if (irp.type == kStopRequest && (irp.flags & ORU_CHANNEL_IRP_FLAG_STOP))
    {
        OruIoRequest_Complete(&irp, 1);
        return 0;
    }
    int32_t status = -1;
    if (irp.type == ORU_CHANNEL_IRP_RECV)
        status = RecvMsg(channel, irp.input.data, irp.input.size) > 0 ? 1 : -1;
    OruIoRequest_Complete(&irp, status);
    return 1;
}

/* Handles 0 (the queue), 1 (wakeEvent) and 2 (pollEvent); FALSE on the
 * stop request. */
BOOL OnWorkerHandle(void* context, uint32_t index)
{
    auto* channel = static_cast<OruExecChannel*>(context);
    if (index == 1)
    {
        oru_event_reset(channel->wakeEvent);
        /* Sent only once a first one went: until then the next one carries
         * the owner's styles anyway. */
        if (channel->announcePending.exchange(false) && channel->capsetSent.load())
            (void)SendCapset(channel, ORU_EXEC_FLAG_CAPSET_REPLY, 0);
    }
    if (index == 0 && CheckEventHandle(channel) == 0)
        return FALSE;
    PollOutput(channel);
    return TRUE;
}

} // namespace

namespace
{

void ThreadProc(OruExecChannel* channel)
{
    OruSetThreadName("OruExec");
    const HANDLE handles[] = {OruIoQueue_GetDataEvent(channel->queue), channel->wakeEvent,
                              channel->pollEvent};
    OruThreadLoop loop{};
    loop.stopEvent = channel->stopEvent;
    loop.handles = handles;
    loop.handleCount = 3;
    loop.onHandle = OnWorkerHandle;
    loop.context = channel;
    if (OruThreadLoop_Run(&loop) < 0)
        ORU_WLOG_ERR(TAG, "The exec channel's worker failed to wait");
}

void FireEvent(OruExecChannel* channel, int event)
{
    if (channel->OnEvent)
        channel->OnEvent(channel, event);
}

void SetEnabledFromAccess(OruExecChannel* channel, void* feature)
{
    if (OruChannelEvent_Value(feature) == ORU_ACCESS_CONTROL_EXEC)
        channel->enabled = 1;
}

int OpenEvent(void* context, OruChannelOpenHandle, int event, void* arg1, void*)
{
    auto* channel = static_cast<OruExecChannel*>(context);
    if (!channel)
        return -1;
    switch (event)
    {
    case EVENT_IRP:
        return quor::channel::QueueRequest(channel->queue, static_cast<ORU_IO_REQUEST*>(arg1),
                                           kStopRequest);
    case EVENT_START:
        FireEvent(channel, EVENT_START);
        if (channel->channelInterface->Start)
            (void)channel->channelInterface->Start(channel->openHandle);
        if (!channel->server)
            (void)SendCapset(channel, 0, 0);
        (void)OruExecChannel_Start(channel);
        return 1;
    case EVENT_STOP:
        FireEvent(channel, EVENT_STOP);
        (void)OruExecChannel_Stop(channel);
        return 1;
    case EVENT_SUSPEND:
    case EVENT_RESUME:
        FireEvent(channel, event);
        return 1;
    case EVENT_ACCESS:
        SetEnabledFromAccess(channel, arg1);
        return 1;
    default:
        return 1;
    }
}

OruExecChannel* ChannelNew(void)
{
    auto* channel = new (std::nothrow) oru_exec_channel{};
    if (!channel)
        return nullptr;
    channel->Start = OruExecChannel_Start;
    channel->Stop = OruExecChannel_Stop;
    channel->GetEventHandle = [](OruExecChannel* c) -> HANDLE
    { return c && c->queue ? OruIoQueue_GetDataEvent(c->queue) : nullptr; };
    channel->CheckEventHandle = CheckEventHandle;
    channel->GetEventHandles = [](OruExecChannel* c, HANDLE* handles) -> int
    {
        if (handles)
            handles[0] = c->GetEventHandle(c);
        return 1;
    };
    channel->GetServerCapset = OruExecChannel_GetServerCapset;
    channel->Execute = OruExecChannel_Execute;
    channel->Abort = OruExecChannel_Abort;
    channel->Cancel = OruExecChannel_Cancel;
    channel->DecryptCredentials = OruExecChannel_DecryptCredentials;
    channel->wakeEvent = oru_event_create(TRUE, FALSE);
    channel->pollEvent = oru_event_create(TRUE, FALSE);
    if (!quor::channel::MakeQueue(&channel->queue, &channel->stopEvent) || !channel->wakeEvent ||
        !channel->pollEvent || !OruGuid_Generate(&channel->channelSessionId))
    {
        quor::channel::FreeQueue(&channel->queue, &channel->stopEvent, std::nullopt);
        for (HANDLE event : {channel->wakeEvent, channel->pollEvent})
            if (event)
                oru_event_close(event);
        delete channel;
        return nullptr;
    }
    return channel;
}

void ChannelFree(OruExecChannel* channel)
{
    if (!channel)
        return;
    (void)OruExecChannel_Stop(channel);
    OruSrd_Free(channel->srd);
    for (OruExecSession* session : channel->sessions)
        SessionFree(session);
    channel->sessions.clear();
    quor::channel::FreeQueue(&channel->queue, &channel->stopEvent, -1);
    for (HANDLE event : {channel->wakeEvent, channel->pollEvent})
        oru_event_close(event);
    delete channel;
}

/* The record of a side, with its SRD context. */
OruExecChannel* ChannelNewForSide(BOOL server)
{
    OruExecChannel* channel = ChannelNew();
    if (!channel)
        return nullptr;
    channel->server = server ? 1 : 0;
    channel->srd = OruSrd_New(channel->server, 1);
    if (!channel->srd)
    {
        ChannelFree(channel);
        return nullptr;
    }
    return channel;
}

/* The record's life for the init event functions of both sides. */
constexpr quor::channel::RecordKind<OruExecChannel> kRecord = {
    .make = ChannelNewForSide,
    .openEvent = OpenEvent,
    .opened = [](OruExecChannel* channel) { (void)QueryEnabled(channel); },
    .stop = OruExecChannel_Stop,
    .destroy = ChannelFree,
};

void CopyText(char* destination, size_t capacity, const char* source)
{
    /* Cut to the buffer, the rest zeroed. */
    const size_t n = source ? strnlen(source, capacity - 1) : 0;
    if (n > 0)
        memcpy(destination, source, n);
    memset(destination + n, 0, capacity - n);
}

/* Builds the request of the parameters' style; FALSE for an unknown one. */
bool BuildRequest(const OruExecParams* params, uint16_t id, OruExecMsg* msg)
{
    msg->type = OruExecMsg_RequestOfStyle(params->execStyle);
    if (!msg->type)
        return false;
    msg->id = id;
    msg->execFlags = params->execFlags;
    msg->command = params->command;
    if (msg->type == ORU_EXEC_MSG_SHELL)
        msg->shell.assign(params->shell, strnlen(params->shell, sizeof(params->shell)));
    if (msg->type == ORU_EXEC_MSG_PROCESS)
    {
        msg->parameters.assign(params->parameters,
                               strnlen(params->parameters, sizeof(params->parameters)));
        msg->directory.assign(params->directory,
                              strnlen(params->directory, sizeof(params->directory)));
    }
    return true;
}

} // namespace

/* ---- Public functions ---- */

int OruExecClient_ChannelEntry(ORU_CHANNEL_MANAGER* channelInterface)
{
    return quor::channel::RegisterChannel(channelInterface, ORU_CHANNEL_NAME_EXEC,
                                          ORU_CHANNEL_FLAGS_CLIENT_STANDARD,
                                          quor::channel::RecordInitEvent<kRecord, FALSE>);
}

int OruExecServer_ChannelEntry(ORU_CHANNEL_MANAGER* channelInterface)
{
    return quor::channel::RegisterChannel(channelInterface, ORU_CHANNEL_NAME_EXEC,
                                          ORU_CHANNEL_FLAGS_SERVER_STANDARD,
                                          quor::channel::RecordInitEvent<kRecord, TRUE>);
}

int OruExecChannel_Start(OruExecChannel* channel)
{
    if (!channel || !channel->queue)
        return -1;
    return quor::channel::StartWorker(
        channel->worker, [channel] { ThreadProc(channel); }, "exec channel's");
}

int OruExecChannel_Stop(OruExecChannel* channel)
{
    if (channel)
        quor::channel::StopWorker(channel->worker, channel->queue, channel->stopEvent,
                                  kStopRequest);
    return 1;
}

uint32_t OruExecChannel_GetServerCapset(OruExecChannel* channel)
{
    return channel ? channel->serverStyles.load() : 0;
}

void OruExecChannel_Announce(OruExecChannel* channel)
{
    if (!channel)
        return;
    channel->announcePending = true;
    oru_event_set(channel->wakeEvent);
}

void OruExecChannel_StopUpdates(OruExecChannel* channel)
{
    if (!channel)
        return;
    std::vector<OruExecSession*> sessions;
    {
        std::lock_guard<std::mutex> guard(channel->lock);
        sessions = channel->sessions;
    }
    for (OruExecSession* session : sessions)
        if (session->cancelEvent)
            oru_event_set(session->cancelEvent);
    for (OruExecSession* session : sessions)
        StopUpdate(session);
}

BOOL OruExecChannel_IsEnabled(OruExecChannel* channel)
{
    return channel && channel->enabled.load() ? TRUE : FALSE;
}

std::string OruExecChannel_Summarize(const char* command)
{
    std::string summary;
    for (const char* p = command; p && *p && summary.size() < ORU_EXEC_SUMMARY_SIZE - 1; p++)
    {
        if (isprint(static_cast<unsigned char>(*p)))
            summary.push_back(*p);
    }
    if (summary.size() == ORU_EXEC_SUMMARY_SIZE - 1)
        summary.replace(summary.size() - 3, 3, "...");
    return summary;
}

int OruExecChannel_Execute(OruExecChannel* channel, OruExecSession** session,
                           const OruExecParams* params, void* userData)
{
    if (!channel || !session || !params || !params->command || !params->command[0])
        return -1;
    OruExecSession* created = SessionNew(channel);
    if (!created)
        return -1;
    uint16_t id = channel->nextId.load();
    while (!channel->nextId.compare_exchange_weak(id, static_cast<uint16_t>((id + 1u) % 65535u)))
    {
    }
    created->id = id;
    created->execStyle = params->execStyle;
    created->userData = userData;
    created->outputToDisk = params->outputToDisk ? 1 : 0;
    CopyText(created->outputPath, sizeof(created->outputPath), params->outputPath);
    created->finished = params->execStyle == ORU_EXEC_STYLE_RUN ? 1 : 0;
    const std::string summary = OruExecChannel_Summarize(params->command);
    memcpy(created->summary, summary.c_str(), summary.size() + 1);
    OruExecMsg msg;
    if (!BuildRequest(params, id, &msg))
    {
        SessionFree(created);
        return -1;
    }
    AddSession(channel, created);
    const int result = SendMsg(channel, msg);
    if (result < 0)
    {
        RemoveSession(channel, created);
        return -1;
    }
    *session = created;
    LogEvent(channel, created, "execute");
    return result;
}

int OruExecChannel_Cancel(OruExecChannel* channel, OruExecSession* session)
{
    if (!channel || !session)
        return -1;
    session->state = ORU_EXEC_STATE_CANCELLED;
    LogEvent(channel, session, "cancel");
    return SendStatus(channel, ORU_EXEC_MSG_CANCEL_REQ, 0, session->id, 0);
}

int OruExecChannel_Abort(OruExecChannel* channel, OruExecSession* session, uint32_t status)
{
    if (!channel || !session)
        return -1;
    session->state = ORU_EXEC_STATE_ABORTED;
    if (channel->OnSessionAborted)
        channel->OnSessionAborted(channel, session, status, session->userData);
    LogEvent(channel, session, "abort");
    return SendStatus(channel, ORU_EXEC_MSG_ABORT, 0, session->id, status);
}

int OruExecChannel_EncryptCredentials(OruExecChannel* channel, const OruExecCredentials* in,
                                      OruExecEncryptedCredentials* out)
{
    if (!channel || !in || !out)
        return -1;
    const size_t user = strnlen(in->username, sizeof(in->username) - 1);
    const size_t pass = strnlen(in->password, sizeof(in->password) - 1);
    std::vector<uint8_t> packed;
    packed.reserve(4 + user + pass + 2);
    packed.push_back(static_cast<uint8_t>(user + 1));
    packed.push_back(static_cast<uint8_t>((user + 1) >> 8));
    packed.push_back(static_cast<uint8_t>(pass + 1));
    packed.push_back(static_cast<uint8_t>((pass + 1) >> 8));
    packed.insert(packed.end(), in->username, in->username + user);
    packed.push_back(0);
    packed.insert(packed.end(), in->password, in->password + pass);
    packed.push_back(0);
    out->data = nullptr;
    out->size = 0;
    const int result =
        OruSrd_Encrypt(channel->srd, packed.data(), packed.size(), &out->data, &out->size);
    /* The packed copy held the password. */
    memset(packed.data(), 0, packed.size());
    return result == 1 ? 1 : -1;
}

int OruExecChannel_DecryptCredentials(OruExecChannel* channel,
                                      const OruExecEncryptedCredentials* in,
                                      OruExecCredentials* out)
{
    if (!channel || !in || !out || !in->data)
        return -1;
    uint8_t* plain = nullptr;
    uint16_t length = 0;
    if (OruSrd_Decrypt(channel->srd, in->data, in->size, &plain, &length) != 1)
        return -1;
    int result = -1;
    if (length >= 4)
    {
        const size_t user = plain[0] | plain[1] << 8;
        const size_t pass = plain[2] | plain[3] << 8;
        /* Each text with its NUL must fit its field and the record must hold
         * exactly the two texts. */
        if (user >= 1 && pass >= 1 && user <= ORU_EXEC_CREDENTIAL_SIZE &&
            pass <= ORU_EXEC_CREDENTIAL_SIZE && 4 + user + pass == length &&
            plain[4 + user - 1] == 0 && plain[4 + user + pass - 1] == 0)
        {
            *out = OruExecCredentials{};
            out->usernameLength = static_cast<uint16_t>(user);
            out->passwordLength = static_cast<uint16_t>(pass);
            memcpy(out->username, plain + 4, user);
            memcpy(out->password, plain + 4 + user, pass);
            result = 1;
        }
    }
    memset(plain, 0, length);
    free(plain);
    return result;
}

/* ---- Session operations ---- */

uint16_t OruExecSession_GetId(OruExecSession* session) { return session ? session->id : 0; }
void* OruExecSession_GetUserData(OruExecSession* session)
{
    return session ? session->userData : nullptr;
}
BOOL OruExecSession_IsHost(OruExecSession* session)
{
    return session && session->host ? TRUE : FALSE;
}
BOOL OruExecSession_IsWisp(OruExecSession* session)
{
    return session && session->execStyle == ORU_EXEC_STYLE_WISP ? TRUE : FALSE;
}
BOOL OruExecSession_IsFinished(OruExecSession* session)
{
    return session && session->finished.load() ? TRUE : FALSE;
}
void OruExecSession_SetFinished(OruExecSession* session)
{
    if (session)
        session->finished = 1;
}
uint32_t OruExecSession_GetExecStyle(OruExecSession* session)
{
    return session ? session->execStyle : 0;
}
BOOL OruExecSession_IsOutputToDisk(OruExecSession* session)
{
    return session && session->outputToDisk ? TRUE : FALSE;
}
const char* OruExecSession_GetOutputPath(OruExecSession* session)
{
    return session ? session->outputPath : nullptr;
}
const char* OruExecSession_GetCommandSummary(OruExecSession* session)
{
    return session ? session->summary : nullptr;
}
uint32_t OruExecSession_GetState(OruExecSession* session)
{
    return session ? session->state.load() : 0;
}
