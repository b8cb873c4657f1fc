/*
 * The certificate description: parses a certificate once, writes its
 * displayed values into a JSON document and reads them back. Used by the
 * front end's certificate windows on the main thread.
 */
#include "utils/cert_description.h"

#include "utils/file.h"
#include "utils/json.h"
#include "utils/log_macros.h"
#include "utils/string.h"
#include "utils/utf8.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include <mbedtls/oid.h>
#include <mbedtls/sha1.h>
#include <mbedtls/sha256.h>
#include <mbedtls/x509_crt.h>

#define TAG "OruCertInfo"

struct OruCertInfo
{
    mbedtls_x509_crt crt; /* parsed certificate; empty until InitWithCert */
    bool hasCert;
    OruJsonValue* root; /* the description, an object */
    uint32_t extensions;
};

namespace
{

/* Room for each text formed from the certificate. */
constexpr size_t kTextSize = 2048;

constexpr uint32_t kShownExtensions =
    ORU_CERT_INFO_EXT_KEY_USAGE | ORU_CERT_INFO_EXT_SUBJECT_ALT_NAME |
    ORU_CERT_INFO_EXT_BASIC_CONSTRAINTS | ORU_CERT_INFO_EXT_EXTENDED_KEY_USAGE;

const char* const kAttributeNames[] = {"raw", "C", "O", "OU", "L", "ST", "CN"};

/* Certificate bytes as a text a window can show (see the header). */
std::string DisplayText(const unsigned char* bytes, size_t length)
{
    bool control = false;
    for (size_t i = 0; i < length; i++)
        control = control || bytes[i] < 0x20 || bytes[i] == 0x7f;
    if (!control && OruUtf8_IsValid(reinterpret_cast<const char*>(bytes), length))
        return std::string(reinterpret_cast<const char*>(bytes), length);
    std::string text(length, '?');
    for (size_t i = 0; i < length; i++)
    {
        if (bytes[i] >= 0x20 && bytes[i] < 0x7f)
            text[i] = static_cast<char>(bytes[i]);
    }
    return text;
}

std::string Hex(const unsigned char* bytes, size_t length, uint32_t flags)
{
    char* text = OruString_BinToHex(bytes, nullptr, length, flags);
    std::string out = text ? text : "";
    free(text);
    return out;
}

OruJsonValue* Member(const OruCertInfo* info, const char* name)
{
    if (!info || !name)
        return nullptr;
    return OruJson_ObjectDotGet(info->root, name);
}

const char* StringMember(const OruCertInfo* info, const char* name)
{
    return OruJson_GetString(Member(info, name));
}

int IntMember(const OruCertInfo* info, const char* name, int absent)
{
    int64_t value = 0;
    if (!OruJson_GetInt64(Member(info, name), &value))
        return absent;
    return static_cast<int>(value);
}

bool SetInteger(OruCertInfo* info, const char* name, int64_t value)
{
    return OruJson_ObjectDotSetInteger(info->root, name, value) == 1;
}

OruCertInfoDate DateOf(const mbedtls_x509_time& time)
{
    return {time.year, time.mon, time.day, time.hour, time.min, time.sec};
}

/* The DNS names of a subject alternative name list, in order. */
bool IsDnsName(const mbedtls_x509_buf& name)
{
    return (name.tag & MBEDTLS_ASN1_TAG_CLASS_MASK) == MBEDTLS_ASN1_CONTEXT_SPECIFIC &&
           (name.tag & MBEDTLS_ASN1_TAG_VALUE_MASK) == MBEDTLS_X509_SAN_DNS_NAME;
}

/* Places a free-standing array at name; the array is freed on failure. */
bool PlaceArray(OruCertInfo* info, const char* name, OruJsonValue* array)
{
    if (OruJson_ObjectDotSetValue(info->root, name, array) == 1)
        return true;
    OruJson_Free(array);
    return false;
}

bool WriteSignature(OruCertInfo* info)
{
    const mbedtls_x509_crt& crt = info->crt;
    char text[kTextSize];
    const int length = mbedtls_x509_sig_alg_gets(text, sizeof(text), &crt.sig_oid, crt.sig_pk,
                                                 crt.sig_md, crt.sig_opts);
    if (length > 1 && !OruCertInfo_SetString(info, "signatureAlgorithm", text))
        return false;
    return OruCertInfo_SetString(info, "signatureValue", Hex(crt.sig.p, crt.sig.len, 0).c_str());
}

bool WriteSerialAndNames(OruCertInfo* info)
{
    const mbedtls_x509_crt& crt = info->crt;
    if (!SetInteger(info, "version", crt.version))
        return false;
    char text[kTextSize];
    const int length = mbedtls_x509_serial_gets(text, sizeof(text), &crt.serial);
    if (length > 1 && !OruCertInfo_SetString(info, "serialNumber", text))
        return false;
    if (!OruCertInfo_SetDistinguishedNameValue(info, &crt.issuer, "issuer"))
        return false;
    const OruCertInfoDate from = DateOf(crt.valid_from);
    const OruCertInfoDate to = DateOf(crt.valid_to);
    if (!OruCertInfo_SetDate(info, "validity.notBefore", &from) ||
        !OruCertInfo_SetDate(info, "validity.notAfter", &to))
        return false;
    return OruCertInfo_SetDistinguishedNameValue(info, &crt.subject, "subject");
}

bool WritePublicKey(OruCertInfo* info)
{
    const mbedtls_pk_context* key = &info->crt.pk;
    return SetInteger(info, "subjectPublicKeyInfo.keySize",
                      static_cast<int64_t>(mbedtls_pk_get_bitlen(key))) &&
           OruCertInfo_SetString(info, "subjectPublicKeyInfo.keyType", mbedtls_pk_get_name(key));
}

bool WriteExtensions(OruCertInfo* info)
{
    const mbedtls_x509_crt& crt = info->crt;
    const uint32_t present = static_cast<uint32_t>(crt.ext_types) & kShownExtensions;
    if ((present & ORU_CERT_INFO_EXT_KEY_USAGE) &&
        !SetInteger(info, "certificateExtensions.keyUsage", crt.key_usage))
        return false;
    if ((present & ORU_CERT_INFO_EXT_SUBJECT_ALT_NAME) &&
        !OruCertInfo_SetSubjectAltNameValue(info, &crt.subject_alt_names,
                                            "certificateExtensions.subjectAlternativeName"))
        return false;
    if (present & ORU_CERT_INFO_EXT_BASIC_CONSTRAINTS)
    {
        if (!OruCertInfo_SetBoolean(info, "certificateExtensions.basicConstraints.cA",
                                    crt.ca_istrue ? TRUE : FALSE))
            return false;
        /* The library keeps the constraint plus one, 0 for none. */
        if (crt.max_pathlen > 0 &&
            !SetInteger(info, "certificateExtensions.basicConstraints.pathLenConstraint",
                        crt.max_pathlen - 1))
            return false;
    }
    if ((present & ORU_CERT_INFO_EXT_EXTENDED_KEY_USAGE) &&
        !OruCertInfo_SetExtendedKeyUsageValue(info, &crt.ext_key_usage,
                                              "certificateExtensions.extendedKeyUsage"))
        return false;
    info->extensions = present;
    return true;
}

bool WriteFingerprints(OruCertInfo* info)
{
    const mbedtls_x509_buf& raw = info->crt.raw;
    unsigned char sha1[20];
    unsigned char sha256[32];
    if (mbedtls_sha1_ret(raw.p, raw.len, sha1) != 0 ||
        mbedtls_sha256_ret(raw.p, raw.len, sha256, 0) != 0)
        return false;
    return OruCertInfo_SetString(info, "fingerprints.SHA-1",
                                 Hex(sha1, sizeof(sha1), ORU_HEX_UPPER).c_str()) &&
           OruCertInfo_SetString(info, "fingerprints.SHA-256",
                                 Hex(sha256, sizeof(sha256), ORU_HEX_UPPER).c_str());
}

/* The UTC date at name as a time in the local zone. */
bool LocalTimeOf(OruCertInfo* info, const char* name, struct tm* local)
{
    OruCertInfoDate date;
    if (!OruCertInfo_GetDate(info, name, &date))
        return false;
    struct tm utc = {};
    utc.tm_year = date.year - 1900;
    utc.tm_mon = date.mon - 1;
    utc.tm_mday = date.day;
    utc.tm_hour = date.hour;
    utc.tm_min = date.min;
    utc.tm_sec = date.sec;
    const time_t seconds = timegm(&utc);
    return localtime_r(&seconds, local) != nullptr;
}

int FormatDate(OruCertInfo* info, const char* name, char* buffer, size_t size, const char* format)
{
    if (!info || !buffer || size == 0 || !format)
        return -1;
    struct tm local = {};
    if (!LocalTimeOf(info, name, &local))
        return -1;
    return static_cast<int>(strftime(buffer, size, format, &local));
}

void FillDate(const OruCertInfoDate& date, int* year, int* month, int* day, int* hour, int* minute,
              int* second)
{
    if (year)
        *year = date.year;
    if (month)
        *month = date.mon;
    if (day)
        *day = date.day;
    if (hour)
        *hour = date.hour;
    if (minute)
        *minute = date.min;
    if (second)
        *second = date.sec;
}

const char* AttributeOf(OruCertInfo* info, const char* object, int index)
{
    if (index < 0 || index >= static_cast<int>(std::size(kAttributeNames)))
        return nullptr;
    const std::string name = std::string(object) + "." + kAttributeNames[index];
    return StringMember(info, name.c_str());
}

void Reset(OruCertInfo* info)
{
    mbedtls_x509_crt_free(&info->crt);
    mbedtls_x509_crt_init(&info->crt);
    info->hasCert = false;
    info->extensions = 0;
    OruJson_Free(info->root);
    info->root = OruJson_NewObject();
}

} // namespace

