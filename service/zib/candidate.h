/*
 * Candidates of the relay association: one way for a viewer and a sharer to
 * reach each other, either a host candidate (the sharer's own listener) or
 * a relay candidate (an endpoint on a relay server). A candidate is a plain
 * value with its id, URL, kind, state, the id of its association and the
 * transport type its scheme names. It travels in three text forms:
 *
 *   URL form   tcp://10.0.0.5:4489?ctype=host        (JSON descriptions)
 *   ICE form   zib:10.0.0.5:4489?transport=tcp       (relay candidate only)
 *   SDP form   zib-candidate:<id> <URL form>          (version 2 and above)
 *              zib-candidate:10.0.0.5:4489 TCP <association id> (version 1)
 *
 * UUIDs are read in every form of Uuid::parse_any_form and written as
 * lower-case hyphenated text. Readers give a candidate or nothing and never
 * say why. The openers
 * (zib_connect on the viewer, zib_accept on the sharer) connect the
 * candidate's transport (rtc/zib_transport.h) and, over tcp and tls, trade
 * one relay request and reply (rtc/zib_request.h); WebSocket candidates
 * carry the association and candidate in their request path instead.
 *
 * Plain values without locks: one thread at a time uses a candidate. The
 * openers block their thread for up to the time-out in each connect and
 * receive step; the cancel event ends them early. Nothing here logs.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <winpr/wtypes.h>

#include "utils/attributes.h"
#include "utils/uuid.h"
#include "rtc/web_url.h"
#include "rtc/zib_error.h"
#include "rtc/zib_transport.h"

namespace quor::zib::association
{

enum class CandidateType : uint8_t
{
    Host = 0,
    Relay = 1,
};

enum class CandidateState : uint8_t
{
    Initial = 0,
    Created = 1,
    Accepted = 2,
    Connected = 3,
    Selected = 4,
    Discarded = 5,
    Cancelled = 6,
    Failed = 7,
    Final = 8,
};

/* "Host", "Relay". */
const char* to_text(CandidateType type);
/* "host" or "relay" in any letter case, else Value. */
ORU_MUST_CHECK ZibResult<CandidateType> parse_candidate_type(std::string_view text);
/* The state's name ("Initial" ... "Final"). */
const char* to_text(CandidateState state);

class Candidate
{
public:
    /* The URL form: a text without "://" is read as "tcp://" and the text;
     * the scheme must be tcp, tls, ws or wss and the URL must have a host;
     * the kind is Relay when the query's last "ctype" is "relay" in any
     * case, else Host. State Created, nil ids. */
    static std::optional<Candidate> from_url_str(std::string_view text);
    /* The ICE form: "zib:" then host, port and the query; the query's
     * "transport" (lower-cased) becomes the scheme and must name a
     * transport type. A Relay candidate in state Created, nil ids. */
    static std::optional<Candidate> from_ice_str(std::string_view text);
    /* The value of an SDP "zib-candidate" attribute, split at white space:
     * version 1 "host:port SCHEME <uuid>" (read as a tcp URL, the UUID
     * becoming the id), other versions "<uuid> <URL form>". State Created. */
    static std::optional<Candidate> from_sdp_str(std::string_view text, uint32_t version);

    const Uuid& id() const { return id_; }
    void set_id(const Uuid& id) { id_ = id; }
    void gen_id() { id_ = Uuid::new_v4(); }
    CandidateState state() const { return state_; }
    void transition_to_state(CandidateState state) { state_ = state; }
    const Uuid& association_id() const { return associationId_; }
    void set_association_id(const Uuid& id) { associationId_ = id; }
    CandidateType ctype() const { return ctype_; }
    void set_ctype(CandidateType type) { ctype_ = type; }
    TransportType transport_type() const { return transportType_; }
    const WebUrl& url() const { return url_; }

    const std::string& scheme() const { return url_.scheme(); }
    /* The URL's host text; empty when it has none. */
    std::string host() const;
    /* The explicit port, else the scheme's default (80 ws, 443 wss), else 0. */
    uint16_t port() const;

    /* scheme "://" host [":" explicit port] "?ctype=" "host" | "relay". */
    std::string to_url_string() const;
    /* "zib:" host ":" port "?transport=" scheme. */
    std::string to_ice_string() const;
    /* The attribute text after "a=", beginning with "zib-candidate:". */
    std::string to_sdp_string(uint32_t version) const;

    /* Replaces the URL's host, keeping the rest; a host the URL refuses
     * leaves it unchanged. */
    void replace_host(std::string_view host);

private:
    Candidate(WebUrl url, CandidateType ctype, TransportType transportType);

    Uuid id_;
    WebUrl url_;
    CandidateType ctype_;
    CandidateState state_ = CandidateState::Created;
    Uuid associationId_;
    TransportType transportType_;
};

/* Opens the candidate on the viewer's side: connects its transport (its id
 * the candidate's), with the path "/zib/connect/<association>/<id>" for ws
 * and wss; over tcp and tls sends a connect request of the version's form
 * and reads the reply, whose status must be 200 (else Response). On
 * success the state becomes Connected. Errors: Argument (the URL form does
 * not parse), those of Transport::connect and recv_msg, Transport (request
 * written short), those of ZibConnectRsp::read, Response(status). A
 * failure leaves the state as it was and closes the connection. */
ORU_MUST_CHECK ZibResult<Transport> zib_connect(Candidate& candidate, uint32_t version,
                                                uint32_t timeoutMs, HANDLE cancel);

/* Opens the candidate on the sharer's side as zib_connect does, with
 * "/zib/accept/" and an accept request; with version 1 the reply's
 * association becomes the candidate's association id and its instance the
 * URL's host (each absent: Value). On success the state becomes Accepted. */
ORU_MUST_CHECK ZibResult<Transport> zib_accept(Candidate& candidate, uint32_t version,
                                               uint32_t timeoutMs, HANDLE cancel);

} // namespace quor::zib::association
