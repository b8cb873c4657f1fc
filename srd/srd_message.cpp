/*
 * Reading, writing and checking the five messages of the delegation
 * exchange. Every read is bounded by the bytes present: a length field is
 * compared with what remains before a vector is sized from it.
 */
#include "srd/srd_message.h"

#include <cstring>

#include "srd/srd_wire.h"

namespace quor::srd
{

/* ---- Header ---- */

SrdHeader SrdHeader::make(uint8_t msg_type, uint8_t seq_num, bool cbt, bool mac)
{
    SrdHeader header;
    header.signature = SRD_SIGNATURE;
    header.msg_type = msg_type;
    header.seq_num = seq_num;
    header.flags = static_cast<uint16_t>((cbt ? SRD_FLAG_CBT : 0) | (mac ? SRD_FLAG_MAC : 0));
    return header;
}

namespace
{

bool ReadHeader(SrdReader* reader, SrdHeader* out, SrdError* error)
{
    uint32_t signature = 0;
    if (!reader->u32(&signature))
        return SrdError_Set(error, SrdError_Io());
    if (signature != SRD_SIGNATURE)
        return SrdError_Set(error, SrdError(SrdErrorKind::InvalidSignature));
    out->signature = signature;
    if (!reader->u8(&out->msg_type) || !reader->u8(&out->seq_num) || !reader->u16(&out->flags))
        return SrdError_Set(error, SrdError_Io());
    return true;
}

void WriteHeader(SrdWriter* writer, const SrdHeader& header)
{
    writer->u32(header.signature);
    writer->u8(header.msg_type);
    writer->u8(header.seq_num);
    writer->u16(header.flags);
}

/* Left-pads value to width bytes after dropping its leading zero bytes. */
bool PadTo(const uint8_t* value, size_t length, size_t width, uint8_t* out)
{
    while (length > 0 && value[0] == 0)
    {
        ++value;
        --length;
    }
    if (length > width)
        return false;
    memset(out, 0, width - length);
    if (length)
        memcpy(out + (width - length), value, length);
    return true;
}

bool PadTo(const uint8_t* value, size_t length, size_t width, std::vector<uint8_t>* out)
{
    out->assign(width, 0);
    return PadTo(value, length, width, out->data());
}

/* The trailing mac: the last 32 of the remaining bytes; those between the
 * last fixed field and it are skipped. */
bool ReadTrailingMac(SrdReader* reader, SrdBytes32* mac, SrdError* error)
{
    if (reader->remaining() < SRD_MAC_LENGTH)
        return SrdError_Set(error, SrdError(SrdErrorKind::InvalidDataLength));
    /* The length was checked above. */
    (void)reader->skip(reader->remaining() - SRD_MAC_LENGTH);
    (void)reader->bytes(mac->data(), SRD_MAC_LENGTH);
    return true;
}

bool ReadInitiate(SrdReader* r, SrdInitiate* m, SrdError* error)
{
    if (!r->u32(&m->ciphers) || !r->u16(&m->key_size) || !r->u16(&m->reserved))
        return SrdError_Set(error, SrdError_Io());
    return true;
}

bool ReadOffer(SrdReader* r, SrdOffer* m, SrdError* error)
{
    if (!r->u32(&m->ciphers) || !r->u16(&m->key_size) ||
        !r->bytes(m->generator.data(), SRD_GENERATOR_LENGTH) ||
        !r->vector(m->key_size, &m->prime) || !r->vector(m->key_size, &m->public_key) ||
        !r->bytes(m->nonce.data(), SRD_NONCE_LENGTH))
        return SrdError_Set(error, SrdError_Io());
    return true;
}

bool ReadAccept(SrdReader* r, SrdAccept* m, SrdError* error)
{
    if (!r->u32(&m->cipher) || !r->u16(&m->key_size) || !r->u16(&m->reserved) ||
        !r->vector(m->key_size, &m->public_key) || !r->bytes(m->nonce.data(), SRD_NONCE_LENGTH) ||
        !r->bytes(m->cbt.data(), SRD_CBT_LENGTH))
        return SrdError_Set(error, SrdError_Io());
    return ReadTrailingMac(r, &m->mac, error);
}

bool ReadConfirm(SrdReader* r, SrdConfirm* m, SrdError* error)
{
    if (!r->bytes(m->cbt.data(), SRD_CBT_LENGTH))
        return SrdError_Set(error, SrdError_Io());
    return ReadTrailingMac(r, &m->mac, error);
}

bool ReadDelegate(SrdReader* r, SrdDelegate* m, SrdError* error)
{
    if (!r->u32(&m->size))
        return SrdError_Set(error, SrdError_Io());
    if (m->size > SRD_MAX_BLOB_LENGTH)
        return SrdError_Set(error, SrdError(SrdErrorKind::InvalidDataLength));
    if (!r->vector(m->size, &m->encrypted_blob))
        return SrdError_Set(error, SrdError_Io());
    return ReadTrailingMac(r, &m->mac, error);
}

} // namespace

bool SrdHeader_Read(const uint8_t* data, size_t length, SrdHeader* out, SrdError* error)
{
    SrdReader reader(data, length);
    return ReadHeader(&reader, out, error);
}

/* ---- Constructors ---- */

SrdInitiate SrdInitiate::make(uint8_t seq_num, bool cbt, uint32_t ciphers, uint16_t key_size)
{
    SrdInitiate m;
    m.header = SrdHeader::make(SRD_INITIATE_MSG_ID, seq_num, cbt, false);
    m.ciphers = ciphers;
    m.key_size = key_size;
    m.reserved = 0;
    return m;
}

bool SrdOffer::make(uint8_t seq_num, bool cbt, uint32_t ciphers, uint16_t key_size,
                    const uint8_t* generator, size_t generator_length, const uint8_t* prime,
                    size_t prime_length, const uint8_t* public_key, size_t public_key_length,
                    const SrdBytes32& nonce, SrdOffer* out, SrdError* error)
{
    SrdOffer m;
    m.header = SrdHeader::make(SRD_OFFER_MSG_ID, seq_num, cbt, false);
    m.ciphers = ciphers;
    m.key_size = key_size;
    if (!PadTo(generator, generator_length, SRD_GENERATOR_LENGTH, m.generator.data()))
        return SrdError_Set(error, SrdError_Internal("generator wider than its field"));
    if (!PadTo(prime, prime_length, key_size, &m.prime))
        return SrdError_Set(error, SrdError_Internal("prime wider than the key size"));
    if (!PadTo(public_key, public_key_length, key_size, &m.public_key))
        return SrdError_Set(error, SrdError_Internal("public key wider than the key size"));
    m.nonce = nonce;
    *out = std::move(m);
    return true;
}

bool SrdAccept::make(uint8_t seq_num, bool cbt_flag, uint32_t cipher, uint16_t key_size,
                     const uint8_t* public_key, size_t public_key_length, const SrdBytes32& nonce,
                     const SrdBytes32& cbt, SrdAccept* out, SrdError* error)
{
    SrdAccept m;
    m.header = SrdHeader::make(SRD_ACCEPT_MSG_ID, seq_num, cbt_flag, true);
    m.cipher = cipher;
    m.key_size = key_size;
    m.reserved = 0;
    if (!PadTo(public_key, public_key_length, key_size, &m.public_key))
        return SrdError_Set(error, SrdError_Internal("public key wider than the key size"));
    m.nonce = nonce;
    m.cbt = cbt;
    m.mac.fill(0);
    *out = std::move(m);
    return true;
}

SrdConfirm SrdConfirm::make(uint8_t seq_num, bool cbt_flag, const SrdBytes32& cbt)
{
    SrdConfirm m;
    m.header = SrdHeader::make(SRD_CONFIRM_MSG_ID, seq_num, cbt_flag, true);
    m.cbt = cbt;
    m.mac.fill(0);
    return m;
}

bool SrdDelegate::make(uint8_t seq_num, bool cbt_flag, std::vector<uint8_t> encrypted_blob,
                       SrdDelegate* out, SrdError* error)
{
    if (encrypted_blob.size() > UINT32_MAX)
        return SrdError_Set(error, SrdError_Internal("blob too large"));
    SrdDelegate m;
    m.header = SrdHeader::make(SRD_DELEGATE_MSG_ID, seq_num, cbt_flag, true);
    m.size = static_cast<uint32_t>(encrypted_blob.size());
    m.encrypted_blob = std::move(encrypted_blob);
    m.mac.fill(0);
    *out = std::move(m);
    return true;
}

/* ---- SrdMessage ---- */

bool SrdMessage::read(const uint8_t* data, size_t length, SrdMessage* out, SrdError* error)
{
    SrdReader reader(data, length);
    SrdHeader header;
    if (!ReadHeader(&reader, &header, error))
        return false;
    switch (header.msg_type)
    {
    case SRD_INITIATE_MSG_ID:
    {
        SrdInitiate m;
        m.header = header;
        if (!ReadInitiate(&reader, &m, error))
            return false;
        *out = SrdMessage(std::move(m));
        return true;
    }
    case SRD_OFFER_MSG_ID:
    {
        SrdOffer m;
        m.header = header;
        if (!ReadOffer(&reader, &m, error))
            return false;
        *out = SrdMessage(std::move(m));
        return true;
    }
    case SRD_ACCEPT_MSG_ID:
    {
        SrdAccept m;
        m.header = header;
        if (!ReadAccept(&reader, &m, error))
            return false;
        *out = SrdMessage(std::move(m));
        return true;
    }
    case SRD_CONFIRM_MSG_ID:
    {
        SrdConfirm m;
        m.header = header;
        if (!ReadConfirm(&reader, &m, error))
            return false;
        *out = SrdMessage(std::move(m));
        return true;
    }
    case SRD_DELEGATE_MSG_ID:
    {
        SrdDelegate m;
        m.header = header;
        if (!ReadDelegate(&reader, &m, error))
            return false;
        *out = SrdMessage(std::move(m));
        return true;
    }
    default:
        return SrdError_Set(error, SrdError(SrdErrorKind::UnknownMsgType));
    }
}

bool SrdMessage::write(std::vector<uint8_t>* out, SrdError* error) const
{
    SrdWriter w(out);
    if (const auto* m = as<SrdInitiate>())
    {
        WriteHeader(&w, m->header);
        w.u32(m->ciphers);
        w.u16(m->key_size);
        w.u16(m->reserved);
        return true;
    }
    if (const auto* m = as<SrdOffer>())
    {
        if (m->prime.size() != m->key_size || m->public_key.size() != m->key_size)
            return SrdError_Set(error, SrdError_Internal("offer fields disagree with key size"));
        WriteHeader(&w, m->header);
        w.u32(m->ciphers);
        w.u16(m->key_size);
        w.bytes(m->generator.data(), m->generator.size());
        w.bytes(m->prime.data(), m->prime.size());
        w.bytes(m->public_key.data(), m->public_key.size());
        w.bytes(m->nonce.data(), m->nonce.size());
        return true;
    }
    if (const auto* m = as<SrdAccept>())
    {
        if (m->public_key.size() != m->key_size)
            return SrdError_Set(error, SrdError_Internal("accept key disagrees with key size"));
        WriteHeader(&w, m->header);
        w.u32(m->cipher);
        w.u16(m->key_size);
        w.u16(m->reserved);
        w.bytes(m->public_key.data(), m->public_key.size());
        w.bytes(m->nonce.data(), m->nonce.size());
        w.bytes(m->cbt.data(), m->cbt.size());
        w.bytes(m->mac.data(), m->mac.size());
        return true;
    }
    if (const auto* m = as<SrdConfirm>())
    {
        WriteHeader(&w, m->header);
        w.bytes(m->cbt.data(), m->cbt.size());
        w.bytes(m->mac.data(), m->mac.size());
        return true;
    }
    const auto* m = as<SrdDelegate>();
    if (m->encrypted_blob.size() != m->size)
        return SrdError_Set(error, SrdError_Internal("delegate size disagrees with its blob"));
    WriteHeader(&w, m->header);
    w.u32(m->size);
    w.bytes(m->encrypted_blob.data(), m->encrypted_blob.size());
    w.bytes(m->mac.data(), m->mac.size());
    return true;
}

bool SrdMessage::validate(SrdError* error) const
{
    uint8_t type = msg_type();
    bool mac_expected = type != SRD_INITIATE_MSG_ID && type != SRD_OFFER_MSG_ID;
    if (has_mac() && !mac_expected)
        return SrdError_Set(error, SrdError_Proto("SRD_FLAG_MAC must not be set in message type " +
                                                  std::to_string(type)));
    if (!has_mac() && mac_expected)
        return SrdError_Set(error, SrdError_Proto("SRD_FLAG_MAC must be set in message type " +
                                                  std::to_string(type)));
    if (const auto* m = as<SrdInitiate>())
    {
        if (m->key_size != 256 && m->key_size != 512 && m->key_size != 1024)
            return SrdError_Set(error, SrdError(SrdErrorKind::InvalidKeySize));
    }
    return true;
}

const SrdHeader& SrdMessage::header() const
{
    return std::visit([](const auto& m) -> const SrdHeader& { return m.header; }, v_);
}

SrdHeader& SrdMessage::header_mut()
{
    return std::visit([](auto& m) -> SrdHeader& { return m.header; }, v_);
}

const SrdBytes32* SrdMessage::mac() const
{
    if (const auto* m = as<SrdAccept>())
        return &m->mac;
    if (const auto* m = as<SrdConfirm>())
        return &m->mac;
    if (const auto* m = as<SrdDelegate>())
        return &m->mac;
    return nullptr;
}

bool SrdMessage::set_mac(const SrdBytes32& mac, SrdError* error)
{
    if (as<SrdInitiate>())
        return SrdError_Set(error, SrdError_Proto("No mac on an initiate message"));
    if (as<SrdOffer>())
        return SrdError_Set(error, SrdError_Proto("No mac on an offer message"));
    if (auto* m = as<SrdAccept>())
        m->mac = mac;
    else if (auto* m = as<SrdConfirm>())
        m->mac = mac;
    else if (auto* m = as<SrdDelegate>())
        m->mac = mac;
    return true;
}

void SrdMessage::set_skip_flag()
{
    if (as<SrdDelegate>())
        return;
    header_mut().flags |= SRD_FLAG_SKIP;
}

} // namespace quor::srd
