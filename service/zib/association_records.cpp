/*
 * How the relay association's records are taken from JSON.
 */
#include "service/zib/association_records.h"

namespace quor::zib::association
{

namespace
{

constexpr json::FieldLayout kCandidateInfoFields[] = {
    {"id", json::member_sink<&CandidateInfo::id>},
    {"url", json::member_sink<&CandidateInfo::url>},
};
constexpr json::RecordLayout kCandidateInfo{"CandidateInfo", kCandidateInfoFields};

constexpr json::FieldLayout kCandidateListFields[] = {
    {"id", json::member_sink<&CandidateList::id>},
    {"candidates", json::member_sink<&CandidateList::candidates>},
};
constexpr json::RecordLayout kCandidateList{"CandidateList", kCandidateListFields};

constexpr json::FieldLayout kDescriptionFields[] = {
    {"id", json::member_sink<&Description::id>},
    {"role", json::member_sink<&Description::role>},
    {"version", json::member_sink<&Description::version>},
    {"candidates", json::member_sink<&Description::candidates>},
};
constexpr json::RecordLayout kDescription{"Description", kDescriptionFields};

constexpr json::FieldLayout kRelayServerFields[] = {
    {"url", json::member_sink<&RelayServer::url>},
};
constexpr json::RecordLayout kRelayServer{"RelayServer", kRelayServerFields};

constexpr json::FieldLayout kRelayServerListFields[] = {
    {"id", json::member_sink<&RelayServerList::id>},
    {"relays", json::member_sink<&RelayServerList::relays>},
};
constexpr json::RecordLayout kRelayServerList{"RelayServerList", kRelayServerListFields};

} // namespace

std::unique_ptr<json::Sink> sink_for(CandidateInfo& record)
{
    return json::record_sink(kCandidateInfo, &record);
}

std::unique_ptr<json::Sink> sink_for(CandidateList& record)
{
    return json::record_sink(kCandidateList, &record);
}

std::unique_ptr<json::Sink> sink_for(Description& record)
{
    return json::record_sink(kDescription, &record);
}

std::unique_ptr<json::Sink> sink_for(RelayServer& record)
{
    return json::record_sink(kRelayServer, &record);
}

std::unique_ptr<json::Sink> sink_for(RelayServerList& record)
{
    return json::record_sink(kRelayServerList, &record);
}

json::JsonResult<CandidateList> CandidateList::from_json(std::string_view text)
{
    return json::read_as<CandidateList>(text);
}

json::JsonResult<Description> Description::from_json(std::string_view text)
{
    return json::read_as<Description>(text);
}

json::JsonResult<RelayServerList> RelayServerList::from_json(std::string_view text)
{
    return json::read_as<RelayServerList>(text);
}

} // namespace quor::zib::association
