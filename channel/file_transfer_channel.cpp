/*
 * The file-transfer channel (see file_transfer_channel.h): messages, entry
 * and event functions, the handlers, the worker "OruFileTransfer" and the
 * owner's operations.
 */
#include "channel/file_transfer_channel.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstring>
#include <new>
#include <utility>

#include <fcntl.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <winpr/wlog.h>

#include "channel/request_worker.h"
#include "core/app.h"
#include "core/status.h"
#include "analytics/analytics.h"
#include "utils/dispatch_queue.h"
#include "utils/event.h"
#include "utils/file.h"
#include "utils/guid.h"
#include "utils/log_macros.h"
#include "utils/thread_loop.h"
#include "utils/timer.h"
#include "utils/utf8.h"

#define TAG "OruFileTransfer"

namespace
{

using Channel = OruFileTransferChannel;
using Transfer = OruFileTransferSessionContext;
using Msg = OruFileTransferMsg;

constexpr uint32_t kFailure = NSTATUS_FILE_TRANSFER_FAILURE;
constexpr uint32_t kStopRequest = 0; /* the worker's own stop request */

/* ---- Wire helpers ---- */

void PutU16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutU32(std::vector<uint8_t>& out, uint32_t v)
{
    PutU16(out, static_cast<uint16_t>(v));
    PutU16(out, static_cast<uint16_t>(v >> 16));
}
void PutU64(std::vector<uint8_t>& out, uint64_t v)
{
    PutU32(out, static_cast<uint32_t>(v));
    PutU32(out, static_cast<uint32_t>(v >> 32));
}
uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t GetU32(const uint8_t* p) { return GetU16(p) | static_cast<uint32_t>(GetU16(p + 2)) << 16; }
uint64_t GetU64(const uint8_t* p) { return GetU32(p) | static_cast<uint64_t>(GetU32(p + 4)) << 32; }

bool IsResponseWithStatus(uint8_t type)
{
    return type == ORU_FILE_TRANSFER_SUSPEND_RSP || type == ORU_FILE_TRANSFER_RESUME_RSP ||
           type == ORU_FILE_TRANSFER_CANCEL_RSP || type == ORU_FILE_TRANSFER_COMPLETE_RSP;
}

Msg Make(uint8_t type, uint16_t id, uint8_t flags = 0, uint32_t status = 0)
{
    Msg msg{};
    msg.type = type;
    msg.id = id;
    msg.flags = flags;
    msg.status = status;
    return msg;
}

/* ---- Transfers ---- */

uint16_t TGetId(const Transfer* t) { return t->id; }
const char* TGetName(const Transfer* t) { return t->name.c_str(); }
const char* TGetDirectory(const Transfer* t) { return t->directory.c_str(); }
const char* TGetFileName(const Transfer* t) { return t->path.c_str(); }
uint64_t TGetFileSize(const Transfer* t) { return t->fileSize; }
uint64_t TGetTransferSize(const Transfer* t) { return t->transferSize.load(); }

Transfer* NewTransfer(Channel* channel, uint16_t id, bool sending)
{
    Transfer* t = new (std::nothrow) Transfer{};
    if (!t)
        return nullptr;
    t->GetId = TGetId;
    t->GetName = TGetName;
    t->GetDirectory = TGetDirectory;
    t->GetFileName = TGetFileName;
    t->GetFileSize = TGetFileSize;
    t->GetTransferSize = TGetTransferSize;
    t->channel = channel;
    t->id = id;
    t->sending = sending ? 1 : 0;
    t->chunkSize = channel->chunkSize.load();
    return t;
}

/* Closes the transfer's file and, on the receiving side, deletes what the
 * channel made and still owns: the partial file and the reservation at the
 * final path (a finished file is no longer owned). Then frees the record. */
void FreeTransfer(Transfer* t)
{
    if (t->file)
    {
        fclose(t->file);
        t->file = nullptr;
    }
    if (!t->sending)
    {
        if (t->ownsPart)
            (void)unlink(t->partPath.c_str());
        if (t->ownsFinal)
            (void)unlink(t->path.c_str());
    }
    delete t;
}

bool Listed(Channel* channel, const Transfer* t)
{
    return std::find(channel->sessions.begin(), channel->sessions.end(), t) !=
           channel->sessions.end();
}

void Append(Channel* channel, Transfer* t)
{
    std::lock_guard<std::mutex> guard(channel->sessionsLock);
    channel->sessions.push_back(t);
}

/* The first listed transfer with id; direction -1 any, else 1 sending / 0
 * receiving, for messages that only one side of a transfer can get (both
 * sides may run a transfer with the same id when they offered at once). */
Transfer* Find(Channel* channel, uint16_t id, int direction = -1)
{
    std::lock_guard<std::mutex> guard(channel->sessionsLock);
    for (Transfer* t : channel->sessions)
    {
        if (t->id == id && (direction < 0 || t->sending == direction))
            return t;
    }
    return nullptr;
}

bool IdInUse(Channel* channel, uint16_t id) { return Find(channel, id) != nullptr; }

size_t ReceivingCount(Channel* channel)
{
    std::lock_guard<std::mutex> guard(channel->sessionsLock);
    return static_cast<size_t>(std::count_if(channel->sessions.begin(), channel->sessions.end(),
                                             [](const Transfer* t) { return !t->sending; }));
}

std::string DownloadDirectory(Channel* channel)
{
    const char* path = channel->GetDownloadPath ? channel->GetDownloadPath(channel) : nullptr;
    return path && *path ? std::string(path) : channel->downloadFolder;
}

void LogEvent(Channel* channel, const Transfer* t, const char* step)
{
    OruAnalyticsParameterList* list = OruAnalyticsParameterList_New();
    if (!list)
        return;
    const char* prefix = "event_info";
    /* A full list only loses the later members; the event is still useful. */
    (void)OruAnalyticsParameterList_AddString(list, nullptr, "event_type", "file_transfer");
    (void)OruAnalyticsParameterList_AddString(list, nullptr, "event_type_ex", step);
    (void)OruAnalyticsParameterList_AddGuid(list, prefix, "channel_session_id",
                                            &channel->channelSessionId);
    (void)OruAnalyticsParameterList_AddBool(list, prefix, "server", channel->server != 0);
    (void)OruAnalyticsParameterList_AddBool(list, prefix, "sending", t->sending != 0);
    (void)OruAnalyticsParameterList_AddInt(list, prefix, "session_id", t->id);
    /* Analytics off or without a process object: nothing to record. */
    (void)OruAnalytics_LogParameters("user_events", list);
    OruAnalyticsParameterList_Free(list);
}

/* ---- Sending ---- */

int SendMsg(Channel* channel, const Msg* msg)
{
    if (!channel || !msg || !channel->channelInterface || !channel->channelInterface->Call)
        return -1;
    std::vector<uint8_t> bytes;
    /* A data message is written once into a buffer that holds it whole. */
    bytes.reserve(512 + (msg->type == ORU_FILE_TRANSFER_DATA ? msg->dataSize : 0));
    if (OruProto_WriteFileTransferMsg(bytes, msg) != 1)
        return -1;
    if (msg->type != ORU_FILE_TRANSFER_DATA)
        OruProto_TraceFileTransferMsg(">>", msg);
    ORU_IO_REQUEST irp;
    OruIoRequest_Init(&irp);
    irp.type = ORU_IO_REQUEST_SEND;
    irp.input.data = bytes.data();
    irp.input.size = static_cast<uint32_t>(bytes.size());
    irp.caller = channel;
    /* The send may block until the peer reads: meanwhile the receiving
     * thread does not wait for this channel's worker (see EnterBacklog). */
    {
        std::lock_guard<std::mutex> guard(channel->backlogLock);
        channel->sendsUnderWay++;
    }
    channel->backlogRoom.notify_all();
    const int sent = channel->channelInterface->Call(channel->openHandle, &irp, -1);
    {
        std::lock_guard<std::mutex> guard(channel->backlogLock);
        channel->sendsUnderWay--;
    }
    return sent;
}

/* ---- The queue's bound ---- */

/* Whether a received message may join the queue now (under backlogLock).
 * Without a worker nobody would make room; while a send is under way the
 * worker may be blocked in it until the peer reads, and the peer may be
 * waiting for this side to read: up to the hard bound the message goes in. */
bool BacklogHasRoom(const Channel* channel)
{
    if (!channel->backlogDrained || channel->backlogBytes < ORU_FILE_TRANSFER_BACKLOG_MAX)
        return true;
    return channel->sendsUnderWay > 0 && channel->backlogBytes < ORU_FILE_TRANSFER_BACKLOG_HARD_MAX;
}

/* Receiving thread: waits for room, then counts size bytes in. */
void EnterBacklog(Channel* channel, size_t size)
{
    std::unique_lock<std::mutex> guard(channel->backlogLock);
    channel->backlogRoom.wait(guard, [channel] { return BacklogHasRoom(channel); });
    channel->backlogBytes += size;
    channel->backlogPeak = std::max(channel->backlogPeak, channel->backlogBytes);
}

/* Worker: size bytes have left the queue. */
void LeaveBacklog(Channel* channel, size_t size)
{
    {
        std::lock_guard<std::mutex> guard(channel->backlogLock);
        channel->backlogBytes -= std::min(size, channel->backlogBytes);
    }
    channel->backlogRoom.notify_all();
}

/* Whether a worker takes from the queue; a receiving thread waiting for
 * room goes on once none does. */
void SetDrained(Channel* channel, bool drained)
{
    {
        std::lock_guard<std::mutex> guard(channel->backlogLock);
        channel->backlogDrained = drained;
    }
    channel->backlogRoom.notify_all();
}

void Progress(Channel* channel, Transfer* t)
{
    const uint64_t now = OruTime_Get();
    if (now - t->lastProgress > channel->progressInterval.load())
    {
        if (channel->OnProgress)
            channel->OnProgress(channel, t);
        t->lastProgress = now;
    }
}

/* Unlists the transfer, then closes its file, deletes what the channel
 * still owns of it (FreeTransfer) and frees it. Worker only. */
void Release(Channel* channel, Transfer* t)
{
    {
        std::lock_guard<std::mutex> guard(channel->sessionsLock);
        auto at = std::find(channel->sessions.begin(), channel->sessions.end(), t);
        if (at != channel->sessions.end())
            channel->sessions.erase(at);
    }
    {
        /* An operation of the owner holds the list lock and then the
         * transfer's lock; taking it here waits for one that found the
         * transfer still listed. */
        std::lock_guard<std::mutex> wait(t->lock);
    }
    FreeTransfer(t);
}

/* Marks the transfer given up and tells the owner with abort. */
void MarkAborted(Channel* channel, Transfer* t, const Msg* abort)
{
    t->state = ORU_FILE_TRANSFER_STATE_ABORTED;
    if (channel->OnAbort)
        channel->OnAbort(channel, t, abort);
    LogEvent(channel, t, "abort");
}

/* Gives up a transfer: the abort goes out, OnAbort sees it, then the
 * transfer is released (unless release is false). */
void Abort(Channel* channel, Transfer* t, bool release = true)
{
    Msg abort = Make(ORU_FILE_TRANSFER_ABORT, t->id, 0, kFailure);
    /* The peer learns of a lost abort when its own next message fails. */
    (void)channel->SendAbort(channel, &abort);
    MarkAborted(channel, t, &abort);
    if (release)
        Release(channel, t);
}

/* One chunk of a sending transfer in state 2, under its lock. 1 sent, 0
 * nothing to send, -1 a seek, read or send failed (tried again next round). */
int SendChunk(Channel* channel, Transfer* t)
{
    std::lock_guard<std::mutex> guard(t->lock);
    if (!t->sending || t->state.load() != ORU_FILE_TRANSFER_STATE_TRANSFERRING || !t->file)
        return 0;
    uint8_t buffer[ORU_FILE_TRANSFER_CHUNK_MAX];
    const uint64_t done = t->transferSize.load();
    const uint64_t left = t->fileSize - done;
    const uint32_t chunk = std::min<uint32_t>(t->chunkSize, ORU_FILE_TRANSFER_CHUNK_MAX);
    const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, chunk));
    if (OruFile_Seek(t->file, static_cast<int64_t>(done), SEEK_SET) != 0)
        return -1;
    if (n > 0 && fread(buffer, 1, n, t->file) != n)
        return -1;
    Msg data = Make(ORU_FILE_TRANSFER_DATA, t->id);
    data.dataSize = n;
    data.data = buffer;
    if (channel->SendData(channel, &data) < 1)
        return -1;
    t->transferSize = done + n;
    Progress(channel, t);
    if (done + n >= t->fileSize)
    {
        if (channel->OnComplete)
            channel->OnComplete(channel, t);
        t->state = ORU_FILE_TRANSFER_STATE_COMPLETE;
        fclose(t->file);
        t->file = nullptr;
        Msg complete = Make(ORU_FILE_TRANSFER_COMPLETE_REQ, t->id);
        if (channel->SendCompleteReq(channel, &complete) > 0)
            LogEvent(channel, t, "complete");
    }
    return 1;
}

