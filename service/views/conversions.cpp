#include "service/views/conversions.h"

#include <cstring>

#include "utils/utf8.h"

namespace quor::views
{

const char* view_error_text(ViewError error)
{
    switch (error)
    {
    case ViewError::TextHoldsNul:
        return "text holds a NUL byte";
    case ViewError::InvalidUtf8:
        return "invalid utf8 string";
    }
    return "invalid utf8 string";
}

CText::CText(std::string_view text) : bytes_(text.begin(), text.end()) { bytes_.push_back('\0'); }

Result<CText, ViewError> CText::from(std::string_view text)
{
    if (text.find('\0') != std::string_view::npos)
        return Err(ViewError::TextHoldsNul);
    return CText(text);
}

Result<std::optional<std::string>, ViewError> core_text_checked(const char* text)
{
    if (!text)
        return std::optional<std::string>();
    const size_t length = strlen(text);
    if (!OruUtf8_IsValid(text, length))
        return Err(ViewError::InvalidUtf8);
    return std::optional<std::string>(std::string(text, length));
}

std::optional<std::string> from_core_text(const char* text)
{
    Result<std::optional<std::string>, ViewError> checked = core_text_checked(text);
    return checked ? checked.value() : std::nullopt;
}

namespace auth
{
std::optional<AuthType> auth_type_from_core(uint32_t value)
{
    switch (value)
    {
    case 0:
    case 1:
    case 2:
    case 4:
    case 8:
        return static_cast<AuthType>(value);
    default:
        return std::nullopt;
    }
}

OruAuthCredType cred_type_from_core(uint32_t value)
{
    switch (value)
    {
    case 1:
    case 2:
    case 4:
        return static_cast<OruAuthCredType>(value);
    default:
        return OruAuthCredType::Unknown;
    }
}

const char* cred_type_name(OruAuthCredType type)
{
    switch (type)
    {
    case OruAuthCredType::Prompt:
        return "Prompt";
    case OruAuthCredType::Password:
        return "Password";
    case OruAuthCredType::System:
        return "System";
    case OruAuthCredType::Unknown:
        return "Unknown";
    }
    return "Unknown";
}
} // namespace auth

namespace access
{
std::optional<uint16_t> access_type_by_name(std::string_view name)
{
    if (name == "OruClipboard")
        return 3;
    if (name == "OruFileTransfer")
        return 4;
    if (name == "OruExec")
        return 5;
    if (name == "OruChat")
        return 6;
    return std::nullopt;
}
} // namespace access

namespace transport
{
namespace
{
std::string in_base(uint32_t value, uint32_t base, const char* digits)
{
    if (value == 0)
        return "0";
    std::string text;
    for (; value; value /= base)
        text.insert(text.begin(), digits[value % base]);
    return text;
}
} // namespace

std::string OruTransportFlags::debug() const
{
    static constexpr struct
    {
        uint32_t bit;
        const char* name;
    } kNames[] = {{TLS, "TLS"}, {UDP, "UDP"}, {P2P, "P2P"},  {SCTP, "SCTP"},
                  {WS, "WS"},   {BIO, "BIO"}, {MOCK, "MOCK"}};
    if (bits == 0)
        return "(empty)";
    std::string text;
    uint32_t rest = bits;
    for (const auto& flag : kNames)
    {
        if (!(bits & flag.bit))
            continue;
        if (!text.empty())
            text += " | ";
        text += flag.name;
        rest &= ~flag.bit;
    }
    if (rest)
    {
        if (!text.empty())
            text += " | ";
        text += "0x" + lower_hex_of(rest);
    }
    return text;
}

std::string OruTransportFlags::lower_hex_of(uint32_t value)
{
    return in_base(value, 16, "0123456789abcdef");
}

std::string OruTransportFlags::binary() const { return in_base(bits, 2, "01"); }
std::string OruTransportFlags::octal() const { return in_base(bits, 8, "01234567"); }
std::string OruTransportFlags::lower_hex() const { return lower_hex_of(bits); }
std::string OruTransportFlags::upper_hex() const { return in_base(bits, 16, "0123456789ABCDEF"); }
} // namespace transport

Uuid uuid_from_guid(const GUID& guid)
{
    Uuid::Fields fields{};
    fields.d1 = guid.Data1;
    fields.d2 = guid.Data2;
    fields.d3 = guid.Data3;
    memcpy(fields.d4.data(), guid.Data4, fields.d4.size());
    return Uuid::from_fields(fields);
}

} // namespace quor::views
