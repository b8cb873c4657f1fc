/*
 * The directory client's part of the service link's tables
 * (OruServiceDirectoryOps in session/service.h): its snapshot of the
 * directory state and the OAuth client's texts that machine registration
 * sends. The application installs it once at start
 * (OruService_SetDirectoryOps(&OruDirectory_ServiceOps())).
 */
#pragma once

#include "directory/kiln_client_info.h"
#include "directory/oauth_client.h"
#include "session/service.h"

/* The table; static, lives as long as the program. */
inline const OruServiceDirectoryOps& OruDirectory_ServiceOps()
{
    static const OruServiceDirectoryOps ops = {
        OruKilnClientInfo_New,      OruKilnClientInfo_Free,       OruKilnClientInfo_GetLocalId,
        OruKilnClientInfo_GetUrl,   OruOAuthClient_GetDeviceCode, OruOAuthClient_GetBaseUrl,
        OruOAuthClient_GetClientId, OruOAuthClient_GetScope,
    };
    return ops;
}