/* One chunk for each transferring outgoing transfer. Only the worker frees
 * transfers, so the ones it indexes stay alive while it sends. */
void SendChunks(Channel* channel)
{
    for (size_t i = 0;; i++)
    {
        Transfer* t = nullptr;
        {
            std::lock_guard<std::mutex> guard(channel->sessionsLock);
            if (i >= channel->sessions.size())
                return;
            t = channel->sessions[i];
        }
        /* A failed chunk keeps its state and is offered again next round. */
        (void)SendChunk(channel, t);
    }
}

bool AnyTransferring(Channel* channel)
{
    std::lock_guard<std::mutex> guard(channel->sessionsLock);
    for (const Transfer* t : channel->sessions)
    {
        if (t->sending && t->state.load() == ORU_FILE_TRANSFER_STATE_TRANSFERRING)
            return true;
    }
    return false;
}

/* ---- Receiving ---- */

int Respond(Channel* channel, OruFileTransferMsgFn send, uint8_t type, uint16_t id, uint32_t status)
{
    Msg rsp = Make(type, id, status ? ORU_FILE_TRANSFER_FLAG_FAILURE : 0, status);
    return send(channel, &rsp);
}

bool Failed(const Msg* msg) { return (msg->flags & ORU_FILE_TRANSFER_FLAG_FAILURE) != 0; }

