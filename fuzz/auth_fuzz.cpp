/*
 * Fuzz target: authentication messages. One side's authentication object
 * receives AUTHENTICATE bodies from the peer and runs the mechanism they
 * carry (SRP, prompt for permission, delegated credentials). The first
 * byte sets it up: bit 0 sharer (else viewer), bit 1 the extended SRP
 * variant, bits 2-3 the type both sides list first (PFP, SRP or SRD). The
 * rest is a series of [u16 length][body] records.
 */
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "auth/auth.h"
#include "auth/pfp.h"
#include "auth/srd_credentials.h"
#include "utils/stream.h"
#include "fuzz/fuzz_support.h"

namespace
{

int Write(void*, const uint8_t*, size_t length) { return static_cast<int>(length); }

/* The local user refuses every prompt and every logon. */
int Refuse(void*, OruPfp*, const ORU_PFP_REQUEST*) { return -1; }
int RefuseLogon(void*, OruSrd*, const char*, const char*) { return -1; }

int OnServerBegin(void* context)
{
    auto* auth = static_cast<OruAuth*>(context);
    if (OruAuth_Init(auth) < 1)
        return -1;
    if (OruPfp* pfp = OruAuth_GetPfp(auth))
        (void)OruPfp_RegisterCallback(pfp, "OnPfpNegotiate", OruCallback_Proc(&Refuse), nullptr);
    if (OruSrd* srd = OruAuth_GetSrd(auth))
        (void)OruSrd_RegisterCallback(srd, "OnLogon", OruCallback_Proc(&RefuseLogon), nullptr);
    return 1;
}

int OnServerAuthenticating(void* context)
{
    return OruAuth_SetPassword(static_cast<OruAuth*>(context), "secret") ? 1 : -1;
}

int Credentials(void*, ORU_AUTH_CREDENTIALS* record)
{
    record->kind = ORU_AUTH_CRED_TYPE_PASSWORD;
    snprintf(record->username, sizeof(record->username), "%s", "alice");
    snprintf(record->password, sizeof(record->password), "%s", "secret");
    return 1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    OruFuzz_Init();
    if (size < 1)
        return 0;
    const bool sharer = (data[0] & 1) != 0;
    OruAuth* auth = OruAuth_New(sharer ? ORU_AUTH_SIDE_SERVER : ORU_AUTH_SIDE_CLIENT);
    if (!auth)
        return 0;
    const uint8_t orders[4][3] = {{2, 1, 8}, {1, 2, 8}, {8, 2, 1}, {2, 8, 1}};
    const uint8_t* list = orders[(data[0] >> 2) & 3];
    const uint32_t flags = (data[0] & 2) ? 1 : 0;
    OruAuth_SetLocalFlags(auth, flags);
    OruAuth_SetLocalList(auth, list, 3);
    OruAuth_SetRemoteFlags(auth, flags);
    OruAuth_SetRemoteList(auth, list, 3);
    (void)OruAuth_SetType(auth, list[0]);
    bool ready = OruAuth_RegisterCallback(auth, "Write", OruCallback_Proc(&Write), nullptr);
    if (sharer)
    {
        ready = ready &&
                OruAuth_RegisterCallback(auth, "OnServerBegin", OruCallback_Proc(&OnServerBegin),
                                         auth) &&
                OruAuth_RegisterCallback(auth, "OnServerAuthenticating",
                                         OruCallback_Proc(&OnServerAuthenticating), auth);
    }
    else
    {
        ready = ready && OruAuth_RegisterCallback(auth, "Credentials",
                                                  OruCallback_Proc(&Credentials), nullptr);
        ready = ready && OruAuth_Begin(auth) > 0;
    }
    for (size_t at = 1; ready && at + 2 <= size;)
    {
        const size_t length = data[at] | static_cast<size_t>(data[at + 1]) << 8;
        at += 2;
        if (length > size - at)
            break;
        OruStream stream{};
        if (!OruStream_Init(&stream, const_cast<uint8_t*>(data + at), length, FALSE))
            break;
        const int handled = OruAuth_RecvMsg(auth, &stream);
        OruStream_Uninit(&stream);
        at += length;
        if (handled < 0 || OruAuth_GetState(auth) >= ORU_AUTH_STATE_SUCCESS)
            break;
    }
    OruAuth_Free(auth);
    return 0;
}
