/*
 * Text helpers on NUL-terminated strings. Called from any thread; nothing
 * here keeps state, locks or logs. Every size that grows with the input is
 * computed in size_t with an explicit overflow check before it is allocated.
 */
#include "utils/string.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{

bool IsWhitespace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

/* ASCII only: the texts are UTF-8, and a locale-aware fold could touch the
 * bytes of multi-byte sequences. */
char ToUpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool EqualsIgnoreCase(const char* a, const char* b, size_t n)
{
    for (size_t i = 0; i < n; i++)
    {
        if (ToUpperAscii(a[i]) != ToUpperAscii(b[i]))
            return false;
    }
    return true;
}

/* New NUL-terminated copy of the n bytes at start. */
char* CopyRange(const char* start, size_t n)
{
    if (n == SIZE_MAX)
        return nullptr;
    auto* copy = static_cast<char*>(malloc(n + 1));
    if (!copy)
        return nullptr;
    if (n)
        memcpy(copy, start, n);
    copy[n] = '\0';
    return copy;
}

/* New copy of text without the characters for which drop() holds. */
template <typename Predicate> char* CopyWithout(const char* text, Predicate drop)
{
    if (!text)
        return nullptr;
    auto* copy = static_cast<char*>(malloc(strlen(text) + 1));
    if (!copy)
        return nullptr;
    char* out = copy;
    for (const char* p = text; *p; p++)
    {
        if (!drop(*p))
            *out++ = *p;
    }
    *out = '\0';
    return copy;
}

/* Shared body of the four prefix and suffix tests; both texts non-NULL. An
 * empty edge never matches, and an edge longer than the text cannot, which
 * also makes an empty text match nothing. */
BOOL MatchesEdge(const char* text, const char* edge, bool atEnd, bool ignoreCase)
{
    const size_t edgeLength = strlen(edge);
    if (edgeLength == 0)
        return FALSE;
    const size_t textLength = strlen(text);
    if (edgeLength > textLength)
        return FALSE;
    const char* start = atEnd ? text + (textLength - edgeLength) : text;
    if (ignoreCase)
        return EqualsIgnoreCase(start, edge, edgeLength) ? TRUE : FALSE;
    return memcmp(start, edge, edgeLength) == 0 ? TRUE : FALSE;
}

} // namespace

char* OruString_Strndup(const char* text, size_t maximum)
{
    if (!text)
        return nullptr;
    return CopyRange(text, strnlen(text, maximum));
}

char* OruString_Trim(const char* text) { return OruString_TrimAll(text, " ", 1); }

char* OruString_TrimAll(const char* text, const char* set, size_t setSize)
{
    if (!text || !set)
        return nullptr;

    auto inSet = [set, setSize](char c) { return memchr(set, c, setSize) != nullptr; };

    /* The NUL check comes first so that a set holding '\0' cannot run past
     * the end of the text. */
    const char* start = text;
    while (*start && inSet(*start))
        start++;
    const char* end = start + strlen(start);
    while (end > start && inSet(end[-1]))
        end--;
    return CopyRange(start, static_cast<size_t>(end - start));
}

char* OruString_RemoveChar(const char* text, char c)
{
    return CopyWithout(text, [c](char x) { return x == c; });
}

char* OruString_RemoveWhitespace(const char* text) { return CopyWithout(text, IsWhitespace); }

char* OruString_ReplaceChar(const char* text, char c, const char* replacement)
{
    if (!text || !replacement)
        return nullptr;

    const size_t textLength = strlen(text);
    const size_t replacementLength = strlen(replacement);
    size_t hits = 0;
    if (c != '\0')
    {
        for (const char* p = text; *p; p++)
        {
            if (*p == c)
                hits++;
        }
    }

    /* Each hit turns one character into replacementLength characters. */
    size_t size = textLength - hits;
    if (hits && replacementLength > (SIZE_MAX - 1 - size) / hits)
        return nullptr;
    size += hits * replacementLength;

    auto* copy = static_cast<char*>(malloc(size + 1));
    if (!copy)
        return nullptr;
    char* out = copy;
    for (const char* p = text; *p; p++)
    {
        if (*p == c)
        {
            memcpy(out, replacement, replacementLength);
            out += replacementLength;
        }
        else
        {
            *out++ = *p;
        }
    }
    *out = '\0';
    return copy;
}

size_t OruString_StringToUpper(char* text)
{
    if (!text)
        return 0;
    size_t length = 0;
    for (; text[length]; length++)
        text[length] = ToUpperAscii(text[length]);
    return length;
}

