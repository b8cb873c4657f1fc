/*
 * Cipher ids, cipher choice, keystream transforms and record encryption of
 * the delegation package. The keystreams come from libsodium: mbed TLS
 * offers only the 96-bit-nonce layout of ChaCha20 and no HChaCha20, while
 * this package needs the 64-bit nonce and counter layout and XChaCha20.
 */
#include "srd/srd_cipher.h"

#include <climits>
#include <cstring>
#include <mutex>

#include <sodium.h>

#include "utils/secret.h"
#include "utils/random.h"

namespace quor::srd
{

namespace
{

bool SodiumReady()
{
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = sodium_init() >= 0; });
    return ready;
}

bool IsZeroKey(const uint8_t* key)
{
    uint8_t acc = 0;
    for (size_t i = 0; i < SRD_KEY_LENGTH; i++)
        acc |= key[i];
    return acc == 0;
}

bool Contains(const std::vector<Cipher>& list, Cipher cipher)
{
    for (Cipher c : list)
    {
        if (c == cipher)
            return true;
    }
    return false;
}

} // namespace

uint32_t flag(Cipher cipher)
{
    switch (cipher)
    {
    case Cipher::None:
        return SRD_CIPHER_FLAG_NONE;
    case Cipher::ChaCha20:
        return SRD_CIPHER_FLAG_CHACHA20;
    case Cipher::XChaCha20:
        return SRD_CIPHER_FLAG_XCHACHA20;
    }
    return 0;
}

std::vector<Cipher> from_flags(uint32_t flags)
{
    std::vector<Cipher> ciphers;
    for (Cipher c : {Cipher::None, Cipher::ChaCha20, Cipher::XChaCha20})
    {
        if (flags & flag(c))
            ciphers.push_back(c);
    }
    return ciphers;
}

uint32_t to_flags(const std::vector<Cipher>& ciphers)
{
    uint32_t flags = 0;
    for (Cipher c : ciphers)
        flags |= flag(c);
    return flags;
}

std::vector<Cipher> default_ciphers() { return {Cipher::XChaCha20, Cipher::ChaCha20}; }

bool best_cipher(const std::vector<Cipher>& ciphers, Cipher* out, SrdError* error)
{
    if (ciphers.empty())
        return SrdError_Set(error, SrdError(SrdErrorKind::Cipher));
    if (Contains(ciphers, Cipher::XChaCha20))
        *out = Cipher::XChaCha20;
    else if (Contains(ciphers, Cipher::ChaCha20))
        *out = Cipher::ChaCha20;
    else
        *out = Cipher::None;
    return true;
}

bool choose_cipher(uint32_t offered, const std::vector<Cipher>& local, Cipher* out, SrdError* error)
{
    std::vector<Cipher> common;
    for (Cipher c : from_flags(offered))
    {
        if (Contains(local, c))
            common.push_back(c);
    }
    Cipher chosen = Cipher::None;
    if (!best_cipher(common, &chosen, error))
        return false;
    /* No local list may hold None; refuse it here too so that a list set
     * by mistake can never lead to sending the blob in the clear. */
    if (chosen == Cipher::None)
        return SrdError_Set(error, SrdError(SrdErrorKind::Cipher));
    *out = chosen;
    return true;
}

bool accept_cipher(uint32_t cipher_word, const std::vector<Cipher>& local, Cipher* out,
                   SrdError* error)
{
    std::vector<Cipher> named = from_flags(cipher_word);
    if (named.size() != 1 || !Contains(local, named[0]) || named[0] == Cipher::None)
        return SrdError_Set(error, SrdError(SrdErrorKind::Cipher));
    *out = named[0];
    return true;
}

bool chacha20_xor_ic(const uint8_t* key, const uint8_t* nonce8, uint64_t counter,
                     const uint8_t* data, size_t length, uint8_t* out)
{
    if (!SodiumReady())
        return false;
    if (length == 0)
        return true;
    return crypto_stream_chacha20_xor_ic(out, data, length, nonce8, counter, key) == 0;
}

bool hchacha20(const uint8_t* key, const uint8_t* input16, uint8_t* subkey)
{
    if (!SodiumReady())
        return false;
    return crypto_core_hchacha20(subkey, input16, key, nullptr) == 0;
}

