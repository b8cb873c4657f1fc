/*
 * The OAuth client of the identity service; see oauth_client.h. Requests run
 * on the calling thread; the polling thread runs the loop of
 * utils/thread_loop.h.
 */
#include "directory/oauth_client.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <curl/curl.h>

#include "directory/cert_data.h"
#include "directory/oauth_client_private.h"
#include "directory/oauth_util.h"
#include "utils/dispatch_queue.h"
#include "utils/event.h"
#include "utils/json.h"
#include "utils/jwt.h"
#include "utils/log_macros.h"
#include "utils/stream.h"
#include "utils/thread_loop.h"
#include "utils/timer.h"

#define TAG "OruOAuth"

namespace
{

const OruCallback kCallbacks[] = {
    {ORU_OAUTH_CALLBACK_ON_AUTHORIZATION_SUCCESS, nullptr, nullptr},
    {nullptr, nullptr, nullptr},
};
constexpr size_t kSlotOnAuthorizationSuccess = 0;

/* The reply members that hold secrets, masked in the "unknown response"
 * line. */
const char* const kSecretMembers[] = {"access_token", "refresh_token", "id_token",
                                      "device_code",  "code",          "client_secret"};

constexpr const char* kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";

} // namespace

using namespace quor::oauth;

namespace
{

char* Replace(char** slot, const char* text)
{
    free(*slot);
    *slot = text ? strdup(text) : nullptr;
    return *slot;
}

/* The reply's text with the secret members' values masked. */
std::string Masked(const OruJsonValue* reply)
{
    OruJsonValue* copy = OruJson_Clone(reply);
    for (const char* name : kSecretMembers)
    {
        if (OruJson_ObjectGet(copy, name))
            (void)OruJson_ObjectSetString(copy, name, "***");
    }
    char* text = OruJson_Serialize(copy, 0);
    std::string out = text ? text : "";
    free(text);
    OruJson_Free(copy);
    return out;
}

/* A new token record loaded from text; NULL when it cannot be made. */
OruOAuthJwt* NewRecord(const char* text, double expiresIn)
{
    OruOAuthJwt* record = OruOAuthJwt_New();
    if (record)
        (void)OruOAuthJwt_Load(record, text, expiresIn);
    return record;
}

int SetToken(OruOAuthClient* client, OruOAuthJwt** slot, const char* text, double expiresIn)
{
    OruOAuthJwt* record = text ? NewRecord(text, expiresIn) : nullptr;
    std::lock_guard<std::mutex> guard(client->lock);
    OruOAuthJwt_Free(*slot);
    *slot = record;
    return !text || record ? 1 : -1;
}

/* TRUE when the device token is missing or has run out. */
bool DeviceTokenNeeded(OruOAuthClient* client)
{
    std::lock_guard<std::mutex> guard(client->lock);
    return !client->deviceToken || OruOAuthJwt_IsExpired(client->deviceToken);
}

struct PollContext
{
    OruOAuthClient* client;
    OruThreadLoop* loop;
};

/* One pass of the polling thread; FALSE ends it. */
BOOL PollPass(void* param)
{
    auto* context = static_cast<PollContext*>(param);
    OruOAuthClient* client = context->client;
    context->loop->timeoutMs = OruOAuthClient_GetPollingInterval(client);
    if (DeviceTokenNeeded(client))
        (void)OruOAuthClient_SendTokenRequest(client);
    bool success = false;
    {
        std::lock_guard<std::mutex> guard(client->lock);
        success = client->deviceToken && OruOAuthJwt_GetRaw(client->deviceToken);
    }
    if (success)
    {
        const OruCallback* entry =
            OruCallback_GetSlot(client->callbacks, kSlotOnAuthorizationSuccess);
        if (entry)
            OruCallback_Function<void(void*)>(entry)(entry->context);
        return FALSE;
    }
    return OruOAuthClient_IsAuthorizationPending(client);
}

void PollThread(OruOAuthClient* client)
{
    OruSetThreadName("OruOAuthClient");
    if (OruOAuthClient_IsAuthorizationPending(client))
    {
        OruThreadLoop loop{};
        PollContext context{client, &loop};
        loop.stopEvent = client->stopEvent;
        loop.timeoutMs = 1; /* the first request at once (the ceiling 0 means none) */
        loop.onTimeout = PollPass;
        loop.context = &context;
        if (OruThreadLoop_Run(&loop) < 0)
            ORU_WLOG_ERR(TAG, "the token-polling thread failed to wait");
    }
    oru_event_set(client->finishEvent);
}

} // namespace

