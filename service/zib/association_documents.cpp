/*
 * The association's documents: the JSON description it writes for the
 * directory and reads from the peer, and the SDP-shaped text.
 */
#include <charconv>

#include <nlohmann/json.hpp>

#include "service/zib/association.h"
#include "service/zib/association_records.h"
#include "service/zib/sdp.h"

namespace quor::zib::association
{

namespace
{

/* Role texts as the documents write them. */
const char* RoleText(Role role)
{
    switch (role)
    {
    case Role::Client:
        return "client";
    case Role::Server:
        return "server";
    case Role::Relay:
        return "relay";
    }
    return "client";
}

/* A whole decimal u32, nothing else. */
std::optional<uint32_t> ReadVersion(std::string_view text)
{
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty())
        return std::nullopt;
    return value;
}

} // namespace

std::string Association::write_description() const
{
    nlohmann::ordered_json document;
    document["id"] = id_.to_string();
    document["role"] = RoleText(role_);
    document["version"] = version_;
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const Candidate& candidate : candidates_)
    {
        if (candidate.state() != CandidateState::Created &&
            candidate.state() != CandidateState::Accepted)
            continue;
        nlohmann::ordered_json entry;
        entry["id"] = candidate.id().to_string();
        entry["url"] = candidate.to_url_string();
        list.push_back(std::move(entry));
    }
    if (!list.empty())
        document["candidates"] = std::move(list);
    try
    {
        return document.dump(2);
    }
    catch (const nlohmann::json::exception&)
    {
        return std::string();
    }
}

void Association::read_description(std::string_view text)
{
    auto description = Description::from_json(text);
    if (!description || description.value().id != id_)
        return;
    for (const CandidateInfo& info : description.value().candidates)
    {
        auto candidate = Candidate::from_url_str(info.url);
        if (!candidate)
            continue;
        candidate->set_id(info.id);
        add_candidate(std::move(*candidate));
    }
}

std::string Association::write_sdp(bool header) const
{
    std::string text;
    if (header)
        text += kSdpPreamble;
    text += "a=zib-version:" + std::to_string(version_) + "\n";
    if (version_ >= 2)
        text += std::string("a=zib-role:") + RoleText(role_) + "\n";
    if (preferRelay_)
        text += "a=zib-prefer:relay\n";
    if (version_ >= 2)
        text += "a=zib-association:" + id_.to_string() + "\n";
    for (const Candidate& candidate : candidates_)
    {
        if (candidate.state() == CandidateState::Accepted)
            text += "a=" + candidate.to_sdp_string(version_) + "\n";
    }
    return text;
}

void Association::read_sdp(std::string_view text)
{
    const std::vector<std::string_view> attributes = parse_attributes(text);
    if (auto value = get_attribute_value(attributes, "zib-version"))
    {
        const auto version = ReadVersion(*value);
        if (version && (*version == 1 || *version == 2))
            version_ = *version;
    }
    if (get_attribute_value(attributes, "zib-prefer") == std::optional<std::string_view>("relay"))
        preferRelay_ = true;
    if (auto value = get_attribute_value(attributes, "zib-association"))
    {
        const auto id = Uuid::parse_any_form(*value);
        if (id && role_ == Role::Client)
            id_ = *id;
    }
    if (version_ == 1)
    {
        const auto value = get_attribute_value(attributes, "zib-candidate");
        if (!value)
            return;
        auto candidate = Candidate::from_sdp_str(*value, 1);
        if (!candidate)
            return;
        /* The version-1 form carries the association id where the id goes. */
        id_ = candidate->id();
        add_candidate(std::move(*candidate));
        return;
    }
    for (std::string_view value : get_attribute_values(attributes, "zib-candidate"))
    {
        if (auto candidate = Candidate::from_sdp_str(value, version_))
            add_candidate(std::move(*candidate));
    }
}

} // namespace quor::zib::association
