/*
 * The message-socket channel's owner side: creation, start and stop, the
 * settings, and the send, request and notification paths, which any thread
 * may use. The receiving half is channel/nng_channel_events.cpp; the locks
 * are described in channel/nng_channel_private.h.
 */
#include "channel/nng_channel_private.h"

#include <cstdlib>
#include <new>
#include <system_error>

#include "utils/event.h"
#include "utils/log_macros.h"

#define TAG ORU_NNG_TAG

namespace
{

const OruCallback kCallbackTemplate[] = {
    {ORU_NNG_CHANNEL_ON_NOTIFICATION, nullptr, nullptr},
    {ORU_NNG_CHANNEL_ON_REQUEST, nullptr, nullptr},
    {ORU_NNG_CHANNEL_ON_PIPE_CONNECTED, nullptr, nullptr},
    {ORU_NNG_CHANNEL_ON_PIPE_DISCONNECTED, nullptr, nullptr},
    {nullptr, nullptr, nullptr},
};

/* Ids are never 0, which no table would tell from "none". */
uint32_t NextId(OruNngChannel* channel)
{
    uint32_t id = 0;
    while (id == 0)
        id = channel->idCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    return id;
}

int OruNngChannel_WaitForPipe(OruNngChannel* channel, uint32_t timeoutMs)
{
    if (OruNngChannel_IsPolyamorous(channel))
        return 0;
    if (oru_event_is_set(channel->pipeConnected))
        return 1;
    ORU_WLOG_DBG(TAG, "waiting for pipe to be connected...");
    const HANDLE handles[2] = {channel->pipeConnected, channel->abortEvent};
    const uint32_t rv = oru_wait_multi(2, handles, FALSE, timeoutMs);
    if (rv == 0)
        return 1;
    if (rv == ORU_WAIT_TIMEOUT)
        ORU_WLOG_DBG(TAG, "timeout waiting for pipe");
    else
        ORU_WLOG_DBG(TAG, "wait for pipe aborted or failed (%d)", static_cast<int>(rv));
    return -1;
}

/* Registers the requester and sends the request. 1 when sent (the message is
 * consumed and an in-flight slot taken), -1 otherwise. */
int OruNngChannel_SendRequestAsync(OruNngChannel* channel, OruNngMessage* message,
                                   OruNngPendingRequest* request, uint32_t timeoutMs)
{
    /* The slot is taken before the check so that concurrent requesters can
     * never pass the limit together. */
    if (channel->inFlight.fetch_add(1) >= channel->inFlightLimit.load())
    {
        channel->inFlight.fetch_sub(1);
        ORU_WLOG_WARN(TAG, "failed to send request, in-flight request limit reached");
        return -1;
    }
    message->kind = ORU_NNG_MESSAGE_REQUEST;
    message->id = NextId(channel);
    if (!channel->nonBlocking.load() && !message->nonBlocking &&
        OruNngChannel_WaitForPipe(channel, timeoutMs) < 0)
    {
        channel->inFlight.fetch_sub(1);
        ORU_WLOG_DBG(TAG, "send request failed to wait for the pipe to connect");
        return -1;
    }

    std::lock_guard<std::mutex> guard(channel->lock);
    const uint32_t pipeId = OruNngChannel_IsPolyamorous(channel) ? OruNngMessage_GetPipe(message)
                                                                 : channel->currentPipe;
    const auto found = channel->pipes.find(pipeId);
    if (found == channel->pipes.end() || found->second->pending.count(message->id) != 0)
    {
        channel->inFlight.fetch_sub(1);
        ORU_WLOG_DBG(TAG, "failed to lookup message table, is the pipe connected?");
        return -1;
    }
    OruNngConnectionContext* context = found->second.get();
    request->pipeId = pipeId;
    request->id = message->id;
    try
    {
        context->pending.emplace(message->id, request);
    }
    catch (const std::bad_alloc&)
    {
        channel->inFlight.fetch_sub(1);
        return -1;
    }
    if (OruNngChannel_SendMessage(channel, message) != 1)
    {
        context->pending.erase(request->id);
        channel->inFlight.fetch_sub(1);
        return -1;
    }
    return 1;
}

/* Takes a request that is still waiting off its pipe's table. Under the
 * channel lock. */
void WithdrawRequest(OruNngChannel* channel, OruNngPendingRequest* request)
{
    const auto found = channel->pipes.find(request->pipeId);
    if (found == channel->pipes.end())
        return;
    auto& pending = found->second->pending;
    const auto entry = pending.find(request->id);
    if (entry != pending.end() && entry->second == request)
    {
        pending.erase(entry);
        channel->inFlight.fetch_sub(1);
    }
}

void FreeQueuedMessage(void* message) { OruNngMessage_Free(static_cast<OruNngMessage*>(message)); }

/* Stops the channel; closeEndpoint closes the dialer or listener too,
 * otherwise only the linger time is waited (the socket is freed next). */
int StopChannel(OruNngChannel* channel, bool closeEndpoint)
{
    if (!channel)
        return -1;
    if (channel->aio)
    {
        nng_aio_stop(channel->aio);
        nng_aio_free(channel->aio);
        channel->aio = nullptr;
    }
    /* The socket logs a failure; the channel stops the rest. */
    if (closeEndpoint)
        (void)OruNngSocket_Stop(channel->socket);
    else
        OruNngSocket_Linger(channel->socket);
    /* Closes the way to pipe callbacks and waits until none runs. */
    OruCallGate_Shut(&channel->gate);
    OruQueue_Clear(channel->incoming, TRUE);
    if (channel->thread.joinable())
    {
        /* The worker cannot join itself; a callback must not stop its own
         * channel. */
        if (channel->thread.get_id() == std::this_thread::get_id())
        {
            ORU_WLOG_WARN(TAG, "failed to stop");
            return -1;
        }
        oru_event_set(channel->stopEvent);
        channel->thread.join();
    }
    return 1;
}

} // namespace

