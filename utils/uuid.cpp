/*
 * The UUID of the service layer and the relay code: field view and text
 * form.
 */
#include "utils/uuid.h"

#include "utils/random.h"
#include "utils/string.h"

namespace quor
{

namespace
{

constexpr char kDigits[] = "0123456789abcdef";

bool IsHyphenAt(size_t index) { return index == 8 || index == 13 || index == 18 || index == 23; }

} // namespace

std::optional<Uuid> Uuid::parse(std::string_view text)
{
    if (text.size() != 36)
        return std::nullopt;
    Bytes bytes{};
    size_t out = 0;
    for (size_t i = 0; i < text.size();)
    {
        if (IsHyphenAt(i))
        {
            if (text[i] != '-')
                return std::nullopt;
            i++;
            continue;
        }
        const int high = OruString_HexDigitValue(text[i]);
        const int low = OruString_HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0 || IsHyphenAt(i + 1))
            return std::nullopt;
        bytes[out++] = static_cast<uint8_t>(high * 16 + low);
        i += 2;
    }
    return from_bytes(bytes);
}

std::optional<Uuid> Uuid::parse_any_form(std::string_view text)
{
    constexpr std::string_view kUrn = "urn:uuid:";
    if (text.size() == kUrn.size() + 36 && text.substr(0, kUrn.size()) == kUrn)
        return parse(text.substr(kUrn.size()));
    if (text.size() != 32)
        return parse(text);
    Bytes bytes{};
    for (size_t i = 0; i < bytes.size(); i++)
    {
        const int high = OruString_HexDigitValue(text[2 * i]);
        const int low = OruString_HexDigitValue(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        bytes[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return from_bytes(bytes);
}

Uuid Uuid::new_v4()
{
    Bytes bytes{};
    if (!OruRandom_Bytes(bytes.data(), bytes.size()))
        return Uuid();
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
    return from_bytes(bytes);
}

Uuid::Fields Uuid::as_fields() const
{
    Fields fields{};
    fields.d1 = (uint32_t{bytes_[0]} << 24) | (uint32_t{bytes_[1]} << 16) |
                (uint32_t{bytes_[2]} << 8) | uint32_t{bytes_[3]};
    fields.d2 = static_cast<uint16_t>((bytes_[4] << 8) | bytes_[5]);
    fields.d3 = static_cast<uint16_t>((bytes_[6] << 8) | bytes_[7]);
    for (size_t i = 0; i < 8; i++)
        fields.d4[i] = bytes_[8 + i];
    return fields;
}

Uuid Uuid::from_fields(const Fields& fields)
{
    Uuid uuid;
    for (size_t i = 0; i < 4; i++)
        uuid.bytes_[i] = static_cast<uint8_t>(fields.d1 >> (24 - 8 * i));
    uuid.bytes_[4] = static_cast<uint8_t>(fields.d2 >> 8);
    uuid.bytes_[5] = static_cast<uint8_t>(fields.d2);
    uuid.bytes_[6] = static_cast<uint8_t>(fields.d3 >> 8);
    uuid.bytes_[7] = static_cast<uint8_t>(fields.d3);
    for (size_t i = 0; i < 8; i++)
        uuid.bytes_[8 + i] = fields.d4[i];
    return uuid;
}

std::string Uuid::to_string() const
{
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < bytes_.size(); i++)
    {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text.push_back('-');
        text.push_back(kDigits[bytes_[i] >> 4]);
        text.push_back(kDigits[bytes_[i] & 0x0F]);
    }
    return text;
}

} // namespace quor
