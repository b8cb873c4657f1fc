/*
 * The receiving half of the message-socket channel: the receive completion
 * with its flow control (library threads), the worker thread that dispatches
 * notifications, requests and responses, and the pipe events that keep the
 * pipe table (library threads). Locks: channel/nng_channel_private.h.
 */
#include "channel/nng_channel_private.h"

#include <cinttypes>
#include <iterator>
#include <new>

#include <pthread.h>

#include "utils/event.h"
#include "utils/log_macros.h"
#include "utils/thread_loop.h"

#define TAG ORU_NNG_TAG

namespace
{

/* The pause of receiving while the incoming queue is full. */
constexpr nng_duration kQueueFullPauseMs = 100;

/* How often an idle worker looks at its dialer (CheckDialer). */
constexpr uint32_t kDialerCheckMs = 1000;

/* The thread name, cut to what the platform keeps (15 characters). */
constexpr char kThreadName[] = "OruNngChannel_T";

using ContextPtr = std::shared_ptr<OruNngConnectionContext>;

OruCallback GetCallback(OruNngChannel* channel, OruNngCallbackSlot slot)
{
    std::lock_guard<std::mutex> guard(channel->lock);
    return channel->callbacks[slot];
}

void CallPipeCallback(OruNngChannel* channel, OruNngCallbackSlot slot,
                      OruNngConnectionContext* context)
{
    const OruCallback entry = GetCallback(channel, slot);
    if (!entry.function || !OruCallGate_Enter(&channel->gate))
        return;
    OruCallback_Function<void(OruNngConnectionContext*, void*)> (&entry)(context, entry.context);
    OruCallGate_Leave(&channel->gate);
}

/* Flow control: receive again while the queue has room, else pause. */
void ReceiveOrPause(OruNngChannel* channel)
{
    if (OruQueue_Count(channel->incoming) < static_cast<int32_t>(channel->queueSize.load()))
    {
        channel->aioState = ORU_NNG_AIO_RECEIVING;
        nng_recv_aio(channel->socket->socket, channel->aio);
        return;
    }
    ORU_WLOG_DBG(TAG, "incoming queue is full, sleeping...");
    channel->aioState = ORU_NNG_AIO_SLEEPING;
    nng_sleep_aio(kQueueFullPauseMs, channel->aio);
}

void HandleNotification(OruNngChannel* channel, OruNngMessage* message)
{
    const OruCallback entry = GetCallback(channel, ORU_NNG_SLOT_NOTIFICATION);
    if (entry.function)
        OruCallback_Function<void(OruNngMessage*, void*)> (&entry)(message, entry.context);
    OruNngMessage_Free(message);
}

/* Whether the peer behind pipe `from` of a paired channel has gone. A
 * paired socket sends to its current peer whatever pipe a message names, so
 * an answer to a peer that has gone would reach the next one, which never
 * asked. */
bool SenderGone(OruNngChannel* channel, uint32_t from)
{
    if (from == 0 || OruNngChannel_IsPolyamorous(channel))
        return false;
    std::lock_guard<std::mutex> guard(channel->lock);
    for (const uint32_t left : channel->leftPipes)
    {
        if (left == from)
            return true;
    }
    return false;
}

void HandleRequest(OruNngChannel* channel, OruNngMessage* request)
{
    const uint32_t from = OruNngMessage_GetPipe(request);
    if (SenderGone(channel, from))
    {
        ORU_WLOG_DBG(TAG, "request %" PRIu32 " left unanswered: its sender has gone", request->id);
        OruNngMessage_Free(request);
        return;
    }
    const OruCallback entry = GetCallback(channel, ORU_NNG_SLOT_REQUEST);
    OruNngMessage* answer = nullptr;
    if (entry.function)
        answer = OruCallback_Function<OruNngMessage*(OruNngMessage*, void*)>(&entry)(request,
                                                                                     entry.context);
    else
    {
        ORU_WLOG_DBG(TAG, "no response callback registered");
        answer = OruNngMessage_New();
    }
    if (!answer)
        ORU_WLOG_ERR(TAG, "no response to send");
    else if (SenderGone(channel, from))
    {
        ORU_WLOG_DBG(TAG, "response to %" PRIu32 " dropped: its sender has gone", request->id);
        OruNngMessage_Free(answer);
        if (answer == request)
            return;
    }
    else
    {
        answer->kind = ORU_NNG_MESSAGE_RESPONSE;
        answer->id = request->id;
        if (OruNngChannel_IsPolyamorous(channel))
            nng_msg_set_pipe(answer->message, nng_msg_get_pipe(request->message));
        if (OruNngChannel_SendMessage(channel, answer) != 1)
            OruNngMessage_Free(answer);
    }
    /* A handler may answer with the request itself, which is gone by now. */
    if (answer != request)
        OruNngMessage_Free(request);
}

void HandleResponse(OruNngChannel* channel, OruNngMessage* message)
{
    {
        std::lock_guard<std::mutex> guard(channel->lock);
        /* The answer belongs to the pipe it came on: after a paired
         * channel's peer changed, an old answer must not meet a new request
         * that happens to carry its id. */
        uint32_t pipeId = OruNngMessage_GetPipe(message);
        if (pipeId == 0 && !OruNngChannel_IsPolyamorous(channel))
            pipeId = channel->currentPipe;
        const auto found = channel->pipes.find(pipeId);
        if (found != channel->pipes.end())
        {
            auto& pending = found->second->pending;
            const auto entry = pending.find(message->id);
            if (entry != pending.end())
            {
                OruNngPendingRequest* request = entry->second;
                pending.erase(entry);
                request->response = message;
                request->result = 1;
                oru_event_set(request->event);
                channel->inFlight.fetch_sub(1);
                return;
            }
        }
    }
    ORU_WLOG_WARN(TAG, "received a response with no corresponding request in the message table");
    OruNngMessage_Free(message);
}

void PipeAdded(OruNngChannel* channel, nng_pipe pipe, uint32_t pipeId)
{
    ContextPtr context;
    try
    {
        context = std::make_shared<OruNngConnectionContext>();
    }
    catch (const std::bad_alloc&)
    {
        ORU_WLOG_ERR(TAG, "failed to store connection context");
        return;
    }
    context->pipeId = pipeId;
    if (channel->socket->transport == ORU_NNG_TRANSPORT_IPC)
    {
        uint64_t pid = 0;
        const int rv = nng_pipe_get_uint64(pipe, NNG_OPT_IPC_PEER_PID, &pid);
        if (rv != 0)
            ORU_WLOG_WARN(TAG, "failed to get socket option %s (%d)", NNG_OPT_IPC_PEER_PID, rv);
        else
            context->processId = pid;
        context->hasUserId = OruNngPipe_GetPeerUserId(pipe, &context->userId) == 1;
    }
    {
        std::lock_guard<std::mutex> guard(channel->lock);
        bool stored = false;
        try
        {
            stored = channel->pipes.emplace(pipeId, context).second;
        }
        catch (const std::bad_alloc&)
        {
        }
        if (!stored)
        {
            ORU_WLOG_ERR(TAG, "failed to store connection context");
            return;
        }
        channel->currentPipe = pipeId;
        oru_event_set(channel->pipeConnected);
    }
    OruNngSocket_OnConnected(channel->socket);
    CallPipeCallback(channel, ORU_NNG_SLOT_PIPE_CONNECTED, context.get());
}

/* The pipe leaves the table and its requesters are woken first; then the
 * owner hears of it (outside the lock, with the context still whole). */
void PipeRemoved(OruNngChannel* channel, uint32_t pipeId)
{
    ContextPtr context;
    {
        std::lock_guard<std::mutex> guard(channel->lock);
        const auto found = channel->pipes.find(pipeId);
        if (found != channel->pipes.end())
            context = found->second;
    }
    if (!context)
    {
        /* Dropped before it was usable: the library tells the removal of
         * every pipe it told the arrival of (ADD_PRE), also of one that
         * never got added: refused by our peer check (which said so) or by
         * the protocol, as a pair listener refuses a second peer while its
         * first is still connected (a new session's end dialing while the
         * old one's is still there, as in every takeover). For a dialer the
         * endpoint refused it, and the library dials again. */
        if (channel->socket->isListener)
            ORU_WLOG_DBG(TAG, "pipe id %d left before it was added (refused)",
                         static_cast<int>(pipeId));
        else
            OruNngSocket_OnRefused(channel->socket);
        return;
    }
    /* The pipe has left before its owner hears of it: a caller that saw
     * the callback finds it no longer connected. The context stays alive
     * for the call (held here). */
    {
        std::lock_guard<std::mutex> guard(channel->lock);
        OruNngChannel_CancelPending(channel, context.get());
        channel->pipes.erase(pipeId);
        channel->leftPipes[channel->leftNext] = pipeId;
        channel->leftNext = (channel->leftNext + 1) % std::size(channel->leftPipes);
        if (channel->currentPipe == pipeId)
        {
            channel->currentPipe = 0;
            oru_event_reset(channel->pipeConnected);
        }
    }
    CallPipeCallback(channel, ORU_NNG_SLOT_PIPE_DISCONNECTED, context.get());
}

const char* PipeEventName(nng_pipe_ev event)
{
    switch (event)
    {
    case NNG_PIPE_EV_ADD_PRE:
        return "NNG_PIPE_EV_ADD_PRE";
    case NNG_PIPE_EV_ADD_POST:
        return "NNG_PIPE_EV_ADD_POST";
    case NNG_PIPE_EV_REM_POST:
        return "NNG_PIPE_EV_REM_POST";
    default:
        return "NNG_PIPE_EV_UNKNOWN";
    }
}

/* The worker's handler of the incoming queue's event: takes one message
 * and hands it on. The event stays set while messages wait, so the loop
 * comes back for the next one. */
BOOL DispatchIncoming(void* context, uint32_t)
{
    auto* channel = static_cast<OruNngChannel*>(context);
    auto* message = static_cast<OruNngMessage*>(OruQueue_Dequeue(channel->incoming));
    if (!message)
        return TRUE;
    switch (message->kind)
    {
    case ORU_NNG_MESSAGE_NOTIFICATION:
        HandleNotification(channel, message);
        break;
    case ORU_NNG_MESSAGE_REQUEST:
        HandleRequest(channel, message);
        break;
    case ORU_NNG_MESSAGE_RESPONSE:
        HandleResponse(channel, message);
        break;
    default:
        OruNngMessage_Free(message);
        break;
    }
    return TRUE;
}

/* The worker's idle tick: a paired dialer that has been without a
 * connection and without any pipe event for the guard time (its wait after
 * refusals added) is dialed anew, in case the library lost its own redial
 * (seen when the endpoint's process was killed and started again: the
 * dialer then never tried again). Replacing the dialer waits for its pipe
 * callbacks, which never wait for this worker. Subscribers are left alone:
 * closing a subscriber's dialer can leave the library's socket close
 * waiting (see OruNngChannel_Free). */
BOOL CheckDialer(void* context)
{
    auto* channel = static_cast<OruNngChannel*>(context);
    const OruNngSocket* socket = channel->socket;
    if (socket->isListener || socket->mode != ORU_NNG_MODE_PAIR)
        return TRUE;
    {
        std::lock_guard<std::mutex> guard(channel->lock);
        if (channel->currentPipe != 0)
            return TRUE;
    }
    const uint64_t now = nng_clock();
    const uint64_t last = channel->lastPipeEventMs.load();
    const uint64_t guardMs =
        ORU_NNG_REDIAL_GUARD_MS + static_cast<uint64_t>(socket->refusedWaitMs.load());
    /* 0: not started; an event may also land between the two clock reads. */
    if (last == 0 || last >= now || now - last < guardMs)
        return TRUE;
    const uint64_t quiet = now - last;
    channel->lastPipeEventMs.store(now);
    if (OruNngSocket_Redial(channel->socket) == 1)
        ORU_WLOG_DBG(TAG, "no connection to %s for %llu ms: dialing it anew", socket->url,
                     static_cast<unsigned long long>(quiet));
    return TRUE;
}

} // namespace

