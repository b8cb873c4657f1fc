/*
 * Ciphers of the delegation exchange: the cipher ids and their flag bits,
 * the choice of a common cipher, the keystream transform that encrypts the
 * delegated blob, the random source of the package, and the record
 * encryption that the plain-function interface offers once an exchange has
 * derived its keys (Srd_Encrypt and Srd_Decrypt forward to encrypt_record
 * and decrypt_record). Called by the exchange engine on the thread that
 * owns the exchange; nothing here keeps state or logs a key.
 *
 *   id 1  ChaCha20 with a 64-bit nonce and a 64-bit block counter from 0;
 *         the nonce is the first 8 bytes of the 32-byte IV
 *   id 2  XChaCha20: HChaCha20 of the key and IV bytes 0..15 gives the
 *         subkey, then ChaCha20 as for id 1 with IV bytes 16..23
 *   id 0  none: it has a flag bit but no local list may hold it, and it
 *         never transforms data
 *
 * Keys are 32 bytes. Encryption and decryption are the same keystream XOR;
 * there is no tag (integrity comes from the MAC of the exchange).
 *
 * Results: encrypt_record and decrypt_record give 1 written, 0 when the
 * output is missing or too small (with the length needed), -1 on failure;
 * the others true/false.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "utils/attributes.h"
#include "srd/srd_error.h"

namespace quor::srd
{

enum class Cipher : uint8_t
{
    None = 0,
    ChaCha20 = 1,
    XChaCha20 = 2,
};

inline constexpr uint32_t SRD_CIPHER_FLAG_NONE = 0x00000001u;
inline constexpr uint32_t SRD_CIPHER_FLAG_CHACHA20 = 0x00000100u;
inline constexpr uint32_t SRD_CIPHER_FLAG_XCHACHA20 = 0x00000200u;

inline constexpr size_t SRD_KEY_LENGTH = 32;
inline constexpr size_t SRD_IV_LENGTH = 32;
/* Bytes of the IV that the ciphers read. */
inline constexpr size_t SRD_CHACHA20_NONCE_LENGTH = 8;
inline constexpr size_t SRD_XCHACHA20_NONCE_LENGTH = 24;

/* The flag bit of an id. */
uint32_t flag(Cipher cipher);

/* The ids whose bits are set in flags, in id order 0, 1, 2; unknown bits
 * are ignored. */
std::vector<Cipher> from_flags(uint32_t flags);

/* OR of the flags of a list (the ciphers word of Initiate and Offer). */
uint32_t to_flags(const std::vector<Cipher>& ciphers);

/* The local list a new exchange starts with: XChaCha20, ChaCha20. */
std::vector<Cipher> default_ciphers();

/* XChaCha20 when in the list, else ChaCha20, else None (when only None is
 * there). An empty list gives Cipher. */
ORU_MUST_CHECK bool best_cipher(const std::vector<Cipher>& ciphers, Cipher* out, SrdError* error);

/* The client's choice on an Offer: the ids of the offered flag word that
 * are also in the local list, then best_cipher. Cipher when none is common
 * or the only common id is None (no data is ever sent unencrypted). */
ORU_MUST_CHECK bool choose_cipher(uint32_t offered, const std::vector<Cipher>& local, Cipher* out,
                                  SrdError* error);

/* The server's check of an Accept's cipher word: it must name exactly one
 * id, and that id must be in the local list; else Cipher. */
ORU_MUST_CHECK bool accept_cipher(uint32_t cipher_word, const std::vector<Cipher>& local,
                                  Cipher* out, SrdError* error);

/* The keystream transform: out gets length bytes, data XOR the keystream
 * of cipher under the 32-byte key and the nonce taken from iv (which must
 * hold at least 8 bytes for ChaCha20, 24 for XChaCha20). Crypto for a
 * short IV or a keystream failure; Cipher for None. out may not alias
 * data. encrypt_data and decrypt_data are the same operation. */
ORU_MUST_CHECK bool encrypt_data(Cipher cipher, const uint8_t* data, size_t length,
                                 const uint8_t* key, const uint8_t* iv, size_t iv_length,
                                 uint8_t* out, SrdError* error);
ORU_MUST_CHECK bool decrypt_data(Cipher cipher, const uint8_t* data, size_t length,
                                 const uint8_t* key, const uint8_t* iv, size_t iv_length,
                                 uint8_t* out, SrdError* error);

/* The same into a vector (resized to length). */
ORU_MUST_CHECK bool encrypt_data(Cipher cipher, const uint8_t* data, size_t length,
                                 const uint8_t* key, const uint8_t* iv, size_t iv_length,
                                 std::vector<uint8_t>* out, SrdError* error);
ORU_MUST_CHECK bool decrypt_data(Cipher cipher, const uint8_t* data, size_t length,
                                 const uint8_t* key, const uint8_t* iv, size_t iv_length,
                                 std::vector<uint8_t>* out, SrdError* error);

/* Fills the buffer from the program's random source; Rng ("Couldn't
 * generate random keys") when it fails, the buffer then unusable. */
ORU_MUST_CHECK bool fill_random(void* buffer, size_t length, SrdError* error);

/* Record encryption under the delegation key, with a fresh random IV per
 * record: output = IV (32 bytes) | data transformed with cipher, key, IV.
 * -1 when the key is 32 zero bytes (no exchange yet), length is negative
 * or not a multiple of 16, output_length is NULL, the sum overflows, the
 * random source or the keystream fails. Without output, or with
 * *output_length below length + 32: *output_length = length + 32 and 0.
 * Otherwise the record is written, *output_length = length + 32 and 1.
 * Nothing is written to output on failure. output may alias data. */
ORU_MUST_CHECK int encrypt_record(Cipher cipher, const uint8_t* delegation_key, const uint8_t* data,
                                  int length, uint8_t* output, int* output_length);

/* The reverse: -1 for a zero key, a negative length or one below 32, a
 * NULL output_length or a keystream failure. Without output, or with
 * *output_length below length - 32: *output_length = length - 32 and 0.
 * Otherwise the plaintext is written, *output_length = length - 32 and 1.
 * Nothing is written to output on failure. output may alias data. */
ORU_MUST_CHECK int decrypt_record(Cipher cipher, const uint8_t* delegation_key, const uint8_t* data,
                                  int length, uint8_t* output, int* output_length);

/* The raw ChaCha20 of the 64-bit-nonce layout with a chosen starting block
 * counter (published test vectors use 1): out = data XOR keystream. false
 * on a library failure. Exposed for the known-answer tests. */
ORU_MUST_CHECK bool chacha20_xor_ic(const uint8_t* key, const uint8_t* nonce8, uint64_t counter,
                                    const uint8_t* data, size_t length, uint8_t* out);

/* HChaCha20 of a 32-byte key and a 16-byte input: the 32-byte subkey of
 * XChaCha20. Exposed for the known-answer tests. */
ORU_MUST_CHECK bool hchacha20(const uint8_t* key, const uint8_t* input16, uint8_t* subkey);

} // namespace quor::srd