namespace quor::oauth
{

std::string Escape(const char* text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char* c = text ? text : ""; *c; c++)
    {
        const unsigned char ch = static_cast<unsigned char>(*c);
        if (isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~')
            out += static_cast<char>(ch);
        else
        {
            out += '%';
            out += kHex[ch >> 4];
            out += kHex[ch & 15];
        }
    }
    return out;
}

Response Perform(const char* callName, const std::string& url, bool post, const char* body,
                 const char* header, const long* accepted, bool secret)
{
    std::vector<std::string> headers;
    if (header)
        headers.emplace_back(header);
    return PerformList(callName, url, post, body, headers, accepted, secret);
}

Response PerformList(const char* callName, const std::string& url, bool post, const char* body,
                     const std::vector<std::string>& headerList, const long* accepted, bool secret)
{
    Response response;
    if (!OruOAuthUtil_IsHttpsUrl(url.c_str()))
    {
        ORU_WLOG_WARN(TAG, "call \"%s\" refused: the identity service is reached over https only",
                      callName);
        return response;
    }
    OruStream* stream = OruStream_New(nullptr, ORU_OAUTH_BODY_CAPACITY, TRUE);
    CURL* curl = stream ? OruOAuthUtil_GetCurlRequest(url.c_str(), stream) : nullptr;
    struct curl_slist* headers = nullptr;
    bool ready = curl != nullptr;
    for (const std::string& header : headerList)
    {
        struct curl_slist* list = ready ? curl_slist_append(headers, header.c_str()) : nullptr;
        ready = list != nullptr;
        headers = list ? list : headers;
    }
    if (ready && secret)
        ready = curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
    if (ready && post)
        ready = curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(strlen(body))) ==
                    CURLE_OK &&
                curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, body) == CURLE_OK;
    if (ready)
    {
        const int code = OruCurl_Perform(curl, post ? TRUE : FALSE, &headers);
        if (!OruOAuthUtil_CheckCurlError(callName, curl, code, accepted, nullptr) &&
            OruStream_EnsureRemainingCapacity(stream, 1))
        {
            OruStream_WriteU8(stream, 0);
            response.body = reinterpret_cast<const char*>(OruStream_Buffer(stream));
            response.ok = true;
        }
    }
    curl_slist_free_all(headers);
    OruCurl_Cleanup(curl);
    OruStream_Free(stream);
    return response;
}

const long kAccept200[] = {200, 0};
const long kAcceptToken[] = {200, 400, 0};

int StoreReply(OruOAuthClient* client, Reply* reply, const std::string& text)
{
    std::lock_guard<std::mutex> guard(client->lock);
    return OruOAuthClient_ParseJson(client, text.c_str(), &reply->value, &reply->object);
}

const char* DiscoveryString(OruOAuthClient* client, const char* name)
{
    if (!client)
        return nullptr;
    {
        std::lock_guard<std::mutex> guard(client->lock);
        if (client->discovery.object)
            return OruJson_ObjectGetString(client->discovery.object, name);
    }
    if (OruOAuthClient_SendOpenIdConfigRequest(client) != 1)
        return nullptr;
    std::lock_guard<std::mutex> guard(client->lock);
    return OruJson_ObjectGetString(client->discovery.object, name);
}

} // namespace quor::oauth

/* ---- Token records ---- */

OruOAuthJwt* OruOAuthJwt_New(void)
{
    auto* record = static_cast<OruOAuthJwt*>(calloc(1, sizeof(OruOAuthJwt)));
    if (!record)
        return nullptr;
    record->jwt = OruJwt_New();
    if (!record->jwt)
    {
        free(record);
        return nullptr;
    }
    return record;
}

void OruOAuthJwt_Free(OruOAuthJwt* record)
{
    if (!record)
        return;
    OruJwt_Free(record->jwt);
    OruTimer_Delete(record->timer);
    free(record);
}

