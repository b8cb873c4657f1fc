/*
 * The directory client (`OruKiln`): the object that keeps this machine
 * known to the directory, holds its directory identity and is the entry
 * point of brokered sessions. One process-wide default instance (OruKiln_Get
 * with NULL) and further instances per directory URL. Each instance owns one
 * thread ("OruKiln", the loop of utils/thread_loop.h) that connects over the
 * RPC link (rpc/), runs the identity steps, keeps the link, reconnects after
 * failures, drops an on-demand link when idle, and runs what arrives through
 * its dispatch queue: OruKiln_Wait calls of other threads and the messages
 * the RPC peer hands to its owner (tunnelled HTTP requests, bind requests).
 *
 * States: 1 initial, 2 connecting, 3 connected, 4 disconnected (followed at
 * once by 5), 5 waiting to reconnect, 6 never entered (treated as 2), 7 a
 * failed public key, bind or identity step (followed at once by 5). Every
 * change is reported through "KilnClientOnStateChange" (context, state) on
 * the client's thread.
 *
 * Threads: the setters and getters of flags may be called from any thread
 * (the flags and the use count are atomic); the texts (id, token, URL ...)
 * are written by the front end between EditEnter and EditLeave before the
 * thread runs, and by the client's thread during a connect. OruKiln_Wait and
 * OruKiln_Resolve must not be called on the client's thread. The RPC peer is
 * counted: a disconnect waits until no Resolve uses it before freeing it.
 *
 * Environment: KILN_VERSION (2 or 3; anything else 2) at creation and at
 * every connect; QUOR_KILN_RECONNECT_DELAY_MS, QUOR_KILN_IDLE_DELAY_MS and
 * QUOR_KILN_CONNECT_TIMEOUT_MS (tests: shorter delays) at creation.
 *
 * Log tag "OruKiln". The token, proof-of-possession token and keys are never
 * logged; "Identity after Register" shows the token masked.
 *
 * Results: the directory client returns 1 (or above 0) for success and -1
 * (or 0 or less) for failure; OruKiln_Wait and OruKiln_Resolve 1, 0
 * (cancelled) or -1; getters their value.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "utils/callback.h"

struct OruKiln;
typedef struct oru_settings OruSettings;
typedef struct oru_server OruServer;
struct OruCert;
struct OruCertData;
struct OruKilnHttpClient;
struct OruKilnConfiguration;
struct CrakeRpcPeer;

/* States. */
#define ORU_KILN_STATE_INITIAL 1
#define ORU_KILN_STATE_CONNECTING 2
#define ORU_KILN_STATE_CONNECTED 3
#define ORU_KILN_STATE_DISCONNECTED 4
#define ORU_KILN_STATE_RECONNECT 5
#define ORU_KILN_STATE_CONNECTING_ALT 6
#define ORU_KILN_STATE_FAILURE 7

/* Capability bits. */
#define ORU_KILN_CAP_V2 0x01u
#define ORU_KILN_CAP_RELAY_REQUIRED 0x20u
#define ORU_KILN_CAP_LOGIN_REQUIRED 0x40u

/* Delays in ms, and the variables of ours that shorten them (tests). */
#define ORU_KILN_IDLE_DELAY 60000
#define ORU_KILN_CONNECT_TIMEOUT 10000
#define ORU_KILN_RECONNECT_DELAY 30000
#define ORU_KILN_STOP_WAIT 5000
#define ORU_KILN_IDLE_DELAY_ENV "QUOR_KILN_IDLE_DELAY_MS"
#define ORU_KILN_CONNECT_TIMEOUT_ENV "QUOR_KILN_CONNECT_TIMEOUT_MS"
#define ORU_KILN_RECONNECT_DELAY_ENV "QUOR_KILN_RECONNECT_DELAY_MS"
#define ORU_KILN_VERSION_ENV "KILN_VERSION"

/* Field sizes. */
#define ORU_KILN_ID_SIZE 128
#define ORU_KILN_TOKEN_SIZE 37
#define ORU_KILN_URL_SIZE 128
#define ORU_KILN_NAME_SIZE 128
#define ORU_KILN_INFO_SIZE 256
#define ORU_KILN_PATH_SIZE 512
#define ORU_KILN_UNIQUE_ID_SIZE 37

/* "KilnClientOnStateChange". */
typedef void (*OruKilnOnStateChange)(void* context, uint32_t state);

/* ---- Life cycle and configuration ---- */

/* NULL: the default instance, created on first use; a URL: the listed
 * instance with that URL (byte-wise), else a new one. The use count grows by
 * one. NULL when creation fails. */
ORU_MUST_CHECK OruKiln* OruKiln_Get(const char* url);
/* Use count minus one (never below 0); at 1 or less: stop, unlist, free.
 * NULL: the default instance. */
void OruKiln_Release(OruKiln* kiln);
ORU_MUST_CHECK int OruKiln_AddRef(OruKiln* kiln);
ORU_MUST_CHECK int OruKiln_GetRef(OruKiln* kiln);
/* Starts the thread unless it runs; 1 (-1 when it cannot start). */
int OruKiln_Start(OruKiln* kiln);
/* Sets the stop event, waits for the thread (warning "OruKiln_Stop timeout"
 * after 5000 ms, then goes on waiting), disconnects; 1. */
