/*
 * The directory's version-3 REST replies that the client reads into
 * records (capabilities, resolve), the replies it reads as generic
 * documents (peer id, session creation), and the one request body whose
 * shape depends on the caller's input (resolve). All readings go through
 * the strict reader of service/json_reader.h; any reading error fails the
 * request as a whole. Plain values and pure functions; any thread.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "service/json_reader.h"
#include "service/kiln/registration.h"
#include "utils/attributes.h"
#include "utils/uuid.h"

namespace quor::kiln::kiln_http
{

/* Reply to the POST to "/quor/capabilities". Only an object is accepted.
 * Every key other than the five is skipped (kept aside, parsed under the
 * nesting budget); the branding is there only when "branding_url" and
 * "branding_hash" are both present once with string values, and its
 * absence never fails the reply. */
struct CapabilitiesResponse
{
    uint32_t kiln_version = 0;   /* "kiln_version", the protocol version */
    bool login_required = false; /* "login_required" */
    int64_t unix_timestamp = 0;  /* "unix_timestamp", the server's time in seconds */
    std::optional<BrandingInfo> branding;

    ORU_MUST_CHECK static json::JsonResult<CapabilitiesResponse> from_json(std::string_view text);

    std::string debug_string() const;
};

/* Reply to the POST to "/quor/resolve": "peer_id" (UUID text) and
 * "crake_id" (the RPC id, unsigned 32-bit), in either order. */
struct ResolveResponse
{
    Uuid peer_id;
    uint32_t crake_id = 0;

    ORU_MUST_CHECK static json::JsonResult<ResolveResponse> from_json(std::string_view text);

    std::string debug_string() const;
};

/* The body of the POST to "/quor/resolve", written by a JSON writer:
 * {"peer_id":"<lower-case hyphenated UUID>"} when the target reads as a
 * UUID in any accepted form, else {"alias":"<target unchanged>"}. Nothing
 * when the target is not UTF-8. */
std::optional<std::string> resolve_request_body(std::string_view target);

/* The string "provider_token" at the top level of a peer id reply (request
 * or renewal under "/quor/peer"), read as a generic document. A reply that
 * does not read, is not an object, lacks the key or holds another type
 * there is an error. */
ORU_MUST_CHECK json::JsonResult<std::string> provider_token_from_json(std::string_view text);

/* Reply to the POST to "/session": the strings "session_id" and
 * "session_token" at its top level, both required, read as a generic
 * document. The token is a JSON web token and a secret. */
struct SessionCreated
{
    std::string session_id;
    std::string session_token;

    ORU_MUST_CHECK static json::JsonResult<SessionCreated> from_json(std::string_view text);
};

std::unique_ptr<json::Sink> sink_for(CapabilitiesResponse& record);
std::unique_ptr<json::Sink> sink_for(ResolveResponse& record);

} // namespace quor::kiln::kiln_http
