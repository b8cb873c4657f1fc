/*
 * X.509 certificates (`OruCert`) over the TLS library. An OruCert holds a certificate chain and
 * shows one of its certificates; it may carry the private key of that certificate and the paths of
 * the files it came from. Objects made by OruCert_Init or OruCert_LoadPemChain also hold one view
 * per certificate, walked as: the object, then OruCert_Next until NULL. Views share the owner's
 * chain, own nothing, and die with their owner.
 *
 * Callers: the TLS layer (its own certificate, the peer's chain), the
 * sharing side (its self-signed certificate), the certificate store, the
 * directory identity, the certificate description and window, the token
 * code. Objects have no lock: one thread uses an object at a time.
 *
 * Certificates signed with MD2 or MD4 are refused by every loader and
 * parser, as if they did not parse (the library's unknown-signature-
 * algorithm code, -0x2600).
 *
 * Results: parse results are the library's: 0 when every certificate
 * parsed, the number that did not when at least one did, a negative error
 * code when none did; -1 for a file that cannot be read. OruCert_Verify and
 * OruCert_WriteFile give 0 on success, OruCert_Count a count; the others 1
 * or -1, or a pointer or NULL.
 * Log lines (tag "OruCert"): OruCert_Verify's failure at debug level, and
 * the warning "refusing a certificate signed with MD2 or MD4".
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "utils/crl.h"
#include "utils/pkey.h"

struct OruCert;
/* The TLS library's certificate chain; opaque outside the certificate and
 * TLS code. */
struct mbedtls_x509_crt;

/* Formats of OruCert_LoadData, OruCert_ParseData and the writers. Any value
 * other than DER means "PEM or DER, as the data says" for the parsers. */
#define ORU_CERT_FORMAT_DER 1
#define ORU_CERT_FORMAT_PEM 2

/* Size of each kept file path, NUL included. */
#define ORU_CERT_PATH_SIZE 512

/* ---- Objects ---- */

/* An empty object (count 0, empty chain), or NULL when memory runs out. */
ORU_MUST_CHECK OruCert* OruCert_New(void);

/* Frees the chain, the views, the attached key and the object. NULL, and a
 * view, are ignored. */
void OruCert_Free(OruCert* cert);

/* A new object from the certificate file (PEM with one or more
 * certificates, or DER) and the private key file decrypted with password
 * (NULL for none); keyPath NULL loads the certificate alone. Both paths are
 * kept. Count 1. NULL when a file cannot be read, a certificate or the key
 * does not parse, a path does not fit ORU_CERT_PATH_SIZE, or memory runs
 * out. */
ORU_MUST_CHECK OruCert* OruCert_Load(const char* certPath, const char* keyPath,
                                     const char* password);

/* A new object from a buffer: one DER certificate when format is
 * ORU_CERT_FORMAT_DER, else PEM (length counting the terminating NUL) or
 * DER. Count 1. NULL when any certificate does not parse. */
ORU_MUST_CHECK OruCert* OruCert_LoadData(const uint8_t* data, size_t length, int format);

/* OruCert_LoadData(text, strlen(text) + 1, ORU_CERT_FORMAT_PEM). */
ORU_MUST_CHECK OruCert* OruCert_LoadPemData(const char* text);

/* A new object holding every certificate block of the text (split with
 * OruPem_SplitCerts), with count and views. A text without a complete block
 * gives count 0 and an empty chain; NULL when a block does not parse. */
ORU_MUST_CHECK OruCert* OruCert_LoadPemChain(const char* text);

/* A new object from the TLS library's published test data: its RSA test
 * server certificate followed by its test CA certificates, and its RSA test
 * server key. For tests only; nothing in the program calls it. */
ORU_MUST_CHECK OruCert* OruCert_LoadTest(void);

/* Appends a DER copy of every certificate of the chain starting at first,
 * in order, and rebuilds count and views over the whole chain. 1; -1 for a
 * NULL argument or when a certificate does not parse or is refused (those
 * parsed before it stay). A failed view allocation still gives 1, with no
 * views. */
ORU_MUST_CHECK int OruCert_Init(OruCert* cert, const mbedtls_x509_crt* first);

/* Reads the file whole and appends its certificates; the parse result (see
 * above). Count becomes 1 only for 0, and views are dropped then. */