BOOL OruString_IsEmpty(const char* text)
{
    if (!text)
        return TRUE;
    for (const char* p = text; *p; p++)
    {
        if (!IsWhitespace(*p))
            return FALSE;
    }
    return TRUE;
}

BOOL OruString_IsAllDigits(const char* text)
{
    if (!text)
        return FALSE;
    for (const char* p = text; *p; p++)
    {
        if (*p < '0' || *p > '9')
            return FALSE;
    }
    return TRUE;
}

char* OruString_GroupDigits(const char* digits, int groupSize, char separator)
{
    if (!digits || groupSize <= 0)
        return nullptr;
    const size_t n = strlen(digits);
    if (n == 0 || !OruString_IsAllDigits(digits))
        return CopyRange(digits, n);

    const size_t group = static_cast<size_t>(groupSize);
    const size_t separators = (n - 1) / group;
    /* n + separators + 1 cannot overflow: separators < n and n is the length
     * of an object already in memory. */
    const size_t size = n + separators + 1;
    auto* grouped = static_cast<char*>(malloc(size));
    if (!grouped)
        return nullptr;

    /* Filled from the right so that the short group, if any, ends up first. */
    char* out = grouped + size - 1;
    *out = '\0';
    for (size_t i = 0; i < n; i++)
    {
        if (i > 0 && i % group == 0)
            *--out = separator;
        *--out = digits[n - 1 - i];
    }
    return grouped;
}

BOOL OruString_Equals(const char* a, const char* b)
{
    if (!a || !b)
        return FALSE;
    return strcmp(a, b) == 0 ? TRUE : FALSE;
}

BOOL OruString_IEquals(const char* a, const char* b)
{
    if (!a || !b)
        return FALSE;
    const size_t length = strlen(a);
    if (strlen(b) != length)
        return FALSE;
    return EqualsIgnoreCase(a, b, length) ? TRUE : FALSE;
}

BOOL OruString_Contains(const char* text, const char* pattern)
{
    if (!text || !pattern)
        return FALSE;
    return strstr(text, pattern) ? TRUE : FALSE;
}

BOOL OruString_StartsWith(const char* text, const char* prefix)
{
    if (!text || !prefix)
        return FALSE;
    return MatchesEdge(text, prefix, false, false);
}

BOOL OruString_IStartsWith(const char* text, const char* prefix)
{
    if (!text || !prefix)
        return FALSE;
    return MatchesEdge(text, prefix, false, true);
}

BOOL OruString_EndsWith(const char* text, const char* suffix)
{
    if (!text || !suffix)
        return FALSE;
    return MatchesEdge(text, suffix, true, false);
}

BOOL OruString_IEndsWith(const char* text, const char* suffix)
{
    if (!text || !suffix)
        return FALSE;
    return MatchesEdge(text, suffix, true, true);
}

BOOL OruString_ConvertToLong(const char* text, long* value)
{
    if (!text || !value)
        return FALSE;
    errno = 0;
    char* end = nullptr;
    const long parsed = strtol(text, &end, 10);
    /* strtol clamps an out-of-range number to LONG_MIN or LONG_MAX; taking
     * the clamp for the number would turn a too-large value into a valid
     * looking one. */
    if (errno == ERANGE)
        return FALSE;
    if (!end || *end != '\0')
        return FALSE;
    *value = parsed;
    return TRUE;
}

int OruString_SplitByChar(const char* text, char separator, char*** pieces)
{
    if (!text || !pieces)
        return -1;

    const size_t length = strlen(text);
    /* The last character is never a separator, so it is left out of both
     * the count and the walk below. */
    const size_t walked = length >= 2 ? length - 1 : 0;
    size_t d = 0;
    for (size_t i = 0; i < walked; i++)
    {
        if (text[i] == separator)
            d++;
    }
    if (d > static_cast<size_t>(INT_MAX) - 1)
        return -1;

    const size_t pointers = d + 2;
    if (pointers > (SIZE_MAX - length - 1) / sizeof(char*))
        return -1;
    const size_t pointerBytes = pointers * sizeof(char*);
    auto* block = static_cast<char*>(malloc(pointerBytes + length + 1));
    if (!block)
        return -1;

    /* One block, so that the caller releases everything with one free. */
    auto** array = reinterpret_cast<char**>(block);
    char* copy = block + pointerBytes;
    memcpy(copy, text, length + 1);

    size_t count = 0;
    char* start = copy;
    for (size_t i = 0; i < walked; i++)
    {
        if (copy[i] == separator)
        {
            copy[i] = '\0';
            array[count++] = start;
            start = copy + i + 1;
        }
    }
    array[count] = start;

    const size_t last = strlen(start);
    if (last > 1 && start[last - 1] == separator)
        start[last - 1] = '\0';

    array[d + 1] = nullptr;
    *pieces = array;
    return static_cast<int>(d + 1);
}

