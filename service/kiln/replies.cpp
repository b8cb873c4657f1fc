/*
 * How the directory's REST replies are read, and the resolve body written.
 */
#include "service/kiln/replies.h"

#include <nlohmann/json.hpp>

#include "utils/utf8.h"

namespace quor::kiln::kiln_http
{

namespace
{

/* The branding pair stands among the reply's own members. */
json::Check FinishCapabilities(void* record, json::Value::Object&& unknown)
{
    static_cast<CapabilitiesResponse*>(record)->branding = BrandingInfo::from_members(unknown);
    return std::nullopt;
}

constexpr json::FieldLayout kCapabilitiesFields[] = {
    {"kiln_version", json::member_sink<&CapabilitiesResponse::kiln_version>},
    {"login_required", json::member_sink<&CapabilitiesResponse::login_required>},
    {"unix_timestamp", json::member_sink<&CapabilitiesResponse::unix_timestamp>},
};
constexpr json::RecordLayout kCapabilities{"CapabilitiesResponse", kCapabilitiesFields, false,
                                           FinishCapabilities};

constexpr json::FieldLayout kResolveFields[] = {
    {"peer_id", json::member_sink<&ResolveResponse::peer_id>},
    {"crake_id", json::member_sink<&ResolveResponse::crake_id>},
};
constexpr json::RecordLayout kResolve{"ResolveResponse", kResolveFields};

json::Error LookupError(json::ErrorKind kind, std::string what)
{
    return json::Error{kind, std::move(what), 0, 0};
}

/* The string of key at the top level of a generic document. */
json::JsonResult<std::string> TopLevelString(const json::Value& document, std::string_view key)
{
    if (!document.as_object())
        return Err(LookupError(json::ErrorKind::WrongType, "wrong type: expected an object"));
    const json::Value* value = document.find(key);
    if (!value)
        return Err(
            LookupError(json::ErrorKind::MissingKey, "missing key \"" + std::string(key) + "\""));
    if (!value->as_string())
        return Err(LookupError(json::ErrorKind::WrongType,
                               "wrong type: expected a string for \"" + std::string(key) + "\""));
    return *value->as_string();
}

} // namespace

std::unique_ptr<json::Sink> sink_for(CapabilitiesResponse& record)
{
    return json::record_sink(kCapabilities, &record);
}

std::unique_ptr<json::Sink> sink_for(ResolveResponse& record)
{
    return json::record_sink(kResolve, &record);
}

json::JsonResult<CapabilitiesResponse> CapabilitiesResponse::from_json(std::string_view text)
{
    return json::read_as<CapabilitiesResponse>(text);
}

std::string CapabilitiesResponse::debug_string() const
{
    return "CapabilitiesResponse { kiln_version: " + std::to_string(kiln_version) +
           ", login_required: " + (login_required ? "true" : "false") +
           ", unix_timestamp: " + std::to_string(unix_timestamp) +
           ", branding: " + (branding ? branding->debug_string() : std::string("none")) + " }";
}

json::JsonResult<ResolveResponse> ResolveResponse::from_json(std::string_view text)
{
    return json::read_as<ResolveResponse>(text);
}

std::string ResolveResponse::debug_string() const
{
    return "ResolveResponse { peer_id: " + peer_id.to_string() +
           ", crake_id: " + std::to_string(crake_id) + " }";
}

std::optional<std::string> resolve_request_body(std::string_view target)
{
    nlohmann::ordered_json body = nlohmann::ordered_json::object();
    if (const auto uuid = Uuid::parse_any_form(target))
        body["peer_id"] = uuid->to_string();
    else if (OruUtf8_IsValid(target.data(), target.size()))
        body["alias"] = std::string(target);
    else
        return std::nullopt;
    return body.dump();
}

json::JsonResult<std::string> provider_token_from_json(std::string_view text)
{
    auto document = json::parse_document(text);
    if (!document)
        return Err(document.error());
    return TopLevelString(document.value(), "provider_token");
}

json::JsonResult<SessionCreated> SessionCreated::from_json(std::string_view text)
{
    auto document = json::parse_document(text);
    if (!document)
        return Err(document.error());
    auto id = TopLevelString(document.value(), "session_id");
    if (!id)
        return Err(id.error());
    auto token = TopLevelString(document.value(), "session_token");
    if (!token)
        return Err(token.error());
    return SessionCreated{std::move(id).value(), std::move(token).value()};
}

} // namespace quor::kiln::kiln_http
