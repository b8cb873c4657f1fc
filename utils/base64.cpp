/*
 * Base64 in both alphabets, strict on decoding.
 */
#include "utils/base64.h"

#include <climits>
#include <cstdint>

namespace quor::base64
{

namespace
{

constexpr char kStandard[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrlSafe[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

const char* Digits(Alphabet alphabet)
{
    return alphabet == Alphabet::UrlSafe ? kUrlSafe : kStandard;
}

/* The 6-bit value of c in the alphabet, -1 for any other character. */
int DigitValue(char c, Alphabet alphabet)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    const char* digits = Digits(alphabet);
    if (c == digits[62])
        return 62;
    if (c == digits[63])
        return 63;
    return -1;
}

/* The data characters of text (a standard text without its padding),
 * nothing when the padding is wrong. The URL-safe form has none, so its
 * "=" is refused later as a character outside the alphabet. */
std::optional<std::string_view> DataOf(std::string_view text, Alphabet alphabet)
{
    if (alphabet == Alphabet::UrlSafe)
        return text;
    if (text.size() % 4 != 0)
        return std::nullopt;
    size_t length = text.size();
    for (int pad = 0; pad < 2 && length > 0 && text[length - 1] == '='; pad++)
        length--;
    return text.substr(0, length);
}

size_t DecodedLength(size_t characters) { return characters / 4 * 3 + (characters % 4) * 3 / 4; }

/* Decodes the data characters into out (room for DecodedLength bytes);
 * false for a character outside the alphabet or a lone last character.
 * With out NULL it only checks. */
bool DecodeInto(std::string_view data, Alphabet alphabet, uint8_t* out)
{
    if (data.size() % 4 == 1)
        return false;
    uint32_t group = 0;
    int bits = 0;
    size_t written = 0;
    for (const char c : data)
    {
        const int value = DigitValue(c, alphabet);
        if (value < 0)
            return false;
        group = (group << 6) | static_cast<uint32_t>(value);
        bits += 6;
        if (bits >= 8)
        {
            bits -= 8;
            if (out)
                out[written] = static_cast<uint8_t>(group >> bits);
            written++;
            group &= (1u << bits) - 1;
        }
    }
    return true;
}

/* Writes the encoded_length characters of bytes to out. */
void EncodeInto(std::span<const uint8_t> bytes, Alphabet alphabet, char* out)
{
    const char* digits = Digits(alphabet);
    size_t at = 0;
    for (size_t i = 0; i < bytes.size(); i += 3)
    {
        const size_t take = bytes.size() - i < 3 ? bytes.size() - i : 3;
        uint32_t group = uint32_t{bytes[i]} << 16;
        if (take > 1)
            group |= uint32_t{bytes[i + 1]} << 8;
        if (take > 2)
            group |= bytes[i + 2];
        /* take bytes give take + 1 characters; the standard form pads the
         * group to four. */
        for (size_t k = 0; k <= take; k++)
            out[at++] = digits[(group >> (18 - 6 * k)) & 63];
        if (alphabet == Alphabet::Standard)
            for (size_t k = take + 1; k < 4; k++)
                out[at++] = '=';
    }
}

} // namespace

std::optional<size_t> encoded_length(size_t count, Alphabet alphabet)
{
    if (count / 3 > (SIZE_MAX - 4) / 4)
        return std::nullopt;
    const size_t rest = count % 3;
    if (rest == 0)
        return count / 3 * 4;
    return count / 3 * 4 + (alphabet == Alphabet::Standard ? 4 : rest + 1);
}

std::string encode(std::span<const uint8_t> bytes, Alphabet alphabet)
{
    std::string text(*encoded_length(bytes.size(), alphabet), '\0');
    EncodeInto(bytes, alphabet, text.data());
    return text;
}

std::optional<std::vector<uint8_t>> decode(std::string_view text, Alphabet alphabet)
{
    const auto data = DataOf(text, alphabet);
    if (!data || !DecodeInto(*data, alphabet, nullptr))
        return std::nullopt;
    std::vector<uint8_t> bytes(DecodedLength(data->size()));
    (void)DecodeInto(*data, alphabet, bytes.data());
    return bytes;
}

namespace
{

int EncodeExport(const uint8_t* bytes, size_t count, char* buffer, size_t size, Alphabet alphabet)
{
    if (!bytes && count > 0)
        return -1;
    const auto length = encoded_length(count, alphabet);
    if (!length || *length >= static_cast<size_t>(INT_MAX))
        return -1;
    if (!buffer)
        return static_cast<int>(*length + 1);
    if (size < *length + 1)
        return -1;
    EncodeInto({bytes, count}, alphabet, buffer);
    buffer[*length] = '\0';
    return static_cast<int>(*length + 1);
}

int DecodeExport(const char* text, size_t length, uint8_t* buffer, size_t size, Alphabet alphabet)
{
    if (!text && length > 0)
        return -1;
    const auto data = DataOf(std::string_view(text ? text : "", length), alphabet);
    if (!data || !DecodeInto(*data, alphabet, nullptr))
        return -1;
    const size_t decoded = DecodedLength(data->size());
    if (decoded >= static_cast<size_t>(INT_MAX))
        return -1;
    if (!buffer)
        return static_cast<int>(decoded + 1);
    if (size < decoded + 1)
        return -1;
    (void)DecodeInto(*data, alphabet, buffer);
    buffer[decoded] = 0;
    return static_cast<int>(decoded + 1);
}

} // namespace

} // namespace quor::base64

int OruBase64_EncodeUrlSafe(const uint8_t* bytes, size_t count, char* buffer, size_t size)
{
    return quor::base64::EncodeExport(bytes, count, buffer, size, quor::base64::Alphabet::UrlSafe);
}

int OruBase64_DecodeUrlSafe(const char* text, size_t length, uint8_t* buffer, size_t size)
{
    return quor::base64::DecodeExport(text, length, buffer, size, quor::base64::Alphabet::UrlSafe);
}

int OruBase64_Encode(const uint8_t* bytes, size_t count, char* buffer, size_t size)
{
    return quor::base64::EncodeExport(bytes, count, buffer, size, quor::base64::Alphabet::Standard);
}

int OruBase64_Decode(const char* text, size_t length, uint8_t* buffer, size_t size)
{
    return quor::base64::DecodeExport(text, length, buffer, size, quor::base64::Alphabet::Standard);
}