int OruNngChannel_SendMessage(OruNngChannel* channel, OruNngMessage* message)
{
    if (OruNngChannel_IsPolyamorous(channel) && OruNngMessage_GetPipe(message) == 0)
    {
        ORU_WLOG_ERR(TAG,
                     "tried to send a message on polyamorous socket without specifying a peer");
        return -1;
    }
    if (OruNngMessage_WriteHeader(message) != 1)
        return -1;
    const bool nonBlocking = channel->nonBlocking.load() || message->nonBlocking;
    const int rv =
        nng_sendmsg(channel->socket->socket, message->message, nonBlocking ? NNG_FLAG_NONBLOCK : 0);
    if (rv == 0)
    {
        OruNngSocket_MarkSent(channel->socket);
        OruNngChannel_TraceMessage(channel, ">>", message->kind, message->id, message->length);
        message->message = nullptr; /* the library's now */
        OruNngMessage_Free(message);
        return 1;
    }
    if (rv == NNG_EAGAIN)
        ORU_WLOG_VRB(TAG, "send message failure (socket closed or busy)");
    else if (rv == NNG_ETIMEDOUT)
        ORU_WLOG_VRB(TAG, "send message (timeout)");
    else
        ORU_WLOG_WARN(TAG, "failed to send message (%d)", rv);
    OruNngMessage_RemoveHeader(message);
    return -1;
}

OruNngChannel* OruNngChannel_New(OruNngSocket* socket)
{
    if (!socket)
        return nullptr;
    auto* channel = new (std::nothrow) OruNngChannel;
    if (!channel)
        return nullptr;
    OruCallback_Init(channel->callbacks, kCallbackTemplate);
    channel->incoming = OruQueue_New(TRUE, ORU_NNG_CHANNEL_QUEUE_SIZE, 2);
    channel->pipeConnected = oru_event_create(TRUE, FALSE);
    channel->abortEvent = oru_event_create(TRUE, FALSE);
    channel->stopEvent = oru_event_create(TRUE, FALSE);
    if (!channel->incoming || !channel->pipeConnected || !channel->abortEvent ||
        !channel->stopEvent)
    {
        OruQueue_Free(channel->incoming);
        for (HANDLE event : {channel->pipeConnected, channel->abortEvent, channel->stopEvent})
        {
            if (event)
                oru_event_close(event);
        }
        delete channel;
        return nullptr;
    }
    OruQueue_Object(channel->incoming)->objectFree = FreeQueuedMessage;
    if (socket->transport == ORU_NNG_TRANSPORT_IPC)
        channel->requestTimeout = ORU_NNG_CHANNEL_IPC_REQUEST_TIMEOUT_MS;
    channel->socket = socket;
    return channel;
}

