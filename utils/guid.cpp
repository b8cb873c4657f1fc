/*
 * GUID generation, comparison and text conversion. Called from any thread;
 * the only shared resource is the platform layer's random generator, which
 * guards itself.
 */
#include "utils/guid.h"

#include "utils/string.h"

#include <cstring>

#include "utils/random.h"

static_assert(sizeof(GUID) == 16, "a GUID is 16 bytes in memory and on the wire");

namespace
{

const GUID kNilGuid = {};

int CompareUnsigned(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

/* Reads count hex digits, most significant first; the caller has checked
 * that each one is a digit. */
uint32_t ReadHex(const char* text, size_t count)
{
    uint32_t value = 0;
    for (size_t i = 0; i < count; i++)
        value = (value << 4) | static_cast<uint32_t>(OruString_HexDigitValue(text[i]));
    return value;
}

bool IsHyphenPosition(size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

} // namespace

BOOL OruGuid_Generate(GUID* guid)
{
    if (!guid)
        return FALSE;
    return OruRandom_Bytes(guid, sizeof(GUID));
}

BOOL OruGuid_Copy(GUID* dst, const GUID* src)
{
    if (!dst || !src)
        return FALSE;
    memmove(dst, src, sizeof(GUID));
    return TRUE;
}

BOOL OruGuid_SetNil(GUID* guid)
{
    if (!guid)
        return FALSE;
    memset(guid, 0, sizeof(GUID));
    return TRUE;
}

BOOL OruGuid_IsNil(const GUID* guid) { return OruGuid_Compare(guid, nullptr) == 0 ? TRUE : FALSE; }

BOOL OruGuid_IsEqual(const GUID* a, const GUID* b)
{
    return OruGuid_Compare(a, b) == 0 ? TRUE : FALSE;
}

int OruGuid_Compare(const GUID* a, const GUID* b)
{
    if (!a)
        a = &kNilGuid;
    if (!b)
        b = &kNilGuid;

    if (int c = CompareUnsigned(a->Data1, b->Data1))
        return c;
    if (int c = CompareUnsigned(a->Data2, b->Data2))
        return c;
    if (int c = CompareUnsigned(a->Data3, b->Data3))
        return c;
    for (size_t i = 0; i < sizeof(a->Data4); i++)
    {
        if (int c = CompareUnsigned(a->Data4[i], b->Data4[i]))
            return c;
    }
    return 0;
}

BOOL OruGuid_BinToStr(const GUID* guid, char* buffer, uint32_t flags)
{
    if (!guid || !buffer)
        return FALSE;

    /* Same text as "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x" (or its
     * %X form), written digit by digit so that no format string is chosen at
     * run time. */
    const char* digits = (flags & ORU_GUID_UPPER) ? "0123456789ABCDEF" : "0123456789abcdef";
    char* out = buffer;
    auto put = [&out, digits](uint32_t value, int count)
    {
        for (int shift = 4 * (count - 1); shift >= 0; shift -= 4)
            *out++ = digits[(value >> shift) & 0x0F];
    };
    put(guid->Data1, 8);
    *out++ = '-';
    put(guid->Data2, 4);
    *out++ = '-';
    put(guid->Data3, 4);
    *out++ = '-';
    put(guid->Data4[0], 2);
    put(guid->Data4[1], 2);
    *out++ = '-';
    for (size_t i = 2; i < sizeof(guid->Data4); i++)
        put(guid->Data4[i], 2);
    *out = '\0';
    return TRUE;
}

BOOL OruGuid_StrToBin(const char* text, GUID* guid)
{
    if (!text || !guid)
        return FALSE;
    /* strnlen bounds the look-ahead: a longer text is refused without
     * scanning all of it. */
    if (strnlen(text, ORU_GUID_STRING_SIZE) != ORU_GUID_STRING_LENGTH)
        return FALSE;
    for (size_t i = 0; i < ORU_GUID_STRING_LENGTH; i++)
    {
        const bool ok =
            IsHyphenPosition(i) ? text[i] == '-' : OruString_HexDigitValue(text[i]) >= 0;
        if (!ok)
            return FALSE;
    }

    GUID parsed;
    parsed.Data1 = ReadHex(text, 8);
    parsed.Data2 = static_cast<UINT16>(ReadHex(text + 9, 4));
    parsed.Data3 = static_cast<UINT16>(ReadHex(text + 14, 4));
    parsed.Data4[0] = static_cast<BYTE>(ReadHex(text + 19, 2));
    parsed.Data4[1] = static_cast<BYTE>(ReadHex(text + 21, 2));
    for (size_t i = 0; i < 6; i++)
        parsed.Data4[2 + i] = static_cast<BYTE>(ReadHex(text + 24 + 2 * i, 2));
    *guid = parsed;
    return TRUE;
}
