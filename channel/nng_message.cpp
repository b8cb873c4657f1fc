/*
 * Messages of the local message sockets: the record, its payload inside a
 * library message, and the frame header put on for sending and taken off on
 * arrival. Called on the channel's threads and its users'; nothing locks.
 */
#include "channel/nng_private.h"
#include "utils/log_macros.h"

#include <cstdlib>
#include <cstring>

#define TAG ORU_NNG_TAG

namespace
{

void PutU32(uint8_t* out, uint32_t value)
{
    out[0] = static_cast<uint8_t>(value);
    out[1] = static_cast<uint8_t>(value >> 8);
    out[2] = static_cast<uint8_t>(value >> 16);
    out[3] = static_cast<uint8_t>(value >> 24);
}

uint32_t GetU32(const uint8_t* in)
{
    return uint32_t{in[0]} | (uint32_t{in[1]} << 8) | (uint32_t{in[2]} << 16) |
           (uint32_t{in[3]} << 24);
}

} // namespace

int OruNngMessage_InsertHeaderValue(nng_msg* message, uint32_t value)
{
    uint8_t bytes[4];
    PutU32(bytes, value);
    if (nng_msg_insert(message, bytes, sizeof(bytes)) != 0)
    {
        ORU_WLOG_ERR(TAG, "failed to insert %d bytes into message", 4);
        return -1;
    }
    return 1;
}

int OruNngMessage_TrimHeaderValue(nng_msg* message, uint32_t* value)
{
    if (nng_msg_len(message) < 4)
    {
        ORU_WLOG_ERR(TAG, "failed to trim %d bytes from message", 4);
        return -1;
    }
    *value = GetU32(static_cast<const uint8_t*>(nng_msg_body(message)));
    if (nng_msg_trim(message, 4) != 0)
    {
        ORU_WLOG_ERR(TAG, "failed to trim %d bytes from message", 4);
        return -1;
    }
    return 1;
}

int OruNngMessage_WriteHeader(OruNngMessage* message)
{
    /* Each value goes in front of the previous one: length, id, kind. */
    const uint32_t values[3] = {message->length, message->id, message->kind};
    for (int i = 0; i < 3; i++)
    {
        if (OruNngMessage_InsertHeaderValue(message->message, values[i]) != 1)
        {
            if (i > 0)
                nng_msg_trim(message->message, static_cast<size_t>(i) * 4);
            return -1;
        }
    }
    return 1;
}

void OruNngMessage_RemoveHeader(OruNngMessage* message)
{
    if (nng_msg_len(message->message) >= ORU_NNG_MESSAGE_HEADER_SIZE)
        nng_msg_trim(message->message, ORU_NNG_MESSAGE_HEADER_SIZE);
}

int OruNngMessage_Read(nng_msg* arrived, OruNngMessage** out)
{
    *out = nullptr;
    const size_t size = nng_msg_len(arrived);
    if (size < ORU_NNG_MESSAGE_HEADER_SIZE)
    {
        ORU_WLOG_ERR(TAG, "invalid message length");
        return -1;
    }
    /* The length word comes from the peer: it must fit the bytes that arrived
     * and the payload limit before anything is taken off. */
    const uint32_t length = GetU32(static_cast<const uint8_t*>(nng_msg_body(arrived)) + 8);
    if (length > ORU_NNG_MESSAGE_MAX_LENGTH || length > size - ORU_NNG_MESSAGE_HEADER_SIZE)
    {
        ORU_WLOG_ERR(TAG, "invalid message length");
        return -1;
    }

    auto* message = static_cast<OruNngMessage*>(calloc(1, sizeof(OruNngMessage)));
    if (!message)
        return -1;
    uint32_t declared = 0;
    if (OruNngMessage_TrimHeaderValue(arrived, &message->kind) != 1 ||
        OruNngMessage_TrimHeaderValue(arrived, &message->id) != 1 ||
        OruNngMessage_TrimHeaderValue(arrived, &declared) != 1)
    {
        free(message);
        return -1;
    }
    /* Whatever follows the payload is not part of the message. */
    const size_t extra = nng_msg_len(arrived) - length;
    if (extra > 0)
        nng_msg_chop(arrived, extra);
    message->length = length;
    message->message = arrived;
    message->ownsMessage = 1;
    *out = message;
    return 1;
}

