/*
 * Wire formats of the delegation exchange: the 8-byte header shared by the
 * five messages, the messages themselves (read from and written to byte
 * buffers), their acceptance check, and the plaintext encoding of the
 * delegated blob. The exchange engine calls these on the thread that owns
 * the exchange; nothing here keeps state or logs.
 *
 * All integers are little-endian. Big numbers travel as unsigned
 * big-endian byte strings of a fixed width, left-padded with zero bytes.
 *
 *   header   [u32 signature 0x00445253 "SRD\0"][u8 msg_type][u8 seq_num]
 *            [u16 flags]
 *   Initiate [u32 ciphers][u16 key_size][u16 reserved]          16 bytes
 *   Offer    [u32 ciphers][u16 key_size][2 generator][key_size prime]
 *            [key_size public_key][32 nonce]          48 + 2 x key_size
 *   Accept   [u32 cipher][u16 key_size][u16 reserved]
 *            [key_size public_key][32 nonce][32 cbt][32 mac]
 *                                                      112 + key_size
 *   Confirm  [32 cbt][32 mac]                                   72 bytes
 *   Delegate [u32 size][size encrypted_blob][32 mac]       44 + size
 *
 * Blob plaintext (a multiple of 16 bytes): [u16 name length + 1]
 * [u16 type padding][u16 data length][u16 data padding][name, one byte per
 * character][0][type padding random bytes][data][data padding random
 * bytes], type padding = 16 - ((name length + 9) mod 16) and data padding
 * = 16 - (data length mod 16), each 1 to 16.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "utils/attributes.h"
#include "utils/secret.h"
#include "srd/srd_error.h"

namespace quor::srd
{

inline constexpr uint32_t SRD_SIGNATURE = 0x00445253u;
inline constexpr size_t SRD_HEADER_LENGTH = 8;

inline constexpr uint16_t SRD_FLAG_MAC = 0x0001;
inline constexpr uint16_t SRD_FLAG_CBT = 0x0002;
inline constexpr uint16_t SRD_FLAG_SKIP = 0x0004;

inline constexpr uint8_t SRD_INITIATE_MSG_ID = 1;
inline constexpr uint8_t SRD_OFFER_MSG_ID = 2;
inline constexpr uint8_t SRD_ACCEPT_MSG_ID = 3;
inline constexpr uint8_t SRD_CONFIRM_MSG_ID = 4;
inline constexpr uint8_t SRD_DELEGATE_MSG_ID = 5;

/* Width of the nonce, the channel-binding token and the MAC. */
inline constexpr size_t SRD_NONCE_LENGTH = 32;
inline constexpr size_t SRD_CBT_LENGTH = 32;
inline constexpr size_t SRD_MAC_LENGTH = 32;
/* Width of the generator on the wire. */
inline constexpr size_t SRD_GENERATOR_LENGTH = 2;
/* Largest encrypted_blob a receiver takes. */
inline constexpr uint32_t SRD_MAX_BLOB_LENGTH = 16384;

using SrdBytes32 = std::array<uint8_t, 32>;

struct SrdHeader
{
    uint32_t signature = SRD_SIGNATURE;
    uint8_t msg_type = 0;
    uint8_t seq_num = 0;
    uint16_t flags = 0;

    /* signature set, flags = 2 x cbt + mac. */
    static SrdHeader make(uint8_t msg_type, uint8_t seq_num, bool cbt, bool mac);
};

struct SrdInitiate
{
    SrdHeader header;
    uint32_t ciphers = 0;
    uint16_t key_size = 0;
    uint16_t reserved = 0;

    /* No SRD_FLAG_MAC; reserved 0. */
    static SrdInitiate make(uint8_t seq_num, bool cbt, uint32_t ciphers, uint16_t key_size);
};

struct SrdOffer
{
    SrdHeader header;
    uint32_t ciphers = 0;
    uint16_t key_size = 0;
    std::array<uint8_t, SRD_GENERATOR_LENGTH> generator{};
    std::vector<uint8_t> prime;      /* exactly key_size bytes */
    std::vector<uint8_t> public_key; /* exactly key_size bytes */
    SrdBytes32 nonce{};

