/*
 * The conversions at the boundary between the service layer and the core:
 * enumerations (authentication and credential types, access-control
 * features by channel name, transport flags with their renderings), GUID
 * records to UUIDs, texts in both directions, and results to the 1 / -1
 * status of the C-facing exports. Plain functions; any thread.
 *
 * Results: the status conversions give 1 for success and -1 for failure.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "utils/result.h"
#include "utils/uuid.h"

namespace quor::views
{

/* Why a conversion at the boundary failed. */
enum class ViewError
{
    /* A text for the core holds a NUL byte and cannot be passed. */
    TextHoldsNul,
    /* A text from the core is not valid UTF-8. */
    InvalidUtf8,
};

/* "text holds a NUL byte" or "invalid utf8 string". */
const char* view_error_text(ViewError error);

/* A text copied for one core call: a new NUL-terminated buffer that lives as
 * long as this value. Made only from a text without NUL bytes. */
class CText
{
public:
    ORU_MUST_CHECK static Result<CText, ViewError> from(std::string_view text);
    const char* c_str() const { return bytes_.data(); }

private:
    explicit CText(std::string_view text);
    std::vector<char> bytes_;
};

/* A text from the core: no value for NULL or a text that is not valid UTF-8
 * (the core keeps its own copy). */
std::optional<std::string> from_core_text(const char* text);
/* The same, reporting why: InvalidUtf8 for a text that is not UTF-8. NULL
 * gives no value. */
Result<std::optional<std::string>, ViewError> core_text_checked(const char* text);

namespace auth
{
/* The authentication types the core knows (byte on the wire). */
enum class AuthType : uint8_t
{
    None = 0,
    Pfp = 1,
    Srp = 2,
    Ntlm = 4,
    Srd = 8,
};
/* From the core byte; no value for any byte outside 0, 1, 2, 4 and 8. */
std::optional<AuthType> auth_type_from_core(uint32_t value);

/* The credential kinds of the core, "Unknown" for every other number. */
enum class OruAuthCredType : uint32_t
{
    Prompt = 1,
    Password = 2,
    System = 4,
    Unknown = 5,
};
OruAuthCredType cred_type_from_core(uint32_t value);
/* "Prompt", "Password", "System" or "Unknown". */
const char* cred_type_name(OruAuthCredType type);
} // namespace auth

namespace access
{
/* The access-control feature id of a channel: "OruClipboard" 3,
 * "OruFileTransfer" 4, "OruExec" 5, "OruChat" 6; no value for any other
 * name. Calls nothing in the core. */
std::optional<uint16_t> access_type_by_name(std::string_view name);
} // namespace access

namespace transport
{
/* The transport flag bits, as a plain 32-bit number. */
struct OruTransportFlags
{
    static constexpr uint32_t TLS = 0x1;
    static constexpr uint32_t UDP = 0x2;
    static constexpr uint32_t P2P = 0x4;
    static constexpr uint32_t SCTP = 0x8;
    static constexpr uint32_t WS = 0x10;
    static constexpr uint32_t BIO = 0x20;
    static constexpr uint32_t MOCK = 0x10000000;

    uint32_t bits = 0;

    /* The set flags' names in the order TLS, UDP, P2P, SCTP, WS, BIO, MOCK
     * joined by " | ", then any other bits as "0x" and lower-case hex;
     * "(empty)" with no bit set. */
    std::string debug() const;
    /* The plain number in base 2, 8 and 16 (lower and upper case), without
     * prefix. */
    std::string binary() const;
    std::string octal() const;
    std::string lower_hex() const;
    std::string upper_hex() const;

private:
    static std::string lower_hex_of(uint32_t value);
};
} // namespace transport

/* A GUID record of the platform layer as a UUID: the first three fields
 * big-endian in the first 8 bytes, the last 8 bytes unchanged. */
Uuid uuid_from_guid(const GUID& guid);

/* The six conversions from a result to the status of the C-facing exports:
 * 1 for success, -1 for failure. */
template <typename T, typename E> int to_status(const Result<T, E>& result)
{
    return result.is_ok() ? 1 : -1;
}
template <typename T> int to_status(const std::optional<T>& value)
{
    return value.has_value() ? 1 : -1;
}
inline int to_status(bool ok) { return ok ? 1 : -1; }

} // namespace quor::views
