/*
 * The random source, the constant-time comparison, the module use counter
 * and the message digests with HMAC over mbed TLS's digest modules. Called
 * from any thread: the random source keeps no state (each call reads the
 * kernel's generator), the counter is atomic, and a digest context belongs
 * to its caller's thread.
 */
#include "rtc/crypto.h"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <mbedtls/md.h>
#include <mbedtls/md4.h>
#include <mbedtls/md5.h>
#include <mbedtls/sha1.h>

#include "utils/random.h"

#include <winpr/wlog.h>

#define TAG "OruCrypto"

/* The caller-provided storage must hold the library's context types. */
static_assert(sizeof(mbedtls_md_context_t) <= sizeof(OruDigestCtx::opaque.bytes));
static_assert(alignof(mbedtls_md_context_t) <= alignof(OruDigestCtx));
static_assert(sizeof(mbedtls_md4_context) <= sizeof(OruMd4Ctx::opaque.bytes));
static_assert(sizeof(mbedtls_md5_context) <= sizeof(OruMd5Ctx::opaque.bytes));
static_assert(sizeof(mbedtls_sha1_context) <= sizeof(OruSha1Ctx::opaque.bytes));
static_assert(alignof(mbedtls_md4_context) <= alignof(OruMd4Ctx));
static_assert(alignof(mbedtls_md5_context) <= alignof(OruMd5Ctx));
static_assert(alignof(mbedtls_sha1_context) <= alignof(OruSha1Ctx));

/* Our digest numbers are the library's; the table below relies on it. */
static_assert(MBEDTLS_MD_MD4 == ORU_DIGEST_MD4 && MBEDTLS_MD_SHA1 == ORU_DIGEST_SHA1 &&
              MBEDTLS_MD_SHA512 == ORU_DIGEST_SHA512 &&
              MBEDTLS_MD_RIPEMD160 == ORU_DIGEST_RIPEMD160);

namespace
{

/* mbed TLS's entropy-source failure code, returned by the RNG callback. */
constexpr int kEntropySourceFailed = -0x003C;

std::atomic<int> g_users{0};
std::atomic<bool> g_started{false};

/* The library's description of a usable digest type; MD2 is refused even
 * though the library carries it, because it is broken and nothing here
 * should ever compute it. */
const mbedtls_md_info_t* DigestInfo(int digestType)
{
    switch (digestType)
    {
    case ORU_DIGEST_MD4:
    case ORU_DIGEST_MD5:
    case ORU_DIGEST_SHA1:
    case ORU_DIGEST_SHA224:
    case ORU_DIGEST_SHA256:
    case ORU_DIGEST_SHA384:
    case ORU_DIGEST_SHA512:
    case ORU_DIGEST_RIPEMD160:
        return mbedtls_md_info_from_type(static_cast<mbedtls_md_type_t>(digestType));
    default:
        return nullptr;
    }
}

mbedtls_md_context_t* Md(OruDigestCtx* context)
{
    return reinterpret_cast<mbedtls_md_context_t*>(context->opaque.bytes);
}

mbedtls_md4_context* Md4(OruMd4Ctx* context)
{
    return reinterpret_cast<mbedtls_md4_context*>(context->opaque.bytes);
}

mbedtls_md5_context* Md5(OruMd5Ctx* context)
{
    return reinterpret_cast<mbedtls_md5_context*>(context->opaque.bytes);
}

mbedtls_sha1_context* Sha1(OruSha1Ctx* context)
{
    return reinterpret_cast<mbedtls_sha1_context*>(context->opaque.bytes);
}

/* Input rule shared by every update: NULL is allowed only for no bytes. */
bool InputOk(const void* data, size_t length) { return data || length == 0; }

/* Sets a generic context up for digestType, as HMAC when hmac is set, and
 * starts it; on failure nothing stays allocated. */
BOOL SetUp(OruDigestCtx* context, int digestType, int hmac, const void* key, size_t keyLength)
{
    if (!context)
        return FALSE;
    mbedtls_md_context_t* md = Md(context);
    mbedtls_md_init(md);
    const mbedtls_md_info_t* info = DigestInfo(digestType);
    if (!info || (hmac && !InputOk(key, keyLength)))
        return FALSE;
    int rc = mbedtls_md_setup(md, info, hmac);
    if (rc == 0)
    {
        rc = hmac ? mbedtls_md_hmac_starts(md, static_cast<const unsigned char*>(key), keyLength)
                  : mbedtls_md_starts(md);
    }
    if (rc != 0)
    {
        mbedtls_md_free(md);
        return FALSE;
    }
    return TRUE;
}

/* Finishes a generic context into output when it holds the digest's size;
 * frees the context only on success so that the caller may retry. */
BOOL Finish(OruDigestCtx* context, void* output, size_t outputLength, bool hmac)
{
    if (!context || !output)
        return FALSE;
    mbedtls_md_context_t* md = Md(context);
    if (!md->md_info || (hmac && !md->hmac_ctx))
        return FALSE;
    if (outputLength < mbedtls_md_get_size(md->md_info))
        return FALSE;
    auto* out = static_cast<unsigned char*>(output);
    int rc = hmac ? mbedtls_md_hmac_finish(md, out) : mbedtls_md_finish(md, out);
    if (rc != 0)
        return FALSE;
    mbedtls_md_free(md);
    return TRUE;
}

} // namespace

