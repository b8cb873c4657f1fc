/*
 * URLs of connection targets: tcp, ws and wss endpoints of relays and
 * candidates, listener and directory addresses, proxy settings and the
 * application's own links. OruUrl_Split cuts a URL into scheme, host, port
 * (with the scheme's default port), path and query; OruUrl_Make rebuilds one
 * from parts; OruUrl_ParseQuery cuts a query into name/value pairs. The
 * connector, the proxies, the sharee connection and the URL scheme handler
 * call these on any thread; nothing here keeps state, locks or logs.
 *
 * The splitter knows no percent-decoding, no user information and no IPv6
 * literals in brackets: a URL is scheme "://" host [":" port] [path] ["?" query].
 * Host and port alone ("host:port", "[v6]:port") are joined and split by
 * OruUrl_JoinHostPort and OruUrl_SplitHostPort, which do know IPv6 literals:
 * the settings' host options, the listeners and their log lines use them.
 *
 * Results: OruUrl_DefaultPort gives a port (0 for an unknown scheme) and
 * OruUrl_ParseQuery the number of pairs (-1 on failure); the others 1 or -1.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

/* Flags of OruUrl_Split. */
#define ORU_URL_ALLOW_NO_SCHEME 0x1u /* a URL without "://" is a bare host[:port][/path] */
#define ORU_URL_ALLOW_PORT_ZERO 0x2u /* an explicit port of 0 (or one without digits) is kept */

/* Size of the buffer OruUrl_Make formats into; longer results are cut. */
#define ORU_URL_MAKE_MAX 512

/* Enough for any host name (255), brackets, ':' and a port. */
#define ORU_URL_HOST_PORT_MAX 272

/* The parts of a URL. Every text is an owned malloc'd copy or NULL. */
struct OruUrl
{
    char* scheme; /* text before "://"; NULL when the URL has none */
    char* host;   /* text between "://" (or the start) and the first ':' or '/' */
    int32_t port; /* explicit port, else the scheme's default, else 0 */
    char* path;   /* from the first '/' after the host, with the '/'; "/" when there is none */
    char* query;  /* text after the first '?' of the URL, without it; NULL when there is none */
};

/* One pair of a query: two pointers into the query text of an OruUrl. value
 * is NULL when the pair has no '='. */
struct OruUrlQueryPair
{
    char* name;
    char* value;
};

/* The scheme's default port: "ftp" 21, "http" 80, "https" 443, "ws" 80,
 * "wss" 443 (exact, case-sensitive names); 0 for any other scheme or NULL. */
ORU_MUST_CHECK int32_t OruUrl_DefaultPort(const char* scheme);

/* Splits url into *out (which the caller owns and frees with OruUrl_Free).
 * The port after the host's first ':' is read as decimal digits; a port of
 * 0, a port without digits (both refused unless ORU_URL_ALLOW_PORT_ZERO) and
 * a port above 65535 (always refused) fail. Returns 1, or -1 for a NULL
 * argument, a missing "://" without ORU_URL_ALLOW_NO_SCHEME, a refused port
 * or a lack of memory; on -1 *out is zeroed with nothing left allocated. */
ORU_MUST_CHECK int OruUrl_Split(const char* url, OruUrl* out, uint32_t flags);

/* Frees the four texts and zeroes the record. NULL does nothing. */
void OruUrl_Free(OruUrl* url);

/* Formats "%s://%s:%d%s" from scheme, host, port and path ("%s://%s%s"
 * when the port is 0; a NULL path counts as empty) into a buffer of
 * ORU_URL_MAKE_MAX bytes, cutting a longer result, and hands a new copy out
 * through *text (freed with free()). Returns 1; -1 when parts, its scheme or host, or text is
 * NULL, or the copy fails (*text is then untouched). */
ORU_MUST_CHECK int OruUrl_Make(const OruUrl* parts, char** text);

/* Splits url->query in place into at most maxPairs pairs at separator: each
 * separator between pairs and the first '=' of each pair become NUL; the
 * last pair keeps the rest of the text, further separators included.
 * Returns the number of pairs written to pairs (at least 1), or -1 when url,
 * its query or pairs is NULL or maxPairs is below 1. The pairs point into
 * url->query and live as long as it does. */
ORU_MUST_CHECK int OruUrl_ParseQuery(OruUrl* url, char separator, int maxPairs,
                                     OruUrlQueryPair* pairs);

/* TRUE when text is an IPv6 address literal without brackets, with an
 * optional "%zone" suffix ("::", "::1", "fe80::1%eth0",
 * "::ffff:127.0.0.1"); FALSE for NULL. */
ORU_MUST_CHECK BOOL OruUrl_IsIpv6Literal(const char* text);

/* Writes "host:port" into text, an IPv6 literal in brackets ("[::1]:4489")
 * so that its colons cannot be taken for the port's; a host already in
 * brackets stays as it is. Returns the length written, or -1 when host or
 * text is NULL or the result does not fit in size bytes (text then holds an
 * empty string when size > 0). */
ORU_MUST_CHECK int OruUrl_JoinHostPort(char* text, size_t size, const char* host, int32_t port);

/* Splits "host[:port]": "[v6]" or "[v6]:port" give the literal without its
 * brackets; an IPv6 literal without brackets is all host (its last group is
 * never a port); anything else is cut at its last ':'. *host is a new copy
 * (freed with free()); *port, when port is not NULL, the decimal value after
 * the ':' (0 without digits, clamped to the int32 range) or defaultPort
 * without one. Returns 1; -1 for a NULL text or host, for brackets that do
 * not hold an IPv6 literal or are followed by anything but ':' and the
 * port, or when memory runs out (*host untouched). */
ORU_MUST_CHECK int OruUrl_SplitHostPort(const char* text, char** host, int32_t* port,
                                        int32_t defaultPort);
