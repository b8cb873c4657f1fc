/*
 * The SRP server (see srp.h): the sharer's side of one round. From the
 * plain password it derives a fresh salt and verifier, answers message 1
 * with message 2 and accepts message 3 only when it proves the password,
 * answering with message 4. Runs on the session's receive thread.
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

struct oru_srp_server : OruSrpRound
{
    OruSecretBytes verifier;
};

namespace
{

/* Message 1 as read: the user name (owned) and A. */
struct Hello
{
    char* user = nullptr;
    OruSrpBytes A;
    ~Hello() { free(user); }
};

/* Reads message 1. The legacy reader has codes of its own; the extended one
 * refuses every fault with -1, and also a parameter other than 18 and a
 * group it does not know, and sets the group from the length of N. */
int ReadHello(OruSrpServer* server, const uint8_t* data, size_t length, Hello* hello)
{
    const bool extended = server->extended;
    OruStream stream;
    OruSrp_ReadStream(&stream, data, length);
    if (extended)
    {
        OruSrpHeader header;
        if (!OruSrp_ReadHeader(data, length, &header) || header.type != 1)
            return -1;
        OruStream_Seek(&stream, ORU_SRP_HEADER_LENGTH);
        if (!OruStream_CheckSafeRead(&stream, ORU_SRP_PARAMETERS_LENGTH))
            return -1;
        const uint16_t nLength = OruStream_ReadU16(&stream);
        const uint16_t parameter = OruStream_ReadU16(&stream);
        OruStream_Seek(&stream, 4);
        const int groupIndex = OruSrp_GroupIndexForLength(nLength);
        if (parameter != ORU_SRP_PARAMETER || groupIndex < 0)
            return -1;
        server->groupIndex = groupIndex;
    }
    ORU_STRING user = {};
    if (OruProto_ReadString(&stream, &user) < 0)
        return extended ? -1 : ORU_SRP_ERROR_USERNAME;
    hello->user = user.text;
    ORU_BUFFER A = {};
    if (OruProto_ReadBuffer(&stream, &A) < 0)
        return extended ? -1 : ORU_SRP_ERROR_PUBLIC_KEY;
    hello->A = OruSrp_Minimal(A.data, A.size);
    OruProto_FreeBuffer(&A);
    if (extended && !server->transcript.Append(data, length))
        return -1;
    return 1;
}

/* Salt, verifier, b, B, and the values message 3 must match. */
int ComputeChallenge(OruSrpServer* server)
{
    if (!OruSrp_LoadGroup(server->groupIndex, &server->group))
        return ORU_SRP_ERROR_VERIFIER;
    const OruSrpGroup& group = server->group;
    uint8_t salt[ORU_SRP_SALT_LENGTH];
    if (!OruSrp_Random(salt, sizeof(salt)))
        return ORU_SRP_ERROR_VERIFIER;
    server->salt = OruSrp_Minimal(salt, sizeof(salt));
    OruSrpNum x =
        OruSrp_ComputeX(server->hashIndex, server->salt, server->username, server->password);
    OruSrpNum v = x ? OruSrp_ComputeV(group, x.get()) : nullptr;
    OruSrpNum A = OruSrp_NumFromBytes(server->A.data(), server->A.size());
    if (!v || !A)
        return ORU_SRP_ERROR_VERIFIER;
    server->verifier = OruSrp_NumToSecret(v.get());
    if (OruSrp_IsZeroModN(group, A.get()))
    {
        ORU_WLOG_WARN(TAG, "SRP client sent an unusable A");
        return ORU_SRP_ERROR_ZERO_PUBLIC_KEY;
    }
    OruSrpNum b = OruSrp_RandomNum(group.nLength);
    OruSrpNum k = OruSrp_ComputeK(group, server->hashIndex, server->extended);
    OruSrpNum B =
        (b && k) ? OruSrp_ComputeB(group, server->extended, k.get(), v.get(), b.get()) : nullptr;
    if (!B)
        return ORU_SRP_ERROR_VERIFIER;
    server->B = OruSrp_NumToBytes(B.get());
    OruSrpNum u = OruSrp_ComputeU(group, server->hashIndex, server->extended, server->A, server->B);
    if (!u)
        return -1;
    OruSrpNum S = OruSrp_ComputeServerS(group, A.get(), v.get(), u.get(), b.get());
    if (!S || !OruSrp_ComputeSessionKey(server->hashIndex, S.get(), server->K) ||
        !OruSrp_ComputeM(group, server->hashIndex, server->username, server->salt, server->A,
                         server->B, server->K, server->M) ||
        !OruSrp_ComputeHamk(server->hashIndex, server->A, server->M, server->K, server->hamk))
        return ORU_SRP_ERROR_VERIFIER;
    return 1;
}

/* Message 2: the salt and B. */
int BuildChallenge(OruSrpServer* server, uint8_t** out, size_t* outLength)
{
    const int noMemory = server->extended ? -1 : ORU_SRP_ERROR_NO_MEMORY_CHALLENGE;
    if (server->B.size() > UINT16_MAX)
        return -1;
    OruStreamPtr stream(OruStream_New(nullptr, 512, TRUE));
    if (!stream)
        return noMemory;
    if (server->extended && !OruSrp_WriteParameters(stream.get(), 2, server->group.nLength))
        return -1;
    const ORU_BUFFER salt = {static_cast<uint16_t>(server->salt.size()), server->salt.data()};
    const ORU_BUFFER B = {static_cast<uint16_t>(server->B.size()), server->B.data()};
    if (OruProto_WriteBuffer(stream.get(), &salt) < 0 || OruProto_WriteBuffer(stream.get(), &B) < 0)
        return noMemory;
    if (server->extended && !server->transcript.Append(OruStream_Buffer(stream.get()),
                                                       OruStream_GetPosition(stream.get())))
        return -1;
    if (!OruSrp_Output(stream.get(), out, outLength))
        return noMemory;
    server->step = 1;
    return 1;
}

