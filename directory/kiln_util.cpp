/*
 * Directory configuration, realm folders, state and OAuth data files; see
 * kiln_util.h.
 */
#include "directory/kiln_private.h"

#include <strings.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include <curl/curl.h>

#include "core/app.h"
#include "directory/oauth_client.h"
#include "directory/oauth_util.h"
#include "core/settings.h"
#include "rtc/url.h"
#include "utils/file.h"
#include "utils/json.h"
#include "utils/log_macros.h"
#include "utils/stream.h"
#include "utils/system_name.h"

#define TAG "OruKiln"

struct OruKilnOAuthData
{
    OruOAuthClient* client;
    char path[ORU_KILN_PATH_SIZE];
    char* popToken;
};

namespace
{

std::mutex gApiHostsLock;
std::string gApiHosts;

bool IsApiHost(const char* host)
{
    std::lock_guard<std::mutex> guard(gApiHostsLock);
    size_t start = 0;
    while (start <= gApiHosts.size())
    {
        size_t end = gApiHosts.find(',', start);
        if (end == std::string::npos)
            end = gApiHosts.size();
        std::string item = gApiHosts.substr(start, end - start);
        while (!item.empty() && item.front() == ' ')
            item.erase(item.begin());
        while (!item.empty() && item.back() == ' ')
            item.pop_back();
        if (!item.empty() && strcasecmp(item.c_str(), host) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

/* "<base>/kiln" or "<base>/kiln/<realm>" of the application's data or
 * server folder. */
int RealmPath(char* buffer, size_t size, const char* realm, bool server, bool withRealm)
{
    if (!buffer || size == 0 || (withRealm && !OruKilnUtil_IsPlainName(realm)))
        return -1;
    OruApp* app = OruApp_Get();
    const char* base =
        app ? (server ? OruApp_GetServerPath(app) : OruApp_GetDataPath(app)) : nullptr;
    int length = -1;
    if (base && base[0])
        length = withRealm ? snprintf(buffer, size, "%s/kiln/%s", base, realm)
                           : snprintf(buffer, size, "%s/kiln", base);
    OruApp_Release();
    return length > 0 && static_cast<size_t>(length) < size ? 1 : -1;
}

/* GET base "/" name into *body: 1 (status 200), -1 (failure), -2 (the
 * request could not be set up). */
int FetchDocument(const char* baseUrl, const char* name, const char* callName, std::string* body)
{
    char url[ORU_KILN_HTTP_URL_SIZE + 64];
    const int length = snprintf(url, sizeof(url), "%s/%s", baseUrl, name);
    if (length < 0 || static_cast<size_t>(length) >= sizeof(url))
        return -1;
    static const long kAccepted[] = {200, 0};
    return OruKilnUtil_HttpRequest("GET", url, callName, nullptr, nullptr, kAccepted, nullptr,
                                   body);
}

/* The ".state" path of the client's version. */
bool StatePath(OruKiln* kiln, char* path, size_t size, char* folder, size_t folderSize)
{
    const char* base = kiln->version == 2 ? kiln->dataRealmPath : kiln->serverRealmPath;
    if (!base[0])
        return false;
    snprintf(folder, folderSize, "%s", base);
    const int length = snprintf(path, size, "%s/.state", base);
    return length > 0 && static_cast<size_t>(length) < size;
}

} // namespace

BOOL OruKilnUtil_IsPlainName(const char* text)
{
    if (!text || !text[0] || strcmp(text, ".") == 0 || strcmp(text, "..") == 0)
        return FALSE;
    const size_t length = strnlen(text, ORU_KILN_NAME_SIZE + 1);
    if (length > ORU_KILN_NAME_SIZE)
        return FALSE;
    for (size_t i = 0; i < length; i++)
    {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F)
            return FALSE;
    }
    return TRUE;
}

void OruKilnUtil_SetApiHosts(const char* list)
{
    std::lock_guard<std::mutex> guard(gApiHostsLock);
    gApiHosts = list ? list : "";
}

int OruKilnUtil_GetKilnHttpUrl(char* buffer, size_t size, const char* url)
{
    if (!buffer || size == 0 || !url)
        return -1;
    OruUrl parts{};
    if (OruUrl_Split(url, &parts, 0) < 0 || !parts.scheme || !parts.host)
    {
        OruUrl_Free(&parts);
        return -1;
    }
    int length = -1;
    const char* path = parts.path ? parts.path : "";
    if (IsApiHost(parts.host))
        length = snprintf(buffer, size, "https://api.%s", parts.host);
    else if (strcasecmp(parts.scheme, "https") == 0 || strcasecmp(parts.scheme, "wss") == 0)
        length = snprintf(buffer, size, "https://%s:%d%s", parts.host, parts.port, path);
    else if (strcasecmp(parts.scheme, "http") == 0 || strcasecmp(parts.scheme, "ws") == 0)
        length = snprintf(buffer, size, "http://%s:%d%s", parts.host, parts.port, path);
    OruUrl_Free(&parts);
    if (length < 0 || static_cast<size_t>(length) >= size)
    {
        buffer[0] = '\0';
        return -1;
    }
    if (length > 0 && buffer[length - 1] == '/')
        buffer[length - 1] = '\0';
    return 1;
}

int OruKilnUtil_HttpRequest(const char* method, const char* url, const char* callName,
                            curl_slist* headers, const std::string* body, const long* accepted,
                            long* status, std::string* reply)
{
    OruStream* stream = OruStream_New(nullptr, ORU_OAUTH_BODY_CAPACITY, TRUE);
    CURL* curl = stream ? OruOAuthUtil_GetCurlRequest(url, stream) : nullptr;
    if (!curl)
    {
        ORU_WLOG_WARN(TAG, "OruWebPki_CurlConfig failure!");
        OruStream_Free(stream);
        return -2;
    }
    const bool post = strcmp(method, "POST") == 0;
    bool ok = true;
    if (strcmp(method, "DELETE") == 0)
        ok = curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "DELETE") == CURLE_OK;
    if (ok && post && body)
        ok = curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                              static_cast<curl_off_t>(body->size())) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body->c_str()) == CURLE_OK;
    int result = -1;
    if (ok)
    {
        /* The caller keeps its header list; a POST adds "Expect:" to a copy. */
        curl_slist* list = nullptr;
        for (curl_slist* item = headers; item; item = item->next)
        {
            curl_slist* next = curl_slist_append(list, item->data);
            if (!next)
            {
                ok = false;
                break;
            }
            list = next;
        }
        const int code = ok ? OruCurl_Perform(curl, post ? TRUE : FALSE, &list)
                            : static_cast<int>(CURLE_OUT_OF_MEMORY);
        curl_slist_free_all(list);
        if (!OruOAuthUtil_CheckCurlError(callName, curl, code, accepted, status))
        {
            result = 1;
            if (reply)
                reply->assign(reinterpret_cast<const char*>(OruStream_Buffer(stream)),
                              OruStream_GetPosition(stream));
        }
    }
    OruCurl_Cleanup(curl);
    OruStream_Free(stream);
    return result;
}