int RecvCapsetReq(Channel* channel, const Msg* msg)
{
    /* A chunk size of 0 would stall every transfer: it is ignored. */
    if (msg->chunkSize != 0 && msg->chunkSize < channel->chunkSize.load())
        channel->chunkSize = msg->chunkSize;
    if (channel->OnCapsetReq)
        channel->OnCapsetReq(channel, msg);
    if (channel->chunkSize.load() == 0 || channel->chunkSize.load() > ORU_FILE_TRANSFER_CHUNK_MAX)
        channel->chunkSize = ORU_FILE_TRANSFER_CHUNK_MAX;
    Msg rsp = Make(ORU_FILE_TRANSFER_CAPSET_RSP, 0);
    rsp.chunkSize = channel->chunkSize.load();
    return channel->SendCapsetRsp(channel, &rsp);
}

int RecvCapsetRsp(Channel* channel, const Msg* msg)
{
    if (msg->chunkSize != 0 && msg->chunkSize < channel->chunkSize.load())
        channel->chunkSize = msg->chunkSize;
    return channel->OnCapsetRsp ? channel->OnCapsetRsp(channel, msg) : 1;
}

int RecvAbort(Channel* channel, const Msg* msg)
{
    Transfer* t = Find(channel, msg->id);
    if (!t)
        return -1;
    t->state = ORU_FILE_TRANSFER_STATE_ABORTED;
    const int result = channel->OnAbort ? channel->OnAbort(channel, t, msg) : 1;
    Release(channel, t);
    return result;
}

/* Opens the partial file exclusively, never through a symbolic link. */
FILE* CreatePart(const std::string& path)
{
    return OruFile_OpenNoFollow(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666, "wb+");
}

