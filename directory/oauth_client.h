/*
 * The OAuth client of the identity service (`OruOAuthClient`):
 * OpenID discovery, the device authorization grant with its token-polling
 * thread ("OruOAuthClient"), access-token records that expire on the
 * monotonic clock, the user-info query and the logout. The directory client
 * creates and configures it (base URL = `quillon_uri`, client id, scope
 * "openid profile", the saved device code); the sign-in window starts the
 * device flow and the polling thread; the directory client and the status
 * view take access tokens and the user name from it. An unattended machine
 * signs in on its own (the service login below): it holds a service
 * certificate issued for the application's unique id, proves its key with
 * a signed assertion and takes its token by the authorization-code grant
 * with PKCE (S256).
 *
 * Threads: requests are synchronous on the calling thread (5 s to connect,
 * 10 s in all). The polling thread replaces the device token and the token
 * reply while other threads read them, so the token state and the stored
 * replies sit behind one lock of the client, held only for short work, never
 * across a transfer or a callback. Texts that a token request may replace
 * (the access token, the user name) are handed out as copies. Configuration
 * (Set*, the device code) and the device-authorization request belong to the
 * owner's thread while the polling thread is not running. The
 * OnAuthorizationSuccess callback runs on the polling thread, outside the
 * lock; it may not stop or free the client.
 *
 * Safety: the identity service is reached over https only; every value of a
 * form body and the device code in the logout URL are percent-encoded; a
 * request that carries a token or a device code follows no redirect; no
 * token, device code or signature reaches a log line.
 *
 * The service certificate lives in "<data folder>/quillon/<host of the base
 * URL>" as <unique id>.crt, .key (owner-only), .csr and -ca-chain.pem.
 *
 * Log tag "OruOAuth" (see also directory/oauth_util.h): "HTTP request on
 * token endpoint returned an error: %s", "HTTP request on token endpoint
 * returned an unknown response: %s" (secrets masked) at debug level;
 * "IsAuthorizationPending error received: %s" at error level.
 *
 * Results: 1 on success and -1 on failure unless a function says otherwise;
 * texts are the client's (valid until replaced) unless said to be copies,
 * which the caller frees with free().
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "utils/callback.h"

struct OruCert;
struct OruCertData;
struct OruJwt;
struct OruOAuthClient;
struct OruOAuthJwt;

/* The one callback: void OnAuthorizationSuccess(void* context). */
#define ORU_OAUTH_CALLBACK_ON_AUTHORIZATION_SUCCESS "OnAuthorizationSuccess"
typedef void (*OruOAuthClientOnAuthorizationSuccess)(void* context);

/* The polling interval when the device-authorization reply names none. */
#define ORU_OAUTH_DEFAULT_INTERVAL_MS 5000

/* ---- Token records ---- */

/* A record with an empty JWT, or NULL when it cannot be made. */
ORU_MUST_CHECK OruOAuthJwt* OruOAuthJwt_New(void);
/* Frees JWT, timer and record; NULL does nothing. */
void OruOAuthJwt_Free(OruOAuthJwt* record);
/* Loads text as the record's JWT (its raw text is kept even when it does not
 * parse). With usable claims (0 < iat < exp) the record expires (exp - iat)
 * s after this call, on the monotonic clock. Without them, expiresIn > 0 (the
 * reply's "expires_in", in seconds) gives that lifetime instead; otherwise
 * the token never expires. 1 when the text loaded as a JWT, -1 otherwise
 * (also for a NULL record or text). */
