/*
 * Machine registration client; see kiln_http_client.h.
 */
#include "directory/kiln_http_client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <curl/curl.h>

#include "core/app.h"
#include "directory/cert_data.h"
#include "directory/kiln_private.h"
#include "rtc/user_agent.h"
#include "utils/cert.h"
#include "utils/json.h"
#include "utils/log_macros.h"

#define TAG "OruKiln"

struct OruKilnHttpClient
{
    char url[ORU_KILN_URL_SIZE + 1];
    char httpUrl[ORU_KILN_HTTP_URL_SIZE];
    OruCertData* data;
};

namespace
{

struct HeaderList
{
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    bool Add(const std::string& line)
    {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (!next)
            return false;
        list = next;
        return true;
    }
};

/* Refreshes and loads the CA chain: the refresh's result and *changed, or
 * -1. */
int RefreshChain(OruKilnHttpClient* client, BOOL* changed)
{
    const int result = OruCertData_GetKilnCaChain(client->data, client->httpUrl, changed);
    if (result < 0)
    {
        ORU_WLOG_WARN(TAG, "OruKilnHttpClient_GetCaChain failure: %d", result);
        return result;
    }
    OruCert* chain = OruCertData_GetTrustCa(client->data);
    if (!chain)
    {
        ORU_WLOG_WARN(TAG, "OruCertData_GetTrustCa failed");
        return -1;
    }
    OruCert_Free(chain);
    return result;
}

std::string MachineId()
{
    char id[ORU_KILN_UNIQUE_ID_SIZE] = "";
    return OruKilnHttpClient_GetUniqueId(id, sizeof(id)) == 1 ? std::string(id) : std::string();
}

int RequestCreateMachine(OruKilnHttpClient* client, const char* token, long* status)
{
    const std::string id = MachineId();
    if (!client->httpUrl[0] || !token || !token[0] || id.empty())
        return -1;
    std::unique_ptr<char, decltype(&free)> csr(OruCertData_GetCsr(client->data, id.c_str(), FALSE),
                                               free);
    if (!csr)
        return -1;
    char name[ORU_KILN_NAME_SIZE + 1];
    char agent[256] = "";
    (void)OruKilnUtil_GetComputerName(name, sizeof(name));
    if (OruUserAgent_Get(agent, sizeof(agent)) < 0)
        agent[0] = '\0';
    JsonPtr doc(OruJson_NewObject());
    if (!doc || OruJson_ObjectSetString(doc.get(), "csr", csr.get()) != 1 ||
        OruJson_ObjectSetString(doc.get(), "machine_id", id.c_str()) != 1 ||
        OruJson_ObjectSetString(doc.get(), "machine_name", name) != 1 ||
        OruJson_ObjectSetString(doc.get(), "user_agent", agent) != 1)
        return -1;
    /* The body grows as needed: a request that does not fit a fixed buffer
     * is still whole. */
    std::unique_ptr<char, decltype(&free)> text(OruJson_Serialize(doc.get(), ORU_JSON_PRETTY),
                                                free);
    if (!text)
        return -1;
    const std::string body(text.get());
    HeaderList headers;
    if (!headers.Add("Content-Type: application/json") ||
        !headers.Add(std::string("Authorization: Bearer ") + token))
        return -1;
    const std::string url = std::string(client->httpUrl) + "/machine";
    static const long kAccepted[] = {200, 0};
    std::string reply;
    if (OruKilnUtil_HttpRequest("POST", url.c_str(), "CreateMachine", headers.list, &body,
                                kAccepted, status, &reply) != 1)
        return -1;
    JsonPtr answer(OruJson_Parse(reply.data(), reply.size(), ORU_JSON_COMMENTS));
    const char* certificate =
        answer ? OruJson_ObjectGetString(answer.get(), "certificate") : nullptr;
    if (!certificate || !certificate[0])
        return -1;
    return OruCertData_SaveCrtFile(client->data, certificate) ? 1 : -1;
}

} // namespace

OruKilnHttpClient* OruKilnHttpClient_New(void)
{
    OruKilnHttpClient* client =
        static_cast<OruKilnHttpClient*>(calloc(1, sizeof(OruKilnHttpClient)));
    if (!client)
        return nullptr;
    client->data = OruCertData_New();
    if (!client->data)
    {
        free(client);
        return nullptr;
    }
    return client;
}

void OruKilnHttpClient_Free(OruKilnHttpClient* client)
{
    if (!client)
        return;
    OruCertData_Free(client->data);
    free(client);
}

int OruKilnHttpClient_Init(OruKilnHttpClient* client, const char* url,
                           const OruKilnConfiguration* config)
{
    if (!client || !url)
        return -1;
    snprintf(client->url, sizeof(client->url), "%.*s", ORU_KILN_URL_SIZE, url);
    if (OruKilnUtil_GetKilnHttpUrl(client->httpUrl, sizeof(client->httpUrl), client->url) < 0)
        return -1;
    OruKilnConfiguration fetched{};
    if (!config)
    {
        if (OruKilnUtil_GetConfiguration(client->url, &fetched) < 0)
            return -1;
        config = &fetched;
    }
    return OruKilnHttpClient_SetRealm(client, config->realm);
}

