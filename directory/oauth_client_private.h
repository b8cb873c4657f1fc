/*
 * What the OAuth client's two sources share (oauth_client.cpp: discovery,
 * the device flow, tokens; oauth_service.cpp: the unattended service login
 * and the service certificate): the client's fields and the common request
 * pattern. Private to directory.
 */
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <winpr/wtypes.h>

#include "directory/oauth_client.h"
#include "utils/callback.h"
#include "utils/json.h"

/* Size of the PKCE code verifier field: 43 characters and a NUL. */
#define ORU_OAUTH_VERIFIER_SIZE 44

struct OruJwt;
struct OruTimer;

namespace quor::oauth
{

/* A stored reply: the parsed value (owned) and its root object (borrowed,
 * NULL when the value is no object). */
struct Reply
{
    OruJsonValue* value = nullptr;
    OruJsonValue* object = nullptr;

    void Clear()
    {
        OruJson_Free(value);
        value = nullptr;
        object = nullptr;
    }
};

struct Response
{
    bool ok = false;  /* transfer done and status accepted */
    std::string body; /* the body as a C string */
};

/* RFC 3986 percent-encoding: everything but the unreserved characters. */
std::string Escape(const char* text);

/* One request of the common pattern: https only; a POST with a body and a
 * form content type (header), or a GET; secret requests follow no
 * redirect. Logs a failure under the call name. */
Response Perform(const char* callName, const std::string& url, bool post, const char* body,
                 const char* header, const long* accepted, bool secret);

/* Perform with a list of headers, each "Name: value". */
Response PerformList(const char* callName, const std::string& url, bool post, const char* body,
                     const std::vector<std::string>& headers, const long* accepted, bool secret);

/* Accepted statuses: 200; 200 and 400. */
extern const long kAccept200[];
extern const long kAcceptToken[];

} // namespace quor::oauth

struct OruOAuthClient;

namespace quor::oauth
{
/* Replaces the stored reply under the client's lock; 1 when it is an object. */
int StoreReply(OruOAuthClient* client, Reply* reply, const std::string& text);
/* A string of the discovery document, fetching it first when missing. */
const char* DiscoveryString(OruOAuthClient* client, const char* name);
} // namespace quor::oauth

struct OruOAuthJwt
{
    OruJwt* jwt;
    OruTimer* timer;
};

struct OruOAuthClient
{
    OruCallback callbacks[2];
    char* baseUrl = nullptr;
    char* clientId = nullptr;
    char* scope = nullptr;
    char* deviceCode = nullptr;
    char oauthPath[512] = {};
    OruCertData* certData = nullptr;
    /* Guards the token records and every stored reply. */
    std::mutex lock;
    OruOAuthJwt* deviceToken = nullptr;
    OruOAuthJwt* serviceToken = nullptr;
    quor::oauth::Reply deviceAuthorization;
    quor::oauth::Reply tokenReply;
    quor::oauth::Reply discovery;
    quor::oauth::Reply userInfo;
    quor::oauth::Reply authorization;
    char codeVerifier[ORU_OAUTH_VERIFIER_SIZE] = {};
    quor::oauth::Reply serviceTokenReply;
    std::thread thread;
    HANDLE stopEvent = nullptr;
    HANDLE finishEvent = nullptr;
};