int OruKilnUtil_GetConfiguration(const char* url, OruKilnConfiguration* config)
{
    if (!url || !config)
        return -1;
    char base[ORU_KILN_HTTP_URL_SIZE];
    if (OruKilnUtil_GetKilnHttpUrl(base, sizeof(base), url) < 0)
        return -1;
    std::string body;
    if (FetchDocument(base, ".well-known/configuration", "GetConfiguration", &body) != 1)
        return -1;
    JsonPtr doc(OruJson_Parse(body.data(), body.size(), ORU_JSON_COMMENTS));
    if (!doc)
        return -1;
    const char* router = OruJson_ObjectDotGetString(doc.get(), "kiln_router_uri");
    const char* quillon = OruJson_ObjectDotGetString(doc.get(), "quillon_uri");
    const char* sigil = OruJson_ObjectDotGetString(doc.get(), "sigil_uri");
    const char* realm = OruJson_ObjectDotGetString(doc.get(), "realm");
    const char* clientId = OruJson_ObjectDotGetString(doc.get(), "quor_client_id");
    if (!quillon || !sigil || !realm || !clientId)
        return -1;
    /* The realm names folders: only a plain name is taken. */
    if (!OruKilnUtil_IsPlainName(realm))
    {
        ORU_WLOG_WARN(TAG, "the realm of the configuration is not a plain name");
        return -1;
    }
    OruKilnConfiguration fresh{};
    const size_t max = ORU_KILN_CONFIG_FIELD_SIZE - 1;
    snprintf(fresh.routerUri, sizeof(fresh.routerUri), "%.*s", static_cast<int>(max),
             router ? router : url);
    snprintf(fresh.quillonUri, sizeof(fresh.quillonUri), "%.*s", static_cast<int>(max), quillon);
    snprintf(fresh.sigilUri, sizeof(fresh.sigilUri), "%.*s", static_cast<int>(max), sigil);
    snprintf(fresh.realm, sizeof(fresh.realm), "%.*s", static_cast<int>(max), realm);
    snprintf(fresh.clientId, sizeof(fresh.clientId), "%.*s", static_cast<int>(max), clientId);
    *config = fresh;
    return 1;
}