OruCertInfo* OruCertInfo_New(void)
{
    OruCertInfo* info = new (std::nothrow) OruCertInfo();
    if (!info)
        return nullptr;
    mbedtls_x509_crt_init(&info->crt);
    info->root = OruJson_NewObject();
    if (!info->root)
    {
        OruCertInfo_Free(info);
        return nullptr;
    }
    return info;
}

void OruCertInfo_Free(OruCertInfo* info)
{
    if (!info)
        return;
    mbedtls_x509_crt_free(&info->crt);
    OruJson_Free(info->root);
    delete info;
}

int OruCertInfo_InitWithCert(OruCertInfo* info, OruCert* cert)
{
    if (!info || !cert)
        return -1;
    const uint8_t* bytes = nullptr;
    const size_t length = OruCert_GetRawData(cert, &bytes);
    Reset(info);
    if (!info->root || !bytes || length == 0)
        return -1;
    if (mbedtls_x509_crt_parse_der(&info->crt, bytes, length) != 0)
        return -1;
    info->hasCert = true;
    try
    {
        if (!WriteSignature(info) || !WriteSerialAndNames(info) || !WritePublicKey(info) ||
            !WriteExtensions(info) || !WriteFingerprints(info))
            return -1;
    }
    catch (const std::bad_alloc&)
    {
        return -1;
    }
    return 1;
}

