/*
 * Keys over the TLS library's key context. Called from the certificate
 * code, the TLS layer and the token code on their own threads; a key is used
 * by one thread at a time, the blinding generator is shared under a lock.
 */
#include "utils/pkey.h"

#include "utils/file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include <mbedtls/ecp.h>
#include <mbedtls/md.h>
#include <mbedtls/pem.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>

#include "utils/random.h"

struct OruPkey
{
    mbedtls_pk_context context;
};

namespace
{

/* Room for one key in PEM form; 4096-bit RSA keys take about 3.3 KB. */
constexpr size_t kKeyPemSize = 9216;
/* Room for one key in DER form (the PEM body decoded). */
constexpr size_t kKeyDerSize = 6 * 1024;

std::mutex g_randomLock;
OruPkeyRandomFn g_randomFunction = nullptr;
void* g_randomContext = nullptr;

/* The program's random source, for blinding until the program installs its
 * own generator. */
int KernelRandom(void*, unsigned char* output, size_t length)
{
    return OruRandom_Bytes(output, length) ? 0 : -1;
}

/* The installed generator, or the kernel's, in the library's shape. */
int BlindingRandom(void*, unsigned char* output, size_t length)
{
    OruPkeyRandomFn function;
    void* context;
    {
        std::lock_guard<std::mutex> guard(g_randomLock);
        function = g_randomFunction;
        context = g_randomContext;
    }
    return function ? function(context, output, length) : KernelRandom(nullptr, output, length);
}

/* A readable hash for the digest: as long as the digest it names, or any
 * length without one. */
bool HashFits(int digestId, const uint8_t* hash, size_t hashLength)
{
    if (!hash)
        return false;
    const mbedtls_md_info_t* info =
        mbedtls_md_info_from_type(static_cast<mbedtls_md_type_t>(OruPkey_GetMdType(digestId)));
    if (!info)
        return hashLength > 0;
    return hashLength >= mbedtls_md_get_size(info);
}

/* The key holds a private part: RSA with its private exponent, or an EC key
 * with its secret scalar. Writing a public-only key as a private one would
 * otherwise give a key of zeros. */
bool HasPrivatePart(const mbedtls_pk_context* context)
{
    switch (mbedtls_pk_get_type(context))
    {
    case MBEDTLS_PK_RSA:
        return mbedtls_mpi_cmp_int(&mbedtls_pk_rsa(*context)->D, 0) != 0;
    case MBEDTLS_PK_ECKEY:
    case MBEDTLS_PK_ECKEY_DH:
    case MBEDTLS_PK_ECDSA:
        return mbedtls_mpi_cmp_int(&mbedtls_pk_ec(*context)->d, 0) != 0;
    default:
        return false;
    }
}

void WipeAndFree(void* data, size_t size)
{
    if (!data)
        return;
    mbedtls_platform_zeroize(data, size);
    free(data);
}

int ParseFile(OruPkey* key, const char* path, const char* password, bool isPrivate)
{
    if (!key || !path)
        return -1;
    size_t size = 0;
    char* data = OruFile_Load(path, &size, ORU_FILE_LOAD_COUNT_NUL);
    if (!data)
        return -1;
    const size_t passwordLength = password ? strlen(password) : 0;
    const int status =
        isPrivate
            ? mbedtls_pk_parse_key(&key->context, reinterpret_cast<const unsigned char*>(data),
                                   size, reinterpret_cast<const unsigned char*>(password),
                                   passwordLength)
            : mbedtls_pk_parse_public_key(&key->context,
                                          reinterpret_cast<const unsigned char*>(data), size);
    WipeAndFree(data, size);
    return status;
}

/* Writes the private or public part in the format into a new buffer. */
uint8_t* Write(OruPkey* key, int format, size_t* length, bool isPrivate)
{
    if (length)
        *length = 0;
    if (!key || mbedtls_pk_get_type(&key->context) == MBEDTLS_PK_NONE ||
        (isPrivate && !HasPrivatePart(&key->context)))
        return nullptr;
    if (format == ORU_PKEY_FORMAT_PEM)
    {
        uint8_t* text = static_cast<uint8_t*>(calloc(1, kKeyPemSize));
        if (!text)
            return nullptr;
        const int status = isPrivate
                               ? mbedtls_pk_write_key_pem(&key->context, text, kKeyPemSize)
                               : mbedtls_pk_write_pubkey_pem(&key->context, text, kKeyPemSize);
        if (status != 0)
        {
            WipeAndFree(text, kKeyPemSize);
            return nullptr;
        }
        if (length)
            *length = strlen(reinterpret_cast<char*>(text));
        return text;
    }
    if (format != ORU_PKEY_FORMAT_DER)
        return nullptr;
    uint8_t* scratch = static_cast<uint8_t*>(malloc(kKeyDerSize));
    if (!scratch)
        return nullptr;
    /* The library writes DER at the end of the buffer. */
    const int written = isPrivate
                            ? mbedtls_pk_write_key_der(&key->context, scratch, kKeyDerSize)
                            : mbedtls_pk_write_pubkey_der(&key->context, scratch, kKeyDerSize);
    uint8_t* der =
        written > 0 ? static_cast<uint8_t*>(malloc(static_cast<size_t>(written))) : nullptr;
    if (der)
    {
        memcpy(der, scratch + kKeyDerSize - written, static_cast<size_t>(written));
        if (length)
            *length = static_cast<size_t>(written);
    }
    WipeAndFree(scratch, kKeyDerSize);
    return der;
}

int WriteFile(OruPkey* key, const char* path, int format, bool isPrivate)
{
    if (!key || !path)
        return -1;
    size_t length = 0;
    uint8_t* data = Write(key, format, &length, isPrivate);
    if (!data)
        return MBEDTLS_ERR_PK_BAD_INPUT_DATA;
    const BOOL saved = OruFile_SaveEx(path, data, length, isPrivate ? ORU_FILE_PRIVATE : 0);
    WipeAndFree(data, length + (format == ORU_PKEY_FORMAT_PEM ? 1 : 0));
    return saved ? 0 : -1;
}

} // namespace