BOOL OruKilnUtil_MakePrivateFolder(const char* folder)
{
    if (!folder || !folder[0] || !OruFile_MakePath(folder, nullptr, FALSE))
        return FALSE;
    return chmod(folder, 0700) == 0 ? TRUE : FALSE;
}

int OruKilnUtil_WriteLastRealmUsed(void*, const char* realm)
{
    char folder[ORU_KILN_PATH_SIZE];
    if (!OruKilnUtil_IsPlainName(realm) ||
        RealmPath(folder, sizeof(folder), realm, false, false) < 0 ||
        !OruKilnUtil_MakePrivateFolder(folder))
        return -1;
    std::string path = std::string(folder) + "/default.json";
    JsonPtr doc(OruJson_NewObject());
    if (!doc || OruJson_ObjectSetString(doc.get(), "realm", realm) != 1)
        return -1;
    return OruJson_SerializeToFile(doc.get(), path.c_str(), 0, ORU_FILE_PRIVATE) ? 1 : -1;
}

int OruKilnUtil_GetKilnPath(char* buffer, size_t size, const char* realm)
{
    return RealmPath(buffer, size, realm, false, true);
}

int OruKilnUtil_GetServerKilnPath(char* buffer, size_t size, const char* realm)
{
    return RealmPath(buffer, size, realm, true, true);
}

int OruKilnUtil_GetComputerName(char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return -1;
    uint32_t length = static_cast<uint32_t>(size);
    if (!GetComputerNameExX(ORU_COMPUTER_NAME_NETBIOS, buffer, &length) || !buffer[0])
        snprintf(buffer, size, "%s", "hostname");
    return 1;
}

int OruKiln_UpdateConfiguration(OruKiln* kiln)
{
    return kiln ? OruKilnUtil_GetConfiguration(kiln->url, &kiln->config) : -1;
}

int OruKiln_SetKilnPath(OruKiln* kiln)
{
    if (!kiln)
        return -1;
    const char* realm = kiln->config.realm;
    const size_t have = strlen(kiln->dataRealmPath), want = strlen(realm);
    if (have == 0 || have < want || strcmp(kiln->dataRealmPath + have - want, realm) != 0)
    {
        if (OruKilnUtil_GetKilnPath(kiln->dataRealmPath, sizeof(kiln->dataRealmPath), realm) < 0)
            kiln->dataRealmPath[0] = '\0';
    }
    return 1;
}

int OruKiln_SetServerKilnPath(OruKiln* kiln)
{
    if (!kiln)
        return -1;
    const char* realm = kiln->config.realm;
    const size_t have = strlen(kiln->serverRealmPath), want = strlen(realm);
    if (have == 0 || have < want || strcmp(kiln->serverRealmPath + have - want, realm) != 0)
    {
        if (OruKilnUtil_GetServerKilnPath(kiln->serverRealmPath, sizeof(kiln->serverRealmPath),
                                          realm) < 0)
            kiln->serverRealmPath[0] = '\0';
    }
    return 1;
}