int OruKiln_Stop(OruKiln* kiln);
void OruKiln_SetSettings(OruKiln* kiln, OruSettings* settings);
OruSettings* OruKiln_GetSettings(OruKiln* kiln);
void OruKiln_ImportSettings(OruKiln* kiln, OruSettings* settings);
void OruKiln_ExportSettings(OruKiln* kiln, OruSettings* settings);
void OruKiln_SetServer(OruKiln* kiln, OruServer* server);
OruServer* OruKiln_GetServer(OruKiln* kiln);
void OruKiln_SetServiceProcess(OruKiln* kiln, BOOL serviceProcess);
ORU_MUST_CHECK BOOL OruKiln_IsServiceProcess(OruKiln* kiln);
void OruKiln_EditEnter(OruKiln* kiln);
/* The changed flag (cleared) and the edit lock left. */
ORU_MUST_CHECK BOOL OruKiln_EditLeave(OruKiln* kiln);
void OruKiln_SetUrl(OruKiln* kiln, const char* url);
const char* OruKiln_GetUrl(OruKiln* kiln);
/* The URL copied under the edit lock, for a thread other than the one that
 * sets it: "" for NULL. */
std::string OruKiln_CopyUrl(OruKiln* kiln);
void OruKiln_SetEnabled(OruKiln* kiln, BOOL enabled);
ORU_MUST_CHECK BOOL OruKiln_GetEnabled(OruKiln* kiln);
void OruKiln_SetOnDemand(OruKiln* kiln, BOOL onDemand);
ORU_MUST_CHECK BOOL OruKiln_GetOnDemand(OruKiln* kiln);
ORU_MUST_CHECK BOOL OruKiln_RegisterCallback(OruKiln* kiln, const char* name,
                                             OruCallbackProc function, void* context);
int OruKiln_Refresh(OruKiln* kiln);
/* 1 connected, 0 cancelled, -1 otherwise (also at once when disabled or
 * when the thread does not run). */
ORU_MUST_CHECK int OruKiln_Wait(OruKiln* kiln, uint32_t timeoutMs, HANDLE cancel);
/* 1 resolved into *peerId, 0 cancelled, -1 otherwise. */
ORU_MUST_CHECK int OruKiln_Resolve(OruKiln* kiln, const char* name, uint32_t* peerId,
                                   uint32_t timeoutMs, HANDLE cancel);
/* The state; 7 for NULL. */
ORU_MUST_CHECK uint32_t OruKiln_GetState(OruKiln* kiln);

/* Brokered sessions in progress: adding one stops the idle timer, removing
 * the last restarts it (both run on the client's thread). A session is
 * listed once: adding a listed one again leaves the list as it is. Add
 * gives the list index or -1; Remove TRUE when the session was listed. */
ORU_MUST_CHECK int OruKiln_AddSession(OruKiln* kiln, void* session);
BOOL OruKiln_RemoveSession(OruKiln* kiln, void* session);
ORU_MUST_CHECK int OruKiln_GetSessionCount(OruKiln* kiln);

/* ---- Accessors ---- */

