/*
 * URL parsing after the WHATWG URL Standard, for absolute URLs.
 */
#include "rtc/web_url.h"

#include <vector>

#include "rtc/http_line.h"
#include "rtc/url.h"
#include "utils/string.h"

namespace quor
{

namespace
{

enum class EncodeSet
{
    C0,
    Fragment,
    Query,
    SpecialQuery,
    Path,
    Userinfo,
};

bool InSet(unsigned char c, EncodeSet set)
{
    if (c < 0x20 || c > 0x7E)
        return true;
    if (set == EncodeSet::C0)
        return false;
    if (set == EncodeSet::Fragment)
        return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
    const bool query = c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
    if (set == EncodeSet::Query)
        return query;
    if (set == EncodeSet::SpecialQuery)
        return query || c == '\'';
    const bool path = query || c == '?' || c == '^' || c == '`' || c == '{' || c == '}';
    if (set == EncodeSet::Path)
        return path;
    return path || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || c == '[' ||
           c == '\\' || c == ']' || c == '|';
}

std::string Encode(std::string_view text, EncodeSet set)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text)
    {
        const auto c = static_cast<unsigned char>(ch);
        if (InSet(c, set))
        {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
        else
            out.push_back(ch);
    }
    return out;
}

std::string Decode(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); i++)
    {
        if (text[i] == '%' && i + 2 < text.size())
        {
            const int high = OruString_HexDigitValue(text[i + 1]);
            const int low = OruString_HexDigitValue(text[i + 2]);
            if (high >= 0 && low >= 0)
            {
                out.push_back(static_cast<char>(high * 16 + low));
                i += 2;
                continue;
            }
        }
        out.push_back(text[i]);
    }
    return out;
}