int OruKilnHttpClient_SetRealm(OruKilnHttpClient* client, const char* realm)
{
    char folder[ORU_KILN_PATH_SIZE];
    const std::string id = MachineId();
    if (!client || id.empty() || OruKilnUtil_GetKilnPath(folder, sizeof(folder), realm) < 0 ||
        !OruKilnUtil_MakePrivateFolder(folder) ||
        !OruCertData_InitPaths(client->data, folder, id.c_str()))
        return -1;
    return 1;
}

int OruKilnHttpClient_LoadCertificate(OruKilnHttpClient* client, int fixFlags)
{
    if (!client)
        return -1;
    BOOL changed = FALSE;
    const int refreshed = RefreshChain(client, &changed);
    if (refreshed < 0)
        return refreshed;
    if (!changed && OruCertData_CertLoadSet(client->data, MachineId().c_str(), fixFlags))
        return 1;
    ORU_WLOG_DBG(TAG, "Certificate can't be loaded.");
    return -1;
}

int OruKilnHttpClient_RegisterMachine(OruKilnHttpClient* client, const char* token, long* status)
{
    if (!client)
        return -1;
    BOOL changed = FALSE;
    const int refreshed = RefreshChain(client, &changed);
    if (refreshed < 0)
        return refreshed;
    const int created = RequestCreateMachine(client, token, status);
    if (created != 1)
    {
        ORU_WLOG_WARN(TAG, "OruKilnHttpClient_RequestCreateMachine failure: %d", created);
        return created;
    }
    if (!OruCertData_CertLoadSet(client->data, MachineId().c_str(), ORU_CERT_DATA_FIX_VALID_FROM))
    {
        ORU_WLOG_DBG(TAG, "Certificate can't be loaded.");
        return -1;
    }
    return 1;
}

int OruKilnHttpClient_UnregisterMachine(OruKilnHttpClient* client, const char* token, long* status)
{
    const std::string id = MachineId();
    if (!client || !client->httpUrl[0] || !token || !token[0] || id.empty())
        return -1;
    HeaderList headers;
    if (!headers.Add(std::string("Authorization: Bearer ") + token))
        return -1;
    const std::string url = std::string(client->httpUrl) + "/machine/" + id;
    static const long kAccepted[] = {200, 0};
    if (OruKilnUtil_HttpRequest("DELETE", url.c_str(), "DeleteMachine", headers.list, nullptr,
                                kAccepted, status, nullptr) != 1)
        return -1;
    (void)OruCertData_SetServerCert(client->data, nullptr);
    if (OruCertData_CertificateDelete(client->data) < 0)
    {
        ORU_WLOG_WARN(TAG, "OruCertData_CertificateDelete failed.");
        return -1;
    }
    return 1;
}

int OruKilnHttpClient_IsMachineRegistered(OruKilnHttpClient* client, long* status)
{
    if (!client || !client->httpUrl[0])
        return -1;
    if (!OruCertData_GetServerCertificate(client->data))
    {
        ORU_WLOG_DBG(TAG, "No certificate: Machine is not registered.");
        return 0;
    }
    const std::string id = MachineId();
    char date[64] = "";
    char authorization[1024] = "";
    if (OruKilnUtil_SignDate(OruCertData_GetKeyFilePath(client->data), id.c_str(), date,
                             sizeof(date), authorization, sizeof(authorization)) < 0)
        return -1;
    HeaderList headers;
    if (!headers.Add(std::string("Date: ") + date) ||
        !headers.Add(std::string("Authorization: ") + authorization))
        return -1;
    const std::string url = std::string(client->httpUrl) + "/machine/" + id;
    static const long kAccepted[] = {200, 401, 404, 0};
    long code = 0;
    const int result = OruKilnUtil_HttpRequest("GET", url.c_str(), "GetMachine", headers.list,
                                               nullptr, kAccepted, &code, nullptr);
    if (status)
        *status = code;
    if (result == 1 && (code == 401 || code == 404))
        return 0;
    return result == 1 ? 1 : -1;
}

OruCertData* OruKilnHttpClient_GetCertData(OruKilnHttpClient* client)
{
    return client ? client->data : nullptr;
}

OruCert* OruKilnHttpClient_GetCert(OruKilnHttpClient* client)
{
    return client ? OruCertData_GetServerCertificate(client->data) : nullptr;
}

const char* OruKilnHttpClient_GetKilnHttpUrl(OruKilnHttpClient* client)
{
    return client ? client->httpUrl : nullptr;
}

int OruKilnHttpClient_GetUniqueId(char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return -1;
    OruApp* app = OruApp_Get();
    const OruUniqueId* id = app ? OruApp_GetUniqueId(app) : nullptr;
    const int length = id ? snprintf(buffer, size, "%s", id->text) : -1;
    OruApp_Release();
    return length > 0 && static_cast<size_t>(length) < size ? 1 : -1;
}
