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
struct OruServer;
struct OruCert;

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
    /* The TLS certificate of the local sharer server (core/session), or
     * NULL. */
    OruCert* (*serverGetCert)(OruServer* server);
};

/* Installs the table (NULL: none). */
void OruKiln_SetOps(const OruKilnOps* ops);

/* The installed table, or NULL. */
const OruKilnOps* OruKiln_GetOps(void);
