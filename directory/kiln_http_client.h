/*
 * Machine registration (`OruKilnHttpClient`): registers and unregisters
 * this machine with the directory over HTTPS with an OAuth access token,
 * tells whether it is registered by a signed GET, and keeps the machine's
 * certificate material in the data realm folder, named after the user's
 * unique id of the application object (also the machine id sent and the key
 * id of the signatures). Runs on the caller's thread; one thread at a time.
 * Log tag "OruKiln"; transfers log under "OruOAuth" with the call names
 * "CreateMachine", "DeleteMachine" and "GetMachine".
 * Results: as each function says.
 */
#pragma once

#include <cstddef>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

struct OruKilnHttpClient;
struct OruKilnConfiguration;
struct OruCertData;
struct OruCert;

ORU_MUST_CHECK OruKilnHttpClient* OruKilnHttpClient_New(void);
void OruKilnHttpClient_Free(OruKilnHttpClient* client);
/* Copies the URL, derives the HTTP URL, takes the realm from config
 * (fetched when NULL) and sets the certificate paths; 1 or -1. */
ORU_MUST_CHECK int OruKilnHttpClient_Init(OruKilnHttpClient* client, const char* url,
                                          const OruKilnConfiguration* config);
/* Refreshes the CA chain and loads the machine certificate; 1 or -1. */
ORU_MUST_CHECK int OruKilnHttpClient_LoadCertificate(OruKilnHttpClient* client, int fixFlags);
/* 1, or 0 or less (-1) on failure; the HTTP status into *status. */
ORU_MUST_CHECK int OruKilnHttpClient_RegisterMachine(OruKilnHttpClient* client, const char* token,
                                                     long* status);
/* 1 or -1; the certificate files are deleted only after a 200 answer. */
ORU_MUST_CHECK int OruKilnHttpClient_UnregisterMachine(OruKilnHttpClient* client, const char* token,
                                                       long* status);
/* 1 registered, 0 not (no certificate, 401, 404), -1 failure. */
ORU_MUST_CHECK int OruKilnHttpClient_IsMachineRegistered(OruKilnHttpClient* client, long* status);
OruCertData* OruKilnHttpClient_GetCertData(OruKilnHttpClient* client);
OruCert* OruKilnHttpClient_GetCert(OruKilnHttpClient* client);
const char* OruKilnHttpClient_GetKilnHttpUrl(OruKilnHttpClient* client);
/* Certificate paths in "<data folder>/kiln/<realm>" named after the
 * machine id; 1 or -1 (not a plain realm, no machine id). */
ORU_MUST_CHECK int OruKilnHttpClient_SetRealm(OruKilnHttpClient* client, const char* realm);
/* Copies the machine id; 1 or -1. */
ORU_MUST_CHECK int OruKilnHttpClient_GetUniqueId(char* buffer, size_t size);