void OruNngChannel_Free(OruNngChannel* channel)
{
    if (!channel)
        return;
    oru_event_set(channel->abortEvent);
    /* Stop logs a failure; freeing goes on. A subscriber's dialer is left to
     * the socket's close: closing it just before the socket can leave the
     * library's close waiting for ever. */
    const OruNngSocket* socket = channel->socket;
    const bool subscriber = socket && socket->mode == ORU_NNG_MODE_PUBSUB && !socket->isListener;
    (void)StopChannel(channel, !subscriber);
    /* Closing the socket waits until its pipe events have run, so nothing of
     * the library touches the channel after this. */
    OruNngSocket_Free(channel->socket);
    {
        std::lock_guard<std::mutex> guard(channel->lock);
        for (auto& entry : channel->pipes)
            OruNngChannel_CancelPending(channel, entry.second.get());
        channel->pipes.clear();
    }
    OruQueue_Free(channel->incoming);
    oru_event_close(channel->pipeConnected);
    oru_event_close(channel->abortEvent);
    oru_event_close(channel->stopEvent);
    delete channel;
}

int OruNngChannel_Start(OruNngChannel* channel)
{
    if (!channel)
        return -1;
    if (channel->started)
    {
        ORU_WLOG_WARN(TAG, "failed to start");
        return -1;
    }
    channel->started = true;
    OruNngSocket* socket = channel->socket;
    bool ok = true;
    try
    {
        channel->thread = std::thread(OruNngChannel_Thread, channel);
    }
    catch (const std::system_error&)
    {
        ok = false;
    }
    if (ok && nng_aio_alloc(&channel->aio, OruNngChannel_OnAio, channel) != 0)
    {
        channel->aio = nullptr;
        ok = false;
    }
    if (ok && !(socket->mode == ORU_NNG_MODE_PUBSUB && socket->isListener))
    {
        channel->aioState = ORU_NNG_AIO_RECEIVING;
        nng_recv_aio(socket->socket, channel->aio);
    }
    if (ok)
    {
        const nng_pipe_ev events[3] = {NNG_PIPE_EV_ADD_PRE, NNG_PIPE_EV_ADD_POST,
                                       NNG_PIPE_EV_REM_POST};
        for (const nng_pipe_ev event : events)
        {
            if (nng_pipe_notify(socket->socket, event, OruNngChannel_PipeNotify, channel) != 0)
                ORU_WLOG_WARN(TAG, "failed to subscribe pipe notify event %d",
                              static_cast<int>(event));
        }
        channel->lastPipeEventMs.store(nng_clock());
        ok = OruNngSocket_Start(socket) == 1;
    }
    /* A blocking dialer is connected once Start returns; the pipe still has to
     * pass both sides' checks. */
    if (ok && !socket->isListener && !socket->nonBlocking)
        ok = OruNngChannel_WaitForPipe(channel, ORU_NNG_CHANNEL_FIRST_PIPE_TIMEOUT_MS) == 1;
    if (!ok)
    {
        ORU_WLOG_WARN(TAG, "failed to start");
        /* Already failing; Stop logs its own failure. */
        (void)OruNngChannel_Stop(channel);
        return -1;
    }
    return 1;
}

int OruNngChannel_Stop(OruNngChannel* channel) { return StopChannel(channel, true); }

BOOL OruNngChannel_RegisterCallback(OruNngChannel* channel, const char* name,
                                    OruCallbackProc function, void* context)
{
    if (!channel)
        return FALSE;
    std::lock_guard<std::mutex> guard(channel->lock);
    return OruCallback_Register(channel->callbacks, name, function, context);
}

void* OruNngChannel_UnregisterCallback(OruNngChannel* channel, const char* name)
{
    if (!channel || !name)
        return nullptr;
    std::lock_guard<std::mutex> guard(channel->lock);
    OruCallback* entry = OruCallback_Find(channel->callbacks, name, TRUE);
    if (!entry)
        return nullptr;
    void* context = entry->context;
    OruCallback_Unregister(channel->callbacks, name);
    return context;
}

void OruNngChannel_SetNonBlocking(OruNngChannel* channel, BOOL nonBlocking)
{
    if (channel)
        channel->nonBlocking = nonBlocking ? 1 : 0;
}

void OruNngChannel_SetInFlightRequestLimit(OruNngChannel* channel, uint8_t limit)
{
    if (channel)
        channel->inFlightLimit = limit;
}

void OruNngChannel_SetIncomingQueueSize(OruNngChannel* channel, uint8_t size)
{
    if (channel)
        channel->queueSize = size;
}

void OruNngChannel_SetRequestTimeout(OruNngChannel* channel, uint32_t milliseconds)
{
    if (channel)
        channel->requestTimeout = milliseconds;
}

int OruNngChannel_SendRequest(OruNngChannel* channel, OruNngMessage* message,
                              OruNngMessage** response)
{
    if (!channel)
        return -1;
    return OruNngChannel_SendRequestWithTimeout(channel, message, response,
                                                channel->requestTimeout.load());
}

