/*
 * The OAuth client's unattended service login and service certificate (see
 * oauth_client.h): the signed assertion, PKCE, the authorization-code grant,
 * and the certificate's folder, CA chain, issuance and loading. Requests run
 * on the calling thread through the common pattern of
 * oauth_client_private.h.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "core/app.h"
#include "directory/cert_data.h"
#include "directory/oauth_client_private.h"
#include "auth/credentials.h"
#include "rtc/crypto.h"
#include "rtc/url.h"
#include "utils/base64.h"
#include "utils/cert.h"
#include "utils/guid.h"
#include "utils/json.h"
#include "utils/log_macros.h"
#include "utils/path.h"

#define TAG "OruOAuth"

using namespace quor::oauth;

namespace
{

/* RFC 7636: a verifier of 43 to 128 characters; 43 from the generator's
 * alphabet of 32 characters carry 215 bits. */
constexpr size_t kVerifierLength = ORU_OAUTH_VERIFIER_SIZE - 1;

using JsonPtr = std::unique_ptr<OruJsonValue, decltype(&OruJson_Free)>;

/* Base64url without padding of bytes. */
std::string Base64Url(const uint8_t* bytes, size_t count)
{
    char buffer[128] = {};
    return OruBase64_EncodeUrlSafe(bytes, count, buffer, sizeof(buffer)) > 0 ? buffer : "";
}

/* Fills buffer (ORU_OAUTH_VERIFIER_SIZE bytes) with kVerifierLength
 * characters of the generator's alphabet and a NUL; the generator draws at
 * most ORU_CREDENTIALS_MAX_LENGTH at a time. */
bool DrawVerifier(char* buffer)
{
    for (size_t at = 0; at < kVerifierLength;)
    {
        const size_t count = std::min<size_t>(kVerifierLength - at, ORU_CREDENTIALS_MAX_LENGTH);
        if (OruCredentials_GeneratePassword(buffer + at, count, TRUE) <= 0)
            return false;
        at += count;
    }
    return true;
}

/* A host usable as one folder name: letters, digits, '.', '-' and '_',
 * neither "." nor "..". */
bool IsPlainHost(const char* host)
{
    if (!host || !host[0] || strcmp(host, ".") == 0 || strcmp(host, "..") == 0)
        return false;
    for (const char* c = host; *c; c++)
    {
        if (!isalnum(static_cast<unsigned char>(*c)) && *c != '.' && *c != '-' && *c != '_')
            return false;
    }
    return true;
}

/* A copy of a string member of a stored reply, under the client's lock. */
std::string ReplyString(OruOAuthClient* client, Reply* reply, const char* name, bool* found)
{
    std::lock_guard<std::mutex> guard(client->lock);
    const char* text = OruJson_ObjectGetString(reply->object, name);
    if (found)
        *found = text != nullptr;
    return text ? text : "";
}

} // namespace

int OruOAuthClient_GetUniqueId(char* buffer, size_t size)
{
    if (!buffer || size == 0)
        return -1;
    OruApp* app = OruApp_Get();
    const OruUniqueId* id = app ? OruApp_GetUniqueId(app) : nullptr;
    const int length = id ? snprintf(buffer, size, "%s", id->text) : -1;
    OruApp_Release();
    return length > 0 && static_cast<size_t>(length) < size ? 1 : -1;
}

int OruOAuthClient_BuildJwtHeader(OruOAuthClient* client, OruJsonValue** value)
{
    if (!client || !value)
        return -1;
    *value = nullptr;
    char id[ORU_GUID_STRING_SIZE] = {};
    const uint8_t* der = nullptr;
    const size_t length =
        OruCert_GetRawData(OruCertData_GetServerCertificate(client->certData), &der);
    uint8_t digest[ORU_SHA1_DIGEST_LENGTH] = {};
    if (OruOAuthClient_GetUniqueId(id, sizeof(id)) != 1 || !der || length == 0 ||
        !oru_Digest(ORU_DIGEST_SHA1, der, length, digest, sizeof(digest)))
        return -1;
    JsonPtr header(OruJson_NewObject(), OruJson_Free);
    const std::string kid = std::string("pub_rsa_") + id;
    const std::string x5t = Base64Url(digest, sizeof(digest));
    if (!header || x5t.empty() || OruJson_ObjectSetString(header.get(), "alg", "RS256") != 1 ||
        OruJson_ObjectSetString(header.get(), "typ", "JWT") != 1 ||
        OruJson_ObjectSetString(header.get(), "kid", kid.c_str()) != 1 ||
        OruJson_ObjectSetString(header.get(), "x5t", x5t.c_str()) != 1)
        return -1;
    *value = header.release();
    return 1;
}

