/*
 * The certificate description (`OruCertInfo`): one X.509 certificate turned
 * into a JSON document that the certificate windows read field by field
 * (the details window lists a chain and shows each certificate's fields,
 * the untrusted-certificate prompt shows subject and validity, the details
 * window exports the certificate as a DER file). The certificate's DER
 * bytes are parsed once; every displayed value is written under a dotted
 * member name (a dot opens a nested object), in this order:
 *
 *   signatureAlgorithm  text, e.g. "RSA with SHA-256"
 *   signatureValue      lower-case hexadecimal
 *   version             number (3 for X.509 v3)
 *   serialNumber        upper-case hexadecimal bytes separated by ':'
 *   issuer, subject     objects: "raw" (the whole name, "CN=a, O=b") and one
 *                       member per attribute short name ("CN", "C", "O",
 *                       "OU", "L", "ST", "emailAddress", ...); the last of
 *                       a repeated attribute wins
 *   validity            notBefore / notAfter: year, mon (1-12), day, hour,
 *                       min, sec, in UTC as stored in the certificate
 *   subjectPublicKeyInfo  keySize (bits), keyType ("RSA", "EC", ...)
 *   certificateExtensions  only with at least one of: keyUsage (bits, see
 *                       below), subjectAlternativeName (the DNS names),
 *                       basicConstraints {cA, pathLenConstraint when
 *                       given}, extendedKeyUsage (the purposes' names)
 *   fingerprints        "SHA-1" and "SHA-256" of the whole DER, upper-case
 *                       hexadecimal without separators
 *
 * Texts taken from the certificate are shown as they are when they are
 * UTF-8 without control characters; otherwise each byte that is not
 * printable ASCII becomes '?'. An attribute or extended key usage that has
 * no known name is skipped with the warning "unknown OID name" (tag
 * "OruCertInfo").
 *
 * A description belongs to one thread at a time (the front end's main
 * thread); nothing here keeps global state.
 *
 * Results: the getters give the value, 0 or -1 when the field is absent, as
 * each says; the FormatValid functions strftime's character count (0 when it
 * did not fit) or -1.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "utils/cert.h"

struct OruCertInfo;

/* The TLS library's name and sequence lists; opaque here. */
struct mbedtls_asn1_named_data;
struct mbedtls_asn1_sequence;

/* Extension bits of OruCertInfo_GetExtensions. */
#define ORU_CERT_INFO_EXT_KEY_USAGE 0x4u
#define ORU_CERT_INFO_EXT_SUBJECT_ALT_NAME 0x20u
#define ORU_CERT_INFO_EXT_BASIC_CONSTRAINTS 0x100u
#define ORU_CERT_INFO_EXT_EXTENDED_KEY_USAGE 0x800u

/* Key usage bits. */
#define ORU_CERT_INFO_KU_DIGITAL_SIGNATURE 0x80
#define ORU_CERT_INFO_KU_NON_REPUDIATION 0x40
#define ORU_CERT_INFO_KU_KEY_ENCIPHERMENT 0x20
#define ORU_CERT_INFO_KU_DATA_ENCIPHERMENT 0x10
#define ORU_CERT_INFO_KU_KEY_AGREEMENT 0x08
#define ORU_CERT_INFO_KU_KEY_CERT_SIGN 0x04
#define ORU_CERT_INFO_KU_CRL_SIGN 0x02
#define ORU_CERT_INFO_KU_ENCIPHER_ONLY 0x01
#define ORU_CERT_INFO_KU_DECIPHER_ONLY 0x8000

/* Attribute indexes of the issuer and subject getters. */
#define ORU_CERT_INFO_DN_RAW 0
#define ORU_CERT_INFO_DN_C 1
#define ORU_CERT_INFO_DN_O 2
#define ORU_CERT_INFO_DN_OU 3
#define ORU_CERT_INFO_DN_L 4
#define ORU_CERT_INFO_DN_ST 5
#define ORU_CERT_INFO_DN_CN 6

/* A date of the description: year (four digits), mon 1 to 12, day, hour,
 * min, sec. */
struct OruCertInfoDate
{
    int year;
    int mon;
    int day;
    int hour;
    int min;
    int sec;
};

/* An empty description (root object, no certificate), or NULL when memory
 * runs out. */
ORU_MUST_CHECK OruCertInfo* OruCertInfo_New(void);

/* Frees the parsed certificate, the JSON document and the record; NULL does
 * nothing. */
void OruCertInfo_Free(OruCertInfo* info);

/* Fills the description from the DER bytes of the certificate cert shows,
 * replacing whatever it held. 1; -1 for a NULL argument, a certificate that
 * shows nothing or does not parse, or when memory runs out (the description
 * may then be partly filled). */
ORU_MUST_CHECK int OruCertInfo_InitWithCert(OruCertInfo* info, OruCert* cert);

/* Texts owned by the description, valid until it is filled again or freed;
 * NULL when the member is absent or not a text. */
const char* OruCertInfo_GetSignatureAlgorithm(OruCertInfo* info);
const char* OruCertInfo_GetSignatureValue(OruCertInfo* info);
const char* OruCertInfo_GetSerialNumber(OruCertInfo* info);
const char* OruCertInfo_GetKeyType(OruCertInfo* info);
const char* OruCertInfo_GetSha1Fingerprint(OruCertInfo* info);
const char* OruCertInfo_GetSha256Fingerprint(OruCertInfo* info);

