/*
 * The update check: fetches the product-information page (plain text, one
 * "key=value" per line) from https://<host>/productinfo.htm, reads the value
 * of "QuorMac.Version" and compares it with the running version, both as
 * major x 10000 + minor x 100 + patch. The record keeps both versions as
 * text for the shell's message.
 *
 * The page's host is the setting UpdateHost (core/settings_accessors.h);
 * OruClientUpdate_SetHost hands it to a record. A host is a name or address
 * with an optional port, nothing else: no scheme, user, path, query or
 * fragment, so the request always goes to "/productinfo.htm" over https.
 *
 * Log tag "OruClientUpdate": "update check: %d", "extract version: %s",
 * "update parse: %d" (debug).
 *
 * Results: OruClientUpdate_IsUpdateAvailable 1 newer, 0 not newer, -1 any
 * failure; OruClientUpdate_Check 1, or -1 NULL argument, -1001 no easy handle,
 * -1002 no usable host, -1003 failed transfer, -1004 the page cannot be
 * terminated, -1005 no memory for the copy; OruClientUpdate_ExtractVersion
 * the length copied (0 to 17), -1 NULL argument, -1000 no key, -1001 no "="
 * after it; OruClientUpdate_ParseVersion the version number.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

/* The published version is copied up to this many characters. */
#define ORU_CLIENT_UPDATE_VERSION_MAX 17
/* The longest page host kept by a record, NUL included. */
#define ORU_CLIENT_UPDATE_HOST_SIZE 256
/* The page's path on its host, and the key of this product's line. */
#define ORU_CLIENT_UPDATE_PATH "/productinfo.htm"
#define ORU_CLIENT_UPDATE_KEY "QuorMac.Version"
/* The default of the UpdateHost setting. */
#define ORU_CLIENT_UPDATE_DEFAULT_HOST "www.quor.net"

/* The 64-byte record of one check (running text at 0, latest text at 16,
 * published text at 32), followed by the host of the page. */
typedef struct oru_client_update_info
{
    char current[16];
    char latest[16];
    char published[ORU_CLIENT_UPDATE_VERSION_MAX + 1];
    char reserved[14];
    char host[ORU_CLIENT_UPDATE_HOST_SIZE];
} OruClientUpdateInfo;

static_assert(offsetof(OruClientUpdateInfo, latest) == 16);
static_assert(offsetof(OruClientUpdateInfo, published) == 32);
static_assert(offsetof(OruClientUpdateInfo, host) == 64);

/* A zeroed record whose host is the default of the UpdateHost setting, or
 * NULL. */
ORU_MUST_CHECK OruClientUpdateInfo* OruClientUpdate_New(void);
void OruClientUpdate_Free(OruClientUpdateInfo* info);

/* Sets the page's host: TRUE when host is a non-empty name or address with
 * an optional ":port" that fits the record; FALSE (the host unchanged) for
 * NULL, or a text holding anything else (see above). */
ORU_MUST_CHECK BOOL OruClientUpdate_SetHost(OruClientUpdateInfo* info, const char* host);

/* TRUE when host may name the page's server (the rule of SetHost). */
ORU_MUST_CHECK BOOL OruClientUpdate_IsValidHost(const char* host);

/* Fills the record and compares (see Results). The page is freed on every
 * path. */
ORU_MUST_CHECK int OruClientUpdate_IsUpdateAvailable(OruClientUpdateInfo* info);

const char* OruClientUpdate_GetCurrentVersion(const OruClientUpdateInfo* info);
const char* OruClientUpdate_GetLatestVersion(const OruClientUpdateInfo* info);

/* Downloads the page of info's host; on 1 *page holds a new NUL-terminated
 * copy (free()). The HTTP status is not examined: any body is the page. */
ORU_MUST_CHECK int OruClientUpdate_Check(const OruClientUpdateInfo* info, char** page);

/* Copies the characters after the first "=" that follows the first
 * "QuorMac.Version" of page into the published text, stopping at a NUL, a
 * carriage return or after 17 characters (a line feed does not stop it). */
ORU_MUST_CHECK int OruClientUpdate_ExtractVersion(OruClientUpdateInfo* info, const char* page);

/* Parses the published text as major[.minor[.patch]] (strtol rules, each
 * part cut to 16 bits); returns OruVersion_Make64 of the parts as a signed
 * 32-bit number, 0 for NULL or an empty text. */
int32_t OruClientUpdate_ParseVersion(const OruClientUpdateInfo* info, uint16_t* major,
                                     uint16_t* minor, uint16_t* patch);