OruNngMessage* OruNngMessage_New(void)
{
    auto* message = static_cast<OruNngMessage*>(calloc(1, sizeof(OruNngMessage)));
    if (!message)
        return nullptr;
    if (nng_msg_alloc(&message->message, 0) != 0)
    {
        ORU_WLOG_ERR(TAG, "failed to allocate message with default length");
        free(message);
        return nullptr;
    }
    /* Growing by the header and trimming it again leaves that much head room
     * in front of the payload, so the header goes on later without a move. */
    const uint8_t room[ORU_NNG_MESSAGE_HEADER_SIZE] = {};
    if (nng_msg_insert(message->message, room, sizeof(room)) != 0 ||
        nng_msg_trim(message->message, sizeof(room)) != 0)
    {
        ORU_WLOG_ERR(TAG, "failed to insert message headroom");
        nng_msg_free(message->message);
        free(message);
        return nullptr;
    }
    message->ownsMessage = 1;
    return message;
}

void OruNngMessage_Free(OruNngMessage* message)
{
    if (!message)
        return;
    if (message->ownsMessage && message->message)
        nng_msg_free(message->message);
    free(message);
}

OruNngMessage* OruNngMessage_Clone(const OruNngMessage* message)
{
    if (!message || !message->message)
        return nullptr;
    auto* clone = static_cast<OruNngMessage*>(calloc(1, sizeof(OruNngMessage)));
    if (!clone)
        return nullptr;
    if (nng_msg_dup(&clone->message, message->message) != 0)
    {
        ORU_WLOG_ERR(TAG, "failed to duplicate message header");
        free(clone);
        return nullptr;
    }
    nng_msg_set_pipe(clone->message, nng_msg_get_pipe(message->message));
    clone->kind = message->kind;
    clone->id = message->id;
    clone->length = message->length;
    clone->nonBlocking = message->nonBlocking;
    clone->ownsMessage = 1;
    return clone;
}

uint32_t OruNngMessage_GetLength(const OruNngMessage* message)
{
    return message ? message->length : 0;
}

int OruNngMessage_SetLength(OruNngMessage* message, size_t length)
{
    if (!message || !message->message)
        return -1;
    if (length > ORU_NNG_MESSAGE_MAX_LENGTH)
    {
        ORU_WLOG_WARN(TAG, "cannot allocate a message larger than %d",
                      static_cast<int>(ORU_NNG_MESSAGE_MAX_LENGTH));
        return -1;
    }
    if (nng_msg_realloc(message->message, length) != 0)
    {
        ORU_WLOG_ERR(TAG, "failed to reallocate message with length %d", static_cast<int>(length));
        return -1;
    }
    message->length = static_cast<uint32_t>(length);
    return 1;
}

uint8_t* OruNngMessage_GetData(OruNngMessage* message)
{
    if (!message || !message->message)
        return nullptr;
    return static_cast<uint8_t*>(nng_msg_body(message->message));
}

void OruNngMessage_SetNonBlocking(OruNngMessage* message, BOOL nonBlocking)
{
    if (message)
        message->nonBlocking = nonBlocking ? 1 : 0;
}

uint32_t OruNngMessage_GetPipe(const OruNngMessage* message)
{
    if (!message || !message->message)
        return 0;
    const int id = nng_pipe_id(nng_msg_get_pipe(message->message));
    return id > 0 ? static_cast<uint32_t>(id) : 0;
}

int OruNngMessage_GetPeerUserId(const OruNngMessage* message, uint64_t* uid)
{
    if (!message || !message->message || !uid)
        return -1;
    const nng_pipe pipe = nng_msg_get_pipe(message->message);
    if (nng_pipe_id(pipe) <= 0)
        return -1;
    return OruNngPipe_GetPeerUserId(pipe, uid);
}

uint32_t OruNngMessage_GetKind(const OruNngMessage* message) { return message ? message->kind : 0; }

uint32_t OruNngMessage_GetId(const OruNngMessage* message) { return message ? message->id : 0; }
