/*
 * Directory configuration, realm folders, state and OAuth data files: the
 * HTTP base URL of a directory URL, the configuration document
 * (".well-known/configuration"), the last realm used ("kiln/default.json"),
 * the realm folders ("kiln/<realm>" in the data and the server folder), the
 * directory's public key ("publish/key", kept as "kiln-pub.pem"), the state
 * file ".state" with the directory id and token, and the OAuth data record
 * with its device-code file "oauth.cfg".
 *
 * A realm (from the server's document) and a directory id become folder and
 * file names only as plain names (OruKilnUtil_IsPlainName). The state, OAuth
 * and key files are owner-only (0600) in 0700 folders, replaced atomically.
 * Requests run on the caller's thread through the core's HTTP client.
 * Log tag "OruKiln".
 * Results: 1 or -1 unless a function says otherwise.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

struct OruKiln;
struct OruOAuthClient;

#define ORU_KILN_CONFIG_FIELD_SIZE 128
#define ORU_KILN_HTTP_URL_SIZE 512

/* The directory's configuration document. */
struct OruKilnConfiguration
{
    char routerUri[ORU_KILN_CONFIG_FIELD_SIZE];
    char quillonUri[ORU_KILN_CONFIG_FIELD_SIZE];
    char sigilUri[ORU_KILN_CONFIG_FIELD_SIZE];
    char realm[ORU_KILN_CONFIG_FIELD_SIZE];
    char clientId[ORU_KILN_CONFIG_FIELD_SIZE];
};

struct OruKilnOAuthData;

/* TRUE when text may be a folder or file name: not empty, at most 128 bytes,
 * not "." or "..", no '/', '\\' or control character (NUL ends it). */
ORU_MUST_CHECK BOOL OruKilnUtil_IsPlainName(const char* text);

/* Host names (a comma-separated list, case ignored) whose directory URLs map
 * to "https://api.<host>"; empty by default (setting "KilnApiHosts"). */
void OruKilnUtil_SetApiHosts(const char* list);

/* The HTTP base URL of a ws, wss, http or https URL, without a final "/";
 * -1 for a URL that does not split, another scheme or a small buffer. */
ORU_MUST_CHECK int OruKilnUtil_GetKilnHttpUrl(char* buffer, size_t size, const char* url);

/* Fetches "<base>/.well-known/configuration" into config (all or nothing). */
ORU_MUST_CHECK int OruKilnUtil_GetConfiguration(const char* url, OruKilnConfiguration* config);

/* Writes {"realm": realm} to the data folder's "kiln/default.json". */
ORU_MUST_CHECK int OruKilnUtil_WriteLastRealmUsed(void* unused, const char* realm);

/* "<data folder>/kiln/<realm>" / "<server folder>/kiln/<realm>"; -1 without
 * a plain realm or application object. */
ORU_MUST_CHECK int OruKilnUtil_GetKilnPath(char* buffer, size_t size, const char* realm);
ORU_MUST_CHECK int OruKilnUtil_GetServerKilnPath(char* buffer, size_t size, const char* realm);

/* The computer name, "hostname" when it cannot be read; -1 without buffer. */
int OruKilnUtil_GetComputerName(char* buffer, size_t size);

/* Creates folder (and parents) and makes it 0700. */
ORU_MUST_CHECK BOOL OruKilnUtil_MakePrivateFolder(const char* folder);

ORU_MUST_CHECK int OruKiln_FetchPublicKey(OruKiln* kiln);
ORU_MUST_CHECK int OruKiln_LoadKilnState(OruKiln* kiln);
ORU_MUST_CHECK int OruKiln_SaveKilnState(OruKiln* kiln);
ORU_MUST_CHECK int OruKiln_InitOAuthData(OruKiln* kiln);
ORU_MUST_CHECK int OruKiln_UpdateConfiguration(OruKiln* kiln);
const char* OruKiln_GetPublicKey(OruKiln* kiln);
void OruKiln_SetPublicKey(OruKiln* kiln, const char* key);
int OruKiln_SetKilnPath(OruKiln* kiln);
int OruKiln_SetServerKilnPath(OruKiln* kiln);
OruKilnOAuthData* OruKiln_GetOAuthData(OruKiln* kiln);

/* ---- OAuth data ---- */

ORU_MUST_CHECK OruKilnOAuthData* OruKilnOAuthData_New(void);
void OruKilnOAuthData_Free(OruKilnOAuthData* data);
/* A new OAuth client for the configuration (quillon URI, client id, scope
 * "openid profile"), the data file in the realm's folder, its device code
 * loaded when the file parses. */
ORU_MUST_CHECK int OruKilnOAuthData_Init(OruKilnOAuthData* data,
                                         const OruKilnConfiguration* config);
ORU_MUST_CHECK int OruKilnOAuthData_LoadFile(OruKilnOAuthData* data);
ORU_MUST_CHECK int OruKilnOAuthData_WriteFile(OruKilnOAuthData* data);
OruOAuthClient* OruKilnOAuthData_GetOAuthClient(OruKilnOAuthData* data);
ORU_MUST_CHECK int OruKilnOAuthData_SetPath(OruKilnOAuthData* data, const char* folder);
const char* OruKilnOAuthData_GetPath(OruKilnOAuthData* data);
void OruKilnOAuthData_SetPopToken(OruKilnOAuthData* data, const char* token);
const char* OruKilnOAuthData_GetPopToken(OruKilnOAuthData* data);
/* New text (free()) or NULL. */
ORU_MUST_CHECK char* OruKilnOAuthData_GetAccessToken(OruKilnOAuthData* data, BOOL interactive);
