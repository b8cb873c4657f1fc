/*
 * Keys and integrity of the delegation exchange: the Diffie-Hellman groups
 * chosen by key size, the key agreement, the three derived values
 * (delegation key, integrity key, IV), the MAC over the transcript and the
 * channel-binding token. Called by the exchange engine on the thread that
 * owns the exchange. Secret values live in wiping containers and are never
 * logged; MACs and tokens are compared in constant time.
 *
 *   key_size  prime                               generator
 *   256       2048-bit group of the SRP groups    2
 *   512       4096-bit MODP prime                 5
 *   1024      8192-bit MODP prime                 19
 *
 *   delegation key = SHA-256(cn | s | sn)
 *   integrity key  = SHA-256(sn | s | cn)
 *   IV             = SHA-256(cn | sn)
 *   MAC            = HMAC-SHA256(integrity key, transcript entries, each
 *                    without its trailing 32-byte mac when its header has
 *                    SRD_FLAG_MAC)
 *   token(nonce)   = 32 zero bytes without channel binding, else
 *                    HMAC-SHA256(integrity key, nonce | certificate data)
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "utils/attributes.h"
#include "utils/secret.h"
#include "srd/srd_error.h"
#include "srd/srd_message.h"

namespace quor::srd
{

inline constexpr uint16_t SRD_DEFAULT_KEY_SIZE = 256;

/* true for 256, 512 and 1024. */
bool valid_key_size(uint16_t key_size);

/* A built-in group: generator as 2 big-endian bytes, prime as key_size
 * big-endian bytes (static storage). */
struct SrdDhGroup
{
    uint16_t key_size;
    const uint8_t* generator; /* SRD_GENERATOR_LENGTH bytes */
    const uint8_t* prime;     /* key_size bytes */
};

/* The group of a key size; InvalidKeySize for any other size. */
ORU_MUST_CHECK bool dh_group(uint16_t key_size, SrdDhGroup* out, SrdError* error);

/* key_size random bytes, read later as an unsigned big-endian exponent (it
 * is not reduced). Rng when the random source fails. */
ORU_MUST_CHECK bool dh_private_key(uint16_t key_size, OruSecretBytes* out, SrdError* error);

/* generator ^ private mod prime, left-padded with zeros to key_size bytes.
 * Crypto when the arithmetic fails (a prime that is even, or zero) or the
 * result does not fit key_size bytes. */
ORU_MUST_CHECK bool dh_public_key(const uint8_t* generator, size_t generator_length,
                                  const uint8_t* prime, size_t prime_length,
                                  const OruSecretBytes& private_key, uint16_t key_size,
                                  std::vector<uint8_t>* out, SrdError* error);

/* peer ^ private mod prime as minimal big-endian bytes (no leading zero
 * bytes; the single byte 0 for zero). The peer's value must lie in
 * [2, prime - 2]: 0, 1 and prime - 1 (and anything outside the group's
 * range) would force a predictable secret, so they fail with Crypto, as
 * does an arithmetic failure. */
ORU_MUST_CHECK bool dh_shared_secret(const uint8_t* peer_public, size_t peer_length,
                                     const uint8_t* prime, size_t prime_length,
                                     const OruSecretBytes& private_key, OruSecretBytes* out,
                                     SrdError* error);

/* The derived values of an exchange; wiped when destroyed. */
struct SrdKeys
{
    SrdBytes32 delegation_key{};
    SrdBytes32 integrity_key{};
    SrdBytes32 iv{};

    SrdKeys() = default;
    SrdKeys(const SrdKeys&) = default;
    SrdKeys& operator=(const SrdKeys&) = default;
    ~SrdKeys() { wipe(); }
    void wipe();
};

/* Derives the three values from the client nonce, the server nonce and the
 * shared secret. Crypto when the digest fails. */
ORU_MUST_CHECK bool derive_keys(const SrdBytes32& client_nonce, const SrdBytes32& server_nonce,
                                const uint8_t* shared_secret, size_t shared_length, SrdKeys* out,
                                SrdError* error);

/* HMAC-SHA256 of key over data (a published primitive, also used by the
 * tests). Crypto on a library failure. */
ORU_MUST_CHECK bool hmac_sha256(const uint8_t* key, size_t key_length, const uint8_t* data,
                                size_t length, uint8_t* out, SrdError* error);

/* SHA-256 of data. Crypto on a library failure. */
ORU_MUST_CHECK bool sha256(const uint8_t* data, size_t length, uint8_t* out, SrdError* error);

/* One transcript entry per message, as its bytes appeared on the wire. */
using SrdTranscript = std::vector<std::vector<uint8_t>>;

/* The MAC over the transcript (the last entry being the message sent or
 * checked). An entry whose header cannot be read, or that carries
 * SRD_FLAG_MAC but is too short to hold a header and a mac, gives the
 * Proto error "MAC can't be calculated". */
ORU_MUST_CHECK bool compute_mac(const SrdBytes32& integrity_key, const SrdTranscript& transcript,
                                SrdBytes32* out, SrdError* error);

/* Computes the MAC and compares it with mac in constant time: InvalidMac
 * when they differ. */
ORU_MUST_CHECK bool verify_mac(const SrdBytes32& integrity_key, const SrdTranscript& transcript,
                               const SrdBytes32& mac, SrdError* error);

/* The channel-binding token over nonce. cert_data may be NULL (no
 * certificate data); binding on without it gives InvalidCert. */
ORU_MUST_CHECK bool channel_binding_token(bool binding, const std::vector<uint8_t>* cert_data,
                                          const SrdBytes32& integrity_key, const SrdBytes32& nonce,
                                          SrdBytes32* out, SrdError* error);

/* Computes the expected token and compares it with received in constant
 * time: InvalidCbt when they differ (InvalidCert as above). */
ORU_MUST_CHECK bool verify_channel_binding_token(bool binding,
                                                 const std::vector<uint8_t>* cert_data,
                                                 const SrdBytes32& integrity_key,
                                                 const SrdBytes32& nonce,
                                                 const SrdBytes32& received, SrdError* error);

} // namespace quor::srd