const char* OruKiln_GetPublicKey(OruKiln* kiln) { return kiln ? kiln->publicKey : nullptr; }

void OruKiln_SetPublicKey(OruKiln* kiln, const char* key)
{
    if (!kiln)
        return;
    char* copy = key ? strdup(key) : nullptr;
    free(kiln->publicKey);
    kiln->publicKey = copy;
}

int OruKiln_FetchPublicKey(OruKiln* kiln)
{
    if (!kiln)
        return -1;
    std::string body;
    const int fetched = FetchDocument(kiln->httpUrl, "publish/key", "GetPublicKey", &body);
    if (fetched != 1)
        return -1;
    if (body.empty())
        return 1;
    OruKiln_SetPublicKey(kiln, body.c_str());
    if (kiln->dataRealmPath[0] && OruKilnUtil_MakePrivateFolder(kiln->dataRealmPath))
    {
        const std::string path = std::string(kiln->dataRealmPath) + "/kiln-pub.pem";
        if (!OruFile_SaveEx(path.c_str(), body.data(), body.size(), ORU_FILE_PRIVATE))
            ORU_WLOG_WARN(TAG, "failed to save the directory's public key");
    }
    return 1;
}

int OruKiln_LoadKilnState(OruKiln* kiln)
{
    if (!kiln)
        return -1;
    char path[ORU_KILN_PATH_SIZE + 16], folder[ORU_KILN_PATH_SIZE];
    JsonPtr doc;
    if (StatePath(kiln, path, sizeof(path), folder, sizeof(folder)))
        doc.reset(OruJson_ParseFile(path, 0));
    if (!doc)
        ORU_WLOG_DBG(TAG, "failed to load kiln state from %s", path);
    const char* id = doc ? OruJson_ObjectGetString(doc.get(), "kilnId") : nullptr;
    const char* token = doc ? OruJson_ObjectGetString(doc.get(), "kilnToken") : nullptr;
    if (kiln->settings)
    {
        if (!id)
            id = OruSettings_GetStringOption(kiln->settings, "KilnId");
        if (!token)
            token = OruSettings_GetStringOption(kiln->settings, "KilnToken");
    }
    OruKiln_SetId(kiln, id);
    OruKiln_SetToken(kiln, token);
    return 1;
}

int OruKiln_SaveKilnState(OruKiln* kiln)
{
    if (!kiln)
        return -1;
    char path[ORU_KILN_PATH_SIZE + 16], folder[ORU_KILN_PATH_SIZE];
    JsonPtr doc(OruJson_NewObject());
    if (!StatePath(kiln, path, sizeof(path), folder, sizeof(folder)) || !doc ||
        OruJson_ObjectSetString(doc.get(), "kilnId", kiln->id) != 1 ||
        OruJson_ObjectSetString(doc.get(), "kilnToken", kiln->token) != 1)
    {
        ORU_WLOG_WARN(TAG, "Failed to save kiln state");
        return -1;
    }
    if (!OruKilnUtil_MakePrivateFolder(folder))
    {
        ORU_WLOG_WARN(TAG, "Failed to save kiln state");
        return -1;
    }
    JsonPtr old(OruJson_ParseFile(path, ORU_JSON_COMMENTS));
    if (old)
    {
        std::unique_ptr<char, decltype(&free)> a(OruJson_Serialize(old.get(), 0), free);
        std::unique_ptr<char, decltype(&free)> b(OruJson_Serialize(doc.get(), 0), free);
        if (a && b && strcmp(a.get(), b.get()) == 0)
            return 1;
    }
    if (OruJson_SerializeToFile(doc.get(), path, 0, ORU_FILE_PRIVATE) && kiln->settings)
    {
        (void)OruSettings_RemoveValue(kiln->settings, "KilnId");
        (void)OruSettings_RemoveValue(kiln->settings, "KilnToken");
    }
    return 1;
}