/* An attribute of the issuer or subject by ORU_CERT_INFO_DN_* index; NULL
 * for another index or an absent attribute. */
const char* OruCertInfo_GetIssuerValue(OruCertInfo* info, int index);
const char* OruCertInfo_GetSubjectValue(OruCertInfo* info, int index);

/* The text at a dotted name; *found (when not NULL) is TRUE only when the
 * member is a text. */
const char* OruCertInfo_GetString(OruCertInfo* info, const char* name, BOOL* found);

/* The version and the key size; 0 when absent. */
ORU_MUST_CHECK int OruCertInfo_GetVersion(OruCertInfo* info);
ORU_MUST_CHECK int OruCertInfo_GetKeySize(OruCertInfo* info);

/* Fill the out-values that are not NULL from notBefore or notAfter (nothing
 * is written when the date is absent). GetValidFrom is TRUE when notBefore
 * is not in the future, GetValidTo when notAfter is not in the past; FALSE
 * without a certificate. */
ORU_MUST_CHECK BOOL OruCertInfo_GetValidFrom(OruCertInfo* info, int* year, int* month, int* day,
                                             int* hour, int* minute, int* second);
ORU_MUST_CHECK BOOL OruCertInfo_GetValidTo(OruCertInfo* info, int* year, int* month, int* day,
                                           int* hour, int* minute, int* second);

/* notBefore or notAfter shown in the local time zone, formatted with
 * strftime and format into buffer. strftime's result (0 when it did not
 * fit); -1 for a NULL argument, a zero size or an absent date. */
ORU_MUST_CHECK int OruCertInfo_FormatValidFrom(OruCertInfo* info, char* buffer, size_t size,
                                               const char* format);
ORU_MUST_CHECK int OruCertInfo_FormatValidTo(OruCertInfo* info, char* buffer, size_t size,
                                             const char* format);

/* Copies the six numbers of the date object at a dotted name (for example
 * "validity.notBefore") into *date. TRUE; FALSE when there is no such
 * object or an argument is NULL (*date untouched). */
ORU_MUST_CHECK BOOL OruCertInfo_GetDate(OruCertInfo* info, const char* name, OruCertInfoDate* date);

/* The ORU_CERT_INFO_EXT_* bits of the extensions written; 0 for NULL. */
uint32_t OruCertInfo_GetExtensions(OruCertInfo* info);

/* The key usage bits; -1 when the extension is absent. */
ORU_MUST_CHECK int OruCertInfo_GetKeyUsage(OruCertInfo* info);

/* The basic constraints' path length; 0 when they carry none, -1 when the
 * extension is absent. */
ORU_MUST_CHECK int OruCertInfo_GetPathLenConstraint(OruCertInfo* info);

/* The "cA" value, meaningful when ORU_CERT_INFO_EXT_BASIC_CONSTRAINTS is
 * set; IsCaIfPresent is FALSE when the extension is absent. */
ORU_MUST_CHECK BOOL OruCertInfo_IsCa(OruCertInfo* info);
ORU_MUST_CHECK BOOL OruCertInfo_IsCaIfPresent(OruCertInfo* info);

/* Array lengths, -1 when the extension is absent; the text at index, or
 * NULL. */
ORU_MUST_CHECK int OruCertInfo_GetSubjectAltNameCount(OruCertInfo* info);
ORU_MUST_CHECK int OruCertInfo_GetExtendedKeyUsageCount(OruCertInfo* info);
const char* OruCertInfo_GetSubjectAltName(OruCertInfo* info, int index);
const char* OruCertInfo_GetExtendedKeyUsage(OruCertInfo* info, int index);

/* Writes the certificate's DER bytes to path (replaced atomically). FALSE
 * for a NULL argument, before a certificate was set, or when the write
 * fails. */
ORU_MUST_CHECK BOOL OruCertInfo_SaveFile(OruCertInfo* info, const char* path);

/* The description as indented JSON (four spaces), a new text that the
 * caller frees with free(); NULL for NULL or when memory runs out. */
ORU_MUST_CHECK char* OruCertInfo_ToJson(OruCertInfo* info);

/* Setters used while filling, also open to callers; each TRUE on success.
 * SetDate writes a date object; SetDistinguishedNameValue an issuer or
 * subject object from the library's name list; the two list setters an
 * array of the DNS names of a subject alternative name list, or of the
 * names of an extended key usage list. */
ORU_MUST_CHECK BOOL OruCertInfo_SetString(OruCertInfo* info, const char* name, const char* value);
ORU_MUST_CHECK BOOL OruCertInfo_SetNumber(OruCertInfo* info, const char* name, double value);
ORU_MUST_CHECK BOOL OruCertInfo_SetBoolean(OruCertInfo* info, const char* name, BOOL value);
ORU_MUST_CHECK BOOL OruCertInfo_SetDate(OruCertInfo* info, const char* name,
                                        const OruCertInfoDate* date);
ORU_MUST_CHECK BOOL OruCertInfo_SetDistinguishedNameValue(OruCertInfo* info,
                                                          const struct mbedtls_asn1_named_data* dn,
                                                          const char* name);
ORU_MUST_CHECK BOOL OruCertInfo_SetSubjectAltNameValue(OruCertInfo* info,
                                                       const struct mbedtls_asn1_sequence* list,
                                                       const char* name);
ORU_MUST_CHECK BOOL OruCertInfo_SetExtendedKeyUsageValue(OruCertInfo* info,
                                                         const struct mbedtls_asn1_sequence* list,
                                                         const char* name);