bool FitsFreeSpace(const std::string& folder, uint64_t size)
{
    struct statvfs info
    {
    };
    if (statvfs(folder.c_str(), &info) != 0)
        return true; /* unknown: the writes will tell */
    return size <= static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

/* A create or retry request: both reserve a free name (a retry never
 * overwrites what is in the folder). */
int Accept(Channel* channel, const Msg* msg, bool retry)
{
    const uint8_t rspType = retry ? ORU_FILE_TRANSFER_RETRY_RSP : ORU_FILE_TRANSFER_CREATE_RSP;
    OruFileTransferMsgFn send = retry ? channel->SendRetryRsp : channel->SendCreateRsp;
    if (!retry)
        channel->nextId = static_cast<uint16_t>(msg->id + 1);
    /* Two transfers under one id could not be told apart; a name with a NUL
     * inside is not the name the sender meant. */
    if (IdInUse(channel, msg->id) || !msg->name ||
        (msg->nameLength && memchr(msg->name, 0, msg->nameLength)))
        return Respond(channel, send, rspType, msg->id, kFailure);
    /* Beyond the bound nothing is reserved, opened or listed, so a peer
     * that keeps offering cannot use up the process's descriptors. */
    if (ReceivingCount(channel) >= ORU_FILE_TRANSFER_RECEIVING_MAX)
    {
        ORU_WLOG_WARN(TAG, "refused transfer %d: %u received transfers are open", msg->id,
                      ORU_FILE_TRANSFER_RECEIVING_MAX);
        return Respond(channel, send, rspType, msg->id, kFailure);
    }
    Transfer* t = NewTransfer(channel, msg->id, false);
    if (!t)
        return Respond(channel, send, rspType, msg->id, kFailure);
    t->state = ORU_FILE_TRANSFER_STATE_REQUESTED;
    t->directory = DownloadDirectory(channel);
    t->fileSize = msg->size;
    t->path = OruFileTransferSessionContext_GetSafeFile(t->directory.c_str(), msg->name);
    if (t->path.empty())
    {
        FreeTransfer(t);
        return Respond(channel, send, rspType, msg->id, kFailure);
    }
    t->ownsFinal = true;
    t->partPath = t->path + "." + std::to_string(msg->id) + ".part";
    t->name = OruFile_Base(t->path.c_str());
    Append(channel, t);
    uint32_t status = 0;
    OruFileTransferItemMsgFn ask = retry ? channel->OnRetryReq : channel->OnCreateReq;
    if (t->partPath.size() >= ORU_FILE_TRANSFER_PATH_SIZE ||
        !FitsFreeSpace(t->directory, msg->size))
        status = kFailure;
    else if (ask && ask(channel, t, msg) <= 0)
        status = ORU_FILE_TRANSFER_STATUS_REFUSED;
    else if (!(t->file = CreatePart(t->partPath)))
        status = kFailure;
    if (status == 0)
    {
        t->ownsPart = true;
        t->transferSize = 0;
        const int sent = Respond(channel, send, rspType, msg->id, 0);
        t->state = ORU_FILE_TRANSFER_STATE_TRANSFERRING;
        LogEvent(channel, t, retry ? "retry" : "create");
        return sent;
    }
    /* The reservation goes at once; the transfer waits for the sender's
     * abort, which releases it. */
    (void)unlink(t->path.c_str());
    t->ownsFinal = false;
    return Respond(channel, send, rspType, msg->id, status);
}

int RecvCreateReq(Channel* channel, const Msg* msg) { return Accept(channel, msg, false); }
int RecvRetryReq(Channel* channel, const Msg* msg) { return Accept(channel, msg, true); }

/* The answer to an offer: open the source from its start or give up. */
int Accepted(Channel* channel, const Msg* msg, bool retry)
{
    Transfer* t = Find(channel, msg->id, 1);
    if (!t)
        return 1;
    if (retry)
        t->transferSize = 0;
    OruFileTransferItemMsgFn notify = retry ? channel->OnRetryRsp : channel->OnCreateRsp;
    if (notify)
        notify(channel, t, msg);
    if (Failed(msg))
    {
        Abort(channel, t);
        return 1;
    }
    bool open = false;
    {
        std::lock_guard<std::mutex> guard(t->lock);
        if (!t->file)
            t->file = OruFile_Open(t->path.c_str(), "rb");
        open = t->file && OruFile_Seek(t->file, 0, SEEK_SET) == 0;
        if (open)
            t->state = ORU_FILE_TRANSFER_STATE_TRANSFERRING;
    }
    if (!open)
        Abort(channel, t);
    return 1;
}

int RecvCreateRsp(Channel* channel, const Msg* msg) { return Accepted(channel, msg, false); }
int RecvRetryRsp(Channel* channel, const Msg* msg) { return Accepted(channel, msg, true); }

int RecvData(Channel* channel, const Msg* msg)
{
    Transfer* t = Find(channel, msg->id, 0);
    if (!t)
        return 1;
    const uint64_t done = t->transferSize.load();
    /* Data past the announced size would make a different file: give up. */
    if (t->state.load() != ORU_FILE_TRANSFER_STATE_TRANSFERRING || !t->file ||
        msg->dataSize > t->fileSize - std::min(done, t->fileSize) ||
        (msg->dataSize > 0 && fwrite(msg->data, 1, msg->dataSize, t->file) != msg->dataSize))
    {
        Abort(channel, t);
        return 1;
    }
    t->transferSize = done + msg->dataSize;
    Progress(channel, t);
    return 1;
}

int RecvCompleteReq(Channel* channel, const Msg* msg)
{
    Transfer* t = Find(channel, msg->id, 0);
    if (!t)
        return Respond(channel, channel->SendCompleteRsp, ORU_FILE_TRANSFER_COMPLETE_RSP, msg->id,
                       kFailure);
    /* A sender that ends before the announced size (or a transfer that
     * never opened its partial file) would leave a truncated file under
     * the final name: the transfer fails instead and leaves no file. Data
     * past the size was already refused as it came. The owner learns of
     * it through OnAbort; the peer through the failed answer. */
    if (!t->file || t->transferSize.load() != t->fileSize)
    {
        const Msg failure = Make(ORU_FILE_TRANSFER_ABORT, t->id, 0, kFailure);
        MarkAborted(channel, t, &failure);
        const int sent = Respond(channel, channel->SendCompleteRsp, ORU_FILE_TRANSFER_COMPLETE_RSP,
                                 t->id, kFailure);
        Release(channel, t);
        return sent;
    }
    t->state = ORU_FILE_TRANSFER_STATE_COMPLETE;
    if (channel->OnComplete)
        channel->OnComplete(channel, t);
    bool moved = false;
    if (t->file)
    {
        moved = fflush(t->file) == 0;
        moved = fclose(t->file) == 0 && moved;
        t->file = nullptr;
    }
    /* The final path is the channel's own reservation, so replacing it
     * replaces nothing of anybody else's. */
    if (moved && t->ownsFinal && rename(t->partPath.c_str(), t->path.c_str()) == 0)
    {
        /* The finished file is the user's now: no release deletes it. */
        t->ownsPart = false;
        t->ownsFinal = false;
        const int sent =
            Respond(channel, channel->SendCompleteRsp, ORU_FILE_TRANSFER_COMPLETE_RSP, t->id, 0);
        Release(channel, t);
        return sent;
    }
    const int sent =
        Respond(channel, channel->SendCompleteRsp, ORU_FILE_TRANSFER_COMPLETE_RSP, t->id, kFailure);
    Release(channel, t);
    return sent;
}

int RecvCompleteRsp(Channel* channel, const Msg* msg)
{
    Transfer* t = Find(channel, msg->id, 1);
    if (!t)
        return 1;
    t->state = ORU_FILE_TRANSFER_STATE_COMPLETE;
    if (channel->OnCompleteRsp)
        channel->OnCompleteRsp(channel, t, msg);
    if (Failed(msg))
        Abort(channel, t, false);
    Release(channel, t);
    return 1;
}

/* Suspend, resume and cancel requests from the peer. */
int RecvStateReq(Channel* channel, const Msg* msg, uint32_t state, OruFileTransferItemMsgFn notify,
                 OruFileTransferMsgFn send, uint8_t rspType, bool release)
{
    Transfer* t = Find(channel, msg->id);
    if (!t)
        return Respond(channel, send, rspType, msg->id, kFailure);
    t->state = state;
    if (notify)
        notify(channel, t, msg);
    const int sent = Respond(channel, send, rspType, t->id, 0);
    if (release)
        Release(channel, t);
    return sent;
}

int RecvSuspendReq(Channel* c, const Msg* m)
{
    return RecvStateReq(c, m, ORU_FILE_TRANSFER_STATE_SUSPENDED, c->OnSuspendReq, c->SendSuspendRsp,
                        ORU_FILE_TRANSFER_SUSPEND_RSP, false);
}
int RecvResumeReq(Channel* c, const Msg* m)
{
    return RecvStateReq(c, m, ORU_FILE_TRANSFER_STATE_TRANSFERRING, c->OnResumeReq,
                        c->SendResumeRsp, ORU_FILE_TRANSFER_RESUME_RSP, false);
}
int RecvCancelReq(Channel* c, const Msg* m)
{
    return RecvStateReq(c, m, ORU_FILE_TRANSFER_STATE_CANCELLED, c->OnCancelReq, c->SendCancelRsp,
                        ORU_FILE_TRANSFER_CANCEL_RSP, true);
}

int RecvStateRsp(Channel* channel, const Msg* msg, uint32_t state, OruFileTransferItemMsgFn notify,
                 bool release)
{
    Transfer* t = Find(channel, msg->id);
    if (!t)
        return 1;
    t->state = state;
    if (notify)
        notify(channel, t, msg);
    if (Failed(msg))
        Abort(channel, t, false);
    if (release || Failed(msg))
        Release(channel, t);
    return 1;
}

int RecvSuspendRsp(Channel* c, const Msg* m)
{
    return RecvStateRsp(c, m, ORU_FILE_TRANSFER_STATE_SUSPENDED, c->OnSuspendRsp, false);
}
int RecvResumeRsp(Channel* c, const Msg* m)
{
    return RecvStateRsp(c, m, ORU_FILE_TRANSFER_STATE_TRANSFERRING, c->OnResumeRsp, false);
}
int RecvCancelRsp(Channel* c, const Msg* m)
{
    return RecvStateRsp(c, m, ORU_FILE_TRANSFER_STATE_CANCELLED, c->OnCancelRsp, true);
}

} // namespace

