/*
 * Records of the directory's version-3 enrollment and capabilities replies:
 * the enrollment token, the server record with the machine's registration
 * state (a tagged union: "Unregistered", or "Registered" with a group and
 * an optional user), and the branding pair that a capabilities reply may
 * carry among its own members. Read only, through the strict reader of
 * service/json_reader.h; the enrollment client and the capabilities
 * reading of the directory client use them. Plain values; any thread.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "service/json_reader.h"
#include "utils/attributes.h"
#include "utils/uuid.h"

namespace quor::kiln::kiln_http
{

/* Reply of the enrollment-token request: "id" (UUID text), "token" (sent
 * back in the Kiln-Enrollment-Token header). */
struct EnrollmentToken
{
    Uuid id;
    std::string token;

    ORU_MUST_CHECK static json::JsonResult<EnrollmentToken>
    from_json_bytes(std::span<const uint8_t> bytes);

    /* "EnrollmentToken { id: ..., token: *** }": the token is a secret and
     * never reaches a log line. */
    std::string debug_string() const;
};

/* The machine's registration state: a JSON object whose "state" member
 * (wherever it stands) names the variant, the other members being the
 * variant's fields; or an array whose first element is the tag. */
struct RegistrationState
{
    enum class Variant : uint32_t
    {
        Unregistered = 0,
        Registered = 1,
    };

    /* The fields of Registered: "group_id" (UUID text, required),
     * "user_id" (string or null, optional; null and absent give none). */
    struct Registered
    {
        Uuid group_id;
        std::optional<std::string> user_id;
    };

    /* Set for Registered, empty for Unregistered. */
    std::optional<Registered> registered;

    Variant variant() const { return registered ? Variant::Registered : Variant::Unregistered; }

    /* From an already-buffered JSON value, by the same rules (error
     * positions 0). */
    ORU_MUST_CHECK static json::JsonResult<RegistrationState> from_value(const json::Value& value);

    /* "Unregistered" or "Registered { group_id: ..., user_id: ... }". */
    std::string debug_string() const;
};

/* Reply of the server query: "registration_state". */
struct Server
{
    RegistrationState registration_state;

    ORU_MUST_CHECK static json::JsonResult<Server> from_json(std::string_view text);

    std::string debug_string() const;
};

/* The branding of a capabilities reply: "branding_url" and "branding_hash",
 * both strings, members of the reply object itself. */
struct BrandingInfo
{
    std::string branding_url;
    std::string branding_hash;

    /* The branding among the entries a reply set aside (in document order):
     * both keys present once with string values, else none (no error). */
    static std::optional<BrandingInfo> from_members(const json::Value::Object& members);

    std::string debug_string() const;
};

std::unique_ptr<json::Sink> sink_for(EnrollmentToken& record);
std::unique_ptr<json::Sink> sink_for(RegistrationState& record);
std::unique_ptr<json::Sink> sink_for(RegistrationState::Registered& record);
std::unique_ptr<json::Sink> sink_for(Server& record);
std::unique_ptr<json::Sink> sink_for(BrandingInfo& record);

} // namespace quor::kiln::kiln_http
