/*
 * The relay association (`zib::association::Association`): brings the
 * viewer and the sharer of a brokered session to one connected byte pipe,
 * through a relay server or straight to the sharer's listener. Both sides
 * make an association with the session's id, their role (Client on the
 * viewer, Server on the sharer) and the relay protocol version.
 *
 *   sharer: read the viewer's description, add_relay_servers, add host
 *           candidates, gather_relay_candidates, accept, write the answer;
 *           later select the viewer's choice and complete.
 *   viewer: write the offer, read the sharer's answer, connect (protocol 2
 *           races every tcp and wss candidate on threads of its own and
 *           chooses a host candidate first, then a tcp relay, then any),
 *           complete, report the selected id.
 *
 * complete hands over the chosen candidate's transport, whose bio chain
 * carries the session from then on. The JSON and SDP documents are read
 * and written by the functions at the end of this header.
 *
 * No lock: one thread at a time uses an association. connect with protocol
 * 2 alone runs threads (one per raced candidate and a waiter), all joined
 * before it returns; each job touches only its own candidate entry and the
 * race's shared map. Relay HTTP requests block the calling thread with the
 * HTTP client's time-outs. Log lines (debug only) go to the target
 * "quor::zib::association".
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <winpr/wtypes.h>

#include "service/zib/candidate.h"
#include "utils/attributes.h"
#include "utils/uuid.h"
#include "rtc/zib_error.h"
#include "rtc/zib_transport.h"

namespace quor::zib::association
{

enum class AssociationState : uint8_t
{
    Initial = 0,
    Gathering = 1,
    Checking = 2,
    Active = 3,
    Failed = 4,
    Final = 5,
};

/* The state's name. */
const char* to_text(AssociationState state);

/* The extra time the race gives candidates still in progress after the
 * first one connected. */
inline constexpr uint32_t kRaceGraceMs = 250;

class Association
{
public:
    /* Version 2, prefer-relay off, state Initial, nothing stored. */
    Association(const Uuid& id, Role role);
    /* Unregisters the id from the host server (dropping what is parked
     * there) and frees every transport still held. */
    ~Association();
    Association(const Association&) = delete;
    Association& operator=(const Association&) = delete;

    const Uuid& id() const { return id_; }
    void set_id(const Uuid& id) { id_ = id; }
    void gen_id() { id_ = Uuid::new_v4(); }
    AssociationState state() const { return state_; }
    void transition_to_state(AssociationState state) { state_ = state; }
    Role role() const { return role_; }
    uint32_t get_version() const { return version_; }
    void set_version(uint32_t version) { version_ = version; }
    bool get_prefer_relay() const { return preferRelay_; }
    void set_prefer_relay(bool prefer) { preferRelay_ = prefer; }

    /* Stores a copy with the association's id, under the candidate's id
     * (replacing one stored there in its position). */
    void add_candidate(Candidate candidate);
    Candidate* get_candidate_mut(const Uuid& id);
    /* The candidates in their order. */
    const std::vector<Candidate>& candidates() const { return candidates_; }
    const std::vector<std::string>& relay_servers() const { return relayServers_; }
    /* Whether a transport is held for the candidate id. */
    bool has_transport(const Uuid& id) const;
    const std::optional<Candidate>& selected() const { return selected_; }

    /* A relay server list for this association: its urls appended, 1; any
     * other text: 0, nothing changed. */
    uint32_t add_relay_servers(std::string_view text);
    /* A candidate list for this association: each readable url stored as a
     * Relay (or Host) candidate under its entry's id; the number stored. */
    uint32_t add_relay_candidates(std::string_view text);
    uint32_t add_host_candidates(std::string_view text);
    /* Removes the host candidates whose host is one of this machine's
     * interface addresses; the number removed. */
    uint32_t prune_host_candidates();

    /* POSTs "<server>/zib/association/<id>" to every relay server in turn;
     * a failed request is logged and skipped. Argument, later servers not
     * asked, when no request can be made for a server's URL. */
    ORU_MUST_CHECK ZibResult<void> explicit_create();
    /* POSTs "<server without trailing />/zib/association/<id>/candidates"
     * to every relay server and stores the candidates each answers; the
     * number stored. */
    uint32_t gather_relay_candidates();

    /* Opens the candidates on the viewer's side: protocol 1 the first one
     * only, protocol 2 races every Created tcp and wss candidate for up to
     * timeoutMs (plus kRaceGraceMs after the first success; at once when
     * every job has ended) and selects one. The number of transports held;
     * Transport when none was chosen, Internal when the race's events
     * cannot be made. */
    ORU_MUST_CHECK ZibResult<uint32_t> connect(uint32_t timeoutMs, HANDLE cancel);
    /* Opens the candidates on the sharer's side: protocol 1 the first one
     * only; protocol 2 accepts every tcp and wss relay candidate in turn,
     * counts the tcp and wss host candidates, and registers the id with
     * the host server. The count; Transport for none. */
    ORU_MUST_CHECK ZibResult<uint32_t> accept(uint32_t timeoutMs, HANDLE cancel);
    /* A Server first collects the connections the host server parked for
     * it. With an id: that stored candidate; without: the first Connected
     * host, else the first Connected tcp relay, else the first Connected
     * candidate. The selected id, or nothing. */
    std::optional<Uuid> select(const std::optional<Uuid>& id);
    /* The selected candidate's transport, taken out (state Active); nothing
     * when none is selected or held. */
    std::optional<Transport> complete();

    /* The documents exchanged through the directory: the JSON description of the Created and
     * Accepted candidates ("" when it cannot be written), its reader (candidates of a description
     * for this association), and the SDP text. */
    std::string write_description() const;
    void read_description(std::string_view text);
    std::string write_sdp(bool header) const;
    void read_sdp(std::string_view text);

private:
    ZibResult<uint32_t> open_first(bool accepting, uint32_t timeoutMs, HANDLE cancel);
    ZibResult<uint32_t> accept_v2(uint32_t timeoutMs, HANDLE cancel);
    ZibResult<uint32_t> connect_v2(uint32_t timeoutMs, HANDLE cancel);
    uint32_t add_listed_candidates(std::string_view text, CandidateType ctype);
    void store_transport(const Uuid& id, Transport transport);
    void collect_parked();
    void remove_candidate_at(size_t index);

    Uuid id_;
    Role role_;
    uint32_t version_ = 2;
    bool preferRelay_ = false;
    AssociationState state_ = AssociationState::Initial;
    std::vector<std::string> relayServers_;
    std::vector<Candidate> candidates_;
    std::vector<std::pair<Uuid, Transport>> transports_;
    std::optional<Candidate> selected_;
    bool registered_ = false; /* the id is registered with the host server */
};

} // namespace quor::zib::association
