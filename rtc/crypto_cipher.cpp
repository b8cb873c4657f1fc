/*
 * The AES cryptor: ECB, CBC and GCM over mbed TLS's AES and GCM modules,
 * with the status codes of the cryptor calls. Called by the authentication
 * mechanisms and the credential vault on their own threads; a cryptor
 * belongs to one thread at a time and takes no lock.
 */
#include "rtc/crypto.h"

#include <cstdlib>
#include <cstring>

#include <mbedtls/aes.h>
#include <mbedtls/gcm.h>
#include <mbedtls/platform_util.h>

struct OruCCCryptor
{
    uint32_t mode;                       /* ORU_CC_OPTION_ECB, _CBC or _GCM */
    uint32_t operation;                  /* as given: 0 encrypts, other decrypts */
    unsigned char iv[ORU_CC_BLOCK_SIZE]; /* the IV; in CBC the chaining block */
    uint32_t keyBits;                    /* 128 or 256 */
    uint32_t direction;                  /* MBEDTLS_AES_ENCRYPT or _DECRYPT */
    mbedtls_aes_context aes;             /* ECB and CBC key schedule */
    mbedtls_gcm_context gcm;             /* GCM state */
    bool gcmPartial;                     /* a GCM update ended inside a block */
    bool gcmFinished;                    /* the GCM tag was taken */
};

static_assert(MBEDTLS_AES_ENCRYPT == 1 && MBEDTLS_AES_DECRYPT == 0);
static_assert(MBEDTLS_GCM_ENCRYPT == 1 && MBEDTLS_GCM_DECRYPT == 0);

namespace
{

/* The mode that options choose: the first set bit in the order ECB, CBC,
 * GCM; 0 when none is set. */
uint32_t ModeOf(uint32_t options)
{
    if (options & ORU_CC_OPTION_ECB)
        return ORU_CC_OPTION_ECB;
    if (options & ORU_CC_OPTION_CBC)
        return ORU_CC_OPTION_CBC;
    if (options & ORU_CC_OPTION_GCM)
        return ORU_CC_OPTION_GCM;
    return 0;
}

/* Frees the cipher state of the cryptor's mode, wipes the key material and
 * frees the record. */
void Destroy(OruCCCryptor* cryptor)
{
    if (cryptor->mode == ORU_CC_OPTION_GCM)
        mbedtls_gcm_free(&cryptor->gcm);
    else
        mbedtls_aes_free(&cryptor->aes);
    mbedtls_platform_zeroize(cryptor, sizeof(*cryptor));
    free(cryptor);
}

OruCCStatus UpdateEcb(OruCCCryptor* cryptor, const unsigned char* in, size_t inputLength,
                      unsigned char* out, size_t outputAvailable, size_t* moved)
{
    /* The output decides the block count; the input must cover it, so a
     * short input fails instead of being read past its end. */
    size_t blocks = outputAvailable / ORU_CC_BLOCK_SIZE;
    if (blocks == 0)
        return ORU_CC_SUCCESS;
    if (inputLength < blocks * ORU_CC_BLOCK_SIZE || !in || !out)
        return ORU_CC_FAILED;
    for (size_t i = 0; i < blocks; i++)
    {
        size_t at = i * ORU_CC_BLOCK_SIZE;
        if (mbedtls_aes_crypt_ecb(&cryptor->aes, static_cast<int>(cryptor->direction), in + at,
                                  out + at) != 0)
            return ORU_CC_FAILED;
    }
    *moved = blocks * ORU_CC_BLOCK_SIZE;
    return ORU_CC_SUCCESS;
}

OruCCStatus UpdateCbc(OruCCCryptor* cryptor, const unsigned char* in, size_t inputLength,
                      unsigned char* out, size_t outputAvailable, size_t* moved)
{
    if (inputLength % ORU_CC_BLOCK_SIZE != 0 || outputAvailable < inputLength)
        return ORU_CC_FAILED;
    if (inputLength == 0)
        return ORU_CC_SUCCESS;
    if (!in || !out)
        return ORU_CC_FAILED;
    /* The library rewrites iv with the last cipher block, so the next update
     * continues the same chain. */
    if (mbedtls_aes_crypt_cbc(&cryptor->aes, static_cast<int>(cryptor->direction), inputLength,
                              cryptor->iv, in, out) != 0)
        return ORU_CC_FAILED;
    *moved = inputLength;
    return ORU_CC_SUCCESS;
}

OruCCStatus UpdateGcm(OruCCCryptor* cryptor, const unsigned char* in, size_t inputLength,
                      unsigned char* out, size_t outputAvailable, size_t* moved)
{
    if (outputAvailable < inputLength)
        return ORU_CC_FAILED;
    if (inputLength == 0)
        return ORU_CC_SUCCESS;
    /* The library keeps no partial block between calls: after an update
     * that ends inside a block, or after the tag, more input would be
     * processed with the wrong key stream. */
    if (cryptor->gcmPartial || cryptor->gcmFinished || !in || !out)
        return ORU_CC_FAILED;
    if (mbedtls_gcm_update(&cryptor->gcm, inputLength, in, out) != 0)
        return ORU_CC_FAILED;
    if (inputLength % ORU_CC_BLOCK_SIZE != 0)
        cryptor->gcmPartial = true;
    *moved = inputLength;
    return ORU_CC_SUCCESS;
}

} // namespace