/* ---- Random source, comparison, use counter ---- */

BOOL OruCrypto_RandomBytes(void* buffer, size_t length) { return OruRandom_Bytes(buffer, length); }

int mbedtls_f_rng(void* context, unsigned char* buffer, size_t length)
{
    (void)context;
    return OruRandom_Bytes(buffer, length) ? 0 : kEntropySourceFailed;
}

BOOL OruCrypto_ConstantTimeEqual(const void* a, const void* b, size_t length)
{
    if (length == 0)
        return TRUE;
    if (!a || !b)
        return FALSE;
    /* Volatile reads keep the compiler from ending the loop at the first
     * difference. */
    const volatile unsigned char* x = static_cast<const volatile unsigned char*>(a);
    const volatile unsigned char* y = static_cast<const volatile unsigned char*>(b);
    unsigned char diff = 0;
    for (size_t i = 0; i < length; i++)
        diff |= static_cast<unsigned char>(x[i] ^ y[i]);
    return diff == 0 ? TRUE : FALSE;
}

BOOL OruCrypto_Startup(void)
{
    g_started = true;
    g_users++;
    return TRUE;
}

int OruCrypto_Cleanup(void)
{
    int users = g_users.load();
    while (users > 0 && !g_users.compare_exchange_weak(users, users - 1))
    {
    }
    int remaining = users > 0 ? users - 1 : 0;
    if (remaining == 0)
        g_started = false;
    return remaining;
}

/* ---- MD4, MD5 and SHA-1 ---- */

BOOL oru_MD4_Init(OruMd4Ctx* context)
{
    if (!context)
        return FALSE;
    mbedtls_md4_init(Md4(context));
    return mbedtls_md4_starts_ret(Md4(context)) == 0 ? TRUE : FALSE;
}

BOOL oru_MD4_Update(OruMd4Ctx* context, const void* data, size_t length)
{
    if (!context || !InputOk(data, length))
        return FALSE;
    return mbedtls_md4_update_ret(Md4(context), static_cast<const unsigned char*>(data), length) ==
                   0
               ? TRUE
               : FALSE;
}

BOOL oru_MD4_Final(OruMd4Ctx* context, void* output, size_t outputLength)
{
    if (!context || !output || outputLength < ORU_MD4_DIGEST_LENGTH)
        return FALSE;
    if (mbedtls_md4_finish_ret(Md4(context), static_cast<unsigned char*>(output)) != 0)
        return FALSE;
    mbedtls_md4_free(Md4(context));
    return TRUE;
}

BOOL oru_MD4(const void* data, size_t length, void* output, size_t outputLength)
{
    if (!output || outputLength < ORU_MD4_DIGEST_LENGTH || !InputOk(data, length))
        return FALSE;
    return mbedtls_md4_ret(static_cast<const unsigned char*>(data), length,
                           static_cast<unsigned char*>(output)) == 0
               ? TRUE
               : FALSE;
}

BOOL oru_MD5_Init(OruMd5Ctx* context)
{
    if (!context)
        return FALSE;
    mbedtls_md5_init(Md5(context));
    return mbedtls_md5_starts_ret(Md5(context)) == 0 ? TRUE : FALSE;
}

BOOL oru_MD5_Update(OruMd5Ctx* context, const void* data, size_t length)
{
    if (!context || !InputOk(data, length))
        return FALSE;
    return mbedtls_md5_update_ret(Md5(context), static_cast<const unsigned char*>(data), length) ==
                   0
               ? TRUE
               : FALSE;
}

BOOL oru_MD5_Final(OruMd5Ctx* context, void* output, size_t outputLength)
{
    if (!context || !output || outputLength < ORU_MD5_DIGEST_LENGTH)
        return FALSE;
    if (mbedtls_md5_finish_ret(Md5(context), static_cast<unsigned char*>(output)) != 0)
        return FALSE;
    mbedtls_md5_free(Md5(context));
    return TRUE;
}

