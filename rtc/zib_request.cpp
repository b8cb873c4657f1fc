/*
 * Relay connection requests and replies: their texts, writers and readers.
 */
#include "rtc/zib_request.h"

#include <string_view>

#include "rtc/http_line.h"
#include "rtc/zib_transport.h"
#include "utils/utf8.h"

namespace quor::zib
{

namespace
{

constexpr std::string_view kConnectPrefix = "/zib/connect/";

/* A host that could end a line or a field is never written. */
bool IsWritableHost(std::string_view host)
{
    for (char c : host)
    {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

std::string RequestText(ZibMethod method, uint32_t version, const std::string& host,
                        const Uuid& association, const Uuid& candidate)
{
    std::string text;
    if (version == 1)
        text = "GET / HTTP/1.1\r\n";
    else
        text = std::string("GET /zib/") + (method == ZibMethod::Connect ? "connect/" : "accept/") +
               association.to_string() + "/" + candidate.to_string() + " HTTP/1.1\r\n";
    text += "Host: " + host + "\r\n";
    text += "Connection: Keep-Alive\r\n";
    if (version == 1)
    {
        text += std::string("Zib-Method: ") + to_text(method) + "\r\n";
        if (method == ZibMethod::Connect)
            text += "Zib-Association: " + association.to_string() + "\r\n";
    }
    text += "Zib-Version: " + std::to_string(version) + "\r\n\r\n";
    return text;
}

ZibResult<void> WriteText(std::string text, std::vector<uint8_t>& out)
{
    std::vector<uint8_t> payload(text.begin(), text.end());
    return write_msg(payload, out);
}

/* An unsigned 32-bit decimal number, a leading "+" allowed. */
std::optional<uint32_t> ParseU32(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
        if (value > UINT32_MAX)
            return std::nullopt;
    }
    return static_cast<uint32_t>(value);
}

/* Steps 1 and 2 of every reader: the payload as UTF-8 text and its lines. */
ZibResult<std::vector<std::string_view>> Lines(std::span<const uint8_t> payload)
{
    const auto* text = reinterpret_cast<const char*>(payload.data());
    if (!OruUtf8_IsValid(text, payload.size()))
        return Err(Error(ErrorKind::Io));
    return http::split_lines(std::string_view(text, payload.size()));
}

/* The Zib-Version field: Version when absent or not expected, Value when not
 * a number. */
ZibResult<uint32_t> ReadVersion(const std::vector<std::string_view>& lines, uint32_t expected)
{
    const auto field = http::get_field_value(lines, "Zib-Version");
    if (!field)
        return Err(Error(ErrorKind::Version));
    const auto version = ParseU32(*field);
    if (!version)
        return Err(Error(ErrorKind::Value));
    if (*version != expected)
        return Err(Error(ErrorKind::Version));
    return *version;
}

/* The status and version shared by both reply readers. */
ZibResult<ZibConnectRsp> ReadReply(const std::vector<std::string_view>& lines, uint32_t expected)
{
    if (lines.empty())
        return Err(Error(ErrorKind::Io));
    const auto status = http::parse_status_line(lines[0]);
    if (!status)
        return Err(Error(ErrorKind::Io));
    const auto version = ReadVersion(lines, expected);
    if (!version)
        return Err(version.error());
    return ZibConnectRsp{status.value().status, version.value()};
}

} // namespace

std::string ZibConnectReq::text() const
{
    return RequestText(ZibMethod::Connect, version, host, association, candidate);
}

ZibResult<void> ZibConnectReq::write(std::vector<uint8_t>& out) const
{
    if (!IsWritableHost(host))
        return Err(Error(ErrorKind::Argument));
    return WriteText(text(), out);
}

ZibResult<ZibConnectReq> ZibConnectReq::read(std::span<const uint8_t> payload, uint32_t expected)
{
    const auto lines = Lines(payload);
    if (!lines)
        return Err(lines.error());
    if (lines.value().empty())
        return Err(Error(ErrorKind::Payload));
    const auto request = http::parse_request_line(lines.value()[0]);
    if (!request || request.value().method != "GET" || request.value().version != "HTTP/1.1")
        return Err(Error(ErrorKind::Payload));
    const auto version = ReadVersion(lines.value(), expected);
    if (!version)
        return Err(version.error());
    if (expected == 1)
        return Err(Error(ErrorKind::NotImplemented));

    std::string_view target = request.value().target;
    if (target.size() < kConnectPrefix.size() || !target.starts_with(kConnectPrefix))
        return Err(Error(ErrorKind::Payload));
    while (target.starts_with('/'))
        target.remove_prefix(1);
    while (target.ends_with('/'))
        target.remove_suffix(1);
    std::vector<std::string_view> parts;
    while (true)
    {
        const size_t slash = target.find('/');
        parts.push_back(target.substr(0, slash));
        if (slash == std::string_view::npos)
            break;
        target.remove_prefix(slash + 1);
    }
    if (parts.size() != 4)
        return Err(Error(ErrorKind::Payload));
    const auto association = Uuid::parse(parts[2]);
    const auto candidate = Uuid::parse(parts[3]);
    if (!association || !candidate)
        return Err(Error(ErrorKind::Payload));
    const auto host = http::get_field_value(lines.value(), "Host");
    if (!host)
        return Err(Error(ErrorKind::Payload));
    return ZibConnectReq{expected, std::string(*host), *association, *candidate};
}

std::string ZibConnectRsp::text() const
{
    return "HTTP/1.1 " + std::to_string(status_code) + " " + http::get_reason_phrase(status_code) +
           "\r\nZib-Version: " + std::to_string(version) + "\r\n\r\n";
}

ZibResult<void> ZibConnectRsp::write(std::vector<uint8_t>& out) const
{
    if (version == 1)
        return Err(Error(ErrorKind::NotImplemented));
    return WriteText(text(), out);
}

ZibResult<ZibConnectRsp> ZibConnectRsp::read(std::span<const uint8_t> payload, uint32_t expected)
{
    const auto lines = Lines(payload);
    if (!lines)
        return Err(lines.error());
    return ReadReply(lines.value(), expected);
}

std::string ZibAcceptReq::text() const
{
    return RequestText(ZibMethod::Accept, version, host, association, candidate);
}

ZibResult<void> ZibAcceptReq::write(std::vector<uint8_t>& out) const
{
    if (!IsWritableHost(host))
        return Err(Error(ErrorKind::Argument));
    return WriteText(text(), out);
}

ZibResult<ZibAcceptRsp> ZibAcceptRsp::read(std::span<const uint8_t> payload, uint32_t expected)
{
    const auto lines = Lines(payload);
    if (!lines)
        return Err(lines.error());
    const auto reply = ReadReply(lines.value(), expected);
    if (!reply)
        return Err(reply.error());
    ZibAcceptRsp accept{reply.value().status_code, reply.value().version, {}, {}};
    if (expected != 1)
        return accept;
    const auto association = http::get_field_value(lines.value(), "Zib-Association");
    accept.association = association ? Uuid::parse(*association) : std::nullopt;
    const auto instance = http::get_field_value(lines.value(), "Zib-Instance");
    if (!accept.association || !instance)
        return Err(Error(ErrorKind::Value));
    accept.instance = std::string(*instance);
    return accept;
}

} // namespace quor::zib
