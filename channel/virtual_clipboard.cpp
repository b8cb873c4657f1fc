/*
 * The virtual clipboard (see virtual_clipboard.h): the registry, the
 * available-format computation, conversion and the synthesizers.
 */
#include "channel/virtual_clipboard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <winpr/string.h>
#include <winpr/synch.h>

#include "channel/clipboard_channel.h"
#include "utils/critical_section.h"

namespace
{

struct Synthesizer
{
    uint32_t target;
    OruClipboardSynthesizer function;
};

struct Format
{
    uint32_t id;
    std::string name;
    uint32_t alias;
    std::vector<Synthesizer> synthesizers;
};

struct Available
{
    uint32_t id;
    uint32_t base;
};

} // namespace

struct oru_virtual_clipboard
{
    uint32_t nextId = ORU_VIRTUAL_CLIPBOARD_FIRST_ID;
    uint32_t sequence = 0;
    CRITICAL_SECTION lock;
    std::vector<Format> formats;
    std::vector<uint32_t> offered;
    std::vector<Available> available;
};

namespace
{

const char* const kEightBitNames[] = {"CF_TEXT",     "CF_OEMTEXT", "public.utf8-plain-text",
                                      "UTF8_STRING", "text/plain", "TEXT",
                                      "STRING"};
const char* const kUtf16Names[] = {"CF_UNICODETEXT", "public.utf16-external-plain-text"};

Format* FindById(OruVirtualClipboard* clipboard, uint32_t id)
{
    for (Format& format : clipboard->formats)
    {
        if (format.id == id)
            return &format;
    }
    return nullptr;
}

Format* FindByName(OruVirtualClipboard* clipboard, const char* name)
{
    for (Format& format : clipboard->formats)
    {
        if (format.name == name)
            return &format;
    }
    return nullptr;
}

bool NameIn(const char* name, const char* const* names, size_t count)
{
    for (size_t i = 0; name && i < count; i++)
    {
        if (strcmp(name, names[i]) == 0)
            return true;
    }
    return false;
}

bool IsEightBit(OruVirtualClipboard* clipboard, uint32_t id)
{
    return NameIn(OruVirtualClipboard_GetFormatName(clipboard, id), kEightBitNames,
                  sizeof(kEightBitNames) / sizeof(kEightBitNames[0]));
}

bool IsUtf16(OruVirtualClipboard* clipboard, uint32_t id)
{
    return NameIn(OruVirtualClipboard_GetFormatName(clipboard, id), kUtf16Names,
                  sizeof(kUtf16Names) / sizeof(kUtf16Names[0]));
}

bool IsNamed(OruVirtualClipboard* clipboard, uint32_t id, const char* name)
{
    const char* own = OruVirtualClipboard_GetFormatName(clipboard, id);
    return own && strcmp(own, name) == 0;
}

/* The result buffer of a synthesizer: a malloc() copy, NULL when empty or
 * when memory is short. */
uint8_t* Hand(const void* bytes, size_t count, int32_t* size)
{
    if (count == 0 || count > INT32_MAX)
        return nullptr;
    auto* out = static_cast<uint8_t*>(malloc(count));
    if (!out)
        return nullptr;
    memcpy(out, bytes, count);
    *size = static_cast<int32_t>(count);
    return out;
}

/* Line ends on a sequence of bytes or 16-bit units. */
template <typename Unit> std::vector<Unit> ToCrLf(const Unit* text, size_t count)
{
    std::vector<Unit> out;
    out.reserve(count * 2 + 1);
    for (size_t i = 0; i < count; i++)
    {
        if (text[i] == '\n' && i > 0 && text[i - 1] != '\r')
            out.push_back('\r');
        out.push_back(text[i]);
    }
    if (count == 0 || text[count - 1] != 0)
        out.push_back(0);
    return out;
}

template <typename Unit> std::vector<Unit> ToLf(const Unit* text, size_t count)
{
    std::vector<Unit> out;
    out.reserve(count + 1);
    for (size_t i = 0; i < count; i++)
    {
        if (text[i] == '\r' && i + 1 < count && text[i + 1] == '\n')
            continue;
        out.push_back(text[i]);
    }
    if (count == 0 || text[count - 1] != 0)
        out.push_back(0);
    return out;
}

/* Little-endian 16-bit units of the source (the byte count halved). */
std::vector<uint16_t> Units(const uint8_t* data, size_t size, bool bigEndian = false)
{
    std::vector<uint16_t> units(size / 2);
    for (size_t i = 0; i < units.size(); i++)
        units[i] = bigEndian ? static_cast<uint16_t>(data[2 * i] << 8 | data[2 * i + 1])
                             : static_cast<uint16_t>(data[2 * i] | data[2 * i + 1] << 8);
    return units;
}

/* UTF-16 units to UTF-8 bytes; empty when the conversion yields nothing. */
std::string Utf16ToUtf8(const std::vector<uint16_t>& units)
{
    if (units.empty() || units.size() > INT32_MAX)
        return {};
    std::vector<WCHAR> wide(units.begin(), units.end());
    char* out = nullptr;
    const int written = ConvertFromUnicode(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                           &out, 0, nullptr, nullptr);
    std::string text;
    if (written > 0 && out)
        text.assign(out, static_cast<size_t>(written));
    free(out);
    return text;
}

/* UTF-8 bytes to UTF-16 units; empty when the conversion yields nothing. */
std::vector<uint16_t> Utf8ToUtf16(const std::vector<uint8_t>& bytes)
{
    if (bytes.empty() || bytes.size() > INT32_MAX)
        return {};
    WCHAR* out = nullptr;
    const int written = ConvertToUnicode(CP_UTF8, 0, reinterpret_cast<const char*>(bytes.data()),
                                         static_cast<int>(bytes.size()), &out, 0);
    std::vector<uint16_t> units;
    if (written > 0 && out)
        units.assign(out, out + written);
    free(out);
    return units;
}

uint8_t* HandUnits(const std::vector<uint16_t>& units, int32_t* size)
{
    std::vector<uint8_t> bytes;
    bytes.reserve(units.size() * 2);
    for (uint16_t unit : units)
    {
        bytes.push_back(static_cast<uint8_t>(unit));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return Hand(bytes.data(), bytes.size(), size);
}

/* The UTF-8 text of a UTF-16 or 8-bit source; FALSE when there is none. */
bool EightBitText(OruVirtualClipboard* clipboard, uint32_t formatId, const uint8_t* data,
                  int32_t size, std::string* text)
{
    if (!data || size < 1)
        return false;
    if (IsUtf16(clipboard, formatId))
    {
        *text = Utf16ToUtf8(Units(data, static_cast<size_t>(size)));
        return !text->empty();
    }
    if (IsEightBit(clipboard, formatId))
    {
        text->assign(reinterpret_cast<const char*>(data), static_cast<size_t>(size));
        return true;
    }
    return false;
}

uint32_t ReadU32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void PutU32(uint8_t* p, uint32_t value)
{
    for (int i = 0; i < 4; i++)
        p[i] = static_cast<uint8_t>(value >> (8 * i));
}

/* Finds label in the first size bytes; the offset after it, or -1. */
long FindAfter(const uint8_t* data, size_t size, const char* label)
{
    const size_t length = strlen(label);
    for (size_t i = 0; i + length <= size; i++)
    {
        if (memcmp(data + i, label, length) == 0)
            return static_cast<long>(i + length);
    }
    return -1;
}

/* A decimal number at offset (leading blanks and a sign accepted, no
 * digits giving 0), read only inside the data; FALSE on overflow. */
bool ReadNumber(const uint8_t* data, size_t size, size_t at, long long* value)
{
    while (at < size && (data[at] == ' ' || data[at] == '\t'))
        at++;
    bool negative = false;
    if (at < size && (data[at] == '-' || data[at] == '+'))
        negative = data[at++] == '-';
    long long number = 0;
    while (at < size && data[at] >= '0' && data[at] <= '9')
    {
        if (number > (INT64_MAX - 9) / 10)
            return false;
        number = number * 10 + (data[at++] - '0');
    }
    *value = negative ? -number : number;
    return true;
}

bool RegisterTable(OruVirtualClipboard* clipboard)
{
    static const char* const kTextBases[] = {"CF_TEXT", "CF_OEMTEXT", "CF_UNICODETEXT",
                                             "UTF8_STRING", "public.utf8-plain-text"};
    static const struct
    {
        const char* name;
        OruClipboardSynthesizer function;
    } kTextTargets[] = {
        {"CF_TEXT", OruVirtualClipboard_SynthesizeText},
        {"CF_OEMTEXT", OruVirtualClipboard_SynthesizeText},
        {"CF_UNICODETEXT", OruVirtualClipboard_SynthesizeUnicodeText},
        {"CF_LOCALE", OruVirtualClipboard_SynthesizeLocale},
        {"UTF8_STRING", OruVirtualClipboard_SynthesizeUtf8Text},
        {"public.utf8-plain-text", OruVirtualClipboard_SynthesizeUtf8Text},
        {"public.utf16-external-plain-text", OruVirtualClipboard_SynthesizeUnicodeText},
    };
    for (const char* base : kTextBases)
    {
        for (const auto& target : kTextTargets)
        {
            if (strcmp(base, target.name) != 0 &&
                !OruVirtualClipboard_RegisterSynthesizerByName(clipboard, base, target.name,
                                                               target.function))
                return false;
        }
    }
    if (!OruVirtualClipboard_RegisterFormatAlias(clipboard, "CF_UNICODETEXT",
                                                 "public.utf16-external-plain-text"))
        return false;
    static const struct
    {
        const char* base;
        const char* target;
        OruClipboardSynthesizer function;
    } kOthers[] = {
        {"CF_DIB", "CF_DIBV5", OruVirtualClipboard_SynthesizeDibV5},
        {"CF_DIB", "image/bmp", OruVirtualClipboard_SynthesizeBmp},
        {"CF_DIBV5", "CF_DIB", OruVirtualClipboard_SynthesizeDib},
        {"CF_DIBV5", "image/bmp", OruVirtualClipboard_SynthesizeBmp},
        {"image/bmp", "CF_DIB", OruVirtualClipboard_SynthesizeDib},
        {"image/bmp", "CF_DIBV5", OruVirtualClipboard_SynthesizeDibV5},
        {"HTML Format", "text/html", OruVirtualClipboard_SynthesizeHtml},
        {"HTML Format", "public.html", OruVirtualClipboard_SynthesizeHtml},
        {"text/html", "HTML Format", OruVirtualClipboard_SynthesizeHtmlFormat},
        {"Rich Text Format", "public.rtf", OruVirtualClipboard_SynthesizeRtf},
        {"public.rtf", "Rich Text Format", OruVirtualClipboard_SynthesizeRtf},
    };
    for (const auto& row : kOthers)
    {
        if (!OruVirtualClipboard_RegisterSynthesizerByName(clipboard, row.base, row.target,
                                                           row.function))
            return false;
    }
    return true;
}

} // namespace

OruVirtualClipboard* OruVirtualClipboard_New(void)
{
    auto* clipboard = new (std::nothrow) oru_virtual_clipboard;
    if (!clipboard)
        return nullptr;
    if (!OruCriticalSection_Init(&clipboard->lock))
    {
        delete clipboard;
        return nullptr;
    }
    try
    {
        clipboard->formats.reserve(256);
        clipboard->offered.reserve(256);
        clipboard->available.reserve(ORU_VIRTUAL_CLIPBOARD_MAX_AVAILABLE);
        for (uint32_t id = 0; id < 18; id++)
            clipboard->formats.push_back({id, OruClipboard_GetStandardFormatName(id), 0, {}});
    }
    catch (const std::bad_alloc&)
    {
        OruVirtualClipboard_Free(clipboard);
        return nullptr;
    }
    if (!RegisterTable(clipboard))
    {
        OruVirtualClipboard_Free(clipboard);
        return nullptr;
    }
    return clipboard;
}

void OruVirtualClipboard_Free(OruVirtualClipboard* clipboard)
{
    if (!clipboard)
        return;
    OruCriticalSection_Delete(&clipboard->lock);
    delete clipboard;
}

uint32_t OruVirtualClipboard_RegisterFormat(OruVirtualClipboard* clipboard, const char* name)
{
    if (!clipboard || !name)
        return 0;
    if (const Format* format = FindByName(clipboard, name))
        return format->id;
    try
    {
        clipboard->formats.push_back({clipboard->nextId, name, 0, {}});
    }
    catch (const std::bad_alloc&)
    {
        return 0;
    }
    return clipboard->nextId++;
}

uint32_t OruVirtualClipboard_GetFormatId(OruVirtualClipboard* clipboard, const char* name)
{
    if (!clipboard || !name)
        return 0;
    const Format* format = FindByName(clipboard, name);
    return format ? format->id : 0;
}

const char* OruVirtualClipboard_GetFormatName(OruVirtualClipboard* clipboard, uint32_t id)
{
    if (!clipboard)
        return nullptr;
    const Format* format = FindById(clipboard, id);
    return format ? format->name.c_str() : nullptr;
}

uint32_t OruVirtualClipboard_RegisterFormatAlias(OruVirtualClipboard* clipboard, const char* name,
                                                 const char* aliasName)
{
    const uint32_t id = OruVirtualClipboard_RegisterFormat(clipboard, name);
    const uint32_t aliasId = OruVirtualClipboard_RegisterFormat(clipboard, aliasName);
    /* Id 0 is "CF_RAW" as well as failure; only a standard name can give
     * it, and "CF_RAW" is the one name that does. */
    if ((id == 0 && strcmp(name ? name : "", "CF_RAW") != 0) ||
        (aliasId == 0 && strcmp(aliasName ? aliasName : "", "CF_RAW") != 0))
        return 0;
    FindById(clipboard, aliasId)->alias = id;
    return aliasId;
}

int OruVirtualClipboard_RegisterSynthesizer(OruVirtualClipboard* clipboard, uint32_t baseId,
                                            uint32_t targetId, OruClipboardSynthesizer synthesizer)
{
    if (!clipboard || baseId == targetId)
        return 0;
    Format* base = FindById(clipboard, baseId);
    if (!base)
        return 0;
    for (Synthesizer& existing : base->synthesizers)
    {
        if (existing.target == targetId)
        {
            existing.function = synthesizer;
            return 1;
        }
    }
    try
    {
        base->synthesizers.push_back({targetId, synthesizer});
    }
    catch (const std::bad_alloc&)
    {
        return 0;
    }
    return 1;
}

int OruVirtualClipboard_RegisterSynthesizerByName(OruVirtualClipboard* clipboard,
                                                  const char* baseName, const char* targetName,
                                                  OruClipboardSynthesizer synthesizer)
{
    const uint32_t base = OruVirtualClipboard_RegisterFormat(clipboard, baseName);
    const uint32_t target = OruVirtualClipboard_RegisterFormat(clipboard, targetName);
    if ((base == 0 && !FindByName(clipboard, baseName ? baseName : "")) ||
        (target == 0 && !FindByName(clipboard, targetName ? targetName : "")))
        return 0;
    return OruVirtualClipboard_RegisterSynthesizer(clipboard, base, target, synthesizer);
}

uint32_t OruVirtualClipboard_GetRegisteredFormats(OruVirtualClipboard* clipboard, uint32_t* ids,
                                                  uint32_t max)
{
    if (!clipboard)
        return 0;
    const uint32_t count = static_cast<uint32_t>(clipboard->formats.size());
    if (!ids)
        return count;
    const uint32_t copied = count < max ? count : max;
    for (uint32_t i = 0; i < copied; i++)
        ids[i] = clipboard->formats[i].id;
    return copied;
}

int OruVirtualClipboard_SetDataFormats(OruVirtualClipboard* clipboard, const uint32_t* ids,
                                       uint32_t count)
{
    if (!clipboard || (!ids && count > 0))
        return 0;
    std::vector<uint32_t> offered;
    try
    {
        offered.assign(ids, ids + count);
    }
    catch (const std::bad_alloc&)
    {
        return 0;
    }
    clipboard->offered.swap(offered);
    std::vector<Available>& available = clipboard->available;
    available.clear();
    auto listed = [&](uint32_t id)
    {
        for (const Available& entry : available)
        {
            if (entry.id == id)
                return true;
        }
        return false;
    };
    auto isOffered = [&](uint32_t id)
    {
        for (uint32_t offer : clipboard->offered)
        {
            if (offer == id)
                return true;
        }
        return false;
    };
    for (uint32_t id : clipboard->offered)
    {
        if (!listed(id) && available.size() < ORU_VIRTUAL_CLIPBOARD_MAX_AVAILABLE)
            available.push_back({id, id});
        const Format* format = FindById(clipboard, id);
        if (!format || format->alias != 0)
            continue;
        for (const Synthesizer& synthesizer : format->synthesizers)
        {
            if (isOffered(synthesizer.target) || listed(synthesizer.target))
                continue;
            if (available.size() < ORU_VIRTUAL_CLIPBOARD_MAX_AVAILABLE)
                available.push_back({synthesizer.target, id});
        }
    }
    clipboard->sequence++;
    return 1;
}

uint32_t OruVirtualClipboard_GetDataFormats(OruVirtualClipboard* clipboard, uint32_t* ids,
                                            uint32_t max)
{
    if (!clipboard)
        return 0;
    const uint32_t count = static_cast<uint32_t>(clipboard->available.size());
    for (uint32_t i = 0; ids && i < count && i < max; i++)
        ids[i] = clipboard->available[i].id;
    return count;
}

uint32_t OruVirtualClipboard_ConvertDataFormat(OruVirtualClipboard* clipboard, uint32_t id,
                                               const uint8_t* data, int32_t size, uint8_t** result,
                                               int32_t* resultSize)
{
    if (!clipboard)
        return 0;
    const Available* entry = nullptr;
    for (const Available& available : clipboard->available)
    {
        if (available.id == id)
        {
            entry = &available;
            break;
        }
    }
    if (!entry)
        return 0;
    const uint32_t base = entry->base;
    if (!result || !resultSize)
        return base;
    *result = nullptr;
    *resultSize = 0;
    if (base == id)
        return base;
    const Format* format = FindById(clipboard, base);
    OruClipboardSynthesizer function = nullptr;
    for (size_t i = 0; format && i < format->synthesizers.size(); i++)
    {
        if (format->synthesizers[i].target == id)
        {
            function = format->synthesizers[i].function;
            break;
        }
    }
    if (!function)
        return 0;
    int32_t produced = size;
    uint8_t* out = function(clipboard, base, data, &produced);
    if (out)
    {
        *result = out;
        *resultSize = produced;
    }
    return base;
}

int OruVirtualClipboard_Empty(OruVirtualClipboard* clipboard)
{
    if (clipboard)
        clipboard->sequence++;
    return 1;
}

uint32_t OruVirtualClipboard_GetSequenceNumber(OruVirtualClipboard* clipboard)
{
    return clipboard ? clipboard->sequence : 0;
}

void OruVirtualClipboard_SetSequenceNumber(OruVirtualClipboard* clipboard, uint32_t sequence)
{
    if (clipboard)
        clipboard->sequence = sequence;
}

void OruVirtualClipboard_Lock(OruVirtualClipboard* clipboard)
{
    if (clipboard)
        OruCriticalSection_Enter(&clipboard->lock);
}

void OruVirtualClipboard_Unlock(OruVirtualClipboard* clipboard)
{
    if (clipboard)
        OruCriticalSection_Leave(&clipboard->lock);
}

/* ---- Synthesizers ---- */

uint8_t* OruVirtualClipboard_SynthesizeText(OruVirtualClipboard* clipboard, uint32_t formatId,
                                            const uint8_t* data, int32_t* size)
{
    std::string text;
    if (!size || !EightBitText(clipboard, formatId, data, *size, &text))
        return nullptr;
    const std::vector<char> out = ToCrLf(text.data(), text.size());
    return Hand(out.data(), out.size(), size);
}

uint8_t* OruVirtualClipboard_SynthesizeUnicodeText(OruVirtualClipboard* clipboard,
                                                   uint32_t formatId, const uint8_t* data,
                                                   int32_t* size)
{
    if (!size || !data)
        return nullptr;
    if (IsUtf16(clipboard, formatId))
    {
        if (*size < 2)
            return nullptr;
        const std::vector<uint16_t> units = Units(data, static_cast<size_t>(*size));
        return HandUnits(ToCrLf(units.data(), units.size()), size);
    }
    if (!IsEightBit(clipboard, formatId) || *size < 1)
        return nullptr;
    const std::vector<uint8_t> crlf = ToCrLf(data, static_cast<size_t>(*size));
    const std::vector<uint16_t> units = Utf8ToUtf16(crlf);
    return units.empty() ? nullptr : HandUnits(units, size);
}

uint8_t* OruVirtualClipboard_SynthesizeUtf8Text(OruVirtualClipboard* clipboard, uint32_t formatId,
                                                const uint8_t* data, int32_t* size)
{
    std::string text;
    if (!size || !EightBitText(clipboard, formatId, data, *size, &text))
        return nullptr;
    const std::vector<char> out = ToLf(text.data(), text.size());
    return Hand(out.data(), out.size(), size);
}

uint8_t* OruVirtualClipboard_SynthesizeLocale(OruVirtualClipboard*, uint32_t, const uint8_t*,
                                              int32_t* size)
{
    if (!size)
        return nullptr;
    uint8_t locale[4];
    PutU32(locale, 0x0409);
    return Hand(locale, sizeof(locale), size);
}

uint8_t* OruVirtualClipboard_SynthesizeBmp(OruVirtualClipboard* clipboard, uint32_t formatId,
                                           const uint8_t* data, int32_t* size)
{
    if (!size || !data || *size < 40 || !IsNamed(clipboard, formatId, "CF_DIB"))
        return nullptr;
    const uint16_t bitCount = static_cast<uint16_t>(data[14] | data[15] << 8);
    if (bitCount < 1 || bitCount > 32)
        return nullptr;
    /* The pixels follow the header and its colour table: the used-colour
     * count, or a full palette at 8 bits or fewer, and the three masks of a
     * 40-byte header with bit-field compression. */
    const uint64_t headerSize = ReadU32(data);
    const uint32_t compression = ReadU32(data + 16);
    const uint32_t colorsUsed = ReadU32(data + 32);
    uint64_t colors = colorsUsed;
    if (colors == 0 && bitCount <= 8)
        colors = 1ull << bitCount;
    uint64_t tableBytes = colors * 4;
    if (headerSize == 40 && (compression == 3 || compression == 6))
        tableBytes += compression == 3 ? 12 : 16;
    const uint64_t offset = 14 + headerSize + tableBytes;
    const uint64_t fileSize = static_cast<uint64_t>(*size) + 14;
    if (headerSize < 40 || offset > fileSize || fileSize > INT32_MAX)
        return nullptr;
    std::vector<uint8_t> file(static_cast<size_t>(fileSize));
    file[0] = 'B';
    file[1] = 'M';
    PutU32(&file[2], static_cast<uint32_t>(fileSize));
    PutU32(&file[10], static_cast<uint32_t>(offset));
    memcpy(&file[14], data, static_cast<size_t>(*size));
    return Hand(file.data(), file.size(), size);
}

uint8_t* OruVirtualClipboard_SynthesizeDib(OruVirtualClipboard* clipboard, uint32_t formatId,
                                           const uint8_t* data, int32_t* size)
{
    if (!size || !data || *size < 54 || !IsNamed(clipboard, formatId, "image/bmp") ||
        data[0] != 'B' || data[1] != 'M')
        return nullptr;
    return Hand(data + 14, static_cast<size_t>(*size) - 14, size);
}

uint8_t* OruVirtualClipboard_SynthesizeDibV5(OruVirtualClipboard*, uint32_t, const uint8_t*,
                                             int32_t*)
{
    return nullptr;
}

uint8_t* OruVirtualClipboard_SynthesizeHtmlFormat(OruVirtualClipboard* clipboard, uint32_t formatId,
                                                  const uint8_t* data, int32_t* size)
{
    if (!size || !data || *size < 1 || !IsNamed(clipboard, formatId, "text/html"))
        return nullptr;
    const size_t count = static_cast<size_t>(*size);
    std::string source;
    if (count >= 3 &&
        ((data[0] == 0xFF && data[1] == 0xFE) || (data[0] == 0xFE && data[1] == 0xFF)))
        source = Utf16ToUtf8(Units(data + 2, count - 2, data[0] == 0xFE));
    if (source.empty())
    {
        const void* nul = memchr(data, 0, count);
        const size_t length =
            nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - data) : count;
        source.assign(reinterpret_cast<const char*>(data), length);
    }
    else
    {
        source = source.substr(0, strnlen(source.c_str(), source.size()));
    }
    std::string out = "Version:0.9\r\nStartHTML:0000000000\r\nEndHTML:0000000000\r\n"
                      "StartFragment:0000000000\r\nEndFragment:0000000000\r\n";
    const size_t startHtml = out.size();
    const bool wrap =
        source.find("<body") == std::string::npos && source.find("<BODY") == std::string::npos;
    if (wrap)
        out += "<HTML><BODY>";
    out += "<!--StartFragment-->";
    const size_t startFragment = out.size();
    out += source;
    const size_t endFragment = out.size();
    out += "<!--EndFragment-->";
    if (wrap)
        out += "</BODY></HTML>";
    const size_t endHtml = out.size();
    const struct
    {
        size_t at;
        size_t value;
    } fields[] = {{23, startHtml}, {43, endHtml}, {69, startFragment}, {93, endFragment}};
    for (const auto& field : fields)
    {
        char digits[16];
        snprintf(digits, sizeof(digits), "%010zu", field.value);
        memcpy(&out[field.at], digits, 10);
    }
    return Hand(out.c_str(), out.size() + 1, size);
}

