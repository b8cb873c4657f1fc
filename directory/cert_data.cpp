/*
 * Certificate data of a directory identity; see cert_data.h. Runs on the
 * thread of the record's owner.
 */
#include "directory/cert_data.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <curl/curl.h>
#include <sys/stat.h>

#include "core/cert_store.h"
#include "directory/oauth_util.h"
#include "rtc/crypto.h"
#include "utils/cert.h"
#include "utils/cert_maker.h"
#include "utils/file.h"
#include "utils/file_access.h"
#include "utils/log_macros.h"
#include "utils/path.h"
#include "utils/stream.h"

#define TAG "OruCertData"

struct OruCertData
{
    OruCert* serverCert;
    OruCertStore* store;
    char certPath[ORU_CERT_DATA_PATH_SIZE];
    char keyPath[ORU_CERT_DATA_PATH_SIZE];
    char csrPath[ORU_CERT_DATA_PATH_SIZE];
    char chainPath[ORU_CERT_DATA_PATH_SIZE];
};

namespace
{

bool IsBlank(const char* text)
{
    for (; text && *text; text++)
    {
        if (!isspace(static_cast<unsigned char>(*text)))
            return false;
    }
    return true;
}

/* The SHA-256 of text up to its first NUL in lower-case hex; "" on failure. */
std::string Sha256Hex(const char* text)
{
    uint8_t digest[32];
    if (!oru_Digest(ORU_DIGEST_SHA256, text, strlen(text), digest, sizeof(digest)))
        return "";
    std::string hex;
    char pair[3];
    for (const uint8_t byte : digest)
    {
        snprintf(pair, sizeof(pair), "%02x", byte);
        hex += pair;
    }
    return hex;
}

/* The saved CA-chain text (caller frees), or NULL. */
char* LoadChain(OruCertData* data)
{
    if (!data || !data->chainPath[0] || !OruFile_Exists(data->chainPath))
        return nullptr;
    return OruFile_Load(data->chainPath, nullptr, 0);
}

BOOL SaveText(const char* path, const char* text, uint32_t flags)
{
    if (!path || !path[0] || !text)
        return FALSE;
    return OruFile_SaveEx(path, text, strlen(text), flags);
}

/* A common name that the subject's string form carries as one value. */
bool IsPlainName(const char* name)
{
    if (!name || !*name)
        return false;
    for (const char* c = name; *c; c++)
    {
        const unsigned char ch = static_cast<unsigned char>(*c);
        if (ch < 0x20 || ch == 0x7f || strchr(",+=\"\\<>;#", ch))
            return false;
    }
    return true;
}

bool SetPath(char* field, const char* folder, const std::string& name)
{
    return OruPath_Combine(field, ORU_CERT_DATA_PATH_SIZE, folder, name.c_str());
}

void DeleteIfSet(char* path)
{
    if (path[0] && OruFile_Exists(path) && OruFile_Delete(path))
        path[0] = '\0';
}

} // namespace

OruCertData* OruCertData_New(void)
{
    auto* data = static_cast<OruCertData*>(calloc(1, sizeof(OruCertData)));
    if (!data)
        return nullptr;
    data->store = OruCertStore_Get();
    if (!data->store)
    {
        free(data);
        return nullptr;
    }
    return data;
}

void OruCertData_Free(OruCertData* data)
{
    if (!data)
        return;
    OruCert_Free(data->serverCert);
    OruCertStore_Release();
    free(data);
}

BOOL OruCertData_InitPaths(OruCertData* data, const char* folder, const char* baseName)
{
    if (!data || !folder || !*folder || !baseName || !*baseName || strchr(baseName, '/') ||
        strcmp(baseName, ".") == 0 || strcmp(baseName, "..") == 0)
        return FALSE;
    const std::string base = baseName;
    char cert[ORU_CERT_DATA_PATH_SIZE];
    char key[ORU_CERT_DATA_PATH_SIZE];
    char csr[ORU_CERT_DATA_PATH_SIZE];
    char chain[ORU_CERT_DATA_PATH_SIZE];
    if (!SetPath(cert, folder, base + ".crt") || !SetPath(key, folder, base + ".key") ||
        !SetPath(csr, folder, base + ".csr") || !SetPath(chain, folder, base + "-ca-chain.pem"))
        return FALSE;
    /* The folder holds a private key: owner-only. */
    if (!OruFile_MakePath(folder, nullptr, FALSE) || chmod(folder, 0700) != 0)
        return FALSE;
    memcpy(data->certPath, cert, sizeof(cert));
    memcpy(data->keyPath, key, sizeof(key));
    memcpy(data->csrPath, csr, sizeof(csr));
    memcpy(data->chainPath, chain, sizeof(chain));
    return TRUE;
}