int OruOAuthJwt_Load(OruOAuthJwt* record, const char* text, double expiresIn)
{
    if (!record || !record->jwt || !text)
        return -1;
    const int loaded = OruJwt_Load(record->jwt, text);
    double lifetime = 0;
    if (loaded == 1)
    {
        const double iat = OruJwt_GetPayloadDoubleValue(record->jwt, "iat");
        const double exp = OruJwt_GetPayloadDoubleValue(record->jwt, "exp");
        if (OruJwt_HasPayloadDoubleValue(record->jwt, "iat") &&
            OruJwt_HasPayloadDoubleValue(record->jwt, "exp") && iat > 0 && exp > 0 && iat < exp)
            lifetime = exp - iat;
    }
    /* A token without usable claims lives as long as its reply said, not
     * for ever. */
    if (lifetime <= 0 && expiresIn > 0)
        lifetime = expiresIn;
    if (lifetime > 0)
    {
        const double ms = lifetime * 1000.0;
        const int32_t delay = ms >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
        if (!record->timer)
            record->timer = OruTimer_Create(nullptr, delay, 0);
        else
            OruTimer_SetDelay(record->timer, delay);
        if (record->timer)
            (void)OruTimer_Start(record->timer, 0);
    }
    return loaded == 1 ? 1 : -1;
}

const char* OruOAuthJwt_GetRaw(OruOAuthJwt* record)
{
    return record ? OruJwt_GetRaw(record->jwt) : nullptr;
}

BOOL OruOAuthJwt_IsExpired(OruOAuthJwt* record)
{
    return record && record->timer && OruTimer_IsExpired(record->timer, 0);
}

BOOL OruOAuthJwt_IsValid(OruOAuthJwt* record) { return record && !OruOAuthJwt_IsExpired(record); }

int64_t OruOAuthJwt_GetLifetimeMs(OruOAuthJwt* record)
{
    return record && record->timer ? record->timer->delay : -1;
}

int OruOAuthJwt_SetHeader(OruOAuthJwt* record, const OruJsonValue* value)
{
    return record && record->jwt ? OruJwt_SetHeader(record->jwt, value) : -1;
}

int OruOAuthJwt_SetPayload(OruOAuthJwt* record, const OruJsonValue* value)
{
    return record && record->jwt ? OruJwt_SetPayload(record->jwt, value) : -1;
}

int OruOAuthJwt_SignJwt(OruOAuthJwt* record, const char* privateKeyPath)
{
    return record && record->jwt ? OruJwt_SignJwt(record->jwt, privateKeyPath) : -1;
}

/* ---- Creation and configuration ---- */

OruOAuthClient* OruOAuthClient_New(void)
{
    auto* client = new (std::nothrow) OruOAuthClient;
    if (!client)
        return nullptr;
    OruCallback_Init(client->callbacks, kCallbacks);
    client->stopEvent = oru_event_create(TRUE, FALSE);
    client->finishEvent = oru_event_create(TRUE, FALSE);
    client->certData = OruCertData_New();
    if (!client->stopEvent || !client->finishEvent || !client->certData)
    {
        OruOAuthClient_Free(client);
        return nullptr;
    }
    return client;
}

void OruOAuthClient_Free(OruOAuthClient* client)
{
    if (!client)
        return;
    (void)OruOAuthClient_StopTokenRequestThread(client);
    if (client->stopEvent)
        oru_event_close(client->stopEvent);
    if (client->finishEvent)
        oru_event_close(client->finishEvent);
    free(client->baseUrl);
    free(client->clientId);
    free(client->scope);
    free(client->deviceCode);
    OruCertData_Free(client->certData);
    OruOAuthJwt_Free(client->deviceToken);
    OruOAuthJwt_Free(client->serviceToken);
    for (Reply* reply : {&client->deviceAuthorization, &client->tokenReply, &client->discovery,
                         &client->userInfo, &client->authorization, &client->serviceTokenReply})
        reply->Clear();
    delete client;
}

const char* OruOAuthClient_SetBaseUrl(OruOAuthClient* client, const char* text)
{
    if (!client)
        return nullptr;
    char* stored = Replace(&client->baseUrl, text);
    for (size_t n = stored ? strlen(stored) : 0; n > 0 && stored[n - 1] == '/'; n--)
        stored[n - 1] = '\0';
    return stored;
}