const char* OruCertInfo_GetSignatureAlgorithm(OruCertInfo* info)
{
    return StringMember(info, "signatureAlgorithm");
}

const char* OruCertInfo_GetSignatureValue(OruCertInfo* info)
{
    return StringMember(info, "signatureValue");
}

const char* OruCertInfo_GetSerialNumber(OruCertInfo* info)
{
    return StringMember(info, "serialNumber");
}

const char* OruCertInfo_GetKeyType(OruCertInfo* info)
{
    return StringMember(info, "subjectPublicKeyInfo.keyType");
}

const char* OruCertInfo_GetSha1Fingerprint(OruCertInfo* info)
{
    return StringMember(info, "fingerprints.SHA-1");
}

const char* OruCertInfo_GetSha256Fingerprint(OruCertInfo* info)
{
    return StringMember(info, "fingerprints.SHA-256");
}

const char* OruCertInfo_GetIssuerValue(OruCertInfo* info, int index)
{
    return AttributeOf(info, "issuer", index);
}

const char* OruCertInfo_GetSubjectValue(OruCertInfo* info, int index)
{
    return AttributeOf(info, "subject", index);
}

const char* OruCertInfo_GetString(OruCertInfo* info, const char* name, BOOL* found)
{
    const char* text = StringMember(info, name);
    if (found)
        *found = text ? TRUE : FALSE;
    return text;
}

int OruCertInfo_GetVersion(OruCertInfo* info) { return IntMember(info, "version", 0); }

int OruCertInfo_GetKeySize(OruCertInfo* info)
{
    return IntMember(info, "subjectPublicKeyInfo.keySize", 0);
}

BOOL OruCertInfo_GetValidFrom(OruCertInfo* info, int* year, int* month, int* day, int* hour,
                              int* minute, int* second)
{
    OruCertInfoDate date;
    if (!OruCertInfo_GetDate(info, "validity.notBefore", &date))
        return FALSE;
    FillDate(date, year, month, day, hour, minute, second);
    return info->hasCert && mbedtls_x509_time_is_future(&info->crt.valid_from) == 0;
}

