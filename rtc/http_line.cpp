/*
 * HTTP line parsers of the relay code.
 */
#include "rtc/http_line.h"

#include <array>

#include "utils/utf8.h"

namespace quor::http
{

namespace
{

constexpr std::array<const char*, 9> kMethods = {
    "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH",
};

struct Phrase
{
    uint16_t status;
    const char* text;
};

constexpr Phrase kPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Request Entity Too Large"},
    {414, "Request URI Too Large"},
    {415, "Unsupported Media Type"},
    {416, "Requested range not satisfiable"},
    {417, "Expectation Failed"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version not supported"},
};

IoError InvalidData(const char* text) { return IoError{IoErrorKind::InvalidData, 0, text}; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

/* Unicode's White_Space characters. */
bool IsWhiteSpace(uint32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

/* The byte length of the white-space character at text[at], or 0. A byte
 * that starts no well-formed sequence is not white space. */
size_t WhiteSpaceAt(std::string_view text, size_t at)
{
    uint32_t c = 0;
    const int length =
        OruUtf8_Decode(reinterpret_cast<const uint8_t*>(text.data() + at), text.size() - at, &c);
    return length > 0 && IsWhiteSpace(c) ? static_cast<size_t>(length) : 0;
}

} // namespace

const char* method_text(Method method)
{
    const auto index = static_cast<size_t>(method);
    return index < kMethods.size() ? kMethods[index] : "?";
}

Result<Method, IoError> method_from_text(std::string_view text)
{
    for (size_t i = 0; i < kMethods.size(); i++)
    {
        if (text == kMethods[i])
            return static_cast<Method>(i);
    }
    return Err(InvalidData("Invalid HTTP method"));
}

const char* get_reason_phrase(uint16_t status)
{
    for (const Phrase& phrase : kPhrases)
    {
        if (phrase.status == status)
            return phrase.text;
    }
    return "Unexpected reason";
}

Result<StatusLine, IoError> parse_status_line(std::string_view line)
{
    const auto invalid = Err(InvalidData("Invalid HTTP response line"));
    if (line.size() < 15 || !line.starts_with("HTTP/"))
        return invalid;
    if (line[6] != '.' || line[8] != ' ' || line[12] != ' ')
        return invalid;
    if (line[5] != '1' || !IsDigit(line[7]))
        return invalid;
    std::string_view code = line.substr(9, 3);
    if (code[0] == '+')
        code.remove_prefix(1);
    unsigned status = 0;
    for (char c : code)
    {
        if (!IsDigit(c))
            return invalid;
        status = status * 10 + static_cast<unsigned>(c - '0');
    }
    return StatusLine{static_cast<uint16_t>(status), line.substr(13)};
}

std::vector<std::string_view> split_whitespace(std::string_view text)
{
    std::vector<std::string_view> pieces;
    size_t at = 0;
    while (at < text.size())
    {
        size_t space = WhiteSpaceAt(text, at);
        if (space)
        {
            at += space;
            continue;
        }
        const size_t start = at;
        while (at < text.size() && !WhiteSpaceAt(text, at))
            at++;
        pieces.push_back(text.substr(start, at - start));
    }
    return pieces;
}

Result<RequestLine, IoError> parse_request_line(std::string_view line)
{
    const std::vector<std::string_view> pieces = split_whitespace(line);
    if (pieces.size() != 3)
        return Err(InvalidData("Invalid HTTP request line"));
    auto method = method_from_text(pieces[0]);
    if (!method)
        return Err(method.error());
    return RequestLine{pieces[0], pieces[1], pieces[2]};
}

std::optional<HeaderLine> parse_header_line(std::string_view line)
{
    const size_t colon = line.find(": ");
    if (colon == std::string_view::npos)
        return std::nullopt;
    return HeaderLine{line.substr(0, colon), line.substr(colon + 2)};
}

std::optional<std::string_view> get_field_value(const std::vector<std::string_view>& lines,
                                                std::string_view name)
{
    for (size_t i = 1; i < lines.size(); i++)
    {
        const auto header = parse_header_line(lines[i]);
        if (header && header->name == name)
            return header->value;
    }
    return std::nullopt;
}

std::map<std::string, std::string> parse_query_pairs(std::optional<std::string_view> query)
{
    std::map<std::string, std::string> pairs;
    if (!query)
        return pairs;
    std::string_view rest = *query;
    while (true)
    {
        const size_t amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        const size_t equals = piece.find('=');
        if (equals != std::string_view::npos)
            pairs[std::string(piece.substr(0, equals))] = std::string(piece.substr(equals + 1));
        if (amp == std::string_view::npos)
            break;
        rest.remove_prefix(amp + 1);
    }
    return pairs;
}

std::vector<std::string_view> split_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    while (!text.empty())
    {
        const size_t lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (line.ends_with('\r'))
            line.remove_suffix(1);
        lines.push_back(line);
        if (lf == std::string_view::npos)
            break;
        text.remove_prefix(lf + 1);
    }
    return lines;
}

std::string ascii_lowercase(std::string_view text)
{
    std::string lowered(text);
    for (char& c : lowered)
    {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return lowered;
}

} // namespace quor::http
