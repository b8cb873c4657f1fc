/*
 * Strict UTF-8 decoding and validation (see utf8.h), after the table of
 * well-formed byte sequences in the Unicode standard: the lead byte fixes
 * the length and the range of the second byte, every later byte is a plain
 * continuation byte.
 */
#include "utils/utf8.h"

#include "utils/string.h"

int OruUtf8_Decode(const uint8_t* bytes, size_t length, uint32_t* codePoint)
{
    if (!bytes || length == 0)
        return 0;
    const uint8_t lead = bytes[0];
    /* The lead table refuses continuation bytes, 0xC0-0xC1 (overlong
     * two-byte forms) and 0xF5-0xFF (past U+10FFFF). */
    const int count = OruString_GetUtf8SeqLen(lead);
    if (count == 0 || length < static_cast<size_t>(count))
        return 0;
    uint8_t low = 0x80;
    uint8_t high = 0xBF;
    if (lead == 0xE0)
        low = 0xA0; /* overlong three-byte forms */
    else if (lead == 0xED)
        high = 0x9F; /* surrogates */
    else if (lead == 0xF0)
        low = 0x90; /* overlong four-byte forms */
    else if (lead == 0xF4)
        high = 0x8F; /* past U+10FFFF */
    static const uint8_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    uint32_t code = lead & kLeadMask[count];
    for (int i = 1; i < count; i++)
    {
        const uint8_t next = bytes[i];
        if (next < low || next > high)
            return 0;
        code = (code << 6) | (next & 0x3Fu);
        low = 0x80;
        high = 0xBF;
    }
    if (codePoint)
        *codePoint = code;
    return count;
}

BOOL OruUtf8_IsValid(const char* text, size_t length)
{
    if (!text)
        return length == 0 ? TRUE : FALSE;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    size_t i = 0;
    while (i < length)
    {
        if (bytes[i] < 0x80)
        {
            i++;
            continue;
        }
        const int count = OruUtf8_Decode(bytes + i, length - i, nullptr);
        if (count == 0)
            return FALSE;
        i += static_cast<size_t>(count);
    }
    return TRUE;
}

std::string OruUtf8_Sanitize(const char* text, size_t length)
{
    std::string out;
    if (!text)
        return out;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text);
    size_t at = 0;
    while (at < length)
    {
        const int count = OruUtf8_Decode(bytes + at, length - at, nullptr);
        if (count > 0)
        {
            out.append(text + at, static_cast<size_t>(count));
            at += static_cast<size_t>(count);
        }
        else
        {
            out += "\xEF\xBF\xBD";
            at++;
        }
    }
    return out;
}
