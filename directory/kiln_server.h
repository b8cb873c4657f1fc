/*
 * The `KilnServer` RPC interface that the directory server offers on its
 * router: its definition (eight procedures with their parameter blocks and
 * server thunks), the parameter structures, the client stubs that call the
 * procedures synchronously over a bound context, and the names of the
 * "crake_return" codes. The directory client registers the definition
 * without an implementation table and binds it at every connect; the stubs
 * run on the caller's thread (never the RPC peer thread).
 *
 * Results: every stub returns the procedure's "crake_return" (0 SUCCESS,
 * 1..18 the codes of KilnServer_GetReturnName) and stores the RPC result
 * (0 or a negative RPC error code) in *rpcResult; after a failed RPC it
 * returns -1 (INTERNAL's negation: no answer was read).
 */
#pragma once

#include <cstdint>

#include "rpc/rpc_bind.h"
#include "rpc/rpc_iface.h"
#include "utils/attributes.h"

/* Procedure ids. */
#define KILN_SERVER_HANDSHAKE 0
#define KILN_SERVER_GET_ID 1
#define KILN_SERVER_GET_CA_CHAIN 2
#define KILN_SERVER_REQUEST_CERTIFICATE 3
#define KILN_SERVER_TERMINATE 4
#define KILN_SERVER_SESSION_INITIATE 5
#define KILN_SERVER_SESSION_TERMINATE 6
#define KILN_SERVER_SESSION_GET_ICE_SERVERS 7
#define KILN_SERVER_PROC_COUNT 8

#define KILN_SERVER_TOKEN_SIZE 16
#define KILN_SERVER_TARGET_ID_SIZE 128

/* Parameter structures: two words for the layer, crake_return, then the
 * parameters in block order. */
struct KilnServer_Handshake_Params
{
    void* words[2];
    int32_t crake_return;
    uint32_t version;
    uint32_t capabilities;
};
struct KilnServer_GetId_Params
{
    void* words[2];
    int32_t crake_return;
    char* id;
    uint8_t* token;
};
struct KilnServer_GetCaChain_Params
{
    void* words[2];
    int32_t crake_return;
    char* hash;
    char* chain;
};
struct KilnServer_RequestCertificate_Params
{
    void* words[2];
    int32_t crake_return;
    char* csr;
    char* cert;
};
struct KilnServer_Terminate_Params
{
    void* words[2];
    int32_t crake_return;
    uint32_t reason;
};
struct KilnServer_SessionInitiate_Params
{
    void* words[2];
    int32_t crake_return;
    char* targetId;
    uint32_t sessionId;
    char* publicIp;
    char* peerInfo;
};
struct KilnServer_SessionTerminate_Params
{
    void* words[2];
    int32_t crake_return;
    uint32_t sessionId;
    uint32_t reason;
};
struct KilnServer_SessionGetIceServers_Params
{
    void* words[2];
    int32_t crake_return;
    uint32_t sessionId;
    char* servers;
};

/* Server handlers: the two leading words, then the parameters (in-only by
 * value, out and by-reference by address); the result is crake_return. */
using KilnServer_Handshake_Fn = int32_t (*)(void*, void*, uint32_t*, uint32_t*);
using KilnServer_GetId_Fn = int32_t (*)(void*, void*, char**, uint8_t*);
using KilnServer_GetCaChain_Fn = int32_t (*)(void*, void*, const char*, char**);
using KilnServer_RequestCertificate_Fn = int32_t (*)(void*, void*, const char*, char**);
using KilnServer_Terminate_Fn = int32_t (*)(void*, void*, uint32_t);
using KilnServer_SessionInitiate_Fn = int32_t (*)(void*, void*, const char*, uint32_t*, char**,
                                                  char**);
using KilnServer_SessionTerminate_Fn = int32_t (*)(void*, void*, uint32_t, uint32_t);
using KilnServer_SessionGetIceServers_Fn = int32_t (*)(void*, void*, uint32_t, char**);

/* The client stubs in procedure-id order. */
struct KilnServerClientStubs
{
    int32_t (*Handshake)(CrakeRpcBindContext*, int*, uint32_t*, uint32_t*);
    int32_t (*GetId)(CrakeRpcBindContext*, int*, char**, uint8_t*);
    int32_t (*GetCaChain)(CrakeRpcBindContext*, int*, const char*, char**);
    int32_t (*RequestCertificate)(CrakeRpcBindContext*, int*, const char*, char**);
    int32_t (*Terminate)(CrakeRpcBindContext*, int*, uint32_t);
    int32_t (*SessionInitiate)(CrakeRpcBindContext*, int*, const char*, uint32_t*, char**, char**);
    int32_t (*SessionTerminate)(CrakeRpcBindContext*, int*, uint32_t, uint32_t);
    int32_t (*SessionGetIceServers)(CrakeRpcBindContext*, int*, uint32_t, char**);
};

const CrakeRpcIfaceDefinition* KilnServer_GetIfaceDef(void);
const KilnServerClientStubs* KilnServer_GetClientStubs(void);

/* "SUCCESS" ... "LOOPBACK" for 0..18, "UNKNOWN" otherwise. */
const char* KilnServer_GetReturnName(int32_t code);

/* Client stubs. In/out strings: *id, *publicIp, *peerInfo are sent and
 * replaced by a new text of the answer (freed with free()); the old text is
 * the caller's. Out strings are new texts the caller frees. token: 16
 * bytes, sent and overwritten. */
int32_t KilnServer_Handshake(CrakeRpcBindContext* bind, int* rpcResult, uint32_t* version,
                             uint32_t* capabilities);
int32_t KilnServer_GetId(CrakeRpcBindContext* bind, int* rpcResult, char** id, uint8_t* token);
int32_t KilnServer_GetCaChain(CrakeRpcBindContext* bind, int* rpcResult, const char* hash,
                              char** chain);
int32_t KilnServer_RequestCertificate(CrakeRpcBindContext* bind, int* rpcResult, const char* csr,
                                      char** cert);
int32_t KilnServer_Terminate(CrakeRpcBindContext* bind, int* rpcResult, uint32_t reason);
int32_t KilnServer_SessionInitiate(CrakeRpcBindContext* bind, int* rpcResult, const char* targetId,
                                   uint32_t* sessionId, char** publicIp, char** peerInfo);
int32_t KilnServer_SessionTerminate(CrakeRpcBindContext* bind, int* rpcResult, uint32_t sessionId,
                                    uint32_t reason);
int32_t KilnServer_SessionGetIceServers(CrakeRpcBindContext* bind, int* rpcResult,
                                        uint32_t sessionId, char** servers);
