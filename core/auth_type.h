/*
 * Authentication type ids and their display names. A session announces the
 * methods it offers as these one-byte ids in its NEGOTIATE message, and the
 * message trace of the session protocol prints each id with its name. The
 * ids belong to the session protocol, which the authentication mechanisms
 * (auth/) build on, so they live here, below them. Any thread; nothing here
 * keeps state, locks or logs, and nothing depends on other modules.
 */
#pragma once

#include <cstdint>

/* Authentication type ids, one byte on the wire. NTLM is a name only: no
 * method stands behind it. */
enum OruAuthType : uint32_t
{
    ORU_AUTH_TYPE_NONE = 0,
    ORU_AUTH_TYPE_PFP = 1,
    ORU_AUTH_TYPE_SRP = 2,
    ORU_AUTH_TYPE_NTLM = 4,
    ORU_AUTH_TYPE_SRD = 8,
};

/* The display name of a type id: "None", "PFP", "SRP", "NTLM", "SRD" for 0,
 * 1, 2, 4 and 8, and "Unknown" for every other value. Never NULL; the text is
 * static. */
inline const char* OruAuth_GetTypeName(uint32_t type)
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
