/*
 * Build-time generator of the embedded resource bundles. CMake runs it once
 * per bundle; it reads the named files, lays them out one after the other
 * (each followed by two zero bytes), compresses that payload into one LZ4
 * block and writes a C++ source that defines the bundle (utils/yarc.h) as
 * constant data. With --annotate-pem each input is a PEM file of
 * certificates, rewritten so that every certificate is preceded by "#"
 * comment lines naming its issuer, subject and serial number.
 *
 *   bundle_tool --output FILE --symbol NAME --name BUNDLE [--annotate-pem]
 *               ENTRY=PATH...
 *
 * Exit status 0 on success, 1 (with a message on standard error) on any
 * failure, so that a broken input stops the build.
 */
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <lz4hc.h>

namespace
{

struct Entry
{
    std::string name;
    std::string data;
    uint32_t offset = 0;
};

bool ReadFile(const std::string& path, std::string* out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

/* ---- Certificate comments: a small DER reader, every length checked ---- */

struct Der
{
    const uint8_t* p = nullptr;
    size_t n = 0;
};

bool ReadTlv(Der* in, uint8_t* tag, Der* value)
{
    if (in->n < 2)
        return false;
    *tag = in->p[0];
    size_t length = in->p[1];
    size_t header = 2;
    if (length & 0x80)
    {
        const size_t bytes = length & 0x7f;
        if (bytes == 0 || bytes > 4 || in->n < 2 + bytes)
            return false;
        length = 0;
        for (size_t i = 0; i < bytes; i++)
            length = length << 8 | in->p[2 + i];
        header += bytes;
    }
    if (in->n - header < length)
        return false;
    value->p = in->p + header;
    value->n = length;
    in->p += header + length;
    in->n -= header + length;
    return true;
}

bool Expect(Der* in, uint8_t wanted, Der* value)
{
    uint8_t tag = 0;
    return ReadTlv(in, &tag, value) && tag == wanted;
}

std::string OidName(const Der& oid)
{
    static const struct
    {
        const char* bytes;
        size_t size;
        const char* name;
    } known[] = {
        {"\x55\x04\x03", 3, "CN"},
        {"\x55\x04\x06", 3, "C"},
        {"\x55\x04\x07", 3, "L"},
        {"\x55\x04\x08", 3, "ST"},
        {"\x55\x04\x0a", 3, "O"},
        {"\x55\x04\x0b", 3, "OU"},
        {"\x55\x04\x05", 3, "serialNumber"},
        {"\x55\x04\x61", 3, "organizationIdentifier"},
        {"\x2a\x86\x48\x86\xf7\x0d\x01\x09\x01", 9, "emailAddress"},
        {"\x09\x92\x26\x89\x93\xf2\x2c\x64\x01\x19", 10, "DC"},
    };
    for (const auto& k : known)
    {
        if (oid.n == k.size && std::string(reinterpret_cast<const char*>(oid.p), oid.n) ==
                                   std::string(k.bytes, k.size))
            return k.name;
    }
    /* Unknown attributes are written in dotted form. */
    std::string text;
    uint64_t value = 0;
    for (size_t i = 0; i < oid.n; i++)
    {
        value = value << 7 | (oid.p[i] & 0x7f);
        if (oid.p[i] & 0x80)
            continue;
        if (text.empty())
        {
            const uint64_t first = value < 80 ? value / 40 : 2;
            text = std::to_string(first) + "." + std::to_string(value - first * 40);
        }
        else
            text += "." + std::to_string(value);
        value = 0;
    }
    return text.empty() ? "?" : text;
}

void AppendUtf8(std::string* out, uint32_t c)
{
    if (c < 0x20 || c == 0x7f || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff))
        out->push_back('?');
    else if (c < 0x80)
        out->push_back(char(c));
    else if (c < 0x800)
    {
        out->push_back(char(0xc0 | c >> 6));
        out->push_back(char(0x80 | (c & 0x3f)));
    }
    else if (c < 0x10000)
    {
        out->push_back(char(0xe0 | c >> 12));
        out->push_back(char(0x80 | (c >> 6 & 0x3f)));
        out->push_back(char(0x80 | (c & 0x3f)));
    }
    else
    {
        out->push_back(char(0xf0 | c >> 18));
        out->push_back(char(0x80 | (c >> 12 & 0x3f)));
        out->push_back(char(0x80 | (c >> 6 & 0x3f)));
        out->push_back(char(0x80 | (c & 0x3f)));
    }
}

/* The attribute value as UTF-8 text on one line: control characters become
 * '?' so that a value can never end the comment line. */
std::string StringValue(uint8_t tag, const Der& value)
{
    std::string text;
    if (tag == 0x1e) /* BMPString: UTF-16 big-endian, basic plane */
    {
        for (size_t i = 0; i + 1 < value.n; i += 2)
            AppendUtf8(&text, uint32_t(value.p[i]) << 8 | value.p[i + 1]);
    }
    else if (tag == 0x1c) /* UniversalString: UCS-4 big-endian */
    {
        for (size_t i = 0; i + 3 < value.n; i += 4)
            AppendUtf8(&text, uint32_t(value.p[i]) << 24 | uint32_t(value.p[i + 1]) << 16 |
                                  uint32_t(value.p[i + 2]) << 8 | value.p[i + 3]);
    }
    else if (tag == 0x0c) /* UTF8String: kept, bar control characters */
    {
        for (size_t i = 0; i < value.n; i++)
            text.push_back(value.p[i] < 0x20 || value.p[i] == 0x7f ? '?' : char(value.p[i]));
    }
    else /* Printable, IA5, Teletex and others: one byte per character */
    {
        for (size_t i = 0; i < value.n; i++)
            AppendUtf8(&text, value.p[i]);
    }
    return text;
}

bool NameText(Der name, std::string* out)
{
    out->clear();
    while (name.n > 0)
    {
        Der set;
        if (!Expect(&name, 0x31, &set))
            return false;
        while (set.n > 0)
        {
            Der attribute, oid, value;
            uint8_t tag = 0;
            if (!Expect(&set, 0x30, &attribute) || !Expect(&attribute, 0x06, &oid) ||
                !ReadTlv(&attribute, &tag, &value))
                return false;
            if (!out->empty())
                *out += ", ";
            *out += OidName(oid) + "=" + StringValue(tag, value);
        }
    }
    return true;
}

bool DescribeCertificate(const std::vector<uint8_t>& der, std::string* comment)
{
    Der in{der.data(), der.size()}, certificate, tbs, serial, skipped, issuer, subject;
    if (!Expect(&in, 0x30, &certificate) || !Expect(&certificate, 0x30, &tbs))
        return false;
    if (tbs.n > 0 && tbs.p[0] == 0xa0 && !Expect(&tbs, 0xa0, &skipped))
        return false;
    if (!Expect(&tbs, 0x02, &serial) || !Expect(&tbs, 0x30, &skipped) ||
        !Expect(&tbs, 0x30, &issuer) || !Expect(&tbs, 0x30, &skipped) ||
        !Expect(&tbs, 0x30, &subject))
        return false;
    std::string issuerText, subjectText, serialText;
    if (!NameText(issuer, &issuerText) || !NameText(subject, &subjectText))
        return false;
    for (size_t i = 0; i < serial.n; i++)
    {
        char hex[4];
        snprintf(hex, sizeof(hex), "%02x", serial.p[i]);
        serialText += (i ? ":" : "") + std::string(hex);
    }
    *comment = "# Issuer: " + issuerText + "\n# Subject: " + subjectText +
               "\n# Serial: " + serialText + "\n";
    return true;
}

bool Base64Decode(const std::string& text, std::vector<uint8_t>* out)
{
    uint32_t bits = 0;
    int count = 0;
    for (char c : text)
    {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=' || c == '\n' || c == '\r' || c == ' ' || c == '\t')
            continue;
        else
            return false;
        bits = bits << 6 | uint32_t(v);
        if (++count == 4)
        {
            out->push_back(uint8_t(bits >> 16));
            out->push_back(uint8_t(bits >> 8));
            out->push_back(uint8_t(bits));
            bits = 0;
            count = 0;
        }
    }
    if (count == 2)
        out->push_back(uint8_t(bits >> 4));
    else if (count == 3)
    {
        out->push_back(uint8_t(bits >> 10));
        out->push_back(uint8_t(bits >> 2));
    }
    return count != 1;
}

/* Rewrites a PEM file: each certificate, with its comment lines, then a
 * blank line. Text outside the certificates is dropped. */
bool AnnotatePem(const std::string& pem, std::string* out, size_t* count)
{
    static const std::string kBegin = "-----BEGIN CERTIFICATE-----";
    static const std::string kEnd = "-----END CERTIFICATE-----";
    out->clear();
    *count = 0;
    size_t pos = 0;
    while ((pos = pem.find(kBegin, pos)) != std::string::npos)
    {
        const size_t end = pem.find(kEnd, pos + kBegin.size());
        if (end == std::string::npos)
            return false;
        const std::string body = pem.substr(pos + kBegin.size(), end - pos - kBegin.size());
        std::vector<uint8_t> der;
        std::string comment;
        if (!Base64Decode(body, &der) || !DescribeCertificate(der, &comment))
            return false;
        std::string lines;
        std::istringstream bodyLines(body);
        for (std::string line; std::getline(bodyLines, line);)
        {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (!line.empty())
                lines += line + "\n";
        }
        *out += comment + kBegin + "\n" + lines + kEnd + "\n\n";
        ++*count;
        pos = end + kEnd.size();
    }
    return *count > 0;
}

/* ---- Output ---- */

bool ValidName(const std::string& name)
{
    if (name.empty())
        return false;
    for (char c : name)
    {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!ok)
            return false;
    }
    return true;
}