ORU_MUST_CHECK int OruCert_ParseFile(OruCert* cert, const char* path);

/* As OruCert_LoadData into an existing object; the parse result. Count
 * becomes 1 only for 0, and views are dropped then. */
ORU_MUST_CHECK int OruCert_ParseData(OruCert* cert, const uint8_t* data, size_t length, int format);

/* Appends the certificates of every file of the folder; the parse result.
 * Count is unchanged. */
ORU_MUST_CHECK int OruCert_ParsePath(OruCert* cert, const char* folder);

/* The count; -1 for NULL. */
ORU_MUST_CHECK int OruCert_Count(OruCert* cert);

/* The view of the following certificate, or NULL (also for NULL). */
OruCert* OruCert_Next(OruCert* cert);

/* Sets *bytes to the DER of the certificate shown (or of its signed part,
 * the TBSCertificate) and returns their length; 0 (and *bytes NULL) for a
 * NULL object or one that shows nothing. The bytes belong to the object. */
size_t OruCert_GetRawData(OruCert* cert, const uint8_t** bytes);
size_t OruCert_GetSignData(OruCert* cert, const uint8_t** bytes);

/* The chain node shown: the library's chain from that certificate on, for
 * the TLS layer's own or trusted chain. NULL for NULL. Owned by the object. */
mbedtls_x509_crt* OruCert_GetHandle(OruCert* cert);

/* Attaches key, which the object then owns and frees. A key attached
 * before is not freed: it passes back to the caller. Ignored for a view. */
void OruCert_SetPkey(OruCert* cert, OruPkey* key);

/* The attached key, or NULL (also for NULL). Owned by the object. */
OruPkey* OruCert_GetPkey(OruCert* cert);

/* The kept file paths; "" when the object did not come from OruCert_Load
 * or from a clone of one, and for NULL. */
const char* OruCert_GetCertificateFile(OruCert* cert);
const char* OruCert_GetPrivateKeyFile(OruCert* cert);

/* TRUE when a key is attached and its public part equals the certificate's
 * public key; FALSE for NULL, no key, or a failed conversion. */
ORU_MUST_CHECK BOOL OruCert_ValidKey(OruCert* cert);

/* Verifies the certificate shown, the certificates after it offered as
 * intermediates, against the trusted chain of ca (NULL: nothing is
 * trusted), the revocation list crl (or none) and the expected common name
 * (NULL: no name check). Any verification flag fails. 0 when it verifies,
 * else the library's negative code (-0x2700 for a certificate that did not
 * verify), with "mbedtls_x509_crt_verify failed: %s" logged at debug
 * level. */
ORU_MUST_CHECK int OruCert_Verify(OruCert* cert, OruCert* ca, OruCrl* crl, const char* commonName);

/* When the notBefore of the certificate shown lies in the future, replaces
 * it in the parsed certificate by the current UTC time (the DER bytes stay
 * as they are). TRUE when it was replaced. */
ORU_MUST_CHECK BOOL OruCert_FixValidFromTime(OruCert* cert);

/* TRUE when the current UTC time is past the certificate's notAfter moved
 * back one calendar month (a day the earlier month lacks carries into the
 * next month: 31 March gives 3 March, or 2 March in a leap year). FALSE for
 * NULL or an empty object. */
ORU_MUST_CHECK BOOL OruCert_ShouldBeRenewed(OruCert* cert);

/* A new object with a DER copy of the certificate shown only (count 1, no
 * views), both kept paths and a copy of the attached key (OruPkey_Clone).
 * NULL for NULL, a certificate without DER bytes, or on failure. */
ORU_MUST_CHECK OruCert* OruCert_Clone(OruCert* cert);

/* The certificate shown as DER bytes or a PEM text ("CERTIFICATE" block) in
 * a new buffer that the caller frees with free(); *length (when not NULL)
 * gets its size, a PEM text's NUL not counted. NULL for an empty object or
 * on failure. */
ORU_MUST_CHECK uint8_t* OruCert_Write(OruCert* cert, int format, size_t* length);

/* Writes the certificate shown to path in the format, replacing the file
 * atomically. 0, -1 when the file cannot be written or nothing is shown. */
ORU_MUST_CHECK int OruCert_WriteFile(OruCert* cert, const char* path, int format);
