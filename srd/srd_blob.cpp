/*
 * Plaintext encoding of the delegated blob and the two typed blobs. The
 * encoding holds credentials, so every buffer that carries it wipes itself.
 */
#include "srd/srd_message.h"

#include "srd/srd_cipher.h"
#include "srd/srd_wire.h"
#include "utils/utf8.h"

namespace quor::srd
{

namespace
{

/* Largest name that fits the u16 type size (name length + 1). */
constexpr size_t kMaxNameLength = 65534;
constexpr size_t kMaxDataLength = 65535;

/* Strict UTF-8 to code points: overlong forms, surrogates and values past
 * U+10FFFF are refused. */
bool DecodeUtf8(const std::string& text, std::vector<uint32_t>* out)
{
    out->clear();
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    size_t i = 0;
    while (i < text.size())
    {
        uint32_t code = 0;
        const int count = OruUtf8_Decode(bytes + i, text.size() - i, &code);
        if (count == 0)
            return false;
        out->push_back(code);
        i += static_cast<size_t>(count);
    }
    return true;
}

/* A code point below 256 as UTF-8. */
void AppendLatin1(std::string* out, uint8_t c)
{
    if (c < 0x80)
        out->push_back(static_cast<char>(c));
    else
    {
        out->push_back(static_cast<char>(0xC0 | (c >> 6)));
        out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

} // namespace

bool SrdBlob::encode(OruSecretBytes* out, SrdError* error) const
{
    std::vector<uint32_t> name;
    if (!DecodeUtf8(blob_type_, &name))
        return SrdError_Set(error, SrdError(SrdErrorKind::InvalidCstr));
    if (name.size() > kMaxNameLength || data_.size() > kMaxDataLength)
        return SrdError_Set(error, SrdError(SrdErrorKind::BlobFormatError));

    const size_t name_length = name.size();
    const size_t type_padding = 16 - ((name_length + 9) % 16);
    const size_t data_padding = 16 - (data_.size() % 16);

    uint8_t filler[16];
    OruSecretBytes encoded;
    encoded.reserve(8 + name_length + 1 + type_padding + data_.size() + data_padding);
    SrdVectorWriter<OruSecretBytes> w(&encoded);
    w.u16(static_cast<uint16_t>(name_length + 1));
    w.u16(static_cast<uint16_t>(type_padding));
    w.u16(static_cast<uint16_t>(data_.size()));
    w.u16(static_cast<uint16_t>(data_padding));
    for (uint32_t c : name)
        w.u8(static_cast<uint8_t>(c & 0xFF));
    w.u8(0);
    if (!fill_random(filler, type_padding, error))
        return false;
    w.bytes(filler, type_padding);
    w.bytes(data_.data(), data_.size());
    if (!fill_random(filler, data_padding, error))
        return false;
    w.bytes(filler, data_padding);
    *out = std::move(encoded);
    return true;
}

bool SrdBlob::decode(const uint8_t* data, size_t length, SrdBlob* out, SrdError* error)
{
    SrdReader r(data, length);
    uint16_t type_size = 0;
    uint16_t type_padding = 0;
    uint16_t data_size = 0;
    uint16_t data_padding = 0;
    if (!r.u16(&type_size) || !r.u16(&type_padding) || !r.u16(&data_size) || !r.u16(&data_padding))
        return SrdError_Set(error, SrdError_Io());

    /* A type size of 0 wraps to 65535 name bytes, which no accepted blob
     * holds, so it fails as a short read. */
    const uint16_t name_length = static_cast<uint16_t>(type_size - 1);
    std::vector<uint8_t> name_bytes;
    if (!r.vector(name_length, &name_bytes))
        return SrdError_Set(error, SrdError_Io());
    if (!r.skip(1) || !r.skip(type_padding))
        return SrdError_Set(error, SrdError_Io());
    OruSecretBytes blob_data;
    if (!r.vector(data_size, &blob_data) || !r.skip(data_padding))
        return SrdError_Set(error, SrdError_Io());

    std::string name;
    name.reserve(name_bytes.size() * 2);
    for (uint8_t b : name_bytes)
        AppendLatin1(&name, b);
    *out = SrdBlob(std::move(name), std::move(blob_data));
    return true;
}

/* ---- Typed blobs ---- */

CredentialBlob::CredentialBlob(std::string username, std::string password)
    : username_(std::move(username)), password_(std::move(password))
{
}

CredentialBlob::~CredentialBlob() { OruSecret_Wipe(password_.data(), password_.size()); }

} // namespace quor::srd
