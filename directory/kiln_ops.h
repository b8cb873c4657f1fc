/*
 * The entry points of the directory client that live outside it: the REST
 * steps of directory protocol version 3 (service/kiln fills them), the HTTP
 * signature of a request and the HTTP date (service/sigil.h and
 * utils/chrono.h), and the certificate of the local sharer server. The directory library cannot
 * link the service layer, so the application (and tests) hand it one table before the first
 * connect. A missing entry fails like a failed step: version-3 steps give
 * -1, a signature "CreateHttpSignature failed." and -1.
 * The table is process-wide and read by every directory client's thread;
 * OruKiln_SetOps stores the caller's pointer, so the table must stay valid
 * until it is replaced.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

struct OruKiln;
struct OruKilnSession;
typedef struct oru_server OruServer;
struct OruCert;
struct OruBio;
typedef struct ZibAssociation ZibAssociation;

/* Hash selector of the HTTP signatures: SHA-256. */
#define ORU_KILN_HTTP_SIG_HASH 6

struct OruKilnOps
{
    /* Version 3: POST "/quor/capabilities"; stores version, clock difference
     * and login-required bit in the client. Above 0 on success. */
    int (*capabilitiesV3)(OruKiln* kiln, uint32_t timeoutMs, HANDLE cancel);
    /* Version 3: registers the client peer / the server peer (which stores
     * the directory id and the proof-of-possession token). Above 0 on
     * success. */
    int (*registerClientV3)(OruKiln* kiln, const char* keyFile, const char* certFile,
                            uint32_t timeoutMs, HANDLE cancel);
    int (*registerHostV3)(OruKiln* kiln, const char* keyFile, const char* certFile,
                          uint32_t timeoutMs, HANDLE cancel);
    /* Version 3: a peer certificate for peerId, requested with the key's
     * request or renewed with the current certificate, as PEM text into
     * buffer. 1 on success. */
    int (*requestPeerIdV3)(OruKiln* kiln, const char* peerId, const char* keyFile, char* buffer,
                           size_t size, uint32_t timeoutMs, HANDLE cancel);
    int (*renewPeerIdV3)(OruKiln* kiln, const char* peerId, const char* keyFile,
                         const char* certFile, char* buffer, size_t size, uint32_t timeoutMs,
                         HANDLE cancel);
    /* The "Authorization" value signing signingText under keyId with the PEM
     * key (keyLength may count a final NUL), hash selector as above, into
     * output (size bytes, NUL-terminated). 1 on success. */
    int (*httpSigSign)(char* output, size_t size, const char* keyId, const char* signingText,
                       const uint8_t* key, size_t keyLength, uint32_t hash);
    /* The current UTC time as an HTTP Date header value into buffer: its
     * length with the NUL, the needed length for a NULL buffer, -1 when the
     * buffer is too small. */
    int (*getHttpDateHeader)(char* buffer, size_t size);
    /* The TLS certificate of the local sharer server (session), or
     * NULL. */
    OruCert* (*serverGetCert)(OruServer* server);

    /* The relay association of brokered sessions (the ZibAssociation_*
     * exports of the service layer, same contracts). Without zibNew no
     * brokered session can be made: Initiate and the exchange step fail. */
    ZibAssociation* (*zibNew)(uint32_t role);
    void (*zibFree)(ZibAssociation* association);
    BOOL (*zibSetId)(ZibAssociation* association, const char* id);
    void (*zibSetVersion)(ZibAssociation* association, uint32_t version);
    void (*zibSetPreferRelay)(ZibAssociation* association, BOOL preferRelay);
    void (*zibReadDescription)(ZibAssociation* association, const char* description);
    char* (*zibWriteDescription)(ZibAssociation* association);
    int (*zibAddRelayServers)(ZibAssociation* association, const char* list);
    int (*zibAddHostCandidates)(ZibAssociation* association, const char* list);
    int (*zibGatherRelayCandidates)(ZibAssociation* association);
    int (*zibConnect)(ZibAssociation* association, uint32_t timeoutMs, HANDLE cancel);
    int (*zibAccept)(ZibAssociation* association, uint32_t timeoutMs, HANDLE cancel);
    BOOL (*zibSelect)(ZibAssociation* association, const char* id);
    char* (*zibGetSelectedId)(ZibAssociation* association);
    int (*zibGetSelectedType)(ZibAssociation* association);
    OruBio* (*zibComplete)(ZibAssociation* association);

    /* Token and request checks of the sharer side (service/sigil.h): 1
     * valid. jwtCheckSessionToken also needs the claims to name the viewer's
     * peer id, the server's unique id and the session id. httpSigCheck:
     * checkPeer set, the request must carry the "Kiln-Peer-Certificate" of
     * commonName validated against caChainPem; otherwise it must be signed
     * under publicKeyPem by commonName. */
    int (*jwtCheck)(const char* token, const char* publicKeyPem, int64_t clockDiff);
    int (*jwtCheckSessionToken)(const char* token, const char* publicKeyPem, int64_t clockDiff,
                                const char* clientPeerId, const char* serverPeerId,
                                const char* sessionId);
    int (*httpSigCheck)(BOOL checkPeer, const char* commonName, int64_t clockDiff,
                        const char* caChainPem, const char* request, size_t requestLength,
                        const char* publicKeyPem);

    /* Brokered sessions of protocol version 3 (the REST client of the
     * service layer), with the peer certificate's key and certificate
     * files: above 0 on success. While they are missing version 3 fails
     * and Initiate falls back to version 2. gatherRelaysV3 writes the relay
     * server list into buffer. */
    int (*sessionInitiateV3)(OruKilnSession* session, const char* target, const char* keyFile,
                             const char* certFile, uint32_t timeoutMs, HANDLE cancel);
    int (*sessionGatherRelaysV3)(OruKilnSession* session, const char* keyFile, const char* certFile,
                                 const char* uniqueId, char* buffer, size_t size,
                                 uint32_t timeoutMs);
    int (*sessionCompleteV3)(OruKilnSession* session, const char* keyFile, const char* certFile,
                             const char* uniqueId, uint32_t timeoutMs);
    int (*sessionTerminateV3)(OruKilnSession* session, const char* keyFile, const char* certFile,
                              const char* uniqueId, uint32_t timeoutMs);
};

/* Installs the table (NULL: none). */
void OruKiln_SetOps(const OruKilnOps* ops);

/* The installed table, or NULL. */
const OruKilnOps* OruKiln_GetOps(void);