int OruNngChannel_SendRequestWithTimeout(OruNngChannel* channel, OruNngMessage* message,
                                         OruNngMessage** response, uint32_t timeoutMs)
{
    if (response)
        *response = nullptr;
    if (!channel || !message || !response)
        return -1;
    OruNngPendingRequest request{};
    request.result = -1;
    request.event = oru_event_create(TRUE, FALSE);
    if (!request.event)
        return -1;

    const uint64_t start = nng_clock();
    auto remaining = [start, timeoutMs]() -> uint32_t
    {
        if (timeoutMs == ORU_NNG_CHANNEL_NO_TIMEOUT)
            return ORU_WAIT_INFINITE;
        const uint64_t spent = nng_clock() - start;
        return spent >= timeoutMs ? 0 : static_cast<uint32_t>(timeoutMs - spent);
    };

    if (OruNngChannel_SendRequestAsync(channel, message, &request, remaining()) != 1)
    {
        oru_event_close(request.event);
        return -1;
    }
    const uint32_t waited = oru_wait_single(request.event, remaining());
    int result = -1;
    {
        std::lock_guard<std::mutex> guard(channel->lock);
        if (request.result == -1)
        {
            if (waited == ORU_WAIT_TIMEOUT)
                ORU_WLOG_ERR(TAG, "timed out waiting for response");
            else
                ORU_WLOG_ERR(TAG, "failed to wait on response object");
            /* Sent: the request is no longer the caller's, whatever ended
             * the wait. */
            request.result = 0;
            WithdrawRequest(channel, &request);
        }
        result = request.result;
    }
    *response = result == 1 ? request.response : nullptr;
    oru_event_close(request.event);
    return result;
}

int OruNngChannel_SendNotification(OruNngChannel* channel, OruNngMessage* message)
{
    if (!channel || !message)
        return -1;
    message->kind = ORU_NNG_MESSAGE_NOTIFICATION;
    message->id = NextId(channel);
    return OruNngChannel_SendMessage(channel, message);
}

int OruNngChannel_EnqueueNotification(OruNngChannel* channel, OruNngMessage* message)
{
    if (!channel || !message)
        return -1;
    if (OruQueue_Count(channel->incoming) + 2 > static_cast<int32_t>(channel->queueSize.load()))
        return -1;
    message->kind = ORU_NNG_MESSAGE_NOTIFICATION;
    return OruQueue_Enqueue(channel->incoming, message) ? 1 : -1;
}

BOOL OruNngChannel_IsConnected(OruNngChannel* channel)
{
    if (!channel)
        return FALSE;
    std::lock_guard<std::mutex> guard(channel->lock);
    return channel->pipes.empty() ? FALSE : TRUE;
}

int OruNngChannel_GetPipes(OruNngChannel* channel, uint32_t* pipes, size_t capacity)
{
    if (!channel)
        return -1;
    std::lock_guard<std::mutex> guard(channel->lock);
    size_t written = 0;
    for (const auto& entry : channel->pipes)
    {
        if (written < capacity && pipes)
            pipes[written++] = entry.first;
    }
    return static_cast<int>(channel->pipes.size());
}

OruNngSocket* OruNngChannel_GetSocket(OruNngChannel* channel)
{
    return channel ? channel->socket : nullptr;
}

int OruNngMessage_SetPipe(OruNngMessage* message, OruNngChannel* channel, uint32_t pipeId)
{
    if (!message || !channel || !message->message)
        return -1;
    if (!OruNngChannel_IsPolyamorous(channel))
    {
        ORU_WLOG_WARN(TAG,
                      "overriding the message pipe is only supported with polyamorous sockets");
        return -1;
    }
    {
        std::lock_guard<std::mutex> guard(channel->lock);
        if (pipeId == 0 || channel->pipes.count(pipeId) == 0)
        {
            ORU_WLOG_WARN(TAG, "pipe id %d does not represent a valid, connected peer",
                          static_cast<int>(pipeId));
            return -1;
        }
    }
    nng_pipe pipe = NNG_PIPE_INITIALIZER;
    pipe.id = pipeId;
    nng_msg_set_pipe(message->message, pipe);
    return 1;
}

uint32_t OruNngConnectionContext_GetPipeId(const OruNngConnectionContext* context)
{
    return context ? context->pipeId : 0;
}

uint64_t OruNngConnectionContext_GetProcessId(const OruNngConnectionContext* context)
{
    return context ? context->processId : 0;
}

int OruNngConnectionContext_GetUserId(const OruNngConnectionContext* context, uint64_t* uid)
{
    if (!context || !uid || !context->hasUserId)
        return -1;
    *uid = context->userId;
    return 1;
}