BOOL oru_MD5(const void* data, size_t length, void* output, size_t outputLength)
{
    if (!output || outputLength < ORU_MD5_DIGEST_LENGTH || !InputOk(data, length))
        return FALSE;
    return mbedtls_md5_ret(static_cast<const unsigned char*>(data), length,
                           static_cast<unsigned char*>(output)) == 0
               ? TRUE
               : FALSE;
}

BOOL oru_SHA1_Init(OruSha1Ctx* context)
{
    if (!context)
        return FALSE;
    mbedtls_sha1_init(Sha1(context));
    return mbedtls_sha1_starts_ret(Sha1(context)) == 0 ? TRUE : FALSE;
}

BOOL oru_SHA1_Update(OruSha1Ctx* context, const void* data, size_t length)
{
    if (!context || !InputOk(data, length))
        return FALSE;
    return mbedtls_sha1_update_ret(Sha1(context), static_cast<const unsigned char*>(data),
                                   length) == 0
               ? TRUE
               : FALSE;
}

BOOL oru_SHA1_Final(OruSha1Ctx* context, void* output, size_t outputLength)
{
    if (!context || !output || outputLength < ORU_SHA1_DIGEST_LENGTH)
        return FALSE;
    if (mbedtls_sha1_finish_ret(Sha1(context), static_cast<unsigned char*>(output)) != 0)
        return FALSE;
    mbedtls_sha1_free(Sha1(context));
    return TRUE;
}

BOOL oru_SHA1(const void* data, size_t length, void* output, size_t outputLength)
{
    if (!output || outputLength < ORU_SHA1_DIGEST_LENGTH || !InputOk(data, length))
        return FALSE;
    return mbedtls_sha1_ret(static_cast<const unsigned char*>(data), length,
                            static_cast<unsigned char*>(output)) == 0
               ? TRUE
               : FALSE;
}

/* ---- Generic digest and HMAC ---- */

int oru_Digest_GetMdType(int digestType)
{
    return digestType >= ORU_DIGEST_MD2 && digestType <= ORU_DIGEST_RIPEMD160 ? digestType
                                                                              : ORU_DIGEST_NONE;
}

size_t oru_Digest_GetSize(int digestType)
{
    const mbedtls_md_info_t* info = DigestInfo(digestType);
    return info ? mbedtls_md_get_size(info) : 0;
}

BOOL oru_Digest_Init(OruDigestCtx* context, int digestType)
{
    return SetUp(context, digestType, 0, nullptr, 0);
}

BOOL oru_Digest_Update(OruDigestCtx* context, const void* data, size_t length)
{
    if (!context || !InputOk(data, length))
        return FALSE;
    return mbedtls_md_update(Md(context), static_cast<const unsigned char*>(data), length) == 0
               ? TRUE
               : FALSE;
}

BOOL oru_Digest_Final(OruDigestCtx* context, void* output, size_t outputLength)
{
    return Finish(context, output, outputLength, false);
}

void oru_Digest_Free(OruDigestCtx* context)
{
    if (context)
        mbedtls_md_free(Md(context));
}

BOOL oru_Digest(int digestType, const void* data, size_t length, void* output, size_t outputLength)
{
    const mbedtls_md_info_t* info = DigestInfo(digestType);
    if (!info || !output || outputLength < mbedtls_md_get_size(info) || !InputOk(data, length))
        return FALSE;
    return mbedtls_md(info, static_cast<const unsigned char*>(data), length,
                      static_cast<unsigned char*>(output)) == 0
               ? TRUE
               : FALSE;
}

BOOL oru_HMAC_Init(OruDigestCtx* context, int digestType, const void* key, size_t keyLength)
{
    return SetUp(context, digestType, 1, key, keyLength);
}

BOOL oru_HMAC_Update(OruDigestCtx* context, const void* data, size_t length)
{
    if (!context || !InputOk(data, length))
        return FALSE;
    return mbedtls_md_hmac_update(Md(context), static_cast<const unsigned char*>(data), length) == 0
               ? TRUE
               : FALSE;
}

BOOL oru_HMAC_Final(OruDigestCtx* context, void* output, size_t outputLength)
{
    return Finish(context, output, outputLength, true);
}

BOOL oru_HMAC(int digestType, const void* key, size_t keyLength, const void* data, size_t length,
              void* output, size_t outputLength)
{
    const mbedtls_md_info_t* info = DigestInfo(digestType);
    if (!info || !output || outputLength < mbedtls_md_get_size(info) || !InputOk(key, keyLength) ||
        !InputOk(data, length))
        return FALSE;
    return mbedtls_md_hmac(info, static_cast<const unsigned char*>(key), keyLength,
                           static_cast<const unsigned char*>(data), length,
                           static_cast<unsigned char*>(output)) == 0
               ? TRUE
               : FALSE;
}