void OruNngChannel_CancelPending(OruNngChannel* channel, OruNngConnectionContext* context)
{
    channel->inFlight.fetch_sub(static_cast<int32_t>(context->pending.size()));
    for (auto& entry : context->pending)
    {
        entry.second->result = 0;
        oru_event_set(entry.second->event);
    }
    context->pending.clear();
}

void OruNngChannel_TraceMessage(const OruNngChannel* channel, const char* direction, uint32_t kind,
                                uint32_t id, uint32_t length)
{
    ORU_WLOG_VRB(TAG, "%s - %s [%s]: Kind: %" PRIu32 " Id: %" PRIu32 " Len: %" PRIu32, direction,
                 channel->socket->url, channel->socket->isListener ? "L" : "D", kind, id, length);
}

void OruNngChannel_OnAio(void* arg)
{
    auto* channel = static_cast<OruNngChannel*>(arg);
    const int rv = nng_aio_result(channel->aio);
    if (rv != 0)
    {
        if (rv == NNG_ECANCELED || rv == NNG_ECLOSED)
            ORU_WLOG_DBG(TAG, "aio was cancelled");
        else
            ORU_WLOG_ERR(TAG, "aio error (%d)", rv);
        return;
    }
    if (channel->aioState == ORU_NNG_AIO_SLEEPING)
    {
        ReceiveOrPause(channel);
        return;
    }

    nng_msg* arrived = nng_aio_get_msg(channel->aio);
    nng_aio_set_msg(channel->aio, nullptr);
    OruNngMessage* message = nullptr;
    if (OruNngMessage_Read(arrived, &message) != 1)
    {
        ORU_WLOG_WARN(TAG, "message couldn't be read, discarding it");
        nng_msg_free(arrived);
        channel->aioState = ORU_NNG_AIO_RECEIVING;
        nng_recv_aio(channel->socket->socket, channel->aio);
        return;
    }
    OruNngChannel_TraceMessage(channel, "<<", message->kind, message->id, message->length);
    if (message->kind <= ORU_NNG_MESSAGE_RESPONSE)
    {
        if (!OruQueue_Enqueue(channel->incoming, message))
        {
            ORU_WLOG_WARN(TAG, "failed to add an incoming message to the queue, discarding it");
            OruNngMessage_Free(message);
        }
    }
    else
    {
        if (message->kind == ORU_NNG_MESSAGE_STOP)
            ORU_WLOG_WARN(TAG, "invalid message type in aio, discarding it");
        OruNngMessage_Free(message);
    }
    ReceiveOrPause(channel);
}

