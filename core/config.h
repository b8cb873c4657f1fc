/*
 * The command-line configuration tool ("quor-oru config ..."): reads, sets
 * or removes one property of the user or the global configuration file, or
 * with "--listen <GUID>" connects to a local message-socket endpoint and
 * runs the configuration requests that arrive there, one at a time.
 *
 * "--help", "--?", "-h" or "-?" anywhere prints the usage and does nothing
 * else. Where the command line holds no operation, or names for a get a
 * property that neither the option table nor the file knows ("config
 * list"), the error is followed by the usage.
 *
 * Property names are dot paths; a name the option table knows is spelled as
 * the table spells it and takes the table's type ("int", "bool", "str"),
 * whatever "--type" says. Files are loaded once per command (comments
 * allowed) and written in the pretty form, the user file owner-only.
 *
 * The listen loop needs the message sockets, which sit above this library:
 * the application installs it with OruConfig_SetListen (the implementation
 * is service/config_server.h). Inside a request, "--listen" and "--help"
 * are refused ("ERR"). Values of properties whose names speak of a password,
 * a token or a key are masked ("***") in everything the tool prints about a
 * request.
 *
 * Results: OruConfig_New a command or NULL; OruConfig_Process 1 for help, a
 * finished listen and a saved set or unset, 0 after a get and an unsaved set
 * or unset, -1 on failure (the error text is printed when verbose);
 * OruConfig_HandleRequest TRUE for "OK", FALSE for "ERR".
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

typedef struct oru_config OruConfig;

/* Operations. */
#define ORU_CONFIG_OP_NONE 0
#define ORU_CONFIG_OP_SET 1
#define ORU_CONFIG_OP_GET 2
#define ORU_CONFIG_OP_UNSET 3
#define ORU_CONFIG_OP_LISTEN 4
#define ORU_CONFIG_OP_HELP 5

/* Value types. */
#define ORU_CONFIG_TYPE_UNKNOWN 0
#define ORU_CONFIG_TYPE_BOOL 1
#define ORU_CONFIG_TYPE_INT 2
#define ORU_CONFIG_TYPE_STR 3

/* At most this many words make one request. */
#define ORU_CONFIG_MAX_REQUEST_WORDS 15

/* Serves the endpoint of pipe for config until the peer disconnects; the
 * result becomes OruConfig_Process's result. */
typedef int (*OruConfigListenFn)(OruConfig* config, const GUID* pipe);

/* Installs the listen loop (NULL removes it). */
void OruConfig_SetListen(OruConfigListenFn listen);

/* Parses argv[first..argc): NULL (the error printed when verbose) on a
 * parse error. */
ORU_MUST_CHECK OruConfig* OruConfig_New(BOOL verbose, int argc, char** argv, int first);
ORU_MUST_CHECK int OruConfig_Process(OruConfig* config, BOOL save);
void OruConfig_Free(OruConfig* config);

int OruConfig_GetOperation(const OruConfig* config);
int OruConfig_GetValueType(const OruConfig* config);
const char* OruConfig_GetName(const OruConfig* config);
const char* OruConfig_GetValue(const OruConfig* config);
BOOL OruConfig_IsGlobal(const OruConfig* config);
const char* OruConfig_GetError(const OruConfig* config);
BOOL OruConfig_IsVerbose(const OruConfig* config);

/* Runs one request of a listen session for the tool's command: an empty
 * request writes the loaded files; otherwise the text (its last byte taken
 * as the end) is parsed and processed without saving against the tool's
 * loaded documents. */
ORU_MUST_CHECK BOOL OruConfig_HandleRequest(OruConfig* config, const uint8_t* data, size_t length);

/* TRUE when the value of a property of that name is a secret (its name holds
 * "pass", "token" or "key", any case). */
ORU_MUST_CHECK BOOL OruConfig_IsSecretName(const char* name);