uint8_t* OruVirtualClipboard_SynthesizeHtml(OruVirtualClipboard* clipboard, uint32_t formatId,
                                            const uint8_t* data, int32_t* size)
{
    if (!size || !data || *size < 1 || !IsNamed(clipboard, formatId, "HTML Format"))
        return nullptr;
    const size_t count = static_cast<size_t>(*size);
    const long startAt = FindAfter(data, count, "StartHTML:");
    const long endAt = FindAfter(data, count, "EndHTML:");
    long long start = 0;
    long long end = 0;
    if (startAt < 0 || endAt < 0 ||
        !ReadNumber(data, count, static_cast<size_t>(startAt), &start) ||
        !ReadNumber(data, count, static_cast<size_t>(endAt), &end))
        return nullptr;
    if (start < 0 || end < 0 || start >= end || static_cast<unsigned long long>(end) > count)
        return nullptr;
    const std::vector<uint8_t> lf = ToLf(data + start, static_cast<size_t>(end - start));
    /* ToLf appends a terminator that this result does not carry. */
    const size_t length = lf.size() - (data[end - 1] != 0 ? 1 : 0);
    return Hand(lf.data(), length, size);
}

uint8_t* OruVirtualClipboard_SynthesizeRtf(OruVirtualClipboard* clipboard, uint32_t formatId,
                                           const uint8_t* data, int32_t* size)
{
    if (!size || !data || *size < 1 ||
        !(IsNamed(clipboard, formatId, "public.rtf") ||
          IsNamed(clipboard, formatId, "Rich Text Format")))
        return nullptr;
    std::vector<uint8_t> out(data, data + *size);
    if (out.back() != 0)
        out.push_back(0);
    return Hand(out.data(), out.size(), size);
}
