/*
 * Web PKI trust anchors (`OruWebPki`): the process-wide set of public root
 * certificates against which HTTPS requests (rtc/curl.h) and relay tls and
 * wss links (rtc/zib_transport.h) verify their servers, and with which the
 * directory client checks the brokering server.
 *
 * The anchors are the system's: Debian's CA bundle
 * (ORU_WEBPKI_SYSTEM_FILE, package ca-certificates), each certificate
 * parsed in turn. Only when that fails is the bundle built into the program
 * opened (the resource bundle "webpki", entry "certs.pem", made from the
 * same file at build time) and its certificates added to those that loaded.
 *
 * For tests, one more CA can be trusted: the environment variable
 * QUOR_EXTRA_CA_FILE (unset by default) names a PEM file whose certificates
 * are added to the anchors when the object is made; libcurl and our TLS
 * then both trust it. Nothing else ever adds to the anchors.
 *
 * The object is made by the OruWebPki_Get that brings the user count to 1
 * (network start-up takes that reference) and freed by the OruWebPki_Release
 * that brings it back to 0; it never changes in between, so its users share
 * it without a lock. Log tag "WebPki".
 *
 * Results: the Init functions give TRUE or FALSE; OruWebPki_Release the
 * users that remain (-1 when there were none).
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "utils/cert.h"

struct OruWebPki;
struct mbedtls_x509_crt;

/* The system's anchors on this platform. */
#define ORU_WEBPKI_SYSTEM_FILE "/etc/ssl/certs/ca-certificates.crt"
/* The test switch: a PEM file of one more trusted CA. */
#define ORU_WEBPKI_EXTRA_CA_ENV "QUOR_EXTRA_CA_FILE"

/* The process-wide object, made with OruWebPki_New(TRUE) by the call that
 * brings the user count to 1; NULL when it could not be made. The count
 * rises all the same, so every Get is matched by a Release. Any thread. */
ORU_MUST_CHECK OruWebPki* OruWebPki_Get(void);

/* One user less; the call that brings the count to 0 frees the object and
 * forgets it. Returns the remaining count; -1, with nothing freed, when the
 * count was 0 already. Any thread. */
int OruWebPki_Release(void);

/* A zeroed object; with load TRUE filled by OruWebPki_Init, and when that
 * fails "OruWebPki_Init failure" is logged, everything freed and NULL
 * returned. */
ORU_MUST_CHECK OruWebPki* OruWebPki_New(BOOL load);

/* Closes the resource bundle when it is open, frees the chain and the
 * object. NULL does nothing. */
void OruWebPki_Free(OruWebPki* pki);

/* Closes the resource bundle and frees the chain, keeping the object. */
void OruWebPki_Uninit(OruWebPki* pki);

/* Loads the system anchors (OruWebPki_KeychainInit); when they do not all
 * load, opens the embedded bundle and adds its anchors
 * (OruWebPki_BundleInit). Then adds the extra CA of QUOR_EXTRA_CA_FILE when
 * that is set. TRUE when the system anchors or the bundle loaded. */
ORU_MUST_CHECK BOOL OruWebPki_Init(OruWebPki* pki);

/* OruWebPki_KeychainInitFile with ORU_WEBPKI_SYSTEM_FILE. */
ORU_MUST_CHECK BOOL OruWebPki_KeychainInit(OruWebPki* pki);

/* Adds the certificates of the PEM file at path to the chain one by one;
 * the first that does not parse stops the loop with the warning
 * "OruWebPki_Init: mbedtls_x509_crt_parse_der error: %d" (the library's code
 * negated). Logs "OruWebPki_Init: loaded %d CA certs from Keychain" with
 * the number added. TRUE when every certificate loaded (an empty file too);
 * FALSE when one failed (those before it stay) or the file cannot be read
 * ("OruWebPki_Init: SecTrustCopyAnchorCertificates error: %d" with the
 * system's error number). */
ORU_MUST_CHECK BOOL OruWebPki_KeychainInitFile(OruWebPki* pki, const char* path);

/* Opens the embedded bundle (unless open) and parses its PEM text, NUL
 * included, into the chain. FALSE when the bundle cannot be opened
 * ("OruWebPki_Init: yarc_bundle_open failure") or the parser reports
 * anything but 0 ("OruWebPki_BundleInit: mbedtls_x509_crt_parse failure:
 * 0x%04X"; the certificates that parsed stay). */
ORU_MUST_CHECK BOOL OruWebPki_BundleInit(OruWebPki* pki);

/* Parses the first PEM file that exists of ORU_WEBPKI_SYSTEM_FILE and
 * "/etc/pki/tls/certs/ca-bundle.crt" into the chain in one go; TRUE on
 * success. */
ORU_MUST_CHECK BOOL OruWebPki_FileInit(OruWebPki* pki);

/* The first existing path of those two, or NULL. */
const char* OruWebPki_FindCaFile(void);

/* Adds the certificates of the PEM file at path (the extra CA); TRUE when
 * each parsed. */
ORU_MUST_CHECK BOOL OruWebPki_ExtraInit(OruWebPki* pki, const char* path);

/* The chain, for the TLS library's CA-chain settings; NULL for NULL or an
 * empty chain. Owned by the object. */
mbedtls_x509_crt* OruWebPki_GetCaChainHandle(OruWebPki* pki);

/* The anchors as an OruCert chain (owned by the object), for
 * OruCert_Verify. NULL for NULL. */
OruCert* OruWebPki_GetCerts(OruWebPki* pki);

/* The number of anchors; 0 for NULL. */
int OruWebPki_Count(OruWebPki* pki);

/* The anchors as one PEM text (each certificate's DER re-encoded), made
 * once with the object, for libcurl's CA blob. Its length through length;
 * NULL for NULL or an empty chain. Owned by the object. */
const char* OruWebPki_GetPem(OruWebPki* pki, size_t* length);

/* The "VerifyX509Certificate" callback of a TLS client layer (rtc/tls.h)
 * that trusts the anchors of context (an OruWebPki, NULL refusing
 * everything): 1 when the peer chain verifies against them and names
 * serverName, else 0 (logged at warning level: "certificate of %s not
 * trusted"). */
int OruWebPki_VerifyX509Certificate(void* context, OruCert* cert, const char* serverName,
                                    const char* hostName, uint32_t* flags, int reserved);
