/*
 * Helpers of the delegation package's unit tests: hexadecimal text to
 * bytes and back. Test code only.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quor::srd_test
{

inline std::vector<uint8_t> Hex(const std::string& text)
{
    auto digit = [](char c) -> int
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return c - 'A' + 10;
    };
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<uint8_t>(digit(text[i]) << 4 | digit(text[i + 1])));
    return out;
}

inline std::string ToHex(const uint8_t* data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; i++)
    {
        out.push_back(digits[data[i] >> 4]);
        out.push_back(digits[data[i] & 15]);
    }
    return out;
}

template <typename Vector> std::string ToHex(const Vector& v) { return ToHex(v.data(), v.size()); }

} // namespace quor::srd_test
