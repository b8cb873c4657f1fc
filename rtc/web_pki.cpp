/*
 * Web PKI trust anchors: the system's CA bundle, the embedded bundle as the
 * fallback, the extra CA of tests, and the checks made with them.
 */
#include "rtc/web_pki.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <utility>

#include <mbedtls/x509_crt.h>

#include "utils/env.h"
#include "utils/file.h"
#include "utils/log_macros.h"
#include "utils/pem.h"
#include "utils/yarc.h"

#define TAG "WebPki"

struct OruWebPki
{
    uint32_t bundleLength;  /* embedded PEM text plus its NUL, once parsed */
    const char* bundleText; /* inside the open resource bundle; not owned */
    OruCert* chain;         /* the anchors */
    bool bundleOpen;
    std::string pem; /* the anchors re-encoded, for libcurl */
};

namespace
{

constexpr const char* kCaFiles[] = {ORU_WEBPKI_SYSTEM_FILE, "/etc/pki/tls/certs/ca-bundle.crt"};

std::mutex g_lock;
int g_users = 0;
OruWebPki* g_pki = nullptr;

/* Adds each certificate block of text; stops at the first that does not
 * parse and gives its code (0 when all parsed). *added counts the others. */
int AddBlocks(OruCert* chain, const char* text, int* added)
{
    size_t count = 0;
    char** blocks = OruPem_SplitCerts(text, &count);
    if (!blocks)
        return -1;
    int status = 0;
    for (size_t i = 0; i < count && status == 0; i++)
    {
        size_t length = 0;
        uint8_t* der = OruPem_Decode(blocks[i], "CERTIFICATE", &length);
        status = der ? OruCert_ParseData(chain, der, length, ORU_CERT_FORMAT_DER)
                     : MBEDTLS_ERR_X509_INVALID_FORMAT;
        free(der);
        if (status == 0)
            (*added)++;
    }
    free(blocks);
    return status;
}

void BuildPem(OruWebPki* pki)
{
    pki->pem.clear();
    for (const mbedtls_x509_crt* node = OruWebPki_GetCaChainHandle(pki); node && node->raw.len;
         node = node->next)
    {
        size_t length = 0;
        char* block = OruPem_Encode("CERTIFICATE", node->raw.p, node->raw.len, &length);
        if (block)
            pki->pem.append(block, length);
        free(block);
    }
}

} // namespace

OruWebPki* OruWebPki_Get(void)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (++g_users == 1)
        g_pki = OruWebPki_New(TRUE);
    return g_pki;
}

int OruWebPki_Release(void)
{
    OruWebPki* last = nullptr;
    int remaining = 0;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_users == 0)
            return -1;
        remaining = --g_users;
        if (remaining == 0)
            last = std::exchange(g_pki, nullptr);
    }
    OruWebPki_Free(last);
    return remaining;
}

OruWebPki* OruWebPki_New(BOOL load)
{
    auto* pki = new (std::nothrow) OruWebPki{};
    if (!pki)
        return nullptr;
    pki->chain = OruCert_New();
    if (!pki->chain || (load && !OruWebPki_Init(pki)))
    {
        if (load)
            ORU_WLOG_ERR(TAG, "OruWebPki_Init failure");
        OruWebPki_Free(pki);
        return nullptr;
    }
    return pki;
}

void OruWebPki_Uninit(OruWebPki* pki)
{
    if (!pki)
        return;
    if (pki->bundleOpen)
        (void)yarc_bundle_close(&yarc_webpki_bundle);
    pki->bundleOpen = false;
    pki->bundleText = nullptr;
    pki->bundleLength = 0;
    OruCert_Free(pki->chain);
    pki->chain = nullptr;
    pki->pem.clear();
}

void OruWebPki_Free(OruWebPki* pki)
{
    OruWebPki_Uninit(pki);
    delete pki;
}

BOOL OruWebPki_Init(OruWebPki* pki)
{
    if (!pki || !pki->chain)
        return FALSE;
    BOOL loaded = OruWebPki_KeychainInit(pki);
    if (!loaded)
        loaded = OruWebPki_BundleInit(pki);
    std::unique_ptr<char, decltype(&free)> extra(OruEnv_GetString(ORU_WEBPKI_EXTRA_CA_ENV), &free);
    if (loaded && extra && extra.get()[0])
    {
        if (OruWebPki_ExtraInit(pki, extra.get()))
            ORU_WLOG_WARN(TAG, "OruWebPki_Init: trusting the extra CA file %s", extra.get());
        else
            ORU_WLOG_WARN(TAG, "OruWebPki_Init: extra CA file %s not loaded", extra.get());
    }
    if (loaded)
        BuildPem(pki);
    return loaded;
}

BOOL OruWebPki_KeychainInit(OruWebPki* pki)
{
    return OruWebPki_KeychainInitFile(pki, ORU_WEBPKI_SYSTEM_FILE);
}