OruCCStatus OruCCCryptorCreate(uint32_t operation, uint32_t algorithm, uint32_t options,
                               const void* key, size_t keyLength, const void* iv,
                               OruCCCryptor** cryptor)
{
    (void)algorithm; /* the cipher is always AES */
    if (!cryptor)
        return ORU_CC_FAILED;
    *cryptor = nullptr;
    uint32_t mode = ModeOf(options);
    if (mode == 0 || !key)
        return ORU_CC_FAILED;
    /* Only the two key sizes we use: any other length would have us read key
     * bytes the caller never gave. */
    unsigned keyBits;
    if (keyLength == ORU_CC_KEY_SIZE_128)
        keyBits = 128;
    else if (keyLength == ORU_CC_KEY_SIZE_256)
        keyBits = 256;
    else
        return ORU_CC_FAILED;

    auto* c = static_cast<OruCCCryptor*>(calloc(1, sizeof(OruCCCryptor)));
    if (!c)
        return ORU_CC_NO_MEMORY;
    c->mode = mode;
    c->operation = operation;
    c->keyBits = keyBits;
    c->direction = operation == ORU_CC_ENCRYPT ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT;
    if (iv)
        memcpy(c->iv, iv, sizeof(c->iv));

    const auto* k = static_cast<const unsigned char*>(key);
    int rc;
    if (mode == ORU_CC_OPTION_GCM)
    {
        mbedtls_gcm_init(&c->gcm);
        rc = mbedtls_gcm_setkey(&c->gcm, MBEDTLS_CIPHER_ID_AES, k, keyBits);
        if (rc == 0)
            rc = mbedtls_gcm_starts(&c->gcm, static_cast<int>(c->direction), c->iv, sizeof(c->iv),
                                    nullptr, 0);
    }
    else
    {
        mbedtls_aes_init(&c->aes);
        rc = c->direction == MBEDTLS_AES_ENCRYPT ? mbedtls_aes_setkey_enc(&c->aes, k, keyBits)
                                                 : mbedtls_aes_setkey_dec(&c->aes, k, keyBits);
    }
    if (rc != 0)
    {
        Destroy(c);
        return ORU_CC_FAILED;
    }
    *cryptor = c;
    return ORU_CC_SUCCESS;
}

OruCCStatus OruCCCryptorCreateFromData(uint32_t operation, uint32_t algorithm, uint32_t options,
                                       const void* key, size_t keyLength, const void* iv,
                                       const void* data, size_t dataLength, OruCCCryptor** cryptor,
                                       size_t* dataUsed)
{
    if (dataUsed)
        *dataUsed = 0;
    OruCCStatus status =
        OruCCCryptorCreate(operation, algorithm, options, key, keyLength, iv, cryptor);
    if (status != ORU_CC_SUCCESS)
        return status;
    if ((*cryptor)->mode == ORU_CC_OPTION_ECB)
        return ORU_CC_SUCCESS;
    /* Running bytes through the cipher with nowhere to put the output would
     * lose them: only an empty buffer is accepted. */
    if (dataLength != 0)
        return ORU_CC_FAILED;
    status = OruCCCryptorUpdate(*cryptor, data, 0, nullptr, 0, nullptr);
    if (status == ORU_CC_SUCCESS && dataUsed)
        *dataUsed = dataLength;
    return status;
}

