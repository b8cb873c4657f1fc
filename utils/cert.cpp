/*
 * Certificate objects over the TLS library's X.509 chain. Called by the TLS
 * layer, the certificate store, the directory identity and the certificate
 * window on their own threads; an object is used by one thread at a time.
 */
#include "utils/cert.h"

#include "utils/cert_private.h"
#include "utils/file.h"
#include "utils/log_macros.h"
#include "utils/pem.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>

#include <mbedtls/certs.h>
#include <mbedtls/md.h>
#include <mbedtls/pk.h>
#include <mbedtls/x509_crt.h>

#define TAG "OruCert"

struct OruCert
{
    uint8_t valid;                            /* 1 from creation on */
    int32_t count;                            /* certificates it stands for */
    OruCert* next;                            /* view of the following certificate */
    OruCert* views;                           /* count views, or NULL */
    mbedtls_x509_crt chain;                   /* own chain; empty in a view */
    mbedtls_x509_crt* shown;                  /* the node this object shows */
    OruPkey* key;                             /* owned, or NULL */
    char certificateFile[ORU_CERT_PATH_SIZE]; /* kept path, or "" */
    char privateKeyFile[ORU_CERT_PATH_SIZE];  /* kept path, or "" */
    bool isView;                              /* lives in its owner's view array */
};

namespace
{

/* Room for one public key in PEM form. */
constexpr size_t kPublicKeyPemSize = 4092;
/* Room for the verification flags as text. */
constexpr size_t kVerifyInfoSize = 1024;

void InitObject(OruCert* cert, bool isView)
{
    cert->valid = 1;
    cert->count = 0;
    cert->next = nullptr;
    cert->views = nullptr;
    mbedtls_x509_crt_init(&cert->chain);
    cert->shown = &cert->chain;
    cert->key = nullptr;
    cert->certificateFile[0] = '\0';
    cert->privateKeyFile[0] = '\0';
    cert->isView = isView;
}

/* Equal bytes, in a time that depends on the length only. */
bool ConstantTimeEqual(const uint8_t* a, const uint8_t* b, size_t length)
{
    volatile uint8_t difference = 0;
    for (size_t i = 0; i < length; i++)
        difference = static_cast<uint8_t>(difference | (a[i] ^ b[i]));
    return difference == 0;
}

bool HasCertificate(const mbedtls_x509_crt* node) { return node && node->raw.p && node->raw.len; }

bool Shows(const OruCert* cert) { return cert && HasCertificate(cert->shown); }

/* Digests too weak to trust a signature with, whatever the caller wants. */
bool IsRefused(const mbedtls_x509_crt* node)
{
    return node->sig_md == MBEDTLS_MD_MD2 || node->sig_md == MBEDTLS_MD_MD4;
}

int NodeCount(const mbedtls_x509_crt* chain)
{
    int count = 0;
    for (const mbedtls_x509_crt* node = chain; HasCertificate(node); node = node->next)
        count++;
    return count;
}

void DropViews(OruCert* cert)
{
    delete[] cert->views;
    cert->views = nullptr;
    cert->next = nullptr;
}

/* Count and views over the whole chain; without memory for the views the
 * count still holds. */
void BuildViews(OruCert* cert)
{
    DropViews(cert);
    const int count = NodeCount(&cert->chain);
    cert->count = count;
    if (count == 0)
        return;
    OruCert* views = new (std::nothrow) OruCert[static_cast<size_t>(count)];
    if (!views)
        return;
    mbedtls_x509_crt* node = &cert->chain;
    for (int i = 0; i < count; i++, node = node->next)
    {
        InitObject(&views[i], true);
        views[i].shown = node;
        views[i].next = i + 1 < count ? &views[i + 1] : nullptr;
    }
    cert->views = views;
    cert->next = count > 1 ? &views[1] : nullptr;
}

/* Appends to dst every certificate of the parsed scratch chain that is not
 * refused; libraryResult is what parsing the scratch chain gave. The parse
 * result as the library would give it, refused certificates counting as
 * ones that did not parse. */
int AppendAccepted(mbedtls_x509_crt* dst, const mbedtls_x509_crt* scratch, int libraryResult)
{
    if (libraryResult < 0)
        return libraryResult;
    int failed = libraryResult;
    int appended = 0;
    int firstError = 0;
    for (const mbedtls_x509_crt* node = scratch; HasCertificate(node); node = node->next)
    {
        int status = MBEDTLS_ERR_X509_UNKNOWN_SIG_ALG;
        if (IsRefused(node))
            ORU_WLOG_WARN(TAG, "refusing a certificate signed with MD2 or MD4");
        else
            status = mbedtls_x509_crt_parse_der(dst, node->raw.p, node->raw.len);
        if (status == 0)
        {
            appended++;
            continue;
        }
        failed++;
        if (firstError == 0)
            firstError = status;
    }
    if (appended == 0)
        return firstError != 0 ? firstError : MBEDTLS_ERR_X509_CERT_UNKNOWN_FORMAT;
    return failed;
}

/* Parses data as one DER certificate or with the general parser, keeping
 * only accepted certificates. */
int ParseAccepted(mbedtls_x509_crt* dst, const uint8_t* data, size_t length, int format)
{
    if (!data || length == 0)
        return MBEDTLS_ERR_X509_BAD_INPUT_DATA;
    mbedtls_x509_crt scratch;
    mbedtls_x509_crt_init(&scratch);
    const int parsed = format == ORU_CERT_FORMAT_DER
                           ? mbedtls_x509_crt_parse_der(&scratch, data, length)
                           : mbedtls_x509_crt_parse(&scratch, data, length);
    const int status = AppendAccepted(dst, &scratch, parsed);
    mbedtls_x509_crt_free(&scratch);
    return status;
}

bool CopyPath(char* field, const char* path)
{
    if (!path)
    {
        field[0] = '\0';
        return true;
    }
    const size_t length = strlen(path);
    if (length >= ORU_CERT_PATH_SIZE)
        return false;
    memcpy(field, path, length + 1);
    return true;
}

/* After a successful load or parse: count 1, no views. */
void MarkSingle(OruCert* cert)
{
    DropViews(cert);
    cert->count = 1;
}

mbedtls_x509_time NowUtc()
{
    const time_t now = time(nullptr);
    struct tm t = {};
    gmtime_r(&now, &t);
    mbedtls_x509_time out = {};
    out.year = t.tm_year + 1900;
    out.mon = t.tm_mon + 1;
    out.day = t.tm_mday;
    out.hour = t.tm_hour;
    out.min = t.tm_min;
    out.sec = t.tm_sec;
    return out;
}

} // namespace

