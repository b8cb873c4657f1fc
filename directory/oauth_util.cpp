/*
 * The identity-service request helpers over libcurl; see oauth_util.h.
 */
#include "directory/oauth_util.h"

#include <strings.h>

#include <curl/curl.h>

#include "utils/log_macros.h"
#include "utils/stream.h"

#define TAG "OruOAuth"

CURL* OruOAuthUtil_GetCurlRequest(const char* url, OruStream* stream)
{
    if (!url)
        return nullptr;
    CURL* curl = curl_easy_init();
    if (!curl)
        return nullptr;
    /* OruCurl_Config reports FALSE only when no anchors could be installed;
     * libcurl then keeps verifying with its own defaults. */
    (void)OruCurl_Config(curl);
    bool ok = OruCurl_SetUrl(curl, url) == 1 &&
              curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE,
                               static_cast<curl_off_t>(ORU_OAUTH_MAX_BODY)) == CURLE_OK;
    if (ok && stream)
        ok = curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OruCurl_WriteCallback) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_WRITEDATA, stream) == CURLE_OK;
    if (!ok)
    {
        OruCurl_Cleanup(curl);
        return nullptr;
    }
    return curl;
}

BOOL OruOAuthUtil_CheckCurlError(const char* callName, CURL* curl, int result, const long* accepted,
                                 long* status)
{
    const char* name = callName ? callName : "";
    if (result != CURLE_OK)
    {
        ORU_WLOG_WARN(TAG, "curl_easy_perform failure on call \"%s\": %s", name,
                      curl_easy_strerror(static_cast<CURLcode>(result)));
        return TRUE;
    }
    long code = 0;
    if (curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK)
        code = 0;
    if (status)
        *status = code;
    for (const long* entry = accepted; entry && *entry; entry++)
    {
        if (*entry == code)
            return FALSE;
    }
    /* Debug: the caller says what the answer means to it (an identity
     * service without an OpenID configuration answers 404, which is no
     * fault). */
    ORU_WLOG_DBG(TAG, "Curl request returned bad response on call \"%s\" (HTTP response=%d)", name,
                 static_cast<int>(code));
    return TRUE;
}

BOOL OruOAuthUtil_IsHttpsUrl(const char* url)
{
    return url && strncasecmp(url, "https://", 8) == 0 && url[8] != '\0';
}