OruCCStatus OruCCCryptorUpdate(OruCCCryptor* cryptor, const void* input, size_t inputLength,
                               void* output, size_t outputAvailable, size_t* moved)
{
    size_t done = 0;
    if (moved)
        *moved = 0;
    if (!cryptor)
        return ORU_CC_FAILED;
    const auto* in = static_cast<const unsigned char*>(input);
    auto* out = static_cast<unsigned char*>(output);
    OruCCStatus status;
    switch (cryptor->mode)
    {
    case ORU_CC_OPTION_ECB:
        status = UpdateEcb(cryptor, in, inputLength, out, outputAvailable, &done);
        break;
    case ORU_CC_OPTION_CBC:
        status = UpdateCbc(cryptor, in, inputLength, out, outputAvailable, &done);
        break;
    case ORU_CC_OPTION_GCM:
        status = UpdateGcm(cryptor, in, inputLength, out, outputAvailable, &done);
        break;
    default:
        status = ORU_CC_FAILED;
        break;
    }
    if (status == ORU_CC_SUCCESS && moved)
        *moved = done;
    return status;
}

OruCCStatus OruCCCryptorFinal(OruCCCryptor* cryptor, void* output, size_t outputAvailable,
                              size_t* moved)
{
    (void)cryptor;
    (void)output;
    (void)outputAvailable;
    if (moved)
        *moved = 0;
    return ORU_CC_SUCCESS;
}

OruCCStatus OruCCCryptorGCMFinal(OruCCCryptor* cryptor, void* tag, size_t tagLength)
{
    if (!cryptor || cryptor->mode != ORU_CC_OPTION_GCM || cryptor->gcmFinished || !tag ||
        tagLength < 4 || tagLength > ORU_CC_BLOCK_SIZE)
        return ORU_CC_FAILED;
    unsigned char computed[ORU_CC_BLOCK_SIZE];
    cryptor->gcmFinished = true;
    if (mbedtls_gcm_finish(&cryptor->gcm, computed, tagLength) != 0)
        return ORU_CC_FAILED;
    OruCCStatus status = ORU_CC_SUCCESS;
    if (cryptor->direction == MBEDTLS_GCM_ENCRYPT)
        memcpy(tag, computed, tagLength);
    else if (!OruCrypto_ConstantTimeEqual(computed, tag, tagLength))
        status = ORU_CC_FAILED;
    mbedtls_platform_zeroize(computed, sizeof(computed));
    return status;
}

size_t OruCCCryptorGetOutputLength(OruCCCryptor* cryptor, size_t inputLength, bool final)
{
    (void)cryptor;
    (void) final;
    return inputLength + (ORU_CC_BLOCK_SIZE - 1);
}

OruCCStatus OruCCCryptorReset(OruCCCryptor* cryptor, const void* iv)
{
    (void)cryptor;
    (void)iv;
    return ORU_CC_FAILED;
}

OruCCStatus OruCCCryptorRelease(OruCCCryptor* cryptor)
{
    if (cryptor)
        Destroy(cryptor);
    return ORU_CC_SUCCESS;
}

OruCCStatus OruCCCrypt(uint32_t operation, uint32_t algorithm, uint32_t options, const void* key,
                       size_t keyLength, const void* iv, const void* input, size_t inputLength,
                       void* output, size_t outputAvailable, size_t* moved)
{
    if (moved)
        *moved = 0;
    OruCCCryptor* cryptor = nullptr;
    OruCCStatus status =
        OruCCCryptorCreate(operation, algorithm, options, key, keyLength, iv, &cryptor);
    if (status != ORU_CC_SUCCESS)
        return status;
    status = OruCCCryptorUpdate(cryptor, input, inputLength, output, outputAvailable, moved);
    OruCCCryptorRelease(cryptor);
    return status;
}
