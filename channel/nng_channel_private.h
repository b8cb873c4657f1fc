/*
 * The record behind a message-socket channel handle, its per-pipe and
 * per-request records, and the functions that the channel's two halves share:
 * channel/nng_channel.cpp (creation, start and stop, sending, requests) and
 * channel/nng_channel_events.cpp (receiving, the worker thread, pipe events).
 * Included only by those files and their tests.
 *
 * Locks: the channel lock guards the pipe table, the current pipe, every
 * pending-request table, the requesters' results and the callback table; it
 * is held while a request is registered and sent, while a response is
 * matched, while a removed pipe's requesters are woken and while a timed-out
 * request is withdrawn. Callbacks run outside it. The gate counts pipe
 * callbacks in progress so that Stop can wait for them and close the way to
 * later ones.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "channel/nng_channel.h"
#include "channel/nng_private.h"
#include "utils/call_gate.h"
#include "utils/queue.h"

/* Callback slots, in table order. */
enum OruNngCallbackSlot
{
    ORU_NNG_SLOT_NOTIFICATION = 0,
    ORU_NNG_SLOT_REQUEST = 1,
    ORU_NNG_SLOT_PIPE_CONNECTED = 2,
    ORU_NNG_SLOT_PIPE_DISCONNECTED = 3,
    ORU_NNG_SLOT_COUNT = 4,
};

/* States of the receive operation. */
#define ORU_NNG_AIO_RECEIVING 0
#define ORU_NNG_AIO_SLEEPING 1

/* One requester waiting for its response; owned by the requesting thread.
 * result, response and the entry in a pending table change only under the
 * channel lock. */
struct OruNngPendingRequest
{
    HANDLE event;
    int32_t result; /* -1 waiting, 1 answered, 0 timed out or pipe gone */
    OruNngMessage* response;
    uint32_t pipeId;
    uint32_t id;
};

struct oru_nng_connection_context
{
    uint32_t pipeId = 0;
    uint64_t processId = 0;
    uint64_t userId = 0;
    bool hasUserId = false;
    std::unordered_map<uint32_t, OruNngPendingRequest*> pending;
};

struct oru_nng_channel
{
    OruCallback callbacks[ORU_NNG_SLOT_COUNT + 1];
    OruNngSocket* socket = nullptr;
    std::atomic<uint8_t> nonBlocking{0};
    std::atomic<uint8_t> inFlightLimit{ORU_NNG_CHANNEL_IN_FLIGHT_LIMIT};
    std::atomic<uint8_t> queueSize{ORU_NNG_CHANNEL_QUEUE_SIZE};
    nng_aio* aio = nullptr;
    int aioState = ORU_NNG_AIO_RECEIVING; /* touched only by the receive completions */
    OruQueue* incoming = nullptr;
    std::thread thread;
    std::atomic<uint32_t> idCounter{0};
    std::atomic<int32_t> inFlight{0};
    std::atomic<uint32_t> requestTimeout{ORU_NNG_CHANNEL_NO_TIMEOUT};
    std::unordered_map<uint32_t, std::shared_ptr<OruNngConnectionContext>> pipes;
    std::mutex lock;
    uint32_t currentPipe = 0;
    /* The latest pipes that left after they were added (a ring), so that
     * what their peers asked is not answered to the next peer. A pipe the
     * table does not know yet may be one whose arrival is still being
     * told: its messages can come first. */
    uint32_t leftPipes[8] = {};
    size_t leftNext = 0;
    HANDLE pipeConnected = nullptr;
    HANDLE abortEvent = nullptr;
    HANDLE stopEvent = nullptr; /* manual reset; set by Stop, ends the worker's loop */
    bool started = false;
    /* Library clock (ms) of the latest pipe event or redial: a dialer without
     * a connection and without events for ORU_NNG_REDIAL_GUARD_MS is dialed
     * anew by the worker. */
    std::atomic<uint64_t> lastPipeEventMs{0};

    OruCallGate gate; /* pipe callbacks in progress; shut by Stop */
};

inline bool OruNngChannel_IsPolyamorous(const OruNngChannel* channel)
{
    return channel->socket->polyamorous != 0;
}

/* Sends one message of any kind. 1 with the message consumed; -1 with the
 * message still the caller's, as it was. Any thread. */
int OruNngChannel_SendMessage(OruNngChannel* channel, OruNngMessage* message);

/* Trace line of a message sent (">>") or received ("<<"). */
void OruNngChannel_TraceMessage(const OruNngChannel* channel, const char* direction, uint32_t kind,
                                uint32_t id, uint32_t length);

/* Wakes every requester of a context that is leaving, with result 0, and
 * gives back their in-flight slots. Under the channel lock. */
void OruNngChannel_CancelPending(OruNngChannel* channel, OruNngConnectionContext* context);

/* The receive completion (library threads), the worker thread's body and the
 * pipe-event handler (library threads). */
void OruNngChannel_OnAio(void* arg);
void OruNngChannel_Thread(OruNngChannel* channel);
void OruNngChannel_PipeNotify(nng_pipe pipe, nng_pipe_ev event, void* arg);
