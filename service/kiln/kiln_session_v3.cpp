/*
 * The brokered-session requests of protocol version 3: the viewing side's
 * initiate (resolve, session creation, the initiate, exchange and complete
 * messages that the directory relays to the target, the relay connect and
 * the hand-over of the connection) on the viewer's connection thread, and
 * the sharing side's relays, complete and terminate on the threads of the
 * directory client that handle relayed requests and close sessions.
 */
#include <cinttypes>
#include <cstring>
#include <functional>

#include <nlohmann/json.hpp>

#include "directory/kiln.h"
#include "directory/kiln_session.h"
#include "rtc/connector.h"
#include "service/kiln/identity_helper.h"
#include "service/kiln/kiln_v3.h"
#include "service/kiln/kiln_view.h"
#include "service/kiln/replies.h"
#include "service/logging.h"
#include "service/zib/association.h"
#include "utils/uuid.h"

namespace quor::kiln
{
namespace
{

using zib::Error;
using zib::ErrorKind;
using zib::ZibResult;

constexpr const char* kInitiateTarget = "POST /quor/oru/peer/initiate";
constexpr const char* kExchangeTarget = "POST /quor/oru/peer/exchange";
constexpr const char* kCompleteTarget = "POST /quor/oru/peer/complete";

/* What one initiate works with. */
struct Context
{
    const KilnSession& session;
    const Kiln& kiln;
    const IdentityHelper& identity;
    uint32_t timeoutMs;
};

ZibResult<std::string> RequiredUrl(std::optional<std::string> url)
{
    if (!url || url->empty())
        return Err(Error(ErrorKind::Internal));
    return std::move(*url);
}

/* Sends a prepared request; the body, or the failure (an unreadable status
 * is unreadableKind). answered, when given, sees every answer's status and
 * body, a failed one's too. */
ZibResult<std::string> Send(curl_helper::CurlHelper& request, ErrorKind unreadableKind,
                            uint32_t* statusOut = nullptr,
                            const std::function<void(uint32_t, const std::string&)>& answered = {})
{
    auto body = request.perform();
    if (!body)
        return Err(body.error());
    const auto status = request.get_status_code();
    if (!status)
        return Err(Error(unreadableKind));
    if (answered)
        answered(*status, body.value());
    if (*status != 200)
        return Err(Error::response(static_cast<uint16_t>(*status)));
    if (statusOut)
        *statusOut = *status;
    return std::move(body).value();
}

/* ---- Viewing side ---- */

ZibResult<kiln_http::ResolveResponse> Resolve(const Context& c, const std::string& target)
{
    QUOR_DEBUG(kLogTarget, "Entered Kiln::resolve_v3");
    const auto uuid = Uuid::parse_any_form(target);
    auto body = kiln_http::resolve_request_body(target);
    if (!body)
        return Err(Error(ErrorKind::Internal));
    auto base = RequiredUrl(c.kiln.get_http_url());
    if (!base)
        return Err(base.error());
    auto request =
        new_request(base.value() + "/quor/resolve", c.timeoutMs, http::Method::Post, true);
    if (!request)
        return Err(request.error());
    if (auto s = c.identity.sign_with_clock_correction(request.value(), c.kiln.get_clock_diff());
        !s)
        return Err(s.error());
    request.value().set_body(*body);
    request.value().set_content_type("application/json");
    auto reply = Send(request.value(), ErrorKind::Payload);
    if (!reply)
        return Err(reply.error());
    auto resolved = kiln_http::ResolveResponse::from_json(reply.value());
    if (!resolved)
        return Err(Error(ErrorKind::Payload));
    const std::string peer = resolved.value().peer_id.to_string();
    if (uuid)
        QUOR_INFO(kLogTarget, "Resolved (\"%s\", 0x%" PRIx32 ")", peer.c_str(),
                  resolved.value().crake_id);
    else
        QUOR_INFO(kLogTarget, "Resolved \"%s\" -> (\"%s\", 0x%" PRIx32 ")", target.c_str(),
                  peer.c_str(), resolved.value().crake_id);
    QUOR_DEBUG(kLogTarget, "Exited Kiln::resolve_v3 successfully");
    return std::move(resolved).value();
}

ZibResult<void> Create(const Context& c, const std::string& kilnUrl, const Uuid& peer)
{
    QUOR_DEBUG(kLogTarget, "Entered KilnSession::create_v3");
    auto request = new_request(kilnUrl + "/session", c.timeoutMs, http::Method::Post, true);
    if (!request)
        return Err(request.error());
    if (auto s = c.identity.sign_with_clock_correction(request.value(), c.kiln.get_clock_diff());
        !s)
        return Err(s.error());
    request.value().add_request_header("Kiln-Version", std::to_string(c.kiln.get_version()));
    if (auto bearer = bearer_of(c.kiln))
        request.value().add_request_header("Http-Authorization", std::move(*bearer));
    nlohmann::ordered_json body = {{"target_peer_id", peer.to_string()}};
    request.value().set_body(body.dump());
    request.value().set_content_type("application/json");
    uint32_t status = 0;
    auto reply = Send(request.value(), ErrorKind::Payload, &status);
    if (!reply)
        return Err(reply.error());
    auto created = kiln_http::SessionCreated::from_json(reply.value());
    if (!created)
        return Err(Error(ErrorKind::Payload));
    if (created.value().session_id.find('\0') != std::string::npos)
        return Err(Error(ErrorKind::Payload));
    if (auto set = c.session.set_uuid(created.value().session_id); !set)
        return Err(set.error());
    if (created.value().session_token.find('\0') != std::string::npos)
        return Err(Error(ErrorKind::Payload));
    if (auto set = c.session.set_token(created.value().session_token); !set)
        return Err(set.error());
    if (auto inserted = c.session.insert_by_uuid(created.value().session_id); !inserted)
        return Err(inserted.error());
    QUOR_INFO(kLogTarget, "Session created successfully. Session id is \"%s\".",
              created.value().session_id.c_str());
    QUOR_DEBUG(kLogTarget, "Exited KilnSession::create_v3 with status code %u", status);
    return Ok;
}

/* A message for the target relayed by the directory: the request line it
 * is to receive, its RPC id, then the signature. */
ZibResult<curl_helper::CurlHelper> Message(const Context& c, const std::string& base,
                                           const char* requestTarget)
{
    auto request = new_request(base + "/quor/message", c.timeoutMs, http::Method::Post, true);
    if (!request)
        return Err(request.error());
    request.value().add_request_header("Request-Target", requestTarget);
    request.value().add_request_header("Crake-Dst-Id", std::to_string(c.session.get_peer_id()));
    if (auto s = c.identity.sign_with_clock_correction(request.value(), c.kiln.get_clock_diff());
        !s)
        return Err(s.error());
    return std::move(request).value();
}

ZibResult<void> Initiate(const Context& c)
{
    QUOR_DEBUG(kLogTarget, "Entered KilnSession::initiate_v3");
    auto base = RequiredUrl(c.kiln.get_http_url());
    if (!base)
        return Err(base.error());
    auto request = Message(c, base.value(), kInitiateTarget);
    if (!request)
        return Err(request.error());
    auto id = c.session.get_uuid();
    if (!id)
        return Err(id.error());
    auto token = c.session.get_token();
    if (!token)
        return Err(token.error());
    request.value().add_request_header("Kiln-Session-Id", id.value());
    request.value().add_request_header("Kiln-Session-Token", token.value());
    request.value().add_request_header("Kiln-Version", std::to_string(c.session.get_version()));
    request.value().add_request_header("Zib-Version", std::to_string(c.session.get_zib_version()));
    uint32_t status = 0;
    /* A refusal by the target carries the reason its user is shown. */
    const auto answered = [&c](uint32_t code, const std::string& text)
    { OruKilnSession_NoteInitiateAnswer(c.session.handle(), code, text.data(), text.size()); };
    if (auto reply = Send(request.value(), ErrorKind::Transport, &status, answered); !reply)
        return Err(reply.error());
    QUOR_DEBUG(kLogTarget, "Exited KilnSession::initiate_v3 with status code %u", status);
    return Ok;
}

/* The exchange and complete messages: JSON bodies under the directory URL. */
ZibResult<std::string> JsonMessage(const Context& c, const std::string& kilnUrl,
                                   const char* requestTarget, const std::string& body,
                                   const char* name)
{
    QUOR_DEBUG(kLogTarget, "Entered KilnSession::%s", name);
    auto request = Message(c, kilnUrl, requestTarget);
    if (!request)
        return Err(request.error());
    auto id = c.session.get_uuid();
    if (!id)
        return Err(id.error());
    request.value().set_body(body);
    request.value().set_content_type("application/json");
    request.value().add_request_header("Kiln-Session-Id", id.value());
    request.value().add_request_header("Kiln-Version", std::to_string(c.session.get_version()));
    uint32_t status = 0;
    auto reply = Send(request.value(), ErrorKind::Transport, &status);
    if (!reply)
        return Err(reply.error());
    QUOR_DEBUG(kLogTarget, "Exited KilnSession::%s with status code %u", name, status);
    return std::move(reply).value();
}

/* Exchange, relay connect, complete, hand-over. */
ZibResult<void> Connect(const Context& c, const std::string& kilnUrl, HANDLE cancel)
{
    QUOR_DEBUG(kLogTarget, "Entered KilnSession::connect_v3");
    auto id = c.session.get_uuid();
    if (!id)
        return Err(Error(ErrorKind::Internal));
    const auto uuid = Uuid::parse(id.value());
    if (!uuid)
        return Err(Error(ErrorKind::Internal));
    zib::association::Association association(*uuid, zib::Role::Client);
    association.set_version(c.session.get_zib_version());
    association.set_prefer_relay(true);
    const std::string offer = association.write_description();
    if (offer.empty())
        return Err(Error(ErrorKind::Internal));
    QUOR_DEBUG(kLogTarget, "Zib Offer: %s", offer.c_str());
    auto answer = JsonMessage(c, kilnUrl, kExchangeTarget, offer, "exchange_v3");
    if (answer && answer.value().empty())
        answer = Err(Error(ErrorKind::Internal));
    if (!answer)
    {
        QUOR_ERROR(kLogTarget, "Error on KilnSession::exchange_v3: %s",
                   answer.error().to_string().c_str());
        return Err(answer.error());
    }
    QUOR_DEBUG(kLogTarget, "Answer:\n%s", answer.value().c_str());
    association.read_description(answer.value());
    if (auto connected = association.connect(c.timeoutMs, cancel); !connected)
        return Err(connected.error());
    if (!association.selected())
        return Err(Error(ErrorKind::Internal));
    const std::string selected = association.selected()->id().to_string();
    auto transport = association.complete();
    if (!transport)
        return Err(Error(ErrorKind::Internal));
    OruBio* chain = transport->take_bio_handle();
    if (!chain)
        return Err(Error(ErrorKind::Internal));
    OruConnector* connector = OruKilnSession_TakeConnection(chain);
    if (!connector)
        return Err(Error(ErrorKind::Internal));
    const nlohmann::ordered_json body = {{"candidate", {{"id", selected}}}};
    auto completed = JsonMessage(c, kilnUrl, kCompleteTarget, body.dump(), "complete_v3");
    if (!completed)
    {
        QUOR_ERROR(kLogTarget, "Error on KilnSession::complete_v3: %s",
                   completed.error().to_string().c_str());
        OruConnector_Free(connector);
        return Err(completed.error());
    }
    const int adopted = OruKilnSession_AdoptConnection(c.session.handle(), connector);
    OruConnector_Free(connector);
    if (adopted != 1)
        return Err(Error(ErrorKind::Internal));
    QUOR_DEBUG(kLogTarget, "Exited KilnSession::connect_v3 successfully");
    return Ok;
}

int InitiateEntry(OruKilnSession* handle, const char* targetText, const char* keyFile,
                  const char* certFile, uint32_t timeoutMs, HANDLE cancel)
{
    QUOR_INFO(kLogTarget, "Entered OruKilnSession_InitiateV3_c");
    if (!handle)
    {
        QUOR_ERROR(kLogTarget, "OruKilnSession_InitiateV3_c: no session");
        return -1;
    }
    const KilnSession session = KilnSession::from_handle(handle, false);
    auto kiln = session.get_kiln();
    if (!kiln)
    {
        QUOR_ERROR(kLogTarget, "OruKilnSession_InitiateV3_c: the session has no directory");
        return -1;
    }
    auto identity = peer_identity(kiln->get_client_unique_id(), keyFile, certFile,
                                  "OruKilnSession_InitiateV3_c");
    if (!identity)
        return -1;
    auto target = argument_text(targetText, "target");
    if (!target)
        return -1;
    auto kilnUrl = session.get_kiln_url();
    if (!kilnUrl || kilnUrl->empty())
    {
        QUOR_ERROR(kLogTarget, "Kiln URL is empty");
        return -1;
    }
    const Context c{session, *kiln, identity.value(), timeoutMs};
    auto resolved = Resolve(c, *target);
    if (!resolved)
    {
        QUOR_ERROR(kLogTarget, "Error on Kiln::resolve_crake_id_v3: %s",
                   resolved.error().to_string().c_str());
        return -1;
    }
    session.set_peer_id(resolved.value().crake_id);
    if (auto created = Create(c, *kilnUrl, resolved.value().peer_id); !created)
    {
        QUOR_ERROR(kLogTarget, "Error on KilnSession::create_v3: %s",
                   created.error().to_string().c_str());
        return -1;
    }
    if (auto initiated = Initiate(c); !initiated)
    {
        QUOR_ERROR(kLogTarget, "Error on KilnSession::initiate_v3: %s",
                   initiated.error().to_string().c_str());
        return -1;
    }
    if (!cancel)
    {
        QUOR_ERROR(kLogTarget, "OruKilnSession_InitiateV3_c: no cancel event for the connect");
        return -1;
    }
    if (auto connected = Connect(c, *kilnUrl, cancel); !connected)
    {
        QUOR_ERROR(kLogTarget, "Error on KilnSession::connect_v3: %s",
                   connected.error().to_string().c_str());
        return -1;
    }
    QUOR_INFO(kLogTarget, "Exited OruKilnSession_InitiateV3_c successfully");
    return 1;
}

/* ---- Sharing side ---- */

ZibResult<std::string> SessionRequest(const KilnSession& session, const IdentityHelper& identity,
                                      const char* last, uint32_t timeoutMs)
{
    auto kiln = session.get_kiln();
    if (!kiln)
        return Err(Error(ErrorKind::Internal));
    auto kilnUrl = session.get_kiln_url();
    if (!kilnUrl)
        return Err(Error(ErrorKind::Internal));
    auto id = session.get_uuid();
    if (!id)
        return Err(Error(ErrorKind::Internal));
    auto request = new_request(*kilnUrl + "/session/" + id.value() + last, timeoutMs,
                               http::Method::Post, true);
    if (!request)
        return Err(request.error());
    if (auto s = identity.sign_with_clock_correction(request.value(), kiln->get_clock_diff()); !s)
        return Err(s.error());
    request.value().add_request_header("Kiln-Version", std::to_string(kiln->get_version()));
    if (auto bearer = bearer_of(*kiln))
        request.value().add_request_header("Http-Authorization", std::move(*bearer));
    return Send(request.value(), ErrorKind::Payload);
}

enum class Step
{
    Relays,
    Complete,
    Terminate,
};

int SessionEntry(OruKilnSession* handle, const char* keyFile, const char* certFile,
                 const char* peerIdText, char* buffer, size_t size, uint32_t timeoutMs, Step step)
{
    static const char* const kEntries[] = {
        "OruKilnSession_GatherRelaysV3", "OruKilnSession_CompleteV3", "OruKilnSession_TerminateV3"};
    static const char* const kInner[] = {"gather_relays_v3", "kiln_complete_v3", "terminate_v3"};
    static const char* const kLast[] = {"/relays", "/complete", "/terminate"};
    const auto index = static_cast<size_t>(step);
    QUOR_INFO(kLogTarget, "Entered %s", kEntries[index]);
    auto key = argument_text(keyFile, "private_key_filepath");
    if (!key)
        return -1;
    auto cert = argument_text(certFile, "cert_filepath");
    if (!cert)
        return -1;
    auto peerId = argument_text(peerIdText, "peer_id");
    if (!peerId)
        return -1;
    auto identity = IdentityHelper::new_identity(*peerId, *cert, *key);
    if (!identity)
    {
        QUOR_ERROR(kLogTarget,
                   "Error with IdentityHelper::new(peer_id, cert_filepath, private_key_filepath): "
                   "%s",
                   identity.error().c_str());
        return -1;
    }
    QUOR_DEBUG(kLogTarget, "Entered KilnSession::%s", kInner[index]);
    ZibResult<std::string> reply = Err(Error(ErrorKind::Internal));
    if (handle)
    {
        const KilnSession session = KilnSession::from_handle(handle, false);
        reply = SessionRequest(session, identity.value(), kLast[index], timeoutMs);
    }
    if (!reply)
    {
        QUOR_ERROR(kLogTarget, "Error on KilnSession::%s: %s", kInner[index],
                   reply.error().to_string().c_str());
        return -1;
    }
    if (step == Step::Terminate)
        QUOR_DEBUG(kLogTarget, "Exited KilnSession::terminate_v3 with status code 200");
    else
        QUOR_DEBUG(kLogTarget, "Exited KilnSession::%s successfully", kInner[index]);
    if (step == Step::Relays)
    {
        if (auto copied = write_cert_pem_to_pointer(reply.value(), buffer, size); !copied)
        {
            QUOR_ERROR(kLogTarget, "Error on OruKilnSession_GatherRelaysV3: %s",
                       copied.error().c_str());
            return -1;
        }
    }
    QUOR_INFO(kLogTarget, "Exited %s successfully", kEntries[index]);
    return 1;
}

} // namespace
} // namespace quor::kiln