int OruOAuthClient_BuildJwtPayload(OruOAuthClient* client, OruJsonValue** value)
{
    if (!client || !value)
        return -1;
    *value = nullptr;
    char id[ORU_GUID_STRING_SIZE] = {};
    if (!client->baseUrl || OruOAuthClient_GetUniqueId(id, sizeof(id)) != 1)
        return -1;
    JsonPtr claims(OruJson_NewObject(), OruJson_Free);
    const int64_t now = static_cast<int64_t>(time(nullptr));
    OruJsonValue* o = claims.get();
    if (!o || OruJson_ObjectSetString(o, "iss", client->baseUrl) != 1 ||
        OruJson_ObjectSetString(o, "aud", client->baseUrl) != 1 ||
        OruJson_ObjectSetString(o, "sub", id) != 1 || OruJson_ObjectSetString(o, "uid", id) != 1 ||
        OruJson_ObjectSetString(o, "scope", client->scope ? client->scope : "") != 1 ||
        OruJson_ObjectSetString(o, "permission", "") != 1 ||
        OruJson_ObjectSetString(o, "usr", "quillon") != 1 ||
        OruJson_ObjectSetInteger(o, "iat", now) != 1 ||
        OruJson_ObjectSetInteger(o, "exp", now + 60) != 1)
        return -1;
    *value = claims.release();
    return 1;
}

int OruOAuthClient_BuildJWT(OruOAuthClient* client, OruOAuthJwt** record)
{
    if (!record)
        return -1;
    *record = nullptr;
    OruJsonValue* headerValue = nullptr;
    OruJsonValue* claimsValue = nullptr;
    const bool built = OruOAuthClient_BuildJwtHeader(client, &headerValue) == 1 &&
                       OruOAuthClient_BuildJwtPayload(client, &claimsValue) == 1;
    JsonPtr header(headerValue, OruJson_Free);
    JsonPtr claims(claimsValue, OruJson_Free);
    if (!built)
        return -1;
    OruOAuthJwt* token = OruOAuthJwt_New();
    if (!token || OruOAuthJwt_SetHeader(token, header.get()) != 1 ||
        OruOAuthJwt_SetPayload(token, claims.get()) != 1 ||
        OruOAuthJwt_SignJwt(token, OruCertData_GetKeyFilePath(client->certData)) != 1)
    {
        OruOAuthJwt_Free(token);
        return -1;
    }
    *record = token;
    return 1;
}

std::string OruOAuthClient_GetCodeChallenge(const char* verifier)
{
    uint8_t digest[32] = {};
    if (!verifier ||
        !oru_Digest(ORU_DIGEST_SHA256, verifier, strlen(verifier), digest, sizeof(digest)))
        return "";
    return Base64Url(digest, sizeof(digest));
}

std::string OruOAuthClient_GetCodeVerifier(OruOAuthClient* client)
{
    if (!client)
        return "";
    std::lock_guard<std::mutex> guard(client->lock);
    return client->codeVerifier;
}

int OruOAuthClient_AuthorizeService(OruOAuthClient* client)
{
    const char* endpoint = OruOAuthClient_GetAuthorizationEndpoint(client);
    if (!endpoint || !client->clientId || !client->scope)
        return -1;
    OruOAuthJwt* assertionRecord = nullptr;
    if (OruOAuthClient_BuildJWT(client, &assertionRecord) != 1)
        return -1;
    std::unique_ptr<OruOAuthJwt, decltype(&OruOAuthJwt_Free)> assertion(assertionRecord,
                                                                        OruOAuthJwt_Free);
    char verifier[ORU_OAUTH_VERIFIER_SIZE] = {};
    if (!DrawVerifier(verifier))
        return -1;
    {
        std::lock_guard<std::mutex> guard(client->lock);
        memcpy(client->codeVerifier, verifier, sizeof(verifier));
    }
    const std::string challenge = OruOAuthClient_GetCodeChallenge(verifier);
    const char* jwt = OruOAuthJwt_GetRaw(assertion.get());
    if (challenge.empty() || !jwt)
        return -1;
    const std::string url =
        std::string(endpoint) + "?code_challenge=" + challenge +
        "&code_challenge_method=S256&is_service=true&scope=" + Escape(client->scope) +
        "&client_id=" + Escape(client->clientId) + "&response_type=code&assertion=" + Escape(jwt);
    const Response response =
        Perform("AuthorizeService", url, false, nullptr, nullptr, kAccept200, true);
    if (!response.ok || StoreReply(client, &client->authorization, response.body) != 1)
        return -1;
    bool found = false;
    (void)ReplyString(client, &client->authorization, "auth_code", &found);
    return found ? 1 : -1;
}

