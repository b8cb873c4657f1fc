/*
 * The relay error type, the relay enumerations and the mask byte.
 */
#include "rtc/zib_error.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "rtc/http_line.h"
#include "utils/env.h"
#include "utils/string.h"
#include "utils/utf8.h"

namespace quor::zib
{

namespace
{

struct KindText
{
    const char* name;
    const char* text;
};

constexpr std::array<KindText, 24> kKinds = {{
    {"Internal", "Internal error"},
    {"Version", "Version error"},
    {"Capabilities", "Capabilities error"},
    {"Unresolved", "Unresolved error"},
    {"Unreachable", "Unreachable error"},
    {"Unavailable", "Unavailable error"},
    {"Transport", "Transport error"},
    {"Memory", "Memory error"},
    {"State", "State error"},
    {"Protocol", "Protocol error"},
    {"Header", "Header error"},
    {"Payload", "Payload error"},
    {"Size", "Size error"},
    {"Type", "Type error"},
    {"Value", "Value error"},
    {"Offset", "Offset error"},
    {"Flags", "Flags error"},
    {"Argument", "Argument error"},
    {"Timeout", "Timeout error"},
    {"Cancelled", "Cancelled error"},
    {"Response", "HTTP Response error "},
    {"NotImplemented", "NotImplemented error"},
    {"Io", ""},
    {"Transfer", "Transfer error "},
}};

const KindText* Lookup(ErrorKind kind)
{
    const auto index = static_cast<size_t>(kind);
    return index < kKinds.size() ? &kKinds[index] : nullptr;
}

/* The table's value whose lower-case name equals the lower-cased text. */
template <typename E, size_t N>
ZibResult<E> ReadName(std::string_view text, const std::array<const char*, N>& names)
{
    const std::string lowered = http::ascii_lowercase(text);
    for (size_t i = 0; i < N; i++)
    {
        if (lowered == http::ascii_lowercase(names[i]))
            return static_cast<E>(i);
    }
    return Err(Error(ErrorKind::Value));
}

constexpr std::array<const char*, 3> kRoles = {"Client", "Server", "Relay"};
constexpr std::array<const char*, 4> kTransportTypes = {"tcp", "tls", "ws", "wss"};
constexpr std::array<const char*, 2> kPolicies = {"All", "Relay"};
constexpr std::array<const char*, 2> kMethods = {"Accept", "Connect"};

template <size_t N> const char* NameOf(const std::array<const char*, N>& names, size_t index)
{
    return index < N ? names[index] : "?";
}

} // namespace

const char* error_kind_name(ErrorKind kind)
{
    const KindText* entry = Lookup(kind);
    return entry ? entry->name : "?";
}

Error Error::response(uint16_t status)
{
    Error error(ErrorKind::Response);
    error.status_ = status;
    return error;
}

Error Error::io(IoError io)
{
    Error error(ErrorKind::Io);
    error.io_ = std::move(io);
    return error;
}

Error Error::transfer(std::string text)
{
    Error error(ErrorKind::Transfer);
    error.text_ = std::move(text);
    return error;
}

uint16_t Error::status() const { return status_; }

const IoError* Error::io_error() const { return kind_ == ErrorKind::Io ? &io_ : nullptr; }

const std::string& Error::transfer_text() const { return text_; }

std::string Error::to_string() const
{
    const KindText* entry = Lookup(kind_);
    if (!entry)
        return "?";
    switch (kind_)
    {
    case ErrorKind::Response:
        return entry->text + std::to_string(status());
    case ErrorKind::Io:
        return io_error() ? io_error()->message : std::string();
    case ErrorKind::Transfer:
        return entry->text + transfer_text();
    default:
        return entry->text;
    }
}

std::string Error::debug_string() const
{
    std::string text = error_kind_name(kind_);
    switch (kind_)
    {
    case ErrorKind::Response:
        return text + "(" + std::to_string(status()) + ")";
    case ErrorKind::Io:
        return text + "(" + (io_error() ? io_error()->message : std::string()) + ")";
    case ErrorKind::Transfer:
        return text + "(" + transfer_text() + ")";
    default:
        return text;
    }
}

IoError Error::to_io_error() const { return IoError{IoErrorKind::Other, 0, to_string()}; }

const char* to_text(Role role) { return NameOf(kRoles, static_cast<size_t>(role)); }
const char* to_text(TransportType type)
{
    return NameOf(kTransportTypes, static_cast<size_t>(type));
}
const char* to_text(TransportPolicy policy)
{
    return NameOf(kPolicies, static_cast<size_t>(policy));
}
const char* to_text(ZibMethod method) { return NameOf(kMethods, static_cast<size_t>(method)); }

ZibResult<Role> parse_role(std::string_view text) { return ReadName<Role>(text, kRoles); }

ZibResult<TransportType> parse_transport_type(std::string_view text)
{
    return ReadName<TransportType>(text, kTransportTypes);
}

ZibResult<TransportPolicy> parse_transport_policy(std::string_view text)
{
    return ReadName<TransportPolicy>(text, kPolicies);
}

ZibResult<ZibMethod> parse_zib_method(std::string_view text)
{
    return ReadName<ZibMethod>(text, kMethods);
}

ZibResult<Role> role_from_number(uint32_t number)
{
    if (number >= kRoles.size())
        return Err(Error(ErrorKind::Value));
    return static_cast<Role>(number);
}

std::optional<uint16_t> default_port(TransportType type)
{
    switch (type)
    {
    case TransportType::Ws:
        return 80;
    case TransportType::Wss:
        return 443;
    default:
        return std::nullopt;
    }
}

bool explicit_tls(TransportType type)
{
    return type == TransportType::Tls || type == TransportType::Wss;
}

bool is_websocket(TransportType type)
{
    return type == TransportType::Ws || type == TransportType::Wss;
}

std::optional<uint8_t> parse_mask_value(std::string_view value)
{
    while (value.starts_with("0x"))
        value.remove_prefix(2);
    if (value.empty())
        return std::nullopt;
    unsigned number = 0;
    for (char c : value)
    {
        const int digit = OruString_HexDigitValue(c);
        if (digit < 0)
            return std::nullopt;
        number = number * 16 + static_cast<unsigned>(digit);
        if (number > 0xFF)
            return std::nullopt;
    }
    return static_cast<uint8_t>(number);
}

uint8_t get_mask_value()
{
    static std::once_flag once;
    static uint8_t mask = kDefaultMask;
    std::call_once(once,
                   []
                   {
                       std::unique_ptr<char, decltype(&free)> value(OruEnv_GetString(kMaskVariable),
                                                                    &free);
                       if (value && OruUtf8_IsValid(value.get(), strlen(value.get())))
                           mask = parse_mask_value(value.get()).value_or(kDefaultMask);
                   });
    return mask;
}

} // namespace quor::zib
