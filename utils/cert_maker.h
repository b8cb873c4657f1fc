/*
 * The certificate maker (`OruMakeCert`): makes an RSA key with a self-signed
 * X.509 certificate, a certificate signed by a given issuer, or a
 * certificate signing request. It is driven by an argument vector in the
 * style of a command-line tool named "QuorCert" (tool name, operation, dash
 * options), so that one code path serves the tool and the library callers:
 * the sharing side makes its self-signed TLS certificate with
 *   quorcert create -live -self-signed -cn <machine name> -organization Ostrivo -years 5
 * and the directory identity its key and request with
 *   quorcert create -live -csr -cn <id> -years 5
 * then writes the results where it wants them with the Write functions.
 *
 * A maker belongs to the thread that made it; nothing is shared between
 * makers. Key generation blocks that thread (seconds for 4096 bits). The
 * key is drawn from a CTR-DRBG seeded from the program's one random source.
 *
 * Refusals print their reason on standard output ("unimplemented
 * operation" on standard error) and make OruMakeCert_New return NULL or
 * OruMakeCert_Process return FALSE; nothing here logs. Validity times are
 * UTC. Private key files are owner-only (0600) from their creation, and
 * every file is replaced atomically.
 */
#pragma once

#include <winpr/wtypes.h>

#include "utils/attributes.h"

struct OruMakeCert;

/* Operations. */
#define ORU_MAKECERT_CREATE 0
#define ORU_MAKECERT_SIGN 1
#define ORU_MAKECERT_INFO 2
#define ORU_MAKECERT_HELP 3

/* Encodings of the written files. */
#define ORU_MAKECERT_DER 1
#define ORU_MAKECERT_PEM 2

/* A maker ready to run, or NULL after printing the reason (and the usage
 * where the vector itself is wrong). argv[0] is the tool name, argv[1] the
 * operation (create, sign, info, help), then options written "-name" or
 * "-name value". Options are applied in the order of the option table, not
 * the order given. The vector is copied; the caller keeps it. */
ORU_MUST_CHECK OruMakeCert* OruMakeCert_New(int argc, const char* const* argv);

/* Runs the operation: makes (or with -subject-key reads) the key, then the
 * certificate or, with -csr, the request. Without -live it also writes the
 * files named after the output base name: "<out>.key" and "<out>.csr", or
 * "<out>.key" and "<out>.der" / "<out>.pem". TRUE on success; FALSE for a
 * NULL maker, a second run, an operation other than create, or any failure
 * of the library or of a write (files already written stay). */
ORU_MUST_CHECK BOOL OruMakeCert_Process(OruMakeCert* maker);

/* Replaces the output base name with a copy of name (NULL clears it). TRUE
 * unless the maker is NULL or memory runs out. */
ORU_MUST_CHECK BOOL OruMakeCert_SetOutputFileName(OruMakeCert* maker, const char* name);

/* Write the certificate, the private key or the request of a processed
 * maker to path in the maker's encoding (a PEM text without a terminating
 * NUL, or DER bytes), replacing the file atomically; the key file is
 * owner-only from its creation. TRUE when both the encoding and the write
 * succeed; FALSE for NULL arguments or when the maker made no such item (no
 * certificate in request mode, no private key when the subject key came
 * from a request file). */
ORU_MUST_CHECK BOOL OruMakeCert_WriteCertificateFile(OruMakeCert* maker, const char* path);
ORU_MUST_CHECK BOOL OruMakeCert_WritePrivateKeyFile(OruMakeCert* maker, const char* path);
ORU_MUST_CHECK BOOL OruMakeCert_WriteRequestFile(OruMakeCert* maker, const char* path);

/* Frees every text, the random generator, the entropy collector, the serial
 * number, the key (wiped), the writers and the maker; NULL does nothing. */
void OruMakeCert_Free(OruMakeCert* maker);
