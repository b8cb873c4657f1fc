/*
 * The message-socket ends of the configuration tool (core/config.h): the
 * tool's listen loop, which dials the endpoint of a GUID and answers each
 * request "OK" or "ERR" until the peer disconnects, and OruConfigServer, the
 * program on the other end, which listens on a fresh endpoint, announces its
 * GUID through "OnListening" and sends configuration requests.
 *
 * Endpoints are ipc sockets in the ipc folder (QUOR_IPC_DIR) named by the
 * upper-case GUID text. The server's endpoint is owner-only and admits only
 * our own user and root; the tool answers "ERR" to a request from any other
 * user. Values of secret properties (OruConfig_IsSecretName) never reach the
 * log.
 *
 * Log tag "OruConfigServer": "Set global property %s to value %s done",
 * "global settings saved" (debug), "response: %s" (trace), "invalid response
 * length %zu", "send request failed".
 *
 * Results: OruConfigListen_Run the channel start's result (1, or -1);
 * OruConfigServer_Run 1 while the endpoint is served, the "OnListening"
 * result when it was not 1, -1 on failure; the request functions 1 or -1.
 */
#pragma once

#include <cstdint>

#include <winpr/wtypes.h>

#include "core/config.h"
#include "utils/attributes.h"
#include "utils/callback.h"

typedef struct oru_config_server OruConfigServer;
typedef struct oru_nng_connection_context OruNngConnectionContext;

#define ORU_CONFIG_SERVER_ON_LISTENING "OnListening"
#define ORU_CONFIG_SERVER_ON_CONNECTED "OnConnected"

/* "OnListening": 1 keeps the endpoint open; any other value closes it and
 * becomes OruConfigServer_Run's result. */
typedef int (*OruConfigServerOnListeningFn)(void* context, OruConfigServer* server,
                                            const GUID* pipe);
/* "OnConnected": the tool's connection arrived (a library thread). */
typedef void (*OruConfigServerOnConnectedFn)(void* context, OruConfigServer* server,
                                             OruNngConnectionContext* connection);

/* The listen loop of the tool, for OruConfig_SetListen. */
ORU_MUST_CHECK int OruConfigListen_Run(OruConfig* config, const GUID* pipe);

ORU_MUST_CHECK OruConfigServer* OruConfigServer_New(void);
ORU_MUST_CHECK BOOL OruConfigServer_RegisterCallback(OruConfigServer* server, const char* name,
                                                     OruCallbackProc function, void* context);
ORU_MUST_CHECK int OruConfigServer_Run(OruConfigServer* server);
ORU_MUST_CHECK int OruConfigServer_SetGlobalProperty(OruConfigServer* server, const char* name,
                                                     const char* value);
ORU_MUST_CHECK int OruConfigServer_SetGlobalIntProperty(OruConfigServer* server, const char* name,
                                                        int value);
ORU_MUST_CHECK int OruConfigServer_SetGlobalBoolProperty(OruConfigServer* server, const char* name,
                                                         BOOL value);
ORU_MUST_CHECK int OruConfigServer_SaveGlobalSettings(OruConfigServer* server);
void OruConfigServer_Free(OruConfigServer* server);