int OruKiln_InitOAuthData(OruKiln* kiln)
{
    return kiln ? OruKilnOAuthData_Init(kiln->oauth, &kiln->config) : -1;
}

/* ---- OAuth data ---- */

OruKilnOAuthData* OruKilnOAuthData_New(void)
{
    OruKilnOAuthData* data = static_cast<OruKilnOAuthData*>(calloc(1, sizeof(OruKilnOAuthData)));
    if (!data)
        return nullptr;
    data->client = OruOAuthClient_New();
    if (!data->client)
    {
        free(data);
        return nullptr;
    }
    return data;
}

void OruKilnOAuthData_Free(OruKilnOAuthData* data)
{
    if (!data)
        return;
    OruOAuthClient_Free(data->client);
    free(data->popToken);
    free(data);
}

int OruKilnOAuthData_Init(OruKilnOAuthData* data, const OruKilnConfiguration* config)
{
    if (!data || !config)
        return -1;
    OruOAuthClient_Free(data->client);
    data->client = OruOAuthClient_New();
    if (!data->client)
        return -1;
    (void)OruOAuthClient_SetBaseUrl(data->client, config->quillonUri);
    (void)OruOAuthClient_SetClientId(data->client, config->clientId);
    (void)OruOAuthClient_SetScope(data->client, "openid profile");
    char folder[ORU_KILN_PATH_SIZE];
    if (OruKilnUtil_GetKilnPath(folder, sizeof(folder), config->realm) < 0 ||
        OruKilnOAuthData_SetPath(data, folder) < 0)
        return 1;
    if (OruFile_Exists(data->path))
        (void)OruKilnOAuthData_LoadFile(data);
    return 1;
}

int OruKilnOAuthData_LoadFile(OruKilnOAuthData* data)
{
    if (!data || !data->path[0])
        return -1;
    JsonPtr doc(OruJson_ParseFile(data->path, ORU_JSON_COMMENTS));
    if (!doc)
        return -1;
    (void)OruOAuthClient_SetDeviceCode(data->client,
                                       OruJson_ObjectGetString(doc.get(), "device_code"));
    return 1;
}

int OruKilnOAuthData_WriteFile(OruKilnOAuthData* data)
{
    if (!data || !data->path[0])
        return -1;
    JsonPtr doc(OruJson_NewObject());
    const char* code = OruOAuthClient_GetDeviceCode(data->client);
    if (!doc || (code && code[0] && OruJson_ObjectSetString(doc.get(), "device_code", code) != 1))
        return -1;
    return OruJson_SerializeToFile(doc.get(), data->path, 0, ORU_FILE_PRIVATE) ? 1 : -1;
}

OruOAuthClient* OruKilnOAuthData_GetOAuthClient(OruKilnOAuthData* data)
{
    return data ? data->client : nullptr;
}

int OruKilnOAuthData_SetPath(OruKilnOAuthData* data, const char* folder)
{
    if (!data || !folder || !OruKilnUtil_MakePrivateFolder(folder))
        return -1;
    const int length = snprintf(data->path, sizeof(data->path), "%s/%s.cfg", folder, "oauth");
    if (length < 0 || static_cast<size_t>(length) >= sizeof(data->path))
    {
        data->path[0] = '\0';
        return -1;
    }
    return 1;
}

const char* OruKilnOAuthData_GetPath(OruKilnOAuthData* data) { return data ? data->path : nullptr; }

void OruKilnOAuthData_SetPopToken(OruKilnOAuthData* data, const char* token)
{
    if (!data)
        return;
    char* copy = token ? strdup(token) : nullptr;
    free(data->popToken);
    data->popToken = copy;
}

const char* OruKilnOAuthData_GetPopToken(OruKilnOAuthData* data)
{
    return data ? data->popToken : nullptr;
}

char* OruKilnOAuthData_GetAccessToken(OruKilnOAuthData* data, BOOL interactive)
{
    return data ? OruOAuthClient_GetAccessToken(data->client, interactive) : nullptr;
}