const char* OruOAuthClient_SetClientId(OruOAuthClient* client, const char* text)
{
    return client ? Replace(&client->clientId, text) : nullptr;
}

const char* OruOAuthClient_SetScope(OruOAuthClient* client, const char* text)
{
    return client ? Replace(&client->scope, text) : nullptr;
}

const char* OruOAuthClient_SetDeviceCode(OruOAuthClient* client, const char* text)
{
    return client ? Replace(&client->deviceCode, text) : nullptr;
}

const char* OruOAuthClient_GetBaseUrl(OruOAuthClient* client)
{
    return client ? client->baseUrl : nullptr;
}

const char* OruOAuthClient_GetClientId(OruOAuthClient* client)
{
    return client ? client->clientId : nullptr;
}

const char* OruOAuthClient_GetScope(OruOAuthClient* client)
{
    return client ? client->scope : nullptr;
}

const char* OruOAuthClient_GetDeviceCode(OruOAuthClient* client)
{
    return client ? client->deviceCode : nullptr;
}

BOOL OruOAuthClient_RegisterCallback(OruOAuthClient* client, const char* name,
                                     OruCallbackProc function, void* context)
{
    return client && OruCallback_Register(client->callbacks, name, function, context);
}

HANDLE OruOAuthClient_GetFinishEventHandle(OruOAuthClient* client)
{
    return client ? client->finishEvent : nullptr;
}

OruCertData* OruOAuthClient_GetCertData(OruOAuthClient* client)
{
    return client ? client->certData : nullptr;
}

OruCert* OruOAuthClient_GetServerCertificate(OruOAuthClient* client)
{
    return client ? OruCertData_GetServerCertificate(client->certData) : nullptr;
}

int OruOAuthClient_ParseJson(OruOAuthClient* client, const char* text, OruJsonValue** value,
                             OruJsonValue** object)
{
    (void)client;
    if (!value || !object)
        return -1;
    OruJson_Free(*value);
    *value = nullptr;
    *object = nullptr;
    if (!text)
        return -1;
    OruJsonValue* parsed = OruJson_Parse(text, strlen(text), ORU_JSON_COMMENTS);
    *value = parsed;
    if (OruJson_Type(parsed) != ORU_JSON_OBJECT)
        return -1;
    *object = parsed;
    return 1;
}

/* ---- Device flow ---- */

int OruOAuthClient_SendOpenIdConfigRequest(OruOAuthClient* client)
{
    if (!client || !client->baseUrl)
        return -1;
    {
        std::lock_guard<std::mutex> guard(client->lock);
        if (client->discovery.object)
            return 1;
    }
    const std::string url =
        std::string(client->baseUrl) + "/openid/.well-known/openid-configuration";
    const Response response =
        Perform("OpenIdConfigRequest", url, false, nullptr, nullptr, kAccept200, false);
    if (!response.ok)
        return -1;
    std::lock_guard<std::mutex> guard(client->lock);
    /* Another thread may have stored one meanwhile: the first one stays, so
     * the endpoint texts handed out remain valid. */
    if (client->discovery.object)
        return 1;
    return OruOAuthClient_ParseJson(client, response.body.c_str(), &client->discovery.value,
                                    &client->discovery.object);
}

int OruOAuthClient_SendAuthorizationRequest(OruOAuthClient* client)
{
    if (!client || !client->baseUrl || !client->clientId || !client->scope)
        return -1;
    const std::string body = "client_id=" + Escape(client->clientId) +
                             "&scope=" + Escape(client->scope) + "&auth_type=" + Escape("none") +
                             "&prompt=select_account";
    const Response response = Perform(
        "AuthorizationRequest", std::string(client->baseUrl) + "/auth/device-authorization", true,
        body.c_str(), "Content-Type: application/x-www-form-urlencoded", kAccept200, false);
    if (!response.ok)
        return -1;
    std::lock_guard<std::mutex> guard(client->lock);
    if (OruOAuthClient_ParseJson(client, response.body.c_str(), &client->deviceAuthorization.value,
                                 &client->deviceAuthorization.object) != 1)
        return -1;
    Replace(&client->deviceCode,
            OruJson_ObjectGetString(client->deviceAuthorization.object, "device_code"));
    return 1;
}

