/*
 * The message-socket channel: requests, responses and notifications over one
 * socket of the local message layer (channel/nng_socket.h). It carries the
 * channel host's control channel and the channel proxies' data connections,
 * the channel manager's host control channel, and every control channel of
 * the service layer.
 *
 * Each channel has one worker thread ("OruNngChannel_Thread", running the
 * shared worker loop of utils/thread_loop.h) that hands notifications and
 * requests to the callbacks, one at a time in arrival order, sends the
 * requests' replies and matches responses to the threads waiting for them. Receiving runs on
 * library threads into an incoming queue; when the queue holds the incoming queue size, receiving
 * pauses in 100 ms steps. Requests and notifications of a channel draw their ids from one counter
 * (the first is 1); a response carries its request's id.
 *
 * On a polyamorous listener every request and notification must be bound to
 * a peer with OruNngMessage_SetPipe; replies go back to the requesting pipe
 * by themselves. Other sockets talk to their one peer.
 *
 * Threads and lifetime: create, register callbacks, start, and finally stop
 * and free on the owner's thread; requests and notifications may be sent
 * from any thread, but every such call has returned before Free. Callbacks
 * must not stop or free their own channel, and a request or notification
 * callback must not wait for a response on the same channel (responses are
 * matched by its worker thread). No callback runs after Stop returns.
 * Failures are logged under "OruNngChannel".
 *
 * Results: OruNngChannel_GetPipes gives the number of connected pipes (-1
 * for NULL); the send functions 1 sent, 0 timed out, -1 failed; the others 1
 * or -1, TRUE/FALSE or NULL.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "channel/nng_message.h"
#include "channel/nng_socket.h"
#include "utils/callback.h"

typedef struct oru_nng_channel OruNngChannel;
typedef struct oru_nng_connection_context OruNngConnectionContext;

/* Callback names, in table order. */
#define ORU_NNG_CHANNEL_ON_NOTIFICATION "NngChannelOnNotification"
#define ORU_NNG_CHANNEL_ON_REQUEST "NngChannelOnRequest"
#define ORU_NNG_CHANNEL_ON_PIPE_CONNECTED "NngChannelOnPipeConnected"
#define ORU_NNG_CHANNEL_ON_PIPE_DISCONNECTED "NngChannelOnPipeDisconnected"

/* "NngChannelOnNotification": on the worker thread for each notification;
 * the channel frees the message afterwards. */
typedef void (*OruNngChannelOnNotificationFn)(OruNngMessage* message, void* context);

/* "NngChannelOnRequest": on the worker thread for each request; returns the
 * reply (a new message, or the clone of the request), which the channel
 * sends as the response and frees, or NULL to send nothing. The channel
 * frees the request. */
typedef OruNngMessage* (*OruNngChannelOnRequestFn)(OruNngMessage* request, void* context);

/* "NngChannelOnPipeConnected" and "NngChannelOnPipeDisconnected": on a
 * library thread after a pipe joined or left; the connection context is
 * valid for the call only. */
typedef void (*OruNngChannelOnPipeFn)(OruNngConnectionContext* connection, void* context);

/* Defaults. */
#define ORU_NNG_CHANNEL_IN_FLIGHT_LIMIT 10
#define ORU_NNG_CHANNEL_QUEUE_SIZE 20
#define ORU_NNG_CHANNEL_IPC_REQUEST_TIMEOUT_MS 10000u
#define ORU_NNG_CHANNEL_NO_TIMEOUT 0xFFFFFFFFu

/* How long a blocking dialer's Start waits for its first pipe once the
 * connection is made (the peer may still refuse it). */
#define ORU_NNG_CHANNEL_FIRST_PIPE_TIMEOUT_MS 10000u

/* A new channel that owns socket from now on. Its request time-out is
 * ORU_NNG_CHANNEL_IPC_REQUEST_TIMEOUT_MS on ipc, none otherwise. NULL for
 * a NULL socket or on failure; the socket then stays the caller's. */
ORU_MUST_CHECK OruNngChannel* OruNngChannel_New(OruNngSocket* socket);

/* Sets the abort event (waits for a pipe end), stops the channel, closes and
 * frees the socket, and frees the queued messages, the pipe table (waking
 * any requester still waiting, with result 0) and the rest. NULL does
 * nothing. */
void OruNngChannel_Free(OruNngChannel* channel);

/* Starts the worker thread, arms reception (not on a publisher), registers
 * the pipe events and starts the socket; a blocking dialer then waits for
 * its first pipe. 1, or -1 after "failed to start" (the channel is then
 * stopped). A channel is started once. */
