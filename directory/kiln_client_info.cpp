/*
 * Directory client snapshots; see kiln_client_info.h.
 */
#include "directory/kiln_client_info.h"

#include <cstdlib>
#include <cstring>

#include "directory/kiln.h"

struct OruKilnClientInfo
{
    uint32_t state;
    char* localId;
    char* url;
    char* connectionInfo;
};

namespace
{
/* A copy of text, NULL for NULL; FALSE when the copy failed. */
bool CopyOrNull(const char* text, char** out)
{
    *out = text ? strdup(text) : nullptr;
    return !text || *out;
}
} // namespace

OruKilnClientInfo* OruKilnClientInfo_New(uint32_t state, const char* localId, const char* url,
                                         const char* connectionInfo)
{
    OruKilnClientInfo* info = static_cast<OruKilnClientInfo*>(calloc(1, sizeof(OruKilnClientInfo)));
    if (!info)
        return nullptr;
    info->state = state;
    if (!CopyOrNull(localId, &info->localId) || !CopyOrNull(url, &info->url) ||
        !CopyOrNull(connectionInfo, &info->connectionInfo))
    {
        OruKilnClientInfo_Free(info);
        return nullptr;
    }
    return info;
}

OruKilnClientInfo* OruKilnClientInfo_Clone(const OruKilnClientInfo* info)
{
    if (!info)
        return nullptr;
    return OruKilnClientInfo_New(info->state, info->localId, info->url, info->connectionInfo);
}

void OruKilnClientInfo_Free(OruKilnClientInfo* info)
{
    if (!info)
        return;
    free(info->localId);
    free(info->url);
    free(info->connectionInfo);
    free(info);
}

uint32_t OruKilnClientInfo_GetState(const OruKilnClientInfo* info)
{
    return info ? info->state : ORU_KILN_STATE_FAILURE;
}

const char* OruKilnClientInfo_GetLocalId(const OruKilnClientInfo* info)
{
    return info ? info->localId : nullptr;
}

const char* OruKilnClientInfo_GetUrl(const OruKilnClientInfo* info)
{
    return info ? info->url : nullptr;
}

const char* OruKilnClientInfo_GetConnectionInfo(const OruKilnClientInfo* info)
{
    return info ? info->connectionInfo : nullptr;
}