const char* OruOAuthClient_GetVerificationUri(OruOAuthClient* client)
{
    if (!client)
        return nullptr;
    std::lock_guard<std::mutex> guard(client->lock);
    return OruJson_ObjectGetString(client->deviceAuthorization.object, "verification_uri");
}

int OruOAuthClient_StartTokenRequestThread(OruOAuthClient* client)
{
    if (!client)
        return -1;
    if (client->thread.joinable())
        return 1;
    oru_event_reset(client->finishEvent);
    try
    {
        client->thread = std::thread(PollThread, client);
    }
    catch (const std::system_error&)
    {
        ORU_WLOG_ERR(TAG, "failed to start the token-polling thread");
        return -1;
    }
    return 1;
}

int OruOAuthClient_StopTokenRequestThread(OruOAuthClient* client)
{
    if (!client)
        return -1;
    if (client->stopEvent)
        oru_event_set(client->stopEvent);
    if (client->thread.joinable())
        client->thread.join();
    return 1;
}

int OruOAuthClient_SendTokenRequest(OruOAuthClient* client)
{
    if (!client)
        return -1;
    {
        std::lock_guard<std::mutex> guard(client->lock);
        OruOAuthJwt_Free(client->deviceToken);
        client->deviceToken = nullptr;
    }
    const char* endpoint = OruOAuthClient_GetTokenEndpoint(client);
    if (!endpoint || !client->deviceCode || !client->clientId)
        return -1;
    const std::string body = "grant_type=" + Escape(kDeviceGrant) +
                             "&client_id=" + Escape(client->clientId) +
                             "&device_code=" + Escape(client->deviceCode);
    const Response response =
        Perform("TokenRequest", endpoint, true, body.c_str(),
                "Content-Type: application/x-www-form-urlencoded", kAcceptToken, true);
    if (!response.ok)
        return -1;

    std::string error;
    std::string unknown;
    {
        std::lock_guard<std::mutex> guard(client->lock);
        if (OruOAuthClient_ParseJson(client, response.body.c_str(), &client->tokenReply.value,
                                     &client->tokenReply.object) != 1)
            return -1;
        const OruJsonValue* reply = client->tokenReply.object;
        const char* token = OruJson_ObjectGetString(reply, "access_token");
        const char* errorText = OruJson_ObjectGetString(reply, "error");
        if (token)
        {
            const double expiresIn = OruJson_ObjectGetNumber(reply, "expires_in");
            OruOAuthJwt_Free(client->deviceToken);
            client->deviceToken = NewRecord(token, expiresIn);
        }
        else if (errorText)
            error = errorText;
        else
            unknown = Masked(reply);
    }
    if (!error.empty())
        ORU_WLOG_DBG(TAG, "HTTP request on token endpoint returned an error: %s", error.c_str());
    else if (!unknown.empty())
        ORU_WLOG_DBG(TAG, "HTTP request on token endpoint returned an unknown response: %s",
                     unknown.c_str());
    return 1;
}

BOOL OruOAuthClient_IsAuthorizationPending(OruOAuthClient* client)
{
    if (!client)
        return FALSE;
    std::string error;
    {
        std::lock_guard<std::mutex> guard(client->lock);
        if (!client->tokenReply.object)
            return TRUE;
        const char* text = OruJson_ObjectGetString(client->tokenReply.object, "error");
        if (!text)
            return FALSE;
        error = text;
    }
    if (error == "authorization_pending" || error == "slow_down")
        return TRUE;
    ORU_WLOG_ERR(TAG, "IsAuthorizationPending error received: %s", error.c_str());
    return FALSE;
}

uint32_t OruOAuthClient_GetPollingInterval(OruOAuthClient* client)
{
    if (!client)
        return ORU_OAUTH_DEFAULT_INTERVAL_MS;
    std::lock_guard<std::mutex> guard(client->lock);
    const OruJsonValue* interval =
        OruJson_ObjectGet(client->deviceAuthorization.object, "interval");
    if (OruJson_Type(interval) != ORU_JSON_NUMBER)
        return ORU_OAUTH_DEFAULT_INTERVAL_MS;
    const double seconds = OruJson_GetNumber(interval);
    /* Whole seconds; no interval above a day. */
    if (seconds < 1 || seconds > 86400)
        return seconds >= 1 ? 86400u * 1000u : ORU_OAUTH_DEFAULT_INTERVAL_MS;
    return static_cast<uint32_t>(seconds) * 1000u;
}

