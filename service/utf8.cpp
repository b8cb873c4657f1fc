/*
 * Strict UTF-8 validation (the well-formed byte sequences of Unicode's
 * table 3-7).
 */
#include "service/utf8.h"

#include <cstddef>
#include <cstdint>

namespace quor::utf8
{

bool is_valid(std::string_view bytes)
{
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    const size_t n = bytes.size();
    size_t i = 0;
    while (i < n)
    {
        const uint8_t lead = p[i];
        if (lead < 0x80)
        {
            i++;
            continue;
        }
        size_t extra = 0;
        uint8_t low = 0x80;
        uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF)
            extra = 1;
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            extra = 2;
            if (lead == 0xE0)
                low = 0xA0; /* no overlong three-byte forms */
            else if (lead == 0xED)
                high = 0x9F; /* no surrogates */
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            extra = 3;
            if (lead == 0xF0)
                low = 0x90; /* no overlong four-byte forms */
            else if (lead == 0xF4)
                high = 0x8F; /* nothing past U+10FFFF */
        }
        else
            return false;
        if (n - i <= extra)
            return false;
        if (p[i + 1] < low || p[i + 1] > high)
            return false;
        for (size_t k = 2; k <= extra; k++)
        {
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return false;
        }
        i += extra + 1;
    }
    return true;
}

} // namespace quor::utf8
