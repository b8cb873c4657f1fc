/*
 * Key agreement, key derivation, the transcript MAC and the channel-binding
 * token of the delegation exchange, over the program's big numbers,
 * digests and HMAC (rtc/crypto.h).
 */
#include "srd/srd_keys.h"

#include <array>
#include <cstring>
#include <memory>

#include "rtc/crypto.h"
#include "srd/srd_cipher.h"

namespace srd
{

namespace
{

/* The group primes, big-endian: the 2048-bit prime of the SRP groups and
 * the 4096- and 8192-bit MODP primes. */
constexpr char kPrime2048Hex[] = "AC6BDB41324A9A9BF166DE5E1389582FAF72B6651987EE07FC3192943DB56050"
                                 "A37329CBB4A099ED8193E0757767A13DD52312AB4B03310DCD7F48A9DA04FD50"
                                 "E8083969EDB767B0CF6095179A163AB3661A05FBD5FAAAE82918A9962F0B93B8"
                                 "55F97993EC975EEAA80D740ADBF4FF747359D041D5C33EA71D281E446B14773B"
                                 "CA97B43A23FB801676BD207A436C6481F1D2B9078717461A5B9D32E688F87748"
                                 "544523B524B0D57D5EA77A2775D2ECFA032CFBDBF52FB3786160279004E57AE6"
                                 "AF874E7303CE53299CCC041C7BC308D82A5698F3A8D0C38271AE35F8E9DBFBB6"
                                 "94B5C803D89F7AE435DE236D525F54759B65E372FCD68EF20FA7111F9E4AFF73";
constexpr char kPrime4096Hex[] = "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74"
                                 "020BBEA63B139B22514A08798E3404DDEF9519B3CD3A431B302B0A6DF25F1437"
                                 "4FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
                                 "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF05"
                                 "98DA48361C55D39A69163FA8FD24CF5F83655D23DCA3AD961C62F356208552BB"
                                 "9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
                                 "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF695581718"
                                 "3995497CEA956AE515D2261898FA051015728E5A8AAAC42DAD33170D04507A33"
                                 "A85521ABDF1CBA64ECFB850458DBEF0A8AEA71575D060C7DB3970F85A6E1E4C7"
                                 "ABF5AE8CDB0933D71E8C94E04A25619DCEE3D2261AD2EE6BF12FFA06D98A0864"
                                 "D87602733EC86A64521F2B18177B200CBBE117577A615D6C770988C0BAD946E2"
                                 "08E24FA074E5AB3143DB5BFCE0FD108E4B82D120A92108011A723C12A787E6D7"
                                 "88719A10BDBA5B2699C327186AF4E23C1A946834B6150BDA2583E9CA2AD44CE8"
                                 "DBBBC2DB04DE8EF92E8EFC141FBECAA6287C59474E6BC05D99B2964FA090C3A2"
                                 "233BA186515BE7ED1F612970CEE2D7AFB81BDD762170481CD0069127D5B05AA9"
                                 "93B4EA988D8FDDC186FFB7DC90A6C08F4DF435C934063199FFFFFFFFFFFFFFFF";
constexpr char kPrime8192Hex[] = "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74"
                                 "020BBEA63B139B22514A08798E3404DDEF9519B3CD3A431B302B0A6DF25F1437"
                                 "4FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B0BFF5CB6F406B7ED"
                                 "EE386BFB5A899FA5AE9F24117C4B1FE649286651ECE45B3DC2007CB8A163BF05"
                                 "98DA48361C55D39A69163FA8FD24CF5F83655D23DCA3AD961C62F356208552BB"
                                 "9ED529077096966D670C354E4ABC9804F1746C08CA18217C32905E462E36CE3B"
                                 "E39E772C180E86039B2783A2EC07A28FB5C55DF06F4C52C9DE2BCBF695581718"
                                 "3995497CEA956AE515D2261898FA051015728E5A8AAAC42DAD33170D04507A33"
                                 "A85521ABDF1CBA64ECFB850458DBEF0A8AEA71575D060C7DB3970F85A6E1E4C7"
                                 "ABF5AE8CDB0933D71E8C94E04A25619DCEE3D2261AD2EE6BF12FFA06D98A0864"
                                 "D87602733EC86A64521F2B18177B200CBBE117577A615D6C770988C0BAD946E2"
                                 "08E24FA074E5AB3143DB5BFCE0FD108E4B82D120A92108011A723C12A787E6D7"
                                 "88719A10BDBA5B2699C327186AF4E23C1A946834B6150BDA2583E9CA2AD44CE8"
                                 "DBBBC2DB04DE8EF92E8EFC141FBECAA6287C59474E6BC05D99B2964FA090C3A2"
                                 "233BA186515BE7ED1F612970CEE2D7AFB81BDD762170481CD0069127D5B05AA9"
                                 "93B4EA988D8FDDC186FFB7DC90A6C08F4DF435C93402849236C3FAB4D27C7026"
                                 "C1D4DCB2602646DEC9751E763DBA37BDF8FF9406AD9E530EE5DB382F413001AE"
                                 "B06A53ED9027D831179727B0865A8918DA3EDBEBCF9B14ED44CE6CBACED4BB1B"
                                 "DB7F1447E6CC254B332051512BD7AF426FB8F401378CD2BF5983CA01C64B92EC"
                                 "F032EA15D1721D03F482D7CE6E74FEF6D55E702F46980C82B5A84031900B1C9E"
                                 "59E7C97FBEC7E8F323A97A7E36CC88BE0F1D45B7FF585AC54BD407B22B4154AA"
                                 "CC8F6D7EBF48E1D814CC5ED20F8037E0A79715EEF29BE32806A1D58BB7C5DA76"
                                 "F550AA3D8A1FBFF0EB19CCB1A313D55CDA56C9EC2EF29632387FE8D76E3C0468"
                                 "043E8F663F4860EE12BF2D5B0B7474D6E694F91E6DBE115974A3926F12FEE5E4"
                                 "38777CB6A932DF8CD8BEC4D073B931BA3BC832B68D9DD300741FA7BF8AFC47ED"
                                 "2576F6936BA424663AAB639C5AE4F5683423B4742BF1C978238F16CBE39D652D"
                                 "E3FDB8BEFC848AD922222E04A4037C0713EB57A81A23F0C73473FC646CEA306B"
                                 "4BCBC8862F8385DDFA9D4B7FA2C087E879683303ED5BDD3A062B3CF5B3A278A6"
                                 "6D2A13F83F44F82DDF310EE074AB6A364597E899A0255DC164F31CC50846851D"
                                 "F9AB48195DED7EA1B1D510BD7EE74D73FAF36BC31ECFA268359046F4EB879F92"
                                 "4009438B481C6CD7889A002ED5EE382BC9190DA6FC026E479558E4475677E9AA"
                                 "9E3050E2765694DFC81F56E880B96E7160C980DD98EDD3DFFFFFFFFFFFFFFFFF";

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

constexpr auto kPrime2048 = HexTable<256>(kPrime2048Hex);
constexpr auto kPrime4096 = HexTable<512>(kPrime4096Hex);
constexpr auto kPrime8192 = HexTable<1024>(kPrime8192Hex);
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

} // namespace srd