int OruOAuthClient_LoginService(OruOAuthClient* client)
{
    if (!client)
        return -1;
    bool found = false;
    const std::string code = ReplyString(client, &client->authorization, "auth_code", &found);
    if (!client->baseUrl || !found || !client->clientId)
        return -1;
    std::string verifier;
    {
        std::lock_guard<std::mutex> guard(client->lock);
        verifier = client->codeVerifier;
    }
    const std::string body = "grant_type=authorization_code&client_id=" + Escape(client->clientId) +
                             "&code=" + Escape(code.c_str()) +
                             "&code_verifier=" + Escape(verifier.c_str());
    const Response response =
        Perform("LoginService", std::string(client->baseUrl) + "/auth/token", true, body.c_str(),
                "Content-Type: application/x-www-form-urlencoded", kAcceptToken, true);
    if (!response.ok || StoreReply(client, &client->serviceTokenReply, response.body) != 1)
        return -1;
    (void)ReplyString(client, &client->serviceTokenReply, "access_token", &found);
    if (found)
        return 1;
    bool known = false;
    std::string error = ReplyString(client, &client->serviceTokenReply, "error", &known);
    if (!known)
        error = "unknown";
    std::string description =
        ReplyString(client, &client->serviceTokenReply, "error_description", &known);
    if (!known)
        description = "unknown";
    ORU_WLOG_DBG(TAG, "Service can't get an access token. Error: %s - Error description: %s",
                 error.c_str(), description.c_str());
    return -1;
}

int OruOAuthClient_RefreshServiceToken(OruOAuthClient* client)
{
    if (!client)
        return -1;
    (void)OruOAuthClient_SetServiceToken(client, nullptr, 0);
    if (OruOAuthClient_AuthorizeService(client) < 0 || OruOAuthClient_LoginService(client) < 0)
        return -1;
    std::string token;
    {
        std::lock_guard<std::mutex> guard(client->lock);
        const char* text =
            OruJson_ObjectGetString(client->serviceTokenReply.object, "access_token");
        token = text ? text : "";
    }
    return token.empty() ? -1 : OruOAuthClient_SetServiceToken(client, token.c_str(), 0);
}

int OruOAuthClient_GetOAuthPath(OruOAuthClient* client, char* buffer)
{
    if (!client || !buffer || !client->baseUrl)
        return -1;
    OruUrl url = {};
    if (OruUrl_Split(client->baseUrl, &url, 0) != 1)
        return -1;
    const bool plain = IsPlainHost(url.host);
    const std::string host = plain ? url.host : "";
    OruUrl_Free(&url);
    OruApp* app = OruApp_Get();
    const char* data = app ? OruApp_GetDataPath(app) : nullptr;
    char folder[512] = {};
    const bool ok = plain && data && OruPath_Combine(folder, sizeof(folder), data, "quillon") &&
                    OruPath_Combine(buffer, 512, folder, host.c_str());
    OruApp_Release();
    return ok ? 1 : -1;
}

int OruOAuthClient_InitCertificatePath(OruOAuthClient* client)
{
    if (!client)
        return -1;
    char id[ORU_GUID_STRING_SIZE] = {};
    if (OruOAuthClient_GetOAuthPath(client, client->oauthPath) != 1)
    {
        ORU_WLOG_WARN(TAG, "OruOAuthClient_GetOAuthPath failure: %d", -1);
        return -1;
    }
    if (OruOAuthClient_GetUniqueId(id, sizeof(id)) != 1 ||
        !OruCertData_InitPaths(client->certData, client->oauthPath, id))
        return -1;
    return 1;
}

int OruOAuthClient_GetCaChain(OruOAuthClient* client, BOOL* changed)
{
    if (!client || !client->baseUrl || !changed)
        return -1;
    /* The certificate data's fetch: https only, 200, the saved file
     * compared by SHA-256 and replaced only when different. */
    return OruCertData_GetKilnCaChain(client->certData, client->baseUrl, changed);
}