BOOL OruCertInfo_GetValidTo(OruCertInfo* info, int* year, int* month, int* day, int* hour,
                            int* minute, int* second)
{
    OruCertInfoDate date;
    if (!OruCertInfo_GetDate(info, "validity.notAfter", &date))
        return FALSE;
    FillDate(date, year, month, day, hour, minute, second);
    return info->hasCert && mbedtls_x509_time_is_past(&info->crt.valid_to) == 0;
}

int OruCertInfo_FormatValidFrom(OruCertInfo* info, char* buffer, size_t size, const char* format)
{
    return FormatDate(info, "validity.notBefore", buffer, size, format);
}

int OruCertInfo_FormatValidTo(OruCertInfo* info, char* buffer, size_t size, const char* format)
{
    return FormatDate(info, "validity.notAfter", buffer, size, format);
}

BOOL OruCertInfo_GetDate(OruCertInfo* info, const char* name, OruCertInfoDate* date)
{
    const OruJsonValue* object = Member(info, name);
    if (!date || OruJson_Type(object) != ORU_JSON_OBJECT)
        return FALSE;
    date->year = static_cast<int>(OruJson_ObjectGetNumber(object, "year"));
    date->mon = static_cast<int>(OruJson_ObjectGetNumber(object, "mon"));
    date->day = static_cast<int>(OruJson_ObjectGetNumber(object, "day"));
    date->hour = static_cast<int>(OruJson_ObjectGetNumber(object, "hour"));
    date->min = static_cast<int>(OruJson_ObjectGetNumber(object, "min"));
    date->sec = static_cast<int>(OruJson_ObjectGetNumber(object, "sec"));
    return TRUE;
}

uint32_t OruCertInfo_GetExtensions(OruCertInfo* info) { return info ? info->extensions : 0; }

int OruCertInfo_GetKeyUsage(OruCertInfo* info)
{
    return IntMember(info, "certificateExtensions.keyUsage", -1);
}

int OruCertInfo_GetPathLenConstraint(OruCertInfo* info)
{
    if (!Member(info, "certificateExtensions.basicConstraints"))
        return -1;
    return IntMember(info, "certificateExtensions.basicConstraints.pathLenConstraint", 0);
}

BOOL OruCertInfo_IsCa(OruCertInfo* info)
{
    return OruJson_GetBoolean(Member(info, "certificateExtensions.basicConstraints.cA")) == 1;
}

BOOL OruCertInfo_IsCaIfPresent(OruCertInfo* info)
{
    if (!info || !(info->extensions & ORU_CERT_INFO_EXT_BASIC_CONSTRAINTS))
        return FALSE;
    return OruCertInfo_IsCa(info);
}

int OruCertInfo_GetSubjectAltNameCount(OruCertInfo* info)
{
    const OruJsonValue* array = Member(info, "certificateExtensions.subjectAlternativeName");
    return OruJson_Type(array) == ORU_JSON_ARRAY ? static_cast<int>(OruJson_ArrayCount(array)) : -1;
}

int OruCertInfo_GetExtendedKeyUsageCount(OruCertInfo* info)
{
    const OruJsonValue* array = Member(info, "certificateExtensions.extendedKeyUsage");
    return OruJson_Type(array) == ORU_JSON_ARRAY ? static_cast<int>(OruJson_ArrayCount(array)) : -1;
}

const char* OruCertInfo_GetSubjectAltName(OruCertInfo* info, int index)
{
    if (index < 0)
        return nullptr;
    return OruJson_GetString(OruJson_ArrayGet(
        Member(info, "certificateExtensions.subjectAlternativeName"), static_cast<size_t>(index)));
}

const char* OruCertInfo_GetExtendedKeyUsage(OruCertInfo* info, int index)
{
    if (index < 0)
        return nullptr;
    return OruJson_GetString(OruJson_ArrayGet(
        Member(info, "certificateExtensions.extendedKeyUsage"), static_cast<size_t>(index)));
}

BOOL OruCertInfo_SaveFile(OruCertInfo* info, const char* path)
{
    if (!info || !path || !info->hasCert)
        return FALSE;
    return OruFile_Save(path, info->crt.raw.p, info->crt.raw.len);
}

char* OruCertInfo_ToJson(OruCertInfo* info)
{
    if (!info)
        return nullptr;
    return OruJson_Serialize(info->root, ORU_JSON_PRETTY);
}

BOOL OruCertInfo_SetString(OruCertInfo* info, const char* name, const char* value)
{
    if (!info || !name || !value)
        return FALSE;
    return OruJson_ObjectDotSetString(info->root, name, value) == 1;
}