int OruFileTransferChannel_RecvMsg(OruFileTransferChannel* channel, const uint8_t* data,
                                   size_t size)
{
    if (!channel)
        return -1;
    Msg msg{};
    if (OruProto_ReadFileTransferMsg(data, size, &msg) != 1)
        return -1;
    if (msg.type != ORU_FILE_TRANSFER_DATA)
        OruProto_TraceFileTransferMsg("<<", &msg);
    if (!channel->enabled.load() && msg.type != ORU_FILE_TRANSFER_CAPSET_REQ &&
        msg.type != ORU_FILE_TRANSFER_CAPSET_RSP)
        return -1;
    OruFileTransferMsgFn handler = nullptr;
    switch (msg.type)
    {
    case ORU_FILE_TRANSFER_CAPSET_REQ:
        handler = channel->RecvCapsetReq;
        break;
    case ORU_FILE_TRANSFER_CAPSET_RSP:
        handler = channel->RecvCapsetRsp;
        break;
    case ORU_FILE_TRANSFER_ABORT:
        handler = channel->RecvAbort;
        break;
    case ORU_FILE_TRANSFER_CREATE_REQ:
        handler = channel->RecvCreateReq;
        break;
    case ORU_FILE_TRANSFER_CREATE_RSP:
        handler = channel->RecvCreateRsp;
        break;
    case ORU_FILE_TRANSFER_RETRY_REQ:
        handler = channel->RecvRetryReq;
        break;
    case ORU_FILE_TRANSFER_RETRY_RSP:
        handler = channel->RecvRetryRsp;
        break;
    case ORU_FILE_TRANSFER_SUSPEND_REQ:
        handler = channel->RecvSuspendReq;
        break;
    case ORU_FILE_TRANSFER_SUSPEND_RSP:
        handler = channel->RecvSuspendRsp;
        break;
    case ORU_FILE_TRANSFER_RESUME_REQ:
        handler = channel->RecvResumeReq;
        break;
    case ORU_FILE_TRANSFER_RESUME_RSP:
        handler = channel->RecvResumeRsp;
        break;
    case ORU_FILE_TRANSFER_CANCEL_REQ:
        handler = channel->RecvCancelReq;
        break;
    case ORU_FILE_TRANSFER_CANCEL_RSP:
        handler = channel->RecvCancelRsp;
        break;
    case ORU_FILE_TRANSFER_COMPLETE_REQ:
        handler = channel->RecvCompleteReq;
        break;
    case ORU_FILE_TRANSFER_COMPLETE_RSP:
        handler = channel->RecvCompleteRsp;
        break;
    case ORU_FILE_TRANSFER_DATA:
        handler = channel->RecvData;
        break;
    default:
        return 1;
    }
    return handler ? handler(channel, &msg) : 1;
}

namespace
{

/* ---- Worker ---- */

BOOL OnHandle(void* context, uint32_t)
{
    auto* channel = static_cast<Channel*>(context);
    return OruFileTransferChannel_CheckEventHandles(channel) > 0;
}

void ThreadProc(Channel* channel)
{
    OruSetThreadName(TAG);
    HANDLE handles[2] = {};
    OruThreadLoop loop{};
    loop.stopEvent = channel->stopEvent;
    loop.handles = handles;
    loop.handleCount = 2;
    loop.onHandle = OnHandle;
    loop.context = channel;
    /* GetEventHandles keeps sendEvent set while a chunk is due, so the loop
     * does not sleep while an outgoing transfer is active. */
    (void)OruFileTransferChannel_GetEventHandles(channel, handles);
    if (OruThreadLoop_Run(&loop) < 0)
        ORU_WLOG_ERR(TAG, "The file-transfer worker failed to wait");
    SetDrained(channel, false);
}

/* ---- Event functions ---- */

int OpenEvent(void* context, OruChannelOpenHandle openHandle, int event, void* arg1, void* arg2)
{
    (void)openHandle;
    (void)arg2;
    auto* channel = static_cast<Channel*>(context);
    if (!channel)
        return -1;
    switch (event)
    {
    case EVENT_IRP:
    {
        auto* irp = static_cast<ORU_IO_REQUEST*>(arg1);
        const size_t size = irp && irp->type == ORU_IO_REQUEST_RECV ? irp->input.size : 0;
        EnterBacklog(channel, size);
        const int queued = quor::channel::QueueRequest(channel->queue, irp, kStopRequest);
        if (queued < 0)
            LeaveBacklog(channel, size);
        return queued;
    }
    case EVENT_START:
    {
        if (channel->OnEvent)
            channel->OnEvent(channel, EVENT_START);
        /* The manager's Start tells the owner, which starts the worker. */
        if (channel->channelInterface && channel->channelInterface->Start)
            (void)channel->channelInterface->Start(channel->openHandle);
        if (channel->server)
            return 1;
        Msg req = Make(ORU_FILE_TRANSFER_CAPSET_REQ, 0);
        req.chunkSize = channel->chunkSize.load();
        return channel->SendCapsetReq(channel, &req);
    }
    case EVENT_STOP:
        if (channel->OnEvent)
            channel->OnEvent(channel, EVENT_STOP);
        OruFileTransferChannel_Stop(channel);
        return 1;
    case EVENT_SUSPEND:
    case EVENT_RESUME:
        if (channel->OnEvent)
            channel->OnEvent(channel, event);
        return 1;
    case EVENT_ACCESS:
        if (OruChannelEvent_Value(arg1) == 4)
            channel->enabled = 1;
        return 1;
    default:
        return 1;
    }
}

/* Takes the file-transfer right (feature 4) when the interface reports it
 * on at the open. */
void QueryEnabled(Channel* channel)
{
    ORU_CHANNEL_MANAGER* table = channel->channelInterface;
    if (table->IsEnabled && table->IsEnabled(channel->openHandle, 4) == 1)
        channel->enabled = 1;
}

/* The record's life for the init event functions of both sides. */
constexpr quor::channel::RecordKind<Channel> kRecord = {
    .make = OruFileTransferChannel_New,
    .openEvent = OpenEvent,
    .opened = QueryEnabled,
    .stop = OruFileTransferChannel_Stop,
    .destroy = OruFileTransferChannel_Free,
};

uint32_t GetProgressInterval(Channel* channel) { return channel->progressInterval.load(); }
void SetProgressInterval(Channel* channel, uint32_t value) { channel->progressInterval = value; }

/* Makes a sending transfer for path under id, lists it and offers it. The
 * transfer is not touched once the offer is out: the answer may release it
 * on the worker at once. */
int Offer(Channel* channel, Transfer** out, const char* path, uint16_t id, bool retry)
{
    Transfer* t = NewTransfer(channel, id, true);
    if (!t)
        return -1;
    t->fileSize = OruFile_Size(path);
    t->path = path;
    t->name = OruFile_Base(path);
    t->directory = DownloadDirectory(channel);
    Msg req = Make(retry ? ORU_FILE_TRANSFER_RETRY_REQ : ORU_FILE_TRANSFER_CREATE_REQ, id);
    req.size = t->fileSize;
    /* The name is copied: the message must not read the transfer late. */
    const std::string name = t->name;
    req.name = name.c_str();
    req.nameLength = static_cast<uint16_t>(std::min<size_t>(name.size(), UINT16_MAX));
    t->state = ORU_FILE_TRANSFER_STATE_REQUESTED;
    LogEvent(channel, t, retry ? "retry" : "create");
    Append(channel, t);
    if (out)
        *out = t;
    const int sent =
        retry ? channel->SendRetryReq(channel, &req) : channel->SendCreateReq(channel, &req);
    if (sent < 1)
    {
        /* Nobody will answer an offer that never left, so the worker has
         * not touched it. */
        {
            std::lock_guard<std::mutex> guard(channel->sessionsLock);
            channel->sessions.erase(
                std::find(channel->sessions.begin(), channel->sessions.end(), t));
        }
        FreeTransfer(t);
        if (out)
            *out = nullptr;
        return sent < 0 ? sent : -1;
    }
    return sent;
}

/* Suspend, resume and cancel of the owner: the transfer must still be
 * listed; the list lock keeps the worker from freeing it meanwhile. */
int Operate(Channel* channel, Transfer* t, uint8_t type, const char* step)
{
    if (!channel || !t)
        return -1;
    std::lock_guard<std::mutex> list(channel->sessionsLock);
    if (!Listed(channel, t))
        return -1;
    std::lock_guard<std::mutex> guard(t->lock);
    Msg req = Make(type, t->id);
    int sent = -1;
    switch (type)
    {
    case ORU_FILE_TRANSFER_SUSPEND_REQ:
        sent = channel->SendSuspendReq(channel, &req);
        if (t->sending)
            t->state = ORU_FILE_TRANSFER_STATE_SUSPENDED;
        break;
    case ORU_FILE_TRANSFER_RESUME_REQ:
        sent = channel->SendResumeReq(channel, &req);
        if (!t->sending)
            t->state = ORU_FILE_TRANSFER_STATE_TRANSFERRING;
        break;
    default:
        sent = channel->SendCancelReq(channel, &req);
        if (t->sending)
            t->state = ORU_FILE_TRANSFER_STATE_CANCELLED;
        break;
    }
    LogEvent(channel, t, step);
    return sent;
}

} // namespace

