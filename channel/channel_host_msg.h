/*
 * What the two ends of the channel-host links read and write: the control
 * requests and replies on the host control channel (host to manager:
 * InitBegin, InitFinish, Register, Unregister; manager's proxies to host:
 * Open, Close, Start, Stop, Suspend, Resume, Access), and the request and
 * completion frames on the data connection of each channel proxy. The
 * channel manager, the channel host and the channel proxies call these on
 * their own threads; nothing here keeps state or locks.
 *
 * All integers are little-endian. Writers append at the stream's position
 * (the stream grows) and return 1, or -1 when an argument is refused or the
 * stream cannot grow. Readers take the bytes of one whole message and
 * return 1, or -1 when the bytes are too few for what the type needs; they
 * never read past size.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "utils/attributes.h"
#include "channel/channel.h"
#include "utils/stream.h"

/* Sizes of the fixed parts. */
#define ORU_CHANNEL_CONTROL_NAME_SIZE 32 /* at most 31 characters, NUL-padded */
#define ORU_CHANNEL_CONTROL_GUID_SIZE 16
#define ORU_CHANNEL_CONTROL_URL_SIZE 127
#define ORU_CHANNEL_CONTROL_REGISTER_REPLY_SIZE 156
#define ORU_CHANNEL_CONTROL_LOCAL_ID_BASE 1024 /* added to the local proxy's id */
#define ORU_CHANNEL_FRAME_REQUEST_HEADER_SIZE 24
#define ORU_CHANNEL_FRAME_COMPLETION_HEADER_SIZE 16
#define ORU_CHANNEL_FRAME_PROXY_CALL_VALUE 10000 /* call value of frames sent by a proxy */

/* A control request as read: the type (an I/O request kind 3..13), the
 * value that follows it (the entry count of InitBegin, 1 of InitFinish, the
 * channel id of the others), the channel name of Register (NUL-terminated)
 * and the feature id of Access. */
typedef struct _ORU_CHANNEL_CONTROL_REQUEST
{
    uint32_t type;
    uint32_t value;
    char name[ORU_CHANNEL_CONTROL_NAME_SIZE];
    uint16_t featureId;
} ORU_CHANNEL_CONTROL_REQUEST;

/* The reply to Register, 156 bytes on the wire in field order. */
#pragma pack(push, 1)
typedef struct _ORU_CHANNEL_REGISTER_REPLY
{
    int32_t status;     /* 0 found, -1 no proxy of that name */
    uint32_t channelId; /* registration index, plus 1024 for the local channel */
    uint8_t guid[ORU_CHANNEL_CONTROL_GUID_SIZE];
    uint8_t urlLength; /* at most 127 */
    char url[ORU_CHANNEL_CONTROL_URL_SIZE];
    uint8_t reserved[4];
} ORU_CHANNEL_REGISTER_REPLY;
#pragma pack(pop)
static_assert(sizeof(ORU_CHANNEL_REGISTER_REPLY) == ORU_CHANNEL_CONTROL_REGISTER_REPLY_SIZE,
              "the Register reply is 156 bytes");

/* ---- Control requests and replies ---- */

/* [u32 type][u32 value]: InitBegin (value = entries), InitFinish (1),
 * Unregister, Open, Close, Start, Stop, Suspend, Resume (channel id). */
ORU_MUST_CHECK int OruChannelControl_WriteRequest(OruStream* stream, uint32_t type, uint32_t value);

/* [u32 5][32 bytes name]; -1 for a NULL name or one over 31 characters. */
ORU_MUST_CHECK int OruChannelControl_WriteRegister(OruStream* stream, const char* name);

/* [u32 13][u32 channel id][u16 feature id][2 bytes 0]. */
ORU_MUST_CHECK int OruChannelControl_WriteAccess(OruStream* stream, uint32_t channelId,
                                                 uint16_t featureId);

/* Reads a request. -1 for a body under 4 bytes (the caller answers it with
 * s32 -1) or shorter than its type needs; a type that is not a control
 * request is read as its type alone, with 1. The Register name is cut at
 * its first NUL and always terminated. */
ORU_MUST_CHECK int OruChannelControl_ReadRequest(const uint8_t* data, size_t size,
                                                 ORU_CHANNEL_CONTROL_REQUEST* request);

/* The s32 reply of every request but Register. */
ORU_MUST_CHECK int OruChannelControl_WriteStatus(OruStream* stream, int32_t status);
ORU_MUST_CHECK int OruChannelControl_ReadStatus(const uint8_t* data, size_t size, int32_t* status);

/* The Register reply. The writer writes urlLength clamped to 127 and the
 * URL bytes up to it, zero-padded; the reader refuses a length above 127
 * and terminates the URL at its length (the caller's record is 156 bytes,
 * so a URL of 127 characters keeps its NUL in reserved[0]). */
ORU_MUST_CHECK int OruChannelControl_WriteRegisterReply(OruStream* stream,
                                                        const ORU_CHANNEL_REGISTER_REPLY* reply);
ORU_MUST_CHECK int OruChannelControl_ReadRegisterReply(const uint8_t* data, size_t size,
                                                       ORU_CHANNEL_REGISTER_REPLY* reply);

/* Fills a Register reply: status, id, GUID (16 bytes, NULL for zeros) and
 * URL (cut to 127 characters; NULL for none). */
void OruChannelControl_SetRegisterReply(ORU_CHANNEL_REGISTER_REPLY* reply, int32_t status,
                                        uint32_t channelId, const uint8_t* guid, const char* url);

/* ---- Frames on a data connection ---- */

/* A frame as read. For a request: type, call value and the input bytes;
 * for a completion: status and the output bytes. data points into the
 * caller's bytes. */
typedef struct _ORU_CHANNEL_FRAME
{
    ORU_CHANNEL_MSG_HEADER header;
    uint32_t type;
    int32_t callValue;
    int32_t status;
    const uint8_t* data;
    uint32_t size;
} ORU_CHANNEL_FRAME;

/* Request frame: header (total 24 + size, kind 1, id), type, 4 reserved
 * bytes, call value, the input bytes. data may be NULL only with size 0. */
ORU_MUST_CHECK int OruChannelFrame_WriteRequest(OruStream* stream, uint32_t id, uint32_t type,
                                                int32_t callValue, const uint8_t* data,
                                                uint32_t size);

/* Completion frame: header (total 16 + size, kind 2, id), status, the
 * output bytes. */
ORU_MUST_CHECK int OruChannelFrame_WriteCompletion(OruStream* stream, uint32_t id, int32_t status,
                                                   const uint8_t* data, uint32_t size);

/* Reads one frame from its bytes: the header's length must equal size; a
 * request needs at least 24 bytes and a completion 16; another kind is
 * refused. 1 or -1. */
ORU_MUST_CHECK int OruChannelFrame_Read(const uint8_t* data, size_t size, ORU_CHANNEL_FRAME* frame);