BOOL OruCertInfo_SetNumber(OruCertInfo* info, const char* name, double value)
{
    if (!info || !name)
        return FALSE;
    return OruJson_ObjectDotSetNumber(info->root, name, value) == 1;
}

BOOL OruCertInfo_SetBoolean(OruCertInfo* info, const char* name, BOOL value)
{
    if (!info || !name)
        return FALSE;
    return OruJson_ObjectDotSetBoolean(info->root, name, value) == 1;
}

BOOL OruCertInfo_SetDate(OruCertInfo* info, const char* name, const OruCertInfoDate* date)
{
    if (!info || !name || !date)
        return FALSE;
    OruJsonValue* object = OruJson_NewObject();
    if (!object)
        return FALSE;
    const bool ok = OruJson_ObjectSetInteger(object, "year", date->year) == 1 &&
                    OruJson_ObjectSetInteger(object, "mon", date->mon) == 1 &&
                    OruJson_ObjectSetInteger(object, "day", date->day) == 1 &&
                    OruJson_ObjectSetInteger(object, "hour", date->hour) == 1 &&
                    OruJson_ObjectSetInteger(object, "min", date->min) == 1 &&
                    OruJson_ObjectSetInteger(object, "sec", date->sec) == 1;
    if (ok && OruJson_ObjectDotSetValue(info->root, name, object) == 1)
        return TRUE;
    OruJson_Free(object);
    return FALSE;
}

BOOL OruCertInfo_SetDistinguishedNameValue(OruCertInfo* info,
                                           const struct mbedtls_asn1_named_data* dn,
                                           const char* name)
{
    if (!info || !dn || !name)
        return FALSE;
    OruJsonValue* object = OruJson_NewObject();
    if (!object)
        return FALSE;
    bool ok = true;
    char raw[kTextSize];
    const int length = mbedtls_x509_dn_gets(raw, sizeof(raw), dn);
    if (length > 1)
    {
        const std::string text =
            DisplayText(reinterpret_cast<const unsigned char*>(raw), static_cast<size_t>(length));
        ok = OruJson_ObjectSetString(object, "raw", text.c_str()) == 1;
    }
    for (const mbedtls_x509_name* node = dn; ok && node; node = node->next)
    {
        if (!node->oid.p || node->val.len == 0)
            continue;
        const char* shortName = nullptr;
        if (mbedtls_oid_get_attr_short_name(&node->oid, &shortName) != 0)
        {
            ORU_WLOG_WARN(TAG, "unknown OID name");
            continue;
        }
        const std::string value = DisplayText(node->val.p, node->val.len);
        ok = OruJson_ObjectSetString(object, shortName, value.c_str()) == 1;
    }
    if (ok && OruJson_ObjectDotSetValue(info->root, name, object) == 1)
        return TRUE;
    OruJson_Free(object);
    return FALSE;
}

BOOL OruCertInfo_SetSubjectAltNameValue(OruCertInfo* info, const struct mbedtls_asn1_sequence* list,
                                        const char* name)
{
    if (!info || !list || !name)
        return FALSE;
    OruJsonValue* array = OruJson_NewArray();
    if (!array)
        return FALSE;
    for (const mbedtls_x509_sequence* node = list; node; node = node->next)
    {
        if (!node->buf.p || !IsDnsName(node->buf))
            continue;
        const std::string text = DisplayText(node->buf.p, node->buf.len);
        if (OruJson_ArrayAppendString(array, text.c_str()) != 1)
        {
            OruJson_Free(array);
            return FALSE;
        }
    }
    return PlaceArray(info, name, array) ? TRUE : FALSE;
}

BOOL OruCertInfo_SetExtendedKeyUsageValue(OruCertInfo* info,
                                          const struct mbedtls_asn1_sequence* list,
                                          const char* name)
{
    if (!info || !list || !name)
        return FALSE;
    OruJsonValue* array = OruJson_NewArray();
    if (!array)
        return FALSE;
    for (const mbedtls_x509_sequence* node = list; node; node = node->next)
    {
        if (!node->buf.p)
            continue;
        const char* description = nullptr;
        if (mbedtls_oid_get_extended_key_usage(&node->buf, &description) != 0)
        {
            ORU_WLOG_WARN(TAG, "unknown OID name");
            continue;
        }
        if (OruJson_ArrayAppendString(array, description) != 1)
        {
            OruJson_Free(array);
            return FALSE;
        }
    }
    return PlaceArray(info, name, array) ? TRUE : FALSE;
}
