/*
 * Key agreement, key derivation, the transcript MAC and the channel-binding
 * token of the delegation exchange, over the program's big numbers,
 * digests and HMAC (rtc/crypto.h).
 */
#include "srd/srd_keys.h"

#include "rtc/dh_primes.h"

#include <array>
#include <cstring>
#include <memory>

#include "rtc/crypto.h"
#include "srd/srd_cipher.h"

namespace quor::srd
{

namespace
{

/* The group primes, big-endian: the 2048-bit prime of the SRP groups and
 * the 4096- and 8192-bit MODP primes. */

constexpr uint8_t HexDigit(char c)
{
    return static_cast<uint8_t>(c <= '9' ? c - '0' : c - 'A' + 10);
}

template <size_t N> constexpr std::array<uint8_t, N> HexTable(const char (&hex)[2 * N + 1])
{
    std::array<uint8_t, N> out{};
    for (size_t i = 0; i < N; i++)
        out[i] = static_cast<uint8_t>(HexDigit(hex[2 * i]) << 4 | HexDigit(hex[2 * i + 1]));
    return out;
}

constexpr auto kPrime2048 = HexTable<256>(kOruPrime2048Hex);
constexpr auto kPrime4096 = HexTable<512>(kOruPrime4096Hex);
constexpr auto kPrime8192 = HexTable<1024>(kOruPrime8192Hex);
static_assert(kPrime2048[0] == 0xAC && kPrime2048[255] == 0x73);
static_assert(kPrime4096[0] == 0xFF && kPrime4096[511] == 0xFF);
static_assert(kPrime8192[0] == 0xFF && kPrime8192[1023] == 0xFF);

constexpr uint8_t kGenerator2[SRD_GENERATOR_LENGTH] = {0x00, 0x02};
constexpr uint8_t kGenerator5[SRD_GENERATOR_LENGTH] = {0x00, 0x05};
constexpr uint8_t kGenerator19[SRD_GENERATOR_LENGTH] = {0x00, 0x13};

struct BigNumDeleter
{
    void operator()(OruCCBigNum* n) const { OruCCBigNumFree(n); }
};
using BigNum = std::unique_ptr<OruCCBigNum, BigNumDeleter>;

BigNum FromBytes(const uint8_t* data, size_t length)
{
    OruCCStatus status = ORU_CC_SUCCESS;
    return BigNum(OruCCBigNumFromData(&status, data, length));
}

/* The magnitude as minimal big-endian bytes (empty for zero). */
bool ToBytes(const OruCCBigNum* n, OruSecretBytes* out)
{
    OruCCStatus status = ORU_CC_SUCCESS;
    out->assign(OruCCBigNumByteCount(n), 0);
    OruCCBigNumToData(&status, n, out->data());
    return status == ORU_CC_SUCCESS;
}

/* Drops leading zero bytes. */
void Strip(const uint8_t** data, size_t* length)
{
    while (*length > 0 && (*data)[0] == 0)
    {
        ++*data;
        --*length;
    }
}

/* Compares two minimal big-endian magnitudes: <0, 0 or >0. */
int CompareMinimal(const uint8_t* a, size_t a_length, const uint8_t* b, size_t b_length)
{
    if (a_length != b_length)
        return a_length < b_length ? -1 : 1;
    return a_length ? memcmp(a, b, a_length) : 0;
}

struct DigestPart
{
    const uint8_t* data;
    size_t length;
};

bool Sha256Parts(std::initializer_list<DigestPart> parts, uint8_t* out)
{
    OruDigestCtx ctx;
    if (!oru_Digest_Init(&ctx, ORU_DIGEST_SHA256))
        return false;
    for (const DigestPart& part : parts)
    {
        if (!oru_Digest_Update(&ctx, part.data, part.length))
        {
            oru_Digest_Free(&ctx);
            return false;
        }
    }
    if (!oru_Digest_Final(&ctx, out, 32))
    {
        oru_Digest_Free(&ctx);
        return false;
    }
    return true;
}

} // namespace

bool valid_key_size(uint16_t key_size)
{
    return key_size == 256 || key_size == 512 || key_size == 1024;
}

bool dh_group(uint16_t key_size, SrdDhGroup* out, SrdError* error)
{
    switch (key_size)
    {
    case 256:
        *out = {key_size, kGenerator2, kPrime2048.data()};
        return true;
    case 512:
        *out = {key_size, kGenerator5, kPrime4096.data()};
        return true;
    case 1024:
        *out = {key_size, kGenerator19, kPrime8192.data()};
        return true;
    default:
        return SrdError_Set(error, SrdError(SrdErrorKind::InvalidKeySize));
    }
}

bool dh_private_key(uint16_t key_size, OruSecretBytes* out, SrdError* error)
{
    OruSecretBytes key(key_size);
    if (!fill_random(key.data(), key.size(), error))
        return false;
    *out = std::move(key);
    return true;
}

bool dh_public_key(const uint8_t* generator, size_t generator_length, const uint8_t* prime,
                   size_t prime_length, const OruSecretBytes& private_key, uint16_t key_size,
                   std::vector<uint8_t>* out, SrdError* error)
{
    BigNum g = FromBytes(generator, generator_length);
    BigNum p = FromBytes(prime, prime_length);
    BigNum x = FromBytes(private_key.data(), private_key.size());
    OruCCStatus status = ORU_CC_SUCCESS;
    BigNum y(OruCCCreateBigNum(&status));
    if (!g || !p || !x || !y ||
        OruCCBigNumModExp(y.get(), g.get(), x.get(), p.get()) != ORU_CC_SUCCESS)
        return SrdError_Set(error, SrdError(SrdErrorKind::Crypto));
    OruSecretBytes bytes;
    if (!ToBytes(y.get(), &bytes) || bytes.size() > key_size)
        return SrdError_Set(error, SrdError(SrdErrorKind::Crypto));
    std::vector<uint8_t> padded(key_size - bytes.size(), 0);
    padded.insert(padded.end(), bytes.begin(), bytes.end());
    *out = std::move(padded);
    return true;
}

bool dh_shared_secret(const uint8_t* peer_public, size_t peer_length, const uint8_t* prime,
                      size_t prime_length, const OruSecretBytes& private_key, OruSecretBytes* out,
                      SrdError* error)
{
    const SrdError crypto(SrdErrorKind::Crypto);
    Strip(&peer_public, &peer_length);
    Strip(&prime, &prime_length);

    BigNum p = FromBytes(prime, prime_length);
    BigNum y = FromBytes(peer_public, peer_length);
    BigNum x = FromBytes(private_key.data(), private_key.size());
    OruCCStatus status = ORU_CC_SUCCESS;
    BigNum p_minus_1(OruCCCreateBigNum(&status));
    BigNum s(OruCCCreateBigNum(&status));
    if (!p || !y || !x || !p_minus_1 || !s)
        return SrdError_Set(error, crypto);

    /* Refuse 0, 1, p - 1 and anything at or above p: those values confine
     * the secret to a set an attacker can guess. */
    OruSecretBytes bound;
    if (OruCCBigNumSubI(p_minus_1.get(), p.get(), 1) != ORU_CC_SUCCESS ||
        !ToBytes(p_minus_1.get(), &bound))
        return SrdError_Set(error, crypto);
    if (peer_length == 0 || (peer_length == 1 && peer_public[0] < 2) ||
        CompareMinimal(peer_public, peer_length, bound.data(), bound.size()) >= 0)
        return SrdError_Set(error, crypto);

    if (OruCCBigNumModExp(s.get(), y.get(), x.get(), p.get()) != ORU_CC_SUCCESS)
        return SrdError_Set(error, crypto);
    OruSecretBytes secret;
    if (!ToBytes(s.get(), &secret))
        return SrdError_Set(error, crypto);
    if (secret.empty())
        secret.push_back(0);
    *out = std::move(secret);
    return true;
}

void SrdKeys::wipe()
{
    OruSecret_Wipe(delegation_key.data(), delegation_key.size());
    OruSecret_Wipe(integrity_key.data(), integrity_key.size());
    OruSecret_Wipe(iv.data(), iv.size());
}

bool derive_keys(const SrdBytes32& client_nonce, const SrdBytes32& server_nonce,
                 const uint8_t* shared_secret, size_t shared_length, SrdKeys* out, SrdError* error)
{
    const DigestPart cn{client_nonce.data(), client_nonce.size()};
    const DigestPart sn{server_nonce.data(), server_nonce.size()};
    const DigestPart s{shared_secret, shared_length};
    SrdKeys keys;
    if (!Sha256Parts({cn, s, sn}, keys.delegation_key.data()) ||
        !Sha256Parts({sn, s, cn}, keys.integrity_key.data()) ||
        !Sha256Parts({cn, sn}, keys.iv.data()))
        return SrdError_Set(error, SrdError(SrdErrorKind::Crypto));
    *out = keys;
    return true;
}

bool hmac_sha256(const uint8_t* key, size_t key_length, const uint8_t* data, size_t length,
                 uint8_t* out, SrdError* error)
{
    if (!oru_HMAC(ORU_DIGEST_SHA256, key, key_length, data, length, out, 32))
        return SrdError_Set(error, SrdError(SrdErrorKind::Crypto));
    return true;
}

bool sha256(const uint8_t* data, size_t length, uint8_t* out, SrdError* error)
{
    if (!Sha256Parts({{data, length}}, out))
        return SrdError_Set(error, SrdError(SrdErrorKind::Crypto));
    return true;
}

bool compute_mac(const SrdBytes32& integrity_key, const SrdTranscript& transcript, SrdBytes32* out,
                 SrdError* error)
{
    const SrdError cannot = SrdError_Proto("MAC can't be calculated");
    OruDigestCtx ctx;
    if (!oru_HMAC_Init(&ctx, ORU_DIGEST_SHA256, integrity_key.data(), integrity_key.size()))
        return SrdError_Set(error, SrdError(SrdErrorKind::Crypto));
    for (const std::vector<uint8_t>& entry : transcript)
    {
        SrdHeader header;
        if (!SrdHeader_Read(entry.data(), entry.size(), &header, nullptr))
        {
            oru_Digest_Free(&ctx);
            return SrdError_Set(error, cannot);
        }
        size_t length = entry.size();
        if (header.flags & SRD_FLAG_MAC)
        {
            if (length < SRD_HEADER_LENGTH + SRD_MAC_LENGTH)
            {
                oru_Digest_Free(&ctx);
                return SrdError_Set(error, cannot);
            }
            length -= SRD_MAC_LENGTH;
        }
        if (!oru_HMAC_Update(&ctx, entry.data(), length))
        {
            oru_Digest_Free(&ctx);
            return SrdError_Set(error, SrdError(SrdErrorKind::Crypto));
        }
    }
    if (!oru_HMAC_Final(&ctx, out->data(), out->size()))
    {
        oru_Digest_Free(&ctx);
        return SrdError_Set(error, SrdError(SrdErrorKind::Crypto));
    }
    return true;
}

bool verify_mac(const SrdBytes32& integrity_key, const SrdTranscript& transcript,
                const SrdBytes32& mac, SrdError* error)
{
    SrdBytes32 expected;
    if (!compute_mac(integrity_key, transcript, &expected, error))
        return false;
    if (!OruCrypto_ConstantTimeEqual(expected.data(), mac.data(), mac.size()))
        return SrdError_Set(error, SrdError(SrdErrorKind::InvalidMac));
    return true;
}

bool channel_binding_token(bool binding, const std::vector<uint8_t>* cert_data,
                           const SrdBytes32& integrity_key, const SrdBytes32& nonce,
                           SrdBytes32* out, SrdError* error)
{
    if (!binding)
    {
        out->fill(0);
        return true;
    }
    /* Binding to no bytes binds to nothing: treat empty data as absent. */
    if (!cert_data || cert_data->empty())
        return SrdError_Set(error, SrdError(SrdErrorKind::InvalidCert));
    OruDigestCtx ctx;
    if (!oru_HMAC_Init(&ctx, ORU_DIGEST_SHA256, integrity_key.data(), integrity_key.size()))
        return SrdError_Set(error, SrdError(SrdErrorKind::Crypto));
    if (!oru_HMAC_Update(&ctx, nonce.data(), nonce.size()) ||
        !oru_HMAC_Update(&ctx, cert_data->data(), cert_data->size()) ||
        !oru_HMAC_Final(&ctx, out->data(), out->size()))
    {
        oru_Digest_Free(&ctx);
        return SrdError_Set(error, SrdError(SrdErrorKind::Crypto));
    }
    return true;
}

bool verify_channel_binding_token(bool binding, const std::vector<uint8_t>* cert_data,
                                  const SrdBytes32& integrity_key, const SrdBytes32& nonce,
                                  const SrdBytes32& received, SrdError* error)
{
    SrdBytes32 expected;
    if (!channel_binding_token(binding, cert_data, integrity_key, nonce, &expected, error))
        return false;
    if (!OruCrypto_ConstantTimeEqual(expected.data(), received.data(), received.size()))
        return SrdError_Set(error, SrdError(SrdErrorKind::InvalidCbt));
    return true;
}

} // namespace quor::srd
