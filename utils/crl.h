/*
 * Certificate revocation lists (`OruCrl`) over the TLS library, handed to
 * OruCert_Verify by the certificate window and the certificate store. A
 * list has no lock: one thread uses it at a time. Nothing here logs.
 *
 * Results: OruCrl_LoadPath gives 0 on success or the TLS library's negative
 * error code.
 */
#pragma once

#include "utils/attributes.h"

struct OruCrl;
/* The TLS library's revocation list; opaque outside the certificate code. */
struct mbedtls_x509_crl;

/* An empty list, or NULL when memory runs out. */
ORU_MUST_CHECK OruCrl* OruCrl_New(void);

/* Frees the list; NULL does nothing. */
void OruCrl_Free(OruCrl* crl);

/* Parses the PEM or DER file at path into the list (appending to what it
 * holds); 0 or the library's error code. */
ORU_MUST_CHECK int OruCrl_LoadPath(OruCrl* crl, const char* path);

/* The library's list; NULL for NULL. Owned by the object. */
mbedtls_x509_crl* OruCrl_GetHandle(OruCrl* crl);