/* ---- Public functions ---- */

int OruFileTransferClient_ChannelEntry(ORU_CHANNEL_MANAGER* channelInterface)
{
    return quor::channel::RegisterChannel(channelInterface, ORU_CHANNEL_NAME_FILE_TRANSFER,
                                          ORU_CHANNEL_FLAGS_CLIENT_STANDARD,
                                          quor::channel::RecordInitEvent<kRecord, FALSE>);
}

int OruFileTransferServer_ChannelEntry(ORU_CHANNEL_MANAGER* channelInterface)
{
    return quor::channel::RegisterChannel(channelInterface, ORU_CHANNEL_NAME_FILE_TRANSFER,
                                          ORU_CHANNEL_FLAGS_SERVER_STANDARD,
                                          quor::channel::RecordInitEvent<kRecord, TRUE>);
}

OruFileTransferChannel* OruFileTransferChannel_New(BOOL server)
{
    Channel* c = new (std::nothrow) Channel{};
    if (!c)
        return nullptr;
    c->Start = OruFileTransferChannel_Start;
    c->Stop = OruFileTransferChannel_Stop;
    c->GetEventHandle = OruFileTransferChannel_GetEventHandle;
    c->CheckEventHandle = OruFileTransferChannel_CheckEventHandle;
    c->GetEventHandles = OruFileTransferChannel_GetEventHandles;
    c->CheckEventHandles = OruFileTransferChannel_CheckEventHandles;
    c->SendCapsetReq = c->SendCapsetRsp = c->SendAbort = c->SendCreateReq = c->SendCreateRsp =
        c->SendRetryReq = c->SendRetryRsp = c->SendSuspendReq = c->SendSuspendRsp =
            c->SendResumeReq = c->SendResumeRsp = c->SendCancelReq = c->SendCancelRsp =
                c->SendCompleteReq = c->SendCompleteRsp = c->SendData = SendMsg;
    c->RecvCapsetReq = RecvCapsetReq;
    c->RecvCapsetRsp = RecvCapsetRsp;
    c->RecvAbort = RecvAbort;
    c->RecvCreateReq = RecvCreateReq;
    c->RecvCreateRsp = RecvCreateRsp;
    c->RecvRetryReq = RecvRetryReq;
    c->RecvRetryRsp = RecvRetryRsp;
    c->RecvSuspendReq = RecvSuspendReq;
    c->RecvSuspendRsp = RecvSuspendRsp;
    c->RecvResumeReq = RecvResumeReq;
    c->RecvResumeRsp = RecvResumeRsp;
    c->RecvCancelReq = RecvCancelReq;
    c->RecvCancelRsp = RecvCancelRsp;
    c->RecvCompleteReq = RecvCompleteReq;
    c->RecvCompleteRsp = RecvCompleteRsp;
    c->RecvData = RecvData;
    c->GetNextId = OruFileTransferChannel_GetNextId;
    c->GetSessionById = OruFileTransferChannel_GetSessionById;
    c->GetProgressInterval = GetProgressInterval;
    c->SetProgressInterval = SetProgressInterval;
    c->Create = OruFileTransferChannel_Create;
    c->Retry = OruFileTransferChannel_Retry;
    c->Cancel = OruFileTransferChannel_Cancel;
    c->Suspend = OruFileTransferChannel_Suspend;
    c->Resume = OruFileTransferChannel_Resume;
    c->server = server ? 1 : 0;
    c->nextId = 1;
    c->chunkSize = ORU_FILE_TRANSFER_CHUNK_MAX;
    c->progressInterval = 50;
    if (!OruGuid_Generate(&c->channelSessionId))
        memset(&c->channelSessionId, 0, sizeof(c->channelSessionId));
    if (OruApp* app = OruApp_Get())
    {
        if (const char* folder = OruApp_GetDownloadPath(app))
            c->downloadFolder = folder;
        OruApp_Release();
    }
    c->sendEvent = oru_event_create(TRUE, FALSE);
    if (!quor::channel::MakeQueue(&c->queue, &c->stopEvent) || !c->sendEvent)
    {
        OruFileTransferChannel_Free(c);
        return nullptr;
    }
    return c;
}

void OruFileTransferChannel_Free(OruFileTransferChannel* channel)
{
    if (!channel)
        return;
    OruFileTransferChannel_Stop(channel);
    /* Unfinished received files go with their transfers; sources stay. */
    for (Transfer* t : channel->sessions)
        FreeTransfer(t);
    channel->sessions.clear();
    quor::channel::FreeQueue(&channel->queue, &channel->stopEvent, -1);
    if (channel->sendEvent)
        oru_event_close(channel->sendEvent);
    delete channel;
}

int OruFileTransferChannel_Start(OruFileTransferChannel* channel)
{
    if (!channel || !channel->queue)
        return -1;
    if (channel->thread.joinable())
        return 1;
    SetDrained(channel, true);
    const int started = quor::channel::StartWorker(
        channel->thread, [channel] { ThreadProc(channel); }, "file-transfer");
    if (started < 0)
        SetDrained(channel, false);
    return started;
}

int OruFileTransferChannel_Stop(OruFileTransferChannel* channel)
{
    if (channel)
        quor::channel::StopWorker(channel->thread, channel->queue, channel->stopEvent,
                                  kStopRequest);
    return 1;
}

HANDLE OruFileTransferChannel_GetEventHandle(OruFileTransferChannel* channel)
{
    return channel && channel->queue ? OruIoQueue_GetDataEvent(channel->queue) : nullptr;
}

