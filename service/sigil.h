/*
 * The bridge to the X.509, JWT and HTTP-signature toolkit:
 * four exports in the core's style through which the directory client signs
 * requests for the directory, checks the HTTP signature of a request that
 * the directory relays to this machine, and checks the directory's (session)
 * tokens. Behind them is service/sigil_toolkit.h on mbed TLS.
 *
 * Every function takes plain records of NUL-terminated texts and byte
 * buffers (borrowed for the call), returns 1 on success and 0 on failure,
 * logs the reason for a failure once at error level under "quor::sigil"
 * and keeps nothing between calls: reentrant, any thread.
 *
 * Rules it keeps (see the README):
 * - a token is verified only with an algorithm of its key's family (RS256,
 *   RS384, RS512, PS256, PS384, PS512 for RSA keys, ES256 and ES384 for EC
 *   keys of that curve size); "none" and HS* are refused;
 * - a signature is accepted only when it covers "(request-target)",
 *   "(created)" and "(expires)" and carries both parameters;
 * - "signature=" is read in standard or URL-safe base64;
 * - a header text longer than the caller's buffer fails (nothing cut).
 * The body and the headers added after signing are never covered.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "utils/attributes.h"

extern "C"
{

    struct SigilHttpSigSignConf
    {
        const char* key_id;
        const char* signing_string;
        const uint8_t* private_key; /* PEM bytes; the length may count a final NUL */
        size_t private_key_len;
        uint32_t hash; /* 4 SHA-1, 5 SHA-224, 6 SHA-256, 7 SHA-384, 8 SHA-512 */
    };

    struct SigilHttpSigCheckArgs
    {
        const char* ca_chain_pem;
        const uint8_t* request; /* the raw request head */
        size_t request_len;
        uint8_t key_data_present;   /* 0 or 1 */
        const char* key_id;         /* read only with key data */
        const char* public_key_pem; /* read only with key data */
    };

    struct SigilExpectedName
    {
        uint8_t present; /* bit 0 */
        const char* common_name;
    };

    struct SigilSessionTokenExpected
    {
        const char* client_peer_id;
        const char* server_peer_id;
        const char* session_id;
    };

    /* Writes "Signature keyId=<id>,headers=,signature=<base64url>" and its NUL
     * into output (size bytes). A hash outside 4..8 fails without a log line. */
    ORU_MUST_CHECK int Sigil_HttpSigSign(char* output, size_t size,
                                         const SigilHttpSigSignConf* conf);

    /* 1 when the request head carries a valid HTTP signature (key data, or the
     * "Kiln-Peer-Certificate" validated against the CA chain). clockDiff is
     * server time minus local time, in seconds. */
    ORU_MUST_CHECK int Sigil_HttpSigCheck(SigilExpectedName expected, int64_t clockDiff,
                                          const SigilHttpSigCheckArgs* args);

    /* 1 when the compact token's signature (under the public key) and times are
     * valid. */
    ORU_MUST_CHECK int Sigil_JwtCheck(const char* encodedToken, const char* publicKeyPem,
                                      int64_t clockDiff);

    /* Sigil_JwtCheck, then its claims must name the expected session and
     * peers. */
    ORU_MUST_CHECK int Sigil_JwtCheckSessionToken(const char* encodedToken,
                                                  const char* publicKeyPem, int64_t clockDiff,
                                                  const SigilSessionTokenExpected* expected);

} // extern "C"