void OruPkey_SetRandom(OruPkeyRandomFn function, void* context)
{
    std::lock_guard<std::mutex> guard(g_randomLock);
    g_randomFunction = function;
    g_randomContext = function ? context : nullptr;
}

OruPkey* OruPkey_New(void)
{
    OruPkey* key = new (std::nothrow) OruPkey;
    if (key)
        mbedtls_pk_init(&key->context);
    return key;
}

void OruPkey_Free(OruPkey* key)
{
    if (!key)
        return;
    mbedtls_pk_free(&key->context);
    delete key;
}

mbedtls_pk_context* OruPkey_GetHandle(OruPkey* key) { return key ? &key->context : nullptr; }

int OruPkey_ParseKeyFile(OruPkey* key, const char* path, const char* password)
{
    return ParseFile(key, path, password, true);
}

int OruPkey_ParseKeyData(OruPkey* key, const uint8_t* data, size_t length, const uint8_t* password,
                         size_t passwordLength)
{
    if (!key || !data)
        return MBEDTLS_ERR_PK_BAD_INPUT_DATA;
    return mbedtls_pk_parse_key(&key->context, data, length, password,
                                password ? passwordLength : 0);
}

int OruPkey_ParsePublicKeyFile(OruPkey* key, const char* path)
{
    return ParseFile(key, path, nullptr, false);
}

int OruPkey_ParsePublicKeyData(OruPkey* key, const uint8_t* data, size_t length)
{
    if (!key || !data)
        return MBEDTLS_ERR_PK_BAD_INPUT_DATA;
    return mbedtls_pk_parse_public_key(&key->context, data, length);
}

int OruPkey_Sign(OruPkey* key, int digestId, const uint8_t* hash, size_t hashLength,
                 uint8_t* signature, size_t* signatureLength)
{
    if (!key || !signature || !signatureLength || !HashFits(digestId, hash, hashLength))
        return MBEDTLS_ERR_PK_BAD_INPUT_DATA;
    /* The library does not know the caller's buffer size: sign into room for
     * any signature and copy only what fits. */
    uint8_t local[MBEDTLS_PK_SIGNATURE_MAX_SIZE];
    size_t length = 0;
    const int status =
        mbedtls_pk_sign(&key->context, static_cast<mbedtls_md_type_t>(OruPkey_GetMdType(digestId)),
                        hash, hashLength, local, &length, BlindingRandom, nullptr);
    if (status != 0)
        return status;
    if (length > *signatureLength)
        return MBEDTLS_ERR_PK_BAD_INPUT_DATA;
    memcpy(signature, local, length);
    *signatureLength = length;
    return 0;
}

int OruPkey_Verify(OruPkey* key, int digestId, const uint8_t* hash, size_t hashLength,
                   const uint8_t* signature, size_t signatureLength)
{
    if (!key || !signature || !HashFits(digestId, hash, hashLength))
        return MBEDTLS_ERR_PK_BAD_INPUT_DATA;
    return mbedtls_pk_verify(&key->context,
                             static_cast<mbedtls_md_type_t>(OruPkey_GetMdType(digestId)), hash,
                             hashLength, signature, signatureLength);
}

OruPkey* OruPkey_Clone(OruPkey* key)
{
    if (!key || !HasPrivatePart(&key->context))
        return nullptr;
    uint8_t* text = static_cast<uint8_t*>(calloc(1, kKeyPemSize));
    if (!text)
        return nullptr;
    OruPkey* copy = nullptr;
    if (mbedtls_pk_write_key_pem(&key->context, text, kKeyPemSize) == 0)
    {
        copy = OruPkey_New();
        if (copy &&
            mbedtls_pk_parse_key(&copy->context, text, strlen(reinterpret_cast<char*>(text)) + 1,
                                 nullptr, 0) != 0)
        {
            OruPkey_Free(copy);
            copy = nullptr;
        }
    }
    WipeAndFree(text, kKeyPemSize);
    return copy;
}

uint8_t* OruPkey_WriteKey(OruPkey* key, int format, size_t* length)
{
    return Write(key, format, length, true);
}

uint8_t* OruPkey_WritePublicKey(OruPkey* key, int format, size_t* length)
{
    return Write(key, format, length, false);
}

int OruPkey_WriteKeyFile(OruPkey* key, const char* path, int format)
{
    return WriteFile(key, path, format, true);
}

int OruPkey_WritePublicKeyFile(OruPkey* key, const char* path, int format)
{
    return WriteFile(key, path, format, false);
}

int OruPkey_GetMdType(int digestId) { return digestId >= 1 && digestId <= 9 ? digestId : 0; }
