/*
 * Candidates: their text forms and the two openers.
 */
#include "service/zib/candidate.h"

#include <array>
#include <vector>

#include "rtc/http_line.h"
#include "rtc/zib_request.h"

namespace quor::zib::association
{

namespace
{

constexpr std::array<const char*, 9> kStateNames = {
    "Initial",   "Created",   "Accepted", "Connected", "Selected",
    "Discarded", "Cancelled", "Failed",   "Final",
};

std::string AsciiUppercase(std::string text)
{
    for (char& c : text)
    {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

/* The "/zib/<verb>/<association>/<candidate>" path of a WebSocket open. */
std::string WebSocketPath(const char* verb, const Candidate& candidate)
{
    return std::string("/zib/") + verb + "/" + candidate.association_id().to_string() + "/" +
           candidate.id().to_string();
}

/* Builds and connects the candidate's transport: the steps both openers
 * share up to the relay request. */
ZibResult<Transport> OpenTransport(const Candidate& candidate, const char* verb, uint32_t timeoutMs,
                                   HANDLE cancel)
{
    auto made = Transport::from_url(candidate.to_url_string());
    if (!made)
        return Err(Error(ErrorKind::Argument));
    Transport transport = std::move(made).value();
    transport.set_id(candidate.id());
    if (is_websocket(candidate.transport_type()))
        transport.set_path(WebSocketPath(verb, candidate));
    auto connected = transport.connect(timeoutMs, cancel);
    if (!connected)
        return Err(connected.error());
    return transport;
}

/* Sends the candidate's relay request and reads its reply, which must say
 * 200. */
template <typename Request, typename Reply>
ZibResult<Reply> Exchange(Transport& transport, const Candidate& candidate, uint32_t version,
                          uint32_t timeoutMs, HANDLE cancel)
{
    std::vector<uint8_t> request;
    const Request req{version, candidate.host(), candidate.association_id(), candidate.id()};
    if (auto written = req.write(request); !written)
        return Err(written.error());
    if (!transport.send(request))
        return Err(Error(ErrorKind::Transport));
    auto payload = transport.recv_msg(timeoutMs, cancel);
    if (!payload)
        return Err(payload.error());
    auto reply = Reply::read(payload.value(), version);
    if (!reply)
        return Err(reply.error());
    if (reply.value().status_code != 200)
        return Err(Error::response(reply.value().status_code));
    return reply;
}

} // namespace

const char* to_text(CandidateType type) { return type == CandidateType::Relay ? "Relay" : "Host"; }

ZibResult<CandidateType> parse_candidate_type(std::string_view text)
{
    const std::string lower = http::ascii_lowercase(text);
    if (lower == "host")
        return CandidateType::Host;
    if (lower == "relay")
        return CandidateType::Relay;
    return Err(Error(ErrorKind::Value));
}

const char* to_text(CandidateState state)
{
    const auto index = static_cast<size_t>(state);
    return index < kStateNames.size() ? kStateNames[index] : "?";
}

Candidate::Candidate(WebUrl url, CandidateType ctype, TransportType transportType)
    : url_(std::move(url)), ctype_(ctype), transportType_(transportType)
{
}

std::optional<Candidate> Candidate::from_url_str(std::string_view text)
{
    if (!text.empty() && text.find("://") == std::string_view::npos)
        return from_url_str("tcp://" + std::string(text));
    auto url = WebUrl::parse(text);
    if (!url)
        return std::nullopt;
    auto type = parse_transport_type(url->scheme());
    if (!type || !url->host())
        return std::nullopt;
    const auto pairs = http::parse_query_pairs(url->query());
    const auto ctype = pairs.find("ctype");
    const bool relay = ctype != pairs.end() && http::ascii_lowercase(ctype->second) == "relay";
    return Candidate(std::move(*url), relay ? CandidateType::Relay : CandidateType::Host,
                     type.value());
}

std::optional<Candidate> Candidate::from_ice_str(std::string_view text)
{
    if (text.size() < 4 || !text.starts_with("zib:"))
        return std::nullopt;
    auto url = WebUrl::parse("zib://" + std::string(text.substr(4)));
    if (!url)
        return std::nullopt;
    const auto pairs = http::parse_query_pairs(url->query());
    const auto transport = pairs.find("transport");
    if (transport != pairs.end())
    {
        auto renamed = url->with_scheme(http::ascii_lowercase(transport->second));
        if (renamed)
            url = std::move(renamed);
    }
    auto type = parse_transport_type(url->scheme());
    if (!type || !url->host())
        return std::nullopt;
    return Candidate(std::move(*url), CandidateType::Relay, type.value());
}

std::optional<Candidate> Candidate::from_sdp_str(std::string_view text, uint32_t version)
{
    const std::vector<std::string_view> fields = http::split_whitespace(text);
    const size_t needed = version == 1 ? 3 : 2;
    if (fields.size() < needed)
        return std::nullopt;
    const std::string_view idField = version == 1 ? fields[2] : fields[0];
    const std::string_view urlField = version == 1 ? fields[0] : fields[1];
    const auto id = Uuid::parse_any_form(idField);
    if (!id)
        return std::nullopt;
    auto candidate = from_url_str(urlField);
    if (!candidate)
        return std::nullopt;
    candidate->set_id(*id);
    return candidate;
}

std::string Candidate::host() const { return url_.host().value_or(std::string()); }

uint16_t Candidate::port() const { return url_.port_or_default().value_or(0); }

std::string Candidate::to_url_string() const
{
    std::string text = url_.scheme() + "://" + host();
    if (url_.port())
        text += ":" + std::to_string(*url_.port());
    text += ctype_ == CandidateType::Relay ? "?ctype=relay" : "?ctype=host";
    return text;
}

std::string Candidate::to_ice_string() const
{
    return "zib:" + host() + ":" + std::to_string(port()) + "?transport=" + url_.scheme();
}

std::string Candidate::to_sdp_string(uint32_t version) const
{
    if (version == 1)
    {
        return "zib-candidate:" + host() + ":" + std::to_string(port()) + " " +
               AsciiUppercase(url_.scheme()) + " " + associationId_.to_string();
    }
    return "zib-candidate:" + id_.to_string() + " " + to_url_string();
}

void Candidate::replace_host(std::string_view host)
{
    std::string text = url_.scheme() + "://" + std::string(host);
    if (url_.port())
        text += ":" + std::to_string(*url_.port());
    text += url_.path();
    if (url_.query())
        text += "?" + *url_.query();
    auto url = WebUrl::parse(text);
    if (!url || !url->host() || url->scheme() != url_.scheme() || url->port() != url_.port())
        return;
    url_ = std::move(*url);
}

ZibResult<Transport> zib_connect(Candidate& candidate, uint32_t version, uint32_t timeoutMs,
                                 HANDLE cancel)
{
    auto opened = OpenTransport(candidate, "connect", timeoutMs, cancel);
    if (!opened)
        return opened;
    Transport transport = std::move(opened).value();
    if (!is_websocket(candidate.transport_type()))
    {
        auto reply = Exchange<ZibConnectReq, ZibConnectRsp>(transport, candidate, version,
                                                            timeoutMs, cancel);
        if (!reply)
            return Err(reply.error());
    }
    candidate.transition_to_state(CandidateState::Connected);
    return transport;
}

ZibResult<Transport> zib_accept(Candidate& candidate, uint32_t version, uint32_t timeoutMs,
                                HANDLE cancel)
{
    auto opened = OpenTransport(candidate, "accept", timeoutMs, cancel);
    if (!opened)
        return opened;
    Transport transport = std::move(opened).value();
    if (!is_websocket(candidate.transport_type()))
    {
        auto reply =
            Exchange<ZibAcceptReq, ZibAcceptRsp>(transport, candidate, version, timeoutMs, cancel);
        if (!reply)
            return Err(reply.error());
        if (version == 1)
        {
            if (!reply.value().association || !reply.value().instance)
                return Err(Error(ErrorKind::Value));
            candidate.set_association_id(*reply.value().association);
            candidate.replace_host(*reply.value().instance);
        }
    }
    candidate.transition_to_state(CandidateState::Accepted);
    return transport;
}

} // namespace quor::zib::association
