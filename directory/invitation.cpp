/*
 * Invitations and the sharer's password rule; see invitation.h.
 */
#include "directory/invitation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <algorithm>
#include <memory>
#include <new>
#include <string>

#include "auth/credentials.h"
#include "core/auth_type.h"
#include "directory/link_service.h"
#include "directory/oauth_util.h"
#include "core/settings_accessors.h"
#include "core/url_protocol.h"
#include "analytics/analytics.h"
#include "utils/guid.h"
#include "utils/json.h"
#include "utils/secret.h"
#include "utils/string.h"

struct OruInvitation
{
    char link[ORU_INVITATION_LINK_SIZE];
    OruJsonValue* value;
    OruJsonValue* object;
};

namespace
{

std::mutex gHeldLock;
OruInvitation* gHeld = nullptr;

bool IsSuccess(long status) { return status >= 200 && status < 300; }

/* Replaces the document; the object is NULL when the value is no object. */
void TakeDocument(OruInvitation* invitation, OruJsonValue* value)
{
    OruJson_Free(invitation->value);
    invitation->value = value;
    invitation->object = OruJson_Type(value) == ORU_JSON_OBJECT ? value : nullptr;
}

} // namespace

OruInvitation* OruInvitation_New(void)
{
    auto* invitation = static_cast<OruInvitation*>(calloc(1, sizeof(OruInvitation)));
    if (!invitation)
        return nullptr;
    (void)OruAnalytics_LogInvitationEvent("create");
    if (!OruInvitation_Init(invitation))
    {
        OruInvitation_Free(invitation);
        return nullptr;
    }
    return invitation;
}

BOOL OruInvitation_Init(OruInvitation* invitation)
{
    if (!invitation)
        return FALSE;
    TakeDocument(invitation, OruJson_NewObject());
    if (!invitation->object)
        return FALSE;
    char password[ORU_INVITATION_PASSWORD_LENGTH + 1] = {};
    const bool drawn =
        OruCredentials_GeneratePassword(password, ORU_INVITATION_PASSWORD_LENGTH, TRUE) > 0;
    const BOOL stored = drawn && OruInvitation_SetString(invitation, "password", password);
    OruSecret_Wipe(password, sizeof(password));
    GUID guid = {};
    const BOOL generated = OruGuid_Generate(&guid);
    return stored && generated && OruInvitation_SetId(invitation, &guid) ? TRUE : FALSE;
}

void OruInvitation_Uninit(OruInvitation* invitation)
{
    if (invitation)
        TakeDocument(invitation, nullptr);
}

void OruInvitation_Free(OruInvitation* invitation)
{
    if (!invitation)
        return;
    OruInvitation_Uninit(invitation);
    free(invitation);
}

BOOL OruInvitation_SetString(OruInvitation* invitation, const char* key, const char* text)
{
    return invitation && invitation->object && key && text &&
                   OruJson_ObjectSetString(invitation->object, key, text) == 1
               ? TRUE
               : FALSE;
}

BOOL OruInvitation_SetTargetId(OruInvitation* invitation, const char* text)
{
    return OruInvitation_SetString(invitation, "targetId", text);
}

BOOL OruInvitation_SetKilnUrl(OruInvitation* invitation, const char* text)
{
    return OruInvitation_SetString(invitation, "kilnUrl", text);
}

const char* OruInvitation_GetString(OruInvitation* invitation, const char* key, BOOL* found)
{
    const char* text =
        invitation && key ? OruJson_ObjectGetString(invitation->object, key) : nullptr;
    if (found)
        *found = text ? TRUE : FALSE;
    return text;
}

const char* OruInvitation_GetTargetId(OruInvitation* invitation)
{
    return OruInvitation_GetString(invitation, "targetId", nullptr);
}

const char* OruInvitation_GetKilnUrl(OruInvitation* invitation)
{
    return OruInvitation_GetString(invitation, "kilnUrl", nullptr);
}

const char* OruInvitation_GetPassword(OruInvitation* invitation)
{
    return OruInvitation_GetString(invitation, "password", nullptr);
}

BOOL OruInvitation_HasPassword(OruInvitation* invitation)
{
    return OruInvitation_GetPassword(invitation) ? TRUE : FALSE;
}

const char* OruInvitation_GetId(OruInvitation* invitation, GUID* guid)
{
    const char* text = OruInvitation_GetString(invitation, "id", nullptr);
    GUID parsed = {};
    if (text && guid && OruGuid_StrToBin(text, &parsed))
        *guid = parsed;
    return text;
}

BOOL OruInvitation_SetId(OruInvitation* invitation, const GUID* guid)
{
    char text[ORU_GUID_STRING_SIZE] = {};
    if (!guid || !OruGuid_BinToStr(guid, text, 0))
        return FALSE;
    return OruInvitation_SetString(invitation, "id", text);
}

const char* OruInvitation_GetQuorLink(OruInvitation* invitation)
{
    return invitation ? invitation->link : nullptr;
}

void OruInvitation_SetQuorLink(OruInvitation* invitation, const char* text)
{
    if (invitation)
        snprintf(invitation->link, sizeof(invitation->link), "%s", text ? text : "");
}

