/*
 * The core's HTTP client calls around a libcurl easy handle that the caller
 * owns (the directory and OAuth clients, invitations, client data, the
 * update check, the package repository). OruCurl_Config sets every handle up
 * the same way: 5 s to connect, 10 s for the whole transfer, at most 3
 * redirects, the user agent "QuorOru/20.1.7", only http and https, and peer
 * and host verification against the program's trust anchors
 * (rtc/web_pki.h) instead of libcurl's own CA store: with the mbed TLS back
 * end through the TLS context callback, with any other (Debian's libcurl is
 * built on OpenSSL) as a CA blob. Verification is never switched off;
 * without trust anchors libcurl's own defaults apply. OruCurl_SetUrl sets
 * the proxy that applies (rtc/proxy.h) and the URL; a request to an https
 * URL follows redirects only to https; the URL is logged without its query
 * and fragment. A handle belongs to one thread at a
 * time; the callbacks run on the thread that performs the transfer.
 *
 * Log tag "OruCurl": "curl_easy_setopt failure: %s", "curl url: %s (proxy:
 * %s)", "curl_easy_getinfo(CURLINFO_TLS_SESSION) failure: %s", "failed to
 * append Expect: header", "curl_easy_perform failure: %s".
 *
 * Results: OruCurl_Config TRUE when verification against the anchors was
 * set up; OruCurl_SetUrl 1 or -1; OruCurl_Perform libcurl's CURLcode;
 * OruCurl_WriteCallback the bytes taken.
 */
#pragma once

#include <cstddef>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

struct OruStream;
struct curl_slist;
/* libcurl's easy handle, declared as libcurl declares it. */
typedef void CURL;

/* The core's user agent. */
#define ORU_CURL_USER_AGENT "QuorOru/20.1.7"

/* Connect and total time-outs in seconds, and the redirects followed. */
#define ORU_CURL_CONNECT_TIMEOUT 5L
#define ORU_CURL_TIMEOUT 10L
#define ORU_CURL_MAX_REDIRECTS 3L

/* Sets the options above; takes one reference of the trust anchors
 * (OruWebPki_Get) that OruCurl_Cleanup gives back. Also installs a read
 * callback that supplies no bytes, so that a POST without a body sends an
 * empty one instead of reading standard input. TRUE when peer verification
 * against the anchors was set up. */
ORU_MUST_CHECK BOOL OruCurl_Config(CURL* curl);

/* Sets the proxy for url (OruProxy_IsEnabled with the whole URL: the SOCKS
 * proxy, else the HTTP one; none when neither applies, libcurl's own
 * environment lookup included), the protocols redirects may use (https only
 * from an https URL) and the URL. 1, or -1 when the URL cannot be set. */
ORU_MUST_CHECK int OruCurl_SetUrl(CURL* curl, const char* url);

/* For a POST sets CURLOPT_POST and appends the empty header "Expect:" to
 * *headers (making a list when there is none); installs the list when
 * there is one; runs the transfer. The list goes back through headers;
 * with headers NULL a list made here is freed here. libcurl's result (a
 * CURLcode, 0 for success). */
ORU_MUST_CHECK int OruCurl_Perform(CURL* curl, BOOL post, struct curl_slist** headers);

/* Write callback: appends size x count bytes at stream's position, growing
 * it; 0 when the stream cannot take them (the transfer then fails). */
size_t OruCurl_WriteCallback(void* data, size_t size, size_t count, void* stream);

/* TLS context callback of the mbed TLS back end: installs the anchors of
 * pki (an OruWebPki) as the configuration's CA chain, without revocation
 * list. 0 (CURLE_OK). */
int OruCurl_SslCtxCallback(CURL* curl, void* sslContext, void* pki);

/* Cleans the handle up and gives back the trust-anchor reference. NULL does
 * nothing. */
void OruCurl_Cleanup(CURL* curl);