using quor::kiln::InitiateEntry;
using quor::kiln::SessionEntry;
using quor::kiln::Step;

int OruKilnSession_InitiateV3_c(OruKilnSession* session, const char* target, const char* keyFile,
                                const char* certFile, uint32_t timeoutMs, HANDLE cancel)
{
    return InitiateEntry(session, target, keyFile, certFile, timeoutMs, cancel);
}

int OruKilnSession_GatherRelaysV3(OruKilnSession* session, const char* keyFile,
                                  const char* certFile, const char* peerId, char* buffer,
                                  size_t size, uint32_t timeoutMs)
{
    return SessionEntry(session, keyFile, certFile, peerId, buffer, size, timeoutMs, Step::Relays);
}

int OruKilnSession_CompleteV3(OruKilnSession* session, const char* keyFile, const char* certFile,
                              const char* peerId, uint32_t timeoutMs)
{
    return SessionEntry(session, keyFile, certFile, peerId, nullptr, 0, timeoutMs, Step::Complete);
}

int OruKilnSession_TerminateV3(OruKilnSession* session, const char* keyFile, const char* certFile,
                               const char* peerId, uint32_t timeoutMs)
{
    return SessionEntry(session, keyFile, certFile, peerId, nullptr, 0, timeoutMs, Step::Terminate);
}
