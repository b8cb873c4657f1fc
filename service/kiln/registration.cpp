/*
 * How the enrollment and registration records are taken from JSON. The
 * registration state buffers its members (under the nesting budget) until
 * its object closes, then picks the tag and reads the variant's fields from
 * the rest.
 */
#include "service/kiln/registration.h"

#include <utility>
#include <vector>

namespace quor::kiln::kiln_http
{

namespace
{

constexpr json::FieldLayout kEnrollmentTokenFields[] = {
    {"id", json::member_sink<&EnrollmentToken::id>},
    {"token", json::member_sink<&EnrollmentToken::token>},
};
constexpr json::RecordLayout kEnrollmentToken{"EnrollmentToken", kEnrollmentTokenFields};

constexpr json::FieldLayout kRegisteredFields[] = {
    {"group_id", json::member_sink<&RegistrationState::Registered::group_id>},
    {"user_id", json::member_sink<&RegistrationState::Registered::user_id>, false},
};
constexpr json::RecordLayout kRegistered{"Registered", kRegisteredFields};

constexpr json::FieldLayout kServerFields[] = {
    {"registration_state", json::member_sink<&Server::registration_state>},
};
constexpr json::RecordLayout kServer{"Server", kServerFields};

constexpr json::FieldLayout kBrandingInfoFields[] = {
    {"branding_url", json::member_sink<&BrandingInfo::branding_url>},
    {"branding_hash", json::member_sink<&BrandingInfo::branding_hash>},
};
constexpr json::RecordLayout kBrandingInfo{"BrandingInfo", kBrandingInfoFields, false};

constexpr std::string_view kTag = "state";

/* The variant the tag names, or the unknown-name fault. */
Result<RegistrationState::Variant, json::Fault> VariantOf(const json::Value& tag)
{
    const std::string* name = tag.as_string();
    if (!name)
        return Err(json::Fault{json::ErrorKind::WrongType, "wrong type: expected a string"});
    if (*name == "Unregistered")
        return RegistrationState::Variant::Unregistered;
    if (*name == "Registered")
        return RegistrationState::Variant::Registered;
    return Err(
        json::Fault{json::ErrorKind::UnknownName,
                    "unknown variant \"" + *name + "\", expected one of Unregistered, Registered"});
}

/* Fills state from its tag and the variant's fields (an object of the
 * remaining members, or an array of the remaining elements). */
json::Check Resolve(const json::Value& tag, const json::Value& fields, RegistrationState& state)
{
    auto variant = VariantOf(tag);
    if (!variant)
        return variant.error();
    if (variant.value() == RegistrationState::Variant::Unregistered)
    {
        state.registered.reset();
        return std::nullopt;
    }
    RegistrationState::Registered registered;
    auto sink = json::record_sink(kRegistered, &registered);
    if (auto fault = json::replay(fields, *sink))
        return fault;
    state.registered = std::move(registered);
    return std::nullopt;
}

/* Buffers the members (or elements) of a registration state until it
 * closes, then takes the tag out and reads the variant from the rest. */
class RegistrationFrame : public json::Frame
{
public:
    RegistrationFrame(RegistrationState& state, bool array) : state_(state), array_(array) {}

    json::Check key(std::string&& key) override
    {
        members_.push_back(json::Value::Member{std::move(key), json::Value()});
        return std::nullopt;
    }

    Result<json::Sink*, json::Fault> next() override
    {
        if (array_)
            elements_.emplace_back();
        current_ = json::sink_for(array_ ? elements_.back() : members_.back().value);
        return current_.get();
    }

    json::Check close() override { return array_ ? CloseArray() : CloseObject(); }

private:
    json::Check CloseObject()
    {
        const json::Value* tag = nullptr;
        json::Value::Object rest;
        for (json::Value::Member& member : members_)
        {
            if (member.key != kTag)
                rest.push_back(std::move(member));
            else if (tag)
                return json::Fault{json::ErrorKind::RepeatedKey, "repeated key \"state\""};
            else
                tag = &member.value;
        }
        if (!tag)
            return json::Fault{json::ErrorKind::MissingKey, "missing key \"state\""};
        return Resolve(*tag, json::Value(std::move(rest)), state_);
    }

    json::Check CloseArray()
    {
        if (elements_.empty())
            return json::Fault{json::ErrorKind::WrongLength,
                               "RegistrationState needs its tag first"};
        const json::Value tag = std::move(elements_.front());
        elements_.erase(elements_.begin());
        return Resolve(tag, json::Value(std::move(elements_)), state_);
    }

    RegistrationState& state_;
    const bool array_;
    json::Value::Object members_;
    json::Value::Array elements_;
    std::unique_ptr<json::Sink> current_;
};

class RegistrationSink : public json::Sink
{
public:
    explicit RegistrationSink(RegistrationState& state) : state_(state) {}
    json::Check take(json::Scalar&&) override { return Expected(); }
    Result<std::unique_ptr<json::Frame>, json::Fault> open(bool array) override
    {
        return std::unique_ptr<json::Frame>(std::make_unique<RegistrationFrame>(state_, array));
    }

private:
    static json::Fault Expected()
    {
        return json::Fault{json::ErrorKind::WrongType,
                           "wrong type: expected an object or array (RegistrationState)"};
    }

    RegistrationState& state_;
};

std::string Quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

} // namespace

std::unique_ptr<json::Sink> sink_for(EnrollmentToken& record)
{
    return json::record_sink(kEnrollmentToken, &record);
}

std::unique_ptr<json::Sink> sink_for(RegistrationState& record)
{
    return std::make_unique<RegistrationSink>(record);
}

std::unique_ptr<json::Sink> sink_for(RegistrationState::Registered& record)
{
    return json::record_sink(kRegistered, &record);
}

std::unique_ptr<json::Sink> sink_for(Server& record) { return json::record_sink(kServer, &record); }

std::unique_ptr<json::Sink> sink_for(BrandingInfo& record)
{
    return json::record_sink(kBrandingInfo, &record);
}

json::JsonResult<EnrollmentToken> EnrollmentToken::from_json_bytes(std::span<const uint8_t> bytes)
{
    return json::read_as<EnrollmentToken>(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string EnrollmentToken::debug_string() const
{
    return "EnrollmentToken { id: " + id.to_string() + ", token: *** }";
}

json::JsonResult<RegistrationState> RegistrationState::from_value(const json::Value& value)
{
    return json::read_value_as<RegistrationState>(value);
}

std::string RegistrationState::debug_string() const
{
    if (!registered)
        return "Unregistered";
    return "Registered { group_id: " + registered->group_id.to_string() + ", user_id: " +
           (registered->user_id ? Quoted(*registered->user_id) : std::string("none")) + " }";
}

json::JsonResult<Server> Server::from_json(std::string_view text)
{
    return json::read_as<Server>(text);
}

std::string Server::debug_string() const
{
    return "Server { registration_state: " + registration_state.debug_string() + " }";
}

std::optional<BrandingInfo> BrandingInfo::from_members(const json::Value::Object& members)
{
    json::Value::Object pair;
    for (const json::Value::Member& member : members)
        if (member.key == "branding_url" || member.key == "branding_hash")
            pair.push_back(member);
    auto branding = json::read_value_as<BrandingInfo>(json::Value(std::move(pair)));
    if (!branding)
        return std::nullopt;
    return std::move(branding).value();
}

std::string BrandingInfo::debug_string() const
{
    return "BrandingInfo { branding_url: " + Quoted(branding_url) +
           ", branding_hash: " + Quoted(branding_hash) + " }";
}

} // namespace quor::kiln::kiln_http