BOOL OruWebPki_KeychainInitFile(OruWebPki* pki, const char* path)
{
    if (!pki || !pki->chain || !path)
        return FALSE;
    char* text = OruFile_Load(path, nullptr, 0);
    if (!text)
    {
        ORU_WLOG_WARN(TAG, "OruWebPki_Init: SecTrustCopyAnchorCertificates error: %d", errno);
        return FALSE;
    }
    int added = 0;
    const int status = AddBlocks(pki->chain, text, &added);
    free(text);
    if (status != 0)
        ORU_WLOG_WARN(TAG, "OruWebPki_Init: mbedtls_x509_crt_parse_der error: %d", -status);
    ORU_WLOG_DBG(TAG, "OruWebPki_Init: loaded %d CA certs from Keychain", added);
    return status == 0 ? TRUE : FALSE;
}

BOOL OruWebPki_BundleInit(OruWebPki* pki)
{
    if (!pki || !pki->chain)
        return FALSE;
    if (!pki->bundleOpen)
    {
        if (!yarc_bundle_open(&yarc_webpki_bundle))
        {
            ORU_WLOG_ERR(TAG, "OruWebPki_Init: yarc_bundle_open failure");
            return FALSE;
        }
        pki->bundleOpen = true;
    }
    uint32_t size = 0;
    const uint8_t* text = yarc_bundle_find(&yarc_webpki_bundle, "certs.pem", &size);
    if (!text)
    {
        ORU_WLOG_ERR(TAG, "OruWebPki_BundleInit: mbedtls_x509_crt_parse failure: 0x%04X",
                     static_cast<unsigned>(-MBEDTLS_ERR_X509_BAD_INPUT_DATA));
        return FALSE;
    }
    pki->bundleText = reinterpret_cast<const char*>(text);
    pki->bundleLength = size + 1;
    const int status = OruCert_ParseData(pki->chain, text, pki->bundleLength, ORU_CERT_FORMAT_PEM);
    if (status != 0)
    {
        ORU_WLOG_ERR(TAG, "OruWebPki_BundleInit: mbedtls_x509_crt_parse failure: 0x%04X",
                     static_cast<unsigned>(-status));
        return FALSE;
    }
    ORU_WLOG_DBG(TAG, "OruWebPki_Init: loaded embedded CA bundle");
    return TRUE;
}

const char* OruWebPki_FindCaFile(void)
{
    for (const char* path : kCaFiles)
    {
        if (OruFile_Exists(path))
            return path;
    }
    return nullptr;
}

BOOL OruWebPki_FileInit(OruWebPki* pki)
{
    const char* path = OruWebPki_FindCaFile();
    if (!pki || !pki->chain || !path)
        return FALSE;
    size_t size = 0;
    char* text = OruFile_Load(path, &size, 0);
    const int status = text ? OruCert_ParseData(pki->chain, reinterpret_cast<const uint8_t*>(text),
                                                size + 1, ORU_CERT_FORMAT_PEM)
                            : MBEDTLS_ERR_X509_FILE_IO_ERROR;
    free(text);
    if (status != 0)
    {
        ORU_WLOG_WARN(TAG, "OruWebPki_FileInit: mbedtls_x509_crt_parse_file(%s) failure: %d", path,
                      status);
        return FALSE;
    }
    ORU_WLOG_DBG(TAG, "OruWebPki_Init: loaded CA file: %s", path);
    return TRUE;
}

BOOL OruWebPki_ExtraInit(OruWebPki* pki, const char* path)
{
    if (!pki || !pki->chain || !path)
        return FALSE;
    char* text = OruFile_Load(path, nullptr, 0);
    if (!text)
        return FALSE;
    int added = 0;
    const int status = AddBlocks(pki->chain, text, &added);
    free(text);
    return status == 0 && added > 0 ? TRUE : FALSE;
}

mbedtls_x509_crt* OruWebPki_GetCaChainHandle(OruWebPki* pki)
{
    mbedtls_x509_crt* chain = pki ? OruCert_GetHandle(pki->chain) : nullptr;
    return chain && chain->raw.len ? chain : nullptr;
}

OruCert* OruWebPki_GetCerts(OruWebPki* pki) { return pki ? pki->chain : nullptr; }

int OruWebPki_Count(OruWebPki* pki)
{
    int count = 0;
    for (const mbedtls_x509_crt* node = OruWebPki_GetCaChainHandle(pki); node && node->raw.len;
         node = node->next)
        count++;
    return count;
}

const char* OruWebPki_GetPem(OruWebPki* pki, size_t* length)
{
    if (!pki || pki->pem.empty())
        return nullptr;
    if (length)
        *length = pki->pem.size();
    return pki->pem.c_str();
}

int OruWebPki_VerifyX509Certificate(void* context, OruCert* cert, const char* serverName,
                                    const char*, uint32_t*, int)
{
    auto* pki = static_cast<OruWebPki*>(context);
    if (pki && cert && serverName && serverName[0] &&
        OruCert_Verify(cert, pki->chain, nullptr, serverName) == 0)
        return 1;
    ORU_WLOG_WARN(TAG, "certificate of %s not trusted", serverName ? serverName : "(no name)");
    return 0;
}