bool IsForbiddenHost(unsigned char c)
{
    switch (c)
    {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

bool IsForbiddenDomain(unsigned char c)
{
    return IsForbiddenHost(c) || c < 0x20 || c == '%' || c == 0x7F;
}

/* One IPv4 part: decimal, "0x" hexadecimal or "0" octal. */
std::optional<uint64_t> Ipv4Number(std::string_view part)
{
    if (part.empty())
        return std::nullopt;
    int radix = 10;
    if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X'))
    {
        part.remove_prefix(2);
        radix = 16;
    }
    else if (part.size() >= 2 && part[0] == '0')
    {
        part.remove_prefix(1);
        radix = 8;
    }
    uint64_t value = 0;
    for (char c : part)
    {
        const int digit = OruString_HexDigitValue(c);
        if (digit < 0 || digit >= radix)
            return std::nullopt;
        value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(digit);
        if (value > 0xFFFFFFFFull)
            value = 0x100000000ull; /* too large either way; stop growing */
    }
    return value;
}

std::vector<std::string_view> SplitDots(std::string_view text)
{
    std::vector<std::string_view> parts;
    while (true)
    {
        const size_t dot = text.find('.');
        parts.push_back(text.substr(0, dot));
        if (dot == std::string_view::npos)
            return parts;
        text.remove_prefix(dot + 1);
    }
}

bool EndsInNumber(std::string_view domain)
{
    std::vector<std::string_view> parts = SplitDots(domain);
    if (parts.back().empty())
    {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    const std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos)
        return true;
    return Ipv4Number(last).has_value() && last.size() >= 2 && last[0] == '0' &&
           (last[1] == 'x' || last[1] == 'X');
}

std::optional<std::string> Ipv4(std::string_view domain)
{
    std::vector<std::string_view> parts = SplitDots(domain);
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return std::nullopt;
    std::vector<uint64_t> numbers;
    for (std::string_view part : parts)
    {
        const auto number = Ipv4Number(part);
        if (!number)
            return std::nullopt;
        numbers.push_back(*number);
    }
    for (size_t i = 0; i + 1 < numbers.size(); i++)
    {
        if (numbers[i] > 255)
            return std::nullopt;
    }
    const uint64_t limit = 1ull << (8 * (5 - numbers.size()));
    if (numbers.back() >= limit)
        return std::nullopt;
    uint64_t address = numbers.back();
    for (size_t i = 0; i + 1 < numbers.size(); i++)
        address += numbers[i] << (8 * (3 - i));
    return std::to_string((address >> 24) & 0xFF) + "." + std::to_string((address >> 16) & 0xFF) +
           "." + std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

std::optional<std::string> ParseHost(std::string_view input, bool special)
{
    if (input.starts_with('['))
    {
        if (!input.ends_with(']') || input.size() < 3)
            return std::nullopt;
        const std::string_view inner = input.substr(1, input.size() - 2);
        if (inner.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos)
            return std::nullopt;
        return http::ascii_lowercase(input);
    }
    if (!special)
    {
        for (char c : input)
        {
            if (IsForbiddenHost(static_cast<unsigned char>(c)))
                return std::nullopt;
        }
        return Encode(input, EncodeSet::C0);
    }
    const std::string domain = http::ascii_lowercase(Decode(input));
    if (domain.empty())
        return std::nullopt;
    for (char c : domain)
    {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || IsForbiddenDomain(u))
            return std::nullopt;
    }
    if (EndsInNumber(domain))
        return Ipv4(domain);
    return domain;
}

bool IsSingleDot(std::string_view s) { return s == "." || http::ascii_lowercase(s) == "%2e"; }

bool IsDoubleDot(std::string_view s)
{
    const std::string lowered = http::ascii_lowercase(s);
    return lowered == ".." || lowered == ".%2e" || lowered == "%2e." || lowered == "%2e%2e";
}

/* The path-absolute form of the segments of text (which starts with a
 * separator or is empty). */
std::string ParsePath(std::string_view text, bool special)
{
    std::vector<std::string> segments;
    if (!text.empty())
        text.remove_prefix(1);
    while (true)
    {
        size_t end = 0;
        while (end < text.size() && text[end] != '/' && !(special && text[end] == '\\'))
            end++;
        const std::string_view segment = text.substr(0, end);
        const bool last = end >= text.size();
        if (IsDoubleDot(segment))
        {
            if (!segments.empty())
                segments.pop_back();
            if (last)
                segments.emplace_back();
        }
        else if (IsSingleDot(segment))
        {
            if (last)
                segments.emplace_back();
        }
        else
            segments.push_back(Encode(segment, EncodeSet::Path));
        if (last)
            break;
        text.remove_prefix(end + 1);
    }
    std::string path;
    for (const std::string& segment : segments)
        path += "/" + segment;
    return path;
}

bool IsSchemeChar(char c, bool first)
{
    const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first)
        return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

} // namespace

std::optional<uint16_t> WebUrl::special_port(std::string_view scheme)
{
    const int32_t port = OruUrl_DefaultPort(std::string(scheme).c_str());
    if (port <= 0)
        return std::nullopt;
    return static_cast<uint16_t>(port);
}

bool WebUrl::is_special() const { return special_port(scheme_).has_value(); }

std::optional<uint16_t> WebUrl::port_or_default() const
{
    return port_ ? port_ : special_port(scheme_);
}

std::optional<WebUrl> WebUrl::parse(std::string_view raw)
{
    while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20)
        raw.remove_prefix(1);
    while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20)
        raw.remove_suffix(1);
    std::string text;
    for (char c : raw)
    {
        if (c != '\t' && c != '\n' && c != '\r')
            text.push_back(c);
    }
    std::string_view rest = text;

    WebUrl url;
    const size_t colon = rest.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return std::nullopt;
    for (size_t i = 0; i < colon; i++)
    {
        if (!IsSchemeChar(rest[i], i == 0))
            return std::nullopt;
    }
    url.scheme_ = http::ascii_lowercase(rest.substr(0, colon));
    if (url.scheme_ == "file")
        return std::nullopt;
    rest.remove_prefix(colon + 1);
    const bool special = url.is_special();

    /* The fragment and the query come off the end first. */
    const size_t hash = rest.find('#');
    if (hash != std::string_view::npos)
    {
        url.fragment_ = Encode(rest.substr(hash + 1), EncodeSet::Fragment);
        rest = rest.substr(0, hash);
    }
    const size_t question = rest.find('?');
    if (question != std::string_view::npos)
    {
        url.query_ =
            Encode(rest.substr(question + 1), special ? EncodeSet::SpecialQuery : EncodeSet::Query);
        rest = rest.substr(0, question);
    }

    const auto isSlash = [special](char c) { return c == '/' || (special && c == '\\'); };
    bool hasAuthority = false;
    if (special)
    {
        while (!rest.empty() && isSlash(rest.front()))
            rest.remove_prefix(1);
        hasAuthority = true;
    }
    else if (rest.starts_with("//"))
    {
        rest.remove_prefix(2);
        hasAuthority = true;
    }

    if (hasAuthority)
    {
        size_t end = 0;
        while (end < rest.size() && !isSlash(rest[end]))
            end++;
        std::string_view authority = rest.substr(0, end);
        rest.remove_prefix(end);
        const size_t at = authority.rfind('@');
        if (at != std::string_view::npos)
        {
            const std::string_view userinfo = authority.substr(0, at);
            const size_t split = userinfo.find(':');
            url.username_ = Encode(userinfo.substr(0, split), EncodeSet::Userinfo);
            if (split != std::string_view::npos)
                url.password_ = Encode(userinfo.substr(split + 1), EncodeSet::Userinfo);
            authority.remove_prefix(at + 1);
        }
        std::string_view hostText = authority;
        const size_t bracket = authority.rfind(']');
        const size_t portColon = authority.rfind(':');
        if (portColon != std::string_view::npos &&
            (bracket == std::string_view::npos || portColon > bracket))
        {
            hostText = authority.substr(0, portColon);
            const std::string_view portText = authority.substr(portColon + 1);
            if (!portText.empty())
            {
                uint32_t port = 0;
                for (char c : portText)
                {
                    if (c < '0' || c > '9')
                        return std::nullopt;
                    port = port * 10 + static_cast<uint32_t>(c - '0');
                    if (port > 65535)
                        return std::nullopt;
                }
                if (special_port(url.scheme_) != port)
                    url.port_ = static_cast<uint16_t>(port);
            }
        }
        if (hostText.empty())
        {
            if (special || !url.username_.empty() || !url.password_.empty() || url.port_)
                return std::nullopt;
            url.host_ = std::string();
        }
        else
        {
            url.host_ = ParseHost(hostText, special);
            if (!url.host_)
                return std::nullopt;
        }
        url.path_ = special || !rest.empty() ? ParsePath(rest, special) : std::string();
        if (special && url.path_.empty())
            url.path_ = "/";
    }
    else if (rest.starts_with('/'))
        url.path_ = ParsePath(rest, false);
    else
    {
        url.path_ = Encode(rest, EncodeSet::C0);
        url.opaquePath_ = true;
    }
    return url;
}

std::optional<WebUrl> WebUrl::with_scheme(std::string_view scheme) const
{
    if (scheme.empty())
        return std::nullopt;
    for (size_t i = 0; i < scheme.size(); i++)
    {
        if (!IsSchemeChar(scheme[i], i == 0))
            return std::nullopt;
    }
    WebUrl url = *this;
    url.scheme_ = http::ascii_lowercase(scheme);
    return url;
}

std::string WebUrl::serialize() const
{
    std::string out = scheme_ + ":";
    if (host_)
    {
        out += "//";
        if (!username_.empty() || !password_.empty())
        {
            out += username_;
            if (!password_.empty())
                out += ":" + password_;
            out += "@";
        }
        out += *host_;
        if (port_)
            out += ":" + std::to_string(*port_);
    }
    else if (!opaquePath_ && path_.starts_with("//"))
        out += "/.";
    out += path_;
    if (query_)
        out += "?" + *query_;
    if (fragment_)
        out += "#" + *fragment_;
    return out;
}

} // namespace quor
