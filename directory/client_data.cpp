/*
 * Client data at the link service; see client_data.h.
 */
#include "directory/client_data.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "directory/link_service.h"
#include "core/settings_accessors.h"
#include "core/url_protocol.h"
#include "utils/guid.h"
#include "utils/json.h"

struct OruClientData
{
    GUID guid = {};
    char* url = nullptr;
    OruJsonValue* document = nullptr;
    OruJsonValue* object = nullptr;
};

namespace
{

bool IsSuccess(long status) { return status >= 200 && status < 300; }

/* Copies the stored target id when the stored directory URL matches. */
BOOL CopyTargetId(OruClientData* data, const char* kilnUrl, char* buffer, size_t size)
{
    const char* stored = OruClientData_GetKilnUrl(data);
    const char* targetId = OruClientData_GetTargetId(data);
    if (!stored || !targetId || strcasecmp(stored, kilnUrl) != 0)
        return FALSE;
    snprintf(buffer, size, "%s", targetId);
    return TRUE;
}

} // namespace

OruClientData* OruClientData_New(const GUID* guid)
{
    auto* data = new (std::nothrow) OruClientData;
    if (!data)
        return nullptr;
    if (guid && !OruGuid_IsNil(guid))
        data->guid = *guid;
    data->document = OruJson_NewObject();
    data->object = data->document;
    if (!data->document)
    {
        OruClientData_Free(data);
        return nullptr;
    }
    return data;
}

void OruClientData_Free(OruClientData* data)
{
    if (!data)
        return;
    free(data->url);
    OruJson_Free(data->document);
    delete data;
}

int OruClientData_SetGuid(OruClientData* data, const GUID* guid)
{
    if (!data || !guid || OruGuid_IsNil(guid))
        return -1;
    data->guid = *guid;
    return 1;
}

BOOL OruClientData_GetGuid(OruClientData* data, GUID* guid)
{
    if (!data || !guid)
        return FALSE;
    *guid = data->guid;
    return TRUE;
}

const char* OruClientData_GetUrl(OruClientData* data)
{
    if (!data)
        return nullptr;
    /* Without a GUID there is no key of ours to read or write. */
    if (!data->url && !OruGuid_IsNil(&data->guid))
    {
        char text[ORU_GUID_STRING_SIZE] = {};
        (void)OruGuid_BinToStr(&data->guid, text, 0);
        const std::string url = OruLinkService_GetBaseUrl() + "/key/" + text;
        if (url.size() < 512)
            data->url = strdup(url.c_str());
    }
    return data->url;
}

BOOL OruClientData_SetUrl(OruClientData* data, const char* url)
{
    if (!data)
        return FALSE;
    char* copy = url ? strdup(url) : nullptr;
    if (url && !copy)
        return FALSE;
    free(data->url);
    data->url = copy;
    return TRUE;
}

const char* OruClientData_GetTargetId(OruClientData* data)
{
    return data ? OruJson_ObjectGetString(data->object, "targetId") : nullptr;
}

BOOL OruClientData_SetTargetId(OruClientData* data, const char* text)
{
    return data && data->object && text &&
                   OruJson_ObjectSetString(data->object, "targetId", text) == 1
               ? TRUE
               : FALSE;
}

const char* OruClientData_GetKilnUrl(OruClientData* data)
{
    return data ? OruJson_ObjectGetString(data->object, "kilnUrl") : nullptr;
}

BOOL OruClientData_SetKilnUrl(OruClientData* data, const char* text)
{
    return data && data->object && text &&
                   OruJson_ObjectSetString(data->object, "kilnUrl", text) == 1
               ? TRUE
               : FALSE;
}