int OruOAuthClient_RequestServiceCertificate(OruOAuthClient* client, const char* uniqueId)
{
    if (!client || !uniqueId)
        return -1;
    bool needed = false;
    {
        std::lock_guard<std::mutex> guard(client->lock);
        needed = !client->deviceToken || OruOAuthJwt_IsExpired(client->deviceToken);
    }
    if (needed)
        (void)OruOAuthClient_SendTokenRequest(client);
    char* tokenCopy = nullptr;
    {
        std::lock_guard<std::mutex> guard(client->lock);
        const char* raw = OruOAuthJwt_GetRaw(client->deviceToken);
        tokenCopy = raw ? strdup(raw) : nullptr;
    }
    std::unique_ptr<char, decltype(&free)> token(tokenCopy, free);
    if (!client->baseUrl || !token || !client->clientId)
        return -1;
    std::unique_ptr<char, decltype(&free)> csr(
        OruCertData_GetCsr(client->certData, uniqueId, FALSE), free);
    if (!csr)
        return -1;
    JsonPtr doc(OruJson_NewObject(), OruJson_Free);
    if (!doc || OruJson_ObjectSetString(doc.get(), "client_id", client->clientId) != 1 ||
        OruJson_ObjectSetString(doc.get(), "app_id", "quor-unattended") != 1 ||
        OruJson_ObjectSetString(doc.get(), "unique_id", uniqueId) != 1 ||
        OruJson_ObjectSetString(doc.get(), "csr", csr.get()) != 1)
        return -1;
    std::unique_ptr<char, decltype(&free)> body(OruJson_Serialize(doc.get(), ORU_JSON_PRETTY),
                                                free);
    if (!body)
        return -1;
    const std::string authorization = std::string("Authorization: Bearer ") + token.get();
    const Response response = PerformList(
        "RequestServiceCertificate", std::string(client->baseUrl) + "/service", true, body.get(),
        {"Content-Type: application/json", authorization}, kAccept200, true);
    if (!response.ok)
        return -1;
    JsonPtr reply(OruJson_Parse(response.body.c_str(), response.body.size(), 0), OruJson_Free);
    const char* certificate = OruJson_ObjectGetString(reply.get(), "certificate");
    if (!certificate || !certificate[0])
        return -1;
    return OruCertData_SaveCrtFile(client->certData, certificate) ? 1 : -1;
}

namespace
{

/* Steps 1 to 3 shared by load and create: paths, CA chain, trust anchors. */
int PrepareCertificate(OruOAuthClient* client, BOOL* changed, OruCert** trust)
{
    int result = OruOAuthClient_InitCertificatePath(client);
    if (result < 0)
    {
        ORU_WLOG_WARN(TAG, "OruOAuthClient_InitCertPath failure: %d", result);
        return result;
    }
    result = OruOAuthClient_GetCaChain(client, changed);
    if (result < 0)
    {
        ORU_WLOG_WARN(TAG, "OruOAuthClient_GetCaChain failure: %d", result);
        return result;
    }
    *trust = OruCertData_GetTrustCa(client->certData);
    if (!*trust)
    {
        ORU_WLOG_WARN(TAG, "OruCertData_GetTrustCa failed");
        return -1;
    }
    return 1;
}

/* Step 5: load, check and keep the certificate. */
int LoadVerified(OruOAuthClient* client, OruCert* trust)
{
    char id[ORU_GUID_STRING_SIZE] = {};
    OruCert* cert = OruOAuthClient_GetUniqueId(id, sizeof(id)) == 1
                        ? OruCertData_CertificateLoad(client->certData, trust, id, 0)
                        : nullptr;
    if (!cert)
    {
        ORU_WLOG_DBG(TAG, "Certificate can't be loaded.");
        return -1;
    }
    const bool kept = OruCertData_SetServerCert(client->certData, cert) != nullptr;
    OruCert_Free(cert);
    return kept ? 1 : -1;
}

} // namespace

int OruOAuthClient_CertificateLoad(OruOAuthClient* client)
{
    if (!client)
        return -1;
    BOOL changed = FALSE;
    OruCert* trustCa = nullptr;
    const int prepared = PrepareCertificate(client, &changed, &trustCa);
    if (prepared < 0)
        return prepared;
    int result = -1;
    if (changed)
        ORU_WLOG_DBG(TAG, "Certificate can't be loaded.");
    else
        result = LoadVerified(client, trustCa);
    OruCert_Free(trustCa);
    return result;
}

int OruOAuthClient_CertificateCreate(OruOAuthClient* client)
{
    if (!client)
        return -1;
    BOOL changed = FALSE;
    OruCert* trustCa = nullptr;
    const int prepared = PrepareCertificate(client, &changed, &trustCa);
    if (prepared < 0)
        return prepared;
    char id[ORU_GUID_STRING_SIZE] = {};
    int result = OruOAuthClient_GetUniqueId(id, sizeof(id)) == 1
                     ? OruOAuthClient_RequestServiceCertificate(client, id)
                     : -1;
    if (result < 0)
        ORU_WLOG_WARN(TAG, "OruOAuthClient_RequestServiceCertificate failure: %d", result);
    else
        result = LoadVerified(client, trustCa);
    OruCert_Free(trustCa);
    return result;
}

int OruOAuthClient_CertificateDelete(OruOAuthClient* client)
{
    return client ? OruCertData_CertificateDelete(client->certData) : -1;
}
