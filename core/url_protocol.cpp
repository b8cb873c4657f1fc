/*
 * "quor" URLs, link-service URLs and key URLs; see url_protocol.h.
 */
#include "core/url_protocol.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/settings_accessors.h"
#include "rtc/url.h"
#include "utils/secret.h"
#include "utils/string.h"

namespace
{

constexpr const char* kInvitationPrefix = "inv+";
constexpr const char* kUniquePrefix = "uni+";
constexpr const char* kPasswordName = "password";
constexpr const char* kKeyPrefix = "/key";
constexpr int32_t kHttpsPort = 443;

/* Frees the parts of a split URL, wiping the query first: it may hold a
 * password. */
void FreeSplit(OruUrl* url)
{
    if (url->query)
        OruSecret_Wipe(url->query, strlen(url->query));
    OruUrl_Free(url);
}

/* "scheme://host[:port]path" at full length; the port only when it is not
 * 0. NULL when memory runs out. */
char* MakeUrl(const char* scheme, const char* host, int32_t port, const char* path)
{
    char* text = nullptr;
    const int written =
        port != 0 ? asprintf(&text, "%s://%s:%d%s", scheme, host, static_cast<int>(port), path)
                  : asprintf(&text, "%s://%s%s", scheme, host, path);
    return written < 0 ? nullptr : text;
}

/* The link-service URL of text. */
char* MakeLinkServiceUrl(const char* text)
{
    char* url = nullptr;
    if (asprintf(&url, "https://%s/%s", ORU_LINK_SERVICE_HOST, text) < 0)
        return nullptr;
    return url;
}

/* The link of an "inv+" or "uni+" URL: the rebuilt URL after its first '+',
 * with one trailing '/' removed. */
char* LinkOf(const OruUrl& url)
{
    char* rebuilt = MakeUrl(url.scheme, url.host, url.port, url.path);
    if (!rebuilt)
        return nullptr;
    const char* plus = strchr(rebuilt, '+');
    char* link = nullptr;
    if (plus)
    {
        size_t length = strlen(plus + 1);
        if (length > 0 && plus[length] == '/')
            length--;
        link = OruString_Strndup(plus + 1, length);
    }
    free(rebuilt);
    return link;
}

/* When the name before the query's first '=' is "password", *password
 * receives a copy of everything after that '=', further parameters
 * included; otherwise it stays NULL. *failed is set when the copy could not
 * be made. The query is cut in place. */
void PasswordOf(OruUrl* url, char** password, bool* failed)
{
    *password = nullptr;
    *failed = false;
    if (!url->query)
        return;
    OruUrlQueryPair pair{};
    if (OruUrl_ParseQuery(url, '&', 1, &pair) != 1 || !pair.value ||
        strcmp(pair.name, kPasswordName) != 0)
        return;
    *password = OruSecret_CopyText(pair.value, failed);
}

} // namespace

BOOL OruUrlProtocol_Parse(OruUrlProtocol** out, const char* text)
{
    if (!text)
        return FALSE;
    OruUrl url{};
    if (OruUrl_Split(text, &url, ORU_URL_ALLOW_PORT_ZERO) != 1)
        return FALSE;
    if (!url.scheme || !OruString_IEquals(url.scheme, ORU_URL_PROTOCOL_SCHEME))
    {
        FreeSplit(&url);
        return FALSE;
    }
    if (!out)
    {
        FreeSplit(&url);
        return TRUE;
    }

    auto* record = static_cast<OruUrlProtocol*>(calloc(1, sizeof(OruUrlProtocol)));
    bool ok = record != nullptr;
    if (ok)
    {
        const bool invitation = strncmp(url.host, kInvitationPrefix, 4) == 0;
        const bool unique = strncmp(url.host, kUniquePrefix, 4) == 0;
        if (invitation || unique)
        {
            record->kind = invitation ? ORU_URL_PROTOCOL_INVITATION : ORU_URL_PROTOCOL_UNIQUE;
            record->link = LinkOf(url);
            ok = record->link != nullptr;
        }
        else
        {
            record->kind = ORU_URL_PROTOCOL_TARGET_ID;
            record->targetId = strdup(url.host);
            ok = record->targetId != nullptr;
        }
    }
    if (ok)
    {
        bool failed = false;
        PasswordOf(&url, &record->password, &failed);
        ok = !failed;
    }
    FreeSplit(&url);
    if (!ok)
    {
        OruUrlProtocol_Free(record);
        return FALSE;
    }
    *out = record;
    return TRUE;
}

void OruUrlProtocol_Free(OruUrlProtocol* record)
{
    if (!record)
        return;
    free(record->targetId);
    OruSecret_FreeText(record->password);
    free(record->link);
    free(record);
}

const char* OruUrlProtocol_GetTargetId(const OruUrlProtocol* record)
{
    return record ? record->targetId : nullptr;
}

const char* OruUrlProtocol_GetPassword(const OruUrlProtocol* record)
{
    return record ? record->password : nullptr;
}

const char* OruUrlProtocol_GetLink(const OruUrlProtocol* record)
{
    return record ? record->link : nullptr;
}

int OruUrlProtocol_Expand(const OruUrlProtocol* record, OruSettings* settings)
{
    if (!record || !settings)
        return -1;
    if (record->password && !OruSettings_SetTargetPassword(settings, record->password))
        return -1;
    switch (record->kind)
    {
    case ORU_URL_PROTOCOL_UNIQUE:
        if (!OruSettings_SetUniqueLink(settings, record->link) ||
            !OruSettings_SetInvitationLink(settings, nullptr))
            return -1;
        return 1;
    case ORU_URL_PROTOCOL_INVITATION:
        if (!OruSettings_SetInvitationLink(settings, record->link) ||
            !OruSettings_SetUniqueLink(settings, nullptr))
            return -1;
        return 1;
    case ORU_URL_PROTOCOL_TARGET_ID:
        OruSettings_SetTargetId(settings, record->targetId);
        return 1;
    default:
        return 0;
    }
}

char* OruUrlProtocol_CreateUrl(const char* text)
{
    if (!text)
        return nullptr;
    OruUrl url{};
    if (OruUrl_Split(text, &url, ORU_URL_ALLOW_NO_SCHEME) != 1)
        return MakeLinkServiceUrl(text);

    char* result = nullptr;
    if (!url.scheme)
    {
        if (strchr(text, '/'))
        {
            if (asprintf(&result, "https://%s", text) < 0)
                result = nullptr;
        }
        else
        {
            result = MakeLinkServiceUrl(text);
        }
    }
    else if (strcmp(url.scheme, ORU_URL_PROTOCOL_SCHEME) == 0)
    {
        /* The host part holds no "://", so this goes one level deep only. */
        result = OruUrlProtocol_CreateUrl(url.host);
    }
    else
    {
        result = strdup(text);
    }
    FreeSplit(&url);
    return result;
}

char* OruUrlProtocol_CreateKeyUrl(const char* url)
{
    if (!url)
        return nullptr;
    OruUrl parts{};
    if (OruUrl_Split(url, &parts, 0) != 1)
        return nullptr;
    char* result = nullptr;
    if (parts.scheme && strcmp(parts.scheme, "https") == 0 && strlen(parts.path) > 1)
    {
        char* path = nullptr;
        if (asprintf(&path, "%s%s", kKeyPrefix, parts.path) >= 0)
        {
            result =
                MakeUrl(parts.scheme, parts.host, parts.port == kHttpsPort ? 0 : parts.port, path);
            free(path);
        }
    }
    FreeSplit(&parts);
    return result;
}