bool encrypt_data(Cipher cipher, const uint8_t* data, size_t length, const uint8_t* key,
                  const uint8_t* iv, size_t iv_length, uint8_t* out, SrdError* error)
{
    switch (cipher)
    {
    case Cipher::ChaCha20:
        if (iv_length < SRD_CHACHA20_NONCE_LENGTH ||
            !chacha20_xor_ic(key, iv, 0, data, length, out))
            return SrdError_Set(error, SrdError(SrdErrorKind::Crypto));
        return true;
    case Cipher::XChaCha20:
    {
        if (iv_length < SRD_XCHACHA20_NONCE_LENGTH)
            return SrdError_Set(error, SrdError(SrdErrorKind::Crypto));
        /* HChaCha20 over the first 16 nonce bytes, then the 64-bit-nonce
         * ChaCha20 with the last 8: exactly XChaCha20. */
        uint8_t subkey[SRD_KEY_LENGTH];
        bool ok =
            hchacha20(key, iv, subkey) && chacha20_xor_ic(subkey, iv + 16, 0, data, length, out);
        OruSecret_Wipe(subkey, sizeof(subkey));
        if (!ok)
            return SrdError_Set(error, SrdError(SrdErrorKind::Crypto));
        return true;
    }
    case Cipher::None:
        break;
    }
    return SrdError_Set(error, SrdError(SrdErrorKind::Cipher));
}

bool decrypt_data(Cipher cipher, const uint8_t* data, size_t length, const uint8_t* key,
                  const uint8_t* iv, size_t iv_length, uint8_t* out, SrdError* error)
{
    return encrypt_data(cipher, data, length, key, iv, iv_length, out, error);
}

bool encrypt_data(Cipher cipher, const uint8_t* data, size_t length, const uint8_t* key,
                  const uint8_t* iv, size_t iv_length, std::vector<uint8_t>* out, SrdError* error)
{
    std::vector<uint8_t> result(length);
    if (!encrypt_data(cipher, data, length, key, iv, iv_length, result.data(), error))
        return false;
    *out = std::move(result);
    return true;
}

bool decrypt_data(Cipher cipher, const uint8_t* data, size_t length, const uint8_t* key,
                  const uint8_t* iv, size_t iv_length, std::vector<uint8_t>* out, SrdError* error)
{
    return encrypt_data(cipher, data, length, key, iv, iv_length, out, error);
}

bool fill_random(void* buffer, size_t length, SrdError* error)
{
    if (!OruRandom_Bytes(buffer, length))
        return SrdError_Set(error, SrdError(SrdErrorKind::Rng));
    return true;
}

int encrypt_record(Cipher cipher, const uint8_t* delegation_key, const uint8_t* data, int length,
                   uint8_t* output, int* output_length)
{
    if (!delegation_key || IsZeroKey(delegation_key))
        return -1;
    if (length < 0 || length % 16 != 0 || !output_length || (length > 0 && !data))
        return -1;
    if (length > INT_MAX - static_cast<int>(SRD_IV_LENGTH))
        return -1;
    const int needed = length + static_cast<int>(SRD_IV_LENGTH);
    if (!output || *output_length < needed)
    {
        *output_length = needed;
        return 0;
    }

    /* Built aside so that a failure leaves output untouched and output may
     * be the input buffer. */
    OruSecretBytes record(static_cast<size_t>(needed));
    if (!fill_random(record.data(), SRD_IV_LENGTH, nullptr))
        return -1;
    if (!encrypt_data(cipher, data, static_cast<size_t>(length), delegation_key, record.data(),
                      SRD_IV_LENGTH, record.data() + SRD_IV_LENGTH, nullptr))
        return -1;
    memmove(output, record.data(), record.size());
    *output_length = needed;
    return 1;
}

int decrypt_record(Cipher cipher, const uint8_t* delegation_key, const uint8_t* data, int length,
                   uint8_t* output, int* output_length)
{
    if (!delegation_key || IsZeroKey(delegation_key))
        return -1;
    if (length < static_cast<int>(SRD_IV_LENGTH) || !output_length || !data)
        return -1;
    const int needed = length - static_cast<int>(SRD_IV_LENGTH);
    if (!output || *output_length < needed)
    {
        *output_length = needed;
        return 0;
    }

    OruSecretBytes plain(static_cast<size_t>(needed));
    if (!decrypt_data(cipher, data + SRD_IV_LENGTH, static_cast<size_t>(needed), delegation_key,
                      data, SRD_IV_LENGTH, plain.data(), nullptr))
        return -1;
    if (needed > 0)
        memmove(output, plain.data(), plain.size());
    *output_length = needed;
    return 1;
}

} // namespace quor::srd