void WriteBytes(std::ostream& out, const std::string& bytes)
{
    for (size_t i = 0; i < bytes.size(); i++)
    {
        out << (i % 16 == 0 ? "\n    " : " ") << unsigned(uint8_t(bytes[i])) << ",";
    }
    out << "\n";
}

bool WriteSource(const std::string& path, const std::string& symbol, const std::string& bundle,
                 const std::vector<Entry>& entries, const std::string& payload,
                 const std::string& block)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    const bool compressed = !block.empty();
    out << "/* Generated at build time by resources/bundle_tool.cpp: the \"" << bundle
        << "\" bundle. Do not edit. */\n"
        << "#include \"utils/yarc.h\"\n\nnamespace\n{\n\n"
        << "const uint8_t kPayload[] = {";
    WriteBytes(out, compressed ? block : payload);
    out << "};\n\n";
    for (size_t i = 0; i < entries.size(); i++)
    {
        out << "const uint32_t kSize" << i << " = " << entries[i].data.size() << "u;\n"
            << "const uint8_t* gData" << i << " = nullptr;\n";
    }
    out << "\nyarc_entry gEntries[] = {\n";
    for (size_t i = 0; i < entries.size(); i++)
    {
        out << "    {\"" << entries[i].name << "\", &kSize" << i << ", &gData" << i << ", "
            << entries[i].offset << "u},\n";
    }
    out << "    {nullptr, nullptr, nullptr, 0u},\n};\n\n} // namespace\n\n"
        << "yarc_bundle " << symbol << " = {\"" << bundle << "\", " << payload.size() << "u, "
        << (compressed ? "nullptr" : "kPayload") << ", " << block.size() << "u, "
        << (compressed ? "kPayload" : "nullptr") << ", gEntries, 0u};\n";
    out.close();
    return bool(out);
}

