/*
 * The system's proxy configuration as the proxy object (rtc/proxy.h) reads
 * it: a map from lower-case URL scheme to a proxy, and the rules for
 * destinations that bypass it. Three sources are tried in this order, the
 * first that yields a configuration wins:
 *  1. the environment: every variable whose lower-cased name ends in
 *     "_proxy" (http_proxy, https_proxy, all_proxy, socks_proxy, ...) gives
 *     the proxy of the scheme before the suffix, the lower-case spelling
 *     winning over the upper-case one; "no_proxy" (or "NO_PROXY") lists the
 *     exceptions, separated by ",", entries trimmed. "all" serves every
 *     scheme that has no entry of its own.
 *  2. the system-wide proxy file /etc/sysconfig/proxy ($QUOR_PROXY_SYSCONFIG_FILE
 *     moves it), when its PROXY_ENABLED is yes: HTTP_PROXY, HTTPS_PROXY
 *     and FTP_PROXY give the proxies of http, https and ftp, NO_PROXY the
 *     exceptions as no_proxy does; values may stand in single or double
 *     quotes, lines starting with "#" are comments. It yields a
 *     configuration when it names at least one proxy. (libproxy as Debian
 *     builds it does not read this file.)
 *  3. the desktop's settings through libproxy (GNOME, KDE, PAC), asked for
 *     an http and an https destination when the configuration is read; it
 *     also judges each destination itself, so its exception rules apply.
 *
 * A configuration is read once and never changes; any thread may use it.
 * Proxy values without "://" take the scheme key as their scheme; user
 * names and passwords in a value are dropped, so they never reach a log
 * line or a request. Nothing here logs.
 *
 * Exception patterns (matched against the lower-cased host): "*" bypasses
 * every destination; a pattern with "*" is a wildcard match; ".example.com"
 * matches its subdomains and example.com itself; "example.com" matches
 * itself and its subdomains; "10.0.0.0/8" matches dotted IPv4 hosts of that
 * network; a ":port" after a pattern is ignored.
 *
 * Results: OruProxyConfig_GetProxyForScheme gives 1 copied, 0 when the
 * buffer is NULL or too small, -1 when there is no proxy for the scheme.
 */
#pragma once

#include <cstddef>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

struct OruProxyConfig;

/* The system-wide proxy file, and the variable that moves it (tests). */
#define ORU_PROXY_SYSCONFIG_FILE "/etc/sysconfig/proxy"
#define ORU_PROXY_SYSCONFIG_ENV "QUOR_PROXY_SYSCONFIG_FILE"

/* Reads the proxy configuration from the sources above. A new object freed
 * with OruProxyConfig_Release, or NULL when no source could be read. */
ORU_MUST_CHECK OruProxyConfig* OruProxyConfig_Get(void);

/* TRUE when the proxy applies to the destination (a host, host:port or a
 * URL; lower-cased, and when it is a URL its host is judged): FALSE when it
 * matches an exception, or when the desktop settings send it direct. TRUE
 * as well for a NULL configuration, a NULL address or one that is not
 * UTF-8. */
ORU_MUST_CHECK BOOL OruProxyConfig_UseProxyForAddress(OruProxyConfig* config, const char* address);

/* Looks the lower-cased scheme up (falling back to "all") and copies the
 * proxy's URL in serialised form (scheme and host in lower case, the port
 * unless it is the scheme's default, "/" as the path of an http or https
 * URL without one) with its NUL into buffer. 1 when copied; 0 when the
 * buffer is NULL or too small (nothing copied); -1 for a NULL configuration
 * or scheme, a scheme that is not UTF-8, no proxy for the scheme, or a value
 * that does not make a URL. */
ORU_MUST_CHECK int OruProxyConfig_GetProxyForScheme(OruProxyConfig* config, const char* scheme,
                                                    char* buffer, size_t size);

/* Frees the configuration; NULL does nothing. */
void OruProxyConfig_Release(OruProxyConfig* config);