int Challenge(OruSrpServer* server, const uint8_t* data, size_t length, uint8_t** out,
              size_t* outLength)
{
    Hello hello;
    const int read = ReadHello(server, data, length, &hello);
    if (read < 0)
        return read;
    if (server->username && strcmp(server->username, hello.user) != 0)
    {
        ORU_WLOG_WARN(TAG, "SRP user name differs from the expected one");
        return ORU_SRP_ERROR_USERNAME_MISMATCH;
    }
    free(server->username);
    server->username = hello.user;
    hello.user = nullptr;
    server->A = std::move(hello.A);
    const int computed = ComputeChallenge(server);
    if (computed < 0)
        return computed;
    return BuildChallenge(server, out, outLength);
}

/* Message 3: checks the MAC (extended), then M. */
int CheckClientProof(OruSrpServer* server, const uint8_t* data, size_t length)
{
    const int checked = OruSrp_CheckDigestMessage(server, 3, data, length, server->M);
    if (checked < 0)
        return -1;
    if (checked == 0)
    {
        ORU_WLOG_WARN(TAG, "SRP client proof mismatch");
        return ORU_SRP_ERROR_PROOF;
    }
    server->authenticated = true;
    return 1;
}

/* Message 4: H_AMK, sealed with the transcript's MAC in the extended
 * variant. */
int BuildServerProof(OruSrpServer* server, uint8_t** out, size_t* outLength)
{
    const int built = OruSrp_BuildDigestMessage(server, 4, server->hamk, out, outLength);
    if (built == -2)
        return server->extended ? -1 : ORU_SRP_ERROR_NO_MEMORY_PROOF;
    if (built != 1)
        return -1;
    server->step = 2;
    return 0;
}

} // namespace

OruSrpServer* OruSrpServer_New(void) { return new (std::nothrow) OruSrpServer; }

void OruSrpServer_Free(OruSrpServer* server) { delete server; }

int OruSrpServer_Init(OruSrpServer* server, BOOL extended)
{
    if (!server)
        return -1;
    server->hashIndex = ORU_SRP_HASH_SHA256;
    server->groupIndex = ORU_SRP_GROUP_2048;
    server->extended = extended != FALSE;
    return 1;
}

int OruSrpServer_Configure(OruSrpServer* server, const uint8_t* data, size_t length)
{
    if (!server)
        return -1;
    if (server->step != 0)
        return 0;
    if (!data || length == 0)
        return ORU_SRP_ERROR_NO_DATA;
    OruStream stream;
    OruSrp_ReadStream(&stream, data, length);
    if (server->extended)
    {
        OruSrpHeader header;
        if (!OruSrp_ReadHeader(data, length, &header))
            return -1002;
        if (header.type != 1)
            return -1003;
        OruStream_Seek(&stream, ORU_SRP_HEADER_LENGTH);
        if (!OruStream_CheckSafeRead(&stream, ORU_SRP_PARAMETERS_LENGTH))
            return -1004;
        OruStream_Seek(&stream, ORU_SRP_PARAMETERS_LENGTH);
    }
    ORU_STRING user = {};
    if (OruProto_ReadString(&stream, &user) < 0)
        return server->extended ? -1005 : -1006;
    free(server->username);
    server->username = user.text;
    return 1;
}

const char* OruSrpServer_GetUsername(OruSrpServer* server)
{
    return server ? server->username : nullptr;
}

int OruSrpServer_SetCredentials(OruSrpServer* server, const char* username, const char* password)
{
    if (!server)
        return -1;
    if (!password || !*password)
    {
        ORU_WLOG_WARN(TAG, "SRP refused: no password is set for this session");
        return -1;
    }
    if (server->password)
        return -1;
    char* user = nullptr;
    if (username && *username && !(user = strdup(username)))
        return -1;
    char* secret = strdup(password);
    if (!secret)
    {
        free(user);
        return -1;
    }
    server->password = secret;
    if (user)
    {
        free(server->username);
        server->username = user;
    }
    return 1;
}

int OruSrpServer_Authenticate(OruSrpServer* server, const uint8_t* data, size_t length,
                              uint8_t** out, size_t* outLength)
{
    if (!server || !out || !outLength)
        return -1;
    *out = nullptr;
    *outLength = 0;
    if (!server->password)
        return -1;
    const bool hasData = data && length > 0;
    switch (server->step)
    {
    case 0:
        if (!hasData)
            return ORU_SRP_ERROR_NO_DATA;
        return Challenge(server, data, length, out, outLength);
    case 1:
    {
        if (!hasData)
            return ORU_SRP_ERROR_NO_PROOF;
        const int checked = CheckClientProof(server, data, length);
        if (checked < 0)
            return checked;
        return BuildServerProof(server, out, outLength);
    }
    default:
        return -1;
    }
}

BOOL OruSrpServer_AwaitsProof(OruSrpServer* server) { return server && server->step == 1; }

BOOL OruSrpServer_IsAuthenticated(OruSrpServer* server) { return server && server->authenticated; }