const char* OruCertData_GetCertPath(OruCertData* data) { return data ? data->certPath : nullptr; }

const char* OruCertData_GetKeyFilePath(OruCertData* data) { return data ? data->keyPath : nullptr; }

const char* OruCertData_GetCsrPath(OruCertData* data) { return data ? data->csrPath : nullptr; }

const char* OruCertData_GetCaChainPath(OruCertData* data)
{
    return data ? data->chainPath : nullptr;
}

OruCert* OruCertData_GetServerCertificate(OruCertData* data)
{
    return data ? data->serverCert : nullptr;
}

int OruCertData_GetKilnCaChain(OruCertData* data, const char* baseUrl, BOOL* changed)
{
    if (!data || !changed || IsBlank(baseUrl))
        return -1;
    *changed = FALSE;
    /* The chain becomes a trust root: never fetched over plain http. */
    if (!OruOAuthUtil_IsHttpsUrl(baseUrl))
        return -1;
    char url[1024];
    const int length = snprintf(url, sizeof(url), "%s/%s", baseUrl, "pki/chain");
    if (length < 0 || static_cast<size_t>(length) >= sizeof(url))
        return -1;

    OruStream* body = OruStream_New(nullptr, ORU_OAUTH_BODY_CAPACITY, TRUE);
    CURL* curl = body ? OruOAuthUtil_GetCurlRequest(url, body) : nullptr;
    int result = -1;
    if (curl)
    {
        static const long kAccepted[] = {200, 0};
        const int code = OruCurl_Perform(curl, FALSE, nullptr);
        if (!OruOAuthUtil_CheckCurlError("GetCaChain", curl, code, kAccepted, nullptr) &&
            OruStream_EnsureRemainingCapacity(body, 1))
        {
            OruStream_WriteU8(body, 0);
            const char* text = reinterpret_cast<const char*>(OruStream_Buffer(body));
            if (!IsBlank(text))
            {
                if (OruCertData_CompareCaChain(data, text) == 0)
                    result = 1;
                else
                {
                    *changed = TRUE;
                    result = OruCertData_SaveChainFile(data, text) ? 1 : -1;
                }
            }
        }
        OruCurl_Cleanup(curl);
    }
    OruStream_Free(body);
    return result;
}

int OruCertData_CompareCaChain(OruCertData* data, const char* text)
{
    char* saved = LoadChain(data);
    const std::string savedHash = saved ? Sha256Hex(saved) : "";
    free(saved);
    const std::string textHash = text ? Sha256Hex(text) : "x";
    return !savedHash.empty() && savedHash == textHash ? 0 : 1;
}

BOOL OruCertData_SaveChainFile(OruCertData* data, const char* text)
{
    return data ? SaveText(data->chainPath, text, 0) : FALSE;
}

BOOL OruCertData_SaveCrtFile(OruCertData* data, const char* text)
{
    return data ? SaveText(data->certPath, text, 0) : FALSE;
}

BOOL OruCertData_CopyChainFile(OruCertData* data, OruCertData* other)
{
    char* text = LoadChain(data);
    if (!text)
        return FALSE;
    const BOOL written = other ? OruCertData_SaveChainFile(other, text) : FALSE;
    free(text);
    return written;
}

BOOL OruCertData_GetChainHash(OruCertData* data, char* buffer)
{
    char* text = LoadChain(data);
    if (!text || !buffer)
    {
        free(text);
        return FALSE;
    }
    const std::string hash = Sha256Hex(text);
    free(text);
    if (hash.size() != 64)
        return FALSE;
    memcpy(buffer, hash.c_str(), 65);
    return TRUE;
}