BOOL OruCertTime_MonthBefore(const mbedtls_x509_time* in, mbedtls_x509_time* out)
{
    if (!in || !out)
        return FALSE;
    struct tm t = {};
    t.tm_year = in->year - 1900;
    t.tm_mon = in->mon - 2; /* one month before, 0-based; -1 normalises to December */
    t.tm_mday = in->day;
    t.tm_hour = in->hour;
    t.tm_min = in->min;
    t.tm_sec = in->sec;
    const time_t value = timegm(&t);
    struct tm normal = {};
    if (!gmtime_r(&value, &normal))
        return FALSE;
    out->year = normal.tm_year + 1900;
    out->mon = normal.tm_mon + 1;
    out->day = normal.tm_mday;
    out->hour = normal.tm_hour;
    out->min = normal.tm_min;
    out->sec = normal.tm_sec;
    return TRUE;
}

OruCert* OruCert_New(void)
{
    OruCert* cert = new (std::nothrow) OruCert;
    if (cert)
        InitObject(cert, false);
    return cert;
}

void OruCert_Free(OruCert* cert)
{
    if (!cert || cert->isView)
        return;
    DropViews(cert);
    mbedtls_x509_crt_free(&cert->chain);
    OruPkey_Free(cert->key);
    delete cert;
}

OruCert* OruCert_Load(const char* certPath, const char* keyPath, const char* password)
{
    if (!certPath)
        return nullptr;
    OruCert* cert = OruCert_New();
    if (!cert)
        return nullptr;
    if (!CopyPath(cert->certificateFile, certPath) || !CopyPath(cert->privateKeyFile, keyPath) ||
        OruCert_ParseFile(cert, certPath) != 0)
    {
        OruCert_Free(cert);
        return nullptr;
    }
    if (keyPath)
    {
        cert->key = OruPkey_New();
        if (!cert->key || OruPkey_ParseKeyFile(cert->key, keyPath, password) != 0)
        {
            OruCert_Free(cert);
            return nullptr;
        }
    }
    return cert;
}

OruCert* OruCert_LoadData(const uint8_t* data, size_t length, int format)
{
    OruCert* cert = OruCert_New();
    if (cert && OruCert_ParseData(cert, data, length, format) != 0)
    {
        OruCert_Free(cert);
        return nullptr;
    }
    return cert;
}

OruCert* OruCert_LoadPemData(const char* text)
{
    if (!text)
        return nullptr;
    return OruCert_LoadData(reinterpret_cast<const uint8_t*>(text), strlen(text) + 1,
                            ORU_CERT_FORMAT_PEM);
}