int OruInvitation_Parse(OruInvitation* invitation, const char* text)
{
    if (!invitation || !text)
        return -1001;
    OruJsonValue* value = OruJson_Parse(text, strlen(text), 0);
    if (!value)
        return -1001;
    if (OruJson_Type(value) != ORU_JSON_OBJECT)
    {
        OruJson_Free(value);
        return -1002;
    }
    TakeDocument(invitation, value);
    return 1;
}

int OruInvitation_Create(OruInvitation* invitation)
{
    char* text = invitation ? OruJson_Serialize(invitation->value, 0) : nullptr;
    if (!text)
        return -1001;
    const std::string body = text;
    OruSecret_FreeText(text);
    const std::string url = OruLinkService_GetBaseUrl() + "/inv";
    const std::vector<std::string> headers = {
        "Content-Type: application/json", "Tollgate-IdParam: id",
        "Tollgate-DstUrl: " + OruLinkService_GetInvitationPageUrl()};
    OruLinkServiceReply reply;
    if (url.size() >= 512 || !OruLinkService_Request(url, TRUE, body, headers, &reply))
        return -1001;
    /* An error page is no link. */
    if (reply.transfer != 0 || !IsSuccess(reply.status))
        return -1002;
    if (reply.overflow)
        return -1003;
    char* link = OruString_TrimAll(reply.body.c_str(), " \r\n", 3);
    if (!link)
        return -1003;
    OruInvitation_SetQuorLink(invitation, link);
    free(link);
    return 1;
}

int OruInvitation_Fetch(OruInvitation* invitation, const char* link)
{
    std::unique_ptr<char, decltype(&free)> url(OruUrlProtocol_CreateUrl(link), free);
    if (!url)
        return -1000;
    if (!invitation || !OruOAuthUtil_IsHttpsUrl(url.get()))
        return -1001;
    std::unique_ptr<char, decltype(&free)> keyUrl(OruUrlProtocol_CreateKeyUrl(url.get()), free);
    if (!keyUrl)
        return -1002;
    OruLinkServiceReply reply;
    if (!OruLinkService_Request(keyUrl.get(), FALSE, "", {}, &reply))
        return -1001;
    /* The service not reached at all is told apart from its refusal. */
    if (reply.transfer != 0)
        return ORU_INVITATION_UNREACHABLE;
    if (!IsSuccess(reply.status))
        return -1003;
    if (reply.overflow)
        return -1004;
    OruJsonValue* value = OruJson_Parse(reply.body.c_str(), reply.body.size(), 0);
    if (OruJson_Type(value) != ORU_JSON_OBJECT)
    {
        OruJson_Free(value);
        return -1005;
    }
    TakeDocument(invitation, value);
    (void)OruAnalytics_LogInvitationEvent("open");
    return 1;
}

int OruInvitation_LoadInvitation(const char* link, OruSettings* settings)
{
    if (!settings)
        return -1;
    OruInvitation* invitation = OruInvitation_New();
    if (!invitation)
        return -1;
    const int fetched = OruInvitation_Fetch(invitation, link);
    if (fetched <= 0)
    {
        OruInvitation_Free(invitation);
        return fetched;
    }
    const char* targetId = OruInvitation_GetTargetId(invitation);
    const char* kilnUrl = OruInvitation_GetKilnUrl(invitation);
    const char* password = OruInvitation_GetPassword(invitation);
    const char* id = OruInvitation_GetString(invitation, "id", nullptr);
    char user[46] = {};
    snprintf(user, sizeof(user), "%s%s", ORU_INVITATION_USER_PREFIX, id ? id : "");
    int result = 1;
    if (targetId)
        OruSettings_SetTargetId(settings, targetId);
    if (kilnUrl && OruSettings_SetKilnUrl(settings, kilnUrl) < 0)
        result = -1;
    if (password)
    {
        if (!OruSettings_SetTargetPassword(settings, password))
            result = -1;
        OruSettings_SetAuthenticationType(settings, ORU_AUTH_TYPE_SRP);
    }
    if (OruSettings_SetTargetUsername(settings, user) < 0)
        result = -1;
    OruInvitation_Free(invitation);
    return result;
}

void OruInvitation_Hold(OruInvitation* invitation)
{
    OruInvitation* previous = nullptr;
    {
        std::lock_guard<std::mutex> guard(gHeldLock);
        previous = gHeld;
        gHeld = invitation;
    }
    if (previous != invitation)
        OruInvitation_Free(previous);
}

int OruInvitation_SelectSrpPassword(const char* username, const char* personal, char* buffer,
                                    size_t size)
{
    if (!buffer || size == 0)
        return -1;
    buffer[0] = '\0';
    std::string password;
    int which = 0;
    {
        std::lock_guard<std::mutex> guard(gHeldLock);
        const char* held = OruInvitation_GetPassword(gHeld);
        const char* id = OruInvitation_GetString(gHeld, "id", nullptr);
        const size_t prefix = strlen(ORU_INVITATION_USER_PREFIX);
        /* Only the held invitation's own user name opens it. */
        if (held && id && username && strncmp(username, ORU_INVITATION_USER_PREFIX, prefix) == 0 &&
            strcmp(username + prefix, id) == 0)
        {
            password = held;
            which = 1;
        }
    }
    if (which == 0)
        password = personal ? personal : "";
    if (password.size() >= size)
    {
        OruSecret_Wipe(password.data(), password.size());
        return -1;
    }
    memcpy(buffer, password.c_str(), password.size() + 1);
    OruSecret_Wipe(password.data(), password.size());
    return which;
}
