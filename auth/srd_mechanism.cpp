/*
 * Delegated-credentials rounds of the authentication object (see
 * srd_mechanism.h). Session receive thread; no lock.
 */
#include "auth/srd_mechanism.h"

#include <cstdlib>

#include "utils/log_macros.h"

#define TAG "OruAuth"

OruSrd* OruAuthSrd_Create(uint8_t side, const char* username, const char* password,
                          const char* newPassword)
{
    const bool server = side != 0;
    OruSrd* srd = OruSrd_New(server ? 1 : 0, 0);
    if (!srd || server)
        return srd;
    const int packed = newPassword
                           ? OruSrd_SetChangeCredentials(srd, username, password, newPassword, 0)
                           : OruSrd_SetCredentials(srd, username, password);
    if (packed < 1)
    {
        ORU_WLOG_WARN(TAG, "No credentials to delegate");
        OruSrd_Free(srd);
        return nullptr;
    }
    return srd;
}

int OruAuthSrd_ServerExchange(OruSrd* srd, const uint8_t* data, size_t length, uint8_t** out,
                              size_t* outLength)
{
    if (!srd)
        return -1;
    return OruSrd_Authenticate(srd, data, length, out, outLength);
}

int OruAuthSrd_ServerLogon(OruSrd* srd, uint8_t** out, size_t* outLength)
{
    if (!srd)
        return -1;
    const char* username = OruSrd_GetUsername(srd);
    const char* password = OruSrd_GetPassword(srd);
    int verdict;
    if (OruSrd_IsChangeBlob(srd))
        verdict = OruSrd_OnChangePassword(srd, username, password, OruSrd_GetNewPassword(srd));
    else
        verdict = OruSrd_OnLogon(srd, username, password);
    /* Only an explicit 0 logs on: any other answer would leave the round
     * waiting for a message that never comes. */
    if (verdict != 0)
    {
        ORU_WLOG_WARN(TAG, "Delegated logon refused");
        free(*out);
        *out = nullptr;
        *outLength = 0;
        return -1;
    }
    return 0;
}
