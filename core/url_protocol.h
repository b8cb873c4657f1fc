/*
 * The application's "quor" URLs: a URL of that scheme names what to connect
 * to, a target id or host, an invitation link ("quor://inv+LINK") or a
 * unique link ("quor://uni+LINK"), optionally with the password as the
 * query "password=...". OruUrlProtocol_Parse reads such a URL into a small
 * record that OruUrlProtocol_Expand applies to the settings of the next
 * connection. OruUrlProtocol_CreateUrl turns text a user typed into a full
 * URL (a link of the link service unless it already is a web address), and
 * OruUrlProtocol_CreateKeyUrl derives the "key" URL under which the link
 * service keeps a link's data.
 *
 * URLs are cut by the network layer's splitter (rtc/url.h); every URL made
 * here is built to its full length, never cut. The password of a URL is
 * kept as written (no percent-decoding) and is wiped when the record is
 * freed.
 *
 * Threads: any thread; a record belongs to one thread at a time, the
 * settings object under its own rule. Nothing here logs (a URL may carry a
 * password).
 *
 * Results: OruUrlProtocol_Parse TRUE/FALSE; OruUrlProtocol_Expand 1, 0 for
 * an unknown kind, -1 for a NULL argument or a value the settings could not
 * store; the Create functions a new text (free()) or NULL.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "core/settings.h"
#include "utils/attributes.h"

/* The scheme, matched ignoring case. */
#define ORU_URL_PROTOCOL_SCHEME "quor"

/* Host name of the link service that keeps invitation and unique links. */
#define ORU_LINK_SERVICE_HOST "link.quor.net"

/* Kinds of a parsed URL. */
#define ORU_URL_PROTOCOL_TARGET_ID 1
#define ORU_URL_PROTOCOL_INVITATION 2
#define ORU_URL_PROTOCOL_UNIQUE 3

/* A parsed "quor" URL. Texts are owned; NULL when absent. */
struct OruUrlProtocol
{
    int32_t kind;   /* ORU_URL_PROTOCOL_* */
    char* targetId; /* kind 1: the id or host to connect to (no port, no path) */
    char* password; /* the password of the query, as written, or NULL */
    char* link;     /* kinds 2 and 3: the link */
};

/* TRUE when text is a URL whose scheme is "quor" in any case (a port of 0
 * is accepted); FALSE for NULL and anything else. With out given and a
 * matching scheme a new record is stored in *out (free it with
 * OruUrlProtocol_Free); FALSE as well when it cannot be made, *out then
 * untouched. */
ORU_MUST_CHECK BOOL OruUrlProtocol_Parse(OruUrlProtocol** out, const char* text);

/* Frees the texts (the password wiped) and the record. NULL does nothing. */
void OruUrlProtocol_Free(OruUrlProtocol* record);

/* The fields; NULL for a NULL record. */
const char* OruUrlProtocol_GetTargetId(const OruUrlProtocol* record);
const char* OruUrlProtocol_GetPassword(const OruUrlProtocol* record);
const char* OruUrlProtocol_GetLink(const OruUrlProtocol* record);

/* Applies the record to the next connection: its password (when it has one)
 * becomes the target password whatever the kind; kind 3 sets the unique
 * link and clears the invitation link, kind 2 the reverse, kind 1 sets the
 * target id (host and optional port, OruSettings_SetTargetId). */
ORU_MUST_CHECK int OruUrlProtocol_Expand(const OruUrlProtocol* record, OruSettings* settings);

/* A full URL for text typed by a user: a text that does not split, or one
 * without a scheme and without a '/', becomes
 * "https://" ORU_LINK_SERVICE_HOST "/" text; one without a scheme but with
 * a '/' becomes "https://" text; a "quor" URL (exact case) gives this
 * function's result for its host part; any other URL comes back unchanged.
 * NULL for NULL or when memory runs out. */
ORU_MUST_CHECK char* OruUrlProtocol_CreateUrl(const char* text);

/* The key URL of an https link whose path is longer than "/": the same
 * scheme and host, the port unless it is 443, "/key" followed by the path,
 * no query. NULL for another scheme, the path "/", a URL that does not
 * split (a port of 0 included), NULL or a lack of memory. */
ORU_MUST_CHECK char* OruUrlProtocol_CreateKeyUrl(const char* url);