int OruClientData_Fetch(OruClientData* data)
{
    const char* url = OruClientData_GetUrl(data);
    if (!url)
        return -1;
    OruLinkServiceReply reply;
    if (!OruLinkService_Request(url, FALSE, "", {"Content-Type: application/json"}, &reply) ||
        reply.transfer != 0 || reply.overflow)
        return -1;
    /* Nothing stored under the key yet: the empty document stands. */
    if (reply.status == 404)
        return 0;
    if (!IsSuccess(reply.status))
        return -1;
    OruJsonValue* value = OruJson_Parse(reply.body.c_str(), reply.body.size(), 0);
    if (!value)
        return 0;
    OruJson_Free(data->document);
    data->document = value;
    data->object = OruJson_Type(value) == ORU_JSON_OBJECT ? value : nullptr;
    return 1;
}

int OruClientData_Store(OruClientData* data)
{
    const char* url = OruClientData_GetUrl(data);
    if (!url)
        return -1;
    std::unique_ptr<char, decltype(&free)> text(OruJson_Serialize(data->document, 0), free);
    if (!text)
        return -1;
    OruLinkServiceReply reply;
    if (!OruLinkService_Request(url, TRUE, text.get(),
                                {"Content-Type: application/json", "Tollgate-Expiration: 0"},
                                &reply))
        return -1;
    return reply.transfer == 0 && IsSuccess(reply.status) ? 1 : -1;
}

BOOL OruClientData_GetTargetIdForKilnUrl(OruClientData* data, const char* kilnUrl, char* buffer,
                                         size_t size)
{
    if (!data || !kilnUrl || !buffer || size == 0 || OruClientData_Fetch(data) != 1)
        return FALSE;
    return CopyTargetId(data, kilnUrl, buffer, size);
}

BOOL OruClientData_PersistTargetId(const GUID* guid, const char* kilnUrl, const char* targetId)
{
    if (!guid || OruGuid_IsNil(guid) || !kilnUrl || !targetId)
        return FALSE;
    std::unique_ptr<OruClientData, decltype(&OruClientData_Free)> data(OruClientData_New(guid),
                                                                       OruClientData_Free);
    if (!data || OruClientData_Fetch(data.get()) < 0)
        return FALSE;
    /* A stored document that is no object is replaced by a new one. */
    if (!data->object)
    {
        OruJson_Free(data->document);
        data->document = OruJson_NewObject();
        data->object = data->document;
    }
    if (!OruClientData_SetKilnUrl(data.get(), kilnUrl) ||
        !OruClientData_SetTargetId(data.get(), targetId))
        return FALSE;
    return OruClientData_Store(data.get()) == 1 ? TRUE : FALSE;
}

BOOL OruClientData_RetrieveTargetId(const GUID* guid, const char* kilnUrl, char* buffer,
                                    size_t size)
{
    if (!guid || OruGuid_IsNil(guid) || !kilnUrl || !buffer || size == 0)
        return FALSE;
    std::unique_ptr<OruClientData, decltype(&OruClientData_Free)> data(OruClientData_New(guid),
                                                                       OruClientData_Free);
    return data ? OruClientData_GetTargetIdForKilnUrl(data.get(), kilnUrl, buffer, size) : FALSE;
}

int OruClientData_LoadClientData(const char* link, const char* kilnUrl, OruSettings* settings)
{
    if (!settings || !kilnUrl || !link)
        return -1;
    std::unique_ptr<OruClientData, decltype(&OruClientData_Free)> data(OruClientData_New(nullptr),
                                                                       OruClientData_Free);
    std::unique_ptr<char, decltype(&free)> url(OruUrlProtocol_CreateUrl(link), free);
    std::unique_ptr<char, decltype(&free)> keyUrl(
        url ? OruUrlProtocol_CreateKeyUrl(url.get()) : nullptr, free);
    if (!data || !keyUrl || !OruClientData_SetUrl(data.get(), keyUrl.get()))
        return -1;
    char targetId[ORU_CLIENT_DATA_TARGET_ID_MAX + 1] = {};
    if (!OruClientData_GetTargetIdForKilnUrl(data.get(), kilnUrl, targetId, sizeof(targetId)))
        return -1;
    OruSettings_SetTargetId(settings, targetId);
    return 1;
}
