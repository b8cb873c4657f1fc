/*
 * Public and private keys (`OruPkey`): a thin owner of the TLS library's key
 * context with parsing from files and buffers, signing and verifying a
 * digest, cloning, and writing as PEM or DER text and files. The TLS layer
 * installs a certificate's key as its own, the certificate code checks that a
 * key belongs to its certificate, and the JSON web tokens sign and verify
 * with it.
 *
 * A key has no lock: one thread uses it at a time. The generator used for
 * the blinding of private-key operations is process-wide
 * (OruPkey_SetRandom) and may be installed from any thread before keys are
 * used. Nothing here logs, and no key material or password ever reaches a
 * log line; buffers that held key material are wiped before they are freed.
 *
 * Results: 0 on success, else the TLS library's negative error code, or -1
 * when a file cannot be read or written (as stated per function).
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"

struct OruPkey;
/* The TLS library's key context; opaque outside the certificate and TLS
 * code. */
struct mbedtls_pk_context;

/* Output formats of the writers. */
#define ORU_PKEY_FORMAT_DER 1
#define ORU_PKEY_FORMAT_PEM 2

/* A random generator in the TLS library's shape: fills length bytes of
 * output from context; 0 on success, non-zero on failure. */
typedef int (*OruPkeyRandomFn)(void* context, unsigned char* output, size_t length);

/* Installs the program's secure random source for the blinding of private
 * key operations (OruPkey_Sign); NULL goes back to the built-in source, the
 * kernel's generator. Thread-safe. */
void OruPkey_SetRandom(OruPkeyRandomFn function, void* context);

/* An empty key, or NULL when memory runs out. */
ORU_MUST_CHECK OruPkey* OruPkey_New(void);

/* Frees the key and wipes its secret parts; NULL does nothing. */
void OruPkey_Free(OruPkey* key);

/* The TLS library's key context of the key; NULL for NULL. It stays owned by
 * the key. */
mbedtls_pk_context* OruPkey_GetHandle(OruPkey* key);

/* Reads the file whole (with a terminating NUL, so PEM and DER both parse)
 * and parses a private key from it with the password (NULL for none). 0, the
 * library's error code, or -1 when the file cannot be read. The key must be
 * empty. */
ORU_MUST_CHECK int OruPkey_ParseKeyFile(OruPkey* key, const char* path, const char* password);

/* Parses a private key from length bytes (a PEM text counts its NUL) with a
 * password of passwordLength bytes (NULL, 0 for none). 0 or the library's
 * error code. */
ORU_MUST_CHECK int OruPkey_ParseKeyData(OruPkey* key, const uint8_t* data, size_t length,
                                        const uint8_t* password, size_t passwordLength);

/* As the two above for a public key (SubjectPublicKeyInfo, PEM or DER). */
ORU_MUST_CHECK int OruPkey_ParsePublicKeyFile(OruPkey* key, const char* path);
ORU_MUST_CHECK int OruPkey_ParsePublicKeyData(OruPkey* key, const uint8_t* data, size_t length);

/* Signs hashLength bytes of hash, the digest made with the digest id (the
 * library's ids: 1 MD2, 2 MD4, 3 MD5, 4 SHA-1, 5 SHA-224, 6 SHA-256,
 * 7 SHA-384, 8 SHA-512, 9 RIPEMD-160; any other value signs the hash as it
 * stands). *signatureLength holds the size of signature on entry and the
 * signature's length on return. 0, or the library's error code: bad input
 * data when the buffer is smaller than the key's signature size or the hash
 * is shorter than its digest. Private-key operations are blinded with the
 * installed generator. */
ORU_MUST_CHECK int OruPkey_Sign(OruPkey* key, int digestId, const uint8_t* hash, size_t hashLength,
                                uint8_t* signature, size_t* signatureLength);

/* Verifies a signature over a digest as made by OruPkey_Sign; 0 when the
 * signature is valid, else the library's error code. */
ORU_MUST_CHECK int OruPkey_Verify(OruPkey* key, int digestId, const uint8_t* hash,
                                  size_t hashLength, const uint8_t* signature,
                                  size_t signatureLength);

/* A new key holding a copy of the private key (through its PEM form); NULL
 * for NULL, for a key without private part, or on failure. */
ORU_MUST_CHECK OruPkey* OruPkey_Clone(OruPkey* key);

/* The private key (PKCS#1 or SEC1 form) or the public key
 * (SubjectPublicKeyInfo) as a new text (PEM) or buffer (DER) that the caller
 * wipes and frees with free(); *length (when not NULL) gets its size, the
 * NUL of a PEM text not counted. NULL for NULL, a key without that part, or
 * on failure. */
ORU_MUST_CHECK uint8_t* OruPkey_WriteKey(OruPkey* key, int format, size_t* length);
ORU_MUST_CHECK uint8_t* OruPkey_WritePublicKey(OruPkey* key, int format, size_t* length);

/* Writes the private key to path, replacing the file atomically and
 * owner-only (0600) from its creation; 0, -1 when the file cannot be
 * written, or the library's error code. */
ORU_MUST_CHECK int OruPkey_WriteKeyFile(OruPkey* key, const char* path, int format);

/* Writes the public key to path, replacing the file atomically; results as
 * OruPkey_WriteKeyFile. */
ORU_MUST_CHECK int OruPkey_WritePublicKeyFile(OruPkey* key, const char* path, int format);

/* The digest id as the library knows it: the id when it is 1 to 9,
 * otherwise 0 (none). */
ORU_MUST_CHECK int OruPkey_GetMdType(int digestId);