/* ---- Tokens and identity ---- */

char* OruOAuthClient_GetAccessToken(OruOAuthClient* client, BOOL interactive)
{
    if (!client)
        return nullptr;
    if (interactive && DeviceTokenNeeded(client))
        (void)OruOAuthClient_SendTokenRequest(client);
    if (!interactive)
    {
        bool needed = false;
        {
            std::lock_guard<std::mutex> guard(client->lock);
            needed = !client->serviceToken || OruOAuthJwt_IsExpired(client->serviceToken);
        }
        if (needed && OruOAuthClient_RefreshServiceToken(client) != 1)
            return nullptr;
    }
    std::lock_guard<std::mutex> guard(client->lock);
    OruOAuthJwt** slot = interactive ? &client->deviceToken : &client->serviceToken;
    const char* raw = OruOAuthJwt_GetRaw(*slot);
    return raw ? strdup(raw) : nullptr;
}

int OruOAuthClient_SetAccessToken(OruOAuthClient* client, const char* text, double expiresIn)
{
    return client ? SetToken(client, &client->deviceToken, text, expiresIn) : -1;
}

int OruOAuthClient_SetServiceToken(OruOAuthClient* client, const char* text, double expiresIn)
{
    return client ? SetToken(client, &client->serviceToken, text, expiresIn) : -1;
}

int OruOAuthClient_SendUserInfoRequest(OruOAuthClient* client, BOOL interactive)
{
    const char* endpoint = OruOAuthClient_GetUserInfoEndpoint(client);
    char* token = endpoint ? OruOAuthClient_GetAccessToken(client, interactive) : nullptr;
    if (!token)
        return -1;
    const std::string header = std::string("Authorization: Bearer ") + token;
    free(token);
    if (header.size() >= 2048)
        return -1;
    const Response response =
        Perform("GetUserInfoRequest", endpoint, false, nullptr, header.c_str(), kAccept200, true);
    return response.ok ? StoreReply(client, &client->userInfo, response.body) : -1;
}

char* OruOAuthClient_GetUsername(OruOAuthClient* client, BOOL interactive)
{
    if (!client)
        return nullptr;
    bool stored = false;
    {
        std::lock_guard<std::mutex> guard(client->lock);
        stored = client->userInfo.value != nullptr;
    }
    if (!stored)
        (void)OruOAuthClient_SendUserInfoRequest(client, interactive);
    std::lock_guard<std::mutex> guard(client->lock);
    const char* name = OruJson_ObjectGetString(client->userInfo.object, "username");
    return name ? strdup(name) : nullptr;
}

const char* OruOAuthClient_GetUserInfoEndpoint(OruOAuthClient* client)
{
    return DiscoveryString(client, "userinfo_endpoint");
}

const char* OruOAuthClient_GetAuthorizationEndpoint(OruOAuthClient* client)
{
    return DiscoveryString(client, "authorization_endpoint");
}

const char* OruOAuthClient_GetTokenEndpoint(OruOAuthClient* client)
{
    return DiscoveryString(client, "token_endpoint");
}

int OruOAuthClient_Logout(OruOAuthClient* client)
{
    if (!client || !client->baseUrl || !client->deviceCode)
        return -1;
    const std::string url =
        std::string(client->baseUrl) + "/auth/device-logout?code=" + Escape(client->deviceCode);
    const Response response = Perform("Logout", url, true, "", nullptr, kAccept200, true);
    if (!response.ok)
        return -1;
    Replace(&client->deviceCode, nullptr);
    return 1;
}

int OruOAuthClient_GetLogoutUrl(OruOAuthClient* client, char* buffer, size_t size)
{
    if (!client || !buffer || size == 0)
        return -1;
    snprintf(buffer, size, "%s/auth/fclogout?iss=%s", client->baseUrl ? client->baseUrl : "",
             Escape(client->clientId).c_str());
    return 1;
}