    /* No SRD_FLAG_MAC. generator is left-padded to 2 bytes and prime and
     * public_key to key_size bytes (leading zero bytes of a wider value
     * are dropped first). Fails with Internal when a value does not fit its
     * field. */
    ORU_MUST_CHECK static bool make(uint8_t seq_num, bool cbt, uint32_t ciphers, uint16_t key_size,
                                    const uint8_t* generator, size_t generator_length,
                                    const uint8_t* prime, size_t prime_length,
                                    const uint8_t* public_key, size_t public_key_length,
                                    const SrdBytes32& nonce, SrdOffer* out, SrdError* error);
};

struct SrdAccept
{
    SrdHeader header;
    uint32_t cipher = 0;
    uint16_t key_size = 0;
    uint16_t reserved = 0;
    std::vector<uint8_t> public_key; /* exactly key_size bytes */
    SrdBytes32 nonce{};
    SrdBytes32 cbt{};
    SrdBytes32 mac{};

    /* SRD_FLAG_MAC set, mac zero until computed, reserved 0; public_key is
     * left-padded to key_size bytes (Internal when it does not fit). */
    ORU_MUST_CHECK static bool make(uint8_t seq_num, bool cbt_flag, uint32_t cipher,
                                    uint16_t key_size, const uint8_t* public_key,
                                    size_t public_key_length, const SrdBytes32& nonce,
                                    const SrdBytes32& cbt, SrdAccept* out, SrdError* error);
};

struct SrdConfirm
{
    SrdHeader header;
    SrdBytes32 cbt{};
    SrdBytes32 mac{};

    /* SRD_FLAG_MAC set, mac zero until computed. */
    static SrdConfirm make(uint8_t seq_num, bool cbt_flag, const SrdBytes32& cbt);
};

struct SrdDelegate
{
    SrdHeader header;
    uint32_t size = 0; /* equals encrypted_blob.size() */
    std::vector<uint8_t> encrypted_blob;
    SrdBytes32 mac{};

    /* SRD_FLAG_MAC set, mac zero until computed, size from the blob. The
     * sender does not limit the blob (a receiver refuses more than
     * SRD_MAX_BLOB_LENGTH); only a blob past u32 fails, with Internal. */
    ORU_MUST_CHECK static bool make(uint8_t seq_num, bool cbt_flag,
                                    std::vector<uint8_t> encrypted_blob, SrdDelegate* out,
                                    SrdError* error);
};

/* One of the five messages. */
class SrdMessage
{
public:
    using Variant = std::variant<SrdInitiate, SrdOffer, SrdAccept, SrdConfirm, SrdDelegate>;

    SrdMessage() = default;
    SrdMessage(SrdInitiate m) : v_(std::move(m)) {}
    SrdMessage(SrdOffer m) : v_(std::move(m)) {}
    SrdMessage(SrdAccept m) : v_(std::move(m)) {}
    SrdMessage(SrdConfirm m) : v_(std::move(m)) {}
    SrdMessage(SrdDelegate m) : v_(std::move(m)) {}

    /* Reads one message from the start of data (steps 1 to 3 and 5 of the
     * acceptance rules; validate() is step 4): Io "failed to fill whole
     * buffer" for any short read, InvalidSignature, UnknownMsgType,
     * InvalidDataLength for a Delegate size above SRD_MAX_BLOB_LENGTH or
     * fewer than 32 bytes left for a mac. The mac of an Accept, Confirm or
     * Delegate is the last 32 bytes of the buffer; bytes between the last
     * fixed field and it are skipped. Bytes after an Initiate or Offer are
     * ignored. Every length is checked against the bytes present before
     * anything is allocated. */
    ORU_MUST_CHECK static bool read(const uint8_t* data, size_t length, SrdMessage* out,
                                    SrdError* error);

    /* Appends the header and the fields in wire order. Fails with Internal
     * only when a variable field's length disagrees with key_size or size
     * (never for a message built by the constructors). */
    ORU_MUST_CHECK bool write(std::vector<uint8_t>* out, SrdError* error) const;

    /* SRD_FLAG_MAC must be clear on an Initiate and Offer and set on the
     * others (Proto "SRD_FLAG_MAC must not be set in message type N" /
     * "SRD_FLAG_MAC must be set in message type N"); an Initiate's key_size
     * must be 256, 512 or 1024 (InvalidKeySize). Nothing else is checked. */
    ORU_MUST_CHECK bool validate(SrdError* error) const;

