/*
 * Messages of the local message sockets: one record per message, holding the
 * kind, id and payload length of its 12-byte frame header and the library
 * message that carries the payload. The message-socket channel
 * (channel/nng_channel.h) sends and receives them; the channel host, the
 * channel proxies, the channel manager's control channel and every control
 * channel of the service layer build and read their bodies through the
 * functions here.
 *
 * Wire form of one message (little-endian): [u32 kind][u32 id][u32 length]
 * and length payload bytes. Kinds: 0 notification, 1 request, 2 response; 3
 * is the channel's own stop marker and is never sent. A payload holds at
 * most ORU_NNG_MESSAGE_MAX_LENGTH bytes.
 *
 * A message belongs to one thread at a time: whoever holds it frees it, and a
 * successful send hands it over. Nothing here locks. Failures are logged
 * under "OruNngChannel".
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

typedef struct oru_nng_message OruNngMessage;

/* Message kinds. */
#define ORU_NNG_MESSAGE_NOTIFICATION 0u
#define ORU_NNG_MESSAGE_REQUEST 1u
#define ORU_NNG_MESSAGE_RESPONSE 2u
#define ORU_NNG_MESSAGE_STOP 3u

/* Bytes of the frame header, and the largest payload. */
#define ORU_NNG_MESSAGE_HEADER_SIZE 12u
#define ORU_NNG_MESSAGE_MAX_LENGTH 0x1000000u

/* A new message: kind 0, id 0, an empty payload, with room for the frame
 * header reserved in front of it. NULL on failure ("failed to allocate
 * message with default length", "failed to insert message headroom"). */
ORU_MUST_CHECK OruNngMessage* OruNngMessage_New(void);

/* Frees the record and the library message it owns; NULL does nothing. */
void OruNngMessage_Free(OruNngMessage* message);

/* A new message with the same kind, id, length, non-blocking flag, payload,
 * protocol header and pipe; NULL for NULL or on failure ("failed to
 * duplicate message header"). A reply built from the clone of a received
 * message goes back to the peer that sent it. */
ORU_MUST_CHECK OruNngMessage* OruNngMessage_Clone(const OruNngMessage* message);

/* Payload length; 0 for NULL. */
uint32_t OruNngMessage_GetLength(const OruNngMessage* message);

/* Resizes the payload to length bytes (added bytes are unspecified); 1, or
 * -1 for NULL, when length exceeds ORU_NNG_MESSAGE_MAX_LENGTH (warning
 * "cannot allocate a message larger than %d") or when resizing fails (error
 * "failed to reallocate message with length %d"); the message then keeps
 * its old length. */
ORU_MUST_CHECK int OruNngMessage_SetLength(OruNngMessage* message, size_t length);

/* The first payload byte, writable; NULL for NULL. Valid until the next
 * SetLength. */
uint8_t* OruNngMessage_GetData(OruNngMessage* message);

/* With the flag set the message is sent without blocking, and a request made
 * of it does not wait for a pipe. */
void OruNngMessage_SetNonBlocking(OruNngMessage* message, BOOL nonBlocking);

/* The id of the pipe the message came from or is bound to; 0 for none or
 * NULL. Binding (OruNngMessage_SetPipe) lives with the channel, which knows
 * its pipes. */
uint32_t OruNngMessage_GetPipe(const OruNngMessage* message);

/* The user id of the peer that sent a received message over ipc, read from
 * its pipe now, so that a server can decide what that peer may do. 1 with
 * *uid set; -1 for NULL, for a message without an ipc pipe or when the pipe
 * has gone. */
ORU_MUST_CHECK int OruNngMessage_GetPeerUserId(const OruNngMessage* message, uint64_t* uid);

/* The header's kind and id; 0 for NULL. */
uint32_t OruNngMessage_GetKind(const OruNngMessage* message);
uint32_t OruNngMessage_GetId(const OruNngMessage* message);
