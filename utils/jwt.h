/*
 * JSON web tokens (`OruJwt`, JWS compact form of RFC 7515 and RFC 7519): a
 * token received from the identity service is loaded and its claims read (the
 * OAuth client's access tokens, whose "iat" and "exp" set their expiry
 * timer); a token is built from a header and a payload and signed with an RSA
 * private key file; a loaded token's signature is verified with an RSA public
 * key file. The scheme is always RS256 (RSASSA-PKCS1-v1_5 over SHA-256 of
 * the encoded header, a dot and the encoded payload), whatever the header's
 * "alg" names: a key that is not RSA is refused on both sides, so "none" and
 * HMAC tokens never verify. The three parts are base64url without padding
 * (utils/base64.h); header and payload are documents of utils/json.h.
 *
 * A token belongs to one thread at a time; nothing here locks or logs, and
 * failures are reported by the result only. Claims such as "exp" are not
 * checked here: the callers read them.
 *
 * Results: 1 on success and -1 on failure as each function says; the Has and
 * IsValid functions TRUE or FALSE.
 */
#pragma once

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "utils/json.h"

struct OruJwt;

/* Largest encoded header or payload that OruJwt_SignJwt writes (its NUL
 * included); a longer one makes it fail. */
#define ORU_JWT_MAX_ENCODED_PART 1024

/* An empty token, or NULL when memory runs out. */
ORU_MUST_CHECK OruJwt* OruJwt_New(void);

/* Frees raw text, header, payload and signature; NULL does nothing. */
void OruJwt_Free(OruJwt* token);

/* Fills the token from a received compact text: raw becomes a copy of the
 * text before any check and stays set after a failure; the previous header,
 * payload and signature are dropped first. The text must split at "." into
 * exactly three pieces (a dot at the very end is dropped), each piece must
 * be base64url, header and payload JSON objects and the signature at least
 * one byte. 1, or -1 for a NULL token or text or a malformed token. */
ORU_MUST_CHECK int OruJwt_Load(OruJwt* token, const char* text);

/* The compact text, or NULL (also for a NULL token). Owned by the token. */
const char* OruJwt_GetRaw(OruJwt* token);

/* The number at the dotted name in the payload, 0 when it is absent or not a
 * number; -1 for a NULL token. */
double OruJwt_GetPayloadDoubleValue(OruJwt* token, const char* name);

/* The text at the dotted name in the payload, or NULL. Owned by the token. */
const char* OruJwt_GetPayloadStringValue(OruJwt* token, const char* name);
/* The length in bytes of that text (an escaped NUL counts as one), 0 when
 * there is none. */
size_t OruJwt_GetPayloadStringLength(OruJwt* token, const char* name);

/* TRUE when the payload holds a number (a text) at the dotted name; FALSE
 * for a NULL token. */
ORU_MUST_CHECK BOOL OruJwt_HasPayloadDoubleValue(OruJwt* token, const char* name);
ORU_MUST_CHECK BOOL OruJwt_HasPayloadStringValue(OruJwt* token, const char* name);

/* Keep a deep copy of the value as header (payload); the caller keeps its
 * own. 1, or -1 for a NULL token, a value that is not an object or a lack
 * of memory. */
ORU_MUST_CHECK int OruJwt_SetHeader(OruJwt* token, const OruJsonValue* value);
ORU_MUST_CHECK int OruJwt_SetPayload(OruJwt* token, const OruJsonValue* value);

/* Encodes header and payload (compact JSON, base64url; each within
 * ORU_JWT_MAX_ENCODED_PART with its NUL), signs the signing input with the
 * RSA private key file (PEM or DER, no password, at most 4096 bits) and sets
 * raw to the three encoded parts. 1, or -1 with raw as it was. */
ORU_MUST_CHECK int OruJwt_SignJwt(OruJwt* token, const char* privateKeyPath);

/* TRUE when raw splits into three pieces and its signature (the third piece)
 * verifies as RS256 over the first two pieces, whatever their length, with
 * the RSA public key file; FALSE for a NULL token or any failure. */
ORU_MUST_CHECK BOOL OruJwt_IsValid(OruJwt* token, const char* publicKeyPath);