    const SrdHeader& header() const;
    uint8_t msg_type() const { return header().msg_type; }
    uint32_t signature() const { return header().signature; }
    uint8_t seq_num() const { return header().seq_num; }
    bool has_mac() const { return (header().flags & SRD_FLAG_MAC) != 0; }
    bool has_cbt() const { return (header().flags & SRD_FLAG_CBT) != 0; }
    bool has_skip() const { return (header().flags & SRD_FLAG_SKIP) != 0; }

    /* The mac of an Accept, Confirm or Delegate; NULL for the others. */
    const SrdBytes32* mac() const;

    /* Sets the mac: Proto "No mac on an initiate message" / "No mac on an
     * offer message" for those two. */
    ORU_MUST_CHECK bool set_mac(const SrdBytes32& mac, SrdError* error);

    /* Sets SRD_FLAG_SKIP on an Initiate, Offer, Accept or Confirm; a
     * Delegate is left unchanged. */
    void set_skip_flag();

    Variant& variant() { return v_; }
    const Variant& variant() const { return v_; }

    /* The message as a given type, or NULL when it is another one. */
    template <typename T> T* as() { return std::get_if<T>(&v_); }
    template <typename T> const T* as() const { return std::get_if<T>(&v_); }

private:
    SrdHeader& header_mut();
    Variant v_;
};

/* Reads just the header at the start of data: Io when fewer than 8 bytes,
 * InvalidSignature for another signature. The MAC computation uses it on
 * transcript entries. */
ORU_MUST_CHECK bool SrdHeader_Read(const uint8_t* data, size_t length, SrdHeader* out,
                                   SrdError* error);

/* ---- Delegated blob ---- */

/* A named item of bytes. The name is held as UTF-8; on the wire each of its
 * characters is one byte, the low 8 bits of its code point, so names
 * outside ISO 8859-1 do not survive the trip. The data may be a secret: its
 * memory is wiped when it is released. */
class SrdBlob
{
public:
    SrdBlob() = default;
    SrdBlob(std::string blob_type, OruSecretBytes data)
        : blob_type_(std::move(blob_type)), data_(std::move(data))
    {
    }
    SrdBlob(std::string blob_type, const uint8_t* data, size_t length)
        : blob_type_(std::move(blob_type)), data_(data, data + length)
    {
    }

    const std::string& blob_type() const { return blob_type_; }
    const OruSecretBytes& data() const { return data_; }
    std::string blob_type_copy() const { return blob_type_; }
    OruSecretBytes data_copy() const { return data_; }

    /* The plaintext encoding (header comment), fillers from the program's
     * random source. Rng when it fails; InvalidCstr when the name is not
     * UTF-8; BlobFormatError when the name has more than 65534 characters
     * or the data more than 65535 bytes (they must fit their u16 fields). */
    ORU_MUST_CHECK bool encode(OruSecretBytes* out, SrdError* error) const;

    /* Decodes an encoding; any short read gives Io "failed to fill whole
     * buffer" (a type size of 0 asks for 65535 name bytes). The terminator
     * and fillers are skipped unchecked; bytes after the data padding are
     * ignored. */
    ORU_MUST_CHECK static bool decode(const uint8_t* data, size_t length, SrdBlob* out,
                                      SrdError* error);

private:
    std::string blob_type_;
    OruSecretBytes data_;
};

/* A user name and a password; the password is wiped when the record goes. */
class CredentialBlob
{
public:
    CredentialBlob(std::string username, std::string password);
    ~CredentialBlob();
    CredentialBlob(const CredentialBlob&) = default;
    CredentialBlob& operator=(const CredentialBlob&) = default;
    const std::string& username() const { return username_; }
    const std::string& password() const { return password_; }

private:
    std::string username_;
    std::string password_;
};

/* The typed blobs of a user name and a password. */
class BasicBlob : public CredentialBlob
{
public:
    static constexpr const char* TYPE_NAME = "Basic";
    using CredentialBlob::CredentialBlob;
    static const char* blob_type() { return TYPE_NAME; }
};

class LogonBlob : public CredentialBlob
{
public:
    static constexpr const char* TYPE_NAME = "Logon";
    using CredentialBlob::CredentialBlob;
    static const char* blob_type() { return TYPE_NAME; }
};

} // namespace quor::srd