int OruFileTransferChannel_CheckEventHandle(OruFileTransferChannel* channel)
{
    if (!channel)
        return 1;
    return quor::channel::HandleNextReceived(channel->queue, kStopRequest,
                                             [channel](const uint8_t* data, size_t size)
                                             {
                                                 const int handled = OruFileTransferChannel_RecvMsg(
                                                     channel, data, size);
                                                 LeaveBacklog(channel, size);
                                                 return handled;
                                             });
}

int OruFileTransferChannel_GetEventHandles(OruFileTransferChannel* channel, HANDLE* handles)
{
    if (!channel || !handles)
        return -1;
    handles[0] = OruFileTransferChannel_GetEventHandle(channel);
    handles[1] = channel->sendEvent;
    if (AnyTransferring(channel))
        oru_event_set(channel->sendEvent);
    else
        oru_event_reset(channel->sendEvent);
    return 2;
}

int OruFileTransferChannel_CheckEventHandles(OruFileTransferChannel* channel)
{
    const int result = OruFileTransferChannel_CheckEventHandle(channel);
    if (result < 1)
        return result;
    SendChunks(channel);
    HANDLE handles[2];
    (void)OruFileTransferChannel_GetEventHandles(channel, handles);
    return 1;
}

int OruFileTransferChannel_Create(OruFileTransferChannel* channel,
                                  OruFileTransferSessionContext** transfer, const char* path)
{
    return OruFileTransferChannel_CreateEx(channel, transfer, path, nullptr);
}

int OruFileTransferChannel_CreateEx(OruFileTransferChannel* channel,
                                    OruFileTransferSessionContext** transfer, const char* path,
                                    uint16_t* takenId)
{
    if (!channel || !path || !*path)
        return -1;
    /* Skip ids still listed (a received transfer may hold one). */
    uint16_t id = 0;
    for (uint32_t tries = 0; tries < 65535; tries++)
    {
        id = channel->nextId.load();
        channel->nextId = static_cast<uint16_t>((id + 1u) % 65535u);
        if (!IdInUse(channel, id))
        {
            if (takenId)
                *takenId = id;
            return Offer(channel, transfer, path, id, false);
        }
    }
    return -1;
}

int OruFileTransferChannel_Retry(OruFileTransferChannel* channel,
                                 OruFileTransferSessionContext** transfer, const char* path,
                                 uint16_t id)
{
    if (!channel || !path || !*path || IdInUse(channel, id))
        return -1;
    return Offer(channel, transfer, path, id, true);
}

int OruFileTransferChannel_Cancel(OruFileTransferChannel* channel,
                                  OruFileTransferSessionContext* transfer)
{
    return Operate(channel, transfer, ORU_FILE_TRANSFER_CANCEL_REQ, "cancel");
}

int OruFileTransferChannel_Suspend(OruFileTransferChannel* channel,
                                   OruFileTransferSessionContext* transfer)
{
    return Operate(channel, transfer, ORU_FILE_TRANSFER_SUSPEND_REQ, "suspend");
}

int OruFileTransferChannel_Resume(OruFileTransferChannel* channel,
                                  OruFileTransferSessionContext* transfer)
{
    return Operate(channel, transfer, ORU_FILE_TRANSFER_RESUME_REQ, "resume");
}

OruFileTransferSessionContext*
OruFileTransferChannel_GetSessionById(OruFileTransferChannel* channel, uint16_t id)
{
    return channel ? Find(channel, id) : nullptr;
}

uint16_t OruFileTransferChannel_GetNextId(OruFileTransferChannel* channel)
{
    return channel ? channel->nextId.load() : 0;
}

size_t OruFileTransferChannel_GetSessionCount(OruFileTransferChannel* channel)
{
    if (!channel)
        return 0;
    std::lock_guard<std::mutex> guard(channel->sessionsLock);
    return channel->sessions.size();
}

size_t OruFileTransferChannel_TakeBacklogPeak(OruFileTransferChannel* channel)
{
    if (!channel)
        return 0;
    std::lock_guard<std::mutex> guard(channel->backlogLock);
    return std::exchange(channel->backlogPeak, channel->backlogBytes);
}

/* ---- Messages ---- */

int OruProto_WriteFileTransferMsg(std::vector<uint8_t>& out, const OruFileTransferMsg* msg)
{
    if (!msg)
        return -1;
    out.push_back(msg->type);
    out.push_back(msg->flags);
    PutU16(out, msg->id);
    switch (msg->type)
    {
    case ORU_FILE_TRANSFER_CAPSET_REQ:
    case ORU_FILE_TRANSFER_CAPSET_RSP:
        PutU32(out, 0);
        PutU32(out, msg->chunkSize);
        PutU32(out, 0);
        return 1;
    case ORU_FILE_TRANSFER_ABORT:
    case ORU_FILE_TRANSFER_CREATE_RSP:
    case ORU_FILE_TRANSFER_RETRY_RSP:
    case ORU_FILE_TRANSFER_SUSPEND_RSP:
    case ORU_FILE_TRANSFER_RESUME_RSP:
    case ORU_FILE_TRANSFER_CANCEL_RSP:
    case ORU_FILE_TRANSFER_COMPLETE_RSP:
        PutU32(out, msg->status);
        return 1;
    case ORU_FILE_TRANSFER_CREATE_REQ:
    case ORU_FILE_TRANSFER_RETRY_REQ:
    {
        const size_t length = msg->name ? strlen(msg->name) : 0;
        if (length > UINT16_MAX)
            return -1;
        PutU64(out, msg->size);
        PutU16(out, static_cast<uint16_t>(length));
        out.insert(out.end(), msg->name, msg->name + length);
        out.push_back(0);
        return 1;
    }
    case ORU_FILE_TRANSFER_SUSPEND_REQ:
    case ORU_FILE_TRANSFER_RESUME_REQ:
    case ORU_FILE_TRANSFER_CANCEL_REQ:
    case ORU_FILE_TRANSFER_COMPLETE_REQ:
        return 1;
    case ORU_FILE_TRANSFER_DATA:
        if (msg->dataSize > 0 && !msg->data)
            return -1;
        PutU32(out, msg->dataSize);
        if (msg->dataSize > 0)
            out.insert(out.end(), msg->data, msg->data + msg->dataSize);
        return 1;
    default:
        return -1;
    }
}

