/*
 * The core's HTTP client calls over libcurl.
 */
#include "rtc/curl.h"

#include <cstdlib>
#include <cstring>

#include <curl/curl.h>
#include <mbedtls/ssl.h>

#include "rtc/proxy.h"
#include "rtc/web_pki.h"
#include "utils/log_macros.h"
#include "utils/stream.h"
#include "utils/test_hooks.h"

#define TAG "OruCurl"

namespace
{

constexpr size_t kProxySize = 512;

/* The connect and total limits grow by this factor in the test programs
 * (utils/test_hooks.h): for the tests whose local HTTPS peer answers slowly
 * on a loaded machine. Always 1 in the product. */
long LimitFactor() { return OruTestHook_CurlLimitFactor ? OruTestHook_CurlLimitFactor() : 1; }

/* The body of a request that set none: no bytes, never standard input. */
size_t NoBody(char*, size_t, size_t, void*) { return 0; }

bool SetOption(CURL* curl, CURLoption option, const auto& value)
{
    const CURLcode code = curl_easy_setopt(curl, option, value);
    if (code != CURLE_OK)
        ORU_WLOG_WARN(TAG, "curl_easy_setopt failure: %s", curl_easy_strerror(code));
    return code == CURLE_OK;
}

/* The TLS back end libcurl reports for the handle; -1 when it reports
 * none. */
int Backend(CURL* curl)
{
    struct curl_tlssessioninfo* info = nullptr;
    const CURLcode code = curl_easy_getinfo(curl, CURLINFO_TLS_SSL_PTR, &info);
    if (code != CURLE_OK || !info)
    {
        ORU_WLOG_ERR(TAG, "curl_easy_getinfo(CURLINFO_TLS_SESSION) failure: %s",
                     curl_easy_strerror(code));
        return -1;
    }
    return static_cast<int>(info->backend);
}

/* Verification against the anchors of pki; false when an option failed. */
bool SetAnchors(CURL* curl, OruWebPki* pki)
{
    bool set = SetOption(curl, CURLOPT_SSL_VERIFYPEER, 1L) &&
               SetOption(curl, CURLOPT_SSL_VERIFYHOST, 2L) &&
               SetOption(curl, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    if (!set)
        return false;
    if (Backend(curl) == CURLSSLBACKEND_MBEDTLS)
        return SetOption(curl, CURLOPT_CAINFO, static_cast<const char*>(nullptr)) &&
               SetOption(curl, CURLOPT_SSL_CTX_FUNCTION, &OruCurl_SslCtxCallback) &&
               SetOption(curl, CURLOPT_SSL_CTX_DATA, static_cast<void*>(pki));
    size_t length = 0;
    const char* pem = OruWebPki_GetPem(pki, &length);
    if (!pem)
        return false;
    struct curl_blob blob = {};
    blob.data = const_cast<char*>(pem);
    blob.len = length;
    blob.flags = CURL_BLOB_COPY;
    return SetOption(curl, CURLOPT_CAINFO_BLOB, &blob);
}

} // namespace

BOOL OruCurl_Config(CURL* curl)
{
    if (!curl)
        return FALSE;
    OruWebPki* pki = OruWebPki_Get();
    (void)SetOption(curl, CURLOPT_CONNECTTIMEOUT, ORU_CURL_CONNECT_TIMEOUT * LimitFactor());
    (void)SetOption(curl, CURLOPT_TIMEOUT, ORU_CURL_TIMEOUT * LimitFactor());
    (void)SetOption(curl, CURLOPT_MAXREDIRS, ORU_CURL_MAX_REDIRECTS);
    (void)SetOption(curl, CURLOPT_FOLLOWLOCATION, 1L);
    (void)SetOption(curl, CURLOPT_USERAGENT, ORU_CURL_USER_AGENT);
    (void)SetOption(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    (void)SetOption(curl, CURLOPT_READFUNCTION, &NoBody);
    return pki && SetAnchors(curl, pki) ? TRUE : FALSE;
}

int OruCurl_SetUrl(CURL* curl, const char* url)
{
    if (!curl || !url)
        return -1;
    char proxy[kProxySize] = {};
    OruProxy* object = OruProxy_Get();
    if (object && OruProxy_IsEnabled(object, url) &&
        OruProxy_GetProxy(object, ORU_PROXY_SOCKS, proxy, sizeof(proxy)) != 1 &&
        OruProxy_GetProxy(object, ORU_PROXY_HTTP, proxy, sizeof(proxy)) != 1)
        proxy[0] = '\0';
    OruProxy_Release();
    /* An empty proxy also keeps libcurl from its own environment lookup. */
    (void)SetOption(curl, CURLOPT_PROXY, proxy);
    const bool https = strncasecmp(url, "https:", 6) == 0;
    (void)SetOption(curl, CURLOPT_REDIR_PROTOCOLS_STR, https ? "https" : "http,https");
    /* The query and fragment stay out of the log: they may carry keys. */
    const int shown = static_cast<int>(strcspn(url, "?#"));
    ORU_WLOG_DBG(TAG, "curl url: %.*s (proxy: %s)", shown, url, proxy);
    return SetOption(curl, CURLOPT_URL, url) ? 1 : -1;
}

int OruCurl_Perform(CURL* curl, BOOL post, struct curl_slist** headers)
{
    if (!curl)
        return CURLE_BAD_FUNCTION_ARGUMENT;
    struct curl_slist* list = headers ? *headers : nullptr;
    if (post)
    {
        (void)SetOption(curl, CURLOPT_POST, 1L);
        struct curl_slist* appended = curl_slist_append(list, "Expect:");
        if (appended)
            list = appended;
        else
            ORU_WLOG_WARN(TAG, "failed to append Expect: header");
    }
    if (list)
        (void)SetOption(curl, CURLOPT_HTTPHEADER, list);
    const CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK)
        ORU_WLOG_WARN(TAG, "curl_easy_perform failure: %s", curl_easy_strerror(code));
    if (list)
        (void)curl_easy_setopt(curl, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
    if (headers)
        *headers = list;
    else
        curl_slist_free_all(list);
    return code;
}

size_t OruCurl_WriteCallback(void* data, size_t size, size_t count, void* stream)
{
    auto* s = static_cast<OruStream*>(stream);
    if (!s || (count && size > SIZE_MAX / count))
        return 0;
    const size_t length = size * count;
    if (!OruStream_EnsureRemainingCapacity(s, length))
        return 0;
    OruStream_Write(s, data, length);
    return length;
}

int OruCurl_SslCtxCallback(CURL*, void* sslContext, void* pki)
{
    auto* config = static_cast<mbedtls_ssl_config*>(sslContext);
    mbedtls_x509_crt* chain = OruWebPki_GetCaChainHandle(static_cast<OruWebPki*>(pki));
    if (config && chain)
        mbedtls_ssl_conf_ca_chain(config, chain, nullptr);
    return CURLE_OK;
}

void OruCurl_Cleanup(CURL* curl)
{
    if (!curl)
        return;
    curl_easy_cleanup(curl);
    OruWebPki_Release();
}