void OruNngChannel_Thread(OruNngChannel* channel)
{
    pthread_setname_np(pthread_self(), kThreadName);
    const HANDLE incoming = OruQueue_Event(channel->incoming);
    OruThreadLoop loop = {};
    loop.stopEvent = channel->stopEvent;
    loop.handles = &incoming;
    loop.handleCount = 1;
    loop.onHandle = DispatchIncoming;
    loop.timeoutMs = kDialerCheckMs;
    loop.onTimeout = CheckDialer;
    loop.context = channel;
    if (OruThreadLoop_Run(&loop) < 0)
        ORU_WLOG_ERR(TAG, "failed to wait for incoming messages");
}

void OruNngChannel_PipeNotify(nng_pipe pipe, nng_pipe_ev event, void* arg)
{
    auto* channel = static_cast<OruNngChannel*>(arg);
    const int id = nng_pipe_id(pipe);
    if (id < 0)
    {
        ORU_WLOG_ERR(TAG, "invalid pipe id in callback");
        return;
    }
    ORU_WLOG_DBG(TAG, "pipe event %s (%s [%s])", PipeEventName(event), channel->socket->url,
                 channel->socket->isListener ? "L" : "D");
    channel->lastPipeEventMs.store(nng_clock());
    switch (event)
    {
    case NNG_PIPE_EV_ADD_PRE:
        OruNngSocket_AcceptPipe(channel->socket, pipe);
        break;
    case NNG_PIPE_EV_ADD_POST:
        PipeAdded(channel, pipe, static_cast<uint32_t>(id));
        break;
    case NNG_PIPE_EV_REM_POST:
        PipeRemoved(channel, static_cast<uint32_t>(id));
        break;
    default:
        break;
    }
}