int OruProto_ReadFileTransferMsg(const uint8_t* data, size_t size, OruFileTransferMsg* msg)
{
    if (!data || !msg || size < ORU_FILE_TRANSFER_HEADER_SIZE)
        return -1;
    *msg = OruFileTransferMsg{};
    msg->type = data[0];
    msg->flags = data[1];
    msg->id = GetU16(data + 2);
    const uint8_t* body = data + ORU_FILE_TRANSFER_HEADER_SIZE;
    const size_t left = size - ORU_FILE_TRANSFER_HEADER_SIZE;
    switch (msg->type)
    {
    case ORU_FILE_TRANSFER_CAPSET_REQ:
    case ORU_FILE_TRANSFER_CAPSET_RSP:
        if (left < 12)
            return -1;
        msg->capabilities = GetU32(body);
        msg->chunkSize = GetU32(body + 4);
        msg->reserved = GetU32(body + 8);
        return 1;
    case ORU_FILE_TRANSFER_ABORT:
    case ORU_FILE_TRANSFER_CREATE_RSP:
    case ORU_FILE_TRANSFER_RETRY_RSP:
        if (left < 4)
            return -1;
        msg->status = GetU32(body);
        return 1;
    case ORU_FILE_TRANSFER_CREATE_REQ:
    case ORU_FILE_TRANSFER_RETRY_REQ:
    {
        if (left < 8 + 2)
            return -1;
        msg->size = GetU64(body);
        const uint16_t length = GetU16(body + 8);
        if (left < 10u + length + 1u)
            return -1;
        const char* name = reinterpret_cast<const char*>(body + 10);
        /* The name ends at its NUL; one inside it is the handler's to refuse
         * (the request is well formed and gets the failure answer). */
        if (name[length] != '\0')
            return -1;
        msg->name = name;
        msg->nameLength = length;
        return 1;
    }
    case ORU_FILE_TRANSFER_DATA:
        if (left < 4)
            return -1;
        msg->dataSize = GetU32(body);
        if (left - 4 < msg->dataSize)
            return -1;
        msg->data = body + 4;
        return 1;
    default:
        if (IsResponseWithStatus(msg->type))
        {
            if (left == 0)
                return 1;
            if (left < 4)
                return -1;
            msg->status = GetU32(body);
        }
        return 1;
    }
}

void OruProto_TraceFileTransferMsg(const char* direction, const OruFileTransferMsg* msg)
{
    static wLog* log = OruWLog_Get(TAG);
    if (!msg || !direction || !WLog_IsLevelActive(log, WLOG_DEBUG))
        return;
    const int id = msg->id;
    switch (msg->type)
    {
    case ORU_FILE_TRANSFER_CAPSET_REQ:
        ORU_WLOG_DBG(TAG, "%s FileTransferCapsetReq: capabilities: 0x%08X chunkSize: %d", direction,
                     msg->capabilities, static_cast<int>(msg->chunkSize));
        break;
    case ORU_FILE_TRANSFER_CAPSET_RSP:
        ORU_WLOG_DBG(TAG, "%s FileTransferCapsetRsp: capabilities: 0x%08X chunkSize: %d", direction,
                     msg->capabilities, static_cast<int>(msg->chunkSize));
        break;
    case ORU_FILE_TRANSFER_ABORT:
        ORU_WLOG_DBG(TAG, "%s FileTransferAbort: id: %d status: 0x%08X", direction, id,
                     msg->status);
        break;
    case ORU_FILE_TRANSFER_CREATE_REQ:
    case ORU_FILE_TRANSFER_RETRY_REQ:
    {
        /* The peer's name is traced as text only. */
        const std::string name = OruUtf8_Sanitize(msg->name ? msg->name : "", msg->nameLength);
        ORU_WLOG_DBG(TAG, "%s FileTransfer%sReq: id: %d size: %" PRIu64 " name: %s", direction,
                     msg->type == ORU_FILE_TRANSFER_CREATE_REQ ? "Create" : "Retry", id, msg->size,
                     name.c_str());
        break;
    }
    case ORU_FILE_TRANSFER_CREATE_RSP:
    case ORU_FILE_TRANSFER_RETRY_RSP:
    case ORU_FILE_TRANSFER_SUSPEND_RSP:
    case ORU_FILE_TRANSFER_RESUME_RSP:
    case ORU_FILE_TRANSFER_CANCEL_RSP:
    case ORU_FILE_TRANSFER_COMPLETE_RSP:
    {
        static const char* const names[] = {"Create", "Retry",  "Suspend",
                                            "Resume", "Cancel", "Complete"};
        ORU_WLOG_DBG(TAG, "%s FileTransfer%sRsp: id: %d status: 0x%04X", direction,
                     names[(msg->type - ORU_FILE_TRANSFER_CREATE_RSP) / 2], id, msg->status);
        break;
    }
    case ORU_FILE_TRANSFER_SUSPEND_REQ:
    case ORU_FILE_TRANSFER_RESUME_REQ:
    case ORU_FILE_TRANSFER_CANCEL_REQ:
    case ORU_FILE_TRANSFER_COMPLETE_REQ:
    {
        static const char* const names[] = {"Suspend", "Resume", "Cancel", "Complete"};
        ORU_WLOG_DBG(TAG, "%s FileTransfer%sReq: id: %d", direction,
                     names[(msg->type - ORU_FILE_TRANSFER_SUSPEND_REQ) / 2], id);
        break;
    }
    case ORU_FILE_TRANSFER_DATA:
        ORU_WLOG_DBG(TAG, "%s FileTransferData: id: %d size: %d", direction, id,
                     static_cast<int>(msg->dataSize));
        break;
    default:
        break;
    }
}

/* ---- Names ---- */

std::string OruFileTransfer_SafeName(const char* name)
{
    if (!name)
        return {};
    std::string base(name);
    const size_t cut = base.find_last_of("/\\");
    if (cut != std::string::npos)
        base.erase(0, cut + 1);
    for (char& c : base)
    {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    }
    if (!OruUtf8_IsValid(base.c_str(), base.size()))
        return {};
    char* clean = OruFile_SanitizeName(base.c_str(), '_');
    if (!clean)
        return {};
    std::string result(clean);
    free(clean);
    if (result.empty() || result == "." || result == "..")
        return {};
    return result;
}

std::string OruFileTransferSessionContext_GetSafeFile(const char* folder, const char* name)
{
    if (!folder || !*folder)
        return {};
    const std::string safe = OruFileTransfer_SafeName(name);
    if (safe.empty())
    {
        ORU_WLOG_WARN(TAG, "refused a file name from the peer");
        return {};
    }
    if (!OruFile_Exists(folder) && !OruFile_MakePath(folder, nullptr, TRUE))
    {
        ORU_WLOG_ERR(TAG, "failed to make path (%s)", folder);
        return {};
    }
    std::string dir(folder);
    if (dir.back() != '/')
        dir += '/';
    const size_t dot = safe.rfind('.');
    const bool hasExt = dot != std::string::npos && dot > 0;
    const std::string stem = hasExt ? safe.substr(0, dot) : safe;
    const std::string ext = hasExt ? safe.substr(dot) : std::string();
    for (int n = 1; n <= 254; n++)
    {
        const std::string candidate =
            dir + (n == 1 ? safe : stem + " - " + std::to_string(n) + ext);
        if (candidate.size() >= ORU_FILE_TRANSFER_PATH_SIZE)
            return {};
        /* Creating exclusively tests and reserves in one step, and never
         * goes through a link planted at the name. */
        const int fd =
            open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0)
        {
            close(fd);
            return candidate;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}
