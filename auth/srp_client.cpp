/*
 * The SRP client (see srp.h): the viewer's side of one round. Messages 1
 * and 3 go out, 2 and 4 come in; the round succeeds only when message 4
 * proves that the sharer knows the password. Runs on the session's receive
 * thread (the first step on the connecting thread).
 */
#include "auth/srp.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "utils/log_macros.h"
#include "utils/secret.h"
#include "auth/srp_math.h"
#include "auth/srp_wire.h"
#include "core/proto_primitives.h"
#include "rtc/crypto.h"

#define TAG "OruAuthSrp"

struct oru_srp_client : OruSrpRound
{
    OruSrpNum a;
};

namespace
{

/* Message 1: the user name and A. */
int BuildHello(OruSrpClient* client, uint8_t** out, size_t* outLength)
{
    const size_t userLength = strlen(client->username);
    if (userLength > UINT16_MAX || client->A.size() > UINT16_MAX)
        return -1;
    OruStreamPtr stream(OruStream_New(nullptr, 512, TRUE));
    if (!stream)
        return -1;
    if (client->extended && !OruSrp_WriteParameters(stream.get(), 1, client->group.nLength))
        return -1;
    const ORU_STRING user = {static_cast<uint16_t>(userLength), client->username};
    const ORU_BUFFER A = {static_cast<uint16_t>(client->A.size()), client->A.data()};
    if (OruProto_WriteString(stream.get(), &user) < 0 || OruProto_WriteBuffer(stream.get(), &A) < 0)
        return -1;
    if (client->extended && !client->transcript.Append(OruStream_Buffer(stream.get()),
                                                       OruStream_GetPosition(stream.get())))
        return -1;
    if (!OruSrp_Output(stream.get(), out, outLength))
        return -1;
    client->step = 1;
    return 1;
}

/* Reads salt and B out of message 2. */
bool ReadChallenge(OruSrpClient* client, const uint8_t* data, size_t length)
{
    OruStream stream;
    OruSrp_ReadStream(&stream, data, length);
    if (client->extended)
    {
        OruSrpHeader header;
        if (!OruSrp_ReadHeader(data, length, &header) || header.type != 2)
            return false;
        OruStream_Seek(&stream, ORU_SRP_HEADER_LENGTH);
        if (!OruStream_CheckSafeRead(&stream, ORU_SRP_PARAMETERS_LENGTH))
            return false;
        OruStream_Seek(&stream, ORU_SRP_PARAMETERS_LENGTH);
    }
    ORU_BUFFER salt = {};
    ORU_BUFFER B = {};
    if (OruProto_ReadBuffer(&stream, &salt) < 0)
        return false;
    if (OruProto_ReadBuffer(&stream, &B) < 0)
    {
        OruProto_FreeBuffer(&salt);
        return false;
    }
    client->salt = OruSrp_Minimal(salt.data, salt.size);
    client->B = OruSrp_Minimal(B.data, B.size);
    OruProto_FreeBuffer(&salt);
    OruProto_FreeBuffer(&B);
    return !client->extended || client->transcript.Append(data, length);
}

/* From salt and B to K, M and the H_AMK the server must send back. */
bool ComputeProof(OruSrpClient* client)
{
    const OruSrpGroup& group = client->group;
    OruSrpNum B = OruSrp_NumFromBytes(client->B.data(), client->B.size());
    if (!B)
        return false;
    /* A B that is a multiple of N would make S independent of the password
     * the server holds. */
    if (OruSrp_IsZeroModN(group, B.get()))
    {
        ORU_WLOG_WARN(TAG, "SRP server sent an unusable B");
        return false;
    }
    OruSrpNum u = OruSrp_ComputeU(group, client->hashIndex, client->extended, client->A, client->B);
    OruCCStatus status = ORU_CC_SUCCESS;
    if (!u || OruCCBigNumIsZero(&status, u.get()))
        return false;
    OruSrpNum x =
        OruSrp_ComputeX(client->hashIndex, client->salt, client->username, client->password);
    OruSrpNum k = OruSrp_ComputeK(group, client->hashIndex, client->extended);
    if (!x || !k)
        return false;
    OruSrpNum S = OruSrp_ComputeClientS(group, B.get(), k.get(), x.get(), client->a.get(), u.get());
    return S && OruSrp_ComputeSessionKey(client->hashIndex, S.get(), client->K) &&
           OruSrp_ComputeM(group, client->hashIndex, client->username, client->salt, client->A,
                           client->B, client->K, client->M) &&
           OruSrp_ComputeHamk(client->hashIndex, client->A, client->M, client->K, client->hamk);
}

/* Message 3: M, sealed with the transcript's MAC in the extended variant. */
int BuildProof(OruSrpClient* client, uint8_t** out, size_t* outLength)
{
    if (OruSrp_BuildDigestMessage(client, 3, client->M, out, outLength) != 1)
        return -1;
    client->step = 2;
    return 1;
}

/* Message 4: checks the MAC (extended), then H_AMK. */
int CheckServerProof(OruSrpClient* client, const uint8_t* data, size_t length)
{
    const int checked = OruSrp_CheckDigestMessage(client, 4, data, length, client->hamk);
    if (checked < 0)
        return -1;
    if (checked == 0)
    {
        ORU_WLOG_WARN(TAG, "SRP server proof mismatch");
        return -1;
    }
    client->authenticated = true;
    client->step = 3;
    return 0;
}

} // namespace

OruSrpClient* OruSrpClient_New(void) { return new (std::nothrow) OruSrpClient; }

void OruSrpClient_Free(OruSrpClient* client) { delete client; }

int OruSrpClient_Init(OruSrpClient* client, BOOL extended, const char* username,
                      const char* password)
{
    if (!client || !username || !password)
        return -1;
    char* user = strdup(username);
    char* secret = strdup(password);
    if (!user || !secret)
    {
        free(user);
        OruSecret_FreeText(secret);
        return -1;
    }
    free(client->username);
    OruSecret_FreeText(client->password);
    client->username = user;
    client->password = secret;
    client->hashIndex = ORU_SRP_HASH_SHA256;
    client->groupIndex = ORU_SRP_GROUP_2048;
    client->extended = extended != FALSE;
    if (!OruSrp_LoadGroup(client->groupIndex, &client->group))
        return -1;
    client->a = OruSrp_RandomNum(client->group.nLength);
    OruSrpNum A = client->a ? OruSrp_ComputeV(client->group, client->a.get()) : nullptr;
    if (!A)
        return -1;
    client->A = OruSrp_NumToBytes(A.get());
    return client->A.empty() ? -1 : 1;
}

int OruSrpClient_Authenticate(OruSrpClient* client, const uint8_t* data, size_t length,
                              uint8_t** out, size_t* outLength)
{
    if (!client || !out || !outLength)
        return -1;
    *out = nullptr;
    *outLength = 0;
    const bool hasData = data && length > 0;
    switch (client->step)
    {
    case 0:
        if (hasData || client->A.empty())
            return -1;
        return BuildHello(client, out, outLength);
    case 1:
        if (!hasData || !ReadChallenge(client, data, length) || !ComputeProof(client))
            return -1;
        return BuildProof(client, out, outLength);
    case 2:
        if (!hasData)
            return -1;
        return CheckServerProof(client, data, length);
    default:
        return -1;
    }
}