ORU_MUST_CHECK int OruOAuthJwt_Load(OruOAuthJwt* record, const char* text, double expiresIn);
/* The compact text; NULL for a NULL record. */
const char* OruOAuthJwt_GetRaw(OruOAuthJwt* record);
/* FALSE for NULL; TRUE without timer; else TRUE while not expired. */
ORU_MUST_CHECK BOOL OruOAuthJwt_IsValid(OruOAuthJwt* record);
/* TRUE only when a timer exists and has run out. */
ORU_MUST_CHECK BOOL OruOAuthJwt_IsExpired(OruOAuthJwt* record);
/* Milliseconds of the record's lifetime; -1 without timer. */
ORU_MUST_CHECK int64_t OruOAuthJwt_GetLifetimeMs(OruOAuthJwt* record);
/* Forward to utils/jwt.h (the value is an OruJsonValue); -1 without JWT. */
ORU_MUST_CHECK int OruOAuthJwt_SetHeader(OruOAuthJwt* record, const struct oru_json_value* value);
ORU_MUST_CHECK int OruOAuthJwt_SetPayload(OruOAuthJwt* record, const struct oru_json_value* value);
ORU_MUST_CHECK int OruOAuthJwt_SignJwt(OruOAuthJwt* record, const char* privateKeyPath);

/* ---- Creation and configuration ---- */

/* A new client with its two events, certificate material and callback
 * table; NULL when any of them cannot be made. */
ORU_MUST_CHECK OruOAuthClient* OruOAuthClient_New(void);
/* Stops and joins the polling thread, then frees everything; NULL does
 * nothing. */
void OruOAuthClient_Free(OruOAuthClient* client);

/* Store a copy of text (NULL clears; a trailing "/" of the base URL is
 * dropped); the stored copy, NULL when cleared or out of memory. */
const char* OruOAuthClient_SetBaseUrl(OruOAuthClient* client, const char* text);
const char* OruOAuthClient_SetClientId(OruOAuthClient* client, const char* text);
const char* OruOAuthClient_SetScope(OruOAuthClient* client, const char* text);
const char* OruOAuthClient_SetDeviceCode(OruOAuthClient* client, const char* text);
/* The stored texts; NULL for a NULL client or none. */
const char* OruOAuthClient_GetBaseUrl(OruOAuthClient* client);
const char* OruOAuthClient_GetClientId(OruOAuthClient* client);
const char* OruOAuthClient_GetScope(OruOAuthClient* client);
const char* OruOAuthClient_GetDeviceCode(OruOAuthClient* client);

/* Sets the named entry (only "OnAuthorizationSuccess" exists); TRUE, FALSE
 * for another name. Before the polling thread starts. */
ORU_MUST_CHECK BOOL OruOAuthClient_RegisterCallback(OruOAuthClient* client, const char* name,
                                                    OruCallbackProc function, void* context);
/* The finish event (manual reset), set each time the polling thread ends. */
HANDLE OruOAuthClient_GetFinishEventHandle(OruOAuthClient* client);
/* The certificate material and the service certificate it holds. */
OruCertData* OruOAuthClient_GetCertData(OruOAuthClient* client);
OruCert* OruOAuthClient_GetServerCertificate(OruOAuthClient* client);

/* ---- Device flow ---- */

/* POSTs the device-authorization form (client id, scope, auth type "none",
 * prompt "select_account") to base URL "/auth/device-authorization"; the
 * reply replaces the stored one and its "device_code" the device code
 * (cleared when it has none). -1 without base URL, client id or scope (no
 * request), after a failed transfer or for a reply that is no object. */
ORU_MUST_CHECK int OruOAuthClient_SendAuthorizationRequest(OruOAuthClient* client);
/* "verification_uri" of the stored device-authorization reply, or NULL. */
const char* OruOAuthClient_GetVerificationUri(OruOAuthClient* client);
/* Starts the polling thread unless one exists; 1 (-1 when it cannot start). */
ORU_MUST_CHECK int OruOAuthClient_StartTokenRequestThread(OruOAuthClient* client);
/* Sets the stop event, joins the thread and clears it; 1. The stop event is
 * never cleared: a stopped client does not poll again. */