OruCert* OruCert_LoadPemChain(const char* text)
{
    size_t blocks = 0;
    char** split = OruPem_SplitCerts(text, &blocks);
    if (!split)
        return nullptr;
    OruCert* cert = OruCert_New();
    for (size_t i = 0; cert && i < blocks; i++)
    {
        if (ParseAccepted(&cert->chain, reinterpret_cast<const uint8_t*>(split[i]),
                          strlen(split[i]) + 1, ORU_CERT_FORMAT_PEM) != 0)
        {
            OruCert_Free(cert);
            cert = nullptr;
        }
    }
    free(split);
    if (cert)
        BuildViews(cert);
    return cert;
}

OruCert* OruCert_LoadTest(void)
{
    OruCert* cert = OruCert_New();
    if (!cert)
        return nullptr;
    const bool loaded =
        OruCert_ParseData(cert, reinterpret_cast<const uint8_t*>(mbedtls_test_srv_crt_rsa),
                          mbedtls_test_srv_crt_rsa_len, ORU_CERT_FORMAT_PEM) == 0 &&
        ParseAccepted(&cert->chain, reinterpret_cast<const uint8_t*>(mbedtls_test_cas_pem),
                      mbedtls_test_cas_pem_len, ORU_CERT_FORMAT_PEM) == 0;
    cert->key = loaded ? OruPkey_New() : nullptr;
    if (!cert->key ||
        OruPkey_ParseKeyData(cert->key, reinterpret_cast<const uint8_t*>(mbedtls_test_srv_key_rsa),
                             mbedtls_test_srv_key_rsa_len, nullptr, 0) != 0)
    {
        OruCert_Free(cert);
        return nullptr;
    }
    return cert;
}

int OruCert_Init(OruCert* cert, const mbedtls_x509_crt* first)
{
    if (!cert || cert->isView || !HasCertificate(first))
        return -1;
    int result = 1;
    for (const mbedtls_x509_crt* node = first; HasCertificate(node); node = node->next)
    {
        if (IsRefused(node))
        {
            ORU_WLOG_WARN(TAG, "refusing a certificate signed with MD2 or MD4");
            result = -1;
            break;
        }
        if (mbedtls_x509_crt_parse_der(&cert->chain, node->raw.p, node->raw.len) != 0)
        {
            result = -1;
            break;
        }
    }
    BuildViews(cert);
    return result;
}

int OruCert_ParseFile(OruCert* cert, const char* path)
{
    if (!cert || cert->isView || !path)
        return -1;
    size_t size = 0;
    char* data = OruFile_Load(path, &size, ORU_FILE_LOAD_COUNT_NUL);
    if (!data)
        return -1;
    const int status =
        OruCert_ParseData(cert, reinterpret_cast<const uint8_t*>(data), size, ORU_CERT_FORMAT_PEM);
    free(data);
    return status;
}

int OruCert_ParseData(OruCert* cert, const uint8_t* data, size_t length, int format)
{
    if (!cert || cert->isView)
        return MBEDTLS_ERR_X509_BAD_INPUT_DATA;
    const int status = ParseAccepted(&cert->chain, data, length, format);
    if (status == 0)
        MarkSingle(cert);
    return status;
}

int OruCert_ParsePath(OruCert* cert, const char* folder)
{
    if (!cert || cert->isView || !folder)
        return MBEDTLS_ERR_X509_BAD_INPUT_DATA;
    mbedtls_x509_crt scratch;
    mbedtls_x509_crt_init(&scratch);
    const int status =
        AppendAccepted(&cert->chain, &scratch, mbedtls_x509_crt_parse_path(&scratch, folder));
    mbedtls_x509_crt_free(&scratch);
    return status;
}

int OruCert_Count(OruCert* cert) { return cert ? cert->count : -1; }

OruCert* OruCert_Next(OruCert* cert) { return cert ? cert->next : nullptr; }

size_t OruCert_GetRawData(OruCert* cert, const uint8_t** bytes)
{
    const bool shows = Shows(cert);
    if (bytes)
        *bytes = shows ? cert->shown->raw.p : nullptr;
    return shows ? cert->shown->raw.len : 0;
}

size_t OruCert_GetSignData(OruCert* cert, const uint8_t** bytes)
{
    const bool shows = Shows(cert) && cert->shown->tbs.p;
    if (bytes)
        *bytes = shows ? cert->shown->tbs.p : nullptr;
    return shows ? cert->shown->tbs.len : 0;
}

mbedtls_x509_crt* OruCert_GetHandle(OruCert* cert) { return cert ? cert->shown : nullptr; }

void OruCert_SetPkey(OruCert* cert, OruPkey* key)
{
    if (cert && !cert->isView)
        cert->key = key;
}

OruPkey* OruCert_GetPkey(OruCert* cert) { return cert ? cert->key : nullptr; }

