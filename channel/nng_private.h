/*
 * The records behind the message, socket and channel handles of the local
 * message layer, and the functions the three share: frame header handling,
 * the peer check of a new pipe and the send-time bookkeeping. Included only
 * by channel/nng_*.cpp and their tests.
 */
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include <nng/nng.h>
#include <nng/supplemental/util/platform.h>

#include "channel/nng_message.h"
#include "channel/nng_socket.h"

#define ORU_NNG_TAG "OruNngChannel"

struct oru_nng_message
{
    uint32_t kind;
    uint32_t id;
    uint32_t length;     /* payload bytes; equals the library message's body length */
    nng_msg* message;    /* the payload, and while being sent also the header */
    uint8_t ownsMessage; /* 1 when Free frees message */
    uint8_t nonBlocking;
};

struct oru_nng_socket
{
    nng_socket socket;
    nng_dialer dialer; /* replaced by OruNngSocket_Redial: read and written under dialerLock */
    std::mutex dialerLock;
    uint8_t stopped; /* under dialerLock: Stop ran, no dialer is started again */
    nng_listener listener;
    std::atomic<uint64_t> lastSendTime; /* library clock (ms) of the last send */
    int32_t linger;                     /* 0 or ORU_NNG_LINGER_MS */
    char url[ORU_NNG_URL_SIZE];
    uint8_t isListener;
    uint8_t polyamorous;
    uint8_t nonBlocking;
    uint8_t allUsers; /* ipc listener opened to every local user */
    uint8_t started;
    uint8_t allowedCount; /* users of allowedUsers admitted beside our own and root */
    uint64_t allowedUsers[ORU_NNG_ALLOWED_USERS_MAX];
    uint32_t transport;
    uint32_t mode;
    std::atomic<int32_t> refusedWaitMs; /* dialer: redial wait after refusals, 0 while none */
};

/* Puts one little-endian u32 in front of the library message's body. 1 or -1
 * ("failed to insert %d bytes into message"). */
int OruNngMessage_InsertHeaderValue(nng_msg* message, uint32_t value);

/* Takes one little-endian u32 off the front of the body. 1 or -1 ("failed to
 * trim %d bytes from message"). */
int OruNngMessage_TrimHeaderValue(nng_msg* message, uint32_t* value);

/* Puts kind, id and length in front of the payload so that they lie in that
 * order on the wire. 1, or -1 with the message as it was. */
int OruNngMessage_WriteHeader(OruNngMessage* message);

/* Takes the frame header off again after a send that failed. */
void OruNngMessage_RemoveHeader(OruNngMessage* message);

/* Lets a new message take over an arrived library message: checks that it
 * holds the 12-byte header and that the length word fits both the bytes
 * after it and ORU_NNG_MESSAGE_MAX_LENGTH, takes the header off and drops
 * any bytes past the payload. 1 with *out set; -1 ("invalid message length"
 * or an allocation failure) with the library message still the caller's. */
int OruNngMessage_Read(nng_msg* arrived, OruNngMessage** out);

/* The peer check of a pipe that is about to join the socket: closes the pipe
 * and returns FALSE when the peer's user id cannot be read on ipc or is not
 * allowed (OruNngSocket_IsPeerAllowed). In-process pipes pass. */
BOOL OruNngSocket_AcceptPipe(OruNngSocket* socket, nng_pipe pipe);

/* The user id of the peer at the other end of an ipc pipe. 1 with *uid set,
 * or -1 (not ipc, or the pipe is gone). */
int OruNngPipe_GetPeerUserId(nng_pipe pipe, uint64_t* uid);

/* Records a successful send for the linger of Stop. */
inline void OruNngSocket_MarkSent(OruNngSocket* socket)
{
    socket->lastSendTime.store(nng_clock(), std::memory_order_relaxed);
}
