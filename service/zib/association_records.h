/*
 * The plain records of the relay association as its JSON documents carry
 * them: an association's description, a list of candidates, one candidate,
 * and the relay server list with its servers. The association (which gives
 * them their meaning) reads the documents through these entries, all on the
 * strict reader of service/json_reader.h: every key is required and may
 * appear once, unknown keys are skipped, ids are UUID texts in any of the
 * accepted forms, and a record may also be given as an array of its values
 * in field order. Plain values; any thread.
 */
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "service/json_reader.h"
#include "utils/uuid.h"

namespace quor::zib::association
{

/* One candidate: "id", "url". */
struct CandidateInfo
{
    Uuid id;
    std::string url;
};

/* "id" of the association, "candidates". */
struct CandidateList
{
    Uuid id;
    std::vector<CandidateInfo> candidates;

    ORU_MUST_CHECK static json::JsonResult<CandidateList> from_json(std::string_view text);
};

/* "id", "role" (free text: the association writes "client", "server" or
 * "relay"), "version", "candidates". */
struct Description
{
    Uuid id;
    std::string role;
    uint32_t version = 0;
    std::vector<CandidateInfo> candidates;

    ORU_MUST_CHECK static json::JsonResult<Description> from_json(std::string_view text);
};

/* One relay server: "url". */
struct RelayServer
{
    std::string url;
};

/* "id", "relays". */
struct RelayServerList
{
    Uuid id;
    std::vector<RelayServer> relays;

    ORU_MUST_CHECK static json::JsonResult<RelayServerList> from_json(std::string_view text);
};

/* The reader's sinks of the records (service/json_reader.h). */
std::unique_ptr<json::Sink> sink_for(CandidateInfo& record);
std::unique_ptr<json::Sink> sink_for(CandidateList& record);
std::unique_ptr<json::Sink> sink_for(Description& record);
std::unique_ptr<json::Sink> sink_for(RelayServer& record);
std::unique_ptr<json::Sink> sink_for(RelayServerList& record);

} // namespace quor::zib::association