const char* OruCert_GetCertificateFile(OruCert* cert) { return cert ? cert->certificateFile : ""; }

const char* OruCert_GetPrivateKeyFile(OruCert* cert) { return cert ? cert->privateKeyFile : ""; }

BOOL OruCert_ValidKey(OruCert* cert)
{
    if (!Shows(cert) || !cert->key)
        return FALSE;
    mbedtls_pk_context* keyContext = OruPkey_GetHandle(cert->key);
    if (mbedtls_pk_get_type(keyContext) == MBEDTLS_PK_NONE)
        return FALSE;
    unsigned char fromCert[kPublicKeyPemSize] = {};
    unsigned char fromKey[kPublicKeyPemSize] = {};
    if (mbedtls_pk_write_pubkey_pem(&cert->shown->pk, fromCert, sizeof(fromCert)) != 0 ||
        mbedtls_pk_write_pubkey_pem(keyContext, fromKey, sizeof(fromKey)) != 0)
        return FALSE;
    const size_t length = strlen(reinterpret_cast<char*>(fromCert));
    if (length != strlen(reinterpret_cast<char*>(fromKey)))
        return FALSE;
    return ConstantTimeEqual(fromCert, fromKey, length) ? TRUE : FALSE;
}

int OruCert_Verify(OruCert* cert, OruCert* ca, OruCrl* crl, const char* commonName)
{
    if (!Shows(cert))
        return MBEDTLS_ERR_X509_BAD_INPUT_DATA;
    mbedtls_x509_crt* trusted = Shows(ca) ? ca->shown : nullptr;
    uint32_t flags = 0;
    int status = mbedtls_x509_crt_verify(cert->shown, trusted, OruCrl_GetHandle(crl), commonName,
                                         &flags, nullptr, nullptr);
    if (status == 0 && flags == 0)
        return 0;
    if (status == 0)
        status = MBEDTLS_ERR_X509_CERT_VERIFY_FAILED;
    char info[kVerifyInfoSize] = {};
    const int written = mbedtls_x509_crt_verify_info(info, sizeof(info), "", flags);
    if (written <= 0 || info[0] == '\0')
        snprintf(info, sizeof(info), "%d", status);
    ORU_WLOG_DBG(TAG, "mbedtls_x509_crt_verify failed: %s", info);
    return status;
}

BOOL OruCert_FixValidFromTime(OruCert* cert)
{
    if (!Shows(cert) || !mbedtls_x509_time_is_future(&cert->shown->valid_from))
        return FALSE;
    cert->shown->valid_from = NowUtc();
    return TRUE;
}

BOOL OruCert_ShouldBeRenewed(OruCert* cert)
{
    mbedtls_x509_time due = {};
    if (!Shows(cert) || !OruCertTime_MonthBefore(&cert->shown->valid_to, &due))
        return FALSE;
    return mbedtls_x509_time_is_past(&due) ? TRUE : FALSE;
}

OruCert* OruCert_Clone(OruCert* cert)
{
    if (!Shows(cert))
        return nullptr;
    OruCert* copy = OruCert_New();
    if (!copy)
        return nullptr;
    bool ok =
        mbedtls_x509_crt_parse_der(&copy->chain, cert->shown->raw.p, cert->shown->raw.len) == 0;
    ok = ok && CopyPath(copy->certificateFile, cert->certificateFile) &&
         CopyPath(copy->privateKeyFile, cert->privateKeyFile);
    if (ok && cert->key)
    {
        copy->key = OruPkey_Clone(cert->key);
        ok = copy->key != nullptr;
    }
    if (!ok)
    {
        OruCert_Free(copy);
        return nullptr;
    }
    copy->count = 1;
    return copy;
}

uint8_t* OruCert_Write(OruCert* cert, int format, size_t* length)
{
    if (length)
        *length = 0;
    if (!Shows(cert))
        return nullptr;
    const mbedtls_x509_buf& raw = cert->shown->raw;
    if (format == ORU_CERT_FORMAT_PEM)
        return reinterpret_cast<uint8_t*>(OruPem_Encode("CERTIFICATE", raw.p, raw.len, length));
    if (format != ORU_CERT_FORMAT_DER)
        return nullptr;
    uint8_t* der = static_cast<uint8_t*>(malloc(raw.len));
    if (!der)
        return nullptr;
    memcpy(der, raw.p, raw.len);
    if (length)
        *length = raw.len;
    return der;
}

int OruCert_WriteFile(OruCert* cert, const char* path, int format)
{
    if (!path)
        return -1;
    size_t length = 0;
    uint8_t* data = OruCert_Write(cert, format, &length);
    if (!data)
        return -1;
    const BOOL saved = OruFile_Save(path, data, length);
    free(data);
    return saved ? 0 : -1;
}
