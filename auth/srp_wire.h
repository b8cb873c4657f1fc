/*
 * Wire helpers of the SRP mechanism: the 8-byte header of the extended
 * variant, the transcript of everything exchanged and the HMAC that seals
 * messages 3 and 4, and the building of a message into a new heap buffer.
 * Internal to auth/; the SRP client and server call these on the session's
 * receive thread. MAC failures are logged under "OruAuthSrp".
 *
 * Extended header, little-endian: [u32 signature 0x00505253 ("SRP\0")]
 * [u8 message type 1..4][u8 version 6][u16 flags; bit 0: a 32-byte MAC
 * ends the message].
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "utils/attributes.h"
#include "auth/srp_math.h"
#include "utils/stream.h"

#define ORU_SRP_SIGNATURE 0x00505253u
#define ORU_SRP_VERSION 6
#define ORU_SRP_HEADER_LENGTH 8
#define ORU_SRP_FLAG_MAC 0x0001
#define ORU_SRP_MAC_LENGTH 32
/* The constant second parameter of messages 1 and 2. */
#define ORU_SRP_PARAMETER 18
/* Messages 1 and 2 carry u16 N length, u16 parameter and u32 zero. */
#define ORU_SRP_PARAMETERS_LENGTH 8

struct OruSrpHeader
{
    uint32_t signature;
    uint8_t type;
    uint8_t version;
    uint16_t flags;
};

/* Reads the header at the start of data: true when length holds 8 bytes,
 * the signature and version are right (the type and flags are left to the
 * caller). */
ORU_MUST_CHECK bool OruSrp_ReadHeader(const uint8_t* data, size_t length, OruSrpHeader* header);

/* Writes a header of type and flags; the stream must have room. */
void OruSrp_WriteHeader(OruStream* stream, uint8_t type, uint16_t flags);

/* Everything both sides exchanged, in order, without the MACs. */
class OruSrpTranscript
{
public:
    OruSrpTranscript() { bytes_.reserve(2048); }

    /* Appends one whole message: without its trailing 32 bytes when its
     * header's flags bit 0 is set (false, nothing appended, when such a
     * message is shorter than 40 bytes). A message shorter than a header
     * counts as unflagged. */
    ORU_MUST_CHECK bool Append(const uint8_t* message, size_t length);

    /* Appends message 3 or 4 that this side built with 32 zero bytes at
     * its end, then writes HMAC-SHA256(K, transcript) into those bytes. */
    ORU_MUST_CHECK bool Seal(const uint8_t* key, size_t keyLength, uint8_t* message, size_t length);

    /* For a received message 3 or 4: appends it, then compares its last 32
     * bytes with HMAC-SHA256(K, transcript) in constant time. A zero or
     * different MAC is refused with the warnings of the module. */
    ORU_MUST_CHECK bool Verify(const uint8_t* key, size_t keyLength, const uint8_t* message,
                               size_t length);

    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    ORU_MUST_CHECK bool Mac(const uint8_t* key, size_t keyLength, uint8_t* out) const;
    std::vector<uint8_t> bytes_;
};

/* What both sides of one round hold: the choices, the step reached, the
 * credentials, the exchanged values and the digests derived from them. The
 * client and the server records extend it with what only they keep. */
struct OruSrpRound
{
    int hashIndex = ORU_SRP_HASH_SHA256;
    int groupIndex = ORU_SRP_GROUP_2048;
    int step = 0;
    bool extended = false;
    bool authenticated = false;
    char* username = nullptr; /* owned */
    char* password = nullptr; /* owned, wiped when freed */
    OruSrpGroup group;
    OruSrpBytes salt;
    OruSrpBytes A;
    OruSrpBytes B;
    uint8_t M[ORU_DIGEST_MAX_LENGTH] = {};
    uint8_t hamk[ORU_DIGEST_MAX_LENGTH] = {};
    uint8_t K[ORU_DIGEST_MAX_LENGTH] = {};
    OruSrpTranscript transcript;

    OruSrpRound() = default;
    OruSrpRound(const OruSrpRound&) = delete;
    OruSrpRound& operator=(const OruSrpRound&) = delete;
    ~OruSrpRound();
};

/* Writes the extended opening of message 1 or 2 (type): the header, the
 * length of N, the parameter and the zero word. false when the stream
 * cannot grow. */
ORU_MUST_CHECK bool OruSrp_WriteParameters(OruStream* stream, uint8_t type, size_t nLength);

/* Message 3 or 4 (type): the digest (of the hash's length) as a buffer,
 * with the header before it and the transcript's MAC after it in the
 * extended variant. 1 with the new message in out; -2 when memory for the
 * message is short; -1 when the extended framing or the MAC fails. */
ORU_MUST_CHECK int OruSrp_BuildDigestMessage(OruSrpRound* round, uint8_t type,
                                             const uint8_t* digest, uint8_t** out,
                                             size_t* outLength);

/* Reads message 3 or 4 (type), checking the header and the transcript's MAC
 * in the extended variant, and compares its digest with expected in
 * constant time. 1 when they match, 0 when they do not, -1 for a malformed
 * message or a MAC that does not verify. */
ORU_MUST_CHECK int OruSrp_CheckDigestMessage(OruSrpRound* round, uint8_t type, const uint8_t* data,
                                             size_t length, const uint8_t* expected);

/* Copies the bytes written into the stream (from its start to its
 * position) into a new malloc'ed buffer for a step's output. false when
 * memory is short. */
ORU_MUST_CHECK bool OruSrp_Output(const OruStream* stream, uint8_t** out, size_t* outLength);

/* A stream over received bytes for reading only. */
inline void OruSrp_ReadStream(OruStream* stream, const uint8_t* data, size_t length)
{
    stream->buffer = const_cast<uint8_t*>(data);
    stream->pointer = stream->buffer;
    stream->length = length;
    stream->capacity = length;
    stream->owner = false;
}