int OruOAuthClient_StopTokenRequestThread(OruOAuthClient* client);
/* Frees the device token, then POSTs the device-code grant to the token
 * endpoint (statuses 200 and 400 accepted). The reply replaces the stored
 * token reply; an "access_token" becomes the new device token. 1 whether or
 * not a token came; -1 without endpoint, device code or client id, after a
 * failed transfer or for a reply that is no object. */
ORU_MUST_CHECK int OruOAuthClient_SendTokenRequest(OruOAuthClient* client);
/* TRUE when nothing was asked yet or the stored token reply's "error" is
 * "authorization_pending" or "slow_down"; FALSE otherwise (another error is
 * logged). */
ORU_MUST_CHECK BOOL OruOAuthClient_IsAuthorizationPending(OruOAuthClient* client);
/* "interval" of the device-authorization reply in ms (fraction cut), or
 * ORU_OAUTH_DEFAULT_INTERVAL_MS when absent, not a number or not positive. */
ORU_MUST_CHECK uint32_t OruOAuthClient_GetPollingInterval(OruOAuthClient* client);

/* ---- Tokens and identity ---- */

/* A copy of the current access token (caller frees), or NULL. interactive:
 * the device token, after a token request when there is none or it expired.
 * Otherwise the service token, after a full service login
 * (OruOAuthClient_RefreshServiceToken) when there is none or it expired. */
ORU_MUST_CHECK char* OruOAuthClient_GetAccessToken(OruOAuthClient* client, BOOL interactive);
/* Replace the device (service) token record by one loaded from text (NULL
 * clears); expiresIn as OruOAuthJwt_Load. 1, or -1 when the record could not
 * be made (the client is then without that token). */
int OruOAuthClient_SetAccessToken(OruOAuthClient* client, const char* text, double expiresIn);
int OruOAuthClient_SetServiceToken(OruOAuthClient* client, const char* text, double expiresIn);
/* GETs the user-info endpoint with "Authorization: Bearer <token>"; the reply
 * replaces the stored one. -1 without endpoint or token. */
ORU_MUST_CHECK int OruOAuthClient_SendUserInfoRequest(OruOAuthClient* client, BOOL interactive);
/* A copy of the stored user-info reply's "username" (caller frees), asking
 * the endpoint first only while no reply is stored; NULL when none. */
ORU_MUST_CHECK char* OruOAuthClient_GetUsername(OruOAuthClient* client, BOOL interactive);
/* GETs base URL "/openid/.well-known/openid-configuration" once; a stored
 * document is kept for the life of the client. */
ORU_MUST_CHECK int OruOAuthClient_SendOpenIdConfigRequest(OruOAuthClient* client);
/* The discovery document's "userinfo_endpoint", "authorization_endpoint"
 * and "token_endpoint" (fetched first when missing); NULL when absent. Valid
 * for the life of the client. */
const char* OruOAuthClient_GetUserInfoEndpoint(OruOAuthClient* client);
const char* OruOAuthClient_GetAuthorizationEndpoint(OruOAuthClient* client);
const char* OruOAuthClient_GetTokenEndpoint(OruOAuthClient* client);
/* POSTs base URL "/auth/device-logout?code=<device code>" with an empty
 * body; on status 200 the device code is cleared and 1 returned, otherwise
 * it stays and -1. */
ORU_MUST_CHECK int OruOAuthClient_Logout(OruOAuthClient* client);
/* Writes base URL "/auth/fclogout?iss=<client id>" into buffer, cut to size;
 * 1 (-1 for a NULL client or buffer, or size 0). Nothing is sent. */
ORU_MUST_CHECK int OruOAuthClient_GetLogoutUrl(OruOAuthClient* client, char* buffer, size_t size);

/* ---- Unattended service login and service certificate ----
 * A certificate must be loaded (CertificateLoad or CertificateCreate)
 * before a login: the assertion carries its thumbprint. The Certificate*
 * functions return 1, -1, or the negative result of the step that failed. */

