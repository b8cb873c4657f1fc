/*
 * Display names of the authentication type ids, for traces and the user
 * interface. Any thread; no state.
 */
#include "auth/auth_type.h"

const char* OruAuth_GetTypeName(uint32_t type)
{
    switch (type)
    {
    case ORU_AUTH_TYPE_NONE:
        return "None";
    case ORU_AUTH_TYPE_PFP:
        return "PFP";
    case ORU_AUTH_TYPE_SRP:
        return "SRP";
    case ORU_AUTH_TYPE_NTLM:
        return "NTLM";
    case ORU_AUTH_TYPE_SRD:
        return "SRD";
    default:
        return "Unknown";
    }
}