int Fail(const std::string& message)
{
    fprintf(stderr, "bundle_tool: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    std::string output, symbol, bundle;
    bool annotate = false;
    std::vector<Entry> entries;
    for (int i = 1; i < argc; i++)
    {
        const std::string arg = argv[i];
        if ((arg == "--output" || arg == "--symbol" || arg == "--name") && i + 1 < argc)
            (arg == "--output" ? output : arg == "--symbol" ? symbol : bundle) = argv[++i];
        else if (arg == "--annotate-pem")
            annotate = true;
        else if (arg.find('=') != std::string::npos && arg[0] != '-')
        {
            Entry entry;
            entry.name = arg.substr(0, arg.find('='));
            const std::string path = arg.substr(arg.find('=') + 1);
            if (!ValidName(entry.name))
                return Fail("invalid entry name: " + entry.name);
            if (!ReadFile(path, &entry.data))
                return Fail("cannot read " + path);
            if (annotate)
            {
                std::string pem;
                size_t count = 0;
                if (!AnnotatePem(entry.data, &pem, &count))
                    return Fail("no readable certificates in " + path);
                entry.data = pem;
            }
            entries.push_back(entry);
        }
        else
            return Fail("unknown argument: " + arg);
    }
    if (output.empty() || !ValidName(symbol) || !ValidName(bundle) || entries.empty())
        return Fail("usage: bundle_tool --output FILE --symbol NAME --name BUNDLE "
                    "[--annotate-pem] ENTRY=PATH...");

    std::string payload;
    for (Entry& entry : entries)
    {
        entry.offset = uint32_t(payload.size());
        payload += entry.data;
        payload.append(2, '\0');
    }
    if (payload.size() > 0x7fffffffu)
        return Fail("payload too large");

    /* The payload stays unpacked when compression does not make it smaller. */
    std::string block(size_t(LZ4_compressBound(int(payload.size()))), '\0');
    const int packed = LZ4_compress_HC(payload.data(), block.data(), int(payload.size()),
                                       int(block.size()), LZ4HC_CLEVEL_MAX);
    if (packed <= 0)
        return Fail("compression failed");
    block.resize(size_t(packed));
    if (block.size() >= payload.size())
        block.clear();

    if (!WriteSource(output, symbol, bundle, entries, payload, block))
        return Fail("cannot write " + output);
    return 0;
}