ORU_MUST_CHECK int OruNngChannel_Start(OruNngChannel* channel);

/* Ends reception, stops the socket (linger, then the dialer or listener is
 * closed), frees the queued messages undelivered, sets the worker's stop
 * event and joins it. 1, or -1 ("failed to stop") when called on the worker
 * itself. */
ORU_MUST_CHECK int OruNngChannel_Stop(OruNngChannel* channel);

/* Sets one callback by name (table above), with the function cast by
 * OruCallback_Proc. FALSE for NULL or another name. Any thread. */
ORU_MUST_CHECK BOOL OruNngChannel_RegisterCallback(OruNngChannel* channel, const char* name,
                                                   OruCallbackProc function, void* context);

/* Clears the callback of that name and returns its context; NULL when it is
 * not registered. Release the context only after Stop. */
void* OruNngChannel_UnregisterCallback(OruNngChannel* channel, const char* name);

/* Sends every message without blocking, and requests do not wait for a pipe. */
void OruNngChannel_SetNonBlocking(OruNngChannel* channel, BOOL nonBlocking);

/* The limits; NULL is ignored. The queue size steers the pause of receiving
 * and EnqueueNotification; the queue itself grows as needed. */
void OruNngChannel_SetInFlightRequestLimit(OruNngChannel* channel, uint8_t limit);
void OruNngChannel_SetIncomingQueueSize(OruNngChannel* channel, uint8_t size);
void OruNngChannel_SetRequestTimeout(OruNngChannel* channel, uint32_t milliseconds);

/* Sends message as a request (kind 1, the next id) and waits for its
 * response up to the request time-out. 1 with *response set (the caller
 * frees it); 0 when the time-out passed or the pipe went away; -1 on
 * failure. The request is consumed once sent (results 1 and 0); after -1
 * it is still the caller's, unchanged. */
ORU_MUST_CHECK int OruNngChannel_SendRequest(OruNngChannel* channel, OruNngMessage* message,
                                             OruNngMessage** response);

/* The same with an explicit time-out (ORU_NNG_CHANNEL_NO_TIMEOUT: none). */
ORU_MUST_CHECK int OruNngChannel_SendRequestWithTimeout(OruNngChannel* channel,
                                                        OruNngMessage* message,
                                                        OruNngMessage** response,
                                                        uint32_t timeoutMs);

/* Sends message as a notification (kind 0, the next id). 1 (consumed) or -1
 * (still the caller's). */
ORU_MUST_CHECK int OruNngChannel_SendNotification(OruNngChannel* channel, OruNngMessage* message);

/* Puts message, as kind 0, into the channel's own incoming queue, to reach
 * "NngChannelOnNotification" on the worker thread as if it had arrived. 1
 * (consumed), or -1 (still the caller's) when fewer than 2 places remain
 * below the incoming queue size. */
ORU_MUST_CHECK int OruNngChannel_EnqueueNotification(OruNngChannel* channel,
                                                     OruNngMessage* message);

/* TRUE when at least one pipe is connected. */
ORU_MUST_CHECK BOOL OruNngChannel_IsConnected(OruNngChannel* channel);

/* The number of connected pipes; copies at most capacity of their ids into
 * pipes. -1 for NULL. */
ORU_MUST_CHECK int OruNngChannel_GetPipes(OruNngChannel* channel, uint32_t* pipes, size_t capacity);

/* The channel's socket, still owned by the channel. */
OruNngSocket* OruNngChannel_GetSocket(OruNngChannel* channel);

/* Binds message to one connected peer of the channel's polyamorous socket. 1;
 * -1 when the socket is not polyamorous ("overriding the message pipe is
 * only supported with polyamorous sockets") or the pipe is not connected
 * ("pipe id %d does not represent a valid, connected peer"). */
ORU_MUST_CHECK int OruNngMessage_SetPipe(OruNngMessage* message, OruNngChannel* channel,
                                         uint32_t pipeId);

/* The pipe of a connection and the peer's process id (ipc only, else 0). */
uint32_t OruNngConnectionContext_GetPipeId(const OruNngConnectionContext* context);
uint64_t OruNngConnectionContext_GetProcessId(const OruNngConnectionContext* context);

/* The peer's user id (ipc only). 1 with *uid set; -1 for NULL or when it is
 * not known. */
ORU_MUST_CHECK int OruNngConnectionContext_GetUserId(const OruNngConnectionContext* context,
                                                     uint64_t* uid);
