/*
 * The HTTP conventions of the identity-service requests, shared
 * by the OAuth client and the certificate data of the directory identities:
 * a request over the core's HTTP client (rtc/curl.h) whose body is collected
 * into a growable stream, and the check of its transfer result and status.
 * Any thread; a request belongs to the thread that performs it.
 *
 * Log tag "OruOAuth": "curl_easy_perform failure on call \"%s\": %s"
 * (warning), "Curl request returned bad response on call \"%s\" (HTTP
 * response=%d)" (info). URLs, bodies and headers are never logged here.
 */
#pragma once

#include <winpr/wtypes.h>

#include "rtc/curl.h"
#include "utils/attributes.h"

struct OruStream;

/* Most bytes a reply body of the identity service may have. */
#define ORU_OAUTH_MAX_BODY (1024 * 1024)

/* Initial capacity of the streams that collect reply bodies. */
#define ORU_OAUTH_BODY_CAPACITY 2048

/* A new request for url with the core's common set-up (OruCurl_Config,
 * OruCurl_SetUrl), or NULL when libcurl or the URL refuses. With a stream the
 * body goes into it through OruCurl_WriteCallback, at most ORU_OAUTH_MAX_BODY
 * bytes. Clean it up with OruCurl_Cleanup. */
ORU_MUST_CHECK CURL* OruOAuthUtil_GetCurlRequest(const char* url, OruStream* stream);

/* TRUE when the call failed: the transfer result is not 0, or the HTTP status
 * (stored in *status when status is not NULL) is not in the zero-terminated
 * accepted list (an empty or NULL list accepts nothing). Logs as above. */
ORU_MUST_CHECK BOOL OruOAuthUtil_CheckCurlError(const char* callName, CURL* curl, int result,
                                                const long* accepted, long* status);

/* TRUE when url starts with "https://" (any letter case): the identity
 * service and the directory's CA chain are reached over https only. */
ORU_MUST_CHECK BOOL OruOAuthUtil_IsHttpsUrl(const char* url);
