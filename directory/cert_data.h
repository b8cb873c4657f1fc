/*
 * Certificate data of a directory identity (`OruCertData`): the
 * paths of an identity's certificate, private key, signing request and CA
 * chain files, the directory's CA chain fetched from "pki/chain" and handed
 * to the certificate store (core/cert_store.h), a new key and request made
 * with the certificate maker, and the certificate loaded from its files and
 * validated against the chain with the expected common name. The directory
 * client and the OAuth client hold one record per identity.
 *
 * A record belongs to the thread that uses it (the directory client's or the
 * OAuth client's); the store it refers to is process-wide. Files are
 * replaced atomically; the key is owner-only (0600) and the folder made by
 * OruCertData_InitPaths is 0700, whatever the restrict flag says. The CA
 * chain becomes a trust root, so it is fetched only from an https base URL
 * with verification on.
 *
 * Log tag "OruCertData": "failed to load certificate because key pair didn't
 * match", "failed to load certificate because it could not be validated"
 * (warnings); the fetch logs under "OruOAuth" (directory/oauth_util.h).
 *
 * Results: OruCertData_GetKilnCaChain 1 or -1; OruCertData_CompareCaChain 0
 * when equal, non-zero otherwise; OruCertData_AddCaChainInCertStore the
 * store's result (1 or -1) or 0; the others as each says.
 */
#pragma once

#include <winpr/wtypes.h>

#include "utils/attributes.h"

struct OruCert;
struct OruCertData;

/* Size of each path field. */
#define ORU_CERT_DATA_PATH_SIZE 512

/* Bit of the fix flag: move a notBefore in the future to now. */
#define ORU_CERT_DATA_FIX_VALID_FROM 0x1

/* A record with a reference of the certificate store, or NULL when the store
 * cannot be had or memory runs out. */
ORU_MUST_CHECK OruCertData* OruCertData_New(void);

/* Frees the server certificate, releases the store and frees the record;
 * NULL does nothing. */
void OruCertData_Free(OruCertData* data);

/* Creates folder with its parents (the folder itself 0700) and sets the
 * paths folder/base.crt, .key, .csr and folder/base-ca-chain.pem. TRUE, or
 * FALSE (paths unchanged) for NULL arguments, a base name that is empty, "."
 * or "..", or holds a "/", a path that does not fit, or a folder that
 * cannot be made. */
ORU_MUST_CHECK BOOL OruCertData_InitPaths(OruCertData* data, const char* folder,
                                          const char* baseName);

/* The paths ("" until OruCertData_InitPaths; NULL for a NULL record). */
const char* OruCertData_GetCertPath(OruCertData* data);
const char* OruCertData_GetKeyFilePath(OruCertData* data);
const char* OruCertData_GetCsrPath(OruCertData* data);
const char* OruCertData_GetCaChainPath(OruCertData* data);

/* The last certificate loaded by OruCertData_CertLoadSet or set by
 * OruCertData_SetServerCert, owned by the record; NULL when none. */
OruCert* OruCertData_GetServerCertificate(OruCertData* data);

/* GETs baseUrl "/pki/chain" (https only, status 200, call name
 * "GetCaChain"); a body that is empty or white space fails. *changed is set
 * FALSE first, then TRUE when the body differs from the saved CA-chain file
 * (or there is none), in which case the file is replaced by it. 1, or -1
 * (saved file untouched) for a NULL changed, an empty or non-https base URL,
 * a failed transfer or a failed write. */
ORU_MUST_CHECK int OruCertData_GetKilnCaChain(OruCertData* data, const char* baseUrl,
                                              BOOL* changed);

/* 0 when the saved CA-chain file and text have the same SHA-256 digest (each
 * up to its first NUL); non-zero otherwise, also without a saved file. */
ORU_MUST_CHECK int OruCertData_CompareCaChain(OruCertData* data, const char* text);

/* Replace the CA-chain (certificate) file with text, without its NUL; TRUE
 * when written. */
ORU_MUST_CHECK BOOL OruCertData_SaveChainFile(OruCertData* data, const char* text);
ORU_MUST_CHECK BOOL OruCertData_SaveCrtFile(OruCertData* data, const char* text);

/* Copies data's CA-chain file to other's CA-chain path; FALSE when it cannot
 * be read, else the result of the write. */
ORU_MUST_CHECK BOOL OruCertData_CopyChainFile(OruCertData* data, OruCertData* other);

/* Writes the SHA-256 of the saved CA-chain text as 64 lower-case hex digits
 * and a NUL into buffer (65 bytes); the buffer stays untouched without a
 * file. TRUE when written. */
BOOL OruCertData_GetChainHash(OruCertData* data, char* buffer);

/* A new chain from the saved CA-chain file, which the caller frees or hands
 * on; NULL when it cannot be read or does not parse. */
ORU_MUST_CHECK OruCert* OruCertData_GetTrustCa(OruCertData* data);

/* Hands chain to the certificate store, which replaces its CA chain and
 * takes ownership; the store's result, or 0 (chain not taken) when the chain
 * or the store is missing. */
ORU_MUST_CHECK int OruCertData_AddCaChainInCertStore(OruCertData* data, OruCert* chain);

/* Makes a new 2048-bit RSA key and a SHA-256 request with subject "CN=" name
 * (certificate maker), writes the request and the key (0600) to their paths
 * and returns the request's text (caller frees with free()). NULL when the
 * name is empty or holds a character that the subject's string form would
 * read as syntax (',', '+', '=', '"', '\', '<', '>', ';', '#') or a control
 * character, or when the maker, a write or the key's mode fails (the new key
 * file is then deleted). restrictKey is kept for the callers: the key is
 * owner-only either way. */
ORU_MUST_CHECK char* OruCertData_GetCsr(OruCertData* data, const char* name, BOOL restrictKey);

/* Loads the certificate and key files, checks that the key belongs to the
 * certificate, optionally fixes a future notBefore (fixFlags bit 0) and
 * verifies against trustedCa (NULL trusts nothing) with the expected common
 * name. A new certificate with its key (caller frees) or NULL; logs as above
 * for a key mismatch or a failed validation. */
ORU_MUST_CHECK OruCert* OruCertData_CertificateLoad(OruCertData* data, OruCert* trustedCa,
                                                    const char* commonName, int fixFlags);

/* OruCertData_CertificateLoad with the chain of OruCertData_GetTrustCa, and
 * on success the server certificate replaced by a clone. TRUE on success; on
 * failure the previous server certificate stays. */
ORU_MUST_CHECK BOOL OruCertData_CertLoadSet(OruCertData* data, const char* commonName,
                                            int fixFlags);

/* Frees the previous server certificate and keeps a clone of cert; the clone
 * (NULL when cert is NULL or cloning fails). */
OruCert* OruCertData_SetServerCert(OruCertData* data, OruCert* cert);

/* Deletes each of the four files whose path is set and exists, and clears
 * the path of each deleted file. 1 (-1 for NULL). */
ORU_MUST_CHECK int OruCertData_CertificateDelete(OruCertData* data);
