/*
 * The relay association: candidates, relay server requests, opening,
 * the candidate race, selecting and handing over.
 */
#include "service/zib/association.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <thread>

#include "service/logging.h"
#include "service/socket.h"
#include "service/zib/association_records.h"
#include "rtc/curl_helper.h"
#include "rtc/zib_host_server.h"
#include "utils/event.h"
#include "utils/test_hooks.h"

namespace quor::zib::association
{

namespace
{

constexpr const char* kTarget = "quor::zib::association";

constexpr std::array<const char*, 6> kStateNames = {
    "Initial", "Gathering", "Checking", "Active", "Failed", "Final",
};

/* Transports filed under candidate ids; inserting replaces (and frees) the
 * one held under the same id. */
using TransportMap = std::vector<std::pair<Uuid, Transport>>;

void PutTransport(TransportMap& map, const Uuid& id, Transport transport)
{
    for (auto& entry : map)
    {
        if (entry.first == id)
        {
            entry.second = std::move(transport);
            return;
        }
    }
    map.emplace_back(id, std::move(transport));
}

std::optional<Transport> TakeTransport(TransportMap& map, const Uuid& id)
{
    for (auto it = map.begin(); it != map.end(); ++it)
    {
        if (it->first == id)
        {
            Transport transport = std::move(it->second);
            map.erase(it);
            return transport;
        }
    }
    return std::nullopt;
}

/* Whether a candidate of this transport type takes part in protocol 2. */
bool Raced(TransportType type) { return type == TransportType::Tcp || type == TransportType::Wss; }

/* One POST with a JSON content type and no body. */
ZibResult<std::string> Post(curl_helper::CurlHelper& request)
{
    request.set_method(http::Method::Post);
    request.add_request_header("Content-Type", "application/json");
    return request.perform();
}

/* What the race's threads share. Each job writes only its own candidate
 * entry; the map is guarded by lock. */
struct Race
{
    std::mutex lock;
    TransportMap transports;
    HANDLE stop = nullptr;
    HANDLE connected = nullptr;
    HANDLE finished = nullptr; /* set by the last job to end */
    std::atomic<size_t> remaining{0};
};

void RaceJob(Race& race, Candidate& candidate, uint32_t version, uint32_t timeoutMs)
{
    auto opened = zib_connect(candidate, version, timeoutMs, race.stop);
    if (!opened)
    {
        candidate.transition_to_state(oru_event_is_set(race.stop) ? CandidateState::Cancelled
                                                                  : CandidateState::Failed);
    }
    else
    {
        std::lock_guard<std::mutex> guard(race.lock);
        PutTransport(race.transports, candidate.id(), std::move(opened).value());
        oru_event_set(race.connected);
    }
    QUOR_DEBUG(kTarget, "candidate %s %s %s", candidate.id().to_string().c_str(),
               candidate.to_url_string().c_str(), to_text(candidate.state()));
    if (race.remaining.fetch_sub(1) == 1)
        oru_event_set(race.finished);
}

/* Waits for the caller's cancel event, the first connection or the end of
 * every job, up to timeoutMs; after a first connection gives the others
 * kRaceGraceMs more (cut short by cancel or the end of every job); then
 * stops the race. */
void RaceWaiter(Race& race, HANDLE cancel, uint32_t timeoutMs)
{
    std::vector<HANDLE> handles;
    if (cancel)
        handles.push_back(cancel);
    const uint32_t connectedIndex = static_cast<uint32_t>(handles.size());
    handles.push_back(race.connected);
    handles.push_back(race.finished);
    const uint32_t first =
        oru_wait_multi(static_cast<uint32_t>(handles.size()), handles.data(), FALSE, timeoutMs);
    if (first == connectedIndex)
    {
        std::vector<HANDLE> grace;
        if (cancel)
            grace.push_back(cancel);
        grace.push_back(race.finished);
        /* The test programs stretch it with their slowdown: on a loaded
         * machine a loopback host candidate can take longer than the fixed
         * grace to connect after a relay did. */
        const uint64_t slowdown = OruTestHook_Slowdown ? OruTestHook_Slowdown() : 1;
        (void)oru_wait_multi(static_cast<uint32_t>(grace.size()), grace.data(), FALSE,
                             static_cast<uint32_t>(kRaceGraceMs * slowdown));
    }
    oru_event_set(race.stop);
}

} // namespace

const char* to_text(AssociationState state)
{
    const auto index = static_cast<size_t>(state);
    return index < kStateNames.size() ? kStateNames[index] : "?";
}

Association::Association(const Uuid& id, Role role) : id_(id), role_(role) {}

Association::~Association()
{
    /* Only an association that registered may unregister: a viewer of the
     * same session in this process must not drop the sharer's sink. */
    if (registered_)
        (void)HostServer::Unregister(id_);
}

void Association::add_candidate(Candidate candidate)
{
    candidate.set_association_id(id_);
    for (Candidate& stored : candidates_)
    {
        if (stored.id() == candidate.id())
        {
            stored = std::move(candidate);
            return;
        }
    }
    candidates_.push_back(std::move(candidate));
}

Candidate* Association::get_candidate_mut(const Uuid& id)
{
    for (Candidate& candidate : candidates_)
    {
        if (candidate.id() == id)
            return &candidate;
    }
    return nullptr;
}

bool Association::has_transport(const Uuid& id) const
{
    return std::any_of(transports_.begin(), transports_.end(),
                       [&](const auto& entry) { return entry.first == id; });
}

void Association::store_transport(const Uuid& id, Transport transport)
{
    PutTransport(transports_, id, std::move(transport));
}

void Association::remove_candidate_at(size_t index)
{
    if (index + 1 != candidates_.size())
        candidates_[index] = std::move(candidates_.back());
    candidates_.pop_back();
}

uint32_t Association::add_relay_servers(std::string_view text)
{
    auto list = RelayServerList::from_json(text);
    if (!list || list.value().id != id_)
        return 0;
    for (const RelayServer& relay : list.value().relays)
        relayServers_.push_back(relay.url);
    return 1;
}

uint32_t Association::add_listed_candidates(std::string_view text, CandidateType ctype)
{
    auto list = CandidateList::from_json(text);
    if (!list || list.value().id != id_)
        return 0;
    uint32_t count = 0;
    for (const CandidateInfo& info : list.value().candidates)
    {
        auto candidate = Candidate::from_url_str(info.url);
        if (!candidate)
            continue;
        candidate->set_id(info.id);
        candidate->set_ctype(ctype);
        add_candidate(std::move(*candidate));
        count++;
    }
    return count;
}

uint32_t Association::add_relay_candidates(std::string_view text)
{
    return add_listed_candidates(text, CandidateType::Relay);
}

uint32_t Association::add_host_candidates(std::string_view text)
{
    return add_listed_candidates(text, CandidateType::Host);
}

uint32_t Association::prune_host_candidates()
{
    const std::vector<socket::Interface> interfaces = socket::interfaces();
    if (interfaces.empty())
        return 0;
    std::vector<Uuid> noted;
    for (const Candidate& candidate : candidates_)
    {
        if (candidate.ctype() == CandidateType::Relay)
            continue;
        const std::string host = candidate.host();
        if (std::any_of(interfaces.begin(), interfaces.end(),
                        [&](const socket::Interface& i) { return i.address == host; }))
            noted.push_back(candidate.id());
    }
    for (const Uuid& id : noted)
    {
        for (size_t i = 0; i < candidates_.size(); i++)
        {
            if (candidates_[i].id() == id)
            {
                remove_candidate_at(i);
                break;
            }
        }
    }
    return static_cast<uint32_t>(noted.size());
}

ZibResult<void> Association::explicit_create()
{
    const std::vector<std::string> servers = relayServers_;
    for (const std::string& server : servers)
    {
        const std::string url = server + "/zib/association/" + id_.to_string();
        auto request = curl_helper::CurlHelper::new_with_url(url);
        if (!request)
            return Err(Error(ErrorKind::Argument));
        auto done = Post(*request);
        if (!done)
        {
            QUOR_DEBUG(kTarget, "explicit_create for %s: %s", url.c_str(),
                       done.error().to_string().c_str());
        }
    }
    return Ok;
}

uint32_t Association::gather_relay_candidates()
{
    const std::vector<std::string> servers = relayServers_;
    uint32_t total = 0;
    for (std::string server : servers)
    {
        while (!server.empty() && server.back() == '/')
            server.pop_back();
        const std::string url = server + "/zib/association/" + id_.to_string() + "/candidates";
        auto request = curl_helper::CurlHelper::new_with_url(url);
        if (!request)
            continue;
        auto body = Post(*request);
        if (!body)
        {
            QUOR_DEBUG(kTarget, "gather_relay_candidates for %s: %s", url.c_str(),
                       body.error().to_string().c_str());
            continue;
        }
        total += add_relay_candidates(body.value());
    }
    return total;
}

ZibResult<uint32_t> Association::connect(uint32_t timeoutMs, HANDLE cancel)
{
    return version_ == 1 ? open_first(false, timeoutMs, cancel) : connect_v2(timeoutMs, cancel);
}

ZibResult<uint32_t> Association::accept(uint32_t timeoutMs, HANDLE cancel)
{
    return version_ == 1 ? open_first(true, timeoutMs, cancel) : accept_v2(timeoutMs, cancel);
}

ZibResult<uint32_t> Association::open_first(bool accepting, uint32_t timeoutMs, HANDLE cancel)
{
    if (candidates_.empty())
        return Err(Error(ErrorKind::Transport));
    Candidate& candidate = candidates_.front();
    auto opened = accepting ? zib_accept(candidate, version_, timeoutMs, cancel)
                            : zib_connect(candidate, version_, timeoutMs, cancel);
    if (!opened)
        return Err(Error(ErrorKind::Transport));
    store_transport(candidate.id(), std::move(opened).value());
    candidate.transition_to_state(accepting ? CandidateState::Accepted : CandidateState::Connected);
    selected_ = candidate;
    return 1u;
}

ZibResult<uint32_t> Association::accept_v2(uint32_t timeoutMs, HANDLE cancel)
{
    uint32_t count = 0;
    for (Candidate& candidate : candidates_)
    {
        if (!Raced(candidate.transport_type()))
            continue;
        if (candidate.ctype() == CandidateType::Host)
        {
            candidate.transition_to_state(CandidateState::Created);
            count++;
            continue;
        }
        auto opened = zib_accept(candidate, version_, timeoutMs, cancel);
        if (!opened)
            continue;
        store_transport(candidate.id(), std::move(opened).value());
        candidate.transition_to_state(CandidateState::Accepted);
        count++;
    }
    HostServer::Register(id_);
    registered_ = true;
    if (count == 0)
        return Err(Error(ErrorKind::Transport));
    return count;
}

ZibResult<uint32_t> Association::connect_v2(uint32_t timeoutMs, HANDLE cancel)
{
    (void)prune_host_candidates();
    Race race;
    race.stop = oru_event_create(TRUE, FALSE);
    race.connected = oru_event_create(TRUE, FALSE);
    race.finished = oru_event_create(TRUE, FALSE);
    auto closeEvents = [&race]
    {
        for (HANDLE event : {race.stop, race.connected, race.finished})
        {
            if (event)
                (void)oru_event_close(event);
        }
    };
    if (!race.stop || !race.connected || !race.finished)
    {
        closeEvents();
        return Err(Error(ErrorKind::Internal));
    }

    std::vector<Candidate*> entrants;
    for (Candidate& candidate : candidates_)
    {
        if (candidate.state() == CandidateState::Created && Raced(candidate.transport_type()))
            entrants.push_back(&candidate);
    }
    race.remaining = entrants.size();
    if (entrants.empty())
        oru_event_set(race.finished);

    /* One thread each for the waiter and every entrant, so none starts late;
     * all are joined before the candidates are read again. */
    std::vector<std::thread> threads;
    threads.reserve(entrants.size() + 1);
    threads.emplace_back(RaceWaiter, std::ref(race), cancel, timeoutMs);
    for (Candidate* candidate : entrants)
        threads.emplace_back(RaceJob, std::ref(race), std::ref(*candidate), version_, timeoutMs);
    for (std::thread& thread : threads)
        thread.join();

    uint32_t count = 0;
    {
        std::lock_guard<std::mutex> guard(race.lock);
        for (const Candidate& candidate : candidates_)
        {
            if (candidate.state() != CandidateState::Connected)
                continue;
            auto transport = TakeTransport(race.transports, candidate.id());
            if (!transport)
                continue;
            store_transport(candidate.id(), std::move(*transport));
            count++;
        }
    }
    closeEvents();

    if (auto chosen = select(std::nullopt))
    {
        QUOR_DEBUG(kTarget, "selected %s %s", chosen->to_string().c_str(),
                   selected_->to_url_string().c_str());
        if (count > 0)
            return count;
    }
    return Err(Error(ErrorKind::Transport));
}

void Association::collect_parked()
{
    auto sink = HostServer::Unregister(id_);
    registered_ = false;
    if (!sink)
        return;
    for (auto& [candidateId, transport] : sink->transports)
    {
        Candidate* candidate = get_candidate_mut(candidateId);
        if (!candidate)
            continue; /* dropped with the sink */
        store_transport(candidateId, std::move(transport));
        candidate->transition_to_state(CandidateState::Accepted);
    }
}

std::optional<Uuid> Association::select(const std::optional<Uuid>& id)
{
    if (role_ == Role::Server)
        collect_parked();
    if (id)
    {
        Candidate* candidate = get_candidate_mut(*id);
        if (!candidate)
            return std::nullopt;
        QUOR_DEBUG(kTarget, "selected %s %s", id->to_string().c_str(),
                   candidate->to_url_string().c_str());
        selected_ = *candidate;
        return *id;
    }
    using Match = bool (*)(const Candidate&);
    const Match passes[] = {
        [](const Candidate& c) { return c.ctype() == CandidateType::Host; },
        [](const Candidate& c)
        { return c.ctype() == CandidateType::Relay && c.transport_type() == TransportType::Tcp; },
        [](const Candidate&) { return true; },
    };
    for (Match match : passes)
    {
        for (const Candidate& candidate : candidates_)
        {
            if (candidate.state() == CandidateState::Connected && match(candidate))
            {
                selected_ = candidate;
                return candidate.id();
            }
        }
    }
    return std::nullopt;
}

std::optional<Transport> Association::complete()
{
    if (!selected_)
        return std::nullopt;
    auto transport = TakeTransport(transports_, selected_->id());
    if (!transport)
        return std::nullopt;
    state_ = AssociationState::Active;
    return transport;
}

} // namespace quor::zib::association