/* Copies the application's unique id (36 characters) into buffer (at least
 * 37 bytes); 1 or -1. */
ORU_MUST_CHECK int OruOAuthClient_GetUniqueId(char* buffer, size_t size);
/* The assertion header ("alg", "typ", "kid", "x5t") and claims ("iss",
 * "aud", "sub", "uid", "scope", "permission", "usr", "iat", "exp" = iat +
 * 60) as new JSON objects in *value (caller frees); -1 without a loaded
 * certificate (header) or when the object cannot be made. */
ORU_MUST_CHECK int OruOAuthClient_BuildJwtHeader(OruOAuthClient* client,
                                                 struct oru_json_value** value);
ORU_MUST_CHECK int OruOAuthClient_BuildJwtPayload(OruOAuthClient* client,
                                                  struct oru_json_value** value);
/* The signed assertion (RS256 with the service key) as a new record in
 * *record (NULL on failure). */
ORU_MUST_CHECK int OruOAuthClient_BuildJWT(OruOAuthClient* client, OruOAuthJwt** record);
/* GETs the authorization endpoint with a fresh verifier's S256 challenge and
 * the assertion; 1 when the reply holds an "auth_code". */
ORU_MUST_CHECK int OruOAuthClient_AuthorizeService(OruOAuthClient* client);
/* POSTs the code grant to base URL "/auth/token"; 1 when the reply holds an
 * "access_token" (an error reply is logged with its "error" and
 * "error_description"). */
ORU_MUST_CHECK int OruOAuthClient_LoginService(OruOAuthClient* client);
/* Drops the service token, then authorizes and logs in anew; the new
 * "access_token" becomes the service token. */
ORU_MUST_CHECK int OruOAuthClient_RefreshServiceToken(OruOAuthClient* client);
/* A copy of the PKCE code verifier of the last authorization ("" before
 * one), and the S256 challenge of a verifier (43 characters). */
std::string OruOAuthClient_GetCodeVerifier(OruOAuthClient* client);
std::string OruOAuthClient_GetCodeChallenge(const char* verifier);
/* Writes "<data folder>/quillon/<host of the base URL>" into buffer (512
 * bytes); -1 without base URL, with one that does not split, or a host that
 * is not a plain name. */
ORU_MUST_CHECK int OruOAuthClient_GetOAuthPath(OruOAuthClient* client, char* buffer);
ORU_MUST_CHECK int OruOAuthClient_InitCertificatePath(OruOAuthClient* client);
/* GETs base URL "/pki/chain"; *changed TRUE when it differs from the saved
 * chain file, which it then replaces. */
ORU_MUST_CHECK int OruOAuthClient_GetCaChain(OruOAuthClient* client, BOOL* changed);
/* A new key and request for uniqueId, POSTed to base URL "/service" with
 * the device token; the certificate of the reply is saved. */
ORU_MUST_CHECK int OruOAuthClient_RequestServiceCertificate(OruOAuthClient* client,
                                                            const char* uniqueId);
/* Loads the saved service certificate (fails when the CA chain changed);
 * CertificateCreate issues a new one first. */
ORU_MUST_CHECK int OruOAuthClient_CertificateLoad(OruOAuthClient* client);
ORU_MUST_CHECK int OruOAuthClient_CertificateCreate(OruOAuthClient* client);
/* Deletes the four files that exist; 1, -1 for NULL. */
ORU_MUST_CHECK int OruOAuthClient_CertificateDelete(OruOAuthClient* client);

/* Replaces the reply in *value (freeing it) by text parsed as JSON and sets
 * *object to its root object; -1 when a slot is missing, or (slots cleared)
 * the text is no JSON object. Comments are accepted. */
ORU_MUST_CHECK int OruOAuthClient_ParseJson(OruOAuthClient* client, const char* text,
                                            struct oru_json_value** value,
                                            struct oru_json_value** object);