char* OruString_Join(const char* const* items, size_t count, char separator)
{
    if (!items || count == 0 || !items[0])
        return nullptr;

    const size_t separatorLength = separator != '\0' ? 1 : 0;
    size_t size = 1; /* the NUL */
    size_t joined = 0;
    for (size_t i = 0; i < count; i++)
    {
        if (!items[i])
            continue;
        const size_t itemLength = strlen(items[i]);
        const size_t extra = joined ? separatorLength : 0;
        if (itemLength > SIZE_MAX - size - extra)
            return nullptr;
        size += itemLength + extra;
        joined++;
    }

    auto* text = static_cast<char*>(malloc(size));
    if (!text)
        return nullptr;
    char* out = text;
    bool first = true;
    for (size_t i = 0; i < count; i++)
    {
        if (!items[i])
            continue;
        if (!first && separatorLength)
            *out++ = separator;
        const size_t itemLength = strlen(items[i]);
        memcpy(out, items[i], itemLength);
        out += itemLength;
        first = false;
    }
    *out = '\0';
    return text;
}

uint8_t* OruString_HexToBin(const char* hex, uint8_t* buffer, int n)
{
    if (!hex)
        return nullptr;
    if (n <= 0)
        return buffer;

    const size_t count = static_cast<size_t>(n);
    if (!buffer)
    {
        buffer = static_cast<uint8_t*>(malloc(count));
        if (!buffer)
            return nullptr;
    }

    /* Once the NUL is met, p stays on it, so every later digit reads as 0
     * without a byte past the text ever being touched. */
    const char* p = hex;
    auto next = [&p]() -> unsigned
    {
        if (*p == '\0')
            return 0;
        const int v = OruString_HexDigitValue(*p++);
        return v < 0 ? 0u : static_cast<unsigned>(v);
    };
    for (size_t i = 0; i < count; i++)
    {
        const unsigned high = next();
        const unsigned low = next();
        buffer[i] = static_cast<uint8_t>((high << 4) | low);
    }
    return buffer;
}

char* OruString_BinToHex(const uint8_t* data, char* buffer, size_t n, uint32_t flags)
{
    if (!data && n > 0)
        return nullptr;

    bool terminate = (flags & ORU_HEX_NO_NUL) == 0;
    if (!buffer)
    {
        if (n > (SIZE_MAX - 2) / 2)
            return nullptr;
        buffer = static_cast<char*>(malloc(2 * n + 2));
        if (!buffer)
            return nullptr;
        /* The allocation has room for the NUL, and an unterminated text in
         * fresh memory would only invite an overread. */
        terminate = true;
    }

    const char* digits = (flags & ORU_HEX_UPPER) ? "0123456789ABCDEF" : "0123456789abcdef";
    for (size_t i = 0; i < n; i++)
    {
        buffer[2 * i] = digits[data[i] >> 4];
        buffer[2 * i + 1] = digits[data[i] & 0x0F];
    }
    if (terminate)
        buffer[2 * n] = '\0';
    return buffer;
}

int OruString_CopyOut(const char* text, size_t length, char* buffer, size_t size)
{
    if ((!text && length > 0) || length >= static_cast<size_t>(INT_MAX))
        return -1;
    const int needed = static_cast<int>(length + 1);
    if (!buffer)
        return needed;
    if (size < length + 1)
        return -1;
    if (length > 0)
        memcpy(buffer, text, length);
    buffer[length] = '\0';
    return needed;
}

int OruString_HexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int OruString_GetUtf8SeqLen(uint8_t lead)
{
    if (lead <= 0x7F)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

int OruString_GetUtf8Sequence(const char** cursor, size_t remaining, char* buffer,
                              size_t bufferSize)
{
    /* Without a byte to look at there is no lead byte to judge. */
    if (!cursor || !*cursor || remaining == 0)
        return -1;

    const char* at = *cursor;
    const uint8_t lead = static_cast<uint8_t>(at[0]);
    if (lead == 0)
        return 0;
    const int length = OruString_GetUtf8SeqLen(lead);
    if (length == 0)
        return 0;
    const size_t needed = static_cast<size_t>(length);
    if (remaining < needed)
        return -1;

    if (buffer && bufferSize >= needed)
    {
        memcpy(buffer, at, needed);
        if (bufferSize > needed)
            buffer[needed] = '\0';
        *cursor = at + needed;
    }
    return length;
}
