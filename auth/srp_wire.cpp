/*
 * Wire helpers of the SRP mechanism (see srp_wire.h): the extended header,
 * the transcript with its HMAC, and step outputs. Receive thread of the
 * session; no state beyond the transcript object.
 */
#include "auth/srp_wire.h"

#include <cstdlib>
#include <cstring>

#include <winpr/wlog.h>

#include "core/proto_primitives.h"
#include "rtc/crypto.h"
#include "utils/log_macros.h"
#include "utils/memory.h"
#include "utils/secret.h"

#define TAG "OruAuthSrp"

bool OruSrp_ReadHeader(const uint8_t* data, size_t length, OruSrpHeader* header)
{
    if (!data || length < ORU_SRP_HEADER_LENGTH)
        return false;
    OruStream stream;
    OruSrp_ReadStream(&stream, data, length);
    header->signature = OruStream_ReadU32(&stream);
    header->type = OruStream_ReadU8(&stream);
    header->version = OruStream_ReadU8(&stream);
    header->flags = OruStream_ReadU16(&stream);
    return header->signature == ORU_SRP_SIGNATURE && header->version == ORU_SRP_VERSION;
}

void OruSrp_WriteHeader(OruStream* stream, uint8_t type, uint16_t flags)
{
    OruStream_WriteU32(stream, ORU_SRP_SIGNATURE);
    OruStream_WriteU8(stream, type);
    OruStream_WriteU8(stream, ORU_SRP_VERSION);
    OruStream_WriteU16(stream, flags);
}

bool OruSrpTranscript::Append(const uint8_t* message, size_t length)
{
    size_t keep = length;
    if (length >= ORU_SRP_HEADER_LENGTH)
    {
        const uint16_t flags = static_cast<uint16_t>(message[6] | (message[7] << 8));
        if (flags & ORU_SRP_FLAG_MAC)
        {
            if (length < ORU_SRP_HEADER_LENGTH + ORU_SRP_MAC_LENGTH)
                return false;
            keep = length - ORU_SRP_MAC_LENGTH;
        }
    }
    bytes_.insert(bytes_.end(), message, message + keep);
    return true;
}

bool OruSrpTranscript::Mac(const uint8_t* key, size_t keyLength, uint8_t* out) const
{
    return oru_HMAC(ORU_DIGEST_SHA256, key, keyLength, bytes_.data(), bytes_.size(), out,
                    ORU_SRP_MAC_LENGTH);
}

bool OruSrpTranscript::Seal(const uint8_t* key, size_t keyLength, uint8_t* message, size_t length)
{
    if (length < ORU_SRP_HEADER_LENGTH + ORU_SRP_MAC_LENGTH || !Append(message, length))
        return false;
    return Mac(key, keyLength, message + length - ORU_SRP_MAC_LENGTH);
}

bool OruSrpTranscript::Verify(const uint8_t* key, size_t keyLength, const uint8_t* message,
                              size_t length)
{
    if (length < ORU_SRP_MAC_LENGTH || !Append(message, length))
        return false;
    const uint8_t* received = message + length - ORU_SRP_MAC_LENGTH;
    uint8_t expected[ORU_SRP_MAC_LENGTH];
    if (!Mac(key, keyLength, expected))
        return false;
    if (OruMemory_IsZero(received, ORU_SRP_MAC_LENGTH))
    {
        ORU_WLOG_WARN(TAG, "SRP MAC is zero!");
        return false;
    }
    if (!OruCrypto_ConstantTimeEqual(received, expected, ORU_SRP_MAC_LENGTH))
    {
        /* The usual cause is a wrong password. Neither MAC is logged: both
         * derive from the session key. */
        ORU_WLOG_WARN(TAG, "SRP MAC mismatch: the peer's proof does not match");
        return false;
    }
    return true;
}

bool OruSrp_Output(const OruStream* stream, uint8_t** out, size_t* outLength)
{
    const size_t length = OruStream_GetPosition(stream);
    uint8_t* copy = static_cast<uint8_t*>(malloc(length ? length : 1));
    if (!copy)
        return false;
    memcpy(copy, OruStream_Buffer(stream), length);
    *out = copy;
    *outLength = length;
    return true;
}

OruSrpRound::~OruSrpRound()
{
    free(username);
    OruSecret_FreeText(password);
    OruSecret_Wipe(K, sizeof(K));
}

bool OruSrp_WriteParameters(OruStream* stream, uint8_t type, size_t nLength)
{
    if (!OruStream_CheckSafeWrite(stream, ORU_SRP_HEADER_LENGTH + ORU_SRP_PARAMETERS_LENGTH))
        return false;
    OruSrp_WriteHeader(stream, type, 0);
    OruStream_WriteU16(stream, static_cast<uint16_t>(nLength));
    OruStream_WriteU16(stream, ORU_SRP_PARAMETER);
    OruStream_WriteU32(stream, 0);
    return true;
}

int OruSrp_BuildDigestMessage(OruSrpRound* round, uint8_t type, const uint8_t* digest,
                              uint8_t** out, size_t* outLength)
{
    const size_t digestLength = OruSrp_DigestLength(round->hashIndex);
    OruStreamPtr stream(OruStream_New(nullptr, 512, TRUE));
    if (!stream)
        return -2;
    if (round->extended)
    {
        if (!OruStream_CheckSafeWrite(stream.get(), ORU_SRP_HEADER_LENGTH))
            return -1;
        OruSrp_WriteHeader(stream.get(), type, ORU_SRP_FLAG_MAC);
    }
    const ORU_BUFFER buffer = {static_cast<uint16_t>(digestLength), const_cast<uint8_t*>(digest)};
    if (OruProto_WriteBuffer(stream.get(), &buffer) < 0)
        return -2;
    if (round->extended)
    {
        if (!OruStream_CheckSafeWrite(stream.get(), ORU_SRP_MAC_LENGTH))
            return -1;
        OruStream_Zero(stream.get(), ORU_SRP_MAC_LENGTH);
        if (!round->transcript.Seal(round->K, digestLength, OruStream_Buffer(stream.get()),
                                    OruStream_GetPosition(stream.get())))
            return -1;
    }
    return OruSrp_Output(stream.get(), out, outLength) ? 1 : -2;
}

int OruSrp_CheckDigestMessage(OruSrpRound* round, uint8_t type, const uint8_t* data, size_t length,
                              const uint8_t* expected)
{
    const size_t digestLength = OruSrp_DigestLength(round->hashIndex);
    OruStream stream;
    OruSrp_ReadStream(&stream, data, length);
    if (round->extended)
    {
        OruSrpHeader header;
        if (!OruSrp_ReadHeader(data, length, &header) || header.type != type ||
            !(header.flags & ORU_SRP_FLAG_MAC) ||
            length < ORU_SRP_HEADER_LENGTH + ORU_SRP_MAC_LENGTH)
            return -1;
        if (!round->transcript.Verify(round->K, digestLength, data, length))
            return -1;
        OruSrp_ReadStream(&stream, data, length - ORU_SRP_MAC_LENGTH);
        OruStream_Seek(&stream, ORU_SRP_HEADER_LENGTH);
    }
    ORU_BUFFER received = {};
    if (OruProto_ReadBuffer(&stream, &received) < 0)
        return -1;
    const bool match = received.size == digestLength &&
                       OruCrypto_ConstantTimeEqual(received.data, expected, digestLength);
    OruProto_FreeBuffer(&received);
    return match ? 1 : 0;
}