OruCert* OruCertData_GetTrustCa(OruCertData* data)
{
    char* text = LoadChain(data);
    if (!text)
        return nullptr;
    OruCert* chain = OruCert_LoadPemChain(text);
    free(text);
    if (chain && OruCert_Count(chain) < 1)
    {
        OruCert_Free(chain);
        return nullptr;
    }
    return chain;
}

int OruCertData_AddCaChainInCertStore(OruCertData* data, OruCert* chain)
{
    if (!data || !data->store || !chain)
        return 0;
    return OruCertStore_AddCaChain(data->store, chain);
}

char* OruCertData_GetCsr(OruCertData* data, const char* name, BOOL restrictKey)
{
    (void)restrictKey; /* the key is owner-only whatever the callers ask */
    if (!data || !data->keyPath[0] || !data->csrPath[0] || !IsPlainName(name))
        return nullptr;
    const char* argv[] = {"quorcert", "create", "-live", "-csr", "-cn", name, "-years", "5"};
    OruMakeCert* maker = OruMakeCert_New(8, argv);
    bool ok = maker && OruMakeCert_Process(maker) && OruMakeCert_SetOutputFileName(maker, name) &&
              OruMakeCert_WriteRequestFile(maker, data->csrPath);
    const bool keyWritten = ok && OruMakeCert_WritePrivateKeyFile(maker, data->keyPath);
    OruMakeCert_Free(maker);
    /* Owner-only whatever the umask or an ACL of the folder gave it. */
    ok = keyWritten && OruFile_RestrictAccess(data->keyPath) == 1;
    if (!ok)
    {
        if (keyWritten && OruFile_Exists(data->keyPath))
            (void)OruFile_Delete(data->keyPath);
        return nullptr;
    }
    return OruFile_Load(data->csrPath, nullptr, 0);
}

OruCert* OruCertData_CertificateLoad(OruCertData* data, OruCert* trustedCa, const char* commonName,
                                     int fixFlags)
{
    if (!data || !data->certPath[0] || !data->keyPath[0] || !OruFile_Exists(data->certPath) ||
        !OruFile_Exists(data->keyPath))
        return nullptr;
    OruCert* cert = OruCert_Load(data->certPath, data->keyPath, nullptr);
    if (!cert)
        return nullptr;
    if (!OruCert_ValidKey(cert))
    {
        ORU_WLOG_WARN(TAG, "failed to load certificate because key pair didn't match");
        OruCert_Free(cert);
        return nullptr;
    }
    if (fixFlags & ORU_CERT_DATA_FIX_VALID_FROM)
        (void)OruCert_FixValidFromTime(cert);
    if (OruCert_Verify(cert, trustedCa, nullptr, commonName) != 0)
    {
        ORU_WLOG_WARN(TAG, "failed to load certificate because it could not be validated");
        OruCert_Free(cert);
        return nullptr;
    }
    return cert;
}

BOOL OruCertData_CertLoadSet(OruCertData* data, const char* commonName, int fixFlags)
{
    OruCert* chain = OruCertData_GetTrustCa(data);
    OruCert* cert = OruCertData_CertificateLoad(data, chain, commonName, fixFlags);
    const BOOL ok = cert && OruCertData_SetServerCert(data, cert) != nullptr;
    OruCert_Free(cert);
    OruCert_Free(chain);
    return ok;
}

OruCert* OruCertData_SetServerCert(OruCertData* data, OruCert* cert)
{
    if (!data)
        return nullptr;
    OruCert_Free(data->serverCert);
    data->serverCert = cert ? OruCert_Clone(cert) : nullptr;
    return data->serverCert;
}

int OruCertData_CertificateDelete(OruCertData* data)
{
    if (!data)
        return -1;
    DeleteIfSet(data->certPath);
    DeleteIfSet(data->keyPath);
    DeleteIfSet(data->csrPath);
    DeleteIfSet(data->chainPath);
    return 1;
}