/* The id in state 3, else "" (also for NULL). */
const char* OruKiln_GetLocalId(OruKiln* kiln);
const char* OruKiln_GetId(OruKiln* kiln);
void OruKiln_SetId(OruKiln* kiln, const char* id);
const char* OruKiln_GetToken(OruKiln* kiln);
void OruKiln_SetToken(OruKiln* kiln, const char* token);
ORU_MUST_CHECK uint32_t OruKiln_GetVersion(OruKiln* kiln);
void OruKiln_SetVersion(OruKiln* kiln, uint32_t version);
ORU_MUST_CHECK int64_t OruKiln_GetClockDiff(OruKiln* kiln);
void OruKiln_SetClockDiff(OruKiln* kiln, int64_t seconds);
ORU_MUST_CHECK uint32_t OruKiln_GetCapabilities(OruKiln* kiln);
ORU_MUST_CHECK BOOL OruKiln_LoginRequired(OruKiln* kiln);
/* Sets or clears bit 0x40 / 0x01; the new capability word. */
uint32_t OruKiln_SetLoginRequired(OruKiln* kiln, BOOL required);
uint32_t OruKiln_SetCapabilityV2(OruKiln* kiln, BOOL set);
ORU_MUST_CHECK BOOL OruKiln_ZibRelayRequired(OruKiln* kiln);
ORU_MUST_CHECK uint32_t OruKiln_GetCrakePeerId(OruKiln* kiln);
const char* OruKiln_GetConnectionInfo(OruKiln* kiln);
ORU_MUST_CHECK uint64_t OruKiln_GetConnectionTime(OruKiln* kiln);
const char* OruKiln_GetHttpUrl(OruKiln* kiln);
const char* OruKiln_GetSigilUrl(OruKiln* kiln);
const char* OruKiln_GetUserAgent(OruKiln* kiln);
const char* OruKiln_GetMachineName(OruKiln* kiln);
void OruKiln_UpdateMachineName(OruKiln* kiln);
const char* OruKiln_GetClientType(OruKiln* kiln);
const char* OruKiln_GetServerType(OruKiln* kiln);
const char* OruKiln_GetClientUniqueId(OruKiln* kiln);
const char* OruKiln_GetMachineUniqueId(OruKiln* kiln);
const char* OruKiln_GetServerUniqueId(OruKiln* kiln);
const char* OruKiln_GetServerPeerCertPath(OruKiln* kiln);
const char* OruKiln_GetServerPeerKeyPath(OruKiln* kiln);
OruCertData* OruKiln_GetServerPeerCertData(OruKiln* kiln);
OruCertData* OruKiln_GetClientPeerCertData(OruKiln* kiln);
OruCertData* OruKiln_GetIdCertData(OruKiln* kiln);
/* The ID certificate, else the server's TLS certificate, else NULL. */
OruCert* OruKiln_GetServerCert(OruKiln* kiln);
/* New text (free()) or NULL. */
ORU_MUST_CHECK char* OruKiln_GetAccessToken(OruKiln* kiln);
void OruKiln_SetPopToken(OruKiln* kiln, const char* token);
const char* OruKiln_GetPopToken(OruKiln* kiln);
ORU_MUST_CHECK BOOL OruKiln_IsMachineRegistered(OruKiln* kiln);
OruKilnHttpClient* OruKiln_GetHttpClient(OruKiln* kiln);
/* Version below 3, service process, or a server attached. */
ORU_MUST_CHECK BOOL OruKiln_ServerIdentityNeeded(OruKiln* kiln);
const OruKilnConfiguration* OruKiln_GetConfiguration(OruKiln* kiln);
const char* OruKiln_GetDataRealmPath(OruKiln* kiln);
const char* OruKiln_GetServerRealmPath(OruKiln* kiln);

/* ---- Connect sequence (the client's thread) ---- */

ORU_MUST_CHECK int OruKiln_Connect(OruKiln* kiln, uint32_t timeoutMs, HANDLE cancel);
void OruKiln_Disconnect(OruKiln* kiln);
/* The "VerifyX509Certificate" callback of the RPC context. */
int OruKiln_VerifyX509Certificate(void* context, OruCert* cert, const char* serverName,
                                  const char* hostName, uint32_t* flags, int reserved);
/* 1 (and the log line) when rpcResult is negative or stubResult non-zero. */
int OruKiln_CheckError(const char* name, int32_t stubResult, int rpcResult);

/* ---- Identity ---- */

ORU_MUST_CHECK int OruKiln_Capabilities(OruKiln* kiln, uint32_t timeoutMs, HANDLE cancel);
ORU_MUST_CHECK int OruKiln_CapabilitiesV2(OruKiln* kiln, uint32_t timeoutMs, HANDLE cancel);
ORU_MUST_CHECK int OruKiln_Identify(OruKiln* kiln, uint32_t timeoutMs, HANDLE cancel);
ORU_MUST_CHECK int OruKiln_Register(OruKiln* kiln, uint32_t timeoutMs, HANDLE cancel);
ORU_MUST_CHECK int OruKiln_Verify(OruKiln* kiln, uint32_t timeoutMs, HANDLE cancel);
ORU_MUST_CHECK int OruKiln_PeerCertificateInit(OruKiln* kiln, OruCertData* data, const char* peerId,
                                               uint32_t timeoutMs, HANDLE cancel);
ORU_MUST_CHECK int OruKiln_RequestPeerCertificate(OruKiln* kiln, OruCertData* data,
                                                  const char* peerId, uint32_t timeoutMs,
                                                  HANDLE cancel);
ORU_MUST_CHECK int OruKiln_RenewPeerCertificate(OruKiln* kiln, OruCertData* data,
                                                const char* peerId, uint32_t timeoutMs,
                                                HANDLE cancel);
ORU_MUST_CHECK int OruKiln_KilnIdCertificateInit(OruKiln* kiln, uint32_t timeoutMs, HANDLE cancel);
/* 1, 0 without a certificate request, -1. */
ORU_MUST_CHECK int OruKiln_RequestKilnIdCertificate(OruKiln* kiln, uint32_t timeoutMs,
                                                    HANDLE cancel);
/* Signs signingText with the PEM key file under keyId into output. */
ORU_MUST_CHECK int OruKilnUtil_CreateHttpSignature(const char* keyFile, const char* keyId,
                                                   const char* signingText, char* output,
                                                   size_t size);
/* The "Date: ..." and "Authorization: ..." values of a request signed with
 * the key file under keyId ("date: %s" signing text). 1 or -1 (logged
 * "No private key. We can't create a http signature." or "CreateHttpSignature
 * failed." as the callers need). */
ORU_MUST_CHECK int OruKilnUtil_SignDate(const char* keyFile, const char* keyId, char* date,
                                        size_t dateSize, char* authorization,
                                        size_t authorizationSize);
